// Member links over TDM ports: what a link add does to its port (the HDLC
// settings, the time-slot map, the priority, the enables and the registers
// written from them), what its delete gives back, and the refusals that
// leave the port as it was.
#include <algorithm>
#include <functional>
#include <tuple>

#include <gtest/gtest.h>

#include "hardware/zelvane3/zvi_hw_tdi.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "packet_mfr/mfr_fixture.h"
#include "zdrv_host_rx.h"
#include "zdrv_host_send.h"
#include "zsim_tdi.h"
#include "zsim_zmm.h"

namespace {

/* Port 4 framed, 24 slots in map entries of 8; port 5 unframed. */
class MfrTdmPorts : public MfrCommitted {
protected:
    ZV_U32 ports() const override { return 0; }
    void before_commit() override
    {
        for (ZV_U8 ttm : {0, 1}) {
            ZV_port_tdm c{};
            c.slotgroups = groups_.data();
            c.ttm = ttm;
            ASSERT_FALSE(ZV_ERROR_P(ZV_PortCreate(0, kFirstPort + ttm, &c)));
        }
    }
    static ZVI_tdi_port_record &port_record(ZV_U32 n) { return *ZVI_TdiPortRecord(0, kFirstPort + n); }
    std::uint32_t reg(ZV_U32 n, std::uint32_t off) { return chip.block<zsim::Tdi>().reg(n, off); }
    std::uint32_t tmr(ZV_U32 n, unsigned k) { return chip.block<zsim::Tdi>().tmr(n, k); }
    /* {protocol, slots} of each map entry up to the one flagged last. */
    static std::vector<std::pair<int, int>> map(const ZVI_tdi_port_record &r)
    {
        std::vector<std::pair<int, int>> m;
        for (const ZVI_tmr_entry &e : r.tmr) {
            m.emplace_back(e.protocol, e.count + 1);
            if (e.flags & ZVI_TMR_LAST)
                break;
        }
        return m;
    }
    /* What a link add changes in a port's record. */
    static auto fields(const ZVI_tdi_port_record &r)
    {
        return std::make_tuple(map(r), r.protocol_mode, r.priority_timer, r.priority_set, r.n_of_flags, r.ifm,
                               r.nof_mode, r.entx_hdlc, r.enrx_hdlc, r.hdlc_rx_pc, r.hdlc_tx_pc);
    }
    ZV_handle add(ZV_handle b, ZV_U32 n, ZV_mfr_link_tdm c) { return ZV_MfrLinkAdd(b, port(n), 0, &c); }
    static ZV_mfr_link_tdm config(const std::vector<ZV_mfr_slot_range> &ranges, ZV_U8 flags = 3, ZV_U8 fill = 1)
    {
        ZV_mfr_link_tdm c = link_config();
        c.slot_range_count = static_cast<ZV_U16>(ranges.size());
        c.slot_ranges = ranges.data();
        c.hdlc_param_a = flags;
        c.hdlc_param_b = fill;
        return c;
    }
    /* The registers of TDI n hold what its record says. */
    void expect_registers(ZV_U32 n)
    {
        const ZVI_tdi_port_record &p = port_record(n);
        EXPECT_EQ(ZVI_HwTdiTcrWord(&p), reg(n, 0x80));
        EXPECT_EQ(ZVI_HwTdiTpscWord(&p), reg(n, 0x84));
        EXPECT_EQ(ZVI_HwTdiSicrWord(&p, 2), reg(n, 0x8C));
        for (unsigned k = 0; k < 3; k++)
            EXPECT_EQ(ZVI_HwTdiTmrWord(&p.tmr[k]), tmr(n, k)) << k;
    }
};

constexpr int kHdlc = ZVI_TDI_PROTO_HDLC, kFree = ZVI_TDI_PROTO_FREE;

TEST_F(MfrTdmPorts, AddTakesTheSlotsAndTheHdlcSideOfItsPortDeleteGivesThemBack)
{
    const ZV_handle b = bundle();
    const std::vector<ZV_mfr_slot_range> ranges = {{0, 7}, {8, 15}};
    const ZV_handle l = add(b, 0, config(ranges));
    ASSERT_FALSE(ZV_ERROR_P(l)) << std::hex << l;
    const ZVI_tdi_port_record &p = port_record(0);
    EXPECT_EQ(ZVI_TDI_MODE_HDLC, p.protocol_mode);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{kHdlc, 8}, {kHdlc, 8}, {kFree, 8}}), map(p))
        << "adjacent ranges merge into one walk";
    EXPECT_EQ(18u, p.priority_timer) << "12 x 24 slots / 16";
    EXPECT_EQ(3u - p.min_flags, p.n_of_flags);
    EXPECT_EQ(1u, p.ifm);
    EXPECT_EQ(1u, p.entx_hdlc);
    EXPECT_EQ(1u, p.enrx_hdlc);
    expect_registers(0);

    ASSERT_EQ(ZV_OK, ZV_MfrLinkDelete(l));
    EXPECT_EQ(ZVI_TDI_MODE_NONE, p.protocol_mode);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{kFree, 8}, {kFree, 8}, {kFree, 8}}), map(p));
    EXPECT_EQ(0u, p.entx_hdlc | p.enrx_hdlc | p.hdlc_rx_pc | p.hdlc_tx_pc);
    EXPECT_EQ(ZVI_HwTdiTcrWord(&p), reg(0, 0x80)) << "the protocol is off on the line";
    EXPECT_EQ(ZVI_HwTdiTmrWord(&p.tmr[0]), tmr(0, 0));
    /* The port is free for the next link, on other slots. */
    const std::vector<ZV_mfr_slot_range> last = {{16, 23}};
    const ZV_handle again = add(b, 0, config(last, 2, 0));
    ASSERT_FALSE(ZV_ERROR_P(again)) << std::hex << again;
    EXPECT_EQ((std::vector<std::pair<int, int>>{{kFree, 8}, {kFree, 8}, {kHdlc, 8}}), map(p));
    EXPECT_EQ(18u, p.priority_timer) << "the smallest since the map was laid out";
    EXPECT_EQ(1u, p.nof_mode) << "no idle fill";
}

