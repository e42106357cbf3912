/*
 * The FMU's init and commit steps called by the hardware-device record. The
 * queueing subsystem fills them in; on their own they hold no state.
 */
#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "zdrv_status.h"

extern "C" {

ZV_status ZVI_FmuInit(ZV_U32 chip, void **state)
{
    (void)chip;
    *state = nullptr;
    return ZV_OK;
}

ZV_status ZVI_FmuCommit(void *state, ZV_U32 chip)
{
    (void)state;
    (void)chip;
    return ZV_OK;
}

} // extern "C"
