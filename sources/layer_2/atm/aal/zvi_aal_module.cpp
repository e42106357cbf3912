/*
 * The ATM adaptation row (see zvi_aal_module.h).
 */
#include "layer_2/atm/aal/zvi_aal_module.h"

#include "layer_2/atm/aal/zvi_aal2_bd_hooks.h"

extern "C" {

extern const ZVI_module_ops ZVI_AalModule =
    zvi::module_record("aal", [](ZVI_module_ops &m) { m.services.bd_hooks = &ZVI_Aal2BdHooks; });

} // extern "C"
