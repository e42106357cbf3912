/*
 * The policer module: init, the public dispatch over the three kinds, the
 * internal entry points, and the wrap-prevention thread of the V2 policers.
 * See zvi_policer.h for the life cycle and the invariants.
 */
#define ZVI_SOURCE "../sources/core/zvi_policer"
#include "core/zvi_status.h"

#include "core/zvi_policer.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <type_traits>
#include <utility>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_heap.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_resource_allocate.h"
#include "core/utility/zvi_utility.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_brg.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "hardware/zelvane3/zvi_hw_policer.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"

static_assert(offsetof(ZVI_policer_module, ops) == 0, "the core reads the record's head as ZVI_policer_ops");
static_assert(sizeof(ZV_policer_limits_v2) == 12 && sizeof(ZV_policer_limits_v1) == 6 &&
              sizeof(ZV_policer_limits_atm) == 4);
// The first operand makes the check pass where pointers are not 4 bytes wide, so the 16-byte
// layout is enforced on 32-bit builds alone.
static_assert(sizeof(void *) != 4 || sizeof(ZV_module_policer) == 16);

namespace {

/* Kind of each handle subtype: 0 ATM, 1-3 V1, 4 V2 policer, 5 V2 action. */
constexpr ZV_U32 kPolicerTypes[ZVI_POLICER_SUBTYPES] = {0, 1, 1, 1, 2, 2};

// One slot for each chip number that the handle's chip mask can leave, so made[] covers the whole
// range of the field.
constexpr ZV_U32 kMaxChips = ZVI_HANDLE_CHIP_MASK + 1;
// Periods in this module are in microseconds while clocks are in Hz; this factor converts between
// them.
constexpr ZV_U32 kMicroseconds = 1000000;

/* Wrap prevention: the thread and what paces it. */
constexpr ZV_U32 kWrapVbus = 2;
constexpr ZV_U32 kWrapBlockSize = 16;
constexpr ZV_U32 kWrapEntryPoint = 104;
constexpr ZV_U32 kWrapTguOwner = 30;
constexpr ZV_U32 kWrapSlotMask = 1023;
constexpr ZV_U8 kKindOneBrg = 1; /* one TGU, one BRG */
constexpr ZV_U8 kKindBrgPair = 0; /* one TGU, a chained BRG pair */
constexpr ZV_U32 kDivisorMax = 0xFFFF;

/* The wrap-prevention parameter block (chip memory, 16 bytes), read by the thread. */
struct WrapWord0 : zvl::Reg<WrapWord0, 0x0, zvl::WO> {
    static constexpr Field last_internal{0, 16}; /* internal count - 1, 0 without internal policers; bits 31-16: 0 */
};
struct WrapWord1 : zvl::Reg<WrapWord1, 0x4, zvl::WO> {
    static constexpr Field last_external{16, 16}; /* 16384 + external count - 1, 0 without external policers */
    static constexpr Field slot_mask{0, 16};      /* 1023 */
};
// Ten external policers: 16384 + 10 - 1 = 16393 = 0x4009 in the upper half, and 1023 = 0x03FF in
// the lower half.
static_assert(WrapWord1::pack(WrapWord1::last_external(16384 + 9), WrapWord1::slot_mask(1023)) == 0x400903FFu);

/* A BRG's divisor word, as the BRG commit writes it. */
struct BrgDivisor : zvl::Reg<BrgDivisor, 0x0> {
    static constexpr Field divisor{0, 16};
    static constexpr Field chained{29, 2}; /* 3: paced by the generator before it */
    static constexpr Field enable{31, 1};
};
// Enable gives 0x80000000 and chained 3 << 29 gives 0x60000000, together 0xE0000000; the divisor
// fills the low 16 bits unchanged.
static_assert(BrgDivisor::pack(BrgDivisor::enable(1), BrgDivisor::chained(3), BrgDivisor::divisor(27850)) ==
              (0xE0000000u | 27850));

/* Records this module made, by chip: what release and a failed init free. */
ZVI_policer_module *made[kMaxChips];

// Returns null when the allocation fails. The zero fill matters: a null slot means "not offered"
// to the dispatchers, and null pointers let release_module free a record that was only partly
// built. The memory goes back through free().
template <typename T> T *new_cleared()
{
    auto *p = static_cast<T *>(ZVI_dirty_malloc(sizeof(T)));
    if (p)
        memset(p, 0, sizeof(T));
    return p;
}

/* Everything of the chip's module, and its entry when it still holds it. */
void release_module(ZV_U32 chip)
{
    // A chip out of range or without a record is a plain return, so release may be called for a
    // chip that was never initialised.
    ZVI_policer_module *m = chip < kMaxChips ? made[chip] : nullptr;
    if (!m)
        return;
    // The entry is dropped before anything is freed, so a second release of the same chip finds
    // nothing.
    made[chip] = nullptr;
    // The registry slot is emptied only while it still points at this record; another record
    // installed there stays in place.
    if (const zvi::ChipContext c = zvi::ChipContext::of(chip); c && c.find<zvi::slot::Policer>() == m)
        c.install<zvi::slot::Policer>(nullptr);
    if (ZVI_policer_module_data *d = m->data) {
        if (d->v2) {
            // The hardware layer's part hangs off v2, so it has to be released while v2 can still
            // be read.
            ZVI_HwPolicerRegistryRelease(d->v2->hw);
            free(d->v2);
        }
        // Either limits pointer is null when its kind was not configured or its step was not
        // reached; free() accepts that.
        free(d->limits_v1);
        free(d->limits_atm);
        free(d);
    }
    free(m);
}

/* A failed init leaves no module on the chip. */
ZV_status ZVI_PolicerInitError(ZV_status status, ZV_U32 chip)
{
    // The status passes through unchanged, so an init step can release the module and report its
    // own error in one return.
    release_module(chip);
    return status;
}

/* ---- the neighbours' positions (not configured: answered here) ------------------------- */

ZV_status v1_limits(ZV_U32 chip, const ZV_policer_limits_v1 *limits, ZVI_policer_type_ops *ops)
{
    /* Without an interworking module no interworking global record exists. */
    return zvi::module_call<&ZVI_features_ops::v1_policer>(
        [] { return ZVI_DebugCallback(ZVI_SOURCE, "ZVI_IwPolicerSetLimits", __LINE__, ZV_ERR_IW_GLOBAL_UNDEFINED); },
        chip, limits, ops);
}

/* A failed init gives back the interworking limits its V1 step took. */
void v1_give_back(ZV_U32 chip)
{
    (void)zvi::module_call<&ZVI_features_ops::v1_policer>(ZV_status{ZV_OK}, chip, nullptr, nullptr);
}

ZV_status atm_limits(ZV_U32 chip, const ZV_policer_limits_atm *limits, ZVI_policer_type_ops *ops)
{
    constexpr ZV_U32 kAtmPolicerFeature = 84;
    /* Without an ATM module no ATM policer record exists. */
    return zvi::module_call<&ZVI_features_ops::atm_policer>(
        [chip] {
            // The feature check chooses the code: a nonzero answer means the device has the
            // feature but nobody initialised it, zero means the device does not offer it.
            const ZV_U32 code = ZVI_DpsFeatureCheckStatus(chip, 0, 0, kAtmPolicerFeature)
                                    ? ZV_ERR_FEATURE_UNINITIALIZED
                                    : ZV_ERR_DPS_FEATURE_UNAVAILABLE;
            return ZVI_DebugCallback(ZVI_SOURCE, "ZVI_SysAtmPolicerSetLimits", __LINE__, code);
        },
        chip, limits, ops);
}

/* ---- init steps ------------------------------------------------------------------------ */

ZV_status ZVI_PolicerV2Init(ZV_U32 chip, const ZV_policer_limits_v2 &limits, ZVI_policer_module_data &d)
{
    if (!ZVI_HwPolicerSupported())
        return ZVI_ERROR(ZV_ERR_POLICER_NOT_SUPPORTED);
    // The state is stored in the module data at once, not in a local, so that a later failure in
    // this step is cleaned up by the caller through ZVI_PolicerInitError.
    if (!(d.v2 = new_cleared<ZVI_policer_v2_state>()))
        return ZVI_ERROR(ZV_ERR_POLICER_MODULE_ALLOCATION);
    // These counts are read again after init: the internal and external ones set the
    // wrap-prevention period and the last indexes in the thread's parameter block.
    d.v2->int_policers = limits.int_policers;
    d.v2->ext_policers = limits.ext_policers;
    d.v2->action_profiles = limits.action_profiles;
    return ZVI_HwPolicerInitialize(chip, limits.int_policers, limits.ext_policers, limits.action_profiles);
}

ZV_status ZVI_PolicerV1Init(ZV_U32 chip, const ZV_policer_limits_v1 &limits, ZVI_policer_module_data &d)
{
    // The module keeps its own copy, because the caller's structure need not outlive init and the
    // interworking layer is handed the address of this one.
    if (!(d.limits_v1 = new_cleared<ZV_policer_limits_v1>()))
        return ZVI_ERROR(ZV_ERR_POLICER_MODULE_ALLOCATION);
    *d.limits_v1 = limits;
    // Starts out zeroed, so a slot that the callee does not fill is copied below as empty and is
    // refused at dispatch.
    ZVI_policer_type_ops given{};
    if (ZV_status s = v1_limits(chip, d.limits_v1, &given); ZV_ERROR_P(s))
        return s;
    /* A V1 policer is created, deleted, modified, read, reset and displayed;
       nothing more. */
    ZVI_policer_type_ops &t = d.type[ZV_POLICER_V1];
    // Clearing the whole block first leaves the slots not copied below null. An internal call such
    // as the PCE count on a V1 handle therefore ends in ZV_ERR_POLICER_FUNCTION_NOT_SUPPORTED.
    t = ZVI_policer_type_ops{};
    t.create = given.create;
    t.remove = given.remove;
    t.modify = given.modify;
    t.statistics = given.statistics;
    t.statistics_reset = given.statistics_reset;
    t.display = given.display;
    return ZV_OK;
}

ZV_status ZVI_PolicerAtmInit(ZV_U32 chip, const ZV_policer_limits_atm &limits, ZVI_policer_module_data &d)
{
    // As in the V1 step, the copy belongs to the module data from here on, and release_module
    // frees it if the step fails.
    if (!(d.limits_atm = new_cleared<ZV_policer_limits_atm>()))
        return ZVI_ERROR(ZV_ERR_POLICER_MODULE_ALLOCATION);
    *d.limits_atm = limits;
    ZVI_policer_type_ops given{};
    if (ZV_status s = atm_limits(chip, d.limits_atm, &given); ZV_ERROR_P(s))
        return s;
    /* An ATM policer also attaches to and detaches from an object. */
    ZVI_policer_type_ops &t = d.type[ZV_POLICER_ATM];
    // The PCE, action and frame-length slots stay null for this kind; only the eight copied here
    // can be reached.
    t = ZVI_policer_type_ops{};
    t.create = given.create;
    t.remove = given.remove;
    t.modify = given.modify;
    t.statistics = given.statistics;
    t.statistics_reset = given.statistics_reset;
    t.display = given.display;
    t.attach = given.attach;
    t.detach = given.detach;
    return ZV_OK;
}

/* ---- dispatch --------------------------------------------------------------------------- */

/* The kind of a policer handle, from its class and subtype (before any lock). */
zvi::Result<ZV_U32> kind_of(const zvi::Site &site, ZV_handle handle)
{
    if (zvi::handle_class(handle) != ZVI_HANDLE_POLICER)
        return zvi::Failure{zvi::raise(site, ZV_ERR_HANDLE)};
    const ZV_U32 subtype = zvi::handle_subtype(handle);
    // The range test has to come first, since the subtype indexes the table. Subtype 3 gives kind
    // 1, subtypes 4 and 5 give kind 2, and subtype 6 or more is refused if the table has six
    // entries.
    if (subtype >= ZVI_POLICER_SUBTYPES || kPolicerTypes[subtype] >= ZVI_POLICER_TYPES)
        return zvi::Failure{zvi::raise(site, ZV_ERR_POLICER_TYPE)};
    return kPolicerTypes[subtype];
}

/* The module data of the handle's chip: ZV_ERR_HANDLE for a chip the driver
   does not have, ZV_ERR_POLICER_REGISTRY_UNDEFINED without the module. */
zvi::Result<ZVI_policer_module_data *> data_of_handle(const zvi::Site &site, ZV_handle handle)
{
    const ZV_U32 chip = zvi::handle_chip(handle);
    // The chip field of a handle can hold numbers above the count of chips present, so it is
    // compared with that count before any registry lookup.
    if (chip >= ZVI_RegistryGlobalLockNZelvanes())
        return zvi::Failure{zvi::raise(site, ZV_ERR_HANDLE)};
    if (ZVI_policer_module_data *d = ZVI_PolicerResourcesGet(chip))
        return d;
    return zvi::Failure{zvi::raise(site, ZV_ERR_POLICER_REGISTRY_UNDEFINED)};
}

// The function pointer type of the member that Slot names. Applying .* to an lvalue yields a
// reference, which is stripped so that the slot can be copied into a local.
template <auto Slot> using SlotFn = std::remove_reference_t<decltype(std::declval<ZVI_policer_type_ops &>().*Slot)>;

/* A public call on a policer handle: kind, lock, the chip's data, the slot of
   the kind's block (empty: ZV_ERR_POLICER_TYPE_UNDEFINED), then `call`. */
template <auto Slot, typename Call> ZV_status on_policer(const zvi::Site &site, ZV_handle handle, Call call)
{
    // The handle's form is checked without the lock because it needs no chip state; a malformed
    // handle never takes the lock.
    const auto kind = kind_of(site, handle);
    if (!kind)
        return kind.status();
    // The object lives until the function returns, so the module lookup, the slot read and the
    // worker itself all run within the registry call.
    zvi::RegistryCall lock(site, zvi::Phase::Initialised);
    if (!lock)
        return lock.status();
    const auto d = data_of_handle(site, handle);
    if (!d)
        return d.status();
    // The kind is used directly as an index into type[], so the values in kPolicerTypes must agree
    // with the ZV_policer_type numbering used by init and create.
    const SlotFn<Slot> fn = d->type[*kind].*Slot;
    if (!fn)
        return zvi::raise(site, ZV_ERR_POLICER_TYPE_UNDEFINED);
    return call(fn);
}

/* A public action call: subtype 5, lock, the chip's data and V2 state, the V2
   slot (empty: ZV_ERR_ZDRV), then `call`. */
template <auto Slot, typename Call> ZV_status on_action(const zvi::Site &site, ZV_handle handle, Call call)
{
    // Both class and subtype must match. A plain V2 policer (subtype 4) is refused here even
    // though it shares its kind, and its operations block, with actions.
    if (zvi::handle_class(handle) != ZVI_HANDLE_POLICER ||
        zvi::handle_subtype(handle) != ZVI_POLICER_SUBTYPE_ACTION)
        return zvi::raise(site, ZV_ERR_HANDLE);
    zvi::RegistryCall lock(site, zvi::Phase::Initialised);
    if (!lock)
        return lock.status();
    const auto d = data_of_handle(site, handle);
    if (!d)
        return d.status();
    // Tells a chip configured without V2 limits apart from one whose V2 block merely lacks this
    // slot, which is the next error.
    if (!d->v2)
        return zvi::raise(site, ZV_ERR_POLICER_NOT_SUPPORTED);
    const SlotFn<Slot> fn = d->type[ZV_POLICER_V2].*Slot;
    if (!fn)
        return zvi::raise(site, ZV_ERR_ZDRV);
    return call(fn);
}

// What an internal entry point accepts: Policer takes any known subtype, Action only subtype 5,
// V2Policer any subtype whose kind is V2.
enum class Need { Policer, Action, V2Policer };

/* An internal entry point (no lock of its own): class, subtype, kind, the
   chip's data, the slot (empty: ZV_ERR_POLICER_FUNCTION_NOT_SUPPORTED). */
template <auto Slot, typename Call> ZV_U32 internal(const zvi::Site &site, ZV_handle handle, Need need, Call call)
{
    if (zvi::handle_class(handle) != ZVI_HANDLE_POLICER)
        return zvi::raise(site, ZV_ERR_HANDLE);
    const ZV_U32 subtype = zvi::handle_subtype(handle);
    // Tested before the range check, so a wrong subtype on an action call reports ZV_ERR_HANDLE
    // and not ZV_ERR_POLICER_TYPE.
    if (need == Need::Action && subtype != ZVI_POLICER_SUBTYPE_ACTION)
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (subtype >= ZVI_POLICER_SUBTYPES || kPolicerTypes[subtype] >= ZVI_POLICER_TYPES)
        return zvi::raise(site, ZV_ERR_POLICER_TYPE);
    const ZV_U32 kind = kPolicerTypes[subtype];
    // An ATM or V1 handle stops here with a type error, before the chip's data or the slot is
    // looked at.
    if (need == Need::V2Policer && kind != ZV_POLICER_V2)
        return zvi::raise(site, ZV_ERR_POLICER_TYPE);
    // No registry call is opened on this path, so keeping the module in place during the call is
    // up to the caller.
    const auto d = data_of_handle(site, handle);
    if (!d)
        return d.status();
    const SlotFn<Slot> fn = d->type[kind].*Slot;
    if (!fn)
        return zvi::raise(site, ZV_ERR_POLICER_FUNCTION_NOT_SUPPORTED);
    // The worker's result may be a status or a handle; errors raised above come back in the same
    // 32-bit word.
    return call(fn);
}

/* ---- wrap prevention --------------------------------------------------------------------- */

ZV_status ZVI_PolicerWrapPrevBrgInit(const ZVI_policer_v2_state &v2, ZVI_brg_entry *brg)
{
    const ZV_U32 clock = ZVI_RegistrySystemClock();
    const ZV_U32 fs = ZVI_HwBrgSysClockDivisorFactorGet();
    const ZV_U32 fd = ZVI_HwBrgDivisorFactorGet();
    const ZV_U32 dec = ZVI_HwBrgDivisorDecrement();
    const ZV_U32 period = ZVI_PolicerWrapPrevPeriod(&v2);
    using B = BrgDivisor;
    if (v2.brg_count == 1) {
        // The divisor is the system clock count of one period over the fixed factors, less what
        // the generator adds itself. With a 100 MHz clock, fs * fd = 2, dec = 1 and a period of
        // 1,000 microseconds: 100,000 / 2 - 1 = 49,999.
        const ZV_U32 v = zvi_32x32_32(period, clock, fs * fd * kMicroseconds) - dec;
        // Catches both ends: a period too long for 16 bits, and one so short that subtracting dec
        // wraps below zero to a huge unsigned value.
        if (v > kDivisorMax)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        // The bits are ORed in, which is right only over a clear word;
        // ZVI_PolicerWrapPreventionTguAlloc resets the entry when it takes the generator.
        brg[v2.brg].divisor |= B::pack(B::enable(1), B::divisor(v));
        return ZV_OK;
    }
    /* The first generator runs at its largest divisor and paces the second. */
    brg[v2.brg].divisor |= B::pack(B::enable(1), B::divisor(kDivisorMax));
    // Output rate of the first generator in Hz. With a 100 MHz clock, fd = 1, fs = 2 and dec = 1
    // it is 100,000,000 / 131,072 = 762. Rounding down makes the resulting period slightly
    // shorter, never longer, than asked for.
    const ZV_U32 paced = clock / (fd * fs * (dec + kDivisorMax));
    // Continuing that example with the full period of 36,507,221 microseconds: 36,507,221 * 762 /
    // 1,000,000 = 27,818, less 1 gives a divisor of 27,817.
    const ZV_U32 v = zvi_32x32_32(period, paced, fd * kMicroseconds) - dec;
    if (v > kDivisorMax)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    brg[v2.brg2].divisor |= B::pack(B::enable(1), B::chained(3), B::divisor(v));
    return ZV_OK;
}

ZV_status ZVI_PolicerWrapPreventionConfig(ZV_U32 chip)
{
    const ZVI_policer_module_data *d = ZVI_PolicerResourcesGet(chip);
    if (!d)
        return ZVI_ERROR(ZV_ERR_POLICER_REGISTRY_UNDEFINED);
    ZVI_policer_v2_state *v2 = d->v2;
    if (!v2)
        return ZVI_ERROR(ZV_ERR_POLICER_V2_REGISTRY_UNDEFINED);
    // The count and the numbers come from the two allocation phases. A cleared state has brg_count
    // 0 and is refused, so a commit without prior allocation cannot program TGU 0 and BRG 0 by
    // accident.
    if ((v2->brg_count != 1 && v2->brg_count != 2) || v2->tgu >= ZVI_TGU_COUNT || v2->brg >= ZVI_BRG_COUNT ||
        (v2->brg_count == 2 && v2->brg2 >= ZVI_BRG_COUNT))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_tgu_registry *tgus = zvi::find<zvi::slot::Tgu>(chip);
    ZVI_brg_entry *brgs = zvi::find<zvi::slot::Brg>(chip);
    if (!tgus || !brgs)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // In a chained pair the second generator produces the final period, so that one must drive the
    // thread; the first only paces it.
    const ZV_U32 feeding = v2->brg_count == 1 ? v2->brg : v2->brg2;

    /* The parameter block. */
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    // Zero is the allocator's failure answer, hence the test below.
    const ZV_U32 block = ZVI_memalloc(ZVI_MemoryVbankOfVirtualBus(map, kWrapVbus), kWrapBlockSize, kWrapBlockSize);
    if (!block)
        return ZVI_ERROR(ZV_ERR_POLICER_V2_WRAP_PREV_PARAMS_TABLE_ALLOCATION);
    // Two addresses of the same block: the chip address is given to the thread, the host address
    // is used for the stores from here.
    v2->wrap_chip = block;
    v2->wrap_host = block + ZVI_MemoryOffsetOfVirtualBus(map, kWrapVbus);
    // Only the first two of the four words are written afterwards; the clear leaves the rest at
    // zero.
    ZVI_memclr(v2->wrap_host, kWrapBlockSize);
    // The field holds the last index, not the count: 1,000 internal policers give 999. The test
    // for zero keeps the subtraction from wrapping.
    WrapWord0::store(v2->wrap_host,
                     WrapWord0::pack(WrapWord0::last_internal(v2->int_policers ? v2->int_policers - 1 : 0)));
    // External policers are numbered from ZVI_POLICER_EXT_OFFSET, so with an offset of 16384 and
    // 2,048 of them the last index is 16384 + 2047 = 18431.
    WrapWord1::store(v2->wrap_host,
                     WrapWord1::pack(WrapWord1::last_external(v2->ext_policers
                                                                  ? ZVI_POLICER_EXT_OFFSET + v2->ext_policers - 1
                                                                  : 0),
                                     WrapWord1::slot_mask(kWrapSlotMask)));

    /* The thread: its data pointer, entry point, pace and mode. */
    ZVI_tgu_entry &e = tgus->entry[v2->tgu];
    e.serial_id = 0;
    e.word1 = 0;
    // The thread reaches its parameters through the chip address; the host address would mean
    // nothing to it.
    e.tcr3 = block;
    ZV_U32 pc = 0;
    ZV_U16 scratch[4] = {};
    // The thread's serial number is its TGU number plus the first serial, cut to 8 bits. The call
    // returns in pc the value that the mode setting below needs.
    if (ZV_status s = ZVI_SaPctInstall(chip, kWrapEntryPoint, 0, 1, (ZV_U8)((v2->tgu + ZVI_TGU_FIRST_SERIAL) & 0xFF),
                                       &pc, nullptr, scratch);
        ZV_ERROR_P(s))
        return s;
    ZV_U32 rmux = 0;
    // The mux value depends on both the TGU and the generator feeding it, so it can be worked out
    // only after the choice of feeding above.
    if (ZV_status s = ZVI_HwTguBrgRmux(v2->tgu, feeding, &rmux); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_HwTguThreadModeSet(tgus, v2->tgu, 1, 1, rmux, 0, 3, pc, 0); ZV_ERROR_P(s))
        return s;
    // The generators are enabled last: when an earlier step fails, their divisor words have not
    // been touched.
    return ZVI_PolicerWrapPrevBrgInit(*v2, brgs);
}

} // namespace

