// Multicast member add on the simulated chip: one group of type 0 with 16,
// 1 k or 65,534 members already chained, then ZV_IwMcMemberAdd of one more
// (its delete untimed); counter per_add: flat across the chain lengths (a
// member record is the free list's head and goes to the chain's end through
// the group's tail link, never by a walk; the untimed delete finds the
// member in its group by the entry's own links, so no walk of the chain
// between adds evicts what the next add touches). Bus counts per add beside
// it.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_bus_counts.h"
#include "bench_context.h"
#include "firmware/dps_image_builder.h"
#include "zdrv.h"
#include "zdrv_iw_flow_agg.h"
#include "zdrv_iw_multicast.h"
#include "zdrv_qnode.h"
#include "zsim.h"

namespace {

ZV_U32 mc_bench_quiet(const char *, const char *, ZV_U32, ZV_U32) { return 0; }

constexpr ZV_U32 kMcMembersMax = 65535;

class McChip {
public:
    static McChip &instance()
    {
        static McChip c;
        return c;
    }
    bool ok() const { return ok_; }
    ZV_handle group() const { return group_; }
    ZV_iw_mc_member member() const
    {
        ZV_iw_mc_member m{};
        m.txfunc = target_;
        m.member_option = 1;
        return m;
    }
    /* Exactly n members in the group. */
    bool fill(ZV_U32 n)
    {
        while (members_.size() > n) {
            if (ZV_IwMcMemberDelete(group_, members_.back()) != ZV_OK)
                return false;
            members_.pop_back();
        }
        const ZV_iw_mc_member m = member();
        while (members_.size() < n) {
            const ZV_handle h = ZV_IwMcMemberAdd(group_, &m);
            if (ZV_ERROR_P(h))
                return false;
            members_.push_back(h);
        }
        return true;
    }

private:
    McChip()
    {
        ZV_DriverRelease();
        zsim::install_and_reset();
        zsim::Chip &chip = zsim::Chip::instance();
        chip.set_write_log_limit(0);
        const zvdps::ImageBuilder standin = zvdps::standin();
        image_ = standin.image();
        pcs_ = standin.pc_table();
        iw_ = bench_iw_base();
        iw_.max_mc_groups = 1;
        iw_.max_mc_members = kMcMembersMax;
        ZV_context ctx = bridgedemo_context(image_, pcs_, queues_, nullptr);
        ctx.iw_data = &iw_;
        if (ZV_DriverInit() != ZV_OK || ZV_SysInit(0, &ctx) != ZV_OK)
            return;
        (void)ZV_ControlRegister(ZV_DEBUG_CALLBACK_ERROR, reinterpret_cast<ZV_callback>(mc_bench_quiet));
        ZV_qnode_iw_mcq mcq{1, 6, 64, 200, 0};
        const ZV_handle qnode = ZV_QNodeCreate(0, ZV_QNODE_IW_MULTICAST, &mcq);
        ZV_iw_agg_hq hq{};
        hq.txfunc = 0xBC000000u; /* a target the binding takes as it is */
        hq.hq_index = ZV_IW_AGG_HQ_INDEX_POOL;
        hq.mtu = 1536;
        target_ = ZV_IwFlowAggregationCreate(0, 6, &hq);
        ZV_iw_mc_group g{};
        g.max_members = static_cast<ZV_U16>(kMcMembersMax);
        g.qnode = qnode;
        g.encaps_gap = 16;
        group_ = ZV_IwMcGroupCreate(0, &g);
        ok_ = !ZV_ERROR_P(qnode) && !ZV_ERROR_P(target_) && !ZV_ERROR_P(group_);
    }

    bool ok_ = false;
    ZV_handle group_ = 0, target_ = 0;
    std::vector<ZV_handle> members_;
    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pcs_;
    ZV_int_queue_table queues_{};
    ZV_iw_global iw_{};
};

void BM_McMemberAdd(benchmark::State &state)
{
    McChip &chip = McChip::instance();
    if (!chip.ok() || !chip.fill(static_cast<ZV_U32>(state.range(0))))
        return state.SkipWithError("multicast bring-up or fill failed");
    const ZV_iw_mc_member m = chip.member();
    benchbus::Scope bus(state);
    for (auto _ : state) {
        const ZV_handle h = ZV_IwMcMemberAdd(chip.group(), &m);
        bus.pause();
        state.PauseTiming();
        const bool deleted = !ZV_ERROR_P(h) && ZV_IwMcMemberDelete(chip.group(), h) == ZV_OK;
        state.ResumeTiming();
        bus.resume();
        if (!deleted)
            return state.SkipWithError("add or delete refused");
    }
    state.counters["per_add"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_McMemberAdd)->ArgName("members")->Arg(16)->Arg(1024)->Arg(65534)->UseRealTime();

} // namespace
