/*
 * Ethernet device statistics (see zvi_enet_stats.h).
 */
#define ZVI_SOURCE "../sources/layer_1/enet/zvi_enet"
#include "core/zvi_status.h"

#include "layer_1/enet/zvi_enet_stats.h"

#include <cstring>

#include "core/zvi_capability.h"
#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_handle.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_cfu.h"
#include "hardware/zelvane3/zvi_hw_enet_common.h"
#include "hardware/zelvane3/zvi_hw_enet_stats.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "layer_1/enet/zvi_enet_packet_calls.h"

namespace pkt = zvi::enet::pkt; /* the packet channels' services (zvi_enet_packet_calls.h) */

namespace {

constexpr ZV_U32 kXgiSerial = 41; /* a 10-gigabit port's serial-arbiter counters */

/* The created Ethernet device of a device handle; NULL when none. */
ZVI_device_record *created_device(const zvi::Handle &h)
{
    const ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(h.chip, h.index);
    // The state bit is tested before the slot lookup, so an entry without a created record ends
    // here.
    if (!e || !(e->state & ZVI_DEVICE_STATE_RECORD))
        return nullptr;
    ZVI_device_record *d = zvi::find<zvi::slot::Device>(h.chip, h.index);
    // Devices of other kinds count as not created, which makes both callers answer
    // ZV_ERR_ENET_DEV_UNINITIALIZED for them.
    if (!d || (d->type != ZVI_DEV_ENET && d->type != ZVI_DEV_G999))
        return nullptr;
    return d;
}

/* The serial arbiter's six counters sit in the record as its own
   statistics block: copied out, added to and copied back. */
template <typename Fn> ZV_status serial_counters(void *record, ZV_U32 first, Fn fn)
{
    ZVI_cfu_port_statistics sa;
    static_assert(sizeof sa == 6 * 8);
    // Counters are 8 bytes wide and first is a counter number: 41 starts at byte 328 and covers
    // counters 41 to 46. The assertion above ties the block to six counters, so a changed layout
    // cannot overrun its neighbours unnoticed.
    std::memcpy(&sa, static_cast<char *>(record) + 8 * first, sizeof sa);
    const ZV_status s = fn(&sa);
    // The block is copied back even when fn failed, so whatever it had already added stays in the
    // record.
    std::memcpy(static_cast<char *>(record) + 8 * first, &sa, sizeof sa);
    return s;
}

} // namespace

