// Chip-variant hooks of the hardware device: a port's entry in the
// interworking global statistics and a device's interface number.
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_device"
#include "core/zvi_status.h"

#include "hardware/zelvane3/zvi_hw_variant.h"

#include "core/system/zvi_modules.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_port.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "hardware/zelvane3/zvi_hw_enet.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_sa_device.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"

namespace {

constexpr ZV_U32 kUpiPortLast = 3;
constexpr ZV_U32 kTdmPortLast = 19;
constexpr ZV_U32 kEnetPortLast = 37;
constexpr ZV_U32 kTdmSerialShift = 18; /* TDM port p: serial 2 (p + 18) */
constexpr ZV_U32 kEnetSerialBack = 32; /* Ethernet port p: serial 2 p - 32 */
constexpr ZV_U32 kMultiClassSubtypeFirst = 60;
constexpr ZV_U32 kMultiClassSubtypeLast = 61;

/* The serial of the interworking host port: that of the TGU that runs its
   transmit task, as the interworking module knows it. */
ZV_status host_port_serial(ZV_U32 chip, ZV_U32 *serial)
{
    ZV_U32 tgu = 0;
    const zvi::Site site = ZVI_SITE;
    if (ZV_status s = zvi::module_call<&ZVI_sa_ops::host_port_tgu>(
            [&site] { return zvi::raise(site, ZV_ERR_IW_GLOBAL_UNDEFINED); }, chip, &tgu);
        ZV_ERROR_P(s))
        return s;
    *serial = ZVI_TGU_FIRST_SERIAL + tgu;
    return ZV_OK;
}

/* The receive serial of a UPI, TDM or Ethernet port (0-37). */
ZV_U32 line_port_serial(ZV_U32 port)
{
    if (port <= kUpiPortLast)
        return 2 * port;
    if (port <= kTdmPortLast)
        return 2 * (port + kTdmSerialShift);
    return 2 * port - kEnetSerialBack;
}

} // namespace

extern "C" {

ZV_status ZVI_HwDeviceIwGlobalStatisticsOffset(ZV_U32 port, ZV_U32 chip, ZV_U32 *id)
{
    *id = ZVI_NO_SERIAL_ID;
    ZV_U32 serial = 0;
    if (port <= kEnetPortLast) {
        serial = line_port_serial(port);
    } else if (port == ZVI_IW_HOST_PORT) {
        if (ZV_status s = host_port_serial(chip, &serial); ZV_ERROR_P(s))
            return s;
    } else {
        return ZVI_ERROR(ZV_ERR_PORT);
    }
    /* The firmware counts in the entry of the serial's hardware id. */
    ZV_U32 hw_id = ZVI_NO_SERIAL_ID;
    if (ZV_status s = ZVI_HwSerialId(chip, serial, &hw_id); ZV_ERROR_P(s))
        return s;
    /* The table has an entry for the ids below its end only: the TDM
       serials' fixed ids (96-126) lie past it, and those ports have none. */
    if (hw_id < ZVI_HwDpsIwGlobalStatsTables())
        *id = hw_id;
    return ZV_OK;
}

ZV_U32 ZVI_HwIwGlobalStatisticsEntryExists(ZV_U32 port, ZV_U32 chip)
{
    /* A TDM serial's fixed id, serial + 52, lies past the table. */
    if (port > kEnetPortLast || (port > kUpiPortLast && port <= kTdmPortLast))
        return 0;
    const ZVI_sa_registry *sa = zvi::find<zvi::slot::Sa>(chip);
    const ZV_U32 serial = line_port_serial(port);
    return sa && serial < ZVI_SA_SERIALS && sa->serial_profile[serial] < ZVI_HwDpsIwGlobalStatsTables() ? 1 : 0;
}

ZV_U32 ZVI_DeviceInterfaceNumGet(ZV_handle device)
{
    const auto h = zvi::decode(device, ZVI_HANDLE_ANY_CLASS);
    if (!h)
        return 0;
    const ZVI_device_record *record = nullptr;
    if (h->cls == ZVI_HANDLE_DEVICE_2 && h->subtype >= kMultiClassSubtypeFirst && h->subtype <= kMultiClassSubtypeLast) {
        const ZVI_class_table *multi_class = zvi::find<zvi::slot::EnetMultiClass>(h->chip);
        if (multi_class == nullptr)
            return 0;
        const ZV_U32 n = ZVI_HwEnetMultiClassMaxNumGet();
        const ZV_U32 block = h->index / n + ZVI_CLASS_BLOCK_FIRST; /* port - 20, then its block */
        if (block >= ZVI_CLASS_BLOCKS)
            return 0;
        record = multi_class->block[block].device[h->index % n];
    } else {
        record = zvi::find<zvi::slot::Device>(h->chip, h->index);
    }
    return record ? record->interface_number : 0;
}

} // extern "C"
