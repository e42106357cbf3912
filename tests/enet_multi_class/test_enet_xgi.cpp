// The 10-gigabit ports 36 and 37 on the simulated XGI blocks: port and device
// create, the commits' register writes, enable, pause, the widened counters
// and the class split of the pair.
#define ZVI_SOURCE "tests/enet_xgi"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/zvi_device_enet.h"
#include "core/zvi_registry_call.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_xgi.h"
#include "core/zvi_device.h"
#include "hardware/zelvane3/zvi_hw_sa_device.h"
#include "hardware/zelvane3/zvi_hw_cfu.h"
#include "mc_fixture.h"
#include "zsim.h"
#include "zsim_xgi.h"

namespace {

using X = zsim::Xgi;

class EnetXgi : public MultiClassTest {
protected:
    zsim::Xgi &xgi() { return zsim::Chip::instance().block<zsim::Xgi>(); }

    /* XGI port `id` (mode 17, hierarchical) and its device, set up so its
       commit passes: full duplex off, both statistics modes 1. */
    ZV_handle xgi_device(ZV_U32 id, ZV_U16 max_sdu = device_config().max_sdu)
    {
        ZV_port_enet p{{8, 8, 0, 0, 255}, 3, 17, 0};
        const ZV_handle port = ZV_PortCreate(0, id, &p);
        EXPECT_FALSE(ZV_ERROR_P(port)) << std::hex << port;
        ZV_device_enet d = device_config();
        d.max_sdu = max_sdu;
        const ZV_handle dev = ZV_DeviceCreate(port, 0, 3, &d);
        EXPECT_FALSE(ZV_ERROR_P(dev)) << std::hex << dev;
        ZV_device_enet_ex ex{};
        ex.tx_stats = ex.rx_stats = 1;
        EXPECT_EQ(ZV_OK, modify(dev, ZV_ENET_MOD_DUPLEX | ZV_ENET_MOD_TX_STATS | ZV_ENET_MOD_RX_STATS, ex));
        return dev;
    }
    static ZVI_xgi_image &image(ZV_U32 id) { return *ZVI_HwXgiImage(zvi::enet::port_record(0, id)); }
    std::vector<ZV_U32> offsets(unsigned block)
    {
        std::vector<ZV_U32> out;
        for (const X::Write &w : xgi().writes(block))
            out.push_back(w.off);
        return out;
    }
};

TEST_F(EnetXgi, PortCreateTakesInterfaceMode17Only)
{
    {
        /* The hardware half's own checks, on a record as the port create
           leaves it; a refusal makes no image. */
        zvi::RegistryLock lock(zvi::quiet);
        struct Case {
            const char *what;
            ZV_U8 flow, mode, iw_bkgnd;
            ZV_status expected;
        } cases[] = {
            {"interface mode 16", 3, 16, 0, err(ZV_ERR_ENET_BAD_INTERFACE_MODE)},
            {"no flow mode", 0, 17, 0, err(ZV_ERR_ENET_BAD_FLOWMODE)},
            {"interworking background", 3, 17, 1, err(ZV_ERR_UNSUPPORTED)},
        };
        for (const Case &c : cases) {
            ZVI_enet_port_record r{};
            r.head.flow_mode = c.flow;
            r.iw_bkgnd = c.iw_bkgnd;
            const ZV_port_enet cfg{{8, 8, 0, 0, 255}, c.flow, c.mode, c.iw_bkgnd};
            EXPECT_EQ(c.expected, ZVI_HwXgiPortCreate(0, 36, &cfg, &r)) << c.what;
            EXPECT_EQ(nullptr, r.xgi) << c.what;
            EXPECT_EQ(nullptr, r.hw.device_create) << c.what;
        }
    }
    ZV_port_enet p{{8, 8, 0, 0, 255}, 3, 17, 0};
    EXPECT_EQ(0x0C300024u, ZV_PortCreate(0, 36, &p));
    const ZVI_xgi_image &im = image(36);
    EXPECT_EQ(0x105u, im.reg[X::TX_MODE / 4]);
    EXPECT_EQ(0x808010u, im.reg[X::UD1 / 4]);
    EXPECT_EQ(0xFFFFu, im.reg[X::MTPQ / 4]);
    EXPECT_EQ(0x381u, im.reg[X::MRCFG / 4]);
    EXPECT_EQ(0x14u, im.reg[X::MSCTRL / 4]);
    ZV_device_enet d = device_config();
    EXPECT_EQ(0x10A0059Bu, ZV_DeviceCreate(0x0C300024u, 0, 3, &d)) << "its one device, entry 1435";
}

/* The commits write their registers in order; refused modes write nothing. */
TEST_F(EnetXgi, CommitsWriteTheBlockFromTheImage)
{
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, 36, 1));
    enet_device(36, 17);
    ASSERT_FALSE(commit()) << "duplex 1 and statistics modes 0 are refused";
    EXPECT_EQ(err(ZV_ERR_UNSUPPORTED), status());
    EXPECT_EQ((std::vector<ZV_U32>{X::UD1, X::UD2, X::MTPQ, X::MSCTRL, X::MMCTRL}), offsets(0))
        << "the port commit only: the device commit refused before any write";
    TearDown();
    SetUp();
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, 36, 1));
    xgi_device(36);
    ASSERT_TRUE(commit()) << std::hex << status();
    const std::vector<ZV_U32> expected{X::UD1,    X::UD2,   X::MTPQ,   X::MSCTRL, X::MMCTRL, X::TX_MODE,
                                       X::RX_MODE, X::MTCTRL, X::MTCFG, X::MRCTRL, X::MRCFG,  X::MEMB1,
                                       X::MEMT1,  X::MHB,   X::MHT,    X::MPEM};
    EXPECT_EQ(expected, offsets(0));
    EXPECT_EQ(0x11111111u, xgi().reg(0, X::MHB));
    EXPECT_EQ(0x11111111u, xgi().reg(0, X::MHT));
    EXPECT_EQ(0xAAAAAAAAu, xgi().reg(0, X::MEMB1));
    EXPECT_EQ(0xAAAAu, xgi().reg(0, X::MEMT1));
    EXPECT_EQ(0x40u, xgi().reg(0, X::TX_MODE) & 0x40u) << "the device is on";
    EXPECT_EQ(0x400u, xgi().reg(0, X::MPEM)) << "no class table: the image's value";
}

