// The device matrix road: every device kind of the full road, with the
// devices an application adds to it before the commit (a G.999 device on
// Ethernet port 22 and an XGI device on port 36), against the generic device
// calls, as an application plays them on the committed chip, on the main
// road (multilink Frame Relay: the TDM lines' group has no TDM statistics)
// and on the bonding road (EFM bonding over the UPI POS devices, an ATM
// device on a UPI port). Before the commit the application also tries what
// the commit must come first for, and a Frame Relay device on a port of
// HDLC only; after it each round reads, resets and flushes every device,
// asks a fast receive channel for an item it does not have, gives the G.999
// device its own receive channel and then a stream with one, and sends a
// frame on a transmit channel of the XGI device. Played twice in one
// process: the second round answers as the first did, and after each every
// FIFO, pool, bank and heap count is back.
//
// The expected answers are the generic calls' own, by device kind:
// statistics of every kind but a bonding link; the reset refused for TDM
// packet, transparent and ZMUX transparent devices (and bonding links); the
// flush refused for G.999 and ZMUX transparent devices.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_cfu.h"
#include "hardware/zelvane3/zvi_hw_sa_device.h"
#include "roads/road_counts.h"
#include "roads/road_frames.h"
#include "support/full_road.h"
#include "zsim_host_io.h"

