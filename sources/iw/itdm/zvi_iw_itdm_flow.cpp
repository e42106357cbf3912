/*
 * iTDM flows: the slot a TDM-to-packet aggregation takes for its flow, the
 * flow's packet-to-TDM side (ZV_IwItdmFlowCreate .. Delete) and the reliable
 * command channel as the application sees it (see zvi_iw_itdm.h).
 *
 * Per flow, in chip memory:
 *   QAT 32 bytes   0 0x10000 | 0x40 | queue (interrupts) | 0x80 (statmode);
 *                    bit 14 egress command pending, bit 15 a far-end command waits
 *                  4 next BD   8 0x4001   12 ingress aggregation index << 16
 *                  16 first BD   20 0   24 CMD entry + 32   28 tx_threshold << 8 | maxt
 *   CMD 64 bytes   word 3 / 11 bit 16: ingress / egress half ready;
 *                  words 8-9: the far end's last command
 * The waiting and failed bits belong to the firmware too: they are cleared
 * only by ZMM atomic bit commands.
 */
#define ZVI_SOURCE "../sources/iw/itdm/zvi_iw_itdm"
#include "core/zvi_status.h"

#include <cstring>
#include <utility>

#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_display.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_registry_iw.h"
#include "iw/itdm/zvi_iw_itdm.h"
#include "zdrv_iw_flow_agg.h"
#include "zvl_access.h"

namespace {

constexpr ZV_U32 kFlowSubtype = 14;
constexpr ZV_U32 kFlowTdm2Sfp = ZV_IW_FLOW_AGG_ITDM, kFlowSfp2Tdm = ZV_IW_FLOW_AGG_ITDM_B;
constexpr ZV_U32 kFlowIdLimit = 0xFFFFFFu;
constexpr ZV_U32 kFlowCommands = 0x1Fu;

/* QAT word 0. */
constexpr ZV_U32 kQatBase = 0x10000u, kQatInterrupts = 0x40u, kQatStat = 0x80u, kQatStatBit = 7;
constexpr ZV_U32 kQatWaitingBit = 15;
constexpr ZV_U32 kLastTs = 0x4001u;
/* The packet-to-TDM FIWT's forwarding half-word: interrupts and their queue. */
constexpr ZV_U32 kEgressInterrupts = 0x40u;
/* TDM-to-packet FIWT word 3: this end's last announcement failed. */
constexpr ZV_U32 kFailedBit = 27;
/* The CMD entry. */
constexpr ZV_U32 kReady = 0x10000u, kEntryReadyBit = 16;
constexpr ZV_U32 kIngressWord2 = 8, kIngressWord3 = 12, kIngressWord4 = 16;
constexpr ZV_U32 kCommandEntry = 0x3a000000u;
constexpr ZV_U32 kFlagVbus = 23;
constexpr ZV_U32 kCmdTableVbus = 6; /* the CMD table's bus */

bool flow_handle(ZV_handle h)
{
    return zvi::handle_class(h) == ZVI_HANDLE_ITDM_FLOW && zvi::handle_subtype(h) == kFlowSubtype;
}

bool aggregation(ZV_handle h, ZV_U32 type, ZV_U32 chip)
{
    return zvi::handle_class(h) == ZVI_HANDLE_IW_FLOW_AGG && zvi::handle_subtype(h) == type &&
           zvi::handle_chip(h) == chip;
}

uintptr_t qat(const ZVI_iw_itdm_record &r, ZV_U32 index)
{
    return r.table[ZVI_ITDM_QAT].host ? r.table[ZVI_ITDM_QAT].host + index * ZVI_ITDM_QAT_ENTRY : 0;
}
uintptr_t cmd(const ZVI_iw_itdm_record &r, ZV_U32 index)
{
    return r.table[ZVI_ITDM_CMD].host ? r.table[ZVI_ITDM_CMD].host + index * ZVI_ITDM_CMD_ENTRY : 0;
}

/* Sets or clears one flag bit of a word the firmware also writes (a host
   read-modify-write could undo a change the firmware makes meanwhile); `bus`
   is the word's chip address on virtual bus `vbus`. */
ZV_status flag_bit(ZV_U32 chip, ZV_U32 vbus, ZV_U32 bit, ZV_U32 bus, bool set)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (map == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U8 b = ZVI_MemoryBusOfVirtualBus(map, vbus);
    return set ? ZVI_RuvAtomicBitSet(chip, b, bit, bus) : ZVI_RuvAtomicBitClear(chip, b, bit, bus);
}

ZV_status flag_clear(ZV_U32 chip, ZV_U32 bit, ZV_U32 bus) { return flag_bit(chip, kFlagVbus, bit, bus, false); }

/* An id is bounded from above only: without shared labels it is not looked up at all; with them the
   lookup refuses an id below the lowest one, which has no MIFL entry. */
ZV_status check_flow_id(const ZVI_iw_itdm_record &r, ZV_U32 id)
{
    const uint64_t top = uint64_t{r.feature.min_flow_id} + r.feature.max_flows;
    if (id > kFlowIdLimit || id > top)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOW_CONFIG_FLOW_ID);
    return ZV_OK;
}

