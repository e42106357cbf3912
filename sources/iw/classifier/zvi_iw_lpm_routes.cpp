/*
 * Routes into the LPM tries (see zvi_iw_lpm.h): inserts by handle, modifies,
 * and the host-route hash of an IPv6 routing system.
 *
 * A host route names a whole IPv6 address. It lives in the system's
 * host-route hash (two-level hash engine, 32-byte entries on vbus 21); the
 * trie's /64 slot of its address points at the hash while that /64 holds
 * host routes, so a lookup ending there goes on into the hash and, on a
 * miss, takes the result the slot keeps (its covering prefix's).
 *
 * Invariants:
 *  1. A /64 slot points at the hash exactly while the count of its host
 *     routes is non-zero.
 *  2. A host route's hash entry is complete before its slot points at the
 *     hash, and its slot leaves the hash before the last entry goes.
 *  3. A modify puts the new route in before it takes the old one out.
 */
#define ZVI_SOURCE "../sources/iw/classifier/zvi_iw_lpm"
#include "core/zvi_status.h"

#include "iw/classifier/zvi_iw_lpm.h"

#include <array>
#include <cstring>
#include <new>
#include <unordered_map>

#include "core/utility/zvi_crc32.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "core/memory/zvi_mem_free_list.h"
#include "core/hash/zvi_new_hash_table.h"

/* Host routes per /64 prefix of one system. */
struct ZVI_lpm_host_counts {
    // Keyed by address words 0 and 1 as {high, low}. A zero count exists only inside
    // ZVI_LpmHostRouteInsert, between making the record and marking the slot; otherwise a /64
    // without host routes has no record.
    std::unordered_map<uint64_t, ZV_U32> per_prefix;
};

