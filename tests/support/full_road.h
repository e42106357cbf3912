// The full road: one simulated chip brought up with every subsystem in use,
// through the public calls as an application makes them, for the tests that
// need live objects of any kind (the abuse table, the allocation-failure
// rows) and as a system test of its own (everything up together, a frame
// and an event, everything released, nothing kept).
//
//     class MyTest : public FullRoadTest {};
//     TEST_F(MyTest, X) {
//         ASSERT_TRUE(road().up());            // driver init .. objects after the commit
//         ZV_ImaGroupRestart(road().h.ima_group);
//         ASSERT_TRUE(road().release());       // ZV_DriverRelease
//     }
//
// Phases (each a list of named steps; the first refused step ends the phase
// and is named in the failure with its status and the error raised):
//   init()     ZV_DriverInit, ZV_SysInit with ATM and interworking records
//   prepare()  ports, devices, pools, queue nodes, modules, features and the
//              systems that must exist before the commit
//   commit()   ZV_SysCommit
//   build()    channels, interworking systems, aggregations, bindings,
//              groups, bundles, links and the rest made after the commit
//   run()      enables, a frame sent through the simulated host I/O, an
//              event served
//   release()  ZV_DriverRelease
// up() runs init() .. build(). Each phase can be run on its own in order, so
// a test stops wherever it wants the chip (after init, after the commit, ...).
//
// Variants: the main road carries everything that shares one chip; it runs
// multilink Frame Relay and no EFM bonding (the two point the same firmware
// table bases at their tables, so a chip carries one of them), and IMA and
// no G.bond (G.bond publishes its group tables through the IMA engine's
// table bases: a chip carries one of the two).
// Variant::Bonding is the main road with the bonding systems in place of
// those: EFM bonding over the UPI packet port's HDLC devices in place of
// multilink Frame Relay, G.bond over the ATM PHYs of UPI port kGbondUpi in
// place of IMA (the IMA lines' ATM devices are made all the same).
// Variant::Itdm is the main road with iTDM added (a chip runs either the TDM
// switch or iTDM, so iTDM has a road of its own) and IPHC header
// compression in place of ROHC (a chip has one of the two).
// Variant::HsposMixed is the main road with its high-speed POS port in mixed
// shaping: the port's device is a mixed-flow (hierarchical) device, whose
// transmit channels run over shaping groups made on it after the commit.
//
// The road's configuration records belong to it and live as long as it.
#ifndef ZDRV_TEST_FULL_ROAD_H
#define ZDRV_TEST_FULL_ROAD_H

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "system/system_fixture.h"
#include "zdrv.h"
#include "zdrv_aal0_group.h"
#include "zdrv_aal1.h"
#include "zdrv_aal2.h"
#include "zdrv_abr.h"
#include "zdrv_atm.h"
#include "zdrv_atm_channel.h"
#include "zdrv_atm_core.h"
#include "zdrv_atm_switch.h"
#include "zdrv_channel.h"
#include "zdrv_clock_rec.h"
#include "zdrv_clock_rec_dco.h"
#include "zdrv_congestion.h"
#include "zdrv_data_unit.h"
#include "zdrv_device.h"
#include "zdrv_display.h"
#include "zdrv_driver.h"
#include "zdrv_efm_bonding.h"
#include "zdrv_enet.h"
#include "zdrv_enet_multi_class.h"
#include "zdrv_enet_phy.h"
#include "zdrv_event_queue.h"
#include "zdrv_events.h"
#include "zdrv_firmware.h"
#include "zdrv_gbond.h"
#include "zdrv_gpe.h"
#include "zdrv_hc.h"
#include "zdrv_host_cmd.h"
#include "zdrv_host_rx.h"
#include "zdrv_host_send.h"
#include "zdrv_ima.h"
#include "zdrv_ip_frag.h"
#include "zdrv_itdm.h"
#include "zdrv_iw.h"
#include "zdrv_iw_binding.h"
#include "zdrv_iw_bpressure.h"
#include "zdrv_iw_bridging.h"
#include "zdrv_iw_bundle.h"
#include "zdrv_iw_cesop.h"
#include "zdrv_iw_channel.h"
#include "zdrv_iw_class.h"
#include "zdrv_iw_comp.h"
#include "zdrv_iw_fdb.h"
#include "zdrv_iw_flow.h"
#include "zdrv_iw_flow_agg.h"
#include "zdrv_iw_generic_agg.h"
#include "zdrv_iw_gpmt.h"
#include "zdrv_iw_lpm.h"
#include "zdrv_iw_mpls.h"
#include "zdrv_iw_multicast.h"
#include "zdrv_iw_nat.h"
#include "zdrv_iw_port.h"
#include "zdrv_iw_priority_map.h"
#include "zdrv_iw_protection.h"
#include "zdrv_iw_pwe3.h"
#include "zdrv_iw_qos.h"
#include "zdrv_iw_routing.h"
#include "zdrv_iw_switching.h"
#include "zdrv_iw_system.h"
#include "zdrv_line_stats.h"
#include "zdrv_mch.h"
#include "zdrv_memory.h"
#include "zdrv_mfr.h"
#include "zdrv_mlppp.h"
#include "zdrv_oam_fm.h"
#include "zdrv_pdcp.h"
#include "zdrv_phs.h"
#include "zdrv_policer.h"
#include "zdrv_pool.h"
#include "zdrv_port.h"
#include "zdrv_psu.h"
#include "zdrv_ptp.h"
#include "zdrv_qnode.h"
#include "zdrv_sa.h"
#include "zdrv_sa_services.h"
#include "zdrv_scheduler.h"
#include "zdrv_serial.h"
#include "zdrv_shaping.h"
#include "zdrv_status.h"
#include "zdrv_system.h"
#include "zdrv_tdm.h"
#include "zdrv_tdm_switch.h"
#include "zdrv_time.h"
#include "zdrv_trans.h"
#include "zdrv_trans_pwe3.h"
#include "zdrv_upi.h"
#include "zdrv_upi_atm.h"
#include "zdrv_upi_devices.h"
#include "zdrv_zeltools.h"
#include "zdrv_zmux_trans.h"

