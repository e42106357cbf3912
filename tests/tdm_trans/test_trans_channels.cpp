// Transparent channels (type 23) on transparent devices of TDM ports through
// the public channel calls: slot maps, whole-line channels, receive buffer
// sizing with and without CAS in the buffer, the CAS table, TMR entries
// shared by transmit channels, the firmware's disable handshake (answering,
// late, never), modify, delete and statistics.
#include "trans_fixture.h"

#include "core/zvi_channel.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "support/error_capture.h"
#include "zdrv_channel.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"
#include "zsim_trans.h"

namespace {

// Every test first runs device_up, which commits a transparent device on port 5 and fills the node
// handles that rx and tx pass on. Then channel builds a configuration, and rx or tx creates a
// channel from it. Results are checked twice: through the public calls and through the words in
// the entry tables, which entry_of locates by the channel's index. Tests that disable a channel
// also keep a TransFirmware object alive, because the disable waits for its answer.
class TransChannelTest : public TransTest {
protected:
    /* The chip up, TDM port 5 of `entries` 8-slot entries with 4 channels a
       multiframe, a device made of `c`, committed; host queue nodes whose
       buses match the fixture's CES buses (transmit 1/1, receive 1/2). */
    bool device_up(ZV_device_tdm_trans c, ZV_U16 entries = 4, ZV_U16 ring_length = 16)
    {
        if (!up() || !port(5, entries))
            return false;
        ZV_pool_buffer_data buffers{64, 0, 256, 0, 1, 0};
        // The two ring pools differ only in the third value, 1 against 2. The nodes built on them
        // differ in nothing else, so this value is what makes the transmit node unfit for a
        // receive channel. The caller's ring length goes to both.
        ZV_pool_ring_data tx_rings{8, ring_length, 1, 0}, rx_rings{8, ring_length, 2, 0};
        const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &buffers);
        const ZV_handle txr = ZV_PoolCreate(0, ZV_POOL_RING_16, &tx_rings);
        const ZV_handle rxr = ZV_PoolCreate(0, ZV_POOL_RING_16, &rx_rings);
        ZV_qnode_hostq tq{pool, txr, 1}, rq{pool, rxr, 1};
        tx_node_ = ZV_QNodeCreate(0, ZV_QNODE_HOST, &tq);
        rx_node_ = ZV_QNodeCreate(0, ZV_QNODE_HOST, &rq);
        EXPECT_FALSE(ZV_ERROR_P(tx_node_)) << std::hex << tx_node_;
        EXPECT_FALSE(ZV_ERROR_P(rx_node_)) << std::hex << rx_node_;
        const ZV_handle d = ZV_DeviceCreate(handle(5), 0, ZVI_DEV_TRANS, &c);
        EXPECT_EQ(device_handle(5), d);
        EXPECT_TRUE(commit()) << std::hex << status();
        // The EXPECT checks above report a failure but do not stop the function, so the same
        // conditions are tested again here for the caller's ASSERT_TRUE.
        return d == device_handle(5) && !ZV_ERROR_P(tx_node_) && !ZV_ERROR_P(rx_node_) &&
               state() == ZVI_STATE_SYS_COMMIT;
    }
    // The result points into slots_, so it may be used as long as the fixture lives. An empty list
    // gives a slot count of 0, which the unstructured test uses for a whole-line channel.
    ZV_ch_trans channel(std::initializer_list<ZV_U32> slots, ZV_U16 rx_buffer = 0, ZV_U8 multiframe = 0)
    {
        slots_.emplace_back(slots);
        ZV_ch_trans c{};
        c.multiframe = multiframe;
        c.n_slots = static_cast<ZV_U32>(slots_.back().size());
        c.slots = slots_.back().data();
        c.rx_buffer_size = rx_buffer;
        // The pattern bytes run from 0xA0 to 0xDF, so all 64 are different.
        for (ZV_U32 k = 0; k < 64; k++)
            c.idle_pattern[k] = static_cast<ZV_U8>(0xA0 + k);
        return c;
    }
    // As with tx, the return value is either the handle or the error status itself, so a test can
    // compare it directly with the refusal it expects.
    ZV_handle rx(ZV_ch_trans &c) { return ZV_ChannelCreate(7, device_handle(5), rx_node_, 0, ZVI_CH_TRANS, &c); }
    ZV_handle tx(ZV_ch_trans &c) { return ZV_ChannelCreate(8, device_handle(5), tx_node_, 1, ZVI_CH_TRANS, &c); }
    /* The channel's entry as the firmware reads it. */
    std::vector<ZV_U32> entry_of(ZV_handle ch, bool is_tx)
    {
        const ZVI_tdi_trans_resources &r = dev(5)->res;
        // Without a match this stays 0 and the function reads entry 0, so the result has meaning
        // only for a channel that exists in the given direction.
        ZV_U32 tsat = 0;
        const ZVI_trans_tsat_pool *pools = is_tx ? r.tx_pool : r.rx_pool;
        for (ZV_U32 m = 0; m < 4; m++)
            for (ZV_U32 i = 0; pools[m].words && i < pools[m].count; i++)
                if ((pools[m].words[i] & 0xFF) && (pools[m].words[i] >> 8) == zvi::handle_index(ch))
                    tsat = pools[m].first + i;
        // Entries are 16 bytes apart, so entry 2 starts 32 bytes into the area.
        const uintptr_t e = (is_tx ? r.tgpt_area : r.rgpt_area) + 16 * tsat;
        return {word(e, 0), word(e, 1), word(e, 2), word(e, 3)};
    }
    ZVI_channel_record *record_of(ZV_handle ch)
    {
        auto c = zvi::ChipContext::of(0);
        const ZVI_channel_block &b = zvi::handle_class(ch) == 2 ? c.block().tx_channels : c.block().rx_channels;
        return &b.slots[zvi::handle_index(ch)].record;
    }
    ZV_handle tx_node_ = 0, rx_node_ = 0;
    // A deque, because appending to it leaves the earlier vectors where they are. Configurations
    // made before a later channel() call keep valid slot pointers.
    std::deque<std::vector<ZV_U32>> slots_;
};

