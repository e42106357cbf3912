// MPLS label tables through the real modules: an MPLS system's table laid out
// at the build from its ranges and flows, read back descriptor by descriptor
// and compared with a plain map of label -> {mode word, flow value}; the
// block pool running dry; label changes; refused ranges and labels.
#define ZVI_SOURCE "../tests/iw_routing/test_mpls"
#include "iw_routing/routing_fixture.h"

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "iw/mpls/zvi_iw_mpls.h"

namespace {

using MplsEntry = std::pair<ZV_U16, ZV_U16>; /* mode word, flow value */

class MplsTables : public RoutingTest {
protected:
    ZV_handle mpls(std::vector<ZV_mpls_label_range> ranges, ZV_U16 flows = 8)
    {
        ranges.push_back({0, ZV_MPLS_LABEL_RANGE_END});
        ranges_list_ = ranges;
        ZV_iw_sys_mpls c{flows, 64, 0, ranges_list_.data()};
        return ZV_IwSystemCreate(0, ZVI_IW_SYSTEM_MPLS, &c);
    }
    static ZV_handle flow(ZV_handle system, ZV_handle agg, ZV_U32 label, ZV_U16 mode = 3, ZV_U8 discard = 0)
    {
        ZV_flow_mpls r{agg, mode, label, discard};
        return ZV_IwFlowAdd(system, ZV_FLOW_MPLS_LABEL, &r);
    }
    static ZVI_iw_mpls_llst &llst() { return *ZVI_RegistryIwGlobalIwMplsLlstGet(0); }

    /* What the firmware finds for a label: nothing, or its entry. */
    static std::optional<MplsEntry> lookup(ZV_handle system, ZV_U32 label)
    {
        const uintptr_t d = ZVI_IwMplsLabelTable(system) + uintptr_t{label >> 10} * 8u;
        const ZV_U32 high = zvl_be_load16(d), low = zvl_be_load16(d + 2), offset = zvl_be_load32(d + 4);
        const ZV_U32 bits = label & 0x3FFu;
        if (bits < low || bits > high || offset == 0)
            return std::nullopt;
        const uintptr_t e = llst().pool.host_offset + offset + uintptr_t{bits - low} * 4u;
        return MplsEntry{zvl_be_load16(e), zvl_be_load16(e + 2)};
    }
    static std::vector<ZV_U32> descriptor(ZV_handle system, ZV_U32 d)
    {
        const uintptr_t a = ZVI_IwMplsLabelTable(system) + uintptr_t{d} * 8u;
        return {zvl_be_load16(a), zvl_be_load16(a + 2), zvl_be_load32(a + 4)};
    }
    static bool all_empty(ZV_handle system)
    {
        for (ZV_U32 d = 0; d < ZVI_MPLS_DESCRIPTORS; d++)
            if (descriptor(system, d) != std::vector<ZV_U32>{0, 1, 0})
                return false;
        return true;
    }

    std::vector<ZV_mpls_label_range> ranges_list_;
};

/* The table against the oracle, at every label near a bound of a range or
   a flow and at a few far ones. */
TEST_F(MplsTables, BuiltTableAnswersLikeAMapOfRangesAndFlows)
{
    ASSERT_TRUE(up());
    struct Case {
        const char *what;
        std::vector<ZV_mpls_label_range> ranges;
        std::vector<ZV_U32> flow_labels;
    };
    const std::vector<Case> cases = {
        {"one range across two descriptors", {{1000, 1100}}, {1050}},
        {"only the end entry: the flows' own labels", {}, {5, 70000, 0xFFFFF}},
        {"a reversed range sets nothing", {{3000, 2000}, {10, 20}}, {}},
        {"ranges widen one descriptor", {{10, 20}, {500, 600}}, {300}},
    };
    const ZV_handle agg = agg4();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ZV_handle s = mpls(c.ranges);
        ASSERT_EQ(0x40300000u, s) << std::hex << s;
        std::map<ZV_U32, MplsEntry> oracle;
        std::vector<ZV_U32> probes = {0, 1, 1023, 1024, 2047, 0xFFFFF};
        for (const ZV_mpls_label_range &r : c.ranges) {
            for (ZV_U32 l = r.first_label; l <= r.last_label; l++)
                oracle[l] = {2, 0};
            probes.insert(probes.end(), {r.first_label - 1, r.first_label, r.last_label, r.last_label + 1});
        }
        std::vector<ZV_handle> flows;
        for (ZV_U32 l : c.flow_labels) {
            flows.push_back(flow(s, agg, l));
            ASSERT_EQ(ZVI_HANDLE_IW_FLOW, zvi::handle_class(flows.back())) << std::hex << flows.back();
            oracle[l] = {3 << 5, ZV_U16(agg & 0xFFFF)};
            probes.insert(probes.end(), {l - 1, l, l + 1});
        }
        ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(s));
        /* Inside a descriptor's span but outside every range and flow the
           entry reads "no flow"; the oracle counts that as found with mode 2. */
        for (ZV_U32 l : probes) {
            if (l > ZV_MPLS_LABEL_MAX)
                continue;
            const auto got = lookup(s, l);
            const auto want = oracle.find(l);
            if (want != oracle.end()) {
                ASSERT_TRUE(got.has_value()) << l;
                EXPECT_EQ(want->second, *got) << l;
            } else if (got) {
                EXPECT_EQ(MplsEntry(2, 0), *got) << l << " lies in a descriptor's span only";
            }
        }
        for (ZV_handle f : flows)
            ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(s, f));
        ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(s));
        ASSERT_EQ(ZV_OK, ZV_IwSystemDelete(s));
        EXPECT_TRUE(all_empty(s)) << "delete gives the blocks back";
        EXPECT_EQ(llst().lists, llst().pool.free);
    }
}