namespace zsim {
class HostIo;
class TransFirmware;
}

namespace zdrv_test {

/* The records the road makes its IMA system and multilink PPP bundle
   with; tests that make more of them on the road start from these. */
ZV_ima_system road_ima_system(ZV_ima_atm_device *lookup_modes);
ZV_device_mp_bundle road_mp_bundle(ZV_handle qnode);
/* The records of the road's multilink Frame Relay system and of its EFM
   bonding module (the one on the main road, the other on the bonding road). */
ZV_mfr_system road_mfr_system();
ZV_module_efm_bonding road_efm_module();

class FullRoad {
public:
    /* IwLog, TdmSwitch and CirEir: the main road with the interworking log
       queue and its channel; with the TDM switch and a device feeding it
       (the TDM switch and iTDM never share a chip); with the packet
       scheduling unit on and kCirEirPairs CIR/EIR pairs in the FTD area. */
    enum class Variant { Main, Itdm, Bonding, HsposMixed, IwLog, TdmSwitch, CirEir };

    explicit FullRoad(Variant v = Variant::Main);
    ~FullRoad();
    FullRoad(const FullRoad &) = delete;
    FullRoad &operator=(const FullRoad &) = delete;

    Variant variant() const { return variant_; }

    ::testing::AssertionResult init();
    ::testing::AssertionResult prepare();
    ::testing::AssertionResult commit();
    ::testing::AssertionResult build();
    ::testing::AssertionResult run();
    ::testing::AssertionResult release();
    /* init() .. build(). */
    ::testing::AssertionResult up();

    /* The objects one family makes after the commit, made on their own and
       taken apart in reverse (build() makes every family of the variant, in
       this order). A teardown deletes what its family's build made, the
       handles it forgets, so the family can be built again: the road tests
       play a family in rounds. `answer`, when given, hears each step's name
       and answer as it is given (a failed step still ends the phase). */
    enum class Family { Enet, Atm, Multilink, Services, Trans, Upi, More, Ptp, Itdm };
    using Answer = std::function<void(const std::string &step, ZV_status)>;
    ::testing::AssertionResult build(Family f, const Answer &answer = {});
    ::testing::AssertionResult tear_down(Family f, const Answer &answer = {});

    /* Waits in virtual time, as long as the driver's own queue waits (300
       waits of 200 us), for the IMA engine to execute every command posted
       to an IMA group's queue; ZV_ERR_IMA_CMD_QUEUE_EMPTY_CHECK when some
       are still pending then (an engine that does not run, or that does not
       find its memory). */
    static ZV_status ima_commands_done(ZV_handle group);

