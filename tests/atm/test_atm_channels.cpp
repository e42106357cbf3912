// ATM channels through the public channel calls: creation with its protocol
// table and parameter entries, the receive lookup and the transmit CTDs, the
// give-back of a failed create, enable, disable, delete and statistics.
#include <algorithm>
#include <array>
#include <cstring>

#include "atm/atm_channel_fixture.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_node.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/atm/core/zvi_atm_lookup.h"
#include "layer_2/atm/core/zvi_atm_modify.h"
#include "iw/core/zvi_iw_rx_binding.h"
#include "support/error_capture.h"
#include "support/fifo_knobs.h"
#include "zdrv_host_rx.h"
#include "zdrv_host_send.h"
#include "zsim_zmm.h"

namespace {

using cpt = zvi::atm_cpt::Mode;

// Reads 16 bits at byte 24, big-endian as the chip sees it. RCPT and TCPT entries both keep their
// mode, statistics and interrupt bits there, so one helper serves the receive and the transmit
// tests.
ZV_U16 mode_half(uintptr_t entry) { return static_cast<ZV_U16>(zvl_be_load16(entry + 24)); }

/* What a failed create must leave exactly as it found it. */
struct Snapshot {
    // CTD offsets in list order. The comparison is element by element, so a failed create that
    // gave back the right CTDs in another order would still be noticed.
    std::vector<ZV_U32> free_ctds;
    // Counts, not identities: the order of the records on a free list is not part of the
    // comparison, unlike the order of the CTDs.
    std::vector<ZV_U32> free_records; /* per direction and group: records on its free list */
    // Two tables of four entries of eight words, 64 words in all: index 0 to 31 is the RCPT, 32 to
    // 63 the TCPT. Entries past the fourth are not watched, so a stray write there does not show
    // in a comparison.
    std::array<ZV_U32, 2 * 8 * 4> entries{}; /* RCPT and TCPT entries 0-3 */

    // Reads device 0 straight from the driver's records and the host view of the two tables,
    // without a driver call that could change what is being compared. Two snapshots are comparable
    // because both fill their vectors in the same order: receive groups, then transmit groups.
    static Snapshot take()
    {
        Snapshot s;
        for (const ZVI_atm_desc_node *n = zvi::find<zvi::slot::Atm>(0)->ctd[ZVI_ATM_CTD_32].head; n; n = n->next)
            s.free_ctds.push_back(n->offset);
        const zvi::ChipContext c = zvi::ChipContext::of(0);
        const ZVI_channel_block *blocks[2] = {c.find<zvi::slot::RxChannels>(), c.find<zvi::slot::TxChannels>()};
        for (const ZVI_channel_block *b : blocks)
            for (const ZVI_channel_group &g : b->group) {
                ZV_U32 n = 0;
                // Links are relative to the group's base. The record at the tail ends the walk and
                // is not counted. The bound on n ends the loop at limit + 1 if a broken list runs
                // in a circle, so a damaged list gives a differing count instead of a hang.
                for (ZV_U32 k = g.head; k != g.tail && n <= g.limit; k = b->slots[g.base + k].record.link)
                    n++;
                s.free_records.push_back(n);
            }
        const ZVI_atm_record *a = zvi::find<zvi::slot::Atm>(0);
        // 32 words of 4 bytes are the 128 bytes of entries 0 to 3, at 32 bytes an entry.
        for (ZV_U32 k = 0; k < 32; k++)
            s.entries[k] = zvl_be_load32(a->rcpt.host + 4u * k);
        for (ZV_U32 k = 0; k < 32; k++)
            s.entries[32 + k] = zvl_be_load32(a->tcpt.host + 4u * k);
        return s;
    }
    bool operator==(const Snapshot &) const = default;
};

// Each row breaks one thing and names the code expected for it. The snapshot is taken once, ahead
// of all rows, so whatever an early row left behind would also fail every later row.
TEST_F(AtmChannelTest, CreateRefusesInTheProtocolTablesOrder)
{
    ASSERT_TRUE(ready());
    // Put together by hand from its kind; this test creates no such queue node. The refusal
    // therefore has to come from what the handle itself says.
    const ZV_handle iw_node = zvi::handle_make(ZVI_HANDLE_QNODE, ZVI_QNODE_KIND_IW, 0, 0);
    ZV_ch_aal5 &a5 = aal5(0, 40);
    ZV_ch_aal0 &a0 = aal0(0, 40);
    struct Case {
        const char *what;
        ZV_U16 direction, type;
        void *config;
        ZV_handle qnode;
        ZV_U32 code;
    } cases[] = {
        {"protocol 15 with its feature: no creator", 0, 15, &a5, 0, ZV_ERR_PROTOCOL},
        {"protocol 20: no such protocol", 0, 20, &a5, 0, ZV_ERR_PROTOCOL},
        {"no configuration", 0, ZV_CHANNEL_AAL5, nullptr, 0, ZV_ERR_CONFIG},
        {"an interworking queue node for a receive channel", 0, ZV_CHANNEL_AAL5, &a5, iw_node, ZV_ERR_QNODE},
        {"an AAL0 group channel that transmits", 1, ZVI_ATM_PROTO_AAL0_GROUP, &a0, 0, ZV_ERR_AAL0_GROUP_FOR_RX_ONLY},
        {"an interworking AAL0 transmit channel on a host queue node", 1, ZV_CHANNEL_AAL0, &aal0(0, 41), 0,
         ZV_ERR_QNODE},
    };
    // The last configuration handed out is the one the final table row made with aal0(0, 41), so
    // this turns that row into an interworking channel. Another aal0 call placed between the table
    // and this line would mark the wrong configuration.
    aal0_.back().iw_mode = 1;
    const Snapshot before = Snapshot::take();
    for (const Case &c : cases) {
        zdrv_test::ErrorCapture errors;
        // A zero queue node in a row stands for the fixture's host queue node. The public call is
        // used directly since one row needs a queue node of its own.
        EXPECT_EQ(err(c.code), ZV_ChannelCreate(1, device_handle(), c.qnode ? c.qnode : qnode_, c.direction, c.type,
                                                c.config))
            << c.what;
        EXPECT_TRUE(before == Snapshot::take()) << c.what << ": something of the failed create stays";
    }
    // The call below repeats the first row with nothing changed but the feature. The answer moves
    // from ZV_ERR_PROTOCOL to the feature error, which shows that the feature is looked at before
    // the missing creator.
    feature(ZVI_ATM_FEATURE_CELL_SWITCH, false);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_DPS_FEATURE_UNAVAILABLE), create(0, 15, &a5)) << "the feature is checked first";
}

// VCI 3 and 4 carry a VP's own OAM cells, the segment and the end-to-end flow. The refused AAL5
// create comes first on VCI 3 and the AAL0 create then takes the same VC, so the refusal must not
// have kept it.
TEST_F(AtmChannelTest, TheOamVcisAreForAal0Only)
{
    ASSERT_TRUE(ready());
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_PROTOCOL_INCOMPATIBLE_WITH_VCI), create(0, ZV_CHANNEL_AAL5, &aal5(0, 3)));
    EXPECT_FALSE(ZV_ERROR_P(create(0, ZV_CHANNEL_AAL0, &aal0(0, 3))));
    EXPECT_FALSE(ZV_ERROR_P(create(0, ZV_CHANNEL_AAL0, &aal0(0, 4))));
}

/* An OAM channel on VCI 0 takes no lookup entry: a table-lookup device
   (ranges VPI 0-1, VCI 32-63) takes it on any VPI, while an OAM channel of
   another VCI is held to the ranges. */
TEST_F(AtmChannelTest, AnOamChannelOnVci0NeedsNoLookupEntry)
{
    Setup s;
    s.lookup = 0;
    ASSERT_TRUE(ready(s));
    zdrv_test::ErrorCapture errors;
    // VPI first, then VCI. 5/0 is beyond the VPI range but on VCI 0, so it is taken; 0/5 has a
    // good VPI but a VCI below 32, so it is refused; 1/40 lies inside both ranges.
    ZV_ch_oam f5{5, 0, 0, 0}, outside{0, 5, 0, 0}, inside{1, 40, 0, 0};
    EXPECT_EQ(err(ZV_ERR_VCRANGE), create(0, ZV_CHANNEL_OAM, &outside));
    for (ZV_ch_oam *c : {&f5, &inside}) {
        const ZV_handle h = create(0, ZV_CHANNEL_OAM, c);
        ASSERT_FALSE(ZV_ERROR_P(h)) << c->vpi << "/" << c->vci << std::hex << " " << h;
        EXPECT_EQ(ZV_OK, ZV_ChannelDelete(h));
    }
}

// Builds a channel per row and compares the words the create wrote into its RCPT entry, its L2IWT
// entry and its record. The rows differ from the plain one in a few settings, so the bits of each
// setting can be read off as the difference from the first row.
TEST_F(AtmChannelTest, Aal5ReceiveEntry)
{
    ASSERT_TRUE(ready());
    // Switched on for the device after it is up, so that the row asking for reassembly time-stamps
    // can be created.
    atm()->modes |= ZVI_ATM_MODE_RX_TIMESTAMP;
    struct Case {
        const char *what;
        ZV_U16 vci;
        ZV_U8 stats, timestamp, interrupt;
        // control is the word at byte 8, half the 16 bits at byte 24, option the record's
        // aal_option. The plain control word is 0x8000000D: bit 31, bus 3 in bits 2 and 3, and 1
        // in the low bits. Time-stamps add bit 20 there and 0x20000 to the option; statistics mode
        // 3 adds 0x40 there and 8 to the half.
        ZV_U32 control, half, option;
    } cases[] = {
        {"plain", 40, 0, 0, 0, 0x80000000u | 3u << 2 | 1u, 0x0590, 1507},
        {"reassembly time-stamps", 41, 0, 1, 0, 0x80100000u | 3u << 2 | 1u, 0x0590, 0x20000 + 1507},
        {"statistics mode 2", 42, 2, 0, 1, 0x80000000u | 3u << 2 | 1u, 0x0590 | 0x40 | 16, 1507},
        {"statistics mode 3 counts bytes", 43, 3, 0, 0, 0x80000040u | 3u << 2 | 1u, 0x0590 | 8, 1507},
    };
    // The channels stay open side by side, so each row has its own VCI; a repeated VCI would be
    // refused as already created.
    for (const Case &c : cases) {
        ZV_ch_aal5 &cfg = aal5(0, c.vci);
        cfg.stats_mode = c.stats, cfg.ras_timestamp = c.timestamp, cfg.interrupt_mode = c.interrupt;
        const ZV_handle ch = create(0, ZV_CHANNEL_AAL5, &cfg);
        ASSERT_FALSE(ZV_ERROR_P(ch)) << c.what << std::hex << ch;
        const uintptr_t e = rcpt(ch);
        EXPECT_EQ(0xFFFFFFFFu, zvl_be_load32(e)) << c.what;
        EXPECT_EQ(c.control, zvl_be_load32(e + 8)) << c.what;
        EXPECT_NE(0u, zvl_be_load32(e + 16)) << c.what << ": the ring";
        EXPECT_EQ(c.half, mode_half(e)) << c.what;
        // The limit stored is the SDU plus 7: 1500 + 7 = 1507. The same sum is why an SDU of 65529
        // is refused elsewhere, as it no longer fits 16 bits.
        EXPECT_EQ(1507u, zvl_be_load16(e + 28)) << c.what;
        // The size is rounded down to a multiple of the 48-byte cell payload: 2000 / 48 gives 41
        // whole cells, and 41 * 48 = 1968. The next line wants the same figure in the L2IWT entry,
        // 16 bytes a channel with the size at byte 8.
        EXPECT_EQ(1968u, zvl_be_load16(e + 30)) << c.what << ": 2000-byte buffers in whole cells";
        EXPECT_EQ(1968u, zvl_be_load16(atm()->l2iwt.host + 16u * zvi::handle_index(ch) + 8))
            << c.what << ": the L2IWT entry's buffer size";
        EXPECT_EQ(c.option, ctx(ch).aal_option) << c.what;
        EXPECT_EQ(0x77u, zvi::ChipContext::of(0).find<zvi::slot::RxChannels>()->slots[zvi::handle_index(ch)].tag);
    }
}

