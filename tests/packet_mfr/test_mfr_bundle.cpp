// Multilink Frame Relay bundles and member links after the commit: limits,
// link slots, the inhibit overlay of link and bundle, the chip words a link
// add writes, delete and reuse, counters, and the links' control frames.
#include <gtest/gtest.h>

#include "core/zvi_capability.h"
#include "core/zvi_pool.h"
#include "core/zvi_port.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_1/upi/zvi_upi.h"
#include "layer_1/upi/zvi_upi_zmux.h"
#include "layer_2/packet/core/zvi_packet.h"
#include "packet_mfr/mfr_fixture.h"
#include "zdrv_data_unit.h"
#include "zdrv_host_rx.h"
#include "zdrv_host_send.h"
#include "zdrv_upi.h"
#include "zsim_zmm.h"

namespace {

// These tests drive the public bundle and link calls on a module that the MfrCommitted fixture has
// already committed, then read the result back from the module's records and from the words
// written for the chip. A bundle is created on a system first and links are added to it; both
// start inhibited in both directions. Link state combines the link's own inhibit bits with the
// bundle's, so many checks change one and read the other. Teardown runs the other way: a link must
// be inhibited before its delete, and a bundle must have no links left. Later tests pass control
// frames over a link handle and repeat add and delete on a ZMUX system, where a link also holds a
// lookup table entry.
class MfrBundle : public MfrCommitted {};

// The upper limit matches the receive word, which holds max_sdu / 64 in its top eight bits: 16320
// / 64 = 255, the largest value that fits.
TEST_F(MfrBundle, CreateLimits)
{
    struct Case {
        const char *what;
        ZV_U16 sdu;
        ZV_status want;
    };
    const Case cases[] = {
        {"64", 64, ZV_OK},
        {"16,320", 16320, ZV_OK},
        {"63", 63, err(ZV_ERR_CONFIG)},
        {"16,321", 16321, err(ZV_ERR_CONFIG)},
    };
    for (const Case &k : cases) {
        zdrv_test::ErrorCapture errors;
        ZV_mfr_bundle c = bundle_config();
        c.max_sdu = k.sdu;
        const ZV_handle b = ZV_MfrBundleCreate(system_handle(1), &c);
        if (k.want != ZV_OK) {
            // A create returns either a handle or an error status in the same value, so a refused
            // one is compared directly and leaves nothing to delete.
            EXPECT_EQ(k.want, b) << k.what;
            continue;
        }
        ASSERT_FALSE(ZV_ERROR_P(b)) << k.what;
        EXPECT_EQ(ZV_OK, ZV_MfrBundleModify(b, 1, &c)) << k.what;
        // Deleting the bundle in each accepted round keeps the cases independent of the limit on
        // the number of bundles.
        EXPECT_EQ(ZV_OK, ZV_MfrBundleDelete(b)) << k.what;
    }
}

// Each refusal changes one field of a fresh valid configuration, so the status can be traced to
// that field.
TEST_F(MfrBundle, RefusalsBeforeAnythingIsTaken)
{
    zdrv_test::ErrorCapture errors;
    const ZV_U32 free_before = module()->bundle_lifo->free;
    ZV_mfr_bundle c = bundle_config();
    c.tx_qnode = iw_;
    EXPECT_EQ(err(ZV_ERR_QNODE), ZV_MfrBundleCreate(system_handle(1), &c)) << "transmit on an IW node";
    c = bundle_config();
    c.rx_qnode = iw_;
    // Only the transmit side refuses an interworking node. This create succeeds, so the bundle is
    // deleted again to keep the later comparison with free_before valid.
    const ZV_handle ok = ZV_MfrBundleCreate(system_handle(1), &c);
    EXPECT_FALSE(ZV_ERROR_P(ok)) << "receive on an IW node";
    EXPECT_EQ(ZV_OK, ZV_MfrBundleDelete(ok));
    c = bundle_config();
    c.iw_adjunct_pool = host_pool_;
    EXPECT_EQ(err(ZV_ERR_MFR_BUNDLE_POOL_ADJUNCT_INCOMPATIBLE), ZV_MfrBundleCreate(system_handle(1), &c));
    EXPECT_EQ(free_before, module()->bundle_lifo->free) << "the record is free again";
    c = bundle_config();
    c.host_adjunct_pool = fr_host_;
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_MfrBundleCreate(system_handle(1), &c));
    // This value has the form of a bundle handle, not a system handle. The configuration still
    // carries the bad host adjunct pool from the step above, so the expected status also shows
    // that the system handle is judged before that pool.
    EXPECT_EQ(err(ZV_ERR_MFR_SYSTEM), ZV_MfrBundleCreate(0x7C100000u, &c));
    c = bundle_config();
    EXPECT_EQ(err(ZV_ERR_MFR_SYSTEM_UNINITIALIZED), ZV_MfrBundleCreate(system_handle(0), &c));
    // Four bundles use up what the configuration allows, which makes the next create the first one
    // over the limit.
    for (int k = 0; k < 4; k++)
        (void)bundle();
    EXPECT_EQ(err(ZV_ERR_MFR_TOO_MANY_BUNDLES), ZV_MfrBundleCreate(system_handle(1), &c));
}

