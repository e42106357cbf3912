// Ethernet channel modify (the commands each kind of channel takes, the stop
// before a descriptor changes, a shaping change that finds no FTD), move to
// another software-mode shaping group, queue depth and forced software
// queueing.
#include "enet_channel_life/life_fixture.h"

#include <cstring>

#include "core/system/zvi_modules.h"
#include "core/zvi_channel_api.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "layer_2/packet/hspi/zvi_hspi.h"

namespace {

using namespace zvi::enet_desc;
using zdrv_test::ErrorCapture;

ZV_handle l2_group(ZV_U32 index) { return zvi::handle_make(ZVI_HANDLE_SHAPING_GROUP, 1, 0, index); }

class EnetModify : public EnetLifeTest {
protected:
    ZV_ch_enet config(ZV_U8 intmode = 0, ZV_U8 shaping = 255, ZV_U8 tq = 0)
    {
        ZV_ch_enet c{};
        c.intmode = intmode;
        c.iwmode = 1;
        c.tx_shaping_type = shaping;
        c.tx_tq = tq;
        return c;
    }
    /* L2 group k of the chip's FMU state, allocated for device `owner` in
       software (sw) or hardware mode. */
    void group(ZV_U32 k, ZV_handle owner, bool sw)
    {
        ZVI_fmu_state *s = zvi::fmu::state_of(0);
        ASSERT_NE(nullptr, s);
        ASSERT_LT(k, s->l2_count);
        ZVI_fmu_l2_group &g = s->l2[k];
        g.allocated = 1;
        g.mode = sw ? 1 : 0;
        g.device = owner;
        g.channel_count = 1;
    }
    ZV_U32 channels_of(ZV_U32 k) { return zvi::fmu::state_of(0)->l2[k].channel_count; }
};

TEST_F(EnetModify, ReceiveChannelTakesOnlyTheInterruptMode)
{
    ZVI_device_record &d = device(kFtdDevice, 26, 1);
    const ZV_handle r = rx(0, d);
    rxr(0).mode_word = 0x0901;
    ZV_ch_enet c = config(1);
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(r, ZV_CH_ENET_MOD_INTMODE, &c));
    EXPECT_EQ(0x0903, rxr(0).mode_word);
    c.intmode = 0;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(r, ZV_CH_ENET_MOD_INTMODE, &c));
    EXPECT_EQ(0x0901, rxr(0).mode_word);

    ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_CH_MOD_INVALID_COMMAND), ZV_ChannelModify(r, ZV_CH_ENET_MOD_TQ, &c));
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_ChannelModify(r, ZV_CH_ENET_MOD_INTMODE, nullptr));
    EXPECT_EQ(0x0901, rxr(0).mode_word);
}

TEST_F(EnetModify, FmuChannelRefusesFtdCommandsAndAnActiveShapingChange)
{
    ZVI_device_record &d = device(kFastDevice, 26, 2);
    const ZV_handle t = tx(1, d);
    txr(1).packet_mode |= ZVI_PKT_FLAGS_FMU_CHANNEL;
    ZV_ch_enet c = config(0, 5);
    ErrorCapture errors;
    for (ZV_U32 command : {0x2u, 0x1u, 0x80000000u})
        EXPECT_EQ(err(ZV_ERR_CH_MOD_INVALID_COMMAND), ZV_ChannelModify(t, command, &c)) << command;

    /* Enabled: no PSU command can stop an FMU FIFO, so nothing is sent. */
    txr(1).state |= ZVI_CH_STATE_ENABLED;
    EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ZV_ChannelModify(t, ZV_CH_ENET_MOD_SHAPING, &c));
    EXPECT_TRUE(psu().requests().empty());
    EXPECT_EQ(0u, txr(1).packet_mode & ZVI_PKT_FLAGS_SHAPING);
}

