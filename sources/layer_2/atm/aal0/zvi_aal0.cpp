// AAL0 channels: the creator (also of AAL0 group channels and of AAL0
// channels that carry whole AAL5 PDUs), their channel parameter entries, the
// receive enable, disable and delete steps, the CPP feature, the
// transmit-underrun test and the OAM receive hook.
#define ZVI_SOURCE "../sources/layer_2/atm/aal0/zvi_aal0"
#include "core/zvi_status.h"

#include "core/features/zvi_dps.h"
#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_node.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/atm/core/zvi_atm_channel.h"
#include "layer_2/atm/core/zvi_atm_lookup.h"
#include "layer_2/atm/core/zvi_atm_ras.h"
#include "layer_2/atm/core/zvi_atm_shaping.h"
#include "layer_2/atm/core/zvi_atm_services.h"

namespace cpt = zvi::atm_cpt;

namespace {

// A cell carries 48 payload bytes; this is the unit that turns an AAL5 max_sdu into a cell count.
constexpr ZV_U32 kCell = 48;
// The receive entry takes the cell count through an 8-bit mask, and 255 is the largest value that
// passes it unchanged.
constexpr ZV_U32 kMaxCells = 255;
constexpr ZV_U32 kDisableCommand = 0x40000000u;
constexpr ZV_U32 kRxControl = 0x800000u;
constexpr ZV_U32 kTxIwControl = 0xC00000u;
constexpr ZV_U32 kMinRasCount = 3, kMaxRasCount = 0xFFFE;

// Gives 0 when the table has no host mapping, so callers test the result before they touch the
// entry. The index is not checked here and must already lie within the table.
uintptr_t entry_of(const ZVI_atm_table &t, ZV_U32 index) { return t.host ? t.host + uintptr_t{index} * cpt::kEntryBytes : 0; }

/* A protocol-19 configuration (an AAL5 record) as the AAL0 record it stands for. */
ZV_status aal0_of(const ZV_ch_aal5 &a, ZV_ch_aal0 &r)
{
    if (a.iw_mode != 1)
        return ZVI_ERROR(ZV_ERR_NOT_IW_CHANNEL);
    // The SDU must be a whole number of cells: 1536 bytes are 32 cells and pass, 1500 bytes leave
    // a remainder of 12 and are refused.
    if (a.max_sdu % kCell != 0)
        return ZVI_ERROR(ZV_ERR_PWE3_AAL5_PDU_MAX_SDU_NOT_ALIGNED_48);
    // Cleared first so that fields with no AAL5 counterpart, such as single_cell, ext_header and
    // the rx options, read as zero in the entry builders.
    r = ZV_ch_aal0{};
    r.vpi = a.vpi;
    r.vci = a.vci;
    r.interrupt = a.interrupt_mode;
    r.iw_mode = a.iw_mode;
    r.stats_mode = a.stats_mode;
    r.mode_bit = a.mode_bit;
    r.pq_block = a.pq_block;
    r.pq_index = a.pq_index;
    r.shaping_type = a.shaping_type;
    r.shaping = a.shaping;
    r.hier_group = a.hier_group;
    r.calendar_selector = a.calendar_selector;
    r.tq = a.tq;
    r.mq_block = a.mq_block;
    r.mq_queue = a.mq_queue;
    r.mq_weight = a.mq_weight;
    r.mq_shaping = a.mq_shaping;
    r.ras_timeout_enable = a.ras_timestamp;
    // A max_sdu of 12240 bytes gives 255 cells, the most ZVI_Aal0CreateRcpt accepts for an
    // interworking channel.
    r.cells_per_buffer = static_cast<ZV_U16>(a.max_sdu / kCell);
    // Mode 1 makes ZVI_Aal0CreateTcpt set control bit 0x80, the same bit ZVI_Aal0CppWrite switches
    // later. The receive side tests only for mode 2, so it has no effect there.
    r.packing_mode = 1;
    return ZV_OK;
}

} // namespace

