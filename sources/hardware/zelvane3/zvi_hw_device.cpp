// The hardware device: decoding of the chip's identification registers.
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_device"
#include "hardware/zelvane3/zvi_hw_device.h"

#include "core/zvi_registry.h"
#include "core/zvi_status.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "zvl_access.h"

namespace {

/* Fields of the identification words (block 42). */
constexpr zvl::Field kFamily{0x0, 19, 8};      /* word 0: family F */
constexpr zvl::Field kVersion{0x0, 27, 4};     /* word 0: version V */
constexpr zvl::Field kRevisionLow{0x0, 31, 1}; /* word 0: low bit of R */
constexpr zvl::Field kRevisionHigh{0x4, 0, 3}; /* word 1: upper bits of R */

} // namespace

namespace zvi::hw_device {

ZV_U32 revision_of(ZV_U32 word0, ZV_U32 word1)
{
    const ZV_U32 f = kFamily.get(word0), v = kVersion.get(word0);
    const ZV_U32 r = kRevisionHigh.get(word1) * 2 + kRevisionLow.get(word0);
    switch (f) {
    case 4:
        return (v == 1 && r == 1) ? 6 : 5;
    case 5:
        return 7;
    case 3:
        return (v == 1 && r == 2) ? 4 : 3;
    default:
        return 3;
    }
}

} // namespace zvi::hw_device

extern "C" ZV_status ZVI_HwDeviceInfoGet(ZV_U32 chip, ZV_U32 *revision)
{
    ZVI_register_base *base = nullptr;
    const ZV_status status = ZVI_RegistryRegisterBaseGet(1, &base, chip);
    if (ZV_ERROR_P(status))
        return status;
    const uintptr_t block = base->window + ZVI_HwBaseGet(ZVI_HW_BLOCK_IDENTIFICATION);
    const ZV_U32 word0 = ZVL_RegRead32(block + kFamily.offset);
    const ZV_U32 word1 = ZVL_RegRead32(block + kRevisionHigh.offset);
    *revision = zvi::hw_device::revision_of(word0, word1);
    ZVI_RegistryRegisterBaseRelease(0, &base);
    return ZV_OK;
}
