// Board data of the development board.
#include "zvx_board_data.h"

extern "C" {

const ZV_U32 config_block = 0;

const ZVX_board_data zvi_board_data = {
    "zeb_zelvane3", &config_block, 0, 0, match_mask,
};

ZV_U32 ZVX_BoardDeviceInfoGet(void) { return 0x600; }

} // extern "C"
