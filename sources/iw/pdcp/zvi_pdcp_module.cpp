/*
 * The PDCP module's operations (see zvi_pdcp_module.h).
 */
#include "iw/pdcp/zvi_pdcp_module.h"

#include "core/zvi_registry_slots.h"
#include "iw/pdcp/zvi_iw_pdcp.h"

namespace {

/* The queue nodes of the chip's PDCP system, when it has one. */
ZV_status dps_global(ZV_U32 chip, ZVI_dps_global_sources *sources)
{
    const ZVI_pdcp_record *pdcp = zvi::find<zvi::slot::Pdcp>(chip);
    if (pdcp == nullptr)
        return ZV_OK;
    sources->pdcp = 1;
    sources->pdcp_qnode = pdcp->qnode;
    sources->pdcp_qnode2 = pdcp->qnode2;
    return ZV_OK;
}

} // namespace

extern const ZVI_module_ops ZVI_PdcpModule = zvi::module_record("pdcp", [](ZVI_module_ops &m) {
    m.commit.dps_global = dps_global;
});
