/*
 * Generic priority mapping tables (see zvi_iw_gpmt.h).
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_gpmt"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_gpmt.h"

#include <cstdlib>

#include "core/memory/zvi_memory.h"
#include "core/zvi_capability.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "iw/core/zvi_iw.h"
#include "zvl_access.h"

namespace {

// Marks a handle of class ZVI_HANDLE_IW_OBJECT as a mapping table: gpmt_handle puts it in, and
// ZV_IwGenericPriorityMapModify refuses a handle that carries another subtype.
constexpr ZV_U32 kSubtype = 8;
// Flags may use bits 0 to 2 only; a larger value is refused.
constexpr ZV_U32 kFlagsAll = 0x7;
// Strides inside a 1024-byte table: 16 priorities of 64 bytes, each with room for four 16-byte
// colour entries.
constexpr ZV_U32 kPriorityBytes = 64, kColorBytes = 16;

namespace entry {
// First word of an entry. In the assert below, the two valid bits give 0xA0000000, enqueue 3 gives
// 0x00030000 and mapped 9 fills the low half.
struct GpmtWord0 : zvl::Reg<GpmtWord0, 0x0> {
    static constexpr Field enqueue_valid{31, 1};
    static constexpr Field remarking{30, 1};
    static constexpr Field mapped_valid{29, 1};
    static constexpr Field enqueue{16, 8};
    static constexpr Field mapped{0, 16};
};
struct Remark : zvl::Reg<Remark, 0x4> {};
struct RemarkMask : zvl::Reg<RemarkMask, 0x8> {};
struct Zero : zvl::Reg<Zero, 0xC> {};
static_assert(GpmtWord0::pack(GpmtWord0::enqueue_valid(1), GpmtWord0::mapped_valid(1), GpmtWord0::enqueue(3), GpmtWord0::mapped(9)) ==
              0xA0030009u);
} // namespace entry

/* What a remark type may do: the slots it may take (bit s - 1), its largest
   value (0xFF: not checked), its word and mask by slot. */
struct RemarkType {
    // Slot 1 is bit 0 and slot 4 is bit 3, so 0x8 allows slot 4 alone and 0xF allows each of the
    // four.
    ZV_U8 slots;
    ZV_U32 largest;
    bool shifted;           /* types 2 and 3 use (v & 0x7F) << 1 */
};
// Indexed by remark type. The order has to match the switch in contribution, which turns the same
// type numbers into bits.
constexpr RemarkType kTypes[14] = {
    {0, 0, false},                                                    /* 0: empty */
    {0xF, 15, false}, {0xF, 7, true}, {0xF, 7, true},                 /* 1-3: any slot */
    {0x1, 7, false}, {0x1, 1, false}, {0x1, 15, false},               /* 4-6: slot 1 */
    {0x2, 7, false}, {0x2, 1, false}, {0x2, 15, false},               /* 7-9: slot 2 */
    {0x8, 63, false}, {0x8, 7, false}, {0x8, 7, false}, {0x8, 0xFF, false}, /* 10-13: slot 4 */
};

// The mask covers more bits than the word sets, so that a bit the type needs at 0 is covered as
// well.
struct Contribution {
    ZV_U32 word, mask;
};

/* Slot s (1-4), type t, value v. */
constexpr Contribution contribution(ZV_U32 slot, ZV_U32 type, ZV_U32 v)
{
    // Types 1 to 3 fit any slot, so their position comes from the slot. The four slot masks share
    // no bit, which lets ZVI_IwGenericPriorityMapEntrySet OR the contributions together.
    if (type <= 3) {
        // Value 7 becomes 14, which still fits the four value bits of slots 1 to 3.
        if (kTypes[type].shifted)
            v = (v & 0x7F) << 1;
        switch (slot) {
        case 1: return {0x2000000u | v << 20, 0x32F00000u};
        case 2: return {0x1000000u | v << 16, 0x0D0F0000u};
        case 3: return {0x8000u | v << 8, 0x8F00u};
        default: return {0x5000u | v, 0x70FFu};
        }
    }
    // From type 4 on, the type alone fixes the position, because kTypes ties each of these types
    // to one slot. Type 4 with value 5 gives 0x20A00000 under mask 0x22E00000.
    switch (type) {
    case 4: return {0x20000000u | v << 21, 0x22E00000u};
    case 5: return {0x10000000u | v << 20, 0x12100000u};
    case 6: return {0x30000000u | v << 20, 0x32F00000u};
    case 7: return {0x08000000u | v << 17, 0x090E0000u};
    case 8: return {0x04000000u | v << 16, 0x05010000u};
    case 9: return {0x0C000000u | v << 16, 0x0D0F0000u};
    case 10: return {0x2000u | v, 0x70FFu};
    case 11: return {0x3000u | v, 0x70FFu};
    case 12: return {0x4000u | v, 0x70FFu};
    default: return {0x1000u | v, 0x70FFu};
    }
}
static_assert(contribution(1, 1, 1).word == 0x2100000u);
static_assert(contribution(2, 2, 1).word == 0x1020000u);