    /* The context handed to ZV_SysInit (its records are the road's). */
    const ZV_context &context() const { return context_; }
    /* The firmware's host transmit side, from the commit on (else null). */
    zsim::HostIo *host_io() const { return host_io_.get(); }

    /* Every handle the road made, by what it is; 0 for what the variant
       does not make. */
    struct Handles {
        /* Ethernet bridge (bridgedemo's objects) */
        ZV_handle enet_port = 0, enet_device = 0, enet_rx = 0, enet_tx = 0;
        ZV_handle host_port = 0, host_device = 0, host_rx = 0, host_tx = 0;
        ZV_handle bridge = 0, bport_host = 0, bport_enet = 0, agg_host = 0, agg_enet = 0;
        ZV_handle iw_pool = 0, iw_qnode = 0, host_pool = 0, ring_pool = 0, host_qnode = 0, mc_qnode = 0;

        /* ATM on TDM line kAtmPort */
        ZV_handle atm_port = 0, atm_device = 0;
        ZV_handle aal5_tx = 0, aal5_rx = 0, aal0_tx = 0, aal0_rx = 0, oam_rx = 0;
        ZV_handle atm_qnode = 0, ces_qnode = 0, cid_qnode = 0, cps_qnode = 0;
        ZV_handle aal1_tx = 0, aal1_rx = 0;
        ZV_handle aal2_tx = 0, aal2_rx = 0, cid_group = 0, cid = 0;
        ZV_handle vc_group = 0, aal0_group = 0, upc_table = 0;

        /* IMA over the ATM devices of two TDM lines (the system, group and
           links not on Variant::Bonding) */
        ZV_handle ima_system = 0, ima_devices[2] = {}, ima_group = 0, ima_links[2] = {};

        /* multilink Frame Relay over two TDM lines (not Variant::Bonding) */
        ZV_handle mfr_system = 0, mfr_bundle = 0, mfr_links[2] = {};
        ZV_handle fr_host_qnode = 0, mfr_adjunct[2] = {};

        /* multilink PPP over the HDLC devices of two TDM lines, PPPmux */
        ZV_handle mp_system = 0, mp_bundle = 0, mp_devices[2] = {}, mp_rx[2] = {};
        ZV_handle pppmux_system = 0, pppmux_tx = 0, pppmux_rx = 0;

        /* an HDLC and a Frame Relay device on lines of their own, with no
           channels (the life-cycle rows make them) */
        ZV_handle hdlc_device = 0, fr_device = 0;

        /* multicast: a group with a member on the host aggregation, and its aggregation */
        ZV_handle mc_group = 0, mc_member = 0, mc_agg = 0;

        /* IPv4 routing with MPLS tables, an IPv4 routing aggregation, IP fragmentation */
        ZV_handle routing = 0, ipv4_agg = 0, ipv4_defrag_agg = 0;
        ZV_handle ip_frag = 0, defrag_hash = 0, defrag_context = 0, frag_group = 0, defrag_group = 0;

        /* NAT: a system with one dynamic session */
        ZV_handle nat = 0, nat_session = 0;

        /* transparent TDM: a CES device on line kTransPort carrying a PWE3
           transmit and receive channel, CESoP with clock recovery fed by the
           Ethernet device, a PSN2TDM aggregation (the clock-recovery master)
           and a TDM2PSN aggregation toward the Ethernet transmit channel */
        ZV_handle trans_device = 0, trans_tx_qnode = 0, trans_rx_qnode = 0;
        ZV_handle pw_tx = 0, pw_rx = 0, cesop = 0, psn2tdm = 0, tdm2psn = 0;

        /* iTDM (Variant::Itdm): the system, a CES device on line kItdmPort
           with a transparent transmit channel, a TDM-to-packet and a
           packet-to-TDM aggregation and the egress flow between them */
        ZV_handle itdm = 0, itdm_device = 0, itdm_tx = 0, itdm_in = 0, itdm_out = 0, itdm_flow = 0;
        /* and an iTDM device on line kItdmChannelPort, with no channels (the
           life-cycle rows make them) */
        ZV_handle itdm_channel_device = 0;

        /* header compression: a ROHC system (main road) or an IPHC system
           (Variant::Itdm: a chip has one or the other), each with a
           compressor and a decompressor */
        ZV_handle hc_system = 0, hc_compressor = 0, hc_decompressor = 0;

