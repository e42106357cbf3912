// Registry accessors of the interworking records.
#define ZVI_SOURCE "../sources/core/zvi_registry_class"
#include "core/zvi_status.h"

#include "iw/core/zvi_registry_iw.h"

#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"

namespace {
// Derives the getter's return type from the member pointer. The null pointer in the decltype is an
// unevaluated operand, so nothing is dereferenced there, and the result follows the member's
// declared type if that changes.
template <auto Member> auto registry_block_of(ZV_U32 chip) -> decltype(&(static_cast<ZVI_iw_global_record *>(nullptr)->*Member))
{
    ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    // The address is formed after the null test, because a member address taken from a null record
    // could come out non-null and pass a caller's check.
    return g ? &(g->*Member) : nullptr;
}
} // namespace

extern "C" {

// Hands out the address inside the chip's record, not a copy, so writes through it change the
// limits that ZVI_RegistryFiwt and ZVI_RegistryIwBridging check indexes against.
ZVI_iw_max *ZVI_RegistryIwGlobalIwMaxGet(ZV_U32 chip)
{
    ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    return g ? &g->iw_max : nullptr;
}

uintptr_t *ZVI_RegistryIwGlobalIwBasesGet(ZV_U32 chip)
{
    ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    return g ? g->iw_bases : nullptr;
}

ZV_U16 *ZVI_RegistryIwGlobalIwPortTag2HGet(ZV_U32 chip)
{
    ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    return g ? g->iw_port_tag2h : nullptr;
}


ZVI_iw_mpls_llst *ZVI_RegistryIwGlobalIwMplsLlstGet(ZV_U32 chip)
{
    return registry_block_of<&ZVI_iw_global_record::iw_mpls_llst>(chip);
}
ZVI_iw_free_list *ZVI_RegistryVpmtBlockGet(ZV_U32 chip) { return registry_block_of<&ZVI_iw_global_record::vpmt_block>(chip); }
ZVI_iw_dscp_list *ZVI_RegistryDscpBlockGet(ZV_U32 chip) { return registry_block_of<&ZVI_iw_global_record::dscp_block>(chip); }
ZVI_iw_bundle_list *ZVI_RegistryIwBundleListGet(ZV_U32 chip) { return registry_block_of<&ZVI_iw_global_record::bundles>(chip); }
ZVI_iw_tx_channels *ZVI_RegistryIwTxChannelsGet(ZV_U32 chip)
{
    return registry_block_of<&ZVI_iw_global_record::iw_tx_channels>(chip);
}
ZVI_iw_uppt_block *ZVI_RegistryIwUpptBlockGet(ZV_U32 chip)
{
    return registry_block_of<&ZVI_iw_global_record::iw_uppt_block>(chip);
}
ZVI_iw_policer_block *ZVI_RegistryIwPolicerBlockGet(ZV_U32 chip)
{
    return registry_block_of<&ZVI_iw_global_record::iw_policer_block>(chip);
}
ZVI_iw_wred_stat_block *ZVI_RegistryWredStatBlockGet(ZV_U32 chip)
{
    return registry_block_of<&ZVI_iw_global_record::wred_stat_block>(chip);
}
// Shares its return type with ZVI_RegistryIwIndirectActionBlockGet, so the compiler would not
// catch the two members being swapped.
ZVI_iw_indexed_block *ZVI_RegistryIwFlowRuleStatBlockGet(ZV_U32 chip)
{
    return registry_block_of<&ZVI_iw_global_record::iw_flow_rule_stat_block>(chip);
}
ZVI_iw_indexed_block *ZVI_RegistryIwIndirectActionBlockGet(ZV_U32 chip)
{
    return registry_block_of<&ZVI_iw_global_record::iw_indirect_action_block>(chip);
}
ZVI_iw_logging_info *ZVI_RegistryIwLoggingInfoGet(ZV_U32 chip)
{
    return registry_block_of<&ZVI_iw_global_record::iw_logging_info>(chip);
}
ZVI_iw_bridge_time_stamp_info *ZVI_RegistryIwBridgeTimeStampInfoGet(ZV_U32 chip)
{
    return registry_block_of<&ZVI_iw_global_record::iw_bridge_time_stamp_info>(chip);
}

// One shared bit is enough: modes 0x2 with mask 0x6 gives 1. A zero mask gives 0, and so does a
// chip without a record, so 0 does not prove that the record exists.
ZV_U32 ZVI_RegistryIwModesCheck(ZV_U32 chip, ZV_U32 mask)
{
    const ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    return g && (g->iw_modes & mask) != 0 ? 1u : 0u;
}

ZV_status ZVI_RegistryIwModesSet(ZV_U32 chip, ZV_U32 bits)
{
    ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    if (!g)
        return ZVI_ERROR(ZV_ERR_ZDRV_UNINITIALIZED);
    // Bits accumulate and are not cleared here: setting 0x1 and then 0x4 leaves 0x5.
    g->iw_modes |= bits;
    return ZV_OK;
}

// Null means either that the chip has no record or that no table is installed.
ZVI_iw_pwe3_hash *ZVI_RegistryIwPwe3Hash(ZV_U32 chip)
{
    const ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    return g ? g->pwe3_hash : nullptr;
}

ZV_status ZVI_RegistryIwPwe3HashInstall(ZVI_iw_pwe3_hash *table, ZV_U32 chip)
{
    ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    if (!g)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    // Replaces the pointer without releasing the previous table, so its owner must still hold a
    // reference to free it. Passing null uninstalls the table.
    g->pwe3_hash = table;
    return ZV_OK;
}

ZVI_iw_flow_agg_entry *ZVI_RegistryFiwt(ZV_U32 chip, ZV_U32 index)
{
    const ZVI_flow_agg_pool *pools = zvi::find<zvi::slot::Fiwt>(chip);
    const ZVI_iw_max *max = ZVI_RegistryIwGlobalIwMaxGet(chip);
    if (!pools || !max)
        return nullptr;
    // Widening to 64 bits before adding keeps large limits from wrapping round to a small bound,
    // which would reject valid indexes.
    const uint64_t first_end = uint64_t{max->max_aggs} + ZVI_FLOW_AGG_RESERVED;
    const uint64_t second_end = first_end + max->max_ext_aggs;
    // The ranges are half-open and adjoin: an index equal to first_end belongs to the second pool,
    // and one equal to second_end gets null.
    const ZVI_flow_agg_pool *pool = index < first_end ? &pools[0] : index < second_end ? &pools[1] : nullptr;
    return pool && pool->entries ? &pool->entries[index] : nullptr;
}

ZVI_iw_port_entry *ZVI_RegistryIwPort(ZV_U32 chip, ZV_U32 index)
{
    const ZVI_iw_port_list *list = zvi::find<zvi::slot::IwPorts>(chip);
    // With a count of 4, indexes 0 to 3 are accepted and 4 yields null.
    return list && list->entries && index < list->count ? &list->entries[index] : nullptr;
}

ZVI_iw_bridging *ZVI_RegistryIwBridging(ZV_U32 chip, ZV_U32 index)
{
    const ZVI_iw_system_tables *tables = zvi::find<zvi::slot::IwSystems>(chip);
    const ZVI_iw_max *max = ZVI_RegistryIwGlobalIwMaxGet(chip);
    // The bound comes from the global record, not from the tables, so both must exist. The entry's
    // created state is not tested here; callers check it themselves.
    return tables && tables->bridging && max && index < max->bridging_systems ? &tables->bridging[index].bridging
                                                                              : nullptr;
}

ZV_status ZVI_RegistryIwBridgingVlanAwareMode(ZV_handle system, ZV_U8 *mode)
{
    const auto h = zvi::decode(system, zvi::class_set(ZVI_HANDLE_IW_SYSTEM));
    const ZVI_iw_bridging *b = h ? ZVI_RegistryIwBridging(h->chip, h->index) : nullptr;
    // A handle that fails to decode, an index out of range and a system not yet created all give
    // the same error, and mode is left unwritten.
    if (b == nullptr || !(b->head.state & ZVI_IW_SYSTEM_CREATED))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *mode = b->vlan_aware;
    return ZV_OK;
}

} // extern "C"
