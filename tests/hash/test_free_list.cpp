// Chip-memory free lists with delayed reuse.
#define ZVI_SOURCE "../tests/hash/test_free_list"
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "hash/iw_fixture.h"
#include "core/memory/zvi_mem_free_list.h"

namespace {

class FreeList : public IwTest {};

ZV_U32 get(ZVI_mem_free_list *list, ZV_U32 type)
{
    ZV_U32 v = 0xDEADu;
    EXPECT_EQ(ZV_OK, ZVI_IwMemFreeListGet(&v, list, 0, type));
    return v;
}

/* Threshold 10: nothing comes back until ten blocks are queued, then the
   oldest; with put and get alternating the queue keeps its order. */
TEST_F(FreeList, BlocksComeBackOnlyAfterTheDelay)
{
    ASSERT_TRUE(iw_up());
    for (ZV_U32 i = 1; i <= 9; i++)
        ASSERT_EQ(ZV_OK, ZVI_IwMemFreeListPut(0x1000 * i, nullptr, 0, 4));
    EXPECT_EQ(0u, get(nullptr, 4));
    EXPECT_EQ(9u, free_list(4).count);
    ASSERT_EQ(ZV_OK, ZVI_IwMemFreeListPut(0xA000, nullptr, 0, 4));
    EXPECT_EQ(0x1000u, get(nullptr, 4));
    EXPECT_EQ(9u, free_list(4).count);
    for (ZV_U32 i = 0; i < 20; i++) {
        ASSERT_EQ(ZV_OK, ZVI_InsertPtrToList(0x100000 + i, nullptr, 0, 4));
        EXPECT_EQ(i < 8 ? 0x1000u * (i + 2) : i == 8 ? 0xA000u : 0x100000u + i - 9, get(nullptr, 4)) << i;
    }
    EXPECT_EQ(9u, free_list(4).count);
}

TEST_F(FreeList, ThresholdOneReusesAtOnce)
{
    ASSERT_TRUE(iw_up());
    EXPECT_EQ(0u, get(nullptr, 1)); /* empty */
    ASSERT_EQ(ZV_OK, ZVI_IwMemFreeListPut(0x40, nullptr, 0, 1));
    EXPECT_EQ(0x40u, get(nullptr, 1));
    EXPECT_EQ(nullptr, free_list(1).head);
    EXPECT_EQ(nullptr, free_list(1).tail);
}

TEST_F(FreeList, AGivenListIsUsedWithoutTheRegistry)
{
    ZVI_mem_free_list own{};
    own.threshold = 2;
    ASSERT_EQ(ZV_OK, ZVI_IwMemFreeListPut(0x10, &own, 7, 0)); /* no driver, any chip */
    ASSERT_EQ(ZV_OK, ZVI_IwMemFreeListPut(0x20, &own, 7, 0));
    EXPECT_EQ(0x10u, get(&own, 0));
    EXPECT_EQ(0u, get(&own, 0));
    EXPECT_EQ(1u, own.count);
    ZVI_IwMemFreeListRelease(&own);
    EXPECT_EQ(0u, own.count);
    EXPECT_EQ(2u, own.threshold);
}

/* The peek names what the next get hands out, 0 exactly when that get gives
   nothing, and takes nothing itself; over a run of puts and gets around the
   threshold they agree every time. */
TEST_F(FreeList, NextIsWhatTheNextGetHandsOut)
{
    EXPECT_EQ(0u, ZVI_IwMemFreeListNext(nullptr));
    ZVI_mem_free_list own{};
    own.threshold = 3;
    EXPECT_EQ(0u, ZVI_IwMemFreeListNext(&own)); /* empty */
    ZV_U32 value = 0x10;
    for (ZV_U32 step = 0; step < 40; step++) {
        if (step % 3 != 2) {
            ASSERT_EQ(ZV_OK, ZVI_IwMemFreeListPut(value += 0x10, &own, 0, 0));
        }
        const ZV_U32 count = own.count;
        const ZV_U32 next = ZVI_IwMemFreeListNext(&own);
        EXPECT_EQ(count, own.count) << step;
        EXPECT_EQ(next, get(&own, 0)) << step;
        EXPECT_EQ(next == 0, count < own.threshold) << step;
    }
    ZVI_IwMemFreeListRelease(&own);
}

TEST_F(FreeList, Refusals)
{
    ASSERT_TRUE(iw_up());
    ZV_U32 v = 0;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZVI_IwMemFreeListGet(&v, nullptr, 0, 16));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZELVANE), ZVI_IwMemFreeListPut(1, nullptr, 1, 4));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NULL_PTR), ZVI_IwMemFreeListPut(1, nullptr, 0, 0));
    /* A count that says blocks are queued with none there. */
    ZVI_mem_free_list broken{};
    broken.threshold = 1;
    broken.count = 3;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZVI_IwMemFreeListGet(&v, &broken, 0, 0));
}

TEST_F(FreeList, DumpListsTheQueue)
{
    ASSERT_TRUE(iw_up());
    ASSERT_EQ(ZV_OK, ZVI_IwMemFreeListPut(0x00012340, nullptr, 0, 5));
    ASSERT_EQ(ZV_OK, ZVI_IwMemFreeListPut(0xABCDEF00, nullptr, 0, 5));
    testing::internal::CaptureStdout();
    ZVI_IwMemFreeListDump(0, 5);
    std::fflush(stdout);
    EXPECT_EQ("List size = 2\n(0) = 0x00012340\n(1) = 0xabcdef00\n", testing::internal::GetCapturedStdout());
}

} // namespace
