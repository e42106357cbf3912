/*
 * The CFU transmit side's FIFO service of the system commit's resource
 * allocation. Its request goes to the FMU of the scheduling module, which is
 * not built yet, so it answers ZV_OK without filing anything.
 */
#ifndef ZVI_HW_CFU_ALLOC_H
#define ZVI_HW_CFU_ALLOC_H

#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Files the FMU group request of the CFU transmit side. */
ZV_status ZVI_FifoAllocCfuTx(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