TEST_F(MfrBundle, NewBundleWritesItsTransmitEntryAndCommand)
{
    const ZV_handle b = bundle();
    const ZVI_mfr_bundle &r = bundle_record(b);
    // The low 18 bits of a handle are the index; for a bundle the rest is 0x7C100000, so bundle 0
    // has exactly that handle.
    const ZV_U32 index = b & 0x3FFFF;
    EXPECT_EQ(0x7C100000u | index, b);
    EXPECT_EQ(index, r.command & 0xFF);
    EXPECT_EQ(r.command, ZVI_MfrBundlePsuCommandGet(0, index));
    EXPECT_EQ(0xFFFFFFFFu, ZVI_MfrBundlePsuCommandGet(0, index + 1)) << "no bundle there";
    // Entries are 64 bytes long and those of the bundles begin at entry 16, so bundle 0 is at byte
    // 1024 and bundle 1 at byte 1088.
    const uintptr_t e = module()->gtcpt.host + 64 * (16 + index);
    // With a zero base e would still be nonzero, so the base itself has to be checked before the
    // loads below.
    ASSERT_NE(0u, module()->gtcpt.host);
    EXPECT_EQ(0x0400u, zvl_be_load32(e + 4) & 0xFFFF);
    EXPECT_EQ(0xFFFF0000u, zvl_be_load32(e + 16));
}

// In the state value bit 0 means transmit inhibited and bit 1 receive inhibited. Direction 0 is
// receive, 1 is transmit and 2 is both, so the value goes from 3 to 2 when transmit opens and to 0
// when receive follows.
TEST_F(MfrBundle, StateThroughUninhibit)
{
    const ZV_handle b = bundle();
    EXPECT_EQ(3u, state(b, false));
    ASSERT_EQ(ZV_OK, ZV_MfrBundleUninhibit(b, 1));
    EXPECT_EQ(2u, state(b, false));
    ASSERT_EQ(ZV_OK, ZV_MfrBundleUninhibit(b, 0));
    EXPECT_EQ(0u, state(b, false));
    // A bundle accepts direction 3 and returns ZV_OK without effect, whereas a link inhibit
    // answers the same value with ZV_ERR_DIRECTION.
    ASSERT_EQ(ZV_OK, ZV_MfrBundleInhibit(b, 3));
    EXPECT_EQ(0u, state(b, false)) << "direction 3 changes no bundle bit";
    ASSERT_EQ(ZV_OK, ZV_MfrBundleInhibit(b, 2));
    EXPECT_EQ(3u, state(b, false));
}

class MfrLink : public MfrCommitted {};

/* A bundle of a 16-link system with its 12 links. */
class MfrFullBundle : public MfrCommitted {
protected:
    std::vector<ZV_mfr_system> systems() const override { return {tdi(4, 16)}; }
    // Twelve ports fill the bundle; the thirteenth is needed for the refused add and later for the
    // reuse of a slot, because a port can't be added twice.
    ZV_U32 ports() const override { return 13; }
};

