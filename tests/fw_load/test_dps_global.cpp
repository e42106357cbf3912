// The firmware global block, the event-enable bits and the TRS
// parameter-propagation table. The block is read back from the simulated
// chip's memory at the bus address the thread arbiter was given.
#define ZVI_SOURCE "../tests/fw_load/test_dps_global"
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "core/features/zvi_dps_global.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_slots.h"
#include "fw_fixture.h"
#include "iw/pdcp/zvi_iw_pdcp.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "zdrv_firmware.h"

namespace {

// Commits the firmware's global block to a simulated chip through the driver and compares it with
// words worked out by hand. The fixture brings up firmware, creates the driver's record and points
// the queue-node block at its own array. A test then installs module records, fills nodes and
// commits, and the block is read back from chip memory at the address in the base register. Event
// bits and the TRS option gather in the record and can be set before a commit. The TRS tests reuse
// the fixture, with a bus table and register state that they put back after each refusal.
constexpr ZV_U32 kBlockWords = ZVI_DPS_GLOBAL_BYTES / 4;

/* A queue-node handle: class 5, subtype = kind, chip 0. */
constexpr ZV_handle qnode_handle(ZV_U32 kind, ZV_U32 index) { return 0x14000000u | kind << 20 | index; }

// Owns the nodes, pools and module records that the driver reaches by raw pointer, so they must
// stay in place until TearDown has finished.
class DpsGlobalTest : public FwTest {
public:
    /* The case tables below arrange through these. */
    using FwTest::register_images;
    using MemoryTest::fail_vbus;
    using MemoryTest::map;
    using DriverTest::reg;

protected:
    void SetUp() override
    {
        FwTest::SetUp();
        // The image carries both optional features. Tests of a missing feature register a plain
        // image over it.
        ASSERT_TRUE(bring_up_firmware({image_of(32, {ZVI_DPS_FEATURE_PDCP, ZVI_DPS_FEATURE_TRS_PROP})}, 2, 65536));
        ASSERT_EQ(ZVI_DpsGlobalInit(0), ZV_OK);
        // Size the vector once, before its data pointer goes into the block. Growing it later
        // could move the storage and leave block->records dangling.
        nodes_.resize(8);
        ZVI_object_block *block = zvi::find<zvi::slot::QNodes>(0);
        block->max = static_cast<ZV_U32>(nodes_.size());
        block->record_size = sizeof(ZVI_qnode_record);
        block->records = nodes_.data();
    }
    void TearDown() override
    {
        /* the records are the test's own: the driver release frees only the modules' */
        (void)zvi::install<zvi::slot::Pdcp>(ZVI_SITE, 0, nullptr);
        FwTest::TearDown();
    }

public:
    ZVI_dps_global *record() { return zvi::find<zvi::slot::DpsGlobal>(0); }
    // Read from the register on each call, so a test sees the unset value before a commit and the
    // real address after it.
    ZV_U32 block_bus() { return ZVI_TaResBGet(ta(), ZVI_DPS_GLOBAL_TA_BASE); }

    /* The block as the chip holds it. */
    std::array<ZV_U32, kBlockWords> block_words()
    {
        std::array<ZV_U32, kBlockWords> w{};
        for (ZV_U32 i = 0; i < kBlockWords; ++i)
            w[i] = chip_word(ZVI_DPS_GLOBAL_VBUS, block_bus() + 4 * i);
        return w;
    }

    /* The block's expected content without any optional module: the
       memory-bus ranges that the platform describes, 1 at byte 8. */
    std::array<ZV_U32, kBlockWords> plain_block()
    {
        // Words 32-35 hold the four bus starts and words 36-39 the matching ends, each one past
        // the last byte. Bus 3 takes its size from the constant, not from the simulated layout.
        std::array<ZV_U32, kBlockWords> w{};
        w[2] = 1;
        for (ZV_U32 bus = 0; bus < 4; ++bus) {
            const zsim::BusLayout &l = chip.layout().bus[bus];
            const ZV_U32 size = bus == 3 ? 0x2000000u : l.size; /* the platform's host-memory bank */
            w[32 + bus] = l.start;
            w[36 + bus] = l.start + size;
        }
        return w;
    }

