/*
 * ZV_HostCommand's Ethernet commands (see zvi_enet_host_cmd.h).
 */
#define ZVI_SOURCE "../sources/layer_1/enet/zvi_enet"
#include "core/zvi_status.h"

#include "layer_1/enet/zvi_enet_host_cmd.h"

#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "hardware/zelvane3/zvi_hw_zelwire.h"
#include "hardware/zelvane3/zvi_hw_enet_common.h"
#include "hardware/zelvane3/zvi_hw_enet_host_cmd.h"

namespace {

/* The first word of every Ethernet command record. */
bool port_or_device(const void *record)
{
    const ZV_U32 cls = zvi::handle_class(*static_cast<const ZV_handle *>(record));
    return cls == ZVI_HANDLE_PORT || cls == ZVI_HANDLE_DEVICE;
}

constexpr ZV_U32 kFirmwareCommand = 0x22000000u;

} // namespace

extern "C" {

ZV_status ZVI_EnetHostCmdRxRestart(void *record)
{
    if (!port_or_device(record))
        return ZVI_ERROR(ZV_ERR_CMD_BAD_PARAM);
    return ZVI_HwEnetRxRestart(record);
}

ZV_status ZVI_EnetHostCmdTxPause(void *record)
{
    if (!port_or_device(record))
        return ZVI_ERROR(ZV_ERR_CMD_BAD_PARAM);
    const auto *r = static_cast<const ZV_cmd_enet_pause *>(record);
    return ZVI_HwEnetTxPause(r->handle, r->quanta);
}

ZV_status ZVI_EnetHostCmdHalfduplexFC(void *record, ZV_U32 command)
{
    if (!port_or_device(record))
        return ZVI_ERROR(ZV_ERR_CMD_BAD_PARAM);
    return ZVI_HwEnetHalfduplexFC(*static_cast<const ZV_handle *>(record), command);
}

ZV_status ZVI_EnetHostCmdInternal(ZV_handle handle, ZV_U32 command, ZV_U32 data, ZV_U32)
{
    if (!ZVI_RegistryLockHeldByCaller())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const auto h = zvi::decode(handle, zvi::class_set(ZVI_HANDLE_PORT) | zvi::class_set(ZVI_HANDLE_DEVICE));
    if (!h)
        return ZVI_ERROR(ZV_ERR_CMD_BAD_PARAM);
    ZV_handle port = handle;
    ZV_U32 phy = 0;
    if (h->cls == ZVI_HANDLE_PORT) {
        ZV_U16 first = 0;
        (void)ZVI_HwEnetFirstPhyIndexGet(handle, &first);
        phy = first;
    } else {
        const ZVI_device_record *d = zvi::find<zvi::slot::Device>(h->chip, h->index);
        if (!d || (d->type != ZVI_DEV_ENET && d->type != ZVI_DEV_G999))
            return ZVI_ERROR(ZV_ERR_CMD_BAD_PARAM);
        port = d->port;
        phy = d->enet.phy_index;
    }
    const ZV_U32 id = zvi::handle_index(port);
    if (zvi::handle_subtype(port) != ZVI_PORT_SUBTYPE_ENET || id < ZVI_PORT_ENET_FIRST || id > ZVI_PORT_XGI_LAST)
        return ZVI_ERROR(ZV_ERR_CMD_BAD_PARAM);
    ZV_U16 polling = 0;
    (void)ZVI_HwEnetPollingAddrGet(h->chip, id, &polling);
    ZV_U32 serial = 0;
    if (ZV_status s = ZVI_HwSerialId(h->chip, 2 * id - 32, &serial); ZV_ERROR_P(s))
        return s;
    const ZV_U32 word = kFirmwareCommand | (command & 0xFFu) << 16 | ZVI_HwTguControlBase(ZVI_HwEnetTaBaseGet(id), 1);
    return ZVI_HostCommand(h->chip, word, phy << 8 | (ZV_U32)polling << 16 | data | ZVI_TguTcr2SerialId(serial));
}

ZV_status ZVI_EnetHostCmd(void *record, ZV_U32 command, ZV_U32 flag)
{
    if (!port_or_device(record))
        return ZVI_ERROR(ZV_ERR_CMD_BAD_PARAM);
    return ZVI_EnetHostCmdInternal(*static_cast<const ZV_handle *>(record), command, 0, flag);
}

ZV_status ZVI_EnetHostCmdFifoPut(void *record)
{
    return ZVI_HwEnetHostCmdFifoPut(static_cast<const ZVI_enet_host_cmd *>(record));
}

ZV_status ZVI_EnetHostCmdFifoFlush(void *record)
{
    return ZVI_HwEnetHostCmdFifoFlush(static_cast<const ZVI_enet_host_cmd *>(record));
}

} // extern "C"
