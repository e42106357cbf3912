/*
 * The FMU bases and the chip-memory areas mapped through them
 * (zvi_hw_fmu_bases.h says what must hold).
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_fmu"
#include "core/zvi_status.h"

#include <array>

#include "core/features/zvi_dps_global.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry.h"
#include "hardware/zelvane3/zvi_hw_fmu_bases.h"
#include "hardware/zelvane3/zvi_hw_fmu_detail.h"
#include "zv_errors.h"

using namespace zvi::fmu;

namespace {

constexpr ZV_U32 kNodeVbus = ZVI_VBUS_FBP; /* the queue-node areas' virtual bus */

/* One area of consecutive queue nodes and the base that maps it. */
struct Area {
    // The default doubles as an end marker: areas are filled from the front, so the first one
    // still holding it stops the register loop in node_areas.
    ZV_U32 base = ZVI_FMU_NO_BASE;
    ZV_U32 start = 0;  /* offset of its first node from the memory taken */
    ZV_U32 extent = 0; /* to the end of its last node */
};

/* Descriptors a node's area holds: its own count (an IW node of four FIFOs
   has a ring of that count on each, so four times it), or for a weighted
   node (which has none of its own) the buffers of its pools. */
ZV_U32 buffer_count(const ZVI_qnode_record &n)
{
    constexpr ZV_U32 kFourFifos = 4;
    switch (n.kind) {
    case ZVI_QNODE_KIND_IW:
        return n.body.iw.jumbo ? kFourFifos * n.body.iw.num_buffers : n.body.iw.num_buffers;
    case ZVI_QNODE_KIND_IW_OVERFLOW:
        return n.body.iw.num_buffers;
    case ZVI_QNODE_KIND_IW_MULTICAST:
        return n.body.multicast.num_buffers;
    case ZVI_QNODE_KIND_ATM_SWITCHING:
        return n.body.atmsw.num_buffers;
    case ZVI_QNODE_KIND_IW_LOG:
        return n.body.log.num_buffers;
    case ZVI_QNODE_KIND_IW_WEIGHTED: {
        // Bounded by the slot array as well as by the node's own count, and empty slots add
        // nothing. Pools of 100 and 50 buffers around a null slot give 150.
        ZV_U32 sum = 0;
        for (ZV_U32 k = 0; k < n.body.weighted.count && k < ZVI_QNODE_POOLS; k++)
            if (const ZVI_npool *p = n.body.weighted.slot[k])
                sum += p->count;
        return sum;
    }
    // Zero makes node_areas pass the node over in both of its walks, so a kind not handled above
    // gets no area and no base.
    default:
        return 0;
    }
}

ZV_U32 entry_size(const ZVI_qnode_record &n)
{
    if (n.kind == ZVI_QNODE_KIND_IW_MULTICAST)
        return 32;
    if (n.kind == ZVI_QNODE_KIND_IW && n.body.iw.second_mode)
        return 24;
    return 16;
}

// Divides instead of masking because a unit of 24 is not a power of two: round_up(1600, 24) is
// 1623 / 24 = 67, times 24 = 1608. The unit must not be 0.
ZV_U32 round_up(ZV_U32 v, ZV_U32 unit) { return (v + unit - 1) / unit * unit; }

/* The node a list entry names, when it takes part: created, FMU-queued. */
ZVI_qnode_record *listed(const ZVI_object_block &table, ZV_S32 index)
{
    // Bad indices and a table without records yield null, which callers treat as a node to skip,
    // not as an error.
    if (index < 0 || static_cast<ZV_U32>(index) >= table.max || !table.records || !table.record_size)
        return nullptr;
    auto *n = reinterpret_cast<ZVI_qnode_record *>(static_cast<ZV_U8 *>(table.records) +
                                                   static_cast<size_t>(index) * table.record_size);
    if (!(n->in_use & ZVI_QNODE_IN_USE) || !(n->option_bits & ZVI_QNODE_OPTION))
        return nullptr;
    return n;
}

// Returns a reference so that the first walk can store an offset in the word and the second can
// add the memory address to the same word.
ZV_U32 &area_word(ZVI_qnode_record &n, bool second) { return second ? n.weighted_bd_area : n.bd_area; }

/* What the two node-area allocations differ in. */
struct NodeAreaKind {
    bool mdb;                /* second kind: 16-byte entries, second word, local bases */
};

