// Statistics bundles on the committed chip of the transmit-binding fixture
// with three bundles: host-group channels bound plain, their QAT entries
// read for the bundle marks, the bundle's record read from the PHY_STAT
// table the firmware counts into.
#include <gtest/gtest.h>

#include <vector>

#include "iw/core/zvi_iw_bundle.h"
#include "iw_tx_binding/binding_fixture.h"
#include "zdrv_iw.h"
#include "zdrv_iw_bundle.h"

namespace {

// Create gives back a handle or an error status in the same value, so a refused create can be
// compared directly with the status built here.
constexpr ZV_status bundles_err(ZV_U32 code) { return ZV_STATUS_OF(code); }

// Call up() before members() or record(), since both go through g_, which up() looks up after the
// commit.
class Bundles : public BindingTest {
protected:
    void up(ZV_U32 bundles = 3)
    {
        iw_config_ = bridgedemo_iw();
        iw_config_.host_port_limits[0] = 8;
        iw_config_.max_stat_bundles = bundles;
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
        ASSERT_TRUE(commit()) << std::hex << status();
        g_ = zvi::find<zvi::slot::IwGlobal>(0);
        ASSERT_NE(nullptr, g_);
    }
    /* Host-group channel k with a plain transmit binding. */
    ZV_handle bound(ZV_U32 k)
    {
        // ASSERT macros need a function returning void, so this helper, which returns the handle,
        // checks the binding with EXPECT and carries on after a failure.
        const ZV_handle ch = tx_channel(k);
        ZV_tx_binding c{};
        c.max_threshold = 10;
        EXPECT_EQ(ZV_OK, ZV_IwTxBindingCreate(ch, ZV_IW_TX_BINDING_PLAIN, &c));
        return ch;
    }
    // The load takes the upper half of the big-endian word at byte 28. The counting bit 0x1000 of
    // that word lies in the lower half, so enabling or disabling a channel leaves the mark
    // readable. A member of bundle 1 reads 1, a channel in no bundle reads 0.
    ZV_U32 bundle_mark(ZV_U32 k) { return zvl_be_load16(qat(k) + 28); }
    bool counting(ZV_U32 k) { return zvi::qat::Word7::counting.load(qat(k)) != 0; }
    std::vector<ZV_handle> members(ZV_handle b)
    {
        // The low 14 bits of the handle index the bundle table. The vector keeps the order of the
        // linked list, so comparing it also checks the sorting.
        std::vector<ZV_handle> v;
        for (auto *m = g_->bundles.entries[b & 0x3FFF].members; m; m = m->next)
            v.push_back(m->channel);
        return v;
    }
    // Records are 64 bytes apart and indexed by the same low 14 bits: bundle 2 starts 128 bytes
    // after the base.
    uintptr_t record(ZV_handle b) { return g_->iw_bases[ZVI_IW_BASE_PHY_STAT + 1] + 64 * (b & 0x3FFF); }
};

// up() is not called, so these refusals come without a chip being initialised.
TEST_F(Bundles, ArgumentsAreCheckedBeforeTheLock)
{
    zdrv_test::ErrorCapture errors;
    const ZV_handle rx = zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, 21, 0, 1);
    EXPECT_EQ(bundles_err(ZV_ERR_HANDLE), ZV_IwStatisticsBundleCreate(&rx, 1)) << "no driver yet: refused before the lock";
    EXPECT_EQ(bundles_err(ZV_ERR_CONFIG), ZV_IwStatisticsBundleCreate(&rx, 0));
    EXPECT_EQ(bundles_err(ZV_ERR_CONFIG), ZV_IwStatisticsBundleCreate(nullptr, 1));
    /* Every handle, not only the first. */
    const ZV_handle tx_then_rx[2] = {zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, 21, 0, 1), rx};
    EXPECT_EQ(bundles_err(ZV_ERR_HANDLE), ZV_IwStatisticsBundleCreate(tx_then_rx, 2));
}

