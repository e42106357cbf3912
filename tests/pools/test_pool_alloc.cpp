// ZV_PoolAlloc / ZV_PoolFree after the commit: first-in first-out free lists
// kept in chip memory, exhaustion, pointers inside buffers, handle checks,
// the phases, the unchecked internal take, and linked pools.
#define ZVI_SOURCE "../tests/pools/test_pool_alloc"
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/zvi_display.h"
#include "pool_fixture.h"

namespace {

class PoolAlloc : public PoolTest {
protected:
    /* Everything the pool hands out, in order, until it answers NULL. */
    std::vector<void *> drain(ZV_handle h)
    {
        std::vector<void *> out;
        while (void *p = ZV_PoolAlloc(h)) {
            out.push_back(p);
            if (out.size() > 1000)
                break;
        }
        return out;
    }
};

TEST_F(PoolAlloc, FirstInFirstOutAndNullWhenEmpty)
{
    ASSERT_TRUE(ready());
    const ZV_pool_buffer_data d = buffers(4, 100);
    const ZV_handle h = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &d);
    commit();
    const ZVI_npool &s = slot(h);

    std::vector<void *> got = drain(h);
    ASSERT_EQ(4u, got.size()); /* the tail block is never handed out */
    for (ZV_U32 i = 0; i < 4; i++)
        EXPECT_EQ(s.base + i * 128, bus_of_pointer(s, got[i])) << i;
    EXPECT_EQ(0u, s.free);
    EXPECT_EQ(nullptr, ZV_PoolAlloc(h));

    /* One back: exactly one more. It is the block that stood at the tail
       (the fifth), while the one given back becomes the new tail. */
    EXPECT_EQ(ZV_OK, ZV_PoolFree(h, got[2]));
    EXPECT_EQ(1u, s.free);
    EXPECT_EQ(bus_of_pointer(s, got[2]), s.tail);
    void *fifth = ZV_PoolAlloc(h);
    EXPECT_EQ(s.base + 4 * 128, bus_of_pointer(s, fifth));
    EXPECT_EQ(nullptr, ZV_PoolAlloc(h));

    /* Given back 3, 0, 1 and 4: handed out again in the order they came back
       (after 2), the one given back last held back as the tail. The list runs
       through the link words in chip memory. */
    for (void *p : {got[3], got[0], got[1], fifth})
        ASSERT_EQ(ZV_OK, ZV_PoolFree(h, p));
    EXPECT_EQ(bus_of_pointer(s, fifth), s.tail);
    EXPECT_EQ(0u, link_at(s, s.tail));
    EXPECT_EQ(bus_of_pointer(s, got[3]), link_at(s, bus_of_pointer(s, got[2])));
    EXPECT_EQ((std::vector<void *>{got[2], got[3], got[0], got[1]}), drain(h));
    EXPECT_TRUE(raised().empty());
    EXPECT_TRUE(lock_free());
}

TEST_F(PoolAlloc, EveryPoolTypeWithBlocksHandsOutItsCount)
{
    ASSERT_TRUE(ready());
    const ZV_pool_buffer_data host = buffers(3, 100, 10), iw = buffers(2, 300, 64);
    const ZV_pool_ring_data r = rings(3, 5);
    const ZV_handle pools[] = {
        ZV_PoolCreate(0, 0, &host), ZV_PoolCreate(0, 1, &iw), ZV_PoolCreate(0, 2, &r),
        ZV_PoolCreate(0, 3, &r),    ZV_PoolCreate(0, 4, &r),  ZV_PoolCreate(0, 5, &r),
    };
    commit();
    std::set<void *> all;
    for (ZV_handle h : pools) {
        SCOPED_TRACE(h);
        const ZVI_npool &s = slot(h);
        const std::vector<void *> got = drain(h);
        EXPECT_EQ(s.count, got.size());
        for (void *p : got) {
            EXPECT_TRUE(all.insert(p).second);
            /* The pointer is the block's data start: offset rounded up to 4. */
            EXPECT_EQ((s.data_offset + 3u) / 4 * 4, (bus_of_pointer(s, p) - s.base) % s.block_size);
        }
        /* Given back in order, they come out in order behind the old tail. */
        const ZV_U32 tail = s.tail;
        for (void *p : got)
            EXPECT_EQ(ZV_OK, ZV_PoolFree(h, p));
        std::vector<void *> again = drain(h);
        ASSERT_EQ(got.size(), again.size());
        EXPECT_EQ(tail, bus_of_pointer(s, again[0]));
        EXPECT_TRUE(std::equal(got.begin(), got.end() - 1, again.begin() + 1));
    }
    EXPECT_TRUE(raised().empty());
}

