// Multilink PPP member links: the join and its roll-back, the link word,
// link ids and positions, the single-link options, delete; the members'
// direct descriptor rings.
#include <gtest/gtest.h>

#include "mlppp_fixture.h"
#include "zdrv_iw_binding.h"
#include "zdrv_iw_switching.h"
#include "zdrv_iw_system.h"
#include "zsim.h"

namespace {

using namespace zvi::mp;

// The fixture adds address and count helpers to MpTest. They read the link and class records
// straight from device memory, so a test checks what the driver wrote and not only what a call
// returned.
class MpLink : public MpTest {
protected:
    // Link records are 32 bytes each and every class has its own array, so id 2 of class 0 sits 64
    // bytes past that class's links base.
    uintptr_t link_record(ZV_handle b, ZV_U32 id, ZV_U32 cls = 0) { return rec(b).cls[cls].links + id * 32; }
    // The record is big-endian, so the load goes through zvl_be_load16 and gives the same value on
    // any host.
    ZV_U16 control(ZV_handle b) { return zvl_be_load16(rec(b).cls[0].record + rec::kControl); }
    ZV_U32 tx_in_use() { return in_use(true); }
};

// Joins one member three times with different header options and reads back each field of the link
// record. The low byte of the link word depends on the options: with pfc and fcs32 both 0, setting
// acfc turns 0x46 into 0x24.
TEST_F(MpLink, JoinWritesTheLinkRecords)
{
    struct Case {
        ZV_U8 acfc, pfc, fcs32;
        ZV_U32 low;
    };
    for (const Case k : {Case{1, 1, 1, 0x15}, Case{0, 0, 0, 0x46}, Case{1, 0, 0, 0x24}}) {
        const ZV_handle b = bundle();
        const ZV_handle d = member(0);
        // Set before the join, because the link word is worked out during ZV_MpLinkInit; a later
        // change would not show in the word checked below.
        serial(0).device_byte = k.fcs32;
        ZV_mp_link l = link(k.acfc, k.pfc);
        ASSERT_EQ(ZV_OK, ZV_MpLinkInit(b, d, &l));
        // 999 is no id the lookup could give here, so an output left unwritten cannot pass for
        // link 0.
        ZV_U32 id = 999;
        ASSERT_EQ(ZV_OK, ZVI_MpLinkIdGetByLinkIndex(b, &id, 0, 0));
        const uintptr_t r = link_record(b, id);
        const ZV_U32 word = zvl_be_load32(r + link_rec::kLinkWord);
        EXPECT_EQ(k.low, word & 0xFFu) << int(k.acfc) << int(k.pfc) << int(k.fcs32);
        // The slot is widened to 32 bits before the shift, and the shift binds tighter than the
        // ORs. With slot 0 and both options on, the upper part is 0x1800 and the whole word
        // 0x1815.
        EXPECT_EQ(ZV_U32{rec(b).slot} << 16 | (k.acfc ? 0x1000u : 0u) | (k.pfc ? 0x800u : 0u), word & 0xFFFFFF00u);
        EXPECT_EQ(0x80000000u, zvl_be_load32(r + link_rec::kState));
        EXPECT_EQ(sys().head.rx_fifo, zvl_be_load8(r + link_rec::kFifo));
        EXPECT_EQ(64u, zvl_be_load8(r + link_rec::kGap));
        // Masked to the two low bits, so the other option bits in this byte are left unchecked.
        EXPECT_EQ(0x2u, zvl_be_load8(r + link_rec::kOptions) & 0x3u) << "long sequence numbers";
        EXPECT_EQ(0x1234u, zvl_be_load16(r + link_rec::kUserWord));
        EXPECT_NE(0u, zvl_be_load32(r + link_rec::kRing)) << "the member's ring";
        EXPECT_EQ(0u, zvl_be_load8(r + link_rec::kPosition));
        // The link goes before its bundle, and both go on every pass, so the next case again joins
        // as the first link at position 0.
        ASSERT_EQ(ZV_OK, ZV_MpLinkDelete(b, d));
        ASSERT_EQ(ZV_OK, ZV_MpBundleDelete(b));
    }
}

// Modify copies only the fields whose flags are given, yet recomputes what depends on them. It
// also refuses some flags while a direction is enabled, which is why receive is switched on
// halfway through.
TEST_F(MpLink, ModifyRecomputesTheHeader)
{
    const ZV_handle b = bundle();
    const ZV_handle d = member(0);
    ZV_mp_link l = link();
    ASSERT_EQ(ZV_OK, ZV_MpLinkInit(b, d, &l));
    l.acfc = 1;
    // Changed without its flag on purpose: the record must still hold 0x1234 after the ACFC
    // modify.
    l.link_word = 0x5555;
    ASSERT_EQ(ZV_OK, ZV_MpLinkModify(b, d, ZV_MP_LINK_MODIFY_ACFC, &l));
    const uintptr_t r = link_record(b, 0);
    // The same low byte that a join with acfc 1, pfc 0 and fcs32 0 writes, so modify and join
    // agree on the header.
    EXPECT_EQ(0x24u, zvl_be_load32(r + link_rec::kLinkWord) & 0xFFu);
    EXPECT_EQ(0x1234u, zvl_be_load16(r + link_rec::kUserWord)) << "only the flags given";
    ASSERT_EQ(ZV_OK, ZV_MpLinkEnable(b, d, ZV_MP_RX));
    zdrv_test::ErrorCapture errors;
    // With receive enabled this flag is refused, while 0x00010000 below passes because it depends
    // on transmit, which was never enabled.
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MP_LINK_NOT_DISABLED), ZV_MpLinkModify(b, d, 0x01000000u, &l));
    EXPECT_EQ(ZV_OK, ZV_MpLinkModify(b, d, 0x00010000u, &l)) << "transmit is off";
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MP_LINK_NOT_IN_BUNDLE), ZV_MpLinkModify(b, member(1), ZV_MP_LINK_MODIFY_ACFC, &l));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZV_MpLinkModify(b, d, ZV_MP_LINK_MODIFY_ACFC, nullptr));
    /* All flags are a modify of every field: of a member only, through the
       not-disabled checks; it joins nothing. */
    const ZV_U32 links = rec(b).links;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MP_LINK_NOT_IN_BUNDLE), ZV_MpLinkModify(b, member(1), 0xFFFFFFFFu, &l));
    EXPECT_EQ(links, rec(b).links) << "no link joined";
    // All flags include 0x01000000, so a real member with receive on meets the same refusal as
    // above.
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MP_LINK_NOT_DISABLED), ZV_MpLinkModify(b, d, 0xFFFFFFFFu, &l));
}

