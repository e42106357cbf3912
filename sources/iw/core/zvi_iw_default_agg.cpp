/*
 * The default-aggregation checks of device enable and receive-binding
 * modify (see zvi_iw_generic_agg.h).
 *
 * A generic aggregation of the first pool cannot be the default aggregation
 * of the IW port that an Ethernet or high-speed POS receive channel is bound
 * to, unless the channel's own enable byte says the firmware may take it.
 * Both checks apply that one rule; they differ in how they find the channel
 * and the port.
 */
#define ZVI_SOURCE "../sources/iw/iwgp/zvi_iw_generic_flow_agg"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_generic_agg.h"

#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_handle.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "iw/core/zvi_iw_port.h"
#include "iw/core/zvi_iw_system.h"
#include "iw/core/zvi_registry_iw.h"
#include "zdrv_iw_bridging.h"

namespace {

constexpr ZV_U32 kDefaultAggBound = ZVI_CH_STATE_PQ_COUNT; /* state bit 4: bound to an IW system */

/* Device subtypes whose enable is checked: Ethernet and high-speed POS. */
constexpr bool enet_device(ZV_U32 subtype) { return subtype >= 10 && subtype <= 13; }
constexpr bool hspos_device(ZV_U32 subtype) { return subtype == 18 || subtype == 19; }

/* Receive channel types the rule covers: HDLC (high-speed POS) and Ethernet. */
constexpr bool covered_channel(ZV_U32 subtype) { return subtype == ZVI_CH_HDLC || subtype == ZVI_CH_ENET; }

/* A first-pool generic aggregation. */
constexpr bool generic(ZV_handle a)
{
    return zvi::handle_class(a) == ZVI_HANDLE_IW_FLOW_AGG && zvi::handle_subtype(a) == ZVI_FLOW_AGG_TYPE_GENERIC;
}

/* The default aggregation of an existing IW port; 0 for anything else. */
ZV_handle port_default(ZV_U32 chip, ZV_handle port)
{
    if (zvi::handle_class(port) != ZVI_HANDLE_IW_PORT)
        return 0;
    const ZVI_iw_port_entry *e = ZVI_RegistryIwPort(chip, zvi::handle_index(port));
    return e && e->state == ZVI_IW_PORT_STATE_IN_USE ? static_cast<ZV_handle>(e->input_port) : 0;
}

/* The channel's enable byte: the Ethernet context keeps it; a high-speed
   POS (HDLC) receive channel keeps none, so it reads as not set. */
ZV_U8 enable_byte(ZV_handle channel, ZVI_channel_record &r)
{
    if (zvi::handle_subtype(channel) == ZVI_CH_ENET)
        return zvi::module_value<&ZVI_service_ops::enet_channel_generic_default>(0, &r);
    return 0;
}

/* The rule, for a receive channel and the IW port it is (or is being)
   bound to; a refusal is raised in the name of `check`. */
ZV_status rule(const char *check, ZV_U32 chip, ZV_handle channel, ZVI_channel_record &r, ZV_handle port)
{
    if (!generic(port_default(chip, port)) || enable_byte(channel, r) != 0)
        return ZV_OK;
    return ZVI_DebugCallback(ZVI_SOURCE, check, __LINE__, ZV_ERR_IW_FLOW_AGG_UNSUPPORTED);
}

/* An existing receive channel of a covered type; NULL for anything else. */
ZVI_channel_record *covered_record(ZV_handle channel)
{
    if (zvi::handle_class(channel) != ZVI_HANDLE_RX_CHANNEL || !covered_channel(zvi::handle_subtype(channel)))
        return nullptr;
    ZVI_channel_record *r = zvi::find<zvi::slot::RxChannel>(zvi::handle_chip(channel), zvi::handle_index(channel));
    return r && (r->state & ZVI_CH_STATE_EXISTS) && r->handle == channel ? r : nullptr;
}

/* The registry entry of a device that has one (class 4; class 24 subtypes
   10-12), NULL for class devices and anything outside the device range. */
ZVI_registry_resource_entry *device_entry(ZV_handle device)
{
    const ZV_U32 cls = zvi::handle_class(device), subtype = zvi::handle_subtype(device);
    const ZV_U32 index = zvi::handle_index(device);
    if (!(cls == ZVI_HANDLE_DEVICE || (cls == ZVI_HANDLE_DEVICE_2 && subtype >= 10 && subtype <= 12)))
        return nullptr;
    if (index < ZVI_DEVICE_FIRST || index > ZVI_DEVICE_LAST)
        return nullptr;
    return ZVI_RegistryResourceEntryGet(zvi::handle_chip(device), index);
}

/* The port a receive-binding modify names: the routing record's fourth
   word, the bridging record's third. */
ZV_handle named_port(ZV_U32 system_type, const void *config)
{
    const auto *w = static_cast<const ZV_U32 *>(config);
    if (system_type == ZVI_IW_SYSTEM_ROUTING)
        return w[3];
    static_assert(offsetof(ZV_rx_binding_bridging, input_bport) == 2 * sizeof(ZV_U32), "the third word");
    return static_cast<const ZV_rx_binding_bridging *>(config)->input_bport;
}

} // namespace

