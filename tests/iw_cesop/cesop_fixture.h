// A chip through ZV_SysInit with the CESoP firmware features (92 framer, 102
// TDM interface). For the aggregations and bindings, line() adds what real
// PWE3 channels (channel type 30) run on before the commit: TDM port 5 of 32
// slots with the interworking background task, a pseudowire CES device on it,
// an interworking buffer pool with a host queue node (transmit) and an
// interworking queue node (receive). Without a ZMUX port the chip has no ZMUX
// transparent channel, so a commit with CESoP of the framer interface is
// refused; its tables are tested over a real ZMUX port
// (tests/tdm_trans/test_zmux_pwe3.cpp).
//
//     TEST_F(CesopTest, X) {
//         ASSERT_TRUE(up(true, true));
//         ASSERT_TRUE(line());
//         ASSERT_EQ(ZV_OK, feature(tdm(3)));
//         ASSERT_TRUE(commit());
//         ZV_handle tx = tx_channel(3);            // a transmit channel on slot 3
//     }
#ifndef CESOP_FIXTURE_H
#define CESOP_FIXTURE_H

#include <deque>
#include <vector>

#include "core/system/zvi_cesop.h"
#include "core/system/zvi_services.h"
#include "core/zvi_channel.h"
#include "iw/core/zvi_iw_rx_binding.h"
#include "iw/pwe3/zvi_iw_cesop.h"
#include "iw_flow_agg/flow_agg_fixture.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_pool.h"
#include "core/zvi_capability.h"
#include "layer_2/trans/zvi_trans_zmux.h"
#include "layer_2/trans/zvi_trans_pwe3.h"
#include "zdrv_channel.h"
#include "zdrv_device.h"
#include "zdrv_pool.h"
#include "zdrv_port.h"
#include "zdrv_qnode.h"
#include "zdrv_tdm.h"
#include "zdrv_trans.h"
#include "zdrv_trans_pwe3.h"
#include "zdrv_upi.h"
#include "zdrv_iw_binding.h"
#include "zdrv_iw_cesop.h"
#include "zdrv_iw_flow.h"
#include "zdrv_iw_system.h"

