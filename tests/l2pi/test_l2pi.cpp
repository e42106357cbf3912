// The L2PI on the simulated chip after ZV_SysInit: the capability test, the
// table layout of a port group with its thread-arbiter bases, the TCPT
// clear, the transmit user-data word and its refusals, the receive buffer
// check, the G.999 TSPT entry, the filter nibble, the host-queue entry and
// the 10-gigabit long-packet FIFO and TGU allocation, with the packet
// globals' long-packet record.
#include <gtest/gtest.h>

#include <cstring>

#include "core/zvi_capability.h"
#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "firmware/dps_image_builder.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/packet/l2pi/zvi_l2pi.h"
#include "layer_2/packet/core/zvi_packet.h"
#include "support/error_capture.h"
#include "system/system_fixture.h"

namespace {

// Wraps a bare error code in ZV_STATUS_OF, so that an expectation compares the whole ZV_status a
// call returns and not just its code.
ZV_status err(ZV_U32 code) { return ZV_STATUS_OF(code); }

// The system is brought up by up(), not by SetUp(), so that a test can choose the firmware image
// first. Tests that touch chip tables or registries call up() before anything else; the two that
// work only on records and plain memory leave it out.
class L2pi : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
    }
    // The feature has to be set on the builder before image() is taken, and image_ filled before
    // sys_init() runs. ReceiveBufferSizes passes false to get a chip without large buffers. The
    // result must be asserted, since later lookups rely on an initialised chip.
    bool up(bool large_buffers = true)
    {
        auto image = zvdps::standin();
        image.feature(ZVI_L2PI_FEATURE_LARGE_BUFFERS, large_buffers);
        image_ = image.image();
        return sys_init(default_context());
    }
    // Reads a base back from the thread arbiter, so a test can compare what the commit programmed
    // there with what it stored in the group.
    ZV_U32 ta(ZV_U32 k) { return ZVI_TaResBGet(zvi::find<zvi::slot::Ta>(0), k); }
    // The context points at the live managers of chip 0 and copies nothing: a test that edits
    // a.fifos or a.tgu changes what the next allocation call sees. Call it after up().
    ZVI_alloc_context alloc()
    {
        ZVI_alloc_context a{};
        a.chip = 0;
        a.memory = map();
        a.fifos = zvi::find<zvi::slot::Fifo>(0);
        a.tgu = zvi::find<zvi::slot::Tgu>(0);
        return a;
    }

    /* XGI port 36 + index takes long-packet mode on or off, as an Ethernet
       device of that port names it. */
    static void long_mode(ZV_U32 index, bool on)
    {
        // Only the type, the port handle and the mode flag are filled in. Index 1 names port 37,
        // whose results appear in fifo[1] and tgu[1] of the long-packet record. A failed ASSERT
        // here leaves this helper only, and the calling test goes on.
        ZVI_enet_device_record r{};
        r.head.type = ZVI_DEV_ENET;
        r.head.port = zvi::handle_make(ZVI_HANDLE_PORT, 3, 0, 36 + index);
        r.long_packet_10g = on ? 1 : 0;
        ASSERT_EQ(ZV_OK, ZVI_10GLongPacketRegistrySetMode(0, &r.head));
    }
    /* The packet globals' long-packet record. */
    static const ZVI_long_packet_10g &lp()
    {
        // The fallback lets a missing record show up as a failed expectation instead of a null
        // dereference. ASSERT cannot be used in this function, because it returns a value.
        static const ZVI_long_packet_10g none = {{0, 0}, {0, 0}, {0, 0}};
        const ZVI_packet_global *g = ZVI_RegistryPacketGlobal(0);
        EXPECT_TRUE(g && g->long_packet) << "no long-packet record";
        return g && g->long_packet ? *g->long_packet : none;
    }
};

TEST_F(L2pi, UsedFollowsCapability85)
{
    ASSERT_TRUE(up()) << std::hex << status();
    EXPECT_EQ(1u, ZVI_L2piUsed(0)) << "on by default on this chip";
    // The capability is changed after initialisation, which shows that ZVI_L2piUsed follows its
    // current value and not one latched at start-up.
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_L2PI_CAPABILITY, 0));
    EXPECT_EQ(0u, ZVI_L2piUsed(0));
    EXPECT_EQ(0u, ZVI_L2piUsed(3)) << "a chip without capabilities";
}

