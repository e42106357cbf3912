// Firmware load: program images into the engine groups' code memory, run-time
// sections with relocation. Code memory is read back from the simulated chip
// and compared word for word with the images the driver registered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/features/zvi_dps_load.h"
#include "fw_fixture.h"
#include "hardware/zelvane3/zvi_hw_variant.h"

namespace {

constexpr ZV_U32 kPad = ZVI_DPS_PAD_WORD;
constexpr ZV_U32 kUntouched = 0xDEADBEEF;

class DpsLoadTest : public FwTest {
protected:
    /* Group g's code memory from `from` holds exactly `words`. */
    void expect_code(unsigned g, ZV_U32 from, const std::vector<ZV_U32> &words)
    {
        const auto &code = code_memory().code(g);
        ASSERT_LE(from + words.size(), code.size());
        const std::vector<ZV_U32> held(code.begin() + from, code.begin() + from + words.size());
        EXPECT_EQ(held, words) << "group " << g << " from " << from;
    }

    /* The data words of image s's first section as the driver holds them. */
    std::vector<ZV_U32> first_section(unsigned s)
    {
        std::vector<ZV_U32> w(image_word(s, 1));
        for (ZV_U32 k = 0; k < w.size(); ++k)
            w[k] = image_word(s, 2 + k);
        return w;
    }

    void fill_code(ZV_U32 groups)
    {
        for (unsigned g = 0; g < groups; ++g)
            code_memory().fill(g, kUntouched);
    }
};

/* ---- program images --------------------------------------------------------- */

TEST_F(DpsLoadTest, EveryGroupHoldsItsImageWordForWordThenTheFiller)
{
    ASSERT_TRUE(bring_up_firmware({image_of(300), image_of(120)}, 2, 65536));
    fill_code(2);
    ASSERT_EQ(ZVI_DpsCommit(0), ZV_OK);

    for (unsigned g = 0; g < 2; ++g) {
        const std::vector<ZV_U32> image = first_section(g);
        expect_code(g, 0, image);
        expect_code(g, image.size(), std::vector<ZV_U32>(8, kPad));
        EXPECT_EQ(code_memory().word(g, image.size() + 8), kUntouched);
        EXPECT_EQ(code_memory().address_writes(g), std::vector<ZV_U32>{0});
        /* Image length: the word index of the end marker. */
        EXPECT_EQ(group_record(g)->image_length, 2 + image.size());
    }
    /* The stamp of registration is what the engines get. */
    EXPECT_EQ(code_memory().word(0, 0) >> 16, ZVI_DPS_VERSION_STAMP >> 16);
    EXPECT_EQ(code_memory().dropped(0), 0u);
}

/* The image limit by code-memory size: L words load, L + 1 are refused before
   anything of the group is written. */
TEST_F(DpsLoadTest, ImageLimitByCodeMemorySize)
{
    struct Case {
        ZV_U32 code_words, limit;
    };
    const Case cases[] = {{32768, 32768}, {49152, 47104}, {65536, 60928}};
    ASSERT_TRUE(bring_up_firmware({image_of(16)}, 1, 65536));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code_words);
        ASSERT_TRUE(set_caps(1, c.code_words));

        ASSERT_TRUE(register_images({image_of(c.limit)}));
        code_memory().reset();
        ASSERT_EQ(ZVI_DpsCommit(0), ZV_OK);
        expect_code(0, 0, first_section(0));
        const ZV_U32 pads = std::clamp<ZV_U32>(c.code_words - c.limit, 1, 8);
        EXPECT_EQ(code_memory().data_writes(0), c.limit + pads);
        EXPECT_EQ(code_memory().word(0, c.limit + pads - 1), kPad);

        ASSERT_TRUE(register_images({image_of(c.limit + 1)}));
        code_memory().reset();
        raised().clear();
        EXPECT_EQ(ZVI_DpsCommit(0), ZV_STATUS_ERROR_BITS | ZV_ERR_DPS_IMAGE_EXCEEDS_LIMIT);
        EXPECT_EQ(code_memory().data_writes(0), 0u);
        EXPECT_TRUE(code_memory().address_writes(0).empty());
        ASSERT_EQ(raised().size(), 1u);
        EXPECT_EQ(raised()[0].code, ZV_ERR_DPS_IMAGE_EXCEEDS_LIMIT);
        EXPECT_EQ(raised()[0].file, "../sources/core/features/zvi_dps_load");
    }
}