// On a mode 2 line the channel names no slots and receives all 32. The second create must be tried
// while the first channel lives, since deleting that one frees the multiframe again.
TEST_F(TransChannelTest, UnstructuredLineHasOneChannelPerMultiframe)
{
    ASSERT_TRUE(device_up(ces(2, {{0, 31}})));
    ZV_ch_trans c = channel({}, 32);
    const ZV_handle a = rx(c);
    ASSERT_FALSE(ZV_ERROR_P(a)) << std::hex << a;
    ZV_U32 slots = 0, map = 0;
    ASSERT_EQ(ZV_OK, ZV_TransChannelGetSlots(a, &slots, &map));
    EXPECT_EQ(32u, slots);
    EXPECT_EQ(0xFFFFFFFFu, map);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_CH_UNSTR_ONLY_ONE), rx(c));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(a));
    EXPECT_FALSE(ZV_ERROR_P(rx(c))) << "the multiframe's channel may be made again";
}

// The buffer size is checked against the four slots at create and at modify: 30 and 33 are not
// multiples of 4 and are refused, 32 and 64 are accepted.
TEST_F(TransChannelTest, StructuredSlotsAndReceiveBufferSizes)
{
    ASSERT_TRUE(device_up(ces(3, {{0, 31}})));
    // The slots are listed out of order on purpose; the map read back depends only on which slots
    // are in the list.
    ZV_ch_trans c = channel({9, 1, 2, 3}, 30);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_CH_RX_BUFFERSIZE_NOT_ALIGNED), rx(c));
    c.rx_buffer_size = 32;
    const ZV_handle h = rx(c);
    ASSERT_FALSE(ZV_ERROR_P(h));
    ZV_U32 slots = 0, map = 0;
    ASSERT_EQ(ZV_OK, ZV_TransChannelGetSlots(h, &slots, &map));
    EXPECT_EQ(4u, slots);
    // Slot 0 is bit 31 of the map. Slots 1-3 give 0x70000000 and slot 9 is bit 22, 0x00400000.
    EXPECT_EQ(0x70400000u, map); /* slots 1-3 and 9 of the device's one 32-slot run */
    const auto e = entry_of(h, false);
    EXPECT_NE(0u, e[0]) << "the ring";
    EXPECT_EQ(0u, e[3]) << "no slot map before the enable";
    /* the receive modify takes a new buffer size, checked as at create */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CH_MOD_INVALID_COMMAND), ZV_ChannelModify(h, ZV_TRANS_CH_MODIFY_TX_OPTION, &c));
    c.rx_buffer_size = 33;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_CH_RX_BUFFERSIZE_NOT_ALIGNED), ZV_ChannelModify(h, ZV_TRANS_CH_MODIFY_RX_BUFFER, &c));
    c.rx_buffer_size = 64;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(h, ZV_TRANS_CH_MODIFY_RX_BUFFER, &c));
    {
        const ZVI_npool *rings = ZVI_RegistryQnodeGet(rx_node_)->body.host.ring_slot;
        // Word 0 of the channel's entry is the ring's offset from the pool's host_offset. The
        // modify has to reach every 16-byte descriptor of the ring, where the low half of word 1
        // holds the buffer size.
        const uintptr_t bd = rings->host_offset + entry_of(h, false)[0];
        for (ZV_U32 i = 0; i < rings->entries; i++)
            ASSERT_EQ(64u, word(bd + 16 * i, 1) & 0xFFFFu) << "descriptor " << i;
    }
    // Slot 35 lies in the second run of 32 slots and slot 3 in the first, so one channel cannot
    // hold both.
    ZV_ch_trans split = channel({3, 35}, 32);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_CH_SLOTS_NOT_IN_ONE_FRAME), rx(split));
    // Slot 1 itself belongs to the device, so what is refused here is multiframe 1.
    ZV_ch_trans far = channel({1}, 32, 1);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_CH_MFRAME_INVALID), rx(far));
    /* a queue node of other buses is refused */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_CH_BUS_ERROR),
              ZV_ChannelCreate(7, device_handle(5), tx_node_, 0, ZVI_CH_TRANS, &c));
}

