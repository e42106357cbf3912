/*
 * The high-speed packet interface (see zvi_hspi.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/hspi/zvi_hspi"
#include "core/zvi_status.h"

#include <algorithm>
#include <vector>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_sys_init.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/packet/hspi/zvi_hspi.h"
#include "layer_2/packet/l2pi/zvi_l2pi.h"

namespace {

using namespace zvi::hspi;

constexpr ZV_U32 kBdVbus = 15;          /* buffers and descriptors */
constexpr ZV_U32 kTablesVbus = 14;      /* RCPT, TCPT, L2IWT */
constexpr ZV_U32 kStatsVbus = 11;       /* statistics */
constexpr ZV_U32 kClassShift = 10;      /* class bits 11-10 of the option << 8 */
// Indexed by class. The FIFO tests below use entries 3 and 0 as the low and high ends of one
// range, so the numbers must stay contiguous and descending.
constexpr ZV_U32 kFifoOfClass[ZVI_HSPI_CLASSES] = {14, 13, 12, 11};
// Least buffer size of each class, in step with kFifoOfClass; a node whose smallest pool entry
// equals the figure still qualifies.
constexpr ZV_U32 kSizeOfClass[ZVI_HSPI_CLASSES] = {192, 960, 1536, 4560};
constexpr ZV_U32 kAdjunctAlign = 64;
constexpr ZV_U32 kMinLimit = 64;
constexpr ZV_U32 kWeightedStart = 16320; /* smallest block size search of a weighted node starts here */
constexpr ZV_U32 kPoolFifo = 18;          /* bits 21-18 of a buffer's header word at 8: its pool FIFO */
constexpr ZV_U32 kBufferHeader = 8;
constexpr ZV_U32 kSwQueueDescriptorBytes = 32;
constexpr ZV_U32 kSwQueueRxWord = 4;
constexpr ZV_U32 kStatsShift = 3, kOptionBit = 14, kStatsBit = 15, kClassBits = 12;

bool dedicated(ZV_U32 chip) { return ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_HSPI_FEATURE_DEDICATED) != 0; }

bool l2pi(ZV_U32 chip) { return ZVI_L2piUsed(chip) != 0; }

/* n entries of `bytes` aligned to their size on the virtual bus, cleared. */
ZV_status table_alloc(const zvi::Site &site, ZV_U32 chip, ZV_U32 vbus, ZV_U32 n, ZV_U32 bytes, ZV_U32 code,
                      ZV_U32 *bus, uintptr_t *host)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (map == nullptr || n == 0 || bus == nullptr || host == nullptr)
        return zvi::raise(site, code);
    // The entry size doubles as the alignment, so for 16-, 32- and 64-byte entries the total is a
    // whole number of words and the clearing loop ends exactly at the table's end.
    const ZV_U32 size = n * bytes;
    const ZV_U32 address = ZVI_memalloc(ZVI_MemoryVbankOfVirtualBus(map, vbus), size, bytes);
    if (address == 0)
        return zvi::raise(site, code);
    // The chip address and the host view name the same memory: the host view is the virtual bus's
    // offset plus the address. Both outputs are written only after the table is cleared, so a
    // failure leaves the caller's values alone.
    const uintptr_t h = ZVI_MemoryOffsetOfVirtualBus(map, vbus) + address;
    for (ZV_U32 off = 0; off < size; off += 4)
        zvl_be_store32(h + off, 0);
    *bus = address;
    *host = h;
    return ZV_OK;
}

/* A table is laid out for every PHY index it will be asked for: 256 at most. */
constexpr ZV_U32 phys(ZV_U32 n) { return std::min(n, ZVI_HSPI_MAX_PHYS); }

// Gives 0xFF when the chip has no memory map. ZVI_HspiQnodeCheck compares the result with ZVI_ZMMS
// before using it as an index into the FIFO table.
ZV_U8 bd_bus(ZV_U32 chip)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    return map ? ZVI_MemoryBusOfVirtualBus(map, kBdVbus) : ZV_U8{0xFF};
}

