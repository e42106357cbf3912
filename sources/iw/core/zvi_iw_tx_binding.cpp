/*
 * Transmit bindings, QAT entries and WRED statistics (see zvi_iw_tx_binding.h).
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_tx_binding"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_tx_binding.h"

#include <cstring>

#include "core/features/zvi_dps.h"
#include "core/system/zvi_module_records.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_capability.h"
#include "core/zvi_channel.h"
#include "core/zvi_channel_api.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_enet_common.h"
#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_pq.h"
#include "iw/core/zvi_registry_iw.h"
#include "zvl_platform.h"

namespace {

namespace q = zvi::qat;
using TxOO = ZVI_service_ops;
using CS = ZVI_channel_service_ops;

constexpr ZV_U32 kTxWholeEntry = ZV_IW_TX_BIND_CREATE; /* the mask a create writes with: every field */
constexpr ZV_U32 kTxEveryField = ZV_IW_TX_BIND_MOD_QUEUE | ZV_IW_TX_BIND_MOD_SINGLE_FLOW | ZV_IW_TX_BIND_MOD_THRESHOLD |
                                 ZV_IW_TX_BIND_MOD_ECN | ZV_IW_TX_BIND_MOD_STATISTICS | ZV_IW_TX_BIND_MOD_FR_FIRST |
                                 ZV_IW_TX_BIND_MOD_FR_SECOND | ZV_IW_TX_BIND_MOD_PROFILE | ZV_IW_TX_BIND_MOD_CODE;
constexpr ZV_U32 kTxBound = ZVI_CH_STATE_PQ_COUNT;  /* state bit 4: bound, counted in its PQ block */
constexpr ZV_U32 kFlagWred = 0x2u;                /* flags bit 1: holds a WRED statistics block */
constexpr ZV_U32 kFlags2HwFlow = 0x8u;            /* second flag word bit 3: hardware fast flow */
constexpr ZV_U32 kFlags2Refused = 0x10u;          /* bit 4: a refused flow */
constexpr ZV_U16 kTxIwChannel = 0x0800;             /* mode_word bit 11: created for interworking */
constexpr ZV_U32 kHostPortGroup = 17;             /* the interworking host channels' port group */
constexpr ZV_U32 kCapabilityHalves = 4;           /* queue words written as two 16-bit halves */
constexpr ZV_U32 kFeatureWred = 46;
constexpr ZV_U32 kLagDevice = 17;                 /* class-24 subtypes */
constexpr ZV_U32 kTxEnetBondingGroup = 18;
constexpr ZV_U32 kTxNone = 0xFFFFFFFFu;
constexpr ZV_U32 kResetPauseUs = 100;

/* A transmit channel over a shaping group goes through the mixed (HSPI)
   flow: the packet module knows its channels' shaping. */
ZV_U32 over_shaping_group(ZVI_channel_record *r) { return zvi::module_value<&TxOO::packet_over_shaping_group>(0, r); }

/* QAT flags. */
constexpr ZV_U32 kQatWred = 0x8000, kQatSingle = 0x4000, kQatEcn = 0x2000, kQatCounting = 0x1000;
constexpr ZV_U32 kQatOwnRate = 0x0800, kQatCidBit = 0x0200, kQatCode = 0x0100, kQatDeviceShaped = 0x0080;
constexpr ZV_U32 kQatGroupLink = 0x0040, kQatHwFlow = 0x0020;
constexpr ZV_U32 kRateUnit = 32; /* shaping words count in units of 32 */
constexpr ZV_U32 kQatProfile = 0x001F;

bool cid_class(ZV_U32 cls) { return cls == ZVI_HANDLE_CID_GROUP || cls == ZVI_HANDLE_TX_CID; }

bool tx_class(ZV_U32 cls) { return cls == ZVI_HANDLE_TX_CHANNEL || cid_class(cls); }

/* A CID group or transmit CID as a binding reads it (the AAL row's). */
ZV_status cid_tx(const zvi::Site &site, ZV_handle cid, ZVI_cid_tx *out)
{
    *out = ZVI_cid_tx{};
    return zvi::module_call<&TxOO::aal2_cid_tx>(zvi::unconfigured(site, "ZVI_Aal2CidTx", ZV_ERR_UNIMPLEMENTED), cid,
                                                out);
}

ZV_status cid_mark(const zvi::Site &site, ZV_handle cid, ZV_U32 marks)
{
    return zvi::module_call<&TxOO::aal2_cid_tx_mark>(
        zvi::unconfigured(site, "ZVI_Aal2CidTxMark", ZV_ERR_UNIMPLEMENTED), cid, marks);
}

ZVI_channel_record *tx_record(ZV_handle channel)
{
    if (zvi::handle_class(channel) != ZVI_HANDLE_TX_CHANNEL)
        return nullptr;
    return zvi::find<zvi::slot::TxChannel>(zvi::handle_chip(channel), zvi::handle_index(channel));
}

bool fast(ZV_handle channel) { return ZVI_ChannelIsFastByHandle(channel) != 0; }

bool present(ZV_U32 address) { return address != 0 && address != kTxNone; }

/* ---- the bound mark and the PQ count, once per channel -------------------------------- */

/* Marks the channel bound and counts it in its PQ block, unless a binding
   already did. */
ZV_status mark_bound(ZVI_channel_record &r)
{
    if (r.state & kTxBound)
        return ZV_OK;
    if (zvi::handle_class(r.pq_counter) == ZVI_HANDLE_PRIORITY_QUEUE)
        if (ZV_status s = ZVI_IwPQChCounterIncrement(r.pq_counter); ZV_ERROR_P(s))
            return s;
    r.state |= kTxBound;
    return ZV_OK;
}

/* A modify changes a binding the channel has: an interworking channel that
   no binding marked has nothing to modify, and a modify must not bind it. (A
   channel that is missing or not made for interworking is the workers' to
   refuse; a CID group's queue is looked at by the plain writer, which reads
   the group.) */
ZV_status tx_check_bound(const zvi::Site &site, ZV_handle channel)
{
    const ZVI_channel_record *r = tx_record(channel);
    /* A fast channel binds through its FMU flow, interworking mode or not. */
    if (r && (r->state & ZVI_CH_STATE_EXISTS) && ((r->mode_word & kTxIwChannel) || fast(channel)) &&
        !(r->state & kTxBound))
        return zvi::raise(site, ZV_ERR_IW_CHANNEL_NOT_BOUND);
    return ZV_OK;
}

/* A public binding's outcome: a refused first binding gives back the mark
   and the count it took, so the channel is as it was. A CID binding's
   channel is its group's, known once the QAT writer read the CID. */
