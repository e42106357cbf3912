// The CFU record: creation, defaults, entries, FIFO sizing, port and
// position allocation, agent binding, the internal switch and the commit.
#define ZVI_SOURCE "../tests/cfu/test_cfu_core"
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "cfu_fixture.h"
#include "core/zvi_registry_slots.h"

namespace {

using Cfu = zsim::Cfu;

/* ---- creation and defaults ------------------------------------------------------ */

class CfuCreate : public CfuTest {};

// Checks the record the fixture provides, then initializes a second one over a chip dirtied by
// hand. Without the second half, defaults left over from a fresh chip would look the same as
// defaults the driver wrote.
TEST_F(CfuCreate, RecordAndRegistersAfterInitialize)
{
    EXPECT_EQ(window_ + 0x6000, txh().registers);
    EXPECT_EQ(window_ + 0x6100, rxh().registers);
    EXPECT_EQ(kTxBuffers, txh().buffers);
    EXPECT_EQ(kRxBuffers, rxh().buffers);
    EXPECT_EQ(1u, rxh().intsw_flag);
    // A marker is needed because 0 is a valid base: the first serial allocated in CfuRxAlloc gets
    // base 0. A zeroed array would therefore read as serials already in use.
    for (ZV_U32 s = 0; s < ZVI_CFU_SERIALS; s++) {
        EXPECT_EQ(ZVI_CFU_NONE, rxh().serial_base[s]);
        EXPECT_EQ(ZVI_CFU_NONE, txh().serial_base[s]);
    }
    // The map goes from hardware agent to block index, and block 0 exists, so an unbound agent
    // must hold the marker and not 0.
    for (ZV_U16 a : rxh().agent_map)
        EXPECT_EQ(ZVI_CFU_NONE, a);
    EXPECT_EQ(nullptr, rxh().entries);
    EXPECT_EQ(nullptr, txh().entries);
    ZV_U32 n = 0;
    EXPECT_EQ(ZV_OK, ZVI_HwCfuMaxRxBuffersByRegistry(cfu_, &n));
    EXPECT_EQ(kRxBuffers, n);

    /* A second record over a chip whose CFU was left enabled and dirty. */
    Cfu &m = cfu_model();
    // Bit 0 of this register is the enable. Initialization has to drop it again, as the tables
    // behind it are about to be rewritten.
    m.set_reg(Cfu::kTxSerialSelMode, 1);
    m.set_reg(Cfu::kRxSerialSelMode, 1);
    // The indexes 15, 1023 and 127 are the last entries of their tables, so a clearing loop that
    // stops one short leaves a visible value behind.
    m.set_entry(Cfu::kTxAgentPortsEnable, 15, 0xFFFFFFFF);
    m.set_entry(Cfu::kTxPortDynamic, 1023, 0x1234);
    m.set_entry(Cfu::kRxPortDuAssembly, 1023, 7);
    m.set_entry(Cfu::kRxSerMap, 127, 3);
    m.set_entry(Cfu::kTxPortMap, 0, 3);
    ZVI_cfu *second = nullptr;
    ASSERT_EQ(ZV_OK, ZVI_CfuInitialize(0, &second));
    EXPECT_EQ(0u, m.reg(Cfu::kTxSerialSelMode) & 1);
    EXPECT_EQ(0u, m.reg(Cfu::kRxSerialSelMode) & 1);
    EXPECT_EQ(0u, m.entry(Cfu::kTxAgentPortsEnable, 15));
    EXPECT_EQ(0u, m.entry(Cfu::kTxPortDynamic, 1023));
    EXPECT_EQ(0u, m.entry(Cfu::kRxPortDuAssembly, 1023));
    // The maps are reset to all ones, not to 0, because 0 in a map means base 0 or port 0.
    EXPECT_EQ(0xFFFFFFFFu, m.entry(Cfu::kRxSerMap, 127));
    EXPECT_EQ(0xFFFFFFFFu, m.entry(Cfu::kTxPortMap, 0));
    EXPECT_EQ(kRxBuffers, m.reg(Cfu::kRxFbpCount));
    // Each free-buffer link points to the next buffer. The last one is 0 and closes the list.
    EXPECT_EQ(0u, m.entry(Cfu::kRxBufLink, kRxBuffers - 1));
    // The test created this record itself, so it hands it back itself; the fixture's cfu_ is left
    // alone.
    ZVI_CfuRelease(second);
}

// Buffer counts come from the internal-RAM partition and, for receive, also from the capability
// record. The test moves each of them to its limits and then removes the partition.
TEST_F(CfuCreate, BufferCountsAndTheirFailures)
{
    // Transmit fits 2048 * (partition + 1): 0 gives 2048 and 7 gives 16384. Receive is the
    // capability count plus 2048 per partition step, so 3 adds 6144 to 4096.
    struct Case {
        ZV_U32 tx_ram, rx_ram, tx, rx;
    } cases[] = {{0, 0, 2048, 4096}, {7, 3, 16384, 4096 + 6144}};
    for (const Case &c : cases) {
        ram_.cfu_tx = c.tx_ram;
        ram_.cfu_rx = c.rx_ram;
        ZV_U32 tx = 0, rx = 0;
        EXPECT_EQ(ZV_OK, ZVI_HwCfuMaxTxBuffers(0, &tx));
        EXPECT_EQ(ZV_OK, ZVI_HwCfuMaxRxBuffers(0, &rx));
        EXPECT_EQ(c.tx, tx);
        EXPECT_EQ(c.rx, rx);
    }

    /* The receive capability must be 1-4096. */
    ZVI_capability_record *caps = zvi::find<zvi::slot::Capability>(0);
    // The two values lie just outside the valid range on either side. Initialization fails with
    // the same status as the count function and hands out no record.
    for (ZV_U16 bad : {ZV_U16{0}, ZV_U16{4097}}) {
        caps->cfu_rx_buffers = bad;
        ZV_U32 rx = 0;
        EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_HwCfuMaxRxBuffers(0, &rx));
        ZVI_cfu *none = nullptr;
        EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_CfuInitialize(0, &none));
        EXPECT_EQ(nullptr, none);
    }
    // The low end of the range. The capability adds to the partition's 3 * 2048 = 6144 buffers and
    // does not replace them, which gives 6145.
    caps->cfu_rx_buffers = 1;
    ZV_U32 rx = 0;
    EXPECT_EQ(ZV_OK, ZVI_HwCfuMaxRxBuffers(0, &rx));
    EXPECT_EQ(1u + 3 * 2048, rx); /* the last case's partition */

    /* Without the internal-RAM partition nothing is created. */
    device_.internal_ram = nullptr;
    ZVI_cfu *none = nullptr;
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_CfuInitialize(0, &none));
    EXPECT_EQ(nullptr, none);
    // The partition is put back at once, so that code using the device after this point finds it
    // again.
    device_.internal_ram = &ram_;

    // This variant reads the count from an existing record and not from a device index. A null
    // record and a zeroed one without a receive half are both refused.
    ZV_U32 n = 0;
    ZVI_cfu empty{};
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_HwCfuMaxRxBuffersByRegistry(nullptr, &n));
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_HwCfuMaxRxBuffersByRegistry(&empty, &n));
}