TEST_F(PoolAlloc, PointerInsideABufferGivesThatBufferBack)
{
    struct Case {
        const char *what;
        ZV_U32 type;
        ZV_pool_buffer_data d;
        ZV_S32 into; /* bytes from the handed-out pointer */
    };
    const Case cases[] = {
        {"host, 8 bytes in", 0, buffers(3, 100), 8},
        {"host, last byte of the block", 0, buffers(3, 100), 127},
        {"host, past the first 32 bytes", 0, buffers(3, 100), 70},
        {"iw, in the data", 1, buffers(3, 300, 64), 200},
        {"iw, before the data start", 1, buffers(3, 300, 64), -60},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ready());
        const ZV_handle h = ZV_PoolCreate(0, c.type, &c.d);
        commit();
        const std::vector<void *> got = drain(h);
        ASSERT_EQ(3u, got.size());
        EXPECT_EQ(ZV_OK, ZV_PoolFree(h, static_cast<char *>(got[1]) + c.into));
        EXPECT_EQ(ZV_OK, ZV_PoolFree(h, got[0]));
        (void)ZV_PoolAlloc(h); /* the block that stood at the tail */
        EXPECT_EQ(got[1], ZV_PoolAlloc(h));
        EXPECT_EQ(nullptr, ZV_PoolAlloc(h));
        EXPECT_TRUE(raised().empty());
        restart();
    }
}

TEST_F(PoolAlloc, PointersThatNameNoBlockAreRefused)
{
    ASSERT_TRUE(ready());
    const ZV_pool_ring_data r = rings(2, 4);
    const ZV_pool_buffer_data d = buffers(2, 100, 16);
    const ZV_handle ring = ZV_PoolCreate(0, ZV_POOL_RING_16, &r);
    const ZV_handle host = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &d);
    commit();
    void *entry = ZV_PoolAlloc(ring);
    void *buffer = ZV_PoolAlloc(host);
    const ZVI_npool &rs = slot(ring);
    const ZVI_npool before = rs;
    const ZV_U32 tail_link = link_at(rs, rs.tail);

    struct Case {
        const char *what;
        ZV_handle h;
        void *p;
    };
    char *past_end = reinterpret_cast<char *>(rs.host_offset + rs.base + 3 * rs.block_size);
    const Case cases[] = {
        {"ring, inside an entry", ring, static_cast<char *>(entry) + 16},
        {"ring, before the pool", ring, static_cast<char *>(entry) - 64},
        {"ring, past the pool", ring, past_end},
        {"host with data offset, not the data start", host, static_cast<char *>(buffer) + 4},
        {"another pool's buffer", ring, buffer},
        {"below the bank's window", ring, reinterpret_cast<void *>(rs.host_offset - 16)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        raised().clear();
        EXPECT_EQ(pool_status_of(ZV_ERR_INVALID_ITEM), ZV_PoolFree(c.h, c.p));
        ASSERT_EQ(1u, raised().size());
        EXPECT_EQ("../sources/core/zvi_pool", raised()[0].file);
    }
    EXPECT_EQ(before.tail, rs.tail);
    EXPECT_EQ(before.free, rs.free);
    EXPECT_EQ(tail_link, link_at(rs, rs.tail));
    EXPECT_TRUE(lock_free());
    EXPECT_EQ(ZV_OK, ZV_PoolFree(ring, entry));
    EXPECT_EQ(ZV_OK, ZV_PoolFree(host, buffer));
}

