/*
 * The FMU (queue hierarchy and free-buffer manager) as the chip core sees it:
 * the hardware-device record creates the chip's FMU state at system init and
 * commits it at system commit. The queueing subsystem owns what the state
 * holds; until it is built the state is empty (NULL) and both steps succeed
 * without touching the chip.
 */
#ifndef ZVI_HW_FMU_H
#define ZVI_HW_FMU_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creates the chip's FMU state and stores it through `state`.
   @return ZV_OK; the first failure of the set-up */
ZV_status ZVI_FmuInit(ZV_U32 chip, void **state);

/* Commits the FMU state at system commit.
   @return ZV_OK; the first failure of the commit */
ZV_status ZVI_FmuCommit(void *state, ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
