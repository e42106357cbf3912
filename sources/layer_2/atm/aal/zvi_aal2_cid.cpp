/*
 * AAL2 CID groups and CIDs: their queue descriptors in the CPS channels'
 * CID tables (receive) and queue tables (transmit), the host rings behind
 * them, enable, statistics, thresholds and queue depth, and what host send
 * and receive ask of them (see zvi_aal2.h).
 *
 * Here: CID types 0 and 1 on the host path (indirect rings) and type 3
 * (direct rings); the queues fed through FIFO entries and free-buffer-pool
 * descriptors (type 2, type 4, types 0 and 1 on the interworking path) are
 * built in zvi_aal2_cid_fifo.cpp.
 */
#define ZVI_SOURCE "../../sources/layer_2/atm/aal/zvi_aal2_cid"
#include "core/zvi_status.h"

#include "layer_2/atm/aal/zvi_aal2.h"
#include "layer_2/atm/aal/zvi_aal2_cid_queue.h"

#include <stdlib.h>

#include "core/features/zvi_dps.h"
#include "core/host_io/zvi_host_receive.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_services.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_names.h"
#include "core/zvi_node.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/atm/core/zvi_atm_channel.h"
#include "zvl_platform.h"
#include "zvl_access.h"

namespace aal2_cid {

constexpr ZV_U32 kTypes = 5;
constexpr ZV_U32 kFeatureSssar = 16, kFeatureIwSssar = 82, kFeatureIwCps = 17;
constexpr ZV_U32 kIdle = 0xE000u;             /* word 3 bits 15..13 = 7: not enabled */
constexpr ZV_U32 kTypeField = 0xE000u;
constexpr ZV_U32 kAckBit = 0x1000u;           /* word 3 bit 12: the firmware let the queue go */
constexpr ZV_U32 kAckPolls = 5000, kAckDelayUs = 2;
constexpr ZV_U32 kMaxRxQueues = 255;
constexpr ZV_U32 kSubRx = 0, kSubTx = 1;
constexpr ZV_U32 kDirectMaxSdu64 = 53;        /* what a 64-byte direct entry holds */

/* What a group or CID handle names, checked against the tables. */
struct Ref {
    ZV_U32 chip = 0;
    ZVI_aal2_record *r = nullptr;
    ZV_U32 index = 0;
};

ZV_U32 cid_sssar_of(ZV_handle channel)
{
    ZV_U8 b = 0;
    return ZV_ERROR_P(ZVI_FeatureCheckCidSssar(channel, &b)) ? 0u : b;
}

/* A queue node of the chip: the AAL2 one (kind 8) or the second (9 or 2). */
ZVI_qnode_record *qnode_of(ZV_handle qnode, ZV_U32 chip, std::initializer_list<ZV_U32> kinds)
{
    const auto h = zvi::decode(qnode, zvi::class_set(ZVI_HANDLE_QNODE));
    if (!h || h->chip != chip)
        return nullptr;
    bool ok = false;
    for (ZV_U32 k : kinds)
        ok = ok || h->subtype == k;
    if (!ok)
        return nullptr;
    ZVI_qnode_record *n = zvi::find<zvi::slot::QNode>(h->chip, h->index);
    return n && (n->in_use & ZVI_QNODE_IN_USE) && n->kind == h->subtype ? n : nullptr;
}

bool kinds_ok(ZV_handle aal2_qnode, ZV_handle qnode)
{
    const ZV_U32 second = zvi::handle_subtype(qnode);
    return zvi::handle_class(aal2_qnode) == ZVI_HANDLE_QNODE &&
           zvi::handle_subtype(aal2_qnode) == ZVI_QNODE_KIND_AAL2_CID && zvi::handle_class(qnode) == ZVI_HANDLE_QNODE &&
           (second == ZVI_QNODE_KIND_TWO_POOL || second == ZVI_QNODE_KIND_IW);
}

/* The firmware features a CID type needs on its channel. */
ZV_status features(ZV_U32 chip, ZV_U32 type, ZV_U32 cid_sssar)
{
    if (type <= 1) {
        if (!ZVI_DpsFeatureCheckStatus(chip, 5, 0, kFeatureSssar))
            return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
        if (cid_sssar == 1 && !ZVI_DpsFeatureCheckStatus(chip, 5, 0, kFeatureIwSssar))
            return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    }
    if (type == 4 && !ZVI_DpsFeatureCheckStatus(chip, 5, 0, kFeatureIwCps))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    return ZV_OK;
}

/* Takes the head of a free list; ZVI_AAL2_FREE_END when empty. */
template <typename T> ZV_U32 take(T *records, ZV_U32 &head, ZV_U32 &tail)
{
    const ZV_U32 k = head;
    if (k == ZVI_AAL2_FREE_END)
        return k;
    head = records[k].next_free;
    if (head == ZVI_AAL2_FREE_END)
        tail = ZVI_AAL2_FREE_END;
    records[k].next_free = ZVI_AAL2_FREE_END;
    return k;
}
/* Appends at the tail (first in, first out). */
template <typename T> void give(T *records, ZV_U32 k, ZV_U32 &head, ZV_U32 &tail)
{
    records[k].next_free = ZVI_AAL2_FREE_END;
    if (tail == ZVI_AAL2_FREE_END)
        head = k;
    else
        records[tail].next_free = k;
    tail = k;
}

/* Puts back at the head what take() just handed out: a refused create
   leaves its free list as it found it, so a retry takes the same record. */
template <typename T> void untake(T *records, ZV_U32 k, ZV_U32 &head, ZV_U32 &tail)
{
    records[k].next_free = head;
    if (head == ZVI_AAL2_FREE_END)
        tail = k;
    head = k;
}

void give_group(ZVI_aal2_record &r, ZV_U32 k)
{
    r.groups[k] = ZVI_aal2_group{};
    give(r.groups, k, r.group_head, r.group_tail);
}

void untake_group(ZVI_aal2_record &r, ZV_U32 k)
{
    r.groups[k] = ZVI_aal2_group{};
    untake(r.groups, k, r.group_head, r.group_tail);
}

/* The chip address of a queue descriptor: the CID tables and work buffers
   are blocks of the AAL2 queue node's pools. */
ZV_U32 descriptor_bus(const ZVI_aal2_record &r, const ZVI_aal2_channel &part, bool tx, uintptr_t host)
{
    if (!r.pools || part.qnode_index >= r.pool_count)
        return 0;
    const ZVI_aal2_qnode_pools &p = r.pools[part.qnode_index];
    return static_cast<ZV_U32>(host - (tx ? p.work.host_offset : p.cid_tables.host_offset));
}

/* The rings' pools of a two-pool queue node: pool A the buffers, pool B the descriptors or entries. */
struct Pools {
    ZVI_npool *buffers = nullptr;
    ZVI_npool *descriptors = nullptr;
    ZV_handle buffer_handle = 0;
    ZV_U16 buffer_size = 0;
};
Pools pools_of(const ZVI_qnode_record &n)
{
    Pools p;
    if (n.kind != ZVI_QNODE_KIND_TWO_POOL)
        return p;
    p.buffers = n.body.two_pool.slot_a;
    p.descriptors = n.body.two_pool.slot_b;
    p.buffer_handle = n.body.two_pool.pool_a;
    p.buffer_size = n.body.two_pool.data_size;
    return p;
}

ZV_U16 mpdt(const Cqdt &q, ZV_U32 base)
{
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(q.chip);
    const uintptr_t e = atm ? atm->tcpt.host + uintptr_t{zvi::handle_index(q.channel)} * ZVI_AAL2_ENTRY_BYTES : 0;
    if (!e || !(zvl_be_load32(e + 8) & (1u << 23)))
        return 0;
    ZV_U16 value = 0;
    return ZV_ERROR_P(ZVI_CalcMpdt(q.chip, q.channel, &value, base)) ? ZV_U16{0} : value;
}

void clear32(uintptr_t e)
{
    for (ZV_U32 k = 0; k < ZVI_AAL2_ENTRY_BYTES; k += 4)
        zvl_be_store32(e + k, 0);
}

/* The receive descriptor of a host CPS queue: a direct ring of the
   two-pool node's pools. */
ZV_status ZVI_Aal2CpsRcqdtInit(Cqdt &q, uintptr_t e)
{
    const Pools p = pools_of(q.second);
    ZVI_aal2_group &g = q.group;
    const auto &c = *static_cast<const ZV_cid_cps *>(q.config);
    if (!p.descriptors || !p.buffers)
        return ZVI_ERROR(ZV_ERR_QNODE);
    if (p.descriptors->entry_size == 64 && q.part.max_sdu > kDirectMaxSdu64)
        return ZVI_ERROR(ZV_ERR_QNODE);
    /* The receive ring's word is the pool handle the copies out of it
       carry to the application (which frees them with it); the ring mode
       has no place there. */
    ZV_U32 block = 0;
    if (ZV_status s = ZVI_DirectRingCreate(&g.direct, ZVI_RING_RX, p.descriptors, p.buffer_handle, p.buffers,
                                           ZV_U32{c.bd_flag & 1u} << 29, 0, &block);
        ZV_ERROR_P(s))
        return s;
    clear32(e);
    zvl_be_store32(e + 4, block);
    zvl_be_store32(e + 12, kIdle | ZV_U32{p.descriptors->bus} << 2);
    return ZV_OK;
}

/* The receive descriptor of a host SSSAR queue: an indirect ring of the
   two-pool node's pools. */
ZV_status ZVI_Aal2SssarRcqdtInit(Cqdt &q, uintptr_t e)
{
    const Pools p = pools_of(q.second);
    ZVI_aal2_group &g = q.group;
    const auto &c = *static_cast<const ZV_cid_sssar *>(q.config);
    if (!p.descriptors || !p.buffers)
        return ZVI_ERROR(ZV_ERR_QNODE);
    if (p.buffer_size < q.part.max_sdu)
        return ZVI_ERROR(ZV_ERR_RBS_AND_BUFFER_SIZE_NOT_EQUAL);
    ZV_U32 block = 0;
    if (ZV_status s = ZVI_IndRingCreate(&g.ring, ZVI_RING_RX, p.descriptors, p.buffers, p.buffer_handle,
                                        ZV_U32{c.bd_flag & 1u} << 29, 0, 0, &block);
        ZV_ERROR_P(s))
        return s;
    clear32(e);
    zvl_be_store32(e + 8, 0x80000000u);
    zvl_be_store32(e + 12, kIdle | ZV_U32{g.bus} << 2);
    zvl_be_store32(e + 20, block);
    zvl_be_store32(e + 28, p.buffer_size);
    return ZV_OK;
}

ZV_status rx_builder(Cqdt &q, uintptr_t e)
{
    return q.type == ZV_CID_CPS ? ZVI_Aal2CpsRcqdtInit(q, e) : ZVI_Aal2SssarRcqdtInit(q, e);
}

/* The transmit descriptor of a host CPS queue: a direct ring. */
ZV_status ZVI_Aal2CpsTcqdtInit(Cqdt &q, uintptr_t e)
{
    const Pools p = pools_of(q.second);
    ZVI_aal2_group &g = q.group;
    if (!p.descriptors)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const auto &c = *static_cast<const ZV_cid_cps *>(q.config);
    ZV_U32 block = 0;
    if (ZV_status s = ZVI_DirectRingCreate(&g.direct, ZVI_RING_TX, p.descriptors, 0, nullptr,
                                           ZV_U32{c.bd_flag & 1u} << 29, 0, &block);
        ZV_ERROR_P(s))
        return s;
    clear32(e);
    zvl_be_store32(e + 4, block);
    zvl_be_store16(e + 14, static_cast<ZV_U16>(ZV_U32{p.descriptors->bus} << 2 | 0x6000u));
    zvl_be_store8(e + 17, c.cid_param);
    zvl_be_store16(e + 28, c.cid_param);
    zvl_be_store16(e + 30, mpdt(q, c.mpdt_base));
    return ZV_OK;
}

/* The transmit descriptor of a host SSSAR queue: an indirect ring; in NSTF
   mode the channel's packets per cell must fit. */
ZV_status ZVI_Aal2SssarTcqdtInit(Cqdt &q, uintptr_t e)
{
    const Pools p = pools_of(q.second);
    ZVI_aal2_group &g = q.group;
    if (!p.descriptors)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const auto &c = *static_cast<const ZV_cid_sssar *>(q.config);
    if (q.part.nstfmode && 48u / (ZV_U32{c.max_len} + 3u) < q.part.nstf_packets)
        return ZVI_ERROR(ZV_ERR_AAL2_SSSAR_NSTFMODE_PKT_LEN_VIOLATION);
    ZV_U32 block = 0;
    if (ZV_status s = ZVI_IndRingCreate(&g.ring, ZVI_RING_TX, p.descriptors, nullptr, 0, ZV_U32{c.bd_flag & 1u} << 29,
                                        0, 0, &block);
        ZV_ERROR_P(s))
        return s;
    clear32(e);
    zvl_be_store16(e + 14, static_cast<ZV_U16>(ZV_U32{g.bus} << 2 | ZV_U32{c.priority & 7u} << 5 | q.type << 13));
    zvl_be_store16(e + 16, c.cid_param);
    zvl_be_store32(e + 20, block);
    zvl_be_store8(e + 28, c.max_len);
    zvl_be_store8(e + 29, c.cid_param);
    zvl_be_store16(e + 30, mpdt(q, c.mpdt_base));
    return ZV_OK;
}

ZV_status tx_builder(Cqdt &q, uintptr_t e)
{
    return q.type == ZV_CID_CPS ? ZVI_Aal2CpsTcqdtInit(q, e) : ZVI_Aal2SssarTcqdtInit(q, e);
}

ZV_U16 queue_of(ZV_U32 type, const void *config)
{
    switch (type) {
    case ZV_CID_CPS:
        return static_cast<const ZV_cid_cps *>(config)->queue;
    case ZV_CID_CPS_IW:
        return static_cast<const ZV_cid_cps_iw *>(config)->queue;
    case ZV_CID_SW:
        return static_cast<const ZV_cid_sw *>(config)->queue;
    default:
        return static_cast<const ZV_cid_sssar *>(config)->queue;
    }
}

/* The queue descriptor of a group (the caller holds the registry lock);
   nothing is kept on a failure. */
ZV_status ZVI_Aal2CqdtInit(Cqdt &q)
{
    ZVI_aal2_group &g = q.group;
    g.cid_sssar = static_cast<ZV_U8>(cid_sssar_of(q.channel));
    if (q.type == ZV_CID_CPS_IW && !(q.part.mode & 0x4u))
        return ZVI_ERROR(ZV_ERR_PROTOCOL);
    if (!q.config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const bool fifo = fifo_fed(q.type, g.cid_sssar);
    const ZV_U32 queue = q.tx ? queue_of(q.type, q.config) : 0u;
    if (!q.tx) {
        if (g.cid_sssar == 1 && q.type <= ZV_CID_SSSAR_1 && q.second.kind != ZVI_QNODE_KIND_IW)
            return ZVI_ERROR(ZV_ERR_QNODE);
        if (q.part.queues >= kMaxRxQueues)
            return ZVI_ERROR(ZV_ERR_AAL2_TOO_MANY_RX_QUEUES);
    } else {
        if (queue >= q.aal2_node.body.cid.sixteen || queue >= 16u)
            return ZVI_ERROR(ZV_ERR_AAL2_TX_QUEUE_NUMBER);
        if (q.part.tx_queue_bitmap & (1u << queue))
            return ZVI_ERROR(ZV_ERR_AAL2_TXQUEUE_ALREADY_INITIALIZED);
        if (!(q.part.mode & 0x4u) && q.second.kind == ZVI_QNODE_KIND_IW)
            return ZVI_ERROR(ZV_ERR_QNODE);
    }
    /* The queue's memory: an interworking node's descriptors live on the
       free-buffer-pool bus, in its pool's bank. */
    if (q.second.kind == ZVI_QNODE_KIND_IW) {
        if (!q.second.pool)
            return ZVI_ERROR(ZV_ERR_QNODE);
        g.bus = static_cast<ZV_U8>(group_fbp_bus(q.chip));
        g.vbank = q.second.pool->vbank;
    } else if (q.second.kind == ZVI_QNODE_KIND_TWO_POOL) {
        g.bus = q.second.body.two_pool.bus;
        g.vbank = q.second.body.two_pool.vbank;
    } else {
        return ZVI_ERROR(ZV_ERR_QNODE);
    }
    /* The host rings need the two-pool node's pools. */
    if (!fifo && q.second.kind != ZVI_QNODE_KIND_TWO_POOL)
        return ZVI_ERROR(ZV_ERR_QNODE);
    if (q.type <= 1 && g.bus != q.aal2_node.body.cid.bus)
        return ZVI_ERROR(ZV_ERR_QNODE);
    uintptr_t e = 0;
    if (!q.tx) {
        if (!q.part.buffer)
            return ZVI_ERROR(ZV_ERR_AAL2_RCQDT_ALLOCATION);
        const ZV_U32 rx_mode = q.part.mode & 3u;
        const ZV_U32 entry = q.cid == 0 ? 0u : q.cid - q.part.cid_low + (rx_mode == 1 ? 1u : 0u);
        e = q.part.buffer + uintptr_t{entry} * ZVI_AAL2_ENTRY_BYTES;
        if (ZV_status s = fifo ? fifo_rx_builder(q, e) : rx_builder(q, e); ZV_ERROR_P(s))
            return s;
        g.rcqdt = e;
        g.cid = static_cast<ZV_U8>(q.cid);
    } else {
        e = q.part.buffer + uintptr_t{queue} * ZVI_AAL2_ENTRY_BYTES;
        if (ZV_status s = fifo ? fifo_tx_builder(q, e) : tx_builder(q, e); ZV_ERROR_P(s))
            return s;
        g.tcqdt = e;
        q.part.tx_queue_bitmap = static_cast<ZV_U16>(q.part.tx_queue_bitmap | 1u << queue);
        g.host = ZVI_host_cid_queue{g.ring.tx, g.direct, static_cast<ZV_U8>(queue)};
    }
    q.part.queues++;
    if (q.tx && q.type <= ZV_CID_SSSAR_1)
        g.priority = static_cast<ZV_U8>(static_cast<const ZV_cid_sssar *>(q.config)->priority & 7u);
    g.qnode = q.aal2_qnode;
    g.queue = static_cast<ZV_U8>(queue);
    g.type = static_cast<ZV_U16>(q.type);
    return ZV_OK;
}

/* The firmware lets a queue go before its rings may: the AAL2 host command,
   then, on an enabled channel, a bounded wait for the acknowledgement bit. */
ZV_status release_wait(ZV_U32 chip, const ZVI_aal2_record &r, const ZVI_aal2_channel &part, const ZVI_aal2_group &g,
                       uintptr_t e, ZV_U32 sub)
{
    const ZV_U32 address = descriptor_bus(r, part, sub == kSubTx, e);
    if (ZV_status s = ZVI_Aal2HostCmd(chip, 0, g.channel, sub, address); ZV_ERROR_P(s))
        return s;
    const ZVI_channel_record *record = zvi::handle_class(g.channel) == ZVI_HANDLE_TX_CHANNEL
                                           ? zvi::find<zvi::slot::TxChannel>(chip, zvi::handle_index(g.channel))
                                           : zvi::find<zvi::slot::RxChannel>(chip, zvi::handle_index(g.channel));
    if (!record || !(record->state & ZVI_ATM_CH_ENABLED))
        return ZV_OK;
    for (ZV_U32 k = 0; k < kAckPolls; k++) {
        if (zvl_be_load32(e + 12) & kAckBit)
            return ZV_OK;
        (void)ZVL_Delay(kAckDelayUs);
    }
    return ZVI_ERROR(ZV_ERR_CH_NOT_DISABLED_BY_DPS);
}

/* A transmit group's descriptor let go: the firmware's release, its FIFO
   entry, its queue's bit. */
ZV_status ZVI_Aal2TcqdtDelete(ZV_U32 chip, const ZVI_aal2_record &r, ZVI_aal2_channel &part, ZVI_aal2_group &g)
{
    if (ZV_status s = release_wait(chip, r, part, g, g.tcqdt, kSubTx); ZV_ERROR_P(s))
        return s;
    /* A chain refused whole keeps the queue, its bit and its words for a retry. */
    if (fifo_fed(g.type, g.cid_sssar))
        if (ZV_status s = fifo_tx_release(chip, g); ZV_ERROR_P(s))
            return s;
    part.tx_queue_bitmap = static_cast<ZV_U16>(part.tx_queue_bitmap & ~(1u << g.queue));
    return ZV_OK;
}

/* A receive group's descriptor let go: the firmware's release, the entry
   marked unused, its FIFO's descriptors. */
ZV_status ZVI_Aal2RcqdtDelete(ZV_U32 chip, const ZVI_aal2_record &r, ZVI_aal2_channel &part, ZVI_aal2_group &g)
{
    if (ZV_status s = release_wait(chip, r, part, g, g.rcqdt, kSubRx); ZV_ERROR_P(s))
        return s;
    zvl_be_store32(g.rcqdt + 12, zvl_be_load32(g.rcqdt + 12) | kTypeField);
    /* A descriptor refused keeps the queue, its words and its buffer for a retry. */
    if (fifo_fed(g.type, g.cid_sssar))
        if (ZV_status s = fifo_rx_release(chip, r, g); ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

ZV_status descriptor_delete(ZV_U32 chip, const ZVI_aal2_record &r, ZVI_aal2_group &g)
{
    ZVI_aal2_channel *part = ZVI_Aal2CpsChannel(g.channel);
    if (!part)
        return ZVI_ERROR(ZV_ERR_INUSE);
    if (ZV_status s = g.direction == ZVI_AAL2_TX ? ZVI_Aal2TcqdtDelete(chip, r, *part, g)
                                                 : ZVI_Aal2RcqdtDelete(chip, r, *part, g);
        ZV_ERROR_P(s))
        return s;
    if (g.direct)
        (void)ZVI_DirectRingDelete(&g.direct, g.direction == ZVI_AAL2_TX ? ZVI_RING_TX : ZVI_RING_RX);
    if (g.ring.tx)
        (void)ZVI_IndRingDelete(&g.ring, g.direction == ZVI_AAL2_TX ? ZVI_RING_TX : ZVI_RING_RX);
    if (part->queues)
        part->queues--;
    return ZV_OK;
}

/* A group handle's record in use. */
ZV_status group_ref(ZV_handle group, Ref &ref, ZV_U32 missing, ZV_U32 unused)
{
    const auto h = zvi::decode(group, zvi::class_set(ZVI_HANDLE_CID_GROUP));
    ZVI_aal2_record *r = h ? ZVI_Aal2Record(h->chip) : nullptr;
    if (!h || !r || !r->tables_ready || h->index >= r->rx_cids + r->tx_cids)
        return ZVI_ERROR(missing);
    if (!(r->groups[h->index].flags & ZVI_AAL2_GROUP_IN_USE))
        return ZVI_ERROR(unused);
    ref = Ref{h->chip, r, h->index};
    return ZV_OK;
}

/* A CID handle's record (class 7 or 8), in use. */
ZV_status cid_ref(ZV_handle cid, Ref &ref, ZVI_aal2_cid **out, ZV_U32 missing, ZV_U32 unused)
{
    const auto h = zvi::decode(cid, zvi::class_set(ZVI_HANDLE_RX_CID) | zvi::class_set(ZVI_HANDLE_TX_CID));
    ZVI_aal2_record *r = h ? ZVI_Aal2Record(h->chip) : nullptr;
    if (!h || !r || !r->tables_ready)
        return ZVI_ERROR(missing);
    const bool tx = h->cls == ZVI_HANDLE_TX_CID;
    if (h->index >= (tx ? r->tx_cids : r->rx_cids))
        return ZVI_ERROR(missing);
    ZVI_aal2_cid &c = (tx ? r->tx : r->rx)[h->index];
    if (!c.in_use)
        return ZVI_ERROR(unused);
    ref = Ref{h->chip, r, h->index};
    *out = &c;
    return ZV_OK;
}

/* A group's name in the ledger (the handle's subtype is no part of it). */
zvi::names::Object group_name(ZV_U32 index) { return zvi::names::Object{ZVI_HANDLE_CID_GROUP, index}; }

ZV_status ZVI_CidGroupDelete(ZVI_aal2_record &r, ZV_U32 chip, ZV_U32 index)
{
    ZVI_aal2_group &g = r.groups[index];
    if (!ZVI_Aal2CpsChannel(g.channel))
        return ZVI_ERROR(ZV_ERR_INUSE);
    if (g.cids)
        return ZVI_ERROR(ZV_ERR_AAL2_CIDGROUPS_STILL_ACTIVE);
    /* A queue that switched traffic feeds (a switching channel, a switched
       CID) is as active as one with CIDs. */
    if (zvi::names::held(chip, group_name(index)))
        return ZVI_ERROR(ZV_ERR_AAL2_CIDGROUPS_STILL_ACTIVE);
    if (ZV_status s = descriptor_delete(chip, r, g); ZV_ERROR_P(s))
        return s;
    /* A switched CID's receive queue no longer feeds its target. */
    (void)zvi::names::drop_all(chip, group_name(index));
    give_group(r, index);
    return ZV_OK;
}

/* A free CID record of the direction, taken from the head of its free list. */
ZV_status ZVI_Aal2CidAllocate(ZVI_aal2_record &r, bool tx, ZV_U32 *k)
{
    *k = tx ? take(r.tx, r.tx_head, r.tx_tail) : take(r.rx, r.rx_head, r.rx_tail);
    if (*k == ZVI_AAL2_FREE_END)
        return ZVI_ERROR(ZV_ERR_NO_FREE_AAL2CID);
    return ZV_OK;
}

/* A CID leaves its group (an implicit group goes with it) and goes back to
   its free list; the caller holds the registry lock. */
ZV_status ZVI_CidDelete(ZV_handle cid)
{
    Ref ref;
    ZVI_aal2_cid *c = nullptr;
    if (ZV_status s = cid_ref(cid, ref, &c, ZV_ERR_INUSE, ZV_ERR_HANDLE); ZV_ERROR_P(s))
        return s;
    ZVI_aal2_record &r = *ref.r;
    ZVI_aal2_group &g = r.groups[c->group];
    if (!(g.flags & ZVI_AAL2_GROUP_IN_USE))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (g.type != zvi::handle_subtype(cid))
        return ZVI_ERROR(ZV_ERR_PROTOCOL);
    ZVI_aal2_channel *part = ZVI_Aal2CpsChannel(g.channel);
    if (!part)
        return ZVI_ERROR(ZV_ERR_INUSE);
    if (g.flags & ZVI_AAL2_GROUP_IMPLICIT) {
        /* The implicit group goes with its CID; a firmware that keeps the
           queue keeps both. */
        g.cids = 0;
        if (ZV_status s = ZVI_CidGroupDelete(r, ref.chip, c->group); ZV_ERROR_P(s)) {
            g.cids = 1;
            return s;
        }
    } else if (g.cids) {
        g.cids--;
    }
    const bool tx = zvi::handle_class(cid) == ZVI_HANDLE_TX_CID;
    if (!tx)
        part->rx_used[(c->head.cid >> 5) & 7u] &= ~(1u << (c->head.cid & 31u));
    *c = ZVI_aal2_cid{};
    if (tx)
        give(r.tx, ref.index, r.tx_head, r.tx_tail);
    else
        give(r.rx, ref.index, r.rx_head, r.rx_tail);
    return ZV_OK;
}


/* A 16-bit chip counter into the low half's low 16 bits, carrying on a wrap. */
void add16(ZV_cid_counter &c, ZV_U32 now)
{
    const ZV_U32 before = c.low & 0xFFFFu;
    now &= 0xFFFFu;
    const ZV_U64 base = (ZV_U64{c.high} << 32 | c.low) & ~ZV_U64{0xFFFFu};
    ZV_U64 v = base | now;
    if (now < before)
        v += 0x10000u;
    c.high = static_cast<ZV_U32>(v >> 32), c.low = static_cast<ZV_U32>(v);
}
void add32(ZV_cid_counter &c, ZV_U32 now)
{
    if (now < c.low)
        c.high++;
    c.low = now;
}

} // namespace aal2_cid

extern "C" {

ZV_handle ZV_CidGroupCreate(ZV_handle channel, ZV_handle aal2_qnode, ZV_handle qnode, ZV_U32 type, void *config)
{
    using namespace aal2_cid;
    if (zvi::handle_subtype(channel) != ZVI_ATM_PROTO_AAL2)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (zvi::handle_class(channel) != ZVI_HANDLE_TX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_MODE);
    if (!kinds_ok(aal2_qnode, qnode))
        return ZVI_ERROR(ZV_ERR_QNODE);
    const ZV_U32 chip = zvi::handle_chip(channel);
    /* The group tables come with the ATM commit. */
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, chip, zvi::state_first);
    if (!call)
        return call.status();
    if (type >= kTypes)
        return ZVI_ERROR(ZV_ERR_PROTOCOL);
    ZVI_aal2_record *r = ZVI_Aal2Record(chip);
    ZVI_aal2_channel *part = ZVI_Aal2CpsChannel(channel);
    ZVI_qnode_record *a = qnode_of(aal2_qnode, chip, {ZVI_QNODE_KIND_AAL2_CID});
    ZVI_qnode_record *b = qnode_of(qnode, chip, {ZVI_QNODE_KIND_TWO_POOL, ZVI_QNODE_KIND_IW});
    if (!r || !r->tables_ready)
        return ZVI_ERROR(ZV_ERR_INCORRECT_REGISTRY_STATE);
    if (!a || !b)
        return ZVI_ERROR(ZV_ERR_QNODE);
    if (!part)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (ZV_status s = features(chip, type, cid_sssar_of(channel)); ZV_ERROR_P(s))
        return s;
    const ZV_U32 k = take(r->groups, r->group_head, r->group_tail);
    if (k == ZVI_AAL2_FREE_END)
        return ZVI_ERROR(ZV_ERR_NO_FREE_CIDGROUP);
    ZVI_aal2_group &g = r->groups[k];
    g.channel = channel;
    g.direction = ZVI_AAL2_TX;
    Cqdt q{chip, *r, channel, *part, true, *a, aal2_qnode, *b, qnode, type, config, g, 0};
    if (ZV_status s = ZVI_Aal2CqdtInit(q); ZV_ERROR_P(s)) {
        untake_group(*r, k);
        return s;
    }
    g.flags = ZVI_AAL2_GROUP_IN_USE;
    g.cids = 0;
    return zvi::handle_make(ZVI_HANDLE_CID_GROUP, type, chip, k);
}

ZV_handle ZV_CidCreate(ZV_handle target, ZV_handle aal2_qnode, ZV_handle qnode, ZV_U32 type, ZV_U32 cid, void *config)
{
    using namespace aal2_cid;
    /* 1. */
    if (!kinds_ok(aal2_qnode, qnode))
        return ZVI_ERROR(ZV_ERR_QNODE);
    if (type >= kTypes)
        return ZVI_ERROR(ZV_ERR_PROTOCOL);
    const ZV_U32 chip = zvi::handle_chip(target);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, chip, zvi::state_first);
    if (!call)
        return call.status();
    ZVI_aal2_record *r = ZVI_Aal2Record(chip);
    if (!r || !r->tables_ready)
        return ZVI_ERROR(ZV_ERR_INCORRECT_REGISTRY_STATE);
    /* 2. */
    const bool on_group = zvi::handle_class(target) == ZVI_HANDLE_CID_GROUP;
    Ref gref;
    ZV_handle channel = target;
    if (on_group) {
        if (ZV_status s = group_ref(target, gref, ZV_ERR_HANDLE, ZV_ERR_CIDGROUP); ZV_ERROR_P(s))
            return s;
        if (r->groups[gref.index].type != type)
            return ZVI_ERROR(ZV_ERR_PROTOCOL);
        channel = r->groups[gref.index].channel;
    } else if (r->group_head == ZVI_AAL2_FREE_END) {
        /* The implicit group is the first thing a CID on a channel needs; it is taken only once every
           check has passed, so a refused create has nothing to give back. */
        return ZVI_ERROR(ZV_ERR_NO_FREE_CIDGROUP);
    }
    /* 3. */
    const ZV_U32 cls = zvi::handle_class(channel);
    if (cls != ZVI_HANDLE_RX_CHANNEL && cls != ZVI_HANDLE_TX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_MODE);
    const bool tx = cls == ZVI_HANDLE_TX_CHANNEL;
    if (zvi::handle_subtype(channel) != ZVI_ATM_PROTO_AAL2)
        return ZVI_ERROR(ZV_ERR_PROTOCOL);
    ZVI_aal2_channel *part = ZVI_Aal2CpsChannel(channel);
    ZVI_qnode_record *a = qnode_of(aal2_qnode, chip, {ZVI_QNODE_KIND_AAL2_CID});
    ZVI_qnode_record *b = qnode_of(qnode, chip, {ZVI_QNODE_KIND_TWO_POOL, ZVI_QNODE_KIND_IW});
    if (!part || !a || !b)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (ZV_status s = features(chip, type, cid_sssar_of(channel)); ZV_ERROR_P(s))
        return s;
    /* 4. */
    if (cid == 0) {
        if (on_group)
            return ZVI_ERROR(ZV_ERR_CIDNUMBER);
        if (b->kind == ZVI_QNODE_KIND_IW)
            return ZVI_ERROR(ZV_ERR_QNODE);
        if (tx || (part->mode & 3u) != 1)
            return ZVI_ERROR(ZV_ERR_MODE);
        if (type != ZV_CID_CPS)
            return ZVI_ERROR(ZV_ERR_PROTOCOL);
    } else if (!tx) {
        if (cid < part->cid_low || cid > part->cid_high)
            return ZVI_ERROR(ZV_ERR_CIDNUMBER);
    } else if (cid >= ZVI_AAL2_MAX_CIDS) {
        return ZVI_ERROR(ZV_ERR_CIDNUMBER);
    }
    /* A receive CID number names one descriptor of its channel. */
    if (!tx && (part->rx_used[(cid >> 5) & 7u] & (1u << (cid & 31u))))
        return ZVI_ERROR(ZV_ERR_CIDNUMBER);
    if (on_group && r->groups[gref.index].direction != (tx ? ZVI_AAL2_TX : ZVI_AAL2_RX))
        return ZVI_ERROR(ZV_ERR_MODE);
    /* A transmit CID of the SSSAR kinds copies its length limit from the
       configuration: without one there is nothing to copy. */
    if (tx && type <= 1 && !config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    /* 5. */
    ZVI_aal2_cid *cids = tx ? r->tx : r->rx;
    ZV_U32 &head = tx ? r->tx_head : r->rx_head, &tail = tx ? r->tx_tail : r->rx_tail;
    ZV_U32 k = 0;
    if (ZV_status s = ZVI_Aal2CidAllocate(*r, tx, &k); ZV_ERROR_P(s))
        return s;
    ZV_U32 gi = gref.index;
    if (on_group) {
        r->groups[gi].cids++;
    } else {
        gi = take(r->groups, r->group_head, r->group_tail);
        if (gi == ZVI_AAL2_FREE_END) {
            untake(cids, k, head, tail);
            return ZVI_ERROR(ZV_ERR_NO_FREE_CIDGROUP);
        }
        ZVI_aal2_group &g = r->groups[gi];
        g.channel = channel;
        g.direction = static_cast<ZV_U16>(tx ? ZVI_AAL2_TX : ZVI_AAL2_RX);
        Cqdt q{chip, *r, channel, *part, tx, *a, aal2_qnode, *b, qnode, type, config, g, cid};
        if (ZV_status s = ZVI_Aal2CqdtInit(q); ZV_ERROR_P(s)) {
            untake_group(*r, gi);
            untake(cids, k, head, tail);
            return s;
        }
        g.cids = 1;
        g.flags = ZVI_AAL2_GROUP_IN_USE | ZVI_AAL2_GROUP_IMPLICIT;
    }
    /* 6. */
    ZVI_aal2_group &g = r->groups[gi];
    ZVI_aal2_cid &c = cids[k];
    c.group = gi;
    c.group_handle = zvi::handle_make(ZVI_HANDLE_CID_GROUP, type, chip, gi);
    c.head.cid = static_cast<ZV_U8>(cid);
    c.in_use = ZVI_AAL2_CID_IN_USE;
    if (!tx)
        part->rx_used[(cid >> 5) & 7u] |= 1u << (cid & 31u);
    const ZV_handle handle = zvi::handle_make(tx ? ZVI_HANDLE_TX_CID : ZVI_HANDLE_RX_CID, type, chip, k);
    if (tx) {
        c.head.queue = &g.host;
        c.head.notify = r->qsr_table + 4u * zvi::handle_index(channel);
        c.head.min_last = 0;
        c.head.active = 1;
        c.mode = part->tx_mode_field;
        c.max_len = type <= 1 ? static_cast<const ZV_cid_sssar *>(config)->max_len : ZV_U8{0};
    } else if (g.flags & ZVI_AAL2_GROUP_ENABLE || !(type == ZV_CID_CPS_IW || (type <= 1 && g.cid_sssar == 1))) {
        (void)ZVI_Aal2CidEnable(handle);
    }
    return handle;
}

/* The receive group a group or receive CID handle names. */
static ZV_status rx_group_of(ZV_handle handle, ZV_U32 &chip, ZVI_aal2_group *&group)
{
    using namespace aal2_cid;
    Ref ref;
    const ZV_U32 cls = zvi::handle_class(handle);
    if (cls == ZVI_HANDLE_CID_GROUP) {
        if (ZV_status s = group_ref(handle, ref, ZV_ERR_HANDLE, ZV_ERR_HANDLE); ZV_ERROR_P(s))
            return s;
        group = &ref.r->groups[ref.index];
    } else if (cls == ZVI_HANDLE_RX_CID) {
        ZVI_aal2_cid *c = nullptr;
        if (ZV_status s = cid_ref(handle, ref, &c, ZV_ERR_INUSE, ZV_ERR_INUSE); ZV_ERROR_P(s))
            return s;
        group = &ref.r->groups[c->group];
    } else {
        return ZVI_ERROR(ZV_ERR_HANDLE);
    }
    if (group->direction != ZVI_AAL2_RX || !group->rcqdt)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    chip = ref.chip;
    return ZV_OK;
}

ZV_status ZVI_Aal2CidIw(ZV_handle cid, uintptr_t *entry, uintptr_t *descriptor, ZV_U32 *bd_mode, ZV_U32 *max_sdu)
{
    ZV_U32 chip = 0;
    ZVI_aal2_group *g = nullptr;
    if (ZV_status s = rx_group_of(cid, chip, g); ZV_ERROR_P(s))
        return s;
    const ZVI_aal2_channel *part = ZVI_Aal2CpsChannel(g->channel);
    if (!part)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 word3 = zvl_be_load32(g->rcqdt + 12);
    ZV_U32 mode = 0;
    uintptr_t l2iwt = 0;
    if (g->type <= ZV_CID_SSSAR_1) {
        if (g->cid_sssar != 1)
            return ZVI_ERROR(ZV_ERR_NOT_IW_CHANNEL);
        mode = (word3 >> 2) & 3u;
        l2iwt = g->iw_buffer;
    } else if (g->type == ZV_CID_CPS_IW) {
        if (!(part->mode & 0x4u))
            return ZVI_ERROR(ZV_ERR_NOT_IW_CHANNEL);
        mode = word3 & 3u;
    }
    if (entry)
        *entry = l2iwt;
    if (descriptor)
        *descriptor = g->rcqdt;
    if (bd_mode)
        *bd_mode = mode;
    if (max_sdu)
        *max_sdu = part->max_sdu;
    return ZV_OK;
}

ZV_status ZVI_Aal2CidBindEnable(ZV_handle cid)
{
    if (zvi::handle_class(cid) == ZVI_HANDLE_RX_CID)
        return ZVI_Aal2CidEnable(cid);
    ZV_U32 chip = 0;
    ZVI_aal2_group *g = nullptr;
    if (ZV_status s = rx_group_of(cid, chip, g); ZV_ERROR_P(s))
        return s;
    /* A receive group is the implicit one of its CID: the queue starts
       receiving, and a CID made on it later is enabled at its create. */
    g->flags |= ZVI_AAL2_GROUP_ENABLE;
    zvl_be_store32(g->rcqdt + 12, (zvl_be_load32(g->rcqdt + 12) & ~aal2_cid::kTypeField) | ZV_U32{g->type} << 13);
    return ZV_OK;
}

ZV_status ZVI_Aal2CidEnable(ZV_handle cid)
{
    using namespace aal2_cid;
    if (zvi::handle_class(cid) != ZVI_HANDLE_RX_CID)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    Ref ref;
    ZVI_aal2_cid *c = nullptr;
    if (ZV_status s = cid_ref(cid, ref, &c, ZV_ERR_INUSE, ZV_ERR_INUSE); ZV_ERROR_P(s))
        return s;
    ZVI_aal2_group &g = ref.r->groups[c->group];
    if (g.type >= kTypes || !g.rcqdt)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if ((g.type == ZV_CID_CPS_IW || (g.type <= 1 && g.cid_sssar == 1)) && (g.flags & ZVI_AAL2_GROUP_IMPLICIT))
        g.flags |= ZVI_AAL2_GROUP_ENABLE;
    zvl_be_store32(g.rcqdt + 12, (zvl_be_load32(g.rcqdt + 12) & ~kTypeField) | ZV_U32{g.type} << 13);
    return ZV_OK;
}

ZV_status ZVI_Aal2SwitchTargetName(ZV_U32 chip, ZV_handle holder, ZV_handle target, ZV_U32 queue)
{
    namespace names = zvi::names;
    const names::Object who = names::of_handle(holder);
    ZV_handle group = 0;
    const ZVI_aal2_record *r = ZVI_Aal2Record(chip);
    for (ZV_U32 k = 0; zvi::handle_subtype(target) == ZVI_ATM_PROTO_AAL2 && r && r->tables_ready &&
                       k < r->rx_cids + r->tx_cids && !group;
         k++) {
        const ZVI_aal2_group &g = r->groups[k];
        if ((g.flags & ZVI_AAL2_GROUP_IN_USE) && g.direction == ZVI_AAL2_TX && g.channel == target && g.queue == queue)
            group = zvi::handle_make(ZVI_HANDLE_CID_GROUP, g.type, chip, k);
    }
    if (ZV_status s = names::take(ZVI_SITE, chip, names::of_handle(target), who); ZV_ERROR_P(s))
        return s;
    if (group)
        if (ZV_status s = names::take(ZVI_SITE, chip, names::of_handle(group), who); ZV_ERROR_P(s)) {
            names::drop(ZVI_SITE, chip, names::of_handle(target), who);
            return s;
        }
    return ZV_OK;
}

ZV_status ZV_CidDelete(ZV_handle cid)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(cid), zvi::state_first);
    if (!call)
        return call.status();
    return aal2_cid::ZVI_CidDelete(cid);
}

ZV_status ZV_CidGroupDelete(ZV_handle group)
{
    using namespace aal2_cid;
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(group), zvi::state_first);
    if (!call)
        return call.status();
    Ref ref;
    if (ZV_status s = group_ref(group, ref, ZV_ERR_INUSE, ZV_ERR_HANDLE); ZV_ERROR_P(s))
        return s;
    return ZVI_CidGroupDelete(*ref.r, ref.chip, ref.index);
}