// Two limits are tried apart: the 16 position bits of one bundle, and the link slots shared by all
// bundles. One descriptor per ring keeps the descriptor pool from running out first.
TEST_F(MpLink, LinkSlotsAndPositionsRunOut)
{
    const ZV_handle b = bundle();
    const ZV_handle b1 = bundle();
    ZV_mp_link l = link(0, 0, 1);
    /* A full bundle refuses the join and keeps its link slot. */
    rec(b).positions = 0xFFFF;
    {
        // The capture lives only in this block, around the one call that is expected to fail.
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MP_BUNDLE_IS_FULL), ZV_MpLinkInit(b, member(0), &l));
    }
    // The refused join must leave the shared count whole, or full bundles would slowly drain the
    // slots.
    EXPECT_EQ(kLinks, free_links());
    // The full mask was faked with no links behind it, so it is cleared by hand before the real
    // joins.
    rec(b).positions = 0;
    // Member 2 goes to the second bundle, the others to the first. This shows that the slots are
    // shared, and leaves positions 0 and 1 of the first bundle in use.
    for (ZV_U32 k = 0; k < kLinks; k++)
        ASSERT_EQ(ZV_OK, ZV_MpLinkInit(k == 2 ? b1 : b, member(k), &l)) << k;
    EXPECT_EQ(0u, free_links());
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MP_OUT_OF_LINKS), ZV_MpLinkInit(b1, member(3), &l));
        // This device is already in the other bundle. With no slot free it still gets the
        // membership error, so that check answers ahead of the slot shortage.
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MP_DEVICE_ALREADY_PART_OF_A_BUNDLE), ZV_MpLinkInit(b1, handle(0), &l));
    }
    /* A slot given back to an empty list is the one the next join takes. */
    ZV_U32 id = 999;
    ASSERT_EQ(ZV_OK, ZVI_MpLinkIdGetByLinkIndex(b, &id, 1, 0));
    // Position 0 stays taken, so the rejoin must land on position 1 again, and the only free slot
    // must bring back the same id.
    ASSERT_EQ(ZV_OK, ZV_MpLinkDelete(b, handle(1)));
    EXPECT_EQ(1u, free_links());
    ASSERT_EQ(ZV_OK, ZV_MpLinkInit(b, handle(1), &l));
    ZV_U32 position = 99;
    ASSERT_EQ(ZV_OK, ZVI_MpLinkIndexGetByLinkId(b, id, &position, 0));
    EXPECT_EQ(1u, position);
}

