/*
 * Priority-queue blocks; see zvi_iw_pq.h for the life cycle and invariants.
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_pq"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_pq.h"

#include "core/system/zvi_module_records.h"
#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_mq.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"

namespace {

constexpr ZV_U32 kFamilyAtm = 0;
constexpr ZV_U32 kFamilyPacket = 1;
constexpr ZV_U32 kMlpppSystemSubtype = 5;  /* class 35 */
constexpr ZV_U32 kHostDeviceSubtype = 17;
constexpr ZV_U32 kGbondDeviceType = 14;
constexpr ZV_U32 kGbondSecondInterface = 2; /* the G.bond port-interface answer that selects port 1 */
constexpr ZV_U32 kIntswEnetType = ZVI_CH_INTSW_ENET;

// Channel types below ZVI_IW_PQ_ATM_TYPES are ATM, all others packet.
constexpr ZV_U32 family_of_type(ZV_U32 type) { return type < ZVI_IW_PQ_ATM_TYPES ? kFamilyAtm : kFamilyPacket; }
// Valid only for an allocated block, whose `link` holds port * 2 + family. In a free block the
// same field is the next free index, and bit 0 means nothing.
constexpr ZV_U32 family_of(const ZVI_pq_block &e) { return e.link & 1u; }

/* The transmit group whose records hold a block's run: 0 for ATM blocks, the
   port's packet group for packet blocks. */
ZV_U32 group_of(const ZVI_pq_block &e)
{
    return family_of(e) == kFamilyPacket ? ZVI_pg_pkt[e.holder] : ZVI_pg_atm[e.holder];
}

// Each list is a stack in an array: element 0 counts the free runs, element 1 is the capacity, and
// the first queue numbers of the free runs start at element 2.
ZV_U16 *pq_run_list(ZVI_pq_record &pq, ZV_U32 port, ZV_U32 family)
{
    return family == kFamilyPacket ? pq.pkt_pool[port] : pq.atm_pool[port];
}

// Gives 0 for a missing limit table or a port out of range. Create refuses a port with 0, and a
// channel allocation then finds every priority too high.
ZV_U32 queues_per_block(const ZVI_port_limit *limits, ZV_U32 port, ZV_U32 family)
{
    if (!limits || port >= ZVI_PORT_LIMIT_HOLDERS)
        return 0;
    return limits[port].word[family == kFamilyPacket ? ZVI_LIMIT_PKT_PQ_SIZE : ZVI_LIMIT_ATM_PQ_SIZE];
}

/* The port whose queues a create reserves, from the handle it was given. */
zvi::Result<ZV_U32> pq_port_of(const zvi::Site &site, const zvi::ChipContext &c, const zvi::Handle &h)
{
    // Starts out of range, so a handle that no case below accepts ends in ZV_ERR_HANDLE without a
    // check of its own.
    ZV_U32 port = ZVI_PORT_LIMIT_HOLDERS;
    switch (h.cls) {
    case ZVI_HANDLE_PORT:
        port = h.index;
        break;
    case ZVI_HANDLE_IMA_GROUP:
        if (h.index == ZVI_IW_PQ_IMA_PORT)
            port = ZVI_IW_PQ_IMA_PORT;
        break;
    case ZVI_HANDLE_MISC:
        if (h.subtype == kMlpppSystemSubtype)
            port = h.index;
        break;
    case ZVI_HANDLE_BONDING_GROUP:
        // A bonding group has no port number of its own; its device record names the port. Without
        // a record, `port` stays out of range and the handle is refused.
        if (const ZVI_device_record *d = c.find<zvi::slot::Device>(h.index))
            port = zvi::handle_index(d->port);
        break;
    default:
        break;
    }
    if (port >= ZVI_PORT_LIMIT_HOLDERS)
        return zvi::Failure{zvi::raise(site, ZV_ERR_HANDLE)};
    return port;
}

/* A channel record still holding one of the block's queues, or an MQ block
   living inside it. */
