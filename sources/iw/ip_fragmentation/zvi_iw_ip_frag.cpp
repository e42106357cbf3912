/*
 * IP fragmentation and reassembly (see zvi_iw_ip_frag.h).
 */
#define ZVI_SOURCE "../sources/iw/ip_fragmentation/zvi_iw_ip_frag"
#include "core/zvi_status.h"

#include "iw/ip_fragmentation/zvi_iw_ip_frag.h"

#include <cstddef>
#include <cstdlib>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_sw_ts.h"
#include "core/utility/zvi_utility.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_timing.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "iw/core/zvi_iw_flow.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "zdrv_iw_flow_agg.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace {

namespace fw = zvi::fiwt;

// Bounds the raw chip number in ZV_IwIpFragmentationSystemCreate; the pool and group calls take
// the chip from a handle instead.
constexpr ZV_U32 kChips = 4;
// Handle subtypes under class ZVI_HANDLE_IP_FRAG. Each table has its own subtype, so a hash pool's
// handle passed where a context pool's is wanted fails is() before any index is used.
constexpr ZV_U32 kSystem = 0, kDefrag = 1, kFrag = 2, kHash = 3, kContext = 4;
// Index given to the system handle. It selects no record: the calls that take a system handle
// check class and subtype and use its chip.
constexpr ZV_U32 kSystemIndex = 92;
// Bytes per chip table entry, also the stride from a group's index to its entry: fragmentation
// group 3 lies at byte 96 of its table, reassembly group 3 at byte 192.
constexpr ZV_U32 kFragEntry = 32, kDefragEntry = 64, kTableAlign = 32, kDefragAlign = 64;
/* The allocators align to powers of two: contexts start on 8 bytes and follow every 40. */
constexpr ZV_U32 kContextAlign = 8;
constexpr ZV_U32 kContextFifoOwner = 27;
// DPS features that lift buffer-size checks at group creation: the first alone for fragmentation;
// for reassembly the second, or the first together with the registry's iw_mbc.
constexpr ZV_U32 kFeatureBuffer = 149, kFeatureMru = 235;
// Extra header bytes counted in size checks for aggregation subtypes other than 20.
constexpr ZV_U32 kExtraRouting = 60;
// Bound on the wait for a scan in progress: 1000 polls of 500 microseconds make half a second,
// spent with the registry call held.
constexpr ZV_U32 kScanPolls = 1000, kScanDelay = 500; /* microseconds */
// Top bit of a hash table's first word, set while a scan walks the buckets; deleting the last
// group waits for it to clear.
constexpr ZV_U32 kScanBit = 0x80000000u;

/* FIWT word 24 (half-word 24 bits 10-8): the aggregation's fragmentation use. */
constexpr ZV_U32 kUseShift = 24, kUseMask = 7u << kUseShift, kUseLow = 3u << kUseShift;
// Values of the three use bits. With the shift of 24, reassembly is 0x02000000 and the tolerated
// value 0x04000000; kUseLow covers the two lower bits, so writing through it leaves the tolerated
// bit alone.
constexpr ZV_U32 kUseFrag = 1, kUseDefrag = 2, kUseTolerated = 4;
constexpr ZV_U32 kGroupWord = 16;

ZV_handle make(ZV_U32 subtype, ZV_U32 chip, ZV_U32 index)
{
    return zvi::handle_make(ZVI_HANDLE_IP_FRAG, subtype, chip, index);
}
// Compares class and subtype only. Chip and index are left to the caller, which must still look
// the index up with in_use().
bool is(ZV_handle h, ZV_U32 subtype)
{
    return zvi::handle_class(h) == ZVI_HANDLE_IP_FRAG && zvi::handle_subtype(h) == subtype;
}

// NULL until ZV_IwIpFragmentationSystemCreate has installed a module, and again after
// ZVI_IwIpFragRelease.
ZVI_ip_frag_module *module_of(ZV_U32 chip) { return zvi::find<zvi::slot::IpFrag>(chip); }

// Allocates n zeroed records and threads them into a free list in index order. Expects a zeroed
// list: with n of 0 or a failed allocation, records stays NULL and count 0, which the lookups read
// as an absent table.
template <class T> bool chain(ZVI_ip_frag_list<T> &l, ZV_U16 n)
{
    l.head = l.tail = ZVI_IP_FRAG_NONE;
    l.count = 0;
    if (n == 0)
        return true;
    l.records = static_cast<T *>(std::calloc(n, sizeof(T)));
    if (!l.records)
        return false;
    // For n = 3 the links become 1, 2 and ZVI_IP_FRAG_NONE.
    for (ZV_U32 k = 0; k < n; k++)
        l.records[k].next = k + 1 < n ? static_cast<ZV_S32>(k + 1) : ZVI_IP_FRAG_NONE;
    l.head = 0;
    l.tail = n - 1;
    l.ready = 1;
    l.count = n;
    return true;
}

// Takes the head of the free list, or returns ZVI_IP_FRAG_NONE when there is none. It does not
// mark the record in use: the caller does that once its create can no longer fail, so lookups
// refuse a half-made entry.
template <class T> ZV_S32 take(ZVI_ip_frag_list<T> &l)
{
    const ZV_S32 k = l.head;
    // A list configured with no entries has NULL records; its head must not be followed.
    if (!l.records || k < 0 || static_cast<ZV_U32>(k) >= l.count)
        return ZVI_IP_FRAG_NONE;
    l.head = l.records[k].next;
    // The last free entry is gone, so the tail has to be emptied too; give() decides by the tail
    // whether the list is empty.
    if (l.head == ZVI_IP_FRAG_NONE)
        l.tail = ZVI_IP_FRAG_NONE;
    l.records[k].next = ZVI_IP_FRAG_NONE;
    return k;
}

// Appends a record at the tail, so a freed index is reused after the others already free. The
// index must come from take() or a checked handle: it is not bounded here. Fields other than
// in_use and next keep their old values.
template <class T> void give(ZVI_ip_frag_list<T> &l, ZV_S32 k)
{
    l.records[k].in_use = 0;
    l.records[k].next = ZVI_IP_FRAG_NONE;
    if (l.tail == ZVI_IP_FRAG_NONE)
        l.head = k;
    else
        l.records[l.tail].next = k;
    l.tail = k;
}

/* The record of a handle's index when it is in use. */
template <class T> T *in_use(ZVI_ip_frag_list<T> &l, ZV_handle h)
{
    // Neither chip nor subtype is looked at here, so the caller must have matched the handle to
    // this list first.
    const ZV_U32 k = zvi::handle_index(h);
    return l.records && k < l.count && l.records[k].in_use ? &l.records[k] : nullptr;
}

// Frees the host side only: the four record arrays and the module. Since free() accepts NULL and
// the module is zeroed at allocation, this also undoes a create that stopped halfway through its
// lists.
void module_free(ZVI_ip_frag_module *m)
{
    if (!m)
        return;
    std::free(m->frag.records);
    std::free(m->defrag.records);
    std::free(m->contexts.records);
    std::free(m->hashes.records);
    std::free(m);
}

