/*
 * IPHC systems, compressors and decompressors (see zvi_iw_iphc.h).
 *
 * Areas of a system, in the order they are taken (each 32-aligned):
 *
 *   system area           4,148 bytes (words 0-3 written)  bus 8   TA 293
 *   compressors           (n + 1) x 256, link at 52        bus 19  TA 280
 *   compressor statistics (n + 1) x 60                     bus 19  TA 287
 *   decompressors         (n + 1) x 128, link at 20        bus 6   TA 282
 *   decompressor stats    (n + 1) x 60                     bus 6   TA 288
 *   compression contexts  P + (n + 1) x 512 (n > 0)        bus 20  TA 281 (after P)
 *   decompression contexts (n + 1) x 256 (n > 0)           bus 7   TA 283
 *   classifier hash       Hc x 4, zeroed                   bus 28  TA 284
 *   compressor hash       Hc x 4, zeroed                   bus 19  TA 291
 *   decompressor hash     Hd x 4, zeroed                   bus 6   TA 292
 *   debug area            768 bytes of 0xDD                bus 19  TA 289
 */
#define ZVI_SOURCE "../sources/iw/iphc/zvi_iw_iphc"
#include "core/zvi_status.h"

#include "iw/iphc/zvi_iw_iphc.h"

#include <cstdlib>

#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_sw_ts.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "iw/rohc/zvi_iw_rohc.h"

