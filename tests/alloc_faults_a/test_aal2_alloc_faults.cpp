// AAL2 CID group creates when memory runs out: each host allocation and each
// chip allocation of each bank is failed in turn; every refusal leaves the
// heaps, the resource table, the free CID groups and the queue nodes' FIFOs
// as they were, the free lists in their order: a refused create puts its
// group back where it took it, at the head, so the retry takes the group the
// clean call takes. (A delete puts it at the tail, so the handle of the
// clean call made before the faults is not the retry's.) The same for a
// transmit CID made on its channel, with the implicit group it takes.
#define ZVI_SOURCE "../tests/alloc_faults_a/test_aal2_alloc_faults"
#include <sstream>
#include <string>

#include "atm/atm_channel_fixture.h"
#include "core/memory/zvi_memory.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/atm/aal/zvi_aal2.h"
#include "support/alloc_faults.h"
#include "zdrv_aal2.h"

namespace {

namespace aal2_af = zdrv_test::alloc_faults;

constexpr ZV_U32 kAal2FaultsBus = 3; /* the CID queues' buffers and switching entries */

/* A committed chip with the AAL2 feature, a CPS transmit channel and the
   queue nodes each kind of transmit group takes its queue from. */
class Aal2AllocFaults : public AtmChannelTest {
protected:
    void TearDown() override
    {
        aal2_af::disarm();
        AtmChannelTest::TearDown();
    }

    ::testing::AssertionResult ready_groups()
    {
        context_ = [](ZV_context &ctx) {
            ctx.max_pools = 8;
            ctx.max_qnodes = 8;
        };
        Setup s;
        s.before_commit = [this] {
            ZV_qnode_cid cid{kAal2FaultsBus, 0, 0, 4, 4, 32};
            cid_qnode_ = ZV_QNodeCreate(0, ZV_QNODE_AAL2_CID, &cid);
            ZV_qnode_cid iw_cid = cid;
            iw_cid.bus = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_VBUS_FBP);
            iw_cid_qnode_ = ZV_QNodeCreate(0, ZV_QNODE_AAL2_CID, &iw_cid);
            ZV_pool_ring_data r16{8, 8, 1, 0}, r64{8, 8, 1, 0};
            ZV_pool_buffer_data b{64, 0, 256, 0, kAal2FaultsBus, 0};
            const ZV_handle d16 = ZV_PoolCreate(0, ZV_POOL_RING_16, &r16);
            const ZV_handle d64 = ZV_PoolCreate(0, ZV_POOL_RING_64, &r64);
            const ZV_handle buffers = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &b);
            ZV_qnode_two_pool frames{buffers, d16, 0, 0, 0, 0};
            ZV_qnode_two_pool packets{buffers, d64, 0, 0, 0, 0};
            ZV_qnode_two_pool switching{buffers, 0, 64, kAal2FaultsBus, 0, 2};
            frame_qnode_ = ZV_QNodeCreate(0, ZV_QNODE_TWO_POOL, &frames);
            packet_qnode_ = ZV_QNodeCreate(0, ZV_QNODE_TWO_POOL, &packets);
            sw_qnode_ = ZV_QNodeCreate(0, ZV_QNODE_TWO_POOL, &switching);
            ZV_pool_buffer_data iw{8, 64, 2048, 0, 3, 0};
            const ZV_handle iw_pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &iw);
            ZV_qnode_iwq q{0, 8, iw_pool};
            iw_qnode_ = ZV_QNodeCreate(0, ZV_QNODE_IW, &q);
            for (ZV_handle h : {cid_qnode_, iw_cid_qnode_, d16, d64, buffers, frame_qnode_, packet_qnode_, sw_qnode_,
                                iw_pool, iw_qnode_})
                if (ZV_ERROR_P(h))
                    return ZV_status{h};
            ZV_feature_aal2 f{16, 16, 0, 1, 1};
            return ZV_FeatureInit(0, ZV_FEATURE_AAL2, &f);
        };
        if (auto r = ready(s); !r)
            return r;
        tx_ = tx_channel(0, 40);
        iw_tx_ = tx_channel(1, 41);
        if (ZV_ERROR_P(tx_) || ZV_ERROR_P(iw_tx_))
            return ::testing::AssertionFailure() << "CPS channels " << std::hex << tx_ << ' ' << iw_tx_;
        return ::testing::AssertionSuccess();
    }

    ZV_handle tx_channel(ZV_U8 iwmode, ZV_U16 vci)
    {
        ZV_ch_aal2 c{};
        c.vpi = 2, c.vci = vci;
        c.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
        c.shaping_params = &unshaped_;
        c.shaping_group = ZV_ATM_NO_HIER_GROUP;
        c.iwmode = iwmode;
        return ZV_ChannelCreate(0, device_handle(), iwmode ? iw_cid_qnode_ : cid_qnode_, 1, ZV_CHANNEL_AAL2_CPS, &c);
    }

    /* Entries left on a queue node's FIFO. */
    static ZV_U32 fill(ZV_handle node, ZV_U8 bus)
    {
        ZV_U32 n = 0;
        EXPECT_EQ(ZV_OK, ZVI_ZmmFifoState(0, bus, ZVI_RegistryQnodeGet(node)->fifo, &n));
        return n;
    }

    /* The free lists of CID groups and transmit CIDs in their order (the
       next create takes the head), and the FIFOs the transmit queues draw on. */
    std::string cid_state() const
    {
        const ZVI_aal2_record &r = *ZVI_Aal2Record(0);
        std::ostringstream s;
        const auto list = [&s](const char *what, const auto *records, ZV_U32 head, ZV_U32 count) {
            s << what << ':';
            for (ZV_U32 k = head, n = 0; k != ZVI_AAL2_FREE_END && n <= count; k = records[k].next_free, n++)
                s << ' ' << k;
            s << "; ";
        };
        list("free groups", r.groups, r.group_head, r.rx_cids + r.tx_cids);
        list("free transmit CIDs", r.tx, r.tx_head, r.tx_cids);
        s << "switching entries " << fill(sw_qnode_, kAal2FaultsBus) << "; interworking descriptors "
          << fill(iw_qnode_, ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_VBUS_FBP));
        return s.str();
    }

    aal2_af::Subject group(const char *name, ZV_handle channel, ZV_handle aal2, ZV_handle node, ZV_U32 type,
                           void *config)
    {
        return aal2_af::Subject{name,
                                [=] { return ZV_CidGroupCreate(channel, aal2, node, type, config); },
                                ZV_CidGroupDelete,
                                false,
                                [this] { return cid_state(); }};
    }

    ZV_handle cid_qnode_ = 0, iw_cid_qnode_ = 0, frame_qnode_ = 0, packet_qnode_ = 0, sw_qnode_ = 0, iw_qnode_ = 0;
    ZV_handle tx_ = 0, iw_tx_ = 0;
};

