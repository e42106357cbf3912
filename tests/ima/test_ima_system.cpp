// The IMA system: the create's checks and derived values, extend, delete,
// the commit's engine memory, the command queue and the group sets.
#include <vector>

#include "core/memory/zvi_memory.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "ima/ima_fixture.h"
#include "layer_2/atm/gbond/zvi_gbond.h"
#include "layer_2/atm/ima/zvi_ima_common_data.h"
#include "support/error_capture.h"
#include "support/invariants.h"
#include "zdrv_gbond.h"

namespace {

class ImaSystemTest : public ImaTest {};

/* VC range lists: each list ended by {0xFFFF, 0}. */
const ZV_ima_vc_range kImaOneRange[] = {{0, 1, 32, 63}, {0xFFFF, 0, 0, 0}};
const ZV_ima_vc_range kImaTwoRanges[] = {{0, 1, 32, 63}, {2, 2, 32, 63}, {0xFFFF, 0, 0, 0}};
const ZV_ima_vc_range kImaTwoLists[] = {{0, 1, 32, 63}, {0xFFFF, 0, 0, 0}, {2, 2, 32, 63}, {0xFFFF, 0, 0, 0}};
// The create counts ranges over all lists and wants as many as there are lists. This array has an
// empty list and then two ranges in one list, 2 for 2, and passes.
const ZV_ima_vc_range kImaEmptyThenTwo[] = {{0xFFFF, 0, 0, 0}, {0, 1, 32, 63}, {2, 2, 32, 63}, {0xFFFF, 0, 0, 0}};

// One row of the create table. tweak changes a configuration that is otherwise accepted, so the
// expected code follows from that change alone.
struct CreateCase {
    const char *what;
    std::function<void(ZV_ima_system &)> tweak;
    ZV_U32 code; /* 0: created */
};

// GoogleTest finds this by argument-dependent lookup and prints the row's text on a failure;
// without it the parameter would appear as raw bytes.
void PrintTo(const CreateCase &c, std::ostream *os) { *os << c.what; }

class ImaCreateTable : public ImaTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(ImaCreateTable, RefusesOrCreates)
{
    ASSERT_TRUE(init());
    ZV_ima_system c = system_config();
    GetParam().tweak(c);
    const ZV_handle h = ZV_ImaSystemCreate(0, &c);
    if (GetParam().code == 0) {
        EXPECT_EQ(system(), h);
        EXPECT_EQ(1u, ima().created);
    } else {
        EXPECT_EQ(err(GetParam().code), h);
        // Either outcome of a refusal is accepted: no record at all, or a record whose created
        // flag is clear.
        const ZVI_ima_system *s = zvi::find<zvi::slot::Ima>(0);
        EXPECT_TRUE(!s || !s->created) << "a refused create leaves no created system";
    }
}

// Limits are tested from both sides: ticks of 19 and 20 ms, 500 and 501 ms, 168 and 169 groups.
// Where another setting would fail first, the row moves it too, so that the intended check
// decides: at a 500-ms tick the alarm times become 500 and 1000 ms, whole ticks, and 169 groups
// come with 200 links so as not to fail for outnumbering them. A tick of 30 ms lies within the
// limits and 300 ms is ten of it, yet the tick itself is refused.
INSTANTIATE_TEST_SUITE_P(
    Ima, ImaCreateTable,
    ::testing::Values(
        CreateCase{"tick 19", [](ZV_ima_system &c) { c.tick_period = 19; }, ZV_ERR_IMA_SYSTEM_INVALID_TICK_PERIOD},
        CreateCase{"tick 20", [](ZV_ima_system &c) { c.tick_period = 20, c.alarm_set_time = 300; }, 0},
        CreateCase{"tick 30", [](ZV_ima_system &c) { c.tick_period = 30; }, ZV_ERR_IMA_SYSTEM_INVALID_TICK_PERIOD},
        CreateCase{"tick 500",
                   [](ZV_ima_system &c) { c.tick_period = 500, c.alarm_set_time = 500, c.alarm_clear_time = 1000; },
                   0},
        CreateCase{"tick 501", [](ZV_ima_system &c) { c.tick_period = 501; }, ZV_ERR_IMA_SYSTEM_INVALID_TICK_PERIOD},
        CreateCase{"alarm 0", [](ZV_ima_system &c) { c.alarm_set_time = 0; }, ZV_ERR_IMA_SYSTEM_INVALID_ALARM_PERIOD},
        CreateCase{"alarm 250 on a 100-ms tick", [](ZV_ima_system &c) { c.alarm_clear_time = 250; },
                   ZV_ERR_IMA_SYSTEM_INVALID_ALARM_PERIOD},
        CreateCase{"169 groups", [](ZV_ima_system &c) { c.max_groups = 169, c.max_links = 200; },
                   ZV_ERR_IMA_ILLEGAL_N_GROUPS},
        CreateCase{"168 groups", [](ZV_ima_system &c) { c.max_groups = 168, c.max_links = 200; }, 0},
        CreateCase{"no group", [](ZV_ima_system &c) { c.max_groups = 0; }, ZV_ERR_IMA_ILLEGAL_N_GROUPS},
        CreateCase{"more groups than links", [](ZV_ima_system &c) { c.max_groups = 9; },
                   ZV_ERR_IMA_NUM_GROUPS_GREATER_THAN_NUM_LINKS},
        CreateCase{"256 links: link numbers travel in 8 bits", [](ZV_ima_system &c) { c.max_links = 256; },
                   ZV_ERR_CONFIG},
        CreateCase{"event queue 4", [](ZV_ima_system &c) { c.event_queue = 4; }, ZV_ERR_IMA_SYSTEM_INVALID_EVENT_QUEUE},
        CreateCase{"interface 20", [](ZV_ima_system &c) { c.port_interface = 20; }, ZV_ERR_CONFIG},
        CreateCase{"cell period of no whole microsecond", [](ZV_ima_system &c) { c.cell_period = 0x8000; },
                   ZV_ERR_IMA_ILLEGAL_CELL_PERIOD},
        CreateCase{"cell period 0", [](ZV_ima_system &c) { c.cell_period = 0; }, ZV_ERR_IMA_ILLEGAL_CELL_PERIOD},
        CreateCase{"bandwidth of 255 bit/s gives no cell clock", [](ZV_ima_system &c) { c.cell_period = 0x800000FFu; },
                   ZV_ERR_IMA_ILLEGAL_CELL_PERIOD},
        CreateCase{"one VC range list of one range",
                   [](ZV_ima_system &c) { c.vc_range_list_count = 1, c.vc_range_lists = kImaOneRange; }, 0},
        CreateCase{"two lists of one range each",
                   [](ZV_ima_system &c) { c.vc_range_list_count = 2, c.vc_range_lists = kImaTwoLists; }, 0},
        CreateCase{"one list of two ranges: the entries must number the lists",
                   [](ZV_ima_system &c) { c.vc_range_list_count = 1, c.vc_range_lists = kImaTwoRanges; },
                   ZV_ERR_CONFIG},
        CreateCase{"an empty list and a list of two ranges: two entries for two lists",
                   [](ZV_ima_system &c) { c.vc_range_list_count = 2, c.vc_range_lists = kImaEmptyThenTwo; }, 0},
        CreateCase{"a delay beyond 32,768 cells",
                   [](ZV_ima_system &c) { c.cell_period = 0x80000000u | 100000000u, c.max_differential_delay = 32769; },
                   ZV_ERR_IMA_ILLEGAL_MAX_DELAY}));

TEST_F(ImaSystemTest, DelayBufferDepthFollowsTheDelayInCells)
{
    // The depth is the delay rounded up to a power of two: 100 cells get 128, 129 cells need 256.
    // mask is depth - 1, and shift is the exponent plus 6: 256 is 2^8, so 14; 32,768 is 2^15, so
    // 21.
    const struct {
        ZV_U16 cells, depth, shift, mask;
    } cases[] = {{100, 128, 13, 127}, {128, 128, 13, 127}, {129, 256, 14, 255}, {32768, 32768, 21, 32767}};
    for (const auto &k : cases) {
        ASSERT_TRUE(init());
        ZV_ima_system c = system_config();
        c.cell_period = 0x80000000u | 15000000u; /* a bandwidth: the delay is in cells */
        c.max_differential_delay = k.cells;
        ASSERT_EQ(system(), ZV_ImaSystemCreate(0, &c)) << k.cells;
        EXPECT_EQ(k.depth, ima().depth) << k.cells;
        EXPECT_EQ(k.shift, ima().shift) << k.cells;
        EXPECT_EQ(k.mask, ima().mask) << k.cells;
        EXPECT_EQ(15000000u, ima().bandwidth);
        // A second create on the same chip is refused as a duplicate, so the loop rebuilds the
        // fixture for the next row. It ends on SetUp(), which leaves the fixture ready for
        // GoogleTest's own TearDown().
        TearDown();
        SetUp();
    }
}

TEST_F(ImaSystemTest, TimingAndBandwidthFromThePeriod)
{
    ASSERT_TRUE(init());
    ZV_ima_system c = system_config();
    ASSERT_EQ(system(), ZV_ImaSystemCreate(0, &c));
    const ZVI_ima_system &s = ima();
    // The product is divided before it is scaled: 3,392,000 / 220 = 15,418, times 1,000 =
    // 15,418,000 bit/s. Eight links take 8 x 1,927,000 = 15,416,000, so rounding leaves 2,000 over
    // and the eighth link fits.
    EXPECT_EQ(8u * 424000u / 220u * 1000u, s.bandwidth) << "eight links of 220-us cells";
    EXPECT_EQ(s.bandwidth, s.remaining);
    EXPECT_EQ(25u * 1000u / 220u, s.max_delay_cells);
    EXPECT_EQ(10u, s.ticks_per_second);
    EXPECT_EQ(0u, s.ts_per_tick % 2) << "rounded down to even";
    EXPECT_EQ(3u, s.alarm_set) << "300 ms in 100-ms ticks";
    EXPECT_EQ(10u, s.alarm_clear);
    /* The simulated chip's system clock K is 450 MHz and its BRG factors are 1:
       N = (K >> 8) x 424 / ((B + B / 64) >> 8) with B = 15,418,000 bit/s;
       O = the high word of K x 1,125,899,906, >> 2 = 29,491,199 (one below
       K x 65,536 / 10^6); scale = (O / N) << 12 + ((O mod N) << 12) / N. */
    EXPECT_EQ(12184u, s.cell_clock_count);
    EXPECT_EQ(12184u, ima().head.brg_divisor);
    // With N = 12,184, O / N is 2,420 with 5,919 over; 2,420 << 12 is 9,912,320 and (5,919 << 12)
    // / N is 1,989, together 9,914,309.
    EXPECT_EQ(9914309u, s.cell_period_scale);
    EXPECT_EQ(4u, s.interface_index);
    EXPECT_EQ(8u, s.links_per_interface[4]);
}

TEST_F(ImaSystemTest, DuplicateAndExtendAndLinkBases)
{
    ASSERT_TRUE(init());
    ZV_ima_system c = system_config();
    c.max_links = 4;
    ASSERT_EQ(system(), ZV_ImaSystemCreate(0, &c));
    EXPECT_EQ(err(ZV_ERR_DUPLICATE), ZV_ImaSystemCreate(0, &c));

    // An extension names an interface and its number of links. The refused calls in between must
    // add nothing: 4 + 8 + 6 = 18 links, with interface 0 based at 4 and interface 1 at 4 + 8 =
    // 12.
    ZV_ima_system_extend e{5, 2};
    EXPECT_EQ(err(ZV_ERR_IMA_EXTEND_PORT_IN_USE), ZV_ImaSystemExtend(system(), &e))
        << "every TDM interface shares the creating interface's index";
    e = {0, 8};
    EXPECT_EQ(ZV_OK, ZV_ImaSystemExtend(0x50000001u, &e)) << "any index of class 20 names the system";
    e = {1, 6};
    EXPECT_EQ(ZV_OK, ZV_ImaSystemExtend(system(), &e));
    e = {20, 1};
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_ImaSystemExtend(system(), &e));
    // The class sits from bit 26 up: 0x50000001 >> 26 is 20, the class of the system, and
    // 0x54000028 >> 26 is 21, so this handle is refused.
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_ImaSystemExtend(0x54000028u, &e));
    EXPECT_EQ(18u, ima().total_links);
    EXPECT_EQ(4u, ima().first_link[0]) << "UPI port 1 after the TDM links";
    EXPECT_EQ(12u, ima().first_link[1]);

    ZV_U32 link = 0, mode = 9, phy = 0;
    ASSERT_EQ(ZV_OK, ZVI_ImaLinkPort(0x10100000u | (395 + 5), &link, &mode, &phy));
    EXPECT_EQ(17u, link) << "PHY 5 of UPI port 2";
    EXPECT_EQ(5u, phy);
    EXPECT_EQ(3u, mode) << "UPI port 2 is not in mode 9";
    ASSERT_EQ(ZV_OK, ZVI_ImaLinkPort(device(2), &link, &mode, &phy));
    EXPECT_EQ(2u, link);
    EXPECT_EQ(0u, mode);
    EXPECT_EQ(err(ZV_ERR_IMA_ILLEGAL_LINK_DEVICE), ZVI_ImaLinkPort(0x10000000u | 100, &link, &mode, &phy));
}

