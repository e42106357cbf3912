// AAL1 channels: the creator, modify and delete the ATM channel code calls
// for protocol 1 (see zvi_aal1.h).
#define ZVI_SOURCE "../sources/layer_2/atm/aal/zvi_aal1_channel"
#include "core/zvi_status.h"

#include "layer_2/atm/aal/zvi_aal1.h"

#include <string.h>

#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/atm/aal/zvi_ces.h"
#include "layer_2/atm/core/zvi_atm_lookup.h"
#include "layer_2/atm/core/zvi_atm_modify.h"
#include "layer_2/atm/core/zvi_atm_shaping.h"
#include "layer_2/trans/zvi_trans_zmux.h"
#include "zdrv_atm.h"
#include "zvl_access.h"

namespace {

// The bound is exclusive: 47 is the largest partial fill accepted, and 0 means the cells are not
// partially filled.
constexpr ZV_U32 kA1MaxPfc = 48;
// This bound is exclusive too, so a structured block of 1 to 1023 bytes fits the ten low bits of
// the fill/block half-word without being cut.
constexpr ZV_U32 kA1MaxBlock = 1024;
constexpr ZV_U32 kA1UnstructuredLength = 32;
// Stored by a transmit channel whose pfc_size is 0; a receive channel stores the 0 itself.
constexpr ZV_U32 kA1FullFill = 47;

/* Control bits of word 2. */
constexpr ZV_U32 kA1CtlDummyTx = 1u << 17;
constexpr ZV_U32 kA1CtlHostCas = 1u << 19;
constexpr ZV_U32 kA1CtlDummyRx = 1u << 20;
// Set exactly when pfc_size is not 0, at create and by the fill step of a modify.
constexpr ZV_U32 kA1CtlPartial = 1u << 21;
constexpr ZV_U32 kA1CtlStructured = 1u << 22;
constexpr ZV_U32 kA1CtlMode1 = 1u << 23;
constexpr ZV_U32 kA1CtlRxStructured = 1u << 11;
constexpr ZV_U32 kA1CtlCas = 1u << 10;
constexpr ZV_U32 kA1CtlRxAlways = 0x80000000u | 0x40000u | 0x40u; /* bits 31, 18, 6 */
// The bits a receive mode change clears before a1c_rx_mode ORs in those of the new mode. A mode
// bit added to a1c_rx_mode has to be added here as well, or it outlives the mode that set it.
constexpr ZV_U32 kA1RxModeBits = kA1CtlMode1 | kA1CtlStructured | kA1CtlHostCas | kA1CtlRxStructured | kA1CtlCas;
/* Half-word 24. */
constexpr ZV_U16 kA1HalfStats = 1u << 3;
constexpr ZV_U16 kA1HalfInterrupt = 1u << 6;
constexpr ZV_U16 kA1HalfUdp = 1u << 15;
constexpr ZV_U16 kA1HalfTxAlways = 1u << 8;
constexpr ZV_U16 kA1HalfRxAlways = (1u << 4) | (1u << 7) | (1u << 8);
/* Word 3 (receive): CAS bytes at 15-11, the line at 31-28. Word 4: mframe 31-30, CAS index 25-21. */
constexpr ZV_U32 kA1W3CasBytes = 0x1Fu << 11;
// Five bits carry an index from 0 to 31, the same range that cas_mask covers with one bit of a
// 32-bit word.
constexpr ZV_U32 kA1W4CasIndex = 0x1Fu << 21;

// Both tests rely on the order of the mode values: every mode from ZV_AAL1_STRUCTURED up is
// structured, and those from ZV_AAL1_STRUCTURED_CAS up also carry CAS. A new mode has to be placed
// in that order.
bool a1c_structured(ZV_U32 mode) { return mode >= ZV_AAL1_STRUCTURED; }
bool a1c_cas_mode(ZV_U32 mode) { return mode >= ZV_AAL1_STRUCTURED_CAS; }

/* Entry fields. */
void a1c_put32(uintptr_t e, ZV_U32 offset, ZV_U32 v) { zvl_be_store32(e + offset, v); }
void a1c_put16(uintptr_t e, ZV_U32 offset, ZV_U16 v) { zvl_be_store16(e + offset, v); }
ZV_U16 a1c_get16(uintptr_t e, ZV_U32 offset) { return zvl_be_load16(e + offset); }
// Changes one bit of the attribute half-word by reading it back from the entry, as the channel
// record keeps no shadow of it; the other bits are written back as read.
void a1c_set_half_bit(uintptr_t e, ZV_U16 bit, bool on)
{
    const ZV_U16 h = a1c_get16(e, 24);
    a1c_put16(e, 24, static_cast<ZV_U16>(on ? (h | bit) : (h & ~bit)));
}

/* The bytes of the underrun pattern in a mode. */
ZV_U32 a1c_pattern_length(ZV_U32 mode, ZV_U32 block) { return a1c_structured(mode) ? block : kA1UnstructuredLength; }

/* The fill/block half-word: partial fill bytes << 10 | block size. */
ZV_U16 a1c_fill_block(ZV_U32 pfc, ZV_U32 fill_when_full, ZV_U32 block)
{
    // With pfc 0, a full fill of 47 and a block of 100, the result is 47 << 10 | 100 = 0xBC64. The
    // masks keep an oversized value from spilling into the neighbouring field.
    return static_cast<ZV_U16>(((pfc ? pfc : fill_when_full) & 0x3Fu) << 10 | (block & 0x3FFu));
}

/* Every check of a create, before anything is taken (invariant 3). */
ZV_status a1c_check(const ZVI_atm_create &c, const ZV_ch_aal1 &cfg, const ZVI_aal1_module *m)
{
    const bool tx = c.direction == 1;
    if (cfg.pfc_size >= kA1MaxPfc)
        return ZVI_ERROR(ZV_ERR_AAL1_CH_PFC_SIZE);
    // Bounding the mode here lets the later code classify it with plain >= comparisons.
    if (cfg.opmode > ZV_AAL1_STRUCTURED_HOST_CAS)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // The block size counts only in structured modes; an unstructured create may leave any value
    // in it.
    if (a1c_structured(cfg.opmode) && (cfg.struct_block == 0 || cfg.struct_block >= kA1MaxBlock))
        return ZVI_ERROR(ZV_ERR_AAL1_CH_STRUCT_BLOCK);
    if (cfg.statmode && !(c.atm->modes & (tx ? ZVI_ATM_MODE_TX_STATS : ZVI_ATM_MODE_RX_STATS)))
        return ZVI_ERROR(ZV_ERR_ATM_STAT_DISABLE);
    // Before ZVI_Aal1Commit has finished, the line count and the receive areas used further on are
    // not set up.
    if (!m || !m->committed || !m->channel[c.direction])
        return ZVI_ERROR(ZV_ERR_AAL1_CH_ALLOCATION);
    // The node kind decides which member of the node's body is read from here on, so a kind that
    // is neither host nor CES is refused first.
    const bool ces = c.qnode_kind == ZVI_QNODE_KIND_CES;
    if (!c.qnode || (!ces && c.qnode_kind != ZVI_QNODE_KIND_HOST))
        return ZVI_ERROR(ZV_ERR_QNODE);
    if (tx) {
        // The underrun pattern lives in a buffer taken from a CES queue node, so a host node
        // cannot run this mode.
        if (cfg.udpmode == 1 && !ces)
            return ZVI_ERROR(ZV_ERR_AAL1_CH_HOST_WITH_UDPMODE);
        // The buffer is taken at create only when a pattern is given. A pattern without udpmode 1
        // is accepted: the buffer is filled but its control bit stays clear until a modify sets
        // it.
        if (cfg.udpmode == 1 && !cfg.udpattern)
            return ZVI_ERROR(ZV_ERR_AAL1_CH_UDPATTERN);
        if (cfg.dummymode > 1)
            return ZVI_ERROR(ZV_ERR_AAL1_CH_DUMMYMODE);
        if (cfg.tdm_line >= m->lines)
            return ZVI_ERROR(ZV_ERR_AAL1_CH_TDM_NUMBER);
        /* A pattern goes into one 600-byte buffer: a larger block cannot carry one. */
        if (ces && cfg.udpattern && a1c_pattern_length(cfg.opmode, cfg.struct_block) > ZVI_CES_UDP_BYTES)
            return ZVI_ERROR(ZV_ERR_AAL1_CH_STRUCT_BLOCK);
        if (cfg.shaping_type != ZV_ATM_SHAPING_CBR)
            return ZVI_ERROR(ZV_ERR_BAD_SHAPING_TYPE);
        // What follows concerns receive channels only: the queue buffer, the multiframe format and
        // the CAS structure.
        return ZV_OK;
    }
    if (cfg.dummymode > 1)
        return ZVI_ERROR(ZV_ERR_AAL1_CH_DUMMYMODE);
    // The firmware's minimum buffer value has to fit the buffers of the node, whichever kind
    // supplies them.
    const ZV_U32 size = ces ? c.qnode->body.ces.buffer_size : c.qnode->body.host.data_size;
    if (size < cfg.min_buffer)
        return ZVI_ERROR(ZV_ERR_AAL1_CH_BUFFER_INVALID);
    // The format is stored in two bits of word 4 and picks one of the line's CAS tables, hence 0
    // to 3.
    if (cfg.mframe > 3)
        return ZVI_ERROR(ZV_ERR_AAL1_CH_MFRAME_INVALID);
    if (cfg.tdm_line >= m->lines)
        return ZVI_ERROR(ZV_ERR_AAL1_CH_TDM_NUMBER);
    // Two slots share one CAS byte, with an odd slot rounded up: 5 slots need (5 + 1) / 2 = 3 CAS
    // bytes, so any other cas_bytes is refused.
    if (a1c_cas_mode(cfg.opmode) && ZVI_RegistryZmuxTransGet(c.chip)) {
        /* A ZMUX line's slots are assigned here: as many as make the structure's CAS bytes. */
        if (cfg.zmux_slots == 0 || (ZV_U32{cfg.zmux_slots} + 1) / 2 != cfg.cas_bytes)
            return ZVI_ERROR(ZV_ERR_ZMUX_TRANS_ILLEGAL_NUM_SLOTS_STRUCTURE_SIZE_CONFIG);
        // The create writes the assigned slots into cas_slots, so the caller may not bring a
        // choice of its own.
        if (cfg.cas_slots != 0)
            return ZVI_ERROR(ZV_ERR_CONFIG);
    }
    // A partially filled cell must have room for all the CAS bytes of the structure. A pfc_size of
    // 0 is exempt because it asks for no partial fill.
    if (a1c_cas_mode(cfg.opmode) && cfg.pfc_size != 0 && cfg.pfc_size < cfg.cas_bytes)
        return ZVI_ERROR(ZV_ERR_AAL1_CH_PFC_SIZE);
    return ZV_OK;
}

/* The port group of the channel's device: an IMA group's subtype, a UTOPIA
   port's index, 4 for the TDM ports; ZVI_AAL1_PORT_GROUPS for none. */
ZV_U32 a1c_port_group(const ZVI_atm_create &c)
{
    // The device is looked at before the port, so a channel on an IMA group takes the group's
    // subtype whatever port it names.
    if (zvi::handle_class(c.device_handle) == ZVI_HANDLE_IMA_GROUP)
        return zvi::handle_subtype(c.device_handle);
    if (zvi::handle_class(c.port) != ZVI_HANDLE_PORT)
        return ZVI_AAL1_PORT_GROUPS;
    // UPI ports 0 to 3 are their own group numbers; a higher index would collide with 4, the TDM
    // group, and so gives none.
    if (zvi::handle_subtype(c.port) == ZVI_PORT_SUBTYPE_UPI)
        return zvi::handle_index(c.port) < ZVI_AAL1_PORT_GROUPS - 1 ? zvi::handle_index(c.port) : ZVI_AAL1_PORT_GROUPS;
    return zvi::handle_subtype(c.port) == ZVI_PORT_SUBTYPE_TDM ? ZVI_AAL1_PORT_GROUPS - 1 : ZVI_AAL1_PORT_GROUPS;
}

/* Receive steps 4-5: the mode's control bits, block size and CAS run. With
   `assign` (the create) a ZMUX chip assigns the line's slots first, into the
   caller's cas_slots. */
ZV_status a1c_rx_mode(ZV_U32 chip, ZVI_aal1_module &m, ZVI_aal1_channel &ch, ZV_ch_aal1 &cfg, ZV_U32 &block,
                      bool assign)
{
    // Unstructured modes return early and leave the block at 0, which is what the low ten bits of
    // the half-word then hold.
    block = 0;
    if (cfg.opmode == ZV_AAL1_UNSTRUCTURED_1)
        ch.word2 |= kA1CtlMode1;
    if (!a1c_structured(cfg.opmode))
        return ZV_OK;
    block = cfg.struct_block;
    ch.word2 |= kA1CtlStructured | kA1CtlRxStructured;
    if (!a1c_cas_mode(cfg.opmode))
        return ZV_OK;
    // The line is the one in the channel record, not the one in the configuration: a modify that
    // changes only the mode stays on the channel's current line.
    if (!m.cas || ch.tdm_line >= m.lines)
        return ZVI_ERROR(ZV_ERR_AAL1_RESOURCE_ALLOCATION);
    const bool zmux = ZVI_RegistryZmuxTransGet(chip) != nullptr;
    // A modify passes assign as false: the slots assigned at create stay, and cas_slots is taken
    // from the configuration as it stands.
    if (assign && zmux) {
        ZV_U32 slots = 0;
        if (ZV_status s = ZVI_ZmuxTransAll1SlotsAssign(chip, ch.tdm_line, cfg.zmux_slots, &slots); ZV_ERROR_P(s))
            return s;
        cfg.cas_slots = slots;
        // The slots are recorded before the CAS run is requested, so that if the run cannot be
        // had, the give-back still finds them.
        ch.zmux_mask = slots;
        ch.zmux_count = cfg.zmux_slots;
        ch.zmux_line = ch.tdm_line;
    }
    ch.word2 |= kA1CtlCas;
    // The mapping needs tdm_line, mframe and port_group in the record already. When no register
    // exists for them host_cas_reg stays 0, and ZV_HostCasUpdated then reports no change.
    if (cfg.opmode == ZV_AAL1_STRUCTURED_HOST_CAS) {
        ch.word2 |= kA1CtlHostCas;
        ZVI_MapHostCasRegToCh(chip, ch.port_group, &ch);
    }
    /* A ZMUX line has one table, the first format's. */
    const ZV_U32 format = m.formats == 1 ? 0u : ch.mframe;
    ZV_U32 index = 0;
    // A failure here returns with mode bits already set in the shadows; the create leaves the
    // clean-up to its give-back, and the modify puts its saved copy of the record back.
    if (ZV_status s = ZVI_CasTableEntrySet(&m.cas[ch.tdm_line], format, cfg.cas_type, cfg.cas_slots, &index);
        ZV_ERROR_P(s))
        return s;
    // Index 3, for example, gives the mask 0x80000000 >> 3 = 0x10000000 and the word 4 field 3 <<
    // 21 = 0x00600000.
    ch.cas_index = index;
    ch.cas_mask = 0x80000000u >> index;
    ch.cas_line = ch.tdm_line;
    ch.cas_format = static_cast<ZV_U8>(format);
    ch.word3 = (ch.word3 & ~kA1W3CasBytes) | (ZV_U32{cfg.cas_bytes} << 11 & kA1W3CasBytes);
    // The index is only ORed in, so its field must be zero on entry: the create starts from a word
    // holding just the format, and the modify clears the field first.
    ch.word4 |= (index << 21) & kA1W4CasIndex;
    return ZV_OK;
}

/* Gives back a held CAS run on the line and format it was taken on (invariant 4). */
void a1c_cas_release(ZVI_aal1_module &m, ZVI_aal1_channel &ch)
{
    if (ch.cas_index != ZVI_AAL1_NO_CAS && m.cas && ch.cas_line < m.lines)
        (void)ZVI_CasTableEntryClear(&m.cas[ch.cas_line], ch.cas_format, ch.cas_index);
    // The record forgets the run even if clearing the table failed, which makes a second release
    // do nothing.
    ch.cas_index = ZVI_AAL1_NO_CAS;
    ch.cas_mask = 0;
}

/* Gives back the ZMUX slots the channel was assigned. */
ZV_status a1c_zmux_release(ZV_U32 chip, ZVI_aal1_channel &ch)
{
    if (ch.zmux_mask == 0)
        return ZV_OK;
    const ZV_status s = ZVI_ZmuxTransAll1SlotsClear(chip, ch.zmux_line, ch.zmux_mask);
    // The mask is dropped whatever the clear returned, so the slots are given back at most once.
    // The status goes to the caller, and the delete passes it on.
    ch.zmux_mask = 0;
    ch.zmux_count = 0;
    return s;
}

// Returns the pattern buffer to the CES queue node it came from; a non-zero udp_chip marks it as
// held. If the node can no longer be found, only the record's fields are cleared.
void a1c_udp_release(ZVI_aal1_channel &ch)
{
    if (ch.udp_chip)
        if (ZVI_qnode_record *q = ZVI_RegistryQnodeGet(ch.qnode))
            (void)ZVI_CesQnodeUdpFree(q, ch.udp_chip);
    ch.udp_chip = 0;
    ch.udp_host = 0;
}

// The channel must hold a pattern buffer, and the caller must have checked the length against
// ZVI_CES_UDP_BYTES, since no bound is applied here.
void a1c_copy_pattern(const ZVI_aal1_channel &ch, const ZV_U8 *pattern, ZV_U32 length)
{
    for (ZV_U32 k = 0; k < length; k++)
        zvl_be_store8(ch.udp_host + k, pattern[k]);
}

/* The words both directions' entries share: the ring, the shadows of words
   2 and 3, and the attribute half-word at 24 (`extra` the direction's own
   bits); word 5 and half-word 26 start at zero. */
ZV_status a1c_put_entry(uintptr_t e, ZV_U32 ring, const ZVI_aal1_channel &ch, const ZVI_atm_channel &ctx,
                        const ZV_ch_aal1 &cfg, ZV_U32 extra)
{
    if (!e)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    a1c_put32(e, 0, ring);
    a1c_put32(e, 4, 0);
    a1c_put32(e, 8, ch.word2);
    a1c_put32(e, 12, ch.word3);
    a1c_put32(e, 20, 0);
    // Queue option 2 arrives in bits 9-8 of the mode word and lands in bits 1-0. With statistics
    // and interrupts on this gives 0x4A, and with the receive bits 0x190 the half-word is 0x1DA.
    a1c_put16(e, 24, static_cast<ZV_U16>(((ctx.mode_word >> 8) & 3u) | (cfg.statmode & 1u) << 3 |
                                     (cfg.intmode & 1u) << 6 | extra));
    a1c_put16(e, 26, 0);
    return ZV_OK;
}

// Takes the ring or the pattern buffer first, then builds the shadows and writes the entry. On
// failure it undoes nothing itself: a buffer it took is in the channel record, where
// ZVI_Aal1ChannelGiveBack finds it.
ZV_status a1c_tx_create(ZVI_atm_create &c, ZVI_aal1_channel &ch, ZV_ch_aal1 &cfg)
{
    ZVI_atm_ch_params &p = *c.params;
    ZVI_atm_channel &ctx = *c.context;
    if (c.atm->modes & ZVI_ATM_MODE_EXT_HEADER) {
        // The copy is handed a 12-byte header, so a shorter configured header is padded with
        // zeros.
        ZV_U8 header[12] = {};
        memcpy(header, cfg.ext_header, sizeof cfg.ext_header);
        ZVI_AtmExtHeaderCopy(c.atm, p.index, header);
    }
    p.cell_header = (ZV_U32{cfg.vpi} << 16 | cfg.vci) << 4;
    ZV_U32 block = 0;
    // Bits 7-4 of the mode word are the descriptor and buffer bus numbers, which
    // ZVI_Aal1ChannelCreate must have packed before this runs.
    ch.word2 = (ctx.mode_word >> 4) & 0xFu;
    if (cfg.opmode == ZV_AAL1_UNSTRUCTURED_1)
        ch.word2 |= kA1CtlMode1;
    if (a1c_structured(cfg.opmode)) {
        block = cfg.struct_block;
        ch.word2 |= kA1CtlStructured;
    }
    ch.pattern_length = a1c_pattern_length(cfg.opmode, cfg.struct_block);
    if (cfg.dummymode)
        ch.word2 |= kA1CtlDummyTx;
    ZV_U32 ring = 0;
    if (!ch.ces_queue) {
        if (ZV_status s = ZVI_IndRingCreate(&ctx.ring, ZVI_RING_TX, c.qnode->body.host.ring_slot, nullptr, 0,
                                            ZV_U32{cfg.iwmode & 1u} << 29, 0, 0, &ring);
            ZV_ERROR_P(s))
            return s;
        // The channel record refers to the same ring as the context; the delete clears this
        // reference once the ring is gone.
        c.record->host.tx.ring = ctx.ring.tx;
        // The underrun query uses this address to tell whether the descriptor named by word 0 lies
        // inside the ring.
        ch.ring_bus = ring;
    } else if (cfg.udpattern) {
        // On a CES node no indirect ring is made, so ring stays 0 in the entry.
        ZVI_qnode_record *q = ZVI_RegistryQnodeGet(c.qnode_handle);
        if (ZV_status s = ZVI_CesQnodeUdpGet(q, &ch.udp_chip, &ch.udp_host); ZV_ERROR_P(s))
            return s;
        a1c_copy_pattern(ch, cfg.udpattern, ch.pattern_length);
    }
    if (cfg.pfc_size)
        ch.word2 |= kA1CtlPartial;
    // A transmit channel keeps its line in bits 15-8 of word 3, while a receive channel's line
    // field is bits 31-28; the line modify has to tell them apart.
    ch.word3 = ZV_U32{cfg.tdm_line} << 8;
    ch.half16 = a1c_fill_block(cfg.pfc_size, kA1FullFill, block);
    const uintptr_t e = c.entry;
    if (ZV_status s = a1c_put_entry(e, ring, ch, ctx, cfg,
                                    (c.option & 1u) << 2 | kA1HalfTxAlways | (cfg.udpmode & 1u) << 15);
        ZV_ERROR_P(s))
        return s;
    a1c_put16(e, 16, ch.half16);
    a1c_put16(e, 18, 0);
    // The same value as p.cell_header: VPI 1 and VCI 32 give 0x00100200 in both.
    a1c_put32(e, 28, ZV_U32{cfg.vpi} << 20 | ZV_U32{cfg.vci} << 4);
    /* The transmit set-up of the ATM create shapes the channel from these. */
    p.shaping_type = ZV_ATM_SHAPING_CBR;
    p.shaping = cfg.shaping_params;
    p.tq = cfg.tq;
    p.hier_group = cfg.shaping_group;
    p.calendar_selector = cfg.shaping_weight;
    p.cps_mode = ZVI_CPS_COMPUTED;
    return ZV_OK;
}

// Makes the ring, fills the area entry, then lets a1c_rx_mode complete the shadows before any word
// of the parameter entry is written. Anything it takes is recorded in the channel for the
// give-back.
ZV_status a1c_rx_create(ZVI_atm_create &c, ZVI_aal1_module &m, ZVI_aal1_channel &ch, ZV_ch_aal1 &cfg)
{
    ZVI_atm_ch_params &p = *c.params;
    ZVI_atm_channel &ctx = *c.context;
    ZV_U32 ring = 0;
    if (!ch.ces_queue) {
        const ZVI_qnode_host &h = c.qnode->body.host;
        if (ZV_status s = ZVI_IndRingCreate(&ctx.ring, ZVI_RING_RX, h.ring_slot, h.buffer_slot, h.buffer_pool,
                                            ZV_U32{cfg.intmode & 1u} << 30 | ZV_U32{cfg.iwmode & 1u} << 29, 0, 0,
                                            &ring);
            ZV_ERROR_P(s))
            return s;
        c.record->host_io.ring = reinterpret_cast<uintptr_t>(ctx.ring.rx);
        ch.ring_bus = ring;
    }
    // The area starts at the first AAL1 index: with a first index of 64, channel 66 has its entry
    // at 2 x 128 = 256 bytes. The record lookup in the create has already proved the index lies
    // within the run.
    ch.rx_area = m.area_host[0] + uintptr_t{p.index - m.first[0]} * ZVI_AAL1_RX_AREA_BYTES;
    ch.word2 = kA1CtlRxAlways | ((ctx.mode_word >> 4) & 0xFu);
    // The payload is in place before the entry's word 2 tells the firmware to use it.
    if (cfg.dummymode == 1) {
        for (ZV_U32 k = 0; k < ZV_AAL1_DUMMY_PAYLOAD_BYTES; k++)
            zvl_be_store8(ch.rx_area + k, cfg.dummy_payload[k]);
        ch.word2 |= kA1CtlDummyRx;
    }
    ch.word3 = 0;
    // Word 4 starts with the format alone, in its top two bits (format 2 gives 0x80000000), and
    // a1c_rx_mode adds the CAS index.
    ch.word4 = ZV_U32{cfg.mframe} << 30;
    ZV_U32 block = 0;
    if (ZV_status s = a1c_rx_mode(c.chip, m, ch, cfg, block, true); ZV_ERROR_P(s))
        return s;
    if (cfg.pfc_size)
        ch.word2 |= kA1CtlPartial;
    // Unlike transmit, no full fill replaces a pfc_size of 0. A fill of 20 with a block of 100
    // gives 0x5064.
    const ZV_U16 fill = static_cast<ZV_U16>(ZV_U32{cfg.pfc_size} << 10 | block);
    const uintptr_t e = c.entry;
    if (ZV_status s = a1c_put_entry(e, ring, ch, ctx, cfg, kA1HalfRxAlways); ZV_ERROR_P(s))
        return s;
    a1c_put32(e, 16, ch.word4);
    a1c_put16(e, 28, fill);
    a1c_put16(e, 30, cfg.min_buffer);
    // Kept so that a modify that changes only the fill can recover the block from the low ten
    // bits.
    ch.half16 = fill;
    p.lookup_value = cfg.rx_tag;
    return ZV_OK;
}

} // namespace

