/*
 * Program-counter profiles: a serial that needs firmware threads gets a
 * profile (its hardware serial id) holding the entry point of every engine
 * group. Modules name entry points by id (their position in the firmware's
 * program-counter table); the ids are turned into per-group addresses here,
 * the engine groups must agree on them, and the profile is found or taken and
 * handed to the agent arbiter.
 *
 * Invariants (with those of zvi_hw_sa.h):
 *  1. Profiles are taken in increasing order and never freed; a non-TDI
 *     serial matches only a profile that carries its own serial number; a TDI
 *     serial (44-75) also shares any profile with the same group-0 entry point.
 *  2. Serial 97 (the commit serial) always has profile 95. A pair (mode 2)
 *     takes profiles p and p + 1 only when p + 1 is below 95 and free; a pair
 *     that reuses an installed p needs p + 1 below 95 as well.
 *  3. Nothing writes a serial map entry above 136 or a profile above 95.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_sa_pct"
#include "core/zvi_status.h"

#include <algorithm>
#include <cstring>

#include "core/features/zvi_dps.h"
#include "core/features/zvi_limits.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "hardware/zelvane3/zvi_hw_aa.h"
#include "hardware/zelvane3/zvi_hw_sa.h"

namespace {

constexpr ZV_U16 kNotFound = 0xFFFF;
constexpr ZV_U16 kAllTrs = 0xFFFF;

/* Entry point of id in the group's firmware: present when the group has a
   record and the id lies within its table. */
bool entry_point(ZV_U32 chip, ZV_U32 group, ZV_U32 id, ZV_U16 *pc)
{
    const ZVI_firmware_image_record *record = zvi::find<zvi::slot::Zelhive>(chip, group);
    if (record == nullptr || record->pc_table == nullptr || id >= record->pc_count)
        return false;
    *pc = record->pc_table[id];
    return true;
}

ZV_status sa_pct_groups_of(ZV_U32 chip, ZV_U32 *groups)
{
    ZV_U16 n = 0;
    if (ZV_status s = ZVI_Limits(chip, ZVI_LIMIT_ZELHIVES, &n); ZV_ERROR_P(s))
        return s;
    *groups = std::min<ZV_U32>(n, ZVI_SA_GROUPS);
    return ZV_OK;
}

bool same_points(const ZVI_sa_profile &p, const ZV_U16 e[4]) { return std::equal(p.entry_point, p.entry_point + 4, e); }

bool sa_pct_is_tdi_serial(ZV_U32 serial) { return serial >= ZVI_SERIAL_TDI_FIRST && serial <= ZVI_SERIAL_TDI_LAST; }

/* The profile of a serial: 95 for the commit serial, else the first profile
   that is free or that the serial may use (invariant 1); ZVI_SA_PROFILES when
   none. */
ZV_U32 profile_choose(const ZVI_sa_registry &record, ZV_U32 serial, ZV_U16 group0_entry_point)
{
    if (serial == ZVI_SERIAL_COMMIT)
        return ZVI_SA_COMMIT_PROFILE;
    for (ZV_U32 p = 0; p < ZVI_SA_PROFILES; p++) {
        const ZVI_sa_profile &profile = record.profile[p];
        if (!profile.in_use)
            return p;
        if (sa_pct_is_tdi_serial(serial) ? profile.entry_point[0] == group0_entry_point : profile.serial == serial)
            return p;
    }
    return ZVI_SA_PROFILES;
}

/* Whether profile p2 may be the second of a pair whose first is `first`:
   below the commit serial's, free when the pair is new, and when the first
   is taken again, the profile serial + 1 already has (a TDI serial: one it
   shares by its group-0 entry point, as the first). Anything else would hand
   serial + 1 another serial's profile. */
bool pair_second_fits(const ZVI_sa_registry &record, const ZVI_sa_profile &first, ZV_U32 serial, ZV_U32 p2,
                      ZV_U16 group0_entry_point2)
{
    if (p2 >= ZVI_SA_COMMIT_PROFILE)
        return false;
    const ZVI_sa_profile &second = record.profile[p2];
    if (!first.in_use)
        return !second.in_use;
    if (!second.in_use)
        return false;
    return sa_pct_is_tdi_serial(serial) ? second.entry_point[0] == group0_entry_point2 : second.serial == serial + 1;
}

} // namespace

extern "C" {

ZV_status ZVI_SaPctFind(ZV_U32 chip, ZV_U32 id, ZV_U32 id2, ZV_U32 mode, ZV_U16 e[4], ZV_U16 e2[4], ZV_U16 m[4])
{
    ZV_U32 groups = 0;
    if (ZV_status s = sa_pct_groups_of(chip, &groups); ZV_ERROR_P(s))
        return s;
    if (groups == 0)
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);

    const bool pair = mode == 2;
    ZV_U16 first = kNotFound, first2 = kNotFound;
    for (ZV_U32 g = 0; g < groups; g++) {
        ZV_U16 pc = 0, pc2 = 0;
        if (!entry_point(chip, g, id, &pc))
            continue;
        const bool has2 = entry_point(chip, g, id2, &pc2);
        if (!has2 && pair)
            continue;
        e[g] = pc;
        if (pair)
            e2[g] = pc2;
        /* Every group that has the entry point must run it at the same address. */
        if (e[g] != 0 && first != kNotFound && e[g] != first)
            return ZVI_ERROR(ZV_ERR_DPS_IMAGES_INCOMPATIBLE_ACROSS_ZELHIVES);
        if (pair && e2[g] != 0 && first2 != kNotFound && e2[g] != first2)
            return ZVI_ERROR(ZV_ERR_DPS_IMAGES_INCOMPATIBLE_ACROSS_ZELHIVES);
        if (e[g] != 0) {
            first = e[g];
            m[g] = kAllTrs;
        }
        if (pair && e2[g] != 0)
            first2 = e2[g];
    }
    if (first == kNotFound || (pair && first2 == kNotFound))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    return ZV_OK;
}

