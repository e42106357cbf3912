/*
 * The IMA system: create, extend, delete and the commit that lays out the
 * engine memory; the word copies; the engine command queue and the 168-bit
 * group sets.
 */
#define ZVI_SOURCE "../sources/layer_2/atm/ima/zvi_ima"
#include "core/zvi_status.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/events/zvi_event_dispatch.h"
#include "core/features/zvi_dps.h"
#include "core/features/zvi_limits.h"
#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_tpt.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_timing.h"
#include "hardware/zelvane3/zvi_hw_brg.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/core/zvi_atm_lookup.h"
#include "layer_2/atm/ima/zvi_ima_common_data.h"
#include "layer_2/atm/ima/zvi_ima_parts.h"
#include "zvl_platform.h"

namespace zvi::ima {
namespace {

// Derives an IMA system's working numbers from its configuration, then turns them into engine
// memory. Create validates and fills the chip's record, extend can add another port's links before
// the system commit, and commit allocates from the resulting counts and sizes. Calls that need a
// committed system are refused until commit sets its flag as the last step. Commands then pass
// through a 32-slot queue in each group's block plus a doorbell word in the global area. Callbacks
// raised under the registry lock are parked per thread and run by detach once the lock is
// released.
constexpr ZV_U32 kFeatureIma = 23;
constexpr ZV_U32 kPortLimitIma = 40;
constexpr ZV_U8 kUpiKindCodes[4] = {0, 4, 40, 44};
constexpr ZV_U8 kTdiKindCode = 8;
// The queue wait sleeps at most 300 times for 200 us, so a stuck engine holds the caller for about
// 60 ms of delay plus the scans.
constexpr ZV_U32 kWaits = 300, kWaitUs = 200;

/* Callbacks waiting for the lock to go (4: released receive links, 5: group reset). */
struct Pending {
    ZV_U32 type, group, links;
};
// Per thread, so detach runs just what its own thread deferred and the list needs no lock.
thread_local std::vector<Pending> pending;

/* Link bases: TDI from 0, UPI port 1 after the TDI links, each next UPI port after the previous. */
void link_bases(ZVI_ima_system &s)
{
    // With 10 TDI links and 20 on the first UPI port, the bases are 0 for TDI, 10 for that port
    // and 30 for the next. Link totals are held to 255, so the bases fit their 8-bit fields.
    s.first_link[ZVI_IMA_TDI_INDEX] = 0;
    ZV_U32 base = s.links_per_interface[ZVI_IMA_TDI_INDEX];
    for (ZV_U32 u = 0; u < 4; u++) {
        s.first_link[u] = static_cast<ZV_U8>(base);
        base += s.links_per_interface[u];
    }
}

/* Time-stamp ticks in `ms`, rounded down to even. */
ZV_U32 ts_ticks(const ZVI_ima_system &s, ZV_U32 ms)
{
    // The clock is split into whole thousands and a remainder, each scaled by ms. For 20 ms at
    // 1,234,567 Hz: 20 * 567 / 1000 = 11, plus 20 * 1234 = 24,680, gives 24,691, and clearing bit
    // 0 leaves 24,690.
    const uint64_t t = uint64_t{ms} * (s.ts_clock % 1000) / 1000 + uint64_t{ms} * (s.ts_clock / 1000);
    return static_cast<ZV_U32>(t & ~uint64_t{1});
}

bool terminator(const ZV_ima_vc_range &r) { return r.vpi_first == 0xFFFF && r.vpi_last == 0; }
bool atm_terminator(const ZV_ima_atm_device &d) { return d.shaping_mode == 255 && d.shaping_param == 255; }

/* Chip memory of `bytes` on `vbus`, cleared; false when the bus has no room. */
bool take(ZV_U32 chip, ZV_U32 vbus, ZV_U32 bytes, ZV_U32 align, uintptr_t &host, ZV_U32 &bus)
{
    // On failure host is left 0, which is how commit_unwind knows there is nothing to free for
    // this area.
    host = ZVI_host_malloc(chip, vbus, bytes, align);
    if (!host)
        return false;
    zvi_clear_zelbus(host, bytes);
    bus = ZVI_get_zelbus_from_host(chip, vbus, host);
    return true;
}

/* Steps of the create after the record is installed; its error leaves the record not created. */
ZV_status fill(const Site &site, ZV_U32 chip, ZVI_ima_system &s, const ZV_ima_system &c, bool upi, ZV_U8 iface,
               ZV_U8 kind, ZV_U16 phy_base, bool first, bool second, bool ext)
{
    if (ZVI_port_limit *limits = find<slot::PortLimit>(chip))
        ZVI_SetAtmLimits(limits[kPortLimitIma].word, &c.atm_limits);
    s.lookup1 = first, s.lookup2 = second, s.ext_stats = ext;
    s.kind_code = kind;
    s.interface_index = iface;
    /* Group channels resolve in the hash table of the port kind that carries
       the groups: a UPI port's own (0-3) or the TDM ports' (4), the same
       lookup group the group devices take. */
    s.vpvc_table = iface;
    s.head.port_interface = static_cast<ZV_U8>(c.port_interface);
    s.tick_period = c.tick_period;
    s.phy_base = phy_base;
    std::memset(s.links_per_interface, 0, sizeof s.links_per_interface);
    s.links_per_interface[iface] = static_cast<ZV_U8>(c.max_links);
    // Must follow the write of links_per_interface, since the bases are sums over that array.
    link_bases(s);
    s.total_links = c.max_links;
    s.bandwidth_set = (c.cell_period & 0x7FFFFFFFu) != 0;
    s.committed = 0;
    s.iw_background = c.iw_background;
    if (c.iw_background == 1)
        if (ZV_status st = module_call<&ZVI_service_ops::iw_bkgnd_task_enable>(ZV_status{ZV_OK}, chip);
            ZV_ERROR_P(st))
            return st;
    (void)upi;
    // Group sets hold 168 members, so a larger count would give groups that no set could record.
    if (c.max_groups > ZVI_IMA_NO_GROUP)
        return raise(site, ZV_ERR_IMA_ILLEGAL_N_GROUPS);
    ZVI_ima_group_set_remove_all_groups(s.group_set);
    s.max_groups = c.max_groups;
    s.link_entries = 8;
    s.test_time = c.test_time;

    // Bit 31 selects the meaning of cell_period: set, the low 31 bits are a bandwidth in bit/s;
    // clear, the upper half is the cell period in whole microseconds.
    const bool bandwidth_given = c.cell_period & 0x80000000u;
    const ZV_U32 period = c.cell_period >> 16;
    // With a bandwidth given the delay is already in cells; otherwise milliseconds are converted,
    // so 25 ms at 276 us a cell is 25,000 / 276 = 90 cells. The caller has refused a zero period
    // for this case, which keeps the division valid.
    const ZV_U32 delay = bandwidth_given ? c.max_differential_delay : c.max_differential_delay * 1000u / period;
    if (delay > 32768)
        return raise(site, ZV_ERR_IMA_ILLEGAL_MAX_DELAY);
    // Rounds the delay up to a power of two, at least 128, so that a mask can wrap a cell index. A
    // delay of 300 gives depth 512, mask 511 and shift 9 + 6 = 15, where the 6 stands for the 64
    // bytes commit reserves per cell. The 32,768 limit above keeps depth within 16 bits.
    ZV_U32 depth = 128, log2 = 7;
    while (depth < delay)
        depth <<= 1, log2++;
    s.max_delay_cells = static_cast<ZV_U16>(delay);
    s.depth = static_cast<ZV_U16>(depth);
    s.shift = static_cast<ZV_U16>(log2 + 6);
    s.mask = static_cast<ZV_U16>(depth - 1);

    ZV_U32 ts = 0;
    if (ZV_status st = ZVI_TimingReadTsClock(ZVI_RegistryChipBlockGet(chip), &ts); ZV_ERROR_P(st))
        return st;
    s.ts_clock = ts;
    // Exact, because create accepts just tick periods that divide 1000.
    s.ticks_per_second = 1000 / c.tick_period;
    s.ts_khz = ts / 1000, s.ts_mod = ts % 1000;
    s.ts_per_tick = ts_ticks(s, c.tick_period);
    // A stopped or very slow time-stamp clock rounds to zero ticks; refusing it here also protects
    // the two divisions that follow.
    if (s.ts_per_tick == 0)
        return raise(site, ZV_ERR_TS_UNINITIALIZED);
    // Alarm times become counts of periodic ticks: 2500 ms with a 100 ms tick is 25. Create has
    // checked that both times are multiples of the tick period.
    s.alarm_set = static_cast<ZV_U16>(ts_ticks(s, c.alarm_set_time) / s.ts_per_tick);
    s.alarm_clear = static_cast<ZV_U16>(ts_ticks(s, c.alarm_clear_time) / s.ts_per_tick);

    /* 64-bit: 255 links of a fast period overflow 32 bits before the division. */
    const uint64_t bw = bandwidth_given ? (c.cell_period & 0x7FFFFFFFu)
                                        : uint64_t{c.max_links} * 424000u / period * 1000u;
    // Keeps the value within 32 bits, so the narrowing below loses nothing. In the period form, 8
    // links at 276 us give 3,392,000 / 276 = 12,289, times 1000 = 12,289,000 bit/s; the division
    // comes first, so the result is a multiple of 1000.
    if (bw > 0x7FFFFFFFu * uint64_t{2})
        return raise(site, ZV_ERR_CONFIG);
    s.bandwidth = static_cast<ZV_U32>(bw);
    // The full bandwidth is free at first; ZVI_ImaCmdWrite charges and refunds it as link commands
    // are queued.
    s.remaining = s.bandwidth;

    const uint64_t K = ZVI_RegistrySystemClock();
    const ZV_U32 F = ZVI_HwBrgSysClockDivisorFactorGet() * ZVI_HwBrgDivisorFactorGet();
    // The two shifts add up to 20 in both cases. The larger sh makes N four times smaller, and the
    // smaller q takes the same factor out of cell_period_scale again.
    const ZV_U32 sh = F == 1 ? 8 : 10, q = F == 1 ? 12 : 10;
    // Adds 1/64 to the bandwidth, so the cell clock runs slightly faster than the links need.
    const uint64_t denominator = (bw + bw / 64) >> 8;
    if (bw < 256 || denominator == 0)
        return raise(site, ZV_ERR_IMA_ILLEGAL_CELL_PERIOD);
    // System clocks per 424-bit cell. With K = 100,000,000, F = 1 and 12,289,000 bit/s, the
    // denominator is 48,753 and 390,625 * 424 / 48,753 gives N = 3397.
    const uint64_t N = ((K >> sh) * 424u / denominator) & 0xFFFF;
    // N divides the scale below, so zero has to be refused first.
    if (N == 0)
        return raise(site, ZV_ERR_IMA_ILLEGAL_CELL_PERIOD);
    s.cell_clock_count = static_cast<ZV_U16>(N);
    s.head.brg_divisor = static_cast<ZV_U16>(N);
    /* K x 65,536 / 1,000,000 in the engine's fixed point: the high word of
       K x 1,125,899,906 (2^50 / 10^6), shifted right by 2. */
    const uint64_t O = ((K * 1125899906u) >> 32) >> 2;
    // Equals (O << q) / N rounded down, with the quotient and the remainder shifted separately.
    // For O = 10, N = 4 and q = 2 that is 8 + 2 = 10, the same as 40 / 4.
    s.cell_period_scale = static_cast<ZV_U32>(((O / N) << q) + (((O % N) << q) / N));

    /* VC ranges: each list ended by its terminator; the largest table is kept. */
    ZV_U32 entries = 0, largest = 0;
    const ZV_ima_vc_range *r = c.vc_range_lists;
    for (ZV_U32 list = 0; list < c.vc_range_list_count; list++) {
        if (!r)
            return raise(site, ZV_ERR_CONFIG);
        ZV_U32 n = 0;
        while (!terminator(r[n]))
            n++;
        // A throwaway device that just carries this list's ranges into the size calculation.
        ZVI_atm_device probe{};
        probe.ranges = r;
        probe.range_count = static_cast<ZV_U16>(n);
        ZV_U32 size = 0;
        if (ZV_status st = ZVI_VcrtBlockSizeCalc(chip, &probe, &size); ZV_ERROR_P(st))
            return st;
        // Commit gives each group a block of one common size, so it has to be large enough for the
        // biggest list.
        largest = size > largest ? size : largest;
        entries += n;
        // The lists lie back to back in one array; the extra one steps over the terminator.
        r += n + 1;
    }
    if (entries != c.vc_range_list_count)
        return raise(site, ZV_ERR_CONFIG);
    s.vcrt_size = largest;
    s.vc_entries = entries;

    // Delete leaves these arrays in place, so creating again on the same record must release them
    // first. On a fresh record they are null and the frees do nothing.
    std::free(s.group_devices), std::free(s.groups), std::free(s.vc_copies);
    s.group_devices = static_cast<ZVI_ima_group_device *>(std::calloc(c.max_groups, sizeof(ZVI_ima_group_device)));
    s.groups = static_cast<ZVI_ima_group *>(std::calloc(c.max_groups, sizeof(ZVI_ima_group)));
    // One copy of the whole range array per group. With no ranges the pointer stays null, which
    // the check below accepts.
    s.vc_copies = entries ? static_cast<ZV_ima_vc_range *>(std::calloc(size_t{entries} * c.max_groups,
                                                                        sizeof(ZV_ima_vc_range)))
                          : nullptr;
    if (!s.group_devices || !s.groups || (entries && !s.vc_copies))
        return raise(site, ZV_ERR_MEMORY_ALLOCATION);

    // Puts the queue number in bits 31-30; create has limited it to 0-3, so no bit is lost.
    s.event_word = c.event_queue << 30;
    // Set after every step that can fail, since ZVI_ImaSystemOf hides the record until then and a
    // failed create can be tried again.
    s.created = 1;
    s.handle = handle_make(ZVI_HANDLE_IMA_GROUP, 0, chip, ZVI_IMA_SYSTEM_INDEX);
    return ZV_OK;
}

} // namespace

// Returns the record even when its system is not created; callers that need a live one use
// ZVI_ImaSystemOf.
ZVI_ima_system *record(ZV_U32 chip) { return find<slot::Ima>(chip); }

ZVI_ima_group *group_of(ZVI_ima_system *s, ZV_U32 g)
{
    return s && s->groups && g < s->max_groups && s->groups[g].in_use ? &s->groups[g] : nullptr;
}

// Unlike group_of, this does not ask whether the group is in use, so a device slot can be reached
// before its group exists.
ZVI_ima_group_device *device_of(ZVI_ima_system *s, ZV_U32 g)
{
    return s && s->group_devices && g < s->max_groups ? &s->group_devices[g] : nullptr;
}

void defer_callback(ZV_U32 type, ZV_U32 group, ZV_U32 links) { pending.push_back({type, group, links}); }

ZV_status detach(RegistryCall &call, ZV_status s)
{
    // The lock goes first, so a callback can call back into the driver without meeting the lock
    // this call held.
    call.release();
    std::vector<Pending> run;
    // Emptying the list before the loop keeps the iteration valid if a callback defers more work,
    // and stops a nested detach from running the same entries twice.
    run.swap(pending);
    for (const Pending &p : run)
        if (ZV_callback cb = ZVI_RegistryGlobalLockEventCallback(p.type))
            reinterpret_cast<ZVI_event_callback>(cb)(0, p.group, p.links);
    return s;
}

ZV_status detach_error(RegistryCall &call, ZV_U32 code)
{
    const ZV_status s = ZVI_DebugCallback(ZVI_SOURCE, "ZVI_DetachError", __LINE__, code);
    return detach(call, s);
}

ZV_status post(ZVI_ima_system *s, ZVI_ima_group *g, ZV_U32 code, ZV_U32 p1, ZV_U32 p2, ZV_U32 a1, ZV_U32 a2)
{
    // ZVI_ImaCmdWrite does not look at the slot it overwrites, so the full check must come before
    // it. On a full queue nothing is written and no bandwidth moves.
    const uintptr_t block = ZVI_ImaGroupBlock(s, g->index);
    if (ZV_status st = ZVI_ImaCmdQueueCheck(g, block); ZV_ERROR_P(st))
        return st;
    ZVI_ImaCmdWrite(s, g, block, code, p1, p2, a1, a2);
    return ZV_OK;
}

ZV_status drain(ZVI_ima_system *s, ZVI_ima_group *g)
{
    if (ZVI_ima_wait_for_command_to_execute(s, g, ZVI_ImaGroupBlock(s, g->index)) != 0)
        return ZVI_ERROR(ZV_ERR_IMA_CMD_QUEUE_EMPTY_CHECK);
    return ZV_OK;
}

Op::Op(const Site &site, ZV_handle handle, Need need, Phase phase, bool committed)
{
    // System and group handles share one class, so the class check alone cannot tell them apart;
    // the is_system test below does.
    const uint64_t classes = class_set(need == Link ? ZVI_HANDLE_IMA_LINK : ZVI_HANDLE_IMA_GROUP);
    const auto h = decode_class(site, handle, classes, ZV_ERR_HANDLE);
    if (!h) {
        status_ = h.status();
        return;
    }
    if ((need == System && !is_system(handle)) || (need == Group && is_system(handle))) {
        status_ = raise(site, ZV_ERR_HANDLE);
        return;
    }
    chip_ = h->chip;
    // From here the registry call belongs to the Op, and the record is looked up under it so that
    // its state cannot change in between.
    call_.emplace(site, phase, chip_, state_first);
    if (!*call_) {
        status_ = call_->status();
        return;
    }
    s = ZVI_ImaSystemOf(chip_);
    if (!s) {
        refuse(ZV_ERR_IMA_SYSTEM_NOT_INITIALIZED);
        return;
    }
    if (committed && !s->committed) {
        refuse(ZV_ERR_IMA_SYS_COMMIT_NOT_DONE);
        return;
    }
    if (need == Group) {
        /* The index must name a group of this system that exists. */
        const ZV_U32 gi = group_index(handle);
        // Before commit there is no group block to point at, so groups are not looked up at all.
        // The handle's index must also agree with the group number: group 3 has index 1437 + 3 =
        // 1440.
        g = s->committed ? group_of(s, gi) : nullptr;
        if (!g || h->index != ZVI_IMA_GROUP_DEVICE_FIRST + gi) {
            refuse(ZV_ERR_IMA_GROUP_NOT_INITIALIZED);
            return;
        }
        block = ZVI_ImaGroupBlock(s, gi);
    } else if (need == Link) {
        // The low 16 bits of the index are the link number. The link records are allocated by
        // commit, hence the null test.
        const ZV_U32 n = h->index & 0xFFFF;
        if (!s->links || n >= s->total_links) {
            refuse(ZV_ERR_IMA_LINK_NOT_INITIALIZED);
            return;
        }
        l = &s->links[n];
    }
}

} // namespace zvi::ima