// Every configuration here is sound but for one field, so the code returned can be put down to
// that field.
TEST_F(AtmChannelTest, Aal5RefusedConfigurations)
{
    ASSERT_TRUE(ready());
    zdrv_test::ErrorCapture errors;
    // ZV_ATM_VPI_DEFAULT is a flag carried in the VPI field. The create strips it from the
    // caller's own structure even when it goes on to refuse the channel, so a caller that retries
    // with the same structure is asking for plain VPI 0.
    ZV_ch_aal5 &def = aal5(ZV_ATM_VPI_DEFAULT, 0);
    EXPECT_EQ(err(ZV_ERR_CONFIG), create(0, ZV_CHANNEL_AAL5, &def)) << "the default channel of a plain device";
    EXPECT_EQ(0u, def.vpi) << "the bit is the caller's no more";
    ZV_ch_aal5 &big = aal5(0, 40);
    // 65529 + 7 = 65536, which is 0 in 16 bits; 65528 is the largest SDU whose sum still fits.
    big.max_sdu = 65529;
    EXPECT_EQ(err(ZV_ERR_CONFIG), create(0, ZV_CHANNEL_AAL5, &big)) << "SDU + 7 would wrap";
    ZV_ch_aal5 &stats = aal5(0, 40);
    stats.stats_mode = 4;
    EXPECT_EQ(err(ZV_ERR_INVALID_STAT_MODE), create(0, ZV_CHANNEL_AAL5, &stats));
    ZV_ch_aal5 &irq = aal5(0, 40);
    irq.interrupt_mode = 2;
    EXPECT_EQ(err(ZV_ERR_INTPERIOD_NOT_ALLOWED), create(0, ZV_CHANNEL_AAL5, &irq));
    // Done last, because the earlier statistics case must meet a device with receive statistics on
    // to be refused for its mode number. Mode 1 below is a valid mode, so the switched-off
    // statistics are what refuses it.
    atm()->modes &= ~ZVI_ATM_MODE_RX_STATS;
    ZV_ch_aal5 &off = aal5(0, 40);
    off.stats_mode = 1;
    EXPECT_EQ(err(ZV_ERR_ATM_STAT_DISABLE), create(0, ZV_CHANNEL_AAL5, &off));
}

TEST_F(AtmChannelTest, BuffersSmallerThanACellAreRefused)
{
    Setup s;
    // A buffer of 40 bytes holds no whole 48-byte cell; rounding down as for the 2000-byte buffers
    // would leave a size of 0.
    s.buffer_size = 40;
    ASSERT_TRUE(ready(s));
    const Snapshot before = Snapshot::take();
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_BUFFER_SIZE_LESS_THAN_48), create(0, ZV_CHANNEL_AAL5, &aal5(0, 40)));
    EXPECT_TRUE(before == Snapshot::take());
}

// Follows one plain transmit channel through the three places a create writes: the TCPT entry, the
// channel record and the CTD taken from the free list. The CTD is linked to the channel but stays
// inactive until the enable.
TEST_F(AtmChannelTest, Aal5TransmitEntryAndItsCtd)
{
    ASSERT_TRUE(ready());
    ZV_ch_aal5 &cfg = aal5(1, 45);
    cfg.tx_option = 2;
    // Taken before the create, since the CTD the channel gets is the head of the list as it stands
    // now.
    const auto free_before = free_ctds();
    const ZV_handle ch = create(1, ZV_CHANNEL_AAL5, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    const uintptr_t e = tcpt(ch);
    // The VPI sits from bit 20 and the VCI from bit 4, as in an ATM cell header: VPI 1 and VCI 45
    // give 0x1002D << 4 = 0x1002D0. The low four bits, payload type and loss priority, are left at
    // 0.
    EXPECT_EQ((1u << 16 | 45u) << 4, zvl_be_load32(e + 28)) << "the cell header";
    EXPECT_EQ(0x0500u, mode_half(e));
    EXPECT_EQ(2u << 20 | 3u << 2 | 1u, zvl_be_load32(e + 8)) << "option, buffer bus 3, ring bus 1";
    EXPECT_NE(0u, zvl_be_load32(e + 16)) << "the transmit ring";
    // The transmit option is kept twice: in bits 20 and up of the entry's control word and, for
    // AAL5, in bits 16 and up of the record's aal_option. An AAL0 channel keeps it in the low bits
    // of aal_option instead.
    EXPECT_EQ(2u << 16, ctx(ch).aal_option);
    ASSERT_EQ(std::vector<ZV_U32>{free_before.front()}, ctds(ch)) << "the head of the free list";
    // The CTD names its channel by index. The link must hold in both directions, from the record's
    // list to the CTD and from the CTD back to the channel.
    EXPECT_EQ(zvi::handle_index(ch), zvi::atm_ctd::Value::value.load(ctd_host(ctds(ch)[0])));
    EXPECT_EQ(0u, zvi::atm_ctd::Queue::active.load(ctd_host(ctds(ch)[0]))) << "not handed over before the enable";
    const ZV_U32 state = zvi::ChipContext::of(0).find<zvi::slot::TxChannel>(zvi::handle_index(ch))->state;
    // The port id takes bits 8 to 23 of the record's state word.
    EXPECT_EQ(kPort, (state >> 8) & 0xFFFFu) << "the port id the host commands find their base by";
}

// An AAL0 entry is laid out differently from an AAL5 one: the transmit ring is in word 0 rather
// than at byte 16, and option 1 appears as 0x800000 in the control word, not as 1 << 20. The cell
// header is at byte 28 in both.
TEST_F(AtmChannelTest, Aal0TransmitEntries)
{
    ASSERT_TRUE(ready());
    struct Case {
        const char *what;
        ZV_U32 vci;
        ZV_U8 interrupt, stats;
        // VPI 2 and VCI 45 give 0x2002D0. A VP-level channel keeps the VPI part alone, 2 << 20 =
        // 0x200000, with the VCI bits at 0.
        ZV_U32 header;
        ZV_U16 half;
    } cases[] = {
        {"a VC", 45, 0, 0, (2u << 16 | 45u) << 4, 0},
        {"a VP: all its VCIs", ZV_ATM_VCI_VP_LEVEL, 1, 1, 2u << 20, 0x40 | 0x8},
    };
    for (const Case &c : cases) {
        ZV_ch_aal0 &cfg = aal0(2, c.vci);
        cfg.interrupt = c.interrupt, cfg.stats_mode = c.stats, cfg.tx_option = 1;
        const ZV_handle ch = create(1, ZV_CHANNEL_AAL0, &cfg);
        ASSERT_FALSE(ZV_ERROR_P(ch)) << c.what << std::hex << ch;
        const uintptr_t e = tcpt(ch);
        EXPECT_NE(0u, zvl_be_load32(e)) << c.what << ": the transmit ring";
        EXPECT_EQ(0x800000u | 3u << 2 | 1u, zvl_be_load32(e + 8)) << c.what;
        EXPECT_EQ(c.half, mode_half(e)) << c.what;
        EXPECT_EQ(c.header, zvl_be_load32(e + 28)) << c.what;
        EXPECT_EQ(1u, ctx(ch).aal_option) << c.what << ": the transmit option";
    }
}

// Shaped channels take more than one CTD, and the order of their lists matters. UBR+ takes two and
// puts the second ahead of the first, high speed takes as many as it has components and keeps them
// in the order taken.
TEST_F(AtmChannelTest, UbrPlusAndHighSpeedCtds)
{
    Setup s;
    // The three channels hold at most five CTDs at one time: two for UBR+ and three for high
    // speed, the last create coming after the UBR+ delete.
    s.extra_ctds = 8;
    ASSERT_TRUE(ready(s));
    shaped_wheels();
    ZV_atm_shaping_ubr_plus ubr{};
    ubr.mcr = 1000, ubr.pcr = 4000, ubr.cdvt = 100, ubr.pcr_calendar_selector = 0;
    ubr.mcr_polling_rate = ubr.pcr_polling_rate = 1000;
    ZV_ch_aal5 &u = aal5(0, 40);
    u.shaping_type = ZV_ATM_SHAPING_UBR_PLUS, u.shaping = &ubr;
    const auto free_before = free_ctds();
    const ZV_handle ch = create(1, ZV_CHANNEL_AAL5, &u);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    // The first CTD popped ends up second in the list, the one popped after it first. Code that
    // walks the list to find the PCR or the MCR component depends on this order.
    EXPECT_EQ((std::vector<ZV_U32>{free_before[1], free_before[0]}), ctds(ch)) << "the PCR component ahead";
    EXPECT_EQ(2u, ctx(ch).ctd_count);

    ZV_atm_shaping_hi_speed hs{};
    hs.total_rate = 20000, hs.polling_rate = 0, hs.components = 3;
    ZV_ch_aal5 &h = aal5(0, 41);
    h.shaping_type = ZV_ATM_SHAPING_HI_SPEED, h.shaping = &hs;
    // Read again, since the UBR+ channel has taken two off the head in the meantime and the
    // expected offsets are those still free now.
    const auto free_mid = free_ctds();
    const ZV_handle fast = create(1, ZV_CHANNEL_AAL5, &h);
    ASSERT_FALSE(ZV_ERROR_P(fast)) << std::hex << fast;
    EXPECT_EQ((std::vector<ZV_U32>{free_mid[0], free_mid[1], free_mid[2]}), ctds(fast)) << "in list order";

    /* Delete returns both of the UBR+ channel's; the next create takes the last returned. */
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
    // The list was {second, first}. Giving it back from its start pushes the second, then the
    // first, so the first is the head again and the free list is back in its old order.
    const auto after = free_ctds();
    EXPECT_EQ(free_before[0], after[0]);
    EXPECT_EQ(free_before[1], after[1]);
    const ZV_handle next = create(1, ZV_CHANNEL_AAL5, &aal5(0, 42));
    ASSERT_FALSE(ZV_ERROR_P(next));
    EXPECT_EQ(std::vector<ZV_U32>{free_before[0]}, ctds(next));
}

// Two failures happen before a CTD is needed, as the shaping parameters are missing; the third
// happens halfway, with one CTD already taken. In all three the snapshot must be the same as
// before.
TEST_F(AtmChannelTest, FailedTransmitCreatesGiveEverythingBack)
{
    ASSERT_TRUE(ready());
    shaped_wheels();
    zdrv_test::ErrorCapture errors;
    ZV_ch_aal5 &none = aal5(0, 40);
    none.shaping_type = ZV_ATM_SHAPING_CBR, none.shaping = nullptr;
    Snapshot before = Snapshot::take();
    EXPECT_EQ(err(ZV_ERR_BAD_SHAPING_PARAMS), create(1, ZV_CHANNEL_AAL5, &none));
    EXPECT_TRUE(before == Snapshot::take());
    ZV_ch_aal5 &fast = aal5(0, 40);
    fast.shaping_type = ZV_ATM_SHAPING_HI_SPEED, fast.shaping = nullptr;
    EXPECT_EQ(err(ZV_ERR_BAD_SHAPING_PARAMS), create(1, ZV_CHANNEL_AAL5, &fast)) << "high speed names its components";
    EXPECT_TRUE(before == Snapshot::take());

    /* A pool with one CTD left: a UBR+ channel fails at its second. */
    ZVI_atm_desc_list &pool = atm()->ctd[ZVI_ATM_CTD_32];
    std::vector<ZVI_atm_desc_node *> taken;
    // Stops when one node is left, the head with no successor. A UBR+ channel then gets its first
    // CTD and finds the pool empty for its second.
    while (pool.head && pool.head->next)
        taken.push_back(ZVI_AtmDescPop(&pool));
    ZV_atm_shaping_ubr_plus ubr{};
    ubr.mcr = 1000, ubr.pcr = 4000, ubr.cdvt = 100;
    ubr.mcr_polling_rate = ubr.pcr_polling_rate = 1000;
    ZV_ch_aal5 &u = aal5(0, 60);
    u.shaping_type = ZV_ATM_SHAPING_UBR_PLUS, u.shaping = &ubr;
    // Taken again, because the pool was drained on purpose. Comparing with the earlier snapshot
    // would report the missing CTDs as the create's doing.
    before = Snapshot::take();
    EXPECT_EQ(err(ZV_ERR_CTD), create(1, ZV_CHANNEL_AAL5, &u));
    EXPECT_TRUE(before == Snapshot::take()) << "the first CTD, the ring and the record go back";
    // Uses the very CTD the failed create had to give back, so the give-back is shown by use and
    // not by the list alone.
    const ZV_handle plain = create(1, ZV_CHANNEL_AAL5, &aal5(0, 61));
    EXPECT_FALSE(ZV_ERROR_P(plain)) << "one CTD is enough for a plain channel";
    // Pushed back last taken first. With a, b, c popped in that order, c, b and a are pushed, so a
    // is the head again and the order among them is the old one.
    while (!taken.empty()) {
        ZVI_AtmDescPush(&pool, taken.back());
        taken.pop_back();
    }
}

// Two kinds of AAL0 receive channel: the PDU kind, configured through an AAL5 structure but made
// as AAL0, and the plain kind with its cells per buffer. Both keep the cell count in one byte of
// the RCPT, at byte 6, which bounds it at 255.
TEST_F(AtmChannelTest, Aal0ReceiveEntriesAndTheirDisabledState)
{
    ASSERT_TRUE(ready());
    zdrv_test::ErrorCapture errors;
    // A copy, not a reference to the fixture's configuration, since it is changed and used again
    // for the next creates.
    ZV_ch_aal5 pdu = aal5(0, 40);
    pdu.iw_mode = 1, pdu.max_sdu = 1536;
    const ZV_handle p = create(0, ZVI_ATM_PROTO_AAL0_PDU, &pdu);
    ASSERT_FALSE(ZV_ERROR_P(p)) << std::hex << p;
    EXPECT_EQ(ZV_U32{ZV_CHANNEL_AAL0}, zvi::handle_subtype(p)) << "made as an AAL0 channel";
    // 1536 / 48 = 32 cells, with nothing left over.
    EXPECT_EQ(32u, zvl_be_load8(rcpt(p) + 6)) << "1536 bytes in cells";
    EXPECT_EQ(ZVI_AAL0_OPTION_PDU, ctx(p).aal_option & ZVI_AAL0_OPTION_PDU);
    // 0xD is the code the firmware leaves when it has disabled a channel. The create writes it
    // too, so a channel that was never enabled can be deleted without waiting for the firmware.
    EXPECT_EQ(0xDu, cpt::code.load(rcpt(p))) << "a fresh RCPT reads disabled";
    // 1500 / 48 is 31.25, so the SDU is not a whole number of cells. The VCI moves to 41 because
    // the channel made above still holds 40.
    pdu.max_sdu = 1500, pdu.vci = 41;
    EXPECT_EQ(err(ZV_ERR_PWE3_AAL5_PDU_MAX_SDU_NOT_ALIGNED_48), create(0, ZVI_ATM_PROTO_AAL0_PDU, &pdu));
    // The SDU is made good again so that the missing interworking mode is the one thing wrong.
    pdu.max_sdu = 1536, pdu.iw_mode = 0;
    EXPECT_EQ(err(ZV_ERR_NOT_IW_CHANNEL), create(0, ZVI_ATM_PROTO_AAL0_PDU, &pdu));

    struct Case {
        const char *what;
        ZV_U8 iw;
        // 16 bits wide so that a row can ask for 256 cells, one more than the entry's byte can
        // hold.
        ZV_U16 cells;
        ZV_U8 single, timeout;
        ZV_U32 code;
    } cases[] = {
        {"255 cells", 1, 255, 0, 0, ZV_OK},
        {"256 cells", 1, 256, 0, 0, ZV_ERR_NUM_OF_CELLS_TOO_MUCH},
        {"single cell with two cells", 1, 2, 1, 0, ZV_ERR_NUM_OF_CELLS_NEQ_ONE},
        {"single cell with a time-out", 1, 1, 1, 1, ZV_ERR_RAS_TIMEOUT},
        {"host single cell", 0, 1, 0, 0, ZV_OK},
    };
    ZV_U16 vci = 50;
    for (const Case &c : cases) {
        ZV_ch_aal0 &cfg = aal0(0, vci++);
        cfg.iw_mode = c.iw, cfg.cells_per_buffer = c.cells, cfg.single_cell = c.single, cfg.ras_timeout_enable = c.timeout;
        // Taken for each row, because the rows that succeed leave a channel behind and change what
        // the next one starts from.
        const Snapshot before = Snapshot::take();
        const ZV_handle h = create(0, ZV_CHANNEL_AAL0, &cfg);
        if (c.code == ZV_OK) {
            ASSERT_FALSE(ZV_ERROR_P(h)) << c.what << std::hex << h;
            EXPECT_EQ(c.cells & 0xFFu, zvl_be_load8(rcpt(h) + 6)) << c.what;
        } else {
            EXPECT_EQ(err(c.code), h) << c.what;
            EXPECT_TRUE(before == Snapshot::take()) << c.what;
        }
    }
}

// An AAL0 receive channel is off when the firmware says so, not when the host asks. The disable
// sends a command, and the delete is refused until the entry reads 0xD, since the firmware may
// still be writing cells to the ring.
TEST_F(AtmChannelTest, Aal0DeleteWaitsForTheFirmwaresDisable)
{
    ASSERT_TRUE(ready());
    const ZV_handle ch = create(0, ZV_CHANNEL_AAL0, &aal0(0, 40));
    ASSERT_FALSE(ZV_ERROR_P(ch));
    const ZV_handle fresh = create(0, ZV_CHANNEL_AAL0, &aal0(0, 41));
    ASSERT_FALSE(ZV_ERROR_P(fresh));
    // Deleted with no disable ahead of it: its entry still reads the code the create wrote.
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(fresh)) << "never enabled";
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(ch));
    EXPECT_EQ(0u, cpt::code.load(rcpt(ch)));
    // With a quick answer the delete would find the mark during its own wait and succeed, and the
    // refusal below could not be seen.
    firmware().rx_disable().answer_after(100000); /* microseconds: longer than the delete's settling wait */
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(ch));
    const ZVI_host_cmd_record *hc = zvi::find<zvi::slot::HostCmd>(0);
    ASSERT_NE(nullptr, hc);
    ASSERT_FALSE(tgu().host_commands().empty());
    // Compares bit 30 and the low 19 bits, which carry the channel index; the mask leaves the
    // other bits of the command word out.
    EXPECT_EQ(0x40000000u | zvi::handle_index(ch), tgu().host_commands().back().command & 0x4007FFFFu)
        << "the firmware is told to stop";
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED_BY_DPS), ZV_ChannelDelete(ch)) << "before the firmware marked it";
    }
    // Runs the simulated clock to the moment of the answer. The refused delete left the channel
    // intact, so the same handle is used again for the one that succeeds.
    chip.advance_us(100000);
    EXPECT_EQ(0xDu, cpt::code.load(rcpt(ch))) << "the firmware's mark";
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(ch));
    // The record drops its ring pointer with the delete, so nothing can reach the freed ring
    // through it.
    EXPECT_EQ(nullptr, ctx(ch).ring.rx);
}

