/*
 * ROHC systems, compressors and decompressors (see zvi_iw_rohc.h).
 *
 * Areas of a system, in the order they are taken (each 32-aligned):
 *
 *   system area           4,124 bytes                    bus 8   TA 293
 *   compressors           (n + 1) x 256                  bus 19  TA 280
 *   compressor statistics (n + 1) x 120                  bus 19  TA 287
 *   decompressors         (n + 1) x 128                  bus 6   TA 282
 *   decompressor stats    (n + 1) x 120                  bus 6   TA 288
 *   compression contexts  P + (n + 1) x 512 (n > 0)      bus 20  TA 281 (after P)
 *   decompression contexts (n + 1) x 512 (n > 0)         bus 7   TA 283
 *   classifier hash       Hc x 4, zeroed                 bus 28  TA 284
 *   compressor hash       Hc x 4, zeroed                 bus 19  TA 291
 *   decompressor hash     Hd x 4, zeroed                 bus 6   TA 292
 *   compression table     1,280 bytes                    bus 8   TA 290
 *   debug area            768 bytes of 0xDD              bus 19  TA 289
 */
#define ZVI_SOURCE "../sources/iw/rohc/zvi_iw_rohc"
#include "core/zvi_status.h"

#include "iw/rohc/zvi_iw_rohc.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_sw_ts.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_display.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_names.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_ta.h"

namespace zvi::rohc::impl {

using zvi::hc::Areas;

// A decompressor with index 5 gives 0x7A000000 | 2 << 20 | 5 = 0x7A200005. The index has to stay
// below 1 << 20, or it would run into the kind.
constexpr ZV_U32 kCommand = 0x7A000000u; /* | kind << 20 | index */
constexpr ZV_U32 kKindShift = 20;
// Both bounds are inclusive: a small CID fits in 4 bits (0 to 15), a large one in 14 (0 to 16383).
constexpr ZV_U32 kMaxSmallCid = 15, kMaxLargeCid = 16383;
constexpr ZV_U32 kReservedCid0 = 2;
constexpr ZV_U8 kBusSystem = 8, kBusCompressors = 19, kBusDecompressors = 6, kBusCompressionContexts = 20,
                kBusDecompressionContexts = 7, kBusClassifierHash = 28, kBusCompressionTable = 8, kBusDebug = 19;

/* The two versions of one profile. */
constexpr ZV_U32 kVersionPairs[][2] = {{0x40, 0x80}, {0x400, 0x800}, {0x1000, 0x2000}, {0x4000, 0x8000}};

// Compression contexts start after a prefix, so 100 of them need 1,024 + 101 x 512 = 52,736 bytes.
// Whoever needs the chip address of the contexts has to add the prefix to the area's address, as
// ZVI_RohcCommit does.
constexpr zvi::hc::ContextLayout kCompressionLayout{ZVI_HC_CONTEXT_BYTES, true, kCompressionSelfWord,
                                                    kCompressionSelfTarget, false,
                                                    system_area::kCompressionList};
// There is no prefix here, so the area's address is also that of the context table. The word after
// the self address is cleared in each context.
constexpr zvi::hc::ContextLayout kDecompressionLayout{ZVI_HC_CONTEXT_BYTES, false, kDecompressionSelfWord,
                                                      kDecompressionSelfTarget, true,
                                                      system_area::kDecompressionList};

// The slot is empty until system_create has installed the module and again after ZVI_RohcRelease,
// so callers have to expect null.
ZVI_rohc_module *module_of(ZV_U32 chip) { return zvi::find<zvi::slot::Rohc>(chip); }
ZVI_rohc_system_record *system_of(ZV_U32 chip)
{
    const ZVI_rohc_module *m = module_of(chip);
    return m ? m->system : nullptr;
}

// Frees host memory only: the marks of both tables, the system record and the module. On a failed
// create the chip areas have to be given back before, since Areas points into the system record.
// Tables that were never built do no harm, as calloc left their pointers null.
void record_free(ZVI_rohc_module *m)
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

// Tests each pair for both bits: 0xC0 has 0x40 and 0x80 and answers true, while 0x440 has one bit
// of two different pairs and answers false.
bool both_versions(ZV_U32 profiles)
{
    for (const auto &pair : kVersionPairs)
        if ((profiles & pair[0]) && (profiles & pair[1]))
            return true;
    return false;
}

/* The areas, laid out and initialised; false when one cannot be had. */
bool lay_out(ZVI_rohc_system_record &r, Areas &areas)
{
    namespace hc = zvi::hc;
    ZVI_hc_object_table &c = r.compressors, &d = r.decompressors;
    ZVI_hc_contexts &cc = r.compression_contexts, &dc = r.decompression_contexts;
    // The chain stops at the first area that cannot be had; what was taken by then stays listed in
    // areas for the caller to give back. At most 12 areas are taken, within the 16 that Areas can
    // list. A context count of 0 takes no context area, but its hash area is still taken, with one
    // slot of 4 bytes.
    const bool taken =
        areas.take(r.system, kBusSystem, ZVI_ROHC_SYSTEM_AREA_BYTES) &&
        areas.take(c.records, kBusCompressors, hc::entries_bytes(c.count, c.record_size)) &&
        areas.take(c.statistics, kBusCompressors, hc::entries_bytes(c.count, c.stats_size)) &&
        areas.take(d.records, kBusDecompressors, hc::entries_bytes(d.count, d.record_size)) &&
        areas.take(d.statistics, kBusDecompressors, hc::entries_bytes(d.count, d.stats_size)) &&
        (cc.count == 0 || areas.take(cc.area, kBusCompressionContexts, hc::contexts_bytes(cc.count, kCompressionLayout))) &&
        (dc.count == 0 ||
         areas.take(dc.area, kBusDecompressionContexts, hc::contexts_bytes(dc.count, kDecompressionLayout))) &&
        areas.take(r.classifier_hash, kBusClassifierHash, uint64_t{cc.hash_size} * 4) &&
        areas.take(r.compressor_hash, kBusCompressors, uint64_t{cc.hash_size} * 4) &&
        areas.take(r.decompressor_hash, kBusDecompressors, uint64_t{dc.hash_size} * 4) &&
        areas.take(r.compression_table, kBusCompressionTable, ZVI_ROHC_COMPRESSION_TABLE_BYTES) &&
        areas.take(r.debug, kBusDebug, ZVI_HC_DEBUG_AREA_BYTES);
    // Building starts only after the takes have succeeded, since objects_build writes through the
    // host views. If the second build fails, the marks of the first stay allocated until the
    // caller runs record_free.
    if (!taken || !hc::objects_build(c) || !hc::objects_build(d))
        return false;
    (void)ZVI_memclr(r.system.host, r.system.size);
    // The system area has to be cleared before this point: contexts_build stores the head and tail
    // of each context list in it, and a later clear would wipe them.
    if (cc.count)
        hc::contexts_build(cc, kCompressionLayout, r.system.host);
    if (dc.count)
        hc::contexts_build(dc, kDecompressionLayout, r.system.host);
    for (const ZVI_hc_area *hash : {&r.classifier_hash, &r.compressor_hash, &r.decompressor_hash})
        (void)ZVI_memclr(hash->host, hash->size);
    for (ZV_U32 k = 0; k < ZVI_ROHC_COMPRESSION_TABLE_BYTES; k++)
        zvl_be_store8(r.compression_table.host + k, compression_tables[k]);
    for (ZV_U32 k = 0; k < ZVI_HC_DEBUG_AREA_BYTES; k += 4)
        zvl_be_store32(r.debug.host + k, ZVI_HC_DEBUG_PATTERN);
    return true;
}

// Builds the system in an order that lets a failure be handled: host records, then areas, then the
// token thread registry, and the module's slot last, so that nobody finds a half-built system
// there. Failures come back as a status in place of the handle, so the caller has to test the
// result before using it.
ZV_handle system_create(const zvi::Site &site, ZV_U32 chip, const ZV_rohc_system &config)
{
    if (module_of(chip))
        return zvi::raise(site, ZV_ERR_ROHC_SYSTEM_EXISTS);
    if (zvi::find<zvi::slot::MmbIphc>(chip))
        return zvi::raise(site, ZV_ERR_RESOURCE_CONFLICT);
    auto *m = static_cast<ZVI_rohc_module *>(std::calloc(1, sizeof(ZVI_rohc_module)));
    auto *r = static_cast<ZVI_rohc_system_record *>(std::calloc(1, sizeof(ZVI_rohc_system_record)));
    // Either allocation may be the one that failed; free accepts null, so both are freed. The
    // zeroed memory matters as well: areas not yet taken read as host 0, and marks not yet built
    // as null.
    if (!m || !r) {
        std::free(m);
        std::free(r);
        return zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION);
    }
    // From here on record_free(m) also frees r.
    m->system = r;
    r->profiles = config.profiles;
    r->features = config.features;
    // These four fields count entries, with the unused index 0 included, while the count fields of
    // the tables and contexts count objects: 100 compressors give compressors_count 101 and
    // compressors.count 100.
    r->compressors_count = config.num_compressors + 1;
    r->decompressors_count = config.num_decompressors + 1;
    r->compression_contexts_count = config.num_compression_contexts + 1;
    r->decompression_contexts_count = config.num_decompression_contexts + 1;
    r->kept[0] = config.reserved[0];
    r->kept[1] = config.reserved[1];
    r->compressors.count = config.num_compressors;
    r->compressors.record_size = ZVI_ROHC_COMPRESSOR_BYTES;
    r->compressors.link_offset = compressor::Link::offset;
    r->compressors.stats_size = ZVI_ROHC_STATISTICS_BYTES;
    r->decompressors.count = config.num_decompressors;
    r->decompressors.record_size = ZVI_ROHC_DECOMPRESSOR_BYTES;
    r->decompressors.link_offset = decompressor::Link::offset;
    r->decompressors.stats_size = ZVI_ROHC_STATISTICS_BYTES;
    r->compression_contexts.count = config.num_compression_contexts;
    r->decompression_contexts.count = config.num_decompression_contexts;
    // The hash sizes have to be known before lay_out, which sizes the three hash areas by them.
    zvi::hc::contexts_hash(r->compression_contexts);
    zvi::hc::contexts_hash(r->decompression_contexts);

