/*
 * Transparent channels (type 23) on the transparent devices of TDM ports:
 * create (pool entry, slot map, ring, channel entry), enable and disable
 * (TMR use counts, the firmware's disable handshake), modify, delete and
 * statistics, and the slot and state queries (see zvi_trans.h).
 *
 * The channel's part of the generic record: the transmit host head first
 * (host send reads the ring there), then ZVI_trans_ch. The TMR info nodes
 * that hold the channel's slots are kept as a set of TMR entry numbers and
 * found again in the device's list, which changes only with the device's
 * slots (a modify that needs the device without channels).
 */
#define ZVI_SOURCE "../sources/layer_2/trans/zvi_trans_channel"
#include "core/zvi_status.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/utility/zvi_counter_fold.h"
#include "core/zvi_channel.h"
#include "core/zvi_channel_host.h"
#include "core/zvi_family.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_result.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/trans/zvi_trans.h"
#include "layer_2/trans/zvi_trans_pwe3.h"
#include "layer_2/trans/zvi_trans_zmux.h"
#include "core/system/zvi_trans_ces.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace {

// The two queue node kinds a transparent channel accepts: a host node brings a descriptor ring, a
// CES node has none and gets its ring word later through ZVI_TransTdiCes.
constexpr ZV_U32 kQnodeHost = 1, kQnodeCes = 10;
// The disable request is bit 7 of the entry's word 2 (0x80): the driver sets it and polls until it
// reads 0.
constexpr ZV_U32 kDisableBit = 7, kDisableRequest = 1u << kDisableBit;
constexpr ZV_U32 kDisableWaits = 100001, kDisableWaitUs = 10;
constexpr ZV_U32 kChEntryVbus = 7;
constexpr ZV_U8 kTmrCasField = 0x1E, kTmrCasOff = 0x0A;

/* The transparent part of a channel record, after the host head. */
struct ZVI_trans_ch {
    uintptr_t entry;       /* host address of the channel entry */
    uintptr_t block;       /* transmit: host address of the channel's 32-byte block */
    ZV_U64 tmr_set;        /* bit k: TMR entry k holds some of the channel's slots */
    ZV_U32 slot_map;
    ZV_U32 word2;          /* the entry's word 2 as the driver wrote it */
    ZV_U16 tsat;
    // Offset of block from the transmit global area; the ring create and the circuit-emulation
    // view take it in this form.
    ZV_U16 block_offset;
    ZV_U16 buffer_size, cas_bytes, frames_per_buffer;
    ZV_U8 slots;           /* per frame */
    ZV_U8 multiframe;
    ZV_U8 whole_line;
    // Bits 16-20 of the receive global word at create time; enable writes them back into the low
    // five bits of word 2.
    ZV_U8 rx_cas_frames;
    ZV_U8 ces_node;        /* 1: a CES queue node (no ring) */
    ZV_U8 port;            /* the device's port number */
};

struct ZVI_trans_area {
    ZVI_channel_host host;
    ZVI_trans_ch ch;
};
// tch_area_of casts the record's protocol words to this struct, so a larger struct would run over
// whatever follows that array in the record.
static_assert(sizeof(ZVI_trans_area) <= sizeof(ZV_U32) * ZVI_CHANNEL_PROTOCOL_WORDS, "the channel part fits");

/* The host records of the rings of live channels, by chip: what the driver
   release gives back of channels never deleted (their pools are gone by then). */
std::vector<void *> g_rings[ZVI_CHIPS_MAX];

// Create calls this once a ring exists. Each entry must leave the list through tch_ring_gone
// before the ring is deleted, or ZVI_TransChannelsRelease would free it a second time.
void tch_ring_kept(ZV_U32 chip, void *ring)
{
    if (ring && chip < ZVI_CHIPS_MAX)
        g_rings[chip].push_back(ring);
}
void tch_ring_gone(ZV_U32 chip, void *ring)
{
    if (!ring || chip >= ZVI_CHIPS_MAX)
        return;
    auto &v = g_rings[chip];
    for (size_t i = 0; i < v.size(); i++)
        if (v[i] == ring) {
            // The last entry fills the gap, so removal does not keep the list's order; nothing
            // here depends on it.
            v[i] = v.back();
            v.pop_back();
            return;
        }
}

ZVI_trans_area &tch_area_of(ZVI_channel_record &r) { return *reinterpret_cast<ZVI_trans_area *>(r.protocol); }
ZVI_trans_ch &tch_ch_of(ZVI_channel_record &r) { return tch_area_of(r).ch; }

// Reads the live entry, not the record's word2 copy, because the firmware changes bits in it, such
// as the disable request.
ZV_U32 tch_w2(const ZVI_trans_ch &c) { return zvl_be_load32(c.entry + 8); }

/* The device's nodes that hold the channel's slots, in list order. */
template <typename F> void tch_each_node(ZVI_tdi_trans_device &d, const ZVI_trans_ch &c, F f)
{
    // The bound of 64 keeps the shift within the 64-bit set; a shift by 64 or more would be
    // undefined.
    for (ZVI_tmr_info *n = d.tmr; n; n = n->next)
        if (n->tmr < 64 && (c.tmr_set >> n->tmr) & 1u)
            f(*n);
}

/* Receive sizing: the buffer size against the slots per frame and, with CAS
   in the buffer, the frames per buffer against the ring. */
