// FMU masks, blocks, requests, the commit, and L1 and L2 groups over
// hierarchical devices (the FMU calls themselves, under no public call).
#include <gtest/gtest.h>

#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_cfu.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "fmu_fixture.h"

namespace {

using zsim::Fmu;

// Drives the FMU allocator directly on a device that SetUp has already brought up, and checks the
// returned handle or status against the driver's tables in fmu() and, where registers matter, the
// simulated chip's. Blocks reserve runs of groups, groups are created disabled under a device and
// may share a mask, and deletion has to follow disabling. The tests share no allocations but do
// write the tables by hand, to fill a level, move an allocation cursor or fake a child count.
// Refused calls are followed by checks that nothing was taken, since a half-made group would leak
// its table entry.
class FmuGroupsTest : public FmuTest {
protected:
    void SetUp() override
    {
        FmuTest::SetUp();
        ASSERT_TRUE(up()) << std::hex << status();
    }
    // The low 16 bits of a handle are the table index, and the bits above tell the kind:
    // 0xA8200003 is the L1 block whose record is 3.
    ZV_U32 index_of(ZV_handle h) { return h & 0xFFFF; }
    // The create calls take their parameters through an untyped pointer, so the structure has to
    // match the type number passed beside it: this one goes with type 6, kWrr with type 7.
    static constexpr ZV_fmu_shaping_wfq kWfq{10000};
    static constexpr ZV_fmu_shaping_wrr kWrr{5};
    // Returns a reference into the live table, so a test can also write through it, as DeleteRules
    // does with child_count. Neither the handle's kind nor its range is checked, so use it on L1
    // group handles only.
    ZVI_fmu_l1_group &l1(ZV_handle h) { return fmu().l1[index_of(h)]; }
    ZVI_fmu_l2_group &l2(ZV_handle h) { return fmu().l2[index_of(h)]; }
};

/* ---- masks, blocks, requests -------------------------------------------------------------- */

TEST_F(FmuGroupsTest, MasksComeInOrderUntilTheSixteenth)
{
    // 99 is outside the range 0 to 15, so a call that returned ZV_OK without storing a mask would
    // fail the first comparison.
    ZV_U8 m = 99;
    for (ZV_U8 want = 0; want < 16; want++) {
        ASSERT_EQ(ZV_OK, ZVI_FmuMaskAlloc(&fmu(), &m));
        EXPECT_EQ(want, m);
    }
    zdrv_test::ErrorCapture errors;
    // Masks 0 to 15 are all taken by now, and none was released, so the seventeenth request is
    // refused with the mask code.
    EXPECT_EQ(err(ZV_ERR_FMU_MASK_ALLOCATION), ZVI_FmuMaskAlloc(&fmu(), &m));
}

TEST_F(FmuGroupsTest, BlocksTakeTheFirstFit)
{
    // 304 is the whole L1 table, so this block can only start at group 0. Its handle is the block
    // prefix 0xA8200000 plus the index of its first group.
    ZV_handle b = ZVI_FmuL1BlockCreate(0, 304);
    EXPECT_EQ(0xA8200000u, b);
    ASSERT_EQ(ZV_OK, ZVI_FmuL1BlockDelete(b));
    // Group 303 is the last one the block covered. A delete that cleared only the block record, or
    // stopped short of the end, would leave it reserved.
    EXPECT_EQ(0, fmu().l1[303].in_block);

    // With group 2 in use, a block of two still fits at 0 and 1. A block of three then finds 0 and
    // 1 reserved and 2 taken, so it starts at 3 and covers 3 to 5, and its size is kept in record
    // 3.
    fmu().l1[2].allocated = 1;
    EXPECT_EQ(0xA8200000u, ZVI_FmuL1BlockCreate(0, 2));
    EXPECT_EQ(0xA8200003u, ZVI_FmuL1BlockCreate(0, 3));
    EXPECT_EQ(1, fmu().l1[5].in_block);
    EXPECT_EQ(3, fmu().l1_blocks[3].size);

    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_FMU_BLOCK_SIZE_TOO_BIG), ZVI_FmuL1BlockCreate(0, 300)); /* runs into the table end */
    EXPECT_EQ(err(ZV_ERR_FMU_BLOCK_SIZE_TOO_BIG), ZVI_FmuL1BlockCreate(0, 305));
    // With every group taken there is no place to start a block at all, and the error changes from
    // the size code to the allocation code. L2 has its own code for the same condition.
    for (auto &g : fmu().l1)
        g.allocated = 1;
    for (ZV_U32 i = 0; i < fmu().l2_count; i++)
        fmu().l2[i].allocated = 1;
    EXPECT_EQ(err(ZV_ERR_FMU_BLOCK_ALLOCATION), ZVI_FmuL1BlockCreate(0, 1));
    EXPECT_EQ(err(ZV_ERR_FMU_L2_GROUP_ALLOCATION), ZVI_FmuL2BlockCreate(0, 1));
}

TEST_F(FmuGroupsTest, ASizeZeroBlockNeverTakesALiveRecordZero)
{
    // Takes groups 0 to 3 and with them block record 0. The binding type, group mode and protocol
    // start as unset, to be settled later by what is placed in the block.
    const ZV_handle b = ZVI_FmuL2BlockCreate(0, 4);
    ASSERT_EQ(0xA8300000u, b);
    EXPECT_EQ(ZVI_FMU_BINDING_UNSET, fmu().l2_blocks[0].binding_type);
    EXPECT_EQ(ZVI_FMU_MODE_UNSET, fmu().l2_blocks[0].group_mode);
    EXPECT_EQ(ZVI_FMU_PROTOCOL_UNSET, fmu().l2_blocks[0].protocol);
    zdrv_test::ErrorCapture errors;
    // A block of size 0 needs no free group, so its fit would land on record 0, which is live. The
    // call is refused, and the size still reading 4 shows that the record was not overwritten.
    EXPECT_EQ(err(ZV_ERR_FMU_L2_GROUP_ALLOCATION), ZVI_FmuL2BlockCreate(0, 0));
    EXPECT_EQ(4, fmu().l2_blocks[0].size);
    ASSERT_EQ(ZV_OK, ZVI_FmuL2BlockDelete(b));
    // Once record 0 is free the same call succeeds, so size 0 is not itself an error.
    EXPECT_EQ(0xA8300000u, ZVI_FmuL2BlockCreate(0, 0));
}

