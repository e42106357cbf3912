// The AAL2 module on a committed chip: its record from the ATM configuration
// and feature type 6, the commit's tables and queue-node pools, CPS channels'
// parameter entries through ZV_ChannelCreate, their refusals (nothing taken),
// the give-back of a delete, feature types 10, 11 and 23, the MPDT bounds and
// the CID display lines.
#include <string>

#include "atm/atm_channel_fixture.h"
#include "core/zvi_display.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "layer_2/atm/aal/zvi_aal2.h"
#include "support/error_capture.h"
#include "zdrv_aal2.h"

namespace {

constexpr ZV_U32 kCidBus = 3;

using zdrv_test::ErrorCapture;

/* The AAL2 set-up before the commit. */
struct Aal2Setup {
    ZV_feature_aal2 feature{64, 64, 0, 1, 1};
    ZV_qnode_cid qnode{kCidBus, 0, 0x5, 4, 4, 32};
    ZV_U16 cid_buffers = 0; /* feature 11 before the commit; 0: none */
};

class Aal2Test : public AtmChannelTest {
protected:

    ::testing::AssertionResult ready_aal2(const Aal2Setup &a = Aal2Setup{})
    {
        aal2_setup_ = a;
        Setup s;
        s.before_commit = [this] {
            cid_qnode_ = ZV_QNodeCreate(0, ZV_QNODE_AAL2_CID, &aal2_setup_.qnode);
            if (ZV_ERROR_P(cid_qnode_))
                return ZV_status{cid_qnode_};
            if (aal2_setup_.cid_buffers) {
                ZV_feature_qnode_aal2 f{aal2_setup_.cid_buffers, 0};
                if (ZV_status st = ZV_FeatureInit(cid_qnode_, ZV_FEATURE_QNODE_AAL2, &f); st != ZV_OK)
                    return st;
            }
            return ZV_FeatureInit(0, ZV_FEATURE_AAL2, &aal2_setup_.feature);
        };
        return ready(s);
    }
    static ZVI_aal2_record *aal2() { return ZVI_Aal2Record(0); }
    ZVI_aal2_qnode_pools &cid_pools() { return aal2()->pools[zvi::handle_index(cid_qnode_)]; }

    static ZV_ch_aal2 rx_config(ZV_U8 low, ZV_U8 high, ZV_U8 rx_mode = 0)
    {
        ZV_ch_aal2 c{};
        c.vpi = 1, c.vci = 40;
        c.max_sdu = 45;
        c.rx_param = 0x1234;
        c.cid_low = low, c.cid_high = high;
        c.rx_mode = rx_mode;
        return c;
    }
    ZV_ch_aal2 tx_config(ZV_U8 tx_mode, ZV_U8 tx_param = 0)
    {
        ZV_ch_aal2 c{};
        c.vpi = 2, c.vci = 41;
        c.tx_mode = tx_mode, c.tx_param = tx_param;
        c.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
        c.shaping_params = &unshaped_;
        c.shaping_group = ZV_ATM_NO_HIER_GROUP;
        c.tx_class = 0xA;
        return c;
    }
    ZV_handle cps(ZV_U16 direction, ZV_ch_aal2 &config)
    {
        return ZV_ChannelCreate(0x55, device_handle(), cid_qnode_, direction, ZV_CHANNEL_AAL2_CPS, &config);
    }

    Aal2Setup aal2_setup_;
    ZV_handle cid_qnode_ = 0;
};

TEST_F(Aal2Test, SystemInitRefusesARangeOf256)
{
    ZV_atm_global g{};
    g.aal2_cid_range = 256;
    ErrorCapture errors;
    EXPECT_FALSE(up(&g));
    EXPECT_EQ(err(ZV_ERR_AAL2_CIDRANGE), status());
}

TEST_F(Aal2Test, SystemInitTakesTheAtmConfigurationsValues)
{
    ZV_atm_global g{};
    g.aal2_word_0 = 8, g.aal2_word_1 = 9, g.aal2_cid_range = 255, g.aal2_byte = 1;
    ASSERT_TRUE(up(&g)) << std::hex << status();
    ASSERT_NE(nullptr, aal2());
    EXPECT_EQ(8u, aal2()->rx_cids);
    EXPECT_EQ(9u, aal2()->tx_cids);
    EXPECT_EQ(255u, aal2()->max_cids);
    EXPECT_EQ(1u, aal2()->extra_buffer);
    EXPECT_EQ(1u, aal2()->timer_cu_mode);
    EXPECT_EQ(0u, aal2()->initialised);
}

TEST_F(Aal2Test, NoRecordWithoutTheFirmwaresAal2)
{
    ZV_atm_global g{};
    ASSERT_TRUE(up(&g, {ZVI_AAL2_DPS_FEATURE}));
    EXPECT_EQ(nullptr, aal2());
    ErrorCapture errors;
    ZV_feature_aal2 f{};
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_FeatureInit(0, ZV_FEATURE_AAL2, &f));
}

