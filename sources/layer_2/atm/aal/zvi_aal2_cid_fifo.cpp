/*
 * The CID queues that the host does not feed (see zvi_aal2_cid_queue.h):
 *  - switching (type 2): a receive queue forwards to a queue of a CPS
 *    transmit channel or to an AAL2 switching transmit channel; a transmit
 *    queue runs on one entry of a switching node's FIFO;
 *  - interworking CPS (type 4): a receive queue is its descriptor alone; a
 *    transmit queue starts from one descriptor of the interworking node's
 *    free-buffer pool;
 *  - SSSAR (types 0, 1) on a channel whose CID-SSSAR byte is 1: a receive
 *    queue reassembles into a buffer of the AAL2 node's CID-table pool, a
 *    transmit queue starts from a free-buffer-pool descriptor.
 * The firmware chains further entries or descriptors on; once it has let a
 * queue go, the release hands the whole chain back.
 */
#define ZVI_SOURCE "../../sources/layer_2/atm/aal/zvi_aal2_cid_fifo"
#include "core/zvi_status.h"

#include "layer_2/atm/aal/zvi_aal2_cid_queue.h"

#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/atm/core/zvi_atm_channel.h"
#include "zvl_access.h"

#include <set>
#include <utility>
#include <vector>

namespace aal2_cid {

namespace {

constexpr ZV_U32 kIdle = 0xE000u;
constexpr ZV_U32 kOwned = 0x80000000u;        /* a descriptor's word 2 (or a FIFO entry's word 1): the firmware's */
constexpr ZV_U32 kFbpWalkMax = 65536;         /* the most descriptors a free-buffer pool holds (invariant 2) */
constexpr ZV_U32 kIwSssarRxWord2 = 0x80080000u;
constexpr ZV_U32 kIwSssarTx = 0x800u;         /* TCQDT halfword 14: the interworking path */
constexpr ZV_U32 kIwCpsTx = 0x40004000u;
constexpr ZV_U32 kCellPayload = 48;

ZV_U32 fbp_bus(ZV_U32 chip)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    return map ? ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP) : 0u;
}

/* One descriptor of the interworking node's free-buffer pool, initialised
   for its pool's bus; ZV_ERR_ZMM_FIFO_GET when the pool has none left. */
ZV_status fbp_take(ZV_U32 chip, const ZVI_qnode_record &iw, ZV_U32 *bd)
{
    const ZV_U32 bus = iw.pool ? iw.pool->bus : 0u;
    if (ZVI_BdAllocateFromFbp(chip, iw.fifo, bus, 0, 1, bd, nullptr) != ZV_OK)
        return ZVI_ERROR(ZV_ERR_ZMM_FIFO_GET);
    return ZV_OK;
}

/* The descriptors of a chain the firmware linked, from `at` along word 0 to
   a link of 0, each bounded to virtual bus 15 (ZVI_HostOfChipWord) and
   named once: ZV_ERR_ZDRV, raised, for a link outside the bus, a self-link,
   a cycle or more than a pool holds. With `owned_only` the chain ends at
   the first descriptor whose word 2 no longer has the firmware's bit. */
ZV_status fbp_chain(ZV_U32 chip, ZV_U32 at, bool owned_only, std::vector<std::pair<ZV_U32, uintptr_t>> &out)
{
    std::set<ZV_U32> seen;
    while (at != 0) {
        uintptr_t host = 0;
        if (ZV_status s = ZVI_HostOfChipWord(chip, ZVI_VBUS_FBP, at, ZVI_BD_BYTES, &host); ZV_ERROR_P(s))
            return s;
        if (owned_only && !(zvl_be_load32(host + 8) & kOwned))
            break;
        if (!seen.insert(at).second || out.size() == kFbpWalkMax)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        out.emplace_back(at, host);
        at = zvl_be_load32(host);
    }
    return ZV_OK;
}

/* Hands a descriptor chain back to its pools, the firmware's bit cleared
   first. The whole chain is bounded before the first descriptor goes back:
   a corrupted link gives nothing back (ZV_ERR_ZDRV), and neither does a
   FIFO number (word 2 bits 21-18, the firmware's too) that no put would
   take (the put's status). A put refused after those checks (a full FIFO)
   ends the walk there: that descriptor keeps its word 2, and *rest names it
   with those behind it still linked, so the caller's word can name exactly
   what is left (the whole chain after a refusal of the checks, 0 once
   everything went back). */