/* G.bond publishes its group tables through the thread-arbiter bases the
   IMA engine finds its memory by: the second of the two systems on a chip
   is refused at its create, whichever comes first, and takes nothing; the
   first goes on (the IMA engine executes its commands). */
TEST_F(ImaSystemTest, ImaAndGbondRefuseEachOtherOnOneChip)
{
    ZV_gbond_atm_system gbond{};
    gbond.max_groups = gbond.max_links = 2;
    gbond.seq_table_mode = 1;
    gbond.upi_ports = 1;
    gbond.fbp_buffers = 16;
    gbond.timeout_period = 1000;
    const ZV_ima_system c = system_config();
    for (bool ima_first : {true, false}) {
        SCOPED_TRACE(ima_first ? "IMA first" : "G.bond first");
        ASSERT_TRUE(init());
        if (ima_first) {
            ASSERT_EQ(system(), ZV_ImaSystemCreate(0, &c));
            EXPECT_EQ(err(ZV_ERR_RESOURCE_CONFLICT), ZV_GbondAtmSystemCreate(0, &gbond));
            EXPECT_EQ(err(ZV_ERR_RESOURCE_CONFLICT), ZVI_GbondAtmModuleInit(0, &gbond)) << "the module road too";
            EXPECT_EQ(nullptr, zvi::find<zvi::slot::Gbond>(0)) << "no G.bond record installed";
            ASSERT_TRUE(commit());
            ZV_ima_group g = group_config();
            const ZV_handle group = ZV_ImaGroupCreate(system(), &g);
            ASSERT_EQ(group_handle(0), group);
            // The command goes into slot 0 with bit 31 set, and the engine clears that bit once it
            // has run it. A cleared bit after 10 us shows that the engine still finds its memory.
            ASSERT_EQ(ZV_OK, ZV_ImaGroupModifyScci(group, 1));
            chip.advance_us(10);
            EXPECT_EQ(0u, slot_word(0, 0) & 0x80000000u) << "the engine executed the command";
        } else {
            ASSERT_EQ(0x8C100029u, ZV_GbondAtmSystemCreate(0, &gbond));
            EXPECT_EQ(err(ZV_ERR_RESOURCE_CONFLICT), ZV_ImaSystemCreate(0, &c));
            EXPECT_EQ(nullptr, zvi::find<zvi::slot::Ima>(0)) << "no IMA record installed";
            EXPECT_EQ(ZV_OK, ZVI_ImaSystemCommit(0)) << "no IMA system to lay out";
        }
        TearDown();
        SetUp();
    }
}