struct FirstBinding {
    ZVI_channel_record *record = nullptr;
    bool was_bound = false;
    explicit FirstBinding(ZV_handle channel) { watch(tx_record(channel)); }
    void watch(ZVI_channel_record *r)
    {
        if (!record && r) {
            record = r;
            was_bound = (r->state & kTxBound) != 0;
        }
    }
    ZV_status result(ZV_status s) const
    {
        if (ZV_ERROR_P(s) && record && !was_bound && (record->state & kTxBound)) {
            if (zvi::handle_class(record->pq_counter) == ZVI_HANDLE_PRIORITY_QUEUE)
                (void)ZVI_IwPQChCounterDecrement(record->pq_counter);
            record->state &= ~kTxBound;
        }
        return s;
    }
};

/* The plain QAT writer of a public binding, which hands its guard the
   channel a CID binds. */
ZV_status ZVI_IwTxBindingCreate(ZV_handle channel, ZV_U32 type, ZV_U32 make, ZV_U32 mask,
                                const ZV_tx_binding *config, FirstBinding *scope);

/* ---- QAT entries ----------------------------------------------------------------------- */

struct QatPlace {
    ZV_U32 group = 0;
    uintptr_t entry = 0;
};

/* Where a transmit channel of port group `group` has its QAT entry (none
   when its group keeps no QAT or the channel lies beyond it); false for a
   group that is no port group. */
bool qat_in_group(ZV_handle channel, ZV_U32 group, QatPlace *out)
{
    const ZV_U32 chip = zvi::handle_chip(channel);
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    const ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    if (!c || !groups || group >= ZVI_PORT_GROUPS || group >= ZVI_CHANNEL_GROUPS)
        return false;
    out->group = group;
    const ZVI_port_group &g = groups[group];
    const ZV_U32 base = c.block().tx_channels.group[group].base;
    const ZV_U32 index = zvi::handle_index(channel);
    if (g.qat != 0 && index >= base && index - base < g.tx_channels)
        out->entry = g.qat + uintptr_t{index - base} * ZVI_QAT_ENTRY_BYTES;
    return true;
}

ZV_status qat_place(ZV_handle channel, QatPlace *out)
{
    *out = QatPlace{};
    if (zvi::handle_class(channel) != ZVI_HANDLE_TX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZV_U32 group = kHostPortGroup;
    if (zvi::handle_subtype(channel) != ZVI_CH_IW_HOST)
        if (ZV_status s = ZVI_ChannelPortGroupIndexGet(&group, channel); ZV_ERROR_P(s))
            return s;
    return qat_in_group(channel, group, out) ? ZV_status{ZV_OK} : ZVI_ERROR(ZV_ERR_ZDRV);
}

/* The same where no entry is an answer, not a failure: raises nothing. A
   channel outside the port groups has no entry (an internal-switching
   channel, whose record keeps its class's subtype where the group goes). */
bool qat_locate(ZV_handle channel, QatPlace *out)
{
    *out = QatPlace{};
    if (zvi::handle_class(channel) != ZVI_HANDLE_TX_CHANNEL)
        return false;
    ZV_U32 group = kHostPortGroup;
    if (zvi::handle_subtype(channel) != ZVI_CH_IW_HOST) {
        const ZVI_channel_record *r = zvi::find<zvi::slot::TxChannel>(zvi::handle_chip(channel),
                                                                      zvi::handle_index(channel));
        if (!r)
            return false;
        group = r->state >> ZVI_CH_STATE_GROUP_SHIFT;
    }
    return qat_in_group(channel, group, out);
}

ZV_U32 qat_index(ZV_handle channel)
{
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(channel));
    QatPlace p;
    if (!c || !qat_locate(channel, &p))
        return 0;
    return zvi::handle_index(channel) - c.block().tx_channels.group[p.group].base;
}

bool halves(ZV_U32 chip)
{
    ZV_U32 v = 0;
    return !ZV_ERROR_P(ZVI_CapabilityRead(chip, kCapabilityHalves, &v)) && v != 0;
}

/* A queue word: whole, or as two 16-bit halves, high half first. */
void store_queue_word(ZV_U32 chip, uintptr_t at, ZV_U32 word)
{
    if (halves(chip)) {
        zvl_be_store16(at, static_cast<ZV_U16>(word >> 16));
        zvl_be_store16(at + 2, static_cast<ZV_U16>(word));
    } else {
        zvl_be_store32(at, word);
    }
}

ZV_U32 tx_merge(ZV_U32 fresh, ZV_U32 old, ZV_U32 set) { return (fresh & set) | (old & ~set & 0xFFFF); }

/* An HDLC or Ethernet channel over a shaping group is linked into the
   group by its packet FTD (software mode); a hardware-mode group leaves it
   without one. */
ZV_U32 shaping_group_flag(ZVI_channel_record &r)
{
    const ZV_U32 type = zvi::handle_subtype(r.handle);
    if ((type != ZVI_CH_HDLC && type != ZVI_CH_ENET) || !over_shaping_group(&r))
        return 0;
    const ZV_U32 link = r.ftd_set[ZVI_CH_FTD_PKT].ftd;
    return link != 0 && link != kTxNone ? kQatGroupLink : 0;
}

/* What the channel's own shaping gives its QAT entry (mask bit 0x01): a
   serial channel of port groups 5-6 or an AAL5 channel of group 0 shaped
   through its device flags 0x0080 with its rate byte; any other channel of
   group 0 decides 0x0800 (kept when the entry is a CID group's) and, when
   it shapes at its own rate, flags it with its rate word. */
struct OwnShaping {
    ZV_U32 flags = 0;
    ZV_U32 decided = 0; /* flags the rule decides, set or clear */
    ZV_U32 word = 0;    /* the shaping word */
    bool own_rate = false;
};
OwnShaping own_shaping(ZV_handle channel, const ZVI_channel_record &r, ZV_U32 old_flags)
{
    QatPlace p;
    if (!qat_locate(channel, &p))
        return {};
    const ZV_U32 type = zvi::handle_subtype(channel);
    const bool serial = (p.group == 5 || p.group == 6) && type == ZVI_CH_HDLC;
    const bool aal5 = p.group == 0 && type == ZVI_CH_AAL5;
    if ((serial || aal5) && (r.tx_shaping & ZVI_CH_SHAPE_BY_DEVICE))
        return {kQatDeviceShaped, kQatDeviceShaped, ZV_U32{r.rate_byte} * kRateUnit, false};
    if (p.group != 0)
        return {};
    OwnShaping o;
    o.decided = (old_flags & kQatCidBit) ? 0 : kQatOwnRate;
    if (r.tx_shaping & ZVI_CH_SHAPE_OWN_RATE) {
        o.flags = kQatOwnRate;
        o.decided = kQatOwnRate;
        o.word = ZV_U32{r.rate_word} * kRateUnit;
        o.own_rate = true;
    }
    return o;
}

