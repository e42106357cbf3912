// Circuit emulation from ATM to a ZMUX framer line on the real module table:
// a receive AAL1 channel of the ATM device on TDM port 5 joined with the
// transmit transparent channel of a ZMUX transparent device (UPI port 0 in
// ZMUX mode with circuit emulation) over a ring of a CES queue node. The
// commit's areas of a UTOPIA port that serves the chip's circuit emulation,
// made by the commit or placed by the port's peripheral data.
#include <deque>
#include <functional>
#include <vector>

#include "core/memory/zvi_memory.h"
#include "core/zvi_channel.h"
#include "core/zvi_node.h"
#include "core/features/zvi_dps.h"
#include "core/zvi_pool.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "layer_2/atm/aal/zvi_aal1.h"
#include "layer_2/atm/aal/zvi_ces.h"
#include "layer_2/trans/zvi_trans_zmux.h"
#include "support/error_capture.h"
#include "upi_atm/upi_atm_fixture.h"
#include "zdrv_aal1.h"
#include "zdrv_atm_channel.h"
#include "zdrv_channel.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"
#include "zdrv_system.h"
#include "zdrv_tdm.h"
#include "zdrv_trans.h"
#include "zdrv_zmux_trans.h"

namespace {

// The tests share one bring-up. A test first changes fixture members or sets before_commit_, then
// calls ready(), which runs from system start through ports, devices, pools and the CES node to
// the commit. After that the helpers make channels, and the checks read table entries and
// registers straight from memory. Settings meant for the commit must therefore be in place before
// ready() is called.
class CesZmuxTest : public UpiAtmTest {
protected:
    static constexpr ZV_U32 kAtmPort = 5;
    static constexpr ZV_U16 kDs1 = 1;   /* the framer line of the transparent device */
    static constexpr ZV_U16 kBds = 8;

    ZV_context default_context() override
    {
        ZV_context ctx = UpiAtmTest::default_context();
        ctx.bus_bank[37] = ZV_bus_bank{2, 0};
        ctx.max_qnodes = 4;
        ctx.max_pools = 8;
        return ctx;
    }
    // The port number plus 1255 gives the index, so port 5 is 1260 (0x4EC) and the handle is
    // 0x104004EC. ready() compares the created device with this value, which lets aal1_rx()
    // recompute it instead of storing it.
    static ZV_handle atm_device() { return 0x10400000u | (kAtmPort + 1255); }
    // The shift binds tighter than the OR, so the phy takes the low 11 bits: (0, 2) gives 2 and
    // (1, 2) would give 2050.
    static ZV_U32 line_of(ZV_U32 device, ZV_U32 phy) { return device << 11 | phy; }
    /* Withdraws (or offers again) firmware feature f on every engine group. */
    static void firmware_feature(ZV_U32 f, bool on)
    {
        // Feature 93 is bit 29 of word 2, so a bitmap of fewer than three words is skipped, as is
        // a group without a firmware record. The other bits of the word are kept, which lets a
        // later call with on = true restore the earlier state of a feature that was present.
        for (ZV_U32 g = 0; g < 4; g++)
            if (ZVI_firmware_image_record *r = zvi::find<zvi::slot::Zelhive>(0, g))
                if (r->feature_bitmap && r->bitmap_words > f / 32)
                    r->feature_bitmap[f / 32] = on ? r->feature_bitmap[f / 32] | 1u << (f % 32)
                                                   : r->feature_bitmap[f / 32] & ~(1u << (f % 32));
    }

