// The TGU services: software time stamps, the token thread and the
// millisecond timer, from their requests in the commit's resource
// allocation to the BRG words, TGU entries and words they publish.
#include <string>

#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_sw_ts.h"
#include "core/zvi_registry_slots.h"
#include "firmware/dps_image_builder.h"
#include "hardware/zelvane3/zvi_hw_brg.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "system/system_fixture.h"
#include "zdrv_time.h"
#include "zsim_brg.h"

namespace {

// Follows three services from their setup call through a real commit to what the chip model ends
// up holding. A test brings the system up with up(), asks for a service, commits, and then finds
// the filed requests by name; the generator and TGU indices in them lead to the records and model
// words to compare. Most checks therefore make sense only after commit(), when those indices have
// been granted. Refusals are tested both in the setup calls and in the commit, depending on where
// the service detects them.
constexpr ZV_status sw_ts_status_of(ZV_U32 code) { return ZV_STATUS_OF(code); }
// The top bits of a generator word: kRun marks a single generator or the first of a chain,
// kSecondStage one that counts the output of the first. The count is in the bits below.
constexpr ZV_U32 kRun = 0x80000000u, kSecondStage = 0xE0000000u;

class TguServices : public SystemTest {
protected:
    ::testing::AssertionResult up()
    {
        // The clock must be set before sys_init, and the tick counts expected in this file are
        // worked out for 400 MHz.
        chip.layout().clock_hz = 400000000;
        /* Interworking with nothing configured: its policers would start
           software time stamps of their own. */
        iw_config_ = ZV_iw_global{};
        if (!sys_init(default_context()))
            return ::testing::AssertionFailure() << "sys_init " << std::hex << status();
        return ::testing::AssertionSuccess();
    }
    ZVI_tgu_registry &tgu() { return *zvi::find<zvi::slot::Tgu>(0); }
    ZVI_brg_entry *brg() { return zvi::find<zvi::slot::Brg>(0); }
    ZV_U32 ta_base(ZV_U32 k) { return ZVI_TaResBGet(zvi::find<zvi::slot::Ta>(0), k); }
    // What base slot k holds while no service has published an address there, for example
    // 0xF0EC0005 for slot 236. Comparing with it tells a used slot from an unused one.
    static constexpr ZV_U32 unset(ZV_U32 k) { return k << 16 | 0xF0000005u; }
    /* The requests the allocation filed under a name. */
    std::vector<ZVI_tgu_request> requests(const std::string &name)
    {
        // The entries are copied, so a list taken before the commit would not show the indices
        // granted later.
        std::vector<ZVI_tgu_request> out;
        for (ZV_U32 r = 0; r < tgu().request_count; r++)
            if (name == tgu().request[r].name)
                out.push_back(tgu().request[r]);
        return out;
    }
    ZV_status sw_timestamp(ZV_U32 period)
    {
        ZV_feature_sw_timestamp r{period};
        return ZV_FeatureInit(0, ZV_FEATURE_SW_TIMESTAMP, &r);
    }
    zsim::Brgs &brgs() { return chip.block<zsim::Brgs>(); }
};

/* The period in ticks n = tick rate / 1000 x period / 1000 at 400 MHz: one BRG
   below 65,535, else a chain whose second stage counts o = n / 65,535. */
struct PeriodCase {
    // The period is in microseconds: 100 of them at 400 ticks each make n = 40,000. Kind 1 is a
    // single generator and kind 0 a chain of two.
    ZV_U32 period;
    ZV_U8 kind;
    ZV_U32 first, second; /* count words; second 0: one BRG */
};

class SoftwareTimeStamp : public TguServices, public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(SoftwareTimeStamp, PeriodToBrgs)
{
    const PeriodCase &c = GetParam();
    ASSERT_TRUE(up());
    ASSERT_EQ(ZV_OK, sw_timestamp(c.period));
    ASSERT_TRUE(commit()) << std::hex << status();
    const auto q = requests("swtimestamp");
    ASSERT_EQ(1u, q.size());
    EXPECT_EQ(c.kind, q[0].kind);
    const ZVI_sw_timestamp &ts = *zvi::find<zvi::slot::SwTimestamp>(0);
    EXPECT_EQ(q[0].tgu, ts.tgu);
    EXPECT_EQ(c.first, brg()[q[0].brg].divisor);
    // The record and the model are compared separately, as the first shows the count was computed
    // and the second that it reached the chip.
    EXPECT_EQ(c.first, brgs().count(q[0].brg)); /* written at commit */
    if (c.second) {
        EXPECT_EQ(c.second, brg()[q[0].brg2].divisor);
        EXPECT_EQ(c.second, brgs().count(q[0].brg2));
    }
    const ZVI_tgu_entry &e = tgu().entry[ts.tgu];
    EXPECT_EQ(12u, e.owner);
    EXPECT_EQ(1u, e.control >> 31);                                       /* enabled */
    // Bits 16 to 19 select the generator that paces the TGU. With a chain this must be the second
    // one, or the service would run at the much faster rate of the first stage.
    EXPECT_EQ(c.second ? q[0].brg2 : q[0].brg, (e.control >> 16) & 0xFu); /* paced by the last stage */
    const ZV_U32 word = ta_base(236);
    // Has to hold before the slot is used as an address. The low three bits are a bus code and are
    // masked off to reach the time-stamp word, which starts at 0.
    ASSERT_NE(unset(236), word);
    EXPECT_EQ(0u, chip.mem32(ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 2), word & ~7u));
}

