// IP fragmentation and reassembly: the system and its pools, the commit's
// tables and context FIFOs, the parameter and FIWT checks, fragmentation and
// reassembly groups on routing aggregations, the time-out scan, and the
// last reassembly group's delete that gives held contexts back.
#include <gtest/gtest.h>

#include <functional>

#include "core/memory/zvi_memory.h"
#include "core/zvi_node.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "core/zvi_timing.h"
#include "iw/ip_fragmentation/zvi_iw_ip_frag.h"
#include "iw_routing/routing_fixture.h"
#include "zdrv_ip_frag.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"
#include "zsim_tgu.h"
#include "zsim_zmm.h"

namespace {

// Fixture for the whole suite. A test calls frag_up() with the limits it needs; the queue node and
// the pool handles it leaves in the members then feed frag() and defrag(), which build group
// configs that are valid unless the test spoils a field.
class IpFragTest : public RoutingTest {
protected:
    // The handle the system create has to return for device 0. frag_up() checks this once, so the
    // tests can pass the constant instead of carrying the handle around.
    static constexpr ZV_handle kSystem = 0x9400005Cu;
    static constexpr ZV_U32 kIpv4 = ZV_IW_FLOW_AGG_IPV4_ROUTING_B, kIpv6 = ZV_IW_FLOW_AGG_IPV6_ROUTING;

    /* System init, a pool of 2,048-byte buffers and an interworking queue
       node, the system (`config`) with hash pools of `hash_sizes` and
       context pools of `contexts`, and the commit. */
    ::testing::AssertionResult frag_up(ZV_iw_ip_fragmentation_system config = {2, 2, 2, 2, 1},
                                       std::vector<ZV_U32> hash_sizes = {6}, std::vector<ZV_U32> contexts = {8},
                                       bool and_commit = true,
                                       const std::function<void(zvdps::ImageBuilder &, ZV_iw_global &)> &tweak = {})
    {
        // The tweak goes in with the routing bring-up, since the firmware image's features and the
        // interworking limits must be settled before the system is created.
        if (auto r = RoutingTest::up(24, false, tweak); !r)
            return r;
        ZV_pool_buffer_data d{8, 0, 2048, 0, 3, 0};
        pool_ = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &d);
        ZV_qnode_iwq q{0, 10, pool_};
        qnode_ = ZV_QNodeCreate(0, ZV_QNODE_IW, &q);
        // A create returns either a handle or an error status in the same word, so the result has
        // to go through ZV_ERROR_P before it is used as a handle.
        if (ZV_ERROR_P(pool_) || ZV_ERROR_P(qnode_))
            return ::testing::AssertionFailure() << "pool or queue node " << std::hex << qnode_;
        // The second to fourth config fields bound the reassembly groups, the context pools and
        // the hash pools: {2, 3, 2, 1, 1} allows three, two and one. The fifth is the mode that
        // decides which destinations a fragmentation group accepts.
        if (ZV_handle s = ZV_IwIpFragmentationSystemCreate(0, &config); s != kSystem)
            return ::testing::AssertionFailure() << "system " << std::hex << s;
        // Handles are stored in creation order, so hashes_[k] belongs to hash_sizes[k], and
        // contexts_[k] likewise to contexts[k].
        for (ZV_U32 size : hash_sizes) {
            ZV_iw_ip_defrag_hash h{size};
            hashes_.push_back(ZV_IwIpDefragHashPoolCreate(kSystem, &h));
        }
        for (ZV_U32 n : contexts) {
            ZV_iw_ip_defrag_context c{n};
            contexts_.push_back(ZV_IwIpDefragContextPoolCreate(kSystem, &c));
        }
        // The commit comes last because it closes pool creation: a context pool asked for
        // afterwards gets ZV_ERR_INCORRECT_REGISTRY_STATE. Tests that create pools themselves pass
        // and_commit as false.
        if (and_commit && !commit())
            return ::testing::AssertionFailure() << "commit " << std::hex << status();
        return ::testing::AssertionSuccess();
    }

    // Null until a system has been created. It is looked up on each call, so it can also be used
    // to show that a refused create left no module behind.
    static ZVI_ip_frag_module *module() { return zvi::find<zvi::slot::IpFrag>(0); }
    // The fragment size must be a multiple of 8; 96 is, and with the gap of 64 it passes the
    // parameter check on a 1,500-byte MTU.
    ZV_iw_ip_frag_group frag(ZV_U16 size = 96, ZV_U8 gap = 64) const { return {qnode_, size, gap}; }
    // The time-out is in seconds: the hash pool's table receives it multiplied by the timestamp
    // clock rate. The 1500 is the MTU that lands at offset 2 of the group's entry.
    ZV_iw_ip_defrag_group defrag(ZV_handle context_pool, ZV_handle hash_pool, ZV_U8 timeout = 2) const
    {
        return ZV_iw_ip_defrag_group{context_pool, hash_pool, qnode_, 1, 64, timeout, 2, 1500, 0};
    }
    // Bits 24 to 26 of the aggregation's word at byte 24 tell what is attached: 1 after a
    // fragmentation group's create, 2 after a reassembly group's, 0 once the group is deleted.
    static ZV_U32 use_bits(ZV_handle a) { return (word(a, 24) >> 24) & 7; }
    // Commands the simulated chip has received from the host. Tests compare the count before and
    // after a call to see whether it sent one.
    const std::vector<zsim::Tgu::HostCommand> &commands() { return chip.block<zsim::Tgu>().host_commands(); }

    ZV_handle pool_ = 0, qnode_ = 0;
    std::vector<ZV_handle> hashes_, contexts_;
};

class IpFragSystem : public IpFragTest {};

