// Priority maps (DSCP types 1 and 3, VLAN types 2 and 4) on a chip brought
// up with bridgedemo's interworking configuration and a few maps of each
// table, drop-threshold scaling, the layer-2 header length and the
// port-group tag translations.
#define ZVI_SOURCE "../tests/iw_priority_maps/test_iw_priority_maps"
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "core/features/zvi_dps.h"
#include "core/zvi_registry_slots.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_port.h"
#include "iw/core/zvi_registry_iw.h"
#include "iw/core/zvi_iw_port_group_filter.h"
#include "iw/core/zvi_iw_priority_map.h"
#include "support/error_capture.h"
#include "system/system_fixture.h"
#include "zdrv_iw_priority_map.h"
#include "zvl_access.h"

namespace {

// The calls return a status and the tables hold bare error codes; this turns one into the other
// for comparison.
ZV_status priority_code(ZV_U32 c) { return ZV_STATUS_OF(c); }

// The tests create maps through the public calls and then read the chip's tables back through the
// base addresses in the interworking record, so they compare the words the hardware would see.
class PriorityMaps : public SystemTest {
protected:
    // Index 0 is not handed out and is refused in a handle, so three maps occupy indices 1 to 3.
    static constexpr ZV_U32 kMaps = 3; /* indices 1-3 in each table */

    void SetUp() override
    {
        SystemTest::SetUp();
        // The table sizes are part of the configuration that sys_init uses, so they must be set
        // before it runs.
        iw_config_.max_dscp_maps = kMaps;
        iw_config_.max_vlan_priority_maps = kMaps;
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
        // A borrowed pointer to chip 0's record; the fixture does not own it.
        g_ = zvi::find<zvi::slot::IwGlobal>(0);
        ASSERT_NE(nullptr, g_);
    }

    ZV_U32 dscp_word(ZV_handle map, ZV_U32 d) const
    {
        // A DSCP map is 64 words of 4 bytes, hence 256 bytes per map. The mask keeps the index and
        // drops the class and type of the handle: entry 2 of map 1 is at base + 256 + 8.
        return zvl_be_load32(g_->iw_bases[ZVI_IW_BASE_DSCP_MAPPING + 1] + (map & 0x3FFFF) * 256 + d * 4);
    }
    /* A VLAN map entry as its two 16-bit words. */
    std::array<ZV_U16, 2> vpmt(ZV_handle map, ZV_U32 k) const
    {
        // A VLAN map is 16 entries of 4 bytes, hence 64 bytes per map: entry 3 of map 2 is at base
        // + 128 + 12. The entry is read as two big-endian halves because each half is built from
        // its own value.
        const uintptr_t e = g_->iw_bases[ZVI_IW_BASE_VLAN_MAPPING + 1] + (map & 0x3FFFF) * 64 + k * 4;
        return {zvl_be_load16(e), zvl_be_load16(e + 2)};
    }

    static ZV_status ZVI_SetPrefixRemarkingFor(ZV_U32 type, ZVI_fiwt_image &f, ZV_U32 count, ZV_U32 vlan,
                                               ZV_U32 dscp, const ZV_U8 *offsets)
    {
        return ZVI_IwSetPrefixRemarking(0, type, &f, count, vlan, dscp, offsets);
    }
    /* Withdraws firmware feature f on every engine group. */
    static void feature_off(ZV_U32 f)
    {
        // The feature number selects a word and a bit: 163 is bit 3 of word 5. A group without a
        // record, or with a bitmap too short for the word, is passed over.
        for (ZV_U32 g = 0; g < 4; g++)
            if (ZVI_firmware_image_record *r = zvi::find<zvi::slot::Zelhive>(0, g))
                if (r->feature_bitmap && r->bitmap_words > f / 32)
                    r->feature_bitmap[f / 32] &= ~(1u << (f % 32));
    }