namespace zvi::iphc::impl {

using zvi::hc::Areas;

// A command word is this base, the kind at bit 20 and the object's index below it. Compressor 5
// (kind 1) gives 0x7E100005, decompressor 5 (kind 2) gives 0x7E200005. An index must stay below 1
// << 20 or it would run into the kind.
constexpr ZV_U32 kCommand = 0x7E000000u; /* | kind << 20 | index */
constexpr ZV_U32 kKindShift = 20;
constexpr ZV_U32 kModeParams = 0x1u; /* mode bit 0: the compressor's two parameters */
constexpr ZV_U32 kModeBit3 = 0x8u;
constexpr ZV_U8 kBusSystem = 8, kBusCompressors = 19, kBusDecompressors = 6, kBusCompressionContexts = 20,
                kBusDecompressionContexts = 7, kBusClassifierHash = 28, kBusDebug = 19;

// lay_out passes each layout both to contexts_bytes, which sizes the area, and to contexts_build,
// which writes it. The two calls must keep using the same layout, or the build would not match the
// space taken.
constexpr zvi::hc::ContextLayout kCompressionLayout{ZVI_HC_CONTEXT_BYTES, true, 0, 0, false, 0};
constexpr zvi::hc::ContextLayout kDecompressionLayout{ZVI_IPHC_DECOMPRESSION_CONTEXT_BYTES, false, 0, 0, false, 2};

ZVI_mmb_iphc_module *module_of(ZV_U32 chip) { return zvi::find<zvi::slot::MmbIphc>(chip); }
// Null both when the chip has no module and when the module has no system, so callers need only
// one test.
ZVI_iphc_system_record *system_of(ZV_U32 chip)
{
    const ZVI_mmb_iphc_module *m = module_of(chip);
    return m ? m->system : nullptr;
}

// Frees host memory only; areas already taken on the chip go back through Areas::give_back, which
// the failure paths of system_create call first. The object tables live inside the system record,
// so their storage is released before it. Null is accepted, and so is a system whose tables
// lay_out never got to build.
void record_free(ZVI_mmb_iphc_module *m)
{
    if (!m)
        return;
    if (m->system) {
        zvi::hc::objects_free(m->system->compressors);
        zvi::hc::objects_free(m->system->decompressors);
        std::free(m->system);
    }
    std::free(m);
}

// Takes the areas, then builds the object tables and context lists in them. On false, the areas
// taken so far are still held by `areas`, and the caller must give them back and free the record.
bool lay_out(ZVI_iphc_system_record &r, Areas &areas)
{
    namespace hc = zvi::hc;
    ZVI_hc_object_table &c = r.compressors, &d = r.decompressors;
    ZVI_hc_contexts &cc = r.compression_contexts, &dc = r.decompression_contexts;
    // The && chain stops at the first area that cannot be had. An empty context pool takes no
    // area, so its address keeps the zero from calloc, which ZVI_IphcCommit reads as "no register
    // to write". Hash sizes are widened to 64 bits before the multiplication by 4, so the product
    // cannot wrap.
    const bool taken =
        areas.take(r.system, kBusSystem, ZVI_IPHC_SYSTEM_AREA_BYTES) &&
        areas.take(c.records, kBusCompressors, hc::entries_bytes(c.count, c.record_size)) &&
        areas.take(c.statistics, kBusCompressors, hc::entries_bytes(c.count, c.stats_size)) &&
        areas.take(d.records, kBusDecompressors, hc::entries_bytes(d.count, d.record_size)) &&
        areas.take(d.statistics, kBusDecompressors, hc::entries_bytes(d.count, d.stats_size)) &&
        (cc.count == 0 ||
         areas.take(cc.area, kBusCompressionContexts, hc::contexts_bytes(cc.count, kCompressionLayout))) &&
        (dc.count == 0 ||
         areas.take(dc.area, kBusDecompressionContexts, hc::contexts_bytes(dc.count, kDecompressionLayout))) &&
        areas.take(r.classifier_hash, kBusClassifierHash, uint64_t{cc.hash_size} * 4) &&
        areas.take(r.compressor_hash, kBusCompressors, uint64_t{cc.hash_size} * 4) &&
        areas.take(r.decompressor_hash, kBusDecompressors, uint64_t{dc.hash_size} * 4) &&
        areas.take(r.debug, kBusDebug, ZVI_HC_DEBUG_AREA_BYTES);
    // Records can be built only once their areas have host addresses, hence after the whole chain
    // has succeeded. A failed table build takes the same cleanup path as a failed area.
    if (!taken || !hc::objects_build(c) || !hc::objects_build(d))
        return false;
    /* The system area keeps what it held: only the context lists are written. */
    if (cc.count)
        hc::contexts_build(cc, kCompressionLayout, r.system.host);
    if (dc.count)
        hc::contexts_build(dc, kDecompressionLayout, r.system.host);
    // The hash areas are cleared here, before ZVI_IphcCommit gives their addresses to the chip.
    for (const ZVI_hc_area *hash : {&r.classifier_hash, &r.compressor_hash, &r.decompressor_hash})
        (void)ZVI_memclr(hash->host, hash->size);
    // Stored as big-endian words, the same order in which ZVI_IphcDebug reads them back.
    for (ZV_U32 k = 0; k < ZVI_HC_DEBUG_AREA_BYTES; k += 4)
        zvl_be_store32(r.debug.host + k, ZVI_HC_DEBUG_PATTERN);
    return true;
}

// Returns either a system handle or an error status in the same type, so callers must test the
// result. Until the install succeeds this function owns both records and all areas, and every
// later failure has to return them itself.
ZV_handle system_create(const zvi::Site &site, ZV_U32 chip, const ZV_iphc_system &config)
{
    // A chip holds one IPHC system at most, and none while its Rohc slot is filled. Both tests
    // come before any allocation, so a refusal leaves nothing to undo.
    if (module_of(chip))
        return zvi::raise(site, ZV_ERR_IPHC_SYSTEM_EXISTS);
    if (zvi::find<zvi::slot::Rohc>(chip))
        return zvi::raise(site, ZV_ERR_RESOURCE_CONFLICT);
    // Zeroed memory is needed, not just convenient: areas that are never taken must read as
    // address 0 later.
    auto *m = static_cast<ZVI_mmb_iphc_module *>(std::calloc(1, sizeof(ZVI_mmb_iphc_module)));
    auto *r = static_cast<ZVI_iphc_system_record *>(std::calloc(1, sizeof(ZVI_iphc_system_record)));
    if (!m || !r) {
        // Either pointer may be null here, which std::free accepts.
        std::free(m);
        std::free(r);
        return zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION);
    }
    m->system = r;
    // These four counts include the extra entry 0, while the count in each table or pool below
    // does not. With num_compressors = 16, compressors_count is 17, compressors.count is 16, and
    // the compressor area is 17 x 256 = 4,352 bytes.
    r->compressors_count = config.num_compressors + 1;
    r->decompressors_count = config.num_decompressors + 1;
    r->compression_contexts_count = config.num_compression_contexts + 1;
    r->decompression_contexts_count = config.num_decompression_contexts + 1;
    r->compressors.count = config.num_compressors;
    r->compressors.record_size = ZVI_IPHC_COMPRESSOR_BYTES;
    r->compressors.link_offset = compressor::Link::offset;
    r->compressors.stats_size = ZVI_IPHC_STATISTICS_BYTES;
    r->decompressors.count = config.num_decompressors;
    r->decompressors.record_size = ZVI_IPHC_DECOMPRESSOR_BYTES;
    r->decompressors.link_offset = decompressor::Link::offset;
    r->decompressors.stats_size = ZVI_IPHC_STATISTICS_BYTES;
    r->compression_contexts.count = config.num_compression_contexts;
    r->decompression_contexts.count = config.num_decompression_contexts;
    // Must run before lay_out, which sizes the three hash areas from hash_size. The hash_shift set
    // up for each pool is later copied into every compressor or decompressor record created on it.
    zvi::hc::contexts_hash(r->compression_contexts);
    zvi::hc::contexts_hash(r->decompression_contexts);