TEST_F(Aal2Test, FeatureSixAppliesOnceBeforeTheLayout)
{
    ZV_atm_global g{};
    ASSERT_TRUE(up(&g));
    ErrorCapture errors;
    ZV_feature_aal2 too_wide{1, 1, 256, 0, 1};
    EXPECT_EQ(err(ZV_ERR_AAL2_CIDRANGE), ZV_FeatureInit(0, ZV_FEATURE_AAL2, &too_wide));
    EXPECT_EQ(err(ZV_ERR_ZELVANE), ZV_FeatureInit(3, ZV_FEATURE_AAL2, &too_wide));
    ZV_feature_aal2 f{5, 6, 16, 0, 0};
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(0, ZV_FEATURE_AAL2, &f));
    EXPECT_EQ(5u, aal2()->rx_cids);
    EXPECT_EQ(6u, aal2()->tx_cids);
    EXPECT_EQ(16u, aal2()->max_cids);
    EXPECT_EQ(0u, aal2()->timer_cu_mode);
    EXPECT_EQ(err(ZV_ERR_FEATURE_ALREADY_INITIALIZED), ZV_FeatureInit(0, ZV_FEATURE_AAL2, &f));
}

TEST_F(Aal2Test, FeatureSixAfterTheCommitIsRefused)
{
    ASSERT_TRUE(ready_aal2());
    ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_FEATURE_ALREADY_INITIALIZED), ZV_FeatureInit(0, ZV_FEATURE_AAL2, &aal2_setup_.feature));
    /* The queue node's pools are laid out: its feature values are fixed too. */
    ZV_feature_qnode_aal2 q{1, 1};
    EXPECT_EQ(err(ZV_ERR_FEATURE_ALREADY_INITIALIZED), ZV_FeatureInit(cid_qnode_, ZV_FEATURE_QNODE_AAL2, &q));
    EXPECT_EQ(err(ZV_ERR_QNODE), ZV_FeatureInit(qnode_, ZV_FEATURE_QNODE_AAL2, &q));
}

TEST_F(Aal2Test, TheCommitLaysOutTablesAndPools)
{
    ASSERT_TRUE(ready_aal2());
    const ZVI_aal2_record &r = *aal2();
    ASSERT_EQ(1u, r.initialised);
    /* The free lists run through every record and end in -1. */
    const auto walk = [](const auto *records, ZV_U32 head) {
        ZV_U32 n = 0;
        for (ZV_U32 k = head; k != ZVI_AAL2_FREE_END && n <= 1000; k = records[k].next_free)
            n++;
        return n;
    };
    EXPECT_EQ(128u, walk(r.groups, r.group_head));
    EXPECT_EQ(64u, walk(r.rx, r.rx_head));
    EXPECT_EQ(64u, walk(r.tx, r.tx_head));
    EXPECT_EQ(ZVI_AAL2_FREE_END, r.groups[r.group_tail].next_free);
    /* The QSR table is published to the firmware; the timer table is there. */
    ASSERT_NE(0u, r.qsr_table);
    EXPECT_EQ(r.qsr_table, ZVI_TaResBGet(zvi::find<zvi::slot::Ta>(0), ZVI_AAL2_QSR_TA_RESOURCE) & ~7u);
    EXPECT_NE(0u, r.timer_table);
    /* Four CID tables of 32 entries, four work buffers of 16 entries. */
    EXPECT_EQ(4u, cid_pools().cid_tables.free);
    EXPECT_EQ(4u, cid_pools().work.free);
}

TEST_F(Aal2Test, QueueNodeCidBuffersAboveTheRangeFailTheCommit)
{
    Aal2Setup a;
    a.feature.max_cids = 8;
    a.cid_buffers = 9;
    ErrorCapture errors;
    EXPECT_FALSE(ready_aal2(a));
    EXPECT_EQ(err(ZV_ERR_AAL2_SSSAR_IW_CIDRANGE), status());
}

