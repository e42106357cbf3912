/*
 * What the iTDM and TDM-switch channels of TDM ports share: finding the
 * record a handle names (the PWE3 channels find theirs the same way), the
 * checks every verb starts with, and the channel's TMR slots.
 *
 * A verb (enable, disable, delete, modify) takes its channel in this order,
 * each refusal raised at the verb's own site:
 *   1. the record (the reference's, or the one the handle names): ZV_ERR_HANDLE
 *   2. created: ZV_ERR_TRANS_CH_UNINITIALIZED
 *   3. the enabled bit the verb needs: ZV_ERR_TRANS_CH_ALREADY_ACTIVE (enable),
 *      ZV_ERR_TRANS_CH_NOT_ACTIVE (disable), ZV_ERR_CH_NOT_DISABLED (delete)
 *   4. the family's own back-end checks
 *
 * The family's context (its part of the record's protocol area) carries
 * `tmr_set` (bit k of word k / 32: TMR entry k holds some of the channel's
 * slots) and `slot_map`.
 */
#ifndef ZVI_TRANS_TDM_CHANNEL_H
#define ZVI_TRANS_TDM_CHANNEL_H

#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_result.h"
#include "layer_2/trans/zvi_trans.h"

namespace zvi::trans_tdm {

/* The record of channel handle `h` (either direction) when its subtype is `subtype`; NULL otherwise. */
inline ZVI_channel_record *record_of(ZV_handle h, ZV_U32 subtype)
{
    const ZV_U32 cls = zvi::handle_class(h);
    if ((cls != ZVI_HANDLE_RX_CHANNEL && cls != ZVI_HANDLE_TX_CHANNEL) || zvi::handle_subtype(h) != subtype)
        return nullptr;
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(h));
    if (!c)
        return nullptr;
    const ZVI_channel_block &b = cls == ZVI_HANDLE_TX_CHANNEL ? c.block().tx_channels : c.block().rx_channels;
    const ZV_U32 i = zvi::handle_index(h);
    return b.slots && i < b.count ? &b.slots[i].record : nullptr;
}

inline ZVI_channel_record *record_of(const ZVI_channel_ref *ref, ZV_U32 subtype)
{
    return ref->record ? ref->record : record_of(ref->handle, subtype);
}

/* The family's is_disabled slot: 1 for an existing record whose enabled bit is clear. */
inline ZV_U32 is_disabled(const ZVI_channel_ref *ref, ZV_U32 subtype)
{
    const ZVI_channel_record *r = record_of(ref, subtype);
    return r && !(r->state & ZVI_CH_STATE_ENABLED);
}

/* The state word of a new channel of device `d`: its group, its port's index, created. */
inline ZV_U32 created_state(const ZVI_tdi_trans_device &d)
{
    return ZV_U32{ZVI_DEVSUB_TDI_TRANS} << ZVI_CH_STATE_GROUP_SHIFT |
           (zvi::handle_index(d.head.port) & 0x3FFFFu) << ZVI_CH_STATE_DEVICE_SHIFT | ZVI_CH_STATE_EXISTS;
}

/* What a verb needs of the channel's enabled bit (step 3). */
enum class Verb { enable, disable, remove, other };

/* Steps 1-3 into t.r; no back end. */
template <class Target>
ZV_status created(const zvi::Site &site, const ZVI_channel_ref *ref, ZV_U32 subtype, Verb verb, Target &t)
{
    t.r = record_of(ref, subtype);
    if (!t.r)
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (!(t.r->state & ZVI_CH_STATE_EXISTS))
        return zvi::raise(site, ZV_ERR_TRANS_CH_UNINITIALIZED);
    const bool enabled = (t.r->state & ZVI_CH_STATE_ENABLED) != 0;
    if (verb == Verb::enable && enabled)
        return zvi::raise(site, ZV_ERR_TRANS_CH_ALREADY_ACTIVE);
    if (verb == Verb::disable && !enabled)
        return zvi::raise(site, ZV_ERR_TRANS_CH_NOT_ACTIVE);
    if (verb == Verb::remove && enabled)
        return zvi::raise(site, ZV_ERR_CH_NOT_DISABLED);
    return ZV_OK;
}

/* Steps 1-4: `back_end(site, t)` is the family's step 4. */
template <class Target, class BackEnd>
ZV_status verb_target(const zvi::Site &site, const ZVI_channel_ref *ref, ZV_U32 subtype, Verb verb, Target &t,
                      BackEnd back_end)
{
    if (ZV_status s = created(site, ref, subtype, verb, t); ZV_ERROR_P(s))
        return s;
    return back_end(site, t);
}

/* The back end a channel runs on (its `flags` with the family's two bits):
   a ZMUX channel answers `zmux_refusal` (not served yet), one on neither is a
   driver fault. */
inline ZV_status tdm_back_end(const zvi::Site &site, ZV_U32 flags, ZV_U32 zmux_bit, ZV_U32 tdm_bit,
                              ZV_U32 zmux_refusal = ZV_ERR_NOT_IMPLEMENTED)
{
    if (flags & zmux_bit)
        return zvi::raise(site, zmux_refusal);
    if (!(flags & tdm_bit))
        return zvi::raise(site, ZV_ERR_ZDRV);
    return ZV_OK;
}

/* The channel's TMR slots up as their first user and down as their last. */
template <class Ctx>
ZV_status tmr_up(ZV_U32 chip, ZVI_tdi_trans_device &d, ZVI_tdi_port_record &p, const Ctx &c)
{
    return ZVI_TransTmrUp(chip, &d, &p, c.tmr_set, 0);
}

constexpr ZV_U8 kTmrOff = 0x0A;

template <class Ctx>
void tmr_down(ZV_U32 chip, ZVI_tdi_trans_device &d, ZVI_tdi_port_record &p, const Ctx &c)
{
    ZVI_TransTmrDown(chip, &d, &p, c.tmr_set, kTmrOff);
}

/* The slots over the device's TMR info list: the nodes as c.tmr_set, the slot map as c.slot_map. */
template <class Ctx>
ZV_status map_slots(ZVI_tdi_trans_device &d, ZV_U32 count, const ZV_U32 *slots, Ctx &c)
{
    ZVI_tmr_info *nodes[32] = {};
    ZV_U32 n = 0;
    if (ZV_status s = ZVI_MapSlotsToReg(d.tmr, count, slots, nodes, &n, &c.slot_map); ZV_ERROR_P(s))
        return s;
    for (ZV_U32 i = 0; i < n; i++)
        if (nodes[i] && nodes[i]->tmr < 64)
            c.tmr_set[nodes[i]->tmr / 32] |= 1u << (nodes[i]->tmr % 32);
    return ZV_OK;
}

} // namespace zvi::trans_tdm

#endif