namespace {

// Size code c gives 2^(c + 5) first-level buckets: 32 for code 0, 1,048,576 for code 15.
constexpr ZV_U32 kHashBits = 5;
// The last byte of a 32-byte entry, clear of the data word (bytes 4-7) and the key (bytes 8-23).
constexpr ZV_U32 kPlacedByte = 31;
constexpr ZV_U32 kModePass = ZV_IW_LPM_MODE_PASS;

ZV_U32 lpm_crc(const ZV_U8 *key) { return zvi::crc32(0xFFFFFFFFu, key, 16); }

// The bucket is the low size_code + 5 bits of the key's CRC; size code 0 masks with 0x1F. The
// whole CRC is left in the context so that the second level need not compute it again.
ZV_U32 ZVI_HashFunctionLpmLevel1(const ZV_U8 *key, const ZVI_hash_params *params, ZV_U32 *context)
{
    const ZV_U32 crc = lpm_crc(key);
    if (context)
        *context = crc;
    return crc & ((1u << (params->size_code + kHashBits)) - 1u);
}

ZV_U32 ZVI_HashFunctionLpmLevel2(const ZV_U8 *key, const ZVI_hash_params *, ZV_U32 *context)
{
    // A context of 0 counts as not filled in. A key whose CRC really is 0 is just hashed again,
    // with the same outcome.
    const ZV_U32 crc = context && *context ? *context : lpm_crc(key);
    // The top three bits choose one of 8 positions. The first level uses at most the low 20 bits
    // (size code 15), so the two choices never share a CRC bit.
    return crc >> 29;
}

// A template: ZVI_LpmHashInit copies it and fills in the size code and both free lists, so the
// values given here for those are only placeholders. The offsets must agree with the entry that
// ZVI_LPMHashInsert completes.
const ZVI_hash_params kParams = {
    .size_code = ZV_U32(-1),
    .entry_size = ZVI_LPM_HASH_ENTRY,
    .key_size = 16,
    .data_size = 4,
    .key_offset = 8,
    .data_offset = 4,
    .empty_state = {30, 0},
    .pointer_state = {30, 0},
    .count_offset = 0x10,
    .count_unused = 0,
    .link_offset = 0,
    .link_mask = 0xFFFFFFF0u,
    .base_mask = 0xFFFFFFF0u,
    .level1_hash = ZVI_HashFunctionLpmLevel1,
    .level2_hash = ZVI_HashFunctionLpmLevel2,
    .alloc_fn = nullptr,
    .free_fn = nullptr,
    .node_free_list = nullptr,
    .block_free_list = nullptr,
    .usage = ZVI_HASH_USAGE_LPM,
    .usage_record = nullptr,
};

// Writes each word most significant byte first, whatever the host's byte order: a first word of
// 0x20010DB8 becomes bytes 20 01 0D B8. Insert, lookup and removal must all build the key here, or
// they would hash the same address differently.
std::array<ZV_U8, 16> key_of(const ZV_U32 address[4])
{
    std::array<ZV_U8, 16> k{};
    for (int w = 0; w < 4; w++)
        for (int b = 0; b < 4; b++)
            k[size_t(4 * w + b)] = static_cast<ZV_U8>(address[w] >> (24 - 8 * b));
    return k;
}

uint64_t prefix64(const ZV_U32 address[4]) { return uint64_t{address[0]} << 32 | address[1]; }

ZV_U16 routes_result_of(ZV_handle aggregation, ZV_U32 options)
{
    // The data bit without the pass bit means the route leads to its data alone, so no aggregation
    // index is stored. With both bits set the index is kept beside the data.
    if ((options & ZV_IW_LPM_MODE_DATA) && !(options & kModePass))
        return 0;
    return static_cast<ZV_U16>(aggregation & 0xFFFF);
}

/* The prefix of a kind-0 route (address bits outside the mask cleared). */
ZVI_lpm_prefix prefix_v4(const ZV_iw_lpm_flow &r, ZV_U32 options)
{
    ZVI_lpm_prefix p{};
    p.key_high = r.address & r.mask;
    p.mask_high = r.mask;
    p.result = routes_result_of(r.aggregation, options);
    p.flags = ZVI_LpmResultFlags(options);
    p.data = (options & ZV_IW_LPM_MODE_DATA) ? r.data : 0;
    return p;
}

// The data field stays 0. Host routes come through here too, but only for the result and flags:
// their callers ignore the key and mask.
ZVI_lpm_prefix prefix_v6(const ZVI_lpm_ipv6_route &r, ZV_U32 options)
{
    ZVI_lpm_prefix p{};
    p.key_high = r.address[0] & r.mask_high;
    p.key_low = r.address[1] & r.mask_low;
    p.mask_high = r.mask_high;
    p.mask_low = r.mask_low;
    p.result = routes_result_of(r.aggregation, options);
    p.flags = ZVI_LpmResultFlags(options);
    return p;
}

/* The 32-bit trie of a kind-0 handle. */
ZV_status trie_v4(ZV_handle handle, ZVI_lpm_trie *trie)
{
    if (ZV_ERROR_P(ZVI_LpmTableTrie(zvi::handle_chip(handle), zvi::handle_index(handle), trie)))
        return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    return ZV_OK;
}

bool ipv6_ready(const ZVI_lpm_ipv6_system *s) { return s && s->trie.key_bits == 64; }

// Errors of the host-route hash pass through unchanged, while a failed trie insert is reported as
// ZV_ERR_IW_LPM_ERROR whatever its cause.
ZV_status insert_v6(ZVI_lpm_ipv6_system &s, const ZVI_lpm_ipv6_route &r, ZV_U32 options)
{
    const ZVI_lpm_prefix p = prefix_v6(r, options);
    if (r.host)
        return ZVI_LpmHostRouteInsert(&s, r.address, p.result, p.flags);
    if (ZV_ERROR_P(ZVI_LpmNodeInsert(&s.trie, &p)))
        return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    return ZV_OK;
}

ZV_status remove_v6(ZVI_lpm_ipv6_system &s, const ZVI_lpm_ipv6_route &r)
{
    if (r.host)
        return ZVI_LpmHostRouteRemove(&s, r.address);
    // The route's own options are not needed to take it out: the key and mask come out the same
    // for every mode, so pass stands in.
    const ZVI_lpm_prefix p = prefix_v6(r, kModePass);
    if (ZV_ERROR_P(ZVI_LpmNodeRemove(&s.trie, &p)))
        return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    return ZV_OK;
}

// Tells whether two routes occupy the same place, so aggregation and options, which a modify may
// change, are left out. Host routes compare all four address words. Prefix routes compare only the
// bits under the mask, so two addresses that differ below it are the same route.
bool same_v6(const ZVI_lpm_ipv6_route &a, const ZVI_lpm_ipv6_route &b)
{
    if (a.host != b.host)
        return false;
    if (a.host)
        return std::memcmp(a.address, b.address, sizeof a.address) == 0;
    return a.mask_high == b.mask_high && a.mask_low == b.mask_low &&
           (a.address[0] & a.mask_high) == (b.address[0] & b.mask_high) &&
           (a.address[1] & a.mask_low) == (b.address[1] & b.mask_low);
}

// Used by the modify path only; ZVI_LpmNodeInsertByHandle hands the route's options on as they
// are.
ZV_U32 effective(ZV_U8 options) { return options ? options : kModePass; }

} // namespace