ZV_status ZV_CidStatistics(ZV_handle handle, void *stats)
{
    using namespace aal2_cid;
    if (!stats)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(handle), zvi::state_first);
    if (!call)
        return call.status();
    Ref ref;
    const ZVI_aal2_group *g = nullptr;
    if (zvi::handle_class(handle) == ZVI_HANDLE_CID_GROUP) {
        if (ZV_status s = group_ref(handle, ref, ZV_ERR_HANDLE, ZV_ERR_INUSE); ZV_ERROR_P(s))
            return s;
        g = &ref.r->groups[ref.index];
    } else {
        ZVI_aal2_cid *c = nullptr;
        if (ZV_status s = cid_ref(handle, ref, &c, ZV_ERR_HANDLE, ZV_ERR_INUSE); ZV_ERROR_P(s))
            return s;
        g = &ref.r->groups[c->group];
    }
    auto *counters = static_cast<ZV_cid_counter *>(stats);
    if (g->direction == ZVI_AAL2_RX) {
        const uintptr_t e = g->rcqdt;
        switch (g->type) {
        case ZV_CID_SW:
            add32(counters[0], zvl_be_load32(e));
            add32(counters[1], zvl_be_load32(e + 8));
            break;
        case ZV_CID_CPS_IW:
            add32(counters[0], zvl_be_load32(e + 16));
            add16(counters[1], zvl_be_load32(e + 20) >> 16);
            add16(counters[2], zvl_be_load32(e + 20));
            break;
        default:
            add16(counters[0], zvl_be_load32(e + 12) >> 16);
            break;
        }
        return ZV_OK;
    }
    const uintptr_t e = g->tcqdt;
    switch (g->type) {
    case ZV_CID_SSSAR:
    case ZV_CID_SSSAR_1:
        add16(counters[0], zvl_be_load16(e + 8));
        break;
    case ZV_CID_CPS:
        add16(counters[0], zvl_be_load16(e + 12));
        break;
    default:
        add32(counters[0], zvl_be_load32(e + 8));
        break;
    }
    return ZV_OK;
}

