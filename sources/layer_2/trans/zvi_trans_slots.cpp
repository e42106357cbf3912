/*
 * The slot pools of transparent devices, their TMR info lists, the mapping
 * of a channel's slot numbers onto the device's slots, and the CAS tables
 * (see zvi_trans.h).
 */
#define ZVI_SOURCE "../sources/layer_2/trans/zvi_trans"
#include "core/zvi_status.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/memory/zvi_memory.h"
#include "core/zvi_result.h"
#include "layer_2/trans/zvi_trans.h"
#include "zvl_access.h"

namespace {

// Bounds the local arrays of ZVI_MapSlotsToReg and equals the number of bits in a slot map.
constexpr ZV_U32 kMaxSlots = 32;
constexpr ZV_U32 kT1Slots = 24, kE1Slots = 32;

// ZVI_CollectTransSlots holds devices in these modes to 24 transparent slots, with or without
// multiframes.
bool t1_mode(ZV_U32 mode)
{
    for (ZV_U32 m : {0u, 1u, 8u, 16u, 17u, 33u, 64u, 65u, 80u, 81u})
        if (m == mode)
            return true;
    return false;
}
// The limit of 32 slots for these modes applies only while the device has no multiframes.
bool e1_mode(ZV_U32 mode)
{
    for (ZV_U32 m : {2u, 3u, 9u, 18u, 19u, 35u, 66u, 67u, 82u, 83u})
        if (m == mode)
            return true;
    return false;
}

// Ends a run of table bytes. cas_byte leaves bit 6 clear for slots 0 to 31, so the mark cannot be
// mistaken for part of a slot number.
constexpr ZV_U8 kCasLast = 0x40;

/* The table byte of slot s by the table's mode. */
constexpr ZV_U8 cas_byte(ZV_U32 mode, ZV_U32 s)
{
    // Mode 2 pairs neighbouring slots: 4 and 5 both give number 2, and the odd one also sets bit
    // 7.
    if (mode == 2)
        return static_cast<ZV_U8>(((s & 1) << 7) | (s >> 1));
    // Slot 2 gives 0x02 in mode 0 and 0x82 in the remaining modes.
    return static_cast<ZV_U8>((mode != 0 ? 0x80u : 0u) | s);
}
static_assert(cas_byte(2, 4) == 0x02 && cas_byte(2, 5) == 0x82 && cas_byte(1, 2) == 0x82);

} // namespace

namespace {

// Calls f on the listed nodes whose TMR entry has its bit in the set. The set is two words, so the
// test for 64 must come before the word is read.
template <typename F> void tmr_each_node(ZVI_tdi_trans_device &d, const ZV_U32 *set, F f)
{
    for (ZVI_tmr_info *n = d.tmr; n; n = n->next)
        if (n->tmr < 64 && (set[n->tmr / 32] >> (n->tmr % 32)) & 1u)
            f(*n);
}

} // namespace