TEST_F(IpFragSystem, CreateAndPools)
{
    // Room for two pools of each kind and no commit yet, so the test can fill both tables itself
    // and then run into their limits.
    ASSERT_TRUE(frag_up({1, 1, 2, 2, 0}, {}, {}, false));
    // One valid config serves both the wrong device number and the repeated create, so neither
    // refusal can come from the config. Its pool counts differ from the first create's, and the
    // repeat is a duplicate all the same.
    const ZV_iw_ip_fragmentation_system c{1, 1, 1, 1, 0};
    EXPECT_EQ(code(ZV_ERR_ZELVANE), ZV_IwIpFragmentationSystemCreate(4, &c));
    EXPECT_EQ(code(ZV_ERR_CONFIG), ZV_IwIpFragmentationSystemCreate(0, nullptr));
    EXPECT_EQ(code(ZV_ERR_DUPLICATE), ZV_IwIpFragmentationSystemCreate(0, &c));

    // The size is an exponent: buckets = 32 << size, so 6 gives 2,048 and 11 gives 65,536. The
    // refused rows, 5 and 12, lie just outside the accepted range of 6 to 11.
    struct Case {
        ZV_U32 size;
        ZV_status result;
        ZV_U32 buckets;
    } cases[] = {{5, code(ZV_ERR_CONFIG), 0}, {12, code(ZV_ERR_CONFIG), 0}, {6, ZV_OK, 2048}, {11, ZV_OK, 65536}};
    for (const Case &k : cases) {
        ZV_iw_ip_defrag_hash h{k.size};
        const ZV_handle p = ZV_IwIpDefragHashPoolCreate(kSystem, &h);
        if (k.result != ZV_OK) {
            EXPECT_EQ(k.result, p) << k.size;
            // A refused size must not use up a record: the two good rows need both that the system
            // has.
            continue;
        }
        // The low bits carry the index, so only the top 12 are compared.
        ASSERT_EQ(0x94300000u, p & 0xFFF00000u) << std::hex << p;
        const ZVI_ip_defrag_hash_pool &r = module()->hashes.records[zvi::handle_index(p)];
        EXPECT_EQ(k.buckets, r.buckets);
        // Bucket counts are powers of two, so the count less one works as a bit mask: 2,048
        // buckets give 2047.
        EXPECT_EQ(k.buckets - 1, r.mask);
    }
    ZV_iw_ip_defrag_hash h{6};
    // The size is valid, but sizes 6 and 11 have taken both records.
    EXPECT_EQ(code(ZV_ERR_NO_FREE_IP_DEFRAG_HASH_POOL), ZV_IwIpDefragHashPoolCreate(kSystem, &h));
    // A hash pool's handle is not a system. The table is full at this point too, so the handle is
    // checked before a free record is looked for.
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwIpDefragHashPoolCreate(0x94300000u, &h));
    EXPECT_EQ(code(ZV_ERR_CONFIG), ZV_IwIpDefragContextPoolCreate(kSystem, nullptr));
    ZV_iw_ip_defrag_context x{4};
    EXPECT_EQ(0x94400000u, ZV_IwIpDefragContextPoolCreate(kSystem, &x));
    EXPECT_EQ(0x94400001u, ZV_IwIpDefragContextPoolCreate(kSystem, &x));
    EXPECT_EQ(code(ZV_ERR_NO_FREE_IP_DEFRAG_CONTEXT_POOL), ZV_IwIpDefragContextPoolCreate(kSystem, &x));
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(code(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_IwIpDefragContextPoolCreate(kSystem, &x));
}

TEST_F(IpFragSystem, NeedsItsFirmwareFeature)
{
    // Uses the routing bring-up directly, because frag_up() would already fail at the system
    // create that is being tested here.
    ASSERT_TRUE(RoutingTest::up(24, false, [](zvdps::ImageBuilder &b, ZV_iw_global &) { b.feature(122, false); }));
    const ZV_iw_ip_fragmentation_system c{1, 1, 1, 1, 0};
    EXPECT_EQ(code(ZV_ERR_DPS_FEATURE_UNAVAILABLE), ZV_IwIpFragmentationSystemCreate(0, &c));
    EXPECT_EQ(nullptr, module());
}

/* The commit chains each pool's contexts into a FIFO of its own. */
TEST_F(IpFragSystem, CommitPutsTheContextsInTheirFifos)
{
    // The pools differ in size, 3 and 5 contexts, so checks on the second pool cannot pass on the
    // first one's values.
    ASSERT_TRUE(frag_up({2, 2, 2, 2, 1}, {6, 7}, {3, 5}));
    const ZVI_ip_frag_module *m = module();
    ASSERT_NE(0u, m->frag_table);
    ASSERT_NE(0u, m->defrag_table);
    // Each table is aligned to the size of its own entries: 32 bytes for a fragmentation group, 64
    // for a reassembly group.
    EXPECT_EQ(0u, m->frag_table % 32);
    EXPECT_EQ(0u, m->defrag_table % 64);
    // FIFO numbers belong to a bus, so the virtual bus is translated to the real one before the
    // simulator is asked for a FIFO's contents.
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_IP_FRAG_VBUS);
    const ZVI_ip_defrag_context_pool &a = m->contexts.records[0], &b = m->contexts.records[1];
    EXPECT_NE(a.fifo, b.fifo);
    const std::vector<ZV_U32> held = chip.block<zsim::Zmm>().elements(bus, b.fifo);
    // A context takes 40 bytes and the FIFO hands them out in address order, so the third element
    // of pool b is b.address + 80.
    ASSERT_EQ(5u, held.size());
    for (ZV_U32 k = 0; k < 5; k++)
        EXPECT_EQ(b.address + 40 * k, held[k]);
    EXPECT_EQ(0u, m->hashes.records[1].table % 32);
    // The buckets follow directly after the table's 16-byte header, which holds the mask, the scan
    // step, the context FIFO and the time-out.
    EXPECT_EQ(m->hashes.records[1].table + 16, m->hashes.records[1].bucket_array);
}

/* Three context pools need three FIFOs of their bus: with two free, the
   allocation refuses before it takes any. */
