/*
 * The classification field vocabulary: constant tables and their accessors.
 * Invariants: the header.
 */
#include "iw/classifier/zvi_iw_dfc_fields.h"

#include "iw/classifier/zvi_iw_dfc_parser.h"

#include <cstring>
#include <span>

// Holds the constant tables that describe the classification fields and the functions that read
// them. Three numberings meet here: DPS ids, which index the mapping table, API ids, and positions
// in a rule string. The latter two are translated to a DPS id first, adjusted for IPv4 or IPv6
// through `which`, and that id then gives the size, name, limits and parsers. Separate name tables
// turn words such as protocol names into numbers. The tables are constant and the functions keep
// no state, so no call depends on an earlier one.
static_assert(sizeof(ZVI_dfc_name_entry) == 52);
static_assert(sizeof(void *) != 4 || sizeof(ZVI_dfc_field_mapping) == 76);

extern "C" {

// Each row must stand at the index equal to its id, because the accessors index the table directly
// and never compare the id column. After id and name come the size in bits, the rule-string
// position, the high value, the number of 16-bit chunks, and the EMC and MFC parsers. The high
// value applies to one part of a field where the rule text has several: 255 for a MAC byte, 65535
// for an IPv6 group. Positions are not unique; ids 13 and 14 both read position 10. Parsers may be
// null, and some rows, such as id 66, have only the EMC one.
const ZVI_dfc_field_mapping global_dfc_field_mapping_using_dps_enum[ZVI_DFC_FIELD_IDS] = {
    {0, "ZVI_DPS_FIELD_ID_EXIT_DFC", 0, 0, 0u, 0, nullptr, nullptr},
    {1, "ZVI_DPS_FIELD_ID_FILTER_DISABLED", 0, 0, 0u, 0, nullptr, nullptr},
    {2, "ZVI_DPS_FIELD_ID_FILTER_NO_FIELDS_DEFINED", 0, 0, 0u, 0, nullptr, nullptr},
    {3, "ZVI_DPS_FIELD_ID_MFC", 0, 0, 0u, 0, nullptr, nullptr},
    {4, "ZVI_DPS_FIELD_ID_UPPT", 0, 0, 0u, 0, ZVI_DfcParseUppt, ZVI_MfcParseUppt},
    {5, "ZVI_DPS_FIELD_ID_LA", 0, 0, 0u, 0, nullptr, nullptr},
    {6, "ZVI_DPS_FIELD_ID_RESERVED_6", 0, 0, 0u, 0, nullptr, nullptr},
    {7, "ZVI_DPS_FIELD_ID_RESERVED_7", 0, 0, 0u, 0, nullptr, nullptr},
    {8, "ZVI_DPS_FIELD_ID_RESERVED_8", 0, 0, 0u, 0, nullptr, nullptr},
    {9, "ZVI_DPS_FIELD_ID_RESERVED_9", 0, 0, 0u, 0, nullptr, nullptr},
    {10, "ZV_FIELD_ID_SRC_MAC", 48, 8, 255u, 3, ZVI_DfcParseMac, ZVI_Mac},
    {11, "ZV_FIELD_ID_DST_MAC", 48, 9, 255u, 3, ZVI_DfcParseMac, ZVI_Mac},
    {12, "ZV_FIELD_ID_DST_MAC_TYPE", 8, 21, 255u, 1, ZVI_DfcParseDstMacType, ZVI_MfcParseNumber},
    {13, "ZV_FIELD_ID_VLAN_PRIORITY + ZV_FIELD_ID_VLAN_ID", 16, 10, 65535u, 1, ZVI_DfcParseExternalVlanTag, ZVI_MfcParseNumber},
    {14, "ZV_FIELD_ID_VLAN_ID", 16, 10, 4095u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {15, "ZV_FIELD_ID_VLAN_PRIORITY", 16, 11, 7u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {16, "ZV_FIELD_ID_INNER_VLAN_TAG", 16, 20, 65535u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {17, "ZVI_DPS_FIELD_ID_INNER_VLAN_ID", 16, 20, 4095u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {18, "ZVI_DPS_FIELD_ID_INNER_VLAN_PRIORITY", 16, 20, 65535u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {19, "ZV_FIELD_ID_VLAN_TAGS_NUM", 8, 43, 255u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {20, "ZV_FIELD_ID_FRAME_TYPE", 8, 12, 255u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {21, "ZV_FIELD_ID_ETHER_TYPE", 16, 13, 65535u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {22, "ZV_FIELD_ID_PPP_SESSION_ID", 16, 14, 65535u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {23, "ZV_FIELD_ID_PPP_PROTOCOL_ID", 16, 22, 65535u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {24, "ZV_FIELD_ID_IN_PORT_GROUP_ID", 16, 23, 65535u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {25, "ZV_FIELD_ID_OUT_PORT", 16, 0, 65535u, 1, ZVI_DfcParseIwPort, ZVI_MfcParseIwPort},
    {26, "ZV_FIELD_ID_IN_PORT", 16, 0, 65535u, 1, ZVI_DfcParseIwPort, ZVI_MfcParseIwPort},
    {27, "ZV_FIELD_ID_IPV4_SA", 32, 0, 255u, 2, ZVI_DfcParseIPv4, ZVI_Ipv4Mask},
    {28, "ZV_FIELD_ID_IPV4_DA", 32, 4, 255u, 2, ZVI_DfcParseIPv4, ZVI_Ipv4Mask},
    {29, "ZV_FIELD_ID_IPV4_TOS", 8, 3, 255u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {30, "ZV_FIELD_ID_IPV4_PROTOCOL", 8, 7, 255u, 1, ZVI_DfcParseProtocol, ZVI_MfcParseNumber},
    {31, "ZV_FIELD_ID_IPV4_DSCP", 8, 44, 255u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {32, "ZV_FIELD_ID_IPV4_FRAG", 8, 45, 255u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {33, "ZV_FIELD_ID_IPV4_OPTION_PRESENT", 8, 46, 255u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {34, "ZV_FIELD_ID_IPV4_MULTY_OPTION_PRESENT", 8, 47, 255u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {35, "ZV_FIELD_ID_IPV4_IP_OPTION_PROG_PREFIX", 8, 48, 255u, 1, ZVI_DfcParseNumber, ZVI_Ipv4Mask},
    {36, "ZVI_DPS_FIELD_ID_IPV4_OPTIONS_FIELDS", 8, 46, 255u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {37, "ZVI_DPS_FIELD_ID_IPV4_8_MSB_SA", 8, 0, 255u, 1, ZVI_DfcParseIPv4, ZVI_Ipv4Mask},
    {38, "ZVI_DPS_FIELD_ID_IPV4_16_MSB_SA", 16, 0, 255u, 1, ZVI_DfcParseIPv4, ZVI_Ipv4Mask},
    {39, "ZVI_DPS_FIELD_ID_IPV4_24_MSB_SA", 24, 0, 255u, 2, ZVI_DfcParseIPv4, ZVI_Ipv4Mask},
    {40, "ZVI_DPS_FIELD_ID_IPV4_8_MSB_DA", 8, 4, 255u, 1, ZVI_DfcParseIPv4, ZVI_Ipv4Mask},
    {41, "ZVI_DPS_FIELD_ID_IPV4_16_MSB_DA", 16, 4, 255u, 1, ZVI_DfcParseIPv4, ZVI_Ipv4Mask},
    {42, "ZVI_DPS_FIELD_ID_IPV4_24_MSB_DA", 24, 4, 255u, 2, ZVI_DfcParseIPv4, ZVI_Ipv4Mask},
    {43, "ZVI_DPS_FIELD_ID_IPV6_ENTIRE_SA", 128, 0, 65535u, 8, ZVI_DfcParseIPv6Address, ZVI_MaskIPv6Address},
    {44, "ZV_FIELD_IPV6_SA_PREFIX_AND_SUBNET_ID", 64, 0, 65535u, 4, ZVI_DfcParseIPv6Address, ZVI_MaskIPv6Address},
    {45, "ZV_FIELD_IPV6_SA_INTERFACE_ID", 64, 1, 65535u, 4, ZVI_DfcParseIPv6Address, ZVI_MaskIPv6Address},
    {46, "ZVI_DPS_FIELD_ID_IPV6_PROG_PREFIX_SA", 0, 0, 65535u, 0, ZVI_DfcParseIPv6Address, ZVI_MaskIPv6Address},
    {47, "ZVI_DPS_FIELD_ID_IPV6_ENTIRE_DA", 128, 4, 65535u, 8, ZVI_DfcParseIPv6Address, ZVI_MaskIPv6Address},
    {48, "ZV_FIELD_IPV6_DA_PREFIX_AND_SUBNET_ID", 64, 4, 65535u, 4, ZVI_DfcParseIPv6Address, ZVI_MaskIPv6Address},
    {49, "ZV_FIELD_ID_IPV6_DA_INTERFACE_ID", 64, 5, 65535u, 4, ZVI_DfcParseIPv6Address, ZVI_MaskIPv6Address},
    {50, "ZVI_DPS_FIELD_ID_IPV6_PROG_PREFIX_DA", 0, 4, 65535u, 0, ZVI_DfcParseIPv6Address, ZVI_MaskIPv6Address},
    {51, "ZV_FIELD_ID_IPV6_TRAFFIC_CLASS", 8, 3, 255u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {52, "ZV_FIELD_ID_IPV6_NEXT_HEADER", 8, 7, 255u, 1, ZVI_DfcParseProtocol, ZVI_MfcParseNumber},
    {53, "ZV_FIELD_ID_IPV6_FLOW_LABEL", 24, 19, 0xFFFFFFu, 2, ZVI_DfcParseNumber, ZVI_MfcParseNumber32},
    {54, "ZV_FIELD_ID_SRC_PORT", 16, 2, 65535u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {55, "ZV_FIELD_ID_DST_PORT", 16, 6, 65535u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {56, "ZV_FIELD_ID_L2TP_TUNNEL_AND_SESSION_ID", 32, 15, 0xFFFFFFFFu, 2, ZVI_DfcParseNumber, ZVI_MfcParseNumber32},
    {57, "ZV_FIELD_ID_GTP_TEID", 64, 16, 255u, 4, ZVI_DfcParseNumber64, ZVI_Number64},
    {58, "ZV_FIELD_ID_GRE_KEY", 32, 17, 0xFFFFFFFFu, 2, ZVI_DfcParseNumber, ZVI_MfcParseNumber32},
    {59, "ZV_FIELD_ID_GRE_PROTOCOL", 16, 18, 65535u, 1, ZVI_DfcParseGREProtocol, ZVI_MfcParseNumber},
    {60, "ZV_FIELD_ID_INNER_IP_SA", 32, 28, 255u, 2, ZVI_DfcParseIPv4, ZVI_Ipv4Mask},
    {61, "ZV_FIELD_ID_INNER_SRC_PORT", 16, 30, 65535u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {62, "ZV_FIELD_ID_INNER_IP_TOS", 8, 31, 255u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {63, "ZV_FIELD_ID_INNER_IP_DA", 32, 32, 255u, 2, ZVI_DfcParseIPv4, ZVI_Ipv4Mask},
    {64, "ZV_FIELD_ID_INNER_DST_PORT", 16, 34, 65535u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {65, "ZV_FIELD_ID_INNER_PROTOCOL", 8, 35, 255u, 1, ZVI_DfcParseProtocol, ZVI_MfcParseNumber},
    {66, "ZV_FIELD_IPSEC_SPI", 32, 36, 0xFFFFFFFFu, 2, ZVI_DfcParseNumber, nullptr},
    {67, "ZV_FIELD_ID_ICMP_CODE", 8, 49, 255u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {68, "ZV_FIELD_ID_ICMP_TYPE", 8, 50, 255u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {69, "ZV_FIELD_ID_TCP_ACK_SYN", 8, 51, 255u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {70, "ZV_FIELD_ID_MPLS_HEADERS_NUM", 8, 37, 255u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {71, "ZV_FIELD_ID_MPLS_FIRST_EXP", 8, 38, 255u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {72, "ZV_FIELD_ID_MPLS_SECOND_TTL", 8, 39, 255u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {73, "ZV_FIELD_ID_MPLS_LABEL1", 24, 40, 0xFFFFFu, 2, ZVI_DfcParseNumber, nullptr},
    {74, "ZV_FIELD_ID_MPLS_LABEL2", 24, 41, 0xFFFFFu, 2, ZVI_DfcParseNumber, nullptr},
    {75, "ZV_FIELD_ID_MPLS_LABEL3", 24, 52, 0xFFFFFu, 2, ZVI_DfcParseNumber, nullptr},
    {76, "ZV_FIELD_ID_MPLS_LABEL4", 24, 53, 0xFFFFFu, 2, ZVI_DfcParseNumber, nullptr},
    {77, "ZVI_DPS_FIELD_ID_MPLS_LABEL1_AND_IS_EOS", 24, 54, 0xFFFFFu, 2, ZVI_DfcParseNumber, nullptr},
    {78, "ZVI_DPS_FIELD_ID_MPLS_LABEL2_AND_IS_EOS", 24, 55, 0xFFFFFu, 2, ZVI_DfcParseNumber, nullptr},
    {79, "ZVI_DPS_FIELD_ID_MPLS_LABEL3_AND_IS_EOS", 24, 56, 0xFFFFFu, 2, ZVI_DfcParseNumber, nullptr},
    {80, "ZVI_DPS_FIELD_ID_MPLS_LABEL4_AND_IS_EOS", 24, 57, 0xFFFFFu, 2, ZVI_DfcParseNumber, nullptr},
    {81, "ZV_FIELD_ID_IPV4_HEADER_VALIDATION", 0, 0, 0u, 0, nullptr, nullptr},
    {82, "ZV_FIELD_ID_IPV4_RSVP_TEMINATION", 0, 0, 0u, 0, nullptr, nullptr},
    {83, "ZV_FIELD_ID_ECID", 24, 58, 0xFFFFFu, 0, ZVI_DfcParseNumber, nullptr},
    {84, "ZV_FIELD_ID_TCP_ACK", 8, 59, 255u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {85, "ZV_FIELD_ID_TCP_SYN", 8, 60, 255u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {86, "ZV_FIELD_ID_IPV4_HEADER_VALID_AND_SA_VERIFICATION", 0, 0, 0u, 0, nullptr, nullptr},
    {87, "ZV_FIELD_ID_IPV6_DSCP", 8, 61, 255u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {88, "ZV_FIELD_ID_ICMPV6_CODE", 8, 62, 255u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {89, "ZV_FIELD_ID_ICMPV6_TYPE", 8, 63, 255u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {90, "ZV_FIELD_ID_PROGRAMMABLE_RESULT", 8, 64, 255u, 1, ZVI_DfcParseNumber, ZVI_MfcParseNumber},
    {91, "ZV_FIELD_ID_LPM", 0, 0, 0u, 0, nullptr, nullptr},
};

// Indexed by API id, giving the DPS id: API id 1 becomes 27 and API id 72 becomes 4. API id 45
// holds 255, which has no row in the mapping table. The order of the values is the API numbering
// itself, so an entry inserted in the middle would shift the meaning of all ids after it.
const ZV_U8 api_to_dps_enum[ZVI_DFC_API_FIELD_IDS] = {
    0, 27, 44, 45, 54, 29, 51, 28, 48, 49, 55, 30, 52, 10, 11, 14, 15, 20, 21, 22,
    56, 57, 58, 59, 53, 16, 12, 23, 24, 37, 40, 25, 26, 60, 61, 62, 63, 64, 65, 66,
    70, 71, 72, 73, 74, 255, 19, 31, 32, 33, 34, 35, 67, 68, 69, 75, 76, 77, 78, 79,
    80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 4,
};

// Indexed by rule-string position. Zeros at 26, 27 and 42 mark positions without a field of their
// own. Ids 60 and 63 stand at two neighbouring positions each (28 and 29, 32 and 33), while the
// mapping table gives only the first. Where IPv4 and IPv6 share a position, one id is stored and
// ZVI_IwDfcGlobalDpsFieldIdMappingUsingStringIndex converts it for the other family.
const ZV_U8 string_index_to_dps_enum[ZVI_DFC_RULE_POSITIONS] = {
    44, 45, 54, 29, 48, 49, 55, 30, 10, 11, 14, 15, 20, 21, 22, 56, 57, 58, 59, 53,
    16, 12, 23, 24, 37, 40, 0, 0, 60, 60, 61, 62, 63, 63, 64, 65, 66, 70, 71, 72,
    73, 74, 0, 19, 31, 32, 33, 34, 35, 67, 68, 69, 75, 76, 77, 78, 79, 80, 83, 84,
    85, 87, 88, 89, 90,
};

// Different names may share a value (IGRE and GRE are both 47, IGRP and EIGRP both 88), so a
// number cannot be turned back into a unique name. The closing LAST entry must stay at the end:
// lookup takes its value as the answer for an unknown name.
const ZVI_dfc_name_entry global_zvi_dfc_protocol_map[ZVI_DFC_PARSE_RULE_PROTOCOLS + 1] = {
    {"ICMP", 1},   {"TCP", 6},  {"UDP", 17}, {"OSPF", 89}, {"IGMP", 2}, {"IGRP", 88},
    {"IGRE", 47},  {"IGP", 9},  {"GRP", 7},  {"GRE", 47},  {"EIGRP", 88}, {"IP", 4},
    {"ESP", 50},   {"AH", 51},  {"ICMPV6", 58}, {"LAST", 0xFFFF}};

// The values are EtherTypes, as the GRE protocol field carries them, not IP protocol numbers; the
// name IP therefore gives 0x0800 here and 4 in the protocol map.
const ZVI_dfc_name_entry global_zvi_dfc_gre_protocol_map[ZVI_DFC_PARSE_RULE_GRE_PROTOCOLS + 1] = {
    {"IP", 0x0800}, {"ARP", 0x0806}, {"PPP", 0x880B}, {"LAST", 0xFFFF}};

// The U_ forms differ from the plain ones only in bit 0: UC_MAC 0 and U_UC_MAC 1, MC_MAC 4 and
// U_MC_MAC 5.
const ZVI_dfc_name_entry global_zvi_dfc_dst_mac_type_map[ZVI_DFC_PARSE_RULE_DFC_DST_MAC_TYPE + 1] = {
    {"UC_MAC", 0}, {"MC_MAC", 4}, {"BC_MAC", 6}, {"U_UC_MAC", 1}, {"U_MC_MAC", 5}, {"LAST", 0xFFFF}};

// NO_MATCH has the value 0, so a caller has to compare with 0xFFFF, not with zero, to see that a
// name was unknown.
const ZVI_dfc_name_entry global_zvi_dfc_value_map[ZVI_DFC_PARSE_RULE_VALUES + 1] = {{"NO_MATCH", 0},
                                                                                      {"LAST", 0xFFFF}};

} // extern "C"

namespace {

// The one place where a DPS id is checked against the table size. The accessors below all go
// through it and turn its null into their own neutral answer: 0, an empty name or a null parser.
const ZVI_dfc_field_mapping *field(ZV_U32 id)
{
    return id < ZVI_DFC_FIELD_IDS ? &global_dfc_field_mapping_using_dps_enum[id] : nullptr;
}

/* First exact match among the entries before "LAST"; "LAST"'s value when
   none (or no name). */
template <std::size_t N> ZV_U16 lookup(const ZVI_dfc_name_entry (&map)[N], const char *name)
{
    // The span leaves out the last entry, so LAST is never compared as a name. The comparison is
    // exact and case-sensitive: "TCP" gives 6, while "tcp" falls through to 0xFFFF.
    std::span entries(map, N - 1);
    if (name != nullptr)
        for (const ZVI_dfc_name_entry &e : entries)
            if (std::strcmp(e.name, name) == 0)
                return e.value;
    return map[N - 1].value;
}

} // namespace

extern "C" {

const ZVI_dfc_field_mapping *ZVI_DfcGetGlobalFieldsMapping(void) { return global_dfc_field_mapping_using_dps_enum; }

// A result of 0 is ambiguous: it is returned for an unknown id, but also for rows that store no
// fixed size, such as the programmable prefixes 46 and 50.
ZV_U16 ZVI_DfcGetFieldSizeByIndex(ZV_U32 id) { return field(id) ? field(id)->bits : 0; }
ZV_U16 ZVI_DfcGetNumOfMfcFieldsByIndex(ZV_U32 id) { return field(id) ? field(id)->chunks : 0; }
// Position 0 is a real position (the IPv4 source address uses it), so this result cannot tell an
// unknown id from a valid one; check the id first.
ZV_U8 ZVI_DfcGetFieldStringIndexByIndex(ZV_U32 id) { return field(id) ? field(id)->position : 0; }
// Never returns null for a row of the table or an unknown id, so the result can be passed straight
// to string functions.
const char *ZVI_DfcGetFieldNameByIndex(ZV_U32 id) { return field(id) ? field(id)->name : ""; }
ZV_U32 ZVI_MfcGetFieldHighValue(ZV_U32 id) { return field(id) ? field(id)->high_value : 0; }
ZV_U32 ZVI_DfcGetFieldHighValueByIndex(ZV_U32 id) { return ZVI_MfcGetFieldHighValue(id); }
ZVI_emc_reader ZVI_DfcEmcGetFieldFromRuleFpByIndex(ZV_U32 id) { return field(id) ? field(id)->emc_parser : nullptr; }
// Null has two causes: an id outside the table, or a field without an MFC parser, such as the MPLS
// labels. Callers must test the result before calling through it.
ZVI_mfc_reader ZVI_DfcMfcGetFieldFromRuleFpByIndex(ZV_U32 id) { return field(id) ? field(id)->mfc_parser : nullptr; }
// Counts 16-bit chunks for a prefix length in whole bytes, where a leftover byte takes a chunk of
// its own: 24 bits give 1 + 1 = 2 and 64 bits give 4. Only a remainder of exactly 8 is rounded up,
// so 20 bits would count as 1.
ZV_U32 ZVI_DfcPrefixChunks(ZV_U32 bits) { return bits / 16 + (bits % 16 == 8 ? 1u : 0u); }

// Translates an API id through the table, then replaces the two IPv4 prefix ids when `which` is 2.
// API id 29 gives 37 for IPv4 but the programmable IPv6 source prefix for IPv6; API id 30 does the
// same for the destination. Other ids come back unchanged for both families, so the caller must
// pick the API id that suits the family.
ZV_U8 ZVI_IwDfcGlobalDpsFieldIdMappingUsingApiEnum(ZV_U32 api_id, ZV_U32 which)
{
    if (api_id >= ZVI_DFC_API_FIELD_IDS)
        return ZVI_DFC_NO_FIELD;
    const ZV_U8 id = api_to_dps_enum[api_id];
    if (which == 2 && id == 37)
        return ZVI_DPS_FIELD_ID_IPV6_PROG_PREFIX_SA;
    if (which == 2 && id == 40)
        return ZVI_DPS_FIELD_ID_IPV6_PROG_PREFIX_DA;
    return id;
}

// Finds which field a rule-string position means for the given family. Only `which` 1 selects the
// IPv4 reading; any other value takes the IPv6 one.
ZV_U8 ZVI_IwDfcGlobalDpsFieldIdMappingUsingStringIndex(ZV_U32 which, ZV_U32 position)
{
    // An out-of-range position gives the exit id, the same answer as the unused positions, so
    // callers need only one test for no field.
    if (position >= ZVI_DFC_RULE_POSITIONS)
        return ZVI_DPS_FIELD_ID_EXIT_DFC;
    const ZV_U8 id = string_index_to_dps_enum[position];
    if (which == 1) {
        // The table stores the IPv6 halves of each address, but an IPv4 address is a single field.
        // Positions 0 and 1 therefore both become 27 (source), and 4 and 5 both become 28
        // (destination).
        if (id == 44 || id == 45)
            return 27;
        if (id == 48 || id == 49)
            return 28;
        return id;
    }
    // The reverse case: the table stores the IPv4 ids for TOS, protocol and the two prefixes, and
    // these become their IPv6 counterparts. Position 3 gives 29 for IPv4 and 51 here; position 7
    // gives 30 and 52.
    switch (id) {
    case 29: return 51;
    case 30: return 52;
    case 37: return ZVI_DPS_FIELD_ID_IPV6_PROG_PREFIX_SA;
    case 40: return ZVI_DPS_FIELD_ID_IPV6_PROG_PREFIX_DA;
    default: return id;
    }
}

// The name depends on the family: position 0 is the IPv4 source address for `which` 1 and the IPv6
// source prefix and subnet for `which` 2. A position beyond the table yields the name of id 0, not
// an empty string.
const char *ZVI_DfcGetFieldNameByStringIndex(ZV_U32 which, ZV_U32 position)
{
    return ZVI_DfcGetFieldNameByIndex(ZVI_IwDfcGlobalDpsFieldIdMappingUsingStringIndex(which, position));
}

ZV_U16 ZVI_DfcGetNumOfMfcFieldsByStringIndex(ZV_U32, ZV_U32 position)
{
    return ZVI_DfcGetNumOfMfcFieldsByIndex(position);
}

// Gives 0xFFFF for a null or unknown name. IP protocol numbers fit in eight bits, so this cannot
// be mistaken for a real one, provided the caller tests it before narrowing the result to a byte.
ZV_U16 ZVI_GetProtocolValueByName(const char *name) { return lookup(global_zvi_dfc_protocol_map, name); }
ZV_U16 ZVI_GetGreProtocolValueByName(const char *name) { return lookup(global_zvi_dfc_gre_protocol_map, name); }
ZV_U16 ZVI_GetDstMacTypeValueByName(const char *name) { return lookup(global_zvi_dfc_dst_mac_type_map, name); }
ZV_U16 ZVI_GetValueByName(const char *name) { return lookup(global_zvi_dfc_value_map, name); }

} // extern "C"