extern "C" {

// Works in a fixed order: configuration and feature checks, allocation, the context words, then
// the parameter entry through ZVI_Aal0CreateTcpt or ZVI_Aal0CreateRcpt. The entry builders read
// bits back from the context words, so those words come first. A failure after the allocation is
// returned as it is; nothing is released here.
ZV_status ZVI_Aal0ChannelCreate(ZVI_atm_create *c, void *config)
{
    ZVI_atm_ch_params &p = *c->params;
    const bool tx = c->direction == 1;
    /* 1. */
    if (!c->atm)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const bool pdu = c->protocol == ZVI_ATM_PROTO_AAL0_PDU;
    ZV_ch_aal0 converted{};
    // The protocol decides how config is read: an AAL5 record for whole PDUs, an AAL0 record
    // otherwise. The caller must pass the matching type.
    if (pdu) {
        if (ZV_status s = aal0_of(*static_cast<const ZV_ch_aal5 *>(config), converted); ZV_ERROR_P(s))
            return s;
        // From here on the channel is plain AAL0, also in its protocol word. What still marks it
        // as a PDU channel is `pdu`, taken before this line, and the option bit set from it below.
        c->protocol = ZVI_ATM_PROTO_AAL0;
    }
    const ZV_ch_aal0 &cfg = pdu ? converted : *static_cast<const ZV_ch_aal0 *>(config);
    /* 2. */
    if (cfg.iw_mode && !ZVI_DpsFeatureCheckStatus(c->chip, 1, c->port, ZVI_ATM_FEATURE_AAL0_IW))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    // Statistics depend on a chip-wide mode with separate bits for transmit and receive, so a
    // channel can be refused in one direction and accepted in the other.
    if (cfg.stats_mode == 1 && !(c->atm->modes & (tx ? ZVI_ATM_MODE_TX_STATS : ZVI_ATM_MODE_RX_STATS)))
        return ZVI_ERROR(ZV_ERR_ATM_STAT_DISABLE);
    /* 3. */
    p.mq_queue = cfg.mq_queue;
    // ZVI_AtmChannelAllocate has no argument for the queue or the weight, so both are placed in
    // the parameters before the call.
    p.mq_weight = cfg.mq_weight;
    if (ZV_status s = ZVI_AtmChannelAllocate(c, tx ? cfg.pq_block : 0, cfg.pq_index, tx ? cfg.mq_block : 0);
        ZV_ERROR_P(s))
        return s;
    /* 4. */
    ZVI_atm_channel &ctx = *c->context;
    p.vpi = cfg.vpi;
    p.vci = cfg.vci;
    // Bit 0 holds mode_bit, bit 1 the low interrupt bit, bits 4-5 the descriptor bus, 6-7 the
    // buffer bus, 8-9 the qnode option and bit 11 interworking. With qnode option 2, descriptor
    // bus 1 and the rest zero the word is 0x210. Bit 10 is left free for the receive branch.
    ctx.mode_word = static_cast<ZV_U16>((p.qnode_option & 3u) << 8 | (p.descriptor_bus & 3u) << 4 |
                                        (cfg.mode_bit & 1u) | (p.buffer_bus & 3u) << 6 | (cfg.iw_mode & 1u) << 11 |
                                        (cfg.interrupt & 1u) << 1);
    ctx.protocol_word = c->protocol << ZVI_ATM_PW_PROTOCOL_SHIFT | ZV_U32{cfg.stats_mode} << 24;
    ctx.aal_option = pdu ? ZVI_AAL0_OPTION_PDU : 0u;
    ZV_status s;
    if (tx) {
        /* 5. */
        ZVI_AtmExtHeaderCopy(c->atm, p.index, cfg.ext_header);
        // Must precede ZVI_Aal0CreateTcpt, which hands bit 0 of aal_option to the transmit ring of
        // a host channel.
        ctx.aal_option |= cfg.tx_option;
        // A VP-level channel has only its VPI in the header. Otherwise VPI 1 and VCI 32 give
        // 0x100200; the low four bits, PTI and CLP, stay zero.
        p.cell_header = cfg.vci == ZVI_ATM_VP_LEVEL ? ZV_U32{cfg.vpi} << 20 : (ZV_U32{cfg.vpi} << 16 | cfg.vci) << 4;
        const ZV_U32 needed = cfg.iw_mode == 1 ? ZVI_QNODE_KIND_IW : ZVI_QNODE_KIND_HOST;
        // ZVI_Aal0CreateTcpt uses the qnode without a null test and reads a body that depends on
        // the mode, so presence and kind are settled here.
        if (c->qnode_kind != needed || !c->qnode)
            return ZVI_ERROR(ZV_ERR_QNODE);
        // The status is not tested at once: the shaping and queue parameters below are filled in
        // either way, and the status is returned at the end.
        s = ZVI_Aal0CreateTcpt(c, &cfg);
        p.calendar_selector = cfg.calendar_selector;
        p.tq = cfg.tq;
        p.shaping_type = cfg.shaping_type;
        p.cps_mode = ZVI_CPS_COMPUTED;
        p.no_auto_deactivate = 0;
        p.shaping = cfg.shaping;
        p.hier_group = cfg.hier_group;
        p.mq_shaping = cfg.mq_shaping;
    } else {
        /* 6. */
        ctx.aal_option |= (cfg.option_c & 1u) << 1 | ZV_U32(cfg.interrupt >> 1) << 8;
        ctx.mode_word = static_cast<ZV_U16>(ctx.mode_word | (c->option & 1u) << 10);
        s = ZVI_Aal0CreateRcpt(c, &cfg);
        if (ZV_ERROR_P(s))
            return s;
        // Bytes 10 and 11 of the external header form a big-endian value: 0x12 and 0x34 give
        // 0x1234.
        p.lookup_value = static_cast<ZV_U16>(cfg.ext_header[10] << 8 | cfg.ext_header[11]);
        /* The group of a group channel is made when its first member is added. */
    }
    return s;
}

// Collects word 0 and the control word in locals and writes the entry only when every check and
// the ring creation have succeeded, so a refused channel leaves the entry as it was.
ZV_status ZVI_Aal0CreateRcpt(ZVI_atm_create *c, const ZV_ch_aal0 *cfg)
{
    ZVI_atm_ch_params &p = *c->params;
    ZVI_atm_channel &ctx = *c->context;
    const uintptr_t e = entry_of(c->atm->rcpt, p.index);
    if (!e)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_U32 cells = cfg->cells_per_buffer;
    // Word 0 has three uses: the single-cell value or the time-out count in the upper half for
    // interworking channels, or the ring's address for host channels.
    ZV_U32 word0 = 0;
    if (cfg->iw_mode) {
        if (cells > kMaxCells)
            return ZVI_ERROR(ZV_ERR_NUM_OF_CELLS_TOO_MUCH);
        if (cfg->single_cell == 1) {
            if (cells != 1)
                return ZVI_ERROR(ZV_ERR_NUM_OF_CELLS_NEQ_ONE);
            word0 = ZV_U32{cfg->single_cell_value} << 16;
        }
    }
    if (cfg->packing_mode == 2 && cells != 1)
        return ZVI_ERROR(ZV_ERR_NUM_OF_CELLS_NEQ_ONE);
    ZV_U32 control = kRxControl | (p.descriptor_bus & 3u) | (p.buffer_bus & 3u) << 2 | ZV_U32{cfg->rx_option_d} << 8 |
                     (cfg->single_cell & 1u) << 21 | (cfg->iw_mode & 1u) << 22;
    if (cells <= 1) {
        // A buffer of one cell is full when that cell arrives, so there is nothing to time out.
        // The refusal also keeps the single-cell value and the time-out count from meeting in word
        // 0, as single_cell 1 requires exactly one cell.
        if (cfg->ras_timeout_enable)
            return ZVI_ERROR(ZV_ERR_RAS_TIMEOUT);
        if (cfg->packing_mode == 2)
            control |= 1u << 11;
    }
    if (ctx.aal_option & ZVI_AAL0_OPTION_PDU)
        control |= 1u << 4;
    if (cfg->ras_timeout_enable) {
        // For a PDU channel the flag came from ras_timestamp. It sets bit 15 where the chip has
        // receive timestamps on, and is passed over without an error where it has not.
        if (ctx.aal_option & ZVI_AAL0_OPTION_PDU) {
            if (c->atm->modes & ZVI_ATM_MODE_RX_TIMESTAMP)
                control |= 1u << 15;
        } else if (c->atm->modes & ZVI_ATM_MODE_TIMEOUT_CALENDAR) {
            /* The firmware counts the time-out down in wheel slots. */
            ZV_U32 count = 0;
            // A host channel needs word 0 for its ring address, which leaves no room for the
            // count.
            if (!cfg->iw_mode)
                return ZVI_ERROR(ZV_ERR_RAS_TIMEOUT);
            if (ZV_status s = ZVI_RasTimeoutCalendarCount(c->chip, cfg->ras_timeout, &count); ZV_ERROR_P(s))
                return s;
            word0 = count << 16;
            control |= 1u << 16;
        }
    }
    /* The firmware's timer scans by the port id the channel's state word
       keeps: a group channel's is the group's own, never a line's. */
    if ((c->atm->modes & ZVI_ATM_MODE_TIMEOUT_TIMER) && ZVI_RasTimeoutPortScanned(c->chip, c->port_id))
        control |= 1u << 16;
    ZV_U32 ring = 0;
    if (!cfg->iw_mode) {
        const ZVI_qnode_record *n = c->qnode;
        if (!n || c->qnode_kind != ZVI_QNODE_KIND_HOST)
            return ZVI_ERROR(ZV_ERR_QNODE);
        // The interrupt field holds two values: bit 0 goes to the mode words, the bits above it to
        // the ring. 7 gives bit 0 set and 3 for the ring; 0 and 1 give the ring 0.
        if (ZV_status s = ZVI_IndRingCreate(&ctx.ring, ZVI_RING_RX, n->body.host.ring_slot, n->body.host.buffer_slot,
                                            n->body.host.buffer_pool,
                                            ((ctx.aal_option >> 1) & 1u) << 27 | ZV_U32{ctx.mode_word & 1u} << 29, 0,
                                            cfg->interrupt >= 2 ? ZV_U32(cfg->interrupt >> 1) : 0u, &ring);
            ZV_ERROR_P(s))
            return s;
        c->record->host_io.ring = reinterpret_cast<uintptr_t>(ctx.ring.rx);
        word0 = ring;
    }
    cpt::Word0::store(e, word0);
    cpt::Word4::store(e, cpt::Word4::pack(cpt::Word4::cells(cells & 0xFFu)));
    cpt::Control::store(e, control);
    cpt::Word12::store(e, 0);
    cpt::Word16::store(e, 0);
    // 0x0D00 is the disabled form, so a new channel stays off until ZVI_Aal0ChannelEnable clears
    // the code field.
    cpt::Mode::store(e, cpt::Mode::pack(cpt::Mode::half(0x0D00u | p.qnode_option | (cfg->stats_mode & 1u) << 3 |
                                         (cfg->rx_option_a & 7u) << 4 | (cfg->interrupt & 1u) << 6 |
                                         (cfg->rx_option_b & 1u) << 7 | (c->option & 1u) << 2)));
    cpt::Word28::store(e, 0);
    return ZV_OK;
}

// An interworking channel gets one buffer from a ZMM FIFO as the start of its queue, a host
// channel gets a transmit ring; word 0 of the entry points at either. The caller has already
// checked the qnode.
ZV_status ZVI_Aal0CreateTcpt(ZVI_atm_create *c, const ZV_ch_aal0 *cfg)
{
    ZVI_atm_ch_params &p = *c->params;
    ZVI_atm_channel &ctx = *c->context;
    const uintptr_t e = entry_of(c->atm->tcpt, p.index);
    if (!e)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZVI_qnode_record *n = c->qnode;
    ZV_U32 control, word0 = 0, first = 0;
    if (cfg->iw_mode) {
        const ZVI_memory_map *map = ZVI_MemoryMapGet(c->chip);
        if (!map)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP);
        const ZV_U32 fifo = n->fifo;
        ZV_U32 element = 0;
        if (ZV_status s = ZVI_ZmmFifoGet(c->chip, bus, fifo, &element); ZV_ERROR_P(s))
            return s;
        // The FIFO read can succeed and still deliver 0, which means no element. Once a real one
        // is taken no later step here can fail, so no path has to hand it back.
        if (!element)
            return ZVI_ERROR(ZV_ERR_ZMM_FIFO_GET);
        ctx.iw_buffer = element;
        // The element is an offset on the bus; adding the base of the virtual bus gives the
        // address the host can write through.
        const uintptr_t host = ZVI_MemoryOffsetOfVirtualBus(map, ZVI_VBUS_FBP) + element;
        zvi::fbp::Link::store(host, 0);
        zvi::fbp::Buffer::low.update(host, 0);
        zvi::fbp::Info::store(host, (p.buffer_bus & 3u) << 16 | (fifo & 0xFu) << 18);
        word0 = element;
        control = kTxIwControl | (bus & 3u) | (p.buffer_bus & 3u) << 2 | (fifo & 0xFu) << 12 |
                  (cfg->option_c & 1u) << 20 | (cfg->tx_option & 1u) << 21 | (cfg->packing_mode == 1 ? 0x80u : 0u) |
                  (cfg->packing_mode == 2 ? 0x40u : 0u);
        if (control & (1u << 21))
            control |= 1u << 18;
        first = n->body.iw.flag;
    } else {
        if (ZV_status s = ZVI_IndRingCreate(&ctx.ring, ZVI_RING_TX, n->body.host.ring_slot, nullptr, 0,
                                            ZV_U32{ctx.mode_word & 1u} << 29 | (ctx.aal_option & 1u) << 28, 0, 0,
                                            &word0);
            ZV_ERROR_P(s))
            return s;
        c->record->host.tx.ring = ctx.ring.tx;
        control = kRxControl | (p.descriptor_bus & 3u) | (p.buffer_bus & 3u) << 2;
        first = n->body.host.flag;
    }
    cpt::Word0::store(e, word0);
    cpt::Word4::store(e, 0);
    cpt::Control::store(e, control);
    cpt::Word12::store(e, 0);
    cpt::Word16::store(e, 0);
    cpt::Word20::store(e, 0);
    cpt::Mode::store(e, cpt::Mode::pack(cpt::Mode::half((first & 0xFFu) | (c->option & 0x3Fu) << 2 | (cfg->stats_mode & 1u) << 3 |
                                         (cfg->interrupt & 1u) << 6)));
    // With mq_sched_mode 1 the last word carries the weight in both halves, so weight 5 gives
    // 0x00050005. Otherwise it carries the cell header, which the creator computes before this
    // call.
    cpt::Word28::store(e, ctx.mq_sched_mode == 1 ? ZV_U32{cfg->mq_weight} << 16 | cfg->mq_weight : p.cell_header);
    return ZV_OK;
}

