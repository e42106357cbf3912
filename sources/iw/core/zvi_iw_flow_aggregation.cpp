/*
 * Flow aggregation pools, host entries, chip-record addresses and the common
 * FIWT part (see zvi_iw_flow_aggregation.h for the invariants).
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_flow_aggregation"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_flow_aggregation.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_display.h"
#include "core/zvi_handle.h"
#include "core/zvi_names.h"
#include "core/zvi_registry_slots.h"
#include "iw/core/zvi_iw_names.h"
#include "iw/core/zvi_iw_policer.h"
#include "iw/core/zvi_iw_priority_map.h"
#include "iw/core/zvi_registry_iw.h"
#include "zdrv_iw_flow_agg.h"
#include "zvl_access.h"

namespace {

using namespace zvi::fiwt;

// Callers pass the pool selector in the low byte of an argument. The code masks with 0xFF before
// comparing, so higher bits never pick a pool.
constexpr ZV_U32 kFirstPool = 0;
constexpr ZV_U32 kSecondPool = 1;
// The three record sizes are in bytes and serve both as the stride by aggregation index and as the
// length cleared in ZVI_IwFlowAggStatClear.
constexpr ZV_U32 kFlowAggFlowStatEntry = 32;   /* FIWST record */
constexpr ZV_U32 kGtFlowStatEntry = 8;  /* second flow-statistics record */
constexpr ZV_U32 kEnhancedEntry = 64;
// Exclusive bound: a congestion threshold of 0x0FFFFFFF is accepted and 0x10000000 is refused.
constexpr ZV_U32 kFlowAggThresholdLimit = 0x10000000;
constexpr ZV_U32 kNoFeature = 0;
constexpr ZV_U32 kHostTermination = 7;

/* FIWT type code of each aggregation type; 0xFF: none (the caller's value stays). */
constexpr std::array<ZV_U8, ZVI_FLOW_AGG_TYPES> kTypeCode = {
    8,  2,  2,  9,  4,  4,  1,  4,  12, 10, 11, 0xFF, 7,  15, 15, 14, 13, 5,
    6,  16, 17, 8,  18, 19, 9,  20, 0xFF, 21, 10, 0xFF, 25, 23, 23, 23, 23, 0xFF,
};
// Pins a few positions of the table, so that an entry added or dropped ahead of one of them stops
// the build instead of giving later types the wrong code.
static_assert(kTypeCode[6] == 1 && kTypeCode[10] == 11 && kTypeCode[18] == 6 && kTypeCode[30] == 25);

/* Firmware feature each type needs; kNoFeature: none. Type 19's depends on
   its record's encapsulation: its creator checks it (ZVI_Pwe3DpsFeature). */
constexpr std::array<ZV_U8, ZVI_FLOW_AGG_TYPES> kTypeFeature = {
    38, 40, 40, 37, 39, 39, 41, 39, 54, 59, 75, 0,  0,   127, 127, 115, 115, 39,
    35, 0,  146, 38, 236, 186, 162, 188, 239, 203, 233, 0,  192, 240, 240, 240, 240, 0,
};
// Checks the alignment of the feature table in the same way. A shifted row would make
// ZVI_IwFlowAggCommonShadow test a type against another type's firmware feature.
static_assert(kTypeFeature[18] == 35 && kTypeFeature[26] == 239 && kTypeFeature[35] == kNoFeature);

/* Types allowed to leave policing to another stage (policer_enable 2). */
constexpr bool external_policing_type(ZV_U32 type)
{
    switch (type) {
    case 0: case 1: case 2: case 4: case 6: case 7: case 17: case 20: case 21:
        return true;
    default:
        return false;
    }
}

// Both pools share one index numbering, and entries is subscripted with the absolute index, not
// with an offset from first. The range is half open.
struct PoolSpan {
    ZVI_flow_agg_pool *pool;
    ZV_U32 first; /* lowest index on the list */
    ZV_U32 end;   /* one past the highest */
};

/* The selector's pool with its index range, or the refusal. */
ZV_status pool_of(ZV_U32 chip, ZV_U32 selector, PoolSpan *out)
{
    // With max_aggs 100 and max_ext_aggs 20, the first pool owns ZVI_FLOW_AGG_RESERVED to
    // ZVI_FLOW_AGG_RESERVED + 99, and the second pool the 20 indices after that. The reserved
    // indices below belong to neither span, so they are never accepted back by a free.
    const ZVI_iw_max *max = ZVI_RegistryIwGlobalIwMaxGet(chip);
    if (!max)
        return ZVI_ERROR(ZV_ERR_NO_FREE_FIWT);
    const ZV_U32 sel = selector & 0xFF;
    if (sel != kFirstPool && sel != kSecondPool)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_U32 first_end = ZV_U32{max->max_aggs} + ZVI_FLOW_AGG_RESERVED;
    // A pool configured with zero entries counts as absent. It is refused just like one whose list
    // has not been set up, so callers can use the returned span without testing the pool again.
    const bool present = sel == kFirstPool ? max->max_aggs != 0 : max->max_ext_aggs != 0;
    ZVI_flow_agg_pool *pools = zvi::find<zvi::slot::Fiwt>(chip);
    if (!present || !pools || !pools[sel].initialised || !pools[sel].entries)
        return ZVI_ERROR(ZV_ERR_INCORRECT_REGISTRY_STATE);
    *out = sel == kFirstPool ? PoolSpan{&pools[0], ZVI_FLOW_AGG_RESERVED, first_end}
                             : PoolSpan{&pools[1], first_end, first_end + max->max_ext_aggs};
    return ZV_OK;
}