// The fixture's record already carries these defaults. The last step calls ZVI_CfuConfig again,
// because assembler_mode has to be set before the first port number is chosen.
TEST_F(CfuCreate, ConfigDefaults)
{
    EXPECT_EQ(5u, rxh().fbp_empty_threshold);
    EXPECT_EQ(3u, rxh().pce.mode);
    EXPECT_EQ(1u, rxh().pce.bypass);
    // Both halves start with the same arbiter settings. In CfuCommit they appear in the register
    // as 1 << 9 | 63 << 2 next to the enable bit.
    for (const ZVI_cfu_serial_arbiter_config *c : {&rxh().serial_arbiter, &txh().serial_arbiter}) {
        EXPECT_EQ(1u, c->mode);
        EXPECT_EQ(63u, c->value);
        EXPECT_EQ(0u, c->flag);
    }
    EXPECT_EQ(641u, txh().basic_wait);
    // The entries are multiples of the basic wait. With 641 as the basic wait, entry 7 stands for
    // 64 * 641 = 41024.
    const ZV_U8 wait[8] = {0, 1, 2, 4, 8, 16, 32, 64};
    EXPECT_EQ(0, std::memcmp(wait, txh().wait_table, 8));
    // Profiles 0 and 1 hold the odd numbers 1 to 15 twice over, while profile 2 is zero. An entry
    // that picks profile 2 without setting it therefore gets priorities of 0.
    const ZV_U8 prof[16] = {1, 3, 5, 7, 9, 11, 13, 15, 1, 3, 5, 7, 9, 11, 13, 15};
    EXPECT_EQ(0, std::memcmp(prof, txh().priority_profiles[0], 16));
    EXPECT_EQ(0, std::memcmp(prof, txh().priority_profiles[1], 16));
    for (ZV_U32 k = 0; k < 16; k++)
        EXPECT_EQ(0u, txh().priority_profiles[2][k]);
    // Without the assembler mode, ordinary receive ports start at 0.
    EXPECT_EQ(0u, rxh().next_port);

    rxh().assembler_mode = 1; /* receive ports 0-15 stay for the internal switch */
    ZVI_CfuConfig(cfu_);
    EXPECT_EQ(16u, rxh().next_port);
}

/* ---- entries: configuration, FIFO sizing, wait table -------------------------------- */

class CfuEntries : public CfuTest {};

// The start threshold is derived from the number of buffers asked for, not chosen by the caller.
TEST_F(CfuEntries, TransmitStartThreshold)
{
    // The expected values fit 192 / buffers rounded up and capped at 8. For example, 100 gives
    // 1.92 and so 2, 25 gives 7.68 and so 8, and 1 gives 192 and so the cap.
    struct Case {
        ZV_U32 buffers, th;
    } cases[] = {{24, 8}, {48, 4}, {192, 1}, {100, 2}, {1, 8}, {25, 8}, {193, 1}, {4000, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.buffers);
        ZVI_cfu_tx_entry *e = tx_entry(1, 0, c.buffers);
        EXPECT_EQ(c.th, e->tx_start_th);
        EXPECT_EQ(c.buffers, e->requested_fifo_size);
        // Requests add up in the record. Kept, the eight cases would come to 4583 buffers and the
        // last would pass the limit of 4096 that BufferRequestsAreAccounted shows.
        ASSERT_EQ(ZV_OK, ZVI_CfuTxEntryBuffersRequest(cfu_, e, 0)); /* given back */
    }
    /* An empty request never divides by zero. */
    ZVI_cfu_tx_entry e{};
    // A zeroed entry outside any record is enough here, since the function looks at the entry
    // alone. The result is the cap, as for very small requests.
    e.requested_fifo_size = 0;
    ZVI_CfuTxEntryTxStartThresholdGet(&e);
    EXPECT_EQ(8u, e.tx_start_th);
}

// The record keeps a running sum of requested buffers. A new request replaces the entry's earlier
// one in that sum and does not add to it.
TEST_F(CfuEntries, BufferRequestsAreAccounted)
{
    ZVI_cfu_tx_entry *a = tx_entry(1, 0, 4000);
    ZVI_cfu_tx_entry *b = tx_entry(2, 0, 96);
    EXPECT_EQ(4096u, txh().buffers_requested);
    // Going from 96 to 97 would make the sum 4097. The refusal must leave both the entry's size
    // and the sum as they were.
    EXPECT_EQ(status_of(ZV_ERR_CFU_TX_BUFFERS_OVERFLOW), ZVI_CfuTxEntryBuffersRequest(cfu_, b, 97));
    EXPECT_EQ(96u, b->requested_fifo_size);
    // The sum drops from 4096 to 3096, and b can then grow by exactly 1000, to 1096. In the
    // opposite order b's request would be refused.
    EXPECT_EQ(ZV_OK, ZVI_CfuTxEntryBuffersRequest(cfu_, a, 3000)); /* a shrink makes room */
    EXPECT_EQ(ZV_OK, ZVI_CfuTxEntryBuffersRequest(cfu_, b, 1096));
    EXPECT_EQ(4096u, txh().buffers_requested);

    /* After allocation only the same size is accepted. */
    ASSERT_EQ(ZV_OK, ZVI_CfuTxEntryAlloc(cfu_, aa_entry(0, 32, 1), b));
    // Allocation places the FIFO at a fixed start with this size, so even a smaller request is
    // refused afterwards. Repeating the same size changes nothing and passes.
    EXPECT_EQ(status_of(ZV_ERR_CFU_ENTRY_WRONG_STATE), ZVI_CfuTxEntryBuffersRequest(cfu_, b, 10));
    EXPECT_EQ(ZV_OK, ZVI_CfuTxEntryBuffersRequest(cfu_, b, 1096));
}

TEST_F(CfuEntries, WaitTableEntryNearestToAWait)
{
    // With a basic wait of 641 the entries stand for 0, 641, 1282 and so on. 1100 is 182 from 1282
    // but 459 from 641, so entry 2 wins; 320 and 321 lie on either side of the midpoint between
    // entries 0 and 1.
    struct Case {
        ZV_U32 wait, entry;
    } cases[] = {{700, 1}, {1100, 2}, {100, 0}, {512, 1}, {0, 0}, {41024, 7}, {320, 0}, {321, 1}};
    // The wait is streamed into the message because a failed comparison of two entry numbers would
    // not say which case it was.
    for (const Case &c : cases)
        EXPECT_EQ(c.entry, ZVI_CfuTxWaitEntryGet(cfu_, c.wait)) << c.wait;
}