TEST_F(MfrTdmPorts, AnUnframedPortGivesItsOneSlotGroup)
{
    const ZV_handle b = bundle();
    const ZV_handle l = add(b, 1, config({}));
    ASSERT_FALSE(ZV_ERROR_P(l)) << std::hex << l;
    const ZVI_tdi_port_record &p = port_record(1);
    EXPECT_EQ(kHdlc, p.tmr[0].protocol);
    EXPECT_EQ(ZVI_TDI_PRIORITY_TTM, p.priority_timer);
    EXPECT_EQ(1u, p.entx_hdlc & p.enrx_hdlc);
    expect_registers(1);
    ASSERT_EQ(ZV_OK, ZV_MfrLinkDelete(l));
    EXPECT_EQ(kFree, p.tmr[0].protocol);
    EXPECT_EQ(ZVI_HwTdiTmrWord(&p.tmr[0]), tmr(1, 0));
}

/* A refused add leaves the port's record, its registers, the bundle's slots
   and the module's links as they were: the corrected add then works. */
TEST_F(MfrTdmPorts, RefusedAddsLeaveThePortAsItWas)
{
    const ZV_handle b = bundle();
    const std::vector<ZV_mfr_slot_range> inside = {{0, 3}}, backwards = {{8, 15}, {0, 7}}, fine = {{0, 7}};
    ZV_mfr_link_tdm no_ranges = config(fine);
    no_ranges.slot_ranges = nullptr;
    const struct {
        const char *name;
        ZV_U32 port;
        ZV_mfr_link_tdm c;
        ZV_U32 code;
    } cases[] = {
        {"nine flags", 0, config(fine, 9), ZV_ERR_CONFIG},
        {"fewer flags than the port's minimum", 0, config(fine, 0), ZV_ERR_CONFIG},
        {"idle fill 2", 0, config(fine, 3, 2), ZV_ERR_CONFIG},
        {"a range count without ranges", 0, no_ranges, ZV_ERR_CONFIG},
        {"a range ending inside a map entry", 0, config(inside), ZV_ERR_LAST_GT_END},
        {"ranges out of order", 0, config(backwards), ZV_ERR_START_LT_LAST},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.name);
        const auto before = fields(port_record(t.port));
        const std::uint32_t tcr = reg(t.port, 0x80), tmr0 = tmr(t.port, 0);
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(t.code), add(b, t.port, t.c));
        EXPECT_EQ(before, fields(port_record(t.port)));
        EXPECT_EQ(tcr, reg(t.port, 0x80));
        EXPECT_EQ(tmr0, tmr(t.port, 0));
        EXPECT_EQ(0u, bundle_record(b).slots);
    }
    const ZV_handle l = add(b, 0, config(fine));
    ASSERT_FALSE(ZV_ERROR_P(l)) << std::hex << l;
    EXPECT_EQ(0u, l & 0x3FFFF) << "the first link record, never kept by a refusal";
}

/* The release walks of a link delete follow offsets the firmware wrote: a
   held transmit frame's buffer chain, the control queues' descriptor chains
   and a partial frame's buffers. One corrupted word (4-aligned, far beyond
   the buffer memory) refuses the delete with the chain error before anything
   is torn down: the host reads nothing through it (under ASan such a read
   would be caught), nothing goes back and the link stays in its bundle with
   its port. With the word mended the delete gives everything back. */
class MfrLinkWalks : public MfrCommitted {
protected:
    ZV_U8 zmm_bus() const { return ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 15); }
    uintptr_t bd_base() const { return ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), 15); }
    size_t on_fifo(ZV_U32 fifo) { return chip.block<zsim::Zmm>().elements(zmm_bus(), fifo).size(); }
    size_t times(ZV_U32 fifo, ZV_U32 bd)
    {
        const std::vector<std::uint32_t> e = chip.block<zsim::Zmm>().elements(zmm_bus(), fifo);
        return static_cast<size_t>(std::count(e.begin(), e.end(), bd));
    }
    ZV_U32 node_fifo() const { return ZVI_RegistryQnodeGet(fr_host_)->fifo; }
    static uintptr_t tx_bd(const ZVI_mfr_link &l, ZV_U32 i)
    {
        return l.bundle->system->tx_bd.host + (uintptr_t{l.number} * 2 + i) * 32;
    }
    /* A FIFO of the descriptors' bus that no one allocated. */
    ZV_U32 unallocated()
    {
        for (ZV_U32 f = 15; f > 0; f--)
            if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), zmm_bus(), f))
                return f;
        return 0;
    }
};

