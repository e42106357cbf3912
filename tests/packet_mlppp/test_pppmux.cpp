// PPPmux: the system and what refuses it, transmit and receive groups, the
// hardware queues, the descriptors a disable reclaims and the host-send
// refusal while a bundle multiplexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/invariants.h"
#include "mlppp_fixture.h"
#include "zsim_tgu.h"
#include "zsim_zmm.h"

namespace {

using namespace zvi::mp;

constexpr ZV_status pm_err(ZV_U32 code) { return ZV_STATUS_OF(code); }

class Pppmux : public MpTest {
protected:
    // Defaults that the create accepts for a bundle in range. The tests rely on three of them:
    // subframe limit 64 below frame limit 512, flag a set, and iw_ as the queue node, whose FIFO
    // number shows up in the control word. A time-out of 0 means none, and hw asks for a hardware
    // queue.
    ZV_pppmux_tx_group tx_config(ZV_handle b, ZV_U32 timeout = 0, ZV_U8 hw = 0)
    {
        ZV_pppmux_tx_group c{};
        c.bundle = b;
        c.timeout = timeout;
        c.max_subframe = 64;
        c.max_mux_frame = 512;
        c.tx_word_a = 0x11;
        c.tx_word_b = 0x22;
        c.qnode = iw_;
        c.tx_flag_a = 1;
        c.use_hw_queue = hw;
        return c;
    }
    // The fields are filled by position. Of the flags, a and c are set, which GroupsNeedTheirSlot
    // reads back as bits 31 and 29 of the record's first word.
    ZV_pppmux_rx_group rx_config(ZV_handle b)
    {
        return ZV_pppmux_rx_group{b, 64, 512, 0x33, 0x44, 1, 0, 1, 0};
    }
    ZVI_pppmux_module &mux() { return *zvi::find<zvi::slot::Pppmux>(0); }
    // Host address of a slot's 128-byte record, which both directions share. The receive group's
    // control word is at +0, its limits up to +10 and its counters from +80. The transmit group
    // has its control word at +16, the held descriptor at +24, queue heads from +48, tails from
    // +64 and counters from +96.
    uintptr_t group_record(ZV_U32 slot) { return mux().area_host + 128 * slot; }
};

TEST_F(Pppmux, CommitLaysOutTheGroupsAndHardwareQueues)
{
    EXPECT_EQ(0x8800FFFFu, pppmux_);
    // Both queues are free after the commit although their FIFOs are already taken: hwq_free
    // counts queues no group holds, not unallocated FIFOs.
    EXPECT_EQ(2u, mux().hwq_free);
    ASSERT_NE(0u, mux().area_host);
    // The firmware's base register must point at the same area. The low five bits are masked off
    // before comparing, as they are not part of the address.
    EXPECT_EQ(mux().area_bus, ZVI_TaResBGet(zvi::find<zvi::slot::Ta>(0), 232) & ~31u);
    /* Four consecutive FIFOs of virtual bus 15's bus per queue, all taken. */
    for (ZV_U32 q = 0; q < 2; q++)
        for (ZV_U32 k = 0; k < 4; k++)
            EXPECT_TRUE(ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), zmm_, mux().hwq[q].first_fifo + k));
}

TEST_F(Pppmux, TransmitTimeout)
{
    const ZV_handle b = bundle();
    struct Case {
        ZV_U32 timeout;
        bool accepted;
    };
    // Both ends of the range from 64 to 4000000 with their refused neighbours, and 0, which is
    // accepted as no time-out.
    for (const Case k : {Case{63, false}, Case{4000001, false}, Case{64, true}, Case{4000000, true}, Case{0, true}}) {
        zdrv_test::ErrorCapture errors;
        ZV_pppmux_tx_group c = tx_config(b, k.timeout);
        const ZV_handle g = ZV_PPPMuxTxGroupCreate(pppmux_, &c);
        if (!k.accepted) {
            EXPECT_EQ(pm_err(ZV_ERR_PPPMUX_TX_INVALID_TIMEOUT_VALUE), g) << k.timeout;
            continue;
        }
        // The handle carries the slot in its low bits. Every accepted round gets slot 0 again
        // because the round before deleted its group.
        ASSERT_EQ(0x88100000u, g) << k.timeout;
        const ZV_U32 control = zvl_be_load32(group_record(0) + 16);
        const ZV_U32 ticks = zvl_be_load32(group_record(0) + 44);
        // Bit 29 of the control word says whether a time-out is in use. It must agree with the
        // tick count at +44, which is zero exactly when the time-out is 0, so even the smallest
        // value, 64, may not round down to no ticks.
        EXPECT_EQ(k.timeout != 0, (control >> 29) & 1u) << k.timeout;
        EXPECT_EQ(k.timeout == 0, ticks == 0) << k.timeout;
        // The mask leaves out bit 29, checked above because it varies with the row. What remains
        // is flag a in bit 31, the on bit 26 and the FIFO number in the low byte.
        EXPECT_EQ(0x84000000u | iw_fifo_, control & 0xDF0000FFu) << "flag a, on, the node's FIFO";
        EXPECT_EQ(512u, zvl_be_load16(group_record(0) + 38));
        // Without this delete the next accepted round would find slot 0 taken and answer
        // ZV_ERR_PPPMUX_GROUP_ALREADY_INITIALIZED.
        EXPECT_EQ(ZV_OK, ZV_PPPMuxTxGroupDelete(g));
    }
}