/* Enters the flow in the flow-id lookup of its packet-to-TDM aggregation. */
ZV_status lookup_enter(const ZVI_iw_itdm_record &r, uintptr_t egress_entry, ZV_U32 flow_id, ZV_U32 index)
{
    if (r.feature.flows_per_mpls == 1) {
        zvl_be_store32(egress_entry, index);
        return ZV_OK;
    }
    const ZV_U32 min_id = zvl_be_load32(egress_entry + 28) >> 8;
    const ZV_U32 at = flow_id - min_id;
    if (flow_id < min_id || at > r.feature.max_flows || r.table[ZVI_ITDM_MIFL].host == 0)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOW_CONFIG_FLOW_ID);
    zvl_be_store16(r.table[ZVI_ITDM_MIFL].host + 2 * at, static_cast<ZV_U16>(index));
    return ZV_OK;
}

/* The attach of a checked configuration: the flow of the ingress
   aggregation joins the egress aggregation. */
ZV_handle ZVI_IwItdmFlowCreate(ZV_U32 chip, ZVI_iw_itdm_record *r, const ZV_iw_itdm_egress_flow &c)
{
    const ZVI_iw_flow_agg_entry *in = ZVI_IwFlowAggEntryInUse(c.ingress_flow_agg);
    ZVI_iw_flow_agg_entry *out = ZVI_IwFlowAggEntryInUse(c.egress_flow_agg);
    if (in == nullptr || out == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_handle flow = in->circuit_words[1];
    ZVI_itdm_flow *f = ZVI_IwItdmFlowOf(r, flow);
    const uintptr_t egress_entry = ZVI_RegistryGetDpsFiwt(c.egress_flow_agg);
    if (f == nullptr || egress_entry == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* A flow joins one packet-to-TDM aggregation once. */
    if (f->egress_handle != 0)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOW_CONFIG_INGRESS_FLOW_AGG);
    /* The count is checked before anything is attached. */
    if (ZV_U32{r->egress_flows} + 1 > r->feature.max_flows)
        return ZVI_ERROR(ZV_ERR_ITDM_MAX_FLOWS_VIOLATION);
    const ZV_U32 index = zvi::handle_index(flow);
    const uintptr_t q = qat(*r, index), stat = r->table[ZVI_ITDM_STAT].host;
    const ZVI_qnode_record *node = ZVI_RegistryQnodeGet(f->iw_qnode);
    if (q == 0 || stat == 0 || node == nullptr || node->pool == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (r->feature.flows_per_mpls != 1) {
        const ZV_U32 min_id = zvl_be_load32(egress_entry + 28) >> 8;
        if (c.flow_id < min_id || c.flow_id - min_id > r->feature.max_flows)
            return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOW_CONFIG_FLOW_ID);
    }
    ZV_U32 bd = 0;
    uintptr_t bd_host = 0;
    if (ZV_status s = ZVI_BdAllocateFromFbp(chip, node->fifo, node->pool->bus, 0, 1, &bd, &bd_host); ZV_ERROR_P(s))
        return s;
    if (bd_host)
        zvl_be_store32(bd_host + 12, index << 16 | 1u);
    (void)lookup_enter(*r, egress_entry, c.flow_id, index); /* bounded above */
    f->context = c.context;
    f->tx_channel_count = 0;
    const ZV_U32 forward = zvl_be_load16(egress_entry + 24);
    ZV_U32 w0 = kQatBase;
    if (forward & kEgressInterrupts)
        w0 |= kQatInterrupts | (forward & 3u);
    if (c.statmode)
        w0 |= kQatStat;
    const ZV_U32 words[8] = {w0,
                             bd,
                             kLastTs,
                             zvi::handle_index(c.ingress_flow_agg) << 16,
                             bd,
                             0,
                             r->table[ZVI_ITDM_CMD].bus + index * ZVI_ITDM_CMD_ENTRY + 32,
                             ZV_U32{c.tx_threshold} << 8 | c.maxt_tx_threshold};
    for (ZV_U32 k = 0; k < 8; k++)
        zvl_be_store32(q + 4 * k, words[k]);
    out->circuit_words[0]++;
    f->egress_agg = zvi::handle_index(c.egress_flow_agg);
    f->egress_handle = c.egress_flow_agg;
    for (ZV_U32 b = 0; b < ZVI_ITDM_STAT_ENTRY; b += 4)
        zvl_be_store32(stat + index * ZVI_ITDM_STAT_ENTRY + b, 0);
    r->egress_flows++;
    return flow;
}

/* A command names at least one field, and only fields a modify changes. */
ZV_status ZVI_IwItdmFlowModCommandCheck(ZV_U32 command)
{
    if (command == 0 || command > kFlowCommands)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_INVALID_COMMAND);
    return ZV_OK;
}

