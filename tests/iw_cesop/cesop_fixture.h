// A chip through ZV_SysInit with the CESoP firmware features (92 framer, 102
// TDM interface) and a stand-in for the PWE3 channels (channel type 30),
// which the transparent row does not serve yet: the transparent row's own
// record with its `pwe3_channel` service (and, for the framer interface, a
// count of ZMUX transparent channels) filled by the test. A stand-in channel
// is a view the test writes, keyed by handle; what CESoP asks of it is kept.
//
//     TEST_F(CesopTest, X) {
//         ASSERT_TRUE(up());
//         ASSERT_EQ(ZV_OK, feature(tdm(3)));
//         ASSERT_TRUE(commit());
//         ZV_handle tx = tx_channel(3);            // a TDM-interface transmit channel
//     }
#ifndef CESOP_FIXTURE_H
#define CESOP_FIXTURE_H

#include <map>
#include <vector>

#include "core/system/zvi_cesop.h"
#include "core/system/zvi_services.h"
#include "core/zvi_channel.h"
#include "iw/core/zvi_iw_rx_binding.h"
#include "iw/pwe3/zvi_iw_cesop.h"
#include "iw_flow_agg/flow_agg_fixture.h"
#include "layer_2/trans/zvi_trans_module.h"
#include "zdrv_iw_binding.h"
#include "zdrv_iw_cesop.h"
#include "zdrv_iw_flow.h"
#include "zdrv_iw_system.h"

struct CesopStandInChannel {
    ZVI_pwe3_channel_view view{};
    ZV_U32 payload = 0, jitter_max = 0, timing_calls = 0, rx_updates = 0, ts_cleared = 0;
    ZV_status rx_update_answer = ZV_OK;
    void *oobc_element = nullptr;
};

class CesopTest : public FlowAggTest {
protected:
    static inline std::map<ZV_handle, CesopStandInChannel> channels_;
    static inline ZV_U32 zmux_channels_ = 0;

    void SetUp() override
    {
        FlowAggTest::SetUp();
        channels_.clear();
        zmux_channels_ = 0;
        row_ = ZVI_TransModule;
        row_.services.pwe3_channel = &kStandIn;
        row_.services.zmux_trans_channels = [](ZV_U32) { return zmux_channels_; };
        guard_ = std::make_unique<zvi::ModuleOverride>(ZVI_MODULE_TRANS, &row_);
    }
    void TearDown() override
    {
        guard_.reset();
        FlowAggTest::TearDown();
    }

    /* System init with the CESoP features offered (or not) and 16 aggregations with extension entries. */
    ::testing::AssertionResult up(bool features = true)
    {
        zvdps::ImageBuilder b = zvdps::standin();
        b.feature(188, false);
        b.feature(ZVI_CESOP_FEATURE_FRAMER, features);
        b.feature(ZVI_CESOP_FEATURE_TDM, features);
        image_ = b.image();
        pc_table_ = b.pc_table();
        iw_config_ = bridgedemo_iw();
        iw_config_.max_aggs = 16;
        iw_config_.max_ext_aggs = 0;
        iw_config_.ext_fiwt_enable = 1;
        ZV_context ctx = default_context();
        ctx.bus_bank[ZVI_CESOP_VBUS_OOBC] = ZV_bus_bank{2, 0}; /* the OOBC table needs a real bus */
        if (!sys_init(ctx))
            return ::testing::AssertionFailure() << "ZV_SysInit " << std::hex << status();
        return ::testing::AssertionSuccess();
    }

    static ZV_feature_iw_cesop tdm(ZV_U16 abs = 0, ZV_U16 oobc = 0)
    {
        ZV_feature_iw_cesop f{};
        f.port_interface = ZV_CESOP_PORT_IF_TDM;
        f.max_abs_pws = abs;
        f.max_oobc_flows = oobc;
        return f;
    }
    static ZV_feature_iw_cesop framer(ZV_U16 abs = 0)
    {
        ZV_feature_iw_cesop f = tdm(abs);
        f.port_interface = ZV_CESOP_PORT_IF_FRAMER;
        return f;
    }
    static ZV_status feature(ZV_feature_iw_cesop f) { return ZV_FeatureInit(0, ZV_FEATURE_IW_CESOP, &f); }
    static ZV_handle system(ZV_U8 gap = 64)
    {
        ZV_iw_sys_cesop s{0, gap};
        return ZV_IwSystemCreate(0, ZV_IW_SYSTEM_CESOP, &s);
    }
    static ZVI_iw_cesop *record(ZV_U32 port_interface)
    {
        ZVI_iw_cesop *r = nullptr;
        return ZV_ERROR_P(ZVI_RegistryIwCesopGet(&r, 0, port_interface)) ? nullptr : r;
    }

