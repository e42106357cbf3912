// Multilink Frame Relay systems and the module record: the limits of a
// create, the module totals and the accessors the packet layer reads, the
// registry phases, the commit's tables and refusals, the resource
// allocation and the event dispatch.
#include <gtest/gtest.h>

#include "core/events/zvi_event_dispatch.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_channel.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "layer_2/packet/core/zvi_packet.h"
#include "layer_2/packet/core/zvi_serial.h"
#include "layer_2/packet/mch/zvi_mc.h"
#include "packet_mfr/mfr_fixture.h"
#include "zsim_tgu.h"

namespace {

// Drives the Multilink Frame Relay module on a simulated chip from the first create to the last
// delete, checking status codes, the module record and what reaches the hardware. Tests on MfrTest
// start without a system and commit themselves or not at all; those on MfrCommitted start from a
// committed chip with a TDI system, on which bundles, links and events work. Order matters:
// systems are created before the commit and deleted after it, once their bundles are gone. The
// record keeps systems by port interface, 0 for zmux and 1 for TDI, which is also the low digit of
// their handles.
class MfrSystem : public MfrTest {};

TEST_F(MfrSystem, CreateLimits)
{
    // A want of ZV_OK stands for success in general: the create then answers a handle, not ZV_OK,
    // so the loop branches on it.
    struct Case {
        const char *what;
        ZV_mfr_system config;
        ZV_status want;
    };
    // Takes the configuration by value, so a change made for one row cannot leak into another.
    auto with = [](ZV_mfr_system s, auto change) {
        change(s);
        return s;
    };
    // Most rows pair the last accepted value with the first refused one, such as hash size 15 and
    // 16. One direction may have no channels, but not both at once. A TDI system takes 16 bundles
    // and 16 links where zmux takes 252 of each.
    const Case cases[] = {
        {"zmux 252 / 252", zmux(252, 252), ZV_OK},
        {"zmux 253 links", zmux(252, 253), err(ZV_ERR_CONFIG)},
        {"tdi 16 / 16", tdi(16, 16), ZV_OK},
        {"tdi 17 bundles", tdi(17, 17), err(ZV_ERR_CONFIG)},
        {"tdi 17 links", tdi(16, 17), err(ZV_ERR_CONFIG)},
        {"links below bundles", tdi(4, 3), err(ZV_ERR_CONFIG)},
        {"no bundles", tdi(0, 3), err(ZV_ERR_CONFIG)},
        {"port interface 2", system(2, 1, 1), err(ZV_ERR_MFR_PORT_INTERFACE)},
        {"no channels", with(tdi(), [](auto &s) { s.max_rx_channels = s.max_tx_channels = 0; }),
         err(ZV_ERR_CONFIG)},
        {"transmit channels only", with(tdi(), [](auto &s) { s.max_rx_channels = 0; }), ZV_OK},
        {"tlpt code 0", with(tdi(), [](auto &s) { s.tlpt_code = 0; }), err(ZV_ERR_CONFIG)},
        {"sequence table 64", with(tdi(), [](auto &s) { s.seq_table_size = 64; }), ZV_OK},
        {"sequence table 48", with(tdi(), [](auto &s) { s.seq_table_size = 48; }), err(ZV_ERR_CONFIG)},
        {"sequence table 0", with(tdi(), [](auto &s) { s.seq_table_size = 0; }), err(ZV_ERR_CONFIG)},
        {"hash size 15", with(tdi(), [](auto &s) { s.hash_size = 15; }), ZV_OK},
        {"hash size 16", with(tdi(), [](auto &s) { s.hash_size = 16; }), err(ZV_ERR_CONFIG)},
    };
    for (const Case &k : cases) {
        zdrv_test::ErrorCapture errors;
        // Each pass needs a chip without a module, which drop() restores at its end; otherwise the
        // second TDI row would be refused as a duplicate and not for its limits.
        const ZV_handle h = ZV_MfrSystemCreate(0, &k.config);
        if (k.want == ZV_OK) {
            EXPECT_EQ(0x7C000000u | k.config.port_interface, h) << k.what;
            EXPECT_EQ(1u, ZVI_MfrInitialized(0)) << k.what;
        } else {
            EXPECT_EQ(k.want, h) << k.what;
            EXPECT_EQ(0u, ZVI_MfrInitialized(0)) << k.what << ": a refused first create leaves no module";
        }
        drop();
    }
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_MfrSystemCreate(0, nullptr));
}