    Areas areas(chip);
    // give_back has to run before record_free: areas holds pointers to ZVI_hc_area fields inside
    // r, which record_free frees. The two failure paths below keep the same order.
    if (!lay_out(*r, areas)) {
        areas.give_back();
        record_free(m);
        return zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION);
    }
    // ZVI_RohcCommit fails with ZV_ERR_ZDRV when the TokenThread slot is empty, so its registry is
    // asked for here, while the create can still fail.
    if (ZV_status s = ZVI_AllocateTokenThreadRegistry(chip); ZV_ERROR_P(s)) {
        areas.give_back();
        record_free(m);
        return s;
    }
    m->head = ZVI_rohc_ops{ZVI_RohcCommit, ZVI_RohcRequest, ZVI_RohcGrant};
    m->display = ZVI_RohcDisplayFunction;
    m->debug = ZVI_RohcDebug;
    m->token = ZVI_RohcToken;
    m->pdcp = ZVI_RohcPdcp;
    if (ZV_status s = zvi::install<zvi::slot::Rohc>(site, chip, m); ZV_ERROR_P(s)) {
        areas.give_back();
        record_free(m);
        return s;
    }
    // Index 0 stands for the system itself; objects start at 1, and system_check insists on 0.
    return zvi::handle_make(ZVI_HANDLE_ROHC, ZVI_ROHC_SUB_SYSTEM, chip, 0);
}

