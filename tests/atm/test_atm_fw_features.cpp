// What the loaded firmware offers decides which ATM tables exist: UPC
// policing needs feature 20 or 84, PM tables feature 22, turnaround feature
// 83. Each is withdrawn from the simulated firmware in turn.
#include "atm/atm_channel_fixture.h"
#include "support/error_capture.h"
#include "zdrv_atm_core.h"

namespace {

// Each row pairs the firmware features to withdraw with the outcome expected of policing, PM and
// turnaround. Rows are filled by position, so reordering the three flags would silently swap
// expectations.
struct FeatureCase {
    const char *what;
    std::vector<unsigned> missing;
    bool policer, pm, turnaround;
};

class AtmFirmwareFeatureTest : public AtmChannelTest, public ::testing::WithParamInterface<FeatureCase> {};

TEST_P(AtmFirmwareFeatureTest, EachTableNeedsItsFeature)
{
    const FeatureCase &c = GetParam();
    ZV_status turnaround = ZV_OK;
    Setup s;
    s.missing = c.missing;
    s.pm_entries = 2;
    // The hook returns ZV_OK even if the turnaround init is refused; the init's own status goes
    // out through the reference capture and is compared below.
    s.before_commit = [&turnaround] {
        atm()->policer_limit[0] = 2;
        turnaround = ZV_FeatureInit(0, ZV_FEATURE_ATM_TURNAROUND_0, nullptr);
        return ZV_status{ZV_OK};
    };
    ASSERT_TRUE(ready(s));
    zdrv_test::ErrorCapture errors;

    EXPECT_EQ(c.policer, atm()->policer != nullptr);
    ZV_atm_upc_cbr cbr{1000, 50, 0, 0, 0};
    const ZV_handle upc = ZV_UpcTableCreate(0, 0, &cbr);
    if (c.policer) {
        EXPECT_FALSE(ZV_ERROR_P(upc)) << std::hex << upc;
    } else {
        // A missing policer shows up here as an uninitialized feature, whereas the PM create below
        // reports the firmware feature itself as unavailable.
        EXPECT_EQ(err(ZV_ERR_FEATURE_UNINITIALIZED), upc);
    }

    ZV_atm_pm pm{0, 0, 1, 32, 16, 0};
    const ZV_handle table = ZV_PmTableCreate(0, 1, &pm);
    if (c.pm) {
        EXPECT_FALSE(ZV_ERROR_P(table)) << std::hex << table;
    } else {
        EXPECT_EQ(err(ZV_ERR_DPS_FEATURE_UNAVAILABLE), table);
    }

    EXPECT_EQ(c.turnaround ? ZV_status{ZV_OK} : err(ZV_ERR_DPS_FEATURE_UNAVAILABLE), turnaround);
    EXPECT_EQ(c.turnaround, atm()->turnaround_table != 0);
    const ZV_handle rx = create(0, ZV_CHANNEL_AAL5, &aal5(0, 40));
    ASSERT_FALSE(ZV_ERROR_P(rx));
    ZV_atm_turnaround req{1, 0, 0};
    // Only the refusal is tested: with feature 83 present, the enable is not called at all.
    if (!c.turnaround) {
        EXPECT_EQ(err(ZV_ERR_FEATURE_UNINITIALIZED), ZV_AtmTurnaroundEnable(rx, &req));
    }
}

// Policing turns false only in the row that withdraws both 20 and 84; with {20} missing, 84 still
// carries it. The rows for 22 and 83 each clear one flag, showing that the tables do not depend on
// each other's features.
INSTANTIATE_TEST_SUITE_P(Firmware, AtmFirmwareFeatureTest,
                         ::testing::Values(FeatureCase{"every feature", {}, true, true, true},
                                           FeatureCase{"policing through feature 84 alone", {20}, true, true, true},
                                           FeatureCase{"policing through feature 20 alone", {84}, true, true, true},
                                           FeatureCase{"neither policing feature", {20, 84}, false, true, true},
                                           FeatureCase{"no feature 22", {22}, true, false, true},
                                           FeatureCase{"no feature 83", {83}, true, true, false}));

} // namespace