/* A block of size 0 holds record 0 without reserving group 0: a later block
   whose first fit would start there starts at group 1, so the two handles
   differ and deleting either leaves the other's record and groups alone. */
TEST_F(FmuGroupsTest, AFirstFitNeverReusesALiveBlockRecord)
{
    // Both levels offer create and delete calls of the same signature, so one table of function
    // pointers runs the same steps over each. The base handle also tells the lambdas which level's
    // tables to read.
    struct Level {
        const char *what;
        ZV_handle (*create)(ZV_U32, ZV_U16);
        ZV_status (*remove)(ZV_handle);
        ZV_handle base;
    };
    const Level levels[] = {
        {"L1", ZVI_FmuL1BlockCreate, ZVI_FmuL1BlockDelete, 0xA8200000u},
        {"L2", ZVI_FmuL2BlockCreate, ZVI_FmuL2BlockDelete, 0xA8300000u},
    };
    for (const Level &l : levels) {
        SCOPED_TRACE(l.what);
        const bool is_l1 = l.base == 0xA8200000u;
        // The L1 and L2 records are different types held in different tables, so the level is
        // chosen here at each access.
        const auto live = [&](ZV_U32 i) {
            return is_l1 ? fmu().l1_blocks[i].allocated : fmu().l2_blocks[i].allocated;
        };
        const auto reserved = [&](ZV_U32 g) { return is_l1 ? fmu().l1[g].in_block : fmu().l2[g].in_block; };

        const ZV_handle empty = l.create(0, 0);
        ASSERT_EQ(l.base, empty);
        const ZV_handle two = l.create(0, 2);
        // The first fit would be group 0, which is unreserved, but record 0 belongs to the empty
        // block. The search moves on, and the handle ends in 1.
        ASSERT_EQ(l.base | 1u, two);
        EXPECT_EQ(1, live(0));
        // Only groups 1 and 2 are reserved. Group 0 stays unreserved because the empty block holds
        // a record but no groups.
        EXPECT_EQ((std::vector<int>{0, 1, 1, 0}),
                  (std::vector<int>{reserved(0), reserved(1), reserved(2), reserved(3)}));

        // The later block goes first, so that the empty block's record can be seen to survive a
        // delete that is not its own.
        ASSERT_EQ(ZV_OK, l.remove(two));
        EXPECT_EQ(1, live(0)) << "the empty block's record outlives the other";
        EXPECT_EQ(0, reserved(1));
        ASSERT_EQ(ZV_OK, l.remove(empty));
        EXPECT_EQ(0, live(0));
        const ZV_handle again = l.create(0, 2);
        EXPECT_EQ(l.base, again) << "record 0 is free again";
        ASSERT_EQ(ZV_OK, l.remove(again));
    }
}

TEST_F(FmuGroupsTest, BlockProtocolIsSetOnceThenKept)
{
    const ZV_handle b = ZVI_FmuL2BlockCreate(0, 2);
    // No group is created here, so group 1 is tied to the block by hand. The protocol call takes a
    // group handle and finds the block through this field.
    fmu().l2[1].l2_block = b;
    const ZV_handle g = zvi::fmu::l2_group_handle(0, 1);
    // The protocol is set through a member group and read back through the block. Setting 9 again
    // is accepted, while 8 is refused because the block already holds another value.
    ASSERT_EQ(ZV_OK, ZVI_FmuL2BlockProtocolSet(g, 9));
    EXPECT_EQ(9, ZVI_FmuL2BlockProtocolGet(b));
    EXPECT_EQ(ZV_OK, ZVI_FmuL2BlockProtocolSet(g, 9));
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_PROTOCOL), ZVI_FmuL2BlockProtocolSet(g, 8));
    EXPECT_EQ(ZV_OK, ZVI_FmuL2BlockProtocolSet(zvi::fmu::l2_group_handle(0, 7), 8)); /* outside any block */
}

TEST_F(FmuGroupsTest, BasesAndRequests)
{
    for (ZV_U32 want = 0; want < 8; want++)
        EXPECT_EQ(want, ZVI_FmuFreeBaseGet(&fmu()));
    // Bases 0 to 7 are handed out in order. When they are gone the answer is 8, one past the last,
    // so a caller has to compare the result with 8 before using it as an index.
    EXPECT_EQ(8u, ZVI_FmuFreeBaseGet(&fmu()));

    ZVI_fmu_device a{}, b{};
    ASSERT_EQ(ZV_OK, ZVI_FmuGroupAllocRequest(0, &a, 0x30));
    ASSERT_EQ(ZV_OK, ZVI_FmuGroupAllocRequest(0, &b, 0x24));
    const ZV_U8 l1_before = fmu().l1_request_count; /* the CFU's own request may be filed already */
    EXPECT_EQ(2, fmu().single_l2_request_count);
    EXPECT_EQ(0, fmu().multi_l2_request_count);
    // The request list holds the address of the caller's structure and not a copy. The structure
    // must therefore outlive the commit, which writes the assigned group numbers into it.
    EXPECT_EQ(&b, fmu().l1_requests[l1_before - 1]);

    /* A byte count never wraps: the 256th request is refused, nothing filed. */
    fmu().single_l2_request_count = 255;
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_RESOURCE_ALLOCATION), ZVI_FmuGroupAllocRequest(0, &b, 0x24));
    // Both counters keep their values, so the limit is tested before the request is filed at
    // either level. Filing L1 first and then failing at L2 would leave a request that nobody owns.
    EXPECT_EQ(l1_before, fmu().l1_request_count);
    EXPECT_EQ(255, fmu().single_l2_request_count);
}

