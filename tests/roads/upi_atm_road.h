// ATM over UPI without IMA, brought up as an application brings it up: the
// ATM module with ABR, VC groups, PM tables and host-scanned reassembly
// time-outs, an ATM calendar wheel, turnaround, the policer module with ATM
// limits, OAM FM, AAL2 with its CID, packet and switching queue nodes, the
// cell-switching queue nodes (a unicast and a multicast one) and a host
// queue node; UPI port 0 looking VCs up by hash with ATM devices on PHYs 0
// and 1, UPI port 1 looking them up in a table with a device on PHY 0;
// committed, every port and device enabled. Each test builds its channels
// on it through the public calls, with the records below.
#ifndef ZDRV_TEST_ROADS_UPI_ATM_ROAD_H
#define ZDRV_TEST_ROADS_UPI_ATM_ROAD_H

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "support/atm_records.h"
#include "support/error_capture.h"
#include "system/system_fixture.h"
#include "zdrv_aal0_group.h"
#include "zdrv_aal2.h"
#include "zdrv_abr.h"
#include "zdrv_atm_channel.h"
#include "zdrv_atm_core.h"
#include "zdrv_atm_switch.h"
#include "zdrv_oam_fm.h"
#include "zdrv_upi_atm.h"

namespace zdrv_roads {

// Builds a running ATM-over-UPI system for each test and supplies the records its channel calls
// need. SetUp() calls up(), which initialises the system and then walks a table of named steps,
// stopping at the first failure and reporting the step's name and last captured error. Steps leave
// their handles in members, where later steps and the tests pick them up. Configuration blocks are
// also members, because they are passed by address. The record helpers append to deques, so the
// references and pointers they give out hold until the fixture is destroyed.
class UpiAtmRoad : public SystemTest, protected zdrv_test::AtmRecordBook {
protected:
    // These serve both as the port numbers given to ZV_PortCreate and as indexes into port_,
    // limits_, ext_, pkt_ and iw_, so they must stay 0 and 1.
    static constexpr ZV_U32 kHashPort = 0, kTablePort = 1;
    /* devices: 0 and 1 on the hash port (PHYs 0, 1), 2 on the table port */
    static constexpr int kHash0 = 0, kHash1 = 1, kTable = 2;

    void SetUp() override
    {
        SystemTest::SetUp();
        ASSERT_TRUE(up());
    }

