/*
 * The Ethernet module's operations (see zvi_enet_module.h and zvi_enet_sa.h).
 */
#include "layer_1/enet/zvi_enet_module.h"

#include "layer_1/enet/zvi_enet_sa.h"

namespace {

ZV_U8 mode_class(ZV_U32 mode)
{
    switch (mode) {
    case 0: case 1: case 4: case 5: case 6:
        return 0;
    case 2: case 3: case 7: case 8: case 9: case 12: case 14: case 15: case 16:
        return 1;
    case 13:
        return 2;
    default:
        return ZVI_PORT_MODE_CLASS_NONE;
    }
}

} // namespace

extern "C" {

ZV_U32 ZVI_EnetPortParams(ZV_U32 chip, ZV_U32 port, ZVI_port_params *p)
{
    if (port < ZVI_PORT_ENET_FIRST || port > ZVI_PORT_XGI_LAST)
        return 0;
    auto *r = zvi::port_record<ZVI_enet_port_record>(chip, port);
    if (r == nullptr)
        return 0;
    const ZV_U32 m = r->interface_mode;
    p->head = &r->head;
    p->interface_mode = m;
    p->listed = m <= 16 && ((ZVI_ENET_LISTED_MODES >> m) & 1u);
    p->mode13 = m == 13;
    p->mode_class = port <= ZVI_PORT_ENET_LAST ? mode_class(m) : ZV_U8(ZVI_PORT_MODE_CLASS_NONE);
    p->mode_byte = r->mode_byte;
    p->multi_class = r->head.multi_class == 1;
    p->l2pi_pb = (m == 13 || m == 17) && r->head.multi_class != 1;
    return 1;
}

extern const ZVI_module_ops ZVI_EnetModule = zvi::module_record("enet", [](ZVI_module_ops &m) {
    m.sa.port = ZVI_EnetPortParams;
});

} // extern "C"