using namespace zvi;
using namespace zvi::ima;

extern "C" {

ZV_status ZVI_DetachStatus(zvi::RegistryCall *call, ZV_status status) { return detach(*call, status); }

ZV_status ZVI_DetachError(zvi::RegistryCall *call, ZV_U32 code) { return detach_error(*call, code); }

/* ---- word copies ---- */

void zvi_words_to_zelbus(uintptr_t destination, const ZV_U32 *source, ZV_U32 bytes)
{
    // Whole words only: a count of 10 copies 8 bytes and drops the last two.
    for (ZV_U32 w = 0; w < bytes / 4; w++)
        zvl_be_store32(destination + 4 * w, source[w]);
}

void zvi_words_from_zelbus(ZV_U32 *destination, uintptr_t source, ZV_U32 bytes)
{
    for (ZV_U32 w = 0; w < bytes / 4; w++)
        destination[w] = zvl_be_load32(source + 4 * w);
}

void zvi_clear_zelbus(uintptr_t destination, ZV_U32 bytes)
{
    for (ZV_U32 w = 0; w < bytes / 4; w++)
        zvl_be_store32(destination + 4 * w, 0);
}

/* ---- system ---- */

ZVI_ima_system *ZVI_ImaSystemOf(ZV_U32 chip)
{
    ZVI_ima_system *s = record(chip);
    return s && s->created ? s : nullptr;
}

ZV_U32 ZVI_ImaDeviceSubtype(ZV_U32 chip)
{
    const ZVI_ima_system *s = record(chip);
    // Without a record the answer is 0, which is also the index of the first UPI port, so callers
    // cannot tell the two apart.
    return s ? s->interface_index : 0;
}

ZV_handle ZV_ImaSystemCreate(ZV_U32 chip, const ZV_ima_system *config)
{
    const zvi::Site site = ZVI_SITE;
    /* Four chips at most; whether this one is brought up is asked with the
       state, under the lock. */
    if (chip > 3)
        return zvi::raise(site, ZV_ERR_ZELVANE);
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    const ZV_ima_system &c = *config;
    // Values 0-3 name a UPI port with its own index; 4-19 all share the one TDI index.
    const bool upi = c.port_interface <= 3;
    if (!upi && c.port_interface > 19)
        return zvi::raise(site, ZV_ERR_CONFIG);
    if ((c.cell_period & 0x7FFFFFFFu) == 0)
        return zvi::raise(site, ZV_ERR_IMA_ILLEGAL_CELL_PERIOD);
    /* A cell period needs its whole microseconds: every division below is by them. */
    if (!(c.cell_period & 0x80000000u) && (c.cell_period >> 16) == 0)
        return zvi::raise(site, ZV_ERR_IMA_ILLEGAL_CELL_PERIOD);
    // The period must divide a second evenly: 40 ms passes with 25 ticks, 30 ms is refused because
    // 1000 % 30 is 10.
    if (c.tick_period < 20 || c.tick_period > 500 || 1000 % c.tick_period != 0)
        return zvi::raise(site, ZV_ERR_IMA_SYSTEM_INVALID_TICK_PERIOD);
    if (c.alarm_set_time == 0 || c.alarm_clear_time == 0 || c.alarm_set_time % c.tick_period != 0 ||
        c.alarm_clear_time % c.tick_period != 0)
        return zvi::raise(site, ZV_ERR_IMA_SYSTEM_INVALID_ALARM_PERIOD);
    if (c.max_groups > c.max_links)
        return zvi::raise(site, ZV_ERR_IMA_NUM_GROUPS_GREATER_THAN_NUM_LINKS);
    if (c.event_queue > 3)
        return zvi::raise(site, ZV_ERR_IMA_SYSTEM_INVALID_EVENT_QUEUE);
    if (c.max_groups == 0)
        return zvi::raise(site, ZV_ERR_IMA_ILLEGAL_N_GROUPS);
    if (c.max_links > ZVI_IMA_MAX_LINKS)
        return zvi::raise(site, ZV_ERR_CONFIG);
    bool first = false, second = false, ext = false;
    // The flags accumulate over the list, so one device in mode 3 and another in mode 1 turn on
    // both lookups. A null list leaves all three off.
    for (const ZV_ima_atm_device *d = c.lookup_modes; d && !atm_terminator(*d); d++) {
        switch (d->lookup_mode) {
        case 4: case 8: case 12: case 13: first = second = true; break;
        case 1: case 6: case 10: case 11: second = true; break;
        case 3: case 7: first = true; break;
        default: break;
        }
        if (d->ext_stats == 1)
            ext = true;
    }
    // The checks above read just the arguments; everything from here on depends on chip state and
    // needs the lock.
    zvi::RegistryCall call(site, zvi::Phase::BeforeSysCommit, chip, zvi::state_first);
    if (!call)
        return call.status();
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeatureIma))
        return zvi::raise(site, ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    /* G.bond publishes its group tables through the thread-arbiter bases
       the engine reads its memory from: a chip carries one of the two. */
    if (zvi::find<zvi::slot::Gbond>(chip))
        return zvi::raise(site, ZV_ERR_RESOURCE_CONFLICT);
    ZV_U8 iface = ZVI_IMA_TDI_INDEX, kind = kTdiKindCode;
    ZV_U16 phy_base = 0;
    if (upi) {
        iface = static_cast<ZV_U8>(c.port_interface);
        kind = kUpiKindCodes[iface];
        phy_base = static_cast<ZV_U16>(ZVI_ImaUpiPhyOffset(chip));
    } else if (ZV_status st = ZVI_VirtualTdiBase(chip, &phy_base); ZV_ERROR_P(st)) {
        return st;
    }
    ZVI_ima_system *s = record(chip);
    if (!s) {
        // Zeroed memory matters: fill frees the record's array pointers before allocating, and
        // they must be null the first time.
        s = static_cast<ZVI_ima_system *>(std::calloc(1, sizeof(ZVI_ima_system)));
        if (!s)
            return zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION);
        s->allocated = 1;
        // Until the install succeeds this function owns the record and must free it. Afterwards
        // the registry slot holds it, so a failing fill leaves it there for the next create to
        // reuse.
        if (ZV_status st = zvi::install<zvi::slot::Ima>(site, chip, s); ZV_ERROR_P(st)) {
            std::free(s);
            return st;
        }
    } else if (s->created) {
        return zvi::raise(site, ZV_ERR_DUPLICATE);
    }
    if (ZV_status st = fill(site, chip, *s, c, upi, iface, kind, phy_base, first, second, ext); ZV_ERROR_P(st))
        return st;
    return s->handle;
}