ZV_status modify_worker(ZVI_iw_itdm_record &r, ZV_handle flow, ZV_U32 command, const ZV_iw_itdm_egress_flow &c)
{
    if (ZV_status s = ZVI_IwItdmFlowModCommandCheck(command); ZV_ERROR_P(s))
        return s;
    ZVI_itdm_flow *f = ZVI_IwItdmFlowOf(&r, flow);
    const uintptr_t q = f ? qat(r, zvi::handle_index(flow)) : 0;
    if (q == 0)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOW_HANDLE);
    if (command & ZV_ITDM_FLOW_CMD_CONTEXT)
        f->context = c.context;
    if (command & ZV_ITDM_FLOW_CMD_FLOW_ID) {
        if (r.feature.flows_per_mpls == 1)
            return ZVI_ERROR(ZV_ERR_IW_ITDM_MIFL_NOT_USED);
        if (ZV_status s = check_flow_id(r, c.flow_id); ZV_ERROR_P(s))
            return s;
        const uintptr_t egress_entry = ZVI_RegistryGetDpsFiwt(c.egress_flow_agg);
        if (egress_entry == 0 || !aggregation(c.egress_flow_agg, kFlowSfp2Tdm, zvi::handle_chip(flow)))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        if (ZV_status s = lookup_enter(r, egress_entry, c.flow_id, zvi::handle_index(flow)); ZV_ERROR_P(s))
            return s;
    }
    ZV_U32 w7 = zvl_be_load32(q + 28);
    if (command & ZV_ITDM_FLOW_CMD_MAXT_TX_THRESHOLD) {
        if (((w7 >> 8) & 0xFFu) >= c.maxt_tx_threshold)
            return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOW_CONFIG_MAXT_TX_THRESHOLD);
        w7 = (w7 & ~0xFFu) | c.maxt_tx_threshold;
        zvl_be_store32(q + 28, w7);
    }
    if (command & ZV_ITDM_FLOW_CMD_TX_THRESHOLD) {
        if (c.tx_threshold == 0 || c.tx_threshold >= c.maxt_tx_threshold)
            return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOW_CONFIG_TX_THRESHOLD);
        if (c.tx_threshold >= (w7 & 0xFFu))
            return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOW_CONFIG_MAXT_TX_THRESHOLD);
        w7 = (w7 & ~0xFF00u) | ZV_U32{c.tx_threshold} << 8;
        zvl_be_store32(q + 28, w7);
    }
    if (command & ZV_ITDM_FLOW_CMD_STATMODE) {
        if (c.statmode > 1)
            return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOW_CONFIG_STATMODE);
        /* word 0 carries the firmware's waiting bit: only bit 7 is changed */
        if (ZV_status s = flag_bit(zvi::handle_chip(flow), kFlagVbus, kQatStatBit,
                                   r.table[ZVI_ITDM_QAT].bus + zvi::handle_index(flow) * ZVI_ITDM_QAT_ENTRY,
                                   c.statmode != 0);
            ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

/* The flow's packet-to-TDM descriptors, read-only: from the first queued
   one (QAT word 4) by the links the chip wrote, until the next-BD one (QAT
   word 1). Every offset must name a descriptor of the buffer memory and none
   may come round again, else giving the chain back would write outside that
   memory or put one descriptor back twice (ZV_ERR_ZDRV); each descriptor's
   FIFO number (word 8) is the chip's word too, and a put it would refuse
   answers the put's status; a chain that ends before the next-BD one is the
   delete's own failure. */
ZV_status chain_sound(ZV_U32 chip, uintptr_t q)
{
    const ZV_U32 first = zvl_be_load32(q + 16);
    const ZV_U32 last = zvl_be_load32(q + 4);
    if (first == 0)
        return ZVI_ERROR(ZV_ERR_ITDM_RETURN_BD_TO_FBP_FAILED);
    const uintptr_t base = ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(chip), ZVI_VBUS_FBP);
    zvi::fbp::RepeatWatch watch(0, first);
    for (ZV_U32 bd = first;;) {
        if (!ZVI_FbpAreaHolds(chip, bd, ZVI_BD_BYTES))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        if (ZV_status s = ZVI_BdGiveBackSound(chip, base + bd, bd, zvi::fbp::Info::fifo.load(base + bd), 0);
            ZV_ERROR_P(s))
            return s;
        if (bd == last)
            return ZV_OK;
        const ZV_U32 next = zvi::fbp::Link::load(base + bd);
        if (next == 0)
            return ZVI_ERROR(ZV_ERR_ITDM_RETURN_BD_TO_FBP_FAILED);
        if (watch.repeats(next))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        bd = next;
    }
}

