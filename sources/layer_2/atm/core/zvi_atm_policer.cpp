// UPC policing tables (see zvi_atm_policer.h): the record and its commit,
// the entry arithmetic (GCRA increments and limits in time-stamp ticks), the
// policer module's ATM block, the public UPC calls, the cell-switching
// reference check, RSXT entries and the display.
#define ZVI_SOURCE "../sources/layer_2/atm/core/zvi_atm_policer"
#include "core/zvi_status.h"

#include <cstring>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_channel.h"
#include "core/zvi_display.h"
#include "core/zvi_handle.h"
#include "core/zvi_policer.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_timing.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/core/zvi_atm_aal0_group.h"
#include "layer_2/atm/core/zvi_atm_channel.h"
#include "layer_2/atm/core/zvi_atm_policer.h"
#include "layer_2/atm/core/zvi_atm_services.h"

namespace {

// Either feature brings a policer record into being; only the second one admits
// ZVI_SysAtmPolicerSetLimits and so the policer tables.
constexpr ZV_U32 kUpcFeatureSwitching = 20, kUpcFeaturePolicer = 84;
constexpr ZV_U32 kUpcVbus = 13, kUpcStatsVbus = 11, kUpcEntryBytes = 32;
// A table handle is this base with the chip from bit 18 up and the table index below: chip 1,
// index 5 gives 0x90040005.
constexpr ZV_U32 kUpcHandleBase = 0x90000000u;
constexpr ZV_U32 kUpcAllFields = 0xFFFFFFFFu;
// Ceiling for a limit derived from a CDVT, which keeps it positive when read as a signed 32-bit
// number.
constexpr ZV_U64 kUpcLimitMax = 0x7FFFFFFFu;

/* The chip entry. */
struct UpcEntry {
    // The three state words are stored only for a fresh table; a modify leaves them as they are.
    // The mode and mfs fields share the word at byte 24.
    static constexpr zvl::Field state0{0, 0, 32};
    static constexpr zvl::Field state1{4, 0, 32};
    static constexpr zvl::Field state2{8, 0, 32}; /* two u16 */
    static constexpr zvl::Field increment1{12, 0, 32};
    static constexpr zvl::Field increment2{16, 0, 32};
    static constexpr zvl::Field limit1{20, 0, 32};
    static constexpr zvl::Field mode{24, 16, 16};
    static constexpr zvl::Field mfs{24, 0, 16};
    static constexpr zvl::Field limit2{28, 0, 32};
};

// Indexed by policing mode. Bit 15 is set for modes 2-7 only and bit 8 for modes 10-13 only,
// matching upc_vbr and upc_gfr. Bits 9 and 10 are clear throughout, which leaves them free for the
// option bits that ZVI_UpcTableWrite adds.
constexpr ZV_U16 kUpcModeWord[ZVI_UPC_MODES] = {0x0000, 0x1000, 0xC000, 0xD800, 0x8000, 0x9800, 0x8000,
                                                0xB800, 0x0000, 0x1000, 0x0100, 0x3900, 0x0100, 0x3100,
                                                0x0000, 0x1000, 0x0000, 0x1000, 0x3000};

// These two ranges decide both which parameter structure a caller's pointer is read as and whether
// a second rate exists. Modes outside them have one rate and use the CBR structure.
bool upc_vbr(ZV_U32 mode) { return mode >= 2 && mode <= 7; }
bool upc_gfr(ZV_U32 mode) { return mode >= 10 && mode <= 13; }

/* The fields of a parameter record, whatever its kind. */
struct UpcParams {
    // rate2 is the SCR of a VBR record or the MCR of a GFR record. Fields that a kind lacks keep
    // their zero.
    ZV_U32 pcr = 0, cdvt = 0, rate2 = 0, mbs = 0;
    ZV_U16 mfs = 0;
    ZV_U8 policer_table = 0, option_a = 0, option_b = 0;
};

// The mode alone selects the cast, so p must be non-null and point to the structure that belongs
// to that mode.
UpcParams upc_params(ZV_U32 mode, const void *p)
{
    UpcParams r;
    if (upc_vbr(mode)) {
        const auto &v = *static_cast<const ZV_atm_upc_vbr *>(p);
        r.pcr = v.pcr, r.cdvt = v.cdvt, r.rate2 = v.scr, r.mbs = v.mbs;
        r.policer_table = v.policer_table, r.option_a = v.option_a, r.option_b = v.option_b;
    } else if (upc_gfr(mode)) {
        const auto &g = *static_cast<const ZV_atm_upc_gfr *>(p);
        r.pcr = g.pcr, r.cdvt = g.cdvt, r.rate2 = g.mcr, r.mbs = g.mbs, r.mfs = g.mfs;
        // A GFR record supplies no option_b of its own here; it is fixed at 1.
        r.policer_table = g.policer_table, r.option_a = g.option_a, r.option_b = 1;
    } else {
        const auto &c = *static_cast<const ZV_atm_upc_cbr *>(p);
        r.pcr = c.pcr, r.cdvt = c.cdvt;
        r.policer_table = c.policer_table, r.option_a = c.option_a, r.option_b = c.option_b;
    }
    return r;
}

ZVI_atm_policer *upc_record(ZV_U32 chip)
{
    // The range test comes before the lookup. Callers get NULL alike for a bad chip, a chip
    // without an ATM record and an ATM record without policing.
    if (chip >= ZVI_RegistryGlobalLockNZelvanes())
        return nullptr;
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    return atm ? static_cast<ZVI_atm_policer *>(atm->policer) : nullptr;
}

bool upc_handle(ZV_handle h) { return zvi::handle_class(h) == ZVI_HANDLE_POLICER && zvi::handle_subtype(h) == 0; }

/* The slot of a table index (NULL outside the tables). */
ZVI_upc_slot *upc_slot(ZVI_atm_policer &p, ZV_U32 index, ZVI_upc_slots **set = nullptr)
{
    // Indexes below first_switching belong to the policer set, the rest to the switching set. With
    // first_switching 4, index 6 is switching slot 2. Index 0 is refused because it means "not
    // policed".
    ZVI_upc_slots *s = index < p.first_switching ? &p.policer : &p.switching;
    const ZV_U32 k = index - s->base;
    if (index == 0 || k >= s->count || !s->slot)
        return nullptr;
    if (set)
        *set = s;
    return &s->slot[k];
}

/* The record and the slot of a handle to a table in use. */
ZV_status upc_table(ZV_handle h, ZV_U32 code, ZVI_atm_policer **p, ZVI_upc_slot **slot, ZVI_upc_slots **set = nullptr)
{
    // The caller's code reports a wrong handle or a table not in use, while a missing record and a
    // missing commit have their own errors. The commit test precedes the slot lookup because the
    // slot arrays and first_switching are set up by the commit.
    if (!upc_handle(h))
        return ZVI_ERROR(code);
    *p = upc_record(zvi::handle_chip(h));
    if (!*p)
        return ZVI_ERROR(ZV_ERR_FEATURE_UNINITIALIZED);
    if (!(*p)->committed)
        return ZVI_ERROR(ZV_ERR_INCORRECT_REGISTRY_STATE);
    *slot = upc_slot(**p, zvi::handle_index(h), set);
    if (!*slot || !((*slot)->flags & ZVI_UPC_IN_USE))
        return ZVI_ERROR(code);
    return ZV_OK;
}

// Builds one set: the slot array and a free list linked by slot number, from head to tail. Slots
// below first are counted and addressable but never join the list; this is how policer index 0 is
// kept out of use.
ZV_status upc_slots(ZV_U32 chip, ZVI_upc_slots &s, ZV_U32 count, ZV_U32 base, ZV_U32 first, ZV_U32 error)
{
    // An empty set keeps a null slot array and no head, so upc_pop finds nothing and upc_slot
    // returns NULL for it.
    s = ZVI_upc_slots{ZVI_UPC_NONE, ZVI_UPC_NONE, base, count, nullptr};
    if (count == 0)
        return ZV_OK;
    s.slot = static_cast<ZVI_upc_slot *>(ZVI_AtmHostAlloc(chip, count, sizeof(ZVI_upc_slot)));
    if (!s.slot)
        return ZVI_ERROR(error);
    for (ZV_U32 i = 0; i < count; i++)
        s.slot[i].next = ZVI_UPC_NONE;
    for (ZV_U32 i = first; i < count; i++) {
        if (s.tail == ZVI_UPC_NONE)
            s.head = i;
        else
            s.slot[s.tail].next = i;
        s.tail = i;
    }
    return ZV_OK;
}

// Takes the oldest free slot. As upc_push appends at the tail, a freed index is reused only after
// those already waiting.
ZV_U32 upc_pop(ZVI_upc_slots &s)
{
    const ZV_U32 k = s.head;
    if (k == ZVI_UPC_NONE)
        return k;
    s.head = s.slot[k].next;
    // The tail must go with the last slot: upc_push looks at the tail to tell whether the list is
    // empty, and a stale one would link the next slot behind a slot in use.
    if (s.head == ZVI_UPC_NONE)
        s.tail = ZVI_UPC_NONE;
    s.slot[k].next = ZVI_UPC_NONE;
    return k;
}

// The slot must not be on the list already; linking it twice would corrupt the chain. Callers
// clear or check the in-use flag first.
void upc_push(ZVI_upc_slots &s, ZV_U32 k)
{
    s.slot[k].next = ZVI_UPC_NONE;
    if (s.tail == ZVI_UPC_NONE)
        s.head = k;
    else
        s.slot[s.tail].next = k;
    s.tail = k;
}

/* A chip counter into its 64-bit field {high, low}: the low half replaced,
   the high half carried when the counter wrapped. */
void upc_extend(ZV_U32 (&field)[2], ZV_U32 value)
{
    // The field must still hold the previous reading. With 0xFFFFFFF0 stored, a new reading of 5
    // is smaller, so the high half goes up by one. A single wrap between two readings is all that
    // can be seen.
    if (value < field[1])
        field[0]++;
    field[1] = value;
}

void upc_sum(ZV_U32 (&to)[2], const ZV_U32 (&a)[2], const ZV_U32 (&b)[2])
{
    // Joined to 64 bits so that a carry out of the low halves reaches the high half.
    const ZV_U64 v = (ZV_U64{a[0]} << 32 | a[1]) + (ZV_U64{b[0]} << 32 | b[1]);
    to[0] = static_cast<ZV_U32>(v >> 32), to[1] = static_cast<ZV_U32>(v);
}

uintptr_t upc_stats_entry(const ZVI_atm_policer &p, ZV_U32 index)
{
    // One statistics table serves two users: policer tables by their index, and above them RSXT
    // entries by their number. Index 5 starts at byte 160.
    return p.stats.host + uintptr_t{index} * kUpcEntryBytes;
}

ZV_status upc_statistics_check(ZV_handle h, ZVI_atm_policer **p, ZVI_upc_slot **slot)
{
    if (!upc_handle(h))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (ZV_status s = upc_table(h, ZV_ERR_HANDLE, p, slot); ZV_ERROR_P(s))
        return s;
    if (!(*p)->limits_set)
        return ZVI_ERROR(ZV_ERR_FEATURE_UNINITIALIZED);
    // A switching table has no statistics block. Its index, used here, would land on an RSXT
    // entry's counters or past the end of the table.
    if (zvi::handle_index(h) >= (*p)->first_switching)
        return ZVI_ERROR(ZV_ERR_ATMSW_UPCT_INCOMPATIBLE);
    return ZV_OK;
}

// The configured count and the handle list depend on the display settings; the in-use count is
// printed even without a settings record.
void upc_kind_display(ZV_U32 level, ZV_U32 chip, const ZVI_upc_slots &s, ZV_U32 configured, bool policer)
{
    const ZVI_display_record *settings = ZVI_RegistryGlobalLockDisplay();
    if (settings && settings->show_counts)
        ZVI_UintDisplay(level, policer ? "Number of allocated Atm Policer Upcts" : "Number of allocated Upcts",
                        configured);
    ZV_U32 in_use = 0;
    for (ZV_U32 k = 0; s.slot && k < s.count; k++)
        in_use += s.slot[k].flags & ZVI_UPC_IN_USE;
    ZVI_UintDisplay(level, policer ? "Number of initialized Atm Policer Upcts" : "Number of initialized Upcts",
                    in_use);
    if (!settings || !settings->show_handles)
        return;
    for (ZV_U32 k = 0; s.slot && k < s.count; k++)
        if (s.slot[k].flags & ZVI_UPC_IN_USE)
            ZVI_UintDisplay(level + 1, "Upct handle", kUpcHandleBase | chip << 18 | (s.base + k));
}

// Common frame of the public calls: fn runs only if the registry call is accepted for this chip
// and phase, and the call object stays alive until fn has returned.
template <typename Fn> ZV_status upc_public(const zvi::Site &site, ZV_U32 chip, Fn fn)
{
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, chip, zvi::state_first);
    if (!call)
        return call.status();
    return fn();
}

} // namespace

