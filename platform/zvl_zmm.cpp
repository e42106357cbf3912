// The platform's memory-manager hooks: this board carries out no host command
// itself, so the driver always issues them through the chip's registers.
#include "zvl_platform.h"

extern "C" {

ZV_U32 ZVL_ZmmHostCmd(ZV_U32 chip, ZV_U8 zmm, ZV_U32 *command, ZV_U32 *data, ZV_U32 *address)
{
    (void)chip;
    (void)zmm;
    (void)command;
    (void)data;
    (void)address;
    return 0; /* not done */
}

void ZVL_FifoInitialize(void) {}

}
