/*
 * FTD pools; see zvi_ftd.h.
 */
#define ZVI_SOURCE "../sources/layer_2/packet/core/zvi_ftd"
#include "core/zvi_status.h"

#include <stdlib.h>

#include "core/memory/zvi_heap.h"
#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_psu.h"
#include "core/zvi_channel.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_fmu_bases.h"
#include "layer_2/packet/core/zvi_ftd.h"
#include "layer_2/packet/core/zvi_packet.h"

namespace {

using zvi::pkt_ftd::Link;

constexpr ZV_U32 kGroupFirst = 5;
constexpr ZV_U32 kGroupLast = 13;
constexpr ZV_U32 kLastAtmType = 20;

ZVI_channel_ftd &set_of(ZVI_channel_record &channel, ZV_U16 type)
{
    return channel.ftd_set[type <= kLastAtmType ? ZVI_CH_FTD_ATM : ZVI_CH_FTD_PKT];
}

bool names_ftd(ZV_U32 address) { return address != 0 && address != ZVI_FTD_NONE; }

/* An FTD of the pool's areas (on an FTD boundary). */
bool in_areas(const ZVI_ftd_pool &pool, ZV_U32 address)
{
    const auto inside = [address](ZV_U32 start, ZV_U32 bytes) {
        return start && address >= start && address - start < bytes;
    };
    return address % ZVI_FTD_BYTES == 0 &&
           (inside(pool.area, pool.area_bytes) || inside(pool.eqos_area, pool.eqos_bytes));
}

/* An entry of the list's own region, on an entry boundary: the only chip
   addresses the list may hand out, follow or be written through. A link
   into another list's region, or into the middle of a pair or block, would
   hand one FTD to two channels. */
bool in_region(const ZVI_ftd_list &list, ZV_U32 address)
{
    const ZV_U32 at = address - list.start;
    return list.start && list.entry && address >= list.start && at < list.bytes && at % list.entry == 0 &&
           list.bytes - at >= list.entry;
}

/* The bit of an FTD of the pool's areas in the handed-out map. */
ZV_U32 ftd_number(const ZVI_ftd_pool &pool, ZV_U32 address)
{
    return address - pool.area < pool.area_bytes && pool.area ? (address - pool.area) / ZVI_FTD_BYTES
                                                              : (pool.area_bytes + address - pool.eqos_area) / ZVI_FTD_BYTES;
}
bool ftd_out(const ZVI_ftd_pool &pool, ZV_U32 address)
{
    const ZV_U32 n = ftd_number(pool, address);
    return pool.handed_out && n < pool.handed_out_ftds && (pool.handed_out[n / 8] >> (n % 8) & 1u);
}
/* Whether any FTD of the list's entry at `address` is out. */
bool handed_out(const ZVI_ftd_pool &pool, const ZVI_ftd_list &list, ZV_U32 address)
{
    for (ZV_U32 at = 0; at < list.entry; at += ZVI_FTD_BYTES)
        if (ftd_out(pool, address + at))
            return true;
    return false;
}
/* Every FTD of the list's entry at `address` marked out (or back). */
void mark(const ZVI_ftd_pool &pool, const ZVI_ftd_list &list, ZV_U32 address, bool out)
{
    for (ZV_U32 at = 0; at < list.entry; at += ZVI_FTD_BYTES) {
        const ZV_U32 n = ftd_number(pool, address + at);
        if (!pool.handed_out || n >= pool.handed_out_ftds)
            continue;
        const auto bit = static_cast<ZV_U8>(1u << (n % 8));
        pool.handed_out[n / 8] =
            static_cast<ZV_U8>(out ? pool.handed_out[n / 8] | bit : pool.handed_out[n / 8] & ~bit);
    }
}

/* Takes the head of a list: its chip address, 0 when empty. A free entry's
   link lies in chip memory, where a wild write can reach it: a link that is
   no entry of the list's own region, the entry itself, or an entry an FTD
   of which is out (a cycle back into the list's past, or a pair or block
   another list handed out) is never followed. The head is still good and is
   handed out; the list ends there, since nothing behind a bad link can be
   trusted (ZV_ERR_ZDRV reported). */
ZV_U32 take(const ZVI_ftd_pool &pool, ZVI_ftd_list &list)
{
    const ZV_U32 head = list.head;
    if (!head)
        return 0;
    if (!in_region(list, head) || handed_out(pool, list, head)) {
        list.head = 0;
        (void)ZVI_ERROR(ZV_ERR_ZDRV);
        return 0;
    }
    const ZV_U32 next = Link::load(list.host_offset + head);
    if (next != 0 && (next == head || !in_region(list, next) || handed_out(pool, list, next))) {
        list.head = 0;
        (void)ZVI_ERROR(ZV_ERR_ZDRV);
    } else {
        list.head = next;
    }
    mark(pool, list, head, true);
    return head;
}

/* Puts an entry back at the head. */
void give(const ZVI_ftd_pool &pool, ZVI_ftd_list &list, ZV_U32 address)
{
    if (!in_region(list, address))
        return;
    Link::store(list.host_offset + address, list.head);
    list.head = address;
    mark(pool, list, address, false);
}

/* Appends a channel's FTDE element at the tail (an element outside the
   pool's array is not the pool's: left alone). */
void ftde_append(ZVI_ftd_pool &pool, ZVI_ftde_element *e)
{
    if (!e || !pool.ftde || e < pool.ftde || e >= pool.ftde + pool.ftde_count)
        return;
    const auto index = static_cast<ZV_S32>(e - pool.ftde);
    e->next = ZVI_FTDE_NONE;
    if (pool.ftde_tail == ZVI_FTDE_NONE)
        pool.ftde_head = index;
    else
        pool.ftde[pool.ftde_tail].next = index;
    pool.ftde_tail = index;
}

ZVI_ftd_pool *pool_of(ZV_U32 chip) { return zvi::find<zvi::slot::FtdPool>(chip); }

ZVI_ftd_pool *pool_of(const ZVI_channel_record &channel) { return pool_of(zvi::handle_chip(channel.handle)); }

} // namespace