bool in_use(const zvi::ChipContext &c, const ZVI_pq_block &e, ZV_U32 index)
{
    const ZVI_channel_block &tx = c.block().tx_channels;
    const ZV_U32 group = group_of(e);
    if (tx.slots && group < ZVI_CHANNEL_GROUPS) {
        // The run is `size` queues long from the block's first queue, the same span
        // ZVI_IwPQChAllocate draws from, so each channel it placed is looked at.
        const ZV_U32 size = queues_per_block(c.find<zvi::slot::PortLimit>(), e.holder, family_of(e));
        for (ZV_U32 p = 0; p < size; p++) {
            // Added in 64 bits so that a large base cannot wrap round to a low, valid-looking
            // slot. Since q only grows, the first one past the table ends the search.
            const uint64_t q = uint64_t{tx.group[group].base} + e.first + p;
            if (q >= tx.count)
                break;
            const ZVI_channel_record &r = tx.slots[q].record;
            // The class is tested before the index because an index alone could belong to a handle
            // of another kind.
            if (r.state != 0 && zvi::handle_class(r.pq_counter) == ZVI_HANDLE_PRIORITY_QUEUE &&
                zvi::handle_index(r.pq_counter) == index)
                return true;
        }
    }
    if (const ZVI_mq_record *mq = c.find<zvi::slot::MultiQueue>(); mq && mq->blocks)
        for (ZV_U32 k = 0; k < mq->block_count; k++) {
            const ZVI_mq_block &m = mq->blocks[k];
            if ((m.flags & ZVI_MQ_ALLOCATED) && m.in_pq && zvi::handle_index(m.creator) == index)
                return true;
        }
    return false;
}

/* The port of the device a channel is created on. */
zvi::Result<ZV_U32> device_port(const zvi::Site &site, const zvi::ChipContext &c, ZV_handle device,
                                const ZVI_device_record &d)
{
    if (zvi::handle_subtype(device) == kHostDeviceSubtype)
        return ZV_U32{ZVI_IW_PQ_HOST_PORT};
    // Port 1 is taken only on the answer 2; another answer, or a chip without the G.bond module or
    // its function, gives port 0.
    if (d.type == kGbondDeviceType && zvi::handle_class(device) == ZVI_HANDLE_BONDING_GROUP) {
        const ZVI_gbond_ops *g = c.find<zvi::slot::Gbond>();
        return ZV_U32{g && g->port_interface && g->port_interface(c.index()) == kGbondSecondInterface ? 1u : 0u};
    }
    const ZV_U32 port = zvi::handle_index(d.port);
    if (port >= ZVI_PORT_LIMIT_HOLDERS)
        return zvi::Failure{zvi::raise(site, ZV_ERR_DEVICE)};
    return port;
}

} // namespace

ZV_U32 zvi::iw_pq::group(const ZVI_pq_block &e) { return group_of(e); }

// Looks a handle up to a live block. The free marker in `protocol` is what turns away the handle
// of a deleted block, which is why create refuses channel types that could equal it. The pointer
// goes into the chip's own table, so writes through it change the block itself.
zvi::Result<ZVI_pq_block *> zvi::iw_pq::entry(const Site &site, ZV_handle pq_block)
{
    const auto h = zvi::decode(site, pq_block, zvi::class_set(ZVI_HANDLE_PRIORITY_QUEUE), 0, ZV_ERR_HANDLE);
    if (!h)
        return zvi::Failure{h.status()};
    ZVI_pq_record *pq = zvi::find<zvi::slot::PriorityQueue>(h->chip);
    if (!pq || !pq->blocks || h->index >= pq->block_count || pq->blocks[h->index].protocol == ZVI_PQ_PROTOCOL_FREE)
        return zvi::Failure{zvi::raise(site, ZV_ERR_HANDLE)};
    return &pq->blocks[h->index];
}

ZV_U32 zvi::iw_pq::size(ZV_U32 chip, const ZVI_pq_block &e)
{
    return queues_per_block(zvi::find<zvi::slot::PortLimit>(chip), e.holder, family_of(e));
}