/* Puts the drained buffers taken[from ..] back on the FIFO they came from, in
   order. Every one is tried: a put-back that FIFO refuses (the chip filled
   it since the drain) sends the buffer to the pool FIFO its header names
   instead, when its header lies in the bus's memory; taken[from] skips that
   second try when `pool_refused` (its pool FIFO has just refused it). A
   buffer refused by both has nowhere left to go; each refusal is raised by
   the put. */
void put_back(ZV_U32 chip, ZV_U8 bus, uintptr_t offset, ZV_U32 fifo, const std::vector<ZV_U32> &taken, size_t from,
              bool pool_refused)
{
    for (size_t j = from; j < taken.size(); j++) {
        const ZV_U32 buffer = taken[j];
        if (ZVI_ZmmFifoPut(chip, bus, fifo, buffer, 0, 0) == ZV_OK)
            continue;
        // The header's pool word is at offset 8 and is 4 bytes long, so 12 bytes from the buffer's
        // start must lie in the bus's memory before it may be read.
        if ((j == from && pool_refused) || !ZVI_VbusHolds(chip, kBdVbus, buffer, kBufferHeader + 4))
            continue;
        const uintptr_t host = offset + buffer;
        // Four bits give a FIFO number of 0 to 15; a header word of 0x00380000, for example, names
        // FIFO 14.
        const ZV_U32 pool_fifo = (zvl_be_load32(host + kBufferHeader) >> kPoolFifo) & 0xF;
        (void)ZVI_ZmmFifoPut(chip, bus, pool_fifo, buffer, host, 1);
    }
}

} // namespace

namespace zvi::hspi {

// For a weighted node this is the record's own pool pointer, not one of its slots; callers that
// need a figure over all slots walk body.weighted themselves.
const ZVI_npool *node_pool(const ZVI_qnode_record &node) { return node.pool; }

// A weighted node may draw a buffer from any of its slots, so the smallest entry size is what
// counts. Empty slots are passed over. A node without a pool gives 0, which fails the size test of
// every dedicated class.
ZV_U32 node_buffer_size(const ZVI_qnode_record &node)
{
    if (node.kind == ZVI_QNODE_KIND_IW_WEIGHTED) {
        const ZVI_qnode_weighted &w = node.body.weighted;
        ZV_U32 size = 0xFFFFFFFFu;
        for (ZV_U32 k = 0; k < w.count && k < ZVI_QNODE_POOLS; k++)
            if (w.slot[k])
                size = std::min<ZV_U32>(size, w.slot[k]->entry_size);
        return size == 0xFFFFFFFFu ? 0 : size;
    }
    return node.pool ? node.pool->entry_size : 0;
}

// A weighted node carries its offset in its own record, other nodes take it from their pool.
// Without a pool the answer is 0, which passes the multiple-of-64 test, so callers that need a
// pool must test for one separately.
ZV_U32 node_adjunct(const ZVI_qnode_record &node)
{
    if (node.kind == ZVI_QNODE_KIND_IW_WEIGHTED)
        return node.body.weighted.min_offset;
    return node.pool ? node.pool->data_offset : 0;
}

ZV_U32 node_flag(const ZVI_qnode_record &node)
{
    switch (node.kind) {
    case ZVI_QNODE_KIND_IW:
    case ZVI_QNODE_KIND_IW_OVERFLOW:
        return node.body.iw.flag;
    case ZVI_QNODE_KIND_IW_WEIGHTED:
        return node.body.weighted.flag;
    default:
        return 0;
    }
}

} // namespace zvi::hspi