TEST_F(IpFragSystem, ContextPoolsNeedAFifoEach)
{
    // No commit, because the allocation step is called by hand below with a free count the test
    // controls.
    ASSERT_TRUE(frag_up({1, 1, 3, 1, 1}, {6}, {2, 2, 2}, false));
    ZVI_alloc_context a{};
    a.chip = 0;
    a.memory = ZVI_MemoryMapGet(0);
    a.fifos = zvi::find<zvi::slot::Fifo>(0);
    ASSERT_NE(nullptr, a.fifos);
    // One count for each memory manager. Only the bus that holds the contexts is cut to two, so a
    // refusal can come from that bus alone.
    ZV_U32 free[ZVI_ZMMS] = {64, 64, 64, 64};
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(a.memory, ZVI_IP_FRAG_VBUS);
    free[bus] = 2;
    a.free_fifos = free;
    EXPECT_EQ(code(ZV_ERR_INSUFFICIENT_FIFOS), ZVI_FifoAllocIwIpDefragContexts(&a));
    // The count is untouched: three pools are weighed against two free FIFOs before the first is
    // taken, so a refusal leaves nothing to undo.
    EXPECT_EQ(2u, free[bus]);
    for (ZV_U32 k = 0; k < 3; k++)
        EXPECT_EQ(0u, module()->contexts.records[k].address);
}

TEST_F(IpFragSystem, ParameterCheck)
{
    // The header, the extra bytes and the fragment are added up and held against the MTU: 14 + 60
    // + 1432 = 1506 is too much for 1500, while 14 + 60 + 1424 = 1498 fits. The gap must be at
    // least the header length; 14 for 14 is enough, 14 for 18 is not.
    struct Case {
        ZV_U32 l2, extra, mtu, gap, size;
        ZV_U32 error;
    } cases[] = {
        {18, 60, 1500, 14, 96, ZV_ERR_IP_FRAG_GROUP_BUFFER_GAP_TOO_SMALL},
        {14, 60, 1500, 14, 1432, ZV_ERR_IP_FRAG_GROUP_FRAGMENT_EXCEEDS_MTU}, /* 1,506 */
        {14, 60, 1500, 14, 1424, 0},
        {14, 60, 0, 14, 8192, 0}, /* no MTU: no limit */
        {14, 0, 1500, 0x10E, 1432, 0}, /* the gap is a byte: 0x0E */
    };
    // The table stores bare error numbers. code() turns one into the status the call returns, and
    // zero stands for ZV_OK, which must not go through code().
    for (const Case &c : cases)
        EXPECT_EQ(c.error ? code(c.error) : ZV_status{ZV_OK}, ZVI_IwIpFragParamsCheck(c.l2, c.extra, c.mtu, c.gap, c.size))
            << c.size << " gap " << c.gap;
}

/* What a reassembly group's set and clear do to the use bits and the group
   word, by aggregation type. */
TEST_F(IpFragSystem, ReassemblyFiwtByType)
{
    // Plain memory takes the place of the FIWT entry, so the set and clear can be tested without
    // bringing up a chip.
    alignas(8) ZV_U8 image[64] = {};
    const uintptr_t e = reinterpret_cast<uintptr_t>(image);
    // The bits before matter less than the type: types 0, 16 and 21 end at 6, and type 21 loses
    // its low bit on the way (5 to 6). Type 20 ends at 2 whether it starts at 4 or at 0. Type 22
    // cannot take a reassembly group.
    struct Case {
        ZV_U32 type, before, after;
        bool refused;
    } cases[] = {
        {0, 4, 6, false}, {16, 4, 6, false}, {21, 5, 6, false}, {20, 4, 2, false}, {20, 0, 2, false}, {22, 0, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " use " << c.before);
        // No aggregation with index 40 exists. The type comes from the handle and the entry from
        // the address passed beside it.
        const ZV_handle a = zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, c.type, 0, 40);
        // The bits around the three use bits are filled so that a write spilling over would show.
        // With 4 before, the word is 0xFC001234; after the set it must be 0xFE001234.
        zvl_be_store32(e + 24, 0xF8000000u | c.before << 24 | 0x1234);
        zvl_be_store32(e + 16, 0);
        const ZV_status s = ZVI_IwIpDefragFiwtSet(a, e, 0x94100003u, 0);
        if (c.refused) {
            EXPECT_EQ(code(ZV_ERR_HANDLE), s);
            continue;
        }
        ASSERT_EQ(ZV_OK, s);
        EXPECT_EQ(0xF8000000u | c.after << 24 | 0x1234, zvl_be_load32(e + 24));
        EXPECT_EQ(0x94100003u, zvl_be_load32(e + 16));
        // The last argument selects the clear. It empties all three use bits and does not bring
        // back the earlier value: a row that began with 4 ends at 0.
        ASSERT_EQ(ZV_OK, ZVI_IwIpDefragFiwtSet(a, e, 0, 1));
        EXPECT_EQ(0xF8001234u, zvl_be_load32(e + 24));
        EXPECT_EQ(0u, zvl_be_load32(e + 16));
    }
}

class IpFragGroups : public IpFragTest {};

