/*
 * The PHS module's operations (see zvi_phs_module.h).
 */
#define ZVI_SOURCE "../sources/iw/phs/zvi_phs_module"
#include "core/zvi_status.h"

#include "iw/phs/zvi_phs_module.h"

#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/phs/zvi_phs.h"
#include "iw/wimax_transport/zvi_iw_wimax_transport.h"

namespace {

/* An aggregation delete detaches its PHS; a PHSI still holding a rule stops it. */
ZV_status trans_delete(ZV_handle aggregation, void *)
{
    return ZVI_PhsTransDelete(aggregation, ZVI_IwFlowAggEntry(aggregation));
}

/* A classifier rule starts or stops using a PHSI. */
void index_use(ZV_handle aggregation, ZV_U32 index, ZV_U32 kind, ZV_S32 delta)
{
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    if (delta > 0)
        (void)ZVI_IncPhsiIndexCount(e, index, kind);
    else if (delta < 0)
        (void)ZVI_DecPhsiIndexCount(e, index, kind);
}

ZV_status handover(void *record)
{
    return ZVI_IwWimaxTransportHandoverComplete(static_cast<const ZV_cmd_wimax_transport_handover *>(record));
}

} // namespace

extern const ZVI_module_ops ZVI_PhsModule = zvi::module_record("phs", [](ZVI_module_ops &m) {
    m.commit.phs = ZVI_PhsCommit;
    m.services.iw_flow_agg_type = ZVI_IwWimaxTransportFlowAggType;
    m.services.iw_flow_statistics = ZVI_IwPhsFlowStatisticsType;
    m.services.iw_phs_trans_delete = trans_delete;
    m.services.iw_phs_index_use = index_use;
    m.services.iw_phsi_index = ZVI_GetPhsiIndex;
    m.events.wimax_handover = handover;
    m.release.chip_records = ZVI_PhsRelease;
});
