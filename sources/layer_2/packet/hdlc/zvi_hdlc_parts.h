/*
 * What the HDLC channel create and life cycle share: a channel's device and
 * transmit entry, the PSU disable with redirect and its wait.
 *
 * C++ only; everything runs under the registry lock of the public call.
 */
#ifndef ZVI_HDLC_PARTS_H
#define ZVI_HDLC_PARTS_H

#ifndef __cplusplus
#error "layer_2/packet/hdlc/zvi_hdlc_parts.h is C++ only"
#endif

#include <stdint.h>

#include "core/memory/zvi_memory.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_result.h"
#include "layer_2/packet/core/zvi_ftd.h"
#include "layer_2/packet/core/zvi_serial.h"

namespace zvi::hdlc {

inline constexpr ZV_U32 kNone = 0xFFFFFFFFu;

inline bool present(ZV_U32 address) { return address != 0 && address != kNone; }

/* A shared-FTD device: its transmit channels share one 8-FTD block. */
inline bool shared_ftd(const ZVI_serial_device &d) { return d.head.eqos_mode == 1; }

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

/* The channel's transmit entry: its FTD, or without one its device's global
   TCPT entry in the channel's port group; 0 when neither exists. */
uintptr_t tx_entry(const ChipContext &c, const ZVI_channel_record &r, const ZVI_serial_device &d);

/* The PSU transmit disable with redirect (code), its completion, and the
   channel disabled afterwards.
   @return ZV_ERR_CH_NOT_DISABLED when it still runs; the disable's and the
           wait's failures */
ZV_status stop_and_wait(const Site &site, const ChipContext &c, ZVI_channel_record &r, ZV_U32 code);

/* A transmit queue on a UTOPIA/POS-PHY port whose HDLC queues are FMU
   FIFOs: the port's mode bounds it (create and queue modify alike).
   @return ZV_ERR_BAD_TRANSMIT_QUEUE past the port's queues */
ZV_status upi_queue_check(ZV_U32 chip, const ZVI_serial_device &d, ZV_U32 queue);

/* A mixed FTD's queue halfword (host address) moved to L2 group `target`:
   bits 15-2 become FIFO-group size x the group's index + the old FIFO's
   place in its group, bits 1-0 kept. */
void move_queue(uintptr_t queue_half, ZV_handle target);

} // namespace zvi::hdlc

#endif
