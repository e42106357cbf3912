// The life-cycle rows of circuit emulation on the full road: PWE3 channels
// on the road's CES device with their CESoP aggregations and bindings (one
// aggregation a clock-recovery master, started and stopped), PWE3 channels
// on a ZMUX device of their own, a PWE3 aggregation with an egress-hash
// member toward a new AAL0 channel; and on the iTDM road transparent
// channels, an iTDM flow with its two aggregations, a TDM-to-packet
// aggregation whose flow is never attached, and iTDM channels of both
// directions bound to a flow (their CPT entries taken at the enable).
// Each row makes one more object of its kind through the public calls on
// the committed road, enables it, disables and deletes it, twice; after
// each round every FIFO, pool, bank and heap count is back (on the iTDM
// road the flow slots and label entries too) and no descriptor sits in two
// places.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "iw/itdm/zvi_iw_itdm.h"
#include "roads/life_rows.h"
#include "support/ces_setup.h"

namespace {

using zdrv_roads::Handles;
using zdrv_roads::LifeObjects;
using zdrv_roads::LifeRow;
using zdrv_roads::life_all;
using zdrv_roads::life_made;

/* Channel types of ZV_ChannelCreate. */
constexpr ZV_U32 kChTrans = 23, kChPwe3 = 30;

ZV_U32 tdm_pw_slots[2] = {5, 6};
ZV_U32 tdm_trans_slots[2] = {4, 5};

ZV_ch_trans_pwe3 tdm_pw()
{
    ZV_ch_trans_pwe3 c{};
    c.num_slots = 2;
    c.slots = tdm_pw_slots;
    c.jitter_buffer_size = 8;
    c.payload_size = 64;
    return c;
}

/* the road's master recovers interface 1 */
ZV_clock_rec_params tdm_master() { return zdrv_test::adaptive_clock_rec(2); }

/* PWE3 channels o.a (transmit) and o.b (receive) on slots 5 and 6 of the
   road's CES device. */
ZV_status tdm_pw_pair(const Handles &h, LifeObjects &o)
{
    return life_all({[&] {
                         ZV_ch_trans_pwe3 c = tdm_pw();
                         return life_made(o.a, ZV_ChannelCreate(0x31, h.trans_device, h.trans_tx_qnode, 1, kChPwe3, &c));
                     },
                     [&] {
                         ZV_ch_trans_pwe3 c = tdm_pw();
                         return life_made(o.b, ZV_ChannelCreate(0x32, h.trans_device, h.trans_rx_qnode, 0, kChPwe3, &c));
                     }});
}

/* A transparent transmit channel on slots 4 and 5 of the iTDM road's CES device. */
ZV_handle itdm_trans_tx(const Handles &h)
{
    ZV_ch_trans t{};
    t.n_slots = 2;
    t.slots = tdm_trans_slots;
    return ZV_ChannelCreate(9, h.itdm_device, h.ces_qnode, 1, kChTrans, &t);
}

/* A TDM-to-packet aggregation onto transmit channel `tx`: it makes the flow
   of id kItdmFlowId + `flow`. */
ZV_handle itdm_ingress(const Handles &h, ZV_iw_agg_itdm_ingress &in, ZV_handle tx, ZV_U32 flow)
{
    in = ZV_iw_agg_itdm_ingress{};
    in.retrans_threshold = 5;
    in.l2_length = 4;
    for (ZV_U32 k = 0; k < 28; k++)
        in.l2_header[k] = static_cast<ZV_U8>(0xB0 + k);
    in.label = 0x12345670u + flow;
    in.flow_id = zdrv_test::FullRoad::kItdmFlowId + flow;
    in.iw_qnode = h.iw_qnode;
    ZV_iw_agg_itdm a{};
    a.tag = 0x7B0 + flow;
    a.txfunc = tx;
    a.fbp_drop_threshold = 0x1234;
    a.ingress = &in;
    return ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_ITDM, &a);
}

/* A packet-to-TDM aggregation. */
ZV_handle itdm_egress()
{
    ZV_iw_agg_itdm b{};
    b.tag = 0x7C0;
    b.fbp_drop_threshold = 0x1234;
    return ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_ITDM_B, &b);
}