TEST_F(MfrFullBundle, ThirteenthLinkIsRefusedAndSlotsAreReused)
{
    const ZV_handle b = bundle();
    // This is a reference to the live record, so each later read of r.slots sees the effect of the
    // calls in between.
    const ZVI_mfr_bundle &r = bundle_record(b);
    std::vector<ZV_handle> links;
    for (ZV_U32 n = 0; n < 12; n++) {
        links.push_back(link(b, n));
        ASSERT_FALSE(ZV_ERROR_P(links.back())) << n << " " << std::hex << links.back();
    }
    // Slot n is bit 15 - n of the 16-bit map, so twelve used slots, 0 to 11, give 0xFFF0.
    EXPECT_EQ(0xFFF0u, r.slots);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_MFR_TOO_MANY_LINKS), link(b, 12));
    }
    EXPECT_EQ(0xFFF0u, r.slots) << "slots unchanged";
    EXPECT_EQ(nullptr, module()->systems[1]->link_table[12].link);
    /* Slot 4 freed and given again, to a link on another port. */
    ASSERT_EQ(4u, link_record(links[4]).slot);
    ASSERT_EQ(ZV_OK, ZV_MfrLinkDelete(links[4]));
    // Slot 4 is bit 11, 0x0800, and 0xFFF0 without it is 0xF7F0.
    EXPECT_EQ(0xF7F0u, r.slots);
    // Port 12 can be used here because the refused add left its link table entry empty.
    const ZV_handle again = link(b, 12);
    ASSERT_FALSE(ZV_ERROR_P(again));
    EXPECT_EQ(4u, link_record(again).slot);
    EXPECT_EQ(0xFFF0u, r.slots);
}

TEST_F(MfrLink, AddRefusals)
{
    const ZV_handle b = bundle();
    const ZV_mfr_link_tdm c = link_config();
    ASSERT_FALSE(ZV_ERROR_P(link(b, 0)));
    zdrv_test::ErrorCapture errors;
    // The count is taken after the one good add, so the comparison at the end covers just the adds
    // that follow.
    const ZV_U32 free_before = module()->link_lifo->free;
    EXPECT_EQ(err(ZV_ERR_TDI_SLOT_IN_USE), ZV_MfrLinkAdd(b, port(0), 0, &c)) << "the same TDM port twice";
    /* Link numbers at and past max_links (8) have no RLPT entry. */
    EXPECT_EQ(err(ZV_ERR_PORT), ZV_MfrLinkAdd(b, 0x0C200000u | 12, 0, &c));
    EXPECT_EQ(err(ZV_ERR_PORT), ZV_MfrLinkAdd(b, 0x0C200000u | 19, 0, &c));
    EXPECT_EQ(err(ZV_ERR_PORT), ZV_MfrLinkAdd(b, 0x0C100000u, 0, &c)) << "a UPI port on a TDI system";
    EXPECT_EQ(err(ZV_ERR_PORT), ZV_MfrLinkAdd(b, 0x0C300014u, 0, &c)) << "an Ethernet port";
    EXPECT_EQ(err(ZV_ERR_PORT), ZV_MfrLinkAdd(b, 0x14000004u, 0, &c)) << "not a port";
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_MfrLinkAdd(system_handle(1), port(1), 0, &c));
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_MfrLinkAdd(b, port(1), 0, nullptr));
    // Mode 3 is the highest accepted value, as the chip words hold the mode in two bits. Its link
    // is deleted at once, which frees port 1 for the refusals that follow and returns the record
    // to the free list.
    for (ZV_U8 mode : {3, 4}) {
        ZV_mfr_link_tdm m = link_config();
        m.link_mode = mode;
        const ZV_handle l = ZV_MfrLinkAdd(b, port(1), 0, &m);
        if (mode == 3) {
            ASSERT_FALSE(ZV_ERROR_P(l));
            ASSERT_EQ(ZV_OK, ZV_MfrLinkDelete(l));
        } else {
            EXPECT_EQ(err(ZV_ERR_CONFIG), l);
        }
    }
    ZV_mfr_link_tdm t = link_config();
    t.tx_option = 2;
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_MfrLinkAdd(b, port(1), 0, &t));
    EXPECT_EQ(free_before, module()->link_lifo->free) << "every refused add gave its record back";
    // Only slot 0, the link added at the start, is still marked.
    EXPECT_EQ(0x8000u, bundle_record(b).slots);
    EXPECT_EQ(nullptr, module()->systems[1]->link_table[1].link);
}