TEST_F(PoolAlloc, HandlesThatAreNotLivePools)
{
    ASSERT_TRUE(ready(4));
    const ZV_pool_buffer_data b = buffers(2, 64, 0, 0, 3);
    const ZV_handle h = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &b);
    const ZV_pool_iw_bd d = descriptors(2, h);
    const ZV_handle bd = ZV_PoolCreate(0, ZV_POOL_IW_BD, &d);
    ASSERT_EQ(0x24100000u, h);
    ASSERT_EQ(0x24600001u, bd);
    commit();
    void *p = ZV_PoolAlloc(h);
    ASSERT_NE(nullptr, p);

    struct Case {
        const char *what;
        ZV_handle h;
    };
    const Case cases[] = {
        {"queue-node class", 0x14000000u},
        {"error status", pool_status_of(ZV_ERR_POOL)},
        {"chip 1 on a one-chip board",
         zvi::handle_make(zvi::handle_class(h), zvi::handle_subtype(h), 1, zvi::handle_index(h))},
        {"slot beyond the pool slots", 0x24100004u},
        {"slot never created", 0x24100002u},
        {"right slot, other type", 0x24000000u},
        {"descriptor pool: no blocks", bd},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        raised().clear();
        EXPECT_EQ(nullptr, ZV_PoolAlloc(c.h));
        EXPECT_TRUE(raised().empty()); /* ZV_PoolAlloc reports nothing */
        EXPECT_EQ(pool_status_of(ZV_ERR_INVALID_POOL), ZV_PoolFree(c.h, p));
        ASSERT_EQ(1u, raised().size());
        EXPECT_EQ("ZV_PoolFree", raised()[0].function);
    }
    EXPECT_EQ(pool_status_of(ZV_ERR_INVALID_ITEM), ZV_PoolFree(h, nullptr));
    EXPECT_EQ(1u, slot(h).free); /* untouched by all of it */
    EXPECT_TRUE(lock_free());
}

TEST_F(PoolAlloc, NothingMovesOutsideTheCommittedPhase)
{
    ASSERT_TRUE(ready());
    const ZV_pool_buffer_data d = buffers(2, 64);
    const ZV_handle h = ZV_PoolCreate(0, 0, &d);
    const ZVI_npool &s = slot(h);
    const ZV_U32 head = s.head, tail = s.tail;
    void *first = reinterpret_cast<void *>(s.host_offset + head);
    const ZV_status wrong_state = pool_status_of(ZV_ERR_INCORRECT_REGISTRY_STATE);

    /* Before the commit and after a failed one: no blocks are handed out, and
       a block given back is refused with the life-cycle error, not taken as
       done. */
    for (ZV_U32 state : {ZVI_STATE_DRIVER_INIT, ZVI_STATE_COMMIT_FAILED}) {
        SCOPED_TRACE(state);
        ZVI_RegistryGlobalLockStateSet(state);
        raised().clear();
        EXPECT_EQ(nullptr, ZV_PoolAlloc(h));
        EXPECT_TRUE(raised().empty()); /* ZV_PoolAlloc reports nothing */
        EXPECT_EQ(wrong_state, ZV_PoolFree(h, first));
        ASSERT_EQ(1u, raised().size());
        EXPECT_EQ("ZV_PoolFree", raised()[0].function);
        EXPECT_EQ(head, s.head);
        EXPECT_EQ(tail, s.tail);
        EXPECT_EQ(2u, s.free);
        EXPECT_TRUE(lock_free());
    }

    ASSERT_EQ(ZV_OK, ZV_DriverRelease());
    /* No driver: nothing, no lock is touched, and the life-cycle error. */
    EXPECT_EQ(nullptr, ZV_PoolAlloc(h));
    EXPECT_EQ(wrong_state, ZV_PoolFree(h, first));
    EXPECT_EQ(pool_status_of(ZV_ERR_INVALID_POOL), ZV_PoolFree(0x04000000u, first));
}