    /* ZMUX port 0 with six circuit-emulation devices over four lines, the
       ATM device of TDM port 5 with two AAL1 channels a direction, a CES
       node on virtual bus 37's bus; committed. */
    ::testing::AssertionResult ready()
    {
        // The capability is set between the system start and the first port creation, and a
        // failure of either step is reported under the same message.
        if (!atm_up() || ZVI_CapabilitySetIndexed(0, ZVI_CAP_UPI_QBX2, 0, 1) != ZV_OK)
            return ::testing::AssertionFailure() << "ZV_SysInit";
        atm_limits_.limit[8] = 0;
        atm_.lookup_mode = 1;
        // The extension is a member, not a local, because the port configuration carries only a
        // pointer to it.
        ext_ = ZV_port_upi_zmux_ext{1536, ZVI_ZMUX_TRANS_FLAG_CES | ZVI_ZMUX_TRANS_FLAG_CAS, 6, 4};
        ZV_port_upi c = config(8, 0, ZV_UPI_PARITY);
        c.zmux_ext = &ext_;
        if (ZV_PortCreate(0, 0, &c) != handle(0))
            return ::testing::AssertionFailure() << "ZMUX port";
        slots_ = {{1, 24}, {0, 0}};
        ZV_port_tdm p{};
        p.slotgroups = slots_.data();
        p.atm_limits.limit[0] = p.atm_limits.limit[1] = 4;
        // No test holds more than two receive AAL1 channels on this device at a time; the CAS test
        // deletes one before it makes its third.
        p.atm_limits.limit[4] = p.atm_limits.limit[5] = 2;
        if (ZV_PortCreate(0, kAtmPort, &p) != (0x0C200000u | kAtmPort))
            return ::testing::AssertionFailure() << "TDM port";
        ranges_tdm_ = {{0, 23}};
        ZV_device_tdm_atm d{};
        d.n_ranges = 1;
        d.ranges = ranges_tdm_.data();
        d.alpha = 7, d.delta = 6, d.lookup_mode = 1;
        d.vp_vc = vp_vc_;
        if (const ZV_handle h = ZV_DeviceCreate(0x0C200000u | kAtmPort, 0, ZVI_DEV_ATM, &d); h != atm_device())
            return ::testing::AssertionFailure() << "ATM device " << std::hex << h;
        // The pools take a real bus number, so virtual bus 37, which default_context() adds, is
        // first resolved through the chip's memory map.
        const ZV_U8 on = static_cast<ZV_U8>(ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 37));
        ZV_pool_buffer_data buffers{16, 0, 256, 0, on, 0};
        ZV_pool_ring_data rings{4, kBds, on, 0};
        const ZV_handle b = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &buffers);
        const ZV_handle r = ZV_PoolCreate(0, ZV_POOL_RING_16, &rings);
        // The node joins the buffer pool and the ring pool made just above, so both must exist
        // before it.
        ZV_qnode_ces q{b, r, 2, {0, 0, 0}, 1};
        node_ = ZV_QNodeCreate(0, ZV_QNODE_CES, &q);
        if (ZV_ERROR_P(node_))
            return ::testing::AssertionFailure() << "CES node " << std::hex << node_;
        // An empty function tests false, so tests without a set-up skip this step. A failing
        // set-up ends the bring-up here, and the commit is never tried.
        if (before_commit_)
            if (ZV_status st = before_commit_(); st != ZV_OK)
                return ::testing::AssertionFailure() << "before the commit " << std::hex << st;
        if (!commit())
            return ::testing::AssertionFailure() << "ZV_SysCommit " << std::hex << status();
        return ::testing::AssertionSuccess();
    }
    /* A receive AAL1 channel of `mode` on the CES node. */
    ZV_handle aal1_rx(ZV_U8 mode, ZV_U16 block, ZV_U16 vci)
    {
        // The configuration lives in the deque and not on the stack, so it is still there after
        // the helper returns.
        ZV_ch_aal1 &c = aal1_.emplace_back();
        c.vpi = 1, c.vci = vci;
        c.opmode = mode;
        c.struct_block = block;
        c.shaping_type = ZV_ATM_SHAPING_CBR;
        c.shaping_params = &cbr_;
        c.shaping_group = ZV_ATM_NO_HIER_GROUP;
        c.tdm_line = kDs1;
        // The 0 after the node is the receive direction; trans_tx() passes 1 in the same place.
        return ZV_ChannelCreate(0x55, atm_device(), node_, 0, ZV_CHANNEL_AAL1, &c);
    }
    /* A framed device of 24 frames on line kDs1, its transmit channel of eight slots. */
    ZV_handle zmux_device(ZV_U32 phy, ZV_U8 mode = 1, ZV_U8 option = 24)
    {
        // The defaults give the framed device without CAS; the CAS test passes mode 3 with option
        // 16 instead.
        ZV_device_zmux_trans c{mode, option, 32, 32, kDs1};
        return ZV_DeviceCreate(handle(0), phy, ZVI_DEV_TRANS, &c);
    }
    ZV_handle trans_tx(ZV_handle device)
    {
        ZV_ch_trans c{};
        // Eight slots must agree with the structure of the receive channel it is joined to: a
        // block of 8 is accepted, one of 24 is refused. Four frames of eight slots also fill the
        // 32-byte buffer exactly.
        c.n_slots = 8;
        c.rx_buffer_size = 32;
        return ZV_ChannelCreate(0, device, node_, 1, ZVI_CH_TRANS, &c);
    }
    static ZV_U32 tcpt(ZV_handle device, ZV_U32 w)
    {
        // The low 18 bits of the device handle are its index. Words are four bytes and big-endian,
        // so word 2 is read at byte 8 of the entry.
        return zvl_be_load32(ZVI_RegistryZmuxTransTcptGet(0, device & 0x3FFFF) + 4 * w);
    }
    // Entries are 32 bytes apart, and callers add four times the word number: word 3 is at +12 and
    // word 4 at +16.
    static uintptr_t aal1_rcpt(ZV_handle ch) { return atm()->rcpt.host + zvi::handle_index(ch) * 32u; }
    static ZVI_aal1_channel &aal1_record(ZV_handle ch) { return *ZVI_Aal1Channel(0, 0, zvi::handle_index(ch)); }
    static ZV_ch_ces ces(ZV_U8 opmode, ZV_U16 length, ZV_U16 threshold = 0, ZV_U32 cdvt = 0)
    {
        // The arguments are not in the order of the structure: the length comes before the
        // threshold here and after it there. ces(0, 4, 3, 2001) thus means length 4, threshold 3
        // and a tolerance of 2001.
        return ZV_ch_ces{1, opmode, threshold, length, 0, cdvt};
    }

    /* Chip memory on virtual bus 6 for what a port places, and its chip address. */
    static ZV_U32 placed(ZV_U32 bytes, ZV_U32 align, uintptr_t *host = nullptr)
    {
        // A failed allocation gives host address 0, which is returned as chip address 0 without
        // being translated. The host address is for looking at the contents, the chip address for
        // the driver and the register checks.
        const uintptr_t h = ZVI_host_malloc(0, 6, bytes, align);
        if (host)
            *host = h;
        return h ? ZVI_get_zelbus_from_host(0, 6, h) : 0u;
    }
    /* No port group but (chip 0, `but_port`) holds copies of the areas. */
    static bool no_group_copies(const ZVI_aal1_module &m, ZV_U32 but_port = ZVI_CES_UPI_PORTS)
    {
        // The default but_port equals the loop's upper bound, a value p never reaches, so by
        // default no group is exempt.
        for (ZV_U32 c = 0; c < ZVI_CES_UPI_CHIPS; c++)
            for (ZV_U32 p = 0; p < ZVI_CES_UPI_PORTS; p++) {
                const ZVI_ces_upi_group &g = m.ces_upi[c][p];
                // The four bases are ORed so that a single nonzero one is enough to fail.
                if ((c != 0 || p != but_port) && (g.ces_area | g.cas_frames | g.cas_table | g.srts) != 0)
                    return false;
            }
        return true;
    }

    // Hooks capture locals of the test by reference, which works because they are called inside
    // ready() while the test body is still running.
    std::function<ZV_status()> before_commit_; /* set-ups between the CES node and the commit */
    ZV_port_upi_zmux_ext ext_{};
    std::vector<ZV_tdm_slotgroup> slots_;
    std::vector<ZV_tdm_slot_range> ranges_tdm_;
    ZV_vp_vc_block vp_vc_[2] = {{0, 1, 32, 63}, {0xFFFF, 0, 0, 0}};
    ZV_atm_shaping_pcr cbr_{1000, 100, 1000};
    // A deque keeps references to its elements valid when it grows at the end. The CAS test
    // depends on this, as it reads the first channel's written-back slots after adding the second;
    // a vector could have moved them.
    std::deque<ZV_ch_aal1> aal1_;
    ZV_handle node_ = 0;
};

