/*
 * Hardware (V2) policers; see zvi_hw_policer.h for the tables, the life
 * cycle and the invariants.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_policer"
#include "core/zvi_status.h"

#include "hardware/zelvane3/zvi_hw_policer.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <array>

#include "core/memory/zvi_heap.h"
#include "core/memory/zvi_memory.h"
#include "core/utility/zvi_utility.h"
#include "core/zvi_handle.h"
#include "core/zvi_names.h"
#include "core/zvi_policer.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "hardware/zelvane3/zvi_hw_device.h"
#include "hardware/zelvane3/zvi_hw_ta.h"

namespace {

namespace p = zvi::policer;

// Keeps V2 policers and their action profiles: host entries describe them, chip tables or
// registers enforce them. ZVI_HwPolicerInitialize records the sizes and fills the module's
// operation table. ZVI_HwPolicerCommit then makes the entry arrays, free lists and chip tables,
// without which a create finds nothing to hand out. A create checks its configuration, encodes it
// into chip words, takes an entry from a free list, writes the words and returns a handle built
// from the entry's number. Later calls go from that handle to the chip's registry and on to an
// entry still marked in use. A delete is refused while the entry's use count is above zero.
static_assert(sizeof(ZV_policer_v2) == 40);
static_assert(sizeof(ZV_policer_action_color_params) == 16 && sizeof(ZV_policer_action) == 48);
static_assert(sizeof(ZV_stats_policer_v2) == 16);
static_assert(offsetof(ZVI_hw_policer_entry, link) == 0 && offsetof(ZVI_hw_action_entry, link) == 0,
              "the free lists link free entries through their first word");

constexpr ZV_U32 kAllFields = 0xFFFFFFFFu; /* the only modify command: every field */
// Bucket sizes must stay below this. The control word holds them in units of 256, so the largest,
// 0x1FFFF, becomes 511, and a size of 300 becomes 1.
constexpr ZV_U32 kBucketLimit = 0x20000;
constexpr ZV_U32 kBucketUnitShift = 8;
constexpr ZV_U32 kRateLimit = 1u << 29; /* eight times the rate must fit 32 bits */
constexpr ZV_U32 kExponentMax = 31;
// A mantissa is kept within 512 to 1023, so a rate's scale is carried by the exponent alone.
constexpr ZV_U32 kMantissaMin = 512;
constexpr ZV_U32 kMantissaTop = 1024;
constexpr ZV_U16 kPceCountMax = 0xFFFF;
// The control word's mode code, indexed by the configured method: method 0 is written as 7 and
// method 2 as 0. The method must be checked against ZV_POLICER_METHODS before it is used as an
// index.
constexpr ZV_U8 kModeCode[ZV_POLICER_METHODS] = {7, 1, 0, 2, 3, 4};

/* ---- where things are ------------------------------------------------------------------- */

ZVI_policer_module_data *data_of(ZV_U32 chip)
{
    // The module slot may be empty for a chip, so every caller has to expect a null result.
    const ZVI_policer_module *m = zvi::find<zvi::slot::Policer>(chip);
    return m ? m->data : nullptr;
}

ZV_handle policer_handle(ZV_U32 chip, ZV_U32 number)
{
    return zvi::handle_make(ZVI_HANDLE_POLICER, ZVI_POLICER_SUBTYPE_V2, chip, number);
}

/* The registry of the handle's chip: ZV_ERR_HANDLE for a chip the driver
   does not have, ZV_ERR_POLICER_V2_REGISTRY_UNDEFINED without V2 policing. */
zvi::Result<ZVI_hw_policer_registry *> registry_of(const zvi::Site &site, ZV_handle handle)
{
    // The chip number comes out of the caller's handle, so it is held against the number of chips
    // before any per-chip lookup uses it.
    const ZV_U32 chip = zvi::handle_chip(handle);
    if (chip >= ZVI_RegistryGlobalLockNZelvanes())
        return zvi::Failure{zvi::raise(site, ZV_ERR_HANDLE)};
    if (ZVI_hw_policer_registry *r = ZVI_HwPolicerResourcesGet(chip))
        return r;
    return zvi::Failure{zvi::raise(site, ZV_ERR_POLICER_V2_REGISTRY_UNDEFINED)};
}

/* The policer in use that a handle names (invariant 2), else NULL. */
ZVI_hw_policer_entry *find_policer(const ZVI_hw_policer_registry &r, ZV_handle handle)
{
    ZVI_hw_policer_entry *e = nullptr;
    if (zvi::handle_class(handle) == ZVI_HANDLE_POLICER && zvi::handle_subtype(handle) == ZVI_POLICER_SUBTYPE_V2) {
        // One number space serves both kinds: numbers below ZVI_POLICER_EXT_OFFSET index the
        // internal array, the others the external array after the offset is taken off. With the
        // offset at 16384, number 16389 is external entry 5. The array pointers are tested too,
        // because they are null until the commit.
        const ZV_U32 n = zvi::handle_index(handle);
        if (n < ZVI_POLICER_EXT_OFFSET)
            e = r.internal && n < r.int_count ? &r.internal[n] : nullptr;
        else
            e = r.external && n - ZVI_POLICER_EXT_OFFSET < r.ext_count ? &r.external[n - ZVI_POLICER_EXT_OFFSET]
                                                                       : nullptr;
    }
    // A number within range may belong to a free entry, or to a policer deleted since the handle
    // was made; in_use tells them from a live one.
    return e && e->in_use ? e : nullptr;
}

