// The ATM adaptation layers on the simulated chip:
//  - a CES ring of 16 and 1,024 BDs built and deleted on a CES queue node
//    (linear in the BDs of the node's block: each takes a buffer and its
//    words, and gives them back);
//  - one of 256 CIDs (16 CPS transmit channels of 16 queues each) deleted
//    and created again (flat: the CID record comes off a free list and its
//    queue descriptor is written once; the delete waits for the firmware's
//    acknowledgement, which the simulated firmware gives at once).
// The simulator's virtual time does not advance the wall clock; the figures
// are the driver's own work plus the simulated memory accesses.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_atm_line.h"
#include "bench_bus_counts.h"
#include "bench_context.h"
#include "core/zvi_node.h"
#include "firmware/dps_image_builder.h"
#include "layer_2/atm/aal/zvi_ces.h"
#include "zdrv.h"
#include "zdrv_aal2.h"
#include "zsim.h"

namespace {

using atm_bench::kDevice;
constexpr ZV_U8 kCidBus = 3;
constexpr ZV_U32 kQueues = 16; /* CID queues of a CPS transmit channel */

/* A committed chip with an ATM device on TDM line 5 and either a CES queue
   node whose BD block holds `bds` BDs, or an AAL2 CID queue node with 16 CPS
   transmit channels carrying a CID on each of their 16 queues. */
class AalChip {
public:
    AalChip(ZV_U32 bds, ZV_U32 cids)
    {
        zsim::install_and_reset();
        zvdps::ImageBuilder b = zvdps::standin();
        image_ = b.image();
        pcs_ = b.pc_table();
        ZV_context ctx = bridgedemo_context(image_, pcs_, queues_, iw_config_);
        for (unsigned v : {5u, 6u, 25u, 29u, 33u})
            ctx.bus_bank[v] = ZV_bus_bank{3, 0};
        ctx.atm_data = &atm_;
        if (ZV_DriverInit() != ZV_OK || ZV_SysInit(0, &ctx) != ZV_OK || !line_.create(20, 20))
            return;
        if (bds && !ces_node(bds))
            return;
        if (cids && !cid_nodes(cids))
            return;
        if (ZV_SysCommit() != ZV_OK || ZV_DeviceEnable(kDevice, 2) != ZV_OK)
            return;
        ok_ = !cids || cps_channel(cids);
    }
    ~AalChip()
    {
        ZV_DriverRelease();
        zsim::Chip::instance().reset();
    }
    bool ok() const { return ok_; }
    ZVI_qnode_ces &ces() const { return ZVI_RegistryQnodeGet(ces_node_)->body.ces; }
    ZV_handle tx() const { return tx_; }
    ZV_handle cid_node() const { return cid_node_; }
    ZV_handle packet_node() const { return packet_node_; }
    ZV_cid_cps &cps() { return cps_; }

private:
    bool ces_node(ZV_U32 bds)
    {
        ZV_pool_ring_data rings{1, static_cast<ZV_U16>(bds), 1, 0};
        ZV_pool_buffer_data buffers{bds, 0, 256, 0, 3, 0};
        const ZV_handle r = ZV_PoolCreate(0, ZV_POOL_RING_16, &rings);
        const ZV_handle d = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &buffers);
        ZV_qnode_ces q{};
        q.buffer_pool = d, q.bd_pool = r, q.attribute = 2;
        ces_node_ = ZV_QNodeCreate(0, ZV_QNODE_CES, &q);
        return !ZV_ERROR_P(r) && !ZV_ERROR_P(d) && !ZV_ERROR_P(ces_node_);
    }
    bool cid_nodes(ZV_U32 cids)
    {
        cid_config_ = ZV_qnode_cid{kCidBus, 0, 0, 16, 16, 255};
        cid_node_ = ZV_QNodeCreate(0, ZV_QNODE_AAL2_CID, &cid_config_);
        ZV_pool_ring_data rings{static_cast<ZV_U16>(cids + 8), 8, 1, 0};
        ZV_pool_buffer_data buffers{64, 0, 256, 0, kCidBus, 0};
        const ZV_handle d64 = ZV_PoolCreate(0, ZV_POOL_RING_64, &rings);
        const ZV_handle data = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &buffers);
        ZV_qnode_two_pool packets{data, d64, 0, 0, 0, 0};
        packet_node_ = ZV_QNodeCreate(0, ZV_QNODE_TWO_POOL, &packets);
        ZV_feature_aal2 f{static_cast<ZV_U16>(cids + 8), static_cast<ZV_U16>(cids + 8), 0, 1, 1};
        return !ZV_ERROR_P(cid_node_) && !ZV_ERROR_P(packet_node_) && ZV_FeatureInit(0, ZV_FEATURE_AAL2, &f) == ZV_OK;
    }
    bool cps_channel(ZV_U32 cids)
    {
        for (ZV_U32 k = 0; k < cids; k++) {
            if (k % kQueues == 0) {
                ZV_ch_aal2 c{};
                c.vpi = 2, c.vci = static_cast<ZV_U16>(40 + k / kQueues);
                c.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
                c.shaping_params = &unshaped_;
                c.shaping_group = ZV_ATM_NO_HIER_GROUP;
                tx_ = ZV_ChannelCreate(0, kDevice, cid_node_, 1, ZV_CHANNEL_AAL2_CPS, &c);
                if (ZV_ERROR_P(tx_))
                    return false;
            }
            cps_.queue = static_cast<ZV_U8>(k % kQueues);
            last_ = ZV_CidCreate(tx_, cid_node_, packet_node_, ZV_CID_CPS, 8 + k % kQueues, &cps_);
            if (ZV_ERROR_P(last_))
                return false;
        }
        return true;
    }

    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pcs_;
    ZV_int_queue_table queues_{};
    alignas(8) unsigned char iw_config_[256] = {};
    ZV_atm_global atm_{};
    atm_bench::Line line_{ZV_vp_vc_block{0, 1, 32, 63}};
    ZV_atm_shaping_unshaped unshaped_{1};
    ZV_qnode_cid cid_config_{};
    ZV_cid_cps cps_{0, 0, 0x21, 0, 0, 0, 0};
    ZV_handle ces_node_ = 0, cid_node_ = 0, packet_node_ = 0, tx_ = 0;
