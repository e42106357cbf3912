// The transmit channel of an EFM bonding group over UPI links: a type-28
// record of port group 14 whose FTD queues into the group's TPT entry, its
// host ring or held interworking descriptor, the enable/disable handshake
// with the firmware's transmitting mark, modify, and a delete (or a failed
// create) that gives every record, descriptor and FTD back.
#include <gtest/gtest.h>

#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_channel.h"
#include "core/zvi_node.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/packet/core/zvi_ftd.h"
#include "layer_2/packet/hdlc/zvi_hdlc_channel.h"
#include "packet_efm/efm_fixture.h"
#include "support/error_capture.h"
#include "zdrv_channel.h"
#include "zdrv_host_send.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"
#include "zsim_psu.h"
#include "zsim_zmm.h"

namespace {

namespace tx = zvi::hdlc_tx;

// Holds what a transmit channel needs beyond the base fixture: a host node and an interworking
// node, each fed from its own pools, and one group. Tests call ready() first, because create()
// uses the group handle it stores. The helpers then read the channel record, its FTD and the free
// lists directly, so a test can compare what a create took with what a delete or a refusal gave
// back.
class EfmTxChannel : public EfmTest {
protected:
    // The handles are checked together at the end, so a pool that failed is still passed to the
    // node creates and shows up only in the final result.
    bool before_commit() override
    {
        auto c = zvi::ChipContext::of(0);
        // The gap sizes are filled in only when the slot is empty. The flag remembers this, so
        // that TearDown clears the slot only when the fixture put its own object there.
        if (!c.find<zvi::slot::IwGapSize>()) {
            gap_ = ZVI_iw_gap_size{64, 32, 256};
            c.entry(ZVI_RES_IW_GAP_SIZE).object = &gap_;
            gap_installed_ = true;
        }
        ZV_pool_buffer_data iw{64, 64, 1024, 0, 3, 0};
        ZV_pool_buffer_data host{16, 0, 1024, 0, 3, 0};
        ZV_pool_ring_data rings{8, 16, 3, 0};
        const ZV_handle iw_pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &iw);
        const ZV_handle host_pool = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &host);
        const ZV_handle ring_pool = ZV_PoolCreate(0, ZV_POOL_RING_16, &rings);
        ZV_qnode_hostq hq{host_pool, ring_pool, 1};
        ZV_qnode_iwq iq{1, 64, iw_pool};
        host_ = ZV_QNodeCreate(0, ZV_QNODE_HOST, &hq);
        iw_ = ZV_QNodeCreate(0, ZV_QNODE_IW, &iq);
        return !ZV_ERROR_P(iw_pool) && !ZV_ERROR_P(host_pool) && !ZV_ERROR_P(ring_pool) && !ZV_ERROR_P(host_) &&
               !ZV_ERROR_P(iw_);
    }
    // The slot points at gap_, a member of this fixture, so it is emptied before the base teardown
    // and before the fixture is destroyed. Otherwise the chip context would keep a dangling
    // pointer.
    void TearDown() override
    {
        if (gap_installed_)
            if (auto c = zvi::ChipContext::of(0))
                c.entry(ZVI_RES_IW_GAP_SIZE).object = nullptr;
        EfmTest::TearDown();
    }

    /* Module, commit and one group. */
    bool ready()
    {
        if (!efm_up(2))
            return false;
        group_handle_ = ZV_EfmBondingGroupCreate(0, &group_);
        return !ZV_ERROR_P(group_handle_);
    }
    // The call takes a non-const configuration, so it gets a copy and the caller's stays as
    // written. The 1 before the configuration asks for the transmit direction; a receive channel
    // is created with 0.
    ZV_status create(ZV_handle *out, ZV_handle qnode, const ZV_ch_efm_bonding &ch, ZV_U32 tag = 7)
    {
        ZV_ch_efm_bonding copy = ch;
        return ZVI_EfmBondingChannelCreate(out, tag, group_handle_, qnode, 1, &copy);
    }
    ZVI_channel_record &record(ZV_handle h) { return *zvi::find<zvi::slot::TxChannel>(0, zvi::handle_index(h)); }
    // The record keeps the FTD as an offset on its virtual bus; adding the bus's mapping gives an
    // address the test can load from. Tests that look at the FTD after a delete take this address
    // beforehand.
    uintptr_t ftd(ZV_handle h)
    {
        return ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_FTD_VBUS) + record(h).ftd_set[ZVI_CH_FTD_PKT].ftd;
    }
    // The head is the FTD that the next create takes. An unchanged head after a refusal or a
    // delete means that the FTD was never taken or went back to the front.
    ZV_U32 free_ftd() { return ZVI_FtdPoolGet(0)->regular.head; }
    // The free list of port group 14. Its head is relative to base, so the slot the next create
    // would use is base + head.
    ZVI_channel_group &records() { return zvi::find<zvi::slot::TxChannels>(0)->group[14]; }
    // Index 0 is right because ready() creates a single group on a new module, and the first group
    // created is group 0.
    ZVI_efm_group &group() { return module()->groups[0]; }
    /* The firmware's mark on a transmitting FTD goes when it has stopped. */
    void firmware_stops(ZV_handle h) { tx::Control::enabled.update(ftd(h), 0); }

    ZVI_iw_gap_size gap_{};
    bool gap_installed_ = false;
    ZV_handle host_ = 0, iw_ = 0, group_handle_ = 0;
    ZV_U32 wfq_[8] = {100, 0, 0, 0, 0, 0, 0, 0}; /* a weight of 100 bytes */
    // The starting configuration that tests copy and change. A copy still points at wfq_, so the
    // copies share one weight array, which has to outlive the calls.
    ZV_ch_efm_bonding host_ch_{0, 0, 0, 0, 0, 0, 0, 0, 0, wfq_, 0, 2, {0, 0}};
};

