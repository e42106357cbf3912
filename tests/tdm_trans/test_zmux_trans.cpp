// Transparent devices of the ZMUX interface and their transparent channels
// on the real module table: the registry's limits, the commit's areas, the
// line's lookup entry through create, enable, disable and delete, the
// configuration checks, statistics, the all-ones slot table against a
// first-fit model, and the channels' entries, checks, switches and counters,
// on CES queue nodes of the circuit-emulation module.
#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_channel.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "layer_2/trans/zvi_trans_bd.h"
#include "layer_2/trans/zvi_trans_zmux.h"
#include "support/error_capture.h"
#include "upi_atm/upi_atm_fixture.h"
#include "zdrv_channel.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"
#include "zdrv_system.h"
#include "zdrv_trans.h"
#include "zdrv_zmux_trans.h"

namespace {

// Runs the transparent ZMUX devices and channels against a simulated port and reads the results
// back from the table memory itself. The usual path is zmux_port() or ready(), a commit, create()
// for a device on a line, then channel_on() for a channel on the node kept in node_. Devices can
// be made only after the commit, since the entry areas do not exist before it. The helpers
// lookup(), tcpt(), rcpt() and stats() read big-endian words or addresses, so tests compare what
// the driver wrote rather than only what it returned.
class ZmuxTrans : public UpiAtmTest {
protected:
    /* the idle-pattern and CAS areas and the CES buffers on the internal bus */
    ZV_context default_context() override
    {
        ZV_context ctx = UpiAtmTest::default_context();
        ctx.bus_bank[37] = ZV_bus_bank{2, 0};
        ctx.max_qnodes = 4;
        ctx.max_pools = 8; /* a buffer and a ring pool for each of four CES nodes */
        return ctx;
    }
    void SetUp() override
    {
        UpiAtmTest::SetUp();
    }
    void TearDown() override
    {
        UpiAtmTest::TearDown();
    }

    /* ZMUX port 0 (mode 8) with the transparent extension, on firmware without `missing`. */
    ZV_handle zmux_port(ZV_U16 flags, ZV_U16 devices, ZV_U16 ds1 = 0, const std::vector<unsigned> &missing = {},
                        ZV_U16 packets = 0)
    {
        // A setup step that fails gives 0 in place of a port handle, before any port is asked for.
        if (!atm_up(missing))
            return 0;
        if (ZVI_CapabilitySetIndexed(0, ZVI_CAP_UPI_QBX2, 0, 1) != ZV_OK)
            return 0;
        atm_limits_.limit[8] = 0;
        pkt_limits_.max_phys = packets;
        atm_.lookup_mode = 1;
        // The extension is kept in the fixture because the configuration carries only a pointer to
        // it; the configuration itself is a local that ends with this call.
        ext_ = ZV_port_upi_zmux_ext{1536, flags, devices, ds1};
        ZV_port_upi c = config(8, 0, ZV_UPI_PARITY);
        c.zmux_ext = &ext_;
        return ZV_PortCreate(0, 0, &c);
    }
    /* A CES queue node (attribute 2) whose buffers of `buffer` bytes are on
       `bus` (default: virtual bus 37's), with rings of `bds` descriptors. */
    ZV_handle ces_node(ZV_U32 bds = 8, ZV_U32 buffer = 256, std::optional<ZV_U32> bus = {})
    {
        // Buffers and rings are put on the same bus, so one argument is enough to build a node
        // that fails the bus check of the channel create.
        const ZV_U8 on = static_cast<ZV_U8>(bus ? *bus : ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 37));
        // The buffer length is narrowed to 16 bits here, as is the ring length below, so arguments
        // must stay under 65536.
        ZV_pool_buffer_data buffers{8, 0, static_cast<ZV_U16>(buffer), 0, on, 0};
        ZV_pool_ring_data rings{4, static_cast<ZV_U16>(bds), on, 0};
        const ZV_handle b = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &buffers);
        const ZV_handle r = ZV_PoolCreate(0, ZV_POOL_RING_16, &rings);
        // The first pool that failed decides the returned error, so the caller's check on the node
        // handle also covers both pools.
        if (ZV_ERROR_P(b) || ZV_ERROR_P(r))
            return ZV_ERROR_P(b) ? b : r;
        ZV_qnode_ces c{b, r, 2, {0, 0, 0}, 0};
        return ZV_QNodeCreate(0, ZV_QNODE_CES, &c);
    }
    /* The port with six devices, a CES node, committed. */
    void ready(ZV_U16 flags = ZVI_ZMUX_TRANS_FLAG_CAS, ZV_U16 ds1 = 0)
    {
        // The order is port, node, commit, and devices come after it. A failed ASSERT in a void
        // helper returns from the helper alone; the test that called it carries on.
        ASSERT_EQ(handle(0), zmux_port(flags, 6, ds1));
        node_ = ces_node();
        ASSERT_FALSE(ZV_ERROR_P(node_)) << std::hex << node_;
        ASSERT_TRUE(commit()) << std::hex << status();
    }
    // Packs a line number with the port's device index above bit 11: line(3, 17) is 3 * 2048 + 17
    // = 6161. The phy must stay below 2048 or it runs into the device bits.
    static ZV_U32 line(ZV_U32 device, ZV_U32 phy) { return device << 11 | phy; }
    // Reads the live entry of a line. A missing entry reads as 0, which cannot be confused with a
    // free line, since that one reads 0xFF.
    static ZV_U32 lookup(ZV_U32 device, ZV_U32 phy)
    {
        uintptr_t e = 0;
        EXPECT_EQ(ZV_OK, ZVI_ZmuxPortLookupEntryGet(0, phy, device, &e));
        return e ? zvl_be_load32(e) : 0;
    }
    static ZV_handle zmux_device(ZV_U32 index) { return 0x11900000u | index; }
    // The configuration is taken by value so that a temporary such as framed() has an address to
    // hand to the driver.
    ZV_handle create(ZV_U32 at, ZV_device_zmux_trans c) { return ZV_DeviceCreate(handle(0), at, ZVI_DEV_TRANS, &c); }
    // Field order is mode, option, transmit size, receive size, DS1 line. The defaults are a valid
    // device that tests spoil one field at a time.
    static ZV_device_zmux_trans framed(ZV_U8 mode = 1, ZV_U8 option = 24) { return {mode, option, 32, 32, 0}; }
    static ZV_ch_trans channel(ZV_U32 slots, ZV_U16 rx_buffer = 32)
    {
        ZV_ch_trans c{};
        c.n_slots = slots;
        c.rx_buffer_size = rx_buffer;
        return c;
    }
    // Direction 0 is receive and 1 is transmit. The channel goes on node_, so ready() must have
    // run; tests with nodes of their own call ZV_ChannelCreate directly.
    ZV_handle channel_on(ZV_handle device, ZV_U16 direction, ZV_ch_trans c)
    {
        return ZV_ChannelCreate(0, device, node_, direction, ZVI_CH_TRANS, &c);
    }
    // Receive and transmit channels live in separate slot tables, so the handle's class picks the
    // table before the index is used. Any class other than transmit is looked up as receive.
    static ZVI_channel_record *record_of(ZV_handle ch)
    {
        const zvi::ChipContext c = zvi::ChipContext::of(0);
        return zvi::handle_class(ch) == ZVI_HANDLE_TX_CHANNEL ? c.find<zvi::slot::TxChannel>(zvi::handle_index(ch))
                                                              : c.find<zvi::slot::RxChannel>(zvi::handle_index(ch));
    }
    // Word w starts at byte 4 * w of the 32-byte transmit entry, so w runs from 0 to 7; w = 7
    // reads bytes 28 to 31.
    static ZV_U32 tcpt(ZV_U32 n, ZV_U32 w) { return zvl_be_load32(ZVI_RegistryZmuxTransTcptGet(0, n) + 4 * w); }
    // The receive entry is 64 bytes, twice the transmit one, so w may run to 15.
    static ZV_U32 rcpt(ZV_U32 n, ZV_U32 w) { return zvl_be_load32(ZVI_RegistryZmuxTransRcptGet(0, n) + 4 * w); }
    // The 32-byte entry is shared: the device's counters are at bytes 0 and 2, the receive
    // channel's at 4 and 6, and the transmit half begins at byte 16.
    static uintptr_t stats(ZV_U32 n) { return ZVI_RegistryZmuxTransStatsGet(0, n); }

    ZV_port_upi_zmux_ext ext_{};
    // Stays 0 until ready() fills it.
    ZV_handle node_ = 0;
};

