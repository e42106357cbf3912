// The debug area: laid out on virtual bus 4 at commit, announced in TA base
// register 254, engine groups pointed at their debug entry point, and handed
// to debug slot 6 by ZV_DebugAreaLog.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/debug/zvi_debug_area.h"
#include "core/zvi_registry_slots.h"
#include "fw_load/fw_fixture.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "system/system_fixture.h"
#include "zdrv_system.h"
#include "zv_errors.h"

namespace {

constexpr ZV_U32 kZelhiveDebugReg = 0x6408; /* group g at + 0x100 g */

struct AreaCall {
    ZV_U32 chip, size;
    uintptr_t address;
    ZV_U32 first_word;
};
std::vector<AreaCall> area_calls;

ZV_U32 record_area(ZV_U32 chip, ZV_U32 size, uintptr_t address)
{
    area_calls.push_back({chip, size, address, zvl_be_load32(address)});
    return 0;
}

class DebugAreaTest : public FwTest {
protected:
    void SetUp() override
    {
        FwTest::SetUp();
        area_calls.clear();
    }

    ZV_U32 debug_reg(ZV_U32 g) { return chip.peek(zsim::REGISTERS, kZelhiveDebugReg + 0x100 * g); }
    ZV_U32 area() { return ta()->base_shadow[ZVI_DEBUG_AREA_TA_BASE]; }
    void install_area_callback() { zvi_debug_registry.slot[6] = reinterpret_cast<ZV_callback>(record_area); }
};

TEST_F(DebugAreaTest, CommitLaysOutAClearedAlignedAreaOnVirtualBus4)
{
    ASSERT_TRUE(bring_up_firmware({image_of(100).entry(34, 0x40)}, 2, 65536));
    /* Leave junk where the area will go, to see it cleared. */
    const ZV_U32 base = ZVI_RegistryGlobalLockVBankBase(vbank_of(4));
    std::fill_n(chip_bytes(4, base), 2 * ZVI_DebugDumpSizeGet(), 0xA5);

    ASSERT_EQ(ZV_OK, ZVI_DebugCommit(0));

    const ZV_U32 a = area();
    EXPECT_NE(0u, a);
    EXPECT_EQ(0u, a % 512);
    EXPECT_GE(a, base);
    const ZV_U8 *bytes = chip_bytes(4, a);
    EXPECT_TRUE(std::all_of(bytes, bytes + ZVI_DebugDumpSizeGet(), [](ZV_U8 b) { return b == 0; }));
}

TEST_F(DebugAreaTest, EachGroupGetsItsOwnDebugEntryPoint)
{
    /* Groups 0 and 1 run image 0 (entry 34 only), groups 2 and 3 image 1,
       whose entry 103 is their debug entry. */
    ASSERT_TRUE(bring_up_firmware({image_of(100).entry(34, 0x40), image_of(100).entry(34, 0x44).entry(103, 0x80)},
                                  4, 65536, 0b1100));
    ASSERT_EQ(ZV_OK, ZVI_DebugCommit(0));
    EXPECT_EQ(0x40u, debug_reg(0));
    EXPECT_EQ(0x40u, debug_reg(1));
    EXPECT_EQ(0x80u, debug_reg(2));
    EXPECT_EQ(0x80u, debug_reg(3));
}

TEST_F(DebugAreaTest, GroupsWithoutImageOrEntryAreLeftAlone)
{
    /* Image 1's table ends before entry 103: groups 2 and 3 get nothing and
       nothing past their table is read. */
    ASSERT_TRUE(bring_up_firmware({image_of(100).entry(34, 0x40), image_of(100).entry(50, 0x60)}, 4, 65536, 0b1100));
    group_record(1)->image = nullptr;
    ASSERT_EQ(ZV_OK, ZVI_DebugCommit(0));
    EXPECT_EQ(0x40u, debug_reg(0));
    EXPECT_EQ(0u, debug_reg(1));
    EXPECT_EQ(0u, debug_reg(2));
    EXPECT_EQ(0u, debug_reg(3));
}

TEST_F(DebugAreaTest, OneGroupWritesOnlyGroupZero)
{
    ASSERT_TRUE(bring_up_firmware({image_of(100).entry(34, 0x40).entry(103, 0x80)}, 1, 65536));
    ASSERT_EQ(ZV_OK, ZVI_DebugCommit(0));
    EXPECT_EQ(0x40u, debug_reg(0));
    EXPECT_EQ(0u, debug_reg(1));
}

TEST_F(DebugAreaTest, NoChipMemoryFailsTheCommit)
{
    ASSERT_TRUE(bring_up_firmware({image_of(100).entry(34, 0x40)}, 2, 65536));
    fail_vbus(4, 0);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZVI_DebugCommit(0));
    EXPECT_EQ(ZVI_TA_BASE_UNSET(ZVI_DEBUG_AREA_TA_BASE), area());
    EXPECT_EQ(0u, debug_reg(0));
}

