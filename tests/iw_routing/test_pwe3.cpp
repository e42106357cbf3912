// PWE3 through the real PWE3 module: the egress hash's size at the feature
// call, the IPv4 header a prefix carries, and the rewrites of an AAL0
// transmit channel's TCPT entry. The ATM module is not built: one ATM
// transmit channel stands in for it behind its row's position.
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

/* The one ATM transmit channel the stand-in row knows. */
struct Pwe3AtmChannel {
    ZV_handle handle = 0x08000005u; /* class 2, subtype 0 */
    bool disabled = true;
    std::array<ZV_U8, 32> tcpt{};
    std::array<ZV_U8, 4> header{};
    ZV_handle bound = 0;
    std::array<ZV_U8, 32> tx_entry{};
};
Pwe3AtmChannel g_pwe3_atm;

ZV_status pwe3_atm_standin(ZV_handle channel, ZV_U32 item, uintptr_t *value)
{
    Pwe3AtmChannel &c = g_pwe3_atm;
    if (channel != c.handle)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    switch (item) {
    case ZVI_ATM_PWE3_DISABLED: *value = c.disabled ? 1 : 0; return ZV_OK;
    case ZVI_ATM_PWE3_PARAMETERS: *value = reinterpret_cast<uintptr_t>(c.tcpt.data()); return ZV_OK;
    case ZVI_ATM_PWE3_HEADER: *value = reinterpret_cast<uintptr_t>(c.header.data()); return ZV_OK;
    case ZVI_ATM_PWE3_BOUND: *value = reinterpret_cast<uintptr_t>(&c.bound); return ZV_OK;
    case ZVI_ATM_PWE3_TX_TABLE: *value = reinterpret_cast<uintptr_t>(c.tx_entry.data()); return ZV_OK;
    default: *value = 0; return ZV_OK;
    }
}

class Pwe3 : public RoutingTest {
protected:
    void SetUp() override
    {
        RoutingTest::SetUp();
        g_pwe3_atm = Pwe3AtmChannel{};
        atm_row_.name = "ATM stand-in";
        atm_row_.services.atm_pwe3_channel = pwe3_atm_standin;
        atm_.emplace(ZVI_MODULE_ATM, &atm_row_);
    }
    void TearDown() override
    {
        atm_.reset();
        RoutingTest::TearDown();
    }
    static ZV_U32 control() { return zvl_be_load32(reinterpret_cast<uintptr_t>(g_pwe3_atm.tcpt.data()) + 8); }
    static void control(ZV_U32 v) { zvl_be_store32(reinterpret_cast<uintptr_t>(g_pwe3_atm.tcpt.data()) + 8, v); }
    static ZV_U32 header() { return zvl_be_load32(reinterpret_cast<uintptr_t>(g_pwe3_atm.header.data())); }
    static void header(ZV_U32 v) { zvl_be_store32(reinterpret_cast<uintptr_t>(g_pwe3_atm.header.data()), v); }

    ZVI_module_ops atm_row_{};
    std::optional<zvi::ModuleOverride> atm_;
};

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

TEST_F(Pwe3, Aal0TransmitParametersByEncapsulationAndHeaderMode)
{
    ASSERT_TRUE(up());
    constexpr ZV_U32 kH = 0x12345678u;
    constexpr ZV_U32 kOn = 1u << 22;
    constexpr ZV_U32 kOld = kOn | 0x002E08C0u; /* every bit the update clears, set */
    struct Case {
        ZV_U32 e, r, error, added, header;
    };
    const std::vector<Case> cases = {
        {0, 0, ZV_OK, 0, 0},
        {0, 2, ZV_OK, 1u << 17, kH & 0xFFF00000u},
        {0, 3, ZV_OK, 3u << 17, kH & 0xFFFFFFF0u},
        {1, 0, ZV_OK, (7u << 17) | (1u << 21), kH & 0xFFFFFFF0u},
        {2, 0, ZV_OK, (1u << 17) | (1u << 19), kH & 0xFFF00000u},
        {2, 1, ZV_OK, 7u << 17, kH & 0xFFFFFFF0u},
        {4, 0, ZV_OK, 0x10240880u, kH},
        {0, 1, ZV_ERR_PWE3_HEADER_REPLACE_MODE, 0, 0},
        {1, 1, ZV_ERR_PWE3_HEADER_REPLACE_MODE, 0, 0},
        {2, 2, ZV_ERR_PWE3_HEADER_REPLACE_MODE, 0, 0},
        {3, 0, ZV_ERR_PWE3_ENCAPSULATION_MODE, 0, 0},
        {5, 0, ZV_ERR_PWE3_ENCAPSULATION_MODE, 0, 0},
    };
    zdrv_test::ErrorCapture errors;
    for (const Case &c : cases) {
        control(kOld);
        header(kH);
        const ZV_status s = ZVI_IwPwe3AtmAal0TcptUpdate(g_pwe3_atm.handle, c.e, c.r);
        EXPECT_EQ(c.error == ZV_OK ? ZV_status{ZV_OK} : code(c.error), s) << c.e << "/" << c.r;
        if (c.error != ZV_OK) {
            EXPECT_EQ(kOld, control()) << c.e << "/" << c.r << ": nothing written";
            EXPECT_EQ(kH, header());
            continue;
        }
        EXPECT_EQ((kOld & 0xFFD1F73Fu) | c.added, control()) << c.e << "/" << c.r;
        EXPECT_EQ(c.header, header()) << c.e << "/" << c.r;
    }

    /* the channel must be disabled, and the TCPT entry PWE3's */
    control(kOld);
    g_pwe3_atm.disabled = false;
    EXPECT_EQ(code(ZV_ERR_CH_NOT_DISABLED), ZVI_IwPwe3AtmAal0TcptUpdate(g_pwe3_atm.handle, 0, 0));
    g_pwe3_atm.disabled = true;
    control(kOld & ~kOn);
    EXPECT_EQ(code(ZV_ERR_CONFIG), ZVI_IwPwe3AtmAal0TcptUpdate(g_pwe3_atm.handle, 0, 0));
    EXPECT_EQ(code(ZV_ERR_CHANNEL), ZVI_IwPwe3AtmAal0TcptUpdate(0x08000006u, 0, 0));
}

} // namespace