TEST_F(ImaSystemTest, CommitLaysOutTheEngineMemory)
{
    ASSERT_TRUE(up());
    const ZVI_ima_system &s = ima();
    ASSERT_EQ(1u, s.committed);
    // The areas follow one another: four groups at 32,768 bytes, or 131,072, then a common area of
    // 36,872 bytes, then the blocks. Another group count moves the areas behind it.
    EXPECT_EQ(s.groups_area + 4u * 32768u, s.common);
    EXPECT_EQ(s.common + 36872u, s.blocks);
    for (ZV_U32 w = 0; w < 350; w++)
        ASSERT_EQ(zvi_ima_common_data[w], word(s.common, 4 * w)) << w;
    EXPECT_EQ(0u, word(s.common, 4 * 350)) << "the rest of the common area is cleared";
    EXPECT_EQ(s.ts_per_tick, word(s.global, 5608));
    const ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(0);
    // The order of this list is the order of the registers from index 227 on. The three low bits
    // are masked out of the register before the compare because the commit puts a bus code there.
    const ZV_U32 bases[] = {s.common_bus, s.delay_bus, s.area2_bus, s.link_bus, s.global_bus};
    for (ZV_U32 k = 0; k < 5; k++)
        EXPECT_EQ(bases[k], ZVI_TaResBGet(ta, 227 + k) & ~7u) << k; /* the commit adds the bus code */
    EXPECT_NE(nullptr, s.links);
}