TEST_F(FmuGroupsTest, CommitServesRequestsInOrderAndSetsTheGlobals)
{
    ZVI_fmu_device first{}, second{}, run{};
    // The run length has to be in the structure before the request is filed. It asks for three
    // neighbouring L2 groups, where the other two requests take one each.
    run.l2_group_count = 3;
    ASSERT_EQ(ZV_OK, ZVI_FmuGroupAllocRequest(0, &first, 0x24));
    ASSERT_EQ(ZV_OK, ZVI_FmuGroupAllocRequest(0, &second, 0x24));
    ASSERT_EQ(ZV_OK, ZVI_FmuGroupAllocRequest(0, &run, 0x10));
    // Both values are set before the commit because the commit acts on them: base 3 gets its bus
    // programmed, and the FIFO table is allocated.
    fmu().qnode_base[0] = 3;
    fmu().fifo_table_enabled = 1;
    ASSERT_TRUE(commit()) << std::hex << status();

    /* The CFU transmit side's request came first (filed at the resource allocation). */
    const ZVI_sa_registry *sa = zvi::find<zvi::slot::Sa>(0);
    ASSERT_NE(nullptr, sa);
    const ZVI_fmu_device *cfu = ZVI_SaCfuResourcesGet(sa)->tx->fmu_request;
    ASSERT_NE(nullptr, cfu);
    EXPECT_EQ(2u, cfu->l1_group);
    EXPECT_EQ(0u, first.l1_group);
    EXPECT_EQ(1u, second.l1_group);
    EXPECT_EQ(0u, run.l2_group);     /* the multi-L2 run first */
    // The run takes L2 groups 0 to 2 although it was filed last, so the single requests start at 3
    // and continue with 4 in filing order. Serving runs first keeps singles from breaking up the
    // neighbouring groups a run needs.
    EXPECT_EQ(3u, first.l2_group);
    EXPECT_EQ(4u, second.l2_group);
    EXPECT_EQ(1, fmu().l2[2].allocated);

    const ZV_U32 mode = model().global(0x114);
    EXPECT_EQ(10u, mode >> 27);
    EXPECT_EQ(1u, (mode >> 24) & 1);
    EXPECT_EQ(1u, (mode >> 25) & 1);
    const ZVI_memory_map *map = zvi::find<zvi::slot::Memory>(0);
    // Each base has a three-bit bus field in this register, so the field of base 3 starts at bit 3
    // * 3 = 9.
    EXPECT_EQ(ZVI_MemoryBusOfVirtualBus(map, 15), (mode >> 9) & 7); /* base 3 on the bus of virtual bus 15 */

    ASSERT_NE(0u, fmu().fifo_table);
    const ZV_U32 bank = ZVI_get_zelbus_from_host(0, 52, fmu().fifo_table);
    // The register holds bus code bits beside the address, so they are masked off before comparing
    // with the table's address on the bus.
    EXPECT_EQ(bank, ZVI_TaResBGet(zvi::find<zvi::slot::Ta>(0), 414) & ~ZVI_TA_BUS_CODE_MASK);
    // The table has one 32-bit big-endian entry for each FIFO. Reading the last one at 4 *
    // (l3_count - 1) shows that it reaches the final FIFO and holds zero there.
    EXPECT_EQ(0u, zvl_be_load32(fmu().fifo_table + 4 * (fmu().l3_count - 1)));
}

/* ---- L1 groups ------------------------------------------------------------------------------ */

TEST_F(FmuGroupsTest, RoundRobinWrapsAndExhausts)
{
    // The search starts at group 200, runs to 303 and wraps to 0, which makes 199 the last
    // candidate looked at. Only 150 and 199 are unallocated, and 150 is passed over because a
    // block reserves it.
    fmu().next_l1 = 200;
    for (auto &g : fmu().l1)
        g.allocated = 1;
    fmu().l1[199].allocated = 0;
    fmu().l1[150].in_block = 1;
    fmu().l1[150].allocated = 0;
    ZV_U32 i = 0;
    ASSERT_EQ(ZV_OK, ZVI_FmuL1GroupAlloc(&fmu(), &i));
    EXPECT_EQ(199u, i);
    EXPECT_EQ(200, fmu().next_l1);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_FMU_L1_GROUP_ALLOCATION), ZVI_FmuL1GroupAlloc(&fmu(), &i)); /* 150 is a block's */
}

TEST_F(FmuGroupsTest, FirstGroupStandsAloneSecondMovesBothUnderAMask)
{
    const ZV_handle dev = hier_device(0);
    // A device's first group needs no mask: the device record points straight at the group, with
    // kind 6 and the group's index. The group starts disabled, so nothing is scheduled until its
    // enable.
    const ZV_handle a = ZVI_FmuL1GroupCreate(dev, 6, &kWfq, 0, 0, 22);
    ASSERT_FALSE(ZV_ERROR_P(a)) << std::hex << a;
    EXPECT_EQ(0xA8000000u, a & 0xFFF00000u);
    EXPECT_EQ(ZVI_FMU_NO_MASK, fdev(dev).mask);
    EXPECT_EQ(6u, rec(dev).tod_kind);
    EXPECT_EQ(index_of(a), rec(dev).tod_index);
    EXPECT_EQ(1u, l1(a).disabled);
    EXPECT_EQ(22, l1(a).protocol);
    EXPECT_EQ(0u, l1(a).rate_limited); /* unlimited device */

    // The device can point at one object only, so the second group brings in mask 0, and the first
    // group is moved under it as well. The record changes to kind 5 with the mask's index. Types 6
    // and 7 share a select mode and may sit side by side.
    const ZV_handle b = ZVI_FmuL1GroupCreate(dev, 7, &kWrr, 0, 0, 22);
    ASSERT_FALSE(ZV_ERROR_P(b)) << std::hex << b;
    EXPECT_EQ(0u, fdev(dev).mask);
    EXPECT_EQ(5u, rec(dev).tod_kind);
    EXPECT_EQ(0u, rec(dev).tod_index);
    EXPECT_EQ(0, l1(a).mask);
    EXPECT_EQ(0, l1(b).mask);
    EXPECT_EQ(2, fmu().masks[0].l1_count);
    EXPECT_EQ(2u, fdev(dev).l1_group_count);
    EXPECT_EQ(ZVI_FMU_NO_L1, fdev(dev).l1_group);
    EXPECT_EQ(0u, l1(b).units); /* WRR counts cells */

    /* A third group of another select mode does not fit the mask. */
    const ZV_fmu_shaping_cir_eir cir{1000000, 4096, 0, 2000000, 4096, 0};
    zdrv_test::ErrorCapture errors;
    // This is a copy and not a reference, so the check after the refused call compares with the
    // value from before it.
    const ZVI_fmu_l1_group before = fmu().l1[fmu().next_l1];
    EXPECT_EQ(err(ZV_ERR_SHAPING_GROUP_TYPE_INCONSISTENCY), ZVI_FmuL1GroupCreate(dev, 8, &cir, 0, 0, 22));
    EXPECT_EQ(2u, fdev(dev).l1_group_count);
    EXPECT_EQ(before.allocated, fmu().l1[fmu().next_l1].allocated);
}

