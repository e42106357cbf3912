/*
 * FMU shaping of EFM-bonding links (see zvi_hw_efm_bonding.h).
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_efm_bonding"
#include "hardware/zelvane3/zvi_hw_efm_bonding.h"

#include <cstdlib>
#include <cstring>

#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_status.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "hardware/zelvane3/zvi_hw_fmu_detail.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "hardware/zelvane3/zvi_hw_sa_device.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "hardware/zelvane3/zvi_hw_zelwire_reg.h"

namespace {

// Gives an EFM-bonding link its own L1 and L2 shaping groups in the FMU, and clears or restores
// two bits of the MAC2 register of the link's PHY. Creation allocates both groups, puts their
// numbers into the device's FMU record in place of its own and commits the device; deletion
// removes them and puts the old numbers back. What must survive between those two calls sits in
// the shaping info attached to the Ethernet device record. The MAC2 pair keeps its state in the
// caller's link record instead, so a restore writes nothing unless a reset came first.
constexpr ZV_U32 kTodL1Group = 6;
constexpr ZV_U32 kMac2CrcBits = 0x6u; /* bits 2 and 1 */

ZVI_enet_device_record *efm_record(ZV_handle device) { return zvi::enet_device(ZVI_DeviceRecordGet(device)); }

/* The link's shaping info, made when it has none; NULL on memory failure. */
ZVI_efm_shaping_info *efm_info_of(ZVI_enet_device_record &r)
{
    // A failed allocation leaves the pointer null, so a later call tries again. New memory is
    // zeroed at once because deletion reads the shaped flag to decide whether there are groups to
    // remove.
    if (!r.efm_shaping) {
        r.efm_shaping = static_cast<ZVI_efm_shaping_info *>(ZVI_dirty_malloc(sizeof(ZVI_efm_shaping_info)));
        if (r.efm_shaping)
            std::memset(r.efm_shaping, 0, sizeof *r.efm_shaping);
    }
    return r.efm_shaping;
}

ZV_handle efm_group_handle(ZV_U32 chip, ZV_U32 level, ZV_U32 index)
{
    // The level goes in as the handle's subtype, which tells an L1 group from an L2 group of the
    // same number.
    return zvi::handle_make(ZVI_HANDLE_SHAPING_GROUP, level, chip, index);
}

/* The MAC block of the device's port and its PHY there; block 0 when
   they cannot be named. */
struct EfmMac {
    // Zero doubles as the failure mark; callers test it before they touch a register.
    uintptr_t block;
    ZV_U32 phy;
};
EfmMac efm_mac2(ZV_handle device)
{
    const ZVI_enet_device_record *r = efm_record(device);
    const ZV_U32 chip = zvi::handle_chip(device);
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    // The PHY index is checked here because it later selects the register within the block.
    if (!r || !c || r->enet.phy_index >= ZVI_ZELWIRE_PHYS)
        return {0, 0};
    const auto window = c.window(ZVI_SITE);
    ZV_U32 block = 0;
    if (!window || ZV_ERROR_P(ZVI_HwZelwireNumGet(chip, zvi::handle_index(r->head.port), &block)))
        return {0, 0};
    // Address = chip window + base of the block type + block number times the stride, so block 2
    // lies two strides past the base.
    return {*window + ZVI_HwBaseGet(ZVI_HW_BLOCK_ZELWIRE) + uintptr_t{block} * ZVI_ZELWIRE_BLOCK_STRIDE,
            r->enet.phy_index};
}

} // namespace

