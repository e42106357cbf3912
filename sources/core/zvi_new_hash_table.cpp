// The two-level hash engine. Here: the CRC-32 over the registry's table that
// its level-1 and level-2 hash functions use.
#include "core/utility/zvi_utility.h"
#include "core/zvi_registry.h"

extern "C" ZV_U32 ZVI_GetCrc32(ZV_U32 initial, const ZV_U8 *data, ZV_U32 n)
{
    const ZV_U32 *table = ZVI_RegistryGlobalLockGet()->crc32_table;
    ZV_U32 crc = initial;
    for (ZV_U32 i = 0; i < n; i++)
        crc = (crc << 8) ^ table[(crc >> 24) ^ data[i]];
    return crc;
}