ZV_status ZV_ImaSystemExtend(ZV_handle system, const ZV_ima_system_extend *extend)
{
    const zvi::Site site = ZVI_SITE;
    const auto h = zvi::decode_class(site, system, zvi::class_set(ZVI_HANDLE_IMA_GROUP), ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    if (!extend || extend->port_interface > 19)
        return zvi::raise(site, ZV_ERR_CONFIG);
    zvi::RegistryCall call(site, zvi::Phase::BeforeSysCommit, h->chip, zvi::state_first);
    if (!call)
        return call.status();
    ZVI_ima_system *s = record(h->chip);
    if (!s)
        return zvi::raise(site, ZV_ERR_IMA_SYSTEM_NOT_CREATED);
    if (!s->bandwidth_set)
        return zvi::raise(site, ZV_ERR_IMA_MULTIPORT_MUST_SET_MAX_BANDWIDTH);
    const ZV_U32 iface = extend->port_interface <= 3 ? extend->port_interface : ZVI_IMA_TDI_INDEX;
    // A port can be given links once; a second extend for it, or one naming the port used at
    // create, is refused.
    if (s->links_per_interface[iface] != 0)
        return zvi::raise(site, ZV_ERR_IMA_EXTEND_PORT_IN_USE);
    // Testing the count alone first keeps the sum from wrapping. With 200 links present, 55 more
    // pass and 56 are refused.
    if (extend->links > 255 || s->total_links + extend->links > ZVI_IMA_MAX_LINKS)
        return zvi::raise(site, ZV_ERR_CONFIG);
    s->links_per_interface[iface] = static_cast<ZV_U8>(extend->links);
    // Links added to an early interface push up the bases of those after it. This is harmless
    // before commit, when no link records exist yet.
    link_bases(*s);
    s->total_links = static_cast<ZV_U16>(s->total_links + extend->links);
    return ZV_OK;
}

ZV_status ZV_ImaSystemDelete(ZV_handle system)
{
    const zvi::Site site = ZVI_SITE;
    const auto h = zvi::decode_class(site, system, zvi::class_set(ZVI_HANDLE_IMA_GROUP), ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, h->chip, zvi::state_first);
    if (!call)
        return call.status();
    ZVI_ima_system *s = ZVI_ImaSystemOf(h->chip);
    if (!s)
        return detach_error(call, ZV_ERR_IMA_SYSTEM_NOT_INITIALIZED);
    // Groups go before the system. If that fails, the system stays created so the delete can be
    // repeated.
    if (!ZVI_ima_group_set_null(s->group_set))
        if (ZV_status st = ZVI_ImaGroupDeleteAll(h->chip); ZV_ERROR_P(st))
            return detach(call, st);
    // The record stays installed with its arrays; this flag alone makes later lookups treat the
    // system as gone.
    s->created = 0;
    return detach(call, ZV_OK);
}

namespace {

/* What a commit took, given back when a later step of it fails: the
   system's chip areas and the groups' VCRT blocks (entries of `vprt`). */
void commit_unwind(ZV_U32 chip, ZVI_ima_system &s, uintptr_t vprt, ZV_U32 vcrt_groups)
{
    // vcrt_groups counts the allocations that succeeded, so entries this commit never filled are
    // not touched.
    for (ZV_U32 g = 0; g < vcrt_groups; g++) {
        const uintptr_t entry = vprt + uintptr_t{s.vcrt_base + g} * 8u;
        if (const ZV_U32 bus = zvi::atm::VprtVcrt::load(entry)) {
            /* the block's address is read back from chip memory: a word that
               names no block of the VCRT bus frees nothing */
            uintptr_t host = 0;
            if (!ZV_ERROR_P(ZVI_HostOfChipWord(chip, ZVI_VCRT_VBUS, bus, 8, &host)))
                (void)ZVI_host_free(chip, ZVI_VCRT_VBUS, host);
            zvi::atm::VprtVcrt::store(entry, 0);
        }
    }
    const struct {
        ZV_U32 vbus;
        uintptr_t &host;
    } areas[] = {{ZVI_IMA_VBUS_GROUPS, s.groups_area}, {ZVI_IMA_VBUS_LINKS, s.link_blocks},
                 {ZVI_IMA_VBUS_DELAY, s.delay},         {ZVI_IMA_VBUS_AREA2, s.area2},
                 {ZVI_IMA_VBUS_GLOBAL, s.global}};
    for (const auto &a : areas)
        if (a.host) {
            (void)ZVI_host_free(chip, a.vbus, a.host);
            // Clearing the address through the reference makes a second unwind free nothing.
            a.host = 0;
        }
    // These two point inside groups_area, so they are reset rather than freed.
    s.common = s.blocks = 0;
    s.common_bus = s.link_bus = s.global_bus = s.delay_bus = s.area2_bus = 0;
}

} // namespace

ZV_status ZVI_ImaSystemCommit(ZV_U32 chip)
{
    ZVI_ima_system *s = ZVI_ImaSystemOf(chip);
    if (!s)
        return ZV_OK;
    std::free(s->links);
    // At least one element is requested, so a null result can be read as out of memory.
    s->links = static_cast<ZVI_ima_link_record *>(std::calloc(s->total_links ? s->total_links : 1,
                                                              sizeof(ZVI_ima_link_record)));
    if (!s->links)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    const ZV_U32 G = s->max_groups, L = s->total_links;
    /* A refusal after memory was taken gives every piece back. */
    uintptr_t vprt = 0;
    ZV_U32 vcrt_groups = 0;
    auto fail = [&](ZV_status st) {
        commit_unwind(chip, *s, vprt, vcrt_groups);
        return st;
    };
    ZV_U32 bus20 = 0;
    // One allocation holds the G group areas, the common area and then the G data blocks. For two
    // groups the common area starts at 65,536, the blocks at 102,408, and the total is 110,600
    // bytes.
    if (!take(chip, ZVI_IMA_VBUS_GROUPS, G * (ZVI_IMA_GROUP_AREA + ZVI_IMA_BLOCK_BYTES) + ZVI_IMA_COMMON_BYTES, 32,
              s->groups_area, bus20) ||
        !take(chip, ZVI_IMA_VBUS_LINKS, L * ZVI_IMA_LINK_BLOCK_BYTES, 32, s->link_blocks, s->link_bus))
        return fail(ZVI_ERROR(ZV_ERR_IMA_MALLOC));
    s->common = s->groups_area + G * ZVI_IMA_GROUP_AREA;
    s->common_bus = bus20 + G * ZVI_IMA_GROUP_AREA;
    s->blocks = s->common + ZVI_IMA_COMMON_BYTES;
    // Fills the first 1400 bytes of the common area; the rest keeps the zeros written by take.
    zvi_words_to_zelbus(s->common, zvi_ima_common_data, ZVI_IMA_COMMON_WORDS * 4);
    // 64 bytes for each cell of each link's delay depth: 10 links at depth 128 take 81,920 bytes.
    // The largest case, 255 links at 32,768, still fits 32 bits.
    if (!take(chip, ZVI_IMA_VBUS_DELAY, L * s->depth * 64u, 32, s->delay, s->delay_bus) ||
        !take(chip, ZVI_IMA_VBUS_AREA2, L * 8u * 64u, 32, s->area2, s->area2_bus) ||
        !take(chip, ZVI_IMA_VBUS_GLOBAL, ZVI_IMA_GLOBAL_BYTES, 16, s->global, s->global_bus))
        return fail(ZVI_ERROR(ZV_ERR_IMA_MALLOC));
    wr(s->global, kGlobalTsPerTick, s->ts_per_tick);

    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm)
        return fail(ZVI_ERROR(ZV_ERR_CONFIG));
    ZV_U32 size = 0;
    const ZV_U32 table = s->interface_index;
    if (table < ZVI_ATM_VPVC_TABLES && atm->vprt[table] && !atm->vprt_direct[table]) {
        /* Group g is the virtual PHY base + g of its port kind: the TDM
           ports' from the TDI base on, a UPI port's from its IMA PHY offset. */
        ZV_U16 base = s->phy_base;
        if (table == ZVI_IMA_TDI_INDEX && ZV_ERROR_P(ZVI_VirtualTdiBase(chip, &base)))
            return fail(ZVI_ERROR(ZV_ERR_ZDRV));
        s->vcrt_base = base;
        if (s->vcrt_size != 0) {
            /* every group's entry inside the table the ATM commit laid out */
            if (ZV_U32{base} + G > atm->vprt_entries[table])
                return fail(ZVI_ERROR(ZV_ERR_CONFIG));
            size = s->vcrt_size;
            vprt = atm->vprt[table];
            // The count advances only after a success: a failure at group 3 leaves it at 3, and
            // the unwind frees the blocks of groups 0-2.
            for (ZV_U32 g = 0; g < G; g++, vcrt_groups++)
                if (ZV_status st = ZVI_VcrtAlloc(chip, vprt + uintptr_t{base + g} * 8u, 0, size); ZV_ERROR_P(st))
                    return fail(st);
        }
    }
    // Stays 0 when there is no indirect table or no VC range, which marks the groups as having no
    // VCRT block.
    for (ZV_U32 g = 0; g < G; g++)
        s->group_devices[g].vcrt_size = size;

    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip);
    if (!ta)
        return fail(ZVI_ERROR(ZV_ERR_ZDRV));
    // The order is the contract: entry k is written to thread-arbiter resource 227 + k, so moving
    // one would hand the engine the wrong base.
    const ZV_U32 bases[] = {s->common_bus, s->delay_bus, s->area2_bus, s->link_bus, s->global_bus};
    for (ZV_U32 k = 0; k < 5; k++)
        if (ZV_status st = ZVI_TaResBSet(ta, ZVI_IMA_TA_COMMON + k, bases[k]); ZV_ERROR_P(st))
            return fail(st);
    ZVI_tpt *tpt = zvi::find<zvi::slot::Tpt>(chip);
    for (ZV_U32 g = 0; g < G; g++)
        if (ZV_status st = ZVI_TptAllocateIma(tpt, g); ZV_ERROR_P(st))
            return fail(st);
    // Last, so operations that require a committed system are refused until all memory and bases
    // are in place.
    s->committed = 1;
    return ZV_OK;
}

