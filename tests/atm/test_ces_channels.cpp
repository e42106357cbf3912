// Circuit-emulation channels on the real ATM, adaptation and transparent rows:
// an AAL1 channel of the ATM device on TDM port 5 joined with a transparent
// channel of a CES device on TDM port 6 over one ring of a CES queue node.
// The rings and entries of both directions, the CDV cell, the refusals that
// leave the node's pools untouched, modify, and the commit's areas, also
// when a UTOPIA port serves the chip's circuit emulation.
#include <deque>
#include <functional>
#include <vector>

#include "atm/atm_channel_fixture.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "layer_2/atm/aal/zvi_aal1.h"
#include "layer_2/atm/aal/zvi_ces.h"
#include "layer_2/trans/zvi_trans.h"
#include "support/error_capture.h"
#include "zdrv_aal1.h"
#include "zdrv_trans.h"
#include "zdrv_upi.h"
#include "zvl_access.h"

namespace {

std::uint32_t ces_be32(uintptr_t a) { return zvl_be_load32(a); }

// Each test calls ready_ces first, then makes an AAL1 channel and a transparent channel of
// opposite directions and joins them with ZV_CesChannelCreate. The helpers that return records
// dereference them unchecked, so their handles must be live.
class CesChannelTest : public AtmChannelTest {
protected:
    static constexpr ZV_U32 kTransPort = 6;
    static constexpr ZV_U8 kLine = kTransPort - 4; /* the transparent channel's line: its port number */
    static constexpr ZV_U16 kBds = 8;              /* BDs per ring of the node's BD pool */

    // The device index is 6 + 1287 = 1293, which makes the handle 0x1160050D. trans_word looks the
    // device up by the same index.
    static ZV_handle trans_device() { return 0x11600000u | (kTransPort + 1287); }

    /* The ATM device with AAL1 channels, a CES node, and TDM port 6 with a
       structured CES device over its 32 slots; committed. */
    ::testing::AssertionResult ready_ces(ZV_U8 device_mode = 3, ZV_U8 ttm = 0)
    {
        context_ = [](ZV_context &c) { c.bus_bank[7] = ZV_bus_bank{2, 0}; };
        Setup s;
        s.aal1 = 4;
        // The steps depend on each other: the node needs both pools' handles, the device needs the
        // port. Each failure returns at once, so ready reports the first step that went wrong.
        s.before_commit = [this, device_mode, ttm]() -> ZV_status {
            ZV_pool_ring_data rings{4, kBds, 1, 0};
            ZV_pool_buffer_data buffers{64, 0, 256, 0, 3, 0};
            const ZV_handle bd = ZV_PoolCreate(0, ZV_POOL_RING_16, &rings);
            const ZV_handle buf = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &buffers);
            // A failed create returns its error in place of a handle, so the handle itself serves
            // as the status.
            if (ZV_ERROR_P(bd) || ZV_ERROR_P(buf))
                return ZV_ERROR_P(bd) ? bd : buf;
            ZV_qnode_ces q{};
            q.buffer_pool = buf, q.bd_pool = bd, q.attribute = 2, q.udp_buffers = 2;
            ces_qnode_ = ZV_QNodeCreate(0, ZV_QNODE_CES, &q);
            if (ZV_ERROR_P(ces_qnode_))
                return ces_qnode_;
            // The port configuration takes a pointer to the slot groups, so they are kept in a
            // member that outlives this lambda.
            groups_.push_back({{4, 8}, {0, 0}});
            ZV_port_tdm p{};
            p.slotgroups = groups_.back().data();
            p.ttm = ttm;
            for (ZV_U32 m = 0; m < 4; m++)
                p.trans_limits.tx[m] = p.trans_limits.rx[m] = 4;
            // A good create returns the port's handle, 0x0C200006 here. An error is passed on, and
            // any other value is turned into ZV_ERR_PORT so that it does not pass for success.
            if (ZV_status st = ZV_PortCreate(0, kTransPort, &p); st != (0x0C200000u | kTransPort))
                return ZV_ERROR_P(st) ? st : ZV_STATUS_OF(ZV_ERR_PORT);
            // With another ttm the list stays empty and the device is created with no slot ranges,
            // which is what the unframed line test uses.
            if (ttm == 0)
                ranges_ = {{0, 31}};
            ext_.tx_bus = 1, ext_.tx_global_bus = 1, ext_.rx_bus = 1, ext_.rx_second_bus = 2;
            ext_.rx_option_byte = 1;
            ZV_device_tdm_trans c{};
            c.n_ranges = static_cast<ZV_U16>(ranges_.size());
            c.ranges = ranges_.data();
            c.mode = device_mode;
            c.rx_cas_frames = 16;
            c.extension = &ext_;
            const ZV_handle d = ZV_DeviceCreate(0x0C200000u | kTransPort, 0, ZVI_DEV_TRANS, &c);
            if (ZV_ERROR_P(d))
                return d;
            // A test's own additions come last, when the pools, the node, the port and the device
            // exist, and still ahead of the commit.
            return more_before_commit_ ? more_before_commit_() : ZV_status{ZV_OK};
        };
        const auto r = ready(s);
        // The wheels are touched only after a successful setup; otherwise the failure is returned
        // as it is.
        if (r)
            shaped_wheels();
        return r;
    }