        /* EFM bonding over the HDLC devices of UPI port kEfmUpi (packet over
           SONET): the port, two devices (every variant), a group with a link
           on each (Variant::Bonding) */
        ZV_handle upi_pkt_port = 0, efm_devices[2] = {}, efm_group = 0, efm_links[2] = {};

        /* the HSPI's class-0 receive node (its FIFO feeds the software
           receive queues) and a high-speed POS device on PHY 0 of UPI port
           kHsposUpi, with no channels (the life-cycle rows make them) */
        ZV_handle hspi_pool = 0, hspi_qnode = 0, hspos_port = 0, hspos_device = 0;

        /* G.bond over the ATM PHYs of UPI port kGbondUpi (Variant::Bonding):
           the port, the system, a group and a link on PHY kGbondPhy */
        ZV_handle upi_atm_port = 0, gbond_system = 0, gbond_group = 0, gbond_link = 0;
        /* and an ATM device on PHY kUpiAtmDevicePhy of that port */
        ZV_handle upi_atm_device = 0;

        /* PTP on the Ethernet device: a clock domain and a master port
           whose host channels are the host receive channel */
        ZV_handle ptp_domain = 0, ptp_port = 0;

        /* PDCP: a PDCP aggregation toward the Ethernet transmit channel and
           a GTP/PDCP statistics group */
        ZV_handle pdcp_agg = 0, pdcp_stats_group = 0;

        /* the PWE3 egress hash: a PWE3 aggregation toward ATM hashing onto
           the AAL0 transmit channel (members are added by the tests) */
        ZV_handle pwe3_agg = 0;

        /* ZMUX: UPI port kZmuxUpi in ZMUX mode with a transparent device (T1
           with CAS) on PHY 1 carrying a PWE3 transmit and receive channel */
        ZV_handle zmux_port = 0, zmux_device = 0, zmux_pw_tx = 0, zmux_pw_rx = 0;

        /* the interworking log (Variant::IwLog): its host pool, the logging
           queue node and the log channel */
        ZV_handle log_pool = 0, log_qnode = 0, log_channel = 0;

        /* the TDM switch (Variant::TdmSwitch) on line kTdmSwitchPort alone,
           fed by the interworking node iw_qnode: its device, with no
           channels (the rows make them) */
        ZV_handle tdm_switch_device = 0;
    } h;

    /* The TDM lines the road uses. */
    static constexpr ZV_U32 kImaPorts[2] = {4, 5};   /* IMA links 0 and 1 */
    static constexpr ZV_U32 kMfrPorts[2] = {6, 7};   /* multilink Frame Relay links */
    static constexpr ZV_U32 kMpPorts[2] = {8, 9};    /* HDLC devices, multilink PPP links */
    static constexpr ZV_U32 kAtmPort = 16;
    static constexpr ZV_U32 kHdlcPort = 12; /* the HDLC device */
    static constexpr ZV_U32 kFrPort = 13;   /* the Frame Relay device */
    static constexpr ZV_U32 kTransPort = 10; /* transparent CES device, PWE3 channels */
    static constexpr ZV_U32 kItdmPort = 11;  /* iTDM's first line (Variant::Itdm) */
    static constexpr ZV_U32 kItdmChannelPort = 14; /* the iTDM device's line, iTDM's fourth */
    static constexpr ZV_U32 kItdmFlowId = 100;
    static constexpr ZV_U32 kTdmSwitchPort = 17; /* the TDM switch's one line (Variant::TdmSwitch) */
    static constexpr ZV_U16 kLogBuffers = 2;     /* the logging queue's descriptors (Variant::IwLog) */
    static constexpr ZV_U16 kCirEirPairs = 2;    /* FTD pairs of CIR/EIR channels (Variant::CirEir) */
    static constexpr ZV_U32 kEfmUpi = 2;   /* UPI port of the EFM bonding links */
    static constexpr ZV_U32 kGbondUpi = 1; /* UPI port of the G.bond links */
    static constexpr ZV_U32 kGbondPhy = 5;
    static constexpr ZV_U32 kUpiAtmDevicePhy = 2;
    static constexpr ZV_U32 kZmuxUpi = 0;  /* UPI port of the ZMUX transparent device */
    static constexpr ZV_U32 kHsposUpi = 3; /* UPI port of the high-speed POS device */
    static constexpr ZV_U32 kTdmGroup = 9;  /* the port group of the TDM lines' packet devices */
    static constexpr ZV_U32 kMpBundles = 2; /* bundles of the multilink PPP system */

private:
    struct Step {
        std::string name;
        std::function<ZV_status()> run;
    };
    ::testing::AssertionResult walk(const char *phase, const std::vector<Step> &steps, const Answer &answer = {});
    void add_build(Family f, std::vector<Step> &s);
    void add_enet_teardown(std::vector<Step> &s);
    void add_multilink_teardown(std::vector<Step> &s);
    void add_services_teardown(std::vector<Step> &s);
    void add_trans_teardown(std::vector<Step> &s);
    void add_upi_teardown(std::vector<Step> &s);
    void add_more_teardown(std::vector<Step> &s);
    void add_itdm_teardown(std::vector<Step> &s);
    /* A create's answer as a status: OK when it gave a handle. */
    static ZV_status made(ZV_handle &out, ZV_handle h);
    /* The TDM line `port` of the transparent roads: one slot group, and
       transparent limits of 4 on each of the four transmit and receive maxima. */
    ZV_status tdm_line(ZV_U32 port);