TEST_F(L2pi, PortCommitLaysOutTheGroupsTablesAndTheirBases)
{
    ASSERT_TRUE(up()) << std::hex << status();
    ZVI_port_group g{};
    g.tx_channels = 3;
    // 2 and 11 are the virtual buses the rows below expect for the tables and the statistics. The
    // next 2 is the PHY count, which becomes the entry count of each table, and 128 is the first
    // thread-arbiter base. With both closing flags set the G.999 tables are laid out as well.
    ASSERT_EQ(ZV_OK, ZVI_L2piPortCommit(0, &g, 2, 11, 2, 2, 128, 1, 1));
    // k is the distance of the table's base from 128, and bytes the size of one entry. t is a
    // reference into g, so the loop reads what the commit left there. cleared marks the tables
    // whose contents are checked for zero.
    struct Row {
        const char *what;
        const ZVI_pg_table &t;
        ZV_U32 k, bytes, vbus;
        bool cleared;
    };
    const Row rows[] = {
        {"TCPT", g.l2pi_tcpt, 1, 32, 2, false},
        {"RCPT", g.l2pi_rcpt, 3, 64, 2, false},
        {"L2IWT", g.l2pi_l2iwt, 4, 16, 2, true},
        {"receive statistics", g.l2pi_rx_stats, 6, 32, 11, true},
        {"transmit statistics", g.l2pi_tx_stats, 7, 16, 11, true},
        {"RSPT", g.g999_rspt, 11, 8, 50, true},
        {"TSPT", g.g999_tspt, 15, 32, 50, true},
        {"G.999 statistics", g.g999_stats, 23, 16, 51, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_NE(0u, r.t.bus);
        EXPECT_EQ(2u, r.t.entries);
        // For the TSPT, k is 15, so its bus address must stand in base 143.
        EXPECT_EQ(r.t.bus, ta(128 + r.k));
        EXPECT_EQ(0u, r.t.bus % r.bytes) << "aligned to its entry";
        EXPECT_EQ(ZVI_MemoryOffsetOfVirtualBus(map(), r.vbus) + r.t.bus, r.t.host);
        // Looks at the last word of the second entry, offset 60 for the 32-byte TSPT, so a clear
        // that covered only the first entry would be noticed.
        if (r.cleared) {
            EXPECT_EQ(0u, chip_word(r.vbus, r.t.bus + 2 * r.bytes - 4));
        }
    }
    // The low three bits of the queue's address hold the real bus number behind virtual bus 2. The
    // arbiter base keeps them, while the host address is formed with them masked off.
    const ZV_U32 bus2 = bus_of(2);
    EXPECT_EQ(bus2, g.l2pi_host_queue.bus & 7) << "the host queue's address carries its bus";
    EXPECT_EQ(g.l2pi_host_queue.bus, ta(128 + 5));
    EXPECT_EQ(ZVI_MemoryOffsetOfVirtualBus(map(), 2) + (g.l2pi_host_queue.bus & ~7u), g.l2pi_host_queue.host);
    ASSERT_NE(0u, g.qat_bus) << "three transmit channels: a QAT";
    EXPECT_EQ(g.qat_bus, ta(128));
}

TEST_F(L2pi, PortCommitStopsAtTheFirstFailureAndKeepsWhatItTook)
{
    ASSERT_TRUE(up()) << std::hex << status();
    ZVI_port_group g{};
    // One allocation on virtual bus 2 succeeds and the next fails. The RCPT takes the first, the
    // host queue meets the failure, and the TCPT, which comes later, is not reached. There is no
    // rollback, so the group still holds the RCPT.
    fail_vbus(2, 1);
    EXPECT_EQ(err(ZV_ERR_L2PI_HOST_QUEUE_ALLOCATION), ZVI_L2piPortCommit(0, &g, 2, 11, 1, 1, 128, 0, 0));
    EXPECT_NE(0u, g.l2pi_rcpt.bus) << "the RCPT taken before stays";
    EXPECT_EQ(0u, g.l2pi_tcpt.bus) << "nothing after the failure";
    // Raises the limit again so that the second commit is not stopped by it.
    fail_vbus(2, 1000);

    ZVI_port_group none{};
    // The G.999 flags are set here, yet with no PHYs there is still no TSPT: a count of zero means
    // no table, and is not an error.
    ASSERT_EQ(ZV_OK, ZVI_L2piPortCommit(0, &none, 2, 11, 0, 0, 160, 1, 1)) << "no PHYs, no channels";
    EXPECT_EQ(0u, none.l2pi_rcpt.bus);
    EXPECT_EQ(0u, none.qat_bus);
    EXPECT_EQ(0u, none.g999_tspt.bus);
}

TEST_F(L2pi, TcptCreateClearsTheEntryOfItsGroup)
{
    ASSERT_TRUE(up()) << std::hex << status();
    ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(0);
    ZVI_device_record d{};
    d.type = ZVI_DEV_HSPOS;
    d.phy = 1;
    /* a high-speed POS device of UPI port 1: group 19 */
    d.handle = zvi::handle_make(ZVI_HANDLE_DEVICE, 19, 0, 107 + 288 + 1);
    EXPECT_EQ(err(ZV_ERR_PHY), ZVI_L2piTcptCreate(&d)) << "the group has no TCPT";
    // The commit goes to the registry's group 19 and not to a local one, because
    // ZVI_L2piTcptCreate finds the group through the device's handle.
    ASSERT_EQ(ZV_OK, ZVI_L2piPortCommit(0, &groups[19], 2, 11, 2, 0, 0, 0, 0));
    // PHY 1 selects the second 32-byte entry. It is filled with a pattern first, so that each zero
    // read afterwards was written by the call.
    const uintptr_t e = groups[19].l2pi_tcpt.host + 32;
    for (ZV_U32 off = 0; off < 32; off += 4)
        zvl_be_store32(e + off, 0xA5A5A5A5u);
    EXPECT_EQ(ZV_OK, ZVI_L2piTcptCreate(&d));
    for (ZV_U32 off = 0; off < 32; off += 4)
        EXPECT_EQ(0u, zvl_be_load32(e + off)) << off;
    d.phy = 2;
    EXPECT_EQ(err(ZV_ERR_PHY), ZVI_L2piTcptCreate(&d)) << "beyond a table of two";
    // The PHY is still out of range at this point, yet the error is the one for the device type:
    // the type check takes precedence.
    d.type = ZVI_DEV_FR;
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_L2piTcptCreate(&d));
}

