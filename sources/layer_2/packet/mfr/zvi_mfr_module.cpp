/*
 * The multilink Frame Relay slots of the multilink row (see zvi_mfr_module.h).
 */
#include "layer_2/packet/mfr/zvi_mfr_module.h"

#include "core/zvi_family.h"
#include "layer_2/packet/core/zvi_serial_bundle.h"
#include "layer_2/packet/mfr/zvi_mfr.h"

namespace {

// Connects multilink Frame Relay to the rest of the driver through function pointers in a module
// record. Many slots take a ZVI_Mfr function as it is; the small functions here adapt the calls
// whose arguments differ, such as an allocation context, an untyped config or a device entry
// number. ZVI_MfrModuleFill writes its own slots and leaves the others in the record as they were.
ZV_status fifos(ZVI_alloc_context *a) { return ZVI_FifoAllocMfr(a->chip); }

/* The TDM group's PHYs: MFR's bundles follow the multilink PPP ones. */
ZV_U32 reserved_phys(ZV_U32 chip, ZV_U32 mp_bundles, ZV_U16 *phys)
{
    // On 0 *phys is left unwritten, so a caller may read it only after a result of 1.
    if (!ZVI_MfrInitialized(chip))
        return 0;
    ZVI_MfrUpdateFirstBundleIndex(chip, mp_bundles);
    *phys = static_cast<ZV_U16>(ZVI_MfrReservedPhys(chip));
    return 1;
}

ZV_handle device_create(ZV_handle bundle, void *config)
{
    return ZVI_MfrDeviceCreate(bundle, static_cast<const ZV_device_mfr_fr *>(config));
}

ZV_status dummy_device(ZVI_registry_resource_entry *slot, ZV_U32 direction, ZV_handle *device,
                       ZVI_device_record **record)
{
    return ZVI_MfrDummyDeviceGet(slot, direction, device, record);
}

/* The channel layer names the device by its device entry. */
ZV_handle device_handle(ZV_U32 chip, ZV_U32 entry) { return ZVI_MfrDeviceHandleCreate(chip, entry - ZVI_MFR_DEVICE_FIRST); }

// The slot receives a bare pointer with no length, so the null entry marks the end of the list.
const ZVI_device_family *const kDeviceFamilies[] = {&ZVI_MfrDeviceFamily, nullptr};

void release(ZV_U32 chip)
{
    // A chip without a module has nothing to release. The slot returns void, so the status is
    // dropped.
    if (ZVI_mfr_module *m = zvi::mfr::module(chip))
        (void)ZVI_MfrRegistryRelease(chip, m);
}

} // namespace

void ZVI_MfrModuleFill(ZVI_module_ops &m)
{
    m.alloc.mfr_fifos = fifos;
    m.alloc.mfr_tgu = ZVI_TguAllocMfr;
    m.commit.pkt_mfr = ZVI_MfrCommit;
    m.services.mfr_tx_channels = ZVI_MfrTxChannels;
    m.services.mfr_rx_channels = ZVI_MfrRxChannels;
    m.services.mfr_reserved_phys = reserved_phys;
    m.services.mfr_bundle_psu_command = ZVI_MfrBundlePsuCommandGet;
    m.services.mfr_link_send = ZVI_MfrLinkSend;
    m.services.mfr_link_receive = ZVI_MfrLinkReceive;
    m.events.mfr_event = ZVI_MfrDispatchEvent;
    m.release.chip_records = release;
    m.families.devices = kDeviceFamilies;
    m.services.mfr_device_create = device_create;
    m.services.mfr_dummy_device = dummy_device;
    m.services.mfr_channel = ZVI_MfrChannel;
    m.services.serial_bundle = &ZVI_MfrSerialBundleOps;
    m.channel_services.mfr_tx_channel_clear_gchd = ZVI_MfrTxChannelClearGCHD;
    m.channel_services.mfr_device_handle = device_handle;
}
