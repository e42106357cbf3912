/*
 * The PWE3 module's row (see zvi_pwe3_module.h).
 */
#include "iw/pwe3/zvi_pwe3_module.h"

#include "core/system/zvi_services.h"
#include "iw/itdm/zvi_iw_itdm.h"
#include "iw/ptp/zvi_ptp.h"
#include "iw/pwe3/clock_rec/zvi_clock_rec.h"
#include "iw/pwe3/clock_rec/zvi_clock_rec_dco.h"
#include "iw/pwe3/zvi_iw_cesop.h"
#include "iw/pwe3/zvi_iw_pwe3_agg.h"

namespace {

// Adapts the untyped feature call to the typed hash init: the second argument is ignored, the chip
// word goes on unchanged, and the cast checks nothing, so the caller must pass a
// ZV_feature_pwe3_hash. A null record stays null through the cast and is left to
// ZVI_IwPwe3HashInit to refuse.
ZV_status pwe3_hash_feature(ZV_U32 chip_word, ZV_U32, void *record)
{
    return ZVI_IwPwe3HashInit(chip_word, static_cast<const ZV_feature_pwe3_hash *>(record));
}

// Needed because the service slot passes header_replace as ZV_U8 while the rewrite takes ZV_U32;
// the value widens unchanged, and the rewrite's refusals go back to the caller as they are.
ZV_status pwe3_tcpt(ZV_handle channel, ZV_U32 encapsulation, ZV_U8 header_replace)
{
    return ZVI_IwPwe3AtmAal0TcptUpdate(channel, encapsulation, header_replace);
}

/* The row's aggregation types: CESoP (12), iTDM (13, 14), PWE3 (19) and PTP (30). */
const ZVI_flow_agg_type_ops *agg_type(ZV_U32 type)
{
    // The lookups form a chain in which null means "not mine" and the first non-null answer wins.
    // Type 19, for example, gets null from CESoP and iTDM and stops at the PWE3 lookup, so a type
    // number must belong to one family only.
    if (const ZVI_flow_agg_type_ops *ops = ZVI_IwCesopFlowAggType(type))
        return ops;
    if (const ZVI_flow_agg_type_ops *ops = ZVI_IwItdmFlowAggType(type))
        return ops;
    if (const ZVI_flow_agg_type_ops *ops = ZVI_IwPwe3FlowAggType(type))
        return ops;
    // The last lookup's answer is returned untested, so a null from it becomes the answer of the
    // whole chain.
    return ZVI_IwPtpFlowAggType(type);
}

ZV_status cesop_feature(ZV_U32 chip_word, ZV_U32, void *record)
{
    return ZVI_IwCesopInit(chip_word, static_cast<const ZV_feature_iw_cesop *>(record));
}

ZV_status itdm_feature(ZV_U32 chip_word, ZV_U32, void *record)
{
    return ZVI_IwItdmInit(chip_word, static_cast<const ZV_feature_iw_itdm *>(record));
}

/* The row's systems: CESoP (12) and iTDM (13). */
const ZVI_iw_system_type_ops *system_type(ZV_U32 type)
{
    // Type 12 is answered here; type 13 gets null and falls through to the iTDM lookup, whose
    // result is final.
    if (const ZVI_iw_system_type_ops *ops = ZVI_IwCesopSystemType(type))
        return ops;
    return ZVI_IwItdmSystemType(type);
}

/* The row's statistics types: CESoP (2, 3) and iTDM (5, 6, 7). */
ZV_status (*flow_statistics(ZV_U32 type, ZV_U32 reset))(ZV_handle, void *)
{
    // The reset flag is used up in choosing the function: the returned pointer takes just a handle
    // and a record, so a caller that wants the other behaviour must look it up again.
    if (auto fn = ZVI_IwCesopFlowStatisticsType(type, reset))
        return fn;
    return ZVI_IwItdmFlowStatistics(type, reset);
}

/* Clock recovery: the TDM lines' DCOs are the TDM interface's (port interface 2). */
ZV_status dco_init(ZV_U32 chip, ZV_U32 dco, ZV_U32 line_type, ZV_U32 framed)
{
    // The service's arguments carry no port interface, so it is fixed here.
    return ZVI_ClockRecDcoInit(chip, dco, line_type, framed, ZVI_CESOP_IF_TDM);
}

} // namespace

extern "C" {

// The captureless lambda fills the row's slots with plain function pointers, so each function must
// match its slot's signature exactly; the wrappers above exist where types or arguments differ.
extern const ZVI_module_ops ZVI_Pwe3Module = zvi::module_record("pwe3", [](ZVI_module_ops &m) {
    m.services.iw_flow_agg_type = agg_type;
    m.services.iw_pwe3_aal0_tcpt_update = pwe3_tcpt;
    // The hash needs both slots: the feature call takes the size, and the commit step builds the
    // table from it.
    m.features.pwe3_hash = pwe3_hash_feature;
    m.commit.iw_pwe3_hash = ZVI_IwPwe3HashCommit;
    m.features.cesop = cesop_feature;
    m.commit.iw_cesop = ZVI_IwCesopCommit;
    m.services.iw_cesop_rx_bind = ZVI_IwCesopRxBindingCreate;
    m.services.iw_cesop_tx_bind = ZVI_IwCesopTxBindingEntry;
    m.services.iw_cesop_tx_modify = ZVI_IwCesopTxBindingModifyEntry;
    m.services.iw_cesop_pwe3_table = ZVI_IwCesopPwe3Table;
    m.events.cesop_event = ZVI_CesopDispatchEvent;
    m.events.clock_rec_event = ZVI_ClockRecDispatchEvent;
    m.sa.cesop_socket_mode = ZVI_CesopSocketMode;
    m.features.itdm = itdm_feature;
    m.commit.iw_itdm = ZVI_IwItdmCommit;
    m.alloc.itdm_fifos = ZVI_FifoAllocItdm;
    m.alloc.itdm_tgu = ZVI_TguAllocItdm;
    m.events.itdm_event = ZVI_ItdmDispatchEvent;
    m.services.itdm_initialized = ZVI_ItdmInitialized;
    m.services.itdm_record = ZVI_ItdmCore;
    m.services.iw_itdm_rx_bind = ZVI_IwItdmRxBindingCreate;
    m.services.iw_itdm_tx_bind = ZVI_IwItdmTxBindingCreate;
    m.services.iw_itdm_tx_modify = ZVI_IwItdmTxBindingModify;
    m.services.iw_system_type = system_type;
    m.services.iw_flow_statistics = flow_statistics;
    m.services.clock_rec_dco_init = dco_init;
    m.services.clock_rec_dco_clear = ZVI_ClockRecRegClear;
    m.services.ces_shaping_check = ZVI_CesShapingCheck;
    m.services.ces_shaping_channel_init = ZVI_CesShapingChannelInit;
    m.services.ces_shaping_cw_config = ZVI_CesShapingCWConfig;
    m.services.ces_shaping_cw_device_init = ZVI_CesShapingCWDeviceInit;
    m.services.ces_tx_binding_check = ZVI_CesShapingIwTxBindingCheck;
});

} // extern "C"