TEST_F(L2pi, TransmitWordFields)
{
    // The call receives only the head, but its result depends on pb_exclude in the enclosing
    // record. An Ethernet head must therefore be embedded in a ZVI_enet_device_record, as here.
    ZVI_enet_device_record r{};
    ZVI_device_record &d = r.head;
    d.type = ZVI_DEV_ENET;
    struct Case {
        const char *what;
        ZV_U32 kind, index, pb, phy, fifo, v1, v2, v3, word;
    };
    // The index sits from bit 20 up, the kind less 5 from bit 16, and the PHY is cut to its low
    // byte, so 0x1FF gives 0xFF. Kind 7 with the path off is 2 << 16 plus bit 19, 0x000A0000. FIFO
    // 43 also sets bit 19 and adds (43 - 40) << 9, 0x600, to PHY 2.
    const Case cases[] = {
        {"PHY and FMU mask", 5, 0x123, 0, 0x1FF, 0, 0, 0, 0, 0x123000FFu},
        {"the three values", 5, 0, 0, 1, 0, 3, 3, 1, 0x0000F001u},
        {"L1 group", 6, 7, 0, 0, 0, 0, 0, 0, 0x00710000u},
        {"kind 7 and the PB path off", 7, 0, 1, 0, 0, 0, 0, 0, 0x000A0000u},
        {"a long-packet FIFO sets bit 19", 5, 0, 0, 2, 43, 0, 0, 0, 0x00080602u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        d.tod_kind = c.kind;
        d.tod_index = c.index;
        r.pb_exclude = static_cast<ZV_U8>(c.pb);
        EXPECT_EQ(c.word, ZVI_L2piTxStatusWord(&d, c.phy, c.fifo, c.v1, c.v2, c.v3));
    }
}

TEST_F(L2pi, TransmitStatusRefusals)
{
    ASSERT_TRUE(up()) << std::hex << status();
    /* An Ethernet device of XGI port 36 in long-packet mode, in its entry. */
    ZVI_enet_device_record r{};
    ZVI_device_record &d = r.head;
    d.type = ZVI_DEV_ENET;
    d.handle = zvi::handle_make(ZVI_HANDLE_DEVICE, ZVI_DEVSUB_ENET, 0, ZVI_DEVICE_XGI + 36);
    d.port = zvi::handle_make(ZVI_HANDLE_PORT, 3, 0, 36);
    d.tod_kind = 5;
    r.long_packet_10g = 1;
    ZVI_registry_resource_entry *entry = ZVI_RegistryResourceEntryGet(0, ZVI_DEVICE_XGI + 36);
    entry->state = ZVI_DEVICE_STATE_NEW;
    entry->object = &d;
    ASSERT_EQ(ZV_OK, ZVI_10GLongPacketRegistrySetMode(0, &d));
    // The nearest values on either side of the accepted range 40 to 47.
    for (ZV_U8 fifo : {39, 48}) {
        ASSERT_EQ(ZV_OK, ZVI_10GLongPacketRegistrySetFifo(0, 0, fifo));
        EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_L2piTxStatusSet(&d, 0, 0, 0, nullptr)) << "long-packet FIFO " << int{fifo};
    }
    ASSERT_EQ(ZV_OK, ZVI_10GLongPacketRegistrySetFifo(0, 0, 40));
    {
        // This call may still fail further down, so its status says nothing about the checks. The
        // test looks instead at which source files reported errors, and none may be the L2PI's
        // own.
        zdrv_test::ErrorCapture errors;
        (void)ZVI_L2piTxStatusSet(&d, 0, 0, 0, nullptr); /* the serial arbiter has no entry for this record */
        for (const std::string &f : errors.files())
            EXPECT_NE("../sources/layer_2/packet/l2pi/zvi_l2pi", f) << "FIFO 40 passes every check here";
    }
    // FIFO 40 stays recorded, so the refusal now comes from the kind. 4 lies just below the kinds
    // 5 to 7 used in the word test.
    d.tod_kind = 4;
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_L2piTxStatusSet(&d, 0, 0, 0, nullptr)) << "FMU kind 4";
    d.type = ZVI_DEV_FR;
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_L2piTxStatusSet(&d, 0, 0, 0, nullptr)) << "a Frame Relay device";
    // The registry entry points at a record on this test's stack, so it must be detached before
    // the record goes out of scope.
    entry->state = 0;
    entry->object = nullptr;
}

