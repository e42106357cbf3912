// Queue nodes on the simulated chip after ZV_SysInit: kinds and handles, the
// table that a failed create uses up, the pool handles a configuration may
// name, the kinds' own refusals (logging queue, ATM switching in both modes,
// weighted and hierarchical queues), the life-cycle phases, the status items
// and the lookups.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "core/system/zvi_modules.h"
#include "core/zvi_display.h"
#include "core/zvi_iw_gap_size.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_slots.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_registry_iw.h"
#include "system/system_fixture.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"
#include "zsim_fmu.h"

namespace {

ZV_status err(ZV_U32 code) { return ZV_STATUS_OF(code); }
// Builds the handle a create should return: the class bits, the kind from bit 20 up and the
// record's index at the bottom. Kind 2 in record 5 gives 0x14200005. Comparing whole handles
// therefore also checks which record a create took.
constexpr ZV_handle node_handle(ZV_U32 kind, ZV_U32 index) { return 0x14000000u | kind << 20 | index; }

// Fixture for creates between init and commit. A test calls up(), makes pools and nodes, and
// compares each result with an expected handle or error. It then reads the node records directly,
// or commits first when it needs status items. Record indexes are part of what is checked, so the
// order of creates inside a test matters.
class QNodes : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
    }
    void TearDown() override
    {
        // The slot points at gap_, a member of this fixture, so it is emptied before the base
        // class tears the system down and the fixture goes away. With no registry state left there
        // is no slot to empty.
        if (gap_installed_ && state() != ZVI_STATE_NONE)
            zvi::install<zvi::slot::IwGapSize>(zvi::Site{"test_qnodes", "fixture", 0}, 0, nullptr);
        SystemTest::TearDown();
    }

    /* Driver init and ZV_SysInit with `nodes` queue nodes and `pools` pools;
       the interworking gap sizes the IW pools need. */
    bool up(ZV_U32 nodes = 3, ZV_U32 pools = 8)
    {
        // Limits are set before the init because the tables are sized from them. Tests pick the
        // node count to fit the records their cases use up, including those lost to refused
        // creates.
        ZV_context ctx = default_context();
        ctx.max_qnodes = nodes;
        ctx.max_pools = pools;
        if (!sys_init(ctx))
            return false;
        // A gap record that the init has already installed is kept. The flag makes TearDown remove
        // just the one put in here.
        if (!zvi::find<zvi::slot::IwGapSize>(0)) {
            zvi::install<zvi::slot::IwGapSize>(zvi::Site{"test_qnodes", "fixture", 0}, 0, &gap_);
            gap_installed_ = true;
        }
        return true;
    }

    // Makes a pool of 128-byte buffers, by default four of them on bus 3; later checks of data
    // size, ring count and bus rely on these values. A failure is recorded but the error handle is
    // still returned, so the test runs on.
    ZV_handle pool(ZV_U32 type, ZV_U16 offset = 0, ZV_U8 bus = 3, ZV_U32 count = 4)
    {
        ZV_pool_buffer_data d{count, offset, 128, 0, bus, 0};
        const ZV_handle h = ZV_PoolCreate(0, type, &d);
        EXPECT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
        return h;
    }
    // The bus here is that of the buffer descriptors. The data buffers stay on the bus of the
    // parent pool, which lets the hierarchical cases vary the two separately.
    ZV_handle bd_pool(ZV_handle parent, ZV_U8 bus)
    {
        ZV_pool_iw_bd d{2, parent, bus, 0};
        const ZV_handle h = ZV_PoolCreate(0, ZV_POOL_IW_BD, &d);
        EXPECT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
        return h;
    }
    std::string captured(const std::function<void()> &print)
    {
        // The buffer is zeroed so the returned string ends where the output does, which must stay
        // below 1024 bytes. The second initialize takes the display off the buffer before this
        // function returns and the buffer is gone.
        char buffer[1024] = {};
        const ZV_display_destination d = {0, nullptr, buffer, sizeof buffer};
        ZVI_DumpInitialize(&d);
        print();
        const ZV_display_destination nowhere = {0, nullptr, nullptr, 0};
        ZVI_DumpInitialize(&nowhere);
        return buffer;
    }
    // Dereferences the lookup without a check, so the index must lie inside the table that up()
    // asked for.
    ZVI_qnode_record &node(ZV_U32 index) { return *zvi::find<zvi::slot::QNode>(0, index); }
    // The block's free_head is the next record to be handed out. It tells a create refused before
    // taking a record from one refused afterwards.
    ZVI_object_block &table() { return reg().chips[0].qnodes; }

    ZVI_iw_gap_size gap_{256, 32, 128};
    bool gap_installed_ = false;
};