/* The extension's limits: small unless the firmware offers the large
   interface of the flag's kind (93 circuit emulation, 92 CAS). */
TEST_F(ZmuxTrans, RegistryLimitsByFlagAndFirmware)
{
    // The rows work in pairs around each limit. 2049 devices with flag 0x10 are refused when 92
    // and 93 are both missing but accepted when only 93 is, because 92 alone lifts the CAS limit.
    // In the same way 0x08 depends on 93 and ignores 92.
    struct Case {
        ZV_U16 flags, devices, ds1;
        std::vector<unsigned> missing;
        ZV_U32 error; /* 0: the port is made */
    } cases[] = {
        {0x10, 2048, 84, {92, 93}, 0},
        {0x10, 2049, 0, {92, 93}, ZV_ERR_ZMUX_TRANS_DEVICES},
        {0x10, 2049, 0, {93}, 0},
        {0x10, 0, 0, {}, ZV_ERR_ZMUX_TRANS_DEVICES},
        {0x10, 4, 85, {92, 93}, ZV_ERR_ZMUX_TRANS_MAX_DS1},
        {0x08, 8064, 1344, {92}, 0},
        {0x08, 8065, 1, {}, ZV_ERR_ZMUX_TRANS_DEVICES},
        {0x08, 4, 1345, {}, ZV_ERR_ZMUX_TRANS_MAX_DS1},
        {0x08, 2049, 1, {93}, ZV_ERR_ZMUX_TRANS_DEVICES},
        /* without flag 3 or 4 nothing is checked, and no registry is made */
        {0x01, 0, 9999, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags << std::dec << " " << c.devices << " " << c.ds1);
        zdrv_test::ErrorCapture errors;
        const ZV_handle h = zmux_port(c.flags, c.devices, c.ds1, c.missing);
        if (c.error == 0) {
            EXPECT_EQ(handle(0), h);
            // 0x18 covers flags 3 and 4 together; without either the device count reads 0 because
            // there is no registry to ask.
            EXPECT_EQ((c.flags & 0x18) ? c.devices : 0u, ZVI_ZmuxTransDevices(0));
        } else {
            EXPECT_EQ(err(c.error), h);
            EXPECT_EQ(nullptr, ZVI_RegistryZmuxTransGet(0)) << "a refused port keeps no registry";
        }
        // Each row brings up port 0 again with other firmware, so the driver is released before
        // the next one.
        ZV_DriverRelease();
    }
}

// The port has neither flag, so no registry is made; two packet devices give the interface
// something to serve. The commit is done first so that the refusal can come only from the absent
// registry, not from an uncommitted one.
TEST_F(ZmuxTrans, WithoutRegistryDevicesAreRefused)
{
    ASSERT_EQ(handle(0), zmux_port(0, 0, 0, {}, 2)) << "an interface of packet devices only";
    ASSERT_TRUE(commit()) << std::hex << status();
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_ZMUX_TRANS_UNINITIALIZED), create(line(0, 1), framed()));
}

/* The commit lays out one entry of each area per device, the CAS area only
   with flag 4, and publishes the entry tables. */
TEST_F(ZmuxTrans, CommitLaysOutTheAreas)
{
    for (ZV_U16 flags : {ZV_U16{0x10}, ZV_U16{0x08}}) {
        SCOPED_TRACE(flags);
        ASSERT_EQ(handle(0), zmux_port(flags, 4, 2));
        ASSERT_EQ(0u, ZVI_RegistryZmuxTransRcptGet(0, 0)) << "no area before the commit";
        ASSERT_TRUE(commit()) << std::hex << status();
        const ZVI_ZmuxTransRegistry *r = ZVI_RegistryZmuxTransGet(0);
        ASSERT_NE(nullptr, r);
        // First and last of the four devices. With entries of 64, 32, 32, 128 and 16 bytes, device
        // 3 lies at offsets 192, 96, 96, 384 and 48, so a wrong stride shows even where device 0
        // would pass.
        for (ZV_U32 n : {0u, 3u}) {
            EXPECT_EQ(r->rcpt.host + 64 * n, ZVI_RegistryZmuxTransRcptGet(0, n));
            EXPECT_EQ(r->tcpt.host + 32 * n, ZVI_RegistryZmuxTransTcptGet(0, n));
            EXPECT_EQ(r->stats.host + 32 * n, ZVI_RegistryZmuxTransStatsGet(0, n));
            // The idle-pattern and CAS entries are compared by bus address, since that is the form
            // in which the transmit entry refers to them; the three checks above use host
            // addresses.
            EXPECT_EQ(r->udp.bus + 128 * n, ZVI_ZmuxTransDpsUdpEntryGet(0, n));
            // Without flag 0x10 there is no CAS area, and the getter must answer 0 rather than an
            // offset from an empty base.
            EXPECT_EQ(flags == 0x10 ? r->cas.bus + 16 * n : 0u, ZVI_ZmuxTransDpsCasEntryGet(0, n));
        }
        // An area aligned to its entry size has every entry aligned as well, because the entries
        // follow one another without gaps.
        EXPECT_EQ(0u, r->rcpt.bus % 64);
        EXPECT_EQ(0u, r->tcpt.bus % 32);
        EXPECT_EQ(0u, r->stats.bus % 32);
        /* n equal to the device count names no entry */
        EXPECT_EQ(0u, ZVI_RegistryZmuxTransRcptGet(0, 4));
        EXPECT_EQ(0u, ZVI_ZmuxTransUdpEntryGet(0, 4));
        EXPECT_EQ(nullptr, ZVI_RegistryZmuxTransDeviceGet(0, 4));
        // The all-ones slot table belongs to flag 0x08 alone, so exactly one of the two rounds
        // sees it.
        EXPECT_EQ(flags == 0x08, r->all1 != nullptr);
        ZV_DriverRelease();
    }
}