extern "C" {

// Turns a tolerance into clock ticks. With the clock in Hz, the divisor makes the unit of cdvt 10
// ns: 1000 units at 50,000,000 Hz give 500 ticks. The product needs 64 bits, and a large result is
// held at the maximum.
ZV_U32 ZVI_UpcCdvtCalculate(ZV_U32 cdvt, ZV_U32 clock)
{
    const ZV_U64 q = ZV_U64{clock} * cdvt / 100000000u;
    return q > kUpcLimitMax ? static_cast<ZV_U32>(kUpcLimitMax) : static_cast<ZV_U32>(q);
}

ZV_status ZVI_SysAtmPolicerInit(ZV_U32 chip, ZVI_atm_record *atm, const ZV_atm_global *config)
{
    // A chip with neither feature is not an error: it gets no record, the commit then does nothing
    // and later calls find NULL.
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, kUpcFeatureSwitching) &&
        !ZVI_DpsFeatureCheckStatus(chip, 0, 0, kUpcFeaturePolicer))
        return ZV_OK;
    auto *p = static_cast<ZVI_atm_policer *>(ZVI_AtmHostAlloc(chip, 1, sizeof(ZVI_atm_policer)));
    if (!p)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    // Only the switching and RSXT counts come from the ATM configuration. The policer count comes
    // from ZVI_SysAtmPolicerSetLimits, which also replaces the switching count.
    p->switching_tables = config->policer_limit_1;
    p->rsxt_entries = config->policer_limit_2;
    atm->policer = p;
    return ZV_OK;
}