/* The system of a create: a ROHC system handle of a chip that has one. */
ZV_status system_check(const zvi::Site &site, ZV_handle system, ZV_U32 *chip, ZVI_rohc_system_record **out)
{
    const auto h = zvi::decode(site, system, zvi::class_set(ZVI_HANDLE_ROHC), 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    // These tests come on top of the class: a compressor handle is of the same class but is
    // refused here.
    if (h.value().subtype != ZVI_ROHC_SUB_SYSTEM || h.value().index != 0)
        return zvi::raise(site, ZV_ERR_HANDLE);
    *chip = h.value().chip;
    *out = system_of(*chip);
    if (!*out)
        return zvi::raise(site, ZV_ERR_ROHC_SYSTEM_NOT_CREATED);
    return ZV_OK;
}

/* The profile, version and feature tests and the CID bounds both creates make. */
ZV_status object_params(const zvi::Site &site, const ZVI_rohc_system_record &r, ZV_U32 profiles, ZV_U32 features,
                        ZV_U8 cid_format, ZV_U32 max_cid)
{
    // A bit the system does not have is refused: with r.profiles 0x60, a request for 0x20 passes
    // and one for 0x220 does not, as 0x200 is left over.
    if (profiles & ~r.profiles)
        return zvi::raise(site, ZV_ERR_ROHC_PROFILE_UNAVAILABLE);
    if (both_versions(profiles))
        return zvi::raise(site, ZV_ERR_ROHC_V1_V2_SAME_PROFILE_UNAVAILABLE);
    if (features & ~r.features)
        return zvi::raise(site, ZV_ERR_ROHC_FEATURE_UNAVAILABLE);
    // Format 0 takes max_cid up to 15 and format 1 up to 16383, so 16 is too large for format 0
    // but good for format 1.
    if ((cid_format == 0 && max_cid > kMaxSmallCid) || (cid_format == 1 && max_cid > kMaxLargeCid))
        return zvi::raise(site, ZV_ERR_ROHC_MAX_CID_TOO_LARGE);
    return ZV_OK;
}

// Everything that can fail comes before objects_take: the handle, the parameters, the free
// contexts, the timer and the head. An error therefore leaves the free list and the context count
// as they were. After the take the record is filled word by word and its statistics are cleared,
// since an earlier user of the index may have left values in both.
ZV_handle compressor_create(const zvi::Site &site, ZV_handle system, const ZV_rohc_compressor &c)
{
    namespace cw = compressor;
    ZV_U32 chip = 0;
    ZVI_rohc_system_record *r = nullptr;
    if (ZV_status s = system_check(site, system, &chip, &r); ZV_ERROR_P(s))
        return s;
    ZVI_hc_object_table &t = r->compressors;
    if (t.free == 0)
        return zvi::raise(site, ZV_ERR_ROHC_NO_COMPRESSORS);
    if (ZV_status s = object_params(site, *r, c.profiles, c.features, c.cid_format, c.max_cid); ZV_ERROR_P(s))
        return s;
    // The object needs max_cid + 1 contexts, hence the >=: with 16 free, max_cid 15 passes and
    // takes all 16, while 16 is refused.
    if (c.max_cid >= r->compression_contexts.free)
        return zvi::raise(site, ZV_ERR_ROHC_INSUFFICIENT_COMPRESSION_CONTEXTS);
    ZV_U32 timer = 0;
    if (ZV_status s = zvi::hc::ms200_units(chip, &timer); ZV_ERROR_P(s))
        return s;
    // 0 can also mean that objects are free but the head's word 0 is not yet 0: the index was
    // given back and the firmware has not let go of it. The caller gets the same error as for a
    // full table and may try again later.
    const ZV_U32 index = zvi::hc::objects_head_ready(t);
    if (index == 0)
        return zvi::raise(site, ZV_ERR_ROHC_NO_COMPRESSORS);

    const ZV_U32 contexts = ZV_U32{c.max_cid} + 1;
    zvi::hc::objects_take(t, index, contexts);
    // Only the number of contexts is booked here; object_delete adds the same number back from the
    // table's contexts entry.
    r->compression_contexts.free -= contexts;
    // The reservation needs a CID besides 0, so it is dropped without an error when max_cid is 0.
    // In flags it becomes bit 1, next to the format in bit 0: format 1 with a reservation gives 3.
    const bool reserved = c.reserve_cid_0 == static_cast<ZV_S16>(kReservedCid0) && c.max_cid > 0;
    const ZV_U32 flags = static_cast<ZV_U8>(c.cid_format | (reserved ? 2u : 0u));
    const uintptr_t rec = zvi::hc::object_record(t, index);
    // Word 0 set to 1 marks the record as held, which keeps objects_head_ready from handing the
    // index out again until the word is back to 0.
    cw::InUse::store(rec, 1);
    cw::Word1::store(rec, 0);
    cw::Word2::store(rec, 0);
    cw::Cids::store(rec, cw::Cids::pack(cw::Cids::kind(reserved ? 2u : 1u), cw::Cids::max_cid(c.max_cid)));
    cw::Profiles::store(rec, cw::Profiles::pack(cw::Profiles::profiles(c.profiles),
                                                cw::Profiles::hash_shift(r->compression_contexts.hash_shift),
                                                cw::Profiles::cid_flags(flags)));
    cw::Word5::store(rec, 0);
    cw::Word6::store(rec, 0);
    cw::Params::one.update(rec, 1);
    cw::Params2::store(rec, cw::Params2::pack(cw::Params2::cparam_20(c.cparam_20), cw::Params2::cparam_21(c.cparam_21),
                                              cw::Params2::cparam_22(c.cparam_22 & 0xFFu),
                                              cw::Params2::cparam_24(c.cparam_24 & 0xFFu)));
    cw::Cparam28::store(rec, c.cparam_28);
    cw::Word10::store(rec, 0);
    cw::Word11::store(rec, 0);
    cw::Pdcp::store(rec, 0);
    // objects_take has already read the link to find the new head, so the word can be cleared now.
    cw::Link::store(rec, 0);
    cw::Word16::update(rec, cw::Word16::cid_flags(flags), cw::Word16::byte67(0));
    cw::Word17::store(rec, 0);
    cw::Self::store(rec, zvi::hc::object_address(t, index) + cw::kSelfTarget);
    cw::Word62::store(rec, 0);
    cw::Timer::store(rec, timer);
    (void)ZVI_memclr(zvi::hc::object_statistics(t, index), t.stats_size);
    return zvi::handle_make(ZVI_HANDLE_ROHC, ZVI_ROHC_SUB_COMPRESSOR, chip, index);
}

// Follows compressor_create: tests first, then the take, then the record. There is no timer to
// read, but a feedback compressor may be named, and it has to exist before the decompressor is
// created.
ZV_handle decompressor_create(const zvi::Site &site, ZV_handle system, const ZV_rohc_decompressor &c)
{
    namespace dw = decompressor;
    ZV_U32 chip = 0;
    ZVI_rohc_system_record *r = nullptr;
    if (ZV_status s = system_check(site, system, &chip, &r); ZV_ERROR_P(s))
        return s;
    ZVI_hc_object_table &t = r->decompressors;
    if (t.free == 0)
        return zvi::raise(site, ZV_ERR_ROHC_NO_DECOMPRESSORS);
    if (ZV_status s = object_params(site, *r, c.profiles, c.features, c.cid_format, c.max_cid); ZV_ERROR_P(s))
        return s;
    if (c.max_cid >= r->decompression_contexts.free)
        return zvi::raise(site, ZV_ERR_ROHC_INSUFFICIENT_DECOMPRESSION_CONTEXTS);
    ZV_U32 feedback = 0;
    // Handle 0 means no feedback compressor, and feedback stays 0, an index no object has.
    if (c.feedback_compressor != 0) {
        const ZV_handle f = c.feedback_compressor;
        feedback = zvi::handle_index(f);
        // Class, subtype and chip are compared as well because the index alone does not say which
        // table it belongs to: a decompressor's index 3 could match a compressor in use. The
        // record keeps only the index, so a compressor of another chip could not be told apart
        // later.
        if (zvi::handle_class(f) != ZVI_HANDLE_ROHC || zvi::handle_subtype(f) != ZVI_ROHC_SUB_COMPRESSOR ||
            zvi::handle_chip(f) != chip || !zvi::hc::objects_in_use(r->compressors, feedback))
            return zvi::raise(site, ZV_ERR_HANDLE);
    }
    const ZV_U32 index = zvi::hc::objects_head_ready(t);
    if (index == 0)
        return zvi::raise(site, ZV_ERR_ROHC_NO_DECOMPRESSORS);

    const ZV_U32 contexts = ZV_U32{c.max_cid} + 1;
    zvi::hc::objects_take(t, index, contexts);
    r->decompression_contexts.free -= contexts;
    const uintptr_t rec = zvi::hc::object_record(t, index);
    dw::InUse::store(rec, 1);
    dw::Word1::store(rec, 0);
    dw::Word2::store(rec, 0);
    dw::MaxCid::store(rec, c.max_cid);
    dw::Profiles::store(rec, dw::Profiles::pack(dw::Profiles::profiles(c.profiles),
                                                dw::Profiles::hash_shift(r->decompression_contexts.hash_shift),
                                                dw::Profiles::cid_format(c.cid_format)));
    dw::Feedback::store(rec, feedback);
    dw::Params::store(rec, dw::Params::pack(dw::Params::dparam_16(c.dparam_16), dw::Params::dparam_17(c.dparam_17),
                                            dw::Params::dparam_18(c.dparam_18), dw::Params::dparam_19(c.dparam_19)));
    dw::Params2::store(rec, dw::Params2::pack(dw::Params2::dparam_26(c.dparam_26), dw::Params2::dparam_24(c.dparam_24),
                                              dw::Params2::one(1)));
    dw::Link::store(rec, 0);
    dw::Self::store(rec, zvi::hc::object_address(t, index) + dw::kSelfTarget);
    (void)ZVI_memclr(zvi::hc::object_statistics(t, index), t.stats_size);
    return zvi::handle_make(ZVI_HANDLE_ROHC, ZVI_ROHC_SUB_DECOMPRESSOR, chip, index);
}

/* The object of a handle of subtype `sub`: its system, table and index (in use). */
ZV_status object_of(const zvi::Site &site, ZV_handle h, ZV_U32 sub, ZVI_rohc_system_record **system,
                    ZVI_hc_object_table **table, ZV_U32 *index)
{
    const auto d = zvi::decode(site, h, zvi::class_set(ZVI_HANDLE_ROHC), 0, ZV_ERR_HANDLE);
    if (!d)
        return d.status();
    if (d.value().subtype != sub)
        return zvi::raise(site, ZV_ERR_HANDLE);
    ZVI_rohc_system_record *r = system_of(d.value().chip);
    if (!r)
        return zvi::raise(site, ZV_ERR_ROHC_SYSTEM_NOT_CREATED);
    ZVI_hc_object_table *t = sub == ZVI_ROHC_SUB_COMPRESSOR ? &r->compressors : &r->decompressors;
    // Catches index 0, an index beyond the table and an index that is free because its object was
    // deleted.
    if (!zvi::hc::objects_in_use(*t, d.value().index))
        return zvi::raise(site, ZV_ERR_HANDLE);
    *system = r;
    *table = t;
    *index = d.value().index;
    return ZV_OK;
}

// The host command comes first and the bookkeeping second: when the command fails, the object
// stays in use with its contexts booked, and the delete can be called again. On success the index
// goes to the tail of the free list and its contexts return to the pool of the same direction.
ZV_status object_delete(const zvi::Site &site, ZV_handle h, ZV_U32 sub)
{
    ZVI_rohc_system_record *r = nullptr;
    ZVI_hc_object_table *t = nullptr;
    ZV_U32 index = 0;
    if (ZV_status s = object_of(site, h, sub, &r, &t, &index); ZV_ERROR_P(s))
        return s;
    /* A PDCP bearer the firmware has not let go of names its compressor:
       the compressor stays while one does. */
    if (sub == ZVI_ROHC_SUB_COMPRESSOR) {
        const ZV_U32 chip = zvi::handle_chip(h);
        zvi::module_each<&ZVI_service_ops::iw_flow_aggs_let_go>(chip);
        if (zvi::names::held(chip, zvi::names::of(zvi::names::kind_rohc_compressor, index)))
            return zvi::raise(site, ZV_ERR_ROHC_COMPRESSOR_IS_ATTACHED);
    }
    // sub doubles as the command's kind, which ZVI_IwRohcHostCommand accepts as 1 for a compressor
    // and 2 for a decompressor.
    if (ZV_status s = ZVI_IwRohcHostCommand(h, sub); ZV_ERROR_P(s))
        return s;
    const ZV_U32 contexts = zvi::hc::objects_give_back(*t, index);
    ZVI_hc_contexts &c = sub == ZVI_ROHC_SUB_COMPRESSOR ? r->compression_contexts : r->decompression_contexts;
    c.free += contexts;
    return ZV_OK;
}

ZV_status object_statistics(const zvi::Site &site, ZV_handle h, ZV_U32 sub, ZV_U32 profile, ZV_U32 *counters)
{
    ZV_U32 p = 0;
    if (ZV_status s = ZVI_RohcProfileLookup(profile, &p); ZV_ERROR_P(s))
        return zvi::raise(site, ZV_ERR_ROHC_INVALID_PROFILE);
    ZVI_rohc_system_record *r = nullptr;
    ZVI_hc_object_table *t = nullptr;
    ZV_U32 index = 0;
    if (ZV_status s = object_of(site, h, sub, &r, &t, &index); ZV_ERROR_P(s))
        return s;
    if (!counters)
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    // The general answer is a single word, so only counters[0] is written and the rest keeps the
    // caller's values.
    if (p == ZVI_ROHC_PROFILE_GENERAL) {
        counters[0] = zvl_be_load32(zvi::hc::object_record(*t, index) + t->link_offset);
        return ZV_OK;
    }
    const uintptr_t slot = zvi::hc::object_statistics(*t, index) + uintptr_t{p} * kStatisticsSlotBytes;
    // The counters are handed out in another order than they are stored: counters[0] is word 2 of
    // the slot, counters[2] is word 0, and counters[4] is word 4.
    constexpr ZV_U32 kOrder[ZV_ROHC_STATISTICS_COUNTERS] = {2, 3, 0, 1, 4};
    for (ZV_U32 k = 0; k < ZV_ROHC_STATISTICS_COUNTERS; k++)
        counters[k] = zvl_be_load32(slot + 4 * kOrder[k]);
    return ZV_OK;
}

bool state_after_driver_init() { return zvi::phase_holds(zvi::Phase::AfterDriverInit, ZVI_RegistryGlobalLockState()); }

/* Prints a line through the display's sinks. */
[[gnu::format(printf, 1, 2)]] void line(const char *format, ...)
{
    // A longer line is cut to fit; vsnprintf ends the text with a null in either case.
    char text[ZVI_DUMP_LINE_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ZVI_DumpString(text);
}

} // namespace zvi::rohc::impl

namespace rohc = zvi::rohc::impl;

extern "C" {

// Spells a 64-bit word as eight bytes, highest first, so the array is the same whatever the byte
// order of the host: 0x1FD becomes six zero bytes, 0x01 and 0xFD.
#define W(x)                                                                                                         \
    ZV_U8((x) >> 56), ZV_U8((x) >> 48), ZV_U8((x) >> 40), ZV_U8((x) >> 32), ZV_U8((x) >> 24), ZV_U8((x) >> 16),    \
        ZV_U8((x) >> 8), ZV_U8(x)
// The 160 words of 8 bytes fill the 1,280 bytes exactly, and lay_out copies them byte by byte into
// the system's compression table area.
const ZV_U8 compression_tables[ZVI_ROHC_COMPRESSION_TABLE_BYTES] = {
    W(0x000007FFFFFFFFFFull), W(0x000007FFFFFFFFFDull), W(0x000007FFFFFFFFFDull), W(0x000007FFFFFFFFFDull),  /* 0 */
    W(0x000007FFFFFFFFFDull), W(0x0000051FFFFFFFFDull), W(0x0000051FFFFFFFFDull), W(0x000001007FFFFFFDull),
    W(0x000000003F7EFFFDull), W(0x000000003F7EFFFDull), W(0x00000000000003FDull), W(0x00000000000003FDull),  /* 8 */
    W(0x00000000000003FDull), W(0x00000000000001FDull), W(0x00000000000001FDull), W(0x0000000000000005ull),
    W(0x0000000000000005ull), W(0x000007FFFFFFFFFFull), W(0x000007FFFFFFFFFDull), W(0x000007FFFFFFFFFDull),  /* 16 */
    W(0x000007FFFFFFFFFDull), W(0x000007FFFFFFFFFDull), W(0x0000059224489125ull), W(0x0000051024489125ull),
    W(0x0000010024489125ull), W(0x0000000024489125ull), W(0x0000000020408125ull), W(0x0000000000000125ull),  /* 24 */
    W(0x0000000000000125ull), W(0x0000000000000125ull), W(0x0000000000000125ull), W(0x0000000000000105ull),
    W(0x0000000000000005ull), W(0x0000000000000005ull), W(0x000007FFFFFFFFFFull), W(0x000000D6ADFFFFFDull),  /* 32 */
    W(0x000000D6ADFFFFFDull), W(0x000000D6ADFFFFFDull), W(0x000000D6ADFFFFFDull), W(0x000000D6ADFFFFFDull),
    W(0x000000922DFFFFFDull), W(0x000000002DFFFFFDull), W(0x000000002DFFFFFDull), W(0x000000002448B7FDull),  /* 40 */
    W(0x000000000048B7FDull), W(0x000000000048B7FDull), W(0x000000000048B7FDull), W(0x000000000048B7FDull),
    W(0x000000000048B7FDull), W(0x000000000048B7FDull), W(0x000000000048B7FDull), W(0x00000000004893FDull),  /* 48 */
    W(0x00000000000093FDull), W(0x00000000000093FDull), W(0x00000000000093FDull), W(0x00000000000093FDull),
    W(0x00000000000093FDull), W(0x00000000000093FDull), W(0x00000000000093FDull), W(0x00000000000093FDull),  /* 56 */
    W(0x00000000000003FDull), W(0x00000000000003FDull), W(0x00000000000003FDull), W(0x00000000000003FDull),
    W(0x000000000000016Dull), W(0x000000000000016Dull), W(0x000000000000016Dull), W(0x000000000000016Dull),  /* 64 */
    W(0x000007FFFFFFFFFFull), W(0x0000002952B76FFDull), W(0x0000002952B76FFDull), W(0x0000002952B76FFDull),
    W(0x0000002952B76FFDull), W(0x0000002952B76FFDull), W(0x0000000052B76FFDull), W(0x0000000052B76FFDull),  /* 72 */
    W(0x0000000052B76FFDull), W(0x0000000000014BFDull), W(0x0000000000014BFDull), W(0x0000000000014BFDull),
    W(0x0000000000014BFDull), W(0x0000000000014BFDull), W(0x0000000000014BFDull), W(0x0000000000014BFDull),  /* 80 */
    W(0x0000000000014BFDull), W(0x000007FFFFFFFFFFull), W(0x0000008014489125ull), W(0x0000008014489125ull),
    W(0x0000008014489125ull), W(0x0000008000489125ull), W(0x0000008000489125ull), W(0x0000008000489125ull),  /* 88 */
    W(0x0000000000489125ull), W(0x0000000000489125ull), W(0x0000000000480125ull), W(0x0000000000480125ull),
    W(0x0000000000480125ull), W(0x0000000000000125ull), W(0x0000000000000125ull), W(0x0000000000000125ull),  /* 96 */
    W(0x0000000000000125ull), W(0x0000000000000125ull), W(0x000007FFFFFFFFFFull), W(0x00000000000001FDull),
    W(0x00000000000001FDull), W(0x00000000000001FDull), W(0x00000000000001FDull), W(0x00000000000001FDull),  /* 104 */
    W(0x00000000000001FDull), W(0x00000000000001FDull), W(0x00000000000001FDull), W(0x00000000000001FDull),
    W(0x00000000000001FDull), W(0x00000000000001FDull), W(0x00000000000001FDull), W(0x00000000000001FDull),  /* 112 */
    W(0x00000000000001FDull), W(0x00000000000001FDull), W(0x00000000000001FDull), W(0x000007FFFFFFFFFFull),
    W(0x0000000000009125ull), W(0x0000000000009125ull), W(0x0000000000009125ull), W(0x0000000000009125ull),  /* 120 */
    W(0x0000000000009125ull), W(0x0000000000009125ull), W(0x0000000000009125ull), W(0x0000000000009125ull),
    W(0x0000000000009125ull), W(0x0000000000009125ull), W(0x0000000000009125ull), W(0x0000000000000125ull),  /* 128 */
    W(0x0000000000000125ull), W(0x0000000000000125ull), W(0x0000000000000125ull), W(0x0000000000000125ull),
    W(0x0000000100000001ull), W(0x0000000000000002ull), W(0x0004000500040004ull), W(0x000400030004000Dull),  /* 136 */
    W(0x0004000C0004000Bull), W(0x0004000800030005ull), W(0x0003000400030003ull), W(0x0003000D0003000Cull),
    W(0x0003000B00030008ull), W(0x0002000500020004ull), W(0x000200030002000Dull), W(0x0002000C0002000Bull),  /* 144 */
    W(0x0002000800010005ull), W(0x0001000400010003ull), W(0x0001000D0001000Cull), W(0x0001000B00010008ull),
    W(0x0000000500000004ull), W(0x000000030000000Dull), W(0x0000000C0000000Bull), W(0x0000000800000009ull),  /* 152 */
    W(0x0000000700000006ull), W(0x0000000A0000000Eull), W(0x0000000100000001ull), W(0x0000000100000001ull),
};
#undef W

// Turns a profile bit into the number of its statistics slot; both versions of a profile share one
// slot, so 0x4000 and 0x8000 give 1. One bit at most is expected: a combination such as 0xC0 falls
// to the default, which fails and leaves *index as it was.
ZV_status ZVI_RohcProfileLookup(ZV_U32 profile, ZV_U32 *index)
{
    switch (profile) {
    case 0:
        *index = ZVI_ROHC_PROFILE_GENERAL;
        return ZV_OK;
    case 0x20:
        *index = 0;
        return ZV_OK;
    case 0x4000:
    case 0x8000:
        *index = 1;
        return ZV_OK;
    case 0x1000:
    case 0x2000:
        *index = 2;
        return ZV_OK;
    case 0x400:
    case 0x800:
        *index = 3;
        return ZV_OK;
    case 0x40:
    case 0x80:
        *index = 4;
        return ZV_OK;
    case 0x200:
        *index = 5;
        return ZV_OK;
    default:
        return ZV_STATUS_OF(ZV_ERR_ROHC_INVALID_PROFILE);
    }
}

// config is tested before the registry call is opened, so a null one is reported whatever state
// the registry is in.
ZV_handle ZV_RohcSystemCreate(ZV_U32 chip, const ZV_rohc_system *config)
{
    if (!config)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, chip, zvi::state_first);
    if (!call)
        return call.status();
    return rohc::system_create(ZVI_SITE, chip, *config);
}

// Can be called without the RegistryCall that ZV_RohcCompressorCreate makes, so it tests the
// registry state itself.
ZV_handle ZVI_RohcCompressorCreate(ZV_handle system, const ZV_rohc_compressor *config)
{
    if (!rohc::state_after_driver_init())
        return ZVI_ERROR(ZV_ERR_INCORRECT_REGISTRY_STATE);
    if (!config)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    return rohc::compressor_create(ZVI_SITE, system, *config);
}

ZV_handle ZVI_RohcDecompressorCreate(ZV_handle system, const ZV_rohc_decompressor *config)
{
    if (!config)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    return rohc::decompressor_create(ZVI_SITE, system, *config);
}

// The registry call comes before the look at config: a null config in the wrong state gives the
// state's error, and the null test is left to ZVI_RohcCompressorCreate.
ZV_handle ZV_RohcCompressorCreate(ZV_handle system, const ZV_rohc_compressor *config)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    return ZVI_RohcCompressorCreate(system, config);
}