ZV_status ZVI_Aal0ChannelEnable(ZV_U32 chip, ZV_U32 index)
{
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const uintptr_t e = entry_of(atm->rcpt, index);
    if (!e)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    cpt::Mode::code.update(e, 0);
    return ZV_OK;
}

// Only sends the command; the entry is not written here. ZVI_Aal0ChannelDelete later looks for the
// disabled code, so the command must have taken effect by then.
ZV_status ZVI_Aal0ChannelDisable(ZV_U32 chip, const ZVI_channel_record *record, ZV_U32 index)
{
    ZV_U32 ta = 0;
    if (ZV_status s = ZVI_AtmPortTaBaseGet(chip, (record->state >> 8) & 0xFFFFu, &ta); ZV_ERROR_P(s))
        return s;
    // With ta 1 and index 5 the command word is 0x40080005.
    return ZVI_HostCommand(chip, kDisableCommand | ta << 19 | index, 0);
}

ZV_status ZVI_Aal0ChannelDelete(ZVI_atm_channel *context, ZVI_channel_record *record, ZV_U32 index, ZV_U32 chip)
{
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const uintptr_t e = entry_of(atm->rcpt, index);
    if (e && cpt::Mode::code.load(e) != cpt::kModeDisabled)
        return ZVI_ERROR(ZV_ERR_CH_NOT_DISABLED_BY_DPS);
    // Interworking channels have no ring and skip this. For the others the record's pointer is
    // cleared too, so it does not outlive the ring.
    if (context->ring.rx) {
        (void)ZVI_IndRingDelete(&context->ring, ZVI_RING_RX);
        record->host_io.ring = 0;
    }
    return ZV_OK;
}

