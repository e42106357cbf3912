/*
 * The public clock-recovery control calls of CESoP aggregations, the LRM
 * bits and last-CAS calls, and the routing of CESoP events (class 52).
 *
 * Each control call names a PSN2TDM CESoP aggregation (class 13, subtype
 * 12); its host entry gives the port interface (flag word bit 16), the PWE3
 * transmit channel and the timing word (bit 0 clock recovery configured,
 * bit 1 master, bits 2-12 the interface id). Every call holds the registry
 * lock from its first check after the handle's class to its return.
 */
#define ZVI_SOURCE "../sources/iw/pwe3/zvi_iw_cesop"
#include "core/zvi_status.h"

#include "iw/pwe3/clock_rec/zvi_clock_rec.h"

#include "core/system/zvi_cesop.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_registry_iw.h"
#include "iw/pwe3/zvi_iw_cesop.h"
#include "zdrv_iw_flow.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace zvi_crces {
namespace {

namespace cb = zvi::cesop_fiwt;

constexpr ZV_U32 kFramerFlag = 1u << 16;
constexpr ZV_U32 kNoChannel = 0xFFFFFFFFu; /* a TDM2PSN aggregation's channel word */
constexpr ZV_U32 kTimingConfigured = 1u, kTimingMaster = 2u, kTimingIdShift = 2, kTimingIdMask = 0x7FFu;
constexpr ZV_U32 kSwapPolls = 100, kSwapDelayUs = 5;
constexpr ZV_U32 kLrmByte = 30;
constexpr ZV_U8 kNoLrm = 255;
constexpr ZV_U32 kNoTag = 0xFFFFFFFFu;
constexpr ZV_U32 kEventAggregation = 0xFFC0u, kEventChannel = 0x18u;
constexpr ZV_U32 kZmuxSerialLast = 3;    /* channel events of serials 0-3: ZMUX transparent devices */
constexpr ZV_U32 kZmuxTransDevice = 25;  /* device handle subtype of a ZMUX transparent device */

ZV_status cr_raise(const char *call, ZV_U32 line, ZV_U32 code) { return ZVI_DebugCallback(ZVI_SOURCE, call, line, code); }
#define CR_FAIL(code) cr_raise(call, __LINE__, (code))

bool cr_agg_handle(ZV_handle h)
{
    return zvi::handle_class(h) == ZVI_HANDLE_IW_FLOW_AGG && zvi::handle_subtype(h) == ZV_IW_FLOW_AGG_CESOP;
}

ZV_U32 cr_port_interface(const ZVI_iw_flow_agg_entry &e)
{
    return (e.circuit_words[1] & kFramerFlag) ? ZVI_CESOP_IF_FRAMER : ZVI_CESOP_IF_TDM;
}

ZV_U32 cr_interface(const ZVI_iw_flow_agg_entry &e) { return e.circuit_words[0] >> kTimingIdShift & kTimingIdMask; }

/* What the common steps find. */
struct CrAgg {
    ZVI_iw_flow_agg_entry *entry = nullptr;
    ZVI_iw_cesop *cesop = nullptr;
    ZVI_clock_rec_registry *registry = nullptr;
    ZV_U32 port_interface = 0;
    ZV_U32 id = 0;
    ZV_handle channel = 0;
    ZVI_pwe3_channel_view view{};
};

/* Steps 2-5: the host entry, the timing bit (when asked), the CESoP record and the channel (when asked). */
ZV_status cr_common(const char *call, ZV_handle h, bool configured, bool channel, CrAgg &a)
{
    a.entry = ZVI_IwFlowAggEntry(h);
    if (!a.entry)
        return CR_FAIL(ZV_ERR_ZDRV);
    if (configured && !(a.entry->circuit_words[0] & kTimingConfigured))
        return CR_FAIL(ZV_ERR_CLOCK_REC_DISABLED_FOR_PW);
    a.port_interface = cr_port_interface(*a.entry);
    if (!ZVI_RegistryIwModesCheckCesop(zvi::handle_chip(h), a.port_interface))
        return CR_FAIL(ZV_ERR_IW_CESOP_UNDEFINED);
    if (ZV_status s = ZVI_RegistryIwCesopGet(&a.cesop, zvi::handle_chip(h), a.port_interface); ZV_ERROR_P(s))
        return s;
    a.registry = ZVI_ClockRecRegistryOf(a.cesop);
    a.id = cr_interface(*a.entry);
    a.channel = a.entry->service.host_value;
    if (channel) {
        const ZVI_pwe3_channel_ops *ops = ZVI_CesopPwe3Channel();
        if (!ops || !ops->view || ZV_ERROR_P(ops->view(a.channel, &a.view)) || !a.view.created)
            return CR_FAIL(ZV_ERR_ZDRV);
    }
    return ZV_OK;
}

ZV_status cr_channel_clock_rec(ZV_handle channel, ZV_U32 id, ZV_U32 enable)
{
    const ZVI_pwe3_channel_ops *ops = ZVI_CesopPwe3Channel();
    if (!ops || !ops->clock_rec_enable)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    return ops->clock_rec_enable(channel, id, enable);
}

/* What a control call asks of its aggregation before its own step. */
struct CrNeeds {
    bool configured;        /* the timing word's clock-recovery bit */
    bool channel;           /* the PWE3 channel's view */
    ZV_U32 argument_error;  /* the call's own argument refusal, checked after the handle (0: none) */
};

/* A control call (reported at the caller's `site`): the registry lock, the
   handle's class, the call's argument, the common steps, then `step` on what
   they found, all under the lock. */
template <class Step> ZV_status cr_locked(const zvi::Site &site, ZV_handle h, CrNeeds needs, Step step)
{
    const char *call = site.function;
    zvi::RegistryCall lock(site, zvi::Phase::Initialised);
    if (!lock)
        return lock.status();
    if (!cr_agg_handle(h))
        return CR_FAIL(ZV_ERR_CLOCK_REC_MASTER_FLOW_AGG);
    if (needs.argument_error)
        return CR_FAIL(needs.argument_error);
    CrAgg a;
    if (ZV_status s = cr_common(call, h, needs.configured, needs.channel, a); ZV_ERROR_P(s))
        return s;
    return step(a);
}

ZV_status cr_enable(const zvi::Site &site, ZV_handle h, ZV_U32 enable)
{
    /* An aggregation made without clock recovery has no interface of its own: interface 0 belongs to
       another pseudowire, so these calls are refused as the state query is. */
    return cr_locked(site, h, CrNeeds{true, true, 0},
                     [&](const CrAgg &a) { return cr_channel_clock_rec(a.channel, a.id, enable); });
}

/* The old master's channel, stopped; its FIWT loses TSPE and, when set, the differential timing bit. */
ZV_status cr_swap_stop(const char *call, ZV_handle old, const CrAgg &o, bool *differential)
{
    if (!o.view.ds1_index_valid)
        return CR_FAIL(ZV_ERR_ZDRV);
    if (ZV_status s = cr_channel_clock_rec(o.channel, o.id, 0); ZV_ERROR_P(s))
        return s;
    const uintptr_t f = ZVI_RegistryGetDpsFiwt(old);
    if (!f)
        return CR_FAIL(ZV_ERR_ZDRV);
    cb::Bits3::tspe.update(f, 0);
    *differential = cb::Bits1::timing.load(f) != 0;
    if (*differential)
        cb::Bits1::timing.update(f, 0);
    const ZVI_pwe3_channel_ops *ops = ZVI_CesopPwe3Channel();
    for (ZV_U32 k = 0; k < kSwapPolls; k++) {
        ZVI_pwe3_channel_view v{};
        if (ZV_ERROR_P(ops->view(o.channel, &v)) || !v.clock_rec_enabled)
            return ZV_OK;
        (void)ZVL_Delay(kSwapDelayUs);
    }
    ZVI_pwe3_channel_view v{};
    if (ZV_ERROR_P(ops->view(o.channel, &v)) || !v.clock_rec_enabled)
        return ZV_OK;
    return CR_FAIL(ZV_ERR_CLOCK_REC_OLD_MASTER_NOT_DISABLED);
}

/* Event context: the transmit channel's tag from the registry's record array. */
bool cr_tx_tag(ZV_U32 chip, ZV_U32 index, ZV_U32 *tag)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return false;
    const ZVI_channel_slot *slot = zvi::slot::TxChannel::slot(c, index);
    if (!slot)
        return false;
    *tag = slot->tag;
    return true;
}