TEST_F(IpFragGroups, FragmentationGroupLifeCycle)
{
    ASSERT_TRUE(frag_up());
    const ZV_handle a = agg4(ipv4_agg(), kIpv4);
    ASSERT_EQ(kIpv4, zvi::handle_subtype(a)) << std::hex << a;
    // The head of the free list of group records. It has to move on a successful create and stay
    // put on a refused one.
    const ZV_S32 head = module()->frag.head;
    // 100 is not a multiple of 8; its neighbours 96 and 104 are, and both are used below.
    ZV_iw_ip_frag_group bad = frag(100);
    EXPECT_EQ(code(ZV_ERR_IP_FRAG_SIZE_MUST_BE_MULTIPLE_OF_EIGHT), ZV_IwIpFragGroupCreate(kSystem, a, &bad));

    const ZV_iw_ip_frag_group r = frag(96);
    const ZV_handle g = ZV_IwIpFragGroupCreate(kSystem, a, &r);
    ASSERT_EQ(0x94200000u, g & 0xFFF00000u) << std::hex << g;
    EXPECT_EQ(1u, use_bits(a));
    EXPECT_EQ(g, word(a, 16));
    // The table as the host sees it, with 32 bytes for each group.
    const uintptr_t entry = module()->frag_table_host + zvi::handle_index(g) * 32u;
    EXPECT_EQ(96u, zvl_be_load16(entry));
    EXPECT_EQ(64u, zvl_be_load8(entry + 2));
    // The pool's buffer size is stored in units of 256 bytes so that it fits a byte: 2048 becomes
    // 8.
    EXPECT_EQ(2048u >> 8, zvl_be_load8(entry + 7));
    const ZV_S32 after = module()->frag.head;
    EXPECT_EQ(code(ZV_ERR_IP_FRAG_FLOW_AGG_ALREADY_USED), ZV_IwIpFragGroupCreate(kSystem, a, &r));
    EXPECT_EQ(after, module()->frag.head); /* a refused create takes nothing */
    // Shows that the successful create did move the head, without which the equality above would
    // prove nothing.
    EXPECT_NE(head, after);

    ZV_iw_ip_frag_group m = frag(104);
    // Unknown command bits are refused. A command of 0 is accepted but changes nothing, although
    // the record already carries 104; a field is written only when its bit is set.
    EXPECT_EQ(code(ZV_ERR_UNSUPPORTED_COMMAND), ZV_IwIpFragGroupModify(g, 2, &m));
    ASSERT_EQ(ZV_OK, ZV_IwIpFragGroupModify(g, 0, &m));
    EXPECT_EQ(96u, zvl_be_load16(entry));
    ASSERT_EQ(ZV_OK, ZV_IwIpFragGroupModify(g, ZV_IP_FRAG_CMD_FRAGMENT_SIZE, &m));
    EXPECT_EQ(104u, zvl_be_load16(entry));

    // Plants a count in the entry, as the firmware would. It comes back in counter[0][1], the low
    // word of the 64-bit counter.
    zvl_be_store32(entry + 8, 7);
    ZV_stats_iw_ip_frag_group s{};
    ASSERT_EQ(ZV_OK, ZV_IwIpFragGroupStatistics(g, &s));
    EXPECT_EQ(7u, s.counter[0][1]);
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwIpFragGroupStatistics(g + 1, &s));
    // An index far beyond the two groups of this system. It has to be refused by range, since
    // there is no entry behind it to read.
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwIpFragGroupStatistics(0x94200000u | 0x3FFFF, &s));

    /* Attached, the group word covers the MTU at half-word 18: the
       aggregation cannot go first. */
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_NOT_EMPTY), ZV_IwFlowAggregationDelete(a));
    EXPECT_EQ(g, word(a, 16));
    ASSERT_EQ(ZV_OK, ZV_IwIpFragGroupDelete(g));
    EXPECT_EQ(0u, use_bits(a));
    // The upper half of the group word. The lower half, at 18, holds the MTU again once no group
    // is attached.
    EXPECT_EQ(0u, half(a, 16));
    EXPECT_EQ(1500u, half(a, 18)) << "the aggregation's MTU is its check again";
    EXPECT_EQ(code(ZV_ERR_IP_FRAG_GROUP_ALREADY_DELETED), ZV_IwIpFragGroupDelete(g));
    // The delete frees both the record and the aggregation, so the same pair can be joined again.
    EXPECT_EQ(0x94200000u, ZV_IwIpFragGroupCreate(kSystem, a, &r) & 0xFFF00000u);
}

/* Both groups take first-pool aggregations (class 13) only; a second-pool
   one is refused before its FIWT is touched. */
TEST_F(IpFragGroups, SecondPoolAggregationsAreRefused)
{
    // The second aggregation pool has to be given room in the global config, or there would be no
    // such aggregation to try.
    ASSERT_TRUE(frag_up({2, 2, 2, 2, 1}, {6}, {4}, true, [](zvdps::ImageBuilder &, ZV_iw_global &iw) {
        iw.max_ext_aggs = 8;
    }));
    ZV_iw_agg_ipv4_routing cfg = ipv4_agg();
    cfg.pool_selector = 1;
    // The type is the one the first pool's aggregations use successfully, so only the pool can be
    // the reason for the refusals.
    const ZV_handle second = ZV_IwFlowAggregationCreate(0, kIpv4, &cfg);
    ASSERT_EQ(ZVI_HANDLE_IW_FLOW_AGG_2, zvi::handle_class(second)) << std::hex << second;
    const ZV_U32 before = word(second, 24);
    const ZV_iw_ip_frag_group f = frag(96);
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwIpFragGroupCreate(kSystem, second, &f));
    const ZV_iw_ip_defrag_group d = defrag(contexts_[0], hashes_[0]);
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwIpDefragGroupCreate(kSystem, second, &d));
    EXPECT_EQ(before, word(second, 24));
    EXPECT_EQ(0u, half(second, 16));
}

/* A routing aggregation's modify of its MTU, prefix or L2 insertion runs the
   fragmentation check of its attached group: the new size must still hold
   the group's fragments. */
TEST_F(IpFragGroups, RoutingModifyChecksTheAttachedGroup)
{
    ASSERT_TRUE(frag_up());
    const ZV_handle a = agg4(ipv4_agg(), kIpv4);
    const ZV_iw_ip_frag_group r = frag(96);
    ASSERT_EQ(0x94200000u, ZV_IwIpFragGroupCreate(kSystem, a, &r) & 0xFFF00000u);
    ZV_iw_agg_ipv4_routing m = ipv4_agg();
    struct Case {
        ZV_U16 mtu;
        ZV_U32 expect;
    };
    /* no inserted header: 0 + 60 + 96 = 156 */
    for (const Case &c : {Case{1400, ZV_OK}, Case{156, ZV_OK}, Case{155, ZV_ERR_IP_FRAG_GROUP_FRAGMENT_EXCEEDS_MTU}}) {
        m.mtu = c.mtu;
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(c.expect == ZV_OK ? ZV_status{ZV_OK} : code(c.expect), ZV_IwFlowAggregationModifyCmd(a, 0, ZV_IW_ROUTING_CMD_MTU, &m))
            << c.mtu;
    }
    /* an inserted 16-byte prefix counts: 16 + 60 + 96 = 172 */
    m.mtu = 171;
    // The MTU and the prefix change in one command, and the check has to use both new values: 171
    // would still pass with no prefix, where 156 is enough.
    m.l2_header_insert = 1;
    m.l2_prefix_length = 16;
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(code(ZV_ERR_IP_FRAG_GROUP_FRAGMENT_EXCEEDS_MTU),
              ZV_IwFlowAggregationModifyCmd(a, 0, ZV_IW_ROUTING_CMD_MTU | ZV_IW_ROUTING_CMD_L2_INSERT |
                                                      ZV_IW_ROUTING_CMD_PREFIX, &m));
    /* and a gap below the header length */
    m.mtu = 1500;
    // Only the gap can fail here: 65 + 60 + 96 = 221 fits well within 1500, but a header of 65
    // does not fit the group's gap of 64.
    m.l2_prefix_length = 65;
    EXPECT_EQ(code(ZV_ERR_IP_FRAG_GROUP_BUFFER_GAP_TOO_SMALL),
              ZV_IwFlowAggregationModifyCmd(a, 0, ZV_IW_ROUTING_CMD_MTU | ZV_IW_ROUTING_CMD_L2_INSERT |
                                                      ZV_IW_ROUTING_CMD_PREFIX, &m));
}