TEST_F(Aal2Test, ReceiveEntriesFollowTheCidRange)
{
    ASSERT_TRUE(ready_aal2());
    struct Case {
        ZV_U8 rx_mode;
        ZV_U32 entries;
        ZV_U32 mode_bits;
    };
    for (const Case &c : {Case{0, 8, 0x20u}, Case{1, 9, 0x20020u}, Case{2, 8, 0xA0020u}}) {
        SCOPED_TRACE(int{c.rx_mode});
        const ZV_U32 free_before = cid_pools().cid_tables.free;
        ZV_ch_aal2 config = rx_config(8, 15, c.rx_mode);
        /* Clutter where the table goes (past the free list's link word), to
           see which entries were cleared. */
        const uintptr_t table = reinterpret_cast<uintptr_t>(cid_pools().cid_tables.head);
        for (ZV_U32 k = 1; k < 12 * 8; k++)
            zvl_be_store32(table + 4u * k, 0xDEADBEEFu);
        const ZV_handle ch = cps(0, config);
        ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
        EXPECT_EQ(free_before - 1, cid_pools().cid_tables.free);
        const uintptr_t e = rcpt(ch);
        const ZV_U32 chip_table = static_cast<ZV_U32>(table - cid_pools().cid_tables.host_offset);
        EXPECT_EQ(chip_table + (c.rx_mode == 1 ? 32u : 0u), zvl_be_load32(e));
        for (ZV_U32 k = 0; k < c.entries; k++) {
            EXPECT_EQ(0u, zvl_be_load32(table + 32u * k));
            EXPECT_EQ(0xE000u, zvl_be_load32(table + 32u * k + 12)) << "entry " << k;
        }
        EXPECT_EQ(0xDEADBEEFu, zvl_be_load32(table + 32u * c.entries + 12)) << "one entry too many";
        EXPECT_EQ(kCidBus | c.mode_bits, zvl_be_load32(e + 8));
        EXPECT_EQ(44u << 24, zvl_be_load32(e + 12));
        EXPECT_EQ(0x2900000u | 0x5u << 16, zvl_be_load32(e + 24));
        EXPECT_EQ(8u << 24 | 15u << 16 | 0x1234u, zvl_be_load32(e + 28));
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
        EXPECT_EQ(free_before, cid_pools().cid_tables.free);
    }
}

TEST_F(Aal2Test, TransmitEntriesFollowTheMode)
{
    ASSERT_TRUE(ready_aal2());
    struct Case {
        ZV_U8 tx_mode;
        ZV_U32 word0;
        ZV_U32 mode_field;
    };
    for (const Case &c : {Case{0, 4096, 0x20000u}, Case{1, 4096, 0x30000u}, Case{5, 0x7700u, 0x50000u}}) {
        SCOPED_TRACE(int{c.tx_mode});
        const ZV_U32 free_before = cid_pools().work.free;
        ZV_ch_aal2 config = tx_config(c.tx_mode, 0x77);
        config.statmode = 1, config.intmode = 1;
        const ZV_handle ch = cps(1, config);
        ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
        EXPECT_EQ(free_before - 1, cid_pools().work.free);
        const uintptr_t e = tcpt(ch);
        EXPECT_EQ(c.word0, zvl_be_load32(e));
        EXPECT_EQ(kCidBus | 0x4000u | c.mode_field, zvl_be_load32(e + 8));
        EXPECT_EQ(0x2Fu, zvl_be_load32(e + 12));
        EXPECT_NE(0u, zvl_be_load32(e + 20));
        EXPECT_EQ(0x5u | 0x200u | 0xAu << 12 | 1u << 6 | 1u << 3, zvl_be_load16(e + 24));
        EXPECT_EQ((2u << 20) | (41u << 4), zvl_be_load32(e + 28));
        EXPECT_EQ(0u, zvl_be_load32(aal2()->qsr_host + 4u * zvi::handle_index(ch)));
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
        EXPECT_EQ(free_before, cid_pools().work.free);
    }
}

/* An AAL2 transmit channel's shaping weight is its calendar-wheel id: the
   channel is shaped on the wheel of that id. */