ZV_handle ZV_RohcDecompressorCreate(ZV_handle system, const ZV_rohc_decompressor *config)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    return ZVI_RohcDecompressorCreate(system, config);
}

ZV_status ZVI_RohcCompressorDelete(ZV_handle compressor)
{
    return rohc::object_delete(ZVI_SITE, compressor, ZVI_ROHC_SUB_COMPRESSOR);
}

ZV_status ZVI_RohcDecompressorDelete(ZV_handle decompressor)
{
    return rohc::object_delete(ZVI_SITE, decompressor, ZVI_ROHC_SUB_DECOMPRESSOR);
}

ZV_status ZV_RohcCompressorDelete(ZV_handle compressor)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    return ZVI_RohcCompressorDelete(compressor);
}

ZV_status ZV_RohcDecompressorDelete(ZV_handle decompressor)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    return ZVI_RohcDecompressorDelete(decompressor);
}

ZV_status ZV_RohcCompressorRestart(ZV_handle compressor)
{
    (void)compressor;
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    return call ? ZV_status{ZV_OK} : call.status();
}

// counters needs room for ZV_ROHC_STATISTICS_COUNTERS words unless profile is 0, when one is
// enough.
ZV_status ZVI_RohcCompressorStatistics(ZV_handle compressor, ZV_U32 profile, ZV_U32 *counters)
{
    if (!rohc::state_after_driver_init())
        return ZVI_ERROR(ZV_ERR_INCORRECT_REGISTRY_STATE);
    return rohc::object_statistics(ZVI_SITE, compressor, ZVI_ROHC_SUB_COMPRESSOR, profile, counters);
}