/* The action profile in use that a handle names, else NULL. */
ZVI_hw_action_entry *find_action(const ZVI_hw_policer_registry &r, ZV_handle handle)
{
    ZVI_hw_action_entry *e = nullptr;
    if (zvi::handle_class(handle) == ZVI_HANDLE_POLICER &&
        zvi::handle_subtype(handle) == ZVI_POLICER_SUBTYPE_ACTION) {
        const ZV_U32 n = zvi::handle_index(handle);
        e = r.actions && n < r.action_count ? &r.actions[n] : nullptr;
    }
    return e && e->in_use ? e : nullptr;
}

/* The live policer of a handle, else ZV_ERR_HANDLE. */
zvi::Result<ZVI_hw_policer_entry *> policer_of(const zvi::Site &site, const ZVI_hw_policer_registry &r,
                                               ZV_handle handle)
{
    if (ZVI_hw_policer_entry *e = find_policer(r, handle))
        return e;
    return zvi::Failure{zvi::raise(site, ZV_ERR_HANDLE)};
}

/* The live action profile of a handle, else ZV_ERR_HANDLE. */
zvi::Result<ZVI_hw_action_entry *> action_of(const zvi::Site &site, const ZVI_hw_policer_registry &r,
                                             ZV_handle handle)
{
    if (ZVI_hw_action_entry *e = find_action(r, handle))
        return e;
    return zvi::Failure{zvi::raise(site, ZV_ERR_HANDLE)};
}

/* ---- chip images -------------------------------------------------------------------------- */

/* An internal policer's words through the block: index, rate, then control
   (the control write commits the entry). */
void ZVI_HwPolicerDataRegistersSet(ZV_U32 index, uintptr_t regs, ZV_U32 rate, ZV_U32 control)
{
    p::Index::write(regs, index);
    p::Rate::write(regs, rate);
    p::Control::write(regs, control);
}

/* An external policer's words into its table entry: control, then rate. */
void ZVI_HwPolicerDataTableSet(uintptr_t entry, ZV_U32 rate, ZV_U32 control)
{
    p::Control::store(entry, control);
    // The rate word carries the valid bit, so it goes last: an entry that was not valid before
    // becomes so with its control word already in place.
    p::Rate::store(entry, rate);
}

/* Writes a policer's words where its type keeps them. */
void write_policer(const ZVI_hw_policer_registry &r, const ZVI_hw_policer_entry &e, ZV_U32 rate, ZV_U32 control)
{
    // The entry's own type decides, not the type in its stored configuration. A modify replaces
    // the configuration but cannot move a policer between the registers and the table.
    if (e.type == ZV_POLICER_V2_INTERNAL) {
        ZVI_HwPolicerDataRegistersSet(e.table_index, r.regs, rate, control);
        return;
    }
    ZVI_HwPolicerDataTableSet(r.ext_table.host + (uintptr_t)e.table_index * ZVI_HW_POLICER_ENTRY_SIZE, rate, control);
}

/* One colour part of an action profile's table entry: control word,
   remarking values and mask. */
void ZVI_HwPolicerActionTableSet(uintptr_t entry, ZV_U32 colour, const ZV_policer_action_color_params &part,
                                 ZV_U32 flag)
{
    ZV_U32 w[3];
    ZVI_HwPolicerActionEncode(&part, flag, w);
    p::ColourControl::store(entry, colour, w[0]);
    p::RemarkValues::store(entry, colour, w[1]);
    p::RemarkMask::store(entry, colour, w[2]);
}

// Rewrites the whole table entry of profile `index`, colour by colour. The same flag goes into
// each colour's control word.
void write_action(const ZVI_hw_policer_registry &r, ZV_U32 index, const ZV_policer_action &action, ZV_U32 flag)
{
    const uintptr_t entry = r.action_table.host + (uintptr_t)index * ZVI_HW_POLICER_ACTION_SIZE;
    for (ZV_U32 c = 0; c < ZV_POLICER_COLORS; c++)
        ZVI_HwPolicerActionTableSet(entry, c, action.color[c], flag);
}

// Statistics are indexed by policer number, not by table index: internal entry 5 and external
// entry 5 share a table index, but their numbers are 5 and 16389.
uintptr_t stats_entry(const ZVI_hw_policer_registry &r, const ZVI_hw_policer_entry &e)
{
    return r.stats_table.host + (uintptr_t)e.number * ZVI_HW_POLICER_STATS_SIZE;
}

/* ---- re-marking types --------------------------------------------------------------------- */

struct RemarkType {
    ZV_U8 slots;  /* bit k: may stand in slot k */
    ZV_U16 limit; /* values below it; 256: any byte */
};
// Indexed by remarking type. Type 7 has slot mask 0x2, so it is accepted in slot 1 alone, with
// values 0 to 7. Slot 2 appears in the masks of types 1 to 3 and no others.
constexpr RemarkType kRemark[ZV_POLICER_REMARK_TYPES] = {
    {0x0, 0},                                         /* 0: empty slot */
    {0xF, 16},  {0xF, 8},  {0xF, 8},                  /* 1-3: any slot */
    {0x1, 8},   {0x1, 2},  {0x1, 16},                 /* 4-6: slot 0 */
    {0x2, 8},   {0x2, 2},  {0x2, 16},                 /* 7-9: slot 1 */
    {0x8, 64},  {0x8, 8},  {0x8, 8},  {0x8, 256},     /* 10-13: slot 3 */
};

/* What one slot adds to the value and mask words. */
struct Contribution {
    ZV_U8 shift; /* of the value */
    ZV_U32 bits; /* ORed into the value word */
    // Covers the shifted value field and the bits set beside it. The masks of different slots do
    // not overlap, so the contributions of all four slots can be ORed into one pair of words.
    ZV_U32 mask;
};
/* Types 1-3, by slot. */
constexpr Contribution kAnySlot[ZV_POLICER_REMARK_SLOTS] = {
    {20, 0x02000000, 0x32F00000}, {16, 0x01000000, 0x0D0F0000}, {8, 0x8000, 0x8F00}, {0, 0x5000, 0x70FF}};
