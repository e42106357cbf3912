// Routing flow aggregations through the real modules: where the L2 prefix
// lands (the FIWT record, then the extended record) with and without the
// prefix-remarking firmware and the extended table, refused prefixes and
// VLAN modes, and modifies of single fields.
#define ZVI_SOURCE "../tests/iw_routing/test_routing_aggs"
#include "iw_routing/routing_fixture.h"

#include <ostream>
#include <vector>

namespace {

// Both the parameterized prefix tests and the plain ones build on these helpers. The constants are
// byte offsets and bits within one FIWT record, which the tests read back from chip memory after a
// create or a modify.
class RoutingAggs : public RoutingTest {
protected:
    // A byte offset, not a word index: word() takes it as it stands, while a list of saved words
    // needs it divided by 4, so 8 becomes index 2.
    static constexpr ZV_U32 kWord8 = 8;
    // From byte 28, 36 prefix bytes end at byte 64 and 32 end at byte 60, which leaves the 4 bytes
    // that the remarking firmware keeps.
    static constexpr ZV_U32 kPrefixAt = 28;
    // Bit 25 of the word at byte 8, expected set exactly when part of the prefix lies in the
    // extended record.
    static constexpr ZV_U32 kExtended = 1u << 25;

    static ZV_iw_agg_ipv4_routing with_prefix(ZV_U32 length)
    {
        ZV_iw_agg_ipv4_routing r = ipv4_agg();
        r.l2_header_insert = 1;
        r.l2_prefix_length = static_cast<ZV_U8>(length);
        // The array is filled to its bound whatever the length, and length 49 changes only the
        // length field. Byte k holds 0xA0 + k, so a byte that lands one place off fails the
        // comparison.
        for (ZV_U32 k = 0; k < ZV_IW_ROUTING_IPV4_PREFIX_MAX; k++)
            r.l2_prefix[k] = static_cast<ZV_U8>(0xA0 + k);
        return r;
    }
    static ZV_U8 byte(uintptr_t at) { return zvl_be_load8(at); }
};

/* The prefix's first bytes from FIWT byte 28: 32 of them with the remarking
   firmware (it keeps the record's last 4 bytes), else 36; the rest in the
   extended record, which the chip must have. One chip per case. */
struct PrefixCase {
    const char *what;
    bool remarking, ext_table;
    ZV_U32 length;
    ZV_U32 error;
    ZV_U32 in_fiwt; /* prefix bytes expected in the FIWT record */
};
// GoogleTest finds this overload by argument type and prints the case's name; without it a failure
// would show the struct's raw bytes.
void PrintTo(const PrefixCase &c, std::ostream *os) { *os << c.what; }

class RoutingAggPrefix : public RoutingAggs, public ::testing::WithParamInterface<PrefixCase> {};

TEST_P(RoutingAggPrefix, PrefixFillsTheRecordThenTheExtendedOne)
{
    const PrefixCase &c = GetParam();
    ASSERT_TRUE(up(24, false, [&](zvdps::ImageBuilder &b, ZV_iw_global &iw) {
        b.feature(163, c.remarking);
        iw.ext_fiwt_enable = c.ext_table ? 1 : 0;
    }));
    // Counted after the chip is up and before the create, so any difference afterwards comes from
    // the create alone.
    const ZV_U32 before = free_aggs();
    const ZV_iw_agg_ipv4_routing r = with_prefix(c.length);
    if (c.error != ZV_OK) {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(code(c.error), agg4(r));
        EXPECT_EQ(before, free_aggs()) << "a refused create keeps no aggregation";
        return;
    }
    const ZV_handle a = agg4(r);
    ASSERT_EQ(ZVI_HANDLE_IW_FLOW_AGG, zvi::handle_class(a)) << std::hex << a;
    for (ZV_U32 k = 0; k < c.in_fiwt; k++)
        ASSERT_EQ(r.l2_prefix[k], byte(fiwt(a) + kPrefixAt + k)) << k;
    // With 33 bytes and remarking, bytes 0-31 are in the FIWT record and byte 32 (0xC0) is first
    // in the extended one. With 48 and no remarking, bytes 36-47 go to extended bytes 0-11.
    const bool spills = c.length > c.in_fiwt;
    // Compared in both directions: a prefix that fits must leave the bit clear, even when the
    // extended table is there.
    EXPECT_EQ(spills, (word(a, kWord8) & kExtended) != 0);
    if (spills) {
        for (ZV_U32 k = c.in_fiwt; k < c.length; k++)
            ASSERT_EQ(r.l2_prefix[k], byte(ext_fiwt(a) + (k - c.in_fiwt))) << k;
    }
}

// The lengths sit on either side of each limit: 32 and 33 with remarking, 36 and 37 without. 49 is
// refused although the extended table is enabled. Refused cases give 0 for the FIWT bytes, which
// the test never reads because it returns first.
INSTANTIATE_TEST_SUITE_P(
    Lengths, RoutingAggPrefix,
    ::testing::Values(
        PrefixCase{"32 with remarking", true, true, 32, ZV_OK, 32},
        PrefixCase{"33 with remarking", true, true, 33, ZV_OK, 32},
        PrefixCase{"33 with remarking, no extended table", true, false, 33,
                   ZV_ERR_IW_FLOW_AGG_EXTENSION_TABLE_NOT_ALLOCATED, 0},
        PrefixCase{"32 with remarking, no extended table", true, false, 32, ZV_OK, 32},
        PrefixCase{"36 without remarking", false, false, 36, ZV_OK, 36},
        PrefixCase{"37 without remarking", false, false, 37, ZV_ERR_IW_FLOW_AGG_EXTENSION_TABLE_NOT_ALLOCATED, 0},
        PrefixCase{"48 without remarking", false, true, 48, ZV_OK, 36},
        PrefixCase{"49", true, true, 49, ZV_ERR_IW_FLOW_AGG_PREFIX_LENGTH_TOO_LARGE, 0}));

// Mode 1 needs at least 16 prefix bytes and mode 2 at least 20, and the prefix must be marked as
// Ethernet. In mode 0 only the upper limit of 68 is tried.
TEST_F(RoutingAggs, Ipv6VlanRemarkingNeedsAWholeEthernetHeader)
{
    ASSERT_TRUE(up());
    struct Case {
        ZV_U32 vlan_mode;
        ZV_U8 ethernet;
        ZV_U16 length;
        ZV_U32 error;
    };
    const std::vector<Case> cases = {
        {1, 1, 15, ZV_ERR_FLOW_AGG_ENET_HEADER_REQUIRED_FOR_VLAN_REMARKING},
        {1, 1, 16, ZV_OK},
        {1, 0, 16, ZV_ERR_FLOW_AGG_ENET_HEADER_REQUIRED_FOR_VLAN_REMARKING},
        {2, 1, 19, ZV_ERR_FLOW_AGG_ENET_HEADER_REQUIRED_FOR_VLAN_REMARKING},
        {2, 1, 20, ZV_OK},
        {0, 1, 69, ZV_ERR_IW_FLOW_AGG_PREFIX_LENGTH_TOO_LARGE},
        {0, 1, 68, ZV_OK},
    };
    const ZV_U32 before = free_aggs();
    ZV_U32 made = 0;
    for (const Case &c : cases) {
        ZV_iw_agg_ipv6_routing r = ipv6_agg();
        r.l2_prefix_vlan_mode = c.vlan_mode;
        r.prefix_is_ethernet = c.ethernet;
        r.l2_prefix_length = c.length;
        zdrv_test::ErrorCapture errors;
        const ZV_handle a = agg6(r);
        if (c.error == ZV_OK) {
            EXPECT_EQ(ZVI_HANDLE_IW_FLOW_AGG, zvi::handle_class(a)) << c.vlan_mode << " " << c.length << std::hex << a;
            made++;
        } else {
            EXPECT_EQ(code(c.error), a) << c.vlan_mode << " " << c.length;
        }
    }
    // Accepted aggregations are not deleted along the way, so the free count drops by one for
    // each: three here, for lengths 16, 20 and 68. A refused create that kept its entry would
    // break the sum.
    EXPECT_EQ(before - made, free_aggs());

    /* the extended parameters belong to a modify only */
    ZV_iw_agg_ipv6_ex ex{};
    ZV_iw_agg_ipv6_routing r = ipv6_agg();
    r.extended = &ex;
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_CONFIG), agg6(r));
    r.extended = nullptr;
    const ZV_handle a = agg6(r);
    // For IPv6 the mode flag of a modify comes from the extended parameters, so the pointer that a
    // create refuses is required here.
    EXPECT_EQ(code(ZV_ERR_EXTENDED_PARAM_IS_NULL),
              ZV_IwFlowAggregationModifyCmd(a, 0, ZV_IW_ROUTING_CMD_MODE_FLAG, &r));
    r.extended = &ex;
    ex.mode_flag = 1;
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationModifyCmd(a, 0, ZV_IW_ROUTING_CMD_MODE_FLAG, &r));
    EXPECT_TRUE(word(a, kWord8) & (1u << 23));
}

