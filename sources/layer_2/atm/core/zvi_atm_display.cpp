/*
 * Displays of the ATM core: UPC and PM tables print nothing until the ATM core exists.
 */
#include "core/debug/zvi_handles_display.h"

extern "C" {

void ZVI_UpctsDisplay(ZV_U32 level, ZV_U32 chip)
{
    (void)level;
    (void)chip;
}

void ZVI_PmtsDisplay(ZV_U32 level, ZV_U32 chip)
{
    (void)level;
    (void)chip;
}

} // extern "C"
