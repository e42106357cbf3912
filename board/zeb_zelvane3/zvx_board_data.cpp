// Board data of the development board.
#include "zvx_board_data.h"

#include "zvl_platform.h"

extern "C" {

const ZV_U32 config_block = 0;

const ZVX_board_data zvi_board_data = {
    ZVX_BOARD_NAME, &config_block, 0, 0, match_mask,
};

uintptr_t ZVX_AppZvIntRegBaseGet(ZV_U32 chip) { return ZVL_RegBaseGet(chip & 0xFFu); }

ZV_U32 ZVX_BoardDeviceInfoGet(void) { return ZVX_BOARD_DEVICE_INFO; }

ZV_U32 ZVX_VeneerMemoryGet(void) { return 0; }

ZV_U32 ZVX_FpgaSet(void) { return 0; }

ZV_U32 ZVU_PinMuxAllocateToPort(void) { return 0; }

ZV_U32 ZV_IndicateProgress(void) { return 0; }

} // extern "C"