TEST_F(EnetXgi, EnableAndPauseGoThroughImageAndRegister)
{
    const ZV_handle dev = xgi_device(36);
    ASSERT_TRUE(commit()) << std::hex << status();
    ZVI_registry_resource_entry *e = &zvi::ChipContext::of(0).entry(zvi::handle_index(dev));
    {
        zvi::RegistryLock lock(zvi::quiet);
        EXPECT_EQ(ZV_OK, ZVI_HwXgiDeviceEnable(0, e, 2));
        EXPECT_EQ(1u, xgi().reg(0, X::MTCTRL) & 1u);
        EXPECT_EQ(1u, xgi().reg(0, X::MRCTRL) & 1u);
        EXPECT_EQ(ZV_OK, ZVI_HwXgiDeviceDisable(0, e, 0));
        EXPECT_EQ(0u, xgi().reg(0, X::MRCTRL) & 1u);
        EXPECT_EQ(1u, xgi().reg(0, X::MTCTRL) & 1u);
        EXPECT_EQ(ZV_OK, ZVI_HwXgiDeviceDisable(0, e, 7)) << "another direction changes nothing";
        EXPECT_EQ(1u, xgi().reg(0, X::MTCTRL) & 1u);

        EXPECT_EQ(ZV_OK, ZVI_HwXgiTxPause(dev, 0x12345));
        EXPECT_EQ(0x2345u, image(36).reg[X::MTPQ / 4]);
        EXPECT_EQ(0xFFFFu, xgi().reg(0, X::MTPQ)) << "the quanta wait for the next port commit";
        EXPECT_EQ(4u, xgi().reg(0, X::MTCTRL) & 4u);
        EXPECT_EQ(0u, image(36).reg[X::MTCTRL / 4] & 4u);
        EXPECT_EQ(ZV_OK, ZVI_HwXgiEnablePause(0x0C300024u, 0));
        EXPECT_EQ(0x100u, xgi().reg(0, X::TX_MODE) & 0x130u) << "bits 5-4 cleared, bit 8 kept";
        EXPECT_EQ(err(ZV_ERR_HANDLE), ZVI_HwXgiTxPause(0x0C30001Au, 1)) << "a MAC port";
    }
}