ZV_status tch_rx_sizes(const zvi::Site &site, const ZVI_tdi_trans_device &d, const ZVI_qnode_record &q, ZV_U32 s,
                   ZV_U32 b, bool cas, ZV_U16 &size, ZV_U16 &cas_bytes, ZV_U16 &frames)
{
    // The zero test comes first so that the modulo never divides by zero.
    if (s == 0 || b % s != 0)
        return zvi::raise(site, ZV_ERR_TRANS_CH_RX_BUFFERSIZE_NOT_ALIGNED);
    if (cas) {
        // k is the slots times the frame count in bits 16-20 of the receive global word. With 4
        // slots, 24 frames and a requested size of 32, k is 96, so a group is 3 buffers of 32
        // bytes and each group adds (4 + 1) / 2 = 2 CAS bytes. A requested size of 128 is cut to
        // 96, one buffer per group.
        const ZV_U32 k = s * ((d.res.rgpt_word >> 16) & 0x1F);
        const ZV_U32 sz = k < b ? k : b;
        if (sz == 0)
            return zvi::raise(site, ZV_ERR_TRANS_CH_RX_BUFFERSIZE_NOT_ALIGNED);
        const ZV_U32 per = k / sz;
        // A CES node has no ring here, so bds is 0 and passes the divisibility test. A host ring
        // must hold whole groups: with 3 buffers per group, 12 descriptors pass and 16 do not.
        const ZV_U32 bds = q.kind == kQnodeHost && q.body.host.ring_slot ? q.body.host.ring_slot->entries : 0;
        if (per == 0 || bds % per != 0)
            return zvi::raise(site, ZV_ERR_TRANS_CH_RING_NOT_ALIGNED);
        size = static_cast<ZV_U16>(sz), cas_bytes = static_cast<ZV_U16>((s + 1) / 2), frames = static_cast<ZV_U16>(per);
    } else {
        size = static_cast<ZV_U16>(b), cas_bytes = 0, frames = 1;
    }
    // The node's buffer must also hold the CAS bytes: 32 + 2 needs 34.
    if (q.kind == kQnodeHost && q.body.host.data_size < ZV_U32{size} + cas_bytes)
        return zvi::raise(site, ZV_ERR_TRANS_CH_BUFFER_INVALID);
    return ZV_OK;
}

bool tch_rx_cas_in_buffer(const ZVI_tdi_trans_device &d)
{
    // Create, delete and the circuit-emulation view all ask this, so the word and rx_cas must not
    // change while a channel exists; otherwise delete would miss the CAS table run that create
    // took.
    return (d.res.rgpt_word & ZVI_TRANS_GW_STRUCTURED) && d.res.rx_cas;
}

/* The receive ring's descriptors: control P on every one, and with CAS in
   the buffer 0x10000000 on the first of each group and the group's bytes on
   its last. */
void tch_rx_ring_controls(ZV_U32 chip, const ZVI_qnode_record &q, ZV_U32 first, const ZVI_trans_ch &c, ZV_U32 p)
{
    const ZVI_npool *pool = q.body.host.ring_slot;
    if (!pool || first == 0)
        return;
    const ZV_U32 n = pool->entries;
    const ZV_U32 stride = pool->entry_size ? pool->entry_size : 16;
    (void)chip;
    for (ZV_U32 i = 0; i < n; i++) {
        const uintptr_t bd = pool->host_offset + first + i * stride;
        ZV_U32 control = p;
        // With groups of 3, descriptors 0, 3 and 6 take the start mark and 2, 5 and 8 the group
        // length; with groups of 1 each descriptor takes both.
        if (c.cas_bytes != 0 && c.frames_per_buffer != 0) {
            if (i % c.frames_per_buffer == 0)
                control |= 0x10000000u;
            if (i % c.frames_per_buffer == c.frames_per_buffer - 1u)
                control |= ZV_U32{c.buffer_size} + c.cas_bytes;
        }
        zvl_be_store32(bd + 4, control);
        zvl_be_store32(bd + 8, 0);
    }
}

ZV_U32 tch_rx_control(const ZVI_channel_record &r, const ZVI_trans_ch &c)
{
    // Mode bits 0 and 1 land on bits 29 and 30, and the mask keeps bit 31 clear. Mode 3 with a
    // size of 32 gives 0x60000020.
    return ((ZV_U32{r.mode_word} << 29) & 0x7FFFFFFFu) | c.buffer_size;
}

/* ---- create ---- */

/* A receive ring whose buffers hold the frames' CAS: each group of frames-per-buffer descriptors is marked
   at its first descriptor and takes buffer size plus CAS bytes at its last. */
ZV_status ZVI_BdRingCreateTransRxCas(ZV_U32 chip, const ZVI_qnode_record &q, const ZVI_channel_record &r,
                                     const ZVI_trans_ch &ch, ZVI_ind_ring &ring, ZV_U32 *first)
{
    if (ZV_status s = ZVI_IndRingCreate(&ring, ZVI_RING_RX, q.body.host.ring_slot, q.body.host.buffer_slot,
                                        q.body.host.buffer_pool, tch_rx_control(r, ch), 0, 0, first);
        ZV_ERROR_P(s))
        return s;
    // The ring create receives one control word for the whole ring, so the group marks are written
    // in a second pass.
    tch_rx_ring_controls(chip, q, *first, ch, tch_rx_control(r, ch));
    return ZV_OK;
}