/* A modify of one field changes its bits and nothing else of the record. */
TEST_F(RoutingAggs, ModifyOfOneFieldLeavesTheRestOfTheRecord)
{
    ASSERT_TRUE(up());
    const ZV_iw_agg_ipv4_routing r = with_prefix(20);
    const ZV_handle a = agg4(r);
    ASSERT_EQ(ZVI_HANDLE_IW_FLOW_AGG, zvi::handle_class(a)) << std::hex << a;
    std::vector<ZV_U32> before;
    // Saves 16 words, the word at byte k under index k / 4.
    for (ZV_U32 k = 0; k < 64; k += 4)
        before.push_back(word(a, k));

    ZV_iw_agg_ipv4_routing m = r;
    m.mode_flag = 1;
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationModifyCmd(a, 0, ZV_IW_ROUTING_CMD_MODE_FLAG, &m));
    for (ZV_U32 k = 0; k < 64; k += 4) {
        // Only bit 23 of the word at byte 8 may differ. The OR would also pass if the bit had been
        // set from the start, but clearing it below must bring back the saved word, which rules
        // that out.
        const ZV_U32 want = k == kWord8 ? before[k / 4] | (1u << 23) : before[k / 4];
        EXPECT_EQ(want, word(a, k)) << "word at " << k;
    }
    m.mode_flag = 0;
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationModifyCmd(a, 0, ZV_IW_ROUTING_CMD_MODE_FLAG, &m));
    EXPECT_EQ(before[kWord8 / 4], word(a, kWord8));

    /* a new prefix is rewritten in place; a too long one is refused first */
    m = with_prefix(24);
    // Values 0-23 replace the 0xA0 pattern, so bytes left from the create cannot pass for new
    // ones. Byte 23 lies beyond the first prefix's 20 bytes, so checking it also shows that the
    // prefix grew.
    for (ZV_U32 k = 0; k < 24; k++)
        m.l2_prefix[k] = static_cast<ZV_U8>(k);
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationModifyCmd(a, 0, ZV_IW_ROUTING_CMD_PREFIX | ZV_IW_ROUTING_CMD_L2_INSERT, &m));
    EXPECT_EQ(23u, byte(fiwt(a) + kPrefixAt + 23));
    m.l2_prefix_length = 49;
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_PREFIX_LENGTH_TOO_LARGE),
              ZV_IwFlowAggregationModifyCmd(a, 0, ZV_IW_ROUTING_CMD_PREFIX, &m));
    EXPECT_EQ(23u, byte(fiwt(a) + kPrefixAt + 23)) << "nothing written";
}

} // namespace
