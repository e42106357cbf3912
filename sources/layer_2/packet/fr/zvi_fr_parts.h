/*
 * What the Frame Relay channel create, life cycle and statistics share: a
 * channel's record, device, port group and entries.
 *
 * C++ only; everything runs under the registry lock of the public call.
 */
#ifndef ZVI_FR_PARTS_H
#define ZVI_FR_PARTS_H

#ifndef __cplusplus
#error "layer_2/packet/fr/zvi_fr_parts.h is C++ only"
#endif

#include <stdint.h>

#include "core/memory/zvi_memory.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/packet/core/zvi_ftd.h"
#include "layer_2/packet/core/zvi_serial.h"
#include "layer_2/packet/fr/zvi_fr.h"

namespace zvi::fr {

inline constexpr ZV_U32 kNone = 0xFFFFFFFFu;

inline bool present(ZV_U32 address) { return address != 0 && address != kNone; }

/* The channel record of a receive or transmit handle; NULL when none. */
inline ZVI_channel_record *record_of(ZV_handle channel)
{
    const auto h = decode(channel, class_set(ZVI_HANDLE_RX_CHANNEL) | class_set(ZVI_HANDLE_TX_CHANNEL));
    if (!h)
        return nullptr;
    return h->cls == ZVI_HANDLE_TX_CHANNEL ? find<slot::TxChannel>(h->chip, h->index)
                                           : find<slot::RxChannel>(h->chip, h->index);
}

/* The serial device of a channel's device handle; NULL when none. */
inline ZVI_serial_device *device_of(const ChipContext &c, ZV_handle device)
{
    const auto h = decode(device, class_set(ZVI_HANDLE_DEVICE) | class_set(ZVI_HANDLE_DEVICE_2));
    return h && h->chip == c.index() ? serial::device_of(device::record(c, *h)) : nullptr;
}

/* Host address of a chip address on the FTD bus. */
inline uintptr_t ftd_host(const ChipContext &c, ZV_U32 address)
{
    return ZVI_MemoryOffsetOfVirtualBus(c.find<slot::Memory>(), ZVI_FTD_VBUS) + address;
}

/* The channel's port group (state bits 31-26). */
inline ZV_U32 group_of(const ZVI_channel_record &r) { return r.state >> ZVI_CH_STATE_GROUP_SHIFT; }

/* The receive entry of a channel in its port group's FR RCPT; 0 when none. */
inline uintptr_t rx_entry(const ZVI_channel_record &r)
{
    const ZVI_serial_group *t = serial::group_tables(handle_chip(r.handle), group_of(r));
    return t ? table_entry(t->fr_rcpt, r.queue_index, ZVI_FR_RCPT_BYTES) : 0;
}

/* Whether a live receive channel of `device` other than `except` receives
   DLCI `dlci`. A device's lookup steers each DLCI to one receive channel: a
   second channel on it would take the steering from the first. */
bool dlci_taken(const ChipContext &c, ZV_handle device, ZV_U32 dlci, const ZVI_channel_record *except);

} // namespace zvi::fr

#endif