TEST_F(Bundles, MembersAreListedInHandleOrderAndMarkedInTheirQat)
{
    up();
    // The channels go in as 7, 3, 5, so one insert lands at the head of the list and one in the
    // middle.
    const ZV_handle c7 = bound(7), c3 = bound(3), c5 = bound(5);
    const ZV_handle b = ZV_IwStatisticsBundleCreate(&c7, 1);
    ASSERT_FALSE(ZV_ERROR_P(b)) << std::hex << b;
    // The handle carries the subtype of the first channel from bit 20, the low four bits of the
    // host group from bit 14, and the bundle number, here 1, below that.
    EXPECT_EQ(0x3C000000u | zvi::handle_subtype(c7) << 20 | (kHostGroup & 0xF) << 14 | 1u, b);
    ASSERT_EQ(ZV_OK, ZV_IwStatisticsBundleAdd(b, c3));
    ASSERT_EQ(ZV_OK, ZV_IwStatisticsBundleAdd(b, c5));
    EXPECT_EQ((std::vector<ZV_handle>{c3, c5, c7}), members(b));
    EXPECT_EQ(1u, bundle_mark(7));
    EXPECT_TRUE(counting(3));

    /* Disable clears the counting bit and nothing else. */
    const ZV_U32 before = zvl_be_load32(qat(5) + 28);
    ASSERT_EQ(ZV_OK, ZV_IwStatisticsBundleChannelDisable(b, c5));
    EXPECT_EQ(before & ~0x1000u, zvl_be_load32(qat(5) + 28));
    ASSERT_EQ(ZV_OK, ZV_IwStatisticsBundleChannelEnable(b, c5));
    EXPECT_EQ(before, zvl_be_load32(qat(5) + 28));

    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(bundles_err(ZV_ERR_STATISTIC_BUNDLE_CHANNEL_ADD_FAILED), ZV_IwStatisticsBundleAdd(b, c3)) << "already in";
    const ZV_handle other = ZV_IwStatisticsBundleCreate(&c3, 1);
    EXPECT_EQ(bundles_err(ZV_ERR_STATISTIC_BUNDLE_CHANNEL_ADD_FAILED), other) << "in another bundle";
    EXPECT_EQ(bundles_err(ZV_ERR_STATISTIC_BUNDLE_CHANNEL_ADD_FAILED),
              ZV_IwStatisticsBundleAdd(b, zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, 21, 1, 3)))
        << "another chip";
    // tx_channel() alone makes no transmit binding, and a channel without one cannot join.
    EXPECT_EQ(bundles_err(ZV_ERR_IW_CHANNEL_NOT_BOUND), ZV_IwStatisticsBundleAdd(b, tx_channel(2)));
    EXPECT_EQ(bundles_err(ZV_ERR_HANDLE), ZV_IwStatisticsBundleChannelDisable(b, tx_channel(2))) << "not a member";
    // Channel 2 now has its binding but is still no member, and remove reports that with a
    // different code from disable.
    EXPECT_EQ(bundles_err(ZV_ERR_STATISTIC_BUNDLE_CHANNEL_REMOVE_FAILED), ZV_IwStatisticsBundleChannelRemove(b, bound(2)));

    // c5 sits between c3 and c7, so this unlinks from the middle of the list.
    ASSERT_EQ(ZV_OK, ZV_IwStatisticsBundleChannelRemove(b, c5));
    EXPECT_EQ((std::vector<ZV_handle>{c3, c7}), members(b));
    EXPECT_EQ(0u, bundle_mark(5));
    EXPECT_FALSE(counting(5));
}

TEST_F(Bundles, AFailedCreateTakesNothing)
{
    up();
    const ZV_handle a = bound(1), taken = bound(2);
    const ZV_handle first = ZV_IwStatisticsBundleCreate(&taken, 1);
    ASSERT_FALSE(ZV_ERROR_P(first));
    zdrv_test::ErrorCapture errors;
    // The order matters: a can be inserted and taken then fails, so the create has an insert to
    // undo.
    const ZV_handle both[] = {a, taken};
    EXPECT_EQ(bundles_err(ZV_ERR_STATISTIC_BUNDLE_CHANNEL_ADD_FAILED), ZV_IwStatisticsBundleCreate(both, 2));
    EXPECT_EQ(0u, bundle_mark(1)) << "the first insert was undone";
    // Bundles 2 and 3 are free here. Had the failed create put its bundle at the tail, as a remove
    // does, this would give 3.
    const ZV_handle next = ZV_IwStatisticsBundleCreate(&a, 1);
    EXPECT_EQ(2u, next & 0x3FFF) << "the failed create gave its bundle back";
    const ZV_handle unbound[] = {bound(3), tx_channel(4)};
    EXPECT_EQ(bundles_err(ZV_ERR_IW_CHANNEL_NOT_BOUND), ZV_IwStatisticsBundleCreate(unbound, 2));
    EXPECT_EQ(0u, bundle_mark(3));
}