// Must run after ZVI_SysAtmPolicerInit, which makes the record, and before the commit, which sizes
// the tables from these counts.
ZV_status ZVI_SysAtmPolicerSetLimits(ZV_U32 chip, const ZV_policer_limits_atm *limits, ZVI_policer_type_ops *ops)
{
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, kUpcFeaturePolicer))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    ZVI_atm_policer *p = upc_record(chip);
    if (!p)
        return ZVI_ERROR(ZV_ERR_FEATURE_UNINITIALIZED);
    if (!limits)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    p->policer_tables = limits->policer_tables;
    p->switching_tables = limits->switching_tables;
    // This flag opens the policer set to creation, and attach, detach and statistics refuse to
    // work without it.
    p->limits_set = 1;
    // The generic policer module reaches the ATM functions through this table; a caller that needs
    // only the limits may pass NULL.
    if (ops) {
        ops->create = ZVI_AtmPolicerCreate;
        ops->remove = ZVI_AtmPolicerDelete;
        ops->modify = ZVI_AtmPolicerModify;
        ops->statistics = ZVI_AtmPolicerStatistics;
        ops->statistics_reset = ZVI_AtmPolicerStatisticsReset;
        ops->display = ZVI_AtmPolicerDisplay;
        ops->attach = ZVI_AtmPolicerAttach;
        ops->detach = ZVI_AtmPolicerDetach;
    }
    return ZV_OK;
}

