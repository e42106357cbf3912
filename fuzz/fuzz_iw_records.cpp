// libFuzzer entry: the records the interworking, classifier and bridging
// calls take from the caller, whatever their bytes. The first byte picks a
// record and a call, the rest is the record (short inputs leave the rest
// zero; pointer fields are pointed at more of the input, or left null):
//   0 bridging system       ZV_IwSystemCreate, then its delete
//   1 host-queue aggregation ZV_IwFlowAggregationCreate type 6, then its delete
//   2 bridging aggregation  ZV_IwFlowAggregationCreate type 2, then its delete
//   3 bridge port           ZV_IwBridgingPortCreate, then its delete
//   4 forwarding rule       ZV_IwMacAddressInsert, then its remove
//   5 class filter          ZV_IwClassFilterAdd (filters stay; the table fills)
//   6 statistics bundle     ZV_IwStatisticsBundleCreate over the handles given
// Each call answers a status or a handle without reading or writing outside
// what it was given; what a call made, its delete takes back; the registry
// lock is free after every call.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "fuzz_driver_up.h"
#include "zdrv.h"
#include "zdrv_iw.h"
#include "zdrv_iw_bridging.h"
#include "zdrv_iw_bundle.h"
#include "zdrv_iw_class.h"
#include "zdrv_iw_flow_agg.h"
#include "zdrv_iw_port.h"
#include "zdrv_iw_system.h"
#include "zdrv_status.h"

namespace {

/* One committed chip with bridgedemo's interworking limits, a bridging
   system that classifies with DFC filters and one bridge port, made once. */
struct Chip {
    bool ok = false;
    ZV_handle system = 0;
    zdrv_fuzz::BridgeUp bridge;
    ZV_dfc_sys_info dfc{6, 1, 0, 0};

    Chip()
    {
        bridge.iw.max_bridging_systems = 2;
        bridge.iw.stat_bundles_enable = 1;
        bridge.iw.flow_stat_enable = 1;
        bridge.iw.fiwst_enable = 1;
        bridge.iw.port_flow_mode = 1;
        ZV_iw_sys_bridging s{};
        s.max_flows = 16;
        s.fdb_hash_size = 2;
        s.member_set_hash_size = 2;
        s.gap_size = 64;
        s.max_bridge_ports = 2;
        s.classification_mode = 2;
        s.classifier_type = 2;
        s.max_class_rules = 4;
        s.dfc_info = &dfc;
        ok = bridge.start(2, s);
        system = bridge.system;
    }
};

Chip &chip()
{
    static Chip c;
    return c;
}

/* The record from the input, the rest zero. */
template <typename T> T record(const std::uint8_t *data, std::size_t size)
{
    T r{};
    std::memcpy(&r, data, std::min(size, sizeof r));
    return r;
}

/* What a call made must go again; a refusal changes nothing to undo. An
   aggregation at a reserved index (a fixed host-queue index) is kept by
   design: its delete answers so. */
void undo(ZV_status made, ZV_status gone)
{
    if (gone == ZV_STATUS_OF(ZV_ERR_IW_FLOW_AGG_DELETING_RESERVED_AGG_NOT_ALLOWED))
        return;
    if (!ZV_ERROR_P(made) && gone != ZV_OK) {
        std::fprintf(stderr, "made 0x%08x, its undo answered 0x%08x\n", static_cast<unsigned>(made),
                     static_cast<unsigned>(gone));
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Chip &c = chip();
    if (!c.ok)
        std::abort(); /* the simulated chip always comes up */
    if (size < 1)
        return 0;
    const std::uint8_t kind = data[0] % 7;
    const std::uint8_t *rest = data + 1;
    const std::size_t n = size - 1;
    switch (kind) {
    case 0: {
        auto r = record<ZV_iw_sys_bridging>(rest, n);
        ZV_dfc_sys_info dfc = record<ZV_dfc_sys_info>(rest + std::min(n, sizeof r), n - std::min(n, sizeof r));
        r.dfc_info = r.dfc_info ? &dfc : nullptr;
        r.lpm_info = nullptr;
        const ZV_handle h = ZV_IwSystemCreate(0, 1 + (data[0] >> 7), &r);
        undo(h, ZV_ERROR_P(h) ? ZV_OK : ZV_IwSystemDelete(h));
        break;
    }
    case 1: {
        auto r = record<ZV_iw_agg_hq>(rest, n);
        const ZV_handle h = ZV_IwFlowAggregationCreate(0, 6, &r);
        undo(h, ZV_ERROR_P(h) ? ZV_OK : ZV_IwFlowAggregationDelete(h));
        break;
    }
    case 2: {
        auto r = record<ZV_iw_agg_bridging>(rest, n);
        const ZV_U32 extension[3] = {0x11, 0x22, 0x33};
        r.extension = r.extension ? extension : nullptr;
        r.policer_config = nullptr;
        r.cong_thresh = nullptr;
        if (r.policer_enable == 1)
            r.policer_enable = 0; /* a private policer needs its record: not taken from bytes */
        if (r.cong_thresh_mode == 1)
            r.cong_thresh_mode = 0;
        const ZV_handle h = ZV_IwFlowAggregationCreate(0, 2, &r);
        undo(h, ZV_ERROR_P(h) ? ZV_OK : ZV_IwFlowAggregationDelete(h));
        break;
    }
    case 3: {
        auto r = record<ZV_bridge_port>(rest, n);
        r.enet_oam_params = nullptr;
        const ZV_handle h = ZV_IwBridgingPortCreate(c.system, &r);
        undo(h, ZV_ERROR_P(h) ? ZV_OK : ZV_IwBridgingPortDelete(c.system, h));
        break;
    }
    case 4: {
        auto r = record<ZV_l2_forward>(rest, n);
        const ZV_status s = ZV_IwMacAddressInsert(c.system, &r);
        /* A rule of forward type "none" is accepted and places nothing. */
        const bool placed = !ZV_ERROR_P(s) && r.forward_type != ZV_L2_FORWARD_NONE;
        undo(s, placed ? ZV_IwMacAddressRemove(c.system, &r) : ZV_status{ZV_OK});
        break;
    }
    case 5: {
        auto r = record<ZV_classification_filter>(rest, n);
        (void)ZV_IwClassFilterAdd(c.system, &r);
        break;
    }
    case 6: {
        std::vector<ZV_handle> handles(std::min<std::size_t>(n / sizeof(ZV_handle), 256));
        if (!handles.empty())
            std::memcpy(handles.data(), rest, handles.size() * sizeof(ZV_handle));
        const ZV_handle h = ZV_IwStatisticsBundleCreate(handles.data(), static_cast<ZV_U32>(handles.size()));
        undo(h, ZV_ERROR_P(h) ? ZV_OK : ZV_IwStatisticsBundleRemove(h));
        break;
    }
    }
    if (!zdrv_fuzz::registry_lock_free())
        std::abort();
    return 0;
}