TEST_F(MfrLinkWalks, ACorruptedOffsetRefusesTheDeleteAndTheLinkStays)
{
    namespace tl = zvi::mfr::tlpt;
    constexpr ZV_U32 kFar = 0x7FFFFFF0u;
    const ZV_handle b = bundle();
    /* Each case breaks its words and answers the mend that puts them back. */
    using Mend = std::function<void()>;
    const struct {
        const char *name;
        Mend (*corrupt)(ZVI_mfr_link &);
    } cases[] = {
        {"a held transmit frame's buffer word",
         [](ZVI_mfr_link &l) -> Mend {
             const uintptr_t d = tx_bd(l, 0);
             const ZV_U32 control = zvi::mfr::txbd::Control::load(d), buffer = zvi::mfr::txbd::Buffer::load(d);
             zvi::mfr::txbd::Control::store(d, 0x80000000u); /* owned, not wrapped */
             zvi::mfr::txbd::Buffer::store(d, kFar);
             return [d, control, buffer] {
                 zvi::mfr::txbd::Control::store(d, control);
                 zvi::mfr::txbd::Buffer::store(d, buffer);
             };
         }},
        {"the transmit control queue's first descriptor",
         [](ZVI_mfr_link &l) -> Mend {
             const uintptr_t t = l.tlpt;
             const ZV_U32 kept = tl::CtrlQueue::load(t);
             tl::CtrlQueue::store(t, kFar);
             return [t, kept] { tl::CtrlQueue::store(t, kept); };
         }},
        {"a receive control queue descriptor's next link",
         [](ZVI_mfr_link &l) -> Mend {
             const uintptr_t d = l.rx_queue.current;
             const ZV_U32 kept = zvi::mfr::bd::Next::load(d);
             zvi::mfr::bd::Next::store(d, kFar);
             return [d, kept] { zvi::mfr::bd::Next::store(d, kept); };
         }},
        {"a partial frame's buffers",
         [](ZVI_mfr_link &l) -> Mend {
             const uintptr_t r = l.rlpt;
             std::vector<ZV_U32> kept;
             for (ZV_U32 w : {0x0Cu, 0x28u, 0x30u, 0x34u})
                 kept.push_back(zvl_be_load32(r + w));
             zvl_be_store32(r + 0x0C, 0);    /* the firmware holds a partial frame */
             zvl_be_store32(r + 0x28, 0);    /* not yet given up */
             zvl_be_store32(r + 0x30, kFar); /* its first buffer */
             zvl_be_store32(r + 0x34, kFar); /* and its last */
             return [r, kept] {
                 ZV_U32 k = 0;
                 for (ZV_U32 w : {0x0Cu, 0x28u, 0x30u, 0x34u})
                     zvl_be_store32(r + w, kept[k++]);
             };
         }},
    };
    const size_t untouched = on_fifo(node_fifo());
    for (const auto &t : cases) {
        SCOPED_TRACE(t.name);
        const ZV_handle l = link(b, 0);
        ASSERT_FALSE(ZV_ERROR_P(l)) << std::hex << l;
        const size_t before = on_fifo(node_fifo());
        const Mend mend = t.corrupt(link_record(l));
        {
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(err(ZV_ERR_MFR_LINK_BUFFER_INVALID), ZV_MfrLinkDelete(l));
        }
        EXPECT_EQ(before, on_fifo(node_fifo())) << "nothing given back";
        EXPECT_EQ(&link_record(l), link_record(l).self) << "the link stays";
        EXPECT_EQ(0x8000u, bundle_record(b).slots) << "in its bundle's slot";
        EXPECT_EQ(ZVI_TDI_MODE_HDLC, ZVI_TdiPortRecord(0, kFirstPort)->protocol_mode) << "on its port";
        EXPECT_EQ(3u, state(l, true));
        mend();
        ASSERT_EQ(ZV_OK, ZV_MfrLinkDelete(l));
        EXPECT_EQ(untouched, on_fifo(node_fifo())) << "the link's queues back";
        EXPECT_EQ(0u, bundle_record(b).slots);
        EXPECT_EQ(nullptr, link_record(l).self);
    }
    const ZV_handle again = link(b, 0);
    EXPECT_FALSE(ZV_ERROR_P(again)) << std::hex << again;
}

/* A control frame the firmware put behind the receive queue's anchor goes
   to the host, which counts it off the link's received-frame count (RLPT
   byte 18, on virtual bus 6's bus) and keeps the frame's last descriptor as
   the anchor; the link delete then gives the queue back from that anchor:
   the node's FIFO ends as it was before the link came. */
TEST_F(MfrLinkWalks, AReceivedControlFrameAndTheDeleteLeaveTheQueueWhole)
{
    namespace fbp = zvi::mfr::bd;
    const ZV_handle b = bundle();
    const ZVI_qnode_record *node = ZVI_RegistryQnodeGet(fr_host_);
    ASSERT_NE(nullptr, node);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(map, 15);
    const uintptr_t base = ZVI_MemoryOffsetOfVirtualBus(map, 15);
    auto fill = [&] { return chip.block<zsim::Zmm>().elements(bus, node->fifo).size(); };
    const size_t before = fill();
    const ZV_handle l = link(b, 0);
    ASSERT_FALSE(ZV_ERROR_P(l)) << std::hex << l;
    ZVI_mfr_link &rec = link_record(l);
    /* The firmware's frame: one descriptor of the node's FIFO, the last of its frame. */
    ZV_U32 frame = 0;
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, bus, node->fifo, &frame));
    fbp::Next::store(base + frame, 0);
    fbp::Control::store(base + frame, (fbp::Control::load(base + frame) & 0x003F0000u) | 1u << 28 | 20u);
    fbp::Next::store(rec.rx_current, frame);
    zvl_be_store16(rec.rlpt + 18, 1);
    ZV_data_segment seg{};
    ZV_data_unit du{};
    du.type = ZV_DATA_TYPE_FR;
    du.segment = &seg;
    du.segments = 1;
    ASSERT_EQ(ZV_OK, ZV_HostReceive(l, &du));
    EXPECT_EQ(20u, du.size);
    EXPECT_EQ(0u, zvl_be_load16(rec.rlpt + 18)) << "the frame counted off where the firmware counts it";
    EXPECT_EQ(base + frame, rec.rx_current) << "the frame's descriptor is the new anchor";
    ASSERT_EQ(ZV_OK, ZV_MfrLinkDelete(l));
    EXPECT_EQ(before, fill()) << "each descriptor back once";
}