/* The QAT entry's flag word (set whole at create, merged under the modify's
   bits after) and its two queue words, as the plain and ECN-G bindings write
   them. */
void write_flags_and_queues(ZV_U32 chip, uintptr_t e, ZVI_channel_record &r, bool create, ZV_U32 mask,
                            ZV_U32 flags, ZV_U32 first, ZV_U32 second)
{
    if (create) {
        flags |= shaping_group_flag(r);
        q::Queue::store(e, 1);
        q::Word7::flags.update(e, flags);
    } else {
        ZV_U32 set = 0;
        if (mask & ZV_IW_TX_BIND_MOD_STATISTICS)
            set |= kQatCounting;
        if (mask & ZV_IW_TX_BIND_MOD_ECN)
            set |= kQatEcn;
        if (mask & ZV_IW_TX_BIND_MOD_SINGLE_FLOW)
            set |= kQatSingle;
        q::Word7::flags.update(e, tx_merge(flags, q::Word7::flags.load(e), set));
    }
    if (mask & ZV_IW_TX_BIND_MOD_QUEUE)
        store_queue_word(chip, e + q::First::offset, first);
    store_queue_word(chip, e + q::Second::offset, second);
}

/* ---- channel checks ------------------------------------------------------------------- */



ZV_status tx_check_config(const zvi::Site &site, const void *config)
{
    return config ? ZV_status{ZV_OK} : zvi::raise(site, ZV_ERR_CONFIG);
}

ZV_status wred_allowed(const zvi::Site &site, ZV_handle channel)
{
    const ZV_U32 chip = zvi::handle_chip(channel);
    if (!ZVI_RegistryIwModesCheck(chip, ZVI_IW_MODE_CONGESTION_V1))
        return zvi::raise(site, ZV_ERR_IW_MCPT_NOT_ALLOCATED);
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeatureWred))
        return zvi::raise(site, ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    if (zvi::handle_class(channel) != ZVI_HANDLE_TX_CHANNEL)
        return zvi::raise(site, ZV_ERR_UNIMPLEMENTED);
    const ZVI_channel_record *r = tx_record(channel);
    if (r && zvi::handle_class(r->device) == ZVI_HANDLE_DEVICE_2 && zvi::handle_subtype(r->device) == kLagDevice)
        return zvi::raise(site, ZV_ERR_SW_WRED_OVER_LAG_UNSUPPORTED);
    return ZV_OK;
}

/* Type 1 read in the type-5 layout, with the statistics flag 0. */
ZV_tx_binding as_type5(ZV_U32 type, const ZV_tx_binding &c)
{
    ZV_tx_binding w = c;
    if (type == ZV_IW_TX_BINDING_WRED)
        w.statistics = 0;
    return w;
}

/* WRED bindings: a channel on a hardware fast flow binds its FMU flow first. */
ZV_status wred_fast_flow(const zvi::Site &site, ZV_handle channel)
{
    const ZVI_channel_record *r = tx_record(channel);
    if (!r || !(r->flags2 & kFlags2HwFlow))
        return ZV_OK;
    const ZVI_device_record *d = ZVI_DeviceRecordGet(r->device);
    if (d && ZVI_HwL2piUsesPB(zvi::handle_chip(channel), d))
        return zvi::raise(site, ZV_ERR_THIS_DEVICE_DOES_NOT_SUPPORT_WRED);
    return ZVI_IwTxBindingFastCreate(channel, 1, kTxWholeEntry, ZVI_TX_DROP_WRED, ZVI_FmuMaxThresholdGet());
}

/* The WRED statistics list of the chip. */
struct WredList {
    ZVI_iw_wred_stat_block *block = nullptr;
    uintptr_t host(ZV_U32 offset) const { return block->host_offset + offset; }
};

/* The DCI mode of a channel's device: its flow-mode byte; 0 when the
   device has none (no record, or single flow). */
ZV_U32 dci_mode(ZV_handle device)
{
    const ZV_U32 m = ZVI_GetDeviceFlowmode(device);
    return m == 0xFFFFFFFFu ? 0u : m;
}

} // namespace

