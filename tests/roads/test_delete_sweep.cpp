// Every object of the full road deleted first: on the built road, the delete
// of each object is tried before anything else is taken apart, then the
// rest goes in the road's own order. A delete answers ZV_OK or a refusal; a
// refusal changes nothing (every FIFO, pool, bank and heap count and every
// name in the ledger as before)
// and the object goes through later, once the road's teardown has taken its
// holders away; a delete that goes through leaves no name of the object in
// the chip's ledger and lets the rest of the road come apart; at the end
// every count is back. The pairs the dependency rows list are a few of
// these; the sweep finds the ones nobody listed.
//
// One road build serves every refused delete (a refusal changes nothing, so
// the next object is tried on the same build); the road is built again only
// after a delete that went through. The objects every variant makes alike
// are swept on the main road; another variant sweeps those it makes of its
// own, and is taken apart whole. The objects made before the commit
// (systems, devices) come last: one of them that goes through ends the
// chip, whose remaining objects are then deleted in the reverse order of
// their making, and a fresh chip serves the next.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/zvi_names.h"
#include "roads/road_counts.h"
#include "support/error_capture.h"
#include "support/full_road.h"
#include "zsim.h"

namespace {

using Handles = zdrv_test::FullRoad::Handles;
using Family = zdrv_test::FullRoad::Family;
using V = zdrv_test::FullRoad::Variant;

/* When the road makes an object: after the commit (its family's teardown
   deletes it) or before (systems and devices, which no teardown deletes). */
enum class SweepMade { Built, Prepared };

struct SweepTarget {
    const char *name;
    SweepMade made;
    /* the road's handle of the object; 0 where the variant does not make it */
    std::function<ZV_handle &(Handles &)> handle;
    /* its delete */
    std::function<ZV_status(const Handles &, ZV_handle)> remove;
    /* a link of a bundle: `handle` is its device, which the delete leaves */
    bool link = false;
    /* what the delete takes down with it, forgotten with it */
    std::function<void(Handles &)> with = {};
    /* a kind the driver offers no delete of: the refusal it answers once
       nothing else is left */
    ZV_U32 kept = 0;
    /* made by its variant's own steps or in its variant's own form: swept on
       every variant that makes it; the objects every variant makes alike are
       swept on the main road, where their holders are the same */
    bool own = false;
};

ZV_status sweep_channel(const Handles &, ZV_handle x) { return ZV_ChannelDelete(x); }
ZV_status sweep_agg(const Handles &, ZV_handle x) { return ZV_IwFlowAggregationDelete(x); }
ZV_status sweep_device(const Handles &, ZV_handle x) { return ZV_DeviceDelete(x); }
ZV_status sweep_system(const Handles &, ZV_handle x) { return ZV_IwSystemDelete(x); }
ZV_status sweep_port(const Handles &, ZV_handle x) { return ZV_IwPortDelete(x); }

#define SWEEP_H(field) [](Handles &h) -> ZV_handle & { return h.field; }

/* The road's objects, each family's in the order its build makes them; those
   made before the commit last, in the order prepare() makes them. */
const SweepTarget kSweepTargets[] = {
    /* Ethernet bridge */
    {"host receive channel", SweepMade::Built, SWEEP_H(host_rx), sweep_channel},
    {"host aggregation", SweepMade::Built, SWEEP_H(agg_host), sweep_agg},
    {"host bridge port", SweepMade::Built, SWEEP_H(bport_host), sweep_port},
    {"host transmit channel", SweepMade::Built, SWEEP_H(host_tx), sweep_channel},
    {"Ethernet bridge port", SweepMade::Built, SWEEP_H(bport_enet), sweep_port},
    {"Ethernet receive channel", SweepMade::Built, SWEEP_H(enet_rx), sweep_channel},
    {"Ethernet transmit channel", SweepMade::Built, SWEEP_H(enet_tx), sweep_channel},
    {"Ethernet aggregation", SweepMade::Built, SWEEP_H(agg_enet), sweep_agg},
    /* ATM */
    {"VC group", SweepMade::Built, SWEEP_H(vc_group), [](const Handles &, ZV_handle x) { return ZV_VcGroupDelete(x); }},
    {"AAL5 transmit channel", SweepMade::Built, SWEEP_H(aal5_tx), sweep_channel},
    {"AAL5 receive channel", SweepMade::Built, SWEEP_H(aal5_rx), sweep_channel},
    {"AAL0 transmit channel", SweepMade::Built, SWEEP_H(aal0_tx), sweep_channel},
    {"AAL0 receive channel", SweepMade::Built, SWEEP_H(aal0_rx), sweep_channel},
    {"AAL0 group channel", SweepMade::Built, SWEEP_H(aal0_group), sweep_channel},
    {"AAL1 transmit channel", SweepMade::Built, SWEEP_H(aal1_tx), sweep_channel},
    {"AAL1 receive channel", SweepMade::Built, SWEEP_H(aal1_rx), sweep_channel},
    {"AAL2 CPS transmit channel", SweepMade::Built, SWEEP_H(aal2_tx), sweep_channel},
    {"AAL2 CPS receive channel", SweepMade::Built, SWEEP_H(aal2_rx), sweep_channel},
    {"CID group", SweepMade::Built, SWEEP_H(cid_group), [](const Handles &, ZV_handle x) { return ZV_CidGroupDelete(x); }},
    {"CID", SweepMade::Built, SWEEP_H(cid), [](const Handles &, ZV_handle x) { return ZV_CidDelete(x); }},
    {"UPC table", SweepMade::Built, SWEEP_H(upc_table), [](const Handles &, ZV_handle x) { return ZV_UpcTableDelete(x); }},
    {"OAM receive channel", SweepMade::Built, SWEEP_H(oam_rx), sweep_channel},
    /* multilink */
    {"IMA group", SweepMade::Built, SWEEP_H(ima_group),
     [](const Handles &h, ZV_handle x) { return ZV_ImaGroupDelete(h.ima_system, x); }, false,
     /* its links go with it */
     [](Handles &h) { h.ima_links[0] = h.ima_links[1] = 0; }},
    {"IMA link 0", SweepMade::Built, SWEEP_H(ima_links[0]),
     [](const Handles &h, ZV_handle x) { return ZV_ImaLinkDelete(h.ima_group, x); }},
    {"IMA link 1", SweepMade::Built, SWEEP_H(ima_links[1]),
     [](const Handles &h, ZV_handle x) { return ZV_ImaLinkDelete(h.ima_group, x); }},
    {"multilink Frame Relay bundle", SweepMade::Built, SWEEP_H(mfr_bundle),
     [](const Handles &, ZV_handle x) { return ZV_MfrBundleDelete(x); }},
    {"multilink Frame Relay link 0", SweepMade::Built, SWEEP_H(mfr_links[0]),
     [](const Handles &, ZV_handle x) { return ZV_MfrLinkDelete(x); }},
    {"multilink Frame Relay link 1", SweepMade::Built, SWEEP_H(mfr_links[1]),
     [](const Handles &, ZV_handle x) { return ZV_MfrLinkDelete(x); }},
    {"HDLC receive channel of multilink PPP line 0", SweepMade::Built, SWEEP_H(mp_rx[0]), sweep_channel},
    {"HDLC receive channel of multilink PPP line 1", SweepMade::Built, SWEEP_H(mp_rx[1]), sweep_channel},
    {"multilink PPP bundle", SweepMade::Built, SWEEP_H(mp_bundle),
     [](const Handles &, ZV_handle x) { return ZV_MpBundleDelete(x); }},
    {"multilink PPP link 0", SweepMade::Built, SWEEP_H(mp_devices[0]),
     [](const Handles &h, ZV_handle x) { return ZV_MpLinkDelete(h.mp_bundle, x); }, true},
    {"multilink PPP link 1", SweepMade::Built, SWEEP_H(mp_devices[1]),
     [](const Handles &h, ZV_handle x) { return ZV_MpLinkDelete(h.mp_bundle, x); }, true},
    {"PPPmux transmit group", SweepMade::Built, SWEEP_H(pppmux_tx),
     [](const Handles &, ZV_handle x) { return ZV_PPPMuxTxGroupDelete(x); }},
    {"PPPmux receive group", SweepMade::Built, SWEEP_H(pppmux_rx),
     [](const Handles &, ZV_handle x) { return ZV_PPPMuxRxGroupDelete(x); }},
    /* routing, fragmentation, multicast */
    {"IPv4 routing aggregation", SweepMade::Built, SWEEP_H(ipv4_agg), sweep_agg},
    {"fragmentation group", SweepMade::Built, SWEEP_H(frag_group),
     [](const Handles &, ZV_handle x) { return ZV_IwIpFragGroupDelete(x); }},
    {"reassembly aggregation", SweepMade::Built, SWEEP_H(ipv4_defrag_agg), sweep_agg},
    {"reassembly group", SweepMade::Built, SWEEP_H(defrag_group),
     [](const Handles &, ZV_handle x) { return ZV_IwIpDefragGroupDelete(x); }},
    {"multicast group", SweepMade::Built, SWEEP_H(mc_group), [](const Handles &, ZV_handle x) { return ZV_IwMcGroupDelete(x); }},
    {"multicast member", SweepMade::Built, SWEEP_H(mc_member),
     [](const Handles &h, ZV_handle x) { return ZV_IwMcMemberDelete(h.mc_group, x); }},
    {"multicast aggregation", SweepMade::Built, SWEEP_H(mc_agg), sweep_agg},
    /* circuit emulation */
    {"PWE3 transmit channel", SweepMade::Built, SWEEP_H(pw_tx), sweep_channel},
    {"PWE3 receive channel", SweepMade::Built, SWEEP_H(pw_rx), sweep_channel},
    {"PSN2TDM aggregation", SweepMade::Built, SWEEP_H(psn2tdm), sweep_agg},
    {"TDM2PSN aggregation", SweepMade::Built, SWEEP_H(tdm2psn), sweep_agg},
    /* UPI ports */
    {"ZMUX transparent device", SweepMade::Built, SWEEP_H(zmux_device), sweep_device},
    {"ZMUX PWE3 transmit channel", SweepMade::Built, SWEEP_H(zmux_pw_tx), sweep_channel},
    {"ZMUX PWE3 receive channel", SweepMade::Built, SWEEP_H(zmux_pw_rx), sweep_channel},
    {"EFM bonding group", SweepMade::Built, SWEEP_H(efm_group),
     [](const Handles &, ZV_handle x) { return ZV_EfmBondingGroupDelete(x); }, false, {}, 0, true},
    {"EFM bonding link 0", SweepMade::Built, SWEEP_H(efm_links[0]),
     [](const Handles &, ZV_handle x) { return ZV_EfmBondingLinkDelete(x); }, false, {}, 0, true},
    {"EFM bonding link 1", SweepMade::Built, SWEEP_H(efm_links[1]),
     [](const Handles &, ZV_handle x) { return ZV_EfmBondingLinkDelete(x); }, false, {}, 0, true},
    {"G.bond group", SweepMade::Built, SWEEP_H(gbond_group),
     [](const Handles &, ZV_handle x) { return ZV_GbondAtmGroupDelete(x); }, false, {}, 0, true},
    {"G.bond link", SweepMade::Built, SWEEP_H(gbond_link),
     [](const Handles &, ZV_handle x) { return ZV_GbondAtmLinkDelete(x); }, false, {}, 0, true},
    /* PDCP and the PWE3 egress hash */
    {"GTP/PDCP statistics group", SweepMade::Built, SWEEP_H(pdcp_stats_group),
     [](const Handles &, ZV_handle x) { return ZV_IwGtpPdcpGroupStatsDelete(x); }},
    {"PDCP aggregation", SweepMade::Built, SWEEP_H(pdcp_agg), sweep_agg},
    {"PWE3 aggregation", SweepMade::Built, SWEEP_H(pwe3_agg), sweep_agg},
    /* PTP */
    {"PTP clock domain", SweepMade::Built, SWEEP_H(ptp_domain),
     [](const Handles &, ZV_handle x) { return ZV_PtpClockDomainDelete(x); }},
    {"PTP port", SweepMade::Built, SWEEP_H(ptp_port), [](const Handles &, ZV_handle x) { return ZV_PtpPortDelete(x); }},
    /* iTDM */
    {"iTDM transmit channel", SweepMade::Built, SWEEP_H(itdm_tx), sweep_channel, false, {}, 0, true},
    {"iTDM ingress aggregation", SweepMade::Built, SWEEP_H(itdm_in), sweep_agg, false, {}, 0, true},
    {"iTDM egress aggregation", SweepMade::Built, SWEEP_H(itdm_out), sweep_agg, false, {}, 0, true},
    {"iTDM flow", SweepMade::Built, SWEEP_H(itdm_flow),
     [](const Handles &, ZV_handle x) { return ZV_IwItdmFlowDelete(x); }, false, {}, 0, true},

    /* ---- made before the commit ---- */
    {"bridging system", SweepMade::Prepared, SWEEP_H(bridge), sweep_system},
    /* an Ethernet device has no delete */
    {"Ethernet device", SweepMade::Prepared, SWEEP_H(enet_device), sweep_device, false, {}, ZV_ERR_UNIMPLEMENTED},
    /* the host port's device is no device of a family: the generic delete does not know it */
    {"host device", SweepMade::Prepared, SWEEP_H(host_device), sweep_device, false, {}, ZV_ERR_DEVICE},
    {"ATM device", SweepMade::Prepared, SWEEP_H(atm_device), sweep_device},
    {"ATM device of IMA line 0", SweepMade::Prepared, SWEEP_H(ima_devices[0]), sweep_device, false, {}, 0, true},
    {"ATM device of IMA line 1", SweepMade::Prepared, SWEEP_H(ima_devices[1]), sweep_device, false, {}, 0, true},
    {"IMA system", SweepMade::Prepared, SWEEP_H(ima_system), [](const Handles &, ZV_handle x) { return ZV_ImaSystemDelete(x); },
     false,
     /* its groups go with it, and their links */
     [](Handles &h) { h.ima_group = h.ima_links[0] = h.ima_links[1] = 0; }},
    {"multilink Frame Relay system", SweepMade::Prepared, SWEEP_H(mfr_system),
     [](const Handles &, ZV_handle x) { return ZV_MfrSystemDelete(x); }},
    {"HDLC device of multilink PPP line 0", SweepMade::Prepared, SWEEP_H(mp_devices[0]), sweep_device},
    {"HDLC device of multilink PPP line 1", SweepMade::Prepared, SWEEP_H(mp_devices[1]), sweep_device},
    {"HDLC device", SweepMade::Prepared, SWEEP_H(hdlc_device), sweep_device},
    {"Frame Relay device", SweepMade::Prepared, SWEEP_H(fr_device), sweep_device},
    {"routing system", SweepMade::Prepared, SWEEP_H(routing), sweep_system},
    {"NAT system", SweepMade::Prepared, SWEEP_H(nat), sweep_system, false,
     /* its sessions go with it */
     [](Handles &h) { h.nat_session = 0; }},
    {"NAT session", SweepMade::Prepared, SWEEP_H(nat_session),
     [](const Handles &h, ZV_handle x) { return ZV_IwNatSessionDelete(h.nat, x); }},
    {"transparent CES device", SweepMade::Prepared, SWEEP_H(trans_device), sweep_device},
    {"CESoP system", SweepMade::Prepared, SWEEP_H(cesop), sweep_system},
    {"header-compression compressor", SweepMade::Prepared, SWEEP_H(hc_compressor),
     [](const Handles &, ZV_handle x) {
         return zvi::handle_class(x) == ZVI_HANDLE_ROHC ? ZV_RohcCompressorDelete(x) : ZV_IphcCompressorDelete(x);
     }, false, {}, 0, true},
    {"header-compression decompressor", SweepMade::Prepared, SWEEP_H(hc_decompressor),
     [](const Handles &, ZV_handle x) {
         return zvi::handle_class(x) == ZVI_HANDLE_ROHC ? ZV_RohcDecompressorDelete(x) : ZV_IphcDecompressorDelete(x);
     }, false, {}, 0, true},
    /* the devices of a UPI port in POS, high-speed POS or bonded-ATM mode have no delete */
    {"EFM HDLC device 0", SweepMade::Prepared, SWEEP_H(efm_devices[0]), sweep_device, false, {}, ZV_ERR_UNIMPLEMENTED},
    {"EFM HDLC device 1", SweepMade::Prepared, SWEEP_H(efm_devices[1]), sweep_device, false, {}, ZV_ERR_UNIMPLEMENTED},
    {"high-speed POS device", SweepMade::Prepared, SWEEP_H(hspos_device), sweep_device, false, {}, ZV_ERR_UNIMPLEMENTED},
    {"UPI ATM device", SweepMade::Prepared, SWEEP_H(upi_atm_device), sweep_device, false, {}, ZV_ERR_UNIMPLEMENTED, true},
    {"G.bond system", SweepMade::Prepared, SWEEP_H(gbond_system),
     [](const Handles &, ZV_handle x) { return ZV_GbondAtmSystemDelete(x); }, false, {}, 0, true},
    {"iTDM system", SweepMade::Prepared, SWEEP_H(itdm), sweep_system, false, {}, 0, true},
    {"iTDM CES device", SweepMade::Prepared, SWEEP_H(itdm_device), sweep_device, false, {}, 0, true},
    {"iTDM channel device", SweepMade::Prepared, SWEEP_H(itdm_channel_device), sweep_device, false, {}, 0, true},
    {"TDM switch device", SweepMade::Prepared, SWEEP_H(tdm_switch_device), sweep_device, false, {}, 0, true},
};

#undef SWEEP_H

/* The families of build(), taken apart in the reverse of their making. */
constexpr Family kSweepTeardownOrder[] = {Family::Itdm,     Family::Ptp,       Family::More,
                                          Family::Upi,      Family::Trans,     Family::Services,
                                          Family::Multilink, Family::Atm,      Family::Enet};

/* Whether the ledger still lists a name of `x` (its delete went through). */
std::string sweep_names_left(ZV_handle x)
{
    std::string out;
    const zvi::names::Object me = zvi::names::of_handle(x);
    zvi::names::for_each(zvi::handle_chip(x), [&](zvi::names::Object named, zvi::names::Object holder, ZV_U32 n) {
        if (named == me)
            out += "held by kind " + std::to_string(holder.kind) + " index " + std::to_string(holder.index) + " (" +
                   std::to_string(n) + ")\n";
    });
    return out;
}

/* Every pair the chip's ledger lists, with its count, as text. */
std::string sweep_ledger(ZV_U32 chip)
{
    std::string out;
    zvi::names::for_each(chip, [&](zvi::names::Object named, zvi::names::Object holder, ZV_U32 n) {
        out += std::to_string(named.kind) + "/" + std::to_string(named.index) + " held by " +
               std::to_string(holder.kind) + "/" + std::to_string(holder.index) + " x" + std::to_string(n) + "\n";
    });
    return out;
}

class DeleteSweep : public FullRoadTest, public ::testing::WithParamInterface<V> {
protected:
    /* A delete's answer; when ZV_OK, it has raised nothing through the error callback. */
    static ZV_status quiet(const std::string &what, const std::function<ZV_status()> &call)
    {
        zdrv_test::ErrorCapture raised;
        const ZV_status st = call();
        if (st == ZV_OK)
            for (const zdrv_test::RaisedError &e : raised)
                ADD_FAILURE() << what << " answered ZV_OK yet raised " << ZV_ErrorString(e.code) << " in "
                              << e.function << " (" << e.file << ":" << e.line << ")";
        return st;
    }