void ZVI_ImasDisplay(ZV_U32, ZV_U32 chip) { (void)record(chip); }

uintptr_t ZVI_MemoryVbusBase(ZV_U32 chip, ZV_U32 vbus)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    return map ? ZVI_MemoryOffsetOfVbank(ZVI_MemoryVbankOfVirtualBus(map, vbus)) : 0;
}

/* ---- command queue ---- */

void ZVI_ImaCmdWrite(ZVI_ima_system *s, ZVI_ima_group *g, uintptr_t block, ZV_U32 code, ZV_U32 p1, ZV_U32 p2,
                     ZV_U32 a1, ZV_U32 a2)
{
    // Slots are 12 bytes each and start 4 bytes into the queue; index 3 lies at kQueue + 40.
    const ZV_U32 slot = blk::kQueue + 4 + 12 * (g->write_index & 31);
    // Bit 30 is kept from the slot because it marks the last one of the ring; bit 31 marks the
    // command as pending. Code 2 with p1 = 5 and p2 = 7 gives 0x82005007. Neither p1 nor p2 is
    // masked, so values of 4096 or more would spill into the next field.
    const ZV_U32 word = (rd(block, slot) & 0x40000000u) | 0x80000000u | (code & 0xF) << 24 | p1 << 12 | p2;
    wr(block, slot + 4, a1);
    wr(block, slot + 8, a2);
    // The word with the pending bit goes in after both arguments, so a slot never shows as pending
    // with stale arguments.
    wr(block, slot, word);
    const ZV_U32 door = kGlobalDoorbell + 4 * (g->index / 32);
    // One bit per group, highest bit first: group 37 is 0x04000000 in the second word. The read
    // and OR keep other groups' requests.
    wr(s->global, door, rd(s->global, door) | 0x80000000u >> (g->index % 32));
    g->write_index = (word & 0x40000000u) ? 0 : g->write_index + 1;
    /* A link's commands carry its id bit; the rate is the one its add took. */
    const ZV_U32 rate = a1 ? g->link_rate[std::countl_zero(a1)] : 0;
    if (code == 1) {
        s->remaining -= rate;
    } else if (code == 2 || code == 12) {
        g->restart_mask ^= a1;
        // A link still marked in rx_pending_removal gets no refund from this command.
        if (!(a1 & g->rx_pending_removal))
            s->remaining += rate;
    }
}