ZV_status ZV_CidConfigThresholds(ZV_handle handle, ZV_U16 threshold1, ZV_U16 threshold2)
{
    using namespace aal2_cid;
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(handle), zvi::state_first);
    if (!call)
        return call.status();
    Ref ref;
    const ZVI_aal2_group *g = nullptr;
    if (zvi::handle_class(handle) == ZVI_HANDLE_CID_GROUP) {
        if (ZV_status s = group_ref(handle, ref, ZV_ERR_HANDLE, ZV_ERR_CIDGROUP); ZV_ERROR_P(s))
            return s;
        g = &ref.r->groups[ref.index];
    } else {
        if (zvi::handle_class(handle) != ZVI_HANDLE_RX_CID)
            return ZVI_ERROR(ZV_ERR_HANDLE);
        ZVI_aal2_cid *c = nullptr;
        if (ZV_status s = cid_ref(handle, ref, &c, ZV_ERR_HANDLE, ZV_ERR_CIDTYPE); ZV_ERROR_P(s))
            return s;
        g = &ref.r->groups[c->group];
    }
    if (g->type != ZV_CID_SW || g->direction != ZVI_AAL2_RX || !g->rcqdt)
        return ZVI_ERROR(ZV_ERR_PROTOCOL);
    if (threshold1)
        zvl_be_store32(g->rcqdt + 16, zvl_be_load32(g->rcqdt + 16) | threshold1);
    if (threshold2)
        zvl_be_store32(g->rcqdt + 20, zvl_be_load32(g->rcqdt + 20) | ZV_U32{threshold2} << 16);
    return ZV_OK;
}

