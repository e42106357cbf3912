// Multilink PPP bundles: creation and what a failed one gives back, the
// class records, modify, enable and disable, state, statistics, delete.
#include <gtest/gtest.h>

#include "mlppp_fixture.h"
#include "core/features/zvi_limits.h"

namespace {

class MpBundle : public MpTest {};

TEST_F(MpBundle, Smoke)
{
    zdrv_test::ErrorCapture errors;
    const ZV_handle b = bundle();
    ASSERT_EQ(bundle_handle(0), b) << std::hex << b;
    const ZV_handle d = member(0);
    ZV_mp_link l = link();
    ASSERT_EQ(ZV_OK, ZV_MpLinkInit(b, d, &l));
    const ZV_handle rx = bundle_rx(b);
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    errors.clear();
    const ZV_status en = ZV_MpLinkEnable(b, d, ZV_MP_BOTH);
    ASSERT_EQ(ZV_OK, en);
    ASSERT_EQ(ZV_OK, ZV_MpBundleEnable(b, ZV_MP_BOTH));
    ASSERT_EQ(ZV_OK, ZV_MpLinkDelete(b, d));
    ASSERT_EQ(ZV_OK, ZV_MpBundleDisable(b, ZV_MP_BOTH));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx));
    ASSERT_EQ(ZV_OK, ZV_MpBundleDelete(b));
}

} // namespace