/* The flow of id kItdmFlowId + `flow` of aggregation `in`, joined to `out`. */
ZV_handle itdm_flow(ZV_handle in, ZV_handle out, ZV_U32 flow)
{
    ZV_iw_itdm_egress_flow f{};
    f.context = 0xC0D0 + flow;
    f.flow_id = zdrv_test::FullRoad::kItdmFlowId + flow;
    f.maxt_tx_threshold = 9;
    f.tx_threshold = 3;
    f.ingress_flow_agg = in;
    f.egress_flow_agg = out;
    return ZV_IwItdmFlowCreate(0, ZV_IW_FLOW_AGG_ITDM_B, &f);
}

const LifeRow kTdmRows[] = {
    {"Pwe3ChannelsCesopAggregationsBindingsAndClockRecovery",
     [](const Handles &h, LifeObjects &o) {
         static ZV_clock_rec_params master;
         master = tdm_master();
         return life_all({[&] { return tdm_pw_pair(h, o); },
                          [&] {
                              ZV_iw_agg_cesop r = zdrv_test::cesop_master_psn2tdm(0x13, o.a, 64, &master);
                              return life_made(o.c, ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_CESOP, &r));
                          },
                          [&] {
                              ZV_iw_agg_cesop r = zdrv_test::cesop_tdm2psn(0x22, h.enet_tx, 0x40);
                              return life_made(o.d, ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_CESOP, &r));
                          },
                          [&] {
                              ZV_iw_tx_binding_cesop t = zdrv_test::cesop_tx_binding();
                              return ZV_IwTxBindingCreate(o.a, ZV_IW_TX_BINDING_CESOP, &t);
                          },
                          [&] {
                              ZV_iw_rx_binding_cesop r{o.d};
                              return ZV_IwRxBindingCreate(o.b, h.cesop, h.trans_rx_qnode, &r);
                          }});
     },
     [](const Handles &, LifeObjects &o) {
         return life_all({[&] { return ZV_ChannelEnable(o.a); }, [&] { return ZV_ChannelEnable(o.b); },
                          [&] { return ZV_CesopClockRecEnable(o.c); }, [&] { return ZV_CesopClockRecDisable(o.c); }});
     },
     [](const Handles &, LifeObjects &o) {
         /* the receive channel's binding names the TDM2PSN aggregation, the
            PSN2TDM aggregation names the transmit channel */
         return life_all({[&] { return ZV_ChannelDisable(o.b); }, [&] { return ZV_ChannelDisable(o.a); },
                          [&] { return ZV_ChannelDelete(o.b); }, [&] { return ZV_IwFlowAggregationDelete(o.d); },
                          [&] { return ZV_IwFlowAggregationDelete(o.c); }, [&] { return ZV_ChannelDelete(o.a); }});
     }},
    {"Pwe3ChannelsOnAZmuxDevice",
     [](const Handles &h, LifeObjects &o) {
         return life_all({[&] {
                              ZV_device_zmux_trans d{3, 24, 48, 48, 0}; /* T1 with CAS */
                              return life_made(o.a, ZV_DeviceCreate(h.zmux_port, 2, 2, &d));
                          },
                          [&] {
                              ZV_ch_trans_pwe3 c{};
                              c.num_slots = 24;
                              c.payload_size = 48;
                              c.jitter_buffer_size = 4;
                              c.tx_udcas = 5;
                              return life_made(o.b, ZV_ChannelCreate(12, o.a, h.trans_tx_qnode, 1, kChPwe3, &c));
                          },
                          [&] {
                              ZV_ch_trans_pwe3 c{};
                              c.num_slots = 24;
                              c.payload_size = 48;
                              c.jitter_buffer_size = 4;
                              return life_made(o.c, ZV_ChannelCreate(13, o.a, h.trans_rx_qnode, 0, kChPwe3, &c));
                          }});
     },
     [](const Handles &, LifeObjects &) { return ZV_status{ZV_OK}; },
     [](const Handles &, LifeObjects &o) {
         return life_all({[&] { return ZV_ChannelDelete(o.c); }, [&] { return ZV_ChannelDelete(o.b); },
                          [&] { return ZV_DeviceDelete(o.a); }});
     }},
    {"Pwe3AggregationWithAnEgressHashMember",
     [](const Handles &h, LifeObjects &o) {
         return life_all({[&] {
                              static ZV_atm_shaping_unshaped unshaped{1};
                              ZV_ch_aal0 c{};
                              c.vpi = 0, c.vci = 66;
                              c.cells_per_buffer = 1;
                              c.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
                              c.shaping = &unshaped;
                              c.hier_group = ZV_ATM_NO_HIER_GROUP;
                              return life_made(o.a, ZV_ChannelCreate(0x6A, h.atm_device, h.atm_qnode, 1, ZV_CHANNEL_AAL0, &c));
                          },
                          [&] {
                              ZV_iw_agg_pwe3 a{};
                              a.tag = 0x1A;
                              a.txfunc = o.a;
                              a.mtu = 1536;
                              a.direction = 1;
                              a.egress_hash_mode = 1;
                              a.qnode = h.atm_qnode;
                              return life_made(o.b, ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_PWE3, &a));
                          }});
     },
     [](const Handles &, LifeObjects &o) {
         ZV_pwe3_hash_member m{2, 41, 8};
         return life_all({[&] { return ZV_Pwe3EgressHashMemberAdd(o.b, o.a, &m); },
                          [&] { return ZV_Pwe3EgressHashMemberDelete(o.b, &m); }});
     },
     [](const Handles &, LifeObjects &o) {
         return life_all({[&] { return ZV_IwFlowAggregationDelete(o.b); }, [&] { return ZV_ChannelDelete(o.a); }});
     }},
};

