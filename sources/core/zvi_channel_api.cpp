/*
 * The generic channel API: the public channel calls and the internal channel
 * queries; see zvi_channel_api.h for the invariants.
 *
 * Every call on a channel goes to the family of its type (the handle's
 * subtype, core/zvi_family.h). A create of the transparent types (23, 24,
 * 25, 30) and of the IW host (26) and log (29) channels goes to the family
 * after this layer's own checks; every other create to the channel-create
 * verb of the device's family where it has one, else to the family of the
 * type. An empty verb, or a type no family serves, gets its answer here,
 * once.
 */
#define ZVI_SOURCE "../sources/core/zvi_channel"
#include "core/zvi_status.h"

#include "core/features/zvi_dps.h"
#include "core/host_io/zvi_host_rows.h"
#include "core/zvi_channel.h"
#include "core/zvi_channel_api.h"
#include "core/zvi_device.h"
#include "core/zvi_family.h"
#include "core/zvi_names.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_port.h"
#include "core/zvi_port_group.h"
#include "core/zvi_pq.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "zdrv_channel.h"

namespace {

using CM = ZVI_channel_service_ops;

constexpr uint64_t kChannelClasses = zvi::class_set(ZVI_HANDLE_RX_CHANNEL) | zvi::class_set(ZVI_HANDLE_TX_CHANNEL);
constexpr uint64_t kCreateDeviceClasses = zvi::class_set(ZVI_HANDLE_DEVICE) | zvi::class_set(ZVI_HANDLE_DEVICE_2) |
                                          zvi::class_set(ZVI_HANDLE_IMA_GROUP) |
                                          zvi::class_set(ZVI_HANDLE_BONDING_GROUP) |
                                          zvi::class_set(ZVI_HANDLE_SHAPING_GROUP);
/* Whether a handle (an error status included) names a channel class. */
constexpr bool of_channel_class(ZV_handle h) { return (kChannelClasses & zvi::class_set(zvi::handle_class(h))) != 0; }
constexpr uint64_t kCidClasses = zvi::class_set(ZVI_HANDLE_CID_GROUP) | zvi::class_set(ZVI_HANDLE_TX_CID);

constexpr ZV_U32 kFeatureTrans = 25;  /* kind 4, per device */
constexpr ZV_U32 kFeatureIwHost = 41; /* kind 4, per device */
constexpr ZV_U32 kFeatureIwLog = 206; /* kind 0, whole chip */
constexpr ZV_U32 kShapingL2Group = 1; /* subtype of an L2 shaping group */
constexpr ZV_U32 kRxField = 255;
constexpr ZV_U32 kFlagBound = 0x1u;       /* flags: bound to an IW system */
constexpr ZV_U32 kFlagWred = 0x2u;        /* flags: holds a WRED statistics entry */
constexpr ZV_U32 kTxFlagsCleared = 0x1Eu; /* flags bits 1-4 */
constexpr ZV_U32 kModNeedsDisabled = 0x8000FFFFu;
constexpr ZV_U32 kModForce = 0x80000000u;
constexpr ZV_U32 kModAtmTxBit = 0x10u;
constexpr ZV_U32 kMultiClassSubtypeFirst = 60, kMultiClassSubtypeLast = 61;

constexpr bool transparent(ZV_U32 t)
{
    return t == ZVI_CH_TRANS || t == ZVI_CH_ITDM || t == ZVI_CH_TDM_SWITCH || t == ZVI_CH_PWE3_TRANS;
}
/* Types whose family creates the channel whatever the device: transparent
   channels name their device in their configuration, host and log channels
   run on the host device. */
constexpr bool on_any_device(ZV_U32 t) { return transparent(t) || t == ZVI_CH_IW_HOST || t == ZVI_CH_IW_LOG; }
/* ATM types that modify, move and status item 3 know. */
constexpr bool atm_moving(ZV_U32 t)
{
    return t == 0 || t == 1 || t == 2 || t == 5 || t == 10 || t == 11 || t == 14 || t == 18;
}
/* The ATM protocols (0-19) are the channel types of the ATM module: only its
   channels have descriptors a forced disable can take back. */
constexpr ZV_U32 kAtmTypes = 20;
constexpr bool atm_type(ZV_U32 t) { return t < kAtmTypes; }

ZVI_channel_record *slot_of(const zvi::ChipContext &c, const zvi::Handle &h)
{
    return h.cls == ZVI_HANDLE_RX_CHANNEL ? c.find<zvi::slot::RxChannel>(h.index)
                                          : c.find<zvi::slot::TxChannel>(h.index);
}

/* Whether `channel` is another handle than the one the live record at its
   index was created under (invariant 5). */
bool stale(const ZVI_channel_record *r, ZV_handle channel) { return ZVI_ChannelHandleStale(r, channel) != 0; }

/* The record a handle names: NULL beyond the array, and for a handle that
   is not the live record's own (invariant 5). */
ZVI_channel_record *record_of(const zvi::ChipContext &c, const zvi::Handle &h, ZV_handle channel)
{
    ZVI_channel_record *r = slot_of(c, h);
    return stale(r, channel) ? nullptr : r;
}

/* The record of a live channel: ZV_ERR_HANDLE when the handle names none,
   ZV_ERR_CH_NOT_INITIALIZED when its state bit 0 is clear. */
zvi::Result<ZVI_channel_record *> live_record(const zvi::Site &site, const zvi::ChipContext &c, const zvi::Handle &h,
                                              ZV_handle channel)
{
    ZVI_channel_record *r = record_of(c, h, channel);
    if (!r)
        return zvi::Failure{zvi::raise(site, ZV_ERR_HANDLE)};
    if (!(r->state & ZVI_CH_STATE_EXISTS))
        return zvi::Failure{zvi::raise(site, ZV_ERR_CH_NOT_INITIALIZED)};
    return r;
}

template <auto Slot, typename... Args> ZV_status position(const zvi::Site &site, const char *worker, ZV_U32 none,
                                                         Args... args)
{
    return zvi::module_call<Slot>(zvi::unconfigured(site, worker, none), args...);
}

/* A verb of the family of the channel's type, or its empty answer raised
   once at `site`. */
template <auto Verb, typename... Args>
ZV_status verb(const zvi::Site &site, const ZVI_channel_ref &ref, ZV_U32 empty, Args... args)
{
    const ZVI_channel_family *f = zvi::family::channel(zvi::handle_subtype(ref.handle));
    const auto fn = f ? f->*Verb : nullptr;
    if (!fn)
        return zvi::raise(site, empty);
    return fn(&ref, args...);
}

ZVI_channel_ref ref_of(const zvi::Handle &h, ZV_handle channel, ZVI_channel_record *record)
{
    return ZVI_channel_ref{h.chip, channel, h.cls == ZVI_HANDLE_TX_CHANNEL ? 1u : 0u, record};
}

/* The record of the device a channel is created on (see ZV_ChannelCreate):
   a multi-class device's in the class table, any other's by entry. */
zvi::Result<ZVI_device_record *> create_device_record(const zvi::Site &site, const zvi::ChipContext &c,
                                                      const zvi::Handle &d)
{
    if (d.cls == ZVI_HANDLE_DEVICE_2 && d.subtype >= kMultiClassSubtypeFirst && d.subtype <= kMultiClassSubtypeLast) {
        ZVI_device_record *r = zvi::device::record(c, d);
        if (!r)
            return zvi::Failure{zvi::raise(site, ZV_ERR_ZDRV)};
        return r;
    }
    /* A multilink bundle's entry holds a device record too (its head first). */
    ZVI_device_record *r =
        zvi::slot::MlpppBundle::in_range(d.index) ? zvi::device::record(c, d) : c.find<zvi::slot::Device>(d.index);
    if (!r || !(c.entry(d.index).state & ZVI_DEVICE_STATE_RECORD))
        return zvi::Failure{zvi::raise(site, ZV_ERR_DEVICE)};
    return r;
}

/* Dispatch of ZV_ChannelCreate by type, under the lock: the protocol's status,
   *out the handle it gave; *owner the device the channel is counted on. */
ZV_status create_dispatch(const zvi::Site &site, const zvi::ChipContext &c, const zvi::Handle &d, ZV_handle *out,
                          ZV_handle *owner, ZV_U32 tag, ZV_handle device, ZV_handle qnode, ZV_U32 direction,
                          ZV_U32 type, void *config)
{
    const ZV_U32 chip = c.index();
    const bool host = d.cls == ZVI_HANDLE_DEVICE && d.subtype == ZVI_DEVSUB_HOST;
    switch (type) {
    case ZVI_CH_TRANS:
        if (!ZVI_DpsFeatureCheckStatus(chip, 4, device, kFeatureTrans))
            return zvi::raise(site, ZV_ERR_DPS_FEATURE_UNAVAILABLE);
        break;
    case ZVI_CH_IW_HOST:
        if (!host)
            return zvi::raise(site, ZV_ERR_DEVICE);
        if (!ZVI_DpsFeatureCheckStatus(chip, 4, device, kFeatureIwHost))
            return zvi::raise(site, ZV_ERR_DPS_FEATURE_UNAVAILABLE);
        break;
    case ZVI_CH_IW_LOG:
        if (!host)
            return zvi::raise(site, ZV_ERR_DEVICE);
        if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeatureIwLog))
            return zvi::raise(site, ZV_ERR_DPS_FEATURE_UNAVAILABLE);
        break;
    default:
        break;
    }
    const ZVI_channel_family *family = zvi::family::channel(type);
    if (on_any_device(type)) {
        if (!family || !family->create)
            return zvi::raise(site, ZV_ERR_UNIMPLEMENTED);
        return family->create(out, tag, device, qnode, direction, type, config);
    }
    zvi::Handle holder = d;
    if (d.cls == ZVI_HANDLE_SHAPING_GROUP) {
        if (d.subtype != kShapingL2Group)
            return zvi::raise(site, ZV_ERR_HANDLE);
        if (ZV_status s = position<&CM::fmu_l2_group_device>(site, "ZVI_FmuL2GroupDeviceHandleGet", ZV_ERR_HANDLE,
                                                             device, owner);
            ZV_ERROR_P(s))
            return s;
        const auto o = zvi::decode(site, *owner, zvi::class_set(ZVI_HANDLE_DEVICE) | zvi::class_set(ZVI_HANDLE_DEVICE_2),
                                   0, ZV_ERR_DEVICE);
        if (!o)
            return o.status();
        if (o->chip != d.chip)
            return zvi::raise(site, ZV_ERR_DEVICE); /* a group's device is on the group's chip */
        holder = *o;
    }
    const auto record = create_device_record(site, c, holder);
    if (!record)
        return record.status();
    const ZVI_device_family *f = record.value()->family;
    if (f && f->channel_create)
        return f->channel_create(out, tag, device, qnode, direction, type, config);
    /* A transparent device's operations hold no channel create: its own
       channels (the transparent types) reached their module above, and no
       other family creates a channel on it. */
    if (record.value()->type == ZVI_DEV_TRANS)
        return zvi::raise(site, ZV_ERR_PROTOCOL);
    if (!family || !family->create)
        return zvi::raise(site, ZV_ERR_PROTOCOL);
    return family->create(out, tag, device, qnode, direction, type, config);
}

