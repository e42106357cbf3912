/*
 * Features of the interworking core (see zvi_iw_features.h).
 */
#define ZVI_SOURCE "../../sources/iw/core/zvi_iw_features"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_features.h"

#include "core/features/zvi_dps_global.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "zvl_access.h"

namespace {

constexpr ZV_U32 kFeatChips = 4;
constexpr ZV_U32 kWeightedKind = 15;

/* A created queue node of the chip, of one of the kinds; NULL otherwise. */
const ZVI_qnode_record *node_of(ZV_U32 chip, ZV_handle handle, bool weighted_too)
{
    // Decoding accepts queue-node handles only, so the index below is looked up in the right
    // table.
    const auto h = zvi::decode(handle, zvi::class_set(ZVI_HANDLE_QNODE));
    if (!h || h->chip != chip || !(h->subtype == ZVI_QNODE_KIND_IW || (weighted_too && h->subtype == kWeightedKind)))
        return nullptr;
    const ZVI_qnode_record *node = zvi::find<zvi::slot::QNode>(h->chip, h->index);
    // The slot's own kind must match the handle's subtype: a handle of subtype 15 whose slot now
    // holds a node of kind 2 gives NULL.
    return node && (node->in_use & 1u) && node->kind == h->subtype ? node : nullptr;
}

ZV_U8 pool_id(const ZVI_npool *pool) { return static_cast<ZV_U8>(zvi::handle_index(pool->handle)); }

} // namespace

extern "C" {

ZV_status ZVI_IwMbcFeatureInit(ZV_U32 chip, const ZV_iw_mbc_feature_init *record)
{
    if (!record || chip >= kFeatChips)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZVI_qnode_record *first = node_of(chip, record->qnode, false);
    const ZVI_qnode_record *second = node_of(chip, record->chained_qnode, true);
    // The first node is of the plain kind here, so its buffers come from pool; which pool the
    // second needs depends on its kind.
    if (!first || !second || !first->pool)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZVI_npool *second_pool = second->kind == ZVI_QNODE_KIND_IW ? second->pool : second->pool2;
    if (!second_pool)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZVI_dps_global *global = zvi::find<zvi::slot::DpsGlobal>(chip);
    if (!global)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The buffer size goes out in units of 64 bytes, rounded down: an entry_size of 256 gives 4.
    const ZV_U8 bytes[ZVI_DPS_MBC_BYTES] = {first->fifo, pool_id(first->pool), second->fifo,
                                            static_cast<ZV_U8>(second_pool->entry_size / 64), pool_id(second_pool)};
    // Every check precedes this loop, so a refused call leaves both the record and the block
    // unchanged.
    for (ZV_U32 i = 0; i < ZVI_DPS_MBC_BYTES; i++) {
        global->mbc[i] = bytes[i];
        if (global->block)
            zvl_be_store8(global->block + ZVI_DPS_MBC_OFFSET + i, bytes[i]);
    }
    // This flag is not kept per chip: one successful call, for whichever chip, sets it.
    ZVI_RegistryGlobalLockGet()->iw_mbc = 1;
    return ZV_OK;
}

} // extern "C"
