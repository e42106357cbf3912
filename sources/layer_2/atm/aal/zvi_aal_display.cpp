/*
 * Displays of ATM adaptation: CID groups, CIDs and IMA print nothing until the module exists.
 */
#include "core/debug/zvi_handles_display.h"

extern "C" {

void ZVI_CidGroupsDisplay(ZV_U32 level, ZV_U32 chip)
{
    (void)level;
    (void)chip;
}

void ZVI_CidsDisplay(ZV_U32 level, ZV_U32 chip)
{
    (void)level;
    (void)chip;
}

void ZVI_ImasDisplay(ZV_U32 level, ZV_U32 chip)
{
    (void)level;
    (void)chip;
}

} // extern "C"