TEST_F(Aal2Test, TheShapingWeightNamesTheCalendarWheel)
{
    ASSERT_TRUE(ready_aal2());
    shaped_wheels();
    ZVI_scheduler *sched = zvi::find<zvi::slot::Scheduler>(0);
    ASSERT_TRUE(sched && sched->groups);
    sched->groups->id[2] = 5; /* the wheel the application named 5 */
    ZV_atm_shaping_pcr cbr{1000, 100, 1000};
    ZV_ch_aal2 config = tx_config(0);
    config.shaping_type = ZV_ATM_SHAPING_CBR;
    config.shaping_params = &cbr;
    config.shaping_weight = 5;
    const ZV_handle ch = cps(1, config);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    const ZVI_atm_channel *ctx = ZVI_AtmChannelContext(ch);
    ASSERT_NE(nullptr, ctx);
    EXPECT_EQ(5u, ctx->calendar_selector);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
}

TEST_F(Aal2Test, RefusedChannelsTakeNothing)
{
    Aal2Setup a;
    a.feature.extra_buffer = 0;
    a.feature.max_cids = 16;
    ASSERT_TRUE(ready_aal2(a));
    struct Case {
        const char *what;
        ZV_U16 direction;
        std::function<void(ZV_ch_aal2 &)> change;
        ZV_U32 code;
    };
    const std::vector<Case> cases = {
        {"interrupt mode 2", 0, [](ZV_ch_aal2 &c) { c.intmode = 2; }, ZV_ERR_INTPERIOD_NOT_ALLOWED},
        {"low above high", 0, [](ZV_ch_aal2 &c) { c.cid_low = 9, c.cid_high = 8; }, ZV_ERR_CONFIG},
        {"range of 17", 0, [](ZV_ch_aal2 &c) { c.cid_low = 0, c.cid_high = 16; }, ZV_ERR_CONFIG},
        {"max_sdu 0", 0, [](ZV_ch_aal2 &c) { c.max_sdu = 0; }, ZV_ERR_CONFIG},
        {"rx_mode 1 without the extra buffer", 0, [](ZV_ch_aal2 &c) { c.rx_mode = 1; }, ZV_ERR_CONFIG},
        {"rx_mode 3", 0, [](ZV_ch_aal2 &c) { c.rx_mode = 3; }, ZV_ERR_CONFIG},
        {"interworking off the FBP bus", 0, [](ZV_ch_aal2 &c) { c.iwmode = 1; }, ZV_ERR_QNODE},
        {"NSTF without packets", 1, [](ZV_ch_aal2 &c) { c.nstfmode = 1; }, ZV_ERR_CONFIG},
        {"AB with NSTF", 1, [](ZV_ch_aal2 &c) { c.nstfmode = 1, c.nstf_packets = 2, c.abmode = 1; },
         ZV_ERR_AAL2_AB_CANNOT_BE_ENABLED_WITH_NSTFMODE},
        {"timer without a shaping type", 1, [](ZV_ch_aal2 &c) { c.timer_mode = 1, c.shaping_type = 0; },
         ZV_ERR_BAD_SHAPING_TYPE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZV_ch_aal2 config = c.direction ? tx_config(0) : rx_config(0, 15);
        c.change(config);
        const ZV_U32 tables = cid_pools().cid_tables.free, work = cid_pools().work.free;
        ErrorCapture errors;
        EXPECT_EQ(err(c.code), cps(c.direction, config));
        EXPECT_EQ(tables, cid_pools().cid_tables.free);
        EXPECT_EQ(work, cid_pools().work.free);
    }
}

TEST_F(Aal2Test, TimerModeNeedsTheTimerTable)
{
    Aal2Setup a;
    a.feature.timer_cu_mode = 0;
    ASSERT_TRUE(ready_aal2(a));
    EXPECT_EQ(0u, aal2()->timer_table);
    ZV_ch_aal2 config = tx_config(0);
    config.timer_mode = 1;
    ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_AAL2_TIMERCU_MODE), cps(1, config));
}

