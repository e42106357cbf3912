// The generic channel API on the real module table: handle and state checks
// ahead of the protocol, create with its device accounting, a failed create
// that leaves nothing, delete with its refusals and its give-backs, the
// dispatch of enable, disable, modify, move, statistics, queue depth and
// status to the family of the channel's type or a module's position (the
// ATM row's AAL5 channels on a real ATM device), and the internal channel
// queries on records a test plants.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>

#include "channel_api_fixture.h"
#include "layer_2/atm/core/zvi_atm_modify.h"
#include "layer_2/packet/mch/zvi_mc.h"
#include "layer_2/trans/zvi_trans.h"
#include "objects/objects_fixture.h"
#include "support/planted_device.h"
#include "zdrv_iw_channel.h"
#include "zdrv_iw_mpls.h"
#include "zdrv_iw_system.h"
#include "zdrv_line_stats.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"

namespace {

// Runs the public and internal channel calls against a real module table and judges them by the
// returned status, the record fields, the device counts and the errors raised. Tests on ChannelApi
// begin with bring_up, which commits the chip, then make channels with aal5_channel and read the
// slot behind a handle through record_of. Tests on ChannelRecords write device records straight
// into registry entries, so that lookups by index and type can be checked without creating such
// devices. In both halves one valid object is spoiled at a time, so the expected status shows
// which check answered.
class ChannelApi : public ChannelApiTest {};

// The same kind of create is tried in two phases: inside the commit hook, where the handles are
// good and the registry state is the obstacle, and after the commit, where one handle per row is
// wrong. The live record counts taken between the phases must not move.
TEST_F(ChannelApi, CreateChecksItsHandlesFirstAndNeedsTheCommit)
{
    ZV_status early = ZV_OK;
    Setup s;
    // The hook returns ZV_OK whatever the create gave, so that bring-up goes on and the status is
    // judged afterwards. It writes to early by reference, which is why early is declared ahead of
    // the setup.
    s.before_commit = [&] {
        early = create(0, ZVI_CH_AAL5, &aal5(0, 40));
        return ZV_status{ZV_OK};
    };
    ASSERT_TRUE(bring_up(s));
    EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), early) << "valid handles before the commit";
    const ZV_U32 rx = live(false), tx = live(true);
    struct Case {
        const char *what;
        ZV_handle device, qnode;
        ZV_status expect;
    };
    // Each row spoils one handle and keeps the other valid. An error status passed as device
    // becomes ZV_ERR_DEVICE here, unlike in modify and move, which hand such a value back
    // unchanged.
    const Case cases[] = {
        {"a port as device", port_handle(), qnode_, err(ZV_ERR_DEVICE)},
        {"a device as queue node", device_handle(), device_handle(), err(ZV_ERR_QNODE)},
        {"an error status as device", err(ZV_ERR_CONFIG), qnode_, err(ZV_ERR_DEVICE)},
        {"a device without a record", zvi::handle_make(ZVI_HANDLE_DEVICE, 0, 0, 108), qnode_, err(ZV_ERR_DEVICE)},
        {"a class device without its record", zvi::handle_make(ZVI_HANDLE_DEVICE_2, 60, 0, 4 * 256 + 1), qnode_,
         err(ZV_ERR_ZDRV)},
    };
    zdrv_test::ErrorCapture errors;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expect, ZV_ChannelCreate(1, c.device, c.qnode, 0, ZVI_CH_AAL5, &aal5(0, 41)));
    }
    EXPECT_EQ(rx, live(false)) << "no record taken";
    EXPECT_EQ(tx, live(true));
}

TEST_F(ChannelApi, CreateCountsTheChannelOnItsDeviceAndSetsTheGenericFields)
{
    ASSERT_TRUE(bring_up());
    // The checks compare with the counts found here and not with fixed numbers. The order is all,
    // transmit, receive: one channel each way turns {0, 0, 0} into {2, 1, 1}.
    const std::vector<ZV_U32> before = counts();
    // Direction 0 gives a receive channel and 1 a transmit channel. Both use VCI 40, since the two
    // directions do not compete for a pair.
    const ZV_handle rx = aal5_channel(0, 40);
    const ZV_handle tx = aal5_channel(1, 40);
    ASSERT_FALSE(ZV_ERROR_P(rx) || ZV_ERROR_P(tx)) << std::hex << rx << " " << tx;
    EXPECT_EQ(ZVI_HANDLE_RX_CHANNEL, zvi::handle_class(rx));
    EXPECT_EQ(ZVI_HANDLE_TX_CHANNEL, zvi::handle_class(tx));
    EXPECT_EQ(ZVI_CH_AAL5, zvi::handle_subtype(tx));

    const ZVI_channel_record &r = record_of(rx);
    EXPECT_EQ(qnode_, r.qnode);
    EXPECT_EQ(device_handle(), r.device);
    EXPECT_EQ(255u, r.rx_field);
    EXPECT_EQ(0u, r.flags & 0x2u) << "Rx: no WRED entry";
    EXPECT_EQ(0u, r.wred_index);
    const ZVI_channel_record &t = record_of(tx);
    EXPECT_EQ(qnode_, t.qnode);
    // The mask 0x1E is binary 11110, so bit 0 stays out of the check. That bit is the interworking
    // binding mark which the delete test sets by hand.
    EXPECT_EQ(0u, t.flags & 0x1Eu) << "Tx: bits 1-4 cleared";
    // The tag is kept in the slot beside the record, so it is read through block() and the
    // handle's index; record_of() would not reach it.
    EXPECT_EQ(0x77u, block(true).slots[zvi::handle_index(tx)].tag);
    EXPECT_EQ((std::vector<ZV_U32>{before[0] + 2, before[1] + 1, before[2] + 1}), counts());
}