TEST_F(MpLink, RingOfZeroIsRefusedBeforeAnythingIsTaken)
{
    const ZV_handle b = bundle();
    const ZV_handle d = member(0);
    zdrv_test::ErrorCapture errors;
    // A count of 4 is refused just like 0, while other tests here join with 1, 2 and 3.
    for (ZV_U16 bds : {0, 4}) {
        ZV_mp_link l = link(0, 0, bds);
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZV_MpLinkInit(b, d, &l)) << bds;
    }
    // The refusal comes before a slot or position is taken, so there is nothing to roll back.
    EXPECT_EQ(kLinks, free_links());
    EXPECT_EQ(0u, rec(b).positions);
}

// Two rings of three use six of the eight descriptors, so the third join fails late, after other
// resources were taken. Each count is recorded before the attempt and must be the same after it.
TEST_F(MpLink, JoinFailingAtTheChannelRollsBack)
{
    const ZV_handle b = bundle();
    ZV_mp_link l = link(0, 0, 3);
    ASSERT_EQ(ZV_OK, ZV_MpLinkInit(b, member(0), &l));
    ASSERT_EQ(ZV_OK, ZV_MpLinkInit(b, member(1), &l));
    /* Two descriptors left of eight: the third ring cannot be made. */
    const ZV_U32 bds = sys().bd_pool.free, buffers = sys().buffer_pool.free, tx = tx_in_use();
    // Guards the setup: with another pool size the third join might succeed, and the roll-back
    // would go untested.
    ASSERT_EQ(2u, bds);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZV_MpLinkInit(b, member(2), &l));
    }
    EXPECT_EQ(bds, sys().bd_pool.free);
    EXPECT_EQ(buffers, sys().buffer_pool.free);
    EXPECT_EQ(tx, tx_in_use()) << "no member channel left";
    // Positions are handed out from the top bit: 0x8000 for the first link and 0x4000 for the
    // second. The failed third join must not leave 0x2000 behind.
    EXPECT_EQ(0xC000u, rec(b).positions);
    EXPECT_EQ(2u, rec(b).links);
    EXPECT_EQ(1u, free_links());
    // A channel number left here would make the device look as if it still had a member channel.
    EXPECT_EQ(ZVI_SERIAL_NO_CHANNEL, serial(2).tx_channel);
    /* Once a ring fits the same member joins. */
    l.ring_bds = 2;
    // A ring of two takes exactly the two descriptors left, so this also proves that the failed
    // join leaked none.
    EXPECT_EQ(ZV_OK, ZV_MpLinkInit(b, handle(2), &l));
}