/* The transmit channel of the ZMUX transparent device in table slot `slot` (device handle class 4, subtype
   25, index = slot): the record index of the created transmit channel made on it. A slot whose device has
   no transmit channel: ZV_ERR_ZMUX_TRANS_UNINITIALIZED, not raised (the event path runs in signal context
   and only drops what it cannot name). */
ZV_status ZVI_RegistryZmuxDeviceTxChannelIndexGet(ZV_U32 chip, ZV_U32 slot, ZV_U32 *index)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    const ZVI_channel_block *b = c ? &c.block().tx_channels : nullptr;
    const ZV_handle device = zvi::handle_make(ZVI_HANDLE_DEVICE, kZmuxTransDevice, chip, slot);
    for (ZV_U32 i = 0; b && b->slots && i < b->count; i++) {
        const ZVI_channel_record &r = b->slots[i].record;
        if ((r.state & ZVI_CH_STATE_EXISTS) && r.device == device) {
            *index = i;
            return ZV_OK;
        }
    }
    return ZV_STATUS_OF(ZV_ERR_ZMUX_TRANS_UNINITIALIZED);
}

} // namespace
} // namespace zvi_crces

using namespace zvi_crces;

extern "C" {

ZV_status ZV_CesopClockRecEnable(ZV_handle h) { return cr_enable(ZVI_SITE, h, 1); }

ZV_status ZV_CesopClockRecDisable(ZV_handle h) { return cr_enable(ZVI_SITE, h, 0); }

ZV_status ZV_CesopClockRecCommand(ZV_handle h, ZV_U32 command)
{
    const zvi::Site site = ZVI_SITE;
    const char *call = site.function;
    return cr_locked(site, h, CrNeeds{true, true, 0}, [&](const CrAgg &a) {
        /* the command is checked once the aggregation is found */
        if (command > ZV_CLOCK_REC_CMD_RESET_KEEP_HOLDOVER)
            return CR_FAIL(ZV_ERR_CLOCK_REC_INVALID_COMMAND);
        /* The reset runs in holdover. A holdover the application forced before is the state the command
           is for: it is not refused as already forced, and it stays forced after the reset, which
           rewrites control bits 1 whole. */
        ZV_U32 forced = 0;
        if (ZV_status s = ZVI_ClockRecHoldoverForced(a.id, a.registry, &forced); ZV_ERROR_P(s))
            return s;
        if (!forced)
            if (ZV_status s = ZVI_ClockRecHoldoverSet(a.id, a.registry); ZV_ERROR_P(s))
                return s;
        if (ZV_status s = cr_channel_clock_rec(a.channel, 0, 0); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_ClockRecTableReset(zvi::handle_chip(h), a.id, a.channel, 1); ZV_ERROR_P(s))
            return s;
        if (forced || command == ZV_CLOCK_REC_CMD_RESET_KEEP_HOLDOVER) {
            ZV_U32 kept = 0;
            if (ZV_status s = ZVI_ClockRecHoldoverForced(a.id, a.registry, &kept); ZV_ERROR_P(s))
                return s;
            if (!kept)
                if (ZV_status s = ZVI_ClockRecHoldoverSet(a.id, a.registry); ZV_ERROR_P(s))
                    return s;
        }
        return cr_channel_clock_rec(a.channel, a.id, 1);
    });
}

ZV_status ZV_CesopClockRecStateGet(ZV_handle h, ZV_clock_rec_state *state)
{
    return cr_locked(ZVI_SITE, h, CrNeeds{true, false, state ? 0u : ZV_U32{ZV_ERR_NULL_PTR}},
                     [&](const CrAgg &a) { return ZVI_ClockRecStateGet(a.id, a.registry, state); });
}

ZV_status ZV_CesopClockRecHoldoverForce(ZV_handle h, ZV_U32 clear)
{
    return cr_locked(ZVI_SITE, h, CrNeeds{true, false, 0}, [&](const CrAgg &a) {
        return clear == 0 ? ZVI_ClockRecHoldoverSet(a.id, a.registry) : ZVI_ClockRecHoldoverClear(a.id, a.registry);
    });
}

/* The inner steps of the swap, under the lock; errors are reported under this name. */
ZV_status ZVI_CesopClockRecMasterSwap(ZV_handle old, ZV_handle fresh)
{
    const char *call = __func__;
    /* 2. */
    CrAgg o;
    o.entry = ZVI_IwFlowAggEntry(old);
    if (!o.entry)
        return CR_FAIL(ZV_ERR_ZDRV);
    o.port_interface = cr_port_interface(*o.entry);
    if (!ZVI_RegistryIwModesCheckCesop(zvi::handle_chip(old), o.port_interface) ||
        ZV_ERROR_P(ZVI_RegistryIwCesopGet(&o.cesop, zvi::handle_chip(old), o.port_interface)))
        return CR_FAIL(ZV_ERR_IW_CESOP_UNDEFINED);
    o.registry = ZVI_ClockRecRegistryOf(o.cesop);
    if (!o.registry)
        return CR_FAIL(ZV_ERR_CLOCK_REC_REGISTRY_UNDEFINED);
    if (!(o.entry->circuit_words[0] & kTimingConfigured))
        return CR_FAIL(ZV_ERR_CLOCK_REC_DISABLED_FOR_PW);
    /* The role moves from the interface's master: a slave in its place would make a second master beside
       the one that runs, and the two would wait for each other's slaves at their deletes for good. */
    if (!(o.entry->circuit_words[0] & kTimingMaster))
        return CR_FAIL(ZV_ERR_CLOCK_REC_MASTER_FLOW_AGG);
    /* 3. */
    ZVI_iw_flow_agg_entry *n = ZVI_IwFlowAggEntry(fresh);
    if (!n)
        return CR_FAIL(ZV_ERR_ZDRV);
    if (cr_port_interface(*n) != o.port_interface)
        return CR_FAIL(ZV_ERR_IW_CESOP_NEW_MASTER_PORT_IF_NOT_AS_OLD_MASTER);
    /* The new master is a pseudowire of the old master's interface, its master or a slave: a pseudowire
       without clock recovery, or one of another interface, would leave this interface running on nothing
       and the other without its master (or with two). Refused before anything changes. */
    o.id = cr_interface(*o.entry);
    if (n->service.host_value == kNoChannel || !(n->circuit_words[0] & kTimingConfigured))
        return CR_FAIL(ZV_ERR_CLOCK_REC_DISABLED_FOR_PW);
    if (cr_interface(*n) != o.id)
        return CR_FAIL(ZV_ERR_CLOCK_REC_IF_ID_INVALID);
    /* The new master's channel and entry (step 7's and 8's checks) before the old one stops. */
    const ZVI_pwe3_channel_ops *ops = ZVI_CesopPwe3Channel();
    const ZV_handle channel = n->service.host_value;
    ZVI_pwe3_channel_view nv{};
    if (!ops || !ops->view || ZV_ERROR_P(ops->view(channel, &nv)) || !nv.created || !nv.ds1_index_valid)
        return CR_FAIL(ZV_ERR_ZDRV);
    const uintptr_t nf = ZVI_RegistryGetDpsFiwt(fresh);
    if (!nf)
        return CR_FAIL(ZV_ERR_ZDRV);
    /* 4.-6. */
    o.channel = o.entry->service.host_value;
    if (ZV_ERROR_P(ops->view(o.channel, &o.view)) || !o.view.created)
        return CR_FAIL(ZV_ERR_ZDRV);
    bool differential = false;
    if (ZV_status s = cr_swap_stop(call, old, o, &differential); ZV_ERROR_P(s))
        return s;
    /* 7. */
    if (ZV_status s = ZVI_TransPwe3TxChannelClockRec(channel, o.id, cb::Word13::payload.load(nf), 0); ZV_ERROR_P(s))
        return s;
    /* 8. */
    cb::Bits3::tspe.update(nf, 1);
    if (!ops->set_timing)
        return CR_FAIL(ZV_ERR_ZDRV);
    if (ZV_status s = ops->set_timing(channel, n->circuit_words[0] >> 13, o.id, differential ? 1u : 0u, 0);
        ZV_ERROR_P(s))
        return s;
    if (differential)
        cb::Bits1::timing.update(nf, 1);
    /* 9. */
    if (ZV_status s = cr_channel_clock_rec(channel, o.id, 1); ZV_ERROR_P(s))
        return s;
    /* 10. */
    o.entry->circuit_words[0] &= ~kTimingMaster;
    n->circuit_words[0] = (n->circuit_words[0] & ~(kTimingIdMask << kTimingIdShift)) | o.id << kTimingIdShift |
                          kTimingConfigured | kTimingMaster;
    return ZV_OK;
}

ZV_status ZV_CesopClockRecMasterSwap(ZV_handle old, ZV_handle fresh)
{
    const char *call = __func__;
    if (!cr_agg_handle(old) || !cr_agg_handle(fresh))
        return CR_FAIL(ZV_ERR_CLOCK_REC_MASTER_FLOW_AGG);
    zvi::RegistryCall lock(ZVI_SITE, zvi::Phase::Initialised);
    if (!lock)
        return lock.status();
    return ZVI_CesopClockRecMasterSwap(old, fresh);
}

ZV_U8 ZV_CesopLrmBitsGet(ZV_handle channel)
{
    if (zvi::handle_class(channel) != ZVI_HANDLE_TX_CHANNEL)
        return kNoLrm;
    zvi::RegistryCall lock(ZVI_SITE, zvi::Phase::Initialised);
    if (!lock)
        return kNoLrm;
    const ZVI_pwe3_channel_ops *ops = ZVI_CesopPwe3Channel();
    ZVI_pwe3_channel_view v{};
    if (!ops || !ops->view || ZV_ERROR_P(ops->view(channel, &v)) || !v.created)
        return kNoLrm;
    const uintptr_t qat = ZVI_RegistryIwCesopQatGet(zvi::handle_chip(channel), &v);
    return qat ? zvl_be_load8(qat + kLrmByte) : kNoLrm;
}

ZV_status ZV_CesopSendLastCas(ZV_handle channel, ZV_handle h)
{
    const char *call = __func__;
    zvi::RegistryCall lock(ZVI_SITE, zvi::Phase::AfterSysCommit);
    if (!lock)
        return lock.status();
    if (zvi::handle_class(channel) != ZVI_HANDLE_RX_CHANNEL)
        return CR_FAIL(ZV_ERR_HANDLE);
    const ZVI_pwe3_channel_ops *ops = ZVI_CesopPwe3Channel();
    ZVI_pwe3_channel_view v{};
    if (!ops || !ops->view || ZV_ERROR_P(ops->view(channel, &v)) || !v.created)
        return CR_FAIL(ZV_ERR_HANDLE);
    if (!ZVI_IwFlowAggEntry(h))
        return CR_FAIL(ZV_ERR_ZDRV);
    const uintptr_t fiwt = ZVI_RegistryGetDpsFiwt(h);
    if (!fiwt)
        return CR_FAIL(ZV_ERR_ZDRV);
    if (!ops->commands_set)
        return CR_FAIL(ZV_ERR_ZDRV);
    const ZV_U32 chip = zvi::handle_chip(channel);
    ZV_U32 command = 0, data = 0;
    if (ZV_status s = ops->commands_set(chip, channel, fiwt, &command, &data); ZV_ERROR_P(s))
        return s;
    return ZVI_HostCommand(chip, command, data);
}

ZV_status ZVI_TransPwe3TxChannelClockRec(ZV_handle channel, ZV_U32 id, ZV_U32 payload_size, ZV_U32 mode)
{
    const ZVI_pwe3_channel_ops *ops = ZVI_CesopPwe3Channel();
    ZVI_pwe3_channel_view v{};
    if (!ops || !ops->view || !ops->clock_rec_check || ZV_ERROR_P(ops->view(channel, &v)) || !v.created)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ZV_status s = ops->clock_rec_check(channel, payload_size); ZV_ERROR_P(s))
        return s;
    return ZVI_ClockRecTableReset(zvi::handle_chip(channel), id, channel, mode);
}