TEST_F(FmuGroupsTest, CreateRefusals)
{
    const ZV_handle dev = hier_device(0);
    const ZV_handle atm = hier_device(1);
    rec(atm).type = 0; /* a cell-shaping device */
    const ZV_fmu_shaping_cir_eir fixed{1000000, 4096, 0, 0, 0, ZV_FMU_SHAPING_FIXED_PRIORITY};
    // The block covers groups 0 to 3, so 3 is the last valid position in it and the row with index
    // 4 is the first one beyond.
    const ZV_handle blk4 = ZVI_FmuL1BlockCreate(0, 4);
    // One row holds the arguments of a create call and the code it must give. The parameters are
    // an untyped pointer because the type number decides how they are read.
    struct Case {
        const char *what;
        ZV_handle parent;
        ZV_U8 type;
        const void *params;
        ZV_handle block;
        ZV_U16 index;
        ZV_U32 code;
    };
    const Case cases[] = {
        {"strict outside a block", dev, 5, nullptr, 0, 0, ZV_ERR_STRICT_SHAPING_NOT_IN_BLOCK},
        {"fixed priority outside a block", dev, 8, &fixed, 0, 0, ZV_ERR_STRICT_SHAPING_NOT_IN_BLOCK},
        {"index 4 of a 4-block", dev, 5, nullptr, blk4, 4, ZV_ERR_FMU_L1_GROUP_ALLOCATION},
        {"WFQ on ATM", atm, 6, &kWfq, 0, 0, ZV_ERR_UNSUPPORTED},
        {"strict with parameters", dev, 5, &kWfq, blk4, 0, ZV_ERR_FMU_SHAPING_PARAMS_NOT_NULL},
        {"type 9 at L1", dev, 9, &kWfq, 0, 0, ZV_ERR_BAD_SHAPING_TYPE},
        {"a port as parent", rec(dev).port, 6, &kWfq, 0, 0, ZV_ERR_HANDLE},
        {"a free block", dev, 5, nullptr, zvi::fmu::l1_block_handle(0, 100), 0, ZV_ERR_HANDLE},
    };
    for (const Case &c : cases) {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(c.code), ZVI_FmuL1GroupCreate(c.parent, c.type, c.params, c.block, c.index, 22)) << c.what;
        /* Nothing taken: every group free but the block's reservation, no mask. */
        EXPECT_EQ(0u, fdev(dev).l1_group_count) << c.what;
        EXPECT_EQ(ZVI_FMU_NO_MASK, fdev(dev).mask) << c.what;
        EXPECT_EQ(0, fmu().masks[0].allocated) << c.what;
        // The loop looks at the allocated flag alone, because groups 0 to 3 are reserved for blk4
        // throughout. One group left behind by a refused create would fail it.
        for (ZV_U32 i = 0; i < 304; i++)
            ASSERT_EQ(0, fmu().l1[i].allocated) << c.what << " " << i;
    }
}

TEST_F(FmuGroupsTest, StrictGroupsInABlockTakeTheirPositions)
{
    const ZV_handle dev = hier_device(0);
    const ZV_handle blk = ZVI_FmuL1BlockCreate(0, 4);
    // A strict group's place is the block's first group plus the index passed. The block starts at
    // 0, so index k gives group k and the handle 0xA8000000 | k.
    for (ZV_U16 k = 0; k < 4; k++) {
        const ZV_handle g = ZVI_FmuL1GroupCreate(dev, 5, nullptr, blk, k, 22);
        ASSERT_EQ(0xA8000000u | k, g);
        EXPECT_EQ(blk, fmu().l1[k].l1_block);
    }
    EXPECT_EQ(0u, fdev(dev).mask);
    // The mask remembers the block its strict groups came from. From then on this device accepts
    // further groups from that block only.
    EXPECT_EQ(blk, fmu().masks[0].l1_block);
    EXPECT_EQ(4, fmu().masks[0].l1_count);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_SHAPING_GROUP_USAGE), ZVI_FmuL1GroupCreate(dev, 5, nullptr, 0, 0, 22)); /* outside it now */
    const ZV_handle other = ZVI_FmuL1BlockCreate(0, 1);
    // The second block is valid and has a free position, but it is not the one tied to the mask,
    // so the usage code is returned and not an allocation code.
    EXPECT_EQ(err(ZV_ERR_SHAPING_GROUP_USAGE), ZVI_FmuL1GroupCreate(dev, 5, nullptr, other, 0, 22));
}

TEST_F(FmuGroupsTest, SecondGroupOnALinkAggregationDeviceIsRefused)
{
    const ZV_handle dev = hier_device(0);
    // The same device index under another handle class, so lag and dev share one device record.
    // That is why the checks below read rec(dev).
    const ZV_handle lag = zvi::handle_make(ZVI_HANDLE_DEVICE_2, 17, 0, zvi::handle_index(dev));
    const ZV_fmu_shaping_cir_eir cir{1000000, 4096, 0, 2000000, 4096, 0};
    const ZV_handle g = ZVI_FmuL1GroupCreate(lag, 8, &cir, 0, 0, 22);
    ASSERT_FALSE(ZV_ERROR_P(g)) << std::hex << g;
    EXPECT_EQ(1u, rec(dev).tx_pending);
    // The device's limit is a 64-bit rate kept in two words. 1,000,000 + 2,000,000 fits in the low
    // one, which leaves the high word at 0.
    EXPECT_EQ(0u, rec(dev).rate_limit_high);
    EXPECT_EQ(3000000u, rec(dev).rate_limit_low); /* committed + excess */
    EXPECT_EQ(1u, l1(g).rate_limited);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_ONLY_ONE_L1_GROUP_OVER_LAG_SUPPORTED), ZVI_FmuL1GroupCreate(lag, 8, &cir, 0, 0, 22));
}

/* A rate of all ones is off, like 0: it does not govern the increment, so
   a fast committed rate with the excess rate off is taken either way. */
TEST_F(FmuGroupsTest, AnExcessRateOfAllOnesIsOff)
{
    const ZV_U64 off[] = {0, ~0ull};
    ZV_U8 index[2] = {};
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(k);
        // Each round uses its own device, so its groups start from the same empty state and only
        // the excess rate differs.
        const ZV_handle dev = hier_device(static_cast<ZV_U32>(k));
        const ZV_fmu_shaping_cir_eir cir{1000000000ull, 8192, 0, off[k], 0, 0};
        (void)ZVI_FmuL1GroupCreate(dev, 8, &cir, 0, 0, 22);
        // The increment follows from the rates that are on. If all ones counted as a rate, it
        // would be the larger of the two and would govern the increment, giving another index than
        // the round with 0.
        const ZV_handle g = ZVI_FmuL1GroupCreate(dev, 8, &cir, 0, 0, 22);
        ASSERT_FALSE(ZV_ERROR_P(g)) << std::hex << g;
        index[k] = l1(g).increment_index;
    }
    EXPECT_EQ(1, index[0]) << "1 Gb/s: 640 bytes per 2048 cycles";
    EXPECT_EQ(index[0], index[1]);
}

