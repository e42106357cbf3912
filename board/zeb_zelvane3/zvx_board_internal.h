/*
 * The development board's state kept between calls, with what every board
 * library shares.
 *
 * Invariants:
 *  1. current_configuration only ever holds a configuration that
 *     ZVX_BoardConfigure accepted and completed (0 at load).
 *  2. serdes_loopback_mode[s] is the set of lanes of serdes s that the
 *     ZVX_BoardSerdesInit calls turned on (bit k = lane k); it takes each
 *     call's change before the serdes is brought up again, and keeps it when
 *     that bring-up fails (as the lane registers written keep theirs).
 */
#ifndef ZVX_BOARD_INTERNAL_H
#define ZVX_BOARD_INTERNAL_H

#include "zvx_board_common.h"

extern "C" {

/* The accepted configuration, read by ZVX_BoardSerdesInit. */
extern ZV_U32 current_configuration;

/* Enabled lanes of each serdes (bit k = lane k), kept between calls. */
extern ZV_U8 serdes_loopback_mode[ZVX_SERDES_COUNT];
}

#endif
