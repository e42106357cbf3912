/*
 * The packet scheduling unit: the firmware's scheduler of packet transmit
 * queues on the packet calendar wheels.
 */
#ifndef ZDRV_PSU_H
#define ZDRV_PSU_H

#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ZV_FeatureInit features 9 and 24: the packet scheduling unit on. The
   packet wheels are sized at ZV_SysCommit for the largest of max_tx_sdu and
   the transmit SDUs of the packet devices created before it. */
typedef struct ZV_feature_psu {
    ZV_U32 reserved;    /* not read */
    ZV_U16 psu_param_a; /* kept for the packet channels */
    ZV_U16 max_tx_sdu;  /* bytes */
    ZV_U32 psu_param_b; /* kept for the packet channels */
} ZV_feature_psu;

#ifdef __cplusplus
}
#endif

#endif
