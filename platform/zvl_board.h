/*
 * What the driver asks of the board: the one seam between the driver library
 * and a board library.
 *
 * Every board library defines each function below; a program links exactly
 * one board library (bridgedemo the development board's, bridgedemo-lite the
 * reduced variant's), and the driver calls the board only through these.
 * The board in turn uses the driver's public and internal API like any other
 * user of the driver, so the dependency runs one way at build time: board on
 * driver.
 */
#ifndef ZVL_BOARD_H
#define ZVL_BOARD_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The board's part of the chip capability record of `chip`: the memory buses
   it populates (ZVI_CapabilitySetIndexed of ZVI_CAP_BUS_AVAILABLE). ZV_OK, or
   ZV_ERR_CAPABILITY_PLATFORM for a chip the board does not carry. */
ZV_status ZVI_CapabilityPlatform(ZV_U32 chip);

/* The board-support configuration word of the board data record: 0 means the
   board wants no BSP heap. Weak, so that a program linked without a board
   reads 0 (no BSP heap). */
extern const ZV_U32 config_block __attribute__((weak));

#ifdef __cplusplus
}
#endif

#endif