    void set_byte(std::array<ZV_U32, kBlockWords> &w, ZV_U32 offset, ZV_U8 value)
    {
        // Bytes count from the most significant end of a word. Offset 69 falls in word 17 with 69
        // % 4 = 1, so the shift is 16 and the value lands in bits 16-23.
        const ZV_U32 shift = 8 * (3 - offset % 4);
        w[offset / 4] = (w[offset / 4] & ~(0xFFu << shift)) | ZV_U32{value} << shift;
    }

    /* Nothing of a failed commit is left: no block, no base register. */
    void expect_no_block()
    {
        // Both places are checked because the driver's record and the chip's register could
        // disagree after a partial failure.
        EXPECT_EQ(record()->block, 0u);
        EXPECT_EQ(block_bus(), ZVI_TA_BASE_UNSET(ZVI_DPS_GLOBAL_TA_BASE));
    }

    // Sets just these two fields. Whatever else the entry held stays, so a test that reuses a node
    // must clear it first.
    ZVI_qnode_record &node(ZV_U32 i, ZV_U16 kind)
    {
        nodes_[i].in_use = 1;
        nodes_[i].kind = kind;
        return nodes_[i];
    }

    // Copies without a bounds check. Cases that need too many groups or members therefore raise
    // the count afterwards instead of passing longer lists.
    void hierarchical(ZV_U32 i, std::vector<std::vector<ZVI_qnode_member>> groups)
    {
        ZVI_qnode_record &n = node(i, ZVI_QNODE_KIND_IW_HIER);
        n.group_count = static_cast<ZV_U32>(groups.size());
        for (ZV_U32 g = 0; g < groups.size(); ++g) {
            n.group[g].member_count = static_cast<ZV_U32>(groups[g].size());
            for (ZV_U32 m = 0; m < groups[g].size(); ++m)
                n.group[g].member[m] = groups[g][m];
        }
    }

    // The code of the latest raised error. Later successful calls do not clear it.
    ZV_U32 error() { return raised().last().code; }

