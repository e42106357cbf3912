/*
 * The ATM core's operations (see zvi_atm_module.h).
 */
#define ZVI_SOURCE "../../sources/layer_2/atm/core/zvi_atm_module"
#include "core/zvi_status.h"

#include "layer_2/atm/core/zvi_atm_module.h"

#include "core/features/zvi_dps.h"
#include "core/zvi_family.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/atm/aal/zvi_aal1.h"
#include "layer_2/atm/aal/zvi_aal2.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/core/zvi_atm_abr.h"
#include "layer_2/atm/core/zvi_atm_bd_hooks.h"
#include "layer_2/atm/core/zvi_atm_channel.h"
#include "layer_2/atm/core/zvi_atm_ctd.h"
#include "layer_2/atm/core/zvi_atm_oam_fm.h"
#include "layer_2/atm/core/zvi_atm_policer.h"
#include "layer_2/atm/core/zvi_atm_ras.h"
#include "layer_2/atm/core/zvi_atm_services.h"
#include "layer_2/atm/core/zvi_atm_shaping.h"
#include "layer_2/atm/core/zvi_atm_switch.h"
#include "layer_2/atm/core/zvi_tdi_atm.h"
#include "layer_2/atm/gbond/zvi_gbond.h"
#include "layer_2/atm/upi/zvi_upi_atm.h"

namespace {

/* The turnaround table, when the chip's ATM record has turnaround on. */
ZV_status dps_global(ZV_U32 chip, ZVI_dps_global_sources *sources)
{
    // The lookup gives null for a chip without an ATM record, so the pointer is tested before its
    // modes are read.
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    // All three conditions must hold: a record, the turnaround mode bit, and a table that is not
    // null. If one fails, the field in sources keeps what the caller put there, and the result is
    // still ZV_OK, so a chip without turnaround does not fail the commit.
    if (atm && (atm->modes & ZVI_ATM_MODE_TURNAROUND) && atm->turnaround_table)
        sources->atm_turnaround = atm->turnaround_table;
    return ZV_OK;
}

// A null context is accepted and passed on as null ATM data, so ZVI_SysAtmInit runs in either case
// and has to handle a null pointer itself.
ZV_status init(ZV_U32 chip, const ZV_context *ctx) { return ZVI_SysAtmInit(chip, ctx ? ctx->atm_data : nullptr); }

/* The transmit kick of a CTD, from host send. */
ZV_status ctd_tx_enable(ZVI_channel_record *record, ZVI_memory_map *memory, ZV_U32 index, ZV_U32 chip, ZV_U32 ctd)
{
    return ZVI_IssueCtdTxEnable(record, memory, index, chip, ctd);
}

/* The TPT queue of an ATM device's transmit queue, for the packet FTD code. */
ZV_status tq_index_find(ZV_U32 chip, ZVI_device_record *device, ZV_U32 tq, ZV_U32 group, ZV_U32 second,
                        ZV_U16 *flags, ZV_U32 *queue_word)
{
    // The type check must come before the cast below, which treats the generic device record as a
    // ZVI_atm_device. The flags pointer is not checked here but passed through as given.
    if (!device || !queue_word || !ZVI_AtmDeviceType(device->type))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The lookup works on a 16-bit queue while the packet code holds a 32-bit word. The incoming
    // word seeds the local, so its low half reaches the lookup; 0x00012345 goes in as 0x2345. The
    // result is written back on failure too, with the upper 16 bits zero, so callers must check
    // the status before using the word.
    ZV_U16 queue = (ZV_U16)*queue_word;
    const ZV_status s =
        ZVI_TqIndexFind(chip, zvi::device_record<ZVI_atm_device>(device), tq, group, second, flags, &queue);
    *queue_word = queue;
    return s;
}

/* The ATM devices of TDM lines and of UPI ports, and the G.bond groups on the bonding port. */
const ZVI_device_family *const kTdiAtmFamilies[] = {&ZVI_TdiAtmDeviceFamily, &ZVI_UpiAtmDeviceFamily,
                                                    &ZVI_GbondGroupDeviceFamily, &ZVI_GbondPacketGroupDeviceFamily,
                                                    nullptr};
// The list is handed over without a count, so the closing nullptr marks its end; a new family goes
// before it.
const ZVI_channel_family *const kAtmChannelFamilies[] = {&ZVI_AtmChannelFamily, &ZVI_AtmSwitchChannelFamily, nullptr};

// The handle alone identifies the channel; the record that the service signature supplies is
// ignored.
ZV_status brute_force_disable(ZV_handle channel, ZVI_channel_record *) { return ZVI_AtmIssueBruteForceChannelDisable(channel, nullptr); }
// The order matters: ZVI_SysAtmRelease comes last, so the bonding, channel, adaptation layer and
// OAM releases all run before the chip's system-level ATM release.
void release(ZV_U32 chip)
{
    ZVI_GbondRelease(chip);
    ZVI_AtmChannelsRelease(chip);
    ZVI_Aal2Release(chip);
    ZVI_Aal1Release(chip);
    ZVI_OamRxRelease(chip);
    ZVI_SysAtmRelease(chip);
}
/* Driver release, before the device records go: what hangs on the UPI ATM devices. */
void release_storage(ZVI_registry_chip *block)
{
    // The hook receives a chip block, but the UPI release wants a chip number, so the number is
    // recovered by comparing each chip's block pointer. A block that matches no chip releases
    // nothing.
    for (ZV_U32 chip = 0; chip < ZVI_RegistryGlobalLockNZelvanes(); chip++)
        if (ZVI_RegistryChipBlockGet(chip) == block)
            ZVI_UpiAtmDevicesRelease(chip);
}
ZV_U32 tx_underrun(ZV_handle channel, ZVI_channel_record *) { return ZVI_AtmChannelTxUnderrun(channel, nullptr); }
/* A transmit binding's queue words: the flow descriptors the context keeps
   (none when the ATM scheduler serves the channel's CTDs). A record without
   a context in use keeps the words its record gave. */
ZV_status tx_queue_words(ZV_handle channel, ZV_U32 *first, ZV_U32 *second)
{
    const ZVI_atm_channel *x = ZVI_AtmChannelContext(channel);
    // A receive context leaves here as well. The status is ZV_OK whether or not the words were
    // replaced, so the caller must set both to usable values beforehand.
    if (!x || !x->in_use || !x->tx)
        return ZV_OK;
    *first = x->ftd;
    *second = x->ftd2;
    return ZV_OK;
}
ZV_status aal0_cpp(ZV_U32 channel, ZV_U32, void *record)
{
    // The cast is unchecked: whoever calls the aal0_cpp hook must pass a ZV_ch_aal0_cpp behind the
    // void pointer.
    return ZVI_Aal0CppWrite(channel, static_cast<const ZV_ch_aal0_cpp *>(record));
}

// One hook serves both steps: phase 0 allocates, and any other value, 1 or 2 alike, initialises.
ZV_status ras_timeout_tgu(ZVI_alloc_context *a, ZV_U32 phase)
{
    return phase == 0 ? ZVI_TguRasTimeoutAllocTGU(a) : ZVI_TguRasTimeoutInitTGU(a);
}

} // namespace