TEST_F(Pppmux, GroupsNeedTheirSlot)
{
    // Six bundles take slots 0 to 5. Slot 4 can have groups and slot 5 cannot, so the last two
    // bundles stand on either side of the limit.
    std::vector<ZV_handle> b;
    for (ZV_U32 n = 0; n < 6; n++)
        b.push_back(bundle());
    zdrv_test::ErrorCapture errors;
    ZV_pppmux_tx_group t = tx_config(b[5]);
    EXPECT_EQ(pm_err(ZV_ERR_PPPMUX_BUNDLE_OR_DEVICE_OUT_OF_RANGE), ZV_PPPMuxTxGroupCreate(pppmux_, &t));
    ZV_pppmux_rx_group r = rx_config(b[5]);
    EXPECT_EQ(pm_err(ZV_ERR_PPPMUX_BUNDLE_OR_DEVICE_OUT_OF_RANGE), ZV_PPPMuxRxGroupCreate(pppmux_, &r));
    t = tx_config(b[4]);
    // One more than the frame limit of 512: a subframe may not be larger than the frame that
    // carries it.
    t.max_subframe = 513;
    EXPECT_EQ(pm_err(ZV_ERR_PPPMUX_INVALID_SUBFRAME_VALUE), ZV_PPPMuxTxGroupCreate(pppmux_, &t));
    t = tx_config(b[4]);
    // Slot 4 appears in the low bits of both handles, and the subtype tells the directions apart:
    // 0x881 for transmit, 0x882 for receive. Each direction is tracked on its own, so the live
    // transmit group does not stand in the way of the receive group.
    ASSERT_EQ(0x88100004u, ZV_PPPMuxTxGroupCreate(pppmux_, &t));
    EXPECT_EQ(pm_err(ZV_ERR_PPPMUX_GROUP_ALREADY_INITIALIZED), ZV_PPPMuxTxGroupCreate(pppmux_, &t));
    r = rx_config(b[4]);
    ASSERT_EQ(0x88200004u, ZV_PPPMuxRxGroupCreate(pppmux_, &r));
    EXPECT_EQ(pm_err(ZV_ERR_PPPMUX_GROUP_ALREADY_INITIALIZED), ZV_PPPMuxRxGroupCreate(pppmux_, &r));
    EXPECT_EQ(0xA8000000u, zvl_be_load32(group_record(4)) & 0xFF000000u) << "flags a and c, on";
    // A group's handle where the system's handle belongs is refused, even though that group's slot
    // exists.
    EXPECT_EQ(pm_err(ZV_ERR_HANDLE), ZV_PPPMuxTxGroupCreate(0x88100000u, &t));
    /* Never created: refused, not cleared. */
    EXPECT_EQ(pm_err(ZV_ERR_PPPMUX_GROUP_UNINITIALIZED), ZV_PPPMuxTxGroupDelete(0x88100001u));
    EXPECT_EQ(pm_err(ZV_ERR_PPPMUX_GROUP_UNINITIALIZED), ZV_PPPMuxRxGroupDelete(0x88200001u));
    // A transmit handle given to the receive delete. Slot 4 does have a live receive group, so
    // without the subtype check this call would delete it.
    EXPECT_EQ(pm_err(ZV_ERR_HANDLE), ZV_PPPMuxRxGroupDelete(0x88100004u));
}

TEST_F(Pppmux, HardwareQueuesAreHeldFromCreateToDelete)
{
    std::vector<ZV_handle> g;
    // Three groups ask for the two hardware queues. The third create must fail and the first two
    // keep theirs.
    for (ZV_U32 n = 0; n < 3; n++) {
        ZV_pppmux_tx_group c = tx_config(bundle(), 0, 1);
        zdrv_test::ErrorCapture errors;
        g.push_back(ZV_PPPMuxTxGroupCreate(pppmux_, &c));
    }
    EXPECT_FALSE(ZV_ERROR_P(g[0]));
    EXPECT_FALSE(ZV_ERROR_P(g[1]));
    EXPECT_EQ(pm_err(ZV_ERR_PPPMUX_UNABLE_TO_GET_HWQ_FIFO), g[2]);
    // For a group with a hardware queue, bits 16 to 23 of the control word hold the queue's first
    // FIFO and bit 24 marks the hardware queue. Software-queue groups use bits 16 to 19
    // differently, one for each queue that is not empty, so bit 24 has to be known before these
    // bits are read.
    const ZV_U32 first = (zvl_be_load32(group_record(0) + 16) >> 16) & 0xFFu;
    EXPECT_EQ(mux().hwq[0].first_fifo, first);
    EXPECT_EQ(1u, (zvl_be_load32(group_record(0) + 16) >> 24) & 1u);
    ASSERT_EQ(ZV_OK, ZV_PPPMuxTxGroupDelete(g[0]));
    // The bundle whose group was refused above. Its slot must still be usable, and the only free
    // queue is the one g[0] gave back.
    ZV_pppmux_tx_group c = tx_config(bundle_handle(2), 0, 1);
    EXPECT_EQ(0x88100002u, ZV_PPPMuxTxGroupCreate(pppmux_, &c));
    EXPECT_EQ(first, (zvl_be_load32(group_record(2) + 16) >> 16) & 0xFFu) << "the queue given back";
}

/* A transmit or receive group keeps its bundle's handle: the bundle's
   delete is refused with ZV_ERR_PPPMUX_GROUP_STILL_ACTIVE while a group of
   its slot lives, enabled or not, and changes nothing (the groups still
   answer on it); once they are gone the bundle goes and its slot's next
   bundle takes groups again. A refused group create keeps no name of it. */