extern "C" {

// Runs in a fixed order: checks, channel allocation, reset of the record, the context's words,
// then the part of the direction. Both direction parts read the record and the mode word, so these
// come first.
ZV_status ZVI_Aal1ChannelCreate(ZVI_atm_create *c, ZV_ch_aal1 *config)
{
    if (!c || !config || !c->atm)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZV_ch_aal1 &cfg = *config;
    // Only the low bit counts, and the caller's configuration is changed too: 3 becomes 1 and 2
    // becomes 0.
    if (cfg.intmode >= 2)
        cfg.intmode &= 1u;
    ZVI_aal1_module *m = ZVI_Aal1Module(c->chip);
    if (ZV_status s = a1c_check(*c, cfg, m); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_AtmChannelAllocate(c, 0, 0, 0); ZV_ERROR_P(s))
        return s;
    // The index is known only after the allocation, and it selects the record.
    ZVI_aal1_channel *ch = ZVI_Aal1Channel(c->chip, c->direction, c->params->index);
    if (!ch)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *ch = ZVI_aal1_channel{};
    // The reset leaves 0, which is a valid CAS index; without this line a later release would
    // clear a run that the channel never took.
    ch->cas_index = ZVI_AAL1_NO_CAS;
    ch->ces_queue = c->qnode_kind == ZVI_QNODE_KIND_CES ? 1 : 0;
    ch->qnode = ch->ces_queue ? c->qnode_handle : 0;
    ch->tdm_line = cfg.tdm_line;
    ch->mframe = cfg.mframe;
    ch->opmode = cfg.opmode;
    ch->dummymode = cfg.dummymode;
    ch->udpmode = cfg.udpmode;
    ch->pfc_size = cfg.pfc_size;
    ch->struct_block = cfg.struct_block;
    ch->buffer_size = ch->ces_queue ? c->qnode->body.ces.buffer_size : c->qnode->body.host.data_size;
    ch->port_group = static_cast<ZV_U8>(a1c_port_group(*c));
    // Set before the direction's part runs, because the give-back ignores a record that is not in
    // use and would then leave a failed create's resources held.
    ch->in_use = 1;
    ZVI_atm_ch_params &p = *c->params;
    ZVI_atm_channel &ctx = *c->context;
    p.vpi = cfg.vpi;
    p.vci = cfg.vci;
    // Descriptor bus 1, buffer bus 2, queue option 1 and interrupts on give 0x10 | 0x80 | 0x100 |
    // 2 = 0x192, from which word 2 later takes (0x192 >> 4) & 0xF = 9.
    ctx.mode_word = static_cast<ZV_U16>((p.descriptor_bus & 3u) << 4 | (p.buffer_bus & 3u) << 6 |
                                        (p.qnode_option & 3u) << 8 | (cfg.intmode & 1u) << 1 | (cfg.iwmode & 1u));
    ctx.protocol_word = ZV_U32{cfg.statmode} << 24 | ZVI_ATM_PROTO_AAL1 << ZVI_ATM_PW_PROTOCOL_SHIFT;
    return c->direction == 1 ? a1c_tx_create(*c, *ch, cfg) : a1c_rx_create(*c, *m, *ch, cfg);
}

// Does nothing for a record not in use, so it may be called for a create that failed before taking
// anything, and again after it has run.
void ZVI_Aal1ChannelGiveBack(ZV_U32 chip, ZV_U32 direction, ZV_U32 index)
{
    ZVI_aal1_module *m = ZVI_Aal1Module(chip);
    ZVI_aal1_channel *ch = ZVI_Aal1Channel(chip, direction, index);
    if (!m || !ch || !ch->in_use)
        return;
    // The releases read the node, line and slot mask from the record, so they must come before the
    // record is wiped.
    a1c_udp_release(*ch);
    a1c_cas_release(*m, *ch);
    (void)a1c_zmux_release(chip, *ch);
    *ch = ZVI_aal1_channel{};
    ch->cas_index = ZVI_AAL1_NO_CAS;
}

ZV_status ZVI_Aal1ChannelDelete(ZV_U32 chip, ZV_handle channel, ZVI_atm_channel *context)
{
    const ZV_U32 tx = zvi::handle_class(channel) == ZVI_HANDLE_TX_CHANNEL ? 1u : 0u;
    const ZV_U32 index = zvi::handle_index(channel);
    ZVI_aal1_module *m = ZVI_Aal1Module(chip);
    ZVI_aal1_channel *ch = ZVI_Aal1Channel(chip, tx, index);
    if (!m || !ch || !ch->in_use || !context)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const zvi::ChipContext cc = zvi::ChipContext::of(chip);
    ZVI_channel_record *r = tx ? cc.find<zvi::slot::TxChannel>(index) : cc.find<zvi::slot::RxChannel>(index);
    // Only a host-queue channel made an indirect ring of its own. If its deletion fails, the
    // function returns with the record still in use and the CAS run, pattern buffer and slots
    // still held.
    if (!ch->ces_queue && context->ring.tx) {
        if (ZV_status s = ZVI_IndRingDelete(&context->ring, tx ? ZVI_RING_TX : ZVI_RING_RX); ZV_ERROR_P(s))
            return s;
        if (r && tx)
            r->host.tx.ring = nullptr;
        else if (r)
            r->host_io.ring = 0;
    }
    if (ch->ces_ring) {
        auto *ring = static_cast<ZVI_ces_ring *>(ch->ces_ring);
        if (ZV_status s = ZVI_BdRingDeleteCes(&ring); ZV_ERROR_P(s))
            return s;
        ch->ces_ring = nullptr;
    }
    a1c_udp_release(*ch);
    a1c_cas_release(*m, *ch);
    // The status is kept until the record has been cleared: the channel is gone even when the
    // slots could not be given back and an error is returned.
    const ZV_status released = a1c_zmux_release(chip, *ch);
    *ch = ZVI_aal1_channel{};
    ch->cas_index = ZVI_AAL1_NO_CAS;
    return released;
}

// Applies the fields chosen by mask through the local steps below, which share the record's
// shadows. Each step acts on its own, so when one fails those before it have already taken effect.
// The two directions run the steps in different orders.
ZV_status ZVI_Aal1ChannelModify(ZV_U32 chip, ZVI_atm_device *device, ZVI_atm_channel *context, ZV_U32 direction,
                                uintptr_t entry, ZV_U32 index, ZV_U32 mask, ZV_ch_aal1 *config)
{
    ZVI_aal1_module *m = ZVI_Aal1Module(chip);
    ZVI_aal1_channel *ch = ZVI_Aal1Channel(chip, direction, index);
    if (!m || !ch || !ch->in_use || !context || !entry || !config)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZV_ch_aal1 &cfg = *config;
    const bool tx = direction == 1;
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_U32 stats_bit = tx ? ZVI_ATM_MODE_TX_STATS : ZVI_ATM_MODE_RX_STATS;

    // The interrupt setting is kept twice, in bit 1 of the context's mode word and bit 6 of the
    // entry's half-word, and both change together.
    auto intmode = [&]() {
        const bool on = (cfg.intmode & 1u) != 0;
        context->mode_word = static_cast<ZV_U16>(on ? (context->mode_word | 2u) : (context->mode_word & ~2u));
        a1c_set_half_bit(entry, kA1HalfInterrupt, on);
        return ZV_OK;
    };
    auto statmode = [&]() -> ZV_status {
        // Turning statistics on needs the chip's counters for this direction; turning them off is
        // accepted in any case.
        if (cfg.statmode && !(atm->modes & stats_bit))
            return ZVI_ERROR(ZV_ERR_ATM_STAT_DISABLE);
        a1c_set_half_bit(entry, kA1HalfStats, cfg.statmode != 0);
        context->protocol_word = (context->protocol_word & 0x00FFFFFFu) | ZV_U32{cfg.statmode} << 24;
        return ZV_OK;
    };
    /* A receive channel's lookup entry moves with its pair, as every ATM
       receive channel's does. */
    auto vpi_vci = [&]() -> ZV_status {
        if (!tx)
            return ZVI_AtmRxVpiVciMove(context->handle, context, cfg.vpi, cfg.vci);
        a1c_put32(entry, 28, ZV_U32{cfg.vpi} << 20 | ZV_U32{cfg.vci} << 4);
        context->vpi = cfg.vpi;
        context->vci = cfg.vci;
        return ZV_OK;
    };
    auto line = [&]() -> ZV_status {
        if (cfg.tdm_line >= m->lines)
            return ZVI_ERROR(ZV_ERR_AAL1_CH_TDM_NUMBER);
        ch->tdm_line = cfg.tdm_line;
        if (tx)
            ch->word3 = (ch->word3 & ~0xFF00u) | ZV_U32{cfg.tdm_line} << 8;
        else
            ch->word3 = (ch->word3 & 0x0FFFFFFFu) | ZV_U32{cfg.tdm_line & 0xFu} << 28;
        a1c_put32(entry, 12, ch->word3);
        return ZV_OK;
    };
    /* Mode, fill and dummy mode change the shadows; word 2 and the fill/block half-word follow once. */
    ZV_U32 block = ch->half16 & 0x3FFu;
    auto opmode = [&]() -> ZV_status {
        if (cfg.opmode > ZV_AAL1_STRUCTURED_HOST_CAS)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        if (a1c_structured(cfg.opmode) && (cfg.struct_block == 0 || cfg.struct_block >= kA1MaxBlock))
            return ZVI_ERROR(ZV_ERR_AAL1_CH_STRUCT_BLOCK);
        if (tx) {
            ch->word2 &= ~(kA1CtlMode1 | kA1CtlStructured);
            if (cfg.opmode == ZV_AAL1_UNSTRUCTURED_1)
                ch->word2 |= kA1CtlMode1;
            if (a1c_structured(cfg.opmode))
                ch->word2 |= kA1CtlStructured;
            // This block replaces the one recovered from the old half-word and reaches the entry
            // through write_mode_words.
            block = a1c_structured(cfg.opmode) ? cfg.struct_block : 0u;
            ch->pattern_length = a1c_pattern_length(cfg.opmode, cfg.struct_block);
        } else {
            /* The held CAS run is given back before the new mode takes its
               own (which may need those entries); when the new mode cannot
               be set up, the channel's words and the run come back as they
               stood. */
            const ZVI_aal1_channel held = *ch;
            // Points at the in-use map of the held run, or is null when no run is held and there
            // is nothing to bring back. Restoring the map returns the very index that the entry's
            // word 4 still carries.
            ZV_U8 *marks = ch->cas_index != ZVI_AAL1_NO_CAS && m->cas && ch->cas_line < m->lines &&
                                   ch->cas_format < ZVI_TRANS_MULTIFRAMES
                               ? m->cas[ch->cas_line].used[ch->cas_format]
                               : nullptr;
            ZV_U8 held_marks[ZVI_TRANS_CAS_POSITIONS] = {};
            if (marks)
                memcpy(held_marks, marks, sizeof held_marks);
            // The new mode is ORed into these words, so the old mode's fields must go first; the
            // multiframe format in the top bits of word 4 stays.
            ch->word2 &= ~kA1RxModeBits;
            ch->word4 &= ~kA1W4CasIndex;
            ch->word3 &= ~kA1W3CasBytes;
            a1c_cas_release(*m, *ch);
            // Without this, a channel leaving the host CAS mode would keep its old register and
            // ZV_HostCasUpdated would go on reading it.
            ch->host_cas_reg = 0;
            if (ZV_status s = a1c_rx_mode(chip, *m, *ch, cfg, block, false); ZV_ERROR_P(s)) {
                *ch = held;
                if (marks)
                    memcpy(marks, held_marks, sizeof held_marks);
                return s;
            }
            // Words 3 and 4 are written only once the new mode is fully set up, so a failed change
            // never reaches the entry.
            a1c_put32(entry, 12, ch->word3);
            a1c_put32(entry, 16, ch->word4);
        }
        ch->opmode = cfg.opmode;
        ch->struct_block = cfg.struct_block;
        return ZV_OK;
    };
    // Starts from the recorded fill, so a change of mode or dummy mode alone rewrites the
    // half-word with the fill unchanged.
    ZV_U32 pfc = ch->pfc_size;
    auto fill = [&]() -> ZV_status {
        if (cfg.pfc_size >= kA1MaxPfc)
            return ZVI_ERROR(ZV_ERR_AAL1_CH_PFC_SIZE);
        // The CAS byte count comes from the channel's word 3, because the configuration's own
        // count is only taken over by a mode change. With 3 CAS bytes held, a fill of 2 is
        // refused.
        if (!tx && a1c_cas_mode(ch->opmode) && cfg.pfc_size != 0 && cfg.pfc_size < ((ch->word3 & kA1W3CasBytes) >> 11))
            return ZVI_ERROR(ZV_ERR_AAL1_CH_PFC_SIZE);
        pfc = cfg.pfc_size;
        ch->pfc_size = cfg.pfc_size;
        ch->word2 = cfg.pfc_size ? (ch->word2 | kA1CtlPartial) : (ch->word2 & ~kA1CtlPartial);
        return ZV_OK;
    };
    auto dummy = [&]() -> ZV_status {
        if (cfg.dummymode > 1)
            return ZVI_ERROR(ZV_ERR_AAL1_CH_DUMMYMODE);
        const ZV_U32 bit = tx ? kA1CtlDummyTx : kA1CtlDummyRx;
        ch->word2 = cfg.dummymode ? (ch->word2 | bit) : (ch->word2 & ~bit);
        ch->dummymode = cfg.dummymode;
        return ZV_OK;
    };
    // For the same fill of 0 and block of 100 a transmit channel writes 0xBC64 at offset 16, and a
    // receive channel 0x0064 at offset 28.
    auto write_mode_words = [&]() {
        a1c_put32(entry, 8, ch->word2);
        ch->half16 = tx ? a1c_fill_block(pfc, kA1FullFill, block) : static_cast<ZV_U16>((pfc & 0x3Fu) << 10 | block);
        a1c_put16(entry, tx ? 16 : 28, ch->half16);
    };
    const bool mode_words = (mask & (ZV_AAL1_MOD_OPMODE | ZV_AAL1_MOD_PFC | ZV_AAL1_MOD_DUMMYMODE)) != 0;
    /* Mode, fill and dummy mode in the order of the direction; the words once all three passed. */
    auto mode_fill_dummy = [&](bool dummy_first) -> ZV_status {
        if (dummy_first && (mask & ZV_AAL1_MOD_DUMMYMODE))
            if (ZV_status s = dummy(); ZV_ERROR_P(s))
                return s;
        // Transmit goes mode, fill, dummy mode; receive goes dummy mode, fill, mode. Being last on
        // receive, the mode step takes a new CAS run only after the other two have passed.
        if (!dummy_first) {
            if (mask & ZV_AAL1_MOD_OPMODE)
                if (ZV_status s = opmode(); ZV_ERROR_P(s))
                    return s;
            if (mask & ZV_AAL1_MOD_PFC)
                if (ZV_status s = fill(); ZV_ERROR_P(s))
                    return s;
            if (mask & ZV_AAL1_MOD_DUMMYMODE)
                if (ZV_status s = dummy(); ZV_ERROR_P(s))
                    return s;
        } else {
            if (mask & ZV_AAL1_MOD_PFC)
                if (ZV_status s = fill(); ZV_ERROR_P(s))
                    return s;
            if (mask & ZV_AAL1_MOD_OPMODE)
                if (ZV_status s = opmode(); ZV_ERROR_P(s))
                    return s;
        }
        if (mode_words)
            write_mode_words();
        return ZV_OK;
    };

    if (!tx) {
        if (mask & ZV_AAL1_MOD_MIN_BUFFER) {
            // Compared with the buffer size recorded from the queue node at create, the same limit
            // the create applied.
            if (ch->buffer_size < cfg.min_buffer)
                return ZVI_ERROR(ZV_ERR_AAL1_CH_BUFFER_INVALID);
            a1c_put16(entry, 30, cfg.min_buffer);
        }
        if ((mask & ZV_AAL1_MOD_DUMMY_PAYLOAD) && ch->rx_area)
            for (ZV_U32 k = 0; k < ZV_AAL1_DUMMY_PAYLOAD_BYTES; k++)
                zvl_be_store8(ch->rx_area + k, cfg.dummy_payload[k]);
        if (mask & ZV_AAL1_MOD_INTMODE)
            (void)intmode();
        if (mask & ZV_AAL1_MOD_STATMODE)
            if (ZV_status s = statmode(); ZV_ERROR_P(s))
                return s;
        if (mask & ZV_AAL1_MOD_VPI_VCI)
            if (ZV_status s = vpi_vci(); ZV_ERROR_P(s))
                return s;
        if (mask & ZV_AAL1_MOD_LINE)
            if (ZV_status s = line(); ZV_ERROR_P(s))
                return s;
        return mode_fill_dummy(true);
    }

    if (mask & ZV_AAL1_MOD_INTMODE)
        (void)intmode();
    if (mask & ZV_AAL1_MOD_STATMODE)
        if (ZV_status s = statmode(); ZV_ERROR_P(s))
            return s;
    if (mask & ZV_AAL1_MOD_UDPMODE) {
        // A modify cannot obtain a pattern buffer: the channel must have been created on a CES
        // node with a pattern. Turning the mode off needs none.
        if (cfg.udpmode == 1 && !ch->udp_chip)
            return ZVI_ERROR(ZV_ERR_CH_MOD_AAL1_TX_UDPMODE);
        a1c_set_half_bit(entry, kA1HalfUdp, cfg.udpmode == 1);
        ch->udpmode = cfg.udpmode;
    }
    // Differs from the plain shaping change further down in passing a weight of 0 and a final
    // argument of 1.
    if (mask & ZV_AAL1_MOD_SHAPING_ON_THE_FLY) {
        if (cfg.shaping_type != ZV_ATM_SHAPING_CBR)
            return ZVI_ERROR(ZV_ERR_BAD_SHAPING_TYPE);
        if (ZV_status s = ZVI_AtmShapingModify(chip, device, context, cfg.shaping_params, ZV_ATM_SHAPING_CBR, 0,
                                               ZVI_CPS_COMPUTED, 0, 1);
            ZV_ERROR_P(s))
            return s;
    }
    if (mask & ZV_AAL1_MOD_EXT_HEADER) {
        if (!(atm->modes & ZVI_ATM_MODE_EXT_HEADER))
            return ZVI_ERROR(ZV_ERR_ATM_EXTHEADER_DISABLE);
        ZV_U8 header[12] = {};
        memcpy(header, cfg.ext_header, sizeof cfg.ext_header);
        ZVI_AtmExtHeaderCopy(atm, index, header);
    }
    if (mask & ZV_AAL1_MOD_UDPATTERN) {
        if (!ch->ces_queue || !ch->udp_chip)
            return ZVI_ERROR(ZV_ERR_CH_MOD_AAL1_TX_UDPATTERN);
        ZV_U32 length = ch->pattern_length;
        // The mode step has not run yet, so the recorded length is still that of the old mode.
        // Going from unstructured to a block of 200 must copy 200 bytes, not 32, and the block is
        // checked here because the mode step's own check comes later.
        if (mask & ZV_AAL1_MOD_OPMODE) {
            if (a1c_structured(cfg.opmode) && (cfg.struct_block == 0 || cfg.struct_block >= kA1MaxBlock))
                return ZVI_ERROR(ZV_ERR_AAL1_CH_STRUCT_BLOCK);
            length = a1c_pattern_length(cfg.opmode, cfg.struct_block);
        }
        // The pattern has to fit the one buffer the channel holds; a longer one is refused before
        // any byte is copied.
        if (!cfg.udpattern || length > ZVI_CES_UDP_BYTES)
            return ZVI_ERROR(ZV_ERR_CH_MOD_AAL1_TX_UDPATTERN);
        a1c_copy_pattern(*ch, cfg.udpattern, length);
    }
    if (mask & ZV_AAL1_MOD_VPI_VCI)
        if (ZV_status s = vpi_vci(); ZV_ERROR_P(s))
            return s;
    // Runs after the pattern copy, so a new pattern is already in the buffer when word 2 and the
    // block size change.
    if (ZV_status s = mode_fill_dummy(false); ZV_ERROR_P(s))
        return s;
    if (mask & ZV_AAL1_MOD_SHAPING) {
        if (cfg.shaping_type != ZV_ATM_SHAPING_CBR)
            return ZVI_ERROR(ZV_ERR_BAD_SHAPING_TYPE);
        if (ZV_status s = ZVI_AtmShapingModify(chip, device, context, cfg.shaping_params, ZV_ATM_SHAPING_CBR,
                                               cfg.shaping_weight, ZVI_CPS_COMPUTED, 0, 0);
            ZV_ERROR_P(s))
            return s;
    }
    if (mask & ZV_AAL1_MOD_TQ)
        if (ZV_status s = ZVI_AtmTqModify(chip, device, context, cfg.tq, cfg.shaping_params); ZV_ERROR_P(s))
            return s;
    if (mask & ZV_AAL1_MOD_LINE)
        return line();
    return ZV_OK;
}

} // extern "C"