ZV_status ZVI_ImaCmdQueueCheck(const ZVI_ima_group *g, uintptr_t block)
{
    // Slots are filled in ring order, so the next one still pending means that the queue is full.
    if (rd(block, blk::kQueue + 4 + 12 * (g->write_index & 31)) & 0x80000000u)
        return ZVI_ERROR(ZV_ERR_IMA_CMD_QUEUE_FULL);
    return ZV_OK;
}

ZV_U32 ZVI_ima_wait_for_command_to_execute(ZVI_ima_system *, ZVI_ima_group *, uintptr_t block)
{
    for (ZV_U32 waits = 0;;) {
        ZV_U32 i = 0;
        // Stops at the first slot still pending; reaching 32 means the engine has taken every
        // command.
        while (i < 32 && !(rd(block, blk::kQueue + 4 + 12 * i) & 0x80000000u))
            i++;
        if (i == 32)
            return 0;
        if (waits++ == kWaits)
            return ZV_ERR_IMA_CMD_QUEUE_EMPTY_CHECK;
        ZVL_Delay(kWaitUs);
    }
}

ZV_U32 ZVI_ImaCmdQueueEmpty(ZVI_ima_system *, uintptr_t block)
{
    // A single scan without waiting. Zero means empty; a nonzero result is the bare error code,
    // not a raised status.
    for (ZV_U32 i = 0; i < 32; i++)
        if (rd(block, blk::kQueue + 4 + 12 * i) & 0x80000000u)
            return ZV_ERR_IMA_CMD_QUEUE_EMPTY_CHECK;
    return 0;
}

