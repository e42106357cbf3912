// Frames through the stand-in chip on the roads' channels, for the road
// tests and the life-cycle rows: a frame each way, and one each way left
// waiting for the delete.
#ifndef ZDRV_TEST_ROAD_FRAMES_H
#define ZDRV_TEST_ROAD_FRAMES_H

#include <cstdint>

#include "core/host_io/zvi_bd.h"
#include "core/host_io/zvi_host_receive.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_handle.h"
#include "core/zvi_packet_tables.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_slots.h"
#include "zdrv.h"
#include "zsim.h"
#include "zsim_host_io.h"
#include "zsim_host_io_rx.h"

namespace zdrv_roads {

/* A data unit of one segment of `bytes` in a fresh buffer of `pool`. */
struct OneBuffer {
    ZV_data_segment seg{};
    ZV_data_unit du{};
    OneBuffer(ZV_handle pool, ZV_U32 type, ZV_U32 bytes)
    {
        seg.size = bytes;
        seg.pool = pool;
        seg.data = ZV_PoolAlloc(pool);
        du.type = type;
        du.segment = &seg;
        du.segments = du.used = 1;
        du.size = bytes;
    }
};

/* One frame of `bytes` taken by ZV_HostReceive on `rx` into up to four
   segments, how many it used in `used`, and its buffers given back. */
inline ZV_status receive_one(ZV_handle rx, ZV_U32 type, unsigned bytes, ZV_U32 &used)
{
    ZV_data_segment segs[4] = {};
    for (int k = 0; k < 3; k++)
        segs[k].next = &segs[k + 1];
    ZV_data_unit du{};
    du.type = type;
    du.segment = segs;
    du.segments = 4;
    if (ZV_status st = ZV_HostReceive(rx, &du); st != ZV_OK)
        return st;
    used = du.used;
    ZV_status result = du.size == bytes ? ZV_status{ZV_OK} : ZV_STATUS_OF(ZV_ERR_ZDRV);
    for (ZV_U32 k = 0; k < du.used; k++)
        if (ZV_status st = ZV_PoolFree(segs[k].pool, segs[k].data); st != ZV_OK)
            result = st;
    return result;
}

/* On a queue the stand-in chip fills directly (`id` of `chip_rx`): a frame
   of `bytes` delivered and taken by ZV_HostReceive on `rx` in one buffer,
   which goes back to its pool; then a second delivered and left waiting
   for the delete. */
inline ZV_status receive_direct_two(zsim::HostIoRx &chip_rx, unsigned id, ZV_handle rx, ZV_U32 type, unsigned bytes)
{
    if (!chip_rx.direct(id, {static_cast<std::uint16_t>(bytes)}))
        return ZV_STATUS_OF(ZV_ERR_ZDRV);
    ZV_U32 used = 0;
    ZV_status result = receive_one(rx, type, bytes, used);
    if (result == ZV_OK && used != 1)
        result = ZV_STATUS_OF(ZV_ERR_ZDRV);
    if (result == ZV_OK && !chip_rx.direct(id, {static_cast<std::uint16_t>(bytes)}))
        result = ZV_STATUS_OF(ZV_ERR_ZDRV);
    return result;
}

/* On a Frame Relay transmit channel (a bundle's DLCI channel too): a frame
   of 100 bytes linked behind the channel's queue and sent on by the chip,
   which keeps its descriptor as the queue's head and gives the head before
   it back; then a second frame linked and left there for the delete. The
   frames' buffers change places with the descriptors' buffers of the
   channel's pool: they stay with the chip. */
inline ZV_status send_two_queued(ZV_handle tx)
{
    const ZVI_channel_record *r = zvi::find<zvi::slot::TxChannel>(0, zvi::handle_index(tx));
    if (!r || !r->host.tx.fr_tail || !r->host.tx.fbp_pool)
        return ZV_STATUS_OF(ZV_ERR_ZDRV);
    const ZV_handle pool = r->host.tx.fbp_pool->handle;
    const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
    /* the word of the channel's FTD that names the queue's head */
    const uintptr_t head_word = ZVI_MemoryOffsetOfVirtualBus(map, ZVI_FTD_VBUS) + r->ftd_set[ZVI_CH_FTD_PKT].ftd + 0x28;
    zsim::HostIo io(zsim::Chip::instance());
    unsigned head_bus = 0;
    std::uint32_t head = 0;
    if (!io.locate(head_word, head_bus, head))
        return ZV_STATUS_OF(ZV_ERR_ZDRV);
    const unsigned queue = io.add_tx_queue(head_bus, head, ZVI_MemoryBusOfVirtualBus(map, 15));
    for (int frame = 0; frame < 2; frame++) {
        OneBuffer one(pool, ZV_DATA_TYPE_FR, 100);
        if (!one.seg.data)
            return ZV_STATUS_OF(ZV_ERR_ZDRV);
        if (ZV_status st = ZV_HostSend(tx, &one.du); st != ZV_OK) {
            (void)ZV_PoolFree(pool, one.seg.data);
            return st;
        }
        if (frame == 0 && (io.step_queue(queue, 1) != 1 || io.queue_sent().back().bytes.size() != 100))
            return ZV_STATUS_OF(ZV_ERR_ZDRV);
    }
    return ZV_OK;
}

/* On a Frame Relay receive channel (a bundle's DLCI channel too): a frame of
   `bytes` linked by the chip behind the channel's anchor, taken by
   ZV_HostReceive and its buffer given back; then a second frame linked and
   left there for the delete. */
inline ZV_status receive_two_queued(ZV_handle rx, unsigned bytes)
{
    const ZVI_channel_record *r = zvi::find<zvi::slot::RxChannel>(0, zvi::handle_index(rx));
    if (!r || !r->host_io.ring)
        return ZV_STATUS_OF(ZV_ERR_ZDRV);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
    const unsigned bus = ZVI_MemoryBusOfVirtualBus(map, 15);
    const std::uint32_t anchor = static_cast<std::uint32_t>(r->host_io.ring - ZVI_MemoryOffsetOfVirtualBus(map, 15));
    /* the chip takes the channel's descriptors from the FIFO its first one names */
    const unsigned fifo = zvi::fbp::Info::fifo.get(zvi::fbp::Info::load(r->host_io.ring));
    const ZV_U32 count_vbus = r->host_io.fr_counter_vbus ? r->host_io.fr_counter_vbus : ZVI_VBUS_FR_COUNTERS;
    zsim::HostIoRx chip_rx(zsim::Chip::instance());
    const unsigned id = chip_rx.add_direct(bus, anchor, fifo, ZVI_MemoryBusOfVirtualBus(map, count_vbus),
                                           r->host_io.fr_counter);
    if (!chip_rx.direct(id, {static_cast<std::uint16_t>(bytes)}))
        return ZV_STATUS_OF(ZV_ERR_ZDRV);
    ZV_U32 used = 0;
    ZV_status result = receive_one(rx, ZV_DATA_TYPE_FR, bytes, used);
    if (result == ZV_OK && used != 1)
        result = ZV_STATUS_OF(ZV_ERR_ZDRV);
    if (result == ZV_OK && !chip_rx.direct(id, {static_cast<std::uint16_t>(bytes)}))
        result = ZV_STATUS_OF(ZV_ERR_ZDRV);
    return result;
}

} // namespace zdrv_roads

#endif