TEST_F(Pppmux, ABundleIsNotDeletedUnderItsGroups)
{
    struct Case {
        const char *what;
        bool tx, rx, enabled;
    };
    for (const Case k : {Case{"transmit group", true, false, false}, Case{"receive group", false, true, false},
                         Case{"both groups, enabled", true, true, true}}) {
        SCOPED_TRACE(k.what);
        const ZV_handle b = bundle();
        // Getting slot 0 each round shows that the last round's bundle delete really freed it. The
        // later look-up of bundle 0 depends on this.
        ASSERT_EQ(bundle_handle(0), b) << "the slot given back by the round before";
        ZV_pppmux_tx_group t = tx_config(b);
        ZV_pppmux_rx_group r = rx_config(b);
        // Zero stands for a direction this row does not use, and the helper below skips it.
        const ZV_handle tg = k.tx ? ZV_PPPMuxTxGroupCreate(pppmux_, &t) : 0;
        const ZV_handle rg = k.rx ? ZV_PPPMuxRxGroupCreate(pppmux_, &r) : 0;
        ASSERT_FALSE(ZV_ERROR_P(tg) || ZV_ERROR_P(rg)) << std::hex << tg << " " << rg;
        // Applies one operation to whichever groups the row created, so that the three rows can
        // share the same sequence of calls.
        auto both = [&](ZV_status (*on_tx)(ZV_handle), ZV_status (*on_rx)(ZV_handle)) {
            if (tg) {
                EXPECT_EQ(ZV_OK, on_tx(tg));
            }
            if (rg) {
                EXPECT_EQ(ZV_OK, on_rx(rg));
            }
        };
        if (k.enabled)
            both(ZV_PPPMuxTxGroupEnable, ZV_PPPMuxRxGroupEnable);
        {
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(pm_err(ZV_ERR_PPPMUX_GROUP_STILL_ACTIVE), ZV_MpBundleDelete(b));
            // The refusal must report one error, not one for each group, in the row where two
            // groups hold the bundle as well.
            EXPECT_EQ(1u, errors.size());
        }
        EXPECT_NE(nullptr, ZVI_MpBundleOf(0, 0)) << "the bundle still there";
        // Rows that started disabled are enabled only now, after the refused delete, which proves
        // the groups still work on their bundle. In every row the groups are enabled when the
        // disable below comes.
        if (!k.enabled)
            both(ZV_PPPMuxTxGroupEnable, ZV_PPPMuxRxGroupEnable);
        both(ZV_PPPMuxTxGroupDisable, ZV_PPPMuxRxGroupDisable);
        if (k.tx && k.rx) {
            /* one group gone, the other still keeps it */
            ASSERT_EQ(ZV_OK, ZV_PPPMuxTxGroupDelete(tg));
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(pm_err(ZV_ERR_PPPMUX_GROUP_STILL_ACTIVE), ZV_MpBundleDelete(b));
            EXPECT_EQ(ZV_OK, ZV_PPPMuxRxGroupDelete(rg));
        } else {
            both(ZV_PPPMuxTxGroupDelete, ZV_PPPMuxRxGroupDelete);
        }
        // With the last group gone the same call must succeed, so the groups' claim on the bundle
        // ends with their delete and not with their disable.
        ASSERT_EQ(ZV_OK, ZV_MpBundleDelete(b));
    }
    /* Both hardware queues held by slots 0 and 1: slot 2's group is refused
       and its bundle deletes. */
    const ZV_handle b[3] = {bundle(), bundle(), bundle()};
    ZV_handle g[2] = {};
    for (ZV_U32 n = 0; n < 2; n++) {
        ZV_pppmux_tx_group c = tx_config(b[n], 0, 1);
        g[n] = ZV_PPPMuxTxGroupCreate(pppmux_, &c);
        ASSERT_FALSE(ZV_ERROR_P(g[n])) << std::hex << g[n];
    }
    ZV_pppmux_tx_group c = tx_config(b[2], 0, 1);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(pm_err(ZV_ERR_PPPMUX_UNABLE_TO_GET_HWQ_FIFO), ZV_PPPMuxTxGroupCreate(pppmux_, &c));
    }
    // Had the refused create left its bundle recorded in slot 2, this delete would answer
    // ZV_ERR_PPPMUX_GROUP_STILL_ACTIVE with no group left to delete.
    EXPECT_EQ(ZV_OK, ZV_MpBundleDelete(b[2]));
    // Group before bundle: the other order is refused, as the rounds above show.
    for (ZV_U32 n = 0; n < 2; n++) {
        EXPECT_EQ(ZV_OK, ZV_PPPMuxTxGroupDelete(g[n]));
        EXPECT_EQ(ZV_OK, ZV_MpBundleDelete(b[n]));
    }
}

TEST_F(Pppmux, EnableRefusesTheHostSendAndDisableReclaims)
{
    const ZV_handle b = bundle();
    ZV_ch_hdlc cfg = hdlc_cfg();
    const ZV_handle tx = ZV_ChannelCreate(4, b, host_, 1, ZVI_CH_HDLC, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    ZVI_channel_record *r = zvi::find<zvi::slot::TxChannel>(0, zvi::handle_index(tx));
    ASSERT_NE(nullptr, r);
    // Asks the module whether the host may send on this channel. The channel was created on the
    // bundle, so the answer follows the state of the bundle's transmit group.
    auto check = [&] {
        return zvi::module_call<&ZVI_service_ops::pppmux_check_l2_host_send>(ZV_status{ZV_OK}, tx, r);
    };
    ZV_pppmux_tx_group c = tx_config(b);
    const ZV_handle g = ZV_PPPMuxTxGroupCreate(pppmux_, &c);
    // A group that exists but is not enabled does not block the host send. Only the enable changes
    // the answer, and the disable changes it back.
    ASSERT_EQ(ZV_OK, check());
    ASSERT_EQ(ZV_OK, ZV_PPPMuxTxGroupEnable(g));
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(pm_err(ZV_ERR_PPPMUX_TX_REQUIRES_IW_HOST_SEND), check());
        EXPECT_EQ(pm_err(ZV_ERR_NULL_PTR), zvi::module_call<&ZVI_service_ops::pppmux_check_l2_host_send>(
                                            ZV_status{ZV_OK}, tx, static_cast<ZVI_channel_record *>(nullptr)));
        // An enabled group is in use by the firmware, so it can be neither deleted nor given
        // another queue node until it is disabled.
        EXPECT_EQ(pm_err(ZV_ERR_PPPMUX_GROUP_STILL_ACTIVE), ZV_PPPMuxTxGroupDelete(g));
        EXPECT_EQ(pm_err(ZV_ERR_PPPMUX_GROUP_STILL_ACTIVE), ZV_PPPMuxTxGroupModify(g, ZV_PPPMUX_TX_MODIFY_QNODE, &c));
    }
    /* Two descriptors wait on software queue 1 and one is held: the disable
       gives all three back to their FIFO. */
    const uintptr_t rec = group_record(0);
    ZV_U32 bd[3] = {};
    for (ZV_U32 &x : bd)
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, zmm_, iw_fifo_, &x));
    // Counted after the three descriptors were taken, so the disable must bring the count up by
    // exactly three.
    const ZV_U32 before = fifo_count(iw_fifo_);
    // A descriptor's first word links to the next one. Queue 1 then has its head at +48 + 4 and
    // its tail at +64 + 4, since each queue has one word in either table.
    zvl_be_store32(bd_host(bd[0]), bd[1]);
    zvl_be_store32(rec + 48 + 4, bd[0]);
    zvl_be_store32(rec + 64 + 4, bd[1]);
    zvl_be_store32(rec + 24, bd[2]);
    // The queue words count only if the control word says so: bit 17 marks queue 1 as not empty,
    // and bit 10 says that +24 holds a descriptor. Without these bits the disable would have
    // nothing to give back.
    zvl_be_store32(rec + 16, zvl_be_load32(rec + 16) | 0x00020400u);
    ASSERT_EQ(ZV_OK, ZV_PPPMuxTxGroupDisable(g));
    EXPECT_EQ(before + 3, fifo_count(iw_fifo_));
    // The mask covers the four queue bits, 16 to 19, and the held bit. If one stayed set, the
    // delete would try to give the same descriptors back again.
    EXPECT_EQ(0u, zvl_be_load32(rec + 16) & 0x000F0400u) << "queues and the held bit cleared";
    EXPECT_EQ(0u, zvl_be_load32(rec + 48 + 4));
    EXPECT_EQ(ZV_OK, check());
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(pm_err(ZV_ERR_PPPMUX_GROUP_ALREADY_DISABLED), ZV_PPPMuxTxGroupDisable(g));
    EXPECT_EQ(ZV_OK, ZV_PPPMuxTxGroupDelete(g));
}