extern "C" {

ZVI_efm_shaping_info *ZVI_HwEfmShapingInfo(const ZVI_device_record *device)
{
    // Unlike the set-up calls, this lookup does not allocate: a device without a record yields
    // NULL.
    const ZVI_enet_device_record *r = zvi::enet_device(device);
    return r ? r->efm_shaping : nullptr;
}

ZV_status ZVI_HwEfmBondingOverEnetInitShapingInfo(ZV_handle device)
{
    ZVI_enet_device_record *r = efm_record(device);
    if (!r)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_efm_shaping_info *info = efm_info_of(*r);
    if (!info)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    // The record may be an old one with values from earlier use, so it is cleared even though a
    // new one is already zero.
    std::memset(info, 0, sizeof *info);
    info->kind = ZVI_EFM_SHAPING_KIND;
    info->l1 = ZVI_EFM_NO_L1;
    r->head.tod_kind = kTodL1Group;
    r->head.tod_index = ZVI_EFM_NO_L1;
    return ZV_OK;
}

ZV_status ZVI_HwEfmBondingOverEnetCreateShapingGroupsOnLink(ZV_handle device)
{
    const ZV_U32 chip = zvi::handle_chip(device);
    ZVI_fmu_state *state = zvi::fmu::state_of(chip);
    if (!state)
        return ZVI_ERROR(ZV_ERR_ZDRV); /* no hardware device: nothing could be shaped */
    ZVI_enet_device_record *r = efm_record(device);
    if (!r)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_efm_shaping_info *info = efm_info_of(*r);
    if (!info)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    ZV_U32 l1 = 0, l2 = 0;
    if (ZV_status s = ZVI_FmuL1GroupAlloc(state, &l1); ZV_ERROR_P(s))
        return s;
    if (ZVI_fmu_l1_group *g = ZVI_ResFmuL1GroupGet(state, l1)) {
        // The group is tied to its device before the commit, while failure can still be undone by
        // resetting the record.
        g->parent = device;
        g->protocol = ZVI_EFM_SHAPING_KIND;
        /* A hierarchical device has no mask: its link's group hangs on none. */
        if (r->head.fmu && r->head.fmu->mask == ZVI_FMU_NO_MASK)
            g->mask = ZVI_FMU_NO_MASK;
    }
    /* Invariant 1: groups taken but never created go back to their lists. */
    auto give_back = [&](bool both) {
        // Overwriting the record with a default-initialised one is what frees the group here; no
        // delete call is made, since the group was not yet committed.
        if (ZVI_fmu_l1_group *g = ZVI_ResFmuL1GroupGet(state, l1))
            *g = ZVI_fmu_l1_group{};
        if (both)
            if (ZVI_fmu_l2_group *g = ZVI_ResFmuL2GroupGet(state, l2))
                *g = ZVI_fmu_l2_group{};
    };
    if (ZV_status s = ZVI_FmuL2GroupAlloc(state, 1, 1, &l2); ZV_ERROR_P(s)) {
        // No L2 group was obtained and l2 may still be 0, so clearing both would wipe the record
        // of a group that is not ours.
        give_back(false);
        return s;
    }
    const ZV_U8 flow = r->head.flow_mode;
    /* The fast commit programs the device's own groups: the link's take their place. */
    ZVI_fmu_device *fd = r->head.fmu;
    if (!fd) {
        give_back(true);
        return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    // The old numbers are kept in locals until the commit succeeds; the shaping info is not
    // touched before that, so a failure leaves its flags and saved numbers as they were.
    const ZV_U32 saved_l1 = fd->l1_group, saved_l2 = fd->l2_group;
    fd->l1_group = l1;
    fd->l2_group = l2;
    r->head.flow_mode = 2;
    // On failure the flow mode and both group numbers go back before the groups are released, so
    // the device is not left pointing at freed records.
    if (ZV_status s = ZVI_HwFastFlowDeviceCommit(device); ZV_ERROR_P(s)) {
        r->head.flow_mode = flow;
        fd->l1_group = saved_l1;
        fd->l2_group = saved_l2;
        give_back(true);
        return s;
    }
    info->saved_l1 = saved_l1;
    info->saved_l2 = saved_l2;
    info->kind = ZVI_EFM_SHAPING_KIND;
    info->field = 0;
    info->shaped = info->shaped2 = 1;
    info->middle = 0;
    info->l1 = efm_group_handle(chip, ZVI_SHAPING_L1_GROUP, l1);
    info->l2 = efm_group_handle(chip, ZVI_SHAPING_L2_GROUP, l2);
    return ZV_OK;
}

ZV_status ZVI_HwEfmBondingOverEnetDeleteShapingGroupsOnLink(ZV_handle device)
{
    const ZV_U32 chip = zvi::handle_chip(device);
    ZVI_enet_device_record *r = efm_record(device);
    if (!r)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_efm_shaping_info *info = r->efm_shaping;
    if (info && info->shaped) {
        // The info holds handles, while the FMU calls take plain group numbers.
        const ZV_U32 l1 = zvi::fmu::group_index(info->l1), l2 = zvi::fmu::group_index(info->l2);
        // Any error returns with the shaped flag and the saved numbers still in place, so the
        // record goes on describing the link's groups.
        if (ZV_status s = ZVI_FmuL2GroupDisable(chip, l2); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_FmuL2GroupDelete(chip, l2); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_FmuL1GroupDisable(chip, l1); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_FmuL1GroupDelete(chip, l1); ZV_ERROR_P(s))
            return s;
    }
    if (info && info->shaped && r->head.fmu) {
        // This must come before the memset below, which wipes the saved numbers.
        r->head.fmu->l1_group = info->saved_l1;
        r->head.fmu->l2_group = info->saved_l2;
    }
    if (info) {
        std::memset(info, 0, sizeof *info);
        info->kind = ZVI_EFM_SHAPING_KIND;
    }
    // Mode 3 is set whether or not the link had groups; the mode the device had before creation is
    // not remembered.
    r->head.flow_mode = 3;
    return ZV_OK;
}

ZV_status ZVI_HwEfmBondingOverEnetCrcInMac2Reset(ZV_handle device, ZVI_efm_link *link)
{
    if (!link)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const EfmMac mac = efm_mac2(device);
    if (mac.block == 0)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    const ZV_U32 word = zvi::zelwire::Mac2::read(mac.block, mac.phy);
    // By a second reset the register already has the bits cleared; saving it again would lose
    // their original values.
    if (!link->mac2_saved) { /* invariant 2 */
        link->mac2 = word;
        link->mac2_saved = 1;
    }
    // Only bits 2 and 1 change: a word of 0x0F becomes 0x09.
    zvi::zelwire::Mac2::write(mac.block, mac.phy, word & ~kMac2CrcBits);
    return ZV_OK;
}

ZV_status ZVI_HwEfmBondingOverEnetCrcInMac2Restore(ZV_handle device, ZVI_efm_link *link)
{
    if (!link)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const EfmMac mac = efm_mac2(device);
    // The MAC is looked up before the saved flag is tested, so an unnamed MAC is an error even
    // when there is nothing to restore.
    if (mac.block == 0)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    if (!link->mac2_saved)
        return ZV_OK;
    // The whole saved word is written, so other bits changed since the reset also return to their
    // saved values. Clearing the flag lets the next reset save afresh.
    zvi::zelwire::Mac2::write(mac.block, mac.phy, link->mac2);
    link->mac2_saved = 0;
    return ZV_OK;
}

ZV_status ZVI_HwEfmBondingOverEnetCfuTxEntryUDSet(ZV_handle device, ZVI_device_record *record, ZV_U32 value)
{
    const ZV_U32 chip = zvi::handle_chip(device);
    ZV_U32 word = 0;
    if (ZV_status s = ZVI_SaDeviceTxUDGet(chip, zvi::handle_index(device), &word); ZV_ERROR_P(s))
        return s;
    // Bits are added and none cleared: value 3 sets 0x300000, and bits set there earlier stay.
    // Only the low 12 bits of value fit in a 32-bit word after the shift.
    word |= value << 20;
    return ZVI_SaDeviceTxUDSet(chip, record, &word);
}

} // extern "C"