extern "C" {

/* ---- init, release ---------------------------------------------------------------------------- */

ZV_status ZVI_PolicerModuleInit(ZV_U32 zvid, void *module)
{
    const ZV_U32 chip = zvi::handle_chip(zvid);
    // Without the global registry there is no chip count to compare with, so its presence is
    // tested first.
    if (!ZVI_RegistryGlobalLockGet() || chip >= ZVI_RegistryGlobalLockNZelvanes())
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    const auto *config = static_cast<const ZV_module_policer *>(module);
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // A chip holds one policer module at a time; a second init is refused and leaves the existing
    // one alone.
    if (zvi::find<zvi::slot::Policer>(chip))
        return ZVI_ERROR(ZV_ERR_ZDRV_MODULE_ALREADY_INITIALIZED);

    auto *m = new_cleared<ZVI_policer_module>();
    if (!m)
        return ZVI_ERROR(ZV_ERR_POLICER_MODULE_ALLOCATION);
    if (!(m->data = new_cleared<ZVI_policer_module_data>())) {
        free(m);
        return ZVI_ERROR(ZV_ERR_POLICER_MODULE_ALLOCATION);
    }
    // These two sit in the head of the record, which the core calls through ZVI_policer_ops:
    // wrap_prevention in the allocation phases, then commit.
    m->ops.commit = ZVI_PolicerCommit;
    m->ops.wrap_prevention = ZVI_PolicerWrapPreventionTguAlloc;
    m->display = ZVI_PolicerDisplay;
    m->pce_increment = ZVI_PolicerIncrementPceResCount;
    m->pce_decrement = ZVI_PolicerDecrementPceResCount;
    m->action_get = ZVI_PolicerGetPolicerAction;
    m->action_pce_increment = ZVI_PolicerActionIncrementPceResCount;
    m->action_pce_decrement = ZVI_PolicerActionDecrementPceResCount;
    m->frame_length_correction = ZVI_PolicerGetFrameLengthCorrection;
    // Installed before the per-kind steps, so ZVI_PolicerResourcesGet already finds the data while
    // they run.
    if (ZV_status s = zvi::install<zvi::slot::Policer>(ZVI_SITE, chip, m); ZV_ERROR_P(s)) {
        // made[] does not know the record yet, so release_module could not free it; both
        // allocations are given back by hand.
        free(m->data);
        free(m);
        return s;
    }
    // From this line on the module is owned through made[], and each later failure goes through
    // ZVI_PolicerInitError.
    made[chip] = m;
    ZVI_policer_module_data &d = *m->data;
    d.action_flag = config->action_flag;

    /* V2, V1, ATM: a failing step leaves the later ones undone. */
    if (config->limits_v2)
        if (ZV_status s = ZVI_PolicerV2Init(chip, *config->limits_v2, d); ZV_ERROR_P(s))
            return ZVI_PolicerInitError(s, chip);
    if (config->limits_v1)
        if (ZV_status s = ZVI_PolicerV1Init(chip, *config->limits_v1, d); ZV_ERROR_P(s))
            return ZVI_PolicerInitError(s, chip);
    if (config->limits_atm)
        if (ZV_status s = ZVI_PolicerAtmInit(chip, *config->limits_atm, d); ZV_ERROR_P(s)) {
            /* The V1 step changed the interworking layer's counts, which
               outlive this module's records: they go back too. */
            if (config->limits_v1)
                v1_give_back(chip);
            return ZVI_PolicerInitError(s, chip);
        }
    return ZV_OK;
}

void ZVI_PolicerRelease(ZV_U32 chip) { release_module(chip); }

ZVI_policer_module_data *ZVI_PolicerResourcesGet(ZV_U32 chip)
{
    const ZVI_policer_module *m = zvi::find<zvi::slot::Policer>(chip);
    // Callers get null both for a chip without the module and for a record without data, and need
    // to test only once.
    return m ? m->data : nullptr;
}

/* ---- allocation and commit --------------------------------------------------------------------- */

ZV_U32 ZVI_PolicerWrapPrevPeriod(const ZVI_policer_v2_state *state)
{
    /* The time in which a 32-bit counter at the system clock wraps, shared
       among the policers in steps of 1,024, with a margin of 15%. */
    const ZV_U32 wrap = zvi_64x32_32(1, 0, kMicroseconds, ZVI_RegistrySystemClock());
    // Up to 1,023 policers keep the whole time; 1,024 halve it. With 5,000, 5,000 >> 10 is 4, so
    // the time is divided by 5: 8,589,934 microseconds, or 7,301,443 after the margin. The added 1
    // also rules out a division by zero.
    const ZV_U32 share = wrap / (((state->int_policers + state->ext_policers) >> 10) + 1);
    return zvi_32x32_32(share, 85, 100);
}

// Called twice per allocation: phase 0 files a request for a TGU and its generators, any other
// phase collects what was granted. Both must have run before ZVI_PolicerCommit, which programs the
// resources recorded here.
ZV_status ZVI_PolicerWrapPreventionTguAlloc(ZVI_alloc_context *a, ZV_U32 phase)
{
    if (!a)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZVI_policer_module_data *d = ZVI_PolicerResourcesGet(a->chip);
    if (!d)
        return ZVI_ERROR(ZV_ERR_POLICER_REGISTRY_UNDEFINED);
    ZVI_policer_v2_state *v2 = d->v2;
    // Without V2 policers there is no counter to guard, so nothing is requested and the allocation
    // goes on.
    if (!v2)
        return ZV_OK;
    ZVI_tgu_registry *t = a->tgu;
    if (!t || !a->brg)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The request table is bounded by both the hardware's TGU count and the array's size; the
    // smaller one applies.
    const ZV_U32 slots = ZVI_HwTguCount() < ZVI_TGU_REQUESTS ? ZVI_HwTguCount() : ZVI_TGU_REQUESTS;

    if (phase == 0) {
        const ZV_U32 r = t->request_count;
        if (r >= slots)
            return ZVI_ERROR(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS);
        t->request_count = (ZV_U8)(r + 1);
        // Remembers which request is ours, because the later phase has to find the same entry
        // again.
        a->word.policer = r;
        ZVI_tgu_request &q = t->request[r];
        memset(&q, 0, sizeof q);
        snprintf(q.name, sizeof q.name, "%s", "policer wrap prev");
        // One generator is enough while the period stays within its longest; beyond that the
        // divisor would not fit in 16 bits, and a chained pair is asked for. The count chosen here
        // also steers the later phase and the divisor setup.
        const bool pair = ZVI_PolicerWrapPrevPeriod(v2) > ZVI_BrgMaxPeriod();
        v2->brg_count = pair ? 2 : 1;
        q.kind = pair ? kKindBrgPair : kKindOneBrg;
        return ZV_OK;
    }

    const ZV_U32 r = a->word.policer;
    // An index left over from a phase 0 that failed or never ran is caught here by the bounds and
    // the granted mark.
    if (r >= slots || r >= t->request_count || !t->request[r].granted)
        return ZVI_ERROR(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS);
    const ZVI_tgu_request &q = t->request[r];
    // The second generator's number is checked only for a pair, since it has no meaning in a
    // request for one.
    if (q.tgu >= ZVI_TGU_COUNT || q.brg >= ZVI_BRG_COUNT || (v2->brg_count == 2 && q.brg2 >= ZVI_BRG_COUNT))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_tgu_entry &e = t->entry[q.tgu];
    // The entry is only claimed and cleared here; its data pointer and mode follow at commit, in
    // ZVI_PolicerWrapPreventionConfig.
    e.owner = kWrapTguOwner;
    e.control = 0;
    e.serial_id = 0;
    e.word1 = 0;
    e.tcr3 = 0;
    a->brg[q.brg] = ZVI_brg_entry{ZVI_BRG_STATE_TIMING, 0};
    if (v2->brg_count == 2)
        a->brg[q.brg2] = ZVI_brg_entry{ZVI_BRG_STATE_TIMING, 0};
    // Copied out of the request into the V2 state, which is where the commit step looks for them.
    v2->tgu = q.tgu;
    v2->brg = q.brg;
    v2->brg2 = q.brg2;
    return ZV_OK;
}

ZV_status ZVI_PolicerCommit(ZV_U32 chip)
{
    const ZVI_policer_module_data *d = ZVI_PolicerResourcesGet(chip);
    // A chip with no module, or with V1 and ATM policers only, has nothing to commit, and that
    // counts as success.
    if (!d || !d->v2)
        return ZV_OK;
    if (!d->type[ZV_POLICER_V2].commit)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The V2 policers are committed before the thread that watches them is set up; if this fails,
    // the thread is not configured.
    if (ZV_status s = d->type[ZV_POLICER_V2].commit(chip); ZV_ERROR_P(s))
        return s;
    return ZVI_PolicerWrapPreventionConfig(chip);
}

/* ---- the public calls --------------------------------------------------------------------------- */

ZV_handle ZV_PolicerCreate(ZV_U32 chip, ZV_policer_type type, void *config)
{
    // The cast to unsigned turns a negative type into a large number, so one comparison covers
    // both ends before the value indexes type[].
    if ((ZV_U32)type >= ZVI_POLICER_TYPES)
        return ZVI_ERROR(ZV_ERR_POLICER_TYPE);
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, chip);
    if (!call)
        return call.status();
    ZVI_policer_module_data *d = ZVI_PolicerResourcesGet(chip);
    if (!d)
        return ZVI_ERROR(ZV_ERR_POLICER_REGISTRY_UNDEFINED);
    if (!d->type[type].create)
        return ZVI_ERROR(ZV_ERR_POLICER_TYPE_UNDEFINED);
    // The new handle and an error status share the return value, so callers must test it for an
    // error before using it as a handle.
    return d->type[type].create(chip, config);
}

