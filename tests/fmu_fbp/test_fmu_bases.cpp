// The FMU bases on the simulated chip: the queue-node descriptor areas (how
// nodes share an area, where a new one opens, what each base maps), the
// FTD and CTD areas, and running out of bases.
#include <gtest/gtest.h>

#include <vector>

#include "core/memory/zvi_memory.h"
#include "core/zvi_node.h"
#include "fmu/fmu_fixture.h"
#include "hardware/zelvane3/zvi_hw_fmu_bases.h"

namespace {

constexpr ZV_U32 k4M = 0x400000;

/* A queue node of the test's own table. */
struct Node {
    ZV_U16 kind = ZVI_QNODE_KIND_IW;
    ZV_U32 buffers = 1;
    bool second_mode = false; /* 24-byte descriptors of an IW node */
    bool fmu = true;          /* option bit 0 */
    bool created = true;
};

class FmuBasesTest : public FmuTest {
protected:
    void SetUp() override
    {
        FmuTest::SetUp();
        ASSERT_TRUE(up()) << std::hex << status();
    }

    /* Records 0 .. n-1 of a queue-node table, each with its option-mode byte. */
    void nodes(const std::vector<Node> &list)
    {
        recs_.assign(list.size(), ZVI_qnode_record{});
        opt_.assign(list.size(), ZV_U8{8});
        ZV_U32 i = 0;
        for (const Node &n : list) {
            ZVI_qnode_record &r = recs_[i];
            r.in_use = n.created ? ZVI_QNODE_IN_USE : 0;
            r.option_bits = n.fmu ? ZVI_QNODE_OPTION : 0;
            r.kind = n.kind;
            r.opt_mode = &opt_[i];
            r.bd_area = 0xDEAD;
            if (n.kind == ZVI_QNODE_KIND_IW_MULTICAST)
                r.body.multicast.num_buffers = n.buffers;
            else {
                r.body.iw.num_buffers = n.buffers;
                r.body.iw.second_mode = n.second_mode ? 1 : 0;
            }
            i++;
        }
        table_ = ZVI_object_block{};
        table_.max = static_cast<ZV_U32>(recs_.size());
        table_.record_size = sizeof(ZVI_qnode_record);
        table_.records = recs_.data();
    }
    /* ZVI_HwNodeAlloc over every node of the table, in order. */
    ZV_status alloc(bool mdb = false)
    {
        std::vector<ZV_S32> list;
        for (ZV_S32 i = 0; i < static_cast<ZV_S32>(recs_.size()); i++)
            list.push_back(i);
        list.push_back(ZVI_FMU_NODE_LIST_END);
        const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
        return mdb ? ZVI_HwNodeMdbAlloc(0, map, list.data(), &table_)
                   : ZVI_HwNodeAlloc(0, map, list.data(), &table_);
    }

    ZV_U32 base_address(ZV_U32 b) { return model().global(0x0C0 + 4 * b) * 8; }
    ZV_U32 base_extent(ZV_U32 b) { return model().global(0x0E0 + 4 * b) * 8; }
    ZV_U32 bases_in_use()
    {
        ZV_U32 n = 0;
        for (ZV_U8 b : fmu().base_in_use)
            n += b;
        return n;
    }