extern "C" {

// The lambda fills the record one hook at a time, so a hook not named here keeps the value
// module_record gave it. The extern matters because a const object at namespace scope otherwise
// has internal linkage in C++ unless an earlier declaration made it external.
extern const ZVI_module_ops ZVI_AtmModule = zvi::module_record("atm", [](ZVI_module_ops &m) {
    m.init.atm = init;
    m.commit.atm = ZVI_AtmCommit;
    m.commit.atm_hier_tpt_entries = ZVI_AtmHierTptEntries;
    m.commit.dps_global = dps_global;
    m.features.atm_modes = ZVI_FeatureInitAtmModes;
    m.features.atm_limits = ZVI_FeatureInitAtmLimits;
    m.features.mq_ubr_plus = ZVI_FeatureInitMqUbrPlus;
    m.features.atm_hier_shaping = ZVI_FeatureInitAtmHierShapingMode;
    m.features.atm_enhanced_qos = ZVI_FeatureInitAtmEnhancedQoS;
    m.features.atm_turnaround = ZVI_FeatureInitAtmTurnaround;
    m.features.oam_fm = ZVI_OamFmInitialize;
    m.alloc.oam_fm_tgu = ZVI_OamFmTguAlloc;
    m.commit.sys_abr_channels = ZVI_SysAbrChannelsCommit;
    m.commit.abr_channels = ZVI_AbrChannelsCommit;
    m.alloc.ras_timeout_tgu = ras_timeout_tgu;
    m.display.pmts = ZVI_PmtsDisplay;
    m.display.upcts = ZVI_UpctsDisplay;
    m.features.atm_policer = ZVI_SysAtmPolicerSetLimits;
    m.release.chip_storage = release_storage;
    m.release.chip_records = release;
    m.families.devices = kTdiAtmFamilies;
    m.families.channels = kAtmChannelFamilies;
    m.channel_services.atm_brute_force_disable = brute_force_disable;
    m.channel_services.atm_tx_underrun = tx_underrun;
    m.channel_services.atm_tx_queue_words = tx_queue_words;
    m.channel_services.atm_fmu_mode_set = ZVI_AtmFmuModeSet;
    m.channel_services.atm_fmu_channel_mode_set = ZVI_AtmFmuChannelModeSet;
    m.channel_services.bonding_group_subtype = ZVI_GbondGroupSubtype;
    m.channel_services.atm_qnode_counts = ZVI_AtmSwitchQnodeCounts;
    m.alloc.atm_switch_fifo = ZVI_FifoAllocAtmSwitch;
    m.events.atmsw_oam_e2e = ZVI_AtmSwitchOamE2E;
    m.features.aal0_cpp = aal0_cpp;
    m.services.rx_aal0_oam_report = ZVI_RxBdReportAal0OAM;
    // This stores the address of a hook table, not a function, so the table must live as long as
    // the module record.
    m.services.bd_hooks = &ZVI_AtmBdHooks;
    m.services.ctd_tx_enable = ctd_tx_enable;
    m.services.atm_tq_index_find = tq_index_find;
    m.services.atm_pwe3_channel = ZVI_AtmPwe3Channel;
    // The two UPI fills work on the same record after the assignments above, so a hook they set
    // replaces one already set here; keep them last.
    zvi::upi_atm::fill(m);
    zvi::upi_atm::fill_per_phy(m);
});

} // extern "C"
