// Multilink Frame Relay on the simulated chip: MfrTest after ZV_SysInit (the
// systems are made before the commit), MfrCommitted after a commit with a
// TDI system of 4 bundles and 8 links, TDM ports 4-11, two interworking
// buffer pools for the links' transmit rings and the queue nodes of a
// bundle (a Frame Relay host node for both sides).
//
//     class MyTest : public MfrCommitted {};
//     TEST_F(MyTest, X) {
//         ZV_handle b = bundle();
//         ZV_handle l = link(b, 0); // TDM port 4
//     }
#ifndef MFR_FIXTURE_H
#define MFR_FIXTURE_H

#include <vector>

#include "core/zvi_registry_slots.h"
#include "layer_2/packet/mfr/zvi_mfr.h"
#include "layer_2/packet/mfr/zvi_mfr_tables.h"
#include "support/error_capture.h"
#include "system/system_fixture.h"
#include "zdrv_mfr.h"
#include "zdrv_pool.h"
#include "zdrv_port.h"
#include "zdrv_qnode.h"
#include "zdrv_tdm.h"
#include "zvl_access.h"

class MfrTest : public SystemTest {
public:
    static constexpr ZV_status err(ZV_U32 code) { return ZV_STATUS_OF(code); }

    static ZV_mfr_system system(ZV_U8 pi, ZV_U8 bundles, ZV_U16 links)
    {
        ZV_mfr_system s{};
        s.port_interface = pi;
        s.max_bundles = bundles;
        s.max_links = links;
        s.max_rx_channels = 10;
        s.max_tx_channels = 10;
        s.max_sdu = 1600;
        s.seq_table_size = 64;
        s.hash_size = 3;
        s.tlpt_code = 0x22;
        return s;
    }
    static ZV_mfr_system tdi(ZV_U8 bundles = 4, ZV_U16 links = 8) { return system(1, bundles, links); }
    static ZV_mfr_system zmux(ZV_U8 bundles = 4, ZV_U16 links = 8) { return system(0, bundles, links); }

protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        ASSERT_TRUE(sys_init(mfr_context())) << std::hex << status();
    }
    /* The link tables (virtual bus 6) and the sequence tables (36) need
       memory, which bridgedemo's context leaves them without. */
    ZV_context mfr_context()
    {
        ZV_context ctx = default_context();
        ctx.bus_bank[6] = ZV_bus_bank{1, 0};
        ctx.bus_bank[36] = ZV_bus_bank{1, 0};
        return ctx;
    }

    static ZVI_mfr_module *module() { return zvi::mfr::module(0); }
    /* The chip without MFR again, for the next case of a table. */
    static void drop()
    {
        if (ZVI_mfr_module *m = module()) {
            ASSERT_EQ(ZV_OK, ZVI_MfrRegistryRelease(0, m));
        }
    }
};

class MfrCommitted : public MfrTest {
protected:
    static constexpr ZV_U32 kFirstPort = 4, kBuffer = 1024;

    /* The systems made before the commit, and the TDM ports from 4 on. */
    virtual std::vector<ZV_mfr_system> systems() const { return {tdi()}; }
    virtual ZV_U32 ports() const { return 8; }

    void SetUp() override
    {
        MfrTest::SetUp();
        if (HasFatalFailure())
            return;
        prepare();
        if (HasFatalFailure())
            return;
        before_commit();
        ASSERT_TRUE(commit()) << std::hex << status();
    }