extern "C" {

ZVI_hspi_global *ZVI_HspiGlobal(ZV_U32 chip) { return zvi::find<zvi::slot::HspiGlobal>(chip); }

ZV_status ZVI_SysHspiInit(ZV_U32 chip)
{
    if (!ZVI_SysRecordInstall(chip, ZVI_RES_HSPI_GLOBAL, sizeof(ZVI_hspi_global)))
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    return ZV_OK;
}

/* Whether a queue node may take its class's receive FIFO (the class from
   bits 11-10 of the option); *cls gets the class. Nothing is kept here, so
   a node refused does not hold the FIFO. */
static ZV_status ZVI_HspiQnodeCheck(ZV_U32 chip, const ZVI_qnode_record *node, ZV_U32 option, ZV_U32 *cls)
{
    // One site serves all the refusals below, so they carry the same line number and are told
    // apart by their status code.
    const zvi::Site site{ZVI_SOURCE, "ZVI_HspiQnodeCheck", __LINE__};
    const ZVI_hspi_global *g = ZVI_HspiGlobal(chip);
    const ZVI_fifo_manager *fifos = zvi::find<zvi::slot::Fifo>(chip);
    const ZV_U8 bus = bd_bus(chip);
    if (g == nullptr || fifos == nullptr || node == nullptr || bus >= ZVI_ZMMS)
        return zvi::raise(site, ZV_ERR_ZDRV);
    *cls = ((option << 8) & 0xC00u) >> kClassShift;
    // Without dedicated FIFOs only class 0 is accepted, and its buffer size is not tested further
    // down.
    const bool multi = dedicated(chip);
    if (!multi && *cls != 0)
        return zvi::raise(site, ZV_ERR_QNODE_OPT_NOT_SUPPORTED);
    // A binding moves the FIFO out of the free state, so a second node of the same class is
    // refused here.
    if (fifos->entries[bus][kFifoOfClass[*cls]].state != ZVI_FIFO_STATE_FREE)
        return zvi::raise(site, ZV_ERR_DEDICATED_RX_HWQ_ALREADY_INITIALIZED);
    if (multi && node_buffer_size(*node) < kSizeOfClass[*cls])
        return zvi::raise(site, ZV_ERR_RX_HWQ_QNODE_CLASS_SIZE_INCOMPATIBLE);
    if (node_adjunct(*node) % kAdjunctAlign != 0)
        return zvi::raise(site, ZV_ERR_IW_QNODE_POOL_ADJUNCT_OFFSET_INCOMPATIBLE);
    return ZV_OK;
}

// Checks everything first and writes afterwards, so a refused node leaves the FIFO table, the
// chip's record and the node unchanged. Option 0x08, for example, shifts to 0x800, which is class
// 2: FIFO 12, for buffers of at least 1536 bytes.
ZV_status ZVI_HspiQnodeFbpSet(ZV_U32 chip, ZVI_qnode_record *node, ZV_U32 option)
{
    ZV_U32 cls = 0;
    if (ZV_status s = ZVI_HspiQnodeCheck(chip, node, option, &cls); ZV_ERROR_P(s))
        return s;
    // The check has already found the record, the FIFO manager and a usable bus, which is why none
    // of them is tested again.
    ZVI_hspi_global *g = ZVI_HspiGlobal(chip);
    const ZV_U32 fifo = kFifoOfClass[cls];
    // ZVI_FifoAllocHspiRxQueue builds the class rings only when this mark is 1.
    if (dedicated(chip))
        g->dedicated = 1;
    zvi::find<zvi::slot::Fifo>(chip)->entries[bd_bus(chip)][fifo].state = ZVI_FIFO_STATE_HSPI;
    node->fifo = static_cast<ZV_U8>(fifo);
    // The record keeps the pointer itself, and the port check and the receive FIFO allocator read
    // the node through it later, so the node's record must stay in place while it is bound.
    g->class_node[cls] = node;
    return ZV_OK;
}

ZV_U32 ZVI_HspiMultiFifo(ZV_U32 chip, ZV_U32 fifo)
{
    // The range is tested first, so the chip's feature is asked only for FIFOs 11 to 14.
    return fifo >= kFifoOfClass[3] && fifo <= kFifoOfClass[0] && dedicated(chip) ? 1 : 0;
}

ZV_U32 ZVI_HspiFifo(ZV_U32 chip, ZV_U32 fifo)
{
    if (dedicated(chip))
        return fifo >= kFifoOfClass[3] && fifo <= kFifoOfClass[0] ? 1 : 0;
    return fifo == kFifoOfClass[0] ? 1 : 0;
}

ZV_status ZVI_HspiRcptAlloc(void *, ZV_U32 chip, ZV_U32 n, ZV_U32 *bus, uintptr_t *host)
{
    // The count is capped, not refused: a request for 300 PHYs lays out 256 entries of 64 bytes,
    // 16384 bytes in all. A count of 0 passes through the cap and is refused by table_alloc.
    return table_alloc(ZVI_SITE, chip, kTablesVbus, phys(n), ZVI_HSPI_RCPT_BYTES, ZV_ERR_HSPI_RCPT_ALLOCATION, bus,
                       host);
}

ZV_status ZVI_HspiTcptAlloc(void *, ZV_U32 chip, ZV_U32 n, ZV_U32 *bus, uintptr_t *host)
{
    return table_alloc(ZVI_SITE, chip, kTablesVbus, phys(n), ZVI_HSPI_TCPT_BYTES, ZV_ERR_HSPI_TCPT_ALLOCATION, bus,
                       host);
}

ZV_status ZVI_HspiStatsAlloc(void *, ZV_U32 chip, ZV_U32 n, ZV_U32 *bus, uintptr_t *host)
{
    return table_alloc(ZVI_SITE, chip, kStatsVbus, phys(n), ZVI_HSPI_STATS_BYTES, ZV_ERR_HSPI_STATS_ALLOCATION, bus,
                       host);
}

ZV_status ZVI_HspiL2iwtAlloc(void *, ZV_U32 chip, ZV_U32 n, ZV_U32 m, ZV_U32 *bus, uintptr_t *host)
{
    // The bound on m keeps the byte count within 32 bits: at most 256 * 65535 * 16 = 268431360.
    if (m == 0 || m > 0xFFFFu)
        return ZVI_ERROR(ZV_ERR_HSPI_L2IWT_ALLOCATION);
    return table_alloc(ZVI_SITE, chip, kTablesVbus, phys(n) * m, ZVI_HSPI_L2IWT_BYTES, ZV_ERR_HSPI_L2IWT_ALLOCATION,
                       bus, host);
}

// Loads the control word and the word at 20, applies the fields the mask selects to these copies,
// and stores both at the end; fields outside the mask keep their values. Both refusals come before
// the first write, so the entry is then untouched.
ZV_status ZVI_HspiDeviceRxModify(uintptr_t entry, const ZVI_device_record *device, ZV_U32 mask, ZV_U32 a, ZV_U32 b,
                                 ZV_U32 c, ZV_U16 e, ZV_U32 f, ZV_U32 value, ZV_U32 val,
                                 const ZVI_qnode_record *node, ZV_U32 flag)
{
    if (entry == 0)
        return ZVI_ERROR(ZV_ERR_PHY);
    if ((mask & ZVI_HSPI_RX_POOL) && (node == nullptr || node_pool(*node) == nullptr))
        return ZVI_ERROR(ZV_ERR_QNODE);
    // The chip number is needed only for the block size feature below; without a device, chip 0 is
    // asked.
    const ZV_U32 chip = device ? zvi::handle_chip(device->handle) : 0;
    ZV_status result = ZV_OK;
    ZV_U32 control = RcptControl::load(entry);
    ZV_U32 w20 = RcptWord20::load(entry);
    if (mask & ZVI_HSPI_RX_STATS)
        w20 = RcptWord20::stats.put(w20, a);
    if (mask & ZVI_HSPI_RX_OPTION)
        w20 = RcptWord20::option.put(w20, b & 1);
    // Only the value 1 sets the bit; any other flag value clears it.
    if (mask & ZVI_HSPI_RX_FLAG)
        w20 = RcptWord20::flag.put(w20, flag == 1 ? 1 : 0);
    if (mask & ZVI_HSPI_RX_IW)
        control = RcptControl::iw.put(control, c);
    if (mask & ZVI_HSPI_RX_TYPE3)
        control = RcptControl::type3.put(control, f);
    // Limits below 64 are raised to 64, so a caller passing 20 gets 64.
    if (mask & ZVI_HSPI_RX_LIMIT)
        w20 = RcptWord20::limit.put(w20, std::max<ZV_U32>(e, kMinLimit));
    if (mask & ZVI_HSPI_RX_ADJUNCT)
        w20 = RcptWord20::adjunct.put(w20, val);
    // Unlike the other fields this one goes straight to the entry, ahead of the two stores at the
    // end. On a chip without the feature the request is dropped and the status is not affected.
    if ((mask & ZVI_HSPI_RX_BLOCK) && ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_HSPI_FEATURE_RCPT_BLOCK))
        RcptBlock::block.update(entry, value);
    if (mask & ZVI_HSPI_RX_POOL) {
        // The error is only remembered, so the writes below still take place and the caller gets
        // it at the end. It is raised under the name of ZVI_HspiQnodeCheck, which makes the same
        // test when a node is bound.
        if (node_adjunct(*node) % kAdjunctAlign != 0)
            result = zvi::raise(zvi::Site{ZVI_SOURCE, "ZVI_HspiQnodeCheck", __LINE__},
                                ZV_ERR_IW_QNODE_POOL_ADJUNCT_OFFSET_INCOMPATIBLE);
        const ZV_U32 pool_bus = node_pool(*node)->bus;
        // The bus number is spread over two fields of the control word; both must be written
        // together or the entry would name a mix of the old and new bus.
        control = RcptControl::pool_bus_high.put(control, pool_bus);
        control = RcptControl::pool_bus_low.put(control, pool_bus);
        w20 = RcptWord20::node_class.put(w20, node_flag(*node) & 3u);
    }
    RcptControl::store(entry, control);
    RcptWord20::store(entry, w20);
    return result;
}