ZV_status ZVI_SaPctInstall(ZV_U32 chip, ZV_U32 id, ZV_U32 id2, ZV_U32 mode, ZV_U8 serial, ZV_U32 *profile,
                           ZV_U32 *profile2, ZV_U16 mask_out[4])
{
    ZVI_sa_registry *record = nullptr;
    if (ZV_status s = zvi::sa_record(ZVI_SITE, chip, &record); ZV_ERROR_P(s))
        return s;
    const bool pair = mode == 2;
    if (serial >= ZVI_SA_SERIALS || (pair && serial + 1u >= ZVI_SA_SERIALS))
        return ZVI_ERROR(ZV_ERR_INVALID_SERIAL_INDEX);
    ZV_U32 groups = 0;
    if (ZV_status s = sa_pct_groups_of(chip, &groups); ZV_ERROR_P(s))
        return s;

    ZV_U16 mask[ZVI_SA_GROUPS] = {};
    ZV_U16 e[ZVI_SA_GROUPS] = {}, e2[ZVI_SA_GROUPS] = {};
    if (ZV_status s = ZVI_SaPctFind(chip, id, id2, mode, e, e2, mask); ZV_ERROR_P(s))
        return s;

    /* Entry points 93 and 105 run token threads whose TGU agents take the TRSs
       of the groups that have them. */
    if (id == 93 || id == 105) {
        const auto c = zvi::chip_context(ZVI_SITE, chip);
        if (!c)
            return c.status();
        ZVI_trs_allocation *allocation = c->find<zvi::slot::TrsAllocation>();
        if (allocation == nullptr)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        ZVI_TrsAllocationMasksSet(allocation, id == 93 ? ZVI_TRS_WORD_EP93_MASK : ZVI_TRS_WORD_EP105_MASK, mask);
    }

    const ZV_U32 p = profile_choose(*record, serial, e[0]);
    if (p >= ZVI_SA_PROFILES)
        return ZVI_ERROR(ZV_ERR_SA_PCT_FULL);
    ZVI_sa_profile &first = record->profile[p];
    const ZV_U32 p2 = p + 1;
    if (pair && !pair_second_fits(*record, first, serial, p2, e2[0]))
        return ZVI_ERROR(ZV_ERR_SA_PCT_FULL);
    *profile = p;
    if (pair && profile2)
        *profile2 = p2;

    if (!first.in_use) {
        first.serial = serial;
        first.in_use = 1;
        std::copy(e, e + groups, first.entry_point);
        record->serial_profile[serial] = p;
        if (pair) {
            ZVI_sa_profile &second = record->profile[p2];
            second.serial = ZV_U8(serial + 1);
            second.in_use = 1;
            std::copy(e2, e2 + groups, second.entry_point);
            record->serial_profile[serial + 1] = p2;
        }
    }

    const bool report2 = pair && profile2 != nullptr;
    if (ZV_status s = ZVI_AaProfilePcSet(chip, record->aa, first.entry_point,
                                         report2 ? record->profile[p2].entry_point : nullptr, p,
                                         report2 ? ZV_S32(p2) : -1, mode);
        ZV_ERROR_P(s))
        return s;
    if (mask_out)
        std::memcpy(mask_out, mask, sizeof mask);
    return ZV_OK;
}

ZV_status ZVI_SaProfileIdGet(ZV_U32 chip, ZV_U32 id, ZV_U32 id2, ZV_U32 mode, ZV_U32 *profile2, ZV_U32 *profile)
{
    ZVI_sa_registry *record = nullptr;
    if (ZV_status s = zvi::sa_record(ZVI_SITE, chip, &record); ZV_ERROR_P(s))
        return s;
    ZV_U16 mask[ZVI_SA_GROUPS] = {};
    ZV_U16 e[ZVI_SA_GROUPS] = {}, e2[ZVI_SA_GROUPS] = {};
    if (ZV_status s = ZVI_SaPctFind(chip, id, id2, mode, e, e2, mask); ZV_ERROR_P(s))
        return s;
    for (ZV_U32 p = 0; p < ZVI_SA_PROFILES; p++) {
        const ZVI_sa_profile &candidate = record->profile[p];
        if (!candidate.in_use)
            return ZV_OK;
        /* Later matches replace earlier ones. */
        if (profile2 && same_points(candidate, e2))
            *profile2 = p;
        if (profile && same_points(candidate, e))
            *profile = p;
    }
    return ZVI_ERROR(ZV_ERR_SA_PCT_FULL);
}

} // extern "C"