TEST_F(PoolAlloc, NoDriverYetIsTheLifeCycleErrorToo)
{
    /* Before ZV_DriverInit there is no pool and no lock; the answer is the
       life-cycle error, never ZV_OK. */
    char buffer[64];
    raised().clear();
    EXPECT_EQ(pool_status_of(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_PoolFree(0x24000000u, buffer));
    ASSERT_EQ(1u, raised().size());
    EXPECT_EQ(nullptr, ZV_PoolAlloc(0x24000000u));
}

/* A block that is on the free list is refused whatever named it: the list
   (its free count, its tail and every link word) stays exactly as it was, and
   the pool goes on handing out each block once. */
TEST_F(PoolAlloc, BlocksOnTheFreeListAreRefused)
{
    struct Case {
        const char *what;
        ZV_U32 type;
        ZV_pool_buffer_data d;
        int taken;      /* blocks taken first */
        int given_back; /* of those, given back in order */
        int refused;    /* the block then given back again: an index into the
                           blocks taken, or -1 the never-taken head, -2 the tail */
        ZV_S32 into;    /* bytes from its data start */
    };
    const Case cases[] = {
        {"the head, never taken", 0, buffers(4, 100), 0, 0, -1, 0},
        {"the tail, never handed out", 0, buffers(4, 100), 0, 0, -2, 0},
        {"the tail, after blocks went round", 0, buffers(4, 100), 3, 2, -2, 0},
        {"A, B, then A again", 0, buffers(4, 100), 2, 2, 0, 0},
        {"A again, named from inside", 0, buffers(4, 100), 2, 2, 0, 40},
        {"the head after all went round", 0, buffers(2, 100), 2, 2, -1, 0},
        {"iw: A, B, then A again", 1, buffers(3, 300, 64), 2, 2, 0, 0},
        {"iw: the head, from before its data", 1, buffers(3, 300, 64), 0, 0, -1, -60},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ready());
        const ZV_handle h = ZV_PoolCreate(0, c.type, &c.d);
        commit();
        const ZVI_npool &s = slot(h);
        std::vector<void *> got;
        for (int i = 0; i < c.taken; i++)
            got.push_back(ZV_PoolAlloc(h));
        for (int i = 0; i < c.given_back; i++)
            ASSERT_EQ(ZV_OK, ZV_PoolFree(h, got[i]));

        char *victim = c.refused == -1   ? reinterpret_cast<char *>(s.host_offset + s.head)
                       : c.refused == -2 ? reinterpret_cast<char *>(s.host_offset + s.tail)
                                         : static_cast<char *>(got[c.refused]);
        const ZVI_npool before = s;
        std::vector<ZV_U32> links;
        for (ZV_U32 i = 0; i <= s.count; i++)
            links.push_back(link_at(s, s.base + i * s.block_size + (s.data_offset + 3u) / 4 * 4));
        raised().clear();
        EXPECT_EQ(pool_status_of(ZV_ERR_INVALID_ITEM), ZV_PoolFree(h, victim + c.into));
        ASSERT_EQ(1u, raised().size());
        EXPECT_EQ(before.head, s.head);
        EXPECT_EQ(before.tail, s.tail);
        EXPECT_EQ(before.free, s.free);
        for (ZV_U32 i = 0; i <= s.count; i++)
            EXPECT_EQ(links[i], link_at(s, s.base + i * s.block_size + (s.data_offset + 3u) / 4 * 4)) << i;
        EXPECT_TRUE(lock_free());

        /* Every block is still handed out once, and no more than count. */
        std::set<void *> out(got.begin() + c.given_back, got.end());
        while (void *p = ZV_PoolAlloc(h))
            ASSERT_TRUE(out.insert(p).second);
        EXPECT_EQ(s.count, out.size());
        restart();
    }
}

/* The internal give-backs refuse a free block the same way. */
TEST_F(PoolAlloc, InternalGiveBackRefusesAFreeBlock)
{
    ASSERT_TRUE(ready());
    const ZV_pool_ring_data r = rings(3, 4);
    const ZV_handle h = ZV_PoolCreate(0, ZV_POOL_RING_16, &r);
    ZVI_npool *s = ZVI_PoolSlotGet(h);
    const ZV_U32 head = s->head;
    EXPECT_EQ(pool_status_of(ZV_ERR_INVALID_ITEM), ZVI_NpoolFree(s, head));
    EXPECT_EQ(0u, ZVI_PoolHandleFree(h, s->tail));
    const ZV_U32 a = ZVI_NpoolAlloc(s);
    EXPECT_EQ(ZV_OK, ZVI_NpoolFree(s, a));
    EXPECT_EQ(pool_status_of(ZV_ERR_INVALID_ITEM), ZVI_NpoolFree(s, a));
    EXPECT_EQ(0u, ZVI_PoolHandleFree(h, a));
    EXPECT_EQ(3u, s->free);
}