// Checks everything it can before taking anything: device, queue node, buses, multiframe, slots
// and sizes. It then takes the record, the pool entry, the ring and, for receive CAS, the table
// run, in that order. EXISTS is set at the very end, so a channel that failed partway is refused
// by enable and disable.
ZV_status ZVI_TransChannelCreate(ZV_handle *out, ZV_U32 tag, ZV_handle device, ZV_handle qnode, ZV_U32 direction, ZV_U32 type,
                 void *config)
{
    const zvi::Site site = ZVI_SITE;
    const ZV_U32 chip = zvi::handle_chip(device);
    if (!zvi::ChipContext::of(chip))
        return zvi::raise(site, ZV_ERR_ZDRV);
    // ZMUX devices keep their own records, so they must branch off before the TDM device lookup.
    if (ZVI_ZmuxTransIsDevice(device))
        return ZVI_ZmuxTransChannelCreate(out, tag, device, qnode, direction, config, type);
    ZVI_tdi_trans_device *d = ZVI_RegistryDeviceMainTdiTransGet(device);
    // Only a committed device will do: the channel entry areas used below are laid out by the
    // device commit.
    if (!d || zvi::handle_subtype(device) != ZVI_DEVSUB_TDI_TRANS || d->commit_state != ZVI_TRANS_COMMITTED ||
        d->kind != ZVI_TRANS_KIND_CES)
        return zvi::raise(site, ZV_ERR_DEVICE);
    const ZVI_qnode_record *q = ZVI_RegistryQnodeGet(qnode);
    if (!q || !(q->in_use & 1))
        return zvi::raise(site, ZV_ERR_QNODE);
    if (q->kind != kQnodeHost && q->kind != kQnodeCes)
        return zvi::raise(site, ZV_ERR_NODE);
    const auto *c = static_cast<const ZV_ch_trans *>(config);
    if (!c || direction > 1)
        return zvi::raise(site, ZV_ERR_CONFIG);
    const bool tx = direction == 1;
    ZVI_tdi_trans_resources &res = d->res;
    /* The queue node's buffers and rings must be where the device's entries say. */
    const ZV_U8 bus1 = q->kind == kQnodeHost ? q->body.host.buffer_bus : 0;
    // A CES node has no such buses, so 0 goes into the mode word and the comparison below is
    // skipped.
    const ZV_U8 bus2 = q->kind == kQnodeHost ? q->body.host.ring_bus : 0;
    if (q->kind == kQnodeHost &&
        (tx ? (bus1 != res.tx_bus || bus2 != res.gl_bus) : (bus1 != res.rx_bus || bus2 != res.rx_bus2)))
        return zvi::raise(site, ZV_ERR_TRANS_CH_BUS_ERROR);
    // A multiframe equal to d->multiframes is accepted, so that field holds the highest index
    // rather than a count. The second test protects the four-element arrays.
    if (c->multiframe > d->multiframes || c->multiframe >= ZVI_TRANS_MULTIFRAMES)
        return zvi::raise(site, ZV_ERR_TRANS_CH_MFRAME_INVALID);
    if (!tx ? !d->rx_present : !d->tx_present)
        return zvi::raise(site, ZV_ERR_NO_FREE_CHANNEL);

    /* Slots: structured devices map theirs, the others take the whole line once per multiframe. */
    ZVI_trans_ch ch{};
    const ZV_U32 word = tx ? res.tgpt_word : res.rgpt_word;
    if (word & ZVI_TRANS_GW_STRUCTURED) {
        ZVI_tmr_info *nodes[32] = {};
        ZV_U32 count = 0, map = 0;
        if (ZV_status s = ZVI_MapSlotsToReg(d->tmr, c->n_slots, c->slots, nodes, &count, &map); ZV_ERROR_P(s))
            return s;
        if (c->n_slots == 0)
            return zvi::raise(site, ZV_ERR_TRANS_CH_NUM_SLOTS_INVALID);
        // Nodes for TMR entries 3 and 7 give the set 0x88.
        for (ZV_U32 k = 0; k < count; k++)
            ch.tmr_set |= ZV_U64{1} << (nodes[k]->tmr & 63);
        ch.slot_map = map;
        ch.slots = static_cast<ZV_U8>(c->n_slots);
    } else {
        // An unstructured channel owns the whole line, so a second one in the same direction and
        // multiframe would claim the same slots.
        if ((tx ? res.tx_channels : res.rx_channels)[c->multiframe] != 0)
            return zvi::raise(site, ZV_ERR_TRANS_CH_UNSTR_ONLY_ONE);
        for (ZVI_tmr_info *n = d->tmr; n; n = n->next)
            ch.tmr_set |= ZV_U64{1} << (n->tmr & 63);
        // Slot k is bit 31 - k, so the 24-slot map 0xFFFFFF00 covers slots 0-23. An unframed line
        // counts as 32 slots even without the E1 bit.
        const bool e1 = (word & ZVI_TRANS_GW_E1) || res.unframed;
        ch.slot_map = e1 ? 0xFFFFFFFFu : 0xFFFFFF00u;
        ch.slots = e1 ? 32 : 24;
        ch.whole_line = 1;
    }
    ch.multiframe = c->multiframe;
    ch.port = static_cast<ZV_U8>(d->port_number);
    ch.ces_node = q->kind == kQnodeCes;
    const bool cas = !tx && tch_rx_cas_in_buffer(*d);
    // Sizing runs before the record is taken, so a bad buffer size leaves nothing to undo.
    if (!tx)
        if (ZV_status s = tch_rx_sizes(site, *d, *q, ch.slots, c->rx_buffer_size, cas, ch.buffer_size, ch.cas_bytes,
                                   ch.frames_per_buffer);
            ZV_ERROR_P(s))
            return s;

    ZVI_channel_record *rp = nullptr;
    ZV_U32 *tag_slot = nullptr;
    if (ZV_status s = ZVI_TransChannelRecordTake(site, device, direction, type, out, &rp, &tag_slot); ZV_ERROR_P(s))
        return s;
    ZVI_channel_record &r = *rp;
    const ZV_U32 index = zvi::handle_index(r.handle);
    // Layout: bit 0 control_b, bit 1 control_a, bits 4-5 the buffer bus, 6-7 the ring bus, 8-9 the
    // top two bits of the global word. Bits 0 and 1 feed the receive descriptors' control word,
    // bit 0 the transmit ones'.
    r.mode_word = static_cast<ZV_U16>((c->control_b & 1u) | (c->control_a & 1u) << 1 | (bus1 & 3u) << 4 |
                                      (bus2 & 3u) << 6 | ((word >> 30) & 3u) << 8);

    ZVI_trans_tsat_pool &pool = (tx ? res.tx_pool : res.rx_pool)[c->multiframe];
    ZV_U32 tsat = 0;
    if (ZV_status s = ZVI_TransTsatGet(&pool, &tsat); ZV_ERROR_P(s))
        return s;
    // The low byte marks the entry as taken and the bits above hold the channel index, so index 5
    // gives 0x501. ZVI_TransEventChannel reads it back from there. Subtracting pool.first matters
    // because numbers run on over the multiframes: with first 8, entry 10 is word 2.
    pool.words[tsat - pool.first] |= (index & 0xFFFFFFu) << 8;
    ch.tsat = static_cast<ZV_U16>(tsat);
    ZVI_ind_ring ring{};
    // Failures after the pool entry is taken go through here, so that the entry returns to the
    // pool; the channel record itself is left to the generic layer.
    const auto fail = [&](ZV_status s) {
        if (ring.tx) {
            tch_ring_gone(chip, tx ? static_cast<void *>(ring.tx) : static_cast<void *>(ring.rx));
            ZVI_IndRingDelete(&ring, tx ? ZVI_RING_TX : ZVI_RING_RX);
            if (tx)
                tch_area_of(r).host.tx.ring = nullptr;
            else
                r.host_io.ring = 0;
        }
        ZVI_TransTsatFree(&pool, tsat);
        return s;
    };
    ZV_U32 first = 0;
    if (tx) {
        // Entries are 16 bytes and blocks 32, both indexed by tsat. For tsat 5 the entry is 80
        // bytes into the area; with a tgpt_stride of 64 the block is at offset 64 + 160 = 224 of
        // the transmit global area.
        ch.entry = res.tgpt_area + ZVI_TRANS_ENTRY_BYTES * tsat;
        ch.block_offset = static_cast<ZV_U16>(res.tgpt_stride + 32u * tsat);
        ch.block = res.tx_global + ch.block_offset;
        // At most one idle byte per slot is copied, and never more than the configuration's array
        // holds.
        for (ZV_U32 k = 0; k < ch.slots && k < sizeof c->idle_pattern; k++)
            zvl_be_store8(ch.block + k, c->idle_pattern[k]);
        // Without a ring, first stays 0, so a CES channel's entry starts with ring word 0 until a
        // bind or ring operation fills it.
        if (!ch.ces_node)
            if (ZV_status s = ZVI_IndRingCreate(&ring, ZVI_RING_TX, q->body.host.ring_slot, nullptr, 0,
                                                ZV_U32{r.mode_word & 1u} << 29, ch.block_offset, 0, &first);
                ZV_ERROR_P(s))
                return fail(s);
        // The device commit wrote these two bits, so they are carried over; everything else in
        // word 2 is built anew.
        const ZV_U32 control = zvl_be_load32(ch.entry + 8) & (ZVI_TRANS_ENTRY_LAST | ZVI_TRANS_ENTRY_EVERY4);
        // Bit 8 marks the entry as running, as ZVI_TransChannelState reads it, and the low six
        // bits hold the slot count: 4 slots with both options 0 give 0x104 plus the kept bits.
        ch.word2 = control | 0x100u | (ch.slots & 0x3Fu) | ZV_U32{c->tx_option} << 6 | ZV_U32{c->tx_high_option & 0xFu}
                                                                                               << 28;
        tch_area_of(r).host.tx.ring = ring.tx;
        tch_ring_kept(chip, ring.tx);
        res.tx_channels[c->multiframe]++;
    } else {
        ch.entry = res.rgpt_area + ZVI_TRANS_ENTRY_BYTES * tsat;
        if (!ch.ces_node) {
            if (ZV_status s = cas ? ZVI_BdRingCreateTransRxCas(chip, *q, r, ch, ring, &first)
                                  : ZVI_IndRingCreate(&ring, ZVI_RING_RX, q->body.host.ring_slot,
                                                      q->body.host.buffer_slot, q->body.host.buffer_pool,
                                                      tch_rx_control(r, ch), 0, 0, &first);
                ZV_ERROR_P(s))
                return fail(s);
            r.host_io.ring = reinterpret_cast<uintptr_t>(ring.rx);
            tch_ring_kept(chip, ring.rx);
        }
        ZV_U32 position = 0;
        // The table run's first position goes into bits 27-31 of word 2, where delete finds it
        // again to free the run.
        if (cas)
            if (ZV_status s = ZVI_CasTableEntrySet(&res.cas, c->multiframe, res.rx_option, ch.slot_map, &position);
                ZV_ERROR_P(s))
                return fail(s);
        ch.rx_cas_frames = static_cast<ZV_U8>((res.rgpt_word >> 16) & 0x1F);
        const ZV_U32 control = zvl_be_load32(ch.entry + 8) & (ZVI_TRANS_ENTRY_LAST | ZVI_TRANS_ENTRY_EVERY4);
        ch.word2 = control | (position & 0x1Fu) << 27 | ch.rx_cas_frames;
        res.rx_channels[c->multiframe]++;
    }
    // Word 3, the slot map, is written as 0 here and filled in by enable, so a channel that is
    // only created names no slots in its entry.
    zvl_be_store32(ch.entry, first);
    zvl_be_store32(ch.entry + 4, 0);
    zvl_be_store32(ch.entry + 8, ch.word2);
    zvl_be_store32(ch.entry + 12, 0);
    tch_ch_of(r) = ch;
    /* The channel's statistics half starts from zero. */
    const ZVI_trans_global *g = ZVI_TransGlobal(chip);
    // Without the CES area there are no counters to clear, and create still succeeds. The block is
    // found as in tch_stats_block; transmit uses its first 16 bytes and receive its last 16.
    if (g && g->ces) {
        const uintptr_t at = g->ces + ZV_U64{c->multiframe} * g->lines * ZVI_TRANS_CES_BYTES +
                             ZV_U64{ch.port} * ZVI_TRANS_CES_BYTES + ZV_U64{tsat} * 32u + (tx ? 0 : 16);
        for (ZV_U32 k = 0; k < 16; k += 4)
            zvl_be_store32(at + k, 0);
    }
    *tag_slot = tag;
    r.state = 0x58000000u | (ZV_U32{d->port_number} + ZVI_PORT_TDI_FIRST) << 8 | ZVI_CH_STATE_EXISTS;
    r.device = device;
    return ZV_OK;
}