/* A device's second L1 group moves both under a mask; the first, enabled
   before, keeps being scheduled: its bit is set in the mask's map, in the
   state and on the chip, as its enable sets it. */
TEST_F(FmuGroupsTest, AnEnabledGroupMovedUnderAMaskIsInTheMasksMap)
{
    const ZV_handle dev = hier_device(0);
    const ZV_handle a = ZVI_FmuL1GroupCreate(dev, 6, &kWfq, 0, 0, 22);
    ASSERT_FALSE(ZV_ERROR_P(a)) << std::hex << a;
    // The group is enabled while it stands alone, before any mask exists. The create that follows
    // has to carry this enabled state into the new mask's map.
    ASSERT_EQ(ZV_OK, ZVI_FmuL1GroupEnable(a));
    const ZV_handle b = ZVI_FmuL1GroupCreate(dev, 6, &kWfq, 0, 0, 22);
    ASSERT_FALSE(ZV_ERROR_P(b)) << std::hex << b;
    const ZV_U8 m = fdev(dev).mask;
    ASSERT_NE(ZVI_FMU_NO_MASK, m);
    EXPECT_EQ(m, l1(a).mask);
    // The mask's map has one bit per L1 group, 32 to a word. Group 37, for example, is bit 5 of
    // word 1.
    const ZV_U32 i = index_of(a), j = index_of(b);
    EXPECT_EQ(1u << (i & 31), fmu().mask_map[m][i >> 5] & (1u << (i & 31))) << "the state's map";
    EXPECT_EQ(1u << (i & 31), model().mask_map(m, i >> 5) & (1u << (i & 31))) << "the chip's map";
    EXPECT_EQ(0u, model().mask_map(m, j >> 5) & (1u << (j & 31))) << "the new group waits for its enable";
    ASSERT_EQ(ZV_OK, ZVI_FmuL1GroupEnable(b));
    EXPECT_EQ(1u << (j & 31), model().mask_map(m, j >> 5) & (1u << (j & 31)));
}

TEST_F(FmuGroupsTest, EnableDisableRewriteTheSameRegisters)
{
    const ZV_handle dev = hier_device(0);
    const ZV_fmu_shaping_cir_eir cir{1000000000ull, 8192, 0, 2000000000ull, 4096, 0};
    (void)ZVI_FmuL1GroupCreate(dev, 8, &cir, 0, 0, 22);
    const ZV_handle g = ZVI_FmuL1GroupCreate(dev, 8, &cir, 0, 0, 22); /* second: both on mask 0 */
    ASSERT_FALSE(ZV_ERROR_P(g)) << std::hex << g;
    const ZV_U32 i = index_of(g);
    EXPECT_EQ(2, l1(g).increment_index); /* from the larger (excess) rate: 1,280 bytes */
    ASSERT_EQ(ZV_OK, ZVI_FmuL1GroupEnable(g));
    // Collects nine register fields of the group, then the mask map word at position 9 and two
    // bitmap words. The map holds 32 groups a word and the bitmaps 16, hence the shifts by 5 and
    // by 4.
    const auto snapshot = [&] {
        std::vector<ZV_U32> v;
        for (ZV_U32 f = 0; f < 9; f++)
            v.push_back(model().l1_field(i, f));
        v.push_back(model().mask_map(0, i >> 5));
        v.push_back(model().l1_bitmap(0x20, i >> 4));
        v.push_back(model().l1_bitmap(0x40, i >> 4));
        return v;
    };
    const std::vector<ZV_U32> enabled = snapshot();
    EXPECT_EQ(1u << (i & 31), enabled[9] & (1u << (i & 31)));
    // Bit 12 marks byte shaping, bits 9 to 11 hold increment index 2, and the low bits hold the
    // limit of 8192 / 2048 = 4 units.
    EXPECT_EQ((1u << 12) | (2u << 9) | 4u, model().l1_field(i, 4)); /* 8192 bits: 4 units of 2048 */
    EXPECT_EQ(1u, model().l1_field(i, 2));                         /* min credit */
    // Disabling clears the group's field 3 and its mask map bit. The second enable has to rebuild
    // them from the driver's state, since the chip no longer holds them.
    ASSERT_EQ(ZV_OK, ZVI_FmuL1GroupDisable(0, i));
    EXPECT_EQ(0u, model().l1_field(i, 3));
    EXPECT_EQ(0u, model().mask_map(0, i >> 5) & (1u << (i & 31)));
    ASSERT_EQ(ZV_OK, ZVI_FmuL1GroupEnable(g));
    EXPECT_EQ(enabled, snapshot());
}

TEST_F(FmuGroupsTest, ARateLimitedDeviceShapesPrivately)
{
    /* Alone: the group carries the device's rate in its min rate from the
       create on, and is enabled with private shaping (no excess credit). */
    const ZV_handle dev = hier_device(0, 1000000000ull);
    const ZV_handle g = ZVI_FmuL1GroupCreate(dev, 6, &kWfq, 0, 0, 22);
    ASSERT_FALSE(ZV_ERROR_P(g)) << std::hex << g;
    const ZV_U32 i = index_of(g);
    EXPECT_EQ(1u, l1(g).rate_limited);
    EXPECT_EQ(1, l1(g).increment_index) << "the device's 1 Gbit/s: 640 bytes per 2048 cycles";
    // The timer sits in bits 16 to 23, so the mask 0xFF0000 isolates it and 62 appears there as
    // 0x3E.
    EXPECT_EQ(0x3E0000u, model().l1_field(i, 3) & 0xFF0000u); /* 1 Gbit/s: timer 62 */
    ASSERT_EQ(ZV_OK, ZVI_FmuL1GroupEnable(g));
    EXPECT_EQ(1u, (model().l1_field(i, 0) >> 24) & 1);
    EXPECT_EQ(1, l1(g).max_off);
    EXPECT_EQ(0u, model().l1_field(i, 5)); /* excess credit */

    /* Under a mask on a port whose mode allows it, the mask carries the limit. */
    const ZV_handle other = hier_device(1, 1000000000ull);
    // A strict group taken from a block goes under a mask even when it is the device's only group.
    // The limit is then recorded for the mask, and the group itself is not marked as rate limited.
    const ZV_handle h = ZVI_FmuL1GroupCreate(other, 5, nullptr, ZVI_FmuL1BlockCreate(0, 1), 0, 22);
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    EXPECT_EQ(0u, l1(h).rate_limited);
    EXPECT_EQ(1u, zvi::device_record<ZVI_enet_device_record>(&rec(other))->mask_rate_limit);
}

