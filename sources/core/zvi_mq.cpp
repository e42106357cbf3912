/*
 * Multi-queue pools and the MQ blocks' CTD and QTD words; see zvi_mq.h.
 */
#define ZVI_SOURCE "../sources/core/zvi_mq"
#include "core/zvi_status.h"

#include <stdlib.h>
#include <string.h>

#include "core/memory/zvi_heap.h"
#include "core/system/zvi_sys_init.h"
#include "core/zvi_display.h"
#include "core/zvi_mq.h"
#include "core/zvi_queue_pools.h"
#include "core/zvi_registry_slots.h"

namespace {

// Keeps each chip's multi-queue record: one storage array cut into per-holder pools, and a table
// of block records with their CTD and QTD words. ZVI_MultiQueueInit has to install the record
// before ZVI_CreateMQPools can size the storage from the port limits, reserve the runs and chain
// the table. The set and get calls reach a block through block_of, which fails until that table
// exists. ZVI_MultiQueueRelease frees both arrays and zeroes the record but leaves it installed.
constexpr ZV_U32 kPoolHead = 2;

/* The MQ block the handle's index names on the handle's chip, or
   ZV_ERR_HANDLE raised at `site`. */
zvi::Result<ZVI_mq_block *> block_of(const zvi::Site &site, ZV_handle handle)
{
    const ZVI_mq_record *mq = zvi::find<zvi::slot::MultiQueue>(zvi::handle_chip(handle));
    const ZV_U32 index = zvi::handle_index(handle);
    // The index is compared with block_count last, once the record and its table are known to
    // exist.
    if (!mq || !mq->blocks || index >= mq->block_count)
        return zvi::Failure{zvi::raise(site, ZV_ERR_HANDLE)};
    return &mq->blocks[index];
}

/* The MQ run step: each holder's pool in the storage, and the runs of its
   own (not shared) blocks reserved in its Tx group. */
ZV_status ZVI_AssignMQBlocks(ZVI_mq_record &mq, const ZVI_port_limit *limits, ZVI_channel_block &tx)
{
    // Pools lie back to back in the one array. A holder with l6 = 4 takes 4 + kPoolHead = 6
    // entries, the same sum ZVI_CreateMQPools used for the size.
    ZV_U16 *cursor = mq.storage;
    for (ZV_U32 i = 0; i < ZVI_PORT_LIMIT_HOLDERS; i++) {
        const ZV_U32 l6 = limits[i].word[ZVI_LIMIT_MQ_BLOCKS];
        const ZV_U32 l7 = limits[i].word[ZVI_LIMIT_MQ_SHARED];
        const ZV_U32 g = ZVI_pg_atm[i];
        mq.pool[i] = nullptr;
        if (l6 == 0 || g == ZVI_PORT_GROUP_NONE)
            continue;
        ZV_U16 *pool = cursor;
        cursor += l6 + kPoolHead;
        // The test keeps the unsigned subtraction from wrapping. With l6 = 6 and l7 = 2, four runs
        // of ZVI_MQ_RUN records, 32 in all, are reserved.
        const ZV_U32 runs = l6 > l7 ? l6 - l7 : 0; /* shared blocks have no run of their own */
        if (!zvi::queue_pools::reserve(pool, tx.group[g], runs, ZVI_MQ_RUN))
            return zvi::raise(zvi::Site{ZVI_SOURCE, "ZVI_AssignMQBlocks", __LINE__}, ZV_ERR_MQPOOL_FULL);
        mq.pool[i] = pool;
    }
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZVI_MultiQueueInit(ZV_U32 chip)
{
    if (!ZVI_SysRecordInstall(chip, ZVI_RES_MULTI_QUEUE, sizeof(ZVI_mq_record)))
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    return ZV_OK;
}

ZV_status ZVI_CreateMQPools(ZV_U32 chip, ZVI_resource_table *, ZVI_channel_block *tx)
{
    ZVI_mq_record *mq = zvi::find<zvi::slot::MultiQueue>(chip);
    const ZVI_port_limit *limits = zvi::find<zvi::slot::PortLimit>(chip);
    if (!mq || !limits || !tx)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The sums are 64 bits wide so that adding 32-bit limits cannot wrap before the range check
    // below.
    uint64_t blocks = 0, entries = 0;
    for (ZV_U32 i = 0; i < ZVI_PORT_LIMIT_HOLDERS; i++) {
        const ZV_U32 l6 = limits[i].word[ZVI_LIMIT_MQ_BLOCKS];
        blocks += l6;
        if (l6)
            entries += l6 + kPoolHead;
    }
    if (entries == 0)
        return ZV_OK; /* no multi queues on this chip */
    // A link is 16 bits wide and ZVI_QUEUE_LIST_END ends the list, so no block may have that
    // index.
    if (blocks >= ZVI_QUEUE_LIST_END)
        return ZVI_ERROR(ZV_ERR_MQPOOL_FULL);
    free(mq->storage);
    mq->storage = zvi::queue_pools::storage(entries);
    if (!mq->storage)
        return ZVI_ERROR(ZV_ERR_POOL_MEM_ALLOC);
    if (ZV_status s = ZVI_AssignMQBlocks(*mq, limits, *tx); ZV_ERROR_P(s))
        return s;
    const ZV_U32 n = static_cast<ZV_U32>(blocks);
    auto *table = static_cast<ZVI_mq_block *>(ZVI_dirty_malloc(size_t{n} * sizeof(ZVI_mq_block)));
    if (!table)
        return ZVI_ERROR(ZV_ERR_POOL_MEM_ALLOC);
    memset(table, 0, size_t{n} * sizeof(ZVI_mq_block));
    // With n = 3 the links are 1, 2 and ZVI_QUEUE_LIST_END; the zeroed head of record 0 makes the
    // list start at record 0.
    for (ZV_U32 k = 0; k < n; k++)
        table[k].link = static_cast<ZV_U16>(k + 1 < n ? k + 1 : ZVI_QUEUE_LIST_END);
    // The previous table goes only after the new one is complete, so a failed allocation above
    // leaves the old blocks in place.
    free(mq->blocks);
    mq->blocks = table;
    mq->block_count = n;
    return ZV_OK;
}

ZV_status ZVI_IwMQSetCTD(ZV_handle block, ZV_U32 ctd)
{
    const auto b = block_of(ZVI_SITE, block);
    if (!b)
        return b.status();
    b.value()->ctd = ctd;
    return ZV_OK;
}

ZV_status ZVI_IwMQGetCTD(ZV_handle block, ZV_U32 *ctd)
{
    const auto b = block_of(ZVI_SITE, block);
    if (!b)
        return b.status();
    *ctd = b.value()->ctd;
    return ZV_OK;
}

ZV_status ZVI_IwMQSetQTD(ZV_handle block, ZV_U32 qtd)
{
    if (!ZVI_RegistryGlobalLockGet() || ZVI_RegistryGlobalLockNZelvanes() == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const auto b = block_of(ZVI_SITE, block);
    if (!b)
        return b.status();
    b.value()->qtd = qtd;
    return ZV_OK;
}

ZV_status ZVI_IwMQGetQTD(ZV_handle block, ZV_U32 *qtd)
{
    const auto b = block_of(ZVI_SITE, block);
    if (!b)
        return b.status();
    *qtd = b.value()->qtd;
    return ZV_OK;
}

void ZVI_MultiQueueRelease(ZV_U32 chip)
{
    ZVI_mq_record *mq = zvi::find<zvi::slot::MultiQueue>(chip);
    if (!mq)
        return;
    free(mq->storage);
    free(mq->blocks);
    // The pool pointers lead into the storage just freed, so they have to go too; with blocks
    // null, block_of refuses handles again.
    memset(mq, 0, sizeof *mq);
}

void ZVI_IwMqsDisplay(ZV_U32 level, ZV_U32 chip)
{
    const ZVI_mq_record *mq = zvi::find<zvi::slot::MultiQueue>(chip);
    if (!mq || !mq->blocks) {
        ZVI_StringDisplay(level, "MQBlocks initialized", "no");
        return;
    }
    ZV_U32 used = 0;
    for (ZV_U32 k = 0; k < mq->block_count; k++)
        used += (mq->blocks[k].flags & ZVI_MQ_ALLOCATED) != 0;
    ZVI_UintDisplay(level, "MQBlocks allocated", used);
}

void ZVI_IwMqDisplay(ZV_U32, ZV_handle) {}

} // extern "C"