    /* A chip of the variant, committed; false when it does not come up. */
    bool fresh_chip(bool first)
    {
        if (!first) {
            EXPECT_TRUE(road().release());
            zsim::install_and_reset();
        }
        use(GetParam());
        for (auto phase : {&zdrv_test::FullRoad::init, &zdrv_test::FullRoad::prepare, &zdrv_test::FullRoad::commit})
            if (auto r = (road().*phase)(); !r) {
                ADD_FAILURE() << r.message();
                return false;
            }
        committed_ = zdrv_roads::Counts::take();
        prepared_ = road().h;
        built_ = false;
        return true;
    }

    /* The road built on the chip, once more after a round whose delete went
       through; a chip whose build is refused is replaced once. */
    bool build()
    {
        if (built_)
            return true;
        if (const ::testing::AssertionResult r = road().build(); !r) {
            ADD_FAILURE() << "the road built again after the round of " << last_ << ": " << r.message();
            if (!fresh_chip(false))
                return false;
            const ::testing::AssertionResult again = road().build();
            EXPECT_TRUE(again) << "on a fresh chip";
            if (!again)
                return false;
        }
        built_ = true;
        return true;
    }

    /* Every family taken apart in the road's order; false at the first step
       that does not answer ZV_OK (or raises while it does). */
    bool tear_down()
    {
        built_ = false;
        for (Family f : kSweepTeardownOrder)
            if (const ::testing::AssertionResult r = road().tear_down(f); !r) {
                ADD_FAILURE() << r.message();
                return false;
            }
        return true;
    }