ZV_status ZVI_Aal0CppWrite(ZV_handle channel, const ZV_ch_aal0_cpp *record)
{
    if (zvi::handle_class(channel) != ZVI_HANDLE_TX_CHANNEL || zvi::handle_subtype(channel) != ZVI_ATM_PROTO_AAL0)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (!record)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZVI_atm_channel *ctx = ZVI_AtmChannelContext(channel);
    const ZV_U32 chip = zvi::handle_chip(channel);
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!ctx || !ctx->in_use || !atm)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // The control word is changed below by a separate load and store, and a change made between
    // them would be lost; hence the channel must be disabled.
    if (!ZVI_AtmChannelIsDisabled(channel, ctx, nullptr, nullptr))
        return ZVI_ERROR(ZV_ERR_CH_NOT_DISABLED);
    const uintptr_t e = entry_of(atm->tcpt, zvi::handle_index(channel));
    // Channels whose entry lacks the queued bit, such as those without an entry at all, are
    // refused.
    if (!e || !cpt::Control::queued.load(e))
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_U32 control = cpt::Control::load(e);
    cpt::Control::store(e, record->enable ? control | 0x80u : control & ~0x80u);
    return ZV_OK;
}

// Returns 1 for an underrun. A missing record, context, table or memory map gives 0, so 0 can also
// mean that nothing could be tested.
ZV_U32 ZVI_Aal0ChannelTxUnderrun(ZV_U32 chip, ZV_U32 index, const ZVI_atm_channel *context)
{
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm || !context)
        return 0;
    const uintptr_t e = entry_of(atm->tcpt, index);
    if (!e)
        return 0;
    if (cpt::Control::queued.load(e)) {
        const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
        // The first word of the buffer taken at creation is read in place; zero there counts as an
        // underrun.
        return map && zvl_be_load32(ZVI_MemoryOffsetOfVirtualBus(map, ZVI_VBUS_FBP) + context->iw_buffer) == 0 ? 1u
                                                                                                              : 0u;
    }
    const ZVI_host_ring *ring = context->ring.tx;
    // A host channel counts as underrun when the descriptor at the start of its ring is not marked
    // ready.
    return ring && !(zvl_be_load32(ring->descriptors) & ZVI_BD_READY) ? 1u : 0u;
}

ZV_status ZVI_RxBdReportAal0OAM(const ZVI_bd_pair *pair, ZV_data_segment *segment, ZV_U32 chip)
{
    if (!pair || !segment)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZVI_channel_block *rx = zvi::ChipContext::of(chip).find<zvi::slot::RxChannels>();
    if (!rx || !rx->slots)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The low half of the control word counts from the base of group 0: base 256 and value 5
    // select slot 261. The number comes from a descriptor, so it is checked against the slot count
    // before use.
    const ZV_U32 index = rx->group[0].base + (pair->control & 0xFFFFu);
    if (index >= rx->count)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    segment->info = rx->slots[index].tag;
    return ZV_OK;
}

} // extern "C"