TEST_F(CesZmuxTest, AdaptiveTimeCountedChannelWritesBothEntries)
{
    ASSERT_TRUE(ready());
    const ZVI_aal1_module &m = *ZVI_Aal1Module(0);
    ASSERT_NE(0u, m.ces_area[1].bus) << "the ZMUX devices' cells";
    // The low three bits of the register are not part of the address and are masked off before the
    // comparison.
    EXPECT_EQ(m.ces_area[1].bus, ZVI_TaResBGet(zvi::find<zvi::slot::Ta>(0), 180) & ~7u);

    const ZV_handle d = zmux_device(line_of(0, 2));
    ASSERT_FALSE(ZV_ERROR_P(d)) << std::hex << d;
    const ZV_handle t = trans_tx(d);
    ASSERT_FALSE(ZV_ERROR_P(t)) << std::hex << t;
    const ZV_handle a = aal1_rx(ZV_AAL1_STRUCTURED, 8, 40); /* one frame of eight slots */
    ASSERT_FALSE(ZV_ERROR_P(a)) << std::hex << a;
    // These words are saved before the join, so the expectations below can be written as the old
    // value plus exactly the bits the join adds, and any other change shows.
    const ZV_U32 control = tcpt(d, 2);
    const ZV_U32 word3 = zvl_be_load32(aal1_rcpt(a) + 12), word4 = zvl_be_load32(aal1_rcpt(a) + 16);

    /* mode 1 with the time-count bit: 1001 us in packets of four frames (500 us) -> 3 */
    ZV_ch_ces c = ces(0x80 | ZV_CES_MODE_ADAPTIVE, 4, 3, 1001);
    ASSERT_EQ(ZV_OK, ZV_CesChannelCreate(a, t, node_, &c));
    // The call writes the mode back without the time-count bit: 0x81 goes in and 1 comes out.
    EXPECT_EQ(ZV_CES_MODE_ADAPTIVE, c.opmode);
    const ZVI_aal1_channel &ch = aal1_record(a);
    const ZVI_ces_ring &ring = *static_cast<const ZVI_ces_ring *>(ch.ces_ring);
    // Both table entries must point at the same ring, since the receive channel fills it and the
    // transmit channel empties it.
    EXPECT_EQ(ring.first_bus, zvl_be_load32(aal1_rcpt(a))) << "AAL1 RCPT word 0 last";
    EXPECT_EQ(ring.first_bus, tcpt(d, 0) & ~0xFu) << "the transparent entry's ring";
    EXPECT_NE(0u, tcpt(d, 0) & 0xFu) << "with the pools' buses below it";
    // The count sits in bits 8 to 15, so 3 appears as 0x300. Word 2 is otherwise the saved value
    // with the mode bits added.
    EXPECT_EQ(control | 0x600000u | 0x80u | 3u << 8, tcpt(d, 2));
    EXPECT_EQ(0u, tcpt(d, 6)) << "no CAS entry on a device without CAS";
    EXPECT_EQ(word3, zvl_be_load32(aal1_rcpt(a) + 12)) << "line 1 leaves word 3's top bits clear";
    EXPECT_EQ(word4 | 0x40000000u | 0x10000000u, zvl_be_load32(aal1_rcpt(a) + 16));
    EXPECT_NE(0u, zvl_be_load32(aal1_rcpt(a) + 8) & 0x1000u);
    // The area has one four-byte cell for each transparent device, found by the device's index and
    // not by that of the AAL1 channel. The threshold is in the cell's second halfword.
    EXPECT_EQ(m.ces_area[1].host + (d & 0x3FFFF) * 4u, ch.cdv_cell) << "the device's cell";
    EXPECT_EQ(3u, zvl_be_load16(ch.cdv_cell + 2));
    // Descriptors are 16 bytes each. The length in the second word is 32 because a packet is four
    // frames of eight slots.
    for (ZV_U32 b = 0; b < 4; b++) {
        EXPECT_EQ(8u << 16, zvl_be_load32(ring.first + 16u * b + 8)) << "the slot field";
        EXPECT_EQ(0x40000000u | 32u, zvl_be_load32(ring.first + 16u * b + 4));
    }

    /* Enabled, only the time counter may change. */
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(d, 2));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(t));
    // The mode given here is 0, yet the channel stays adaptive: only the fields named by the
    // modify flags are applied. 2001 us over 500 us per packet rounds up to 5.
    c = ces(0, 4, 3, 2001);
    ASSERT_EQ(ZV_OK, ZV_CesChannelModify(a, t, ZV_CES_MOD_TIME_COUNTER, &c));
    EXPECT_EQ(control | 0x600000u | 0x80u | 5u << 8, tcpt(d, 2));
    // Divided by 500 this is far above 255, so it would spill into the neighbouring bits if the
    // count were not limited.
    c.cdvt = 0xFFFFFFFFu;
    ASSERT_EQ(ZV_OK, ZV_CesChannelModify(a, t, ZV_CES_MOD_TIME_COUNTER, &c));
    EXPECT_EQ(0xFFu, (tcpt(d, 2) >> 8) & 0xFFu) << "held to its eight bits";
    zdrv_test::ErrorCapture errors;
    // One flag that needs a disabled channel makes the whole request fail, even though the time
    // counter alone was accepted just before.
    EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED),
              ZV_CesChannelModify(a, t, ZV_CES_MOD_TIME_COUNTER | ZV_CES_MOD_THRESHOLD, &c));
    c.cdvt = 0;
    EXPECT_EQ(err(ZV_ERR_CES_TIME_CDVT_ZERO), ZV_CesChannelModify(a, t, ZV_CES_MOD_TIME_COUNTER, &c));
    // The mode can change only while the transmit channel is disabled; the device itself stays
    // enabled.
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(t));

    /* Back to mode 0: the adaptive and time-count bits and the fill bit go. */
    c = ces(ZV_CES_MODE_PLAIN, 4);
    ASSERT_EQ(ZV_OK, ZV_CesChannelModify(a, t, ZV_CES_MOD_OPMODE, &c));
    EXPECT_EQ(0u, tcpt(d, 2) & (0x600000u | 0x80u));
    EXPECT_EQ(0u, zvl_be_load32(aal1_rcpt(a) + 8) & 0x1000u);
    // The assignment yields c itself, so its address can be passed in the same expression. In
    // plain mode there is no time count to change, whatever tolerance is given.
    EXPECT_EQ(err(ZV_ERR_CES_TIME_COUNT_MODE_IS_NOT_ENABLED),
              ZV_CesChannelModify(a, t, ZV_CES_MOD_TIME_COUNTER, &(c = ces(0, 4, 0, 1000))));

    /* Mode 1 again needs the time-count bit; a refusal writes nothing. */
    const ZV_U32 plain = tcpt(d, 2);
    c = ces(ZV_CES_MODE_ADAPTIVE, 4, 3, 1001);
    EXPECT_EQ(err(ZV_ERR_CES_OPMODE), ZV_CesChannelModify(a, t, ZV_CES_MOD_OPMODE, &c));
    EXPECT_EQ(plain, tcpt(d, 2));
    EXPECT_EQ(0u, zvl_be_load32(aal1_rcpt(a) + 8) & 0x1000u);
    c = ces(0x80 | ZV_CES_MODE_ADAPTIVE, 4, 3, 1001);
    ASSERT_EQ(ZV_OK, ZV_CesChannelModify(a, t, ZV_CES_MOD_OPMODE | ZV_CES_MOD_TIME_COUNTER, &c));
    // The old count field is masked out of the saved word first, since plain mode may have left
    // the earlier 0xFF there; the 3 must replace it and not be ORed into it.
    EXPECT_EQ((plain & ~0xFF00u) | 0x600000u | 0x80u | 3u << 8, tcpt(d, 2)) << "the new time count";
    EXPECT_NE(0u, zvl_be_load32(aal1_rcpt(a) + 8) & 0x1000u);
}