    Areas areas(chip);
    if (!lay_out(*r, areas)) {
        areas.give_back();
        record_free(m);
        return zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION);
    }
    // ZVI_IphcCommit looks up the token thread record and fails without it, so it is arranged for
    // while the system is being created.
    if (ZV_status s = ZVI_AllocateTokenThreadRegistry(chip); ZV_ERROR_P(s)) {
        areas.give_back();
        record_free(m);
        return s;
    }
    // The module is reached through these pointers; ZVI_IphcCommit itself calls the token function
    // through the record. They are filled in before the install makes the record visible to
    // lookups.
    m->head = ZVI_mmb_iphc_ops{ZVI_IphcCommit};
    m->display = ZVI_IphcDisplayFunction;
    m->debug = ZVI_IphcDebug;
    m->request = ZVI_IphcRequest;
    m->grant = ZVI_IphcGrant;
    m->token = ZVI_IphcToken;
    // From a successful install on, the registry slot holds the record and ZVI_IphcRelease frees
    // it. Until then a failure must free it here.
    if (ZV_status s = zvi::install<zvi::slot::MmbIphc>(site, chip, m); ZV_ERROR_P(s)) {
        areas.give_back();
        record_free(m);
        return s;
    }
    // Index 0 is the only one system_check accepts for a system handle.
    return zvi::handle_make(ZVI_HANDLE_IPHC, ZVI_IPHC_SUB_SYSTEM, chip, 0);
}

bool state_after_driver_init() { return zvi::phase_holds(zvi::Phase::AfterDriverInit, ZVI_RegistryGlobalLockState()); }