TEST_F(Aal2Test, ChannelFeaturesReachOnlyCpsChannels)
{
    ASSERT_TRUE(ready_aal2());
    ZV_ch_aal2 config = rx_config(0, 3);
    const ZV_handle ch = cps(0, config);
    ASSERT_FALSE(ZV_ERROR_P(ch));
    ZV_feature_cid_sssar sssar{1};
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(ch, ZV_FEATURE_CID_SSSAR, &sssar));
    ZV_U8 byte = 0;
    ASSERT_EQ(ZV_OK, ZVI_FeatureCheckCidSssar(ch, &byte));
    EXPECT_EQ(1u, byte);
    const ZV_handle aal5 = create(0, ZV_CHANNEL_AAL5, &this->aal5(1, 50));
    ASSERT_FALSE(ZV_ERROR_P(aal5));
    ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_FeatureInit(aal5, ZV_FEATURE_CID_SSSAR, &sssar));

    /* Type 23 writes RCPT word 2 bit 18 of a disabled receive channel only. */
    ZV_feature_ch_aal2 option{1};
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(ch, ZV_FEATURE_CH_AAL2, &option));
    EXPECT_EQ(1u << 18, zvl_be_load32(rcpt(ch) + 8) & (1u << 18));
    option.value = 0;
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(ch, ZV_FEATURE_CH_AAL2, &option));
    EXPECT_EQ(0u, zvl_be_load32(rcpt(ch) + 8) & (1u << 18));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_FeatureInit(aal5, ZV_FEATURE_CH_AAL2, &option));
    feature(ZVI_AAL2_FEATURE_CH_OPTION, false);
    EXPECT_EQ(err(ZV_ERR_DPS_FEATURE_UNAVAILABLE), ZV_FeatureInit(ch, ZV_FEATURE_CH_AAL2, &option));
}

TEST_F(Aal2Test, MpdtDividesTheWheelsRate)
{
    ASSERT_TRUE(ready_aal2());
    shaped_wheels(); /* slot rate 100,000 */
    ZV_ch_aal2 config = tx_config(0);
    const ZV_handle ch = cps(1, config);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    struct Case {
        ZV_U32 value;
        ZV_U16 mpdt;
    };
    /* 100,000 / (100,000,000 / value), its low 16 bits: 100,000 is 0x186A0 */
    for (const Case &c : {Case{1000, 1}, Case{50000000, 50000}, Case{ZVI_AAL2_MPDT_CLOCK, 0x86A0}}) {
        ZV_U16 mpdt = 0;
        ASSERT_EQ(ZV_OK, ZVI_CalcMpdt(0, ch, &mpdt, c.value)) << c.value;
        EXPECT_EQ(c.mpdt, mpdt) << c.value;
    }
    /* Above the clock the divisor would be 0. */
    ZV_U16 mpdt = 0xBEEF;
    for (ZV_U32 value : {0u, ZVI_AAL2_MPDT_CLOCK + 1u}) {
        ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CONFIG), ZVI_CalcMpdt(0, ch, &mpdt, value)) << value;
    }
    EXPECT_EQ(0xBEEFu, mpdt);
}

TEST_F(Aal2Test, DisplayCountsTheCidTables)
{
    ASSERT_TRUE(ready_aal2());
    ZVI_display_record *d = ZVI_RegistryGlobalLockDisplay();
    ASSERT_NE(nullptr, d);
    d->show_counts = 1;
    d->show_handles = 1;
    aal2()->rx[3].in_use = 1;
    aal2()->rx[3].group = 7;
    aal2()->groups[7].flags = 1;
    aal2()->groups[7].type = 2;
    std::string out;
    {
        ::testing::internal::CaptureStdout();
        ZVI_CidsDisplay(0, 0);
        ZVI_CidGroupsDisplay(0, 0);
        out = ::testing::internal::GetCapturedStdout();
    }
    EXPECT_NE(std::string::npos, out.find("Number of allocated Rx Cids"));
    EXPECT_NE(std::string::npos, out.find("Number of initialized Rx Cids"));
    EXPECT_NE(std::string::npos, out.find("Number of allocated Tx Cids"));
    /* No transmit CID is in use: its initialised line is left out. */
    EXPECT_EQ(std::string::npos, out.find("Number of initialized Tx Cids"));
    EXPECT_NE(std::string::npos, out.find("Number of initialized Cidgroups"));
    /* The handles the application holds: class 7 and class 6, subtype = the group's type (2). */
    EXPECT_NE(std::string::npos, out.find("Rx cid handle: 0x1c200003")) << out;
    EXPECT_NE(std::string::npos, out.find("Cidgroup handle: 0x18200007")) << out;
    EXPECT_EQ(std::string::npos, out.find("Tx cid handle"));
    aal2()->rx[3].in_use = 0;
    aal2()->rx[3].group = 0;
    aal2()->groups[7].flags = 0;
    aal2()->groups[7].type = 0;
    d->show_handles = 0;
}

} // namespace