/* The queue node's FBP numbers and its pool's buffer size. */
ZV_status qnode_info(ZV_handle qnode, ZV_U32 *fbps, ZV_U32 *buffer_size, ZV_U32 *kind)
{
    // Resolves a queue node of either interworking kind. The three outputs are written only on
    // success, and any mismatch between handle, record and pool gives ZV_ERR_CONFIG.
    const ZV_U32 sub = zvi::handle_subtype(qnode);
    if (zvi::handle_class(qnode) != ZVI_HANDLE_QNODE || (sub != ZVI_QNODE_KIND_IW && sub != ZVI_QNODE_KIND_IW_WEIGHTED))
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // The record's kind must equal the handle's subtype, so a handle that outlived its node is
    // refused when the node's index now holds another kind.
    const ZVI_qnode_record *node = ZVI_RegistryQnodeGet(qnode);
    if (!node || !(node->in_use & 1) || node->kind != sub)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // The two kinds keep their buffer pool in different fields. The FBP byte built below holds the
    // pool index's low two bits with the FIFO above them: pool 1 and FIFO 5 give 1 | 5 << 2 = 21.
    const ZVI_npool *pool = sub == ZVI_QNODE_KIND_IW ? node->pool : node->pool2;
    if (!pool)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    *fbps = (zvi::handle_index(pool->handle) & 3) | ZV_U32{node->fifo} << 2;
    *buffer_size = pool->entry_size;
    *kind = sub;
    return ZV_OK;
}

/* The aggregation's entries: host entry in use (else `absent`) and FIWT. */
ZV_status aggregation_of(ZV_handle h, ZV_U32 absent, ZVI_iw_flow_agg_entry **e, uintptr_t *entry)
{
    *e = ZVI_IwFlowAggEntryInUse(h);
    *entry = *e ? ZVI_RegistryGetDpsFiwt(h) : 0;
    // Both halves are needed: the host entry for MTU and binding, the FIWT address for the words
    // the firmware reads. A missing one gives the status the caller chose in `absent`.
    if (!*e || !*entry)
        return ZVI_ERROR(absent);
    return ZV_OK;
}

// Moves the use bits down to 0-7: a word 24 of 0x04000000 yields 4, the tolerated use.
ZV_U32 use_of(uintptr_t entry) { return (zvl_be_load32(entry + 24) & kUseMask) >> kUseShift; }

/* Whether the FIWT's group word still names a group of this kind: the
   handle's upper half (class, subtype, chip) is half-word 16; half-word 18,
   where the hook wrote the index, is the aggregation's MTU field, which an
   MTU modify rewrites. An aggregation carries one group (the use bits), so
   the upper half names it. */
bool names_group(uintptr_t entry, ZV_handle group) { return zvl_be_load16(entry + kGroupWord) == (group >> 16); }

/* Writes the use bits and the group word with the aggregation disabled. */
/* Word 16 held the group over half-word 18, the MTU: once the group is gone
   the MTU the host entry keeps is the check again. */
void mtu_restore(const ZVI_iw_flow_agg_entry &e, uintptr_t entry) { zvl_be_store16(entry + kGroupWord + 2, e.mtu); }

// Hooks an aggregation to a group, or unhooks it with use and group 0. Just the use bits in `mask`
// are replaced; the rest of word 24 is kept. The words change between the window's open and close,
// and a failed open returns before either is written.
ZV_status fiwt_write(ZV_handle aggregation, ZVI_iw_flow_agg_entry &e, uintptr_t entry, ZV_U32 mask, ZV_U32 use,
                     ZV_U32 group)
{
    zvi::FlowAggDisabled window(aggregation, e, entry);
    if (ZV_status s = window.open(); ZV_ERROR_P(s))
        return s;
    // Shift binds tighter than &, so the use value is placed first and then cut to the mask: use 1
    // under kUseMask becomes 0x01000000.
    zvl_be_store32(entry + 24, (zvl_be_load32(entry + 24) & ~mask) | (use << kUseShift & mask));
    zvl_be_store32(entry + kGroupWord, group);
    // Storing zero to the whole word also wiped half-word 18, so the MTU has to be put back before
    // the aggregation is enabled again.
    if (group == 0)
        mtu_restore(e, entry);
    return window.close();
}

/* A group's counters extended into the caller's totals. */
void extend(uintptr_t counters, ZV_U32 n, ZV_U32 (*total)[2])
{
    // The counters are consecutive 32-bit words, each folded into a two-word total of the caller,
    // whose earlier contents therefore matter.
    for (ZV_U32 k = 0; k < n; k++)
        ZVI_IwStat32Extend(total[k], zvl_be_load32(counters + 4 * k));
}

/* The module of a committed chip, under the lock the call holds. */
ZV_status module_after_commit(ZV_U32 chip, ZVI_ip_frag_module **m)
{
    *m = module_of(chip);
    // An absent module means that no system was created on the chip, which every group call
    // reports with the same status.
    if (!*m)
        return ZVI_ERROR(ZV_ERR_IP_FRAGMENTATION_UNINITIALIZED);
    return ZV_OK;
}

/* Checks every bucket chain of a hash pool before anything is given back:
   a context outside the pool's block, one met twice (a loop, or two chains
   sharing it), or a held buffer outside the free-buffer bus refuses the
   walk (ZV_ERR_ZDRV); so does a put the release would make that the FIFO's
   own checks refuse (the held buffer's FIFO is a word the firmware wrote),
   with the put's status. */
ZV_status buckets_check(ZV_U32 chip, const ZVI_ip_defrag_hash_pool &h, const ZVI_ip_defrag_context_pool &c)
{
    // Computed in 64 bits so that a large pool's byte count cannot wrap and let a foreign address
    // pass as inside.
    const uint64_t block = uint64_t{c.contexts} * ZVI_IP_FRAG_CONTEXT_BYTES;
    const auto inside = [&](ZV_U32 a) {
        // The lower bound is tested first, so the subtraction cannot wrap. The remainder test
        // refuses addresses between contexts: with a pool at 0x1000 and 40-byte contexts, 0x1028
        // is context 1 and 0x1030 is refused.
        return a >= c.address && a - c.address < block && (a - c.address) % ZVI_IP_FRAG_CONTEXT_BYTES == 0;
    };
    // One mark per context, shared by the walks of all buckets. At least one byte is requested, so
    // NULL can only mean a failed allocation.
    ZV_U8 *seen = static_cast<ZV_U8 *>(std::calloc(c.contexts ? c.contexts : 1, 1));
    if (!seen)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(map, ZVI_IP_FRAG_VBUS);
    const ZV_U8 buffer_bus = ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP);
    bool sound = true;
    ZV_status put = ZV_OK;
    // Both loops end at the first refusal. The marks also bound the walk: each context is accepted
    // once, so a chain that loops stops when it meets a marked one.
    for (ZV_U32 b = 0; b < h.buckets && sound && put == ZV_OK; b++)
        for (ZV_U32 ctx = zvl_be_load32(h.bucket_host + 4 * uintptr_t{b}); ctx != 0 && sound && put == ZV_OK;) {
            // An address outside the block maps to c.contexts, one past the last index, so the
            // next test fails on the bound before it reads `seen` or the context.
            const ZV_U32 k = inside(ctx) ? (ctx - c.address) / ZVI_IP_FRAG_CONTEXT_BYTES : c.contexts;
            sound = k < c.contexts && !seen[k];
            if (sound) {
                seen[k] = 1;
                const uintptr_t host = c.host + (ctx - c.address);
                // Word 32 of a context is the descriptor of the buffer it holds, 0 for none. Byte
                // 9 carries that buffer's FIFO in bits 5-2: a byte of 0x14 names FIFO 5.
                const ZV_U32 held = zvl_be_load32(host + 32);
                sound = held == 0 || ZVI_VbusHolds(chip, ZVI_VBUS_FBP, held, 4);
                if (sound && held != 0)
                    put = ZVI_ZmmFifoPutCheck(chip, buffer_bus, (zvl_be_load8(host + 9) >> 2) & 0xF, held);
                // The context itself will go back to the pool's own FIFO, so that put is tried as
                // well.
                if (sound && put == ZV_OK)
                    put = ZVI_ZmmFifoPutCheck(chip, bus, c.fifo, ctx);
                // Word 0 links to the next context of the bucket; 0 ends the chain.
                ctx = zvl_be_load32(host);
            }
        }
    std::free(seen);
    // A malformed chain takes precedence; otherwise the result is that of the put checks, ZV_OK
    // when none refused.
    if (!sound)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    return put;
}