// Outputs may be used only on ZV_OK: *chip and *out are already written when the missing-system
// error is raised, with *out null. The phase is tested here because the ZVI_ create functions open
// no registry call of their own.
ZV_status system_check(const zvi::Site &site, ZV_handle system, ZV_U32 *chip, ZVI_iphc_system_record **out)
{
    if (!state_after_driver_init())
        return zvi::raise(site, ZV_ERR_INCORRECT_REGISTRY_STATE);
    const auto h = zvi::decode(site, system, zvi::class_set(ZVI_HANDLE_IPHC), 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    // Systems, compressors and decompressors share one handle class, so the decode alone would let
    // a compressor handle through as a system.
    if (h.value().subtype != ZVI_IPHC_SUB_SYSTEM || h.value().index != 0)
        return zvi::raise(site, ZV_ERR_HANDLE);
    *chip = h.value().chip;
    *out = system_of(*chip);
    if (!*out)
        return zvi::raise(site, ZV_ERR_IPHC_SYSTEM_NOT_CREATED);
    return ZV_OK;
}

/* The 0xDD fill of a record before creation writes its fields. */
void fill(uintptr_t rec, ZV_U32 bytes)
{
    for (ZV_U32 k = 0; k < bytes; k++)
        zvl_be_store8(rec + k, ZVI_HC_RECORD_PATTERN);
}

// Every check that can fail comes before objects_take, so a refused create leaves the free list,
// the context count and the record as they were.
ZV_handle compressor_create(const zvi::Site &site, ZV_handle system, const ZV_iphc_compressor &c)
{
    namespace cw = compressor;
    ZV_U32 chip = 0;
    ZVI_iphc_system_record *r = nullptr;
    if (ZV_status s = system_check(site, system, &chip, &r); ZV_ERROR_P(s))
        return s;
    ZVI_hc_object_table &t = r->compressors;
    if (t.free == 0)
        return zvi::raise(site, ZV_ERR_IPHC_NO_COMPRESSORS);
    if (c.max_cid > ZVI_IPHC_MAX_CID)
        return zvi::raise(site, ZV_ERR_IPHC_MAX_CID_TOO_LARGE);
    // CIDs run from 0 to max_cid, so max_cid + 1 contexts are needed. With max_cid = 15 the create
    // needs 16: 15 free contexts are refused (15 >= 15), 16 are enough.
    if (c.max_cid >= r->compression_contexts.free)
        return zvi::raise(site, ZV_ERR_IPHC_INSUFFICIENT_COMPRESSION_CONTEXTS);
    // Worked out per chip and stored in the record further down. It is fetched early because it
    // can fail, and nothing has been taken yet.
    ZV_U32 timer = 0;
    if (ZV_status s = zvi::hc::ms200_units(chip, &timer); ZV_ERROR_P(s))
        return s;
    // Index 0 is the reserved entry and here means that no entry can be handed out. This can
    // happen even with a nonzero free count, and is reported as the same error.
    const ZV_U32 index = zvi::hc::objects_head_ready(t);
    if (index == 0)
        return zvi::raise(site, ZV_ERR_IPHC_NO_COMPRESSORS);

    const ZV_U32 contexts = c.max_cid + 1;
    // The table keeps the number of contexts with the entry, and objects_give_back returns it on
    // delete. The pool's free count must drop by exactly that number, or the two would drift
    // apart.
    zvi::hc::objects_take(t, index, contexts);
    r->compression_contexts.free -= contexts;
    const uintptr_t rec = zvi::hc::object_record(t, index);
    // The fill covers the whole record, link word included, so it has to follow objects_take and
    // precede every field store. Fields not written below keep the 0xDD pattern.
    fill(rec, t.record_size);
    cw::InUse::store(rec, 1);
    cw::Word1::store(rec, 0);
    cw::Word2::store(rec, 0);
    cw::Cids::store(rec, cw::Cids::pack(cw::Cids::one(1), cw::Cids::max_cid(c.max_cid)));
    cw::Profiles::store(rec, cw::Profiles::pack(cw::Profiles::profiles(c.profiles),
                                                cw::Profiles::hash_shift(r->compression_contexts.hash_shift)));
    cw::Word6::one.update(rec, 1);
    cw::Link::store(rec, 0);
    cw::Word16::byte66.update(rec, 0);
    // The two parameters are written only when mode bit 0 is set; otherwise they keep the fill.
    // Mode bits 0x9, for example, write both, since 0x9 & 0x1 is nonzero.
    if (c.mode_bits & kModeParams)
        cw::Word61::update(rec, cw::Word61::icparam_12(c.icparam_12), cw::Word61::icparam_13(c.icparam_13));
    cw::Word61::modes.update(rec, cw::mode_byte(c.mode_bits));
    cw::Word62::store(rec, 0);
    cw::Timer::store(rec, timer);
    (void)ZVI_memclr(zvi::hc::object_statistics(t, index), t.stats_size);
    return zvi::handle_make(ZVI_HANDLE_IPHC, ZVI_IPHC_SUB_COMPRESSOR, chip, index);
}

// Follows the same order as compressor_create, with all checks ahead of the first change, but
// draws on the decompression context pool and needs no timer value.
ZV_handle decompressor_create(const zvi::Site &site, ZV_handle system, const ZV_iphc_decompressor &c)
{
    namespace dw = decompressor;
    ZV_U32 chip = 0;
    ZVI_iphc_system_record *r = nullptr;
    if (ZV_status s = system_check(site, system, &chip, &r); ZV_ERROR_P(s))
        return s;
    ZVI_hc_object_table &t = r->decompressors;
    if (t.free == 0)
        return zvi::raise(site, ZV_ERR_IPHC_NO_DECOMPRESSORS);
    if (c.max_cid > ZVI_IPHC_MAX_CID)
        return zvi::raise(site, ZV_ERR_IPHC_MAX_CID_TOO_LARGE);
    // Same bound as for compressors: max_cid + 1 contexts must be free, so equality is already too
    // few.
    if (c.max_cid >= r->decompression_contexts.free)
        return zvi::raise(site, ZV_ERR_IPHC_INSUFFICIENT_DECOMPRESSION_CONTEXTS);
    const ZV_U32 index = zvi::hc::objects_head_ready(t);
    if (index == 0)
        return zvi::raise(site, ZV_ERR_IPHC_NO_DECOMPRESSORS);

    const ZV_U32 contexts = c.max_cid + 1;
    // Entry and contexts are taken together; object_delete later puts back the count stored with
    // the entry.
    zvi::hc::objects_take(t, index, contexts);
    r->decompression_contexts.free -= contexts;
    const uintptr_t rec = zvi::hc::object_record(t, index);
    fill(rec, t.record_size);
    dw::InUse::store(rec, 1);
    dw::Word1::store(rec, 0);
    dw::Word2::store(rec, 0);
    dw::MaxCid::store(rec, c.max_cid);
    dw::Shift::store(rec, dw::Shift::pack(dw::Shift::hash_shift(r->decompression_contexts.hash_shift)));
    dw::Link::store(rec, 0);
    dw::Word6::one.update(rec, 1);
    // Only mode bit 3 matters to a decompressor and it is reduced to 0 or 1: mode bits 0x9 and 0x8
    // both store 1, while 0x1 stores 0.
    dw::Mode::store(rec, dw::Mode::pack(dw::Mode::mode_bit_3((c.mode_bits & kModeBit3) != 0)));
    (void)ZVI_memclr(zvi::hc::object_statistics(t, index), t.stats_size);
    return zvi::handle_make(ZVI_HANDLE_IPHC, ZVI_IPHC_SUB_DECOMPRESSOR, chip, index);
}

// Turns a handle into its system, table and index, writing the three outputs only on success.
// `sub` is the kind the caller expects, so a decompressor handle passed to a compressor function
// is refused.
ZV_status object_of(const zvi::Site &site, ZV_handle h, ZV_U32 sub, ZVI_iphc_system_record **system,
                    ZVI_hc_object_table **table, ZV_U32 *index)
{
    const auto d = zvi::decode(site, h, zvi::class_set(ZVI_HANDLE_IPHC), 0, ZV_ERR_HANDLE);
    if (!d)
        return d.status();
    if (d.value().subtype != sub)
        return zvi::raise(site, ZV_ERR_HANDLE);
    ZVI_iphc_system_record *r = system_of(d.value().chip);
    if (!r)
        return zvi::raise(site, ZV_ERR_IPHC_SYSTEM_NOT_CREATED);
    ZVI_hc_object_table *t = sub == ZVI_IPHC_SUB_COMPRESSOR ? &r->compressors : &r->decompressors;
    // Rejects an index whose entry is not in use, such as that of an object already deleted and
    // not created again.
    if (!zvi::hc::objects_in_use(*t, d.value().index))
        return zvi::raise(site, ZV_ERR_HANDLE);
    *system = r;
    *table = t;
    *index = d.value().index;
    return ZV_OK;
}

// The order matters: the host command goes out while the entry is still in use, and entry and
// contexts are freed only after it succeeds. If it fails, the object stays as it was and can be
// deleted again. `sub` also serves as the command's kind.
ZV_status object_delete(const zvi::Site &site, ZV_handle h, ZV_U32 sub)
{
    ZVI_iphc_system_record *r = nullptr;
    ZVI_hc_object_table *t = nullptr;
    ZV_U32 index = 0;
    if (ZV_status s = object_of(site, h, sub, &r, &t, &index); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_IwIphcHostCommand(h, sub); ZV_ERROR_P(s))
        return s;
    // The count comes from the table, not the caller, and returns to the pool the create took it
    // from. A compressor made with max_cid = 15 gives 16 compression contexts back.
    const ZV_U32 contexts = zvi::hc::objects_give_back(*t, index);
    ZVI_hc_contexts &c = sub == ZVI_IPHC_SUB_COMPRESSOR ? r->compression_contexts : r->decompression_contexts;
    c.free += contexts;
    return ZV_OK;
}

// Errors are reported in a fixed order: missing system, unknown profile, bad handle, null buffer.
// The buffer must have room for ZV_IPHC_STATISTICS_COUNTERS words and is left untouched on any
// failure.
ZV_status object_statistics(const zvi::Site &site, ZV_handle h, ZV_U32 sub, ZV_U32 profile, ZV_U32 *counters)
{
    if (!system_of(zvi::handle_chip(h)))
        return zvi::raise(site, ZV_ERR_IPHC_SYSTEM_NOT_CREATED);
    ZV_U32 p = 0;
    // The lookup returns a plain status without raising it, so the error is raised here with the
    // caller's site.
    if (ZV_status s = ZVI_IphcProfileLookup(profile, &p); ZV_ERROR_P(s))
        return zvi::raise(site, ZV_ERR_IPHC_INVALID_PROFILE);
    ZVI_iphc_system_record *r = nullptr;
    ZVI_hc_object_table *t = nullptr;
    ZV_U32 index = 0;
    if (ZV_status s = object_of(site, h, sub, &r, &t, &index); ZV_ERROR_P(s))
        return s;
    if (!counters)
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    // Each object's statistics hold one slot per profile, chosen by the lookup's index. Profile
    // 0x4000 has index 2, so its counters start two slots past the object's base. They are read as
    // big-endian words and not cleared.
    const uintptr_t slot = zvi::hc::object_statistics(*t, index) + uintptr_t{p} * kStatisticsSlotBytes;
    for (ZV_U32 k = 0; k < ZV_IPHC_STATISTICS_COUNTERS; k++)
        counters[k] = zvl_be_load32(slot + 4 * k);
    return ZV_OK;
}

} // namespace zvi::iphc::impl