/* CAS in the buffer: S = 6 slots, 16 CAS frames: K = 96. */
TEST_F(TransChannelTest, CasInTheBufferSizesTheRingAndEntersTheTable)
{
    struct Case {
        ZV_U16 buffer, ring;
        ZV_status expect;
        ZV_U16 size, frames;
    };
    // With 48-byte buffers two of them make up K = 96, so the ring length must be even: 16 passes
    // and 15 is refused.
    const Case cases[] = {
        {204, 16, ZV_OK, 96, 1},
        {48, 16, ZV_OK, 48, 2},
        {48, 15, ZV_STATUS_OF(ZV_ERR_TRANS_CH_RING_NOT_ALIGNED), 0, 0},
    };
    for (const Case &k : cases) {
        // The trace number joins both inputs: 4815 means 48-byte buffers on a ring of 15.
        SCOPED_TRACE(k.buffer * 100 + k.ring);
        ASSERT_TRUE(device_up(ces(3, {{0, 31}}, 0, 0, 2), 4, k.ring));
        ZV_ch_trans c = channel({0, 1, 2, 3, 4, 5}, k.buffer);
        const ZV_handle h = rx(c);
        if (k.expect != ZV_OK) {
            EXPECT_EQ(k.expect, h);
            EXPECT_EQ(0u, dev(5)->res.rx_channels[0]) << "nothing kept";
        } else {
            ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
            ZV_U32 slots = 0, map = 0;
            ASSERT_EQ(ZV_OK, ZV_TransChannelGetSlots(h, &slots, &map));
            EXPECT_EQ(0xFC000000u, map);
            /* six table bytes from position 0, the last marked */
            const uintptr_t block = dev(5)->res.cas.block[0];
            EXPECT_EQ(0xC5, zvl_be_load8(block + 5)) << "mode 1 byte of slot 5 with the last mark";
            // Word 2 of the receive entry packs two values: the table position in bits 31-27 and
            // the frame count in bits 4-0.
            EXPECT_EQ(0u, entry_of(h, false)[2] >> 27) << "table position 0";
            EXPECT_EQ(16u, entry_of(h, false)[2] & 0x1F) << "the CAS frame count";
        }
        // The ring length is fixed when the pools are created, so each case needs a fresh driver,
        // and this one is released before the next device_up.
        ZV_DriverRelease();
    }
}