// Lays out the index space and allocates host slots and chip tables. With P=3, S=4, R=2, F is 4:
// tables 1-3 are policer, 4-7 switching, and RSXT numbers are 4-5. The UPC table then takes 8
// entries (256 bytes), the statistics table 6 (192 bytes).
ZV_status ZVI_AtmPolicerCommit(ZV_U32 chip, ZVI_atm_policer *p)
{
    if (!p)
        return ZV_OK;
    /* Index 0 stays unused even without policer tables: a channel whose
       index is 0 is not policed. */
    const ZV_U32 P = p->policer_tables, S = p->switching_tables, R = p->rsxt_entries;
    const ZV_U32 F = P + 1;
    p->first_switching = F;
    // The count includes slot 0, but the free list starts at 1. With no policer tables the set is
    // one slot that can never be handed out.
    if (ZV_status s = upc_slots(chip, p->policer, F, 0, 1, ZV_ERR_UPCT_REG_ALLOC_FAILED); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = upc_slots(chip, p->switching, S, F, 0, ZV_ERR_UPCT_REG_ALLOC_FAILED); ZV_ERROR_P(s))
        return s;
    // RSXT numbers share the base F with the switching tables. They do not collide, since RSXT
    // entries live only in the statistics table, right after the policer blocks.
    if (ZV_status s = upc_slots(chip, p->rsxt, R, F, 0, ZV_ERR_RSXT_ALLOCATION); ZV_ERROR_P(s))
        return s;
    p->upct = ZVI_AtmMemAlloc(chip, kUpcVbus, (ZV_U64{F} + S) * kUpcEntryBytes, kUpcEntryBytes);
    if (p->upct.bus == 0)
        return ZVI_ERROR(ZV_ERR_ATM_UPCT_ALLOCATION);
    p->stats = ZVI_AtmMemAlloc(chip, kUpcStatsVbus, (ZV_U64{F} + R) * kUpcEntryBytes, kUpcEntryBytes);
    if (p->stats.bus == 0)
        return ZVI_ERROR(ZV_ERR_STATEXT_ALLOC_FAILED);
    // Set last, so a failed allocation leaves a record on which table and RSXT calls are still
    // refused.
    p->committed = 1;
    return ZV_OK;
}