// For 2,500 microseconds, 1,000,000 / 65,535 rounds down to 15. For 11,000 the product 400,000 x
// 11,000 is 4.4 x 10^9, above 2^32, so it needs 64-bit arithmetic to reach 4,400,000 and then 67.
INSTANTIATE_TEST_SUITE_P(Periods, SoftwareTimeStamp,
                         ::testing::Values(PeriodCase{100, 1, 40000 | kRun, 0},                  /* n 40,000 */
                                           PeriodCase{2500, 0, 65535 | kRun, 15 | kSecondStage}, /* n 10^6 */
                                           /* n 4,400,000: beyond 32 bits before the division */
                                           PeriodCase{11000, 0, 65535 | kRun, 67 | kSecondStage}));

TEST_F(TguServices, SoftwareTimeStampRefusals)
{
    ASSERT_TRUE(up());
    EXPECT_EQ(sw_ts_status_of(ZV_ERR_CONFIG), ZV_FeatureInit(0, ZV_FEATURE_SW_TIMESTAMP, nullptr));
    EXPECT_EQ(sw_ts_status_of(ZV_ERR_CONFIG), sw_timestamp(0));
    EXPECT_EQ(0u, ZVI_SwTimestampIsInitialized(0));
    /* 20 s: o = 8 x 10^9 / 65,535 is beyond a second stage. */
    ASSERT_EQ(ZV_OK, sw_timestamp(20000000));
    // The setup call accepts the long period and records the service; o is 122,072, over the
    // 65,535 a stage can count, and only the commit finds that out.
    EXPECT_EQ(1u, ZVI_SwTimestampIsInitialized(0));
    EXPECT_FALSE(commit());
    EXPECT_EQ(sw_ts_status_of(ZV_ERR_SW_TIMESTAMP_CYCLE_TIME_TOO_BIG), status());
}

TEST_F(TguServices, NothingAskedForNothingTaken)
{
    ASSERT_TRUE(up());
    ASSERT_TRUE(commit()) << std::hex << status();
    for (const char *name : {"swtimestamp", "token_thread", "ms_timer"})
        EXPECT_TRUE(requests(name).empty()) << name;
    // These are the base slots of the time stamp, the timer and the token thread, in the order of
    // the names above.
    for (ZV_U32 k : {236u, 295u, 296u})
        EXPECT_EQ(unset(k), ta_base(k)) << k;
}

TEST_F(TguServices, MillisecondTimerClientsAndPacing)
{
    ASSERT_TRUE(up());
    ASSERT_EQ(ZV_OK, ZVI_MillisecondTimerRegister(0, 1, 1));
    ASSERT_EQ(ZV_OK, ZVI_MillisecondTimerRegister(0, 3, 1));
    const ZVI_millisecond_timer &m = *zvi::find<zvi::slot::MillisecondTimer>(0);
    // The table is big-endian: a client count, then two words per client. The first word carries
    // the third argument in its upper half, so 1 becomes 0x10000, and the second word is the
    // second argument.
    EXPECT_EQ(2u, zvl_be_load32(m.table_host));
    EXPECT_EQ(0x10000u, zvl_be_load32(m.table_host + 4));
    EXPECT_EQ(1u, zvl_be_load32(m.table_host + 8));
    EXPECT_EQ(0x10000u, zvl_be_load32(m.table_host + 12));
    EXPECT_EQ(3u, zvl_be_load32(m.table_host + 16));
    ASSERT_EQ(ZV_OK, ZVI_MillisecondTimerRegister(0, 5, 6));
    ASSERT_EQ(ZV_OK, ZVI_MillisecondTimerRegister(0, 7, 8));
    // The table takes four clients. The fifth is refused and must not raise the count, which is
    // read again below.
    EXPECT_EQ(sw_ts_status_of(ZV_ERR_MST_ALL_USED), ZVI_MillisecondTimerRegister(0, 9, 9));
    EXPECT_EQ(4u, zvl_be_load32(m.table_host));

    ASSERT_TRUE(commit()) << std::hex << status();
    const auto q = requests("ms_timer");
    ASSERT_EQ(1u, q.size());
    EXPECT_EQ(0, q[0].kind);
    /* 400,000 ticks a millisecond: n = 50,000 after k = 8. */
    EXPECT_EQ(8u | kRun, brgs().count(q[0].brg));
    // A millisecond's 400,000 ticks exceed one 16-bit count, so the first stage divides by 8 and
    // the second counts the 50,000 that remain.
    EXPECT_EQ(50000u | kSecondStage, brgs().count(q[0].brg2));
    EXPECT_EQ(29u, tgu().entry[q[0].tgu].owner);
    EXPECT_EQ(m.table, ta_base(295) & ~7u); /* the bus code in the low bits */
}