// Takes one of two roads: a read, change and write back of the device's serial-arbiter word when
// the chip uses the L2PI, else of the TCPT entry. The same mask bits serve both, and 0x4 selects
// nothing on either.
ZV_status ZVI_HspiDeviceTxModify(uintptr_t entry, ZVI_device_record *device, ZV_U32 mask, ZV_U32 a, ZV_U32 b,
                                 ZV_U32 c)
{
    const ZV_U32 chip = device ? zvi::handle_chip(device->handle) : 0;
    // The entry is not looked at on this road, so it may be 0. A call without a device goes on to
    // the TCPT entry.
    if (device != nullptr && l2pi(chip)) {
        const ZV_U32 index = zvi::handle_index(device->handle);
        ZV_U32 word = 0;
        if (ZV_status s = ZVI_SaDeviceTxUDGet(chip, index, &word); ZV_ERROR_P(s))
            return s;
        if (mask & 0x1)
            word = (word & ~(1u << kStatsBit)) | ((a & 1) << kStatsBit);
        if (mask & 0x2)
            word = (word & ~(1u << kOptionBit)) | ((b & 1) << kOptionBit);
        // Both class bits are cleared before the new ones are set; with c = 2 the field becomes
        // 0x2000 whatever it held before.
        if (mask & 0x8)
            word = (word & ~(3u << kClassBits)) | ((c & 3) << kClassBits);
        return ZVI_SaDeviceTxUDSet(chip, device, &word);
    }
    if (entry == 0)
        return ZVI_ERROR(ZV_ERR_PHY);
    ZV_U32 w = TcptControl::load(entry);
    if (mask & 0x1)
        w = TcptControl::stats.put(w, a);
    if (mask & 0x2)
        w = TcptControl::option.put(w, b & 1);
    if (mask & 0x8)
        w = TcptControl::node_class.put(w, c);
    TcptControl::store(entry, w);
    return ZV_OK;
}