// Works in two walks over the list. The first lays the nodes end to end as offsets and opens a new
// base whenever the current one cannot hold the next node; then one block of memory is taken for
// the whole layout, the bases are programmed, and the second walk turns the offsets into
// addresses. Both walks must pick the same nodes and the same area word. For example, 100 entries
// of 16 bytes fill 0 to 1600, and 10 entries of 24 bytes then start at 1608 and bring the total to
// 1848.
ZV_status node_areas(const zvi::Site &site, ZV_U32 chip, const ZVI_memory_map *memory, const ZV_S32 *list,
                     const ZVI_object_block *qnodes, NodeAreaKind kind)
{
    ZVI_fmu_state *s = state_of(chip);
    if (!s || !qnodes || !list)
        return zvi::raise(site, ZV_ERR_ZDRV);
    std::array<Area, ZVI_FMU_BASES> areas{};
    // Starts the state's base table afresh on each run of the first kind; the second kind leaves
    // it as it was.
    if (!kind.mdb)
        for (ZV_U8 &b : s->qnode_base)
            b = ZVI_FMU_NO_BASE;

    ZV_S32 current = -1;
    ZV_U32 total = 0, largest = 0, first_entry = 0;
    for (const ZV_S32 *p = list; *p != ZVI_FMU_NODE_LIST_END; p++) {
        ZVI_qnode_record *n = listed(*qnodes, *p);
        if (!n)
            continue;
        const ZV_U32 entry = kind.mdb ? 16 : entry_size(*n);
        // Multiplied in 64 bits so that a huge count cannot wrap and slip under the limit. The
        // limit applies per node because a node is never split between two bases.
        const ZV_U64 bytes = ZV_U64{buffer_count(*n)} * entry;
        if (bytes > ZVI_FMU_BASE_SPAN)
            return zvi::raise(site, ZV_ERR_FMU_BASE_TOO_BIG);
        const ZV_U32 size = static_cast<ZV_U32>(bytes);
        if (size == 0)
            continue; /* no descriptors: nothing to map */
        const ZV_U32 offset = round_up(total, entry);
        // The distance from the area's start is tested on its own before the size is added, so the
        // sum is formed only for a start inside the span. A node ending exactly at the span still
        // fits.
        const bool fits = current >= 0 && offset != 0 && offset - areas[current].start < ZVI_FMU_BASE_SPAN &&
                          offset - areas[current].start + size <= ZVI_FMU_BASE_SPAN;
        if (!fits) {
            if (current + 1 >= static_cast<ZV_S32>(ZVI_FMU_BASES))
                return zvi::raise(site, ZV_ERR_NO_FREE_FMU_BASES);
            const ZV_U32 base = ZVI_FmuFreeBaseGet(s);
            if (base >= ZVI_FMU_BASES)
                return zvi::raise(site, ZV_ERR_NO_FREE_FMU_BASES);
            // Advanced only once a base has been obtained, so current stays the index of the last
            // area in use, or -1 for none.
            current++;
            areas[current] = Area{base, offset, 0};
            if (!kind.mdb)
                s->qnode_base[current] = static_cast<ZV_U8>(base);
        }
        Area &a = areas[current];
        // Tells the node which base maps it, through a pointer that may be null.
        if (n->opt_mode)
            *n->opt_mode = static_cast<ZV_U8>(a.base);
        area_word(*n, kind.mdb || n->kind == ZVI_QNODE_KIND_IW_WEIGHTED) = offset; /* relative until placed */
        a.extent = offset + size - a.start; /* padding between nodes included */
        total = offset + size;
        if (entry > largest)
            largest = entry;
        if (first_entry == 0)
            first_entry = entry;
    }
    // Nothing in the list has descriptors: no base was taken, no memory is requested and bd_base
    // keeps its value.
    if (total == 0)
        return ZV_OK;

    const ZV_U32 vbank = ZVI_MemoryVbankOfVirtualBus(memory, kNodeVbus);
    ZV_U32 address = 0;
    if (kind.mdb) {
        address = ZVI_memalloc(vbank, total, 16);
        if (!address)
            return zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION);
    } else {
        /* One entry more than the total: room to bring the start onto a
           multiple of the first node's entry size. */
        address = ZVI_memalloc(vbank, total + first_entry, largest);
        if (!address)
            return zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION);
        // The allocator aligned to the largest entry, which need not be a multiple of the first:
        // 4096 with a first entry of 24 moves up to 4104, using 8 of the 24 spare bytes.
        address = round_up(address, first_entry);
    }
    // One word serves both kinds of allocation, so it holds the start of the latest one.
    s->bd_base = address;
    if (kind.mdb && current >= 0)
        if (ZV_status st = ZVI_HwFmuBaseBusSet(chip, static_cast<ZV_U8>(areas[current].base), 0); ZV_ERROR_P(st))
            return st;
    for (const Area &a : areas) {
        if (a.base == ZVI_FMU_NO_BASE)
            break;
        // Start and length are passed in units of 8 bytes: an extent of 1848 becomes 231.
        if (ZV_status st = ZVI_HwFmuFMBXAndFMOXSet(s, static_cast<ZV_U8>(a.base), (address + a.start) >> 3,
                                                   a.extent >> 3);
            ZV_ERROR_P(st))
            return st;
    }
    // Runs after placement, when the address is known. Nodes without descriptors got no offset in
    // the first walk, so they must be skipped here too.
    for (const ZV_S32 *p = list; *p != ZVI_FMU_NODE_LIST_END; p++) {
        ZVI_qnode_record *n = listed(*qnodes, *p);
        if (n && buffer_count(*n) != 0)
            area_word(*n, kind.mdb || n->kind == ZVI_QNODE_KIND_IW_WEIGHTED) += address;
    }
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZVI_HwPktFtdCommit(ZV_U32 chip, ZV_U32 address, ZV_U32 size)
{
    // Comes first, so the parameter table is updated even when no base was reserved and nothing is
    // mapped below.
    if (ZV_status st = ZVI_DpsGlobalParamTableUpdate(chip, address, size); ZV_ERROR_P(st))
        return st;
    ZVI_fmu_state *s = state_of(chip);
    if (!s)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (size > ZVI_FMU_BASE_SPAN)
        return ZVI_ERROR(ZV_ERR_FMU_BASE_TOO_BIG);
    // The base must have been reserved beforehand by ZVI_AllocFreeBaseGet; without one the call
    // succeeds and leaves the base registers alone.
    if (s->pkt_ftd_base == ZVI_FMU_NO_BASE)
        return ZV_OK;
    return ZVI_HwFmuFMBXAndFMOXSet(s, s->pkt_ftd_base, address >> 3, size >> 3);
}