/* The held word, the queue heads and the descriptors' next words are the
   firmware's: one corrupted word makes the disable answer ZV_ERR_ZDRV having
   given nothing back, and the group is still disabled and deletable. */
TEST_F(Pppmux, CorruptedQueueWordsGiveNothingBack)
{
    /* FifoNone: the links sound, the tail naming a FIFO no one allocated (its put would fail). */
    enum Row { HeldOutsideTheBus, QueueLinkOutsideTheBus, SelfLink, TwoDescriptorCycle, HeldAlsoQueued, FifoNone };
    const ZV_handle b = bundle();
    // Finds a FIFO number nobody has allocated, searching down from 15. Zero serves as not found,
    // so FIFO 0 is never tried and the assertion below catches a failed search.
    ZV_U32 none = 0;
    for (ZV_U32 f = 15; f > 0 && !none; f--)
        if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), zmm_, f))
            none = f;
    ASSERT_NE(0u, none);
    for (const Row row :
         {HeldOutsideTheBus, QueueLinkOutsideTheBus, SelfLink, TwoDescriptorCycle, HeldAlsoQueued, FifoNone}) {
        ZV_pppmux_tx_group c = tx_config(b);
        const ZV_handle g = ZV_PPPMuxTxGroupCreate(pppmux_, &c);
        ASSERT_EQ(0x88100000u, g) << row;
        ASSERT_EQ(ZV_OK, ZV_PPPMuxTxGroupEnable(g)) << row;
        const uintptr_t rec = group_record(0);
        ZV_U32 bd[3] = {};
        for (ZV_U32 &x : bd)
            ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, zmm_, iw_fifo_, &x));
        // The three descriptors are out of the FIFO at this point, so an unchanged count after the
        // disable means that none of them went back.
        const ZV_U32 before = fifo_count(iw_fifo_);
        /* Queue 0: bd0 -> bd1 -> bd2 (the tail), then the row's corruption. */
        zvl_be_store32(bd_host(bd[0]), bd[1]);
        zvl_be_store32(bd_host(bd[1]), bd[2]);
        zvl_be_store32(rec + 48, bd[0]);
        zvl_be_store32(rec + 64, bd[2]);
        // Bit 16 marks queue 0 as not empty. The word is stored only after the switch, because two
        // rows add the held bit 10 to it.
        ZV_U32 control = zvl_be_load32(rec + 16) | 0x00010000u;
        switch (row) {
        case HeldOutsideTheBus:
            zvl_be_store32(rec + 24, 0xFFFFFFF0u);
            control |= 0x400u;
            break;
        // The bad link sits behind a sound one: bd0 and bd1 could go back before it is met. Giving
        // nothing back therefore requires walking the whole chain before the first put.
        case QueueLinkOutsideTheBus:
            zvl_be_store32(bd_host(bd[1]), 0x7FFFFFC0u);
            break;
        // bd1 links to itself, so the walk never gets to the tail bd2. It has to stop by some
        // bound other than finding the tail.
        case SelfLink:
            zvl_be_store32(bd_host(bd[1]), bd[1]);
            break;
        // The chain runs bd0, bd1, bd0 and so on. Comparing a descriptor only with its own link
        // would miss this loop.
        case TwoDescriptorCycle:
            zvl_be_store32(bd_host(bd[1]), bd[0]);
            break;
        // bd1 is both held and in the middle of the queue. Each place is valid alone, but giving
        // both back would put one descriptor into the FIFO twice.
        case HeldAlsoQueued:
            zvl_be_store32(rec + 24, bd[1]);
            control |= 0x400u;
            break;
        // Bits 18 to 21 of the descriptor's word at +8 name the FIFO it goes back to. Only the
        // tail gets the unallocated number, so bd0 and bd1 still have a good FIFO and must stay
        // out of it all the same.
        case FifoNone:
            zvl_be_store32(bd_host(bd[2]) + 8, (zvl_be_load32(bd_host(bd[2]) + 8) & ~(0xFu << 18)) | none << 18);
            break;
        }
        zvl_be_store32(rec + 16, control);
        {
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(pm_err(row == FifoNone ? ZV_ERR_ZMM_FIFO_PUT : ZV_ERR_ZDRV), ZV_PPPMuxTxGroupDisable(g)) << row;
        }
        EXPECT_EQ(before, fifo_count(iw_fifo_)) << row << ": nothing given back";
        // The error paths must release the registry lock too, or the delete that follows could not
        // take it.
        EXPECT_TRUE(zdrv_test::registry_lock_free()) << row;
        // The delete succeeds and the count stays where it was, so it does not give back
        // descriptors from the corrupted words either.
        EXPECT_EQ(ZV_OK, ZV_PPPMuxTxGroupDelete(g)) << row;
        EXPECT_EQ(before, fifo_count(iw_fifo_)) << row;
        // Cleans up for the next row: bd2 names its own FIFO again, which matters after FifoNone
        // and changes nothing in the other rows. The test then returns the three descriptors
        // itself, since the driver did not.
        zvl_be_store32(bd_host(bd[2]) + 8, (zvl_be_load32(bd_host(bd[2]) + 8) & ~(0xFu << 18)) | iw_fifo_ << 18);
        for (ZV_U32 x : bd)
            ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, zmm_, iw_fifo_, x, bd_host(x), 1));
    }
}