/* Returns held buffers and contexts of every bucket of a hash pool (checked
   by buckets_check) to their FIFOs and clears the buckets. A held buffer is
   a free-buffer descriptor of the group's queue node: it goes back to its
   FIFO on the free-buffer bus, the contexts to theirs on the fragmentation
   bus. */
ZV_status buckets_release(ZV_U32 chip, ZVI_ip_defrag_hash_pool &h, const ZVI_ip_defrag_context_pool &c)
{
    // The check of the whole pool runs first, so a broken chain in a late bucket is found before
    // an earlier bucket has been given back.
    if (ZV_status s = buckets_check(chip, h, c); ZV_ERROR_P(s))
        return s;
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(map, ZVI_IP_FRAG_VBUS);
    const ZV_U8 buffer_bus = ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP);
    for (ZV_U32 b = 0; b < h.buckets; b++) {
        const uintptr_t bucket = h.bucket_host + 4 * uintptr_t{b};
        for (ZV_U32 ctx = zvl_be_load32(bucket); ctx != 0;) {
            const uintptr_t host = c.host + (ctx - c.address);
            // Both words are read before the puts: putting the context clears its link, and the
            // rest of the chain would be lost.
            const ZV_U32 next = zvl_be_load32(host);
            const ZV_U32 held = zvl_be_load32(host + 32);
            if (held != 0) {
                const ZV_U32 fifo = (zvl_be_load8(host + 9) >> 2) & 0xF;
                if (ZV_status s = ZVI_ZmmFifoPut(chip, buffer_bus, fifo, held, 0, 0); ZV_ERROR_P(s))
                    return s;
                // Cleared as soon as the buffer is back, so that a retry after a failure on the
                // context's own put does not return the same buffer twice.
                zvl_be_store32(host + 32, 0);
            }
            // Unlike the buffer's put, this one passes the context's host address, because the
            // FIFO takes over the context's first word.
            if (ZV_status s = ZVI_ZmmFifoPut(chip, bus, c.fifo, ctx, host, 1); ZV_ERROR_P(s)) {
                zvl_be_store32(host, next); /* the put cleared the link to the rest of the bucket */
                return s;
            }
            /* The bucket follows the walk, so a retry starts where this one stopped. */
            zvl_be_store32(bucket, next);
            ctx = next;
        }
    }
    return ZV_OK;
}

/* The way to a group of the calls on one: the handle, the registry lock for the whole
   call, the committed module, the group table and the group's record; then
   `body` with the module and the record. */
template <class T, class Body>
ZV_status with_group(const zvi::Site &site, ZV_handle group, ZV_U32 subtype,
                     ZVI_ip_frag_list<T> ZVI_ip_frag_module::*list, ZV_U32 uninitialized, ZV_U32 deleted, Body &&body)
{
    // The handle is refused before the registry call is entered, so its chip is used only when
    // class and subtype fit. Errors are raised with the caller's site, which places them in the
    // public call and not in this helper.
    if (!is(group, subtype))
        return zvi::raise(site, ZV_ERR_HANDLE);
    const ZV_U32 chip = zvi::handle_chip(group);
    // The call object lives until the function returns, so `body` runs while it is held and its
    // references to module and record stay good for that time.
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, chip, zvi::state_first);
    if (!call)
        return call.status();
    ZVI_ip_frag_module *m = nullptr;
    if (ZV_status s = module_after_commit(chip, &m); ZV_ERROR_P(s))
        return s;
    // NULL records mean that the system was created with a count of 0 for this table, a different
    // status from a group that existed and was deleted.
    if (!(m->*list).records)
        return zvi::raise(site, uninitialized);
    T *r = in_use(m->*list, group);
    if (!r)
        return zvi::raise(site, deleted);
    return body(*m, *r);
}

/* The statistics of a fragmentation or reassembly group: the counters at
   `offset` of its chip entry, extended into the caller's record. */
template <class T, std::size_t N>
ZV_status group_statistics(const zvi::Site &site, ZV_handle group, ZV_U32 subtype,
                           ZVI_ip_frag_list<T> ZVI_ip_frag_module::*list, uintptr_t ZVI_ip_frag_module::*table,
                           ZV_U32 entry_bytes, ZV_U32 offset, ZV_U32 uninitialized, ZV_U32 (*counters)[N][2])
{
    // with_group repeats this test; it comes here first so that a wrong handle is reported ahead
    // of a NULL record.
    if (!is(group, subtype))
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (!counters)
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    // A deleted group gives ZV_ERR_HANDLE here, while the delete calls have a status of their own
    // for it.
    return with_group(site, group, subtype, list, uninitialized, ZV_ERR_HANDLE, [&](ZVI_ip_frag_module &m, T &) {
        // Entry address plus counter offset: fragmentation group 3 reads from 3 * 32 + 8 = byte
        // 104 of its table, reassembly group 3 from 3 * 64 + 16 = byte 208.
        extend(m.*table + uintptr_t{zvi::handle_index(group)} * entry_bytes + offset, N, *counters);
        return ZV_status{ZV_OK};
    });
}

} // namespace

