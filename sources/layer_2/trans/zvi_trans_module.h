/*
 * The transparent TDM module's row of the module table: the transparent
 * devices of TDM ports (a device family), their channels (a channel family),
 * the transparent commit, the multichannel parent services, what CESoP asks
 * of a PWE3 channel (services.pwe3_channel) and the release of its records.
 */
#ifndef ZVI_TRANS_MODULE_H
#define ZVI_TRANS_MODULE_H

#include "core/system/zvi_modules.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const ZVI_module_ops ZVI_TransModule;

#ifdef __cplusplus
}
#endif

#endif