// Both channels lie in slots 8-15 and so share one TMR entry. Its use count decides when the flags
// change: the first enable turns bits 1 and 3 on and only the last disable turns them off. Bits 2
// and 4 (0x14) come from the transmit CAS marking and stay.
TEST_F(TransChannelTest, SharedTmrEntryFollowsItsTransmitChannels)
{
    ASSERT_TRUE(device_up(ces(3, {{0, 31}}, 0, 1, 0)));
    zsim::TransFirmware fw(chip);
    ZV_ch_trans a = channel({8, 9}), b = channel({10, 11});
    const ZV_handle ha = tx(a), hb = tx(b);
    ASSERT_FALSE(ZV_ERROR_P(ha));
    ASSERT_FALSE(ZV_ERROR_P(hb));
    const ZVI_tmr_info *node = dev(5)->tmr->next; /* TMR entry 1: slots 8-15 */
    ASSERT_EQ(1u, node->tmr);
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(ha));
    // A refused enable must not be counted; otherwise the use count below would be 3 and the entry
    // would stay on after both disables.
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_CH_ALREADY_ACTIVE), ZV_ChannelEnable(ha));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(hb));
    EXPECT_EQ(2u, node->uses);
    EXPECT_EQ(0x1E, record(5).tmr[1].flags & 0x1E);
    // Slots 8 and 9 are bits 23 and 22, which gives 0x00C00000.
    EXPECT_EQ(0x00C00000u, entry_of(ha, true)[3]) << "slot map while enabled";
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(ha));
    EXPECT_EQ(1u, node->uses);
    EXPECT_EQ(0x1E, record(5).tmr[1].flags & 0x1E) << "the entry stays on for the other channel";
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(hb));
    EXPECT_EQ(0u, node->uses);
    EXPECT_EQ(0x14, record(5).tmr[1].flags & 0x1E) << "bits 1 and 3 off with the last user";
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_CH_NOT_ACTIVE), ZV_ChannelDisable(hb));
    EXPECT_EQ(0u, entry_of(ha, true)[3]);
    // One release for each successful disable; the refused second disable of hb asks the firmware
    // for nothing.
    EXPECT_EQ(2u, fw.releases());
}

/* The device's slots carry its channels: a slot change (either slot bit)
   while a channel lives is refused with ZV_ERR_CHANNEL_NOT_DELETED and the
   line's map and the channel's TMR nodes stay; with the channel deleted the
   same modify goes through. */
TEST_F(TransChannelTest, TheDevicesSlotsStayWhileAChannelLives)
{
    ASSERT_TRUE(device_up(ces(3, {{0, 31}})));
    zsim::TransFirmware fw(chip);
    ZV_ch_trans a = channel({8, 9});
    const ZV_handle h = tx(a);
    ASSERT_FALSE(ZV_ERROR_P(h));
    const auto map_before = map(record(5));
    // The list is compared by address, so freeing and rebuilding it during a refused modify would
    // normally show even if the contents came out equal.
    const ZVI_tmr_info *nodes = dev(5)->tmr;
    // The new range leaves out slots 8 and 9, which the channel uses.
    ZV_device_tdm_trans moved = ces(3, {{16, 31}});
    for (ZV_U32 command : {ZV_TRANS_MODIFY_SLOTS_FREE, ZV_TRANS_MODIFY_SLOTS,
                           ZV_TRANS_MODIFY_SLOTS_FREE | ZV_TRANS_MODIFY_SLOTS}) {
        SCOPED_TRACE(command);
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CHANNEL_NOT_DELETED), ZV_DeviceModify(device_handle(5), command, &moved));
        EXPECT_EQ(map_before, map(record(5)));
        EXPECT_EQ(nodes, dev(5)->tmr);
    }
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(h)) << "the channel keeps its slots";
    EXPECT_EQ(1u, dev(5)->tmr->next->uses);
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(h));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(h));
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(device_handle(5), ZV_TRANS_MODIFY_SLOTS_FREE | ZV_TRANS_MODIFY_SLOTS, &moved));
    // Entry 0 covers slots 0-7, which the device gave up, and entry 2 covers slots 16-23, which it
    // still has.
    EXPECT_EQ(ZVI_TDI_PROTO_FREE, record(5).tmr[0].protocol);
    EXPECT_EQ(ZVI_TDI_PROTO_TRANS, record(5).tmr[2].protocol);
}

// A disable takes effect only once the firmware has answered. Without an answer the slot map, the
// use count and the enabled state all stay, and the delete is refused too, so an entry the
// firmware may still be using is not handed back.
TEST_F(TransChannelTest, DisableWaitsForTheFirmwareAndKeepsStateWhenItNeverAnswers)
{
    ASSERT_TRUE(device_up(ces(3, {{0, 31}})));
    zsim::TransFirmware fw(chip);
    ZV_ch_trans c = channel({0, 1, 2, 3});
    const ZV_handle h = tx(c);
    ASSERT_FALSE(ZV_ERROR_P(h));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(h));
    fw.release().answer_after(3);
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(h)) << "a late answer is waited for";
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(h));
    fw.release().never();
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CH_NOT_DISABLED_BY_DPS), ZV_ChannelDisable(h));
    EXPECT_EQ(0xF0000000u, entry_of(h, true)[3]) << "the slot map stays";
    EXPECT_EQ(1u, dev(5)->tmr->uses) << "the use count stays";
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_CH_ALREADY_ACTIVE), ZV_ChannelEnable(h)) << "still enabled";
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CH_NOT_DISABLED), ZV_ChannelDelete(h));
}

