/*
 * Compression classifiers and the automatic CID collection of a pool (see
 * zvi_iw_hc.h).
 *
 * A classifier's key description names header bytes as pairs {length,
 * offset}; its flows' keys are the bound group's index (two bytes, high
 * first) followed by those bytes, at most 48 bytes in all, so a description
 * whose key could never be built is refused when the classifier is made.
 * Each classifier has a table of 65,536 entries in chip memory, hashed by
 * the CRC-32 of the key; a flow's entry holds 0x00020000 | CID.
 *
 *   free --create--> in use (unbound) --a compression group names it--> bound
 *   (classifiers are never deleted; a later group rebinds)
 *
 * Automatic CID collection is the firmware's assignment of CIDs in a pool
 * in that mode, started, stopped and tuned by host command 0x62. No pool
 * enters the mode yet, so these calls answer ZV_ERR_CONFIG.
 */
#define ZVI_SOURCE "../sources/iw/header_compression/zvi_iw_hc"
#include "core/zvi_status.h"

#include "iw/header_compression/zvi_iw_hc.h"

#include <cstring>

#include "core/features/zvi_dps.h"
#include "core/utility/zvi_utility.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_timing.h"
#include "iw/core/zvi_iw_flow.h"
#include "iw/core/zvi_iw_stat.h"
#include "iw/header_compression/zvi_iw_hc_tables.h"

