// OAM performance-monitoring tables on the ATM device of TDM line 5: the
// tables' chip entries, their free lists, attaching them to channels through
// the parameter entries, and the statistics' counter extension.
#include "atm/atm_channel_fixture.h"
#include "core/zvi_node.h"
#include "support/error_capture.h"
#include "zdrv_atm_core.h"

namespace {

// Creates performance-monitoring tables, attaches them to channels and reads both the table
// entries and the channels' parameter entries straight from host memory. ready_pm() sizes the
// tables for each direction and commits, keeping in early_ the answer to a create tried just
// before the commit. A table handle's index selects its entry, and ZV_PmEnable writes that index
// into the channel's parameter entry and context. A table must therefore be created before it is
// attached and detached before it is deleted. The last two tests cover OAM receive channels, which
// share one path.
class AtmPmTest : public AtmChannelTest {
protected:
    ::testing::AssertionResult ready_pm(ZV_U16 entries)
    {
        Setup s;
        s.pm_entries = entries;
        // Runs inside ready() ahead of the commit. It returns ZV_OK whatever the create answered,
        // because the refusal is expected and must not stop the setup; the test checks early_
        // later.
        s.before_commit = [this] {
            ZV_atm_pm_rx rx{16};
            early_ = ZV_PmTableCreate(0, 0, &rx);
            return ZV_status{ZV_OK};
        };
        return ready(s);
    }
    // Transmit entries take 16 bytes and receive entries 32, so index 2 lies at byte 32 here and
    // at byte 64 in rx_entry.
    static uintptr_t tx_entry(ZV_handle t) { return atm()->tx_pm.table.host + 16u * zvi::handle_index(t); }
    static uintptr_t rx_entry(ZV_handle t) { return atm()->rx_pm.table.host + 32u * zvi::handle_index(t); }
    ZV_handle early_ = 0;
};

TEST_F(AtmPmTest, TransmitAndReceiveEntries)
{
    ASSERT_TRUE(ready_pm(3));
    EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), early_) << "a create before the commit";
    // The header is the ATM cell header: VPI from bit 20, VCI from bit 4, payload type in bits
    // 3-1. VPI 1 and VCI 32 give 0x00100200; payload type 5 for end to end adds 0xA, type 4 for
    // segment adds 8. F4 flows are told apart by VCI instead, 4 for end to end and 3 for segment,
    // so a mismatched VCI is refused.
    struct Case {
        const char *what;
        ZV_U8 flow;
        ZV_U16 vpi, vci;
        ZV_U32 code, header;
    } const cases[] = {
        {"F5 end to end", ZV_PM_FLOW_F5_END_TO_END, 1, 32, 0, 0x0010020A},
        {"F5 segment", ZV_PM_FLOW_F5_SEGMENT, 1, 32, 0, 0x00100208},
        {"F4 end to end on VCI 4", ZV_PM_FLOW_F4_END_TO_END, 7, 4, 0, 7u << 20 | 0x40},
        {"F4 end to end on VCI 3", ZV_PM_FLOW_F4_END_TO_END, 7, 3, ZV_ERR_OAM_INCOMPATIBLE_VCI, 0},
        {"F4 segment on VCI 4", ZV_PM_FLOW_F4_SEGMENT, 7, 4, ZV_ERR_OAM_INCOMPATIBLE_VCI, 0},
    };
    // Counts the successful creates; a refused case leaves the loop body before the increment, so
    // the expected handles stay consecutive.
    ZV_U32 next = 0;
    for (const Case &c : cases) {
        ZV_atm_pm pm{5, 1, c.vpi, c.vci, 128, c.flow};
        zdrv_test::ErrorCapture errors;
        const ZV_handle t = ZV_PmTableCreate(0, 1, &pm);
        if (c.code) {
            EXPECT_EQ(err(c.code), t) << c.what;
            continue;
        }
        ASSERT_EQ(0x8C700000u | next++, t) << c.what << ": a refused create takes no table";
        // 0x000B is 5 << 1 | 1, from the first two fields of pm. The upper 12 bits are the
        // sequence number, which starts at 0.
        EXPECT_EQ(0x000Bu, zvl_be_load16(tx_entry(t))) << c.what;
        EXPECT_EQ(128u, zvl_be_load16(tx_entry(t) + 2)) << c.what;
        EXPECT_EQ(c.header, zvl_be_load32(tx_entry(t) + 4)) << c.what;
        EXPECT_EQ(128u, zvl_be_load16(tx_entry(t) + 12)) << c.what;
    }
    zdrv_test::ErrorCapture errors;
    ZV_atm_pm pm{0, 0, 1, 32, 16, 0};
    // The three accepted cases used up the three transmit tables.
    EXPECT_EQ(err(ZV_ERR_NO_PMTABLE_AVAILABLE), ZV_PmTableCreate(0, 1, &pm));
    ASSERT_EQ(ZV_OK, ZV_PmTableDelete(0x8C700001u));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_PmTableDelete(0x8C700001u)) << "a free table is not queued twice";
    // The handle freed above is the one free table, so it has to come back.
    EXPECT_EQ(0x8C700001u, ZV_PmTableCreate(0, 1, &pm));

    // 0x8000 does not fit beside the top bit that the driver sets in the entry: 1024 is 0x0400 and
    // is stored as 0x8400 in halfword 6.
    ZV_atm_pm_rx big{0x8000}, rx{1024};
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_PmTableCreate(0, 0, &big));
    const ZV_handle r = ZV_PmTableCreate(0, 0, &rx);
    // Receive tables are numbered apart from transmit ones, and index 0 also shows that the
    // refused create before the commit took no table.
    ASSERT_EQ(0x8C600000u, r);
    for (ZV_U32 k = 0; k < 16; k++)
        EXPECT_EQ(k == 6 ? 0x8400u : 0u, zvl_be_load16(rx_entry(r) + 2 * k)) << k;
    EXPECT_EQ(err(ZV_ERR_MODE), ZV_PmTableCreate(0, 2, &rx));
}