ZV_status ZV_PolicerDelete(ZV_handle policer)
{
    return on_policer<&ZVI_policer_type_ops::remove>(ZVI_SITE, policer, [&](auto fn) { return fn(policer); });
}

ZV_status ZV_PolicerModify(ZV_handle policer, ZV_U32 command, void *config)
{
    return on_policer<&ZVI_policer_type_ops::modify>(ZVI_SITE, policer,
                                                     [&](auto fn) { return fn(policer, command, config); });
}

ZV_status ZV_PolicerStatistics(ZV_handle policer, void *statistics)
{
    return on_policer<&ZVI_policer_type_ops::statistics>(ZVI_SITE, policer,
                                                         [&](auto fn) { return fn(policer, statistics); });
}

ZV_status ZV_PolicerStatisticsReset(ZV_handle policer)
{
    return on_policer<&ZVI_policer_type_ops::statistics_reset>(ZVI_SITE, policer,
                                                               [&](auto fn) { return fn(policer); });
}

ZV_status ZV_PolicerAttach(ZV_handle object, ZV_handle policer)
{
    const auto kind = kind_of(ZVI_SITE, policer);
    if (!kind)
        return kind.status();
    // Only ATM policers can be attached. Testing the kind here gives V1 and V2 handles
    // ZV_ERR_UNSUPPORTED instead of the empty-slot error that on_policer would raise.
    if (*kind != ZV_POLICER_ATM)
        return ZVI_ERROR(ZV_ERR_UNSUPPORTED);
    return on_policer<&ZVI_policer_type_ops::attach>(ZVI_SITE, policer,
                                                     [&](auto fn) { return fn(object, policer); });
}

