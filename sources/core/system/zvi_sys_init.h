/*
 * System init of one chip (ZV_SysInit) and the module records it hangs on
 * the chip's resource table.
 *
 *   chip not initialised --ZV_SysInit--> initialised (resource-table state bit 0)
 *   a failed ZV_SysInit leaves the chip not initialised; a later one rebuilds
 *   every record (each init replaces what an earlier one installed)
 *
 * Records owned by system init: the module records that the init hooks of
 * modules not built yet install with ZVI_SysRecordInstall carry a tag in
 * their entry (state bit 0 set, word 0 = the record's low address bits), so
 * ZVI_SysInitRelease frees exactly those, never a record somebody installed
 * over them with a plain Install accessor.
 */
#ifndef ZVI_SYS_INIT_H
#define ZVI_SYS_INIT_H

#include <stddef.h>

#include "core/zvi_registry.h"
#include "zdrv_system.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A cleared host record of `size` bytes installed as resource entry k of the
   chip and tagged as owned by system init; an owned record already there is
   freed. NULL when there is no host memory (the entry is left as it was) or
   for a bad chip or entry. */
void *ZVI_SysRecordInstall(ZV_U32 chip, ZV_U32 k, size_t size);

/* Frees the records of the chip that system init owns (tagged entries, the
   queue-node records) and empties their entries. For driver release. */
void ZVI_SysInitRelease(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