/* A link whose TLPT word 2 has bit 11 clear holds a frame in word 4, which
   word 2 describes as a transmit descriptor's control word: the delete
   gives that frame's buffers back too. */
TEST_F(MfrLinkWalks, TheDeleteReleasesTheFrameHeldInTlptWord4)
{
    namespace fbp = zvi::mfr::bd;
    const ZV_handle b = bundle();
    const ZVI_qnode_record *node = ZVI_RegistryQnodeGet(fr_host_);
    ASSERT_NE(nullptr, node);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(map, 15);
    const uintptr_t base = ZVI_MemoryOffsetOfVirtualBus(map, 15);
    auto fill = [&] { return chip.block<zsim::Zmm>().elements(bus, node->fifo).size(); };
    const size_t before = fill();
    const ZV_handle l = link(b, 0);
    ASSERT_FALSE(ZV_ERROR_P(l)) << std::hex << l;
    ZVI_mfr_link &rec = link_record(l);
    /* A two-buffer frame, owned by the firmware, going back to the node's FIFO. */
    ZV_U32 held[2] = {};
    for (ZV_U32 &h : held)
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, bus, node->fifo, &h));
    fbp::Next::store(base + held[0], held[1]);
    fbp::Next::store(base + held[1], 0);
    fbp::Control::store(base + held[0], 1u << 31 | ZV_U32{node->fifo} << 18);
    fbp::Control::store(base + held[1], 1u << 31 | 1u << 28 | ZV_U32{node->fifo} << 18);
    zvl_be_store32(rec.tlpt + 8, 1u << 31);   /* word 2: owned, bit 11 clear */
    zvl_be_store32(rec.tlpt + 16, held[0]);   /* word 4: the frame */
    ASSERT_EQ(ZV_OK, ZV_MfrLinkDelete(l));
    EXPECT_EQ(before, fill()) << "both buffers of the held frame are back, with the link's queues";
}

/* The frames the firmware holds at a link delete are chains it linked: one
   that loops back on itself (without an end-of-frame mark, or before the last
   buffer) refuses the delete with the chain error: none of its buffers goes
   back, let alone twice, nor anything else of the link, which stays. Once
   the chain ends, the delete gives its buffers back with the link's queues. */
TEST_F(MfrLinkWalks, AChainThatLoopsGivesNothingBack)
{
    namespace fbp = zvi::mfr::bd;
    const ZV_handle b = bundle();
    const ZVI_qnode_record *node = ZVI_RegistryQnodeGet(fr_host_);
    ASSERT_NE(nullptr, node);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(map, 15);
    const uintptr_t base = ZVI_MemoryOffsetOfVirtualBus(map, 15);
    auto fill = [&] { return chip.block<zsim::Zmm>().elements(bus, node->fifo).size(); };
    const struct {
        const char *name;
        void (*hold)(ZVI_mfr_link &, const ZV_U32 *bd);
    } cases[] = {
        {"a frame held in TLPT word 4",
         [](ZVI_mfr_link &l, const ZV_U32 *bd) {
             zvl_be_store32(l.tlpt + 8, 1u << 31); /* word 2: owned, bit 11 clear */
             zvl_be_store32(l.tlpt + 16, bd[0]);   /* word 4: the frame */
         }},
        {"a frame held by a transmit descriptor",
         [](ZVI_mfr_link &l, const ZV_U32 *bd) {
             const uintptr_t d = l.bundle->system->tx_bd.host + uintptr_t{l.number} * 2 * 32;
             zvi::mfr::txbd::Control::store(d, 1u << 31); /* owned, not wrapped */
             zvi::mfr::txbd::Buffer::store(d, bd[0]);
         }},
        {"a partial receive frame",
         [](ZVI_mfr_link &l, const ZV_U32 *bd) {
             zvl_be_store32(l.rlpt + 0x0C, 0);     /* the firmware holds a partial frame */
             zvl_be_store32(l.rlpt + 0x28, 0);     /* not yet given up */
             zvl_be_store32(l.rlpt + 0x30, bd[0]); /* its first buffer */
             zvl_be_store32(l.rlpt + 0x34, bd[2]); /* its last, never reached */
         }},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.name);
        const size_t before = fill();
        const ZV_handle l = link(b, 0);
        ASSERT_FALSE(ZV_ERROR_P(l)) << std::hex << l;
        /* Two buffers linked to each other, neither the end of a frame; a third, unlinked. */
        ZV_U32 bd[3] = {};
        for (ZV_U32 &d : bd)
            ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, bus, node->fifo, &d));
        fbp::Next::store(base + bd[0], bd[1]);
        fbp::Next::store(base + bd[1], bd[0]);
        fbp::Next::store(base + bd[2], 0);
        for (ZV_U32 d : bd)
            fbp::Control::store(base + d, 1u << 31 | ZV_U32{node->fifo} << 18);
        t.hold(link_record(l), bd);
        const size_t held = fill();
        {
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(err(ZV_ERR_MFR_LINK_BUFFER_INVALID), ZV_MfrLinkDelete(l));
        }
        EXPECT_EQ(&link_record(l), link_record(l).self) << "the link stays";
        EXPECT_EQ(held, fill()) << "neither the link's queues nor any of the three buffers back";
        /* The chain mended: bd0 -> bd1 -> bd2, the end of the frame. */
        fbp::Next::store(base + bd[1], bd[2]);
        fbp::Control::last.update(base + bd[2], 1);
        ASSERT_EQ(ZV_OK, ZV_MfrLinkDelete(l));
        EXPECT_EQ(nullptr, link_record(l).self);
        EXPECT_EQ(before, fill()) << "the three buffers and the link's queues back, each once";
    }
}