/* The transmit group of a transmit group or transmit CID handle, and the
   CID (NULL for a group handle); `group_missing` answers a group handle
   naming no group in use, `cid_missing` a CID handle naming no CID in use. */
static ZV_status tx_target(ZV_handle handle, ZV_U32 group_missing, ZV_U32 cid_missing, ZVI_aal2_group *&group,
                           ZVI_aal2_cid *&cid)
{
    using namespace aal2_cid;
    Ref ref;
    const ZV_U32 cls = zvi::handle_class(handle);
    cid = nullptr;
    if (cls == ZVI_HANDLE_CID_GROUP) {
        if (ZV_status s = group_ref(handle, ref, group_missing, group_missing); ZV_ERROR_P(s))
            return s;
        group = &ref.r->groups[ref.index];
    } else if (cls == ZVI_HANDLE_TX_CID) {
        if (ZV_status s = cid_ref(handle, ref, &cid, cid_missing, cid_missing); ZV_ERROR_P(s))
            return s;
        group = &ref.r->groups[cid->group];
    } else {
        return ZVI_ERROR(ZV_ERR_HANDLE);
    }
    if (!(group->flags & ZVI_AAL2_GROUP_IN_USE) || group->direction != ZVI_AAL2_TX || !group->tcqdt)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    return ZV_OK;
}

