// A board that asks for a BSP heap from a platform that cannot make one.
#include <gtest/gtest.h>

#include "core/memory/zvi_heap.h"
#include "registry/driver_fixture.h"

// This program's board: a non-zero board-support configuration word, and no
// memory buses of its own (no chip is initialised here).
extern "C" {
extern const ZV_U32 config_block;
const ZV_U32 config_block = 0x100;
ZV_status ZVI_CapabilityPlatform(ZV_U32) { return ZV_OK; }
}

namespace {

class BspHeap : public DriverTest {};

TEST_F(BspHeap, NoHeapFromThePlatformIsAnAllocationFailure)
{
    ZVI_vbank v0{};
    v0.host_offset = 0x1234;
    EXPECT_EQ(ZVI_BspHeapInit(&v0), ZV_STATUS_OF(ZV_ERR_MEMORY_ALLOCATION));
    ASSERT_EQ(raised().size(), 1u);
    EXPECT_EQ(raised()[0].file, "../sources/core/memory/zvi_heap");
    EXPECT_EQ(raised()[0].function, "ZVI_BspHeapInit");
    EXPECT_EQ(v0.host_offset, 0x1234u);  // bank 0 left alone
    EXPECT_EQ(reg().malloc_descriptor.bsp_heap, nullptr);

    // Driver init passes the failure on and leaves no driver behind.
    raised().clear();
    EXPECT_EQ(ZV_DriverInit(), ZV_STATUS_OF(ZV_ERR_MEMORY_ALLOCATION));
    EXPECT_EQ(ZVI_RegistryGlobalLockState(), 0u);
    EXPECT_EQ(reg().malloc_descriptor.veneer_heap, nullptr);
}

} // namespace
