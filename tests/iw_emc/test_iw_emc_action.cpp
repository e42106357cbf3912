// The encoding of a classifier rule's actions into its action word and
// extended result: the basic table by system type and action bits, the
// priority operand, the extended rows, as tables of cases.
#define ZVI_SOURCE "../tests/iw_emc/test_iw_emc_action"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "iw/classifier/zvi_iw_emc.h"
#include "zdrv.h"

namespace {

ZV_status code_of(ZV_U32 c) { return ZV_STATUS_OF(c); }

constexpr ZV_handle kEmcAgg = 0x34D00025u;   /* aggregation index 0x25 */
constexpr ZV_handle kPolicer = 0x90100007u;
constexpr ZV_handle kEmcIndirect = 0x78100003u;
constexpr ZV_handle kStats = 0x78900005u; /* statistics entry 5 */

// Fills every operand source at once, each with a different value, so the operand a case gets back
// shows which source the action bits chose: 0x25 the aggregation, 7 the policer, 3 the indirect
// entry, 0x8005 the priority.
ZVI_dfc_action_source rule(ZV_U32 bits, ZV_U16 wred = 3)
{
    ZVI_dfc_action_source s{};
    s.bits = bits;
    s.wred = wred;
    s.aggregation = kEmcAgg;
    s.policer = kPolicer;
    s.indirect = kEmcIndirect;
    s.priority_value = 5;
    s.priority_mode = 2;
    return s;
}

TEST(EmcActionWord, PacksCodeOverOperand)
{
    // The code goes in the upper half: 3 * 32 + 6 is 102, or 0x66. The whole handle is passed as
    // operand, and only its low 0x0025 may show in the word.
    EXPECT_EQ(0x00660025u, ZVI_EmcActionWord(3 * 32 + 6, kEmcAgg));
    EXPECT_EQ(0x00020000u, ZVI_EmcActionWord(2, 0));
}

TEST(EmcPriorityOperand, ModeAndFieldTypeBits)
{
    // Mode bit 1 sets bit 15 of the operand, and mode bit 0 adds the bits of the field type. Mode
    // 3 with type 0x01 does both: 0x8000 + 0x800 + 5 = 0x8805. Types 0x06 and 0x0A are refused
    // under mode 1.
    struct Case {
        ZV_U32 value;
        ZV_U8 mode, type;
        ZV_U32 operand;
        // Zero means success is expected; otherwise this is the refusal, and the operand column is
        // not looked at.
        ZV_U32 error;
    } cases[] = {
        {5, 2, 0, 0x8005, 0},
        {0x9001, 2, 0, 0x9001, 0},       /* bit 15 of the value dropped, then set */
        {5, 1, 0x01, 0x805, 0},
        {5, 1, 0x10, 0xA05, 0},
        {5, 1, 0x02, 0x405, 0},
        {5, 1, 0x20, 0x605, 0},
        {5, 1, 0x04, 0x2005, 0},
        {5, 1, 0x08, 0x4005, 0},
        {5, 1, 0x05, 0x2A05, 0},         /* bit 0 with bit 2: 0x200 as well */
        {5, 1, 0x06, 0, ZV_INVALID_IW_CLASS_PRIORITY_FIELD},
        {5, 1, 0x0A, 0, ZV_INVALID_IW_CLASS_PRIORITY_FIELD},
        {5, 0, 0x0A, 0, 0},              /* the field type matters under mode bit 0 only */
        {5, 3, 0x01, 0x8805, 0},
    };
    for (const Case &c : cases) {
        // Starts from a value no row expects, so the mode 0 row passes only if the function really
        // writes its 0.
        ZV_U32 op = 0xDEAD;
        const ZV_status s = ZVI_DfcPriorityOperand(c.value, c.mode, c.type, &op);
        if (c.error) {
            EXPECT_EQ(code_of(c.error), s) << c.value << " " << int(c.mode) << " " << int(c.type);
            continue;
        }
        ASSERT_EQ(ZV_OK, s);
        EXPECT_EQ(c.operand, op) << c.value << " " << int(c.mode) << " " << int(c.type);
    }
}

TEST(EmcBasicAction, TableBySystemTypeAndActionBits)
{
    constexpr ZV_U32 kBridging = 2, kRouting = 0, kNat = 8, kMpls = 3;
    // Most codes are WRED * 32 plus a small action number, so WRED 3 puts them at 96 and up:
    // forward is 96 + 6 = 102. Modifier bit 0x20 adds one, giving 103. Action 1 on a bridging
    // system leaves the WRED out and gives a plain 2, where a routing system gives 98.
    struct Case {
        ZV_U32 system, bits, state;
        ZV_U32 code, operand;
    } cases[] = {
        {kBridging, 0x2, 0x200, 2, 0}, /* disabled */
        {kRouting, 0x2, 0x200, 98, 0},
        {kBridging, 0x1, 0, 2, 0},
        {kRouting, 0x1, 0, 98, 0},
        {kBridging, 0x2, 0, 102, 0x25},
        {kBridging, 0x22, 0, 103, 0x25},
        {kNat, 0x2, 0, 102, 0x25},
        {kBridging, 0x0, 0, 0, 0},
        {kRouting, 0x0, 0, 102, 0x25},
        {kBridging, 0x4, 0, 100, 0x8005},
        {kBridging, 0x24, 0, 101, 0x8005},
        {kBridging, 0x8, 0, 104, 0x7},
        {kRouting, 0x28, 0, 105, 0x7},
        {kBridging, 0x800, 0, 122, 0x3},
        {kBridging, 0x820, 0, 123, 0x3},
        {kRouting, 0x800, 0, 0, 0},
        {kBridging, 0x10, 0, 96, 0},
        {kBridging, 0x20, 0, 97, 0},
        {kRouting, 0x30, 0, 97, 0},
        {kBridging, 0x3, 0, 0, 0},   /* no encoding */
        {kMpls, 0x2, 0, 0, 0},       /* other system types */
    };
    for (const Case &c : cases) {
        ZVI_dfc_action_source s = rule(c.bits);
        s.state = c.state;
        ZV_U32 code = 0xDEAD, operand = 0xDEAD;
        // Combinations without an encoding still return ZV_OK, with code and operand both written
        // as 0; the extended table refuses such bits instead.
        ASSERT_EQ(ZV_OK, ZVI_DfcBasicAction(c.system, &s, &code, &operand)) << c.system << " " << c.bits;
        EXPECT_EQ(c.code, code) << "system " << c.system << " bits 0x" << std::hex << c.bits;
        EXPECT_EQ(c.operand, operand) << "system " << c.system << " bits 0x" << std::hex << c.bits;
    }
    /* A forward rule with WRED 3 on a bridging system, as an action word. */
    ZVI_dfc_action_source s = rule(0x2);
    ZV_U32 code = 0, operand = 0;
    ASSERT_EQ(ZV_OK, ZVI_DfcBasicAction(2, &s, &code, &operand));
    EXPECT_EQ(((3u * 32 + 6) << 16) | 0x25u, ZVI_EmcActionWord(code, operand));
    /* A priority field the operand refuses. */
    s = rule(0x4);
    // Under mode 1 the type 0x6 is one the priority operand rejects, and the basic table must hand
    // that error on.
    s.priority_mode = 1;
    s.priority_type = 0x6;
    EXPECT_EQ(code_of(ZV_INVALID_IW_CLASS_PRIORITY_FIELD), ZVI_DfcBasicAction(2, &s, &code, &operand));
}

TEST(EmcExtendedAction, RowsOfTheExtendedTable)
{
    // The result's two halves carry what the operand has no room for. With forward, priority and
    // policer together, the operand is the aggregation, high the policer and low the priority. A
    // prefix remark fills both halves, 0x00801083 as 0x0080 and 0x1083; a priority of 5 then goes
    // into the upper byte of high, 0x0080 + 0x8500 = 0x8580.
    struct Case {
        const char *what;
        ZV_U32 bits;
        ZV_U32 code, operand, high, low;
        // Adjusts the source after rule() has filled it; null where the defaults will do.
        void (*tweak)(ZVI_dfc_action_source &);
    } cases[] = {
        {"1", 0x1, 98, 0, 0, 0, nullptr},
        {"forward", 0x2, 102, 0x25, 0, 0, nullptr},
        {"forward+modifier", 0x22, 103, 0x25, 0, 0, nullptr},
        {"priority", 0x4, 100, 0x8005, 0, 0, nullptr},
        {"forward+policer", 0xA, 106, 0x25, 0x7, 0, nullptr},
        {"forward+priority+policer", 0xE, 106, 0x25, 0x7, 0x8005, nullptr},
        {"policer", 0x8, 104, 0x7, 0, 0, nullptr},
        {"6", 0x10, 96, 0, 0, 0, nullptr},
        {"phs", 0x40, 108, 0x25, 0x1234, 0, [](ZVI_dfc_action_source &s) { s.phs_value = 0x1234; }},
        {"phs+priority", 0x44, 108, 0x25, 0x1234, 0x8005,
         [](ZVI_dfc_action_source &s) { s.phs_value = 0x1234; }},
        {"prefix remark", 0x80, 120, 0, 0x0080, 0x1083,
         [](ZVI_dfc_action_source &s) { s.prefix_remark = 0x00801083; }},
        {"prefix remark+priority", 0x84, 120, 0, 0x8580, 0x1083,
         [](ZVI_dfc_action_source &s) { s.prefix_remark = 0x00801083; }},
        {"filter mask+forward", 0x102, 146, 0x25, 0x0001, 0x8000,
         [](ZVI_dfc_action_source &s) { s.filter_mask = 0x00018000; }},
        {"mac replace", 0x200, 20, 0x0011, 0x2233, 0x4455,
         [](ZVI_dfc_action_source &s) {
             // The six bytes are spread two by two over operand, high and low, in address order.
             // With WRED 0 the expected code is a bare 20.
             const ZV_U8 mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
             std::copy(mac, mac + 6, s.mac);
             s.wred = 0;
         }},
        {"mpls pop 3", 0x400, 118, 0, 0, 0, [](ZVI_dfc_action_source &s) { s.mpls_pop_mode = 3; }},
        {"indirect", 0x800, 122, 0x3, 0, 0, nullptr},
        {"indirect+modifier", 0x820, 123, 0x3, 0, 0, nullptr},
        {"statistics 15", 0x1000, 124, 0, 0x6, 0xC005,
         [](ZVI_dfc_action_source &s) {
             // Entry 5 shows at the bottom of the low half, 0xC005. Without a statistics handle
             // both halves stay 0, though the code is still 124.
             s.statistics = kStats;
             s.statistics_level = 3;
             s.statistics_flag = 1;
         }},
        {"statistics 16+forward", 0x2002, 124, 0x25, 0x7, 0xC005,
         [](ZVI_dfc_action_source &s) {
             // Forwarding as well puts the aggregation in the operand and sets bit 0 of the high
             // half, 0x6 becoming 0x7.
             s.statistics = kStats;
             s.statistics_level = 3;
             s.statistics_flag = 1;
         }},
        {"statistics without entry", 0x1000, 124, 0, 0, 0, nullptr},
        {"17", 0x4000, 2 * 256 + 82, 0, 0, 0, [](ZVI_dfc_action_source &s) { s.action17 = 2; }},
        {"17+filter mask", 0x4100, 2 * 256 + 210, 0, 0x0001, 0x8000,
         [](ZVI_dfc_action_source &s) {
             // The filter mask adds 128 to the code, 82 becoming 210, and is itself split over the
             // halves: 0x00018000 gives 0x0001 and 0x8000.
             s.action17 = 2;
             s.filter_mask = 0x00018000;
         }},
        {"bare modifier", 0x20, 97, 0, 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        ZVI_dfc_action_source s = rule(c.bits);
        if (c.tweak)
            c.tweak(s);
        // All four outputs start from a value no row expects, so a 0 in the table means that the
        // function wrote it.
        ZV_U32 code = 0xDEAD, operand = 0xDEAD, high = 0xDEAD, low = 0xDEAD;
        ASSERT_EQ(ZV_OK, ZVI_DfcExtendedAction(2, &s, &code, &operand, &high, &low)) << c.what;
        EXPECT_EQ(c.code, code) << c.what;
        EXPECT_EQ(c.operand, operand) << c.what;
        EXPECT_EQ(c.high, high) << c.what;
        EXPECT_EQ(c.low, low) << c.what;
    }
    /* Outputs may be left out. */
    ZVI_dfc_action_source s = rule(0x2);
    ZV_U32 code = 0;
    EXPECT_EQ(ZV_OK, ZVI_DfcExtendedAction(1, &s, &code, nullptr, nullptr, nullptr));
    EXPECT_EQ(102u, code);
}

TEST(EmcExtendedAction, Refusals)
{
    // Each row must fail with exactly its own error; the code output is not checked. The priority
    // of 64 is one past the largest that fits beside a prefix remark.
    struct Case {
        const char *what;
        ZV_U32 system, bits;
        ZV_U32 error;
        void (*tweak)(ZVI_dfc_action_source &);
    } cases[] = {
        {"mpls system", 3, 0x2, ZV_ERR_NOT_IMPLEMENTED, nullptr},
        {"no action", 2, 0x0, ZV_ERR_FLOW_TYPE_INCOMPATIBLE, nullptr},
        {"1 with forward", 2, 0x3, ZV_ERR_FLOW_TYPE_INCOMPATIBLE, nullptr},
        {"remark+forward without aggregation", 2, 0x82, ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE,
         [](ZVI_dfc_action_source &s) { s.aggregation = 0; }},
        {"remark+priority in mode 1", 2, 0x84, ZV_ERR_NOT_IMPLEMENTED,
         [](ZVI_dfc_action_source &s) { s.priority_mode = 1; }},
        {"remark+priority above 63", 0, 0x84, ZV_INVALID_IW_CLASS_PRIORITY_VALUE,
         [](ZVI_dfc_action_source &s) { s.priority_value = 64; }},
        {"priority field", 2, 0x4, ZV_INVALID_IW_CLASS_PRIORITY_FIELD,
         [](ZVI_dfc_action_source &s) {
             s.priority_mode = 1;
             s.priority_type = 0x6;
         }},
    };
    for (const Case &c : cases) {
        ZVI_dfc_action_source s = rule(c.bits);
        if (c.tweak)
            c.tweak(s);
        ZV_U32 code = 0;
        EXPECT_EQ(code_of(c.error), ZVI_DfcExtendedAction(c.system, &s, &code, nullptr, nullptr, nullptr))
            << c.what;
    }
}

TEST(EmcFlowAction, TwoHalves)
{
    // Both words start nonzero, so the 0 expected in the second one after action 1 has to be
    // written.
    ZV_U32 out[2] = {9, 9};
    ASSERT_EQ(ZV_OK, ZVI_IwSystemDfcCreateFlowAction(1, 77, 4, out));
    // Action 1 with WRED 4 gives 4 * 32 + 2 = 130 and ignores the 77; action 2 gives 134 and
    // passes the 77 on as its operand.
    EXPECT_EQ(4u * 32 + 2, out[0]);
    EXPECT_EQ(0u, out[1]);
    ASSERT_EQ(ZV_OK, ZVI_IwSystemDfcCreateFlowAction(2, 77, 4, out));
    EXPECT_EQ(4u * 32 + 6, out[0]);
    EXPECT_EQ(77u, out[1]);
    EXPECT_EQ(code_of(ZV_INVALID_IW_CLASS_ACTION_TYPE), ZVI_IwSystemDfcCreateFlowAction(3, 0, 0, out));
}

} // namespace