TEST_F(QNodes, KindsHandlesAndTheRecordsTheyUse)
{
    ASSERT_TRUE(up(6)) << std::hex << status();
    const ZV_handle iw = pool(ZV_POOL_IW_BUFFERS);
    // One configuration serves every kind in the table below, so the kind alone decides the
    // result.
    ZV_qnode_iwq cfg{7, 100, iw};
    struct Case {
        const char *what;
        ZV_U32 type;
        ZV_handle expect;
        ZV_U32 free_head; /* the table's next record after the call */
    };
    const Case cases[] = {
        {"kind 0, before a record is taken", 0, err(ZV_ERR_QNODE), 0},
        {"an IW queue", 2, node_handle(2, 0), 1},
        {"jumbo: refused, its record used up", 5, err(ZV_ERR_JUMBO_QNODE_IN_ZV2), 2},
        {"kind 12 reads back as 2", 12, node_handle(2, 2), 3},
        {"kind 16: refused after its record", 16, err(ZV_ERR_NODE), 4},
        {"an overflow queue", 4, node_handle(4, 4), 5},
    };
    // Record numbers run on through the cases: kind 0 takes none, the IW queue takes 0, jumbo
    // loses 1, kind 12 takes 2, kind 16 loses 3 and the overflow queue gets 4. A refused create
    // does not give its record back, so reordering the cases changes the expected handles.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expect, ZV_QNodeCreate(0, c.type, &cfg));
        EXPECT_EQ(c.free_head, table().free_head);
    }
    // The handle of kind 12 looks just like one of kind 2; this field in the record is what keeps
    // them apart.
    EXPECT_EQ(1u, node(2).body.iw.second_mode);
    EXPECT_EQ(0u, node(1).in_use) << "taken, never created";
    // 255 means no FIFO yet, since an IW queue gets its own at commit. The overflow queue already
    // has number 15 at this point.
    EXPECT_EQ(255u, node(0).fifo);
    EXPECT_EQ(15u, node(4).fifo);
    /* The overflow queue is the interworking module's: its record names the node. */
    const ZVI_iw_overflow_module *overflow = zvi::find<zvi::slot::IwOverflow>(0);
    ASSERT_NE(nullptr, overflow);
    EXPECT_EQ(&node(4), overflow->qnode);
    EXPECT_EQ(1u, overflow->enabled);
    EXPECT_EQ(238u, node(0).body.iw.mark);
    EXPECT_EQ(1u, node(0).option_bits);
    // Both variables start with values other than the expected ones, so the checks show that the
    // call wrote them.
    ZV_U8 fifo = 0;
    ZV_U16 offset = 1;
    EXPECT_EQ(ZV_OK, ZVI_QnodeFbpOffset(node_handle(2, 0), &fifo, &offset));
    EXPECT_EQ(255u, fifo);
    EXPECT_EQ(0u, offset);
    EXPECT_EQ(err(ZV_ERR_NULL_PTR), ZVI_QnodeFbpOffset(0x08000000u, &fifo, &offset));
    EXPECT_EQ(&node(0), ZVI_RegistryQnodeGet(node_handle(2, 0)));
    EXPECT_EQ(nullptr, ZVI_RegistryQnodeGet(node_handle(2, 6))) << "beyond the table";

    /* One record left; then the table is used up. */
    EXPECT_EQ(node_handle(2, 5), ZV_QNodeCreate(0, 2, &cfg));
    EXPECT_EQ(err(ZV_ERR_NO_FREE_NODE), ZV_QNodeCreate(0, 2, &cfg));
}

