/*
 * Driver init and release: the board-dependent part of driver init and the
 * shutdown of a chip.
 */
#ifndef ZVI_DRIVER_H
#define ZVI_DRIVER_H

#include "core/zvi_registry.h"
#include "zvl_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Board-dependent part of driver init (under the registry lock): chip
   count, virtual banks and their allocators, resource tables, timing records,
   memory maps, TRS allocation records and register bases; checks that each
   chip's time-stamp timer runs. */
ZV_status ZVI_DriverInitBsp(ZVI_registry *registry);

/* Stops a chip's data path (driver release; system init of chip 0). */
void ZVI_OsShutdownZelvane(ZV_U32 chip);
void ZVI_DisableDevices(ZV_U32 chip);
void ZVI_ClearPollingAddresses(ZV_U32 chip);

/* The board's answers that driver init reads: number of chips and the
   virtual-bank descriptors. The platform gives them; tests put in boards the
   simulated platform cannot describe (more chips, other banks). NULL puts the
   platform's back. */
typedef struct ZVI_board_answers {
    ZV_U32 (*zelvanes)(void);
    ZV_U32 (*vbank)(ZV_U8 index, ZVL_bus_mapping *out);
} ZVI_board_answers;
void ZVI_DriverBoardAnswersSet(const ZVI_board_answers *answers);

#ifdef __cplusplus
}
#endif

#endif