ZV_status ZVI_HspiRxChannelCreate(ZV_U32 type, const ZVI_device_record *device, const ZVI_qnode_record *node,
                                  ZVI_port_group *group, ZV_U32 phy, ZV_U32 iw_mode, ZV_U32 int_mode, ZV_U16 rx_word,
                                  ZV_U16 rx_limit, ZV_U32 rx_flag)
{
    if (group == nullptr)
        return ZVI_ERROR(ZV_ERR_PHY);
    const uintptr_t entry = zvi::table_entry(group->hspi_rcpt, phy, ZVI_HSPI_RCPT_BYTES);
    // The RCPT entry and the software queue are both tested before anything is written, so a
    // missing queue cannot leave a channel half set up.
    if (entry == 0 || group->sw_queue_host == 0)
        return ZVI_ERROR(ZV_ERR_PHY);
    // The modify makes this test too, but the node and its pool are already read below to work out
    // the arguments.
    if (node == nullptr || node_pool(*node) == nullptr)
        return ZVI_ERROR(ZV_ERR_QNODE);
    const ZV_U32 val = node_adjunct(*node) & 0xFF;
    ZV_U32 value = 0;
    // Only Ethernet devices carry a block size. For other types the value stays 0 and is still
    // written, since the mask includes the block field.
    if (type == ZVI_DEV_ENET) {
        ZV_U32 block = node_pool(*node)->block_size;
        if (node->kind == ZVI_QNODE_KIND_IW_WEIGHTED) {
            // The starting value is also the ceiling: a weighted node whose slots are all empty or
            // larger ends with 16320.
            block = kWeightedStart;
            const ZVI_qnode_weighted &w = node->body.weighted;
            for (ZV_U32 k = 0; k < w.count && k < ZVI_QNODE_POOLS; k++)
                if (w.slot[k])
                    block = std::min<ZV_U32>(block, w.slot[k]->block_size);
        }
        // The size is kept in units of 256 bytes, rounded down: 1536 gives 6, 4560 gives 17 and
        // the 16320 ceiling gives 63.
        value = block >> 8;
    }
    // The statistics field is left out, so the entry keeps the one it has and the 0 passed for it
    // below is not applied.
    const ZV_U32 mask = ZVI_HSPI_RX_OPTION | ZVI_HSPI_RX_IW | ZVI_HSPI_RX_LIMIT | ZVI_HSPI_RX_ADJUNCT |
                        ZVI_HSPI_RX_POOL | ZVI_HSPI_RX_BLOCK | ZVI_HSPI_RX_TYPE3 | ZVI_HSPI_RX_FLAG;
    static_assert(mask == 0x3F6u);
    const ZV_status s = ZVI_HspiDeviceRxModify(entry, device, mask, 0, int_mode, iw_mode, rx_limit,
                                               type == ZVI_DEV_ENET ? 1 : 0, value, val, node, rx_flag);
    // Written whatever the modify answered, so after an adjunct offset error both the entry and
    // the descriptor are filled in. For PHY 3 the word lands at 3 * 32 + 4 = 100 bytes into the
    // queue.
    zvl_be_store16(group->sw_queue_host + uintptr_t{phy} * kSwQueueDescriptorBytes + kSwQueueRxWord, rx_word);
    return s;
}

