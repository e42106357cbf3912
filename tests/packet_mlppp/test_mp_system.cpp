// The multilink PPP system: creation checks, what a failed create leaves,
// the feature records and the commit's areas and resource bases.
#include <gtest/gtest.h>

#include "hardware/zelvane3/zvi_hw_ta.h"
#include "mlppp_fixture.h"

namespace {

/* A chip after system init, no multilink system yet. */
class MpSystem : public SystemTest {
protected:
    // SetUp passes this context to sys_init, so the buses mp_buses adds are there before any test
    // asks for a multilink system. Adding them afterwards would have no effect on the chip already
    // initialized.
    ZV_context default_context() override
    {
        ZV_context ctx = SystemTest::default_context();
        mp_buses(ctx);
        return ctx;
    }
    void SetUp() override
    {
        SystemTest::SetUp();
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    }
    // A configuration the create accepts as it stands. Each refusal case spoils one field of it,
    // so the error can be put down to that field alone.
    static ZV_mp config(ZV_U16 bundles = 10, ZV_U16 links = 20)
    {
        ZV_mp c{};
        c.max_bundles = bundles;
        c.max_links = links;
        c.buffer_size = 128;
        c.num_buffers = 8;
        c.num_bds = 8;
        c.max_seq_bds = 32;
        c.iw_bkgnd = 1;
        c.clock_rate = 8000;
        c.clock_divider = 1;
        c.iw_limits[0] = c.iw_limits[1] = 16;
        return c;
    }
    // Switches firmware feature f in each of the four possible image records, skipping those that
    // are absent or have no bitmap. The bitmap is made of 32-bit words: feature 66 is bit 2 of
    // word 2, feature 52 is bit 20 of word 1.
    static void feature(ZV_U32 f, bool on)
    {
        auto c = zvi::ChipContext::of(0);
        for (ZV_U32 g = 0; g < 4; g++)
            if (ZVI_firmware_image_record *r = c.find<zvi::slot::Zelhive>(g); r && r->feature_bitmap)
                r->feature_bitmap[f / 32] = on ? r->feature_bitmap[f / 32] | (1u << (f % 32))
                                               : r->feature_bitmap[f / 32] & ~(1u << (f % 32));
    }
    static constexpr ZV_status err(ZV_U32 code) { return ZV_STATUS_OF(code); }
    static ZVI_mp_system *sys() { return zvi::find<zvi::slot::Mlppp>(0); }
};

constexpr ZV_handle kSystem = 0x8C500027u;

TEST_F(MpSystem, RefusedCreatesLeaveNoSystem)
{
    struct Case {
        const char *what;
        void (*change)(ZV_mp &);
        ZV_U32 code;
    };
    const Case cases[] = {
        {"mode 5", [](ZV_mp &c) { c.mode = 5; }, ZV_ERR_CONFIG},
        {"no bundles", [](ZV_mp &c) { c.max_bundles = 0; }, ZV_ERR_CONFIG},
        {"85 bundles in TPT mode", [](ZV_mp &c) { c.max_bundles = 85; }, ZV_ERR_CONFIG},
        {"no links", [](ZV_mp &c) { c.max_links = 0; }, ZV_ERR_CONFIG},
        {"more links than link ids", [](ZV_mp &c) { c.max_links = 513; }, ZV_ERR_CONFIG},
        {"clock divider 0", [](ZV_mp &c) { c.clock_divider = 0; }, ZV_ERR_CONFIG},
        {"not on the background task", [](ZV_mp &c) { c.iw_bkgnd = 0; }, ZV_ERR_MP_REQUIRES_IW_BKGND},
    };
    // A fresh configuration for each row, and no system between rows. If one refused create left
    // its record behind, the next row would answer ZV_ERR_DUPLICATE instead of its own code.
    for (const Case &k : cases) {
        zdrv_test::ErrorCapture errors;
        ZV_mp c = config();
        k.change(c);
        EXPECT_EQ(err(k.code), ZV_MpSystemCreate(0, &c)) << k.what;
        EXPECT_EQ(nullptr, sys()) << k.what;
        EXPECT_EQ(0u, ZVI_MpBundlesGet(0)) << k.what;
        EXPECT_EQ(0u, ZVI_MpMcmpClassesGet(0)) << k.what;
    }
    ZV_mp c = config();
    EXPECT_EQ(kSystem, ZV_MpSystemCreate(0, &c));
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_DUPLICATE), ZV_MpSystemCreate(0, &c));
    // The refused second create must leave the first system's bundle count as it was.
    EXPECT_EQ(10u, ZVI_MpBundlesGet(0));
}

TEST_F(MpSystem, BundleBoundFollowsTheFirmware)
{
    struct Case {
        bool tpt_mode, bounded;
        ZV_U16 bundles;
        bool accepted;
    };
    // The accepted row has to stay last: it creates the system, and any create after it would be
    // refused as a duplicate whatever its bundle count. With the bound on and TPT mode off, 33 is
    // refused and 32 is accepted.
    const Case cases[] = {
        {true, true, 85, false}, {false, true, 33, false}, {false, false, 257, false},
        {false, true, 32, true},
    };
    for (const Case &k : cases) {
        zdrv_test::ErrorCapture errors;
        feature(66, k.tpt_mode);
        feature(52, k.bounded);
        ZV_mp c = config(k.bundles);
        EXPECT_EQ(k.accepted, !ZV_ERROR_P(ZV_MpSystemCreate(0, &c))) << k.bundles;
    }
    EXPECT_EQ(32u, ZVI_MpBundlesGet(0));
}

