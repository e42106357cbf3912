/*
 * CESoP flow aggregations (type 12) and their statistics (see zvi_iw_cesop.h).
 *
 * Host entry: circuit_words[0] the timing word (PSN2TDM: bit 0 clock
 * recovery, 1 master, 2-12 interface, 13-31 timestamp constant; TDM2PSN:
 * bits 0-1 timestamp type, 2-12 differential interface, 13-31 constant),
 * circuit_words[1] the flag word (bit 16: the channel is on the framer
 * interface), service.host_value the PWE3 transmit channel (all ones for
 * TDM2PSN), service.host_value_2 the OOBC aggregation (all ones: none).
 *
 * A create checks every field before it writes anything, so a refused
 * create leaves the chip as it was (the core gives the handle back).
 */
#define ZVI_SOURCE "../sources/iw/pwe3/zvi_iw_cesop"
#include "core/zvi_status.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include "core/zvi_channel.h"
#include "core/zvi_display.h"
#include "core/zvi_handle.h"
#include "core/zvi_names.h"
#include "core/zvi_registry_slots.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_stat.h"
#include "iw/core/zvi_registry_iw.h"
#include "iw/pwe3/clock_rec/zvi_clock_rec.h"
#include "iw/pwe3/clock_rec/zvi_clock_rec_dco.h"
#include "iw/pwe3/zvi_iw_cesop.h"
#include "zdrv_iw_flow.h"
#include "zvl_access.h"

namespace {

namespace cb = zvi::cesop_fiwt;
namespace cf = zvi::fiwt;

constexpr ZV_U32 kType = ZV_IW_FLOW_AGG_CESOP;
constexpr ZV_U32 kAll = 0xFFFFFFFFu;
constexpr ZV_U32 kNone = 0xFFFFFFFFu;
constexpr ZV_U32 kFramerFlag = 1u << 16;
constexpr ZV_U32 kPrefixMax = 64, kPrefixInFiwt = 36, kOffsetMax = 64, kCwOffsetMax = 60;
constexpr ZV_U32 kTsConstMax = 0x7FFFF, kDiffIfLimit = 400, kSocketIfLimit = 1344, kSocketIfBase = 64;
constexpr ZV_U32 kTsOffsetMin = 32, kTsOffsetMax = 128, kTsOffsetStep = 32; /* an adaptive master's timestamps */
constexpr ZV_U32 kItdmChannel = 24;
constexpr ZV_U32 kExtBytes = 30;
/* modify: the allowed bits (with the clock-recovery bits), the ones not built */
constexpr ZV_U32 kAllowed = 0x80FFFF79u | ZV_CESOP_CMD_CLOCK_REC;
constexpr ZV_U32 kUnbuilt = 0x10000u | 0x100000u;
constexpr ZV_U32 kCmdTag = 0x1, kCmdIntt = 0x8, kCmdOvPool = 0x10, kCmdFbp = 0x20, kCmdMtu = 0x40;
constexpr ZV_U32 kCmdCommonTxfunc = 0x200000u; /* common part: the transmit function */

bool pwe3_tx(ZV_handle h)
{
    return zvi::handle_class(h) == ZVI_HANDLE_TX_CHANNEL && zvi::handle_subtype(h) == ZVI_CH_PWE3_TRANS;
}

const ZVI_pwe3_channel_ops *channel_ops() { return ZVI_CesopPwe3Channel(); }

/* The three priority values (3 bits each) of a TDM2PSN record; the error
   code of a refused record (0 when it holds), raised by the caller so the
   report names the routine that checked it. */
ZV_U32 priorities(const ZV_iw_agg_cesop &r, ZV_U32 *bits)
{
    if (r.priority_remark_count > 3)
        return ZV_ERR_IW_CESOP_FLOW_AGG_PREFIX_REMARK_LIMIT_EXCEEDED;
    ZV_U32 v = 0;
    for (ZV_U32 k = 0; k < r.priority_remark_count; k++) {
        if (r.priority_values[k] > 7)
            return ZV_ERR_IW_CESOP_FLOW_AGG_PRIORITY_VALUE_SIZE_EXCEEDED;
        v |= ZV_U32{r.priority_values[k]} << (3 * k);
    }
    *bits = v;
    return 0;
}

bool offset_bad(ZV_U32 value) { return value > kOffsetMax; }

/* The TDM2PSN timing word and its checks. */
/* The create's: when the framer's clock recovery runs in socket mode, a differential interface id is one
   of the socket ids (below 1344) and is stored 64 up. */
ZV_status tdm2psn_timing(ZV_U32 chip, const ZV_iw_agg_cesop &r, ZV_U32 *word)
{
    if (r.timestamp_mode > 1 || (r.timestamp_mode == 1 && (r.rtp_header != 1 || r.ts_type > 1)))
        return ZVI_ERROR(ZV_ERR_IW_CESOP_FLOW_AGG_TS_MODE);
    if (r.timestamp_mode != 1) {
        *word = 0;
        return ZV_OK;
    }
    ZV_U32 id = 0;
    if (r.ts_type == 1) {
        ZV_U32 socket = 0;
        if (ZV_status s = ZVI_RegistryIwModesCheckCesopClockRecSocketModeEnabled(chip, &socket); ZV_ERROR_P(s))
            return s;
        if (r.diff_if_id >= (socket ? kSocketIfLimit : kDiffIfLimit))
            return ZVI_ERROR(ZV_ERR_IW_CESOP_FLOW_AGG_TS_DIFF_IF_ID);
        id = r.diff_if_id + (socket ? kSocketIfBase : 0u);
    }
    *word = r.ts_type | (id & 0x7FFu) << 2 | (r.ts_const << 13);
    return ZV_OK;
}

/* Prefix bytes 36 on into the extension entry (zero-filled to 30 bytes), then the initial sequence number. */
void write_extension(uintptr_t x, const ZV_iw_agg_cesop &r)
{
    ZV_U8 bytes[32]{};
    if (r.prefix_length > kPrefixInFiwt)
        std::memcpy(bytes, r.prefix + kPrefixInFiwt, std::min<ZV_U32>(r.prefix_length - kPrefixInFiwt, kExtBytes));
    bytes[30] = static_cast<ZV_U8>(r.initial_seq_number >> 8);
    bytes[31] = static_cast<ZV_U8>(r.initial_seq_number);
    for (ZV_U32 k = 0; k < sizeof bytes; k++)
        zvl_be_store8(x + k, bytes[k]);
}

/* ---- the type's operations --------------------------------------------------------------------------------------- */

ZV_status ZVI_IwCesopFlowAggCommon(const void *config, ZVI_common_fiwt *c)
{
    const auto &r = *static_cast<const ZV_iw_agg_cesop *>(config);
    if (!pwe3_tx(r.txfunc)) {
        if (r.prefix_length > kPrefixMax)
            return ZVI_ERROR(ZV_ERR_IW_CESOP_FLOW_AGG_PREFIX_LENGTH);
        c->specific_length = std::min<ZV_U32>(r.prefix_length, kPrefixInFiwt);
        std::memcpy(c->specific, r.prefix, c->specific_length);
        c->prefix_length = r.prefix_length;
    }
    ZVI_CommonFiwtAll(r, c);
    return ZV_OK;
}

/* The timestamp offset in the buffer gap of an adaptive master: 32, 64, 96 or 128. */
bool ts_offset_in_gap_ok(ZV_U32 offset)
{
    return offset >= kTsOffsetMin && offset <= kTsOffsetMax && offset % kTsOffsetStep == 0;
}

/* j. Clock recovery of a PSN2TDM aggregation: its parameters saved (a master) or counted (a slave) when
   the record has a clock-recovery registry; a master starts the interface's tables on its channel. A
   master whose start fails (or an adaptive one with an offset in the gap outside 32..128 in steps of 32)
   is forgotten again, so the refused create leaves the interface as it was. *adaptive_master: the offset
   is to be written once the channel knows the aggregation. */
ZV_status psn2tdm_clock_rec(const ZVI_iw_cesop &rec, const ZVI_pwe3_channel_view &ch,
                            std::span<ZV_U32> w, const ZV_iw_agg_cesop &r, ZV_U32 *timing, bool *adaptive_master)
{
    ZVI_clock_rec_registry *cr = ZVI_ClockRecRegistryOf(&rec);
    const auto *p = static_cast<const ZV_clock_rec_params *>(r.clock_rec_params);
    if (!p || !cr)
        return ZV_OK;
    if (!ch.ds1_index_valid)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ZV_status s = ZVI_ClockRecParamsCheckAndSave(cr, p, r.txfunc); ZV_ERROR_P(s))
        return s;
    const ZV_U32 id = p->interface_id;
    *timing |= 1u | (id & 0x7FFu) << 2;
    if (p->master != 1)
        return ZV_OK;
    const ZVI_pwe3_channel_ops *ops = channel_ops();
    const ZV_U32 differential = (p->op_mode & 1u) ? 0u : 1u;
    /* an adaptive master's timestamps sit in the buffer gap: the offset is checked before the channel
       starts, and written once the channel knows the aggregation */
    ZV_status s = differential || ts_offset_in_gap_ok(r.ts_offset_in_gap) ? ZV_status{ZV_OK}
                                                                          : ZVI_ERROR(ZV_ERR_CLOCK_REC_BUFFER_GAP);
    if (!ZV_ERROR_P(s))
        s = ZVI_TransPwe3TxChannelClockRec(r.txfunc, id, r.payload_size, 1);
    if (!ZV_ERROR_P(s))
        s = ops && ops->set_timing ? ops->set_timing(r.txfunc, r.ts_const, id, differential, 0) : ZVI_ERROR(ZV_ERR_ZDRV);
    /* the transmit timing's timestamp-difference master (its table has an entry per ordinary interface) */
    if (!ZV_ERROR_P(s) && id < ZVI_CLOCK_REC_TS_DIFF_MASTERS)
        s = ZVI_ClockRecRegistryTsDiffMasterSet(cr, id, r.txfunc);
    if (ZV_ERROR_P(s)) {
        (void)ZVI_ClockRecMasterDelete(cr, id, 1);
        cr->interfaces[id].master_handle = 0;
        return s;
    }
    cb::Bits3::tspe.set(w, 1);
    if (differential)
        cb::Bits1::timing.set(w, 1);
    *timing |= 2u;
    *adaptive_master = differential == 0;
    return ZV_OK;
}

