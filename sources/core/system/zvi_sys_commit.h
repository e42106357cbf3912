/*
 * System commit: ZV_SysCommit() for every chip at once.
 *
 *   0x10000001 --ZV_SysCommit--> 0x20000001 (every step succeeded)
 *                            \-> 0x40000001 (a step failed; only release helps)
 *
 * Phases: the channel phase and the module phase run, chip by chip, over the
 * chips that ZV_SysInit marked initialised; the interrupt phase wires every
 * chip's lines last, so no event handler runs before the chips are
 * committed. The whole commit holds the registry lock: a signal service
 * that fires once its line is enabled is deferred by the lock and runs right
 * after the release.
 */
#ifndef ZVI_SYS_COMMIT_H
#define ZVI_SYS_COMMIT_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A commit step of one chip. */
typedef ZV_status (*ZVI_commit_step_fn)(ZV_U32 chip);
typedef struct ZVI_commit_step {
    const char *name;
    ZVI_commit_step_fn run;
} ZVI_commit_step;

/* Tests only: told the name of every commit step right before it runs (and
   "interrupts" once the interrupt lines are wired, lock still held). NULL
   stops it. */
typedef void (*ZVI_commit_observer)(ZV_U32 chip, const char *step);
void ZVI_SysCommitObserverSet(ZVI_commit_observer observer);

/* Names under which an installed module without a commit operation is
   reported (ZV_ERR_ZDRV). */
#define ZVI_POLICER_COMMIT_NAME "ZVI_DriverPolicerCommit"
#define ZVI_CONGESTION_COMMIT_NAME "ZVI_DriverCongestionCommit"
#define ZVI_PCE_COMMIT_NAME "ZVI_DriverPceCommit"
#define ZVI_GPE_COMMIT_NAME "ZVI_DriverGpeCommit"

#ifdef __cplusplus
}
#endif

#endif