/* ---- enable, disable ---- */

ZVI_tdi_trans_device *tch_device_of(const ZVI_channel_record &r) { return ZVI_RegistryDeviceMainTdiTransGet(r.device); }

// Switches a channel on. A transmit channel first counts itself into its TMR entries and then
// writes its entry; a receive channel writes only its entry.
ZV_status ZVI_TransChannelEnable(const ZVI_channel_ref *ref)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_channel_record &r = *ref->record;
    if (!(r.state & ZVI_CH_STATE_EXISTS))
        return zvi::raise(site, ZV_ERR_TRANS_CH_UNINITIALIZED);
    if (r.state & ZVI_CH_STATE_ENABLED)
        return zvi::raise(site, ZV_ERR_TRANS_CH_ALREADY_ACTIVE);
    if (ZVI_ZmuxTransIsDevice(r.device)) {
        if (ZV_status s = ZVI_ZmuxTransChannelEnable(&r, ref->tx); ZV_ERROR_P(s))
            return s;
        r.state |= ZVI_CH_STATE_ENABLED;
        return ZV_OK;
    }
    ZVI_tdi_trans_device *d = tch_device_of(r);
    if (!d)
        return zvi::raise(site, ZV_ERR_DEVICE);
    ZVI_trans_ch &c = tch_ch_of(r);
    ZV_U32 word2 = tch_w2(c);
    if (ref->tx) {
        ZVI_tdi_port_record *p = ZVI_TdiPortRecord(ref->chip, d->port_number + ZVI_PORT_TDI_FIRST);
        if (!p)
            return zvi::raise(site, ZV_ERR_PORT);
        const bool mark = d->tx_cas || (d->rx_cas && !d->rx_cas34);
        ZV_status s = ZV_OK;
        tch_each_node(*d, c, [&](ZVI_tmr_info &n) {
            ZVI_tmr_entry &t = p->tmr[n.tmr];
            // Only the first user of a TMR entry writes it; later channels raise the count alone,
            // and disable relies on that count to find the last user.
            if (n.uses == 0 && t.protocol == ZVI_TDI_PROTO_TRANS) {
                if (mark)
                    t.flags |= kTmrCasField;
                if (!ZV_ERROR_P(s))
                    s = ZVI_HwTdiWriteTmrSlot(ref->chip, d->port_number, p, n.tmr);
            }
            n.uses++;
        });
        if (ZV_ERROR_P(s))
            return s;
        if (c.ces_node && (word2 & 0x400u))
            word2 |= 0x800u;
    } else {
        word2 = (word2 & ~0x1Fu) | c.rx_cas_frames | 0x800u;
    }
    zvl_be_store32(c.entry + 8, word2);
    // Word 2 goes first and the slot map last, so the entry's controls are in place once it names
    // slots.
    zvl_be_store32(c.entry + 12, c.slot_map);
    r.state |= ZVI_CH_STATE_ENABLED;
    return ZV_OK;
}