extern "C" {

// Size rules shared by group create, group modify and the aggregation's own check. The gap must
// hold the layer 2 header, and header, extra bytes and fragment must fit the MTU: 14 + 60 + 1400 =
// 1474 passes an MTU of 1500 and fails 1473. Gap and MTU are cut to 8 and 16 bits first.
ZV_status ZVI_IwIpFragParamsCheck(ZV_U32 l2_length, ZV_U32 extra_length, ZV_U32 mtu, ZV_U32 gap, ZV_U32 fragment_size)
{
    if ((gap & 0xFF) < l2_length)
        return ZVI_ERROR(ZV_ERR_IP_FRAG_GROUP_BUFFER_GAP_TOO_SMALL);
    // An MTU of 0 means no limit, so the fragment size goes unchecked.
    if ((mtu & 0xFFFF) != 0 && (mtu & 0xFFFF) < l2_length + extra_length + fragment_size)
        return ZVI_ERROR(ZV_ERR_IP_FRAG_GROUP_FRAGMENT_EXCEEDS_MTU);
    return ZV_OK;
}

// Decides whether an aggregation may take a group: its subtype must be one of the four listed and
// its use bits 0 or the tolerated value. This keeps an aggregation to one group, fragmentation or
// reassembly, since both creates call it.
ZV_status ZVI_IwIpFragFiwtCheck(ZV_handle aggregation, uintptr_t entry)
{
    const ZV_U32 type = zvi::handle_subtype(aggregation);
    if (type != 0 && type != 16 && type != 20 && type != 21)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 use = use_of(entry);
    if (use != 0 && use != kUseTolerated)
        return ZVI_ERROR(ZV_ERR_IP_FRAG_FLOW_AGG_ALREADY_USED);
    return ZV_OK;
}

// Writes or clears the reassembly hook. It does not disable the aggregation itself; both callers
// in this file do so around it.
ZV_status ZVI_IwIpDefragFiwtSet(ZV_handle aggregation, uintptr_t entry, ZV_handle group, ZV_U32 clear)
{
    const ZV_U32 type = zvi::handle_subtype(aggregation);
    if (type != 0 && type != 16 && type != 20 && type != 21)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 w = zvl_be_load32(entry + 24);
    // Clearing drops all three use bits and zeroes the word that also contains the MTU, so the
    // caller has to follow with mtu_restore().
    if (clear) {
        zvl_be_store32(entry + 24, w & ~kUseMask);
        zvl_be_store32(entry + kGroupWord, 0);
        return ZV_OK;
    }
    /* IPv4 types keep the tolerated use bit. */
    const ZV_U32 mask = type == 20 ? kUseMask : kUseLow;
    // On subtype 16 with the tolerated bit set, 0x04000000 becomes 0x06000000; on subtype 20 the
    // same word becomes 0x02000000.
    zvl_be_store32(entry + 24, (w & ~mask) | kUseDefrag << kUseShift);
    zvl_be_store32(entry + kGroupWord, group);
    return ZV_OK;
}

// Creates the chip's module with host tables of the configured sizes; chip memory follows at
// commit. The return value is either the system handle or an error status.
ZV_handle ZV_IwIpFragmentationSystemCreate(ZV_U32 chip, const ZV_iw_ip_fragmentation_system *config)
{
    if (chip >= kChips)
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::BeforeSysCommit, chip, zvi::state_first);
    if (!call)
        return call.status();
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_IP_FRAG_FEATURE))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    // One module per chip: a second create would replace the first and strand its records.
    if (module_of(chip))
        return ZVI_ERROR(ZV_ERR_DUPLICATE);
    auto *m = static_cast<ZVI_ip_frag_module *>(std::calloc(1, sizeof(ZVI_ip_frag_module)));
    if (!m)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    m->mode = config->mode;
    /* Installed only when whole: a failed create leaves nothing behind. */
    if (!chain(m->defrag, config->defrag_groups) || !chain(m->hashes, config->hash_pools) ||
        !chain(m->contexts, config->context_pools) || !chain(m->frag, config->frag_groups)) {
        module_free(m);
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    }
    // In mode 1 the token thread registry is needed too. It is allocated before the install, so a
    // failure leaves the slot empty.
    if (m->mode == 1)
        if (ZV_status s = ZVI_AllocateTokenThreadRegistry(chip); ZV_ERROR_P(s)) {
            module_free(m);
            return s;
        }
    // From here on the registry slot owns the module; until the install succeeds this function has
    // to free it.
    if (ZV_status s = zvi::install<zvi::slot::IpFrag>(ZVI_SITE, chip, m); ZV_ERROR_P(s)) {
        module_free(m);
        return s;
    }
    return make(kSystem, chip, kSystemIndex);
}

// Reserves a hash pool and fixes its bucket count. No chip memory is taken here:
// ZVI_IwIpFragmentationSystemCommit allocates the table for the pools marked in use.
ZV_handle ZV_IwIpDefragHashPoolCreate(ZV_handle system, const ZV_iw_ip_defrag_hash *config)
{
    if (!is(system, kSystem))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!config || config->size < 6 || config->size > 11)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_U32 chip = zvi::handle_chip(system);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::BeforeSysCommit, chip, zvi::state_first);
    if (!call)
        return call.status();
    ZVI_ip_frag_module *m = module_of(chip);
    if (!m)
        return ZVI_ERROR(ZV_ERR_IP_FRAGMENTATION_UNINITIALIZED);
    const ZV_S32 k = take(m->hashes);
    if (k < 0)
        return ZVI_ERROR(ZV_ERR_NO_FREE_IP_DEFRAG_HASH_POOL);
    ZVI_ip_defrag_hash_pool &h = m->hashes.records[k];
    h.in_use = 1;
    // Sizes 6 to 11 give 2048 to 65536 buckets. A power of two lets the mask be count - 1, at most
    // 0xFFFF, which fits the half-words group creation writes it to.
    h.buckets = 1u << (config->size + 5);
    h.mask = h.buckets - 1;
    return make(kHash, chip, static_cast<ZV_U32>(k));
}

// Records how many contexts the pool will have. Its FIFO and chip memory come from
// ZVI_FifoAllocIwIpDefragContexts, which also refuses a count of 0.
ZV_handle ZV_IwIpDefragContextPoolCreate(ZV_handle system, const ZV_iw_ip_defrag_context *config)
{
    if (!is(system, kSystem))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_U32 chip = zvi::handle_chip(system);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::BeforeSysCommit, chip, zvi::state_first);
    if (!call)
        return call.status();
    ZVI_ip_frag_module *m = module_of(chip);
    if (!m)
        return ZVI_ERROR(ZV_ERR_IP_FRAGMENTATION_UNINITIALIZED);
    const ZV_S32 k = take(m->contexts);
    if (k < 0)
        return ZVI_ERROR(ZV_ERR_NO_FREE_IP_DEFRAG_CONTEXT_POOL);
    ZVI_ip_defrag_context_pool &c = m->contexts.records[k];
    c.in_use = 1;
    c.contexts = config->contexts;
    return make(kContext, chip, static_cast<ZV_U32>(k));
}