extern "C" {

/* ---- the host-route hash ---------------------------------------------------- */

ZV_status ZVI_LpmHashInit(ZV_U32 chip, ZVI_lpm_ipv6_system *system)
{
    if (!system)
        return ZVI_ERROR(ZV_ERR_IW_LPM_HASH_NOT_ALLOCATED);
    // Dropping the previous hash first lets init be repeated without leaking. It also means that
    // the record's hash and counts must be null or valid on entry, and that a failure further down
    // leaves the system with no hash.
    ZVI_LpmHashRelease(system);
    if (system->hash_size_code == -1)
        return ZV_OK;
    if (system->hash_size_code < 0 || system->hash_size_code > 15)
        return ZVI_ERROR(ZV_ERR_IW_LPM_HASH_NOT_ALLOCATED);
    ZVI_hash_params params = kParams;
    params.size_code = ZV_U32(system->hash_size_code);
    params.node_free_list = zvi::find<zvi::slot::FreeList>(chip, ZVI_IW_FREE_LIST_HASH_NODES);
    params.block_free_list = zvi::find<zvi::slot::FreeList>(chip, ZVI_IW_FREE_LIST_HASH_BLOCKS);
    if (!params.node_free_list || !params.block_free_list)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    auto *counts = new (std::nothrow) ZVI_lpm_host_counts;
    if (!counts)
        return ZVI_ERROR(ZV_ERR_IW_LPM_HASH_NOT_ALLOCATED);
    ZVI_hash_holder *hash = ZVI_HashCreate(&params, ZVI_LPM_VBUS, chip);
    if (!hash) {
        delete counts;
        return ZVI_ERROR(ZV_ERR_IW_LPM_HASH_NOT_ALLOCATED);
    }
    // Stored only once both objects exist, so a non-null hash implies non-null counts. The
    // host-route functions check the hash and then use the counts on that basis.
    system->hash = hash;
    system->counts = counts;
    // The size code (0-15) goes in the low four bits, which the hash's base mask keeps out of the
    // base: base 0x12340000 with code 3 gives 0x12340003.
    system->hash_word = ZV_U32(hash->base) | params.size_code;
    return ZV_OK;
}

// Leaves the size code and the trie as they are, since ZVI_LpmHashInit calls this first and then
// reads the size code. Clearing the pointers makes a second call harmless.
void ZVI_LpmHashRelease(ZVI_lpm_ipv6_system *system)
{
    if (!system)
        return;
    if (system->hash)
        (void)ZVI_HashDelete(system->hash);
    delete system->counts;
    system->hash = nullptr;
    system->counts = nullptr;
    system->hash_word = 0;
}

ZV_status ZVI_LPMHashInsert(ZVI_lpm_ipv6_system *system, const ZV_U32 address[4], ZV_U16 result, ZV_U16 flags)
{
    if (!system || !system->hash)
        return ZVI_ERROR(ZV_ERR_IW_LPM_HASH_NOT_ALLOCATED);
    const auto key = key_of(address);
    // Flags in the upper half, result in the lower: flags 0x6 and result 0x123 give 0x00460123
    // once the result flag 0x40 is added.
    const ZV_U32 data = ZV_U32(flags | ZVI_LPM_FLAG_RESULT) << 16 | result;
    ZV_U32 outcome = 0;
    uintptr_t entry = 0;
    if (ZV_status s = ZVI_HashInsertEntry(system->hash, key.data(), &data, &outcome, &entry, 1); ZV_ERROR_P(s))
        return s;
    // The call can succeed without placing an entry, when the address already has one. That is
    // refused here; a new result for an existing address goes through ZVI_LpmNodeModify.
    if (outcome != ZVI_HASH_OUTCOME_PLACED)
        return ZVI_ERROR(ZV_INVALID_IW_LPM_FLOW_EXISTS_IN_HASH);
    ZVI_HashNewWriteByte(ZVI_HashHostAddress(system->hash, entry + kPlacedByte), 1);
    return ZV_OK;
}

ZV_status ZVI_LPMHashRemove(ZVI_lpm_ipv6_system *system, const ZV_U32 address[4])
{
    if (!system || !system->hash)
        return ZVI_ERROR(ZV_ERR_IW_LPM_HASH_NOT_ALLOCATED);
    const auto key = key_of(address);
    ZV_U32 outcome = 0;
    (void)ZVI_HashRemoveEntry(system->hash, key.data(), &outcome);
    // The outcome alone decides; the status of the removal call is dropped.
    if (outcome != ZVI_HASH_OUTCOME_REMOVED)
        return ZVI_ERROR(ZV_INVALID_IW_EMC_FLOW_DEL_IN_HASH);
    return ZV_OK;
}

ZV_U32 ZVI_LpmHostRouteCount(const ZVI_lpm_ipv6_system *system, ZV_U32 key_high, ZV_U32 key_low)
{
    if (!system || !system->counts)
        return 0;
    const auto it = system->counts->per_prefix.find(uint64_t{key_high} << 32 | key_low);
    return it == system->counts->per_prefix.end() ? 0 : it->second;
}

ZV_status ZVI_LpmHostRouteInsert(ZVI_lpm_ipv6_system *system, const ZV_U32 address[4], ZV_U16 result, ZV_U16 flags)
{
    if (!ipv6_ready(system))
        return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    // The hash entry goes in first, so that a lookup sent on by the /64 slot finds it complete.
    // Each later step that fails takes it out again.
    if (ZV_status s = ZVI_LPMHashInsert(system, address, result, flags); ZV_ERROR_P(s))
        return s;
    ZV_U32 *counted = nullptr;
    // Indexing the map may have to allocate a record, which starts at 0. If this fails, only the
    // hash entry has to be undone.
    if (ZV_status s = zvi::host_grow(ZVI_SITE, ZV_ERR_MEMORY_ALLOCATION,
                                     [&] { counted = &system->counts->per_prefix[prefix64(address)]; });
        ZV_ERROR_P(s)) {
        (void)ZVI_LPMHashRemove(system, address);
        return s;
    }
    ZV_U32 &n = *counted;
    // Only the first host route of a /64 touches the trie. A second address with the same first
    // two words finds n at 1 and just raises it to 2.
    if (n == 0)
        if (ZV_status s = ZVI_LpmHostSlotSet(&system->trie, address[0], address[1], system->hash_word); ZV_ERROR_P(s)) {
            // Drops the zero record made above; n refers into it and must not be used after this.
            system->counts->per_prefix.erase(prefix64(address));
            (void)ZVI_LPMHashRemove(system, address);
            return s;
        }
    n++;
    return ZV_OK;
}

ZV_status ZVI_LpmHostRouteRemove(ZVI_lpm_ipv6_system *system, const ZV_U32 address[4])
{
    if (!ipv6_ready(system))
        return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    if (!system->hash)
        return ZVI_ERROR(ZV_ERR_IW_LPM_HASH_NOT_ALLOCATED);
    std::array<ZV_U8, 16> key = key_of(address);
    uintptr_t entry = 0;
    // Looks the address up before anything changes. Otherwise removing an unknown address could
    // take the slot away from the one route its /64 still holds.
    if (ZV_ERROR_P(ZVI_HashGetEntryPtr(system->hash, key.data(), &entry)))
        return ZVI_ERROR(ZV_INVALID_IW_EMC_FLOW_DEL_IN_HASH);
    const auto it = system->counts->per_prefix.find(prefix64(address));
    // An entry placed by ZVI_LPMHashInsert alone has no count, and is refused here with nothing
    // changed.
    if (it == system->counts->per_prefix.end() || it->second == 0)
        return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    // The last route of the /64: the slot must leave the hash while the entry is still there, so
    // no lookup is sent to an entry already gone. If the trie refuses, entry and count are
    // untouched. With a count of 2 or more the slot stays.
    if (it->second == 1)
        if (ZV_status s = ZVI_LpmHostSlotSet(&system->trie, address[0], address[1], 0); ZV_ERROR_P(s))
            return s;
    if (ZV_status s = ZVI_LPMHashRemove(system, address); ZV_ERROR_P(s))
        return s;
    if (--it->second == 0)
        system->counts->per_prefix.erase(it);
    return ZV_OK;
}

/* ---- by handle, modify ------------------------------------------------------------ */

ZV_status ZVI_LpmNodeInsertByHandle(ZV_handle handle, ZV_U32 kind, const void *route, ZVI_lpm_ipv6_system *ipv6)
{
    if (kind != ZVI_LPM_KIND_IPV4 && kind != ZVI_LPM_KIND_IPV6)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_INVALID);
    if (!route)
        return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    // Kind 0 finds its trie from the handle and ignores `ipv6`; kind 1 works on `ipv6` and ignores
    // the handle. The kind also fixes the type that `route` is read as, so a mismatch cannot be
    // detected here.
    if (kind == ZVI_LPM_KIND_IPV4) {
        const auto &r = *static_cast<const ZV_iw_lpm_flow *>(route);
        ZVI_lpm_trie trie{};
        if (ZV_status s = trie_v4(handle, &trie); ZV_ERROR_P(s))
            return s;
        const ZVI_lpm_prefix p = prefix_v4(r, r.process_mode);
        if (ZV_ERROR_P(ZVI_LpmNodeInsert(&trie, &p)))
            return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
        return ZV_OK;
    }
    if (!ipv6_ready(ipv6))
        return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    const auto &r = *static_cast<const ZVI_lpm_ipv6_route *>(route);
    return insert_v6(*ipv6, r, r.options);
}