/* Appends `index` at the tail of the pool's list (no checks). */
void append_free(ZVI_flow_agg_pool &pool, ZV_U32 index)
{
    // While an entry is free, its binding field is the link to the next free index, with -1
    // marking the end. Once the entry is taken, the same field holds the aggregation's binding.
    pool.entries[index].binding = -1;
    pool.entries[index].taken = 0;
    // A negative tail means the list is empty, so the new entry also becomes the head. Otherwise
    // the old tail is linked to it. Since handles are taken from the head, a freed index is reused
    // only after those already waiting.
    if (pool.tail < 0)
        pool.head = static_cast<ZV_S32>(index);
    else
        pool.entries[pool.tail].binding = static_cast<ZV_S32>(index);
    pool.tail = static_cast<ZV_S32>(index);
}

uintptr_t base_host(ZV_U32 chip, ZV_U32 word)
{
    // The first slot of the bases array is skipped: region word n has its base at bases[n + 1]. A
    // result of 0 means there is no such region, and callers skip the access or pass the 0 on.
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(chip);
    return bases ? bases[word + 1] : 0;
}

/* Byte k (0-63) of an image. */
void image_set_byte(ZVI_fiwt_image &image, ZV_U32 k, ZV_U8 value)
{
    // Bytes are numbered from the most significant end of each word, which matches the big-endian
    // stores to the chip. Byte 5 is in word 1 with shift 24 - 8 * 1 = 16, so it replaces bits
    // 23-16 and leaves the other three bytes alone.
    const ZV_U32 shift = 24 - 8 * (k % 4);
    image.w[k / 4] = (image.w[k / 4] & ~(0xFFu << shift)) | (ZV_U32{value} << shift);
}

// Uses the same numbering as image_set_byte: byte 34 is read from word 8 with shift 24 - 8 * 2 =
// 8, that is bits 15-8.
ZV_U8 image_byte(const ZVI_fiwt_image &image, ZV_U32 k) { return static_cast<ZV_U8>(image.w[k / 4] >> (24 - 8 * (k % 4))); }

/* Creates the aggregation's own policer (owner: its input port index), or
   modifies the one it has. */
ZV_status private_policer(ZV_U32 chip, ZV_U32 owner, const void *config, ZV_U32 *policer, ZV_U32 command)
{
    // A policer value of 0 means that none has been created yet. The new handle is stored only
    // once creation has succeeded. On failure the handle itself carries the error status, and
    // *policer stays 0 so that a later call tries to create again.
    const auto *parameters = static_cast<const ZV_policer_v1 *>(config);
    if (*policer != 0)
        return ZVI_IwFlowAggPolicerModify(*policer, owner, command, parameters);
    const ZV_handle h = ZVI_IwFlowAggPolicerCreate(chip, owner, parameters);
    if (ZV_ERROR_P(h))
        return h;
    *policer = h;
    return ZV_OK;
}