ZV_status ZVI_RohcDecompressorStatistics(ZV_handle decompressor, ZV_U32 profile, ZV_U32 *counters)
{
    return rohc::object_statistics(ZVI_SITE, decompressor, ZVI_ROHC_SUB_DECOMPRESSOR, profile, counters);
}

ZV_status ZV_RohcCompressorStatistics(ZV_handle compressor, ZV_U32 profile, ZV_U32 *counters)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    return ZVI_RohcCompressorStatistics(compressor, profile, counters);
}

ZV_status ZV_RohcDecompressorStatistics(ZV_handle decompressor, ZV_U32 profile, ZV_U32 *counters)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    return ZVI_RohcDecompressorStatistics(decompressor, profile, counters);
}

ZV_status ZV_RohcDebug(ZV_handle system, ZV_U32 *buffer)
{
    const auto h = zvi::decode(ZVI_SITE, system, zvi::class_set(ZVI_HANDLE_ROHC), 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    if (h.value().subtype != ZVI_ROHC_SUB_SYSTEM)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!buffer)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    // The handle is decoded before the call is opened, since the call needs the chip it names.
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, h.value().chip);
    if (!call)
        return call.status();
    const ZVI_rohc_module *m = rohc::module_of(h.value().chip);
    return m ? m->debug(h.value().chip, buffer) : ZV_status{ZV_OK};
}