// Clears the slot map, counts a transmit channel out of its TMR entries, then asks the firmware to
// let the entry go and waits. If that fails, the first two steps are undone and the channel stays
// enabled.
ZV_status ZVI_TransChannelDisable(const ZVI_channel_ref *ref)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_channel_record &r = *ref->record;
    if (!(r.state & ZVI_CH_STATE_EXISTS))
        return zvi::raise(site, ZV_ERR_TRANS_CH_UNINITIALIZED);
    if (!(r.state & ZVI_CH_STATE_ENABLED))
        return zvi::raise(site, ZV_ERR_TRANS_CH_NOT_ACTIVE);
    if (ZVI_ZmuxTransIsDevice(r.device)) {
        if (ZV_status s = ZVI_ZmuxTransChannelDisable(&r, ref->tx); ZV_ERROR_P(s))
            return s;
        r.state &= ~ZVI_CH_STATE_ENABLED;
        return ZV_OK;
    }
    ZVI_tdi_trans_device *d = tch_device_of(r);
    if (!d)
        return zvi::raise(site, ZV_ERR_DEVICE);
    ZVI_trans_ch &c = tch_ch_of(r);
    ZVI_tdi_port_record *p = ZVI_TdiPortRecord(ref->chip, d->port_number + ZVI_PORT_TDI_FIRST);
    if (ref->tx && !p)
        return zvi::raise(site, ZV_ERR_PORT);
    // This copy must be taken before any flag changes, since the undo path restores TMR entries
    // from it. The empty record serves receive channels without a port record, which never use it.
    const ZVI_tdi_port_record saved = p ? *p : ZVI_tdi_port_record{};
    zvl_be_store32(c.entry + 12, 0);
    /* the TMR entries whose last user this channel is go off */
    const auto switch_entries = [&](bool off) {
        tch_each_node(*d, c, [&](ZVI_tmr_info &n) {
            if (off) {
                if (n.uses > 0 && --n.uses == 0) {
                    p->tmr[n.tmr].flags = static_cast<ZV_U8>(p->tmr[n.tmr].flags & ~kTmrCasOff);
                    p->tmr[n.tmr].protocol = ZVI_TDI_PROTO_TRANS;
                    ZVI_HwTdiWriteTmrSlot(ref->chip, d->port_number, p, n.tmr);
                }
            } else {
                // Mirrors the switching off: only an entry whose count had dropped to 0 is written
                // back.
                if (n.uses++ == 0) {
                    p->tmr[n.tmr] = saved.tmr[n.tmr];
                    ZVI_HwTdiWriteTmrSlot(ref->chip, d->port_number, p, n.tmr);
                }
            }
        });
    };
    if (ref->tx)
        switch_entries(true);
    /* The firmware clears the request once it has let the entry go. */
    const ZVI_memory_map *map = ZVI_MemoryMapGet(ref->chip);
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(map, kChEntryVbus);
    // Turns the entry's host address into its address on the channel-entry bus; adding 8 points at
    // word 2, the word polled below.
    const ZV_U32 address = static_cast<ZV_U32>(c.entry - ZVI_MemoryOffsetOfVirtualBus(map, kChEntryVbus)) + 8;
    ZV_status s = ZVI_ZmmAtomicBitSet(ref->chip, bus, kDisableBit, address);
    // At most 100001 waits. The test after the loop decides the outcome, so a request cleared
    // during the last wait still counts as success.
    for (ZV_U32 k = 0; !ZV_ERROR_P(s) && (tch_w2(c) & kDisableRequest) && k < kDisableWaits; k++)
        ZVL_Delay(kDisableWaitUs);
    if (!ZV_ERROR_P(s) && (tch_w2(c) & kDisableRequest))
        s = zvi::raise(site, ZV_ERR_CH_NOT_DISABLED_BY_DPS);
    if (ZV_ERROR_P(s)) {
        /* The channel stays enabled: its slot map, counts and TMR entries back. */
        zvl_be_store32(c.entry + 12, c.slot_map);
        if (ref->tx)
            switch_entries(false);
        return s;
    }
    r.state &= ~ZVI_CH_STATE_ENABLED;
    return ZV_OK;
}

/* ---- modify, delete ---- */

