// bridgedemo's system context for benchmarks on the simulated chip: three
// queue nodes, four pools, every event queue {10, 1}, its virtual-bus table
// and the given firmware image. The arguments must outlive the context.
#pragma once

#include <vector>

#include "zdrv_iw.h"
#include "zdrv_system.h"

inline ZV_context bridgedemo_context(std::vector<ZV_U8> &image, std::vector<ZV_U16> &pcs, ZV_int_queue_table &queues,
                                     unsigned char *iw_config)
{
    ZV_context ctx{};
    ctx.max_qnodes = 3;
    for (ZV_U32 v = 0; v < ZV_VIRTUAL_BUSES; v++)
        ctx.bus_bank[v] = ZV_bus_bank{0, 0};
    for (unsigned v : {1, 16, 17, 21, 25, 26, 32, 35})
        ctx.bus_bank[v].bus = 1;
    for (unsigned v : {2, 8, 9, 19, 24, 28})
        ctx.bus_bank[v].bus = 2;
    for (unsigned v : {3, 4, 5, 11})
        ctx.bus_bank[v].bus = 3;
    for (unsigned v : {6, 7, 27, 29, 30, 31, 33, 34, 36, 37, 38, 39, 40, 41, 42, 43})
        ctx.bus_bank[v].bus = 5;
    ctx.dps_image[0] = ctx.dps_image[1] = image.data();
    ctx.dps_pc_table[0] = ctx.dps_pc_table[1] = pcs.data();
    for (ZV_int_queue_entry &q : queues.queue)
        q = ZV_int_queue_entry{10, 1};
    ctx.int_queue_data = &queues;
    ctx.max_pools = 4;
    ctx.iw_data = reinterpret_cast<ZV_iw_global *>(iw_config); /* passed on, not read */
    return ctx;
}

/* The smallest interworking configuration the benchmarks start from: one
   bridging system, four IW ports, the host ports and a background list;
   each benchmark adds the module it measures. */
inline ZV_iw_global bench_iw_base()
{
    ZV_iw_global iw{};
    iw.max_aggs = 40;
    iw.max_bridging_systems = 1;
    iw.max_vlan_priority_maps = 1;
    iw.iw_bkgd_entries = 1000;
    iw.host_port_limits[0] = 1;
    iw.host_port_limits[3] = 1;
    iw.max_iw_ports = 4;
    iw.uppt_entries = 32;
    return iw;
}
