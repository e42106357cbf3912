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
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "hardware/zelvane3/zvi_hw_variant.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_chip_list.h"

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

bool hspi_dedicated(ZV_U32 chip, ZV_U32 fifo)
{
    return fifo >= kHspiFirst && fifo <= kHspiLast && ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_IW_HSPI_FEATURE);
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

/* One FIFO of a queue node: empty without buffers, else a ring over its own
   buffers, prefilled and protected. */
ZV_status node_fifo(ZVI_alloc_context *a, ZVI_qnode_record &node, ZV_U32 buffers, ZV_U8 bus, ZV_U32 fifo)
{
    if (buffers == 0)
        return ZVI_ZmmFifoAllocate(a->chip, bus, fifo, 0, 0, 0, 0, ZVI_IW_FIFO_OWNER_QNODE,
                                   reinterpret_cast<uintptr_t>(&node));
    const ZVI_npool *pool = node.pool;
    if (pool == nullptr)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    const ZV_U32 size = bd_size_of(node);
    ZV_U32 count = 0, remaining = buffers;
    ZV_U32 ring_bus = ZVI_QnodeIwBdAlloc(a->chip, &node, a->memory, size, &count, &remaining);
    if (ring_bus == 0 && (node.option_bits & ZVI_QNODE_OPTION)) {
        /* A node whose FMU option keeps its own area has none until the FMU
           bases are given: its ring is allocated here, like any other. */
        const ChipBlock area = chip_alloc(a->memory, ZVI_IW_FIFO_VBUS, uint64_t{buffers} * size, size);
        ring_bus = area.bus;
        node.bd_area = area.bus;
    }
    if (ring_bus == 0)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    const ZV_U32 buffer_bus = ZVI_memalloc(pool->vbank, buffers * ZV_U32{pool->entry_size}, ZVI_IW_BUFFER_ALIGN);
    if (buffer_bus == 0 || uint64_t{buffers} * pool->entry_size > 0xFFFFFFFFull)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    const ChipBlock ring{ring_bus, ZVI_MemoryOffsetOfVirtualBus(a->memory, ZVI_IW_FIFO_VBUS) + ring_bus};
    const ZV_U32 control = bd::Control::pack(bd::Control::vbus15(~ZV_U32{bus} & 3), bd::Control::fifo(fifo),
                                             bd::Control::pool_bus(pool->bus));
    write_ring(ring, buffers, size, buffer_bus, pool->entry_size, control);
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
    const ZVI_npool *pool = node.pool;
    const ZV_U32 n = node.body.iw.num_buffers;
    if (pool == nullptr || n == 0)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    const ChipBlock ring = chip_alloc(a->memory, ZVI_IW_FIFO_VBUS, uint64_t{n} * ZVI_IW_BD_SIZE, ZVI_IW_BD_SIZE);
    if (!ring)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    const uint64_t bytes = uint64_t{n} * pool->entry_size;
    const ZV_U32 buffers = bytes > 0xFFFFFFFFull ? 0 : ZVI_memalloc(pool->vbank, ZV_U32(bytes), ZVI_IW_BUFFER_ALIGN);
    if (buffers == 0)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    write_ring(ring, n, ZVI_IW_BD_SIZE, buffers, pool->entry_size,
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
    ZV_U32 needed = 0;
    for (ZV_U32 i = 0; i < block->max; i++) {
        ZVI_qnode_record *n = zvi::find<zvi::slot::QNode>(a->chip, i);
        if (n == nullptr || !(n->in_use & ZVI_QNODE_IN_USE))
            continue;
        /* Hierarchical (14) and weighted (15) nodes get their FIFOs from the
           FMU free-buffer-pool groups, not given out here yet: they keep FIFO
           255 as every node did before this allocation existed. */
        if (n->kind != ZVI_QNODE_KIND_IW && n->kind != ZVI_QNODE_KIND_IW_MULTICAST)
            continue;
        const ZV_U32 fifos = n->kind == ZVI_QNODE_KIND_IW && n->body.iw.jumbo ? 4 : 1;
        ordered.push_back({n, fifos, buffers_of(*n)});
        needed += fifos;
    }
    if (ordered.empty())
        return ZV_OK;
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(a->memory, ZVI_IW_FIFO_VBUS);
    if (bus >= ZVI_ZMMS || a->free_fifos == nullptr || a->free_fifos[bus] < needed)
        return ZVI_ERROR(ZV_ERR_INSUFFICIENT_FIFOS);
    for (Node &n : ordered) {
        ZVI_qnode_record &node = *n.record;
        if (node.fifo != ZVI_QNODE_FIFO_NONE && hspi_dedicated(a->chip, node.fifo))
            continue;
        if (node.fifo == ZVI_QNODE_FIFO_NONE) {
            ZV_U32 found = 0, first = 0;
            ZVI_FifoBlockFind(0, kFifosPerZmm - 1, a->fifos, bus, &found, &first, n.fifos, 1);
            if (!found)
                return ZVI_ERROR(ZV_ERR_INSUFFICIENT_FIFOS);
            node.fifo = static_cast<ZV_U8>(first);
        }
        for (ZV_U32 k = n.fifos; k-- > 0;) {
            if (ZV_status s = node_fifo(a, node, n.buffers, bus, node.fifo + k); ZV_ERROR_P(s))
                return s;
            a->free_fifos[bus]--;
        }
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