/* Counters widen into 64-bit totals (pairs carry from low to high, 32-bit
   registers carry into the high word); a reset zeroes 47 counters. */
TEST_F(EnetXgi, StatisticsWidenTheCounters)
{
    const ZV_handle dev = xgi_device(36);
    ASSERT_TRUE(commit()) << std::hex << status();
    ZV_stats_enet s{};
    zvi::RegistryLock lock(zvi::quiet);
    const uintptr_t window = *zvi::ChipContext::of(0).window(ZVI_SITE);
    xgi().set_counter(0, 0x170, 0xFFFFFFFFu); /* STOIFWEB: low word of pair 1 */
    xgi().set_counter(0, 0x174, 1);           /* STOIFWET */
    xgi().set_counter(0, 0x180, 0xFFFFFFF0u); /* STBF: counter 3 */
    xgi().set_counter(0, 0x1F8, 7);           /* SRSCEF: counter 31 */
    ASSERT_EQ(ZV_OK, ZVI_HwXgiStatistics(dev, window, 36, &s));
    EXPECT_EQ(1u, s.mac_00[0]);
    EXPECT_EQ(0xFFFFFFFFu, s.mac_00[1]);
    EXPECT_EQ(0u, s.mac_08[0]);
    EXPECT_EQ(0xFFFFFFF0u, s.mac_08[1]);
    EXPECT_EQ(7u, reinterpret_cast<ZV_U32 *>(&s)[2 * 30 + 1]);
    EXPECT_EQ(0u, xgi().reg(0, 0x180)) << "read in statistics mode clears";
    EXPECT_EQ(0x18u, xgi().reg(0, X::MSCTRL));
    xgi().set_counter(0, 0x170, 2);
    xgi().set_counter(0, 0x180, 0x20);
    ASSERT_EQ(ZV_OK, ZVI_HwXgiStatistics(dev, window, 36, &s));
    EXPECT_EQ(2u, s.mac_00[0]) << "low word carried";
    EXPECT_EQ(1u, s.mac_00[1]);
    EXPECT_EQ(1u, s.mac_08[0]) << "a 32-bit register carries into the high word";
    EXPECT_EQ(0x10u, s.mac_08[1]);
    ZV_stats_enet before = s;
    ASSERT_EQ(ZV_OK, ZVI_HwXgiStatistics(dev, window, 36, &s));
    EXPECT_EQ(0, std::memcmp(&before, &s, sizeof s)) << "no traffic: the same totals";
    std::memset(&s, 0x5A, sizeof s);
    ASSERT_EQ(ZV_OK, ZVI_HwXgiStatisticsReset(dev, window, 36, &s));
    const auto *w = reinterpret_cast<const ZV_U32 *>(&s);
    for (int k = 0; k < 2 * 47; k++)
        ASSERT_EQ(0u, w[k]) << k;
    EXPECT_EQ(0x5A5A5A5Au, w[2 * 47]);
    EXPECT_EQ(0x1Cu, xgi().reg(0, X::MSCTRL) & 0x1Cu);
    EXPECT_EQ(err(ZV_ERR_ENET_DEV_UNINITIALIZED), ZVI_HwXgiStatistics(0x10A0059Cu, window, 37, &s));
}

