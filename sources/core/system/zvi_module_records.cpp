/*
 * The typed accessors of the optional modules' records (see
 * zvi_module_records.h): the one place where each registry entry's object is
 * taken as its kind.
 */
#include "core/system/zvi_module_records.h"

#include "core/zvi_registry.h"

namespace {

/* The record in an entry with a lock-style getter, NULL when none is installed. */
template <typename Ops> const Ops *locked(ZV_status (*get)(ZV_U32, void **, ZV_U32), ZV_U32 chip, ZV_U32 entry)
{
    if (!ZVI_RegistryResourceEntryValidCheck(chip, entry))
        return nullptr;
    void *record = nullptr;
    if (get(1, &record, chip) != ZV_OK)
        return nullptr;
    const auto *ops = static_cast<const Ops *>(record);
    (void)ZVI_RegistryModuleRelease(0, &record);
    return ops;
}

/* The record in an entry with a plain getter, NULL when none is installed. */
template <typename Ops> const Ops *plain(void *(*getter)(ZV_U32), ZV_U32 chip)
{
    return static_cast<const Ops *>(getter(chip));
}

} // namespace

extern "C" {

const ZVI_link_aggregation_ops *ZVI_LinkAggregationOps(ZV_U32 chip)
{
    return locked<ZVI_link_aggregation_ops>(ZVI_RegistryLinkAggregationFunctionsGet, chip, ZVI_RES_LINK_AGGREGATION);
}

const ZVI_efm_bonding_ops *ZVI_EfmBondingOps(ZV_U32 chip)
{
    return locked<ZVI_efm_bonding_ops>(ZVI_RegistryEfmBondingFunctionsGet, chip, ZVI_RES_EFM_BONDING);
}

const ZVI_efm_bonding_ops *ZVI_EfmBondingEnetOps(ZV_U32 chip)
{
    return locked<ZVI_efm_bonding_ops>(ZVI_RegistryEfmBondingEnetFunctionsGet, chip, ZVI_RES_EFM_BONDING_ENET);
}

const ZVI_ptp_ops *ZVI_PtpOps(ZV_U32 chip)
{
    return locked<ZVI_ptp_ops>(ZVI_RegistryPtpFunctionsGet, chip, ZVI_RES_PTP);
}

const ZVI_rohc_ops *ZVI_RohcOps(ZV_U32 chip) { return plain<ZVI_rohc_ops>(ZVI_RegistryRohc, chip); }
const ZVI_mmb_iphc_ops *ZVI_MmbIphcOps(ZV_U32 chip) { return plain<ZVI_mmb_iphc_ops>(ZVI_RegistryMmbIphc, chip); }
const ZVI_gbond_ops *ZVI_GbondOps(ZV_U32 chip) { return plain<ZVI_gbond_ops>(ZVI_RegistryGbondFunctions, chip); }
const ZVI_slow_protocol_ops *ZVI_SlowProtocolOps(ZV_U32 chip)
{
    return plain<ZVI_slow_protocol_ops>(ZVI_RegistrySlowProManage, chip);
}
const ZVI_policer_ops *ZVI_PolicerOps(ZV_U32 chip) { return plain<ZVI_policer_ops>(ZVI_RegistryPolicer, chip); }
const ZVI_commit_only_ops *ZVI_CongestionOps(ZV_U32 chip)
{
    return plain<ZVI_commit_only_ops>(ZVI_RegistryCongestion, chip);
}
const ZVI_commit_only_ops *ZVI_PceOps(ZV_U32 chip) { return plain<ZVI_commit_only_ops>(ZVI_RegistryPceModule, chip); }
const ZVI_commit_only_ops *ZVI_GpeOps(ZV_U32 chip) { return plain<ZVI_commit_only_ops>(ZVI_RegistryGpeModule, chip); }

} // extern "C"