/* A held frame's last buffer naming a FIFO no one allocated: its put would
   fail, so the release refuses the whole frame with the put's status before
   the buffers ahead of it go back. The transmit uninhibit, which releases
   the held frames, leaves the link inhibited; once the word is mended it
   gives the three buffers back, each once. A delete meeting the same word
   answers the same status before it tears anything down: nothing goes back
   and the link stays; with the word mended the delete gives every buffer
   back. */
TEST_F(MfrLinkWalks, AHeldFrameNamingAFifoNoOneAllocatedGivesNothingBack)
{
    namespace fbp = zvi::mfr::bd;
    const ZV_handle b = bundle();
    const ZVI_qnode_record *node = ZVI_RegistryQnodeGet(fr_host_);
    ASSERT_NE(nullptr, node);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(map, 15);
    const uintptr_t base = ZVI_MemoryOffsetOfVirtualBus(map, 15);
    auto fill = [&] { return chip.block<zsim::Zmm>().elements(bus, node->fifo).size(); };
    ZV_U32 none = 0;
    for (ZV_U32 f = 15; f > 0 && !none; f--)
        if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), bus, f))
            none = f;
    ASSERT_NE(0u, none);
    ASSERT_EQ(ZV_OK, ZV_MfrBundleUninhibit(b, ZV_MFR_DIRECTION_TX));
    /* A three-buffer frame a transmit descriptor of the link holds, its last buffer's FIFO corrupted. */
    auto hold = [&](ZV_handle l, ZV_U32 *bd) {
        for (ZV_U32 i = 0; i < 3; i++)
            ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, bus, node->fifo, &bd[i]));
        for (ZV_U32 i = 0; i < 3; i++) {
            fbp::Next::store(base + bd[i], i < 2 ? bd[i + 1] : 0);
            fbp::Control::store(base + bd[i], 1u << 31 | (i < 2 ? ZV_U32{node->fifo} : none) << 18 |
                                                  (i == 2 ? 1u << 28 : 0));
        }
        const ZVI_mfr_link &r = link_record(l);
        const uintptr_t d = r.bundle->system->tx_bd.host + uintptr_t{r.number} * 2 * 32;
        zvi::mfr::txbd::Control::store(d, 1u << 31); /* owned, not wrapped */
        zvi::mfr::txbd::Buffer::store(d, bd[0]);
    };

    const size_t untouched = fill();
    const ZV_handle l = link(b, 0);
    ASSERT_FALSE(ZV_ERROR_P(l)) << std::hex << l;
    const size_t before = fill();
    ZV_U32 bd[3] = {};
    hold(l, bd);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_ZMM_FIFO_PUT), ZV_MfrLinkUninhibit(l, ZV_MFR_DIRECTION_TX));
    }
    EXPECT_EQ(before - 3, fill()) << "none of the frame's buffers back";
    EXPECT_EQ(1u, (tx_word(l) >> 15) & 1) << "the link still inhibited";
    fbp::Control::fifo.update(base + bd[2], node->fifo);
    ASSERT_EQ(ZV_OK, ZV_MfrLinkUninhibit(l, ZV_MFR_DIRECTION_TX));
    EXPECT_EQ(before, fill()) << "each buffer back once";
    EXPECT_EQ(0u, (tx_word(l) >> 15) & 1);
    ASSERT_EQ(ZV_OK, ZV_MfrLinkInhibit(l, ZV_MFR_DIRECTION_TX));

    /* The delete: the same word refuses it whole. */
    const ZVI_mfr_link &r = link_record(l);
    zvi::mfr::txbd::Control::store(r.bundle->system->tx_bd.host + uintptr_t{r.number} * 2 * 32, 0);
    ZV_U32 held[3] = {};
    hold(l, held);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_ZMM_FIFO_PUT), ZV_MfrLinkDelete(l));
    }
    EXPECT_EQ(&link_record(l), link_record(l).self) << "the link stays";
    EXPECT_EQ(0x8000u, bundle_record(b).slots);
    EXPECT_EQ(before - 3, fill()) << "neither the link's queues nor the frame's buffers back";
    fbp::Control::fifo.update(base + held[2], node->fifo);
    ASSERT_EQ(ZV_OK, ZV_MfrLinkDelete(l));
    EXPECT_EQ(nullptr, link_record(l).self);
    EXPECT_EQ(0u, bundle_record(b).slots);
    EXPECT_EQ(untouched, fill()) << "the frame's buffers and the link's queues back, each once";
}