    std::vector<ZVI_qnode_record> recs_;
    std::vector<ZV_U8> opt_;
    ZVI_object_block table_{};
};

/* How 16-byte nodes fill areas: each area is one base of at most 4 MB. */
TEST_F(FmuBasesTest, NodesShareAnAreaUpToFourMegabytes)
{
    struct Case {
        std::vector<Node> nodes;
        ZV_status status;
        ZV_U32 areas;
    };
    const Case cases[] = {
        {{Node{ZVI_QNODE_KIND_IW, 0x40000}}, ZV_OK, 1},                           /* exactly 4 MB */
        {{Node{ZVI_QNODE_KIND_IW, 0x20000}, Node{ZVI_QNODE_KIND_IW, 0x20000}}, ZV_OK, 1}, /* two halves */
        {{Node{ZVI_QNODE_KIND_IW, 0x30000}, Node{ZVI_QNODE_KIND_IW, 0x20000}}, ZV_OK, 2}, /* 5 MB */
        {{Node{ZVI_QNODE_KIND_IW, 0x40001}}, ZV_STATUS_OF(ZV_ERR_FMU_BASE_TOO_BIG), 0},
    };
    const ZV_U32 vbank = ZVI_MemoryVbankOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_VBUS_FBP);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.nodes.front().buffers);
        for (ZV_U8 &b : fmu().base_in_use)
            b = 0;
        nodes(c.nodes);
        EXPECT_EQ(c.status, alloc());
        EXPECT_EQ(c.areas, bases_in_use());
        for (ZV_U32 a = 0; a < ZVI_FMU_BASES; a++)
            EXPECT_EQ(a < c.areas ? a : ZVI_FMU_NO_BASE, fmu().qnode_base[a]) << a;
        if (c.status != ZV_OK)
            continue;
        const ZV_U32 bd = ZVI_FmuGetBdAddressBase(0);
        ZV_U32 mapped = 0;
        for (ZV_U32 a = 0; a < c.areas; a++) {
            EXPECT_LE(base_extent(a), k4M);
            mapped += base_extent(a);
        }
        EXPECT_EQ(bd, base_address(0));
        EXPECT_EQ(bd, recs_[0].bd_area);
        EXPECT_EQ(recs_.back().bd_area + recs_.back().body.iw.num_buffers * 16 - bd, mapped);
        if (c.areas == 2) {
            EXPECT_EQ(bd + 0x300000, recs_[1].bd_area);
            EXPECT_EQ(bd + 0x300000, base_address(1));
            EXPECT_EQ(1, opt_[1]);
        }
        EXPECT_EQ(ZV_OK, ZVI_free(vbank, bd)); /* room for the next case */
    }
}

/* 16, 24 and 32 bytes per buffer; each node starts on a multiple of its own
   entry size, and the area covers the padding that leaves. */
TEST_F(FmuBasesTest, MixedEntrySizesAreMappedOverTheirPadding)
{
    nodes({Node{ZVI_QNODE_KIND_IW, 1}, Node{ZVI_QNODE_KIND_IW, 2, true}, Node{ZVI_QNODE_KIND_IW_MULTICAST, 1}});
    ASSERT_EQ(ZV_OK, alloc());
    const ZV_U32 bd = ZVI_FmuGetBdAddressBase(0);
    EXPECT_EQ(0u, bd % 16);
    EXPECT_EQ(bd + 0, recs_[0].bd_area);
    EXPECT_EQ(bd + 24, recs_[1].bd_area);  /* 16 rounded up to 24 */
    EXPECT_EQ(bd + 96, recs_[2].bd_area);  /* 72 rounded up to 32 */
    EXPECT_EQ(bd, base_address(0));
    EXPECT_EQ(128u, base_extent(0));       /* to the end of the multicast node, not 16 + 48 + 32 */
    EXPECT_EQ((std::vector<ZV_U8>{0, 0, 0}), opt_);
    EXPECT_EQ(1u, bases_in_use());
}

TEST_F(FmuBasesTest, FirstNodeOfTwentyFourBytesStartsTheBaseOnItsMultiple)
{
    nodes({Node{ZVI_QNODE_KIND_IW, 3, true}, Node{ZVI_QNODE_KIND_IW, 1}});
    ASSERT_EQ(ZV_OK, alloc());
    const ZV_U32 bd = ZVI_FmuGetBdAddressBase(0);
    EXPECT_EQ(0u, bd % 24);
    EXPECT_EQ(bd + 80, recs_[1].bd_area); /* 72 rounded up to 16 */
    EXPECT_EQ(96u, base_extent(0));
}

TEST_F(FmuBasesTest, NodesWithoutTheFmuOptionMapNothing)
{
    nodes({Node{ZVI_QNODE_KIND_IW, 100, false, false}, Node{ZVI_QNODE_KIND_IW, 100, false, true, false}});
    fmu().bd_base = 0x1234;
    ASSERT_EQ(ZV_OK, alloc());
    EXPECT_EQ(0x1234u, ZVI_FmuGetBdAddressBase(0));
    EXPECT_EQ(0u, bases_in_use());
    EXPECT_EQ(0u, base_extent(0));
    EXPECT_EQ(0xDEADu, recs_[0].bd_area);
    EXPECT_EQ(8, opt_[0]);
}