/* Types 4-13, each in its one slot. */
constexpr Contribution kFixedSlot[ZV_POLICER_REMARK_TYPES - 4] = {
    {21, 0x20000000, 0x22E00000}, {20, 0x10000000, 0x12100000}, {20, 0x30000000, 0x32F00000}, /* 4-6 */
    {17, 0x08000000, 0x090E0000}, {16, 0x04000000, 0x05010000}, {16, 0x0C000000, 0x0D0F0000}, /* 7-9 */
    {0, 0x2000, 0x70FF},          {0, 0x3000, 0x70FF},          {0, 0x4000, 0x70FF},          /* 10-12 */
    {0, 0x1000, 0x70FF},                                                                     /* 13 */
};

// Checks the colours in order and returns the first failure, before anything has been allocated or
// written.
ZV_status check_action(const ZV_policer_action &action)
{
    for (const ZV_policer_action_color_params &part : action.color)
        if (ZV_status s = ZVI_HwPolicerActionCheckConfiguration(&part); s != ZV_OK)
            return s;
    return ZV_OK;
}

/* A PCE reference count moved by one, kept within 0 .. 65,535. */
ZV_status count_step(const zvi::Site &site, ZV_U16 &count, bool up)
{
    // At either end the count stays as it is and the call fails. If 65,535 wrapped to 0, the
    // delete would take an entry that is still in use for an unused one.
    if (up ? count == kPceCountMax : count == 0)
        return zvi::raise(site, ZV_ERR_OUT_OF_RANGE);
    count = up ? (ZV_U16)(count + 1) : (ZV_U16)(count - 1);
    return ZV_OK;
}

// Shared by the increment and the decrement of policers. The caller passes its own site, so an
// error is raised in the name of the public function.
ZV_status policer_count(const zvi::Site &site, ZV_handle handle, bool up)
{
    const auto r = registry_of(site, handle);
    if (!r)
        return r.status();
    const auto e = policer_of(site, *r, handle);
    if (!e)
        return e.status();
    return count_step(site, e->pce_count, up);
}

// The same steps as policer_count, but the handle must name a live action profile.
ZV_status action_count(const zvi::Site &site, ZV_handle handle, bool up)
{
    const auto r = registry_of(site, handle);
    if (!r)
        return r.status();
    const auto e = action_of(site, *r, handle);
    if (!e)
        return e.status();
    return count_step(site, e->pce_count, up);
}

/* ---- commit pieces ------------------------------------------------------------------------ */

template <typename T> T *new_array(ZV_U32 count)
{
    // The memory is cleared before a free list is threaded through it. That leaves in_use at 0 in
    // each entry, so no handle resolves until a create has set it.
    auto *a = static_cast<T *>(ZVI_dirty_malloc(sizeof(T) * (size_t)count));
    if (a)
        memset(a, 0, sizeof(T) * (size_t)count);
    return a;
}

/* A cleared table of `size` bytes on a virtual bus, 16-byte aligned. */
bool chip_table(const ZVI_memory_map *map, ZV_U32 vbus, ZV_U32 size, ZVI_hw_policer_table &t)
{
    // The table has two addresses: `chip` is what the allocator returned and is what the commit
    // hands to ZVI_TaResBSet, while `host` adds the bus offset and is what the driver writes
    // through. A zero `chip` means there is no table.
    t.chip = ZVI_memalloc(ZVI_MemoryVbankOfVirtualBus(map, vbus), size, 16);
    if (!t.chip)
        return false;
    t.host = t.chip + ZVI_MemoryOffsetOfVirtualBus(map, vbus);
    ZVI_memclr(t.host, size);
    return true;
}

/* The host records the commit makes (free lists, entry arrays) and its
   record of the chip tables. The tables' chip memory stays where it is: a
   failed system commit leaves the chip to driver release, which takes the
   banks back whole. */
void drop_tables(ZVI_hw_policer_registry &r)
{
    // Each pointer is cleared after its release, so this works on a registry that is only partly
    // built, and a second call finds nothing left to release.
    for (ZVI_list_lifo **list : {&r.int_free, &r.ext_free, &r.action_free}) {
        if (*list)
            (void)ZVI_ListLifoDelete(*list);
        *list = nullptr;
    }
    free(r.internal);
    free(r.external);
    free(r.actions);
    r.internal = r.external = nullptr;
    r.actions = nullptr;
    r.ext_table = r.action_table = r.stats_table = ZVI_hw_policer_table{};
}

} // namespace

