/*
 * Multi-queue blocks; see zvi_iw_mq.h for the life cycle and invariants.
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_mq"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_mq.h"

#include "core/features/zvi_dps.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "iw/core/zvi_iw_pq.h"

// Hands out blocks of eight consecutive ATM transmit queues, takes them back and turns a block and
// level into a transmit channel. Free entries form a list headed by blocks[0].head and chained
// through link; an allocated entry reuses link for its owner word, so the flags must tell which
// meaning holds. A create pops an entry and either takes a base from the port's run list or keeps
// an offset inside a PQ block, and a delete reverses this. Create and delete open a registry call
// themselves, while the base lookup and the channel allocation open none.
static_assert(sizeof(ZVI_mq_block) == 28, "28-byte MQ block records");

namespace {

/* The allocated MQ block entry a handle names, else ZV_ERR_HANDLE raised at `site`. */
zvi::Result<ZVI_mq_block *> mq_entry(const zvi::Site &site, ZV_handle mq_block)
{
    const auto h = zvi::decode(site, mq_block, zvi::class_set(ZVI_HANDLE_MULTI_QUEUE), 0, ZV_ERR_HANDLE);
    if (!h)
        return zvi::Failure{h.status()};
    ZVI_mq_record *mq = zvi::find<zvi::slot::MultiQueue>(h->chip);
    // The index is compared with block_count before the entry is read. The flag test then refuses
    // a deleted block, whose entry is back on the free list and whose link no longer names an
    // owner.
    if (!mq || !mq->blocks || h->index >= mq->block_count || !(mq->blocks[h->index].flags & ZVI_MQ_ALLOCATED))
        return zvi::Failure{zvi::raise(site, ZV_ERR_HANDLE)};
    return &mq->blocks[h->index];
}

/* The run list a block on a port returns its base to (owner: holder * 2, the IMA port's 80 included). */
ZV_U16 *run_list(ZVI_mq_record &mq, ZV_U32 owner)
{
    // Halving undoes the doubling of the create: port 5 is stored as owner 10, and the IMA owner
    // 80 leads to pool 40.
    const ZV_U32 port = owner / 2;
    return port < ZVI_PORT_LIMIT_HOLDERS ? mq.pool[port] : nullptr;
}

} // namespace

extern "C" {

ZV_handle ZV_IwMQBlockCreate(ZV_handle handle, ZV_U32 offset, ZV_U32 mq_type)
{
    constexpr uint64_t kClasses = zvi::class_set(ZVI_HANDLE_PORT) | zvi::class_set(ZVI_HANDLE_IMA_GROUP) |
                                  zvi::class_set(ZVI_HANDLE_PRIORITY_QUEUE);
    const auto h = zvi::decode(ZVI_SITE, handle, kClasses, 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, h->chip);
    if (!call)
        return call.status();
    const zvi::ChipContext &c = call.chip();
    const bool type_4_or_5 = mq_type == 4 || mq_type == 5;
    if (type_4_or_5 && !ZVI_DpsFeatureCheckStatus(h->chip, 0, 0, ZVI_IW_MQ_FEATURE_TYPES_4_5))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);

    ZVI_mq_record *mq = c.find<zvi::slot::MultiQueue>();
    ZV_U32 port, owner, base = 0;
    ZV_U16 *runs = nullptr;
    if (h->cls == ZVI_HANDLE_PRIORITY_QUEUE) {
        const auto pq = zvi::iw_pq::entry(ZVI_SITE, handle);
        if (!pq)
            return pq.status();
        port = pq.value()->holder;
        const ZVI_port_limit *limits = c.find<zvi::slot::PortLimit>();
        // The sum is formed in 64 bits so that an offset near the top of 32 bits cannot wrap below
        // the limit. With a limit of 32, offset 24 passes (24 + 8 = 32) and offset 25 is refused.
        if (!limits || uint64_t{offset} + ZVI_IW_MQ_LEVELS > limits[port].word[ZVI_LIMIT_ATM_PQ_SIZE])
            return ZVI_ERROR(ZV_ERR_MQ_CREATE);
        owner = ZVI_QUEUE_LIST_END;
        base = offset;
    } else {
        if (h->cls == ZVI_HANDLE_IMA_GROUP) {
            if (h->index != ZVI_IW_PQ_IMA_PORT)
                return ZVI_ERROR(ZV_ERR_HANDLE);
            port = ZVI_IW_PQ_IMA_PORT;
            owner = ZVI_IW_MQ_IMA_OWNER;
        } else {
            if (h->index >= ZVI_PORT_LIMIT_HOLDERS)
                return ZVI_ERROR(ZV_ERR_HANDLE);
            port = h->index;
            owner = port * 2;
        }
        // A run list holds its count of free bases in word 0, its capacity in word 1 and the bases
        // from word 2 on. A chip without an MQ record answers as an empty pool.
        runs = mq ? mq->pool[port] : nullptr;
        if (!runs || runs[0] == 0)
            return ZVI_ERROR(ZV_ERR_MQPOOL_EMPTY);
    }
    /* The entry first: a create without one takes no run. */
    const ZV_U32 index = mq && mq->blocks ? mq->blocks[0].head : ZVI_QUEUE_LIST_END;
    if (!mq || index >= mq->block_count)
        return ZVI_ERROR(ZV_ERR_MQ_CREATE);
    ZVI_mq_block &e = mq->blocks[index];
    mq->blocks[0].head = e.link;
    // Takes the last base of the list: with 3 free, the count drops to 2 and runs[4] is the base
    // handed out.
    if (runs)
        base = runs[2 + --runs[0]];
    const ZV_U32 group = ZVI_pg_atm[port];
    e.link = static_cast<ZV_U16>(owner);
    e.base = static_cast<ZV_U16>(base);
    e.mq_type = static_cast<ZV_U8>(mq_type);
    e.type_4_or_5 = type_4_or_5 ? 1 : 0;
    e.in_pq = runs ? 0 : 1;
    e.flags = ZVI_MQ_ALLOCATED;
    e.atm_group = static_cast<ZV_U8>(group);
    // Inside a PQ block the creator is the way back to that block: the base lookup and the channel
    // allocation both go through it.
    e.creator = handle;
    e.ctd = e.qtd = 0;
    return zvi::handle_make(ZVI_HANDLE_MULTI_QUEUE, group, h->chip, index);
}