/* A device owns its line's lookup entry: claimed not routed with both
   directions closed, routed by the enable, back by the disable, freed by
   the delete; its record goes back to the free list. */
TEST_F(ZmuxTrans, DeviceLifeThroughTheLookupEntry)
{
    // Room for just two devices, so that the free list can be emptied further down.
    ASSERT_EQ(handle(0), zmux_port(0x10, 2));
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), create(line(3, 17), framed())) << "made after the commit";
    }
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZV_handle d = create(line(3, 17), framed());
    ASSERT_FALSE(ZV_ERROR_P(d)) << std::hex << d;
    // The upper 14 bits are the handle's class and the lower 18 the device index, which is why
    // 0x3FFFF takes the index out.
    ASSERT_EQ(0x11900000u, d & 0xFFFC0000u);
    const ZV_U32 n = d & 0x3FFFF;
    // The index is bounded, not fixed, because the free list chooses it.
    ASSERT_LT(n, 2u);
    // The entry holds the device index from bit 16, 0x8000 for claimed, 0x3000 for both directions
    // closed and 0xFF in the low byte for not routed. For n = 1 that makes 0x1B0FF; once enabled
    // it reads 0x1B004.
    EXPECT_EQ(n << 16 | 0x8000u | 0x3000u | 0xFFu, lookup(3, 17));
    // Two numbers must not be mixed up: the phy on the ZMUX line, 17 here, and the device's own
    // index n, which selects its table entries.
    EXPECT_EQ(17u, ZVI_RegistryZmuxTransDeviceGetZmuxPhy(d));
    EXPECT_EQ(n, ZVI_RegistryZmuxTransDeviceGetPhy(d));
    EXPECT_EQ(1u, ZVI_ZmuxTransDevicesInitialized(0));

    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_DUPLICATE), create(line(3, 17), framed())) << "one device per line";
    EXPECT_EQ(1u, ZVI_ZmuxTransDevicesInitialized(0));
    const ZV_handle other = create(line(0, 0), framed());
    ASSERT_FALSE(ZV_ERROR_P(other)) << "the refused create gave its record back";
    // Both records are now in use. Had the duplicate create above kept one, the second device
    // would already have failed with this error.
    EXPECT_EQ(err(ZV_ERR_LIST_LIFO_EMPTY), create(line(0, 1), framed()));

    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(d, 2));
    // Enabling the device changes only the low byte. The 0x3000 bits stay, because opening a
    // direction is the work of a channel's enable.
    EXPECT_EQ(n << 16 | 0x8000u | 0x3000u | 4u, lookup(3, 17));
    EXPECT_EQ(err(ZV_ERR_DEVICE_ALREADY_ACTIVE), ZV_DeviceEnable(d, 2));
    EXPECT_EQ(err(ZV_ERR_DEVICE_NOT_DISABLED), ZV_DeviceDelete(d));
    // Only direction 2, both at once, is accepted for these devices; a refused half disable must
    // leave the routing as it was, which the next lookup confirms.
    for (ZV_U32 direction : {0u, 1u})
        EXPECT_EQ(err(ZV_ERR_DIRECTION), ZV_DeviceDisable(d, direction));
    EXPECT_EQ(n << 16 | 0x8000u | 0x3000u | 4u, lookup(3, 17));
    ASSERT_EQ(ZV_OK, ZV_DeviceDisable(d, 2));
    EXPECT_EQ(n << 16 | 0x8000u | 0x3000u | 0xFFu, lookup(3, 17));
    EXPECT_EQ(err(ZV_ERR_DEVICE_ALREADY_DISABLED), ZV_DeviceDisable(d, 2));

    ASSERT_EQ(ZV_OK, ZV_DeviceDelete(d));
    // The delete clears the index and the flag bits too, leaving the value of a line that was
    // never claimed.
    EXPECT_EQ(0x000000FFu, lookup(3, 17));
    // 0xFFFF is the answer for a handle whose device is gone, so callers must not use the result
    // as an index unchecked.
    EXPECT_EQ(0xFFFFu, ZVI_RegistryZmuxTransDeviceGetPhy(d));
    EXPECT_EQ(err(ZV_ERR_ZMUX_TRANS_DEV_NO_EXISTS), ZV_DeviceDelete(d));
    EXPECT_EQ(err(ZV_ERR_ZMUX_TRANS_DEV_NO_EXISTS), ZV_DeviceEnable(d, 2));
    /* the line and the record serve again */
    const ZV_handle again = create(line(3, 17), framed());
    // The other device still holds its record, so the one just freed is the only one left and the
    // handle must come out the same.
    EXPECT_EQ(d, again);
}

// Each refused row differs from a valid device in one field, so the error can be put down to that
// field. Sizes 1 and 65 are refused while 2 and 64 pass, and with four DS1 lines number 3 is the
// last good one.
TEST_F(ZmuxTrans, CreateChecksTheConfiguration)
{
    ready(ZVI_ZMUX_TRANS_FLAG_CES, 4);
    struct Case {
        const char *what;
        ZV_device_zmux_trans config;
        ZV_U32 error;
    } cases[] = {
        {"mode 2", {2, 24, 32, 32, 0}, ZV_ERR_CONFIG},
        {"mode 14", {14, 24, 32, 32, 0}, ZV_ERR_CONFIG},
        {"transmit size 1", {1, 24, 1, 32, 0}, ZV_ERR_CONFIG},
        {"receive size 65", {1, 24, 32, 65, 0}, ZV_ERR_CONFIG},
        {"DS1 line at the line count", {1, 24, 32, 32, 4}, ZV_ERR_CONFIG},
        {"sizes 2 and 64, mode 13, last line", {13, 24, 2, 64, 3}, 0},
    };
    // All rows use the same line, which works only because refused creates leave it free. The
    // valid row has to stay last, since it claims the line and a later row would meet a duplicate.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zdrv_test::ErrorCapture errors;
        const ZV_handle h = create(line(1, 9), c.config);
        if (c.error) {
            EXPECT_EQ(err(c.error), h);
            EXPECT_EQ(0x000000FFu, lookup(1, 9)) << "a refused create leaves the line free";
            EXPECT_EQ(0u, ZVI_ZmuxTransDevicesInitialized(0));
        } else {
            EXPECT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
        }
    }
}