/* PSN2TDM: everything checked into the image first, then written. */
ZV_status ZVI_IwCesopFlowAggPsn2TdmCreate(ZV_U32 chip, ZV_handle h, ZVI_iw_flow_agg_entry &e, uintptr_t entry, ZVI_fiwt_image &img,
                         const ZV_iw_agg_cesop &r)
{
    const std::span<ZV_U32> w(img.w);
    /* a. */
    ZVI_pwe3_channel_view ch{};
    if (ZV_ERROR_P(ZVI_CesopChannelView(r.txfunc, &ch)))
        return ZVI_DebugCallback(ZVI_SOURCE, "ZVI_IwCesopFlowAggPsn2TdmCreate", __LINE__, ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC);
    const ZV_U32 p = ch.port_interface;
    /* b. */
    ZVI_iw_cesop *rec = nullptr;
    if (ZV_status s = ZVI_RegistryIwCesopGet(&rec, chip, p); ZV_ERROR_P(s))
        return s;
    const ZV_U32 qat_bus = ZVI_IwCesopQatBaseGet(chip, &ch);
    const uintptr_t qat = ZVI_RegistryIwCesopQatGet(chip, &ch);
    if (!qat)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* c. */
    if (p != ZVI_CESOP_IF_FRAMER && p != ZVI_CESOP_IF_TDM)
        return ZVI_ERROR(ZV_ERR_IW_CESOP_PORT_INTERFACE);
    cb::Bits1::qbx.set(w, p == ZVI_CESOP_IF_FRAMER ? 1 : 0);
    /* d. */
    if (r.cas_location > 1)
        return ZVI_ERROR(ZV_ERR_IW_CESOP_FLOW_AGG_CAS_LOCATION);
    cb::Bits1::cas_high.set(w, r.cas_location == 0 ? 1 : 0);
    cb::Bits1::framed.set(w, ch.framed ? 1 : 0);
    cb::Bits1::ipv4.set(w, r.l3_protocol == 0 ? 1 : 0);
    /* e. */
    if (r.cw_mode != 1)
        return ZVI_ERROR(ZV_ERR_IW_CESOP_FLOW_AGG_CW_MODE);
    cb::Bits1::oobc.set(w, r.oobc == 1 ? 1 : 0);
    if (r.rtp_header == 1) {
        /* the create takes the offset as it comes (a modify checks it) */
        cb::Bits1::rtp.set(w, 1);
        cb::Offsets::rtp.set(w, cb::Offsets::rtp.get(w) | r.rtp_header_offset);
    }
    /* f. */
    const ZV_U32 cas = r.oobc == 1 ? 4u * ch.slots : ch.cas_size;
    const bool merged = p == ZVI_CESOP_IF_FRAMER && ch.unframed_mode;
    cb::Word12::channel_tag.set(w, ch.qat_index);
    cb::Word3::cw_offset.set(w, r.cw_offset);
    cb::Word3::cas_size.set(w, merged ? 0u : cas);
    cb::Word13::payload.set(w, merged ? r.payload_size + cas : r.payload_size);
    /* g. */
    if (r.payload_type_check == 1) {
        cb::Bits1::pt_check.set(w, 1);
        cb::Word13::pt.set(w, r.payload_type);
        if (r.oobc == 1)
            cb::Word12::oobc_pt.set(w, r.oobc_payload_type);
    }
    if (r.extraction_length > kOffsetMax)
        return ZVI_ERROR(ZV_ERR_IW_CESOP_FLOW_AGG_EXTRACTION_LENGTH);
    cb::Word13::extraction.set(w, r.extraction_length);
    if (r.ssrc_check == 1) {
        cb::Bits1::ssrc_check.set(w, 1);
        w[cb::Ssrc::offset / 4] = r.ssrc;
        if (r.oobc == 1)
            w[cb::OobcSsrc::offset / 4] = r.oobc_ssrc;
    }
    /* h. */
    ZV_U32 timing = 0;
    if (r.timestamp_mode == 1) {
        if (r.ts_const < 1 || r.ts_const > kTsConstMax)
            return ZVI_ERROR(ZV_ERR_IW_CESOP_FLOW_AGG_TS_DIFF_CONST);
        timing = r.ts_const << 13;
    }
    /* k. */
    w[cb::CasPtr::offset / 4] = ch.cas_ptr;
    w[cb::CasBitmap::offset / 4] = ch.cas_bitmap;
    cb::Word12::cas_trans_size.set(w, ch.cas_trans_size);
    const ZVI_pwe3_channel_ops *ops = channel_ops();
    if (!ops || !ops->set_payload || !ops->set_jitter_max_threshold)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* i. */
    if (ZV_status s = ops->set_payload(r.txfunc, r.payload_size, r.oobc); ZV_ERROR_P(s))
        return s;
    /* j. */
    bool adaptive_master = false;
    if (ZV_status s = psn2tdm_clock_rec(*rec, ch, w, r, &timing, &adaptive_master); ZV_ERROR_P(s))
        return s;
    /* l. bytes 28-35 zero, 36-39 (timestamp offset, jitter max) written by the channel */
    w[7] = w[8] = 0;
    w[9] = 0;
    e.circuit_words[0] = timing;
    e.circuit_words[1] = p == ZVI_CESOP_IF_FRAMER ? kFramerFlag : 0u;
    e.service.host_value = r.txfunc;
    e.fiwt_mode = w[cf::Mode::offset / 4];
    ZVI_IwFlowAggregationWrite(entry, &img, ZVI_FLOW_AGG_SPECIFIC_MAX);
    cb::QatPtr::store(entry, qat_bus);
    /* m. */
    if (ZV_status s = ops->set_jitter_max_threshold(r.txfunc, 0, h, 0); ZV_ERROR_P(s))
        return s;
    /* n. (checked in j) */
    if (adaptive_master) {
        if (!ops->set_ts_offset_in_gap)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        if (ZV_status s = ops->set_ts_offset_in_gap(r.txfunc, h, r.ts_offset_in_gap); ZV_ERROR_P(s))
            return s;
    }
    /* o. */
    zvi::cesop_qat::Tail::intt.update(qat, r.interruptqueue & 3u);
    return ZV_OK;
}