    ZVI_iw_global_record *g_ = nullptr;
};

TEST_F(PriorityMaps, DscpType1WordsFromEachModeAndValue)
{
    struct Case {
        ZV_iw_dscp_map_entry in;
        ZV_U32 word;
    };
    // The second value goes to the low byte, the VLAN priority to bits 18-20 and the last value to
    // the 11 bits from 21 up. In the last row mode 0xD has bits 0, 2 and 3 set, giving 0x8000 |
    // 0x2000 | 0x4000 = 0xE000, and 0xF801 is cut to 1.
    const std::vector<Case> cases = {
        {{2, 5, 3, 1}, 0x20000u | 1u << 21 | 3u << 18 | 5u}, /* pass-through form keeps the rest */
        {{0, 0, 0, 0}, 0},
        {{1, 0x2E, 0, 0}, 0x8000u | 0x2E},                   /* mode bit 0 -> bit 15 */
        {{4, 0, 7, 0}, 0x2000u | 7u << 18},                  /* mode bit 2 -> bit 13 */
        {{8, 0, 0, 0x7FF}, 0x4000u | 0x7FFu << 21},          /* mode bit 3 -> bit 14 */
        {{0xD, 0xFF, 0, 0xF801}, 0xE000u | 1u << 21 | 0xFF}, /* only 11 bits of the second value */
    };
    // A create reads 64 entries whatever the test is interested in, so the array must have full
    // length; the remaining entries are zero.
    std::vector<ZV_iw_dscp_map_entry> map(64);
    for (size_t i = 0; i < cases.size(); i++)
        map[i] = cases[i].in;
    const ZV_handle h = ZV_IwPriorityMapCreate(0, 1, map.data());
    // The handle is class 40, the map type in the next six bits and the index in the low bits.
    ASSERT_EQ(0xA0100001u, h);
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(cases[i].word, dscp_word(h, ZV_U32(i))) << "entry " << i;
}

TEST_F(PriorityMaps, DscpType3WordsFromPresentValues)
{
    struct Case {
        ZV_iw_dscp_map_entry_b in;
        ZV_U32 word;
    };
    // 0xFF means a value is absent. A present value sets its own flag: 0x1000 for the first,
    // 0x8000 for the second, 0x800 for the third. Mode 2 alone selects pass-through: the last row
    // has mode 7, which includes the same bit, and still gets its three values, 0x39902 in total.
    const std::vector<Case> cases = {
        {{0xFF, {}, 0, 0xFF, 0xFF, {}}, 0},
        {{0x12, {}, 2, 0x34, 0x56, {}}, 0x2000},  /* pass-through form: nothing else */
        {{0x12, {}, 0, 0xFF, 0xFF, {}}, 0x1200u | 0x1000u},
        {{0xFF, {}, 0, 0x34, 0xFF, {}}, 0x8000u | 0x34u},
        {{0xFF, {}, 0, 0xFF, 0x56, {}}, 0x560000u | 0x800u},
        {{0x01, {}, 7, 0x02, 0x03, {}}, 0x0100u | 0x1000u | 0x8002u | 0x030800u},
    };
    // The filler must be 0xFF and not zero, because zero is a present value: a zeroed entry would
    // set all three flags and give 0x9800.
    std::vector<ZV_iw_dscp_map_entry_b> map(64, ZV_iw_dscp_map_entry_b{0xFF, {}, 0, 0xFF, 0xFF, {}});
    for (size_t i = 0; i < cases.size(); i++)
        map[i] = cases[i].in;
    const ZV_handle h = ZV_IwPriorityMapCreate(0, 3, map.data());
    ASSERT_EQ(0xA0300001u, h);
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(cases[i].word, dscp_word(h, ZV_U32(i))) << "entry " << i;
}

TEST_F(PriorityMaps, BadVlanPriorityKeepsEarlierWordsAndTheIndex)
{
    std::vector<ZV_iw_dscp_map_entry> map(64, ZV_iw_dscp_map_entry{0, 9, 1, 0});
    // 8 is one more than the three priority bits hold; shifted by 18 it would land in bit 21,
    // which belongs to the value above.
    map[10].vlan_priority = 8;
    // The refused create returns no handle, so the head of the free list is read beforehand to
    // know which index it will work on.
    const ZV_U32 head = g_->dscp_block.head;
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(priority_code(ZV_INVALID_IW_DSCPMT_VLAN_PRIORITY_VALUE), ZV_IwPriorityMapCreate(0, 1, map.data()));
        EXPECT_EQ(1u, errors.size());
    }
    /* The words before the refused entry were written, none after it. */
    const ZV_handle taken = 0xA0100000u | head;
    // Entries are checked and written one at a time, so entries 0 to 9 reach the table before
    // entry 10 is refused.
    for (ZV_U32 d = 0; d < 10; d++)
        EXPECT_EQ(1u << 18 | 9u, dscp_word(taken, d)) << d;
    EXPECT_EQ(0u, dscp_word(taken, 10));
    /* A failed create gives its index back: the next create takes it. */
    EXPECT_EQ(head, g_->dscp_block.head);
    // Restoring the list head is not enough, the entry itself must read as unused too.
    EXPECT_EQ(0u, g_->dscp_block.entries[head].word0);
    map[10].vlan_priority = 7;
    const ZV_handle h = ZV_IwPriorityMapCreate(0, 1, map.data());
    // The index went back to the head of the list, unlike that of a deleted map, which joins at
    // the tail.
    ASSERT_EQ(taken, h);