TEST_F(MfrLink, ChipWordsOfANewLink)
{
    const ZV_handle b = bundle();
    // Link number 2 is used instead of 0 so that the number shows up in the record and the words.
    const ZV_handle l = link(b, 2);
    ASSERT_FALSE(ZV_ERROR_P(l));
    const ZVI_mfr_link &r = link_record(l);
    const ZV_U32 index = b & 0xFF;
    EXPECT_EQ(2u, r.number);
    // Bit 15 is the transmit inhibit bit, set on a new link. Bit 13 is the header type, which
    // stays 1 until a bundle device with header type 0 changes it.
    EXPECT_EQ(index << 24 | 0x22u << 16 | 0x8000u | 1u << 13, tx_word(l));
    EXPECT_EQ(0xFFFF0000u, zvl_be_load32(r.tlpt));
    EXPECT_EQ(r.first_tx_bd, zvl_be_load32(r.tlpt + 32));
    /* Receive word: max_sdu 1600 / 64, buffers 1024 / 64, gap 64, inhibited, link flag. */
    EXPECT_EQ(25u << 24 | 16u << 16 | 64u << 8 | 0x80u | 0x20u, rx_word(l));
    EXPECT_EQ(0x12340000u, zvl_be_load32(r.rlpt + 16));
    EXPECT_EQ(0x80000000u, zvl_be_load32(r.rlpt + 12));
    EXPECT_EQ(3u, zvl_be_load32(r.rlpt) & 0xF) << "the hash size code";
    EXPECT_EQ(3u, state(l, true));
}

// A direction is open on the chip only when neither the link nor its bundle inhibits it. The steps
// change one side at a time and check the reported state, the chip bits and the bundle's map of
// active links.
TEST_F(MfrLink, InhibitOverlayOfLinkAndBundle)
{
    const ZV_handle b = bundle();
    const ZV_handle l = link(b, 0);
    ASSERT_FALSE(ZV_ERROR_P(l));
    auto tx_bit = [&] { return (tx_word(l) >> 15) & 1; };
    auto rx_bit = [&] { return (rx_word(l) >> 7) & 1; };
    /* The bundle still inhibited: the link reads the bundle's bits. */
    ASSERT_EQ(ZV_OK, ZV_MfrLinkUninhibit(l, 2));
    // The link's own bits are clear by now, so the 3 comes from the bundle alone.
    EXPECT_EQ(3u, state(l, true));
    EXPECT_EQ(1u, tx_bit());
    // The slot isn't counted as active while the bundle is inhibited; the bundle's uninhibit below
    // adds it as 0x8000, the bit of slot 0.
    EXPECT_EQ(0u, bundle_record(b).active);
    ASSERT_EQ(ZV_OK, ZV_MfrBundleUninhibit(b, 2));
    EXPECT_EQ(0u, state(l, true));
    EXPECT_EQ(0u, tx_bit());
    EXPECT_EQ(0u, rx_bit());
    EXPECT_EQ(0x8000u, bundle_record(b).active);
    /* A bundle inhibit keeps the active bit; a link inhibit clears it. */
    ASSERT_EQ(ZV_OK, ZV_MfrBundleInhibit(b, 1));
    EXPECT_EQ(1u, tx_bit());
    ASSERT_EQ(ZV_OK, ZV_MfrLinkInhibit(l, 1));
    ASSERT_EQ(ZV_OK, ZV_MfrBundleUninhibit(b, 1));
    EXPECT_EQ(1u, tx_bit()) << "the link's own bit holds the chip bit";
    // Only transmit is held, by the link's own bit, now that the bundle is open again in both
    // directions.
    EXPECT_EQ(1u, state(l, true));
    ASSERT_EQ(ZV_OK, ZV_MfrLinkInhibit(l, 0));
    EXPECT_EQ(0u, bundle_record(b).active);
    EXPECT_EQ(3u, state(l, true));
    /* Draining: the firmware still reports the transmit side busy. */
    zvl_be_store32(link_record(l).tlpt + 8, 1u << 14);
    // Bit 14 of this word appears as bit 2 of the state: 4 added to the inhibit bits 3 gives 7.
    // Opening receive then removes 2 and leaves 5.
    EXPECT_EQ(7u, state(l, true));
    ASSERT_EQ(ZV_OK, ZV_MfrLinkUninhibit(l, 0));
    EXPECT_EQ(5u, state(l, true));
    zvl_be_store32(link_record(l).tlpt + 8, 0);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_DIRECTION), ZV_MfrLinkInhibit(l, 3));
}