ZV_status ZV_PolicerDetach(ZV_handle object, ZV_handle policer)
{
    const auto kind = kind_of(ZVI_SITE, policer);
    if (!kind)
        return kind.status();
    if (*kind != ZV_POLICER_ATM)
        return ZVI_ERROR(ZV_ERR_UNSUPPORTED);
    // The worker receives only the object; the policer handle serves to check the kind and to find
    // the chip and its slot.
    return on_policer<&ZVI_policer_type_ops::detach>(ZVI_SITE, policer, [&](auto fn) { return fn(object); });
}

ZV_handle ZV_PolicerActionCreate(ZV_U32 chip, ZV_policer_action *action)
{
    if (!action)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, chip);
    if (!call)
        return call.status();
    const ZVI_policer_module_data *d = ZVI_PolicerResourcesGet(chip);
    if (!d)
        return ZVI_ERROR(ZV_ERR_POLICER_REGISTRY_UNDEFINED);
    if (!d->v2)
        return ZVI_ERROR(ZV_ERR_POLICER_NOT_SUPPORTED);
    if (!d->type[ZV_POLICER_V2].action_create)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The flag is passed on inverted: a configured action_flag of 0 becomes 1, and any other value
    // becomes 0.
    return d->type[ZV_POLICER_V2].action_create(chip, action, d->action_flag == 0 ? 1 : 0);
}