TEST_F(L2pi, ReceiveBufferSizes)
{
    ASSERT_TRUE(up(false)) << std::hex << status();
    struct Case {
        ZV_U32 size;
        ZV_status expect;
        ZV_U32 field;
    };
    const Case without214[] = {
        {100, err(ZV_ERR_IW_QNODE_POOL_ADJUNCT_OFFSET_INCOMPATIBLE), 0},
        {0, err(ZV_ERR_IW_QNODE_POOL_ADJUNCT_OFFSET_INCOMPATIBLE), 0},
        {128, ZV_OK, 0x10000},
        {192, err(ZV_ERR_IW_QNODE_POOL_ADJUNCT_OFFSET_INCOMPATIBLE), 0},
    };
    // field is reset for each case, so a value from an accepted size cannot carry over into a
    // refused one.
    for (const Case &c : without214) {
        ZV_U32 field = 0;
        EXPECT_EQ(c.expect, ZVI_L2piRxBufferCheck(0, c.size, &field)) << c.size;
        EXPECT_EQ(c.field, field) << c.size;
    }
}

TEST_F(L2pi, LargeReceiveBuffersWithFeature214)
{
    ASSERT_TRUE(up()) << std::hex << status();
    ZV_U32 field = 0;
    // The field is the size in 64-byte units less one, placed at bit 16: 192 / 64 - 1 = 2, and
    // 2048 gives 31. The same 192 bytes are refused when the image lacks the feature.
    EXPECT_EQ(ZV_OK, ZVI_L2piRxBufferCheck(0, 192, &field));
    EXPECT_EQ(2u << 16, field);
    EXPECT_EQ(ZV_OK, ZVI_L2piRxBufferCheck(0, 2048, &field));
    EXPECT_EQ(31u << 16, field);
}

