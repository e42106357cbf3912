/*
 * Statistics of the packet interface's per-PHY counters (see
 * zvi_l2pi_stats.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/l2pi/zvi_l2pi"
#include "core/zvi_status.h"

#include "layer_2/packet/l2pi/zvi_l2pi_stats.h"

#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_handle.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_enet_common.h"
#include "hardware/zelvane3/zvi_hw_enet_stats.h"
#include "layer_2/packet/l2pi/zvi_l2pi.h"
#include "zvl_access.h"

namespace {

using zvi::stats::add;

// Adds the firmware's small per-PHY counters to the wide totals of a caller's statistics record
// and zeroes table entries on a reset. A status-returning call resolves the device or chip, turns
// the PHY into an entry address and then works through a fixed list of byte offsets and counter
// numbers. It checks the entry addresses before it touches the record or the tables, so a failing
// call changes neither. The class-device and stream readers have no such lookup and take entry
// addresses straight from their caller.
constexpr ZV_U32 kEnetFirst = 44, kStatsXgiFirst = 31; /* the ten counters of a MAC / 10-gigabit port's record */
constexpr ZV_U32 kG999First = 54;

/* A 16- or 32-bit firmware counter at byte `at` of an entry. */
void add16(void *record, ZV_U32 k, uintptr_t entry, ZV_U32 at) { add(record, k, zvl_be_load16(entry + at), 16); }
void add32(void *record, ZV_U32 k, uintptr_t entry, ZV_U32 at) { add(record, k, zvl_be_load32(entry + at), 32); }

/* Entry `index` of a port-group table of `bytes`-byte entries; 0 when the
   table is missing or ends before it. */
uintptr_t entry_of(const ZVI_pg_table &t, ZV_U32 index, ZV_U32 bytes)
{
    // The bound check keeps a PHY past the table's end from reaching other memory. Index 3 of
    // 32-byte entries gives host + 96, and an index equal to entries gives 0.
    if (t.bus == 0 || t.host == 0 || index >= t.entries)
        return 0;
    return t.host + (uintptr_t)index * bytes;
}

const ZVI_port_group *enet_group(ZV_U32 chip)
{
    const ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    // A chip without port groups gives null, which the callers turn into ZV_ERR_ZDRV.
    return groups ? &groups[ZVI_ENET_PORT_GROUP] : nullptr;
}

/* The device a handle names when its entry is in use; NULL otherwise. */
const ZVI_device_record *device_in_use(ZV_handle device)
{
    // Decoding admits the plain device class here, so a class device's handle yields null; the
    // reset resolves that class on its own path.
    const auto h = zvi::decode(device, zvi::class_set(ZVI_HANDLE_DEVICE));
    if (!h)
        return nullptr;
    const ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(h->chip, h->index);
    if (!e || !(e->state & ZVI_DEVICE_STATE_RECORD))
        return nullptr;
    return zvi::find<zvi::slot::Device>(h->chip, h->index);
}

} // namespace