// A create can fail after it has taken a record, so three things are compared: the live records,
// the device's counts, and how many further channels the port group can still give. The last one
// finds a record that looks free but was not returned to its group.
TEST_F(ChannelApi, AFailedCreateLeavesNoRecordBehind)
{
    ASSERT_TRUE(bring_up());
    const ZV_handle first = aal5_channel(0, 40);
    ASSERT_FALSE(ZV_ERROR_P(first)) << std::hex << first;
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(first));
    // Both snapshots are taken with the first channel already made, so the comparison after the
    // refusal covers the failed create alone.
    const ZV_U32 rx = live(false);
    const std::vector<ZV_U32> before = counts();
    {
        /* The ATM row refuses the pair after it took its record. */
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CH_ALREADY_CREATED), aal5_channel(0, 40));
    }
    EXPECT_EQ(rx, live(false));
    EXPECT_EQ(before, counts()) << "never counted";
    /* The group still hands out every record it has: the port's four, one
       of them the first channel's. */
    ZV_U32 made = 0;
    ZV_handle last = 0;
    // The assignment in the condition keeps the last result, so after the loop it holds the
    // refusal that ended it. VCIs 41, 42 and 43 succeed and 44 finds no record, which gives made =
    // 3; a record lost by the failed create would give 2. The bound of 48 ends the loop if no
    // refusal comes.
    for (ZV_U16 vci = 41; vci < 48 && !ZV_ERROR_P(last = aal5_channel(0, vci)); vci++)
        made++;
    EXPECT_EQ(3u, made);
    EXPECT_EQ(err(ZV_ERR_NO_FREE_CHANNEL), last);
}

// The refusals run from the outermost check inwards: the handle's class, the binding flag, then
// the protocol's own objection to an enabled channel. After each refusal of the channel itself the
// record must still exist, so that the same channel can serve for the next step and for the delete
// that succeeds.
TEST_F(ChannelApi, DeleteRefusesWhatItMustAndGivesEverythingBack)
{
    ASSERT_TRUE(bring_up());
    const std::vector<ZV_U32> before = counts();
    const ZV_handle ch = aal5_channel(0, 40);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    // The reference points at the slot in the chip's block and not at a copy, so it can still be
    // read after the delete to see the state word cleared.
    ZVI_channel_record &r = record_of(ch);
    zdrv_test::ErrorCapture errors;

    EXPECT_EQ(err(ZV_ERR_CHANNEL), ZV_ChannelDelete(device_handle()));
    r.flags |= 1; /* bound to an interworking system */
    EXPECT_EQ(err(ZV_ERR_IW_CHANNEL_BOUND), ZV_ChannelDelete(ch));
    EXPECT_TRUE(r.state & ZVI_CH_STATE_EXISTS) << "intact";
    // The flag was planted by the test, so it has to be taken off again; otherwise the later
    // deletes would stop at the binding check and not reach the protocol.
    r.flags &= ~1u;

    /* The protocol's refusal ends the delete with the channel kept. */
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(ch));
    EXPECT_TRUE(ZV_ERROR_P(ZV_ChannelDelete(ch)));
    EXPECT_TRUE(r.state & ZVI_CH_STATE_EXISTS);
    // The channel was counted once at create, and a refused delete must not take it off the
    // device: the total stays at one above the starting value until the delete succeeds.
    EXPECT_EQ(before[0] + 1, counts()[0]);

    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(ch));
    chip.advance_us(100000);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
    EXPECT_EQ(0u, r.state) << "cleared before the lock was released";
    EXPECT_EQ(before, counts());

    /* A deleted channel stays deleted: modify and delete refuse it here;
       enable and disable reach the ATM family, which refuses a record it no
       longer holds. */
    for (auto call : {ZV_ChannelEnable, ZV_ChannelDisable}) {
        EXPECT_TRUE(ZV_ERROR_P(call(ch)));
        EXPECT_EQ(0u, r.state);
    }
    // Command 0 with a null configuration still gets the status for a channel that is not
    // initialized, so the answer rests on the cleared record and not on the arguments.
    EXPECT_EQ(err(ZV_ERR_CH_NOT_INITIALIZED), ZV_ChannelModify(ch, 0, nullptr));
    EXPECT_EQ(err(ZV_ERR_CH_NOT_INITIALIZED), ZV_ChannelDelete(ch));
    /* and its pair and record are free for the next one */
    EXPECT_FALSE(ZV_ERROR_P(aal5_channel(0, 40)));
}