    std::vector<ZVI_qnode_record> nodes_;
    ZVI_npool pool_a_{}, pool_b_{};
    ZVI_pdcp_record pdcp_{};
    ZVI_atm_record atm_{};
};

/* ---- the block ------------------------------------------------------------------ */

TEST_F(DpsGlobalTest, ABlockWithEverySource)
{
    // Set before the block exists, so the commit has to carry the event word from the record into
    // word 0.
    ASSERT_EQ(ZVI_DpsConfigureEvents(0, 0, 1), ZV_OK);
    atm_ = ZVI_atm_record{};
    atm_.turnaround_table = 0x00345678;
    atm_.modes = ZVI_ATM_MODE_TURNAROUND;
    ASSERT_EQ(zvi::install<zvi::slot::Atm>(ZVI_SITE, 0, &atm_), ZV_OK);

    // The two sizes differ so that the result shows which pool was used. The weighted node must
    // report pool2's 0x180, and 0x1234 must not appear anywhere.
    pool_a_.block_size = 0x1234;
    pool_b_.block_size = 0x180;
    ZVI_qnode_record &first = node(0, ZVI_QNODE_KIND_IW);
    first.fifo = 7;
    first.pool = &pool_a_;
    ZVI_qnode_record &second = node(1, ZVI_QNODE_KIND_IW_WEIGHTED);
    second.fifo = 9;
    second.pool = &pool_a_;
    second.pool2 = &pool_b_;
    // The handle's kind and index select the node: qnode_handle(15, 1) is 0x14F00001, which leads
    // to nodes_[1].
    pdcp_.qnode = qnode_handle(2, 0);
    pdcp_.qnode2 = qnode_handle(15, 1);
    ASSERT_EQ(zvi::install<zvi::slot::Pdcp>(ZVI_SITE, 0, &pdcp_), ZV_OK);

    // Entry 0 is fed by two groups of this node and by node 3: 0x01, 0x10 and 0x02 combine to
    // 0x13.
    hierarchical(2, {{{0, 0x01}, {63, 0x80}}, {{0, 0x10}, {5, 0xFF}}});
    hierarchical(3, {{{0, 0x02}}});
    // Entries 1 and 2 are named just by the nodes that must be skipped. Reading either node would
    // turn byte 65 or 66 into 0xFF and fail the comparison.
    hierarchical(4, {{{1, 0xFF}}});
    nodes_[4].in_use = 0; /* not created: not read */
    node(5, ZVI_QNODE_KIND_IW).group_count = 1;
    nodes_[5].group[0] = {1, {{2, 0xFF}}}; /* not hierarchical: not read */

    ASSERT_EQ(ZVI_DpsGlobalCommit(0), ZV_OK);

    // The whole block is compared, so a stray write to any other word fails too. The byte table
    // starts at byte 64, which is word 16.
    std::array<ZV_U32, kBlockWords> expected = plain_block();
    expected[0] = ZVI_DPS_EVENT_CLASS16 | ZVI_DPS_EVENT_CLASS21;
    expected[2] = 0x00345678;
    expected[6] = 7;
    expected[12] = 9u << 16 | 0x180;
    set_byte(expected, 64 + 0, 0x13);
    set_byte(expected, 64 + 5, 0xFF);
    set_byte(expected, 64 + 63, 0x80);
    EXPECT_EQ(block_words(), expected);

    const ZV_U32 bus = block_bus();
    EXPECT_EQ(bus % ZVI_DPS_GLOBAL_ALIGN, 0u);
    // The register holds a bus address, while the record adds the virtual bus's offset to it. The
    // two values are not interchangeable.
    EXPECT_EQ(record()->block, bus + ZVI_MemoryOffsetOfVirtualBus(map(), ZVI_DPS_GLOBAL_VBUS));
}

TEST_F(DpsGlobalTest, WithoutOptionalModulesOnlyTheBusRangesAreSet)
{
    ASSERT_EQ(ZVI_DpsGlobalCommit(0), ZV_OK);
    EXPECT_EQ(block_words(), plain_block());
}

TEST_F(DpsGlobalTest, TurnaroundTableOnlyWhenEnabled)
{
    atm_ = ZVI_atm_record{};
    atm_.turnaround_table = 0x00345678;
    // The table address is present but a different mode flag is set, so word 2 must keep its plain
    // value of 1.
    atm_.modes = ZVI_ATM_MODE_TURNAROUND_GLOBAL;
    ASSERT_EQ(zvi::install<zvi::slot::Atm>(ZVI_SITE, 0, &atm_), ZV_OK);
    ASSERT_EQ(ZVI_DpsGlobalCommit(0), ZV_OK);
    EXPECT_EQ(block_words()[2], 1u);
}

TEST_F(DpsGlobalTest, PdcpFirstNodeNeedsItsFeature)
{
    // Without the feature the first node's fifo 7 is left out and word 6 stays 0. The second node
    // does not depend on it: fifo 8 and block size 0x200 give 0x00080200.
    ASSERT_TRUE(register_images({image_of(32)}));
    pool_a_.block_size = 0x200;
    node(0, ZVI_QNODE_KIND_IW).fifo = 7;
    node(1, ZVI_QNODE_KIND_IW).fifo = 8;
    nodes_[1].pool = &pool_a_;
    pdcp_.qnode = qnode_handle(2, 0);
    pdcp_.qnode2 = qnode_handle(2, 1);
    ASSERT_EQ(zvi::install<zvi::slot::Pdcp>(ZVI_SITE, 0, &pdcp_), ZV_OK);
    ASSERT_EQ(ZVI_DpsGlobalCommit(0), ZV_OK);
    EXPECT_EQ(block_words()[6], 0u);
    EXPECT_EQ(block_words()[12], 8u << 16 | 0x200);
}

TEST_F(DpsGlobalTest, RefusedSourcesLeaveNoBlock)
{
    struct Case {
        const char *what;
        // A plain function pointer, so the lambdas cannot capture and reach the fixture through
        // their argument. That is why its helpers are public.
        void (*arrange)(DpsGlobalTest &);
        ZV_U32 code;
    };
    const Case cases[] = {
        {"PDCP second node of kind 4",
         [](DpsGlobalTest &t) {
             // The node does have a pool, so the refusal can come from its kind alone.
             t.node(1, ZVI_QNODE_KIND_IW_OVERFLOW).pool = &t.pool_a_;
             t.pdcp_.qnode2 = qnode_handle(4, 1);
             zvi::install<zvi::slot::Pdcp>(ZVI_SITE, 0, &t.pdcp_);
         },
         ZV_ERR_CONFIG},
        {"PDCP second node without a pool",
         [](DpsGlobalTest &t) {
             t.node(1, ZVI_QNODE_KIND_IW_WEIGHTED);
             t.pdcp_.qnode2 = qnode_handle(15, 1);
             zvi::install<zvi::slot::Pdcp>(ZVI_SITE, 0, &t.pdcp_);
         },
         ZV_ERR_CONFIG},
        {"index 64", [](DpsGlobalTest &t) { t.hierarchical(0, {{{64, 1}}}); }, ZV_ERR_CONFIG},
        {"index far beyond", [](DpsGlobalTest &t) { t.hierarchical(0, {{{63, 1}}, {{0x1000, 1}}}); }, ZV_ERR_CONFIG},
        {"value 256", [](DpsGlobalTest &t) { t.hierarchical(0, {{{3, 0x100}}}); }, ZV_ERR_CONFIG},
        {"three groups", [](DpsGlobalTest &t) { t.hierarchical(0, {{{1, 1}}}), t.nodes_[0].group_count = 3; },
         ZV_ERR_CONFIG},
        {"nine members", [](DpsGlobalTest &t) { t.hierarchical(0, {{{1, 1}}}), t.nodes_[0].group[0].member_count = 9; },
         ZV_ERR_CONFIG},
        {"no chip memory", [](DpsGlobalTest &t) { t.fail_vbus(ZVI_DPS_GLOBAL_VBUS, 0); },
         ZV_ERR_DPS_GLOBAL_TBL_ALLOCATION},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Undo the previous case before arranging the next. Leftover groups, an installed PDCP
        // record or a pending allocation failure would make the commit fail for the wrong reason.
        for (ZVI_qnode_record &n : nodes_)
            n = ZVI_qnode_record{};
        zvi::install<zvi::slot::Pdcp>(ZVI_SITE, 0, nullptr);
        ZVI_MemoryTestFailReset();
        raised().clear();
        c.arrange(*this);
        EXPECT_EQ(ZVI_DpsGlobalCommit(0), ZV_STATUS_OF(c.code));
        EXPECT_EQ(error(), c.code);
        expect_no_block();
    }
}

TEST_F(DpsGlobalTest, TheLastValidByteTableEntryIsWritten)
{
    // Entry 63 is byte 127, the low byte of word 31. Word 32, the first bus start, lies right
    // behind it and must not change.
    hierarchical(0, {{{63, 0xFF}}});
    ASSERT_EQ(ZVI_DpsGlobalCommit(0), ZV_OK);
    EXPECT_EQ(block_words()[31], 0xFFu);
    EXPECT_EQ(block_words()[32], plain_block()[32]);
}

TEST_F(DpsGlobalTest, ParameterTableNeedsTheBlock)
{
    // There is no block to write to before the commit, so the call is refused. Afterwards word 4
    // holds the start and word 5 the end: 0x1000 + 0x40 = 0x1040.
    EXPECT_EQ(ZVI_DpsGlobalParamTableUpdate(0, 0x1000, 0x40), ZV_STATUS_OF(ZV_ERR_ZDRV));
    ASSERT_EQ(ZVI_DpsGlobalCommit(0), ZV_OK);
    ASSERT_EQ(ZVI_DpsGlobalParamTableUpdate(0, 0x1000, 0x40), ZV_OK);
    EXPECT_EQ(block_words()[4], 0x1000u);
    EXPECT_EQ(block_words()[5], 0x1040u);
}

/* ---- event bits ------------------------------------------------------------------ */

TEST_F(DpsGlobalTest, EventBitsBeforeAndAfterTheCommit)
{
    struct Step {
        ZV_U32 event_class, action;
        ZV_status status;
        ZV_U32 word;
    };
    // Each step builds on the word left by the one before. Class 16 owns 0x80000000, class 21 owns
    // 0x40000000 and class 0 switches both. A refused action leaves the word as it was, and the
    // last step returns it to 0 for the next pass.
    const Step steps[] = {
        {0, 1, ZV_OK, 0xC0000000u},
        {16, 0, ZV_OK, 0x40000000u},
        {21, 0, ZV_OK, 0},
        {21, 1, ZV_OK, 0x40000000u},
        {5, 1, ZV_OK, 0x40000000u},  /* a class without bits */
        {16, 2, ZV_STATUS_OF(ZV_ERR_INVALID_EVENT_ACTION), 0x40000000u},
        {16, 1, ZV_OK, 0xC0000000u},
        {0, 0, ZV_OK, 0},
    };
    // The first pass changes the record alone. The second must also reach the committed block in
    // chip memory at each step.
    for (bool committed : {false, true}) {
        for (const Step &s : steps) {
            SCOPED_TRACE(testing::Message() << (committed ? "after" : "before") << " commit, class " << s.event_class
                                            << " action " << s.action);
            EXPECT_EQ(ZVI_DpsConfigureEvents(0, s.event_class, s.action), s.status);
            EXPECT_EQ(record()->event_word, s.word);
            if (committed) {
                EXPECT_EQ(block_words()[0], s.word);
            }
        }
        if (!committed) {
            // Gives the commit a nonzero word to carry over, then clears it so that the second
            // pass starts from 0 again.
            ASSERT_EQ(ZVI_DpsConfigureEvents(0, 21, 1), ZV_OK);
            ASSERT_EQ(ZVI_DpsGlobalCommit(0), ZV_OK);
            EXPECT_EQ(block_words()[0], 0x40000000u);
            ASSERT_EQ(ZVI_DpsConfigureEvents(0, 21, 0), ZV_OK);
        }
    }
    EXPECT_EQ(error(), ZV_ERR_INVALID_EVENT_ACTION);
}

TEST_F(DpsGlobalTest, EventsNeedTheRecord)
{
    ZVI_DpsGlobalRelease(0);
    EXPECT_EQ(ZVI_DpsConfigureEvents(0, 0, 1), ZV_STATUS_OF(ZV_ERR_ZDRV));
    EXPECT_EQ(ZVI_DpsGlobalCommit(0), ZV_STATUS_OF(ZV_ERR_ZDRV));
}

TEST_F(DpsGlobalTest, ASecondInitReplacesTheRecord)
{
    // A set event makes the replacement visible: had the old record been kept, event_word would
    // not be 0.
    ASSERT_EQ(ZVI_DpsConfigureEvents(0, 0, 1), ZV_OK);
    ASSERT_EQ(ZVI_DpsGlobalInit(0), ZV_OK);
    EXPECT_EQ(record()->event_word, 0u);
    EXPECT_EQ(record()->options, 0u);
}

/* ---- TRS parameter propagation ----------------------------------------------------- */

class TrsPropTest : public DpsGlobalTest {
public:
    void SetUp() override
    {
        DpsGlobalTest::SetUp();
        restore();
    }
    /* Virtual bus 44 with virtual bus 28 (which follows virtual bus 2), no SED
       mode, firmware with feature 224. */
    void restore()
    {
        // Puts back everything a refusal case may alter: the bus table, the SED register and the
        // registered image. A new case that changes other state has to be undone here as well.
        Table t = default_table();
        t[ZVI_TRS_PROP_VBUS] = ZV_bus_bank{2, 0};
        ASSERT_EQ(ZVI_MemoryVirtualBusesSet(map(), t.data()), ZV_OK);
        reg().os_enet_usage = 0;
        ASSERT_TRUE(register_images({image_of(32, {ZVI_DPS_FEATURE_PDCP, ZVI_DPS_FEATURE_TRS_PROP})}));
    }
    // The parameter hides the fixture's chip_word() reader inside this method.
    ZV_status init(ZV_U32 mode, ZV_U32 chip_word = 0x10000000u)
    {
        ZV_feature_parameters_propagation config{mode};
        return ZVI_TrsPropParamsInit(chip_word, &config);
    }
    ZV_U32 table_bus() { return ZVI_TaResBGet(ta(), ZVI_TRS_PROP_TA_BASE); }
};

TEST_F(TrsPropTest, ModeOneLaysOutAClearedWordPerTrs)
{
    /* Leave dirt where the table will be laid out: the internal bank hands
       out its memory in order. */
    const ZVI_vbank_memory *bank = ZVI_RegistryGlobalLockVBankMemObj(vbank_of(ZVI_TRS_PROP_VBUS));
    ASSERT_EQ(bank->kind, ZVI_VBANK_MEMORY_BUMP);
    // The next allocation starts at the current position rounded up to a multiple of 4; 0x1001,
    // for example, becomes 0x1004.
    const ZV_U32 dirty = (bank->current + 3) & ~3u;
    for (ZV_U32 i = 0; i < 64; ++i)
        chip.set_mem32(bus_of(ZVI_TRS_PROP_VBUS), dirty + 4 * i, 0xFFFFFFFF);

    ASSERT_EQ(init(1), ZV_OK);
    // Init just records the option. The table is allocated and its base register set by the
    // commit.
    EXPECT_EQ(record()->options & ZVI_DPS_OPTION_TRS_PROP, ZVI_DPS_OPTION_TRS_PROP);
    ASSERT_EQ(ZVI_TrsPropParamsCommit(0), ZV_OK);
    // The table must lie exactly on the dirtied words, otherwise reading zeros would not prove
    // that the commit cleared them.
    ASSERT_EQ(table_bus(), dirty);
    for (ZV_U32 i = 0; i < 64; ++i)
        EXPECT_EQ(chip_word(ZVI_TRS_PROP_VBUS, dirty + 4 * i), 0u) << i;
}

TEST_F(TrsPropTest, ModeZeroLaysOutNothing)
{
    // Mode 0 is valid and its commit succeeds, but the base register stays unset.
    ASSERT_EQ(init(0), ZV_OK);
    ASSERT_EQ(ZVI_TrsPropParamsCommit(0), ZV_OK);
    EXPECT_EQ(table_bus(), ZVI_TA_BASE_UNSET(ZVI_TRS_PROP_TA_BASE));
}

TEST_F(TrsPropTest, Refusals)
{
    struct Case {
        const char *what;
        void (*arrange)(TrsPropTest &);
        ZV_U32 mode;
        ZV_U32 code;
    };
    // Some cases break two rules to pin the order of checks. Mode 7 is itself invalid, yet the bus
    // error is the one reported, and SED mode is refused even with mode 0.
    const Case cases[] = {
        {"virtual bus 44 on another bank, checked before the mode",
         [](TrsPropTest &t) { ASSERT_EQ(ZVI_MemoryVirtualBusesSet(t.map(), default_table().data()), ZV_OK); }, 7,
         ZV_ERR_TRS_PROPAGATED_PARAMS_BUS_DIFF_FROM_GLOBAL_TCPT_BUS},
        {"mode 2", [](TrsPropTest &) {}, 2, ZV_ERR_UNSUPPORTED_COMMAND},
        {"SED mode", [](TrsPropTest &t) { t.reg().os_enet_usage = 1; }, 1, ZV_ERR_TRS_PROPAGATED_PARAMS_SED_IS_ENABLED},
        {"SED mode, mode 0", [](TrsPropTest &t) { t.reg().os_enet_usage = 1; }, 0,
         ZV_ERR_TRS_PROPAGATED_PARAMS_SED_IS_ENABLED},
        {"no feature 224", [](TrsPropTest &t) { ASSERT_TRUE(t.register_images({image_of(32)})); }, 1,
         ZV_ERR_DPS_FEATURE_UNAVAILABLE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange(*this);
        // Cleared after arranging, so that just the errors raised by init() are examined.
        raised().clear();
        EXPECT_EQ(init(c.mode), ZV_STATUS_OF(c.code));
        EXPECT_EQ(error(), c.code);
        EXPECT_EQ(record()->options, 0u);
        restore();
    }
}

TEST_F(TrsPropTest, NoRecordGiven)
{
    EXPECT_EQ(ZVI_TrsPropParamsInit(0, nullptr), ZV_STATUS_OF(ZV_ERR_NULL_PTR));
}

TEST_F(TrsPropTest, NoChipMemoryForTheTable)
{
    ASSERT_EQ(init(1), ZV_OK);
    // Armed after init() has succeeded, so the failure hits the table's allocation in the commit.
    fail_vbus(ZVI_TRS_PROP_VBUS, 0);
    EXPECT_EQ(ZVI_TrsPropParamsCommit(0), ZV_STATUS_OF(ZV_ERR_DPS_GLOBAL_TBL_ALLOCATION));
    EXPECT_EQ(table_bus(), ZVI_TA_BASE_UNSET(ZVI_TRS_PROP_TA_BASE));
}

} // namespace