/* The group word shares its lower half with the aggregation's MTU field:
   after an MTU modify of the aggregation, a group's delete still finds
   itself hooked there, unhooks the aggregation (use bits and group word
   cleared, the new MTU its check again), and the aggregation can go. */
TEST_F(IpFragGroups, AGroupsDeleteUnhooksItsAggregationAfterAnMtuModify)
{
    ASSERT_TRUE(frag_up());
    struct Case {
        const char *what;
        std::function<ZV_handle(ZV_handle)> create;
        std::function<ZV_status(ZV_handle)> remove;
    };
    // Both kinds of group go through the same steps. The lambdas refer to the fixture's pools by
    // reference, which is fine as they run only within this test.
    const Case cases[] = {
        {"fragmentation",
         [&](ZV_handle a) {
             const ZV_iw_ip_frag_group r = frag(96);
             return ZV_IwIpFragGroupCreate(kSystem, a, &r);
         },
         ZV_IwIpFragGroupDelete},
        {"reassembly",
         [&](ZV_handle a) {
             const ZV_iw_ip_defrag_group r = defrag(contexts_[0], hashes_[0]);
             return ZV_IwIpDefragGroupCreate(kSystem, a, &r);
         },
         ZV_IwIpDefragGroupDelete},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const ZV_handle a = agg4(ipv4_agg(), kIpv4);
        const ZV_handle g = k.create(a);
        // The class is the top six bits of the handle: 0x94200000 >> 26 is 37, and 0x94100000
        // gives the same. The two kinds differ only in the bits below it.
        ASSERT_EQ(37u, zvi::handle_class(g)) << std::hex << g;
        ZV_iw_agg_ipv4_routing m = ipv4_agg();
        m.mtu = 1400;
        ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationModifyCmd(a, 0, ZV_IW_ROUTING_CMD_MTU, &m));
        ASSERT_EQ(ZV_OK, k.remove(g));
        EXPECT_EQ(0u, use_bits(a));
        EXPECT_EQ(0u, half(a, 16));
        EXPECT_EQ(1400u, half(a, 18)) << "the modified MTU is the aggregation's check again";
        // The aggregation's delete doubles as a check on the unhooking, as it is refused while a
        // group is still attached.
        EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(a));
    }
}

TEST_F(IpFragGroups, FragmentationRefusals)
{
    // Mode 0, unlike the default config, so that the aggregation's destination is examined.
    ASSERT_TRUE(frag_up({1, 1, 1, 1, 0}));
    const ZV_handle a = agg4(ipv4_agg(), kIpv4);
    const ZV_iw_ip_frag_group r = frag(96);
    /* Without mode 1 the destination must be a queue. */
    EXPECT_EQ(code(ZV_ERR_IP_FRAG_FLOW_AGG_INVALID_TXFUNC), ZV_IwIpFragGroupCreate(kSystem, a, &r));
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwIpFragGroupCreate(kSystem, agg4(ipv4_agg(), 0), &r)); /* type 0 */
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwIpFragGroupCreate(0x94100000u, a, &r));
    ZV_iw_ip_frag_group no_node = r;
    // A real handle of the wrong kind. The answer is ZV_ERR_CONFIG although this aggregation's
    // destination is refused as well, so the queue node is checked first.
    no_node.qnode = pool_;
    EXPECT_EQ(code(ZV_ERR_CONFIG), ZV_IwIpFragGroupCreate(kSystem, a, &no_node));
}