TEST_F(AtmPmTest, EnableAndDisableWords)
{
    ASSERT_TRUE(ready_pm(4));
    ZV_atm_pm pm{0, 0, 1, 32, 16, 0};
    ZV_atm_pm_rx rx_cfg{64};
    ZV_handle tx_tables[3], rx_tables[3];
    // Three tables a side let the cases attach index 2, a nonzero value that stands out in the
    // index halfword. The fourth table stays free for a refusal below.
    for (int k = 0; k < 3; k++) {
        tx_tables[k] = ZV_PmTableCreate(0, 1, &pm);
        rx_tables[k] = ZV_PmTableCreate(0, 0, &rx_cfg);
    }
    // Receive AAL0 is the one case in which a disable also clears the table index in the parameter
    // entry; the other three just lose the enable bit.
    struct Case {
        const char *what;
        ZV_U16 direction, type;
        ZV_U16 disabled_index; /* 2: the table's index stays */
    } const cases[] = {
        {"receive AAL5", 0, ZV_CHANNEL_AAL5, 2},
        {"receive AAL0", 0, ZV_CHANNEL_AAL0, 0},
        {"transmit AAL5", 1, ZV_CHANNEL_AAL5, 2},
        {"transmit AAL0", 1, ZV_CHANNEL_AAL0, 2},
    };
    ZV_U16 vci = 40;
    for (const Case &c : cases) {
        void *cfg = c.type == ZV_CHANNEL_AAL5 ? static_cast<void *>(&aal5(0, vci)) : &aal0(0, vci);
        vci++;
        const ZV_handle ch = create(c.direction, c.type, cfg);
        ASSERT_FALSE(ZV_ERROR_P(ch)) << c.what;
        const ZV_handle table = c.direction ? tx_tables[2] : rx_tables[2];
        // The halfword at byte 24 of the parameter entry holds the enable bit 0x20 among other
        // flags, and the table index follows at byte 26.
        const uintptr_t e = (c.direction ? tcpt(ch) : rcpt(ch)) + 24;
        // Read before the enable so that the checks also catch a change to the other flags in this
        // halfword.
        const ZV_U16 before = zvl_be_load16(e);
        ASSERT_EQ(ZV_OK, ZV_PmEnable(ch, table)) << c.what;
        EXPECT_EQ(before | 0x20u, zvl_be_load16(e)) << c.what;
        EXPECT_EQ(2u, zvl_be_load16(e + 2)) << c.what;
        EXPECT_EQ(2u, ctx(ch).pm_table) << c.what;
        EXPECT_EQ(1u, ctx(ch).pm_enabled) << c.what;
        ASSERT_EQ(ZV_OK, ZV_PmDisable(ch, table)) << c.what;
        EXPECT_EQ(before & ~0x20u, zvl_be_load16(e)) << c.what;
        EXPECT_EQ(c.disabled_index, zvl_be_load16(e + 2)) << c.what;
        // The context forgets the table in each case, even where the parameter entry keeps its
        // index.
        EXPECT_EQ(0u, ctx(ch).pm_table) << c.what;
        EXPECT_EQ(0u, ctx(ch).pm_enabled) << c.what;

        zdrv_test::ErrorCapture errors;
        const ZV_handle other = c.direction ? rx_tables[0] : tx_tables[0];
        EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_PmEnable(ch, other)) << c.what << ": a table of the other direction";
        // Bit 18 belongs to the chip field, so the same table index now names chip 1.
        EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_PmEnable(ch, table | 1u << 18)) << c.what << ": another chip";
        // Index 3 is within the four tables but was never created; adding 100 gives index 102,
        // past the end.
        EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_PmEnable(ch, table + 1)) << c.what << ": a free table";
        EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_PmEnable(ch, table + 100)) << c.what << ": beyond the tables";
    }
    zdrv_test::ErrorCapture errors;
    // The first argument must be a channel; a device handle is refused even with a valid table.
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_PmEnable(device_handle(), rx_tables[0]));
}