namespace {

using MatrixHandles = zdrv_test::FullRoad::Handles;
using MatrixVariant = zdrv_test::FullRoad::Variant;

/* The devices the matrix adds to the road before its commit. */
struct MatrixExtra {
    ZV_handle g999 = 0, xgi_port = 0, xgi = 0;
};

/* A device kind and its answers to statistics, reset and flush (0: ZV_OK). */
struct MatrixKind {
    const char *name;
    std::function<ZV_handle(const MatrixHandles &, const MatrixExtra &)> device;
    ZV_U32 statistics, reset, flush;
    bool bonding_link = false; /* on the bonding road the device is an EFM bonding link */
};

const MatrixKind kMatrixKinds[] = {
    {"fast Ethernet", [](const MatrixHandles &h, const MatrixExtra &) { return h.enet_device; }, 0, 0, 0},
    {"XGI", [](const MatrixHandles &, const MatrixExtra &x) { return x.xgi; }, 0, 0, 0},
    {"G.999", [](const MatrixHandles &, const MatrixExtra &x) { return x.g999; }, 0, 0, ZV_ERR_DEVICE},
    {"TDM ATM", [](const MatrixHandles &h, const MatrixExtra &) { return h.atm_device; }, 0, 0, 0},
    {"TDM ATM of an IMA link", [](const MatrixHandles &h, const MatrixExtra &) { return h.ima_devices[0]; }, 0, 0, 0},
    {"TDM HDLC", [](const MatrixHandles &h, const MatrixExtra &) { return h.hdlc_device; }, 0, ZV_ERR_DEVICE, 0},
    {"TDM HDLC of a PPP link", [](const MatrixHandles &h, const MatrixExtra &) { return h.mp_devices[0]; }, 0,
     ZV_ERR_DEVICE, 0},
    {"TDM Frame Relay", [](const MatrixHandles &h, const MatrixExtra &) { return h.fr_device; }, 0, ZV_ERR_DEVICE, 0},
    {"TDM transparent", [](const MatrixHandles &h, const MatrixExtra &) { return h.trans_device; }, 0, ZV_ERR_DEVICE,
     0},
    {"UPI POS", [](const MatrixHandles &h, const MatrixExtra &) { return h.efm_devices[0]; }, 0, 0, 0, true},
    {"UPI ATM", [](const MatrixHandles &h, const MatrixExtra &) { return h.upi_atm_device; }, 0, 0, 0},
    {"HS-POS", [](const MatrixHandles &h, const MatrixExtra &) { return h.hspos_device; }, 0, 0, 0},
    {"ZMUX transparent", [](const MatrixHandles &h, const MatrixExtra &) { return h.zmux_device; }, 0, ZV_ERR_DEVICE,
     ZV_ERR_DEVICE},
};

/* A statistics record large enough for every device kind. */
alignas(8) ZV_U8 g_matrix_stats[8192];

class DeviceMatrix : public FullRoadTest {
protected:
    /* The road of variant `v` with the matrix's devices, committed and built. */
    void up(MatrixVariant v)
    {
        use(v);
        ASSERT_TRUE(road().init());
        /* the firmware offers G.999 (feature 243) */
        for (ZV_U32 g = 0; g < 4; g++)
            if (ZVI_firmware_image_record *r = zvi::find<zvi::slot::Zelhive>(0, g))
                if (r->feature_bitmap && r->bitmap_words > 243 / 32)
                    r->feature_bitmap[243 / 32] |= 1u << (243 % 32);
        ASSERT_TRUE(road().prepare());
        ZV_port_enet pe{{8, 8, 0, 0, 255}, 3, 12, 0};
        const ZV_handle p22 = ZV_PortCreate(0, 22, &pe);
        ASSERT_FALSE(ZV_ERROR_P(p22)) << ZV_ErrorString(p22);
        g999_.rx_channels = 4, g999_.g999_param = 64;
        x_.g999 = ZV_DeviceCreate(p22, 0, 16, &g999_);
        ASSERT_FALSE(ZV_ERROR_P(x_.g999)) << ZV_ErrorString(x_.g999);
        /* the XGI port in the fast flow mode, its device on the L2PI PB path */
        ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, 36, 1));
        ZV_port_enet px{{2, 2, 0, 0, 255}, ZV_ENET_FLOWMODE_FAST, 17, 0};
        x_.xgi_port = ZV_PortCreate(0, 36, &px);
        ASSERT_FALSE(ZV_ERROR_P(x_.xgi_port)) << ZV_ErrorString(x_.xgi_port);
        ZV_device_enet d{};
        d.tx_channels = 2;
        d.max_sdu = 2048;
        d.operating_speed = 255;
        std::memset(d.mac_addr, 0xBB, sizeof d.mac_addr);
        d.max_tx_rate_low = 1000000000u;
        x_.xgi = ZV_DeviceCreate(x_.xgi_port, 0, 3, &d);
        ASSERT_FALSE(ZV_ERROR_P(x_.xgi)) << ZV_ErrorString(x_.xgi);
        ZV_device_enet_ex ex{};
        ex.tx_stats = ex.rx_stats = 1;
        d.extended = &ex;
        ASSERT_EQ(ZV_OK, ZV_DeviceModify(x_.xgi, ZV_ENET_MOD_DUPLEX | ZV_ENET_MOD_TX_STATS | ZV_ENET_MOD_RX_STATS, &d));
        before_the_commit();
        ASSERT_TRUE(road().commit());
        ASSERT_TRUE(road().build());
        /* the G.999 device's PCE interface, which its streams' receive channels need */
        ZV_device_enet_g999 pce = g999_;
        pce.pce_interface = 1;
        ASSERT_EQ(ZV_OK, ZV_DeviceModify(x_.g999, ZV_ENET_MOD_PCE_INTERFACE, &pce));
        const ZVI_cfu_tx_entry *tx = ZVI_DeviceRecordGet(x_.xgi)->sa_device->tx_entry;
        ASSERT_NE(nullptr, tx);
        EXPECT_EQ(32u, tx->du_size) << "2048 bytes in units of 64";
        EXPECT_EQ(13u * 32u, tx->fifo_size) << "an XGI device's FIFO: 13 data units";
    }

    /* What must wait for the commit is refused before it and stores nothing;
       a Frame Relay device on the POS port (HDLC only) is refused at its
       create, so the commit that follows goes through. */
    void before_the_commit()
    {
        const MatrixHandles &h = road().h;
        zdrv_test::ErrorCapture quiet;
        ZV_tdm_slot_range r024{0, 23};
        ZV_device_tdm_hdlc m{};
        m.n_ranges = 1, m.ranges = &r024, m.n_flags = 2, m.tx_mode = 0, m.max_sdu = 1536;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_INCORRECT_REGISTRY_STATE),
                  ZV_DeviceModify(h.hdlc_device, ZV_TDM_HDLC_MODIFY_TX_MODE, &m));
        ZV_device_upi_hspos p{0, 100000000, 0, 2, 0, {1, 0, 0, 0, 0, 0, 0, 0}, 1, 1, 1, 0, 0, nullptr, nullptr, 1, 1600, 0};
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_INCORRECT_REGISTRY_STATE),
                  ZV_DeviceModify(h.hspos_device, ZV_UPI_HSPOS_MOD_TX_STATISTICS, &p));
        ZV_device_upi_fr uf{};
        uf.tx_param = 1000, uf.tx_bit_rate = 1000000, uf.tx_max_sdu = 1600, uf.rx_param = 1;
        uf.n_dlci = 16, uf.dlci_base = 16, uf.rx_max_sdu = 1600, uf.rx_queue = h.iw_qnode;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_UPI_PORT_CONFIG_AND_DEVICE_INCOMPATIBLE),
                  ZV_DeviceCreate(h.upi_pkt_port, 3, ZVI_DEV_FR, &uf));
    }

    /* Statistics, reset and flush of every device kind the road has. */
    void devices(zdrv_roads::Log &log)
    {
        const bool bonding = road().variant() == MatrixVariant::Bonding;
        for (const MatrixKind &k : kMatrixKinds) {
            const ZV_handle d = k.device(road().h, x_);
            if (!d)
                continue;
            const bool link = k.bonding_link && bonding;
            const std::string name = k.name;
            answer(log, name + " statistics", link ? ZV_U32{ZV_ERR_DEVICE} : k.statistics,
                   [&] { return ZV_DeviceStatistics(d, g_matrix_stats); });
            answer(log, name + " statistics reset", link ? ZV_U32{ZV_ERR_DEVICE} : k.reset,
                   [&] { return ZV_DeviceStatisticsReset(d, g_matrix_stats); });
            answer(log, name + " flush", k.flush, [&] { return ZV_DeviceFlush(d); });
        }
    }

    /* The road's fast receive channel answers the items every channel has;
       the FMU item, which only a fast transmit channel's FIFO has, is
       refused as the channel's. */
    void channel_items(zdrv_roads::Log &log)
    {
        ZV_U32 word = 0;
        for (ZV_U32 item : {0u, 1u, 2u})
            log.quiet("fast receive channel item " + std::to_string(item),
                      [&] { return ZV_ChannelStatus(road().h.enet_rx, item, &word); });
        answer(log, "fast receive channel FMU item", ZV_ERR_CHANNEL,
               [&] { return ZV_ChannelStatus(road().h.enet_rx, 4, &word); });
    }

    /* The G.999 device's own receive channel is a host channel (an
       interworking one is refused); a stream's receive channel, which needs
       it, follows; both go, and the stream. */
    void g999_channels(zdrv_roads::Log &log)
    {
        const MatrixHandles &h = road().h;
        ZV_ch_enet host{1, 0, 0, 0, 0, ZV_CH_ENET_SHAPING_NONE, nullptr, 2048, 0, 0, 10, 0};
        ZV_ch_enet iw = host;
        iw.iwmode = 1;
        answer(log, "G.999 device's interworking receive channel", ZV_ERR_ENET_G999_DEVICE_RX_CHANNEL_IN_IW_MODE_NOT_SUPPORTED,
               [&] { return ZV_status(ZV_ChannelCreate(50, x_.g999, h.iw_qnode, 0, ZV_CHANNEL_ENET, &iw)); });
        const ZV_handle own = log.made("G.999 device's own receive channel",
                                       ZV_ChannelCreate(50, x_.g999, h.iw_qnode, 0, ZV_CHANNEL_ENET, &host));
        ZV_g999_stream s{};
        s.stream_id = 5, s.shaping[0] = 1, s.shaping[1] = 2;
        const ZV_handle stream = log.made("G.999 stream", ZV_G999StreamCreate(x_.g999, 1, &s));
        const ZV_handle stream_rx =
            log.made("the stream's receive channel", ZV_ChannelCreate(52, stream, h.iw_qnode, 0, ZV_CHANNEL_ENET, &iw));
        log("the stream's receive channel delete", ZV_ChannelDelete(stream_rx));
        log("G.999 stream delete", ZV_G999StreamDelete(stream));
        log("G.999 device's receive channel delete", ZV_ChannelDelete(own));
    }

    /* A frame on a transmit channel of the XGI device, which committed with
       a transmit FIFO: sent by the chip from the channel's FMU FIFO. */
    void xgi_frame(zdrv_roads::Log &log)
    {
        const MatrixHandles &h = road().h;
        static ZV_U32 wfq[8] = {100, 0, 0, 0, 0, 0, 0, 0};
        ZV_ch_enet ch{};
        ch.intmode = 1, ch.iwmode = 1;
        ch.tx_shaping_type = ZV_FMU_SHAPING_WFQ, ch.tx_shaping_params = wfq;
        ch.rx_limit = 2048, ch.tx_cwid = 128, ch.tx_tq = 0, ch.rx_word = 10;
        const ZV_handle tx = log.made("XGI transmit channel", ZV_ChannelCreate(60, x_.xgi, h.iw_qnode, 1, ZV_CHANNEL_ENET, &ch));
        log("XGI port enable", ZV_PortEnable(x_.xgi_port, 1));
        log("XGI device enable", ZV_DeviceEnable(x_.xgi, 1));
        log("XGI transmit channel enable", ZV_ChannelEnable(tx));
        zsim::HostIo io(zsim::Chip::instance());
        io.hw_attach(ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 15));
        zdrv_roads::OneBuffer one(h.iw_pool, ZV_DATA_TYPE_ENET, 100);
        if (log.quiet("a frame on the XGI channel", [&] { return ZV_HostSend(tx, &one.du); }) != ZV_OK)
            (void)ZV_PoolFree(h.iw_pool, one.seg.data);
        const unsigned sent = io.step_hw();
        log("the chip sent it", sent == 1 && io.hw_sent()[0].bytes.size() == 100 ? ZV_status{ZV_OK}
                                                                                    : ZV_STATUS_OF(ZV_ERR_ZDRV));
        log("XGI transmit channel disable", ZV_ChannelDisable(tx));
        log("XGI device disable", ZV_DeviceDisable(x_.xgi, 1));
        log("XGI port disable", ZV_PortDisable(x_.xgi_port, 1));
        log("XGI transmit channel delete", ZV_ChannelDelete(tx));
    }

    void round(zdrv_roads::Log &log)
    {
        devices(log);
        channel_items(log);
        g999_channels(log);
        xgi_frame(log);
    }

    /* A call the round expects to answer `code` (0: ZV_OK, raising nothing). */
    template <typename Call> static void answer(zdrv_roads::Log &log, const std::string &step, ZV_U32 code, Call &&call)
    {
        if (code == 0) {
            log.quiet(step, call);
            return;
        }
        zdrv_test::ErrorCapture quiet;
        log.refused(step, ZV_STATUS_OF(code), call());
    }

    MatrixExtra x_;
    ZV_device_enet_g999 g999_{};
};

TEST_F(DeviceMatrix, MainRoadTwoRoundsAnswerAlikeAndGiveEverythingBack)
{
    up(MatrixVariant::Main);
    if (HasFatalFailure())
        return;
    zdrv_roads::play_twice([&](zdrv_roads::Log &log) { round(log); });
}

TEST_F(DeviceMatrix, BondingRoadTwoRoundsAnswerAlikeAndGiveEverythingBack)
{
    up(MatrixVariant::Bonding);
    if (HasFatalFailure())
        return;
    zdrv_roads::play_twice([&](zdrv_roads::Log &log) { round(log); });
}

} // namespace
