// Clock-recovery statistics: the 16-bit chip counters extended into the
// caller's record, the socket framers' ppb values, and the calls' checks on
// the TDM interface's registry.
#define ZVI_SOURCE "tests/clock_rec_dco"
#include "clock_rec_dco/clock_rec_dco_fixture.h"

#include <string>

#include "zvl_access.h"

namespace {

constexpr ZV_S32 kCrNotAvailable = ZV_CLOCK_REC_PPB_NOT_AVAILABLE;
constexpr ZV_U32 kCrStatsOffsets[7] = {0, 2, 8, 10, 16, 18, 24};

ZV_U64 cr_counter(const ZV_clock_rec_stats &s, ZV_U32 k) { return ZV_U64{s.counter[k][0]} << 32 | s.counter[k][1]; }

} // namespace

class ClockRecStats : public ClockRecDco {};

/* A counter below the half it replaces has wrapped: the next 0x10000 block, carried into the high word. */
TEST_F(ClockRecStats, CountersExtendAcrossTheirWrap)
{
    ZV_U32 c[2] = {0, 0};
    ZVI_ClockRecCounterExtend16(c, 0xFFF0);
    ZVI_ClockRecCounterExtend16(c, 0x0010);
    EXPECT_EQ(0u, c[0]);
    EXPECT_EQ(0x00010010u, c[1]);
    ZV_U32 d[2] = {2, 0xFFFFFFF0u};
    ZVI_ClockRecCounterExtend16(d, 5);
    EXPECT_EQ(3u, d[0]) << "carried";
    EXPECT_EQ(0x00000005u, d[1]);
    ZVI_ClockRecCounterExtend16(d, 5);
    EXPECT_EQ(3u, d[0]) << "no change, no wrap";
    EXPECT_EQ(0x00000005u, d[1]);
}

/* |N - D| x 10^9 / D signed by N < D; the ratios against the reference and the oscillator. */
TEST_F(ClockRecStats, SocketPpbValues)
{
    const ZV_U64 d = ZV_U64{64} << 32; /* 64.0 */
    const ZV_U32 diff = 49999950, osc = 50000000;
    ZV_clock_rec_stats s{};
    ZVI_ClockRecSocketPpb(0, d, &diff, &osc, 100000000, 100000000, &s);
    EXPECT_EQ(kCrNotAvailable, s.freq_offset_ppb) << "no divisor yet";
    EXPECT_EQ(kCrNotAvailable, s.diff_socket_ratio_ppb);
    EXPECT_EQ(kCrNotAvailable, s.osc_socket_ratio_ppb);

    const ZV_U64 n = d + (d >> 20); /* N above D by 1/2^20: 953 ppb */
    ZVI_ClockRecSocketPpb(d, n, &diff, &osc, 100000000, 100000000, &s);
    EXPECT_EQ(953, s.freq_offset_ppb);
    EXPECT_EQ(1000, s.diff_socket_ratio_ppb) << "5 x 10^16 / 49,999,950 - 10^9";
    EXPECT_EQ(0, s.osc_socket_ratio_ppb);
    ZVI_ClockRecSocketPpb(n, d, &diff, &osc, 100000000, 100000000, &s);
    EXPECT_EQ(-953, s.freq_offset_ppb) << "N below D";
    ZVI_ClockRecSocketPpb(d, ZV_U64{255} << 32, &diff, &osc, 100000000, 100000000, &s);
    EXPECT_EQ(kCrNotAvailable, s.freq_offset_ppb) << "a gap whose product would wrap";

    const ZV_U32 zero = 0;
    ZVI_ClockRecSocketPpb(d, d, &diff, &zero, 100000000, 100000000, &s);
    EXPECT_EQ(0, s.freq_offset_ppb);
    EXPECT_EQ(1000, s.diff_socket_ratio_ppb);
    EXPECT_EQ(kCrNotAvailable, s.osc_socket_ratio_ppb) << "no oscillator delta";
    ZVI_ClockRecSocketPpb(d, d, &zero, &osc, 100000000, 100000000, &s);
    EXPECT_EQ(kCrNotAvailable, s.diff_socket_ratio_ppb);
    EXPECT_EQ(kCrNotAvailable, s.osc_socket_ratio_ppb);
    ZVI_ClockRecSocketPpb(d, d, nullptr, nullptr, 100000000, 100000000, &s);
    EXPECT_EQ(0, s.freq_offset_ppb);
    EXPECT_EQ(kCrNotAvailable, s.diff_socket_ratio_ppb) << "no ratio record";
}