// Accepts only a kind that fits the handle's subtype, then packs kind and index into one command
// word. The index is not looked up in the table, so the caller has to check it before, as
// object_delete does through object_of.
ZV_status ZVI_IwRohcHostCommand(ZV_handle handle, ZV_U32 kind)
{
    if (zvi::handle_class(handle) != ZVI_HANDLE_ROHC)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 sub = zvi::handle_subtype(handle);
    if (!((sub == ZVI_ROHC_SUB_COMPRESSOR && kind == 1) || (sub == ZVI_ROHC_SUB_DECOMPRESSOR && kind == 2)))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    return ZVI_HostCommand(zvi::handle_chip(handle), rohc::kCommand | kind << rohc::kKindShift | zvi::handle_index(handle),
                           0);
}

// Gives the chip the addresses of the areas system_create took, then the token bytes. An address
// of 0 means the area was not taken, as with a context count of 0, and its register is left alone.
// The first register that fails ends the commit, with the ones before it already set.
ZV_status ZVI_RohcCommit(ZV_U32 chip)
{
    const ZVI_rohc_system_record *r = rohc::system_of(chip);
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip);
    if (!r)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The compression contexts are entered by the address after their prefix: an area at 0x10000
    // with 100 contexts gives 0x10400.
    const struct {
        ZV_U32 reg;
        ZV_U32 address;
    } regs[] = {
        {ZVI_HC_TA_SYSTEM, r->system.address},
        {ZVI_HC_TA_COMPRESSORS, r->compressors.records.address},
        {ZVI_HC_TA_COMPRESSOR_STATISTICS, r->compressors.statistics.address},
        {ZVI_HC_TA_DECOMPRESSORS, r->decompressors.records.address},
        {ZVI_HC_TA_DECOMPRESSOR_STATISTICS, r->decompressors.statistics.address},
        {ZVI_HC_TA_COMPRESSION_CONTEXTS,
         r->compression_contexts.area.address ? r->compression_contexts.area.address + r->compression_contexts.first
                                              : 0u},
        {ZVI_HC_TA_DECOMPRESSION_CONTEXTS, r->decompression_contexts.area.address},
        {ZVI_HC_TA_CLASSIFIER_HASH, r->classifier_hash.address},
        {ZVI_HC_TA_COMPRESSOR_HASH, r->compressor_hash.address},
        {ZVI_HC_TA_DECOMPRESSOR_HASH, r->decompressor_hash.address},
        {ZVI_HC_TA_COMPRESSION_TABLE, r->compression_table.address},
        {ZVI_HC_TA_DEBUG, r->debug.address},
    };
    for (const auto &reg : regs)
        if (reg.address)
            if (ZV_status s = ZVI_TaResBSet(ta, reg.reg, reg.address); ZV_ERROR_P(s))
                return s;
    const ZVI_token_thread_registry *token = zvi::find<zvi::slot::TokenThread>(chip);
    if (!token)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Called through the module's pointer, which system_create set to ZVI_RohcToken. The system
    // was found above, so the module is there too.
    return rohc::module_of(chip)->token(chip, token->pool_fifo, token->fifo1);
}

