// Bridging (types 1, 2) and MPLS layer-2 (type 24) aggregations: where the
// prefix goes, the IPv4 length-update header, the VLAN tag mode checks, the
// modify merge under command and bridging masks, and the MPLS label prefix.
#define ZVI_SOURCE "../tests/bridging_aggs/test_bridging_aggs"
#include <array>
#include <cstring>

#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/bridging/zvi_iw_bridging_agg.h"
#include "iw/core/zvi_iw_port.h"
#include "iw_flow_agg/flow_agg_fixture.h"
#include "support/error_capture.h"
#include "zdrv_iw_bridging.h"
#include "zdrv_iw_port.h"
#include "zdrv_iw_system.h"

namespace {

// These are the flow aggregation types passed to ZV_IwFlowAggregationCreate. Types 1 and 2 both
// take a ZV_iw_agg_bridging record, while type 24 takes a ZV_iw_agg_mpls_l2.
constexpr ZV_U32 kHost = 1, kBridging = 2, kMplsL2 = 24;

// Builds records, sends them through the public create and modify calls, and then checks the entry
// by loading big-endian words straight from its memory. Offsets given to word(), half() and byte()
// count bytes from the start of the entry, so word(h, 8) is word 2.
class BridgingAgg : public FlowAggTest {
protected:
    // Returns a record that create accepts as it stands, so a test changes only the field it is
    // about. Prefix byte k holds 0xA0 + k, which lets a check tell a shifted prefix from a
    // correctly placed one; a length of 0 leaves header insertion off.
    static ZV_iw_agg_bridging rec(ZV_U8 prefix_length = 0)
    {
        ZV_iw_agg_bridging r{};
        r.tag = 0x21;
        r.txfunc = kPlainTarget;
        r.mtu = 1536;
        r.fbp_drop_threshold = 0x80;
        if (prefix_length) {
            r.header_insertion = 1;
            r.prefix_length = prefix_length;
            for (ZV_U32 k = 0; k < prefix_length; k++)
                r.prefix[k] = static_cast<ZV_U8>(0xA0 + k);
        }
        return r;
    }
    // Takes the record by value, so the caller's copy stays as it was and can be reused for a
    // later modify. A refusal comes back in place of the handle, which is why tests compare the
    // result with code(...).
    ZV_handle create(ZV_iw_agg_bridging r, ZV_U32 type = kBridging) { return ZV_IwFlowAggregationCreate(0, type, &r); }
    // bridging_mask selects fields that only bridging aggregations have, and command selects the
    // general ones. A field that differs in r but is selected by neither should leave the entry as
    // it was.
    ZV_status modify(ZV_handle h, ZV_U32 bridging_mask, ZV_U32 command, ZV_iw_agg_bridging r)
    {
        return ZV_IwFlowAggregationModify(h, 0, bridging_mask, command, &r);
    }

    static uintptr_t at(ZV_handle h) { return ZVI_RegistryGetDpsFiwt(h); }
    // The external prefix record is separate from the entry that at() gives. It holds the prefix
    // only when bit 25 of word 2 is set, so check external() before reading it.
    static uintptr_t record(ZV_handle h) { return ZVI_RegistryGetDpsExtFiwt(h); }
    static ZV_U32 word(ZV_handle h, ZV_U32 offset) { return zvl_be_load32(at(h) + offset); }
    static ZV_U32 half(ZV_handle h, ZV_U32 offset) { return zvl_be_load16(at(h) + offset); }
    static ZV_U32 byte(ZV_handle h, ZV_U32 offset) { return zvl_be_load8(at(h) + offset); }
    // The entry's type code reads 2 for an enabled bridging aggregation and 9 for an enabled MPLS
    // layer-2 one. Tests read it again after a modify to see that the entry was left enabled.
    static ZV_U32 code_of(ZV_handle h) { return zvi::fiwt::Word6::iwft.load(at(h)); }
    static bool external(ZV_handle h) { return (word(h, 8) >> 25) & 1; }
};

// The inside room is 12 bytes, from byte 28 to byte 39; bytes 40 to 51 can then take two MAC
// addresses, and the VLAN tags start at byte 52. A 13th prefix byte moves the whole prefix out to
// the record, not just the excess.
TEST_F(BridgingAgg, PrefixStaysInsideUpToTheRoomAndMovesToTheRecordBeyondIt)
{
    ASSERT_TRUE(up(8));
    struct Case {
        ZV_U8 length;
        ZV_U32 vlan_tag_mode;
        bool external;
    } cases[] = {
        {12, 0, false},
        {13, 0, true},
        {52, 0, true},                       /* the record's room beside the internal room */
        {1, ZV_IW_VLAN_TAG_MODE_ADD, true},  /* an added tag leaves no room */
        {64, ZV_IW_VLAN_TAG_MODE_ADD, true}, /* and the whole record to the prefix */
    };
    /* 53 bytes with internal room would lose their head in the record. */
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_CONFIG), create(rec(53)));
    for (const Case &c : cases) {
        ZV_iw_agg_bridging r = rec(c.length);
        r.vlan_tag_mode = c.vlan_tag_mode;
        r.first_vlan_tag = 0x0123;
        const ZV_handle h = create(r);
        ASSERT_FALSE(ZV_ERROR_P(h)) << int(c.length) << " " << std::hex << h;
        EXPECT_EQ(c.external, external(h)) << int(c.length);
        EXPECT_EQ(c.length, word(h, 20) & 0xFF);
        EXPECT_EQ(2u, code_of(h));
        if (c.external) {
            /* right-aligned in the 64-byte record */
            for (ZV_U32 k = 0; k < c.length; k++)
                ASSERT_EQ(0xA0 + k, zvl_be_load8(record(h) + 64 - c.length + k)) << int(c.length) << " " << k;
        } else {
            for (ZV_U32 k = 0; k < c.length; k++)
                ASSERT_EQ(0xA0 + k, byte(h, 28 + k));
        }
        // The added tag sits in the entry at byte 52 even when the prefix itself is in the
        // external record.
        if (c.vlan_tag_mode) {
            EXPECT_EQ(0x0123u, half(h, 52));
        }
        EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(h));
    }
}

