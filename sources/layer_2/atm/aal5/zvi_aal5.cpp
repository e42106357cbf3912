// AAL5 channels: the creator, the receive and transmit channel parameter
// entries, the PCE binding bit and the transmit-underrun test.
#define ZVI_SOURCE "../sources/layer_2/atm/aal5/zvi_aal5"
#include "core/zvi_status.h"

#include <string.h>

#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "hardware/zelvane3/zvi_hw_upi.h"
#include "layer_2/packet/core/zvi_packet.h"
#include "layer_2/atm/core/zvi_atm_channel.h"
#include "layer_2/atm/core/zvi_atm_ftd.h"
#include "layer_2/atm/core/zvi_atm_lookup.h"
#include "layer_2/atm/core/zvi_atm_ras.h"
#include "layer_2/atm/core/zvi_atm_shaping.h"

namespace cpt = zvi::atm_cpt;

namespace {

constexpr ZV_U32 kMaxSdu = 65528;       /* SDU + 7 still fits 16 bits */
constexpr ZV_U32 kDefaultVpiBit = 0x8000u;
constexpr ZV_U32 kRxMode = 0x0590u;
constexpr ZV_U32 kTxMode = 0x0500u;
constexpr ZV_U32 kCell = 48;

/* The statistics field of a mode half-word: the mode << 3, or bit 3 alone for bytes. */
ZV_U32 stats_field(ZV_U32 mode) { return mode == ZV_AAL5_STATS_BYTES ? 8u : mode << 3; }

uintptr_t entry_of(const ZVI_atm_table &t, ZV_U32 index) { return t.host ? t.host + uintptr_t{index} * cpt::kEntryBytes : 0; }

/* A receive channel's 16-byte L2IWT entry; 0 without the table. */
constexpr ZV_U32 kL2iwtBytes = 16, kL2iwtBufferSize = 8;
uintptr_t l2iwt_of(const ZVI_atm_record &atm, ZV_U32 index)
{
    return atm.l2iwt.host ? atm.l2iwt.host + uintptr_t{index} * kL2iwtBytes : 0;
}

// Set in the control word of a packet channel's transmit entry when packet_flag() reports the
// chip's flag.
constexpr ZV_U32 kPacketFlag = 1u << 21;
constexpr ZV_U32 kPerPhyFmuMode = 13;

/* Bit 0 of the packet layer's flag word: the first word of its global
   record, the four UPI port flag bytes read as one big-endian word. */
bool packet_flag(ZV_U32 chip)
{
    // The word is big-endian, so its bit 0 is bit 0 of the last port's byte. A chip without a
    // packet global record counts as flag clear.
    const ZVI_packet_global *g = zvi::find<zvi::slot::PacketGlobal>(chip);
    return g && (g->upi_flags[ZVI_PKT_UPI_PORTS - 1] & 1u) != 0;
}

/* A device of a per-PHY UPI port (mode 13) whose transmit queues are FMU
   FIFOs: its entry is fed by the FMU. */
bool fmu_fed(const ZVI_atm_create &c)
{
    const ZVI_atm_device *d = c.device;
    if (!d || d->port_kind != ZVI_ATM_PORT_KIND_UPI)
        return false;
    // The port record is looked up only once the device is known to sit on a UPI port, because
    // port_index is read here as a UPI port number.
    const ZVI_upi_port_record *r = zvi::port_record<ZVI_upi_port_record>(c.chip, d->port_index);
    return r && r->head.upi_mode == kPerPhyFmuMode && r->fmu_tq != 0;
}

} // namespace