ZV_status ZVI_RohcRequest(ZVI_alloc_context *) { return ZV_OK; }
ZV_status ZVI_RohcGrant(ZVI_alloc_context *) { return ZV_OK; }
void ZVI_RohcDisplayFunction(ZV_U32) {}

// Keeps the two bytes on the host and puts them into the system area as one packed word, so both
// copies change together.
ZV_status ZVI_RohcToken(ZV_U32 chip, ZV_U8 byte0, ZV_U8 byte1)
{
    namespace sa = zvi::rohc::system_area;
    ZVI_rohc_system_record *r = rohc::system_of(chip);
    if (!r)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    r->token[0] = byte0;
    r->token[1] = byte1;
    sa::Token::store(r->system.host, sa::Token::pack(sa::Token::byte0(byte0), sa::Token::byte1(byte1)));
    return ZV_OK;
}

// A chip without a system is no error, so callers need not ask first. The range test keeps the
// store inside the compressor records and off the unused record 0.
ZV_status ZVI_RohcPdcp(ZV_U32 chip, ZV_U32 compressor, ZV_U32 aggregation)
{
    ZVI_rohc_system_record *r = rohc::system_of(chip);
    if (!r)
        return ZV_OK;
    if (compressor == 0 || compressor > r->compressors.count)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    zvi::rohc::compressor::Pdcp::store(zvi::hc::object_record(r->compressors, compressor), aggregation);
    return ZV_OK;
}