TEST_F(CesZmuxTest, CasChannelsTakeSlotsOfTheirLine)
{
    ASSERT_TRUE(ready());
    const ZVI_aal1_module &m = *ZVI_Aal1Module(0);
    EXPECT_EQ(6u, m.lines) << "a ZMUX chip's lines are its transparent devices";
    EXPECT_EQ(1u, m.formats) << "with one multiframe format";
    // This is a reference, so each later use reads the line's slot mask as it is at that moment.
    // Slot 0 is the top bit.
    const ZV_U32 &all1 = ZVI_RegistryZmuxTransGet(0)->all1[kDs1];
    const auto cas_rx = [&](ZV_U8 slots, ZV_U8 bytes, ZV_U32 given = 0) -> std::pair<ZV_handle, ZV_ch_aal1 *> {
        ZV_ch_aal1 &c = aal1_.emplace_back();
        // The new element is already counted, so the first call uses VCI 61. Refused attempts use
        // up a number too, which keeps every VCI distinct.
        c.vpi = 1, c.vci = static_cast<ZV_U16>(60 + aal1_.size());
        c.opmode = ZV_AAL1_STRUCTURED_CAS;
        // 16 * 8 + 4 is 132 bytes. Four CAS bytes for eight slots means two slots a byte, so three
        // slots need two bytes and are refused with one.
        c.struct_block = 16 * 8 + 4; /* the CAS device's structure: 16 frames of 8 slots and 4 CAS bytes */
        c.tdm_line = kDs1;
        c.zmux_slots = slots, c.cas_bytes = bytes, c.cas_slots = given;
        return {ZV_ChannelCreate(0x55, atm_device(), node_, 0, ZV_CHANNEL_AAL1, &c), &c};
    };
    struct Case {
        const char *what;
        ZV_U8 slots, bytes;
        ZV_U32 given, code;
    } refusals[] = {
        {"no slots", 0, 1, 0, ZV_ERR_ZMUX_TRANS_ILLEGAL_NUM_SLOTS_STRUCTURE_SIZE_CONFIG},
        {"three slots for one byte", 3, 1, 0, ZV_ERR_ZMUX_TRANS_ILLEGAL_NUM_SLOTS_STRUCTURE_SIZE_CONFIG},
        {"slots given", 2, 1, 0x80000000u, ZV_ERR_CONFIG},
    };
    for (const Case &k : refusals) {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(k.code), cas_rx(k.slots, k.bytes, k.given).first) << k.what;
        // A refused channel must not keep slots, or the first good channel below would not start
        // at slot 0.
        EXPECT_EQ(0u, all1) << k.what;
    }
    // Slots are handed out from the top bit down: four give 0xF0000000, the next three 0x0E000000,
    // together 0xFE000000.
    const auto [first, c1] = cas_rx(4, 2);
    const auto [second, c2] = cas_rx(3, 2);
    ASSERT_FALSE(ZV_ERROR_P(first) || ZV_ERROR_P(second)) << std::hex << first << " " << second;
    EXPECT_EQ(0xF0000000u, c1->cas_slots) << "the slots assigned, written back";
    EXPECT_EQ(0x0E000000u, c2->cas_slots);
    EXPECT_EQ(0xFE000000u, all1);
    const ZVI_cas_table &table = m.cas[kDs1];
    // Each entry holds its slot number, and 0x40 is added on the last slot of each channel's run:
    // slot 3 ends the run of four, slot 6 the run of three.
    const ZV_U8 bytes[7] = {0, 1, 2, 0x43, 4, 5, 0x46};
    for (ZV_U32 k = 0; k < 7; k++)
        EXPECT_EQ(bytes[k], zvl_be_load8(table.block[0] + k)) << "the line's one table, entry " << k;
    EXPECT_EQ(4u, (zvl_be_load32(aal1_rcpt(second) + 16) >> 21) & 0x1Fu) << "the second run's first entry";

    /* The CES channel's CAS entry: the line's CAS frames + the channel's first slot. */
    const ZV_handle d = zmux_device(line_of(0, 2), 3, 16);
    const ZV_handle t = trans_tx(d);
    ASSERT_FALSE(ZV_ERROR_P(d) || ZV_ERROR_P(t)) << std::hex << d << " " << t;
    ZV_ch_ces c = ces(ZV_CES_MODE_PLAIN, 4);
    ASSERT_EQ(ZV_OK, ZV_CesChannelCreate(second, t, node_, &c));
    EXPECT_EQ(m.ces_cas_frames[1].bus + kDs1 * 32u + 4u, tcpt(d, 6));

    /* The delete gives the slots back for the next channel. */
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(first));
    // Only the first channel's four bits clear; the second keeps slots 4 to 6. The gap fits the
    // third channel exactly, so it gets the same slots as the first.
    EXPECT_EQ(0x0E000000u, all1);
    const auto [third, c3] = cas_rx(4, 2);
    ASSERT_FALSE(ZV_ERROR_P(third));
    EXPECT_EQ(0xF0000000u, c3->cas_slots);
}