ZV_status ZVI_TransChannelModify(const ZVI_channel_ref *ref, ZV_U32 command, void *config)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_channel_record &r = *ref->record;
    const auto *c = static_cast<const ZV_ch_trans *>(config);
    if (!c)
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (ZVI_ZmuxTransIsDevice(r.device))
        return ZVI_ZmuxTransChannelModify(&r, ref->tx, command, config);
    ZVI_tdi_trans_device *d = tch_device_of(r);
    if (!d)
        return zvi::raise(site, ZV_ERR_DEVICE);
    ZVI_trans_ch &ch = tch_ch_of(r);
    if (!ref->tx) {
        if (!(command & ZV_TRANS_CH_MODIFY_RX_BUFFER))
            return zvi::raise(site, ZV_ERR_CH_MOD_INVALID_COMMAND);
        const ZVI_qnode_record *q = ZVI_RegistryQnodeGet(r.qnode);
        if (!q)
            return zvi::raise(site, ZV_ERR_QNODE);
        // Sizing works on a copy, so a refused size leaves the live channel as it was.
        ZVI_trans_ch next = ch;
        if (ZV_status s = tch_rx_sizes(site, *d, *q, ch.slots, c->rx_buffer_size, ch.cas_bytes != 0, next.buffer_size,
                                   next.cas_bytes, next.frames_per_buffer);
            ZV_ERROR_P(s))
            return s;
        ch = next;
        if (!ch.ces_node && q->kind == kQnodeHost) {
            // Word 0 of the entry holds the ring's first descriptor, so the existing ring is
            // rewritten in place.
            const ZV_U32 first = zvl_be_load32(ch.entry);
            tch_rx_ring_controls(ref->chip, *q, first, ch, tch_rx_control(r, ch));
            zvl_be_store32(ch.entry + 4, 0);
            zvl_be_store32(ch.entry + 8, tch_w2(ch));
        }
        return ZV_OK;
    }
    // Starts from the live word so that bits set since create, by enable or the firmware, survive
    // the change.
    ZV_U32 word = tch_w2(ch);
    if (command & ZV_TRANS_CH_MODIFY_TX_OPTION)
        word = (word & ~0x40u) | (ZV_U32{c->tx_option} & 1u) << 6;
    if (command & ZV_TRANS_CH_MODIFY_TX_HIGH)
        word = (word & 0x0FFFFFFFu) | ZV_U32{c->tx_high_option & 0xFu} << 28 | 0x08000000u;
    if (command & ZV_TRANS_CH_MODIFY_IDLE)
        for (ZV_U32 k = 0; k < ch.slots && k < sizeof c->idle_pattern; k++)
            zvl_be_store8(ch.block + k, c->idle_pattern[k]);
    ch.word2 = word;
    zvl_be_store32(ch.entry + 8, word);
    return ZV_OK;
}

ZV_status ZVI_TransChannelDelete(const ZVI_channel_ref *ref)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_channel_record &r = *ref->record;
    if (r.state & ZVI_CH_STATE_ENABLED)
        return zvi::raise(site, ZV_ERR_CH_NOT_DISABLED);
    if (ZVI_ZmuxTransIsDevice(r.device)) {
        /* no ring and no pool entry: the entries stay the device's */
        if (ZV_status s = ZVI_ZmuxTransChannelDelete(&r); ZV_ERROR_P(s))
            return s;
        r.state &= ~ZVI_CH_STATE_EXISTS;
        return ZV_OK;
    }
    ZVI_tdi_trans_device *d = tch_device_of(r);
    if (!d)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZVI_trans_ch &c = tch_ch_of(r);
    ZVI_trans_area &a = tch_area_of(r);
    if (!c.ces_node) {
        ZVI_ind_ring ring{};
        if (ref->tx) {
            ring.tx = a.host.tx.ring;
            a.host.tx.ring = nullptr;
        } else {
            ring.rx = reinterpret_cast<ZVI_host_rx_ring *>(r.host_io.ring);
            r.host_io.ring = 0;
        }
        tch_ring_gone(ref->chip, ref->tx ? static_cast<void *>(ring.tx) : static_cast<void *>(ring.rx));
        ZVI_IndRingDelete(&ring, ref->tx ? ZVI_RING_TX : ZVI_RING_RX);
    }
    ZVI_tdi_trans_resources &res = d->res;
    // Must run before word 2 is cleared below, because the run's position is read from its bits
    // 27-31. Create took the run under the same condition.
    if (!ref->tx && tch_rx_cas_in_buffer(*d))
        ZVI_CasTableEntryClear(&res.cas, c.multiframe, tch_w2(c) >> 27);
    const ZV_U32 keep = tch_w2(c) & (ZVI_TRANS_ENTRY_LAST | ZVI_TRANS_ENTRY_EVERY4);
    zvl_be_store32(c.entry, 0);
    zvl_be_store32(c.entry + 4, 0);
    zvl_be_store32(c.entry + 8, keep);
    zvl_be_store32(c.entry + 12, 0);
    ZVI_trans_tsat_pool &pool = (ref->tx ? res.tx_pool : res.rx_pool)[c.multiframe];
    if (ZV_status s = ZVI_TransTsatFree(&pool, c.tsat); ZV_ERROR_P(s))
        return s;
    // For an unstructured device, this count reaching 0 is what lets create accept a new channel
    // in this multiframe.
    ZV_U32 &count = (ref->tx ? res.tx_channels : res.rx_channels)[c.multiframe];
    if (count > 0)
        count--;
    r.state &= ~ZVI_CH_STATE_EXISTS;
    return ZV_OK;
}

/* ---- statistics ---- */

uintptr_t tch_stats_block(ZV_U32 chip, const ZVI_trans_ch &c)
{
    const ZVI_trans_global *g = ZVI_TransGlobal(chip);
    if (!g || !g->ces)
        return 0;
    // Blocks are 32 bytes per entry in a 1024-byte area per line, with one set of lines per
    // multiframe. With 8 lines, multiframe 1, port 2 and tsat 3 give 8192 + 2048 + 96 = 10336.
    return g->ces + ZV_U64{c.multiframe} * g->lines * ZVI_TRANS_CES_BYTES + ZV_U64{c.port} * ZVI_TRANS_CES_BYTES +
           ZV_U64{c.tsat} * 32u;
}

