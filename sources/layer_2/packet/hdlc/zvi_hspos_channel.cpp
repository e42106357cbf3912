/*
 * High-speed POS receive channels (see zvi_hspos_channel.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/hdlc/zvi_hdlc_channel"
#include "core/zvi_status.h"

#include <string.h>

#include "core/memory/zvi_memory.h"
#include "core/zvi_capability.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_variant.h"
#include "layer_2/packet/core/zvi_serial.h"
#include "layer_2/packet/hdlc/zvi_hdlc_channel.h"
#include "layer_2/packet/hdlc/zvi_hspos_channel.h"
#include "layer_2/packet/hspi/zvi_hspi.h"
#include "layer_2/packet/l2pi/zvi_l2pi.h"

namespace {

// Creates the receive channel of a high-speed POS device. The arguments, the interworking node and
// the port group are checked first, then a channel record is taken and filled, and last the
// receive side is created through the L2PI or the HSPI, whichever the chip uses. The device's two
// receive-channel words are claimed before that last step and given back if it fails.
constexpr ZV_U32 kHsposBdVbus = 15;
constexpr ZV_U16 kHsposRxWord = 1;

/* The error of the create, named as the create. */
ZV_status hspos_refuse(ZV_U32 line, ZV_U32 code) { return ZVI_DebugCallback(ZVI_SOURCE, "ZVI_HsposRxChannelCreate", line, code); }

} // namespace

extern "C" {

ZV_status ZVI_HsposRxChannelCreate(ZV_handle *out, ZV_U32 tag, ZV_handle device, ZV_U32 kind, ZVI_qnode_record *node,
                                   ZV_U16 direction, ZV_U16 type, const ZV_ch_hdlc *config)
{
    /* 1. */
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(device));
    if (!c || !out)
        return hspos_refuse(__LINE__, ZV_ERR_ZDRV);
    // Only the plain device class decodes here; any other handle leaves d null and is refused as a
    // bad device.
    const auto h = zvi::decode(device, zvi::class_set(ZVI_HANDLE_DEVICE));
    ZVI_serial_device *d = h ? zvi::serial::device_of(zvi::device::record(c, *h)) : nullptr;
    if (!d || d->head.type != ZVI_DEV_HSPOS_SERIAL)
        return hspos_refuse(__LINE__, ZV_ERR_DEVICE);
    if (!config)
        return hspos_refuse(__LINE__, ZV_ERR_CONFIG);
    if (direction != 0)
        return hspos_refuse(__LINE__, ZV_ERR_DIRECTION);
    /* 2-3. */
    if (ZV_status s = ZVI_HwHspiQnodeOptionalCheck(node, 0); ZV_ERROR_P(s))
        return s;
    ZVI_port_group *groups = c.find<zvi::slot::PortGroup>();
    // The device handle's subtype is its port group number and indexes the group array, so it is
    // bounded before use.
    if (!groups || h->subtype >= ZVI_PORT_GROUPS)
        return hspos_refuse(__LINE__, ZV_ERR_ZDRV);
    ZVI_port_group &group = groups[h->subtype];
    // The node is dereferenced from here on, so null is refused even if the optional check above
    // let it pass.
    if (kind != ZVI_QNODE_KIND_IW || !node)
        return hspos_refuse(__LINE__, ZV_ERR_QNODE);
    /* 6, before a record is taken: one receive channel per device. */
    if (d->rx_channel != ZVI_SERIAL_NO_CHANNEL)
        return hspos_refuse(__LINE__, ZV_ERR_HDLC_CH_ALREADY_INITIALIZED);

    /* 4. */
    ZVI_channel_block *block = nullptr;
    const ZV_handle handle = ZVI_ChannelAllocate(device, ZVI_CH_HIER_NONE, 0, type, &block);
    // The allocator returns a handle or an error code in the same word.
    if (ZV_ERROR_P(handle))
        return handle;
    const ZV_U32 index = zvi::handle_index(handle);
    if (!block || !block->slots || index >= block->count)
        return hspos_refuse(__LINE__, ZV_ERR_HANDLE);
    *out = handle;
    ZVI_channel_slot &slot = block->slots[index];
    ZVI_channel_record &r = slot.record;

    /* 5. */
    const ZV_U32 phy = zvi::serial::phy_number(*d);
    const ZVI_memory_map *map = c.find<zvi::slot::Memory>();
    const ZV_U32 bus15 = map ? ZVI_MemoryBusOfVirtualBus(map, kHsposBdVbus) : 0;
    const ZV_U32 pool = node->pool ? node->pool->bus : 0;
    ZVI_hdlc_channel *ctx = ZVI_HdlcChannelContext(&r);
    // The context is zeroed before the L2PI create is given the address of its descriptor.
    memset(ctx, 0, sizeof *ctx);
    ctx->rx_limit = config->rx_limit;
    r.handle = handle;
    r.device = device;
    r.packet_mode = 0;
    // Bits: 11 iwmode, 10 interface byte, 9-8 node flag, 7-6 pool bus, 5-4 bus of virtual bus 15,
    // 1 intmode, 0 mode_bit. With iwmode 1, node flag 2, pool bus 1, virtual bus 15 on bus 3,
    // mode_bit 1 and the rest 0, the word is 0xA71.
    r.mode_word = static_cast<ZV_U16>((config->iwmode & 1u) << 11 | (config->intmode & 1u) << 1 |
                                      (config->mode_bit & 1u) | (zvi::hspi::node_flag(*node) & 3u) << 8 |
                                      (pool & 3u) << 6 | (bus15 & 3u) << 4 | (d->interface_byte & 1u) << 10);
    r.queue_index = static_cast<ZV_U16>(phy);

    /* 6. The device's receive channel, then the interface's receive side. */
    d->rx_channel = handle;
    d->head.rx_channel = handle;
    ZV_status s;
    if (ZVI_L2piUsed(c.index()))
        s = ZVI_L2piRxChannelCreate(c.index(), device, &d->head, node, &group, phy, config->iwmode, config->intmode,
                                    kHsposRxWord, config->rx_limit, &ctx->descriptor, 0, 0);
    else
        s = ZVI_HspiRxChannelCreate(d->head.type, &d->head, node, &group, phy, config->iwmode, config->intmode, kHsposRxWord,
                                    config->rx_limit, 0);
    if (ZV_ERROR_P(s)) {
        // Both words go back to none, or the next create on this device would be refused as
        // already initialized.
        d->rx_channel = ZVI_SERIAL_NO_CHANNEL;
        d->head.rx_channel = ZVI_SERIAL_NO_CHANNEL;
        return s;
    }
    /* 7. */
    slot.tag = tag;
    // The exists bit is set only after the receive side was created. The group fills the top six
    // bits, where group 5 reads 0x14000000, and bits already in the state word are kept.
    r.state |= ZVI_CH_STATE_EXISTS | (zvi::handle_index(d->head.port) & 0x3FFFFu) << ZVI_CH_STATE_DEVICE_SHIFT |
               (h->subtype & 0x3Fu) << ZVI_CH_STATE_GROUP_SHIFT;
    return ZV_OK;
}

} // extern "C"