extern "C" {

/* ---- public calls ---------------------------------------------------------------------- */

ZV_status ZV_IwTxBindingCreate(ZV_handle tx_channel, ZV_U32 type, void *config)
{
    const zvi::Site site = ZVI_SITE;
    zvi::RegistryCall call(site, zvi::Phase::AfterDriverInit, zvi::handle_chip(tx_channel));
    if (!call)
        return call.status();
    return ZVI_IwCreateTxBinding(tx_channel, type, config);
}

ZV_status ZV_IwTxBindingModify(ZV_handle tx_channel, ZV_U32 command_mask, ZV_U32 type, void *config)
{
    const zvi::Site site = ZVI_SITE;
    zvi::RegistryCall call(site, zvi::Phase::AfterDriverInit, zvi::handle_chip(tx_channel));
    if (!call)
        return call.status();
    if (ZV_status s = tx_check_config(site, config); ZV_ERROR_P(s))
        return s;
    if (!tx_class(zvi::handle_class(tx_channel)))
        return zvi::raise(site, ZV_ERR_HANDLE);
    const auto *c = static_cast<const ZV_tx_binding *>(config);
    /* An all-ones modify names every field a modify may change (the
       hardware-flow set and clear bits are two actions, not fields, and stay
       out). */
    if (command_mask == kTxWholeEntry && type != ZV_IW_TX_BINDING_CESOP && type != ZV_IW_TX_BINDING_ITDM)
        command_mask = kTxEveryField;
    FirstBinding scope(tx_channel);
    switch (type) {
    case ZV_IW_TX_BINDING_PLAIN:
        if (ZV_status s = tx_check_bound(site, tx_channel); ZV_ERROR_P(s))
            return s;
        if (fast(tx_channel))
            return scope.result(ZVI_IwTxBindingFastCreate(tx_channel, 0, command_mask, ZVI_TX_DROP_PLAIN,
                                                          c->max_threshold));
        return scope.result(ZVI_IwTxBindingCreate(tx_channel, type, 0, command_mask, c, &scope));
    case ZV_IW_TX_BINDING_WRED:
    case ZV_IW_TX_BINDING_WRED_STATS: {
        if (const auto g = zvi::get<zvi::slot::IwGlobal>(site, zvi::handle_chip(tx_channel)); !g)
            return g.status();
        if (ZV_status s = tx_check_bound(site, tx_channel); ZV_ERROR_P(s))
            return s;
        const ZV_tx_binding w = as_type5(type, *c);
        return scope.result(ZVI_IwTxBindingWredCreate(tx_channel, type, 0, command_mask, &w));
    }
    case ZV_IW_TX_BINDING_ECNG:
        if (ZV_status s = tx_check_bound(site, tx_channel); ZV_ERROR_P(s))
            return s;
        return scope.result(ZVI_IwTxBindingEcngCreate(tx_channel, 0, command_mask, c));
    case ZV_IW_TX_BINDING_CESOP:
        return zvi::module_call<&TxOO::iw_cesop_tx_modify>(
            zvi::unconfigured(site, "ZVI_IwCesopTxBindingModify", ZV_ERR_UNIMPLEMENTED), tx_channel, command_mask,
            config);
    case ZV_IW_TX_BINDING_ITDM:
        return zvi::module_call<&TxOO::iw_itdm_tx_modify>(
            zvi::unconfigured(site, "ZVI_IwItdmTxBindingModify", ZV_ERR_UNIMPLEMENTED), tx_channel, command_mask,
            config);
    case ZV_IW_TX_BINDING_MCP:
        if (!fast(tx_channel))
            return zvi::raise(site, ZV_ERR_HANDLE);
        if (ZV_status s = tx_check_bound(site, tx_channel); ZV_ERROR_P(s))
            return s;
        return scope.result(
            ZVI_IwTxBindingMcpCreate(tx_channel, 0, command_mask, static_cast<const ZV_tx_binding_fmu *>(config)));
    case ZV_IW_TX_BINDING_FMU_TAILDROP:
        if (!ZVI_FmuTaildropBindingIsEnabled())
            return zvi::raise(site, ZV_ERR_UNSUPPORTED);
        if (!fast(tx_channel))
            return zvi::raise(site, ZV_ERR_HANDLE);
        if (ZV_status s = tx_check_bound(site, tx_channel); ZV_ERROR_P(s))
            return s;
        return scope.result(ZVI_IwTxBindingFastCreate(tx_channel, 0, command_mask, ZVI_TX_DROP_FMU_TAILDROP,
                                                      static_cast<const ZV_tx_binding_fmu *>(config)->value));
    default:
        return zvi::raise(site, ZV_ERR_BAD_TX_BINDING_TYPE);
    }
}

ZV_status ZV_IwWredStatistics(ZV_handle tx_channel, ZV_iw_wred_stat *stats)
{
    const zvi::Site site = ZVI_SITE;
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(tx_channel));
    if (!call)
        return call.status();
    const ZV_U32 chip = zvi::handle_chip(tx_channel);
    const auto g = zvi::get<zvi::slot::IwGlobal>(site, chip);
    if (!g)
        return g.status();
    if (!stats)
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    const ZVI_channel_record *r = tx_record(tx_channel);
    if (!r)
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (!(r->flags & kFlagWred) || r->wred_index == 0)
        return zvi::raise(site, ZV_ERR_WRED_STAT_NOT_ALLOCATED);
    const WredList list{&g.value()->wred_stat_block};
    const uintptr_t block = list.host(r->wred_index);
    for (ZV_U32 grp = 0; grp < ZVI_WRED_GROUPS; grp++)
        for (ZV_U32 k = 0; k < ZVI_WRED_GROUP_COUNTERS; k++) {
            ZV_U32 *counter = stats->counter[grp * ZVI_WRED_GROUP_COUNTERS + k];
            const ZV_U32 now = zvl_be_load32(block + 4 * (8 * grp + k));
            if (now < counter[1])
                counter[0]++;
            counter[1] = now;
        }
    return ZV_OK;
}

ZV_status ZV_IwWredStatisticsReset(ZV_handle tx_channel, ZV_iw_wred_stat *stats)
{
    const zvi::Site site = ZVI_SITE;
    if (stats)
        std::memset(stats, 0, sizeof *stats);
    zvi::RegistryCall call(site, zvi::Phase::AfterDriverInit, zvi::handle_chip(tx_channel));
    if (!call)
        return call.status();
    const ZV_U32 chip = zvi::handle_chip(tx_channel);
    const auto g = zvi::get<zvi::slot::IwGlobal>(site, chip);
    if (!g)
        return g.status();
    const ZVI_channel_record *r = tx_record(tx_channel);
    if (!r)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (!(r->flags & kFlagWred))
        return zvi::raise(site, ZV_ERR_NO_WRED_STAT);
    const uintptr_t e = ZVI_IwQatEntry(tx_channel);
    if (!e)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (r->wred_index == 0)
        return zvi::raise(site, ZV_ERR_NO_WRED_STAT);
    const uintptr_t block = WredList{&g.value()->wred_stat_block}.host(r->wred_index);
    const auto clear = [block] {
        for (ZV_U32 w = 0; w < ZVI_WRED_BLOCK_BYTES / 4; w++)
            zvl_be_store32(block + 4 * w, 0);
    };
    if (q::Word7::counting.load(e)) {
        /* Counting pauses while the block is cleared under the firmware. */
        q::Word7::counting.update(e, 0);
        (void)ZVL_Delay(kResetPauseUs);
        clear();
        q::Word7::counting.update(e, 1);
    } else {
        clear();
    }
    return ZV_OK;
}

ZV_status ZV_PrintQat(ZV_handle channel, ZV_U32 level)
{
    (void)level;
    const zvi::Site site = ZVI_SITE;
    zvi::RegistryCall call(site, zvi::Phase::AfterDriverInit, zvi::handle_chip(channel));
    if (!call)
        return call.status();
    const ZV_U32 cls = zvi::handle_class(channel);
    if (cls == ZVI_HANDLE_TX_CHANNEL && zvi::handle_subtype(channel) == ZVI_CH_PWE3_TRANS)
        return zvi::raise(site, ZV_ERR_UNIMPLEMENTED);
    ZV_handle queue = channel;
    if (cid_class(cls)) {
        /* A CID's entry is its group's: the group channel's queue of the
           group's priority. */
        ZVI_cid_tx cid{};
        if (ZV_status s = cid_tx(site, channel, &cid); ZV_ERROR_P(s))
            return s;
        queue = cid.queue_channel;
    } else if (cls != ZVI_HANDLE_TX_CHANNEL) {
        return zvi::raise(site, ZV_ERR_HANDLE);
    }
    if (const uintptr_t e = queue ? ZVI_IwQatEntry(queue) : 0)
        for (ZV_U32 w = 0; w < ZVI_QAT_ENTRY_BYTES / 4; w++)
            (void)zvl_be_load32(e + 4 * w);
    return ZV_OK;
}

/* ---- dispatch ---------------------------------------------------------------------------- */