ZV_status fbp_chain_free(ZV_U32 chip, ZV_U32 at, ZV_U32 *rest)
{
    *rest = at;
    std::vector<std::pair<ZV_U32, uintptr_t>> chain;
    if (ZV_status s = fbp_chain(chip, at, false, chain); ZV_ERROR_P(s))
        return s;
    const ZV_U8 zmm = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(chip), ZVI_VBUS_FBP);
    for (const auto &[bd, host] : chain)
        if (ZV_status s = ZVI_ZmmFifoPutCheck(chip, zmm, (zvl_be_load32(host + 8) >> 18) & 0xFu, bd); ZV_ERROR_P(s))
            return s;
    for (const auto &[bd, host] : chain) {
        const ZV_U32 word2 = zvl_be_load32(host + 8);
        zvl_be_store32(host + 8, word2 & ~kOwned);
        if (ZV_status s = ZVI_BdFreeToFbp(chip, bd, nullptr); ZV_ERROR_P(s)) {
            zvl_be_store32(host + 8, word2);
            *rest = bd;
            return s;
        }
    }
    *rest = 0;
    return ZV_OK;
}

void clear32(uintptr_t e)
{
    for (ZV_U32 k = 0; k < ZVI_AAL2_ENTRY_BYTES; k += 4)
        zvl_be_store32(e + k, 0);
}

ZVI_aal2_qnode_pools *pools_of(ZVI_aal2_record &r, const ZVI_aal2_channel &part)
{
    return r.pools && part.qnode_index < r.pool_count ? &r.pools[part.qnode_index] : nullptr;
}

/* The switching receive queue's target: a built queue of a CPS transmit
   channel, or an AAL2 switching transmit channel. */
struct Target {
    ZV_U32 queue_chip = 0;  /* the target's queue (table) */
    ZV_U32 slot = 0;        /* where the firmware puts what it switches */
    ZV_U32 flags = 0;       /* RCQDT word 3's target bits */
    ZV_U32 index = 0;
};

ZV_status target_of(Cqdt &q, const ZV_cid_sw &c, Target &t)
{
    const ZV_handle target = c.tx_channel;
    if (zvi::handle_chip(target) != q.chip)
        return ZVI_ERROR(ZV_ERR_AAL2SW_TX_AND_RX_CHANNELS_NEED_COMMON_ZVID);
    if (zvi::handle_class(target) != ZVI_HANDLE_TX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_AAL2SW_RX_CID_NEEDS_TX_CHANNEL_HANDLE);
    const ZV_U32 subtype = zvi::handle_subtype(target);
    if (subtype != ZVI_ATM_PROTO_AAL2 && subtype != ZVI_ATM_PROTO_AAL2_SW)
        return ZVI_ERROR(ZV_ERR_AAL2SW_RX_TXCHANNEL_SUBTYPE);
    t.index = zvi::handle_index(target);
    const ZVI_channel_record *record = zvi::find<zvi::slot::TxChannel>(q.chip, t.index);
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(q.chip);
    const ZVI_atm_channel *ctx = ZVI_AtmChannelContext(target);
    if (!record || !(record->state & ZVI_CH_STATE_EXISTS) || !atm || !atm->tcpt.host || !ctx || !ctx->in_use ||
        t.index > atm->tx_channels)
        return ZVI_ERROR(ZV_ERR_AAL2SW_RX_TXCHANNEL);
    const uintptr_t tcpt = atm->tcpt.host + uintptr_t{t.index} * ZVI_AAL2_ENTRY_BYTES;
    if (((ctx->mode_word >> 2) & 3u) == 1u)
        t.flags |= 1u << 26;
    if (subtype == ZVI_ATM_PROTO_AAL2_SW) {
        /* A switching transmit channel is one queue: its parameter entry. */
        t.queue_chip = atm->tcpt.bus + t.index * ZVI_AAL2_ENTRY_BYTES;
        t.slot = t.queue_chip + 18u;
        t.flags |= 1u << 25;
        return ZV_OK;
    }
    const ZVI_aal2_channel *part = ZVI_Aal2CpsChannel(target);
    const ZVI_aal2_qnode_pools *pools = part ? pools_of(q.r, *part) : nullptr;
    if (!part || !pools)
        return ZVI_ERROR(ZV_ERR_AAL2SW_RX_TXCHANNEL);
    /* Every switched packet with its 3-byte header must fit a cell as often
       as the target packs them. */
    if (part->nstfmode && (ZV_U32{q.part.max_sdu} + 3u) * part->nstf_packets > kCellPayload)
        return ZVI_ERROR(ZV_ERR_AAL2SW_RX_CPS_MAX_SDU);
    if (c.tx_queue >= 16u || !(part->tx_queue_bitmap & (1u << c.tx_queue)))
        return ZVI_ERROR(ZV_ERR_AAL2SW_RX_TX_QUEUE_NUMBER);
    t.queue_chip = static_cast<ZV_U32>(part->buffer - pools->work.host_offset);
    t.slot = t.queue_chip + ZV_U32{c.tx_queue} * ZVI_AAL2_ENTRY_BYTES + 18u;
    t.flags |= ((zvl_be_load32(tcpt + 8) >> 17) & 1u) << 29;
    return ZV_OK;
}