TEST_F(PoolAlloc, InternalTakeAndGiveBack)
{
    ASSERT_TRUE(ready());
    const ZV_pool_ring_data r = rings(2, 4);
    const ZV_handle h = ZV_PoolCreate(0, ZV_POOL_RING_16, &r);
    ZVI_npool *s = ZVI_PoolSlotGet(h);
    ASSERT_EQ(&slot(h), s);
    EXPECT_EQ(nullptr, ZVI_PoolSlotGet(h + 1));

    const ZV_U32 a = ZVI_NpoolAlloc(s);
    const uintptr_t b = ZVI_CpoolAlloc(s);
    EXPECT_EQ(s->base, a);
    EXPECT_EQ(s->host_offset + s->base + 64, b);
    EXPECT_EQ(s->base + 64, s->previous_head);
    EXPECT_EQ(0u, ZVI_NpoolAlloc(s));
    EXPECT_EQ(0u, ZVI_CpoolAlloc(s));

    EXPECT_EQ(1u, ZVI_PoolHandleFree(h, a));
    EXPECT_EQ(0u, ZVI_PoolHandleFree(h, a + 4)); /* not a block's link word */
    EXPECT_EQ(0u, ZVI_PoolHandleFree(0x24000005u, a));
    EXPECT_EQ(ZV_OK, ZVI_NpoolFree(s, (ZV_U32)(b - s->host_offset)));
    EXPECT_EQ(2u, s->free);
    EXPECT_EQ(s->base + 128, ZVI_NpoolAlloc(s)); /* the old tail first */
    EXPECT_EQ(a, ZVI_NpoolAlloc(s));
}

/* Buffers of a descriptor ring over an interworking pool: the pool takes
   each back once (any address inside names it), hands it out again like its
   own, and refuses a run that overlaps blocks it already has. */
TEST_F(PoolAlloc, AdoptedRingBuffersComeBackToThePool)
{
    ASSERT_TRUE(ready());
    const ZV_pool_buffer_data d = buffers(2, 2048, 64);
    const ZV_handle h = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &d);
    ZVI_npool *s = ZVI_PoolSlotGet(h);
    ASSERT_NE(nullptr, s);
    const ZV_U32 ring = ZVI_memalloc(s->vbank, 3 * s->block_size, 256);
    ASSERT_NE(0u, ring);
    ASSERT_EQ(ZV_OK, ZVI_NpoolAdopt(s, ring, 3));
    EXPECT_EQ(2u, s->free) << "adopted buffers are out, in their ring";

    const ZV_pool_ring_data r = rings(2, 4);
    ZVI_npool *rs = ZVI_PoolSlotGet(ZV_PoolCreate(0, ZV_POOL_RING_16, &r));
    ASSERT_NE(nullptr, rs);

    commit();
    const ZV_U32 link = ring + s->block_size + 64; /* run block 1's data start */
    EXPECT_EQ(ZV_OK, ZVI_NpoolFree(s, ring + s->block_size + 300));
    EXPECT_EQ(pool_status_of(ZV_ERR_INVALID_ITEM), ZVI_NpoolFree(s, link)) << "given back twice";
    EXPECT_EQ(pool_status_of(ZV_ERR_INVALID_ITEM), ZVI_NpoolFree(s, ring + 3 * s->block_size)) << "past the run";
    EXPECT_EQ(3u, s->free);
    /* Handed out in its turn like the pool's own, and given back through the public call. */
    void *own[3];
    for (void *&q : own)
        ASSERT_NE(nullptr, q = ZV_PoolAlloc(h));
    EXPECT_EQ(ZV_OK, ZV_PoolFree(h, own[0]));
    void *adopted = ZV_PoolAlloc(h);
    EXPECT_EQ(link, bus_of_pointer(*s, adopted));
    EXPECT_EQ(ZV_OK, ZV_PoolFree(h, adopted));
    EXPECT_EQ(pool_status_of(ZV_ERR_INVALID_ITEM), ZV_PoolFree(h, adopted));

    EXPECT_EQ(pool_status_of(ZV_ERR_INVALID_POOL), ZVI_NpoolAdopt(s, ring + s->block_size, 1)) << "overlaps the run";
    EXPECT_EQ(pool_status_of(ZV_ERR_INVALID_POOL), ZVI_NpoolAdopt(s, s->base, 1)) << "overlaps the pool's own";
    EXPECT_EQ(pool_status_of(ZV_ERR_INVALID_POOL), ZVI_NpoolAdopt(rs, ring, 1)) << "ring pools hold no buffers";
}