// The receive enable and disable of an AAL5 channel are done by the host through the lookup entry,
// with no firmware command. The refusals around them leave the channel in the state it had.
TEST_F(AtmChannelTest, ReceiveEnableAndDisable)
{
    ASSERT_TRUE(ready());
    zdrv_test::ErrorCapture errors;
    // Creating an interworking channel needs no binding; enabling it does.
    ZV_ch_aal0 &iw = aal0(0, 40);
    iw.iw_mode = 1;
    const ZV_handle unbound = create(0, ZV_CHANNEL_AAL0, &iw);
    ASSERT_FALSE(ZV_ERROR_P(unbound));
    EXPECT_EQ(err(ZV_ERR_IW_CHANNEL_NOT_BOUND), ZV_ChannelEnable(unbound));

    const ZV_handle rx = create(0, ZV_CHANNEL_AAL5, &aal5(0, 41));
    ASSERT_FALSE(ZV_ERROR_P(rx));
    EXPECT_EQ(1u, ZVI_AtmChannelIsDisabled(rx, nullptr, nullptr, nullptr));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(rx));
    EXPECT_EQ(0u, ZVI_AtmChannelIsDisabled(rx, nullptr, nullptr, nullptr));
    EXPECT_EQ(err(ZV_ERR_CH_ALREADY_CREATED), create(0, ZV_CHANNEL_AAL5, &aal5(0, 41)))
        << "the lookup entry carries the channel";
    // Counted after the enable and compared after the refused forced disable, the ordinary disable
    // and the forced one on a channel already off. An equal count means that none of the three
    // sent a command, the AAL5 disable included.
    const auto commands = tgu().host_commands().size();
    EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ZVI_AtmIssueBruteForceChannelDisable(rx, nullptr))
        << "an enabled receive channel is not forced off";
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(rx));
    EXPECT_EQ(ZV_OK, ZVI_AtmIssueBruteForceChannelDisable(rx, nullptr)) << "already off";
    EXPECT_EQ(commands, tgu().host_commands().size()) << "no command for either";
    // The disable notes when it happened.
    EXPECT_NE(0u, ctx(rx).disable_time);

    /* A disabled device takes no receive enable. */
    ASSERT_EQ(ZV_OK, ZV_DeviceDisable(device_handle(), 2));
    // The device is checked before the lookup entry is written, so the refused enable leaves the
    // channel reading disabled on the next line.
    EXPECT_EQ(err(ZV_ERR_DEVICE_NOT_ENABLED), ZV_ChannelEnable(rx));
    EXPECT_EQ(1u, ZVI_AtmChannelIsDisabled(rx, nullptr, nullptr, nullptr)) << "left disabled";
}

/* A channel record answers only the handle it was created under: once an
   AAL5 channel is deleted and an AAL0 channel takes its index, every call
   through the AAL5 handle, host I/O included, is refused with ZV_ERR_HANDLE
   and the AAL0 channel runs on as it was; both directions. */