ZV_status ZV_PolicerActionModify(ZV_handle action_handle, ZV_policer_action *action)
{
    return on_action<&ZVI_policer_type_ops::action_modify>(ZVI_SITE, action_handle,
                                                           [&](auto fn) { return fn(action_handle, action); });
}

ZV_status ZV_PolicerActionDelete(ZV_handle action_handle)
{
    return on_action<&ZVI_policer_type_ops::action_delete>(ZVI_SITE, action_handle,
                                                           [&](auto fn) { return fn(action_handle); });
}

/* ---- internal entry points ------------------------------------------------------------------------ */

ZV_status ZVI_PolicerIncrementPceResCount(ZV_handle policer)
{
    // The V1 and ATM init steps leave this slot empty, so handles of those kinds get
    // ZV_ERR_POLICER_FUNCTION_NOT_SUPPORTED; the decrement below behaves the same way.
    return internal<&ZVI_policer_type_ops::pce_increment>(ZVI_SITE, policer, Need::Policer,
                                                          [&](auto fn) { return fn(policer); });
}

ZV_status ZVI_PolicerDecrementPceResCount(ZV_handle policer)
{
    return internal<&ZVI_policer_type_ops::pce_decrement>(ZVI_SITE, policer, Need::Policer,
                                                          [&](auto fn) { return fn(policer); });
}

