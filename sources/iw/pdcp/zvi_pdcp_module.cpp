/*
 * The PDCP module's operations (see zvi_pdcp_module.h).
 */
#define ZVI_SOURCE "../sources/iw/pdcp/zvi_pdcp_module"
#include "core/zvi_status.h"

#include "iw/pdcp/zvi_pdcp_module.h"

#include "core/zvi_registry_slots.h"
#include "iw/ip_fragmentation/zvi_iw_ip_frag.h"
#include "iw/pdcp/zvi_iw_pdcp.h"

namespace {

/* The queue nodes of the chip's PDCP system, when it has one. */
ZV_status dps_global(ZV_U32 chip, ZVI_dps_global_sources *sources)
{
    const ZVI_pdcp_record *pdcp = zvi::find<zvi::slot::Pdcp>(chip);
    // A chip without a PDCP record is no error: sources stays as the caller prepared it.
    if (pdcp == nullptr)
        return ZV_OK;
    // Set together with both queue nodes, so the flag tells the caller that they are filled in.
    sources->pdcp = 1;
    sources->pdcp_qnode = pdcp->qnode;
    sources->pdcp_qnode2 = pdcp->qnode2;
    return ZV_OK;
}

// Adapts the allocation step, which is handed a whole context, to a function that needs the chip
// alone.
ZV_status fbps(ZVI_alloc_context *a) { return ZVI_AllocPdcpFbps(a->chip); }

/* A GTP or PDCP aggregation joins or leaves a statistics group. */
ZV_status group_add(ZV_U32 group, ZV_handle) { return ZVI_IwGtpPdcpGroupStatsAdd(group); }
// The handle is dropped because the group functions work from the group number only.
ZV_status group_remove(ZV_U32 group, ZV_handle) { return ZVI_IwGtpPdcpGroupStatsRemove(group); }

// The event passes an untyped record, so each wrapper must be tied to the event that carries its
// command structure; swapping the two would misread the record.
ZV_status handover(void *record) { return ZVI_IwPdcpHostCommand(static_cast<const ZV_cmd_pdcp_ho *>(record)); }
ZV_status tester(void *record) { return ZVI_IwPdcpTesterHostCommand(static_cast<const ZV_cmd_pdcp_tester *>(record)); }

/* The row also holds IP fragmentation and reassembly. */
void release(ZV_U32 chip)
{
    ZVI_PdcpRelease(chip);
    ZVI_IwIpFragRelease(chip);
}

} // namespace

// The extern gives this constant external linkage, which a const object at namespace scope
// otherwise lacks. The captureless lambda fills in the PDCP and IP fragmentation operations, which
// callers then reach through these pointers.
extern const ZVI_module_ops ZVI_PdcpModule = zvi::module_record("pdcp", [](ZVI_module_ops &m) {
    m.alloc.pdcp_fbps = fbps;
    m.alloc.ip_defrag_fifo = ZVI_FifoAllocIwIpDefragContexts;
    m.commit.iw_ip_frag = ZVI_IwIpFragmentationSystemCommit;
    m.services.iw_ip_frag_wred_index = ZVI_IwIpFragWredIndex;
    m.services.iw_ip_frag_group_check = ZVI_IwIpFragGroupParamsCheck;
    m.commit.dps_global = dps_global;
    m.commit.iw_gtp_pdcp_stats = ZVI_IwGtpPdcpGroupStatsSystemCommit;
    m.services.iw_flow_agg_type = ZVI_IwPdcpFlowAggType;
    m.services.iw_flow_statistics = ZVI_IwPdcpFlowStatisticsType;
    m.services.iw_group_stats_add = group_add;
    m.services.iw_group_stats_remove = group_remove;
    m.services.iw_pdcp_flow_agg_delete = ZVI_IwPdcpFlowAggRelease;
    m.services.iw_flow_aggs_let_go = ZVI_IwPdcpFlowAggsLetGo;
    m.events.pdcp_handover = handover;
    m.events.pdcp_tester = tester;
    m.release.chip_records = release;
});