    ZV_ch_aal1 &aal1_config(ZV_U8 mode, ZV_U16 vci, ZV_U8 line = kLine)
    {
        // A deque does not move its elements when it grows, so references returned earlier stay
        // valid while a test builds several configurations.
        ZV_ch_aal1 &c = aal1_.emplace_back();
        c.vpi = 1, c.vci = vci;
        c.opmode = mode;
        // A structured channel gets a block of 4, matching the four slots of trans_channel; the
        // unstructured modes carry no block.
        c.struct_block = mode >= ZV_AAL1_STRUCTURED ? 4 : 0;
        c.shaping_type = ZV_ATM_SHAPING_CBR;
        c.shaping_params = &cbr_;
        c.shaping_group = ZV_ATM_NO_HIER_GROUP;
        c.tdm_line = line;
        return c;
    }
    // Direction 1 is transmit and 0 is receive. An AAL1 channel of 1 pairs with a transparent one
    // of 0 for TDM to ATM, and 0 with 1 for ATM to TDM.
    ZV_handle aal1_on_ces(ZV_U16 direction, ZV_ch_aal1 &c)
    {
        return ZV_ChannelCreate(0x55, device_handle(), ces_qnode_, direction, ZV_CHANNEL_AAL1, &c);
    }
    /* A transparent channel of four slots (1-4) in buffers of 32 bytes. */
    ZV_handle trans_channel(ZV_U16 direction)
    {
        // Every channel gets its own slot list in a deque, so the pointer in an earlier
        // configuration is not disturbed by a later call.
        slots_.push_back({1, 2, 3, 4});
        ZV_ch_trans c{};
        c.n_slots = 4;
        c.slots = slots_.back().data();
        c.rx_buffer_size = 32;
        return ZV_ChannelCreate(9, trans_device(), ces_qnode_, direction, ZVI_CH_TRANS, &c);
    }
    /* The channel's transparent entry (TGPT or RGPT) word k. */
    ZV_U32 trans_word(ZV_handle ch, ZV_U32 k)
    {
        // The entry's number is not in the handle, so it is searched for in the device's first
        // pool of the channel's direction. A pool word holds the channel index above its low byte,
        // and its position plus the pool's first gives the entry. Entries are 16 bytes: with first
        // 0 and a match at 2, word 2 lies at 32 + 8 = 40.
        const ZVI_tdi_trans_device *d = ZVI_RegistryDeviceTransGet(0, kTransPort + 1287);
        const bool tx = zvi::handle_class(ch) == ZVI_HANDLE_TX_CHANNEL;
        const ZVI_trans_tsat_pool *pools = tx ? d->res.tx_pool : d->res.rx_pool;
        // The low byte is tested as well because an unused word of 0 would otherwise match channel
        // index 0.
        for (ZV_U32 i = 0; pools[0].words && i < pools[0].count; i++)
            if ((pools[0].words[i] & 0xFF) && (pools[0].words[i] >> 8) == zvi::handle_index(ch))
                return ces_be32((tx ? d->res.tgpt_area : d->res.rgpt_area) + 16u * (pools[0].first + i) + 4 * k);
        // A miss marks the test as failed; the 0 merely lets it run on.
        ADD_FAILURE() << "no entry";
        return 0;
    }
    static ZVI_aal1_channel &aal1_record(ZV_handle ch)
    {
        return *ZVI_Aal1Channel(0, zvi::handle_class(ch) == ZVI_HANDLE_TX_CHANNEL ? 1u : 0u, zvi::handle_index(ch));
    }
    // Returned by reference to the live node, so bd_slot->free read through it before and after a
    // call shows what the call took.
    ZVI_qnode_ces &node() { return ZVI_RegistryQnodeGet(ces_qnode_)->body.ces; }
    // The length comes before the threshold here, the reverse of their order in ZV_ch_ces. The
    // interrupt mode defaults to 1, which is why tests that don't pass it expect 0x40000000 in the
    // BDs.
    static ZV_ch_ces ces(ZV_U8 opmode, ZV_U16 length, ZV_U16 threshold = 0, ZV_U32 cdvt = 0, ZV_U8 intmode = 1)
    {
        return ZV_ch_ces{intmode, opmode, threshold, length, 0, cdvt};
    }