TEST_F(ChannelApi, CallsReachTheFamilyOfTheType)
{
    ASSERT_TRUE(bring_up());
    const ZV_handle ch = aal5_channel(0, 40);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    // A new channel starts disabled. The helper presets its output to 0xBAD and expects ZV_OK, so
    // a status call that wrote nothing would show up as a wrong value here.
    EXPECT_EQ(1u, disabled(ch));
    EXPECT_EQ(1u, ZVI_ChannelIsDisabled(ch, &record_of(ch))) << "the ATM family's answer";
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(ch));
    EXPECT_EQ(0u, disabled(ch)) << "the ATM row switched it on";
    EXPECT_EQ(0u, ZVI_ChannelIsDisabled(ch, &record_of(ch)));
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(ch));
    EXPECT_EQ(1u, disabled(ch));
    EXPECT_EQ(0u, ZVI_ChannelIsDisabled(ch, nullptr)) << "no record: enabled";

    zdrv_test::ErrorCapture errors;
    struct Case {
        const char *what;
        // The call is stored and not made while the table is built, so it runs inside the loop
        // under the trace of its own row.
        std::function<ZV_status()> call;
        ZV_status expect;
    };
    // In the second row 0x08500000 carries the class and subtype of a transmit AAL5 channel, and
    // 0x3FFFF is an index past the array. The class is therefore good and the range check has to
    // refuse the handle. The host and log rows use a valid device and queue node, which leaves the
    // channel type as the reason for the refusal.
    const Case cases[] = {
        {"a port as channel", [&] { return ZV_ChannelEnable(port_handle()); }, err(ZV_ERR_HANDLE)},
        {"an index beyond the array", [&] { return ZV_ChannelEnable(0x08500000u | 0x3FFFF); }, err(ZV_ERR_HANDLE)},
        {"host channels live on the host device only",
         [&] { return ZV_ChannelCreate(1, device_handle(), qnode_, 1, ZVI_CH_IW_HOST, nullptr); },
         err(ZV_ERR_DEVICE)},
        {"so do log channels", [&] { return ZV_ChannelCreate(1, device_handle(), qnode_, 0, ZVI_CH_IW_LOG, nullptr); },
         err(ZV_ERR_DEVICE)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expect, c.call());
    }
    EXPECT_EQ(1u, disabled(ch));

    /* Neither call checks state bit 0: a record never created reaches the
       ATM family, whose answer comes back as it raised it. */
    for (auto call : {ZV_ChannelEnable, ZV_ChannelDisable}) {
        errors.clear();
        // The index sits in the low bits of a handle, so adding one names the next record with the
        // same class and subtype.
        const ZV_status s = call(ch + 1);
        ASSERT_TRUE(ZV_ERROR_P(s));
        // Exactly one captured error means that the generic layer passed the family's status on
        // without raising a second one of its own.
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ("../sources/layer_2/atm/core/zvi_atm_channel", errors[0].file) << "the family's answer";
        EXPECT_EQ(s, err(errors[0].code));
        EXPECT_NE(err(ZV_ERR_CH_NOT_INITIALIZED), s);
    }
}

TEST_F(ChannelApi, ModifyOfAnEnabledChannel)
{
    ASSERT_TRUE(bring_up());
    const ZV_handle tx = aal5_channel(1, 40);
    const ZV_handle rx = aal5_channel(0, 41);
    ASSERT_FALSE(ZV_ERROR_P(tx) || ZV_ERROR_P(rx));
    ZV_ch_aal5 &config = aal5(0, 40);
    // Rows leave the channels in different states, since a forced modify ends with the channel
    // off. This helper brings both back to enabled before each row and skips those already on, so
    // the rows do not depend on their order.
    const auto on = [&] {
        for (ZV_handle ch : {tx, rx}) {
            if (disabled(ch)) {
                EXPECT_EQ(ZV_OK, ZV_ChannelEnable(ch));
            }
        }
        chip.advance_us(100000);
    };
    zdrv_test::ErrorCapture errors;

    struct Case {
        const char *what;
        ZV_handle channel;
        ZV_U32 command;
        ZV_status expect;
        ZV_U32 disabled_after; /* the channel's state after the call */
    };
    // The third and fourth rows send the same command on the receive channel, with and without bit
    // 31, and the status tells who refused: the generic call in one, the ATM row in the other. The
    // last row succeeds on the transmit channel and leaves it disabled (1), so a caller has to
    // enable it again after such a modify.
    const Case cases[] = {
        {"a command that needs no disabled channel", tx, ZVI_ATM_MOD_STATS, ZV_OK, 0},
        {"bit 31 without bit 4", tx, 0x80000000u | ZVI_ATM_MOD_TQ, err(ZV_ERR_CH_MOD_CHANNEL_NOT_DISABLED), 0},
        {"bit 31 with bit 4 on an Rx channel", rx, 0x80000000u | ZVI_ATM_MOD_VPI_VCI,
         err(ZV_ERR_CH_MOD_CHANNEL_NOT_DISABLED), 0},
        {"the ATM row does not force an Rx channel off", rx, ZVI_ATM_MOD_VPI_VCI, err(ZV_ERR_CH_NOT_DISABLED), 0},
        {"forced off first, then modified", tx, ZVI_ATM_MOD_VPI_VCI, ZV_OK, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        on();
        EXPECT_EQ(c.expect, ZV_ChannelModify(c.channel, c.command, &config));
        EXPECT_EQ(c.disabled_after, disabled(c.channel));
    }

    struct Handle {
        const char *what;
        ZV_handle channel;
        ZV_status expect;
    };
    /* A handle of another class comes back unchanged, nothing raised. */
    const Handle handles[] = {
        {"an error status as handle", err(ZV_ERR_NO_FREE_CHANNEL), err(ZV_ERR_NO_FREE_CHANNEL)},
        {"a device handle", device_handle(), device_handle()},
        {"a port handle", port_handle(), port_handle()},
    };
    for (const Handle &c : handles) {
        SCOPED_TRACE(c.what);
        // Emptied for each handle, so that the check below speaks of this call alone.
        errors.clear();
        EXPECT_EQ(c.expect, ZV_ChannelModify(c.channel, 0, nullptr));
        EXPECT_TRUE(errors.empty()) << "handed on, not raised";
    }
}

// Walks one transmit channel through the refusal while it is enabled and then the accepted move,
// with a receive channel and two values that are not channels beside it. The second port supplies
// the target device, which is enabled before any move is tried.
TEST_F(ChannelApi, MoveTakesDisabledTransmitChannels)
{
    Setup s;
    s.second_port = true;
    ASSERT_TRUE(bring_up(s));
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(device2_, 2));
    const ZV_handle tx = aal5_channel(1, 40);
    const ZV_handle rx = aal5_channel(0, 40);
    ASSERT_FALSE(ZV_ERROR_P(tx) || ZV_ERROR_P(rx));
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(device_handle(), ZV_ChannelMove(device2_, device_handle())) << "not a channel: handed back";
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZV_ChannelMove(device2_, rx));
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_ChannelMove(device2_, err(ZV_ERR_CONFIG))) << "handed on";
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(tx));
    EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ZV_ChannelMove(device2_, tx));
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(tx));
    chip.advance_us(100000);
    EXPECT_EQ(ZV_OK, ZV_ChannelMove(device2_, tx));
    // Reads the device from the ATM family's own context, which shows that the move reached the
    // protocol and did not stop in the generic layer.
    EXPECT_EQ(device2_, ctx(tx).device) << "the ATM row moved it";
}