TEST_F(MplsTables, RangeSplitsIntoTheDescriptorsOfItsHighBits)
{
    ASSERT_TRUE(up());
    const ZV_handle s = mpls({{1000, 1100}});
    EXPECT_TRUE(all_empty(s)) << "create writes every descriptor empty";
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(s));
    const std::vector<ZV_U32> d0 = descriptor(s, 0), d1 = descriptor(s, 1);
    EXPECT_EQ(1023u, d0[0]);
    EXPECT_EQ(1000u, d0[1]);
    EXPECT_NE(0u, d0[2]);
    EXPECT_EQ(76u, d1[0]);
    EXPECT_EQ(0u, d1[1]);
    EXPECT_NE(0u, d1[2]);
    EXPECT_NE(d0[2], d1[2]);
    EXPECT_EQ(std::vector<ZV_U32>({0, 1, 0}), descriptor(s, 2));
    EXPECT_EQ(llst().lists - 2, llst().pool.free);
}

/* More descriptors than blocks: every block back, every descriptor empty,
   the table not built; a later build with fewer ranges is not possible
   (the ranges are the system's), but the pool serves another system. */
TEST_F(MplsTables, BlockPoolRunningDryLeavesTheTableEmpty)
{
    ASSERT_TRUE(up());
    const ZV_U32 free_before = llst().pool.free;
    ASSERT_EQ(4u, free_before);
    const ZV_handle s = mpls({{0, 5 * 1024 - 1}});
    ASSERT_EQ(0x40300000u, s) << std::hex << s;
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(code(ZV_ERR_IW_MPLS_LABEL_RANGES_EXCEEDS_LLST_TABLE), ZV_IwSystemBuild(s));
    }
    EXPECT_TRUE(all_empty(s));
    EXPECT_EQ(free_before, llst().pool.free);
    EXPECT_FALSE(ZVI_IwMplsPart(s)->flows.flags & ZVI_MPLS_TABLE_BUILT);

    /* The routing system's MPLS part takes two of the same blocks. */
    const ZV_handle r = routing(ipv4_lpm(ZV_IW_ROUTING_IPV4 | ZV_IW_ROUTING_MPLS));
    ASSERT_EQ(0x40000000u, r) << std::hex << r;
    ASSERT_EQ(ZV_OK, ZV_IwSystemSpecifyDefault(r, agg4(), ZV_IW_DEFAULT_IPV4));
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(r));
    EXPECT_EQ(free_before - 2, llst().pool.free);
    EXPECT_EQ(1023u, descriptor(r, 0)[0]);
}

