/*
 * The reduced board's state kept between calls and its limits, with what
 * every board library shares.
 *
 * The reduced board has serdes 0 and 1 (single-lane) and the quad serdes 2,
 * accepts configurations 0, 1, 4-12 and 17, and has no packet memory bus.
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

/* Configuration numbers below 18 whose bit is set are accepted. */
#define ZVX_LITE_BOARD_CONFIGURATIONS 18u
#define ZVX_LITE_BOARD_CONFIGURATION_MASK 0x21FF3u
#define ZVX_LITE_SERDES_COUNT 3u /* 0, 1 single-lane; 2 quad */
#define ZVX_LITE_SERDES_NONE 3u  /* a port without serdes: {3, 5, 2} */

extern "C" {

/* The accepted configuration, read by ZVX_BoardSerdesInit. */
extern ZV_U32 current_configuration;

/* Enabled lanes of each serdes (bit k = lane k), kept between calls. */
extern ZV_U8 serdes_loopback_mode[ZVX_LITE_SERDES_COUNT];
}

#endif