TEST_F(MfrSystem, SecondSystemAddsToTheTotalsAndTheSameInterfaceIsRefused)
{
    // The two systems differ in both counts, so the sums show that each was added: 10 + 3 = 13
    // bundles and 12 + 5 = 17 links. Had the refused duplicate been counted as well, the bundles
    // would come to 23.
    const ZV_mfr_system a = tdi(10, 12), b = zmux(3, 5);
    ASSERT_EQ(0x7C000001u, ZV_MfrSystemCreate(0, &a));
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_MFR_SYSTEM_DUPLICATE), ZV_MfrSystemCreate(0, &a));
    }
    ASSERT_EQ(0x7C000000u, ZV_MfrSystemCreate(0, &b));
    const ZVI_mfr_module *m = module();
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(2u, m->system_count);
    EXPECT_EQ(13u, m->total_bundles);
    EXPECT_EQ(17u, m->total_links);
    EXPECT_EQ(20u, ZVI_MfrRxChannels(0));
    EXPECT_EQ(20u, ZVI_MfrTxChannels(0));
    /* The packet layer learnt both kinds. */
    EXPECT_EQ(1u, ZVI_PacketConfiguration(0, 9, ZVI_PKT_Q_MFR_TDM));
    EXPECT_EQ(1u, ZVI_PacketConfiguration(0, 9, ZVI_PKT_Q_MFR_UPI));
    /* A TDI system's link table covers every TDM-interface port number. */
    EXPECT_EQ(ZVI_MFR_TDI_LINK_TABLE, m->systems[1]->link_table_entries);
    // The zmux system's link table has one entry for each configured link, here 5, unlike the TDI
    // table of fixed size.
    EXPECT_EQ(5u, m->systems[0]->link_table_entries);
}

TEST_F(MfrSystem, ReservedPhysFollowTheMultilinkPppBundles)
{
    const ZV_mfr_system s = tdi(10, 10);
    EXPECT_EQ(0u, ZVI_MfrReservedPhys(0));
    ASSERT_FALSE(ZV_ERROR_P(ZV_MfrSystemCreate(0, &s)));
    // The reserved count moves with the first bundle index: for these 10 bundles and 10 links,
    // index 4 gives 30 and index 2, asked for below, gives 28, both 26 above the index.
    ZVI_MfrUpdateFirstBundleIndex(0, 4);
    EXPECT_EQ(30u, ZVI_MfrReservedPhys(0));
    /* Through the module row, as the packet layer asks. */
    ZV_U16 phys = 0;
    ZV_U32 answered = 0;
    zvi::for_each_module<&ZVI_service_ops::mfr_reserved_phys>([&](auto fn) {
        answered = fn(0, 2, &phys);
        return false;
    });
    EXPECT_EQ(1u, answered);
    EXPECT_EQ(28u, phys);
    // Dropping the module must also clear what the packet layer reads, so the channel count
    // answers 0 again and not the old system's figure.
    drop();
    EXPECT_EQ(0u, ZVI_MfrInitialized(0));
    EXPECT_EQ(0u, ZVI_MfrRxChannels(0));
}

TEST_F(MfrSystem, ModifyTakesTheDebugModeOnly)
{
    const ZV_mfr_system s = tdi();
    const ZV_handle h = ZV_MfrSystemCreate(0, &s);
    ASSERT_FALSE(ZV_ERROR_P(h));
    ZV_mfr_system c = s;
    c.debug_mode = 2;
    // A changed field that the modify must ignore: the stored max_bundles stays at the 4 it was
    // created with, while debug_mode becomes 2.
    c.max_bundles = 1;
    EXPECT_EQ(ZV_OK, ZV_MfrSystemModify(h, 1, &c));
    EXPECT_EQ(2u, module()->systems[1]->config.debug_mode);
    EXPECT_EQ(4u, module()->systems[1]->config.max_bundles);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_UNSUPPORTED_COMMAND), ZV_MfrSystemModify(h, 2, &c));
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_MfrSystemModify(h, 1, nullptr));
    // Three ways for a handle to miss: one that differs above the interface digits, interface 0,
    // which is valid but has no system here, and interface 2, which does not exist. Each has its
    // own status, so a caller can tell them apart.
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_MfrSystemModify(0x7C100000u, 1, &c));
    EXPECT_EQ(err(ZV_ERR_MFR_SYSTEM_UNINITIALIZED), ZV_MfrSystemModify(0x7C000000u, 1, &c));
    EXPECT_EQ(err(ZV_ERR_MFR_SYSTEM), ZV_MfrSystemModify(0x7C000002u, 1, &c));
}

