// The classification field vocabulary and rule strings: the maps between
// application ids, firmware field ids and rule-string positions, the name
// maps, the number-list reader, the check of a rule string against its
// filter's positions and user fields, and the EMC value readers' key bytes
// and refusals.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/zvi_handle.h"
#include "iw/classifier/zvi_iw_dfc_fields.h"
#include "iw/classifier/zvi_iw_dfc_parser.h"
#include "support/error_capture.h"

namespace {

// Takes error codes only. The tables compare a success with ZV_OK directly, so ZV_OK never goes
// through ZV_STATUS_OF here.
ZV_status rule_strings_code(ZV_U32 c) { return ZV_STATUS_OF(c); }

TEST(FieldVocabulary, EveryRecordCarriesItsOwnIdAndAName)
{
    // The accessors are handed a bare id, so a record must sit at the index equal to its own id;
    // one inserted or dropped in the middle shifts all later ids and fails here.
    const ZVI_dfc_field_mapping *table = ZVI_DfcGetGlobalFieldsMapping();
    for (ZV_U32 id = 0; id < ZVI_DFC_FIELD_IDS; ++id) {
        EXPECT_EQ(id, table[id].id);
        EXPECT_NE('\0', table[id].name[0]) << id;
        /* a field read into a key has a size; a position past the table would
           read outside the rule's pointer table */
        if (table[id].emc_parser != nullptr && id != ZVI_DPS_FIELD_ID_UPPT &&
            id != ZVI_DPS_FIELD_ID_IPV6_PROG_PREFIX_SA && id != ZVI_DPS_FIELD_ID_IPV6_PROG_PREFIX_DA) {
            // The three ids left out have no fixed width to check: the tests below hand UPPT its
            // entry, and the IPv6 source prefix its length in bits, through the reader's
            // parameter.
            EXPECT_GT(table[id].bits, 0u) << id;
        }
        EXPECT_LT(table[id].position, ZVI_DFC_RULE_POSITIONS) << id;
    }
    EXPECT_EQ(48u, ZVI_DfcGetFieldSizeByIndex(10));
    EXPECT_EQ(3u, ZVI_DfcGetNumOfMfcFieldsByIndex(10));
    EXPECT_EQ(0xFFFFFFu, ZVI_DfcGetFieldHighValueByIndex(53));
    EXPECT_STREQ("ZV_FIELD_ID_LPM", ZVI_DfcGetFieldNameByIndex(91));
    EXPECT_EQ(nullptr, ZVI_DfcMfcGetFieldFromRuleFpByIndex(66)); /* IPsec SPI: EMC only */
    EXPECT_NE(nullptr, ZVI_DfcEmcGetFieldFromRuleFpByIndex(66));
}

TEST(FieldVocabulary, AccessorsAnswerNoFieldOutsideTheirTables)
{
    // 92 is the boundary: id 91 still has a name in the test above. The answer for no field
    // differs by accessor: 0, an empty string, a null pointer or ZVI_DFC_NO_FIELD.
    EXPECT_EQ(0u, ZVI_DfcGetFieldSizeByIndex(92));
    EXPECT_EQ(0u, ZVI_MfcGetFieldHighValue(0xFFFFFFFF));
    EXPECT_STREQ("", ZVI_DfcGetFieldNameByIndex(1000));
    EXPECT_EQ(nullptr, ZVI_DfcEmcGetFieldFromRuleFpByIndex(92));
    EXPECT_EQ(ZVI_DFC_NO_FIELD, ZVI_IwDfcGlobalDpsFieldIdMappingUsingApiEnum(73, 1));
    // Position 64 is the last one mapped, so 65 is the first outside. The answer is 0 rather than
    // ZVI_DFC_NO_FIELD, and position 42 maps to 0 as well, so a caller has to bound the position
    // itself.
    EXPECT_EQ(0u, ZVI_IwDfcGlobalDpsFieldIdMappingUsingStringIndex(1, 65));
}

// `which` is the IP version side of the map: 1 gives the IPv4 field, 2 the IPv6 one. The two map
// functions take `which` and `from` in opposite order, so keep the argument order of the calls
// below.
struct IdCase {
    ZV_U32 which, from, expected;
};

TEST(FieldVocabulary, ApplicationIdsMapToFirmwareFields)
{
    // Id 29 depends on the IP version (37 or 46), id 1 does not (27 for both). ZVI_DFC_NO_FIELD is
    // also the answer for an id inside the range that has no field, such as 45 with `which` 1.
    const std::vector<IdCase> cases = {
        {1, 29, 37}, {2, 29, 46}, {1, 30, 40}, {2, 30, 50}, {1, 45, ZVI_DFC_NO_FIELD},
        {1, 72, 4},  {1, 1, 27},  {2, 1, 27},  {1, 13, 10}, {1, 71, 91},
    };
    for (const IdCase &c : cases)
        EXPECT_EQ(c.expected, ZVI_IwDfcGlobalDpsFieldIdMappingUsingApiEnum(c.from, c.which))
            << "api " << c.from << " which " << c.which;
}

TEST(FieldVocabulary, PositionsMapToTheFieldOfTheFiltersIpVersion)
{
    // IPv4 positions 0 and 1 both give field 27, because one four-byte key is read from the two of
    // them; with `which` 2 they are the separate fields 44 and 45.
    const std::vector<IdCase> cases = {
        {1, 0, 27},  {2, 0, 44}, {1, 1, 27},  {2, 1, 45},  {1, 4, 28},  {2, 5, 49},
        {1, 3, 29},  {2, 3, 51}, {1, 7, 30},  {2, 7, 52},  {1, 24, 37}, {2, 24, 46},
        {2, 25, 50}, {1, 8, 10}, {1, 42, 0},  {1, 64, 90},
    };
    for (const IdCase &c : cases)
        EXPECT_EQ(c.expected, ZVI_IwDfcGlobalDpsFieldIdMappingUsingStringIndex(c.which, c.from))
            << "position " << c.from << " which " << c.which;
    EXPECT_STREQ("ZV_FIELD_ID_IPV4_SA", ZVI_DfcGetFieldNameByStringIndex(1, 0));
    EXPECT_STREQ("ZV_FIELD_IPV6_SA_PREFIX_AND_SUBNET_ID", ZVI_DfcGetFieldNameByStringIndex(2, 0));
}

TEST(FieldVocabulary, NamesMatchExactlyAndTheFirstMatchWins)
{
    EXPECT_EQ(6u, ZVI_GetProtocolValueByName("TCP"));
    // 0xFFFF means no match. An IP protocol number fits in one byte, so the marker cannot be taken
    // for a real one.
    EXPECT_EQ(0xFFFFu, ZVI_GetProtocolValueByName("tcp"));
    EXPECT_EQ(47u, ZVI_GetProtocolValueByName("GRE"));
    EXPECT_EQ(47u, ZVI_GetProtocolValueByName("IGRE"));
    EXPECT_EQ(0xFFFFu, ZVI_GetProtocolValueByName("LAST"));
    EXPECT_EQ(0xFFFFu, ZVI_GetProtocolValueByName(nullptr));
    EXPECT_EQ(0x880Bu, ZVI_GetGreProtocolValueByName("PPP"));
    EXPECT_EQ(6u, ZVI_GetDstMacTypeValueByName("BC_MAC"));
    EXPECT_EQ(0u, ZVI_GetValueByName("NO_MATCH"));
}

// `result` is the reader's return value: how many numbers were read, 0 for refused text, and max +
// 1 when more follow than `max` allows. A caller must therefore compare it with the count it
// wants, not just with 0. `numbers` lists the outputs to check; a refused text lists none, so
// nothing is promised about the output then.
struct ParseCase {
    const char *text;
    char separator, terminator;
    ZV_U32 max, result;
    std::vector<ZV_U32> numbers;
};

TEST(NumberList, ReadsBasesSignsSeparatorsAndRefusesWhatDoesNotFit)
{
    // A 0x on the first number sets the base of the whole list: in "0xff:FF:0:1" the bare FF is
    // read as 255. The terminator ends the reading, so "1;2" yields one number and "10.20/255.255"
    // with '/' drops what follows the slash. Empty text counts as one number, 0. A minus is taken
    // in decimal, where -1 becomes 0xFFFFFFFF, but not before 0x.
    const std::vector<ParseCase> cases = {
        {"0x1A", '.', ';', 1, 1, {26}},
        {"0x", '.', ';', 1, 0, {}},          /* too short for base 16: 'x' is no digit */
        {"-1", '.', ';', 1, 1, {0xFFFFFFFF}},
        {"", '.', ';', 1, 1, {0}},
        {"1.2.3", '.', ';', 2, 3, {1, 2}},   /* two closed numbers and more: a wrong count */
        {" 1 . 2 ", '.', ';', 2, 2, {1, 2}},
        {"10.20/255.255", '.', '/', 2, 2, {10, 20}},
        {"1;2", '.', ';', 2, 1, {1}},
        {"0xff:FF:0:1", ':', '/', 4, 4, {255, 255, 0, 1}},
        {"-0x1", '.', ';', 1, 0, {}},
        {"4294967295", '.', ';', 1, 1, {0xFFFFFFFF}},
        {"4294967296", '.', ';', 1, 0, {}}, /* refused, not wrapped to 0 */
        {"0x100000000", '.', ';', 1, 0, {}},
        {"1a", '.', ';', 1, 0, {}},
    };
    for (const ParseCase &c : cases) {
        std::array<ZV_U32, 8> out{};
        EXPECT_EQ(c.result, ZVI_IwDfcStringParse(c.text, c.separator, c.terminator, c.max, out.data())) << c.text;
        for (std::size_t i = 0; i < c.numbers.size(); ++i)
            EXPECT_EQ(c.numbers[i], out[i]) << c.text << " number " << i;
    }
}

/* A filter's rule-string positions, its user fields, and one rule checked
   against them. */
class RuleString : public ::testing::Test {
protected:
    // One bit per rule-string position. The highest position is 64, which needs a third word.
    std::array<ZV_U32, 3> bits{};
    ZVI_iw_uppt_entry uppt{};
    // While this is false, check() passes null for the user fields and a # in the rule is refused.
    bool with_uppt = false;