namespace iphc = zvi::iphc::impl;

extern "C" {

// The indices do not follow the numeric order of the profiles: 0x8000 is 3 but 0x2000 is 4. They
// select the statistics slot, so renumbering them would return another profile's counters. On an
// unknown profile *index is not written.
ZV_status ZVI_IphcProfileLookup(ZV_U32 profile, ZV_U32 *index)
{
    switch (profile) {
    case 0:
        *index = 0;
        return ZV_OK;
    case 0x1000:
        *index = 1;
        return ZV_OK;
    case 0x4000:
        *index = 2;
        return ZV_OK;
    case 0x8000:
        *index = 3;
        return ZV_OK;
    case 0x2000:
        *index = 4;
        return ZV_OK;
    default:
        return ZV_STATUS_OF(ZV_ERR_IPHC_INVALID_PROFILE);
    }
}

ZV_handle ZV_IphcSystemCreate(ZV_U32 chip, const ZV_iphc_system *config)
{
    if (!config)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    // This is the one entry point that names the chip to the registry call; those that take a
    // handle find the chip in it.
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, chip, zvi::state_first);
    if (!call)
        return call.status();
    return iphc::system_create(ZVI_SITE, chip, *config);
}

// Opens no registry call and relies on system_check for the phase. ZV_IphcCompressorCreate wraps
// it in a call, so there a wrong phase is reported before a null config.
ZV_handle ZVI_IphcCompressorCreate(ZV_handle system, const ZV_iphc_compressor *config)
{
    if (!config)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    return iphc::compressor_create(ZVI_SITE, system, *config);
}