TEST_F(PoolAlloc, PoolsDisplay)
{
    ASSERT_TRUE(ready(5));
    const ZV_pool_buffer_data d = buffers(1, 64);
    const ZV_handle h0 = ZV_PoolCreate(0, 0, &d);
    const ZV_handle h1 = ZV_PoolCreate(0, 0, &d);
    (void)ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &d);

    auto *sw = ZVI_DisplayRecordNew();
    ASSERT_NE(nullptr, sw);
    reg().display = sw;
    char text[512] = {};
    const ZV_display_destination to_memory{0, nullptr, text, sizeof text};
    ZVI_DumpInitialize(&to_memory);
    ZVI_PoolsDisplay(0, 0);
    std::string plain = text;
    EXPECT_NE(std::string::npos, plain.find("Number of initialized pools: 3"));
    EXPECT_EQ(std::string::npos, plain.find("Number of allocated pools"));

    sw->show_counts = sw->show_handles = 1;
    text[0] = 0;
    ZVI_DumpInitialize(&to_memory);
    ZVI_PoolsDisplay(0, 0);
    std::string full = text;
    EXPECT_NE(std::string::npos, full.find("Number of allocated pools: 5"));
    EXPECT_NE(std::string::npos, full.find("Pool handle: 0x24000000"));
    EXPECT_NE(std::string::npos, full.find("Pool handle: 0x24000001"));
    EXPECT_NE(std::string::npos, full.find("Pool handle: 0x24100002"));
    (void)h0, (void)h1;
    ZVI_DumpInitialize(nullptr);
}

/* ---- linked pools ----------------------------------------------------------------- */

/* A linked pool of a test, its host map given back at the end of the scope
   (a module gives it back with its record). */
struct LinkedPool : ZVI_linked_pool {
    ~LinkedPool() { ZVI_PoolRelease(this); }
};

TEST_F(PoolAlloc, LinkedPoolChainsThroughFirstWords)
{
    ASSERT_TRUE(ready());
    LinkedPool pool{};
    pool.word0 = 0x11111111u;
    pool.word1 = 0x22222222u;
    ASSERT_EQ(ZV_OK, ZVI_PoolCreate(&pool, kInternalBank, 3, 20, 16)); /* 32-byte stride */
    EXPECT_EQ(0x11111111u, pool.word0);
    EXPECT_EQ(0x22222222u, pool.word1);
    EXPECT_EQ(3u, pool.free);
    EXPECT_EQ(kInternalBase, pool.head - pool.host_offset);
    EXPECT_EQ(kInternalBase + 96, pool.tail - pool.host_offset);
    for (ZV_U32 i = 0; i < 3; i++)
        EXPECT_EQ(kInternalBase + 32 * (i + 1), chip_word(2, kInternalBase + 32 * i));
    EXPECT_EQ(0u, chip_word(2, kInternalBase + 96));

    std::vector<void *> got;
    while (void *p = ZVI_PoolAlloc(&pool))
        got.push_back(p);
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(0u, pool.free);
    EXPECT_EQ(1u, ZVI_PoolFree(&pool, got[1]));
    EXPECT_EQ(2u, ZVI_PoolFree(&pool, got[0]));
    /* Blocks come back at the tail: the old tail block first, then in order. */
    EXPECT_EQ(kInternalBase + 96, reinterpret_cast<uintptr_t>(ZVI_PoolAlloc(&pool)) - pool.host_offset);
    EXPECT_EQ(got[1], ZVI_PoolAlloc(&pool));
    EXPECT_EQ(nullptr, ZVI_PoolAlloc(&pool));
    EXPECT_EQ(got[0], reinterpret_cast<void *>(pool.tail));
}

/* The link words lie in chip memory beside data the firmware writes: a
   corrupted one is refused with ZV_ERR_ZDRV and nothing is taken. */
