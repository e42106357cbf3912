/*
 * The transparent TDM module's operations (see zvi_trans_module.h and
 * zvi_trans.h).
 */
#include "layer_2/trans/zvi_trans_module.h"

#include "core/system/zvi_services.h"
#include "core/zvi_family.h"

#include "layer_2/trans/zvi_trans.h"
#include "layer_2/trans/zvi_trans_bd.h"
#include "layer_2/trans/zvi_trans_itdm.h"
#include "layer_2/trans/zvi_trans_mch.h"
#include "layer_2/trans/zvi_trans_pwe3.h"
#include "layer_2/trans/zvi_trans_tdmsw.h"
#include "layer_2/trans/zvi_trans_zmux.h"

namespace {

// The null pointer closes the list, so a new family goes in before it. The same holds for the
// channel families below.
const ZVI_device_family *const kDeviceFamilies[] = {&ZVI_TdiTransDeviceFamily, &ZVI_ZmuxTransDeviceFamily, nullptr};
const ZVI_channel_family *const kChannelFamilies[] = {&ZVI_TransChannelFamily, &ZVI_TransPwe3ChannelFamily,
                                                      &ZVI_TransItdmChannelFamily, &ZVI_TransTdmSwitchChannelFamily,
                                                      nullptr};

// Adapts the initialiser to the feature slot of the module table: the caller's untyped record is
// cast to the switch's own feature record, and the middle argument is dropped because the
// initialiser takes no such value.
ZV_status tdm_switch_feature(ZV_U32 chip_word, ZV_U32, void *record)
{
    return ZVI_TdmSwitchInit(chip_word, static_cast<const ZV_feature_tdm_switch *>(record));
}

} // namespace

extern "C" {

// In C++ a const object at namespace scope has internal linkage unless it is declared extern, and
// the module table has to link to this row from another source file.
extern const ZVI_module_ops ZVI_TransModule = zvi::module_record("trans", [](ZVI_module_ops &m) {
    m.families.devices = kDeviceFamilies;
    m.families.channels = kChannelFamilies;
    m.events.trans_event_channel = ZVI_TransEventChannel;
    m.commit.trans = ZVI_TransCommit;
    m.features.tdm_switch = tdm_switch_feature;
    m.release.chip_records = ZVI_TransRelease;
    m.services.trans_ces_channels_exist = ZVI_TransCesChannelsExist;
    m.services.mch_parent = ZVI_TransMchParent;
    m.services.mch_tsat_get = ZVI_TransMchTsatGet;
    m.services.mch_tsat_free = ZVI_TransMchTsatFree;
    m.services.mch_map_slots = ZVI_TransMchMapSlots;
    m.services.zmux_trans_init = ZVI_ZmuxTransInit;
    m.services.zmux_trans_commit = ZVI_ZmuxTransCommit;
    m.services.zmux_trans_devices = ZVI_ZmuxTransDevices;
    m.services.zmux_trans_channels = ZVI_ZmuxTransChannels;
    // This is the same function as zmux_trans_devices above, so a change to what it returns
    // reaches the callers of both services.
    m.services.zmux_phys = ZVI_ZmuxTransDevices;
    // Hook tables such as this one and pwe3_channel are handed over by address, so they must
    // outlive the row.
    m.services.bd_hooks = &ZVI_TransBdHooks;
    m.services.trans_ces_peripheral = ZVI_TransCesPeripheralInit;
    m.services.pwe3_channel = &ZVI_TransPwe3CesopOps;
    m.services.itdm_channel_update = ZVI_TransItdmChannelUpdate;
    m.channel_services.trans_ces_channel = ZVI_TransCesChannel;
});

} // extern "C"