TEST_F(IpFragGroups, ReassemblyGroupsShareAHashPoolWithOneContextPool)
{
    ASSERT_TRUE(frag_up({2, 3, 2, 1, 1}, {6}, {4, 4}));
    // a and b, one IPv4 and one IPv6, share the hash pool. c stays unattached until the end, so
    // that its refusal can come only from the pool's binding.
    const ZV_handle a = agg4(ipv4_agg(), kIpv4), b = agg6(), c = agg4(ipv4_agg(), kIpv4);
    const ZV_iw_ip_defrag_group r = defrag(contexts_[0], hashes_[0]);
    const ZV_handle g = ZV_IwIpDefragGroupCreate(kSystem, a, &r);
    ASSERT_EQ(0x94100000u, g & 0xFFF00000u) << std::hex << g;
    EXPECT_EQ(2u, use_bits(a));
    EXPECT_EQ(g, word(a, 16));

    // A reference to the live record, so later reads of h.groups see the current count.
    const ZVI_ip_defrag_hash_pool &h = module()->hashes.records[0];
    const uintptr_t t = h.table_host;
    // The first group's create fills the pool's table: bucket mask at 6, scan step at 8 (2048 / 4
    // = 512, zero when the scan is stopped), context FIFO at 10, and the time-out in clock ticks
    // at 12.
    EXPECT_EQ(2047u, zvl_be_load16(t + 6));
    EXPECT_EQ(2048u >> 2, zvl_be_load16(t + 8));
    EXPECT_EQ(module()->contexts.records[0].fifo, zvl_be_load8(t + 10));
    ZV_U32 rate = 0;
    ASSERT_EQ(ZV_OK, ZVI_TimingReadTsClock(ZVI_RegistryChipBlockGet(0), &rate));
    EXPECT_EQ(2 * rate, zvl_be_load32(t + 12));
    const uintptr_t entry = module()->defrag_table_host + zvi::handle_index(g) * 64u;
    EXPECT_EQ(1500u, zvl_be_load16(entry + 2));
    EXPECT_EQ(0x80u, zvl_be_load8(entry + 4));
    EXPECT_EQ(h.bucket_array, zvl_be_load32(entry + 8));

    const ZV_S32 head = module()->defrag.head;
    const ZV_iw_ip_defrag_group other = defrag(contexts_[1], hashes_[0]);
    // The hash pool was bound to the first context pool by group g, so a group that brings the
    // second one is refused. b stays free and is used for g2 below.
    EXPECT_EQ(code(ZV_ERR_IP_DEFRAG_GROUP_CONTEXT_HASH_INCONSISTENT), ZV_IwIpDefragGroupCreate(kSystem, b, &other));
    EXPECT_EQ(code(ZV_ERR_IP_FRAG_FLOW_AGG_ALREADY_USED), ZV_IwIpDefragGroupCreate(kSystem, a, &r));
    EXPECT_EQ(head, module()->defrag.head); /* a refused create takes nothing */
    const ZV_handle g2 = ZV_IwIpDefragGroupCreate(kSystem, b, &r);
    ASSERT_EQ(0x94100000u, g2 & 0xFFF00000u) << std::hex << g2;
    EXPECT_EQ(2u, use_bits(b));
    EXPECT_EQ(2u, h.groups);

    /* The scan runs while the pool has groups. */
    const size_t n = commands().size();
    ASSERT_EQ(ZV_OK, ZV_IwIpDefragTimeoutScan(hashes_[0]));
    ASSERT_EQ(n + 1, commands().size());
    // Bit 31 is masked out of the comparison, so either state of it passes.
    EXPECT_EQ(0x6C000000u, commands().back().command & 0x7FFFFFFFu);
    // The firmware gets the table's device address, not the host mapping the test reads through.
    EXPECT_EQ(h.table, commands().back().data);
    ASSERT_EQ(ZV_OK, ZV_IwIpDefragGroupDelete(g2));
    ASSERT_EQ(ZV_OK, ZV_IwIpDefragGroupDelete(g));
    EXPECT_EQ(code(ZV_ERR_IP_DEFRAG_GROUP_ALREADY_DELETED), ZV_IwIpDefragGroupDelete(g));
    EXPECT_EQ(0u, use_bits(a));
    // With no groups left the scan still succeeds, but sends no command: the count stays at n + 1.
    EXPECT_EQ(ZV_OK, ZV_IwIpDefragTimeoutScan(hashes_[0]));
    EXPECT_EQ(n + 1, commands().size());
    /* The binding stays: another context pool is still refused. */
    EXPECT_EQ(code(ZV_ERR_IP_DEFRAG_GROUP_CONTEXT_HASH_INCONSISTENT), ZV_IwIpDefragGroupCreate(kSystem, c, &other));
}

TEST_F(IpFragGroups, TimeOutBeyondThirtyTwoBitsSaturates)
{
    ASSERT_TRUE(frag_up());
    const ZV_handle a = agg4(ipv4_agg(), kIpv4);
    ZV_U32 rate = 0;
    ASSERT_EQ(ZV_OK, ZVI_TimingReadTsClock(ZVI_RegistryChipBlockGet(0), &rate));
    // The smallest whole number of seconds whose ticks no longer fit 32 bits. At 100 MHz,
    // 4294967295 / 100000000 is 42, plus 1 gives 43 seconds or 4,300,000,000 ticks. The field is a
    // byte, hence the cap of 255.
    const ZV_U8 seconds = static_cast<ZV_U8>(std::min<uint64_t>(255, 0xFFFFFFFFull / rate + 1));
    // With a clock so slow that 255 seconds still fit 32 bits, the test stops here instead of
    // passing without having tested anything.
    ASSERT_GT(uint64_t{seconds} * rate, 0xFFFFFFFFull);
    const ZV_iw_ip_defrag_group r = defrag(contexts_[0], hashes_[0], seconds);
    ASSERT_EQ(0x94100000u, ZV_IwIpDefragGroupCreate(kSystem, a, &r) & 0xFFF00000u);
    // A product cut to 32 bits would turn a long time-out into a very short one: the 43 seconds
    // above would become about a twentieth of a second.
    EXPECT_EQ(0xFFFFFFFFu, zvl_be_load32(module()->hashes.records[0].table_host + 12));
}

/* A reassembly group's statistics: six counters from its entry's words at
   +16 to +36, each extended to 64 bits (a value below the last read is a
   wrap); a handle of no group in use is refused. */
TEST_F(IpFragGroups, ReassemblyGroupStatisticsExtendTheEntrysCounters)
{
    ASSERT_TRUE(frag_up());
    const ZV_handle a = agg4(ipv4_agg(), kIpv4);
    const ZV_iw_ip_defrag_group r = defrag(contexts_[0], hashes_[0]);
    const ZV_handle g = ZV_IwIpDefragGroupCreate(kSystem, a, &r);
    ASSERT_EQ(0x94100000u, g & 0xFFF00000u) << std::hex << g;
    const uintptr_t entry = module()->defrag_table_host + zvi::handle_index(g) * 64u;
    // Each counter gets its own value close to the 32-bit limit, so a mixed-up offset shows and a
    // small later value counts as a wrap.
    for (ZV_U32 k = 0; k < 6; k++)
        zvl_be_store32(entry + 16 + 4 * k, 0xFFFFFF00u + k);
    ZV_stats_iw_ip_defrag_group s{};
    ASSERT_EQ(ZV_OK, ZV_IwIpDefragGroupStatistics(g, &s));
    for (ZV_U32 k = 0; k < 6; k++) {
        EXPECT_EQ(0u, s.counter[k][0]) << k;
        EXPECT_EQ(0xFFFFFF00u + k, s.counter[k][1]) << k;
    }
    zvl_be_store32(entry + 16, 5);      /* the first counter wrapped */
    zvl_be_store32(entry + 36, 0x7000); /* and the sixth */
    // The second read compares each word with the last one. 5 is below 0xFFFFFF00, so the high
    // word goes to 1; the second counter is unchanged, and equal is not a wrap.
    ASSERT_EQ(ZV_OK, ZV_IwIpDefragGroupStatistics(g, &s));
    EXPECT_EQ(1u, s.counter[0][0]);
    EXPECT_EQ(5u, s.counter[0][1]);
    EXPECT_EQ(0u, s.counter[1][0]);
    EXPECT_EQ(0xFFFFFF01u, s.counter[1][1]);
    EXPECT_EQ(1u, s.counter[5][0]);
    EXPECT_EQ(0x7000u, s.counter[5][1]);

    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwIpDefragGroupStatistics(g + 1, &s)) << "a group not created";
    ASSERT_EQ(ZV_OK, ZV_IwIpDefragGroupDelete(g));
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwIpDefragGroupStatistics(g, &s)) << "a deleted group";
}