/* A put a full FIFO refuses after every check passed ends the drain with
   the put's status. The group's words then name exactly what did not go
   back (nothing lost), and the next drain, the delete's, gives back only
   that (nothing twice). Software queues: the held descriptor h, queue 0
   (bd0 -> bd1) and bd2 of queue 1 (bd2 -> bd3) go back; bd3's FIFO is full,
   so queue 1's head moves to bd3 and the rest of the words say nothing is
   held or queued. Hardware queue: bd0 goes back, bd1, taken out of the
   queue, is refused and becomes the held descriptor. */
TEST_F(Pppmux, AFullFifoLeavesTheGroupNamingWhatDidNotGoBack)
{
    using zvi::fbp::Info;
    ZV_U32 other = 0;
    for (ZV_U32 f = 15; f > 0 && !other; f--)
        if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), zmm_, f))
            other = f;
    ASSERT_NE(0u, other);
    // This FIFO is allocated, unlike the one in the test before, so the checks ahead of the drain
    // accept it. Only forcing it full makes the put fail, and that is how the drain comes to stop
    // halfway.
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoAllocate(0, zmm_, other, 0, 0, 0, 64, 7, 0));
    // Counts how often one descriptor is in a FIFO. The totals alone would not notice one
    // descriptor returned twice while another was lost.
    auto times = [&](ZV_U32 fifo, ZV_U32 bd) {
        const std::vector<std::uint32_t> e = chip.block<zsim::Zmm>().elements(zmm_, fifo);
        return std::count(e.begin(), e.end(), bd);
    };
    const ZV_handle b = bundle();
    const uintptr_t rec = group_record(0);

    /* Software queues. */
    {
        ZV_pppmux_tx_group c = tx_config(b);
        const ZV_handle g = ZV_PPPMuxTxGroupCreate(pppmux_, &c);
        ASSERT_EQ(ZV_OK, ZV_PPPMuxTxGroupEnable(g));
        ZV_U32 bd[5] = {};
        for (ZV_U32 &x : bd)
            ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, zmm_, iw_fifo_, &x));
        const ZV_U32 held = bd[4];
        zvl_be_store32(bd_host(bd[0]), bd[1]);
        zvl_be_store32(bd_host(bd[2]), bd[3]);
        zvl_be_store32(bd_host(bd[3]), 0x5A5A0000u); /* past the tail: never followed */
        // Only bd3 is sent to the second FIFO. The other four descriptors go back to iw_fifo_, so
        // the place where the drain stops is known beforehand.
        Info::fifo.update(bd_host(bd[3]), other);
        const ZV_U32 info3 = zvl_be_load32(bd_host(bd[3]) + 8);
        // Queue 0 gets head bd0 and tail bd1, queue 1 gets head bd2 and tail bd3.
        for (ZV_U32 q = 0; q < 2; q++) {
            zvl_be_store32(rec + 48 + 4 * q, bd[2 * q]);
            zvl_be_store32(rec + 64 + 4 * q, bd[2 * q + 1]);
        }
        zvl_be_store32(rec + 24, held);
        // Bits 16 and 17 announce queues 0 and 1, bit 10 the held descriptor.
        zvl_be_store32(rec + 16, zvl_be_load32(rec + 16) | 0x00030400u);
        const ZV_U32 before = fifo_count(iw_fifo_), other_before = fifo_count(other);
        // The FIFO is full only while the disable runs. It is opened again right after, so that
        // the delete's drain finds room for what was left.
        chip.block<zsim::Zmm>().force_full(zmm_, other, true);
        {
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(pm_err(ZV_ERR_ZMM_FIFO_PUT), ZV_PPPMuxTxGroupDisable(g));
        }
        chip.block<zsim::Zmm>().force_full(zmm_, other, false);
        EXPECT_EQ(before + 4, fifo_count(iw_fifo_)) << "h, bd0, bd1 and bd2 back";
        EXPECT_EQ(other_before, fifo_count(other));
        // Bit 17 alone remains. Bits 16 and 10 must be clear, as queue 0 and the held descriptor
        // have gone back and a second drain may not see them.
        EXPECT_EQ(0x00020000u, zvl_be_load32(rec + 16) & 0x000F0400u) << "only queue 1 left, nothing held";
        EXPECT_EQ(0u, zvl_be_load32(rec + 48));
        EXPECT_EQ(bd[3], zvl_be_load32(rec + 48 + 4)) << "queue 1 starts at the refused descriptor";
        // Head and tail are now the same descriptor, a queue of one. The tail word did not have to
        // change, since bd3 was the tail from the start.
        EXPECT_EQ(bd[3], zvl_be_load32(rec + 64 + 4));
        EXPECT_EQ(0x5A5A0000u, zvl_be_load32(bd_host(bd[3])));
        EXPECT_EQ(info3, zvl_be_load32(bd_host(bd[3]) + 8)) << "the refused descriptor as it was";
        zdrv_test::ErrorCapture errors;
        // The failed put does not undo the disable: the group counts as disabled, which is what
        // lets the delete go ahead.
        EXPECT_EQ(pm_err(ZV_ERR_PPPMUX_GROUP_ALREADY_DISABLED), ZV_PPPMuxTxGroupDisable(g));
        ASSERT_EQ(ZV_OK, ZV_PPPMuxTxGroupDelete(g));
        // The delete adds nothing to the first FIFO and exactly one descriptor, bd3, to the
        // second.
        EXPECT_EQ(before + 4, fifo_count(iw_fifo_));
        EXPECT_EQ(other_before + 1, fifo_count(other));
        for (ZV_U32 x : {held, bd[0], bd[1], bd[2]})
            EXPECT_EQ(1, times(iw_fifo_, x)) << "back once: " << x;
        EXPECT_EQ(1, times(other, bd[3]));
    }

    /* Hardware queue. */
    {
        // The same bundle and slot again, this time with a hardware queue. This works only because
        // the group above was deleted.
        ZV_pppmux_tx_group c = tx_config(b, 0, 1);
        const ZV_handle g = ZV_PPPMuxTxGroupCreate(pppmux_, &c);
        ASSERT_EQ(0x88100000u, g);
        ASSERT_EQ(ZV_OK, ZV_PPPMuxTxGroupEnable(g));
        const ZV_U32 hwq = (zvl_be_load32(rec + 16) >> 16) & 0xFFu;
        ZV_U32 bd[2] = {};
        for (ZV_U32 &x : bd)
            ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, zmm_, iw_fifo_, &x));
        // bd1's return FIFO is set before it enters the hardware queue, where it stands behind
        // bd0. The drain therefore returns bd0 first and then meets the full FIFO.
        Info::fifo.update(bd_host(bd[1]), other);
        for (ZV_U32 x : bd)
            ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, zmm_, hwq, x, bd_host(x), 1));
        const ZV_U32 before = fifo_count(iw_fifo_), other_before = fifo_count(other);
        chip.block<zsim::Zmm>().force_full(zmm_, other, true);
        {
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(pm_err(ZV_ERR_ZMM_FIFO_PUT), ZV_PPPMuxTxGroupDisable(g));
        }
        chip.block<zsim::Zmm>().force_full(zmm_, other, false);
        EXPECT_EQ(before + 1, fifo_count(iw_fifo_)) << "bd0 back";
        // The hardware queue is empty although one put failed: bd1 had to be taken out before it
        // could be returned. The held word at +24 is then the only record of it, and without that
        // it would be lost.
        EXPECT_EQ(0u, fifo_count(hwq));
        EXPECT_EQ(0x400u, zvl_be_load32(rec + 16) & 0x400u) << "bd1 is held";
        EXPECT_EQ(bd[1], zvl_be_load32(rec + 24));
        ASSERT_EQ(ZV_OK, ZV_PPPMuxTxGroupDelete(g));
        // As with the software queues, the delete finishes the job: bd1 goes to its own FIFO and
        // bd0 is not returned a second time.
        EXPECT_EQ(before + 1, fifo_count(iw_fifo_));
        EXPECT_EQ(other_before + 1, fifo_count(other));
        EXPECT_EQ(1, times(iw_fifo_, bd[0]));
        EXPECT_EQ(1, times(other, bd[1]));
    }
}