ZV_status ZVI_HspiDeviceTxRestart(ZV_U32 chip, uintptr_t entry)
{
    // Comes before the entry test, so with the L2PI a caller may pass 0 for the entry.
    if (l2pi(chip))
        return ZV_OK;
    if (entry == 0)
        return ZVI_ERROR(ZV_ERR_PHY);
    if (TcptStatus::stopped.load(entry) == 0)
        return ZVI_ERROR(ZV_ERR_CMD_TX_RESTART_NOT_REQUIRED);
    TcptStatus::stopped.update(entry, 0);
    return ZV_OK;
}

// Works through the FIFOs one at a time in three steps: drain, check every header, put back. A
// failure ends the whole flush: FIFOs already done stay flushed and later ones are not touched. A
// count of 0 does nothing and succeeds.
ZV_status ZVI_HspiBufferFlush(ZV_U32 chip, ZV_U32 first, ZV_U32 count)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (map == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(map, kBdVbus);
    const uintptr_t offset = ZVI_MemoryOffsetOfVirtualBus(map, kBdVbus);
    std::vector<ZV_U32> taken;
    for (ZV_U32 fifo = first; fifo < first + count; fifo++) {
        /* Drain first: a buffer whose header names this FIFO goes back once.
           As many as the FIFO holds, so that an empty FIFO is not asked for
           one more (a get that finds it empty is an error raised). */
        taken.clear();
        ZV_U32 waiting = 0;
        if (ZV_status s = ZVI_ZmmFifoState(chip, bus, fifo, &waiting); ZV_ERROR_P(s))
            return s;
        ZV_U32 element = 0;
        // The count is tested before the get, so the loop stops without asking once the reported
        // number is reached. An element of 0 ends the drain and is not kept.
        while (taken.size() < std::min<ZV_U32>(waiting, ZVI_HSPI_FLUSH_MAX) &&
               !ZV_ERROR_P(ZVI_ZmmFifoGet(chip, bus, fifo, &element)) && element != 0)
            taken.push_back(element);
        /* The elements and their headers are the chip's words: every buffer
           must lie in the bus's memory and name a pool FIFO a put takes
           before the first goes back; else they all go back where they
           were drained from, in order, and the status answers. */
        ZV_status refused = ZV_OK;
        // Nothing is put during this pass, so a bad header found late still allows the whole list
        // to be restored. For an empty list the status stays ZV_OK.
        for (ZV_U32 buffer : taken) {
            if (!ZVI_VbusHolds(chip, kBdVbus, buffer, kBufferHeader + 4)) {
                refused = ZVI_ERROR(ZV_ERR_ZDRV);
                break;
            }
            const ZV_U32 pool_fifo = (zvl_be_load32(offset + buffer + kBufferHeader) >> kPoolFifo) & 0xF;
            if (refused = ZVI_ZmmFifoPutCheck(chip, bus, pool_fifo, buffer); ZV_ERROR_P(refused))
                break;
        }
        if (ZV_ERROR_P(refused)) {
            // No put has been tried yet, so every buffer, the first included, may still fall back
            // on its pool FIFO.
            put_back(chip, bus, offset, fifo, taken, 0, false);
            return refused;
        }
        // The first pass cannot foresee a FIFO filling up during these puts, so each one is tested
        // again. If the third of five buffers fails (k = 2), the first two stay in their pools and
        // the last three go to put_back.
        for (size_t k = 0; k < taken.size(); k++) {
            const ZV_U32 buffer = taken[k];
            const uintptr_t host = offset + buffer;
            const ZV_U32 pool_fifo = (zvl_be_load32(host + kBufferHeader) >> kPoolFifo) & 0xF;
            if (ZV_status s = ZVI_ZmmFifoPut(chip, bus, pool_fifo, buffer, host, 1); ZV_ERROR_P(s)) {
                /* A full pool FIFO: what is not back yet returns to the
                   FIFO it was drained from. */
                put_back(chip, bus, offset, fifo, taken, k, true);
                return s;
            }
        }
    }
    return ZV_OK;
}

} // extern "C"
