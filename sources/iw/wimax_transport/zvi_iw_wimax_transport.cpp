/*
 * WiMAX transport: the handover-complete host command and the readers of
 * the flags the FIWT entry keeps (see zvi_iw_wimax_transport.h).
 */
#define ZVI_SOURCE "../sources/iw/wimax_transport/zvi_iw_wimax_transport"
#include "core/zvi_status.h"

#include "iw/wimax_transport/zvi_iw_wimax_transport.h"

#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "zdrv_iw_flow_agg.h"
#include "zvl_access.h"

namespace {

namespace hfw = zvi::fiwt;

// Ends a WiMAX handover with a host command and reads two single-bit flags out of an aggregation's
// FIWT word 8. The handover call checks its record, works out the queue bits from the target
// device, sends one data word and then clears the value kept in the destination channel. Both flag
// readers go through one helper that checks the handle, opens a registry call and loads the word
// from the chip entry.
constexpr ZV_U32 kHandoverAggType = ZV_IW_FLOW_AGG_WIMAX_TRANSPORT;
constexpr ZV_U32 kHandoverTypes = 9;
// Indexed by the record's type, so type 2 sends code 12. The caller has to bound the type by
// kHandoverTypes first.
constexpr ZV_U8 kHandoverCode[kHandoverTypes] = {8, 4, 12, 2, 1, 3, 6, 9, 0};
constexpr ZV_U32 kFifoGiven = 1u << 10, kFlag = 0x20;
constexpr ZV_U32 kHandoverBit = 27, kMcGreBit = 23;

bool handover_target(ZV_handle h)
{
    const ZV_U32 cls = zvi::handle_class(h);
    return (cls == ZVI_HANDLE_IW_FLOW_AGG || cls == ZVI_HANDLE_IW_FLOW_AGG_2) && zvi::handle_subtype(h) == kHandoverAggType;
}

/* One bit of FIWT word 8 of an aggregation in use. */
ZV_status mode_bit(const zvi::Site &site, ZV_handle aggregation, ZV_U32 bit, ZV_U32 *out)
{
    if (!handover_target(aggregation))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!out)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    zvi::RegistryCall call(site, zvi::Phase::AfterDriverInit, zvi::handle_chip(aggregation));
    if (!call)
        return call.status();
    // An aggregation that is not in use gives address 0 and is refused like a wrong handle, so no
    // word is read from a free entry.
    const uintptr_t entry = ZVI_IwFlowAggEntryInUse(aggregation) ? ZVI_RegistryGetDpsFiwt(aggregation) : 0;
    if (!entry)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *out = (hfw::Mode::load(entry) >> bit) & 1;
    return ZV_OK;
}

/* The queue value of the handover's data word and its bits 13-10: the
   fast-flow return FIFO of a device the FMU serves, else the device's own
   hardware queue when it is directly queued. */
ZV_status device_queue(ZV_handle device, ZV_U32 *bits)
{
    const ZVI_device_record *d = ZVI_DeviceRecordGet(device);
    if (!d)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (d->fmu) {
        ZV_U32 group = 0, fifo = 0, threshold = 0;
        if (ZV_status s = ZVI_HwFastFlowReturnFifoInfo(device, &group, &fifo, &threshold); ZV_ERROR_P(s))
            return s;
        *bits = fifo << 14 | (group & 7) << 11 | kFifoGiven;
        return ZV_OK;
    }
    ZV_U32 queue = 0;
    if (ZV_status s = ZVI_DeviceHwqGet(device, &queue); ZV_ERROR_P(s))
        return s;
    *bits = queue << 14;
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZVI_IwWimaxTransportHandoverComplete(const ZV_cmd_wimax_transport_handover *r)
{
    // The null test comes first because the other tests read the record, and the type test keeps
    // the later index into kHandoverCode within its nine entries.
    if (!r || !handover_target(r->aggregation) || zvi::handle_class(r->device) != ZVI_HANDLE_DEVICE ||
        r->type >= kHandoverTypes)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntryInUse(r->aggregation);
    if (!e)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZV_U32 queue = 0;
    if (ZV_status s = device_queue(r->device, &queue); ZV_ERROR_P(s))
        return s;
    // With value_b 3, queue bits 0x15400, the flag set, value_a 1 and type 0 (code 8) the word is
    // 0x03015438.
    const ZV_U32 data = ZV_U32{r->value_b} << 24 | queue | (r->flag ? kFlag : 0) | ZV_U32{r->value_a} << 4 |
                        kHandoverCode[r->type];
    const ZV_U32 chip = zvi::handle_chip(r->aggregation);
    // A refused command returns here, before the channel's value is touched.
    if (ZV_status s = ZVI_HostCommand(chip, ZVI_WIMAX_HANDOVER_COMMAND | zvi::handle_index(r->aggregation), data);
        ZV_ERROR_P(s))
        return s;
    /* A destination channel forgets the value the handover ended; other
       destinations keep none. */
    const ZV_handle destination = static_cast<ZV_handle>(e->binding);
    if (zvi::handle_class(destination) != ZVI_HANDLE_TX_CHANNEL)
        return ZV_OK;
    ZVI_channel_record *ch =
        zvi::find<zvi::slot::TxChannel>(zvi::handle_chip(destination), zvi::handle_index(destination));
    if (!ch)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // A later create on an interworking host channel reads this field as its destination value, so
    // it gets 0 from here on.
    ch->host_termination = 0;
    return ZV_OK;
}

ZV_status ZV_HandoverStatus(ZV_handle aggregation, ZV_U32 selector, ZV_U32 *status)
{
    // A wrong handle passes this test whatever the selector is, so that mode_bit answers it with
    // ZV_ERR_HANDLE.
    if (selector != 0 && handover_target(aggregation))
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
    return mode_bit(ZVI_SITE, aggregation, kHandoverBit, status);
}

ZV_status ZV_IwMcGreSequenceNumber(ZV_handle aggregation, ZV_U32 *on)
{
    return mode_bit(ZVI_SITE, aggregation, kMcGreBit, on);
}

} // extern "C"