/* Gives the chain chain_sound passed back, each descriptor once. A put a
   full FIFO still refuses ends it: QAT word 4 then names the refused
   descriptor, still linked to the rest, so a retried delete gives back only
   what is left. */
ZV_status return_chain(ZV_U32 chip, uintptr_t q)
{
    if (ZV_status s = chain_sound(chip, q); ZV_ERROR_P(s))
        return s;
    const ZV_U32 last = zvl_be_load32(q + 4);
    for (ZV_U32 bd = zvl_be_load32(q + 16);;) {
        ZV_U32 next = 0;
        if (ZV_status s = ZVI_BdFreeToFbp(chip, bd, &next); ZV_ERROR_P(s)) {
            zvl_be_store32(q + 16, bd);
            return s;
        }
        if (bd == last)
            return ZV_OK;
        bd = next;
    }
}

ZV_status release_worker(ZVI_iw_itdm_record &r, ZV_U32 chip, ZV_handle flow, ZVI_itdm_flow *f);

ZV_status delete_worker(ZVI_iw_itdm_record &r, ZV_U32 chip, ZV_handle flow)
{
    ZVI_itdm_flow *f = ZVI_IwItdmFlowOf(&r, flow);
    if (f == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOW_HANDLE);
    /* A bound receive channel still has the flow's receive buffers filled by the firmware and holds a
       receive CPT: the flow goes only once every channel of both directions has gone. */
    if (f->tx_channel_count || f->rx_channel_count)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOW_CHANNELS_EXIST);
    return release_worker(r, chip, flow, f);
}

/* What a flow without channels holds goes back, each descriptor once, and
   its slot and record are cleared. */