ZV_status ZVI_IwCesopFlowAggTdm2PsnCreate(ZV_U32 chip, ZV_handle h, ZVI_iw_flow_agg_entry &e, uintptr_t entry, ZVI_fiwt_image &img,
                         const ZV_iw_agg_cesop &r)
{
    const std::span<ZV_U32> w(img.w);
    cb::Bits1::tdm2psn.set(w, 1);
    cb::Bits1::ipv4.set(w, r.l3_protocol == 0 ? 1 : 0);
    w[cf::Word1::offset / 4] = 0;
    ZV_U32 oobc_agg = kNone;
    if (r.oobc == 1) {
        /* the aggregation of the CAS is named by this one's entry: it must exist */
        if (zvi::handle_class(r.oobc_flow_agg) != ZVI_HANDLE_IW_FLOW_AGG || zvi::handle_subtype(r.oobc_flow_agg) != kType ||
            !ZVI_IwFlowAggEntryInUse(r.oobc_flow_agg))
            return ZVI_ERROR(ZV_ERR_IW_CESOP_FLOW_AGG_OOBC_FLOW_AGG);
        oobc_agg = r.oobc_flow_agg;
        cb::Bits1::oobc.set(w, 1);
    }
    ZV_U32 prio = 0;
    if (const ZV_U32 code = priorities(r, &prio))
        return ZVI_ERROR(code);
    if (r.priority_remark_count > 0) {
        cb::Bits1::framed.set(w, 1); /* bit 12: priority remarking */
        cb::Word4::priorities.set(w, prio);
    }
    if (zvi::handle_class(r.txfunc) == ZVI_HANDLE_TX_CHANNEL && zvi::handle_subtype(r.txfunc) == kItdmChannel)
        cb::Bits1::itdm.set(w, 1);
    if (r.payload_suppression > 1)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    cb::Bits1::suppression.set(w, r.payload_suppression);
    if (r.l2_length_update == 1) {
        if (offset_bad(r.l2_length_offset))
            return ZVI_ERROR(ZV_ERR_IW_CESOP_FLOW_AGG_L2_LENGTH_OFFSET);
        cb::Offsets::l2.set(w, r.l2_length_offset);
        cb::Bits1::l2_update.set(w, 1);
    }
    if (offset_bad(r.l3_header_offset))
        return ZVI_ERROR(ZV_ERR_IW_CESOP_FLOW_AGG_L3_HEADER_OFFSET);
    cb::Offsets::l3.set(w, r.l3_header_offset);
    if (r.l4_length_update == 1) {
        if (offset_bad(r.l4_length_offset))
            return ZVI_ERROR(ZV_ERR_IW_CESOP_FLOW_AGG_L4_LENGTH_OFFSET);
        cb::Offsets::l4.set(w, r.l4_length_offset);
        cb::Bits1::l4_update.set(w, 1);
    }
    if (r.rtp_header == 1) {
        if (offset_bad(r.rtp_header_offset))
            return ZVI_ERROR(ZV_ERR_IW_CESOP_FLOW_AGG_RTP_HEADER_OFFSET);
        cb::Offsets::rtp.set(w, r.rtp_header_offset);
        cb::Bits1::rtp.set(w, 1);
    }
    cb::Word3::cw_offset.set(w, r.cw_offset);
    cb::Word4::last_cw.set(w, r.last_packet_cw_length & 0x3Fu);
    cb::Bits2::ip_checksum.set(w, r.last_packet_ip_checksum);
    if (r.prefix_length > kPrefixInFiwt)
        cb::Bits1::extension.set(w, 1);
    const uintptr_t x = ZVI_RegistryGetDpsExtFiwt(h);
    if (!x)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_EXTENSION_TABLE_NOT_ALLOCATED);
    ZV_U32 timing = 0;
    if (ZV_status s = tdm2psn_timing(chip, r, &timing); ZV_ERROR_P(s))
        return s;
    if (r.timestamp_mode == 1)
        cb::Bits1::timing.set(w, 1);
    if (r.ces_shaping == 1) {
        if (zvi::handle_class(r.txfunc) != ZVI_HANDLE_TX_CHANNEL || zvi::handle_subtype(r.txfunc) == kItdmChannel)
            return ZVI_ERROR(ZV_ERR_CES_SHAPING_IW_TX_FUNC);
        cb::Bits1::ces_shaping.set(w, 1);
    }
    e.circuit_words[0] = timing;
    e.circuit_words[1] = 0;
    e.service.host_value = kNone;
    e.service.host_value_2 = oobc_agg;
    e.fiwt_mode = w[cf::Mode::offset / 4];
    ZVI_IwFlowAggregationWrite(entry, &img, std::min<ZV_U32>(r.prefix_length, kPrefixInFiwt));
    write_extension(x, r);
    /* The name of the CAS aggregation is kept until this aggregation's delete, which the CAS one's waits for. */
    namespace nm = zvi::names;
    if (oobc_agg != kNone)
        if (ZV_status s = nm::take(ZVI_SITE, chip, nm::of_handle(oobc_agg), nm::of_handle(h)); ZV_ERROR_P(s))
            return s;
    const ZV_status s = ZVI_IwFiwtBindingCreate(h, r.txfunc, kType, chip);
    if (ZV_ERROR_P(s) && oobc_agg != kNone)
        nm::drop(ZVI_SITE, chip, nm::of_handle(oobc_agg), nm::of_handle(h));
    return s;
}

