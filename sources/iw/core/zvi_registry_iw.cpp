// Registry accessors of the interworking records.
#define ZVI_SOURCE "../sources/core/zvi_registry_class"
#include "core/zvi_status.h"

#include "iw/core/zvi_registry_iw.h"

#include "core/zvi_handle.h"
#include "core/zvi_registry.h"

namespace {

ZVI_registry_chip *chip_block(ZV_U32 chip)
{
    return chip < ZVI_RegistryGlobalLockNZelvanes() ? ZVI_RegistryChipBlockGet(chip) : nullptr;
}

} // namespace

extern "C" {

ZVI_iw_global_record *ZVI_RegistryIwGlobalRecord(ZV_U32 chip)
{
    ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(chip, ZVI_RES_IW_GLOBAL);
    return e ? static_cast<ZVI_iw_global_record *>(e->object) : nullptr;
}

ZVI_iw_max *ZVI_RegistryIwGlobalIwMaxGet(ZV_U32 chip)
{
    ZVI_iw_global_record *g = ZVI_RegistryIwGlobalRecord(chip);
    return g ? &g->iw_max : nullptr;
}

uintptr_t *ZVI_RegistryIwGlobalIwBasesGet(ZV_U32 chip)
{
    ZVI_iw_global_record *g = ZVI_RegistryIwGlobalRecord(chip);
    return g ? g->iw_bases : nullptr;
}

ZV_U16 *ZVI_RegistryIwGlobalIwPortTag2HGet(ZV_U32 chip)
{
    ZVI_iw_global_record *g = ZVI_RegistryIwGlobalRecord(chip);
    return g ? g->iw_port_tag2h : nullptr;
}

ZV_status ZVI_RegistryIwPwe3HashGet(ZVI_iw_pwe3_hash **out, ZV_U32 chip)
{
    ZVI_iw_global_record *g = ZVI_RegistryIwGlobalRecord(chip);
    *out = g ? g->pwe3_hash : nullptr;
    return ZV_OK;
}

ZV_status ZVI_RegistryIwPwe3HashInstall(ZVI_iw_pwe3_hash *table, ZV_U32 chip)
{
    ZVI_iw_global_record *g = ZVI_RegistryIwGlobalRecord(chip);
    if (!g)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    g->pwe3_hash = table;
    return ZV_OK;
}

ZV_status ZVI_RegistryFiwtGet(ZV_U32 lock, ZVI_iw_flow_agg_entry **out, ZV_U32 chip, ZV_U32 index)
{
    (void)lock;
    ZVI_registry_chip *c = chip_block(chip);
    const ZVI_iw_max *max = ZVI_RegistryIwGlobalIwMaxGet(chip);
    if (!c || !c->fiwt || !max)
        return ZV_OK;
    const auto *pools = static_cast<const ZVI_flow_agg_pool *>(c->fiwt);
    const uint64_t first_end = uint64_t{max->max_aggs} + ZVI_FLOW_AGG_RESERVED;
    const uint64_t second_end = first_end + max->max_ext_aggs;
    const ZVI_flow_agg_pool *pool = index < first_end ? &pools[0] : index < second_end ? &pools[1] : nullptr;
    if (pool && pool->entries)
        *out = &pool->entries[index];
    return ZV_OK;
}

ZV_status ZVI_RegistryFiwtRelease(ZV_U32 lock, ZVI_iw_flow_agg_entry **out)
{
    (void)lock;
    *out = nullptr;
    return ZV_OK;
}

ZV_status ZVI_RegistryIwPortGet(ZV_U32 lock, ZVI_iw_port_entry **out, ZV_U32 chip, ZV_U32 index)
{
    (void)lock;
    ZVI_registry_chip *c = chip_block(chip);
    const auto *list = c ? static_cast<const ZVI_iw_port_list *>(c->iw_ports) : nullptr;
    *out = list && list->entries && index < list->count ? &list->entries[index] : nullptr;
    return ZV_OK;
}

ZV_status ZVI_RegistryIwPortRelease(ZV_U32 lock, ZVI_iw_port_entry **out)
{
    (void)lock;
    *out = nullptr;
    return ZV_OK;
}

ZV_status ZVI_RegistryIwBridgingGet(ZV_U32 lock, ZVI_iw_bridging **out, ZV_handle system)
{
    (void)lock;
    *out = nullptr;
    const ZV_U32 type = zvi::handle_subtype(system);
    if (type != ZVI_IW_SYSTEM_BRIDGING_1 && type != ZVI_IW_SYSTEM_BRIDGING_2)
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
    const ZV_U32 chip = zvi::handle_chip(system);
    ZVI_registry_chip *c = chip_block(chip);
    const ZVI_iw_max *max = ZVI_RegistryIwGlobalIwMaxGet(chip);
    const auto *tables = c ? static_cast<const ZVI_iw_system_tables *>(c->iw_systems) : nullptr;
    const ZV_U32 index = zvi::handle_index(system);
    if (tables && tables->bridging && max && index < max->bridging_systems)
        *out = &tables->bridging[index].bridging;
    return ZV_OK;
}

ZV_status ZVI_RegistryIwBridgingRelease(ZV_U32 lock, ZVI_iw_bridging **out)
{
    (void)lock;
    *out = nullptr;
    return ZV_OK;
}

} // extern "C"
