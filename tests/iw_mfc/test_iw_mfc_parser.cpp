// The MFC readers: what each field's text records as ranges, chunk by
// chunk, and the texts they refuse.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "iw/classifier/zvi_iw_dfc_fields.h"
#include "iw/classifier/zvi_iw_dfc_parser.h"
#include "iw/classifier/zvi_iw_mfc.h"
#include "iw/core/zvi_iw.h"
#include "support/error_capture.h"

namespace {

// Feeds a field's texts to the reader looked up for that field and compares the ranges it records
// with the expected ones. read() puts the text pointers into a global array, sets up the parser
// info and calls the reader; chunk() then collects what landed in the fixture's point arrays. The
// arrays hang off a global holder, so SetUp links them before the first read. Each read drops the
// points of the one before, so chunk() reflects the latest call.
ZV_status parser_code(ZV_U32 c) { return c == ZV_OK ? ZV_status{ZV_OK} : ZV_STATUS_OF(c); }

using Ranges = std::vector<std::pair<ZV_U32, ZV_U32>>;

class MfcParser : public testing::Test {
protected:
    void SetUp() override
    {
        points_ = ZVI_IwMfcRulePointArraysAllocate(100);
        ASSERT_NE(nullptr, points_);
        mfc_holder.points = points_;
        // read() hands the reader no holder, so the point arrays have to be reachable through this
        // global.
        g_mfc_holder = &mfc_holder;
    }
    void TearDown() override
    {
        ZVI_IwMfcRulePointArraysFree(points_);
        mfc_holder.points = nullptr;
        // The array still points into texts_, which dies with the fixture.
        std::fill(std::begin(zvi_dfc_rule_first_char_ptr), std::end(zvi_dfc_rule_first_char_ptr), nullptr);
    }

    /* Runs a field's reader on texts at its positions (first, then the next). */
    ZV_status read(ZV_U32 field, std::vector<std::string> texts, uintptr_t parameter = 0, ZV_U32 default_flag = 0)
    {
        // The strings move into the fixture before c_str() is taken: a short string keeps its
        // characters inside the object, so a pointer taken before the move would not follow them.
        texts_ = std::move(texts);
        // Without this, ranges of an earlier read would still be counted as this field's.
        ZVI_MfcDropNewPoints(points_);
        std::fill(std::begin(zvi_dfc_rule_first_char_ptr), std::end(zvi_dfc_rule_first_char_ptr), nullptr);
        const ZV_U32 position = field == ZVI_DPS_FIELD_ID_UPPT ? 65u : ZVI_DfcGetFieldStringIndexByIndex(field);
        for (std::size_t i = 0; i < texts_.size(); ++i)
            zvi_dfc_rule_first_char_ptr[position + i] = texts_[i].c_str();
        ZVI_parser_info info{};
        ZVI_DfcSetParserInfo(&info, ZVI_MfcGetFieldHighValue(field), 0, static_cast<ZV_U16>(field), 1,
                             static_cast<ZV_U8>(ZVI_DfcGetFieldSizeByIndex(field)));
        // An arbitrary rule label that chunk() expects back on the start points.
        info.label = 7;
        // The meaning of parameter depends on the field: a prefix length, the address of a user
        // field entry or a port handle.
        return ZVI_DfcMfcGetFieldFromRuleFpByIndex(field)("rule", field, parameter, &info, default_flag);
    }
    /* The ranges recorded in a chunk, in order. */
    Ranges chunk(ZV_U32 k) const
    {
        const ZVI_mfc_point_part &p = points_->fresh[k];
        Ranges out;
        // Starts and ends are parallel arrays: start i pairs with end i, and the shorter count
        // bounds the walk.
        for (ZV_U32 i = 0; i < p.start_count && i < p.end_count; ++i) {
            EXPECT_EQ(7u, p.start[i].label);
            out.emplace_back(p.start[i].value, p.end[i].value);
        }
        return out;
    }