class TdmLifeCycles : public zdrv_roads::LifeRowsTest {};

TEST_P(TdmLifeCycles, TwoRoundsGiveEverythingBack) { rounds_on(zdrv_test::FullRoad::Variant::Main); }

INSTANTIATE_TEST_SUITE_P(Rows, TdmLifeCycles, ::testing::ValuesIn(kTdmRows), zdrv_roads::life_row_name);

/* The iTDM road's rows (a chip runs iTDM or the TDM switch). */
const LifeRow kItdmRows[] = {
    {"TransparentChannels",
     [](const Handles &h, LifeObjects &o) {
         return life_all({[&] {
                              ZV_ch_trans t{};
                              t.n_slots = 2;
                              t.slots = tdm_trans_slots;
                              return life_made(o.a, ZV_ChannelCreate(9, h.itdm_device, h.ces_qnode, 1, kChTrans, &t));
                          },
                          [&] {
                              ZV_ch_trans t{};
                              t.n_slots = 2;
                              t.slots = tdm_trans_slots;
                              return life_made(o.b, ZV_ChannelCreate(10, h.itdm_device, h.ces_qnode, 0, kChTrans, &t));
                          }});
     },
     [](const Handles &, LifeObjects &o) {
         return life_all({[&] { return ZV_ChannelEnable(o.a); }, [&] { return ZV_ChannelEnable(o.b); }});
     },
     [](const Handles &, LifeObjects &o) {
         return life_all({[&] { return ZV_ChannelDisable(o.b); }, [&] { return ZV_ChannelDisable(o.a); },
                          [&] { return ZV_ChannelDelete(o.b); }, [&] { return ZV_ChannelDelete(o.a); }});
     }},
    {"ItdmFlowWithItsAggregations",
     [](const Handles &h, LifeObjects &o) {
         static ZV_iw_agg_itdm_ingress ingress;
         return life_all({[&] { return life_made(o.a, itdm_trans_tx(h)); },
                          [&] { return life_made(o.b, itdm_ingress(h, ingress, o.a, 1)); },
                          [&] { return life_made(o.c, itdm_egress()); },
                          [&] { return life_made(o.d, itdm_flow(o.b, o.c, 1)); }});
     },
     [](const Handles &, LifeObjects &o) {
         return life_all({[&] { return ZV_ChannelEnable(o.a); }, [&] { return ZV_ChannelDisable(o.a); }});
     },
     [](const Handles &, LifeObjects &o) {
         return life_all({[&] { return ZV_IwItdmFlowDelete(o.d); }, [&] { return ZV_IwFlowAggregationDelete(o.c); },
                          [&] { return ZV_IwFlowAggregationDelete(o.b); }, [&] { return ZV_ChannelDelete(o.a); }});
     }},
    {"ItdmIngressAggregationWithoutAFlowAttach",
     [](const Handles &h, LifeObjects &o) {
         /* the TDM-to-packet aggregation takes its flow's slot and four receive descriptors at its create; no
            ZV_IwItdmFlowCreate ever hands the application the flow, so the aggregation's delete gives them back */
         static ZV_iw_agg_itdm_ingress ingress;
         return life_all({[&] { return life_made(o.a, itdm_trans_tx(h)); },
                          [&] { return life_made(o.b, itdm_ingress(h, ingress, o.a, 3)); }});
     },
     [](const Handles &, LifeObjects &o) {
         return life_all({[&] { return ZV_ChannelEnable(o.a); }, [&] { return ZV_ChannelDisable(o.a); }});
     },
     [](const Handles &, LifeObjects &o) {
         return life_all({[&] { return ZV_IwFlowAggregationDelete(o.b); }, [&] { return ZV_ChannelDelete(o.a); }});
     }},
    {"ItdmChannelsBoundToTheirFlow",
     [](const Handles &h, LifeObjects &o) {
         static ZV_iw_agg_itdm_ingress ingress;
         return life_all({[&] { return life_made(o.a, itdm_trans_tx(h)); },
                          [&] { return life_made(o.b, itdm_ingress(h, ingress, o.a, 2)); },
                          [&] { return life_made(o.c, itdm_egress()); },
                          [&] { return life_made(o.d, itdm_flow(o.b, o.c, 2)); },
                          [&] {
                              ZV_ch_trans_itdm c{};
                              c.num_slots = 3, c.first_slot = 5, c.location = 20, c.channel_id = 0x55;
                              return life_made(o.e, ZV_ChannelCreate(0x24, h.itdm_channel_device, h.iw_qnode, 1,
                                                                     ZV_CHANNEL_ITDM, &c));
                          },
                          [&] {
                              ZV_ch_trans_itdm c{};
                              c.num_slots = 4, c.first_slot = 2, c.frame_index = 1, c.location = 8, c.channel_id = 0x56;
                              return life_made(o.f, ZV_ChannelCreate(0x25, h.itdm_channel_device, h.iw_qnode, 0,
                                                                     ZV_CHANNEL_ITDM, &c));
                          },
                          [&] {
                              ZV_tx_binding_itdm b{o.d};
                              return ZV_IwTxBindingCreate(o.e, ZV_IW_TX_BINDING_ITDM, &b);
                          },
                          [&] {
                              ZV_rx_binding_itdm b{o.b};
                              return ZV_IwRxBindingCreate(o.f, h.itdm, h.iw_qnode, &b);
                          }});
     },
     [](const Handles &, LifeObjects &o) {
         return life_all({[&] { return ZV_ChannelEnable(o.e); }, [&] { return ZV_ChannelEnable(o.f); }});
     },
     [](const Handles &, LifeObjects &o) {
         /* the flow goes once its channels of both directions have */
         return life_all({[&] { return ZV_ChannelDisable(o.f); }, [&] { return ZV_ChannelDisable(o.e); },
                          [&] { return ZV_ChannelDelete(o.f); }, [&] { return ZV_ChannelDelete(o.e); },
                          [&] { return ZV_IwItdmFlowDelete(o.d); }, [&] { return ZV_IwFlowAggregationDelete(o.c); },
                          [&] { return ZV_IwFlowAggregationDelete(o.b); }, [&] { return ZV_ChannelDelete(o.a); }});
     }},
};

