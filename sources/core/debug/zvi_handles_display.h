/*
 * The handle display: every object kind of a chip, one module's printer
 * after another (the display positions of the module table,
 * core/system/zvi_modules.h), for debugging. Each printer takes the
 * indentation level and the chip and only reads.
 */
#ifndef ZVI_HANDLES_DISPLAY_H
#define ZVI_HANDLES_DISPLAY_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Prints "ZDRV handles", then every printer one level deeper: ports,
   devices, pools, queue nodes, CID groups, CIDs, UPC and PM tables, the
   interworking priority and multi queues, flows, aggregations, systems and
   WRED statistics, bridge ports, IMA systems. A kind whose module fills no
   printer prints nothing. */
void ZVI_HandlesDisplay(ZV_U32 level, ZV_U32 chip);

/* The registry itself has no display. */
void ZVI_RegistryDisplay(void);

#ifdef __cplusplus
}
#endif

#endif