TEST_F(QNodes, CreateBelongsBetweenInitAndCommitStatusAfterIt)
{
    ASSERT_TRUE(up()) << std::hex << status();
    const ZV_handle iw = pool(ZV_POOL_IW_BUFFERS);
    ZV_qnode_iwq cfg{0, 10, iw};
    const ZV_handle n = ZV_QNodeCreate(0, 2, &cfg);
    ASSERT_EQ(node_handle(2, 0), n);
    ZV_U32 level = 0;
    // The handle and item are good; the call is refused because status needs a committed system.
    // After the commit the rule turns round and create is the one refused.
    EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_QNodeStatus(n, 0, &level));
    EXPECT_EQ(err(ZV_ERR_ZELVANE), ZV_QNodeCreate(3, 2, &cfg));
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_QNodeCreate(0, 2, nullptr));
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_QNodeCreate(0, 2, &cfg));

    struct Case {
        const char *what;
        ZV_handle node;
        ZV_U32 item;
        ZV_status expect;
    };
    const Case cases[] = {
        {"a channel handle", 0x08500000u, 0, err(ZV_ERR_QNODE)},
        {"an index beyond the table", node_handle(2, 3), 0, err(ZV_ERR_QNODE)},
        {"a record never created", node_handle(2, 1), 0, err(ZV_ERR_QNODE)},
        {"the wrong kind for the record", node_handle(4, 0), 0, err(ZV_ERR_QNODE)},
        {"item 3", n, 3, err(ZV_ERR_CONFIG)},
        {"items 1 and 2 of an IW node", n, 1, err(ZV_ERR_QNODE)},
        {"item 0 of an IW node: its FIFO, given at commit and prefilled", n, 0, ZV_OK},
    };
    // The accepted read has to stay last, because the check after the loop looks at the level it
    // leaves behind.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expect, ZV_QNodeStatus(c.node, c.item, &level));
    }
    EXPECT_EQ(10u, level); /* the node's ten buffers wait in its FIFO */
}