/* Circuit emulation over ZMUX names a DS1 line: a port without lines takes no device. */
TEST_F(ZmuxTrans, CircuitEmulationNeedsLines)
{
    ready(ZVI_ZMUX_TRANS_FLAG_CES, 0);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_CONFIG), create(line(0, 1), framed()));
}

// A modify must be all or nothing, and it needs the device disabled and without channels. The test
// meets these conditions one after another before the final modify succeeds.
TEST_F(ZmuxTrans, ModifyChecksEveryFieldBeforeChangingAny)
{
    ready();
    const ZV_handle d = create(line(0, 2), framed());
    ASSERT_FALSE(ZV_ERROR_P(d));
    // Refers to the live record, so each later check sees the fields as the driver holds them at
    // that moment.
    ZVI_zmux_trans_device &r = *ZVI_RegistryZmuxTransDeviceGetMain(d);
    ZV_device_zmux_trans next{3, 16, 1, 48, 0};
    zdrv_test::ErrorCapture errors;
    // Mode 3 is valid and transmit size 1 is not. If fields were stored as they were checked, the
    // mode would already have changed when the size was refused.
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_DeviceModify(d, ZV_ZMUX_TRANS_MODIFY_MODE | ZV_ZMUX_TRANS_MODIFY_TX_SIZE, &next));
    EXPECT_EQ(1u, r.mode) << "the valid mode was not taken with the bad size";
    // 0x10 lies outside the four field bits 0xF, so the bad size still in the configuration is not
    // looked at.
    EXPECT_EQ(ZV_OK, ZV_DeviceModify(d, 0x10, &next)) << "no field selected: nothing to do";
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(d, 2));
    EXPECT_EQ(err(ZV_ERR_DEVICE_NOT_DISABLED), ZV_DeviceModify(d, ZV_ZMUX_TRANS_MODIFY_MODE, &next));
    ASSERT_EQ(ZV_OK, ZV_DeviceDisable(d, 2));
    // The device is disabled again here, so only the existing channel can be the reason for the
    // two refusals that follow.
    const ZV_handle ch = channel_on(d, 0, channel(8));
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    EXPECT_EQ(err(ZV_ERR_CHANNEL_NOT_DELETED), ZV_DeviceModify(d, ZV_ZMUX_TRANS_MODIFY_MODE, &next));
    EXPECT_EQ(err(ZV_ERR_ZMUX_TRANS_DEV_DELETE_CHANNELS_EXIST), ZV_DeviceDelete(d));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
    next = {3, 16, 40, 48, 0};
    // 0xF selects mode, option and both sizes together, and all four are then compared.
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(d, 0xF, &next));
    EXPECT_EQ((std::vector<ZV_U8>{3, 16, 40, 48}), (std::vector<ZV_U8>{r.mode, r.option, r.tx_size, r.rx_size}));
}

// The hardware counters are 16 bits wide and the statistics 64, held as a high and a low word.
// Each read adds the distance from the previous value modulo 65536, so more than one wrap between
// two reads would go unseen.
TEST_F(ZmuxTrans, StatisticsFoldTheSixteenBitCounters)
{
    ready();
    const ZV_handle d = create(line(0, 2), framed());
    ASSERT_FALSE(ZV_ERROR_P(d));
    const ZV_U32 n = d & 0x3FFFF;
    ZV_stats_zmux_trans st{};
    zvl_be_store16(stats(n), 0xFFF0);
    zvl_be_store16(stats(n) + 2, 7);
    ASSERT_EQ(ZV_OK, ZV_DeviceStatistics(d, &st));
    // From 0xFFF0 to 0x0010 is a step of 0x20 across the wrap, and 0xFFF0 + 0x20 = 0x10010, the
    // total checked below.
    zvl_be_store16(stats(n), 0x0010);
    ASSERT_EQ(ZV_OK, ZV_DeviceStatistics(d, &st));
    EXPECT_EQ(0u, st.counter[0][0]);
    EXPECT_EQ(0x10010u, st.counter[0][1]) << "the counter wrapped once";
    EXPECT_EQ(7u, st.counter[1][1]);

    ASSERT_EQ(ZV_OK, ZV_ZmuxTransStatisticsDebug(d, &st));
    EXPECT_EQ(81u, zvl_be_load16(stats(n)));
    EXPECT_EQ(82u, zvl_be_load16(stats(n) + 2));
    // The debug call also restarts the totals: the value is 81 itself and not the earlier 0x10010
    // with a step added.
    EXPECT_EQ(81u, st.counter[0][1]);
    zdrv_test::ErrorCapture errors;
    // ready() asks for six devices, so index 6 is the first one outside.
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZV_ZmuxTransStatisticsDebug(zmux_device(6), &st)) << "past the device count";
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZV_ZmuxTransStatisticsDebug(0x11600000u | 1291, &st)) << "not a ZMUX device";
}