// Receive is checked before transmit, so a link open in both directions first reports the receive
// error and, once receive is inhibited, the transmit error.
TEST_F(MfrLink, DeleteNeedsTheLinkInhibitedAndTheBundleWaitsForItsLinks)
{
    const ZV_handle b = bundle();
    const ZV_handle l = link(b, 0);
    ASSERT_FALSE(ZV_ERROR_P(l));
    // Opening the bundle as well makes the link really run in both directions, so the refusals
    // below concern a working link.
    ASSERT_EQ(ZV_OK, ZV_MfrBundleUninhibit(b, 2));
    ASSERT_EQ(ZV_OK, ZV_MfrLinkUninhibit(l, 2));
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_MFR_LINK_RX_UNINHIBITED), ZV_MfrLinkDelete(l));
    ASSERT_EQ(ZV_OK, ZV_MfrLinkInhibit(l, 0));
    EXPECT_EQ(err(ZV_ERR_MFR_LINK_TX_UNINHIBITED), ZV_MfrLinkDelete(l));
    EXPECT_EQ(err(ZV_ERR_MFR_BUNDLE_RESOURCES_NOT_DELETED), ZV_MfrBundleDelete(b));
    ASSERT_EQ(ZV_OK, ZV_MfrLinkInhibit(l, 2));
    const ZVI_npool *pool = ZVI_PoolSlotGet(adjunct_);
    // The count is taken while the link still holds its buffers, so the difference of 2 belongs to
    // the delete alone: one for each of the link's two transmit descriptors.
    const ZV_U32 free_with_link = pool->free;
    ASSERT_EQ(ZV_OK, ZV_MfrLinkDelete(l));
    EXPECT_EQ(free_with_link + 2, pool->free) << "the transmit ring's adjunct buffers back";
    // A deleted link's handle is refused, so a repeated delete can't release anything twice.
    EXPECT_EQ(err(ZV_ERR_MFR_LINK), ZV_MfrLinkDelete(l));
    EXPECT_EQ(ZV_OK, ZV_MfrBundleDelete(b));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_MfrBundleDelete(b));
}

// The second argument of a modify is a bit mask that selects which fields are taken from the
// configuration; fields that aren't selected are ignored even when they differ.
TEST_F(MfrLink, ModifyAndFanOuts)
{
    const ZV_handle b = bundle();
    const ZV_handle l = link(b, 0);
    ASSERT_FALSE(ZV_ERROR_P(l));
    const ZV_U32 tx = tx_word(l), rx = rx_word(l);
    ZV_mfr_link_tdm c = link_config();
    c.max_tx_ctrl_frames = 9;
    c.link_mode = 3;
    // Command 1 takes max_tx_ctrl_frames only. The new link_mode in the same configuration has to
    // wait for command 8 and must not reach the chip words yet.
    ASSERT_EQ(ZV_OK, ZV_MfrLinkModify(l, 1, &c));
    EXPECT_EQ(tx, tx_word(l)) << "bit 0 only changes the record";
    EXPECT_EQ(rx, rx_word(l));
    EXPECT_EQ(9u, zvi::mfr::max_tx_ctrl_frames(link_record(l)));
    ASSERT_EQ(ZV_OK, ZV_MfrLinkModify(l, 8, &c));
    EXPECT_EQ(3u, (tx_word(l) >> 8) & 3);
    EXPECT_EQ(3u, rx_word(l) & 3);
    c.link_mode = 4;
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_MfrLinkModify(l, 8, &c));
    // The refused mode 4 leaves the earlier mode 3 in place.
    EXPECT_EQ(3u, rx_word(l) & 3);
    /* Bundle max_sdu and system debug mode reach the link's words. */
    ZV_mfr_bundle bc = bundle_config();
    bc.max_sdu = 16320;
    ASSERT_EQ(ZV_OK, ZV_MfrBundleModify(b, 1, &bc));
    EXPECT_EQ(255u, rx_word(l) >> 24);
    bc.max_sdu = 640;
    ASSERT_EQ(ZV_OK, ZV_MfrBundleModify(b, 0, &bc));
    // Had 640 been applied, this byte would read 640 / 64 = 10.
    EXPECT_EQ(255u, rx_word(l) >> 24) << "command 0 changes nothing";
    ZV_mfr_system s = tdi();
    s.debug_mode = 2;
    ASSERT_EQ(ZV_OK, ZV_MfrSystemModify(system_handle(1), 1, &s));
    // The system's debug mode is copied into every link's words, as bit 11 on the transmit side
    // and bit 3 on the receive side.
    EXPECT_EQ(1u, (tx_word(l) >> 11) & 1);
    EXPECT_EQ(1u, (rx_word(l) >> 3) & 1);
}