TEST_F(FmuGroupsTest, DeleteRules)
{
    const ZV_handle dev = hier_device(0);
    const ZV_handle a = ZVI_FmuL1GroupCreate(dev, 6, &kWfq, 0, 0, 22);
    // The second create puts both groups under mask 0, so the deletes below also show when the
    // mask is given back.
    const ZV_handle b = ZVI_FmuL1GroupCreate(dev, 6, &kWfq, 0, 0, 22);
    ASSERT_EQ(ZV_OK, ZVI_FmuL1GroupEnable(a));
    zdrv_test::ErrorCapture errors;
    // An enabled group may still be scheduled, so it has to be disabled first. A disabled group
    // with children is refused too, because the children would be left pointing at a freed parent.
    EXPECT_EQ(err(ZV_ERR_SHAPING_GROUP_NOT_DISABLED), ZVI_FmuL1GroupDelete(0, index_of(a)));
    ASSERT_EQ(ZV_OK, ZVI_FmuL1GroupDisable(0, index_of(a)));
    l1(a).child_count = 1;
    EXPECT_EQ(err(ZV_ERR_SHAPING_GROUP_NOT_DELETED), ZVI_FmuL1GroupDelete(0, index_of(a)));
    l1(a).child_count = 0;
    ASSERT_EQ(ZV_OK, ZVI_FmuL1GroupDelete(0, index_of(a)));
    // The comparison is negated twice: it passes when the mask is still allocated. The mask goes
    // back only with the last group on it, and the device then returns to having no mask.
    EXPECT_EQ(0, fmu().masks[0].allocated == 0); /* one group left on it */
    ASSERT_EQ(ZV_OK, ZVI_FmuL1GroupDelete(0, index_of(b)));
    EXPECT_EQ(0, fmu().masks[0].allocated);
    EXPECT_EQ(ZVI_FMU_NO_MASK, fdev(dev).mask);
    EXPECT_EQ(0u, fdev(dev).l1_group_count);
}

TEST_F(FmuGroupsTest, DeleteKeepsABlocksReservation)
{
    const ZV_handle dev = hier_device(0);
    const ZV_handle g = ZVI_FmuL1GroupCreate(dev, 5, nullptr, ZVI_FmuL1BlockCreate(0, 1), 0, 22);
    ASSERT_EQ(ZV_OK, ZVI_FmuL1GroupDelete(0, index_of(g)));
    EXPECT_EQ(1, fmu().l1[0].in_block);
    // With the cursor at 0, group 0 is the first candidate. It is unallocated but still reserved
    // by its block, so the allocator has to pass over it.
    fmu().next_l1 = 0;
    // 0 is the value that must not come back, so a call that returned ZV_OK without storing an
    // index would fail as well.
    ZV_U32 i = 0;
    ASSERT_EQ(ZV_OK, ZVI_FmuL1GroupAlloc(&fmu(), &i));
    EXPECT_NE(0u, i);
}

TEST_F(FmuGroupsTest, LookupsNeverAnswerAValidIndexOnFailure)
{
    // A receive channel has no L1 group to look up, and the device handle below names no device
    // that was set up. Answering 0 would point the caller at the real group 0, so a marker beyond
    // the table is returned.
    EXPECT_EQ(ZVI_FMU_NO_L1, ZVI_FmuL1GroupIndexGet(zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, 0, 0, 5)));
    EXPECT_EQ(ZVI_FMU_NO_L1, ZVI_FmuL1GroupIndexGet(zvi::handle_make(ZVI_HANDLE_DEVICE, 10, 0, 1300)));
    EXPECT_EQ(ZVI_FMU_NO_L2, ZVI_FmuL2GroupIndexGet(zvi::handle_make(ZVI_HANDLE_DEVICE, 10, 0, 1300)));
    EXPECT_EQ(0xFFFFFFFFu, ZVI_FmuL2GroupIndexGet(zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, 0, 0, 5)));
    EXPECT_EQ(ZVI_FMU_NO_L3, ZVI_FmuL3GroupIndexGet(zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, 0, 0, 5)));
    // 304 is one past the last L1 index, 303. A block handle is refused as well, even at index 0,
    // because it names a reservation and not a group.
    EXPECT_EQ(0, ZVI_FmuL1GroupIsValid(zvi::fmu::l1_group_handle(0, 304)));
    EXPECT_EQ(0, ZVI_ShapingGroupIsValid(zvi::fmu::l1_block_handle(0, 0)));
}

/* ---- L2 groups ------------------------------------------------------------------------------ */

TEST_F(FmuGroupsTest, AnL2GroupUnderADeviceMakesItsL1GroupAndTakesItAway)
{
    const ZV_handle dev = hier_device(0);
    // An L2 group needs an L1 parent. Given a device without one, the call makes the L1 group
    // itself, of type 8, marks it implicit and enables it, while the L2 group waits for its own
    // enable.
    const ZV_handle g = ZVI_FmuL2GroupCreate(dev, 6, &kWfq, 8, 0, 0, 22, ZV_MODE_HW);
    ASSERT_FALSE(ZV_ERROR_P(g)) << std::hex << g;
    const ZV_U32 parent = l2(g).parent_l1;
    EXPECT_EQ(1u, fmu().l1[parent].implicit);
    EXPECT_EQ(0u, fmu().l1[parent].disabled); /* made and enabled at once */
    EXPECT_EQ(8, fmu().l1[parent].shaping_type);
    EXPECT_EQ(1, fmu().l1[parent].child_count);
    EXPECT_EQ(zvi::fmu::l1_group_handle(0, parent), l2(g).implicit_l1);
    EXPECT_EQ(index_of(g), fdev(dev).l2_group);
    EXPECT_EQ(ZVI_FMU_WFQ_WRR, fmu().l1[parent].child_select_mode);
    ASSERT_EQ(ZV_OK, ZVI_FmuL2GroupEnable(g));
    // Enabling sets the group's bit in the parent's child map, with 32 L2 groups to a word. Until
    // then the parent has no such child to schedule.
    EXPECT_NE(0u, model().child_map(parent, index_of(g) >> 5) & (1u << (index_of(g) & 31)));

    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_SHAPING_GROUP_NOT_DISABLED), ZVI_FmuL2GroupDelete(0, index_of(g)));
    ASSERT_EQ(ZV_OK, ZVI_FmuL2GroupDisable(0, index_of(g)));
    // The channel count is faked to reach the second refusal: a disabled group still cannot be
    // deleted while channels use it.
    l2(g).channel_count = 1;
    EXPECT_EQ(err(ZV_ERR_CHANNEL_NOT_DELETED), ZVI_FmuL2GroupDelete(0, index_of(g)));
    l2(g).channel_count = 0;
    // Deleting the last child also frees the implicit L1 group. No caller asked for that group, so
    // nobody else would delete it.
    ASSERT_EQ(ZV_OK, ZVI_FmuL2GroupDelete(0, index_of(g)));
    EXPECT_EQ(0, fmu().l1[parent].allocated);
    EXPECT_EQ(0u, fdev(dev).l1_group_count);
    EXPECT_EQ(0u, model().child_map(parent, index_of(g) >> 5));
}