namespace zvi::hc::classify {

// A description is walked in steps of this size, with the length in the first byte of a pair and
// the offset in the second.
constexpr ZV_U32 kPairBytes = 2;
// A pair whose length has this bit set is refused, which leaves the bit out of every length that
// is later merged with the last-pair mark.
constexpr ZV_U8 kLengthTooLarge = 0x80;
// These are the bytes the group's index takes at the front of a key; they count towards the
// 48-byte limit although no pair names them.
constexpr ZV_U32 kKeyPrefix = 2;

/* Host commands of the automatic CID collection (data word: the pool's). */
constexpr ZV_U32 kCmdCollection = 0x62000000u; /* bits 15-0 the CIDs */
// Added to kCmdCollection to start; the command without this bit is the stop. A start for 100 CIDs
// is 0x63000064, a stop with the same count 0x62000064.
constexpr ZV_U32 kCmdStart = 0x01000000u;
constexpr ZV_U32 kCmdPeriod = 0x62400000u;     /* + the period in 2^24 ticks, at least 1 */
constexpr ZV_U32 kCmdContexts = 0x62800000u;   /* + the contexts */
// The CID count shares its word with the command bits, so a larger count would spill into bit 16
// and above.
constexpr ZV_U32 kMaxCids = 0xFFFFu;

// Either byte holding the end mark ends the description, so that value is usable neither as a
// length nor as an offset. The check at creation and the key builder share this test and therefore
// stop at the same pair.
bool end_pair(const ZV_U8 *pair) { return pair[0] == ZV_IW_COMP_KEY_END || pair[1] == ZV_IW_COMP_KEY_END; }

/* The first description the record names. */
const ZV_U8 *first_description(const ZV_iw_comp_classifier &c, ZV_U32 *slot)
{
    // The six slots are tried in order and the first one set wins; later ones are ignored. The
    // slot number matters as well as the bytes, because it selects where in the chip record the
    // pairs are written.
    for (ZV_U32 k = 0; k < 6; k++)
        if (c.lookup_keys[k]) {
            *slot = k;
            return c.lookup_keys[k];
        }
    return nullptr;
}

// Takes a free index first and checks the description afterwards, so a refusal has to hand the
// index back. The return value carries either the new handle or an error status.
ZV_handle create(const zvi::Site &site, ZV_U32 chip, const ZV_iw_comp_classifier &config)
{
    ZVI_comp_record *r = record_of(chip);
    if (!r)
        return zvi::raise(site, ZV_ERR_IW_GLOBAL_UNDEFINED);
    // The end-of-list value is tested while the result is still signed; after the cast below it
    // would look like a huge index.
    const ZV_S32 taken = list_take(r->classifiers, r->classifier);
    if (taken == ZVI_HC_LIST_END)
        return zvi::raise(site, ZV_ERR_IW_NO_FREE_COMP_CLASSIFIER);
    const ZV_U32 index = static_cast<ZV_U32>(taken);
    ZVI_comp_classifier_entry &e = r->classifier[index];
    ZV_U32 k = 0;
    const ZV_U8 *description = first_description(config, &k);
    ZV_U32 sum = 0;
    // A missing description is turned into a status here instead of returning at once, so that
    // both failures pass through the list_restore below and the index is not lost.
    ZV_status s = description ? ZVI_IwCompClassInsertDktEntry(&e, e.record_host + zvi::hc::classifier::kSlotOffset[k],
                                                              description, &sum)
                              : zvi::raise(site, ZV_ERR_CONFIG);
    if (ZV_ERROR_P(s)) {
        list_restore(r->classifiers, r->classifier, index);
        return s;
    }
    // Zero means unbound. Inserts and deletes are refused until comp_group_create stores a group
    // handle here.
    e.group = 0;
    // The sum covers the header bytes alone. Pairs {4, 12} and {4, 16} give a sum of 8 and a key
    // of 10 bytes.
    e.key_length = sum + kKeyPrefix;
    // Both hash functions read the key size from these parameters, so it has to be set before the
    // first flow is inserted. Changing it later would make existing entries hash differently.
    e.hash->params->key_size = e.key_length;
    e.in_use = 1;
    return object_handle(ZVI_HC_SUB_CLASSIFIER, chip, index);
}

/* The classifier of an insert or delete: in use and bound; *prefix its group's index. */
ZV_status bound_classifier(const zvi::Site &site, ZV_handle classifier, ZVI_comp_classifier_entry **out)
{
    const ZV_U32 chip = zvi::handle_chip(classifier);
    ZVI_comp_record *r = record_of(chip);
    if (!r)
        return zvi::raise(site, ZV_ERR_IW_GLOBAL_UNDEFINED);
    // The entry is looked up again under the lock, since decoding the handle earlier proved its
    // class and subtype but not that the classifier exists.
    ZVI_comp_classifier_entry *e =
        entry_of(r->classifiers, r->classifier, classifier, ZVI_HC_SUB_CLASSIFIER, chip);
    if (!e)
        return zvi::raise(site, ZV_ERR_HANDLE);
    // The key's first two bytes come from the group, so without one no meaningful key can be
    // built.
    if (e->group == 0)
        return zvi::raise(site, ZV_ERR_IW_COMP_CLASSIFIER_NOT_BOUND);
    *out = e;
    return ZV_OK;
}

/* The pool of an automatic CID call: in use (ZV_ERR_ZDRV) and in the mode (ZV_ERR_CONFIG). */
ZV_status auto_pool(const zvi::Site &site, ZV_handle pool, ZVI_comp_pool_entry **out)
{
    const ZV_U32 chip = zvi::handle_chip(pool);
    ZVI_comp_record *r = record_of(chip);
    if (!r)
        return zvi::raise(site, ZV_ERR_IW_GLOBAL_UNDEFINED);
    ZVI_comp_pool_entry *p = pool_of(*r, pool, chip);
    if (!p)
        return zvi::raise(site, ZV_ERR_ZDRV);
    // The mode is tested after the pool is known to be in use, so a stale handle and a pool in the
    // wrong mode give different errors.
    if (!p->auto_cid_mode)
        return zvi::raise(site, ZV_ERR_CONFIG);
    *out = p;
    return ZV_OK;
}

/* The class and subtype only: the chip is checked after the driver's state,
   under the lock. */
zvi::Result<zvi::Handle> handle_of(const zvi::Site &site, ZV_handle h, ZV_U32 sub)
{
    auto d = zvi::decode_class(site, h, zvi::class_set(ZVI_HANDLE_IW_OBJECT), ZV_ERR_HANDLE);
    // The first test keeps a refusal from decode_class as it is; the subtype is compared only on a
    // handle that decoded.
    if (d && d.value().subtype != sub)
        return zvi::Failure{zvi::raise(site, ZV_ERR_HANDLE)};
    return d;
}

} // namespace zvi::hc::classify

namespace hcc = zvi::hc::classify;