ZV_status release_worker(ZVI_iw_itdm_record &r, ZV_U32 chip, ZV_handle flow, ZVI_itdm_flow *f)
{
    const ZV_U32 index = zvi::handle_index(flow);
    const uintptr_t c = cmd(r, index), q = qat(r, index);
    /* The queued chain is the chip's: a broken one refuses the delete before
       anything has changed, and gives nothing back. A link out of the buffer
       memory or round again, or a FIFO number no put takes, can only be
       mended by hand, so the flow is not held for good: a later delete that
       finds the chain still so broken leaves it where it is and goes on. */
    const ZVI_qnode_record *node = ZVI_RegistryQnodeGet(f->iw_qnode);
    bool queued = f->egress_handle && q && node;
    if (queued)
        if (ZV_status s = chain_sound(chip, q); ZV_ERROR_P(s)) {
            const bool by_hand = s == ZV_STATUS_OF(ZV_ERR_ZDRV) || s == ZV_STATUS_OF(ZV_ERR_ZMM_FIFO_PUT) ||
                                 s == ZV_STATUS_OF(ZV_ERR_ZMM_FIFO_IN_USE_BY_BSP);
            if (!by_hand || !f->chain_dropped) {
                f->chain_dropped = by_hand;
                return s;
            }
            queued = false;
        }
    if (f->pending_first_command) {
        if (c == 0 || !(zvl_be_load32(c + kIngressWord3) & kReady))
            return ZVI_ERROR(ZV_ERR_ITDM_COMMAND_NOT_READY);
        /* the firmware writes the ready bit and word 4 too */
        const ZV_U32 entry = r.table[ZVI_ITDM_CMD].bus + index * ZVI_ITDM_CMD_ENTRY;
        for (const auto &[offset, bit] : {std::pair{kIngressWord3, kEntryReadyBit}, std::pair{kIngressWord4, ZV_U32{27}},
                                          std::pair{kIngressWord4, ZV_U32{29}}})
            if (ZV_status s = flag_bit(chip, kCmdTableVbus, bit, entry + offset, false); ZV_ERROR_P(s))
                return s;
        if (ZV_status s = ZVI_HostCommand(chip, kCommandEntry, entry + kIngressWord2); ZV_ERROR_P(s))
            return s;
        f->pending_first_command = 0;
    }
    if (queued)
        if (ZV_status s = return_chain(chip, q); ZV_ERROR_P(s))
            return s;
    const uintptr_t trbd = r.table[ZVI_ITDM_TRBD].host + index * ZVI_ITDM_TRBD_ENTRY;
    for (ZV_U32 b = 0; b < 4; b++)
        if (f->bds[b]) {
            if (f->bd_host[b] && r.table[ZVI_ITDM_TRBD].host)
                zvl_be_store32(f->bd_host[b] + 4, zvl_be_load32(trbd + 16 * b + 4));
            (void)ZVI_BdFreeToFbp(chip, f->bds[b], nullptr);
        }
    if (ZV_status s = ZVI_IwItdmFlowHandlePut(&r, flow); ZV_ERROR_P(s))
        return s;
    if (f->egress_handle) {
        if (ZVI_iw_flow_agg_entry *out = ZVI_IwFlowAggEntryInUse(f->egress_handle); out && out->circuit_words[0])
            out->circuit_words[0]--;
        if (r.egress_flows)
            r.egress_flows--;
    }
    if (ZVI_iw_flow_agg_entry *in = ZVI_IwFlowAggEntryInUse(f->ingress_agg); in && in->circuit_words[1] == flow)
        in->circuit_words[1] = ZVI_ITDM_FREE_LOCATION;
    std::memset(f, 0, sizeof *f);
    return ZV_OK;
}

/* The flow of a handle checked before the lock, its record under it. */
struct FlowCall {
    zvi::RegistryCall call;
    ZVI_iw_itdm_record *r = nullptr;
    ZV_status status = ZV_OK;

    FlowCall(const zvi::Site &site, ZV_handle flow) : call(site, zvi::Phase::AfterDriverInit, zvi::handle_chip(flow))
    {
        if (!call) {
            status = call.status();
            return;
        }
        r = ZVI_RegistryIwItdmGet(zvi::handle_chip(flow));
        if (r == nullptr)
            status = ZVI_ERROR(ZV_ERR_ZDRV);
    }
};

} // namespace