ZV_handle ZVI_IphcDecompressorCreate(ZV_handle system, const ZV_iphc_decompressor *config)
{
    if (!config)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    return iphc::decompressor_create(ZVI_SITE, system, *config);
}

ZV_handle ZV_IphcCompressorCreate(ZV_handle system, const ZV_iphc_compressor *config)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    return ZVI_IphcCompressorCreate(system, config);
}

ZV_handle ZV_IphcDecompressorCreate(ZV_handle system, const ZV_iphc_decompressor *config)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    return ZVI_IphcDecompressorCreate(system, config);
}

// object_of, unlike system_check, does not test the phase, so a direct caller must already be in
// the right one; ZV_IphcCompressorDelete gets that from its registry call.
ZV_status ZVI_IphcCompressorDelete(ZV_handle compressor)
{
    return iphc::object_delete(ZVI_SITE, compressor, ZVI_IPHC_SUB_COMPRESSOR);
}

ZV_status ZVI_IphcDecompressorDelete(ZV_handle decompressor)
{
    return iphc::object_delete(ZVI_SITE, decompressor, ZVI_IPHC_SUB_DECOMPRESSOR);
}

ZV_status ZV_IphcCompressorDelete(ZV_handle compressor)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    return ZVI_IphcCompressorDelete(compressor);
}

