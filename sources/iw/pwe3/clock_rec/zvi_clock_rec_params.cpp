/*
 * Clock recovery: the parameters of the pseudowires (master saved, slaves
 * counted), their modification, the state, the forced holdover, the master's
 * delete and the clock-recovery events (see zvi_clock_rec.h).
 */
#define ZVI_SOURCE "../sources/iw/pwe3/zvi_clock_rec"
#include "core/zvi_status.h"

#include "iw/pwe3/clock_rec/zvi_clock_rec.h"

#include "core/memory/zvi_memory.h"
#include "core/system/zvi_cesop.h"
#include "core/system/zvi_modules.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "iw/pwe3/zvi_iw_cesop.h"
#include "zvl_access.h"

namespace zvi_crpar {
namespace {

// Bit number in the first word of a table entry (control bits 1). It serves as a shift for reading
// and as the bit argument of the atomic commands.
constexpr ZV_U32 kForceHoldover = 24;
// Bits of the word at offset 60 of a table entry (control bits 2). ZVI_ClockRecStateGet derives
// the state from them; kCb2TypeB is the one that a modification writes.
constexpr ZV_U32 kCb2InConvergence = 1u << 31, kCb2FirstPhaseError = 1u << 30, kCb2EndOfSetup = 1u << 9,
                 kCb2InHoldover = 1u << 6, kCb2Adaptive = 1u << 16, kCb2TypeB = 1u << 15;
// Set in an event's first word when the upper half of the second word carries an interface id.
constexpr ZV_U32 kEventInterface = 0x8000u;
constexpr ZV_U32 kNoInterface = 0xFFFFFFFFu;
constexpr ZV_U32 kVbusTables = 23;

// v & (v - 1) clears the lowest set bit, so only a power of two leaves 0: 64 & 63 is 0, but 96 &
// 95 is 64. Zero would pass that test and is excluded on its own.
bool cr_pow2(ZV_U64 v) { return v != 0 && (v & (v - 1)) == 0; }

bool cr_op_mode(ZV_U32 m)
{
    return m == ZV_CLOCK_REC_ADAPTIVE_TYPE_A || m == ZV_CLOCK_REC_ADAPTIVE_TYPE_B || m == ZV_CLOCK_REC_DIFFERENTIAL ||
           m == ZV_CLOCK_REC_DOCSIS;
}

/* Every check of a saved parameter set, in order; the interface id last. */
ZV_status cr_params_check(const ZVI_clock_rec_registry *r, const ZV_clock_rec_params &p)
{
    // The mode is checked first because its bit 0 chooses the group of checks further down.
    if (!cr_op_mode(p.op_mode))
        return ZVI_ERROR(ZV_ERR_IW_CESOP_FLOW_AGG_CLOCK_REC_OP_MODE);
    if (p.master > 1)
        return ZVI_ERROR(ZV_ERR_IW_CESOP_FLOW_AGG_CLOCK_REC_MASTER);
    const auto bad = [] { return ZVI_ERROR(ZV_ERR_CLOCK_REC_PARAMS_CONFIG); };
    if (p.statistics_enable > 1 || p.interrupt_mode > 1 || p.interrupt_queue > 3)
        return bad();
    if (p.direct_factor < 1 || p.direct_factor > 63 || p.integration_factor < 1 || p.integration_factor > 63)
        return bad();
    // Bit 0 of the mode selects the fields that matter. With it set, the periods and thresholds
    // are checked; with it clear, only the update period and the remote reference clock are, and
    // the other fields may hold anything.
    if (p.op_mode & 1u) {
        if (!cr_pow2(p.divisor_update_period) || p.divisor_update_period > 128)
            return bad();
        // Both periods are powers of two, so this order also makes the error period a whole
        // multiple of the update period: with an update period of 64, 32 is refused and 64 or 128
        // pass.
        if (!cr_pow2(p.freq_error_period) || p.freq_error_period > 32768 ||
            p.freq_error_period < p.divisor_update_period)
            return bad();
        if (p.allowed_dummy_packets > 1024)
            return bad();
        if (p.phase_error_threshold < 1 || p.phase_error_threshold > 0xFFFFFFu)
            return bad();
        // The lower threshold must be strictly below the maximum: 10 with 10 is refused, 10 with
        // 11 passes.
        if (p.pm_threshold < 1 || p.pm_threshold > 63 || p.max_pm_threshold < 1 || p.max_pm_threshold > 63 ||
            p.pm_threshold >= p.max_pm_threshold || p.pm_error_threshold == 0)
            return bad();
    } else {
        // The limit of 128 applies to the other branch only; here any power of two is accepted.
        if (!cr_pow2(p.divisor_update_period))
            return bad();
        // 0 skips the range check; any other clock must lie within 15 to 600 MHz, both ends
        // included.
        if (p.remote_diff_ref_clock != 0 &&
            (p.remote_diff_ref_clock < 15000000u || p.remote_diff_ref_clock > 600000000u))
            return ZVI_ERROR(ZV_ERR_CLOCK_REC_DIFFERENTIAL_REF_CLOCK_NOT_IN_RANGE);
    }
    if (p.holdover_counter_limit != 0 && !cr_pow2(p.holdover_counter_limit))
        return bad();
    if (p.average_divisor_factor < 1 || p.average_divisor_factor > 15)
        return bad();
    // Callers index interfaces[] with this id once the check has passed, so the id check must
    // remain part of this function.
    return ZVI_ClockRecValidIfIDCheck(p.interface_id, r);
}

/* The registry and the interface's table entry (host address). */
ZV_status cr_entry_of(const ZVI_clock_rec_registry *r, ZV_U32 id, uintptr_t *entry)
{
    // The null test here lets callers pass on the result of a registry lookup without testing it
    // themselves.
    if (!r)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_REGISTRY_UNDEFINED);
    if (ZV_status s = ZVI_ClockRecValidIfIDCheck(id, r); ZV_ERROR_P(s))
        return s;
    *entry = ZVI_ClockRecTableEntry(r, id);
    if (!*entry)
        return ZVI_ERROR(ZV_ERR_ZDRV); /* before the commit laid the tables out */
    return ZV_OK;
}

/* Force holdover through the memory manager's atomic bit commands: the firmware writes bit 25 of the
   same word at any time. */
ZV_status cr_holdover(ZVI_clock_rec_registry *r, ZV_U32 id, bool set)
{
    uintptr_t e = 0;
    if (ZV_status s = cr_entry_of(r, id, &e); ZV_ERROR_P(s))
        return s;
    const bool is_set = ((zvl_be_load32(e) >> kForceHoldover) & 1u) != 0;
    // Asking for the state that already holds is an error, not a silent success, in both
    // directions.
    if (set && is_set)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_FORCE_HOLDOVER_IS_SET);
    if (!set && !is_set)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_FORCE_HOLDOVER_IS_CLEARED);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(r->chip);
    if (!map)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U8 zmm = ZVI_MemoryBusOfVirtualBus(map, kVbusTables);
    // The atomic command takes the chip address, not the host address in `e`. Both name the first
    // word of the same entry, so id 2 lies two entry sizes past the base.
    const ZV_U32 address = r->clock_rec_base + id * ZVI_CLOCK_REC_ENTRY;
    return set ? ZVI_ZmmAtomicBitSet(r->chip, zmm, kForceHoldover, address)
               : ZVI_ZmmAtomicBitClear(r->chip, zmm, kForceHoldover, address);
}