/* On the TDM interface (SBI kind): the registry, then the interface id; the counters accumulate and the socket
   values stay as the caller had them; reset zeroes the chip entry. */
TEST_F(ClockRecStats, StatisticsOfAnInterface)
{
    ASSERT_TRUE(tdm_line(0, 19, true));
    ZV_clock_rec_stats s{};
    s.freq_offset_ppb = 11, s.diff_socket_ratio_ppb = 12, s.osc_socket_ratio_ppb = 13;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CLOCK_REC_REGISTRY_UNDEFINED), ZV_ClockRecStatistics(0, 3, &s, 1));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CLOCK_REC_IF_ID_INVALID), ZV_ClockRecStatistics(0, 32, &s, 2));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CLOCK_REC_IF_ID_INVALID), ZV_ClockRecStatisticsReset(0, 32, 2));

    const ZVI_clock_rec_registry *r = ZVI_ClockRecRegistryGet(0, ZV_CESOP_PORT_IF_TDM);
    ASSERT_NE(nullptr, r);
    const uintptr_t e = ZVI_ClockRecStatsEntry(r, 3);
    ASSERT_NE(0u, e);
    for (ZV_U32 k = 0; k < 7; k++)
        zvl_be_store16(e + kCrStatsOffsets[k], static_cast<ZV_U16>(0xFFF0 + k));
    ASSERT_EQ(ZV_OK, ZV_ClockRecStatistics(0, 3, &s, 2));
    for (ZV_U32 k = 0; k < 7; k++)
        zvl_be_store16(e + kCrStatsOffsets[k], static_cast<ZV_U16>(0x10 + k));
    ASSERT_EQ(ZV_OK, ZV_ClockRecStatistics(0, 3, &s, 2));
    for (ZV_U32 k = 0; k < 7; k++)
        EXPECT_EQ(0x10010u + k, cr_counter(s, k)) << "counter " << k;
    EXPECT_EQ(11, s.freq_offset_ppb);
    EXPECT_EQ(12, s.diff_socket_ratio_ppb);
    EXPECT_EQ(13, s.osc_socket_ratio_ppb);

    ASSERT_EQ(ZV_OK, ZV_ClockRecStatisticsReset(0, 3, 2));
    for (ZV_U32 k = 0; k < 8; k++)
        EXPECT_EQ(0u, zvl_be_load32(e + 4 * k));
}

/* The displays: the registry and the interface under their headings; the timing display skips timing indexes
   below 64 (they have no RTP timestamp entry); a channel without CES shaping prints nothing and is refused. */
TEST_F(ClockRecStats, Displays)
{
    ASSERT_TRUE(tdm_line(0, 19, true));
    testing::internal::CaptureStdout();
    ZVI_ClockRecDisplay(0, 0);
    ZVI_ClockRecInterfaceDisplay(0, 0, 3, 0);
    const std::string all = testing::internal::GetCapturedStdout();
    std::size_t at = 0;
    for (const char *text : {"CESOP PORT INTERFACE = TDM", "CESOP CLOCK RECOVERY REGISTRY", "clock_rec_interfaces",
                             "reg_dco_clock", "CESOP PORT INTERFACE = TDM", "CESOP CLOCK RECOVERY INTERFACE REGISTRY",
                             "Operation Mode", "Timestamp Clock Divider", "CESOP CLOCK RECOVERY TABLE",
                             "DCO Bus Type", "CESOP CLOCK RECOVERY EXTENSION TABLE", "Divisor Reminder Limit"}) {
        const std::size_t found = all.find(text, at);
        ASSERT_NE(std::string::npos, found) << text;
        at = found;
    }
    EXPECT_EQ(std::string::npos, all.find("QBX")) << "no framer registry";

    testing::internal::CaptureStdout();
    EXPECT_EQ(ZV_OK, ZVI_TimingInterfaceDisplay(0, 0, 10));
    const std::string timing = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string::npos, timing.find("RX TS Parameters Table"));

    const ZV_handle not_shaped = zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, 22, 0, 0);
    zdrv_test::ErrorCapture errors;
    testing::internal::CaptureStdout();
    ZVI_ClockRecCESShapingChannelDisplay(not_shaped);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ(1u, errors.count(ZV_ERR_HANDLE));
}