ZV_status ZVI_IwCesopFlowAggCreate(ZV_U32 chip, ZV_handle *h, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *, ZVI_fiwt_image *,
                     void *config, ZVI_common_fiwt *, ZV_U32, ZV_U32)
{
    const auto &r = *static_cast<const ZV_iw_agg_cesop *>(config);
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(*h);
    if (!e)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (e->state & ZVI_FLOW_AGG_STATE_IN_USE)
        return ZVI_ERROR(ZV_ERR_RESOURCE_INITIALIZED);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(*h);
    if (!entry)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (r.l3_protocol > 1)
        return ZVI_ERROR(ZV_ERR_IW_CESOP_FLOW_AGG_L3_PROTOCOL);
    if (r.cw_offset > kCwOffsetMax)
        return ZVI_ERROR(ZV_ERR_IW_CESOP_FLOW_AGG_CW_OFFSET);
    const ZVI_iw_flow_agg_entry saved = *e;
    e->service.host_value_2 = kNone;
    e->binding = -1; /* not bound yet */
    const ZV_status s =
        pwe3_tx(r.txfunc) ? ZVI_IwCesopFlowAggPsn2TdmCreate(chip, *h, *e, entry, *fiwt, r) : ZVI_IwCesopFlowAggTdm2PsnCreate(chip, *h, *e, entry, *fiwt, r);
    if (ZV_ERROR_P(s)) {
        *e = saved;
        return s;
    }
    e->type = kType;
    e->tag = r.tag;
    e->fbp_drop_threshold = r.fbp_drop_threshold;
    e->delete_cb = ZVI_IwCesopFlowAggDelete;
    e->modify_cb = ZVI_IwCesopFlowAggModify;
    e->state |= ZVI_FLOW_AGG_STATE_IN_USE;
    return ZV_OK;
}

constexpr ZVI_flow_agg_type_ops kCesopAgg{ZVI_IwCesopFlowAggCommon, ZVI_FlowAggPoolIndex<ZV_iw_agg_cesop>, ZVI_IwCesopFlowAggCreate, nullptr};

/* ---- statistics -------------------------------------------------------------------------------------------------- */

ZV_status counters(ZV_handle h, uintptr_t *c16, uintptr_t *c32)
{
    const ZV_U32 chip = zvi::handle_chip(h);
    if (!zvi::find<zvi::slot::IwGlobal>(chip))
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    const ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntryInUse(h);
    if (!e || zvi::handle_subtype(h) != kType)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE);
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(chip);
    const uintptr_t fiwst = bases ? bases[ZVI_IW_BASE_FIWST + 1] : 0;
    const uintptr_t gt = bases ? bases[ZVI_IW_BASE_GT_FIWST + 1] : 0;
    if (!fiwst || !gt)
        return ZVI_ERROR(ZV_ERR_IW_MODES_FLOW_STATS_DISABLE);
    *c16 = fiwst + uintptr_t{zvi::handle_index(h)} * 32;
    *c32 = gt + uintptr_t{zvi::handle_index(h)} * 8;
    return ZV_OK;
}

ZV_status read_psn2tdm(ZV_handle h, void *stats) { return ZVI_IwCesopFlowAggStatisticsPsn2Tdm(h, static_cast<ZV_stats_iw_cesop_psn2tdm *>(stats)); }
ZV_status read_tdm2psn(ZV_handle h, void *stats) { return ZVI_IwCesopFlowAggStatisticsTdm2Psn(h, static_cast<ZV_stats_iw_cesop_tdm2psn *>(stats)); }
ZV_status reset_psn2tdm(ZV_handle h, void *stats) { return ZVI_IwCesopFlowAggStatsReset(h, ZV_IW_STAT_CESOP_PSN_TDM, stats); }
ZV_status reset_tdm2psn(ZV_handle h, void *stats) { return ZVI_IwCesopFlowAggStatsReset(h, ZV_IW_STAT_CESOP_TDM_PSN, stats); }

/* A modify's command: some of the allowed bits and none other; the bits of
   changes this driver does not make are refused as such. */
ZV_status ZVI_IwCesopModCommandCheck(ZV_U32 c)
{
    if (!(c & kAllowed) || (c & ~kAllowed))
        return ZVI_DebugCallback(ZVI_SOURCE, "ZVI_IwCesopModCommandCheck", __LINE__, ZV_ERR_IW_CESOP_INVALID_COMMAND);
    if (c & kUnbuilt)
        return ZVI_DebugCallback(ZVI_SOURCE, "ZVI_IwCesopModCommandCheck", __LINE__, ZV_ERR_UNIMPLEMENTED);
    return ZV_OK;
}

/* One modify: what it works on, and what its checks leave for its writes. */
struct CesopModify {
    ZV_U32 chip;
    ZV_handle h;
    ZVI_iw_flow_agg_entry *e;
    uintptr_t entry; /* the FIWT entry */
    const ZV_iw_agg_cesop &r;
    ZV_U32 c;
    const ZVI_pwe3_channel_ops *ops;
    ZV_handle channel = 0;         /* PSN2TDM: the aggregation's channel as the modify found it */
    ZVI_pwe3_channel_view ch{};    /* PSN2TDM payload size: the configuration's channel */
    ZVI_pwe3_channel_view next{};  /* PSN2TDM transmit function: the new channel */
    ZVI_pwe3_channel_view was{};   /* and, on a move, the channel it leaves */
    ZV_U32 prio = 0, timing = 0;   /* TDM2PSN: the priority values and the timing word */
};

/* The checks of the fields both directions share (the transmit function's direction, L3 protocol, control
   word offset, RTP header offset); the error code, 0 when they hold, raised by the direction's routine. */
ZV_U32 shared_field_refusal(const ZV_iw_agg_cesop &r, ZV_U32 c, bool psn2tdm)
{
    if ((c & kCmdCommonTxfunc) && pwe3_tx(r.txfunc) != psn2tdm)
        return ZV_ERR_IW_CESOP_TXFUNC_MOD_PSN2TDM;
    if ((c & ZV_CESOP_CMD_L3_PROTOCOL) && r.l3_protocol > 1)
        return ZV_ERR_IW_CESOP_FLOW_AGG_L3_PROTOCOL;
    if ((c & ZV_CESOP_CMD_CW_OFFSET) && r.cw_offset > kCwOffsetMax)
        return ZV_ERR_IW_CESOP_FLOW_AGG_CW_OFFSET;
    if ((c & ZV_CESOP_CMD_RTP) && r.rtp_header == 1 && offset_bad(r.rtp_header_offset))
        return ZV_ERR_IW_CESOP_FLOW_AGG_RTP_HEADER_OFFSET;
    return 0;
}

/* The checks of a PSN2TDM modify (as at create, for the command's bits), so a refused modify leaves the
   aggregation as it was. */