/* The channel of a modification that rewrites the interface: it must exist and run no clock recovery. */
ZV_status cr_channel_stopped(ZV_handle channel)
{
    // A missing operations table, a failing view and a channel not yet created all end in the same
    // error.
    const ZVI_pwe3_channel_ops *ops = ZVI_CesopPwe3Channel();
    ZVI_pwe3_channel_view v{};
    if (!ops || !ops->view || ZV_ERROR_P(ops->view(channel, &v)) || !v.created)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (v.clock_rec_enabled)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_NOT_DISABLED);
    return ZV_OK;
}

// One row describes a parameter that can be changed alone. The member pointer lets one loop check
// all rows and a second one write them.
struct CrModField {
    ZV_U32 bit;   /* the modify bit */
    ZV_U32 shift; /* in control bits 1 */
    ZV_U32 width;
    // Both bounds are inclusive.
    ZV_U32 low, high;
    ZV_U8 ZV_clock_rec_params::*field;
};

// The ranges repeat those of cr_params_check and must be changed together with them. Shift and
// width place the value in the entry's first word: direct factor 5 at shift 12 becomes 0x5000
// under the mask 0x3F000.
constexpr CrModField kModFields[] = {
    {ZVI_CLOCK_REC_MOD_INT_MODE, 22, 1, 0, 1, &ZV_clock_rec_params::interrupt_mode},
    {ZVI_CLOCK_REC_MOD_INT_QUEUE, 0, 2, 0, 3, &ZV_clock_rec_params::interrupt_queue},
    {ZVI_CLOCK_REC_MOD_STATS, 23, 1, 0, 1, &ZV_clock_rec_params::statistics_enable},
    {ZVI_CLOCK_REC_MOD_DIRECT, 12, 6, 1, 63, &ZV_clock_rec_params::direct_factor},
    {ZVI_CLOCK_REC_MOD_INTEGRATION, 6, 6, 1, 63, &ZV_clock_rec_params::integration_factor},
    {ZVI_CLOCK_REC_MOD_AVERAGE, 2, 4, 1, 15, &ZV_clock_rec_params::average_divisor_factor},
};

} // namespace
} // namespace zvi_crpar