    /* A modify refused the same way leaves the words before it rewritten. */
    std::vector<ZV_iw_dscp_map_entry> other(64, ZV_iw_dscp_map_entry{0, 3, 2, 0});
    other[5].vlan_priority = 9;
    // There is no rollback: entries 0 to 4 hold the new values and entries from 5 on the old ones,
    // so after this error the map is a mixture until a modify succeeds.
    EXPECT_EQ(priority_code(ZV_INVALID_IW_DSCPMT_VLAN_PRIORITY_VALUE), ZV_IwPriorityMapModify(h, 0, other.data()));
    EXPECT_EQ(2u << 18 | 3u, dscp_word(h, 4));
    EXPECT_EQ(1u << 18 | 9u, dscp_word(h, 5));
}

TEST_F(PriorityMaps, VlanMapsTakeBothHalvesFromTheirRecords)
{
    std::array<ZV_priority_vpmt_entry, 16> r{};
    // The two values of a record differ by one, and both change with the record, so a swapped half
    // or a wrong record shows in the result.
    for (ZV_U32 k = 0; k < 16; k++)
        r[k] = ZV_priority_vpmt_entry{ZV_U16(k), 0, 0, ZV_U16(k + 1)};
    r[2].mode = 2;
    r[3] = ZV_priority_vpmt_entry{5, 0, 0, 3};
    // Record 12 matters for type 4 alone. In a type 2 map entry 12 comes from record 12 - 8 = 4.
    r[12].mode = 2;

    const ZV_handle same = ZV_IwPriorityMapCreate(0, 2, r.data());
    ASSERT_EQ(0xA0200001u, same);
    const ZV_handle dei = ZV_IwPriorityMapCreate(0, 4, r.data());
    // Types 2 and 4 share one table and one free list, so the second map has index 2 although it
    // is the first of its type.
    ASSERT_EQ(0xA0400002u, dei);

    using E = std::array<ZV_U16, 2>;
    /* Type 2 writes the 8 records into both halves. */
    EXPECT_EQ((E{2, 0}), vpmt(same, 2));
    EXPECT_EQ((E{2, 0}), vpmt(same, 10));
    // Record 3 holds 5 and 3: the first half is 3 << 5 | 4 = 0x64 and the second 0x8000 | 5. Entry
    // 11 repeats it because it is 3 + 8.
    EXPECT_EQ((E{0x0064, 0x8005}), vpmt(same, 3));
    EXPECT_EQ((E{0x0064, 0x8005}), vpmt(same, 11));
    EXPECT_EQ((E{1 << 5 | 4, 0x8000}), vpmt(same, 8));
    /* Type 4 takes entries 8-15 from the records after the first 8. */
    EXPECT_EQ((E{0x0064, 0x8005}), vpmt(dei, 3));
    // Record 8 holds 8 and 9, so the halves are 9 << 5 | 4 and 0x8008. The type 2 map above has
    // record 0 in this place.
    EXPECT_EQ((E{9 << 5 | 4, 0x8008}), vpmt(dei, 8));
    EXPECT_EQ((E{2, 0}), vpmt(dei, 12));
    EXPECT_EQ((E{16 << 5 | 4, 0x800F}), vpmt(dei, 15));

    /* A modify rewrites all 16 entries. */
    std::array<ZV_priority_vpmt_entry, 16> m{};
    // With mode 2 the entry becomes the pass-through form 2, 0, and the value 1 in the record is
    // dropped.
    m.fill(ZV_priority_vpmt_entry{1, 2, 0, 0});
    ASSERT_EQ(ZV_OK, ZV_IwPriorityMapModify(dei, 0, m.data()));
    for (ZV_U32 k = 0; k < 16; k++)
        EXPECT_EQ((E{2, 0}), vpmt(dei, k)) << k;
}

