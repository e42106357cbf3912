/*
 * The generic device layer: the public device calls, channel counting, the
 * device step of the system commit, the queries of the channel layer and the
 * device display. Creation per port kind, ZV_DeviceAlloc, multi-class
 * commit, the G.999 swap and streams are in zvi_device_create.cpp.
 *
 * Every call checks the handle class, the life-cycle state and the entry's
 * state bits, takes the registry lock (zvi::RegistryCall) and hands the work
 * to the family that owns the device (core/zvi_family.h): the family in its
 * record's head, or the family that keeps devices of the handle's kind.
 * Family statuses pass through unchanged.
 *
 * Invariants:
 *  1. No device table is read through an index outside entries 107-12396, nor
 *     a class-device row outside rows 4-21: such a handle is ZV_ERR_DEVICE.
 *  2. An empty verb answers once, here (core/zvi_family.h).
 *  3. The entry's enabled bit follows only successful receive and both-ways
 *     enables and disables; the created bit only successful creates and
 *     deletes. A class-4 handle reaches its device only while the created
 *     bit is set.
 *  4. Records this layer allocated carry its tag in the entry's word 0 and
 *     are freed at driver release; every other record is its module's.
 */
#define ZVI_SOURCE "../sources/core/zvi_device"
#include "core/zvi_status.h"

#include <stdlib.h>
#include <string.h>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_heap.h"
#include "core/scheduler/zvi_asu.h"
#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_display.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_call.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "zdrv_device.h"

namespace {

using zvi::device::in_range;

constexpr uint64_t kDeviceClass = zvi::class_set(ZVI_HANDLE_DEVICE);
constexpr uint64_t kDeviceClasses = kDeviceClass | zvi::class_set(ZVI_HANDLE_DEVICE_2);
constexpr uint64_t kFlushClasses = kDeviceClasses | zvi::class_set(ZVI_HANDLE_IMA_GROUP) |
                                   zvi::class_set(ZVI_HANDLE_BONDING_GROUP);
constexpr ZV_U32 kAllocatedDevices = ZVI_DEVICE_LAST - ZVI_DEVICE_FIRST + 1; /* 12290 */
constexpr ZV_U32 kTypeLimit = 16;
constexpr ZV_U32 kUpiHdlcTpt = 42;    /* TPT port word of the multilink bundle devices */
constexpr ZV_U32 kMchTpt = 2205;      /* and of the multichannel devices */

/* Feature the firmware must offer for each type that the table takes. */
enum class Feature : ZV_U8 { None, Fixed, Enet, Hspi };
struct TypeRule {
    bool creatable;
    Feature kind;
    ZV_U32 feature;
};
constexpr TypeRule kTypes[kTypeLimit + 1] = {
    /*  0 ATM */ {true, Feature::Fixed, 6},
    /*  1 HDLC */ {true, Feature::Fixed, 28},
    /*  2 transparent */ {true, Feature::None, 0},
    /*  3 Ethernet */ {true, Feature::Enet, 0},
    /*  4 HSPOS */ {true, Feature::Hspi, 0},
    /*  5 */ {false, Feature::None, 0},
    /*  6 ATM, no TPT entry */ {true, Feature::Fixed, 23},
    /*  7 */ {false, Feature::None, 0},
    /*  8 */ {true, Feature::Fixed, 35},
    /*  9 Frame Relay */ {true, Feature::Fixed, 29},
    /* 10, 11: devices on devices */ {false, Feature::None, 0},
    {false, Feature::None, 0},
    /* 12, 13 */ {false, Feature::None, 0},
    {false, Feature::None, 0},
    /* 14 ATM on UPI */ {true, Feature::Fixed, 106},
    /* 15 */ {false, Feature::None, 0},
    /* 16 G.999 */ {true, Feature::Enet, 0},
};

constexpr bool is_class_device(const zvi::Handle &h)
{
    return h.cls == ZVI_HANDLE_DEVICE_2 && (h.subtype == ZVI_DEV_CLASS || h.subtype == ZVI_DEV_INTSW_CLASS);
}

constexpr ZV_handle host_device(ZV_U32 chip) { return zvi::handle_make(ZVI_HANDLE_DEVICE, ZVI_DEVSUB_HOST, chip, 0); }
static_assert(host_device(0) == 0x11100000u);
static_assert(zvi::handle_make(ZVI_HANDLE_DEVICE_ALLOC, ZVI_DEVSUB_TDI_ATM, 0, 1259) == (0x68400000u | 1259u));

bool owned(const ZVI_registry_resource_entry &e)
{
    return e.object && e.word0 == static_cast<ZV_U32>(reinterpret_cast<uintptr_t>(e.object));
}

/* The device entry of a decoded handle, or ZV_ERR_DEVICE raised at `site`
   when the index is outside the device entries or the entry has no record. */
zvi::Result<ZVI_registry_resource_entry *> used_entry(const zvi::Site &site, const zvi::ChipContext &c, ZV_U32 index)
{
    if (!in_range(index) || !(c.entry(index).state & ZVI_DEVICE_STATE_RECORD))
        return zvi::Failure{zvi::raise(site, ZV_ERR_DEVICE)};
    return &c.entry(index);
}

/* The entry's record, or ZV_ERR_ZDRV raised at `site` (bit 0 set without one). */
zvi::Result<ZVI_device_record *> record_of(const zvi::Site &site, ZVI_registry_resource_entry *e)
{
    if (!e->object)
        return zvi::Failure{zvi::raise(site, ZV_ERR_ZDRV)};
    return static_cast<ZVI_device_record *>(e->object);
}

constexpr bool on_zmux(const ZVI_device_record &r) { return (r.multi_phy & ZVI_MULTI_PHY_ZMUX) != 0; }

/* The operation record of the port a device is on (its ZMUX interface's
   services); NULL when the port has none. */
const ZVI_port_ops *port_ops(const zvi::ChipContext &c, const ZVI_device_record &r)
{
    const ZV_U32 port = zvi::handle_index(r.port);
    const ZVI_port_head *p = port <= ZVI_PORT_XGI_LAST ? c.find<zvi::slot::Port>(port) : nullptr;
    return p ? p->ops : nullptr;
}
constexpr bool rx_side(ZV_U32 direction) { return direction == ZV_DIRECTION_RX || direction == ZV_DIRECTION_BOTH; }

/* ---- families ---------------------------------------------------------------- */

/* A device as the verbs see it, with its family. */
struct Found {
    ZVI_device_ref ref;
    const ZVI_device_family *family;
};

/* The device a decoded handle names: a family that keeps its devices itself
   (found by handle), else the record of a device entry or a class-table slot
   and the family in its head. ZV_ERR_DEVICE raised at `site` when there is
   no such device; ZV_ERR_ZDRV for an entry marked without record. */
zvi::Result<Found> find_device(const zvi::Site &site, const zvi::ChipContext &c, const zvi::Handle &h,
                               ZV_handle device)
{
    Found f{{c.index(), device, nullptr, nullptr}, nullptr};
    if (const ZVI_device_family *kept = zvi::family::device_for_handle(h.cls, h.subtype)) {
        f.family = kept;
        f.ref.record = kept->record_of ? kept->record_of(device) : nullptr;
        return f;
    }
    if (h.cls != ZVI_HANDLE_DEVICE && h.cls != ZVI_HANDLE_DEVICE_2)
        return zvi::Failure{zvi::raise(site, ZV_ERR_DEVICE)}; /* IMA and bonding groups: only a family keeping them */
    if (is_class_device(h)) {
        f.ref.record = zvi::device::record(c, h);
    } else {
        const auto e = used_entry(site, c, h.index);
        if (!e)
            return zvi::Failure{e.status()};
        /* A deleted device keeps its record for a later create, but not its
           handle: every call through the handle of a device no longer
           created is refused, as for class devices (invariant 3). */
        if (h.cls == ZVI_HANDLE_DEVICE && !(e.value()->state & ZVI_DEVICE_STATE_CREATED))
            return zvi::Failure{zvi::raise(site, ZV_ERR_DEVICE)};
        const auto r = record_of(site, e.value());
        if (!r)
            return zvi::Failure{r.status()};
        f.ref.entry = e.value();
        f.ref.record = r.value();
    }
    if (!f.ref.record || !f.ref.record->family)
        return zvi::Failure{zvi::raise(site, ZV_ERR_DEVICE)};
    f.family = f.ref.record->family;
    return f;
}

/* A verb of the found device, or its empty answer raised once (invariant 2). */
template <auto Verb, typename... Args>
ZV_status verb(const zvi::Site &site, const Found &f, ZV_U32 empty, Args... args)
{
    const auto fn = f.family->*Verb;
    if (!fn)
        return zvi::raise(site, empty);
    return fn(&f.ref, args...);
}

/* ---- create ------------------------------------------------------------------ */

/* A multilink Frame Relay bundle's device, made by the multilink module
   under the lock. */
ZV_handle mfr_device_create(const zvi::Site &site, ZV_handle bundle, void *config)
{
    if (zvi::handle_subtype(bundle) != 1)
        return zvi::raise(site, ZV_ERR_HANDLE);
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(bundle));
    if (!call)
        return call.status();
    ZV_handle made = 0;
    if (!zvi::for_each_module<&ZVI_service_ops::mfr_device_create>([&](auto fn) {
            made = fn(bundle, config);
            return false;
        }))
        return zvi::raise(site, ZV_ERR_HANDLE);
    return made;
}

