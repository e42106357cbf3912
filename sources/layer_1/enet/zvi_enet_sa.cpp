// Answers questions about Ethernet and XGI ports from the registry: a port's record, its interface
// mode and class, the device numbers it covers and how many devices exist. ZVI_EnetPortRecord is
// the common gate; the mode, summary and PB queries go through it and treat null as no such port.
// The multi-class table is the second source, fetched per chip and counted block by block.
// ZVI_EnetDevsNum joins both sources into one chip summary. Only the callers' output arguments are
// written.
#define ZVI_SOURCE "../../sources/layer_1/enet/zvi_enet_sa"
#include "core/zvi_status.h"

#include "layer_1/enet/zvi_enet_sa.h"

#include "core/zvi_registry.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "layer_1/enet/zvi_enet_multi_class.h"

namespace {

ZVI_enet_multi_class *multi_class_table(ZV_U32 chip)
{
    void *table = nullptr;
    // A failed lookup is not passed on as an error; callers see null and go on as for a chip
    // without multi-class devices.
    if (ZVI_RegistryEnetMultiClassGet(1, &table, chip) != ZV_OK)
        return nullptr;
    return static_cast<ZVI_enet_multi_class *>(table);
}

ZV_U32 class_devices(const ZVI_enet_multi_class_block &b)
{
    ZV_U32 n = 0;
    // Both ends of the class range are inclusive, and the second test keeps a large last_class
    // inside the array. With classes 0 to 2 and slot 1 empty the result is 2; a first_class above
    // last_class gives 0.
    for (ZV_U32 i = b.first_class; i <= b.last_class && i < ZVI_ENET_MULTI_CLASS_DEVICES; i++)
        n += b.device[i] != nullptr;
    return n;
}

} // namespace