ZV_status ZV_IwMQBlockDelete(ZV_handle mq_block)
{
    const auto h = zvi::decode(ZVI_SITE, mq_block, zvi::class_set(ZVI_HANDLE_MULTI_QUEUE), 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, h->chip);
    if (!call)
        return call.status();
    const auto found = mq_entry(ZVI_SITE, mq_block);
    if (!found)
        return found.status();
    ZVI_mq_block &e = *found.value();
    if (e.ctd != 0)
        return ZVI_ERROR(ZV_ERR_MQ_BLOCK_STILL_IN_USE);
    ZVI_mq_record &mq = *call.chip().find<zvi::slot::MultiQueue>();
    if (!e.in_pq) {
        /* Full lists answer the PQ pools' code, as the queue pools always have. */
        ZV_U16 *runs = run_list(mq, e.link);
        // Tested before the entry changes, so a refused delete leaves the block allocated with its
        // base.
        if (!runs || runs[0] >= runs[1])
            return ZVI_ERROR(ZV_ERR_PQPOOL_FULL);
        runs[2 + runs[0]++] = e.base;
    }
    e.flags &= static_cast<ZV_U8>(~ZVI_MQ_ALLOCATED);
    // The entry goes to the front of the free list, which makes it the next one a create hands
    // out.
    e.link = static_cast<ZV_U16>(mq.blocks[0].head);
    mq.blocks[0].head = h->index;
    return ZV_OK;
}

ZV_U16 ZVI_IwMQueueBase(ZV_handle mq_block, ZVI_mq_block **out)
{
    ZVI_mq_record *mq = zvi::find<zvi::slot::MultiQueue>(zvi::handle_chip(mq_block));
    const ZV_U32 index = zvi::handle_index(mq_block);
    // Without an entry the answer is 0 and *out stays untouched.
    if (!mq || !mq->blocks || index >= mq->block_count)
        return 0;
    ZVI_mq_block &e = mq->blocks[index];
    if (out)
        *out = &e;
    if (!e.in_pq)
        return e.base;
    return static_cast<ZV_U16>(ZVI_IwPQueueBase(e.creator) + e.base);
}

ZV_handle ZVI_IwMQChAllocate(ZV_handle mq_block, ZV_U32 level, ZV_U32 chip, ZV_U32 type, ZV_handle device,
                             ZVI_channel_block **tx)
{
    const auto found = mq_entry(ZVI_SITE, mq_block);
    if (!found)
        return found.status();
    const ZVI_mq_block &e = *found.value();
    /* A level beyond 7 would name a queue of another block. */
    if (level >= ZVI_IW_MQ_LEVELS)
        return ZVI_ERROR(ZV_ERR_INVALID_MQ_LEVEL);
    ZVI_channel_block &block = zvi::ChipContext::of(zvi::handle_chip(mq_block)).block().tx_channels;
    if (e.in_pq) {
        const ZV_handle channel = ZVI_IwPQChAllocate(e.creator, e.base + level, chip, type, device, tx);
        if (!ZV_ERROR_P(channel))
            block.slots[zvi::handle_index(channel)].record.state = ZVI_IW_MQ_CH_STATE;
        return channel;
    }
    if (!block.slots || e.atm_group >= ZVI_CHANNEL_GROUPS)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    // The queue is the port group's first channel plus the block's base plus the level: 64 + 16 +
    // 3 gives slot 83. The 64-bit sum is checked against the slot count before it is used as an
    // index.
    const uint64_t q = uint64_t{block.group[e.atm_group].base} + e.base + level;
    if (q >= block.count)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    ZVI_channel_record &r = block.slots[q].record;
    if (r.state & ZVI_CH_STATE_EXISTS)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    r.state = ZVI_IW_MQ_CH_STATE;
    if (tx)
        *tx = &block;
    return zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, type, chip, static_cast<ZV_U32>(q));
}

} // extern "C"