/* A system configured with no reassembly groups has no statistics to read. */
TEST_F(IpFragGroups, ReassemblyStatisticsWithoutReassemblyGroups)
{
    ASSERT_TRUE(frag_up({2, 0, 2, 2, 1}));
    ZV_stats_iw_ip_defrag_group s{};
    // The handle is written out by hand because no group can be created here. The missing table
    // has a status of its own, distinct from the one for a bad handle.
    EXPECT_EQ(code(ZV_ERR_IP_DEFRAG_GROUPS_UNINITIALIZED), ZV_IwIpDefragGroupStatistics(0x94100000u, &s));
}

// One group on one hash pool with four contexts, so each successful delete of group_ is the pool's
// last and empties its buckets. The tests play the firmware: they take contexts from the FIFO,
// chain them into a bucket and delete. In a context, offset 0 links to the next one (0 ends the
// chain), offset 9 holds the buffer's FIFO number shifted left by 2, and offset 32 the held
// buffer, 0 for none.
class IpDefragLastDelete : public IpFragTest {
protected:
    void SetUp() override
    {
        IpFragTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on the
        // pointers set below.
        ASSERT_TRUE(frag_up({1, 1, 1, 1, 1}, {6}, {4}));
        agg_ = agg4(ipv4_agg(), kIpv4);
        const ZV_iw_ip_defrag_group r = defrag(contexts_[0], hashes_[0]);
        group_ = ZV_IwIpDefragGroupCreate(kSystem, agg_, &r);
        ASSERT_EQ(0x94100000u, group_ & 0xFFF00000u) << std::hex << group_;
        bus_ = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_IP_FRAG_VBUS);
        pool_rec_ = &module()->contexts.records[0];
        hash_ = &module()->hashes.records[0];
    }
    /* Takes a context from the pool's FIFO, as the firmware does. */
    ZV_U32 take_context()
    {
        ZV_U32 ctx = 0;
        // ASSERT_TRUE cannot be used in a function that returns a value. If the FIFO is empty the
        // failure is recorded and 0 comes back.
        EXPECT_TRUE(chip.block<zsim::Zmm>().take(bus_, pool_rec_->fifo, ctx));
        return ctx;
    }
    // Contexts and buckets link by device address. The offset within the pool carries over to the
    // host mapping: the second context, 40 bytes in, is at host + 40.
    uintptr_t host(ZV_U32 ctx) const { return pool_rec_->host + (ctx - pool_rec_->address); }
    size_t level() { return chip.block<zsim::Zmm>().elements(bus_, pool_rec_->fifo).size(); }

    ZV_handle agg_ = 0, group_ = 0;
    ZV_U8 bus_ = 0;
    ZVI_ip_defrag_context_pool *pool_rec_ = nullptr;
    ZVI_ip_defrag_hash_pool *hash_ = nullptr;
};

/* The held buffer is a free-buffer descriptor of the group's queue node: it
   goes back to the node's FIFO on the free-buffer bus, the contexts to
   their pool's FIFO. */
TEST_F(IpDefragLastDelete, HeldContextsAndBuffersGoBack)
{
    const ZVI_qnode_record *node = ZVI_RegistryQnodeGet(qnode_);
    ASSERT_NE(nullptr, node);
    const ZV_U8 fbp_bus = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_VBUS_FBP);
    auto &zmm = chip.block<zsim::Zmm>();
    // Counted before the buffer is taken, so after the delete the level must match exactly.
    const size_t buffers = zmm.elements(fbp_bus, node->fifo).size();
    ZV_U32 bd = 0;
    ASSERT_TRUE(zmm.take(fbp_bus, node->fifo, bd));
    // Keeps the shifted number within its byte: FIFO 15 is stored as 60.
    ASSERT_LT(node->fifo, 16u);
    /* Two contexts chained in bucket 9, the first holding the buffer. */
    const ZV_U32 c1 = take_context(), c2 = take_context();
    ASSERT_EQ(2u, level());
    zvl_be_store32(host(c1), c2);
    zvl_be_store32(host(c2), 0);
    zvl_be_store8(host(c1) + 9, static_cast<ZV_U8>(node->fifo << 2));
    zvl_be_store32(host(c1) + 32, bd);
    zvl_be_store32(hash_->bucket_host + 9 * 4, c1);
    ASSERT_EQ(ZV_OK, ZV_IwIpDefragGroupDelete(group_));
    EXPECT_EQ(4u, level());
    const std::vector<ZV_U32> back = zmm.elements(fbp_bus, node->fifo);
    ASSERT_EQ(buffers, back.size());
    // A put appends, so the returned buffer is the last element.
    EXPECT_EQ(bd, back.back());
    EXPECT_EQ(0u, zvl_be_load32(hash_->bucket_host + 9 * 4));
    // A scan step of 0 stops the time-out scan, now that no group uses the pool.
    EXPECT_EQ(0u, zvl_be_load16(hash_->table_host + 8));
    EXPECT_EQ(0u, use_bits(agg_));
}

/* A held buffer outside the free-buffer bus refuses the delete before the
   group is unhooked: the aggregation still names it, the scan runs, nothing
   went back. */