TEST_F(ChannelApi, StatisticsByTypeAndClass)
{
    ASSERT_TRUE(bring_up());
    const ZV_handle tx = aal5_channel(1, 40);
    ASSERT_FALSE(ZV_ERROR_P(tx));
    ZV_stats_aal5_tx stats{};
    zdrv_test::ErrorCapture errors;
    struct Case {
        const char *what;
        std::function<ZV_status()> call;
        ZV_status expect;
    };
    // Dispatch looks at the handle: its class separates channels from pools and aggregations, and
    // its subtype separates ATM from iTDM. No iTDM channel is created for its row; the composed
    // handle is enough to get the refusal. A reset takes the address of the caller's record as a
    // word, and 0 there is refused.
    const Case cases[] = {
        {"ATM statistics", [&] { return ZV_ChannelStatistics(tx, &stats); }, ZV_OK},
        /* the reset's word carries the caller's record (the target's host addresses are 32-bit) */
        {"ATM reset",
         [&] { return ZV_ChannelStatisticsReset(tx, static_cast<ZV_U32>(reinterpret_cast<uintptr_t>(&stats))); },
         ZV_OK},
        {"ATM reset without a record", [&] { return ZV_ChannelStatisticsReset(tx, 0); }, err(ZV_ERR_STATISTICS)},
        {"iTDM channels keep none",
         [&] { return ZV_ChannelStatistics(zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, ZVI_CH_ITDM, 0, 1), &stats); },
         err(ZV_ERR_ITDM_NO_CHANNEL_STATISTICS)},
        {"a pool handle", [&] { return ZV_ChannelStatistics(0x24000000u, &stats); }, err(ZV_ERR_CHANNEL)},
        /* (aggregations with outputs: iw_flow_agg, on the interworking core) */
        {"an aggregation that does not exist",
         [&] { return ZV_ChannelStatistics(zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, 0, 0, 3), &stats); },
         err(ZV_ERR_HANDLE)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expect, c.call());
    }
}

