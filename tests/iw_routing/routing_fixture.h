// A chip through ZV_SysInit with bridgedemo's interworking configuration plus
// what the service systems need: two routing systems with IPv4 and IPv6 LPM
// memory, the IPv6 and routing-MPLS table modes, one MPLS system with four
// label lists of 1024 labels, two switching systems, the extended FIWT and
// the Frame Relay statistics table. Builders of the systems' and
// aggregations' records the tests start from.
//
//     class MyTest : public RoutingTest {};
//     TEST_F(MyTest, X) {
//         ASSERT_TRUE(up());
//         ZV_handle r = routing(ipv4_lpm());
//     }
#ifndef ROUTING_FIXTURE_H
#define ROUTING_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "firmware/dps_image_builder.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_registry_iw.h"
#include "iw/routing/zvi_iw_routing.h"
#include "support/error_capture.h"
#include "system/system_fixture.h"
#include "zdrv_iw_flow.h"
#include "zdrv_iw_flow_agg.h"
#include "zdrv_iw_mpls.h"
#include "zdrv_iw_routing.h"
#include "zdrv_iw_system.h"
#include "zvl_access.h"

/* The service systems' part of an interworking configuration (also for
   the tests of other areas that need real routing systems). */
inline void routing_services(ZV_iw_global &iw)
{
    iw.max_routing_systems = 2;
    iw.lpm_mode = ZV_IW_LPM_IPV4 | ZV_IW_LPM_IPV6;
    iw.lpm_ipv4_size = 64;
    iw.lpm_ipv6_size = 64;
    iw.dfc_options = 0x3; /* IPv6 tables; MPLS tables for the routing systems too */
    iw.max_mpls_systems = 1;
    iw.mpls_label_lists = 4;
    iw.mpls_label_list_size = 1024;
    iw.max_switching_systems = 2;
    iw.ext_fiwt_enable = 1;
    iw.fr_tx_stats_enable = 1;
    iw.max_iw_ports = 8;
}

class RoutingTest : public SystemTest {
protected:
    /* A target the binding accepts without computing anything. */
    static constexpr ZV_handle kRtTarget = 0xBC000000u; /* class 47 */
    static constexpr ZV_U32 kRtLabelLists = 4, kRtLabelWords = 1024;

    static ZV_status code(ZV_U32 c) { return ZV_STATUS_OF(c); }

    /* System init (and the commit when asked) with `max_aggs` aggregations. */
    /* `tweak` changes the firmware image or the interworking configuration
       before the init. */
    ::testing::AssertionResult up(ZV_U16 max_aggs = 24, bool and_commit = false,
                                  const std::function<void(zvdps::ImageBuilder &, ZV_iw_global &)> &tweak = {})
    {
        zvdps::ImageBuilder b = zvdps::standin();
        b.feature(188, false); /* the first pool holds exactly max_aggs */
        iw_config_ = bridgedemo_iw();
        iw_config_.max_aggs = max_aggs;
        routing_services(iw_config_);
        if (tweak)
            tweak(b, iw_config_);
        image_ = b.image();
        pc_table_ = b.pc_table();
        if (!sys_init(default_context()))
            return ::testing::AssertionFailure() << "ZV_SysInit " << std::hex << status();
        if (and_commit && !commit())
            return ::testing::AssertionFailure() << "ZV_SysCommit " << std::hex << status();
        return ::testing::AssertionSuccess();
    }

    /* ---- systems ---------------------------------------------------------------------- */

    ZV_iw_ipv4_sys_info v4_{ZV_IW_ROUTING_LPM, 8, nullptr};
    ZV_iw_ipv6_sys_info v6_{ZV_IW_ROUTING_LPM, 8, 0xFFFFFFFFu, nullptr};
    ZV_mpls_label_range ranges_[4] = {{1000, 1100}, {0, ZV_MPLS_LABEL_RANGE_END}};
    ZV_iw_mpls_sys_info mpls_info_{8, ranges_};

    ZV_iw_sys_routing ipv4_lpm(ZV_U32 modes = ZV_IW_ROUTING_IPV4)
    {
        ZV_iw_sys_routing c{};
        c.buffer_gap = 64;
        c.max_iw_ports = 2;
        c.routing_modes = modes;
        c.ipv4_sys_info = &v4_;
        c.ipv6_sys_info = &v6_;
        c.mpls_sys_info = &mpls_info_;
        return c;
    }

    static ZV_handle routing(ZV_iw_sys_routing c) { return ZV_IwSystemCreate(0, ZVI_IW_SYSTEM_ROUTING, &c); }

    /* ---- aggregations ------------------------------------------------------------------- */

    static ZV_iw_agg_ipv4_routing ipv4_agg()
    {
        ZV_iw_agg_ipv4_routing r{};
        r.tag = 0x41;
        r.txfunc = kRtTarget;
        r.mtu = 1500;
        r.header_flags = 0x2;
        return r;
    }
    static ZV_iw_agg_ipv6_routing ipv6_agg()
    {
        ZV_iw_agg_ipv6_routing r{};
        r.tag = 0x61;
        r.txfunc = kRtTarget;
        r.mtu = 1500;
        return r;
    }
    static ZV_handle agg4(ZV_iw_agg_ipv4_routing r = ipv4_agg(), ZV_U32 type = ZV_IW_FLOW_AGG_IPV4_ROUTING)
    {
        return ZV_IwFlowAggregationCreate(0, type, &r);
    }
    static ZV_handle agg6(ZV_iw_agg_ipv6_routing r = ipv6_agg())
    {
        return ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_IPV6_ROUTING, &r);
    }

    static ZVI_iw_flow_agg_entry &agg_entry(ZV_handle h) { return *ZVI_IwFlowAggEntry(h); }
    static uintptr_t fiwt(ZV_handle h) { return ZVI_RegistryGetDpsFiwt(h); }
    static uintptr_t ext_fiwt(ZV_handle h) { return ZVI_RegistryGetDpsExtFiwt(h); }
    static ZV_U32 word(ZV_handle h, ZV_U32 byte) { return zvl_be_load32(fiwt(h) + byte); }
    static ZV_U16 half(ZV_handle h, ZV_U32 byte) { return zvl_be_load16(fiwt(h) + byte); }

    static ZV_U32 free_aggs()
    {
        ZV_U32 n = 0;
        EXPECT_EQ(ZV_OK, ZV_IwFlowAggPoolStats(0, &n, nullptr));
        return n;
    }
    static ZVI_iw_system_pool &routing_pool() { return zvi::find<zvi::slot::IwSystems>(0)->routing_pool; }
    static ZV_U32 pool_length(const ZVI_iw_system_pool &p)
    {
        ZV_U32 n = 0;
        for (ZV_S32 i = p.head; i >= 0 && n < 64; i = p.handles[i].link)
            n++;
        return n;
    }
};

#endif