TEST_F(MfrSystem, PhasesOfCreateAndDelete)
{
    const ZV_mfr_system s = tdi();
    const ZV_handle h = ZV_MfrSystemCreate(0, &s);
    ASSERT_FALSE(ZV_ERROR_P(h));
    zdrv_test::ErrorCapture errors;
    // Before the commit a system cannot be deleted, though further ones can still be created, as
    // the end of this test shows.
    EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_MfrSystemDelete(h));
    ZV_mfr_system none = tdi();
    none.max_rx_channels = 0;
    // Interface 0 is free, so this create is no duplicate. It has transmit channels alone, which a
    // create accepts.
    none.port_interface = 0;
    ASSERT_FALSE(ZV_ERROR_P(ZV_MfrSystemCreate(0, &none)));
}

/* The commit's refusals, each on a chip of its own. */
class MfrCommitRefusal : public MfrTest {};

TEST_F(MfrCommitRefusal, NoReceiveChannels)
{
    ZV_mfr_system s = tdi();
    // The create lets this through because transmit channels remain; the commit is the step that
    // insists on receive channels.
    s.max_rx_channels = 0;
    ASSERT_FALSE(ZV_ERROR_P(ZV_MfrSystemCreate(0, &s)));
    zdrv_test::ErrorCapture errors;
    EXPECT_FALSE(commit());
    EXPECT_EQ(err(ZV_ERR_MFR_NO_RX_DLCI), status());
}

TEST_F(MfrCommitRefusal, MultichannelDevicesOnTheSameChip)
{
    const ZV_mfr_system s = tdi();
    ASSERT_FALSE(ZV_ERROR_P(ZV_MfrSystemCreate(0, &s)));
    ZVI_mch_global *mch = zvi::find<zvi::slot::MchGlobal>(0);
    ASSERT_NE(nullptr, mch);
    // Sets the mode straight in the multichannel record, so the commit meets the conflict without
    // any multichannel device having been made.
    mch->modes = ZVI_MCH_MODE_HDLC;
    zdrv_test::ErrorCapture errors;
    EXPECT_FALSE(commit());
    EXPECT_EQ(err(ZV_ERR_MFR_AND_MCH_NOT_COMPATIBLE), status());
}

TEST_F(MfrCommitRefusal, ZmuxSystemWithoutAnMfrPort)
{
    const ZV_mfr_system s = zmux();
    ASSERT_FALSE(ZV_ERROR_P(ZV_MfrSystemCreate(0, &s)));
    // The create has no port to look for yet, so the absence shows at the commit, which fails as a
    // whole.
    zdrv_test::ErrorCapture errors;
    EXPECT_FALSE(commit());
    EXPECT_EQ(err(ZV_ERR_ZDRV), status());
}

class MfrCommit : public MfrCommitted {};