TEST_F(ChannelApi, QueueDepthWritesOnlyOnSuccess)
{
    // A recognizable preset: the refused calls below must leave it as it is, and the later
    // successful call must replace it with 0.
    ZV_U32 depth = 0xABCD;
    ZV_status early = ZV_OK;
    Setup s;
    s.before_commit = [&] {
        early = ZV_ChannelQDepth(0x04E00001u, &depth);
        return ZV_status{ZV_OK};
    };
    ASSERT_TRUE(bring_up(s));
    EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), early) << "Rx ATM switching, before the commit";
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_ChannelQDepth(0x04500001u, &depth)) << "Rx AAL5";
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_ChannelMaxQDepth(0x08500001u, &depth)) << "only CIDs";
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_ChannelMaxQDepth(0x18000001u, &depth)) << "no CID exists";
    EXPECT_EQ(0xABCDu, depth);
    const ZV_handle tx = aal5_channel(1, 40);
    ASSERT_FALSE(ZV_ERROR_P(tx));
    /* An ATM channel's depth is the counter of its queue-address-table
       entry (the ATM commit's QAT is its port group's), which the
       interworking row reads. */
    EXPECT_EQ(ZV_OK, ZV_ChannelQDepth(tx, &depth));
    EXPECT_EQ(0u, depth);
    EXPECT_EQ(err(ZV_ERR_NULL_PTR), ZV_ChannelQDepth(tx, nullptr));
    ZV_U32 group = 0;
    ASSERT_EQ(ZV_OK, ZVI_ChannelPortGroupIndexGet(&group, tx));
    // Stands in for the group's table. The index into it counts from the group's base and the port
    // has four channels a direction, so eight entries are enough. Static storage survives a
    // repeated run in the same process, hence the clearing on the next line.
    alignas(8) static unsigned char table[8 * ZVI_QAT_ENTRY_BYTES];
    std::memset(table, 0, sizeof table);
    // The group's own table address is kept and put back at the end, so that teardown does not
    // work on the test's buffer.
    const uintptr_t saved = groups()[group].qat;
    groups()[group].qat = reinterpret_cast<uintptr_t>(table);
    // The counter is stored big-endian, as the device memory holds it: 17 becomes the bytes 00 00
    // 00 11. Its place is the channel's index in the group times the entry size, so a read at
    // another entry would find 0.
    zvl_be_store32(reinterpret_cast<uintptr_t>(table) + ZVI_ChannelGetQatIndex(tx) * ZVI_QAT_ENTRY_BYTES, 17);
    EXPECT_EQ(ZV_OK, ZV_ChannelQDepth(tx, &depth));
    EXPECT_EQ(17u, depth);
    groups()[group].qat = saved;
}

TEST_F(ChannelApi, StatusItems)
{
    ASSERT_TRUE(bring_up());
    const ZV_handle tx = aal5_channel(1, 40);
    const ZV_handle rx = aal5_channel(0, 40);
    ASSERT_FALSE(ZV_ERROR_P(tx) || ZV_ERROR_P(rx));
    ZV_U32 out = 0x5555;
    // The call reports ZV_OK for this item although it writes nothing, so a caller cannot take
    // success as proof that the word was filled.
    EXPECT_EQ(ZV_OK, ZV_ChannelStatus(tx, 5, &out));
    EXPECT_EQ(0x5555u, out) << "item 5 leaves the word";
    EXPECT_EQ(ZV_OK, ZV_ChannelStatus(tx, ZV_CHANNEL_STATUS_DISABLED, &out));
    EXPECT_EQ(1u, out);
    EXPECT_EQ(ZV_OK, ZV_ChannelStatus(tx, ZV_CHANNEL_STATUS_DEVICE, &out));
    EXPECT_EQ(device_handle(), out);
    // The query before left the device handle in the word. The preset is needed again because the
    // next check can only ask whether the word has changed.
    out = 0x5555;
    EXPECT_EQ(ZV_OK, ZV_ChannelStatus(tx, ZV_CHANNEL_STATUS_TX_UNDERRUN, &out));
    EXPECT_NE(0x5555u, out) << "the ATM row's answer";
    /* Item 4 of a channel that is not fast is refused by the FMU, and the lock is free after it. */
    raised().clear();
    EXPECT_EQ(err(ZV_ERR_CHANNEL), ZV_ChannelStatus(tx, ZV_CHANNEL_STATUS_FMU_INFO, &out));
    ASSERT_FALSE(raised().empty());
    EXPECT_EQ("ZVI_FmuHwGetInfo", raised().back().function);
    // Had the refused item kept the lock, this plain query could not complete.
    EXPECT_EQ(ZV_OK, ZV_ChannelStatus(tx, 0, &out)) << "a second call takes the lock";
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_CHANNEL), ZV_ChannelStatus(rx, ZV_CHANNEL_STATUS_TX_UNDERRUN, &out));
    EXPECT_EQ(err(ZV_ERR_CH_STATUS_BAD_CHANNEL), ZV_ChannelStatus(device_handle(), 0, &out));
    EXPECT_EQ(err(ZV_ERR_CH_STATUS_BAD_CHANNEL), ZV_ChannelStatus(tx + 1, 0, &out)) << "never created";
    EXPECT_EQ(err(ZV_ERR_NULL_PTR), ZV_ChannelStatus(tx, 0, nullptr));
}