ZV_status ZV_IphcDecompressorDelete(ZV_handle decompressor)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    return ZVI_IphcDecompressorDelete(decompressor);
}

ZV_status ZV_IphcCompressorRestart(ZV_handle compressor)
{
    (void)compressor;
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    return call ? ZV_status{ZV_OK} : call.status();
}

ZV_status ZVI_IphcCompressorStatistics(ZV_handle compressor, ZV_U32 profile, ZV_U32 *counters)
{
    return iphc::object_statistics(ZVI_SITE, compressor, ZVI_IPHC_SUB_COMPRESSOR, profile, counters);
}

ZV_status ZVI_IphcDecompressorStatistics(ZV_handle decompressor, ZV_U32 profile, ZV_U32 *counters)
{
    return iphc::object_statistics(ZVI_SITE, decompressor, ZVI_IPHC_SUB_DECOMPRESSOR, profile, counters);
}

ZV_status ZV_IphcCompressorStatistics(ZV_handle compressor, ZV_U32 profile, ZV_U32 *counters)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    return ZVI_IphcCompressorStatistics(compressor, profile, counters);
}

ZV_status ZV_IphcDecompressorStatistics(ZV_handle decompressor, ZV_U32 profile, ZV_U32 *counters)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    return ZVI_IphcDecompressorStatistics(decompressor, profile, counters);
}

ZV_status ZV_IphcDebug(ZV_handle, ZV_U32 *) { return ZV_OK; }

// Subtype and kind must agree, 1 for a compressor and 2 for a decompressor; a system handle is
// always refused. Whether the index is in use is not tested here, which is why object_delete runs
// object_of first.
ZV_status ZVI_IwIphcHostCommand(ZV_handle handle, ZV_U32 kind)
{
    if (zvi::handle_class(handle) != ZVI_HANDLE_IPHC)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 sub = zvi::handle_subtype(handle);
    if (!((sub == ZVI_IPHC_SUB_COMPRESSOR && kind == 1) || (sub == ZVI_IPHC_SUB_DECOMPRESSOR && kind == 2)))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    return ZVI_HostCommand(zvi::handle_chip(handle), iphc::kCommand | kind << iphc::kKindShift | zvi::handle_index(handle),
                           0);
}