TEST_F(AtmChannelTest, ADeletedChannelsHandleReachesNoChannelThatTookItsIndex)
{
    ASSERT_TRUE(ready());
    for (ZV_U16 direction : {0, 1}) {
        SCOPED_TRACE(direction ? "transmit" : "receive");
        const ZV_handle old = create(direction, ZV_CHANNEL_AAL5, &aal5(0, 40));
        ASSERT_FALSE(ZV_ERROR_P(old));
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(old));
        ZV_handle now = 0;
        // The free list need not hand out the index just freed. A channel that gets another index
        // is deleted at once, which also frees VCI 41 for the next try. If 32 tries are not
        // enough, the assertion after the loop says so.
        for (int k = 0; k < 32 && !now; k++) {
            const ZV_handle h = create(direction, ZV_CHANNEL_AAL0, &aal0(0, 41));
            ASSERT_FALSE(ZV_ERROR_P(h));
            if (zvi::handle_index(h) == zvi::handle_index(old))
                now = h;
            else
                ASSERT_EQ(ZV_OK, ZV_ChannelDelete(h));
        }
        ASSERT_NE(0u, now) << "the free list hands the index out again";
        ASSERT_EQ(ZV_OK, ZV_ChannelEnable(now));
        // Word 0 and the word at byte 24 of the channel's own entry. They are compared after all
        // the calls, so a write through the old handle into these words would show even if the
        // call had returned an error.
        const auto words = direction ? std::array<ZV_U32, 2>{zvl_be_load32(tcpt(now)), zvl_be_load32(tcpt(now) + 24)}
                                     : std::array<ZV_U32, 2>{zvl_be_load32(rcpt(now)), zvl_be_load32(rcpt(now) + 24)};
        // The configuration, the statistics and the output word are valid, so nothing but the
        // handle can be the reason for a refusal.
        ZV_ch_aal5 &m = aal5(0, 45);
        ZV_stats_aal5_rx stats{};
        ZV_U32 out = 0;
        zdrv_test::ErrorCapture errors;
        // The calls run here, while the array is filled, and a braced list is evaluated from left
        // to right. The loop below merely compares results, and all seven calls have been made by
        // the time the first comparison fails.
        const struct {
            const char *what;
            ZV_status status;
        } calls[] = {
            {"status", ZV_ChannelStatus(old, ZV_CHANNEL_STATUS_DISABLED, &out)},
            {"statistics", ZV_ChannelStatistics(old, &stats)},
            {"statistics reset", ZV_ChannelStatisticsReset(old, 0)},
            {"modify", ZV_ChannelModify(old, ZVI_ATM_MOD_INTERRUPT, &m)},
            {"disable", ZV_ChannelDisable(old)},
            {"enable", ZV_ChannelEnable(old)},
            {"delete", ZV_ChannelDelete(old)},
        };
        for (const auto &c : calls)
            EXPECT_EQ(err(ZV_ERR_HANDLE), c.status) << c.what;
        /* host I/O through the old handle reaches neither the AAL0 channel's ring nor its frames */
        ZV_U8 bytes[48] = {};
        ZV_data_segment seg{};
        seg.size = sizeof bytes, seg.data = bytes;
        ZV_data_unit du{};
        // One segment of 48 bytes, enough for a cell: a data unit that is sound in itself, so host
        // I/O is refused for its handle.
        du.segment = &seg, du.segments = du.used = 1;
        if (direction) {
            EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_HostSend(old, &du)) << "host send";
            EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_HostRecover(old, &du)) << "host recover";
        } else {
            EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_HostReceive(old, &du)) << "host receive";
        }
        EXPECT_EQ(0u, ZVI_AtmChannelIsDisabled(now, nullptr, nullptr, nullptr)) << "the AAL0 channel runs on";
        const auto after = direction ? std::array<ZV_U32, 2>{zvl_be_load32(tcpt(now)), zvl_be_load32(tcpt(now) + 24)}
                                     : std::array<ZV_U32, 2>{zvl_be_load32(rcpt(now)), zvl_be_load32(rcpt(now) + 24)};
        EXPECT_EQ(words, after);
        // Switched off and given 1000 microseconds first, because an AAL0 receive channel cannot
        // be deleted before the firmware has marked it. This also clears the ground for the second
        // direction.
        ASSERT_EQ(ZV_OK, ZV_ChannelDisable(now));
        chip.advance_us(1000);
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(now));
    }
}

/* One VC takes one receive channel, enabled or not, on hash and table
   devices alike: a second create on it is refused, and so is a VPI/VCI move
   onto it; a moved channel's old VC is free again. */
class AtmChannelVcTest : public AtmChannelTest {
protected:
    // Runs the same sequence for either lookup kind: a takes VC 0/40, b takes 0/41, b fails to
    // move onto 40, a leaves, b moves to 40 and c takes 41. Each step depends on the VC left by
    // the one before.
    void one_channel_a_vc(ZV_U8 lookup)
    {
        Setup s;
        s.lookup = lookup;
        ASSERT_TRUE(ready(s));
        zdrv_test::ErrorCapture errors;
        const ZV_handle a = create(0, ZV_CHANNEL_AAL5, &aal5(0, 40));
        ASSERT_FALSE(ZV_ERROR_P(a));
        // The first channel has not been enabled yet, so its lookup entry names no channel. The
        // refusal shows that a VC is claimed from the create on, and against a channel of another
        // protocol too.
        EXPECT_EQ(err(ZV_ERR_CH_ALREADY_CREATED), create(0, ZV_CHANNEL_AAL0, &aal0(0, 40))) << "the first disabled";
        ASSERT_EQ(ZV_OK, ZV_ChannelEnable(a));
        EXPECT_EQ(err(ZV_ERR_CH_ALREADY_CREATED), create(0, ZV_CHANNEL_AAL5, &aal5(0, 40))) << "the first enabled";
        ASSERT_EQ(ZV_OK, ZV_ChannelDisable(a));

        const ZV_handle b = create(0, ZV_CHANNEL_AAL5, &aal5(0, 41));
        ASSERT_FALSE(ZV_ERROR_P(b));
        EXPECT_EQ(err(ZV_ERR_CH_ALREADY_CREATED), ZV_ChannelModify(b, ZVI_ATM_MOD_VPI_VCI, &aal5(0, 40)));
        // The record must not take the new VCI before the move is accepted; otherwise the later
        // delete or enable would work on the lookup entry of another channel.
        EXPECT_EQ(41u, ctx(b).vci) << "a refused move keeps the channel's VC";
        // Gives the disable of a time to settle before the delete.
        chip.advance_us(1000);
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(a));
        ASSERT_EQ(ZV_OK, ZV_ChannelModify(b, ZVI_ATM_MOD_VPI_VCI, &aal5(0, 40))) << "free once its channel left";
        const ZV_handle c = create(0, ZV_CHANNEL_AAL5, &aal5(0, 41));
        EXPECT_FALSE(ZV_ERROR_P(c)) << "the moved channel's old VC is free";
        // With b on 40 and c on 41, both are enabled at once, so each must have a lookup entry of
        // its own after the move.
        ASSERT_EQ(ZV_OK, ZV_ChannelEnable(b));
        if (!ZV_ERROR_P(c)) {
            EXPECT_EQ(ZV_OK, ZV_ChannelEnable(c));
            EXPECT_EQ(ZV_OK, ZV_ChannelDisable(c));
        }
        EXPECT_EQ(ZV_OK, ZV_ChannelDisable(b));
    }
};

TEST_F(AtmChannelVcTest, OneReceiveChannelAVcOnAHashDevice) { one_channel_a_vc(ZVI_ATM_LOOKUP_HASH); }
TEST_F(AtmChannelVcTest, OneReceiveChannelAVcOnATableDevice) { one_channel_a_vc(ZVI_ATM_LOOKUP_TABLE); }

// The policer value shares the lookup entry with the channel, so an update has to keep the other
// part. Whether the channel survived is probed by a second create on the same VC, which is refused
// while the entry still names one.
TEST_F(AtmChannelTest, PolicerValueOfAReceiveChannelsLookupEntry)
{
    ASSERT_TRUE(ready());
    const ZV_handle rx = create(0, ZV_CHANNEL_AAL5, &aal5(0, 40));
    const ZV_handle tx = create(1, ZV_CHANNEL_AAL5, &aal5(0, 40));
    ASSERT_FALSE(ZV_ERROR_P(rx) || ZV_ERROR_P(tx));
    EXPECT_EQ(ZV_OK, ZVI_AtmLookupEntryUpdate(rx, 0x12)) << "disabled: the entry keeps no channel";
    EXPECT_EQ(0x12u, ctx(rx).policer);
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(rx));
    EXPECT_EQ(ZV_OK, ZVI_AtmLookupEntryUpdate(rx, 0x13));
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_CH_ALREADY_CREATED), create(0, ZV_CHANNEL_AAL5, &aal5(0, 40)))
        << "the update kept the channel in its entry";
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZVI_AtmLookupEntryUpdate(tx, 0x12)) << "a transmit channel has no entry";
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(rx));
    EXPECT_EQ(0x13u, ctx(rx).policer) << "the disable keeps the policer in the entry";
}

/* A VP-level channel's policer update writes the VP entry's policer half
   only: its channel half keeps what was written there (the channel, or an
   AAL0 group member's 0xFFFE mark). */
TEST_F(AtmChannelTest, APolicerUpdateOfAVpEntryKeepsItsChannelHalf)
{
    Setup s;
    // Runs before the device is committed. The VP table is laid out by the commit, so setting the
    // flag afterwards would leave no table to look into.
    s.before_commit = [] {
        /* the TDM device asks for VP lookup, so the commit lays out the TDM ports' VP table */
        zvi::device_record<ZVI_atm_device>(zvi::find<zvi::slot::Device>(0, zvi::handle_index(device_handle())))
            ->vp_lookup = 1;
        return ZV_status{ZV_OK};
    };
    ASSERT_TRUE(ready(s));
    const ZV_handle vp = create(0, ZV_CHANNEL_AAL0, &aal0(3, ZV_ATM_VCI_VP_LEVEL));
    ASSERT_FALSE(ZV_ERROR_P(vp)) << std::hex << vp;
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(vp));
    const ZVI_atm_device &d =
        *zvi::device_record<ZVI_atm_device>(zvi::find<zvi::slot::Device>(0, zvi::handle_index(device_handle())));
    ASSERT_NE(0u, atm()->vp[d.lookup_group]);
    // The table has 4096 entries of 4 bytes for each device key, and the VPI picks the entry
    // within them. With key 0 and VPI 3 the entry is at byte 12 of the table; with key 1 it is
    // 16384 bytes further on.
    const uintptr_t e = atm()->vp[d.lookup_group] + (uintptr_t{ZVI_AtmDeviceKey(&d, 0)} * 4096 + 3) * 4;
    // The whole word equals the index, so the policer half, the upper 16 bits, is still 0 after
    // the enable.
    EXPECT_EQ(zvi::handle_index(vp), zvl_be_load32(e)) << "the enable's entry";
    ASSERT_EQ(ZV_OK, ZVI_AtmLookupEntryUpdate(vp, 0x21));
    EXPECT_EQ(0x00210000u | zvi::handle_index(vp), zvl_be_load32(e));
    // Byte 2 of a big-endian word is its lower half, the channel half. An update that rebuilt the
    // whole word from the channel's index would wipe this mark out.
    zvl_be_store16(e + 2, 0xFFFE); /* an AAL0 group member's mark */
    ASSERT_EQ(ZV_OK, ZVI_AtmLookupEntryUpdate(vp, 0x22));
    EXPECT_EQ(0x0022FFFEu, zvl_be_load32(e));
}