TEST_F(ChannelApi, QueueAddressTableOfATransmitChannel)
{
    ASSERT_TRUE(bring_up());
    const ZV_handle tx = aal5_channel(1, 40);
    ASSERT_FALSE(ZV_ERROR_P(tx));
    ZV_U32 group = 0;
    ASSERT_EQ(ZV_OK, ZVI_ChannelPortGroupIndexGet(&group, tx));
    // The table index is relative to the group: with a base of 8, the channel with index 10 would
    // use entry 2.
    EXPECT_EQ(zvi::handle_index(tx) - block(true).group[group].base, ZVI_ChannelGetQatIndex(tx));
    EXPECT_EQ(0u, ZVI_ChannelGetQatIndex(0x04500001u)) << "not a Tx channel";
    alignas(8) static unsigned char table[8 * ZVI_QAT_ENTRY_BYTES];
    const uintptr_t saved = groups()[group].qat;
    groups()[group].qat = reinterpret_cast<uintptr_t>(table);
    // The lookup must return the entry's address inside the planted table: its start plus the
    // index times the entry size.
    EXPECT_EQ(table + ZVI_ChannelGetQatIndex(tx) * ZVI_QAT_ENTRY_BYTES, ZVI_RegistryChannelGetQat(tx));
    groups()[group].qat = 0;
    EXPECT_EQ(nullptr, ZVI_RegistryChannelGetQat(tx)) << "the group has no table";
    groups()[group].qat = saved;

    // In a handle the subtype starts at bit 20 and the class at bit 26. 0x20B00000 thus splits
    // into class 8 and subtype 0xB, which is the 11 expected.
    EXPECT_EQ(11u, ZVI_GetSecL2Protocol(0x20B00000u)) << "class 8: its subtype";
    EXPECT_EQ(0u, ZVI_GetSecL2Protocol(tx)) << "not over a shaping group";
    EXPECT_EQ(0u, ZVI_GetSecL2Protocol(0x28000005u)) << "no priority-queue table";
}

TEST_F(ChannelApi, SoftwareQueueForceNeedsAnEthernetReceiveChannelOnALiveDevice)
{
    ASSERT_TRUE(bring_up());
    const ZV_handle rx = aal5_channel(0, 40);
    const ZV_handle tx = aal5_channel(1, 40);
    ASSERT_FALSE(ZV_ERROR_P(rx) || ZV_ERROR_P(tx));
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZVI_ChannelSwQueueForce(tx, 0));
    EXPECT_EQ(err(ZV_ERR_PROTOCOL), ZVI_ChannelSwQueueForce(rx, 0));
    ZVI_registry_resource_entry &e = zvi::ChipContext::of(0).entry(zvi::handle_index(device_handle()));
    // The device entry is made to look dead by clearing its state. The same AAL5 channel now gets
    // ZV_ERR_DEVICE where it got ZV_ERR_PROTOCOL before, so the device is checked ahead of the
    // protocol. The saved state is put back because the device itself still exists.
    const ZV_U32 state = e.state;
    e.state = 0;
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZVI_ChannelSwQueueForce(rx, 0));
    e.state = state;
}

/* ---- queries on records a test plants ------------------------------------------------------ */

class ChannelRecords : public ObjectsTest {
protected:
    void TearDown() override
    {
        // Planted entries point at memory of this fixture and not at objects the driver made, so
        // they are emptied before the base class shuts the driver down. Without a registry there
        // are no entries to empty, hence the state check.
        if (state() != ZVI_STATE_NONE)
            for (ZV_U32 k : planted_)
                entry(k) = ZVI_registry_resource_entry{};
        ObjectsTest::TearDown();
    }
    /* A device record of `type` in entry k, as a create leaves it. */
    ZV_handle plant(ZV_U32 cls, ZV_U32 subtype, ZV_U32 k, ZV_U32 type)
    {
        ZVI_device_record &r = devices_.emplace_back().head;
        r.type = static_cast<ZV_U16>(type);
        // The family follows the type: multichannel HDLC and Frame Relay share one, transparent
        // has its own, and other types get a null pointer. A test that plants such a type must not
        // take a path that calls through the family.
        r.family = type == ZVI_DEV_MC_HDLC || type == ZVI_DEV_MC_FR ? &ZVI_MchDeviceFamily
                   : type == ZVI_DEV_TRANS                          ? &ZVI_TdiTransDeviceFamily
                                                                    : nullptr;
        r.handle = zvi::handle_make(cls, subtype, 0, k);
        entry(k).object = &r;
        entry(k).state = ZVI_DEVICE_STATE_NEW;
        planted_.push_back(k);
        return r.handle;
    }
    // Registry entries hold the addresses of these records. A deque keeps its elements in place
    // when it grows at the end; a vector could move them and leave earlier entries dangling.
    std::deque<zdrv_test::PlantedDevice> devices_;
    std::vector<ZV_U32> planted_;
};

