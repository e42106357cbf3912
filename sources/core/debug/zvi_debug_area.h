/*
 * Debug area: the firmware's debug log in chip memory, laid out at commit and
 * handed to the application's debug-area callback on request.
 *
 * At system commit the chip gets ZVI_DebugDumpSizeGet() bytes on virtual bus
 * 4, aligned to 512 and cleared; thread-arbiter base register 254 carries its
 * bus address to the firmware, and each engine group's debug entry register
 * (word 2 of the group's register block) the firmware's debug entry point.
 * ZV_DebugAreaLog later reads base register 254 back from the chip and hands
 * the area to debug slot 6.
 *
 * Invariants:
 *  1. An engine group's debug entry register is written only when the group
 *     has a firmware image and its program-counter table holds the entry
 *     (id 34 for groups 0 and 1, 103 for groups 2 and above); nothing is read
 *     beyond a table.
 *  2. ZV_DebugAreaLog holds the registry lock while the callback runs, and
 *     lets it go on every path.
 */
#ifndef ZVI_DEBUG_AREA_H
#define ZVI_DEBUG_AREA_H

#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_DEBUG_AREA_VBUS 4u
#define ZVI_DEBUG_AREA_ALIGN 512u
#define ZVI_DEBUG_AREA_TA_BASE 254u        /* the base register that announces the area */
#define ZVI_DEBUG_ENTRY_REG 8u             /* offset in an engine group's register block */
#define ZVI_DEBUG_ENTRY_PC_LOW_GROUPS 34u  /* entry-point id of groups 0 and 1 */
#define ZVI_DEBUG_ENTRY_PC_HIGH_GROUPS 103u /* entry-point id of groups 2 and above */
#define ZVI_ZELHIVE_REG_STRIDE 0x100u

/* System-commit step: allocates and clears the chip's debug area, records it
   in base register 254 and points every engine group that has firmware at
   its debug entry point.
   @return ZV_ERR_ZDRV when the chip has no TA record or memory map, or no
           chip memory is left for the area
   @return the failures of the register window and the engine-group count */
ZV_status ZVI_DebugCommit(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
