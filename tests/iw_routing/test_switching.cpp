// Frame Relay and PPP switching aggregations through the real modules:
// prefix limits, PPP header compression against the Cisco HDLC mode, and
// ZV_IwFlowAggConnect's modes on two Frame Relay aggregations.
#define ZVI_SOURCE "../tests/iw_routing/test_switching"
#include "iw_routing/routing_fixture.h"

#include <vector>

#include "iw/core/zvi_iw_flow.h"
#include "zdrv_iw_switching.h"

namespace {

// The helpers start from a zeroed record and set only a tag, the transmit target and an MTU, plus
// the ecng mode for Frame Relay, so a test changes just the field it is checking. fr() creates its
// aggregation at once, while ppp() returns the bare record because its callers alter it before the
// create.
class Switching : public RoutingTest {
protected:
    // A create returns either a handle or an error code through the same value, so the handle
    // class is what tells success from refusal.
    static bool is_agg(ZV_handle h) { return zvi::handle_class(h) == ZVI_HANDLE_IW_FLOW_AGG; }
    // The default of 2 gives an aggregation that ZV_IwFlowAggConnect accepts; 0 gives one it
    // refuses with ZV_ERR_IW_AGG_ECNG_DISABLE.
    static ZV_handle fr(ZV_U8 ecng = 2)
    {
        ZV_iw_agg_fr_switching r{};
        r.tag = 5;
        r.txfunc = kRtTarget;
        r.mtu = 1500;
        r.ecng_mode = ecng;
        return ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_FR_SWITCHING, &r);
    }
    static ZV_iw_agg_ppp_switching ppp()
    {
        ZV_iw_agg_ppp_switching r{};
        r.tag = 17;
        r.txfunc = kRtTarget;
        r.mtu = 1500;
        return r;
    }
};

TEST_F(Switching, PrefixAndPppHeaderChecksRefuseBeforeAnythingIsKept)
{
    ASSERT_TRUE(up());
    const ZV_U32 before = free_aggs();
    ZV_iw_agg_switching s{};
    s.tag = 4;
    s.txfunc = kRtTarget;
    s.mtu = 1500;
    // 68 is the longest prefix accepted; the same record with 69 is refused below, which pins the
    // limit from both sides.
    s.l2_prefix_length = 68;
    const ZV_handle ok = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_SWITCHING, &s);
    EXPECT_TRUE(is_agg(ok)) << std::hex << ok;

    zdrv_test::ErrorCapture errors;
    s.l2_prefix_length = 69;
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_PREFIX_LENGTH_TOO_LARGE), ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_SWITCHING, &s));
    struct Case {
        ZV_U8 prefix, pfc, acfc, cisco;
        ZV_U32 error;
    };
    // Each row breaks one rule. The last keeps pfc and acfc at 0, so its error can only come from
    // mode 3 itself and not from the compression check.
    const std::vector<Case> cases = {
        {69, 0, 0, 0, ZV_ERR_IW_FLOW_AGG_PREFIX_LENGTH_TOO_LARGE},
        {0, 1, 0, 1, ZV_ERR_IW_CANNOT_ENABLE_PFC_ACFC_WITH_CISCO_HDLC},
        {0, 0, 1, 2, ZV_ERR_IW_CANNOT_ENABLE_PFC_ACFC_WITH_CISCO_HDLC},
        {0, 0, 0, 3, ZV_ERR_IW_CISCO_HDLC_INCORRECT_PARAMETER},
    };
    for (const Case &c : cases) {
        ZV_iw_agg_ppp_switching p = ppp();
        p.l2_prefix_length = c.prefix;
        p.pfc = c.pfc;
        p.acfc = c.acfc;
        p.cisco_hdlc_mode = c.cisco;
        EXPECT_EQ(code(c.error), ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_PPP_SWITCHING, &p))
            << int(c.prefix) << " " << int(c.pfc) << int(c.acfc) << int(c.cisco);
    }
    // One create succeeded and five were refused, so exactly one aggregation is gone. This has to
    // be read before the mode 2 create below, which takes another.
    EXPECT_EQ(before - 1, free_aggs()) << "only the first create kept its aggregation";

    /* Cisco HDLC mode 2 sets bits 7 and 6 of word 8; compression is then refused by a modify too */
    ZV_iw_agg_ppp_switching p = ppp();
    p.cisco_hdlc_mode = 2;
    const ZV_handle h = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_PPP_SWITCHING, &p);
    ASSERT_TRUE(is_agg(h)) << std::hex << h;
    EXPECT_EQ(0x3u << 6, word(h, 8) & (0x3u << 6));
    // The record still carries mode 2, the mode the aggregation was created with, so pfc is the
    // only setting that changes.
    p.pfc = 1;
    EXPECT_EQ(code(ZV_ERR_IW_CANNOT_ENABLE_PFC_ACFC_WITH_CISCO_HDLC),
              ZV_IwFlowAggregationModifyCmd(h, 0, ZV_IW_SWITCHING_CMD_PFC | ZV_IW_SWITCHING_CMD_WORD20, &p));
    EXPECT_EQ(0u, word(h, 8) & (1u << 9)) << "the refused modify wrote nothing";
}