// Hands the area addresses to the chip's TA registers, then passes the token thread's FIFOs to the
// module's token function. It stops at the first failure, and registers already written stay
// written.
ZV_status ZVI_IphcCommit(ZV_U32 chip)
{
    const ZVI_mmb_iphc_module *m = iphc::module_of(chip);
    if (!m || !m->system)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZVI_iphc_system_record &r = *m->system;
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip);
    const struct {
        ZV_U32 reg;
        ZV_U32 address;
    } regs[] = {
        {ZVI_HC_TA_SYSTEM, r.system.address},
        {ZVI_HC_TA_COMPRESSORS, r.compressors.records.address},
        {ZVI_HC_TA_COMPRESSOR_STATISTICS, r.compressors.statistics.address},
        {ZVI_HC_TA_DECOMPRESSORS, r.decompressors.records.address},
        {ZVI_HC_TA_DECOMPRESSOR_STATISTICS, r.decompressors.statistics.address},
        {ZVI_HC_TA_COMPRESSION_CONTEXTS,
         r.compression_contexts.area.address ? r.compression_contexts.area.address + r.compression_contexts.first : 0u},
        {ZVI_HC_TA_DECOMPRESSION_CONTEXTS, r.decompression_contexts.area.address},
        {ZVI_HC_TA_CLASSIFIER_HASH, r.classifier_hash.address},
        {ZVI_HC_TA_COMPRESSOR_HASH, r.compressor_hash.address},
        {ZVI_HC_TA_DECOMPRESSOR_HASH, r.decompressor_hash.address},
        {ZVI_HC_TA_DEBUG, r.debug.address},
    };
    // Address 0 marks an area that was never taken, and its register is left alone. For
    // compression contexts the start offset `first` is added only to a real address; otherwise an
    // empty pool would yield a nonzero value and be written.
    for (const auto &reg : regs)
        if (reg.address)
            if (ZV_status s = ZVI_TaResBSet(ta, reg.reg, reg.address); ZV_ERROR_P(s))
                return s;
    const ZVI_token_thread_registry *token = zvi::find<zvi::slot::TokenThread>(chip);
    if (!token)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    return m->token(chip, token->pool_fifo, token->fifo1);
}

ZV_status ZVI_IphcRequest(ZVI_alloc_context *) { return ZV_OK; }
ZV_status ZVI_IphcGrant(ZVI_alloc_context *) { return ZV_OK; }
// ZVI_IphcCommit returns this function's result as its own, so ZV_OK here is what lets a commit
// finish successfully.
ZV_status ZVI_IphcToken(ZV_U32, ZV_U8, ZV_U8) { return ZV_OK; }
void ZVI_IphcDisplayFunction(ZV_U32) {}

// A missing system or null buffer still returns ZV_OK and leaves the buffer untouched, so the
// status does not show whether anything was copied. The buffer needs 768 / 4 = 192 words.
ZV_status ZVI_IphcDebug(ZV_U32 chip, ZV_U32 *buffer)
{
    const ZVI_iphc_system_record *r = iphc::system_of(chip);
    if (!r || !buffer)
        return ZV_OK;
    for (ZV_U32 k = 0; k < ZVI_HC_DEBUG_AREA_BYTES / 4; k++)
        buffer[k] = zvl_be_load32(r->debug.host + 4 * k);
    return ZV_OK;
}

// The record is looked up and freed first, then the slot is cleared, since it would otherwise keep
// a pointer to freed memory. With the slot empty, system_of returns null and a new system can be
// created. A chip without a module is accepted.
void ZVI_IphcRelease(ZV_U32 chip)
{
    iphc::record_free(iphc::module_of(chip));
    (void)zvi::install<zvi::slot::MmbIphc>(ZVI_SITE, chip, nullptr);
}

} // extern "C"