// One transmit channel is taken through modify, statistics and delete, with the entry words and
// the counter block checked in memory at each stage.
TEST_F(TransChannelTest, ModifyDeleteAndStatistics)
{
    ASSERT_TRUE(device_up(ces(3, {{0, 31}})));
    ZV_ch_trans c = channel({0, 1, 2, 3});
    c.tx_option = 0;
    const ZV_handle h = tx(c);
    ASSERT_FALSE(ZV_ERROR_P(h));
    const ZV_U32 before = entry_of(h, true)[2];
    // The value 0x104 also shows that bit 6 is clear before the modify, which sets it.
    EXPECT_EQ(0x100u | 4u, before & 0x1FFu) << "running bit and slot count";
    c.tx_option = 1, c.tx_high_option = 0xA;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(h, ZV_TRANS_CH_MODIFY_TX_OPTION | ZV_TRANS_CH_MODIFY_TX_HIGH, &c));
    const ZV_U32 after = entry_of(h, true)[2];
    EXPECT_EQ(0x40u, after & 0x40u);
    // The option 0xA lands in bits 31-28, and bit 27 is expected to be set beside it: 0xA0000000 +
    // 0x08000000.
    EXPECT_EQ(0xA8000000u, after & 0xF8000000u);

    /* statistics of the channel's block in the CES area */
    ZV_stats_trans_tx s{};
    const ZVI_trans_global &g = global();
    const ZV_U32 tsat = 0;
    // Each port has 1024 bytes and each channel entry 32. Port 5 is the second TDM port, as they
    // start at 4, and the only channel holds entry 0.
    const uintptr_t block = g.ces + 1 * 1024 + tsat * 32;
    zvl_be_store32(block + 8, 0xFFFFFFF0u);
    zvl_be_store16(block + 14, 9);
    // This first read records 0xFFFFFFF0. The next one finds the smaller value 5 and takes it as a
    // wrap, so the total becomes 0x100000005, kept as high word 1 and low word 5.
    ASSERT_EQ(ZV_OK, ZV_ChannelStatistics(h, &s));
    zvl_be_store32(block + 8, 5);
    ASSERT_EQ(ZV_OK, ZV_ChannelStatistics(h, &s));
    EXPECT_EQ(1u, s.counter[0][0]) << "the 32-bit counter wrapped";
    EXPECT_EQ(5u, s.counter[0][1]);
    // The 16-bit counter did not move between the two reads, so it is added once and not doubled
    // to 18.
    EXPECT_EQ(9u, s.counter[1][1]);
    /* a transparent channel has no reset through the generic call: its
       counters stay */
    zvl_be_store32(block + 16, 0x1234);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_PROTOCOL), ZV_ChannelStatisticsReset(h, 0));
    }
    EXPECT_EQ((std::vector<ZV_U32>{5, 9, 0x1234}),
              (std::vector<ZV_U32>{zvl_be_load32(block + 8), zvl_be_load16(block + 14), zvl_be_load32(block + 16)}));

    /* the device refuses its delete while the channel exists; the channel's entry goes back */
    EXPECT_TRUE(ZV_ERROR_P(ZV_DeviceDelete(device_handle(5))));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(h));
    // The mask leaves out 0x4000 and 0x8000 in word 2. Those bits mark the entry's place in the
    // area, not the channel, so the delete may leave them set.
    EXPECT_EQ((std::vector<ZV_U32>{0, 0, 0, 0}), (std::vector<ZV_U32>{word(dev(5)->res.tgpt_area, 0),
                                                                     word(dev(5)->res.tgpt_area, 1),
                                                                     word(dev(5)->res.tgpt_area, 2) & ~0xC000u,
                                                                     word(dev(5)->res.tgpt_area, 3)}));
    EXPECT_EQ(0u, dev(5)->res.tx_channels[0]);
    ASSERT_EQ(ZV_OK, ZV_DeviceDelete(device_handle(5)));
}

} // namespace