/* ---- group sets ---- */

ZV_U32 ZVI_ima_group_set_null(const ZV_U32 *set)
{
    // Looks at all 192 bits, including those past group 167, so the set must be cleared before
    // first use.
    for (ZV_U32 w = 0; w < ZVI_IMA_SET_WORDS; w++)
        if (set[w])
            return 0;
    return 1;
}

ZV_U32 ZVI_ima_group_set_member(const ZV_U32 *set, ZV_U32 g)
{
    // The range test comes first so that a large g never indexes past the set. Group 35 is bit
    // 0x10000000 of word 1.
    return g < ZVI_IMA_NO_GROUP && (set[g / 32] & 0x80000000u >> (g % 32)) ? 1 : 0;
}

void ZVI_ima_group_set_add_group(ZV_U32 *set, ZV_U32 g)
{
    // Numbers of 168 and above are ignored without an error.
    if (g < ZVI_IMA_NO_GROUP)
        set[g / 32] |= 0x80000000u >> (g % 32);
}

void ZVI_ima_group_set_remove_group(ZV_U32 *set, ZV_U32 g)
{
    if (g < ZVI_IMA_NO_GROUP)
        set[g / 32] &= ~(0x80000000u >> (g % 32));
}

void ZVI_ima_group_set_remove_all_groups(ZV_U32 *set) { std::memset(set, 0, 4 * ZVI_IMA_SET_WORDS); }