    // Must be set before ready_ces is called, since it runs inside it.
    std::function<ZV_status()> more_before_commit_; /* after the CES device, before the commit */
    ZV_atm_shaping_pcr cbr_{1000, 100, 1000};
    // The deques and members from here on own what the create calls point to. Turning them into
    // vectors that grow would leave earlier configurations with dangling pointers.
    std::deque<ZV_ch_aal1> aal1_;
    std::deque<std::vector<ZV_U32>> slots_;
    std::deque<std::vector<ZV_tdm_slotgroup>> groups_;
    std::vector<ZV_tdm_slot_range> ranges_;
    ZV_device_tdm_trans_ces ext_{};
    ZV_handle ces_qnode_ = 0;
};

TEST_F(CesChannelTest, TheCommitLaysOutTheCellsAndCasAreasOfTdmLines)
{
    ASSERT_TRUE(ready_ces());
    const ZVI_aal1_module &m = *ZVI_Aal1Module(0);
    ASSERT_NE(0u, m.ces_area[0].bus);
    // A block of 512 bytes has room for 128 slots, as a cell takes 4 bytes.
    EXPECT_EQ(m.lines * 512u, m.ces_area[0].bytes) << "a CDV block per line";
    // Three lines of 32 bytes make a table of 96 bytes, and the frame area is twice that, 192
    // bytes.
    EXPECT_EQ(3u * 32u, m.ces_cas_table.bytes) << "TDM ports 4-6, no multiframes";
    EXPECT_EQ(2u * m.ces_cas_table.bytes, m.ces_cas_frames[0].bytes);
    for (ZV_U32 k = 0; k < m.ces_cas_frames[0].bytes; k++)
        ASSERT_EQ(0xFF, zvl_be_load8(m.ces_cas_frames[0].host + k)) << k;
    EXPECT_EQ(0u, m.ces_area[1].bus) << "no ZMUX devices";
    ASSERT_NE(nullptr, m.ces_line_flags);
    const ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(0);
    ASSERT_NE(nullptr, ta);
    /* the resource words carry the bus in their low bits */
    EXPECT_EQ(m.ces_cas_table.bus, ZVI_TaResBGet(ta, 119) & ~7u);
    EXPECT_EQ(m.ces_cas_frames[0].bus, ZVI_TaResBGet(ta, 115) & ~7u);
    EXPECT_EQ(m.ces_area[0].bus, ZVI_TaResBGet(ta, 116) & ~7u);
}

TEST_F(CesChannelTest, TdmToAtmSharesOneRingBetweenTheEntries)
{
    ASSERT_TRUE(ready_ces());
    const ZV_handle a = aal1_on_ces(1, aal1_config(ZV_AAL1_STRUCTURED, 40));
    ASSERT_FALSE(ZV_ERROR_P(a)) << std::hex << a;
    const ZV_handle t = trans_channel(0);
    ASSERT_FALSE(ZV_ERROR_P(t)) << std::hex << t;
    // Read after both channels exist, so the difference below is the ring alone.
    const ZV_U32 bd_free = node().bd_slot->free;
    // The 0x80 in the mode asks for the time count, which needs a cdvt other than 0; with 0 the
    // create is refused.
    ZV_ch_ces c = ces(0x80 | ZV_CES_MODE_PLAIN, 4, 0, 1000);
    ASSERT_EQ(ZV_OK, ZV_CesChannelCreate(a, t, ces_qnode_, &c));
    EXPECT_EQ(0, c.opmode) << "the time-count bit is taken off the caller's byte";
    // The pool counts blocks and not BDs, so a ring of four BDs costs one.
    EXPECT_EQ(bd_free - 1, node().bd_slot->free) << "one BD block";
    const ZVI_aal1_channel &ch = aal1_record(a);
    ASSERT_NE(nullptr, ch.ces_ring);
    const ZVI_ces_ring &ring = *static_cast<const ZVI_ces_ring *>(ch.ces_ring);
    EXPECT_EQ(4u, ring.length);
    // The AAL1 entry and the transparent entry both start at first_bus. That is the whole link
    // between the two channels: one side fills the BDs that the other empties.
    EXPECT_EQ(ring.first_bus, ces_be32(tcpt(a))) << "AAL1 TCPT word 0";
    EXPECT_EQ(0u, ces_be32(tcpt(a) + 8) & 0x40u) << "TCPT word 2 bit 6 marks ZMUX rings only";
    EXPECT_EQ(ces_be32(tcpt(a) + 8), ch.word2) << "and its copy";
    EXPECT_EQ(ring.first_bus, trans_word(t, 0)) << "the transparent receive entry";
    for (ZV_U32 b = 0; b < 4; b++) {
        SCOPED_TRACE(b);
        const uintptr_t bd = ring.first + 16u * b;
        // Word 0 of a BD is the bus address of the next one, 16 bytes on. The modulo closes the
        // ring: for b = 3 the link is (3 + 1) % 4 = 0, the first BD.
        EXPECT_EQ(ring.first_bus + ((b + 1) % 4) * 16u, ces_be32(bd));
        // The length is the transparent channel's rx_buffer_size of 32. From ATM to TDM it is the
        // frame of four slots instead.
        EXPECT_EQ(0x40000000u | 32u, ces_be32(bd + 4)) << "interrupt bit and the channel's buffer size";
    }
    EXPECT_EQ(0u, ch.cdv_cell) << "no CDV cell from TDM to ATM";
    ZV_S16 cdv = 0;
    zdrv_test::ErrorCapture errors;
    // A cell exists for the direction from ATM to TDM only, so both handles of this pair are
    // refused.
    EXPECT_EQ(err(ZV_ERR_CHANNEL), ZV_CesChannelGetCDV(a, &cdv));
    EXPECT_EQ(err(ZV_ERR_CHANNEL), ZV_CesChannelGetCDV(t, &cdv)) << "nor on its transparent side";
    // The call fails because the AAL1 channel already holds a ring, and it must do so without
    // taking a second block from the pool.
    EXPECT_EQ(err(ZV_ERR_CES_CHANNEL), ZV_CesChannelCreate(a, t, ces_qnode_, &c)) << "one ring per channel";
    EXPECT_EQ(bd_free - 1, node().bd_slot->free);
    /* The AAL1 delete gives the ring back. */
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(a));
    EXPECT_EQ(bd_free, node().bd_slot->free);
}

