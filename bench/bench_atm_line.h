// The ATM device the ATM benchmarks run on: TDM line 5, its 24 slots in one
// range and one block of VPs and VCs, and the host-queue node their AAL5
// channels use. The line's arrays must outlive the driver's use of them.
#pragma once

#include "zdrv.h"

namespace atm_bench {

constexpr ZV_U32 kPort = 5;
constexpr ZV_handle kPortHandle = 0x0C200000u | kPort;
constexpr ZV_handle kDevice = 0x10400000u | (kPort + 1255);

struct Line {
    explicit Line(ZV_vp_vc_block block) : vp_vc{block, {0xFFFF, 0, 0, 0}} {}

    /* The port, with its ATM channel limits, and its ATM device. */
    bool create(ZV_U16 limit0, ZV_U16 limit1)
    {
        ZV_port_tdm p{};
        p.slotgroups = slots;
        p.atm_limits.limit[0] = limit0;
        p.atm_limits.limit[1] = limit1;
        if (ZV_PortCreate(0, kPort, &p) != kPortHandle)
            return false;
        ZV_device_tdm_atm d{};
        d.n_ranges = 1;
        d.ranges = ranges;
        d.alpha = 7, d.delta = 6, d.lookup_mode = 1;
        d.vp_vc = vp_vc;
        return ZV_DeviceCreate(kPortHandle, 0, 0, &d) == kDevice;
    }

    ZV_tdm_slotgroup slots[2] = {{1, 24}, {0, 0}};
    ZV_tdm_slot_range ranges[1] = {{0, 23}};
    ZV_vp_vc_block vp_vc[2];
};

/* A host-queue node of `rings` 16-entry rings and the given host buffers. */
inline ZV_handle host_qnode(ZV_U16 rings, ZV_pool_buffer_data buffers)
{
    ZV_pool_ring_data ring_data{rings, 4, 1, 0};
    const ZV_handle ring_pool = ZV_PoolCreate(0, ZV_POOL_RING_16, &ring_data);
    const ZV_handle buffer_pool = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &buffers);
    ZV_qnode_hostq q{buffer_pool, ring_pool, 0};
    return ZV_QNodeCreate(0, 1, &q);
}

} // namespace atm_bench
