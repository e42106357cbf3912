/*
 * Interworking FIFOs and queue-node descriptor rings (see zvi_iw_fifo.h).
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_fifo.h"

#include <vector>

#include "core/features/zvi_dps.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_sys_init.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "core/host_io/zvi_host_receive.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "hardware/zelvane3/zvi_hw_fmu_bases.h"
#include "hardware/zelvane3/zvi_hw_fmu_detail.h"
#include "hardware/zelvane3/zvi_hw_fmu_fbp.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "hardware/zelvane3/zvi_hw_variant.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_chip_list.h"

static_assert(ZVI_IW_FIFO_OWNER_QNODE == ZVI_FIFO_OWNER_QNODE, "host receive finds a descriptor's queue node by this mark");

namespace {

using namespace zvi::iw;
namespace bd = zvi::iw::bd;

constexpr ZV_U32 kFifosPerZmm = 16; /* FIFOs 0-15 serve queue nodes */
constexpr ZV_U32 kHspiFirst = 11, kHspiLast = 14;

/* A created IW queue node and what it needs. */
struct Node {
    ZVI_qnode_record *record;
    ZV_U32 fifos;   /* 1 or 4 */
    ZV_U32 buffers; /* descriptors of each ring */
};

ZV_U32 buffers_of(const ZVI_qnode_record &n)
{
    return n.kind == ZVI_QNODE_KIND_IW_MULTICAST ? n.body.multicast.num_buffers : n.body.iw.num_buffers;
}

ZV_U32 bd_size_of(const ZVI_qnode_record &n)
{
    if (n.kind == ZVI_QNODE_KIND_IW_MULTICAST)
        return ZVI_IW_BD_MULTICAST_SIZE;
    return n.body.iw.second_mode ? ZVI_IW_BD_WIDE_SIZE : ZVI_IW_BD_SIZE;
}

/* A weighted node's buffers: those of all its pools. */
ZV_U32 weighted_buffers(const ZVI_qnode_record &n)
{
    ZV_U32 sum = 0;
    for (ZV_U32 k = 0; k < n.body.weighted.count && k < ZVI_QNODE_POOLS; k++)
        if (const ZVI_npool *p = n.body.weighted.slot[k])
            sum += p->count;
    return sum;
}

/* Hierarchical nodes: mode words of ZVI_qnode_hier, and the bounded walk
   over their groups and pools. */
constexpr ZV_U32 kHierTwoGroups = 0, kHierOneGroup = 1;
ZV_U32 hier_groups(const ZVI_qnode_hier &h) { return h.groups < ZVI_QNODE_GROUPS ? h.groups : ZVI_QNODE_GROUPS; }
ZV_U32 hier_pools(const ZVI_qnode_hier &h, ZV_U32 g)
{
    return h.group[g].count < ZVI_QNODE_POOLS ? h.group[g].count : ZVI_QNODE_POOLS;
}

/* The host view of bank 0 of a memory bus, where the pools' bus areas lie. */
uintptr_t bus_area_host(const ZVI_memory_map *map, ZV_U32 bus)
{
    return ZVI_MemoryOffsetOfVbank(ZVI_MemoryVbankOfBusBank(map, bus, 0));
}

/* The FBP groups of one hierarchical node (255: none). */
struct HierGroups {
    ZV_U32 l1 = ZVI_QNODE_FIFO_NONE;
    ZV_U32 l2[ZVI_QNODE_GROUPS] = {ZVI_QNODE_FIFO_NONE, ZVI_QNODE_FIFO_NONE};
    ZV_U32 l3[ZVI_QNODE_GROUPS][ZVI_QNODE_POOLS] = {};
};

/* The selector (0-3) of the first index range of `per` groups, from the
   range of selector 3 (the lowest indices) down, that still has a free
   group; 4 when every range is full. */
template <typename Get> ZV_U32 free_range(ZV_U32 per, Get allocated)
{
    for (ZV_U32 s = ZVI_FBP_L1_GROUPS; s-- > 0;)
        for (ZV_U32 i = (3 - s) * per; i < (4 - s) * per; i++)
            if (!allocated(i))
                return s;
    return ZVI_FBP_L1_GROUPS;
}