extern "C" {

ZVI_enet_port_record *ZVI_EnetPortRecord(ZV_U32 chip, ZV_U32 port)
{
    // The range is checked before the lookup because the cast below is right only for Ethernet and
    // XGI entries.
    if (port < ZVI_ENET_PORT_FIRST || port > ZVI_XGI_PORT_LAST)
        return nullptr;
    ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(chip, port);
    // Bit 0 of the state marks an entry in use. Its object may still be null and is then returned
    // as such, so callers need just one null test.
    if (e == nullptr || !(e->state & 1u))
        return nullptr;
    return static_cast<ZVI_enet_port_record *>(e->object);
}

ZV_U32 ZVI_EnetPortModeGet(ZV_U32 chip, ZV_U32 port, ZV_U32 *listed, ZV_U32 *mode13, ZV_U32 *mode, ZV_U32 *byte)
{
    const ZVI_enet_port_record *r = ZVI_EnetPortRecord(chip, port);
    // Nothing is written to the outputs on this path, so callers must look at the return value
    // first.
    if (r == nullptr)
        return 0;
    const ZV_U32 m = r->interface_mode;
    // The bound on m comes before the shift, since shifting by the mask's width or more is
    // undefined.
    if (listed)
        *listed = (m <= 16 && ((ZVI_ENET_LISTED_MODES >> m) & 1u)) ? 1 : 0;
    if (mode13)
        *mode13 = m == 13;
    if (mode)
        *mode = m;
    if (byte)
        *byte = r->mode_byte;
    return 1;
}

ZV_U32 ZVI_EnetModeClass(ZV_U32 mode)
{
    switch (mode) {
    case 0: case 1: case 4: case 5: case 6:
        return 0;
    case 2: case 3: case 7: case 8: case 9: case 12: case 14: case 15: case 16:
        return 1;
    case 13:
        return 2;
    // Modes 10, 11 and 17, for example, end here, and ZVI_EnetDevsNum leaves them out of its
    // per-class port counts.
    default:
        return ZVI_ENET_MODE_CLASS_NONE;
    }
}

// These three give the start, step and exclusive end of a port's device numbers, as
// ZVI_EnetDevsNum loops over them. An XGI port p has the single device p + 92, as the end is p +
// 93. An Ethernet port starts at port - 20 and steps by ZVI_HwEnetMaxNumGet() below 128.
ZV_U32 ZVI_HwEnetDeviceFirst(ZV_U32 port) { return port >= ZVI_XGI_PORT_FIRST ? port + 92 : port - 20; }
ZV_U32 ZVI_HwEnetDeviceOffset(ZV_U32 port) { return port >= ZVI_XGI_PORT_FIRST ? 1 : ZVI_HwEnetMaxNumGet(); }
ZV_U32 ZVI_HwEnetMaxDeviceNumber(ZV_U32 port) { return port >= ZVI_XGI_PORT_FIRST ? port + 93 : 128; }

// Two neighbouring ports share a block: 20 and 21 give 0, 22 and 23 give 1. A port below 20 would
// wrap around, so the caller must keep to the range.
ZV_U32 ZVI_HwZelwireNumGet(ZV_U32 chip, ZV_U32 port, ZV_U32 *block)
{
    (void)chip;
    *block = (port - 20) / 2;
    return 0;
}

void ZVI_EnetDevsNum(ZV_U32 chip, ZVI_enet_devs_summary *s)
{
    ZVI_enet_multi_class *table = multi_class_table(chip);
    // Only these two arrays are initialised. The other fields are counted up from what they hold,
    // so the caller must pass a zeroed summary.
    for (ZV_U32 i = 0; i < 16; i++) {
        s->mode_class[i] = ZVI_ENET_MODE_CLASS_NONE;
        s->classes[i] = ZVI_ENET_CLASSES_NOT_CREATED;
    }
    for (ZV_U32 port = ZVI_ENET_PORT_FIRST; port <= ZVI_XGI_PORT_LAST; port++) {
        const ZVI_enet_port_record *r = ZVI_EnetPortRecord(chip, port);
        if (r == nullptr)
            continue;
        const ZV_U32 i = port - ZVI_ENET_PORT_FIRST;
        // A port marked multi-class on a chip without the table is counted as plain.
        const bool multi = r->multi_class == 1 && table != nullptr;
        const ZV_U32 classes =
            multi ? class_devices(table->block[port - ZVI_ENET_MULTI_CLASS_PORT_FIRST]) : 0;
        if (port >= ZVI_XGI_PORT_FIRST) {
            if (multi) {
                s->xgi_multi_class++;
                s->classes[i] = classes;
            } else {
                s->xgi_plain++;
            }
            continue;
        }
        // A plain Ethernet port gets 0 here, while a plain XGI port keeps
        // ZVI_ENET_CLASSES_NOT_CREATED.
        s->classes[i] = classes;
        if (multi)
            continue;
        for (ZV_U32 d = ZVI_HwEnetDeviceFirst(port); d < ZVI_HwEnetMaxDeviceNumber(port);
             d += ZVI_HwEnetDeviceOffset(port)) {
            ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(chip, d + ZVI_ENET_DEVICE_ENTRY_FIRST);
            s->devices[i] += e != nullptr && (e->state & 1u) && e->object != nullptr;
        }
        const ZV_U32 c = ZVI_EnetModeClass(r->interface_mode);
        s->mode_class[i] = c;
        if (c < 3)
            s->class_ports[c]++;
    }
    if (table == nullptr)
        return;
    // This pass covers each slot of each block, whatever the block's class range or the state of
    // its port.
    for (const ZVI_enet_multi_class_block &b : table->block)
        for (const ZVI_device_record *d : b.device)
            s->intsw_classes += d != nullptr && d->type == 61;
}

ZV_status ZVI_EnetMultiClassPortClassCounterGet(ZV_U32 chip, ZV_U32 port, ZV_U32 *count)
{
    ZVI_enet_multi_class *table = multi_class_table(chip);
    *count = 0;
    if (table != nullptr && port >= ZVI_ENET_MULTI_CLASS_PORT_FIRST && port <= ZVI_XGI_PORT_LAST)
        *count = class_devices(table->block[port - ZVI_ENET_MULTI_CLASS_PORT_FIRST]);
    // The call succeeds even without a table or for a port out of range; the count is then 0.
    return ZV_OK;
}

ZV_boolean ZVI_HwL2piUsesPB(ZV_U32 chip, const ZVI_device_record *device)
{
    // The port number is the low 16 bits of the device's port handle.
    const ZVI_enet_port_record *r = ZVI_EnetPortRecord(chip, device->port & 0xFFFFu);
    if (r == nullptr)
        return 0;
    return (r->interface_mode == 13 || r->interface_mode == 17) && r->multi_class != 1 && device->pb_exclude == 0;
}

} // extern "C"