// A 6-byte prefix stays inside, so the destination MAC starts at byte 34 and the source MAC at
// byte 40. A 20-byte prefix goes to the external record and frees the inside room, so the MACs
// start at byte 28.
TEST_F(BridgingAgg, MacAddressesFollowTheInternalPrefixOrTakeItsPlace)
{
    ASSERT_TRUE(up(8));
    const std::array<ZV_U8, 6> dst{1, 2, 3, 4, 5, 6}, src{7, 8, 9, 10, 11, 12};
    for (ZV_U8 length : {6, 20}) {
        ZV_iw_agg_bridging r = rec(length);
        r.mac_replacement = ZV_IW_MAC_REPLACE_DESTINATION | ZV_IW_MAC_REPLACE_SOURCE;
        std::memcpy(r.destination_mac, dst.data(), 6);
        std::memcpy(r.source_mac, src.data(), 6);
        const ZV_handle h = create(r);
        ASSERT_FALSE(ZV_ERROR_P(h));
        const ZV_U32 first = length <= 12 ? 28u + length : 28u;
        EXPECT_EQ(1u, byte(h, first));
        EXPECT_EQ(6u, byte(h, first + 5));
        EXPECT_EQ(7u, byte(h, first + 6));
        EXPECT_EQ(12u, byte(h, first + 11));
        EXPECT_EQ(0x00800300u, word(h, 8) & 0x00800300u); /* bits 23, 9, 8 */
    }
}

TEST_F(BridgingAgg, LengthUpdateRecomputesTheIpv4HeaderChecksum)
{
    ASSERT_TRUE(up(8));
    /* Ethernet header, then an IPv4 header at offset 14 whose total length
       and checksum hold values the driver must replace. */
    const std::array<ZV_U8, 20> ip{0x45, 0, 0x00, 0x73, 0, 0, 0x40, 0, 0x40, 0x01,
                                   0x12, 0x34, 0xC0, 0xA8, 0, 1, 0xC0, 0xA8, 0, 0xC7};
    ZV_iw_agg_bridging r = rec(34);
    std::memcpy(r.prefix + 14, ip.data(), ip.size());
    r.length_update_mode = 3;
    r.ipv4_offset = 14;
    const ZV_handle h = create(r);
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    EXPECT_TRUE(external(h));
    // The 34-byte prefix is right-aligned in the 64-byte record and starts at byte 30, which puts
    // its IPv4 header at byte 44.
    const uintptr_t header = record(h) + 64 - 34 + 14;
    EXPECT_EQ(0u, zvl_be_load16(header + 2));       /* total length */
    // With the total length and the checksum field counted as 0, the 16-bit words add up to
    // 0x24719. Folding the carry gives 0x471B, and its complement is 0xB8E4. The stale 0x0073 and
    // 0x1234 given in the prefix must not enter the sum.
    EXPECT_EQ(0xB8E4u, zvl_be_load16(header + 10)); /* over the 20 bytes with length 0 */
    EXPECT_EQ(0x02u, byte(h, 14) & 0x02);
    // The low seven bits of byte 48 carry the offset of the IPv4 header within the prefix, here
    // 14.
    EXPECT_EQ(14u, byte(h, 48) & 0x7F);

    // The low nibble of ihl_byte is the header length in 4-byte units: 0x45 means 20 bytes, 0x46
    // means 24 and 0x44 means 16. The last two rows have a header that fits, so only the mode can
    // be the cause of their refusal.
    struct Case {
        ZV_U8 length, offset, ihl_byte, mode;
        ZV_status expect;
    } bad[] = {
        {19, 0, 0x45, 3, ZV_ERR_INVALID_DLU_IP_HEADER},  /* shorter than a header */
        {34, 14, 0x46, 3, ZV_ERR_INVALID_DLU_IP_HEADER}, /* 14 + 24 runs past 34 */
        {34, 15, 0x45, 3, ZV_ERR_INVALID_DLU_IP_HEADER}, /* 15 + 20 runs past 34 */
        {34, 14, 0x44, 3, ZV_ERR_INVALID_DLU_IP_HEADER}, /* IHL below 5 */
        {34, 14, 0x45, 1, ZV_ERR_INVALID_IW_DYN_LENGTH_UPDATE_MODE},
        {34, 14, 0x45, 4, ZV_ERR_INVALID_IW_DYN_LENGTH_UPDATE_MODE},
    };
    const ZV_U32 free_before = free_first();
    for (const Case &c : bad) {
        ZV_iw_agg_bridging b = rec(c.length);
        b.prefix[c.offset] = c.ihl_byte;
        b.length_update_mode = c.mode;
        b.ipv4_offset = c.offset;
        EXPECT_EQ(code(c.expect), create(b)) << int(c.length) << " " << int(c.offset);
    }
    EXPECT_EQ(free_before, free_first()); /* every refused create gave its index back */
}

