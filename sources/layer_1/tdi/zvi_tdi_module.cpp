/*
 * The TDI module's operations (see zvi_tdi_module.h and zvi_tdi.h).
 */
#include "layer_1/tdi/zvi_tdi_module.h"

#include "core/zvi_registry_slots.h"

#include "layer_1/tdi/zvi_tdi.h"

extern "C" {

ZV_U32 ZVI_TdiPortParams(ZV_U32 chip, ZV_U32 port, ZVI_port_params *p)
{
    const bool tdi = port >= ZVI_PORT_TDI_FIRST && port <= ZVI_PORT_TDI_LAST;
    auto *r = tdi ? zvi::port_record<ZVI_tdi_port_record>(chip, port) : nullptr;
    if (r == nullptr)
        return 0;
    p->head = &r->head;
    p->large_rx_limit = r->flag == 1;
    return 1;
}

extern const ZVI_module_ops ZVI_TdiModule = zvi::module_record("tdi", [](ZVI_module_ops &m) {
    m.sa.port = ZVI_TdiPortParams;
});

} // extern "C"
