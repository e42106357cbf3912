/*
 * iTDM flow aggregations: type 13 (TDM to packet), whose create makes the
 * flow itself with its four receive buffers, and type 14 (packet to TDM),
 * which flows join; their modify, delete and statistics (see zvi_iw_itdm.h).
 *
 * TDM-to-packet FIWT (byte offsets):
 *   0  QAT index of the transmit channel's device   4  0xC000 (0xE000 with shared labels)
 *   8  retrans << 12 | label-map index              12 log2(channels) << 28 | (l2 + 4) << 16,
 *                                                      0x4000 | queue with interrupts; 26 pending, 27 failed
 *   16 flow_id << 8   20 FBP drop threshold   24 command entry (first receive enable)   28 ACK entry
 *   32-63 the L2 prefix, the label word after it, zero-filled
 * Packet-to-TDM FIWT:
 *   0  MIFL table (shared labels) or the first flow's index   4-7 the core's
 *   8  virtual bank of bus 23 | 0x4000000 ov pool | 0x1000 shared labels
 *   16 (max_flows + min_flow_id) << 8   24 0x7800 | 8 statmode | 0x40 | queue interrupts
 *   26 FBP drop threshold   28 min_flow_id << 8
 */
#define ZVI_SOURCE "../sources/iw/itdm/zvi_iw_itdm"
#include "core/zvi_status.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_display.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_slots.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_registry_iw.h"
#include "iw/itdm/zvi_iw_itdm.h"
#include "zdrv_iw_flow.h"
#include "zdrv_iw_flow_agg.h"
#include "zvl_access.h"

namespace {

constexpr ZV_U32 kTdm2Sfp = ZV_IW_FLOW_AGG_ITDM, kSfp2Tdm = ZV_IW_FLOW_AGG_ITDM_B;
constexpr ZV_U32 kAll = 0xFFFFFFFFu;
constexpr ZV_U32 kCommandBits = 0x200739u;
constexpr ZV_U32 kL2Max = 28, kPrefixBytes = 32;
constexpr ZV_U32 kFlowIdMax = 0xFFFFFFu;
constexpr ZV_U32 kQnodeIw = 2;
constexpr ZV_U32 kInUse = 1;
constexpr ZV_U32 kAggStatEntry = 32;
/* A flow's STAT entry: the TDM-to-packet counters, then the packet-to-TDM ones up to the entry's end. */
constexpr ZV_U32 kStatIngressFirst = 0, kStatIngressEnd = 14;

/* TDM-to-packet FIWT words. */
constexpr ZV_U32 kCtrl = 0xC000u, kCtrlShared = 0xE000u;
constexpr ZV_U32 kInterrupts = 0x4000u;
constexpr ZV_U32 kMapIndex = 0xFFFu; /* word 2: the label's entry of the shared-label map */
/* Packet-to-TDM FIWT. */
constexpr ZV_U32 kOvPool = 0x4000000u, kShared = 0x1000u;
constexpr ZV_U16 kForward = 0x7800u, kForwardStat = 0x8u, kForwardInt = 0x40u, kForwardKeep = 0x5Bu;

/* The receive buffer entry of a flow's four buffers. */
constexpr ZV_U32 kTrbdWord2 = 0x90000000u;

void put8(ZV_U32 *w, ZV_U32 n, ZV_U32 v)
{
    const ZV_U32 shift = 24 - 8 * (n % 4);
    w[n / 4] = (w[n / 4] & ~(0xFFu << shift)) | (v & 0xFFu) << shift;
}

/* Words 2 ("Retrans, Reaffirm, Index") and 5 ("FBP Drop Threshold") of a TDM2SFP entry are the
   aggregation's: the firmware reads them in this layout. The generic binding writes its own mode and
   next-stage words at the same places, so after a binding they are put back from the aggregation's image
   (`w`): each field has one writer, the aggregation. */
void keep_own_words(uintptr_t entry, const ZV_U32 *w)
{
    zvl_be_store32(entry + 8, w[2]);
    zvl_be_store32(entry + 20, w[5]);
}

/* The prefix words 8-15: the header, the label after it, zeros. */
void prefix(ZV_U32 *w, const ZV_iw_agg_itdm_ingress &in, ZV_U32 label)
{
    for (ZV_U32 n = 32; n < 64; n++)
        put8(w, n, 0);
    for (ZV_U32 n = 0; n < in.l2_length; n++)
        put8(w, 32 + n, in.l2_header[n]);
    for (ZV_U32 n = 0; n < 4; n++)
        put8(w, 32 + in.l2_length + n, label >> (24 - 8 * n));
}

ZV_status check_common(const ZV_iw_agg_itdm &c)
{
    if (c.intmode > 1)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FIWT_INTMODE_CONFIG);
    if (c.interruptqueue > 3)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FIWT_INT_QUEUE_CONFIG);
    if (c.statmode > 1)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FIWT_STATMODE_CONFIG);
    if (c.timestamp_mode != 0)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FIWT_TS_MODE_CONFIG);
    if (c.ov_pool_mode > 1)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FIWT_OV_POOL_MODE_CONFIG);
    if (c.flow_agg_type != 0)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FIWT_FLOW_AGG_TYPE_CONFIG);
    if (c.itdm_op_mode != 0)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FIWT_ITDM_OP_MODE_CONFIG);
    if (c.mpls_mode > 1)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FIWT_MPLS_MODE_CONFIG);
    return ZV_OK;
}