TEST_F(EnetXgi, TimestampSourcesRemap)
{
    const ZV_U8 expected[] = {1, 2, 3, 4, 5, 12, 13};
    for (ZV_U8 k = 0; k < 7; k++) {
        ZV_U8 code = k;
        EXPECT_EQ(ZV_OK, ZVI_HwTimestampSourceXGIReMap(&code));
        EXPECT_EQ(expected[k], code);
    }
    ZV_U8 seven = 7;
    EXPECT_EQ(err(ZV_ERR_TS_INVALID_TYPE), ZVI_HwTimestampSourceXGIReMap(&seven));
    EXPECT_EQ(7, seven);
    ZV_U32 ud1 = 0;
    ZVI_HwXgiRxTimestampUD1Set(&ud1, 2);
    EXPECT_EQ(0x40000u, ud1);
    ZVI_HwXgiRxTimestampUD1Set(&ud1, 4);
    EXPECT_EQ(0x50000u, ud1);
    ZV_U32 tx = 0xFFFFFFFFu;
    ZVI_HwXgiTxTimestampSourceSet(&tx, 5);
    EXPECT_EQ(5, ZVI_HwXgiTxTimestampSourceGet(tx));
    EXPECT_EQ(16u, ZVI_HwXgiTaBaseGet());
}

/* A modify after the commit, then the device commit it runs: each field the
   device owns in TX_MODE, RX_MODE and MTCFG takes the new value, back and
   forth, and nothing else in those registers moves. TX_MODE starts at the
   port's 0x105 (pause bit 8 of an ordinary port) with bit 6 on; a receive
   source code takes bits 9-7, the transmit code bits 14-12. */
TEST_F(EnetXgi, ModifyThenCommitReplacesTheDevicesFields)
{
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, 87, 1));
    for (ZV_U32 g = 0; g < 4; g++) /* firmware feature 144: receive timestamps */
        if (ZVI_firmware_image_record *r = zvi::find<zvi::slot::Zelhive>(0, g))
            if (r->feature_bitmap && r->bitmap_words > 144 / 32)
                r->feature_bitmap[144 / 32] |= 1u << (144 % 32);
    const ZV_handle dev = xgi_device(36);
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(0x145u, xgi().reg(0, X::TX_MODE));
    EXPECT_EQ(0u, xgi().reg(0, X::RX_MODE));
    EXPECT_EQ(8u, xgi().reg(0, X::MTCFG));

    struct Step {
        const char *what;
        ZV_U32 mask;
        ZV_U8 tx_ts, rx_ts, ts_enable, mac_option;
        ZV_U32 tx_mode, rx_mode, mtcfg;
    } steps[] = {
        /* types 3/3 are codes 4/4 */
        {"timestamp types 3 and 3", ZV_ENET_MOD_TS_TYPES, 3, 3, 0, 0, 0x4245u, 0u, 8u},
        /* codes 2/2: no code merged with the old one */
        {"timestamp types 1 and 1", ZV_ENET_MOD_TS_TYPES, 1, 1, 0, 0, 0x2145u, 0u, 8u},
        {"receive timestamps on", ZV_ENET_MOD_TS_ENABLE, 1, 1, 1, 0, 0x2145u, 1u, 8u},
        {"receive timestamps off", ZV_ENET_MOD_TS_ENABLE, 1, 1, 0, 0, 0x2145u, 0u, 8u},
        {"transmit mode byte 6", ZV_ENET_MOD_MAC_OPTION, 1, 1, 0, 6, 0x2145u, 0u, 0xEu},
        {"transmit mode byte 0", ZV_ENET_MOD_MAC_OPTION, 1, 1, 0, 0, 0x2145u, 0u, 8u},
        /* codes 1/1 */
        {"timestamp types 0 and 0", ZV_ENET_MOD_TS_TYPES, 0, 0, 0, 0, 0x10C5u, 0u, 8u},
    };
    for (const Step &st : steps) {
        SCOPED_TRACE(st.what);
        ZV_device_enet_ex ex{};
        ex.tx_ts_type = st.tx_ts;
        ex.rx_ts_type = st.rx_ts;
        ex.ts_enable = st.ts_enable;
        ZV_device_enet cfg = device_config();
        cfg.mac_option = st.mac_option;
        cfg.extended = &ex;
        ASSERT_EQ(ZV_OK, ZV_DeviceModify(dev, st.mask, &cfg));
        EXPECT_EQ(st.tx_mode, xgi().reg(0, X::TX_MODE)) << std::hex << xgi().reg(0, X::TX_MODE);
        EXPECT_EQ(st.rx_mode, xgi().reg(0, X::RX_MODE));
        EXPECT_EQ(st.mtcfg, xgi().reg(0, X::MTCFG));
    }
}