// Walks one receive and one transmit entry from creation through refused configurations to an
// accepted one, then reads the settings back.
TEST_F(CfuEntries, ConfigurationChecksAndRoundTrip)
{
    ZVI_cfu_rx_entry *rx = nullptr;
    ASSERT_EQ(ZV_OK, ZVI_CfuRxEntryCreate(cfu_, 9, 2, &rx));
    EXPECT_EQ(ZVI_CFU_ENTRY_CREATED, rx->state);
    ZVI_cfu_rx_entry_config rc{};
    // A created entry has no configuration yet, so reading it back is refused and does not return
    // zeros.
    EXPECT_EQ(status_of(ZV_ERR_CFU_ENTRY_WRONG_STATE), ZVI_CfuRxEntryConfigGet(cfu_, rx, &rc));
    rc.profile_id = 12;
    rc.user_defined = 0xABCD;
    // 7 is the largest size code accepted, so 8 is the first bad value.
    rc.du_size = 8;
    EXPECT_EQ(status_of(ZV_ERR_CFU_DU_SIZE_ERR), ZVI_CfuRxEntryConfig(cfu_, rx, &rc));
    EXPECT_EQ(12u, rx->profile_id); /* copied before the check */
    // A refused configuration may already have changed fields of the entry, but the state does not
    // advance. Callers must go by the state, not by the fields.
    EXPECT_EQ(ZVI_CFU_ENTRY_CREATED, rx->state);
    rc.du_size = 7;
    rc.pce_mode = 2;
    rc.parser_start = 0x44;
    // The ten bits of the set index are split over two chip words later on, so a full value is
    // used here.
    rc.pce_set_index = 0x3FF;
    rc.pce_priority = 6;
    rc.rx_stats_en = 1;
    rc.pce_user_defined[3] = 0x77;
    ASSERT_EQ(ZV_OK, ZVI_CfuRxEntryConfig(cfu_, rx, &rc));
    ZVI_cfu_rx_entry_config rback{};
    ASSERT_EQ(ZV_OK, ZVI_CfuRxEntryConfigGet(cfu_, rx, &rback));
    EXPECT_EQ(rc.profile_id, rback.profile_id);
    EXPECT_EQ(rc.user_defined, rback.user_defined);
    EXPECT_EQ(0, std::memcmp(rc.pce_user_defined, rback.pce_user_defined, sizeof rc.pce_user_defined));
    EXPECT_EQ(rc.du_size, rback.du_size);
    EXPECT_EQ(rc.pce_mode, rback.pce_mode);
    EXPECT_EQ(rc.parser_start, rback.parser_start);
    EXPECT_EQ(rc.pce_set_index, rback.pce_set_index);
    EXPECT_EQ(rc.pce_priority, rback.pce_priority);
    EXPECT_EQ(rc.rx_stats_en, rback.rx_stats_en);

    ZVI_cfu_tx_entry *tx = nullptr;
    ASSERT_EQ(ZV_OK, ZVI_CfuTxEntryCreate(cfu_, 9, 2, &tx));
    // In each row one field is just past its limit and the others are valid, so the status can
    // come from that field alone. The limits are 255 for the size, 15 for the profile and 7 for
    // the wait entry.
    struct Bad {
        ZV_U32 du;
        ZV_U8 profile, wait;
        ZV_U32 code;
    } bad[] = {{256, 0, 0, ZV_ERR_CFU_DU_SIZE_ERR}, {255, 16, 0, ZV_ERR_WRONG_CFU_PROFILE_ENTRY},
               {255, 15, 8, ZV_ERR_WRONG_CFU_WAIT_ENTRY}};
    for (const Bad &b : bad) {
        ZVI_cfu_tx_entry_config tc{};
        tc.du_size = b.du;
        tc.priority_profile_entry = b.profile;
        tc.wait_entry = b.wait;
        EXPECT_EQ(status_of(b.code), ZVI_CfuTxEntryConfig(cfu_, tx, &tc));
        // The configured bit must stay clear after each refusal, or the entry could go on to
        // allocation with bad values.
        EXPECT_EQ(0, tx->state & ZVI_CFU_ENTRY_CONFIGURED);
    }
    // The entry keeps the pointer and not a copy, as the address comparison at the end shows. The
    // object must outlive the entry's use of it.
    ZVI_cfu_intsw_reference ref{};
    ZVI_cfu_tx_entry_config tc{};
    tc.profile_id = 3;
    tc.user_defined = 0x55;
    tc.requests_limit = 31;
    tc.du_size = 255;
    tc.tx_start_th = 3; /* not taken */
    tc.priority_profile_entry = 15;
    tc.wait_entry = 7;
    tc.tod_input_number = 511;
    tc.tx_stats_en = 1;
    tc.intsw_reference = &ref;
    ASSERT_EQ(ZV_OK, ZVI_CfuTxEntryConfig(cfu_, tx, &tc));
    // The threshold is computed from the buffer request. None has been made for this entry, so it
    // stays 0 although the caller passed 3.
    EXPECT_EQ(0u, tx->tx_start_th);
    ZVI_cfu_tx_entry_config tback{};
    ASSERT_EQ(ZV_OK, ZVI_CfuTxEntryConfigGet(cfu_, tx, &tback));
    EXPECT_EQ(3u, tback.profile_id);
    EXPECT_EQ(0x55u, tback.user_defined);
    EXPECT_EQ(31u, tback.requests_limit);
    EXPECT_EQ(255u, tback.du_size);
    EXPECT_EQ(0u, tback.tx_start_th);
    EXPECT_EQ(15u, tback.priority_profile_entry);
    EXPECT_EQ(7u, tback.wait_entry);
    EXPECT_EQ(511u, tback.tod_input_number);
    EXPECT_EQ(1u, tback.tx_stats_en);
    EXPECT_EQ(&ref, tback.intsw_reference);
}

// An entry that is configured but not yet allocated is invisible to the look-up. Allocation is the
// step that makes it ready.
TEST_F(CfuEntries, LookUpFindsOnlyReadyEntries)
{
    ZVI_cfu_rx_entry *rx = rx_entry(5, 1);
    // Preset to a valid pointer to show that a failed look-up overwrites it with null, so a caller
    // cannot go on with an old result.
    ZVI_cfu_rx_entry *found = rx;
    EXPECT_EQ(status_of(ZV_ERR_CFU_ENTRY_NOT_FOUND), ZVI_CfuRxEntryGet(cfu_, 5, 1, &found));
    EXPECT_EQ(nullptr, found);
    ASSERT_EQ(ZV_OK, ZVI_CfuRxEntryAlloc(cfu_, aa_entry(0, 0, 1), rx, 0));
    EXPECT_EQ(ZV_OK, ZVI_CfuRxEntryGet(cfu_, 5, 1, &found));
    EXPECT_EQ(rx, found);
    // Serial and PHY must both match; the right serial with another PHY is not found.
    EXPECT_EQ(status_of(ZV_ERR_CFU_ENTRY_NOT_FOUND), ZVI_CfuRxEntryGet(cfu_, 5, 2, &found));

    ZVI_cfu_tx_entry *tx = tx_entry(6, 0);
    ZVI_cfu_tx_entry *tfound = nullptr;
    EXPECT_EQ(status_of(ZV_ERR_CFU_ENTRY_NOT_FOUND), ZVI_CfuTxEntryGet(cfu_, 6, 0, &tfound));
    ASSERT_EQ(ZV_OK, ZVI_CfuTxEntryAlloc(cfu_, aa_entry(0, 32, 1), tx));
    EXPECT_EQ(ZV_OK, ZVI_CfuTxEntryGet(cfu_, 6, 0, &tfound));
    EXPECT_EQ(tx, tfound);
}