TEST_F(FmuGroupsTest, L2CreateRefusalsGiveBackWhatTheyTook)
{
    const ZV_handle dev = hier_device(0);
    const ZV_handle two = hier_device(1);
    (void)ZVI_FmuL1GroupCreate(two, 6, &kWfq, 0, 0, 22);
    (void)ZVI_FmuL1GroupCreate(two, 6, &kWfq, 0, 0, 22);
    const ZV_handle masked = hier_device(2);
    (void)ZVI_FmuL1GroupCreate(masked, 5, nullptr, ZVI_FmuL1BlockCreate(0, 1), 0, 22);
    const ZV_handle blk = ZVI_FmuL2BlockCreate(0, 2);
    const ZV_fmu_shaping_cir_eir cir{1000000, 4096, 0, 0, 0, 0};
    struct Case {
        const char *what;
        ZV_handle parent;
        ZV_U8 type;
        const void *params;
        ZV_U16 fifos;
        ZV_handle block;
        ZV_U32 code;
    };
    // A code of 0 marks the row that may fail with any error. Its call is made with the 20 Gb/s
    // parameters in fast, and the row's own arguments are not used.
    const Case cases[] = {
        {"four FIFOs", dev, 6, &kWfq, 4, 0, ZV_ERR_FMU_NUM_FIFOS},
        {"over two L1 groups", two, 6, &kWfq, 8, 0, ZV_ERR_CANT_CREATE_L2_OVER_MULTIPLE_L1},
        {"over a mask", masked, 6, &kWfq, 8, 0, ZV_ERR_CANT_CREATE_L2_OVER_DEVICE_WITH_MASK},
        {"strict outside a block", dev, 5, nullptr, 8, 0, ZV_ERR_STRICT_SHAPING_NOT_IN_BLOCK},
        {"too fast", dev, 8, &cir, 8, 0, 0},
    };
    const ZV_fmu_shaping_cir_eir fast{20000000000ull, 4096, 0, 0, 0, 0};
    for (const Case &c : cases) {
        zdrv_test::ErrorCapture errors;
        const ZV_handle h = c.code ? ZVI_FmuL2GroupCreate(c.parent, c.type, c.params, c.fifos, c.block, 0, 22, 0)
                                   : ZVI_FmuL2GroupCreate(dev, 8, &fast, 8, 0, 0, 22, 0);
        EXPECT_TRUE(ZV_ERROR_P(h)) << c.what;
        if (c.code) {
            EXPECT_EQ(err(c.code), h) << c.what;
        }
        /* The device's implicit L1 group is given back with the rest. */
        EXPECT_EQ(0u, fdev(dev).l1_group_count) << c.what;
        // The block reserves L2 groups without allocating them, so every allocated flag has to be
        // clear after each refusal.
        for (ZV_U32 i = 0; i < fmu().l2_count; i++)
            ASSERT_EQ(0, fmu().l2[i].allocated) << c.what << " " << i;
    }
    (void)blk;
}

TEST_F(FmuGroupsTest, SoftwareModeTakesAllFifosAndSetsThemUp)
{
    const ZV_handle dev = hier_device(0);
    const ZV_handle blk = ZVI_FmuL2BlockCreate(0, 2);
    const ZV_handle sw = ZVI_FmuL2GroupCreate(dev, 5, nullptr, 8, blk, 0, 22, ZV_MODE_SW);
    ASSERT_FALSE(ZV_ERROR_P(sw)) << std::hex << sw;
    // L2 group i owns FIFOs 8 * i to 8 * i + 7. In software mode the create takes all eight at
    // once, so none is left for a later allocation to pick.
    const ZV_U32 i = index_of(sw);
    for (ZV_U32 f = 8 * i; f < 8 * i + 8; f++)
        EXPECT_EQ(1, fmu().l3[f].allocated) << f;
    EXPECT_EQ(ZV_MODE_SW, fmu().l2_blocks[0].group_mode);
    // A bitmap word covers 16 FIFOs, which is two L2 groups, so the word is i >> 1. Group 0 is
    // even and has the low byte.
    EXPECT_EQ(0xFFu, model().l3_bitmap(0x000, i >> 1) & 0xFF); /* the eight FIFOs marked empty */
    /* A FIFO put-disabled before the enable opens with the others. */
    ASSERT_EQ(ZV_OK, ZVI_HwFmuL3GRPutDisableSet(&fmu(), 8 * i + 3, 1));
    ASSERT_EQ(0x100u, model().l3_field(8 * i + 3, 6) & 0x100);
    ASSERT_EQ(ZV_OK, ZVI_FmuL2GroupEnable(sw));
    for (ZV_U32 f = 8 * i; f < 8 * i + 8; f++) {
        EXPECT_EQ(0x7FFFFFFu, model().l3_field(f, 4)) << f;
        /* 0x1E000 bytes, byte shaped, in both limit words: the max limit of
           the queue set-up, the min limit of the strict FIFO written whole. */
        EXPECT_EQ(60u | (1u << 12), model().l3_field(f, 9) & 0x11FF) << f;
        EXPECT_EQ(60u | (1u << 12), model().l3_field(f, 13) & 0x11FF) << f;
        EXPECT_EQ(0u, model().l3_field(f, 6) & 0x100) << f << ": put enabled";
    }
    zdrv_test::ErrorCapture errors;
    // The first group fixed the block's mode to software. Position 1 is free and the parent is
    // valid, so the differing mode is what gets the call refused.
    EXPECT_EQ(err(ZV_ERR_FMU_INCONSISTENT_L2_GROUP_MODE_IN_BLOCK),
              ZVI_FmuL2GroupCreate(zvi::fmu::l1_group_handle(0, fmu().l2[i].parent_l1), 5, nullptr, 8, blk, 1, 22,
                                   ZV_MODE_HW));
    ASSERT_EQ(ZV_OK, ZVI_FmuL2GroupDisable(0, i));
    ASSERT_EQ(ZV_OK, ZVI_FmuL2GroupDelete(0, i));
    EXPECT_EQ(0, fmu().l3[8 * i].allocated);
    // Deleting the group returns its FIFOs, but its place stays reserved until the block itself is
    // deleted.
    EXPECT_EQ(1, fmu().l2[i].in_block);
}