// Counters are kept as a pair, high half in [0] and low half in [1]. The record passed in holds
// the previous totals and the chip's current values are merged into it, so a caller has to pass
// the same record again to keep a running total.
TEST_F(MfrLink, StatisticsExtendTheChipCounters)
{
    const ZV_handle b = bundle();
    const ZV_handle l = link(b, 0);
    ASSERT_FALSE(ZV_ERROR_P(l));
    ZV_stats_mfr_link s{};
    // The debug call puts known values into the link's chip counters. The record starts at zero,
    // so they come back unchanged.
    ASSERT_EQ(ZV_OK, ZV_MfrLinkStatisticsDebug(l, &s));
    EXPECT_EQ(81u, s.counter[0][1]);
    EXPECT_EQ(86u, s.counter[4][1]);
    EXPECT_EQ(89u, s.counter[7][1]) << "the counter at offset 28";
    EXPECT_EQ(92u, s.counter[10][1]);
    const uintptr_t block = module()->systems[1]->link_stats.host;
    /* A 32-bit counter that went down wraps into the high half; a 16-bit one adds 0x10000. */
    ZV_stats_mfr_link t{};
    // The old low half 0xFFFFFFF0 is above the chip's 81, which counts as one wrap: the high half
    // becomes 1 and the low half 81.
    t.counter[0][1] = 0xFFFFFFF0u;
    // The low 16 bits, 0xFFF0, are above the chip's 86, so 0x10000 is added to the upper part:
    // 0x0001FFF0 becomes 0x00020056.
    t.counter[4][1] = 0x0001FFF0u;
    ASSERT_EQ(ZV_OK, ZV_MfrLinkStatistics(l, &t));
    EXPECT_EQ(1u, t.counter[0][0]);
    EXPECT_EQ(81u, t.counter[0][1]);
    EXPECT_EQ(0u, t.counter[4][0]);
    EXPECT_EQ(0x00020000u + 86, t.counter[4][1]);
    // Reading leaves the chip's own 16-bit counter as it was.
    EXPECT_EQ(86u, zvl_be_load16(block + 16));
}

/* Control frames on a link handle through the host I/O calls. */
class MfrControlFrames : public MfrCommitted {};

TEST_F(MfrControlFrames, SendIsBoundedByTheLinksLimit)
{
    const ZV_handle b = bundle();
    const ZV_handle l = link(b, 0);
    ASSERT_FALSE(ZV_ERROR_P(l));
    ZV_data_segment seg{};
    seg.size = 64;
    seg.pool = iw_pool_;
    seg.data = ZV_PoolAlloc(iw_pool_);
    ASSERT_NE(nullptr, seg.data);
    ZV_data_unit du{};
    du.type = ZV_DATA_TYPE_FR;
    du.segment = &seg;
    du.segments = 1;
    du.used = 1;
    du.size = 64;
    const uintptr_t tlpt = link_record(l).tlpt;
    // The test sets the queued count in the chip word itself, so the limit is reached without
    // sending frames first.
    zvi::mfr::tlpt::TxWord::queued.update(tlpt, 2);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_HST_COULD_NOT_ENQUEUE_DU), ZV_HostSend(l, &du));
    EXPECT_EQ(2u, zvi::mfr::tlpt::TxWord::queued.load(tlpt)) << "a refused send leaves the count";
    zvi::mfr::tlpt::TxWord::queued.update(tlpt, 1);
    // The same data unit and buffer are used again, since the refused send took neither. One
    // queued frame is below the limit, and the send raises the count to 2.
    EXPECT_EQ(ZV_OK, ZV_HostSend(l, &du));
    EXPECT_EQ(2u, zvi::mfr::tlpt::TxWord::queued.load(tlpt));
    du.type = 3;
    EXPECT_EQ(err(ZV_ERR_HST_INVALID_INPUT), ZVI_MfrLinkSend(l, &du));
    // The type is made valid again so that the next refusal can only come from the handle.
    du.type = ZV_DATA_TYPE_FR;
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_HostSend(b, &du)) << "a bundle handle";
}