extern "C" {

// Creates one AAL5 channel in either direction. The configuration is checked first, then
// ZVI_AtmChannelAllocate runs, and only after it succeeds is the context filled and the parameter
// entry written by ZVI_Aal5CreateRcpt or ZVI_Aal5CreateTcpt. Both of those read the context's mode
// word, so it has to be complete in the bits they use before they are called.
ZV_status ZVI_Aal5ChannelCreate(ZVI_atm_create *c, ZV_ch_aal5 *config)
{
    ZVI_atm_ch_params &p = *c->params;
    // Direction 1 is transmit; any other value takes the receive path.
    const bool tx = c->direction == 1;
    /* 1. */
    if (!c->atm)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (config->interrupt_mode > 1)
        return ZVI_ERROR(ZV_ERR_INTPERIOD_NOT_ALLOWED);
    if (config->stats_mode > ZV_AAL5_STATS_BYTES)
        return ZVI_ERROR(ZV_ERR_INVALID_STAT_MODE);
    // The limit applies to receive only, since the transmit path does not use max_sdu.
    if (!tx && config->max_sdu > kMaxSdu)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    /* 2. The default-channel bit is the G.999 device's; a plain device refuses it. */
    ZV_U32 default_channel = 0;
    if (config->vpi & kDefaultVpiBit) {
        // The bit is cleared in the caller's own configuration, so every later use of vpi here
        // sees the bare number. A vpi of 0x8000 with vci 0 becomes 0 and selects the default
        // channel; 0x8001 leaves 1 and is refused.
        config->vpi = static_cast<ZV_U16>(config->vpi & ~kDefaultVpiBit);
        if (config->vpi != 0 || config->vci != 0)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        default_channel = 1;
    }
    /* 3. */
    if (default_channel && !c->g999)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    /* 4. */
    if (config->stats_mode != 0 && !(c->atm->modes & (tx ? ZVI_ATM_MODE_TX_STATS : ZVI_ATM_MODE_RX_STATS)))
        return ZVI_ERROR(ZV_ERR_ATM_STAT_DISABLE);
    if (!tx && default_channel)
        return ZVI_ERROR(ZV_ERR_CONFIG); /* a default channel transmits only */
    p.mq_queue = config->mq_queue;
    p.mq_weight = config->mq_weight;
    if (ZV_status s = ZVI_AtmChannelAllocate(c, config->pq_block, config->pq_index, config->mq_block); ZV_ERROR_P(s))
        return s;
    /* 5. */
    ZVI_atm_channel &ctx = *c->context;
    p.vpi = config->vpi;
    p.vci = config->vci;
    // Bit 0 is mode_bit, bit 1 the interrupt mode, bits 4-5 the descriptor bus, bits 6-7 the
    // buffer bus, bits 8-9 the queue node option and bit 11 the interworking mode. Descriptor bus
    // 1, buffer bus 2 and interrupt mode 1 alone give 0x10 + 0x80 + 0x02 = 0x92. Bit 10 is added
    // further down for receive channels.
    ctx.mode_word = static_cast<ZV_U16>((p.descriptor_bus & 3u) << 4 | (p.buffer_bus & 3u) << 6 |
                                        (config->mode_bit & 1u) | (p.qnode_option & 3u) << 8 |
                                        (config->iw_mode & 1u) << 11 | (config->interrupt_mode & 1u) << 1);
    ctx.protocol_word = ZVI_ATM_PROTO_AAL5 << ZVI_ATM_PW_PROTOCOL_SHIFT;
    if (config->stats_mode != 0)
        ctx.protocol_word |= ZVI_ATM_PW_STATS;
    // Byte statistics set this bit on top of ZVI_ATM_PW_STATS, so a test of the general bit covers
    // both kinds.
    if (config->stats_mode == ZV_AAL5_STATS_BYTES)
        ctx.protocol_word |= ZVI_ATM_PW_BYTE_STATS;
    ctx.converted = c->converted;
    ctx.g999_default = default_channel;
    ZV_status s = ZV_OK;
    if (tx) {
        /* 6. */
        ZV_U8 header[12];
        memcpy(header, config->ext_header, sizeof config->ext_header);
        // The last two bytes carry the lookup value, high byte first: 0x1234 is stored as 0x12,
        // 0x34. They are written after the copy so that the copy cannot overwrite them.
        header[10] = static_cast<ZV_U8>(config->lookup_value >> 8);
        header[11] = static_cast<ZV_U8>(config->lookup_value);
        ZVI_AtmExtHeaderCopy(c->atm, p.index, header);
        p.shaping_type = config->shaping_type;
        p.shaping = config->shaping;
        p.mq_shaping = config->mq_shaping;
        // The VPI starts at bit 20 and the VCI at bit 4, leaving the low four bits of the cell
        // header zero. VPI 1 with VCI 32 gives 0x00100200. It must be set before
        // ZVI_Aal5CreateTcpt, which may store it in the entry.
        p.cell_header = (ZV_U32{config->vpi} << 16 | config->vci) << 4;
        // ZVI_Aal5CreateTcpt reads the queue node's body as the kind that iw_mode implies, without
        // a null check of its own outside the G.999 case. This test is what makes that reading
        // valid.
        const ZV_U32 needed = config->iw_mode == 1 ? ZVI_QNODE_KIND_IW : ZVI_QNODE_KIND_HOST;
        if (c->qnode_kind != needed || !c->qnode)
            return ZVI_ERROR(ZV_ERR_QNODE);
        // A channel of a packet-scheduled device gets no entry in the transmit table here. For the
        // others a failure is kept in s, and the remaining parameters are still filled in before
        // it is returned.
        if (!c->packet)
            s = ZVI_Aal5CreateTcpt(c, entry_of(c->atm->tcpt, p.index), config);
        // The type decides how the untyped shaping pointer is read: the peak rate for CBR, the
        // sustained rate for VBR. With another type, or no shaping, saved_rate is left as it was.
        if (config->shaping && config->shaping_type == ZV_ATM_SHAPING_CBR)
            ctx.saved_rate = static_cast<const ZV_atm_shaping_pcr *>(config->shaping)->pcr;
        else if (config->shaping && config->shaping_type == ZV_ATM_SHAPING_VBR)
            ctx.saved_rate = static_cast<const ZV_atm_shaping_scr *>(config->shaping)->scr;
        p.calendar_selector = config->calendar_selector;
        p.tq = config->tq;
        p.cps_mode = ZVI_CPS_COMPUTED;
        p.no_auto_deactivate = 0;
        p.hier_group = config->hier_group;
        ctx.aal_option = ZV_U32{config->tx_option} << 16;
    } else {
        /* 7. */
        ctx.mode_word = static_cast<ZV_U16>(ctx.mode_word | (c->option & 1u) << 10);
        s = ZVI_Aal5CreateRcpt(c, config, config->max_sdu + 7u);
        p.lookup_value = config->lookup_value;
        // The low half is the SDU limit plus 7 and the timestamp option starts at bit 17. An SDU
        // of 1500 with ras_timestamp 1 gives 1507 + 0x20000 = 0x205E3.
        ctx.aal_option = ((config->max_sdu + 7u) & 0xFFFFu) + ZV_U32{config->ras_timestamp} * 0x20000u;
    }
    return s;
}

// Writes the receive entry of the channel at p.index. The max_sdu argument already includes the
// extra 7 bytes, unlike the field of the same name in config. The table and buffer size are
// checked before a ring is created, so those refusals leave nothing behind.
ZV_status ZVI_Aal5CreateRcpt(ZVI_atm_create *c, const ZV_ch_aal5 *config, ZV_U32 max_sdu)
{
    ZVI_atm_ch_params &p = *c->params;
    ZVI_atm_channel &ctx = *c->context;
    const uintptr_t e = entry_of(c->atm->rcpt, p.index);
    if (!e)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZVI_qnode_record *n = c->qnode;
    ZV_U32 size = 0;
    if (n && c->qnode_kind == ZVI_QNODE_KIND_HOST)
        size = n->body.host.data_size;
    else if (n && c->qnode_kind == ZVI_QNODE_KIND_TWO_POOL)
        size = n->body.two_pool.data_size;
    // A missing queue node, or one of another kind, leaves size at 0 and ends here too.
    if (size < kCell)
        return ZVI_ERROR(ZV_ERR_BUFFER_SIZE_LESS_THAN_48);
    // Only a host queue node gets a ring; with a two-pool node the entry's ring word stays 0.
    ZV_U32 ring = 0;
    if (n && c->qnode_kind == ZVI_QNODE_KIND_HOST) {
        if (ZV_status s = ZVI_IndRingCreate(&ctx.ring, ZVI_RING_RX, n->body.host.ring_slot, n->body.host.buffer_slot,
                                            n->body.host.buffer_pool, ZV_U32{ctx.mode_word & 1u} << 29, 0, 0, &ring);
            ZV_ERROR_P(s))
            return s;
        c->record->host_io.ring = reinterpret_cast<uintptr_t>(ctx.ring.rx);
    }
    const ZV_U32 stats = config->stats_mode;
    /* Scanned by the port id the channel's state word keeps (a group
       channel's is the group's own). */
    const ZV_U32 scanned =
        (c->atm->modes & ZVI_ATM_MODE_TIMEOUT_TIMER) && ZVI_RasTimeoutPortScanned(c->chip, c->port_id) ? 1u << 17 : 0u;
    cpt::Word0::store(e, 0xFFFFFFFFu);
    cpt::Word4::store(e, 0);
    // Byte statistics are marked by bit 6 in this control word, but by bit 19 in the transmit
    // entry's.
    cpt::Control::store(e, 0x80000000u | (config->iw_mode & 3u) << 22 | (config->ras_timestamp & 3u) << 20 | scanned |
                          (stats == ZV_AAL5_STATS_BYTES ? 0x40u : 0u) | (p.buffer_bus & 3u) << 2 |
                          (p.descriptor_bus & 3u));
    cpt::Word12::store(e, 0);
    cpt::Word16::store(e, ring);
    cpt::Word20::store(e, 0);
    cpt::Mode::store(e, cpt::Mode::pack(cpt::Mode::half(kRxMode | p.qnode_option | (config->interrupt_mode & 1u) << 6 |
                                         stats_field(stats) | (c->option & 1u) << 2)));
    // The buffer size is rounded down to whole 48-byte cells: 2048 / 48 is 42, so 2016 is stored.
    // The check above guarantees at least one cell.
    cpt::Word28::store(e, cpt::Word28::pack(cpt::Word28::high(max_sdu), cpt::Word28::low(size / kCell * kCell)));
    /* An interworking binding of the channel takes its buffer size from here. */
    if (const uintptr_t l = l2iwt_of(*c->atm, p.index))
        zvl_be_store16(l + kL2iwtBufferSize, static_cast<ZV_U16>(size / kCell * kCell));
    return ZV_OK;
}

// Writes a transmit entry at the address the caller gives. Word 16 depends on the kind of channel:
// 0 for G.999, a descriptor from the free-buffer memory for interworking, otherwise the word
// returned for a new transmit ring. All fields are collected in control, mode and buffer first, so
// a failed allocation returns before the entry is touched.
ZV_status ZVI_Aal5CreateTcpt(ZVI_atm_create *c, uintptr_t e, const ZV_ch_aal5 *config)
{
    ZVI_atm_ch_params &p = *c->params;
    ZVI_atm_channel &ctx = *c->context;
    if (!e)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZVI_qnode_record *n = c->qnode;
    ZV_U32 control = 0, buffer = 0;
    ZV_U32 mode = kTxMode | (config->interrupt_mode & 1u) << 6 | (c->option & 0xFFu) << 2 | stats_field(config->stats_mode);
    if (c->g999) {
        /* The FMU sets up the queue of a G.999 channel; its ring word stays 0. */
        const ZVI_memory_map *map = ZVI_MemoryMapGet(c->chip);
        control = (map ? ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP) & 3u : 0u) | (p.buffer_bus & 3u) << 2;
        mode |= n ? n->body.iw.flag : 0u;
    } else if (config->iw_mode == 1) {
        ZV_U32 bd = 0;
        uintptr_t host = 0;
        /* A queue node over a group of FIFOs hands its descriptors out of the group. */
        const ZV_U32 group = n->body.iw.jumbo != 0 ? 1u : 0u;
        if (ZV_status s = ZVI_BdAllocateFromFbp(c->chip, n->fifo, p.buffer_bus, group, 1, &bd, &host); ZV_ERROR_P(s))
            return s;
        // The descriptor is kept in the context as well as in the entry, so the channel still
        // knows what it took once word 16 has changed.
        ctx.iw_buffer = bd;
        buffer = bd;
        const ZV_U32 fbp_word = zvi::fbp::Info::load(host);
        // Bits 18-21 of the descriptor's info word move to bits 12-15 of the control word: an info
        // word of 0x00140000 holds 5 there and contributes 0x5000.
        control = (p.descriptor_bus & 3u) | (p.buffer_bus & 3u) << 2 | ((fbp_word >> 18) & 0xFu) << 12;
        mode |= n->body.iw.flag;
    } else {
        if (ZV_status s = ZVI_IndRingCreate(&ctx.ring, ZVI_RING_TX, n->body.host.ring_slot, nullptr, 0,
                                            ZV_U32{ctx.mode_word & 3u} << 29, 0, 0, &buffer);
            ZV_ERROR_P(s))
            return s;
        c->record->host.tx.ring = ctx.ring.tx;
        control = (p.descriptor_bus & 3u) | (p.buffer_bus & 3u) << 2;
        mode |= n->body.host.flag | ZV_U32{c->converted} << 12;
    }
    if (config->stats_mode == ZV_AAL5_STATS_BYTES)
        control |= 1u << 19;
    control |= (config->tx_option & 3u) << 20 | (config->iw_mode & 3u) << 22;
    if (c->packet) {
        if (packet_flag(c->chip))
            control |= kPacketFlag;
        if (fmu_fed(*c)) {
            // The call edits only the low half-word, so the upper half of control is put back
            // unchanged around the result.
            ZV_U16 low = static_cast<ZV_U16>(control);
            ZVI_HwPktTcptFmuFifoSet(0, 0, &low);
            control = (control & 0xFFFF0000u) | low;
        }
    }
    if (c->multi_priority) {
        control |= 1u << 11;
        /* The device's map has bit TQ set for each queue a channel took. */
        if (c->device && (c->device->priority_map & (1u << (config->tq & 15u))))
            control |= 1u << 18;
        // The queue number occupies the mode half-word from bit 13: queue 5 gives 0xA000. The
        // 0xFFFF mask at the store keeps it out of the neighbouring half.
        mode |= ZV_U32{config->tq} << 13;
    }
    if (ctx.g999_default)
        mode |= 0x80u;
    cpt::Word0::store(e, 0xFFFFFFFFu);
    cpt::Word4::store(e, 0);
    cpt::Control::store(e, control);
    cpt::Word12::store(e, 0);
    cpt::Word16::store(e, buffer);
    cpt::Word20::store(e, 0);
    cpt::Mode::store(e, cpt::Mode::pack(cpt::Mode::half(mode & 0xFFFFu)));
    // With scheduling mode 1 the last word holds the weight in both halves, so weight 4 gives
    // 0x00040004. In other modes it is the cell header.
    cpt::Word28::store(e, ctx.mq_sched_mode == 1 ? ZV_U32{config->mq_weight} << 16 | config->mq_weight : p.cell_header);
    return ZV_OK;
}