ZV_status ZVI_Aal2SwRcqdtInit(Cqdt &q, uintptr_t e)
{
    const auto &c = *static_cast<const ZV_cid_sw *>(q.config);
    if (q.second.kind != ZVI_QNODE_KIND_TWO_POOL)
        return ZVI_ERROR(ZV_ERR_QNODE);
    Target t;
    if (ZV_status s = target_of(q, c, t); ZV_ERROR_P(s))
        return s;
    /* The receive queue (its group) feeds the target from now on; the
       group's delete lets it go. */
    const ZV_U32 group = static_cast<ZV_U32>(&q.group - q.r.groups);
    if (ZV_status s = ZVI_Aal2SwitchTargetName(q.chip, zvi::handle_make(ZVI_HANDLE_CID_GROUP, q.type, q.chip, group),
                                               c.tx_channel, c.tx_queue);
        ZV_ERROR_P(s))
        return s;
    const ZVI_memory_map *map = ZVI_MemoryMapGet(q.chip);
    const ZV_U32 timer_bus = map ? ZVI_MemoryBusOfVirtualBus(map, ZVI_AAL2_TIMER_VBUS) : 0u;
    clear32(e);
    zvl_be_store32(e + 12, ZV_U32{c.sw_mode & 3u} << 30 | ZV_U32{c.sw_class & 7u} << 27 | t.flags |
                               ZV_U32{q.second.fifo & 0x3Fu} << 16 | kIdle | (timer_bus & 3u) << 4 |
                               ZV_U32{q.group.bus & 3u} << 2);
    zvl_be_store32(e + 16, ZV_U32{c.sw_param} << 24 | ZV_U32{c.tx_queue} << 16 | c.sw_threshold1);
    zvl_be_store32(e + 20, ZV_U32{c.sw_threshold2} << 16 | (t.index & 0xFFFFu));
    zvl_be_store32(e + 24, t.queue_chip);
    zvl_be_store32(e + 28, t.slot);
    return ZV_OK;
}

ZV_status ZVI_Aal2IwCpsRcqdtInit(Cqdt &q, uintptr_t e)
{
    const auto &c = *static_cast<const ZV_cid_cps_iw *>(q.config);
    clear32(e);
    zvl_be_store32(e + 8, c.rx_flag == 1 ? 1u << 24 : 0u);
    zvl_be_store32(e + 12, kIdle);
    return ZV_OK;
}

ZV_status iw_sssar_rx(Cqdt &q, uintptr_t e)
{
    ZVI_aal2_qnode_pools *pools = pools_of(q.r, q.part);
    void *buffer = pools ? ZVI_PoolAlloc(&pools->cid_tables) : nullptr;
    if (!buffer)
        return ZVI_ERROR(ZV_ERR_AAL2_RCQDT_ALLOCATION);
    q.group.iw_buffer = reinterpret_cast<uintptr_t>(buffer);
    clear32(e);
    zvl_be_store32(e + 8, kIwSssarRxWord2);
    zvl_be_store32(e + 12, kIdle | ZV_U32{q.second.fifo & 0x3Fu} << 5 | ZV_U32{q.group.bus & 3u} << 2);
    zvl_be_store32(e + 16, static_cast<ZV_U32>(q.group.iw_buffer - pools->cid_tables.host_offset));
    return ZV_OK;
}