/* The transmit group of a transmit group or transmit CID handle; NULL otherwise. */
static const ZVI_aal2_group *tx_group_of(ZV_handle handle, ZV_status *status)
{
    ZVI_aal2_group *g = nullptr;
    ZVI_aal2_cid *c = nullptr;
    *status = tx_target(handle, ZV_ERR_INUSE, ZV_ERR_INUSE, g, c);
    return ZV_ERROR_P(*status) ? nullptr : g;
}

/* The TCQDT entry (host address) of a transmit group or transmit CID; 0 for
   any other handle, with *status saying why. */
static uintptr_t ZVI_Aal2GetTcqdt(ZV_handle handle, ZV_status *status)
{
    const ZVI_aal2_group *g = tx_group_of(handle, status);
    return g ? g->tcqdt : 0;
}

ZV_status ZVI_Aal2CidTx(ZV_handle cid, ZVI_cid_tx *out)
{
    ZVI_aal2_group *g = nullptr;
    ZVI_aal2_cid *c = nullptr;
    if (ZV_status s = tx_target(cid, ZV_ERR_HANDLE, ZV_ERR_INUSE, g, c); ZV_ERROR_P(s))
        return s;
    const ZV_U32 chip = zvi::handle_chip(cid);
    const ZVI_aal2_record *r = ZVI_Aal2Record(chip);
    const ZVI_aal2_channel *part = ZVI_Aal2CpsChannel(g->channel);
    const ZVI_atm_channel *ctx = ZVI_AtmChannelContext(g->channel);
    if (!r || !part || !ctx)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_cid_tx t{};
    t.channel = g->channel;
    /* An interworking channel on a PQ block holds the block's queue of
       each priority: its own is priority 0's. */
    if (g->priority == 0)
        t.queue_channel = g->channel;
    else if (g->priority <= part->pq_count)
        t.queue_channel = part->pq_channels[g->priority - 1];
    t.first_word = aal2_cid::descriptor_bus(*r, *part, true, g->tcqdt);
    t.second_word = c ? c->head.cid : 0u;
    t.channel_flags = ctx->mode_word;
    t.priority = g->priority;
    t.group_bound = (g->option & ZVI_AAL2_GROUP_TX_BOUND) ? 1 : 0;
    *out = t;
    return ZV_OK;
}

