/*
 * The multi-field classifier's row (see zvi_iw_mfc_module.h).
 */
#include "iw/classifier/zvi_iw_mfc_module.h"

#include "iw/classifier/zvi_iw_mfc_system.h"

extern "C" {

extern const ZVI_module_ops ZVI_MfcModule = zvi::module_record("mfc", [](ZVI_module_ops &m) {
    m.services.iw_mfc_action_entry = ZVI_MfcRuleActionWrite;
    m.services.iw_mfc_extended_result = ZVI_MfcRuleResultWrite;
});

} // extern "C"