/* The transmit uninhibit releases the frames of all the link's descriptors:
   a sound frame on the first and one on the second whose buffer names a FIFO
   no one allocated. Both are checked before a buffer goes back, so the
   refused uninhibit gives back neither, and the one after the mend gives
   each back once. */
TEST_F(MfrLinkWalks, TheUninhibitChecksTheFramesOfEveryDescriptorFirst)
{
    namespace fbp = zvi::mfr::bd;
    const ZV_handle b = bundle();
    const ZV_U32 node = node_fifo(), none = unallocated();
    ASSERT_NE(0u, none);
    ASSERT_EQ(ZV_OK, ZV_MfrBundleUninhibit(b, ZV_MFR_DIRECTION_TX));
    const ZV_handle l = link(b, 0);
    ASSERT_FALSE(ZV_ERROR_P(l)) << std::hex << l;
    const size_t before = on_fifo(node);
    /* One buffer each, the end of its frame. */
    ZV_U32 bd[2] = {};
    for (ZV_U32 i = 0; i < 2; i++) {
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, zmm_bus(), node, &bd[i]));
        fbp::Next::store(bd_base() + bd[i], 0);
        fbp::Control::store(bd_base() + bd[i], 1u << 31 | 1u << 28 | (i == 0 ? node : none) << 18);
        zvi::mfr::txbd::Control::store(tx_bd(link_record(l), i), 1u << 31); /* owned, not wrapped */
        zvi::mfr::txbd::Buffer::store(tx_bd(link_record(l), i), bd[i]);
    }
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_ZMM_FIFO_PUT), ZV_MfrLinkUninhibit(l, ZV_MFR_DIRECTION_TX));
    }
    EXPECT_EQ(before - 2, on_fifo(node)) << "the first descriptor's frame not back either";
    fbp::Control::fifo.update(bd_base() + bd[1], node);
    ASSERT_EQ(ZV_OK, ZV_MfrLinkUninhibit(l, ZV_MFR_DIRECTION_TX));
    EXPECT_EQ(before, on_fifo(node));
    EXPECT_EQ(1u, times(node, bd[0]));
    EXPECT_EQ(1u, times(node, bd[1]));
}

/* A frame a transmit uninhibit gave back leaves its transmit descriptor
   free (the owned bit cleared): a second inhibit and uninhibit, and the
   delete, give back nothing more, though another user now holds the
   frame's buffers; the delete goes through, and the bundle's after it. */
TEST_F(MfrLinkWalks, AFrameTheUninhibitGaveBackIsNotGivenBackAgain)
{
    namespace fbp = zvi::mfr::bd;
    const ZV_handle b = bundle();
    const ZV_U32 node = node_fifo();
    ASSERT_EQ(ZV_OK, ZV_MfrBundleUninhibit(b, ZV_MFR_DIRECTION_TX));
    const ZV_handle l = link(b, 0);
    ASSERT_FALSE(ZV_ERROR_P(l)) << std::hex << l;
    /* bd0 -> bd1, a frame the firmware holds on the first transmit descriptor */
    ZV_U32 bd[2] = {};
    for (ZV_U32 i = 0; i < 2; i++) {
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, zmm_bus(), node, &bd[i]));
    }
    for (ZV_U32 i = 0; i < 2; i++) {
        fbp::Next::store(bd_base() + bd[i], i == 0 ? bd[1] : 0);
        fbp::Control::store(bd_base() + bd[i], 1u << 31 | (i == 1 ? 1u << 28 : 0u) | node << 18);
    }
    const uintptr_t d = tx_bd(link_record(l), 0);
    zvi::mfr::txbd::Control::store(d, 1u << 31); /* owned, not wrapped */
    zvi::mfr::txbd::Buffer::store(d, bd[0]);
    ASSERT_EQ(ZV_OK, ZV_MfrLinkUninhibit(l, ZV_MFR_DIRECTION_TX));
    EXPECT_EQ(1u, times(node, bd[0]));
    EXPECT_EQ(1u, times(node, bd[1]));
    EXPECT_EQ(0u, fbp::Control::owned.get(zvi::mfr::txbd::Control::load(d))) << "the descriptor holds nothing";
    /* another user takes the two buffers */
    for (ZV_U32 x : bd) {
        std::uint32_t e = 0;
        std::vector<std::uint32_t> others;
        while (chip.block<zsim::Zmm>().take(zmm_bus(), node, e) && e != x)
            others.push_back(e);
        for (std::uint32_t o : others) {
            ASSERT_TRUE(chip.block<zsim::Zmm>().give(zmm_bus(), node, o));
        }
    }
    ASSERT_EQ(0u, times(node, bd[0]));
    EXPECT_EQ(ZV_OK, ZV_MfrLinkInhibit(l, ZV_MFR_DIRECTION_TX));
    EXPECT_EQ(ZV_OK, ZV_MfrLinkUninhibit(l, ZV_MFR_DIRECTION_TX));
    EXPECT_EQ(ZV_OK, ZV_MfrLinkInhibit(l, ZV_MFR_DIRECTION_BOTH));
    EXPECT_EQ(ZV_OK, ZV_MfrLinkDelete(l));
    EXPECT_EQ(0u, times(node, bd[0])) << "not put back while the other user holds it";
    EXPECT_EQ(0u, times(node, bd[1]));
    EXPECT_EQ(ZV_OK, ZV_MfrBundleDelete(b));
    for (ZV_U32 x : bd) {
        EXPECT_TRUE(chip.block<zsim::Zmm>().give(zmm_bus(), node, x));
    }
}