    void positions(std::initializer_list<ZV_U32> list)
    {
        // Position 64 lands in word 2, bit 0. Bits are added to those already set, so repeated
        // calls accumulate.
        for (ZV_U32 p : list)
            bits[p / 32] |= 1u << (p % 32);
    }
    void user_fields(std::initializer_list<ZV_U8> sizes)
    {
        // The sizes are in bytes, one per user field, and the list must fit in uppt.sizes.
        with_uppt = true;
        uppt.fields = static_cast<ZV_U8>(sizes.size());
        std::copy(sizes.begin(), sizes.end(), uppt.sizes);
    }
    ZV_status check(const std::string &rule)
    {
        // The rule is kept in the fixture because the check leaves pointers into this very text in
        // zvi_dfc_rule_first_char_ptr. A temporary string would leave them dangling, and the next
        // check() replaces the text they point to.
        text = rule;
        return ZVI_DfcCheckRuleStringValidity(text.c_str(), bits.data(), with_uppt ? &uppt : nullptr);
    }
    /* The key bytes a field's EMC reader makes of the checked rule. */
    ZV_status read(ZV_U32 field, std::vector<ZV_U8> *bytes, uintptr_t parameter = 0)
    {
        std::array<ZV_U8, 32> out{};
        ZV_U32 length = 0;
        ZVI_emc_reader reader = ZVI_DfcEmcGetFieldFromRuleFpByIndex(field);
        EXPECT_NE(nullptr, reader);
        ZV_status s = reader(text.c_str(), field, parameter, &length, out.data());
        // After a refusal the length is ignored and the key comes back empty, so a test cannot
        // match bytes left from an earlier read.
        bytes->assign(out.begin(), out.begin() + (s == ZV_OK ? length : 0));
        return s;
    }
    std::string text;
};

TEST_F(RuleString, PositionsMustBeGivenExactlyWhereTheFilterUsesThem)
{
    positions({0, 1});
    struct Case {
        std::string rule;
        ZV_U32 expected;
    };
    // "n" marks a position as not given, and a closing semicolon is optional. "n;1.10" reaches
    // both positions but lacks a value at 0, a missing field; "192.168" ends before position 1, a
    // wrong count. In "192.168;#;" the filter has no user fields, so the # itself is reported,
    // ahead of the count.
    const std::vector<Case> cases = {
        {"192.168;1.10", ZV_OK},
        {"192.168;1.10;", ZV_OK},
        {"192.168;1.10;n;n;n", ZV_OK},
        {"n;1.10", ZV_ERR_IW_DFC_EXPECTED_FIELD_IN_FLOW_MISSING},
        {"192.168", ZV_INVALID_IW_CLASS_NUM_OF_FIELDS_IN_FLOW},
        {"", ZV_INVALID_IW_CLASS_NUM_OF_FIELDS_IN_FLOW},
        {"192.168;1.10;5", ZV_ERR_IW_DFC_UNEXPECTED_FIELD_IN_FLOW},
        {"192.168;1.10;*", ZV_ERR_IW_DFC_UNEXPECTED_FIELD_IN_FLOW}, /* a wildcard is a value too */
        {"192.168;1.10;#;", ZV_ERR_IW_DFC_UNEXPECTED_FIELD_IN_FLOW}, /* no user fields */
        {"192.168;#;", ZV_ERR_IW_DFC_UNEXPECTED_FIELD_IN_FLOW},
    };
    for (const Case &c : cases) {
        // Made anew for each rule, so that the size below counts the errors of this one check.
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(c.expected == ZV_OK ? ZV_status{ZV_OK} : rule_strings_code(c.expected), check(c.rule)) << c.rule;
        EXPECT_EQ(c.expected == ZV_OK ? 0u : 1u, errors.size()) << c.rule;
    }
    ASSERT_EQ(ZV_OK, check("192.168;1.10;n"));
    EXPECT_EQ(text.c_str(), zvi_dfc_rule_first_char_ptr[0]);
    // "192.168;" is eight characters long, so position 1 starts at offset 8. A position given as
    // "n" gets a null pointer, as position 2 shows.
    EXPECT_EQ(text.c_str() + 8, zvi_dfc_rule_first_char_ptr[1]);
    EXPECT_EQ(nullptr, zvi_dfc_rule_first_char_ptr[2]);
}

TEST_F(RuleString, TheLastPositionAndTextBeyondItAreRead)
{
    positions({64});
    std::string rule;
    // Positions 0 to 63 take two characters each, which puts position 64 at offset 128. Without
    // text there the count is wrong; with it, anything after its semicolon is ignored.
    for (int p = 0; p < 64; ++p)
        rule += "n;";
    EXPECT_EQ(rule_strings_code(ZV_INVALID_IW_CLASS_NUM_OF_FIELDS_IN_FLOW), check(rule));
    EXPECT_EQ(ZV_OK, check(rule + "7;ignored;text"));
    EXPECT_EQ(text.c_str() + 128, zvi_dfc_rule_first_char_ptr[64]);
}

TEST_F(RuleString, UserFieldsFollowAHashWithExactlyTheirCount)
{
    positions({2});
    user_fields({1, 2});
    struct Case {
        std::string rule;
        ZV_U32 expected;
    };
    // The marker must stand alone between semicolons: "#5" is taken as a value at position 3,
    // which the filter does not use. With user fields present, a # that comes before position 2 is
    // a wrong count.
    const std::vector<Case> cases = {
        {"n;n;80;#;5;6", ZV_OK},
        {"n;n;80;#;5;6;", ZV_OK},
        {"n;n;80;#;5", ZV_INVALID_IW_CLASS_NUM_OF_FIELDS_IN_FLOW},
        {"n;n;80;#;5;6;7", ZV_INVALID_IW_CLASS_NUM_OF_FIELDS_IN_FLOW},
        {"n;n;80;#5;6", ZV_ERR_IW_DFC_UNEXPECTED_FIELD_IN_FLOW},
        {"n;n;#;5;6", ZV_INVALID_IW_CLASS_NUM_OF_FIELDS_IN_FLOW}, /* position 2 never reached */
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected == ZV_OK ? ZV_status{ZV_OK} : rule_strings_code(c.expected), check(c.rule)) << c.rule;
    ASSERT_EQ(ZV_OK, check("n;n;80;#;5;6"));
    // User fields are stored from index 65 on, right after positions 0 to 64, although the # stood
    // at position 3 here. The pointers run to the end of the rule and are not cut at the
    // semicolon.
    EXPECT_STREQ("5;6", zvi_dfc_rule_first_char_ptr[65]);
    EXPECT_STREQ("6", zvi_dfc_rule_first_char_ptr[66]);
    with_uppt = false;
    EXPECT_EQ(rule_strings_code(ZV_ERR_IW_DFC_UNEXPECTED_FIELD_IN_FLOW), check("n;n;80;#;5;6"));
}

TEST_F(RuleString, AddressReadersMakeTheKeyBytesAndIgnoreMasks)
{
    std::vector<ZV_U8> key;
    positions({0, 1});
    ASSERT_EQ(ZV_OK, check("192.168;1.10"));
    ASSERT_EQ(ZV_OK, read(27, &key));
    EXPECT_EQ((std::vector<ZV_U8>{192, 168, 1, 10}), key);
    ASSERT_EQ(ZV_OK, check("192.168/255.255;1.10/255.255"));
    ASSERT_EQ(ZV_OK, read(27, &key));
    EXPECT_EQ((std::vector<ZV_U8>{192, 168, 1, 10}), key);
    // Fields 39 and 37 are shorter prefixes of the same address: 24 bits take both numbers of
    // position 0 and the first of position 1, 8 bits take the 10 alone.
    ASSERT_EQ(ZV_OK, check("10.20;30.0")); /* the demo's 24-bit source prefix */
    ASSERT_EQ(ZV_OK, read(39, &key));
    EXPECT_EQ((std::vector<ZV_U8>{10, 20, 30}), key);
    ASSERT_EQ(ZV_OK, read(37, &key));
    EXPECT_EQ((std::vector<ZV_U8>{10}), key);
    // The check looks at which positions are given, not at their values, so malformed numbers
    // surface in the reader: "10" has one number where half an address needs two, and 256 does not
    // fit a byte.
    ASSERT_EQ(ZV_OK, check("10;30.0"));
    EXPECT_EQ(rule_strings_code(ZV_ERR_IW_MFC_MASK_PARSE_ERROR), read(27, &key));
    ASSERT_EQ(ZV_OK, check("10.256;30.0"));
    EXPECT_EQ(rule_strings_code(ZV_ERR_IW_MFC_MASK_PARSE_ERROR), read(27, &key));

    // Each position holds four 16-bit groups and has its own base. The second has no 0x, so its
    // 255 is decimal and ends the key in 0xFF; read as hexadecimal it would end in 0x55.
    ASSERT_EQ(ZV_OK, check("0x2001:db8:0:1/ffff:ffff:0:0;0:0:0:255"));
    ASSERT_EQ(ZV_OK, read(44, &key));
    EXPECT_EQ((std::vector<ZV_U8>{0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 1}), key);
    ASSERT_EQ(ZV_OK, read(43, &key)); /* 128 bits: both positions */
    EXPECT_EQ(16u, key.size());
    EXPECT_EQ(0xFFu, key[15]);
    // The parameter is the prefix length in bits: 56 gives seven bytes and drops the final 1. 129
    // is past the 128 bits of an address.
    ASSERT_EQ(ZV_OK, read(ZVI_DPS_FIELD_ID_IPV6_PROG_PREFIX_SA, &key, 56));
    EXPECT_EQ((std::vector<ZV_U8>{0x20, 0x01, 0x0D, 0xB8, 0, 0, 0}), key);
    EXPECT_EQ(rule_strings_code(ZV_ERR_IW_DFC_IPV6_ADDRESS_PARSE_ERROR), read(ZVI_DPS_FIELD_ID_IPV6_PROG_PREFIX_SA, &key, 129));
    // A wrong number of groups and a group over 16 bits are refused with different codes.
    ASSERT_EQ(ZV_OK, check("1:2:3;0:0:0:0"));
    EXPECT_EQ(rule_strings_code(ZV_ERR_IW_DFC_IPV6_ADDRESS_PARSE_ERROR), read(44, &key));
    ASSERT_EQ(ZV_OK, check("0x10000:0:0:0;0:0:0:0"));
    EXPECT_EQ(rule_strings_code(ZV_ERR_IW_MFC_MASK_PARSE_ERROR), read(44, &key));
}

TEST_F(RuleString, NumberMacAndVlanReaders)
{
    std::vector<ZV_U8> key;
    positions({8, 10, 11, 12, 13, 16});
    // Lays the six values at positions 8, 10, 11, 12, 13 and 16, with "n" at the rest. It must
    // stay in step with positions() above, or the check refuses the rule before a reader runs.
    auto rule = [](const char *mac, const char *vlan_id, const char *priority, const char *frame, const char *ether,
                   const char *teid) {
        return std::string("n;n;n;n;n;n;n;n;") + mac + ";n;" + vlan_id + ";" + priority + ";" + frame + ";" + ether +
               ";n;n;" + teid;
    };
    ASSERT_EQ(ZV_OK, check(rule("0x00.11.22.33.44.55", "100", "5", "0x1A", "0x0800", "1.2.3.4.5.6.7.8")));
    ASSERT_EQ(ZV_OK, read(10, &key));
    EXPECT_EQ((std::vector<ZV_U8>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}), key);
    // Field 13 joins priority and VLAN id in one big-endian half-word: 5 << 13 is 0xA000, and 100
    // is 0x64, giving 0xA0, 0x64.
    ASSERT_EQ(ZV_OK, read(13, &key));
    EXPECT_EQ((std::vector<ZV_U8>{0xA0, 0x64}), key);
    ASSERT_EQ(ZV_OK, read(15, &key)); /* the priority alone sits in the top three bits */
    EXPECT_EQ((std::vector<ZV_U8>{0xA0, 0x00}), key);
    ASSERT_EQ(ZV_OK, read(14, &key));
    EXPECT_EQ((std::vector<ZV_U8>{0x00, 0x64}), key);
    ASSERT_EQ(ZV_OK, read(20, &key));
    EXPECT_EQ((std::vector<ZV_U8>{26}), key);
    ASSERT_EQ(ZV_OK, read(21, &key));
    EXPECT_EQ((std::vector<ZV_U8>{0x08, 0x00}), key);
    ASSERT_EQ(ZV_OK, read(57, &key));
    EXPECT_EQ((std::vector<ZV_U8>{1, 2, 3, 4, 5, 6, 7, 8}), key);

