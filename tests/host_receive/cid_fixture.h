// AAL2 CIDs of a committed chip for the host send and receive tests: an ATM
// device with the AAL2 feature, an AAL2 queue node, host nodes over 16-byte
// (frames) and 64-byte (CPS packets) rings, and one CPS channel per
// direction for CIDs 8-15. A CID made on a channel gets a group of its own
// whose rings the AAL module keeps (group_of).
//
//     class MyTest : public CidTest {};
//     TEST_F(MyTest, X) {
//         ASSERT_TRUE(cids_up());
//         ZV_handle cid = ZV_CidCreate(rx_channel_, cid_node_, packet_node_, ZV_CID_CPS, 9, &cps_);
//         const ZVI_direct_ring &ring = *group_of(cid).direct;
//     }
#ifndef CID_FIXTURE_H
#define CID_FIXTURE_H

#include "atm/atm_channel_fixture.h"
#include "core/host_io/zvi_bd.h"
#include "layer_2/atm/aal/zvi_aal2.h"
#include "zdrv_aal2.h"

class CidTest : public AtmChannelTest {
protected:
    static constexpr ZV_U16 kCidBuffer = 256;

    ::testing::AssertionResult cids_up()
    {
        context_ = [](ZV_context &ctx) {
            ctx.max_pools = 8;
            ctx.max_qnodes = 8;
        };
        Setup s;
        s.before_commit = [this] {
            ZV_qnode_cid cid{3, 0, 0, 4, 4, 32};
            cid_node_ = ZV_QNodeCreate(0, ZV_QNODE_AAL2_CID, &cid);
            ZV_pool_ring_data r16{4, 8, 1, 0}, r64{4, 8, 1, 0};
            ZV_pool_buffer_data b{32, 0, kCidBuffer, 0, 3, 0};
            cid_buffers_ = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &b);
            entries_ = ZV_PoolCreate(0, ZV_POOL_RING_64, &r64);
            ZV_qnode_two_pool frames{cid_buffers_, ZV_PoolCreate(0, ZV_POOL_RING_16, &r16), 0, 0, 0, 0};
            ZV_qnode_two_pool packets{cid_buffers_, entries_, 0, 0, 0, 0};
            frame_node_ = ZV_QNodeCreate(0, ZV_QNODE_TWO_POOL, &frames);
            packet_node_ = ZV_QNodeCreate(0, ZV_QNODE_TWO_POOL, &packets);
            for (ZV_handle h : {cid_node_, cid_buffers_, entries_, frame_node_, packet_node_})
                if (ZV_ERROR_P(h))
                    return ZV_status{h};
            ZV_feature_aal2 f{16, 16, 0, 1, 1};
            return ZV_FeatureInit(0, ZV_FEATURE_AAL2, &f);
        };
        if (auto r = ready(s); !r)
            return r;
        for (ZV_U16 dir = 0; dir < 2; dir++) {
            ZV_ch_aal2 c{};
            c.vpi = 1, c.vci = static_cast<ZV_U16>(40 + dir), c.max_sdu = 45;
            c.cid_low = 8, c.cid_high = 15;
            if (dir) {
                c.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
                c.shaping_params = &unshaped_;
                c.shaping_group = ZV_ATM_NO_HIER_GROUP;
            }
            const ZV_handle ch = ZV_ChannelCreate(0, device_handle(), cid_node_, dir, ZV_CHANNEL_AAL2_CPS, &c);
            if (ZV_ERROR_P(ch))
                return ::testing::AssertionFailure() << "channel " << dir << " " << std::hex << ch;
            (dir ? tx_channel_ : rx_channel_) = ch;
        }
        return ::testing::AssertionSuccess();
    }

    /* The group the AAL module keeps for a group handle or a CID's group. */
    static ZVI_aal2_group &group_of(ZV_handle h)
    {
        ZVI_aal2_record &r = *ZVI_Aal2Record(0);
        const ZV_U32 i = zvi::handle_index(h);
        switch (zvi::handle_class(h)) {
        case ZVI_HANDLE_CID_GROUP:
            return r.groups[i];
        case ZVI_HANDLE_TX_CID:
            return r.groups[r.tx[i].group];
        default:
            return r.groups[r.rx[i].group];
        }
    }
    ZV_U32 entry_size() const { return ZVI_PoolSlotGet(entries_)->entry_size; }

    ZV_handle cid_node_ = 0, frame_node_ = 0, packet_node_ = 0, cid_buffers_ = 0, entries_ = 0;
    ZV_handle rx_channel_ = 0, tx_channel_ = 0;
    ZV_cid_cps cps_{0, 0, 0x21, 0, 0, 0, 0};
    ZV_cid_sssar sssar_{0, 0, 40, 0x33, 5, 0, 0, 0};
};

#endif