ZV_status ZVI_IwCreateTxBinding(ZV_handle channel, ZV_U32 type, void *config)
{
    const zvi::Site site = ZVI_SITE;
    const ZV_U32 chip = zvi::handle_chip(channel);
    const ZV_U32 cls = zvi::handle_class(channel);
    if (!tx_class(cls))
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (ZV_status s = tx_check_config(site, config); ZV_ERROR_P(s))
        return s;
    const bool wred = type == ZV_IW_TX_BINDING_WRED || type == ZV_IW_TX_BINDING_WRED_STATS;
    const bool enet = cls == ZVI_HANDLE_TX_CHANNEL && zvi::handle_subtype(channel) == ZVI_CH_ENET;
    /* A WRED binding's refusals come before the channel's enqueue flag
       changes. Its discipline lives in the channel's QAT entry, and an
       Ethernet port group has a QAT block only when a port of it shapes:
       such a channel is refused as a configuration the binding cannot
       take. */
    if (wred) {
        if (ZV_status s = wred_allowed(site, channel); ZV_ERROR_P(s))
            return s;
        if (enet && ZVI_IwQatEntry(channel) == 0)
            return zvi::raise(site, ZV_ERR_CONFIG);
    }
    if (enet)
        if (ZV_status s = ZVI_IwSetHwWredEnque(channel, chip, wred ? 1 : 0); ZV_ERROR_P(s))
            return s;
    if (ZV_status s = zvi::module_call<&TxOO::ces_tx_binding_check>(ZV_status{ZV_OK}, channel, type); ZV_ERROR_P(s))
        return s;

    const auto *c = static_cast<const ZV_tx_binding *>(config);
    FirstBinding scope(channel);
    switch (type) {
    case ZV_IW_TX_BINDING_PLAIN:
        if (fast(channel))
            return scope.result(ZVI_IwTxBindingFastCreate(channel, 1, kTxWholeEntry, ZVI_TX_DROP_PLAIN, c->max_threshold));
        return scope.result(ZVI_IwTxBindingCreate(channel, type, 1, kTxWholeEntry, c, &scope));
    case ZV_IW_TX_BINDING_WRED:
    case ZV_IW_TX_BINDING_WRED_STATS: {
        if (ZV_status s = wred_fast_flow(site, channel); ZV_ERROR_P(s))
            return scope.result(s);
        const ZV_tx_binding w = as_type5(type, *c);
        return scope.result(ZVI_IwTxBindingWredCreate(channel, type, 1, kTxWholeEntry, &w));
    }
    case ZV_IW_TX_BINDING_ECNG:
        return scope.result(ZVI_IwTxBindingEcngCreate(channel, 1, kTxWholeEntry, c));
    case ZV_IW_TX_BINDING_CESOP:
        return zvi::module_call<&TxOO::iw_cesop_tx_bind>(
            zvi::unconfigured(site, "ZVI_IwCesopTxBindingCreate", ZV_ERR_UNIMPLEMENTED), channel, config);
    case ZV_IW_TX_BINDING_ITDM:
        return zvi::module_call<&TxOO::iw_itdm_tx_bind>(
            zvi::unconfigured(site, "ZVI_IwItdmTxBindingCreate", ZV_ERR_UNIMPLEMENTED), channel, config);
    case ZV_IW_TX_BINDING_INDIRECT: {
        /* A CID of type 0 is no AAL0 channel. */
        if (cls != ZVI_HANDLE_TX_CHANNEL || zvi::handle_subtype(channel) != ZVI_CH_AAL0)
            return zvi::raise(site, ZV_ERR_HANDLE);
        const auto *ind = static_cast<const ZV_tx_binding_indirect *>(config);
        if (ZV_status s = zvi::module_call<&TxOO::iw_pwe3_aal0_tcpt_update>(
                zvi::unconfigured(site, "ZVI_Pwe3Aal0TcptUpdate", ZV_ERR_UNIMPLEMENTED), channel, ind->tcpt_word,
                ind->tcpt_flag);
            ZV_ERROR_P(s))
            return s;
        if (!tx_record(channel))
            return zvi::raise(site, ZV_ERR_CHANNEL);
        if (ZV_status s = tx_check_config(site, ind->plain); ZV_ERROR_P(s))
            return s;
        return scope.result(ZVI_IwTxBindingCreate(channel, type, 1, kTxWholeEntry, ind->plain, &scope));
    }
    case ZV_IW_TX_BINDING_MCP:
        if (!fast(channel))
            return zvi::raise(site, ZV_ERR_HANDLE);
        return scope.result(
            ZVI_IwTxBindingMcpCreate(channel, 1, kTxWholeEntry, static_cast<const ZV_tx_binding_fmu *>(config)));
    case ZV_IW_TX_BINDING_FMU_TAILDROP:
        if (!ZVI_FmuTaildropBindingIsEnabled())
            return zvi::raise(site, ZV_ERR_UNSUPPORTED);
        if (!fast(channel))
            return zvi::raise(site, ZV_ERR_HANDLE);
        return scope.result(ZVI_IwTxBindingFastCreate(channel, 1, kTxWholeEntry, ZVI_TX_DROP_FMU_TAILDROP,
                                                      static_cast<const ZV_tx_binding_fmu *>(config)->value));
    case ZV_IW_TX_BINDING_FAST_AND_QAT:
        /* The QAT step is the one that decides; what it would refuse (no
           QAT entry: an Ethernet port group has a QAT only when a port of it
           shapes; a threshold out of range) is refused before the FMU step
           binds the flow, so the refusal leaves nothing bound. */
        if (cls == ZVI_HANDLE_TX_CHANNEL && ZVI_IwQatEntry(channel) == 0)
            return zvi::raise(site, ZV_ERR_ZDRV);
        if (c->max_threshold >= ZV_IW_TX_THRESHOLD_LIMIT)
            return zvi::raise(site, ZV_ERR_IW_THRESHOLD_SIZE_TOO_LARGE);
        /* A channel without an FMU flow is bound through its QAT alone (the
           FMU step could only refuse it). A channel with one is bound through
           both: its FMU step's refusal is the call's answer, or the QAT would
           carry traffic into a flow that never took the binding. */
        if (const ZVI_channel_record *r = tx_record(channel); r && r->fmu)
            if (ZV_status s = ZVI_IwTxBindingFastCreate(channel, 1, kTxWholeEntry, ZVI_TX_DROP_PLAIN, c->max_threshold);
                ZV_ERROR_P(s))
                return scope.result(s);
        return scope.result(ZVI_IwTxBindingCreate(channel, type, 1, kTxWholeEntry, c, &scope));
    default:
        return zvi::raise(site, ZV_ERR_BAD_TX_BINDING_TYPE);
    }
}

/* ---- channel preparation and the fast binding ----------------------------------------------- */

