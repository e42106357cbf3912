/*
 * HDLC channel creation (see zvi_hdlc_channel.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/hdlc/zvi_hdlc_channel"
#include "core/zvi_status.h"

#include <string.h>

#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_capability.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_port.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "hardware/zelvane3/zvi_hw_upi.h"
#include "hardware/zelvane3/zvi_hw_variant.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/packet/core/zvi_ftd.h"
#include "layer_2/packet/core/zvi_gtcpt.h"
#include "layer_2/packet/core/zvi_pkt_channel.h"
#include "layer_2/packet/core/zvi_populate.h"
#include "layer_2/packet/core/zvi_serial.h"
#include "layer_2/packet/core/zvi_serial_bundle.h"
#include "layer_2/packet/hdlc/zvi_hdlc.h"
#include "layer_2/packet/hdlc/zvi_hdlc_channel.h"
#include "layer_2/packet/hdlc/zvi_hdlc_parts.h"
#include "zvl_access.h"

namespace {

using namespace zvi::serial;

// Creates an HDLC channel on a serial device, or on the device behind an L2 shaping group. The
// create first resolves the device and checks the configuration, queue node and entry, then
// allocates the record and takes FTDs, FIFOs and descriptors one by one, noting each in an Undo
// that returns them on failure. For transmit, the device's flow mode selects the device's own
// entry (0), an FTD (1) or a mixed-flow channel (3); receive fills the PHY's entry. The exists bit
// is set after the last step that can fail.
constexpr ZV_U32 kL2GroupSubtype = 1;
constexpr ZV_U32 kMchHdlcSubtype = ZVI_DEV_MC_HDLC;
constexpr ZV_U32 kHsposFirst = 18, kHsposSecond = 19; /* HS-POS subtypes read as their UPI groups */
constexpr ZV_U32 kFbpVbus = ZVI_VBUS_FBP;
constexpr ZV_U32 kFtdVbus = ZVI_FTD_VBUS;
constexpr ZV_U32 kSharedQueues = 8;
constexpr ZV_U32 kUpiWidth = 32;
constexpr ZV_U32 kFmuShapingHdlc = 5;
constexpr ZV_U32 kFlagShared = 0x10, kFlagSharedEnhanced = 0x90, kFlagMchHdlc = 0x40;
constexpr ZV_U32 kRxFlagsOn = 0x80000000u;
constexpr ZV_U16 kFlowZeroControl = 0x80;

/* The three bytes a channel takes from its queue node (its class byte, the
   bus of its descriptors and the bus of its buffers). */
struct NodeBytes {
    ZV_U32 cls = 0, bus = 0, pool = 0;
};
// The node's kind decides which part of its body is read. An interworking node names no ring bus,
// so the caller's FBP bus stands for its descriptors, and its buffer bus comes from its pool, or
// is 0 when it has none.
NodeBytes node_bytes(const ZVI_qnode_record &n, ZV_U32 fbp_bus)
{
    if (n.kind == ZVI_QNODE_KIND_HOST)
        return {n.body.host.flag, n.body.host.ring_bus, n.body.host.buffer_bus};
    return {n.body.iw.flag, fbp_bus, n.pool ? n.pool->bus : 0u};
}

/* What a create took so far; give_back() returns it in reverse order. */
struct Undo {
    ZV_U32 chip = 0;
    ZVI_channel_record *record = nullptr;
    ZVI_serial_device *device = nullptr;
    bool rx_slot = false, tx_slot = false; /* the device's receive / transmit channel was set */
    ZV_U32 shared_block = 0;               /* a shared-FTD block this create took for the device */
    bool ftd = false, mixed_ftd = false, fifo = false;
    ZV_handle group = 0;                   /* counted into this shaping group */
    ZV_U32 descriptor = 0;                 /* an interworking descriptor taken */
    ZVI_ind_ring ring{};
    ZV_U16 ring_kind = ZVI_RING_TX;
    bool direct = false;
    ZV_U32 direct_a = 0, direct_b = 0;

