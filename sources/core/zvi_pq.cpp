/*
 * Priority-queue pools; see zvi_pq.h.
 */
#define ZVI_SOURCE "../sources/core/zvi_pq"
#include "core/zvi_status.h"

#include <stdlib.h>
#include <string.h>

#include "core/memory/zvi_heap.h"
#include "core/system/zvi_sys_init.h"
#include "core/zvi_display.h"
#include "core/zvi_pq.h"
#include "core/zvi_queue_pools.h"
#include "core/zvi_registry_slots.h"

namespace {

// Builds a chip's priority-queue pools by carving runs of transmit channels out of the channel
// groups, as the port limits ask. ZVI_CreatePQPools sizes one shared storage array, then walks it
// with a cursor while ZVI_AssignPriorityBlocks gives each holder its ATM and packet pool. It then
// links the block records into a free list. The priority-queue record must be installed first, and
// its release frees both arrays.
constexpr ZV_U32 kPoolHead = 2; /* free count, total count */

/* The storage one holder's pool of `blocks` runs of `size` records is given:
   blocks x (size + 2) entries, but never fewer than the blocks + 2 its pool
   takes at the cursor (blocks of size 0 would otherwise leave the pool
   writing past the storage). */
uint64_t pool_entries(ZV_U32 blocks, ZV_U32 size)
{
    if (blocks == 0)
        return 0;
    // Three blocks of size 8 give 30 entries against 5 taken. Only one block of size 0 needs the
    // second figure: 1 x 2 = 2 entries, but the pool writes 3.
    const uint64_t spread = uint64_t{blocks} * (size + kPoolHead), taken = uint64_t{blocks} + kPoolHead;
    return spread > taken ? spread : taken;
}

} // namespace

/* ---- shared with the MQ pools --------------------------------------------------------------- */

ZV_U16 *zvi::queue_pools::storage(uint64_t entries)
{
    // The bound is tested before the multiplication, so the byte count cannot wrap; zero entries
    // also return null.
    if (entries == 0 || entries > SIZE_MAX / 4 / sizeof(ZV_U16))
        return nullptr;
    return static_cast<ZV_U16 *>(ZVI_dirty_malloc(static_cast<size_t>(entries) * sizeof(ZV_U16)));
}

// Takes runs x size consecutive channels from the front of the group and writes the pool: two
// counts, then the first channel of each run. With first 100, 3 runs of 8 need a limit of at least
// 124; the pool becomes 3, 3, 100, 108, 116 and first moves to 124. On refusal neither pool nor
// group is changed.
bool zvi::queue_pools::reserve(ZV_U16 *pool, ZVI_channel_group &group, ZV_U32 runs, ZV_U32 size)
{
    const uint64_t f = group.first;
    if (f + uint64_t{runs} * size > group.limit)
        return false;
    group.first = static_cast<ZV_U32>(f + uint64_t{runs} * size);
    pool[0] = pool[1] = static_cast<ZV_U16>(runs);
    for (ZV_U32 k = 0; k < runs; k++)
        pool[kPoolHead + k] = static_cast<ZV_U16>(f + uint64_t{k} * size);
    return true;
}