extern "C" {

ZVI_itdm_flow *ZVI_IwItdmFlowOf(ZVI_iw_itdm_record *r, ZV_handle flow)
{
    if (r == nullptr || !flow_handle(flow))
        return nullptr;
    const ZV_U32 i = zvi::handle_index(flow);
    if (i >= ZVI_ITDM_MAX_FLOWS || !r->slot[i].in_use || r->slot[i].flow != flow)
        return nullptr;
    return &r->flow[i];
}

ZV_status ZVI_IwItdmFlowRelease(ZVI_iw_itdm_record *r, ZV_U32 chip, ZV_handle flow)
{
    ZVI_itdm_flow *f = ZVI_IwItdmFlowOf(r, flow);
    if (f == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    return release_worker(*r, chip, flow, f);
}

ZV_status ZVI_IwItdmFlowHandleGet(ZVI_iw_itdm_record *r, ZV_U32 chip, ZV_handle *flow)
{
    ZV_U32 i = 0;
    while (i < r->slot_high_water && r->slot[i].in_use)
        i++;
    if (i == r->slot_high_water) {
        if (ZV_U32{r->slot_high_water} + 1 > r->feature.max_flows)
            return ZVI_ERROR(ZV_ERR_ITDM_MAX_FLOWS_VIOLATION);
        r->slot_high_water++;
    }
    *flow = zvi::handle_make(ZVI_HANDLE_ITDM_FLOW, kFlowSubtype, chip, i);
    r->slot[i] = ZVI_itdm_flow_slot{1, *flow};
    r->slots_in_use++;
    return ZV_OK;
}

ZV_status ZVI_IwItdmFlowHandlePut(ZVI_iw_itdm_record *r, ZV_handle flow)
{
    const ZV_U32 i = zvi::handle_index(flow);
    if (i >= ZVI_ITDM_MAX_FLOWS || !r->slot[i].in_use || r->slot[i].flow != flow)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    r->slot[i] = ZVI_itdm_flow_slot{};
    while (r->slot_high_water && !r->slot[r->slot_high_water - 1].in_use)
        r->slot_high_water--;
    r->slots_in_use--;
    return ZV_OK;
}

ZV_handle ZV_IwItdmFlowCreate(ZV_U32 chip, ZV_U32 type, ZV_iw_itdm_egress_flow *config)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, chip);
    if (!call)
        return call.status();
    if (config == nullptr)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_iw_itdm_egress_flow &c = *config;
    ZVI_iw_itdm_record *r = ZVI_RegistryIwItdmGet(chip);
    if (r == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (type != kFlowSubtype)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOW_CONFIG_TYPE);
    if (ZV_status s = check_flow_id(*r, c.flow_id); ZV_ERROR_P(s))
        return s;
    if (c.tx_threshold >= c.maxt_tx_threshold)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOW_CONFIG_MAXT_TX_THRESHOLD);
    if (!aggregation(c.ingress_flow_agg, kFlowTdm2Sfp, chip))
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOW_CONFIG_INGRESS_FLOW_AGG);
    if (!aggregation(c.egress_flow_agg, kFlowSfp2Tdm, chip))
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOW_CONFIG_EGRESS_FLOW_AGG);
    if (c.tx_threshold == 0)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOW_CONFIG_TX_THRESHOLD);
    if (c.statmode > 1)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOW_CONFIG_STATMODE);
    return ZVI_IwItdmFlowCreate(chip, r, c);
}

ZV_status ZV_IwItdmFlowModify(ZV_handle flow, ZV_U32 command, ZV_iw_itdm_egress_flow *config)
{
    if (!flow_handle(flow))
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOW_HANDLE);
    if (config == nullptr)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    FlowCall fc(ZVI_SITE, flow);
    if (ZV_ERROR_P(fc.status))
        return fc.status;
    return modify_worker(*fc.r, flow, command, *config);
}

ZV_status ZV_IwItdmFlowDelete(ZV_handle flow)
{
    if (!flow_handle(flow))
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOW_HANDLE);
    FlowCall fc(ZVI_SITE, flow);
    if (ZV_ERROR_P(fc.status))
        return fc.status;
    return delete_worker(*fc.r, zvi::handle_chip(flow), flow);
}

/* The command the far end announced to the flow, read from its CMD entry;
   the waiting bit stays set. */
static ZV_status ZVI_IwItdmReliableCommandParse(ZVI_iw_itdm_record &r, ZV_handle flow, ZV_U32 *operation, ZV_U32 *value,
                                                ZV_U16 *location, ZV_U16 *second_location)
{
    const ZV_U32 index = zvi::handle_index(flow);
    const uintptr_t q = qat(r, index), c = cmd(r, index);
    if (!ZVI_IwItdmFlowOf(&r, flow) || q == 0 || c == 0)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOW_HANDLE);
    if (!(zvl_be_load32(q) & (1u << kQatWaitingBit)))
        return ZVI_ERROR(ZV_ERR_IW_ITDM_CMD_BIT_IS_CLEARED);
    const ZV_U32 w8 = zvl_be_load32(c + 32), w9 = zvl_be_load32(c + 36);
    const ZV_U32 op = (w8 >> 24) & 0xFu;
    const ZV_U16 first = static_cast<ZV_U16>((w9 >> 16) & 0x1FFu), low = static_cast<ZV_U16>(w9 & 0x1FFu);
    switch (op) {
    case 1: *operation = ZV_ITDM_RECEIVED_ADDED; break;
    case 2: *operation = ZV_ITDM_RECEIVED_REMOVED; break;
    case 3: *operation = ZV_ITDM_RECEIVED_MODIFIED; break;
    default: return ZVI_ERROR(ZV_ERR_ITDM_INVALID_RELIABLE_COMMAND);
    }
    *value = w8 & 0xFFFFFFu;
    *location = first;
    *second_location = op == 3 ? low : 0;
    return ZV_OK;
}