TEST_F(L2pi, G999StreamEntry)
{
    // The id is not copied straight in: 5 gives 0x2101 and not 0x2005, so its bits are rearranged.
    // 0x2000 is present in both results.
    EXPECT_EQ(0x23FFu, ZVI_L2piG999Tci(0x3FF));
    EXPECT_EQ(0x2101u, ZVI_L2piG999Tci(5));
    // Each credit here is the largest whole number of fragments that fits in 256, but at least one
    // fragment: 100 gives 200 because 300 would be too much, and 320 stays 320.
    for (auto [f, credit] : {std::pair{64u, 256u}, {128u, 256u}, {320u, 320u}, {100u, 200u}, {200u, 200u}})
        EXPECT_EQ(credit, ZVI_L2piG999Credit(1, f)) << "fragment " << f;
    EXPECT_EQ(192u, ZVI_L2piG999Credit(2, 1000)) << "ATM streams: 4 x 48";

    ASSERT_TRUE(up()) << std::hex << status();
    ZVI_port_group g{};
    ZVI_l2pi_stream s{};
    s.type = 3;
    s.id = 5;
    s.fragment = 320;
    s.enet_encap = 1;
    for (ZV_U8 i = 0; i < 12; i++)
        s.header[i] = static_cast<ZV_U8>(0x10 + i);
    EXPECT_EQ(err(ZV_ERR_PHY), ZVI_L2piG999SetTspt(0, &g, 0, &s)) << "no TSPT";
    ASSERT_EQ(ZV_OK, ZVI_L2piPortCommit(0, &g, 2, 11, 1, 0, 0, 0, 1));
    ASSERT_EQ(ZV_OK, ZVI_L2piG999SetTspt(0, &g, 0, &s));
    const uintptr_t e = g.g999_tspt.host;
    // The stream type 3 shows in the upper half of word 0, and the twelve header bytes fill words
    // 1 to 3 in big-endian order. Word 4 is the VLAN tag, 0x8100 followed by the TCI of id 5.
    // Words 5 and 6 are the credit and the fragment size.
    const ZV_U32 expect[8] = {0x90030000u, 0x10111213u, 0x14151617u, 0x18191A1Bu,
                              0x81002101u, 320, 320, 0};
    for (ZV_U32 w = 0; w < 8; w++)
        EXPECT_EQ(expect[w], zvl_be_load32(e + 4 * w)) << "word " << w;

    s.type = 2;
    s.tx_stats = 1;
    s.atm_byte2 = 1;
    s.enet_encap = 0;
    // Rewrites the same entry, so the zero in word 1 shows that the old header does not survive.
    // The fragment of 320 is still set in s, but an ATM stream takes 48 and a credit of 192
    // regardless.
    ASSERT_EQ(ZV_OK, ZVI_L2piG999SetTspt(0, &g, 0, &s));
    EXPECT_EQ(0x00020000u, zvl_be_load32(e));
    EXPECT_EQ(0u, zvl_be_load32(e + 4)) << "no header without Ethernet encapsulation";
    EXPECT_EQ(192u, zvl_be_load32(e + 20));
    EXPECT_EQ(48u, zvl_be_load32(e + 24));
    EXPECT_EQ(0x00A000C0u, zvl_be_load32(e + 28));
}