TEST_F(EfmTxChannel, LifeOnTheGroupsTptEntry)
{
    ASSERT_TRUE(ready()) << std::hex << status();
    // Read before the create, which takes this FTD off the list. The same value is expected in the
    // record while the channel lives and at the head again after the delete.
    const ZV_U32 ftd_before = free_ftd();
    ZV_ch_efm_bonding ch = host_ch_;
    ch.intmode = 1;
    ZV_handle h = 0;
    ASSERT_EQ(ZV_OK, create(&h, host_, ch, 9));
    EXPECT_EQ(ZVI_HANDLE_TX_CHANNEL, zvi::handle_class(h));
    EXPECT_EQ(ZVI_CH_L2_CODE, zvi::handle_subtype(h));
    ZVI_channel_record &r = record(h);
    EXPECT_EQ(0x38002B01u, r.state);
    EXPECT_EQ(group_handle_, r.device);
    EXPECT_EQ(9u, zvi::find<zvi::slot::TxChannels>(0)->slots[zvi::handle_index(h)].tag);
    // The queue index counts from the start of the port group, not from the start of the channel
    // table.
    EXPECT_EQ(zvi::handle_index(h) - records().base, r.queue_index);
    EXPECT_EQ(ftd_before, r.ftd_set[ZVI_CH_FTD_PKT].ftd);

    /* The FTD queues into the group's TPT entry; the host ring and the words the firmware reads. */
    const uintptr_t e = ftd(h);
    // The shift drops the two low bits of the queue field and leaves the TPT entry. For example,
    // entry 5 with low bits 3 is stored as 23, and 23 >> 2 is 5.
    EXPECT_EQ(group().tpt_index, zvi::pkt_ftd::Queue::queue.load(e) >> 2);
    EXPECT_EQ(0xFFFFFFFFu, tx::Head::load(e));
    EXPECT_EQ(0u, tx::Flags::iw.load(e));
    EXPECT_NE(0u, tx::Ring::load(e));
    ASSERT_NE(nullptr, r.host.tx.ring) << "the ring where host I/O reads a transmit channel's ring";
    EXPECT_EQ(ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), 15) + tx::Ring::load(e),
              r.host.tx.ring->descriptors)
        << "the ring the descriptor names";
    EXPECT_EQ(1u, tx::Mode::intmode.load(e));
    EXPECT_EQ(0u, tx::Mode::stop.load(e));

    /* A group with a channel stays. */
    EXPECT_EQ(err(ZV_ERR_EFM_BONDING_GROUP_CHANNELS_EXIST), ZV_EfmBondingGroupDelete(group_handle_));

    /* Enable: the PSU command, the firmware marks the FTD transmitting. */
    const size_t requests = chip.block<zsim::Psu>().requests().size();
    ASSERT_EQ(ZV_OK, ZVI_EfmBondingChannelEnable(h));
    // The enable only issues the command. The simulated chip needs time to run before the
    // transmitting mark appears in the FTD.
    chip.advance_us(10);
    ASSERT_GT(chip.block<zsim::Psu>().requests().size(), requests);
    EXPECT_EQ(1u, tx::Control::enabled.load(e));
    EXPECT_EQ(err(ZV_ERR_CH_ALREADY_ENABLED), ZVI_EfmBondingChannelEnable(h));
    EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ZVI_EfmBondingChannelDelete(h));

    /* Disable is a request in half-word 48; delete waits for the firmware's mark to go. */
    ASSERT_EQ(ZV_OK, ZVI_EfmBondingChannelDisable(h));
    // The stop request and the transmitting mark are now both set. A second disable is refused
    // because of the request, and a delete because of the mark, until the test clears the mark in
    // the firmware's place.
    EXPECT_EQ(1u, tx::Mode::stop.load(e));
    EXPECT_EQ(err(ZV_ERR_CH_ALREADY_DISABLED), ZVI_EfmBondingChannelDisable(h));
    EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ZVI_EfmBondingChannelDelete(h));
    firmware_stops(h);
    ASSERT_EQ(ZV_OK, ZVI_EfmBondingChannelDelete(h));
    // The reference r stays usable after the delete, since the slot remains in the table and only
    // its contents are given back.
    EXPECT_EQ(0u, r.state & ZVI_CH_STATE_EXISTS);
    EXPECT_EQ(nullptr, r.host.tx.ring);
    EXPECT_EQ(ftd_before, free_ftd()) << "the FTD is back at the head of its list";
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZVI_EfmBondingChannelEnable(h)) << "a deleted channel";
    EXPECT_EQ(ZV_OK, ZV_EfmBondingGroupDelete(group_handle_));
}