TEST_F(Pppmux, DisableWaitsForTheFirmwareBounded)
{
    const ZV_handle b = bundle();
    ZV_pppmux_tx_group c = tx_config(b);
    const ZV_handle g = ZV_PPPMuxTxGroupCreate(pppmux_, &c);
    ASSERT_EQ(ZV_OK, ZV_PPPMuxTxGroupEnable(g));
    /* The firmware stays busy multiplexing: the disable gives up. */
    const uintptr_t busy = rec(b).cls[0].record + rec::kRxOption;
    zvl_be_store8(busy, zvl_be_load8(busy) | 0x40u);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(pm_err(ZV_ERR_ZDRV), ZV_PPPMuxTxGroupDisable(g));
    }
    zvl_be_store8(busy, zvl_be_load8(busy) & ~0x40u);
    // The second disable answers ZV_OK and not ZV_ERR_PPPMUX_GROUP_ALREADY_DISABLED, so giving up
    // leaves the group enabled and the caller may simply try again.
    EXPECT_EQ(ZV_OK, ZV_PPPMuxTxGroupDisable(g));
}

/* A refused modify sends no parameter command and writes nothing: the
   firmware and the group record keep agreeing. */
TEST_F(Pppmux, RefusedModifySendsNoCommand)
{
    const ZV_handle b = bundle();
    ZV_pppmux_tx_group t = tx_config(b);
    const ZV_handle g = ZV_PPPMuxTxGroupCreate(pppmux_, &t);
    ASSERT_EQ(0x88100000u, g);
    // Both configurations pair a valid flag change with one bad field. A modify that applied its
    // fields one after another would have sent the flag before it came to the bad value, so all
    // fields must be checked before the first command.
    ZV_pppmux_tx_group bad_timeout = t;
    bad_timeout.tx_flag_a = 0;
    bad_timeout.tx_flag_b = 1;
    bad_timeout.timeout = 10;
    ZV_pppmux_tx_group bad_node = t;
    bad_node.tx_flag_a = 0;
    bad_node.qnode = host_; /* not an interworking node */
    const struct {
        const char *name;
        ZV_U32 flags;
        const ZV_pppmux_tx_group *config;
        ZV_U32 code;
    } cases[] = {
        {"a time-out below 64 after flags a and b",
         ZV_PPPMUX_TX_MODIFY_FLAG_A | ZV_PPPMUX_TX_MODIFY_FLAG_B | ZV_PPPMUX_TX_MODIFY_TIMEOUT, &bad_timeout,
         ZV_ERR_PPPMUX_TX_INVALID_TIMEOUT_VALUE},
        {"a queue node of another kind with flag a", ZV_PPPMUX_TX_MODIFY_FLAG_A | ZV_PPPMUX_TX_MODIFY_QNODE, &bad_node,
         ZV_ERR_QNODE},
    };
    const auto &log = chip.block<zsim::Tgu>().host_commands();
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        const std::size_t sent = log.size();
        const ZV_U32 control = zvl_be_load32(group_record(0) + 16);
        zdrv_test::ErrorCapture errors;
        // A copy for each call, so the table's configurations stay as they were built whatever the
        // modify does with its argument.
        ZV_pppmux_tx_group c = *k.config;
        EXPECT_EQ(pm_err(k.code), ZV_PPPMuxTxGroupModify(g, k.flags, &c));
        EXPECT_EQ(sent, log.size()) << "no parameter command";
        EXPECT_EQ(control, zvl_be_load32(group_record(0) + 16));
    }
    EXPECT_EQ(ZV_OK, ZV_PPPMuxTxGroupDelete(g));
}

