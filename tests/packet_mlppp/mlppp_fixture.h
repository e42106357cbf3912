// A committed chip with a multilink PPP system (and a PPPmux system) made
// before the commit, on the serial fixture's TDM group: HDLC devices 0-3
// become member links once they have a receive channel.
//
//     class MyTest : public MpTest {};
//     TEST_F(MyTest, X) {
//         const ZV_handle b = bundle();             // slot 0, entry 1949
//         const ZV_handle d = member(0);            // HDLC device 0 with its receive channel
//         ZV_mp_link l = link();
//         ASSERT_EQ(ZV_OK, ZV_MpLinkInit(b, d, &l));
//     }
#ifndef MLPPP_FIXTURE_H
#define MLPPP_FIXTURE_H

#include "core/features/zvi_limits.h"
#include "layer_2/packet/mlppp/zvi_mlppp.h"
#include "layer_2/packet/mlppp/zvi_mlppp_parts.h"
#include "layer_2/packet/pppmux/zvi_pppmux.h"
#include "packet_serial/serial_fixture.h"
#include "zdrv_mlppp.h"
#include "zdrv_system.h"

/* The buses multilink PPP needs: its state on the bus of the free-buffer
   descriptors (virtual buses 19 and 15), its link buffers on the bus of their
   data (20 and 16, the host bus the fixtures' pools use), the
   high-performance sequence table (27) on a bus that exists. */
inline void mp_buses(ZV_context &ctx)
{
    ctx.bus_bank[19] = ctx.bus_bank[15];
    ctx.bus_bank[16] = ctx.bus_bank[20] = ZV_bus_bank{3, 0};
    ctx.bus_bank[27] = ZV_bus_bank{2, 0};
}

class MpTest : public SerialTest {
protected:
    ZV_context default_context() override
    {
        ZV_context ctx = SerialTest::default_context();
        mp_buses(ctx);
        ctx.max_qnodes = 4; /* the serial fixture's three and the receive rings' own */
        return ctx;
    }
    static constexpr ZV_U32 kBundles = 8, kLinks = 3, kBds = 8, kSeqBds = 16;

