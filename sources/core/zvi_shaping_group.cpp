/*
 * The public shaping API: groups (FMU L1 and L2 groups) and blocks (runs of
 * them reserved for placement), over the FMU code of the chip core.
 *
 * Invariants:
 *  1. Every call holds the registry lock for its run (taken after the
 *     handle's class is known, released on every path); no life-cycle state
 *     beyond an initialised driver is asked: the FMU exists from the chip's
 *     system init, and the workers refuse a chip without it.
 *  2. A handle is decoded once, here; the workers take its fields.
 *  3. A block is deleted only while none of its groups exists: its groups
 *     would otherwise go back to the free pool while still in use.
 */
#define ZVI_SOURCE "../sources/core/zvi_shaping_group"
#include "core/zvi_status.h"

#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_call.h"
#include "hardware/zelvane3/zvi_hw_device.h"
#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "zdrv_shaping.h"
#include "zv_errors.h"

namespace {

constexpr ZV_U32 kHierarchicalFlow = 3;
constexpr uint64_t kShaping = zvi::class_set(ZVI_HANDLE_SHAPING_GROUP);
constexpr uint64_t kParents =
    zvi::class_set(ZVI_HANDLE_DEVICE) | zvi::class_set(ZVI_HANDLE_DEVICE_2) | zvi::class_set(ZVI_HANDLE_SHAPING_GROUP);

bool needs_params(ZV_U8 type) { return type >= ZV_FMU_SHAPING_WFQ && type <= ZV_FMU_SHAPING_STRICT_AND_SHAPED; }

ZVI_fmu_state *fmu_of(const zvi::Handle &h)
{
    const zvi::ChipContext c = zvi::ChipContext::of(h.chip);
    ZVI_hw_device *hw = c ? c.hw_device() : nullptr;
    return hw ? hw->fmu : nullptr;
}

/* The group of a class-42 handle, for the calls that take one. */
template <typename L1, typename L2> ZV_status group_call(const zvi::Site &site, ZV_handle group, L1 l1, L2 l2)
{
    if (zvi::handle_class(group) != ZVI_HANDLE_SHAPING_GROUP)
        return zvi::raise(site, ZV_ERR_HANDLE);
    zvi::RegistryCall call(site, zvi::Phase::Initialised);
    if (!call)
        return call.status();
    const auto h = zvi::decode(site, group, kShaping, 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    switch (h->subtype) {
    case ZVI_SHAPING_L1_GROUP:
        return l1(*h);
    case ZVI_SHAPING_L2_GROUP:
        return l2(*h);
    default:
        return zvi::raise(site, ZV_ERR_HANDLE);
    }
}

ZV_U32 group_index(const zvi::Handle &h) { return h.index & 0xFFFFu; }

} // namespace

extern "C" {

ZV_handle ZVI_FmuPktGroupCreate(ZV_handle parent, const ZV_shaping_group_type_packet *config)
{
    const ZV_handle block =
        zvi::handle_class(config->block) == ZVI_HANDLE_SHAPING_GROUP &&
                (zvi::handle_subtype(config->block) == ZVI_SHAPING_L1_BLOCK ||
                 zvi::handle_subtype(config->block) == ZVI_SHAPING_L2_BLOCK)
            ? config->block
            : 0;
    switch (config->level) {
    case ZV_SHAPING_GROUP_LEVEL_1:
        return ZVI_FmuL1GroupCreate(parent, config->shaping_type, config->params, block, config->index_in_block, 22);
    case ZV_SHAPING_GROUP_LEVEL_2:
        return ZVI_FmuL2GroupCreate(parent, config->shaping_type, config->params, config->fifos, block,
                                    config->index_in_block, 22, config->mode);
    default:
        return ZVI_ERROR(ZV_ERR_BAD_SHAPING_TYPE);
    }
}

ZV_U8 ZVI_ShapingGroupIsValid(ZV_handle group)
{
    switch (zvi::handle_subtype(group)) {
    case ZVI_SHAPING_L1_GROUP:
        return ZVI_FmuL1GroupIsValid(group);
    case ZVI_SHAPING_L2_GROUP:
        return ZVI_FmuL2GroupIsValid(group);
    default:
        return 0;
    }
}

ZV_handle ZV_ShapingGroupCreate(ZV_handle parent, ZV_U16 type, const void *config)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised);
    if (!call)
        return call.status();
    if (type != 0)
        return ZVI_ERROR(ZV_ERR_BAD_SHAPING_TYPE);
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const auto *packet = static_cast<const ZV_shaping_group_type_packet *>(config);
    if (!packet->params && needs_params(packet->shaping_type))
        return ZVI_ERROR(ZV_ERR_BAD_SHAPING_PARAMS);
    const auto h = zvi::decode(ZVI_SITE, parent, kParents, 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    if (h->cls == ZVI_HANDLE_DEVICE && ZVI_GetDeviceFlowmode(parent) != kHierarchicalFlow)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    return ZVI_FmuPktGroupCreate(parent, packet);
}

ZV_status ZV_ShapingGroupModify(ZV_handle group, const void *params)
{
    return group_call(
        ZVI_SITE, group, [&](const zvi::Handle &) { return ZVI_FmuL1GroupModify(group, params); },
        [&](const zvi::Handle &) { return ZVI_FmuL2GroupModify(group, params); });
}

ZV_status ZV_ShapingGroupDelete(ZV_handle group)
{
    return group_call(
        ZVI_SITE, group, [](const zvi::Handle &h) { return ZVI_FmuL1GroupDelete(h.chip, group_index(h)); },
        [](const zvi::Handle &h) { return ZVI_FmuL2GroupDelete(h.chip, group_index(h)); });
}

ZV_status ZV_ShapingGroupEnable(ZV_handle group)
{
    return group_call(
        ZVI_SITE, group, [&](const zvi::Handle &) { return ZVI_FmuL1GroupEnable(group); },
        [&](const zvi::Handle &) { return ZVI_FmuL2GroupEnable(group); });
}

ZV_status ZV_ShapingGroupDisable(ZV_handle group)
{
    return group_call(
        ZVI_SITE, group, [](const zvi::Handle &h) { return ZVI_FmuL1GroupDisable(h.chip, group_index(h)); },
        [](const zvi::Handle &h) { return ZVI_FmuL2GroupDisable(h.chip, group_index(h)); });
}

ZV_handle ZV_ShapingBlockCreate(ZV_U32 chip_word, ZV_U16 level, ZV_U16 size, ZV_U16 reserved)
{
    (void)reserved;
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, zvi::handle_chip(chip_word));
    if (!call)
        return call.status();
    /* An empty block would be handed the record of block 0 (which may be a
       block already in use) and marked allocated with nothing in it. */
    if (size == 0 && (level == ZV_SHAPING_GROUP_LEVEL_1 || level == ZV_SHAPING_GROUP_LEVEL_2))
        return ZVI_ERROR(ZV_ERR_FMU_BLOCK_SIZE_TOO_BIG);
    switch (level) {
    case ZV_SHAPING_GROUP_LEVEL_1:
        return ZVI_FmuL1BlockCreate(chip_word, size);
    case ZV_SHAPING_GROUP_LEVEL_2:
        return ZVI_FmuL2BlockCreate(chip_word, size);
    default:
        return ZVI_ERROR(ZV_ERR_SHAPING_GROUP_INVALID_GROUP_LEVEL);
    }
}