/* The policer step of the common part (step 7). */
ZV_status policer_step(ZV_U32 chip, ZV_U32 type, ZVI_fiwt_image &fiwt, const ZVI_common_fiwt &c, ZV_U8 *state,
                       ZV_U32 *policer, ZV_U32 command)
{
    // The two command bits are independent. With only the parameters bit set, the mode already
    // recorded in *state decides which case runs, so c.policer_enable is ignored and new
    // parameters reach a private policer without switching modes.
    const bool enable_asked = command & ZV_IW_FLOW_AGG_CMD_POLICER_ENABLE;
    const bool params_asked = command & ZV_IW_FLOW_AGG_CMD_POLICER_PARAMS;
    if (!enable_asked && !params_asked)
        return ZV_OK;
    const ZV_U32 requested = enable_asked ? c.policer_enable : *state;
    switch (requested) {
    case ZV_IW_FLOW_AGG_POLICER_PRIVATE: {
        // There is no direct change between external and private policing in either direction. The
        // aggregation has to pass through the mode without a policer first.
        if (*state == ZV_IW_FLOW_AGG_POLICER_EXTERNAL)
            return ZVI_ERROR(ZV_ERR_IW_POLICER_BAD_MODE);
        // At this point word 3 still holds the input port index that step 6 stored, and that is
        // the policer's owner. The lines below overwrite the same field with the policer's index,
        // so the owner has to be read first.
        if (ZV_status s = private_policer(chip, Word3::iw_port_index.get(fiwt.w), c.policer_config, policer, command);
            ZV_ERROR_P(s))
            return s;
        *state = ZV_IW_FLOW_AGG_POLICER_PRIVATE;
        // The mode bit tells how to read word 3: set, the field is a policer index; clear, it is
        // an input port index. The two must change together, and ZVI_IwFlowAggInputPortClear
        // relies on this before it clears the field.
        Mode::policer.set(fiwt.w, 1);
        Word3::iw_port_index.set(fiwt.w, zvi::handle_index(*policer));
        return ZV_OK;
    }
    case ZV_IW_FLOW_AGG_POLICER_NONE:
        // Turning policing off changes the bit and the state but keeps the handle in *policer. A
        // later private request therefore modifies that policer instead of creating a second one.
        // Parameters sent alone while there is no policer are accepted and have no effect.
        if (enable_asked) {
            Mode::policer.set(fiwt.w, 0);
            *state = ZV_IW_FLOW_AGG_POLICER_NONE;
        }
        return ZV_OK;
    case ZV_IW_FLOW_AGG_POLICER_EXTERNAL:
        // The chip's policer mode is required even when only parameters are sent to an aggregation
        // that is already external. The type and the previous state matter only when the mode
        // itself is being set.
        if (!ZVI_RegistryIwModesCheck(chip, ZVI_IW_MODE_POLICER))
            return ZVI_ERROR(ZV_ERR_IW_MODES_POLICER_DISABLE);
        if (enable_asked) {
            if (*state == ZV_IW_FLOW_AGG_POLICER_PRIVATE || !external_policing_type(type))
                return ZVI_ERROR(ZV_ERR_IW_POLICER_BAD_MODE);
            *state = ZV_IW_FLOW_AGG_POLICER_EXTERNAL;
            Mode::policer.set(fiwt.w, 0);
        }
        return ZV_OK;
    default:
        return ZVI_ERROR(ZV_ERR_IW_POLICER_BAD_MODE);
    }
}

} // namespace