// Null without an interworking record, and also when no block was installed, as on a chip that
// lacks the capability.
ZVI_iw_gpmt_block *block_of(ZV_U32 chip)
{
    ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    return g ? g->iw_gpmt_block : nullptr;
}

// Also serves resources that were never committed: both arrays are then null, which free accepts.
void free_resources(ZVI_iw_gpmt_resources *r)
{
    if (!r)
        return;
    std::free(r->free);
    std::free(r->taken);
    std::free(r);
}

// The table index sits in the low 16 bits, where ZV_IwGenericPriorityMapModify reads it back.
constexpr ZV_handle gpmt_handle(ZV_U32 chip, ZV_U32 index)
{
    return zvi::handle_make(ZVI_HANDLE_IW_OBJECT, kSubtype, chip, index);
}
static_assert(gpmt_handle(1, 5) == 0x78840005u);

} // namespace

extern "C" {

// Records the table count in host memory only; the free list and chip tables wait for the commit.
// A chip without the capability gets no block and still returns ZV_OK.
ZV_status ZVI_IwGenericPriorityMapInitialize(ZV_U32 chip, ZV_U32 tables)
{
    ZV_U32 present = 0;
    if (ZV_status s = ZVI_CapabilityRead(chip, ZVI_CAP_IW_PRIORITY_MAP, &present); ZV_ERROR_P(s))
        return s;
    if (!present)
        return ZV_OK;
    ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    if (!g)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    if (tables > ZVI_GPMT_MAX_TABLES)
        return ZVI_ERROR(ZV_ERR_IW_GPMT_MAPPING_TABLES_MAXIMUM_EXCEEDED);
    // The new block is built completely before the old one is touched, so a failed allocation
    // leaves the installed block in place.
    auto *b = static_cast<ZVI_iw_gpmt_block *>(std::calloc(1, sizeof(ZVI_iw_gpmt_block)));
    auto *r = static_cast<ZVI_iw_gpmt_resources *>(std::calloc(1, sizeof(ZVI_iw_gpmt_resources)));
    if (!b || !r) {
        std::free(b);
        std::free(r);
        return ZVI_ERROR(ZV_ERR_IW_GPMT_RESOURCES_ALLOCATION);
    }
    r->tables = static_cast<ZV_U16>(tables);
    // The largest count, 256, gives 16384, which fits.
    r->entries = static_cast<ZV_U16>(64 * tables); /* 16 bits, as the record keeps it */
    // With 0 tables the block is still installed, but disabled: the commit then does nothing and a
    // create finds no free list.
    b->enabled = tables ? 1 : 0;
    b->resources = r;
    // Releases the block of an earlier initialization; null on the first one.
    ZVI_IwGenericPriorityMapRelease(g->iw_gpmt_block);
    g->iw_gpmt_block = b;
    return ZV_OK;
}

// Turns the reserved count into a free list, a taken map and cleared chip tables, then hands their
// bus address to the TA entry.
ZV_status ZVI_IwGenericPriorityMapCommit(ZV_U32 chip)
{
    ZVI_iw_gpmt_resources *r = ZVI_IwGenericPriorityMapResourcesGet(chip);
    // A free list that already exists marks a finished commit, so a second one must not rebuild
    // it: that would offer tables in use again.
    if (!r || r->tables == 0 || r->free)
        return ZV_OK;
    r->free = static_cast<ZV_U32 *>(std::calloc(r->tables, sizeof(ZV_U32)));
    r->taken = static_cast<ZV_U8 *>(std::calloc(r->tables, 1));
    if (!r->free || !r->taken) {
        std::free(r->free);
        std::free(r->taken);
        // Null again, so that a later commit is not mistaken for a repeated one and can retry.
        r->free = nullptr;
        r->taken = nullptr;
        return ZVI_ERROR(ZV_ERR_IW_GPMT_INDICES_ALLOCATION);
    }
    /* The top of the LIFO is table 0. */
    for (ZV_U32 i = 0; i < r->tables; i++)
        r->free[i] = r->tables - 1 - i;
    // With 4 tables the list is 3, 2, 1, 0 and the count 4, so the first create takes free[3],
    // which is table 0.
    r->free_count = r->tables;
    const ZV_U32 bytes = ZV_U32{r->tables} * ZVI_GPMT_TABLE_BYTES;
    const uintptr_t host = ZVI_host_malloc(chip, ZVI_GPMT_VBUS, bytes, 256);
    if (!host) {
        std::free(r->free);
        std::free(r->taken);
        r->free = nullptr;
        r->taken = nullptr;
        return ZVI_ERROR(ZV_ERR_IW_GPMT_PARAMS_ALLOCATION);
    }
    (void)ZVI_memclr(host, bytes);
    // The tables are cleared before the chip learns their address, so it finds entries with no
    // valid bit set rather than stale memory.
    r->host = host;
    r->bus = ZVI_get_zelbus_from_host(chip, ZVI_GPMT_VBUS, host);
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip);
    if (!ta)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    return ZVI_TaResBSet(ta, ZVI_GPMT_TA, r->bus);
}