    struct Case {
        std::string rule;
        ZV_U32 field, expected;
    };
    // All of these pass the check and fail in the reader. The limits are one step past the largest
    // value: 4096 for a 12-bit VLAN id, 8 for a 3-bit priority, 256 for a byte. The code depends
    // on the field as well as the value: priority 8 is refused differently by fields 13 and 15.
    // Unlike the number-list reader, field 20 takes neither a leading blank nor empty text. A
    // second 0x inside a MAC address is refused, since the first one covers the list.
    const std::vector<Case> cases = {
        {rule("0x00.0x11.2.3.4.5", "1", "1", "1", "1", "1.2.3.4.5.6.7.8"), 10, ZV_ERR_IW_MFC_MAC_PARSE_ERROR},
        {rule("0.17.34.51.68.256", "1", "1", "1", "1", "1.2.3.4.5.6.7.8"), 10, ZV_ERR_IW_MFC_MAC_PARSE_ERROR},
        {rule("0.1.2.3.4", "1", "1", "1", "1", "1.2.3.4.5.6.7.8"), 10, ZV_ERR_IW_MFC_MAC_PARSE_ERROR},
        {rule("0.1.2.3.4.5", "4096", "1", "1", "1", "1.2.3.4.5.6.7.8"), 13, ZV_ERR_IW_MFC_MASK_PARSE_ERROR},
        {rule("0.1.2.3.4.5", "1", "8", "1", "1", "1.2.3.4.5.6.7.8"), 13, ZV_ERR_IW_MFC_MASK_PARSE_ERROR},
        {rule("0.1.2.3.4.5", "1", "*", "1", "1", "1.2.3.4.5.6.7.8"), 13, ZV_INVALID_IW_CLASS_FIELD_IN_EMC_FLOW},
        {rule("0.1.2.3.4.5", "1", "8", "1", "1", "1.2.3.4.5.6.7.8"), 15, ZV_INVALID_CLASS_FIELD_SIZE_IN_EMC_FLOW},
        {rule("0.1.2.3.4.5", "1", "1", "0x", "1", "1.2.3.4.5.6.7.8"), 20, ZV_INVALID_IW_CLASS_FIELD_IN_EMC_FLOW},
        {rule("0.1.2.3.4.5", "1", "1", "1.2", "1", "1.2.3.4.5.6.7.8"), 20, ZV_INVALID_IW_CLASS_FIELD_IN_EMC_FLOW},
        {rule("0.1.2.3.4.5", "1", "1", "1", "-1", "1.2.3.4.5.6.7.8"), 21, ZV_INVALID_CLASS_FIELD_SIZE_IN_EMC_FLOW},
        {rule("0.1.2.3.4.5", "1", "1", "*", "1", "1.2.3.4.5.6.7.8"), 20, ZV_INVALID_IW_CLASS_FIELD_IN_EMC_FLOW},
        {rule("0.1.2.3.4.5", "1", "1", " 1", "1", "1.2.3.4.5.6.7.8"), 20, ZV_INVALID_IW_CLASS_FIELD_FORMAT},
        {rule("0.1.2.3.4.5", "1", "1", "", "1", "1.2.3.4.5.6.7.8"), 20, ZV_INVALID_IW_CLASS_FIELD_FORMAT},
        {rule("0.1.2.3.4.5", "1", "1", "1", "1", "1.2.3"), 57, ZV_ERR_IW_MFC_MAC_PARSE_ERROR},
        {rule("0.1.2.3.4.5", "1", "1", "1", "1", "1.2.3.4.5.6.7.256"), 57, ZV_ERR_IW_MFC_RULE_PARSE_ERROR},
        {rule("0.1.2.3.4.5", "1", "1", std::string(200, '1').c_str(), "1", "1"), 20, ZV_INVALID_IW_CLASS_FIELD_FORMAT},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(ZV_OK, check(c.rule)) << c.rule;
        // Created after the check, so that the one error counted is the reader's own.
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(rule_strings_code(c.expected), read(c.field, &key)) << c.rule << " field " << c.field;
        EXPECT_EQ(1u, errors.size()) << c.rule;
    }
}