TEST(IpChecksum, FoldsInvertsAndTreatsShortInput)
{
    const std::array<ZV_U8, 20> valid{0x45, 0, 0, 0x73, 0, 0, 0x40, 0, 0x40, 0x11,
                                      0xB8, 0x61, 0xC0, 0xA8, 0, 1, 0xC0, 0xA8, 0, 0xC7};
    // The words add up to 0x2FFFD, which folds to 0xFFFF and inverts to 0. A receiver checks a
    // header in the same way, with the checksum field left in place.
    EXPECT_EQ(0u, ZVI_IpChecksumCalc(valid.data(), 20)); /* a correct header sums to zero */
    const std::array<ZV_U8, 4> carry{0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0u, ZVI_IpChecksumCalc(carry.data(), 4)); /* 0x1FFFE folds to 0xFFFF */
    // A lone byte is not summed: counting the 0x45 would give something other than 0xFFFF, the
    // complement of an empty sum. The next check expects the same result for no bytes at all.
    EXPECT_EQ(0xFFFFu, ZVI_IpChecksumCalc(valid.data(), 1));
    EXPECT_EQ(0xFFFFu, ZVI_IpChecksumCalc(valid.data(), 0));
}

// Replace, replace-priority and add exclude one another in pairs, and a host aggregation refuses
// stripping. Replace-priority sets bit 29 on top of the replace bit 30, so a reader of word 2 has
// to look at both bits to tell the two modes apart.
TEST_F(BridgingAgg, VlanTagModeCombinationsByType)
{
    ASSERT_TRUE(up(8));
    struct Case {
        ZV_U32 type, mode;
        ZV_status expect;
        ZV_U32 word2_bits; /* 30, 29, 19 */
    } cases[] = {
        {kHost, 0, ZV_OK, 0},
        {kHost, ZV_IW_VLAN_TAG_MODE_STRIP, ZV_ERR_VLAN_TAG_MODE, 0},
        {kBridging, ZV_IW_VLAN_TAG_MODE_REPLACE | ZV_IW_VLAN_TAG_MODE_REPLACE_PRI, ZV_ERR_VLAN_TAG_MODE, 0},
        {kBridging, ZV_IW_VLAN_TAG_MODE_REPLACE | ZV_IW_VLAN_TAG_MODE_ADD, ZV_ERR_VLAN_TAG_MODE, 0},
        {kBridging, ZV_IW_VLAN_TAG_MODE_REPLACE_PRI | ZV_IW_VLAN_TAG_MODE_ADD, ZV_ERR_VLAN_TAG_MODE, 0},
        {kBridging, ZV_IW_VLAN_TAG_MODE_REPLACE, ZV_OK, 1u << 30},
        {kBridging, ZV_IW_VLAN_TAG_MODE_REPLACE_PRI, ZV_OK, 1u << 30 | 1u << 29},
        {kBridging, ZV_IW_VLAN_TAG_MODE_STRIP_B, ZV_OK, 1u << 19},
    };
    for (const Case &c : cases) {
        ZV_iw_agg_bridging r = rec();
        r.vlan_tag_mode = c.mode;
        const ZV_handle h = create(r, c.type);
        if (c.expect != ZV_OK) {
            EXPECT_EQ(code(c.expect), h) << c.type << " " << c.mode;
            continue;
        }
        ASSERT_FALSE(ZV_ERROR_P(h));
        EXPECT_EQ(c.word2_bits, word(h, 8) & (1u << 30 | 1u << 29 | 1u << 19)) << c.mode;
        EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(h));
    }
}