// A receive with no frame waiting must leave the ring position alone, or the next frame would be
// looked for in the wrong descriptor.
TEST_F(MfrControlFrames, ReceiveWithNothingWaiting)
{
    const ZV_handle b = bundle();
    const ZV_handle l = link(b, 0);
    ASSERT_FALSE(ZV_ERROR_P(l));
    ZV_data_segment seg{};
    ZV_data_unit du{};
    du.type = ZV_DATA_TYPE_FR;
    du.segment = &seg;
    du.segments = 1;
    const uintptr_t before = link_record(l).rx_current;
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_HST_NO_DATA_TO_GET), ZV_HostReceive(l, &du));
    EXPECT_EQ(before, link_record(l).rx_current);
    du.type = 3;
    EXPECT_EQ(err(ZV_ERR_HST_INVALID_INPUT), ZVI_MfrLinkReceive(l, &du));
}

} // namespace

namespace {

/* A ZMUX system over UPI port 0 in ZMUX mode 8, its lookup table made by
   the commit: a link owns its line's entry from add to delete. */
class MfrZmux : public MfrCommitted {
protected:
    std::vector<ZV_mfr_system> systems() const override { return {zmux(2, 4)}; }
    ZV_U32 ports() const override { return 0; }
    void before_commit() override
    {
        // The capability is set before the port is created, and both come before the commit, which
        // builds the lookup table for the port.
        ASSERT_EQ(ZV_OK, ZVI_CapabilitySetIndexed(0, ZVI_CAP_UPI_QBX2, 0, 1));
        ZV_port_upi c{};
        c.upi_mode = 8;
        c.rx_characteristics = ZV_UPI_PARITY;
        c.atm_ext = &atm_;
        c.packet_ext = &packet_;
        c.iw_ext = &iw_;
        ASSERT_EQ(kPort, ZV_PortCreate(0, 0, &c));
    }

    ZV_handle zlink(ZV_handle b, ZV_U32 line)
    {
        ZV_mfr_link_zmux c{};
        c.tag = line;
        c.max_tx_ctrl_frames = 1;
        return ZV_MfrLinkAdd(b, kPort, line, &c);
    }
    /* The lookup entry of ZMUX line `line` (device bits 13-11, PHY 10-0). */
    static ZV_U32 entry_word(ZV_U32 line)
    {
        uintptr_t e = 0;
        EXPECT_EQ(ZV_OK, ZVI_ZmuxPortLookupEntryGet(0, line & 0x7FF, line >> 11, &e));
        // With no entry the result is a marker value, so a comparison fails instead of reading
        // through address zero.
        return e ? zvl_be_load32(e) : 0xDEADu;
    }
    static constexpr ZV_handle kPort = 0x0C100000u;
    ZV_port_atm_limits atm_limits_{};
    ZV_port_pkt_limits pkt_limits_{8, 8, 0, 0, 8}; /* eight ZMUX packet lines */
    ZV_port_upi_atm_ext atm_{0, ZVI_UPI_DEFAULT_CLOCK, &atm_limits_, 0, 0, 1, 0};
    ZV_port_upi_packet_ext packet_{0, 0, &pkt_limits_};
    // Within this class the name hides the fixture's interworking queue node iw_, which other
    // tests use as a handle.
    ZV_port_upi_iw_ext iw_{0, ZV_UPI_CES_CHIP_NONE, {0, 0, 0}};
};

TEST_F(MfrZmux, LinksTakeTableEntriesAndAPhyOnlyOnce)
{
    EXPECT_EQ(5u, module()->systems[0]->port_group);
    const ZV_mfr_bundle c = bundle_config();
    const ZV_handle b = ZV_MfrBundleCreate(system_handle(0), &c);
    ASSERT_FALSE(ZV_ERROR_P(b));
    // The value is 2 * 2048 + 7 = 4103, while plain 7 is PHY 7 of device 0.
    const ZV_U32 line = 2u << 11 | 7; /* framer device 2, PHY 7 */
    EXPECT_EQ(ZVI_ZMUX_ENTRY_UNUSED, entry_word(line));
    const ZV_handle a = zlink(b, line);
    ASSERT_FALSE(ZV_ERROR_P(a)) << std::hex << a;
    EXPECT_EQ(0u, link_record(a).kind);
    EXPECT_EQ(link_record(a).number << 16 | ZVI_ZMUX_ENTRY_BUSY | 2u, entry_word(line)) << "claimed for the link";
    EXPECT_EQ(ZVI_ZMUX_ENTRY_UNUSED, entry_word(7)) << "the same PHY of another framer is another line";
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_MFR_ZMUX_PORT_DUPLICATE), zlink(b, line));
        const ZV_mfr_link_tdm t = link_config();
        EXPECT_EQ(err(ZV_ERR_PORT), ZV_MfrLinkAdd(b, port(0), 0, &t)) << "a TDM port on a ZMUX system";
    }
    const ZV_handle second = zlink(b, 8);
    ASSERT_FALSE(ZV_ERROR_P(second));
    EXPECT_NE(link_record(a).number, link_record(second).number);
    const ZV_U32 freed = link_record(a).number;
    ASSERT_EQ(ZV_OK, ZV_MfrLinkDelete(a));
    EXPECT_EQ(ZVI_ZMUX_ENTRY_UNUSED, entry_word(line)) << "the delete gives the line back";
    const ZV_handle again = zlink(b, line);
    ASSERT_FALSE(ZV_ERROR_P(again));
    // The freed link number is handed out again, although the second link was added in between.
    EXPECT_EQ(freed, link_record(again).number) << "the table entry came back";
}

