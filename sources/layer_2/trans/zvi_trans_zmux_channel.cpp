/*
 * Transparent channels (type 23) on the transparent devices of the ZMUX
 * interface: a channel is one direction of the whole line; its create fills
 * the device's TCPT or RCPT entry, its enable and disable open and close
 * the direction in the line's lookup entry. The type-23 family hands these
 * devices' channels here (see zvi_trans_zmux.h).
 *
 * The channel's part of the generic record: the host head first (the
 * circuit emulation hangs its ring there), then ZVI_zmux_trans_ch.
 */
#define ZVI_SOURCE "../sources/layer_2/trans/zvi_trans_channel"
#include "core/zvi_status.h"

#include <cstring>

#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_services.h"
#include "core/utility/zvi_counter_fold.h"
#include "core/zvi_channel.h"
#include "core/zvi_channel_host.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "layer_2/trans/zvi_trans.h"
#include "layer_2/trans/zvi_trans_zmux.h"
#include "zdrv_trans.h"
#include "zvl_access.h"

namespace {

constexpr ZV_U32 kZmuxQnodeCes = 10;
// A queue node is accepted only when its buffers' bus equals the bus the chip's memory map gives
// for this virtual bus.
constexpr ZV_U32 kNodeVbus = 37;
// Not zero on purpose of use: the circuit emulation writers below refuse a BD pointer of 0, so
// they must find the real ring in bd before they run, not this marker.
constexpr ZV_U32 kNoRing = 0xFFFFFFFFu;
constexpr ZV_U32 kStateWord = 0x64000001u;

// Overlay on the record's protocol words. Code that knows only the host head can use any such
// record, because the ZMUX part starts after it.
struct ZVI_zmux_area {
    ZVI_channel_host host;
    ZVI_zmux_trans_ch ch;
};
static_assert(sizeof(ZVI_zmux_area) <= sizeof(ZV_U32) * ZVI_CHANNEL_PROTOCOL_WORDS, "the channel part fits");

// Casts without looking at the device kind, so the record must belong to a ZMUX transparent
// device. Code that cannot be sure goes through ZVI_ZmuxTransChannelPart, which tests the handle
// first.
ZVI_zmux_trans_ch &part_of(ZVI_channel_record &r) { return reinterpret_cast<ZVI_zmux_area *>(r.protocol)->ch; }

bool cas_mode(ZV_U32 mode) { return mode == 3 || mode == 7; }
bool unframed_mode(ZV_U32 mode) { return mode == 0 || mode == 4; }

/* The configuration against the device. */
ZV_status ZVI_ZmuxTransChannelCheckConfig(const zvi::Site &site, const ZVI_zmux_trans_device &d, ZV_U32 direction, const ZV_ch_trans *c)
{
    // Checked first because the direction selects which option, size and channel-count rules apply
    // further down.
    if (direction >= 2)
        return zvi::raise(site, ZV_ERR_MODE);
    if (!c || c->control_a != 0 || c->control_b != 0)
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (c->multiframe != 0)
        return zvi::raise(site, ZV_ERR_TRANS_CH_MFRAME_INVALID);
    const bool unframed = unframed_mode(d.mode);
    // An unframed device must have option 1, and its slot count is not judged here; the size step
    // that follows in create still demands 1 to 32. For framed devices the option sets the upper
    // bound: 25 slots fail with option 24 but pass with option 16.
    if (unframed) {
        if (d.option != 1)
            return zvi::raise(site, ZV_ERR_TRANS_CH_MFRAME_INVALID);
    } else if ((d.option == 24 && (c->n_slots < 1 || c->n_slots > 24)) ||
               (d.option == 16 && (c->n_slots < 1 || c->n_slots > 32))) {
        return zvi::raise(site, ZV_ERR_CONFIG);
    }
    // The channel takes the whole line, so a configuration that selects particular slots is
    // refused.
    if (c->slots)
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (direction == 1) {
        /* the option is one bit of the transmit entry */
        if (c->tx_option > 1 || c->tx_high_option >= 16)
            return zvi::raise(site, ZV_ERR_CONFIG);
        // The TCPT entry belongs to one channel at a time; a second create would overwrite the
        // words of the first. The receive branch guards the RCPT entry the same way.
        if (d.head.tx_channels != 0)
            return zvi::raise(site, ZV_ERR_TRANS_CH_NUM_INVALID);
    } else {
        if (c->rx_buffer_size == 0)
            return zvi::raise(site, ZV_ERR_TRANS_CH_RX_BUFFERSIZE_NOT_ALIGNED);
        if (!unframed) {
            if (c->n_slots == 0)
                return zvi::raise(site, ZV_ERR_TRANS_CH_NUM_SLOTS_INVALID);
            // A framed receive buffer holds whole frames: with 24 slots, 192 bytes pass (8 frames)
            // and 200 fail (8 bytes left over). The zero test above keeps this division defined.
            if (c->rx_buffer_size % c->n_slots != 0)
                return zvi::raise(site, ZV_ERR_TRANS_CH_RX_BUFFERSIZE_NOT_ALIGNED);
        }
        if (d.head.rx_channels != 0)
            return zvi::raise(site, ZV_ERR_TRANS_CH_NUM_INVALID);
    }
    return ZV_OK;
}

// What create needs from the queue node: bus and attribute go into the record's mode word, bds
// limits how a structure may be split, and buffer is kept for the size check of a later modify.
struct NodeParams {
    ZV_U32 bus = 0, attribute = 0, bds = 0, buffer = 0;
};

/* The queue node: a CES node whose buffers
   are on virtual bus 37's bus. */
ZV_status ZVI_ZmuxTransChannelQnodeCheck(const zvi::Site &site, ZV_U32 chip, ZV_handle qnode, const ZVI_qnode_record *&q, NodeParams &p)
{
    q = ZVI_RegistryQnodeGet(qnode);
    // The record may exist without being in use, so bit 0 is tested before any other field is
    // relied on.
    if (!q || !(q->in_use & 1u))
        return zvi::raise(site, ZV_ERR_QNODE);
    if (q->kind != kZmuxQnodeCes)
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (ZV_status s = zvi::module_call<&ZVI_channel_service_ops::ces_qnode_params>(
            [&] { return zvi::raise(site, ZV_ERR_QNODE); }, q, &p.bus, &p.attribute, &p.bds, &p.buffer);
        ZV_ERROR_P(s))
        return s;
    if (p.bus != ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(chip), kNodeVbus))
        return zvi::raise(site, ZV_ERR_TRANS_CH_BUS_ERROR);
    return ZV_OK;
}