// Each row spoils one otherwise valid record, so the expected error belongs to that change alone.
// The order of the driver's checks matters when a row breaks more than one rule, because create
// reports a single error.
TEST_F(BridgingAgg, ChecksOfTheShadow)
{
    ASSERT_TRUE(up(8));
    struct Case {
        const char *what;
        void (*change)(ZV_iw_agg_bridging &);
        ZV_status expect;
    } cases[] = {
        {"header without prefix or MACs", [](ZV_iw_agg_bridging &r) { r.header_insertion = 1; },
         ZV_ERR_IW_FLOW_AGG_CONFIG},
        {"prefix above 64 bytes", [](ZV_iw_agg_bridging &r) { r.header_insertion = 1, r.prefix_length = 65; },
         ZV_ERR_IW_FLOW_AGG_CONFIG},
        {"policing 1 without stripping", [](ZV_iw_agg_bridging &r) { r.policing_action = 1; },
         ZV_ERR_IW_FLOW_AGG_CONFIG},
        {"policing 3", [](ZV_iw_agg_bridging &r) { r.policing_action = 3; }, ZV_ERR_IW_FLOW_AGG_CONFIG},
        {"extraction not allowed", [](ZV_iw_agg_bridging &r) { r.extraction = 0x10; },
         ZV_ERR_IW_FLOW_AGG_INVALID_CONFIG_FOR_HEADER_EXTRACTION},
        {"extraction with priority mode",
         [](ZV_iw_agg_bridging &r) { r.extraction_allowed = 1, r.extraction = 0x10, r.priority_mode = 1; },
         ZV_ERR_IW_FLOW_AGG_INVALID_CONFIG_FOR_HEADER_EXTRACTION},
        {"both extraction kinds",
         [](ZV_iw_agg_bridging &r) { r.extraction_allowed = 1, r.extraction = 0x60000010; },
         ZV_ERR_IW_FLOW_AGG_CANNOT_USE_EXTRACT_L2_AND_L2_L3_TOGETHER},
        {"tag extraction with policing",
         [](ZV_iw_agg_bridging &r) { r.vlan_tag_mode = ZV_IW_VLAN_TAG_MODE_EXTRACT, r.policing_action = 2; },
         ZV_ERR_IW_FLOW_AGG_UNCHANGED_MODE},
        {"MAC insertion under a short prefix",
         [](ZV_iw_agg_bridging &r) {
             // The 5-byte prefix is legal in itself, so what is refused is its combination with
             // inserting the MACs under the header.
             r.header_insertion = 1, r.prefix_length = 5, r.mac_replacement = ZV_IW_MAC_INSERT_UNDER_HEADER;
         },
         ZV_ERR_IW_FLOW_AGG_CONFIG},
        {"time stamp without header", [](ZV_iw_agg_bridging &r) { r.time_stamp = 2; },
         ZV_ERR_IW_FLOW_AGG_TIME_STAMP_REQUIRES_HEADER_INSERTION},
        {"policer of another class",
         [](ZV_iw_agg_bridging &r) { r.policer_enable = 2, r.policer = 0x34000001u; },
         ZV_ERR_IW_POLICER_INVALID_HANDLE},
        {"colour-aware DSCP policer", [](ZV_iw_agg_bridging &r) { r.policer_enable = 2, r.policer = 0x90300001u; },
         ZV_ERR_IW_TCM_DSCP_POLICER_NOT_SUPPORTED_BY_BRIDGING_FLOW_AGG},
        {"reserved index 4", [](ZV_iw_agg_bridging &r) { r.reserved_index = 4; }, ZV_ERR_IW_FLOW_AGG_CONFIG},
        {"reserved index 11", [](ZV_iw_agg_bridging &r) { r.reserved_index = 11; }, ZV_ERR_IW_FLOW_AGG_CONFIG},
    };
    for (const Case &c : cases) {
        ZV_iw_agg_bridging r = rec();
        c.change(r);
        EXPECT_EQ(code(c.expect), create(r)) << c.what;
    }
    // The first free index is still 8, so none of the refused creates kept an index.
    EXPECT_EQ(8u, free_first());
    ZV_iw_agg_bridging r = rec();
    r.reserved_index = 5;
    // The handle carries class 13 in its top six bits, type 2 from bit 20 up and the requested
    // index 5 at the bottom.
    EXPECT_EQ(0x34200005u, create(r));
}

/* The congestion thresholds of a create go to the aggregation's
   enhanced-statistics entry (words 1-3) with the FIWT's enhanced bit. */
TEST_F(BridgingAgg, CreateWritesTheCongestionThresholds)
{
    ASSERT_TRUE(up(8));
    ZV_iw_flow_agg_cong_thresh_param thresholds{{100, 200, 300}};
    ZV_iw_agg_bridging r = rec();
    r.cong_thresh_mode = 1;
    r.cong_thresh = &thresholds;
    const ZV_handle h = create(r);
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    EXPECT_EQ(1u, zvi::fiwt::Word6::enhanced.load(at(h)));
    const ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(0);
    // The base must be present before an address is built from it, or the loads below would read
    // from a small bogus address.
    ASSERT_TRUE(g && g->iw_bases[ZVI_IW_BASE_FLOW_STAT + 1]);
    // Statistics entries are 64 bytes each and are indexed like the aggregations: index 8 would
    // start 512 bytes into the table. The three thresholds follow the entry's first word.
    const uintptr_t stats = g->iw_bases[ZVI_IW_BASE_FLOW_STAT + 1] + 64u * zvi::handle_index(h);
    EXPECT_EQ(100u, zvl_be_load32(stats + 4));
    EXPECT_EQ(200u, zvl_be_load32(stats + 8));
    EXPECT_EQ(300u, zvl_be_load32(stats + 12));
}

// Both features write word 56, so one entry cannot hold them together. Prefix remarking stores
// offset 4 as 0x02 in the top byte and fills the unused places with 0xFF; a priority remark of 3
// stores 0x80 | 3 << 3, which is 0x98.
TEST_F(BridgingAgg, PriorityRemarkBesidePrefixRemarkingIsRefused)
{
    ASSERT_TRUE(up(8));
    ZV_iw_agg_bridging r = rec(14);
    r.prefix_remark_count = 1;
    r.prefix_remark_offset = 4;
    const ZV_handle plain = create(r);
    ASSERT_FALSE(ZV_ERROR_P(plain));
    EXPECT_EQ(0x02FFFFFFu, word(plain, 56)); /* offset 4 encoded, no others */
    EXPECT_EQ(0x40u, byte(plain, 61) & 0x40);

    r.priority_remark = 1;
    r.priority_remark_value = 3;
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_CONFIG), create(r));
    // A count of 0 switches prefix remarking off even though the offset is still 4, so the
    // priority remark is accepted.
    r.prefix_remark_count = 0;
    const ZV_handle remark = create(r);
    ASSERT_FALSE(ZV_ERROR_P(remark));
    EXPECT_EQ(0x80u | 3u << 3, word(remark, 56));
}

