// Stubs for the ATM resource requests of the system commit: each returns ZV_OK with its arguments
// unread, so *ctx and *free_fifos keep the values the caller gave them and must be set beforehand
// if they are read afterwards.
#define ZVI_SOURCE "../sources/layer_2/atm/core/zvi_atm_alloc"
#include "layer_2/atm/core/zvi_atm_alloc.h"
#include "core/zvi_status.h"

ZV_status ZVI_OamFmTguAlloc(ZV_U32 chip, void *oam_fm, ZVI_tgu_registry *tgu, ZVI_brg_entry *brg, ZV_U32 *ctx,
                            ZV_U32 phase)
{
    (void)chip;
    (void)oam_fm;
    (void)tgu;
    (void)brg;
    (void)ctx;
    (void)phase;
    return ZV_OK;
}

ZV_status ZVI_TguRasTimeoutAllocTGU(ZV_U32 chip, ZVI_tgu_registry *tgu, ZV_U32 *ctx)
{
    (void)chip;
    (void)tgu;
    (void)ctx;
    return ZV_OK;
}

ZV_status ZVI_TguRasTimeoutInitTGU(ZV_U32 chip, ZVI_tgu_registry *tgu, ZVI_brg_entry *brg, ZV_U32 ctx)
{
    (void)chip;
    (void)tgu;
    (void)brg;
    (void)ctx;
    return ZV_OK;
}

ZV_status ZVI_FifoAllocAtmSwitch(ZV_U32 chip, ZV_U32 *free_fifos)
{
    (void)chip;
    (void)free_fifos;
    return ZV_OK;
}