TEST_F(Aal2AllocFaults, TransmitGroupCreatesGiveEverythingBackAtEachFault)
{
    ASSERT_TRUE(ready_groups());
    ZV_cid_cps cps{2, 0, 0x21, 0, 0, 0, 0};
    ZV_cid_sssar sssar{3, 0, 40, 0x33, 5, 0, 0, 0};
    ZV_cid_cps_iw cps_iw{1, 0, 0x47, 0, 0, 0, 0, 0, 40};
    ZV_cid_sw sw{};
    sw.queue = 4, sw.cid_param = 0x44;
    const aal2_af::Subject subjects[] = {
        group("CPS group", tx_, cid_qnode_, packet_qnode_, ZV_CID_CPS, &cps),
        group("SSSAR group", tx_, cid_qnode_, frame_qnode_, ZV_CID_SSSAR_1, &sssar),
        group("switching group", tx_, cid_qnode_, sw_qnode_, ZV_CID_SW, &sw),
        group("interworking CPS group", iw_tx_, iw_cid_qnode_, iw_qnode_, ZV_CID_CPS_IW, &cps_iw),
    };
    const aal2_af::Subject implicit{"transmit CID with its implicit group",
                                    [&] { return ZV_CidCreate(tx_, cid_qnode_, packet_qnode_, ZV_CID_CPS, 9, &cps); },
                                    ZV_CidDelete, false, [this] { return cid_state(); }};
    ZV_U32 refused = 0;
    for (const aal2_af::Subject &subject : {subjects[0], subjects[1], subjects[2], subjects[3], implicit}) {
        refused += aal2_af::fail_host(subject);
        refused += aal2_af::fail_each_bank(subject);
    }
    EXPECT_GT(refused, 0u) << "the creates take memory";
}

} // namespace