// Gives each context pool in use a FIFO on the fragmentation bus and a block of chip memory, and
// fills the FIFO with the block's contexts. Without a module or pools there is nothing to do and
// the result is ZV_OK.
ZV_status ZVI_FifoAllocIwIpDefragContexts(ZVI_alloc_context *a)
{
    ZVI_ip_frag_module *m = module_of(a->chip);
    if (!m || !m->contexts.records)
        return ZV_OK;
    ZV_U32 n = 0;
    for (ZV_U32 k = 0; k < m->contexts.count; k++)
        n += m->contexts.records[k].in_use ? 1 : 0;
    if (n == 0)
        return ZV_OK;
    // Every pool takes one FIFO, so the total is checked first and a shortage is reported before
    // any pool has been given memory.
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(a->memory, ZVI_IP_FRAG_VBUS);
    if (bus >= ZVI_ZMMS || !a->free_fifos || a->free_fifos[bus] < n)
        return ZVI_ERROR(ZV_ERR_INSUFFICIENT_FIFOS);
    for (ZV_U32 k = 0; k < m->contexts.count; k++) {
        ZVI_ip_defrag_context_pool &c = m->contexts.records[k];
        if (!c.in_use)
            continue;
        ZV_U32 found = 0, fifo = 0;
        ZVI_FifoBlockFind(0, ZVI_ZMM_FIFO_COUNT - 1, a->fifos, bus, &found, &fifo, 1, 0);
        if (!found || fifo >= a->fifos->count[bus])
            return ZVI_ERROR(ZV_ERR_INSUFFICIENT_FIFOS);
        c.fifo = static_cast<ZV_U8>(fifo);
        // 64-bit product, because the allocator takes a 32-bit size and a wrapped one would yield
        // a block too small for the links written below.
        const uint64_t bytes = uint64_t{c.contexts} * ZVI_IP_FRAG_CONTEXT_BYTES;
        if (c.contexts == 0 || bytes > UINT32_MAX)
            return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
        const uintptr_t host = ZVI_host_malloc(a->chip, ZVI_IP_FRAG_VBUS, static_cast<ZV_U32>(bytes), kContextAlign);
        if (!host)
            return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
        (void)ZVI_memclr(host, static_cast<ZV_U32>(bytes));
        const ZV_U32 first = ZVI_get_zelbus_from_host(a->chip, ZVI_IP_FRAG_VBUS, host);
        // Word 0 of each context gets the chip address of the next. With three 40-byte contexts
        // the links are first + 40, first + 80 and, from the clearing above, 0.
        for (ZV_U32 x = 0; x + 1 < c.contexts; x++)
            zvl_be_store32(host + uintptr_t{x} * ZVI_IP_FRAG_CONTEXT_BYTES, first + (x + 1) * ZVI_IP_FRAG_CONTEXT_BYTES);
        const ZV_U32 last = first + (c.contexts - 1) * ZVI_IP_FRAG_CONTEXT_BYTES;
        if (ZV_status s = ZVI_ZmmFifoAllocate(a->chip, bus, fifo, first, last, c.contexts, c.contexts,
                                              kContextFifoOwner, 0);
            ZV_ERROR_P(s))
            return s;
        // The FIFO is counted as used only after its allocation succeeded.
        a->free_fifos[bus]--;
        c.address = first;
        c.host = host;
    }
    return ZV_OK;
}

// Allocates the chip tables for the sizes set at creation: both group tables, whose addresses go
// to the TA, and one bucket table for each hash pool in use.
ZV_status ZVI_IwIpFragmentationSystemCommit(ZV_U32 chip)
{
    ZVI_ip_frag_module *m = module_of(chip);
    if (!m)
        return ZV_OK;
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip);
    if (!ta)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Allocates one cleared table, stores its chip and host addresses and programs the chip
    // address at `ta_index`.
    const auto table = [&](ZV_U32 count, ZV_U32 bytes, ZV_U32 align, ZV_U32 ta_index, ZV_U32 *address,
                           uintptr_t *host) -> ZV_status {
        // A table of no entries keeps address 0, which ZVI_IwIpFragWredIndex and
        // ZVI_IwIpFragGroupParamsCheck test before they use it.
        if (count == 0)
            return ZV_OK;
        *host = ZVI_host_malloc(chip, ZVI_IP_FRAG_VBUS, count * bytes, align);
        if (!*host)
            return ZVI_ERROR(ZV_ERR_IP_FRAG_ALLOCATION);
        (void)ZVI_memclr(*host, count * bytes);
        *address = ZVI_get_zelbus_from_host(chip, ZVI_IP_FRAG_VBUS, *host);
        return ZVI_TaResBSet(ta, ta_index, *address);
    };
    if (ZV_status s = table(m->defrag.count, kDefragEntry, kDefragAlign, ZVI_IP_FRAG_TA_DEFRAG, &m->defrag_table,
                            &m->defrag_table_host);
        ZV_ERROR_P(s))
        return s;
    if (ZV_status s = table(m->frag.count, kFragEntry, kTableAlign, ZVI_IP_FRAG_TA_FRAG, &m->frag_table,
                            &m->frag_table_host);
        ZV_ERROR_P(s))
        return s;
    for (ZV_U32 k = 0; k < m->hashes.count; k++) {
        ZVI_ip_defrag_hash_pool &h = m->hashes.records[k];
        if (!h.in_use)
            continue;
        // Four header words precede the buckets: 2048 buckets need (2048 + 4) * 4 = 8208 bytes.
        // The header stays zero until the pool's first group fills it.
        const ZV_U32 bytes = (h.buckets + 4) * 4;
        h.table_host = ZVI_host_malloc(chip, ZVI_IP_FRAG_VBUS, bytes, kTableAlign);
        if (!h.table_host)
            return ZVI_ERROR(ZV_ERR_IP_FRAG_ALLOCATION);
        (void)ZVI_memclr(h.table_host, bytes);
        h.table = ZVI_get_zelbus_from_host(chip, ZVI_IP_FRAG_VBUS, h.table_host);
        // The buckets start behind the 16-byte header, at the same offset in the host and the chip
        // address.
        h.bucket_host = h.table_host + 16;
        h.bucket_array = h.table + 16;
    }
    return ZV_OK;
}