/* Each mode: which directions are connected, with which value, and the
   bits of word 8 (4 connected with a value, 9 as well in mode 4). */
TEST_F(Switching, ConnectModesPairTwoFrameRelayAggregations)
{
    ASSERT_TRUE(up());
    struct Case {
        ZV_U32 mode;
        bool b_to_a;
        ZV_U32 value_a, value_b; /* word 56 of A and of B */
        ZV_U32 bits;             /* word 8 bits 4 and 9 of A */
    };
    const std::vector<Case> cases = {
        {ZV_IW_CONNECT_BOTH, true, 0, 0, 0},
        {ZV_IW_CONNECT_BOTH_VALUES, true, 0xA, 0xB, 1u << 4},
        {ZV_IW_CONNECT_A_VALUE, false, 0xA, 0, 1u << 4},
        {ZV_IW_CONNECT_A, false, 0, 0, 0},
        {ZV_IW_CONNECT_BOTH_VALUES_4, true, 0xA, 0xB, (1u << 4) | (1u << 9)},
    };
    for (const Case &c : cases) {
        // A fresh pair for each mode keeps links and values written by an earlier row from
        // satisfying a later one.
        const ZV_handle a = fr(), b = fr();
        ASSERT_TRUE(is_agg(a) && is_agg(b)) << std::hex << a << " " << b;
        // Every mode is handed both values, so a 0 in the value_a or value_b column shows that the
        // mode ignores the value given.
        ZV_iw_agg_connection k{a, 0xA, b, 0xB};
        ASSERT_EQ(ZV_OK, ZV_IwFlowAggConnect(&k, c.mode)) << c.mode;
        // Halfword 54 holds the low 16 bits of the peer's handle, and 0 means no link. In the
        // one-way modes A points at B while B's halfword stays 0.
        EXPECT_EQ(b & 0xFFFFu, half(a, 54)) << c.mode;
        EXPECT_EQ(c.value_a, word(a, 56)) << c.mode;
        EXPECT_EQ(c.bits, word(a, 8) & ((1u << 4) | (1u << 9))) << c.mode;
        EXPECT_EQ(c.b_to_a ? (a & 0xFFFFu) : 0u, half(b, 54)) << c.mode;
        EXPECT_EQ(c.value_b, word(b, 56)) << c.mode;
    }
    zdrv_test::ErrorCapture errors;
    // a stays valid and unconnected throughout, so the refusals come in turn from the unknown mode
    // 5, from a B created with ecng mode 0, and from a B handle that names no usable aggregation.
    const ZV_handle a = fr(), b = fr(), plain = fr(0);
    ZV_iw_agg_connection k{a, 1, b, 2};
    EXPECT_EQ(code(ZV_ERR_UNKOWN_MODE), ZV_IwFlowAggConnect(&k, 5));
    EXPECT_EQ(0u, half(a, 54)) << "nothing connected";
    k.agg_b = plain;
    EXPECT_EQ(code(ZV_ERR_IW_AGG_ECNG_DISABLE), ZV_IwFlowAggConnect(&k, 0));
    k.agg_b = 0x38000020u;
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwFlowAggConnect(&k, 0));
}

} // namespace