extern "C" {

/* ---- life cycle ----------------------------------------------------------------------------- */

ZV_U32 ZVI_HwPolicerGetExtPolicerDpsOffset(void) { return ZVI_POLICER_EXT_OFFSET; }

// Each unit gives 2^17 / 16 = 8192 policers, so two units give 16384. `capacity` is written only
// on success.
ZV_status ZVI_HwMaxInternalHardwarePolicers(ZV_U32 chip, ZV_U32 *capacity)
{
    ZV_U32 units = 0;
    if (ZV_status s = ZVI_InternalRamPolicers(chip, &units); s != ZV_OK)
        return s;
    *capacity = (ZV_U32)(units << 17) >> 4;
    return ZV_OK;
}

// Null until ZVI_HwPolicerInitialize has run for the chip, and also when the module or its V2 part
// is missing. A registry returned here may still be uncommitted, with null free lists and arrays.
ZVI_hw_policer_registry *ZVI_HwPolicerResourcesGet(ZV_U32 chip)
{
    const ZVI_policer_module_data *d = data_of(chip);
    return d && d->v2 ? d->v2->hw : nullptr;
}

// Answers for policers and action profiles alike and raises no error, so it suits a handle that
// may be stale. The chip number is bounded before the registry is looked up.
ZV_U32 ZVI_HwPolicerLive(ZV_handle handle)
{
    const ZV_U32 chip = zvi::handle_chip(handle);
    const ZVI_hw_policer_registry *r =
        chip < ZVI_RegistryGlobalLockNZelvanes() ? ZVI_HwPolicerResourcesGet(chip) : nullptr;
    return r && (find_policer(*r, handle) || find_action(*r, handle)) ? 1u : 0u;
}

// Checks the requested sizes, then attaches a registry holding just those sizes and the register
// address. Tables and free lists wait for ZVI_HwPolicerCommit. All checks come before the
// allocation, so a failure leaves the module as it was.
ZV_status ZVI_HwPolicerInitialize(ZV_U32 chip, ZV_U32 internal, ZV_U32 external, ZV_U32 actions)
{
    ZV_U32 capacity = 0;
    if (ZV_status s = ZVI_HwMaxInternalHardwarePolicers(chip, &capacity); s != ZV_OK)
        return s;
    /* Numbers from 16384 up name external policers, so no capacity lets the
       internal ones reach them. */
    if (internal > capacity || internal > ZVI_HW_POLICER_INT_MAX)
        return ZVI_ERROR(ZV_ERR_POLICER_V2_INT_MAXIMUM_EXCEEDED);
    if (external > ZVI_HW_POLICER_EXT_MAX)
        return ZVI_ERROR(ZV_ERR_POLICER_V2_EXT_MAXIMUM_EXCEEDED);
    if (actions > ZVI_HW_POLICER_ACTION_MAX)
        return ZVI_ERROR(ZV_ERR_POLICER_ACTION_PROFILE_MAXIMUM_EXCEEDED);
    // Any policer at all requires at least one action profile, even if none of the policers will
    // enable an action.
    if (internal + external > 0 && actions == 0)
        return ZVI_ERROR(ZV_ERR_CONFIG);

    const ZVI_policer_module *m = zvi::find<zvi::slot::Policer>(chip);
    if (!m)
        return ZVI_ERROR(ZV_ERR_POLICER_REGISTRY_UNDEFINED);
    if (!m->data || !m->data->v2)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const auto window = zvi::window(ZVI_SITE, chip);
    if (!window)
        return window.status();

    auto *r = static_cast<ZVI_hw_policer_registry *>(ZVI_dirty_malloc(sizeof(ZVI_hw_policer_registry)));
    if (!r)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    // The cleared record is what marks the registry as uncommitted: null free lists let the commit
    // go ahead and make creates fail.
    memset(r, 0, sizeof *r);
    r->regs = *window + ZVI_HwBaseGet(ZVI_HW_BLOCK_POLICER);
    r->capacity = capacity;
    r->int_count = internal;
    r->ext_count = external;
    r->action_count = actions;
    // From here the module's V2 part refers to the registry, and ZVI_HwPolicerResourcesGet finds
    // it.
    m->data->v2->hw = r;

    ZVI_policer_type_ops &v2 = m->data->type[ZV_POLICER_V2];
    // Cleared first, so that an operation not assigned below does not keep an earlier value.
    v2 = ZVI_policer_type_ops{};
    v2.create = ZVI_HwPolicerCreate;
    v2.remove = ZVI_HwPolicerDelete;
    v2.modify = ZVI_HwPolicerModify;
    v2.statistics = ZVI_HwPolicerStatistics;
    v2.statistics_reset = ZVI_HwPolicerStatisticsReset;
    v2.display = ZVI_HwPolicerDisplay;
    v2.commit = ZVI_HwPolicerCommit;
    v2.action_create = ZVI_HwPolicerActionCreate;
    v2.action_modify = ZVI_HwPolicerActionModify;
    v2.action_delete = ZVI_HwPolicerActionDelete;
    v2.pce_increment = ZVI_HwPolicerIncrementPceResCount;
    v2.pce_decrement = ZVI_HwPolicerDecrementPceResCount;
    v2.action_handle_get = ZVI_HwPolicerGetPolicerActionHandle;
    v2.action_pce_increment = ZVI_HwPolicerActionIncrementPceResCount;
    v2.action_pce_decrement = ZVI_HwPolicerActionDecrementPceResCount;
    v2.frame_length_correction = ZVI_HwPolicerGetFrameLengthCorrection;
    return ZV_OK;
}

// Builds, for each non-zero count, the entry array, its free list and, except for internal
// policers, a chip table. Then it makes the statistics table and sets the table base addresses.
// Internal policers need no table because their words go through the register block.
ZV_status ZVI_HwPolicerCommit(ZV_U32 chip)
{
    ZVI_hw_policer_registry *r = ZVI_HwPolicerResourcesGet(chip);
    if (!r)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (r->int_free || r->ext_free || r->action_free)
        return ZVI_ERROR(ZV_ERR_ZDRV); /* committed once already */
    /* Nothing is half made: a failure drops everything made here, so the
       registry is as before the commit (creates find no free list, handles
       no table) and no policer ever reaches a table that is missing. */
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    auto fail = [r](ZV_status status) {
        drop_tables(*r);
        return status;
    };

    if (r->int_count) {
        if (!(r->internal = new_array<ZVI_hw_policer_entry>(r->int_count)))
            return fail(ZVI_ERROR(ZV_ERR_POLICER_V2_INT_ALLOCATION));
        // The list links the entries through their first word, and the index it later hands out is
        // used as the table index, so the list must span exactly this array.
        if (ZV_status s = ZVI_ListLifoCreate(&r->int_free, r->internal, r->int_count, sizeof(ZVI_hw_policer_entry));
            s != ZV_OK)
            return fail(s);
    }
    if (r->ext_count) {
        if (!(r->external = new_array<ZVI_hw_policer_entry>(r->ext_count)))
            return fail(ZVI_ERROR(ZV_ERR_POLICER_V2_EXT_ALLOCATION));
        if (ZV_status s = ZVI_ListLifoCreate(&r->ext_free, r->external, r->ext_count, sizeof(ZVI_hw_policer_entry));
            s != ZV_OK)
            return fail(s);
        if (!chip_table(map, ZVI_HW_POLICER_VBUS, r->ext_count * ZVI_HW_POLICER_ENTRY_SIZE, r->ext_table))
            return fail(ZVI_ERROR(ZV_ERR_POLICER_V2_EXT_TABLE_ALLOCATION));
    }
    if (r->action_count) {
        if (!(r->actions = new_array<ZVI_hw_action_entry>(r->action_count)))
            return fail(ZVI_ERROR(ZV_ERR_POLICER_ACTION_PROFILE_ALLOCATION));
        if (ZV_status s =
                ZVI_ListLifoCreate(&r->action_free, r->actions, r->action_count, sizeof(ZVI_hw_action_entry));
            s != ZV_OK)
            return fail(s);
        if (!chip_table(map, ZVI_HW_POLICER_ACTION_VBUS, r->action_count * ZVI_HW_POLICER_ACTION_SIZE,
                        r->action_table))
            return fail(ZVI_ERROR(ZV_ERR_POLICER_ACTION_PROFILE_TABLE_ALLOCATION));
    }
    /* One statistics entry per policer number: with external policers the
       numbers run to 16384 + external - 1. */
    const ZV_U32 entries = r->ext_count ? ZVI_POLICER_EXT_OFFSET + r->ext_count : r->int_count;
    if (entries && !chip_table(map, ZVI_HW_POLICER_VBUS, entries * ZVI_HW_POLICER_STATS_SIZE, r->stats_table))
        return fail(ZVI_ERROR(ZV_ERR_POLICER_V2_STATS_TABLE_ALLOCATION));

    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip);
    const std::array<std::pair<ZV_U32, ZV_U32>, 3> bases = {{{ZVI_HW_POLICER_TA_EXT, r->ext_table.chip},
                                                             {ZVI_HW_POLICER_TA_ACTION, r->action_table.chip},
                                                             {ZVI_HW_POLICER_TA_STATS, r->stats_table.chip}}};
    // A table that was not made has address 0 and its base is left unset, as with the external
    // table when no external policers were asked for.
    for (const auto &[k, address] : bases)
        if (address)
            if (ZV_status s = ZVI_TaResBSet(ta, k, address); s != ZV_OK)
                return fail(s);
    return ZV_OK;
}

