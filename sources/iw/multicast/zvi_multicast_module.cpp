/*
 * The multicast module's operations (see zvi_multicast_module.h) and the
 * registry accessors of the chip's multicast block (see
 * zvi_iw_multicast_features.h).
 */
#define ZVI_SOURCE "../../sources/iw/multicast/zvi_multicast_module"
#include "core/zvi_status.h"

#include "iw/multicast/zvi_multicast_module.h"

#include <cstring>

#include "core/memory/zvi_heap.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "iw/multicast/zvi_iw_multicast_features.h"

namespace {

constexpr ZV_U32 class_of(ZV_handle h) { return (h >> ZVI_HANDLE_CLASS_SHIFT) & ZVI_HANDLE_CLASS_MASK; }
constexpr ZV_U32 chip_of(ZV_handle h) { return (h >> ZVI_HANDLE_CHIP_SHIFT) & ZVI_HANDLE_CHIP_MASK; }
constexpr ZV_U32 index_of(ZV_handle h) { return h & ZVI_HANDLE_INDEX_MASK; }
constexpr ZV_U32 subtype_of(ZV_handle h) { return (h >> ZVI_HANDLE_SUBTYPE_SHIFT) & ZVI_HANDLE_SUBTYPE_MASK; }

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

uintptr_t group_config_get(const ZV_U32 *request)
{
    const ZV_handle group = request[0];
    if (class_of(group) != ZVI_HANDLE_IW_MC_GROUP)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_iw_multicast_block *block = nullptr;
    if (ZV_status s = ZVI_RegistryIwMulticastGet(1, &block, chip_of(group)); s != ZV_OK)
        return s;
    uintptr_t answer;
    if (index_of(group) >= block->groups || !block->group)
        answer = ZVI_ERROR(ZV_ERR_HANDLE);
    else
        answer = config_copy(block->group[index_of(group)].config, ZV_SYS_CONFIG_MC_GROUP_WORDS);
    ZVI_RegistryIwMulticastRelease(0, &block);
    return answer;
}

uintptr_t member_config_get(const ZV_U32 *request)
{
    const ZV_handle group = request[0];
    const ZV_handle member = request[1];
    ZVI_iw_multicast_block *block = nullptr;
    if (ZV_status s = ZVI_RegistryIwMulticastGet(1, &block, chip_of(group)); s != ZV_OK)
        return s;
    const ZV_U32 index = (subtype_of(member) << 18) | index_of(member);
    uintptr_t answer;
    if (index >= block->members || !block->member)
        answer = ZVI_ERROR(ZV_ERR_HANDLE);
    else
        answer = config_copy(block->member[index].config, ZV_SYS_CONFIG_MC_MEMBER_WORDS);
    ZVI_RegistryIwMulticastRelease(0, &block);
    return answer;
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

} // namespace

extern "C" {

ZV_status ZVI_RegistryIwMulticastGet(ZV_U32, ZVI_iw_multicast_block **out, ZV_U32 chip)
{
    const ZVI_registry_chip *block = ZVI_RegistryChipBlockGet(chip);
    if (!block || !block->iw_multicast)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *out = static_cast<ZVI_iw_multicast_block *>(block->iw_multicast);
    return ZV_OK;
}

ZV_status ZVI_RegistryIwMulticastRelease(ZV_U32, ZVI_iw_multicast_block **out)
{
    *out = nullptr;
    return ZV_OK;
}

ZV_status ZVI_RegistryIwMulticastInstall(ZV_U32 chip, ZVI_iw_multicast_block *record)
{
    ZVI_registry_chip *block = ZVI_RegistryChipBlockGet(chip);
    if (!block)
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    block->iw_multicast = record;
    return ZV_OK;
}

extern const ZVI_module_ops ZVI_MulticastModule = zvi::module_record("multicast", [](ZVI_module_ops &m) {
    m.features.config_get = config_get;
});

} // extern "C"
