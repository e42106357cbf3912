/*
 * The HSPI and the high-speed POS ports: the check and the mark of a port's
 * create, and the receive FIFOs of the dedicated queue nodes that the
 * resource allocation makes (see zvi_hspi.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/hspi/zvi_hspi"
#include "core/zvi_status.h"

#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_capability.h"
#include "core/zvi_iw_gap_size.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/packet/hspi/zvi_hspi.h"

namespace {

constexpr ZV_U32 kHspiRxBdVbus = 15;
constexpr ZV_U32 kHspiRxBdBytes = 16;
constexpr ZV_U32 kHspiRxDefaultAlign = 64;   /* buffer alignment without the interworking gap sizes */
constexpr ZV_U32 kHspiRxFifoOwner = 3;   /* owner code of the HSPI receive FIFOs */
constexpr ZV_U8 kHspiDedicatedQueue = 0x2; /* bit 1 of a queue node's flag byte */


/* Bit 1 of the node's flag byte: a dedicated receive hardware queue. */
bool hspi_dedicated_queue(const ZVI_qnode_record &n)
{
    switch (n.kind) {
    case ZVI_QNODE_KIND_IW:
        return (n.body.iw.flag & kHspiDedicatedQueue) != 0;
    case ZVI_QNODE_KIND_IW_WEIGHTED:
        return (n.body.weighted.flag & kHspiDedicatedQueue) != 0;
    default:
        return false;
    }
}

ZV_U32 hspi_node_buffers(const ZVI_qnode_record &n)
{
    switch (n.kind) {
    case ZVI_QNODE_KIND_IW:
        return n.body.iw.num_buffers;
    case ZVI_QNODE_KIND_IW_MULTICAST:
        return n.body.multicast.num_buffers;
    default:
        return 0;
    }
}

} // namespace

extern "C" {

ZV_status ZVI_HspiUpiPort(ZV_U32 chip, ZV_U32 mark)
{
    ZVI_hspi_global *g = ZVI_HspiGlobal(chip);
    if (!g)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (mark) {
        g->in_use = 1;
        return ZV_OK;
    }
    if (ZVI_L2piUsed(chip))
        return ZV_OK;
    const ZVI_qnode_record *node = g->class_node[0];
    if (!node)
        return ZVI_ERROR(ZV_ERR_DEDICATED_RX_HWQ_QNODE_NOT_CREATED);
    if (!hspi_dedicated_queue(*node))
        return ZVI_ERROR(ZV_ERR_DEDICATED_RX_HWQ_NOT_AVAILABLE);
    return ZV_OK;
}

ZV_status ZVI_FifoAllocHspiRxQueue(ZV_U32 chip)
{
    ZVI_hspi_global *g = ZVI_HspiGlobal(chip);
    /* Without a high-speed POS port the dedicated nodes' FIFOs are the
       interworking allocator's, like any other node's: nodes bound to the
       dedicated FIFOs and no port using the HSPI is an ordinary set-up (the
       L2PI Ethernet road binds them so), not a mismatch. */
    if (!g || !g->in_use || g->dedicated != 1)
        return ZV_OK;
    for (ZV_U32 c = 0; c < ZVI_HSPI_CLASSES; c++)
        if (g->class_node[c])
            if (ZV_status s = ZVI_UpiHspiRxFifoCreate(chip, g->class_node[c], &g->class_ring[c].bus,
                                                      &g->class_ring[c].host);
                ZV_ERROR_P(s))
                return s;
    return ZV_OK;
}

ZV_status ZVI_UpiHspiRxFifoCreate(ZV_U32 chip, ZVI_qnode_record *node, ZV_U32 *ring, uintptr_t *ring_host)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    ZVI_npool *pool = node ? node->pool : nullptr;
    const ZV_U32 n = node ? hspi_node_buffers(*node) : 0;
    if (!map || !pool || n == 0 || uint64_t{n} * pool->block_size > 0xFFFFFFFFull)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    const ZV_U32 descriptors = ZVI_memalloc(ZVI_MemoryVbankOfVirtualBus(map, kHspiRxBdVbus), n * kHspiRxBdBytes, kHspiRxBdBytes);
    if (descriptors == 0)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    const ZVI_iw_gap_size *gap = zvi::find<zvi::slot::IwGapSize>(chip);
    const ZV_U32 align = gap && gap->alignment ? gap->alignment : kHspiRxDefaultAlign;
    const ZV_U32 buffers = ZVI_memalloc(pool->vbank, n * pool->block_size, align);
    if (buffers == 0 || ZV_ERROR_P(ZVI_NpoolAdopt(pool, buffers, n))) {
        (void)ZVI_free(ZVI_MemoryVbankOfVirtualBus(map, kHspiRxBdVbus), descriptors);
        if (buffers != 0)
            (void)ZVI_free(pool->vbank, buffers);
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    }
    const uintptr_t host = ZVI_MemoryOffsetOfVirtualBus(map, kHspiRxBdVbus) + descriptors;
    const ZV_U32 info = zvi::fbp::Info::pack(zvi::fbp::Info::fifo(node->fifo), zvi::fbp::Info::bus(pool->bus));
    for (ZV_U32 i = 0; i < n; i++) {
        const uintptr_t d = host + uintptr_t{i} * kHspiRxBdBytes;
        zvi::fbp::Link::store(d, i + 1 < n ? descriptors + (i + 1) * kHspiRxBdBytes : 0u);
        zvi::fbp::Buffer::store(d, buffers + i * pool->block_size);
        zvi::fbp::Info::store(d, info);
        zvi::fbp::Pair::store(d, 0);
    }
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(map, kHspiRxBdVbus);
    const ZV_U32 last = descriptors + (n - 1) * kHspiRxBdBytes;
    if (ZV_status s = ZVI_ZmmFifoAllocate(chip, bus, node->fifo, descriptors, last, n, n, kHspiRxFifoOwner,
                                          reinterpret_cast<uintptr_t>(node));
        ZV_ERROR_P(s))
        return s;
    *ring = descriptors;
    *ring_host = host;
    return ZV_OK;
}

} // extern "C"