extern "C" {

ZV_status ZVI_PriorityQueueInit(ZV_U32 chip)
{
    // ZVI_CreatePQPools frees the record's old pointers even on its first run, so they must start
    // out null.
    if (!ZVI_SysRecordInstall(chip, ZVI_RES_PRIORITY_QUEUE, sizeof(ZVI_pq_record)))
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    return ZV_OK;
}

ZV_status ZVI_AssignPriorityBlocks(ZV_U16 **pool, ZV_U32 group, ZV_U32 blocks, ZV_U32 size, ZVI_channel_block *tx,
                                   ZV_U16 **cursor)
{
    // A holder without blocks or without a usable group gets a null pool and success, and the
    // cursor stays where it is.
    if (blocks == 0 || group == ZVI_PORT_GROUP_NONE || group >= ZVI_CHANNEL_GROUPS) {
        *pool = nullptr;
        return ZV_OK;
    }
    ZV_U16 *runs = *cursor;
    *cursor += blocks + kPoolHead;
    if (!zvi::queue_pools::reserve(runs, tx->group[group], blocks, size)) {
        *pool = nullptr;
        return ZVI_ERROR(ZV_ERR_PQPOOL_FULL);
    }
    *pool = runs;
    return ZV_OK;
}

ZV_status ZVI_CreatePQPools(ZV_U32 chip, ZVI_channel_block *tx)
{
    ZVI_pq_record *pq = zvi::find<zvi::slot::PriorityQueue>(chip);
    const ZVI_port_limit *limits = zvi::find<zvi::slot::PortLimit>(chip);
    if (!pq || !limits || !tx)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // This pass also counts blocks of holders that have no group, so the storage is an upper bound
    // for what the second pass takes.
    uint64_t blocks = 0, entries = 0;
    for (ZV_U32 i = 0; i < ZVI_PORT_LIMIT_HOLDERS; i++) {
        const ZV_U16 *w = limits[i].word;
        blocks += ZV_U32{w[ZVI_LIMIT_PKT_PQ_BLOCKS]} + w[ZVI_LIMIT_ATM_PQ_BLOCKS];
        entries += pool_entries(w[ZVI_LIMIT_PKT_PQ_BLOCKS], w[ZVI_LIMIT_PKT_PQ_SIZE]) +
                   pool_entries(w[ZVI_LIMIT_ATM_PQ_BLOCKS], w[ZVI_LIMIT_ATM_PQ_SIZE]);
    }
    if (entries == 0)
        return ZV_OK; /* no priority queues on this chip */
    /* Every record of the block table must be reachable by a 16-bit link. */
    if (blocks >= ZVI_QUEUE_LIST_END)
        return ZVI_ERROR(ZV_ERR_PQPOOL_FULL);
    free(pq->storage);
    pq->storage = zvi::queue_pools::storage(entries);
    if (!pq->storage)
        return ZVI_ERROR(ZV_ERR_POOL_MEM_ALLOC);
    ZV_U16 *cursor = pq->storage;
    for (ZV_U32 i = 0; i < ZVI_PORT_LIMIT_HOLDERS; i++) {
        const ZV_U16 *w = limits[i].word;
        // ATM is served before packet, and holders in ascending order; this order decides which
        // channels each pool gets from a shared group.
        if (ZV_status s = ZVI_AssignPriorityBlocks(&pq->atm_pool[i], ZVI_pg_atm[i], w[ZVI_LIMIT_ATM_PQ_BLOCKS],
                                                   w[ZVI_LIMIT_ATM_PQ_SIZE], tx, &cursor);
            ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_AssignPriorityBlocks(&pq->pkt_pool[i], ZVI_pg_pkt[i], w[ZVI_LIMIT_PKT_PQ_BLOCKS],
                                                   w[ZVI_LIMIT_PKT_PQ_SIZE], tx, &cursor);
            ZV_ERROR_P(s))
            return s;
    }
    const ZV_U32 n = static_cast<ZV_U32>(blocks);
    // The new table is filled before the old one is freed, so a failed allocation leaves the old
    // table in place.
    auto *table = static_cast<ZVI_pq_block *>(ZVI_dirty_malloc(size_t{n} * sizeof(ZVI_pq_block)));
    if (!table)
        return ZVI_ERROR(ZV_ERR_POOL_MEM_ALLOC);
    memset(table, 0, size_t{n} * sizeof(ZVI_pq_block));
    for (ZV_U32 k = 0; k < n; k++) {
        // Each record links to the next and the last to the end mark: three blocks get links 1, 2
        // and ZVI_QUEUE_LIST_END.
        table[k].link = static_cast<ZV_U16>(k + 1 < n ? k + 1 : ZVI_QUEUE_LIST_END);
        table[k].protocol = ZVI_PQ_PROTOCOL_FREE;
    }
    free(pq->blocks);
    pq->blocks = table;
    pq->block_count = n;
    return ZV_OK;
}

void ZVI_PriorityQueueRelease(ZV_U32 chip)
{
    ZVI_pq_record *pq = zvi::find<zvi::slot::PriorityQueue>(chip);
    if (!pq)
        return;
    free(pq->storage);
    free(pq->blocks);
    // Clearing the pointers makes a second release harmless and lets ZVI_IwPqsDisplay report the
    // blocks as not initialized.
    memset(pq, 0, sizeof *pq);
}

void ZVI_IwPqsDisplay(ZV_U32 level, ZV_U32 chip)
{
    const ZVI_pq_record *pq = zvi::find<zvi::slot::PriorityQueue>(chip);
    if (!pq || !pq->blocks) {
        ZVI_StringDisplay(level, "PQBlocks initialized", "no");
        return;
    }
    ZV_U32 used = 0;
    // The comparison adds 1 for each block whose protocol is no longer the free mark.
    for (ZV_U32 k = 0; k < pq->block_count; k++)
        used += pq->blocks[k].protocol != ZVI_PQ_PROTOCOL_FREE;
    ZVI_UintDisplay(level, "PQBlocks allocated", used);
}

void ZVI_IwPqDisplay(ZV_U32, ZV_handle) {}

} // extern "C"

static_assert(sizeof(ZVI_pq_block) == 16, "16-byte block records");
static_assert(offsetof(ZVI_pq_block, kind) == 10, "byte 10: the transmit binding type");