// Call make() first: it fills base with the created record and h with its handle. Tests copy base
// into next and change single fields, so that each modify is measured against a known entry.
class BridgingModify : public BridgingAgg {
protected:
    ZV_handle h = 0;
    ZV_iw_agg_bridging base{};

    // Returns void because the ASSERT macros require it, so the handle is passed on through the
    // member h.
    void make()
    {
        ASSERT_TRUE(up(8));
        base = rec(14);
        base.priority_mode = 1;
        base.byte15_value = 0x11;
        base.output_vlan = 0x2005;
        // An added tag takes the inside prefix room, so this 14-byte prefix starts out in the
        // external record.
        base.vlan_tag_mode = ZV_IW_VLAN_TAG_MODE_ADD;
        base.first_vlan_tag = 0x0100;
        h = create(base);
        ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    }
    // Takes a snapshot of words 1 to 15 for comparing before and after a modify. Word 0 is not
    // read and stays 0 in the array, so a change there goes unnoticed by these tests.
    std::array<ZV_U32, 16> chip() const
    {
        std::array<ZV_U32, 16> w{};
        for (ZV_U32 k = 1; k < 16; k++)
            w[k] = word(h, 4 * k);
        return w;
    }
};

TEST_F(BridgingModify, EachMaskChangesOnlyItsFields)
{
    make();
    // All of these fields differ from base at once, so a modify that copied more than its mask
    // allows would show up in another word. The mtu differs as well, though no row expects it to
    // arrive.
    ZV_iw_agg_bridging next = base;
    next.priority_mode = 2;
    next.byte15_value = 0x22;
    next.output_vlan = 0xE3FF;
    next.first_vlan_tag = 0x0200;
    next.second_vlan_tag = 0x0300;
    next.mtu = 1000;
    // The rows run on one entry and build on each other. The output VLAN starts as 0x2005; the
    // priority row makes it 0xE005, the VLAN id row then makes it 0xE3FF, and the row after that
    // selects the whole field and finds the value already there.
    struct Case {
        ZV_U32 bridging_mask, command;
        ZV_U32 offset, mask, expect; /* the word that changes and how */
    } cases[] = {
        {0, 0x8000000, 8, 0x30, 2u << 4},
        {0, 0x20000000, 12, 0xFF, 0x22},
        {0, 0x800000, 60, 0xFFFF, 0xE005},  /* priority bits of the output VLAN */
        {0, 0x1000000, 60, 0xFFFF, 0xE3FF}, /* its VLAN id */
        {0, 0x10000000, 60, 0xFFFF, 0xE3FF},
        {0x8, 0, 52, 0xFFFF0000, 0x02000000},
        {0x10, 0, 52, 0xFFFF, 0},           /* the second tag needs VLAN tag mode bit 6 */
    };
    for (const Case &c : cases) {
        const auto before = chip();
        ASSERT_EQ(ZV_OK, modify(h, c.bridging_mask, c.command, next)) << std::hex << c.command;
        const auto after = chip();
        for (ZV_U32 k = 1; k < 16; k++) {
            // Only the expected field of the expected word is left out of the comparison. For
            // offset 12 and mask 0xFF, word 3 is compared under 0xFFFFFF00 and the other words in
            // full.
            const ZV_U32 m = k == c.offset / 4 ? ~c.mask : 0xFFFFFFFFu;
            EXPECT_EQ(before[k] & m, after[k] & m) << std::hex << c.command << " word " << k;
        }
        EXPECT_EQ(c.expect, after[c.offset / 4] & c.mask) << std::hex << c.bridging_mask << " " << c.command;
        EXPECT_EQ(2u, code_of(h));
    }
}

TEST_F(BridgingModify, NewPrefixIsRewrittenWhileDisabledAndTheEntryEnabledAgain)
{
    make();
    ZV_iw_agg_bridging next = base;
    next.prefix_length = 20;
    for (ZV_U32 k = 0; k < 20; k++)
        next.prefix[k] = static_cast<ZV_U8>(0x10 + k);
    // The new 20-byte prefix is still external because the added tag remains, and being
    // right-aligned it now starts at record byte 44 instead of 50.
    ASSERT_EQ(ZV_OK, modify(h, 0, 0x80 | 0x4, next));
    EXPECT_EQ(20u, word(h, 20) & 0xFF);
    for (ZV_U32 k = 0; k < 20; k++)
        ASSERT_EQ(0x10 + k, zvl_be_load8(record(h) + 44 + k));
    EXPECT_EQ(2u, code_of(h));

    /* Removing the added tag gives the prefix room inside again. */
    next.vlan_tag_mode = 0;
    next.prefix_length = 10;
    // Bit 0x4000000 joins the command because vlan_tag_mode changes too. With no tag added, the 10
    // bytes fit inside at bytes 28 to 37, and bits 30 and 29 of word 2 read 0.
    ASSERT_EQ(ZV_OK, modify(h, 0, 0x80 | 0x4 | 0x4000000, next));
    EXPECT_FALSE(external(h));
    EXPECT_EQ(0x10u, byte(h, 28));
    EXPECT_EQ(0x19u, byte(h, 37));
    EXPECT_EQ(0u, word(h, 8) >> 29 & 3);
    EXPECT_EQ(2u, code_of(h));
}