    /* What the chip holds before the commit: the systems, the TDM ports,
       the pools and queue nodes. */
    void prepare()
    {
        for (const ZV_mfr_system &s : systems())
            ASSERT_FALSE(ZV_ERROR_P(ZV_MfrSystemCreate(0, &s)));
        groups_ = {{1, 24}, {0, 0}};
        for (ZV_U32 p = kFirstPort; p < kFirstPort + ports(); p++) {
            ZV_port_tdm c{};
            c.slotgroups = groups_.data();
            port_config(p, c);
            ASSERT_FALSE(ZV_ERROR_P(ZV_PortCreate(0, p, &c))) << p;
        }
        /* On bus 1: the receive thread takes a channel's flush request, a
           buffer of this pool, from a FIFO of that bus. */
        ZV_pool_buffer_data iw{64, 64, kBuffer, 0, 1, 0};
        ZV_pool_buffer_data adj{32, 64, kBuffer, 0, 3, 0};
        iw_pool_ = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &iw);
        adjunct_ = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &adj);
        adjunct2_ = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &adj);
        ZV_pool_buffer_data host{16, 0, kBuffer, 0, 3, 0};
        host_pool_ = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &host);
        ASSERT_FALSE(ZV_ERROR_P(iw_pool_) || ZV_ERROR_P(adjunct_) || ZV_ERROR_P(adjunct2_) ||
                     ZV_ERROR_P(host_pool_));
        ZV_qnode_fr_hostq fq{2, 32, iw_pool_};
        ZV_qnode_iwq iq{1, 64, iw_pool_};
        fr_host_ = ZV_QNodeCreate(0, ZV_QNODE_FR_HOST, &fq);
        iw_ = ZV_QNodeCreate(0, ZV_QNODE_IW, &iq);
        ASSERT_FALSE(ZV_ERROR_P(fr_host_) || ZV_ERROR_P(iw_));
    }

    virtual void before_commit() {}
    /* What a test adds to the configuration of TDM port `port`. */
    virtual void port_config(ZV_U32 /*port*/, ZV_port_tdm & /*config*/) {}

    ZV_mfr_bundle bundle_config() const
    {
        ZV_mfr_bundle c{};
        c.tx_qnode = fr_host_;
        c.rx_qnode = fr_host_;
        c.host_adjunct_pool = adjunct_;
        c.iw_adjunct_pool = adjunct2_;
        c.max_sdu = 1600;
        return c;
    }
    static ZV_handle system_handle(ZV_U32 pi) { return 0x7C000000u | pi; }
    ZV_handle bundle()
    {
        const ZV_mfr_bundle c = bundle_config();
        const ZV_handle b = ZV_MfrBundleCreate(system_handle(1), &c);
        EXPECT_FALSE(ZV_ERROR_P(b)) << std::hex << b;
        return b;
    }
    static ZV_handle port(ZV_U32 n) { return 0x0C200000u | (kFirstPort + n); }
    /* A link over all 24 slots of its port, two flags between frames. */
    static ZV_mfr_link_tdm link_config(ZV_U32 tag = 7)
    {
        static constexpr ZV_mfr_slot_range kAll = {0, 23};
        ZV_mfr_link_tdm c{};
        c.tag = tag;
        c.slot_range_count = 1;
        c.slot_ranges = &kAll;
        c.hdlc_param_a = 2;
        c.max_tx_ctrl_frames = 2;
        c.rx_ctrl_word = 0x1234;
        return c;
    }
    ZV_handle link(ZV_handle b, ZV_U32 n, ZV_U32 tag = 7)
    {
        const ZV_mfr_link_tdm c = link_config(tag);
        return ZV_MfrLinkAdd(b, port(n), 0, &c);
    }
    static ZVI_mfr_bundle &bundle_record(ZV_handle b) { return module()->bundles[b & 0x3FFFF]; }
    static ZVI_mfr_link &link_record(ZV_handle l) { return module()->links[l & 0x3FFFF]; }
    static ZV_U32 tx_word(ZV_handle l) { return zvi::mfr::tlpt::TxWord::load(link_record(l).tlpt); }
    static ZV_U32 rx_word(ZV_handle l) { return zvi::mfr::rlpt::RxWord::load(link_record(l).rlpt); }
    static ZV_U32 state(ZV_handle h, bool link)
    {
        ZV_U32 s = 0xFF;
        EXPECT_EQ(ZV_OK, link ? ZV_MfrLinkState(h, &s) : ZV_MfrBundleState(h, &s));
        return s;
    }

    std::vector<ZV_tdm_slotgroup> groups_;
    ZV_handle iw_pool_ = 0, adjunct_ = 0, adjunct2_ = 0, host_pool_ = 0, fr_host_ = 0, iw_ = 0;
};

#endif