/* ---- receive allocation --------------------------------------------------------------- */

class CfuRxAlloc : public CfuTest {};

// A position in the port map is the serial's base plus the PHY number. A serial gets its base on
// first use, from next_position, and port numbers are handed out in order of allocation.
TEST_F(CfuRxAlloc, PortsAndPositionsUnderSerialBases)
{
    ZVI_aa_entry *aa = aa_entry(2, 5, 1);
    ZVI_cfu_rx_entry *a = rx_entry(10, 3);
    ASSERT_EQ(ZV_OK, ZVI_CfuRxEntryAlloc(cfu_, aa, a, 0));
    EXPECT_EQ(0u, rxh().serial_base[10]);
    // PHY 3 under base 0 takes position 3, so the next free one is 4. Positions 0 to 2 stay
    // reserved for lower PHYs of the same serial.
    EXPECT_EQ(4u, rxh().next_position);
    EXPECT_EQ(0u, a->cfu_port_num);
    EXPECT_EQ(5u, a->agent_num);
    // The serial remembers the agent of its entry for pause handling; the commit writes it to the
    // serial pause table.
    EXPECT_EQ(5u, rxh().pause_agent[10]);
    EXPECT_EQ(0u, rxh().port_map[3]);
    EXPECT_EQ(ZVI_CFU_ENTRY_READY, a->state);

    ZVI_cfu_rx_entry *b = rx_entry(10, 1); /* same serial, lower PHY */
    ASSERT_EQ(ZV_OK, ZVI_CfuRxEntryAlloc(cfu_, aa, b, 0));
    // next_position is a high-water mark. PHY 1 lies below it, so the mark does not move and the
    // entry just fills position 1.
    EXPECT_EQ(4u, rxh().next_position);
    EXPECT_EQ(1u, rxh().port_map[1]);

    ZVI_cfu_rx_entry *c = rx_entry(122, 0); /* a serial above 120 */
    ASSERT_EQ(ZV_OK, ZVI_CfuRxEntryAlloc(cfu_, aa_entry(3, 6, 1), c, 0));
    // The new serial starts where the last one ended, at 4. Its PHY 0 takes position 4 and moves
    // the mark to 5.
    EXPECT_EQ(4u, rxh().serial_base[122]);
    EXPECT_EQ(5u, rxh().next_position);
    EXPECT_EQ(2u, rxh().port_map[4]);
}

// Each limit is reached in turn: positions, serial numbers and port numbers. In between, a fitting
// entry shows that a refusal has not spoiled the record.
TEST_F(CfuRxAlloc, PositionsAndPortsRunOut)
{
    ZVI_aa_entry *aa = aa_entry(0, 0, 1);
    ZVI_cfu_rx_entry *a = rx_entry(1, 500);
    ASSERT_EQ(ZV_OK, ZVI_CfuRxEntryAlloc(cfu_, aa, a, 0));
    EXPECT_EQ(501u, rxh().next_position);

    /* Position 511 would make the next position 512: refused, and the map
       stays usable for what fits. */
    ZVI_cfu_rx_entry *b = rx_entry(1, 511);
    EXPECT_EQ(status_of(ZV_ERR_CFU_ENTRY_ALLOCATION_FAILED), ZVI_CfuRxEntryAlloc(cfu_, aa, b, 0));
    // The raised-error log names the helper that detected the problem, so this also proves the
    // refusal came from the position check and not from an earlier one.
    EXPECT_EQ("ZVI_CfuRxConnectPhyToRxPort", raised().back().function);
    EXPECT_EQ(kCoreSource, raised().back().file);
    EXPECT_EQ(0, b->state & ZVI_CFU_ENTRY_ALLOCATED);
    // The mark must not move on a refusal, or the positions up to it would be lost.
    EXPECT_EQ(501u, rxh().next_position);
    // In 16 bits, 0xFFFF + 1 would become 0 and pass the limit check, so the sum has to be made in
    // a wider type.
    ZVI_cfu_rx_entry *far = rx_entry(1, 0xFFFF); /* no 16-bit wrap of base + PHY */
    EXPECT_EQ(status_of(ZV_ERR_CFU_ENTRY_ALLOCATION_FAILED), ZVI_CfuRxEntryAlloc(cfu_, aa, far, 0));
    ZVI_cfu_rx_entry *d = rx_entry(1, 10);
    ASSERT_EQ(ZV_OK, ZVI_CfuRxEntryAlloc(cfu_, aa, d, 0));
    EXPECT_EQ(ZVI_CFU_ENTRY_READY, d->state);

    /* A serial beyond the maps is refused before anything is taken. */
    const ZV_U16 next = rxh().next_port;
    ZVI_cfu_rx_entry *e = rx_entry(128, 0);
    EXPECT_EQ(status_of(ZV_ERR_CFU_ENTRY_ALLOCATION_FAILED), ZVI_CfuRxEntryAlloc(cfu_, aa, e, 0));
    // The serial is checked before a port is taken. Otherwise each bad serial would use up a port
    // number for nothing.
    EXPECT_EQ(next, rxh().next_port);

    // Setting the counter by hand reaches the end of the 512 ports without allocating them one by
    // one.
    rxh().next_port = 512;
    EXPECT_EQ(status_of(ZV_ERR_CFU_ENTRY_ALLOCATION_FAILED), ZVI_CfuRxEntryAlloc(cfu_, aa, rx_entry(2, 0), 0));
}

// The last argument asks for an internal-switch port. Fifteen of them, 0 to 14, can be allocated;
// the next request gets a status of its own.
TEST_F(CfuRxAlloc, SixteenthInternalSwitchPortFails)
{
    ZVI_aa_entry *aa = aa_entry(0, 0, 1, 1);
    for (ZV_U16 i = 0; i < 15; i++) {
        ZVI_cfu_rx_entry *e = rx_entry(20, i);
        ASSERT_EQ(ZV_OK, ZVI_CfuRxEntryAlloc(cfu_, aa, e, 1)) << i;
        EXPECT_EQ(i, e->cfu_port_num);
        EXPECT_EQ(1u, e->intsw);
    }
    // Internal-switch ports are counted apart from ordinary ones, so next_port has not moved. This
    // is why the assembler mode starts next_port at 16.
    EXPECT_EQ(0u, rxh().next_port);
    EXPECT_EQ(status_of(ZV_ERR_DEV_ENET_MULTI_CLASS_INTSW_EXCEEDS_LIMIT),
              ZVI_CfuRxEntryAlloc(cfu_, aa, rx_entry(20, 15), 1));
}