/* The IMA groups are virtual PHYs of the TDM ports from the TDI base (16
   with the stand-in firmware's extended TPT) on: the ATM commit lays out the
   TDM VPRT for base + groups entries, and the IMA commit puts every group's
   VC resolution table inside it, whether ATM devices of the TDM ports ask for
   a VPRT themselves (ports 4-7: 8 entries of their own) or none do. */
TEST_F(ImaSystemTest, TheTdmVprtHoldsEveryGroup)
{
    const struct {
        const char *what;
        bool tdm_ports;
    } cases[] = {{"IMA alone", false}, {"IMA beside table-mode TDM devices", true}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        if (k.tdm_ports) {
            tdm_lookup_ = 0;
            ASSERT_TRUE(init());
        } else {
            // This road passes a zeroed global configuration to the ATM fixture's up(), so the IMA
            // groups are the sole reason for a TDM VPRT.
            ZV_atm_global g{};
            ASSERT_TRUE(AtmTest::up(&g)) << std::hex << status();
        }
        ZV_ima_system c = system_config();
        c.vc_range_list_count = 1;
        c.vc_range_lists = kImaOneRange;
        ASSERT_EQ(system(), ZV_ImaSystemCreate(0, &c));
        ZVI_MemoryTestAllocLog(1);
        ASSERT_TRUE(commit()) << std::hex << status();

        const ZVI_atm_record &a = *zvi::find<zvi::slot::Atm>(0);
        // The TDI base of 16 plus the system's four groups gives 20 entries, which also covers the
        // 8 that the ports ask for themselves.
        constexpr ZV_U32 kEntries = 16 + 4;
        EXPECT_EQ(kEntries, a.vprt_entries[4]);
        EXPECT_EQ(kEntries, a.phy_count[4]);
        ASSERT_NE(0u, a.vprt[4]);
        EXPECT_EQ(a.vprt_bus[4], ZVI_TaResBGet(zvi::find<zvi::slot::Ta>(0), 75) & ~7u);
        uintptr_t start = 0;
        ZV_U32 size = 0;
        ASSERT_TRUE(ZVI_MemoryTestBlockOf(a.vprt[4], &start, &size));
        EXPECT_EQ(a.vprt[4], start);
        EXPECT_EQ(kEntries * 8u, size) << "8 bytes an entry";
        for (ZV_U32 g = 0; g < 4; g++) {
            // Group g uses entry 16 + g of 8 bytes. Group 3 covers bytes 152 to 159, the last of
            // the 160, so a table one entry shorter would be overrun.
            const uintptr_t entry = a.vprt[4] + (16 + g) * 8u;
            EXPECT_TRUE(entry >= start && entry + 8 <= start + size) << "group " << g;
            EXPECT_NE(0u, zvi::atm::VprtVcrt::load(entry)) << "group " << g << " has its VC resolution table";
            EXPECT_NE(0u, ima().group_devices[g].vcrt_size) << "group " << g;
        }
        ZVI_MemoryTestAllocLog(0);
        TearDown();
        SetUp();
    }
}