// Attaches a new fragmentation group to an aggregation. Handles, queue node, sizes and the
// aggregation's state are checked before an entry is taken; after that only the FIWT write can
// fail, and it gives the entry back.
ZV_handle ZV_IwIpFragGroupCreate(ZV_handle system, ZV_handle aggregation, const ZV_iw_ip_frag_group *config)
{
    const ZV_U32 cls = zvi::handle_class(aggregation), type = zvi::handle_subtype(aggregation);
    if (!is(system, kSystem) || cls != ZVI_HANDLE_IW_FLOW_AGG ||
        (type != 16 && type != 20 && type != 21))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 extra = type == 20 ? 0 : kExtraRouting;
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_U32 qsub = zvi::handle_subtype(config->qnode);
    if (zvi::handle_class(config->qnode) != ZVI_HANDLE_QNODE ||
        (qsub != ZVI_QNODE_KIND_IW && qsub != ZVI_QNODE_KIND_IW_WEIGHTED))
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // IP fragment offsets count in units of eight bytes, so a fragment of another length could not
    // be followed by a next one.
    if (config->fragment_size % 8 != 0)
        return ZVI_ERROR(ZV_ERR_IP_FRAG_SIZE_MUST_BE_MULTIPLE_OF_EIGHT);
    const ZV_U32 chip = zvi::handle_chip(system);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, chip, zvi::state_first);
    if (!call)
        return call.status();
    ZVI_ip_frag_module *m = nullptr;
    if (ZV_status s = module_after_commit(chip, &m); ZV_ERROR_P(s))
        return s;
    ZV_U32 fbps = 0, buffer = 0, kind = 0;
    if (ZV_status s = qnode_info(config->qnode, &fbps, &buffer, &kind); ZV_ERROR_P(s))
        return s;
    // One buffer must hold fragment, gap and extra bytes: 1400 + 64 + 60 needs at least 1524.
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeatureBuffer) &&
        buffer < ZV_U32{config->fragment_size} + config->gap + extra)
        return ZVI_ERROR(ZV_ERR_IP_FRAG_BUFFER_SIZE_TOO_SMALL);
    ZVI_iw_flow_agg_entry *e = nullptr;
    uintptr_t entry = 0;
    if (ZV_status s = aggregation_of(aggregation, ZV_ERR_IW_FLOW_AGG_UNINITIALIZED, &e, &entry); ZV_ERROR_P(s))
        return s;
    const ZV_handle destination = static_cast<ZV_handle>(e->binding);
    const ZV_U32 dcls = zvi::handle_class(destination);
    // Unless the module runs in mode 1, the aggregation must already be bound to one of these
    // destination classes.
    if (m->mode != 1 && dcls != ZVI_HANDLE_TX_CHANNEL && dcls != 8 && dcls != ZVI_HANDLE_PRIORITY_QUEUE && dcls != 42)
        return ZVI_ERROR(ZV_ERR_IP_FRAG_FLOW_AGG_INVALID_TXFUNC);
    // The destination's QAT index goes into half-word 4 of the entry; ZVI_IwIpFragWredIndex can
    // replace it later.
    ZV_U32 qat = 0;
    if (ZV_status s = ZVI_HwWredGetQatIndex(chip, destination, &qat); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_IwIpFragFiwtCheck(aggregation, entry); ZV_ERROR_P(s))
        return s;
    // The layer 2 header length follows from the aggregation's current FIWT mode and prefix, not
    // from the caller's configuration.
    const ZV_U32 mode = fw::Mode::load(entry);
    const ZV_U32 l2 = ZVI_IwFlowAggL2HeaderLengthGet(chip, fw::Mode::prefix_mode.get(mode), type == 20 ? 1 : 0, mode,
                                                     fw::PrefixWord::load(entry));
    if (ZV_status s = ZVI_IwIpFragParamsCheck(l2, extra, e->mtu, config->gap, config->fragment_size); ZV_ERROR_P(s))
        return s;
    const ZV_S32 k = take(m->frag);
    if (k < 0)
        return ZVI_ERROR(ZV_ERR_NO_FREE_IP_FRAG_GROUP);
    const ZV_handle group = make(kFrag, chip, static_cast<ZV_U32>(k));
    const uintptr_t g = m->frag_table_host + uintptr_t(k) * kFragEntry;
    // Clears the whole entry, since a reused index still has the parameters and counters of the
    // group deleted before.
    for (ZV_U32 b = 0; b < kFragEntry; b += 4)
        zvl_be_store32(g + b, 0);
    zvl_be_store16(g, config->fragment_size);
    zvl_be_store8(g + 2, config->gap);
    zvl_be_store8(g + 3, static_cast<ZV_U8>(fbps));
    zvl_be_store16(g + 4, static_cast<ZV_U16>(qat));
    // Buffer size in units of 256 bytes, rounded down: 2048 is stored as 8.
    zvl_be_store8(g + 7, static_cast<ZV_U8>(buffer >> 8));
    // The entry is complete before the aggregation names it, so traffic cannot reach a group that
    // is only partly written.
    if (ZV_status s = fiwt_write(aggregation, *e, entry, kUseMask, kUseFrag, group); ZV_ERROR_P(s)) {
        give(m->frag, k);
        return s;
    }
    ZVI_ip_frag_group &r = m->frag.records[k];
    // Marked in use only now that the hook is in place; a failed create leaves nothing for the
    // lookups to find.
    r.in_use = 1;
    r.fragment_size = config->fragment_size;
    r.gap = config->gap;
    r.qnode = config->qnode;
    r.aggregation = aggregation;
    r.qnode_kind = kind;
    return group;
}

// Changes a group's fragment size in place; gap, queue node and aggregation stay as created. The
// new size passes the size checks against the aggregation's present state before anything is
// written.
ZV_status ZV_IwIpFragGroupModify(ZV_handle group, ZV_U32 command, const ZV_iw_ip_frag_group *config)
{
    if (!is(group, kFrag))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (command > ZV_IP_FRAG_CMD_FRAGMENT_SIZE)
        return ZVI_ERROR(ZV_ERR_UNSUPPORTED_COMMAND);
    const ZV_U32 chip = zvi::handle_chip(group);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, chip);
    if (!call)
        return call.status();
    ZVI_ip_frag_module *m = nullptr;
    if (ZV_status s = module_after_commit(chip, &m); ZV_ERROR_P(s))
        return s;
    ZVI_ip_frag_group *r = in_use(m->frag, group);
    if (!r)
        return ZVI_ERROR(ZV_ERR_IP_FRAG_GROUP_ALREADY_DELETED);
    ZVI_iw_flow_agg_entry *e = nullptr;
    uintptr_t entry = 0;
    if (ZV_status s = aggregation_of(r->aggregation, ZV_ERR_IW_FLOW_AGG_UNINITIALIZED, &e, &entry); ZV_ERROR_P(s))
        return s;
    // A command without the size bit succeeds and changes nothing, but the group and its
    // aggregation have been checked by then.
    if (!(command & ZV_IP_FRAG_CMD_FRAGMENT_SIZE))
        return ZV_OK;
    if (config->fragment_size % 8 != 0)
        return ZVI_ERROR(ZV_ERR_IP_FRAG_SIZE_MUST_BE_MULTIPLE_OF_EIGHT);
    ZV_U32 fbps = 0, buffer = 0, kind = 0;
    if (ZV_status s = qnode_info(r->qnode, &fbps, &buffer, &kind); ZV_ERROR_P(s))
        return s;
    if (buffer < ZV_U32{config->fragment_size} + r->gap + kExtraRouting)
        return ZVI_ERROR(ZV_ERR_IP_FRAG_BUFFER_SIZE_TOO_SMALL);
    const ZV_U32 type = zvi::handle_subtype(r->aggregation);
    const ZV_U32 mode = fw::Mode::load(entry);
    // Computed afresh, because the aggregation's header and MTU may have changed since the group
    // was created.
    const ZV_U32 l2 = ZVI_IwFlowAggL2HeaderLengthGet(chip, fw::Mode::prefix_mode.get(mode), type == 20 ? 1 : 0, mode,
                                                     fw::PrefixWord::load(entry));
    if (ZV_status s = ZVI_IwIpFragParamsCheck(l2, type == 20 ? 0 : kExtraRouting, e->mtu, r->gap,
                                              config->fragment_size);
        ZV_ERROR_P(s))
        return s;
    // The firmware's entry and the host record must agree, so both are written, and only after the
    // last check.
    zvl_be_store16(m->frag_table_host + uintptr_t{zvi::handle_index(group)} * kFragEntry, config->fragment_size);
    r->fragment_size = config->fragment_size;
    return ZV_OK;
}

// Unhooks the group from its aggregation and frees its index. If the unhook fails the group stays
// in use, so the delete can be called again.
ZV_status ZV_IwIpFragGroupDelete(ZV_handle group)
{
    const zvi::Site site = ZVI_SITE;
    const auto drop = [&](ZVI_ip_frag_module &m, ZVI_ip_frag_group &r) -> ZV_status {
        /* Only the FIWT that still names this group is unhooked. */
        ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(r.aggregation);
        const uintptr_t entry = ZVI_RegistryGetDpsFiwt(r.aggregation);
        if (e && entry && names_group(entry, group))
            if (ZV_status s = fiwt_write(r.aggregation, *e, entry, kUseMask, 0, 0); ZV_ERROR_P(s))
                return s;
        // The chip entry keeps its old contents; the next create on this index clears them.
        give(m.frag, static_cast<ZV_S32>(zvi::handle_index(group)));
        return ZV_OK;
    };
    return with_group(site, group, kFrag, &ZVI_ip_frag_module::frag, ZV_ERR_IP_FRAG_GROUPS_UNINITIALIZED,
                      ZV_ERR_IP_FRAG_GROUP_ALREADY_DELETED, drop);
}