TEST_F(CesZmuxTest, RefusalsOfTheFramerLine)
{
    ASSERT_TRUE(ready());
    const ZV_handle d = zmux_device(line_of(0, 3));
    const ZV_handle t = trans_tx(d);
    const ZV_handle structured = aal1_rx(ZV_AAL1_STRUCTURED, 8, 41);
    // A block of 24 does not fit the transmit channel's eight slots, which is what the second case
    // needs.
    const ZV_handle wrong_block = aal1_rx(ZV_AAL1_STRUCTURED, 24, 42);
    for (ZV_handle h : {d, t, structured, wrong_block})
        ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    struct Case {
        const char *what;
        ZV_handle aal1;
        ZV_ch_ces config;
        ZV_U32 code;
    } cases[] = {
        {"the second timing mode", structured, ces(ZV_CES_MODE_TIMING_2, 4, 2), ZV_ERR_CES_OPMODE},
        {"a structure of another size", wrong_block, ces(0, 4), ZV_ERR_CES_CHANNEL},
        {"time count without a tolerance", structured, ces(0x81, 4, 2, 0), ZV_ERR_CES_TIME_CDVT_ZERO},
        {"threshold beyond the ring size", structured, ces(1, 4, kBds + 1), ZV_ERR_CES_THRESHOLD},
    };
    // The number of free rings and the entry's control word are saved, to show that a refusal
    // gives back any ring it took and leaves the transmit side unwritten.
    const ZV_U32 bd_free = ZVI_RegistryQnodeGet(node_)->body.ces.bd_slot->free;
    const ZV_U32 entry = tcpt(d, 2);
    // All cases use the same transmit channel, so anything left behind by one refusal would
    // disturb the next. The last threshold is 9 against a ring of 8 descriptors.
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(c.code), ZV_CesChannelCreate(c.aal1, t, node_, &c.config));
        EXPECT_EQ(bd_free, ZVI_RegistryQnodeGet(node_)->body.ces.bd_slot->free);
        EXPECT_EQ(entry, tcpt(d, 2));
    }
    zdrv_test::ErrorCapture errors;
    ZV_ch_ces c = ces(0, 4);
    firmware_feature(93, false);
    EXPECT_EQ(err(ZV_ERR_DPS_FEATURE_UNAVAILABLE), ZV_CesChannelCreate(structured, t, node_, &c));
    // The feature is offered again before the final create, which then succeeds on the same pair
    // of channels and takes exactly one ring.
    firmware_feature(93, true);
    ASSERT_EQ(ZV_OK, ZV_CesChannelCreate(structured, t, node_, &c));
    EXPECT_EQ(bd_free - 1, ZVI_RegistryQnodeGet(node_)->body.ces.bd_slot->free);
}