TEST_F(CesChannelTest, AtmToTdmWithAFillThresholdAndTheCdvCell)
{
    ASSERT_TRUE(ready_ces());
    const ZV_handle a = aal1_on_ces(0, aal1_config(ZV_AAL1_STRUCTURED, 41));
    ASSERT_FALSE(ZV_ERROR_P(a)) << std::hex << a;
    const ZV_handle t = trans_channel(1);
    ASSERT_FALSE(ZV_ERROR_P(t)) << std::hex << t;
    // Word 3 is saved before the join, so the comparison shows that the line is added, 2 << 28 =
    // 0x20000000, and the other bits are kept.
    const ZV_U32 rcpt3 = ces_be32(rcpt(a) + 12);
    ZV_ch_ces c = ces(ZV_CES_MODE_ADAPTIVE, 6, 5);
    ASSERT_EQ(ZV_OK, ZV_CesChannelCreate(a, t, ces_qnode_, &c));
    const ZVI_aal1_channel &ch = aal1_record(a);
    const ZVI_ces_ring &ring = *static_cast<const ZVI_ces_ring *>(ch.ces_ring);
    EXPECT_EQ(ring.first_bus, ces_be32(rcpt(a)));
    EXPECT_NE(0u, ces_be32(rcpt(a) + 8) & 0x1000u) << "fill-level timing";
    EXPECT_EQ(rcpt3 | ZV_U32{kLine} << 28, ces_be32(rcpt(a) + 12)) << "the line in word 3";
    EXPECT_EQ(ring.first_bus, trans_word(t, 0));
    EXPECT_EQ(0xC00u, trans_word(t, 2) & 0xC00u) << "the transparent entry's CES mode bits";
    /* The cell of the line's first slot: line x 512 + slot x 4. */
    const ZVI_aal1_module &m = *ZVI_Aal1Module(0);
    EXPECT_EQ(m.ces_area[0].host + kLine * 512u + 1u * 4u, ch.cdv_cell);
    // The cell is two halfwords: the measured CDV first and the threshold at offset 2.
    EXPECT_EQ(5u, zvl_be_load16(ch.cdv_cell + 2)) << "the threshold";
    for (ZV_U32 b = 0; b < 6; b++)
        EXPECT_EQ(0x40000000u | 4u, ces_be32(ring.first + 16u * b + 4)) << "a frame of four slots per BD";
    // The block may hold more BDs than the six that are linked, and those beyond the ring are set
    // up in the same way.
    for (ZV_U32 b = 0; b < ring.block; b++) {
        EXPECT_EQ(0x40000000u | 4u, ces_be32(ring.first + 16u * b + 4)) << "every BD of the block: " << b;
        EXPECT_EQ(1u, ces_be32(ring.first + 16u * b + 8) >> 24) << "the channel's first slot in every BD's word 2: " << b;
    }
    // The test plays the hardware's part and writes the CDV itself. A negative value shows that it
    // is read as signed: 0xFFFD has to come back as -3 and not as 65533.
    zvl_be_store16(ch.cdv_cell, static_cast<ZV_U16>(-3));
    ZV_S16 cdv = 0;
    ASSERT_EQ(ZV_OK, ZV_CesChannelGetCDV(a, &cdv));
    EXPECT_EQ(-3, cdv);
    /* Either side of the channel answers with the same cell. */
    cdv = 0;
    // The value was cleared just before, so this answer cannot be left over from the first call.
    ASSERT_EQ(ZV_OK, ZV_CesChannelGetCDV(t, &cdv));
    EXPECT_EQ(-3, cdv);
    /* Once the AAL1 side is gone the transparent channel has no cell. */
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(a));
    zdrv_test::ErrorCapture errors;
    // The transparent channel finds its cell through the AAL1 channel it was joined with, so it
    // has none once that is deleted.
    EXPECT_EQ(err(ZV_ERR_CHANNEL), ZV_CesChannelGetCDV(t, &cdv));
}

