/*
 * CESoP receive and transmit bindings (see zvi_iw_cesop.h). Each binding
 * marks the PWE3 channel in its generic record (ZVI_CH_FLAG_CESOP_RX / _TX,
 * core/system/zvi_cesop.h); the channel's enable asks for its mark.
 *
 * A receive binding checks everything before it counts an OOBC flow or
 * takes an OOBC index, and gives both back when the channel refuses the
 * rebinding, so a refused binding leaves the counts as they were.
 *
 * A channel holds one OOBC index from its first OOBC binding to its delete
 * (the channel's delete gives it back): a later binding or modify of the
 * same channel neither counts another flow nor takes another index. A
 * modify (ZV_IW_RX_BIND_MOD_BUFFER / _INPUT_WORD) of a binding made applies
 * only its fields: the buffer word is the queue node's part of the
 * receive entry, the input-port word the aggregation (with what comes from
 * it: INTM and INTT, QBX, CAS size, timing); without the input-port word
 * the binding keeps its aggregation.
 */
#define ZVI_SOURCE "../sources/iw/pwe3/zvi_iw_cesop"
#include "core/zvi_status.h"

#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_names.h"
#include "core/zvi_registry_slots.h"
#include "iw/core/zvi_iw_rx_binding.h"
#include "iw/pwe3/clock_rec/zvi_clock_rec_dco.h"
#include "iw/pwe3/zvi_iw_cesop.h"
#include "zvl_access.h"

namespace {

namespace cb = zvi::cesop_fiwt;
namespace cf = zvi::fiwt;
namespace q = zvi::cesop_qat;

constexpr ZV_U32 kBindFramerFlag = 1u << 16;

ZVI_channel_record *channel_record(ZV_handle channel)
{
    const ZV_U32 chip = zvi::handle_chip(channel), index = zvi::handle_index(channel);
    return zvi::handle_class(channel) == ZVI_HANDLE_RX_CHANNEL ? zvi::find<zvi::slot::RxChannel>(chip, index)
                                                               : zvi::find<zvi::slot::TxChannel>(chip, index);
}

/* Marks the channel's generic record; a channel without one cannot have been viewed. */
ZV_status mark(ZV_handle channel, ZV_U32 bit)
{
    ZVI_channel_record *r = channel_record(channel);
    if (!r)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    r->flags |= bit;
    return ZV_OK;
}

/* The aggregation a binding of the channel at its QAT index names (NULL before the commit or outside the
   table). */
ZV_handle *bound_of(const ZVI_iw_cesop &rec, const ZVI_pwe3_channel_view &ch)
{
    return rec.rx_bound && ch.qat_index < rec.qat_entries ? &rec.rx_bound[ch.qat_index] : nullptr;
}

/* The LOPS fields of a transmit record. */
ZV_status lops_check(const ZV_iw_tx_binding_cesop &c)
{
    if (c.lops_mode > 1)
        return ZVI_ERROR(ZV_ERR_IW_CESOP_LOPS_PARAMS_CONFIG);
    if (c.lops_mode == 1 && (c.in_sync_threshold < 1 || c.in_sync_threshold > 10 || c.out_of_sync_threshold < 1 ||
                             c.out_of_sync_threshold > 15))
        return ZVI_ERROR(ZV_ERR_IW_CESOP_LOPS_PARAMS_CONFIG);
    return ZV_OK;
}

/* A TDM2PSN aggregation carries its receive channel's CAS size in the low byte of "SPEC_FUNC", beside
   what the create put there. */
void ZVI_IwCesopFlowAggTdm2PsnSetCas(uintptr_t entry, ZV_U32 cas_size)
{
    cb::Word3::cas_size.update(entry, cb::Word3::cas_size.load(entry) | (cas_size & 0xFFu));
}

} // namespace