extern "C" {

ZVI_ftd_pool *ZVI_FtdPoolGet(ZV_U32 chip) { return pool_of(chip); }

bool ZVI_FtdAreaHolds(ZV_U32 chip, ZV_U32 address)
{
    const ZVI_ftd_pool *pool = pool_of(chip);
    return pool && in_areas(*pool, address);
}

ZV_U32 ZVI_GetFTD(ZVI_channel_record *channel, ZV_U16 type, ZV_U8 shaping)
{
    ZVI_ftd_pool *pool = channel ? pool_of(*channel) : nullptr;
    if (!pool || !ZVI_RegistryGlobalLockGet()) {
        (void)ZVI_ERROR(ZV_ERR_ZDRV);
        return 0;
    }
    ZVI_ftd_list &list = shaping == 3 ? pool->cir_eir : shaping == 4 ? pool->eqos : pool->regular;
    const ZV_U32 ftd = take(*pool, list);
    if (!ftd)
        return 0;
    ZVI_channel_ftd &s = set_of(*channel, type);
    s.ftd = ftd;
    s.extension = shaping == 3 ? ftd + ZVI_FTD_BYTES : ZVI_FTD_NONE;
    s.ftde = nullptr;
    return ftd;
}

void ZVI_FreeFTD(ZVI_channel_record *channel, ZV_U16 type)
{
    ZVI_ftd_pool *pool = channel ? pool_of(*channel) : nullptr;
    if (!pool || !ZVI_RegistryGlobalLockGet()) {
        (void)ZVI_ERROR(ZV_ERR_ZDRV);
        return;
    }
    ZVI_channel_ftd &s = set_of(*channel, type);
    if (names_ftd(s.ftd))
        give(*pool, s.extension != ZVI_FTD_NONE ? pool->cir_eir : pool->regular, s.ftd);
    ftde_append(*pool, s.ftde);
    s.ftde = nullptr;
}

void ZVI_FreeEqosBlock(ZV_U32 chip, ZV_U32 block)
{
    ZVI_ftd_pool *pool = pool_of(chip);
    if (!pool || !names_ftd(block))
        return;
    give(*pool, pool->eqos, block);
}

void ZVI_FreeMixedFTD(ZVI_channel_record *channel, ZV_U16 type)
{
    ZVI_ftd_pool *pool = channel ? pool_of(*channel) : nullptr;
    if (!pool || !ZVI_RegistryGlobalLockGet()) {
        (void)ZVI_ERROR(ZV_ERR_ZDRV);
        return;
    }
    ZVI_channel_ftd &s = set_of(*channel, type);
    if (names_ftd(s.ftd))
        give(*pool, pool->regular, s.ftd);
    s.ftde = nullptr;
}

void ZVI_FtdInitialize(ZVI_ftd_list *list, ZV_U32 base, uintptr_t host_offset, ZV_U32 count, ZV_U8 per_entry)
{
    if (!list || count == 0)
        return;
    const ZV_U32 step = ZV_U32{per_entry} * ZVI_FTD_BYTES;
    list->head = base;
    list->host_offset = host_offset;
    list->start = base;
    list->bytes = count * step;
    list->entry = step;
    for (ZV_U32 i = 0; i < count; i++) {
        const ZV_U32 at = base + i * step;
        Link::store(host_offset + at, i + 1 < count ? at + step : 0);
    }
}

ZV_status ZVI_FtdeInitialize(ZVI_ftd_pool *pool, ZV_U32 base, ZV_U32 count)
{
    if (!pool)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    free(pool->ftde);
    pool->ftde = nullptr;
    pool->ftde_count = 0;
    pool->ftde_head = pool->ftde_tail = ZVI_FTDE_NONE;
    if (count == 0)
        return ZV_OK;
    auto *a = static_cast<ZVI_ftde_element *>(ZVI_dirty_malloc(size_t{count} * sizeof(ZVI_ftde_element)));
    if (!a)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    for (ZV_U32 i = 0; i < count; i++)
        a[i] = ZVI_ftde_element{i, i + 1 < count ? static_cast<ZV_S32>(i + 1) : ZVI_FTDE_NONE,
                                base + i * ZVI_FTDE_BYTES};
    pool->ftde = a;
    pool->ftde_count = count;
    pool->ftde_head = 0;
    pool->ftde_tail = static_cast<ZV_S32>(count - 1);
    return ZV_OK;
}

ZV_status ZVI_PktFtdAreaCommit(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    const ZVI_packet_global *g = c ? c.find<zvi::slot::PacketGlobal>() : nullptr;
    ZVI_ftd_pool *pool = c ? c.find<zvi::slot::FtdPool>() : nullptr;
    const ZVI_port_group *groups = c ? c.find<zvi::slot::PortGroup>() : nullptr;
    if (!g || !pool || !groups)
        return ZVI_ERROR(ZV_ERR_ZDRV);

    /* Every transmit channel of a packet group may need one FTD. */
    int64_t s = 0;
    for (ZV_U32 k = kGroupFirst; k <= kGroupLast; k++)
        s += groups[k].tx_channels;
    const int64_t blocks = g->eqos_blocks;
    const int64_t pairs = g->cir_eir_channels;
    const int64_t plain = s - int64_t{ZVI_FTD_BLOCK_FTDS} * blocks;
    if (plain < 0)
        return ZVI_ERROR(ZV_ERR_NO_FREE_CHANNEL);
    if (plain < pairs)
        return ZVI_ERROR(ZV_ERR_NO_FREE_CHANNEL_FOR_CIR_EIR);
    const int64_t n = plain + pairs;
    /* The FMU takes no larger area: refused before any chip memory is taken. */
    if (n * ZVI_FTD_BYTES > ZVI_FTD_AREA_LIMIT)
        return ZVI_ERROR(ZV_ERR_FMU_BASE_TOO_BIG);

    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    const ZV_U32 vbank = ZVI_MemoryVbankOfVirtualBus(map, ZVI_FTD_VBUS);
    const uintptr_t offset = ZVI_MemoryOffsetOfVirtualBus(map, ZVI_FTD_VBUS);
    ZVI_ftde_element *old_ftde = pool->ftde;
    ZV_U8 *old_map = pool->handed_out;
    *pool = ZVI_ftd_pool{};
    pool->regular.host_offset = pool->cir_eir.host_offset = pool->eqos.host_offset = offset;
    pool->ftde_head = pool->ftde_tail = ZVI_FTDE_NONE;
    free(old_ftde);
    free(old_map);

    if (n > 0) {
        const auto bytes = static_cast<ZV_U32>(n * ZVI_FTD_BYTES);
        const ZV_U32 area = ZVI_memalloc(vbank, bytes, ZVI_FTD_BYTES);
        if (!area)
            return ZVI_ERROR(ZV_ERR_PKT_FTD_ALLOCATION);
        const auto regular = static_cast<ZV_U32>(n - 2 * pairs);
        ZVI_FtdInitialize(&pool->regular, area, offset, regular, 1);
        ZVI_FtdInitialize(&pool->cir_eir, area + regular * ZVI_FTD_BYTES, offset, static_cast<ZV_U32>(pairs), 2);
        pool->area = area;
        pool->area_bytes = bytes;
        if (ZV_status st = ZVI_HwPktFtdCommit(chip, area, bytes); ZV_ERROR_P(st))
            return st;
        if (ZV_status st = ZVI_PsuFtdAreaSet(chip, area, bytes, offset); ZV_ERROR_P(st))
            return st;
    }
    if (blocks > 0) {
        const auto bytes = static_cast<ZV_U32>(blocks * ZVI_FTD_BLOCK_BYTES);
        const ZV_U32 area = ZVI_memalloc(vbank, bytes, ZVI_FTD_BYTES);
        if (!area)
            return ZVI_ERROR(ZV_ERR_PKT_FTD_ALLOCATION);
        ZVI_FtdInitialize(&pool->eqos, area, offset, static_cast<ZV_U32>(blocks), ZVI_FTD_BLOCK_FTDS);
        pool->eqos_area = area;
        pool->eqos_bytes = bytes;
    }
    /* Which entries are out: a link into that set is a cycle (without the
       map the lists are still bounded to the areas). */
    if (const ZV_U32 ftds = (pool->area_bytes + pool->eqos_bytes) / ZVI_FTD_BYTES) {
        pool->handed_out = static_cast<ZV_U8 *>(calloc((ftds + 7) / 8, 1));
        pool->handed_out_ftds = pool->handed_out ? ftds : 0;
    }
    return ZV_OK;
}

} // extern "C"