ZV_status ZVI_IwCesopPsn2TdmFlowAggSpecificShadow(CesopModify &m)
{
    const ZV_iw_agg_cesop &r = m.r;
    const ZV_U32 c = m.c;
    if (const ZV_U32 code = shared_field_refusal(r, c, true))
        return ZVI_ERROR(code);
    m.channel = m.e->service.host_value;
    if ((c & ZV_CESOP_CMD_EXTRACTION) && r.extraction_length > kOffsetMax)
        return ZVI_ERROR(ZV_ERR_IW_CESOP_FLOW_AGG_EXTRACTION_LENGTH);
    if (c & ZV_CESOP_CMD_PAYLOAD_SIZE) {
        if (!pwe3_tx(r.txfunc) || ZV_ERROR_P(ZVI_CesopChannelView(r.txfunc, &m.ch)) || !m.ops)
            return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    if ((c & kCmdCommonTxfunc) && ZV_ERROR_P(ZVI_CesopChannelView(r.txfunc, &m.next)))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC);
    /* A move takes what the create took from the channel (see the common modify); the new channel must be
       of this aggregation's interface and fed by no other aggregation, and a clock-recovery aggregation
       keeps its channel (its interface runs on that channel's line). */
    if ((c & kCmdCommonTxfunc) && r.txfunc != m.channel) {
        const ZV_U32 p = (m.e->circuit_words[1] & kFramerFlag) ? ZVI_CESOP_IF_FRAMER : ZVI_CESOP_IF_TDM;
        if (m.next.port_interface != p || !m.next.created)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC);
        if (m.next.flow_agg && m.next.flow_agg != m.h)
            return ZVI_ERROR(ZV_ERR_IW_CHANNEL_BOUND);
        if (m.e->circuit_words[0] & 1u)
            return ZVI_ERROR(ZV_ERR_IW_CESOP_TXFUNC_MOD_PSN2TDM);
        if (!m.ops || !m.ops->set_payload || !m.ops->clear_flow_agg || !m.ops->set_jitter_max_threshold ||
            ZV_ERROR_P(ZVI_CesopChannelView(m.channel, &m.was)))
            return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    return ZV_OK;
}

/* The checks of a TDM2PSN modify, and the timing word and priority values it writes. */
ZV_status ZVI_IwCesopTdm2PsnFlowAggSpecificShadow(CesopModify &m)
{
    const ZV_iw_agg_cesop &r = m.r;
    const ZV_U32 c = m.c;
    if (const ZV_U32 code = shared_field_refusal(r, c, false))
        return ZVI_ERROR(code);
    m.timing = m.e->circuit_words[0];
    if ((c & ZV_CESOP_CMD_RTP) && r.timestamp_mode == 1 && (r.rtp_header != 1 || r.ts_type > 1))
        return ZVI_ERROR(ZV_ERR_IW_CESOP_FLOW_AGG_TS_MODE);
    if ((c & ZV_CESOP_CMD_PREFIX) && r.prefix_length > kPrefixMax)
        return ZVI_ERROR(ZV_ERR_IW_CESOP_FLOW_AGG_PREFIX_LENGTH);
    if ((c & ZV_CESOP_CMD_L2_LENGTH) && r.l2_length_update == 1 && offset_bad(r.l2_length_offset))
        return ZVI_ERROR(ZV_ERR_IW_CESOP_FLOW_AGG_L2_LENGTH_OFFSET);
    if ((c & ZV_CESOP_CMD_L3_HEADER) && offset_bad(r.l3_header_offset))
        return ZVI_ERROR(ZV_ERR_IW_CESOP_FLOW_AGG_L3_HEADER_OFFSET);
    if ((c & ZV_CESOP_CMD_L4_LENGTH) && r.l4_length_update == 1 && offset_bad(r.l4_length_offset))
        return ZVI_ERROR(ZV_ERR_IW_CESOP_FLOW_AGG_L4_LENGTH_OFFSET);
    if (c & ZV_CESOP_CMD_TIMING) {
        if (r.ts_type > 1)
            return ZVI_ERROR(ZV_ERR_IW_CESOP_FLOW_AGG_TS_MODE);
        if (r.ts_type == 1 && r.diff_if_id >= kDiffIfLimit)
            return ZVI_ERROR(ZV_ERR_IW_CESOP_FLOW_AGG_TS_DIFF_IF_ID);
        m.timing = r.ts_type | (r.ts_type == 1 ? ZV_U32{r.diff_if_id & 0x7FFu} << 2 : 0u) | (r.ts_const << 13);
    }
    if (c & ZV_CESOP_CMD_EXTRACTION)
        if (const ZV_U32 code = priorities(r, &m.prio))
            return ZVI_ERROR(code);
    if ((c & ZV_CESOP_CMD_PAYLOAD_SUPPRESSION) && r.payload_suppression > 1)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    return ZV_OK;
}

/* The common part of a modify: the interworking core's fields (tag, INTT, OV pool, FBP, MTU, and a
   TDM2PSN aggregation's transmit function with its rebinding), then what this type keeps of them: the
   host entry's tag and FBP threshold, "Control Bits 1" bit 9 of a TDM2PSN aggregation, and a PSN2TDM
   aggregation's channel, moved to the new one, with the new channel's INTT. */
ZV_status ZVI_IwCesopFlowAggCommonModify(CesopModify &m, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *enhanced,
                                         ZVI_common_fiwt *common, ZV_U32 binding_command)
{
    const ZV_iw_agg_cesop &r = m.r;
    const ZV_U32 c = m.c;
    ZVI_iw_flow_agg_entry *e = m.e;
    const uintptr_t entry = m.entry;
    const bool psn2tdm = e->service.host_value != kNone;
    if (ZV_status s = ZVI_IwFlowAggCommonModify(m.chip, m.h, fiwt, enhanced, common, binding_command,
                                                c & (kCmdTag | kCmdIntt | kCmdOvPool | kCmdFbp | kCmdMtu |
                                                     (psn2tdm ? 0u : kCmdCommonTxfunc)));
        ZV_ERROR_P(s))
        return s;
    if (c & kCmdTag)
        e->tag = r.tag;
    if (c & kCmdFbp)
        e->fbp_drop_threshold = r.fbp_drop_threshold;
    if (!psn2tdm) {
        if (c & kCmdCommonTxfunc) {
            const bool t24 = zvi::handle_class(r.txfunc) == ZVI_HANDLE_TX_CHANNEL && zvi::handle_subtype(r.txfunc) == kItdmChannel;
            cb::Bits1::itdm.update(entry, t24 ? 1 : 0);
        }
        return ZV_OK;
    }
    const ZVI_pwe3_channel_ops *ops = m.ops;
    if ((c & kCmdCommonTxfunc) && r.txfunc != m.channel) {
        /* the new channel takes the payload the old one had from this aggregation (or the new one) */
        const ZVI_pwe3_channel_view &was = m.was, &next = m.next;
        const bool oobc = cb::Bits1::oobc.load(entry) != 0;
        const bool was_merged = was.port_interface == ZVI_CESOP_IF_FRAMER && was.unframed_mode;
        const ZV_U32 was_cas = oobc ? 4u * was.slots : was.cas_size;
        const ZV_U32 in_fiwt = cb::Word13::payload.load(entry);
        const ZV_U32 size = (c & ZV_CESOP_CMD_PAYLOAD_SIZE) ? r.payload_size
                            : was_merged && in_fiwt >= was_cas ? in_fiwt - was_cas
                                                               : in_fiwt;
        if (ZV_status s = ops->set_payload(r.txfunc, size, oobc ? 1u : 0u); ZV_ERROR_P(s))
            return s;
        (void)ops->clear_flow_agg(m.channel);
        cb::Bits1::framed.update(entry, next.framed ? 1 : 0);
        e->service.host_value = r.txfunc;
        cb::QatPtr::store(entry, ZVI_IwCesopQatBaseGet(m.chip, &next));
        /* what the create takes from the channel: its tag (QAT index), CAS entry, bitmap and sizes */
        cb::Word12::channel_tag.update(entry, next.qat_index);
        cb::CasPtr::store(entry, next.cas_ptr);
        cb::CasBitmap::store(entry, next.cas_bitmap);
        cb::Word12::cas_trans_size.update(entry, next.cas_trans_size);
        const ZV_U32 cas = oobc ? 4u * next.slots : next.cas_size;
        const bool merged = next.port_interface == ZVI_CESOP_IF_FRAMER && next.unframed_mode;
        cb::Word3::cas_size.update(entry, merged ? 0u : cas);
        cb::Word13::payload.update(entry, merged ? size + cas : size);
        (void)ops->set_jitter_max_threshold(r.txfunc, 0, m.h, 0);
    }
    if (c & kCmdIntt) {
        ZVI_pwe3_channel_view now{};
        if (!ZV_ERROR_P(ZVI_CesopChannelView(e->service.host_value, &now)))
            if (const uintptr_t qat = ZVI_RegistryIwCesopQatGet(m.chip, &now))
                zvi::cesop_qat::Tail::intt.update(qat, r.interruptqueue & 3u);
    }
    return ZV_OK;
}

