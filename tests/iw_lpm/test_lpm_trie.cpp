// The multibit trie against a reference longest match, read back from the
// chip image the way the firmware walks it.
#include <random>

#include "lpm_fixture.h"

namespace {

constexpr ZV_U16 kTrieDefaultFlags = 2; /* the tables below are made with mode 2 */

ZVI_lpm_prefix v4(ZV_U32 address, ZV_U32 len, ZV_U16 result, ZV_U16 flags = ZVI_LPM_KIND_PASS, ZV_U32 data = 0)
{
    ZVI_lpm_prefix p{};
    p.key_high = address;
    // A shift by 32 is undefined for a 32-bit value, so length 0 gets its empty mask apart from
    // the rest. Length 8 gives ~0u << 24, which is 0xFF000000. The address is stored as passed,
    // with no bits cleared, so a test can hand over a key that has bits outside its mask.
    p.mask_high = len ? ~0u << (32 - len) : 0;
    p.result = result;
    p.flags = flags;
    p.data = data;
    return p;
}

Hit result_hit(ZV_U16 result, ZV_U16 flags, ZV_U32 data = 0)
{
    // Bit 0x10 of the flags decides whether an entry carries data: 20 is 0x14 and has it, 6 is
    // 0x06 and does not. Without it the expected data is 0, whatever the caller passed.
    const bool d = flags & 0x10;
    return Hit{result, static_cast<ZV_U16>(flags | ZVI_LPM_FLAG_RESULT | (d ? ZVI_LPM_FLAG_DATA : 0)), d ? data : 0};
}

// Keys are 64 bits wide and left-aligned, so a 32-bit address sits in the high half. 0x0A010203
// becomes 0x0A01020300000000.
uint64_t k32(ZV_U32 a) { return uint64_t{a} << 32; }

class LpmTrie : public LpmTest {};

TEST_F(LpmTrie, PrefixEndingInTheFirstLevelFillsItsSlotsAndHeapRecord)
{
    ASSERT_TRUE(lpm_up(64));
    ZVI_lpm_trie t{};
    table(&t);
    const ZVI_lpm_prefix p = v4(0x0A000000, 8, 0x21);
    ASSERT_EQ(ZVI_LpmNodeInsert(&t, &p), ZV_OK);
    // The first level is indexed by the top 12 key bits, hence the shift by 20. The /8 fixes 8 of
    // those bits and leaves 4 open, so it must fill the 16 slots 0x0A0 to 0x0AF and leave their
    // neighbours on the default.
    for (ZV_U32 i = 0; i < ZVI_LPM_FIRST_LEVEL_32; i++) {
        const bool in = i >= 0x0A0 && i < 0x0B0;
        EXPECT_EQ(lookup(t, k32(i << 20)), in ? result_hit(0x21, 6) : result_hit(0, kTrieDefaultFlags)) << i;
        // The covering field holds the length of the prefix that owns the slot, and 0 where only
        // the default applies.
        EXPECT_EQ(t.companions[i].covering, in ? 8 : 0) << i;
    }
    // The record index follows heap numbering: prefixes of length n start at 2^n - 1, and the top
    // n key bits are added. For 0x0A000000/8 that is 255 + 10.
    EXPECT_EQ(t.companions[255 + 10].result, 0x21);
    EXPECT_EQ(t.companions[255 + 10].flags, 6 | ZVI_LPM_FLAG_RESULT);
    EXPECT_EQ(free_list(1).count, 64u) << "no node taken";

    /* Removing it with nothing shorter brings back the table default. */
    ASSERT_EQ(ZVI_LpmNodeRemove(&t, &p), ZV_OK);
    EXPECT_EQ(lookup(t, k32(0x0A123456)), result_hit(0, kTrieDefaultFlags));
    EXPECT_EQ(t.companions[255 + 10].flags, 0);
    /* A prefix no longer in the trie: its removal changes nothing. */
    const ZVI_lpm_prefix p16 = v4(0x0A010000, 16, 0x23);
    // The /16 is longer than 12 bits and so brings a node into the trie. The removal of the absent
    // /8 below is thus tried on slots 0x0A0 to 0x0AF while one of them leads to a node that must
    // survive.
    ASSERT_EQ(ZVI_LpmNodeInsert(&t, &p16), ZV_OK);
    const ZV_U32 nodes = free_list(1).count;
    EXPECT_EQ(ZVI_LpmNodeRemove(&t, &p), ZV_OK) << "no longer there";
    EXPECT_EQ(lookup(t, k32(0x0A010203)), result_hit(0x23, 6));
    EXPECT_EQ(lookup(t, k32(0x0A123456)), result_hit(0, kTrieDefaultFlags));
    EXPECT_EQ(free_list(1).count, nodes);
}

TEST_F(LpmTrie, LongerPrefixGoesIntoNodesThatAreFreedWhenItLeaves)
{
    ASSERT_TRUE(lpm_up(64));
    ZVI_lpm_trie t{};
    table(&t);
    const ZVI_lpm_prefix p8 = v4(0x0A000000, 8, 0x21), p24 = v4(0x0A010200, 24, 0x22);
    ASSERT_EQ(ZVI_LpmNodeInsert(&t, &p8), ZV_OK);
    ASSERT_EQ(ZVI_LpmNodeInsert(&t, &p24), ZV_OK);
    // Each node resolves 4 key bits, so a /24 needs (24 - 12) / 4 = 3 of them below the first
    // level.
    EXPECT_EQ(free_list(1).count, 64u - 3) << "nodes for bits 12-16, 16-20, 20-24";
    EXPECT_EQ(lookup(t, k32(0x0A0102FF)), result_hit(0x22, 6));
    // 0x0A010300 differs from the /24 only in the last 4 bits resolved, so this lookup passes
    // through all three new nodes. It finds the /8 only if the slots beside the /24 were filled
    // with the covering result.
    EXPECT_EQ(lookup(t, k32(0x0A010300)), result_hit(0x21, 6));

    ASSERT_EQ(ZVI_LpmNodeRemove(&t, &p24), ZV_OK);
    EXPECT_EQ(lookup(t, k32(0x0A0102FF)), result_hit(0x21, 6));
    EXPECT_EQ(free_list(1).count, 64u);
    // An empty set means that no first-level slot still points at a node. The free count alone
    // would not show a pointer left behind to a released one.
    std::set<ZV_U32> live;
    reachable(t, &live);
    EXPECT_TRUE(live.empty());
}

TEST_F(LpmTrie, ShorterPrefixAfterALongerOneKeepsTheLongerSlots)
{
    ASSERT_TRUE(lpm_up(64));
    ZVI_lpm_trie t{};
    table(&t);
    // The /8 uses flags 20 here, so its data word has to arrive in the nodes as well as the
    // result. With flags 6 the lookups would expect 0 for it.
    const ZVI_lpm_prefix p24 = v4(0x0A010200, 24, 0x22), p8 = v4(0x0A000000, 8, 0x21, 20, 0xCAFE0000);
    ASSERT_EQ(ZVI_LpmNodeInsert(&t, &p24), ZV_OK);
    ASSERT_EQ(ZVI_LpmNodeInsert(&t, &p8), ZV_OK);
    EXPECT_EQ(lookup(t, k32(0x0A010201)), result_hit(0x22, 6));
    EXPECT_EQ(lookup(t, k32(0x0A010301)), result_hit(0x21, 20, 0xCAFE0000)) << "pushed into the node";
    EXPECT_EQ(lookup(t, k32(0x0AFF0000)), result_hit(0x21, 20, 0xCAFE0000));
}

TEST_F(LpmTrie, MasksThatAreNotPrefixesAreRefused)
{
    ASSERT_TRUE(lpm_up(64));
    ZVI_lpm_trie t{};
    table(&t);
    ZVI_lpm_prefix p = v4(0x0A000000, 8, 1);
    // The first mask has a hole in it, the second does not start at the top bit.
    for (ZV_U32 mask : {0xFF00FF00u, 0x7F000000u}) {
        p.mask_high = mask;
        EXPECT_EQ(ZVI_LpmNodeInsert(&t, &p), code(ZV_ERR_IW_LPM_ERROR)) << std::hex << mask;
    }
    p.mask_high = 0xFFFF0000;
    p.mask_low = 1;
    EXPECT_EQ(ZVI_LpmNodeInsert(&t, &p), code(ZV_ERR_IW_LPM_ERROR)) << "wider than 32 bits";
    /* Address bits outside the mask do not matter. */
    p = v4(0x0A01FFFF, 16, 7);
    ASSERT_EQ(ZVI_LpmNodeInsert(&t, &p), ZV_OK);
    EXPECT_EQ(lookup(t, k32(0x0A010000)), result_hit(7, 6));
    p.key_high = 0x0A010000;
    EXPECT_EQ(ZVI_LpmNodeRemove(&t, &p), ZV_OK);
}

/* A /0 covers every key no longer prefix covers, in front of the default:
   a longer prefix that leaves hands its slots back to the /0, a new default
   shows only once the /0 has left. */
TEST_F(LpmTrie, ZeroLengthPrefixStandsInFrontOfTheDefault)
{
    ASSERT_TRUE(lpm_up(64));
    ZVI_lpm_trie t{};
    table(&t);
    // The /0 is given a key that is not zero on purpose. None of its bits lie under the empty
    // mask, so they must have no influence on where the prefix goes.
    const ZVI_lpm_prefix p8 = v4(0x0A000000, 8, 0x21), p24 = v4(0x0B010200, 24, 0x22), p0 = v4(0x12345678, 0, 0x30);
    ASSERT_EQ(ZVI_LpmNodeInsert(&t, &p8), ZV_OK);
    ASSERT_EQ(ZVI_LpmNodeInsert(&t, &p24), ZV_OK);
    ASSERT_EQ(ZVI_LpmNodeInsert(&t, &p0), ZV_OK);
    EXPECT_EQ(lookup(t, k32(0xC0000000)), result_hit(0x30, 6));
    EXPECT_EQ(lookup(t, k32(0x0B010300)), result_hit(0x30, 6)) << "beside the /24, inside its node";
    EXPECT_EQ(lookup(t, k32(0x0B010201)), result_hit(0x22, 6));
    EXPECT_EQ(lookup(t, k32(0x0A010000)), result_hit(0x21, 6));

    ASSERT_EQ(ZVI_IwSetDefaultAction(&t, 0x40, 6, 0), ZV_OK);
    EXPECT_EQ(lookup(t, k32(0xC0000000)), result_hit(0x30, 6)) << "the /0 stays in front";
    // The slots of the /8 now have two candidates, the /0 and the new default 0x40. Handing them
    // to the default would be wrong as long as the /0 is present.
    ASSERT_EQ(ZVI_LpmNodeRemove(&t, &p8), ZV_OK);
    EXPECT_EQ(lookup(t, k32(0x0A010000)), result_hit(0x30, 6)) << "the /8's slots go back to the /0";

    ASSERT_EQ(ZVI_LpmNodeRemove(&t, &p0), ZV_OK);
    // The three keys come to the default by different ways: a first-level slot no longer prefix
    // ever held, a slot the /8 gave up, and a slot inside the node the /24 still occupies.
    for (ZV_U32 key : {0xC0000000u, 0x0A010000u, 0x0B010300u})
        EXPECT_EQ(lookup(t, k32(key)), result_hit(0x40, 6)) << std::hex << key;
    EXPECT_EQ(lookup(t, k32(0x0B010201)), result_hit(0x22, 6));
    /* a second removal changes nothing */
    EXPECT_EQ(ZVI_LpmNodeRemove(&t, &p0), ZV_OK);
    EXPECT_EQ(lookup(t, k32(0xC0000000)), result_hit(0x40, 6));
}

TEST_F(LpmTrie, RunningOutOfNodesChangesNothing)
{
    ASSERT_TRUE(lpm_up(4));
    ZVI_lpm_trie t{};
    table(&t);
    // The /28 has 16 bits below the first level and so needs four nodes. It starts in slot 0x0A8
    // while a uses slot 0x0A0, so none of a's nodes can be shared.
    const ZVI_lpm_prefix a = v4(0x0A010200, 24, 1), b = v4(0x0A800000, 28, 2);
    ASSERT_EQ(ZVI_LpmNodeInsert(&t, &a), ZV_OK); /* three nodes, one left */
    const std::vector<ZV_U8> host(reinterpret_cast<ZV_U8 *>(t.companions),
                                  reinterpret_cast<ZV_U8 *>(t.entries + ZVI_LPM_FIRST_LEVEL_32));
    std::vector<ZV_U8> chip(ZVI_LPM_TABLE_BYTES);
    std::memcpy(chip.data(), reinterpret_cast<void *>(t.table), chip.size());
    std::set<ZV_U32> before;
    reachable(t, &before);
    // The bytes of each reachable node, by bus address. A node is 16 slots of 8 bytes, hence 128
    // bytes. An equal set of addresses would not show a node changed in place, so the contents are
    // compared too.
    std::map<ZV_U32, std::vector<ZV_U8>> nodes;
    for (ZV_U32 bus : before) {
        const auto *h = reinterpret_cast<const ZV_U8 *>(ZVI_get_host_from_zelbus(0, ZVI_LPM_VBUS, bus));
        nodes[bus].assign(h, h + 128);
    }

    /* b needs four nodes; a shorter prefix or a new default over a's first-level
       slot needs a's three nodes copied again. */
    EXPECT_EQ(ZVI_LpmNodeInsert(&t, &b), code(ZV_ERR_IW_LPM_ERROR));
    // The /12 is exactly the first-level slot 0x0A0 that leads to a. Its result would belong in
    // the open slots of a's nodes, and so would the new default tried after it.
    const ZVI_lpm_prefix c = v4(0x0A000000, 12, 3);
    EXPECT_EQ(ZVI_LpmNodeInsert(&t, &c), code(ZV_ERR_IW_LPM_ERROR));
    EXPECT_EQ(ZVI_IwSetDefaultAction(&t, 9, 6, 0), code(ZV_ERR_IW_LPM_ERROR));

    // The one spare node has to be free again after all three refusals. A call that took it before
    // running short and kept it would leave 0 here.
    EXPECT_EQ(free_list(1).count, 1u);
    std::set<ZV_U32> after;
    reachable(t, &after);
    EXPECT_EQ(after, before);
    for (ZV_U32 bus : after) {
        const auto *h = reinterpret_cast<const ZV_U8 *>(ZVI_get_host_from_zelbus(0, ZVI_LPM_VBUS, bus));
        EXPECT_EQ(std::vector<ZV_U8>(h, h + 128), nodes[bus]);
    }
    EXPECT_EQ(lookup(t, k32(0x0A010203)), result_hit(1, 6));
    EXPECT_EQ(lookup(t, k32(0x0A800000)), result_hit(0, kTrieDefaultFlags));
    // The refused default had result 9, which must not have reached the host record either.
    // Otherwise the host's view and the chip's would differ from here on.
    EXPECT_EQ(t.companions[0].result, 0);
}

/* A churned pool's history, folded into one number: the free list's head and
   count after every operation (the node each add takes next), and after each
   round the whole chip image (first level and every pool node, child
   pointers taken relative to the pool's first node) and the free list's order.
   The figure was taken from the driver before its node records, free-list
   look-ahead and address arithmetic were reworked for speed: the same
   operations must still hand out the same nodes and write the same bytes. */
class LpmTrieHistory : public LpmTest {
protected:
    void mix(uint64_t v)
    {
        // This is the 64-bit FNV-1a step, taken byte by byte from the lowest. Shifting instead of
        // reading memory keeps the figure independent of the host's byte order. The hash depends
        // on the order of its input, so moving, adding or dropping any mix() call changes the
        // final figure.
        for (int i = 0; i < 8; i++) {
            h_ ^= (v >> (8 * i)) & 0xFF;
            h_ *= 0x100000001B3ull;
        }
    }
    void mix_entries(uintptr_t at, ZV_U32 n, ZV_U32 base)
    {
        for (ZV_U32 i = 0; i < n; i++) {
            const uint64_t e = zvl_be_load64(at + i * 8u);
            // Flags sit in bits 16 to 31 of the loaded entry. An entry with the result flag is
            // mixed whole, any other is taken as a pointer with the child's bus address in its
            // high word.
            const bool result = (e >> 16) & ZVI_LPM_FLAG_RESULT;
            // The subtraction is done in 32 bits, so it cannot borrow from the low word. A child
            // at the pool's second node mixes as 0x80 wherever the pool was placed in this run.
            mix(result ? e : (e & 0xFFFFFFFFull) | uint64_t{static_cast<ZV_U32>(e >> 32) - base} << 32);
        }
    }
    void mix_list()
    {
        const ZVI_lpm_pool &p = ZVI_LpmTrees(0)->pools[0];
        // The list is followed from its head, so the order in which nodes will be handed out
        // enters the figure, not only which ones are free.
        for (auto *n = static_cast<ZVI_mem_free_list_node *>(free_list(1).head); n; n = n->next)
            mix(n->value - p.bus);
    }
    void mix_image(const ZVI_lpm_trie &t)
    {
        const ZVI_lpm_pool &p = ZVI_LpmTrees(0)->pools[0];
        mix_entries(t.table, ZVI_LPM_FIRST_LEVEL_32, p.bus);
        // All nodes of the pool are read, the free ones included. What a released node still holds
        // is therefore part of the figure as well.
        mix_entries(p.chip_host, p.count * ZVI_LPM_NODE_32, p.bus);
        mix_list();
    }
    /* The same order on every host (the library's shuffle may draw
       differently where its word is narrower). */
    static void shuffle(std::vector<ZVI_lpm_prefix> &v, std::mt19937 &rng)
    {
        // A Fisher-Yates shuffle from the back: place i - 1 swaps with one of the places 0 to i -
        // 1. It draws size - 1 numbers from the shared generator, so a change here also shifts
        // what later shuffles draw.
        for (size_t i = v.size(); i > 1; i--)
            std::swap(v[i - 1], v[rng() % i]);
    }
    // The FNV-1a starting value for 64 bits.
    uint64_t h_ = 0xCBF29CE484222325ull;
};

TEST_F(LpmTrieHistory, ChurnedPoolHandsOutTheSameNodesAndWritesTheSameImage)
{
    constexpr ZV_U32 kNodes = 700;
    ASSERT_TRUE(lpm_up(kNodes));
    ZVI_lpm_trie t{};
    table(&t);
    const ZVI_lpm_pool &pool = ZVI_LpmTrees(0)->pools[0];
    // The sequence of std::mt19937 is fixed by the C++ standard, so this seed yields the same
    // prefixes and orders on every host. The expected figure depends on it.
    std::mt19937 rng(52);
    std::vector<ZVI_lpm_prefix> ps;
    for (ZV_U32 i = 0; i < 160; i++) {
        // Lengths run from 13 to 32, so every prefix reaches below the first level and needs
        // nodes. The three clusters are 0x0A000000, 0x0A400000 and 0x0A800000. Each leaves 22 bits
        // open, 2 of them in the slot index, so at most 12 first-level slots are shared by all
        // prefixes and their nodes overlap heavily.
        const ZV_U32 len = 13 + rng() % 20, cluster = 0x0A000000u + (rng() % 3) * 0x00400000u;
        const ZV_U32 key = (cluster | (rng() & 0x003FFFFFu)) & (~0u << (32 - len));
        bool dup = false;
        // A repeated prefix would sit in the list twice with two results, and its second removal
        // would find nothing. Dropping repeats keeps one value and one removal for each.
        for (const ZVI_lpm_prefix &q : ps)
            dup |= q.key_high == key && q.mask_high == ~0u << (32 - len);
        if (!dup)
            ps.push_back(v4(key, len, static_cast<ZV_U16>(32 + i), i % 5 ? ZVI_LPM_KIND_PASS : 20, 0xD0000000u + i));
    }
    for (int round = 0; round < 6; round++) {
        shuffle(ps, rng);
        for (const ZVI_lpm_prefix &p : ps) {
            ASSERT_EQ(ZVI_LpmNodeInsert(&t, &p), ZV_OK) << "round " << round;
            // With an empty list the head is 0 and is mixed as it is. Subtracting the pool's base
            // from it would bring the run's addresses into the figure.
            const ZV_U32 head = ZVI_IwMemFreeListNext(&free_list(1));
            mix(head ? head - pool.bus : 0);
            mix(free_list(1).count);
        }
        // Only round 3 changes the default, while all prefixes are in, so slots within nodes that
        // no prefix covers are affected too.
        if (round == 3) {
            ASSERT_EQ(ZVI_IwSetDefaultAction(&t, 7, 6, 0), ZV_OK);
        }
        mix_image(t);
        shuffle(ps, rng);
        // Odd rounds stop 40 prefixes short, so the image mixed below is that of a partly emptied
        // trie. Even rounds empty it. The subtraction is unsigned and needs at least 40 prefixes
        // in the list.
        for (size_t i = 0; i < ps.size() - (round % 2 ? 40 : 0); i++) {
            ASSERT_EQ(ZVI_LpmNodeRemove(&t, &ps[i]), ZV_OK) << "round " << round;
            mix(free_list(1).count);
        }
        mix_image(t);
        if (round % 2) {
            // The remaining 40 leave without being mixed. Each round then starts with an empty
            // trie but with the free list in the order the previous rounds left it.
            for (size_t i = ps.size() - 40; i < ps.size(); i++) {
                ASSERT_EQ(ZVI_LpmNodeRemove(&t, &ps[i]), ZV_OK) << "round " << round;
            }
        }
    }
    EXPECT_EQ(free_list(1).count, kNodes);
    EXPECT_EQ(h_, 0x78BA8A0740758303ull) << std::hex << h_;
}

/* ---- property: random BGP-shaped prefixes against a reference ---------------------- */

struct Ref {
    struct V {
        ZV_U16 result, flags;
        ZV_U32 data;
    };
    std::map<std::pair<uint64_t, ZV_U32>, V> prefixes;
    V dflt;
    ZV_U32 bits;