/* A VPRT too small for the groups is refused before any entry is written. */
TEST_F(ImaSystemTest, CommitRefusesAVprtTooSmallForTheGroups)
{
    ASSERT_TRUE(up([](ZV_ima_system &c) { c.vc_range_list_count = 1, c.vc_range_lists = kImaOneRange; }));
    ZVI_atm_record &a = *zvi::find<zvi::slot::Atm>(0);
    ASSERT_EQ(20u, a.vprt_entries[4]);
    a.vprt_entries[4] = 18; /* stands for a table laid out for two groups fewer */
    std::vector<ZV_U32> words;
    for (ZV_U32 w = 0; w < 2 * 20; w++)
        words.push_back(zvl_be_load32(a.vprt[4] + 4 * w));
    zdrv_test::ErrorCapture errors;
    // Entries 16 and 17 still lie within the pretended 18, so groups 0 and 1 would fit. Leaving
    // them untouched takes a check of the whole group count ahead of the first write.
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZVI_ImaSystemCommit(0));
    for (ZV_U32 w = 0; w < 2 * 20; w++)
        EXPECT_EQ(words[w], zvl_be_load32(a.vprt[4] + 4 * w)) << "word " << w;
}

/* A commit refused after it took chip memory gives all of it back: refused
   for a VPRT too small, and with each of its chip allocations failing in
   turn (the engine areas, then the groups' VC resolution tables). */
