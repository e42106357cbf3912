/*
 * Debug displays of the FMU: its registers read live through the windows,
 * for one object or for the whole FMU. Nothing in the driver's operation
 * depends on them; they change nothing. Each takes an indentation level,
 * then the chip; a chip without FMU state displays nothing. An index beyond
 * its level (or a block not allocated) prints "Assert Failed", raises
 * ZV_ERR_ZDRV and displays nothing.
 */
#ifndef ZVI_HW_FMU_DISPLAY_H
#define ZVI_HW_FMU_DISPLAY_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_FMU_DISPLAY_GLOBALS 33u /* the command of ZVI_FmuHwDisplay that shows the global registers */

/* A transmit channel, device or shaping-group handle, or the globals command. */
void ZVI_FmuHwDisplay(ZV_U32 level, ZV_U32 chip, ZV_handle handle_or_command);
void ZVI_FmuHwDisplayHandle(ZV_U32 level, ZV_U32 chip, ZV_handle handle);
/* The channel's FIFO, L2 and L1 groups and its device's mask; a device's L1
   group or mask. */
void ZVI_FmuHwDisplayTxChannel(ZV_U32 level, ZV_U32 chip, ZV_handle channel);
void ZVI_FmuHwDisplayDevice(ZV_U32 level, ZV_U32 chip, ZV_handle device);
void ZVI_FmuHwDisplayMask(ZV_U32 level, ZV_U32 chip, ZV_U32 mask);
void ZVI_FmuHwDisplayL1Block(ZV_U32 level, ZV_U32 chip, ZV_handle block);
void ZVI_FmuHwDisplayL2Block(ZV_U32 level, ZV_U32 chip, ZV_handle block);
void ZVI_FmuHwDisplayL1Group(ZV_U32 level, ZV_U32 chip, ZV_U32 l1);
void ZVI_FmuHwDisplayL2Group(ZV_U32 level, ZV_U32 chip, ZV_U32 l2);
void ZVI_FmuHwDisplayL3Group(ZV_U32 level, ZV_U32 chip, ZV_U32 l3);
void ZVI_FmuHwDisplayGlobals(ZV_U32 level, ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