// Accepts null. It frees the registry itself but does not clear the module's pointer to it, so the
// caller must not look the registry up afterwards.
void ZVI_HwPolicerRegistryRelease(ZVI_hw_policer_registry *r)
{
    if (!r)
        return;
    drop_tables(*r);
    free(r);
}

/* ---- conversions and checks ------------------------------------------------------------------ */

ZV_status ZVI_HwPolicerCheckConfiguration(ZV_policer_v2 *c)
{
    // Both rates may not be zero together. The action handle is looked at only when the action is
    // enabled, and then its class and subtype must be those of an action profile.
    const bool bad = c->method >= ZV_POLICER_METHODS || c->mode_select >= 2 || c->action_enable >= 2 ||
                     c->bucket1 >= kBucketLimit || c->bucket2 >= kBucketLimit ||
                     (c->action_enable && (zvi::handle_class(c->action) != ZVI_HANDLE_POLICER ||
                                           zvi::handle_subtype(c->action) != ZVI_POLICER_SUBTYPE_ACTION)) ||
                     (c->frame_length_correction != ZV_POLICER_FRM_LEN_CRCT_0 &&
                      c->frame_length_correction != ZV_POLICER_FRM_LEN_CRCT_3) ||
                     (c->rate1 == 0 && c->rate2 == 0);
    if (bad)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // A missing first rate is taken from the second and its bucket is emptied: rates 0 and 5000
    // with bucket1 700 become 5000 and 5000 with bucket1 0.
    if (c->rate1 == 0) {
        c->rate1 = c->rate2;
        c->bucket1 = 0;
    }
    // Only the one-rate method may leave the second rate at zero, since for the others it is
    // encoded as well and a zero rate has no encoding.
    if (c->rate2 == 0 && c->method != ZV_POLICER_METHOD_ONE_RATE)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    return ZV_OK;
}

// Turns a rate into a mantissa of 512 to 1023 and an exponent, relative to the system clock. With
// clock 125000 and rate 10000, one doubling gives 20000, whose eightfold 160000 reaches the clock.
// Nine halvings then bring the clock to 244, and 160000 / 244 is 655, so the result is mantissa
// 655 and exponent 10. The outputs are written only on success.
ZV_status ZVI_HwPolicerCalculateRateRegs(ZV_U32 rate, ZV_U32 *exponent, ZV_U32 *mantissa)
{
    ZV_U32 c = ZVI_RegistrySystemClock();
    // A zero rate would never reach the clock by doubling, and a zero clock gives nothing to scale
    // against.
    if (rate == 0 || rate >= kRateLimit || c == 0)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    /* Scale the rate up to the clock, then the clock down until the
       eightfold rate is at least 512 of it; each step raises the exponent,
       so both loops together take at most 32 steps. */
    ZV_U32 e = 0, r = rate;
    while (r * 8 < c) {
        if (e == kExponentMax)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        r *= 2;
        e++;
    }
    ZV_U32 m = zvi_32x32_32(r, 8, c);
    while (m < kMantissaMin) {
        if (e == kExponentMax)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        c >>= 1;
        e++;
        m = zvi_32x32_32(r, 8, c);
    }
    /* The truncated clock can give 1024 just below a power-of-two fraction
       of it: the same rate is 512 at the exponent below. */
    if (m == kMantissaTop && e > 0) {
        // For example, rate 256 with clock 1535 goes from 409 at a clock of 5 to 1024 at a clock
        // of 2, with exponent 9. It is returned as 512 with exponent 8.
        m = kMantissaMin;
        e--;
    }
    // Reached, for one, by a rate too high for the clock at exponent 0, where there is no lower
    // exponent to move to.
    if (m >= kMantissaTop)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    *exponent = e;
    *mantissa = m;
    return ZV_OK;
}