extern "C" {

// An entry is laid out as a link at 0, the key from 4 to 51, a count at 52 and the data word at
// 60. The state is read from that same data word, where 0 means empty, so a stored flow must never
// have a zero word. The key size given here is the maximum; create replaces it with the
// classifier's own.
const ZVI_hash_params ZVI_IwCompClassifierHashParams = {
    .size_code = 11, /* 2^16 entries of 64 bytes: 4 MiB */
    .entry_size = 64,
    .key_size = ZV_IW_COMP_KEY_MAX,
    .data_size = 4,
    .key_offset = 4,
    .data_offset = 60,
    .empty_state = {60, 0},
    .pointer_state = {60, 1},
    .count_offset = 52,
    .count_unused = 0,
    .link_offset = 0,
    .link_mask = 0xFFFFFFFCu,
    .base_mask = 0xFFFFFFFCu,
    .level1_hash = ZVI_IwCompHashFunction_Level1,
    .level2_hash = ZVI_IwCompHashFunction_Level2,
    .alloc_fn = nullptr,
    .free_fn = nullptr,
    .node_free_list = nullptr,
    .block_free_list = nullptr,
    .usage = ZVI_HASH_USAGE_HC,
    .usage_record = nullptr,
};

// The low 16 bits of the CRC pick one of the 65,536 entries, so a CRC of 0x1234ABCD selects entry
// 0xABCD. Just key_size bytes are hashed, which keeps the unused tail of the key buffer out of the
// result. The full CRC is handed back when the caller asks for it.
ZV_U32 ZVI_IwCompHashFunction_Level1(const ZV_U8 *key, const ZVI_hash_params *params, ZV_U32 *crc)
{
    const ZV_U32 c = ZVI_GetCrc32(0, key, params->key_size);
    if (crc)
        *crc = c;
    return c & 0xFFFFu;
}

// Picks one of eight places from the low three bits of the key's last byte; a last byte of 0x2D
// gives 5. The CRC output is left unwritten.
ZV_U32 ZVI_IwCompHashFunction_Level2(const ZV_U8 *key, const ZVI_hash_params *params, ZV_U32 *)
{
    // A key size of 0 would make the index below wrap around to a huge value.
    if (!key || params->key_size == 0)
        return 0;
    return key[params->key_size - 1] & 7u;
}

// Works in two passes, one that checks and one that writes, so a refused description leaves the
// chip slot, the entry and *sum as they were. The description must finish with an end pair, and
// the returned sum leaves out the two prefix bytes.
ZV_status ZVI_IwCompClassInsertDktEntry(ZVI_comp_classifier_entry *entry, uintptr_t slot, const ZV_U8 *description,
                                        ZV_U32 *sum)
{
    /* Checked whole before anything is written. */
    ZV_U32 pairs = 0, total = 0;
    for (const ZV_U8 *p = description; !hcc::end_pair(p); p += hcc::kPairBytes) {
        // The pair limit is tested before the pair is counted, so a full-length description passes
        // if an end pair follows it directly. A description without an end pair is stopped here
        // too.
        if (pairs == ZV_IW_COMP_KEY_PAIRS || (p[0] & hcc::kLengthTooLarge))
            return ZVI_ERROR(ZV_ERR_CONFIG);
        total += p[0];
        // With the prefix included, 46 header bytes are accepted and 47 refused.
        if (total + hcc::kKeyPrefix > ZV_IW_COMP_KEY_MAX)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        pairs++;
    }
    for (ZV_U32 k = 0; k < pairs; k++) {
        const ZV_U8 length = description[2 * k];
        // The chip's copy has no end pair; its last pair is flagged in the length byte instead. Of
        // three pairs, the one at k = 2 gets the mark.
        const ZV_U8 mark = k + 1 == pairs ? zvi::hc::classifier::kLastPair : 0;
        zvl_be_store8(slot + 2 * k, static_cast<ZV_U8>(length | mark));
        zvl_be_store8(slot + 2 * k + 1, description[2 * k + 1]);
    }
    // The host copy keeps the end-mark form. Filling first gives the unused pairs end marks, which
    // is what stops ZVI_IwCompClassifierMakeKey.
    std::memset(entry->description, ZV_IW_COMP_KEY_END, sizeof entry->description);
    std::memcpy(entry->description, description, hcc::kPairBytes * pairs);
    *sum = total;
    return ZV_OK;
}

// Gathers the bytes each pair names from the flow's header, in description order, behind the
// prefix. For prefix 3 and the single pair {4, 12} the key is 00 03 followed by header bytes 12 to
// 15. The header's length is not passed, so the caller's header must cover the offset plus length
// of each pair, and the key buffer must hold ZV_IW_COMP_KEY_MAX bytes.
ZV_status ZVI_IwCompClassifierMakeKey(const ZVI_comp_classifier_entry *entry, const ZV_iw_comp_classifier_entry *flow,
                                      ZV_U8 *key, ZV_U16 prefix)
{
    key[0] = static_cast<ZV_U8>(prefix >> 8);
    key[1] = static_cast<ZV_U8>(prefix);
    ZV_U32 at = hcc::kKeyPrefix;
    for (const ZV_U8 *p = entry->description; !hcc::end_pair(p); p += hcc::kPairBytes) {
        // Descriptions stored by create already fit, so reaching this refusal means the driver's
        // own entry is inconsistent, hence the driver error.
        if (at + p[0] > ZV_IW_COMP_KEY_MAX)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        std::memcpy(key + at, flow->header + p[1], p[0]);
        at += p[0];
    }
    return ZV_OK;
}

// The feature and the pointer are checked before the lock is taken; the free list and table are
// touched only with the call object alive.
ZV_handle ZV_IwCompClassifierCreate(ZV_U32 chip, const ZV_iw_comp_classifier *config)
{
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_HC_FEATURE))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    if (!config)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, chip);
    if (!call)
        return call.status();
    return hcc::create(ZVI_SITE, chip, *config);
}