TEST_F(L2pi, FilterNibbleAndHostQueueEntry)
{
    struct Case {
        ZV_U32 first, second;
        ZV_status expect;
        ZV_U32 modes;
    };
    // Mode 1 as first value gives 0x80 and as second 0x40, and 2 in both sets all four bits. 3 is
    // refused in either place, and the 0xEE put in beforehand shows that the output is then left
    // unwritten.
    const Case cases[] = {
        {0, 0, ZV_OK, 0}, {1, 0, ZV_OK, 0x80}, {2, 2, ZV_OK, 0xF0}, {1, 1, ZV_OK, 0xC0},
        {3, 0, err(ZV_ERR_ENET_BAD_FILTERMODE), 0xEE}, {0, 3, err(ZV_ERR_ENET_BAD_FILTERMODE), 0xEE},
    };
    for (const Case &c : cases) {
        ZV_U32 modes = 0xEE;
        EXPECT_EQ(c.expect, ZVI_L2piFilterModes(c.first, c.second, &modes)) << c.first << "," << c.second;
        EXPECT_EQ(c.modes, modes) << c.first << "," << c.second;
    }

    // The entry is written through a host address, so aligned local memory serves here without a
    // chip. The pattern proves that the words beyond the third are cleared too.
    alignas(8) ZV_U8 entry[32];
    std::memset(entry, 0xA5, sizeof entry);
    const uintptr_t e = reinterpret_cast<uintptr_t>(entry);
    EXPECT_EQ(ZV_OK, ZVI_L2piHostQueueSet(e, 0x1234, 0x00ABCDE0, 0x000E));
    EXPECT_EQ(0u, zvl_be_load32(e));
    EXPECT_EQ(0x1234000Eu, zvl_be_load32(e + 4));
    EXPECT_EQ(0x00ABCDE0u, zvl_be_load32(e + 8));
    for (ZV_U32 off = 12; off < 32; off += 4)
        EXPECT_EQ(0u, zvl_be_load32(e + off));
    EXPECT_EQ(err(ZV_ERR_PHY), ZVI_L2piHostQueueSet(0, 1, 0, 0));
}

TEST_F(L2pi, RcptUpdateAndTcptOfAnEthernetDevice)
{
    ASSERT_TRUE(up()) << std::hex << status();
    // The device below resolves to group 10, so the tables must be committed to that registry
    // slot.
    ZVI_port_group &g = zvi::find<zvi::slot::PortGroup>(0)[10];
    ASSERT_EQ(ZV_OK, ZVI_L2piPortCommit(0, &g, 2, 11, 2, 2, 128, 0, 0));
    ZVI_enet_device_record r{};
    ZVI_device_record &d = r.head;
    d.type = ZVI_DEV_ENET;
    d.phy = 1;
    d.handle = 0x10A00521u; /* device number 6, port 26 */
    d.port = 0x0C30001Au;
    const ZV_U8 mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(r.enet.mac, mac, sizeof mac);
    // These two feed the filter nibble: 2 in filter[1] gives 0xA0 and 1 in filter[2] gives 0x40,
    // together 0xE0.
    r.enet.filter[1] = 2;
    r.enet.filter[2] = 1;
    r.enet.hash_table = 0x00012340;
    // 0x521 is the low part of the device handle, which indexes the resource entry.
    ZVI_registry_resource_entry *entry = ZVI_RegistryResourceEntryGet(0, 0x521);
    entry->state = ZVI_DEVICE_STATE_NEW;
    entry->object = &d;

    // RCPT entries are 64 bytes, so PHY 1 starts at offset 64. The update shares word 24 with the
    // buffer settings and has to merge into it.
    const uintptr_t e = g.l2pi_rcpt.host + 64;
    zvl_be_store32(e + 24, 0x0000770D); /* buffer byte 0x77, low nibble 0xD kept */
    EXPECT_EQ(ZV_OK, ZVI_L2piRcptUpdate(d.handle, &d));
    EXPECT_EQ(0x02112233u, zvl_be_load32(e + 20));
    EXPECT_EQ(0x445577EDu, zvl_be_load32(e + 24)) << "MAC bytes 4-5, modes 0xA0 | 0x40, low nibble kept";
    // The hash table's address has its low four bits clear, and the entry carries 0xB there.
    EXPECT_EQ(0x0001234Bu, zvl_be_load32(e + 28));

    r.enet.filter[1] = 3;
    EXPECT_EQ(err(ZV_ERR_ENET_BAD_FILTERMODE), ZVI_L2piRcptUpdate(d.handle, &d)) << "filter mode 3";
    EXPECT_EQ(0x445577EDu, zvl_be_load32(e + 24)) << "nothing rewritten";

    const uintptr_t t = g.l2pi_tcpt.host + 32;
    zvl_be_store32(t + 4, 0xFFFFFFFFu);
    EXPECT_EQ(ZV_OK, ZVI_L2piTcptCreate(&d));
    EXPECT_EQ(0u, zvl_be_load32(t + 4)) << "the TCPT entry at the device's PHY";
    entry->state = 0;
    entry->object = nullptr;
}