// Four modifies are refused in a row, and the snapshot is compared once after the last. A refusal
// that left a partial write or a disabled entry behind would therefore show up here.
TEST_F(BridgingModify, ARefusedModifyLeavesTheEntryEnabledAndUnchanged)
{
    make();
    const auto before = chip();
    ZV_iw_agg_bridging next = base;
    next.length_update_mode = 3; /* the prefix holds no IPv4 header */
    EXPECT_EQ(code(ZV_ERR_INVALID_DLU_IP_HEADER), modify(h, 0x2, 0x80, next));
    next.length_update_mode = 2;
    EXPECT_EQ(code(ZV_ERR_INVALID_IW_DYN_LENGTH_UPDATE_MODE), modify(h, 0x2, 0, next));
    // Goes back to the valid record so that the length update mode cannot cause the refusals
    // below.
    next = base;
    next.extraction = 0x10000000;
    EXPECT_EQ(code(ZV_ERR_NOT_IMPLEMENTED), modify(h, 0x1, 0, next));
    // Extraction 0x10 fails here on two counts: base does not set extraction_allowed, and its
    // priority_mode is 1. Either one gives this same error on create.
    next.extraction = 0x10;
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_INVALID_CONFIG_FOR_HEADER_EXTRACTION), modify(h, 0x1, 0, next));
    EXPECT_EQ(before, chip());
    EXPECT_EQ(2u, code_of(h));
}

TEST_F(BridgingModify, InputPortTakesTheBridgePortsGroupFilter)
{
    make();
    /* A bridge port of a type-2 system with dual groups 3 and 31. */
    ZVI_iw_bport_entry bport{};
    bport.group_filter_mode = 0x92;
    // The two groups share one halfword: 3 in the low bits, 31 from bit 6 up, and the top bit set,
    // giving 0x87C3. They come out in the entry as 4 and 0, one higher with 31 wrapping round.
    bport.port_group = 0x8000 | 31 << 6 | 3;
    ZVI_iw_port_entry *port = ZVI_RegistryIwPort(0, 2);
    ASSERT_NE(nullptr, port);
    port->state = ZVI_IW_PORT_STATE_IN_USE;
    port->shadow = &bport;
    const ZV_handle bport_handle = 0x48200002u;

    ZV_iw_agg_bridging next = base;
    next.iw_port = bport_handle;
    ASSERT_EQ(ZV_OK, modify(h, 0, ZV_IW_FLOW_AGG_CMD_IW_PORT, next));
    EXPECT_EQ(1u << 20 | 1u << 18, word(h, 8) & (1u << 20 | 1u << 18));
    EXPECT_EQ(0x11200000u, word(h, 20) & 0x1FFF0000u); /* groups 4 and 0 with their mode bits */
    EXPECT_EQ(2u, half(h, 12)); /* the input port's index */
    EXPECT_EQ(bport_handle, entry(h)->iw_port);
    // bport lives on this test's stack, so the registry must let go of it before the function
    // returns, or the slot would keep a dangling pointer.
    port->shadow = nullptr;
    port->state = 0;
}

// The port's flow_agg field is what holds the aggregation: the same delete succeeds once the port
// is gone, although the bridging system still exists. Teardown therefore has to remove bridge
// ports before the aggregations they send to.
TEST_F(BridgingModify, DeleteIsRefusedWhileABridgePortSendsToTheAggregation)
{
    make();
    ZV_iw_sys_bridging sys{};
    sys.max_flows = 2;
    sys.gap_size = 64;
    sys.max_bridge_ports = 2;
    const ZV_handle bridge = ZV_IwSystemCreate(0, 2, &sys);
    ASSERT_FALSE(ZV_ERROR_P(bridge)) << std::hex << bridge;
    ZV_bridge_port p{};
    p.tag = 5;
    p.flow_agg = h; /* the port's destination */
    p.default_vlan = 1;
    p.max_mac_addresses = 16;
    p.port_group = 4095;
    const ZV_handle port = ZV_IwBridgingPortCreate(bridge, &p);
    ASSERT_FALSE(ZV_ERROR_P(port)) << std::hex << port;
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_FLOW_AGG_NOT_EMPTY), ZV_IwFlowAggregationDelete(h));
    }
    EXPECT_TRUE(entry(h)->state & ZVI_FLOW_AGG_STATE_IN_USE) << "still there";
    ASSERT_EQ(ZV_OK, ZV_IwBridgingPortDelete(bridge, port)); /* a deleted port names nothing */
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(h));
}

/* ---- MPLS layer 2 --------------------------------------------------------------- */