class CesopTest : public FlowAggTest {
protected:
    /* System init with the CESoP features offered (or not) and 16 aggregations with extension entries. */
    ::testing::AssertionResult up(bool features = true, bool with_line = false)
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
        if (with_line) /* the CAS frame area and the channels' buffers */
            ctx.bus_bank[6] = ctx.bus_bank[37] = ZV_bus_bank{2, 0};
        if (!sys_init(ctx))
            return ::testing::AssertionFailure() << "ZV_SysInit " << std::hex << status();
        return ::testing::AssertionSuccess();
    }

    /* UPI port 0 in ZMUX mode `mode` (8: framer logic, 18: a socket framer) with `devices` transparent
       devices (the framer tables are sized by them): the framer interface's clock recovery asks it for
       the framer's kind. */
    ::testing::AssertionResult zmux_port(ZV_U8 mode, ZV_U16 devices = 4)
    {
        if (ZV_status s = ZVI_CapabilitySetIndexed(0, ZVI_CAP_UPI_QBX2, 0, 1); ZV_ERROR_P(s))
            return ::testing::AssertionFailure() << "capability " << std::hex << s;
        zmux_ext_ = ZV_port_upi_zmux_ext{1536, static_cast<ZV_U16>(devices ? ZVI_ZMUX_TRANS_FLAG_CAS : 0), devices, 0};
        ZV_port_upi c{};
        c.upi_mode = mode;
        c.rx_characteristics = ZV_UPI_PARITY;
        c.zmux_ext = &zmux_ext_;
        const ZV_handle h = ZV_PortCreate(0, 0, &c);
        if (h != 0x0C100000u)
            return ::testing::AssertionFailure() << "UPI port " << std::hex << h;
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

    /* TDM port 5 (4 map entries of 8 slots, 4 transparent channels per direction), its pseudowire CES
       device (mode 19, slots 0-31), 40 buffers of 256 bytes, 4 rings of 8 descriptors, the queue nodes. */
    bool line()
    {
        groups_ = {{4, 8}, {0, 0}};
        ZV_port_tdm p{};
        p.slotgroups = groups_.data();
        p.trans_limits.tx[0] = p.trans_limits.rx[0] = 4;
        p.iw_bkgnd = 1;
        if (ZV_PortCreate(0, 5, &p) != (0x0C200000u | 5))
            return false;
        const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
        const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(map, 37), ring_bus = ZVI_MemoryBusOfVirtualBus(map, 15);
        ZV_pool_buffer_data bd{40, 64, 256, 0, bus, 0};
        ZV_pool_ring_data rd{4, 8, ring_bus, 0};
        pool_ = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &bd);
        const ZV_handle rings = ZV_PoolCreate(0, ZV_POOL_RING_16, &rd);
        ZV_qnode_hostq tq{pool_, rings, 1};
        ZV_qnode_iwq rq{0, 40, pool_};
        tx_node_ = ZV_QNodeCreate(0, ZV_QNODE_HOST, &tq);
        rx_node_ = ZV_QNodeCreate(0, ZV_QNODE_IW, &rq);
        ranges_ = {{0, 31}};
        ces_ = ZV_device_tdm_trans_ces{};
        ces_.tx_bus = 1, ces_.tx_global_bus = bus, ces_.rx_bus = 1, ces_.rx_second_bus = bus, ces_.rx_option_byte = 1;
        ZV_device_tdm_trans d{};
        d.n_ranges = 1;
        d.ranges = ranges_.data();
        d.mode = 19;
        d.rx_cas_frames = 16;
        d.extension = &ces_;
        device_ = ZV_DeviceCreate(0x0C200000u | 5, 0, ZVI_DEV_TRANS, &d);
        return !ZV_ERROR_P(pool_) && !ZV_ERROR_P(rings) && !ZV_ERROR_P(tx_node_) && !ZV_ERROR_P(rx_node_) &&
               device_ == (0x11600000u | (5 + 1287));
    }

    /* A PWE3 channel on slot `slot` of the line: jitter buffer 8 (transmit), payload 32. */
    ZV_handle add_channel(bool tx, ZV_U32 slot, ZV_U32 jitter = 8)
    {
        slots_.push_back({slot});
        ZV_ch_trans_pwe3 c{};
        c.num_slots = 1;
        c.slots = slots_.back().data();
        c.jitter_buffer_size = jitter;
        c.payload_size = 32;
        return tx ? ZV_ChannelCreate(8, device_, tx_node_, 1, ZVI_CH_PWE3_TRANS, &c)
                  : ZV_ChannelCreate(7, device_, rx_node_, 0, ZVI_CH_PWE3_TRANS, &c);
    }
    ZV_handle tx_channel(ZV_U32 slot, ZV_U32 jitter = 8) { return add_channel(true, slot, jitter); }
    ZV_handle rx_channel(ZV_U32 slot) { return add_channel(false, slot); }
    static ZVI_trans_pwe3_channel &channel(ZV_handle h) { return *ZVI_TransPwe3Context(ZVI_TransPwe3Record(h)); }
    static ZV_U32 qat_index(ZV_handle h) { return ZVI_TransPwe3ChannelGetQatIndex(&channel(h)); }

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
    ZV_status rx_bind(ZV_handle rx, ZV_handle agg, ZV_handle qnode = 0)
    {
        ZV_iw_rx_binding_cesop b{agg};
        return ZVI_IwRxBindingCreate(rx, ZVI_CESOP_SYSTEM_HANDLE, qnode ? qnode : rx_node_, 1, 0xFFFFFFFFu, &b);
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

    ZV_handle pool_ = 0, tx_node_ = 0, rx_node_ = 0, device_ = 0;

private:
    ZV_port_upi_zmux_ext zmux_ext_{};
    std::vector<ZV_tdm_slotgroup> groups_;
    std::vector<ZV_tdm_slot_range> ranges_;
    ZV_device_tdm_trans_ces ces_{};
    std::deque<std::vector<ZV_U32>> slots_;
};

#endif