// Encodes a checked configuration into the two chip words without touching the chip or any entry,
// so callers can run it before they change state. Both words are written only on success.
ZV_status ZVI_HwPolicerControlBitsConfig(const ZV_policer_v2 *c, ZV_U32 *rate_word, ZV_U32 *control_word)
{
    // Tested again here because the method indexes kModeCode and the two switches go into the
    // words as bits.
    if (c->method >= ZV_POLICER_METHODS || c->mode_select > 1 || c->action_enable > 1)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZV_U32 e1 = 0, m1 = 0, e2 = 0, m2 = 0;
    if (ZV_status s = ZVI_HwPolicerCalculateRateRegs(c->rate1, &e1, &m1); s != ZV_OK)
        return s;
    // For the one-rate method the second exponent and mantissa stay 0. In the words below, the
    // action and mode-select bits are inverted: they are set when the feature is off.
    if (c->method != ZV_POLICER_METHOD_ONE_RATE)
        if (ZV_status s = ZVI_HwPolicerCalculateRateRegs(c->rate2, &e2, &m2); s != ZV_OK)
            return s;
    *rate_word = p::Rate::pack(p::Rate::mantissa1(m1), p::Rate::mantissa2(m2),
                               p::Rate::no_action(c->action_enable == 0), p::Rate::valid(1));
    *control_word = p::Control::pack(p::Control::mode(kModeCode[c->method]),
                                     p::Control::no_mode_select(c->mode_select == 0), p::Control::exponent1(e1),
                                     p::Control::exponent2(e2), p::Control::bucket1(c->bucket1 >> kBucketUnitShift),
                                     p::Control::bucket2(c->bucket2 >> kBucketUnitShift));
    return ZV_OK;
}

// Checks one colour's mode, then each slot's type and value. The slots are checked even if the
// mode does not ask for remarking, so an unused slot must hold ZV_POLICER_REMARK_NONE or a legal
// entry. The limits keep each shifted value inside its field.
ZV_status ZVI_HwPolicerActionCheckConfiguration(const ZV_policer_action_color_params *part)
{
    if (part->mode >= ZV_POLICER_ACTION_MODES)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    for (ZV_U32 k = 0; k < ZV_POLICER_REMARK_SLOTS; k++) {
        const ZV_U32 type = part->remarking.type[k];
        if (type == ZV_POLICER_REMARK_NONE)
            continue;
        // The range test must come first, as the type indexes kRemark. Type 7 in slot 0 fails on
        // the slot mask, because 0x2 & 0x1 is 0.
        if (type >= ZV_POLICER_REMARK_TYPES || !(kRemark[type].slots & (1u << k)))
            return ZVI_ERROR(ZV_ERR_POLICER_ACTION_PROFILE_ILLEGAL_TYPE);
        if (part->remarking.value[k] >= kRemark[type].limit)
            return ZVI_ERROR(ZV_ERR_POLICER_ACTION_PROFILE_ILLEGAL_VALUE);
    }
    return ZV_OK;
}

// Builds the control, value and mask words of one colour. It reports no errors and relies on
// ZVI_HwPolicerActionCheckConfiguration having passed: a value over its limit would reach into
// other bits.
void ZVI_HwPolicerActionEncode(const ZV_policer_action_color_params *part, ZV_U32 flag, ZV_U32 w[3])
{
    using CC = p::ColourControl;
    const bool set_value = part->mode & ZV_POLICER_ACTION_SET_VALUE;
    const bool remark = part->mode & ZV_POLICER_ACTION_REMARK;
    w[0] = CC::pack(CC::set_value(set_value), CC::remark(remark), CC::has_tag(part->tag != 0), CC::flag(flag == 1),
                    CC::value(set_value ? part->mode_value : 0), CC::tag(part->tag));
    // Without remarking both words stay 0, so that a modify also wipes what an earlier
    // configuration left in the table.
    w[1] = w[2] = 0;
    if (!remark)
        return;
    for (ZV_U32 k = 0; k < ZV_POLICER_REMARK_SLOTS; k++) {
        const ZV_U32 type = part->remarking.type[k];
        ZV_U32 v = part->remarking.value[k];
        Contribution add{};
        if (type == 0 || type >= ZV_POLICER_REMARK_TYPES)
            continue;
        if (type <= 3) {
            add = kAnySlot[k];
            // Types 2 and 3 hold a three-bit value one bit higher in the four-bit field. In slot
            // 0, type 2 with value 5 becomes 10 and adds 0x02A00000, while type 1 with value 5
            // adds 0x02500000.
            if (type != 1)
                v = (v * 2) & 0xFF;
        } else {
            // For example, type 13 with value 200 in slot 3 adds 0x10C8 to the value word and
            // 0x70FF to the mask.
            add = kFixedSlot[type - 4];
        }
        w[1] |= (v << add.shift) | add.bits;
        w[2] |= add.mask;
    }
}

/* ---- policers ------------------------------------------------------------------------------------ */