/* The channel's sizes. */
ZV_status ZVI_ZmuxTransChannelResParam(const zvi::Site &site, const ZVI_zmux_trans_device &d, bool tx, const ZV_ch_trans &c,
                    const NodeParams &p, ZVI_zmux_trans_ch &ch)
{
    // Without CAS the device's structure size must be a multiple of the slot count. The range test
    // comes before the remainder, so a count of 0 never divides. cas_bytes = 0 also tells modify
    // later that no structure split applies.
    if (!cas_mode(d.mode)) {
        if (c.n_slots < 1 || c.n_slots > 32 || (tx ? d.tx_size : d.rx_size) % c.n_slots != 0)
            return zvi::raise(site, ZV_ERR_ZDRV);
        ch.buffer_size = c.rx_buffer_size, ch.cas_bytes = 0, ch.frames_per_buffer = 1;
        return ZV_OK;
    }
    if (d.option == 1)
        return zvi::raise(site, ZV_ERR_ZMUX_TRANS_ILLEGAL_NUM_SLOTS_STRUCTURE_SIZE_CONFIG);
    // Bytes in one full structure, slots times option: 24 slots with option 24 give 576. With no
    // slots the size becomes 0 and is refused below, so on both paths a successful return
    // guarantees nonzero slots for the divisions in the control-word steps.
    const ZV_U32 t = c.n_slots * d.option;
    /* A transmit channel names no receive buffer: its buffer is the whole
       structure (a size of 0 would divide it by zero). */
    const ZV_U32 b = tx && c.rx_buffer_size == 0 ? t : c.rx_buffer_size;
    // A structure is split over equal buffers, never the reverse. For t = 576, b = 192 gives size
    // 192 and 3 buffers, while b = 600 is cut to 576 and gives 1.
    const ZV_U32 size = t < b ? t : b;
    if (size == 0)
        return zvi::raise(site, ZV_ERR_TRANS_CH_RX_BUFFERSIZE_NOT_ALIGNED);
    // The buffers must fill the structure exactly and the ring must hold whole structures: with 3
    // buffers each, 126 BDs pass and 128 fail. size is at most t here, so t / size is at least 1.
    if (t % size != 0 || p.bds % (t / size) != 0)
        return zvi::raise(site, ZV_ERR_TRANS_CH_RING_NOT_ALIGNED);
    ch.buffer_size = static_cast<ZV_U16>(size);
    // One byte for two slots, rounded up: 24 slots need 12 bytes, 25 need 13.
    ch.cas_bytes = static_cast<ZV_U16>((c.n_slots + 1) / 2);
    ch.frames_per_buffer = static_cast<ZV_U16>(t / size);
    return ZV_OK;
}