// Writes a table's entry for both creation (fresh 1) and modification (fresh 0). Each check and
// the clock reading come before the first store, so a failure leaves slot and entry unchanged. It
// does not test whether the table is in use; callers that modify must.
ZV_status ZVI_UpcTableWrite(ZV_handle h, ZV_U32 mode, ZV_U32 fresh, const void *params)
{
    if (mode >= ZVI_UPC_MODES || !params)
        return ZVI_ERROR(ZV_ERR_BAD_POLICEMODE);
    ZVI_atm_policer *p = upc_record(zvi::handle_chip(h));
    const ZV_U32 index = zvi::handle_index(h);
    ZVI_upc_slot *slot = p ? upc_slot(*p, index) : nullptr;
    if (!slot || !p->upct.host)
        return ZVI_ERROR(ZV_ERR_UPCT);
    const UpcParams r = upc_params(mode, params);
    const bool two = upc_vbr(mode) || upc_gfr(mode);
    // Both rates are divisors below, so a zero is refused here.
    if (r.pcr == 0 || (two && r.rate2 == 0))
        return ZVI_ERROR(ZV_ERR_BAD_POLICEMODE);
    ZV_U32 clock = 0;
    if (ZV_status s = ZVI_TimingReadTsClock(ZVI_RegistryChipBlockGet(zvi::handle_chip(h)), &clock); ZV_ERROR_P(s))
        return s;
    // An increment is the number of whole ticks between cells at a rate: 50,000,000 Hz and 100,000
    // cells per second give 500.
    const ZV_U32 inc1 = clock / r.pcr, limit1 = ZVI_UpcCdvtCalculate(r.cdvt, clock);
    ZV_U32 inc2 = 0, limit2 = 0;
    if (two) {
        inc2 = clock / r.rate2;
        /* the same bits as the firmware's signed 32-bit arithmetic, without overflow */
        const ZV_U32 c = static_cast<ZV_S32>(clock % r.rate2 - clock % r.pcr) > 0 ? 1u : 0u;
        // Each cell of a burst beyond the first adds the gap between the two increments, plus 1
        // when the second division left the larger remainder. Clock 1000, pcr 100, rate2 30:
        // increments 10 and 33, remainders 0 and 10, so c is 1. With mbs 5 and limit1 20, limit2
        // is 20 + 24 * 4 = 116.
        limit2 = limit1 + (inc2 - inc1 + c) * (r.mbs - 1u);
    }
    ZV_U32 word = kUpcModeWord[mode];
    // Only policer tables carry the options, in bits 9 and 10. Mode 3 with both set turns 0xD800
    // into 0xDE00; a switching table keeps the plain mode word.
    if (index < p->first_switching)
        word = (word | ZV_U32{r.option_a} << 9 | ZV_U32{r.option_b} << 10) & 0xFFFFu;
    slot->mode = static_cast<ZV_U8>(mode);
    const uintptr_t e = p->upct.host + uintptr_t{index} * kUpcEntryBytes;
    // A new user must not inherit the previous one's policing state or GFR claim. A modify skips
    // this, so a live table goes on from its current state with the new rates.
    if (fresh) {
        slot->flags |= ZVI_UPC_IN_USE;
        slot->single_vc = 0;
        UpcEntry::state0.store(e, 0);
        UpcEntry::state1.store(e, 0);
        UpcEntry::state2.store(e, 0);
    }
    UpcEntry::increment1.store(e, inc1);
    UpcEntry::increment2.store(e, inc2);
    UpcEntry::limit1.store(e, limit1);
    UpcEntry::mode.store(e, word);
    // Zero for non-GFR modes, so a table changed from GFR to another mode does not keep its old
    // frame size.
    UpcEntry::mfs.store(e, upc_gfr(mode) ? r.mfs : 0u);
    UpcEntry::limit2.store(e, limit2);
    return ZV_OK;
}

// The handle and the error share the return value, so callers must test it with ZV_ERROR_P before
// using it as a handle.
ZV_handle ZVI_AtmPolicerCreate(ZV_U32 chip, void *config)
{
    const auto *req = static_cast<const ZV_policer_atm *>(config);
    if (!req || req->mode >= ZVI_UPC_MODES || !req->params)
        return ZVI_ERROR(ZV_ERR_BAD_POLICEMODE);
    ZVI_atm_policer *p = upc_record(chip);
    if (!p)
        return ZVI_ERROR(ZV_ERR_FEATURE_UNINITIALIZED);
    if (!p->committed)
        return ZVI_ERROR(ZV_ERR_INCORRECT_REGISTRY_STATE);
    const UpcParams r = upc_params(req->mode, req->params);
    // The same test as in ZVI_UpcTableWrite, made here before a slot leaves the free list.
    if (r.pcr == 0 || ((upc_vbr(req->mode) || upc_gfr(req->mode)) && r.rate2 == 0))
        return ZVI_ERROR(ZV_ERR_BAD_POLICEMODE);
    // A policer table is given only when asked for and when limits were set; other requests draw
    // from the switching set. An exhausted set does not fall back on the other.
    ZVI_upc_slots &set = p->limits_set && r.policer_table == 1 ? p->policer : p->switching;
    const ZV_U32 k = upc_pop(set);
    if (k == ZVI_UPC_NONE)
        return ZVI_ERROR(ZV_ERR_NO_FREE_UPCT);
    const ZV_U32 index = set.base + k;
    const ZV_handle h = kUpcHandleBase | chip << 18 | index;
    if (ZV_status s = ZVI_UpcTableWrite(h, req->mode, 1, req->params); ZV_ERROR_P(s)) {
        // The write failed before marking the slot in use, so it can go straight back to the list.
        upc_push(set, k);
        return s;
    }
    // Switching tables are left out because the statistics block at their index would belong to an
    // RSXT entry.
    if (&set == &p->policer)
        (void)ZVI_memclr(upc_stats_entry(*p, index), kUpcEntryBytes);
    return h;
}