/* The all-ones table against a first-fit model of 32-slot words. */
TEST_F(ZmuxTrans, AllOnesSlotsAgainstAFirstFitModel)
{
    ready(ZVI_ZMUX_TRANS_FLAG_CES, 3);
    ZV_U32 mask = 0;
    ASSERT_EQ(ZV_OK, ZVI_ZmuxTransAll1SlotsAssign(0, 1, 4, &mask));
    // Slot 0 is the top bit of the word, so four slots from slot 0 are 0xF0000000 and the next
    // four 0x0F000000.
    EXPECT_EQ(0xF0000000u, mask);
    ASSERT_EQ(ZV_OK, ZVI_ZmuxTransAll1SlotsAssign(0, 1, 4, &mask));
    EXPECT_EQ(0x0F000000u, mask);
    ZV_U32 position = 0;
    ASSERT_EQ(ZV_OK, ZVI_ZmuxTransAll1SlotsGetFirst(0x00800000u, &position));
    // Positions count from the top: 0x00800000 is bit 23, and 31 - 23 = 8.
    EXPECT_EQ(8u, position);
    {
        zdrv_test::ErrorCapture errors;
        // Eight slots of this line are taken, so a run of 32 cannot fit; the mask is set to 0 and
        // no longer holds the earlier result.
        EXPECT_EQ(err(ZV_ERR_ZMUX_TRANS_CAS_ALLOCATION), ZVI_ZmuxTransAll1SlotsAssign(0, 1, 32, &mask));
        EXPECT_EQ(0u, mask);
        EXPECT_EQ(err(ZV_ERR_CONFIG), ZVI_ZmuxTransAll1SlotsGetFirst(0, &position));
        for (ZV_U32 bad : {0u, 33u})
            EXPECT_EQ(err(ZV_ERR_CONFIG), ZVI_ZmuxTransAll1SlotsAssign(0, 0, bad, &mask)) << bad;
        EXPECT_EQ(err(ZV_ERR_CONFIG), ZVI_ZmuxTransAll1SlotsAssign(0, 3, 1, &mask)) << "line past the table";
        // Only the lowest slot is held while the clear names the lowest two. Freeing a slot that
        // is not held refuses the whole call, including the slot that is.
        ZVI_RegistryZmuxTransGet(0)->all1[2] = 0x1;
        EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_ZmuxTransAll1SlotsClear(0, 2, 0x3));
        EXPECT_EQ(0x1u, ZVI_RegistryZmuxTransGet(0)->all1[2]) << "a refused clear changes nothing";
        // Put back by hand, because the model below starts with all three lines empty.
        ZVI_RegistryZmuxTransGet(0)->all1[2] = 0;
    }
    // One clear may cover runs from several assigns: 0xF0000000 and 0x0F000000 go together.
    ASSERT_EQ(ZV_OK, ZVI_ZmuxTransAll1SlotsClear(0, 1, 0xFF000000u));

    // The fixed seed makes a failing step number repeatable.
    std::mt19937 rng(67);
    ZV_U32 model[3] = {};
    std::vector<std::pair<ZV_U32, ZV_U32>> held;
    zdrv_test::ErrorCapture errors;
    for (int step = 0; step < 300; step++) {
        // About a third of the steps give back a random held run, which leaves gaps for the
        // first-fit search to find.
        if (!held.empty() && rng() % 3 == 0) {
            const size_t k = rng() % held.size();
            const auto [d, m] = held[k];
            ASSERT_EQ(ZV_OK, ZVI_ZmuxTransAll1SlotsClear(0, d, m));
            model[d] &= ~m;
            held.erase(held.begin() + static_cast<long>(k));
            continue;
        }
        const ZV_U32 d = rng() % 3, n = 1 + rng() % 12;
        ZV_U32 expected = 0;
        // Tries each start from slot 0 upward and stops at the first free window. The window is
        // never 0 for n of at least 1, so expected == 0 can stand for nothing found.
        for (ZV_U32 s = 0; s + n <= 32 && expected == 0; s++) {
            // A run of n slots starting at slot s: n = 4 and s = 8 give 0xF << 20 = 0x00F00000.
            const ZV_U32 w = static_cast<ZV_U32>(((uint64_t{1} << n) - 1) << (32 - n - s));
            if ((model[d] & w) == 0)
                expected = w;
        }
        const ZV_status st = ZVI_ZmuxTransAll1SlotsAssign(0, d, n, &mask);
        ASSERT_EQ(expected ? ZV_status{ZV_OK} : err(ZV_ERR_ZMUX_TRANS_CAS_ALLOCATION), st) << step;
        ASSERT_EQ(expected, mask) << step;
        if (expected) {
            model[d] |= expected;
            held.emplace_back(d, expected);
        }
        // The whole word is compared, so a slot set outside the returned mask would show as well.
        ASSERT_EQ(model[d], ZVI_RegistryZmuxTransGet(0)->all1[d]) << step;
    }
}

/* The transmit entry of a fresh channel, by the device's kind. */
TEST_F(ZmuxTrans, TransmitEntryByDeviceKind)
{
    // The expected words follow from the device and the channel. For the framed row 32 bytes over
    // 8 slots are 4 frames, so word 3 is 4 << 10 | 24 << 5 | 24 = 0x1318. In word 7 the slot count
    // stands from bit 16, the option at bit 26 and the high option from bit 28.
    ready();
    struct Case {
        const char *what;
        ZV_device_zmux_trans device;
        ZV_U32 slots;
        ZV_U8 option, high;
        ZV_U32 w2, w3, w7;
    } cases[] = {
        {"framed", {1, 24, 32, 32, 0}, 8, 1, 0, 32, 4u << 10 | 24u << 5 | 24u, 8u << 16 | 32u | 0x8000000u | 1u << 26},
        {"unframed", {0, 1, 32, 32, 0}, 8, 0, 0, 0, 1u << 5 | 1u, 32u | 0x8000000u},
        {"CAS", {3, 16, 32, 32, 0}, 8, 0, 5, 48, 4u << 10 | 16u << 5 | 16u,
         32u | 0x8000000u | 8u << 16 | 5u << 28 | 4u << 8},
    };
    ZV_U32 phy = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ZV_handle d = create(line(0, phy++), c.device);
        ASSERT_FALSE(ZV_ERROR_P(d)) << std::hex << d;
        const ZV_U32 n = d & 0x3FFFF;
        // Leaves a value in the transmit half beforehand, so that the zero read after the create
        // proves it was cleared.
        zvl_be_store32(stats(n) + 16, 0xABCD);
        // A receive buffer size of 0 is no obstacle for a transmit channel, though a receive
        // create refuses it.
        ZV_ch_trans ch = channel(c.slots, 0);
        ch.tx_option = c.option, ch.tx_high_option = c.high;
        const ZV_handle t = channel_on(d, 1, ch);
        ASSERT_FALSE(ZV_ERROR_P(t)) << std::hex << t;
        // Word 0 is where the ring's address goes later; all ones means that no ring has been
        // given yet.
        EXPECT_EQ(0xFFFFFFFFu, tcpt(n, 0));
        EXPECT_EQ(c.w2, tcpt(n, 2));
        EXPECT_EQ(c.w3, tcpt(n, 3));
        EXPECT_EQ(ZVI_ZmuxTransDpsUdpEntryGet(0, n), tcpt(n, 5));
        EXPECT_EQ(ZVI_ZmuxTransDpsCasEntryGet(0, n), tcpt(n, 6));
        EXPECT_EQ(c.w7, tcpt(n, 7));
        EXPECT_EQ(0u, zvl_be_load32(stats(n) + 16)) << "the transmit half starts from zero";
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_TRANS_CH_NUM_INVALID), channel_on(d, 1, ch)) << "one transmit channel per device";
    }
}