// A transmit enable is one command for each CTD, and a disable is a request set in each CTD that
// the firmware clears when it lets go. Until all requests are cleared the channel is neither on
// nor off, and a new enable is refused.
TEST_F(AtmChannelTest, TransmitEnableHandsEveryCtdOver)
{
    Setup s;
    s.extra_ctds = 4;
    ASSERT_TRUE(ready(s));
    shaped_wheels();
    ZV_atm_shaping_ubr_plus ubr{};
    ubr.mcr = 1000, ubr.pcr = 4000, ubr.cdvt = 100;
    ubr.mcr_polling_rate = ubr.pcr_polling_rate = 1000;
    ZV_ch_aal5 &u = aal5(0, 40);
    u.shaping_type = ZV_ATM_SHAPING_UBR_PLUS, u.shaping = &ubr;
    const ZV_handle ch = create(1, ZV_CHANNEL_AAL5, &u);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    const auto list = ctds(ch);
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(ch));
    std::vector<ZV_U32> data;
    // Picks the CTD enables out of all commands sent, by bits 24 to 30 of the command word. The
    // data word of such a command is the CTD's offset, so the collected list can be compared with
    // the channel's own.
    for (const auto &c : tgu().host_commands())
        if ((c.command >> 24 & 0x7F) == 0x28)
            data.push_back(c.data);
    EXPECT_EQ(list, data) << "one enable per CTD, in list order";
    // Start at a value that is no CTD offset, so an output the call did not write would be
    // noticed.
    ZV_U32 first = 0xFFFFFFFFu, second = 0xFFFFFFFFu;
    EXPECT_EQ(0u, ZVI_AtmChannelIsDisabled(ch, nullptr, &first, &second));
    EXPECT_EQ(list[0], first);
    EXPECT_EQ(list[1], second);

    for (ZV_U32 offset : list)
        EXPECT_EQ(1u, firmware().running().count(offset)) << "the scheduler runs it";

    /* Without the disable command the CTDs get their disable requests. */
    firmware().ctd_stop().answer_after(3);
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(ch));
    for (ZV_U32 offset : list)
        EXPECT_EQ(1u, zvi::atm_ctd::Rate::disable_request.load(ctd_host(offset)));
    {
        zdrv_test::ErrorCapture errors;
        // An enable at this point would hand over CTDs that still carry a disable request, and the
        // firmware would then stop the channel that had just been started.
        EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED_BY_DPS), ZV_ChannelEnable(ch)) << "the firmware has not acted yet";
    }
    // Two requests at 3 microseconds each, served in turn, are done well within 20.
    chip.advance_us(20); /* the firmware lets the CTDs go, one request after the other */
    for (ZV_U32 offset : list)
        EXPECT_EQ(0u, zvi::atm_ctd::Rate::disable_request.load(ctd_host(offset)));
    EXPECT_TRUE(firmware().running().empty());
    EXPECT_EQ(1u, ZVI_AtmChannelIsDisabled(ch, nullptr, nullptr, nullptr));
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(ch));
}

/* A transmit delete hands back every descriptor the firmware still holds
   queued in the channel's entry (word 8 bit 22), each to its FIFO once:
   the descriptors are taken from the interworking node's FIFO, queued as
   the firmware would, and the FIFO holds all of them again after the
   delete. Each case is one channel and one queue layout. */
TEST_F(AtmChannelTest, TransmitDeleteHandsEveryQueuedDescriptorBack)
{
    IwQueue q;
    ASSERT_TRUE(ready_with_iw_queue(q));
    const ZV_handle iwq = q.node;
    const ZV_U8 zmm = q.zmm;
    const uintptr_t base = q.base;
    const ZV_U32 fifo = q.fifo;
    zsim::Zmm &model = chip.block<zsim::Zmm>();
    const auto take = [&q] { return q.take(); };
    // Descriptors are named by their offset on the free-buffer bus, as the chip names them; adding
    // base gives the host address.
    const auto link = [&](ZV_U32 from, ZV_U32 to) { zvi::fbp::Link::store(base + from, to); };
    const auto eof = [&](ZV_U32 d) { zvi::fbp::Info::last.update(base + d, 1); };
    using zvi::fbp::Info;

    struct Case {
        const char *what;
        ZV_U16 protocol;
        ZV_U32 flags; /* word 8 bits the firmware keeps */
        bool second;  /* word 20 names a second queue */
    } const cases[] = {
        {"AAL5, bit 16: the first queue whole", ZV_CHANNEL_AAL5, 1u << 16, false},
        {"AAL5 without bit 16 and bit 23", ZV_CHANNEL_AAL5, 0, false},
        {"AAL5, bits 16 and 23: two queues", ZV_CHANNEL_AAL5, 1u << 16 | 1u << 23, true},
        {"AAL5, bit 23 without bit 16: the first frame, then the second queue", ZV_CHANNEL_AAL5, 1u << 23, true},
        {"AAL0, bits 16 and 10: two queues", ZV_CHANNEL_AAL0, 1u << 16 | 1u << 10, true},
        {"AAL0 without bit 16: the first queue", ZV_CHANNEL_AAL0, 0, false},
    };
    ZV_U16 vci = 40;
    for (const Case &c : cases) {
        // Read before the create, because the create itself takes the head descriptor from this
        // FIFO.
        const std::vector<std::uint32_t> before = model.elements(zmm, fifo);
        ZV_handle ch;
        if (c.protocol == ZV_CHANNEL_AAL5) {
            ZV_ch_aal5 &cfg = aal5(0, vci++);
            cfg.iw_mode = 1;
            ch = ZV_ChannelCreate(0, device_handle(), iwq, 1, ZV_CHANNEL_AAL5, &cfg);
        } else {
            ZV_ch_aal0 &cfg = aal0(0, vci++);
            cfg.iw_mode = 1;
            ch = ZV_ChannelCreate(0, device_handle(), iwq, 1, ZV_CHANNEL_AAL0, &cfg);
        }
        ASSERT_FALSE(ZV_ERROR_P(ch)) << c.what << std::hex << " " << ch;
        const uintptr_t e = tcpt(ch);
        ASSERT_EQ(1u << 22, zvl_be_load32(e + 8) & (1u << 22)) << c.what << ": queued in the entry";
        // The first queue's head is in word 16 of an AAL5 entry and in word 0 of an AAL0 one; the
        // second queue's is in word 20 for both.
        const ZV_U32 head = zvl_be_load32(e + (c.protocol == ZV_CHANNEL_AAL5 ? 16 : 0));
        ASSERT_NE(0u, head) << c.what;
        /* head -> d1 (end of frame); d1 -> d2 -> d3 (end of frame), the rest
           of the first queue or the second queue (word 20). */
        const ZV_U32 d1 = take(), d2 = take(), d3 = take();
        ASSERT_TRUE(d1 && d2 && d3) << c.what << ": the FIFO ran dry";
        // Two frames of two descriptors: head with d1, and d2 with d3. The branch below either
        // names the second frame in word 20 or links it behind d1.
        link(head, d1), eof(d1), link(d2, d3), eof(d3);
        if (c.second)
            zvl_be_store32(e + 20, d2);
        else
            link(d1, d2);
        zvl_be_store32(e + 8, zvl_be_load32(e + 8) | c.flags);

        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch)) << c.what;
        std::vector<std::uint32_t> after = model.elements(zmm, fifo);
        EXPECT_EQ(before.size(), after.size()) << c.what << ": every descriptor back";
        // Sorted so that equal offsets are neighbours. The size alone would not tell a descriptor
        // put twice from another one missing.
        std::sort(after.begin(), after.end());
        EXPECT_TRUE(std::adjacent_find(after.begin(), after.end()) == after.end()) << c.what << ": each once";
        for (ZV_U32 d : {head, d1, d2, d3})
            EXPECT_EQ(0u, Info::busy.load(base + d)) << c.what;
    }

    /* AAL0 without bit 16: the first descriptor's matrix chain is the
       firmware's frame in flight and stays; the descriptor itself goes back. */
    ZV_ch_aal0 &cfg = aal0(0, vci++);
    cfg.iw_mode = 1;
    const ZV_handle ch = ZV_ChannelCreate(0, device_handle(), iwq, 1, ZV_CHANNEL_AAL0, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(ch));
    const ZV_U32 head = zvl_be_load32(tcpt(ch));
    const ZV_U32 paired = take();
    ASSERT_NE(0u, paired);
    // A pair is stored as a distance in 16-byte descriptors and a flag for the direction, as the
    // distance has no sign. With head at 0x120 and its partner at 0x100 the distance is 2 and the
    // flag 1; the other way round the flag is 0.
    const bool below = paired < head;
    zvi::fbp::Pair::store(base + head, zvi::fbp::Pair::pack(zvi::fbp::Pair::distance((below ? head - paired : paired - head) / 16),
                                                            zvi::fbp::Pair::below(below ? 1 : 0)));
    // This mark makes the pair field mean a matrix chain. Both marks must be gone once the
    // descriptor is back in the FIFO, or its next user would follow a stale chain.
    Info::matrix_first.update(base + head, 1);
    Info::multicast.update(base + head, 1);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
    EXPECT_EQ(0u, Info::load(base + head) & (1u << 29 | 1u << 25));
    EXPECT_EQ(1u, Info::busy.load(base + paired)) << "the chain stays with the frame in flight";
    const std::vector<std::uint32_t> now = model.elements(zmm, fifo);
    EXPECT_EQ(1, std::count(now.begin(), now.end(), head));
    // The partner is in no FIFO and still busy, so it has not been given back early, while the
    // head is there exactly once.
    EXPECT_EQ(0, std::count(now.begin(), now.end(), paired));

    /* AAL5 with bits 16 and 23: the second queue's first descriptor keeps
       its matrix chain, which goes back with it (its marks are cleared only
       without bit 16). */
    ZV_ch_aal5 &five = aal5(0, vci++);
    five.iw_mode = 1;
    const ZV_handle ch5 = ZV_ChannelCreate(0, device_handle(), iwq, 1, ZV_CHANNEL_AAL5, &five);
    ASSERT_FALSE(ZV_ERROR_P(ch5));
    const uintptr_t e5 = tcpt(ch5);
    const ZV_U32 first5 = zvl_be_load32(e5 + 16);
    const ZV_U32 second5 = take(), chained = take();
    ASSERT_TRUE(second5 && chained);
    eof(first5);
    eof(second5);
    const bool below5 = chained < second5;
    zvi::fbp::Pair::store(base + second5,
                          zvi::fbp::Pair::pack(zvi::fbp::Pair::distance((below5 ? second5 - chained : chained - second5) / 16),
                                               zvi::fbp::Pair::below(below5 ? 1 : 0)));
    Info::matrix_first.update(base + second5, 1);
    eof(chained);
    zvl_be_store32(e5 + 20, second5);
    zvl_be_store32(e5 + 8, zvl_be_load32(e5 + 8) | 1u << 16 | 1u << 23);
    // Read after the create and both takes, so three descriptors are out: the first queue's head,
    // the second queue's head and its chained partner. The delete has to bring the count up by 3.
    const std::vector<std::uint32_t> before5 = model.elements(zmm, fifo);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch5));
    const std::vector<std::uint32_t> after5 = model.elements(zmm, fifo);
    EXPECT_EQ(1, std::count(after5.begin(), after5.end(), chained)) << "the second queue's matrix chain is freed";
    EXPECT_EQ(1, std::count(after5.begin(), after5.end(), second5));
    EXPECT_EQ(before5.size() + 3, after5.size()) << "both queues and the chain";
}

/* A put a full FIFO refuses partway through the transmit drain: the
   delete answers the put's status, the queue's word then names the
   descriptor not given back (the first queue's word 0 once it went back
   whole), and the retry gives back only what is left, that descriptor as it
   stands (the rules for the firmware's current descriptor are not applied
   to it), its matrix chain from where the drain stopped in it: every
   descriptor reaches a FIFO once. AAL5 with bit 23: the first queue head
   -> d1 (end of frame), the head carrying a matrix chain m1 -> m2 (end);
   the second queue (word 20) d2 -> d3 (end of frame). */