TEST_F(PoolAlloc, LinkedPoolRefusesLinksThatNameNoBlock)
{
    ASSERT_TRUE(ready());
    struct Case {
        const char *what;
        ZV_U32 link; /* block 1's link word, as an offset from block 0 (or absolute) */
        bool absolute;
    };
    const Case cases[] = {
        {"outside chip memory", 0xFFFFFFF0u, true},
        {"zero", 0, true},
        {"a self-link", 32, false},
        {"inside a block", 32 + 36, false},
        {"past the last block", 4 * 32, false},
        {"a block already handed out (a cycle)", 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LinkedPool pool{};
        ASSERT_EQ(ZV_OK, ZVI_PoolCreate(&pool, kInternalBank, 3, 32, 32));
        const ZV_U32 first = (ZV_U32)(pool.head - pool.host_offset);
        void *a = ZVI_PoolAlloc(&pool);
        ASSERT_NE(nullptr, a);
        zvl_be_store32(pool.head, c.absolute ? c.link : first + c.link);
        const uintptr_t head = pool.head;
        raised().clear();
        EXPECT_EQ(nullptr, ZVI_PoolAlloc(&pool));
        ASSERT_EQ(1u, raised().size());
        EXPECT_EQ(ZV_ERR_ZDRV, raised()[0].code);
        EXPECT_EQ(head, pool.head);
        EXPECT_EQ(2u, pool.free);
        /* The block handed out comes back: the pool is still usable at its tail. */
        EXPECT_EQ(3u, ZVI_PoolFree(&pool, a));
    }
}

TEST_F(PoolAlloc, LinkedPoolFreeTakesOnlyItsOwnBlocks)
{
    ASSERT_TRUE(ready());
    LinkedPool pool{};
    ASSERT_EQ(ZV_OK, ZVI_PoolCreate(&pool, kInternalBank, 2, 32, 32));
    auto *a = static_cast<unsigned char *>(ZVI_PoolAlloc(&pool));
    ASSERT_NE(nullptr, a);
    const uintptr_t tail = pool.tail;
    const ZV_U32 tail_word = zvl_be_load32(tail);
    /* Inside a block, the tail, past the pool, before it, a block still on
       the free list. */
    void *wrong[] = {a + 4, reinterpret_cast<void *>(tail), a + 32 * 3, a - 32, reinterpret_cast<void *>(pool.head)};
    for (void *w : wrong) {
        raised().clear();
        EXPECT_EQ(1u, ZVI_PoolFree(&pool, w));
        ASSERT_EQ(1u, raised().size());
        EXPECT_EQ(ZV_ERR_ZDRV, raised()[0].code);
        EXPECT_EQ(tail, pool.tail);
        EXPECT_EQ(tail_word, zvl_be_load32(tail));
    }
    EXPECT_EQ(2u, ZVI_PoolFree(&pool, a));
    /* Given back twice: refused, the tail and the count as they were. */
    raised().clear();
    EXPECT_EQ(2u, ZVI_PoolFree(&pool, a));
    ASSERT_EQ(1u, raised().size());
    EXPECT_EQ(ZV_ERR_ZDRV, raised()[0].code);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a), pool.tail);
}

TEST_F(PoolAlloc, LinkedPoolFailures)
{
    ASSERT_TRUE(ready());
    LinkedPool pool{};
    fail_vbus(2, 0);
    EXPECT_EQ(pool_status_of(ZV_ERR_POOL), ZVI_PoolCreate(&pool, kInternalBank, 3, 32, 32));
    ZVI_MemoryTestFailReset();
    EXPECT_EQ(pool_status_of(ZV_ERR_POOL), ZVI_PoolCreate(&pool, kInternalBank, 3, 2, 1)); /* no room for a link */
    EXPECT_EQ(pool_status_of(ZV_ERR_POOL), ZVI_PoolCreate(&pool, kInternalBank, 0xFFFFFFFFu, 32, 0));
    ASSERT_EQ(3u, raised().size());
    EXPECT_EQ("ZVI_PoolCreate", raised()[0].function);
    /* Alignment 0 counts as 1; a non-power-of-two alignment rounds the stride. */
    EXPECT_EQ(ZV_OK, ZVI_PoolCreate(&pool, kInternalBank, 2, 30, 28));
    EXPECT_EQ(0u, (pool.head - pool.host_offset) % 28);
    EXPECT_EQ(2u * 56, pool.tail - pool.head);
}

} // namespace