TEST_F(DpsLoadTest, SeveralSectionsEachStartWithOneAddressWriteAndOnlyTheLastIsPadded)
{
    auto b = image_of(20);
    const std::vector<ZV_U32> s1{1, 2, 3}, s2{4, 5, 6, 7};
    b.section(0x400, s1).section(0x800, s2);
    ASSERT_TRUE(bring_up_firmware({b}, 1, 65536));
    fill_code(1);
    ASSERT_EQ(ZVI_DpsCommit(0), ZV_OK);

    EXPECT_EQ(code_memory().address_writes(0), (std::vector<ZV_U32>{0, 0x400, 0x800}));
    expect_code(0, 0, first_section(0));
    EXPECT_EQ(code_memory().word(0, 20), kUntouched);
    expect_code(0, 0x400, s1);
    EXPECT_EQ(code_memory().word(0, 0x403), kUntouched);
    expect_code(0, 0x800, s2);
    expect_code(0, 0x804, std::vector<ZV_U32>(8, kPad));
    EXPECT_EQ(code_memory().word(0, 0x80C), kUntouched);
    /* End marker after three sections: (2 + 20) + (2 + 3) + (2 + 4). */
    EXPECT_EQ(group_record(0)->image_length, 33u);
}

/* Every section counts towards the limit, not only the first one. */
TEST_F(DpsLoadTest, ALaterSectionBeyondTheLimitIsRefusedBeforeAnyWrite)
{
    auto b = image_of(16);
    b.section(0x100, std::vector<ZV_U32>(60928 - 16 + 1, 7));
    ASSERT_TRUE(bring_up_firmware({b}, 1, 65536));
    EXPECT_EQ(ZVI_DpsCommit(0), ZV_STATUS_ERROR_BITS | ZV_ERR_DPS_IMAGE_EXCEEDS_LIMIT);
    EXPECT_EQ(code_memory().data_writes(0), 0u);
    EXPECT_TRUE(code_memory().address_writes(0).empty());
}

TEST_F(DpsLoadTest, GroupsBeforeAnOversizedImageStayLoaded)
{
    ASSERT_TRUE(bring_up_firmware({image_of(50), image_of(60928 + 1)}, 2, 65536));
    EXPECT_EQ(ZVI_DpsCommit(0), ZV_STATUS_ERROR_BITS | ZV_ERR_DPS_IMAGE_EXCEEDS_LIMIT);
    expect_code(0, 0, first_section(0));
    EXPECT_EQ(code_memory().data_writes(1), 0u);
}

TEST_F(DpsLoadTest, UnregisteredGroupsAreLeftAlone)
{
    ASSERT_TRUE(bring_up_firmware({image_of(40)}, 2, 65536));
    ZVI_registry_resource_entry *entry = ZVI_RegistryResourceEntryGet(0, ZVI_RES_ZELHIVE_FIRST + 1);
    void *group1 = entry->object;
    entry->object = nullptr;
    ASSERT_EQ(ZVI_DpsCommit(0), ZV_OK);
    entry->object = group1;
    EXPECT_EQ(code_memory().data_writes(0), 48u);
    EXPECT_EQ(code_memory().data_writes(1), 0u);
}

/* ---- relocation ---------------------------------------------------------------- */