// Follows the two direction bits of the line's entry: a receive enable clears 0x2000, a disable
// sets it again, and the device's own switch touches only the low byte.
TEST_F(ZmuxTrans, ReceiveEntryAndItsSwitch)
{
    ready();
    const ZV_handle d = create(line(0, 4), framed(3, 16));
    ASSERT_FALSE(ZV_ERROR_P(d));
    const ZV_U32 n = d & 0x3FFFF;
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(d, 2));
    /* CAS: 8 slots of 16 frames in buffers of 64: two frames per buffer */
    const ZV_handle r = channel_on(d, 0, channel(8, 64));
    ASSERT_FALSE(ZV_ERROR_P(r)) << std::hex << r;
    EXPECT_EQ(0xFFFFFFFFu, rcpt(n, 0));
    EXPECT_EQ(0x80000010u, rcpt(n, 2));
    // The eight slots, placed from bit 16 as in the transmit entry's word 7.
    EXPECT_EQ(0x80000u, rcpt(n, 7));
    const ZVI_zmux_trans_ch *part = ZVI_ZmuxTransChannelPart(record_of(r));
    ASSERT_NE(nullptr, part);
    // Eight slots by 16 frames make 128 bytes, and 128 / 64 gives the 2; with buffers of 128 bytes
    // the same field becomes 1. The 4 CAS bytes are half a byte for each of the eight slots.
    EXPECT_EQ((std::vector<ZV_U32>{64, 4, 2}),
              (std::vector<ZV_U32>{part->buffer_size, part->cas_bytes, part->frames_per_buffer}));

    const ZV_U32 routed = n << 16 | 0x8000u | 4u;
    EXPECT_EQ(routed | 0x3000u, lookup(0, 4));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(r));
    // Only 0x2000 is gone; 0x1000 stays set because the device has no transmit channel to open
    // that direction.
    EXPECT_EQ(routed | 0x1000u, lookup(0, 4)) << "the receive direction opens";
    ASSERT_EQ(ZV_OK, ZV_DeviceDisable(d, 2));
    EXPECT_EQ(n << 16 | 0x8000u | 0x1000u | 0xFFu, lookup(0, 4)) << "the device keeps its channel's bits";
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(d, 2));
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_TRANS_CH_ALREADY_ACTIVE), ZV_ChannelEnable(r));
    // The channel must be disabled before its delete, just as a device must.
    EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ZV_ChannelDelete(r));
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(r));
    EXPECT_EQ(routed | 0x3000u, lookup(0, 4)) << "closed again";
    EXPECT_EQ(err(ZV_ERR_TRANS_CH_NOT_ACTIVE), ZV_ChannelDisable(r));
    // Disabling does not free the direction. The channel still occupies it until it is deleted.
    EXPECT_EQ(err(ZV_ERR_TRANS_CH_NUM_INVALID), channel_on(d, 0, channel(8, 64)));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(r));
    EXPECT_FALSE(ZV_ERROR_P(channel_on(d, 0, channel(8, 64)))) << "the direction is free again";
}

// Each row departs from an acceptable channel in one respect, and the device is checked afterwards
// to hold no channel, since several rows share the same device and direction.
TEST_F(ZmuxTrans, ChannelCreateRefusals)
{
    ready();
    ZV_U32 phy = 0;
    // Gives every device a line of its own by counting the phy up; five of the six devices of
    // ready() are used.
    const auto device = [&](ZV_device_zmux_trans c) {
        const ZV_handle d = create(line(1, phy++), c);
        EXPECT_FALSE(ZV_ERROR_P(d)) << std::hex << d;
        return d;
    };
    const ZV_handle framed24 = device(framed(1, 24));
    const ZV_handle framed16 = device(framed(1, 16));
    const ZV_handle unframed = device({0, 2, 32, 32, 0});
    const ZV_handle cas1 = device({3, 1, 32, 32, 0});
    const ZV_handle framed8 = device(framed(1, 8));
    ZV_U32 slots[1] = {0};
    // The sizes fail by remainder: 30 bytes on 4 slots leave 2, and the transmit size 32 on 5
    // slots leaves 2. Option 24 allows no 25th slot, option 16 no 33rd. The last device has one
    // frame of 8 slots, 8 bytes, which does not fill a buffer of 64.
    struct Case {
        const char *what;
        ZV_handle device;
        ZV_U16 direction;
        ZV_ch_trans config;
        ZV_U32 error;
    } cases[] = {
        {"25 slots with option 24", framed24, 1, channel(25), ZV_ERR_CONFIG},
        {"33 slots with option 16", framed16, 1, channel(33), ZV_ERR_CONFIG},
        {"control flag A", framed24, 1, [] { auto c = channel(8); c.control_a = 1; return c; }(), ZV_ERR_CONFIG},
        {"multiframe 1", framed24, 1, [] { auto c = channel(8); c.multiframe = 1; return c; }(),
         ZV_ERR_TRANS_CH_MFRAME_INVALID},
        {"a slot list", framed24, 1, [&] { auto c = channel(8); c.slots = slots; return c; }(), ZV_ERR_CONFIG},
        {"transmit option 2", framed24, 1, [] { auto c = channel(8); c.tx_option = 2; return c; }(), ZV_ERR_CONFIG},
        {"transmit high option 16", framed24, 1, [] { auto c = channel(8); c.tx_high_option = 16; return c; }(),
         ZV_ERR_CONFIG},
        {"unframed device of option 2", unframed, 1, channel(8), ZV_ERR_TRANS_CH_MFRAME_INVALID},
        {"receive buffer 0", framed24, 0, channel(8, 0), ZV_ERR_TRANS_CH_RX_BUFFERSIZE_NOT_ALIGNED},
        {"receive buffer 30 on 4 slots", framed24, 0, channel(4, 30), ZV_ERR_TRANS_CH_RX_BUFFERSIZE_NOT_ALIGNED},
        {"receive of 0 slots", framed8, 0, channel(0, 32), ZV_ERR_TRANS_CH_NUM_SLOTS_INVALID},
        {"transmit size not a multiple of the slots", framed24, 1, channel(5), ZV_ERR_ZDRV},
        {"CAS device of one frame", cas1, 0, channel(8, 64), ZV_ERR_ZMUX_TRANS_ILLEGAL_NUM_SLOTS_STRUCTURE_SIZE_CONFIG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zdrv_test::ErrorCapture errors;
        // The create takes a pointer to non-const data while the row is const here, hence the
        // cast.
        EXPECT_EQ(err(c.error), ZV_ChannelCreate(0, c.device, node_, c.direction, ZVI_CH_TRANS,
                                                 const_cast<ZV_ch_trans *>(&c.config)));
        const ZVI_zmux_trans_device *r = ZVI_RegistryZmuxTransDeviceGetMain(c.device);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(0u, r->head.channels) << "nothing kept";
    }
}

/* The queue node: a CES node on virtual bus 37's bus whose rings take whole
   buffers of frames. */
TEST_F(ZmuxTrans, ChannelQueueNodeChecks)
{
    // The four nodes built here use up the four that the context allows, and each bad one differs
    // from the good one in a single property.
    ASSERT_EQ(handle(0), zmux_port(0x10, 4));
    const ZV_U32 bus37 = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 37);
    const ZV_handle good = ces_node(8, 256);
    // Flipping the lowest bit gives a bus number that is sure to differ from the required one.
    const ZV_handle wrong_bus = ces_node(8, 256, bus37 ^ 1u);
    const ZV_handle odd_ring = ces_node(7, 256);
    const ZV_handle small = ces_node(8, 40);
    for (ZV_handle q : {good, wrong_bus, odd_ring, small})
        ASSERT_FALSE(ZV_ERROR_P(q)) << std::hex << q;
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZV_handle d = create(line(0, 0), framed(3, 16));
    ASSERT_FALSE(ZV_ERROR_P(d));
    zdrv_test::ErrorCapture errors;
    ZV_ch_trans c = channel(8, 64);
    EXPECT_EQ(err(ZV_ERR_TRANS_CH_BUS_ERROR), ZV_ChannelCreate(0, d, wrong_bus, 0, ZVI_CH_TRANS, &c));
    // The 2 derived from 8 * 16 / 64 has to divide the ring length, and 7 leaves a remainder of 1;
    // the good node's ring of 8 passes.
    EXPECT_EQ(err(ZV_ERR_TRANS_CH_RING_NOT_ALIGNED), ZV_ChannelCreate(0, d, odd_ring, 0, ZVI_CH_TRANS, &c))
        << "two frames per buffer on a ring of 7";
    const ZV_handle r = ZV_ChannelCreate(0, d, good, 0, ZVI_CH_TRANS, &c);
    ASSERT_FALSE(ZV_ERROR_P(r)) << std::hex << r;
    /* the receive modify sizes again against the node */
    c.rx_buffer_size = 60;
    // 60 is not a multiple of the 8 slots, so it is refused before the channel's sizes change.
    EXPECT_EQ(err(ZV_ERR_TRANS_CH_RX_BUFFERSIZE_NOT_ALIGNED), ZV_ChannelModify(r, ZV_TRANS_CH_MODIFY_RX_BUFFER, &c));
    c.rx_buffer_size = 128;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(r, ZV_TRANS_CH_MODIFY_RX_BUFFER, &c));
    const ZVI_zmux_trans_ch *part = ZVI_ZmuxTransChannelPart(record_of(r));
    EXPECT_EQ(128u, part->buffer_size);
    // 8 * 16 / 128 = 1: the derived field is worked out again with the new size and does not keep
    // the 2 of the create.
    EXPECT_EQ(1u, part->frames_per_buffer);
    EXPECT_EQ(err(ZV_ERR_CH_MOD_INVALID_COMMAND), ZV_ChannelModify(r, ZV_TRANS_CH_MODIFY_TX_OPTION, &c));
    // Frees the receive direction, which the next create on the same device needs.
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(r));
    const ZV_handle on_small = ZV_ChannelCreate(0, d, small, 0, ZVI_CH_TRANS, &c);
    ASSERT_FALSE(ZV_ERROR_P(on_small)) << std::hex << on_small;
    c.rx_buffer_size = 64;
    EXPECT_EQ(err(ZV_ERR_TRANS_CH_BUFFER_INVALID), ZV_ChannelModify(on_small, ZV_TRANS_CH_MODIFY_RX_BUFFER, &c))
        << "64 bytes and 4 CAS bytes in buffers of 40";
}