TEST_F(AtmChannelTest, AFullFifoInterruptsTheTransmitDrainAndTheRetryGivesBackTheRestOnce)
{
    IwQueue q;
    ASSERT_TRUE(ready_with_iw_queue(q));
    // A second FIFO, so that one chosen descriptor can be refused while the puts of all the others
    // go through to the node's FIFO.
    const ZV_U32 other = zdrv_test::spare_fifo(0, q.zmm);
    ASSERT_NE(0u, other);
    zsim::Zmm &model = chip.block<zsim::Zmm>();
    using zvi::fbp::Info;
    struct Case {
        const char *what;
        ZV_U32 flags;    /* word 8 bits beside 22 and 23 */
        // The drain goes m1, m2, head, d1 and then d2, d3, so a head's matrix chain goes back
        // before the head. The index picks the point in this order at which the put is refused.
        int refused;     /* index into {head, d1, m1, m2, d2, d3} */
        int first_word;  /* what word 16 names after the refusal (-1: 0) */
        int second_word; /* and word 20 */
    };
    // Second row: m1 is back and m2 refused, and word 16 still names the head, because the rest of
    // the chain is reached through it. Fourth row: the first queue is done, so word 16 is 0, and
    // d3 is refused after d2 went back, so word 20 names d3.
    const Case cases[] = {
        {"bit 16, the first queue's second", 1u << 16, 1, 1, 4},
        {"bit 16, inside the head's matrix chain", 1u << 16, 3, 0, 4},
        {"bit 16, the head after its matrix chain", 1u << 16, 0, 0, 4},
        {"bit 16, the second queue's second", 1u << 16, 5, -1, 5},
        {"without bit 16, inside the head's matrix chain", 0, 3, 0, 4},
        {"without bit 16, the second queue's first", 0, 4, -1, 4},
    };
    ZV_U16 vci = 60;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZV_ch_aal5 &cfg = aal5(0, vci++);
        cfg.iw_mode = 1;
        const size_t before = model.elements(q.zmm, q.fifo).size();
        const ZV_handle ch = ZV_ChannelCreate(0, device_handle(), q.node, 1, ZV_CHANNEL_AAL5, &cfg);
        ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
        const uintptr_t e = tcpt(ch);
        const ZV_U32 head = zvl_be_load32(e + 16);
        const ZV_U32 d1 = q.take(), m1 = q.take(), m2 = q.take(), d2 = q.take(), d3 = q.take();
        ASSERT_TRUE(d1 && m1 && m2 && d2 && d3);
        // In the order the indices of the table refer to.
        const ZV_U32 all[6] = {head, d1, m1, m2, d2, d3};
        const uintptr_t b = q.base;
        zvi::fbp::Link::store(b + head, d1);
        zvi::fbp::Link::store(b + d1, 0);
        Info::last.update(b + d1, 1);
        const bool below = m1 < head;
        zvi::fbp::Pair::store(b + head, zvi::fbp::Pair::pack(zvi::fbp::Pair::distance((below ? head - m1 : m1 - head) / 16),
                                                             zvi::fbp::Pair::below(below ? 1 : 0)));
        Info::matrix_first.update(b + head, 1);
        zvi::fbp::Link::store(b + m1, m2);
        zvi::fbp::Link::store(b + m2, 0);
        Info::last.update(b + m2, 1);
        zvi::fbp::Link::store(b + d2, d3);
        zvi::fbp::Link::store(b + d3, 0);
        Info::last.update(b + d3, 1);
        // Only this descriptor names the other FIFO, which is full during the first delete, so the
        // drain stops exactly here.
        Info::fifo.update(b + all[c.refused], other);
        zvl_be_store32(e + 20, d2);
        zvl_be_store32(e + 8, zvl_be_load32(e + 8) | 1u << 23 | c.flags);
        // Looks in both FIFOs, since the refused descriptor goes to the other one on the retry. A
        // result of 2 would mean a descriptor given back by both deletes.
        const auto times = [&](ZV_U32 bd) {
            size_t n = 0;
            for (ZV_U32 fifo : {q.fifo, other}) {
                const auto v = model.elements(q.zmm, fifo);
                n += static_cast<size_t>(std::count(v.begin(), v.end(), bd));
            }
            return n;
        };
        {
            // The FIFO is full for this block alone; the retry after it finds room.
            zdrv_test::FullFifo full(q.zmm, other);
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZMM_FIFO_PUT), ZV_ChannelDelete(ch));
        }
        EXPECT_EQ(c.first_word < 0 ? 0u : all[c.first_word], zvl_be_load32(e + 16)) << "the first queue's word";
        EXPECT_EQ(all[c.second_word], zvl_be_load32(e + 20)) << "the second queue's word";
        // A refused put must leave the descriptor in no FIFO, or the retry would put it in a
        // second time.
        EXPECT_EQ(0u, times(all[c.refused]));
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
        for (ZV_U32 bd : all) {
            EXPECT_EQ(1u, times(bd)) << "once: " << std::hex << bd;
        }
        // The sum over both FIFOs equals the count before the create: five descriptors are back in
        // the node's FIFO and the refused one is in the other.
        EXPECT_EQ(before, model.elements(q.zmm, q.fifo).size() + model.elements(q.zmm, other).size())
            << "every descriptor back, none twice";
        /* the refused one back to the node's FIFO, naming it again, for the next case */
        Info::fifo.update(b + all[c.refused], q.fifo);
        // Empties the other FIFO into the node's. Without this each case would leave the node's
        // FIFO one descriptor shorter and the other one no longer empty.
        for (std::uint32_t x = 0; model.take(q.zmm, other, x);) {
            EXPECT_TRUE(model.give(q.zmm, q.fifo, x));
        }
    }
}

/* An AAL5 transmit entry with bits 16 and 23 whose first queue runs on into
   its second: head -> d1 -> d2 -> d3, word 20 = d2. Each queue ends without
   a cycle, but d2 and d3 would go back with both: the delete is refused
   before anything goes back; once the first queue ends at d1, each goes
   back once. */
TEST_F(AtmChannelTest, TransmitDeleteRefusesQueuesThatShareADescriptor)
{
    IwQueue q;
    ASSERT_TRUE(ready_with_iw_queue(q));
    const ZV_handle iwq = q.node;
    const ZV_U8 zmm = q.zmm;
    const uintptr_t base = q.base;
    const ZV_U32 fifo = q.fifo;
    zsim::Zmm &model = chip.block<zsim::Zmm>();
    using zvi::fbp::Info;
    const auto take = [&q] { return q.take(); };
    ZV_ch_aal5 &cfg = aal5(0, 50);
    cfg.iw_mode = 1;
    const ZV_handle ch = ZV_ChannelCreate(0, device_handle(), iwq, 1, ZV_CHANNEL_AAL5, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    const uintptr_t e = tcpt(ch);
    const ZV_U32 head = zvl_be_load32(e + 16);
    const ZV_U32 d1 = take(), d2 = take(), d3 = take();
    ASSERT_TRUE(head && d1 && d2 && d3);
    // Marked busy by hand so that all four start alike and the check after the refusal can ask the
    // same of each.
    Info::busy.update(base + head, 1); /* the chip's, as the others */
    zvi::fbp::Link::store(base + head, d1);
    zvi::fbp::Link::store(base + d1, d2);
    zvi::fbp::Link::store(base + d2, d3);
    zvi::fbp::Link::store(base + d3, 0);
    // Frame ends at d1 and d3. The link from d1 to d2 is still there, so a walk of the whole first
    // queue runs past d1 into the second queue.
    Info::last.update(base + d1, 1);
    Info::last.update(base + d3, 1);
    zvl_be_store32(e + 20, d2);
    zvl_be_store32(e + 8, zvl_be_load32(e + 8) | 1u << 16 | 1u << 23);
    const std::vector<std::uint32_t> before = model.elements(zmm, fifo);
    {
        zdrv_test::ErrorCapture errors;
        // Checking each queue for a cycle would find nothing wrong, so the two have to be compared
        // with each other before the first put.
        EXPECT_EQ(err(ZV_ERR_ZDRV), ZV_ChannelDelete(ch));
    }
    EXPECT_EQ(before, model.elements(zmm, fifo)) << "nothing given back";
    for (ZV_U32 d : {head, d1, d2, d3})
        EXPECT_EQ(1u, Info::busy.load(base + d)) << d;

    // Cuts the first queue after d1. The queues are then head, d1 and d2, d3, with nothing in
    // common, and the delete that was refused now goes through.
    zvi::fbp::Link::store(base + d1, 0);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
    const std::vector<std::uint32_t> after = model.elements(zmm, fifo);
    for (ZV_U32 d : {head, d1, d2, d3})
        EXPECT_EQ(1, std::count(after.begin(), after.end(), d)) << d;
    EXPECT_EQ(before.size() + 4u, after.size());
}

/* An AAL5 receive channel deleted with a frame in reassembly gives back
   that frame only: its first descriptor (found just before the reassembly
   pointer, RCPT word 16 with feature 149), its pair and the chain from
   there to the last descriptor (word 20); a stale link word of the first
   descriptor is not followed. Without bit 18 the single descriptor alone. */
TEST_F(AtmChannelTest, ReceiveDeleteGivesBackTheFrameInReassembly)
{
    IwQueue q;
    ASSERT_TRUE(ready_with_iw_queue(q));
    const ZV_U8 zmm = q.zmm;
    const uintptr_t base = q.base;
    const ZV_U32 fifo = q.fifo;
    zsim::Zmm &model = chip.block<zsim::Zmm>();
    using zvi::fbp::Info;
    const auto take = [&q] { return q.take(); };
    /* The word before the reassembly pointer, in memory of virtual bus 3. */
    const uintptr_t block = ZVI_host_malloc(0, 3, 16, 16);
    ASSERT_NE(0u, block);
    // The pointer is 4 past the block, so the word just before it is the block's first word, where
    // the first descriptor's address is stored below.
    const ZV_U32 pointer = ZVI_get_zelbus_from_host(0, 3, block) + 4;
    ZV_U16 vci = 60;
    for (const bool several : {true, false}) {
        SCOPED_TRACE(several ? "several descriptors" : "one descriptor");
        const ZV_handle ch = create(0, ZV_CHANNEL_AAL5, &aal5(0, vci++));
        ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
        const ZV_U32 first = take(), second = take(), last = take(), stale = take();
        ASSERT_TRUE(first && second && last && stale);
        // Leads to a descriptor that is marked as a frame end and looks like a proper
        // continuation. The delete must reach the rest of the frame through the pair and leave
        // this link alone.
        zvi::fbp::Link::store(base + first, stale); /* a link from the descriptor's earlier use */
        const bool below = second < first;
        zvi::fbp::Pair::store(base + first, zvi::fbp::Pair::pack(
                                                zvi::fbp::Pair::distance((below ? first - second : second - first) / 16),
                                                zvi::fbp::Pair::below(below ? 1 : 0)));
        zvi::fbp::Link::store(base + second, last);
        Info::last.update(base + last, 1);
        Info::last.update(base + stale, 1);
        zvl_be_store32(block, first);
        const uintptr_t e = rcpt(ch);
        // Clears bits 21 and 22, bit 18 and bits 2 and 3, then sets both of bits 21 and 22, bus 3
        // in bits 2 and 3, and bit 18 when the frame has several descriptors. The bus is the one
        // the block was allocated on, without which the pointer could not be turned into a host
        // address.
        zvl_be_store32(e + 8, (zvl_be_load32(e + 8) & ~(0x3u << 21 | 1u << 18 | 0xCu)) | 3u << 21 |
                                  (several ? 1u << 18 : 0u) | 3u << 2);
        zvl_be_store32(e + 16, pointer);
        zvl_be_store32(e + 20, last);
        // Read with all the descriptors taken, so the count grows by what the delete gives back: 3
        // for the whole frame, 1 for the single descriptor.
        const std::vector<std::uint32_t> before = model.elements(zmm, fifo);
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
        const std::vector<std::uint32_t> after = model.elements(zmm, fifo);
        EXPECT_EQ(1, std::count(after.begin(), after.end(), first));
        EXPECT_EQ(several ? 1 : 0, std::count(after.begin(), after.end(), second));
        EXPECT_EQ(several ? 1 : 0, std::count(after.begin(), after.end(), last));
        EXPECT_EQ(0, std::count(after.begin(), after.end(), stale)) << "a descriptor of no frame of the channel";
        EXPECT_EQ(before.size() + (several ? 3u : 1u), after.size());
        // Still busy: the stale descriptor was neither put into the FIFO nor touched.
        EXPECT_EQ(1u, Info::busy.load(base + stale));
    }
}

/* The frame in reassembly of the test above (several descriptors), one of
   the descriptors after the first naming a FIFO no one allocated: its put
   would fail after the first and those before it went back, and a later
   delete would give those back a second time. The delete is refused with
   the put's status before any descriptor of the frame goes back; once the
   FIFO number is sound again, the delete gives each back once. */
TEST_F(AtmChannelTest, AFrameInReassemblyNamingAFifoNoPutTakesIsRefusedBeforeAnythingGoesBack)
{
    IwQueue q;
    ASSERT_TRUE(ready_with_iw_queue(q));
    const ZV_U8 zmm = q.zmm;
    const uintptr_t base = q.base;
    const ZV_U32 fifo = q.fifo;
    // 16 is one past the last FIFO number and means none found. The search runs from 15 down to 1
    // and stops at the first FIFO that is not allocated.
    ZV_U32 unallocated = 16;
    for (ZV_U32 f = 15; f > 0 && unallocated == 16; f--)
        if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), zmm, f))
            unallocated = f;
    ASSERT_NE(16u, unallocated);
    zsim::Zmm &model = chip.block<zsim::Zmm>();
    using zvi::fbp::Info;
    const auto take = [&q] { return q.take(); };
    const uintptr_t block = ZVI_host_malloc(0, 3, 16, 16);
    ASSERT_NE(0u, block);
    const ZV_U32 pointer = ZVI_get_zelbus_from_host(0, 3, block) + 4;
    ZV_U16 vci = 70;
    // The wrong FIFO number is placed once in the middle of the frame and once at its end, so the
    // check has to cover the whole chain before the first put.
    for (const bool bad_last : {false, true}) {
        SCOPED_TRACE(bad_last ? "the last descriptor's FIFO" : "the second descriptor's FIFO");
        const ZV_handle ch = create(0, ZV_CHANNEL_AAL5, &aal5(0, vci++));
        ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
        const ZV_U32 first = take(), second = take(), last = take();
        ASSERT_TRUE(first && second && last);
        const bool below = second < first;
        zvi::fbp::Pair::store(base + first, zvi::fbp::Pair::pack(
                                                zvi::fbp::Pair::distance((below ? first - second : second - first) / 16),
                                                zvi::fbp::Pair::below(below ? 1 : 0)));
        zvi::fbp::Link::store(base + second, last);
        Info::last.update(base + last, 1);
        const ZV_U32 bad = bad_last ? last : second;
        Info::fifo.update(base + bad, unallocated);
        zvl_be_store32(block, first);
        const uintptr_t e = rcpt(ch);
        zvl_be_store32(e + 8, (zvl_be_load32(e + 8) & ~(0x3u << 21 | 0xCu)) | 3u << 21 | 1u << 18 | 3u << 2);
        zvl_be_store32(e + 16, pointer);
        zvl_be_store32(e + 20, last);
        // The whole info word is kept, not just the busy bit, to show that no mark of the first
        // descriptor was changed before the refusal.
        const ZV_U32 first_info = Info::load(base + first);
        const std::vector<std::uint32_t> before = model.elements(zmm, fifo);
        {
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(err(ZV_ERR_ZMM_FIFO_PUT), ZV_ChannelDelete(ch));
        }
        EXPECT_EQ(before, model.elements(zmm, fifo)) << "nothing given back";
        EXPECT_EQ(first_info, Info::load(base + first)) << "the first descriptor still the chip's";
        EXPECT_EQ(1u, Info::busy.load(base + second));
        EXPECT_EQ(1u, Info::busy.load(base + last));

        // Names the node's FIFO again, after which the same delete goes through. The refused one
        // must therefore have left the entry's pointer and its last descriptor in place.
        Info::fifo.update(base + bad, fifo);
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
        const std::vector<std::uint32_t> after = model.elements(zmm, fifo);
        for (ZV_U32 d : {first, second, last})
            EXPECT_EQ(1, std::count(after.begin(), after.end(), d)) << d;
        EXPECT_EQ(before.size() + 3u, after.size());
    }
}

