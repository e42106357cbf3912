// NAT sessions on the simulated chip, one NAT system of 65,535 sessions
// brought up once (the sessions of one inside host share its address
// binding; their inside ports tell them apart):
//  - BM_NatSessionCreateDelete: ZV_IwNatSessionCreate and
//    ZV_IwNatSessionDelete of one more session with 1 k, 16 k or 65,534
//    sessions in the system; counter per_pair: flat across the sizes (a
//    session is the free list's head, its keys one hash insert each);
//  - BM_NatSessionLookup: the private-side key's lookup in the session hash
//    beside a std::unordered_map lookup of the same keys (reference_ns);
//  - BM_NatAgingPass: ZV_IwNatSessionManage over 1 k, 16 k or 65,535 active
//    sessions that do not expire; counter per_session: flat, the pass grows
//    linearly with the sessions.
// Chip-bus counts per operation beside the times (a session create writes
// its status word; the hash is in host memory and costs no bus access).
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <unordered_map>
#include <vector>

#include "bench_bus_counts.h"
#include "bench_context.h"
#include "firmware/dps_image_builder.h"
#include "iw/nat/zvi_iw_nat.h"
#include "zdrv.h"
#include "zdrv_iw_nat.h"
#include "zdrv_iw_system.h"
#include "zsim.h"

namespace {

ZV_U32 nat_bench_quiet(const char *, const char *, ZV_U32, ZV_U32) { return 0; }

constexpr ZV_U32 kNatSessionsMax = 65535;
constexpr ZV_U32 kNatInside = 0xC0A80105u, kNatRemote = 0x08080808u;

class NatChip {
public:
    static NatChip &instance()
    {
        static NatChip c;
        return c;
    }
    bool ok() const { return ok_; }
    ZV_handle system() const { return system_; }

    /* Exactly n sessions, inside ports 1..n. */
    bool fill(ZV_U32 n)
    {
        while (sessions_.size() > n) {
            if (ZV_IwNatSessionDelete(system_, sessions_.back()) != ZV_OK)
                return false;
            sessions_.pop_back();
        }
        while (sessions_.size() < n) {
            ZV_iw_nat_session c = session(static_cast<ZV_U16>(sessions_.size() + 1));
            const ZV_handle h = ZV_IwNatSessionCreate(system_, &c);
            if (ZV_ERROR_P(h))
                return false;
            sessions_.push_back(h);
        }
        return true;
    }
    static ZV_iw_nat_session session(ZV_U16 port)
    {
        ZV_iw_nat_session c{};
        c.inside_ip = kNatInside;
        c.remote_ip = kNatRemote;
        c.inside_port = port;
        c.remote_port = 80;
        c.source_network = 1;
        c.protocol = 6;
        c.aging_timeout = 0xFFFF;
        return c;
    }

private:
    NatChip()
    {
        ZV_DriverRelease();
        zsim::install_and_reset();
        zsim::Chip &chip = zsim::Chip::instance();
        chip.set_write_log_limit(0);
        const zvdps::ImageBuilder standin = zvdps::standin();
        image_ = standin.image();
        pcs_ = standin.pc_table();
        iw_ = bench_iw_base();
        iw_.max_routing_systems = 1;
        iw_.max_nat_systems = 1;
        iw_.dfc_options = 0x3;
        ZV_context ctx = bridgedemo_context(image_, pcs_, queues_, nullptr);
        ctx.iw_data = &iw_;
        if (ZV_DriverInit() != ZV_OK || ZV_SysInit(0, &ctx) != ZV_OK)
            return;
        (void)ZV_ControlRegister(ZV_DEBUG_CALLBACK_ERROR, reinterpret_cast<ZV_callback>(nat_bench_quiet));
        ZV_dfc_sys_info dfc{-1, 0, 0, 0};
        ZV_iw_sys_nat c{};
        c.max_class_rules = 4;
        c.max_sessions = kNatSessionsMax;
        c.classification_mode = c.parsing_mode = ZV_IW_NAT_CLASSIFICATION_DFC;
        c.aging_multiplier = 0; /* an idle session never reaches its timeout: the pass expires nothing */
        c.address_bindings = "10.0.0.1/16";
        c.max_icmp_sessions = 16;
        c.dfc_sys_info = &dfc;
        c.max_iw_ports = 1;
        system_ = ZV_IwSystemCreate(0, ZV_IW_SYSTEM_NAT, &c);
        ok_ = !ZV_ERROR_P(system_);
    }