TEST_F(PriorityMaps, DeleteResetsTheMapAndReusesItsIndexLast)
{
    std::array<ZV_priority_vpmt_entry, 16> r{};
    std::vector<ZV_iw_dscp_map_entry> d(64, ZV_iw_dscp_map_entry{2, 1, 1, 1});
    std::vector<ZV_handle> vlan, dscp;
    for (ZV_U32 i = 0; i < kMaps; i++) {
        vlan.push_back(ZV_IwPriorityMapCreate(0, 2, r.data()));
        dscp.push_back(ZV_IwPriorityMapCreate(0, 1, d.data()));
    }
    // Three type 2 maps have used up the table that type 4 draws from as well. The DSCP table
    // behaves the same way for types 1 and 3.
    EXPECT_EQ(priority_code(ZV_ERR_NO_FREE_VPMT), ZV_IwPriorityMapCreate(0, 4, r.data()));
    std::vector<ZV_iw_dscp_map_entry_b> d3(64);
    EXPECT_EQ(priority_code(ZV_ERR_NO_FREE_DSCPMT), ZV_IwPriorityMapCreate(0, 3, d3.data()));

    // Index 2 is freed before index 1, the reverse of numeric order, so the creates below can tell
    // a queue from a sorted list or a stack.
    ASSERT_EQ(ZV_OK, ZV_IwPriorityMapDelete(vlan[1]));
    ASSERT_EQ(ZV_OK, ZV_IwPriorityMapDelete(vlan[0]));
    ASSERT_EQ(ZV_OK, ZV_IwPriorityMapDelete(dscp[2]));
    // The reset value of a VLAN entry is 4, 0 and not all zero, while DSCP words go back to zero.
    for (ZV_U32 k = 0; k < 16; k++)
        EXPECT_EQ((std::array<ZV_U16, 2>{4, 0}), vpmt(vlan[1], k)) << k;
    for (ZV_U32 w = 0; w < 64; w++)
        EXPECT_EQ(0u, dscp_word(dscp[2], w)) << w;

    /* Freed in the order 2, 1: handed out again in that order. */
    EXPECT_EQ(0xA0400002u, ZV_U32(ZV_IwPriorityMapCreate(0, 4, r.data())));
    EXPECT_EQ(0xA0200001u, ZV_U32(ZV_IwPriorityMapCreate(0, 2, r.data())));
    // Index 3 belonged to a type 1 map and now serves type 3: the type is in the handle and not
    // tied to the index.
    EXPECT_EQ(0xA0300003u, ZV_U32(ZV_IwPriorityMapCreate(0, 3, d3.data())));
}

TEST_F(PriorityMaps, RefusedHandlesAndTypes)
{
    std::array<ZV_priority_vpmt_entry, 16> r{};
    const ZV_handle map = ZV_IwPriorityMapCreate(0, 2, r.data());
    ASSERT_EQ(0xA0200001u, map);
    const ZV_U32 vpmt_head = g_->vpmt_block.head;

    EXPECT_EQ(priority_code(ZV_INVALID_PRIORITY_MAP_TYPE), ZV_IwPriorityMapCreate(0, 5, r.data()));
    EXPECT_EQ(priority_code(ZV_INVALID_PRIORITY_MAP_TYPE), ZV_IwPriorityMapCreate(0, 0, r.data()));
    // The DSCP routine checks the type itself and refuses 2, which is a VLAN type.
    EXPECT_EQ(priority_code(ZV_INVALID_PRIORITY_MAP_TYPE), ZVI_IwDscpPriorityMapModify(0, 2, 0, r.data()));

    struct Case {
        const char *what;
        ZV_handle h;
        ZV_U32 error;
    };
    // The class 13 handle has the valid subtype 2, so its class is what refuses it. A bad subtype
    // gives the type error even though index 1 is in use, and the table for the lookup follows
    // from the subtype, which is why subtype 1 does not find the VLAN map.
    const Case bad[] = {
        {"class 13", 0x34200021u, ZV_ERR_HANDLE},
        {"subtype 5", 0xA0500001u, ZV_INVALID_PRIORITY_MAP_TYPE},
        {"subtype 0", 0xA0000001u, ZV_INVALID_PRIORITY_MAP_TYPE},
        {"subtype 1 of a VLAN map index", 0xA0100001u, ZV_ERR_HANDLE}, /* no DSCP map 1 exists */
        {"index 0", 0xA0200000u, ZV_ERR_HANDLE},
        {"index beyond the table", 0xA0200000u | (kMaps + 1), ZV_ERR_HANDLE},
        {"a free map", 0xA0200002u, ZV_ERR_HANDLE},
    };
    for (const Case &c : bad) {
        EXPECT_EQ(priority_code(c.error), ZV_IwPriorityMapModify(c.h, 0, r.data())) << c.what;
        EXPECT_EQ(priority_code(c.error), ZV_IwPriorityMapDelete(c.h)) << c.what;
    }
    EXPECT_EQ(vpmt_head, g_->vpmt_block.head);

    /* A second delete of the same map is refused: the index is on the list once. */
    ASSERT_EQ(ZV_OK, ZV_IwPriorityMapDelete(map));
    // A delete appends at the tail. Appending the same index twice would make the entry its own
    // successor, so the checks below want the tail unchanged and its next still at the end mark.
    const ZV_U32 tail = g_->vpmt_block.tail;
    EXPECT_EQ(priority_code(ZV_ERR_HANDLE), ZV_IwPriorityMapDelete(map));
    EXPECT_EQ(priority_code(ZV_ERR_HANDLE), ZV_IwPriorityMapModify(map, 0, r.data()));
    EXPECT_EQ(tail, g_->vpmt_block.tail);
    EXPECT_EQ(0xFFFFFFFFu, g_->vpmt_block.entries[tail].next);
}