/* ---- a UTOPIA port serving the chip's circuit emulation ---- */

TEST_F(CesZmuxTest, AServingPortPublishesTheAreasInItsBlockAndCommitsItsSrtsDevices)
{
    iw_.ces_chip = 0;
    // The value is set before the commit, so the commit has to carry it into the table. Entries
    // there are eight bytes apart, which puts device 2 at byte 16.
    before_commit_ = [] { return ZV_SrtsDeviceSet(handle(0), 2, 0x5A5Au); };
    ASSERT_TRUE(ready());
    const ZVI_aal1_module &m = *ZVI_Aal1Module(0);
    const ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(0);
    const ZVI_atm_srts &srts = atm()->srts[0];
    ASSERT_EQ(1u, srts.committed & 1u) << "the port's SRTS devices";
    EXPECT_EQ(0x5A5Au, zvl_be_load32(srts.table.host + 2 * 8)) << "device 2's value in the table";
    ASSERT_NE(0u, m.ces_area[1].bus);
    ASSERT_NE(0u, m.ces_cas_frames[1].bus);

    const ZVI_ces_upi_group &g = m.ces_upi[0][0];
    EXPECT_EQ(m.ces_area[1].bus, g.ces_area);
    EXPECT_EQ(m.ces_cas_frames[1].bus, g.cas_frames);
    EXPECT_EQ(0u, g.cas_table) << "ZMUX lines have no CAS table";
    EXPECT_EQ(srts.table.bus, g.srts);
    // Port 0 is exempt here because it is the one group that must hold copies.
    EXPECT_TRUE(no_group_copies(m, 0));
    /* port 0's block is block 0 */
    EXPECT_EQ(m.ces_cas_frames[1].bus, ZVI_TaResBGet(ta, 26) & ~7u);
    // The same area is published twice, in the port's block (28) and in the chip's own register
    // (180), so a change to one must keep the other in step.
    EXPECT_EQ(m.ces_area[1].bus, ZVI_TaResBGet(ta, 28) & ~7u);
    EXPECT_EQ(m.ces_area[1].bus, ZVI_TaResBGet(ta, 180) & ~7u);
    EXPECT_EQ(srts.table.bus, ZVI_TaResBGet(ta, 181) & ~7u);
    // Reading the last word shows that the fill with ones reaches the end of the area.
    EXPECT_EQ(0xFFFFFFFFu, zvl_be_load32(m.ces_cas_frames[1].host + m.ces_cas_frames[1].bytes - 4));

    /* the areas serve a channel as before */
    const ZV_handle d = zmux_device(line_of(0, 2));
    const ZV_handle t = trans_tx(d);
    const ZV_handle a = aal1_rx(ZV_AAL1_STRUCTURED, 8, 40);
    // Creating a channel accepts the adaptive mode without the time-count bit, unlike the mode
    // change in the first test.
    ZV_ch_ces c = ces(ZV_CES_MODE_ADAPTIVE, 4, 3);
    ASSERT_EQ(ZV_OK, ZV_CesChannelCreate(a, t, node_, &c));
    EXPECT_EQ(m.ces_area[1].host + (d & 0x3FFFF) * 4u, aal1_record(a).cdv_cell);
}