/* A host-mode channel's frames go through the public host calls on its
   ring: ZV_HostSend places the frame (the descriptor handed to the chip),
   ZV_HostRecover hands nothing back while the chip holds it, and the
   buffer once the chip has let it go. */
TEST_F(EfmTxChannel, AHostModeChannelSendsAndRecoversOnItsRing)
{
    ASSERT_TRUE(ready()) << std::hex << status();
    ZV_handle h = 0;
    ASSERT_EQ(ZV_OK, create(&h, host_, host_ch_));
    const ZVI_qnode_record *q = ZVI_RegistryQnodeGet(host_);
    ASSERT_TRUE(q && q->body.host.buffer_pool);
    // The buffer comes from the queue node's own pool, so the pool reported by the recover can be
    // compared with it.
    const ZV_handle pool = q->body.host.buffer_pool;
    ZV_data_segment seg{};
    seg.size = 100;
    seg.pool = pool;
    seg.data = ZV_PoolAlloc(pool);
    ASSERT_NE(nullptr, seg.data);
    ZV_data_unit du{};
    du.type = ZV_DATA_TYPE_ENET;
    du.segment = &seg;
    du.segments = du.used = 1;
    du.size = 100;
    ASSERT_EQ(ZV_OK, ZV_HostSend(h, &du));
    const ZVI_host_ring *ring = record(h).host.tx.ring;
    ASSERT_NE(nullptr, ring);
    // The channel is new, so its first frame lands in the first descriptor of the ring.
    const uintptr_t d0 = ring->descriptors;
    EXPECT_EQ(1u, zvi::bd::Control::ready.load(d0)) << "the frame handed to the chip";
    EXPECT_EQ(100u, zvi::bd::Control::length.load(d0));
    ZV_data_segment back{};
    ZV_data_unit out{};
    out.type = ZV_DATA_TYPE_ENET;
    out.segment = &back;
    out.segments = 1;
    // Having nothing to recover is not an error: the status is ZV_OK and only a used count of 0
    // tells the caller that no buffer came back.
    EXPECT_EQ(ZV_OK, ZV_HostRecover(h, &out));
    EXPECT_EQ(0u, out.used) << "the chip still holds it";
    zvi::bd::Control::ready.update(d0, 0); /* the chip sent it */
    EXPECT_EQ(ZV_OK, ZV_HostRecover(h, &out));
    ASSERT_EQ(1u, out.used);
    EXPECT_EQ(seg.data, back.data);
    EXPECT_EQ(pool, back.pool);
    // After the recover the buffer belongs to the caller again, who has to return it to its pool.
    EXPECT_EQ(ZV_OK, ZV_PoolFree(back.pool, back.data));
}