// The record's device handle carries just an index here, and the call has to rebuild class and
// subtype from it. Part of the answer follows from the index range, part from the port group in
// the state word, and part from the type of the device record found at the index.
TEST_F(ChannelRecords, DeviceHandleOfAChannelByDeviceIndex)
{
    ASSERT_TRUE(up()) << std::hex << status();
    ASSERT_TRUE(commit()) << std::hex << status();
    plant(ZVI_HANDLE_DEVICE, 0, 107, ZVI_DEV_ATM);
    // Indexes 2205 to 2207 lie next to each other but give three different results, so here the
    // planted type decides and not the range.
    plant(ZVI_HANDLE_DEVICE, 0, 2205, 12);
    plant(ZVI_HANDLE_DEVICE, 0, 2206, ZVI_DEV_MC_FR);
    plant(ZVI_HANDLE_DEVICE, 0, 2207, ZVI_DEV_HDLC);
    struct Case {
        ZV_U32 index;
        ZV_U32 group; /* the state word's port group */
        ZV_handle expect;
    };
    // Rows sit on both sides of the range limits, such as 106 and 107, 1258 and 1259, or 11628 and
    // 11629. For 1300 with group 9 the result is class 4 at bit 26, subtype 9 at bit 20 and index
    // 0x514, together 0x10900514.
    const Case cases[] = {
        {106, 0, err(ZV_ERR_CH_NO_DEVICE)},
        {107, 0, 0x1000006Bu},               /* UPI range, subtype by index */
        {1258, 0, 0x10100000u | 1258},       /* subtype 1 */
        {1259, 0, 0x10400000u | 1259},       /* subtype 4 */
        {1300, 9, 0x10900000u | 1300},       /* the state's port group */
        {1437, 0, 0x50000000u | 1437},       /* IMA: class 20, the IMA module's subtype (no group: 0) */
        {1693, 0, 0x80000000u | 1693},       /* bonding group: the G.bond kind's subtype (none: 0) */
        {1949, 0, err(ZV_ERR_CH_NO_DEVICE)},
        {2205, 0, 0x60C00000u | 2205},       /* multilink Frame Relay bundle device (the multilink row) */
        {2206, 0, 0x60B00000u | 2206},       /* multichannel, kind 1 */
        {2207, 0, err(ZV_ERR_DEVICE)},
        {2300, 0, err(ZV_ERR_DEVICE)},       /* no record */
        {3229, 0, 0x10000000u | 3229},       /* as it is */
        {11628, 0, 0x10000000u | 11628},
        {11629, 0, err(ZV_ERR_CH_NO_DEVICE)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        ZVI_channel_record r{};
        r.device = zvi::handle_make(ZVI_HANDLE_DEVICE, 0, 0, c.index);
        r.state = c.group << ZVI_CH_STATE_GROUP_SHIFT;
        EXPECT_EQ(c.expect, ZVI_ChannelDeviceHandle(&r, 1)) << std::hex << ZVI_ChannelDeviceHandle(&r, 1);
    }
    ZVI_channel_record zmux{};
    // Index 50 is below 107, where the table's plain handles start. The subtype in the handle is
    // what lets this one through unchanged.
    zmux.device = zvi::handle_make(ZVI_HANDLE_DEVICE, ZVI_DEVSUB_ZMUX_TRANS, 0, 50);
    EXPECT_EQ(zmux.device, ZVI_ChannelDeviceHandle(&zmux, 1)) << "a ZMUX transparent device as it is";
    ZVI_channel_record klass{};
    klass.device = zvi::handle_make(ZVI_HANDLE_DEVICE_2, 60, 0, 4 * 256 + 1);
    EXPECT_EQ(err(ZV_ERR_ENET_MULTI_CLASS_NOT_ENABLED), ZVI_ChannelDeviceHandle(&klass, 1))
        << "a class device's main device needs the chip's class table";
}

TEST_F(ChannelRecords, LayerTwoCodes)
{
    ASSERT_TRUE(up()) << std::hex << status();
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZV_handle atm = plant(ZVI_HANDLE_DEVICE, 0, 107, ZVI_DEV_ATM);
    const ZV_handle hspos = plant(ZVI_HANDLE_DEVICE, 18, 200, ZVI_DEV_HSPOS);
    ZVI_channel_record r{};
    // An unlikely value, so that the row for type 28 proves the code was taken from the record and
    // not from a constant.
    r.l2_protocol = 0x1234;
    struct Case {
        ZV_U32 type, kind;
        ZV_handle device;
        ZV_U32 packet_mode;
        ZV_U32 expect;
    };
    // Columns are type, kind, device, packet mode and expected code. For type 21 the planted
    // device and the kind decide: kind 1 gives 18 on the HSPOS device but 1 on the ATM device. For
    // type 22 with kind 1 the device index decides: 11885 to 12140 (11885 + 255) gives 22, while
    // 11884 and 12141 give 18. With kind 0 the packet mode decides: 0x10 gives 8 and 0 gives 0.
    const Case cases[] = {
        {0, 0, 0, 0, 10},        {18, 9, 0, 0, 10},      {1, 1, 0, 0, 2},         {14, 4, 0, 0, 3},
        {16, 2, 0, 0, 0xFFFF},   {5, 0, 0, 0, 5},        {10, 3, 0, 0, 2},        {21, 1, hspos, 0, 18},
        {21, 0, hspos, 0, 9},    {21, 1, atm, 0, 1},     {22, 1, 11885 + 255, 0, 22},
        {22, 1, 11885 + 256, 0, 18}, {22, 1, 11884, 0, 18}, {22, 0, 0, 0x10, 8}, {22, 0, 0, 0, 0},
        {23, 0, 0, 0, 4},        {30, 0, 0, 0, 4},       {26, 0, 0, 0, 7},        {27, 0, 0, 0, 11},
        {28, 0, 0, 0, 0x1234},   {29, 0, 0, 0, 0xFFFF},  {31, 1, 0, 0, 0xFFFF},   {3, 0, 0, 0, 0xFFFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " kind " << c.kind);
        r.device = c.device;
        r.packet_mode = c.packet_mode;
        r.handle = zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, c.type, 0, 1);
        EXPECT_EQ(c.expect, ZVI_L2ProtConvert(&r, c.type, c.kind));
    }
    // Type 21 needs the device's record. With nothing planted at 1299 the result is an error
    // status and not the 0xFFFF of the types without a code.
    r.device = zvi::handle_make(ZVI_HANDLE_DEVICE, 9, 0, 1299); /* no record there */
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZVI_L2ProtConvert(&r, 21, 1));
}