    // Each release is guarded by a flag or a non-zero value, so this can be called after any step
    // of the create. The results of the releases are dropped and `s` is handed back, so the caller
    // sees the failure that stopped the create.
    ZV_status give_back(ZV_status s)
    {
        if (direct && record)
            if (const ZVI_serial_bundle_ops *ops = bundle_ops(); ops && ops->link_ring_delete)
                (void)ops->link_ring_delete(record, direct_a, direct_b);
        if (ring.tx)
            (void)ZVI_IndRingDelete(&ring, ring_kind);
        if (descriptor)
            (void)ZVI_BdFreeToFbp(chip, descriptor, nullptr);
        if (fifo && record)
            (void)ZVI_HwFastFlowChannelDelete(record->handle);
        if (group)
            (void)ZVI_HwShapingGroupReleaseChannel(group, record ? record->handle : 0);
        if (record && ftd)
            ZVI_FreeFTD(record, ZVI_CH_HDLC);
        if (record && mixed_ftd)
            ZVI_FreeMixedFTD(record, ZVI_CH_HDLC);
        // The shared block belongs to the device and may carry other channels. Only the create
        // that took it has shared_block set, so a later channel that fails leaves the block in
        // place. Zeroing eqos_block makes the next create take a new one.
        if (device && shared_block) {
            ZVI_FreeEqosBlock(chip, shared_block);
            device->head.eqos_block = 0;
        }
        if (device && rx_slot)
            device->rx_channel = ZVI_SERIAL_NO_CHANNEL;
        if (device && tx_slot)
            device->tx_channel = ZVI_SERIAL_NO_CHANNEL;
        // The record is reset last because the releases above still use it and its handle. Its fmu
        // pointer leads into the context cleared here, so the two must go together.
        if (record) {
            memset(ZVI_HdlcChannelContext(record), 0, sizeof(ZVI_hdlc_channel));
            record->fmu = nullptr;
            record->host_io.ring = 0;
            record->ftd_set[ZVI_CH_FTD_PKT] = ZVI_channel_ftd{ZVI_FTD_NONE, ZVI_FTD_NONE, nullptr};
        }
        return s;
    }
};

/* The device a channel is created on. */
struct Target {
    ZV_handle device = 0;        /* the device's class-4 handle (a multichannel device's own) */
    ZVI_serial_device *record = nullptr;
    ZV_U32 sched = 0;            /* the scheduling index */
    ZV_handle group = 0;         /* the L2 shaping group; 0 none */
    ZV_U32 group_mode = 0;
};

// Resolves `given`, a device or a shaping group, to the serial device, the handle the channel is
// filed under and its scheduling index. A group is replaced by its device, which then passes the
// same decoding as a device given directly.
zvi::Result<Target> target_of(const zvi::Site &site, const zvi::ChipContext &c, ZV_handle given,
                              const ZV_ch_hdlc &cfg, ZV_U32 kind, ZV_U16 direction)
{
    Target t;
    ZV_handle device = given;
    if (zvi::handle_class(given) == ZVI_HANDLE_SHAPING_GROUP) {
        if (zvi::handle_subtype(given) != kL2GroupSubtype || !ZVI_ShapingGroupIsValid(given))
            return zvi::Failure{zvi::raise(site, ZV_ERR_HANDLE)};
        t.group_mode = ZVI_FmuL2GroupModeGet(given);
        if (t.group_mode > 1)
            return zvi::Failure{zvi::raise(site, ZV_ERR_ZDRV)};
        if (cfg.tx_shaping_type == ZV_CH_HDLC_SHAPING_NONE)
            return zvi::Failure{zvi::raise(site, ZV_ERR_BAD_SHAPING_TYPE)};
        device = ZVI_FmuL2GroupDeviceHandleGet(given);
        // A group carries only interworking transmit channels, so node kind, direction and iwmode
        // must all agree. Each has its own error code, and the order of the tests decides which
        // one is returned when several are wrong.
        if (kind != ZVI_QNODE_KIND_IW)
            return zvi::Failure{zvi::raise(site, ZV_ERR_QNODE)};
        if (direction == 0)
            return zvi::Failure{zvi::raise(site, ZV_ERR_DEVICE)};
        if (cfg.iwmode != 1)
            return zvi::Failure{zvi::raise(site, ZV_ERR_NOT_IW_CHANNEL)};
        t.group = given;
    }
    const auto h = zvi::decode(device, zvi::class_set(ZVI_HANDLE_DEVICE) | zvi::class_set(ZVI_HANDLE_DEVICE_2));
    // The record is looked up only when the handle lies on the chip of `given`; a group's device
    // on another chip ends as ZV_ERR_DEVICE.
    ZVI_device_record *head = h && h->chip == c.index() ? zvi::device::record(c, *h) : nullptr;
    ZVI_serial_device *d = device_of(head);
    if (!d)
        return zvi::Failure{zvi::raise(site, ZV_ERR_DEVICE)};
    // A class-4 device schedules by its own index when alt_phy_set is set, otherwise by its port's
    // index. The other device class is accepted only for multichannel HDLC: the channel is filed
    // under the record's own handle, while the index of the handle passed in is kept for
    // scheduling.
    if (h->cls == ZVI_HANDLE_DEVICE) {
        t.device = device;
        t.sched = d->alt_phy_set ? h->index : zvi::handle_index(d->head.port);
    } else if (h->subtype == kMchHdlcSubtype) {
        t.device = d->head.handle;
        t.sched = h->index;
    } else {
        return zvi::Failure{zvi::raise(site, ZV_ERR_DEVICE)};
    }
    t.record = d;
    return t;
}