TEST_F(ImaSystemTest, ARefusedCommitGivesBackTheChipMemoryItTook)
{
    ASSERT_TRUE(up([](ZV_ima_system &c) { c.vc_range_list_count = 1, c.vc_range_lists = kImaOneRange; }));
    ZVI_atm_record &a = *zvi::find<zvi::slot::Atm>(0);
    zdrv_test::ErrorCapture errors;
    {
        SCOPED_TRACE("a VPRT too small");
        a.vprt_entries[4] = 18;
        const zdrv_test::HeapUsage before = zdrv_test::heap_usage();
        EXPECT_EQ(err(ZV_ERR_CONFIG), ZVI_ImaSystemCommit(0));
        EXPECT_TRUE(zdrv_test::heaps_balanced(before));
        // The real count has to be back before the rows below, or the commits would be refused for
        // the table instead of reaching the allocation meant to fail.
        a.vprt_entries[4] = 20;
    }
    const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
    // served is the number of allocations the bank still grants before it fails. The last row
    // grants two and fails the third, so the commit has to undo a series that is partly done.
    const struct {
        ZV_U32 vbus, served;
        ZV_U32 code;
    } rows[] = {
        {20, 0, ZV_ERR_IMA_MALLOC}, {26, 0, ZV_ERR_IMA_MALLOC}, {27, 0, ZV_ERR_IMA_MALLOC},
        {29, 0, ZV_ERR_IMA_MALLOC}, {19, 0, ZV_ERR_IMA_MALLOC}, {12, 2, ZV_ERR_MEMORY_ALLOCATION},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << "virtual bus " << r.vbus << " refusing after " << r.served);
        const zdrv_test::HeapUsage before = zdrv_test::heap_usage();
        ZVI_MemoryTestFailAfter(ZVI_MemoryVbankOfVirtualBus(map, r.vbus), r.served);
        EXPECT_EQ(err(r.code), ZVI_ImaSystemCommit(0));
        ZVI_MemoryTestFailReset();
        EXPECT_TRUE(zdrv_test::heaps_balanced(before));
    }
}

TEST_F(ImaSystemTest, CommitWithoutSystemTakesNothing)
{
    ASSERT_TRUE(init());
    // A commit without an IMA system succeeds and must not install a record as a side effect,
    // neither when called directly nor through commit().
    EXPECT_EQ(ZV_OK, ZVI_ImaSystemCommit(0));
    EXPECT_EQ(nullptr, zvi::find<zvi::slot::Ima>(0));
    ASSERT_TRUE(commit());
    EXPECT_EQ(nullptr, zvi::find<zvi::slot::Ima>(0));
}