/* A put a full FIFO refuses after every check passed interrupts the delete:
   it answers the put's status, what went back before the refused buffer
   stays back, and the link stays with the rest. The next delete gives back
   only the rest: every buffer ends on its FIFO once. The refused buffer sits
   in the frame a transmit descriptor holds (behind two that went back), or
   in the partial receive frame, behind the held frame and the link's control
   queues that went back. */
TEST_F(MfrLinkWalks, AFullFifoInterruptsTheDeleteAndTheNextGivesBackTheRestOnce)
{
    namespace fbp = zvi::mfr::bd;
    const ZV_handle b = bundle();
    /* The other FIFO: one of the bus with room, its puts made to find it full. */
    const ZV_U32 node = node_fifo(), other = unallocated();
    ASSERT_NE(0u, other);
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoAllocate(0, zmm_bus(), other, 0, 0, 0, 64, 7, 0));
    for (const bool partial : {false, true}) {
        SCOPED_TRACE(partial ? "in the partial receive frame" : "in a held transmit frame");
        const size_t untouched = on_fifo(node), other_before = on_fifo(other);
        const ZV_handle l = link(b, 0);
        ASSERT_FALSE(ZV_ERROR_P(l)) << std::hex << l;
        ZVI_mfr_link &r = link_record(l);
        /* bd0 -> bd1 -> bd2, the end of a frame; bd2 goes back to the other FIFO. */
        ZV_U32 bd[3] = {};
        for (ZV_U32 i = 0; i < 3; i++)
            ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, zmm_bus(), node, &bd[i]));
        for (ZV_U32 i = 0; i < 3; i++) {
            fbp::Next::store(bd_base() + bd[i], i < 2 ? bd[i + 1] : 0);
            fbp::Control::store(bd_base() + bd[i], 1u << 31 | (i < 2 ? node : other) << 18 | (i == 2 ? 1u << 28 : 0));
        }
        if (partial) {
            zvl_be_store32(r.rlpt + 0x0C, 0);     /* the firmware holds a partial frame */
            zvl_be_store32(r.rlpt + 0x28, 0);     /* not yet given up */
            zvl_be_store32(r.rlpt + 0x30, bd[0]); /* its first buffer */
            zvl_be_store32(r.rlpt + 0x34, bd[2]); /* its last */
        } else {
            zvi::mfr::txbd::Control::store(tx_bd(r, 0), 1u << 31); /* owned, not wrapped */
            zvi::mfr::txbd::Buffer::store(tx_bd(r, 0), bd[0]);
        }
        const ZV_U32 control2 = fbp::Control::load(bd_base() + bd[2]);
        const size_t held = on_fifo(node);
        chip.block<zsim::Zmm>().force_full(zmm_bus(), other, true);
        {
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(err(ZV_ERR_ZMM_FIFO_PUT), ZV_MfrLinkDelete(l));
        }
        chip.block<zsim::Zmm>().force_full(zmm_bus(), other, false);
        EXPECT_EQ(&r, r.self) << "the link stays";
        EXPECT_EQ(0x8000u, bundle_record(b).slots);
        EXPECT_EQ(held + (partial ? 4 : 2), on_fifo(node)) << "bd0, bd1 (and the control queues) back";
        EXPECT_EQ(other_before, on_fifo(other));
        EXPECT_EQ(control2, fbp::Control::load(bd_base() + bd[2])) << "the refused buffer as it was";
        ASSERT_EQ(ZV_OK, ZV_MfrLinkDelete(l));
        EXPECT_EQ(nullptr, r.self);
        EXPECT_EQ(0u, bundle_record(b).slots);
        EXPECT_EQ(untouched - 1, on_fifo(node)) << "everything back, bd2 on the other FIFO";
        EXPECT_EQ(other_before + 1, on_fifo(other));
        EXPECT_EQ(1u, times(node, bd[0]));
        EXPECT_EQ(1u, times(node, bd[1]));
        EXPECT_EQ(1u, times(other, bd[2]));
    }
}

/* A buffer named by the frames of both transmit descriptors would go back
   twice: the delete refuses with the chain error and gives nothing back;
   once the second descriptor lets go of it, the delete gives it back once. */
TEST_F(MfrLinkWalks, ABufferInTwoHeldFramesRefusesTheDelete)
{
    namespace fbp = zvi::mfr::bd;
    const ZV_handle b = bundle();
    const size_t untouched = on_fifo(node_fifo());
    const ZV_handle l = link(b, 0);
    ASSERT_FALSE(ZV_ERROR_P(l)) << std::hex << l;
    ZV_U32 bd = 0;
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, zmm_bus(), node_fifo(), &bd));
    fbp::Next::store(bd_base() + bd, 0);
    fbp::Control::store(bd_base() + bd, 1u << 31 | 1u << 28 | node_fifo() << 18);
    const ZVI_mfr_link &r = link_record(l);
    for (ZV_U32 i = 0; i < 2; i++) {
        zvi::mfr::txbd::Control::store(tx_bd(r, i), 1u << 31); /* owned, not wrapped */
        zvi::mfr::txbd::Buffer::store(tx_bd(r, i), bd);
    }
    const size_t held = on_fifo(node_fifo());
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_MFR_LINK_BUFFER_INVALID), ZV_MfrLinkDelete(l));
    }
    EXPECT_EQ(held, on_fifo(node_fifo())) << "nothing given back";
    EXPECT_EQ(&r, r.self) << "the link stays";
    zvi::mfr::txbd::Control::store(tx_bd(r, 1), 0);
    ASSERT_EQ(ZV_OK, ZV_MfrLinkDelete(l));
    EXPECT_EQ(untouched, on_fifo(node_fifo()));
    EXPECT_EQ(1u, times(node_fifo(), bd));
}