/* The port group of a device handle (HS-POS subtypes read as their UPI groups). */
ZV_U32 port_group_of(ZV_handle device)
{
    const ZV_U32 s = zvi::handle_subtype(device);
    return s == kHsposFirst ? 5 : s == kHsposSecond ? 6 : s;
}

/* A device of a UTOPIA/POS-PHY port whose HDLC transmit queues are FMU FIFOs. */
bool upi_fmu(ZV_U32 chip, const ZVI_serial_device &d)
{
    // The status of the read is dropped. Starting from 0 means that a read which stores nothing
    // counts as a chip without these FIFOs.
    ZV_U32 cap = 0;
    (void)ZVI_CapabilityRead(chip, ZVI_CAP_HDLC_TX_QUEUE_MODE, &cap);
    return cap != 0 && zvi::handle_index(d.head.port) <= ZVI_PORT_UPI_LAST && d.port_width == kUpiWidth;
}

/* The mode of the UPI port that carries the device. */
ZV_U32 upi_mode(ZV_U32 chip, const ZVI_serial_device &d)
{
    const ZVI_port_head *head = zvi::port_record<ZVI_port_head>(chip, zvi::handle_index(d.head.port));
    return head ? head->upi_mode : 0;
}

/* The checks a transmit configuration must pass before anything is taken. */
ZV_status tx_checks(const zvi::Site &site, ZV_U32 chip, const ZVI_serial_device &d, const ZV_ch_hdlc &cfg,
                    bool sw_group)
{
    // The flow mode orders the checks: mode 2 is refused outright, mode 3 has only its slot
    // bounded, and mode 0 passes without a look at the queue. Everything after these tests is for
    // mode 1.
    const ZV_U32 flow = d.head.flow_mode;
    if (flow == 2)
        return zvi::raise(site, ZV_ERR_HDLC_BAD_FLOWMODE);
    /* Over a software-mode group the queue is a slot of the group's FIFO
       group (FIFO = group size x group + slot): a slot beyond the group
       would name another group's FIFO. */
    if (flow == 3 && sw_group && cfg.tx_tq >= ZVI_FmuFifoGroupSizeGet())
        return zvi::raise(site, ZV_ERR_BAD_TRANSMIT_QUEUE);
    if (flow != 1)
        return ZV_OK;
    /* Where the HDLC transmit queues are FMU FIFOs, only a device of a port
       with the fast flag got its FIFOs at the commit: any other has none a
       transmit channel could queue in. */
    if (upi_fmu(chip, d) && d.head.queue_mode != ZVI_QUEUE_MODE_UPI_FIFO)
        return zvi::raise(site, ZV_ERR_HDLC_BAD_FLOWMODE);
    /* The port's FMU FIFO group bounds the queue by the port's mode. */
    if (ZV_status s = zvi::hdlc::upi_queue_check(chip, d, cfg.tx_tq); ZV_ERROR_P(s))
        return s;
    // Shared shaping and a device with a shared FTD block require each other: the branch here
    // refuses other shaping types on such a device, and the one below refuses shared shaping
    // elsewhere.
    if (zvi::hdlc::shared_ftd(d)) {
        if (cfg.tx_shaping_type != ZV_CH_HDLC_SHAPING_SHARED)
            return zvi::raise(site, ZV_ERR_BAD_SHAPING_TYPE);
        /* The used-queue map has eight bits and the block eight FTDs. */
        if (cfg.tx_tq >= kSharedQueues)
            return zvi::raise(site, ZV_ERR_BAD_TRANSMIT_QUEUE);
        // The create sets this bit when it succeeds, so each queue of the block holds one channel.
        // Queue 3 tests 0x08; the range check above has to come first to keep the shift within the
        // eight-bit map.
        if (d.head.eqos_mask & (1u << cfg.tx_tq))
            return zvi::raise(site, ZV_ERR_CH_ALREADY_CREATED);
    } else if (cfg.tx_shaping_type == ZV_CH_HDLC_SHAPING_SHARED) {
        return zvi::raise(site, ZV_ERR_BAD_SHAPING_TYPE);
    }
    return ZV_OK;
}