ZV_status ZVI_PrepTxChannelForBind(ZV_handle channel, ZV_U32 single_flow, ZV_U32 *second_word, ZV_U32 *first_word,
                                   ZV_U32 drop_mode)
{
    const zvi::Site site = ZVI_SITE;
    *first_word = 0;
    *second_word = 0;
    const ZV_U32 cls = zvi::handle_class(channel);
    /* A CID group or transmit CID binds its group's channel, with the
       words of the CID's queue. */
    ZVI_cid_tx cid{};
    if (cid_class(cls))
        if (ZV_status s = cid_tx(site, channel, &cid); ZV_ERROR_P(s))
            return s;
    ZVI_channel_record *r = tx_record(cid_class(cls) ? cid.channel : channel);
    if (!r || !(r->state & ZVI_CH_STATE_EXISTS))
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (!((cid_class(cls) ? cid.channel_flags : r->mode_word) & kTxIwChannel))
        return zvi::raise(site, ZV_ERR_NOT_IW_CHANNEL);
    const ZV_U32 type = zvi::handle_subtype(channel);
    if (cid_class(cls)) {
        *first_word = cid.first_word;
        *second_word = cid.second_word;
    } else if (type != ZVI_CH_IW_HOST) {
        /* The queue words: the channel's transmit descriptor and its
           extension, or the FMU FIFO of an FMU channel. An ATM channel's
           are its context's (a multi-priority channel's descriptor is its
           slot of the device's shared block, which no record set names). */
        ZVI_channel_ftd f = r->ftd_set[type >= ZVI_CH_HDLC ? ZVI_CH_FTD_PKT : ZVI_CH_FTD_ATM];
        if (type < ZVI_CH_HDLC)
            if (ZV_status s = zvi::module_call<&CS::atm_tx_queue_words>(ZV_status{ZV_OK}, channel, &f.ftd,
                                                                        &f.extension);
                ZV_ERROR_P(s))
                return s;
        if (present(f.ftd)) {
            *first_word = f.ftd;
            *second_word = present(f.extension) ? f.extension : 0;
        } else if (r->fmu) {
            ZV_U32 flags = 0;
            if (ZV_ERROR_P(ZVI_HwMixedFlowNextFwStageSet(channel, first_word, &flags)))
                *first_word = 0;
        }
        /* A packet channel's second word is its flow word by its device's
           DCI mode (the mode byte; a class device carries its main device's):
           the second half of a hierarchical channel's descriptor, or the
           extension of a committed-and-excess-rate one, both the record's
           extension. A device without a DCI mode (none, or single flow: its
           channel runs on the device's own entry) gives none and cannot take
           a single-flow binding. */
        if (type >= ZVI_CH_HDLC && !dci_mode(r->device)) {
            if (single_flow != 0)
                return zvi::raise(site, ZV_ERR_DCI_MODE_INCOMPATIBLE_WITH_SINGLE_FLOWMODE_CH);
            *second_word = 0;
        }
    }
    if (ZV_status s = mark_bound(*r); ZV_ERROR_P(s))
        return s;
    if (cls == ZVI_HANDLE_TX_CID)
        if (ZV_status s = cid_mark(site, channel, ZVI_CID_TX_MARK_CID); ZV_ERROR_P(s))
            return s;
    r->binding_status = 0;
    r->drop_mode = static_cast<ZV_U8>(drop_mode);
    return ZV_OK;
}

ZV_status ZVI_IwTxBindingFastCreate(ZV_handle channel, ZV_U32 make, ZV_U32 mask, ZV_U32 drop_mode,
                                    ZV_U32 threshold)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_channel_record *r = tx_record(channel);
    if (!r)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (ZV_status s = mark_bound(*r); ZV_ERROR_P(s))
        return s;
    if (zvi::handle_class(r->device) == ZVI_HANDLE_DEVICE_2 && zvi::handle_subtype(r->device) == kTxEnetBondingGroup) {
        const ZVI_efm_bonding_ops *efm = zvi::find<zvi::slot::EfmBondingEnet>(zvi::handle_chip(channel));
        if (!efm)
            return zvi::raise(site, ZV_ERR_DEVICE);
        /* The group keeps the binding's value as its channel's class value. */
        if (efm->tx_binding)
            if (ZV_status s = efm->tx_binding(r, 0, threshold); ZV_ERROR_P(s))
                return s;
    }
    const ZV_U8 mode = static_cast<ZV_U8>(drop_mode);
    const ZV_status s = over_shaping_group(r) ? ZVI_HwMixedFlowTxBinding(channel, make, mask, mode, threshold)
                                              : ZVI_HwFastFlowTxBinding(channel, make, mask, mode, threshold);
    if (ZV_ERROR_P(s))
        return s;
    /* The drop kind is the binding's once its flow took it: a modify the flow
       refuses leaves the kind the aggregations forwarding here read. */
    r->drop_mode = mode;
    r->binding_status = 0;
    return ZV_OK;
}

ZV_status ZVI_IwTxBindingMcpCreate(ZV_handle channel, ZV_U32 make, ZV_U32 mask, const ZV_tx_binding_fmu *config)
{
    const zvi::Site site = ZVI_SITE;
    if (!ZVI_RegistryIwModesCheck(zvi::handle_chip(channel), ZVI_IW_MODE_CONGESTION_V1))
        return zvi::raise(site, ZV_ERR_IW_MCPT_NOT_ALLOCATED);
    ZVI_channel_record *r = tx_record(channel);
    if (!r)
        return zvi::raise(site, ZV_ERR_CHANNEL);
    if (ZV_status s = ZVI_HwMcpTxBinding(channel, make, mask, ZVI_TX_DROP_MCP, static_cast<ZV_U8>(config->value));
        ZV_ERROR_P(s))
        return s;
    if (ZV_status s = mark_bound(*r); ZV_ERROR_P(s))
        return s;
    r->drop_mode = ZVI_TX_DROP_MCP;
    r->binding_status = 0;
    return ZV_OK;
}

/* ---- QAT writers ------------------------------------------------------------------------- */

ZV_status ZVI_IwTxBindingCreate(ZV_handle channel, ZV_U32 type, ZV_U32 make, ZV_U32 mask,
                                const ZV_tx_binding *config)
{
    return ZVI_IwTxBindingCreate(channel, type, make, mask, config, nullptr);
}

} // extern "C"