ZV_status ZVI_Aal2SwTcqdtInit(Cqdt &q, uintptr_t e)
{
    const auto &c = *static_cast<const ZV_cid_sw *>(q.config);
    const ZV_U16 mpdt_value = mpdt(q, c.mpdt_base);
    ZV_U32 entry = 0;
    if (ZV_status s = ZVI_Aal2SwEntryTake(q.chip, q.second_handle, &entry); ZV_ERROR_P(s))
        return s;
    q.group.fifo_node = q.second_handle;
    clear32(e);
    zvl_be_store32(e + 0, entry);
    zvl_be_store32(e + 12, ZV_U32{q.second.fifo & 0x3Fu} << 16 | 0x4000u | ZV_U32{q.second.body.two_pool.bus & 3u} << 2);
    zvl_be_store8(e + 17, c.cid_param);
    zvl_be_store32(e + 20, entry);
    zvl_be_store16(e + 28, c.cid_param);
    zvl_be_store16(e + 30, mpdt_value);
    return ZV_OK;
}

/* 48 / (length + 3) packets of `max_len` bytes fit one cell: NSTF mode
   needs the channel's packets per cell of them. */
bool nstf_fits(const Cqdt &q, ZV_U32 max_len)
{
    return !q.part.nstfmode || kCellPayload / (max_len + 3u) >= q.part.nstf_packets;
}

/* What an interworking transmit queue (CPS or SSSAR) needs before its
   entry is written: the interworking node, packets that fit a cell in NSTF
   mode, and one descriptor of the node's pool; the entry cleared. */
ZV_status iw_tx_take(Cqdt &q, uintptr_t e, ZV_U32 max_len, ZV_U32 *bd)
{
    if (q.second.kind != ZVI_QNODE_KIND_IW)
        return ZVI_ERROR(ZV_ERR_QNODE);
    if (!nstf_fits(q, max_len))
        return ZVI_ERROR(ZV_ERR_AAL2_SSSAR_NSTFMODE_PKT_LEN_VIOLATION);
    if (ZV_status s = fbp_take(q.chip, q.second, bd); ZV_ERROR_P(s))
        return s;
    clear32(e);
    return ZV_OK;
}

ZV_status ZVI_Aal2IwCpsTcqdtInit(Cqdt &q, uintptr_t e)
{
    const auto &c = *static_cast<const ZV_cid_cps_iw *>(q.config);
    ZV_U32 bd = 0;
    if (ZV_status s = iw_tx_take(q, e, c.max_len, &bd); ZV_ERROR_P(s))
        return s;
    const ZV_U16 mpdt_value = mpdt(q, c.mpdt_base);
    zvl_be_store32(e + 0, bd);
    zvl_be_store32(e + 4, bd);
    zvl_be_store32(e + 12, ZV_U32{q.group.bus & 3u} << 2 | ZV_U32{q.second.fifo & 0x3Fu} << 16 | kIwCpsTx |
                               (c.max_len ? 1u << 29 : 0u));
    zvl_be_store8(e + 16, static_cast<ZV_U8>(c.max_len - 1u));
    zvl_be_store8(e + 17, c.cid_param);
    zvl_be_store32(e + 20, bd);
    zvl_be_store16(e + 28, c.cid_param);
    zvl_be_store16(e + 30, mpdt_value);
    return ZV_OK;
}

ZV_status iw_sssar_tx(Cqdt &q, uintptr_t e)
{
    const auto &c = *static_cast<const ZV_cid_sssar *>(q.config);
    ZV_U32 bd = 0;
    if (ZV_status s = iw_tx_take(q, e, c.max_len, &bd); ZV_ERROR_P(s))
        return s;
    const ZV_U16 mpdt_value = mpdt(q, c.mpdt_base);
    zvl_be_store16(e + 14, static_cast<ZV_U16>(ZV_U32{q.group.bus & 3u} << 2 | ZV_U32{c.priority & 7u} << 5 |
                                               q.type << 13 | kIwSssarTx));
    zvl_be_store16(e + 16, c.cid_param);
    zvl_be_store32(e + 20, bd);
    zvl_be_store8(e + 28, c.max_len);
    zvl_be_store8(e + 29, c.cid_param);
    zvl_be_store16(e + 30, mpdt_value);
    return ZV_OK;
}

} // namespace

ZV_status fifo_rx_builder(Cqdt &q, uintptr_t e)
{
    if (q.type == ZV_CID_SW)
        return ZVI_Aal2SwRcqdtInit(q, e);
    if (q.type == ZV_CID_CPS_IW)
        return ZVI_Aal2IwCpsRcqdtInit(q, e);
    return iw_sssar_rx(q, e);
}

ZV_status fifo_tx_builder(Cqdt &q, uintptr_t e)
{
    if (q.type == ZV_CID_SW)
        return ZVI_Aal2SwTcqdtInit(q, e);
    if (q.type == ZV_CID_CPS_IW)
        return ZVI_Aal2IwCpsTcqdtInit(q, e);
    return iw_sssar_tx(q, e);
}