// Decodes the handle, takes the lock, then requires a bound classifier before building the key and
// storing it with the flow's CID.
ZV_status ZV_IwCompClassifierEntryInsert(ZV_handle classifier, const ZV_iw_comp_classifier_entry *entry)
{
    const auto h = hcc::handle_of(ZVI_SITE, classifier, ZVI_HC_SUB_CLASSIFIER);
    if (!h)
        return h.status();
    if (!entry || !entry->header)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    // Held until return, so the group cannot be rebound between reading its index and inserting
    // the entry.
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, h.value().chip, zvi::state_first);
    if (!call)
        return call.status();
    ZVI_comp_classifier_entry *c = nullptr;
    if (ZV_status s = hcc::bound_classifier(ZVI_SITE, classifier, &c); ZV_ERROR_P(s))
        return s;
    ZV_U8 key[ZV_IW_COMP_KEY_MAX] = {};
    // The cast keeps the low 16 bits of the group's handle, which are its index.
    if (ZV_status s = ZVI_IwCompClassifierMakeKey(c, entry, key, static_cast<ZV_U16>(c->group)); ZV_ERROR_P(s))
        return s;
    // The stored mark keeps the word from being zero, which the table reads as empty: CID 0
    // becomes 0x00020000 and CID 5 becomes 0x00020005.
    const ZV_U32 data = zvi::hc::kHashEntryStored | entry->cid;
    ZV_U32 outcome = 0;
    uintptr_t at = 0;
    return ZVI_HashInsertEntry(c->hash, key, &data, &outcome, &at, 1);
}

// Finds the flow by rebuilding its key, so the header bytes the description names must match those
// of the insert. The CID in the entry is not looked at.
ZV_status ZV_IwCompClassifierEntryDelete(ZV_handle classifier, const ZV_iw_comp_classifier_entry *entry)
{
    const auto h = hcc::handle_of(ZVI_SITE, classifier, ZVI_HC_SUB_CLASSIFIER);
    if (!h)
        return h.status();
    if (!entry || !entry->header)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, h.value().chip, zvi::state_first);
    if (!call)
        return call.status();
    ZVI_comp_classifier_entry *c = nullptr;
    if (ZV_status s = hcc::bound_classifier(ZVI_SITE, classifier, &c); ZV_ERROR_P(s))
        return s;
    ZV_U8 key[ZV_IW_COMP_KEY_MAX] = {};
    // The prefix is that of the group bound now. A flow inserted under a group with another index
    // has a different key, so remove flows before rebinding the classifier.
    if (ZV_status s = ZVI_IwCompClassifierMakeKey(c, entry, key, static_cast<ZV_U16>(c->group)); ZV_ERROR_P(s))
        return s;
    ZV_U32 outcome = 0;
    return ZVI_HashRemoveEntry(c->hash, key, &outcome);
}

ZV_status ZV_IwCompAutoCidCollection(ZV_handle pool, ZV_U32 count, ZV_U32 enable)
{
    const auto h = hcc::handle_of(ZVI_SITE, pool, ZVI_HC_SUB_POOL);
    if (!h)
        return h.status();
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, h.value().chip, zvi::state_first);
    if (!call)
        return call.status();
    ZVI_comp_pool_entry *p = nullptr;
    if (ZV_status s = hcc::auto_pool(ZVI_SITE, pool, &p); ZV_ERROR_P(s))
        return s;
    // A count of 70,000 is sent as 65,535 rather than refused.
    const ZV_U32 cids = count > hcc::kMaxCids ? hcc::kMaxCids : count;
    return ZVI_HostCommand(h.value().chip, hcc::kCmdCollection | (enable ? hcc::kCmdStart : 0u) | cids,
                           p->command_data);
}