/* A delete a full FIFO interrupts in the partial receive frame, after the
   link's control queues went back: the frame bd0 -> bd1 -> bd2, bd2 going
   back to a FIFO whose puts find it full. */
class MfrInterruptedDelete : public MfrLinkWalks {
protected:
    void SetUp() override
    {
        MfrLinkWalks::SetUp();
        other_ = unallocated();
        ASSERT_NE(0u, other_);
        ASSERT_EQ(ZV_OK, ZVI_ZmmFifoAllocate(0, zmm_bus(), other_, 0, 0, 0, 64, 7, 0));
        b_ = bundle();
        ASSERT_EQ(ZV_OK, ZV_MfrBundleUninhibit(b_, ZV_MFR_DIRECTION_TX));
        untouched_ = on_fifo(node_fifo());
        l_ = link(b_, 0);
        ASSERT_FALSE(ZV_ERROR_P(l_)) << std::hex << l_;
        namespace fbp = zvi::mfr::bd;
        for (ZV_U32 i = 0; i < 3; i++)
            ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, zmm_bus(), node_fifo(), &bd_[i]));
        for (ZV_U32 i = 0; i < 3; i++) {
            fbp::Next::store(bd_base() + bd_[i], i < 2 ? bd_[i + 1] : 0);
            fbp::Control::store(bd_base() + bd_[i],
                                1u << 31 | (i < 2 ? node_fifo() : other_) << 18 | (i == 2 ? 1u << 28 : 0));
        }
        const uintptr_t r = link_record(l_).rlpt;
        zvl_be_store32(r + 0x0C, 0);      /* the firmware holds a partial frame */
        zvl_be_store32(r + 0x28, 0);      /* not yet given up */
        zvl_be_store32(r + 0x30, bd_[0]); /* its first buffer */
        zvl_be_store32(r + 0x34, bd_[2]); /* its last */
        chip.block<zsim::Zmm>().force_full(zmm_bus(), other_, true);
        {
            zdrv_test::ErrorCapture errors;
            ASSERT_EQ(err(ZV_ERR_ZMM_FIFO_PUT), ZV_MfrLinkDelete(l_));
        }
        chip.block<zsim::Zmm>().force_full(zmm_bus(), other_, false);
        ASSERT_EQ(&link_record(l_), link_record(l_).self) << "the link stays";
    }
    ZV_U32 other_ = 0, bd_[3] = {};
    ZV_handle b_ = 0, l_ = 0;
    size_t untouched_ = 0;
};

/* The link is uninhibited again and the firmware then holds a new frame on
   one of its transmit descriptors: the next delete gives that frame back
   with the rest, each buffer once. */
TEST_F(MfrInterruptedDelete, AFrameHeldAfterAnUninhibitGoesBackWithTheNextDelete)
{
    namespace fbp = zvi::mfr::bd;
    ASSERT_EQ(ZV_OK, ZV_MfrLinkUninhibit(l_, ZV_MFR_DIRECTION_TX));
    ZV_U32 frame = 0;
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, zmm_bus(), node_fifo(), &frame));
    fbp::Next::store(bd_base() + frame, 0);
    fbp::Control::store(bd_base() + frame, 1u << 31 | 1u << 28 | node_fifo() << 18);
    const ZVI_mfr_link &r = link_record(l_);
    zvi::mfr::txbd::Control::store(tx_bd(r, 0), 1u << 31); /* owned, not wrapped */
    zvi::mfr::txbd::Buffer::store(tx_bd(r, 0), frame);
    ASSERT_EQ(ZV_OK, ZV_MfrLinkInhibit(l_, ZV_MFR_DIRECTION_TX));
    ASSERT_EQ(ZV_OK, ZV_MfrLinkDelete(l_));
    EXPECT_EQ(nullptr, link_record(l_).self);
    EXPECT_EQ(1u, times(node_fifo(), frame)) << "the new frame back";
    EXPECT_EQ(untouched_ - 1, on_fifo(node_fifo())) << "everything back, bd2 on the other FIFO";
    EXPECT_EQ(1u, times(other_, bd_[2]));
    EXPECT_EQ(1u, times(node_fifo(), bd_[0]));
    EXPECT_EQ(1u, times(node_fifo(), bd_[1]));
}

/* The control queues went back: the host calls of the link, which stays,
   find no current descriptor and touch none of what went back. */
TEST_F(MfrInterruptedDelete, TheHostCallsFindNoControlQueue)
{
    const size_t fill = on_fifo(node_fifo());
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
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_ZDRV), ZV_HostSend(l_, &du));
        EXPECT_EQ(err(ZV_ERR_ZDRV), ZV_HostReceive(l_, &du));
    }
    EXPECT_EQ(fill, on_fifo(node_fifo()));
    ZV_PoolFree(iw_pool_, seg.data);
    ASSERT_EQ(ZV_OK, ZV_MfrLinkDelete(l_));
    EXPECT_EQ(untouched_ - 1, on_fifo(node_fifo())) << "everything back, bd2 on the other FIFO";
    EXPECT_EQ(1u, times(other_, bd_[2]));
}

} // namespace