    void add_init(std::vector<Step> &s);
    void add_enet_prepare(std::vector<Step> &s);
    void add_atm_prepare(std::vector<Step> &s);
    void add_multilink_prepare(std::vector<Step> &s);
    void add_multilink_build(std::vector<Step> &s);
    void add_enet_build(std::vector<Step> &s);
    void add_atm_build(std::vector<Step> &s);
    void add_enet_run(std::vector<Step> &s);
    void add_services_prepare(std::vector<Step> &s);
    void add_services_build(std::vector<Step> &s);
    void add_trans_prepare(std::vector<Step> &s);
    void add_trans_build(std::vector<Step> &s);
    void add_itdm_prepare(std::vector<Step> &s);
    void add_itdm_build(std::vector<Step> &s);
    void add_log_prepare(std::vector<Step> &s);
    void add_tdm_switch_prepare(std::vector<Step> &s);
    void add_hc_prepare(std::vector<Step> &s);
    void add_upi_prepare(std::vector<Step> &s);
    void add_upi_build(std::vector<Step> &s);
    void add_more_prepare(std::vector<Step> &s);
    void add_more_build(std::vector<Step> &s);
    void add_ptp_build(std::vector<Step> &s);
    void add_ptp_teardown(std::vector<Step> &s);
    ZV_port_upi upi_port(ZV_U8 mode);

    Variant variant_;
    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pc_table_;
    ZV_int_queue_table queues_{};
    ZV_iw_global iw_{};
    ZV_atm_global atm_{};
    ZV_context context_{};
    std::unique_ptr<zsim::HostIo> host_io_;
    /* the firmware's answer to transparent channels' disables, from the commit on */
    std::unique_ptr<zsim::TransFirmware> trans_fw_;