TEST_F(EnetModify, AnActiveFtdChannelStopsBeforeItsDescriptorChanges)
{
    ZVI_device_record &d = device(kFtdDevice, 26, 1);
    zvi::device_record<ZVI_enet_device_record>(&d)->enet.tx_channels = 8; /* queue 2 within the device's */
    const ZV_handle t = tx(1, d);
    const uintptr_t f = take_ftd(1, 0);
    Queue::active.update(f, 1);
    ZV_ch_enet c = config(1, 0, 2);

    /* The firmware does not stop it: refused after one redirecting disable. */
    psu().keep_enabled(true);
    EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ZV_ChannelModify(t, ZV_CH_ENET_MOD_TQ, &c));
    ASSERT_EQ(1u, psu().requests().size());
    EXPECT_EQ(17u, code_of(psu().requests()[0]));
    EXPECT_EQ(1u, psu().requests()[0].command & 1u);

    /* The interrupt mode alone changes a running channel: bit 6 at 48 and the mode word. */
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(t, ZV_CH_ENET_MOD_INTMODE, &c));
    EXPECT_EQ(1u, psu().requests().size());
    EXPECT_EQ(1u, Request::interrupt.load(f));
    EXPECT_EQ(0x2, txr(1).mode_word & 0x2);
}

TEST_F(EnetModify, FlowModeOneShapingChangeWithoutAnFtdLeavesNone)
{
    ZVI_device_record &d = device(kFtdDevice, 26, 1);
    const ZV_handle t = tx(1, d);
    take_ftd(1, 0);
    const ZV_U32 ftd = txr(1).ftd_set[ZVI_CH_FTD_PKT].ftd;
    /* No CIR/EIR pair is left. */
    ZVI_FtdPoolGet(0)->cir_eir.head = 0;
    ZV_ch_enet c = config(0, 3);
    ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_NULL_PTR), ZV_ChannelModify(t, ZV_CH_ENET_MOD_SHAPING, &c));
    EXPECT_EQ(kNone, txr(1).ftd_set[ZVI_CH_FTD_PKT].ftd);
    EXPECT_EQ(ftd, pool_head()) << "the old FTD is back on its list";
    EXPECT_EQ(0u, txr(1).packet_mode & ZVI_PKT_FLAGS_SHAPING) << "the shaping type is not taken";

    /* A later delete has no FTD to give back a second time. */
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(t));
    EXPECT_EQ(ftd, pool_head());
    EXPECT_NE(ftd, zvl_be_load32(ftd_host(ftd))) << "the list does not loop through the FTD";
}

TEST_F(EnetModify, HierarchicalQueueChangeNamesTheGroupsFifo)
{
    ZVI_device_record &h = device(kHierDevice, 27, 3);
    zvi::device_record<ZVI_enet_device_record>(&h)->enet.tx_channels = 8; /* queues 0-7 */
    const ZV_handle t = tx(1, h);
    const uintptr_t f = take_ftd(1, 2);
    txr(1).shaping_group = l2_group(3);
    Queue::update(f, Queue::fifo(8 * 3 + 1), Queue::slot(2));
    ZV_ch_enet c = config(0, 2, 5);
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(t, ZV_CH_ENET_MOD_TQ, &c));
    EXPECT_EQ(8u * 3 + 5, Queue::fifo.load(f));
    EXPECT_EQ(2u, Queue::slot.load(f));
    EXPECT_EQ(5, txr(1).tx_queue);

    /* A queue at or past the device's transmit channels (the create's
       bound) is refused and the FTD keeps its FIFO: queue 200 would name
       FIFO 8 x 3 + 200, another group's. */
    for (ZV_U8 tq : {ZV_U8{8}, ZV_U8{200}}) {
        c.tx_tq = tq;
        EXPECT_EQ(err(ZV_ERR_ENET_CH_TX_TQ_OVERFLOW), ZV_ChannelModify(t, ZV_CH_ENET_MOD_TQ, &c)) << int{tq};
        EXPECT_EQ(8u * 3 + 5, Queue::fifo.load(f)) << int{tq};
        EXPECT_EQ(5, txr(1).tx_queue) << int{tq};
    }
    c.tx_tq = 7;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(t, ZV_CH_ENET_MOD_TQ, &c)) << "the last queue";
    EXPECT_EQ(8u * 3 + 7, Queue::fifo.load(f));

    /* Weighted fair queueing has no queue 0. */
    txr(1).packet_mode &= ~ZVI_PKT_FLAGS_SHAPING;
    c.tx_tq = 0;
    EXPECT_EQ(err(ZV_ERR_PRIORITY_0_UNSUPPORTED_WITH_WFQ), ZV_ChannelModify(t, ZV_CH_ENET_MOD_TQ, &c));
    EXPECT_EQ(8u * 3 + 7, Queue::fifo.load(f));
}