TEST_F(ImaSystemTest, DeleteLeavesTheRecordNotCreated)
{
    ASSERT_TRUE(up());
    ZV_ima_group g = group_config();
    ASSERT_EQ(group_handle(0), ZV_ImaGroupCreate(system(), &g));
    // The group is still in place, since the system's delete takes its groups down itself. The
    // record stays installed with created clear, so ima() can still be read, and later calls on
    // the handle are refused as not initialized.
    ASSERT_EQ(ZV_OK, ZV_ImaSystemDelete(system()));
    EXPECT_EQ(0u, ima().created);
    EXPECT_EQ(0u, ima().group_set[0]) << "its groups went with it";
    EXPECT_EQ(err(ZV_ERR_IMA_SYSTEM_NOT_INITIALIZED), ZV_ImaSystemDelete(system()));
    EXPECT_EQ(err(ZV_ERR_IMA_SYSTEM_NOT_INITIALIZED), ZV_ImaGroupCreate(system(), &g));
}

/* ---- command queue ---- */

TEST_F(ImaSystemTest, QueueFillsAtThirtyTwoAndDrainsWithTheEngine)
{
    ASSERT_TRUE(up());
    ZV_ima_group c = group_config();
    const ZV_handle g = ZV_ImaGroupCreate(system(), &c);
    ASSERT_EQ(group_handle(0), g);
    engine().stall(true);
    for (ZV_U32 i = 0; i < 32; i++)
        ASSERT_EQ(ZV_OK, ZV_ImaGroupModifyScci(g, i)) << i;
    // Creating the group queued nothing, so the 32 commands fill slots 0 to 31 and the index
    // returns to 0. That is also its value for an unused queue, so the index alone cannot tell
    // full from empty.
    EXPECT_EQ(0u, ima().groups[0].write_index) << "wrapped after slot 31";
    EXPECT_EQ(0xC0000000u, slot_word(0, 31) & 0xC0000000u) << "slot 31 keeps its last-slot bit";
    // 0x8D is the waiting bit over command 13, with the new value 31 from bit 12 up. The mask
    // leaves out bit 30, which slot 31 has set as the last slot, and the low 12 bits.
    EXPECT_EQ(0x8D000000u | 31u << 12, slot_word(0, 31) & 0x8FFFF000u);
    EXPECT_EQ(0x80000000u, word(ima().global, 5556)) << "group 0's doorbell";
    EXPECT_EQ(err(ZV_ERR_IMA_CMD_QUEUE_FULL), ZV_ImaGroupModifyScci(g, 1));

    engine().stall(false);
    chip.advance_us(10);
    EXPECT_EQ(32u, engine().executed());
    EXPECT_EQ(0u, word(ima().global, 5556));
    EXPECT_EQ(ZV_OK, ZV_ImaGroupModifyScci(g, 1));
    EXPECT_EQ(0x40000000u, slot_word(0, 31) & 0xC0000000u) << "an executed slot keeps bit 30";
}

TEST_F(ImaSystemTest, DrainWaitGivesUpAfterItsWaits)
{
    ASSERT_TRUE(up());
    ZV_ima_group c = group_config();
    ASSERT_EQ(group_handle(0), ZV_ImaGroupCreate(system(), &c));
    ZVI_ima_group &g = ima().groups[0];
    engine().stall(true);
    // A command that the stalled engine does not take keeps the queue from draining, so the wait
    // runs to its limit.
    ZVI_ImaCmdWrite(&ima(), &g, block(0), 7, 0, 0, 0, 0);
    const std::uint64_t before = chip.elapsed_us();
    EXPECT_EQ(ZV_U32{ZV_ERR_IMA_CMD_QUEUE_EMPTY_CHECK}, ZVI_ima_wait_for_command_to_execute(&ima(), &g, block(0)));
    EXPECT_GE(chip.elapsed_us() - before, 300u * 200u) << "300 waits of 200 us";
    engine().stall(false);
    // No advance_us() is needed here: the wait itself moves the chip's time on, and the engine
    // empties the queue meanwhile.
    EXPECT_EQ(0u, ZVI_ima_wait_for_command_to_execute(&ima(), &g, block(0)));
}