// Binds blocks of consecutive hardware agents to the record and checks that neither a block nor a
// hardware agent can be bound twice.
TEST_F(CfuRxAlloc, AgentBlocksBindHardwareAgents)
{
    ZVI_aa_entry *unallocated = aa_entry(0, 0, 2, 0, ZVI_AA_ENTRY_CREATED);
    EXPECT_EQ(status_of(ZV_ERR_AA_ENTRY_WRONG_STATE), ZVI_CfuRxAaEntryAllocSet(cfu_, &aa_, unallocated));
    // Block indexes run from 0 to 31, so 32 is refused even though its agent 0 is free.
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_CfuRxAaEntryAllocSet(cfu_, &aa_, aa_entry(32, 0, 1)));

    ZVI_aa_entry *e = aa_entry(3, 4, 3);
    ASSERT_EQ(ZV_OK, ZVI_CfuRxAaEntryAllocSet(cfu_, &aa_, e));
    // Block 3 covers three agents from 4 on, so agents 4, 5 and 6 map to 3 and the other 29 keep
    // the marker.
    for (ZV_U32 g = 0; g < 32; g++)
        EXPECT_EQ(g >= 4 && g < 7 ? 3u : ZVI_CFU_NONE, rxh().agent_map[g]) << g;
    EXPECT_EQ(ZVI_CFU_AGENT_IN_USE | ZVI_CFU_AGENT_ALLOCATED, rxh().agents[3].flags);
    EXPECT_EQ(0u, aa_.intsw_agents);
    EXPECT_EQ(status_of(ZV_ERR_AA_ENTRY_WRONG_STATE), ZVI_CfuRxAaEntryAllocSet(cfu_, &aa_, e)); /* block taken */
    /* A hardware agent bound to another block. */
    EXPECT_EQ(status_of(ZV_ERR_AA_ENTRY_WRONG_STATE), ZVI_CfuRxAaEntryAllocSet(cfu_, &aa_, aa_entry(4, 6, 1)));

    // For an internal-switch block the hardware agent number becomes a bit in the agent-arbiter
    // record: agent 17 sets bit 17.
    ASSERT_EQ(ZV_OK, ZVI_CfuRxAaEntryAllocSet(cfu_, &aa_, aa_entry(5, 17, 1, 1)));
    EXPECT_EQ(1u << 17, aa_.intsw_agents);
}

/* ---- transmit allocation ----------------------------------------------------------------- */

class CfuTxAlloc : public CfuTest {};

// Transmit agents are numbered from hardware agent 32. Each serves 32 ports, and a port number is
// agent * 32 plus the agent's count of ports so far.
TEST_F(CfuTxAlloc, PortsOfAgentsAndFifos)
{
    ZVI_aa_entry *one = aa_entry(0, 32, 1);
    for (ZV_U32 i = 0; i < 32; i++) {
        ZVI_cfu_tx_entry *e = tx_entry(7, static_cast<ZV_U16>(i), 10);
        ASSERT_EQ(ZV_OK, ZVI_CfuTxEntryAlloc(cfu_, one, e)) << i;
        EXPECT_EQ(0u, e->agent_num);
        EXPECT_EQ(i, e->cfu_port_num);
        // FIFOs are laid end to end in order of allocation: with 10 buffers each, entry 3 starts
        // at 30.
        EXPECT_EQ(10 * i, e->fifo_start_ptr);
        EXPECT_EQ(10u, e->fifo_size);
        EXPECT_EQ(i, txh().port_map[i]);
    }
    EXPECT_EQ(32u, txh().agent_ports[0]);
    EXPECT_EQ(320u, txh().buffers_placed);
    // The block has a single agent and its 32 ports are taken, so the next entry has nowhere to
    // go.
    EXPECT_EQ(status_of(ZV_ERR_CFU_ENTRY_ALLOCATION_FAILED), ZVI_CfuTxEntryAlloc(cfu_, one, tx_entry(7, 32)));

    /* A two-agent block goes on to its second agent. */
    ZVI_aa_entry *two = aa_entry(1, 32, 2);
    ZVI_cfu_tx_entry *e = tx_entry(8, 0);
    ASSERT_EQ(ZV_OK, ZVI_CfuTxEntryAlloc(cfu_, two, e));
    EXPECT_EQ(1u, e->agent_num);
    EXPECT_EQ(32u, e->cfu_port_num);

    /* An entry without an agent block. */
    ZVI_aa_entry none{};
    EXPECT_EQ(status_of(ZV_ERR_CFU_ENTRY_ALLOCATION_FAILED), ZVI_CfuTxEntryAlloc(cfu_, &none, tx_entry(9, 0)));
}

// A failed allocation must not change the port, the agent's port count or the buffers placed. Both
// ways to fail are found in ZVI_CfuTxBuffersAlloc.
TEST_F(CfuTxAlloc, SecondAllocationAndOverflowLeaveTheEntryAsItWas)
{
    ZVI_aa_entry *aa = aa_entry(0, 40, 1);
    ZVI_cfu_tx_entry *e = tx_entry(3, 0, 100);
    ASSERT_EQ(ZV_OK, ZVI_CfuTxEntryAlloc(cfu_, aa, e));
    // Hardware agent 40 is transmit agent 8, whose first port is 8 * 32 = 256.
    EXPECT_EQ(8u * 32, e->cfu_port_num);
    EXPECT_EQ(status_of(ZV_ERR_CFU_ENTRY_WRONG_STATE), ZVI_CfuTxEntryAlloc(cfu_, aa, e));
    EXPECT_EQ("ZVI_CfuTxBuffersAlloc", raised().back().function);
    EXPECT_EQ(8u * 32, e->cfu_port_num);
    // A count of 2 here would mean that the refused second call had used up a port of agent 8.
    EXPECT_EQ(1u, txh().agent_ports[8]);

    // The fill level is set by hand so that 50 buffers are left, one fewer than the next entry
    // wants.
    txh().buffers_placed = kTxBuffers - 50;
    ZVI_cfu_tx_entry *big = tx_entry(4, 0, 51);
    EXPECT_EQ(status_of(ZV_ERR_CFU_TX_BUFFERS_OVERFLOW), ZVI_CfuTxEntryAlloc(cfu_, aa, big));
    EXPECT_EQ("ZVI_CfuTxBuffersAlloc", raised().back().function);
    EXPECT_EQ(1u, txh().agent_ports[8]);
    EXPECT_EQ(kTxBuffers - 50, txh().buffers_placed);
}