    bool ok_ = false;
    ZV_handle system_ = 0;
    std::vector<ZV_handle> sessions_;
    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pcs_;
    ZV_int_queue_table queues_{};
    ZV_iw_global iw_{};
};

void BM_NatSessionCreateDelete(benchmark::State &state)
{
    NatChip &chip = NatChip::instance();
    if (!chip.ok() || !chip.fill(static_cast<ZV_U32>(state.range(0))))
        return state.SkipWithError("NAT bring-up or fill failed");
    ZV_iw_nat_session c = NatChip::session(static_cast<ZV_U16>(kNatSessionsMax));
    benchbus::Meter meter;
    meter.start();
    for (auto _ : state) {
        const ZV_handle h = ZV_IwNatSessionCreate(chip.system(), &c);
        if (ZV_ERROR_P(h) || ZV_IwNatSessionDelete(chip.system(), h) != ZV_OK)
            return state.SkipWithError("create or delete refused");
    }
    meter.stop();
    meter.report(state, static_cast<double>(state.iterations()));
    state.counters["per_pair"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate |
                                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_NatSessionCreateDelete)->ArgName("sessions")->Arg(1024)->Arg(16384)->Arg(65534)->UseRealTime();

void BM_NatSessionLookup(benchmark::State &state)
{
    const ZV_U32 n = static_cast<ZV_U32>(state.range(0));
    NatChip &chip = NatChip::instance();
    if (!chip.ok() || !chip.fill(n))
        return state.SkipWithError("NAT bring-up or fill failed");
    ZVI_iw_nat_system *e = ZVI_IwNatSystemCreated(chip.system());
    std::vector<std::array<ZV_U8, ZVI_NAT_KEY_BYTES>> keys(n);
    std::unordered_map<std::uint64_t, ZV_U32> reference;
    for (ZV_U32 i = 0; i < n; i++) {
        ZVI_IwNatKey(keys[i].data(), kNatInside, kNatRemote, (i + 1) << 16 | 80u, 6);
        reference[std::uint64_t{i + 1} << 16 | 80u] = i;
    }
    ZV_U32 k = 0, found = 0;
    benchbus::Scope bus(state); /* the hash is host memory: no bus access */
    for (auto _ : state) {
        ZV_U32 data = 0;
        (void)ZVI_IwNatHashGetData(e->hash, keys[k].data(), &data);
        found += data != 0;
        k = k + 1 == n ? 0 : k + 1;
    }
    if (found != state.iterations())
        return state.SkipWithError("a session's key was not found");
    /* the same keys in a general-purpose map, same run */
    const auto t0 = std::chrono::steady_clock::now();
    std::size_t hits = 0;
    for (ZV_U32 r = 0; r < 1000000u / n + 1; r++)
        for (ZV_U32 i = 0; i < n; i++)
            hits += reference.count(std::uint64_t{i + 1} << 16 | 80u);
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / static_cast<double>(hits);
    state.counters["reference_ns"] = ns;
}
BENCHMARK(BM_NatSessionLookup)->ArgName("sessions")->Arg(1024)->Arg(16384)->Arg(65535)->UseRealTime();

void BM_NatAgingPass(benchmark::State &state)
{
    const ZV_U32 n = static_cast<ZV_U32>(state.range(0));
    NatChip &chip = NatChip::instance();
    if (!chip.ok() || !chip.fill(n))
        return state.SkipWithError("NAT bring-up or fill failed");
    benchbus::Meter meter;
    meter.start();
    for (auto _ : state)
        if (ZV_IwNatSessionManage(chip.system()) != ZV_OK)
            return state.SkipWithError("aging pass refused");
    meter.stop();
    meter.report(state, static_cast<double>(state.iterations()));
    state.counters["per_session"] = benchmark::Counter(static_cast<double>(state.iterations()) * n,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_NatAgingPass)->ArgName("sessions")->Arg(1024)->Arg(16384)->Arg(65535)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