// Bit 0x800 of the control word must follow the number of transmit-enabled links, not of joined
// ones. Two links are joined throughout, while the enabled count goes from one to two and back.
TEST_F(MpLink, SingleLinkBitFollowsTheTransmitLinks)
{
    ZV_feature_mp_single_link single{1, 0};
    // The feature is set before the bundle is created, so the bundle is built with the option
    // already on.
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(system_, ZV_FEATURE_MP_SINGLE_LINK, &single));
    const ZV_handle b = bundle();
    ZV_mp_link l = link();
    const ZV_handle d0 = member(0), d1 = member(1);
    ASSERT_EQ(ZV_OK, ZV_MpLinkInit(b, d0, &l));
    ASSERT_EQ(ZV_OK, ZV_MpLinkInit(b, d1, &l));
    ASSERT_EQ(ZV_OK, ZV_MpBundleEnable(b, ZV_MP_TX));
    // The second link is enabled first, so the first-link field must read 1; a field merely left
    // at zero would not pass.
    ASSERT_EQ(ZV_OK, ZV_MpLinkEnable(b, d1, ZV_MP_TX));
    EXPECT_TRUE(control(b) & 0x800u) << "one transmit link";
    EXPECT_EQ(1u, zvl_be_load8(rec(b).cls[0].record + rec::kFirstTxLink));
    ASSERT_EQ(ZV_OK, ZV_MpLinkEnable(b, d0, ZV_MP_TX));
    EXPECT_FALSE(control(b) & 0x800u) << "two";
    // 0x8000 for the first link and 0x4000 for the second. Disabling the first below leaves
    // 0x4000.
    EXPECT_EQ(0xC000u, zvl_be_load16(rec(b).cls[0].record + rec::kTxMask));
    ASSERT_EQ(ZV_OK, ZV_MpLinkDisable(b, d0, ZV_MP_TX));
    EXPECT_TRUE(control(b) & 0x800u) << "back to one";
    EXPECT_EQ(0x4000u, zvl_be_load16(rec(b).cls[0].record + rec::kTxMask));
}

// ZV_MpLinkAdd joins and then enables. The bundle has no receive channel, so the call reports an
// error although the link stays in place; a caller must not read this error as a roll-back.
TEST_F(MpLink, AddEnablesWhatItCanAndReportsTheBundle)
{
    const ZV_handle b = bundle();
    const ZV_handle d = member(0);
    ZV_mp_link l = link();
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MP_BUNDLE_RX_CHANNEL_UNINITIALIZED), ZV_MpLinkAdd(b, d, &l));
    }
    /* The link stays joined and enabled both ways. */
    EXPECT_EQ(0x8000u, rec(b).tx_mask);
    EXPECT_EQ(0x8000u, rec(b).rx_mask);
    EXPECT_EQ(1u, rec(b).links);
    ZV_stats_mp_link st{};
    // Offset 8 is the third 32-bit counter, so the value must come out in counter[2], in its
    // second word; the first word holds the high half.
    zvl_be_store32(link_counters(sys(), 0, 0) + 8, 7);
    ASSERT_EQ(ZV_OK, ZV_MpLinkStatistics(b, d, &st));
    EXPECT_EQ(7u, st.counter[2][1]);
    /* Delete takes both sides down and gives the ring back. */
    const ZV_U32 bds = sys().bd_pool.free;
    ASSERT_EQ(ZV_OK, ZV_MpLinkDelete(b, d));
    // The default ring holds two descriptors, and both return to the pool.
    EXPECT_EQ(bds + 2, sys().bd_pool.free);
    EXPECT_EQ(0u, rec(b).tx_mask | rec(b).rx_mask);
    // The high-performance copy begins at record offset kHp, so that offset is subtracted from the
    // field's own.
    EXPECT_EQ(0xFFFFFFFFu, zvl_be_load32(rec(b).cls[0].hp + rec::kLinkWords - rec::kHp)) << "receive side marked off";
    zdrv_test::ErrorCapture errors;
    // After the first delete the device is no longer a member, so a second one is refused and
    // frees nothing twice.
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MP_LINK_NOT_IN_BUNDLE), ZV_MpLinkDelete(b, d));
}