    static uint64_t mask(ZV_U32 len) { return len ? ~uint64_t{0} << (64 - len) : 0; }
    Hit lookup(uint64_t key) const
    {
        // The test comes before the decrement, so the body sees bits first and 0 last: 32, 31,
        // down to 0 for a 32-bit table. The first hit is thereby the longest match, and a /0 is
        // tried just before the default.
        for (ZV_U32 len = bits + 1; len-- > 0;)
            if (auto it = prefixes.find({key & mask(len), len}); it != prefixes.end())
                return result_hit(it->second.result, it->second.flags, it->second.data);
        return result_hit(dflt.result, dflt.flags, dflt.data);
    }
};

/* Drives random inserts, removals and default changes over a trie and checks
   after each step: lookups equal the reference, no reachable node is on the
   free list, reachable plus free nodes are the whole pool, and every node
   that left the trie is byte for byte as it was while reachable. */
class LpmProperty : public LpmTest {
protected:
    /* `with_zero`: some steps put a /0 in or take it out. */
    void run(const ZVI_lpm_trie &t, ZV_U32 list_type, ZV_U32 pool, ZV_U32 steps, ZV_U32 seed, bool with_zero = false)
    {
        std::mt19937_64 rng(seed);
        const bool wide = t.key_bits == 64;
        // Slots are 8 bytes, so this is 256 slots in a wide node and 16 in a narrow one.
        const ZV_U32 node_bytes = wide ? 2048 : 128;
        Ref ref{{}, Ref::V{0, kTrieDefaultFlags, 0}, t.key_bits};
        // The prefixes now in the trie, kept as a list so that one can be drawn by index. A /0 is
        // not entered here. Only the reference knows about it.
        std::vector<std::pair<uint64_t, ZV_U32>> keys;
        auto random_len = [&]() -> ZV_U32 {
            const ZV_U32 r = rng() % 100;
            // In 100 draws about 55 are /24, 20 are /16 to /23, 13 are /8 to /15, 7 are /25 to /32
            // and 5 are /1 to /7. Length 0 never comes up, which is why the /0 has its own step.
            ZV_U32 l = r < 55 ? 24 : r < 75 ? 16 + rng() % 8 : r < 88 ? 8 + rng() % 8 : r < 95 ? 25 + rng() % 8 : 1 + rng() % 7;
            // For wide keys a third of the draws give lengths 32 to 64. The others lengthen the
            // narrow choice by 0 to 8.
            return wide ? (r % 3 == 0 ? 32 + rng() % 33 : l + rng() % 9) : l;
        };
        /* Prefixes cluster under a few /8s, as routing tables do. */
        const uint64_t clusters[4] = {0x0A00000000000000ull, 0xC0A8000000000000ull, 0x2001000000000000ull,
                                      0x5E00000000000000ull};
        auto val = [&]() {
            static const ZV_U16 kinds[] = {6, 20, 1, 2, 7};
            const ZV_U16 f = kinds[rng() % 5];
            // Results run from 1 to 0xFFFE, so none can be mistaken for the initial default's
            // result 0. Data is drawn only for kind 20, the one with bit 0x10 set.
            return Ref::V{static_cast<ZV_U16>(1 + rng() % 0xFFFE), f, (f & 0x10) ? static_cast<ZV_U32>(rng()) : 0};
        };
        for (ZV_U32 step = 0; step < steps; step++) {
            std::set<ZV_U32> before;
            reachable(t, &before);
            std::map<ZV_U32, std::vector<ZV_U8>> image;
            for (ZV_U32 bus : before) {
                const auto *h = reinterpret_cast<const ZV_U8 *>(ZVI_get_host_from_zelbus(0, ZVI_LPM_VBUS, bus));
                image[bus].assign(h, h + node_bytes);
            }
            // Of 100 steps about 3 change the default, 32 remove and the rest insert. With the /0
            // enabled, values from 94 up toggle it instead of inserting. A removal drawn while no
            // prefix is in becomes an insert.
            const ZV_U32 op = rng() % 100;
            if (with_zero && op >= 94) {
                const bool present = ref.prefixes.count({0, 0}) != 0;
                const Ref::V v = val();
                ZVI_lpm_prefix p{};
                p.key_high = static_cast<ZV_U32>(rng()); /* no bit of it is under the mask */
                p.result = v.result;
                p.flags = v.flags;
                p.data = v.data;
                // The removal gets a newly drawn result and data, not those of the insert, so the
                // prefix has to be found by key and mask alone.
                if (present) {
                    ASSERT_EQ(ZVI_LpmNodeRemove(&t, &p), ZV_OK) << "step " << step;
                    ref.prefixes.erase({0, 0});
                } else {
                    ASSERT_EQ(ZVI_LpmNodeInsert(&t, &p), ZV_OK) << "step " << step;
                    ref.prefixes[{0, 0}] = v;
                }
            } else if (op < 3) {
                const Ref::V v = val();
                ASSERT_EQ(ZVI_IwSetDefaultAction(&t, v.result, v.flags, v.data), ZV_OK);
                ref.dflt = v;
            } else if (op < 35 && !keys.empty()) {
                const size_t i = rng() % keys.size();
                const auto [key, len] = keys[i];
                ZVI_lpm_prefix p{};
                p.key_high = static_cast<ZV_U32>(key >> 32);
                p.key_low = static_cast<ZV_U32>(key);
                p.mask_high = static_cast<ZV_U32>(Ref::mask(len) >> 32);
                p.mask_low = static_cast<ZV_U32>(Ref::mask(len));
                ASSERT_EQ(ZVI_LpmNodeRemove(&t, &p), ZV_OK) << "step " << step;
                ref.prefixes.erase({key, len});
                keys.erase(keys.begin() + static_cast<long>(i));
            } else {
                const ZV_U32 len = random_len();
                // The shift leaves the top 8 bits of the cluster untouched and randomises the 56
                // below. Masking comes last, and for lengths up to 32 it also clears the low half.
                const uint64_t key = (clusters[rng() % 4] ^ (rng() >> 8)) & Ref::mask(len);
                const Ref::V v = val();
                ZVI_lpm_prefix p{};
                p.key_high = static_cast<ZV_U32>(key >> 32);
                p.key_low = static_cast<ZV_U32>(key);
                p.mask_high = static_cast<ZV_U32>(Ref::mask(len) >> 32);
                p.mask_low = static_cast<ZV_U32>(Ref::mask(len));
                p.result = v.result;
                p.flags = v.flags;
                p.data = v.data;
                ASSERT_EQ(ZVI_LpmNodeInsert(&t, &p), ZV_OK) << "step " << step << " free " << free_list(list_type).count;
                // A prefix drawn again is already in the reference. Its value is then replaced and
                // the list left alone, as a second entry would later be removed twice.
                if (ref.prefixes.emplace(std::pair{key, len}, v).second)
                    keys.emplace_back(key, len);
                else
                    ref.prefixes[{key, len}] = v;
            }
            std::set<ZV_U32> after;
            reachable(t, &after);
            const std::set<ZV_U32> free = free_nodes(list_type);
            // With the check below that no node is in both sets, this shows that none was lost and
            // none counted twice.
            ASSERT_EQ(after.size() + free.size(), pool) << "step " << step;
            for (ZV_U32 bus : after)
                ASSERT_FALSE(free.count(bus)) << "reachable node on the free list, step " << step;
            // A walk that read the old pointer may still be inside a replaced node, so its bytes
            // must stay as they were at the start of the step.
            for (ZV_U32 bus : before)
                if (!after.count(bus)) {
                    const auto *h = reinterpret_cast<const ZV_U8 *>(ZVI_get_host_from_zelbus(0, ZVI_LPM_VBUS, bus));
                    ASSERT_EQ(std::vector<ZV_U8>(h, h + node_bytes), image[bus]) << "replaced node written, step " << step;
                }
            /* Addresses in and around every prefix, and a few anywhere. */
            for (const auto &[key, len] : keys) {
                // The bits below the prefix. For 0x0A010200/24 the probes are the first key, the
                // last at 0x0A0102FF, the middle at 0x0A01027F, then 0x0A010300 and 0x0A0101FF
                // just outside. Stepping past either end of the key space wraps round, which
                // unsigned arithmetic allows. With 32-bit keys some probes have low bits set, and
                // those must not matter.
                const uint64_t span = len >= 64 ? 0 : ~Ref::mask(len);
                for (uint64_t probe : {key, key | span, key + (span >> 1), (key | span) + 1, key - 1}) {
                    // The assertion only on a difference: built for every probe it costs most of the test's time.
                    if (const Hit got = lookup(t, probe), want = ref.lookup(probe); !(got == want)) {
                        ASSERT_EQ(got, want) << std::hex << "probe " << probe << " step " << std::dec << step;
                    }
                }
            }
            for (int i = 0; i < 16; i++) {
                const uint64_t probe = wide ? rng() : rng() & 0xFFFFFFFF00000000ull;
                ASSERT_EQ(lookup(t, probe), ref.lookup(probe)) << std::hex << probe;
            }
        }
    }
};

TEST_F(LpmProperty, Keys32MatchTheReferenceThroughInsertsRemovesAndDefaults)
{
    // run() requires every insert to succeed, so the pool has to hold the whole trie plus the
    // copies made during a change. More steps may need more nodes.
    constexpr ZV_U32 kNodes = 3000;
    ASSERT_TRUE(lpm_up(kNodes));
    ZVI_lpm_trie t{};
    table(&t);
    run(t, 1, kNodes, 600, 1);
}

TEST_F(LpmProperty, Keys64MatchTheReferenceThroughInsertsRemovesAndDefaults)
{
    constexpr ZV_U32 kNodes = 600;
    ASSERT_TRUE(lpm_up(16));
    // lpm_up() prepared the pool for 32-bit tables. Wide nodes come from this second pool, whose
    // free list is type 2, the one passed to run().
    ASSERT_EQ(ZVI_LpmNodePoolCreate(0, ZVI_LPM_NODE_64, kNodes, 0, 0), ZV_OK);
    // One host array serves both parts: companions in the first half, entries in the second. The
    // trie only points into it, so it must outlive t.
    std::vector<ZVI_lpm_companion> host(2 * ZVI_LPM_FIRST_LEVEL_64);
    const uintptr_t chip = ZVI_host_malloc(0, ZVI_LPM_VBUS, ZVI_LPM_TABLE_BYTES_64, 8);
    ASSERT_NE(chip, 0u);
    ZVI_lpm_trie t{0, 64, chip, host.data(), reinterpret_cast<ZVI_lpm_entry *>(host.data() + ZVI_LPM_FIRST_LEVEL_64)};
    // run() begins by walking the tables, so they have to be initialised before it.
    ASSERT_EQ(ZVI_InitTree(&t, 0, ZV_IW_LPM_MODE_B1, 0), ZV_OK);
    run(t, 2, kNodes, 250, 2);
}

/* The same with a /0 coming and going between the other steps. */
TEST_F(LpmProperty, AZeroLengthPrefixMatchesTheReferenceWithKeys32)
{
    constexpr ZV_U32 kNodes = 3000;
    ASSERT_TRUE(lpm_up(kNodes));
    ZVI_lpm_trie t{};
    table(&t);
    run(t, 1, kNodes, 400, 3, true);
}

TEST_F(LpmProperty, AZeroLengthPrefixMatchesTheReferenceWithKeys64)
{
    constexpr ZV_U32 kNodes = 600;
    ASSERT_TRUE(lpm_up(16));
    ASSERT_EQ(ZVI_LpmNodePoolCreate(0, ZVI_LPM_NODE_64, kNodes, 0, 0), ZV_OK);
    std::vector<ZVI_lpm_companion> host(2 * ZVI_LPM_FIRST_LEVEL_64);
    const uintptr_t chip = ZVI_host_malloc(0, ZVI_LPM_VBUS, ZVI_LPM_TABLE_BYTES_64, 8);
    ASSERT_NE(chip, 0u);
    ZVI_lpm_trie t{0, 64, chip, host.data(), reinterpret_cast<ZVI_lpm_entry *>(host.data() + ZVI_LPM_FIRST_LEVEL_64)};
    ASSERT_EQ(ZVI_InitTree(&t, 0, ZV_IW_LPM_MODE_B1, 0), ZV_OK);
    run(t, 2, kNodes, 200, 4, true);
}

} // namespace
