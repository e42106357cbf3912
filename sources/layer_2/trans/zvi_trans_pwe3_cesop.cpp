/*
 * What CESoP asks of a PWE3 channel (services.pwe3_channel, records in
 * core/system/zvi_cesop.h), answered from the channel's own accessors.
 * Channels of both back ends answer: a ZMUX channel's framer steps (its
 * transmit entry rewrite, the interworking background of its port) act on
 * the device's TCPT and RCPT.
 */
#define ZVI_SOURCE "../sources/layer_2/trans/zvi_trans_channel_pwe3"
#include "core/zvi_status.h"

#include "core/system/zvi_cesop.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_services.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_result.h"
#include "layer_2/trans/zvi_trans_pwe3.h"

namespace {

/* The created channel of a handle with its context, or NULL. */
ZVI_channel_record *created(ZV_handle h)
{
    ZVI_channel_record *r = ZVI_TransPwe3Record(h);
    // A record can be present without a channel on it, so the state bit decides and not the record
    // alone. The wrappers below that return a status turn the NULL into ZV_ERR_ZDRV before they
    // touch a context; view() does its own lookup because it has to tell the two cases apart.
    return r && (r->state & ZVI_CH_STATE_EXISTS) ? r : nullptr;
}

bool is_tx(ZV_handle h) { return zvi::handle_class(h) == ZVI_HANDLE_TX_CHANNEL; }

ZV_status no_channel() { return ZV_STATUS_OF(ZV_ERR_ZDRV); }

// Fills one snapshot for CESoP. The output is zeroed before the lookup, so a caller that gets
// ZV_ERR_ZDRV, or ZV_OK for a record without a channel, reads created as 0 and finds no leftovers
// of an earlier call in the other fields.
ZV_status view(ZV_handle h, ZVI_pwe3_channel_view *out)
{
    *out = ZVI_pwe3_channel_view{};
    ZVI_channel_record *r = ZVI_TransPwe3Record(h);
    if (!r)
        return no_channel();
    if (!(r->state & ZVI_CH_STATE_EXISTS))
        return ZV_OK; /* a record without a channel: created stays 0 */
    const ZVI_trans_pwe3_channel *c = ZVI_TransPwe3Context(r);
    // The direction is taken from the class of the handle and not from the context; the framed
    // accessor needs it beside the record.
    const ZV_U32 tx = is_tx(h) ? 1u : 0u;
    out->port_interface = ZVI_IwCesopGetTransPwe3ChPortInterface(c);
    out->qat_index = ZVI_TransPwe3ChannelGetQatIndex(c);
    out->created = 1;
    out->enabled = (r->state & ZVI_CH_STATE_ENABLED) ? 1u : 0u;
    out->jitter_buffer_size = ZVI_TransPwe3ChannelGetJitterBufferSize(c);
    out->jitter_option = (c->flags & ZVI_PWE3_JB_OPTION) ? 1u : 0u;
    out->first_bd = ZVI_TransPwe3ChannelGetBdBase(c);
    out->spare_bd = c->spare;
    out->payload_size = ZVI_TransPwe3ChannelGetPayloadSize(c);
    out->framed = ZVI_TransPwe3ChannelIsFramed(r, tx);
    out->unframed_mode = ZVI_TransPwe3ChannelUnfrgMode(c);
    out->line_type = ZVI_TransPwe3ChannelModeGet(r);
    out->slots = ZVI_TransPwe3ChannelGetNumSlots(c);
    out->cas_size = ZVI_TransPwe3ChannelGetCasSize(c);
    out->cas_ptr = ZVI_TransPwe3ChannelGetCasPtr(r);
    out->cas_bitmap = ZVI_TransPwe3ChannelGetCasBitmap(c);
    out->cas_trans_size = ZVI_TransPwe3ChannelCasTransSize(c, ZVI_TransPwe3ChannelGetCasBitmap(c));
    // The accessor reports a missing DS1 index as 0xFFFFFFFF; CESoP gets a plain flag and never
    // sees the index itself.
    out->ds1_index_valid = ZVI_TransPwe3ChannelDS1IndexGet(r) != 0xFFFFFFFFu ? 1u : 0u;
    out->flow_agg = c->flow_agg;
    // The channel and CESoP each have their own mark for "no index", so the channel's mark is
    // translated here and not passed through as if it were an index.
    out->oobc_index = c->oobc_index != ZVI_PWE3_NONE ? c->oobc_index : ZVI_CESOP_NO_INDEX;
    out->tx_du_size = ZVI_TransPwe3ChannelTxDuGet(r);
    out->dco_id = ZVI_TransPwe3ChannelDcoIdGet(c);
    out->clock_rec_enabled = ZVI_TransPwe3ChannelClockRecIsEnabled(r);
    return ZV_OK;
}

ZV_status set_payload(ZV_handle h, ZV_U32 size, ZV_U32 oobc)
{
    ZVI_channel_record *r = created(h);
    // The size is narrowed to 16 bits on its way to the channel, so a caller has to keep it at
    // 0xFFFF or below: 0x10040 would arrive as 0x40.
    return r ? ZVI_TransPwe3TxChannelSetPayload(r, static_cast<ZV_U16>(size), oobc) : no_channel();
}

/* The stored maximum reaches the aggregation's FIWT entry once both the
   aggregation and the transmit binding exist, whichever comes last. */
ZV_status set_jitter_max(ZV_handle h, ZV_U32 value, ZV_handle aggregation, ZV_U32 binding)
{
    ZVI_channel_record *r = created(h);
    if (!r)
        return no_channel();
    ZVI_trans_pwe3_channel *c = ZVI_TransPwe3Context(r);
    // The value is handed to the channel before the test below, so when this call comes first the
    // maximum is already kept for the later call that completes the pair.
    if (ZV_status s = ZVI_TransPwe3TxChannelSetJitterMaxThreshold(c, value, aggregation, binding ? 1u : 0u);
        ZV_ERROR_P(s))
        return s;
    // A nonzero binding means this call comes from the transmit binding, so the other half to look
    // for is the aggregation; with binding 0 it is the CESOP_TX flag. Aggregation first: binding 0
    // with the flag still clear returns ZV_OK without a write, then binding 1 finds flow_agg set
    // and writes the entry.
    const bool write = binding ? c->flow_agg != 0 : (r->flags & ZVI_CH_FLAG_CESOP_TX) != 0;
    if (!write)
        return ZV_OK;
    // The service takes the address of its value, so it gets a local copy and cannot change the
    // aggregation kept in the context.
    uintptr_t agg = c->flow_agg;
    const zvi::Site site = ZVI_SITE;
    return zvi::module_call<&ZVI_service_ops::iw_cesop_pwe3_table>(
        [&site] { return zvi::raise(site, ZV_ERR_ZDRV); }, zvi::handle_chip(h),
        ZVI_IwCesopGetTransPwe3ChPortInterface(c), ZV_U32{ZVI_CESOP_PW_JITTER_MAX}, c->jitter_max, &agg);
}

ZV_status clear_flow_agg(ZV_handle h)
{
    ZVI_channel_record *r = created(h);
    return r ? ZVI_TransPwe3TxChannelClearFlowAggr(r) : no_channel();
}

/* The L2IWT entry names aggregations by their index. */
ZV_status rx_update(ZV_handle h, ZV_handle qnode, ZV_U32 gap, ZV_handle aggregation, ZV_U32 intm, ZV_U32 intt,
                    ZV_U32 oobc, ZV_handle oobc_aggregation)
{
    ZVI_channel_record *r = created(h);
    if (!r)
        return no_channel();
    // Handles are cut down to 16-bit indexes here. A zero OOBC aggregation handle becomes index 0
    // without being decoded, so index 0 alone does not tell the callee that an aggregation was
    // named; the oobc argument has to say it.
    return ZVI_TransPwe3RxChannelUpdate(r, qnode, gap, static_cast<ZV_U16>(zvi::handle_index(aggregation)), intm,
                                        intt, oobc,
                                        static_cast<ZV_U16>(oobc_aggregation ? zvi::handle_index(oobc_aggregation)
                                                                             : 0u));
}

ZV_status clear_rx_timing(ZV_handle h)
{
    ZVI_channel_record *r = created(h);
    return r ? ZVI_TransPwe3ChannelClearRxTiming(r) : no_channel();
}

ZV_status set_timing(ZV_handle h, ZV_U32 ts_const, ZV_U32 if_id, ZV_U32 mode, ZV_U32 rx)
{
    ZVI_channel_record *r = created(h);
    return r ? ZVI_TransPwe3ChannelSetTiming(r, ts_const, if_id, mode, rx) : no_channel();
}

ZV_status ts_params_clear(ZV_handle h)
{
    ZVI_channel_record *r = created(h);
    return r ? ZVI_TransPwe3ChannelTsParamsClear(r) : no_channel();
}

/* The element holds its index; the channel keeps the index and gives it back at its delete. NULL: the
   binding was refused and CESoP takes the index back itself. */
ZV_status keep_oobc_element(ZV_handle h, void *element)
{
    ZVI_channel_record *r = created(h);
    if (!r)
        return no_channel();
    // The element must begin with its index as a ZV_U32. Just that number is copied; the pointer
    // is not kept, so the channel does not depend on how long the element lives.
    ZVI_TransPwe3Context(r)->oobc_index = element ? *static_cast<const ZV_U32 *>(element) : ZV_U32{ZVI_PWE3_NONE};
    return ZV_OK;
}

ZV_status update_tcpt(ZV_handle h, ZV_U32 size, ZV_U32 oobc)
{
    ZVI_channel_record *r = created(h);
    // A TCPT exists for channels of the ZMUX back end, so a channel of the other back end is
    // refused in the same way as a missing one.
    if (!r || !(ZVI_TransPwe3Context(r)->flags & ZVI_PWE3_ZMUX))
        return no_channel();
    // ZVI_TransPwe3ChannelUpdateTcpt puts the size into the entry and its shadow but not into
    // payload_size, so the context's own copy has to be set here.
    ZVI_TransPwe3Context(r)->payload_size = static_cast<ZV_U16>(size);
    return ZVI_TransPwe3ChannelUpdateTcpt(r, static_cast<ZV_U16>(size), oobc);
}

ZV_status tdi_payload_modify(ZV_handle h, ZV_U32 size)
{
    ZVI_channel_record *r = created(h);
    return r ? ZVI_TransPwe3TxChannelTdiPayloadSizeModify(r, static_cast<ZV_U16>(size)) : no_channel();
}

ZV_U32 iw_bkgnd(ZV_handle h)
{
    ZVI_channel_record *r = created(h);
    // The answer 0 covers a missing channel, a channel of the other back end and a port whose
    // background mode is off; the caller cannot tell these apart and gets no error.
    return r && (ZVI_TransPwe3Context(r)->flags & ZVI_PWE3_ZMUX) ? ZVI_TransPwe3RxChannelCheckIwbgMode(r) : 0u;
}

ZV_status ts_offset_in_gap(ZV_handle h, ZV_handle aggregation, ZV_U32 offset)
{
    ZVI_channel_record *r = created(h);
    return r ? ZVI_TransPwe3TxChannelSetTimestampOffsetInGap(r, aggregation, offset) : no_channel();
}

ZV_status clock_rec_enable(ZV_handle h, ZV_U32 if_id, ZV_U32 enable)
{
    ZVI_channel_record *r = created(h);
    return r ? ZVI_TransPwe3ChannelClockRecEnable(r, if_id, enable) : no_channel();
}

ZV_status clock_rec_check(ZV_handle h, ZV_U32 payload_size)
{
    ZVI_channel_record *r = created(h);
    return r ? ZVI_TransPwe3ChannelClockRecCheck(r, static_cast<ZV_U16>(payload_size)) : no_channel();
}

ZV_status commands_set(ZV_U32 chip, ZV_handle h, uintptr_t aggregation_entry, ZV_U32 *command, ZV_U32 *parameter)
{
    ZVI_channel_record *r = created(h);
    return r ? ZVI_TransPwe3ChannelCommandsSet(chip, r, aggregation_entry, command, parameter) : no_channel();
}

ZV_status zmux_delta_ts(ZV_handle h)
{
    ZVI_channel_record *r = created(h);
    return r ? ZVI_TransPwe3RxChannelZmuxTimingDeltaTSSet(r) : no_channel();
}

} // namespace

extern "C" {

// The initializers are positional, so their order must follow the members of ZVI_pwe3_channel_ops
// and not the order of the functions above: ts_offset_in_gap stands after commands_set here.
// Several entries share a signature, for example set_payload with update_tcpt and
// tdi_payload_modify with clock_rec_check, so swapping such a pair would still compile and would
// call the wrong operation.
const ZVI_pwe3_channel_ops ZVI_TransPwe3CesopOps = {view,
                                                    set_payload,
                                                    set_jitter_max,
                                                    clear_flow_agg,
                                                    rx_update,
                                                    clear_rx_timing,
                                                    set_timing,
                                                    ts_params_clear,
                                                    keep_oobc_element,
                                                    update_tcpt,
                                                    tdi_payload_modify,
                                                    iw_bkgnd,
                                                    clock_rec_enable,
                                                    clock_rec_check,
                                                    commands_set,
                                                    ts_offset_in_gap,
                                                    zmux_delta_ts};

} // extern "C"