TEST_F(EfmTxChannel, RefusedCreatesTakeNothing)
{
    ASSERT_TRUE(ready()) << std::hex << status();
    // A code of 0 means that any error status is accepted; the other cases name the exact refusal.
    struct Case {
        const char *what;
        bool iw_node;
        ZV_U8 iwmode, shaping, cwid;
        ZV_U32 code;
    } cases[] = {
        {"a host node with IW mode", false, 1, 0, 0, ZV_ERR_QNODE},
        {"an IW node in host mode", true, 0, 0, 0, ZV_ERR_QNODE},
        {"shaping type 5", false, 0, 5, 0, ZV_ERR_BAD_SHAPING_TYPE},
        /* refused after the record and the FTD were taken */
        {"a wheel the scheduler does not have", false, 0, 1, 77, 0},
    };
    // A good create from the same configuration comes first, so a later refusal is due to the
    // changed field, and the group's channel count has a known value of 1 to be compared with at
    // the end.
    ZV_handle probe = 0;
    ASSERT_EQ(ZV_OK, create(&probe, host_, host_ch_));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ZV_U32 ftd_before = free_ftd();
        // Taken before the create, while the head still names the slot that the refused channel
        // would have used.
        const ZV_U32 first_free = records().base + records().head;
        ZV_ch_efm_bonding ch = host_ch_;
        ch.iwmode = c.iwmode;
        ch.tx_shaping_type = c.shaping;
        ch.cwid = c.cwid;
        ZV_handle h = 0x1234;
        zdrv_test::ErrorCapture errors;
        const ZV_status s = create(&h, c.iw_node ? iw_ : host_, ch);
        ASSERT_TRUE(ZV_ERROR_P(s));
        if (c.code) {
            EXPECT_EQ(err(c.code), s);
        }
        EXPECT_EQ(ftd_before, free_ftd());
        EXPECT_EQ(0u, zvi::find<zvi::slot::TxChannels>(0)->slots[first_free].record.state & ZVI_CH_STATE_EXISTS);
    }
    ZV_ch_efm_bonding any = host_ch_;
    ZV_handle h = 0;
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZVI_EfmBondingChannelCreate(&h, 0, group_handle_, host_, 1, nullptr));
    EXPECT_EQ(err(ZV_ERR_QNODE), ZVI_EfmBondingChannelCreate(&h, 0, group_handle_, 0x14000000u, 1, &any));
    EXPECT_EQ(1u, group().channels) << "only the probe";
    firmware_stops(probe);
    EXPECT_EQ(ZV_OK, ZVI_EfmBondingChannelDelete(probe));
    EXPECT_EQ(0u, group().channels);
}

TEST_F(EfmTxChannel, InterworkingChannelHoldsADescriptorAndNeedsItsBinding)
{
    ASSERT_TRUE(ready()) << std::hex << status();
    ZVI_qnode_record *node = ZVI_RegistryQnodeGet(iw_);
    ASSERT_NE(nullptr, node);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
    const ZV_U8 zmm = ZVI_MemoryBusOfVirtualBus(map, 15);
    // Counts the descriptors now in the node's FIFO, reading the simulated ZMM afresh on each
    // call.
    const auto fifo_count = [&] { return chip.block<zsim::Zmm>().elements(zmm, node->fifo).size(); };
    const auto before = fifo_count();

    ZV_ch_efm_bonding ch = host_ch_;
    ch.iwmode = 1;
    ZV_handle h = 0;
    ASSERT_EQ(ZV_OK, create(&h, iw_, ch));
    const uintptr_t e = ftd(h);
    EXPECT_EQ(1u, tx::Flags::iw.load(e));
    // For an interworking channel this word holds the bus offset of the one held descriptor, where
    // a host channel keeps its ring.
    const ZV_U32 held = tx::Ring::load(e);
    ASSERT_NE(0u, held);
    EXPECT_EQ(before - 1, fifo_count());
    const uintptr_t bd = ZVI_MemoryOffsetOfVirtualBus(map, 15) + held;
    // Bits 18 to 21 of the descriptor's third word name the FIFO it came from. For FIFO 5 they add
    // 0x140000, and shifting right by 18 and masking with 0xF gives 5 again.
    EXPECT_EQ(node->fifo, (zvl_be_load32(bd + 8) >> 18) & 0xFu);

    EXPECT_EQ(err(ZV_ERR_IW_CHANNEL_NOT_BOUND), ZVI_EfmBondingChannelEnable(h));
    // The test makes no real binding; it sets bit 0 of the record's flags by hand, which is enough
    // for the enable to go through.
    record(h).flags |= 1u; /* what a transmit binding leaves */
    ASSERT_EQ(ZV_OK, ZVI_EfmBondingChannelEnable(h));
    chip.advance_us(10);
    ASSERT_EQ(ZV_OK, ZVI_EfmBondingChannelDisable(h));
    firmware_stops(h);
    ASSERT_EQ(ZV_OK, ZVI_EfmBondingChannelDelete(h));
    EXPECT_EQ(before, fifo_count()) << "the held descriptor is back in its FIFO";
}