class MplsLayer2Agg : public BridgingAgg {
protected:
    // Header byte k holds 0x50 + k and label l holds 0x01000100 times l + 1, so each can be
    // recognised where it lands. The operation bits follow from the arguments: push is set when
    // labels is not 0.
    static ZV_iw_agg_mpls_l2 mpls(ZV_U8 header, ZV_U8 labels, bool swap)
    {
        ZV_iw_agg_mpls_l2 r{};
        r.tag = 0x24;
        r.txfunc = kPlainTarget;
        r.iw_port = ZV_IW_BRIDGING_NO_IW_PORT;
        r.header_present = header ? 1 : 0;
        r.header_length = header;
        for (ZV_U32 k = 0; k < header; k++)
            r.header[k] = static_cast<ZV_U8>(0x50 + k);
        r.operations = (labels ? ZV_IW_MPLS_L2_PUSH : 0) | (swap ? ZV_IW_MPLS_L2_SWAP : 0);
        r.push_count = labels;
        // Fills the whole label array whatever the push count, so that push_count alone decides
        // how many labels the driver takes.
        for (ZV_U32 l = 0; l < ZV_IW_MPLS_L2_LABELS; l++)
            r.labels[l] = 0x01000100u * (l + 1);
        r.swap_label = 0x12345;
        return r;
    }
    ZV_handle create_mpls(ZV_iw_agg_mpls_l2 r) { return ZV_IwFlowAggregationCreate(0, kMplsL2, &r); }
};

// The 36 bytes run from byte 28 to the end of the 64-byte entry. A 14-byte header with five labels
// and a swap needs 14 + 20 + 4 = 38; with four labels it needs 34. The labels follow the header
// directly from byte 42, not word-aligned, and the swap label keeps the last word.
TEST_F(MplsLayer2Agg, HeaderLabelsAndSwapFitIn36Bytes)
{
    ASSERT_TRUE(up(8));
    EXPECT_EQ(code(ZV_ERR_MPLS_L2_AGG_INVALID_PREFIX_LENGTH), create_mpls(mpls(14, 5, true))); /* 38 bytes */
    const ZV_handle h = create_mpls(mpls(14, 4, true));                                       /* 34 bytes */
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    EXPECT_EQ(9u, code_of(h));
    // Word 5 keeps the push count from bit 26 up and the header length in its low byte.
    EXPECT_EQ(4u << 26 | 14u, word(h, 20) & 0xFC0000FFu);
    EXPECT_EQ(1u << 21 | 1u << 6 | 1u << 5, word(h, 8) & (1u << 21 | 7u << 5));
    EXPECT_EQ(0x50u, byte(h, 28));
    EXPECT_EQ(0x5Du, byte(h, 41));
    EXPECT_EQ(0x01000100u, zvl_be_load32(at(h) + 42));
    EXPECT_EQ(0x04000400u, zvl_be_load32(at(h) + 54));
    EXPECT_EQ(0x12345u << 12, word(h, 60));
}

TEST_F(MplsLayer2Agg, LabelOperationChecks)
{
    ASSERT_TRUE(up(8));
    struct Case {
        const char *what;
        void (*change)(ZV_iw_agg_mpls_l2 &);
        ZV_status expect;
    } cases[] = {
        {"push of none", [](ZV_iw_agg_mpls_l2 &r) { r.push_count = 0; }, ZV_ERR_MPLS_L2_BAD_NUM_OF_HEADERS_TO_PUSH},
        {"pop of six", [](ZV_iw_agg_mpls_l2 &r) { r.operations |= ZV_IW_MPLS_L2_POP, r.pop_count = 6; },
         ZV_ERR_NOT_IMPLEMENTED},
        {"swap to 3", [](ZV_iw_agg_mpls_l2 &r) { r.swap_label = 3; }, ZV_ERR_MPLS_L2_USE_IMPLICIT_NULL_SWAP},
        {"both swaps", [](ZV_iw_agg_mpls_l2 &r) { r.operations |= ZV_IW_MPLS_L2_SWAP_IMPLICIT_NULL; },
         ZV_ERR_MPLS_L2_BAD_CONFIGURATION_SWAP_WITH_IMPLICIT_NULL_SWAP},
        {"port of another class", [](ZV_iw_agg_mpls_l2 &r) { r.iw_port = 0x34000001u; }, ZV_ERR_IW_PORT},
        {"policer subtype 2", [](ZV_iw_agg_mpls_l2 &r) { r.policer = 0x90200001u; },
         ZV_ERR_IW_TCM_POLICER_NOT_SUPPORTED_BY_MPLS_L2_FLOW_AGG},
    };
    for (const Case &c : cases) {
        // The base record pushes one label and swaps without a header, which is valid, so each row
        // breaks it in one place.
        ZV_iw_agg_mpls_l2 r = mpls(0, 1, true);
        c.change(r);
        EXPECT_EQ(code(c.expect), create_mpls(r)) << c.what;
    }
    EXPECT_EQ(8u, free_first());

    ZV_iw_agg_mpls_l2 r = mpls(0, 0, false);
    r.operations = ZV_IW_MPLS_L2_SWAP_IMPLICIT_NULL | ZV_IW_MPLS_L2_POP;
    r.pop_count = 2;
    const ZV_handle h = create_mpls(r);
    ASSERT_FALSE(ZV_ERROR_P(h));
    // Swapping to implicit null stores label 3 shifted left by 12, in the word an ordinary swap
    // label uses. That is why a plain swap to 3 is refused above in favour of this operation.
    EXPECT_EQ(0x3000u, word(h, 60));
    // The pop is stored in bytes: two labels of 4 bytes each give 8.
    EXPECT_EQ(8u, (word(h, 20) >> 16) & 0xFF);
    // Command 0x80, which replaces the prefix of a bridging aggregation, is not supported for this
    // type.
    EXPECT_EQ(code(ZV_ERR_UNSUPPORTED_COMMAND), ZV_IwFlowAggregationModify(h, 0, 0, 0x80, &r));

    /* A new label stack goes in while the aggregation is disabled. */
    ZV_iw_agg_mpls_l2 next = mpls(0, 2, false);
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationModify(h, 0, 0, 0x20000, &next));
    EXPECT_EQ(2u << 26, word(h, 20) & 0xFC000000u);
    // Without a header the stack starts at byte 28, so the second label is at byte 32.
    EXPECT_EQ(0x02000200u, zvl_be_load32(at(h) + 32));
    EXPECT_EQ(9u, code_of(h));
}

} // namespace