extern "C" {

// Both entries must exist even if tx_option later leaves the transmit entry unread.
ZV_status ZVI_L2piEnetStatistics(ZV_handle device, ZV_stats_enet *record)
{
    const ZVI_device_record *d = device_in_use(device);
    if (!d)
        return ZVI_ERROR(ZV_ERR_ENET_DEV_UNINITIALIZED);
    const ZVI_port_group *g = enet_group(zvi::handle_chip(device));
    if (!g)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const uintptr_t rx = entry_of(g->l2pi_rx_stats, d->phy, ZVI_L2PI_RX_STATS_BYTES);
    const uintptr_t tx = entry_of(g->l2pi_tx_stats, d->phy, ZVI_L2PI_TX_STATS_BYTES);
    if (!rx || !tx)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // One list of offsets serves both port kinds and just the base moves: the 16-bit receive field
    // at 12 goes to counter 46 for a MAC port and to counter 33 for a port index from
    // ZVI_PORT_XGI_FIRST on.
    const ZV_U32 k = zvi::handle_index(d->port) >= ZVI_PORT_XGI_FIRST ? kStatsXgiFirst : kEnetFirst;
    const ZVI_enet_device_record *e = zvi::enet_device(d);
    // Without an Ethernet record the receive option counts as off, and the transmit option rests
    // on l2pi_tx_status alone. Counters whose option is off are skipped rather than zeroed, so
    // they keep their earlier totals.
    const bool rx_option = e && e->enet.rx_stats_option == 1;
    const bool tx_option = d->l2pi_tx_status == 1 && (!e || e->enet.multi_class == 0);
    if (rx_option) {
        add16(record, k + 0, rx, 10); /* rx_host_frames */
        add32(record, k + 1, rx, 0);  /* rx_iw_frames */
    }
    add16(record, k + 2, rx, 12);
    add16(record, k + 3, rx, 14);
    add16(record, k + 4, rx, 16);
    add32(record, k + 5, rx, 20);
    add16(record, k + 6, rx, 18);
    if (tx_option)
        add16(record, k + 7, tx, 8);
    add16(record, k + 8, rx, 28);
    if (tx_option)
        add32(record, k + 9, tx, 0);
    return ZV_OK;
}

// The handle class decides which entry is cleared: a plain device uses the phy argument, a class
// device the PHY in its own record, ignoring the argument. The handle is judged before the group,
// so a bad handle is reported even when group is null.
ZV_status ZVI_L2piStatisticsReset(ZV_handle device, const ZVI_port_group *group, ZV_U32 phy)
{
    const auto h = zvi::decode(device, zvi::class_set(ZVI_HANDLE_DEVICE) | zvi::class_set(ZVI_HANDLE_DEVICE_2));
    if (!h)
        return ZVI_ERROR(ZV_ERR_ENET_DEV_UNINITIALIZED);
    ZV_U32 index = phy;
    if (h->cls == ZVI_HANDLE_DEVICE) {
        const ZVI_device_record *d = device_in_use(device);
        if (!d)
            return ZVI_ERROR(ZV_ERR_ENET_DEV_UNINITIALIZED);
        /* A G.999 device is an Ethernet device whose PHY carries its main
           stream: its entries are reset as an Ethernet device's. */
        if (d->type != ZVI_DEV_ENET && d->type != ZVI_DEV_G999 && d->type != ZVI_DEV_HSPOS)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        // Entry 0 does not belong to one PHY, so this also drops what other devices of flow mode 1
        // have counted there.
        if (d->flow_mode == 1)
            index = 0;
    } else {
        const zvi::ChipContext c = zvi::ChipContext::of(h->chip);
        const ZVI_device_record *d = c ? zvi::device::record(c, *h) : nullptr;
        if (!d)
            return ZVI_ERROR(ZV_ERR_ENET_DEV_UNINITIALIZED);
        index = d->phy;
    }
    if (!group)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const uintptr_t rx = entry_of(group->l2pi_rx_stats, index, ZVI_L2PI_RX_STATS_BYTES);
    const uintptr_t tx = entry_of(group->l2pi_tx_stats, index, ZVI_L2PI_TX_STATS_BYTES);
    if (!rx || !tx)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Entries are cleared in 32-bit words: eight stores for a 32-byte receive entry, four for a
    // 16-byte transmit entry. The step relies on sizes that are multiples of 4.
    for (ZV_U32 at = 0; at < ZVI_L2PI_RX_STATS_BYTES; at += 4)
        zvl_be_store32(rx + at, 0);
    for (ZV_U32 at = 0; at < ZVI_L2PI_TX_STATS_BYTES; at += 4)
        zvl_be_store32(tx + at, 0);
    return ZV_OK;
}

// The address is used unchecked, so the caller must pass the host address of an existing entry.
void ZVI_L2piEnetMultiClassTxStatistics(uintptr_t tx_entry, void *record)
{
    add32(record, 3, tx_entry, 0);
    add16(record, 2, tx_entry, 8);
}

void ZVI_IntswEnetMultiClassTxStatistics(uintptr_t tx_entry, void *record)
{
    add32(record, 36, tx_entry, 0);
    add16(record, 37, tx_entry, 6);
}

// The receive and G.999 entries are read without a check and must exist; just the ATM entry may be
// 0, and counter 16 then keeps its value.
void ZVI_L2piEnetG999RxStatistics(uintptr_t g999_entry, uintptr_t rx_entry, uintptr_t atm_entry, void *record)
{
    add16(record, 4, rx_entry, 10);
    add32(record, 5, rx_entry, 0);
    add16(record, 6, rx_entry, 12);
    add16(record, 7, rx_entry, 14);
    add16(record, 8, rx_entry, 16);
    add32(record, 9, rx_entry, 20);
    add16(record, 10, rx_entry, 18);
    add16(record, 11, rx_entry, 28);
    add32(record, 12, g999_entry, 0);
    add32(record, 13, g999_entry, 4);
    add16(record, 14, g999_entry, 10);
    add16(record, 15, g999_entry, 12);
    if (atm_entry)
        add32(record, 16, atm_entry, 12);
    add16(record, 17, g999_entry, 14);
}

ZV_status ZVI_L2piEnetG999MainRxStatistics(ZV_U32 chip, ZV_U32 phy, ZV_stats_enet *record)
{
    const ZVI_port_group *g = enet_group(chip);
    const uintptr_t e = g ? entry_of(g->g999_stats, phy, ZVI_L2PI_G999_STATS_BYTES) : 0;
    if (!e)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    add16(record, kG999First + 0, e, 8);
    add16(record, kG999First + 1, e, 10);
    add16(record, kG999First + 2, e, 12);
    return ZV_OK;
}

// Without an entry the record keeps its totals. Otherwise the clear runs from counter 0 over the
// full Ethernet record, so the MAC and 10-gigabit runs are lost along with counters 54 to 56.
ZV_status ZVI_L2piEnetG999MainRxStatisticsReset(ZV_U32 chip, ZV_U32 phy, ZV_stats_enet *record)
{
    const ZVI_port_group *g = enet_group(chip);
    const uintptr_t e = g ? entry_of(g->g999_stats, phy, ZVI_L2PI_G999_STATS_BYTES) : 0;
    if (!e)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    for (ZV_U32 at = 0; at < ZVI_L2PI_G999_STATS_BYTES; at += 4)
        zvl_be_store32(e + at, 0);
    zvi::stats::clear(record, 0, ZV_STATS_ENET_COUNTERS);
    return ZV_OK;
}

ZV_status ZVI_L2piHsposStatistics(ZV_handle device, const ZVI_port_group *group, ZV_U32 phy, void *record)
{
    const ZVI_device_record *d = device_in_use(device);
    if (!d)
        return ZVI_ERROR(ZV_ERR_ENET_DEV_UNINITIALIZED);
    const ZV_U32 index = d->flow_mode == 1 ? 0 : phy;
    const uintptr_t rx = group ? entry_of(group->l2pi_rx_stats, index, ZVI_L2PI_RX_STATS_BYTES) : 0;
    const uintptr_t tx = group ? entry_of(group->l2pi_tx_stats, index, ZVI_L2PI_TX_STATS_BYTES) : 0;
    if (!rx || !tx)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The type test has to come first because it guards the cast to the high-speed POS record. A
    // device of another type still gets counters 2 to 9.
    if (d->type == ZVI_DEV_HSPOS && zvi::device_record<ZVI_hspos_device_record>(d)->rx_stats_option == 1) {
        add16(record, 0, rx, 10);
        add32(record, 1, rx, 0);
    }
    add16(record, 2, rx, 12);
    add16(record, 3, rx, 14);
    add32(record, 4, rx, 20);
    add16(record, 5, rx, 18);
    add16(record, 6, rx, 26);
    add16(record, 7, rx, 28);
    add16(record, 8, rx, 30);
    add32(record, 9, tx, 0);
    return ZV_OK;
}

} // extern "C"
