/*
 * System-commit hook of the ATM adaptation module; see zvi_aal_commit.h.
 */
#include "layer_2/atm/aal/zvi_aal_commit.h"

extern "C" ZV_status ZVI_Aal1ChannelsInit(ZV_U32 chip, ZVI_resource_table *resources, ZVI_registry_chip *block)
{
    (void)chip;
    (void)resources;
    (void)block;
    return ZV_OK;
}