/* One relocation record applied to one word, against the field table. */
TEST(DpsResolveRel, FieldsByType)
{
    struct Case {
        ZV_U32 type, word, t, expected;
    };
    const Case cases[] = {
        {4, 0xAAFFFFD5u, 1, 0xAA800055u},                /* field 0xFFFF + 1 wraps to 0; bits 0-6, 23-31 kept */
        {4, 0x00000000u, 0x12345, 0x00000000u | (0x2345u << 7)},
        {2, 0xFFFFF07Fu, 3, 0xFFFFF07Fu | (3u << 7)},    /* bits 7-11 */
        {2, 0x00000F80u, 1, 0x00000000u},                /* 31 + 1 wraps */
        {7, 0x000FFFF0u, 0x11, 0x00000100u},             /* bits 4-19: 0xFFFF + 0x11 = 0x10 */
        {3, 0x00003F80u, 1, 0x00200000u},                /* 0x7F + 1 = 0x80: bit 7 goes to word bit 21 */
        {3, 0x00203F80u, 1, 0x00000000u},                /* 0xFF + 1 wraps to 0 */
        {3, 0xFFDFC07Fu, 0x85, 0xFFFFC07Fu | (5u << 7)}, /* 0 + 0x85 */
        {0, 0x12345678u, 9, 0x12345678u},
        {6, 0x12345678u, 9, 0x12345678u},
        {8, 0x12345678u, 9, 0x12345678u},
        {9, 0x12345678u, 9, 0x12345678u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " word " << std::hex << c.word);
        /* t = pc - link base + addend = (0x1000 + t) - 0x1000 + 0 */
        ZV_U32 words[] = {0, 1, c.word};
        const ZV_U32 rel[] = {1, 0x1000, 0, c.type, 0};
        ASSERT_EQ(ZVI_DpsResolveRel(words, rel, 0x1000 + c.t, 0), ZV_OK);
        EXPECT_EQ(words[2], c.expected);
    }
}

TEST(DpsResolveRel, InvalidTypeOrOffsetStopsWithEarlierRecordsApplied)
{
    zvi_debug_registry = {};
    for (ZV_U32 bad : {1u, 5u, 10u, 0xFFFFFFFFu}) {
        ZV_U32 words[] = {0, 2, 0, 0};
        const ZV_U32 rel[] = {2, 0, 0, 4, 1, 1, bad, 1};
        EXPECT_EQ(ZVI_DpsResolveRel(words, rel, 0, 0), ZV_STATUS_ERROR_BITS | ZV_ERR_ZDRV) << bad;
        EXPECT_EQ(words[2], 1u << 7);
        EXPECT_EQ(words[3], 0u);
    }
    ZV_U32 words[] = {0, 2, 0, 0};
    const ZV_U32 beyond[] = {1, 0, 2, 4, 1};
    EXPECT_EQ(ZVI_DpsResolveRel(words, beyond, 0, 0), ZV_STATUS_ERROR_BITS | ZV_ERR_ZDRV);
    const ZV_U32 none[] = {0, 0};
    EXPECT_EQ(ZVI_DpsResolveRel(words, none, 5, 1), ZV_OK);
    EXPECT_EQ(ZVI_DpsResolveRel(words, nullptr, 5, 1), ZV_OK);
}

/* ---- run-time sections -------------------------------------------------------------- */

class DpsSectionTest : public DpsLoadTest {
protected:
    void SetUp() override
    {
        DpsLoadTest::SetUp();
        ASSERT_TRUE(bring_up_firmware({image_of(32)}, 2, 65536));
        fill_code(2);
    }
    void TearDown() override
    {
        ZVI_DpsTestFailSectionCopy(0);
        DpsLoadTest::TearDown();
    }

    /* n data words and a relocation list over them. */
    std::vector<ZV_U32> words_ = {0x77, 6, 0x00000055u, 0xFF7FFF80u, 0x00003F80u, 0x0000F07Fu, 0x000FFFF0u, 0xABCDEF01u};
    std::vector<ZV_U32> relocations_ = {5, 0x100,         /* count, link base */
                                        0, 4, 0x10,       /* word 0: type 4 */
                                        1, 4, 0,          /* word 1: type 4 */
                                        2, 3, 0,          /* word 2: type 3 */
                                        3, 2, 0,          /* word 3: type 2 */
                                        5, 0, 0x99};      /* word 5: type 0 */

    ZV_status commit(ZV_U32 pc, ZV_U32 n)
    {
        ZVI_dps_section section{words_.data(), relocations_.data()};
        return ZVI_DpsSectionCommit(0, &section, pc << 16 | n);
    }
};