ZV_status ZVI_Aal2CidTxMark(ZV_handle cid, ZV_U32 marks)
{
    ZVI_aal2_group *g = nullptr;
    ZVI_aal2_cid *c = nullptr;
    if (ZV_status s = tx_target(cid, ZV_ERR_HANDLE, ZV_ERR_INUSE, g, c); ZV_ERROR_P(s))
        return s;
    if (marks & ZVI_CID_TX_MARK_GROUP)
        g->option |= ZVI_AAL2_GROUP_TX_BOUND;
    if ((marks & ZVI_CID_TX_MARK_CID) && c)
        c->in_use |= ZVI_AAL2_CID_TX_BOUND;
    return ZV_OK;
}

ZV_status ZVI_Aal2ChannelQDepth(ZV_handle handle, ZV_U32 *depth)
{
    const ZV_U32 subtype = zvi::handle_subtype(handle);
    if (subtype != 1 && subtype != 2)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZV_status s = ZV_OK;
    if (subtype == 2) {
        const uintptr_t e = ZVI_Aal2GetTcqdt(handle, &s);
        if (ZV_ERROR_P(s))
            return s;
        *depth = zvl_be_load16(e + 18);
        return ZV_OK;
    }
    const ZVI_aal2_group *g = tx_group_of(handle, &s);
    if (ZV_ERROR_P(s))
        return s;
    /* Type 1 queues on the host path hold a ring, not a chain: no depth to
       count; on the interworking path the descriptors the firmware still owns. */
    *depth = 0;
    return g->cid_sssar == 1 ? aal2_cid::fifo_depth(zvi::handle_chip(handle), *g, depth) : ZV_status{ZV_OK};
}