// The counters start at byte 8, behind the parameters. A NULL record is passed on as NULL
// counters, which the helper refuses.
ZV_status ZV_IwIpFragGroupStatistics(ZV_handle group, ZV_stats_iw_ip_frag_group *stats)
{
    return group_statistics(ZVI_SITE, group, kFrag, &ZVI_ip_frag_module::frag, &ZVI_ip_frag_module::frag_table_host,
                            kFragEntry, 8, ZV_ERR_IP_FRAG_GROUPS_UNINITIALIZED, stats ? &stats->counter : nullptr);
}

// Attaches a new reassembly group to an aggregation and to a pair of hash and context pools.
// Several groups may share a hash pool: the first sets up its scan header and ties it to the
// context pool, and later ones must name the same pair.
ZV_handle ZV_IwIpDefragGroupCreate(ZV_handle system, ZV_handle aggregation, const ZV_iw_ip_defrag_group *config)
{
    const ZV_U32 cls = zvi::handle_class(aggregation);
    if (!is(system, kSystem) || cls != ZVI_HANDLE_IW_FLOW_AGG)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!config || !is(config->context_pool, kContext) || !is(config->hash_pool, kHash) ||
        zvi::handle_class(config->qnode) != ZVI_HANDLE_QNODE)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_U32 chip = zvi::handle_chip(system);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, chip, zvi::state_first);
    if (!call)
        return call.status();
    ZVI_ip_frag_module *m = nullptr;
    if (ZV_status s = module_after_commit(chip, &m); ZV_ERROR_P(s))
        return s;
    /* Everything is checked before the group is taken, so a refusal leaves
       the free list as it was. */
    if (m->defrag.head < 0)
        return ZVI_ERROR(ZV_ERR_NO_FREE_IP_DEFRAG_GROUP);
    ZVI_ip_defrag_context_pool *c = in_use(m->contexts, config->context_pool);
    ZVI_ip_defrag_hash_pool *h = in_use(m->hashes, config->hash_pool);
    // The lookups above used this chip's module for both indices, so handles of another chip have
    // to be refused here.
    if (!c || !h || zvi::handle_chip(config->context_pool) != chip || zvi::handle_chip(config->hash_pool) != chip)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // The bucket chains contain contexts of one pool only; buckets_check and buckets_release
    // depend on that to turn an address into an index.
    if (h->context_pool != 0 && h->context_pool != config->context_pool)
        return ZVI_ERROR(ZV_ERR_IP_DEFRAG_GROUP_CONTEXT_HASH_INCONSISTENT);
    ZV_U32 fbps = 0, buffer = 0, kind = 0;
    if (ZV_status s = qnode_info(config->qnode, &fbps, &buffer, &kind); ZV_ERROR_P(s))
        return s;
    const ZVI_registry *registry = ZVI_RegistryGlobalLockGet();
    const bool relaxed = ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeatureMru) ||
                         (ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeatureBuffer) && registry && registry->iw_mbc);
    // Gap and the largest reassembled packet must share one buffer: a gap of 64 and an MRU of 1984
    // just fit 2048 bytes.
    if (!relaxed && buffer < ZV_U32{config->gap} + config->mru)
        return ZVI_ERROR(ZV_ERR_MRU_PLUS_GAP_MORE_THAN_BUFFER_SIZE);
    ZVI_iw_flow_agg_entry *e = nullptr;
    uintptr_t entry = 0;
    if (ZV_status s = aggregation_of(aggregation, ZV_ERR_HANDLE, &e, &entry); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_IwIpFragFiwtCheck(aggregation, entry); ZV_ERROR_P(s))
        return s;
    // Scan shift and timeout belong to the hash pool, not the group, so they matter for its first
    // group alone and are ignored for later ones.
    if (h->groups == 0 && config->scan_shift > 5)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZV_U32 timeout = 0;
    if (h->groups == 0) {
        // The timeout is scaled by the chip's time-stamp clock rate. Reading the clock can fail,
        // so it happens before an entry is taken.
        ZV_U32 rate = 0;
        if (ZV_status s = ZVI_TimingReadTsClock(ZVI_RegistryChipBlockGet(chip), &rate); ZV_ERROR_P(s))
            return s;
        timeout = zvi_32x32_32(config->timeout, rate, 1);
    }
    // The free list's head was tested above within the same registry call, so the index is not
    // tested again.
    const ZV_S32 k = take(m->defrag);
    const ZV_handle group = make(kDefrag, chip, static_cast<ZV_U32>(k));
    const uintptr_t g = m->defrag_table_host + uintptr_t(k) * kDefragEntry;
    for (ZV_U32 b = 0; b < kDefragEntry; b += 4)
        zvl_be_store32(g + b, 0);
    zvl_be_store8(g, c->fifo);
    zvl_be_store8(g + 1, static_cast<ZV_U8>(fbps));
    zvl_be_store16(g + 2, config->mru);
    // Flag bit 0 moves to the top bit of the byte: a set flag is stored as 0x80.
    zvl_be_store8(g + 4, static_cast<ZV_U8>((config->flags & 1) << 7));
    zvl_be_store8(g + 5, config->gap);
    zvl_be_store16(g + 6, static_cast<ZV_U16>(h->mask));
    zvl_be_store32(g + 8, h->bucket_array);
    // Later groups must not rewrite the header: a scan may be running on it, and its first word
    // has the scan's busy bit.
    if (h->groups == 0) {
        const uintptr_t t = h->table_host;
        zvl_be_store32(t, 0);
        zvl_be_store16(t + 4, 0);
        zvl_be_store16(t + 6, static_cast<ZV_U16>(h->mask));
        zvl_be_store16(t + 8, static_cast<ZV_U16>(h->buckets >> config->scan_shift));
        zvl_be_store8(t + 10, c->fifo);
        zvl_be_store8(t + 11, 0);
        zvl_be_store32(t + 12, timeout);
    }
    {
        zvi::FlowAggDisabled window(aggregation, *e, entry);
        ZV_status s = window.open();
        if (!ZV_ERROR_P(s))
            s = ZVI_IwIpDefragFiwtSet(aggregation, entry, group, 0);
        // The window is closed even when the hook was refused, and the earlier error is the one
        // returned.
        const ZV_status closed = window.close();
        if (!ZV_ERROR_P(s))
            s = closed;
        // The pool's count and its tie to the context pool are still unchanged here, so returning
        // the index undoes the create.
        if (ZV_ERROR_P(s)) {
            give(m->defrag, k);
            return s;
        }
    }
    // This count tells create whether to write the scan header and delete whether to empty the
    // buckets, so it rises only once the group is hooked.
    h->groups++;
    // Deleting the groups does not reset this: a hash pool stays tied to its first context pool.
    h->context_pool = config->context_pool;
    ZVI_ip_defrag_group &r = m->defrag.records[k];
    r.in_use = 1;
    r.context_pool = config->context_pool;
    r.hash_pool = config->hash_pool;
    r.aggregation = aggregation;
    return group;
}