#include "core/zvi_port_group.h"
#include "iw_tx_binding/binding_fixture.h"

namespace {

/* Byte 61 bit 2 marks an ATM output on a lookup group that carries ATM:
   the shadow reads the output channel's device, its port and that port
   group's ATM in-use mark (records laid by hand on a committed chip). */
class BridgingOutput : public BindingTest {
protected:
    // Calls the shadow builder directly, so no aggregation is created and only the image is
    // examined. Word 15 covers bytes 60 to 63 in big-endian order, which puts byte 61 in bits 16
    // to 23.
    static bool qualifies(ZV_handle txfunc)
    {
        ZV_iw_agg_bridging r{};
        r.txfunc = txfunc;
        r.mtu = 1536;
        ZVI_fiwt_image f{};
        std::array<ZV_U8, ZVI_BRIDGING_PREFIX_RECORD> prefix{};
        EXPECT_EQ(ZV_OK, ZVI_IwBridgingSpecificShadow(2, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 1, &r, &f, prefix.data(), nullptr));
        return (f.w[15] >> 16) & 0x4u; /* byte 61 bit 2 */
    }
    // Lays the chain the shadow follows, from channel to device to port. The device number is the
    // channel index modulo 16, so channels whose indexes differ by 16 would share a device, and
    // the later call would move both to its port.
    ZV_handle on_port(ZV_handle ch, ZV_U32 port_id)
    {
        on_device(ch, 0, zvi::handle_index(ch) % 16);
        ZVI_DeviceRecordGet(tx_record(ch).device)->port = zvi::handle_make(ZVI_HANDLE_PORT, 1, 0, port_id);
        return ch;
    }
};

TEST_F(BridgingOutput, AnAtmOutputOnAGroupCarryingAtmQualifies)
{
    bring_up();
    ZVI_port_group *g = groups();
    g[1].atm_in_use = 1;
    g[2].atm_in_use = 0;
    // The TDM group is marked on purpose: its row still expects no bit, which shows that the mark
    // alone does not qualify an output.
    g[4].atm_in_use = 1;
    struct Case {
        const char *what;
        ZV_handle out;
        bool set;
    } const cases[] = {
        {"AAL5 channel on UPI port 1, carrying ATM", on_port(tx_channel(1, 5), 1), true},
        {"AAL0 channel on UPI port 1", on_port(tx_channel(2, 0), 1), true},
        {"AAL5 channel on UPI port 2, no ATM", on_port(tx_channel(3, 5), 2), false},
        {"AAL5 channel on the TDM group", on_port(tx_channel(4, 5), 4), false},
        {"Ethernet channel on UPI port 1", on_port(tx_channel(5, ZVI_CH_ENET), 1), false},
        {"an output of another class", 0xBC000000u, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.set, qualifies(c.out)) << c.what;
}

/* Prefix remarking is the firmware's feature 163: without it the offsets
   are left out, not refused; with it they are encoded into word 56. */
TEST_F(BridgingOutput, PrefixRemarkingNeedsTheFirmwareFeature)
{
    bring_up();
    ZV_iw_agg_bridging r{};
    r.txfunc = 0xBC000000u;
    r.mtu = 1536;
    r.header_insertion = 1;
    r.prefix_length = 12; /* inside the entry: this chip has no prefix table */
    r.prefix_remark_count = 1;
    r.prefix_remark_offset = 4;
    for (bool offered : {false, true}) {
        SCOPED_TRACE(offered);
        // The feature has to be set before the create, because that is when the offsets are
        // encoded or left out. Create succeeds either way, so a caller learns only from the entry
        // whether remarking is in effect.
        feature(163, offered);
        const ZV_handle h = ZV_IwFlowAggregationCreate(0, 2, &r);
        ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
        const uintptr_t e = ZVI_RegistryGetDpsFiwt(h);
        EXPECT_EQ(offered ? 0x02FFFFFFu : 0u, zvl_be_load32(e + 56));
        EXPECT_EQ(offered ? 0x40u : 0u, zvl_be_load8(e + 61) & 0x40u);
    }
}

} // namespace