/* A link's commands take and give back the rate its add took: its add
   (command 1) one link of 220-us cells; a restart (command 12) gives it
   back and the restart's new add (command 1) takes it again; the delete of
   a receive link (command 2) leaves it taken until the engine releases the
   link. Commands 2 and 12 mark the link in the restart mask. */
TEST_F(ImaSystemTest, BandwidthBookkeepingOfLinkCommands)
{
    ASSERT_TRUE(up());
    ZV_ima_group c = group_config();
    const ZV_handle group = ZV_ImaGroupCreate(system(), &c);
    ASSERT_EQ(group_handle(0), group);
    ZVI_ima_group &g = ima().groups[0];
    const ZV_U32 start = ima().remaining;
    ZV_ima_link l = link_config(2, 3); /* link id 3: bit 0x10000000 */
    const ZV_handle link = ZV_ImaLinkAdd(group, device(0), device(0), &l);
    ASSERT_EQ(link_handle(0), link);
    EXPECT_EQ(start - 1927000u, ima().remaining) << "one link of 220-us cells";
    // The command is written straight to the queue here, so its bookkeeping is seen apart from the
    // public calls. The mask names the link by id: 0x80000000 >> 3 = 0x10000000.
    ZVI_ImaCmdWrite(&ima(), &g, block(0), 12, 0, 0, 0x10000000u, 0);
    EXPECT_EQ(start, ima().remaining);
    EXPECT_EQ(0x10000000u, g.restart_mask);
    ZVI_ImaCmdWrite(&ima(), &g, block(0), 1, 0, 0, 0x10000000u, 0);
    EXPECT_EQ(start - 1927000u, ima().remaining);
    ASSERT_EQ(ZV_OK, ZV_ImaLinkDelete(group, link));
    EXPECT_EQ(0x10000000u, g.rx_pending_removal);
    // The delete leaves the figure where the second add put it. Returning the rate now and again
    // at the release would count it twice.
    EXPECT_EQ(start - 1927000u, ima().remaining) << "a link pending removal gets its bandwidth back when released";
    EXPECT_EQ(0u, g.restart_mask);
}

TEST(ImaGroupSet, IteratorAndNewMember)
{
    ZV_U32 set[6] = {};
    // Numbers from 168 up must be ignored: 500 would fall in word 15, outside the array of six.
    for (ZV_U32 g : {167u, 0u, 32u, 31u, 168u, 500u})
        ZVI_ima_group_set_add_group(set, g);
    EXPECT_EQ(0x80000001u, set[0]);
    EXPECT_EQ(0x80000000u, set[1]);
    // 167 = 5 x 32 + 7, so the group is bit 0x80000000 >> 7 of word 5.
    EXPECT_EQ(0x01000000u, set[5]) << "group 167; 168 and beyond are not groups";
    ZV_U32 it[6];
    std::vector<ZV_U32> seen;
    // 168, one past the last group, ends the walk. The iterator works on it, so removing the
    // current group from set does not upset the next step.
    for (ZV_U32 g = ZVI_ima_iterator_start(it, set); g != 168; g = ZVI_ima_iterator_next(it, g)) {
        seen.push_back(g);
        ZVI_ima_group_set_remove_group(set, g); /* the set may change under the walk */
    }
    EXPECT_EQ((std::vector<ZV_U32>{0, 31, 32, 167}), seen);
    EXPECT_EQ(1u, ZVI_ima_group_set_null(set));

    for (ZV_U32 g = 0; g < 5; g++)
        ZVI_ima_group_set_add_group(set, g);
    EXPECT_EQ(5u, ZVI_ima_group_set_new_member(set));
    for (ZV_U32 g = 0; g < 168; g++)
        ZVI_ima_group_set_add_group(set, g);
    // With all 168 numbers taken there is none to hand out, and 168 says so.
    EXPECT_EQ(168u, ZVI_ima_group_set_new_member(set));
    EXPECT_EQ(0u, ZVI_ima_group_set_member(set, 168));
}

} // namespace
