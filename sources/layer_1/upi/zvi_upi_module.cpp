/*
 * The UPI module's operations (see zvi_upi_module.h and zvi_upi.h).
 */
#include "layer_1/upi/zvi_upi_module.h"

#include "core/zvi_registry_slots.h"

#include "layer_1/upi/zvi_upi.h"

extern "C" {

ZV_U32 ZVI_UpiPortParams(ZV_U32 chip, ZV_U32 port, ZVI_port_params *p)
{
    auto *r = port > ZVI_PORT_UPI_LAST ? nullptr : zvi::port_record<ZVI_upi_port_record>(chip, port);
    if (r == nullptr)
        return 0;
    p->head = &r->head;
    p->first = r->first;
    p->stream = r->stream;
    p->cell = r->cell;
    p->extension = r->extension;
    p->mode1 = r->mode1;
    p->eight = r->eight;
    p->level = r->level;
    p->agents_from_top = r->flag == 0;
    p->rx_id = r->rx_id;
    p->tx_id = r->tx_id;
    p->device_bound = r->device_bound;
    p->phy_bound = r->phy_bound;
    p->devices = r->devices;
    return 1;
}

} // extern "C"

namespace {

ZVI_upi_port_record *upi_record(ZV_U32 chip, ZV_U32 port)
{
    return port > ZVI_PORT_UPI_LAST ? nullptr : zvi::port_record<ZVI_upi_port_record>(chip, port);
}

/* What the interworking's FIFO allocation asks of a port's layer-2
   background work list. */
ZV_U32 l2_bkgnd(ZV_U32 chip, ZV_U32 port, ZV_U32 *entries)
{
    const ZVI_upi_port_record *r = upi_record(chip, port);
    if (r == nullptr || r->l2_bkgnd != 1)
        return 0;
    *entries = r->l2_bkgnd_entries;
    return 1;
}

void l2_bkgnd_first(ZV_U32 chip, ZV_U32 port, uintptr_t first)
{
    if (ZVI_upi_port_record *r = upi_record(chip, port))
        r->l2_bkgnd_first = first;
}

} // namespace

extern "C" {

extern const ZVI_module_ops ZVI_UpiModule = zvi::module_record("upi", [](ZVI_module_ops &m) {
    m.sa.port = ZVI_UpiPortParams;
    m.services.upi_l2_bkgnd = l2_bkgnd;
    m.services.upi_l2_bkgnd_first = l2_bkgnd_first;
});

} // extern "C"