ZV_status ZVI_Aal2ChannelMaxQDepth(ZV_handle handle, ZV_U32 *depth)
{
    if (zvi::handle_subtype(handle) != 2)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZV_status s = ZV_OK;
    const uintptr_t e = ZVI_Aal2GetTcqdt(handle, &s);
    if (ZV_ERROR_P(s))
        return s;
    *depth = zvl_be_load16(e + 12);
    return ZV_OK;
}

void ZVI_Aal2Release(ZV_U32 chip)
{
    ZVI_aal2_record *r = ZVI_Aal2Record(chip);
    /* The pools' maps of blocks handed out are host memory: they go here,
       whether or not the tables were laid out. */
    for (ZV_U32 i = 0; r && r->pools && i < r->pool_count; i++) {
        ZVI_PoolRelease(&r->pools[i].cid_tables);
        ZVI_PoolRelease(&r->pools[i].cid_buffers);
        ZVI_PoolRelease(&r->pools[i].work);
    }
    if (!r || !r->tables_ready)
        return;
    for (ZV_U32 k = 0; k < r->rx_cids + r->tx_cids; k++) {
        ZVI_aal2_group &g = r->groups[k];
        if (!(g.flags & ZVI_AAL2_GROUP_IN_USE))
            continue;
        /* The pools are gone by now: only the rings' host records go. */
        free(g.direct);
        free(g.ring.tx);
        g = ZVI_aal2_group{};
    }
}

ZVI_host_cid *ZVI_Aal2TxCid(ZV_U32 chip, ZV_U32 index)
{
    ZVI_aal2_record *r = ZVI_Aal2Record(chip);
    if (!r || !r->tables_ready || index >= r->tx_cids || !r->tx[index].in_use)
        return nullptr;
    return &r->tx[index].head;
}

ZV_status ZVI_Aal2CidRx(ZV_U32 chip, ZV_U32 cls, ZV_U32 index, ZVI_cid_rx *out)
{
    ZVI_aal2_record *r = ZVI_Aal2Record(chip);
    if (!r || !r->tables_ready)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZVI_aal2_group *g = nullptr;
    if (cls == ZVI_HANDLE_CID_GROUP) {
        if (index >= r->rx_cids + r->tx_cids || !(r->groups[index].flags & ZVI_AAL2_GROUP_IN_USE))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        g = &r->groups[index];
    } else {
        if (index >= r->rx_cids || !r->rx[index].in_use)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        g = &r->groups[r->rx[index].group];
    }
    if (g->direction != ZVI_AAL2_RX)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *out = ZVI_cid_rx{g->ring.rx, g->direct, g->flags};
    return ZV_OK;
}

} // extern "C"