// Covers what can change on a live transmit channel and what can be read from it: the options in
// word 7, the idle pattern, the two counters, the state and the slot count.
TEST_F(ZmuxTrans, TransmitModifyStatisticsAndState)
{
    ready();
    const ZV_handle d = create(line(0, 1), framed());
    ASSERT_FALSE(ZV_ERROR_P(d));
    const ZV_U32 n = d & 0x3FFFF;
    ZV_ch_trans c = channel(8, 0);
    const ZV_handle t = channel_on(d, 1, c);
    ASSERT_FALSE(ZV_ERROR_P(t)) << std::hex << t;
    const ZV_U32 w7 = tcpt(n, 7);
    c.tx_option = 1, c.tx_high_option = 9;
    for (ZV_U32 k = 0; k < 64; k++)
        c.idle_pattern[k] = static_cast<ZV_U8>(0xA0 + k);
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(t, ZV_TRANS_CH_MODIFY_TX_OPTION | ZV_ZMUX_TRANS_CH_MODIFY_TX_HIGH |
                                             ZV_TRANS_CH_MODIFY_IDLE, &c));
    // The old word is 0x08080020. Its top four bits make way for the 9 and bit 26 takes the
    // option, which gives 0x9C080020; the slot count and size stay.
    EXPECT_EQ((w7 & 0x0FFFFFFFu) | 1u << 26 | 9u << 28, tcpt(n, 7));
    const uintptr_t udp = ZVI_ZmuxTransUdpEntryGet(0, n);
    // The pattern has 64 bytes but only the transmit size of 32 is copied, so byte 31 holds 0xBF
    // and byte 32 is still 0.
    EXPECT_EQ(0xA0u, zvl_be_load8(udp));
    EXPECT_EQ(0xA0u + 31, zvl_be_load8(udp + 31));
    EXPECT_EQ(0u, zvl_be_load8(udp + 32)) << "the device's transmit size of bytes";
    {
        zdrv_test::ErrorCapture errors;
        c.tx_option = 2;
        EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_ChannelModify(t, ZV_TRANS_CH_MODIFY_TX_OPTION, &c));
        EXPECT_EQ((w7 & 0x0FFFFFFFu) | 1u << 26 | 9u << 28, tcpt(n, 7));
    }

    /* transmit counters: the 32-bit one at byte 24, the 16-bit one at byte 16 */
    ZV_stats_trans_tx st{};
    zvl_be_store32(stats(n) + 24, 0xFFFFFFF0u);
    zvl_be_store16(stats(n) + 16, 0xFFFF);
    ASSERT_EQ(ZV_OK, ZV_ChannelStatistics(t, &st));
    // From 0xFFFFFFF0 to 5 the 32-bit counter wraps once, so the total carries into the high word
    // as 1 and 5. The 16-bit counter goes from 0xFFFF to 1, a step of 2, and reaches 0x10001.
    zvl_be_store32(stats(n) + 24, 5);
    zvl_be_store16(stats(n) + 16, 1);
    ASSERT_EQ(ZV_OK, ZV_ChannelStatistics(t, &st));
    EXPECT_EQ((std::vector<ZV_U32>{1, 5, 0, 0x10001}),
              (std::vector<ZV_U32>{st.counter[0][0], st.counter[0][1], st.counter[1][0], st.counter[1][1]}));
    {
        /* no reset of a transparent channel through the generic call */
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_PROTOCOL), ZV_ChannelStatisticsReset(t, 0));
    }
    // The refused reset has not touched the hardware counter.
    EXPECT_EQ(5u, zvl_be_load32(stats(n) + 24));

    // Starts at 9 so that the 0 read back must have been written by the call.
    ZV_U32 state = 9;
    ASSERT_EQ(ZV_OK, ZVI_TransChannelState(t, &state));
    EXPECT_EQ(0u, state);
    // Byte 8 is word 2 of the entry. The state is read from the entry itself, so setting bit 23
    // there turns it from 0 to 2.
    zvl_be_store32(ZVI_RegistryZmuxTransTcptGet(0, n) + 8, 1u << 23);
    ASSERT_EQ(ZV_OK, ZVI_TransChannelState(t, &state));
    EXPECT_EQ(2u, state);
    ZV_U32 slots = 0, map = 1;
    ASSERT_EQ(ZV_OK, ZV_TransChannelGetSlots(t, &slots, &map));
    EXPECT_EQ(8u, slots);
}

