// Firmware registration, feature checks, entry points and limits.
//
// The fixture builds just what registration reads: a registry with resource
// tables for up to four chips, each chip's TRS allocation record (its first
// four u16 are the default group masks) and capability record (engine groups,
// engine flags, code-memory size). Images come from the stand-in builder and
// are exactly as long as their words, so any read past an image is caught by
// the address sanitizer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "core/features/zvi_dps.h"
#include "core/features/zvi_dps_image.h"
#include "core/features/zvi_limits.h"
#include "core/zvi_capability.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_status.h"
#include "firmware/dps_image_builder.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "support/error_capture.h"
#include "zdrv_firmware.h"
#include "zdrv_version.h"

namespace {

using Bytes = std::vector<ZV_U8>;
using PcTable = std::vector<ZV_U16>;

// Reduces a status to its code, so a test can compare it directly with a ZV_ERR_ constant or
// ZV_OK.
ZV_U32 code_of(ZV_status s) { return ZV_STATUS_CODE(s); }

// Every test starts with each chip at two present engine groups, full default masks and 65536
// words of code memory. A test that needs something else changes it after SetUp through groups(),
// default_masks() or ZVI_CapabilitySet.
class DpsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZVI_RegistryClear();
        // The resource tables and the chip count must be in the registry before the loop below,
        // which looks up each chip's block there.
        tables_ = static_cast<ZVI_resource_table *>(std::calloc(ZVI_CHIPS_MAX, sizeof(ZVI_resource_table)));
        ZVI_RegistryResourcesSet(tables_);
        ZVI_RegistryNZelvanesSet(ZVI_CHIPS_MAX);
        for (ZV_U32 c = 0; c < ZVI_CHIPS_MAX; ++c) {
            // The registry keeps a pointer into the fixture, not a copy, so a later
            // default_masks() call takes effect at once, even after firmware is registered.
            ZVI_RegistryChipBlockGet(c)->trs_allocation = &trs_[c];
            ASSERT_EQ(ZVI_CapabilityCreate(c), ZV_OK);
            groups(c, 2);
            default_masks(c, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF});
            ASSERT_EQ(ZVI_CapabilitySet(c, ZVI_CAP_RAM_LIMIT, 65536), ZV_OK);
        }
        // ZV_Identity is global and would carry version texts over from an earlier test. The "-"
        // also marks an entry that registration never wrote, which is how a test sees that a chip
        // left other entries alone.
        for (ZV_U32 i = 0; i < ZV_IDENTITY_DPS_VERSIONS; ++i) {
            std::strcpy(ZV_Identity.dps_version[i], "-");
            std::strcpy(ZV_Identity.dps_feature_version[i], "-");
        }
    }

    void TearDown() override
    {
        // Records go first, while the tables that hold them still exist. Many tests have already
        // released chip 0, and some a capability record, so both calls must accept a chip that
        // holds nothing.
        for (ZV_U32 c = 0; c < ZVI_CHIPS_MAX; ++c) {
            ZVI_DpsRelease(c);
            ZVI_CapabilityRelease(c);
        }
        // The registry forgets the tables before they are freed, so it never points at freed
        // memory.
        ZVI_RegistryNZelvanesSet(0);
        ZVI_RegistryResourcesSet(nullptr);
        std::free(tables_);
        ZVI_RegistryClear();
    }

    /* n engine groups, each with its first engine present unless listed. */
    void groups(ZV_U32 chip, ZV_U32 n, std::vector<ZV_U32> absent = {})
    {
        ASSERT_EQ(ZVI_CapabilitySet(chip, ZVI_CAP_ZELHIVE_LIMIT, n), ZV_OK);
        // An engine's group is its index divided by 3, and all three engines of a group get the
        // same flag. With n = 2 and group 0 absent, engines 0-2 are cleared, 3-5 set and the rest
        // cleared. Writing every flag also wipes what an earlier call in the same test left.
        for (ZV_U32 k = 0; k < ZVI_CAP_ZELCORES; ++k) {
            bool present = k / 3 < n;
            for (ZV_U32 g : absent)
                present = present && k / 3 != g;
            ASSERT_EQ(ZVI_CapabilitySetIndexed(chip, ZVI_CAP_ZELCORE_AVAILABLE, k, present), ZV_OK);
        }
    }

    void default_masks(ZV_U32 chip, std::vector<ZV_U16> masks)
    {
        // The vector must hold at least four masks, as the copy takes eight bytes whatever its
        // length.
        std::memcpy(&trs_[chip], masks.data(), 4 * sizeof(ZV_U16)); // four u16, group 0 first
    }

    ZV_status features(ZV_U32 chip, Bytes *image0, PcTable *table0, Bytes *image1, PcTable *table1, ZV_U32 mask)
    {
        // A null argument stands for a missing image or table. The vectors' own storage is passed
        // on: registration writes its stamp into the caller's image and the record goes on
        // pointing at it, so an image must outlive any use of its record and must not be resized
        // meanwhile.
        ZV_U8 *const images[2] = {image0 ? image0->data() : nullptr, image1 ? image1->data() : nullptr};
        ZV_U16 *const tables[2] = {table0 ? table0->data() : nullptr, table1 ? table1->data() : nullptr};
        return ZVI_DpsFeatures(chip, tables, images, mask);
    }

    static const ZVI_firmware_image_record *record(ZV_U32 chip, ZV_U32 group)
    {
        // Null means that the group has no registered firmware.
        return zvi::find<zvi::slot::Zelhive>(chip, group);
    }

    static ZV_U32 state(ZV_U32 chip, ZV_U32 group)
    {
        ZV_U32 s = 0;
        // The state is 1 once a group is registered and 0 again after a release.
        EXPECT_EQ(ZVI_RegistryStateGet(chip, ZVI_RES_ZELHIVE_FIRST + group, &s), ZV_OK);
        return s;
    }

    // Asks as kind 0 with an empty mask. The chip's default masks then choose the groups
    // consulted, which with the fixture's full masks are groups 0 and 2.
    static ZV_U32 offered(ZV_U32 feature, ZV_U32 chip = 0) { return ZVI_DpsFeatureCheckStatus(chip, 0, 0, feature); }

    /* The errors raised during the test, in order. */
    zdrv_test::ErrorCapture raised;
    ZVI_resource_table *tables_ = nullptr;
    ZVI_trs_allocation trs_[ZVI_CHIPS_MAX] = {};
};