ZV_status ZVI_AtmPolicerDelete(ZV_handle h)
{
    ZVI_atm_policer *p = nullptr;
    ZVI_upc_slot *slot = nullptr;
    ZVI_upc_slots *set = nullptr;
    if (!upc_handle(h))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (ZV_status s = upc_table(h, ZV_ERR_UPCT, &p, &slot, &set); ZV_ERROR_P(s))
        return s;
    /* A table a live channel still polices through stays: freed, its entry
       would go to the next table created while the channel's lookup entry
       still names it. */
    if (ZVI_AtmPolicerChannels(zvi::handle_chip(h), zvi::handle_index(h) & 0xFFFFu) != 0)
        return ZVI_ERROR(ZV_ERR_IW_POLICER_IN_USE);
    // Once the flag is cleared, upc_table rejects the old handle, until the same index is handed
    // out again. The chip entry itself is not touched; the next creation rewrites it.
    slot->flags &= ~ZVI_UPC_IN_USE;
    upc_push(*set, static_cast<ZV_U32>(slot - set->slot));
    return ZV_OK;
}

// Only a full rewrite is supported. The table keeps its handle, index and set: the policer_table
// field of the new parameters has no effect here.
ZV_status ZVI_AtmPolicerModify(ZV_handle h, ZV_U32 command, void *config)
{
    if (command != kUpcAllFields)
        return ZVI_ERROR(ZV_ERR_UNSUPPORTED_COMMAND);
    const auto *req = static_cast<const ZV_policer_atm *>(config);
    if (!req)
        return ZVI_ERROR(ZV_ERR_BAD_POLICEMODE);
    ZVI_atm_policer *p = nullptr;
    ZVI_upc_slot *slot = nullptr;
    if (ZV_status s = upc_table(h, ZV_ERR_UPCT, &p, &slot); ZV_ERROR_P(s))
        return s;
    return ZVI_UpcTableWrite(h, req->mode, 0, req->params);
}

// The caller's structure is input as well as output: it holds the 64-bit totals from the previous
// call, so it must start zeroed and be passed again each time.
ZV_status ZVI_AtmPolicerStatistics(ZV_handle h, void *statistics)
{
    ZVI_atm_policer *p = nullptr;
    ZVI_upc_slot *slot = nullptr;
    if (ZV_status s = upc_statistics_check(h, &p, &slot); ZV_ERROR_P(s))
        return s;
    if (!statistics)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    auto &st = *static_cast<ZV_stats_policer_atm *>(statistics);
    const uintptr_t e = upc_stats_entry(*p, zvi::handle_index(h));
    /* chip counters 0-5 into their fields */
    static constexpr ZV_U32 kField[6] = {5, 6, 7, 8, 2, 9};
    // Chip counters 0-3 go to fields 5-8, counter 4 to field 2 and counter 5 to field 9. The other
    // fields are sums and are computed afterwards.
    for (ZV_U32 k = 0; k < 6; k++)
        upc_extend(st.counter[kField[k]], zvl_be_load32(e + 4u * k));
    // Fields 5-8 form a two by two grid, summed both ways. With 10, 2, 3 and 1 in them, fields 0
    // and 1 become 13 and 3, fields 3 and 4 become 12 and 4.
    upc_sum(st.counter[0], st.counter[5], st.counter[7]);
    upc_sum(st.counter[1], st.counter[6], st.counter[8]);
    upc_sum(st.counter[3], st.counter[5], st.counter[6]);
    upc_sum(st.counter[4], st.counter[7], st.counter[8]);
    return ZV_OK;
}

// Clears the chip's counters only. A caller that keeps a statistics structure has to zero it too,
// since upc_extend takes a smaller reading for a wrap.
ZV_status ZVI_AtmPolicerStatisticsReset(ZV_handle h)
{
    ZVI_atm_policer *p = nullptr;
    ZVI_upc_slot *slot = nullptr;
    if (ZV_status s = upc_statistics_check(h, &p, &slot); ZV_ERROR_P(s))
        return s;
    (void)ZVI_memclr(upc_stats_entry(*p, zvi::handle_index(h)), kUpcEntryBytes);
    return ZV_OK;
}

// Prints nothing; it fills the display entry of the type's function table.
void ZVI_AtmPolicerDisplay(ZV_U32, ZV_handle) {}

// Shared end of attach and detach: index 0 removes policing, an index from 1 up to first_switching
// names a policer table. Switching tables cannot be bound this way.
ZV_status ZVI_AtmPolicerEntryUpdate(ZV_handle channel, ZV_U32 index)
{
    const ZVI_atm_policer *p = upc_record(zvi::handle_chip(channel));
    if (!p || !p->limits_set)
        return ZVI_ERROR(ZV_ERR_FEATURE_UNINITIALIZED);
    if (index >= p->first_switching)
        return ZVI_ERROR(ZV_ERR_ATMSW_UPCT_INCOMPATIBLE);
    /* AAL0 group channels bind through their group's members. */
    if (zvi::handle_subtype(channel) == ZVI_ATM_PROTO_AAL0_GROUP)
        return ZVI_Aal0GroupPolicerUpdate(channel, index);
    return ZVI_AtmLookupEntryUpdate(channel, index);
}