/* A table with a channel attached stays until the channel lets go of it:
   its freed slot would go to the next create under the channel's entry. */
TEST_F(AtmPmTest, TableDeleteWaitsForItsChannels)
{
    ASSERT_TRUE(ready_pm(2));
    ZV_atm_pm pm{0, 0, 1, 32, 16, 0};
    ZV_atm_pm_rx rx_cfg{64};
    for (ZV_U16 direction : {ZV_U16{0}, ZV_U16{1}}) {
        // Both directions run the same steps because each has its own tables and its own parameter
        // entries.
        const ZV_handle table = direction ? ZV_PmTableCreate(0, 1, &pm) : ZV_PmTableCreate(0, 0, &rx_cfg);
        ASSERT_FALSE(ZV_ERROR_P(table)) << direction;
        const ZV_handle ch = create(direction, ZV_CHANNEL_AAL5, &aal5(0, ZV_U16(50 + direction)));
        ASSERT_FALSE(ZV_ERROR_P(ch)) << direction;
        const uintptr_t e = (direction ? tcpt(ch) : rcpt(ch)) + 24;
        ASSERT_EQ(ZV_OK, ZV_PmEnable(ch, table)) << direction;
        {
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_PmTableDelete(table)) << direction;
        }
        // The channel still points at the table, so a refused delete must leave its enable bit
        // set.
        EXPECT_EQ(0x20u, zvl_be_load16(e) & 0x20u) << direction << ": the refused delete changed nothing";
        ASSERT_EQ(ZV_OK, ZV_PmDisable(ch, table)) << direction;
        ASSERT_EQ(ZV_OK, ZV_PmTableDelete(table)) << direction;
        /* Detaching through a handle whose table is gone still works. */
        EXPECT_EQ(ZV_OK, ZV_PmDisable(ch, table)) << direction;
        EXPECT_EQ(0u, zvl_be_load16(e) & 0x20u) << direction;
        EXPECT_EQ(0u, ctx(ch).pm_enabled) << direction;
    }
}