/* The transmit entry words 0x18-0x3F. */
void write_tx_entry(uintptr_t e, ZV_U32 flags, ZV_U32 descriptor, ZV_U16 mode, ZV_U16 link)
{
    using namespace zvi::hdlc_tx;
    // All ten words are stored, so nothing of an earlier channel stays in the entry. The caller
    // adds the PHY and control fields of a flow-mode-0 channel afterwards.
    Head::store(e, 0xFFFFFFFFu);
    Group::store(e, 0);
    Flags::store(e, flags);
    Word9::store(e, 0);
    Ring::store(e, descriptor);
    Word11::store(e, 0);
    Mode::store(e, Mode::pack(Mode::half(mode), Mode::link(link)));
    Word13::store(e, 0);
    Word14::store(e, 0);
    Word15::store(e, 0);
}

} // namespace

ZV_status zvi::hdlc::upi_queue_check(ZV_U32 chip, const ZVI_serial_device &d, ZV_U32 queue)
{
    // A device whose queues are not FMU FIFOs passes with any queue number, as the port's mode
    // sets no bound for it.
    return upi_fmu(chip, d) ? ZVI_HwUpiHdlcTqCheck(queue, upi_mode(chip, d)) : ZV_status{ZV_OK};
}

extern "C" {

ZV_status ZVI_HdlcChannelCreate(ZV_handle *out, ZV_U32 tag, ZV_handle given, ZV_U32 kind, ZVI_qnode_record *node,
                                ZV_U16 direction, ZV_U16 type, const ZV_ch_hdlc *config, ZV_U32 direct_ring,
                                ZV_U32 direct_a, ZV_U32 direct_b, ZV_U16 link_value)
{
    const zvi::Site site = ZVI_SITE;
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(given));
    if (!c || !out)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    const ZV_ch_hdlc &cfg = *config;
    const ZV_U32 chip = c.index();
    const bool tx = direction != 0;

    /* 2-3. The device, or the shaping group's device. */
    const auto target = target_of(site, c, given, cfg, kind, direction);
    if (!target)
        return target.status();
    const Target &t = target.value();
    ZVI_serial_device &d = *t.record;
    const ZV_U32 flow = d.head.flow_mode;

    /* 4. One receive channel, one flow-mode-0 transmit channel. */
    if ((!tx && d.rx_channel != ZVI_SERIAL_NO_CHANNEL) ||
        (tx && flow == 0 && d.tx_channel != ZVI_SERIAL_NO_CHANNEL))
        return zvi::raise(site, ZV_ERR_HDLC_CH_ALREADY_INITIALIZED);
    /* 5. */
    if (t.group && (flow == 2 || flow == 3))
        if (ZV_status s = ZVI_HwHspiQnodeOptionalCheck(node, direction); ZV_ERROR_P(s))
            return s;
    /* 6. */
    const ZV_U32 pg = port_group_of(t.device);
    const ZV_U32 phy = phy_number(d);

    /* 7. The queue node. */
    if (!node || !(node->in_use & ZVI_QNODE_IN_USE))
        return zvi::raise(site, ZV_ERR_QNODE);
    ZV_U32 fifo = 0;
    if (kind == ZVI_QNODE_KIND_HOST) {
        if (tx && cfg.iwmode == 1)
            return zvi::raise(site, ZV_ERR_QNODE);
        // Receive buffers must fill whole units of 64 bytes in port group 1 and of 32 bytes
        // elsewhere. A size of 1504 is 47 x 32 and passes in group 5, but is refused in group 1.
        if (!tx && node->body.host.data_size % (pg == 1 ? 64u : 32u) != 0)
            return zvi::raise(site, ZV_ERR_QNODE);
    } else if (kind == ZVI_QNODE_KIND_IW) {
        // An interworking node fits a transmit channel with iwmode 1, or either direction in flow
        // modes 2 and 3. A receive channel in flow mode 0 or 1 therefore needs a host node.
        if (!((tx && cfg.iwmode == 1) || flow == 2 || flow == 3))
            return zvi::raise(site, ZV_ERR_QNODE);
        fifo = node->fifo;
    } else {
        return zvi::raise(site, ZV_ERR_QNODE);
    }
    if (tx)
        if (ZV_status s = tx_checks(site, chip, d, cfg, t.group && t.group_mode == 1); ZV_ERROR_P(s))
            return s;
    const ZVI_memory_map *map = c.find<zvi::slot::Memory>();
    if (!map)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const NodeBytes nb = node_bytes(*node, ZVI_MemoryBusOfVirtualBus(map, kFbpVbus));
    /* Where the channel's entry is, found before anything is taken. */
    uintptr_t rx_entry = 0;
    if (!tx) {
        const ZVI_serial_group *tables = group_tables(chip, pg);
        rx_entry = tables ? zvi::table_entry(tables->hdlc_rcpt, phy, ZVI_HDLC_RCPT_BYTES) : 0;
        if (!rx_entry)
            return zvi::raise(site, ZV_ERR_ZDRV);
    }
    uintptr_t device_entry = 0;
    // Only a flow-mode-0 channel outside a group uses the device's own TCPT entry. In the other
    // modes device_entry stays 0, and the entry address comes from the FTD or mixed-flow step.
    if (tx && flow == 0 && !t.group) {
        device_entry = ZVI_PktGlobalTcptEntry(chip, pg, &d.head);
        if (!device_entry)
            return zvi::raise(site, ZV_ERR_ZDRV);
    }

    /* 8. The channel record. */
    ZVI_channel_block *block = nullptr;
    ZV_handle h;
    // With a pq_block the interworking module supplies the channel, and ZV_ERR_UNIMPLEMENTED
    // results when that service is not configured. Both ways return either a handle or an error
    // code in `h`, so one test covers them.
    if (tx && cfg.pq_block != 0)
        h = zvi::module_call<&ZVI_service_ops::iw_pq_ch_allocate>(
            zvi::unconfigured(site, "ZVI_IwPQChAllocate", ZV_ERR_UNIMPLEMENTED), cfg.pq_block, ZV_U32{cfg.pq_index},
            chip, ZV_U32{type}, t.device, &block);
    else
        h = ZVI_ChannelAllocate(t.device, ZVI_CH_HIER_NONE, direction, type, &block);
    if (ZV_ERROR_P(h))
        return h;
    const ZV_U32 index = zvi::handle_index(h);
    if (!block || !block->slots || index >= block->count)
        return zvi::raise(site, ZV_ERR_HANDLE);
    *out = h;
    ZVI_channel_slot &slot = block->slots[index];
    ZVI_channel_record &r = slot.record;
    Undo undo;
    undo.chip = chip;
    undo.record = &r;
    undo.device = &d;

    ZVI_hdlc_channel *ctx = ZVI_HdlcChannelContext(&r);
    // The slot may have served another channel, so the context is cleared and the FIFO, descriptor
    // and FTD fields get their "none" values before any step can fail.
    memset(ctx, 0, sizeof *ctx);
    ctx->fmu.handle = h;
    ctx->fmu.device = t.device;
    ctx->fmu.fifo = ZVI_FMU_NO_L3;
    ctx->fmu.descriptor = ZVI_FMU_NO_DESCRIPTOR;
    ctx->fifo = static_cast<ZV_U8>(fifo);
    r.handle = h;
    r.device = t.device;
    r.packet_mode = 0;
    r.fmu = nullptr;
    r.shaping_group = t.group;
    r.host_io.ring = 0;
    r.ftd_set[ZVI_CH_FTD_PKT] = ZVI_channel_ftd{ZVI_FTD_NONE, ZVI_FTD_NONE, nullptr};
    // Packs the configuration bits with two bits each of class, descriptor bus and buffer bus.
    // With iwmode 1, intmode 1, mode_bit 0, class 2 and both buses 1 the word is 0x0800 + 0x0002 +
    // 0x0200 + 0x0010 + 0x0040 = 0x0A52.
    r.mode_word = static_cast<ZV_U16>((cfg.iwmode & 1u) << 11 | (cfg.intmode & 1u) << 1 | (cfg.mode_bit & 1u) |
                                      (nb.cls & 3u) << 8 | (nb.bus & 3u) << 4 | (nb.pool & 3u) << 6);
    const ZV_U32 port = zvi::handle_index(d.head.port);

    if (tx) {
        /* 9.1 */
        const ZV_U32 base = pg < ZVI_CHANNEL_GROUPS ? block->group[pg].base : 0;
        // The queue index counts from the port group's first channel: index 130 with base 128
        // gives 2. An index below the base gives 0 instead of wrapping round.
        r.queue_index = static_cast<ZV_U16>(index >= base ? index - base : 0);
        uintptr_t entry = device_entry;
        bool fast = false;
        /* 9.2 */
        if (flow == 1 || flow == 3) {
            r.packet_mode |= cfg.tx_shaping_type & ZVI_PKT_FLAGS_SHAPING;
            if (ZV_status s = ZVI_PacketChannelShapingParamsSave(&r, cfg.tx_shaping_params); ZV_ERROR_P(s))
                return undo.give_back(s);
        }
        if (flow == 1) {
            ZV_U32 ftd = 0;
            if (zvi::hdlc::shared_ftd(d)) {
                // The first channel on the device takes the block for all eight queues, and later
                // ones find it in eqos_block. It is noted in shared_block at once, so that any
                // later failure of this create returns it.
                if (d.head.eqos_block == 0) {
                    const ZV_U32 block_ftd = ZVI_GetFTD(&r, ZVI_CH_HDLC, ZVI_PKT_SHAPING_EQOS);
                    if (block_ftd == 0)
                        return undo.give_back(zvi::raise(site, ZV_ERR_FTD));
                    d.head.eqos_block = block_ftd;
                    undo.shared_block = block_ftd;
                }
                // Each queue has its own FTD in the block: queue 0 uses the block's address, queue
                // 2 the address two FTDs further on. undo.ftd stays false here, because a single
                // channel must not free a part of the block.
                ftd = d.head.eqos_block + ZVI_FTD_BYTES * cfg.tx_tq;
                r.ftd_set[ZVI_CH_FTD_PKT] = ZVI_channel_ftd{ftd, ZVI_FTD_NONE, nullptr};
            } else {
                ftd = ZVI_GetFTD(&r, ZVI_CH_HDLC, cfg.tx_shaping_type);
                if (ftd == 0)
                    return undo.give_back(zvi::raise(site, ZV_ERR_FTD));
                undo.ftd = true;
            }
            // `ftd` is an address on the FTD bus; adding the bus's host offset gives the address
            // the entry writes below need.
            entry = ZVI_MemoryOffsetOfVirtualBus(map, kFtdVbus) + ftd;
            r.wheel_id = cfg.tx_cwid;
            r.tx_queue = cfg.tx_tq;
            ZV_U32 wslot = 0, wheel = 0;
            // Only shaping types 1 to 3 look up a slot and wheel for the channel's tx_cwid; for
            // the others both stay 0 in the FTD.
            if (cfg.tx_shaping_type >= 1 && cfg.tx_shaping_type <= 3)
                if (ZV_status s = ZVI_MapPktChToCw(chip, &wslot, &wheel, cfg.tx_cwid); ZV_ERROR_P(s))
                    return undo.give_back(s);
            if (cfg.tx_shaping_type != ZVI_PKT_SHAPING_EQOS)
                if (ZV_status s = ZVI_PktTqCheck(cfg.tx_shaping_type, cfg.tx_tq, &d.head); ZV_ERROR_P(s))
                    return undo.give_back(s);
            // The conversion works on a copy, so the record keeps the queue number the application
            // gave while the FTD gets the converted one.
            ZV_U32 tq = cfg.tx_tq;
            ZV_U16 control = 0;
            if (ZV_status s = ZVI_PktConvertTq(chip, nullptr, &tq, &control, &d.head, t.sched); ZV_ERROR_P(s))
                return undo.give_back(s);
            const ZV_U8 nibble = d.head.eqos_guard != 0 && !zvi::hdlc::shared_ftd(d) ? 1 : 0;
            if (ZV_status s = ZVI_PopulateFtd(chip, &d.head, entry, r.queue_index, &r, d.tx_max_sdu, tq, wslot, wheel,
                                              control, cfg.tx_shaping_type,
                                              static_cast<const ZV_U32 *>(cfg.tx_shaping_params), t.sched, d.head.type,
                                              nibble);
                ZV_ERROR_P(s))
                return undo.give_back(s);
            if (direct_ring)
                zvi::hdlc_tx::Control::direct.update(entry, 0);
            if (upi_fmu(chip, d)) {
                // The record points at the FMU part of its own context, so the pointer is good
                // only as long as the context is; give_back() drops it when a later step fails.
                r.fmu = &ctx->fmu;
                if (ZV_status s = ZVI_HwFastFlowChannelCreate(&ctx->fmu, t.device, kFmuShapingHdlc, nullptr);
                    ZV_ERROR_P(s))
                    return undo.give_back(s);
                undo.fifo = true;
            }
        } else if (flow == 3) {
            ctx->fmu.slot = cfg.tx_tq;
            r.fmu = &ctx->fmu;
            const ZVI_fmu_channel_config fc{cfg.intmode, cfg.pq_block, cfg.tx_shaping_type, cfg.tx_shaping_params,
                                            cfg.tx_cwid, cfg.tx_tq};
            uintptr_t mixed = 0;
            if (ZV_status s = ZVI_HwMixedFlowChannelInit(t.group, &ctx->fmu, ZVI_CH_HDLC, &fc, &mixed); ZV_ERROR_P(s))
                return undo.give_back(s);
            undo.fifo = true;
            undo.group = t.group;
            // Only a group in mode 1 yields an FTD to write to and to free on failure. In mode 0
            // `entry` stays 0, which skips both the descriptor step and the entry write below.
            if (t.group_mode == 1) {
                undo.mixed_ftd = true;
                entry = mixed;
            }
            fast = ZVI_ChannelIsFastByRes(&r) != 0;
        } else {
            /* 9.3 Flow mode 0: the device's entry (marked running with its words below). */
            d.tx_channel = h;
            undo.tx_slot = true;
        }

        /* 9.4 Descriptors. */
        ZV_U32 descriptor = 0;
        // A flow-mode-3 channel takes descriptors only over a mode 1 group. The direct ring is
        // tested first and is created whatever this flag says.
        const bool descriptors = !(flow == 3 && t.group_mode != 1);
        if (direct_ring) {
            const ZVI_serial_bundle_ops *ops = bundle_ops();
            if (!ops || !ops->link_ring_create)
                return undo.give_back(zvi::raise(site, ZV_ERR_ZDRV));
            if (ZV_status s = ops->link_ring_create(&r, direct_a, direct_b, &descriptor); ZV_ERROR_P(s))
                return undo.give_back(s);
            undo.direct = true;
            undo.direct_a = direct_a;
            undo.direct_b = direct_b;
        } else if (descriptors && cfg.iwmode == 1) {
            ZV_U32 bd = 0;
            // An interworking channel starts with a single descriptor drawn for the node's FIFO.
            // It is noted in `undo` straight away, so that a failure while writing the entry sends
            // it back to the pool.
            if (!ZVI_PktTxDescriptorTake(chip, fifo, nb.pool, &bd))
                return undo.give_back(zvi::raise(site, ZV_ERR_ZMM_FIFO_GET));
            undo.descriptor = bd;
            descriptor = bd;
        } else if (descriptors) {
            // The ring slot read next is in the host part of the node's body, so the kind has to
            // be confirmed first.
            if (kind != ZVI_QNODE_KIND_HOST)
                return undo.give_back(zvi::raise(site, ZV_ERR_QNODE));
            if (ZV_status s = ZVI_IndRingCreate(&undo.ring, ZVI_RING_TX, node->body.host.ring_slot, nullptr, 0,
                                                ZV_U32{cfg.mode_bit & 1u} << 29, 0, 0, &descriptor);
                ZV_ERROR_P(s))
                return undo.give_back(s);
            // `undo` ends with this call, so the ring has to be kept in the context to outlive the
            // create.
            ctx->host.tx.ring = undo.ring.tx;
        }
        ctx->descriptor = descriptor;

        /* 9.5 The entry. */
        if (!t.group) {
            // With device_byte 1, iwmode 1, both buses 1, FIFO 3 and no direct ring, the flags are
            // 0x00100000 + 0x00400000 + 0x1 + 0x4 + 0x3000 = 0x00503005.
            ZV_U32 flags = (ZV_U32{d.device_byte} & 3u) << 20 | (cfg.iwmode & 1u) << 22 | (nb.bus & 3u) |
                           (fifo & 0xFFu) << 12 | (direct_ring ? 1u : 0u) << 11 | (nb.pool & 3u) << 2;
            ZV_U16 mode = static_cast<ZV_U16>((d.tx_stats & 1u) << 3 | (cfg.intmode & 1u) << 6 | (nb.cls & 0x3Fu));
            // Queues count from the top bit here, so queue 0 is 0x80 and queue 7 is 0x01, the
            // reverse of eqos_mask, where queue 0 is 0x01. A queue of 8 or more gives 0, which
            // also avoids a negative shift.
            const ZV_U32 queue_bit = cfg.tx_tq < kSharedQueues ? 1u << (7 - cfg.tx_tq) : 0;
            const bool enhanced = (d.head.eqos_guard & queue_bit) != 0;
            // The enhanced value 0x90 contains the shared flag 0x10. An enhanced queue also puts
            // its bit in the upper byte of `mode`: queue 2 adds 0x2000.
            if (flow == 1 && zvi::hdlc::shared_ftd(d))
                flags |= enhanced ? kFlagSharedEnhanced : kFlagShared;
            if (enhanced)
                mode = static_cast<ZV_U16>(mode | queue_bit << 8);
            if (d.head.type == ZVI_DEV_MC_HDLC)
                flags |= kFlagMchHdlc;
            if (flow == 1 && upi_fmu(chip, d))
                ZVI_HwPktTcptFmuFifoSet(0, 0, &mode);
            if (!entry)
                return undo.give_back(zvi::raise(site, ZV_ERR_ZDRV));
            write_tx_entry(entry, flags, descriptor, mode, link_value);
            if (flow == 0) {
                /* The channel runs from its create on. */
                zvi::hdlc_tx::Channel::phy.update(entry, phy);
                // The control halfword is written after the ring, mode and PHY, so the entry is
                // filled in by the time the channel is set running.
                zvl_be_store16(entry + zvi::hdlc_tx::kControlHalf, kFlowZeroControl);
                r.state |= ZVI_CH_STATE_ENABLED | ZVI_HDLC_CH_OWNS_ENTRY;
            }
        } else if (!fast && entry) {
            // In a shaping group only the descriptor and FIFO words are written here, and a fast
            // channel gets neither. The FIFO number is limited to six bits and shifted by ten, so
            // FIFO 3 is passed as 0xC00.
            zvi::hdlc_tx::Head::store(entry, descriptor);
            zvi::hdlc_tx::Group::store(entry, zvi::hdlc_tx::Group::pack(zvi::hdlc_tx::Group::fifo((fifo & 0x3Fu) << 10)));
        }
    } else {
        /* 10. Receive: the PHY's entry. */
        d.rx_channel = h;
        undo.rx_slot = true;
        // A receive channel's queue index is its PHY number, the same index that found its entry
        // in the HDLC RCPT.
        r.queue_index = static_cast<ZV_U16>(phy);
        r.mode_word = static_cast<ZV_U16>(r.mode_word | (d.interface_byte & 1u) << 10);
        ZV_U32 first = 0;
        // Only a host node brings a buffer ring. For an interworking node `first` stays 0, and the
        // entry gets ring 0 and buffer size 0.
        if (kind == ZVI_QNODE_KIND_HOST) {
            undo.ring_kind = ZVI_RING_RX;
            if (ZV_status s = ZVI_IndRingCreate(&undo.ring, ZVI_RING_RX, node->body.host.ring_slot,
                                                node->body.host.buffer_slot, node->body.host.buffer_pool,
                                                ZV_U32{cfg.mode_bit & 1u} << 29, 0, 0, &first);
                ZV_ERROR_P(s))
                return undo.give_back(s);
            r.host_io.ring = reinterpret_cast<uintptr_t>(undo.ring.rx);
        }
        ctx->rx_limit = cfg.rx_limit;
        using namespace zvi::hdlc_rx;
        Word0::store(rx_entry, 0xFFFFFFFFu);
        Word1::store(rx_entry, 0);
        Flags::store(rx_entry, kRxFlagsOn | (cfg.iwmode & 1u) << 22 | (d.device_byte & 3u) << 20 | (nb.bus & 3u) |
                                   (nb.pool & 3u) << 2);
        Word3::store(rx_entry, 0);
        Word5::store(rx_entry, 0);
        Word6::store(rx_entry, 0);
        // A zero first value turns the set off: only that field is cleared, and the second and
        // third keep what the entry held.
        if (d.rx_value[0] != 0)
            Values::store(rx_entry, Values::pack(Values::first(d.rx_value[0]), Values::second(d.rx_value[1])));
        else
            Values::first.update(rx_entry, 0);
        if (d.rx_value[0] != 0)
            Value3::third.update(rx_entry, d.rx_value[2]);
        Mode::store(rx_entry, Mode::pack(Mode::half((cfg.intmode & 1u) << 6 | (d.rx_stats & 1u) << 3 |
                                                    (d.interface_byte & 1u) << 2 | (d.rx_option & 3u) << 4 |
                                                    (nb.cls & 3u)),
                                         Mode::limit(cfg.rx_limit)));
        Channel::none.update(rx_entry, 0);
        Buffer::size.update(rx_entry, kind == ZVI_QNODE_KIND_HOST ? node->body.host.data_size : 0u);
        Ring::store(rx_entry, first);
        r.state |= ZVI_CH_STATE_EXISTS | ZVI_HDLC_CH_OWNS_ENTRY;
    }

    /* 11. */
    slot.tag = tag;
    // The port index is limited to 18 bits so that it cannot spill into the group number in the
    // top bits of the state word.
    r.state |= ZVI_CH_STATE_EXISTS | (port & 0x3FFFFu) << ZVI_CH_STATE_DEVICE_SHIFT;
    // The group is filled in only when the state holds none yet, since OR-ing a second number over
    // the first would mix the two. Group 5 becomes 0x14000000.
    if ((r.state >> ZVI_CH_STATE_GROUP_SHIFT) == 0)
        r.state |= (pg & 0x3Fu) << ZVI_CH_STATE_GROUP_SHIFT;
    // The queue is marked as used only once nothing can fail any more, so a failed create leaves
    // it free for another try. tx_checks() reads this bit to refuse a second channel on the queue.
    if (tx && flow == 1 && zvi::hdlc::shared_ftd(d))
        d.head.eqos_mask = static_cast<ZV_U8>(d.head.eqos_mask | 1u << cfg.tx_tq);
    return ZV_OK;
}

} // extern "C"
