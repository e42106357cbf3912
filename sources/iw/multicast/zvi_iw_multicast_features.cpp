/*
 * Registry accessors of the chip's multicast block (see
 * zvi_iw_multicast_features.h).
 */
#define ZVI_SOURCE "../../sources/iw/multicast/zvi_iw_multicast_features"
#include "core/zvi_status.h"

#include "core/zvi_registry.h"
#include "iw/multicast/zvi_iw_multicast_features.h"

extern "C" {

// Connects a chip's registry block with its multicast block. Get answers ZV_ERR_HANDLE when the
// chip has no registry block or no multicast block hangs on it, and then leaves the output
// untouched. Release clears only the caller's pointer and frees nothing. Install overwrites the
// stored pointer without freeing the former one.
ZV_status ZVI_RegistryIwMulticastGet(ZV_U32, ZVI_iw_multicast_block **out, ZV_U32 chip)
{
    const ZVI_registry_chip *block = ZVI_RegistryChipBlockGet(chip);
    if (!block || !block->iw_multicast)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *out = static_cast<ZVI_iw_multicast_block *>(block->iw_multicast);
    return ZV_OK;
}

ZV_status ZVI_RegistryIwMulticastRelease(ZV_U32, ZVI_iw_multicast_block **out)
{
    *out = nullptr;
    return ZV_OK;
}

ZV_status ZVI_RegistryIwMulticastInstall(ZV_U32 chip, ZVI_iw_multicast_block *record)
{
    ZVI_registry_chip *block = ZVI_RegistryChipBlockGet(chip);
    if (!block)
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    block->iw_multicast = record;
    return ZV_OK;
}

} // extern "C"