// Sets the PCE bit in the receive entry of an existing channel. On success the return value is the
// entry's mode half-word read back after the update, not a plain ZV_OK.
ZV_status ZVI_Aal5BindToPce(ZV_U32 chip, ZV_handle channel)
{
    if (zvi::handle_class(channel) != ZVI_HANDLE_RX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm || !atm->rcpt.host)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_U32 index = zvi::handle_index(channel);
    // entry_of() does no range check, so the index has to be compared with the table's channel
    // count before the address is formed.
    if (index >= atm->rx_channels)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const uintptr_t e = entry_of(atm->rcpt, index);
    cpt::Mode::pce.update(e, 1);
    return cpt::Mode::half.load(e);
}

// Returns 1 when the transmitter has run out of frames. A 0 also covers a missing module, context,
// entry or ring, so it does not prove that frames are waiting.
ZV_U32 ZVI_Aal5ChannelTxUnderrun(ZV_U32 chip, ZV_U32 index, const ZVI_atm_channel *context)
{
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm || !context)
        return 0;
    /* A packet-scheduled device's channel keeps its entry in its FTD. */
    const uintptr_t e = ZVI_AtmChannelTxEntry(chip, index, context);
    if (!e)
        return 0;
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    // The entry's queued bit selects the test: a queued channel is judged by the descriptor linked
    // in word 16, any other by its host ring.
    if (cpt::Control::queued.load(e)) {
        /* The descriptor's link word: no frame behind it. (The bus's host
           offset may be 0.) Word 16 is the firmware's: one that names no
           descriptor of the free-buffer memory is not followed. */
        const ZV_U32 held = cpt::Word16::load(e);
        if (!map || !ZVI_FbpAreaHolds(chip, held, ZVI_BD_BYTES))
            return 0;
        return zvl_be_load32(ZVI_MemoryOffsetOfVirtualBus(map, ZVI_VBUS_FBP) + held) == 0 ? 1u : 0u;
    }
    const ZVI_host_ring *ring = context->ring.tx;
    if (!ring)
        return 0;
    // Only the first word at the ring's descriptors is read; a clear ready bit there counts as
    // underrun.
    return (zvl_be_load32(ring->descriptors) & ZVI_BD_READY) ? 0u : 1u;
}

} // extern "C"
