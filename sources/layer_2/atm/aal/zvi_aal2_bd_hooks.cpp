/*
 * The AAL2 descriptor hooks (see zvi_aal2_bd_hooks.h).
 */
#include "layer_2/atm/aal/zvi_aal2_bd_hooks.h"

#include "zvl_access.h"

extern "C" {

ZV_status ZVI_TxBdAdjustSssar(ZVI_bd_pair *first, ZVI_bd_pair *last, ZV_data_unit *du, ZVI_host_ring *ring)
{
    (void)last;
    const ZV_U32 c = du->control;
    first->protocol = ((ZV_U32)ring->protocol << 24) | (first->protocol & 0xE0FFFFu) | ((c & 0xF8u) << 13);
    return ZV_OK;
}

ZV_status ZVI_TxBdAdjustSsted(ZVI_bd_pair *first, ZVI_bd_pair *last, ZV_data_unit *du, ZVI_host_ring *ring)
{
    (void)last;
    const ZV_U32 c = du->control;
    first->protocol = (first->protocol & 0xE000FCu) | (c & 0xFF00u) | (c & 3u) | ((ZV_U32)ring->protocol << 24) |
                      ((c & 0xF8u) << 13);
    return ZV_OK;
}

ZV_status ZVI_TxBddAdjustCps(uintptr_t entry, ZV_data_unit *du, ZV_data_segment *segment, ZVI_direct_ring *ring)
{
    const ZV_U32 size = segment->data_size;
    zvl_be_store8(entry + 8, ring->protocol);
    zvl_be_store16(entry + 9, (ZV_U16)(((size - 1u) << 10) | ((du->control & 0xF8u) << 2)));
    const auto *data = static_cast<const ZV_U8 *>(segment->data) + segment->displacement;
    for (ZV_U32 i = 0; i < size; i++)
        zvl_be_store8(entry + 11 + i, data[i]);
    return ZV_OK;
}

extern const ZVI_bd_hooks ZVI_Aal2BdHooks = [] {
    ZVI_bd_hooks h{};
    h.tx_bd_adjust[ZV_DATA_TYPE_AAL2_SSSAR] = ZVI_TxBdAdjustSssar;
    h.tx_bd_adjust[ZV_DATA_TYPE_AAL2_SSTED] = ZVI_TxBdAdjustSsted;
    h.tx_bdd_adjust[ZV_DATA_TYPE_AAL2_CPS] = ZVI_TxBddAdjustCps;
    return h;
}();

} // extern "C"