TEST_F(IpDefragLastDelete, AForeignHeldBufferChangesNothing)
{
    const ZV_U32 c1 = take_context();
    // Saved to show that the refused delete did not stop the scan, or started it again with the
    // same step.
    const ZV_U16 scan = zvl_be_load16(hash_->table_host + 8);
    zvl_be_store32(host(c1), 0);
    zvl_be_store32(host(c1) + 32, 0xFFFFFFF0u);
    zvl_be_store32(hash_->bucket_host + 4 * 3, c1);
    EXPECT_EQ(code(ZV_ERR_ZDRV), ZV_IwIpDefragGroupDelete(group_));
    EXPECT_EQ(2u, use_bits(agg_));
    EXPECT_EQ(group_, word(agg_, 16));
    EXPECT_EQ(scan, zvl_be_load16(hash_->table_host + 8));
    EXPECT_EQ(1u, hash_->groups);
    // Four contexts less the one in the bucket, which must not have gone back.
    EXPECT_EQ(3u, level());
    EXPECT_EQ(c1, zvl_be_load32(hash_->bucket_host + 4 * 3));
    // With the bad buffer gone the same delete succeeds, so the refusal left the group in a state
    // that can be retried.
    zvl_be_store32(host(c1) + 32, 0);
    ASSERT_EQ(ZV_OK, ZV_IwIpDefragGroupDelete(group_));
    EXPECT_EQ(4u, level());
    EXPECT_EQ(0u, use_bits(agg_));
}

/* A held buffer naming a FIFO no put takes refuses the delete with the
   put's status before anything goes back or the group is unhooked: the
   context ahead of it in the bucket stays there too. */
TEST_F(IpDefragLastDelete, AHeldBufferNamingAFifoNoPutTakesChangesNothing)
{
    const ZVI_qnode_record *node = ZVI_RegistryQnodeGet(qnode_);
    ASSERT_NE(nullptr, node);
    const ZV_U8 fbp_bus = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_VBUS_FBP);
    auto &zmm = chip.block<zsim::Zmm>();
    ZV_U32 bd = 0;
    // A genuine buffer, so that the FIFO number is the only thing wrong with what c2 holds.
    ASSERT_TRUE(zmm.take(fbp_bus, node->fifo, bd));
    ZV_U32 unallocated = 0;
    // The search starts at 1 because 0 is the mark for nothing found.
    for (ZV_U32 f = 1; f < 16 && unallocated == 0; f++)
        if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), fbp_bus, f))
            unallocated = f;
    ASSERT_NE(0u, unallocated);
    const ZV_U32 c1 = take_context(), c2 = take_context();
    zvl_be_store32(host(c1), c2);
    // The first context is in order and the fault sits in the second. A delete that gave contexts
    // back while walking would already have returned c1 when it met c2.
    zvl_be_store32(host(c1) + 32, 0);
    zvl_be_store32(host(c2), 0);
    zvl_be_store8(host(c2) + 9, static_cast<ZV_U8>(unallocated << 2));
    zvl_be_store32(host(c2) + 32, bd);
    zvl_be_store32(hash_->bucket_host + 4 * 5, c1);
    // Counted after the take this time, so the successful retry ends at one more.
    const size_t buffers = zmm.elements(fbp_bus, node->fifo).size();
    EXPECT_EQ(code(ZV_ERR_ZMM_FIFO_PUT), ZV_IwIpDefragGroupDelete(group_));
    EXPECT_EQ(2u, use_bits(agg_));
    EXPECT_EQ(group_, word(agg_, 16));
    EXPECT_EQ(1u, hash_->groups);
    EXPECT_EQ(2u, level()) << "no context went back";
    EXPECT_EQ(c1, zvl_be_load32(hash_->bucket_host + 4 * 5));
    EXPECT_EQ(c2, zvl_be_load32(host(c1)));
    EXPECT_EQ(buffers, zmm.elements(fbp_bus, node->fifo).size());
    // Naming the node's own FIFO makes the chain valid, and the retry returns both contexts and
    // the buffer.
    zvl_be_store8(host(c2) + 9, static_cast<ZV_U8>(node->fifo << 2));
    ASSERT_EQ(ZV_OK, ZV_IwIpDefragGroupDelete(group_));
    EXPECT_EQ(4u, level());
    EXPECT_EQ(buffers + 1, zmm.elements(fbp_bus, node->fifo).size());
}

TEST_F(IpDefragLastDelete, ScanBitHeldOrForeignChainStopsIt)
{
    // Sets the top bit of the table's first word, as though a scan were still in progress. The
    // delete has to give up with an error, not touch the buckets under it.
    zvl_be_store32(hash_->table_host, 0x80000000u);
    EXPECT_EQ(code(ZV_ERR_ZDRV), ZV_IwIpDefragGroupDelete(group_));
    EXPECT_EQ(1u, hash_->groups); /* the group stays: a retry finishes */
    zvl_be_store32(hash_->table_host, 0);

    const ZV_U32 c1 = take_context();
    ASSERT_EQ(3u, level());
    zvl_be_store32(host(c1), c1); /* a loop */
    // The walk has to end with an error instead of following a context that links to itself.
    zvl_be_store32(hash_->bucket_host, c1);
    EXPECT_EQ(code(ZV_ERR_ZDRV), ZV_IwIpDefragGroupDelete(group_));
    zvl_be_store32(hash_->bucket_host, 0);
    zvl_be_store32(host(c1), 0);
    // Bucket 1 now names an address outside the pool, which must be refused before it is turned
    // into a host address and read.
    zvl_be_store32(hash_->bucket_host + 4, 0x12345678u); /* not a context */
    EXPECT_EQ(code(ZV_ERR_ZDRV), ZV_IwIpDefragGroupDelete(group_));
    EXPECT_EQ(1u, hash_->groups);
    EXPECT_EQ(3u, level()); /* nothing given back twice */
    zvl_be_store32(hash_->bucket_host + 4, 0);
    zvl_be_store32(host(c1), 0);
    // A sound chain of one context in bucket 2. After three refusals the delete still finishes,
    // and the FIFO is back at four.
    zvl_be_store32(hash_->bucket_host + 8, c1);
    ASSERT_EQ(ZV_OK, ZV_IwIpDefragGroupDelete(group_));
    EXPECT_EQ(4u, level());
    EXPECT_EQ(0u, hash_->groups);
}

} // namespace