using namespace zvi_crpar;

extern "C" {

ZV_status ZVI_ClockRecParamsCheckAndSave(ZVI_clock_rec_registry *r, const ZV_clock_rec_params *p, ZV_handle pseudowire)
{
    if (!r)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_REGISTRY_UNDEFINED);
    if (!p)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_PARAM_NOT_SET);
    if (ZV_status s = cr_params_check(r, *p); ZV_ERROR_P(s))
        return s;
    // The index is valid because the parameter check ended with the interface id.
    ZVI_clock_rec_interface &itf = r->interfaces[p->interface_id];
    if (p->master == 1) {
        // An interface has one master at a time; a second is refused and the saved parameters
        // stay.
        if (itf.master_defined)
            return ZVI_ERROR(ZV_ERR_CLOCK_REC_MASTER_ALREADY_DEFINED);
        itf.params = *p;
        itf.master_defined = 1;
        itf.master_handle = pseudowire;
        return ZV_OK;
    }
    // A slave can join only after its master. Its own parameters have been checked but are not
    // stored; it is only counted, and that count later blocks the master's delete.
    if (!itf.master_defined)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_MASTER_UNDEFINED);
    itf.slaves++;
    return ZV_OK;
}

ZV_U32 ZVI_ClockRecCommand(void) { return ZVI_CLOCK_REC_MOD_MASK; }

ZV_status ZVI_ClockRecParamsModify(ZV_U32 chip, ZV_U32 mask, ZV_U32 id, ZV_U32 flags, ZV_handle channel,
                                   const ZV_clock_rec_params *p)
{
    if (!p)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_PARAM_NOT_SET);
    // Bit 0 of the flags picks the registry: 1 for the framer interface, 0 for the TDM interface.
    const ZV_U32 pi = (flags & 1u) ? ZVI_CESOP_IF_FRAMER : ZVI_CESOP_IF_TDM;
    ZVI_clock_rec_registry *r = ZVI_ClockRecRegistryGet(chip, pi);
    uintptr_t e = 0;
    if (ZV_status s = cr_entry_of(r, id, &e); ZV_ERROR_P(s))
        return s;
    ZVI_clock_rec_interface &itf = r->interfaces[id];
    /* Every value is checked before anything changes. */
    if (mask & ZVI_CLOCK_REC_MOD_OP_MODE) {
        if (ZV_status s = cr_channel_stopped(channel); ZV_ERROR_P(s))
            return s;
        // A change of mode alone can only move between the two adaptive types. Other modes need a
        // whole new set through ZVI_CLOCK_REC_MOD_ALL.
        if (p->op_mode != ZV_CLOCK_REC_ADAPTIVE_TYPE_A && p->op_mode != ZV_CLOCK_REC_ADAPTIVE_TYPE_B)
            return ZVI_ERROR(ZV_ERR_CLOCK_REC_PARAMS_CONFIG);
    }
    // This pass only checks. Writing in the same loop would leave earlier fields changed when a
    // later one is refused.
    for (const CrModField &f : kModFields)
        if ((mask & f.bit) && (p->*f.field < f.low || p->*f.field > f.high))
            return ZVI_ERROR(ZV_ERR_CLOCK_REC_PARAMS_CONFIG);
    if (mask & ZVI_CLOCK_REC_MOD_ALL) {
        if (ZV_status s = cr_channel_stopped(channel); ZV_ERROR_P(s))
            return s;
        /* a whole new set passes the checks a saved one passed */
        if (ZV_status s = cr_params_check(r, *p); ZV_ERROR_P(s))
            return s;
    }
    /* control bits 1: read once, written once */
    ZV_U32 cb1 = zvl_be_load32(e);
    if (mask & ZVI_CLOCK_REC_MOD_OP_MODE) {
        itf.params.op_mode = p->op_mode;
        // The type B flag lives in the second control word, so it has its own read and write,
        // which keep the other bits as read.
        ZV_U32 cb2 = zvl_be_load32(e + 60);
        cb2 = p->op_mode == ZV_CLOCK_REC_ADAPTIVE_TYPE_B ? (cb2 | kCb2TypeB) : (cb2 & ~kCb2TypeB);
        zvl_be_store32(e + 60, cb2);
    }
    for (const CrModField &f : kModFields)
        if (mask & f.bit) {
            itf.params.*f.field = p->*f.field;
            // For the average factor, width 4 and shift 2 give the mask 0x3C, and a value of 5
            // becomes 0x14. The saved parameters and the table word are updated together.
            const ZV_U32 field = ((1u << f.width) - 1u) << f.shift;
            cb1 = (cb1 & ~field) | (ZV_U32{p->*f.field} << f.shift & field);
        }
    // A mask with ZVI_CLOCK_REC_MOD_ALL alone skips this store and goes on to the table reset.
    if (mask & (ZVI_CLOCK_REC_MOD_MASK & ~ZVI_CLOCK_REC_MOD_ALL))
        zvl_be_store32(e, cb1);
    if (mask & ZVI_CLOCK_REC_MOD_ALL) {
        // The whole set replaces the saved one, including fields changed singly above.
        itf.params = *p;
        return ZVI_ClockRecTableReset(chip, id, channel, 1);
    }
    return ZV_OK;
}

