/*
 * System commands, feature init, module init, peripheral init and system
 * configuration: thin dispatchers over the workers of the owning modules.
 *
 * Each public call checks the life-cycle phase, takes the registry lock, runs
 * one worker and lets the lock go on every path, the refused ones included:
 *
 *   ZV_FeatureInit        types 0-33 by feature (before commit or any phase)
 *   ZV_ModuleInit         phase tested before the lock; the module's init
 *                         installs its operation record, committed later by
 *                         ZV_SysCommit
 *   ZV_SysPeripheralInit  before commit; types 0-2 CES, 3 ZMUX
 *   ZV_SysCommand         commands 1-4 after commit, 0 and 5-7 any phase
 *   ZV_SysConfigGet       copies of multicast group and member configuration
 *   ZV_ZelcoreMode        no phase test
 *
 * Invariants:
 *  1. An unknown feature type, command or peripheral type is refused before
 *     any worker runs, and nothing changes.
 *  2. ZV_SysConfigGet reads no record outside its table: a group or member
 *     index at or beyond the table's count is ZV_ERR_HANDLE.
 */
#ifndef ZVI_SYS_COMMAND_H
#define ZVI_SYS_COMMAND_H

#include "zdrv_system.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_HANDLE_IW_MC_GROUP 27u /* handle class of a multicast group */

#ifdef __cplusplus
}
#endif

#endif