// The record is taken out of its slot for the calls and installed again at the end, since g_ still
// refers to it and the teardown follows.
TEST_F(PriorityMaps, ChipWithoutInterworkingIsRefused)
{
    (void)zvi::install<zvi::slot::IwGlobal>(ZVI_SITE, 0, nullptr);
    std::array<ZV_priority_vpmt_entry, 16> r{};
    EXPECT_EQ(priority_code(ZV_ERR_IW_GLOBAL_UNDEFINED), ZV_IwPriorityMapCreate(0, 2, r.data()));
    EXPECT_EQ(priority_code(ZV_ERR_IW_GLOBAL_UNDEFINED), ZV_IwPriorityMapDelete(0xA0200001u));
    (void)zvi::install<zvi::slot::IwGlobal>(ZVI_SITE, 0, g_);
}

TEST(DropThreshold, ScaledToUnitsOfEightBuffersUpToThePoolMaximum)
{
    struct Case {
        ZV_U32 in;
        ZV_status status;
        ZV_U32 out;
    };
    // The threshold is divided by 8 with the remainder dropped, so 7 becomes 0 and 0x7FFFF becomes
    // 0xFFFF. 0x80000 would give 0x10000, which no longer fits 16 bits.
    const Case cases[] = {
        {0, ZV_OK, 0},
        {7, ZV_OK, 0},
        {0x7FFFF, ZV_OK, 0xFFFF},
        {0x80000, priority_code(ZV_ERR_IW_FBP_DROP_THRESHOLD_SIZE_TOO_BIG), 0x80000}, /* unchanged */
        {0xFFFFFFFF, priority_code(ZV_ERR_IW_FBP_DROP_THRESHOLD_SIZE_TOO_BIG), 0xFFFFFFFF},
    };
    for (const Case &c : cases) {
        // The argument is both input and result, so each case needs its own copy.
        ZV_U32 v = c.in;
        EXPECT_EQ(c.status, ZVI_IwFbpDropThreshConfig(&v)) << std::hex << c.in;
        EXPECT_EQ(c.out, v) << std::hex << c.in;
    }
    ZV_U16 field = 0;
    // The setter takes units that are already scaled: dividing 0x1FFFF by 8 would have given
    // 0x3FFF.
    ZVI_IwFBPDropThreshSet(&field, 0x1FFFF);
    EXPECT_EQ(0xFFFFu, field);
    ZV_U32 back = 0;
    ZVI_IwFBPDropThreshGet(&back, 0xFFFF);
    // The getter multiplies by 8, so 0xFFFF reads back as 0x7FFF8; the low three bits of the
    // original size are lost.
    EXPECT_EQ(0x7FFF8u, back);
}