extern "C" {

ZV_status ZVI_EnetStatistics(ZV_handle device, void *record)
{
    // The lock is only checked, not taken; the caller holds it over the whole call.
    if (!ZVI_RegistryLockHeldByCaller())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (!record)
        return ZVI_ERROR(ZV_ERR_STATISTICS);
    const auto h = zvi::decode(device, zvi::class_set(ZVI_HANDLE_DEVICE));
    // A handle that does not decode and one without a created Ethernet device get the same error.
    ZVI_device_record *d = h ? created_device(*h) : nullptr;
    if (!d)
        return ZVI_ERROR(ZV_ERR_ENET_DEV_UNINITIALIZED);
    const ZV_U32 chip = h->chip, port = zvi::handle_index(d->port);
    const auto window = zvi::window(ZVI_SITE, chip);
    if (!window)
        return window.status();
    auto *stats = static_cast<ZV_stats_enet *>(record);
    // Packet counters come first, so on a chip that uses L2PI without a packet row the raised
    // error ends the read before the MAC is touched.
    if (ZVI_L2piUsed(chip))
        if (ZV_status s = pkt::l2pi_statistics(device, stats); ZV_ERROR_P(s))
            return s;
    if (ZV_status s = ZVI_HwEnetStatistics(device, *window, port, record); ZV_ERROR_P(s))
        return s;
    // The place of the arbiter's block depends on the port: counter 41 on a 10-gigabit port,
    // ZVI_ENET_STATS_SERIAL on the others.
    const ZV_U32 serial = port >= ZVI_PORT_XGI_FIRST ? kXgiSerial : ZVI_ENET_STATS_SERIAL;
    const ZVI_enet_device_record *e = zvi::enet_device(d);
    // Without multi-class the arbiter is asked for this one device and the read ends here; the
    // steps below are for multi-class devices only.
    if (!e || e->enet.multi_class == 0)
        return serial_counters(record, serial, [&](ZVI_cfu_port_statistics *sa) {
            return ZVI_SaDeviceStatistics(chip, h->index, sa);
        });
    // This runs before the arbiter step, so its failure leaves the arbiter's counters in the
    // record unchanged.
    if (e->g999)
        if (ZV_status s = pkt::g999_main_rx_statistics(chip, d->phy, stats); ZV_ERROR_P(s))
            return s;
    // The same block is filled as for a plain device, but through the multi-class total call.
    return serial_counters(record, serial, [&](ZVI_cfu_port_statistics *sa) {
        return ZVI_SaTotalMultiClassDevStatistics(chip, h->index, sa);
    });
}

ZV_status ZVI_EnetStatisticsReset(ZV_handle device, void *record)
{
    if (!ZVI_RegistryLockHeldByCaller())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* Other subsystems call this directly: a null record is refused, not written. */
    if (!record)
        return ZVI_ERROR(ZV_ERR_STATISTICS);
    const auto h = zvi::decode(device, zvi::class_set(ZVI_HANDLE_DEVICE) | zvi::class_set(ZVI_HANDLE_DEVICE_2));
    if (!h)
        return ZVI_ERROR(ZV_ERR_ENET_DEV_UNINITIALIZED);
    const ZV_U32 chip = h->chip;
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    // The two handle kinds find their records differently, and the flag later decides which reset
    // steps run.
    const bool class_device = h->cls == ZVI_HANDLE_DEVICE_2;
    ZVI_device_record *d = nullptr;
    if (class_device) {
        // The table is looked for before the record, so that a chip without multi-class gives its
        // own error rather than an uninitialised device.
        if (!c.find<zvi::slot::EnetMultiClass>())
            return ZVI_ERROR(ZV_ERR_ENET_MULTI_CLASS_NOT_ENABLED);
        d = zvi::device::record(c, *h);
    } else {
        d = created_device(*h);
    }
    if (!d)
        return ZVI_ERROR(ZV_ERR_ENET_DEV_UNINITIALIZED);
    // The window is obtained before the first reset step, so a failure here leaves the counters as
    // they were.
    const auto window = c.window(ZVI_SITE);
    if (!window)
        return window.status();
    const ZVI_port_group *groups = c.find<zvi::slot::PortGroup>();
    // The slot holds an array of groups. Without it group is null and is passed on to the packet
    // reset like that.
    const ZVI_port_group *group = groups ? &groups[ZVI_ENET_PORT_GROUP] : nullptr;
    auto *stats = static_cast<ZV_stats_enet *>(record);
    if (ZVI_L2piUsed(chip)) {
        if (ZV_status s = pkt::l2pi_statistics_reset(device, group, d->phy); ZV_ERROR_P(s))
            return s;
        const ZVI_enet_device_record *e = zvi::enet_device(d);
        // A class handle skips this step, even when its record has the G.999 mark.
        if (!class_device && e && e->g999)
            if (ZV_status s = pkt::g999_main_rx_statistics_reset(chip, d->phy, stats); ZV_ERROR_P(s))
                return s;
    }
    // A class device is finished here: the arbiter call gets the whole record, and neither the
    // clearing below nor the MAC reset is reached.
    if (class_device)
        return ZVI_SaMultiClassDeviceStatisticsReset(chip, d, record);
    // The record is cleared only after the packet steps succeeded and before the MAC and arbiter
    // steps receive it.
    zvi::stats::clear(record, 0, ZV_STATS_ENET_COUNTERS);
    const ZV_U32 port = zvi::handle_index(d->port);
    if (ZV_status s = ZVI_HwEnetStatisticsReset(device, *window, port, record); ZV_ERROR_P(s))
        return s;
    return serial_counters(record, ZVI_ENET_STATS_SERIAL, [&](ZVI_cfu_port_statistics *sa) {
        return ZVI_SaDeviceStatisticsReset(chip, h->index, sa);
    });
}

} // extern "C"