// buffer has to hold 768 / 4 = 192 words. Words nobody has written since the create still read
// 0xDDDDDDDD.
ZV_status ZVI_RohcDebug(ZV_U32 chip, ZV_U32 *buffer)
{
    const ZVI_rohc_system_record *r = rohc::system_of(chip);
    if (!r)
        return ZV_OK;
    for (ZV_U32 k = 0; k < ZVI_HC_DEBUG_AREA_BYTES / 4; k++)
        buffer[k] = zvl_be_load32(r->debug.host + 4 * k);
    return ZV_OK;
}

void ZVI_RohcDisplayCompressorReuse(ZV_handle compressor, const char *label)
{
    namespace cw = zvi::rohc::compressor;
    const ZVI_rohc_system_record *r = rohc::system_of(zvi::handle_chip(compressor));
    if (!r) {
        rohc::line("ROHC missing\n");
        return;
    }
    const ZV_U32 index = zvi::handle_index(compressor);
    if (zvi::handle_class(compressor) != ZVI_HANDLE_ROHC || index == 0 || index > r->compressors.count)
        return;
    const uintptr_t rec = zvi::hc::object_record(r->compressors, index);
    // The tail is split over two words: with tail_high 1 and tail_low 2 it is 1 << 16 | 2 =
    // 65,538.
    const ZV_U32 w62 = cw::Word62::load(rec), w63 = cw::Timer::load(rec);
    const ZV_U32 head = cw::Word62::head.get(w62);
    rohc::line("%s Reuse: H->%d, T->%d, L %4.4x\n", label ? label : "", int(head),
               int(cw::Word62::tail_high.get(w62) << 16 | cw::Timer::tail_low.get(w63)),
               unsigned(cw::Timer::last.get(w63)));
    /* Follow the chain, never further than the contexts there are. */
    const ZVI_hc_contexts &cc = r->compression_contexts;
    // n ends the walk when links form a circle, and the test on at keeps the reads inside the
    // context area; 0 is the normal end.
    ZV_U32 at = head;
    for (ZV_U32 n = 0; at != 0 && at <= cc.count && n <= cc.count; n++) {
        // The same address that contexts_build uses: past the prefix, then index times 512, with
        // entry 0 unused.
        const uintptr_t ctx = cc.area.host + cc.first + uintptr_t{at} * ZVI_HC_CONTEXT_BYTES;
        const ZV_U32 w126 = zvl_be_load32(ctx + 4 * 126), w127 = zvl_be_load32(ctx + 4 * 127);
        // Word 126 holds the previous index in its upper 24 bits and the top 8 bits of the next
        // one; word 127 holds the other 16 bits. With word 126 at 0x00000501 and word 127 at
        // 0x00020009, previous is 5, next is 0x010002 and T is 0009.
        const ZV_U32 next = (w126 & 0xFFu) << 16 | w127 >> 16;
        auto word = [&](ZV_U32 k) { return unsigned(zvl_be_load32(ctx + 4 * k)); };
        rohc::line("   %d -> %d -> %d   T %4.4x  %d %d %d %d %d %d %d %x %x\n", int(w126 >> 8), int(at), int(next),
                   unsigned(w127 & 0xFFFFu), int(word(0)), int(word(1)), int(word(2)), int(word(3)), int(word(4)),
                   int(zvl_be_load16(ctx + 20)), int(zvl_be_load16(ctx + 22)), word(7), word(6));
        at = next;
    }
}

void ZVI_RohcDisplayHashTable(ZV_handle handle)
{
    const ZVI_rohc_system_record *r = rohc::system_of(zvi::handle_chip(handle));
    if (!r) {
        rohc::line("ROHC missing\n");
        return;
    }
    // The classifier hash was sized by the hash_size of the compression contexts, so that is the
    // bound; slots holding 0 are skipped as empty.
    for (ZV_U32 k = 0; k < r->compression_contexts.hash_size; k++)
        if (const ZV_U32 v = zvl_be_load32(r->classifier_hash.host + 4 * k))
            rohc::line("hash slot %d context %d\n", int(k), int(v));
}

// Frees the host records and empties the slot. From then on system_of answers null, and compressor
// and decompressor handles given out before fail with ZV_ERR_ROHC_SYSTEM_NOT_CREATED. On a chip
// without a system record_free gets null and does nothing.
void ZVI_RohcRelease(ZV_U32 chip)
{
    rohc::record_free(rohc::module_of(chip));
    (void)zvi::install<zvi::slot::Rohc>(ZVI_SITE, chip, nullptr);
}

} // extern "C"