/* A refused chain gave nothing back: the words stay as they were, so the
   caller's retry can give the whole chain back once. A put refused partway
   leaves the word the chain starts from naming what did not go back, so the
   retry gives back only that. */
ZV_status fifo_tx_release(ZV_U32 chip, ZVI_aal2_group &g)
{
    const uintptr_t e = g.tcqdt;
    ZV_U32 rest = 0;
    if (g.type == ZV_CID_SW) {
        /* The firmware moves the chain's start to word 1 once it owns word 0's entry. */
        const uintptr_t start = zvl_be_load32(e + 12) & kOwned ? e + 4 : e;
        if (ZV_status s = ZVI_Aal2SwChainPut(chip, g.fifo_node, zvl_be_load32(start), &rest); ZV_ERROR_P(s)) {
            zvl_be_store32(start, rest);
            return s;
        }
        zvl_be_store32(e, 0);
        zvl_be_store32(e + 4, 0);
        zvl_be_store32(e + 20, 0);
        return ZV_OK;
    }
    if (g.type == ZV_CID_CPS_IW) {
        if (ZV_status s = fbp_chain_free(chip, zvl_be_load32(e + 4), &rest); ZV_ERROR_P(s)) {
            zvl_be_store32(e + 4, rest);
            return s;
        }
        zvl_be_store32(e, 0);
        zvl_be_store32(e + 4, 0);
        zvl_be_store32(e + 20, 0);
        return ZV_OK;
    }
    const ZV_status s = fbp_chain_free(chip, zvl_be_load32(e + 20), &rest);
    zvl_be_store32(e + 20, rest);
    return s;
}

/* A descriptor the firmware was filling and has let go (word 5, the
   firmware's word) goes back first: bounded and its put checked before
   anything goes back, and word 5 names it until its put went through, so a
   refused release keeps the queue whole for a retry. */
ZV_status fifo_rx_release(ZV_U32 chip, const ZVI_aal2_record &r, ZVI_aal2_group &g)
{
    if (g.type == ZV_CID_SW || g.type == ZV_CID_CPS_IW)
        return ZV_OK; /* the descriptor alone */
    const uintptr_t e = g.rcqdt;
    const ZV_U32 bd = zvl_be_load32(e + 20);
    if (bd != 0 && !(zvl_be_load32(e + 8) & kOwned)) {
        uintptr_t host = 0;
        if (ZV_status s = ZVI_HostOfChipWord(chip, ZVI_VBUS_FBP, bd, ZVI_BD_BYTES, &host); ZV_ERROR_P(s))
            return s;
        const ZV_U8 zmm = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(chip), ZVI_VBUS_FBP);
        if (ZV_status s = ZVI_ZmmFifoPutCheck(chip, zmm, (zvl_be_load32(host + 8) >> 18) & 0xFu, bd); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_BdFreeToFbp(chip, bd, nullptr); ZV_ERROR_P(s))
            return s;
        zvl_be_store32(e + 20, 0);
    }
    if (g.iw_buffer) {
        const ZVI_aal2_channel *part = ZVI_Aal2CpsChannel(g.channel);
        if (part && r.pools && part->qnode_index < r.pool_count)
            (void)ZVI_PoolFree(&r.pools[part->qnode_index].cid_tables, reinterpret_cast<void *>(g.iw_buffer));
        g.iw_buffer = 0;
        zvl_be_store32(e + 16, 0);
    }
    return ZV_OK;
}

ZV_status fifo_depth(ZV_U32 chip, const ZVI_aal2_group &g, ZV_U32 *depth)
{
    *depth = 0;
    if (!g.tcqdt)
        return ZV_OK;
    std::vector<std::pair<ZV_U32, uintptr_t>> chain;
    if (ZV_status s = fbp_chain(chip, zvl_be_load32(g.tcqdt + 20), true, chain); ZV_ERROR_P(s))
        return s;
    *depth = static_cast<ZV_U32>(chain.size());
    return ZV_OK;
}

ZV_U32 group_fbp_bus(ZV_U32 chip) { return fbp_bus(chip); }

} // namespace aal2_cid

extern "C" ZV_status ZVI_Aal2FbpChainFree(ZV_U32 chip, ZV_U32 first, ZV_U32 *rest)
{
    ZV_U32 left = 0;
    const ZV_status s = aal2_cid::fbp_chain_free(chip, first, &left);
    if (rest)
        *rest = left;
    return s;
}
