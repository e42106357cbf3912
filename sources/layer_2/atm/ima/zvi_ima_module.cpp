/*
 * The IMA row (see zvi_ima_module.h).
 */
#define ZVI_SOURCE "../sources/layer_2/atm/ima/zvi_ima_module"
#include "core/zvi_status.h"

#include "layer_2/atm/ima/zvi_ima_module.h"

#include <cstdlib>

#include "core/zvi_device.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/atm/core/zvi_tdi_atm.h"
#include "layer_2/atm/ima/zvi_ima_parts.h"

namespace {

ZVI_device_record *group_record(ZV_handle device)
{
    ZVI_ima_system *s = zvi::ima::record(zvi::handle_chip(device));
    const ZV_U32 g = zvi::handle_index(device) - ZVI_IMA_GROUP_DEVICE_FIRST;
    ZVI_ima_group_device *d = zvi::ima::device_of(s, g);
    return d && d->created ? &d->atm.head.device : nullptr;
}

ZV_status modify(const ZVI_device_ref *d, ZV_U32 flags, void *config)
{
    return ZVI_ImaGroupDeviceModify(d->handle, flags, static_cast<const ZV_ima_group *>(config));
}

/* A group device's line statistics; a handle that names no created group
   names no device. */
template <ZV_status (*Lines)(const ZVI_device_ref *, void *)> ZV_status group_statistics(const ZVI_device_ref *d, void *out)
{
    if (!d || !d->record)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    return Lines(d, out);
}

/* A group device's transmit queues, by the group's own shaping entry. */
ZV_status group_flush(const ZVI_device_ref *d)
{
    if (!d || !d->record)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    return ZVI_DeviceFlushAtm(d);
}

/* Driver release: the record, its arrays and the host link records. */
void release(ZV_U32 chip)
{
    ZVI_ima_system *s = zvi::ima::record(chip);
    if (!s || !s->allocated)
        return;
    (void)zvi::install<zvi::slot::Ima>(ZVI_SITE, chip, nullptr);
    for (ZV_U32 g = 0; s->group_devices && g < s->max_groups; g++)
        ZVI_AsuHierHostRelease(&s->group_devices[g].atm.head);
    std::free(s->groups);
    std::free(s->group_devices);
    std::free(s->links);
    std::free(s->vc_copies);
    std::free(s);
}

const ZVI_device_family *const kDeviceFamilies[] = {&ZVI_ImaGroupDeviceFamily, nullptr};

} // namespace

extern "C" {

/* Group devices are found by their handle (class 20, subtype = the port
   interface index); the groups keep their records themselves. */
extern const ZVI_device_family ZVI_ImaGroupDeviceFamily = [] {
    ZVI_device_family f{};
    f.name = "IMA group";
    f.handle_class = ZVI_HANDLE_IMA_GROUP;
    f.subtype_first = 0;
    f.subtype_last = ZVI_IMA_TDI_INDEX;
    f.modify = modify;
    /* A group device's line statistics are those of the TDM ATM devices, on its virtual TDI line. */
    f.statistics = group_statistics<ZVI_TdiAtmStatistics>;
    f.statistics_reset = group_statistics<ZVI_TdiAtmStatisticsReset>;
    f.flush = group_flush;
    f.record_of = group_record;
    return f;
}();

extern const ZVI_module_ops ZVI_ImaModule = zvi::module_record("ima", [](ZVI_module_ops &m) {
    m.services.ima_system_commit = ZVI_ImaSystemCommit;
    m.channel_services.ima_device_subtype = ZVI_ImaDeviceSubtype;
    m.display.imas = ZVI_ImasDisplay;
    m.families.devices = kDeviceFamilies;
    m.release.chip_records = release;
});

} // extern "C"