TEST_F(MpLink, ReceiveOffWaitsForTheFirmwareBounded)
{
    const ZV_handle b = bundle();
    const ZV_handle d = member(0);
    ZV_mp_link l = link();
    ASSERT_EQ(ZV_OK, ZV_MpLinkInit(b, d, &l));
    ASSERT_EQ(ZV_OK, ZV_MpLinkEnable(b, d, ZV_MP_RX));
    /* The firmware keeps the member's flag: the disable polls it 1,000 times
       100 us apart, then goes on and answers ZV_OK, raising nothing. */
    const uintptr_t e = hdlc_entry(serial(0).head.phy) + 0x14;
    // Only the flag bit is added; the rest of the entry's word is kept.
    zvl_be_store32(e, zvl_be_load32(e) | 0x10000u);
    const zsim::Chip &chip = zsim::Chip::instance();
    std::uint64_t t = chip.elapsed_us();
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(ZV_OK, ZV_MpLinkDisable(b, d, ZV_MP_RX));
        EXPECT_TRUE(errors.empty()) << errors.last().function;
    }
    // 1,000 polls of 100 us make 100,000 us on the simulated chip's clock, so the wait costs no
    // such real time.
    EXPECT_GE(chip.elapsed_us() - t, 1000u * 100u) << "the flag polled to the bound";
    // Nothing in the simulation clears the flag, so the test does it before the second half, which
    // needs it clear.
    zvl_be_store32(e, zvl_be_load32(e) & ~0x10000u);
    EXPECT_EQ(0u, rec(b).rx_mask);
    EXPECT_EQ(0x80000000u, zvl_be_load32(link_record(b, 0)) & 0x80000000u);
    /* Flag clear: no poll waits, only the disable's two settling waits. */
    ASSERT_EQ(ZV_OK, ZV_MpLinkEnable(b, d, ZV_MP_RX));
    // Read again after the enable, so that only the disable's own time is measured.
    t = chip.elapsed_us();
    EXPECT_EQ(ZV_OK, ZV_MpLinkDisable(b, d, ZV_MP_RX));
    EXPECT_LT(chip.elapsed_us() - t, 1000u * 100u);
    EXPECT_EQ(0u, rec(b).rx_mask);
}

/* A member's flag and link id live in its own port group's receive table:
   group 9 for a TDM line, the group its handle's subtype names for a
   UTOPIA/POS-PHY or ZMUX port (5 for port 0). The receive-off wait reads
   that entry and no other group's. */
TEST_F(MpLink, TheMemberFlagIsReadInItsOwnPortGroupsEntry)
{
    constexpr ZV_U32 kUpiGroup = 5;
    member(0);
    ZVI_serial_group *upi = zvi::serial::group_tables(0, kUpiGroup);
    ASSERT_NE(nullptr, upi);
    // The group's table is replaced for this test and put back at the end, so that later code does
    // not find the test's table.
    const ZVI_pg_table saved = upi->hdlc_rcpt;
    const uintptr_t table = ZVI_host_malloc(0, 14, 4 * 64, 64);
    ASSERT_NE(0u, table);
    // Four entries of sixteen words are cleared, so no stray flag bit can make a poll wait.
    for (ZV_U32 w = 0; w < 4 * 16; w++)
        zvl_be_store32(table + 4 * w, 0);
    upi->hdlc_rcpt = ZVI_pg_table{static_cast<ZV_U32>(table - ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), 14)),
                                  table, 4};
    const ZV_U32 phy = serial(0).head.phy;
    // Both words sit at offset 0x14 of a 64-byte entry and use the same phy, so the two cases
    // differ only in the table read.
    const uintptr_t tdm_word = hdlc_entry(phy) + 0x14, upi_word = table + 64 * phy + 0x14;
    const ZV_handle own = serial(0).head.handle;
    /* The poll waits its whole bound (1,000 polls 100 us apart) only on the
       flag of the member's own entry; it answers ZV_OK either way. */
    const struct {
        ZV_U32 subtype;
        uintptr_t flagged;
        bool waits;
    } cases[] = {{9, tdm_word, true}, {9, upi_word, false}, {kUpiGroup, upi_word, true}, {kUpiGroup, tdm_word, false}};
    const zsim::Chip &chip = zsim::Chip::instance();
    for (const auto &t : cases) {
        SCOPED_TRACE(t.subtype);
        // Only the subtype changes; the index stays the device's own. This moves the member to
        // another port group without creating a second device.
        serial(0).head.handle = zvi::handle_make(ZVI_HANDLE_DEVICE, t.subtype, 0, zvi::handle_index(own));
        zvl_be_store32(t.flagged, zvl_be_load32(t.flagged) | 0x10000u);
        const std::uint64_t started = chip.elapsed_us();
        EXPECT_EQ(ZV_OK, ZVI_MpPollForMpfClear(&serial(0).head)) << (t.flagged == tdm_word);
        // Compares the expected wait with the measured one. A flag set in the other group's entry
        // must not cost the 100,000 us.
        EXPECT_EQ(t.waits, chip.elapsed_us() - started >= 1000u * 100u) << (t.flagged == tdm_word);
        zvl_be_store32(t.flagged, zvl_be_load32(t.flagged) & ~0x10000u);
    }
    // The real handle goes back before the fixture ends, since the device is known by it.
    serial(0).head.handle = own;
    upi->hdlc_rcpt = saved;
}