// Each of the seven refused cases uses up a record, 0 to 6, so the three accepted ones land in 7,
// 8 and 9.
TEST_F(QNodes, PoolHandlesMustBeLivePoolsOfTheChipOfTheRightType)
{
    ASSERT_TRUE(up(12)) << std::hex << status();
    const ZV_handle iw = pool(ZV_POOL_IW_BUFFERS);
    const ZV_handle host = pool(ZV_POOL_HOST_BUFFERS);
    // Bit 18 is the lowest bit of the chip number in a handle, so this is the same pool index on
    // chip 1.
    const ZV_handle foreign = iw | (1u << 18);
    // A well-formed handle for the last of the eight pool slots. This test fills just two, so the
    // slot is free.
    const ZV_handle dead = zvi::handle_make(ZVI_HANDLE_POOL, 1, 0, 7);
    ZV_qnode_iwq iwq{0, 10, iw};
    ZV_qnode_hostq hostq{host, host, 0};
    ZV_qnode_fr_hostq fr{0, 1, iw};
    ZV_qnode_two_pool two{iw, host, 0, 0, 0, 0};
    struct Case {
        const char *what;
        ZV_U32 kind;
        // Edits one of the shared configurations above through a reference capture. Edits stay in
        // force for later cases: the dead pool_b lasts until the accepted two-pool case replaces
        // it, and the case without buffers first puts the good pool back so that the count alone
        // is wrong.
        std::function<void()> change;
        void *config;
        ZV_status expect;
    };
    const Case cases[] = {
        {"IW queue on another chip's pool", 2, [&] { iwq.pool = foreign; }, &iwq, err(ZV_ERR_POOL)},
        {"IW queue on a free slot", 2, [&] { iwq.pool = dead; }, &iwq, err(ZV_ERR_POOL)},
        {"IW queue on a host pool", 2, [&] { iwq.pool = host; }, &iwq, err(ZV_ERR_IW_QNODE_POOL_ADJUNCT_INCOMPATIBLE)},
        {"IW queue without buffers", 2, [&] { iwq = {0, 0, iw}; }, &iwq, err(ZV_ERR_QNODE_CONFIG_MISMATCH)},
        {"host queue on a channel handle", 1, [&] { hostq.ring_pool = 0x08000000u; }, &hostq, err(ZV_ERR_POOL)},
        {"two-pool queue on a free slot", 9, [&] { two.pool_b = dead; }, &two, err(ZV_ERR_POOL)},
        {"Frame Relay host queue on a host pool", 11, [&] { fr.pool = host; }, &fr,
         err(ZV_ERR_FR_QNODE_POOL_ADJUNCT_INCOMPATIBLE)},
        {"host queue", 1, [&] { hostq = {host, host, 3}; }, &hostq, node_handle(1, 7)},
        {"two-pool queue", 9, [&] { two.pool_b = iw; }, &two, node_handle(9, 8)},
        {"Frame Relay host queue", 11, [&] { fr.pool = iw; }, &fr, node_handle(11, 9)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        EXPECT_EQ(c.expect, ZV_QNodeCreate(0, c.kind, c.config));
    }
    const ZVI_qnode_host &h = node(7).body.host;
    EXPECT_EQ(host, h.buffer_pool);
    EXPECT_EQ(128u, h.data_size);
    EXPECT_EQ(4u, h.ring_count);
    EXPECT_EQ(3u, h.flag);
    // Both pools are the IW pool by now, so slot, bus and data size all come from the defaults of
    // pool().
    const ZVI_qnode_two_pool &t = node(8).body.two_pool;
    EXPECT_EQ(ZVI_PoolSlotGet(iw), t.slot_a);
    EXPECT_EQ(3u, t.bus_b) << "pool B's bus";
    EXPECT_EQ(128u, t.data_size);
}

TEST_F(QNodes, OneLoggingQueuePerChip)
{
    ASSERT_TRUE(up(5)) << std::hex << status();
    const ZV_handle host = pool(ZV_POOL_HOST_BUFFERS);
    const ZV_handle shifted = pool(ZV_POOL_HOST_BUFFERS, 32);
    // The two refusals that follow, one for the pool's offset of 32 and one for the option bit
    // 0x100, cost records 0 and 1. That is why the accepted queue has index 2.
    ZV_qnode_iw_log log{10, shifted, 1, 2};
    EXPECT_EQ(err(ZV_ERR_QNODE_INVALID_POOL_BUFFER_OFFSET), ZV_QNodeCreate(0, 13, &log));
    EXPECT_EQ(err(ZV_ERR_QNODE_OPT_MODES_NOT_VALID), ZV_QNodeCreate(0, 13 | 0x100, &log));
    log.pool = host;
    EXPECT_EQ(node_handle(13, 2), ZV_QNodeCreate(0, 13, &log));
    EXPECT_EQ(1u, ZVI_RegistryIwModesCheck(0, 0x20000u)) << "the interworking module keeps the logging bit";
    EXPECT_EQ(2u, node(2).body.log.flag2);
    EXPECT_EQ(err(ZV_ERR_QNODE_IW_LOG_ALREADY_CREATED), ZV_QNodeCreate(0, 13, &log));
}

TEST_F(QNodes, AtmSwitchingInItsTwoModes)
{
    ASSERT_TRUE(up(10)) << std::hex << status();
    // Mode 0, in which the node makes a pool of its own. The buffer count must be odd, so 64 is
    // refused and 63 passes. Neither refusal before that takes a record, as the accepted node
    // still gets index 0.
    ZV_qnode_atmsw multicast{1, 0, 0, 0, 64, 0, 0, 0, 4, {}, 3};
    EXPECT_EQ(err(ZV_ERR_ATMSW_MULTICAST_NUM_BUFFERS_MUST_BE_ODD), ZV_QNodeCreate(0, 6, &multicast));
    EXPECT_EQ(0u, table().free_head) << "refused before a record";
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_QNodeCreate(0, 7, &multicast)) << "the large variant shares";
    multicast.num_buffers = 63;
    ASSERT_EQ(node_handle(6, 0), ZV_QNodeCreate(0, 6, &multicast));
    ASSERT_NE(nullptr, node(0).body.atmsw.host_pool) << "its own pool";
    EXPECT_EQ(3u, node(0).body.atmsw.host_pool->free);
    EXPECT_EQ(3u, node(0).body.atmsw.pool_buffers);

    /* Shared (mode 1) nodes of one key must agree; some repeat an earlier one. */
    auto shared = [](ZV_U8 s1, ZV_U8 s2, ZV_U32 word, ZV_U32 buffers = 100) {
        return ZV_qnode_atmsw{1, 0, 0, 1, buffers, word, 9, s1, s2, {1, 2, 3, 4}, 0};
    };
    struct Case {
        const char *what;
        ZV_qnode_atmsw cfg;
        ZV_U32 kind;
        ZV_status expect;
    };
    const Case cases[] = {
        {"too many buffers", shared(1, 4, 5, 65536), 6, err(ZV_ERR_QNODE_CONFIG_MISMATCH)},
        {"the first, selector 1", shared(1, 4, 5), 6, node_handle(6, 2)},
        {"another buffer count", shared(1, 4, 6, 99), 6, err(ZV_ERR_QNODE_CONFIG_MISMATCH)},
        {"the large variant", shared(1, 4, 6), 7, err(ZV_ERR_QNODE_CONFIG_MISMATCH)},
        {"selector 0 against selector 1", shared(0, 4, 6), 6, err(ZV_ERR_QNODE_CONFIG_MISMATCH)},
        {"the same word", shared(1, 4, 5), 6, err(ZV_ERR_QNODE_CONFIG_REPEATED)},
        {"another word", shared(1, 4, 6), 6, node_handle(6, 7)},
    };
    // The oversized case loses record 1 and the first good node gets 2. The next four are refused
    // against that node and lose 3 to 6, so the last lands in 7. The mismatch cases use word 6, so
    // a repeated word cannot be the cause of their refusal.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZV_qnode_atmsw cfg = c.cfg;
        EXPECT_EQ(c.expect, ZV_QNodeCreate(0, c.kind, &cfg));
    }
    // Selector, buffer count and variant all differ from the nodes of key 9 and word 5 is used
    // again, yet the create passes because agreement is checked within one key. The handle reads
    // kind 6 although kind 7 was asked for; the record's large flag keeps the difference.
    ZV_qnode_atmsw other_key = shared(0, 4, 5, 7);
    other_key.key = 10;
    EXPECT_EQ(node_handle(6, 8), ZV_QNodeCreate(0, 7, &other_key)) << "another key, large";
    EXPECT_EQ(1u, node(8).body.atmsw.large);
    EXPECT_EQ(0xFFFFu, node(8).body.atmsw.atm_index);

    /* Items 1 and 2 read the ATM module's EBM entry (tests/atm); item 2
       needs selector 2, and a chip without an ATM module has no entry. */
    ASSERT_TRUE(commit()) << std::hex << status();
    ZV_U32 out = 0;
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_QNodeStatus(node_handle(6, 2), 1, &out));
    EXPECT_EQ(err(ZV_ERR_QNODE), ZV_QNodeStatus(node_handle(6, 2), 2, &out));
    EXPECT_EQ(err(ZV_ERR_QNODE), ZV_QNodeStatus(node_handle(6, 0), 0, &out)) << "mode 0 has no FIFO";
}

