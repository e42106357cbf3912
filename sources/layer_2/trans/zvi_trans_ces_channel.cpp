/*
 * The transparent side of a circuit-emulation channel (core/system/
 * zvi_trans_ces.h): what the adaptation row reads of a transparent channel
 * (type 23) and what it has the channel take, the ring shared with the AAL1
 * channel above all. ZMUX devices' channels here; TDM ports' channels in
 * zvi_trans_channel.cpp, which owns their record.
 */
#define ZVI_SOURCE "../sources/layer_2/trans/zvi_trans_ces_channel"
#include "core/zvi_status.h"

#include "core/system/zvi_trans_ces.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/trans/zvi_trans.h"
#include "layer_2/trans/zvi_trans_zmux.h"
#include "zvl_access.h"

namespace {

constexpr ZV_U32 kTccPoolBits = 0xFu; /* the low bits of a ring word: the pools' buses */

// Modes 3 and 7 are the ones that carry CAS; for the others a READ reports one frame.
bool tcc_cas_mode(ZV_U32 mode) { return mode == 3 || mode == 7; }

ZV_status tcc_zmux(const zvi::Site &site, ZVI_channel_record &r, bool tx, ZV_U32 op, ZVI_trans_ces_view &v)
{
    ZVI_zmux_trans_ch *part = ZVI_ZmuxTransChannelPart(&r);
    const ZVI_zmux_trans_device *d = ZVI_RegistryZmuxTransDeviceGetMain(r.device);
    if (!part || !d)
        return zvi::raise(site, ZV_ERR_CHANNEL);
    // The device holds one entry address per direction, and 0 means that there is no entry to
    // write, so every operation stops here, even a READ.
    const uintptr_t entry = tx ? d->tcpt : d->rcpt;
    if (!entry)
        return zvi::raise(site, ZV_ERR_ZDRV);
    switch (op) {
    case ZVI_TRANS_CES_READ: {
        const bool cas = tcc_cas_mode(d->mode);
        v.zmux = 1;
        v.line = part->ds1;
        v.unframed = part->unframed;
        // An unframed channel reports 0 slots here, while slot_word below still carries the stored
        // count: 24 slots give 0x00180000.
        v.slots = part->unframed ? 0u : part->slots;
        v.first_slot = 0;
        v.cas = cas ? 1u : 0u;
        v.frames = cas ? d->option : 1u;
        v.per_structure = part->frames_per_buffer;
        v.cas_bytes = part->cas_bytes;
        v.bytes_per_bd = part->buffer_size;
        v.slot_word = ZV_U32{part->slots} << 16;
        v.cell = d->index;
        v.device_mode = d->mode;
        v.tx_control = part->control[0];
        // Bits 10-15 of the second control word; a receive channel reports 0.
        v.packet_frames = tx ? (part->control[1] >> 10) & 0x3Fu : 0u;
        v.ring = part->bd & ~kTccPoolBits;
        return ZV_OK;
    }
    case ZVI_TRANS_CES_BIND:
        /* the ring is 16-byte aligned: its word carries the pools' buses below */
        part->bd = (v.ring & ~kTccPoolBits) | (v.pool_bits & kTccPoolBits);
        // Clearing comes before setting, so a bit named in both masks ends up set. The record is
        // updated first because the write helpers below receive nothing but the record.
        part->control[0] = (part->control[0] & ~v.control_clear) | v.control_set;
        if (tx) {
            part->tcpt_word6 = v.cas_entry;
            return ZVI_ZmuxTransCesWriteTcptBdptrCntrl1(&r);
        }
        return ZVI_ZmuxTransCesWriteRcptBdptrCntrl1(&r);
    case ZVI_TRANS_CES_CONTROL:
        part->control[0] = (part->control[0] & ~v.control_clear) | v.control_set;
        zvl_be_store32(entry + 8, part->control[0]);
        return ZV_OK;
    case ZVI_TRANS_CES_RING:
        // Unlike a bind, a ring change keeps the pool bits already stored: a word of 0x1235 with a
        // new ring at 0x2000 becomes 0x2005.
        part->bd = (v.ring & ~kTccPoolBits) | (part->bd & kTccPoolBits);
        zvl_be_store32(entry, part->bd);
        return ZV_OK;
    default:
        return zvi::raise(site, ZV_ERR_CONFIG);
    }
}

} // namespace

extern "C" {

// Checks the handle's class and subtype before the registry lookup, then hands the record to the
// code that owns the device's kind. The view is output for a READ and input for the other
// operations.
ZV_status ZVI_TransCesChannel(ZV_handle channel, ZV_U32 op, ZVI_trans_ces_view *view)
{
    const zvi::Site site = ZVI_SITE;
    if (!view)
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    const ZV_U32 cls = zvi::handle_class(channel);
    if ((cls != ZVI_HANDLE_TX_CHANNEL && cls != ZVI_HANDLE_RX_CHANNEL) || zvi::handle_subtype(channel) != ZVI_CH_TRANS)
        return zvi::raise(site, ZV_ERR_CHANNEL);
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(channel));
    const bool tx = cls == ZVI_HANDLE_TX_CHANNEL;
    ZVI_channel_record *r = !c ? nullptr
                            : tx ? c.find<zvi::slot::TxChannel>(zvi::handle_index(channel))
                                 : c.find<zvi::slot::RxChannel>(zvi::handle_index(channel));
    if (!r || !(r->state & ZVI_CH_STATE_EXISTS))
        return zvi::raise(site, ZV_ERR_CHANNEL);
    // Only a READ clears the view; doing so for the other operations would wipe the ring and
    // control masks the caller passed in.
    if (op == ZVI_TRANS_CES_READ) {
        *view = ZVI_trans_ces_view{};
        view->tx = tx ? 1u : 0u;
        view->enabled = (r->state & ZVI_CH_STATE_ENABLED) ? 1u : 0u;
    }
    if (ZVI_ZmuxTransIsDevice(r->device))
        return tcc_zmux(site, *r, tx, op, *view);
    return ZVI_TransTdiCes(r, tx ? 1u : 0u, op, view);
}

} // extern "C"