// The statistics entry is split in two: bytes 0-15 count receive, 16-31 transmit. Clearing one
// half leaves the other direction's running counters alone. Without an entry nothing happens.
void clear_half(const ZVI_zmux_trans_device &d, bool tx)
{
    if (d.stats)
        for (ZV_U32 k = 0; k < 16; k += 4)
            zvl_be_store32(d.stats + (tx ? 16 : 0) + k, 0);
}

/* Control words 1-3 of a transmit channel. */
ZV_status ZVI_ZmuxChannelTcptConfig(const zvi::Site &site, const ZVI_zmux_trans_device &d, const ZV_ch_trans &c, ZVI_zmux_trans_ch &ch)
{
    const bool cas = cas_mode(d.mode);
    if (d.tx_size % ch.slots != 0)
        return zvi::raise(site, ZV_ERR_TRANS_CH_NUM_SLOTS_INVALID);
    const ZV_U32 per_slot = d.tx_size / ch.slots;
    // Reached with a transmit size of 0, which passes the remainder test above.
    if (per_slot == 0)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ch.control[0] = ch.unframed ? 0 : cas ? 48 : 32;
    // Option 24 gives 0x318. A framed channel adds the bytes per slot from bit 10 up, so 192 bytes
    // over 24 slots (8 each) make 0x2318. ZVI_ZmuxTcptTimeCountCdvtCfg reads that field back.
    ch.control[1] = ZV_U32{d.option} << 5 | d.option;
    // Size in the low byte, bit 27 fixed, the option in bit 26. For 192 bytes, option 1 and 24
    // slots the framed word is 0x0C1800C0; CAS adds its 12 bytes at bit 8, giving 0x0C180CC0, and
    // the high option in bits 28-31.
    ch.control[2] = d.tx_size | 0x8000000u | ZV_U32{c.tx_option} << 26;
    if (!ch.unframed) {
        ch.control[1] |= per_slot << 10;
        ch.control[2] |= ch.slots << 16;
        if (cas)
            ch.control[2] |= ZV_U32{c.tx_high_option} << 28 | ((ch.slots + 1) >> 1) << 8;
    }
    return ZV_OK;
}

/* Control words 1-2 of a receive channel. */
ZV_status ZVI_ZmuxChannelRcptConfig(const zvi::Site &site, const ZVI_zmux_trans_device &d, ZVI_zmux_trans_ch &ch)
{
    if (!ch.unframed && d.rx_size % ch.slots != 0)
        return zvi::raise(site, ZV_ERR_TRANS_CH_NUM_SLOTS_INVALID);
    ch.control[0] = 0x80000000u | (cas_mode(d.mode) ? 0x10u : 0u);
    // Create stores this second control word in word 7 of the RCPT entry, not in word 3 as for
    // transmit.
    ch.control[1] = 0x80000u;
    return ZV_OK;
}

/* The device's idle pattern (its transmit size in bytes). */
void ZVI_ZmuxChannelTxUdpConfig(const ZVI_zmux_trans_device &d, const ZV_ch_trans &c)
{
    // Stops at the smaller of the transmit size and the pattern array, so a large size cannot read
    // past the configuration. The caller makes sure d.udp is set.
    for (ZV_U32 k = 0; k < d.tx_size && k < sizeof c.idle_pattern; k++)
        zvl_be_store8(d.udp + k, c.idle_pattern[k]);
}

} // namespace