TEST_F(EfmTxChannel, ModifyRewritesTheQueueAndTheInterruptMode)
{
    ASSERT_TRUE(ready()) << std::hex << status();
    ZV_handle h = 0;
    ASSERT_EQ(ZV_OK, create(&h, host_, host_ch_));
    const uintptr_t e = ftd(h);
    ZV_ch_efm_bonding ch = host_ch_;
    ch.intmode = 1;
    // The command is a bit mask. 0x2 is refused even with a good configuration, and the next call
    // shows that a valid command still needs one.
    EXPECT_EQ(err(ZV_ERR_CH_MOD_INVALID_COMMAND), ZVI_EfmBondingChannelModify(h, 0x2, &ch));
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZVI_EfmBondingChannelModify(h, 0x1, nullptr));
    ASSERT_EQ(ZV_OK, ZVI_EfmBondingChannelModify(h, 0x40000000u, &ch));
    EXPECT_EQ(1u, tx::Mode::intmode.load(e));
    // The interrupt mode is kept twice, in the FTD for the firmware and as bit 1 of the record's
    // mode word, and the modify has to update both.
    EXPECT_EQ(2u, record(h).mode_word & 2u);
    ch.tx_queue = 3;
    ASSERT_EQ(ZV_OK, ZVI_EfmBondingChannelModify(h, 0x1, &ch));
    EXPECT_EQ(3u, record(h).tx_queue);
    EXPECT_EQ(group().tpt_index, zvi::pkt_ftd::Queue::queue.load(e) >> 2) << "the group's entry still";
    // This channel was never enabled, so there is no transmitting mark to wait for and the delete
    // succeeds without a disable.
    EXPECT_EQ(ZV_OK, ZVI_EfmBondingChannelDelete(h));
}

/* The generic channel calls reach a group's transmit channel through the
   family of its type: create on the group device, enable, disable, modify,
   its disabled state and delete, which keeps the group's channel count. */
TEST_F(EfmTxChannel, GenericChannelCallsReachTheGroupsChannel)
{
    ASSERT_TRUE(ready()) << std::hex << status();
    ZV_ch_efm_bonding made = host_ch_;
    // The 1 is the transmit direction and 28 the channel type, which leads the generic call to
    // this family. The handle is also the status, so it is tested for an error before use.
    const ZV_handle h = ZV_ChannelCreate(7, group_handle_, host_, 1, 28, &made);
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    EXPECT_EQ(1u, group().channels);
    const uintptr_t e = ftd(h);
    ZV_ch_efm_bonding ch = host_ch_;
    ch.tx_queue = 3;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(h, 0x1, &ch)) << "a channel not enabled takes a new queue";
    EXPECT_EQ(3u, record(h).tx_queue);
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(h));
    chip.advance_us(10);
    EXPECT_EQ(1u, tx::Control::enabled.load(e));
    EXPECT_EQ(err(ZV_ERR_CH_ALREADY_ENABLED), ZV_ChannelEnable(h));
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(h));
    EXPECT_EQ(1u, tx::Mode::stop.load(e));
    EXPECT_EQ(err(ZV_ERR_CH_ALREADY_DISABLED), ZV_ChannelDisable(h));
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ZV_ChannelDelete(h)) << "the firmware still reads its descriptor";
    }
    firmware_stops(h);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(h));
    EXPECT_EQ(0u, group().channels);
    EXPECT_TRUE(ZV_ERROR_P(ZV_ChannelEnable(h))) << "the family refuses the record it gave back";
    // The address e was taken before the delete. The mark was cleared by firmware_stops, so 0 here
    // shows that the refused enable did not touch the FTD already given back.
    EXPECT_EQ(0u, tx::Control::enabled.load(e));
}

} // namespace