ZV_status check_ingress(ZV_U32 chip, const ZVI_iw_itdm_record &r, const ZV_iw_agg_itdm_ingress *in)
{
    if (in == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_INGRESS_FIWT_PARAMS);
    if (in->retrans_threshold > 15)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_INGRESS_FIWT_RETRANS_THRESH_CONFIG);
    if (in->l2_length > kL2Max)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_INGRESS_FIWT_L2_SIZE_CONFIG);
    /* The id only fills the entry's flow-id word: it is bounded from above only. */
    const uint64_t top = uint64_t{r.feature.min_flow_id} + r.feature.max_flows;
    if (in->flow_id > kFlowIdMax || in->flow_id > top)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_INGRESS_FIWT_FLOW_ID_CONFIG);
    if (zvi::handle_class(in->iw_qnode) != ZVI_HANDLE_QNODE || zvi::handle_subtype(in->iw_qnode) != kQnodeIw ||
        zvi::handle_chip(in->iw_qnode) != chip)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_INGRESS_FIWT_IW_QNODE_CONFIG);
    return ZV_OK;
}

/* Where the label would be counted in the shared-label map: a user of the
   same label, a free entry below the high-water mark, or a new one at it;
   refused as an entry of the label would be. Nothing changes. */
ZV_status mpsq_place(const ZVI_iw_itdm_record &r, ZV_U32 label, ZV_U32 *index)
{
    ZV_U32 found = ZVI_ITDM_MAX_FLOWS;
    for (ZV_U32 i = 0; i < r.mpsq_high_water && found == ZVI_ITDM_MAX_FLOWS; i++)
        if (r.mpsq[i].in_use && r.mpsq[i].label == label)
            found = i;
    if (found == ZVI_ITDM_MAX_FLOWS) {
        for (ZV_U32 i = 0; i < r.mpsq_high_water && found == ZVI_ITDM_MAX_FLOWS; i++)
            if (!r.mpsq[i].in_use)
                found = i;
        if (found == ZVI_ITDM_MAX_FLOWS) {
            if (r.mpsq_high_water >= r.feature.max_flows || r.mpsq_high_water >= r.feature.mpls_labels)
                return ZVI_ERROR(ZV_ERR_IW_ITDM_MPSQ_MAP);
            found = r.mpsq_high_water;
        }
    }
    const ZV_U32 flows = r.mpsq[found].in_use ? r.mpsq[found].flows : 0;
    if (flows + 1 > r.feature.flows_per_mpls)
        return ZVI_ERROR(ZV_ERR_ITDM_MAX_FLOWS_PER_MPLS_VIOLATION);
    *index = found;
    return ZV_OK;
}

/* The label's entry in the shared-label map (mpsq_place) counts one flow more. */
ZV_status mpsq_enter(ZVI_iw_itdm_record &r, ZV_U32 label, ZV_U32 *index)
{
    ZV_U32 found = 0;
    if (ZV_status s = mpsq_place(r, label, &found); ZV_ERROR_P(s))
        return s;
    if (!r.mpsq[found].in_use) {
        if (found == r.mpsq_high_water)
            r.mpsq_high_water++;
        r.mpsq[found] = ZVI_itdm_mpsq_entry{kInUse, label, 0};
        r.mpsq_in_use++;
    }
    r.mpsq[found].flows++;
    *index = found;
    return ZV_OK;
}

/* One flow fewer on the label's entry; the entry goes when none is left. */
void mpsq_leave(ZVI_iw_itdm_record &r, ZV_U32 label)
{
    for (ZV_U32 i = 0; i < r.mpsq_high_water; i++) {
        ZVI_itdm_mpsq_entry &m = r.mpsq[i];
        if (!m.in_use || m.label != label)
            continue;
        if (m.flows)
            m.flows--;
        if (m.flows == 0) {
            m = ZVI_itdm_mpsq_entry{};
            r.mpsq_in_use--;
            while (r.mpsq_high_water && !r.mpsq[r.mpsq_high_water - 1].in_use)
                r.mpsq_high_water--;
        }
        return;
    }
}

/* A flow's label changes from `from` to `to`: the flow leaves the old label's entry for the new one's, so
   the old entry keeps no flow for ever and the new one counts it (a sole user relabels its entry in place).
   *index is the entry the flow is now counted in. mpsq_move_check gives the move's refusal without making
   it; refused, the flow stays where it was. */
struct MpsqMove {
    ZV_U32 old = ZVI_ITDM_MAX_FLOWS;    /* the entry of `from` */
    ZV_U32 shared = ZVI_ITDM_MAX_FLOWS; /* the entry of `to` */
    bool in_place = false;
};

MpsqMove mpsq_plan(const ZVI_iw_itdm_record &r, ZV_U32 from, ZV_U32 to)
{
    MpsqMove m;
    for (ZV_U32 i = 0; i < r.mpsq_high_water; i++) {
        if (!r.mpsq[i].in_use)
            continue;
        if (r.mpsq[i].label == from && m.old == ZVI_ITDM_MAX_FLOWS)
            m.old = i;
        if (r.mpsq[i].label == to && m.shared == ZVI_ITDM_MAX_FLOWS)
            m.shared = i;
    }
    m.in_place = m.shared == ZVI_ITDM_MAX_FLOWS && m.old != ZVI_ITDM_MAX_FLOWS && r.mpsq[m.old].flows == 1;
    return m;
}

ZV_status mpsq_move_check(const ZVI_iw_itdm_record &r, ZV_U32 from, ZV_U32 to)
{
    if (mpsq_plan(r, from, to).in_place)
        return ZV_OK;
    ZV_U32 unused = 0;
    return mpsq_place(r, to, &unused);
}

ZV_status mpsq_move(ZVI_iw_itdm_record &r, ZV_U32 from, ZV_U32 to, ZV_U32 *index)
{
    const MpsqMove m = mpsq_plan(r, from, to);
    if (m.in_place) {
        r.mpsq[m.old].label = to;
        *index = m.old;
        return ZV_OK;
    }
    if (ZV_status s = mpsq_enter(r, to, index); ZV_ERROR_P(s))
        return s;
    if (m.old != ZVI_ITDM_MAX_FLOWS)
        mpsq_leave(r, from);
    return ZV_OK;
}