class ItdmLifeCycles : public zdrv_roads::LifeRowsTest {};

TEST_P(ItdmLifeCycles, TwoRoundsGiveEverythingBack)
{
    use(zdrv_test::FullRoad::Variant::Itdm);
    ASSERT_TRUE(road().up());
    /* the chip's flow slots and label entries are counts of the iTDM record, not of a FIFO or a pool */
    auto itdm_counts = [] {
        const ZVI_iw_itdm_record *r = ZVI_RegistryIwItdmGet(0);
        return r ? std::array<ZV_U32, 6>{r->slot_high_water, r->slots_in_use, r->mpsq_high_water, r->mpsq_in_use,
                                         r->egress_aggs, r->egress_flows}
                 : std::array<ZV_U32, 6>{};
    };
    ASSERT_NE(nullptr, ZVI_RegistryIwItdmGet(0));
    const std::array<ZV_U32, 6> before = itdm_counts();
    zdrv_roads::life_rounds(GetParam(), road().h);
    EXPECT_EQ(before, itdm_counts()) << "flow slot high-water, flow slots in use, label entries high-water and in "
                                        "use, packet-to-TDM aggregations, attached flows";
}

INSTANTIATE_TEST_SUITE_P(Rows, ItdmLifeCycles, ::testing::ValuesIn(kItdmRows), zdrv_roads::life_row_name);

} // namespace
