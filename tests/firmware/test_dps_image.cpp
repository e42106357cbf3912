// The stand-in firmware and its builder: the bytes they write against the
// image framing, and the bounded walk the driver reads images with.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/features/zvi_dps_image.h"
#include "firmware/dps_image_builder.h"
#include "zdrv_firmware.h"

namespace {

using Bytes = std::vector<ZV_U8>;

TEST(DpsImageBuilder, WritesSectionsBigEndianAndEndsWithTheMarker)
{
    auto b = zvdps::ImageBuilder()
                 .version(0x01020304)
                 .feature(0)
                 .feature(33)
                 .feature(255)
                 .identity_code({0xA0B0C0D0})
                 .section(0x0123, {0xDEADBEEF, 0x00000001})
                 .identity_position(1);
    const Bytes expected = {
        0x00, 0x00, 0x01, 0x23, 0x00, 0x00, 0x00, 0x02, // section at 0x123, 2 words
        0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x00, 0x00, 0x01, //
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, // identity section at 0, 10 words
        0x01, 0x02, 0x03, 0x04,                         // version
        0x00, 0x00, 0x00, 0x01,                         // features 0-31: feature 0
        0x00, 0x00, 0x00, 0x02,                         // features 32-63: feature 33
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // features 64-127
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // features 128-191
        0x00, 0x00, 0x00, 0x00,                         // features 192-223
        0x80, 0x00, 0x00, 0x00,                         // features 224-255: feature 255
        0xA0, 0xB0, 0xC0, 0xD0,                         // identity code
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // end marker
    };
    EXPECT_EQ(b.image(), expected);
}

TEST(DpsImageBuilder, ImageWithoutIdentityIsItsSectionsAndTheMarker)
{
    auto b = zvdps::ImageBuilder().without_identity().section(7, {1}).section(9, {2, 3});
    const std::vector<ZV_U32> expected = {7, 1, 1, 9, 2, 2, 3, 0, 0};
    EXPECT_EQ(b.words(), expected);
    EXPECT_EQ(zvdps::ImageBuilder().without_identity().words(), (std::vector<ZV_U32>{0, 0}));
}

TEST(DpsImageBuilder, PcTableHasOneEntryPerIdUpToTheHighestThenTheTerminator)
{
    auto b = zvdps::ImageBuilder().entry(3, 0x120).entry(1, 0x44);
    EXPECT_EQ(b.pc_table(), (std::vector<ZV_U16>{0, 0x44, 0, 0x120, 0xFFFF}));
    EXPECT_EQ(zvdps::ImageBuilder().pc_table(), (std::vector<ZV_U16>{0xFFFF}));
    EXPECT_THROW(zvdps::ImageBuilder().entry(0, 0xFFFF), std::invalid_argument);
    EXPECT_THROW(zvdps::ImageBuilder().feature(256), std::out_of_range);
    EXPECT_THROW(zvdps::ImageBuilder().section(1, {}), std::invalid_argument);
}

// The arrays linked into the test programs are what the builder makes of the
// stand-in, so the generated source in the tree is current.
TEST(DpsStandin, LinkedArraysAreTheBuildersStandin)
{
    const zvdps::ImageBuilder b = zvdps::standin();
    const Bytes image = b.image();
    ASSERT_EQ(image.size(), sizeof dps_ProgramImage);
    EXPECT_EQ(0, std::memcmp(image.data(), dps_ProgramImage, image.size()))
        << "regenerate sim/firmware/dps_image.cpp with dps_image_gen";

    const std::vector<ZV_U16> pcs = b.pc_table();
    ASSERT_EQ(pcs.size(), DPS_PC_TABLE_ENTRIES);
    EXPECT_EQ(0, std::memcmp(pcs.data(), dps_PC_Table_Init, sizeof dps_PC_Table_Init));
}

TEST(DpsStandin, OneSectionAtZeroOfferingEveryFeatureAndEveryEntryPoint)
{
    const ZV_U8 *image = dps_ProgramImage;
    // Read the way the driver does, on this host.
    EXPECT_EQ(zvi::dps::word(image, 0), 0u);                        // load address
    const ZV_U32 n = zvi::dps::word(image, 1);
    EXPECT_EQ(n, 16u + 2 * 123);
    EXPECT_EQ(zvi::dps::word(image, 2), zvdps::kStandinVersion);
    for (ZV_U32 w = 0; w < 8; ++w)
        EXPECT_EQ(zvi::dps::word(image, 3 + w), 0xFFFFFFFFu) << "bitmap word " << w;
    EXPECT_EQ(zvi::dps::word(image, 2 + n + 1), 0u) << "end marker";
    EXPECT_EQ((2 + n + 2) * 4, sizeof dps_ProgramImage);
    // Bytes, not host words: the first data word is 00 00 00 01 on every host.
    EXPECT_EQ(dps_ProgramImage[8], 0x00);
    EXPECT_EQ(dps_ProgramImage[11], 0x01);

    for (unsigned id = 0; id < 123; ++id) {
        const ZV_U16 pc = dps_PC_Table_Init[id];
        EXPECT_NE(pc, 0) << id;
        EXPECT_GE(pc, zvdps::kIdentityWords) << "entry point inside the identity block";
        EXPECT_LT(pc, n) << "entry point beyond the image";
        EXPECT_EQ(zvi::dps::word(image, 2 + pc), zvdps::kPadWord);
    }
    EXPECT_EQ(dps_PC_Table_Init[123], 0xFFFF);
}

// ---- the driver's walk -----------------------------------------------------

struct Visited {
    ZV_U32 at, address, count;
    bool operator==(const Visited &) const = default;
};

std::vector<Visited> walk_all(const std::vector<ZV_U8> &image, ZV_U32 bound, zvi::dps::WalkResult *result)
{
    std::vector<Visited> seen;
    *result = zvi::dps::walk(image.data(), bound, [&](const zvi::dps::Section &s) {
        seen.push_back({s.at, s.address, s.count});
        return true;
    });
    return seen;
}

TEST(DpsWalk, VisitsEverySectionInOrderUpToTheMarker)
{
    const Bytes image = zvdps::ImageBuilder().without_identity().section(5, {1, 2, 3}).section(0, {4}).image();
    zvi::dps::WalkResult r;
    auto seen = walk_all(image, 0x10000, &r);
    EXPECT_EQ(seen, (std::vector<Visited>{{0, 5, 3}, {5, 0, 1}}));
    EXPECT_EQ(r.end, zvi::dps::WalkEnd::marker);
    EXPECT_EQ(r.at, 8u);
}

// Each image is exactly as long as its words, so reading past it is caught by
// the address sanitizer.
TEST(DpsWalk, StopsBeforeSectionsThatPassTheCodeMemorySize)
{
    struct Case {
        const char *what;
        std::vector<ZV_U32> words;
        ZV_U32 bound;
        size_t visited;
        ZV_U32 stop_at;
    } cases[] = {
        {"a section exactly the size of code memory", {0, 4, 1, 2, 3, 4, 0, 0}, 4, 1, 6},
        {"a header claiming more than code memory", {9, 0x7FFFFFFF}, 4, 0, 0},
        {"sections that together pass code memory", {0, 3, 1, 2, 3, 8, 2, 4, 5}, 4, 1, 5},
        {"a header whose count would wrap the sum", {0, 3, 1, 2, 3, 8, 0xFFFFFFFF}, 4, 1, 5},
    };
    for (const Case &c : cases) {
        zvi::dps::WalkResult r;
        auto seen = walk_all(zvdps::to_bytes(c.words), c.bound, &r);
        EXPECT_EQ(seen.size(), c.visited) << c.what;
        EXPECT_EQ(r.at, c.stop_at) << c.what;
        EXPECT_EQ(r.end, c.visited == 1 && c.stop_at == 6 ? zvi::dps::WalkEnd::marker : zvi::dps::WalkEnd::bound)
            << c.what;
    }
}

} // namespace