/* A hierarchical channel's mixed FTD: its u16 at 48 is the second half's
   QAT index, which an interrupt-mode change leaves; the mode goes to the
   device, where the mixed-flow set-up keeps it. A refused queue change is
   refused before a running channel is stopped. */
TEST_F(EnetModify, MixedFtdKeepsItsSecondHalfAndARefusedQueueLeavesItRunning)
{
    ZVI_device_record &h = device(kHierDevice, 27, 3);
    zvi::device_record<ZVI_enet_device_record>(&h)->enet.tx_channels = 8;
    const ZV_handle t = tx(1, h);
    const uintptr_t f = take_ftd(1, 2);
    txr(1).shaping_group = l2_group(3);
    txr(1).ftd_set[ZVI_CH_FTD_PKT].extension = txr(1).ftd_set[ZVI_CH_FTD_PKT].ftd + 32;
    Queue::update(f, Queue::fifo(8 * 3 + 1), Queue::slot(2));
    zvl_be_store16(f + 48, 5); /* the second half's QAT index */
    ZV_ch_enet c = config(1, 2, 1);
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(t, ZV_CH_ENET_MOD_INTMODE, &c));
    EXPECT_EQ(5u, zvl_be_load16(f + 48));
    EXPECT_EQ(1u, h.if_mode);
    EXPECT_EQ(0x2, txr(1).mode_word & 0x2);

    Queue::active.update(f, 1);
    psu().keep_enabled(true);
    c.tx_tq = 8;
    ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_ENET_CH_TX_TQ_OVERFLOW), ZV_ChannelModify(t, ZV_CH_ENET_MOD_TQ, &c));
    EXPECT_TRUE(psu().requests().empty()) << "refused before the channel is stopped";
    EXPECT_EQ(8u * 3 + 1, Queue::fifo.load(f));
}

TEST_F(EnetModify, MoveKeepsTheSlotAndChangesTheGroup)
{
    ZVI_device_record &h = device(kHierDevice, 27, 3);
    ZVI_device_record &other = device(kTcptDevice, 27, 3, 1);
    group(2, h.handle, true);
    group(3, h.handle, true);
    group(4, h.handle, false);
    group(5, other.handle, true);
    const ZV_handle t = tx(1, h);
    const uintptr_t f = take_ftd(1, 2);
    txr(1).shaping_group = l2_group(2);
    txr(1).ftd_set[ZVI_CH_FTD_PKT].extension = txr(1).ftd_set[ZVI_CH_FTD_PKT].ftd + 32;
    Queue::update(f, Queue::fifo(8 * 2 + 5), Queue::slot(2));
    SecondQueue::fifo.update(f, 8 * 2 + 6);

    ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_ChannelMove(l2_group(4), t)) << "a hardware-mode group";
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_ChannelMove(l2_group(5), t)) << "another device's group";
    EXPECT_EQ(l2_group(2), txr(1).shaping_group);
    EXPECT_EQ(8u * 2 + 5, Queue::fifo.load(f));

    ASSERT_EQ(ZV_OK, ZV_ChannelMove(l2_group(3), t));
    EXPECT_EQ(l2_group(3), txr(1).shaping_group);
    EXPECT_EQ(8u * 3 + 5, Queue::fifo.load(f));
    EXPECT_EQ(2u, Queue::slot.load(f));
    EXPECT_EQ(8u * 3 + 6, SecondQueue::fifo.load(f));
    EXPECT_EQ(2u, channels_of(3));
    EXPECT_EQ(0u, channels_of(2));
    EXPECT_TRUE(psu().requests().empty()) << "a stopped channel needs no disable";

    /* Only hierarchical devices move their channels. */
    ZVI_device_record &fast = device(kFastDevice, 26, 2);
    const ZV_handle ft = tx(2, fast);
    EXPECT_EQ(err(ZV_ERR_UNIMPLEMENTED), ZV_ChannelMove(l2_group(3), ft));
}