/* The clock-recovery bits of a PSN2TDM modify, on the interface of the aggregation's timing word. */
ZV_status ZVI_IwCesopClockRecModify(const CesopModify &m)
{
    return ZVI_ClockRecParamsModify(m.chip, m.c & ZVI_ClockRecCommand(), m.e->circuit_words[0] >> 2 & 0x7FFu,
                                    (m.e->circuit_words[1] & kFramerFlag) ? 1u : 0u, m.channel,
                                    static_cast<const ZV_clock_rec_params *>(m.r.clock_rec_params));
}

/* The PSN2TDM fields of the command into the FIWT entry ("Control Bits 1" into *b1), the payload size
   through the channel's transmit entry, and the clock-recovery bits. */
ZV_status ZVI_IwCesopPsn2TdmFlowAggSpecificModify(CesopModify &m, ZV_U32 *b1)
{
    const ZV_iw_agg_cesop &r = m.r;
    const ZV_U32 c = m.c;
    const uintptr_t entry = m.entry;
    const ZVI_pwe3_channel_ops *ops = m.ops;
    if (c & ZV_CESOP_CMD_RTP) {
        *b1 = cb::Bits1::rtp.put(*b1, r.rtp_header == 1 ? 1 : 0);
        cb::Offsets::rtp.update(entry, r.rtp_header == 1 ? r.rtp_header_offset : 0u);
    }
    if (c & ZV_CESOP_CMD_PAYLOAD_SIZE) {
        ZV_U32 payload = r.payload_size;
        if (m.ch.port_interface == ZVI_CESOP_IF_FRAMER) {
            if (!ops->update_tcpt)
                return ZVI_ERROR(ZV_ERR_ZDRV);
            if (ZV_status s = ops->update_tcpt(r.txfunc, r.payload_size, r.oobc); ZV_ERROR_P(s))
                return s;
            /* The mode as the transmit entry now has it; the CAS size as the create computes it (the
               FIWT's field is already 0 once merged, so a second modify would lose it). */
            ZVI_pwe3_channel_view now{};
            if (ZV_ERROR_P(ZVI_CesopChannelView(r.txfunc, &now)))
                return ZVI_ERROR(ZV_ERR_ZDRV);
            if (now.unframed_mode) {
                payload += cb::Bits1::oobc.load(entry) ? 4u * now.slots : now.cas_size;
                cb::Word3::cas_size.update(entry, 0);
            }
        } else {
            if (!ops->tdi_payload_modify)
                return ZVI_ERROR(ZV_ERR_ZDRV);
            if (ZV_status s = ops->tdi_payload_modify(r.txfunc, r.payload_size); ZV_ERROR_P(s))
                return s;
        }
        cb::Word13::payload.update(entry, payload);
    }
    if (c & ZV_CESOP_CMD_EXTRACTION)
        cb::Word13::extraction.update(entry, r.extraction_length);
    if (c & ZV_CESOP_CMD_PAYLOAD_TYPE) {
        *b1 = cb::Bits1::pt_check.put(*b1, r.payload_type_check == 1 ? 1 : 0);
        cb::Word13::pt.update(entry, r.payload_type);
        cb::Word12::oobc_pt.update(entry, r.oobc_payload_type);
    }
    if (c & ZV_CESOP_CMD_SSRC) {
        *b1 = cb::Bits1::ssrc_check.put(*b1, r.ssrc_check == 1 ? 1 : 0);
        cb::Ssrc::store(entry, r.ssrc);
        cb::OobcSsrc::store(entry, r.oobc_ssrc);
    }
    if (c & ZV_CESOP_CMD_CLOCK_REC)
        if (ZV_status s = ZVI_IwCesopClockRecModify(m); ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

/* The TDM2PSN fields of the command into the FIWT entry and its extension ("Control Bits 1" into *b1), and
   the timing word into the host entry. */
ZV_status ZVI_IwCesopTdm2PsnFlowAggSpecificModify(CesopModify &m, ZV_U32 *b1)
{
    const ZV_iw_agg_cesop &r = m.r;
    const ZV_U32 c = m.c;
    const uintptr_t entry = m.entry;
    if (c & ZV_CESOP_CMD_RTP) {
        *b1 = cb::Bits1::rtp.put(*b1, r.rtp_header == 1 ? 1 : 0);
        *b1 = cb::Bits1::timing.put(*b1, r.timestamp_mode == 1 ? 1 : 0);
        cb::Offsets::rtp.update(entry, r.rtp_header == 1 ? r.rtp_header_offset : 0u);
    }
    if (c & ZV_CESOP_CMD_PREFIX) {
        zvl_be_store8(entry + cf::PrefixWord::offset + 3, r.prefix_length);
        for (ZV_U32 k = 0; k < std::min<ZV_U32>(r.prefix_length, kPrefixInFiwt); k++)
            zvl_be_store8(entry + cf::kSpecificOffset + k, r.prefix[k]);
        *b1 = cb::Bits1::extension.put(*b1, r.prefix_length > kPrefixInFiwt ? 1 : 0);
        if (const uintptr_t x = ZVI_RegistryGetDpsExtFiwt(m.h)) {
            ZV_iw_agg_cesop keep = r;
            keep.initial_seq_number = zvl_be_load16(x + 30);
            write_extension(x, keep);
        }
    }
    if (c & ZV_CESOP_CMD_L2_LENGTH) {
        *b1 = cb::Bits1::l2_update.put(*b1, r.l2_length_update == 1 ? 1 : 0);
        if (r.l2_length_update == 1)
            cb::Offsets::l2.update(entry, r.l2_length_offset);
    }
    if (c & ZV_CESOP_CMD_L3_HEADER)
        cb::Offsets::l3.update(entry, r.l3_header_offset);
    if (c & ZV_CESOP_CMD_L4_LENGTH) {
        *b1 = cb::Bits1::l4_update.put(*b1, r.l4_length_update == 1 ? 1 : 0);
        if (r.l4_length_update == 1)
            cb::Offsets::l4.update(entry, r.l4_length_offset);
    }
    if (c & ZV_CESOP_CMD_LAST_CW_LENGTH)
        cb::Word4::last_cw.update(entry, r.last_packet_cw_length & 0x3Fu);
    if (c & ZV_CESOP_CMD_LAST_IP_CHECKSUM)
        cb::Bits2::ip_checksum.update(entry, r.last_packet_ip_checksum);
    if (c & ZV_CESOP_CMD_TIMING)
        m.e->circuit_words[0] = m.timing;
    if (c & ZV_CESOP_CMD_EXTRACTION) {
        *b1 = cb::Bits1::framed.put(*b1, r.priority_remark_count > 0 ? 1 : 0);
        cb::Word4::priorities.update(entry, m.prio);
    }
    if (c & ZV_CESOP_CMD_PAYLOAD_SUPPRESSION)
        *b1 = cb::Bits1::suppression.put(*b1, r.payload_suppression);
    return ZV_OK;
}

} // namespace

extern "C" {

const ZVI_flow_agg_type_ops *ZVI_IwCesopFlowAggType(ZV_U32 type) { return type == kType ? &kCesopAgg : nullptr; }

ZV_status ZVI_IwCesopFlowAggModify(ZV_U32 chip, ZV_handle h, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *,
                                   ZVI_fiwt_image *enhanced, void *config, ZVI_common_fiwt *common,
                                   ZV_U32 binding_command, ZV_U32 c)
{
    /* 1. */
    if (ZV_status s = ZVI_IwCesopModCommandCheck(c); ZV_ERROR_P(s))
        return s;
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    /* 2. */
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntryInUse(h);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(h);
    if (!e || !entry)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    CesopModify m{chip, h, e, entry, *static_cast<const ZV_iw_agg_cesop *>(config), c, channel_ops()};
    const bool psn2tdm = e->service.host_value != kNone;
    /* The checks first, so a refused modify leaves the aggregation as it was. */
    if (ZV_status s = psn2tdm ? ZVI_IwCesopPsn2TdmFlowAggSpecificShadow(m) : ZVI_IwCesopTdm2PsnFlowAggSpecificShadow(m);
        ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_IwCesopFlowAggCommonModify(m, fiwt, enhanced, common, binding_command); ZV_ERROR_P(s))
        return s;
    ZV_U32 b1 = cb::Bits1::load(entry);
    if (c & ZV_CESOP_CMD_L3_PROTOCOL)
        b1 = cb::Bits1::ipv4.put(b1, m.r.l3_protocol == 0 ? 1 : 0);
    if (c & ZV_CESOP_CMD_CW_OFFSET)
        cb::Word3::cw_offset.update(entry, m.r.cw_offset);
    if (ZV_status s = psn2tdm ? ZVI_IwCesopPsn2TdmFlowAggSpecificModify(m, &b1) : ZVI_IwCesopTdm2PsnFlowAggSpecificModify(m, &b1);
        ZV_ERROR_P(s))
        return s;
    cb::Bits1::store(entry, b1);
    e->fiwt_mode = b1;
    return ZV_OK;
}

/* What an aggregation shows of its timing: a PSN2TDM aggregation with clock recovery its interface (a
   master the whole interface display, a slave one line); a TDM2PSN aggregation with differential
   timestamps the receive timestamp of its interface (framer) and its timing interface. */
static void clock_rec_display(ZV_U32 indent, uintptr_t f, ZV_handle h)
{
    const ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(h);
    if (!e)
        return;
    const ZV_U32 chip = zvi::handle_chip(h), timing = e->circuit_words[0], id = timing >> 2 & 0x7FFu;
    const int n = static_cast<int>(indent % 64);
    char text[ZVI_DUMP_LINE_SIZE];
    if (!cb::Bits1::tdm2psn.load(f)) {
        if (!(timing & 1u))
            return;
        if (timing & 2u) {
            ZVI_ClockRecInterfaceDisplay(indent, chip, id, 0);
        } else {
            std::snprintf(text, sizeof text, "%*sSlave PW for clock recovery interface = %u\n", n + 2, "", id);
            ZVI_DumpString(text);
        }
        return;
    }
    if (!cb::Bits1::timing.load(f) || (timing & 3u) != 1u)
        return;
    const bool framer = (e->circuit_words[1] & kFramerFlag) != 0;
    ZVI_iw_cesop *rec = nullptr;
    /* The receive timestamp table is the framer area (bytes 1040-1295 of the timing block): word 1 + id
       exists only for the interfaces below 63; a higher id (socket ids are stored 64 up) would read past
       the area into the ABS table or beyond the block. */
    constexpr ZV_U32 kRxTsEntries = (ZVI_CESOP_HEADER_FRAMER - ZVI_CESOP_FRAMER_AREA) / 4 - 1;
    if (framer && id < kRxTsEntries && !ZV_ERROR_P(ZVI_RegistryIwCesopGet(&rec, chip, ZVI_CESOP_IF_FRAMER)) &&
        rec->framer_area_host) {
        std::snprintf(text, sizeof text, "%*sRX TIMESTAMP TABLE\n", n + 2, "");
        ZVI_DumpString(text);
        std::snprintf(text, sizeof text, "%*sTime Stamp Counter = 0x%x\n", n + 4, "",
                      zvl_be_load32(rec->framer_area_host + 4u * (id + 1)));
        ZVI_DumpString(text);
    }
    (void)ZVI_TimingInterfaceDisplay(indent, chip, id);
}

void ZVI_IwCesopFlowAggDisplay(ZV_U32 indent, uintptr_t f, uintptr_t x, ZV_handle h)
{
    if (!f)
        return;
    const int n = static_cast<int>(indent % 64);
    char text[ZVI_DUMP_LINE_SIZE];
    auto line = [&](const char *name, ZV_U32 value) {
        std::snprintf(text, sizeof text, "%*s%s = 0x%x\n", n + 2, "", name, value);
        ZVI_DumpString(text);
    };
    const bool tdm2psn = cb::Bits1::tdm2psn.load(f) != 0;
    std::snprintf(text, sizeof text, "%*sDPS CESOP IW %s Flow Aggregation\n", n, "",
                  tdm2psn ? "TDM TO PSN" : "PSN TO TDM");
    ZVI_DumpString(text);
    line("Control Bits 1", zvl_be_load32(f + 8));
    line("Control Word Offset", cb::Word3::cw_offset.load(f));
    line("CAS Size", cb::Word3::cas_size.load(f));
    line("Control Bits 3", zvl_be_load16(f + 24));
    if (tdm2psn) {
        line("L2 Length Offset", cb::Offsets::l2.load(f));
        line("L3 Header Offset", cb::Offsets::l3.load(f));
        line("L4 Length Offset", cb::Offsets::l4.load(f));
        line("RTP Header Offset", cb::Offsets::rtp.load(f));
        line("Last Packet Control Word Length", cb::Word4::last_cw.load(f));
        line("Last Packet IP Checksum", cb::Bits2::ip_checksum.load(f));
        const ZV_U32 length = zvl_be_load8(f + 23);
        for (ZV_U32 k = 0; k < length && k < 64; k++) {
            const ZV_U32 byte = k < kPrefixInFiwt ? zvl_be_load8(f + 28 + k) : (x ? zvl_be_load8(x + k - kPrefixInFiwt) : 0u);
            std::snprintf(text, sizeof text, "%*sHeaders [%u] = 0x%02x\n", n + 2, "", k, byte);
            ZVI_DumpString(text);
        }
        if (x)
            line("Initial Sequence Number", zvl_be_load16(x + 30));
        clock_rec_display(indent, f, h);
        return;
    }
    line("QAT PTR", zvl_be_load32(f));
    line("RTP Header Offset", cb::Offsets::rtp.load(f));
    line("Jitter Max Threshold", cb::TsOffset::jitter_max.load(f));
    line("OOBC SSRC", zvl_be_load32(f + 40));
    line("SSRC", zvl_be_load32(f + 44));
    line("cas_trans_size", cb::Word12::cas_trans_size.load(f));
    line("oobc_payload_type", cb::Word12::oobc_pt.load(f));
    line("Channel Tag", cb::Word12::channel_tag.load(f));
    line("Payload Size", cb::Word13::payload.load(f));
    line("Payload Type", cb::Word13::pt.load(f));
    line("Extraction Length", cb::Word13::extraction.load(f));
    line("CAS PTR", zvl_be_load32(f + 56));
    line("CAS Bitmap", zvl_be_load32(f + 60));
    clock_rec_display(indent, f, h);
}

ZV_status ZVI_IwCesopFlowAggDelete(ZV_handle h)
{
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(h);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(h);
    if (!e || !entry)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 chip = zvi::handle_chip(h);
    /* A receive channel bound to the aggregation names it in its entry, enabled or not, and an out-of-band
       aggregation names the aggregation of its CAS: the aggregation stays until they are deleted. */
    if (zvi::names::held(chip, zvi::names::of_handle(h)))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_NOT_EMPTY);
    /* A TDM2PSN aggregation leaves nothing in CESoP's record (its OOBC flows are its receive channels' and
       go back with their indices): it needs no record, so one never bound (no port interface marked yet)
       goes as well. */
    const bool psn2tdm = e->service.host_value != kNone;
    if (!psn2tdm) {
        (void)zvi::names::drop_all(chip, zvi::names::of_handle(h)); /* an out-of-band one's CAS aggregation */
        return ZV_OK;
    }
    const ZV_U32 p = (e->circuit_words[1] & kFramerFlag) ? ZVI_CESOP_IF_FRAMER : ZVI_CESOP_IF_TDM;
    if (!ZVI_RegistryIwModesCheckCesop(chip, p))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_iw_cesop *rec = nullptr;
    if (ZV_ERROR_P(ZVI_RegistryIwCesopGet(&rec, chip, p)))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZVI_pwe3_channel_ops *ops = channel_ops();
    ZVI_pwe3_channel_view ch{};
    if (ZV_ERROR_P(ZVI_CesopChannelView(e->service.host_value, &ch)) || !ops || !ops->clear_flow_agg)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if ((e->circuit_words[0] & 1u) && rec->clock_rec) {
        if (!ch.ds1_index_valid)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        if (ZV_status s = ZVI_ClockRecMasterDelete(ZVI_ClockRecRegistryOf(rec), e->circuit_words[0] >> 2 & 0x7FFu,
                                                   e->circuit_words[0] & 2u);
            ZV_ERROR_P(s))
            return s;
    }
    return ops->clear_flow_agg(e->service.host_value);
}

ZV_status ZVI_IwCesopFlowAggStatisticsPsn2Tdm(ZV_handle h, ZV_stats_iw_cesop_psn2tdm *s)
{
    uintptr_t c16 = 0, c32 = 0;
    if (ZV_status st = counters(h, &c16, &c32); ZV_ERROR_P(st))
        return st;
    /* counter k <- 16-bit chip counter kFrom[k]; counters 10 and 11 are not written */
    constexpr ZV_U8 kFrom[16] = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xFF, 0xFF, 11, 14, 12, 15};
    ZVI_IwStat32Extend(s->counter[0], zvl_be_load32(c32));
    for (ZV_U32 k = 1; k < 16; k++)
        if (kFrom[k] != 0xFF)
            ZVI_IwStat16Merge(s->counter[k], zvl_be_load16(c16 + 2u * kFrom[k]));
    return ZV_OK;
}