ZV_U32 ZVI_IwGenericPriorityMapIsEnable(ZV_U32 chip)
{
    const ZVI_iw_gpmt_block *b = block_of(chip);
    return b && b->enabled ? 1 : 0;
}

ZVI_iw_gpmt_resources *ZVI_IwGenericPriorityMapResourcesGet(ZV_U32 chip)
{
    ZVI_iw_gpmt_block *b = block_of(chip);
    return b ? b->resources : nullptr;
}

// Checks one entry without writing. Remark types and values are checked even when the remarking
// flag is off, although ZVI_IwGenericPriorityMapEntrySet would ignore them then.
ZV_status ZVI_IwGenericPriorityMapCheckConfiguration(const ZV_iw_gpmt_entry *e)
{
    // The enqueue priority is mandatory; the other two flags are optional.
    if (!(e->flags & ZV_IW_GPMT_ENQUEUE_PRIORITY))
        return ZVI_ERROR(ZV_ERR_IW_GPMT_ENQUEUING_PRIORITY_VALUE_UNINITIALIZED);
    if (e->flags > kFlagsAll)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    for (ZV_U32 slot = 1; slot <= 4; slot++) {
        const ZV_U32 type = e->remark_types[slot - 1];
        if (type == 0)
            continue;
        // The range test comes first because the type then indexes kTypes. Type 4 in slot 2 fails:
        // its slots are 0x1 and slot 2 is bit 0x2.
        if (type > ZV_IW_GPMT_REMARK_MAX || !(kTypes[type].slots & (1u << (slot - 1))))
            return ZVI_ERROR(ZV_ERR_IW_GPMT_PROFILE_ILLEGAL_TYPE);
        if (kTypes[type].largest != 0xFF && e->remark_values[slot - 1] > kTypes[type].largest)
            return ZVI_ERROR(ZV_ERR_IW_GPMT_PROFILE_ILLEGAL_VALUE);
    }
    return ZV_OK;
}

// Writes the four words of one entry and checks nothing, so index, priority, colour and entry must
// have been checked by the caller.
void ZVI_IwGenericPriorityMapEntrySet(ZV_U32, ZV_U32 index, ZV_U32 priority, ZV_U32 color,
                                      const ZVI_iw_gpmt_resources *r, const ZV_iw_gpmt_entry *e)
{
    using namespace entry;
    // Table 2, priority 3, colour 1 lies at 2048 + 192 + 16 = 2256 bytes from the start.
    const uintptr_t at = r->host + uintptr_t{index} * ZVI_GPMT_TABLE_BYTES + priority * kPriorityBytes +
                         color * kColorBytes;
    const bool enqueue = e->flags & ZV_IW_GPMT_ENQUEUE_PRIORITY, remark = e->flags & ZV_IW_GPMT_PREFIX_REMARKING,
               mapped = e->flags & ZV_IW_GPMT_MAPPED_VALUE;
    GpmtWord0::store(at, GpmtWord0::pack(GpmtWord0::enqueue_valid(enqueue), GpmtWord0::remarking(remark), GpmtWord0::mapped_valid(mapped),
                                 GpmtWord0::enqueue(enqueue ? e->enqueue_priority : 0),
                                 GpmtWord0::mapped(mapped ? e->mapped_value : 0)));
    // Both stay 0 without the remarking flag. Type 4 value 5 in slot 1 and type 10 value 46 in
    // slot 4 give word 0x20A0202E and mask 0x22E070FF.
    ZV_U32 word = 0, mask = 0;
    if (remark)
        for (ZV_U32 slot = 1; slot <= 4; slot++)
            if (const ZV_U32 type = e->remark_types[slot - 1]) {
                const Contribution c = contribution(slot, type, e->remark_values[slot - 1]);
                word |= c.word;
                mask |= c.mask;
            }
    Remark::store(at, word);
    RemarkMask::store(at, mask);
    Zero::store(at, 0);
}