// Unhooks a reassembly group. While other groups share the hash pool its contexts stay in the
// buckets; the last group also returns every context and held buffer to the FIFOs.
ZV_status ZV_IwIpDefragGroupDelete(ZV_handle group)
{
    const zvi::Site site = ZVI_SITE;
    const auto drop = [&](ZVI_ip_frag_module &m, ZVI_ip_defrag_group &r) -> ZV_status {
        const ZV_U32 chip = zvi::handle_chip(group);
        ZVI_ip_defrag_hash_pool *h = in_use(m.hashes, r.hash_pool);
        ZVI_ip_defrag_context_pool *c = in_use(m.contexts, r.context_pool);
        // A group in use always has both pools and is counted, so a miss means inconsistent
        // records and nothing is touched.
        if (!h || !c || h->groups == 0)
            return zvi::raise(site, ZV_ERR_ZDRV);
        const bool last = h->groups == 1;
        if (last) {
            /* The last group: stop the scan's walk, wait for a walk in progress
               and check every chain before the group is unhooked; a refusal
               puts the scan back as it was and changes nothing else. */
            const ZV_U16 scan = zvl_be_load16(h->table_host + 8);
            // The saved value is needed for the way back: a refusal below stores it again and the
            // pool's scan goes on as before.
            zvl_be_store16(h->table_host + 8, 0);
            ZV_U32 polls = 0;
            while ((zvl_be_load32(h->table_host) & kScanBit) && polls < kScanPolls) {
                (void)ZVL_Delay(kScanDelay);
                polls++;
            }
            // The word is read once more after the loop, so a walk that ended during the last
            // delay still counts as finished.
            ZV_status s = (zvl_be_load32(h->table_host) & kScanBit) ? zvi::raise(site, ZV_ERR_ZDRV) : ZV_status{ZV_OK};
            if (!ZV_ERROR_P(s))
                s = buckets_check(chip, *h, *c);
            if (ZV_ERROR_P(s)) {
                zvl_be_store16(h->table_host + 8, scan);
                return s;
            }
        }
        ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(r.aggregation);
        const uintptr_t entry = ZVI_RegistryGetDpsFiwt(r.aggregation);
        // If the aggregation names some other group by now, its FIWT is left alone and only the
        // record is freed.
        if (e && entry && names_group(entry, group)) {
            zvi::FlowAggDisabled window(r.aggregation, *e, entry);
            if (ZV_status s = window.open(); ZV_ERROR_P(s))
                return s;
            (void)ZVI_IwIpDefragFiwtSet(r.aggregation, entry, 0, 1);
            mtu_restore(*e, entry);
            if (ZV_status s = window.close(); ZV_ERROR_P(s))
                return s;
        }
        /* Every held context and buffer back (checked above). */
        if (last)
            if (ZV_status s = buckets_release(chip, *h, *c); ZV_ERROR_P(s))
                return s;
        h->groups--;
        give(m.defrag, static_cast<ZV_S32>(zvi::handle_index(group)));
        return ZV_OK;
    };
    return with_group(site, group, kDefrag, &ZVI_ip_frag_module::defrag, ZV_ERR_IP_DEFRAG_GROUPS_UNINITIALIZED,
                      ZV_ERR_IP_DEFRAG_GROUP_ALREADY_DELETED, drop);
}

// Same path as the fragmentation statistics, with 64-byte entries whose counters start at byte 16.
ZV_status ZV_IwIpDefragGroupStatistics(ZV_handle group, ZV_stats_iw_ip_defrag_group *stats)
{
    return group_statistics(ZVI_SITE, group, kDefrag, &ZVI_ip_frag_module::defrag,
                            &ZVI_ip_frag_module::defrag_table_host, kDefragEntry, 16,
                            ZV_ERR_IP_DEFRAG_GROUPS_UNINITIALIZED, stats ? &stats->counter : nullptr);
}

// Asks the firmware to scan a hash pool for contexts that timed out, passing the chip address of
// the table with its header.
ZV_status ZV_IwIpDefragTimeoutScan(ZV_handle hash_pool)
{
    if (!is(hash_pool, kHash))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 chip = zvi::handle_chip(hash_pool);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, chip, zvi::state_first);
    if (!call)
        return call.status();
    ZVI_ip_frag_module *m = nullptr;
    if (ZV_status s = module_after_commit(chip, &m); ZV_ERROR_P(s))
        return s;
    const ZVI_ip_defrag_hash_pool *h = in_use(m->hashes, hash_pool);
    if (!h)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // Without a group there is nothing to time out, and before the first one the header has not
    // been filled, so no command is sent.
    if (h->groups == 0)
        return ZV_OK;
    return ZVI_HostCommand(chip, ZVI_IP_DEFRAG_SCAN_COMMAND, h->table);
}

// Replaces the QAT index that group creation stored in half-word 4 of the entry.
ZV_status ZVI_IwIpFragWredIndex(ZV_U32 chip, ZV_U32 group, ZV_U16 index)
{
    ZVI_ip_frag_module *m = module_of(chip);
    if (!m || !m->frag_table_host)
        return ZVI_ERROR(ZV_ERR_IP_FRAGMENTATION_UNINITIALIZED);
    // `group` may be a group handle or a bare index; what is not a fragmentation handle is taken
    // as an index and bounded next.
    const ZV_U32 k = is(group, kFrag) ? zvi::handle_index(group) : group;
    if (k >= m->frag.count || !m->frag.records[k].in_use)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    zvl_be_store16(m->frag_table_host + uintptr_t{k} * kFragEntry + 4, index);
    return ZV_OK;
}

// Tests a planned header length or MTU of an aggregation against the fragmentation group attached
// to it, before the change is made.
ZV_status ZVI_IwIpFragGroupParamsCheck(ZV_handle aggregation, ZV_U32 l2_length, ZV_U32 extra_length, ZV_U32 mtu)
{
    /* The group is found by its record, not by the FIWT's group word: the
       MTU that the aggregation's modify writes shares that word. */
    ZVI_ip_frag_module *m = module_of(zvi::handle_chip(aggregation));
    if (!m || !m->frag_table_host || !m->frag.records)
        return ZVI_ERROR(ZV_ERR_IP_FRAGMENTATION_UNINITIALIZED);
    ZV_U32 k = 0;
    // The in-use test comes first, because a deleted record keeps the aggregation it had and would
    // match wrongly.
    while (k < m->frag.count && !(m->frag.records[k].in_use && m->frag.records[k].aggregation == aggregation))
        k++;
    if (k == m->frag.count)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const uintptr_t g = m->frag_table_host + uintptr_t{k} * kFragEntry;
    // Gap and fragment size come from the chip entry, bytes 2 and 0-1, as create and modify wrote
    // them.
    return ZVI_IwIpFragParamsCheck(l2_length, extra_length, mtu, zvl_be_load8(g + 2), zvl_be_load16(g));
}

// Drops the chip's module at teardown. The slot is emptied after the free, since module_of() would
// otherwise go on returning the freed module.
void ZVI_IwIpFragRelease(ZV_U32 chip)
{
    if (ZVI_ip_frag_module *m = module_of(chip)) {
        module_free(m); /* its chip memory goes with the driver's */
        (void)zvi::install<zvi::slot::IpFrag>(ZVI_SITE, chip, nullptr);
    }
}

} // extern "C"
