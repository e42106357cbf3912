/* The public API compiles as C: one include, plain records, C linkage. */
#include "zdrv.h"

int zdrv_c_api_check(void)
{
    ZV_status (*init)(void) = ZV_DriverInit;
    ZV_status (*release)(void) = ZV_DriverRelease;
    ZV_status (*reg)(const char *const *, ZV_U32, ZV_U32 *) = ZV_ErrorRegister;
    return init != 0 && release != 0 && reg != 0;
}