    ::testing::AssertionResult up()
    {
        // Clears the block first, so that only the fields set below differ from zero. ctx.atm_data
        // points at this member rather than at a local that would vanish when up() returns.
        atm_ = ZV_atm_global{};
        atm_.pm_entries = 4;
        atm_.hier_groups = 2;
        atm_.abr = 1;
        atm_.timeout_mode = 1;
        atm_.policer_limit_1 = 4; /* UPC switching tables */
        ZV_context ctx = default_context();
        for (unsigned v : {5u, 6u, 25u, 29u, 33u})
            ctx.bus_bank[v] = ZV_bus_bank{3, 0};
        ctx.bus_bank[38] = ZV_bus_bank{0, 0};
        ctx.atm_data = &atm_;
        // The steps below create six queue nodes and four pools themselves, and tests may add
        // more; keep both limits above what is created.
        ctx.max_qnodes = 12;
        ctx.max_pools = 32;
        // Kept out of the step table because sys_init() yields a plain success flag, with the code
        // read separately through status().
        if (!sys_init(ctx))
            return ::testing::AssertionFailure() << "ZV_SysInit " << std::hex << status();
        // Order matters: modules, features and queue nodes come first, then ports, then the
        // devices that need port handles, then the commit, and enabling last. The name in each
        // pair is what a failure message shows.
        const std::vector<std::pair<const char *, std::function<ZV_status()>>> steps = {
            {"calendar wheel",
             [] {
                 const ZV_calendar_wheel wheels[2] = {{ZV_CW_TYPE_ATM, 0, 10, 800000}, {ZV_CW_TYPE_END, 0, 0, 0}};
                 return ZV_SysSchedulerCreate(0, wheels);
             }},
            {"VC group shaping mode",
             [] {
                 ZV_feature_atm_hier_shaping_mode mode{1};
                 return ZV_FeatureInit(0, ZV_FEATURE_ATM_HIER_SHAPING_MODE, &mode);
             }},
            {"turnaround", [] { return ZV_FeatureInit(0, ZV_FEATURE_ATM_TURNAROUND_0, nullptr); }},
            {"policer module",
             [this] {
                 // The module block points at two further members, so all three stay in place for
                 // the fixture's life.
                 policer_ = ZV_module_policer{nullptr, &policer_v1_, &policer_atm_, 0};
                 return ZV_ModuleInit(0, ZVI_PolicerModuleInit, &policer_);
             }},
            {"OAM FM",
             [this] {
                 for (ZV_U32 &p : oam_.parameter)
                     p = 0x11110000u;
                 oam_.options = 1;
                 return ZV_FeatureInit(0, ZV_FEATURE_OAM_FM, &oam_);
             }},
            {"host queue node",
             [this]() -> ZV_status {
                 ZV_pool_ring_data rings{24, 8, 1, 0};
                 ZV_pool_buffer_data buffers{96, 0, 2000, 0, 3, 0};
                 const ZV_handle ring_pool = ZV_PoolCreate(0, ZV_POOL_RING_16, &rings);
                 const ZV_handle buffer_pool = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &buffers);
                 // Both pools are attempted before either is checked; if both fail, the ring
                 // pool's error is the one returned.
                 if (ZV_ERROR_P(ring_pool) || ZV_ERROR_P(buffer_pool))
                     return ZV_ERROR_P(ring_pool) ? ring_pool : buffer_pool;
                 ZV_qnode_hostq q{buffer_pool, ring_pool, 0};
                 return made(qnode_, ZV_QNodeCreate(0, ZV_QNODE_HOST, &q));
             }},
            {"AAL2 queue nodes and feature",
             [this]() -> ZV_status {
                 ZV_qnode_cid cid{3, 0, 0, 4, 4, 32};
                 if (ZV_status st = made(cid_qnode_, ZV_QNodeCreate(0, ZV_QNODE_AAL2_CID, &cid)); st != ZV_OK)
                     return st;
                 ZV_pool_ring_data r64{8, 8, 1, 0};
                 ZV_pool_buffer_data b{64, 0, 256, 0, 3, 0};
                 const ZV_handle d64 = ZV_PoolCreate(0, ZV_POOL_RING_64, &r64);
                 // One buffer pool serves both two-pool queue nodes that follow, the packet one
                 // and the switching one; only the packet node also gets the 64-bit ring pool.
                 const ZV_handle buffers = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &b);
                 if (ZV_ERROR_P(d64) || ZV_ERROR_P(buffers))
                     return ZV_ERROR_P(d64) ? d64 : buffers;
                 ZV_qnode_two_pool packets{buffers, d64, 0, 0, 0, 0};
                 if (ZV_status st = made(cps_qnode_, ZV_QNodeCreate(0, ZV_QNODE_TWO_POOL, &packets)); st != ZV_OK)
                     return st;
                 ZV_qnode_two_pool switching{buffers, 0, 64, 3, 0, 2};
                 if (ZV_status st = made(aal2_sw_qnode_, ZV_QNodeCreate(0, ZV_QNODE_TWO_POOL, &switching));
                     st != ZV_OK)
                     return st;
                 ZV_feature_aal2 f{16, 16, 0, 1, 1};
                 return ZV_FeatureInit(0, ZV_FEATURE_AAL2, &f);
             }},
            {"cell-switching queue nodes",
             [this]() -> ZV_status {
                 ZV_qnode_atmsw u{1, 0, 0, 1, 64, 0, 1, 0, 4, {}, 0};
                 if (ZV_status st = made(sw_unicast_, ZV_QNodeCreate(0, ZV_QNODE_ATM_SWITCHING, &u)); st != ZV_OK)
                     return st;
                 ZV_qnode_atmsw m{1, 0, 0, 0, 7, 0, 0, 0, 4, {}, 2};
                 return made(sw_multicast_, ZV_QNodeCreate(0, ZV_QNODE_ATM_SWITCHING, &m));
             }},
            {"UPI ports and their ATM devices",
             [this]() -> ZV_status {
                 for (ZV_U32 p : {kHashPort, kTablePort}) {
                     limits_[p] = ZV_port_atm_limits{};
                     limits_[p].limit[0] = limits_[p].limit[1] = 16;
                     limits_[p].limit[11] = p == kHashPort ? 4 : 0; /* AAL0 group member statistics */
                     // Besides the port number and limit[11], the 3 or 0 chosen here is the only
                     // setting that differs between the two ports.
                     ext_[p] = ZV_port_upi_atm_ext{0, 50000000, &limits_[p], 0, 0, ZV_U8(p == kHashPort ? 3 : 0), 0};
                     pkt_[p] = ZV_port_upi_packet_ext{0, 0, &pkt_limits_};
                     iw_[p] = ZV_port_upi_iw_ext{0, ZV_UPI_CES_CHIP_NONE, {0, 0, 0}};
                     // The port block itself is a local made afresh for each port, while the
                     // extension blocks it points to are members.
                     ZV_port_upi c{};
                     c.upi_mode = 0;
                     c.tx_characteristics = c.rx_characteristics = ZV_UPI_MULTI_PHY;
                     c.atm_ext = &ext_[p];
                     c.packet_ext = &pkt_[p];
                     c.iw_ext = &iw_[p];
                     if (ZV_status st = made(port_[p], ZV_PortCreate(0, p, &c)); st != ZV_OK)
                         return st;
                 }
                 for (int k : {kHash0, kHash1, kTable}) {
                     device_[k] = ZV_device_upi_atm{1000, 1000000, 0, 0, 0, nullptr, 1, vp_vc_, 0, 0, 0, 255, 0, 10};
                     if (k == kHash0)
                         device_[k].shaping_mode = 2; /* shapes through VC groups */
                     // Together with the port choice below, this gives device 0 port 0 PHY 0,
                     // device 1 port 0 PHY 1, and device 2 port 1 PHY 0.
                     const ZV_U32 phy = k == kHash1 ? 1 : 0;
                     if (ZV_status st = made(dev_[k], ZV_DeviceCreate(port_[k == kTable ? kTablePort : kHashPort], phy,
                                                                      0, &device_[k]));
                         st != ZV_OK)
                         return st;
                 }
                 return ZV_OK;
             }},
            {"ZV_SysCommit", [] { return ZV_SysCommit(); }},
            {"ports and devices enabled",
             [this]() -> ZV_status {
                 // Ports are enabled before the devices that sit on them.
                 for (ZV_handle p : port_)
                     if (ZV_status st = ZV_PortEnable(p, 2); st != ZV_OK)
                         return st;
                 for (ZV_handle d : dev_)
                     if (ZV_status st = ZV_DeviceEnable(d, 2); st != ZV_OK)
                         return st;
                 return ZV_OK;
             }},
        };
        for (const auto &[name, run] : steps) {
            // A new capture per step, set up before the step runs, so the error reported comes
            // from that step and not from an earlier one.
            zdrv_test::ErrorCapture raised;
            if (ZV_status st = run(); st != ZV_OK) {
                auto r = ::testing::AssertionFailure() << name << ": " << ZV_ErrorString(st);
                // A step can return an error status with nothing captured; the message then ends
                // after the error string.
                if (!raised.empty())
                    r << " raised in " << raised.last().function << " (" << raised.last().file << ":"
                      << raised.last().line << ")";
                return r;
            }
        }
        return ::testing::AssertionSuccess();
    }

    // Turns a create call's handle into a status, so creation can be chained with an early return.
    // A failed create returns its error code in place of a handle; that code is stored in `out` as
    // well, so a member is meaningful only after success.
    static ZV_status made(ZV_handle &out, ZV_handle h)
    {
        out = h;
        return ZV_ERROR_P(h) ? h : ZV_status{ZV_OK};
    }

    /* ---- records that stay put while the calls that were given them live ---- */

    /* A CBR-shaped AAL5 record (what an ABR transmit side rides on). */
    ZV_ch_aal5 &cbr5(ZV_U16 vpi, ZV_U16 vci)
    {
        // Starts from the record book's aal5() and replaces only the shaping. Every CBR record
        // points at the same cbr_, so changing that member affects them all.
        ZV_ch_aal5 &c = aal5(vpi, vci);
        c.shaping_type = ZV_ATM_SHAPING_CBR;
        c.shaping = &cbr_;
        return c;
    }
    /* A cell-switching record: a receive one, or a CBR-shaped transmit one fed by `rx`. */
    ZV_ch_atmsw &atmsw(ZV_U16 vpi, ZV_U32 vci, ZV_handle rx = 0)
    {
        ZV_ch_atmsw &c = atmsw_.emplace_back();
        c.vpi = vpi, c.vci = vci;
        // A handle of 0 means no receive channel: atmsw(1, 40) sets just the VPI and VCI. A
        // transmit record therefore has to be built after its receive channel exists.
        if (rx) {
            c.shaping_type = ZV_ATM_SHAPING_CBR, c.shaping = &cbr_;
            c.hier_group = ZV_ATM_NO_HIER_GROUP;
            c.rx_channel = rx;
        }
        return c;
    }
    // An unshaped AAL2 transmit record outside any VC group. The VPI is fixed at 3, so tests tell
    // channels apart by VCI alone.
    ZV_ch_aal2 &cps_tx(ZV_U16 vci)
    {
        ZV_ch_aal2 &c = aal2_.emplace_back();
        c.vpi = 3, c.vci = vci;
        c.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
        c.shaping_params = &unshaped_;
        c.shaping_group = ZV_ATM_NO_HIER_GROUP;
        return c;
    }
    // A receive record for CIDs 8 to 15; in AAL2 the values below 8 are not for user channels. It
    // shares VPI 3 with cps_tx(), so equal VCIs name the same VPI/VCI pair in both directions.
    ZV_ch_aal2 &cps_rx(ZV_U16 vci)
    {
        ZV_ch_aal2 &c = aal2_.emplace_back();
        c.vpi = 3, c.vci = vci;
        c.max_sdu = 45;
        c.cid_low = 8, c.cid_high = 15;
        return c;
    }
    /* An AAL2 switching receive record feeding queue `queue` of `tx`. */
    ZV_ch_aal2u_sw &switching_rx(ZV_U16 vci, ZV_handle tx, ZV_U8 queue)
    {
        ZV_ch_aal2u_sw &c = aal2_sw_.emplace_back();
        // VPI 4 keeps these apart from the cps_rx() records on VPI 3, even when the VCI is the
        // same.
        c.vpi = 4, c.vci = vci;
        c.max_sdu = 48;
        c.tx_channel = tx;
        c.tx_queue = queue;
        return c;
    }
    // A record for one CID, differing between calls only in its queue.
    ZV_cid_cps &cid_cps(ZV_U16 queue)
    {
        ZV_cid_cps &c = cid_cps_.emplace_back();
        c.cid_param = 0x21, c.queue = queue;
        return c;
    }
    /* A switched CID's record: into queue `queue` of `tx`. */
    ZV_cid_sw &cid_sw(ZV_handle tx, ZV_U8 queue)
    {
        ZV_cid_sw &c = cid_sw_.emplace_back();
        c.sw_mode = 2, c.sw_class = 1;
        c.tx_channel = tx, c.tx_queue = queue;
        return c;
    }
    // An ABR transmit record whose rates keep the order ABR needs: minimum 100, initial 500, peak
    // 1000.
    ZV_tx_abr_sd &abr_tx_sd()
    {
        ZV_tx_abr_sd &c = abr_tx_.emplace_back();
        c.nrm = 32, c.initial_rate = 500, c.mcr = 100, c.pcr = 1000;
        return c;
    }
    // Builds a group member and the VPI/VCI entry it points to, each in its own deque. A nonzero
    // `rewrite` keeps the VPI and moves the VCI up by one, so 2/40 becomes 2/41; the 16-bit cast
    // turns 65535 into 0. With `rewrite` at 0 the new pair is left unset.
    ZV_aal0_group_member &member(ZV_U16 vpi, ZV_U32 vci, ZV_U8 count = 0, ZV_U8 rewrite = 0)
    {
        ZV_aal0_group_member_vpivci &v = pairs_.emplace_back();
        v.vpi = vpi, v.vci = vci, v.count = count, v.rewrite = rewrite;
        if (rewrite)
            v.new_vpi = vpi, v.new_vci = static_cast<ZV_U16>(vci + 1);
        ZV_aal0_group_member &m = members_.emplace_back();
        m.vpivci = &v;
        return m;
    }

    ZV_atm_global atm_{};
    ZV_policer_limits_v1 policer_v1_{1, 0, 0};
    ZV_policer_limits_atm policer_atm_{2, 4};
    ZV_module_policer policer_{};
    ZV_feature_oam_fm oam_{};
    // This and the next three arrays are indexed by port number; ext_[p] in turn points at
    // limits_[p].
    ZV_port_atm_limits limits_[2]{};
    ZV_port_upi_atm_ext ext_[2]{};
    ZV_port_upi_packet_ext pkt_[2]{};
    ZV_port_upi_iw_ext iw_[2]{};
    // One block shared by both ports.
    ZV_port_pkt_limits pkt_limits_{4, 4, 0, 0, 0};
    // One list shared by all three devices.
    ZV_vp_vc_block vp_vc_[2] = {{0, 3, 32, 127}, {0xFFFF, 0, 0, 0}};
    // Indexed by kHash0, kHash1 and kTable, as is dev_, not by port or PHY.
    ZV_device_upi_atm device_[3]{};
    ZV_atm_shaping_pcr cbr_{1000, 100, 1000};
    ZV_rx_abr_sd abr_rx_{0, 1, 0, 0, 0};
    ZV_handle port_[2] = {}, dev_[3] = {};
    // Zero until the step that creates each node has run.
    ZV_handle qnode_ = 0, cid_qnode_ = 0, cps_qnode_ = 0, aal2_sw_qnode_ = 0, sw_unicast_ = 0, sw_multicast_ = 0;

private:
    // Deques rather than vectors: adding at the end of a deque leaves references to existing
    // elements valid, whereas a growing vector may move them. member() depends on this for its
    // stored pointer. Nothing is removed, and since gtest runs TearDown() before destroying the
    // fixture, the records still exist while the system is taken down.
    std::deque<ZV_ch_atmsw> atmsw_;
    std::deque<ZV_ch_aal2> aal2_;
    std::deque<ZV_ch_aal2u_sw> aal2_sw_;
    std::deque<ZV_cid_cps> cid_cps_;
    std::deque<ZV_cid_sw> cid_sw_;
    std::deque<ZV_tx_abr_sd> abr_tx_;
    std::deque<ZV_aal0_group_member_vpivci> pairs_;
    std::deque<ZV_aal0_group_member> members_;
};

} // namespace zdrv_roads

#endif