TEST_F(EnetModify, QueueDepthFromTheQatOrTheFifo)
{
    ZVI_device_record &d = device(kFastDevice, 26, 2);
    const ZV_handle t = tx(1, d);
    const ZV_handle plain = tx(2, d);
    /* The group's queue address table, whose entries' counters the
       interworking layer reads. */
    alignas(8) static unsigned char table[8 * ZVI_QAT_ENTRY_BYTES];
    std::memset(table, 0, sizeof table);
    ZVI_port_group &g = group10();
    const uintptr_t saved_qat = g.qat;
    const ZV_U16 saved_count = g.tx_channels;
    g.qat = reinterpret_cast<uintptr_t>(table);
    g.tx_channels = 8;
    const auto counter = [&](ZV_handle ch, ZV_U32 value) {
        zvl_be_store32(reinterpret_cast<uintptr_t>(table) + ZVI_ChannelGetQatIndex(ch) * ZVI_QAT_ENTRY_BYTES, value);
    };
    counter(t, 42);
    counter(plain, 9);

    txr(1).packet_mode |= ZVI_PKT_FLAGS_FMU_CHANNEL;
    ZV_U32 depth = 7;
    ASSERT_EQ(ZV_OK, ZV_ChannelQDepth(t, &depth));
    EXPECT_EQ(0u, depth) << "an FMU channel whose flags name no QAT entry: its FIFO, though the group has a QAT";
    ASSERT_EQ(ZV_OK, ZV_ChannelQDepth(plain, &depth));
    EXPECT_EQ(9u, depth) << "not an FMU channel: the QAT counter";
    /* Interworking flags bit 3: the channel's transmit binding gave it a
       QAT entry (the CESoP transmit binding marks it so). */
    txr(1).flags |= 0x8u;
    depth = 7;
    ASSERT_EQ(ZV_OK, ZV_ChannelQDepth(t, &depth));
    EXPECT_EQ(42u, depth) << "an FMU channel with a QAT entry: the QAT counter";
    g.qat = saved_qat;
    g.tx_channels = saved_count;
}

TEST_F(EnetModify, SoftwareQueueForceRewritesTheRcptInterworkingBit)
{
    ZVI_device_record &d = device(kFastDevice, 26, 2, 1);
    const ZV_handle r = rx(0, d);
    ZVI_pg_table &rcpt = group10().hspi_rcpt;
    const ZVI_pg_table saved = rcpt;
    {
        rcpt = ZVI_pg_table{};
        ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_PHY), ZVI_ChannelSwQueueForce(r, 1));
        EXPECT_EQ(1u, errors.count(ZV_ERR_PHY));
    }
    const uintptr_t host = ZVI_host_malloc(0, ZVI_FTD_VBUS, 2 * ZVI_HSPI_RCPT_BYTES, 64);
    ASSERT_NE(0u, host);
    for (ZV_U32 w = 0; w < 32; w++)
        zvl_be_store32(host + 4 * w, 0);
    rcpt = ZVI_pg_table{ZVI_get_zelbus_from_host(0, ZVI_FTD_VBUS, host), host, 2};
    const uintptr_t entry = host + ZVI_HSPI_RCPT_BYTES; /* PHY 1 */
    ASSERT_EQ(ZV_OK, ZVI_ChannelSwQueueForce(r, 1));
    EXPECT_EQ(1u, zvi::hspi::RcptControl::iw.load(entry));
    EXPECT_EQ(0u, zvi::hspi::RcptControl::iw.load(host));
    ASSERT_EQ(ZV_OK, ZVI_ChannelSwQueueForce(r, 0));
    EXPECT_EQ(0u, zvi::hspi::RcptControl::iw.load(entry));
    rcpt = saved;
}

} // namespace
