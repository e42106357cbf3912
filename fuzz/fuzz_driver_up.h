// The start every fuzz target that runs the driver on the simulated chip
// shares: a reset chip, the stand-in firmware image, the driver initialised
// with its error callback kept quiet (refusals are normal answers there),
// and the system context of fuzz_context.h for the target to adjust; for
// the bridging targets, a committed chip with one bridging system and one
// bridge port on top of it.
#ifndef FUZZ_DRIVER_UP_H
#define FUZZ_DRIVER_UP_H

#include <cstddef>
#include <vector>

#include "core/zvi_registry.h"
#include "firmware/dps_image_builder.h"
#include "fuzz_context.h"
#include "zdrv.h"
#include "zdrv_iw.h"
#include "zdrv_iw_bridging.h"
#include "zdrv_iw_flow_agg.h"
#include "zdrv_iw_port.h"
#include "zdrv_iw_system.h"
#include "zsim.h"
#include "zsim_semaphores.h"

namespace zdrv_fuzz {

/* The input as a stream of bytes and big-endian words, 0 once it runs out. */
struct Input {
    const ZV_U8 *data;
    std::size_t size, at = 0;
    ZV_U8 byte() { return at < size ? data[at++] : 0; }
    ZV_U32 word()
    {
        ZV_U32 w = 0;
        for (int i = 0; i < 4; i++)
            w = w << 8 | byte();
        return w;
    }
    std::size_t left() const { return size - at; }
};

inline ZV_U32 quiet(const char *, const char *, ZV_U32, ZV_U32) { return 0; }

struct DriverUp {
    std::vector<ZV_U8> image;
    std::vector<ZV_U16> pcs;
    ZV_int_queue_table queues{};

    /* false when the driver refuses its init */
    bool start()
    {
        zsim::install_and_reset();
        zsim::Chip::instance().set_write_log_limit(0);
        const zvdps::ImageBuilder b = zvdps::standin();
        image = b.image();
        pcs = b.pc_table();
        if (ZV_DriverInit() != ZV_OK)
            return false;
        const ZV_error_callback silent = quiet;
        (void)ZV_ControlRegister(ZV_DEBUG_CALLBACK_ERROR, reinterpret_cast<ZV_callback>(silent));
        return true;
    }
    ZV_context context(ZV_iw_global *iw = nullptr) { return zdrv_fuzz::context(image, pcs, queues, iw); }
};

/* The registry lock: hardware semaphore 4, and no thread marked holding it. */
inline bool registry_lock_free()
{
    return !zsim::Chip::instance().block<zsim::HwSemaphores>().held(4) && !ZVI_RegistryLockHeldByCaller();
}

/* The driver up with bridgedemo's interworking limits (the target adds its
   own to `iw` before start), the bridging system `s` of type `type`, a host
   aggregation and the bridge port of tag 1 toward it, committed. */
struct BridgeUp {
    DriverUp up;
    ZV_iw_global iw{};
    ZV_handle system = 0;

    /* false at the first refusal */
    bool start(ZV_U32 type, ZV_iw_sys_bridging s)
    {
        if (!up.start())
            return false;
        ZV_context ctx = up.context(&iw);
        iw.max_aggs = 40;
        iw.host_port_limits[0] = 1;
        iw.host_port_limits[3] = 1;
        iw.policer_mode = 1;
        iw.learning_mode = 1;
        iw.max_iw_ports = 4;
        iw.max_policers = 1;
        if (ZV_SysInit(0, &ctx) != ZV_OK)
            return false;
        system = ZV_IwSystemCreate(0, type, &s);
        if (ZV_ERROR_P(system))
            return false;
        /* the host aggregation the port names as its destination: a port
           names only an aggregation that exists */
        ZV_iw_agg_bridging host{};
        host.txfunc = 0xBC000000u; /* an output that needs no channel */
        host.mtu = 1536;
        const ZV_handle agg = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_BRIDGING_HOST, &host);
        if (ZV_ERROR_P(agg))
            return false;
        ZV_bridge_port p{};
        p.tag = 1;
        p.flow_agg = agg;
        p.default_vlan = 1;
        p.max_mac_addresses = 100;
        p.port_group = 4095;
        return !ZV_ERROR_P(ZV_IwBridgingPortCreate(system, &p)) && ZV_SysCommit() == ZV_OK;
    }
};

} // namespace zdrv_fuzz

#endif
