// The life of each kind of object that takes descriptors, FIFO elements,
// pool buffers or memory, on the full road (every subsystem up on one
// committed chip, so each object shares the chip with all the others): one
// more object of the kind is made through the public calls, used, stopped
// and deleted, twice. After each round every FIFO's element count, every
// pool's free count, the free bytes of every bank and of the driver's heaps
// are where they were, and no element sits in two places.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_iw_gap_size.h"
#include "core/zvi_pool.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_slots.h"
#include "layer_1/enet/zvi_enet_channel.h"
#include "roads/life_rows.h"
#include "support/full_road.h"
#include "zsim.h"
#include "zsim_host_io_rx.h"
#include "zsim_zmm.h"

namespace {

using zdrv_roads::Handles;
using zdrv_roads::LifeObjects;
using zdrv_roads::LifeRow;
using zdrv_roads::life_all;
using zdrv_roads::life_made;

// These three sit at file scope because the parameter structs below keep only pointers to them.
// life_aal5 and life_aal0 return their struct by value, so a local shaping object would be gone
// before the create call could read it. Several rows share them, so changing a value changes the
// traffic parameters of each of those rows.
ZV_atm_shaping_unshaped life_unshaped{1};
ZV_atm_shaping_pcr life_cbr{1000, 100, 1000};
ZV_U32 life_wfq[8] = {100, 0, 0, 0, 0, 0, 0, 0};

// Fills the AAL5 parameters that the channel pair row (VCI 60) and the VC group row (VCI 65) have
// in common. It starts from a zeroed struct, so fields not named here are 0. The channel belongs
// to no shaping group unless the caller overwrites hier_group afterwards, as the VC group row
// does.
ZV_ch_aal5 life_aal5(ZV_U16 vci)
{
    ZV_ch_aal5 c{};
    c.vpi = 0, c.vci = vci;
    c.max_sdu = 1500;
    c.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
    c.shaping = &life_unshaped;
    c.hier_group = ZV_ATM_NO_HIER_GROUP;
    return c;
}

// The AAL0 counterpart of life_aal5, with one cell per buffer and no shaping group. The OAM row
// takes the same parameters with VCI 3 and differs in the channel type it passes to the create.
ZV_ch_aal0 life_aal0(ZV_U16 vci)
{
    ZV_ch_aal0 c{};
    c.vpi = 0, c.vci = vci;
    c.cells_per_buffer = 1;
    c.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
    c.shaping = &life_unshaped;
    c.hier_group = ZV_ATM_NO_HIER_GROUP;
    return c;
}

/* A transmit and a receive channel of one kind: made, enabled, disabled, deleted. */
LifeRow life_channel_pair(const char *name, std::function<ZV_handle(const Handles &, ZV_U32 dir)> create)
{
    // Each lambda captures create by value because the row outlives this call: it is stored in
    // kLifeRows and run much later, when the parameter no longer exists.
    return {name,
            [create](const Handles &h, LifeObjects &o) {
                // Direction 1 goes to slot a and direction 0 to slot b, so in the later steps of a
                // pair a is the transmit channel and b the receive channel.
                return life_all({[&] { return life_made(o.a, create(h, 1)); }, [&] { return life_made(o.b, create(h, 0)); }});
            },
            [](const Handles &, LifeObjects &o) {
                return life_all({[&] { return ZV_ChannelEnable(o.a); }, [&] { return ZV_ChannelEnable(o.b); }});
            },
            [](const Handles &, LifeObjects &o) {
                // Takes down in the reverse order of making, receive before transmit, and disables
                // both channels before either is deleted.
                return life_all({[&] { return ZV_ChannelDisable(o.b); }, [&] { return ZV_ChannelDisable(o.a); },
                                 [&] { return ZV_ChannelDelete(o.b); }, [&] { return ZV_ChannelDelete(o.a); }});
            }};
}

// One row per kind of object: a name, then the steps that make it, use it, and stop and delete it.
// A row may end with a further step that removes an object of the road which would otherwise
// occupy the place the new one needs. The handles travel between steps in the slots of
// LifeObjects, so a delete step must use the slots its make step filled. Channel numbers and VCIs
// differ from row to row; keep that up when adding one.
const LifeRow kLifeRows[] = {
    {"EthernetFastTransmitChannel",
     [](const Handles &h, LifeObjects &o) {
         ZV_ch_enet ch{};
         ch.intmode = 1;
         ch.iwmode = 1;
         ch.tx_shaping_type = ZV_FMU_SHAPING_WFQ;
         ch.tx_shaping_params = life_wfq;
         ch.tx_cwid = 128;
         ch.tx_tq = 1;
         // The parameter struct is a local that lasts just for this call, while the weights it
         // points to are the file-scope life_wfq.
         return life_made(o.a, ZV_ChannelCreate(60, h.enet_device, h.iw_qnode, 1, ZV_CHANNEL_ENET, &ch));
     },
     [](const Handles &, LifeObjects &o) { return ZV_ChannelEnable(o.a); },
     [](const Handles &, LifeObjects &o) {
         return life_all({[&] { return ZV_ChannelDisable(o.a); }, [&] { return ZV_ChannelDelete(o.a); }});
     }},
    life_channel_pair("Aal5Channels",
                      [](const Handles &h, ZV_U32 dir) {
                          ZV_ch_aal5 c = life_aal5(60);
                          // The even number is the transmit channel and the odd one the receive
                          // channel, a pattern the AAL0 and AAL1 pairs continue. Both directions
                          // get the same VPI and VCI, since c is built alike for each call.
                          return ZV_ChannelCreate(dir ? 0x60 : 0x61, h.atm_device, h.atm_qnode, dir, ZV_CHANNEL_AAL5, &c);
                      }),
    life_channel_pair("Aal0Channels",
                      [](const Handles &h, ZV_U32 dir) {
                          ZV_ch_aal0 c = life_aal0(61);
                          return ZV_ChannelCreate(dir ? 0x62 : 0x63, h.atm_device, h.atm_qnode, dir, ZV_CHANNEL_AAL0, &c);
                      }),
    life_channel_pair("Aal1Channels",
                      [](const Handles &h, ZV_U32 dir) {
                          // One struct serves both directions, so the CBR shaping fields are
                          // filled for the receive channel as well. Unlike the AAL5 and AAL0
                          // pairs, this one is made on the CES queue node.
                          ZV_ch_aal1 c{};
                          c.vpi = 1, c.vci = 62;
                          c.opmode = ZV_AAL1_STRUCTURED;
                          c.struct_block = 24;
                          c.shaping_type = ZV_ATM_SHAPING_CBR;
                          c.shaping_params = &life_cbr;
                          c.shaping_group = ZV_ATM_NO_HIER_GROUP;
                          c.tdm_line = 1;
                          return ZV_ChannelCreate(dir ? 0x64 : 0x65, h.atm_device, h.ces_qnode, dir, ZV_CHANNEL_AAL1, &c);
                      }),
    {"Aal2CpsChannelsCidGroupAndCid",
     [](const Handles &h, LifeObjects &o) {
         // Static, so its address stays valid after this step returns. The CID group and the CID
         // below are both given this same object.
         static ZV_cid_cps cps{0, 0, 0x21, 0, 0, 0, 0};
         return life_all({[&] {
                              // The transmit channel carries the CID group made further down, so
                              // it has to exist first; its handle in slot a is the group's parent.
                              ZV_ch_aal2 tx{};
                              tx.vpi = 2, tx.vci = 63;
                              tx.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
                              tx.shaping_params = &life_unshaped;
                              tx.shaping_group = ZV_ATM_NO_HIER_GROUP;
                              return life_made(o.a, ZV_ChannelCreate(0x66, h.atm_device, h.cid_qnode, 1, ZV_CHANNEL_AAL2_CPS, &tx));
                          },
                          [&] {
                              ZV_ch_aal2 rx{};
                              rx.vpi = 1, rx.vci = 64;
                              rx.max_sdu = 45;
                              // The CID created on this channel below is 17, which lies inside the
                              // range 16 to 23 set here. Moving either the range or that CID means
                              // checking the other.
                              rx.cid_low = 16, rx.cid_high = 23;
                              return life_made(o.b, ZV_ChannelCreate(0x67, h.atm_device, h.cid_qnode, 0, ZV_CHANNEL_AAL2_CPS, &rx));
                          },
                          [&] { return life_made(o.c, ZV_CidGroupCreate(o.a, h.cid_qnode, h.cps_qnode, ZV_CID_CPS, &cps)); },
                          [&] { return life_made(o.d, ZV_CidCreate(o.b, h.cid_qnode, h.cps_qnode, ZV_CID_CPS, 17, &cps)); }});
     },
     [](const Handles &, LifeObjects &) { return ZV_status{ZV_OK}; },
     [](const Handles &, LifeObjects &o) {
         // Children go before parents: the CID lives on the receive channel in slot b and the
         // group on the transmit channel in slot a, so both are removed before the channels are
         // deleted.
         return life_all({[&] { return ZV_CidDelete(o.d); }, [&] { return ZV_CidGroupDelete(o.c); },
                          [&] { return ZV_ChannelDelete(o.b); }, [&] { return ZV_ChannelDelete(o.a); }});
     }},
    {"OamReceiveChannel",
     [](const Handles &h, LifeObjects &o) {
         ZV_ch_aal0 c = life_aal0(3);
         return life_made(o.a, ZV_ChannelCreate(0x68, h.atm_device, h.atm_qnode, 0, ZV_CHANNEL_OAM, &c));
     },
     [](const Handles &, LifeObjects &o) { return ZV_ChannelEnable(o.a); },
     [](const Handles &, LifeObjects &o) {
         return life_all({[&] { return ZV_ChannelDisable(o.a); }, [&] { return ZV_ChannelDelete(o.a); }});
     },
     /* the device takes one OAM receive channel: the road's goes first */
     [](const Handles &h) { return ZV_ChannelDelete(h.oam_rx); }},
    {"VcGroupWithAShapedChannel",
     [](const Handles &h, LifeObjects &o) {
         return life_all({[&] {
                              // The group comes first because the channel's parameters need its
                              // index, which can be asked for once slot a holds a valid handle.
                              ZV_atm_vc_group c{ZV_ATM_SHAPING_UNSHAPED, &life_unshaped, 0, 0};
                              return life_made(o.a, ZV_VcGroupCreate(h.atm_device, &c));
                          },
                          [&] {
                              ZV_ch_aal5 c = life_aal5(65);
                              // Replaces the "no group" value that life_aal5 put there, which is
                              // what ties this channel to the new group. Without it the row would
                              // make an ordinary unshaped channel beside an empty group.
                              c.hier_group = ZV_VcGroupIndex(o.a);
                              return life_made(o.b, ZV_ChannelCreate(0x69, h.atm_device, h.atm_qnode, 1, ZV_CHANNEL_AAL5, &c));
                          }});
     },
     [](const Handles &, LifeObjects &o) { return ZV_ChannelEnable(o.b); },
     [](const Handles &, LifeObjects &o) {
         // The channel is a member of the group, so it is disabled and deleted before the group
         // goes.
         return life_all({[&] { return ZV_ChannelDisable(o.b); }, [&] { return ZV_ChannelDelete(o.b); },
                          [&] { return ZV_VcGroupDelete(o.a); }});
     }},
    {"InterworkingHostReceiveChannel",
     [](const Handles &h, LifeObjects &o) {
         // The channel parameters hold the address of this binding, not a copy, and being static
         // it remains valid after the step returns.
         static ZV_tx_binding binding{0, 0, 0, 0, 255, nullptr};
         ZV_ch_iw_rx ch{0, 0, 0, &binding};
         return life_made(o.a, ZV_ChannelCreate(5, h.host_device, h.iw_qnode, 0, ZV_CHANNEL_IW_HOST, &ch));
     },
     [](const Handles &, LifeObjects &) { return ZV_status{ZV_OK}; },
     [](const Handles &, LifeObjects &o) { return ZV_ChannelDelete(o.a); },
     /* the host port takes one receive channel: the road's goes first, once
        the host aggregation sends elsewhere (its PTP port is left naming
        nothing; no frame flows) */
     [](const Handles &h) {
         // The order matters here: the aggregation is pointed at the Ethernet transmit channel
         // first, so that it no longer names the host receive channel when that channel is
         // deleted.
         return life_all({[&] {
                              ZV_iw_agg_bridging a{};
                              a.txfunc = h.enet_tx;
                              return ZV_IwFlowAggregationModify(h.agg_host, 0, 0, ZV_IW_FLOW_AGG_CMD_TXFUNC, &a);
                          },
                          [&] { return ZV_ChannelDelete(h.host_rx); }});
     }},
    {"BridgingAggregationAndPort",
     [](const Handles &h, LifeObjects &o) {
         return life_all({[&] {
                              ZV_iw_agg_bridging a{};
                              a.txfunc = h.enet_tx;
                              a.fbp_drop_threshold = 1;
                              a.interruptqueue = 1;
                              a.statmode = 1;
                              a.mtu = 1536;
                              return life_made(o.a, ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_BRIDGING, &a));
                          },
                          [&] {
                              ZV_bridge_port b{};
                              b.tag = 14;
                              // The port is given the aggregation's handle, so the aggregation in
                              // slot a must be made before this step runs.
                              b.flow_agg = o.a;
                              b.bport_option_a = 1;
                              b.default_vlan = 1;
                              b.max_mac_addresses = 2000;
                              b.port_group = 4095;
                              b.bport_option_d = 2;
                              b.port_word = 1;
                              return life_made(o.b, ZV_IwPortCreate(h.bridge, &b));
                          }});
     },
     [](const Handles &, LifeObjects &) { return ZV_status{ZV_OK}; },
     [](const Handles &, LifeObjects &o) {
         // The port names the aggregation, so it is deleted first; the other way round the
         // aggregation would still be in use by a live port.
         return life_all({[&] { return ZV_IwPortDelete(o.b); }, [&] { return ZV_IwFlowAggregationDelete(o.a); }});
     }},
    {"MulticastGroupMemberAndAggregation",
     [](const Handles &h, LifeObjects &o) {
         return life_all({[&] {
                              ZV_iw_mc_group g{};
                              g.max_members = 8;
                              g.qnode = h.mc_qnode;
                              g.encaps_gap = 16;
                              return life_made(o.a, ZV_IwMcGroupCreate(0, &g));
                          },
                          [&] {
                              ZV_iw_mc_member m{};
                              // The member sends to the road's own host aggregation, so this row
                              // needs no further object as a destination and has none to delete
                              // for it.
                              m.txfunc = h.agg_host;
                              m.member_option = 1;
                              return life_made(o.b, ZV_IwMcMemberAdd(o.a, &m));
                          },
                          [&] {
                              ZV_iw_agg_multicast a{};
                              a.tag = 0x9A;
                              // This aggregation feeds the group made in the first step, which
                              // makes it a holder of the group's handle.
                              a.group = o.a;
                              a.mtu = 1500;
                              return life_made(o.c, ZV_IwFlowAggregationCreate(0, 9, &a));
                          }});
     },
     [](const Handles &, LifeObjects &) { return ZV_status{ZV_OK}; },
     [](const Handles &, LifeObjects &o) {
         // Exact reverse of the making: the aggregation that names the group, then the member,
         // then the group. A member delete takes both the group handle and the member handle, so
         // slot a must still be valid at that point.
         return life_all({[&] { return ZV_IwFlowAggregationDelete(o.c); }, [&] { return ZV_IwMcMemberDelete(o.a, o.b); },
                          [&] { return ZV_IwMcGroupDelete(o.a); }});
     }},
};