ZV_status ZVI_IwDeviceEnableDefaultFlowAggregationCheck(ZV_handle device)
{
    const auto h = zvi::decode(device, ZVI_HANDLE_ANY_CLASS);
    if (!h)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (h->cls != ZVI_HANDLE_DEVICE || !(enet_device(h->subtype) || hspos_device(h->subtype)))
        return ZV_OK;
    const ZVI_registry_resource_entry *e = device_entry(device);
    if (!e || !(e->state & ZVI_DEVICE_STATE_RECORD) || !e->object)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    const ZVI_device_record *d = zvi::entry_record<zvi::slot::Device>(e);
    const ZV_handle channel =
        enet_device(h->subtype) ? zvi::device_record<ZVI_enet_device_record>(d)->enet.rx_channel : d->rx_channel;
    ZVI_channel_record *r = covered_record(channel);
    if (!r || !(r->state & kDefaultAggBound))
        return ZV_OK;
    return rule(__func__, h->chip, channel, *r, r->iw_bridging.bport);
}

ZV_status ZVI_IwRxBindingModifyDefaultFlowAggregationCheck(ZV_handle channel, ZV_handle system, const void *config)
{
    if (zvi::handle_class(channel) != ZVI_HANDLE_RX_CHANNEL || !covered_channel(zvi::handle_subtype(channel)))
        return ZV_OK;
    const auto h = zvi::decode(channel, ZVI_HANDLE_ANY_CLASS);
    if (!h)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 type = zvi::handle_subtype(system);
    const bool bridging = type == ZVI_IW_SYSTEM_BRIDGING_1 || type == ZVI_IW_SYSTEM_BRIDGING_2;
    if (type != ZVI_IW_SYSTEM_ROUTING && !bridging && type != ZVI_IW_SYSTEM_MPLS)
        return ZV_OK;
    ZVI_channel_record *r = covered_record(channel);
    /* The port the channel will have: the one the configuration names; an
       MPLS configuration names none, so the channel keeps its own. */
    ZV_handle port = r ? r->iw_bridging.bport : 0;
    if (type != ZVI_IW_SYSTEM_MPLS) {
        if (!config)
            return ZVI_ERROR(ZV_ERR_NULL_PTR);
        port = named_port(type, config);
        if (zvi::handle_class(port) != ZVI_HANDLE_IW_PORT)
            return ZVI_ERROR(ZV_ERR_INPUT_IWPORT_HANDLE);
    }
    if (!r)
        return ZV_OK; /* the binding itself refuses a channel that does not exist */
    const ZVI_registry_resource_entry *e = device_entry(r->device);
    if (e && (e->state & ZVI_DEVICE_STATE_ENABLED))
        return ZV_OK;
    return rule(__func__, h->chip, channel, *r, port);
}

ZV_handle ZVI_IwPortDefaultFlowAgg(ZV_U32 chip, ZV_handle port)
{
    return port_default(chip, port);
}