public:
    ZV_handle last_ = 0; /* the last CID made, on the last channel's last queue */
private:
    bool ok_ = false;
};

void BM_AalCesRing(benchmark::State &state)
{
    const ZV_U32 length = static_cast<ZV_U32>(state.range(0));
    AalChip chip(length, 0);
    if (!chip.ok()) {
        state.SkipWithError("bring-up failed");
        return;
    }
    ZVI_qnode_ces &q = chip.ces();
    benchbus::Scope bus(state);
    for (auto _ : state) {
        ZVI_ces_ring *ring = nullptr;
        ZV_U32 first = 0;
        if (ZVI_BdRingCreateCesTdmToAtm(&ring, q.bd_slot, q.buffer_slot, length, 1, 0, 32, 0, 0, &first) != ZV_OK ||
            ZVI_BdRingDeleteCes(&ring) != ZV_OK) {
            state.SkipWithError("ring cycle failed");
            return;
        }
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_AalCesRing)->Arg(16)->Arg(1024)->Complexity(benchmark::oN);

void BM_AalCidChurn(benchmark::State &state)
{
    const ZV_U32 cids = static_cast<ZV_U32>(state.range(0));
    AalChip chip(0, cids);
    if (!chip.ok()) {
        state.SkipWithError("bring-up failed");
        return;
    }
    benchbus::Scope bus(state);
    for (auto _ : state) {
        if (ZV_CidDelete(chip.last_) != ZV_OK) {
            state.SkipWithError("CID delete failed");
            return;
        }
        chip.last_ = ZV_CidCreate(chip.tx(), chip.cid_node(), chip.packet_node(), ZV_CID_CPS, 8 + kQueues - 1,
                                  &chip.cps());
        if (ZV_ERROR_P(chip.last_)) {
            state.SkipWithError("CID create failed");
            return;
        }
    }
}
BENCHMARK(BM_AalCidChurn)->Arg(256);

} // namespace