/* Each group gets the section relocated once for its code address, from the
   caller's words as given; the caller's words come back unchanged. */
TEST_F(DpsSectionTest, EveryGroupGetsTheSameOnceRelocatedCode)
{
    const std::vector<ZV_U32> given = words_;
    const ZV_U32 pc = 0x1101;
    ASSERT_EQ(commit(pc, 6), ZV_OK);
    EXPECT_EQ(words_, given);

    const ZV_U32 t = pc - 0x100; /* 0x1001 */
    const std::vector<ZV_U32> expected = {
        0x00000055u | ((t + 0x10) & 0xFFFF) << 7,           /* type 4 on an empty field */
        0xFF000000u | ((0xFFFF + t) & 0xFFFF) << 7,         /* type 4 wraps */
        ((0x7F + t) & 0x7F) << 7 | (((0x7F + t) >> 7) & 1) << 21, /* type 3 */
        0x0000F07Fu | (t & 0x1F) << 7,                      /* type 2 on an empty field */
        0x000FFFF0u,
        0xABCDEF01u,
    };
    for (unsigned g = 0; g < 2; ++g) {
        expect_code(g, pc, expected);
        expect_code(g, pc + 6, std::vector<ZV_U32>(8, kPad));
        EXPECT_EQ(code_memory().word(g, pc + 14), kUntouched);
        EXPECT_EQ(code_memory().address_writes(g), std::vector<ZV_U32>{pc});
    }
}

TEST_F(DpsSectionTest, PlacementBounds)
{
    struct Case {
        ZV_U32 pc, n;
        ZV_U32 code;
    };
    const Case cases[] = {
        {65536 - 1 - 6, 6, 0},          /* pc + n = S - 1: the filler takes the last word */
        {65536 - 6, 6, ZV_ERR_ZDRV},    /* pc + n = S */
        {0xFFFF, 0xFFFF, ZV_ERR_ZDRV},
        {0x200, 7, ZV_ERR_ZDRV},        /* more words than the section holds */
        {0x200, 0, 0},                  /* nothing but the filler */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "pc " << c.pc << " n " << c.n);
        code_memory().reset();
        const std::vector<ZV_U32> given = words_;
        const ZV_status s = commit(c.pc, c.n);
        EXPECT_EQ(words_, given);
        if (c.code == 0) {
            EXPECT_EQ(s, ZV_OK);
            EXPECT_EQ(code_memory().data_writes(1), c.n + std::min<ZV_U32>(8, 65536 - c.pc - c.n));
            EXPECT_EQ(code_memory().dropped(1), 0u);
        } else {
            EXPECT_EQ(s, ZV_STATUS_ERROR_BITS | c.code);
            EXPECT_EQ(code_memory().data_writes(0) + code_memory().data_writes(1), 0u);
            EXPECT_TRUE(code_memory().address_writes(0).empty());
        }
    }
}

TEST_F(DpsSectionTest, AnInvalidRelocationWritesNothingAndGivesTheWordsBack)
{
    relocations_[0] = 6;
    relocations_.insert(relocations_.end(), {4, 5, 0}); /* word 4: type 5 */
    const std::vector<ZV_U32> given = words_;
    EXPECT_EQ(commit(0x300, 6), ZV_STATUS_ERROR_BITS | ZV_ERR_ZDRV);
    EXPECT_EQ(words_, given);
    EXPECT_EQ(code_memory().data_writes(0) + code_memory().data_writes(1), 0u);
}

TEST_F(DpsSectionTest, NoWorkingCopyMeansNoLoad)
{
    ZVI_DpsTestFailSectionCopy(1);
    const std::vector<ZV_U32> given = words_;
    EXPECT_EQ(commit(0x300, 6), ZV_STATUS_ERROR_BITS | ZV_ERR_RESOURCE_ALLOCATION);
    EXPECT_EQ(words_, given);
    EXPECT_EQ(code_memory().data_writes(0) + code_memory().data_writes(1), 0u);
}

} // namespace