    /* A stand-in PWE3 channel of the TDM interface at QAT index 5 or 6: jitter buffer 8, payload 32, 4 slots.
       Its handle names one of the two records the chip lays out without ports (5: record 0, 6: record 1),
       where the bindings leave their marks. */
    static ZV_handle add_channel(ZV_U32 cls, ZV_U32 index, ZV_U32 port_interface = ZVI_CESOP_IF_TDM)
    {
        const ZV_handle h = zvi::handle_make(cls, ZVI_CH_PWE3_TRANS, 0, index - 5);
        CesopStandInChannel c;
        c.view.port_interface = port_interface;
        c.view.qat_index = index;
        c.view.created = 1;
        c.view.jitter_buffer_size = 8;
        c.view.first_bd = 0x1000;
        c.view.spare_bd = 0x2000;
        c.view.payload_size = 32;
        c.view.framed = 1;
        c.view.line_type = 1;
        c.view.slots = 4;
        c.view.cas_size = 2;
        c.view.cas_ptr = 0x3000;
        c.view.cas_bitmap = 0xF0;
        c.view.cas_trans_size = 4;
        channels_[h] = c;
        return h;
    }
    static ZV_handle tx_channel(ZV_U32 index, ZV_U32 pi = ZVI_CESOP_IF_TDM)
    {
        return add_channel(ZVI_HANDLE_TX_CHANNEL, index, pi);
    }
    static ZV_handle rx_channel(ZV_U32 index, ZV_U32 pi = ZVI_CESOP_IF_TDM)
    {
        return add_channel(ZVI_HANDLE_RX_CHANNEL, index, pi);
    }
    static CesopStandInChannel &channel(ZV_handle h) { return channels_.at(h); }

    /* PSN2TDM toward a transmit channel, TDM2PSN toward the plain target. */
    static ZV_iw_agg_cesop psn2tdm(ZV_handle tx)
    {
        ZV_iw_agg_cesop r{};
        r.tag = 0x12;
        r.txfunc = tx;
        r.interruptqueue = 2;
        r.mtu = 1536;
        r.cw_mode = 1;
        r.payload_size = 32;
        r.rtp_header = 1;
        r.rtp_header_offset = 40;
        return r;
    }
    static ZV_iw_agg_cesop tdm2psn(ZV_U8 prefix_length = 20)
    {
        ZV_iw_agg_cesop r{};
        r.tag = 0x21;
        r.txfunc = kPlainTarget;
        r.mtu = 1536;
        r.prefix_length = prefix_length;
        for (ZV_U32 k = 0; k < sizeof r.prefix; k++)
            r.prefix[k] = static_cast<ZV_U8>(0x80 + k);
        return r;
    }
    static ZV_handle create(ZV_iw_agg_cesop r) { return ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_CESOP, &r); }
    static ZV_status rx_bind(ZV_handle rx, ZV_handle agg)
    {
        ZV_iw_rx_binding_cesop b{agg};
        return ZVI_IwRxBindingCreate(rx, ZVI_CESOP_SYSTEM_HANDLE, 0, 0xFFFFFFFFu, &b);
    }
    static ZV_iw_tx_binding_cesop tx_binding()
    {
        ZV_iw_tx_binding_cesop b{};
        b.tx_start_threshold = 4;
        b.switchover_threshold = 9;
        b.jitter_max_threshold = 6;
        b.lops_mode = 1;
        b.in_sync_threshold = 3;
        b.out_of_sync_threshold = 5;
        return b;
    }
    static ZVI_channel_record *generic(ZV_handle h)
    {
        return zvi::handle_class(h) == ZVI_HANDLE_RX_CHANNEL ? zvi::find<zvi::slot::RxChannel>(0, zvi::handle_index(h))
                                                             : zvi::find<zvi::slot::TxChannel>(0, zvi::handle_index(h));
    }

private:
    static CesopStandInChannel *of(ZV_handle h)
    {
        auto it = channels_.find(h);
        return it == channels_.end() ? nullptr : &it->second;
    }
    static inline const ZVI_pwe3_channel_ops kStandIn = {
        [](ZV_handle h, ZVI_pwe3_channel_view *out) -> ZV_status {
            CesopStandInChannel *c = of(h);
            if (!c)
                return ZV_STATUS_OF(ZV_ERR_ZDRV);
            *out = c->view;
            return ZV_OK;
        },
        [](ZV_handle h, ZV_U32 payload, ZV_U32) -> ZV_status {
            of(h)->payload = payload;
            return ZV_OK;
        },
        [](ZV_handle h, ZV_U32 value, ZV_handle agg, ZV_U32 binding) -> ZV_status {
            CesopStandInChannel *c = of(h);
            if (binding)
                c->jitter_max = value;
            else
                c->view.flow_agg = agg;
            return ZV_OK;
        },
        [](ZV_handle h) -> ZV_status {
            of(h)->view.flow_agg = 0;
            return ZV_OK;
        },
        [](ZV_handle h, ZV_handle, ZV_U32, ZV_handle, ZV_U32, ZV_U32, ZV_U32, ZV_handle) -> ZV_status {
            of(h)->rx_updates++;
            return of(h)->rx_update_answer;
        },
        [](ZV_handle) -> ZV_status { return ZV_OK; },
        [](ZV_handle h, ZV_U32, ZV_U32, ZV_U32, ZV_U32) -> ZV_status {
            of(h)->timing_calls++;
            return ZV_OK;
        },
        [](ZV_handle h) -> ZV_status {
            of(h)->ts_cleared++;
            return ZV_OK;
        },
        [](ZV_handle h, void *element) -> ZV_status {
            of(h)->oobc_element = element;
            return ZV_OK;
        },
        [](ZV_handle, ZV_U32, ZV_U32) -> ZV_status { return ZV_OK; },
        [](ZV_handle h, ZV_U32 size) -> ZV_status {
            of(h)->view.payload_size = size;
            return ZV_OK;
        },
        [](ZV_handle) -> ZV_U32 { return 1; },
    };
    ZVI_module_ops row_{};
    std::unique_ptr<zvi::ModuleOverride> guard_;
};

#endif