ZV_U32 ZVI_CesopDispatchEvent(ZV_U32 chip, ZV_U32 w0, ZV_U32 w1, ZV_U32 serial, const ZVI_event_roles *roles)
{
    if (!roles || !ZVI_CesopInitialized(chip))
        return 0;
    const ZV_U32 index = w1 >> 16;
    if (w0 & kEventAggregation) {
        const ZVI_iw_flow_agg_entry *e = ZVI_RegistryFiwt(chip, index);
        if (!e)
            return 1;
        if (roles->rx)
            roles->rx(e->tag, w0, w1);
        return 1;
    }
    const bool tdm = serial >= 44 && serial <= 75, zmux = serial <= kZmuxSerialLast;
    if ((w0 & kEventChannel) && (tdm || zmux)) {
        /* the channel index names the transmit channel: through the TDM port's transparent device (bounded
           by its map), or as the ZMUX transparent device whose transmit channel it is */
        ZV_U32 tx = 0, tag = 0;
        const ZV_status s =
            tdm ? zvi::module_call<&ZVI_event_ops::trans_event_channel>(ZV_status{ZV_STATUS_OF(ZV_ERR_DEVICE)}, chip,
                                                                         4 + (serial - 44) / 2, 1u, index, 0u, &tx)
                : ZVI_RegistryZmuxDeviceTxChannelIndexGet(chip, index, &tx);
        /* a lookup that fails ends the routing with its error class: the event names no channel, and the
           status callback is for events that name none by their kind */
        if (ZV_ERROR_P(s))
            return s;
        if (!cr_tx_tag(chip, tx, &tag))
            return ZV_STATUS_OF(ZV_ERR_HANDLE);
        if (roles->rx)
            roles->rx(tag, w0, w1);
        return 1;
    }
    if (roles->st)
        roles->st(kNoTag, w0, w1);
    return 1;
}

ZV_U32 ZVI_CesopSocketMode(ZV_U32 chip)
{
    ZV_U32 enabled = 0;
    return ZV_ERROR_P(ZVI_RegistryIwModesCheckCesopClockRecSocketModeEnabled(chip, &enabled)) ? 0u : enabled;
}

} // extern "C"