/* Types 10, 11, 60 and 61: a device built on the device `parent`. */
ZV_handle ZVI_VirtualDeviceCreate(ZV_handle parent, ZV_U32 type, void *config)
{
    const zvi::Site site{ZVI_SOURCE, "ZVI_VirtualDeviceCreate", __LINE__};
    if (zvi::handle_class(parent) == ZVI_HANDLE_MFR)
        return mfr_device_create(site, parent, config);
    const auto h = zvi::decode(site, parent, kDeviceClass, 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    zvi::RegistryCall call(site, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    const auto c = zvi::chip_context(site, h->chip);
    if (!c)
        return c.status();
    const bool multichannel = type == ZVI_DEV_MC_HDLC || type == ZVI_DEV_MC_FR;
    if (multichannel) {
        const ZV_U32 needed = type == ZVI_DEV_MC_HDLC ? 28 : 29;
        if (!ZVI_DpsFeatureCheckStatus(h->chip, 1, parent, 33) || !ZVI_DpsFeatureCheckStatus(h->chip, 1, parent, needed))
            return zvi::raise(site, ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    } else if (!zvi::device::record(*c, *h)) {
        return zvi::raise(site, ZV_ERR_ZDRV); /* class devices are made on a device that exists */
    }
    const ZVI_device_family *f = zvi::family::device_for_create(ZVI_PORT_KIND_DEVICE, type);
    if (!f || !f->create)
        return zvi::raise(site, multichannel ? ZV_ERR_UNIMPLEMENTED : ZV_ERR_ZDRV);
    ZVI_device_create_args a{};
    a.chip = h->chip;
    a.port = parent;
    a.port_id = h->index;
    a.type = type;
    a.config = config;
    return f->create(&a);
}

/* Step 2: the firmware feature of the type. */
bool feature_offered(const zvi::ChipContext &c, ZV_handle port, ZV_U32 type)
{
    const TypeRule &rule = kTypes[type];
    ZV_U32 feature = rule.feature;
    switch (rule.kind) {
    case Feature::None:
        return true;
    case Feature::Fixed:
        break;
    case Feature::Enet: {
        /* Derived from the port's flow mode: without a port record there is
           nothing to ask (the port check refuses the call). */
        const bool port_record = zvi::handle_class(port) == ZVI_HANDLE_PORT &&
                                 c.find<zvi::slot::Port>(zvi::handle_index(port)) != nullptr;
        if (!port_record)
            return true;
        feature = ZVI_HwEthernetDpsType();
        break;
    }
    case Feature::Hspi:
        feature = ZVI_HwHspiType();
        break;
    }
    return feature == 0 || ZVI_DpsFeatureCheckStatus(c.index(), 1, port, feature);
}

/* ---- enable and disable --------------------------------------------------------- */

/* Devices on devices (multichannel 10, 11, multilink bundles 12) keep their
   enabled bit here; class devices open and close their transmit side only. */
template <bool Enable> ZV_status switch_device(const zvi::Site &site, const zvi::RegistryCall &call,
                                               const zvi::Handle &h, ZV_handle device, ZV_U32 direction)
{
    const zvi::ChipContext &c = call.chip();
    const bool second_kind = h.cls == ZVI_HANDLE_DEVICE_2 && !is_class_device(h);
    if (is_class_device(h) && direction != ZV_DIRECTION_TX)
        return zvi::raise(site, ZV_ERR_DIRECTION);
    if (second_kind) {
        const auto e = used_entry(site, c, h.index);
        if (!e)
            return e.status();
        const bool enabled = e.value()->state & ZVI_DEVICE_STATE_ENABLED;
        if (Enable && enabled)
            return zvi::raise(site, ZV_ERR_DEVICE_ALREADY_ACTIVE);
        if (!Enable && !enabled)
            return zvi::raise(site, ZV_ERR_DEVICE_ALREADY_DISABLED);
    }
    const auto f = find_device(site, c, h, device);
    if (!f)
        return f.status();
    if (Enable && h.cls == ZVI_HANDLE_DEVICE && f->ref.entry)
        if (ZV_status s = zvi::module_call<&ZVI_service_ops::iw_device_enable_check>(ZV_status{ZV_OK}, device);
            ZV_ERROR_P(s))
            return s;
    /* A device on a device that its family does not switch is no device of
       these calls; a class-4 device without the verb is its port's. */
    const ZV_U32 empty = second_kind ? ZV_ERR_DEVICE : ZV_ERR_PORT;
    const ZV_status s = Enable ? verb<&ZVI_device_family::enable>(site, *f, empty, direction)
                               : verb<&ZVI_device_family::disable>(site, *f, empty, direction);
    ZVI_registry_resource_entry *e = f->ref.entry;
    if (s == ZV_OK && e && (second_kind || rx_side(direction))) {
        if (Enable)
            e->state |= ZVI_DEVICE_STATE_ENABLED;
        else
            e->state &= ~ZVI_DEVICE_STATE_ENABLED;
    }
    return s;
}

/* ---- modify and delete ------------------------------------------------------------ */

ZV_status modify_device(const zvi::Site &site, const zvi::RegistryCall &call, const zvi::Handle &h, ZV_handle device,
                        ZV_U32 flags, void *configuration)
{
    if (is_class_device(h))
        return zvi::raise(site, ZV_ERR_DEVICE);
    const auto f = find_device(site, call.chip(), h, device);
    if (!f)
        return f.status();
    ZVI_device_record *r = f->ref.record;
    if (h.cls == ZVI_HANDLE_DEVICE && f->ref.entry && r && on_zmux(*r))
        if (const ZVI_port_ops *p = port_ops(call.chip(), *r); p && p->zmux_device_modify)
            if (ZV_status s = p->zmux_device_modify(f->ref.entry, flags, r->type, configuration); ZV_ERROR_P(s))
                return s;
    /* A device on a device whose family modifies nothing is no device of
       this call. */
    return verb<&ZVI_device_family::modify>(site, *f,
                                            h.cls == ZVI_HANDLE_DEVICE_2 ? ZV_ERR_DEVICE : ZV_ERR_UNIMPLEMENTED,
                                            flags, configuration);
}

ZV_status delete_device(const zvi::Site &site, const zvi::RegistryCall &call, const zvi::Handle &h, ZV_handle device)
{
    const auto f = find_device(site, call.chip(), h, device);
    if (!f)
        return f.status();
    ZVI_registry_resource_entry *e = f->ref.entry;
    ZVI_device_record *r = f->ref.record;
    if (e) {
        if (r->channels != 0)
            return zvi::raise(site, ZV_ERR_CHANNEL_NOT_DELETED);
        if (h.cls == ZVI_HANDLE_DEVICE_2 && (e->state & ZVI_DEVICE_STATE_ENABLED))
            return zvi::raise(site, ZV_ERR_DEVICE_NOT_DISABLED);
    }
    ZV_status s;
    if (h.cls == ZVI_HANDLE_DEVICE && e && on_zmux(*r)) {
        const ZVI_port_ops *p = port_ops(call.chip(), *r);
        s = p && p->zmux_device_delete ? p->zmux_device_delete(call.chip().index(), r) : zvi::raise(site, ZV_ERR_DEVICE);
    } else
        s = verb<&ZVI_device_family::remove>(site, *f, h.cls == ZVI_HANDLE_DEVICE_2 ? ZV_ERR_DEVICE : ZV_ERR_UNIMPLEMENTED);
    if (s == ZV_OK && e && h.cls == ZVI_HANDLE_DEVICE)
        e->state &= ~ZVI_DEVICE_STATE_CREATED; /* the record stays for a later create */
    return s;
}

/* Devices on devices (class 24: multichannel, multilink bundles, class
   devices) go through the same steps as the others, reported under their
   own names. */
ZV_status ZVI_VirtualDeviceEnable(const zvi::RegistryCall &call, const zvi::Handle &h, ZV_handle device,
                                  ZV_U32 direction)
{
    return switch_device<true>(zvi::Site{ZVI_SOURCE, "ZVI_VirtualDeviceEnable", __LINE__}, call, h, device, direction);
}

ZV_status ZVI_VirtualDeviceDisable(const zvi::RegistryCall &call, const zvi::Handle &h, ZV_handle device,
                                   ZV_U32 direction)
{
    return switch_device<false>(zvi::Site{ZVI_SOURCE, "ZVI_VirtualDeviceDisable", __LINE__}, call, h, device,
                                direction);
}

ZV_status ZVI_VirtualDeviceModify(const zvi::RegistryCall &call, const zvi::Handle &h, ZV_handle device, ZV_U32 flags,
                                  void *configuration)
{
    return modify_device(zvi::Site{ZVI_SOURCE, "ZVI_VirtualDeviceModify", __LINE__}, call, h, device, flags,
                         configuration);
}

ZV_status ZVI_VirtualDeviceDelete(const zvi::RegistryCall &call, const zvi::Handle &h, ZV_handle device)
{
    return delete_device(zvi::Site{ZVI_SOURCE, "ZVI_VirtualDeviceDelete", __LINE__}, call, h, device);
}

/* ---- statistics --------------------------------------------------------------------- */

template <auto Verb> ZV_status statistics_of(const zvi::Site &site, const zvi::ChipContext &c, const zvi::Handle &h,
                                             ZV_handle device, void *record)
{
    const auto f = find_device(site, c, h, device);
    if (!f)
        return f.status();
    return verb<Verb>(site, *f, ZV_ERR_DEVICE, record);
}

/* ---- channel counting ------------------------------------------------------------------ */

ZV_status count_channel(const zvi::Site &site, ZV_handle device, ZV_handle channel, int step)
{
    ZVI_device_record *r = nullptr;
    /* IMA and bonding groups are devices their channels count on too. */
    if (const auto h = zvi::decode(device, kFlushClasses)) {
        const zvi::ChipContext c = zvi::ChipContext::of(h->chip);
        if (const ZVI_device_family *kept = zvi::family::device_for_handle(h->cls, h->subtype))
            r = kept->record_of ? kept->record_of(device) : nullptr;
        else
            r = zvi::device::record(c, *h);
    }
    if (!r)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const ZV_U32 delta = static_cast<ZV_U32>(step);
    r->channels += delta;
    if (zvi::handle_class(channel) == ZVI_HANDLE_TX_CHANNEL)
        r->tx_channels += delta;
    else
        r->rx_channels += delta;
    return ZV_OK;
}

/* The statistics calls share their checks: a device of the flush classes, a
   record, the commit done; then the worker runs under the lock. */
template <auto Worker> ZV_status statistics_call(const zvi::Site &site, ZV_handle device, void *record)
{
    const auto h = zvi::decode_class(site, device, kFlushClasses, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    if (!record)
        return zvi::raise(site, ZV_ERR_STATISTICS);
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, h->chip, zvi::state_first);
    if (!call)
        return call.status();
    return Worker(site, call.chip(), *h, device, record);
}
} // namespace

/* ---- flushes the families share ---------------------------------------------------- */

namespace {

ZV_U32 tpt_pkt(ZV_U32 chip, ZV_U32 port, ZV_U32 phy, ZV_U32 zmux_phy)
{
    return zvi::module_value<&ZVI_service_ops::tpt_index_pkt>(0, chip, port, phy, zmux_phy);
}

ZV_status psu_flush(ZV_U32 chip, ZV_U32 index, ZV_U32 rate)
{
    return zvi::module_call<&ZVI_service_ops::psu_sw_tq_flush>(ZV_status{ZV_OK}, chip, index, rate);
}

ZV_status gftd_flush(ZV_U32 chip, ZV_U32 subtype, ZVI_device_record *r)
{
    return zvi::module_call<&ZVI_service_ops::pkt_gftd_flush>(ZV_status{ZV_OK}, chip, subtype, r);
}

ZV_status upi_fifo_flush(const ZVI_device_ref &d, ZV_U32 port)
{
    const ZVI_port_ops *p = port_ops(zvi::ChipContext::of(d.chip), *d.record);
    if (!p || !p->fifo_flush)
        return ZV_OK;
    return p->fifo_flush(d.chip, d.record, 4 * (4 * port + d.record->phy + 4), zvi::handle_subtype(d.handle));
}

} // namespace

extern "C" {

ZV_status ZVI_DeviceFlushAtm(const ZVI_device_ref *d)
{
    ZVI_device_record *r = d->record;
    ZVI_atm_device_head *atm = zvi::device_record<ZVI_atm_device_head>(r);
    const ZV_U32 port = zvi::handle_index(r->port);
    /* An IMA or G.bond group stands on no port: its shaping entry is keyed
       by the group's own index, as its channels' are. */
    const ZV_U32 cls = zvi::handle_class(d->handle);
    const ZV_U32 key = cls == ZVI_HANDLE_IMA_GROUP || cls == ZVI_HANDLE_BONDING_GROUP ? zvi::handle_index(d->handle)
                                                                                       : port;
    const ZV_U32 index = zvi::module_value<&ZVI_service_ops::tpt_index_atm>(0, d->chip, key, r->phy, r->multi_phy,
                                                                           ZV_U32{r->zmux_phy});
    if (atm->hier_shaping == 1)
        return zvi::module_call<&ZVI_service_ops::hier_tq_flush>(ZV_status{ZV_OK}, d->chip, atm, index);
    if (r->queue_mode == ZVI_QUEUE_MODE_UPI_FIFO)
        return upi_fifo_flush(*d, port);
    return zvi::module_call<&ZVI_service_ops::asu_sw_tq_flush>(ZV_status{ZV_OK}, d->chip, atm, index);
}

ZV_status ZVI_DeviceFlushPacket(const ZVI_device_ref *d)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_device_record *r = d->record;
    const ZV_U32 port = zvi::handle_index(r->port);
    const ZV_U32 subtype = zvi::handle_subtype(d->handle);
    const ZV_U32 pkt_port = (r->type == 7 || on_zmux(*r)) ? zvi::handle_index(d->handle) : port;
    const ZV_U32 index = tpt_pkt(d->chip, pkt_port, r->phy, r->zmux_phy);
    if (r->queue_mode == ZVI_QUEUE_MODE_UPI_FIFO)
        return upi_fifo_flush(*d, port);
    ZV_U32 rate = 0;
    if (r->type == ZVI_DEV_HDLC) {
        const ZVI_hdlc_device_record *hdlc = zvi::device_record<ZVI_hdlc_device_record>(r);
        if (hdlc->bonding_link) {
            if (!hdlc->bonding_flush)
                return zvi::raise(site, ZV_ERR_ZDRV);
            return hdlc->bonding_flush(hdlc->link_word);
        }
        rate = hdlc->hdlc_shaping_rate;
    } else if (r->type == ZVI_DEV_ATM || r->type == ZVI_DEV_ATM_UPI) {
        rate = zvi::device_record<ZVI_atm_device_head>(r)->atm_shaping_rate;
    }
    if (ZV_status s = psu_flush(d->chip, index, rate); ZV_ERROR_P(s))
        return s;
    return gftd_flush(d->chip, subtype, r);
}

ZV_status ZVI_DeviceFlushMultichannel(const ZVI_device_ref *d)
{
    if (ZV_status s = psu_flush(d->chip, tpt_pkt(d->chip, kMchTpt, d->record->phy, 0), 0); ZV_ERROR_P(s))
        return s;
    return gftd_flush(d->chip, ZVI_DEVSUB_TDI_PKT, d->record);
}

ZV_status ZVI_DeviceFlushBundle(const ZVI_device_ref *d)
{
    return psu_flush(d->chip, tpt_pkt(d->chip, kUpiHdlcTpt, d->record->phy, 0), 0);
}

} // extern "C"

/* ---- helpers shared with the creation ------------------------------------------------------ */

ZVI_class_block *zvi::device::class_row(const ChipContext &c, ZV_U32 index)
{
    ZVI_class_table *table = c.find<slot::EnetMultiClass>();
    const ZV_U32 row = index / ZVI_CLASS_DEVICES + ZVI_CLASS_BLOCK_FIRST; /* port - 20, then its block */
    if (!table || row >= ZVI_CLASS_BLOCKS)
        return nullptr;
    return &table->block[row];
}

ZVI_device_record *zvi::device::record(const ChipContext &c, const Handle &h)
{
    if (!c)
        return nullptr;
    if (is_class_device(h)) {
        ZVI_class_block *row = class_row(c, h.index);
        return row ? row->device[h.index % ZVI_CLASS_DEVICES] : nullptr;
    }
    if (!in_range(h.index))
        return nullptr;
    const ZVI_registry_resource_entry &e = c.entry(h.index);
    return (e.state & ZVI_DEVICE_STATE_RECORD) ? static_cast<ZVI_device_record *>(e.object) : nullptr;
}

ZVI_device_record *zvi::device::take_record(ZVI_registry_resource_entry &e, bool reuse, size_t size)
{
    if (reuse && e.state == ZVI_DEVICE_STATE_RECORD && e.object)
        return static_cast<ZVI_device_record *>(e.object);
    if (size < sizeof(ZVI_device_record))
        size = sizeof(ZVI_device_record);
    auto *r = static_cast<ZVI_device_record *>(ZVI_dirty_malloc(size));
    if (!r)
        return nullptr;
    memset(r, 0, size);
    if (owned(e))
        free(e.object); /* a record of an earlier, failed create of this layer */
    e.object = r;
    e.word0 = static_cast<ZV_U32>(reinterpret_cast<uintptr_t>(r));
    e.state = ZVI_DEVICE_STATE_RECORD;
    return r;
}

void zvi::device::drop_record(ZVI_registry_resource_entry &e)
{
    if (!owned(e))
        return;
    free(e.object);
    e = ZVI_registry_resource_entry{};
}

namespace {

/* The G.999 flag of an Ethernet record; 0 for a device of another kind. */
ZV_U32 g999_of(const ZVI_device_record *r)
{
    return r && zvi::enet_device_type(r->type) ? zvi::device_record<ZVI_enet_device_record>(r)->g999 : 0;
}

} // namespace

ZV_U32 zvi::device::g999_word(const ChipContext &c, const Handle &h)
{
    if (is_class_device(h)) {
        const ZVI_class_block *row = class_row(c, h.index);
        if (!row)
            return 0;
        const auto main = zvi::decode(row->physical, kDeviceClass);
        return g999_of(main ? record(c, *main) : nullptr);
    }
    if (h.cls != ZVI_HANDLE_DEVICE || !((h.subtype >= ZVI_DEVSUB_ENET && h.subtype <= 13) || h.subtype == ZVI_DEVSUB_G999))
        return 0;
    return g999_of(record(c, h));
}

extern "C" {

ZV_U32 ZVI_DeviceHandleSubtype(ZV_U32 type, ZV_handle port)
{
    const ZV_U32 id = zvi::handle_index(port);
    if (id <= ZVI_PORT_UPI_LAST) {
        switch (type) {
        case ZVI_DEV_ATM: case ZVI_DEV_ATM_NO_TPT: case ZVI_DEV_ATM_UPI: return id;
        case ZVI_DEV_HDLC: case ZVI_DEV_FR: return id + 5;
        case ZVI_DEV_HSPOS: return id + ZVI_DEVSUB_HSPOS;
        case ZVI_DEV_TRANS: return ZVI_DEVSUB_ZMUX_TRANS;
        default: return 0;
        }
    }
    if (id <= ZVI_PORT_TDI_LAST) {
        switch (type) {
        case ZVI_DEV_ATM: case ZVI_DEV_ATM_NO_TPT: return ZVI_DEVSUB_TDI_ATM;
        case ZVI_DEV_HDLC: case ZVI_DEV_FR: return ZVI_DEVSUB_TDI_PKT;
        case ZVI_DEV_TRANS: return ZVI_DEVSUB_TDI_TRANS;
        default: return 0;
        }
    }
    if (id <= ZVI_PORT_XGI_LAST) {
        if (type == ZVI_DEV_ENET)
            return ZVI_pg_pkt[id];
        if (type == ZVI_DEV_G999)
            return ZVI_DEVSUB_G999;
    }
    return 0;
}

ZV_handle ZV_DeviceCreate(ZV_handle port, ZV_U32 phy, ZV_U32 type, void *configuration)
{
    const zvi::Site site = ZVI_SITE;
    type &= 0xFFFFu;
    if (type == ZVI_DEV_MC_HDLC || type == ZVI_DEV_MC_FR || type == ZVI_DEV_CLASS || type == ZVI_DEV_INTSW_CLASS ||
        zvi::handle_class(port) == ZVI_HANDLE_MFR)
        return ZVI_VirtualDeviceCreate(port, type, configuration);
    if (type == ZVI_DEV_OBSOLETE)
        return zvi::raise(site, ZV_ERR_NOT_SUPPORTED_ANYMORE);
    if (type > kTypeLimit || !kTypes[type].creatable)
        return zvi::raise(site, ZV_ERR_CONFIG);
    /* The state first: before driver init no chip exists to refuse. */
    zvi::RegistryCall call(site, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    /* The host port answers with the host device at once, on a chip the
       driver does not have too: that device has no entry and no record, and
       there is no firmware to ask. On a chip it has, the type's feature is
       asked first. */
    if (zvi::handle_class(port) == ZVI_HANDLE_PORT && zvi::handle_subtype(port) == ZVI_PORT_SUBTYPE_HOST &&
        !zvi::ChipContext::of(zvi::handle_chip(port)))
        return host_device(zvi::handle_chip(port));
    const auto context = zvi::chip_context(site, zvi::handle_chip(port));
    if (!context)
        return context.status();
    const zvi::ChipContext &c = *context;
    if (!feature_offered(c, port, type))
        return zvi::raise(site, ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    const auto h = zvi::decode(site, port, zvi::class_set(ZVI_HANDLE_PORT), 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    if (h->subtype == ZVI_PORT_SUBTYPE_HOST)
        return host_device(h->chip);
    /* A port handle whose subtype is not its identifier's kind names no port:
       the device index would be computed for the wrong kind. */
    if (h->index > ZVI_PORT_XGI_LAST || ZVI_PortSubtype(h->index) != h->subtype || !(c.entry(h->index).state & 1u))
        return zvi::raise(site, ZV_ERR_PORT);
    if (!configuration)
        return zvi::raise(site, ZV_ERR_CONFIG);

    ZVI_registry_resource_entry *port_entry = &c.entry(h->index);
    ZVI_registry_resource_entry *entry = nullptr;
    ZV_U32 per_phy = 0, no_record = 0;
    ZV_handle result;
    switch (h->subtype) {
    case ZVI_PORT_SUBTYPE_TDM:
        result = ZVI_DeviceCreateOverTdi(port, type, configuration, port_entry, &entry);
        break;
    case ZVI_PORT_SUBTYPE_ENET:
        result = ZVI_DeviceCreateOverEnet(port, phy, type, configuration, port_entry, &entry);
        break;
    case ZVI_PORT_SUBTYPE_UPI:
        result = ZVI_DeviceCreateOverUpi(port, phy, type, configuration, port_entry, &per_phy, &no_record, &entry);
        break;
    default:
        return zvi::raise(site, ZV_ERR_PORT);
    }
    if (ZV_ERROR_P(result) || per_phy || no_record)
        return result;

    /* The handle issued: the entry is created, the record knows its handle. */
    if (entry)
        entry->state = ZVI_DEVICE_STATE_NEW;
    const auto made = zvi::decode(result, kDeviceClasses);
    ZVI_device_record *r = made ? zvi::device::record(c, *made) : nullptr;
    if (!r)
        return zvi::raise(site, ZV_ERR_DEVICE);
    r->field_255 = 255;
    r->handle = result;
    if (!r->family) /* a family that keeps its records itself names itself; the others are known */
        r->family = zvi::family::device_for_create(zvi::family::port_kind(h->index), type);
    return result;
}

ZV_status ZV_DeviceEnable(ZV_handle device, ZV_U32 direction)
{
    const zvi::Site site = ZVI_SITE;
    const auto h = zvi::decode(site, device, kDeviceClasses, 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, h->chip);
    if (!call)
        return call.status();
    if (h->cls == ZVI_HANDLE_DEVICE && h->subtype == ZVI_DEVSUB_HOST)
        return ZV_OK;
    if (h->cls == ZVI_HANDLE_DEVICE_2)
        return ZVI_VirtualDeviceEnable(call, *h, device, direction);
    return switch_device<true>(site, call, *h, device, direction);
}

ZV_status ZV_DeviceDisable(ZV_handle device, ZV_U32 direction)
{
    const zvi::Site site = ZVI_SITE;
    const auto h = zvi::decode(site, device, kDeviceClasses, 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    if (h->cls == ZVI_HANDLE_DEVICE && h->subtype == ZVI_DEVSUB_HOST)
        return ZV_OK;
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, h->chip);
    if (!call)
        return call.status();
    if (h->cls == ZVI_HANDLE_DEVICE_2)
        return ZVI_VirtualDeviceDisable(call, *h, device, direction);
    return switch_device<false>(site, call, *h, device, direction);
}

ZV_status ZV_DeviceModify(ZV_handle device, ZV_U32 flags, void *configuration)
{
    const zvi::Site site = ZVI_SITE;
    const auto h = zvi::decode(site, device, kDeviceClasses | zvi::class_set(ZVI_HANDLE_IMA_GROUP), 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    /* Devices on devices need the commit; the others only the driver. */
    zvi::RegistryCall call(site, h->cls == ZVI_HANDLE_DEVICE_2 ? zvi::Phase::AfterSysCommit : zvi::Phase::Initialised,
                           h->chip);
    if (!call)
        return call.status();
    if (h->cls == ZVI_HANDLE_DEVICE_2)
        return ZVI_VirtualDeviceModify(call, *h, device, flags, configuration);
    return modify_device(site, call, *h, device, flags, configuration);
}

ZV_status ZV_DeviceDelete(ZV_handle device)
{
    const zvi::Site site = ZVI_SITE;
    const auto h = zvi::decode(site, device, kDeviceClasses, 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, h->chip);
    if (!call)
        return call.status();
    if (h->cls == ZVI_HANDLE_DEVICE_2)
        return ZVI_VirtualDeviceDelete(call, *h, device);
    return delete_device(site, call, *h, device);
}

ZV_status ZV_DeviceFlush(ZV_handle device)
{
    const zvi::Site site = ZVI_SITE;
    const auto h = zvi::decode(site, device, kFlushClasses, 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, h->chip);
    if (!call)
        return call.status();
    if (is_class_device(*h))
        return zvi::raise(site, ZV_ERR_DEVICE);
    const auto f = find_device(site, call.chip(), *h, device);
    if (!f)
        return f.status();
    /* A TDI transparent device queues nothing on the transmit side. */
    if (h->cls == ZVI_HANDLE_DEVICE && h->subtype == ZVI_DEVSUB_TDI_TRANS)
        return ZV_OK;
    return verb<&ZVI_device_family::flush>(site, *f, ZV_ERR_DEVICE);
}

ZV_status ZV_DeviceStatistics(ZV_handle device, void *record)
{
    return statistics_call<statistics_of<&ZVI_device_family::statistics>>(ZVI_SITE, device, record);
}

ZV_status ZV_DeviceStatisticsReset(ZV_handle device, void *record)
{
    return statistics_call<statistics_of<&ZVI_device_family::statistics_reset>>(ZVI_SITE, device, record);
}

ZV_status ZVI_DeviceAssignChannel(ZV_handle device, ZV_handle channel)
{
    return count_channel(ZVI_SITE, device, channel, 1);
}

ZV_status ZVI_DeviceUnassignChannel(ZV_handle device, ZV_handle channel)
{
    return count_channel(ZVI_SITE, device, channel, -1);
}

ZV_status ZVI_DeviceCommit(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    const auto families = zvi::family::devices();
    for (ZV_U32 stage = ZVI_DEVICE_COMMIT_UPI; stage < ZVI_DEVICE_COMMIT_STAGES; stage++) {
        if (stage == ZVI_DEVICE_COMMIT_TDI_TRANS)
            if (ZV_status s = ZVI_HwLagDeviceCommit(&c.resources()); ZV_ERROR_P(s))
                return s;
        for (const ZVI_device_family *f : families)
            if (f->commit_stage == stage && f->commit)
                if (ZV_status s = f->commit(chip); ZV_ERROR_P(s))
                    return s;
    }
    return ZV_OK;
}

ZV_U32 ZVI_DeviceGetType(const ZVI_device_record *record) { return record ? record->type : 0xFFFFu; }

ZV_U32 ZVI_DeviceGetChCounter(const ZVI_device_record *record) { return record ? record->channels : 0; }

ZVI_device_record *ZVI_DeviceRecordGet(ZV_handle device)
{
    const auto h = zvi::decode(device, kDeviceClasses);
    return h ? zvi::device::record(zvi::ChipContext::of(h->chip), *h) : nullptr;
}

ZV_U32 ZVI_GetDeviceFlowmode(ZV_handle device)
{
    const ZVI_device_record *r = ZVI_DeviceRecordGet(device);
    if (!r)
        return 0xFFFFFFFFu;
    return (r->type == ZVI_DEV_ATM || r->type == ZVI_DEV_ATM_UPI) ? ZVI_FLOW_MODE_ATM : r->flow_mode;
}

ZV_U32 ZVI_GetDevicePhy(ZV_handle device)
{
    const auto h = zvi::decode(device, kDeviceClasses);
    if (!h)
        return 0;
    const ZVI_device_family *kept = zvi::family::device_for_handle(h->cls, h->subtype);
    ZVI_device_ref ref{h->chip, device, nullptr, nullptr};
    ref.record = kept ? (kept->record_of ? kept->record_of(device) : nullptr)
                      : zvi::device::record(zvi::ChipContext::of(h->chip), *h);
    const ZVI_device_family *f = kept ? kept : ref.record ? ref.record->family : nullptr;
    if (f && f->phy)
        return f->phy(&ref);
    if (!ref.record)
        return 0;
    return on_zmux(*ref.record) ? ref.record->zmux_phy : ref.record->phy;
}

ZV_status ZVI_DeviceIsFast(ZV_handle device, ZV_U32 *fast)
{
    const ZVI_device_record *r = zvi::handle_class(device) == ZVI_HANDLE_DEVICE ? ZVI_DeviceRecordGet(device) : nullptr;
    if (!r)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    const bool fast_type = r->type == ZVI_DEV_ENET || r->type == ZVI_DEV_HSPOS || r->type == ZVI_DEV_CLASS;
    *fast = fast_type && (r->flow_mode == 2 || r->flow_mode == 3);
    return ZV_OK;
}

ZV_status ZVI_DeviceHwqGet(ZV_handle device, ZV_U32 *queue)
{
    if (zvi::family::device_for_handle(zvi::handle_class(device), zvi::handle_subtype(device)))
        return ZVI_ERROR(ZV_ERR_ZDRV); /* no hardware queue of the generic layer */
    const ZVI_device_record *r = ZVI_DeviceRecordGet(device);
    if (!r)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (r->type != ZVI_DEV_ENET && r->type != ZVI_DEV_HSPOS && r->flow_mode != 2)
        return ZVI_ERROR(ZV_ERR_DEVICE_NOT_DIRECT_QUEUED);
    *queue = r->hw_queue;
    return ZV_OK;
}

void ZVI_DevicesDisplay(ZV_U32 level, ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    const ZVI_display_record *d = ZVI_RegistryGlobalLockDisplay();
    if (!c || !d)
        return;
    ZV_U32 kept_allocated = 0, kept_initialised = 0;
    for (const ZVI_device_family *f : zvi::family::devices())
        if (f->count)
            f->count(chip, &kept_allocated, &kept_initialised);
    if (d->show_counts)
        ZVI_UintDisplay(level, "Number of allocated devices", kAllocatedDevices + kept_allocated);
    ZV_U32 initialised = kept_initialised;
    for (ZV_U32 k = ZVI_DEVICE_FIRST; k <= ZVI_DEVICE_LAST; k++)
        initialised += c.entry(k).state & ZVI_DEVICE_STATE_RECORD;
    ZVI_UintDisplay(level, "Number of initialized devices", initialised);
    if (d->show_handles) {
        for (ZV_U32 k = ZVI_DEVICE_FIRST; k <= ZVI_DEVICE_LAST; k++) {
            const ZVI_registry_resource_entry &e = c.entry(k);
            if (!(e.state & ZVI_DEVICE_STATE_CREATED) || !e.object)
                continue;
            const auto *r = static_cast<const ZVI_device_record *>(e.object);
            if (r->type == ZVI_DEV_ENET && g999_of(r)) {
                const ZV_U32 port = zvi::handle_index(r->port);
                const ZVI_class_table *t = c.find<zvi::slot::EnetMultiClass>();
                if (!t || port < ZVI_PORT_ENET_FIRST || port > ZVI_PORT_XGI_LAST ||
                    t->block[port - ZVI_CLASS_PORT_FIRST].physical == 0)
                    return; /* a G.999 device without its row: nothing more can be shown */
            }
            const ZV_handle handle =
                (r->type >= ZVI_DEV_MC_HDLC && r->type <= 12)
                    ? zvi::handle_make(ZVI_HANDLE_DEVICE_2, r->type, chip, k)
                    : zvi::handle_make(ZVI_HANDLE_DEVICE, ZVI_DeviceHandleSubtype(r->type, r->port), chip, k);
            ZVI_UintDisplay(level, "Device handle", handle);
        }
    }
    for (const ZVI_device_family *f : zvi::family::devices())
        if (f->display)
            f->display(level, chip);
}

void ZVI_DeviceDisplay(ZV_U32, ZV_handle) {}
void ZVI_DeviceTxDisplay(ZV_U32, ZV_handle) {}
void ZVI_DeviceRxDisplay(ZV_U32, ZV_handle) {}
void ZVI_VirtualDeviceDisplay(ZV_U32, ZV_handle) {}
void ZVI_DeviceAllocDisplay(ZV_U32, ZV_handle) {}
void ZVI_VirtualDevicesDisplay(ZV_U32, ZV_U32) {}

void ZVI_DeviceRecordsRelease(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return;
    for (ZV_U32 k = ZVI_DEVICE_FIRST; k <= ZVI_DEVICE_LAST; k++) {
        ZVI_registry_resource_entry &e = c.entry(k);
        if (owned(e)) {
            auto *d = static_cast<ZVI_device_record *>(e.object);
            if (zvi::atm_device_type(d->type))
                ZVI_AsuHierHostRelease(zvi::device_record<ZVI_atm_device_head>(d));
            free(e.object);
            e = ZVI_registry_resource_entry{};
        }
    }
}

} // extern "C"