TEST_F(DebugAreaTest, LogHandsTheCommittedAreaToTheCallback)
{
    ASSERT_TRUE(bring_up_firmware({image_of(100).entry(34, 0x40)}, 2, 65536));
    ASSERT_EQ(ZV_OK, ZVI_DebugCommit(0));
    const ZV_U32 a = area();
    ASSERT_EQ(ZV_OK, ZVI_TaCommit(0)); /* base register 254 reaches the chip */
    /* The firmware leaves a word in the area. */
    chip.set_mem32(bus_of(4), a, 0xDEB06001u);
    install_area_callback();

    ASSERT_EQ(ZV_OK, ZV_DebugAreaLog(0, 254));
    ASSERT_EQ(1u, area_calls.size());
    EXPECT_EQ(0u, area_calls[0].chip);
    EXPECT_EQ(ZVI_DebugDumpSizeGet(), area_calls[0].size);
    EXPECT_EQ(ZVI_MemoryOffsetOfVirtualBus(map(), 4) + a, area_calls[0].address);
    EXPECT_EQ(0xDEB06001u, area_calls[0].first_word);
    EXPECT_TRUE(lock_free());
}

TEST_F(DebugAreaTest, RefusalsLetTheLockGo)
{
    ASSERT_TRUE(bring_up_firmware({image_of(100).entry(34, 0x40)}, 2, 65536));
    install_area_callback();
    /* Another area. */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZV_DebugAreaLog(0, 253));
    EXPECT_TRUE(lock_free());
    /* No area laid out yet: the callback is not handed a stray address. */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZV_DebugAreaLog(0, 254));
    EXPECT_TRUE(lock_free());
    EXPECT_TRUE(area_calls.empty());
    /* The next call takes the lock at once. */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZV_DebugAreaLog(0, 0));
}

TEST_F(DebugAreaTest, EmptySlotCallsNothing)
{
    ASSERT_TRUE(bring_up_firmware({image_of(100).entry(34, 0x40)}, 2, 65536));
    zvi_debug_registry.slot[6] = nullptr;
    EXPECT_EQ(ZV_OK, ZV_DebugAreaLog(0, 254));
    EXPECT_TRUE(area_calls.empty());
}

TEST_F(DebugAreaTest, PhaseAndChipChecks)
{
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_DebugAreaLog(0, 254)); /* no driver */
    ASSERT_TRUE(bring_up_firmware({image_of(100).entry(34, 0x40)}, 2, 65536));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZELVANE), ZV_DebugAreaLog(3, 254));
}

/* Through the whole life cycle: the system commit lays out the area before
   the thread arbiter's commit, so base register 254 reaches the chip and the
   log hands over the area the commit cleared. */
class DebugAreaLifeCycleTest : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        area_calls.clear();
    }
};

TEST_F(DebugAreaLifeCycleTest, TheCommittedAreaReachesTheChipAndTheCallback)
{
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    ASSERT_TRUE(commit()) << std::hex << status();
    const auto *ta = zvi::find<zvi::slot::Ta>(0);
    ASSERT_NE(nullptr, ta);
    const ZV_U32 area = ta->base_shadow[ZVI_DEBUG_AREA_TA_BASE] & ~ZVI_TA_BUS_CODE_MASK;
    ASSERT_NE(0u, area);
    EXPECT_EQ(0u, area % ZVI_DEBUG_AREA_ALIGN);
    /* Group 0 points at the firmware's debug entry point. */
    EXPECT_EQ(zvdps::standin_pc(ZVI_DEBUG_ENTRY_PC_LOW_GROUPS), chip.peek(zsim::REGISTERS, kZelhiveDebugReg));

    zvi_debug_registry.slot[6] = reinterpret_cast<ZV_callback>(record_area);
    ASSERT_EQ(ZV_OK, ZV_DebugAreaLog(0, ZVI_DEBUG_AREA_TA_BASE));
    ASSERT_EQ(1u, area_calls.size());
    EXPECT_EQ(ZVI_DebugDumpSizeGet(), area_calls[0].size);
    EXPECT_EQ(ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_DEBUG_AREA_VBUS) + area, area_calls[0].address);
    EXPECT_EQ(0u, area_calls[0].first_word);
    EXPECT_TRUE(lock_free());
}

} // namespace