extern "C" {

// Judges the handle's class and subtype only; it does not show that the device's record exists or
// is created.
ZV_U32 ZVI_ZmuxTransIsDevice(ZV_handle device)
{
    return zvi::handle_class(device) == ZVI_HANDLE_DEVICE && zvi::handle_subtype(device) == ZVI_DEVSUB_ZMUX_TRANS;
}

ZVI_zmux_trans_ch *ZVI_ZmuxTransChannelPart(ZVI_channel_record *r)
{
    return r && ZVI_ZmuxTransIsDevice(r->device) ? &part_of(*r) : nullptr;
}

// Works in two stages: all checks and the complete channel part are done on the stack, then a
// record is taken and the chip entry written. Nothing after the record is taken can fail, so no
// path has to give it back; a new check belongs before that point. The direction stays closed
// until enable.
ZV_status ZVI_ZmuxTransChannelCreate(ZV_handle *out, ZV_U32 tag, ZV_handle device, ZV_handle qnode, ZV_U32 direction,
                                     void *config, ZV_U32 type)
{
    const zvi::Site site = ZVI_SITE;
    const ZV_U32 chip = zvi::handle_chip(device);
    if (!zvi::ChipContext::of(chip) || !ZVI_RegistryZmuxTransGet(chip))
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZVI_zmux_trans_device *d = ZVI_RegistryZmuxTransDeviceGetMain(device);
    if (!d || !(d->state & ZVI_ZMUX_TRANS_CREATED))
        return zvi::raise(site, ZV_ERR_DEVICE);
    const auto *c = static_cast<const ZV_ch_trans *>(config);
    if (ZV_status s = ZVI_ZmuxTransChannelCheckConfig(site, *d, direction, c); ZV_ERROR_P(s))
        return s;
    const ZVI_qnode_record *q = nullptr;
    NodeParams p;
    if (ZV_status s = ZVI_ZmuxTransChannelQnodeCheck(site, chip, qnode, q, p); ZV_ERROR_P(s))
        return s;
    const bool tx = direction == 1;

    /* Everything the entry needs is settled before a record is taken. */
    ZVI_zmux_trans_ch ch;
    // Each member is set before the part is copied to the record; a member added later would read
    // as all ones until it is set here.
    std::memset(&ch, 0xFF, sizeof ch);
    ch.created = 1;
    ch.multiframe = 0;
    ch.ds1 = d->ds1;
    ch.slots = static_cast<ZV_U16>(c->n_slots);
    // Must precede the control-word steps, which divide by ch.slots and depend on the zero count
    // having been refused.
    if (ZV_status s = ZVI_ZmuxTransChannelResParam(site, *d, tx, *c, p, ch); ZV_ERROR_P(s))
        return s;
    ch.reserved = 0;
    ch.device_index = static_cast<ZV_U16>(d->index);
    ch.udp = d->udp;
    ch.unframed = unframed_mode(d->mode) ? 1u : 0u;
    ch.option = d->option;
    ch.qnode = q;
    ch.bd = kNoRing;
    ch.tcpt_word6 = 0;
    ch.control[0] = ch.control[1] = ch.control[2] = 0;
    ch.bds_per_ring = static_cast<ZV_U16>(p.bds);
    ch.node_buffer = static_cast<ZV_U16>(p.buffer);
    if (tx) {
        if (ZV_status s = ZVI_ZmuxChannelTcptConfig(site, *d, *c, ch); ZV_ERROR_P(s))
            return s;
        if (!d->tcpt || !d->udp_bus)
            return zvi::raise(site, ZV_ERR_ZDRV);
    } else {
        if (ZV_status s = ZVI_ZmuxChannelRcptConfig(site, *d, ch); ZV_ERROR_P(s))
            return s;
        if (!d->rcpt)
            return zvi::raise(site, ZV_ERR_ZDRV);
    }

    ZVI_channel_record *rp = nullptr;
    ZV_U32 *tag_slot = nullptr;
    if (ZV_status s = ZVI_TransChannelRecordTake(site, device, direction, type, out, &rp, &tag_slot); ZV_ERROR_P(s))
        return s;
    ZVI_channel_record &r = *rp;
    // Replaces only the ZMUX part; the host head in front of it stays as the record's taker left
    // it.
    part_of(r) = ch;
    *tag_slot = tag;
    // Bus in bits 6-7, attribute in bits 4-5: bus 1 with attribute 2 gives 0x60.
    r.mode_word = static_cast<ZV_U16>((p.bus & 3u) << 6 | (p.attribute & 3u) << 4);

    if (tx) {
        const uintptr_t e = d->tcpt;
        // Word order of the TCPT entry: BD pointer, control words 1 and 2 in words 2 and 3, the
        // chip addresses of the idle pattern and CAS entries in 5 and 6, control word 3 in 7.
        const ZV_U32 words[8] = {ch.bd, 0, ch.control[0], ch.control[1], 0, d->udp_bus, d->cas_bus, ch.control[2]};
        for (ZV_U32 k = 0; k < 8; k++)
            zvl_be_store32(e + 4 * k, words[k]);
    } else {
        const uintptr_t e = d->rcpt;
        // Words 5 and 6 and those from 9 on are not written, so they keep their contents.
        for (const auto &[k, w] : {std::pair{0u, ch.bd}, std::pair{1u, 0u}, std::pair{2u, ch.control[0]},
                                   std::pair{3u, 0u}, std::pair{4u, 0u}, std::pair{7u, ch.control[1]},
                                   std::pair{8u, 0u}})
            zvl_be_store32(e + 4 * k, w);
    }
    clear_half(*d, tx);
    r.state = kStateWord | zvi::handle_index(d->head.port) << 8;
    return ZV_OK;
}

// Clears the direction's counters before the lookup bit opens it, so they count from this enable.
// The entry itself must already be filled by create.
ZV_status ZVI_ZmuxTransChannelEnable(ZVI_channel_record *r, ZV_U32 tx)
{
    const zvi::Site site = ZVI_SITE;
    const ZVI_zmux_trans_device *d = ZVI_RegistryZmuxTransDeviceGetMain(r->device);
    if (!d || !(tx ? d->tcpt : d->rcpt))
        return zvi::raise(site, d ? ZV_ERR_ZDRV : ZV_ERR_DEVICE);
    clear_half(*d, tx != 0);
    return ZVI_ZmuxTransDeviceEnableChannel(r->device, tx ? ZVI_ZMUX_TRANS_TX_OFF : ZVI_ZMUX_TRANS_RX_OFF);
}

ZV_status ZVI_ZmuxTransChannelDisable(ZVI_channel_record *r, ZV_U32 tx)
{
    return tx ? ZVI_ZmuxTransChannelTxDisable(r) : ZVI_ZmuxTransChannelRxDisable(r);
}

ZV_status ZVI_ZmuxTransChannelTxDisable(ZVI_channel_record *r)
{
    return ZVI_ZmuxTransDeviceDisableChannel(r->device, ZVI_ZMUX_TRANS_TX_OFF);
}

ZV_status ZVI_ZmuxTransChannelRxDisable(ZVI_channel_record *r)
{
    return ZVI_ZmuxTransDeviceDisableChannel(r->device, ZVI_ZMUX_TRANS_RX_OFF);
}

// Transmit changes go to the record's copy of control word 3 and from there to the chip; a receive
// change touches only the sizes in the record. Transmit ignores command bits it does not know,
// while receive requires the buffer bit.
ZV_status ZVI_ZmuxTransChannelModify(ZVI_channel_record *r, ZV_U32 tx, ZV_U32 command, void *config)
{
    const zvi::Site site = ZVI_SITE;
    const ZVI_zmux_trans_device *d = ZVI_RegistryZmuxTransDeviceGetMain(r->device);
    if (!d)
        return zvi::raise(site, ZV_ERR_DEVICE);
    const auto *c = static_cast<const ZV_ch_trans *>(config);
    if (!c)
        return zvi::raise(site, ZV_ERR_CONFIG);
    ZVI_zmux_trans_ch &ch = part_of(*r);
    if (tx) {
        /* every selected field is checked before any changes */
        if ((command & ZV_TRANS_CH_MODIFY_TX_OPTION) && c->tx_option >= 2)
            return zvi::raise(site, ZV_ERR_CONFIG);
        if ((command & ZV_TRANS_CH_MODIFY_IDLE) && !d->udp)
            return zvi::raise(site, ZV_ERR_ZDRV);
        if (command & ZV_TRANS_CH_MODIFY_TX_OPTION)
            ch.control[2] = (ch.control[2] & ~(1u << 26)) | ZV_U32{c->tx_option} << 26;
        // The value is cut to four bits here instead of being range-checked: 0x12 is stored as 2.
        if (command & ZV_ZMUX_TRANS_CH_MODIFY_TX_HIGH)
            ch.control[2] = (ch.control[2] & 0x0FFFFFFFu) | ZV_U32{c->tx_high_option & 0xFu} << 28;
        // Word 7 is rewritten whole from the record's copy, which must therefore stay equal to
        // what the chip holds.
        if (command & (ZV_TRANS_CH_MODIFY_TX_OPTION | ZV_ZMUX_TRANS_CH_MODIFY_TX_HIGH))
            if (d->tcpt)
                zvl_be_store32(d->tcpt + 28, ch.control[2]);
        if (command & ZV_TRANS_CH_MODIFY_IDLE)
            ZVI_ZmuxChannelTxUdpConfig(*d, *c);
        return ZV_OK;
    }
    if (!(command & ZV_TRANS_CH_MODIFY_RX_BUFFER))
        return zvi::raise(site, ZV_ERR_CH_MOD_INVALID_COMMAND);
    if (ch.created != 1)
        return zvi::raise(site, ZV_ERR_CONFIG);
    const ZV_U32 b = c->rx_buffer_size;
    if (b == 0 || d->rx_size == 0 || b % d->rx_size != 0)
        return zvi::raise(site, ZV_ERR_TRANS_CH_RX_BUFFERSIZE_NOT_ALIGNED);
    ZV_U32 size = b, frames = 1;
    // A nonzero cas_bytes marks a CAS channel, whose structure is split again as in create. 30
    // slots with option 16 make 480 bytes; b = 240 gives 2 buffers, so a ring with an odd number
    // of BDs is refused.
    if (ch.cas_bytes != 0) {
        const ZV_U32 t = ch.slots * ch.option;
        size = t < b ? t : b;
        frames = size ? t / size : 0;
        if (frames == 0 || ch.bds_per_ring % frames != 0)
            return zvi::raise(site, ZV_ERR_TRANS_CH_RING_NOT_ALIGNED);
    }
    // The node's buffer must hold the data and the CAS bytes together: 192 + 12 needs at least
    // 204.
    if (ch.node_buffer < size + ch.cas_bytes)
        return zvi::raise(site, ZV_ERR_TRANS_CH_BUFFER_INVALID);
    ch.buffer_size = static_cast<ZV_U16>(size);
    ch.frames_per_buffer = static_cast<ZV_U16>(frames);
    return ZV_OK;
}

ZV_status ZVI_ZmuxTransChannelDelete(ZVI_channel_record *) { return ZV_OK; }

ZV_status ZVI_ZmuxTransChannelTxStats(ZV_handle device, void *record)
{
    const ZVI_zmux_trans_device *d = ZVI_RegistryZmuxTransDeviceGetMain(device);
    if (!d || !d->stats)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    auto &s = *static_cast<ZV_stats_trans_tx *>(record);
    // Both counters lie in the transmit half, a 32-bit one at byte 24 and a 16-bit one at byte 16;
    // create and enable set them back to 0.
    zvi::counter_fold32(s.counter[0], zvl_be_load32(d->stats + 24));
    zvi::counter_fold16(s.counter[1], zvl_be_load16(d->stats + 16));
    return ZV_OK;
}

ZV_status ZVI_ZmuxTransChannelRxStats(ZV_handle device, void *record)
{
    const ZVI_zmux_trans_device *d = ZVI_RegistryZmuxTransDeviceGetMain(device);
    if (!d || !d->stats)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    auto &s = *static_cast<ZV_stats_trans_rx *>(record);
    // The order is reversed against the entry: counter 0 comes from byte 6, counter 1 from byte 4.
    zvi::counter_fold16(s.counter[0], zvl_be_load16(d->stats + 6));
    zvi::counter_fold16(s.counter[1], zvl_be_load16(d->stats + 4));
    return ZV_OK;
}

ZV_status ZVI_ZmuxTransChanneCeslTxStats(const ZVI_zmux_trans_device *d)
{
    // clear_half would silently skip a missing entry; this test turns that case into an error for
    // the caller.
    if (!d || !d->stats)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    clear_half(*d, true);
    return ZV_OK;
}

ZV_status ZVI_ZmuxTransChanneCeslRxStats(const ZVI_zmux_trans_device *d)
{
    if (!d || !d->stats)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    clear_half(*d, false);
    return ZV_OK;
}

ZV_status ZVI_ZmuxTransChannelState(ZVI_channel_record *r, ZV_U32 *state)
{
    const ZVI_zmux_trans_device *d = ZVI_RegistryZmuxTransDeviceGetMain(r->device);
    if (!d || !d->tcpt)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // *state is written only when the bit is set, so the caller must initialise it.
    if (zvl_be_load32(d->tcpt + 8) & (1u << 23))
        *state = 2;
    return ZV_OK;
}

/* ---- circuit emulation over ZMUX ---- */

ZV_status ZVI_ZmuxTransCesWriteTcptBdptrCntrl1(ZVI_channel_record *r)
{
    ZVI_zmux_trans_ch *ch = ZVI_ZmuxTransChannelPart(r);
    // A null r yields handle 0 here and a null part above, so the test below rejects it without
    // dereferencing it.
    const ZVI_zmux_trans_device *d = ZVI_RegistryZmuxTransDeviceGetMain(r ? r->device : 0);
    if (!ch || !d || !d->tcpt || ch->bd == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    zvl_be_store32(d->tcpt, ch->bd);
    zvl_be_store32(d->tcpt + 16, 0);
    zvl_be_store32(d->tcpt + 24, ch->tcpt_word6);
    // Written last, when the pointer and the other words are in place. Changes made by the FIFO
    // and CDVT helpers below reach the chip only through this store, so they must be called before
    // it.
    zvl_be_store32(d->tcpt + 8, ch->control[0]);
    return ZV_OK;
}

ZV_status ZVI_ZmuxTransCesWriteRcptBdptrCntrl1(ZVI_channel_record *r)
{
    ZVI_zmux_trans_ch *ch = ZVI_ZmuxTransChannelPart(r);
    const ZVI_zmux_trans_device *d = ZVI_RegistryZmuxTransDeviceGetMain(r ? r->device : 0);
    if (!ch || !d || !d->rcpt || ch->bd == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    zvl_be_store32(d->rcpt, ch->bd);
    zvl_be_store32(d->rcpt + 16, 0);
    zvl_be_store32(d->rcpt + 8, ch->control[0]);
    return ZV_OK;
}

void ZVI_ZmuxTcptAdapriveFifoCfg(ZVI_zmux_trans_ch *part)
{
    // Sets bits 21 and 22 in the record's copy only; repeating the call changes nothing.
    if (part)
        part->control[0] |= 0x600000u;
}

ZV_status ZVI_ZmuxTcptTimeCountCdvtCfg(ZVI_zmux_trans_ch *part, ZV_U32 cdvt)
{
    // The bytes-per-slot field of control word 2. It is 0 for an unframed channel, which therefore
    // gets the error instead of a division by zero.
    const ZV_U32 f = part ? (part->control[1] >> 10) & 0x3Fu : 0;
    if (f == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 unit = f * 125u;
    // Rounds the tolerance up to whole units: f = 8 makes a unit of 1000, so cdvt 2500 gives 3 and
    // ORs in 0x380. The 64-bit sum keeps a large cdvt from wrapping. Since the count is ORed, the
    // word must hold no earlier one: 3 followed by 4 would read 7.
    part->control[0] |= 0x80u | static_cast<ZV_U32>((ZV_U64{cdvt} + unit - 1) / unit) << 8;
    return ZV_OK;
}

} // extern "C"
