/*
 * The packet layer's per-chip record; see zvi_packet.h.
 */
#define ZVI_SOURCE "../sources/layer_2/packet/core/zvi_packet"
#include "core/zvi_status.h"

#include <stdlib.h>
#include <string.h>

#include "core/memory/zvi_heap.h"
#include "core/system/zvi_sys_init.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/packet/core/zvi_ftd.h"
#include "layer_2/packet/core/zvi_packet.h"

namespace {

/* The chip's FTD pool, made once and emptied at every system init. */
ZV_status pool_prepare(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    ZVI_ftd_pool *pool = c.find<zvi::slot::FtdPool>();
    if (!pool) {
        pool = static_cast<ZVI_ftd_pool *>(ZVI_dirty_malloc(sizeof(ZVI_ftd_pool)));
        if (!pool)
            return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
        pool->ftde = nullptr;
        zvi::slot::FtdPool::install(c, pool);
    }
    free(pool->ftde);
    memset(pool, 0, sizeof *pool);
    pool->ftde_head = ZVI_FTDE_NONE;
    pool->ftde_tail = ZVI_FTDE_NONE;
    return ZV_OK;
}

} // namespace

extern "C" {

ZVI_packet_global *ZVI_RegistryPacketGlobal(ZV_U32 chip) { return zvi::find<zvi::slot::PacketGlobal>(chip); }

ZV_status ZVI_SysPacketInit(ZV_U32 chip)
{
    if (ZV_status s = pool_prepare(chip); ZV_ERROR_P(s))
        return s;
    /* The record being replaced takes its long-packet record with it. */
    ZVI_packet_global *old = ZVI_RegistryPacketGlobal(chip);
    ZVI_long_packet_10g *long_packet = old ? old->long_packet : nullptr;
    if (!ZVI_SysRecordInstall(chip, ZVI_RES_PACKET_GLOBAL, sizeof(ZVI_packet_global)))
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    free(long_packet);
    return ZV_OK;
}

void ZVI_PacketStorageRelease(ZVI_registry_chip *block)
{
    if (!block || !block->ftd)
        return;
    free(block->ftd->ftde);
    free(block->ftd);
    block->ftd = nullptr;
}

void ZVI_PacketRecordsRelease(ZV_U32 chip)
{
    if (ZVI_packet_global *g = ZVI_RegistryPacketGlobal(chip)) {
        free(g->long_packet);
        g->long_packet = nullptr;
    }
}

} // extern "C"