extern "C" {

// Takes two things, a table entry and a run of queues, and checks that both are there before it
// changes either, so a refused create has nothing to give back. The result is a block handle or,
// on failure, a status in the same return type.
ZV_handle ZV_IwPQBlockCreate(ZV_handle handle, ZV_U32 channel_type)
{
    constexpr uint64_t kClasses = zvi::class_set(ZVI_HANDLE_PORT) | zvi::class_set(ZVI_HANDLE_IMA_GROUP) |
                                  zvi::class_set(ZVI_HANDLE_MISC) | zvi::class_set(ZVI_HANDLE_BONDING_GROUP);
    const auto h = zvi::decode(ZVI_SITE, handle, kClasses, 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, h->chip);
    if (!call)
        return call.status();
    const zvi::ChipContext &c = call.chip();
    const auto port = pq_port_of(ZVI_SITE, c, *h);
    if (!port)
        return port.status();
    /* The protocol byte of a free entry must never be a channel type. */
    if (channel_type >= ZVI_PQ_PROTOCOL_FREE)
        return ZVI_ERROR(ZV_ERR_PQ_CREATE);
    const ZV_U32 family = family_of_type(channel_type);
    if (queues_per_block(c.find<zvi::slot::PortLimit>(), *port, family) == 0)
        return ZVI_ERROR(ZV_ERR_PQ_CREATE);
    ZVI_pq_record *pq = c.find<zvi::slot::PriorityQueue>();
    ZV_U16 *runs = pq ? pq_run_list(*pq, *port, family) : nullptr;
    if (!runs || runs[0] == 0)
        return ZVI_ERROR(ZV_ERR_PQPOOL_EMPTY);
    /* The entry first: a create without one takes no run. */
    const ZV_U32 index = pq->blocks ? pq->blocks[0].head : ZVI_QUEUE_LIST_END;
    // Catches the end marker, which stands for an empty free list as well as for a missing table.
    if (index >= pq->block_count)
        return ZVI_ERROR(ZV_ERR_PQ_CREATE);
    ZVI_pq_block &e = pq->blocks[index];
    // Must come before `link` is rewritten below, since until then it holds the next free index.
    // The list head lives in entry 0's `head` field, which stays in force even when entry 0 itself
    // is handed out.
    pq->blocks[0].head = e.link;
    // Pops the top of the stack: with 3 free runs the count drops to 2 and the run in element 4 is
    // taken.
    const ZV_U16 base = runs[2 + --runs[0]];
    // Port 3 with a packet type gives 7; bit 0 then tells the family for as long as the block
    // lives.
    e.link = static_cast<ZV_U16>(*port * 2 + family);
    e.first = base;
    e.holder = static_cast<ZV_U8>(*port);
    e.protocol = static_cast<ZV_U8>(channel_type);
    e.kind = ZVI_PQ_DROP_MODE_UNSET;
    e.bound = 0;
    // group_of reads `holder` and `link`, so the handle can be built only after both are set.
    return zvi::handle_make(ZVI_HANDLE_PRIORITY_QUEUE, group_of(e), h->chip, index);
}

// Refuses before it changes anything: a block with a channel or MQ block on it stays whole.
// Otherwise the run goes back to its port's stack and the entry to the head of the free list,
// where the next create on the chip finds it first.
ZV_status ZV_IwPQBlockDelete(ZV_handle pq_block)
{
    const auto h = zvi::decode(ZVI_SITE, pq_block, zvi::class_set(ZVI_HANDLE_PRIORITY_QUEUE), 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, h->chip);
    if (!call)
        return call.status();
    const auto found = zvi::iw_pq::entry(ZVI_SITE, pq_block);
    if (!found)
        return found.status();
    ZVI_pq_block &e = *found.value();
    const zvi::ChipContext &c = call.chip();
    if (in_use(c, e, h->index))
        return ZVI_ERROR(ZV_ERR_INUSE);
    // The record is known to exist, as the lookup above has just found the block in it.
    ZVI_pq_record &pq = *c.find<zvi::slot::PriorityQueue>();
    // The family comes from `link`, so the list must be chosen before `link` becomes a free-list
    // link again.
    ZV_U16 *runs = pq_run_list(pq, e.holder, family_of(e));
    // Keeps the push inside the array: a count equal to the capacity means that every run is
    // already back.
    if (!runs || runs[0] >= runs[1])
        return ZVI_ERROR(ZV_ERR_PQPOOL_FULL);
    runs[2 + runs[0]++] = e.first;
    e.protocol = ZVI_PQ_PROTOCOL_FREE;
    e.link = static_cast<ZV_U16>(pq.blocks[0].head);
    pq.blocks[0].head = h->index;
    return ZV_OK;
}

ZV_handle ZVI_IwPQChAllocate(ZV_handle pq_block, ZV_U32 priority, ZV_U32 chip, ZV_U32 type, ZV_handle device,
                             ZVI_channel_block **tx)
{
    const auto found = zvi::iw_pq::entry(ZVI_SITE, pq_block);
    if (!found)
        return found.status();
    const ZVI_pq_block &e = *found.value();
    const auto dh = zvi::decode(ZVI_SITE, device, ZVI_HANDLE_ANY_CLASS, 0, ZV_ERR_DEVICE);
    if (!dh)
        return dh.status();
    // Tables are looked up on the chip of the block's handle; the `chip` argument only goes into
    // the returned channel handle.
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(pq_block));
    /* The host device has no record of its own: its port is the host port. */
    const bool host = dh->cls == ZVI_HANDLE_DEVICE && dh->subtype == kHostDeviceSubtype;
    const ZVI_device_record *d = host ? nullptr : c.find<zvi::slot::Device>(dh->index);
    if (!d && !host)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    const auto port = host ? zvi::Result<ZV_U32>(ZV_U32{ZVI_IW_PQ_HOST_PORT}) : device_port(ZVI_SITE, c, device, *d);
    if (!port)
        return port.status();

    const ZVI_port_limit *limits = c.find<zvi::slot::PortLimit>();
    // Despite its name, `family` here holds a transmit group: 0 for ATM, or the group that the
    // device's subtype stands for.
    ZV_U32 limit, family;
    if (type < ZVI_IW_PQ_ATM_TYPES) {
        // A device that is an IMA group is measured by the IMA port's limit, not by that of the
        // port in its device record.
        limit = queues_per_block(limits, dh->cls == ZVI_HANDLE_IMA_GROUP ? ZVI_IW_PQ_IMA_PORT : *port, kFamilyAtm);
        family = 0;
    } else {
        limit = queues_per_block(limits, *port, kFamilyPacket);
        family = dh->subtype == 18 ? 5 : dh->subtype == 19 ? 6 : dh->subtype;
    }
    // Both tests are needed: the first keeps ATM and packet blocks apart, the second keeps a
    // packet channel in the group its block was cut from. A device of subtype 18, for example,
    // needs a block whose port has packet group 5.
    if (family_of(e) != family_of_type(type) || group_of(e) != family)
        return ZVI_ERROR(ZV_ERR_PQBLOCK_AND_DEVICE_MISMATCH);
    // Valid priorities are 0 to limit - 1; a higher one would reach into the queues of the next
    // run.
    if (priority >= limit)
        return ZVI_ERROR(ZV_ERR_PQBLOCK_PQLEVEL_EXCEEDS_SIZE);

    ZVI_channel_block &block = c.block().tx_channels;
    // The priority picks the queue within the run: group base 256, first queue 16 and priority 2
    // give channel 274.
    const uint64_t q = uint64_t{block.group[family].base} + e.first + priority;
    if (!block.slots || q >= block.count)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    ZVI_channel_record &r = block.slots[q].record;
    // One channel per priority: a second request for the same level finds the record taken and
    // fails.
    if (r.state & ZVI_CH_STATE_EXISTS)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    r.state = (family << ZVI_CH_STATE_GROUP_SHIFT) | ZVI_IW_PQ_CH_STATE;
    // This back reference is what in_use looks for, so from here on the block cannot be deleted
    // until the channel's state returns to 0 or the record names something else.
    r.pq_counter = pq_block;
    if (tx)
        *tx = &block;
    // Internal-switch Ethernet channels carry the plain Ethernet type in their handle, so code
    // that reads the handle cannot tell the two apart.
    return zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, type == kIntswEnetType ? ZVI_CH_ENET : type, chip,
                            static_cast<ZV_U32>(q));
}