ZV_handle ZVI_HwPolicerCreate(ZV_U32 chip, void *config)
{
    auto *c = static_cast<ZV_policer_v2 *>(config);
    if (!c)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (ZV_status s = ZVI_HwPolicerCheckConfiguration(c); s != ZV_OK)
        return s;
    ZV_U32 rate = 0, control = 0;
    if (ZV_status s = ZVI_HwPolicerControlBitsConfig(c, &rate, &control); s != ZV_OK)
        return s;
    if (c->type != ZV_POLICER_V2_INTERNAL && c->type != ZV_POLICER_V2_EXTERNAL)
        return ZVI_ERROR(ZV_ERR_POLICER_V2_TYPE);
    ZVI_hw_policer_registry *r = ZVI_HwPolicerResourcesGet(chip);
    if (!r)
        return ZVI_ERROR(ZV_ERR_POLICER_V2_REGISTRY_UNDEFINED);
    const bool internal = c->type == ZV_POLICER_V2_INTERNAL;
    ZVI_list_lifo *list = internal ? r->int_free : r->ext_free;
    // No list exists before the commit, or when no policers of this type were configured.
    if (!list)
        return ZVI_ERROR(ZV_ERR_POLICER_V2_NO_FREE_RESOURCES);
    void *element = nullptr;
    ZV_U32 index = 0;
    if (ZV_status s = ZVI_ListLifoGet(list, &element, &index); s != ZV_OK)
        return s;
    auto &e = *static_cast<ZVI_hw_policer_entry *>(element);
    e.table_index = (ZV_U16)index;
    e.type = c->type;
    // The number, not the table index, goes into the handle and selects the statistics entry. The
    // type decides which side of the offset it falls on.
    e.number = (ZV_U16)(internal ? index : ZVI_POLICER_EXT_OFFSET + index);
    e.config = *c;
    e.pce_count = 0;
    e.in_use = 1;
    write_policer(*r, e, rate, control);
    return policer_handle(chip, e.number);
}

// Replaces the whole configuration of a live policer. The number, type and use count stay, so its
// handle and the results that count on it remain valid.
ZV_status ZVI_HwPolicerModify(ZV_handle handle, ZV_U32 command, void *config)
{
    if (command != kAllFields)
        return ZVI_ERROR(ZV_ERR_MODIFY_PARAMETER_NOT_ALLOWED);
    auto *c = static_cast<ZV_policer_v2 *>(config);
    if (!c)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (ZV_status s = ZVI_HwPolicerCheckConfiguration(c); s != ZV_OK)
        return s;
    const auto r = registry_of(ZVI_SITE, handle);
    if (!r)
        return r.status();
    const auto e = policer_of(ZVI_SITE, *r, handle);
    if (!e)
        return e.status();
    ZV_U32 rate = 0, control = 0;
    if (ZV_status s = ZVI_HwPolicerControlBitsConfig(c, &rate, &control); s != ZV_OK)
        return s;
    // Stored only after the encoding has succeeded, so a refused modify leaves both the entry and
    // the chip's words unchanged.
    e->config = *c;
    write_policer(*r, *e, rate, control);
    return ZV_OK;
}

ZV_status ZVI_HwPolicerDelete(ZV_handle handle)
{
    const auto r = registry_of(ZVI_SITE, handle);
    if (!r)
        return r.status();
    const auto e = policer_of(ZVI_SITE, *r, handle);
    if (!e)
        return e.status();
    /* Classification results count their uses on the entry; aggregations
       and protection paths that police through it are in the ledger. The
       index would be the next create's, and their traffic policed by it. */
    if (e->pce_count || zvi::names::held(zvi::handle_chip(handle), zvi::names::of_handle(handle)))
        return ZVI_ERROR(ZV_ERR_POLICER_USED_BY_PCE_RESULTS);
    ZVI_list_lifo *list = e->type == ZV_POLICER_V2_INTERNAL ? r->int_free : r->ext_free;
    // The entry is marked unused only after the list has taken it back; if that fails, the policer
    // stays live under its handle.
    if (ZV_status s = ZVI_ListLifoPut(list, e.value(), e->table_index); s != ZV_OK)
        return s;
    e->in_use = 0;
    return ZV_OK;
}

// Extends the chip's 32-bit counters to 64 bits in the caller's structure. The caller must pass
// the same structure each time, since its low words are the previous readings, and must read often
// enough that a counter wraps at most once in between.
ZV_status ZVI_HwPolicerStatistics(ZV_handle handle, void *statistics)
{
    if (!ZVI_RegistryGlobalLockAfterDriverInit())
        return ZVI_ERROR(ZV_ERR_INCORRECT_REGISTRY_STATE);
    const auto r = registry_of(ZVI_SITE, handle);
    if (!r)
        return r.status();
    const auto e = policer_of(ZVI_SITE, *r, handle);
    if (!e)
        return e.status();
    auto *s = static_cast<ZV_stats_policer_v2 *>(statistics);
    if (!s)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const uintptr_t entry = stats_entry(*r, *e);
    /* A chip counter below the low word read last time has wrapped since. */
    auto accumulate = [](ZV_U32 now, ZV_U32 &high, ZV_U32 &low) {
        // A low word of 0xFFFFFFF0 followed by a reading of 0x10 adds one to the high word; an
        // equal or larger reading leaves it alone.
        if (now < low)
            high++;
        low = now;
    };
    accumulate(p::Counter1::load(entry), s->counter1_high, s->counter1_low);
    accumulate(p::Counter2::load(entry), s->counter2_high, s->counter2_low);
    return ZV_OK;
}

