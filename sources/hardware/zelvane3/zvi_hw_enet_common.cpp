/*
 * Ethernet hardware common helpers (see zvi_hw_enet_common.h).
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_enet_common"
#include "hardware/zelvane3/zvi_hw_enet_common.h"

#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_handle.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_status.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "hardware/zelvane3/zvi_hw_enet_mac.h"
#include "hardware/zelvane3/zvi_hw_xgi.h"

namespace {

// Numbers Ethernet devices, their resource entries and PHYs, and routes requests to the 10-gigabit
// or the MAC code according to the port. Some dispatchers judge by a bare port number, others by
// the port handle. ZVI_HwEnetPortPgPhyAlloc writes PHY numbers into the device and class-device
// records; ZVI_HwEnetPhyIndexGet and ZVI_HwEnetChannelAllocate read them back from there, so the
// numbering has to run before their results mean anything. The port group, the resource entries
// and the multi-class table are shared per chip.
constexpr bool is_xgi_id(ZV_U32 port) { return port >= ZVI_PORT_XGI_FIRST; }

/* A 10-gigabit port handle: class 3, subtype 3 (Ethernet), index 36 or more. */
bool is_xgi_port_handle(ZV_handle h)
{
    return zvi::handle_class(h) == ZVI_HANDLE_PORT && zvi::handle_subtype(h) == ZVI_PORT_SUBTYPE_ENET &&
           zvi::handle_index(h) >= ZVI_PORT_XGI_FIRST;
}

bool is_class_handle(ZV_handle h)
{
    // Both subtypes have their records in the multi-class table rather than in the plain device
    // entries, which is why lookups branch on this test.
    const ZV_U32 s = zvi::handle_subtype(h);
    return zvi::handle_class(h) == ZVI_HANDLE_DEVICE_2 && (s == ZVI_DEV_CLASS || s == ZVI_DEV_INTSW_CLASS);
}

} // namespace