/* A TDM-port channel's counters, from its block of the CES statistics area, folded into the caller's record. */
ZV_status ZVI_TdiTransChannelStatistics(ZV_U32 chip, bool tx, void *out, const ZVI_trans_ch &c)
{
    const uintptr_t b = tch_stats_block(chip, c);
    if (b == 0)
        return zvi::raise(ZVI_SITE, ZV_ERR_ZDRV);
    if (tx) {
        auto &s = *static_cast<ZV_stats_trans_tx *>(out);
        // Transmit counters lie at 8 (32 bits) and 14 (16 bits) of the block; the receive counter
        // at 30 is in the second half, the part a receive reset clears.
        zvi::counter_fold32(s.counter[0], zvl_be_load32(b + 8));
        zvi::counter_fold16(s.counter[1], zvl_be_load16(b + 14));
    } else {
        zvi::counter_fold16(static_cast<ZV_stats_trans_rx *>(out)->counter[0], zvl_be_load16(b + 30));
    }
    return ZV_OK;
}

ZV_status ZVI_TransChannelStatistics(const ZVI_channel_ref *ref, void *out)
{
    const zvi::Site site = ZVI_SITE;
    if (!out)
        return zvi::raise(site, ZV_ERR_STATISTICS);
    ZVI_channel_record &r = *ref->record;
    if (!(r.state & ZVI_CH_STATE_EXISTS))
        return zvi::raise(site, ZV_ERR_TRANS_CH_UNINITIALIZED);
    if (ZVI_ZmuxTransIsDevice(r.device))
        return ref->tx ? ZVI_ZmuxTransChannelTxStats(r.device, out) : ZVI_ZmuxTransChannelRxStats(r.device, out);
    return ZVI_TdiTransChannelStatistics(ref->chip, ref->tx != 0, out, tch_ch_of(r));
}

ZVI_channel_record *tch_record_of(const zvi::ChipContext &c, ZV_handle h);

ZV_status ZVI_ClearTransChannelStats(const ZVI_channel_ref *ref, ZV_U32)
{
    /* the generic reset hands the handle alone */
    const zvi::ChipContext chip = zvi::ChipContext::of(ref->chip);
    // ref->record may be null on this path, so the record is then looked up from the handle.
    ZVI_channel_record *found = ref->record ? ref->record : chip ? tch_record_of(chip, ref->handle) : nullptr;
    if (!found)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_channel_record &r = *found;
    if (!(r.state & ZVI_CH_STATE_EXISTS))
        return ZVI_ERROR(ZV_ERR_TRANS_CH_UNINITIALIZED);
    if (ZVI_ZmuxTransIsDevice(r.device)) {
        const ZVI_zmux_trans_device *d = ZVI_RegistryZmuxTransDeviceGetMain(r.device);
        return ref->tx ? ZVI_ZmuxTransChanneCeslTxStats(d) : ZVI_ZmuxTransChanneCeslRxStats(d);
    }
    const uintptr_t b = tch_stats_block(ref->chip, tch_ch_of(r));
    if (b == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    for (ZV_U32 k = 0; k < 16; k += 4)
        zvl_be_store32(b + (ref->tx ? 0 : 16) + k, 0);
    return ZV_OK;
}

ZV_U32 tch_is_disabled(const ZVI_channel_ref *ref, ZV_U32 *, ZV_U32 *)
{
    // Answers from the driver's state alone: 1 unless ENABLED is set. The two output words are not
    // written.
    return (ref->record->state & ZVI_CH_STATE_ENABLED) ? 0 : 1;
}

/* The record of a channel handle on its chip; NULL for none. */
ZVI_channel_record *tch_record_of(const zvi::ChipContext &c, ZV_handle h)
{
    const bool tx = zvi::handle_class(h) == ZVI_HANDLE_TX_CHANNEL;
    const ZVI_channel_block &b = tx ? c.block().tx_channels : c.block().rx_channels;
    const ZV_U32 i = zvi::handle_index(h);
    return b.slots && i < b.count ? &b.slots[i].record : nullptr;
}

} // namespace

ZV_status ZVI_TransChannelRecordTake(const zvi::Site &site, ZV_handle device, ZV_U32 direction, ZV_U32 type,
                                     ZV_handle *out, ZVI_channel_record **record, ZV_U32 **tag)
{
    ZVI_channel_block *block = nullptr;
    const ZV_handle h = ZVI_ChannelAllocate(device, ZVI_CH_HIER_NONE, static_cast<ZV_U16>(direction),
                                            static_cast<ZV_U16>(type), &block);
    // The allocator returns either a handle or an error status in the same value.
    if (ZV_ERROR_P(h))
        return h;
    const ZV_U32 index = zvi::handle_index(h);
    if (!block || !block->slots || index >= block->count)
        return zvi::raise(site, ZV_ERR_HANDLE);
    *out = h;
    ZVI_channel_slot &slot = block->slots[index];
    ZVI_channel_record &r = slot.record;
    // Clearing gives every field of the protocol area a known zero start, among them the ring
    // pointer, whatever the slot held before.
    std::memset(r.protocol, 0, sizeof r.protocol);
    r.handle = h;
    r.device = device;
    *record = &r;
    *tag = &slot.tag;
    return ZV_OK;
}