// Gives 0 for a handle beyond the table, which is also a possible first queue. The handle's class
// and the free marker are not tested, so callers need a handle they know to be live.
ZV_U16 ZVI_IwPQueueBase(ZV_handle pq_block)
{
    const ZVI_pq_record *pq = zvi::find<zvi::slot::PriorityQueue>(zvi::handle_chip(pq_block));
    const ZV_U32 index = zvi::handle_index(pq_block);
    return pq && pq->blocks && index < pq->block_count ? pq->blocks[index].first : 0;
}

// Same terms as ZVI_IwPQueueBase: 0 can mean port 0 or no such block.
ZV_U8 ZVI_IwPQueuePortIndex(ZV_handle pq_block)
{
    const ZVI_pq_record *pq = zvi::find<zvi::slot::PriorityQueue>(zvi::handle_chip(pq_block));
    const ZV_U32 index = zvi::handle_index(pq_block);
    return pq && pq->blocks && index < pq->block_count ? pq->blocks[index].holder : 0;
}

// `bound` is a plain tally kept by the callers. Delete does not consult it but goes by the channel
// records and MQ blocks.
ZV_status ZVI_IwPQChCounterIncrement(ZV_handle pq_block)
{
    const auto found = zvi::iw_pq::entry(ZVI_SITE, pq_block);
    if (!found)
        return found.status();
    found.value()->bound++;
    return ZV_OK;
}

ZV_status ZVI_IwPQChCounterDecrement(ZV_handle pq_block)
{
    const auto found = zvi::iw_pq::entry(ZVI_SITE, pq_block);
    if (!found)
        return found.status();
    ZVI_pq_block &e = *found.value();
    // Stops at 0, so a surplus call cannot wrap the count to a huge value.
    if (e.bound > 0)
        e.bound--;
    // With no channel bound, the block goes back to the drop mode state create gave it, so the
    // last user's mode does not carry over to the next.
    if (e.bound == 0)
        e.kind = ZVI_PQ_DROP_MODE_UNSET;
    return ZV_OK;
}

} // extern "C"
