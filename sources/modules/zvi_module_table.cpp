/*
 * The default module table of the driver: one row per subsystem, in
 * ZVI_module_id order (core/system/zvi_modules.h). A row is the subsystem's
 * operations record, or NULL while the subsystem is not built: the core then
 * gives each of its positions the position's not-configured answer.
 *
 * This file is the only one that names every subsystem; it sits above them
 * all, and the core reaches the rows only through ZVI_Module.
 */
#include "core/system/zvi_modules.h"

#include "core/objects/zvi_objects_module.h"
#include "core/scheduler/zvi_queueing_module.h"
#include "iw/bridging/zvi_bridging_module.h"
#include "iw/classifier/zvi_iw_class_rule_module.h"
#include "iw/classifier/zvi_iw_mfc_module.h"
#include "iw/core/zvi_iw_module.h"
#include "iw/header_compression/zvi_hc_module.h"
#include "iw/multicast/zvi_multicast_module.h"
#include "iw/pdcp/zvi_pdcp_module.h"
#include "iw/phs/zvi_phs_module.h"
#include "iw/pwe3/zvi_pwe3_module.h"
#include "iw/routing/zvi_routing_module.h"
#include "iw/switching/zvi_switching_module.h"
#include "layer_1/enet/zvi_enet_module.h"
#include "layer_1/tdi/zvi_tdi_module.h"
#include "layer_1/upi/zvi_upi_module.h"
#include "layer_2/atm/aal/zvi_aal_module.h"
#include "layer_2/atm/core/zvi_atm_module.h"
#include "layer_2/atm/ima/zvi_ima_module.h"
#include "layer_2/packet/mlppp/zvi_mlppp_module.h"
#include "layer_2/packet/zvi_packet_module.h"
#include "layer_2/trans/zvi_trans_module.h"
#include "zeltools/zelvane3/zvu_module.h"

namespace {

/* Rows the tests may replace (zvi::ModuleOverride), outside locked calls. */
const ZVI_module_ops *rows[ZVI_MODULES] = {
    /* OBJECTS   */ &ZVI_ObjectsModule,
    /* QUEUEING  */ &ZVI_QueueingModule,
    /* ENET      */ &ZVI_EnetModule,
    /* UPI       */ &ZVI_UpiModule,
    /* TDI       */ &ZVI_TdiModule,
    /* ATM       */ &ZVI_AtmModule,
    /* AAL       */ &ZVI_AalModule,
    /* IMA       */ &ZVI_ImaModule,
    /* PACKET    */ &ZVI_PacketModule,
    /* MLPPP     */ &ZVI_MlpppModule,
    /* TRANS     */ &ZVI_TransModule,
    /* IW        */ &ZVI_IwModule,
    /* BRIDGING  */ &ZVI_BridgingModule,
    /* ROUTING   */ &ZVI_RoutingModule,
    /* SWITCHING */ &ZVI_SwitchingModule,
    /* MULTICAST */ &ZVI_MulticastModule,
    /* PWE3      */ &ZVI_Pwe3Module,
    /* PDCP      */ &ZVI_PdcpModule,
    /* PHS       */ &ZVI_PhsModule,
    /* ZELTOOLS  */ &ZVI_ZeltoolsModule,
    /* CLASS_RULES */ &ZVI_ClassRuleModule,
    /* MFC       */ &ZVI_MfcModule,
    /* HC        */ &ZVI_HcModule,
};

} // namespace

extern "C" {

/* Raised by every row change. */
ZV_U32 zvi_module_generation = 1;

const ZVI_module_ops *ZVI_Module(ZVI_module_id id) { return id < ZVI_MODULES ? rows[id] : nullptr; }

const ZVI_module_ops *ZVI_ModuleSet(ZVI_module_id id, const ZVI_module_ops *ops)
{
    if (id >= ZVI_MODULES)
        return nullptr;
    const ZVI_module_ops *previous = rows[id];
    rows[id] = ops;
    zvi_module_generation = zvi_module_generation + 1 == 0 ? 1 : zvi_module_generation + 1;
    return previous;
}

} // extern "C"