extern "C" {

// Takes the entry at the head of the free list and returns a handle made from the pool's class,
// the type, the chip and the index. Failures come back as a status in the same return value, so
// the caller has to test it with ZV_ERROR_P before using it as a handle.
ZV_handle ZVI_GetFlowAggHandle(ZV_U32 selector, ZV_U32 chip, ZV_U32 type)
{
    PoolSpan span{};
    if (ZV_status s = pool_of(chip, selector, &span); ZV_ERROR_P(s))
        return s;
    ZVI_flow_agg_pool &pool = *span.pool;
    if (pool.head < 0)
        return ZVI_ERROR(ZV_ERR_NO_FREE_FIWT);
    const ZV_U32 index = static_cast<ZV_U32>(pool.head);
    // The link has to be read before the entry is reset below, because the reset wipes the binding
    // field that holds it.
    pool.head = pool.entries[index].binding;
    // When the last free entry leaves, tail must be emptied too. Otherwise append_free would write
    // its link into the binding of an entry that is now in use.
    if (pool.head < 0)
        pool.tail = -1;
    pool.entries[index] = ZVI_iw_flow_agg_entry{};
    // Marks the index as out of the list, which ZVI_FreeFlowAggHandle checks. This is separate
    // from the in-use state flag, which this function does not set and which
    // ZVI_IwFlowAggEntryInUse requires.
    pool.entries[index].taken = 1;
    const ZV_U32 cls = (selector & 0xFF) == kFirstPool ? ZVI_HANDLE_IW_FLOW_AGG : ZVI_HANDLE_IW_FLOW_AGG_2;
    return zvi::handle_make(cls, type, chip, index);
}

// The selector must name the pool the handle came from, since an index outside that pool's span is
// refused. The handle's type is not compared with the entry's.
ZV_status ZVI_FreeFlowAggHandle(ZV_U32 selector, ZV_handle aggregation)
{
    PoolSpan span{};
    if (ZV_status s = pool_of(zvi::handle_chip(aggregation), selector, &span); ZV_ERROR_P(s))
        return s;
    const ZV_U32 index = zvi::handle_index(aggregation);
    /* Only an index taken from this pool goes back, and only once. */
    if (index < span.first || index >= span.end || !span.pool->entries[index].taken)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    /* The entry leaves use (its delete, a refused create, a released PDCP
       aggregation): every name it kept goes with it. */
    (void)zvi::names::drop_all(zvi::handle_chip(aggregation), zvi::names::of_handle(aggregation));
    // With the state cleared, a handle kept after the free no longer resolves through
    // ZVI_IwFlowAggEntryInUse. append_free then clears the taken flag, which is what makes a
    // second free of the same index fail.
    span.pool->entries[index].state = 0;
    append_free(*span.pool, index);
    return ZV_OK;
}

// Removes the input port from three places that have to agree: the host entry, the configuration
// record kept for later modifies, and the chip record when its region is mapped. An index without
// a host entry is ignored.
void ZVI_IwFlowAggInputPortClear(ZV_U32 chip, ZV_U32 index)
{
    ZVI_iw_flow_agg_entry *e = ZVI_RegistryFiwt(chip, index);
    if (!e)
        return;
    e->iw_port = 0;
    /* The record a later modify merges its fields into names none either. */
    if (e->type == 1 || e->type == 2)
        e->bridging.applied.bridging.iw_port = 0;
    else if (e->type == ZVI_FLOW_AGG_TYPE_MPLS_LAYER2)
        e->bridging.applied.mpls.iw_port = ZV_IW_BRIDGING_NO_IW_PORT;
    if (const uintptr_t entry = ZVI_IwFiwtEntryAddress(chip, index)) {
        if (!Mode::policer.load(entry)) /* else the word holds the policer's index */
            Word3::iw_port_index.update(entry, 0);
        // The port word flag describes the port, not the policer, so it is cleared in both cases.
        Mode::port_word.update(entry, 0);
    }
}

// Resolves a handle to its host entry by class and index only. It checks neither the taken flag
// nor the state, so the result may be a free entry; use ZVI_IwFlowAggEntryInUse when the
// aggregation has to be live.
ZVI_iw_flow_agg_entry *ZVI_IwFlowAggEntry(ZV_handle aggregation)
{
    const ZV_U32 cls = zvi::handle_class(aggregation);
    if (cls != ZVI_HANDLE_IW_FLOW_AGG && cls != ZVI_HANDLE_IW_FLOW_AGG_2)
        return nullptr;
    const ZV_U32 chip = zvi::handle_chip(aggregation);
    const ZVI_iw_max *max = ZVI_RegistryIwGlobalIwMaxGet(chip);
    ZVI_flow_agg_pool *pools = zvi::find<zvi::slot::Fiwt>(chip);
    if (!max || !pools)
        return nullptr;
    const ZV_U32 index = zvi::handle_index(aggregation);
    const ZV_U32 first_end = ZV_U32{max->max_aggs} + ZVI_FLOW_AGG_RESERVED;
    // The first pool also accepts the reserved indices below its span. For the second pool, index
    // >= first_end is tested first, so the unsigned subtraction cannot wrap: with first_end 110
    // and max_ext_aggs 20, indices 110 to 129 pass.
    ZVI_flow_agg_pool &pool = cls == ZVI_HANDLE_IW_FLOW_AGG ? pools[0] : pools[1];
    const bool inside = cls == ZVI_HANDLE_IW_FLOW_AGG
                            ? max->max_aggs != 0 && index < first_end
                            : index >= first_end && index - first_end < max->max_ext_aggs;
    return inside && pool.entries ? &pool.entries[index] : nullptr;
}

ZVI_iw_flow_agg_entry *ZVI_IwFlowAggEntryInUse(ZV_handle aggregation)
{
    /* A handle whose type is not the entry's names another aggregation. */
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    const bool match = e && (e->state & ZVI_FLOW_AGG_STATE_IN_USE) && e->type == zvi::handle_subtype(aggregation);
    return match ? e : nullptr;
}

// The index is not checked against the table size; that is up to the caller. A missing base gives
// 0 rather than a bare offset, so testing the result for 0 is enough.
uintptr_t ZVI_IwFiwtEntryAddress(ZV_U32 chip, ZV_U32 index)
{
    const uintptr_t base = base_host(chip, ZVI_IW_BASE_FIWT);
    return base ? base + uintptr_t{index} * kEntry : 0;
}

// One chip table serves both handle classes, because the second pool's indices continue after the
// first pool's and cannot collide with them.
uintptr_t ZVI_RegistryGetDpsFiwt(ZV_handle aggregation)
{
    const ZV_U32 cls = zvi::handle_class(aggregation);
    if (cls != ZVI_HANDLE_IW_FLOW_AGG && cls != ZVI_HANDLE_IW_FLOW_AGG_2)
        return 0;
    return ZVI_IwFiwtEntryAddress(zvi::handle_chip(aggregation), zvi::handle_index(aggregation));
}

// The extension table is subscripted with the same index as the main one, so the two records of an
// aggregation pair up without a stored link.
uintptr_t ZVI_RegistryGetDpsExtFiwt(ZV_handle aggregation)
{
    const ZV_U32 cls = zvi::handle_class(aggregation);
    if (cls != ZVI_HANDLE_IW_FLOW_AGG && cls != ZVI_HANDLE_IW_FLOW_AGG_2)
        return 0;
    const uintptr_t base = base_host(zvi::handle_chip(aggregation), ZVI_IW_BASE_EXT_FIWT);
    return base ? base + uintptr_t{zvi::handle_index(aggregation)} * kEntry : 0;
}

// Only a type that has a code writes *code; type 9, for example, stores 10. Other types still
// return ZV_OK with *code untouched, so the caller must set it beforehand.
ZV_status ZVI_IwFlowAggSubtypeToFiwtIwft(ZV_U8 *code, ZV_handle aggregation)
{
    const ZV_U32 type = zvi::handle_subtype(aggregation);
    if (type == ZVI_FLOW_AGG_TYPE_DEPRECATED)
        return ZVI_ERROR(ZV_ERR_FEATURE_DEPRECATED);
    if (type < ZVI_FLOW_AGG_TYPES && kTypeCode[type] != 0xFF)
        *code = kTypeCode[type];
    return ZV_OK;
}

// Each statistics region is cleared only if its mode is on and its base is known; otherwise it is
// skipped without an error. For index 5, the cleared records start at byte offsets 160, 40 and 320
// of their regions.
ZV_status ZVI_IwFlowAggStatClear(ZV_U32 chip, ZV_handle aggregation)
{
    const uintptr_t index = zvi::handle_index(aggregation);
    if (ZVI_RegistryIwModesCheck(chip, ZVI_IW_MODE_FIWST)) {
        if (const uintptr_t b = base_host(chip, ZVI_IW_BASE_FIWST))
            (void)ZVI_memclr(b + index * kFlowAggFlowStatEntry, kFlowAggFlowStatEntry);
        if (const uintptr_t b = base_host(chip, ZVI_IW_BASE_GT_FIWST))
            (void)ZVI_memclr(b + index * kGtFlowStatEntry, kGtFlowStatEntry);
    }
    if (ZVI_RegistryIwModesCheck(chip, ZVI_IW_MODE_FLOW_STAT))
        if (const uintptr_t b = base_host(chip, ZVI_IW_BASE_FLOW_STAT))
            (void)ZVI_memclr(b + index * kEnhancedEntry, kEnhancedEntry);
    return ZV_OK;
}

// Copies a finished image into the chip record. Word 0 is not stored, and type-specific bytes past
// length keep what the record already holds.
void ZVI_IwFlowAggregationWrite(uintptr_t fiwt_entry, const ZVI_fiwt_image *image, ZV_U32 length)
{
    /* words 1-6: the halfwords at 4-18 and 24-26, the mode and prefix words */
    for (ZV_U32 w = 1; w <= 6; w++)
        zvl_be_store32(fiwt_entry + 4 * w, image->w[w]);
    length = std::min(length, ZVI_FLOW_AGG_SPECIFIC_MAX);
    for (ZV_U32 k = 0; k < length; k++)
        zvl_be_store8(fiwt_entry + kSpecificOffset + k, image_byte(*image, kSpecificOffset + k));
}

// Writes the full extension record every time: with length 20, the bytes from 20 on become zero,
// so nothing of a longer earlier record survives. The source is read only below length, so a
// length of 0 never touches bytes.
void ZVI_IwFlowAggregationExtWrite(uintptr_t ext_entry, const ZV_U8 *bytes, ZV_U32 length)
{
    length = std::min(length, kEntry);
    for (ZV_U32 k = 0; k < kEntry; k++)
        zvl_be_store8(ext_entry + k, k < length ? bytes[k] : 0);
}

// Turns a type's own configuration record into the common form and then into the chip image. The
// checks on the type and its firmware feature come first, so a refused type's callback never sees
// the record.
ZV_status ZVI_IwFlowAggCommonShadow(ZV_U32 chip, ZV_U32 type, void *config, ZVI_common_fiwt *common,
                                    ZVI_fiwt_image *fiwt, ZVI_fiwt_image *congestion_entry, ZV_U32 *iw_port_out,
                                    ZV_U8 *policer_state_io, ZV_U32 *policer_io, void *arg, ZV_U32 command)
{
    const ZVI_iw_global_record *global = zvi::find<zvi::slot::IwGlobal>(chip);
    if (!global)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    if (type >= ZVI_FLOW_AGG_TYPES)
        return ZVI_ERROR(ZV_ERR_INVALID_IW_TYPE);
    if (type == ZVI_FLOW_AGG_TYPE_DEPRECATED)
        return ZVI_ERROR(ZV_ERR_FEATURE_DEPRECATED);
    if (kTypeFeature[type] != kNoFeature && !ZVI_DpsFeatureCheckStatus(chip, 0, 0, kTypeFeature[type]))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    /* Types 15, 16 and 35 take nothing from their record. */
    if (type != 15 && type != 16 && type != 35) {
        const ZVI_flow_agg_type_ops *ops = ZVI_IwFlowAggTypeOps(type);
        // A type without registered operations is normally unimplemented. For BFD, a missing
        // module record gives the more precise answer that the module has not been initialised.
        if (!ops && type == ZVI_FLOW_AGG_TYPE_BFD && !zvi::find<zvi::slot::IwBfd>(chip))
            return ZVI_ERROR(ZV_ERR_ZDRV_MODULE_UNINITIALIZED);
        if (!ops)
            return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
        // The callback is optional; without one, *common goes on as the caller filled it.
        if (ops->common)
            if (ZV_status s = ops->common(config, common); ZV_ERROR_P(s))
                return s;
    }
    // These fields are set after the callback on purpose: whatever it put there, the type code
    // comes from the table (0 for a type without one) and the modes come from the chip's global
    // record. The length is capped before it is used as a copy count.
    common->iwft = type < ZVI_FLOW_AGG_TYPES && kTypeCode[type] != 0xFF ? kTypeCode[type] : 0;
    common->iw_modes = global->iw_modes;
    common->specific_length = std::min(common->specific_length, ZVI_FLOW_AGG_SPECIFIC_MAX);
    // For the generic type only the input port command survives, so modes, thresholds, prefix and
    // policer requests are dropped silently instead of being refused.
    if (type == ZVI_FLOW_AGG_TYPE_GENERIC)
        command &= ZV_IW_FLOW_AGG_CMD_IW_PORT;
    return ZVI_IwFlowAggDpsCommonSet(chip, type, fiwt, congestion_entry, common, iw_port_out, policer_state_io,
                                     policer_io, arg, command);
}

// Fills the image from the common fields in numbered steps, most of them gated by a command bit.
// Nothing is written to the chip here. A refusal can come after some steps have changed the image,
// so it may be used only when the result is ZV_OK.
ZV_status ZVI_IwFlowAggDpsCommonSet(ZV_U32 chip, ZV_U32 type, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *congestion_entry,
                                    ZVI_common_fiwt *common, ZV_U32 *iw_port_out, ZV_U8 *policer_state_io,
                                    ZV_U32 *policer_io, void *arg, ZV_U32 command)
{
    (void)arg;
    const ZVI_common_fiwt &c = *common;
    const ZV_U32 cmd = command;
    /* 1. statistics asked for on a chip that keeps none */
    bool modes_allowed = true;
    if (!(c.iw_modes & ZVI_IW_MODE_FIWST) && c.statmode != 0) {
        if (cmd & ZV_IW_FLOW_AGG_CMD_MODES)
            return ZVI_ERROR(ZV_ERR_IW_MODES_FLOW_STATS_DISABLE);
        modes_allowed = false;
    }
    /* 2. mode and prefix */
    fiwt->w[Mode::offset / 4] = 0;
    if (cmd & ZV_IW_FLOW_AGG_CMD_OV_POOL)
        Mode::ov_pool_mode.set(fiwt->w, c.ov_pool_mode & 1);
    if (cmd & ZV_IW_FLOW_AGG_CMD_PREFIX_MODE)
        Mode::prefix_mode.set(fiwt->w, c.prefix_mode & 1);
    if (cmd & ZV_IW_FLOW_AGG_CMD_PREFIX_LENGTH)
        fiwt->w[PrefixWord::offset / 4] |= c.prefix_length;
    /* 3. type_mode */
    Word6::type_mode.set(fiwt->w, 0);
    // The type code is stored on every call, while the mode fields need the MODES bit. Masks keep
    // each value inside its field: an interruptqueue of 6 is stored as 6 & 3 = 2.
    Word6::iwft.set(fiwt->w, c.iwft);
    if ((cmd & ZV_IW_FLOW_AGG_CMD_MODES) && modes_allowed) {
        Word6::interruptqueue.set(fiwt->w, c.interruptqueue & 3);
        Word6::err_pkt_mode.set(fiwt->w, c.err_pkt_mode & 1);
        Word6::intmode.set(fiwt->w, c.intmode & 1);
        Word6::statmode.set(fiwt->w, c.statmode & 1);
        Word6::timestamp_mode.set(fiwt->w, c.timestamp_mode & 1);
    }
    /* 4. drop threshold and mtu */
    if (cmd & ZV_IW_FLOW_AGG_CMD_FBP_THRESHOLD) {
        // The helper works through a pointer, so it gets a local copy. The image takes the value
        // left in that copy, and the caller's common record keeps the one that was asked for.
        ZV_U32 threshold = c.fbp_drop_threshold;
        if (ZV_status s = ZVI_IwFbpDropThreshConfig(&threshold); ZV_ERROR_P(s))
            return s;
        Word6::fbp_drop_threshold.set(fiwt->w, threshold);
    }
    // The MTU has no command bit: every call stores it, so a caller changing something else still
    // has to supply the current value.
    Word4::mtu.set(fiwt->w, c.mtu);
    /* 5. congestion thresholds */
    if (c.cong_thresh_mode == 1) {
        // All thresholds are checked before any is copied, so a bad one leaves the congestion
        // entry unchanged. They go in from word 1 on, and word 0 is not touched. With any other
        // cong_thresh_mode the values are not even looked at.
        for (ZV_U32 t : c.cong_thresh)
            if (t >= kFlowAggThresholdLimit)
                return ZVI_ERROR(ZV_ERR_IW_THRESHOLD_SIZE_TOO_LARGE);
        if (!(c.iw_modes & ZVI_IW_MODE_FLOW_STAT))
            return ZVI_ERROR(ZV_ERR_IW_MODES_ENHANCED_STAT_OR_FR_STAT_DISABLE);
        if (congestion_entry)
            std::copy(std::begin(c.cong_thresh), std::end(c.cong_thresh), &congestion_entry->w[1]);
        Word6::enhanced.set(fiwt->w, 1);
    }
    /* 6. input port */
    if (cmd & ZV_IW_FLOW_AGG_CMD_IW_PORT) {
        // A handle of any other class, 0 included, means that no port is wanted and is not an
        // error. Only a handle of the port class has to name an existing port.
        if (zvi::handle_class(c.iw_port) == ZVI_HANDLE_IW_PORT) {
            /* the aggregation will name the port: one that exists */
            if (!zvi::iw::names::live(c.iw_port))
                return ZVI_ERROR(ZV_ERR_IW_PORT);
            const ZVI_iw_port_entry *port = ZVI_RegistryIwPort(chip, zvi::handle_index(c.iw_port));
            Mode::port_word.set(fiwt->w, port && port->port_word == 1 ? 1 : 0);
            Word3::iw_port_index.set(fiwt->w, zvi::handle_index(c.iw_port));
            if (iw_port_out)
                *iw_port_out = c.iw_port;
        } else {
            /* no port: the entry names none either (its chip word is 0) */
            Word3::iw_port_index.set(fiwt->w, 0);
            Mode::port_word.set(fiwt->w, 0);
            if (iw_port_out)
                *iw_port_out = 0;
        }
    } else if (iw_port_out) {
        // The port is not being changed, but word 3 still needs its index: policer_step reads the
        // owner from there, and without a private policer the field is the port index itself.
        Word3::iw_port_index.set(fiwt->w, *iw_port_out & 0xFFFF);
    }
    /* 7. policer */
    ZV_U8 no_state = 0;
    // Callers that keep no policer data may pass null. The step then starts from these zeros,
    // where policer 0 means none exists yet, and needs no null checks of its own.
    ZV_U32 no_policer = 0;
    if (ZV_status s = policer_step(chip, type, *fiwt, c, policer_state_io ? policer_state_io : &no_state,
                                   policer_io ? policer_io : &no_policer, cmd);
        ZV_ERROR_P(s))
        return s;
    /* 8. the type's bytes */
    for (ZV_U32 k = 0; k < std::min(c.specific_length, ZVI_FLOW_AGG_SPECIFIC_MAX); k++)
        image_set_byte(*fiwt, kSpecificOffset + k, c.specific[k]);
    return ZV_OK;
}

// Gathers loose arguments into a common record. Some fields are written only under a condition, so
// the caller has to initialise the record first or old values remain in them.
ZV_status ZVI_IwFlowAggCommonPack(ZVI_common_fiwt *common, ZV_U32 tag, ZV_U32 txfunc, ZV_U8 iwft, ZV_U8 err_pkt_mode,
                                  ZV_U8 intmode, ZV_U8 timestamp_mode, ZV_U8 statmode, ZV_U8 interruptqueue,
                                  ZV_U8 ov_pool_mode, ZV_U16 mtu, const void *policer_config, ZV_U8 policer_enable,
                                  ZV_U8 cong_thresh_mode, const ZV_U32 *cong_thresh, ZV_U32 iw_modes, ZV_U32 iw_port,
                                  ZV_U32 fbp_drop_threshold, const ZV_U8 *specific, ZV_U8 prefix_length,
                                  ZV_U8 prefix_mode, ZV_U32 specific_length, ZV_U32 pool_selector)
{
    if (!common)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    common->tag = tag;
    common->txfunc = txfunc;
    common->iwft = iwft;
    common->err_pkt_mode = err_pkt_mode;
    // For the second pool the intmode argument is ignored and the field keeps its earlier value.
    if ((pool_selector & 0xFF) != kSecondPool)
        common->intmode = intmode;
    common->timestamp_mode = timestamp_mode;
    common->statmode = statmode;
    common->interruptqueue = interruptqueue;
    common->ov_pool_mode = ov_pool_mode;
    common->mtu = mtu;
    common->policer_enable = policer_enable;
    // The configuration is kept as a pointer, not copied, so it must stay valid until the policer
    // step has used it. In the other policer modes the pointer is left as it was.
    if (policer_enable == ZV_IW_FLOW_AGG_POLICER_PRIVATE)
        common->policer_config = policer_config;
    common->cong_thresh_mode = cong_thresh_mode;
    // Exactly three thresholds are read from the caller's array, and only in mode 1. A null array
    // leaves the earlier values in place.
    if (cong_thresh_mode == 1 && cong_thresh)
        std::copy(cong_thresh, cong_thresh + 3, common->cong_thresh);
    common->iw_modes = iw_modes;
    common->iw_port = iw_port;
    common->fbp_drop_threshold = fbp_drop_threshold;
    common->prefix_length = prefix_length;
    common->prefix_mode = prefix_mode;
    common->specific_length = std::min(specific_length, ZVI_FLOW_AGG_SPECIFIC_MAX);
    // The copy uses the capped length, so an oversized request is cut to ZVI_FLOW_AGG_SPECIFIC_MAX
    // instead of running past the array.
    if (specific)
        std::memcpy(common->specific, specific, common->specific_length);
    return ZV_OK;
}

ZV_status ZVI_IwFlowAggregationGetBinding(ZV_handle aggregation, ZV_U32 *out)
{
    // The in-use check matters here because a free entry's binding is a free-list link, which
    // would otherwise be returned as if it were a real binding. Handles of the second pool are
    // refused.
    const ZVI_iw_flow_agg_entry *e =
        zvi::handle_class(aggregation) == ZVI_HANDLE_IW_FLOW_AGG ? ZVI_IwFlowAggEntryInUse(aggregation) : nullptr;
    if (!e) {
        // On failure the status is also stored in *out when out is given, so a caller must not
        // take a changed *out as a sign of success.
        const ZV_status s = ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE);
        if (out)
            *out = s;
        return s;
    }
    *out = static_cast<ZV_U32>(e->binding);
    return ZV_OK;
}