TEST_F(Bundles, ACountAboveTheChannelTableIsRefusedBeforeAnyHandleIsRead)
{
    up();
    const ZV_handle one = bound(1);
    const ZV_U32 channels = zvi::find<zvi::slot::TxChannels>(0)->count;
    zdrv_test::ErrorCapture errors;
    /* A one-handle array with a huge count: nothing past it may be read. */
    EXPECT_EQ(bundles_err(ZV_ERR_CONFIG), ZV_IwStatisticsBundleCreate(&one, 0xFFFFFFFFu));
    /* One more handle than the chip has transmit channels (all readable). */
    const std::vector<ZV_handle> many(channels + 1, one);
    // The array repeats one handle, which would otherwise fail as already in a bundle.
    // ZV_ERR_CONFIG shows that the count is checked first.
    EXPECT_EQ(bundles_err(ZV_ERR_CONFIG), ZV_IwStatisticsBundleCreate(many.data(), channels + 1));
    EXPECT_EQ(0u, bundle_mark(1));
    const ZV_handle b = ZV_IwStatisticsBundleCreate(&one, 1);
    EXPECT_EQ(1u, b & 0x3FFF) << "the refused creates took no bundle";
}

TEST_F(Bundles, BundlesAreHandedOutFirstInFirstOut)
{
    up(3);
    const ZV_handle c1 = bound(1), c2 = bound(2), c3 = bound(3);
    const ZV_handle b1 = ZV_IwStatisticsBundleCreate(&c1, 1);
    const ZV_handle b2 = ZV_IwStatisticsBundleCreate(&c2, 1);
    EXPECT_EQ(1u, b1 & 0x3FFF);
    EXPECT_EQ(2u, b2 & 0x3FFF);
    ASSERT_EQ(ZV_OK, ZV_IwStatisticsBundleRemove(b1));
    EXPECT_EQ(0u, bundle_mark(1));
    // After two creates the free queue holds 3. Removing b1 makes it 3, 1, so this create takes 3
    // and the one for b4 takes 1.
    const ZV_handle b3 = ZV_IwStatisticsBundleCreate(&c3, 1);
    EXPECT_EQ(3u, b3 & 0x3FFF) << "the removed bundle went to the tail";
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(bundles_err(ZV_ERR_HANDLE), ZV_IwStatisticsBundleRemove(b1)) << "a free bundle is not freed twice";
    EXPECT_EQ(bundles_err(ZV_ERR_HANDLE), ZV_IwStatisticsBundleAdd(b1, c1));
    const ZV_handle b4 = ZV_IwStatisticsBundleCreate(&c1, 1);
    EXPECT_EQ(1u, b4 & 0x3FFF);
    // c1 is already a member of b4, yet the error is about the empty queue: running out of bundles
    // is noticed before membership.
    EXPECT_EQ(bundles_err(ZV_ERR_NO_FREE_STATISTIC_BUNDLE), ZV_IwStatisticsBundleCreate(&c1, 1));
}