extern "C" {

/* ---- index arithmetic --------------------------------------------------- */

ZV_U32 ZVI_HwEnetDeviceFirst(ZV_U32 port) { return is_xgi_id(port) ? port + 92 : port - ZVI_PORT_ENET_FIRST; }
// Used with the first number and the stride, this bounds a loop: port 20 runs 0, 16, ... 112,
// eight devices, while port 36 runs over 128 alone.
ZV_U32 ZVI_HwEnetMaxDeviceNumber(ZV_U32 port) { return is_xgi_id(port) ? port + 93 : 128; }
ZV_U32 ZVI_HwEnetDeviceOffset(ZV_U32 port) { return is_xgi_id(port) ? 1 : ZVI_HwEnetMaxNumGet(); }
ZV_U32 ZVI_HwEnetDeviceIndexGet(ZV_U32 port, ZV_U32 n)
{
    // This is 1307 plus the device number: port 21 with n = 2 is device 33, entry 1340, and port
    // 36 is device 128, entry 1435. For a 10-gigabit port n is ignored, as it has a single device.
    return is_xgi_id(port) ? port + 1399 : port + 1287 + n * ZVI_HwEnetMaxNumGet();
}
ZV_U32 ZVI_HwEnetMultiClassNumGet(ZV_U32 port) { return is_xgi_id(port) ? 256 : 48; }

/* ---- dispatchers -------------------------------------------------------- */

ZV_status ZVI_HwHsEnetDeviceCreate(ZV_handle port, ZV_U32 number, const ZV_device_enet *config,
                                   ZVI_device_record *device, ZVI_enet_port_record *record, ZVI_resource_table *table)
{
    // The handle's class and subtype are tested along with its index, so a handle of another kind
    // with a high index still goes to the MAC code.
    if (is_xgi_port_handle(port))
        return ZVI_HwXgiDeviceCreate(port, number, config, device, record, table);
    return ZVI_HwEnetDeviceCreate(port, number, config, device, record, table);
}

ZV_status ZVI_HwEnetEnablePause(ZV_handle port, ZV_U8 enable)
{
    if (is_xgi_port_handle(port))
        return ZVI_HwXgiEnablePause(port, enable);
    return ZVI_HwZelwireEnablePause(port, enable);
}

ZV_status ZVI_HwEnetTxPause(ZV_handle port, ZV_U32 value)
{
    if (is_xgi_port_handle(port))
        return ZVI_HwXgiTxPause(port, value);
    return ZVI_HwZelwireTxPause(port, value);
}

ZV_status ZVI_HwEnetHalfduplexFC(ZV_handle handle, ZV_U32 value)
{
    // Ethernet at 10 gigabits is full duplex only, so there is no half-duplex flow control to set.
    if (is_xgi_port_handle(handle))
        return ZVI_ERROR(ZV_ERR_UNSUPPORTED);
    return ZVI_HwZelwireHalfduplexFC(handle, value);
}

ZV_status ZVI_HwEnetStatistics(ZV_handle device, uintptr_t window, ZV_U32 port, void *record)
{
    // The handle here names a device, not a port, so the choice rests on the separate port number.
    if (is_xgi_id(port))
        return ZVI_HwXgiStatistics(device, window, port, record);
    return ZVI_HwZelwireStatistics(device, window, port, record);
}

ZV_status ZVI_HwEnetStatisticsReset(ZV_handle device, uintptr_t window, ZV_U32 port, void *record)
{
    if (is_xgi_id(port))
        return ZVI_HwXgiStatisticsReset(device, window, port, record);
    return ZVI_HwZelwireStatisticsReset(device, window, port, record);
}

ZV_status ZVI_HwEnetPortEnable(ZV_handle port, ZV_U32 direction, ZVI_enet_port_record *record)
{
    // Only the index is tested here, not class or subtype. Success without action lets callers
    // treat both kinds of port alike.
    if (zvi::handle_index(port) >= ZVI_PORT_XGI_FIRST)
        return ZV_OK;
    return ZVI_HwZelwireGroupEnable(port, direction, record);
}

ZV_status ZVI_HwEnetPortDisable(ZV_handle port, ZV_U32 direction, ZVI_enet_port_record *record)
{
    if (zvi::handle_index(port) >= ZVI_PORT_XGI_FIRST)
        return ZV_OK;
    return ZVI_HwZelwireGroupDisable(port, direction, record);
}

/* ---- small services ----------------------------------------------------- */

void ZVI_HwEnetPortTodModeSet(ZVI_enet_port_record *record) { record->head.tod_mode = 1; }
void ZVI_HwEnetDevicesDisable(ZV_U32 chip) { (void)chip; }
ZV_status ZVI_HwEnetRxRestart(void *) { return ZVI_ERROR(ZV_ERR_UNSUPPORTED); }

ZV_status ZVI_HwEnetFlowmodeCheck(ZV_U8 flowmode)
{
    // There is no upper limit: any mode from 2 up passes.
    if (flowmode < 2)
        return ZVI_ERROR(ZV_ERR_ENET_BAD_FLOWMODE);
    return ZV_OK;
}

ZV_status ZVI_HwEnetMultiClassPortCheck(const ZVI_enet_port_record *record)
{
    // One bit per accepted mode, so mode 13 is found at bit 13 while mode 9 finds a zero.
    constexpr ZV_U32 kModes = 1u << 2 | 1u << 7 | 1u << 8 | 1u << 12 | 1u << 13 | 1u << 14 | 1u << 15 | 1u << 16 |
                              1u << 17;
    const ZV_U32 m = record->interface_mode;
    // The range test must come first, because shifting a 32-bit value by 32 or more is undefined.
    if (m < 32 && ((kModes >> m) & 1u))
        return ZV_OK;
    return ZVI_ERROR(ZV_ERR_UNSUPPORTED);
}

ZV_boolean ZVI_HwL2piUsesPB(ZV_U32 chip, const ZVI_device_record *device)
{
    if (!ZVI_RegistryGlobalLockGet() || !device)
        return 0;
    // The low 16 bits of the port handle are the port's index.
    const ZVI_enet_port_record *p = zvi::enet::port_record(chip, device->port & 0xFFFFu);
    if (!p)
        return 0;
    const ZVI_enet_device_record *e = zvi::enet_device(device);
    // A device that is not an Ethernet device has no exclusion word, so the port's properties
    // alone decide for it.
    return (p->interface_mode == 13 || p->interface_mode == 17) && p->g999 == 0 && (!e || e->pb_exclude == 0);
}

ZV_status ZVI_HwEnetPhyIndexGet(ZV_handle device, ZV_U32 *first, ZV_U32 *second)
{
    // A single output may be left out, but a call that asks for nothing is refused.
    if (!first && !second)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZVI_device_record *r = nullptr;
    if (is_class_handle(device)) {
        /* A class device's record is its slot of the multi-class table. */
        const auto h = zvi::decode(ZVI_SITE, device, zvi::class_set(ZVI_HANDLE_DEVICE_2), 0, ZV_ERR_ZDRV);
        if (!h)
            return h.status();
        const ZVI_class_table *table = zvi::find<zvi::slot::EnetMultiClass>(h->chip);
        // Index 4101 is port 36, slot 5: 4101 / 256 = 16 gives block 20, and the remainder is slot
        // 5. The block is checked against the table's size before it is used.
        const ZV_U32 block = h->index / ZVI_CLASS_DEVICES + ZVI_CLASS_BLOCK_FIRST;
        r = (table && block < ZVI_CLASS_BLOCKS) ? table->block[block].device[h->index % ZVI_CLASS_DEVICES] : nullptr;
        // Asking for the second output is what triggers this check; a caller that wants just the
        // first gets the number for any class device with a record.
        if (r && second && zvi::device::g999_word(zvi::ChipContext::of(h->chip), *h) == 0)
            return ZVI_ERROR(ZV_ERR_ZDRV);
    } else {
        r = ZVI_DeviceRecordGet(device);
    }
    if (!r)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Both outputs carry the same number, and nothing is written on an error path.
    if (first)
        *first = r->phy;
    if (second)
        *second = r->phy;
    return ZV_OK;
}

ZV_status ZVI_HwEnetChannelAllocate(ZVI_device_record *device, ZV_handle handle, ZV_U32 free_chain, ZV_U32 base,
                                    ZVI_channel_slot *table, ZVI_channel_group *group, ZV_U32 *slot)
{
    if (free_chain) {
        // Equal head and tail mean empty, so the record at the tail is not handed out and one
        // record of the chain stays in reserve.
        if (group->head == group->tail)
            return ZVI_ERROR(ZV_ERR_NO_FREE_CHANNEL);
        const ZV_U32 k = base + group->head;
        // Head and links are offsets from base, not table indexes. The next free record becomes
        // the head before the slot is returned; with base 64 and head 3 the caller gets slot 67.
        group->head = static_cast<ZV_U16>(table[k].record.link);
        *slot = k;
        return ZV_OK;
    }
    ZV_U32 phy = device->phy;
    /* A G.999 device's streams (its class devices) take the records of their
       own PHYs; the device's own (host) receive channel, which a stream's
       receive channel needs first, takes the device's PHY like any
       Ethernet device's. */
    if (zvi::device_record<ZVI_enet_device_record>(device)->g999 && is_class_handle(handle)) {
        // The class device's own record supplies the PHY, because the device passed in is the main
        // device and its number would give the streams one common slot.
        const ZVI_device_record *c = ZVI_DeviceRecordGet(handle);
        if (!c)
            return ZVI_ERROR(ZV_ERR_DEVICE);
        phy = c->phy;
    }
    /* A fixed record outside the group would be another group's. */
    if (phy >= group->limit || (table[base + phy].record.state & 1u))
        return ZVI_ERROR(ZV_ERR_NO_FREE_CHANNEL);
    *slot = base + phy;
    return ZV_OK;
}

ZV_status ZVI_HwEnetPortPgPhyAlloc(ZV_U32 chip, ZV_U32)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    ZVI_port_group *groups = c ? c.find<zvi::slot::PortGroup>() : nullptr;
    if (!groups)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_port_group &pg = groups[ZVI_ENET_PORT_GROUP];
    // Numbering restarts from 0 on every call, so PHY numbers held from before may no longer match
    // once devices have been added or removed.
    pg.phy_counter = 0;
    auto device_at = [&](ZV_U32 d) -> ZVI_device_record * {
        const ZVI_registry_resource_entry &e = c.entry(ZVI_ENET_DEVICE_ENTRY_FIRST + d);
        // Bit 0 of the state marks an entry in use; others are passed over and take no number,
        // which keeps the numbering free of gaps.
        return (e.state & 1u) ? zvi::entry_record<zvi::slot::Device>(e) : nullptr;
    };
    for (ZV_U32 d = 0; d < ZVI_ENET_DEVICE_NUMBERS; d++) {
        ZVI_device_record *r = device_at(d);
        if (!r)
            continue;
        r->phy = pg.phy_counter++;
        ZVI_enet_device &enet = zvi::device_record<ZVI_enet_device_record>(r)->enet;
        // Devices with this flag keep a second copy of the number, which has to follow each
        // renumbering.
        if (enet.copy_phy == 1)
            enet.phy2 = r->phy;
    }
    // The count of plain devices is also the first class-device number: three devices take 0, 1
    // and 2, and class devices start at 3. At most 130 devices exist, so this pass needs no limit
    // check.
    const ZV_U32 e = pg.phy_counter & 0xFFFFu;
    pg.devices = static_cast<ZV_U16>(e);

    ZVI_class_table *table = c.find<zvi::slot::EnetMultiClass>();
    // Without a multi-class table there are no class devices, and the plain numbering is complete.
    if (!table)
        return ZV_OK;
    table->class_phys = 0;
    table->g999_classes = 0;
    for (ZV_U32 d = 0; d < ZVI_ENET_DEVICE_NUMBERS; d++) {
        const ZVI_enet_device_record *r = zvi::device_record<ZVI_enet_device_record>(device_at(d));
        if (!r || r->enet.multi_class == 0)
            continue;
        const ZV_U32 port = zvi::handle_index(r->head.port);
        // The lower bound is tested first because the unsigned subtraction would otherwise wrap to
        // a huge value.
        if (port < ZVI_CLASS_PORT_FIRST || port - ZVI_CLASS_PORT_FIRST >= ZVI_CLASS_BLOCKS)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        ZVI_class_block &b = table->block[port - ZVI_CLASS_PORT_FIRST];
        // The class range is inclusive and may have holes; the second condition keeps k inside the
        // slot array.
        for (ZV_U32 k = b.first_class; k <= b.last_class && k < ZVI_CLASS_DEVICES; k++) {
            ZVI_device_record *cls = b.device[k];
            if (!cls)
                continue;
            // A record filed under the wrong port stops the run; numbers already given out remain
            // in their records.
            if (zvi::handle_index(cls->port) != port)
                return ZVI_ERROR(ZV_ERR_ZDRV);
            cls->phy = e + table->class_phys;
            table->class_phys++;
            // The group's counter covers class devices too, whereas its devices field keeps the
            // plain count taken above.
            pg.phy_counter++;
            if (r->g999)
                table->g999_classes++;
            // The test follows the increment, so it looks at the total: with three plain devices,
            // the 253rd class device brings it to 256 and fails.
            if (e + table->class_phys >= ZVI_ENET_MAX_PHYS)
                return ZVI_ERROR(ZV_ERR_ENET_EXCEEDS_MAX_PHYS);
        }
    }
    return ZV_OK;
}

ZV_status ZVI_HwEnetFifoStartGet(ZV_U32 port, ZV_U32 *first)
{
    // Odd ports are refused along with those out of range, and the output is then left unwritten.
    // Even ports lie eight FIFOs apart: port 20 starts at 48, port 22 at 56.
    if (port < ZVI_PORT_ENET_FIRST || port > ZVI_PORT_ENET_LAST || (port & 1u))
        return ZVI_ERROR(ZV_ERR_ENET_PORT_UNSUPPORTED_HW_FIFO);
    *first = 4 * port - 32;
    return ZV_OK;
}

} // extern "C"
