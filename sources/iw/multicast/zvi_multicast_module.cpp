/*
 * The multicast module's operations (see zvi_multicast_module.h) and the
 * registry accessors of the chip's multicast block (see
 * zvi_iw_multicast_features.h).
 */
#define ZVI_SOURCE "../../sources/iw/multicast/zvi_multicast_module"
#include "core/zvi_status.h"

#include "iw/multicast/zvi_multicast_module.h"

#include <cstdlib>
#include <cstring>

#include "core/zvi_list.h"

#include "core/memory/zvi_heap.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "iw/multicast/zvi_iw_multicast.h"
#include "iw/multicast/zvi_iw_multicast_features.h"

namespace {

/* A new copy of `words` configuration words. The application gives it back
   with ZV_ZdrvFree, which frees host memory: so the copy is host memory too
   (a block of the veneer heap lies in the chip's host bank and cannot be
   given back that way). */
uintptr_t config_copy(const ZV_U32 *config, ZV_U32 words)
{
    void *copy = ZVI_dirty_malloc(words * sizeof(ZV_U32));
    if (!copy)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    std::memcpy(copy, config, words * sizeof(ZV_U32));
    return reinterpret_cast<uintptr_t>(copy);
}

/* The configuration of a group: its handle's class, its chip's block and
   its index are checked together, any of them failing as ZV_ERR_HANDLE. */
uintptr_t group_config_get(const ZV_U32 *request)
{
    const auto group = zvi::decode(request[0], zvi::class_set(ZVI_HANDLE_IW_MC_GROUP));
    const ZVI_iw_multicast_block *block = group ? zvi::find<zvi::slot::IwMulticast>(group->chip) : nullptr;
    if (!block || group->index >= block->groups || !block->group ||
        (block->ready && !(block->group[group->index].state & ZVI_MC_GROUP_IN_USE)))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    return config_copy(block->group[group->index].config, ZV_SYS_CONFIG_MC_GROUP_WORDS);
}

/* The configuration of a member of a group's chip: a member's index spans
   its handle's subtype and index fields. */
uintptr_t member_config_get(const ZV_U32 *request)
{
    const auto group = zvi::decode(request[0], ZVI_HANDLE_ANY_CLASS);
    const auto member = zvi::decode(request[1], ZVI_HANDLE_ANY_CLASS);
    const ZVI_iw_multicast_block *block = group ? zvi::find<zvi::slot::IwMulticast>(group->chip) : nullptr;
    if (!block || !member || zvi::wide_index(*member) >= block->members || !block->member ||
        (block->ready && !(block->member[zvi::wide_index(*member)].flags & ZVI_MC_MEMBER_IN_USE)))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    return config_copy(block->member[zvi::wide_index(*member)].config, ZV_SYS_CONFIG_MC_MEMBER_WORDS);
}

/* Multicast group and member configuration: a copy, or an error status. */
ZV_U32 config_get(ZV_U32 type, const ZV_U32 *request, uintptr_t *answer)
{
    if (type != ZV_SYS_CONFIG_MULTICAST_GROUP && type != ZV_SYS_CONFIG_MULTICAST_MEMBER)
        return 0;
    if (!request)
        *answer = ZVI_ERROR(ZV_ERR_NULL_PTR);
    else
        *answer = type == ZV_SYS_CONFIG_MULTICAST_GROUP ? group_config_get(request) : member_config_get(request);
    return 1;
}

/* The block's host tables, also after a failed init. */
void chip_storage(ZVI_registry_chip *block)
{
    ZVI_iw_multicast_block *b = block ? block->iw_multicast : nullptr;
    if (!b || !b->ready)
        return; /* a block the module did not build is not its to free */
    for (ZV_U32 i = 0; b->group && i < b->groups; i++)
        if (ZVI_list *l = b->group[i].aggregations) {
            while (l->head)
                (void)ZVI_ListNodeDelete(l, l->head);
            ZVI_ListFree(l);
        }
    std::free(b->group);
    std::free(b->member);
    std::free(b);
    block->iw_multicast = nullptr;
}

} // namespace

extern "C" {

void ZVI_IwMcRelease(ZV_U32 chip) { chip_storage(ZVI_RegistryChipBlockGet(chip)); }


extern const ZVI_module_ops ZVI_MulticastModule = zvi::module_record("multicast", [](ZVI_module_ops &m) {
    m.features.config_get = config_get;
    m.init.iw_multicast = ZVI_IwMcGroupsInitialize;
    m.init.refused = ZVI_IwMcRelease;
    m.release.chip_storage = chip_storage;
    m.services.iw_mc_buffers_free = ZVI_IwMcBuffersFree;
    m.services.iw_mc_group_attach = ZVI_IwMcGroupFlowAggAttach;
    m.services.iw_flow_agg_type = ZVI_IwMcFlowAggType;
});

} // extern "C"