TEST_F(Bundles, CountersInRecordOrderWithWrap)
{
    up();
    const ZV_handle c = bound(1);
    const ZV_handle b = ZV_IwStatisticsBundleCreate(&c, 1);
    // Entry k is the byte offset of counter k in the record: counter 0 is at byte 32, counter 7 at
    // byte 24. The ten offsets cover bytes 24 to 63 once.
    const ZV_U32 words[10] = {32, 36, 40, 44, 56, 48, 52, 24, 60, 28};
    for (ZV_U32 k = 0; k < 10; k++)
        zvl_be_store32(record(b) + words[k], 0xFFFFFF00u + k);
    ZV_iw_statistics_bundle_stats s{};
    ASSERT_EQ(ZV_OK, ZV_IwStatistics(b, reinterpret_cast<ZV_iw_global_stats *>(&s)));
    for (ZV_U32 k = 0; k < 10; k++)
        EXPECT_EQ(0xFFFFFF00u + k, s.counter[k][1]) << k;
    for (ZV_U32 k = 0; k < 10; k++)
        zvl_be_store32(record(b) + words[k], k);
    // The earlier read is the reference for the wrap. Counter 3 goes from 0xFFFFFF03 to 3, which
    // is lower, so its high word becomes 1 and its low word 3.
    ASSERT_EQ(ZV_OK, ZV_IwStatistics(b, reinterpret_cast<ZV_iw_global_stats *>(&s)));
    for (ZV_U32 k = 0; k < 10; k++) {
        EXPECT_EQ(1u, s.counter[k][0]) << k;
        EXPECT_EQ(k, s.counter[k][1]) << k;
    }
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(bundles_err(ZV_ERR_PROTOCOL), ZV_IwStatisticsReset(b, nullptr));
    ASSERT_EQ(ZV_OK, ZV_IwStatisticsBundleRemove(b));
    EXPECT_EQ(bundles_err(ZV_ERR_HANDLE), ZV_IwStatistics(b, reinterpret_cast<ZV_iw_global_stats *>(&s)));
    /* The next create starts its record from zero. */
    const ZV_handle again = ZV_IwStatisticsBundleCreate(&c, 1);
    for (ZV_U32 k = 0; k < 16; k++)
        EXPECT_EQ(0u, zvl_be_load32(record(again) + 4 * k));
}

TEST_F(Bundles, ADeletedChannelLeavesItsBundle)
{
    up();
    const ZV_handle c1 = bound(1), c2 = bound(2), c3 = bound(3);
    const ZV_handle all[] = {c1, c2};
    const ZV_handle b = ZV_IwStatisticsBundleCreate(all, 2);
    ASSERT_FALSE(ZV_ERROR_P(b));
    // The halfword at byte 2 starts at 10. Deleting with 0x10004 subtracts the low half, 4, and
    // leaves 6.
    zvl_be_store16(record(b) + 2, 10);
    ASSERT_EQ(ZV_OK, ZVI_IwBundleChannelDelete(c1, 0x10004)) << "only the low 16 bits count";
    EXPECT_EQ(6u, zvl_be_load16(record(b) + 2));
    EXPECT_EQ((std::vector<ZV_handle>{c2}), members(b));
    ASSERT_EQ(ZV_OK, ZVI_IwBundleChannelDelete(c2, 0));
    EXPECT_EQ(6u, zvl_be_load16(record(b) + 2)) << "no frames: the count stays";
    EXPECT_TRUE(members(b).empty()) << "and the channel leaves all the same";
    EXPECT_EQ(0u, bundle_mark(2));
    EXPECT_EQ(ZV_OK, ZVI_IwBundleChannelDelete(c3, 5)) << "in no bundle: nothing to do";
    // A bundle that has lost its last member still exists and must be removed explicitly.
    EXPECT_EQ(ZV_OK, ZV_IwStatisticsBundleRemove(b));
}

TEST_F(Bundles, WithoutBundlesConfigured)
{
    // up() is bypassed because the enable flag has to be cleared before sys_init. g_ is not looked
    // up here, so members() and record() must not be used.
    iw_config_ = bridgedemo_iw();
    iw_config_.host_port_limits[0] = 8;
    iw_config_.stat_bundles_enable = 0;
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZV_handle c = bound(1);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(bundles_err(ZV_ERR_IW_MODES_ENHANCED_STAT_OR_FR_STAT_DISABLE), ZV_IwStatisticsBundleCreate(&c, 1));
    // Deleting a channel still succeeds with bundles disabled, while create reports the disabled
    // mode.
    EXPECT_EQ(ZV_OK, ZVI_IwBundleChannelDelete(c, 3));
}

} // namespace
