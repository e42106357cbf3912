// The system context the fuzz targets that bring the driver up give
// ZV_SysInit: bridgedemo's virtual-bus placement, the stand-in firmware
// image, the event queues, three queue nodes and four pools, and the
// target's own interworking record.
#ifndef FUZZ_CONTEXT_H
#define FUZZ_CONTEXT_H

#include <initializer_list>
#include <vector>

#include "zdrv.h"

namespace zdrv_fuzz {

inline ZV_context context(std::vector<ZV_U8> &image, std::vector<ZV_U16> &pcs, ZV_int_queue_table &queues,
                          ZV_iw_global *iw)
{
    ZV_context ctx{};
    ctx.max_qnodes = 3;
    auto put = [&ctx](ZV_U8 bus, std::initializer_list<unsigned> vbuses) {
        for (unsigned v : vbuses)
            ctx.bus_bank[v] = ZV_bus_bank{bus, 0};
    };
    put(0, {0, 10, 12, 13, 14, 15, 18, 20, 22, 23, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54});
    put(1, {1, 16, 17, 21, 25, 26, 32, 35});
    put(2, {2, 8, 9, 19, 24, 28});
    put(3, {3, 4, 5, 11});
    put(5, {6, 7, 27, 29, 30, 31, 33, 34, 36, 37, 38, 39, 40, 41, 42, 43});
    ctx.dps_image[0] = ctx.dps_image[1] = image.data();
    ctx.dps_pc_table[0] = ctx.dps_pc_table[1] = pcs.data();
    for (ZV_int_queue_entry &q : queues.queue)
        q = ZV_int_queue_entry{10, 1};
    ctx.int_queue_data = &queues;
    ctx.max_pools = 4;
    ctx.iw_data = iw;
    return ctx;
}

} // namespace zdrv_fuzz

#endif