/* The direct rings, on the system's pools. */
TEST_F(MpLink, DirectRings)
{
    ZVI_mp_system &s = sys();
    uintptr_t slot = 0;
    ZV_U32 first = 0;
    /* One descriptor links to itself. */
    ASSERT_EQ(ZV_OK, ZVI_BdRingDirectCreateMp(&slot, 1, 1, 0, &s.bd_pool, &s.buffer_pool, 0, &first));
    const uintptr_t one = pool_host(s.bd_pool, first);
    // The first word of a descriptor is its link, in the same form as the value returned in first,
    // so a ring of one holds its own address there.
    EXPECT_EQ(first, zvl_be_load32(one));
    EXPECT_NE(0u, zvl_be_load32(one + 12));
    ASSERT_EQ(ZV_OK, ZVI_BdRingDirectDeleteMp(&slot, &s.bd_pool, &s.buffer_pool, 0));
    EXPECT_EQ(0u, slot);
    /* Three: each links to the one taken before it, the first to the last. */
    ASSERT_EQ(ZV_OK, ZVI_BdRingDirectCreateMp(&slot, 1, 3, 5, &s.bd_pool, &s.buffer_pool, 0, &first));
    ZV_U32 at = first;
    // Follows the links three times, checking that the 5 given at creation stands in each second
    // word; the walk must then be back at its start.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(5u, zvl_be_load32(pool_host(s.bd_pool, at) + 4));
        at = zvl_be_load32(pool_host(s.bd_pool, at));
    }
    EXPECT_EQ(first, at);
    ASSERT_EQ(ZV_OK, ZVI_BdRingDirectDeleteMp(&slot, &s.bd_pool, &s.buffer_pool, 0));
    /* The chain's words are the firmware's: a truncated chain, a wild or a
       shared buffer word, a link out of the ring or a short cycle answer
       ZV_ERR_ZDRV, and every descriptor and buffer goes back to its pool
       once. */
    enum Row { NextZero, BufferZero, BufferOutsideThePool, BufferOfAnother, LinkOutOfTheRing, ShortCycle };
    for (const Row row : {NextZero, BufferZero, BufferOutsideThePool, BufferOfAnother, LinkOutOfTheRing, ShortCycle}) {
        // Counted before the ring is made, so equality after the delete means all three
        // descriptors and buffers came back.
        const ZV_U32 bds = s.bd_pool.free, buffers = s.buffer_pool.free;
        ASSERT_EQ(ZV_OK, ZVI_BdRingDirectCreateMp(&slot, 1, 3, 0, &s.bd_pool, &s.buffer_pool, 0, &first)) << row;
        const uintptr_t head = pool_host(s.bd_pool, first);
        // The damage goes into the second descriptor, so the delete meets it partway through the
        // ring and not at its first step.
        const uintptr_t second = pool_host(s.bd_pool, zvl_be_load32(head));
        switch (row) {
        case NextZero:
            zvl_be_store32(second, 0);
            break;
        case BufferZero:
            zvl_be_store32(second + 12, 0);
            break;
        case BufferOutsideThePool:
            zvl_be_store32(second + 12, 0x7FFFFFC0u);
            break;
        case BufferOfAnother:
            // Two descriptors now name one buffer, and the second's own buffer is named by none.
            // The count must still come back whole, so following the buffer words alone would not
            // be enough.
            zvl_be_store32(second + 12, zvl_be_load32(head + 12));
            break;
        case LinkOutOfTheRing:
            zvl_be_store32(second, 0xFFFFFFF0u);
            break;
        case ShortCycle:
            // The ring closes after two steps and the third descriptor can no longer be reached
            // through the links, yet it too must be freed.
            zvl_be_store32(second, first);
            break;
        }
        {
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZVI_BdRingDirectDeleteMp(&slot, &s.bd_pool, &s.buffer_pool, 0)) << row;
        }
        // The slot is cleared even when the delete reports an error, so the next pass can build a
        // new ring in it.
        EXPECT_EQ(0u, slot) << row;
        EXPECT_EQ(bds, s.bd_pool.free) << row;
        EXPECT_EQ(buffers, s.buffer_pool.free) << row;
    }
    /* An exhausted pool: refused, with everything taken given back. */
    const ZV_U32 bds = s.bd_pool.free, buffers = s.buffer_pool.free;
    uintptr_t big = 0;
    zdrv_test::ErrorCapture errors;
    // One descriptor more than the pool has free, so creation fails only after taking some, and
    // must give those back.
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV),
              ZVI_BdRingDirectCreateMp(&big, 1, bds + 1, 0, &s.bd_pool, &s.buffer_pool, 0, &first));
    EXPECT_EQ(bds, s.bd_pool.free);
    EXPECT_EQ(buffers, s.buffer_pool.free);
    EXPECT_EQ(0u, big);
    // An empty ring has no first descriptor to link to, so a count of zero is refused.
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZVI_BdRingDirectCreateMp(&big, 1, 0, 0, &s.bd_pool, &s.buffer_pool, 0, &first));
}