// The receive channel has its counters in the device's half of the entry, at bytes 6 and 4 in that
// order. The value at byte 16 belongs to the transmit half and serves to show that the refused
// reset leaves it alone.
TEST_F(ZmuxTrans, ReceiveStatisticsComeFromTheDeviceEntry)
{
    ready();
    const ZV_handle d = create(line(0, 1), framed());
    ASSERT_FALSE(ZV_ERROR_P(d));
    const ZV_U32 n = d & 0x3FFFF;
    const ZV_handle r = channel_on(d, 0, channel(8, 32));
    ASSERT_FALSE(ZV_ERROR_P(r));
    zvl_be_store16(stats(n) + 6, 3);
    zvl_be_store16(stats(n) + 4, 4);
    zvl_be_store16(stats(n) + 16, 9);
    ZV_stats_trans_rx st{};
    ASSERT_EQ(ZV_OK, ZV_ChannelStatistics(r, &st));
    EXPECT_EQ(3u, st.counter[0][1]);
    EXPECT_EQ(4u, st.counter[1][1]);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_PROTOCOL), ZV_ChannelStatisticsReset(r, 0)) << "no reset of a transparent channel";
    EXPECT_EQ(3u, zvl_be_load16(stats(n) + 6));
    EXPECT_EQ(9u, zvl_be_load16(stats(n) + 16));
}

/* Circuit emulation's helpers on a channel's ZMUX part. */
TEST_F(ZmuxTrans, CircuitEmulationEntryWrites)
{
    // These helpers gather control words in the channel's part, and the last call puts them into
    // the transmit entry together with the ring address.
    ready();
    const ZV_handle d = create(line(0, 1), framed(1, 24));
    ASSERT_FALSE(ZV_ERROR_P(d));
    const ZV_U32 n = d & 0x3FFFF;
    const ZV_handle t = channel_on(d, 1, channel(8, 0));
    ASSERT_FALSE(ZV_ERROR_P(t));
    ZVI_channel_record *rec = record_of(t);
    ZVI_zmux_trans_ch *part = ZVI_ZmuxTransChannelPart(rec);
    ASSERT_NE(nullptr, part);
    /* frames per packet 4 (bits 10-15 of control word 2): units of 500 */
    ASSERT_EQ(ZV_OK, ZVI_ZmuxTcptTimeCountCdvtCfg(part, 1001));
    // 1001 reaches into a third unit of 500, so the count stored from bit 8 is 3.
    EXPECT_EQ(32u | 0x80u | 3u << 8, part->control[0]);
    ZVI_ZmuxTcptAdapriveFifoCfg(part);
    // A ring address of 0 means no ring, and the write is then refused.
    part->bd = 0;
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_ZmuxTransCesWriteTcptBdptrCntrl1(rec)) << "no ring yet";
    part->bd = 0x1230, part->tcpt_word6 = 0x77;
    ASSERT_EQ(ZV_OK, ZVI_ZmuxTransCesWriteTcptBdptrCntrl1(rec));
    // Word 2 carries both earlier steps, the time count and the 0x600000 of the FIFO call:
    // 0x6003A0 in all.
    EXPECT_EQ((std::vector<ZV_U32>{0x1230, 32u | 0x80u | 3u << 8 | 0x600000u, 0, 0x77}),
              (std::vector<ZV_U32>{tcpt(n, 0), tcpt(n, 2), tcpt(n, 4), tcpt(n, 6)}));
    ZVI_zmux_trans_ch none{};
    // An empty part has 0 frames per packet, which leaves no unit to divide the time by, so it
    // must be refused.
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_ZmuxTcptTimeCountCdvtCfg(&none, 1000)) << "no frames per packet";
}

/* A ring's control words rewritten in place, and its offset as the create gave it. */
TEST(TransRing, UpdateRewritesEveryDescriptor)
{
    alignas(16) ZV_U32 words[4 * 4];
    // All four bytes of the fill are equal, so it reads the same in either byte order and
    // untouched words can be compared through the big-endian load.
    for (ZV_U32 &w : words)
        w = 0xEEEEEEEEu;
    ZVI_npool pool{};
    pool.entries = 4;
    pool.entry_size = 16;
    // The base is set 0x4000 below the descriptors to give a known offset; no memory of the test
    // lies at that address, so it serves only for the subtraction.
    pool.uncached_base = reinterpret_cast<uintptr_t>(words) - 0x4000;
    ZVI_host_rx_ring host{};
    host.descriptors = reinterpret_cast<uintptr_t>(words);
    ZVI_ind_ring ring{};
    ring.rx = &host;
    ZV_U32 offset = 0;
    ASSERT_EQ(ZV_OK, ZVI_IndRingUpdate(&ring, ZVI_RING_RX, &pool, 0x20000040u, &offset));
    EXPECT_EQ(0x4000u, offset);
    for (ZV_U32 i = 0; i < 4; i++) {
        const uintptr_t bd = reinterpret_cast<uintptr_t>(words) + 16 * i;
        // Words 0 and 3 of each descriptor keep the fill, while word 1 takes the new control word
        // and word 2 is zeroed.
        EXPECT_EQ(0xEEEEEEEEu, zvl_be_load32(bd)) << i;
        EXPECT_EQ(0x20000040u, zvl_be_load32(bd + 4)) << i;
        EXPECT_EQ(0u, zvl_be_load32(bd + 8)) << i;
        EXPECT_EQ(0xEEEEEEEEu, zvl_be_load32(bd + 12)) << i;
    }
}

} // namespace
