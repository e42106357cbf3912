// Interworking QoS edits on a committed simulated chip.
//
// Back pressure: an add and a delete through the public calls on a queue
// list of 1k, 16k and 65k entries, one entry short of full. Each step adds
// the free aggregation and deletes the oldest one, so the delete moves the
// list's last entry into the hole at a different position every time. An
// entry's place is kept with its object, so both calls should cost the same
// at every capacity.
//
// Statistics bundles: an add and a channel remove of the member with the
// highest handle on a bundle of 16 to 4k members. The member list is kept in
// handle order, so both walk the whole list: linear in the members.
//
// The watched aggregations and the member channels are laid by hand in the
// registry (a type-5 aggregation with congestion thresholds; a bound
// interworking channel of the host group), as a create and a transmit
// binding would leave them. Figures are ns per add + delete pair.
#include <benchmark/benchmark.h>

#include <deque>
#include <vector>

#include "bench_bus_counts.h"
#include "bench_context.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "firmware/dps_image_builder.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_registry_iw.h"
#include "zdrv.h"
#include "zdrv_iw.h"
#include "zdrv_iw_bpressure.h"
#include "zdrv_iw_bundle.h"
#include "zdrv_system.h"
#include "zsim.h"

namespace {

constexpr ZV_U32 kHostGroup = 17;
constexpr ZV_handle kBpSystem = 0x8C000000u;
constexpr ZV_U32 kFirstAgg = 1; /* index 0 stays the chip's own */

/* A chip brought up with bridgedemo's context and `iw`; `before_commit`
   runs between the system init and the commit. Released on destruction. */
class QosChip {
public:
    template <typename BeforeCommit> QosChip(const ZV_iw_global &iw, BeforeCommit &&before_commit) : iw_(iw)
    {
        zsim::install_and_reset();
        zsim::Chip::instance().set_write_log_limit(0);
        const zvdps::ImageBuilder standin = zvdps::standin();
        image_ = standin.image();
        pcs_ = standin.pc_table();
        ZV_context ctx = bridgedemo_context(image_, pcs_, queues_, nullptr);
        ctx.iw_data = &iw_;
        ok_ = ZV_DriverInit() == ZV_OK && ZV_SysInit(0, &ctx) == ZV_OK && before_commit() &&
              ZV_SysCommit() == ZV_OK;
    }
    ~QosChip()
    {
        ZV_DriverRelease();
        zsim::Chip::instance().reset();
    }
    bool ok() const { return ok_; }

private:
    ZV_iw_global iw_;
    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pcs_;
    ZV_int_queue_table queues_{};
    bool ok_ = false;
};

/* Aggregation `index` as a type-5 create with congestion thresholds leaves it. */
ZV_handle watched_aggregation(ZV_U32 index)
{
    ZVI_iw_flow_agg_entry *e = ZVI_RegistryFiwt(0, index);
    if (!e)
        return 0;
    const ZV_handle h = zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, 5, 0, index);
    e->state = 1;
    e->type = 5;
    e->handle = h;
    e->cong_thresh_set = 1;
    return h;
}

ZV_status bp_add(ZV_handle h)
{
    const ZV_bp_entry e{h, 7, 0, 16, 64};
    return ZV_BPressureAdd(kBpSystem, &e);
}

void BM_BPressureAddDelete(benchmark::State &state)
{
    const auto capacity = static_cast<ZV_U32>(state.range(0));
    ZV_iw_global iw = bench_iw_base();
    iw.max_aggs = static_cast<ZV_U16>(capacity + kFirstAgg);
    iw.flow_stat_enable = 1;
    const ZV_bp_system config{1, static_cast<ZV_U16>(capacity), 1, 10000, 0x1234, 3, 0x0101, 1};
    QosChip chip(iw, [&] { return !ZV_ERROR_P(ZV_BPressureSystemCreate(0, &config)); });
    if (!chip.ok()) {
        state.SkipWithError("bring-up failed");
        return;
    }
    /* capacity - 1 entries in the list, one aggregation free. */
    std::deque<ZV_handle> listed;
    ZV_handle free = 0;
    for (ZV_U32 i = 0; i < capacity; i++) {
        const ZV_handle h = watched_aggregation(kFirstAgg + i);
        if (h == 0) {
            state.SkipWithError("no aggregation entry");
            return;
        }
        if (i + 1 == capacity) {
            free = h;
        } else if (bp_add(h) != ZV_OK) {
            state.SkipWithError("fill failed");
            return;
        }
        listed.push_back(h);
    }
    listed.pop_back();
    benchbus::Scope bus(state);
    for (auto _ : state) {
        if (bp_add(free) != ZV_OK || ZV_BPressureDelete(kBpSystem, listed.front()) != ZV_OK) {
            state.SkipWithError("add or delete failed");
            return;
        }
        listed.push_back(free);
        free = listed.front();
        listed.pop_front();
    }
    state.counters["entries"] = capacity - 1;
}
BENCHMARK(BM_BPressureAddDelete)->Arg(1024)->Arg(16384)->Arg(65000)->Unit(benchmark::kNanosecond);

/* Host-group transmit channel k, bound and made for interworking. */
ZV_handle bound_channel(ZV_U32 k)
{
    ZVI_channel_block *tx = zvi::find<zvi::slot::TxChannels>(0);
    if (!tx || k >= tx->group[kHostGroup].limit)
        return 0;
    const ZV_U32 index = tx->group[kHostGroup].base + k;
    ZVI_channel_record &r = tx->slots[index].record;
    r = ZVI_channel_record{};
    r.state = ZVI_CH_STATE_EXISTS | ZVI_CH_STATE_PQ_COUNT | kHostGroup << ZVI_CH_STATE_GROUP_SHIFT;
    r.handle = zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, ZVI_CH_L2_CODE, 0, index);
    r.mode_word = 0x0800;
    for (ZVI_channel_ftd &f : r.ftd_set)
        f = ZVI_channel_ftd{0xFFFFFFFFu, 0xFFFFFFFFu, nullptr};
    return r.handle;
}

void BM_BundleAddRemove(benchmark::State &state)
{
    const auto members = static_cast<ZV_U32>(state.range(0));
    ZV_iw_global iw = bench_iw_base();
    iw.host_port_limits[0] = static_cast<ZV_U16>(members + 8);
    iw.stat_bundles_enable = 1;
    iw.max_stat_bundles = 2;
    QosChip chip(iw, [] { return true; });
    if (!chip.ok()) {
        state.SkipWithError("bring-up failed");
        return;
    }
    std::vector<ZV_handle> channels;
    for (ZV_U32 k = 0; k <= members; k++) {
        const ZV_handle h = bound_channel(k);
        if (h == 0) {
            state.SkipWithError("no channel record");
            return;
        }
        channels.push_back(h);
    }
    const ZV_handle last = channels.back(); /* the highest handle: behind every member */
    channels.pop_back();
    const ZV_handle bundle = ZV_IwStatisticsBundleCreate(channels.data(), members);
    if (ZV_ERROR_P(bundle)) {
        state.SkipWithError("bundle create failed");
        return;
    }
    benchbus::Scope bus(state);
    for (auto _ : state) {
        if (ZV_IwStatisticsBundleAdd(bundle, last) != ZV_OK ||
            ZV_IwStatisticsBundleChannelRemove(bundle, last) != ZV_OK) {
            state.SkipWithError("add or remove failed");
            return;
        }
    }
    state.counters["members"] = members;
}
BENCHMARK(BM_BundleAddRemove)->RangeMultiplier(4)->Range(16, 4096)->Unit(benchmark::kNanosecond);

} // namespace