TEST_F(MplsTables, LabelChangeLeavesTheOldLabelWithoutAFlow)
{
    ASSERT_TRUE(up());
    const ZV_handle s = mpls({{100, 200}});
    const ZV_handle a = agg4(), b = agg4();
    const ZV_handle f = flow(s, a, 150, 7);
    ASSERT_EQ(0x30300000u, f) << std::hex << f;
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(s));
    EXPECT_EQ(MplsEntry(7 << 5, ZV_U16(a & 0xFFFF)), lookup(s, 150));
    EXPECT_EQ(1u, agg_entry(a).committed_uses);

    /* now: the old entry goes to mode 2, the new one takes the flow */
    ZV_flow_mpls to{b, 9, 160, 0};
    ASSERT_EQ(ZV_OK, ZV_IwFlowModify(s, f, ZV_IW_FLOW_UPDATE_WRITE_THROUGH,
                                     ZV_MPLS_CMD_AGGREGATION | ZV_MPLS_CMD_LABEL | ZV_MPLS_CMD_MODE, &to));
    EXPECT_EQ(MplsEntry(2, 0), lookup(s, 150));
    EXPECT_EQ(MplsEntry(9 << 5, ZV_U16(b & 0xFFFF)), lookup(s, 160));
    EXPECT_EQ(0u, agg_entry(a).committed_uses);
    EXPECT_EQ(1u, agg_entry(b).committed_uses);

    /* discard: mode 2 and no flow value for the label */
    ZV_flow_mpls drop{b, 9, 160, 1};
    ASSERT_EQ(ZV_OK, ZV_IwFlowModify(s, f, ZV_IW_FLOW_UPDATE_WRITE_THROUGH, ZV_MPLS_CMD_DISCARD, &drop));
    EXPECT_EQ(MplsEntry(2, 0), lookup(s, 160));

    /* a label outside the table's spans is refused by the write */
    zdrv_test::ErrorCapture errors;
    ZV_flow_mpls outside{b, 9, 300, 0};
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_INVALID_MPLS_LABEL),
              ZV_IwFlowModify(s, f, ZV_IW_FLOW_UPDATE_WRITE_THROUGH, ZV_MPLS_CMD_LABEL, &outside));
}

/* A descriptor's label-block offset is read back from chip memory: one that
   names no block of the label-block memory is refused by the label write
   and not given to the pool when the system goes. */
TEST_F(MplsTables, ACorruptedBlockOffsetIsNotFollowed)
{
    ASSERT_TRUE(up());
    const ZV_handle s = mpls({{100, 200}});
    const ZV_handle a = agg4();
    const ZV_handle f = flow(s, a, 150, 7);
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(s));
    const uintptr_t d = ZVI_IwMplsLabelTable(s); /* descriptor 0 holds labels 100-200 */
    const ZV_U32 good = zvl_be_load32(d + 4);
    ASSERT_NE(0u, good);
    const ZV_U32 free_blocks = llst().pool.free;
    ZV_flow_mpls to{a, 9, 160, 0};
    for (ZV_U32 bad : {0xFFFFFFF0u, good + 2}) {
        SCOPED_TRACE(bad);
        zvl_be_store32(d + 4, bad);
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(code(ZV_ERR_ZDRV), ZV_IwFlowModify(s, f, ZV_IW_FLOW_UPDATE_WRITE_THROUGH, ZV_MPLS_CMD_LABEL, &to));
    }
    zvl_be_store32(d + 4, good);
    ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(s, f));
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(s));
    zvl_be_store32(d + 4, 0xFFFFFFF0u);
    ASSERT_EQ(ZV_OK, ZV_IwSystemDelete(s));
    EXPECT_EQ(free_blocks, llst().pool.free) << "the wild offset went to no pool";
}

TEST_F(MplsTables, RefusedRangesAndLabelsTakeNothing)
{
    ASSERT_TRUE(up());
    zdrv_test::ErrorCapture errors;
    /* a bound above 20 bits, or no end entry within 1024 entries */
    EXPECT_EQ(code(ZV_ERR_CONFIG), mpls({{10, 0x100000}}));
    std::vector<ZV_mpls_label_range> endless(1024, ZV_mpls_label_range{1, 2});
    ZV_iw_sys_mpls c{8, 64, 0, endless.data()};
    EXPECT_EQ(code(ZV_ERR_CONFIG), ZV_IwSystemCreate(0, ZVI_IW_SYSTEM_MPLS, &c));
    c.label_ranges = nullptr;
    EXPECT_EQ(code(ZV_ERR_CONFIG), ZV_IwSystemCreate(0, ZVI_IW_SYSTEM_MPLS, &c));
    ZV_mpls_label_range none[] = {{0, ZV_MPLS_LABEL_RANGE_END}};
    ZV_iw_sys_mpls mode_one{8, 64, 1, none};
    EXPECT_EQ(code(ZV_ERR_UNIMPLEMENTED), ZV_IwSystemCreate(0, ZVI_IW_SYSTEM_MPLS, &mode_one));
    /* the one MPLS index is still free */
    const ZV_handle s = mpls({{10, 20}}, 1);
    ASSERT_EQ(0x40300000u, s) << std::hex << s;

    const ZV_handle a = agg4();
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_INVALID_MPLS_LABEL), flow(s, a, 0x100000));
    EXPECT_EQ(code(ZV_ERR_HANDLE), flow(s, 0x38000020u, 10));
    const ZV_handle f = flow(s, a, 10);
    EXPECT_EQ(0x30300000u, f) << "the refused creates took no entry";
    EXPECT_EQ(code(ZV_ERR_NO_FREE_FLOW), flow(s, a, 11));
}

} // namespace
