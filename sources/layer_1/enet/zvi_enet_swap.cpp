/*
 * ZV_EnetDeviceSwap and ZV_EnetDeviceSwapState: two devices of a MAC block
 * exchange their PHY interfaces, and a device asks which port and PHY serve
 * it now. The block's work is zvi_hw_zelwire_swap.cpp; the checks are here.
 *
 * Invariants:
 *  1. Both calls refuse, in this order: a state before the system commit, a
 *     handle that names no created Ethernet device, a device of a 10-gigabit
 *     port (no MAC block), a PHY of 12 or more, a PHY the port's interface
 *     mode cannot swap. Nothing is read from the chip before they pass.
 *  2. The registry lock is held from the state check to the return.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_zelwire"
#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_status.h"
#include "hardware/zelvane3/zvi_hw_zelwire_swap.h"
#include "zdrv_enet_phy.h"

namespace {

/* The device and its MAC port behind a swap call's handle, checked. */
struct SwapTarget {
    ZV_U32 chip;
    ZV_U32 port;
    const ZVI_enet_port_record *record;
    ZV_U32 phy;
    ZV_U32 mask;
};

zvi::Result<SwapTarget> swap_target(const zvi::Site &site, ZV_handle device)
{
    const auto h = zvi::decode(device, zvi::class_set(ZVI_HANDLE_DEVICE));
    const ZVI_registry_resource_entry *e = h ? ZVI_RegistryResourceEntryGet(h->chip, h->index) : nullptr;
    ZVI_device_record *d = e && (e->state & ZVI_DEVICE_STATE_RECORD) ? zvi::find<zvi::slot::Device>(h->chip, h->index)
                                                                      : nullptr;
    const ZVI_enet_device_record *r = d ? zvi::enet_device(d) : nullptr;
    if (!r)
        return zvi::Failure{zvi::raise(site, ZV_ERR_ENET_DEV_UNINITIALIZED)};
    const ZV_U32 port = zvi::handle_index(d->port);
    const auto *record = port >= ZVI_PORT_ENET_FIRST && port <= ZVI_PORT_ENET_LAST
                             ? zvi::port_record<ZVI_enet_port_record>(h->chip, port)
                             : nullptr;
    if (!record || record->port_kind != ZVI_ENET_PORT_KIND)
        return zvi::Failure{zvi::raise(site, ZV_ERR_ENET_DEV_SWAP_BAD_INTERFACE)};
    const ZV_U32 phy = r->enet.phy_index;
    if (phy >= ZVI_ZELWIRE_PHYS)
        return zvi::Failure{zvi::raise(site, ZV_ERR_ENET_BAD_PHY_NUMBER)};
    const ZV_U32 mask = ZVI_HwEnetSwapMask(record->interface_mode, phy);
    if (mask == 0)
        return zvi::Failure{zvi::raise(site, ZV_ERR_ENET_DEV_SWAP_BAD_INTERFACE)};
    return SwapTarget{h->chip, port, record, phy, mask};
}

} // namespace

extern "C" {

ZV_status ZV_EnetDeviceSwap(ZV_handle device)
{
    const zvi::Site site = ZVI_SITE;
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit);
    if (!call)
        return call.status();
    const auto t = swap_target(site, device);
    if (!t)
        return t.status();
    return ZVI_HwEnetDeviceSwapToggle(t->chip, t->port, t->mask);
}

ZV_status ZV_EnetDeviceSwapState(ZV_handle device, ZV_U8 *port, ZV_U8 *phy)
{
    const zvi::Site site = ZVI_SITE;
    if (!port || !phy)
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit);
    if (!call)
        return call.status();
    const auto t = swap_target(site, device);
    if (!t)
        return t.status();
    return ZVI_HwEnetDeviceSwapServing(t->chip, t->port, t->record, t->phy, port, phy);
}

} // extern "C"