ZV_status ZVI_AtmPolicerAttach(ZV_handle channel, ZV_handle h)
{
    if (zvi::handle_class(channel) != ZVI_HANDLE_RX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    if (!upc_handle(h))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // The lookup entry stores a bare table index, which has meaning only within one chip.
    if (zvi::handle_chip(channel) != zvi::handle_chip(h))
        return ZVI_ERROR(ZV_ERR_NEED_COMMON_ZVID);
    ZVI_atm_policer *p = nullptr;
    ZVI_upc_slot *slot = nullptr;
    if (ZV_status s = upc_table(h, ZV_ERR_HANDLE, &p, &slot); ZV_ERROR_P(s))
        return s;
    return ZVI_AtmPolicerEntryUpdate(channel, zvi::handle_index(h) & 0xFFFFu);
}

ZV_status ZVI_AtmPolicerDetach(ZV_handle channel)
{
    if (zvi::handle_class(channel) != ZVI_HANDLE_RX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    // No table handle is needed: index 0 overwrites whatever binding the channel had.
    return ZVI_AtmPolicerEntryUpdate(channel, 0);
}

// Reference check for cell switching. The record must belong to the handle's chip, and *index is
// written only on success. For a GFR table success also claims it, so the caller must give it back
// with ZVI_UpcTableRelease.
ZV_status ZVI_UpcTableCheck(ZVI_atm_record *atm, ZV_handle h, ZV_U32 discard_mode, ZV_U16 *index)
{
    ZVI_atm_policer *p = nullptr;
    ZVI_upc_slot *slot = nullptr;
    if (!atm || atm->policer != upc_record(zvi::handle_chip(h)))
        return ZVI_ERROR(ZV_ERR_UPCT);
    if (ZV_status s = upc_table(h, ZV_ERR_UPCT, &p, &slot); ZV_ERROR_P(s))
        return s;
    if (upc_gfr(slot->mode)) {
        // A GFR table serves one channel at a time. The claim is made after both tests, so a
        // refused channel leaves the table free for another.
        if (slot->single_vc)
            return ZVI_ERROR(ZV_ERR_GFR_UPCT_MUST_BE_FOR_SINGLE_VC);
        if (discard_mode == 0)
            return ZVI_ERROR(ZV_ERR_GFR_UPCT_REQUIRES_EPD_OR_PPD);
        slot->single_vc = 1;
    }
    *index = static_cast<ZV_U16>(zvi::handle_index(h));
    return ZV_OK;
}

// Undoes the claim of ZVI_UpcTableCheck. Invalid handles are ignored, and tables of other modes
// hold no claim to undo.
void ZVI_UpcTableRelease(ZVI_atm_record *atm, ZV_handle h)
{
    ZVI_atm_policer *p = nullptr;
    ZVI_upc_slot *slot = nullptr;
    if (!atm || atm->policer != upc_record(zvi::handle_chip(h)) || ZV_ERROR_P(upc_table(h, ZV_ERR_UPCT, &p, &slot)))
        return;
    if (upc_gfr(slot->mode))
        slot->single_vc = 0;
}

ZV_status ZVI_RsxtAllocate(ZV_U32 chip, ZV_U16 *number)
{
    ZVI_atm_policer *p = upc_record(chip);
    if (!p || !p->committed)
        return ZVI_ERROR(ZV_ERR_NO_FREE_RSXT);
    const ZV_U32 k = upc_pop(p->rsxt);
    if (k == ZVI_UPC_NONE)
        return ZVI_ERROR(ZV_ERR_NO_FREE_RSXT);
    p->rsxt.slot[k].flags = ZVI_UPC_IN_USE;
    // The number is at least 1, because the base is the policer count plus one. It indexes the
    // statistics table directly, and the block is cleared so that the new owner counts from zero.
    const ZV_U32 n = p->rsxt.base + k;
    (void)ZVI_memclr(upc_stats_entry(*p, n), kUpcEntryBytes);
    *number = static_cast<ZV_U16>(n);
    return ZV_OK;
}

ZV_status ZVI_RsxtDeallocate(ZV_U32 chip, ZV_U32 number)
{
    ZVI_atm_policer *p = upc_record(chip);
    // Computed before p is tested, hence the fallback base. Only the low 16 bits of the number
    // count.
    const ZV_U32 k = (number & 0xFFFFu) - (p ? p->rsxt.base : 0u);
    // The in-use test also stops a second release of the same number, which would link the slot
    // into the free list twice.
    if (!p || !p->rsxt.slot || (number & 0xFFFFu) < p->rsxt.base || k >= p->rsxt.count ||
        !(p->rsxt.slot[k].flags & ZVI_UPC_IN_USE))
        return ZVI_ERROR(ZV_ERR_CONFIG);
    p->rsxt.slot[k].flags = 0;
    upc_push(p->rsxt, k);
    return ZV_OK;
}

ZV_status ZVI_RsxtClear(ZV_U32 chip, ZV_U32 number)
{
    const ZVI_atm_policer *p = upc_record(chip);
    const ZV_U32 k = (number & 0xFFFFu) - (p ? p->rsxt.base : 0u);
    // Beyond the tests of ZVI_RsxtDeallocate this needs the statistics memory, as it writes to the
    // chip table.
    if (!p || !p->rsxt.slot || !p->stats.host || (number & 0xFFFFu) < p->rsxt.base || k >= p->rsxt.count ||
        !(p->rsxt.slot[k].flags & ZVI_UPC_IN_USE))
        return ZVI_ERROR(ZV_ERR_CONFIG);
    return ZVI_memclr(upc_stats_entry(*p, number & 0xFFFFu), kUpcEntryBytes);
}

void ZVI_UpctsDisplay(ZV_U32 level, ZV_U32 chip)
{
    const ZVI_atm_policer *p = upc_record(chip);
    if (!p)
        return;
    // Switching tables are listed even without limits; the policer set is shown only once limits
    // were set.
    upc_kind_display(level, chip, p->switching, p->switching_tables, false);
    if (p->limits_set)
        upc_kind_display(level, chip, p->policer, p->policer_tables, true);
}

ZV_handle ZV_UpcTableCreate(ZV_U32 chip, ZV_U32 mode, const void *params)
{
    return upc_public(ZVI_SITE, chip, [&] {
        // Packed into the request form of the policer module, so both ways of creating a table run
        // the same checks.
        ZV_policer_atm req{mode, params};
        return ZVI_AtmPolicerCreate(chip, &req);
    });
}

ZV_status ZV_UpcTableModify(ZV_handle table, ZV_U32 mode, const void *params)
{
    return upc_public(ZVI_SITE, zvi::handle_chip(table), [&] {
        ZVI_atm_policer *p = nullptr;
        ZVI_upc_slot *slot = nullptr;
        // ZVI_UpcTableWrite would accept a free slot, so the handle is checked here first.
        if (ZV_status s = upc_table(table, ZV_ERR_UPCT, &p, &slot); ZV_ERROR_P(s))
            return s;
        return ZVI_UpcTableWrite(table, mode, 0, params);
    });
}

ZV_status ZV_UpcTableDelete(ZV_handle table)
{
    return upc_public(ZVI_SITE, zvi::handle_chip(table), [&] { return ZVI_AtmPolicerDelete(table); });
}

ZV_status ZV_UpcTableAttach(ZV_handle channel, ZV_handle table)
{
    // The call is made for the channel's chip; ZVI_AtmPolicerAttach then refuses a table of
    // another chip.
    return upc_public(ZVI_SITE, zvi::handle_chip(channel), [&] { return ZVI_AtmPolicerAttach(channel, table); });
}

ZV_status ZV_UpcTableDetach(ZV_handle channel)
{
    return upc_public(ZVI_SITE, zvi::handle_chip(channel), [&] { return ZVI_AtmPolicerDetach(channel); });
}

ZV_status ZV_UpcTableStatistics(ZV_handle table, ZV_stats_policer_atm *statistics)
{
    return upc_public(ZVI_SITE, zvi::handle_chip(table),
                      [&] { return ZVI_AtmPolicerStatistics(table, statistics); });
}

// Reads the statistics block of the channel's RSXT entry. As with the table statistics, the
// structure carries the running 64-bit totals between calls.
ZV_status ZV_ChannelStatisticsExtension(ZV_handle channel, ZV_stats_atm_extension *statistics)
{
    if (zvi::handle_class(channel) != ZVI_HANDLE_RX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    return upc_public(ZVI_SITE, zvi::handle_chip(channel), [&]() -> ZV_status {
        if (!statistics)
            return ZVI_ERROR(ZV_ERR_NULL_PTR);
        const ZVI_atm_channel *ctx = ZVI_AtmChannelContext(channel);
        const ZVI_atm_policer *p = upc_record(zvi::handle_chip(channel));
        if (!ctx || !ctx->in_use)
            return ZVI_ERROR(ZV_ERR_HANDLE);
        // The channel must have the extension enabled and hold a number inside the RSXT range,
        // otherwise the read would hit a policer table's counters or leave the table.
        if (ctx->stat_ext != 1 || !p || !p->stats.host || ctx->rsxt < p->rsxt.base ||
            ctx->rsxt - p->rsxt.base >= p->rsxt.count)
            return ZVI_ERROR(ZV_ERR_STAT_EXTENSION_NOT_ENABLED);
        const uintptr_t e = upc_stats_entry(*p, ctx->rsxt);
        static constexpr ZV_U32 kCounter[7] = {0, 1, 2, 4, 5, 6, 7};
        // Seven of the eight words are extended to 64 bits. Word 3, at byte 12, is left out of the
        // list and copied below as a plain 32-bit value.
        for (ZV_U32 k = 0; k < 7; k++)
            upc_extend(statistics->counter[k], zvl_be_load32(e + 4u * kCounter[k]));
        statistics->counter3 = zvl_be_load32(e + 12);
        return ZV_OK;
    });
}

} // extern "C"