TEST_F(Pppmux, ModifyKeepsTheFrameLimitsOrdered)
{
    const ZV_handle b = bundle();
    ZV_pppmux_tx_group t = tx_config(b);
    const ZV_handle g = ZV_PPPMuxTxGroupCreate(pppmux_, &t);
    ZV_pppmux_rx_group r = rx_config(b);
    const ZV_handle h = ZV_PPPMuxRxGroupCreate(pppmux_, &r);
    {
        zdrv_test::ErrorCapture errors;
        // Each limit is changed alone here, so it is checked against the other limit already in
        // the record: a subframe of 600 is above the recorded frame limit of 512, and a frame of
        // 32 is below the recorded subframe limit of 64.
        t.max_subframe = 600;
        EXPECT_EQ(pm_err(ZV_ERR_PPPMUX_INVALID_SUBFRAME_VALUE), ZV_PPPMuxTxGroupModify(g, ZV_PPPMUX_TX_MODIFY_MAX_SUBFRAME, &t));
        t.max_mux_frame = 32;
        EXPECT_EQ(pm_err(ZV_ERR_PPPMUX_INVALID_MUX_FRAME_VALUE), ZV_PPPMuxTxGroupModify(g, ZV_PPPMUX_TX_MODIFY_MAX_MUX_FRAME, &t));
        r.max_mux_frame = 32;
        EXPECT_EQ(pm_err(ZV_ERR_PPPMUX_INVALID_MUX_FRAME_VALUE), ZV_PPPMuxRxGroupModify(h, ZV_PPPMUX_RX_MODIFY_MAX_MUX_FRAME, &r));
        r.max_subframe = 600;
        EXPECT_EQ(pm_err(ZV_ERR_PPPMUX_INVALID_SUBFRAME_VALUE), ZV_PPPMuxRxGroupModify(h, ZV_PPPMUX_RX_MODIFY_MAX_SUBFRAME, &r));
        // The comma expression sets the time-out to 10, below the minimum of 64, and yields t
        // itself so that its address can be passed.
        EXPECT_EQ(pm_err(ZV_ERR_PPPMUX_TX_INVALID_TIMEOUT_VALUE),
                  ZV_PPPMuxTxGroupModify(g, ZV_PPPMUX_TX_MODIFY_TIMEOUT, &(t.timeout = 10, t)));
    }
    /* Both limits together, in order. */
    t.max_mux_frame = 1000;
    t.max_subframe = 600;
    t.timeout = 1000;
    // A subframe of 600 would fail against the recorded frame limit of 512. It passes because the
    // two new limits are compared with each other, 600 against 1000, when both are changed in one
    // call.
    ASSERT_EQ(ZV_OK, ZV_PPPMuxTxGroupModify(g, ZV_PPPMUX_TX_MODIFY_MAX_SUBFRAME | ZV_PPPMUX_TX_MODIFY_MAX_MUX_FRAME |
                                                   ZV_PPPMUX_TX_MODIFY_TIMEOUT,
                                               &t));
    EXPECT_EQ(600u, zvl_be_load16(group_record(0) + 40));
    // The group was created without a time-out, so the modify must also set the enable bit 29 and
    // not just store the ticks.
    EXPECT_EQ(1u, (zvl_be_load32(group_record(0) + 16) >> 29) & 1u);
    r.max_mux_frame = 1000;
    r.max_subframe = 600;
    r.rx_flag_a = 0;
    ASSERT_EQ(ZV_OK, ZV_PPPMuxRxGroupModify(h, ZV_PPPMUX_RX_MODIFY_MAX_SUBFRAME | ZV_PPPMUX_RX_MODIFY_MAX_MUX_FRAME |
                                                   ZV_PPPMUX_RX_MODIFY_FLAG_A,
                                               &r));
    // Bit 31 of the record's first word is the receive group's flag a, which this modify cleared.
    EXPECT_EQ(0u, zvl_be_load32(group_record(0)) >> 31);
    EXPECT_EQ(600u, zvl_be_load16(group_record(0) + 10));
    ASSERT_EQ(ZV_OK, ZV_PPPMuxRxGroupEnable(h));
    zdrv_test::ErrorCapture errors;
    // As for transmit groups, the receive group has to be disabled before its delete is accepted.
    EXPECT_EQ(pm_err(ZV_ERR_PPPMUX_GROUP_STILL_ACTIVE), ZV_PPPMuxRxGroupDelete(h));
    ASSERT_EQ(ZV_OK, ZV_PPPMuxRxGroupDisable(h));
    // Plays the firmware's part by writing the third receive counter: +80 is the first one and
    // each takes four bytes, so +8 is index 2. Element 1 of the pair is the low half of the 64-bit
    // value.
    zvl_be_store32(group_record(0) + 80 + 8, 9);
    ZV_stats_pppmux_rx st{};
    ASSERT_EQ(ZV_OK, ZV_PPPMuxRxGroupStatistics(h, &st));
    EXPECT_EQ(9u, st.counter[2][1]);
    EXPECT_EQ(ZV_OK, ZV_PPPMuxRxGroupDelete(h));
    EXPECT_EQ(pm_err(ZV_ERR_PPPMUX_GROUP_UNINITIALIZED), ZV_PPPMuxRxGroupStatistics(h, &st));
}