/* An AAL5 multicast copy (bit 25 without a matrix chain) goes back through
   the multicast release, which counts the copies of its shared buffer. */
TEST_F(AtmChannelTest, TransmitDeleteGivesMulticastCopiesToTheirRelease)
{
    IwQueue q;
    ASSERT_TRUE(ready_with_iw_queue(q));
    const ZV_handle iwq = q.node;
    const ZV_U8 zmm = q.zmm;
    const uintptr_t base = q.base;
    const ZV_U32 fifo = q.fifo;
    ZV_ch_aal5 &cfg = aal5(0, 40);
    cfg.iw_mode = 1;
    const ZV_handle ch = ZV_ChannelCreate(0, device_handle(), iwq, 1, ZV_CHANNEL_AAL5, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    const ZV_U32 head = zvl_be_load32(tcpt(ch) + 16);
    /* The copy, a descriptor of the node's FIFO, and in the slot after it
       (the next descriptor taken) its buffer header's address. */
    ZV_U32 copy = 0, after = 0;
    uintptr_t pair = 0, slot = 0;
    ASSERT_EQ(ZV_OK, ZVI_BdAllocateFromFbp(0, fifo, 0, 0, 1, &copy, &pair));
    ASSERT_EQ(ZV_OK, ZVI_BdAllocateFromFbp(0, fifo, 0, 0, 1, &after, &slot));
    // The copy and its header address must be neighbours, as the release looks for the address in
    // the slot right after the copy. If the pool handed them out apart, the layout built below
    // would mean nothing.
    ASSERT_EQ(pair + 16, slot) << "the pool's descriptors in turn";
    const uintptr_t header = ZVI_host_malloc(0, zmm, 16, 256);
    ASSERT_NE(0u, header);
    using zvi::fbp::Info;
    zvi::fbp::Link::store(base + head, copy);
    zvi::fbp::Link::store(pair, 0);
    // Multicast is set and no matrix chain is, which is what sends the descriptor to the multicast
    // release instead of a plain put.
    Info::store(pair, Info::pack(Info::busy(1), Info::multicast(1), Info::last(1), Info::fifo(fifo), Info::bus(zmm)));
    zvi::fbp::Link::store(slot, ZVI_get_zelbus_from_host(0, zmm, header));
    zvl_be_store32(header, fifo << 20);
    zvl_be_store32(header + 4, 0x40);
    // The upper half holds the number of copies, the lower half those released. One release turns
    // 0x00020000 into 0x00020001, and with 1 of 2 released the buffer at 0x40 must not go back.
    zvl_be_store32(header + 8, 0x00020000u); /* two copies, none released */
    // Bit 16 makes the delete give back the whole first queue, so it reaches the copy behind the
    // head.
    zvl_be_store32(tcpt(ch) + 8, zvl_be_load32(tcpt(ch) + 8) | 1u << 16);

    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
    EXPECT_EQ(0x00020001u, zvl_be_load32(header + 8)) << "one copy released";
    const std::vector<std::uint32_t> now = chip.block<zsim::Zmm>().elements(zmm, fifo);
    EXPECT_EQ(1, std::count(now.begin(), now.end(), copy));
    EXPECT_EQ(0, std::count(now.begin(), now.end(), 0x40u)) << "the shared buffer stays with the other copy";
}

TEST_F(AtmChannelTest, DescriptorChainsGoBackAndACycleEndsTheWalk)
{
    ASSERT_TRUE(ready());
    // Room for four descriptors of 16 bytes, of which three are used. They come from plain bus
    // memory, not from a FIFO, so the test has the layout to itself.
    const uintptr_t block = ZVI_host_malloc(0, ZVI_VBUS_FBP, 64, 16);
    ASSERT_NE(0u, block);
    const uintptr_t base = ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_VBUS_FBP);
    // The chain free takes bus offsets, not host addresses, so the base of the bus is taken off.
    const ZV_U32 first = static_cast<ZV_U32>(block - base);
    using namespace zvi::fbp;
    for (ZV_U32 k = 0; k < 3; k++) {
        Link::store(block + 16 * k, k < 2 ? first + 16 * (k + 1) : 0);
        // The second and third descriptors end a frame, so the chain of three holds two frames,
        // the first of two descriptors and the second of one. The count returned is that of the
        // frames.
        Info::store(block + 16 * k, Info::pack(Info::busy(1), Info::fifo(3), Info::last(k == 1 || k == 2)));
    }
    ZV_U32 frames = 0;
    ASSERT_EQ(ZV_OK, ZVI_AtmDescriptorChainFree(0, first, 1, 0, &frames));
    EXPECT_EQ(2u, frames);
    for (ZV_U32 k = 0; k < 3; k++)
        EXPECT_EQ(0u, Info::busy.load(block + 16 * k)) << k;

    /* A cycle: refused before a descriptor is touched. */
    Link::store(block + 32, first);
    for (ZV_U32 k = 0; k < 3; k++)
        Info::busy.update(block + 16 * k, 1);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_AtmDescriptorChainFree(0, first, 1, 0, &frames));
    for (ZV_U32 k = 0; k < 3; k++)
        EXPECT_EQ(1u, Info::busy.load(block + 16 * k)) << k;
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_AtmDescriptorChainFree(0, 0xFFFFFFF0u, 1, 0, &frames)) << "outside the bus";
}

