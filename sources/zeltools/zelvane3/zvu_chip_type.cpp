/*
 * The chip type the utility library answers. The library's own answer is
 * weak: a program built for another chip variant compiles this file again
 * with its ZVU_CHIP_TYPE and ZVU_CHIP_TYPE_PROGRAM, and its answer is the one
 * every command sees.
 */
#include "zvu_mmap.h"

#ifdef ZVU_CHIP_TYPE_PROGRAM
extern "C" ZV_U32 ZVUI_GetChipType(void) { return ZVU_CHIP_TYPE; }
#else
extern "C" __attribute__((weak)) ZV_U32 ZVUI_GetChipType(void) { return ZVU_CHIP_TYPE; }
#endif