namespace {

/* A switching flow's committed aggregation comes from its system's own
   table, for flow types 4 and 5 alike; a free entry has none. */
TEST_F(Switching, TheFiwtIndexOfASwitchingFlowIsItsAggregations)
{
    ASSERT_TRUE(up());
    // The first number is max_flows: flow indexes run from 0 to 3.
    ZV_iw_sys_fr_switching sys{4, 64};
    const ZV_handle system = ZV_IwSystemCreate(0, ZV_IW_SYSTEM_FR_SWITCHING, &sys);
    ASSERT_FALSE(ZV_ERROR_P(system)) << std::hex << system;
    const ZV_handle a = fr(), b = fr();
    ASSERT_TRUE(is_agg(a) && is_agg(b)) << std::hex << a << " " << b;
    // The two flows point at different aggregations, so a lookup that read the wrong entry would
    // return the wrong index.
    ZV_flow_fr_sw to_a{a}, to_b{b};
    const ZV_handle fa = ZV_IwFlowAdd(system, ZV_FLOW_SWITCHING, &to_a);
    const ZV_handle fb = ZV_IwFlowAdd(system, ZV_FLOW_SWITCHING_B, &to_b);
    ASSERT_FALSE(ZV_ERROR_P(fa) || ZV_ERROR_P(fb)) << std::hex << fa << " " << fb;

    ZV_U32 out = 0;
    ASSERT_EQ(ZV_OK, ZVI_GetFiwtIndex(zvi::handle_index(fa), system, ZV_FLOW_SWITCHING, &out));
    EXPECT_EQ(zvi::handle_index(a), out);
    ASSERT_EQ(ZV_OK, ZVI_GetFiwtIndex(zvi::handle_index(fb), system, ZV_FLOW_SWITCHING_B, &out));
    EXPECT_EQ(zvi::handle_index(b), out);

    zdrv_test::ErrorCapture errors;
    // Two of the four entries are in use, so index 2 is in range but free, while index 4 is the
    // first one past the table; the two cases give different errors.
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_UNINITIALIZED), ZVI_GetFiwtIndex(2, system, ZV_FLOW_SWITCHING, &out));
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZVI_GetFiwtIndex(4, system, ZV_FLOW_SWITCHING, &out)) << "beyond max_flows";
}

/* Every switching system type, PPP switching (17) among them, is deleted
   and gives its index back: more rounds than the pool has systems. */
TEST_F(Switching, EverySwitchingSystemTypeIsDeletedAndGivesItsIndexBack)
{
    ASSERT_TRUE(up());
    ZV_iw_sys_fr_switching fr_config{2, 64};
    ZV_iw_sys_ppp_switching ppp_config{2, 64};
    // The config is untyped because the record depends on the system type: types 5 and 7 take the
    // Frame Relay record, and PPP switching needs its own.
    struct Case {
        ZV_U32 type;
        void *config;
    };
    const Case cases[] = {{ZV_IW_SYSTEM_FR_SWITCHING, &fr_config},
                          {ZV_IW_SYSTEM_SWITCHING_5, &fr_config},
                          {ZV_IW_SYSTEM_SWITCHING_7, &fr_config},
                          {ZV_IW_SYSTEM_PPP_SWITCHING, &ppp_config}};
    for (const Case &k : cases)
        for (int round = 0; round < 3; round++) {
            const ZV_handle system = ZV_IwSystemCreate(0, k.type, k.config);
            // This must stop the test on failure, since the value would otherwise be an error code
            // passed to the delete as a handle.
            ASSERT_EQ(ZVI_HANDLE_IW_SYSTEM, zvi::handle_class(system))
                << "type " << k.type << ", round " << round << std::hex << " " << system;
            EXPECT_EQ(k.type, zvi::handle_subtype(system));
            EXPECT_EQ(ZV_OK, ZV_IwSystemDelete(system)) << "type " << k.type << ", round " << round;
            zdrv_test::ErrorCapture errors;
            // The second delete runs before the next round's create, while no system can have
            // taken the index again, so the stale handle must be refused.
            EXPECT_EQ(code(ZV_ERR_IW_SYSTEM_NOT_INITIALIZED), ZV_IwSystemDelete(system)) << "type " << k.type;
        }
}

} // namespace