TEST_F(FmuGroupsTest, L2AllocationRunsAndTheTableEnd)
{
    const ZV_U32 n = fmu().l2_count;
    for (ZV_U32 i = 0; i < 10; i++)
        fmu().l2[i].allocated = 1;
    fmu().next_l2 = 10;
    ZV_U32 out = 0;
    ASSERT_EQ(ZV_OK, ZVI_FmuL2GroupAlloc(&fmu(), 1, 1, &out));
    EXPECT_EQ(10u, out);
    EXPECT_EQ(11, fmu().next_l2);

    /* Only the last two free: a run of three cannot be had. */
    for (ZV_U32 i = 0; i < n; i++)
        fmu().l2[i].allocated = i < n - 2;
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_FMU_BLOCK_SIZE_TOO_BIG), ZVI_FmuL2GroupAlloc(&fmu(), 3, 3, &out));
    /* Runs do not wrap: a run that meets the end ends the allocation, even
       with three free groups at the front and nothing marked. */
    fmu().l2[0].allocated = fmu().l2[1].allocated = fmu().l2[2].allocated = 0;
    fmu().next_l2 = static_cast<ZV_U16>(n - 2);
    // A marker no L2 index here equals: finding it unchanged shows that a failed allocation leaves
    // the caller's variable alone, just as it leaves the cursor and the flags.
    out = 0xABCD;
    EXPECT_EQ(err(ZV_ERR_FMU_BLOCK_SIZE_TOO_BIG), ZVI_FmuL2GroupAlloc(&fmu(), 3, 3, &out));
    EXPECT_EQ(0xABCDu, out);
    EXPECT_EQ(n - 2, fmu().next_l2);
    for (ZV_U32 i : {0u, 1u, 2u, n - 2, n - 1})
        EXPECT_EQ(0, fmu().l2[i].allocated) << i;
    /* Candidates still go round from the cursor: the front run is found
       when no candidate before it meets the end. */
    fmu().l2[n - 2].allocated = fmu().l2[n - 1].allocated = 1;
    ASSERT_EQ(ZV_OK, ZVI_FmuL2GroupAlloc(&fmu(), 3, 3, &out));
    EXPECT_EQ(0u, out);
    // The cursor moves to one past the first group of the run and not past its end. Groups 1 and 2
    // are already taken, so the next search steps over them.
    EXPECT_EQ(1, fmu().next_l2);
}

TEST_F(FmuGroupsTest, FifosOfAnL2Group)
{
    // Group 9 owns FIFOs 9 * 8 = 72 to 79. They are handed out in order, and the ninth request is
    // refused rather than spilling into group 10.
    const ZV_U32 l2 = 9;
    ZV_U32 f = 0;
    for (ZV_U32 k = 0; k < 8; k++) {
        ASSERT_EQ(ZV_OK, ZVI_FmuL3GroupAlloc(&fmu(), l2, 6, &kWfq, 0, &f));
        EXPECT_EQ(8 * l2 + k, f);
    }
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_FMU_L3_GROUP_ALLOCATION), ZVI_FmuL3GroupAlloc(&fmu(), l2, 6, &kWfq, 0, &f));

    // A strict FIFO takes the position it names: 8 * 10 + 3 = 83. Asking for position 3 again is a
    // parameter error, because the other seven FIFOs are free but are not the one asked for.
    ASSERT_EQ(ZV_OK, ZVI_FmuL3GroupAlloc(&fmu(), 10, 5, nullptr, 3, &f));
    EXPECT_EQ(83u, f);
    EXPECT_EQ(err(ZV_ERR_BAD_SHAPING_PARAMS), ZVI_FmuL3GroupAlloc(&fmu(), 10, 5, nullptr, 3, &f));
    const ZV_fmu_shaping_strict_and_shaped one{5, nullptr, 0};
    ASSERT_EQ(ZV_OK, ZVI_FmuL3GroupAlloc(&fmu(), 11, 9, &one, 0, &f));
    // Both type 9 calls carry the same structure. Changing the last argument from 0 to 1 does not
    // make the second acceptable in the same group.
    EXPECT_EQ(err(ZV_ERR_BAD_SHAPING_PARAMS), ZVI_FmuL3GroupAlloc(&fmu(), 11, 9, &one, 1, &f));
}

TEST_F(FmuGroupsTest, BindingTypePerBlockResetAfterRelease)
{
    const ZV_handle blk = ZVI_FmuL2BlockCreate(0, 1);
    // Group 0 is made a member of the block by hand, because the channel counter calls take a
    // group handle and reach the block's count through it.
    fmu().l2[0].allocated = 1;
    fmu().l2[0].l2_block = blk;
    const ZV_handle g = zvi::fmu::l2_group_handle(0, 0);
    ASSERT_EQ(ZV_OK, ZVI_HwL2BlockChCounterIncrement(g));
    EXPECT_EQ(1u, fmu().l2_blocks[0].channel_count);
    fmu().l2_blocks[0].binding_type = 1;
    ZV_U8 type = 0;
    ASSERT_EQ(ZV_OK, ZVI_FmuL2BlockBindingTypeGet(blk, &type));
    EXPECT_EQ(1, type);
    // The count drops from 1 to 0, and with the last channel gone the binding type returns to
    // unset. The block can then take channels of another type.
    ASSERT_EQ(ZV_OK, ZVI_HwL2BlockChCounterDecrement(g));
    ASSERT_EQ(ZV_OK, ZVI_FmuL2BlockBindingTypeGet(blk, &type));
    EXPECT_EQ(ZVI_FMU_BINDING_UNSET, type);
}

} // namespace