ZV_status ZVI_IwFlowAggOutput(ZV_handle aggregation, ZV_handle *output)
{
    // Unlike ZVI_IwFlowAggregationGetBinding, this accepts handles of both pools and leaves
    // *output untouched on failure.
    const ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntryInUse(aggregation);
    if (!e)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *output = static_cast<ZV_handle>(e->binding);
    return ZV_OK;
}

ZV_status ZVI_IwFlowAggregationGetData(ZV_handle aggregation, ZV_U32 *index, ZV_U32 *binding)
{
    const ZVI_iw_flow_agg_entry *e =
        zvi::handle_class(aggregation) == ZVI_HANDLE_IW_FLOW_AGG ? ZVI_IwFlowAggEntryInUse(aggregation) : nullptr;
    if (!e)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE);
    *index = zvi::handle_index(aggregation);
    *binding = static_cast<ZV_U32>(e->binding);
    return ZV_OK;
}

ZV_status ZVI_IwFlowAggregationGetFbpDropThreshold(ZV_handle aggregation, ZV_U32 *out)
{
    // The threshold comes from the host entry, so the chip record is not read.
    const ZVI_iw_flow_agg_entry *e =
        zvi::handle_class(aggregation) == ZVI_HANDLE_IW_FLOW_AGG ? ZVI_IwFlowAggEntryInUse(aggregation) : nullptr;
    if (!e)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE);
    *out = e->fbp_drop_threshold;
    return ZV_OK;
}