TEST_F(RuleString, ProtocolAndNamedValueReaders)
{
    std::vector<ZV_U8> key;
    positions({7, 18, 21});
    // Puts the protocol at position 7, the GRE protocol at 18 and the MAC type at 21, the three
    // positions set above.
    auto rule = [](const char *protocol, const char *gre, const char *mac_type) {
        return std::string("n;n;n;n;n;n;n;") + protocol + ";n;n;n;n;n;n;n;n;n;n;" + gre + ";n;n;" + mac_type;
    };
    struct Case {
        std::string rule;
        ZV_U32 field, expected;
        std::vector<ZV_U8> bytes;
    };
    // A value may be a name or a number: UDP and 17 make the same byte, and PPP becomes 0x880B,
    // high byte first. An unknown name, a second number and a value too large for the field each
    // have their own code, and names must match in case.
    const std::vector<Case> cases = {
        {rule("UDP", "PPP", "BC_MAC"), 30, ZV_OK, {17}},
        {rule("17", "PPP", "BC_MAC"), 30, ZV_OK, {17}},
        {rule("udp", "PPP", "BC_MAC"), 30, ZV_INVALID_IW_CLASS_FIELD_IN_EMC_FLOW, {}},
        {rule("300", "PPP", "BC_MAC"), 30, ZV_ERR_IW_MFC_RULE_PARSE_ERROR, {}},
        {rule("6.17", "PPP", "BC_MAC"), 30, ZV_ERR_IW_CLASS_FIELD_MASK_PARSE_ERROR, {}},
        {rule("UDP", "PPP", "BC_MAC"), 59, ZV_OK, {0x88, 0x0B}},
        {rule("UDP", "0x86DD", "BC_MAC"), 59, ZV_OK, {0x86, 0xDD}},
        {rule("UDP", "0x10000", "BC_MAC"), 59, ZV_INVALID_CLASS_FIELD_SIZE_IN_EMC_FLOW, {}},
        {rule("UDP", "1.2", "BC_MAC"), 59, ZV_ERR_IW_MFC_MAC_PARSE_ERROR, {}},
        {rule("UDP", "ppp", "BC_MAC"), 59, ZV_INVALID_IW_CLASS_FIELD_IN_EMC_FLOW, {}},
        {rule("UDP", "PPP", "BC_MAC"), 12, ZV_OK, {6}},
        {rule("UDP", "PPP", "5"), 12, ZV_OK, {5}},
        {rule("UDP", "PPP", "XX_MAC"), 12, ZV_INVALID_IW_CLASS_FIELD_IN_EMC_FLOW, {}},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(ZV_OK, check(c.rule)) << c.rule;
        EXPECT_EQ(c.expected == ZV_OK ? ZV_status{ZV_OK} : rule_strings_code(c.expected), read(c.field, &key)) << c.rule << " " << c.field;
        EXPECT_EQ(c.bytes, key) << c.rule << " " << c.field;
    }
}