ZV_status ZVI_LpmNodeModify(ZV_handle handle, ZV_U32 kind, const void *new_route, const void *old_route,
                            ZVI_lpm_ipv6_system *ipv6)
{
    if (kind != ZVI_LPM_KIND_IPV4 && kind != ZVI_LPM_KIND_IPV6)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_INVALID);
    if (!new_route || !old_route)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (kind == ZVI_LPM_KIND_IPV4) {
        const auto &n = *static_cast<const ZV_iw_lpm_flow *>(new_route);
        const auto &o = *static_cast<const ZV_iw_lpm_flow *>(old_route);
        ZVI_lpm_trie trie{};
        if (ZV_ERROR_P(trie_v4(handle, &trie)))
            return ZVI_ERROR(ZV_ERR_HANDLE);
        const ZVI_lpm_prefix np = prefix_v4(n, effective(n.process_mode));
        // Only the key and mask of the old route matter, for the comparison and the removal, so
        // its mode is not looked at.
        const ZVI_lpm_prefix op = prefix_v4(o, kModePass);
        if (ZV_ERROR_P(ZVI_LpmNodeInsert(&trie, &np)))
            return ZVI_ERROR(ZV_ERR_HANDLE);
        if (np.key_high == op.key_high && np.mask_high == op.mask_high)
            return ZV_OK; /* the same prefix: its result is replaced in place */
        if (ZV_ERROR_P(ZVI_LpmNodeRemove(&trie, &op))) {
            (void)ZVI_LpmNodeRemove(&trie, &np);
            return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
        }
        return ZV_OK;
    }
    if (!ipv6_ready(ipv6))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const auto &n = *static_cast<const ZVI_lpm_ipv6_route *>(new_route);
    const auto &o = *static_cast<const ZVI_lpm_ipv6_route *>(old_route);
    const ZV_U32 options = effective(n.options);
    if (same_v6(n, o)) {
        if (!n.host)
            return ZV_ERROR_P(insert_v6(*ipv6, n, options)) ? ZVI_ERROR(ZV_ERR_HANDLE) : ZV_status{ZV_OK};
        /* A host route keeps its entry: only its data word changes. */
        const auto key = key_of(n.address);
        uintptr_t entry = 0;
        // The entry must already exist: a modify never creates a missing host route when the
        // address is unchanged.
        if (!ipv6->hash || ZV_ERROR_P(ZVI_HashGetEntryPtr(ipv6->hash, key.data(), &entry)))
            return ZVI_ERROR(ZV_ERR_HANDLE);
        const ZVI_lpm_prefix p = prefix_v6(n, options);
        const ZV_U32 data = ZV_U32(p.flags | ZVI_LPM_FLAG_RESULT) << 16 | p.result;
        // The address stays, so the count and the /64 slot need no update.
        ZVI_HashWriteData(ipv6->hash, entry, &data);
        return ZV_OK;
    }
    // The two routes may differ in kind, one a host route and the other a prefix. When a host
    // route moves within its /64, the count goes from 1 to 2 and back to 1, so the slot points at
    // the hash throughout.
    if (ZV_ERROR_P(insert_v6(*ipv6, n, options)))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // The old route was not there to replace, so the new one is withdrawn as well.
    if (ZV_ERROR_P(remove_v6(*ipv6, o))) {
        (void)remove_v6(*ipv6, n);
        return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    }
    return ZV_OK;
}

} // extern "C"
