/*
 * Ethernet device statistics, the MAC half (see zvi_hw_enet_stats.h).
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_zelwire"
#include "core/zvi_status.h"

#include "hardware/zelvane3/zvi_hw_enet_stats.h"

#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_zelwire_detail.h"
#include "zvl_access.h"

using namespace zvi::zelwire;

namespace {

/* The counters of one PHY, from its counter block. */
struct Counter : zvl::Reg<Counter, 0x0, zvl::RO, ZVI_ENET_MAC_COUNTERS> {};

/* The created Ethernet device a handle names, NULL when none. */
const ZVI_enet_device_record *enet_stats_device_of(ZV_handle device)
{
    const auto h = zvi::decode(device, zvi::class_set(ZVI_HANDLE_DEVICE));
    if (!h)
        return nullptr;
    const ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(h->chip, h->index);
    if (!e || !(e->state & ZVI_DEVICE_STATE_RECORD))
        return nullptr;
    const ZVI_device_record *d = zvi::find<zvi::slot::Device>(h->chip, h->index);
    // The type must be tested before the record is read as an Ethernet one; G.999 devices use the
    // same record type.
    if (!d || (d->type != ZVI_DEV_ENET && d->type != ZVI_DEV_G999))
        return nullptr;
    const ZVI_enet_device_record *r = zvi::device_record<ZVI_enet_device_record>(d);
    // Callers use phy_index to pick the counter block and the ifm register, so an index past the
    // block's PHYs is answered as no device.
    return r->enet.phy_index < ZVI_ZELWIRE_PHYS ? r : nullptr;
}

/* The checks both halves share, in their order. */
zvi::Result<const ZVI_enet_device_record *> checked(const zvi::Site &site, ZV_handle device, ZV_U32 port)
{
    // Lock and port are tested before the handle is decoded, so the registry is not read without
    // the lock.
    if (!ZVI_RegistryLockHeldByCaller() || port < ZVI_PORT_ENET_FIRST || port > ZVI_PORT_ENET_LAST)
        return zvi::Failure{zvi::raise(site, ZV_ERR_ZDRV)};
    const ZVI_enet_device_record *d = enet_stats_device_of(device);
    if (!d)
        return zvi::Failure{zvi::raise(site, ZV_ERR_ENET_DEV_UNINITIALIZED)};
    return d;
}

} // namespace

extern "C" {

ZV_status ZVI_HwZelwireStatistics(ZV_handle device, uintptr_t window, ZV_U32 port, void *record)
{
    const auto d = checked(ZVI_SITE, device, port);
    if (!d)
        return d.status();
    // PHY 2's counters start at 0x400 + 0x100 * 2 = 0x600 in the port's block.
    const uintptr_t counters =
        block_of(window, port) + ZVI_ENET_MAC_COUNTER_BLOCK + ZVI_ENET_MAC_COUNTER_STRIDE * d->enet.phy_index;
    // Register k feeds counter k. A 16-bit counter read as 0x0010 over a total of 0x1FFF0 gives
    // 0x20010. Only one wrap can be seen between reads, so reads must come often enough.
    for (ZV_U32 k = 0; k < ZVI_ENET_MAC_COUNTERS; k++)
        zvi::stats::add(record, k, Counter::read(counters, k), zvi::stats::kMacCounters[k].width);
    return ZV_OK;
}

ZV_status ZVI_HwZelwireStatisticsReset(ZV_handle device, uintptr_t window, ZV_U32 port, void *record)
{
    // A null record skips only this clearing; the chip's counters are still reset.
    if (ZVI_RegistryLockHeldByCaller() && record)
        zvi::stats::clear(record, 0, ZV_STATS_ENET_COUNTERS);
    const auto d = checked(ZVI_SITE, device, port);
    if (!d)
        return d.status();
    // The chip's counters must be cleared too: if one still stood at 500, the next read would
    // bring 500 back into the zeroed total.
    const uintptr_t block = block_of(window, port);
    const ZV_U32 p = d->enet.phy_index;
    /* The counters clear while bit 8 is high; bit 7 is low around the pulse. */
    const ZV_U32 ifm = Ifm::put(Ifm::read(block, p), Ifm::option5(0));
    // The four writes build on one read of ifm, so its other fields keep the values found. Their
    // order matters: option5 goes low before start rises.
    Ifm::write(block, p, ifm);
    Ifm::write(block, p, Ifm::put(ifm, Ifm::start(1)));
    Ifm::write(block, p, Ifm::put(ifm, Ifm::start(1), Ifm::option5(d->enet.if_option5 & 1u)));
    // Start falls last, with option5 already back at the device's setting.
    Ifm::write(block, p, Ifm::put(ifm, Ifm::start(0), Ifm::option5(d->enet.if_option5 & 1u)));
    return ZV_OK;
}

} // extern "C"