ZV_status ZVI_HwPolicerStatisticsReset(ZV_handle handle)
{
    if (!ZVI_RegistryGlobalLockAfterDriverInit())
        return ZVI_ERROR(ZV_ERR_INCORRECT_REGISTRY_STATE);
    const auto r = registry_of(ZVI_SITE, handle);
    if (!r)
        return r.status();
    const auto e = policer_of(ZVI_SITE, *r, handle);
    if (!e)
        return e.status();
    // Only the chip's entry is cleared. Totals the caller keeps must be cleared with it, or the
    // next ZVI_HwPolicerStatistics takes the lower counter for a wrap.
    ZVI_memclr(stats_entry(*r, *e), ZVI_HW_POLICER_STATS_SIZE);
    return ZV_OK;
}

// Prints nothing; it gives the operation table a function to call.
void ZVI_HwPolicerDisplay(ZV_U32, ZV_handle) {}

ZV_status ZVI_HwPolicerIncrementPceResCount(ZV_handle handle) { return policer_count(ZVI_SITE, handle, true); }
ZV_status ZVI_HwPolicerDecrementPceResCount(ZV_handle handle) { return policer_count(ZVI_SITE, handle, false); }

// Returns 0 when the policer has no action enabled, even if its configuration still holds a
// handle. A failure comes back as a status in the same value.
ZV_handle ZVI_HwPolicerGetPolicerActionHandle(ZV_handle handle)
{
    const auto r = registry_of(ZVI_SITE, handle);
    if (!r)
        return r.status();
    const auto e = policer_of(ZVI_SITE, *r, handle);
    if (!e)
        return e.status();
    return e->config.action_enable ? e->config.action : 0;
}

ZV_status ZVI_HwPolicerGetFrameLengthCorrection(ZV_handle handle, ZV_U8 *value)
{
    const auto r = registry_of(ZVI_SITE, handle);
    if (!r)
        return r.status();
    const auto e = policer_of(ZVI_SITE, *r, handle);
    if (!e)
        return e.status();
    // The value comes from the stored configuration; ZVI_HwPolicerControlBitsConfig puts it in
    // neither chip word.
    if (!value)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    *value = e->config.frame_length_correction;
    return ZV_OK;
}

/* ---- action profiles --------------------------------------------------------------------------- */

ZV_handle ZVI_HwPolicerActionCreate(ZV_U32 chip, ZV_policer_action *action, ZV_U32 flag)
{
    if (!action)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (ZV_status s = check_action(*action); s != ZV_OK)
        return s;
    ZVI_hw_policer_registry *r = ZVI_HwPolicerResourcesGet(chip);
    if (!r)
        return ZVI_ERROR(ZV_ERR_POLICER_V2_REGISTRY_UNDEFINED);
    // A missing list, as before the commit, and an empty list give different errors, so the caller
    // can tell a setup fault from exhaustion.
    if (!r->action_free)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (r->action_free->free == 0)
        return ZVI_ERROR(ZV_ERR_POLICER_ACTION_NO_FREE_RESOURCES);
    void *element = nullptr;
    ZV_U32 index = 0;
    if (ZV_status s = ZVI_ListLifoGet(r->action_free, &element, &index); s != ZV_OK)
        return s;
    auto &e = *static_cast<ZVI_hw_action_entry *>(element);
    e.config = *action;
    e.pce_count = 0;
    e.in_use = 1;
    write_action(*r, index, e.config, flag);
    // The list index is also the array index and the table index, so find_action needs no offset.
    return zvi::handle_make(ZVI_HANDLE_POLICER, ZVI_POLICER_SUBTYPE_ACTION, chip, index);
}

ZV_status ZVI_HwPolicerActionModify(ZV_handle handle, ZV_policer_action *action)
{
    /* The create's checks: an unchecked value would spill into the
       neighbouring fields of the re-marking words. */
    if (!action)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (ZV_status s = check_action(*action); s != ZV_OK)
        return s;
    // The module data is needed for the flag, so the chip number is bounded here, ahead of the
    // same test in registry_of.
    const ZV_U32 chip = zvi::handle_chip(handle);
    const ZVI_policer_module_data *d = chip < ZVI_RegistryGlobalLockNZelvanes() ? data_of(chip) : nullptr;
    if (!d)
        return ZVI_ERROR(ZV_ERR_POLICER_REGISTRY_UNDEFINED);
    const auto r = registry_of(ZVI_SITE, handle);
    if (!r)
        return r.status();
    const auto e = action_of(ZVI_SITE, *r, handle);
    if (!e)
        return e.status();
    e->config = *action;
    // No flag is passed to a modify, so it is derived from the module: an action_flag of 0 sets
    // the flag bit, any other value clears it. All colours are rewritten with it.
    write_action(*r, zvi::handle_index(handle), e->config, d->action_flag == 0);
    return ZV_OK;
}

ZV_status ZVI_HwPolicerActionDelete(ZV_handle handle)
{
    const auto r = registry_of(ZVI_SITE, handle);
    if (!r)
        return r.status();
    const auto e = action_of(ZVI_SITE, *r, handle);
    if (!e)
        return e.status();
    // A profile counted by classification results must stay, as its index would go to the next
    // create and those results would then act on another profile.
    if (e->pce_count)
        return ZVI_ERROR(ZV_ERR_POLICER_ACTION_USED_BY_PCE_RESULTS);
    if (ZV_status s = ZVI_ListLifoPut(r->action_free, e.value(), zvi::handle_index(handle)); s != ZV_OK)
        return s;
    // Cleared last, as in ZVI_HwPolicerDelete, so a failed return to the list leaves the profile
    // live.
    e->in_use = 0;
    return ZV_OK;
}

ZV_status ZVI_HwPolicerActionIncrementPceResCount(ZV_handle handle) { return action_count(ZVI_SITE, handle, true); }
ZV_status ZVI_HwPolicerActionDecrementPceResCount(ZV_handle handle)
{
    return action_count(ZVI_SITE, handle, false);
}

} // extern "C"