ZV_handle ZVI_PolicerGetPolicerAction(ZV_handle policer)
{
    // Returns the action's handle or an error code in the same word, so the result has to be
    // tested before use.
    return internal<&ZVI_policer_type_ops::action_handle_get>(ZVI_SITE, policer, Need::Policer,
                                                              [&](auto fn) { return fn(policer); });
}

ZV_status ZVI_PolicerActionIncrementPceResCount(ZV_handle action_handle)
{
    // Takes the action's own handle, not that of a policer using it; ZVI_PolicerGetPolicerAction
    // leads from one to the other.
    return internal<&ZVI_policer_type_ops::action_pce_increment>(ZVI_SITE, action_handle, Need::Action,
                                                                 [&](auto fn) { return fn(action_handle); });
}

ZV_status ZVI_PolicerActionDecrementPceResCount(ZV_handle action_handle)
{
    return internal<&ZVI_policer_type_ops::action_pce_decrement>(ZVI_SITE, action_handle, Need::Action,
                                                                 [&](auto fn) { return fn(action_handle); });
}

ZV_status ZVI_PolicerGetFrameLengthCorrection(ZV_handle policer, ZV_U8 *value)
{
    // On any error raised before the worker is called, *value is left unwritten, so the status
    // must be checked first.
    return internal<&ZVI_policer_type_ops::frame_length_correction>(ZVI_SITE, policer, Need::V2Policer,
                                                                    [&](auto fn) { return fn(policer, value); });
}

void ZVI_PolicerDisplay(ZV_U32, ZV_handle) {}
void ZVI_PolicerGlobalDisplay(ZV_U32, ZV_handle) {}

} // extern "C"
