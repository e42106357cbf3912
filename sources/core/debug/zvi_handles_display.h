/*
 * The handle display: every object kind of a chip, one module's printer
 * after another, for debugging. Each printer takes the indentation level and
 * the chip and only reads.
 */
#ifndef ZVI_HANDLES_DISPLAY_H
#define ZVI_HANDLES_DISPLAY_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Prints "ZDRV handles", then every module's printer one level deeper. */
void ZVI_HandlesDisplay(ZV_U32 level, ZV_U32 chip);

/* The registry itself has no display. */
void ZVI_RegistryDisplay(void);

/* The modules' printers, in the order of the handle display (the pools'
   printer is in core/zvi_pool.h). */
void ZVI_PortsDisplay(ZV_U32 level, ZV_U32 chip);
void ZVI_DevicesDisplay(ZV_U32 level, ZV_U32 chip);
void ZVI_QnodesDisplay(ZV_U32 level, ZV_U32 chip);
void ZVI_ChannelsDisplay(ZV_U32 level, ZV_U32 chip);
void ZVI_CidGroupsDisplay(ZV_U32 level, ZV_U32 chip);
void ZVI_CidsDisplay(ZV_U32 level, ZV_U32 chip);
void ZVI_UpctsDisplay(ZV_U32 level, ZV_U32 chip);
void ZVI_PmtsDisplay(ZV_U32 level, ZV_U32 chip);
void ZVI_MlpppsDisplay(ZV_U32 level, ZV_U32 chip);
void ZVI_IwPqsDisplay(ZV_U32 level, ZV_U32 chip);
void ZVI_IwMqsDisplay(ZV_U32 level, ZV_U32 chip);
void ZVI_IwFlowsDisplay(ZV_U32 level, ZV_U32 chip);
void ZVI_IwAggregationsDisplay(ZV_U32 level, ZV_U32 chip);
void ZVI_IwSystemsDisplay(ZV_U32 level, ZV_U32 chip);
void ZVI_IwWredsDisplay(ZV_U32 level, ZV_U32 chip);
void ZVI_IwBridgePortsDisplay(ZV_U32 level, ZV_U32 chip);
void ZVI_VpmtsDisplay(ZV_U32 level, ZV_U32 chip);
void ZVI_ImasDisplay(ZV_U32 level, ZV_U32 chip);
void ZVI_VirtualDevicesDisplay(ZV_U32 level, ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