ZV_U32 ZVI_ima_group_set_new_member(const ZV_U32 *set)
{
    // Finds the lowest free number but does not claim it; the caller has to add it. A full set
    // returns 168.
    for (ZV_U32 g = 0; g < ZVI_IMA_NO_GROUP; g++)
        if (!ZVI_ima_group_set_member(set, g))
            return g;
    return ZVI_IMA_NO_GROUP;
}

void ZVI_ima_group_set_make(ZV_U32 *copy, const ZV_U32 *set)
{
    std::memcpy(copy, set, 4 * ZVI_IMA_SET_WORDS);
    // Groups 160-167 sit in the top byte of the last word, so clearing its low 12 bits loses no
    // member.
    copy[ZVI_IMA_SET_WORDS - 1] &= ~0xFFFu;
}

ZV_U32 ZVI_ima_iterator_start(ZV_U32 *iterator, const ZV_U32 *set)
{
    ZVI_ima_group_set_make(iterator, set);
    // Adding one to 0xFFFFFFFF wraps to 0, so the search begins at group 0. Working on a copy lets
    // the caller change the original set during the walk.
    return ZVI_ima_iterator_next(iterator, 0xFFFFFFFFu);
}

ZV_U32 ZVI_ima_iterator_next(ZV_U32 *iterator, ZV_U32 previous)
{
    for (ZV_U32 g = previous + 1; g < ZVI_IMA_NO_GROUP; g++)
        if (ZVI_ima_group_set_member(iterator, g)) {
            // Each group is taken out of the copy as it is returned. The walk goes upward from
            // previous and ends with 168, so callers loop until they see ZVI_IMA_NO_GROUP.
            ZVI_ima_group_set_remove_group(iterator, g);
            return g;
        }
    return ZVI_IMA_NO_GROUP;
}

} // extern "C"