/* The phase every public channel call needs. */
constexpr zvi::Phase kRun = zvi::Phase::AfterSysCommit;

} // namespace

extern "C" {

ZV_handle ZV_ChannelCreate(ZV_U32 tag, ZV_handle device, ZV_handle qnode, ZV_U16 direction, ZV_U16 type,
                           void *config)
{
    const zvi::Site site = ZVI_SITE;
    const auto d = zvi::decode_class(site, device, kCreateDeviceClasses, ZV_ERR_DEVICE);
    if (!d)
        return d.status();
    const auto q = zvi::decode_class(site, qnode, zvi::class_set(ZVI_HANDLE_QNODE), ZV_ERR_QNODE);
    if (!q)
        return q.status();
    zvi::RegistryCall call(site, kRun, d->chip, zvi::state_first);
    if (!call)
        return call.status();
    if (const auto checked = zvi::decode(site, qnode, zvi::class_set(ZVI_HANDLE_QNODE), 0, ZV_ERR_QNODE); !checked)
        return checked.status();
    const zvi::ChipContext &c = call.chip();

    ZV_handle out = 0;
    ZV_handle owner = device;
    ZV_status s = create_dispatch(site, c, *d, &out, &owner, tag, device, qnode, direction, type, config);
    const bool assigned = type != ZVI_CH_IW_HOST && type != ZVI_CH_IW_LOG;
    ZVI_channel_record *r = nullptr;
    if (!ZV_ERROR_P(s)) {
        const auto h = zvi::decode(out, kChannelClasses);
        r = h && h->chip == d->chip ? slot_of(c, *h) : nullptr;
        if (!r)
            s = zvi::raise(site, ZV_ERR_ZDRV); /* the protocol must hand out a record of this chip */
    }
    if (!ZV_ERROR_P(s) && assigned)
        s = ZVI_DeviceAssignChannel(owner, out);
    if (!ZV_ERROR_P(s))
        (void)zvi::host_rows::channel_family(r, type); /* the host I/O paths find it on the record */
    if (ZV_ERROR_P(s)) {
        /* Nothing of a failed create stays: a record the protocol took goes back. */
        if (const auto h = zvi::decode(out, kChannelClasses); h && h->chip == d->chip && slot_of(c, *h))
            (void)ZVI_ChannelHandleFree(out);
        return s;
    }
    r->handle = out; /* what every later call is held against (invariant 5) */
    if (assigned) {
        r->qnode = qnode;
        r->wred_index = 0;
        if (direction == 0) {
            r->flags &= ~kFlagWred;
            r->rx_field = kRxField;
        } else {
            r->flags &= ~kTxFlagsCleared;
        }
    }
    return out;
}

ZV_status ZV_ChannelDelete(ZV_handle channel)
{
    const zvi::Site site = ZVI_SITE;
    const auto h = zvi::decode(site, channel, kChannelClasses, 0, ZV_ERR_CHANNEL);
    if (!h)
        return h.status();
    zvi::RegistryCall call(site, kRun, h->chip);
    if (!call)
        return call.status();
    const zvi::ChipContext &c = call.chip();
    const auto r = live_record(site, c, *h, channel);
    if (!r)
        return r.status();
    ZVI_channel_record &rec = *r.value();
    if (rec.flags & kFlagBound)
        return zvi::raise(site, ZV_ERR_IW_CHANNEL_BOUND);
    /* An aggregation that forwards to the channel names it: a transmit
       channel's FIFO would go to the next channel of its group, an
       interworking host receive channel's element back to its queue node's
       FIFO, and the firmware's frames to whatever takes them next. An
       aggregation the firmware has let go of since its delete sends nowhere
       any more: its names go first. */
    zvi::module_each<&ZVI_service_ops::iw_flow_aggs_let_go>(h->chip);
    const ZV_U32 tx = h->cls == ZVI_HANDLE_TX_CHANNEL ? 1 : 0;
    const ZV_U32 type = h->subtype;
    if (zvi::names::held(h->chip, zvi::names::of_handle(channel))) {
        /* The protocol's own objects can name its channels too (a channel
           riding on another, a CID feeding a queue): those names get the
           protocol's refusal. */
        const ZVI_channel_family *f = zvi::family::channel(type);
        const ZVI_channel_ref ref = ref_of(*h, channel, &rec);
        if (f && f->named)
            if (ZV_status s = f->named(&ref); ZV_ERROR_P(s))
                return s;
        return zvi::raise(site, ZV_ERR_IW_CHANNEL_BOUND);
    }
    if (ZV_status s = verb<&ZVI_channel_family::remove>(site, ref_of(*h, channel, &rec), ZV_ERR_PROTOCOL);
        ZV_ERROR_P(s))
        return s;

    if (tx)
        if (ZV_status b = zvi::module_value<&CM::iw_bundle_channel_delete>(ZV_OK, channel, 0u); ZV_ERROR_P(b))
            return b;
    if (rec.flags & kFlagWred)
        if (ZV_status w = zvi::module_value<&CM::iw_wred_entry_free>(ZV_OK, c.index(), rec.wred_index); ZV_ERROR_P(w))
            return w;
    /* Host and log channels were never counted on their device. */
    if (type != ZVI_CH_IW_HOST && type != ZVI_CH_IW_LOG)
        if (ZV_status u = ZVI_DeviceUnassignChannel(rec.device, channel); ZV_ERROR_P(u))
            return u;
    if (rec.pq_counter != 0 && (rec.state & ZVI_CH_STATE_PQ_COUNT))
        if (ZV_status p = zvi::module_value<&CM::iw_pq_counter_decrement>(ZV_OK, rec.pq_counter); ZV_ERROR_P(p))
            return p;
    /* The release clears the state under the lock (invariant 3). */
    return ZVI_ChannelHandleFree(channel);
}

static ZV_status enable_or_disable(const zvi::Site &site, ZV_handle channel, bool enable)
{
    const auto h = zvi::decode(site, channel, kChannelClasses, 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    zvi::RegistryCall call(site, kRun, h->chip);
    if (!call)
        return call.status();
    /* State bit 0 is the protocol's to judge here: the family answers for a
       record it never created. */
    ZVI_channel_record *r = record_of(call.chip(), *h, channel);
    if (!r)
        return zvi::raise(site, ZV_ERR_HANDLE);
    const ZVI_channel_ref ref = ref_of(*h, channel, r);
    return enable ? verb<&ZVI_channel_family::enable>(site, ref, ZV_ERR_PROTOCOL)
                  : verb<&ZVI_channel_family::disable>(site, ref, ZV_ERR_PROTOCOL);
}

ZV_status ZV_ChannelEnable(ZV_handle channel) { return enable_or_disable(ZVI_SITE, channel, true); }

ZV_status ZV_ChannelDisable(ZV_handle channel) { return enable_or_disable(ZVI_SITE, channel, false); }

ZV_status ZV_ChannelModify(ZV_handle channel, ZV_U32 command, void *config)
{
    const zvi::Site site = ZVI_SITE;
    /* A handle of another class (an earlier call's failure among them) comes
       back as it came, nothing raised. */
    if (!of_channel_class(channel))
        return channel;
    const auto h = zvi::decode(site, channel, kChannelClasses, 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    zvi::RegistryCall call(site, kRun, h->chip);
    if (!call)
        return call.status();
    const auto r = live_record(site, call.chip(), *h, channel);
    if (!r)
        return r.status();
    ZVI_channel_record &rec = *r.value();
    const ZV_U32 type = h->subtype;
    const bool tx = h->cls == ZVI_HANDLE_TX_CHANNEL;

    if (type != ZVI_CH_HDLC && type != ZVI_CH_ENET && type != ZVI_CH_IW_HOST && (command & kModNeedsDisabled) &&
        !ZVI_ChannelIsDisabled(channel, &rec)) {
        if (!(command & kModForce)) {
            /* Any other enabled channel is refused here, once: the ATM
               module knows only its own channels. */
            if (!atm_type(type))
                return zvi::raise(site, ZV_ERR_CH_NOT_DISABLED);
            if (ZV_status s = position<&CM::atm_brute_force_disable>(site, "ZVI_AtmIssueBruteForceChannelDisable",
                                                                     ZV_ERR_CH_NOT_DISABLED, channel, &rec);
                ZV_ERROR_P(s))
                return s;
        } else if (atm_moving(type) && tx && (command & kModAtmTxBit)) {
            command &= ~kModForce;
        } else {
            return zvi::raise(site, ZV_ERR_CH_MOD_CHANNEL_NOT_DISABLED);
        }
    }
    if (type == ZVI_CH_TDM_SWITCH)
        return zvi::raise(site, ZV_ERR_TDM_SWITCH_NO_CH_MODIFY);
    return verb<&ZVI_channel_family::modify>(site, ref_of(*h, channel, &rec), ZV_ERR_CH_MOD_INVALID_COMMAND, command,
                                             config);
}

ZV_status ZV_ChannelMove(ZV_handle destination, ZV_handle channel)
{
    const zvi::Site site = ZVI_SITE;
    if (!of_channel_class(channel))
        return channel; /* as the modify: handed back as it came */
    const auto h = zvi::decode(site, channel, kChannelClasses, 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    zvi::RegistryCall call(site, kRun, h->chip);
    if (!call)
        return call.status();
    if (h->cls == ZVI_HANDLE_RX_CHANNEL)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const auto r = live_record(site, call.chip(), *h, channel);
    if (!r)
        return r.status();
    const ZV_U32 type = h->subtype;
    const bool packet = type == ZVI_CH_HDLC || type == ZVI_CH_ENET;
    if (!packet && !ZVI_ChannelIsDisabled(channel, r.value()))
        return zvi::raise(site, ZV_ERR_CH_NOT_DISABLED);
    return verb<&ZVI_channel_family::move>(site, ref_of(*h, channel, r.value()), ZV_ERR_CHANNEL, destination);
}

ZV_status ZV_ChannelStatistics(ZV_handle handle, void *statistics)
{
    const zvi::Site site = ZVI_SITE;
    zvi::RegistryCall call(site, kRun);
    if (!call)
        return call.status();
    const ZV_U32 cls = zvi::handle_class(handle);
    if (cls == ZVI_HANDLE_RX_CHANNEL || cls == ZVI_HANDLE_TX_CHANNEL) {
        const auto h = zvi::decode(site, handle, kChannelClasses, 0, ZV_ERR_CHANNEL);
        if (!h)
            return h.status();
        const ZV_U32 type = h->subtype;
        if (type == ZVI_CH_ITDM)
            return zvi::raise(site, ZV_ERR_ITDM_NO_CHANNEL_STATISTICS);
        const zvi::ChipContext c = zvi::ChipContext::of(h->chip);
        if (stale(slot_of(c, *h), handle))
            return zvi::raise(site, ZV_ERR_HANDLE);
        const ZVI_channel_ref ref = ref_of(*h, handle, record_of(c, *h, handle));
        return verb<&ZVI_channel_family::statistics>(site, ref, ZV_ERR_PROTOCOL, statistics);
    }
    if (cls == ZVI_HANDLE_IW_FLOW_AGG || cls == ZVI_HANDLE_IW_FLOW_AGG_2) {
        ZV_handle output = ZVI_CH_DEVICE_RELEASED;
        if (ZV_status s = position<&CM::iw_flow_agg_output>(site, "ZVI_RegistryFiwtGet", ZV_ERR_HANDLE, handle,
                                                            &output);
            ZV_ERROR_P(s))
            return s;
        if (zvi::handle_class(output) != ZVI_HANDLE_TX_CHANNEL || zvi::handle_subtype(output) != ZVI_CH_FR ||
            output == ZVI_CH_DEVICE_RELEASED)
            return zvi::raise(site, ZV_ERR_HANDLE);
        const ZVI_channel_family *fr = zvi::family::channel(ZVI_CH_FR);
        if (!fr || !fr->statistics)
            return zvi::raise(site, ZV_ERR_PROTOCOL);
        /* the Frame Relay family counts the aggregation's layer-2 frames by the aggregation's handle */
        const ZVI_channel_ref ref{zvi::handle_chip(handle), handle, 1, nullptr};
        return fr->statistics(&ref, statistics);
    }
    return zvi::raise(site, ZV_ERR_CHANNEL);
}

ZV_status ZV_ChannelStatisticsReset(ZV_handle channel, ZV_U32 argument)
{
    const zvi::Site site = ZVI_SITE;
    zvi::RegistryCall call(site, kRun);
    if (!call)
        return call.status();
    /* Only these types have counters this call clears; the others (a
       transparent channel's included) keep theirs. */
    switch (zvi::handle_subtype(channel)) {
    case ZVI_CH_AAL0:
    case ZVI_CH_AAL1:
    case ZVI_CH_AAL2_CPS:
    case ZVI_CH_AAL5:
    case ZV_CHANNEL_AAL2_SSSAR:
    case ZV_CHANNEL_AAL2_SWITCHING:
    case ZV_CHANNEL_ATM_SWITCHING:
    case 15:
    case ZVI_CH_OAM:
    case 18:
    case ZVI_CH_TDM_SWITCH:
    case ZVI_CH_PWE3_TRANS:
        break;
    default:
        return zvi::raise(site, ZV_ERR_PROTOCOL);
    }
    if (const auto h = zvi::decode(channel, kChannelClasses);
        h && stale(slot_of(zvi::ChipContext::of(h->chip), *h), channel))
        return zvi::raise(site, ZV_ERR_HANDLE);
    const ZVI_channel_ref ref{zvi::handle_chip(channel), channel,
                              zvi::handle_class(channel) == ZVI_HANDLE_TX_CHANNEL ? 1u : 0u, nullptr};
    return verb<&ZVI_channel_family::statistics_reset>(site, ref, ZV_ERR_PROTOCOL, argument);
}

ZV_status ZV_ChannelQDepth(ZV_handle handle, ZV_U32 *depth)
{
    const zvi::Site site = ZVI_SITE;
    const auto h = zvi::decode_class(site, handle, kChannelClasses | kCidClasses, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    if (h->cls == ZVI_HANDLE_RX_CHANNEL && h->subtype != ZV_CHANNEL_ATM_SWITCHING)
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (!depth)
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    zvi::RegistryCall call(site, kRun, h->chip, zvi::state_first);
    if (!call)
        return call.status();
    ZV_U32 d = 0;
    ZV_status s;
    const ZVI_channel_family *f = zvi::family::channel(h->subtype);
    if (h->cls != ZVI_HANDLE_RX_CHANNEL && h->cls != ZVI_HANDLE_TX_CHANNEL) {
        s = position<&CM::aal2_qdepth>(site, "ZVI_Aal2ChannelQDepth", ZV_ERR_HANDLE, handle, &d);
    } else if (f && f->qdepth) {
        if (stale(slot_of(call.chip(), *h), handle))
            return zvi::raise(site, ZV_ERR_HANDLE);
        const ZVI_channel_ref ref = ref_of(*h, handle, record_of(call.chip(), *h, handle));
        s = f->qdepth(&ref, &d);
    } else if (h->subtype == ZVI_CH_ENET || h->subtype == ZV_CHANNEL_ATM_SWITCHING) {
        s = zvi::raise(site, ZV_ERR_UNIMPLEMENTED);
    } else if (h->subtype == ZVI_CH_PWE3_TRANS) {
        s = zvi::raise(site, ZV_ERR_PROTOCOL);
    } else {
        s = position<&CM::iw_qat_counter_get>(site, "ZVI_IwQatCounterGet", ZV_ERR_UNIMPLEMENTED, h->chip, handle,
                                              &d);
    }
    if (ZV_ERROR_P(s))
        return s;
    *depth = d;
    return ZV_OK;
}

ZV_status ZV_ChannelMaxQDepth(ZV_handle handle, ZV_U32 *depth)
{
    const zvi::Site site = ZVI_SITE;
    const auto h = zvi::decode(site, handle, kCidClasses, 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    if (!depth)
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    zvi::RegistryCall call(site, kRun, h->chip);
    if (!call)
        return call.status();
    ZV_U32 d = 0;
    if (ZV_status s = position<&CM::aal2_max_qdepth>(site, "ZVI_Aal2ChannelMaxQDepth", ZV_ERR_HANDLE, handle, &d);
        ZV_ERROR_P(s))
        return s;
    *depth = d;
    return ZV_OK;
}

ZV_status ZV_ChannelStatus(ZV_handle channel, ZV_U32 item, ZV_U32 *out)
{
    const zvi::Site site = ZVI_SITE;
    const auto h = zvi::decode(site, channel, kChannelClasses, 0, ZV_ERR_CH_STATUS_BAD_CHANNEL);
    if (!h)
        return h.status();
    if (!out && item <= ZV_CHANNEL_STATUS_FMU_INFO)
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    zvi::RegistryCall call(site, kRun, h->chip);
    if (!call)
        return call.status();
    ZVI_channel_record *r = slot_of(call.chip(), *h);
    if (stale(r, channel))
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (!r || !(r->state & ZVI_CH_STATE_EXISTS))
        return zvi::raise(site, ZV_ERR_CH_STATUS_BAD_CHANNEL);
    switch (item) {
    case ZV_CHANNEL_STATUS_DISABLED:
        *out = ZVI_ChannelIsDisabled(channel, r);
        return ZV_OK;
    case ZV_CHANNEL_STATUS_DEVICE:
    case ZV_CHANNEL_STATUS_DEVICE_2: {
        const ZV_handle d = ZVI_ChannelDeviceHandle(r, item);
        if (ZV_ERROR_P(d))
            return d;
        *out = d;
        return ZV_OK;
    }
    case ZV_CHANNEL_STATUS_TX_UNDERRUN: {
        const ZV_U32 t = h->subtype;
        if (h->cls != ZVI_HANDLE_TX_CHANNEL || !(t == 0 || t == 1 || t == 5 || t == 14))
            return zvi::raise(site, ZV_ERR_CHANNEL);
        *out = zvi::module_value<&CM::atm_tx_underrun>(0, channel, r);
        return ZV_OK;
    }
    case ZV_CHANNEL_STATUS_FMU_INFO:
        return position<&CM::fmu_hw_info>(site, "ZVI_FmuHwGetInfo", ZV_ERR_UNIMPLEMENTED, h->chip, channel, out);
    default:
        return ZV_OK; /* nothing to report: the word stays as it was */
    }
}

/* ---- internal queries --------------------------------------------------------------------------- */

ZV_status ZVI_ChannelSwQueueForce(ZV_handle channel, ZV_U32 argument)
{
    const zvi::Site site = ZVI_SITE;
    const auto h = zvi::decode(site, channel, zvi::class_set(ZVI_HANDLE_RX_CHANNEL), 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    const zvi::ChipContext c = zvi::ChipContext::of(h->chip);
    ZVI_channel_record *r = record_of(c, *h, channel);
    if (!r)
        return zvi::raise(site, ZV_ERR_HANDLE);
    const auto d = zvi::decode(r->device, zvi::class_set(ZVI_HANDLE_DEVICE) | zvi::class_set(ZVI_HANDLE_DEVICE_2));
    if (!d || !c.find<zvi::slot::Device>(d->index) || !(c.entry(d->index).state & ZVI_DEVICE_STATE_RECORD))
        return zvi::raise(site, ZV_ERR_DEVICE);
    if (h->subtype != ZVI_CH_ENET)
        return zvi::raise(site, ZV_ERR_PROTOCOL);
    return verb<&ZVI_channel_family::sw_queue_force>(site, ref_of(*h, channel, r), ZV_ERR_UNIMPLEMENTED, argument);
}

} // extern "C"

namespace {

/* Where a Tx channel's queue-address-table entry is. */
struct QatPlace {
    ZV_status status = ZV_OK; /* the port-group lookup's failure */
    bool tx = false;          /* false: not a Tx channel */
    bool none = false;        /* types without an entry */
    ZV_U32 group = 0;
    ZV_U32 index = 0;
};

QatPlace qat_place(const zvi::Site &site, ZV_handle channel)
{
    QatPlace p;
    const auto h = zvi::decode(channel, zvi::class_set(ZVI_HANDLE_TX_CHANNEL));
    if (!h)
        return p;
    p.tx = true;
    if (ZV_status s = ZVI_ChannelPortGroupIndexGet(&p.group, channel); ZV_ERROR_P(s)) {
        p.status = s;
        return p;
    }
    const zvi::ChipContext c = zvi::ChipContext::of(h->chip);
    const ZVI_channel_record *r = c.find<zvi::slot::TxChannel>(h->index);
    switch (h->subtype) {
    case ZVI_CH_HDLC:
    case ZVI_CH_FR:
        p.index = r->queue_index;
        break;
    case ZVI_CH_ITDM:
    case ZVI_CH_TDM_SWITCH:
    case ZVI_CH_PWE3_TRANS:
        p.none = true;
        break;
    default:
        if (p.group >= ZVI_CHANNEL_GROUPS) {
            p.status = zvi::raise(site, ZV_ERR_ZDRV); /* a state word naming no group */
            break;
        }
        p.index = h->index - c.block().tx_channels.group[p.group].base;
        break;
    }
    return p;
}

} // namespace

extern "C" {

ZV_U32 ZVI_ChannelGetQatIndex(ZV_handle channel)
{
    const QatPlace p = qat_place(ZVI_SITE, channel);
    if (ZV_ERROR_P(p.status))
        return p.status;
    return !p.tx || p.none ? 0 : p.index;
}

void *ZVI_RegistryChannelGetQat(ZV_handle channel)
{
    const QatPlace p = qat_place(ZVI_SITE, channel);
    if (!p.tx || ZV_ERROR_P(p.status) || p.none || p.group >= ZVI_PORT_GROUPS)
        return nullptr;
    const ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(zvi::handle_chip(channel));
    if (!groups || groups[p.group].qat == 0)
        return nullptr;
    return reinterpret_cast<void *>(groups[p.group].qat + uintptr_t{ZVI_QAT_ENTRY_BYTES} * p.index);
}

ZV_U32 ZVI_L2ProtConvert(ZVI_channel_record *record, ZV_U32 type, ZV_U32 kind)
{
    constexpr ZV_U32 kNone = 0xFFFF;
    switch (type) {
    case 0:
    case 18:
        return 10;
    case 1:
    case 2:
    case 14:
    case ZVI_CH_OAM:
        return kind <= 1 ? 2 : kind == 4 ? 3 : kNone;
    case ZVI_CH_AAL5:
        return 5;
    case 10:
        return 2;
    case ZVI_CH_HDLC: {
        const auto d = zvi::decode(ZVI_SITE, record ? record->device : 0, zvi::class_set(ZVI_HANDLE_DEVICE) |
                                                                            zvi::class_set(ZVI_HANDLE_DEVICE_2),
                                   0, ZV_ERR_DEVICE);
        if (!d)
            return d.status();
        const auto dev = zvi::get<zvi::slot::Device>(ZVI_SITE, d->chip, d->index);
        if (!dev)
            return dev.status();
        if (dev.value()->type == ZVI_DEV_HSPOS)
            return kind == 1 ? 18 : 9;
        return 1;
    }
    case ZVI_CH_ENET:
        if (kind == 1)
            return record && ZV_U32{static_cast<ZV_U16>(record->device - 11885u)} < 256 ? 22 : 18;
        return ZVI_ChannelIsFastByRes(record) ? 8 : 0;
    case ZVI_CH_TRANS:
    case ZVI_CH_ITDM:
    case ZVI_CH_TDM_SWITCH:
    case ZVI_CH_PWE3_TRANS:
        return 4;
    case ZVI_CH_IW_HOST:
        return 7;
    case ZVI_CH_FR:
        return 11;
    case ZVI_CH_L2_CODE:
        return record ? record->l2_protocol : kNone;
    default:
        return kNone;
    }
}

ZV_handle ZVI_ChannelDeviceHandle(ZVI_channel_record *record, ZV_U32 kind)
{
    const zvi::Site site = ZVI_SITE;
    if (!record)
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    ZV_handle d = record->device;
    const ZV_U32 chip = zvi::handle_chip(d);
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return zvi::raise(site, ZV_ERR_CH_NO_DEVICE);
    if (zvi::handle_class(d) == ZVI_HANDLE_DEVICE_2 && zvi::handle_subtype(d) >= kMultiClassSubtypeFirst &&
        zvi::handle_subtype(d) <= kMultiClassSubtypeLast) {
        const ZVI_class_block *row = zvi::device::class_row(c, zvi::handle_index(d));
        if (!row || row->physical == 0)
            return zvi::raise(site, ZV_ERR_ENET_MULTI_CLASS_NOT_ENABLED);
        d = row->physical;
    }
    if (zvi::handle_class(d) == ZVI_HANDLE_DEVICE && zvi::handle_subtype(d) == ZVI_DEVSUB_ZMUX_TRANS)
        return d;
    const ZV_U32 i = zvi::handle_index(d);
    if (i < 107)
        return zvi::raise(site, ZV_ERR_CH_NO_DEVICE);
    if (i < 1437) {
        const ZV_U32 group = record->state >> ZVI_CH_STATE_GROUP_SHIFT;
        const ZV_U32 subtype = group != 0 ? group : i < 395 ? 0 : i < 1259 ? 1 : 4;
        return zvi::handle_make(ZVI_HANDLE_DEVICE, subtype, chip, i);
    }
    if (i < 1693)
        return zvi::handle_make(ZVI_HANDLE_IMA_GROUP, zvi::module_value<&CM::ima_device_subtype>(0, chip), chip, i);
    /* A bonding group's handle carries its port and, on a packet-scheduled
       port, that mode (subtypes 5, 6): the handle the group's calls take. */
    if (i < 1949)
        return zvi::handle_make(ZVI_HANDLE_BONDING_GROUP, zvi::module_value<&CM::bonding_group_subtype>(0, chip),
                                chip, i);
    if (i >= 2205 && i < 3229) {
        const ZVI_device_record *dev = c.find<zvi::slot::Device>(i);
        const ZV_U32 type = dev && (c.entry(i).state & ZVI_DEVICE_STATE_RECORD) ? dev->type : 0xFFFF;
        if (type == 12)
            return position<&CM::mfr_device_handle>(site, "ZVI_MfrDeviceHandleCreate", ZV_ERR_DEVICE, chip, i);
        if (type == ZVI_DEV_MC_HDLC || type == ZVI_DEV_MC_FR)
            return position<&CM::mch_device_handle>(site, "ZVI_MchDeviceHandleCreate", ZV_ERR_DEVICE, chip, i, kind);
        return zvi::raise(site, ZV_ERR_DEVICE);
    }
    if (i >= 3229 && i < 11629)
        return d;
    return zvi::raise(site, ZV_ERR_CH_NO_DEVICE);
}

ZV_U32 ZVI_GetSecL2Protocol(ZV_handle handle)
{
    switch (zvi::handle_class(handle)) {
    case ZVI_HANDLE_TX_CID:
        return zvi::handle_subtype(handle);
    case ZVI_HANDLE_PRIORITY_QUEUE: {
        const auto h = zvi::decode(handle, zvi::class_set(ZVI_HANDLE_PRIORITY_QUEUE));
        const ZVI_pq_record *pq = h ? zvi::find<zvi::slot::PriorityQueue>(h->chip) : nullptr;
        if (!pq || !pq->blocks || h->index >= pq->block_count)
            return 0;
        const ZVI_pq_block &b = pq->blocks[h->index];
        const ZV_U32 fallback = b.protocol;
        if (b.holder <= ZVI_PORT_UPI_LAST)
            return zvi::module_value<&CM::upi_secondary_l2>(0, h->chip, ZV_U32{b.holder}) ? 1 : fallback;
        if (b.holder >= ZVI_PORT_ENET_FIRST && b.holder <= ZVI_PORT_ENET_LAST) {
            const ZVI_port_head *p = zvi::find<zvi::slot::Port>(h->chip, ZV_U32{b.holder});
            return p && p->flow_mode == 3 ? 1 : fallback;
        }
        return fallback;
    }
    case ZVI_HANDLE_TX_CHANNEL: {
        const ZV_U32 t = zvi::handle_subtype(handle);
        if (t != ZVI_CH_HDLC && t != ZVI_CH_ENET)
            return 0;
        return zvi::module_value<&CM::over_shaping_group>(0, handle) ? 1 : 0;
    }
    default:
        return 0;
    }
}

} // extern "C"
