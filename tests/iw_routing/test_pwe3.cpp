// PWE3 through the real PWE3 module: the egress hash's size at the feature
// call and the IPv4 header a prefix carries (the rewrites of an ATM channel's
// entries are tested on real ATM channels, tests/atm/test_atm_pwe3.cpp).
#define ZVI_SOURCE "../tests/iw_routing/test_pwe3"
#include "iw_routing/routing_fixture.h"

#include <array>
#include <vector>

#include "core/system/zvi_modules.h"
#include "core/system/zvi_services.h"
#include "iw/pwe3/zvi_iw_pwe3_agg.h"
#include "zdrv_iw_pwe3.h"
#include "zdrv_system.h"

namespace {

class Pwe3 : public RoutingTest {};

TEST_F(Pwe3, EgressHashSizeIsANonZeroMultipleOf8192)
{
    ASSERT_TRUE(up());
    zdrv_test::ErrorCapture errors;
    for (ZV_U32 bad : {0u, 8193u, 4096u}) {
        ZV_feature_pwe3_hash h{bad};
        EXPECT_EQ(code(ZV_ERR_PWE3_HASH_CONFIG), ZV_FeatureInit(0, 30, &h)) << bad;
        EXPECT_EQ(nullptr, ZVI_RegistryIwPwe3Hash(0)) << bad;
    }
    ZV_feature_pwe3_hash h{8192};
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(0, 30, &h));
    ZV_feature_pwe3_hash later{16384};
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(0, 30, &later));
    ASSERT_NE(nullptr, ZVI_RegistryIwPwe3Hash(0));
    EXPECT_EQ(8192u, ZVI_RegistryIwPwe3Hash(0)->size) << "the first size stays";
}

/* The header's checksum: length and checksum fields zeroed, the 16-bit words
   summed with the carries folded in (not inverted). */
TEST_F(Pwe3, IpHeaderOfThePrefixIsPreparedInside)
{
    std::array<ZV_U8, 28> prefix{};
    const std::array<ZV_U8, 20> ip = {0x45, 0x00, 0x12, 0x34, 0xFF, 0xFF, 0x00, 0x00, 0xBA, 0xFF,
                                      0x55, 0x55, 0, 0, 0, 0, 0, 0, 0, 0};
    std::copy(ip.begin(), ip.end(), prefix.begin() + 8);
    ASSERT_EQ(ZV_OK, ZVI_IwPwe3IpChecksumPrepare(prefix.data(), 28, 8));
    /* 0x4500 + 0xFFFF + 0xBAFF = 0x1FFFE, folded 0xFFFF */
    EXPECT_EQ(0u, prefix[8 + 2] | prefix[8 + 3]) << "length cleared";
    EXPECT_EQ(0xFFu, prefix[8 + 10]);
    EXPECT_EQ(0xFFu, prefix[8 + 11]);

    zdrv_test::ErrorCapture errors;
    struct Case {
        ZV_U32 length, offset;
        ZV_U8 ihl_byte;
    };
    for (const Case &c : std::vector<Case>{{28, 9, 0x45}, {28, 28, 0x45}, {36, 8, 0x48}, {28, 8, 0x42}}) {
        std::array<ZV_U8, 40> p{};
        p[c.offset < 40 ? c.offset : 0] = c.ihl_byte;
        EXPECT_EQ(code(ZV_ERR_CONFIG), ZVI_IwPwe3IpChecksumPrepare(p.data(), c.length, c.offset))
            << c.length << " " << c.offset;
    }
}

} // namespace