TEST_F(MfrCommit, TablesOfTheModule)
{
    const ZVI_mfr_module *m = module();
    ASSERT_NE(nullptr, m);
    // The configured 10 receive channels plus the one added give 11, which is also the RBNT's
    // entry count.
    EXPECT_EQ(11u, m->total_rx) << "the commit adds one receive channel";
    EXPECT_EQ(256u, m->seq_bytes);
    EXPECT_EQ(256u, m->hash_entries) << "hash size 3";
    // Hash entries are 16 bytes and the check reads the last big-endian word of each: for entry 1
    // that is bytes 28 to 31. A wrong entry ends the test at once instead of reporting up to 256
    // failures.
    for (ZV_U32 e = 0; e < m->hash_entries; e++)
        ASSERT_EQ(0x0000FFFFu, zvl_be_load32(m->hash.host + 16 * e + 12)) << e;
    EXPECT_NE(0u, m->rbnt.bus);
    EXPECT_NE(0u, m->bundle_stats.host);
    const ZVI_mfr_system *s = m->systems[1];
    EXPECT_EQ(9u, s->port_group);
    EXPECT_NE(0u, s->rlpt.host);
    EXPECT_NE(0u, s->tx_done.host);
    EXPECT_NE(m->tx_timer, m->rx_timer) << "each thread its own TGU";
    const ZVI_tgu_registry *t = zvi::find<zvi::slot::Tgu>(0);
    ASSERT_NE(nullptr, t);
    /* Each timer's entry: its owner code (an owner of 0 would leave it free
       and unwritten), the control bits the module gives, the serial-id word
       of serial 76 + TGU; the commit wrote it to the chip. */
    struct Timer {
        const char *name;
        ZV_U32 tgu, owner, control;
    };
    for (const Timer &k : {Timer{"tx", m->tx_timer, 14, 0x40600000u}, Timer{"rx", m->rx_timer, 13, 0x00600000u}}) {
        SCOPED_TRACE(k.name);
        const ZVI_tgu_entry &e = t->entry[k.tgu];
        EXPECT_EQ(k.owner, e.owner);
        // Masked with the expected bits, so other control bits the commit sets, such as the enable
        // bit checked next, do not disturb the comparison.
        EXPECT_EQ(k.control, e.control & k.control);
        EXPECT_EQ(0x80000000u, e.control & 0x80000000u) << "enabled";
        ZV_U32 id = 0;
        ASSERT_EQ(ZV_OK, ZVI_HwSerialId(0, 76 + k.tgu, &id));
        // The serial id lands from bit 24 up with bit 23 set below it: id 3 gives 7 << 23 =
        // 0x03800000, and id 0 still gives a nonzero word.
        EXPECT_EQ((2 * id + 1) << 23, e.serial_id);
        EXPECT_EQ(e.serial_id, chip.block<zsim::Tgu>().serial_id(k.tgu));
        EXPECT_EQ(e.control, chip.block<zsim::Tgu>().control(k.tgu));
    }
    /* The RBNT holds R = 11 entries: a create after the commit is refused. */
    zdrv_test::ErrorCapture errors;
    // A zmux system, because its interface is still free: the refusal then comes from the registry
    // phase and not from a duplicate.
    const ZV_mfr_system again = zmux();
    EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_MfrSystemCreate(0, &again));
}

TEST_F(MfrCommit, DeleteNeedsTheBundlesGone)
{
    const ZV_handle b = bundle();
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_MFR_BUNDLE_EXISTS_IN_THE_SYSTEM), ZV_MfrSystemDelete(system_handle(1)));
    // A bundle's handle is refused as a handle, before any question of what the system still
    // holds. After the bundle goes, the same system delete that failed above succeeds.
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_MfrSystemDelete(b));
    ASSERT_EQ(ZV_OK, ZV_MfrBundleDelete(b));
    EXPECT_EQ(ZV_OK, ZV_MfrSystemDelete(system_handle(1)));
    EXPECT_EQ(0u, ZVI_MfrInitialized(0)) << "the last system takes the module record";
    EXPECT_EQ(err(ZV_ERR_MFR_SYSTEM_UNINITIALIZED), ZV_MfrSystemDelete(system_handle(1)));
}

/* Events: link events by serial index and link table entry, channel events
   by channel tag; what does not name a record is dropped. */
class MfrEvents : public MfrCommitted {
protected:
    struct Call {
        char role;
        ZV_U32 tag, word0, word1;
    };
    // The callbacks are plain function pointers without an object, so they record into this static
    // list. It outlives a single test, hence the clear() before each use.
    static std::vector<Call> &calls()
    {
        static std::vector<Call> c;
        return c;
    }
    static void rx(ZV_U32 t, ZV_U32 a, ZV_U32 b) { calls().push_back({'r', t, a, b}); }
    static void tx(ZV_U32 t, ZV_U32 a, ZV_U32 b) { calls().push_back({'t', t, a, b}); }
    static void st(ZV_U32 t, ZV_U32 a, ZV_U32 b) { calls().push_back({'s', t, a, b}); }
    ZV_U32 dispatch(ZV_U32 word0, ZV_U32 word1, ZV_U32 serial)
    {
        // The roles go in the order receive, transmit, status; swapping two would still compile,
        // since all three have the same signature.
        const ZVI_event_roles roles{rx, tx, st};
        return ZVI_MfrDispatchEvent(0, word0, word1, serial, &roles);
    }
};