TEST_F(PriorityMaps, L2HeaderLength)
{
    struct Case {
        ZV_U32 prefix_mode, ipv6, mode, prefix_word, length;
    };
    // The word has different top and bottom bytes, 0x2A and 0x0E, to show which one was used. Mode
    // bit 0x800 picks the top byte in prefix mode only, and with neither prefix mode nor IPv6 the
    // length is 0.
    const Case cases[] = {
        {1, 0, 0, 0x2A00110E, 0x0E},     /* prefix length byte */
        {1, 0, 0x800, 0x2A00110E, 0x2A}, /* long prefix: the most significant byte */
        {1, 1, 0, 0x2A00110E, 0x0E},
        {0, 1, 0x800, 0x2A00110E, 0x0E}, /* IPv6 routing without prefix mode */
        {0, 0, 0x800, 0x2A00110E, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.length, ZVI_IwFlowAggL2HeaderLengthGet(0, c.prefix_mode, c.ipv6, c.mode, c.prefix_word))
            << c.prefix_mode << c.ipv6 << std::hex << c.mode;
}

TEST(PortGroupFilter, SchemesAndTagTranslations)
{
    EXPECT_EQ(0u, ZVI_IwPortGroupFilterSchemeGet(0));
    // The top bit of the mode tells the schemes apart: nonzero values below 0x80 mean a single
    // tag, values with the bit set mean two tags.
    for (ZV_U8 m : {1, 2, 3, 0x7F})
        EXPECT_EQ(1u, ZVI_IwPortGroupFilterSchemeGet(m)) << int(m);
    for (ZV_U8 m : {0x80, 0x89, 0x92})
        EXPECT_EQ(2u, ZVI_IwPortGroupFilterSchemeGet(m)) << int(m);
    // A tag is stored as tag + 1 and the highest one as 0: 4094 becomes 4095 and 4095 becomes 0.
    // The dual form does the same with a highest tag of 31.
    EXPECT_EQ(0u, ZVI_IwPortGroupFilterSingleGroupTagTranslate(4095));
    EXPECT_EQ(1u, ZVI_IwPortGroupFilterSingleGroupTagTranslate(0));
    EXPECT_EQ(4095u, ZVI_IwPortGroupFilterSingleGroupTagTranslate(4094));
    EXPECT_EQ(0u, ZVI_IwPortGroupFilterSingleGroupTagTranslate(0xFFFF)); /* cut to 16 bits */
    EXPECT_EQ(0u, ZVI_IwPortGroupFilterDualGroupTagTranslate(31));
    EXPECT_EQ(4u, ZVI_IwPortGroupFilterDualGroupTagTranslate(3));
    EXPECT_EQ(0u, ZVI_IwPortGroupFilterDualGroupTagTranslate(255)); /* cut to 8 bits */
}

} // namespace

