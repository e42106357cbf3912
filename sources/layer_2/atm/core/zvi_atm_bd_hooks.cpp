/*
 * The ATM core's descriptor hooks (its row's bd_hooks): AAL5 frames.
 */
#define ZVI_SOURCE "../sources/layer_2/atm/core/zvi_atm_bd_hooks"
#include "core/zvi_status.h"

#include "layer_2/atm/core/zvi_atm_module.h"

#include "core/host_io/zvi_bd.h"

extern "C" {

ZV_status ZVI_RxBdReportAal5(const ZVI_bd_pair *last, ZV_data_unit *du)
{
    /* The CPCS-UU and CPI byte, then the congestion and loss-priority bits. */
    const ZV_U32 p = last->protocol;
    du->status |= (p & 0xFF00u) | ((p >> 16) & 1u) | (((p >> 18) & 1u) << 1);
    return ZV_OK;
}

extern const ZVI_bd_hooks ZVI_AtmBdHooks = [] {
    ZVI_bd_hooks h{};
    h.rx_bd_report[ZV_DATA_TYPE_AAL5] = ZVI_RxBdReportAal5;
    return h;
}();

} // extern "C"
