/*
 * Ethernet and XGI port facts for the serial arbiter's device services.
 */
#define ZVI_SOURCE "../../sources/layer_1/enet/zvi_enet_services"
#include "core/zvi_status.h"

#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "layer_1/enet/zvi_enet_multi_class.h"
#include "layer_1/enet/zvi_enet_services.h"
#include "zv_errors.h"

extern "C" {

ZV_U32 ZVI_HwEnetTaBaseGet(ZV_U32) { return ZVI_ENET_TA_BASE; }

ZV_U32 ZVI_HwXgiTaBaseGet(ZV_U32) { return ZVI_ENET_TA_BASE; }

ZV_status ZVI_HwEnetPhyIndexGet(ZV_handle device_handle, ZV_U32 *phy, ZV_U32 *other)
{
    // Either output may be left out, but not both.
    if (!phy && !other)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_handle_fields f{};
    // Only these two classes pass the decoder, so the else branch below can take the handle for a
    // class device.
    const uint64_t classes = ZVI_HANDLE_CLASS_BIT(ZVI_HANDLE_DEVICE) | ZVI_HANDLE_CLASS_BIT(ZVI_HANDLE_DEVICE_2);
    if (ZV_U32 code = ZVI_HandleDecode(device_handle, classes, 0, ZV_ERR_ZDRV, &f); code != 0)
        return ZVI_ERROR(code);
    const ZVI_device_record *device = nullptr;
    if (f.cls == ZVI_HANDLE_DEVICE) {
        void *object = nullptr;
        // The registry's status is handed on as it is, without being raised again here.
        if (ZV_status s = ZVI_RegistryDeviceGet(1, &object, f.chip, f.index); s != ZV_OK)
            return s;
        device = static_cast<const ZVI_device_record *>(object);
        ZVI_RegistryDeviceRelease(1, &object);
    } else {
        void *object = nullptr;
        if (ZV_status s = ZVI_RegistryEnetMultiClassGet(1, &object, f.chip); s != ZV_OK)
            return s;
        const auto *table = static_cast<const ZVI_enet_multi_class *>(object);
        // A class device's index counts through the blocks in order: with N slots per block, index
        // N + 2 is block 1, slot 2. The remainder keeps the slot in range, so only the block needs
        // a check.
        const ZV_U32 block = f.index / ZVI_ENET_MULTI_CLASS_DEVICES, slot = f.index % ZVI_ENET_MULTI_CLASS_DEVICES;
        if (!table || block >= ZVI_ENET_MULTI_CLASS_BLOCKS)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        device = table->block[block].device[slot];
        // An empty slot is told apart from a bad block: it means a well-formed handle without a
        // device.
        if (!device)
            return ZVI_ERROR(ZV_ERR_DEVICE);
    }
    // Outputs are written only once the device is found, so a failure leaves them untouched.
    if (phy)
        *phy = device->phy;
    if (other)
        *other = 0;
    return ZV_OK;
}

} // extern "C"