/* The node's FBP groups, all selecting by strict priority (the first group,
   on the high-priority buses, before the second; a group's pools in order):
   an L1 group over the two groups' L2 groups, an L2 group over each group's
   L3 groups, one L3 group per pool; one group has no L1 group, one group of
   one pool a standalone L3 group. Each pool's L3 group is kept in the
   node's FIFO byte of the pool. */
ZV_status hier_groups_create(ZV_U32 chip, ZVI_qnode_hier &h, HierGroups &out)
{
    ZVI_fmu_state *state = zvi::fmu::state_of(chip);
    if (state == nullptr || state->fbp == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 strict = ZVI_FBP_STRICT;
    if (h.mode == kHierTwoGroups)
        if (ZV_status s = ZVI_FmuFbpL1GroupCreate(chip, ZVI_FBP_STRICT, &strict, &out.l1); ZV_ERROR_P(s))
            return s;
    if (h.mode == kHierTwoGroups || h.mode == kHierOneGroup) {
        for (ZV_U32 g = 0; g < hier_groups(h); g++) {
            ZV_U32 selector = out.l1;
            ZV_U16 parent = static_cast<ZV_U16>(out.l1);
            if (h.mode == kHierOneGroup) {
                selector = free_range(ZVI_FBP_CHILDREN, [&](ZV_U32 i) { return state->fbp->l2[i].allocated != 0; });
                parent = ZVI_FBP_NO_PARENT;
                if (selector >= ZVI_FBP_L1_GROUPS)
                    return ZVI_ERROR(ZV_ERR_FMU_L2_GROUP_ALLOCATION);
            }
            if (ZV_status s = ZVI_FmuFbpL2GroupCreate(chip, static_cast<ZV_U8>(selector), ZVI_FBP_STRICT, &strict,
                                                      parent, &out.l2[g]);
                ZV_ERROR_P(s))
                return s;
            for (ZV_U32 k = 0; k < hier_pools(h, g); k++) {
                if (ZV_status s = ZVI_FmuFbpL3GroupCreate(chip, 0, ZVI_FBP_STRICT, &strict,
                                                          static_cast<ZV_U16>(out.l2[g]), &out.l3[g][k]);
                    ZV_ERROR_P(s))
                    return s;
                h.group[g].fifo[k] = static_cast<ZV_U8>(out.l3[g][k]);
            }
        }
        return ZV_OK;
    }
    /* One group of one pool: a standalone L3 group. */
    const ZV_U32 selector =
        free_range(ZVI_FBP_L3_GROUPS / ZVI_FBP_L1_GROUPS, [&](ZV_U32 i) { return state->fbp->l3[i].allocated != 0; });
    if (selector >= ZVI_FBP_L1_GROUPS)
        return ZVI_ERROR(ZV_ERR_FMU_L3_GROUP_ALLOCATION);
    if (ZV_status s = ZVI_FmuFbpL3GroupCreate(chip, static_cast<ZV_U8>(selector), ZVI_FBP_STRICT, &strict,
                                              ZVI_FBP_NO_PARENT, &out.l3[0][0]);
        ZV_ERROR_P(s))
        return s;
    h.group[0].fifo[0] = static_cast<ZV_U8>(out.l3[0][0]);
    return ZV_OK;
}

/* A dedicated HSPI FIFO is made by the HSPI receive allocation, which acts
   only while a high-speed packet port uses the HSPI. Without one, the node
   bound to that FIFO gets it here like any other node's: skipped by both, its
   FIFO would never exist and every channel on the node would be refused. */
bool hspi_dedicated(ZV_U32 chip, ZV_U32 fifo)
{
    return fifo >= kHspiFirst && fifo <= kHspiLast && ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_IW_HSPI_FEATURE) &&
           zvi::module_value<&ZVI_service_ops::hspi_in_use>(0, chip) != 0;
}

/* Writes a ring of n descriptors of `size` bytes at `ring` over n buffers of
   `buffer_size` bytes at `buffers`. */