ZV_status ZV_ShapingBlockDelete(ZV_handle block)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised);
    if (!call)
        return call.status();
    const auto h = zvi::decode(ZVI_SITE, block, kShaping, 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    ZVI_fmu_state *s = fmu_of(*h);
    if (!s)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 first = h->index;
    if (h->subtype == ZVI_SHAPING_L1_BLOCK) {
        if (first >= s->l1_count || !s->l1_blocks[first].allocated)
            return ZVI_ERROR(ZV_ERR_HANDLE);
        for (ZV_U32 i = first; i < first + s->l1_blocks[first].size && i < s->l1_count; i++)
            if (s->l1[i].allocated)
                return ZVI_ERROR(ZV_ERR_SHAPING_GROUP_NOT_DELETED);
        return ZVI_FmuL1BlockDelete(block);
    }
    if (h->subtype == ZVI_SHAPING_L2_BLOCK) {
        if (first >= s->l2_count || !s->l2_blocks[first].allocated)
            return ZVI_ERROR(ZV_ERR_HANDLE);
        for (ZV_U32 i = first; i < first + s->l2_blocks[first].size && i < s->l2_count; i++)
            if (s->l2[i].allocated)
                return ZVI_ERROR(ZV_ERR_SHAPING_GROUP_NOT_DELETED);
        return ZVI_FmuL2BlockDelete(block);
    }
    return ZVI_ERROR(ZV_ERR_HANDLE);
}

} // extern "C"