extern "C" {

/* ---- pools ---- */

ZV_status ZVI_TransTsatsInit(ZVI_trans_tsat_pool *pools, ZV_U32 m, ZV_U32 count)
{
    ZVI_trans_tsat_pool &p = pools[m];
    // A repeated init replaces the old words, so the pointer must be null or from the heap on the
    // first call.
    std::free(p.words);
    p.words = nullptr;
    p.count = count;
    // Pools are numbered back to back, so they must be set up in rising order of m. Counts of 24,
    // 32 and 8 give first numbers 0, 24 and 56.
    p.first = m == 0 ? 0 : pools[m - 1].first + pools[m - 1].count;
    if (count == 0)
        return ZV_OK;
    p.words = static_cast<ZV_U32 *>(std::calloc(count, sizeof(ZV_U32)));
    if (!p.words) {
        // With no words the pool must count as empty, or the next pool would be numbered after
        // entries that do not exist.
        p.count = 0;
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    }
    return ZV_OK;
}

void ZVI_TransTsatsFree(ZVI_trans_tsat_pool *pools, ZV_U32 m)
{
    std::free(pools[m].words);
    // The count and first number stay, but a null pointer makes both get and free refuse the pool.
    pools[m].words = nullptr;
}

// Takes the lowest entry whose low byte is zero and returns its number across the pools. On
// failure the caller's number is left as it was.
ZV_status ZVI_TransTsatGet(ZVI_trans_tsat_pool *pool, ZV_U32 *number)
{
    if (pool->words)
        for (ZV_U32 i = 0; i < pool->count; i++)
            if ((pool->words[i] & 0xFF) == 0) {
                pool->words[i] = 1;
                *number = i + pool->first;
                return ZV_OK;
            }
    return ZVI_ERROR(ZV_ERR_NO_FREE_CHANNEL);
}

ZV_status ZVI_TransTsatFree(ZVI_trans_tsat_pool *pool, ZV_U32 number)
{
    // A number below the pool wraps to a large value and fails the range test too: 20 in a pool
    // starting at 24 gives 0xFFFFFFFC.
    const ZV_U32 i = number - pool->first;
    if (i >= pool->count || !pool->words)
        return ZVI_ERROR(ZV_ERR_TRANS_CHANNEL_FREE);
    pool->words[i] = 0;
    return ZV_OK;
}

/* ---- TMR info ---- */

ZVI_tmr_info *ZVI_TransTmrInfoCreate(const ZVI_tdi_port_record *port, ZV_U32, ZV_U32 entry, ZV_U32 first_slot,
                                     ZV_U32 offset)
{
    // Zeroed memory gives the node no users and no successor, so it can be appended as the list's
    // tail.
    auto *n = static_cast<ZVI_tmr_info *>(std::calloc(1, sizeof(ZVI_tmr_info)));
    if (!n)
        return nullptr;
    n->tmr = entry;
    n->count = port->tmr[entry].count;
    // Slot maps have 32 bits, so the offset wraps: 40 becomes 8.
    n->offset = offset & 0x1F;
    n->position = first_slot;
    return n;
}

void ZVI_TransTmrInfoFree(ZVI_tmr_info **list)
{
    for (ZVI_tmr_info *n = *list; n;) {
        // The successor is read before the node holding it is freed.
        ZVI_tmr_info *next = n->next;
        std::free(n);
        n = next;
    }
    *list = nullptr;
}

// Adds one user to each node in the set. Only a node's first user changes the entry's flags and
// writes it to the chip.
ZV_status ZVI_TransTmrUp(ZV_U32 chip, ZVI_tdi_trans_device *d, ZVI_tdi_port_record *p, const ZV_U32 *tmr_set,
                         ZV_U8 cas_field)
{
    ZV_status s = ZV_OK;
    tmr_each_node(*d, tmr_set, [&](ZVI_tmr_info &n) {
        ZVI_tmr_entry &t = p->tmr[n.tmr];
        if (n.uses == 0 && t.protocol == ZVI_TDI_PROTO_TRANS) {
            t.flags = static_cast<ZV_U8>(t.flags | cas_field);
            // After the first failed write no more are tried, and that first error is the one
            // returned.
            if (!ZV_ERROR_P(s))
                s = ZVI_HwTdiWriteTmrSlot(chip, d->port_number, p, n.tmr);
        }
        // Counted even after a failed write, so a caller can undo the whole set with
        // ZVI_TransTmrDown.
        n.uses++;
    });
    return s;
}

void ZVI_TransTmrDown(ZV_U32 chip, ZVI_tdi_trans_device *d, ZVI_tdi_port_record *p, const ZV_U32 *tmr_set,
                      ZV_U8 off_bits)
{
    tmr_each_node(*d, tmr_set, [&](ZVI_tmr_info &n) {
        // A node without users is skipped, which keeps the count from wrapping. Only the last
        // user's departure clears the bits.
        if (n.uses > 0 && --n.uses == 0) {
            p->tmr[n.tmr].flags = static_cast<ZV_U8>(p->tmr[n.tmr].flags & ~off_bits);
            (void)ZVI_HwTdiWriteTmrSlot(chip, d->port_number, p, n.tmr);
        }
    });
}

// Turns slot numbers into a bit map and the list nodes that hold them. The list must be in rising
// position order, and a non-null nodes array needs room for one node per slot.
ZV_status ZVI_MapSlotsToReg(ZVI_tmr_info *list, ZV_U32 count, const ZV_U32 *slots, ZVI_tmr_info **nodes,
                            ZV_U32 *node_count, ZV_U32 *slot_map)
{
    if (count == 0) {
        *node_count = 0;
        *slot_map = 0;
        return ZV_OK;
    }
    /* A slot map has 32 bits: more slots than that cannot be told apart. */
    if (count > kMaxSlots || !slots)
        return ZVI_ERROR(ZV_ERR_TRANS_SLOTS_ALLOCATION);
    ZV_U32 s[kMaxSlots];
    std::copy(slots, slots + count, s);
    // Sorting a copy lets one pass over the list match everything and leaves the caller's order
    // alone.
    std::sort(s, s + count);
    // All slots must share one group of 32: 30 and 31 pass, 31 and 32 do not.
    for (ZV_U32 i = 1; i < count; i++)
        if ((s[i] >> 5) != (s[0] >> 5))
            return ZVI_ERROR(ZV_ERR_TRANS_CH_SLOTS_NOT_IN_ONE_FRAME);
    ZV_U32 map = 0, used = 0, i = 0;
    ZVI_tmr_info *found[kMaxSlots];
    for (ZVI_tmr_info *n = list; n && i < count; n = n->next) {
        // The count is one less than the number of slots, so this bound is inclusive: position 4
        // with count 3 covers 4 to 7.
        const ZV_U32 last = n->position + n->count;
        if (s[i] < n->position || s[i] > last)
            continue;
        while (i < count && s[i] >= n->position && s[i] <= last) {
            // The top bit is offset 0. Slot 10 in a node at position 8 with offset 0 sets
            // 0x20000000; a duplicate sets the same bit again.
            map |= 0x80000000u >> ((s[i] - n->position + n->offset) & 31);
            i++;
        }
        if (used < kMaxSlots)
            found[used++] = n;
    }
    // A slot left over lies in no transparent entry.
    if (i < count)
        return ZVI_ERROR(ZV_ERR_TRANS_SLOTS_ALLOCATION);
    if (nodes)
        std::copy(found, found + used, nodes);
    *node_count = used;
    *slot_map = map;
    return ZV_OK;
}

// Rebuilds the device's list from the port's TMR entries. The old nodes go first, and their user
// counts with them.
ZV_status ZVI_CollectTransSlots(ZVI_tdi_port_record *port, ZV_handle, ZVI_tdi_trans_device *device)
{
    ZVI_TransTmrInfoFree(&device->tmr);
    ZVI_tmr_info **tail = &device->tmr;
    ZV_U32 position = 0, trans = 0, other = 0;
    for (ZV_U32 k = 0; k < ZVI_TMR_ENTRIES; k++) {
        const ZVI_tmr_entry &e = port->tmr[k];
        if (e.protocol == ZVI_TDI_PROTO_TRANS) {
            // Position counts the slots of all protocols, the offset only transparent ones. After
            // 4 foreign slots, the first transparent node has position 4 and offset 0.
            ZVI_tmr_info *n = ZVI_TransTmrInfoCreate(port, 0, k, position, trans);
            if (!n) {
                ZVI_TransTmrInfoFree(&device->tmr);
                return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
            }
            *tail = n;
            tail = &n->next;
            trans += e.count + 1u;
        } else {
            other += e.count + 1u;
        }
        position += e.count + 1u;
        // Tested after the entry is counted, because the last entry's own slots belong to the
        // frame.
        if (e.flags & ZVI_TMR_LAST)
            break;
    }
    ZV_status s = ZV_OK;
    if (device->multiframes > 0 && other != 0)
        s = ZVI_ERROR(ZV_ERR_NO_MULTI_PROTOCOLS_WITH_TRANS_MULTIFRAME);
    else if ((t1_mode(device->mode) && trans > kT1Slots) ||
             (e1_mode(device->mode) && device->multiframes == 0 && trans > kE1Slots))
        s = ZVI_ERROR(ZV_ERR_TRANS_SLOTS_ALLOCATION);
    // A refused layout leaves the device with an empty list, not a partial one.
    if (ZV_ERROR_P(s))
        ZVI_TransTmrInfoFree(&device->tmr);
    return s;
}

// Limits only rise here, so dst must hold valid values beforehand.
void ZVI_SetTransLimits(ZV_port_trans_limits *dst, const ZV_port_trans_limits *src)
{
    for (ZV_U32 i = 0; i < 4; i++) {
        dst->tx[i] = std::max(dst->tx[i], src->tx[i]);
        dst->rx[i] = std::max(dst->rx[i], src->rx[i]);
    }
}

/* ---- CAS tables ---- */

ZV_status ZVI_CasTableEntrySet(ZVI_cas_table *table, ZV_U32 m, ZV_U32 mode, ZV_U32 slot_map, ZV_U32 *position)
{
    if (m >= ZVI_TRANS_MULTIFRAMES || !table->block[m])
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZV_U8 bytes[ZVI_TRANS_CAS_POSITIONS];
    ZV_U32 r = 0;
    for (ZV_U32 s = 0; s < 32; s++)
        if (slot_map & (0x80000000u >> s))
            bytes[r++] = cas_byte(mode, s);
    if (r == 0)
        return ZVI_ERROR(ZV_ERR_CAS_SLOTS_OVERFLOW);
    ZV_U8 *used = table->used[m];
    // First fit for r adjoining free positions. With positions 0 to 2 used and r = 2, the run
    // starts at 3.
    ZV_U32 start = 0, run = 0;
    for (ZV_U32 p = 0; p < ZVI_TRANS_CAS_POSITIONS && run < r; p++) {
        if (used[p]) {
            run = 0;
            start = p + 1;
        } else {
            run++;
        }
    }
    if (run < r)
        return ZVI_ERROR(ZV_ERR_CAS_SLOTS_OVERFLOW);
    // Marked only once the run fits; ZVI_CasTableEntryClear finds the end by it.
    bytes[r - 1] |= kCasLast;
    for (ZV_U32 k = 0; k < r; k++) {
        zvl_be_store8(table->block[m] + start + k, bytes[k]);
        used[start + k] = 1;
    }
    *position = start;
    return ZV_OK;
}

// Frees the run by its used flags and leaves the table bytes in place. The position must be the
// one ZVI_CasTableEntrySet returned.
ZV_status ZVI_CasTableEntryClear(ZVI_cas_table *table, ZV_U32 m, ZV_U32 position)
{
    if (m >= ZVI_TRANS_MULTIFRAMES || !table->block[m])
        return ZV_OK;
    /* Bounded by the table: a run whose last mark was overwritten ends at position 31. */
    for (ZV_U32 p = position; p < ZVI_TRANS_CAS_POSITIONS; p++) {
        table->used[m][p] = 0;
        // Checked after the flag is cleared, so the marked position is freed as well.
        if (zvl_be_load8(table->block[m] + p) & kCasLast)
            break;
    }
    return ZV_OK;
}

ZV_U32 ZVI_CasFrameAllocate(ZV_U32 vbank, ZV_U32 bytes) { return ZVI_memalloc(vbank, bytes, 64); }

} // extern "C"