extern "C" {

ZV_status ZVI_IwCesopRxBindingCreate(ZVI_iw_rx_bind *b)
{
    const ZV_handle channel = b->channel;
    const ZV_U32 chip = b->chip;
    /* 1. */
    if (zvi::handle_class(channel) != ZVI_HANDLE_RX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    ZVI_pwe3_channel_view ch{};
    if (ZV_ERROR_P(ZVI_CesopChannelView(channel, &ch)))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ch.port_interface == ZVI_CESOP_IF_NONE)
        return ZVI_ERROR(ZV_ERR_IW_CESOP_PORT_INTERFACE);
    ZVI_iw_cesop *rec = nullptr;
    if (ZV_status s = ZVI_RegistryIwCesopGet(&rec, chip, ch.port_interface); ZV_ERROR_P(s))
        return s;
    const ZVI_pwe3_channel_ops *ops = ZVI_CesopPwe3Channel();
    if (!ops || !ops->rx_update || !ops->clear_rx_timing || !ops->set_timing || !ops->ts_params_clear)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* The aggregation of a binding made before; a modify of it applies only its mask's fields. A modify
       never makes a binding: a channel without one has nothing to modify. */
    const ZVI_channel_record *generic = channel_record(channel);
    ZV_handle *held = bound_of(*rec, ch);
    const bool bound = held && *held && generic && (generic->flags & ZVI_CH_FLAG_CESOP_RX);
    const bool modify = !b->create;
    if (modify && !bound)
        return ZVI_ERROR(ZV_ERR_IW_CHANNEL_NOT_BOUND);
    const bool new_aggregation = !modify || (b->mask & ZV_IW_RX_BIND_MOD_INPUT_WORD);
    /* 2. */
    if (!b->config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_handle agg =
        new_aggregation ? static_cast<const ZV_iw_rx_binding_cesop *>(b->config)->flow_agg : *held;
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntryInUse(agg);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(agg);
    if (!e || !entry || zvi::handle_subtype(agg) != ZV_IW_FLOW_AGG_CESOP)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const bool oobc = cb::Bits1::oobc.load(entry) != 0;
    const bool framer = ch.port_interface == ZVI_CESOP_IF_FRAMER;
    /* A CES-shaping aggregation completes its CES-shaped channel's FTD with a QAT pointer: a port group
       without a QAT refuses the binding before anything changes. Toward an unshaped channel there is no FTD
       and the binding is made as any other. */
    ZV_U32 shaped_tx = 0;
    if (new_aggregation && cb::Bits1::ces_shaping.load(entry))
        if (ZV_status s = ZVI_CesShapingRxBindingCheck(agg, channel, b->qnode, &shaped_tx); ZV_ERROR_P(s))
            return s;
    /* 3 and 5, checked before anything is counted or taken. A channel keeps one OOBC index from its first
       OOBC binding to its delete: the flow is counted and the index taken only then. */
    const bool take = oobc && ch.oobc_index == ZVI_CESOP_NO_INDEX;
    uintptr_t timing_entry = entry;
    ZV_handle oobc_agg = 0;
    if (oobc) {
        if (take && rec->oobc_in_use >= rec->max_oobc_flows)
            return ZVI_ERROR(ZV_ERR_IW_CESOP_FLOW_AGG_MAX_OOBC_FLOWS_EXCEEDED);
        if (framer && (!ops->iw_bkgnd || !ops->iw_bkgnd(channel)))
            return ZVI_ERROR(ZV_ERR_IW_CESOP_OOBC_REQUIRES_IW_BKGND);
        oobc_agg = e->service.host_value_2;
        if (zvi::handle_class(oobc_agg) != ZVI_HANDLE_IW_FLOW_AGG || zvi::handle_subtype(oobc_agg) != ZV_IW_FLOW_AGG_CESOP)
            return ZVI_ERROR(ZV_ERR_IW_CESOP_FLOW_AGG_OOBC_FLOW_AGG);
        if (take && (!rec->oobc_list || !ops->keep_oobc_element))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        timing_entry = ZVI_RegistryGetDpsFiwt(oobc_agg);
        if (!timing_entry)
            return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    /* The channel's entry names the aggregation from here on (the ledger keeps the name, so the
       aggregation's delete waits for the channel's): taken, or moved from the aggregation the channel named
       before, ahead of every change, and undone with them. */
    namespace nm = zvi::names;
    const nm::Object holder = nm::of_handle(channel);
    const ZV_handle before = bound ? *held : 0;
    const bool renamed = new_aggregation && before != agg;
    if (renamed) {
        const ZV_status st = before ? nm::move(ZVI_SITE, chip, nm::of_handle(before), nm::of_handle(agg), holder)
                                    : nm::take(ZVI_SITE, chip, nm::of_handle(agg), holder);
        if (ZV_ERROR_P(st))
            return st;
    }
    const auto unname = [&] {
        if (!renamed)
            return;
        if (before)
            (void)nm::move(ZVI_SITE, chip, nm::of_handle(agg), nm::of_handle(before), holder);
        else
            nm::drop(ZVI_SITE, chip, nm::of_handle(agg), holder);
    };
    void *element = nullptr;
    if (take) {
        ZV_U32 index = 0;
        if (ZV_status s = ZVI_ListLifoGet(rec->oobc_list, &element, &index); ZV_ERROR_P(s)) {
            unname();
            return s;
        }
        *static_cast<ZV_U32 *>(element) = index;
        rec->oobc_in_use++;
    }
    /* 6. */
    const ZV_U32 intm = cf::Word6::intmode.load(timing_entry), intt = cf::Word6::interruptqueue.load(timing_entry);
    /* the channel keeps its OOBC index first: its receive entry names it */
    ZV_status s = take ? ops->keep_oobc_element(channel, element) : ZV_status{ZV_OK};
    if (!ZV_ERROR_P(s))
        s = ops->rx_update(channel, b->qnode, rec->buffer_gap, agg, intm, intt, oobc ? 1 : 0, oobc_agg);
    if (ZV_ERROR_P(s)) {
        if (take) {
            (void)ops->keep_oobc_element(channel, nullptr);
            (void)ZVI_ListLifoPut(rec->oobc_list, element, *static_cast<ZV_U32 *>(element));
            rec->oobc_in_use--;
        }
        unname();
        return s;
    }
    if (held)
        *held = agg;
    /* A modify of the queue node alone keeps what the aggregation gave the binding. */
    if (!new_aggregation)
        return ZV_OK;
    /* 4. */
    if (framer) {
        e->circuit_words[1] |= kBindFramerFlag;
        cb::Bits1::qbx.update(entry, 1);
    }
    if (!oobc)
        ZVI_IwCesopFlowAggTdm2PsnSetCas(entry, ch.cas_size);
    /* 7. */
    if (ZV_status st = ops->clear_rx_timing(channel); ZV_ERROR_P(st))
        return st;
    const ZV_U32 tw = e->circuit_words[0];
    if (cb::Bits1::timing.load(entry)) {
        /* an absolute timestamp type takes its ABS entry in the channel's timing */
        const ZV_U32 type = tw & 3u;
        if (ZV_status st = ops->set_timing(channel, tw >> 13, type == 1 ? (tw >> 2) & 0x7FFu : 0u, type, 1);
            ZV_ERROR_P(st))
            return st;
    } else if (ZV_status st = ops->ts_params_clear(channel); ZV_ERROR_P(st)) {
        return st;
    }
    /* 8. A CES-shaping aggregation completes its CES-shaped channel's FTD (its checks were made first, so
       nothing is left to refuse here). */
    if (shaped_tx)
        (void)ZVI_CesShapingRxBinding(chip, agg, channel, b->qnode);
    /* 9. */
    return mark(channel, ZVI_CH_FLAG_CESOP_RX);
}

ZV_status ZVI_IwCesopTxBindingCreate(ZV_handle channel, const ZV_iw_tx_binding_cesop *c)
{
    if (!c)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    /* 1. */
    ZVI_pwe3_channel_view ch{};
    if (zvi::handle_class(channel) != ZVI_HANDLE_TX_CHANNEL || ZV_ERROR_P(ZVI_CesopChannelView(channel, &ch)))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (!ch.created)
        return ZVI_ERROR(ZV_ERR_CH_NOT_INITIALIZED);
    const ZVI_pwe3_channel_ops *ops = ZVI_CesopPwe3Channel();
    if (!ops || !ops->set_jitter_max_threshold)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* 2. */
    if (c->tx_start_threshold == 0 || c->tx_start_threshold >= ch.jitter_buffer_size)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    /* 4 and 5 before anything is written. */
    if (ZV_status s = lops_check(*c); ZV_ERROR_P(s))
        return s;
    const ZV_U32 chip = zvi::handle_chip(channel);
    const uintptr_t qat = ZVI_RegistryIwCesopQatGet(chip, &ch);
    if (!qat)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* A TDM-interface channel's payload size comes with its PSN2TDM aggregation: a binding made before the
       aggregation leaves it 0 in the entry and the aggregation's create writes it there. */
    ZV_U32 payload = 0;
    if (ch.port_interface == ZVI_CESOP_IF_TDM) {
        if (ch.payload_size == 0 && ch.flow_agg != 0)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        payload = ch.payload_size;
    } else if (ch.port_interface != ZVI_CESOP_IF_FRAMER) {
        return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    /* 3. */
    if (ZV_status s = ops->set_jitter_max_threshold(channel, c->jitter_max_threshold, 0, 1); ZV_ERROR_P(s))
        return s;
    /* 6. "INTT" of the aggregation that feeds the channel, 0 before one exists */
    ZV_U32 intt = 0;
    if (ch.flow_agg)
        if (const uintptr_t f = ZVI_RegistryGetDpsFiwt(ch.flow_agg))
            intt = cf::Word6::interruptqueue.load(f);
    /* The underrun buffer is the firmware's once a binding exists (it swaps it with ring buffers), so a
       second binding keeps the word: writing the spare again would lose the swapped buffer and name one
       buffer twice. */
    const ZVI_channel_record *generic = channel_record(channel);
    const bool bound = generic && (generic->flags & ZVI_CH_FLAG_CESOP_TX);
    (void)ZVI_IwCesopQatWrite(qat, ch.first_bd, ch.spare_bd, ch.jitter_buffer_size, ch.jitter_option,
                              c->tx_start_threshold, payload, c->switchover_threshold, c->lops_mode,
                              c->in_sync_threshold, c->out_of_sync_threshold, intt, bound ? 0 : 1);
    /* 7. */
    return mark(channel, ZVI_CH_FLAG_CESOP_TX);
}

ZV_status ZVI_IwCesopTxBindingModify(ZV_handle channel, ZV_U32 command, const ZV_iw_tx_binding_cesop *c)
{
    if (!c)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZVI_pwe3_channel_view ch{};
    if (zvi::handle_class(channel) != ZVI_HANDLE_TX_CHANNEL || ZV_ERROR_P(ZVI_CesopChannelView(channel, &ch)))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ch.enabled)
        return ZVI_ERROR(ZV_ERR_CH_NOT_DISABLED);
    if (ch.port_interface == ZVI_CESOP_IF_NONE)
        return ZVI_ERROR(ZV_ERR_IW_CESOP_PORT_INTERFACE);
    const ZV_U32 chip = zvi::handle_chip(channel);
    if (!ZVI_RegistryIwModesCheckCesop(chip, ch.port_interface))
        return ZVI_ERROR(ZV_ERR_IW_CESOP_UNDEFINED);
    const uintptr_t qat = ZVI_RegistryIwCesopQatGet(chip, &ch);
    if (!qat)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* Changes made before a failing step stay, in this order. */
    using W = q::Window;
    if (command & ZV_CESOP_TX_MOD_START_THRESHOLD) {
        if (c->tx_start_threshold == 0 || c->tx_start_threshold >= ch.jitter_buffer_size)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        W::start.update(qat, c->tx_start_threshold);
    }
    if (command & ZV_CESOP_TX_MOD_JITTER_MAX) {
        const ZVI_pwe3_channel_ops *ops = ZVI_CesopPwe3Channel();
        if (!ops || !ops->set_jitter_max_threshold)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        if (ZV_status s = ops->set_jitter_max_threshold(channel, c->jitter_max_threshold, 0, 1); ZV_ERROR_P(s))
            return s;
    }
    if (command & ZV_CESOP_TX_MOD_SWITCHOVER)
        q::Counts::switchover.update(qat, c->switchover_threshold);
    if (command & ZV_CESOP_TX_MOD_LOPS) {
        if (ZV_status s = lops_check(*c); ZV_ERROR_P(s))
            return s;
        const bool on = c->lops_mode == 1;
        W::update(qat, W::lops(on ? 1 : 0), W::in_sync(on ? c->in_sync_threshold : 0),
                  W::out_of_sync(on ? c->out_of_sync_threshold : 0));
    }
    return ZV_OK;
}

ZV_status ZVI_IwCesopTxBindingEntry(ZV_handle channel, void *config)
{
    return ZVI_IwCesopTxBindingCreate(channel, static_cast<const ZV_iw_tx_binding_cesop *>(config));
}

ZV_status ZVI_IwCesopTxBindingModifyEntry(ZV_handle channel, ZV_U32 mask, void *config)
{
    return ZVI_IwCesopTxBindingModify(channel, mask, static_cast<const ZV_iw_tx_binding_cesop *>(config));
}

} // extern "C"