/* A delete a full FIFO interrupted has given its line back already. When
   another link claims the line before the next delete, that delete leaves
   the line to the new link. */
TEST_F(MfrZmux, ARetriedDeleteLeavesTheLineToTheLinkThatTookIt)
{
    namespace fbp = zvi::mfr::bd;
    const ZV_mfr_bundle c = bundle_config();
    const ZV_handle b = ZV_MfrBundleCreate(system_handle(0), &c);
    ASSERT_FALSE(ZV_ERROR_P(b));
    const ZV_U32 line = 3;
    const ZV_handle a = zlink(b, line);
    ASSERT_FALSE(ZV_ERROR_P(a)) << std::hex << a;
    /* A one-buffer frame the link's first transmit descriptor holds, going
       back to a FIFO whose puts find it full. */
    const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(map, 15);
    const uintptr_t base = ZVI_MemoryOffsetOfVirtualBus(map, 15);
    // The search goes down from FIFO 15 to 1 for one not in use; 0 means none was found, which the
    // assertion below catches.
    ZV_U32 full = 0;
    for (ZV_U32 f = 15; f > 0 && !full; f--)
        if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), bus, f))
            full = f;
    ASSERT_NE(0u, full);
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoAllocate(0, bus, full, 0, 0, 0, 64, 7, 0));
    ZV_U32 bd = 0;
    // The descriptor is taken from the host node's FIFO, but its control word then names the FIFO
    // in full as the place it returns to.
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, bus, ZVI_RegistryQnodeGet(fr_host_)->fifo, &bd));
    fbp::Next::store(base + bd, 0);
    fbp::Control::store(base + bd, 1u << 31 | 1u << 28 | full << 18);
    const ZVI_mfr_link &r = link_record(a);
    // Each link has two descriptors of 32 bytes, so link n starts at n * 64; link 3, for example,
    // starts at byte 192.
    const uintptr_t d = r.bundle->system->tx_bd.host + uintptr_t{r.number} * 2 * 32;
    zvi::mfr::txbd::Control::store(d, 1u << 31); /* owned, not wrapped */
    zvi::mfr::txbd::Buffer::store(d, bd);
    chip.block<zsim::Zmm>().force_full(bus, full, true);
    {
        zdrv_test::ErrorCapture errors;
        // The delete fails at the put and keeps the link's record, so the same handle can be
        // deleted again once the FIFO accepts puts.
        EXPECT_EQ(err(ZV_ERR_ZMM_FIFO_PUT), ZV_MfrLinkDelete(a));
    }
    chip.block<zsim::Zmm>().force_full(bus, full, false);
    EXPECT_EQ(ZVI_ZMUX_ENTRY_UNUSED, entry_word(line)) << "the line went back before the release";
    const ZV_handle taker = zlink(b, line);
    ASSERT_FALSE(ZV_ERROR_P(taker)) << std::hex << taker;
    // The retry finishes releasing the frame. It must not clear the lookup entry by line number
    // alone, because the entry now carries the other link's number.
    ASSERT_EQ(ZV_OK, ZV_MfrLinkDelete(a));
    EXPECT_EQ(link_record(taker).number << 16 | ZVI_ZMUX_ENTRY_BUSY | 2u, entry_word(line)) << "still the new link's";
    EXPECT_EQ(1u, chip.block<zsim::Zmm>().elements(bus, full).size()) << "the frame back once";
}

} // namespace