void write_ring(const ChipBlock &ring, ZV_U32 n, ZV_U32 size, ZV_U32 buffers, ZV_U32 buffer_size, ZV_U32 control)
{
    for (ZV_U32 i = 0; i < n; i++) {
        const uintptr_t d = ring.host + i * size;
        bd::Next::store(d, i + 1 < n ? ring.bus + (i + 1) * size : 0);
        bd::Buffer::store(d, buffers + i * buffer_size);
        bd::Control::store(d, control);
    }
}

/* n buffers for a descriptor ring over `pool`, on the pool's bank: blocks of
   the pool's own size, adopted by the pool. A host send gives a ring buffer
   to the pool in exchange for the application's, and a host receive hands
   one to the application, which gives it back to the pool: each must be a
   block the pool knows, with room for the pool's data offset. 0 when the
   memory cannot be had. */
ZV_U32 ring_buffers(ZVI_npool *pool, ZV_U32 n)
{
    const uint64_t bytes = uint64_t{n} * pool->block_size;
    if (bytes == 0 || bytes > 0xFFFFFFFFull)
        return 0;
    const ZV_U32 buffers = ZVI_memalloc(pool->vbank, static_cast<ZV_U32>(bytes), ZVI_IW_BUFFER_ALIGN);
    if (buffers == 0 || ZV_ERROR_P(ZVI_NpoolAdopt(pool, buffers, n)))
        return 0;
    return buffers;
}

/* The descriptor area of a queue node with buffers: one ring of `buffers`
   descriptors for each of its `fifos` FIFOs, side by side, so that no
   descriptor sits in two FIFOs. An FMU-queued node answers the area its FMU
   base maps (sized for all its rings, ZVI_HwNodeAlloc); any other node gets
   it here. 0 when it cannot be had. */
ZV_U32 node_area(ZVI_alloc_context *a, ZVI_qnode_record &node, ZV_U32 buffers, ZV_U32 fifos)
{
    const uint64_t total = uint64_t{buffers} * fifos;
    if (total * bd_size_of(node) > 0xFFFFFFFFull)
        return 0;
    ZV_U32 count = 0, remaining = static_cast<ZV_U32>(total);
    return ZVI_QnodeIwBdAlloc(a->chip, &node, a->memory, bd_size_of(node), &count, &remaining);
}

/* FIFO k of a queue node: empty without buffers, else ring k of the node's
   area over buffers of its own, prefilled and protected. */
ZV_status node_fifo(ZVI_alloc_context *a, ZVI_qnode_record &node, ZV_U32 buffers, ZV_U32 area, ZV_U8 bus,
                    ZV_U32 k)
{
    const ZV_U32 fifo = node.fifo + k;
    if (buffers == 0)
        return ZVI_ZmmFifoAllocate(a->chip, bus, fifo, 0, 0, 0, 0, ZVI_IW_FIFO_OWNER_QNODE,
                                   reinterpret_cast<uintptr_t>(&node));
    ZVI_npool *pool = node.pool;
    if (pool == nullptr)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    const ZV_U32 size = bd_size_of(node);
    const ZV_U32 buffer_bus = ring_buffers(pool, buffers);
    if (buffer_bus == 0)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    const ZV_U32 ring_bus = area + k * buffers * size;
    const ChipBlock ring{ring_bus, ZVI_MemoryOffsetOfVirtualBus(a->memory, ZVI_IW_FIFO_VBUS) + ring_bus};
    const ZV_U32 control = bd::Control::pack(bd::Control::vbus15(~ZV_U32{bus} & 3), bd::Control::fifo(fifo),
                                             bd::Control::pool_bus(pool->bus));
    write_ring(ring, buffers, size, buffer_bus, pool->block_size, control);
    const ZV_U32 last = ring_bus + (buffers - 1) * size;
    if (ZV_status s = ZVI_ZmmFifoAllocate(a->chip, bus, fifo, ring_bus, last, buffers, buffers,
                                          ZVI_IW_FIFO_OWNER_QNODE, reinterpret_cast<uintptr_t>(&node));
        ZV_ERROR_P(s))
        return s;
    return ZVI_HwZmmFifoCorruptionProtectionSet(a->chip, bus, fifo, ring_bus, last + size);
}

} // namespace