TEST_F(AtmPmTest, StatisticsExtendTheCounters)
{
    ASSERT_TRUE(ready_pm(2));
    ZV_atm_pm pm{0, 0, 1, 32, 16, 0};
    ZV_atm_pm_rx rx_cfg{64};
    const ZV_handle t = ZV_PmTableCreate(0, 1, &pm), r = ZV_PmTableCreate(0, 0, &rx_cfg);
    const uintptr_t te = tx_entry(t), re = rx_entry(r);
    // The totals live in the caller's structure and each call extends them from the values already
    // there, so the same structure has to be passed again.
    ZV_stats_pm_tx ts{};
    zvl_be_store16(te + 8, 0xFFF0);
    zvl_be_store16(te, 0xFFF0);
    zvl_be_store16(te + 14, 0x77);
    ASSERT_EQ(ZV_OK, ZV_PmTableStatistics(t, &ts));
    EXPECT_EQ(0xFFFu, ts.sequence);
    // A counter below the low half of its total counts as one wrap. From 0xFFF0 to 0x0005 is an
    // advance of 0x15, which a plain copy would lose.
    zvl_be_store16(te + 8, 0x0005);
    // The sequence number is the halfword without its low four bits: 0xFFF0 reads as 0xFFF, 0x0010
    // as 1.
    zvl_be_store16(te, 0x0010);
    ASSERT_EQ(ZV_OK, ZV_PmTableStatistics(t, &ts));
    EXPECT_EQ(0u, ts.cells_0[0]);
    EXPECT_EQ(0x10005u, ts.cells_0[1]) << "0xFFF0 to 0x0005 adds 0x10000";
    EXPECT_EQ(0x1001u, ts.sequence) << "0xFFF to 0x001 adds 4096";
    EXPECT_EQ(0x77u, ts.last);

    ZV_stats_pm_rx rs{};
    // Presets a total whose low word is full. The raw counter 0x010D is below 0xFFFF, so the low
    // word wraps to 0x0000010D and 1 is carried into the high word.
    rs.count_13[0] = 0, rs.count_13[1] = 0xFFFFFFFFu;
    // Each halfword holds 0x100 plus its position, so the value in a result field tells which
    // halfword it came from.
    for (ZV_U32 k = 0; k < 16; k++)
        zvl_be_store16(re + 2 * k, static_cast<ZV_U16>(0x100 + k));
    ASSERT_EQ(ZV_OK, ZV_PmTableStatistics(r, &rs));
    EXPECT_EQ(0x100u, rs.count_0[1]);
    // Halfword 2, 0x0102, is split into its two bytes.
    EXPECT_EQ(0x02u, rs.byte_low);
    EXPECT_EQ(0x01u, rs.byte_high);
    EXPECT_EQ(0x105u, rs.copy_5);
    EXPECT_EQ(1u, rs.count_13[0]) << "the carry reaches the high half";
    EXPECT_EQ(0x10Du, rs.count_13[1]);
    EXPECT_EQ(0x10Fu, rs.copy_15);
    EXPECT_EQ(0x10Bu, rs.count_11[1]);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_STATISTICS), ZV_PmTableStatistics(t, nullptr));
    ASSERT_EQ(ZV_OK, ZV_PmTableDelete(r));
    // A deleted table is refused even though its handle was valid one call earlier.
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_PmTableStatistics(r, &rs)) << "a free table";
}

} // namespace

