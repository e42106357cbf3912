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
 *   ZV_SysConfigGet       copies of configuration the modules keep
 *   ZV_ZelcoreMode        no phase test
 *
 * Features, peripherals, command 7 and the configuration copies belong to
 * modules: the dispatchers reach them through the features positions of the
 * module table (zvi_modules.h). A position no module fills gets the answer
 * kept with it in the dispatcher's table, raised once under the name of the
 * worker that would serve it.
 *
 * Invariants:
 *  1. An unknown feature type, command or peripheral type is refused before
 *     any worker runs, and nothing changes.
 *  2. A feature's not-configured answer is exactly the one its module gives
 *     for a chip on which it was never configured, argument checks included.
 */
#ifndef ZVI_SYS_COMMAND_H
#define ZVI_SYS_COMMAND_H

#include "zdrv_system.h"
#include "zv_types.h"

#endif