namespace {

ZV_status ZVI_IwTxBindingCreate(ZV_handle channel, ZV_U32 type, ZV_U32 make, ZV_U32 mask,
                                const ZV_tx_binding *config, FirstBinding *scope)
{
    const zvi::Site site = ZVI_SITE;
    (void)type;
    const bool create = make != 0;
    const ZV_U32 chip = zvi::handle_chip(channel);
    ZV_U32 threshold = 0;
    if (create || (mask & ZV_IW_TX_BIND_MOD_THRESHOLD)) {
        if (config->max_threshold >= ZV_IW_TX_THRESHOLD_LIMIT)
            return zvi::raise(site, ZV_ERR_IW_THRESHOLD_SIZE_TOO_LARGE);
        threshold = config->max_threshold << 8;
    }
    ZV_U32 flags = 0;
    if ((mask & ZV_IW_TX_BIND_MOD_SINGLE_FLOW) && config->single_flow)
        flags |= kQatSingle;
    /* A CID group or transmit CID: its group's queue is bound once, in the
       QAT entry of the group channel's queue of the group's priority; a
       modify of the bound queue writes what its mask names. */
    const ZV_U32 cls = zvi::handle_class(channel);
    ZVI_cid_tx cid{};
    if (cid_class(cls)) {
        if (ZV_status s = cid_tx(site, channel, &cid); ZV_ERROR_P(s))
            return s;
        if (create && cid.group_bound)
            return ZV_OK;
        /* A modify changes a bound queue only; it never binds the group. */
        if (!create && !cid.group_bound)
            return zvi::raise(site, ZV_ERR_IW_CHANNEL_NOT_BOUND);
    } else if (cls != ZVI_HANDLE_TX_CHANNEL) {
        return zvi::raise(site, ZV_ERR_HANDLE);
    }
    const ZV_handle owner = cid_class(cls) ? cid.channel : channel;
    const ZV_handle queue = cid_class(cls) ? cid.queue_channel : channel;
    const uintptr_t e = queue ? ZVI_IwQatEntry(queue) : 0;
    ZVI_channel_record *r = tx_record(owner);
    if (!e || !r)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (scope)
        scope->watch(r);
    ZV_U32 first = 0, second = 0;
    if (ZV_status s = ZVI_PrepTxChannelForBind(channel, config->single_flow, &second, &first, ZVI_TX_DROP_PLAIN);
        ZV_ERROR_P(s))
        return s;
    if (cid_class(cls))
        if (ZV_status s = cid_mark(site, channel, ZVI_CID_TX_MARK_GROUP); ZV_ERROR_P(s))
            return s;
    ZV_U32 shaping = 0;
    if (mask & ZV_IW_TX_BIND_MOD_QUEUE) {
        const OwnShaping own = own_shaping(owner, *r, q::Word7::flags.load(e));
        flags |= own.flags;
        shaping = own.word;
    }
    /* A modify of a CID queue keeps the CID number a transmit CID bound,
       unless it rewrites the queue words. */
    if (!create && cid_class(cls) && !(mask & ZV_IW_TX_BIND_MOD_QUEUE))
        second = q::Second::load(e);
    write_flags_and_queues(chip, e, *r, create, mask, flags, first, second);
    if (create || (mask & ZV_IW_TX_BIND_MOD_THRESHOLD))
        q::Threshold::store(e, threshold);
    if (create) {
        q::Word4::store(e, 0);
        q::Word5::store(e, 0);
        q::Word6::shaping.update(e, shaping);
        q::Word7::high.update(e, 0);
    }
    if (cid_class(cls)) {
        q::Word4::cid_priority.update(e, 1u << (15u - (cid.priority & 15u)));
        q::Word6::cid.update(e, owner & 0xFFFFu);
        q::Word7::flags.update(e, q::Word7::flags.load(e) | kQatOwnRate | kQatCidBit);
    }
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZVI_IwTxBindingEcngCreate(ZV_handle channel, ZV_U32 make, ZV_U32 mask, const ZV_tx_binding *config)
{
    const zvi::Site site = ZVI_SITE;
    if (cid_class(zvi::handle_class(channel)))
        return zvi::raise(site, ZV_ERR_UNIMPLEMENTED); /* a CID queue has no ECN-G discipline */
    const bool create = make != 0;
    const ZV_U32 chip = zvi::handle_chip(channel);
    const uintptr_t e = ZVI_IwQatEntry(channel);
    ZVI_channel_record *r = tx_record(channel);
    if (!e || !r)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const bool fr = zvi::handle_subtype(channel) == ZVI_CH_FR;
    ZV_U32 fr_first = 0, fr_second = 0;
    if (fr && (mask & (ZV_IW_TX_BIND_MOD_FR_FIRST | ZV_IW_TX_BIND_MOD_FR_SECOND))) {
        if (!config->fr_thresholds)
            return zvi::raise(site, ZV_ERR_CONFIG);
        fr_first = config->fr_thresholds[0];
        fr_second = config->fr_thresholds[1];
        if (((mask & ZV_IW_TX_BIND_MOD_FR_FIRST) && fr_first > 0x0FFFFFFF) ||
            ((mask & ZV_IW_TX_BIND_MOD_FR_SECOND) && fr_second > 0x0FFFFFFF))
            return zvi::raise(site, ZV_ERR_IW_THRESHOLD_SIZE_TOO_LARGE);
    }
    ZV_U32 flags = 0;
    if ((mask & ZV_IW_TX_BIND_MOD_SINGLE_FLOW) && config->single_flow)
        flags |= kQatSingle;
    if (mask & ZV_IW_TX_BIND_MOD_ECN)
        flags |= kQatEcn;
    ZV_U32 first = 0, second = 0;
    if (ZV_status s = ZVI_PrepTxChannelForBind(channel, config->single_flow, &second, &first, ZVI_TX_DROP_ECNG);
        ZV_ERROR_P(s))
        return s;
    /* Only the own rate shows in an ECN-G entry, as a whole word. */
    OwnShaping own;
    if (mask & ZV_IW_TX_BIND_MOD_QUEUE) {
        own = own_shaping(channel, *r, q::Word7::flags.load(e));
        if (own.own_rate)
            flags |= kQatOwnRate;
    }
    write_flags_and_queues(chip, e, *r, create, mask, flags, first, second);
    if (create || (mask & ZV_IW_TX_BIND_MOD_THRESHOLD))
        q::Threshold::store(e, config->max_threshold);
    if (create || (mask & ZV_IW_TX_BIND_MOD_FR_FIRST))
        q::Word4::store(e, fr ? fr_first : 0);
    if (create || (mask & ZV_IW_TX_BIND_MOD_FR_SECOND))
        q::Word5::store(e, fr ? fr_second : 0);
    if (create) {
        q::Word6::store(e, own.own_rate ? own.word : 0);
        q::Word7::high.update(e, 0);
    }
    return ZV_OK;
}

ZV_status ZVI_IwTxBindingWredCreate(ZV_handle channel, ZV_U32 type, ZV_U32 make, ZV_U32 mask,
                                    const ZV_tx_binding *config)
{
    const zvi::Site site = ZVI_SITE;
    (void)type;
    if (cid_class(zvi::handle_class(channel)))
        return zvi::raise(site, ZV_ERR_UNIMPLEMENTED); /* a CID queue has no WRED discipline */
    const bool create = make != 0;
    const ZV_U32 chip = zvi::handle_chip(channel);
    const uintptr_t e = ZVI_IwQatEntry(channel);
    ZVI_iw_wred_stat_block *list = ZVI_RegistryWredStatBlockGet(chip);
    const ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    ZVI_channel_record *r = tx_record(channel);
    if (!e || !list || !g || !r)
        return zvi::raise(site, ZV_ERR_ZDRV);

    /* 1-3. Flags and the merge set. */
    ZV_U32 flags = kQatWred, set = kQatWred;
    if (mask & ZV_IW_TX_BIND_MOD_PROFILE) {
        flags |= config->congestion_profile & kQatProfile;
        set |= kQatProfile;
    }
    ZV_U32 code_word = 0;
    const bool code = (mask & ZV_IW_TX_BIND_MOD_CODE) != 0;
    if (code) {
        code_word = ZV_U32{config->threshold_code} * 2048;
        if (config->threshold_code)
            flags |= kQatCode;
        set |= kQatCode;
    }
    const bool hw_flow = (r->flags2 & kFlags2HwFlow) != 0;
    if (mask & ZV_IW_TX_BIND_MOD_SINGLE_FLOW) {
        if (!create && hw_flow)
            return zvi::raise(site, ZV_ERR_MODIFY_PARAMETER_NOT_ALLOWED_FOR_HW_WRED);
        if (config->single_flow)
            flags |= kQatSingle;
        set |= kQatSingle;
    }
    /* Checks of the create before anything is written. */
    const bool stats_on = g->iw_max.max_wred_stats != 0;
    const bool count = stats_on && (mask & ZV_IW_TX_BIND_MOD_STATISTICS) && config->statistics == 1;
    const bool take_block = create && stats_on && !(r->flags & kFlagWred);
    if (create && hw_flow && (r->flags2 & kFlags2Refused))
        return zvi::raise(site, ZV_ERR_BAD_TX_BINDING_FLOW);
    if (take_block && list->first == 0)
        return zvi::raise(site, ZV_ERR_NO_FREE_STAT_TABLE);
    ZV_U32 hw_first = 0;
    if (create && hw_flow) {
        ZV_U32 mode = 0;
        const ZV_status s = over_shaping_group(r) ? ZVI_HwMixedFlowNextFwStageSet(channel, &hw_first, &mode)
                                                  : ZVI_HwFastFlowNextFwStageSet(channel, &hw_first, &mode);
        if (ZV_ERROR_P(s))
            return s;
    }

    /* 4. */
    ZV_U32 first = 0, second = 0;
    if (ZV_status s = ZVI_PrepTxChannelForBind(channel, config->single_flow, &second, &first, ZVI_TX_DROP_WRED);
        ZV_ERROR_P(s))
        return s;

    /* 5. The channel's own shaping: the device rule flags only; in group 0
       the own rate's flag is decided and its rate's high byte joins the
       code in bytes 12-13. */
    bool rate_in_code = false;
    if (mask & ZV_IW_TX_BIND_MOD_QUEUE) {
        const OwnShaping own = own_shaping(channel, *r, q::Word7::flags.load(e));
        flags |= own.flags;
        set |= own.decided;
        if (own.own_rate) {
            code_word = (code_word & ~0x0700u) | (ZV_U32{r->rate_word} & 0xFF00u);
            rate_in_code = true;
        }
    }

    /* 6. Statistics. */
    if (stats_on) {
        r->flags |= take_block || (r->flags & kFlagWred) ? kFlagWred : 0;
        if (mask & ZV_IW_TX_BIND_MOD_STATISTICS) {
            if (count)
                flags |= kQatCounting;
            set |= kQatCounting;
        }
    } else {
        set |= kQatCounting;
    }

    /* 7. */
    if (create) {
        flags |= shaping_group_flag(*r);
        q::Queue::store(e, 1);
        q::Word7::flags.update(e, flags);
    } else {
        if (mask & ZV_IW_TX_BIND_MOD_HW_SET)
            flags |= kQatHwFlow;
        if (mask & (ZV_IW_TX_BIND_MOD_HW_SET | ZV_IW_TX_BIND_MOD_HW_CLEAR))
            set |= kQatHwFlow;
        q::Word7::flags.update(e, tx_merge(flags, q::Word7::flags.load(e), set));
    }
    if (code || rate_in_code)
        q::Threshold::wred.update(e, code_word);

    /* 8. */
    if (mask & ZV_IW_TX_BIND_MOD_QUEUE) {
        store_queue_word(chip, e + q::First::offset, first);
        store_queue_word(chip, e + q::Second::offset, second);
    }

    /* 9. */
    if (create) {
        q::Threshold::low.update(e, 0);
        q::Word5::store(e, 0);
        q::Word6::store(e, 0);
        if (hw_flow) {
            store_queue_word(chip, e + q::First::offset, hw_first);
            q::Second::qat_index.update(e, qat_index(channel));
            q::Queue::store(e, 0);
            q::Word7::flags.update(e, q::Word7::flags.load(e) | kQatHwFlow);
        }
        if (take_block) {
            const ZV_U32 offset = list->first;
            const uintptr_t block = list->host_offset + offset;
            list->first = zvl_be_load32(block);
            for (ZV_U32 w = 0; w < ZVI_WRED_BLOCK_BYTES / 4; w++)
                zvl_be_store32(block + 4 * w, 0);
            r->wred_index = offset;
        }
        if (r->flags & kFlagWred)
            q::Word4::store(e, r->wred_index);
    }
    if (!stats_on)
        r->flags &= ~kFlagWred;
    return ZV_OK;
}

/* ---- the queue counter, QAT entries and the WRED free list -------------------------------- */

ZV_status ZVI_IwQatCounterGet(ZV_U32 chip, ZV_handle channel, ZV_U32 *count)
{
    (void)chip;
    QatPlace p;
    if (ZV_status s = qat_place(channel, &p); ZV_ERROR_P(s))
        return s;
    if (!p.entry)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *count = q::Word7::ecn.load(p.entry) ? q::Word6::load(p.entry) : q::Queue::load(p.entry);
    return ZV_OK;
}

uintptr_t ZVI_IwQatEntry(ZV_handle channel)
{
    QatPlace p;
    return qat_locate(channel, &p) ? p.entry : 0;
}

ZV_status ZVI_IwWredEntryFree(ZV_U32 chip, ZV_U32 offset)
{
    ZVI_iw_wred_stat_block *list = ZVI_RegistryWredStatBlockGet(chip);
    if (!list || offset == 0)
        return ZV_OK;
    zvl_be_store32(list->host_offset + offset, list->first);
    list->first = offset;
    return ZV_OK;
}

} // extern "C"