TEST_F(CesZmuxTest, HostCasFramesOfThePortGroupsWithAal1Channels)
{
    iw_.ces_chip = 0;                                 /* UTOPIA port 0 serves the chip's circuit emulation */
    // ready() changes only limit 8 of this port, so these two values reach the port creation.
    atm_limits_.limit[4] = atm_limits_.limit[5] = 1;  /* and carries AAL1 channels, as TDM port 5 does */
    ASSERT_TRUE(ready());
    const ZVI_aal1_module &m = *ZVI_Aal1Module(0);
    EXPECT_EQ(1u, m.host_cas_flag[0]) << "the port keeps its CAS frames itself";
    EXPECT_EQ(0u, m.host_cas[0].bus);
    EXPECT_EQ(0u, m.host_cas_flag[4]);
    ASSERT_NE(0u, m.host_cas[4].bus) << "the TDM ports' own frames";
    EXPECT_EQ(6u * 64u, m.host_cas[4].bytes) << "six lines of 64 bytes, one format";
    EXPECT_EQ(0xFFFFFFFFu, zvl_be_load32(m.host_cas[4].host + m.host_cas[4].bytes - 4));
    // Groups 1 to 3 lie between the UTOPIA port's group 0 and the TDM group 4; flag and address
    // are ORed so both must be zero.
    for (ZV_U32 g = 1; g < 4; g++)
        EXPECT_EQ(0u, m.host_cas_flag[g] | m.host_cas[g].bus) << "port group " << g << " has no AAL1 channel";
}