TEST_F(CesChannelTest, ATransparentChannelMadeAfterTheCesChannelsOwnHasNoCdvCell)
{
    ASSERT_TRUE(ready_ces());
    const ZV_handle a = aal1_on_ces(0, aal1_config(ZV_AAL1_STRUCTURED, 47));
    ASSERT_FALSE(ZV_ERROR_P(a)) << std::hex << a;
    const ZV_handle t = trans_channel(1);
    ASSERT_FALSE(ZV_ERROR_P(t)) << std::hex << t;
    ZV_ch_ces c = ces(ZV_CES_MODE_ADAPTIVE, 6, 5);
    ASSERT_EQ(ZV_OK, ZV_CesChannelCreate(a, t, ces_qnode_, &c));
    /* The transparent side goes; the AAL1 side and its cell stay. Channels
       are made and deleted until one takes the old channel's handle: it is
       part of no circuit-emulation channel. */
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(t));
    // 0 means that no channel has been made yet, so the first pass deletes nothing. After that
    // each pass deletes the last channel before making the next, until the handle equals t. The
    // limit of 4096 keeps the loop finite if the handle does not come back.
    ZV_handle t2 = 0;
    for (int i = 0; i < 4096 && t2 != t; i++) {
        if (t2) {
            ASSERT_EQ(ZV_OK, ZV_ChannelDelete(t2));
        }
        t2 = trans_channel(1);
        ASSERT_FALSE(ZV_ERROR_P(t2)) << std::hex << t2;
    }
    // Without this check the refusal below would prove little, as a handle with a new value was
    // not part of any pair to begin with.
    ASSERT_EQ(t, t2) << "the handle comes round again";
    ZV_S16 cdv = 0;
    zdrv_test::ErrorCapture errors;
    // A pairing remembered by handle value alone would give this new channel the cell of the one
    // that had the handle before it.
    EXPECT_EQ(err(ZV_ERR_CHANNEL), ZV_CesChannelGetCDV(t2, &cdv));
    ASSERT_EQ(ZV_OK, ZV_CesChannelGetCDV(a, &cdv)) << "the AAL1 side keeps its cell";
}