ZV_status ZVI_IwCesopFlowAggStatisticsTdm2Psn(ZV_handle h, ZV_stats_iw_cesop_tdm2psn *s)
{
    uintptr_t c16 = 0, c32 = 0;
    if (ZV_status st = counters(h, &c16, &c32); ZV_ERROR_P(st))
        return st;
    constexpr ZV_U8 kFrom[4] = {0, 2, 3, 5};
    ZVI_IwStat32Extend(s->counter[0], zvl_be_load32(c32));
    for (ZV_U32 k = 1; k < 4; k++)
        ZVI_IwStat16Merge(s->counter[k], zvl_be_load16(c16 + 2u * kFrom[k]));
    static_assert(sizeof s->ces_shaping == sizeof(ZV_clock_rec_ces_shping_stats));
    ZV_clock_rec_ces_shping_stats ces{};
    std::memcpy(&ces, s->ces_shaping, sizeof ces);
    if (ZV_status st = ZVI_ClockRecCESShapingStats(h, &ces); ZV_ERROR_P(st))
        return st;
    std::memcpy(s->ces_shaping, &ces, sizeof ces);
    return ZV_OK;
}

ZV_status ZVI_IwCesopFlowAggStatsReset(ZV_handle h, ZV_U32 type, void *stats)
{
    uintptr_t c16 = 0, c32 = 0;
    if (ZV_status st = counters(h, &c16, &c32); ZV_ERROR_P(st))
        return st;
    (void)ZVI_IwFlowAggStatClear(zvi::handle_chip(h), h);
    if (type == ZV_IW_STAT_CESOP_TDM_PSN)
        if (ZV_status st = ZVI_ClockRecCESShapingStatsReset(h); ZV_ERROR_P(st))
            return st;
    std::memset(stats, 0, type == ZV_IW_STAT_CESOP_TDM_PSN ? sizeof(ZV_stats_iw_cesop_tdm2psn)
                                                           : sizeof(ZV_stats_iw_cesop_psn2tdm));
    return ZV_OK;
}

ZV_status (*ZVI_IwCesopFlowStatisticsType(ZV_U32 type, ZV_U32 reset))(ZV_handle, void *)
{
    if (type == ZV_IW_STAT_CESOP_PSN_TDM)
        return reset ? reset_psn2tdm : read_psn2tdm;
    if (type == ZV_IW_STAT_CESOP_TDM_PSN)
        return reset ? reset_tdm2psn : read_tdm2psn;
    return nullptr;
}

} // extern "C"