TEST_F(L2pi, LongPacketFifosFromFortyUp)
{
    ASSERT_TRUE(up()) << std::hex << status();
    ZVI_alloc_context a = alloc();
    EXPECT_EQ(ZV_OK, ZVI_FifoAlloc10GLongPkt(&a)) << "no long-packet record: nothing taken";
    // Switching the mode on and off again leaves a long-packet record with no port using it. 0xFF
    // in the record means that no FIFO is assigned.
    long_mode(0, true);
    long_mode(0, false);
    EXPECT_EQ(ZV_OK, ZVI_FifoAlloc10GLongPkt(&a)) << "no port in long-packet mode: nothing taken";
    EXPECT_EQ(0xFFu, lp().fifo[0]);

    // The manager is indexed by real bus, so the virtual bus has to be translated first.
    const ZV_U32 bus = bus_of(ZVI_L2PI_LONG_PKT_VBUS);
    ZVI_fifo_manager *m = a.fifos;
    long_mode(0, true);
    long_mode(1, true);
    m->entries[bus][40].state = ZVI_FIFO_STATE_ALLOCATED; /* taken by someone else */
    ASSERT_EQ(ZV_OK, ZVI_FifoAlloc10GLongPkt(&a));
    EXPECT_EQ(41u, lp().fifo[0]);
    EXPECT_EQ(42u, lp().fifo[1]);
    EXPECT_EQ(ZVI_L2PI_LONG_PKT_OWNER, m->entries[bus][41].owner);

    /* No FIFO left: the second port shares the first port's; none at all is refused. */
    for (ZV_U32 f = 40; f < m->count[bus]; f++)
        if (f != 43)
            m->entries[bus][f].state = ZVI_FIFO_STATE_ALLOCATED;
    m->entries[bus][43].state = ZVI_FIFO_STATE_FREE;
    ASSERT_EQ(ZV_OK, ZVI_FifoAlloc10GLongPkt(&a));
    EXPECT_EQ(43u, lp().fifo[0]);
    EXPECT_EQ(43u, lp().fifo[1]);
    EXPECT_EQ(err(ZV_ERR_INSUFFICIENT_FIFOS), ZVI_FifoAlloc10GLongPkt(&a));
}

TEST_F(L2pi, LongPacketTgusAreRequestedThenProgrammed)
{
    ASSERT_TRUE(up()) << std::hex << status();
    ZVI_alloc_context a = alloc();
    ZVI_tgu_registry *t = a.tgu;
    ASSERT_NE(nullptr, t);
    // Initialisation may already have queued requests, so the new one is located relative to this
    // count.
    const ZV_U8 before = t->request_count;
    long_mode(1, true); /* port 37 only */
    // The last argument selects the pass: 0 queues a request for each port in long-packet mode, 1
    // collects the granted TGU and programs it. The grant has to happen between the two.
    ASSERT_EQ(ZV_OK, ZVI_TguAlloc10GLongPkt(&a, 0));
    ASSERT_EQ(before + 1, t->request_count);
    EXPECT_STREQ("10G long packet", t->request[before].name);
    EXPECT_EQ(ZVI_L2PI_LONG_PKT_TGU_KIND, t->request[before].kind);
    EXPECT_EQ(err(ZV_ERR_ALLOCATION), ZVI_TguAlloc10GLongPkt(&a, 1)) << "not granted";

    // The test plays the part of the TGU allocator and grants TGU 9 by hand.
    t->request[before].granted = 1;
    t->request[before].tgu = 9;
    ASSERT_EQ(ZV_OK, ZVI_10GLongPacketRegistrySetFifo(0, 1, 39));
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_TguAlloc10GLongPkt(&a, 1)) << "a FIFO outside 40-47";
    EXPECT_EQ(9u, lp().tgu[1]) << "the TGU is recorded first";

    /* Programmed: its owner code is 40, the code of a TGU whose TCR3 is
       rewritten at run time, so the commit writes it and TCR3 updates reach it. */
    ASSERT_EQ(ZV_OK, ZVI_10GLongPacketRegistrySetFifo(0, 1, 42));
    // The second pass can be repeated after a refusal: the grant still stands, and only the FIFO
    // had to change.
    ASSERT_EQ(ZV_OK, ZVI_TguAlloc10GLongPkt(&a, 1));
    EXPECT_EQ(40u, t->entry[9].owner);
    EXPECT_EQ(ZV_OK, ZVI_TguSetTcr3(0, 9));
}

} // namespace
