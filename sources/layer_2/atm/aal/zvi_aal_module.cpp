/*
 * The ATM adaptation row (see zvi_aal_module.h).
 */
#include "layer_2/atm/aal/zvi_aal_module.h"

#include "layer_2/atm/aal/zvi_aal1.h"
#include "layer_2/atm/aal/zvi_aal2_bd_hooks.h"
#include "layer_2/atm/aal/zvi_ces.h"

namespace {

/* The adaptation layers' tables of the ATM commit, after the ATM row's own. */
ZV_status aal_atm_commit(ZV_U32 chip) { return ZVI_Aal1Commit(chip); }

} // namespace

extern "C" {

extern const ZVI_module_ops ZVI_AalModule = zvi::module_record("aal", [](ZVI_module_ops &m) {
    m.services.bd_hooks = &ZVI_Aal2BdHooks;
    m.commit.aal1_channels = ZVI_Aal1ChannelsInit;
    m.commit.atm = aal_atm_commit;
    m.channel_services.ces_qnode_create = ZVI_CesQnodeCreate;
});

} // extern "C"
