// Reads a UPI port's record from the registry entry of the same index; ZVI_UpiParamsGet fetches it
// through ZVI_UpiPortRecord, so both apply the same port range and in-use checks before a field is
// copied out.
#define ZVI_SOURCE "../../sources/layer_1/upi/zvi_upi_sa"
#include "core/zvi_status.h"

#include "layer_1/upi/zvi_upi_sa.h"

#include "core/zvi_registry.h"

extern "C" {

ZVI_upi_port_record *ZVI_UpiPortRecord(ZV_U32 chip, ZV_U32 port)
{
    if (port > 3)
        return nullptr;
    ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(chip, port);
    // An entry whose state bit 0 is clear counts as not in use, so its object pointer is not
    // followed.
    if (e == nullptr || !(e->state & 1u))
        return nullptr;
    return static_cast<ZVI_upi_port_record *>(e->object);
}

ZV_U32 ZVI_UpiParamsGet(ZV_U32 chip, ZV_U32 port, ZV_U32 *first, ZV_U32 *stream, ZV_U32 *cell, ZV_U32 *extension,
                        ZV_U32 *mode1, ZV_U32 *eight, ZV_U32 *rx_id, ZV_U32 *tx_id)
{
    const ZVI_upi_port_record *r = ZVI_UpiPortRecord(chip, port);
    if (r == nullptr)
        return 0;
    if (first) *first = r->first;
    if (stream) *stream = r->stream;
    if (cell) *cell = r->cell;
    if (extension) *extension = r->extension;
    if (mode1) *mode1 = r->mode1;
    if (eight) *eight = r->eight;
    if (rx_id) *rx_id = r->rx_id;
    if (tx_id) *tx_id = r->tx_id;
    return 1;
}

} // extern "C"