TEST_F(FmuBasesTest, NinthAreaFindsNoBase)
{
    nodes({Node{ZVI_QNODE_KIND_IW, 0x40000}, Node{ZVI_QNODE_KIND_IW, 0x40000}, Node{ZVI_QNODE_KIND_IW, 0x40000},
           Node{ZVI_QNODE_KIND_IW, 0x40000}, Node{ZVI_QNODE_KIND_IW, 0x40000}, Node{ZVI_QNODE_KIND_IW, 0x40000},
           Node{ZVI_QNODE_KIND_IW, 0x40000}, Node{ZVI_QNODE_KIND_IW, 0x40000}, Node{ZVI_QNODE_KIND_IW, 0x40000}});
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NO_FREE_FMU_BASES), alloc());
    EXPECT_EQ(8u, bases_in_use()); /* the bases taken stay taken */
}

TEST_F(FmuBasesTest, NoChipMemoryForTheAreas)
{
    nodes({Node{ZVI_QNODE_KIND_IW, 16}});
    ZVI_MemoryTestFailAfter(ZVI_MemoryVbankOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_VBUS_FBP), 0);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MEMORY_ALLOCATION), alloc());
    ZVI_MemoryTestFailReset();
}

TEST_F(FmuBasesTest, SecondKindKeepsItsBasesToItself)
{
    nodes({Node{ZVI_QNODE_KIND_IW, 4, true}, Node{ZVI_QNODE_KIND_IW_MULTICAST, 2}});
    ASSERT_EQ(ZV_OK, alloc(true));
    const ZV_U32 bd = ZVI_FmuGetBdAddressBase(0);
    EXPECT_EQ(bd, recs_[0].weighted_bd_area);
    EXPECT_EQ(bd + 64, recs_[1].weighted_bd_area); /* every entry 16 bytes */
    EXPECT_EQ(0xDEADu, recs_[0].bd_area);
    EXPECT_EQ(96u, base_extent(0));
    EXPECT_EQ(ZVI_FMU_NO_BASE, fmu().qnode_base[0]);
    EXPECT_EQ(1u, bases_in_use());
}

/* The FTD base is reserved once and mapped at the packet commit; each CTD
   commit maps a base of its own. */
TEST_F(FmuBasesTest, FtdAndCtdAreas)
{
    /* The firmware's parameter table comes first: before it exists, nothing is mapped. */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZVI_HwPktFtdCommit(0, 0x100000, 0x1000));
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(ZV_OK, ZVI_HwPktFtdCommit(0, 0x100000, 0x1000)); /* nothing reserved: nothing mapped */
    EXPECT_EQ(0u, bases_in_use());
    EXPECT_EQ(0u, base_extent(0));

    ASSERT_EQ(ZV_OK, ZVI_HwFmuFtdBdBusSet(0));
    ASSERT_EQ(ZV_OK, ZVI_HwFmuFtdBdBusSet(0));
    EXPECT_EQ(0, fmu().pkt_ftd_base);
    EXPECT_EQ(1u, bases_in_use());
    ASSERT_EQ(ZV_OK, ZVI_HwPktFtdCommit(0, 0x100000, 0x1000));
    EXPECT_EQ(0x100000u, base_address(0));
    EXPECT_EQ(0x1000u, base_extent(0));

    ASSERT_EQ(ZV_OK, ZVI_HwAtmCtdCommit(0, 0x200000, 0x800));
    ASSERT_EQ(ZV_OK, ZVI_HwAtmCtdCommit(0, 0x300000, k4M));
    EXPECT_EQ(2, fmu().atm_ctd_base);
    EXPECT_EQ(0x200000u, base_address(1));
    EXPECT_EQ(0x300000u, base_address(2));
    EXPECT_EQ(k4M, base_extent(2));

    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_FMU_BASE_TOO_BIG), ZVI_HwAtmCtdCommit(0, 0, k4M + 8));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_FMU_BASE_TOO_BIG), ZVI_HwPktFtdCommit(0, 0, k4M + 8));
    EXPECT_EQ(3u, bases_in_use());
    for (ZV_U32 i = 3; i < ZVI_FMU_BASES; i++)
        ASSERT_EQ(ZV_OK, ZVI_HwAtmCtdCommit(0, 0x10000 * i, 0x100));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NO_FREE_FMU_BASES), ZVI_HwAtmCtdCommit(0, 0, 0x100));
}

TEST_F(FmuBasesTest, ChipWithoutFmuState)
{
    EXPECT_EQ(0u, ZVI_FmuGetBdAddressBase(3));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZVI_HwAtmCtdCommit(3, 0, 16));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZVI_AllocFreeBaseGet(3));
}

} // namespace