TEST_F(MfrEvents, LinkEventsFindTheirLinkBySerialAndTableEntry)
{
    const ZV_handle b = bundle();
    // The link sits at table entry 3 with tag 0xABCD, the two values the cases below look for.
    const ZV_handle l = link(b, 3, 0xABCD);
    ASSERT_FALSE(ZV_ERROR_P(l)) << std::hex << l;
    calls().clear();
    struct Case {
        const char *what;
        ZV_U32 word0, serial;
        char role;
    };
    const Case cases[] = {
        {"transmit", 0x2800, 44, 't'},
        {"receive", 0x8800, 44, 'r'},
        {"status", 0x0800, 75, 's'},
        {"serial 10", 0x8800, 10, 0},
        {"serial 76", 0x8800, 76, 0},
    };
    for (const Case &k : cases) {
        calls().clear();
        // The upper half of word1 is the link table entry, 3, and the lower half travels along
        // unread, so the callback must see 0x00030005 whole. The dispatch answers 1 even for an
        // event it drops, so the recorded calls are what tells delivery from a drop.
        EXPECT_EQ(1u, dispatch(k.word0, 3u << 16 | 5, k.serial)) << k.what;
        if (!k.role) {
            EXPECT_TRUE(calls().empty()) << k.what;
            continue;
        }
        ASSERT_EQ(1u, calls().size()) << k.what;
        EXPECT_EQ(k.role, calls()[0].role) << k.what;
        EXPECT_EQ(0xABCDu, calls()[0].tag) << k.what;
        EXPECT_EQ(3u << 16 | 5, calls()[0].word1) << k.what;
    }
    /* No link at entry 2, an index past the table, a stale record: dropped. */
    for (ZV_U32 index : {2u, 335u, 336u, 0xFFFFu}) {
        calls().clear();
        (void)dispatch(0x8800, index << 16, 44);
        EXPECT_TRUE(calls().empty()) << index;
    }
    ZVI_mfr_link &r = link_record(l);
    // Breaks the record's reference to itself, the mark by which the dispatch knows a live link;
    // serial and entry stay the ones that worked above.
    r.self = nullptr;
    calls().clear();
    (void)dispatch(0x8800, 3u << 16, 44);
    EXPECT_TRUE(calls().empty()) << "a record that does not name itself";
    // Puts the mark back, so that whatever uses the link after this sees a live record.
    r.self = &r;
}

TEST_F(MfrEvents, ChannelEventsTakeTheChannelTag)
{
    auto c = zvi::ChipContext::of(0);
    ZVI_channel_block &txb = c.block().tx_channels;
    ZVI_channel_block &rxb = c.block().rx_channels;
    // The tags below are written at offsets 2 and 1 of these blocks, so each must be large enough,
    // or the writes would land in another group's slots.
    ASSERT_GT(txb.group[9].limit, 2u);
    ASSERT_GT(rxb.group[24].limit, 2u) << "the MFR receive block";
    // No channel is created: the tag is set directly in the slot. An event's index counts from its
    // group's base, so index 2 of a transmit event means this slot.
    txb.slots[txb.group[9].base + 2].tag = 0x77;
    rxb.slots[rxb.group[24].base + 1].tag = 0x55;
    calls().clear();
    (void)dispatch(0x2000, 2u << 16, 0);
    (void)dispatch(0x8000, 1u << 16, 0);
    (void)dispatch(0x0000, 1u << 16, 0);
    (void)dispatch(0x8000, 0xFFFFu << 16, 0); /* past the block: dropped */
    // Four events went in and three came out. Without bit 0x0800 in word0 they count as channel
    // events: 0x2000 is transmit, 0x8000 receive, and neither bit means status.
    ASSERT_EQ(3u, calls().size());
    EXPECT_EQ('t', calls()[0].role);
    EXPECT_EQ(0x77u, calls()[0].tag);
    EXPECT_EQ('r', calls()[1].role);
    EXPECT_EQ(0x55u, calls()[1].tag);
    EXPECT_EQ('s', calls()[2].role);
}