// The chip's counters are narrow and wrap; the caller's are pairs of words, high word first. A
// read adds the difference between the chip's value and the low bits of the caller's own, so the
// caller must hand in the same structure each time and read before a counter can wrap twice.
TEST_F(AtmChannelTest, StatisticsExtendTheChipCounters)
{
    ASSERT_TRUE(ready());
    ZV_ch_aal5 &cfg = aal5(0, 40);
    cfg.stats_mode = 1;
    const ZV_handle rx = create(0, ZV_CHANNEL_AAL5, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(rx));
    // 32 bytes a channel, picked by the handle's index.
    const uintptr_t e = atm()->rx_stats.host + zvi::handle_index(rx) * 32u;
    for (ZV_U32 k = 0; k < 8; k++)
        EXPECT_EQ(0u, zvl_be_load32(e + 4 * k)) << "cleared by the create";
    ZV_stats_aal5_rx s{};
    // The low 16 bits are 0xFFFE and the chip reads 2, which is 4 further on: 0x1FFFE + 4 =
    // 0x20002. The next one moves 0x13 on from 0xFFFFFFF0 and carries into the high word; the
    // 30-bit one moves 2 on from 0x3FFFFFFF to 0x40000001.
    s.rx_frames[1] = 0x0001FFFEu;                  /* 16-bit: then 2 */
    s.clp_frames[1] = 0xFFFFFFF0u;                 /* 32-bit: wraps to 3 */
    s.err_ras_timeout[1] = 0x3FFFFFFFu;            /* 30-bit: 1 */
    zvl_be_store16(e + 0, 2);
    zvl_be_store32(e + 16, 3);
    zvl_be_store16(e + 10, 9);
    zvl_be_store32(e + 24, 5);
    // The count is the low 30 bits, here 1. Bit 31 does not belong to it and must survive both the
    // read and the reset.
    ctx(rx).ras_timeout_word = 0x80000001u;
    ASSERT_EQ(ZV_OK, ZV_ChannelStatistics(rx, &s));
    EXPECT_EQ(0u, s.rx_frames[0]);
    EXPECT_EQ(0x00020002u, s.rx_frames[1]);
    EXPECT_EQ(1u, s.clp_frames[0]);
    EXPECT_EQ(3u, s.clp_frames[1]);
    EXPECT_EQ(0x40000001u, s.err_ras_timeout[1]);
    EXPECT_EQ(0u, s.err_ras_timeout[0]);
    EXPECT_EQ(9u, s.err_maxsdu[1]);
    // One 16-bit counter, at byte 10, feeds both fields, so they have to agree word for word.
    EXPECT_EQ(0, std::memcmp(s.err_maxsdu, s.err_iw_maxmru, sizeof s.err_maxsdu)) << "one chip counter";
    // The counter at byte 24 counts cells or bytes, depending on the channel's statistics mode.
    // Mode 1 counts cells, so the 5 goes to the cell field and the byte field stays 0.
    EXPECT_EQ(5u, s.rx_clp0_cells[1]) << "a channel that counts cells";
    EXPECT_EQ(0u, s.rx_bytes[1]);

    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_STATISTICS), ZV_ChannelStatistics(rx, nullptr));
    EXPECT_EQ(err(ZV_ERR_STATISTICS), ZVI_AtmChannelStatsReset(rx, nullptr));
    EXPECT_EQ(2u, zvl_be_load16(e)) << "a refused reset clears nothing";
    ASSERT_EQ(ZV_OK, ZVI_AtmChannelStatsReset(rx, &s));
    EXPECT_EQ(0u, zvl_be_load16(e));
    EXPECT_EQ(0u, s.clp_frames[1]);
    EXPECT_EQ(0x80000000u, ctx(rx).ras_timeout_word) << "the count cleared, the top bits kept";

    /* OAM channels share entry 0; AAL1 records are zeroed whole. */
    zvl_be_store32(atm()->rx_stats.host, 7);
    ZV_stats_aal0_rx oam{};
    // A handle made by hand with index 3, read from entry 0 all the same: the 7 stored there comes
    // back.
    ASSERT_EQ(ZV_OK, ZVI_AtmChannelStatistics(zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, ZVI_ATM_PROTO_OAM, 0, 3), &oam));
    EXPECT_EQ(7u, oam.rx_cells[1]);
    ZV_stats_aal1_rx aal1;
    // Filled with a pattern first, so any byte the reset does not write stays different from 0 and
    // fails the comparison.
    std::memset(&aal1, 0xA5, sizeof aal1);
    ASSERT_EQ(ZV_OK, ZVI_AtmChannelStatsReset(zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, 1, 0, 2), &aal1));
    const ZV_stats_aal1_rx zero{};
    EXPECT_EQ(0, std::memcmp(&zero, &aal1, sizeof aal1));

    /* Statistics off: a read is refused, a reset changes nothing. */
    atm()->modes &= ~ZVI_ATM_MODE_RX_STATS;
    // A marker in the chip's counter. With statistics off the reset answers ZV_OK and yet leaves
    // the 4 where it is, while the read is refused.
    zvl_be_store16(e, 4);
    EXPECT_EQ(err(ZV_ERR_ATM_STAT_DISABLE), ZV_ChannelStatistics(rx, &s));
    EXPECT_EQ(ZV_OK, ZVI_AtmChannelStatsReset(rx, &s));
    EXPECT_EQ(4u, zvl_be_load16(e));
}

/* The receive tables hold R entries (0 to R - 1), the transmit ones T + 1
   (0 to T): no receive channel is handed index R, and a handle beyond the
   table names no channel. */
TEST_F(AtmChannelTest, StatisticsEntriesEndWithTheTables)
{
    ASSERT_TRUE(ready());
    const ZV_U32 R = atm()->rx_channels, T = atm()->tx_channels;
    ASSERT_GT(R, 0u);
    // Has no end of its own: it goes on until a create fails because the receive side has no more
    // to give. Every index handed out on the way must be below R.
    for (ZV_U16 vci = 32;; vci++) {
        const ZV_handle h = create(0, ZV_CHANNEL_AAL0, &aal0(0, vci));
        if (ZV_ERROR_P(h))
            break;
        EXPECT_LT(zvi::handle_index(h), R);
    }
    // Made by hand, since the edge entries have to be named whether or not a channel was ever
    // created there.
    const auto rx = [](ZV_U32 protocol, ZV_U32 index) {
        return zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, protocol, 0, index);
    };
    const auto tx = [](ZV_U32 index) { return zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, 1, 0, index); };
    ZV_stats_aal1_rx r{};
    ZV_stats_aal_tx t{};
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(ZV_OK, ZVI_AtmChannelStatistics(rx(1, R - 1), &r));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZVI_AtmChannelStatistics(rx(1, R), &r));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZVI_AtmChannelStatsReset(rx(1, R), &r));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZVI_ClearAtmChannelStats(rx(0, R)));
    // T itself is a valid transmit index, where R is not a valid receive one. A common limit for
    // both tables would be wrong by one on one side.
    EXPECT_EQ(ZV_OK, ZVI_AtmChannelStatistics(tx(T), &t));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZVI_AtmChannelStatistics(tx(T + 1), &t));
}

TEST_F(AtmChannelTest, TransmitStatisticsOfAConvertedAndAPlainChannel)
{
    ASSERT_TRUE(ready());
    ZV_ch_aal5 &cfg = aal5(0, 40);
    // Mode 3 counts bytes, so the word at byte 4 is reported as tx_bytes and the cell field stays
    // 0.
    cfg.stats_mode = 3;
    const ZV_handle tx = create(1, ZV_CHANNEL_AAL5, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(tx));
    const uintptr_t e = atm()->tx_stats.host + zvi::handle_index(tx) * 32u;
    zvl_be_store32(e + 0, 11);
    zvl_be_store32(e + 4, 1500);
    zvl_be_store16(e + 20, 1), zvl_be_store16(e + 22, 2), zvl_be_store16(e + 24, 3);
    ZV_stats_aal5_tx s{};
    ASSERT_EQ(ZV_OK, ZV_ChannelStatistics(tx, &s));
    EXPECT_EQ(11u, s.tx_frames[1]);
    EXPECT_EQ(1500u, s.tx_bytes[1]) << "a byte-counting channel";
    EXPECT_EQ(0u, s.tx_clp0_cells[1]);
    EXPECT_EQ(1u, s.tx_counter_20[1]);
    EXPECT_EQ(3u, s.tx_counter_24[1]);
    /* The reset stops the byte counting around the clear and restores it. */
    const ZV_U32 control = zvl_be_load32(tcpt(tx) + 8);
    ASSERT_EQ(ZV_OK, ZVI_AtmChannelStatsReset(tx, &s));
    EXPECT_EQ(0u, zvl_be_load32(e + 4));
    EXPECT_EQ(control, zvl_be_load32(tcpt(tx) + 8));

    // Set in the record directly, since it alone decides which layout the statistics call fills
    // in. The caller must then pass the larger structure, which holds the plain AAL5 one inside
    // it.
    ctx(tx).converted = 1;
    ZV_stats_aal5_tx_converted c{};
    ASSERT_EQ(ZV_OK, ZVI_AtmChannelStatistics(tx, &c));
    EXPECT_EQ(0u, c.aal5.tx_counter_20[1]);
    // The same chip counter at byte 24 goes into the field outside the nested structure for a
    // converted channel.
    zvl_be_store16(e + 24, 6);
    ASSERT_EQ(ZV_OK, ZVI_AtmChannelStatistics(tx, &c));
    EXPECT_EQ(6u, c.tx_counter_24[1]) << "the converted layout's last counter";
}

} // namespace

namespace {

/* The interworking binding reaches an ATM receive channel's L2IWT entry through the family. */
TEST_F(AtmChannelTest, TheBindingFindsAReceiveChannelsL2iwtEntry)
{
    ASSERT_TRUE(ready());
    const ZV_handle a5 = create(0, ZV_CHANNEL_AAL5, &aal5(0, 40));
    const ZV_handle a0 = create(0, ZV_CHANNEL_AAL0, &aal0(0, 41));
    ASSERT_FALSE(ZV_ERROR_P(a5) || ZV_ERROR_P(a0));
    struct Case {
        ZV_handle channel;
        uintptr_t entry;
        uintptr_t aux;
    } cases[] = {
        {a5, atm()->l2iwt.host + 16u * zvi::handle_index(a5), rcpt(a5)}, /* aux: its receive parameters */
        {a0, 0, rcpt(a0)}, /* raw cells are bound without an entry: their words go to the receive parameters */
    };
    for (const Case &c : cases) {
        // Start at 1, because 0 is the right answer for the AAL0 channel's entry: the call has to
        // write it and not merely leave it alone.
        uintptr_t entry = 1, aux = 1;
        ASSERT_EQ(ZV_OK, ZVI_GetL2iwtPtr(c.channel, 0, &entry, &aux)) << std::hex << c.channel;
        EXPECT_EQ(c.entry, entry);
        EXPECT_EQ(c.aux, aux);
    }
}

} // namespace

namespace {

/* Channels on G.999 devices and FMU L2 shaping groups: the checks of the
   device come in their order, before anything is taken. */
TEST_F(AtmChannelTest, G999AndShapingGroupChecksInOrder)
{
    ASSERT_TRUE(ready());
    // The two groups differ in the handle's subtype alone, 0 for L1 and 1 for L2. Neither is
    // created, so the refusals come from the handle, the configuration or the lookup of the group.
    const ZV_handle l1_group = zvi::handle_make(ZVI_HANDLE_SHAPING_GROUP, 0, 0, 3);
    const ZV_handle l2_group = zvi::handle_make(ZVI_HANDLE_SHAPING_GROUP, 1, 0, 3);
    // Used with the same unknown L2 group as the plain configuration. The answer is ZV_ERR_CONFIG
    // here and ZV_ERR_HANDLE there, so the time-stamp is checked before the group is looked up.
    ZV_ch_aal5 &timed = aal5(0, 40);
    timed.ras_timestamp = 1;
    ZV_ch_aal5 &plain = aal5(0, 41);
    struct Case {
        const char *what;
        ZV_handle device;
        ZV_ch_aal5 *config;
        ZV_U32 code;
    } cases[] = {
        {"an L1 shaping group", l1_group, &plain, ZV_ERR_BAD_SHAPING_GROUP},
        {"a reassembly time-stamp over a shaping group", l2_group, &timed, ZV_ERR_CONFIG},
        {"a group the FMU does not know", l2_group, &plain, ZV_ERR_HANDLE},
        {"a class-24 device that carries no ATM", zvi::handle_make(ZVI_HANDLE_DEVICE_2, 18, 0, 1300), &plain,
         ZV_ERR_ZDRV},
        {"a G.999 device on a chip without class devices", zvi::handle_make(ZVI_HANDLE_DEVICE_2, 60, 0, 1300),
         &plain, ZV_ERR_DEVICE},
    };
    const Snapshot before = Snapshot::take();
    for (const Case &c : cases) {
        zdrv_test::ErrorCapture errors;
        ZV_handle out = 0;
        // The internal create is called directly so that the output handle can be watched as well:
        // a refused create must leave it at 0 and take no CTD, no record and no table entry.
        EXPECT_EQ(err(c.code), ZVI_AtmChannelCreate(&out, 1, c.device, qnode_, 1, ZV_CHANNEL_AAL5, c.config)) << c.what;
        EXPECT_EQ(0u, out) << c.what;
        EXPECT_TRUE(before == Snapshot::take()) << c.what;
    }
}

} // namespace