/* A transmit group's two counters at +96 and +100 of its record, extended
   to 64 bits; the record is tested before the handle, the handle before the
   group. */
TEST_F(Pppmux, TransmitGroupStatistics)
{
    ZV_pppmux_tx_group c = tx_config(bundle());
    const ZV_handle h = ZV_PPPMuxTxGroupCreate(pppmux_, &c);
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    // Sixteen below the 32-bit limit, so the small value written later can only be read as a wrap.
    zvl_be_store32(group_record(0) + 96, 0xFFFFFFF0u);
    zvl_be_store32(group_record(0) + 100, 5);
    ZV_stats_pppmux_tx st{};
    ASSERT_EQ(ZV_OK, ZV_PPPMuxTxGroupStatistics(h, &st));
    EXPECT_EQ(0u, st.counter[0][0]);
    EXPECT_EQ(0xFFFFFFF0u, st.counter[0][1]);
    EXPECT_EQ(0u, st.counter[1][0]);
    EXPECT_EQ(5u, st.counter[1][1]);
    // The counter now reads 3, less than the 0xFFFFFFF0 seen last time, so one is carried into the
    // high half and the total is 0x100000003. The second counter did not move and must get no
    // carry. Two wraps between reads would look like one, so the extension relies on reading often
    // enough.
    zvl_be_store32(group_record(0) + 96, 3); /* wrapped */
    ASSERT_EQ(ZV_OK, ZV_PPPMuxTxGroupStatistics(h, &st));
    EXPECT_EQ(1u, st.counter[0][0]);
    EXPECT_EQ(3u, st.counter[0][1]);
    EXPECT_EQ(0u, st.counter[1][0]);
    EXPECT_EQ(5u, st.counter[1][1]);

    zdrv_test::ErrorCapture errors;
    // Handle and record are both bad here, and the answer names the record.
    EXPECT_EQ(pm_err(ZV_ERR_STATISTICS), ZV_PPPMuxTxGroupStatistics(0, nullptr)) << "the record first";
    // Clears bits 20 to 25, which hold the subtype, and puts 2 there: 0x88100000 becomes
    // 0x88200000. Slot 0 does have a live transmit group, so only the subtype can cause the
    // refusal.
    const ZV_handle rx_like = (h & ~0x03F00000u) | 2u << 20; /* subtype 2: a receive group's */
    EXPECT_EQ(pm_err(ZV_ERR_HANDLE), ZV_PPPMuxTxGroupStatistics(rx_like, &st));
    EXPECT_EQ(pm_err(ZV_ERR_HANDLE), ZV_PPPMuxTxGroupStatistics(pppmux_, &st));
    ASSERT_EQ(ZV_OK, ZV_PPPMuxTxGroupDelete(h));
    // The handle is still well formed after the delete, so the refusal comes from the group's
    // state, the last of the three checks.
    EXPECT_EQ(pm_err(ZV_ERR_PPPMUX_GROUP_UNINITIALIZED), ZV_PPPMuxTxGroupStatistics(h, &st));
}

/* Systems before the commit. */
class PppmuxSystem : public SystemTest {
protected:
    ZV_context default_context() override
    {
        ZV_context ctx = SystemTest::default_context();
        mp_buses(ctx);
        return ctx;
    }
    // Stops after system init, without creating a multilink system, so that the tests can show
    // what the PPPmux create answers when there is none.
    void SetUp() override
    {
        SystemTest::SetUp();
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    }
};

TEST_F(PppmuxSystem, RefusedCreatesLeaveNoRecord)
{
    zdrv_test::ErrorCapture errors;
    // 256 is the first count that does not fit in eight bits. There is no multilink system yet
    // either, so this answer also shows that the counts are checked first.
    ZV_pppmux_system c{256, 0, 0, {}};
    EXPECT_EQ(pm_err(ZV_ERR_CONFIG), ZV_PPPMuxSystemCreate(0, &c)) << "counts are kept in eight bits";
    // Four receive groups and no transmit groups. The same request is used twice: first without a
    // multilink system, then with one of two classes.
    c = ZV_pppmux_system{0, 4, 0, {}};
    EXPECT_EQ(pm_err(ZV_ERR_MUST_CREATE_MP_SYSTEM_FIRST), ZV_PPPMuxSystemCreate(0, &c));
    EXPECT_EQ(nullptr, zvi::find<zvi::slot::Pppmux>(0));
    ZV_mcmp_system mp{MpTest::mp_config(), 2};
    ASSERT_FALSE(ZV_ERROR_P(ZV_McmpSystemCreate(0, &mp)));
    EXPECT_EQ(pm_err(ZV_ERR_PPPMUX_REQUIRES_NO_MULTI_CLASS_MP), ZV_PPPMuxSystemCreate(0, &c));
    EXPECT_EQ(nullptr, zvi::find<zvi::slot::Pppmux>(0));
    /* Transmit groups alone do not need a single-class system. */
    c = ZV_pppmux_system{4, 0, 0, {}};
    // The create succeeds on the same two-class system that refused receive groups. It also
    // confirms that the refusals left no record, since otherwise it would answer ZV_ERR_DUPLICATE
    // as the next call does.
    EXPECT_EQ(0x8800FFFFu, ZV_PPPMuxSystemCreate(0, &c));
    EXPECT_EQ(pm_err(ZV_ERR_DUPLICATE), ZV_PPPMuxSystemCreate(0, &c));
}

} // namespace