/* A link of a five-class bundle: the class calls reach the one class's link
   record and counters. */
class McmpLink : public MpLink {
protected:
    ZV_U32 classes() const override { return 5; }
    ZV_pppmux_system pppmux() const override { return ZV_pppmux_system{4, 0, 0, {}}; }
    ZV_handle mcmp_bundle()
    {
        ZV_device_mcmp_bundle c{};
        c.mp = bundle_config();
        c.mp.long_seq = 1;
        c.num_classes = 5;
        c.tx_poll_rate = 16;
        return ZV_McmpBundleCreate(port(), &c);
    }
};

TEST_F(McmpLink, ModifyReachesOneClass)
{
    const ZV_handle b = mcmp_bundle();
    // A failed create returns an error word in place of a handle; comparing with the expected
    // handle stops the test before that word is used.
    ASSERT_EQ(bundle_handle(0), b);
    const ZV_handle d = member(0);
    ZV_mp_link l = link();
    ASSERT_EQ(ZV_OK, ZV_MpLinkInit(b, d, &l));
    l.acfc = 1;
    l.link_word = 0x5555;
    // Both calls pass the same changed structure and differ in class and flag. Class 2 takes only
    // the acfc bit and class 3 only the 0x5555 word; the other three keep the values from the
    // join.
    ASSERT_EQ(ZV_OK, ZV_McmpLinkModify(b, d, 2, ZV_MP_LINK_MODIFY_ACFC, &l));
    ASSERT_EQ(ZV_OK, ZV_McmpLinkModify(b, d, 3, ZV_MP_LINK_MODIFY_LINK_WORD, &l));
    for (ZV_U32 cls = 0; cls < 5; cls++) {
        const uintptr_t r = link_record(b, 0, cls);
        EXPECT_EQ(cls == 2 ? 0x1000u : 0u, zvl_be_load32(r + link_rec::kLinkWord) & 0x1000u) << cls;
        EXPECT_EQ(cls == 3 ? 0x5555u : 0x1234u, zvl_be_load16(r + link_rec::kUserWord)) << cls;
    }
    EXPECT_EQ(0x24u, zvl_be_load32(link_record(b, 0, 2) + link_rec::kLinkWord) & 0xFFu) << "header recomputed";

    zdrv_test::ErrorCapture errors;
    // Classes run from 0 to 4, so 5 is the first number out of range.
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MP_BAD_MCMP_CLASS_NUMBER), ZV_McmpLinkModify(b, d, 5, ZV_MP_LINK_MODIFY_ACFC, &l));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZV_McmpLinkModify(b, d, 2, ZV_MP_LINK_MODIFY_ACFC, nullptr));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MP_LINK_NOT_IN_BUNDLE), ZV_McmpLinkModify(b, member(1), 2, ZV_MP_LINK_MODIFY_ACFC, &l));
    // Receive is enabled only now, because the refusal checked next depends on it.
    ASSERT_EQ(ZV_OK, ZV_MpLinkEnable(b, d, ZV_MP_RX));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MP_LINK_NOT_DISABLED), ZV_McmpLinkModify(b, d, 2, 0x01000000u, &l));
}