// Answers at once from the status area and does not wait. The not-finished error is the normal
// reply while collection runs, so callers can poll with it.
ZV_status ZV_IwCompAutoCidCollectionFinished(ZV_handle pool)
{
    namespace ac = zvi::hc::auto_cid;
    const auto h = hcc::handle_of(ZVI_SITE, pool, ZVI_HC_SUB_POOL);
    if (!h)
        return h.status();
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, h.value().chip, zvi::state_first);
    if (!call)
        return call.status();
    ZVI_comp_pool_entry *p = nullptr;
    if (ZV_status s = hcc::auto_pool(ZVI_SITE, pool, &p); ZV_ERROR_P(s))
        return s;
    if (!p->status_area)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ac::Running::running.load(p->status_area) != 0)
        return ZVI_ERROR(ZV_ERR_IW_COMP_AUTO_CID_COLLECTION_NOT_FINISHED);
    return ZV_OK;
}

ZV_status ZV_IwCompAutoCidStatistics(ZV_handle pool, ZV_iw_comp_auto_cid_stats *stats)
{
    namespace ac = zvi::hc::auto_cid;
    const auto h = hcc::handle_of(ZVI_SITE, pool, ZVI_HC_SUB_POOL);
    if (!h)
        return h.status();
    if (!stats)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, h.value().chip, zvi::state_first);
    if (!call)
        return call.status();
    ZVI_comp_pool_entry *p = nullptr;
    if (ZV_status s = hcc::auto_pool(ZVI_SITE, pool, &p); ZV_ERROR_P(s))
        return s;
    if (!p->status_area)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* The eight words read once. */
    ZV_U32 w[ZVI_HC_AUTO_CID_STATUS_WORDS];
    for (ZV_U32 k = 0; k < ZVI_HC_AUTO_CID_STATUS_WORDS; k++)
        w[k] = zvl_be_load32(p->status_area + 4 * k);
    // Word 4 supplies two counters, and taking both from the single load keeps them from the same
    // moment. Counters 0 and 4 go through helpers that receive the caller's existing counter,
    // while 1 to 3 are simply replaced.
    ZVI_IwStat16Merge(stats->counter[0], static_cast<ZV_U16>(ac::Word4::counter.get(w[4])));
    stats->counter[1][0] = 0;
    stats->counter[1][1] = ac::Word4::value.get(w[4]);
    stats->counter[2][0] = 0;
    stats->counter[2][1] = w[5];
    stats->counter[3][0] = 0;
    stats->counter[3][1] = w[6];
    ZVI_IwStat32Extend(stats->counter[4], w[7]);
    return ZV_OK;
}

ZV_status ZV_IwCompPoolModify(ZV_handle pool, ZV_U32 command, const ZV_iw_comp_context_pool *config)
{
    /* The handle's kind and the command are refused before anything else,
       the chip after the state, with the lock. */
    if (zvi::handle_class(pool) != ZVI_HANDLE_IW_OBJECT || zvi::handle_subtype(pool) != ZVI_HC_SUB_POOL)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 known = ZV_IW_COMP_POOL_MODIFY_PERIOD | ZV_IW_COMP_POOL_MODIFY_CONTEXTS;
    // Exactly one command bit may be set: command & (command - 1) is nonzero as soon as there are
    // two, so asking for period and contexts together is refused. Zero fails the first test.
    if (!(command & known) || (command & (command - 1)))
        return ZVI_ERROR(ZV_ERR_UNSUPPORTED_COMMAND);
    if (!config)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZV_U32 chip = zvi::handle_chip(pool);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, chip, zvi::state_first);
    if (!call)
        return call.status();
    ZVI_comp_pool_entry *p = nullptr;
    if (ZV_status s = hcc::auto_pool(ZVI_SITE, pool, &p); ZV_ERROR_P(s))
        return s;
    if (command & ZV_IW_COMP_POOL_MODIFY_CONTEXTS) {
        if (config->auto_cid_contexts == 0 || config->auto_cid_contexts > p->count)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        // The count becomes an inclusive last CID, so 64 contexts give 63. The zero check above
        // keeps the subtraction from wrapping.
        p->last_cid = static_cast<ZV_U16>(config->auto_cid_contexts - 1);
        return ZVI_HostCommand(chip, hcc::kCmdContexts + config->auto_cid_contexts, p->command_data);
    }
    ZV_U32 rate = 0;
    if (ZV_status s = ZVI_TimingReadTsClock(&call.chip().block(), &rate); ZV_ERROR_P(s))
        return s;
    // The shift divides by 16,777,216 and rounds down: 40,000,000 ticks give 2 units, and
    // 10,000,000 give 0, which is sent as 1 below.
    const ZV_U32 units = zvi_32x32_32(rate, config->auto_cid_period, 1000u) >> 24;
    return ZVI_HostCommand(chip, hcc::kCmdPeriod + (units ? units : 1u), p->command_data);
}

} // extern "C"
