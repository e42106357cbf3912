// Per-chip constants of the chip family.
#include "hardware/zelvane3/zvi_hw_debug.h"

#include "zdrv_status.h"

#include <algorithm>

namespace {

// Answers questions about the chip family with fixed values, and supplies hooks that succeed
// without doing anything. Only the master-key offset and the internal-RAM sizing compute a result
// from their arguments; nothing here touches hardware or keeps state.
constexpr ZV_U32 kSegmentSize = 4096;
constexpr ZV_U32 kMaxSegments = 8;
constexpr ZV_U32 kOverflowSize = 5 * kSegmentSize; /* more than five segments' worth */

} // namespace

extern "C" {

ZV_U32 ZVI_HwGetSysclk(void) { return 450000000u; }
ZV_U32 ZVI_HwEnetMaxNumGet(void) { return 16; }
ZV_U32 ZVI_HwXgiMaxNumGet(void) { return 2; }
ZV_U32 ZVI_HwUpiMaxNumGet(void) { return 4; }
ZV_U32 ZVI_HwTdmMaxNumGet(void) { return 16; }
void ZVI_HwUpiMaxPhyNumGet(ZV_U16 *n) { *n = 288; }
ZV_U32 ZVI_HwTguMaxNumGet(void) { return 16; }
ZV_U32 ZVI_NumZelcoresPerZelhive(void) { return 3; }
ZV_U32 ZVI_HwHspiType(void) { return 0xC4; }
ZV_U32 ZVI_HwEthernetDpsType(void) { return 0xC4; }
ZV_U32 ZVI_HwDpsIwGlobalStatsTables(void) { return 96; }
ZV_U32 ZVI_DebugDumpSizeGet(void) { return 0x10000; }
ZV_U32 ZVI_QnodeIwMinBufSize(void) { return 768; }
ZV_U32 ZVI_HwIwFbpMaxBuffers(void) { return 0x7FFFF; }
ZV_U32 ZVI_FmuFifoGroupSizeGet(void) { return 8; }
ZV_U32 ZVI_HwPolicerSupported(void) { return 1; }
ZV_U32 ZVI_PktShapingGroupTqCheck(void) { return 0; }
ZV_status ZVI_HwFbpBusCheck(ZV_U32) { return ZV_OK; }
ZV_status ZVI_HwClockRecDcoRegistersGet(void) { return ZV_OK; }
ZV_status ZVI_HwLagDeviceCommit(void *) { return ZV_OK; }
ZV_U32 ZVI_DpsPlacementCheck(void) { return 0; }
void ZVI_ResThresholdClear(ZV_handle) {}

ZV_status ZVI_HwFlowChannelQDepth(ZV_handle, void *, ZV_U32 *depth, ZV_U32)
{
    *depth = 0;
    return ZV_OK;
}

// Yields the odd indexes: entry 0 maps to 1, entry 3 to 7.
ZV_U32 ZVI_GetMasterKeyOffset(ZV_U32 k) { return 2 * k + 1; }

// The division rounds down and one segment is added, so size 0 still gets 1 and 5000 gets 2. Size
// 20479 gives 5 without overflow, 20480 gives 6 with it, and 40960 would give 11 but is capped at
// 8. Overflow is reported through the flag; the status stays ZV_OK.
ZV_status ZVI_PceIntRamAllocGet(ZV_U32, ZV_U32 size, ZV_U32 *segments, ZV_U32 *overflow)
{
    *segments = std::min(size / kSegmentSize + 1, kMaxSegments);
    *overflow = size >= kOverflowSize ? 1 : 0;
    return ZV_OK;
}

} // extern "C"