TEST_F(CesChannelTest, RefusalsTakeNothingFromTheNode)
{
    ASSERT_TRUE(ready_ces());
    // One channel of each kind is made up front, so each case can combine them wrongly without
    // creating anything that would change the pool counts.
    const ZV_handle tx = aal1_on_ces(1, aal1_config(ZV_AAL1_STRUCTURED, 42));
    const ZV_handle rx = aal1_on_ces(0, aal1_config(ZV_AAL1_STRUCTURED, 43));
    const ZV_handle other_line = aal1_on_ces(0, aal1_config(ZV_AAL1_STRUCTURED, 44, kLine + 1));
    const ZV_handle on_host = create(0, ZV_CHANNEL_AAL1, &aal1_config(ZV_AAL1_STRUCTURED, 45));
    const ZV_handle trx = trans_channel(0), ttx = trans_channel(1);
    for (ZV_handle h : {tx, rx, other_line, on_host, trx, ttx})
        ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    // The configuration is not const, because the create takes it by pointer and may write to it.
    // In each row one thing is wrong and the rest would pass: kBds + 1 = 9 is one more than a ring
    // of the pool has, and 0x81 is mode 1 with the time count but a cdvt of 0.
    struct Case {
        const char *what;
        ZV_handle aal1, trans, node;
        ZV_ch_ces config;
        ZV_U32 code;
    } cases[] = {
        {"both transmit", tx, ttx, ces_qnode_, ces(0, 4), ZV_ERR_CES_CHANNEL},
        {"AAL1 with AAL1", tx, rx, ces_qnode_, ces(0, 4), ZV_ERR_CES_CHANNEL},
        {"adaptive towards ATM", tx, trx, ces_qnode_, ces(1, 4, 2), ZV_ERR_CES_OPMODE},
        {"a host node", rx, ttx, qnode_, ces(0, 4), ZV_ERR_QNODE},
        {"time count without cdvt", rx, ttx, ces_qnode_, ces(0x81, 4, 2, 0), ZV_ERR_CES_TIME_CDVT_ZERO},
        {"another line", other_line, ttx, ces_qnode_, ces(0, 4), ZV_ERR_CES_AAL1_TDM_INVALID},
        {"no ring length", rx, ttx, ces_qnode_, ces(0, 0), ZV_ERR_CESCH_RING_LENGTH_EXCEED},
        {"beyond the pool's rings", rx, ttx, ces_qnode_, ces(0, kBds + 1), ZV_ERR_CESCH_RING_LENGTH_EXCEED},
        {"threshold beyond the ring size", rx, ttx, ces_qnode_, ces(1, 4, kBds + 1), ZV_ERR_CES_THRESHOLD},
        {"mode 2 on a structured channel", rx, ttx, ces_qnode_, ces(2, 4, 2), ZV_ERR_CES_OPMODE},
        {"an AAL1 channel on a host node", on_host, ttx, ces_qnode_, ces(0, 4), ZV_ERR_CES_CHANNEL},
    };
    // Both counts are read once and compared after every case, so a block lost by one refusal is
    // seen at once and not hidden by a later one.
    const ZV_U32 bd_free = node().bd_slot->free, buffer_free = node().buffer_slot->free;
    // Word 2 of the receive entry is where a join sets the fill-level bit, so a change here would
    // betray a refusal that came after writing had begun.
    const ZV_U32 entry = ces_be32(rcpt(rx) + 8);
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(c.code), ZV_CesChannelCreate(c.aal1, c.trans, c.node, &c.config));
        EXPECT_EQ(bd_free, node().bd_slot->free);
        EXPECT_EQ(buffer_free, node().buffer_slot->free);
        EXPECT_EQ(entry, ces_be32(rcpt(rx) + 8));
    }
    zdrv_test::ErrorCapture errors;
    // The feature is switched off for a single call and has to be on again before the null pointer
    // check and the final create.
    feature(24, false);
    ZV_ch_ces c = ces(0, 4);
    EXPECT_EQ(err(ZV_ERR_DPS_FEATURE_UNAVAILABLE), ZV_CesChannelCreate(rx, ttx, ces_qnode_, &c));
    feature(24, true);
    EXPECT_EQ(err(ZV_ERR_NULL_PTR), ZV_CesChannelCreate(rx, ttx, ces_qnode_, nullptr));
    // The receive channel went through most of the refused pairs. That it can still be joined
    // shows that none of them left it marked as part of a circuit-emulation channel.
    EXPECT_EQ(ZV_OK, ZV_CesChannelCreate(rx, ttx, ces_qnode_, &c)) << "the same channels pass afterwards";
}