namespace {

/* An OAM channel on VCI 0 owns no lookup entry: on a table-lookup device
   its enable and disable touch none (its VPI/0 is outside every range). */
TEST_F(AtmPmTest, AnOamChannelOnVciZeroTakesNoLookupEntry)
{
    Setup s;
    s.lookup = 0; /* table lookup through the device's VP/VC ranges */
    ASSERT_TRUE(ready(s));
    // The second and third fields are zero here, which gives the VPI/0 address that the lookup
    // ranges do not contain.
    ZV_ch_oam oam{0, 0, 0, 0};
    const ZV_handle ch = create(0, ZVI_ATM_PROTO_OAM, &oam);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    EXPECT_EQ(ZV_OK, ZV_ChannelEnable(ch));
    EXPECT_EQ(ZV_OK, ZV_ChannelDisable(ch));
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(ch));
}

TEST_F(AtmPmTest, OamReceiveChannelsReuseOnePath)
{
    ASSERT_TRUE(ready_pm(2));
    ZV_ch_oam first{0, 3, 4, 0}, second{1, 4, 0, 0};
    const ZVI_npool *rings = ZVI_RegistryQnodeGet(qnode_)->body.host.ring_slot;
    ASSERT_NE(nullptr, rings);
    // Taken before the first OAM channel, so that the ring count can be compared after each create
    // and delete.
    const ZV_U32 free_rings = rings->free;
    const ZV_handle a = create(0, ZVI_ATM_PROTO_OAM, &first);
    ASSERT_FALSE(ZV_ERROR_P(a)) << std::hex << a;
    // Entry 0 serves the OAM path whichever channel index the create returned, so its address is
    // read without an offset.
    const uintptr_t e = atm()->rcpt.host;
    const ZV_U32 ring = zvl_be_load32(e);
    EXPECT_NE(0u, ring) << "the path's ring in RCPT entry 0";
    EXPECT_EQ(0x800000u | 3u << 2 | 1u, zvl_be_load32(e + 8));
    const zvi::ChipContext c = zvi::ChipContext::of(0);
    const uintptr_t host_ring = c.find<zvi::slot::RxChannel>(zvi::handle_index(a))->host_io.ring;
    EXPECT_NE(0u, host_ring);
    EXPECT_EQ(free_rings - 1, rings->free) << "one ring for the path";
    /* The last OAM channel gives the ring back and leaves entry 0 disabled. */
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(a));
    EXPECT_EQ(free_rings, rings->free);
    EXPECT_EQ(0u, zvl_be_load32(e)) << "no ring named";
    EXPECT_EQ(0x0D00u, zvl_be_load16(e + 24));
    const ZV_handle b = create(0, ZVI_ATM_PROTO_OAM, &second);
    ASSERT_FALSE(ZV_ERROR_P(b)) << std::hex << b;
    // A path left half released by the delete would show here as a zero ring or, in the count
    // below, as a second ring taken.
    EXPECT_NE(0u, zvl_be_load32(e)) << "the next OAM channel sets the path up again";
    EXPECT_NE(0u, c.find<zvi::slot::RxChannel>(zvi::handle_index(b))->host_io.ring);
    EXPECT_EQ(free_rings - 1, rings->free);

    ZV_atm_pm_rx rx{64};
    const ZV_handle t = ZV_PmTableCreate(0, 0, &rx);
    EXPECT_EQ(ZV_OK, ZV_PmEnable(b, t));
    zdrv_test::ErrorCapture errors;
    // Unlike the AAL channels above, an OAM channel cannot detach its table: the enable succeeds
    // but the disable is refused by protocol.
    EXPECT_EQ(err(ZV_ERR_PROTOCOL), ZV_PmDisable(b, t)) << "the OAM path keeps its table";
    EXPECT_EQ(err(ZV_ERR_OAM_VALID_ONLY_FOR_RX), create(1, ZVI_ATM_PROTO_OAM, &second));
    ZV_ch_oam counted{0, 4, 0, 1};
    // Clears the device's receive statistics mode directly in the driver's record, so that an OAM
    // channel asking for counters is refused at create.
    atm()->modes &= ~ZVI_ATM_MODE_RX_STATS;
    EXPECT_EQ(err(ZV_ERR_ATM_STAT_DISABLE), create(0, ZVI_ATM_PROTO_OAM, &counted));
}

} // namespace