TEST_F(CfuTxAlloc, PositionsStayInsideTheMap)
{
    // Hardware agent 33 is transmit agent 1, so the two ports are 32 and 33.
    ZVI_aa_entry *aa = aa_entry(0, 33, 1);
    ASSERT_EQ(ZV_OK, ZVI_CfuTxEntryAlloc(cfu_, aa, tx_entry(122, 0)));
    ASSERT_EQ(ZV_OK, ZVI_CfuTxEntryAlloc(cfu_, aa, tx_entry(123, 300)));
    EXPECT_EQ(0u, txh().serial_base[122]);
    // Serial 122 used position 0 and left the mark at 1, which becomes the base of serial 123. Its
    // PHY 300 then sits at 301 and holds port 33.
    EXPECT_EQ(1u, txh().serial_base[123]);
    EXPECT_EQ(302u, txh().next_position);
    EXPECT_EQ(33u, txh().port_map[301]);

    /* Base 1 + PHY 511 = 512: outside the map. */
    ZVI_cfu_tx_entry *e = tx_entry(123, 511);
    EXPECT_EQ(status_of(ZV_ERR_CFU_ENTRY_ALLOCATION_FAILED), ZVI_CfuTxEntryAlloc(cfu_, aa, e));
    EXPECT_EQ("ZVI_CfuTxConnectPhyToTxPort", raised().back().function);
    EXPECT_EQ(0, e->state & ZVI_CFU_ENTRY_ALLOCATED);
    EXPECT_EQ(302u, txh().next_position);

    // With no position left, a serial without a base cannot get one. Serial 200 is also beyond the
    // 128 serials the maps cover.
    txh().next_position = 512;
    EXPECT_EQ(status_of(ZV_ERR_CFU_ENTRY_ALLOCATION_FAILED), ZVI_CfuTxEntryAlloc(cfu_, aa, tx_entry(124, 0)));
    EXPECT_EQ(status_of(ZV_ERR_CFU_ENTRY_ALLOCATION_FAILED), ZVI_CfuTxEntryAlloc(cfu_, aa, tx_entry(200, 0)));
}

/* ---- commit ------------------------------------------------------------------------------------ */

class CfuCommit : public CfuTest {
protected:
    /* A receive and a transmit entry on serial 12, agent block 1 (agents 2-3)
       and transmit agent 0, allocated and configured. */
    void populate()
    {
        ZVI_aa_entry *rx_aa = aa_entry(1, 2, 2);
        ASSERT_EQ(ZV_OK, ZVI_CfuRxAaEntryAllocSet(cfu_, &aa_, rx_aa));
        // Settings are made once per block in the record. The commit copies them to each hardware
        // agent of the block, here 2 and 3.
        ZVI_cfu_rx_agent &block = rxh().agents[1];
        block.drop.drop_enable = 1;
        block.drop.a[0] = 9;
        block.zmm = 2;
        block.zmm_fifo = 17;
        block.pause[3] = 0x44;
        rx_ = rx_entry(12, 2, 3);
        rx_->rx_stats_en = 1;
        rx_->user_defined = 0xCAFE;
        ASSERT_EQ(ZV_OK, ZVI_CfuRxEntryAlloc(cfu_, rx_aa, rx_, 0));
        tx_ = tx_entry(12, 2, 48);
        tx_->user_defined = 0xBEEF;
        tx_->tod_input_number = 33;
        // A non-zero count makes the commit write the port's dynamic word; with 0 the chip's own
        // value would be left in place.
        tx_->active_requests = 4;
        tx_->tx_stats_en = 1;
        ASSERT_EQ(ZV_OK, ZVI_CfuTxEntryAlloc(cfu_, aa_entry(0, 32, 1), tx_));
        // Drops the writes made while setting up, so the test sees those of the commit alone.
        chip.clear_writes();
    }
    // Null until populate() has run.
    ZVI_cfu_rx_entry *rx_ = nullptr;
    ZVI_cfu_tx_entry *tx_ = nullptr;
};

// Tries the values on either side of both limits of the basic wait: 108 and 109 at the low end,
// 1023 and 1024 at the high end.
TEST_F(CfuCommit, BasicWaitBounds)
{
    // The port counts are set directly, so there are agents with ports in use but no entries for
    // the commit to write.
    txh().agent_ports[0] = 1;
    txh().agent_ports[9] = 3;
    struct Case {
        ZV_U16 wait;
        ZV_status status;
    } cases[] = {{108, status_of(ZV_ERR_CFU_BASIC_WAIT_VALUE_TOO_LOW)},
                 {109, ZV_OK},
                 {1023, ZV_OK},
                 {1024, status_of(ZV_ERR_CFU_BASIC_WAIT_VALUE_TOO_HIGH)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wait);
        txh().basic_wait = c.wait;
        chip.clear_writes();
        EXPECT_EQ(c.status, ZVI_CfuCommit(cfu_, &aa_));
        if (c.status != ZV_OK) {
            // The wait is checked before the first register write, so a refused commit leaves the
            // chip as it was.
            EXPECT_TRUE(cfu_writes().empty());
        }
    }
}