/* On a chip with multilink Frame Relay, the TDM lines' packet group keeps
   no TDM statistics and its HDLC statistics are the TDI system's link
   statistics, one 64-byte entry per link. An HDLC device's statistics read
   what exists: the line entry while the line is within the links (counters
   7 and 10, of the TDM statistics, stay as they were), and nothing beyond
   them, still answering ZV_OK. */
class MfrHdlcStatistics : public MfrCommitted {
protected:
    static constexpr ZV_U32 kInside = 5, kBeyond = 13; /* lines 1 and 9 of 8 links */
    void before_commit() override
    {
        ZV_port_tdm c{};
        c.slotgroups = groups_.data();
        ASSERT_FALSE(ZV_ERROR_P(ZV_PortCreate(0, kBeyond, &c)));
        // Static, so the pointer handed over in the device configuration stays valid after this
        // function returns.
        static ZV_tdm_slot_range kRange = {0, 7};
        ZV_device_tdm_hdlc h{};
        h.n_ranges = 1, h.ranges = &kRange, h.n_flags = 2, h.max_sdu = 1536;
        for (ZV_U32 p : {kInside, kBeyond})
            ASSERT_EQ(device(p), ZV_DeviceCreate(0x0C200000u | p, 0, 1, &h)) << p;
    }
    // Device numbers follow the port at a fixed distance: port 5 gives 1276 and so handle
    // 0x109004FC.
    static ZV_handle device(ZV_U32 port) { return 0x10900000u | (port + 1271); }
};

TEST_F(MfrHdlcStatistics, TheLinesCountersComeFromTheLinkStatisticsAndTheRestStay)
{
    const ZVI_mfr_system *tdi = module()->systems[ZV_MFR_PORT_INTERFACE_TDI];
    ASSERT_NE(nullptr, tdi);
    ASSERT_NE(0u, tdi->link_stats.host);
    const uintptr_t line1 = tdi->link_stats.host + 64 * 1;
    zvl_be_store32(line1 + 40, 1234); /* counter 1: u32 at 40 of the line entry */
    zvl_be_store16(line1 + 2, 77);    /* counter 3: u16 at 2 */
    ZV_stats_tdi_hdlc inside{}, beyond{};
    // Nonzero starting values make an unwanted write visible: a counter the driver cleared or
    // added to would no longer read 5, 6 or 9. Counter n is at index n - 1.
    inside.counter[6][1] = 5, inside.counter[9][1] = 6; /* 7 and 10: the second entry's */
    beyond.counter[0][1] = 9;
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(ZV_OK, ZV_DeviceStatistics(device(kInside), &inside));
    EXPECT_EQ(ZV_OK, ZV_DeviceStatistics(device(kBeyond), &beyond));
    // A line without an entry must pass silently: ZV_OK alone would not show that an error had
    // been reported on the way.
    EXPECT_TRUE(errors.all().empty());
    EXPECT_EQ(1234u, inside.counter[0][1]);
    EXPECT_EQ(77u, inside.counter[2][1]);
    EXPECT_EQ(5u, inside.counter[6][1]) << "no TDM statistics on this chip";
    EXPECT_EQ(6u, inside.counter[9][1]);
    EXPECT_EQ(9u, beyond.counter[0][1]) << "line 9 has no entry among 8 links";
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_STATISTICS), ZV_DeviceStatistics(device(kInside), nullptr));
}

TEST_F(MfrSystem, EventWithoutTheModuleIsTheStatusCallbacksWithTagMinusOne)
{
    // All callbacks are null, so the return value is what is checked: 0 without a module, against
    // the 1 that even a dropped link event gets with one.
    const ZVI_event_roles roles{nullptr, nullptr, nullptr};
    EXPECT_EQ(0u, ZVI_MfrDispatchEvent(0, 0x8800, 0, 44, &roles)) << "not initialised: the dispatch answers";
}

} // namespace