namespace {

using Image = ZVI_fiwt_image;
ZV_U32 word(const Image &f, ZV_U32 offset) { return f.w[offset / 4]; }
// Offsets are byte offsets in big-endian order, so offset 12 is the upper half of word 3 and
// offset 14 the lower half.
ZV_U16 half(const Image &f, ZV_U32 offset) { return ZV_U16(offset % 4 ? f.w[offset / 4] : f.w[offset / 4] >> 16); }
// Byte 61 is the second byte of word 15, reached by a shift of 24 - 8 = 16.
ZV_U8 byte(const Image &f, ZV_U32 offset) { return ZV_U8(f.w[offset / 4] >> (24 - 8 * (offset % 4))); }
bool empty(const Image &f) { return std::all_of(std::begin(f.w), std::end(f.w), [](ZV_U32 v) { return v == 0; }); }

TEST_F(PriorityMaps, PrefixRemarkWordByType)
{
    const ZV_U8 two[] = {1, 4};
    Image f{};
    ASSERT_EQ(ZV_OK, ZVI_IwSetPrefixRemarking(0, 1, &f, 2, 0, 0, two));
    // Each offset is stored rotated right by one bit, so 1 becomes 0x80 and 4 becomes 0x02. Places
    // without an offset hold 0xFF.
    EXPECT_EQ(0x8002FFFFu, word(f, 56)); /* offsets 1 and 4, most significant first */
    EXPECT_EQ(0x40u, byte(f, 61));              /* the bridging enable */

    const ZV_U8 four[] = {0xFF, 252, 3, 0};
    f = Image{};
    ASSERT_EQ(ZV_OK, ZVI_IwSetPrefixRemarking(0, 0, &f, 4, 0, 0, four));
    // An absent offset keeps its place: 0xFF stays, 252 becomes 0x7E, 3 becomes 0x81 and 0 stays
    // 0.
    EXPECT_EQ(0xFF7E8100u, word(f, 60));
    EXPECT_EQ(0x400u, word(f, 8)); /* mode bit 10 */

    f = Image{};
    // With a count of 3 the fourth element is not used, so its place holds 0xFF. This type has no
    // whole word free for the result and splits it over two halves.
    ASSERT_EQ(ZV_OK, ZVI_IwSetPrefixRemarking(0, 24, &f, 3, 0, 0, four));
    EXPECT_EQ(0xFF7Eu, half(f, 6));
    EXPECT_EQ(0x81FFu, half(f, 14));
    EXPECT_EQ(0u, half(f, 4)); /* the neighbouring halves stay */
    EXPECT_EQ(0u, half(f, 12));

    /* No offsets: the enable cleared and the all-0xFF word written. */
    f = Image{};
    // The enable bit is set beforehand, so the check shows that a count of 0 clears it and does
    // not just leave it alone.
    f.w[15] = 0x400000; /* byte 61 bit 6 */
    ASSERT_EQ(ZV_OK, ZVI_IwSetPrefixRemarking(0, 2, &f, 0, 0, 0, nullptr));
    EXPECT_EQ(0u, byte(f, 61));
    EXPECT_EQ(0xFFFFFFFFu, word(f, 56));
    f = Image{};
    ASSERT_EQ(ZV_OK, ZVI_IwSetPrefixRemarking(0, 10, &f, 0, 0, 0, nullptr)); /* other types: nothing */
    EXPECT_TRUE(empty(f));
}

TEST_F(PriorityMaps, PrefixRemarkRefusals)
{
    struct Case {
        const char *what;
        ZV_U32 type, count, vlan, dscp;
        std::array<ZV_U8, 5> offsets;
        ZV_U32 error;
    };
    // 252 is the highest offset accepted, and 0xFF is the absent mark. VLAN remarking excludes a
    // third offset and DSCP remarking a fourth. A type without a place fails only when there is an
    // offset to store; with a count of 0 it returns ZV_OK.
    const Case cases[] = {
        {"offset 253", 1, 1, 0, 0, {253}, ZV_ERR_IW_FLOW_AGG_PREFIX_REMARK_OFFSET_EXCEEDS_PREFIX_SIZE},
        {"five offsets", 0, 5, 0, 0, {1, 2, 3, 4, 5}, ZV_ERR_IW_FLOW_AGG_PREFIX_REMARK_LIMIT_EXCEEDED},
        {"third with VLAN remarking", 2, 3, 1, 0, {1, 2, 3}, ZV_ERR_IW_FLOW_AGG_PREFIX_REMARK_VLAN_PT_REMARK_AND_PREFIX_MASK_2},
        {"fourth with DSCP remarking", 0, 4, 0, 1, {1, 2, 3, 4}, ZV_ERR_IW_FLOW_AGG_PREFIX_REMARK_DSCP_AND_PREFIX_MASK_3},
        {"type without a place", 6, 1, 0, 0, {1}, ZV_ERR_NOT_IMPLEMENTED},
    };
    for (const Case &c : cases) {
        Image f{};
        EXPECT_EQ(priority_code(c.error), ZVI_SetPrefixRemarkingFor(c.type, f, c.count, c.vlan, c.dscp, c.offsets.data()))
            << c.what;
    }
    /* Absent offsets never trip the remark checks. */
    const ZV_U8 none[] = {1, 2, 0xFF, 0xFF};
    Image f{};
    EXPECT_EQ(ZV_OK, ZVI_IwSetPrefixRemarking(0, 0, &f, 4, 1, 1, none));
    /* Without the firmware feature. */
    feature_off(163);
    // The same call with the feature present would pass, as offset 1 is valid for type 1.
    EXPECT_EQ(priority_code(ZV_ERR_DPS_FEATURE_UNAVAILABLE), ZVI_IwSetPrefixRemarking(0, 1, &f, 1, 0, 0, none));
}

TEST_F(PriorityMaps, PortGroupFilterFieldsFromTheInputBridgePort)
{
    ZVI_iw_bport_entry bport{};
    ZVI_iw_port_entry *port = ZVI_RegistryIwPort(0, 1);
    ASSERT_NE(nullptr, port);
    // The shadow points at a local variable through which the cases change the tag and mode; it
    // must be reset to null before the test returns.
    port->shadow = &bport;
    // Index 1 matches the port entry fetched above, which is how the call reaches the shadow.
    const ZV_handle bridge_port = 0x48200001u; /* class 18 of a type-2 system */

    struct Case {
        const char *what;
        ZV_U32 type;
        ZV_U16 tag;
        ZV_U8 mode;
        ZV_U32 mode_word, prefix_word;
        ZV_U16 half14;
        ZV_status status;
    };
    // A dual tag word has one tag in the low bits and one from bit 6 up. In the prefix word the
    // low tag plus one goes to bit 22 and the other to bit 16: tags 0 and 5 give 1 << 22 | 6 <<
    // 16. Modes 2 and 0x92 add 0x10000000, and 0x92 adds 0x200000 too. The protection type puts
    // the same layout, shifted down by 16, in the half at offset 14.
    const Case cases[] = {
        {"bridging, dual 3 and 31", 2, 0x8000 | 31 << 6 | 3, 0x92, 0x140000, 0x11200000, 0, ZV_OK},
        {"bridging, dual 0 and 5", 1, 0x8000 | 5 << 6 | 0, 0x89, 0x140000, 1u << 22 | 6u << 16, 0, ZV_OK},
        {"bridging, single 4095", 2, 4095, 2, 0x100000, 0x10000000, 0, ZV_OK},
        {"inter-system, single 7", 18, 7, 1, 0x100000, 8u << 16, 0, ZV_OK},
        {"inter-system, dual", 18, 0x8000, 0x89, 0, 0, 0, priority_code(ZV_ERR_ZDRV)},
        {"generic, single 9", 27, 9, 2, 0x1000, 0x100A0000, 0, ZV_OK},
        {"generic, dual", 27, 0x8000 | 1 << 6 | 2, 0x89, 0x1800, 2u << 16 | 3 << 22, 0, ZV_OK},
        {"protection, single", 29, 0x123, 2, 0x1000, 0, 0x1124, ZV_OK},
        {"protection, dual", 29, 0x8000 | 3 << 6 | 4, 0x92, 0x1800, 0, 0x1000 | 5 << 6 | 0x20 | 4, ZV_OK},
        {"no scheme", 2, 7, 0, 0, 0, 0, ZV_OK},
        {"other type", 6, 7, 1, 0, 0, 0, ZV_OK},
    };
    for (const Case &c : cases) {
        bport.port_group = c.tag;
        bport.group_filter_mode = c.mode;
        Image f{};
        EXPECT_EQ(c.status, ZVI_IwFlowAggIwPortGroupFilterSet(c.type, bridge_port, &f)) << c.what;
        EXPECT_EQ(c.mode_word, word(f, 8)) << c.what;
        EXPECT_EQ(c.prefix_word, word(f, 20)) << c.what;
        EXPECT_EQ(c.half14, half(f, 14)) << c.what;
    }
    /* A routing port (system type 0) and a handle of another class write nothing. */
    bport.group_filter_mode = 1;
    // The second handle has the right subtype but class 13, so class and subtype are each shown to
    // matter. The mode is 1 here, so a matching handle would have written fields.
    for (ZV_handle h : {0x48000001u, 0x34200001u}) {
        Image f{};
        EXPECT_EQ(ZV_OK, ZVI_IwFlowAggIwPortGroupFilterSet(2, h, &f));
        EXPECT_TRUE(empty(f));
    }
    /* A scheme of none clears what was set. */
    bport.group_filter_mode = 0;
    Image f{};
    // Bits 20 and 18 belong to the filter and are cleared; bit 16 does not and must survive, which
    // leaves 0x10000.
    f.w[2] = 0x150000; /* mode bits 20 and 18 (and 16) */
    ASSERT_EQ(ZV_OK, ZVI_IwFlowAggIwPortGroupFilterSet(2, bridge_port, &f));
    EXPECT_EQ(0x10000u, word(f, 8));
    port->shadow = nullptr;

    // The supported types are those with a row of filter fields above; types 0 and 3 to 17, among
    // others, answer 0.
    for (ZV_U32 t = 0; t < 40; t++)
        EXPECT_EQ(t == 1 || t == 2 || t == 18 || t == 27 || t == 29 ? 1u : 0u, ZVI_IwFlowAggIsIwpGroupFilterSupported(t)) << t;
}

} // namespace