/* MRCFG bits 3-0 follow the device's three filters as they are at each
   modify, whatever came before: bit 0 all three non-zero, bit 1 the first
   zero, bit 2 the second non-zero, bit 3 the third non-zero (the port's
   0x380 stays). A filter turned off and on again gives back the fresh
   device's value. */
TEST_F(EnetXgi, ReceiveConfigurationFollowsTheFiltersNotTheirHistory)
{
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, 87, 1));
    const ZV_handle dev = xgi_device(36);
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(0x38Du, xgi().reg(0, X::MRCFG)) << "filters 1, 1, 1";
    struct Step {
        ZV_U32 mask;
        ZV_U8 filter[3];
        ZV_U32 mrcfg;
    } steps[] = {
        {ZV_ENET_MOD_FILTER0, {0, 1, 1}, 0x38Eu}, {ZV_ENET_MOD_FILTER0, {1, 1, 1}, 0x38Du},
        {ZV_ENET_MOD_FILTER1, {1, 0, 1}, 0x388u}, {ZV_ENET_MOD_FILTER2, {1, 0, 0}, 0x380u},
        {ZV_ENET_MOD_FILTER0, {0, 0, 0}, 0x382u}, {ZV_ENET_MOD_FILTER0 | ZV_ENET_MOD_FILTER1 | ZV_ENET_MOD_FILTER2, {1, 1, 1}, 0x38Du},
    };
    for (const Step &st : steps) {
        ZV_U8 filter[3] = {st.filter[0], st.filter[1], st.filter[2]};
        ZV_device_enet_ex ex{};
        ex.filter = filter;
        ASSERT_EQ(ZV_OK, modify(dev, st.mask, ex));
        EXPECT_EQ(st.mrcfg, xgi().reg(0, X::MRCFG))
            << "filters " << int{filter[0]} << int{filter[1]} << int{filter[2]} << ": " << std::hex << xgi().reg(0, X::MRCFG);
    }
}

/* An XGI device runs on the L2PI PB path: a transmitted frame is one CFU
   data unit, so the device's data unit is its largest frame (its maximum
   SDU, the PB buffer word the create gives it) in units of 64 bytes,
   rounded up, and its transmit FIFO 13 data units. A frame no data unit
   can carry (256 units and more), a device with no data unit, and a FIFO
   the CFU's transmit buffers (2048 on this chip) cannot hold are refused at
   the commit, and the refused device takes no buffers. */