TEST_F(McmpLink, StatisticsOfOneClass)
{
    const ZV_handle b = mcmp_bundle();
    ASSERT_EQ(bundle_handle(0), b);
    const ZV_handle d = member(0);
    ZV_mp_link l = link();
    ASSERT_EQ(ZV_OK, ZV_MpLinkInit(b, d, &l));
    // Class 3 gets 0x30 to 0x36, while class 0 gets a marker value that would show up if the call
    // read the wrong class.
    for (ZV_U32 k = 0; k < 7; k++) {
        zvl_be_store32(link_counters(sys(), 3, 0) + 4 * k, 0x30 + k);
        zvl_be_store32(link_counters(sys(), 0, 0) + 4 * k, 0xBAD);
    }
    ZV_stats_mp_link st{};
    ASSERT_EQ(ZV_OK, ZV_McmpLinkStatistics(b, d, 3, &st));
    for (ZV_U32 k = 0; k < 7; k++) {
        EXPECT_EQ(0u, st.counter[k][0]) << k;
        EXPECT_EQ(0x30u + k, st.counter[k][1]) << k;
    }
    zvl_be_store32(link_counters(sys(), 3, 0), 2); /* the first counter wrapped */
    ASSERT_EQ(ZV_OK, ZV_McmpLinkStatistics(b, d, 3, &st));
    // The hardware word went from 0x30 down to 2, which counts as one wrap: the high word becomes
    // 1 and the low word 2. The earlier read is needed, since it supplies the value to compare
    // with.
    EXPECT_EQ(1u, st.counter[0][0]);
    EXPECT_EQ(2u, st.counter[0][1]);

    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MP_BAD_MCMP_CLASS_NUMBER), ZV_McmpLinkStatistics(b, d, 5, &st));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_STATISTICS), ZV_McmpLinkStatistics(b, d, 3, nullptr));
    // The port's handle is a valid handle of another kind, so it is refused as a handle and not as
    // a missing member.
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE), ZV_McmpLinkStatistics(port(), d, 3, &st));
    EXPECT_TRUE(ZV_ERROR_P(ZV_McmpLinkStatistics(b, member(1), 3, &st))) << "a device not in the bundle";
}

/* An interworking receive channel of a member link bound to a PPP switching
   system: every class of the member's bundle takes the high byte of the
   binding's buffer size. */
class McmpIwMember : public McmpLink {
protected:
    ZV_context default_context() override
    {
        // Set before the base builds its context, so the context made there has room for one
        // switching system.
        iw_config_.max_switching_systems = 1;
        return McmpLink::default_context();
    }
};

TEST_F(McmpIwMember, EveryClassTakesTheBindingsBufferSize)
{
    const ZV_handle b = mcmp_bundle();
    ASSERT_EQ(bundle_handle(0), b);
    hdlc_device(0, 0);
    ZV_ch_hdlc cfg = hdlc_cfg(1);
    // The receive channel is created on the device before the join, and the binding below is made
    // on this channel.
    const ZV_handle rx = ZV_ChannelCreate(9, handle(0), rx_host_, 0, ZVI_CH_HDLC, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    ZV_mp_link l = link();
    ASSERT_EQ(ZV_OK, ZV_MpLinkInit(b, handle(0), &l));
    ZV_iw_sys_ppp_switching sys_config{4, 64};
    const ZV_handle system = ZV_IwSystemCreate(0, ZV_IW_SYSTEM_PPP_SWITCHING, &sys_config);
    ASSERT_FALSE(ZV_ERROR_P(system)) << std::hex << system;
    ZV_rx_binding_ppp_switching bind{};
    bind.binding_value = 0x100;
    ASSERT_EQ(ZV_OK, ZV_IwRxBindingCreate(rx, system, iw_, &bind)) << std::hex << status();
    // The binding names one channel, not a class, so the size must reach all five records of the
    // bundle that the member belongs to.
    for (ZV_U32 k = 0; k < 5; k++) {
        const ZVI_mp_class &c = rec(b).cls[k];
        EXPECT_EQ(kBuffer >> 8, zvl_be_load8(c.record + 59)) << "class " << k;
        // A class may have no high-performance copy. Where there is one it starts 12 bytes into
        // the record, so byte 59 of the record is byte 47 of the copy.
        if (c.hp) {
            EXPECT_EQ(kBuffer >> 8, zvl_be_load8(c.hp + 59 - 12)) << "class " << k << ", high-performance copy";
        }
    }
}

} // namespace