/* A TDM transparent device's operations have no channel create: a channel of
   any type but the transparent ones is refused on it before any protocol
   sees it, and nothing is counted on the device. */
TEST_F(ChannelRecords, ATransparentDeviceCreatesNoOtherChannel)
{
    ASSERT_TRUE(up()) << std::hex << status();
    ASSERT_TRUE(commit()) << std::hex << status();
    // The index is the port number plus 1287, so port 5 gives 1292, the entry read again at the
    // end of the test.
    const ZV_handle trans = plant(ZVI_HANDLE_DEVICE, 22, 5 + 1287, ZVI_DEV_TRANS); /* TDM port 5's, as created */
    const ZV_handle qnode = zvi::handle_make(ZVI_HANDLE_QNODE, 0, 0, 1);
    zdrv_test::ErrorCapture errors;
    for (ZV_U32 type : {ZVI_CH_HDLC, ZVI_CH_FR, ZVI_CH_AAL5}) {
        SCOPED_TRACE(type);
        errors.clear();
        EXPECT_EQ(err(ZV_ERR_PROTOCOL), ZV_ChannelCreate(7, trans, qnode, 1, static_cast<ZV_U16>(type), nullptr));
        // The list must hold the generic channel source once: a second entry would mean that a
        // protocol had also seen the create.
        EXPECT_EQ((std::vector<std::string>{"../sources/core/zvi_channel"}), errors.files()) << "refused here, once";
    }
    EXPECT_EQ(0u, record(5 + 1287)->channels);
}

/* The interworking module's host channels: on the host device only, never
   counted on it. */
TEST_F(ChannelRecords, IwHostChannelsLiveOnlyOnTheHostDevice)
{
    // The limits have to be in the configuration before sys_init reads it. After that the order
    // follows the handles: the pool comes before the queue node that names it, the system before
    // the channel that sends into it, and all of them before the commit; the channels are made
    // after it.
    iw_config_ = bridgedemo_iw();
    iw_config_.host_port_limits[0] = 4;
    iw_config_.host_port_limits[3] = 4;
    iw_config_.max_mpls_systems = 1; /* the system the transmit channel sends into */
    iw_config_.mpls_label_lists = 4;
    iw_config_.mpls_label_list_size = 1024;
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    ZV_mpls_label_range ranges[] = {{0, ZV_MPLS_LABEL_RANGE_END}};
    ZV_iw_sys_mpls mpls{8, 64, 0, ranges};
    const ZV_handle system = ZV_IwSystemCreate(0, ZV_IW_SYSTEM_MPLS, &mpls);
    ASSERT_FALSE(ZV_ERROR_P(system)) << std::hex << system;
    ZV_pool_buffer_data pd{8, 64, 2048, 0, 3, 0};
    const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &pd);
    ASSERT_FALSE(ZV_ERROR_P(pool)) << std::hex << pool;
    ZV_qnode_iwq q{0, 8, pool};
    const ZV_handle iwq = ZV_QNodeCreate(0, ZV_QNODE_IW, &q);
    ASSERT_FALSE(ZV_ERROR_P(iwq)) << std::hex << iwq;
    const ZV_handle enet = device(port(20), 0, 3);
    ASSERT_FALSE(ZV_ERROR_P(enet)) << std::hex << enet;
    ASSERT_TRUE(commit()) << std::hex << status();
    // The host device is not created by the test; its handle is composed from the subtype and
    // index 0.
    const ZV_handle host = zvi::handle_make(ZVI_HANDLE_DEVICE, ZVI_DEVSUB_HOST, 0, 0);

    // The configuration is null in both calls, yet the answer is about the device, so the device
    // is checked before the configuration matters.
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZV_ChannelCreate(7, enet, iwq, 0, ZVI_CH_IW_HOST, nullptr));
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZV_ChannelCreate(7, enet, iwq, 0, ZVI_CH_IW_LOG, nullptr));
    const ZVI_device_record *e = record(zvi::handle_index(enet));
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(0u, e->channels);

    ZV_ch_iw_tx cfg{system, 0, ZV_IW_CH_NUMBER_AUTO, 0, 0};
    const ZV_handle host_ch = ZV_ChannelCreate(7, host, iwq, 1, ZVI_CH_IW_HOST, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(host_ch)) << std::hex << host_ch;
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_PROTOCOL), ZV_ChannelEnable(host_ch)) << "the firmware drives it: no enable";
        EXPECT_EQ(err(ZV_ERR_PROTOCOL), ZV_ChannelDisable(host_ch));
    }
    // The channel can be deleted directly, as the refused enable and disable have left nothing to
    // undo. The second delete finds the record cleared and is refused like that of an ATM channel.
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(host_ch));
    EXPECT_EQ(err(ZV_ERR_CH_NOT_INITIALIZED), ZV_ChannelDelete(host_ch));
}

} // namespace