TEST_F(CesChannelTest, ModifyRelinksTheRingAndChecksBeforeWriting)
{
    ASSERT_TRUE(ready_ces());
    const ZV_handle a = aal1_on_ces(0, aal1_config(ZV_AAL1_STRUCTURED, 46));
    const ZV_handle t = trans_channel(1);
    ASSERT_FALSE(ZV_ERROR_P(a));
    ASSERT_FALSE(ZV_ERROR_P(t));
    // The ring starts with six BDs in the plain mode, so the modify below has a mode bit to set
    // and links to shorten.
    ZV_ch_ces c = ces(ZV_CES_MODE_PLAIN, 6);
    ASSERT_EQ(ZV_OK, ZV_CesChannelCreate(a, t, ces_qnode_, &c));
    ZVI_aal1_channel &ch = aal1_record(a);
    const ZVI_ces_ring &ring = *static_cast<const ZVI_ces_ring *>(ch.ces_ring);
    EXPECT_EQ(0u, ces_be32(rcpt(a) + 8) & 0x1000u);

    /* The mode, a threshold and a shorter ring at once. */
    c = ces(ZV_CES_MODE_ADAPTIVE, 3, 2, 0, 0);
    ASSERT_EQ(ZV_OK, ZV_CesChannelModify(a, t, ZV_CES_MOD_OPMODE | ZV_CES_MOD_RING_LENGTH | ZV_CES_MOD_THRESHOLD, &c));
    // The ring is changed in place: the reference taken before the modify still describes it, and
    // its first BD keeps its address.
    EXPECT_EQ(3u, ring.length);
    // With three BDs the last is number 2, at 2 x 16 = 32 bytes, and its link must skip the BDs
    // that dropped out.
    EXPECT_EQ(ring.first_bus, ces_be32(ring.first + 2 * 16u)) << "BD 3 links back to the first";
    EXPECT_EQ(ring.first_bus + 16u, ces_be32(ring.first)) << "BD 1 to BD 2";
    EXPECT_NE(0u, ces_be32(rcpt(a) + 8) & 0x1000u);
    EXPECT_EQ(0xC00u, trans_word(t, 2) & 0xC00u);
    EXPECT_EQ(2u, zvl_be_load16(ch.cdv_cell + 2));
    EXPECT_EQ(ring.first_bus, ces_be32(rcpt(a))) << "the entry rewritten from the copies";
    EXPECT_EQ(ring.first_bus, trans_word(t, 0));

    c.intmode = 0;
    // This time the mask names the interrupt mode, so bit 30 of word 1 is cleared in the ring's
    // three BDs.
    ASSERT_EQ(ZV_OK, ZV_CesChannelModify(a, t, ZV_CES_MOD_INTMODE, &c));
    for (ZV_U32 b = 0; b < ring.length; b++)
        EXPECT_EQ(0u, ces_be32(ring.first + 16u * b + 4) & 0x40000000u) << b;

    zdrv_test::ErrorCapture errors;
    /* A refusal in the call leaves what came before it in the mask unwritten. */
    c = ces(ZV_CES_MODE_PLAIN, kBds + 1);
    EXPECT_EQ(err(ZV_ERR_CESCH_RING_LENGTH_EXCEED),
              ZV_CesChannelModify(a, t, ZV_CES_MOD_OPMODE | ZV_CES_MOD_RING_LENGTH, &c));
    // The mode alone would have been accepted. Had it been written as soon as it was checked, this
    // bit would be clear after a call that failed.
    EXPECT_NE(0u, ces_be32(rcpt(a) + 8) & 0x1000u) << "still fill-level timing";
    EXPECT_EQ(3u, ring.length);
    c = ces(ZV_CES_MODE_ADAPTIVE, 3, kBds + 1);
    // Fields that the mask leaves out are ignored, so the threshold of 9 is what gets this call
    // refused.
    EXPECT_EQ(err(ZV_ERR_CES_THRESHOLD), ZV_CesChannelModify(a, t, ZV_CES_MOD_THRESHOLD, &c));
    EXPECT_EQ(2u, zvl_be_load16(ch.cdv_cell + 2));
    /* TDM ports have no time-counter exemption: an enabled channel refuses every mask. */
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(t));
    c = ces(ZV_CES_MODE_PLAIN, 3, 0, 1000);
    EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ZV_CesChannelModify(a, t, ZV_CES_MOD_TIME_COUNTER, &c));
    EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ZV_CesChannelModify(a, t, ZV_CES_MOD_INTMODE, &c));
}

TEST_F(CesChannelTest, ModeTwoMarksTheUnframedLine)
{
    /* An unchannelised port: its unstructured device carries one unframed line. */
    ASSERT_TRUE(ready_ces(2, 1));
    // Mode 2 needs an unframed line. This stops the test early if the setup did not give one, so
    // that later refusals are not put down to the wrong cause.
    ASSERT_EQ(1u, ZVI_RegistryDeviceTransGet(0, kTransPort + 1287)->res.unframed);
    const ZV_handle a = aal1_on_ces(0, aal1_config(ZV_AAL1_UNSTRUCTURED, 47));
    const ZV_handle framed_one = aal1_on_ces(0, aal1_config(ZV_AAL1_UNSTRUCTURED_1, 48));
    ASSERT_FALSE(ZV_ERROR_P(a)) << std::hex << a;
    // No slots are listed, as the device has no slot ranges and the channel takes the unframed
    // line as a whole.
    ZV_ch_trans tc{};
    tc.rx_buffer_size = 32;
    const ZV_handle t = ZV_ChannelCreate(9, trans_device(), ces_qnode_, 1, ZVI_CH_TRANS, &tc);
    ASSERT_FALSE(ZV_ERROR_P(t)) << std::hex << t;
    ZVI_aal1_module &m = *ZVI_Aal1Module(0);
    ZV_ch_ces c = ces(ZV_CES_MODE_TIMING_2, 4, 3);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CES_OPMODE), ZV_CesChannelCreate(framed_one, t, ces_qnode_, &c))
            << "mode 2 needs an AAL1 channel of mode 0";
        // The pair is now a valid one, so the error can come from the feature alone. It is
        // switched on again for the create that has to succeed.
        feature(70, false);
        EXPECT_EQ(err(ZV_ERR_DPS_FEATURE_UNAVAILABLE), ZV_CesChannelCreate(a, t, ces_qnode_, &c));
        feature(70, true);
    }
    ASSERT_EQ(ZV_OK, ZV_CesChannelCreate(a, t, ces_qnode_, &c));
    // The flags are kept by line, not by channel, so they must be cleared again when the channel
    // leaves mode 2.
    EXPECT_EQ(ZVI_CES_LINE_MODE_2, m.ces_line_flags[kLine]);
    // There is no first slot to choose, so the cell is the first of the line's block, at 2 x 512 =
    // 1024 bytes.
    EXPECT_EQ(m.ces_area[0].host + kLine * 512u, aal1_record(a).cdv_cell) << "the line's slot 0";
    c = ces(ZV_CES_MODE_PLAIN, 4);
    ASSERT_EQ(ZV_OK, ZV_CesChannelModify(a, t, ZV_CES_MOD_OPMODE, &c));
    EXPECT_EQ(0u, m.ces_line_flags[kLine]) << "leaving mode 2 on a mode-0 channel";
}