ZV_status ZVI_HwAtmCtdCommit(ZV_U32 chip, ZV_U32 address, ZV_U32 size)
{
    ZVI_fmu_state *s = state_of(chip);
    if (!s)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Checked before a base is requested, so an oversized area does not use one up.
    if (size > ZVI_FMU_BASE_SPAN)
        return ZVI_ERROR(ZV_ERR_FMU_BASE_TOO_BIG);
    const ZV_U32 base = ZVI_FmuFreeBaseGet(s);
    if (base >= ZVI_FMU_BASES)
        return ZVI_ERROR(ZV_ERR_NO_FREE_FMU_BASES);
    if (ZV_status st = ZVI_HwFmuFMBXAndFMOXSet(s, static_cast<ZV_U8>(base), address >> 3, size >> 3); ZV_ERROR_P(st))
        return st;
    // Recorded only after the mapping was written, so a failed write leaves the previous value in
    // place.
    s->atm_ctd_base = static_cast<ZV_U8>(base);
    return ZV_OK;
}

ZV_status ZVI_HwFmuFtdBdBusSet(ZV_U32 chip) { return ZVI_AllocFreeBaseGet(chip); }

// Only reserves the packet base; ZVI_HwPktFtdCommit maps memory through it later. Repeated calls
// keep the first base and return ZV_OK.
ZV_status ZVI_AllocFreeBaseGet(ZV_U32 chip)
{
    ZVI_fmu_state *s = state_of(chip);
    if (!s)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (s->pkt_ftd_base != ZVI_FMU_NO_BASE)
        return ZV_OK;
    const ZV_U32 base = ZVI_FmuFreeBaseGet(s);
    if (base >= ZVI_FMU_BASES)
        return ZVI_ERROR(ZV_ERR_NO_FREE_FMU_BASES);
    s->pkt_ftd_base = static_cast<ZV_U8>(base);
    return ZV_OK;
}

ZV_U32 ZVI_FmuGetBdAddressBase(ZV_U32 chip)
{
    const ZVI_fmu_state *s = state_of(chip);
    // 0 stands both for a chip without FMU state and for a bd_base that holds 0.
    return s ? s->bd_base : 0;
}

ZV_status ZVI_HwNodeAlloc(ZV_U32 chip, const ZVI_memory_map *memory, const ZV_S32 *list,
                          const ZVI_object_block *qnodes)
{
    return node_areas(ZVI_SITE, chip, memory, list, qnodes, NodeAreaKind{false});
}

ZV_status ZVI_HwNodeMdbAlloc(ZV_U32 chip, const ZVI_memory_map *memory, const ZV_S32 *list,
                             const ZVI_object_block *qnodes)
{
    // Shares the walk with ZVI_HwNodeAlloc, but every entry counts as 16 bytes and the address
    // goes into the node's second area word, leaving the first untouched.
    return node_areas(ZVI_SITE, chip, memory, list, qnodes, NodeAreaKind{true});
}

} // extern "C"
