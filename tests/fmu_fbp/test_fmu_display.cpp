// The FMU displays as text: what each prints from the registers, the
// dispatch by handle, and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/zvi_display.h"
#include "fmu/fmu_fixture.h"
#include "hardware/zelvane3/zvi_hw_fmu_display.h"
#include "zdrv_display.h"

namespace {

using zsim::Fmu;

// Each test puts known values into the simulated registers or the driver's records, runs one
// display function with its output redirected to memory, and checks the captured text. Where the
// layout itself matters the whole text is compared; elsewhere a search for single lines is enough.
// Numbers that the driver chooses at init, such as the shaping defaults, are read from fmu() when
// the expected text is built, so the tests follow them instead of fixing them.
class FmuDisplayTest : public FmuTest {
protected:
    void SetUp() override
    {
        FmuTest::SetUp();
        ASSERT_TRUE(up()) << std::hex << status();
    }
    /* What `show` prints. */
    template <typename F> std::string text(F show)
    {
        // Refilled with zeros on each call, so nothing from an earlier display survives and the
        // text ends at the first zero. A display that prints nothing therefore yields an empty
        // string.
        buffer_.assign(32768, '\0');
        // The destination keeps a raw pointer into buffer_, so the vector must not be resized
        // while show runs.
        const ZV_display_destination d = {0, nullptr, buffer_.data(), static_cast<ZV_U32>(buffer_.size())};
        ZVI_DumpInitialize(&d);
        show();
        // Detaches the display output from the buffer, so that a later print can't write into
        // memory that goes away with the fixture.
        const ZV_display_destination nowhere = {0, nullptr, nullptr, 0};
        ZVI_DumpInitialize(&nowhere);
        return std::string(buffer_.data());
    }
    std::vector<char> buffer_;
};

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

/* A timer index shows its global divider: 2048 + 16 i up to 128, then powers of two. */
TEST_F(FmuDisplayTest, RateShowsTheTimersGlobalDivider)
{
    // Both sides of the switch in the formula: 128 gives 2048 + 16 x 128 = 4096, and 129 is the
    // first doubling, 8192.
    for (auto [timer, global] : {std::pair{129u, 8192u}, std::pair{128u, 4096u}, std::pair{0u, 2048u}}) {
        // A field address is the group number shifted left by four, with the field number in the
        // low four bits. The timer index sits from bit 16 up in the data.
        model().set(Fmu::L3Fields, 40 << 4 | 7, timer << 16 | 3 << 8 | 3);
        const std::string t = text([] { ZVI_FmuHwDisplayL3Group(0, 0, 40); });
        char want[96];
        std::snprintf(want, sizeof want, " Min global divider      : 0x%08x (%u)\n", timer, global);
        EXPECT_TRUE(has(t, want)) << t;
        // The divider load is shown raw and then plus one in brackets: 3 gives (4), and 0 gives
        // (1) in the golden text below.
        EXPECT_TRUE(has(t, " Min private divider load: 0x00000003 (4)\n")) << t;
    }
}

TEST_F(FmuDisplayTest, L3GroupGoldenText)
{
    model().set(Fmu::L3Fields, 5 << 4 | 0, 0x100);
    model().set(Fmu::L3Fields, 5 << 4 | 1, 0x1FF);
    model().set_l3_entry_counter(5, 7);
    // 0x3A5 is 58 << 4 | 5: alpha 1 in the low four bits, alpha 2 above it.
    model().set(Fmu::L3Fields, 5 << 4 | 5, 0x3A5);           /* alpha 2 58, alpha 1 5 */
    // 0x1C9 is 7 << 6 | 1 << 3 | 1: the three flags in bits 6 to 8 over two three-bit base
    // selects.
    model().set(Fmu::L3Fields, 5 << 4 | 6, 0x1C9);           /* put disable, busy put, busy get, bases 1 / 1 */
    model().set(Fmu::L3Fields, 5 << 4 | 9, 1 << 12 | 2 << 9 | 100); /* byte shape, default 2 */
    // The L1 link is the low part, 17 or 0x11, and bit 9 is its enable.
    model().set(Fmu::L3Fields, 5 << 4 | 10, 1 << 9 | 17);
    const std::string t = text([] { ZVI_FmuHwDisplayL3Group(1, 0, 5); });
    char bsd[64];
    // The byte shape bit picks both the label and the table. The min side has it set and shows
    // bsd[2]; the max side has it clear and shows csd[0].
    std::snprintf(bsd, sizeof bsd, " Byte shaping default    : 0x00000002 (%d)\n", fmu().bsd[2]);
    char csd[64];
    std::snprintf(csd, sizeof csd, " Cell shaping default    : 0x00000000 (%d)\n", fmu().csd[0]);
    // Untouched fields are listed too, so a changed order, width or indent fails the test. Group
    // empty reads 1 although the entry counter is 7: the display doesn't derive one from the
    // other.
    const std::string want = std::string("\nDisplaying FMU L3 Group #5:\n") +
                             "     Fifo start address      : 0x00000100\n"
                             "     Fifo end address        : 0x000001ff\n"
                             "     Fifo entry counter      : 0x00000007\n"
                             "     Fifo byte counter       : 0x00000000\n"
                             "     Fifo max size/avg size  : 0x00000000\n"
                             "     Alpha1                  : 0x00000005\n"
                             "     Alpha2                  : 0x0000003a\n"
                             "     Base start select       : 0x00000001\n"
                             "     Base end select         : 0x00000001\n"
                             "     Busy get                : 0x00000001\n"
                             "     Busy put                : 0x00000001\n"
                             "     Put disable             : 0x00000001\n"
                             " Min global divider      : 0x00000000 (2048)\n"
                             " Min private divider load: 0x00000000 (1)\n"
                             "     Min private divider     : 0x00000000\n"
                             "     WRR load weight         : 0x00000000\n"
                             "     Min credit              : 0x00000000\n"
                             "     Min credit limit        : 0x00000064\n"
                             "     Byte shape              : 0x00000001\n" +
                             bsd +
                             "     Min credit L1 link      : 0x00000011\n"
                             "     Min credit L1 enable    : 0x00000001\n"
                             " Max global divider      : 0x00000000 (2048)\n"
                             " Max private divider load: 0x00000000 (1)\n"
                             "     Max private divider     : 0x00000000\n"
                             "     Max credit              : 0x00000000\n"
                             "     Max credit limit        : 0x00000000\n"
                             "     Byte shape              : 0x00000000\n" +
                             csd +
                             "     Max credit L1 link      : 0x00000000\n"
                             "     Max credit L1 enable    : 0x00000000\n"
                             "     Group empty             : 0x00000001\n"
                             "     WRED enable             : 0x00000000\n"
                             "     L3 min divider enable   : 0x00000000\n"
                             "     L3 max divider enable   : 0x00000000\n";
    EXPECT_EQ(want, t);
}

TEST_F(FmuDisplayTest, MaskShowsItsL1GroupsAndSelectMode)
{
    // Each word of the mask map covers 32 L1 groups. Bit 31 is the last of word 0, and bit 15 of
    // word 9 is group 9 x 32 + 15 = 303, so the test crosses words.
    model().set(Fmu::MaskMap, 3 << 4 | 0, 1u << 4 | 1u << 31);
    model().set(Fmu::MaskMap, 3 << 4 | 9, 1u << 15); /* group 303 */
    ASSERT_EQ(ZV_OK, ZVI_HwFmuFML1MSet(&fmu(), 3, ZVI_FMU_MIN_MAX));
    const std::string t = text([] { ZVI_FmuHwDisplayMask(0, 0, 3); });
    EXPECT_EQ("\n   Displaying FMU Mask #3:"
              "\n   L1 Groups Connected:\n"
              "      L1 group #4\n"
              "      L1 group #31\n"
              "      L1 group #303\n"
              "     \nMask Select mode: MIN_MAX\n",
              t);
}

TEST_F(FmuDisplayTest, DispatchByHandleAndCommand)
{
    // One argument serves as either a handle or a small command number, so the cases mix both. In
    // a shaping group handle the level sits from bit 20 up: level 4 turns 0xa8000001 into
    // 0xa8400001.
    struct Case {
        ZV_handle value;
        const char *first;
    };
    const Case cases[] = {
        {zvi::handle_make(ZVI_HANDLE_SHAPING_GROUP, 4, 0, 1), "\nDisplaying FMU info for shaping group handle 0xa8400001:"},
        {zvi::handle_make(ZVI_HANDLE_SHAPING_GROUP, 1, 0, 6), "\nDisplaying FMU info for shaping group handle 0xa8100006:"},
        {zvi::handle_make(ZVI_HANDLE_SHAPING_GROUP, 0, 0, 6), "\nDisplaying FMU info for shaping group handle 0xa8000006:"},
        {zvi::handle_make(ZVI_HANDLE_POOL, 0, 0, 1), "FMU display: unknown command"},
        {34, "FMU display: unknown command"},
        {ZVI_FMU_DISPLAY_GLOBALS, "\n\nDisplaying FMU Global registers"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first);
        const std::string t = text([&] { ZVI_FmuHwDisplay(0, 0, c.value); });
        // Position 0 means the text must start with the expected part, not merely contain it.
        EXPECT_EQ(0u, t.find(c.first)) << t;
    }
    // Level 1 in the handle leads to the L2 display, with the handle's index as the group number.
    EXPECT_TRUE(has(text([] { ZVI_FmuHwDisplay(0, 0, zvi::handle_make(ZVI_HANDLE_SHAPING_GROUP, 1, 0, 6)); }),
                    "\nDisplaying FMU L2 Group #6 (ZV_MODE_HW):\n"));
    EXPECT_TRUE(has(text([] { ZVI_FmuHwDisplay(0, 0, zvi::handle_make(ZVI_HANDLE_SHAPING_GROUP, 4, 0, 1)); }),
                    "FMU display: bad shaping group handle"))
        << "after the title, the refusal";
    // The same pool handle is an unknown command to the general dispatch but a bad handle here,
    // and no title comes before the refusal.
    EXPECT_EQ("FMU display: bad handle",
              text([] { ZVI_FmuHwDisplayHandle(0, 0, zvi::handle_make(ZVI_HANDLE_POOL, 0, 0, 1)); }));
}

/* A device on a mask shows the mask only; one without shows its L1 group. */
TEST_F(FmuDisplayTest, DeviceShowsItsMaskOrItsL1Group)
{
    const ZV_handle with = hier_device(0), without = hier_device(1);
    // Only the device records are changed, since the display takes its choice of mask or L1 group
    // from them.
    fdev(with).mask = 2;
    fdev(without).l1_group = 9;
    const std::string m = text([&] { ZVI_FmuHwDisplay(0, 0, with); });
    char head[80];
    std::snprintf(head, sizeof head, "\nDisplaying FMU info for device handle 0x%08x:", with);
    EXPECT_EQ(0u, m.find(head)) << m;
    EXPECT_TRUE(has(m, "Displaying FMU Mask #2:"));
    // The absence checks matter as much as the matches: they show that the two displays exclude
    // each other.
    EXPECT_FALSE(has(m, "Displaying FMU L1 Group"));
    const std::string l = text([&] { ZVI_FmuHwDisplay(0, 0, without); });
    EXPECT_TRUE(has(l, "\nDisplaying FMU L1 Group #9:\n"));
    EXPECT_FALSE(has(l, "Mask"));
}

TEST_F(FmuDisplayTest, L1GroupShowsItsChildrenAndEntryCounter)
{
    // The entry counter is 33 bits wide and split over two fields: field 1 holds the low 32 bits
    // and field 8 the top one, which together give 0x189abcdef.
    model().set(Fmu::L1Fields, 7 << 4 | 1, 0x89ABCDEF);
    model().set(Fmu::L1Fields, 7 << 4 | 8, 1);
    // Links L2 group 33, which lies beyond the first 32, so the listing has to look past one word
    // of children.
    ASSERT_EQ(ZV_OK, ZVI_HwFmuL1GCRSet(&fmu(), 7, 33, 1));
    ASSERT_EQ(ZV_OK, ZVI_HwFmuL1GRSet(&fmu(), 7, 0, ZVI_FMU_WFQ_WRR));
    const std::string t = text([] { ZVI_FmuHwDisplayL1Group(0, 0, 7); });
    EXPECT_TRUE(has(t, " L2 select mode          : WFQ_WRR\n")) << t;
    EXPECT_TRUE(has(t, "     Entry counter (33 bit)  : 0x189abcdef\n")) << t;
    EXPECT_TRUE(has(t, "\n    L2 Groups Connected:\n        L2 group #33\n")) << t;
    EXPECT_TRUE(has(t, " Group empty             : 0x00000001\n")) << t;
}

TEST_F(FmuDisplayTest, GlobalsShowBasesAndDefaults)
{
    // The setter takes 8-byte units and the display shows bytes: 0x12340 x 8 = 0x91a00 and 0x200 x
    // 8 = 0x1000.
    ASSERT_EQ(ZV_OK, ZVI_HwFmuFMBXAndFMOXSet(&fmu(), 2, 0x12340, 0x200));
    // The bus number given to base 2 is what the display prints as SIU.
    ASSERT_EQ(ZV_OK, ZVI_HwFmuBaseBusSet(0, 2, 3));
    const std::string t = text([] { ZVI_FmuHwDisplayGlobals(0, 0); });
    EXPECT_TRUE(has(t, "Base [2]: Address: 0x00091a00, Offset: 0x01000, SIU 0x3\n")) << t;
    char l1[256];
    std::snprintf(l1, sizeof l1, " L1 BSD Increment:  [0] %d  [1] %d ", fmu().bsd[0], fmu().bsd[1]);
    EXPECT_TRUE(has(t, l1)) << t;
    EXPECT_TRUE(has(t, " L3 CSD Increment:  [0] ")) << t;
    EXPECT_TRUE(has(t, " L1 BSD Decrement:  [0] 0  [1] 0 ")) << t;
    EXPECT_TRUE(has(t, " [4]: 0x00000000\n")) << t;
}

/* An index beyond its level: "Assert Failed", ZV_ERR_ZDRV, and nothing shown. */
TEST_F(FmuDisplayTest, IndexBeyondItsLevelShowsNothing)
{
    zdrv_test::ErrorCapture errors;
    // The count is itself the first index out of range.
    const ZV_U32 l2 = fmu().l2_count;
    // Empty text means that the index is checked before the title is printed.
    EXPECT_EQ("", text([&] { ZVI_FmuHwDisplayL2Group(0, 0, l2); }));
    EXPECT_EQ("", text([] { ZVI_FmuHwDisplayL1Block(0, 0, zvi::handle_make(ZVI_HANDLE_SHAPING_GROUP, 2, 0, 5)); }));
    EXPECT_EQ("", text([] { ZVI_FmuHwDisplayMask(0, 0, 16); }));
    // One error for each of the three refused indexes. The chip without an FMU comes after this
    // count, so it plays no part in it.
    EXPECT_EQ(3u, errors.count(ZV_ERR_ZDRV));
    EXPECT_EQ("", text([] { ZVI_FmuHwDisplayGlobals(0, 3); })); /* no FMU on chip 3 */
}

} // namespace