TEST_F(CfuCommit, WritesEverythingAndEnablesReceiveThenTransmit)
{
    // A failed ASSERT inside populate() ends that function and not this test, so later failures
    // here may just follow from the first.
    populate();
    Cfu &m = cfu_model();
    // Both counters start non-zero so that the zeros checked below must come from the commit.
    // Transmit counters of a port are also found at port + 0x200.
    m.set_entry(Cfu::kRxPortAcceptStatistics, 0, 77);
    m.set_entry(Cfu::kTxPortStatistics, 0x200, 78);
    // Stops the simulated drain from changing the dynamic words, so the active-request count can
    // be read back below.
    m.tx_drain().never();
    txh().zmux_request[0] = {1, 70}; /* interface 1: transmit agent 2 */
    // With all bits set, the write has to clear the field of agent 2 and leave the others alone;
    // port 70 / 32 gives agent 2.
    m.set_reg(Cfu::kTxZmuxRequest, 0xFFFFFFFF);
    ASSERT_EQ(ZV_OK, ZVI_CfuCommit(cfu_, &aa_));

    /* Receive entry: maps, control words, counters cleared. */
    EXPECT_EQ(0u, m.entry(Cfu::kRxSerMap, 12));
    // Serial 12 has base 0, so PHY 2 is at position 2, which holds port 0.
    EXPECT_EQ(0u, m.entry(Cfu::kRxPortMap, 2));
    EXPECT_EQ(0xCAFEu, m.entry(Cfu::kRxPort, 0));
    EXPECT_EQ(3u, m.entry(Cfu::kRxPortDuAssembly, 0));
    EXPECT_EQ(0u, m.entry(Cfu::kRxPortAcceptStatistics, 0));
    /* Hardware agents 2 and 3 from block 1. */
    for (ZV_U32 g : {2u, 3u}) {
        // Bit 31 marks the agent valid and bit 30 enables the drop thresholds. The ZMM value 2
        // sits at bit 8 and FIFO 17 in the low bits.
        EXPECT_EQ(1u << 31 | 1u << 30 | 2u << 8 | 17u, m.entry(Cfu::kRxAgentConfig, g));
        // Selectors 8 to 15 of an agent's 32 entries hold the a and c thresholds; c is 0 here, so
        // just the 9 remains.
        EXPECT_EQ(9u, m.entry(Cfu::kRxDropPriTh, g * 32 + 8));
        // pause[3] is the lowest of the four bytes packed into this word.
        EXPECT_EQ(0x44u, m.entry(Cfu::kRxAgentPauseInt, g));
    }
    // Agent 1 is outside the block's range of 2 and 3. A mix-up of block index and agent number
    // would show here.
    EXPECT_EQ(0u, m.entry(Cfu::kRxAgentConfig, 1));
    /* Transmit entry. */
    EXPECT_EQ(0u, m.entry(Cfu::kTxSerMap, 12));
    EXPECT_EQ(0u, m.entry(Cfu::kTxPortMap, 2));
    EXPECT_EQ(0xBEEFu, m.entry(Cfu::kTxPortStatic, 0));
    EXPECT_EQ(4u | 48u << 5 | 1u << 4, m.entry(Cfu::kTxPortStatic, 1)); /* th 4, 48 buffers from 0 */
    // The active-request count starts at bit 6 of the port's second dynamic word.
    EXPECT_EQ(4u << 6, m.entry(Cfu::kTxPortDynamic, 1));
    EXPECT_EQ(33u, m.entry(Cfu::kTxTodConfig, 0));
    EXPECT_EQ(0u, m.entry(Cfu::kTxPortStatistics, 0x200));
    /* Global registers. */
    EXPECT_EQ(1u << 9 | 63u << 2 | 1u, m.reg(Cfu::kRxSerialSelMode));
    EXPECT_EQ(1u << 9 | 63u << 2 | 1u, m.reg(Cfu::kTxSerialSelMode));
    EXPECT_EQ(3u << 1 | 1u, m.reg(Cfu::kRxPceIfMode));
    EXPECT_EQ(5u, m.reg(Cfu::kRxFbpEmptyTh));
    EXPECT_EQ(2u, m.entry(Cfu::kRxSerPauseConfig, 3)); /* serial 12 (byte 0 of word 3): agent 2 */
    EXPECT_EQ(641u, m.reg(Cfu::kTxWaitScanTime));
    EXPECT_EQ(64u, m.entry(Cfu::kTxWaitConfig, 7));
    EXPECT_EQ(15u, m.entry(Cfu::kTxPriorityProf, 16 + 15));
    EXPECT_EQ(0xFFFFFFCFu, m.reg(Cfu::kTxZmuxRequest)); /* interface 1 - 1 at agent 2 */
    // No internal-switch port was committed, so bit 5 stands alone. CfuIntsw shows bits 6 and 0
    // joining it once a port of group 1 exists.
    EXPECT_EQ(1u << 5, m.reg(Cfu::kRxIntswMode));
    /* Enabled last, receive first. */
    const auto w = cfu_writes();
    // Guards the two index expressions below, which would underflow on a shorter list.
    ASSERT_GE(w.size(), 2u);
    // The enables must come after the maps, ports and agents they put to use. A register write
    // added to the end of the commit breaks this check.
    EXPECT_EQ(Cfu::kBase + Cfu::kRxSerialSelMode, w[w.size() - 2].offset);
    EXPECT_EQ(Cfu::kBase + Cfu::kTxSerialSelMode, w[w.size() - 1].offset);
}

// Both state bits are required to commit a single entry, whereas the whole commit skips entries
// that lack one.
TEST_F(CfuCommit, EntryCommitNeedsConfiguredAndAllocated)
{
    ZVI_cfu_rx_entry *rx = nullptr;
    ASSERT_EQ(ZV_OK, ZVI_CfuRxEntryCreate(cfu_, 1, 0, &rx));
    EXPECT_EQ(status_of(ZV_ERR_CFU_ENTRY_WRONG_STATE), ZVI_CfuRxEntryCommit(cfu_, rx, 1));
    rx = rx_entry(1, 0);
    // This entry is configured but not allocated, so it has no port number to write to.
    EXPECT_EQ(status_of(ZV_ERR_CFU_ENTRY_WRONG_STATE), ZVI_CfuRxEntryCommit(cfu_, rx, 1));
    ZVI_cfu_tx_entry *tx = tx_entry(1, 0);
    EXPECT_EQ(status_of(ZV_ERR_CFU_ENTRY_WRONG_STATE), ZVI_CfuTxEntryCommit(cfu_, &aa_, tx, 1));
    /* Entries that are not ready are passed over by the whole commit. */
    chip.clear_writes();
    EXPECT_EQ(ZV_OK, ZVI_CfuCommit(cfu_, &aa_));
    // 0x178 and 0x018 are the pointers of the receive and transmit port tables. No pointer write
    // means that no port word was touched.
    EXPECT_TRUE(writes_to(0x178).empty());
    EXPECT_TRUE(writes_to(0x018).empty());

    /* A single rewrite (full = 0) leaves maps and counters alone. */
    ASSERT_EQ(ZV_OK, ZVI_CfuRxEntryAlloc(cfu_, aa_entry(0, 0, 1), rx, 0));
    // Turned on because a full commit clears counters for such an entry. Their absence below is
    // then due to full = 0 and not to statistics being off.
    rx->rx_stats_en = 1;
    chip.clear_writes();
    EXPECT_EQ(ZV_OK, ZVI_CfuRxEntryCommit(cfu_, rx, 0));
    EXPECT_TRUE(writes_to(0x108).empty());
    EXPECT_TRUE(writes_to(0x1AC).empty());
    EXPECT_FALSE(writes_to(0x178).empty());
}

/* ---- the internal switch ---------------------------------------------------------------------- */

class CfuIntsw : public CfuTest {};