ZV_status ZVI_ClockRecStateGet(ZV_U32 id, const ZVI_clock_rec_registry *r, ZV_clock_rec_state *state)
{
    uintptr_t e = 0;
    if (ZV_status s = cr_entry_of(r, id, &e); ZV_ERROR_P(s))
        return s;
    if (!state)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    // The word is read once, so that all the tests below judge the same moment.
    const ZV_U32 cb2 = zvl_be_load32(e + 60);
    // The order of the tests is the priority. Until setup has ended nothing else counts, and
    // holdover then hides the rest. With bits 9, 16, 30 and 31 all set the answer is convergence,
    // tested before phase error. Without the adaptive bit only setup, holdover or locked can
    // result.
    if (!(cb2 & kCb2EndOfSetup))
        *state = ZV_CLOCK_REC_STATE_SETUP;
    else if (cb2 & kCb2InHoldover)
        *state = ZV_CLOCK_REC_STATE_HOLDOVER;
    else if ((cb2 & kCb2Adaptive) && (cb2 & kCb2InConvergence))
        *state = ZV_CLOCK_REC_STATE_CONVERGENCE;
    else if ((cb2 & kCb2Adaptive) && (cb2 & kCb2FirstPhaseError))
        *state = ZV_CLOCK_REC_STATE_PHASE_ERROR;
    else
        *state = ZV_CLOCK_REC_STATE_LOCKED;
    return ZV_OK;
}

ZV_status ZVI_ClockRecHoldoverSet(ZV_U32 id, ZVI_clock_rec_registry *r) { return cr_holdover(r, id, true); }

ZV_status ZVI_ClockRecHoldoverClear(ZV_U32 id, ZVI_clock_rec_registry *r) { return cr_holdover(r, id, false); }

ZV_status ZVI_ClockRecHoldoverForced(ZV_U32 id, ZVI_clock_rec_registry *r, ZV_U32 *forced)
{
    uintptr_t e = 0;
    if (ZV_status s = cr_entry_of(r, id, &e); ZV_ERROR_P(s))
        return s;
    *forced = (zvl_be_load32(e) >> kForceHoldover) & 1u;
    return ZV_OK;
}

ZV_status ZVI_ClockRecMasterDelete(ZVI_clock_rec_registry *r, ZV_U32 id, ZV_U32 is_master)
{
    if (!r)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_REGISTRY_UNDEFINED);
    if (ZV_status s = ZVI_ClockRecValidIfIDCheck(id, r); ZV_ERROR_P(s))
        return s;
    ZVI_clock_rec_interface &itf = r->interfaces[id];
    if (is_master) {
        // Slaves must be deleted first, as they depend on the master's saved parameters.
        if (itf.slaves != 0)
            return ZVI_ERROR(ZV_ERR_CLOCK_REC_MASTER_DELETED_SLAVE_EXIST);
        // Only the flag and the handle are reset. The old parameters stay in place until the next
        // master overwrites them.
        itf.master_defined = 0;
        itf.master_handle = ZVI_CLOCK_REC_NO_MASTER;
        return ZV_OK;
    }
    // The guard keeps the count from going below 0 when more slaves are deleted than were counted.
    if (itf.slaves > 0)
        itf.slaves--;
    return ZV_OK;
}

/* Event context: no lock, no driver state. The callbacks return nothing; the answer is 1 when one
   was called. */
ZV_U32 ZVI_ClockRecDispatchEvent(ZV_U32 chip, ZV_U32 word0, ZV_U32 word1, ZV_callback callback)
{
    const auto fn = reinterpret_cast<ZVI_event_fn>(callback);
    // Without a callback the answer is the interface bit itself, 0x8000 or 0, and not 1.
    if (!fn)
        return word0 & kEventInterface;
    if (!ZVI_CesopInitialized(chip))
        fn(kNoInterface, word0, 0);
    // With word0 0x8000 and word1 0x00050000 the callback gets interface 5; with the bit clear it
    // gets 0xFFFFFFFF. The first event word is passed on unchanged.
    fn((word0 & kEventInterface) ? word1 >> 16 : kNoInterface, word0, 0);
    return 1;
}

} // extern "C"