TEST_F(QNodes, WeightedQueuesNameOneToFourPools)
{
    ASSERT_TRUE(up(4)) << std::hex << status();
    const ZV_handle a = pool(ZV_POOL_IW_BUFFERS, 64);
    const ZV_handle b = pool(ZV_POOL_IW_BUFFERS, 32);
    ZV_qnode_iw_weighted w{1, 5, {1, 1, 1, 1}, {a, b, a, b}};
    EXPECT_EQ(err(ZV_ERR_QNODE_CONFIG_MISMATCH), ZV_QNodeCreate(0, 15, &w));
    EXPECT_EQ(0u, table().free_head) << "refused before anything was written";
    // Unlike the refusal before it, this one comes after a record is taken, so the accepted node
    // below has index 1.
    w.num_pools = 0;
    EXPECT_EQ(err(ZV_ERR_QNODE_CONFIG_MISMATCH), ZV_QNodeCreate(0, 15, &w)) << "no weight";
    w.num_pools = 2;
    w.weight[0] = 3;
    ASSERT_EQ(node_handle(15, 1), ZV_QNodeCreate(0, 15, &w));
    const ZVI_qnode_weighted &n = node(1).body.weighted;
    // Just the two named pools count: the weights 3 and 1 make 4, and the smaller of the offsets
    // 64 and 32 is 32. The weights left in positions 2 and 3 are ignored.
    EXPECT_EQ(4u, n.weight_sum);
    EXPECT_EQ(32u, n.min_offset);
    EXPECT_EQ(b, n.pool[1]);
    EXPECT_EQ(err(ZV_ERR_RX_HWQ_QNODE_CLASS_SIZE_INCOMPATIBLE), ZV_QNodeCreate(0, 15 | ZV_QNODE_OPTION_HSPI_FBP, &w))
        << "the HSPI binding: 128-byte buffers are below the 192 bytes of class 0";
}

