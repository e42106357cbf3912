/*
 * The interworking log channel (see zvi_iw_log.h).
 */
#define ZVI_SOURCE "../sources/iw/bridging/zvi_iw_bridging"
#include "core/zvi_status.h"

#include "iw/bridging/zvi_iw_log.h"

#include "core/system/zvi_modules.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_variant.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_chip_list.h"

namespace {

using namespace zvi::iw;
namespace lc = zvi::iw::log;

// The control word holds the buffer size in units of 32 bytes, so an entry size of 2048 is stored
// as 64; the division drops any remainder.
constexpr ZV_U32 kBufferUnit = 32;

ZVI_iw_global_record *global_of(ZV_U32 chip) { return zvi::find<zvi::slot::IwGlobal>(chip); }

// Points into the global record itself, so what the commit stores here is what channel create,
// enable and disable read later. NULL when the chip has no such record.
ZVI_iw_logging_info *logging_of(ZV_U32 chip)
{
    ZVI_iw_global_record *g = global_of(chip);
    return g ? &g->iw_logging_info : nullptr;
}

bool log_mode(ZV_U32 chip)
{
    const ZVI_iw_global_record *g = global_of(chip);
    return g && (g->iw_modes & ZVI_IW_MODE_LOGGING);
}

/* Host view of the log control word, 0 before the global information exists. */
uintptr_t control_word(const ZVI_iw_logging_info &info)
{
    // A bus address of 0 marks the control word as not yet there, so callers must test the result
    // before they touch chip memory.
    return info.bus ? info.host_offset + info.bus : 0;
}

/* The last created log queue node of the chip. */
ZVI_qnode_record *log_node(ZV_U32 chip)
{
    const ZVI_object_block *block = zvi::find<zvi::slot::QNodes>(chip);
    ZVI_qnode_record *found = nullptr;
    // The loop runs to the end without stopping at a match, so with several log nodes in use the
    // one at the highest index is returned.
    for (ZV_U32 i = 0; block && i < block->max; i++) {
        ZVI_qnode_record *n = zvi::find<zvi::slot::QNode>(chip, i);
        if (n && (n->in_use & ZVI_QNODE_IN_USE) && n->kind == ZVI_QNODE_KIND_IW_LOG)
            found = n;
    }
    return found;
}

// Only looks for a FIFO number. The caller takes it with ZVI_ZmmFifoAllocate and then lowers
// free_fifos itself.
ZV_status free_fifo(const ZVI_alloc_context *a, ZV_U8 bus, ZV_U32 *fifo)
{
    if (a->free_fifos == nullptr || a->free_fifos[bus] == 0)
        return ZVI_ERROR(ZV_ERR_INSUFFICIENT_FIFOS);
    ZV_U32 found = 0;
    ZVI_FifoBlockFind(0, ZVI_ZMM_FIFO_COUNT - 1, a->fifos, bus, &found, fifo, 1, 0);
    // The search covers the full FIFO range, but a bus may have fewer, so the number found is also
    // held against this bus's count.
    if (!found || *fifo >= a->fifos->count[bus])
        return ZVI_ERROR(ZV_ERR_INSUFFICIENT_FIFOS);
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZVI_IwLoggingInitialize(ZVI_iw_logging_info *info)
{
    *info = ZVI_iw_logging_info{};
    return ZV_OK;
}

ZV_status ZVI_IwBridgeTimeStampInitialize(ZVI_iw_bridge_time_stamp_info *info, ZV_U32 word)
{
    *info = ZVI_iw_bridge_time_stamp_info{};
    // For example 0x12340000 gives value 0x12 and divider 0x34; the low 16 bits are ignored.
    info->value = static_cast<ZV_U8>(word >> 24);
    info->divider = static_cast<ZV_U8>(word >> 16);
    return ZV_OK;
}

ZV_status ZVI_FifoAllocLogIw(ZVI_alloc_context *a)
{
    ZVI_iw_logging_info *info = logging_of(a->chip);
    if (info == nullptr || !log_mode(a->chip))
        return ZV_OK;
    ZVI_qnode_record *node = log_node(a->chip);
    if (node == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(a->memory, ZVI_IW_LOG_VBUS);
    // Checked first because free_fifo uses the bus as an index into the per-bus counts.
    if (bus >= ZVI_ZMMS)
        return ZVI_ERROR(ZV_ERR_INSUFFICIENT_FIFOS);
    ZV_U32 fifo = 0;
    if (ZV_status s = free_fifo(a, bus, &fifo); ZV_ERROR_P(s))
        return s;
    node->fifo = static_cast<ZV_U8>(fifo);

    const ZV_U32 buffers = node->body.log.num_buffers;
    ZV_U32 first = 0, last = 0;
    if (buffers > 0) {
        ZVI_npool *pool = node->pool;
        ZV_U32 count = 0, remaining = buffers;
        // A node without a pool gets ring 0 and fails just below, which also keeps the later uses
        // of pool from a null pointer.
        const ZV_U32 ring = pool ? ZVI_QnodeLogIwBdAlloc(a->chip, node, a->memory, ZVI_IW_LOG_BD_SIZE, &count,
                                                         &remaining)
                                 : 0;
        if (ring == 0)
            return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
        /* The ring's buffers are blocks of the pool's own size, adopted by
           the pool: the receive hands each to the application as a buffer of
           the log pool (which the application gives back to that pool), and
           takes a buffer word the firmware hands it only when it names a
           block the pool has out. */
        const uint64_t bytes = uint64_t{buffers} * pool->block_size;
        // The product is formed in 64 bits: 0x200000 blocks of 2048 bytes make 0x100000000, which
        // would wrap to 0 in 32 bits. Such a size counts as a failed allocation.
        const ZV_U32 data = bytes > 0xFFFFFFFFull ? 0 : ZVI_memalloc(pool->vbank, ZV_U32(bytes), ZVI_IW_LOG_BUFFER_ALIGN);
        if (data == 0)
            return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
        if (ZV_ERROR_P(ZVI_NpoolAdopt(pool, data, buffers)))
            return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
        // The ring has two addresses: host is where the CPU writes the descriptors, ring is the
        // chip address that the links inside them must carry.
        const uintptr_t host = ZVI_MemoryOffsetOfVirtualBus(a->memory, ZVI_IW_LOG_VBUS) + ring;
        for (ZV_U32 i = 0; i < buffers; i++) {
            const uintptr_t d = host + i * ZVI_IW_LOG_BD_SIZE;
            // Each descriptor links to the next and the last one to 0. Three buffers with ring
            // 0x1000 give the links 0x1010, 0x1020 and 0.
            zvl_be_store32(d, i + 1 < buffers ? ring + (i + 1) * ZVI_IW_LOG_BD_SIZE : 0);
            zvl_be_store32(d + 4, data + i * pool->block_size);
            // FIFO 5, bus 1 and entry size 2048 give 0x00150800. The entry size must stay below
            // 65536 or it would run into the bus bits. Buffers lie block_size apart, while the
            // descriptor carries entry_size.
            zvl_be_store32(d + 8, fifo << 18 | ZV_U32{pool->bus} << 16 | pool->entry_size);
            zvl_be_store32(d + 12, 0);
        }
        first = ring;
        last = ring + (buffers - 1) * ZVI_IW_LOG_BD_SIZE;
    }
    if (ZV_status s = ZVI_ZmmFifoAllocate(a->chip, bus, fifo, first, last, buffers, buffers,
                                          ZVI_IW_LOG_FIFO_KIND_QNODE, reinterpret_cast<uintptr_t>(node));
        ZV_ERROR_P(s))
        return s;
    // last is the start of the final descriptor, so one descriptor size is added to reach the
    // ring's end: 0x1020 becomes 0x1030 for three buffers at 0x1000. Without buffers there is no
    // ring to protect.
    if (buffers > 0)
        if (ZV_status s = ZVI_HwZmmFifoCorruptionProtectionSet(a->chip, bus, fifo, first, last + ZVI_IW_LOG_BD_SIZE);
            ZV_ERROR_P(s))
            return s;
    // Lowered before the second search, so that its test for an exhausted bus already counts the
    // node's FIFO.
    a->free_fifos[bus]--;

    ZV_U32 channel_fifo = 0;
    if (ZV_status s = free_fifo(a, bus, &channel_fifo); ZV_ERROR_P(s))
        return s;
    // The channel's FIFO starts without descriptors: head, tail and the first count are 0, and
    // only the second count carries the number of buffers.
    if (ZV_status s = ZVI_ZmmFifoAllocate(a->chip, bus, channel_fifo, 0, 0, 0, buffers, ZVI_IW_LOG_FIFO_KIND_CHANNEL, 0);
        ZV_ERROR_P(s))
        return s;
    a->free_fifos[bus]--;
    // Stored only once both FIFOs are taken; create writes it into the control word and enable
    // passes it to the firmware.
    info->word1 = channel_fifo;
    return ZV_OK;
}

ZV_status ZVI_IwLogChannelCreate(ZV_handle *channel, ZV_U32 tag, ZV_handle device, ZV_handle qnode)
{
    (void)tag;
    const ZV_U32 chip = zvi::handle_chip(device);
    ZVI_iw_logging_info *info = logging_of(chip);
    if (info == nullptr || !log_mode(chip))
        return ZVI_ERROR(ZV_ERR_IW_LOG_MODULE_IS_DISABLED);
    ZVI_qnode_record *node = ZVI_RegistryQnodeGet(qnode);
    if (node == nullptr || !(node->in_use & ZVI_QNODE_IN_USE) || node->kind != ZVI_QNODE_KIND_IW_LOG)
        return ZVI_ERROR(ZV_ERR_QNODE);
    if (zvi::handle_subtype(device) != ZVI_IW_LOG_DEVICE_SUBTYPE)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    info->word4 = qnode;
    if (const uintptr_t word = control_word(*info)) {
        const ZV_U32 size = node->pool ? node->pool->entry_size / kBufferUnit : 0;
        // byte14 spans bits 26 to 31, so its top bit is the enable bit. The mask clears it
        // whatever flag1 holds: 0x85400509 is written as 0x05400509.
        lc::Control::store(word, lc::Control::pack(lc::Control::byte14(node->body.log.flag1),
                                                   lc::Control::byte13(node->body.log.flag2),
                                                   lc::Control::buffer_size(size),
                                                   lc::Control::channel_fifo(info->word1),
                                                   lc::Control::node_fifo(node->fifo)) &
                                     ~lc::Control::enable.mask());
    }
    ZVI_channel_block *block = nullptr;
    const ZV_handle h = ZVI_ChannelAllocate(device, 0xFFFFFFFFu, 0, ZVI_IW_LOG_CHANNEL_TYPE, &block);
    // The allocation returns either a handle or an error code in the same value, so it is tested
    // before its index is used, and *channel is written only on success.
    if (ZV_ERROR_P(h))
        return h;
    const ZV_U32 index = zvi::handle_index(h);
    if (block && block->slots && index < block->count)
        block->slots[index].record.state = 1;
    *channel = h;
    return ZV_OK;
}

ZV_status ZVI_IwLogChannelEnable(ZV_handle channel)
{
    const ZV_U32 chip = zvi::handle_chip(channel);
    const ZVI_iw_logging_info *info = logging_of(chip);
    if (info == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    return ZVI_HostCommand(chip, ZVI_IW_LOG_ENABLE_COMMAND, info->word1);
}

ZV_status ZVI_IwLogChannelDisable(ZV_handle channel)
{
    const ZVI_iw_logging_info *info = logging_of(zvi::handle_chip(channel));
    if (info == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    const uintptr_t word = control_word(*info);
    if (word == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Only the enable bit changes; the FIFO numbers and buffer size that create wrote stay in the
    // word.
    lc::Control::update(word, lc::Control::enable(0));
    return ZV_OK;
}

} // extern "C"