ZV_status ZV_IwItdmReliableCommandParse(ZV_handle flow, ZV_U32 *operation, ZV_U32 *value, ZV_U16 *location,
                                        ZV_U16 *second_location)
{
    if (!flow_handle(flow))
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOW_HANDLE);
    if (!operation || !value || !location || !second_location)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    FlowCall fc(ZVI_SITE, flow);
    if (ZV_ERROR_P(fc.status))
        return fc.status;
    return ZVI_IwItdmReliableCommandParse(*fc.r, flow, operation, value, location, second_location);
}

ZV_status ZV_IwItdmCmdPending(ZV_handle flow, ZV_U32 *pending)
{
    if (!flow_handle(flow))
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOW_HANDLE);
    if (pending == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    FlowCall fc(ZVI_SITE, flow);
    if (ZV_ERROR_P(fc.status))
        return fc.status;
    const uintptr_t q = qat(*fc.r, zvi::handle_index(flow));
    if (!ZVI_IwItdmFlowOf(fc.r, flow) || q == 0)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOW_HANDLE);
    *pending = (zvl_be_load32(q) >> kQatWaitingBit) & 1u;
    return ZV_OK;
}

ZV_status ZV_IwItdmDiscardPendingCommand(ZV_handle flow)
{
    if (!flow_handle(flow))
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOW_HANDLE);
    FlowCall fc(ZVI_SITE, flow);
    if (ZV_ERROR_P(fc.status))
        return fc.status;
    const uintptr_t q = qat(*fc.r, zvi::handle_index(flow));
    if (!ZVI_IwItdmFlowOf(fc.r, flow) || q == 0)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOW_HANDLE);
    if (!(zvl_be_load32(q) & (1u << kQatWaitingBit)))
        return ZVI_ERROR(ZV_ERR_IW_ITDM_CMD_BIT_IS_CLEARED);
    return flag_clear(zvi::handle_chip(flow), kQatWaitingBit,
                      fc.r->table[ZVI_ITDM_QAT].bus + zvi::handle_index(flow) * ZVI_ITDM_QAT_ENTRY);
}

ZV_status ZV_IwItdmIngressCommandRecover(ZV_handle agg)
{
    if (zvi::handle_class(agg) != ZVI_HANDLE_IW_FLOW_AGG || zvi::handle_subtype(agg) != kFlowTdm2Sfp)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOW_AGG);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, zvi::handle_chip(agg));
    if (!call)
        return call.status();
    if (ZVI_RegistryIwItdmGet(zvi::handle_chip(agg)) == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const uintptr_t entry = ZVI_IwFlowAggEntryInUse(agg) ? ZVI_RegistryGetDpsFiwt(agg) : 0;
    if (entry == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (!(zvl_be_load32(entry + 12) & (1u << kFailedBit)))
        return ZVI_ERROR(ZV_ERR_IW_ITDM_CMD_FAILED_BIT_IS_CLEARED);
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(zvi::handle_chip(agg));
    if (bases == nullptr || bases[ZVI_IW_BASE_FIWT + 1] == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 bus = bases[ZVI_IW_BASE_FIWT] + static_cast<ZV_U32>(entry + 12 - bases[ZVI_IW_BASE_FIWT + 1]);
    return flag_clear(zvi::handle_chip(agg), kFailedBit, bus);
}

void ZVI_IwItdmFlowSfp2TdmDisplay(ZV_U32 level, ZV_handle flow)
{
    ZVI_iw_itdm_record *r = ZVI_RegistryIwItdmGet(zvi::handle_chip(flow));
    const uintptr_t q = r && ZVI_IwItdmFlowOf(r, flow) ? qat(*r, zvi::handle_index(flow)) : 0;
    if (!q)
        return;
    ZVI_StringDisplay(level, "DPS ITDM IW SFP TO TDM Flow", "");
    const char *names[8] = {"NPQ, Control", "Next BD Ptr", "Last TS", "Fiwt Index, Counters", "First Queue Ptr",
                            "Last Ptr Jitter Buffer", "Cmd Ptr", "Stat Index, Jitter Buffer Size, Maxt"};
    for (ZV_U32 k = 0; k < 8; k++)
        ZVI_UintDisplay(level + 1, names[k], zvl_be_load32(q + 4 * k));
}

} // extern "C"