TEST_F(QNodes, HierarchicalQueues)
{
    // Ten pools are made in this test, more than the default limit of eight. The eight node
    // records go to six refusals and two accepted nodes.
    ASSERT_TRUE(up(8, 12)) << std::hex << status();
    const ZV_handle data = pool(ZV_POOL_IW_BUFFERS, 64, 3, 16);
    const ZV_handle internal = pool(ZV_POOL_IW_BUFFERS, 0, 2);
    const ZV_handle high = bd_pool(data, 3), high2 = bd_pool(data, 2);
    const ZV_handle low = bd_pool(data, 0), low2 = bd_pool(data, 1);
    const ZV_handle on_internal = bd_pool(internal, 3);
    // Static storage lets the lambda below name the array without capturing it, and keeps the
    // pointers stored in each group valid.
    static const ZV_U32 pair[2] = {5, 0x40};
    auto group = [](std::vector<ZV_handle> pools, ZV_U32 flags = 1) {
        ZV_qnode_iw_group g{};
        // The count keeps the full number of pools while the loop stops at the four array
        // positions. The five-pool case can thus ask for too many without writing past the arrays.
        g.num_bd_pools = static_cast<ZV_U32>(pools.size());
        for (std::size_t k = 0; k < pools.size() && k < 4; k++) {
            g.bd_pool[k] = pools[k];
            g.param[k] = pair;
        }
        g.flags = flags;
        return g;
    };
    struct Case {
        const char *what;
        ZV_U32 groups;
        ZV_qnode_iw_group g0, g1;
        ZV_status expect;
    };
    const Case cases[] = {
        {"three groups", 3, group({high}), group({low}), err(ZV_ERR_IW_HIER_QNODE_NUM_GROUPS_IN_CONFIG_ERROR)},
        {"five pools", 1, group({high, high, high, high, high}), {}, err(ZV_ERR_IW_HIER_QNODE_NUM_BD_POOLS_IN_GROUP_ERROR)},
        {"two groups, one of one pool", 2, group({high}), group({low, low2}),
         err(ZV_ERR_IW_HIERQ_NEED_AT_LEAST_2_DATA_BUFFERS_ON_GROUP)},
        {"data on internal memory", 1, group({on_internal}), {}, err(ZV_ERR_IW_HIERQ_DATA_BUFFER_ON_INTERNAL)},
        {"a buffer pool as BD pool", 1, group({data}), {}, err(ZV_ERR_IW_QNODE_BD_POOL_INCOMPATIBLE)},
        {"high priority on bus 0", 2, group({low, low2}), group({low, low2}),
         err(ZV_ERR_IW_HIGH_PRIORITY_BD_BUS_INCOMPATIBLE)},
        {"two groups", 2, group({high, high2}), group({low, low2}, 0), node_handle(14, 6)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZV_qnode_iw_hier h{c.groups, {c.g0, c.g1}, 0, {nullptr, nullptr}};
        EXPECT_EQ(c.expect, ZV_QNodeCreate(0, 14, &h));
    }
    const ZVI_qnode_record &n = node(6);
    EXPECT_EQ(0u, n.body.hier.mode);
    // The offset is that of the data pool, reached through the parents of the descriptor pools.
    EXPECT_EQ(64u, n.body.hier.min_offset);
    EXPECT_EQ(2u, n.group[0].member_count) << "the first group's pairs";
    // The index is the first word of the pair given for that pool position.
    EXPECT_EQ(5u, n.group[0].member[1].index);
    EXPECT_EQ(0u, n.group[1].member_count) << "flag word 0: no pairs";

    /* Item 0: each pool position's FBP L3 group, as the interworking commit
       gave it, and that group's buffer counter on the chip; empty positions
       read 255. The node's pools are its own, so no other node names them. */
    const ZV_handle own_high = bd_pool(data, 3), own_high2 = bd_pool(data, 2), own_low = bd_pool(data, 0);
    ZV_qnode_iw_hier one{1, {group({own_high, own_high2, own_low})}, 1, {pair, nullptr}};
    ASSERT_EQ(node_handle(14, 7), ZV_QNodeCreate(0, 14, &one));
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZV_U8 *fifo = node(7).body.hier.group[0].fifo;
    std::vector<ZV_U32> groups;
    // The commit chooses the group numbers, so they are read from the record and not assumed. Each
    // gets a different counter, 40, 41 and 42, so a status that mixed up positions would show.
    for (ZV_U32 k = 0; k < 3; k++) {
        ASSERT_NE(ZVI_QNODE_FIFO_NONE, fifo[k]) << k;
        chip.block<zsim::Fmu>().set_fbp_l3_counter(fifo[k], 40 + k);
        groups.push_back(fifo[k]);
    }
    groups.push_back(255);
    // For a hierarchical node item 0 fills this whole structure, where the other status calls here
    // pass a single word. It starts zeroed, so the 255 in empty positions must come from the call.
    ZV_qnode_hier_status st{};
    ASSERT_EQ(ZV_OK, ZV_QNodeStatus(node_handle(14, 7), 0, &st));
    EXPECT_EQ(groups,
              (std::vector<ZV_U32>{st.group[0].l3[0], st.group[0].l3[1], st.group[0].l3[2], st.group[0].l3[3]}));
    EXPECT_EQ((std::vector<ZV_U32>{40, 41, 42, 0}), (std::vector<ZV_U32>{st.group[0].counter[0], st.group[0].counter[1],
                                                                        st.group[0].counter[2], st.group[0].counter[3]}));
    EXPECT_EQ(255u, st.group[1].l3[0]) << "no second group";
    EXPECT_EQ(5u, st.group[0].value) << "the group's pair";
    EXPECT_EQ(1u, st.value) << "the node's flag word";
}

TEST_F(QNodes, MulticastQueueMakesItsOwnPoolAndTheDisplayCounts)
{
    ASSERT_TRUE(up(3)) << std::hex << status();
    ZV_qnode_iw_mcq mcq{1, 6, 0, 200, 0};
    const ZV_handle n = ZV_QNodeCreate(0, 3, &mcq);
    ASSERT_EQ(node_handle(3, 0), n);
    const ZV_handle p = node(0).body.multicast.pool;
    // The mask drops the low 18 bits, which hold the index, and leaves class, subtype and chip.
    EXPECT_EQ(0x24100000u, p & 0xFFFC0000u) << "class 9, subtype 1, chip 0";
    const ZVI_npool *slot = ZVI_PoolSlotGet(p);
    ASSERT_NE(nullptr, slot);
    EXPECT_EQ(6u, slot->count);
    // The alignment is read from the installed record because the init may have supplied its own.
    // With 128, for example, (200 + 127) / 128 is 2, giving blocks of 256 bytes.
    const ZV_U32 gap = zvi::find<zvi::slot::IwGapSize>(0)->alignment;
    EXPECT_EQ((200 + gap - 1) / gap * gap, slot->block_size) << "rounded up to the gap size";
    EXPECT_EQ(1u, slot->bus) << "virtual bus 16's";

    // Zero buffers are refused after a record is taken, so the display has one record that is
    // neither free nor created.
    ZV_qnode_iwq broken{0, 0, p};
    EXPECT_EQ(err(ZV_ERR_QNODE_CONFIG_MISMATCH), ZV_QNodeCreate(0, 2, &broken)) << "taken, not created";
    reg().display->show_counts = 1;
    reg().display->show_handles = 1;
    // The allocated count is 3, the table size given to up(), though just two records have been
    // taken. The initialized count and the handle list leave out the refused node.
    EXPECT_EQ(" Number of allocated Qnodes: 0x00000003\n"
              " Number of initialized Qnodes: 0x00000001\n"
              " Qnode handle: 0x14300000\n",
              captured([] { ZVI_QnodesDisplay(0, 0); }));
    reg().display->show_counts = 0;
    reg().display->show_handles = 0;
    // With both switches off the initialized count is still printed.
    EXPECT_EQ(" Number of initialized Qnodes: 0x00000001\n", captured([] { ZVI_QnodesDisplay(0, 0); }));
}

} // namespace