TEST_F(RuleString, UserFieldsAndPortsAreReadInTheirOwnSizes)
{
    std::vector<ZV_U8> key;
    user_fields({1, 2, 3});
    // The reader takes the user-field entry as an integer parameter holding its address; 0 means
    // no entry and is refused below.
    const auto entry = reinterpret_cast<uintptr_t>(&uppt);
    // No position is set, so the # may come first. The sizes 1, 2 and 3 give a six-byte key: 255
    // is FF, 0x1234 is 12 34 and 16777215 is FF FF FF. 256 and 16777216 below are one past what
    // one and three bytes hold.
    ASSERT_EQ(ZV_OK, check("#;255;0x1234;16777215"));
    ASSERT_EQ(ZV_OK, read(ZVI_DPS_FIELD_ID_UPPT, &key, entry));
    EXPECT_EQ((std::vector<ZV_U8>{0xFF, 0x12, 0x34, 0xFF, 0xFF, 0xFF}), key);
    ASSERT_EQ(ZV_OK, check("#;256;1;1"));
    EXPECT_EQ(rule_strings_code(ZV_INVALID_CLASS_FIELD_SIZE_IN_EMC_FLOW), read(ZVI_DPS_FIELD_ID_UPPT, &key, entry));
    ASSERT_EQ(ZV_OK, check("#;1;1;16777216"));
    EXPECT_EQ(rule_strings_code(ZV_INVALID_CLASS_FIELD_SIZE_IN_EMC_FLOW), read(ZVI_DPS_FIELD_ID_UPPT, &key, entry));
    ASSERT_EQ(ZV_OK, check("#;*;1;1"));
    EXPECT_EQ(rule_strings_code(ZV_INVALID_IW_CLASS_FIELD_IN_MFC_FLOW), read(ZVI_DPS_FIELD_ID_UPPT, &key, entry));
    EXPECT_EQ(rule_strings_code(ZV_ERR_ZDRV), read(ZVI_DPS_FIELD_ID_UPPT, &key, 0));

    // The port readers use the handle in the parameter, not the rule: the text is still "#;*;1;1"
    // from above. The key is the port's index, 3, in two bytes. A zero handle and a handle of
    // another class get different codes.
    const ZV_handle port = zvi::handle_make(ZVI_HANDLE_IW_PORT, 2, 0, 3);
    ASSERT_EQ(ZV_OK, read(ZVI_DPS_FIELD_ID_IN_PORT, &key, port));
    EXPECT_EQ((std::vector<ZV_U8>{0, 3}), key);
    EXPECT_EQ(rule_strings_code(ZV_INVALID_IW_CLASS_FIELD_IN_EMC_FLOW), read(ZVI_DPS_FIELD_ID_OUT_PORT, &key, 0));
    EXPECT_EQ(rule_strings_code(ZV_ERR_HANDLE), read(ZVI_DPS_FIELD_ID_OUT_PORT, &key, zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 2, 0, 3)));
}