TEST_F(CesChannelTest, AUtopiaPortServingTheChipPublishesTheTdmLinesAreasInItsBlock)
{
    /* UTOPIA port 1 (an ATM port) serves chip 0's circuit emulation. */
    ZV_port_atm_limits limits{};
    // The port configuration reaches these locals by pointer, and the lambda captures them by
    // reference. That holds because the lambda runs inside ready_ces, while they are still in
    // scope.
    limits.limit[0] = limits.limit[1] = 8;
    ZV_port_pkt_limits pkt{4, 4, 0, 0, 0};
    ZV_port_upi_atm_ext atm_ext{0, 50000000u, &limits, 0, 0, 1, 0};
    ZV_port_upi_packet_ext pkt_ext{0, 0, &pkt};
    ZV_port_upi_iw_ext iw{0, 0, {0, 0, 0}};
    ZV_port_upi upi{};
    upi.tx_characteristics = upi.rx_characteristics = ZV_UPI_MULTI_PHY;
    upi.atm_ext = &atm_ext, upi.packet_ext = &pkt_ext, upi.iw_ext = &iw;
    more_before_commit_ = [&]() -> ZV_status {
        // A good create answers with the port's handle, 0x0C100001 for port 1. The lambda turns
        // that into ZV_OK, passes an error on and makes ZV_ERR_PORT of anything else.
        const ZV_status h = ZV_PortCreate(0, 1, &upi);
        return h == 0x0C100001u ? ZV_status{ZV_OK} : ZV_ERROR_P(h) ? h : ZV_STATUS_OF(ZV_ERR_PORT);
    };
    ASSERT_TRUE(ready_ces());
    const ZVI_aal1_module &m = *ZVI_Aal1Module(0);
    const ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(0);
    const ZVI_atm_srts &srts = zvi::find<zvi::slot::Atm>(0)->srts[1];
    // The SRTS table's address is compared further down, so the port's devices must have been
    // committed first.
    ASSERT_EQ(1u, srts.committed & 1u) << "the port's SRTS devices";
    // If the areas had not been allocated, the comparisons below could pass with 0 on both sides.
    ASSERT_NE(0u, m.ces_cas_table.bus);
    const ZVI_ces_upi_group &g = m.ces_upi[0][1];
    // Comparing two vectors checks the four addresses at once and prints both lists if one
    // differs. The order must be the same on either side.
    EXPECT_EQ((std::vector<ZV_U32>{m.ces_area[0].bus, m.ces_cas_frames[0].bus, m.ces_cas_table.bus, srts.table.bus}),
              (std::vector<ZV_U32>{g.ces_area, g.cas_frames, g.cas_table, g.srts}));
    for (ZV_U32 p : {0u, 2u, 3u}) {
        const ZVI_ces_upi_group &none = m.ces_upi[0][p];
        // The OR is 0 only if all four addresses are 0, so the other ports have nothing published
        // for them.
        EXPECT_EQ(0u, none.ces_area | none.cas_frames | none.cas_table | none.srts) << "port " << p;
    }
    /* port 1's block is block 1: resources 58 and 60 */
    EXPECT_EQ(m.ces_cas_frames[0].bus, ZVI_TaResBGet(ta, 32 + 26) & ~7u);
    EXPECT_EQ(m.ces_area[0].bus, ZVI_TaResBGet(ta, 32 + 28) & ~7u);
    EXPECT_EQ(srts.table.bus, ZVI_TaResBGet(ta, 117) & ~7u);
    // The TDM lines' own resources still hold the same addresses, so the port's block is a further
    // copy and does not replace them.
    EXPECT_EQ(m.ces_area[0].bus, ZVI_TaResBGet(ta, 116) & ~7u);
    EXPECT_EQ(m.ces_cas_table.bus, ZVI_TaResBGet(ta, 119) & ~7u);
}

} // namespace