// The accepting side of the TPT limit: 84 passes here, while 85 is refused in the tests above.
TEST_F(MpSystem, TptModeAcceptsEightyFour)
{
    ZV_mp c = config(84);
    EXPECT_EQ(kSystem, ZV_MpSystemCreate(0, &c));
}

TEST_F(MpSystem, MulticlassCountIsCheckedFirst)
{
    // Committing first puts the driver in a state where no create can succeed, so the code that
    // comes back shows which check ran first.
    ASSERT_TRUE(commit());
    zdrv_test::ErrorCapture errors;
    for (ZV_U32 n : {0u, 17u}) {
        ZV_mcmp_system c{config(), n};
        /* After the commit: the count answers before the life-cycle state. */
        EXPECT_EQ(err(ZV_ERR_MP_BAD_MCMP_NUM_CLASSES), ZV_McmpSystemCreate(0, &c)) << n;
    }
    // Four classes pass the count check, so this call gets as far as the life-cycle state and is
    // refused there.
    ZV_mcmp_system c{config(), 4};
    EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_McmpSystemCreate(0, &c));
    // The missing configuration is reported even after the commit, so the pointer is tested ahead
    // of the state too.
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_MpSystemCreate(0, nullptr));
}

TEST_F(MpSystem, FeaturesNeedASystem)
{
    ZV_feature_mp_single_link single{1, 1};
    ZV_feature_mp_high_performance hp{0};
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_MLPPP_UNINITIALIZED), ZV_FeatureInit(kSystem, ZV_FEATURE_MP_SINGLE_LINK, &single));
        EXPECT_EQ(err(ZV_ERR_MLPPP_UNINITIALIZED), ZV_FeatureInit(kSystem, ZV_FEATURE_MP_HIGH_PERFORMANCE, &hp));
    }
    ZV_mp c = config();
    ASSERT_EQ(kSystem, ZV_MpSystemCreate(0, &c));
    EXPECT_EQ(ZV_OK, ZV_FeatureInit(kSystem, ZV_FEATURE_MP_SINGLE_LINK, &single));
    EXPECT_EQ(ZV_OK, ZV_FeatureInit(kSystem, ZV_FEATURE_MP_HIGH_PERFORMANCE, &hp));
    EXPECT_EQ(1u, sys()->single_link[0]);
    EXPECT_EQ(1u, sys()->single_link[1]);
    // The feature records do not assign a TGU. It stays unset until the commit, and MpAreas checks
    // that it is granted there.
    EXPECT_EQ(ZVI_MP_TGU_UNSET, sys()->head.tgu);
    ASSERT_TRUE(commit()) << std::hex << status();
    /* The commit runs the system in high-performance mode whatever the record said. */
    EXPECT_EQ(1u, sys()->high_performance);
}

// One system size and the byte counts its commit must give to four areas. The prefix area is not
// listed because its size is the same for every row.
struct AreaCase {
    ZV_U32 classes;
    ZV_U16 bundles, links;
    ZV_U32 state, link, hp_bundles, hp_sequence;
};

class MpAreas : public MpSystem, public testing::WithParamInterface<AreaCase> {};

TEST_P(MpAreas, CommitLaysOutTheAreas)
{
    const AreaCase &k = GetParam();
    ZV_mcmp_system c{config(k.bundles, k.links), k.classes};
    // A single-class row goes through the plain create, which sees only the embedded mp part, and
    // must still report one class after the commit.
    ASSERT_EQ(kSystem, k.classes == 1 ? ZV_MpSystemCreate(0, &c.mp) : ZV_McmpSystemCreate(0, &c));
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZVI_mp_system &s = *sys();
    EXPECT_EQ(k.state, s.state.bytes);
    EXPECT_EQ(k.link, s.link_area.bytes);
    EXPECT_EQ(k.hp_bundles, s.hp_bundles.bytes);
    EXPECT_EQ(k.hp_sequence, s.hp_sequence.bytes);
    EXPECT_EQ(2097152u, s.prefix.bytes);
    EXPECT_EQ(k.classes, ZVI_MpMcmpClassesGet(0));
    /* The receive thread: its TGU granted, the FIFO it reads in byte 0 of the state area. */
    EXPECT_NE(ZVI_MP_TGU_UNSET, s.head.tgu);
    EXPECT_EQ(s.head.rx_fifo, zvl_be_load8(s.state.host));
    /* The firmware finds the areas through the thread-arbiter bases. */
    const ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(0);
    ASSERT_NE(nullptr, ta);
    // Each pair is a resource base number and the bus address expected in it. The low five bits
    // are masked off the register only, so an area not aligned to 32 bytes would fail the
    // comparison.
    for (auto [k2, bus] : {std::pair{233u, s.state.bus}, {234u, s.link_area.bus}, {241u, s.prefix.bus},
                           {313u, s.hp_bundles.bus}, {314u, s.hp_sequence.bus}}) {
        EXPECT_EQ(bus, ZVI_TaResBGet(ta, k2) & ~31u) << k2; /* the low bits name the bus */
    }
}

// The link sizes can be followed by hand. One class takes 20 links * 32 bytes = 640. Four classes
// take 4 * 16384 - 492 * 32 = 49792, which is three full strides of 512 links plus 640 bytes for
// the last class, cut to its 20 links.
INSTANTIATE_TEST_SUITE_P(Sizes, MpAreas,
                         testing::Values(AreaCase{1, 10, 20, 18436 + 2560, 640, 2560, 32768},
                                         AreaCase{4, 10, 20, 4 * 149504 + 4, 4 * 16384 - 492 * 32, 4 * 131072,
                                                  4 * 32768}));

} // namespace