// The first internal-switch entry committed fixes the port group and data-unit size for the
// record. Later entries must match both.
TEST_F(CfuIntsw, PortGroupAndDataUnitSizeMustAgree)
{
    ZVI_aa_entry *aa = aa_entry(0, 0, 1);
    ZVI_cfu_rx_entry *a = rx_entry(30, 0, 5);
    ASSERT_EQ(ZV_OK, ZVI_CfuRxEntryAlloc(cfu_, aa, a, 1));
    // Allocation hands out ports 0 to 14, which are all in group 0, so the port is moved by hand.
    // A group is 16 ports: 17 / 16 gives 1.
    a->cfu_port_num = 17; /* group 1 */
    Cfu &m = cfu_model();
    m.set_entry(Cfu::kRxIntswAgent, 2 * 1, 0x123);
    ASSERT_EQ(ZV_OK, ZVI_CfuRxEntryCommit(cfu_, a, 1));
    EXPECT_EQ(1u, rxh().intsw_group);
    EXPECT_EQ(1u, rxh().intsw_group_copy);
    EXPECT_EQ(5u, rxh().intsw_du_size);
    /* The data-unit update: bits 1-0 cleared, the size code ORed in at bit 20. */
    EXPECT_EQ(0x120u | 5u << 20, m.entry(Cfu::kRxIntswAgent, 2));

    ZVI_cfu_rx_entry *b = rx_entry(30, 1, 5);
    ASSERT_EQ(ZV_OK, ZVI_CfuRxEntryAlloc(cfu_, aa, b, 1));
    b->cfu_port_num = 3; /* group 0 */
    // Port 3 is in group 0 while the record has settled on group 1.
    EXPECT_EQ(status_of(ZV_ERR_DEV_ENET_INTSW_PORTS_GROUP_ALLOCATION), ZVI_CfuRxEntryCommit(cfu_, b, 1));
    // The group is put right first, so that the next refusal can come from the size alone.
    b->cfu_port_num = 18;
    b->du_size = 4;
    EXPECT_EQ(status_of(ZV_ERR_DEV_ENET_INTSW_DATA_UNIT_SIZE_INCOMPATIBLE), ZVI_CfuRxEntryCommit(cfu_, b, 1));
    b->du_size = 5;
    EXPECT_EQ(ZV_OK, ZVI_CfuRxEntryCommit(cfu_, b, 1));

    ASSERT_EQ(ZV_OK, ZVI_CfuRxIntswGlobalRegistersSet(cfu_));
    EXPECT_EQ(1u << 6 | 1u << 5 | 1u, m.reg(Cfu::kRxIntswMode));
}

// Follows one internal-switch connection from its transmit port to the receive agent that feeds
// it: binding, linking, the agent commit and finally the transmit commit.
TEST_F(CfuIntsw, AgentRecordsTablesAndWords)
{
    Cfu &m = cfu_model();
    /* The internal-switch transmit port and its receive agent-arbiter entry. */
    ZVI_cfu_intsw_reference ref{};
    // The profile ends up at bit 12 of the agent's first word.
    ref.profile = 0x21;
    ZVI_cfu_tx_entry *tx = tx_entry(19, 0, 16, &ref);
    ASSERT_EQ(ZV_OK, ZVI_CfuTxEntryAlloc(cfu_, aa_entry(0, 33, 1), tx));
    EXPECT_EQ(32u, tx->cfu_port_num);
    ZVI_aa_entry *irx = aa_entry(6, 12, 1, 1);
    ASSERT_EQ(ZV_OK, ZVI_CfuRxAaEntryAllocSet(cfu_, &aa_, irx));
    EXPECT_EQ(1u << 12, aa_.intsw_agents);

    EXPECT_EQ(status_of(ZV_ERR_AA_ENTRY_WRONG_STATE),
              ZVI_CfuRxAaIntswEntryAllocSet(cfu_, tx, aa_entry(7, 13, 1, 1))); /* block 7 not bound */
    // Links the two sides. The transmit entry and the receive agent-arbiter entry can be found
    // from each other afterwards.
    ASSERT_EQ(ZV_OK, ZVI_CfuRxAaIntswEntryAllocSet(cfu_, tx, irx));
    // The same record is kept twice, with the agent-arbiter entry and with block 6 of the receive
    // half. Both copies must agree.
    for (const ZVI_cfu_intsw_agent *r : {irx->intsw_record, &rxh().agents[6].intsw}) {
        EXPECT_EQ(7u, r->word[1]);
        EXPECT_EQ(1u, r->word[3]);
        EXPECT_EQ(32u, r->word[4]);
        EXPECT_EQ(2048u, r->word[5]);
        EXPECT_EQ(1u, r->word[6]);
        EXPECT_EQ(2u, r->word[7]);
        EXPECT_EQ(tx, r->tx_entry);
    }
    // This back link lets a transmit commit find the receive agent whose words it has to write
    // again.
    EXPECT_EQ(irx, ref.rx_aa_entry);

    /* Agent-arbiter commit: the words of agent 12 and the two tables. */
    irx->intsw_record->word[0] = 0xFEED;
    // The function allocates both tables and the caller owns them, which is why they are freed
    // below.
    ZV_U32 *table = nullptr, *masks = nullptr;
    ASSERT_EQ(ZV_OK, ZVI_CfuIntswRxAgentRegisterSet(cfu_, irx, &table, &masks));
    ASSERT_NE(nullptr, table);
    // Besides the fixed bits, the word carries port 32 at bit 2, profile 0x21 at bit 12 and the 7
    // of word[1] at bit 20.
    const ZV_U32 first = 1u << 19 | 1u << 11 | 2u | 7u << 20 | 32u << 2 | 0x21u << 12;
    EXPECT_EQ(first, m.entry(Cfu::kRxIntswAgent, 24));
    EXPECT_EQ(0xFEEDu, m.entry(Cfu::kRxIntswAgent, 25));
    // The first table maps a receive agent to its transmit port; agents without a connection hold
    // 0.
    for (ZV_U32 i = 0; i < 32; i++)
        EXPECT_EQ(i == 12 ? 32u : 0u, table[i]);
    // The second table has one bit per transmit port: port 32 is bit 0 of word 1, and 16 words
    // cover 512 ports.
    for (ZV_U32 i = 0; i < 16; i++)
        EXPECT_EQ(i == 1 ? 1u : 0u, masks[i]);
    ASSERT_EQ(ZV_OK, ZVI_CfuTxIntswGlobalRegistersSet(cfu_, table, masks));
    EXPECT_EQ(32u, m.entry(Cfu::kTxIntswPortTable, 12));
    EXPECT_EQ(1u, m.entry(Cfu::kTxIntswPortMask, 1));
    EXPECT_EQ(0x3FFFFFFFu, m.reg(Cfu::kRxIntswEnable));
    std::free(table);
    std::free(masks);

    ZV_U32 *t2 = nullptr, *m2 = nullptr;
    EXPECT_EQ(status_of(ZV_ERR_AA_ENTRY_WRONG_STATE),
              ZVI_CfuIntswRxAgentRegisterSet(cfu_, aa_entry(8, 14, 1, 1, ZVI_AA_ENTRY_ALLOCATED), &t2, &m2));
    // A refused call leaves the pointer null, so there is nothing to free.
    EXPECT_EQ(nullptr, t2);

    /* The transmit commit of the internal-switch port writes the agent's
       words again and clears its counters. */
    m.set_entry(Cfu::kRxIntswAgent, 24, 0);
    m.set_entry(Cfu::kRxIntswStatisticsB, 6 + 0x300, 99);
    tx->tx_stats_en = 1;
    ASSERT_EQ(ZV_OK, ZVI_CfuTxEntryCommit(cfu_, &aa_, tx, 1));
    EXPECT_EQ(first, m.entry(Cfu::kRxIntswAgent, 24));
    EXPECT_EQ(0u, m.entry(Cfu::kRxIntswStatisticsB, 6 + 0x300)); /* the receive agent-arbiter entry's index */
}

} // namespace
