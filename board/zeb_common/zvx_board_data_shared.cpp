// The board-support package's answers that are the same on both boards.
#include "zvx_board_data.h"

#include "zvl_platform.h"

extern "C" {

uintptr_t ZVX_AppZvIntRegBaseGet(ZV_U32 chip) { return ZVL_RegBaseGet(chip & 0xFFu); }

ZV_U32 ZVX_VeneerMemoryGet(void) { return 0; }

ZV_U32 ZVX_FpgaSet(void) { return 0; }

ZV_U32 ZVU_PinMuxAllocateToPort(void) { return 0; }

ZV_U32 ZV_IndicateProgress(void) { return 0; }

} // extern "C"