TEST_F(CesZmuxTest, APortServingNoChipGetsNoAreasAndNoSrtsTable)
{
    ASSERT_TRUE(ready());
    const ZVI_aal1_module &m = *ZVI_Aal1Module(0);
    EXPECT_TRUE(no_group_copies(m));
    EXPECT_EQ(0u, m.ces_srts.bus);
    EXPECT_EQ(0u, atm()->srts[0].committed & 1u);
    // The register is compared whole, without masking, because it must still hold its unset value.
    EXPECT_EQ(ZVI_TA_BASE_UNSET(181), ZVI_TaResBGet(zvi::find<zvi::slot::Ta>(0), 181));
    EXPECT_NE(0u, m.ces_area[1].bus) << "the chip's own areas still";
}

TEST_F(CesZmuxTest, AreasThePortPlacesAreTakenAsTheyStand)
{
    iw_.ces_chip = 0;
    // The hook fills these during ready(), and the checks after it compare them with what the
    // driver recorded.
    ZV_U32 area = 0, frames = 0, srts = 0;
    uintptr_t frames_host = 0;
    before_commit_ = [&]() -> ZV_status {
        area = placed(1024, 4);
        frames = placed(6 * 64, 64, &frames_host);
        srts = placed(4096, 4);
        ZV_U32 cas[2] = {frames, 0};
        // The array decays to a pointer inside the pair, so all three pairs have one type, as the
        // braced list of the loop requires. The first failing call ends the hook with its status.
        for (const auto &[type, data] : {std::pair{ZV_PERIPHERAL_CES_ADAPTIVE_TBL, &area},
                                         std::pair{ZV_PERIPHERAL_CES_HOST_CAS, cas},
                                         std::pair{ZV_PERIPHERAL_CES_SRTS, &srts}})
            if (ZV_status st = ZV_SysPeripheralInit(handle(0), type, data); st != ZV_OK)
                return st;
        return ZV_OK;
    };
    ASSERT_TRUE(ready());
    const ZVI_aal1_module &m = *ZVI_Aal1Module(0);
    EXPECT_EQ(area, m.ces_area[1].bus);
    EXPECT_EQ(frames, m.ces_cas_frames[1].bus);
    // The area is 384 bytes, so this is byte 383, the last one.
    EXPECT_EQ(0xFFu, zvl_be_load8(frames_host + 6 * 64 - 1)) << "placed frames filled as made ones";
    EXPECT_EQ(srts, atm()->srts[0].table.bus) << "the SRTS devices committed into the placed table";
    EXPECT_EQ(srts, ZVI_TaResBGet(zvi::find<zvi::slot::Ta>(0), 181) & ~7u);
    EXPECT_EQ(area, ZVI_TaResBGet(zvi::find<zvi::slot::Ta>(0), 28) & ~7u);
}

TEST_F(CesZmuxTest, AMisplacedAreaStopsTheCommitBeforeAnythingIsWritten)
{
    iw_.ces_chip = 0;
    ZV_U32 frames = 0;
    uintptr_t frames_host = 0;
    before_commit_ = [&]() -> ZV_status {
        // The allocation is aligned to four bytes, so adding 2 always leaves it off a word
        // boundary.
        const ZV_U32 area = placed(1024, 4) + 2; /* not on a word */
        frames = placed(6 * 64, 64, &frames_host);
        ZV_U32 cas[2] = {frames, 0};
        // The marker differs from the all-ones fill, so a commit that filled the frames before
        // checking the other area would be noticed.
        zvl_be_store32(frames_host, 0x12345678u);
        ZV_status st = ZV_SysPeripheralInit(handle(0), ZV_PERIPHERAL_CES_ADAPTIVE_TBL, const_cast<ZV_U32 *>(&area));
        return st != ZV_OK ? st : ZV_SysPeripheralInit(handle(0), ZV_PERIPHERAL_CES_HOST_CAS, cas);
    };
    zdrv_test::ErrorCapture errors;
    ASSERT_FALSE(ready());
    // ready() also returns false when an earlier step fails, so the status is checked to tie the
    // refusal to the commit: the peripheral call itself accepts the address.
    EXPECT_EQ(err(ZV_ERR_CONFIG), status());
    EXPECT_EQ(0x12345678u, zvl_be_load32(frames_host)) << "the frames untouched";
    EXPECT_EQ(0u, atm()->srts[0].committed & 1u);
    // The chip's register must still be unset, which shows that the check comes before the bases
    // are written.
    EXPECT_EQ(ZVI_TA_BASE_UNSET(180), ZVI_TaResBGet(zvi::find<zvi::slot::Ta>(0), 180));
}

} // namespace
