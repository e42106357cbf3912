/*
 * The transparent layer's descriptor pieces (see zvi_trans_bd.h).
 */
#define ZVI_SOURCE "../sources/layer_2/trans/zvi_trans_channel"
#include "core/zvi_status.h"

#include "core/zvi_pool.h"
#include "layer_2/trans/zvi_trans_bd.h"
#include "zdrv_data_unit.h"
#include "zvl_access.h"

extern "C" {

ZV_status ZVI_RxBdReportTrans(const ZVI_bd_pair *, ZV_data_unit *) { return ZV_OK; }

// Value-initialising h leaves its other members zero, so this row handles transparent data units
// alone.
const ZVI_bd_hooks ZVI_TransBdHooks = [] {
    ZVI_bd_hooks h{};
    h.rx_bd_report[ZV_DATA_TYPE_TRANS] = ZVI_RxBdReportTrans;
    return h;
}();

ZV_status ZVI_IndRingUpdate(const ZVI_ind_ring *ring, ZV_U16 kind, const ZVI_npool *pool, ZV_U32 value,
                            ZV_U32 *offset)
{
    if (!ring || !pool || !offset)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    // A missing ring half yields 0, which the next test turns into ZV_ERR_NULL_PTR.
    const uintptr_t first = kind == ZVI_RING_RX ? (ring->rx ? ring->rx->descriptors : 0)
                                                : (ring->tx ? ring->tx->descriptors : 0);
    if (first == 0)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZV_U32 stride = pool->entry_size ? pool->entry_size : ZVI_BD_BYTES;
    // Word 0 of each descriptor is left alone. With a 16-byte stride, descriptor 2 gets its
    // control word at first + 36 and its zero at first + 40.
    for (ZV_U32 i = 0; i < pool->entries; i++) {
        zvl_be_store32(first + uintptr_t{i} * stride + 4, value);
        zvl_be_store32(first + uintptr_t{i} * stride + 8, 0);
    }
    *offset = static_cast<ZV_U32>(first - pool->uncached_base);
    return ZV_OK;
}

} // extern "C"
