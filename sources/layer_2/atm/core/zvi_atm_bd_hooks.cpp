/*
 * The ATM core's descriptor hooks (see zvi_atm_bd_hooks.h).
 */
#include "layer_2/atm/core/zvi_atm_bd_hooks.h"

extern "C" {

ZV_status ZVI_TxBdAdjustAal5(ZVI_bd_pair *first, ZVI_bd_pair *last, ZV_data_unit *du, ZVI_host_ring *ring)
{
    (void)ring;
    const ZV_U32 c = du->control;
    first->protocol = (first->protocol & ~0x50000u) | ((c & 1u) << 16) | ((c & 2u) << 17);
    last->protocol = (last->protocol & ~0xFF00u) | (c & 0xFF00u);
    return ZV_OK;
}

ZV_status ZVI_RxBdReportAal5(const ZVI_bd_pair *last, ZV_data_unit *du)
{
    /* The CPCS-UU and CPI byte, then the congestion and loss-priority bits. */
    const ZV_U32 p = last->protocol;
    du->status |= (p & 0xFF00u) | ((p >> 16) & 1u) | (((p >> 18) & 1u) << 1);
    return ZV_OK;
}

ZV_status ZVI_RxBdReportAal0(const ZVI_bd_pair * /*last*/, ZV_data_unit * /*du*/) { return ZV_OK; }

extern const ZVI_bd_hooks ZVI_AtmBdHooks = [] {
    ZVI_bd_hooks h{};
    h.rx_bd_report[ZV_DATA_TYPE_AAL0] = ZVI_RxBdReportAal0;
    h.tx_bd_adjust[ZV_DATA_TYPE_AAL5] = ZVI_TxBdAdjustAal5;
    h.rx_bd_report[ZV_DATA_TYPE_AAL5] = ZVI_RxBdReportAal5;
    return h;
}();

} // extern "C"