TEST_F(RuleString, CopiesAreBoundedByTheirBuffers)
{
    positions({0, 1});
    ASSERT_EQ(ZV_OK, check("192.168;1.10"));
    // "192.168" needs seven characters and the closing zero, so eight bytes fit exactly and seven
    // are refused rather than cut short.
    std::array<char, 8> small{};
    EXPECT_EQ(ZV_OK, ZVI_DfcGetStringField(text.c_str(), 0, small.data(), small.size()));
    EXPECT_STREQ("192.168", small.data());
    std::array<char, 7> smaller{};
    EXPECT_EQ(rule_strings_code(ZV_INVALID_IW_CLASS_FIELD_FORMAT),
              ZVI_DfcGetStringField(text.c_str(), 0, smaller.data(), smaller.size()));
    EXPECT_EQ(rule_strings_code(ZV_INVALID_IW_CLASS_FIELD_FORMAT), ZVI_DfcGetStringField(text.c_str(), 2, small.data(), 8));

    std::array<ZV_U8, 32> key{};
    const std::array<ZV_U8, 4> value{1, 2, 3, 4};
    // Four bytes at offset 28 end exactly at the key's 32 bytes; at offset 29 they would end at 33
    // and are refused.
    EXPECT_EQ(ZV_OK, ZVI_EmcAddFieldToKey(value.data(), key.data(), 4, 28));
    EXPECT_EQ(4u, key[31]);
    EXPECT_EQ(rule_strings_code(ZV_ERR_ZDRV), ZVI_EmcAddFieldToKey(value.data(), key.data(), 4, 29));
}

} // namespace
