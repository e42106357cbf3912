/*
 * Console polling and engine groups: the chip's console UART polled for
 * waiting input and Ctrl-C, and the engines and engine groups (Zelhives) a
 * chip really has. A chip whose register space is not mapped has no waiting
 * character and no engine beyond group 0's count.
 */
#ifndef ZVU_CONSOLE_H
#define ZVU_CONSOLE_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* For each chip in turn: a waiting character is read (and so taken); 1 as
   soon as one is Ctrl-C (3), else 0. */
int ZVUI_SysIO_CheckForCtrlC(void);
/* 1 when a character waits on any chip's console; nothing is read. */
int ZVUI_SysIO_CheckForInput(void);
/* One bit per present engine, bits 1-11 (bit 0 never): the complement of the
   engine disable word, groups 2 and 3 absent on chip types 8 and 16. */
ZV_U32 ZVUI_ZelvaneGetZelcoresOption(ZV_U32 chip);
/* 1 for group 0, plus each of groups 1-3 (engines 3-5, 6-8, 9-11) with a
   present engine. */
ZV_U32 ZVUI_ZelvaneHwGetNumActiveZelhives(ZV_U32 chip);

#ifdef __cplusplus
}

namespace zvu {

/* The engine mask of a disable word on a chip of `type`, and its group count. */
ZV_U32 engine_mask(ZV_U32 disable_word, ZV_U32 type);
ZV_U32 active_groups(ZV_U32 engine_mask);

} // namespace zvu
#endif

#endif
