// A link word overwritten in chip memory (as a firmware overrun would) is
// found when its block's successor is about to be handed out: the diagnosis
// is printed and the process ends with status 1. The dumps stay inside the
// pool's bank.
#define ZVI_SOURCE "../tests/pools/test_pool_corruption"
#include <unistd.h>

#include <cstdio>

#include "pool_fixture.h"

namespace {

class PoolCorruption : public PoolTest {
protected:
    /* A value for a link word that lies in no bank's window as seen from the
       pool's uncached base. */
    ZV_U32 wild_link(const ZVI_npool &s)
    {
        for (ZV_U32 v : {0u, 0xDEADBEE0u, 0xFFFFFFF0u, 0x00000100u})
            if (!ZVI_IsMemoryAddressValid(s.uncached_base + v) && !ZVI_IsMemoryAddressValid(s.uncached_base + v + 3))
                return v;
        ADD_FAILURE() << "no wild link value";
        return 0;
    }

    /* Takes one block (its link word already overwritten), then the next:
       the second take runs into the bad head. Standard output goes to
       standard error so the death test sees the diagnosis. */
    static void take_twice(ZV_handle h)
    {
        fflush(stdout);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        (void)ZV_PoolAlloc(h);
        (void)ZV_PoolAlloc(h);
    }
};

using PoolCorruptionDeathTest = PoolCorruption;

TEST_F(PoolCorruptionDeathTest, OverwrittenLinkWordEndsTheProcess)
{
    ASSERT_TRUE(ready());
    const ZV_pool_buffer_data d = buffers(4, 100, 0, 0, /*bus*/ 0);
    const ZV_handle h = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &d);
    commit();
    const ZVI_npool &s = slot(h);
    /* Two blocks out and back, so the pool no longer starts the bank's use. */
    void *a = ZV_PoolAlloc(h);
    ASSERT_EQ(ZV_OK, ZV_PoolFree(h, a));
    const ZV_U32 victim = s.head; /* block 1 */
    const ZV_U32 wild = wild_link(s);
    set_link(s, victim, wild);
    /* The bytes before the link word, the "overrun": the block before is dumped whole. */
    zvl_be_store32(s.uncached_base + victim - 4, 0xA5A5A5A5u);

    char bad[16], prev[16], before[16];
    snprintf(bad, sizeof bad, "%8.8x", wild);
    snprintf(prev, sizeof prev, "%8.8x", victim);
    snprintf(before, sizeof before, "%8.8x", victim - 128);
    const std::string expected = std::string("ZVI_NPoolAlloc\\(\\) detected corrupted buffer!\n") +
                                 "\\+*Buffer Address: " + bad + "\n" +
                                 "\\+*Previous Pool Head: " + prev + "\n\n\n\n" +
                                 "\\+*Buffer immediately before previous pool head \\(address " + before +
                                 "\\):\n\\+*\\[OVERRUN COMES FROM HERE, OR EVEN BEFORE...\\]\n" +
                                 "(\n([0-9a-f]{2} ){16}){7}\n([0-9a-f]{2} ){12}a5 a5 a5 a5 \n" +
                                 "\\+*Buffer at previous pool head \\(address " + prev + "\\):\n" +
                                 "\\+*\\[CORRUPTED BUFFER\\]\n\n" +
                                 "([0-9a-f]{2} ){16}<----Corrupted pointer is in this line \\(offset 0x00\\)" +
                                 ".*This may be our only hope of ever finding this ZVI_NpoolAlloc\\(\\) crash!\n\n" +
                                 "-------- UNRECOVERABLE INTERRUPTS 0x00000000 ---------";
    EXPECT_EXIT(take_twice(h), testing::ExitedWithCode(1), expected);
}

TEST_F(PoolCorruptionDeathTest, DumpOfTheBlockBeforeStopsAtTheBankStart)
{
    ASSERT_TRUE(ready());
    /* The first allocation of the internal bank: block 0 starts the bank. */
    const ZV_pool_buffer_data d = buffers(2, 64, 0, 0, /*bus*/ 2);
    const ZV_handle h = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &d);
    commit();
    const ZVI_npool &s = slot(h);
    ASSERT_EQ(kInternalBase, s.base);
    set_link(s, s.head, wild_link(s));
    const std::string expected =
        "Buffer immediately before previous pool head \\(address 1cffffc0\\):\n"
        "\\+*\\[OVERRUN COMES FROM HERE, OR EVEN BEFORE...\\]\n\n" /* nothing of it inside the bank */
        "\\+*Buffer at previous pool head \\(address 1d000000\\):\n"
        "\\+*\\[CORRUPTED BUFFER\\]\n(\n([0-9a-f]{2} ){16}(<----Corrupted[^\n]*)?){4}\n"
        ".*UNRECOVERABLE INTERRUPTS";
    EXPECT_EXIT(take_twice(h), testing::ExitedWithCode(1), expected);
}

TEST_F(PoolCorruptionDeathTest, InterworkingBuffersAreFoundByTheirBlockMask)
{
    ASSERT_TRUE(ready());
    const ZV_pool_buffer_data d = buffers(3, 100, 64, 0, /*bus*/ 0);
    const ZV_handle h = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &d);
    commit();
    const ZVI_npool &s = slot(h);
    ASSERT_EQ(256u, s.block_size);
    const ZV_U32 block1 = s.base + 256;
    set_link(s, block1 + 64, wild_link(s));
    (void)ZV_PoolAlloc(h); /* block 0: the head moves to block 1 */
    char start[16];
    snprintf(start, sizeof start, "%8.8x", block1);
    const std::string expected = std::string("Previous Pool Head: [0-9a-f]{8}\n.*") +
                                 "Buffer at previous pool head \\(address " + start + "\\)" +
                                 ".*<----Corrupted pointer is in this line \\(offset 0x40\\)" +
                                 ".*pointer \\(which would normally be at offset 0x40 from the beginning of the\n" +
                                 ".*UNRECOVERABLE INTERRUPTS 0x00000000";
    EXPECT_EXIT(take_twice(h), testing::ExitedWithCode(1), expected);
}

TEST_F(PoolCorruption, AHealthyPoolNeverTripsTheCheck)
{
    ASSERT_TRUE(ready());
    const ZV_pool_buffer_data d = buffers(50, 100, 0, 0, 2);
    const ZV_handle h = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &d);
    commit();
    /* Taking and giving back in a rotating pattern walks the whole bank. */
    for (int round = 0; round < 200; round++) {
        void *p = ZV_PoolAlloc(h);
        void *q = ZV_PoolAlloc(h);
        ASSERT_NE(nullptr, p);
        ASSERT_NE(nullptr, q);
        ASSERT_EQ(ZV_OK, ZV_PoolFree(h, q));
        ASSERT_EQ(ZV_OK, ZV_PoolFree(h, p));
    }
    EXPECT_EQ(50u, slot(h).free);
}

} // namespace
