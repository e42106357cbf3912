/*
 * Pause and half-duplex flow control of a MAC port: the wpause, g0p/g1p and
 * ifm words of the port's block.
 *
 * Invariants:
 *  1. A transmit-pause request (wpause bit PHY + 20) is a one-shot: it goes
 *     to the chip but never into the image, so the next write of wpause from
 *     the image does not repeat it.
 *  2. Half-duplex flow control is written to the chip from the image with
 *     the PHY's bit changed; the image keeps the bit as it was, so a later
 *     transmit pause rewrites wpause without it.
 *  3. Callers hold the registry lock; a handle that names no MAC port (or a
 *     device without one) changes nothing.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_zelwire"
#include "core/zvi_status.h"

#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_enet_mac.h"
#include "hardware/zelvane3/zvi_hw_zelwire_detail.h"

using namespace zvi::zelwire;

namespace {

/* The MAC port and PHY a port or device handle names, with the port's
   record and register block. */
struct Target {
    ZVI_enet_port_record *record;
    uintptr_t block;
    ZV_U32 phy;
};

/* A port handle names its first PHY (0 for the even port, 4 for the odd
   one); a device handle its own PHY of its port's block.
   @return ZV_ERR_ZDRV without the lock, for another class, a device that is
           not an Ethernet device, or a port that is not a MAC port with a
           record; the register window's failure */
zvi::Result<Target> zelwire_pause_resolve(const zvi::Site &site, ZV_handle handle)
{
    if (!ZVI_RegistryLockHeldByCaller())
        return zvi::Failure{zvi::raise(site, ZV_ERR_ZDRV)};
    const ZV_U32 chip = zvi::handle_chip(handle);
    ZV_U32 port = 0, phy = 0;
    const auto h = zvi::decode(handle, zvi::class_set(ZVI_HANDLE_PORT) | zvi::class_set(ZVI_HANDLE_DEVICE));
    if (!h)
        return zvi::Failure{zvi::raise(site, ZV_ERR_ZDRV)};
    if (h->cls == ZVI_HANDLE_PORT) {
        port = h->index;
        ZV_U16 first = 0;
        (void)ZVI_HwEnetFirstPhyIndexGet(handle, &first);
        phy = first;
    } else {
        const ZVI_device_record *d = zvi::find<zvi::slot::Device>(chip, h->index);
        if (!d || (d->type != ZVI_DEV_ENET && d->type != ZVI_DEV_G999))
            return zvi::Failure{zvi::raise(site, ZV_ERR_ZDRV)};
        port = zvi::handle_index(d->port);
        phy = zvi::device_record<ZVI_enet_device_record>(d)->enet.phy_index;
    }
    if (port < ZVI_PORT_ENET_FIRST || port > ZVI_PORT_ENET_LAST || phy >= ZVI_ZELWIRE_PHYS)
        return zvi::Failure{zvi::raise(site, ZV_ERR_ZDRV)};
    ZVI_enet_port_record *record = port_entry_record(chip, port);
    if (!record || !record->image)
        return zvi::Failure{zvi::raise(site, ZV_ERR_ZDRV)};
    const auto block = block_of(site, chip, port);
    if (!block)
        return zvi::Failure{block.status()};
    return Target{record, *block, phy};
}

} // namespace

extern "C" {

ZV_status ZVI_HwZelwireHalfduplexFC(ZV_handle handle, ZV_U32 value)
{
    const auto t = zelwire_pause_resolve(ZVI_SITE, handle);
    if (!t)
        return t.status();
    if (value != ZV_CMD_ENET_HALFDUPLEX_FC_ON && value != ZV_CMD_ENET_HALFDUPLEX_FC_OFF)
        return ZV_OK;
    const ZV_U32 image = in<Wpause>(image_of(t->record));
    Wpause::write(t->block, Wpause::halfduplex_fc[t->phy].put(image, value == ZV_CMD_ENET_HALFDUPLEX_FC_ON));
    return ZV_OK;
}

ZV_status ZVI_HwZelwireEnablePause(ZV_handle port, ZV_U8 enable)
{
    const auto t = zelwire_pause_resolve(ZVI_SITE, port);
    if (!t)
        return t.status();
    ZVI_zelwire_image &image = image_of(t->record);
    in<Ifm>(image, t->phy) = Ifm::pause_enable.put(in<Ifm>(image, t->phy), enable == 1);
    to_chip<Ifm>(t->block, image, t->phy);
    return ZV_OK;
}

ZV_status ZVI_HwZelwireTxPause(ZV_handle port, ZV_U32 value)
{
    const auto t = zelwire_pause_resolve(ZVI_SITE, port);
    if (!t)
        return t.status();
    ZVI_zelwire_image &image = image_of(t->record);
    ZV_U32 &wpause = in<Wpause>(image);
    wpause = Wpause::pause_requests.put(wpause, 0);
    const ZV_U32 g = t->record->group & 1u;
    in<Gp>(image, g) = Gp::pause_quanta.put(in<Gp>(image, g), value & 0xFFFFu);
    to_chip<Gp>(t->block, image, g);
    Wpause::write(t->block, Wpause::pause_request[t->phy].put(wpause, 1));
    return ZV_OK;
}

} // extern "C"