TEST_F(EnetXgi, TheTransmitFifoIsSizedFromTheLargestFrame)
{
    struct Case {
        const char *what;
        ZV_U16 max_sdu[2]; /* ports 36 and 37; 0 in [1]: one device */
        ZV_U32 error;      /* 0: committed */
        ZV_U32 du_size, fifo;
    } cases[] = {
        {"2048 bytes", {2048, 0}, 0, 32, 13 * 32},
        {"2000 bytes: rounded up", {2000, 0}, 0, 32, 13 * 32},
        {"one unit", {64, 0}, 0, 1, 13},
        {"157 units: 2041 of the 2048 buffers", {157 * 64, 0}, 0, 157, 13 * 157},
        {"158 units: beyond the buffers", {157 * 64 + 1, 0}, ZV_ERR_CFU_TX_BUFFERS_OVERFLOW, 0, 0},
        {"256 units", {255 * 64 + 1, 0}, ZV_ERR_CFU_DU_SIZE_ERR, 0, 0},
        {"no frame", {0, 0}, ZV_ERR_CFU_DU_SIZE_ERR, 0, 0},
        {"two devices beyond the buffers", {8192, 8192}, ZV_ERR_CFU_TX_BUFFERS_OVERFLOW, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        ZV_handle dev[2] = {};
        for (ZV_U32 k = 0; k < 2 && (k == 0 || c.max_sdu[1]); k++) {
            ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, 36 + k, 1));
            dev[k] = xgi_device(36 + k, c.max_sdu[k]);
        }
        const ZVI_sa_registry *sa = zvi::find<zvi::slot::Sa>(0);
        ASSERT_NE(nullptr, sa);
        const bool committed = [&] {
            zdrv_test::ErrorCapture quiet;
            return commit();
        }();
        if (c.error) {
            EXPECT_FALSE(committed);
            EXPECT_EQ(err(c.error), status());
            const ZVI_sa_device *last = ZVI_DeviceRecordGet(dev[c.max_sdu[1] ? 1 : 0])->sa_device;
            if (last && last->tx_entry) {
                EXPECT_EQ(0u, last->tx_entry->requested_fifo_size) << "the refused device took no buffers";
            }
            EXPECT_LE(sa->cfu->tx->buffers_requested, sa->cfu->tx->buffers);
            continue;
        }
        ASSERT_TRUE(committed) << std::hex << status();
        const ZVI_cfu_tx_entry *tx = ZVI_DeviceRecordGet(dev[0])->sa_device->tx_entry;
        ASSERT_NE(nullptr, tx);
        EXPECT_EQ(c.du_size, tx->du_size);
        EXPECT_EQ(c.fifo, tx->fifo_size) << "no active-request workaround on the PB path";
        EXPECT_EQ(0u, tx->active_requests);
    }
}

/* The long-packet mode is the device's mode value in TX_MODE bits 31-29.
   The hardware commit alone: the extended modify 0x800000 stores the mode
   before the system commit, whose long-packet step needs a timer this
   fixture does not set up. */
TEST_F(EnetXgi, LongPacketModeIsTheDeviceModeOfTxMode)
{
    const ZV_handle dev = xgi_device(36);
    ASSERT_TRUE(commit()) << std::hex << status();
    ZVI_device_record *d = ZVI_DeviceRecordGet(dev);
    ASSERT_NE(nullptr, d);
    zvi::RegistryLock lock(zvi::quiet);
    for (ZV_U8 mode : {1, 0}) {
        zvi::device_record<ZVI_enet_device_record>(d)->long_packet_10g = mode;
        ASSERT_EQ(ZV_OK, ZVI_HwXgiDeviceCommit(0, d, 0, 1));
        EXPECT_EQ(ZV_U32{mode} << 29 | 0x145u, xgi().reg(0, X::TX_MODE)) << int{mode};
    }
}

/* The class split of the pair at the final commit. */
TEST_F(EnetXgi, FinalCommitSplitsTheClassSlotsOfThePair)
{
    struct Case {
        const char *what;
        ZV_U16 c36, c37; /* 0: not multi-class */
        ZV_U32 mpem;
    } cases[] = {
        {"both", 10, 20, 9u | (128u + 19u) << 16 | 0x20000000u},
        {"36 only", 10, 0, 9u},
        {"37 only", 0, 20, (128u + 19u) << 16 | 0x28000000u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZVI_CapabilitySet(0, 36, 1);
        ZVI_CapabilitySet(0, 37, 1);
        /* 30 classes of 13 data units of 320 bytes (5 units) each: 1950 of
           the CFU's 2048 transmit buffers */
        const ZV_handle d36 = xgi_device(36, 320), d37 = xgi_device(37, 320);
        if (c.c36) {
            ASSERT_EQ(ZV_OK, make_multi_class(d36, c.c36));
        }
        if (c.c37) {
            ASSERT_EQ(ZV_OK, make_multi_class(d37, c.c37));
        }
        ASSERT_TRUE(commit()) << std::hex << status();
        EXPECT_EQ(c.mpem | 0x400u, xgi().reg(0, X::MPEM));
        const std::vector<X::Write> block37 = xgi().writes(1);
        EXPECT_TRUE(std::none_of(block37.begin(), block37.end(), [](const X::Write &w) { return w.off == X::MPEM; }))
            << "only port 36's block holds the split";
        TearDown();
        SetUp();
    }
}

} // namespace