TEST_F(TguServices, MillisecondTimerNeedsItsFirmwareFeature)
{
    // The image has to be replaced before up(), which brings the system up with it.
    image_ = zvdps::standin().feature(218, false).image();
    ASSERT_TRUE(up());
    EXPECT_EQ(sw_ts_status_of(ZV_ERR_MST_UNAVAILABLE), ZVI_MillisecondTimerRegister(0, 1, 1));
    // A refused registration must not leave a timer record behind, or the commit could take it for
    // a service in use.
    EXPECT_EQ(nullptr, zvi::find<zvi::slot::MillisecondTimer>(0));
}

TEST_F(TguServices, TokenThreadWordPoolAndThreads)
{
    ASSERT_TRUE(up());
    // Repeated calls, as from several systems, must share one record: the commit below files two
    // requests, not six.
    for (int system = 0; system < 3; system++)
        ASSERT_EQ(ZV_OK, ZVI_AllocateTokenThreadRegistry(0));
    const ZVI_token_thread_registry *r = zvi::find<zvi::slot::TokenThread>(0);
    ASSERT_NE(nullptr, r);
    // The FIFO and TGU numbers stay unassigned until the commit grants them.
    EXPECT_EQ(ZVI_TOKEN_UNASSIGNED, r->pool_fifo);
    EXPECT_EQ(ZVI_TOKEN_UNASSIGNED, r->tgu2);

    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(2u, requests("token_thread").size());
    EXPECT_NE(r->fifo1, r->fifo2);
    EXPECT_NE(r->pool_fifo, r->fifo1);
    const ZV_U32 bus = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 2);
    const ZV_U32 word = chip.mem32(bus, ta_base(296) & ~7u);
    // The word holds two byte pairs, the pool FIFO followed by a thread's own. With pool 1 and
    // threads 2 and 3 it would read 0x01020103.
    EXPECT_EQ(ZV_U32{r->pool_fifo} << 24 | ZV_U32{r->fifo1} << 16 | ZV_U32{r->pool_fifo} << 8 | r->fifo2, word);
    const struct {
        ZV_U32 tgu, fifo, type;
    } threads[] = {{r->tgu1, r->fifo1, 28}, {r->tgu2, r->fifo2, 31}};
    for (const auto &t : threads) {
        const ZVI_tgu_entry &e = tgu().entry[t.tgu];
        EXPECT_EQ(t.type, e.owner);
        EXPECT_EQ(ZV_U32{r->pool_fifo} << 24 | t.fifo << 16, e.word1);
        // The low six bits of the thread field must name the same FIFO as word1, so that the entry
        // and the published word agree on it.
        EXPECT_EQ(t.fifo, e.thread & 0x3Fu);
    }
}

TEST_F(TguServices, TokenThreadNeedsAFifoBus)
{
    ASSERT_TRUE(up());
    ASSERT_EQ(ZV_OK, ZVI_AllocateTokenThreadRegistry(0));
    // Works on a copy, so the changed bus entry affects this call and not the memory map the
    // driver goes on using.
    ZVI_memory_map m = *ZVI_MemoryMapGet(0);
    m.bus_of_vbus[15] = 4;
    ZV_U32 slots = 0;
    const ZV_U8 before = tgu().request_count;
    EXPECT_EQ(sw_ts_status_of(ZV_ERR_BAD_BUS_NUMBER), ZVI_TguAllocTokenThread(0, &m, &tgu(), &slots, 0));
    // The bus is checked before anything is filed; a request left behind would otherwise still
    // claim a TGU.
    EXPECT_EQ(before, tgu().request_count);
}

} // namespace