void flow_init(ZVI_iw_itdm_record &r, ZVI_itdm_flow &f)
{
    std::memset(&f, 0, sizeof f);
    std::memset(f.rx_cpts, 0xFF, sizeof f.rx_cpts);
    std::memset(f.tx_cpts, 0xFF, sizeof f.tx_cpts);
    for (ZV_handle &h : f.rx_channels)
        h = ZVI_ITDM_FREE_LOCATION;
    for (ZV_handle &h : f.tx_channels)
        h = ZVI_ITDM_FREE_LOCATION;
    for (ZV_U32 p = 0; p < r.feature.max_tdm && p < ZVI_ITDM_PORTS; p++)
        for (ZV_U32 m = 0; m <= r.feature.multi_frame; m++)
            f.map[p][m] = ZVI_itdm_mapping{ZVI_ITDM_NONE, 0, ZVI_ITDM_NONE, 0};
}

/* What a TDM-to-packet create took so far, given back when a later step fails. */
struct Taken {
    ZVI_iw_itdm_record *r = nullptr;
    ZV_U32 chip = 0;
    ZV_handle flow = 0;
    bool label = false;
    ZV_U32 label_word = 0;
    ZV_U32 bds[4] = {};
    ZV_U32 bd_count = 0;

    ZV_status give_back(ZV_status s)
    {
        for (ZV_U32 i = 0; i < bd_count; i++)
            (void)ZVI_BdFreeToFbp(chip, bds[i], nullptr);
        if (label)
            mpsq_leave(*r, label_word);
        if (flow)
            (void)ZVI_IwItdmFlowHandlePut(r, flow);
        return s;
    }
};