    /* The objects made before the commit that are still held, deleted in
       the reverse of their making; false at the first refusal. */
    bool tear_down_prepared()
    {
        for (auto t = std::rbegin(kSweepTargets); t != std::rend(kSweepTargets) && t->made == SweepMade::Prepared; ++t) {
            ZV_handle &x = t->handle(road().h);
            if (!x)
                continue;
            SCOPED_TRACE(t->name);
            if (t->kept) {
                const ZV_status st = t->remove(road().h, x);
                EXPECT_EQ(ZV_STATUS_OF(t->kept), st) << t->name << ": " << ZV_ErrorString(st);
                continue;
            }
            const ZV_status st = quiet(t->name, [&] { return t->remove(road().h, x); });
            EXPECT_EQ(ZV_status{ZV_OK}, st) << t->name << " once nothing else is left: " << ZV_ErrorString(st);
            if (st != ZV_OK)
                return false;
            x = 0;
        }
        return true;
    }

    zdrv_roads::Counts committed_;
    Handles prepared_{};
    std::string last_ = "none"; /* the object of the last round whose delete went through */
    bool built_ = false;
};

TEST_P(DeleteSweep, EachObjectDeletedFirstIsRefusedWithoutChangeOrGoesAndTheRestComesApart)
{
    if (!fresh_chip(true))
        return;
    /* What each chip whose objects made before the commit all came apart
       holds at its end, by the object deleted first: every one must hold
       what the last chip, taken apart in the road's order, holds. */
    std::vector<std::pair<std::string, zdrv_roads::Counts>> ends;
    for (const SweepTarget &t : kSweepTargets) {
        if (GetParam() != V::Main && !t.own)
            continue; /* the main road sweeps it */
        if (t.made == SweepMade::Prepared && !t.handle(prepared_))
            continue; /* the variant does not make it */
        if (!build())
            return;
        ZV_handle &x = t.handle(road().h);
        if (!x)
            continue;
        SCOPED_TRACE(t.name);
        const zdrv_roads::Counts before = zdrv_roads::Counts::take();
        const std::string names = sweep_ledger(0);
        const ZV_status st = quiet(std::string(t.name) + " deleted first", [&] { return t.remove(road().h, x); });
        if (st != ZV_OK) {
            EXPECT_TRUE(ZV_ERROR_P(st)) << ZV_ErrorString(st);
        } else {
            EXPECT_EQ(0u, t.kept) << t.name << ": deleted, though its kind has no delete";
        }
        if (st != ZV_OK) {
            EXPECT_EQ("", zdrv_roads::Counts::take().differences(before)) << t.name << ": a refused delete changes nothing";
            EXPECT_EQ(names, sweep_ledger(0)) << t.name << ": a refused delete leaves every name where it was";
            continue;
        }
        last_ = t.name;
        if (!t.link) {
            EXPECT_EQ("", sweep_names_left(x)) << t.name << ": names of it the ledger still lists after its delete";
        }
        x = 0;
        if (t.with)
            t.with(road().h);
        const bool apart = tear_down();
        if (t.made == SweepMade::Built && apart) {
            EXPECT_EQ("", zdrv_roads::Counts::take().differences(committed_)) << t.name << " deleted first";
            road().h = prepared_;
            continue;
        }
        if (apart && tear_down_prepared())
            ends.emplace_back(t.name, zdrv_roads::Counts::take());
        /* a chip that did not come apart, or whose objects made before the
           commit are gone, serves no other object */
        if (!fresh_chip(false))
            return;
    }
    /* The objects made before the commit that were refused while the road
       stood go once it is taken apart. */
    if (built_ && !tear_down())
        return;
    EXPECT_EQ("", zdrv_roads::Counts::take().differences(committed_)) << "the road taken apart";
    if (tear_down_prepared()) {
        const zdrv_roads::Counts bare = zdrv_roads::Counts::take();
        for (const auto &[first, end] : ends)
            EXPECT_EQ("", end.differences(bare)) << first << " deleted first, then the rest";
    }
    EXPECT_TRUE(road().release());
}

INSTANTIATE_TEST_SUITE_P(Roads, DeleteSweep,
                         ::testing::Values(V::Main, V::Itdm, V::Bonding, V::HsposMixed, V::IwLog, V::TdmSwitch,
                                           V::CirEir),
                         [](const ::testing::TestParamInfo<V> &i) {
                             switch (i.param) {
                             case V::Main: return std::string("Main");
                             case V::Itdm: return std::string("Itdm");
                             case V::Bonding: return std::string("Bonding");
                             case V::HsposMixed: return std::string("HsposMixed");
                             case V::IwLog: return std::string("IwLog");
                             case V::TdmSwitch: return std::string("TdmSwitch");
                             case V::CirEir: return std::string("CirEir");
                             }
                             return std::string("Unknown");
                         });

} // namespace