    /* records that calls keep pointers to, or that must outlive a step */
    ZV_U32 dfc_info_[4] = {6, 1, 0, 0};
    ZV_U32 wfq_[8] = {100, 0, 0, 0, 0, 0, 0, 0};
    ZV_tx_binding host_binding_{0, 0, 0, 0, 255, nullptr};
    std::deque<std::vector<ZV_tdm_slotgroup>> slotgroups_;
    std::deque<std::vector<ZV_tdm_slot_range>> ranges_;
    ZV_vp_vc_block vp_vc_[2] = {{0, 1, 32, 63}, {0xFFFF, 0, 0, 0}};
    ZV_atm_shaping_unshaped unshaped_{1};
    ZV_atm_shaping_pcr cbr_{1000, 100, 1000};
    ZV_cid_cps cps_{0, 0, 0x21, 0, 0, 0, 0};
    ZV_feature_oam_fm oam_{};
    ZV_policer_limits_v2 policer_v2_{0, 2, 1}; /* external policers: the rows police through them */
    ZV_policer_limits_v1 policer_v1_{1, 0, 0};
    ZV_policer_limits_atm policer_atm_{2, 4}; /* UPC policer and switching tables */
    ZV_module_policer policer_{};
    ZV_ima_atm_device ima_modes_[2] = {{0, 0, 0, 1, 0, 0}, {255, 255, 0, 0, 0, 0}};
    ZV_ima_atm_device ima_device_{0, 0, 0, 1, 0, 0};
    ZV_mfr_slot_range mfr_slots_{0, 23};
    ZV_U32 mp_wfq_[8] = {100, 0, 0, 0, 0, 0, 0, 0};
    ZV_iw_ipv4_sys_info v4_{ZV_IW_ROUTING_LPM, 8, nullptr};
    ZV_iw_ipv6_sys_info v6_{ZV_IW_ROUTING_LPM, 8, 0xFFFFFFFFu, nullptr};
    ZV_mpls_label_range mpls_ranges_[2] = {{1000, 1100}, {0, ZV_MPLS_LABEL_RANGE_END}};
    ZV_iw_mpls_sys_info mpls_info_{8, mpls_ranges_};
    ZV_S32 nat_dfc_[4] = {-1, 0, 0, 0};
    ZV_device_tdm_trans_ces trans_ces_{};
    ZV_U32 pw_slot_[1] = {3};
    ZV_clock_rec_clocks clocks_{100000000, 0, 100000000};
    ZV_clock_rec_params clock_master_{};
    ZV_feature_iw_itdm itdm_feature_{};
    ZV_device_tdm_trans_ces itdm_ces_{};
    ZV_device_tdm_trans_itdm itdm_ext_{0, 0, 0, 0, 2};
    ZV_U32 itdm_slots_[2] = {0, 1};
    ZV_iw_agg_itdm_ingress itdm_ingress_{};
    ZV_handle itdm_qnode_ = 0;
    ZV_feature_tdm_switch tdm_switch_feature_{};
    ZV_feature_psu psu_{};
    ZV_device_tdm_trans_ces tdm_switch_ces_{};
    ZV_iw_compression_limits comp_limits_{1, 1, 1, 0, 0};
    /* UPI ports: their extension records and what they point to */
    ZV_port_atm_limits upi_atm_limits_{};
    ZV_port_pkt_limits upi_pkt_limits_{4, 4, 0, 0, 0};
    ZV_port_upi_atm_ext upi_atm_{};
    ZV_port_upi_packet_ext upi_packet_{};
    ZV_port_upi_iw_ext upi_iw_{};
    ZV_device_upi_atm upi_atm_device_{1000, 1000000, 0, 0, 0, nullptr, 1, vp_vc_, 0, 0, 0, 255, 0, 0};
    ZV_module_efm_bonding efm_module_{};
    ZV_gbond_atm_system gbond_system_{};
    ZV_ptp_system ptp_system_{};
    ZV_ptp_clock_domain ptp_domain_{};
    ZV_ptp_port ptp_port_{};
    ZV_iw_agg_pdcp_ho_ext pdcp_ho_{};
    ZV_port_upi_zmux_ext zmux_ext_{};
    ZV_port_upi_iw_ext zmux_iw_{};
};

/* The driver's host blocks allocated while a watch runs and still held when
   it stops (allocation hooks of the address sanitizer; elsewhere the watch
   sees nothing and says so). A block counts as the driver's when its
   allocation stack passes through the driver's sources or the platform
   layer and was not made by the simulated chip itself, whose models keep
   logs and grow their tables as they please.

       zdrv_test::HostBlockWatch watch;
       ... bring the driver up and release it ...
       EXPECT_EQ("", watch.kept());      // each kept block with its stack */
class HostBlockWatch {
public:
    HostBlockWatch();
    ~HostBlockWatch();
    HostBlockWatch(const HostBlockWatch &) = delete;
    HostBlockWatch &operator=(const HostBlockWatch &) = delete;
    /* Whether this build can watch (an address-sanitizer build). */
    static bool available();
    /* Stops watching: the driver's blocks still held, one per paragraph
       with its size and allocation stack; empty when none. */
    std::string kept();
};

/* A test on the full road: the driver is released at the end whatever
   phase the test left it in. */
class FullRoadTest : public SystemTest {
protected:
    FullRoad &road() { return *road_; }
    /* A road of another variant in place of the main one (before up()). */
    void use(FullRoad::Variant v) { road_ = std::make_unique<FullRoad>(v); }
    void TearDown() override
    {
        road_.reset();
        SystemTest::TearDown();
    }

private:
    std::unique_ptr<FullRoad> road_ = std::make_unique<FullRoad>();
};

} // namespace zdrv_test

using zdrv_test::FullRoadTest;

#endif