extern "C" {

// One row serves both TDM and ZMUX devices; the operations branch on ZVI_ZmuxTransIsDevice.
const ZVI_channel_family ZVI_TransChannelFamily = {
    .name = "transparent",
    .types = ZVI_TYPE_BIT(ZVI_CH_TRANS),
    .flags = ZVI_CHANNEL_FAMILY_ANY_DEVICE,
    .create = ZVI_TransChannelCreate,
    .enable = ZVI_TransChannelEnable,
    .disable = ZVI_TransChannelDisable,
    .modify = ZVI_TransChannelModify,
    .remove = ZVI_TransChannelDelete,
    .statistics = ZVI_TransChannelStatistics,
    .statistics_reset = ZVI_ClearTransChannelStats,
    .qdepth = nullptr,
    .move = nullptr,
    .is_disabled = tch_is_disabled,
    .l2iwt = nullptr,
    .sw_queue_force = nullptr,
    .host_send = nullptr,
    .host_receive = nullptr,
    .named = nullptr,
};

ZV_status ZV_TransChannelGetSlots(ZV_handle channel, ZV_U32 *slots, ZV_U32 *slot_map)
{
    const zvi::Site site = ZVI_SITE;
    const ZV_U32 cls = zvi::handle_class(channel), sub = zvi::handle_subtype(channel);
    // Both the transparent and the PWE3 transparent subtype pass; they keep their slots in
    // different layouts and part ways below.
    if ((cls != ZVI_HANDLE_RX_CHANNEL && cls != ZVI_HANDLE_TX_CHANNEL) || (sub != ZVI_CH_TRANS && sub != ZVI_CH_PWE3_TRANS))
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (!slots || !slot_map)
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    /* the life-cycle state answers before any chip is known */
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(channel), zvi::state_first);
    if (!call)
        return call.status();
    ZVI_channel_record *r = tch_record_of(call.chip(), channel);
    if (!r)
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (!(r->state & ZVI_CH_STATE_EXISTS))
        return zvi::raise(site, ZV_ERR_TRANS_CH_UNINITIALIZED);
    if (sub == ZVI_CH_PWE3_TRANS) {
        /* a PWE3 channel keeps its slots in its own protocol area */
        const ZVI_trans_pwe3_channel *pw = ZVI_TransPwe3Context(r);
        if (!pw)
            return zvi::raise(site, ZV_ERR_TRANS_CH_UNINITIALIZED);
        *slots = pw->num_slots;
        *slot_map = (pw->flags & ZVI_PWE3_TDI) ? pw->slot_map : 0;
        return ZV_OK;
    }
    if (const ZVI_zmux_trans_ch *z = ZVI_ZmuxTransChannelPart(r)) {
        /* the whole line: the framer places the slots, no map */
        *slots = z->slots;
        *slot_map = 0;
        return ZV_OK;
    }
    const ZVI_trans_ch &c = tch_ch_of(*r);
    *slots = c.slots;
    *slot_map = c.slot_map;
    return ZV_OK;
}

ZV_status ZVI_TransChannelState(ZV_handle channel, ZV_U32 *state)
{
    *state = 0;
    if (zvi::handle_class(channel) == ZVI_HANDLE_RX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(channel));
    ZVI_channel_record *r = c ? tch_record_of(c, channel) : nullptr;
    if (!r || !(r->state & ZVI_CH_STATE_EXISTS))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (ZVI_ZmuxTransIsDevice(r->device))
        return ZVI_ZmuxTransChannelState(r, state);
    if (tch_w2(tch_ch_of(*r)) & 0x100u)
        *state = 2;
    return ZV_OK;
}

void ZVI_TransChannelsRelease(ZV_U32 chip)
{
    if (chip >= ZVI_CHIPS_MAX)
        return;
    for (void *ring : g_rings[chip])
        std::free(ring);
    g_rings[chip].clear();
}

ZV_status ZVI_TransEventChannel(ZV_U32 chip, ZV_U32 port, ZV_U32 tx, ZV_U32 tsat, ZV_U32, ZV_U32 *index)
{
    ZVI_tdi_trans_device *d = ZVI_RegistryDeviceTransGet(chip, ZVI_DEVICE_TDI_TRANS + port);
    if (!d)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    const ZVI_trans_tsat_pool *pools = tx ? d->res.tx_pool : d->res.rx_pool;
    for (ZV_U32 m = 0; m < ZVI_TRANS_MULTIFRAMES; m++) {
        const ZVI_trans_tsat_pool &p = pools[m];
        // The low byte must be non-zero, or a free entry would be reported as a channel. With
        // first 8 and count 4, tsat 10 reads word 2.
        if (p.words && tsat >= p.first && tsat - p.first < p.count && (p.words[tsat - p.first] & 0xFF)) {
            *index = p.words[tsat - p.first] >> 8;
            return ZV_OK;
        }
    }
    return ZVI_ERROR(ZV_ERR_DEVICE);
}

ZV_status ZVI_TransTdiCes(ZVI_channel_record *r, ZV_U32 tx, ZV_U32 op, ZVI_trans_ces_view *v)
{
    ZVI_tdi_trans_device *d = r ? tch_device_of(*r) : nullptr;
    if (!d || !v)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    ZVI_trans_ch &c = tch_ch_of(*r);
    if (!c.entry)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    switch (op) {
    case ZVI_TRANS_CES_READ: {
        const bool cas = tx ? d->tx_cas != 0 : tch_rx_cas_in_buffer(*d);
        v->zmux = 0;
        v->line = c.port;
        v->unframed = d->res.unframed ? 1u : 0u;
        v->slots = c.slots;
        /* slot k is bit 31 - k of the map */
        ZV_U32 first = 0;
        // For map 0x00F00000 the search stops at 8; an empty map runs to 32 and is reported as 0.
        while (first < 32 && !(c.slot_map & (0x80000000u >> first)))
            first++;
        v->first_slot = first < 32 ? first : 0u;
        v->cas = cas ? 1u : 0u;
        // Both directions read the frame count from the receive global word; without CAS it is 1.
        v->frames = cas ? (d->res.rgpt_word >> 16) & 0x1Fu : 1u;
        v->per_structure = tx ? 1u : c.frames_per_buffer;
        v->cas_bytes = tx ? 0u : c.cas_bytes;
        v->bytes_per_bd = tx ? c.slots : c.buffer_size;
        v->slot_word = tx ? c.block_offset : 0u;
        v->tx_control = c.word2;
        v->ring = zvl_be_load32(c.entry);
        return ZV_OK;
    }
    // The record's copy and the live entry are changed separately, so bits that only the live word
    // holds are kept in it and do not enter the copy.
    case ZVI_TRANS_CES_BIND:
    case ZVI_TRANS_CES_CONTROL:
        c.word2 = (c.word2 & ~v->control_clear) | v->control_set;
        if (op == ZVI_TRANS_CES_BIND)
            zvl_be_store32(c.entry, v->ring);
        zvl_be_store32(c.entry + 8, (tch_w2(c) & ~v->control_clear) | v->control_set);
        return ZV_OK;
    case ZVI_TRANS_CES_RING:
        zvl_be_store32(c.entry, v->ring);
        zvl_be_store32(c.entry + 4, 0);
        // Here word 2 is written whole from the record's copy, so it carries the last bind or
        // control change.
        zvl_be_store32(c.entry + 8, c.word2);
        return ZV_OK;
    default:
        return ZVI_ERROR(ZV_ERR_CONFIG);
    }
}

} // extern "C"