/* Two images told apart by version, features and entry points. */
struct TwoImages {
    // Feature 5 is in both images, 66 and 255 only in the first, 100 only in the second, so an
    // answer tells which image was consulted. Entry 1 is left out here and reads as 0 in the
    // table, while the second image fills it with 0x40.
    zvdps::ImageBuilder b0 = zvdps::ImageBuilder().version(0x00000100).feature(5).feature(66).feature(255).entry(
        0, 0x10).entry(2, 0x20);
    zvdps::ImageBuilder b1 =
        zvdps::ImageBuilder().version(0x00000201).feature(5).feature(100).entry(0, 0x30).entry(1, 0x40).entry(2, 0x50);
    // These two arrays are built from the builders, so they must stay declared after them: members
    // are initialised in order of declaration.
    Bytes image[2] = {b0.image(), b1.image()};
    PcTable table[2] = {b0.pc_table(), b1.pc_table()};
};

// ---- registration -------------------------------------------------------------

TEST_F(DpsTest, EachGroupRegistersTheImageItsMaskSelects)
{
    // The two rows with two groups give the same result for different masks, which shows that the
    // mask is ignored there. From three groups on it counts: 0x000D is binary 1101, so groups 0, 2
    // and 3 run image 1 and group 1 runs image 0.
    struct Case {
        ZV_U32 groups;
        ZV_U32 mask;
        std::vector<ZV_U32> image_of_group;
    } cases[] = {
        {1, 0xFFFF, {0}},            // one group: group 0 runs image 0 whatever the mask
        {2, 0x0000, {0, 1}},         // two groups: group g runs image g
        {2, 0x0001, {0, 1}},
        {3, 0x0004, {0, 0, 1}},      // three or more: bit g selects image 1
        {4, 0x0002, {0, 1, 0, 0}},
        {4, 0x000D, {1, 0, 1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.groups << " groups, mask 0x" << std::hex << c.mask);
        // Built anew for each case, because registration writes into the images.
        TwoImages t;
        groups(0, c.groups);
        ASSERT_EQ(features(0, &t.image[0], &t.table[0], &t.image[1], &t.table[1], c.mask), ZV_OK);
        // Runs past the case's group count so that the groups beyond it are seen to stay empty.
        for (ZV_U32 g = 0; g < ZVI_DPS_GROUPS; ++g) {
            const ZVI_firmware_image_record *r = record(0, g);
            if (g >= c.groups) {
                EXPECT_EQ(r, nullptr) << "group " << g;
                continue;
            }
            ZV_U32 s = c.image_of_group[g];
            ASSERT_NE(r, nullptr) << "group " << g;
            EXPECT_EQ(state(0, g), 1u);
            EXPECT_EQ(r->image, t.image[s].data()) << "group " << g << " borrows image " << s;
            // Even groups own the lower 16 TRS bits and odd groups the upper 16, so groups 0 and 2
            // share one half and groups 1 and 3 the other.
            EXPECT_EQ(r->trs_mask, g % 2 ? 0xFFFF0000u : 0x0000FFFFu);
            // The count leaves out the terminator: {0x10, 0, 0x20, 0xFFFF} gives 3. The zero in
            // the middle is counted, as ids index the table directly.
            ASSERT_EQ(r->pc_count, t.table[s].size() - 1);
            EXPECT_NE(r->pc_table, t.table[s].data()) << "the table is copied";
            EXPECT_EQ(0, std::memcmp(r->pc_table, t.table[s].data(), 2 * r->pc_count));
            // Eight words of 32 bits cover features 0-255.
            ASSERT_EQ(r->bitmap_words, 8u);
            const auto &bitmap = s ? t.b1.bitmap() : t.b0.bitmap();
            EXPECT_EQ(0, std::memcmp(r->feature_bitmap, bitmap.data(), sizeof bitmap));
            // The stamp fills the upper half and the image's own version the lower, so image 1
            // reads as "05bc0201".
            const ZV_U32 version = ZVI_DPS_VERSION_STAMP | (s ? 0x0201 : 0x0100);
            char text[16];
            std::snprintf(text, sizeof text, "%08x", version);
            EXPECT_STREQ(ZV_Identity.dps_version[g], text);
            EXPECT_STREQ(ZV_Identity.dps_feature_version[g], text);
        }
        EXPECT_TRUE(raised.empty());
        // Leaves no record for the next case to find, and drops the pointers into t before t goes
        // away.
        ZVI_DpsRelease(0);
    }
}

TEST_F(DpsTest, PresentGroupWithoutImageOrTableFails)
{
    // Groups are handled in ascending order and a failure undoes nothing, so group 0 stays
    // registered when group 1 fails. An absent group is skipped before its image is looked at,
    // which is why its null pointers do no harm.
    struct Case {
        const char *what;
        ZV_U32 groups;
        std::vector<ZV_U32> absent;
        bool image1, table1;
        ZV_U32 expect;
        std::vector<bool> registered;
    } cases[] = {
        {"present group 1 lacks its image", 2, {}, false, true, ZV_ERR_DPS_IMAGE_MISSING, {true, false}},
        {"present group 1 lacks its table", 2, {}, true, false, ZV_ERR_DPS_IMAGE_MISSING, {true, false}},
        {"absent group 1 lacks its image", 2, {1}, false, false, ZV_OK, {true, false}},
        {"absent group 0, present group 1", 2, {0}, true, true, ZV_OK, {false, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The capture spans the whole test, so it is emptied to count the errors of this case
        // alone.
        raised.clear();
        TwoImages t;
        groups(0, c.groups, c.absent);
        ZV_status s = features(0, &t.image[0], &t.table[0], c.image1 ? &t.image[1] : nullptr,
                               c.table1 ? &t.table[1] : nullptr, 0);
        EXPECT_EQ(code_of(s), c.expect);
        if (c.expect != ZV_OK) {
            ASSERT_EQ(raised.size(), 1u);
            EXPECT_EQ(raised[0].function, "ZVI_DpsFeatures");
            EXPECT_EQ(raised[0].code, c.expect);
        }
        for (ZV_U32 g = 0; g < c.registered.size(); ++g)
            EXPECT_EQ(record(0, g) != nullptr, c.registered[g]) << "group " << g << " (kept after a failure)";
        ZVI_DpsRelease(0);
    }
}

TEST_F(DpsTest, UnreadableEngineFlagOrGroupCountFails)
{
    TwoImages t;
    // Flags are set for four groups, then the count alone is raised to 5. Groups 0-3 register
    // normally and the call fails only when it reads the flag for group 4.
    groups(0, 4);
    ASSERT_EQ(ZVI_CapabilitySet(0, ZVI_CAP_ZELHIVE_LIMIT, 5), ZV_OK); // group 4 would be engine 12
    EXPECT_EQ(code_of(features(0, &t.image[0], &t.table[0], &t.image[1], &t.table[1], 0)), ZV_ERR_ZDRV);
    EXPECT_EQ(raised.back().function, "ZVI_DpsFeatures");
    EXPECT_NE(record(0, 3), nullptr) << "groups 0-3 stay registered";

    // Here the group count itself cannot be read, so the call fails before any group is registered
    // and returns the capability error rather than the general one.
    ASSERT_EQ(ZVI_CapabilityRelease(1), ZV_OK);
    EXPECT_EQ(code_of(features(1, &t.image[0], &t.table[0], &t.image[1], &t.table[1], 0)), ZV_ERR_CAPABILITY);
    EXPECT_EQ(record(1, 0), nullptr);
}

TEST_F(DpsTest, NoEngineGroupsRegistersNothing)
{
    groups(0, 0);
    // Null images are accepted because no group asks for one.
    EXPECT_EQ(features(0, nullptr, nullptr, nullptr, nullptr, 0), ZV_OK);
    EXPECT_EQ(record(0, 0), nullptr);
    EXPECT_EQ(offered(5), 0u) << "nothing registered on the chip";
}

TEST_F(DpsTest, RegisteringAgainReplacesTheRecords)
{
    TwoImages t;
    ASSERT_EQ(features(0, &t.image[0], &t.table[0], &t.image[1], &t.table[1], 0), ZV_OK);
    // The images are swapped, so group 0 must now show image 1. No release comes between the two
    // calls: the second has to free the records of the first itself.
    ASSERT_EQ(features(0, &t.image[1], &t.table[1], &t.image[0], &t.table[0], 0), ZV_OK);
    EXPECT_EQ(record(0, 0)->image, t.image[1].data());
    EXPECT_EQ(record(0, 0)->pc_count, 3u);
    // The records of the first registration are freed: the leak checker sees to it.
}

TEST_F(DpsTest, ReleaseEmptiesTheEntries)
{
    TwoImages t;
    ASSERT_EQ(features(0, &t.image[0], &t.table[0], &t.image[1], &t.table[1], 0), ZV_OK);
    ZVI_DpsRelease(0);
    EXPECT_EQ(record(0, 0), nullptr);
    EXPECT_EQ(state(0, 0), 0u);
    EXPECT_EQ(offered(5), 0u);
    ZV_U32 pc = 0;
    EXPECT_EQ(code_of(ZVI_DpsEntryPoint(0, 0, 0, &pc)), ZV_ERR_ZELHIVE_UNAVAILABLE);
}

// ---- version word, stamp and bitmap --------------------------------------------

TEST_F(DpsTest, StampsTheFirstSectionAndReadsTheVersionFromTheSectionAtZero)
{
    // Word 2 is the first data word after the section's address and length. With the identity
    // section first, that word is the version, and 0x12345678 becomes 0x05BC5678. With it second,
    // the stamp lands on 0xAABBCCDD and the version text stays "12345678".
    struct Case {
        const char *what;
        zvdps::ImageBuilder b;
        const char *version_text;
    } cases[] = {
        {"identity section first", zvdps::ImageBuilder().version(0x12345678).feature(7), "05bc5678"},
        {"identity section second",
         zvdps::ImageBuilder().version(0x12345678).feature(7).section(0x100, {0xAABBCCDD, 1}).identity_position(1),
         "12345678"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image = c.b.image();
        PcTable table = c.b.pc_table();
        // Both groups are given the same image, so it is stamped twice. The comparison below holds
        // only because a second stamp changes nothing.
        ASSERT_EQ(features(0, &image, &table, &image, &table, 0), ZV_OK);

        Bytes expected = c.b.image(); // only word 2 changes: 0x05BC in its upper half
        expected[8] = 0x05;
        expected[9] = 0xBC;
        EXPECT_EQ(image, expected);
        EXPECT_STREQ(ZV_Identity.dps_version[0], c.version_text);
        EXPECT_STREQ(ZV_Identity.dps_feature_version[1], c.version_text);
        EXPECT_EQ(offered(7), 1u);
        EXPECT_EQ(offered(8), 0u);
        ZVI_DpsRelease(0);
    }
}

// Sound forms: an image that gives no identity block offers nothing, and no
// walk reads past the image or past what code memory could hold.
TEST_F(DpsTest, ImagesWithoutAnIdentityBlockOfferNoFeature)
{
    // In the last row the two sections hold 3 + 9 = 12 data words against a code memory of 11, so
    // the section at address 0 is not used. Its first section fits and is stamped all the same.
    struct Case {
        const char *what;
        std::vector<ZV_U32> words;
        ZV_U32 code_memory;
        bool stamped;
    } cases[] = {
        {"only the end marker", {0, 0}, 65536, false},
        {"no section at address 0", {0x40, 2, 0xFFFFFFFF, 0xFFFFFFFF, 0x80, 1, 0xFFFFFFFF, 0, 0}, 65536, true},
        {"a header claiming more than code memory", {0x40, 0x7FFFFFFF, 0xFFFFFFFF}, 65536, false},
        {"section 0 beyond what code memory holds", {0x40, 3, 1, 2, 3, 0, 9, 1, 0xFFFFFFFF, 0xFFFFFFFF,
                                                    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                                    0xFFFFFFFF, 0, 0},
         11, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ZVI_CapabilitySet(0, ZVI_CAP_RAM_LIMIT, c.code_memory), ZV_OK);
        Bytes image = zvdps::to_bytes(c.words);
        PcTable table = {0x10, 0xFFFF};
        ASSERT_EQ(features(0, &image, &table, &image, &table, 0), ZV_OK);

        // A version that is not found reads as all ones. The group is still registered, with an
        // empty bitmap.
        EXPECT_STREQ(ZV_Identity.dps_version[0], "ffffffff");
        EXPECT_STREQ(ZV_Identity.dps_feature_version[0], "ffffffff");
        const ZVI_firmware_image_record *r = record(0, 0);
        ASSERT_NE(r, nullptr);
        for (ZV_U32 w = 0; w < 8; ++w)
            EXPECT_EQ(r->feature_bitmap[w], 0u) << "bitmap word " << w;
        for (ZV_U32 f = 0; f < 256; ++f)
            ASSERT_EQ(offered(f), 0u) << "feature " << f;

        Bytes expected = zvdps::to_bytes(c.words);
        // An image that is not stamped must come back byte for byte. The one with only an end
        // marker is 8 bytes long, so a stamp would be written past its end.
        if (c.stamped) {
            expected[8] = 0x05;
            expected[9] = 0xBC;
        }
        EXPECT_EQ(image, expected);
        ZVI_DpsRelease(0);
    }
}

TEST_F(DpsTest, ShortSectionAtZeroGivesOnlyTheBitmapWordsItHolds)
{
    // Version, bitmap words 0 and 1, end marker: nothing of the image is past.
    Bytes image = zvdps::to_bytes({0, 3, 0x00000042, 0x00000001, 0x80000000, 0, 0});
    PcTable table = {0x10, 0xFFFF};
    ASSERT_EQ(features(0, &image, &table, &image, &table, 0), ZV_OK);
    EXPECT_STREQ(ZV_Identity.dps_version[0], "05bc0042");
    // Bit 0 of bitmap word 0 is feature 0, and bit 31 of word 1 is 32 + 31 = feature 63. Feature
    // 64 would be in word 2, which the section does not hold.
    EXPECT_EQ(offered(0), 1u);
    EXPECT_EQ(offered(63), 1u);
    EXPECT_EQ(offered(64), 0u);
    const ZVI_firmware_image_record *r = record(0, 0);
    // Words the section lacks must read as zero, not as whatever follows it in the image.
    for (ZV_U32 w = 2; w < 8; ++w)
        EXPECT_EQ(r->feature_bitmap[w], 0u);
}

TEST_F(DpsTest, TheWalkReachesSectionZeroOnlyWithinCodeMemory)
{
    // 0x7FF8 code words, then the identity section (9 words): 0x8001 in all.
    std::vector<ZV_U32> code(0x7FF8, zvdps::kPadWord);
    auto b = zvdps::ImageBuilder().version(0x77).feature(9).section(0x10, code).identity_position(1);
    struct Case {
        ZV_U32 code_memory;
        const char *version_text;
        ZV_U32 offers_9;
    } cases[] = {{0x8000, "ffffffff", 0}, {0xC000, "00000077", 1}};
    // The total of 0x8001 words is one more than 0x8000, so the identity section is not reached;
    // with 0xC000 it is. The version then shows no stamp, because the stamp went to the code
    // section in front.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code_memory);
        ASSERT_EQ(ZVI_CapabilitySet(0, ZVI_CAP_RAM_LIMIT, c.code_memory), ZV_OK);
        Bytes image = b.image();
        PcTable table = b.pc_table();
        ASSERT_EQ(features(0, &image, &table, &image, &table, 0), ZV_OK);
        EXPECT_STREQ(ZV_Identity.dps_version[0], c.version_text);
        EXPECT_EQ(offered(9), c.offers_9);
        ZVI_DpsRelease(0);
    }
}

TEST_F(DpsTest, IdentityKeepsOnlyEntriesZeroToSeven)
{
    // Chip 3: groups 0 and 1 land on entries 6 and 7; groups 2 and 3 would be
    // 8 and 9, past the set (and, in memory, onto the second set's pointers).
    auto b = zvdps::ImageBuilder().version(0x3333);
    Bytes image = b.image();
    PcTable table = b.pc_table();
    groups(3, 4);
    ASSERT_EQ(features(3, &image, &table, &image, &table, 0), ZV_OK);
    // The entry is twice the chip number plus the group, so chip 3 starts at 2 * 3 = 6.
    EXPECT_STREQ(ZV_Identity.dps_version[6], "05bc3333");
    EXPECT_STREQ(ZV_Identity.dps_version[7], "05bc3333");
    EXPECT_STREQ(ZV_Identity.dps_feature_version[7], "05bc3333");
    // The "-" from SetUp must survive in the entries that belong to the lower chips.
    for (ZV_U32 i = 0; i < 6; ++i) {
        EXPECT_STREQ(ZV_Identity.dps_version[i], "-") << i;
        EXPECT_STREQ(ZV_Identity.dps_feature_version[i], "-") << i;
    }
    EXPECT_NE(record(3, 3), nullptr) << "group 3 is registered all the same";
}

// ---- feature checks -------------------------------------------------------------

TEST_F(DpsTest, FeatureBitsAreNumberedFromTheLeastSignificantBitOfWordZero)
{
    // The numbers sit on word edges: 31 and 32 are the last bit of word 0 and the first of word 1,
    // while 224 and 255 are the first and last bits of word 7.
    for (ZV_U32 f : {0u, 31u, 32u, 63u, 64u, 224u, 255u}) {
        SCOPED_TRACE(f);
        auto b = zvdps::ImageBuilder().feature(f);
        Bytes image = b.image();
        PcTable table = b.pc_table();
        ASSERT_EQ(features(0, &image, &table, &image, &table, 0), ZV_OK);
        for (ZV_U32 g = 0; g < 256; ++g)
            ASSERT_EQ(offered(g), g == f ? 1u : 0u) << "feature " << g;
        ZVI_DpsRelease(0);
    }
}

TEST_F(DpsTest, FeatureCheckConsultsTheGroupsOfTheRequester)
{
    // Groups 0 and 2 run image 0 (features 5, 66, 255); groups 1 and 3 run
    // image 1 (features 5, 100).
    TwoImages t;
    groups(0, 4);
    // Mask 0x000A is binary 1010, so groups 1 and 3 run image 1.
    ASSERT_EQ(features(0, &t.image[0], &t.table[0], &t.image[1], &t.table[1], 0x000A), ZV_OK);
    // Every consulted group must offer the feature for the answer to be 1, so with no group
    // consulted the answer is 1 as well. Kind 6 consults the groups whose TRS half meets the
    // caller's mask: 0xFFFF0000 reaches groups 1 and 3, which offer 100 but not 66, and 0xFFFFFFFF
    // reaches all four, which share feature 5.
    struct Case {
        ZV_U32 kind, mask, feature, expect;
    } cases[] = {
        {0, 0, 5, 1},
        {0, 0, 66, 1},            // kinds 0-5 consult groups 0 and 2 only
        {0, 0, 100, 0},
        {1, 0xFFFFFFFF, 66, 1},   // ... and ignore the caller's mask
        {5, 0xFFFF0000, 100, 0},
        {6, 0, 100, 1},           // kind 6: no group consulted
        {6, 0xFFFF0000, 100, 1},  // groups 1 and 3
        {6, 0xFFFF0000, 66, 0},
        {6, 0x00010000, 66, 0},   // one TRS of the group is enough
        {6, 0x0000FFFF, 100, 0},
        {6, 0xFFFFFFFF, 5, 1},
        {7, 0, 5, 0},             // unknown kinds answer 0
        {0xFFFFFFFF, 0, 5, 0},
        {0, 0, 256, 0},           // features are 0-255
        {6, 0, 0xFFFFFFFF, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZVI_DpsFeatureCheckStatus(0, c.kind, c.mask, c.feature), c.expect)
            << "kind " << c.kind << " mask 0x" << std::hex << c.mask << std::dec << " feature " << c.feature;

    // The default masks decide which groups kinds 0-5 consult.
    default_masks(0, {0, 0xFFFF, 0, 0xFFFF});
    // Groups 0 and 2 have empty masks and drop out. The full masks of groups 1 and 3 play no part
    // for kind 0.
    EXPECT_EQ(offered(100), 1u) << "no group consulted";
    default_masks(0, {0, 0xFFFF, 0x0001, 0xFFFF});
    EXPECT_EQ(offered(100), 0u) << "group 2 consulted";

    // An engine-group count of 0 consults nobody.
    ASSERT_EQ(ZVI_CapabilitySet(0, ZVI_CAP_ZELHIVE_LIMIT, 0), ZV_OK);
    // The count is read at each check, not kept from registration. With no group to go through,
    // even the unknown kind 7 answers 1, unlike in the table above. The records are still there,
    // which sets this apart from a chip where nothing is registered.
    EXPECT_EQ(offered(100), 1u);
    EXPECT_EQ(ZVI_DpsFeatureCheckStatus(0, 7, 0, 5), 1u);
    EXPECT_TRUE(raised.empty()) << "a feature check never raises";
}

TEST_F(DpsTest, FeatureCheckWithoutFirmwareAnswersZero)
{
    // Chips 4 and 0xFFFFFFFF lie outside the registry and must be answered without an error. Kind
    // 6 with an empty mask would give 1 on a chip with firmware, so the test for registered
    // firmware comes first.
    for (ZV_U32 chip : {0u, 3u, 4u, 0xFFFFFFFFu}) {
        EXPECT_EQ(ZVI_DpsFeatureCheckStatus(chip, 0, 0, 5), 0u) << chip;
        EXPECT_EQ(ZVI_DpsFeatureCheckStatus(chip, 6, 0, 5), 0u) << chip;
    }
    // Group 1 alone registered: group 0's entry decides.
    TwoImages t;
    groups(0, 2, {0});
    ASSERT_EQ(features(0, &t.image[0], &t.table[0], &t.image[1], &t.table[1], 0), ZV_OK);
    // Group 1 does offer feature 5, but an empty entry for group 0 counts as no firmware on the
    // chip.
    EXPECT_EQ(offered(5), 0u);
    // No registry at all.
    ZVI_RegistryNZelvanesSet(0);
    EXPECT_EQ(offered(5), 0u);
    // Restored before the test ends, because TearDown releases each chip's records through the
    // registry.
    ZVI_RegistryNZelvanesSet(ZVI_CHIPS_MAX);
    EXPECT_TRUE(raised.empty());
}

TEST_F(DpsTest, StandinOffersEveryFeatureAndEntryPoint)
{
    // A copy: registration stamps the image it is given.
    Bytes image(dps_ProgramImage, dps_ProgramImage + sizeof dps_ProgramImage);
    PcTable table(dps_PC_Table_Init, dps_PC_Table_Init + DPS_PC_TABLE_ENTRIES);
    ASSERT_EQ(features(0, &image, &table, &image, &table, 0), ZV_OK);
    // Kind 6 with a full mask makes both groups answer, where kind 0 would ask only group 0.
    for (ZV_U32 f = 0; f < 256; ++f)
        ASSERT_EQ(ZVI_DpsFeatureCheckStatus(0, 6, 0xFFFFFFFF, f), 1u) << f;
    for (ZV_U32 g = 0; g < 2; ++g)
        for (ZV_U32 id = 0; id < 123; ++id) {
            ZV_U32 pc = 0;
            ASSERT_EQ(ZVI_DpsEntryPoint(0, g, id, &pc), ZV_OK) << id;
            EXPECT_EQ(pc, zvdps::standin_pc(id));
        }
    EXPECT_STREQ(ZV_Identity.dps_version[0], "05bc0001");
}

// ---- entry points ------------------------------------------------------------------

TEST_F(DpsTest, EntryPoints)
{
    TwoImages t; // table 0: {0x10, 0, 0x20}
    ASSERT_EQ(features(0, &t.image[0], &t.table[0], &t.image[1], &t.table[1], 0), ZV_OK);
    // Id 1 fails for group 0 and gives 0x40 for group 1, so each group's own table is used. Id
    // 0xFFFFFFFF must fail on the comparison with the count and not wrap into an index.
    struct Case {
        ZV_U32 group, id, expect, pc;
    } cases[] = {
        {0, 0, ZV_OK, 0x10},
        {0, 2, ZV_OK, 0x20},
        {1, 1, ZV_OK, 0x40},
        {0, 1, ZV_ERR_PC_UNAVAILABLE, 0},   // entry 0: no such entry point
        {0, 3, ZV_ERR_PC_UNAVAILABLE, 0},   // beyond the table
        {0, 0xFFFFFFFF, ZV_ERR_PC_UNAVAILABLE, 0},
        {2, 0, ZV_ERR_ZELHIVE_UNAVAILABLE, 0}, // not registered (two groups)
        {4, 0, ZV_ERR_ZELHIVE_UNAVAILABLE, 0},
        {0xFFFFFFFF, 0, ZV_ERR_ZELHIVE_UNAVAILABLE, 0},
    };
    for (const Case &c : cases) {
        raised.clear();
        // A value no table holds, to show that a failed lookup leaves the output as it was.
        ZV_U32 pc = 0xABCD;
        ZV_status s = ZVI_DpsEntryPoint(0, c.group, c.id, &pc);
        EXPECT_EQ(code_of(s), c.expect) << "group " << c.group << " id " << c.id;
        EXPECT_EQ(pc, c.expect == ZV_OK ? c.pc : 0xABCD);
        EXPECT_EQ(raised.size(), c.expect == ZV_OK ? 0u : 1u);
    }
}

TEST_F(DpsTest, TableStartingWithTheTerminatorHasNoEntryPoints)
{
    auto b = zvdps::ImageBuilder();
    Bytes image = b.image();
    // Replaces the builder's table with a lone terminator. The group still registers, so a lookup
    // fails for want of an entry point and not for want of a group.
    PcTable table = {0xFFFF};
    ASSERT_EQ(features(0, &image, &table, &image, &table, 0), ZV_OK);
    ASSERT_NE(record(0, 0), nullptr);
    EXPECT_EQ(record(0, 0)->pc_count, 0u);
    for (ZV_U32 id : {0u, 1u, 122u}) {
        ZV_U32 pc = 0;
        EXPECT_EQ(code_of(ZVI_DpsEntryPoint(0, 0, id, &pc)), ZV_ERR_PC_UNAVAILABLE);
    }
}

// ---- limits ------------------------------------------------------------------------

TEST_F(DpsTest, LimitsByKind)
{
    // Kinds 5 and 6 come from the capability record that SetUp filled: two groups, and 0xEE00 =
    // 60928 for a code memory of 65536. An unknown kind leaves the output untouched, so 0x5A5A is
    // still there.
    struct Case {
        ZV_U32 kind;
        ZV_U32 expect;
        ZV_U16 value;
    } cases[] = {
        {0, ZV_OK, 16}, {1, ZV_OK, 2}, {2, ZV_OK, 128}, {3, ZV_OK, 8}, {4, ZV_OK, 32}, {5, ZV_OK, 2},
        {6, ZV_OK, 0xEE00}, {7, ZV_ERR_LIMITS, 0x5A5A}, {0xFFFFFFFF, ZV_ERR_LIMITS, 0x5A5A},
    };
    for (const Case &c : cases) {
        ZV_U16 v = 0x5A5A;
        EXPECT_EQ(code_of(ZVI_Limits(0, c.kind, &v)), c.expect) << "kind " << c.kind;
        EXPECT_EQ(v, c.value) << "kind " << c.kind;
    }
}

TEST_F(DpsTest, ImageLimitFollowsTheCodeMemorySize)
{
    // The limit is looked up by size, not computed by one formula: 49152 gives 2048 less, 65536
    // gives 4608 less and 32768 is returned whole. A size that is not known fails and writes 0,
    // unlike an unknown kind, which writes nothing.
    struct Case {
        ZV_U32 code_memory;
        ZV_U32 expect;
        ZV_U16 value;
    } cases[] = {
        {49152, ZV_OK, 47104}, {65536, ZV_OK, 60928}, {32768, ZV_OK, 32768},
        {40000, ZV_ERR_ZDRV, 0}, {0, ZV_ERR_ZDRV, 0},
    };
    for (const Case &c : cases) {
        raised.clear();
        ASSERT_EQ(ZVI_CapabilitySet(0, ZVI_CAP_RAM_LIMIT, c.code_memory), ZV_OK);
        ZV_U16 v = 0x5A5A;
        EXPECT_EQ(code_of(ZVI_Limits(0, ZVI_LIMIT_DPS_IMAGE, &v)), c.expect) << c.code_memory;
        EXPECT_EQ(v, c.value) << c.code_memory;
        if (c.expect != ZV_OK) {
            ASSERT_EQ(raised.size(), 1u);
            // The error is raised by the function for this one limit, not by ZVI_Limits, which
            // passes it on.
            EXPECT_EQ(raised[0].function, "ZVI_LimitDpsImage");
        }
    }

    // Without a capability record, kinds 5 and 6 pass on the read's failure.
    ASSERT_EQ(ZVI_CapabilityRelease(0), ZV_OK);
    ZV_U16 v = 0x5A5A;
    EXPECT_EQ(code_of(ZVI_Limits(0, ZVI_LIMIT_DPS_IMAGE, &v)), ZV_ERR_CAPABILITY);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(code_of(ZVI_Limits(0, ZVI_LIMIT_ZELHIVES, &v)), ZV_ERR_CAPABILITY);
}

TEST_F(DpsTest, VirtualBasesFollowFeature66)
{
    for (bool tpt : {false, true}) {
        SCOPED_TRACE(tpt);
        // Features 65 and 67 are set in both rounds, so a check that looked one bit too low or too
        // high would give the same answer twice and fail the round without 66.
        auto b = zvdps::ImageBuilder().feature(65).feature(67).feature(66, tpt);
        Bytes image = b.image();
        PcTable table = b.pc_table();
        ASSERT_EQ(features(0, &image, &table, &image, &table, 0), ZV_OK);
        ZV_U16 upi = 0, tdi = 0, lines = 0;
        EXPECT_EQ(ZVI_VirtualUpiBase(0, &upi), ZV_OK);
        EXPECT_EQ(ZVI_VirtualTdiBase(0, &tdi), ZV_OK);
        EXPECT_EQ(ZVI_Limits(0, ZVI_LIMIT_TDI_PORTS, &lines), ZV_OK);
        // Feature 66 doubles both bases, and the TDI port limit always equals the TDI base: 8
        // without it, 16 with it.
        EXPECT_EQ(upi, tpt ? 128 : 64);
        EXPECT_EQ(tdi, tpt ? 16 : 8);
        EXPECT_EQ(lines, tdi);
        ZVI_DpsRelease(0);
    }
}

/* The identity names the version the headers give and the build's date and
   time in the compiler's form ("Jun 28 2011 12:34:56"), which the build takes
   from the sources, not the clock. */
TEST(DriverIdentity, NamesTheVersionAndTheBuildDate)
{
    // This test needs no fixture, as it reads only members of ZV_Identity that registration is not
    // seen to touch here.
    EXPECT_STREQ("ZDRV " ZV_VERSION_TEXT " build 1468", ZV_Identity.zdrv_version);
    // A day below 10 is padded with a space, not a zero, so "Jun  8 2011 12:34:56" has two spaces
    // after the month.
    const std::regex form("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ( [1-9]|[12][0-9]|3[01]) [0-9]{4} "
                          "([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]");
    // Stops the test on null, since the match below reads the text through this pointer.
    ASSERT_NE(nullptr, ZV_Identity.build_time);
    EXPECT_TRUE(std::regex_match(ZV_Identity.build_time, form)) << ZV_Identity.build_time;
    EXPECT_STREQ("untagged", ZV_Identity.tag);
}

} // namespace