extern "C" {

ZV_status ZVI_IwOverflowAllocate(ZV_U32 chip)
{
    if (ZVI_SysRecordInstall(chip, ZVI_RES_IW_OVERFLOW, sizeof(ZVI_iw_overflow_module)) == nullptr)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    return ZV_OK;
}

void ZVI_IwOverflowSet(ZV_U32 chip, ZVI_qnode_record *node, ZV_U32 pool_type)
{
    (void)pool_type;
    if (ZVI_iw_overflow_module *r = zvi::find<zvi::slot::IwOverflow>(chip)) {
        r->qnode = node;
        r->enabled = 1;
    }
}

ZV_status ZVI_FifoAllocIwOverflow(ZVI_alloc_context *a)
{
    ZVI_iw_overflow_module *r = zvi::find<zvi::slot::IwOverflow>(a->chip);
    if (r == nullptr || !r->enabled || r->qnode == nullptr)
        return ZV_OK;
    ZVI_qnode_record &node = *static_cast<ZVI_qnode_record *>(r->qnode);
    ZVI_npool *pool = node.pool;
    const ZV_U32 n = node.body.iw.num_buffers;
    if (pool == nullptr || n == 0)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    const ChipBlock ring = chip_alloc(a->memory, ZVI_IW_FIFO_VBUS, uint64_t{n} * ZVI_IW_BD_SIZE, ZVI_IW_BD_SIZE);
    if (!ring)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    const ZV_U32 buffers = ring_buffers(pool, n);
    if (buffers == 0)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    write_ring(ring, n, ZVI_IW_BD_SIZE, buffers, pool->block_size,
               bd::Control::pack(bd::Control::pool_bus(pool->bus), bd::Control::fifo(ZVI_IW_OVERFLOW_FIFO)));
    r->ring_bus = ring.bus;
    r->ring_host = ring.host;
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(a->memory, ZVI_IW_FIFO_VBUS);
    const ZV_U32 last = ring.bus + (n - 1) * ZVI_IW_BD_SIZE;
    if (ZV_status s = ZVI_ZmmFifoAllocate(a->chip, bus, ZVI_IW_OVERFLOW_FIFO, ring.bus, last, n, n,
                                          ZVI_IW_FIFO_OWNER_OVERFLOW, reinterpret_cast<uintptr_t>(&node));
        ZV_ERROR_P(s))
        return s;
    return ZVI_HwZmmFifoCorruptionProtectionSet(a->chip, bus, ZVI_IW_OVERFLOW_FIFO, ring.bus, last + ZVI_IW_BD_SIZE);
}

ZV_status ZVI_FifoAllocIw(ZVI_alloc_context *a)
{
    const ZVI_object_block *block = zvi::find<zvi::slot::QNodes>(a->chip);
    if (block == nullptr)
        return ZV_OK;
    std::vector<Node> ordered;
    std::vector<ZVI_qnode_record *> hier;
    std::vector<ZV_S32> fmu_list;
    bool fmu_queued = false;
    ZV_U32 needed = 0, linked = 0;
    ZV_U32 bus_totals[ZVI_FBP_BUSES] = {};
    for (ZV_U32 i = 0; i < block->max; i++) {
        ZVI_qnode_record *n = zvi::find<zvi::slot::QNode>(a->chip, i);
        if (n == nullptr || !(n->in_use & ZVI_QNODE_IN_USE))
            continue;
        switch (n->kind) {
        case ZVI_QNODE_KIND_IW:
        case ZVI_QNODE_KIND_IW_MULTICAST: {
            const ZV_U32 fifos = n->kind == ZVI_QNODE_KIND_IW && n->body.iw.jumbo ? 4 : 1;
            ordered.push_back({n, fifos, buffers_of(*n)});
            needed += fifos;
            break;
        }
        case ZVI_QNODE_KIND_IW_WEIGHTED:
            ordered.push_back({n, 1, weighted_buffers(*n)});
            needed += 1;
            break;
        case ZVI_QNODE_KIND_IW_HIER: {
            const ZVI_qnode_hier &h = n->body.hier;
            for (ZV_U32 g = 0; g < hier_groups(h); g++)
                for (ZV_U32 k = 0; k < hier_pools(h, g); k++) {
                    const ZVI_npool *bd = h.group[g].bd_slot[k];
                    if (bd == nullptr || bd->bus >= ZVI_FBP_BUSES || h.group[g].data_slot[k] == nullptr)
                        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
                    if (bd->reserve != 0) {
                        needed += 1;
                        linked += bd->reserve;
                    }
                    bus_totals[bd->bus] += bd->count;
                }
            hier.push_back(n);
            continue;
        }
        default:
            continue;
        }
        fmu_list.push_back(static_cast<ZV_S32>(i));
        fmu_queued = fmu_queued || (n->option_bits & ZVI_QNODE_OPTION);
    }
    if (ordered.empty() && hier.empty())
        return ZV_OK;
    /* The FMU-queued nodes' descriptor areas, behind their FMU bases. */
    if (fmu_queued) {
        fmu_list.push_back(ZVI_FMU_NODE_LIST_END);
        if (ZV_status s = ZVI_HwNodeAlloc(a->chip, a->memory, fmu_list.data(), block); ZV_ERROR_P(s))
            return s;
    }
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(a->memory, ZVI_IW_FIFO_VBUS);
    if (bus >= ZVI_ZMMS || a->free_fifos == nullptr || a->free_fifos[bus] < needed)
        return ZVI_ERROR(ZV_ERR_INSUFFICIENT_FIFOS);
    for (Node &n : ordered) {
        ZVI_qnode_record &node = *n.record;
        if (node.kind == ZVI_QNODE_KIND_IW_WEIGHTED)
            continue;
        if (node.fifo != ZVI_QNODE_FIFO_NONE && hspi_dedicated(a->chip, node.fifo))
            continue;
        if (node.fifo == ZVI_QNODE_FIFO_NONE) {
            ZV_U32 found = 0, first = 0;
            ZVI_FifoBlockFind(0, kFifosPerZmm - 1, a->fifos, bus, &found, &first, n.fifos, 1);
            if (!found)
                return ZVI_ERROR(ZV_ERR_INSUFFICIENT_FIFOS);
            node.fifo = static_cast<ZV_U8>(first);
        }
        ZV_U32 area = 0;
        if (n.buffers != 0) {
            area = node_area(a, node, n.buffers, n.fifos);
            if (area == 0)
                return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
        }
        for (ZV_U32 k = n.fifos; k-- > 0;) {
            if (ZV_status s = node_fifo(a, node, n.buffers, area, bus, k); ZV_ERROR_P(s))
                return s;
            a->free_fifos[bus]--;
        }
    }
    for (Node &n : ordered)
        if (n.record->kind == ZVI_QNODE_KIND_IW_WEIGHTED)
            if (ZV_status s = ZVI_FifoAllocMdbQ(a, n.record); ZV_ERROR_P(s))
                return s;
    if (hier.empty())
        return ZV_OK;
    /* The hierarchical pools' descriptor areas: one per bus, and one for the
       FIFO-linked rings. Their running addresses belong to this commit of
       this chip only. */
    ZV_U32 bases[ZVI_FBP_BUSES] = {};
    ZV_U32 ring_base = 0;
    if (ZV_status s = ZVI_HwFmuFbpHierqBdBaseMalloc(a->chip, bus_totals, bases, &ring_base, linked); ZV_ERROR_P(s))
        return s;
    for (ZVI_qnode_record *n : hier) {
        ZVI_iw_hier_bds bds{};
        if (ZV_status s = ZVI_HierqConnBdPools(a->chip, n, bases, &bds); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_FifoAllocHierQ(a, n, &bds, &ring_base); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

ZV_status ZVI_FifoAllocMdbQ(ZVI_alloc_context *a, ZVI_qnode_record *node)
{
    const ZVI_qnode_weighted &w = node->body.weighted;
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(a->memory, ZVI_IW_FIFO_VBUS);
    if (bus >= ZVI_ZMMS || a->free_fifos == nullptr || a->free_fifos[bus] == 0)
        return ZVI_ERROR(ZV_ERR_INSUFFICIENT_FIFOS);
    if (node->fifo == ZVI_QNODE_FIFO_NONE) {
        ZV_U32 found = 0, first = 0;
        ZVI_FifoBlockFind(0, kFifosPerZmm - 1, a->fifos, bus, &found, &first, 1, 0);
        if (!found)
            return ZVI_ERROR(ZV_ERR_INSUFFICIENT_FIFOS);
        node->fifo = static_cast<ZV_U8>(first);
    }
    const ZV_U32 total = weighted_buffers(*node);
    if (total == 0)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    ZV_U32 count = 0, remaining = total;
    const ZV_U32 ring_bus = ZVI_QnodeIwBdAlloc(a->chip, node, a->memory, ZVI_IW_BD_SIZE, &count, &remaining);
    if (ring_bus == 0)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    const ChipBlock ring{ring_bus, ZVI_MemoryOffsetOfVirtualBus(a->memory, ZVI_IW_FIFO_VBUS) + ring_bus};
    /* Every pool's buffers, their descriptors one ring in pool order. */
    ZV_U32 at = 0;
    for (ZV_U32 k = 0; k < w.count && k < ZVI_QNODE_POOLS; k++) {
        ZVI_npool *pool = w.slot[k];
        if (pool == nullptr || pool->count == 0)
            continue;
        const ZV_U32 buffers = ring_buffers(pool, pool->count);
        if (buffers == 0)
            return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
        const ChipBlock part{ring.bus + at * ZVI_IW_BD_SIZE, ring.host + at * ZVI_IW_BD_SIZE};
        write_ring(part, pool->count, ZVI_IW_BD_SIZE, buffers, pool->block_size,
                   bd::Control::pack(bd::Control::fifo(node->fifo), bd::Control::pool_bus(pool->bus)));
        if (at != 0) /* the previous pool's last descriptor leads into this pool's first */
            bd::Next::store(ring.host + (at - 1) * ZVI_IW_BD_SIZE, part.bus);
        at += pool->count;
    }
    const ZV_U32 last = ring_bus + (total - 1) * ZVI_IW_BD_SIZE;
    if (ZV_status s = ZVI_ZmmFifoAllocate(a->chip, bus, node->fifo, ring_bus, last, total, total,
                                          ZVI_IW_FIFO_OWNER_QNODE, reinterpret_cast<uintptr_t>(node));
        ZV_ERROR_P(s))
        return s;
    a->free_fifos[bus]--;
    return ZV_OK;
}

ZV_status ZVI_HierqConnBdPools(ZV_U32 chip, const ZVI_qnode_record *node, ZV_U32 bases[ZVI_FBP_BUSES],
                               ZVI_iw_hier_bds *bds)
{
    (void)chip;
    const ZVI_qnode_hier &h = node->body.hier;
    for (ZV_U32 g = 0; g < hier_groups(h); g++)
        for (ZV_U32 k = 0; k < hier_pools(h, g); k++) {
            const ZVI_npool &bd = *h.group[g].bd_slot[k];
            ZV_U32 &base = bases[bd.bus];
            bds->first[g][k] = base;
            base += ZVI_IW_BD_SIZE * (bd.count - 1);
            bds->last[g][k] = base;
            base += ZVI_IW_BD_SIZE;
        }
    return ZV_OK;
}

ZV_status ZVI_FifoAllocHierQ(ZVI_alloc_context *a, ZVI_qnode_record *node, const ZVI_iw_hier_bds *bds,
                             ZV_U32 *ring_base)
{
    ZVI_qnode_hier &h = node->body.hier;
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(a->memory, ZVI_IW_FIFO_VBUS);
    if (bus >= ZVI_ZMMS || a->free_fifos == nullptr)
        return ZVI_ERROR(ZV_ERR_INSUFFICIENT_FIFOS);
    HierGroups groups;
    if (ZV_status s = hier_groups_create(a->chip, h, groups); ZV_ERROR_P(s))
        return s;
    const ZV_U32 vbus15 = ~ZV_U32{bus} & 3;
    ZV_U32 total = 0;
    for (ZV_U32 g = 0; g < hier_groups(h); g++)
        for (ZV_U32 k = 0; k < hier_pools(h, g); k++) {
            const ZVI_npool &bd = *h.group[g].bd_slot[k];
            ZVI_npool *data = h.group[g].data_slot[k];
            const ZV_U32 l3 = groups.l3[g][k];
            /* The pool's descriptors in its bus area, each over a buffer of
               its data pool, returning to the pool's L3 group. */
            const ZV_U32 control = bd::Control::pack(bd::Control::hierarchical(1), bd::Control::vbus15(vbus15),
                                                     bd::Control::fifo(l3 & 0xF), bd::Control::pool_bus(data->bus));
            const uintptr_t host = bus_area_host(a->memory, bd.bus) + bds->first[g][k];
            for (ZV_U32 i = 0; i < bd.count; i++) {
                const ZV_U32 buffer = ZVI_NpoolAlloc(data);
                if (buffer == 0)
                    return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
                bd::Buffer::store(host + i * ZVI_IW_BD_SIZE, buffer);
                bd::Control::store(host + i * ZVI_IW_BD_SIZE, control);
            }
            total += bd.count;
            /* The FIFO-linked descriptors: a ring of their own on a FIFO. */
            if (bd.reserve != 0) {
                if (a->free_fifos[bus] == 0)
                    return ZVI_ERROR(ZV_ERR_INSUFFICIENT_FIFOS);
                ZV_U32 found = 0, fifo = 0;
                ZVI_FifoBlockFind(0, kFifosPerZmm - 1, a->fifos, bus, &found, &fifo, 1, 0);
                if (!found)
                    return ZVI_ERROR(ZV_ERR_INSUFFICIENT_FIFOS);
                const ChipBlock ring{*ring_base, ZVI_MemoryOffsetOfVirtualBus(a->memory, ZVI_IW_FIFO_VBUS) + *ring_base};
                const ZV_U32 ring_control = bd::Control::pack(bd::Control::hierarchical(1), bd::Control::vbus15(vbus15),
                                                              bd::Control::fifo(fifo), bd::Control::pool_bus(data->bus));
                for (ZV_U32 i = 0; i < bd.reserve; i++) {
                    const ZV_U32 buffer = ZVI_NpoolAlloc(data);
                    if (buffer == 0)
                        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
                    const uintptr_t d = ring.host + i * ZVI_IW_BD_SIZE;
                    bd::Next::store(d, i + 1 < bd.reserve ? ring.bus + (i + 1) * ZVI_IW_BD_SIZE : 0);
                    bd::Buffer::store(d, buffer);
                    bd::Control::store(d, ring_control);
                }
                const ZV_U32 last = ring.bus + (bd.reserve - 1) * ZVI_IW_BD_SIZE;
                if (ZV_status s = ZVI_ZmmFifoAllocate(a->chip, bus, fifo, ring.bus, last, bd.reserve, bd.reserve,
                                                      ZVI_IW_FIFO_OWNER_QNODE, reinterpret_cast<uintptr_t>(node));
                    ZV_ERROR_P(s))
                    return s;
                a->free_fifos[bus]--;
                h.group[g].ring_fifo[k] = static_cast<ZV_U8>(fifo);
                *ring_base += bd.reserve * ZVI_IW_BD_SIZE;
            }
            if (ZV_status s = ZVI_HwFmuFbpAttachFifoToLayer3g(a->chip, bd.bus, l3, bds->first[g][k], bds->last[g][k],
                                                              bd.count);
                ZV_ERROR_P(s))
                return s;
        }
    /* The node's free-buffer-pool identifier: its L1 group (two groups), the
       L2 group of its one group, or the L3 group of its one pool. */
    switch (h.mode) {
    case kHierTwoGroups:
        if (ZV_status s = ZVI_HwFmuFbpL1eL1cSet(a->chip, groups.l1, total); ZV_ERROR_P(s))
            return s;
        node->fifo = static_cast<ZV_U8>(groups.l1);
        break;
    case kHierOneGroup:
        node->fifo = static_cast<ZV_U8>(groups.l2[0]);
        break;
    default:
        node->fifo = static_cast<ZV_U8>(groups.l3[0][0]);
        break;
    }
    return ZV_OK;
}

ZV_status ZVI_FifoAllocL2Bkgnd(ZVI_alloc_context *a)
{
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(a->memory, ZVI_IW_L2_BKGND_VBUS);
    for (ZV_U32 p = 0; p < ZVI_HwUpiMaxNumGet() && p <= ZVI_PORT_UPI_LAST; p++) {
        ZV_U32 n = 0;
        if (zvi::module_value<&ZVI_service_ops::upi_l2_bkgnd>(0, a->chip, p, &n) != 1)
            continue;
        const ChipBlock list =
            chip_alloc(a->memory, ZVI_IW_L2_BKGND_VBUS, uint64_t{n} * ZVI_IW_L2_BKGND_ENTRY, ZVI_IW_L2_BKGND_ALIGN);
        if (!list)
            return ZVI_ERROR(ZV_ERR_INSUFFICIENT_BKGRND_FIFOS);
        chip_clear(list.host, n * ZVI_IW_L2_BKGND_ENTRY);
        chain(list, n, ZVI_IW_L2_BKGND_ENTRY);
        if (ZV_status s = ZVI_ZmmFifoAllocate(a->chip, bus, p, 0, 0, 0, n, ZVI_IW_FIFO_OWNER_L2_BKGND, 0);
            ZV_ERROR_P(s))
            return s;
        const ZV_U32 last = list.bus + (n - 1) * ZVI_IW_L2_BKGND_ENTRY;
        if (ZV_status s = ZVI_ZmmFifoAllocate(a->chip, bus, p + ZVI_IW_L2_BKGND_WORK, list.bus, last, n, n,
                                              ZVI_IW_FIFO_OWNER_L2_BKGND, 0);
            ZV_ERROR_P(s))
            return s;
        zvi::module_each<&ZVI_service_ops::upi_l2_bkgnd_first>(a->chip, p, list.host);
    }
    return ZV_OK;
}

ZV_status ZVI_FifoAllocIwHostTx(ZVI_alloc_context *a)
{
    ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(a->chip);
    if (g == nullptr || g->iw_tx_channels.count == 0)
        return ZV_OK;
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(a->memory, ZVI_IW_FIFO_VBUS);
    if (bus >= ZVI_ZMMS || a->fifos == nullptr)
        return ZVI_ERROR(ZV_ERR_INSUFFICIENT_FIFOS);
    const ZV_U32 count = a->fifos->count[bus];
    for (ZV_U32 first = 0; first + ZVI_IW_HOST_TX_FIFOS <= count; first += ZVI_IW_HOST_TX_FIFOS) {
        bool free = true;
        for (ZV_U32 k = 0; k < ZVI_IW_HOST_TX_FIFOS; k++)
            free = free && !ZVI_FifoBusy(a->fifos, bus, first + k);
        if (!free)
            continue;
        if (a->free_fifos && a->free_fifos[bus] < ZVI_IW_HOST_TX_FIFOS)
            break;
        for (ZV_U32 k = 0; k < ZVI_IW_HOST_TX_FIFOS; k++)
            if (ZV_status s = ZVI_ZmmFifoAllocate(a->chip, bus, first + k, 0, 0, 0, ZVI_IW_HOST_TX_FIFO_MAX,
                                                  ZVI_IW_FIFO_OWNER_HOST_TX, 0);
                ZV_ERROR_P(s))
                return s;
        g->iw_tx_channels.first_fifo = static_cast<ZV_U16>(first);
        if (g->iw_tx_channels.tgu < ZVI_TGU_COUNT)
            a->tgu->entry[g->iw_tx_channels.tgu].word1 |= first << 8;
        if (a->free_fifos)
            a->free_fifos[bus] -= ZVI_IW_HOST_TX_FIFOS;
        return ZV_OK;
    }
    return ZVI_ERROR(ZV_ERR_INSUFFICIENT_FIFOS);
}

} // extern "C"