    ZVI_mfc_rule_point_arrays *points_ = nullptr;
    std::vector<std::string> texts_;
};

struct Case {
    ZV_U32 field;
    std::vector<std::string> texts;
    ZV_U32 status;
    std::vector<Ranges> chunks; /* chunk 0, 1, ... */
};

TEST_F(MfcParser, TextsRecordTheirRanges)
{
    const ZV_U32 tos = 29, protocol = 30, vlan = 14, sa = 27, mac = 10, teid = 57, label = 53, ipv6 = 43;
    // Set bits of the mask after a slash are free. 10.0/1.0 frees bit 8 of 0x0A00 and gives the
    // two values 0x0A00 and 0x0B00, while 10.1/0.255 frees the low byte and gives 0x0A00-0x0AFF.
    // Wide values split from the top: label 0x12345 becomes 1 in the 8-bit chunk and 0x2345 in the
    // next. lt 0 and gt 255 would select no value and are refused.
    const std::vector<Case> cases = {
        {tos, {"*"}, ZV_OK, {{{0, 255}}}},
        {vlan, {"*"}, ZV_OK, {{{0, 65535}}}},
        {tos, {"neq 5"}, ZV_OK, {{{0, 4}, {6, 255}}}},
        {tos, {"neq 0"}, ZV_OK, {{{1, 255}}}},
        {tos, {"gt 7"}, ZV_OK, {{{8, 255}}}},
        {tos, {"lt 3"}, ZV_OK, {{{0, 2}}}},
        {tos, {"eq 0x10"}, ZV_OK, {{{16, 16}}}},
        {protocol, {"6 or 17"}, ZV_OK, {{{6, 6}, {17, 17}}}},
        {protocol, {"6|17"}, ZV_OK, {{{6, 6}, {17, 17}}}},
        {protocol, {"TCP or UDP"}, ZV_OK, {{{6, 6}, {17, 17}}}},
        {tos, {"[10-20]"}, ZV_OK, {{{10, 20}}}},
        {sa, {"10.1/0.255", "*"}, ZV_OK, {{{0x0A00, 0x0AFF}}, {{0, 0xFFFF}}}},
        {sa, {"10.0/1.0", "0.7/0.0"}, ZV_OK, {{{0x0A00, 0x0A00}, {0x0B00, 0x0B00}}, {{7, 7}}}},
        {sa, {"10.0/0.3", "*"}, ZV_OK, {{{0x0A00, 0x0A03}}, {{0, 0xFFFF}}}},
        {mac, {"0.17.34.51.68.85"}, ZV_OK, {{{17, 17}}, {{34 * 256 + 51, 34 * 256 + 51}}, {{68 * 256 + 85, 68 * 256 + 85}}}},
        {teid, {"1.2.3.4.5.6.7.8"}, ZV_OK, {{{0x102, 0x102}}, {{0x304, 0x304}}, {{0x506, 0x506}}, {{0x708, 0x708}}}},
        {label, {"0x12345"}, ZV_OK, {{{1, 1}}, {{0x2345, 0x2345}}}},
        {label, {"*"}, ZV_OK, {{{0, 255}}, {{0, 0xFFFF}}}},
        {ipv6,
         {"0x1:2:3:4/0:0:0:0", "0x5:6:7:8/0:0:0:f"},
         ZV_OK,
         {{{1, 1}}, {{2, 2}}, {{3, 3}}, {{4, 4}}, {{5, 5}}, {{6, 6}}, {{7, 7}}, {{0, 15}}}},
        /* refusals */
        {tos, {"lt 0"}, ZV_ERR_IW_MFC_RELATION_PARSE_ERROR, {}},
        {tos, {"gt 255"}, ZV_ERR_IW_MFC_RELATION_PARSE_ERROR, {}},
        {protocol, {"6 and 17"}, ZV_ERR_IW_MFC_RELATION_PARSE_ERROR, {}},
        {protocol, {"FOO"}, ZV_ERR_IW_MFC_RELATION_PARSE_ERROR, {}},
        {tos, {"eqq 5"}, ZV_ERR_IW_MFC_RELATION_PARSE_ERROR, {}},
        {tos, {"eq"}, ZV_ERR_IW_MFC_RELATION_PARSE_ERROR, {}},
        {tos, {"*x"}, ZV_ERR_IW_MFC_RELATION_PARSE_ERROR, {}},
        {tos, {"[10-300]"}, ZV_ERR_IW_MFC_RANGE_PARSE_ERROR, {}},
        {tos, {"[20-10]"}, ZV_ERR_IW_MFC_RANGE_PARSE_ERROR, {}},
        {tos, {"[-1-10]"}, ZV_ERR_IW_MFC_RANGE_PARSE_ERROR, {}},
        {tos, {"300"}, ZV_ERR_IW_MFC_RULE_PARSE_ERROR, {}},
        {tos, {"-1"}, ZV_ERR_IW_MFC_RULE_PARSE_ERROR, {}},
        {vlan, {"eq 65536"}, ZV_ERR_IW_MFC_RULE_PARSE_ERROR, {}},
        {mac, {"0.17.34.51.68.256"}, ZV_ERR_IW_MFC_MAC_PARSE_ERROR, {}},
        {mac, {"1.2.3"}, ZV_ERR_IW_MFC_MAC_PARSE_ERROR, {}},
        {teid, {"1.2.3"}, ZV_ERR_IW_MFC_RULE_PARSE_ERROR, {}},
        {label, {"0x1000000"}, ZV_INVALID_IW_CLASS_FIELD_IN_MFC_FLOW, {}},
        {sa, {"10.0/256.0", "*"}, ZV_ERR_IW_MFC_MASK_PARSE_ERROR, {}},
        {ipv6, {"0x1:2:3:4:5/0:0:0:0", "*"}, ZV_ERR_IW_MFC_MASK_PARSE_ERROR, {}},
        {tos, {std::string(300, '1')}, ZV_INVALID_IW_CLASS_FIELD_FORMAT, {}},
        {protocol, {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJ"}, ZV_INVALID_IW_CLASS_FIELD_FORMAT, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "field " << c.field << " '" << c.texts[0] << "'");
        zdrv_test::ErrorCapture errors;
        ASSERT_EQ(parser_code(c.status), read(c.field, c.texts));
        for (ZV_U32 k = 0; k < c.chunks.size(); ++k)
            EXPECT_EQ(c.chunks[k], chunk(k)) << "chunk " << k;
        // The chunk after the last expected one must be empty, which catches a reader that spills
        // past its field.
        if (c.status == ZV_OK) {
            EXPECT_TRUE(chunk(static_cast<ZV_U32>(c.chunks.size())).empty());
        }
    }
}

TEST_F(MfcParser, ProgrammablePrefixAndUserFields)
{
    /* a 56-bit prefix: three 16-bit chunks and the high byte of the fourth group */
    ASSERT_EQ(ZV_OK, read(ZVI_DPS_FIELD_ID_IPV6_PROG_PREFIX_SA, {"0x1:2:3:4400/0:0:0:0"}, 56));
    EXPECT_EQ((Ranges{{1, 1}}), chunk(0));
    EXPECT_EQ((Ranges{{3, 3}}), chunk(2));
    EXPECT_EQ((Ranges{{0x44, 0x44}}), chunk(3));
    EXPECT_TRUE(chunk(4).empty());

    ZVI_iw_uppt_entry uppt{};
    uppt.fields = 3;
    // Sizes in bytes: 3 takes an 8-bit and a 16-bit chunk, 1 an 8-bit chunk, 4 two 16-bit chunks,
    // five in all.
    uppt.sizes[0] = 3, uppt.sizes[1] = 1, uppt.sizes[2] = 4;
    ASSERT_EQ(ZV_OK, read(ZVI_DPS_FIELD_ID_UPPT, {"0x123456", "gt 250", "*"}, reinterpret_cast<uintptr_t>(&uppt)));
    EXPECT_EQ((Ranges{{0x12, 0x12}}), chunk(0));
    EXPECT_EQ((Ranges{{0x3456, 0x3456}}), chunk(1));
    EXPECT_EQ((Ranges{{251, 255}}), chunk(2));
    EXPECT_EQ((Ranges{{0, 0xFFFF}}), chunk(3));
    EXPECT_EQ((Ranges{{0, 0xFFFF}}), chunk(4));

    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(parser_code(ZV_INVALID_IW_CLASS_FIELD_FORMAT),
              read(ZVI_DPS_FIELD_ID_UPPT, {" 5", "1", "1"}, reinterpret_cast<uintptr_t>(&uppt)));
    // 0x1000000 needs 25 bits and the first field has 24.
    EXPECT_EQ(parser_code(ZV_INVALID_IW_CLASS_FIELD_IN_MFC_FLOW),
              read(ZVI_DPS_FIELD_ID_UPPT, {"0x1000000", "1", "1"}, reinterpret_cast<uintptr_t>(&uppt)));
}

TEST_F(MfcParser, PortsAndMaskHelpers)
{
    /* the default rule, or no port, takes every tag */
    ASSERT_EQ(ZV_OK, read(ZVI_DPS_FIELD_ID_IN_PORT, {"x"}, 0x12345678u, 1));
    EXPECT_EQ((Ranges{{0, 0xFFFF}}), chunk(0));
    ASSERT_EQ(ZV_OK, read(ZVI_DPS_FIELD_ID_IN_PORT, {"x"}, 0xFFFFFFFFu));
    EXPECT_EQ((Ranges{{0, 0xFFFF}}), chunk(0));
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(parser_code(ZV_ERR_HANDLE), read(ZVI_DPS_FIELD_ID_IN_PORT, {"x"}, 0x10000001u));

    // 0x17 is 10111 in binary, so its lowest clear bit is bit 3.
    EXPECT_EQ(3u, ZVI_FindFirstZero(0x17));
    EXPECT_EQ(4u, ZVI_CountSet(0x131));
    // The bits of j fill the mask's bits from the lowest up: bits 0 and 8 get 1, bit 9 gets 0, and
    // 0x0A with bits 0 and 8 added is 0x10B.
    EXPECT_EQ(0x0Bu | 0x100u, ZVI_FormVal(0x0A, 0x301, 0x3, 0)); /* bits 0, 8, 9 from j = 0b011 */
}

} // namespace
