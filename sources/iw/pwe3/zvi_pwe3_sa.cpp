// Answers 0 with ZV_OK whatever the chip; flag has to be a valid pointer.
#define ZVI_SOURCE "../../sources/iw/pwe3/zvi_pwe3_sa"
#include "core/zvi_status.h"

#include "iw/pwe3/zvi_pwe3_sa.h"

extern "C" {

ZV_status ZVI_RegistryIwModesCheckCesopClockRecSocketModeEnabled(ZV_U32 chip, ZV_U32 *flag)
{
    (void)chip;
    *flag = 0;
    return ZV_OK;
}

} // extern "C"