ZV_status ZVI_IwItdmFlowAggTdm2SfpCreate(ZV_U32 chip, ZVI_iw_itdm_record &r, ZV_handle h, ZVI_fiwt_image &core,
                         const ZV_iw_agg_itdm &c, ZVI_iw_flow_agg_entry &e)
{
    e.circuit_words[0] = c.txfunc;
    if (ZV_status s = check_ingress(chip, r, c.ingress); ZV_ERROR_P(s))
        return s;
    const ZV_iw_agg_itdm_ingress &in = *c.ingress;
    if (c.txfunc == 0 || zvi::handle_class(c.txfunc) != ZVI_HANDLE_TX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FIWT_TXFUNC_CONFIG);
    const ZVI_channel_record *ch = zvi::find<zvi::slot::TxChannel>(zvi::handle_chip(c.txfunc), zvi::handle_index(c.txfunc));
    if (ch == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZVI_device_record *device = ZVI_DeviceRecordGet(ch->device);
    if (device == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(h);
    const ZVI_qnode_record *node = ZVI_RegistryQnodeGet(in.iw_qnode);
    if (entry == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (node == nullptr || node->pool == nullptr)
        return ZVI_ERROR(ZV_ERR_QNODE);
    if (r.table[ZVI_ITDM_TRBD].host == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV); /* no chip tables before the commit */

    Taken taken{&r, chip};
    ZV_handle flow = 0;
    if (ZV_status s = ZVI_IwItdmFlowHandleGet(&r, chip, &flow); ZV_ERROR_P(s))
        return s;
    taken.flow = flow;
    const ZV_U32 index = zvi::handle_index(flow);
    ZVI_itdm_flow &f = r.flow[index];
    flow_init(r, f);
    f.ingress_agg = h;
    f.ingress_fiwt = entry;
    e.circuit_words[1] = flow;

    const bool shared = r.feature.flows_per_mpls >= 2;
    ZV_U32 w[16] = {};
    w[0] = device->hw_queue;
    w[1] = shared ? kCtrlShared : kCtrl;
    w[2] = ZV_U32{in.retrans_threshold} << 12;
    w[3] = ZV_U32(std::bit_width(ZV_U32{r.feature.channels_per_flow}) - 1) << 28 | (ZV_U32{in.l2_length} + 4) << 16;
    if (c.intmode)
        w[3] |= kInterrupts | c.interruptqueue;
    w[4] = in.flow_id << 8;
    w[5] = c.fbp_drop_threshold;
    w[6] = 0;
    w[7] = r.table[ZVI_ITDM_ACK].bus + index * ZVI_ITDM_ACK_ENTRY;
    prefix(w, in, in.label);
    if (shared) {
        ZV_U32 map = 0;
        if (ZV_status s = mpsq_enter(r, in.label, &map); ZV_ERROR_P(s))
            return taken.give_back(s);
        taken.label = true;
        taken.label_word = in.label;
        w[2] |= map;
    }
    (void)core;
    for (ZV_U32 k = 0; k < 16; k++)
        zvl_be_store32(entry + 4 * k, w[k]);

    f.iw_qnode = in.iw_qnode;
    const uintptr_t trbd = r.table[ZVI_ITDM_TRBD].host + index * ZVI_ITDM_TRBD_ENTRY;
    for (ZV_U32 b = 0; b < 4; b++) {
        ZV_U32 offset = 0;
        uintptr_t host = 0;
        if (ZV_status s = ZVI_BdAllocateFromFbp(chip, node->fifo, node->pool->bus, 0, 1, &offset, &host);
            ZV_ERROR_P(s))
            return taken.give_back(s);
        taken.bds[taken.bd_count++] = offset;
        f.bds[b] = offset;
        f.bd_host[b] = host;
        const ZV_U32 buffer = host ? zvl_be_load32(host + 4) : 0;
        const ZV_U32 descriptor_byte = host ? (zvl_be_load32(host + 8) >> 16) & 0x3u : 0;
        zvl_be_store32(trbd + 16 * b, 0);
        zvl_be_store32(trbd + 16 * b + 4, (buffer & ~0x7Fu) + r.buffer_gap);
        zvl_be_store32(trbd + 16 * b + 8, kTrbdWord2 | ZV_U32{node->fifo} << 18 | descriptor_byte << 16);
        zvl_be_store32(trbd + 16 * b + 12, 0);
    }
    e.state |= ZVI_FLOW_AGG_STATE_IN_USE;
    if (ZV_status s = ZVI_IwFiwtBindingCreate(h, c.txfunc, kTdm2Sfp, chip); ZV_ERROR_P(s)) {
        e.state &= ~ZVI_FLOW_AGG_STATE_IN_USE;
        return taken.give_back(s);
    }
    keep_own_words(entry, w);
    return ZV_OK;
}

ZV_status ZVI_IwItdmFlowAggSfp2TdmCreate(ZV_U32 chip, ZVI_iw_itdm_record &r, ZV_handle h, const ZVI_fiwt_image &core,
                         const ZV_iw_agg_itdm &c, ZVI_iw_flow_agg_entry &e)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (map == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(h);
    if (entry == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* More packet-to-TDM aggregations than flows could never all be used. */
    if (ZV_U32{r.egress_aggs} + 1 > r.feature.max_flows)
        return ZVI_ERROR(ZV_ERR_ITDM_MAX_FLOWS_VIOLATION);
    const bool shared = r.feature.flows_per_mpls >= 2;
    ZV_U32 w[16] = {};
    w[0] = shared ? r.table[ZVI_ITDM_MIFL].bus : core.w[0];
    w[1] = core.w[1];
    w[2] = ZVI_MemoryVbankOfVirtualBus(map, 23);
    if (c.ov_pool_mode)
        w[2] |= kOvPool;
    if (shared)
        w[2] |= kShared;
    w[4] = (ZV_U32{r.feature.max_flows} + r.feature.min_flow_id) << 8;
    ZV_U16 forward = static_cast<ZV_U16>(kForward | (c.statmode ? kForwardStat : 0));
    if (c.intmode)
        forward = static_cast<ZV_U16>(forward | kForwardInt | c.interruptqueue);
    w[6] = ZV_U32{forward} << 16 | (c.fbp_drop_threshold & 0xFFFFu);
    w[7] = r.feature.min_flow_id << 8;
    e.circuit_words[0] = 0; /* flows attached */
    for (ZV_U32 k = 0; k < 16; k++)
        zvl_be_store32(entry + 4 * k, w[k]);
    r.egress_aggs++;
    e.state |= ZVI_FLOW_AGG_STATE_IN_USE;
    return ZV_OK;
}

/* ---- modify and delete ------------------------------------------------------------------------------- */

/* A packet-side modify is made in the image of the chip entry first (w,
   read from the entry; bit k of *dirty: word k changed), then copied into
   the entry. */
ZV_status ZVI_IwItdmTdm2SfpFlowAggSpecificShadow(ZV_U32 chip, ZV_handle h, ZVI_iw_flow_agg_entry &e,
                                                 const ZV_iw_agg_itdm &c, ZV_U32 cmd, uintptr_t entry, ZV_U32 *w,
                                                 ZV_U32 *dirty_out)
{
    /* Every field is checked before anything changes. */
    const ZV_iw_agg_itdm_ingress *in = c.ingress;
    if (cmd & (ZV_ITDM_AGG_CMD_RETRANS | ZV_ITDM_AGG_CMD_L2_HEADER | ZV_ITDM_AGG_CMD_LABEL)) {
        if (in == nullptr)
            return ZVI_ERROR(ZV_ERR_IW_ITDM_INGRESS_FIWT_PARAMS);
        if ((cmd & ZV_ITDM_AGG_CMD_RETRANS) && in->retrans_threshold > 15)
            return ZVI_ERROR(ZV_ERR_IW_ITDM_INGRESS_FIWT_RETRANS_THRESH_CONFIG);
        if (in->l2_length > kL2Max)
            return ZVI_ERROR(ZV_ERR_IW_ITDM_INGRESS_FIWT_L2_SIZE_CONFIG);
    }
    if ((cmd & ZV_ITDM_AGG_CMD_INTERRUPTS) && (c.intmode > 1 || c.interruptqueue > 3))
        return ZVI_ERROR(c.intmode > 1 ? ZV_ERR_IW_ITDM_FIWT_INTMODE_CONFIG : ZV_ERR_IW_ITDM_FIWT_INT_QUEUE_CONFIG);
    const ZV_U32 old_length = ((w[3] >> 16) & 0xFFu) - 4;
    /* With shared labels a new label moves the flow to that label's entry of the map. */
    ZVI_iw_itdm_record *r = ZVI_RegistryIwItdmGet(chip);
    ZV_U32 old_label = 0;
    bool relabel = false;
    if ((cmd & (ZV_ITDM_AGG_CMD_L2_HEADER | ZV_ITDM_AGG_CMD_LABEL)) && r != nullptr &&
        r->feature.flows_per_mpls >= 2 && old_length <= kL2Max) {
        for (ZV_U32 n = 0; n < 4; n++)
            old_label = old_label << 8 | zvl_be_load8(entry + 32 + old_length + n);
        relabel = old_label != in->label;
    }
    /* The move is checked before the rebind and made after it, so a refused
       move or a refused binding leaves the aggregation as it was. */
    if (relabel)
        if (ZV_status s = mpsq_move_check(*r, old_label, in->label); ZV_ERROR_P(s))
            return s;
    /* Only the words a command changes are written (bit k: word k). */
    ZV_U32 dirty = 0;
    if (cmd & ZV_ITDM_AGG_CMD_TXFUNC) {
        if (ZV_status s = ZVI_IwFiwtBinding(h, c.txfunc, kTdm2Sfp, chip, 0, cmd); ZV_ERROR_P(s))
            return s;
        /* the binding's own words stand; words 2 and 5 stay the aggregation's */
        for (ZV_U32 k = 0; k < 16; k++)
            if (k != 2 && k != 5)
                w[k] = zvl_be_load32(entry + 4 * k);
        keep_own_words(entry, w);
    }
    if (relabel) {
        ZV_U32 map = 0;
        if (ZV_status s = mpsq_move(*r, old_label, in->label, &map); ZV_ERROR_P(s))
            return s;
        w[2] = (w[2] & ~kMapIndex) | map;
        dirty |= 1u << 2;
    }
    if (cmd & ZV_ITDM_AGG_CMD_TAG)
        e.tag = c.tag;
    if (cmd & ZV_ITDM_AGG_CMD_FBP_DROP) {
        w[5] = (w[5] & 0xFFFF0000u) | (c.fbp_drop_threshold & 0xFFFFu);
        dirty |= 1u << 5;
    }
    if (cmd & ZV_ITDM_AGG_CMD_INTERRUPTS) {
        w[3] &= ~(3u | kInterrupts);
        if (c.intmode)
            w[3] |= kInterrupts | c.interruptqueue;
        dirty |= 1u << 3;
    }
    if (cmd & ZV_ITDM_AGG_CMD_RETRANS) {
        w[2] = (w[2] & ~0xF000u) | ZV_U32{in->retrans_threshold} << 12;
        dirty |= 1u << 2;
    }
    if (cmd & ZV_ITDM_AGG_CMD_L2_HEADER) {
        w[3] = (w[3] & ~0xFF0000u) | (ZV_U32{in->l2_length} + 4) << 16;
        prefix(w, *in, in->label);
        dirty |= 1u << 3 | 0xFF00u;
    } else if (cmd & ZV_ITDM_AGG_CMD_LABEL) {
        const ZV_U32 at = old_length <= kL2Max ? old_length : 0;
        for (ZV_U32 n = 0; n < 4; n++)
            put8(w, 32 + at + n, in->label >> (24 - 8 * n));
        dirty |= 0xFF00u;
    }
    *dirty_out = dirty;
    return ZV_OK;
}

ZV_status ZVI_IwItdmTdm2SfpFlowAggSpecificModify(uintptr_t entry, ZV_U32 *w, ZV_U32 dirty)
{
    /* Word 3 also carries the firmware's reliable-command bits (26, 27): it
       is written from a fresh read with only the command's fields changed. */
    if (dirty & (1u << 3)) {
        const ZV_U32 mask = 3u | kInterrupts | 0xFF0000u;
        const ZV_U32 fresh = zvl_be_load32(entry + 12);
        w[3] = (fresh & ~mask) | (w[3] & mask);
    }
    for (ZV_U32 k = 2; k < 16; k++)
        if (dirty & (1u << k))
            zvl_be_store32(entry + 4 * k, w[k]);
    return ZV_OK;
}

ZV_status tdm2sfp_modify(ZV_U32 chip, ZV_handle h, ZVI_iw_flow_agg_entry &e, const ZV_iw_agg_itdm &c, ZV_U32 cmd)
{
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(h);
    if (entry == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_U32 w[16];
    for (ZV_U32 k = 0; k < 16; k++)
        w[k] = zvl_be_load32(entry + 4 * k);
    ZV_U32 dirty = 0;
    if (ZV_status s = ZVI_IwItdmTdm2SfpFlowAggSpecificShadow(chip, h, e, c, cmd, entry, w, &dirty); ZV_ERROR_P(s))
        return s;
    return ZVI_IwItdmTdm2SfpFlowAggSpecificModify(entry, w, dirty);
}

/* The TDM side's modify: its fields straight into the chip entry. */
ZV_status ZVI_IwItdmFlowAggCommonModify(ZV_handle h, ZVI_iw_flow_agg_entry &e, const ZV_iw_agg_itdm &c, ZV_U32 cmd)
{
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(h);
    if (entry == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (cmd & ZV_ITDM_AGG_CMD_TAG)
        e.tag = c.tag;
    if (cmd & ZV_ITDM_AGG_CMD_OV_POOL) {
        const ZV_U32 w2 = zvl_be_load32(entry + 8);
        zvl_be_store32(entry + 8, (w2 & ~kOvPool) | (c.ov_pool_mode ? kOvPool : 0));
    }
    if (cmd & ZV_ITDM_AGG_CMD_INTERRUPTS) {
        ZV_U16 bits = static_cast<ZV_U16>(c.statmode ? kForwardStat : 0);
        if (c.intmode)
            bits = static_cast<ZV_U16>(bits | kForwardInt | (c.interruptqueue & 3u));
        const ZV_U16 old = zvl_be_load16(entry + 24);
        zvl_be_store16(entry + 24, static_cast<ZV_U16>((old & ~kForwardKeep) | (bits & kForwardKeep)));
    }
    if (cmd & ZV_ITDM_AGG_CMD_FBP_DROP)
        zvl_be_store16(entry + 26, static_cast<ZV_U16>(c.fbp_drop_threshold));
    return ZV_OK;
}

/* A command names at least one field, and only fields a modify changes. */
ZV_status ZVI_IwItdmFlowAggModCommandCheck(ZV_U32 command)
{
    if (command == 0 || (command & ~kCommandBits))
        return ZVI_ERROR(ZV_ERR_IW_ITDM_INVALID_COMMAND);
    return ZV_OK;
}

ZV_status ZVI_IwItdmFlowAggModify(ZV_U32 chip, ZV_handle h, ZVI_fiwt_image *, ZVI_fiwt_image *, ZVI_fiwt_image *, void *config,
                      ZVI_common_fiwt *, ZV_U32, ZV_U32 command)
{
    if (ZV_status s = ZVI_IwItdmFlowAggModCommandCheck(command); ZV_ERROR_P(s))
        return s;
    if (config == nullptr)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntryInUse(h);
    if (e == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const auto &c = *static_cast<const ZV_iw_agg_itdm *>(config);
    switch (zvi::handle_subtype(h)) {
    case kTdm2Sfp: return tdm2sfp_modify(chip, h, *e, c, command);
    case kSfp2Tdm: return ZVI_IwItdmFlowAggCommonModify(h, *e, c, command);
    default: return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOW_AGG);
    }
}

/* The record and the entry of an aggregation of the `kind` side that is about to go. */
ZV_status delete_target(const zvi::Site &site, ZV_handle h, ZV_U32 kind, ZVI_iw_itdm_record **r,
                        ZVI_iw_flow_agg_entry **e)
{
    if (zvi::handle_subtype(h) != kind)
        return zvi::raise(site, ZV_ERR_IW_ITDM_FLOW_AGG);
    *r = ZVI_RegistryIwItdmGet(zvi::handle_chip(h));
    if (*r == nullptr)
        return zvi::raise(site, ZV_ERR_ZDRV);
    *e = ZVI_IwFlowAggEntryInUse(h);
    if (*e == nullptr)
        return zvi::raise(site, ZV_ERR_ZDRV);
    return ZV_OK;
}

ZV_status ZVI_IwItdmIngressFlowAggDelete(ZV_handle h)
{
    ZVI_iw_itdm_record *r = nullptr;
    ZVI_iw_flow_agg_entry *e = nullptr;
    if (ZV_status s = delete_target(ZVI_SITE, h, kTdm2Sfp, &r, &e); ZV_ERROR_P(s))
        return s;
    const ZV_handle flow = e->circuit_words[1];
    const ZVI_itdm_flow *f = ZVI_IwItdmFlowOf(r, flow);
    if (f && f->rx_channel_count)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOW_CHANNELS_EXIST);
    /* An attached flow is the application's to delete (its QAT entry names this aggregation); a flow never
       attached has no handle outside the driver, so its descriptors and slot go back with the aggregation. */
    if (f && f->egress_handle)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOWS_EXIST);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(h);
    if (entry == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (f)
        if (ZV_status s = ZVI_IwItdmFlowRelease(r, zvi::handle_chip(h), flow); ZV_ERROR_P(s))
            return s;
    if (r->feature.flows_per_mpls >= 2) {
        const ZV_U32 length = ((zvl_be_load32(entry + 12) >> 16) & 0xFFu) - 4;
        if (length <= kL2Max) {
            ZV_U32 label = 0;
            for (ZV_U32 n = 0; n < 4; n++)
                label = label << 8 | zvl_be_load8(entry + 32 + length + n);
            mpsq_leave(*r, label);
        }
    }
    return ZV_OK;
}

ZV_status ZVI_IwItdmEgressFlowAggDelete(ZV_handle h)
{
    ZVI_iw_itdm_record *r = nullptr;
    ZVI_iw_flow_agg_entry *e = nullptr;
    if (ZV_status s = delete_target(ZVI_SITE, h, kSfp2Tdm, &r, &e); ZV_ERROR_P(s))
        return s;
    if (e->circuit_words[0] != 0)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOWS_EXIST);
    if (r->egress_aggs)
        r->egress_aggs--;
    return ZV_OK;
}

/* ---- the type's operations ---------------------------------------------------------------------------------- */

ZV_status ZVI_IwItdmFlowAggCommon(const void *config, ZVI_common_fiwt *c)
{
    const auto &r = *static_cast<const ZV_iw_agg_itdm *>(config);
    c->tag = r.tag;
    c->txfunc = r.txfunc;
    c->intmode = r.intmode;
    c->timestamp_mode = r.timestamp_mode;
    c->statmode = 0; /* the iTDM counters are the module's own */
    c->interruptqueue = static_cast<ZV_U8>(r.interruptqueue & 3u);
    c->ov_pool_mode = r.ov_pool_mode;
    c->fbp_drop_threshold = r.fbp_drop_threshold;
    if (zvi::handle_class(r.txfunc) == ZVI_HANDLE_TX_CHANNEL && r.ingress && r.ingress->l2_length <= kL2Max) {
        std::memcpy(c->specific, r.ingress->l2_header, r.ingress->l2_length);
        c->specific_length = r.ingress->l2_length;
        c->prefix_length = r.ingress->l2_length;
    }
    return ZV_OK;
}

/* Every check of the record runs before the aggregation's index is taken. */
ZV_status itdm_index(ZV_U32 chip, ZV_U32 type, const void *config, ZV_U32 *selector, ZV_U32 *reserved)
{
    if (ZVI_RegistryIwItdmGet(chip) == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ZV_status s = check_common(*static_cast<const ZV_iw_agg_itdm *>(config)); ZV_ERROR_P(s))
        return s;
    if (type != kTdm2Sfp && type != kSfp2Tdm)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *selector = 0;
    *reserved = ZVI_FLOW_AGG_NOT_RESERVED;
    return ZV_OK;
}

ZV_status ZVI_IwItdmFlowAggCreate(ZV_U32 chip, ZV_handle *h, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *, ZVI_fiwt_image *,
                      void *config, ZVI_common_fiwt *, ZV_U32, ZV_U32)
{
    ZVI_iw_itdm_record *r = ZVI_RegistryIwItdmGet(chip);
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(*h);
    if (r == nullptr || e == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (e->state & ZVI_FLOW_AGG_STATE_IN_USE)
        return ZVI_ERROR(ZV_ERR_RESOURCE_INITIALIZED);
    const auto &c = *static_cast<const ZV_iw_agg_itdm *>(config);
    const ZV_U32 type = zvi::handle_subtype(*h);
    *e = ZVI_iw_flow_agg_entry{};
    e->type = type;
    e->fbp_drop_threshold = c.fbp_drop_threshold;
    e->tag = c.tag;
    e->binding = -1;
    e->circuit_words[1] = ZVI_ITDM_FREE_LOCATION; /* the flow (type 13) */
    e->modify_cb = ZVI_IwItdmFlowAggModify;
    e->delete_cb = type == kTdm2Sfp ? ZVI_IwItdmIngressFlowAggDelete : ZVI_IwItdmEgressFlowAggDelete;
    return type == kTdm2Sfp ? ZVI_IwItdmFlowAggTdm2SfpCreate(chip, *r, *h, *fiwt, c, *e)
                             : ZVI_IwItdmFlowAggSfp2TdmCreate(chip, *r, *h, *fiwt, c, *e);
}

constexpr ZVI_flow_agg_type_ops kItdm{ZVI_IwItdmFlowAggCommon, itdm_index, ZVI_IwItdmFlowAggCreate, nullptr};

/* ---- statistics ------------------------------------------------------------------------------------------------ */

ZV_status ZVI_IwItdmFlowAggStatisticsTdm2Sfp(ZV_handle h, void *stats)
{
    ZVI_iw_itdm_record *r = ZVI_RegistryIwItdmGet(zvi::handle_chip(h));
    if (r == nullptr || zvi::handle_subtype(h) != kTdm2Sfp)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntryInUse(h);
    if (e == nullptr || r->table[ZVI_ITDM_STAT].host == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_handle flow = e->circuit_words[1];
    if (ZVI_IwItdmFlowOf(r, flow) == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const uintptr_t stat = r->table[ZVI_ITDM_STAT].host + zvi::handle_index(flow) * ZVI_ITDM_STAT_ENTRY;
    auto &s = *static_cast<ZV_stats_itdm_tdm2sfp_flow_agg *>(stats);
    ZVI_ItdmExtend32(s.counter[0], zvl_be_load32(stat));
    constexpr ZV_U32 k16[] = {4, 6, 8, 10, 12};
    for (ZV_U32 i = 0; i < 5; i++)
        ZVI_ItdmExtend16(s.counter[i + 1], zvl_be_load16(stat + k16[i]));
    return ZV_OK;
}

uintptr_t aggregation_stats(ZV_handle h)
{
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(zvi::handle_chip(h));
    const uintptr_t base = bases ? bases[ZVI_IW_BASE_FIWST + 1] : 0;
    return base ? base + zvi::handle_index(h) * kAggStatEntry : 0;
}

ZV_status ZVI_IwItdmFlowAggStatisticsSfp2Tdm(ZV_handle h, void *stats)
{
    if (zvi::find<zvi::slot::IwGlobal>(zvi::handle_chip(h)) == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    if (zvi::handle_subtype(h) != kSfp2Tdm || ZVI_IwFlowAggEntryInUse(h) == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const uintptr_t stat = aggregation_stats(h);
    if (stat == 0)
        return ZVI_ERROR(ZV_ERR_IW_MODES_FLOW_STATS_DISABLE);
    auto &s = *static_cast<ZV_stats_itdm_sfp2tdm_flow_agg *>(stats);
    constexpr ZV_U32 k16[] = {4, 6, 12, 24, 26};
    for (ZV_U32 i = 0; i < 5; i++)
        ZVI_ItdmExtend16(s.counter[i], zvl_be_load16(stat + k16[i]));
    return ZV_OK;
}

ZV_status ZVI_IwItdmFlowStatisticsSfp2Tdm(ZV_handle h, void *stats)
{
    ZVI_iw_itdm_record *r = ZVI_RegistryIwItdmGet(zvi::handle_chip(h));
    if (r == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ZVI_IwItdmFlowOf(r, h) == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOW_HANDLE);
    if (r->table[ZVI_ITDM_STAT].host == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const uintptr_t stat = r->table[ZVI_ITDM_STAT].host + zvi::handle_index(h) * ZVI_ITDM_STAT_ENTRY;
    auto &s = *static_cast<ZV_stats_itdm_sfp2tdm_flow *>(stats);
    ZVI_ItdmExtend32(s.counter[0], zvl_be_load32(stat + 24));
    constexpr ZV_U32 k16[] = {16, 18, 14, 20, 22, 28, 30};
    for (ZV_U32 i = 0; i < 7; i++)
        ZVI_ItdmExtend16(s.counter[i + 1], zvl_be_load16(stat + k16[i]));
    return ZV_OK;
}

/* The flow's STAT entry holds both sides' counters: bytes 0-13 the TDM-to-packet ones (type 5), bytes 14-31
   the packet-to-TDM ones (type 7). A reset clears the part its type reads, so the next read starts from 0
   and the other type's totals stay. */
void stat_clear(const ZVI_iw_itdm_record &r, ZV_handle flow, ZV_U32 first, ZV_U32 end)
{
    const uintptr_t base = r.table[ZVI_ITDM_STAT].host;
    if (base == 0)
        return;
    const uintptr_t e = base + zvi::handle_index(flow) * ZVI_ITDM_STAT_ENTRY;
    for (ZV_U32 b = first; b < end; b += 2)
        zvl_be_store16(e + b, 0);
}

ZV_status tdm2sfp_reset(ZV_handle h, void *stats)
{
    ZVI_iw_itdm_record *r = ZVI_RegistryIwItdmGet(zvi::handle_chip(h));
    const ZVI_iw_flow_agg_entry *e =
        zvi::handle_subtype(h) == kTdm2Sfp && r != nullptr ? ZVI_IwFlowAggEntryInUse(h) : nullptr;
    if (e == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    std::memset(stats, 0, sizeof(ZV_stats_itdm_tdm2sfp_flow_agg));
    if (ZVI_IwItdmFlowOf(r, e->circuit_words[1]) != nullptr)
        stat_clear(*r, e->circuit_words[1], kStatIngressFirst, kStatIngressEnd);
    return ZVI_IwFlowAggStatClear(zvi::handle_chip(h), h);
}

ZV_status sfp2tdm_reset(ZV_handle h, void *stats)
{
    if (zvi::handle_subtype(h) != kSfp2Tdm || ZVI_IwFlowAggEntryInUse(h) == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    std::memset(stats, 0, sizeof(ZV_stats_itdm_sfp2tdm_flow_agg));
    return ZVI_IwFlowAggStatClear(zvi::handle_chip(h), h);
}

ZV_status flow_reset(ZV_handle h, void *stats)
{
    ZVI_iw_itdm_record *r = ZVI_RegistryIwItdmGet(zvi::handle_chip(h));
    if (r == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ZVI_IwItdmFlowOf(r, h) == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOW_HANDLE);
    std::memset(stats, 0, sizeof(ZV_stats_itdm_sfp2tdm_flow));
    stat_clear(*r, h, kStatIngressEnd, ZVI_ITDM_STAT_ENTRY);
    return ZV_OK;
}

/* The statistics reset of types 5-7; the reset the core finds for a type comes here with its type. */
ZV_status ZVI_IwItdmFlowStatsReset(ZV_handle h, ZV_U32 type, void *stats)
{
    switch (type) {
    case ZV_IW_STAT_ITDM_AGG_TDM_SFP: return tdm2sfp_reset(h, stats);
    case ZV_IW_STAT_ITDM_AGG_SFP_TDM: return sfp2tdm_reset(h, stats);
    case ZV_IW_STAT_ITDM_FLOW_SFP_TDM: return flow_reset(h, stats);
    default: return ZVI_ERROR(ZV_ERR_ZDRV);
    }
}

template <ZV_U32 Type>
ZV_status stats_reset(ZV_handle h, void *stats)
{
    return ZVI_IwItdmFlowStatsReset(h, Type, stats);
}

} // namespace

extern "C" {

const ZVI_flow_agg_type_ops *ZVI_IwItdmFlowAggType(ZV_U32 type)
{
    return type == kTdm2Sfp || type == kSfp2Tdm ? &kItdm : nullptr;
}

ZVI_itdm_stats_fn ZVI_IwItdmFlowStatistics(ZV_U32 type, ZV_U32 reset)
{
    switch (type) {
    case ZV_IW_STAT_ITDM_AGG_TDM_SFP: return reset ? stats_reset<ZV_IW_STAT_ITDM_AGG_TDM_SFP> : ZVI_IwItdmFlowAggStatisticsTdm2Sfp;
    case ZV_IW_STAT_ITDM_AGG_SFP_TDM: return reset ? stats_reset<ZV_IW_STAT_ITDM_AGG_SFP_TDM> : ZVI_IwItdmFlowAggStatisticsSfp2Tdm;
    case ZV_IW_STAT_ITDM_FLOW_SFP_TDM: return reset ? stats_reset<ZV_IW_STAT_ITDM_FLOW_SFP_TDM> : ZVI_IwItdmFlowStatisticsSfp2Tdm;
    default: return nullptr;
    }
}

void ZVI_ItdmExtend16(ZV_U32 *pair, ZV_U32 chip_value)
{
    uint64_t s = uint64_t{pair[0]} << 32 | pair[1];
    const ZV_U32 previous = static_cast<ZV_U32>(s & 0xFFFFu);
    s = (s & ~uint64_t{0xFFFF}) | (chip_value & 0xFFFFu);
    if ((chip_value & 0xFFFFu) < previous)
        s += 0x10000u;
    pair[0] = static_cast<ZV_U32>(s >> 32);
    pair[1] = static_cast<ZV_U32>(s);
}

void ZVI_ItdmExtend32(ZV_U32 *pair, ZV_U32 chip_value)
{
    if (chip_value < pair[1])
        pair[0]++;
    pair[1] = chip_value;
}

void ZVI_IwItdmFlowAggDisplay(ZV_U32 level, ZV_U32 type, uintptr_t entry)
{
    if (!entry)
        return;
    const auto u32 = [&](ZV_U32 at) { return zvl_be_load32(entry + at); };
    const auto u16 = [&](ZV_U32 at) { return ZV_U32{zvl_be_load16(entry + at)}; };
    if (type == kTdm2Sfp) {
        ZVI_StringDisplay(level, "DPS ITDM IW TDM TO SFP Flow Aggregation", "");
        const char *names[8] = {"Qat Index", "Time Stamp, Control, Frame Count", "Retrans, Reaffirm, Index",
                                "Lfct Size, Command, L2PS, Ack", "Flow Id", "FBP Drop Threshold", "Cmd Ptr",
                                "Ack Ptr"};
        for (ZV_U32 k = 0; k < 8; k++)
            ZVI_UintDisplay(level + 1, names[k], u32(4 * k));
        for (ZV_U32 n = 0; n < 32; n++) {
            char label[32];
            std::snprintf(label, sizeof label, "L2 Prefix Header [%u]", static_cast<unsigned>(n));
            ZVI_UintDisplay(level + 1, label, zvl_be_load8(entry + 32 + n));
        }
        return;
    }
    if (type != kSfp2Tdm)
        return;
    ZVI_StringDisplay(level, "DPS ITDM IW SFP TO TDM Flow Aggregation", "");
    ZVI_UintDisplay(level + 1, "Qat Index, Mifl Ptr", u32(0));
    ZVI_UintDisplay(level + 1, "Control Bits", u32(8));
    ZVI_UintDisplay(level + 1, "IW Port", u16(12));
    ZVI_UintDisplay(level + 1, "Max Flow Id", u32(16));
    ZVI_UintDisplay(level + 1, "L2 Protocol, IW Function", u16(22));
    ZVI_UintDisplay(level + 1, "Forwarding Option, INT, TSPE, STE", u16(24));
    ZVI_UintDisplay(level + 1, "FBP Drop Threshold", u16(26));
    ZVI_UintDisplay(level + 1, "Min Flow Id", u32(28));
}

} // extern "C"