    /* The system each fixture asks for. */
    virtual ZV_U32 classes() const { return 1; }
    virtual ZV_pppmux_system pppmux() const { return ZV_pppmux_system{5, 5, 2, {}}; }

public: /* the system tests build their configurations from it */
    static ZV_mp mp_config(ZV_U16 bundles = kBundles, ZV_U16 links = kLinks)
    {
        ZV_mp c{};
        c.max_bundles = bundles;
        c.max_links = links;
        c.buffer_size = 256;
        c.num_buffers = 16;
        c.num_bds = kBds;
        c.max_seq_bds = 64;
        c.iw_bkgnd = 1;
        c.clock_rate = 8000000;
        c.clock_divider = 1; /* timeout base 1,000,000 */
        c.iw_limits[0] = c.iw_limits[1] = 16; /* the multilink port's transmit and receive channels */
        return c;
    }

protected:
    bool prepare() override
    {
        if (!SerialTest::prepare())
            return false;
        /* Receive rings for every member and bundle. */
        ZV_pool_buffer_data buffers{96, 0, 256, 0, 3, 0};
        rx_pool_ = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &buffers);
        /* The flag byte is the node's mode value: 1 in its two bits, with
           bits above them that a channel must not carry into other fields. */
        ZV_qnode_hostq hq{rx_pool_, ring_pool_, 0x0D};
        rx_host_ = ZV_QNodeCreate(0, ZV_QNODE_HOST, &hq);
        if (ZV_ERROR_P(rx_pool_) || ZV_ERROR_P(rx_host_))
            return false;
        ZV_mcmp_system c{mp_config(), classes()};
        system_ = classes() == 1 ? ZV_MpSystemCreate(0, &c.mp) : ZV_McmpSystemCreate(0, &c);
        ZV_pppmux_system p = pppmux();
        pppmux_ = ZV_PPPMuxSystemCreate(0, &p);
        return !ZV_ERROR_P(system_) && !ZV_ERROR_P(pppmux_);
    }

    void SetUp() override
    {
        SerialTest::SetUp();
        if (HasFatalFailure())
            return;
        /* The group's TCPT as the commit lays it out with bundles: past the
           first virtual TDI port, one entry per bundle. */
        ZV_U16 base = 0;
        ASSERT_EQ(ZV_OK, ZVI_Limits(0, ZVI_LIMIT_TDI_PORTS, &base));
        first_phy_ = base;
        ASSERT_EQ(ZV_OK, ZVI_PktGlobalTcptAlloc(0, base + kBundles, &group(kGroup), 0));
        serial_sim().watch_tcpt(group(kGroup).gtcpt_pkt_bus, base + kBundles);
    }

    ZVI_mp_system &sys() { return *zvi::find<zvi::slot::Mlppp>(0); }
    static ZVI_mlppp_bundle &rec(ZV_handle b) { return *zvi::mp::bundle_of(b); }
    static ZV_handle port() { return zvi::handle_make(ZVI_HANDLE_PORT, ZVI_PORT_SUBTYPE_TDM, 0, 4); }
    static ZV_handle bundle_handle(ZV_U32 slot)
    {
        return zvi::handle_make(ZVI_HANDLE_DEVICE, 9, 0, ZVI_RES_MLPPP_BUNDLE_FIRST + slot);
    }

    ZV_device_mp_bundle bundle_config() const
    {
        ZV_device_mp_bundle c{};
        c.device_info = 0xB0;
        c.seq_bds = kSeqBds;
        c.max_rx_unit = 1500;
        c.long_seq = 1;
        c.timeout_rate = 1000;
        c.max_sdu = 1600;
        c.qnode = iw_;
        c.gap_size = 64;
        return c;
    }
    ZV_handle bundle() { return bundle(bundle_config()); }
    ZV_handle bundle(ZV_device_mp_bundle c) { return ZV_MpBundleCreate(port(), &c); }

    /* HDLC device k (flow mode 0) with a receive channel on the host node;
       made once. */
    ZV_handle member(ZV_U32 k)
    {
        if (serial(k).rx_channel != ZVI_SERIAL_NO_CHANNEL && serial(k).head.handle == handle(k))
            return handle(k);
        hdlc_device(k, 0);
        ZV_ch_hdlc cfg = hdlc_cfg();
        const ZV_handle rx = ZV_ChannelCreate(9, handle(k), rx_host_, 0, ZVI_CH_HDLC, &cfg);
        EXPECT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
        return handle(k);
    }
    static ZV_mp_link link(ZV_U8 acfc = 0, ZV_U8 pfc = 0, ZV_U16 ring_bds = 2)
    {
        ZV_mp_link l{};
        l.link_word = 0x1234;
        l.ring_bds = ring_bds;
        l.acfc = acfc;
        l.pfc = pfc;
        return l;
    }
    ZV_U32 free_links()
    {
        ZV_U32 n = 0;
        for (ZV_S32 i = sys().free_head; i >= 0 && n <= kLinks; i = sys().links[i].next)
            n++;
        return n;
    }
    ZV_handle bundle_rx(ZV_handle b)
    {
        ZV_ch_hdlc cfg = hdlc_cfg();
        return ZV_ChannelCreate(3, b, rx_host_, 0, ZVI_CH_HDLC, &cfg);
    }

    void TearDown() override
    {
        /* Links still joined go, so that their channels and rings do. */
        {
            zdrv_test::ErrorCapture errors;
            for (ZV_U32 n = 0; n < kBundles; n++)
                if (ZVI_mlppp_bundle *b = ZVI_MpBundleOf(0, n))
                    for (ZV_handle d : b->link_device)
                        if (d != ZVI_MP_NONE)
                            (void)ZV_MpLinkDelete(b->head.handle, d);
        }
        SerialTest::TearDown();
    }

    ZV_handle system_ = 0, pppmux_ = 0, rx_pool_ = 0, rx_host_ = 0;
    ZV_U32 first_phy_ = 0;
};

#endif