// Shared by create, which passes mask 0xFFFF, and modify. Priorities at or above
// config->priorities are left alone even when their mask bit is set.
ZV_status ZVI_IwGenericPriorityMapTableSet(ZV_U32 chip, ZV_U32 index, ZV_U16 mask, ZVI_iw_gpmt_resources *r,
                                           const ZV_iw_gpmt *config)
{
    const ZV_U32 n = config->priorities;
    if (n > ZV_IW_GPMT_PRIORITIES)
        return ZVI_ERROR(ZV_ERR_IW_GPMT_PRIORITY_ENTRIES_MAXIMUM_EXCEEDED);
    if (n == 0)
        return ZVI_ERROR(ZV_ERR_IW_GPMT_PRIORITY_ENTRIES_NUM_NOT_SET);
    if (index >= r->tables)
        return ZVI_ERROR(ZV_ERR_IW_GPMT_MAPPING_TABLES_MAXIMUM_EXCEEDED);
    // A full checking pass before the first write, so a bad last entry cannot leave the table half
    // changed. Config entries are packed by three: priority 2, colour 1 is entry 7 here but byte
    // 144 in the chip table.
    for (ZV_U32 p = 0; p < n; p++)
        if (mask & (1u << p))
            for (ZV_U32 c = 0; c < ZV_IW_GPMT_COLORS; c++)
                if (ZV_status s = ZVI_IwGenericPriorityMapCheckConfiguration(&config->entries[p * 3 + c]);
                    ZV_ERROR_P(s))
                    return s;
    for (ZV_U32 p = 0; p < n; p++)
        if (mask & (1u << p))
            for (ZV_U32 c = 0; c < ZV_IW_GPMT_COLORS; c++)
                ZVI_IwGenericPriorityMapEntrySet(chip, index, p, c, r, &config->entries[p * 3 + c]);
    return ZV_OK;
}

// Errors come back through the handle return value, so the caller must test it for an error before
// using it as a handle.
ZV_handle ZV_IwGenericPriorityMapCreate(ZV_U32 chip_word, const ZV_iw_gpmt *config)
{
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_U32 chip = zvi::handle_chip(chip_word);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, chip);
    if (!call)
        return call.status();
    ZVI_iw_gpmt_resources *r = ZVI_IwGenericPriorityMapResourcesGet(chip);
    if (!r)
        return ZVI_ERROR(ZV_ERR_IW_GPMT_RESOURCES_NOT_ALLOCATED);
    if (!r->free)
        return ZVI_ERROR(ZV_ERR_IW_GPMT_FREE_TABLE_LIST_NOT_ALLOCATED);
    if (r->free_count == 0)
        return ZVI_ERROR(ZV_ERR_NO_FREE_IW_GPMT);
    // Taken off the list before the write; priorities the config does not cover keep the zeros
    // from the commit.
    const ZV_U32 index = r->free[--r->free_count];
    if (ZV_status s = ZVI_IwGenericPriorityMapTableSet(chip, index, 0xFFFF, r, config); ZV_ERROR_P(s)) {
        // Goes back on top, so the next create gets the same table.
        r->free[r->free_count++] = index;
        return s;
    }
    // Set only after the table was written; from here on modify accepts the index.
    r->taken[index] = 1;
    return gpmt_handle(chip, index);
}

// Rewrites the chosen priorities of a created table in place; the handle stays the same.
ZV_status ZV_IwGenericPriorityMapModify(ZV_handle gpmt, ZV_U16 mask, const ZV_iw_gpmt *config)
{
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (zvi::handle_class(gpmt) != ZVI_HANDLE_IW_OBJECT || zvi::handle_subtype(gpmt) != kSubtype)
        return ZVI_ERROR(ZV_ERR_IW_GPMT_INVALID_HANDLE);
    const ZV_U32 chip = zvi::handle_chip(gpmt);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, chip);
    if (!call)
        return call.status();
    ZVI_iw_gpmt_resources *r = ZVI_IwGenericPriorityMapResourcesGet(chip);
    if (!r)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (!r->free)
        return ZVI_ERROR(ZV_ERR_IW_GPMT_FREE_TABLE_LIST_NOT_ALLOCATED);
    const ZV_U32 index = gpmt & 0xFFFF;
    // The range test guards the read of taken, and taken refuses a well-formed handle whose table
    // no create has handed out.
    if (index >= r->tables || !r->taken[index])
        return ZVI_ERROR(ZV_ERR_IW_GPMT_INVALID_HANDLE);
    return ZVI_IwGenericPriorityMapTableSet(chip, index, mask, r, config);
}

// Accepts null, which is what ZVI_IwGenericPriorityMapInitialize passes on its first run.
void ZVI_IwGenericPriorityMapRelease(ZVI_iw_gpmt_block *block)
{
    if (!block)
        return;
    free_resources(block->resources);
    std::free(block);
}

} // extern "C"