ZV_status ZVI_IwIsHostTermination(ZV_handle aggregation, ZV_U32 *out)
{
    // The answer is read from the chip record, not the host entry, and the aggregation is not
    // checked for being in use. The error covers a handle of another class and a chip without a
    // table base.
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    if (!entry)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *out = PrefixWord::l2_protocol.load(entry) == kHostTermination ? 1 : 0;
    return ZV_OK;
}

// Reports on the first pool only; the second pool's entries are neither counted nor listed.
void ZVI_IwAggregationsDisplay(ZV_U32 level, ZV_U32 chip)
{
    const ZVI_iw_max *max = ZVI_RegistryIwGlobalIwMaxGet(chip);
    const ZVI_display_record *display = ZVI_RegistryGlobalLockDisplay();
    if (!max || !display)
        return;
    // The total includes the reserved entries, which are also shown on their own line. If n equals
    // the reserved count, max_aggs is 0 and there is nothing to scan.
    const ZV_U32 n = ZV_U32{max->max_aggs} + ZVI_FLOW_AGG_RESERVED;
    if (display->show_counts) {
        ZVI_IntDisplay(level, "Number of allocated fiwts", static_cast<ZV_S32>(n));
        ZVI_IntDisplay(level, "Reserved number of fiwts", ZVI_FLOW_AGG_RESERVED);
    }
    const ZVI_flow_agg_pool *pools = zvi::find<zvi::slot::Fiwt>(chip);
    if (n == ZVI_FLOW_AGG_RESERVED || !pools || !pools[0].entries) {
        ZVI_NintDisplay(level, "Number of initialized fiwts", 0);
        return;
    }
    ZV_S32 used = 0;
    // Both loops start after the reserved entries and test the in-use state, not the taken flag,
    // so an index handed out but not yet marked in use is not counted.
    for (ZV_U32 i = ZVI_FLOW_AGG_RESERVED; i < n; i++)
        used += (pools[0].entries[i].state & ZVI_FLOW_AGG_STATE_IN_USE) ? 1 : 0;
    ZVI_NintDisplay(level, "Number of initialized fiwts", used);
    if (!display->show_handles)
        return;
    // Each handle is rebuilt from the entry's type and its index, in the same form that
    // ZVI_GetFlowAggHandle returns.
    for (ZV_U32 i = ZVI_FLOW_AGG_RESERVED; i < n; i++)
        if (pools[0].entries[i].state & ZVI_FLOW_AGG_STATE_IN_USE)
            ZVI_UintDisplay(level + 1, "Fiwt handle",
                            zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, pools[0].entries[i].type, chip, i));
}

} // extern "C"