class LifeCycles : public zdrv_roads::LifeRowsTest {};

// The row under test is the test's parameter, so the body chooses just the road variant on which
// its rounds are played.
TEST_P(LifeCycles, TwoRoundsGiveEverythingBack) { rounds_on(zdrv_test::FullRoad::Variant::Main); }

// Makes one test per entry of kLifeRows, so a new row is picked up without any change here.
INSTANTIATE_TEST_SUITE_P(Rows, LifeCycles, ::testing::ValuesIn(kLifeRows), zdrv_roads::life_row_name);

} // namespace

namespace {

/* An Ethernet receive channel for the host on the L2PI chip: its create
   takes a host-queue descriptor, where the device's host receive starts
   reading; each ZV_HostReceive moves that read position on. The delete
   gives back what the channel holds from the read position: the anchor the
   last receive left, once, and never the create's descriptor again (the
   first receive gave it back). A frame of one buffer, and a matrix frame of
   three (whose first descriptor the receive keeps as the anchor, having
   given back the rest). */
class EnetHostQueue : public FullRoadTest {};

TEST_F(EnetHostQueue, TheDeleteGivesBackTheAnchorTheLastReceiveLeftOnce)
{
    // Brings the road up step by step as far as the commit. ASSERT is used because the internal
    // records read below depend on each of these having succeeded.
    ASSERT_TRUE(road().init());
    ASSERT_TRUE(road().prepare());
    ASSERT_TRUE(road().commit());
    const auto &h = road().h;
    ASSERT_EQ(ZV_OK, ZV_PortEnable(h.enet_port, 2));
    ZVI_device_record *d = ZVI_DeviceRecordGet(h.enet_device);
    ASSERT_NE(nullptr, d);
    const ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(0);
    const ZVI_port_group *g = nullptr;
    // Looks for the port group whose host queue exists and has an entry for this device's PHY. The
    // loop ends at the first match, and the assertion after it catches the case where no group
    // fits.
    for (ZV_U32 k = 0; k < ZVI_PORT_GROUPS && !g; k++)
        if (groups[k].l2pi_host_queue.bus && d->phy < groups[k].l2pi_host_queue.entries)
            g = &groups[k];
    ASSERT_NE(nullptr, g);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
    // Descriptor positions are offsets within virtual bus 15. The simulator wants the real bus and
    // the memory reads need the base offset, so both are worked out once here.
    const unsigned bus = ZVI_MemoryBusOfVirtualBus(map, 15);
    const uintptr_t base = ZVI_MemoryOffsetOfVirtualBus(map, 15);
    // The low three bits of the queue's bus word are not part of the address; they are masked off
    // here and handed to the simulator separately. Each PHY has 32 bytes in the queue. For
    // example, a word of 0x1002 and PHY 3 give 0x1000 + 96 = 0x1060, with 2 as the separate part.
    const std::uint32_t entry = (g->l2pi_host_queue.bus & ~7u) + d->phy * 32u;
    zsim::Zmm &zmm = zsim::Chip::instance().block<zsim::Zmm>();
    ZV_U32 wfq[8] = {100, 0, 0, 0, 0, 0, 0, 0};
    // Both frame shapes run on the same device and reuse channel number 34, so the second turn
    // relies on the first having deleted its channel.
    for (const bool matrix : {false, true}) {
        SCOPED_TRACE(matrix ? "a matrix frame of three" : "a frame of one buffer");
        ZV_ch_enet ch{};
        ch.intmode = 1;
        ch.iwmode = 0; /* frames for the host */
        ch.tx_shaping_type = ZV_FMU_SHAPING_WFQ;
        ch.tx_shaping_params = wfq;
        ch.rx_limit = 2048;
        ch.tx_cwid = 128;
        ch.rx_word = 10;
        const ZV_handle rx = ZV_ChannelCreate(34, h.enet_device, h.iw_qnode, 0, ZV_CHANNEL_ENET, &ch);
        ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
        // A reference on purpose: the driver moves this field during the receive, and reading it
        // again later gives the new position. The next line takes a copy, which keeps the
        // descriptor the create took.
        ZV_U32 &position = zvi::device_record<ZVI_enet_device_record>(d)->enet.rx_position;
        const std::uint32_t created = position;
        // The descriptor's own info word says which FIFO it belongs to, so the test looks for
        // returned descriptors in the right FIFO without assuming its number.
        const unsigned fifo = zvi::fbp::Info::fifo.get(zvi::fbp::Info::load(base + created));
        zsim::HostIoRx chip_rx(zsim::Chip::instance());
        if (matrix) {
            // The simulated chip starts at the descriptor the create took, and gets its gap
            // alignment and data offset from the driver's own records, so that both sides lay out
            // the buffers alike.
            const unsigned id = chip_rx.add_chain(bus, created, g->l2pi_host_queue.bus & 7u, entry,
                                                  zvi::find<zvi::slot::IwGapSize>(0)->alignment,
                                                  ZVI_PoolSlotGet(h.iw_pool)->data_offset);
            zsim::HostIoRx::IwFrame f{};
            f.fifo = fifo;
            // Three segments, 194 bytes in all, which must come back as three used segments from
            // the receive.
            f.segments = {64, 100, 30};
            f.matrix = true;
            ASSERT_TRUE(chip_rx.chain(id, f));
        } else {
            const unsigned id = chip_rx.add_direct(bus, created, fifo, g->l2pi_host_queue.bus & 7u, entry + 2);
            ASSERT_TRUE(chip_rx.direct(id, {200}));
        }
        // Three linked segments are offered in both cases. The receive reports in du.used how many
        // it filled: 1 for the single buffer and 3 for the matrix frame. The last next pointer is
        // null from the zeroing.
        ZV_data_segment s[3]{};
        s[0].next = &s[1];
        s[1].next = &s[2];
        ZV_data_unit du{};
        du.type = ZV_DATA_TYPE_ENET;
        du.segment = s;
        du.segments = 3;
        ASSERT_EQ(ZV_OK, ZV_HostReceive(rx, &du));
        ASSERT_EQ(matrix ? 3u : 1u, du.used);
        for (ZV_U32 k = 0; k < du.used; k++) {
            // The received data buffers now belong to the caller and go back to their pool. This
            // is separate from the descriptors, which the checks below follow through the FIFO.
            EXPECT_EQ(ZV_OK, ZV_PoolFree(s[k].pool, s[k].data));
        }
        // Copied before the delete, because position refers to the live record. It must differ
        // from the create's descriptor, or the receive has not moved on and the checks below could
        // not tell the two apart.
        const std::uint32_t anchor = position;
        ASSERT_NE(created, anchor);
        // Counted after the receive and right before the delete, so descriptors the receive gave
        // back are already included and the difference is the delete's doing alone.
        const size_t before = zmm.elements(bus, fifo).size();
        EXPECT_EQ(ZV_OK, ZV_ChannelDelete(rx));
        const std::vector<std::uint32_t> after = zmm.elements(bus, fifo);
        EXPECT_EQ(before + 1, after.size()) << "the anchor alone goes back";
        EXPECT_EQ(1, std::count(after.begin(), after.end(), anchor)) << "the anchor, once";
        // The receive already put this descriptor back, so one copy is expected; a second would
        // mean that the delete returned it too.
        EXPECT_EQ(1, std::count(after.begin(), after.end(), created)) << "the create's descriptor, not again";
        std::vector<std::uint32_t> sorted = after;
        // Sorting brings equal values side by side, which adjacent_find needs. For example, 0x40,
        // 0x80, 0x40 becomes 0x40, 0x40, 0x80 and the pair is found; reaching the end means that
        // no descriptor is in the FIFO twice.
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted.end(), std::adjacent_find(sorted.begin(), sorted.end())) << "a descriptor back twice";
    }
}

} // namespace
