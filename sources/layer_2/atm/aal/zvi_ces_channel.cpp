/*
 * Circuit-emulation channels: an AAL1 channel on a CES queue node joined
 * with a transparent channel over one ring of the node's pools, TDM to ATM
 * (transmit AAL1, receive transparent) or ATM to TDM (receive AAL1,
 * transmit transparent). The transparent channel is the transparent row's:
 * this side reads it and has it take the ring through
 * `channel_services.trans_ces_channel`.
 *
 *   ZV_CesChannelCreate: checks (direction, node, channels, features,
 *       line, structure, ring length, threshold, CAS mode) -> ring ->
 *       AAL1 entry and copies, transparent entry, CDV cell
 *   ZV_CesChannelModify: mode, threshold, ring length, interrupt mode,
 *       time counter (ZMUX)
 *
 * Invariants:
 *  1. Every check of a create runs before the ring is built; a failure
 *     after it deletes the ring, so no chip entry points at a freed ring.
 *  2. An AAL1 channel carries at most one ring: a second create is refused.
 *  3. A modify checks what its mask names before it writes any of it.
 */
#define ZVI_SOURCE "../sources/layer_2/atm/aal/zvi_ces_channel"
#include "core/zvi_status.h"

#include <algorithm>
#include <cstdlib>

#include "core/features/zvi_dps.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_services.h"
#include "core/system/zvi_trans_ces.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/atm/aal/zvi_aal1.h"
#include "layer_2/atm/aal/zvi_ces.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "zdrv_aal1.h"
#include "zvl_access.h"

namespace {

// kCesFeatureKind is the kind argument of the feature query in cch_feature; the other three are
// feature numbers asked for under that kind.
constexpr ZV_U32 kCesFeatureKind = 5, kFeatureCes = 24, kFeatureMode2 = 70, kFeatureZmuxCes = 93;
// Compared with the subtype in the node's handle and again with the kind in its record.
constexpr ZV_U32 kCchQnodeCes = 10;
constexpr ZV_U32 kRcptFill = 0x1000u;        /* AAL1 RCPT word 2 bit 12: fill-level timing */
constexpr ZV_U32 kTcptCesRing = 0x40u;       /* AAL1 TCPT word 2 bit 6: a ZMUX line's CES ring */
constexpr ZV_U32 kZmuxAdaptive = 0x600000u;  /* ZMUX TCPT control bits 22..21 */
constexpr ZV_U32 kZmuxTimeCount = 0x80u;     /* ZMUX TCPT control bit 7 */
constexpr ZV_U32 kZmuxTimeField = 0xFF00u;   /* and the time-count value, bits 15..8 */
constexpr ZV_U32 kTdiCesMode = 0xC00u;       /* TDM port entry word 2 bits 11..10 */
constexpr ZV_U32 kBdIntmode = 0x40000000u;   /* BD control bit 30 */
// Low half of a BD's control word: the byte count, which shares the word with the interrupt bit
// and the owner bit.
constexpr ZV_U32 kBdCount = 0xFFFFu;
constexpr ZV_U32 kCchCellBytes = 512, kCchCasFrameLine = 32;

using CchServices = ZVI_channel_service_ops;

/* The two channels of a CES call, read once. */
struct cch_CesPair {
    // Filled by cch_ces_pair. The pointers and the entry address are meant for use while the
    // registry call that was open at that time still lasts.
    ZV_U32 chip = 0;
    bool tdm_to_atm = false; /* transmit AAL1, receive transparent */
    ZV_handle aal1_handle = 0, trans_handle = 0;
    ZV_U32 index = 0;        /* the AAL1 channel's */
    ZVI_aal1_module *module = nullptr;
    ZVI_aal1_channel *aal1 = nullptr;
    uintptr_t entry = 0;     /* its TCPT (TDM to ATM) or RCPT entry */
    // A snapshot from the READ call. Later BIND, CONTROL and RING calls work on copies of it, so
    // it keeps showing the state before the call's own writes.
    ZVI_trans_ces_view trans{};
};

// A value above ZV_CES_MODE_TIMING_2 falls back to the plain mode instead of being refused.
ZV_U32 cch_ces_mode(ZV_U32 opmode) { return opmode <= ZV_CES_MODE_TIMING_2 ? opmode : ZV_CES_MODE_PLAIN; }
// The two modes that work with a threshold: they set kRcptFill in the receive entry and need a
// value in the CDV cell.
bool cch_ces_fill_mode(ZV_U32 mode) { return mode == ZV_CES_MODE_ADAPTIVE || mode == ZV_CES_MODE_TIMING_2; }
// Relies on the order of the opmode values: whatever is not above ZV_AAL1_UNSTRUCTURED_1 counts as
// unstructured.
bool cch_aal1_unstructured(const ZVI_aal1_channel &ch) { return ch.opmode <= ZV_AAL1_UNSTRUCTURED_1; }

// `view` goes both ways: READ fills it, while BIND, CONTROL and RING carry their new values in it.
// The lambda supplies the ZV_ERR_CHANNEL fallback.
ZV_status cch_trans_call(const zvi::Site &site, ZV_handle trans, ZV_U32 op, ZVI_trans_ces_view &view)
{
    return zvi::module_call<&CchServices::trans_ces_channel>([&] { return zvi::raise(site, ZV_ERR_CHANNEL); }, trans,
                                                          op, &view);
}

/* The direction from the two handles' classes (ZV_ERR_CES_CHANNEL otherwise). */
ZV_status cch_ces_direction(const zvi::Site &site, ZV_handle aal1, ZV_handle trans, bool &tdm_to_atm)
{
    // Looks at handle bits alone, so it can run before the registry is held. Whether the channels
    // exist is settled later by cch_ces_pair.
    const ZV_U32 a = zvi::handle_class(aal1), t = zvi::handle_class(trans);
    if (zvi::handle_subtype(aal1) != ZVI_CH_AAL1 || zvi::handle_subtype(trans) != ZVI_CH_TRANS ||
        zvi::handle_chip(aal1) != zvi::handle_chip(trans))
        return zvi::raise(site, ZV_ERR_CES_CHANNEL);
    // The two classes must be opposite: a transmit AAL1 handle with a receive transparent one is
    // TDM to ATM, while two transmit handles are refused.
    if (a == ZVI_HANDLE_TX_CHANNEL && t == ZVI_HANDLE_RX_CHANNEL)
        tdm_to_atm = true;
    else if (a == ZVI_HANDLE_RX_CHANNEL && t == ZVI_HANDLE_TX_CHANNEL)
        tdm_to_atm = false;
    else
        return zvi::raise(site, ZV_ERR_CES_CHANNEL);
    return ZV_OK;
}

/* Both channels' records, under the registry lock. */
ZV_status cch_ces_pair(const zvi::Site &site, ZV_handle aal1, ZV_handle trans, bool tdm_to_atm, cch_CesPair &p)
{
    // The caller has already run cch_ces_direction, so both handles name the same chip and
    // tdm_to_atm fits their classes.
    p.chip = zvi::handle_chip(aal1);
    p.tdm_to_atm = tdm_to_atm;
    p.aal1_handle = aal1, p.trans_handle = trans;
    if (ZV_status s = cch_trans_call(site, trans, ZVI_TRANS_CES_READ, p.trans); ZV_ERROR_P(s))
        return s;
    p.index = zvi::handle_index(aal1);
    p.module = ZVI_Aal1Module(p.chip);
    // Direction 1 selects the transmit channels and 0 the receive ones, matching the choice of
    // TCPT or RCPT below.
    p.aal1 = ZVI_Aal1Channel(p.chip, tdm_to_atm ? 1u : 0u, p.index);
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(p.chip);
    if (!p.module || !p.aal1 || !p.aal1->in_use || !atm)
        return zvi::raise(site, ZV_ERR_CHANNEL);
    const ZVI_atm_table &table = tdm_to_atm ? atm->tcpt : atm->rcpt;
    if (!table.host)
        return zvi::raise(site, ZV_ERR_ZDRV);
    // The index has just been tied to a channel in use, so it can address the table. Widening it
    // first keeps the product out of 32-bit arithmetic.
    p.entry = table.host + uintptr_t{p.index} * zvi::atm_cpt::kEntryBytes;
    return ZV_OK;
}

bool cch_feature(ZV_U32 chip, ZV_U32 n) { return ZVI_DpsFeatureCheckStatus(chip, kCesFeatureKind, 0, n) != 0; }

/* The time-count value of a ZMUX transmit entry: cdvt in units of a packet's frames (125 us each),
   rounded up and held to its eight bits. */
ZV_U32 cch_time_count_bits(ZV_U32 cdvt, ZV_U32 frames)
{
    // Example: cdvt 1000 with 3 frames gives a unit of 375, and (1000 + 374) / 375 = 3, so the
    // result is 0x380. A value past 255 is held there and gives 0xFF80. `frames` must not be 0, as
    // it divides; the callers refuse a zero packet_frames first. The 64-bit types keep the product
    // and the rounding sum from wrapping.
    const ZV_U64 unit = ZV_U64{frames} * 125u;
    const ZV_U64 value = std::min<ZV_U64>((ZV_U64{cdvt} + unit - 1) / unit, 0xFFu);
    return kZmuxTimeCount | static_cast<ZV_U32>(value) << 8;
}

// The limit is the whole block, not the ring's present length, so a threshold equal to the block
// still passes.
ZV_status cch_threshold_check(const zvi::Site &site, const ZVI_ces_ring &ring, ZV_U32 threshold)
{
    return threshold > ring.block ? zvi::raise(site, ZV_ERR_CES_THRESHOLD) : ZV_status{ZV_OK};
}

/* The CDV cell: the measured value and the threshold. */
void cch_cdv_threshold(uintptr_t cell, ZV_U32 threshold)
{
    // The threshold is the second halfword of the cell; the measured value at offset 0 is left
    // alone. A zero address means the channel has no cell and nothing is written.
    if (cell)
        zvl_be_store16(cell + 2, static_cast<ZV_U16>(threshold));
}

// Changes the record's copy and the chip entry together. The copy must follow, because
// cch_rewrite_entries later rebuilds the entry from it. Bits are cleared before they are set, so a
// bit named in both masks ends up set.
void cch_word_set(uintptr_t entry, ZV_U32 w, ZV_U32 &copy, ZV_U32 set, ZV_U32 clear)
{
    copy = (copy & ~clear) | set;
    zvl_be_store32(entry + 4 * w, (zvl_be_load32(entry + 4 * w) & ~clear) | set);
}

/* ---- create ---- */

struct cch_RingPlan {
    ZVI_npool *bd_pool = nullptr, *buffer_pool = nullptr;
    ZV_U32 pool_bits = 0;
    ZV_U32 bds = 0;
};

// The handle's subtype was checked earlier; here the record itself must be in use, be of the CES
// kind and hold both pools, since the ring takes its descriptors from one and its buffers from the
// other.
ZV_status cch_ring_plan(const zvi::Site &site, ZV_handle qnode, cch_RingPlan &plan)
{
    const ZVI_qnode_record *q = ZVI_RegistryQnodeGet(qnode);
    if (!q || !(q->in_use & 1u) || q->kind != kCchQnodeCes || !q->body.ces.bd_slot || !q->body.ces.buffer_slot)
        return zvi::raise(site, ZV_ERR_QNODE);
    plan.bd_pool = q->body.ces.bd_slot;
    plan.buffer_pool = q->body.ces.buffer_slot;
    // Bits 1..0 carry the descriptor pool's bus and bits 3..2 the buffer pool's: buses 1 and 2
    // give 1 | 8 = 9.
    plan.pool_bits = (q->body.ces.bd_bus & 3u) | (q->body.ces.buffer_bus & 3u) << 2;
    // On create this bounds both the ring length and the threshold.
    plan.bds = plan.bd_pool->entries;
    return ZV_OK;
}

ZV_status cch_ring_length_check(const zvi::Site &site, const cch_CesPair &p, ZV_U32 length, ZV_U32 bds)
{
    // Zero is refused first. For TDM to ATM the ring must also hold whole structures: with 4 BDs
    // per structure a length of 12 passes and 10 does not. The zero test on per_structure stands
    // before the remainder, which would otherwise divide by zero. ATM to TDM has no such rule.
    if (length == 0 || length > bds)
        return zvi::raise(site, ZV_ERR_CESCH_RING_LENGTH_EXCEED);
    /* a channel without structures cannot be divided into them */
    if (p.tdm_to_atm && (p.trans.per_structure == 0 || length % p.trans.per_structure != 0))
        return zvi::raise(site, ZV_ERR_CESCH_RING_NOT_ALIGNED);
    return ZV_OK;
}

/* The AAL1 channel's structure against the transparent channel's slots. */
ZV_status cch_structure_check(const zvi::Site &site, const cch_CesPair &p, bool compare_block)
{
    // An unframed line has no slots to compare, so it passes at once. Otherwise an unstructured
    // AAL1 channel may carry at most one slot.
    const ZVI_trans_ces_view &t = p.trans;
    if (t.unframed)
        return ZV_OK;
    if (cch_aal1_unstructured(*p.aal1) && t.slots > 1)
        return zvi::raise(site, ZV_ERR_CES_CHANNEL);
    if (!compare_block)
        return ZV_OK;
    // With CAS the block grows by half a byte per slot, rounded up to a whole byte. For 24 frames
    // of 3 slots that is 72 + 2 = 74 bytes, and 72 without CAS.
    const ZV_U32 block = t.cas ? t.frames * t.slots + (t.slots + 1) / 2 : t.frames * t.slots;
    return p.aal1->struct_block == block ? ZV_status{ZV_OK} : zvi::raise(site, ZV_ERR_CES_CHANNEL);
}

/* What both back ends check first: the AAL1 channel on the transparent channel's line, its structure
   (the block size too where `compare_block`), and the ring length. */
ZV_status cch_line_checks(const zvi::Site &site, const cch_CesPair &p, const cch_RingPlan &rp, const ZV_ch_ces &cfg,
                          bool compare_block)
{
    if (p.aal1->tdm_line != p.trans.line)
        return zvi::raise(site, ZV_ERR_CES_AAL1_TDM_INVALID);
    if (ZV_status s = cch_structure_check(site, p, compare_block); ZV_ERROR_P(s))
        return s;
    // The create measures the length against the pool's entries; a modify measures it against the
    // block of the ring it already has.
    return cch_ring_length_check(site, p, cfg.ring_length, rp.bds);
}

/* What the create writes once the ring exists. */
struct cch_CreatePlan {
    // Filled by the checks and read by cch_ces_build. The zero defaults mean nothing to write,
    // which is what a TDM-to-ATM channel leaves in most of them.
    ZV_U32 mode = 0;
    bool time = false;
    uintptr_t cell = 0;          /* ATM to TDM: the CDV cell */
    ZV_U32 cas_entry = 0;        /* ZMUX: the transparent channel's CAS entry */
    ZV_U32 trans_set = 0;        /* transparent control bits */
    ZV_U32 rcpt3 = 0, rcpt4 = 0; /* AAL1 RCPT bits of the line */
    bool line_unframed_mode1 = false, line_mode2 = false;
};

// The checks and values for a channel of a ZMUX device. It writes to `plan` alone, so a refusal at
// any point leaves the chip and the records as they were.
ZV_status cch_zmux_plan(const zvi::Site &site, const cch_CesPair &p, const cch_RingPlan &rp, const ZV_ch_ces &cfg, cch_CreatePlan &plan)
{
    if (!cch_feature(p.chip, kFeatureZmuxCes))
        return zvi::raise(site, ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    if (ZV_status s = cch_line_checks(site, p, rp, cfg, true); ZV_ERROR_P(s))
        return s;
    /* the second timing mode belongs to TDM ports */
    if (plan.mode == ZV_CES_MODE_TIMING_2)
        return zvi::raise(site, ZV_ERR_CES_OPMODE);
    // What follows concerns the receive AAL1 entry and the CDV cell, which a TDM-to-ATM channel
    // does not use.
    if (p.tdm_to_atm)
        return ZV_OK;
    const ZVI_aal1_module &m = *p.module;
    const ZVI_ces_area &area = m.ces_area[1];
    // The end of the 4-byte cell must lie within the area, computed in 64 bits so a large cell
    // number cannot wrap: cell 10 needs 44 bytes.
    if (!area.bus || ZV_U64{p.trans.cell} * 4u + 4u > area.bytes)
        return zvi::raise(site, ZV_ERR_ZDRV);
    plan.cell = area.host + uintptr_t{p.trans.cell} * 4u;
    const ZV_U32 line = p.trans.line;
    plan.rcpt3 = (line >> 2) << 28;
    plan.rcpt4 = line << 30 | 0x10000000u | ((line >> 6) & 3u) << 26;
    // Adaptive timing may be created without a time count; then the two adaptive bits go in alone.
    if (plan.mode == ZV_CES_MODE_ADAPTIVE) {
        plan.trans_set |= kZmuxAdaptive;
        if (plan.time) {
            // packet_frames becomes a divisor in cch_time_count_bits.
            if (p.trans.packet_frames == 0)
                return zvi::raise(site, ZV_ERR_ZDRV);
            plan.trans_set |= cch_time_count_bits(cfg.cdvt, p.trans.packet_frames);
        }
    }
    // The second timing mode was refused above, so this concerns adaptive timing.
    if (cch_ces_fill_mode(plan.mode) && cfg.threshold > rp.bds)
        return zvi::raise(site, ZV_ERR_CES_THRESHOLD);
    // Both sides must agree on CAS: bit 1 of the device mode set without a structured-CAS AAL1
    // channel is refused, and so is the reverse.
    const bool device_cas = (p.trans.device_mode & 2u) != 0;
    if (device_cas != (p.aal1->opmode == ZV_AAL1_STRUCTURED_CAS))
        return zvi::raise(site, ZV_ERR_CONFIG);
    // Finds the first slot of the channel, counting from bit 31 of the mask: 0x00100000 gives 11.
    // An empty mask ends the loop at 32, and slot 0 is used instead.
    if (p.trans.device_mode == 3 || p.trans.device_mode == 7) {
        ZV_U32 first = 0;
        while (first < 32 && !(p.aal1->zmux_mask & (0x80000000u >> first)))
            first++;
        const ZVI_ces_area &frames = m.ces_cas_frames[1];
        const ZV_U64 at = ZV_U64{line} * kCchCasFrameLine + (first < 32 ? first : 0u);
        if (!frames.bus || at >= frames.bytes)
            return zvi::raise(site, ZV_ERR_ZDRV);
        plan.cas_entry = frames.bus + static_cast<ZV_U32>(at);
    }
    return ZV_OK;
}

/* Everything is checked: the ring, then the entries. */
ZV_status cch_ces_build(const zvi::Site &site, cch_CesPair &p, const cch_RingPlan &rp, const ZV_ch_ces &cfg,
                        const cch_CreatePlan &plan)
{
    // The order below keeps a failure harmless to the AAL1 side: the ring is built, the
    // transparent channel takes it, and then the AAL1 record and entry are written, which cannot
    // fail.
    ZVI_aal1_channel &ch = *p.aal1;
    const ZV_handle trans = p.trans_handle;
    const ZVI_trans_ces_view &t = p.trans;
    ZVI_ces_ring *ring = nullptr;
    ZV_U32 address = 0;
    const ZV_U32 intmode = ZV_U32{cfg.intmode & 1u} << 30;
    // TDM to ATM passes the byte count on its own and the control word holds just the interrupt
    // bit. ATM to TDM needs one finished control word: an interrupt bit of 1 with 48 bytes gives
    // 0x40000030. Its word 2 has the first slot in the top byte on TDM ports but not on ZMUX.
    ZV_status s = p.tdm_to_atm
                      ? ZVI_BdRingCreateCesTdmToAtm(&ring, rp.bd_pool, rp.buffer_pool, cfg.ring_length,
                                                    t.per_structure, t.cas_bytes, t.bytes_per_bd, ch.udp_chip,
                                                    intmode, &address)
                      : ZVI_BdRingCreateCesAtmToTdm(&ring, rp.bd_pool, rp.buffer_pool, cfg.ring_length,
                                                    intmode | (t.bytes_per_bd & kBdCount),
                                                    t.slot_word | (t.zmux ? 0u : t.first_slot << 24), &address);
    // A builder that fails has taken nothing, so there is nothing to give back.
    if (ZV_ERROR_P(s))
        return s;
    // Starts from the snapshot, so fields not set here reach the transparent side as it reported
    // them.
    ZVI_trans_ces_view bind = t;
    bind.ring = address;
    bind.pool_bits = rp.pool_bits;
    bind.cas_entry = plan.cas_entry;
    bind.control_set = plan.trans_set;
    // For ZMUX, ATM to TDM, the bits that trans_set may hold are also named for clearing,
    // including the old time value; otherwise it could mix with the new one.
    bind.control_clear = t.zmux && !p.tdm_to_atm ? kZmuxAdaptive | kZmuxTimeCount | kZmuxTimeField : 0u;
    if (s = cch_trans_call(site, trans, ZVI_TRANS_CES_BIND, bind); ZV_ERROR_P(s)) {
        (void)ZVI_BdRingDeleteCes(&ring);
        return s;
    }
    // From here the channel counts as joined: a second create is refused, a modify is allowed, and
    // ZVI_Aal1Release will free the record.
    ch.ces_ring = ring;
    ch.ces_ring_bus = address;
    ch.ces_trans = trans;
    if (p.tdm_to_atm) {
        ch.cdv_cell = 0;
        if (t.zmux)
            cch_word_set(p.entry, 2, ch.word2, kTcptCesRing, 0);
    } else {
        // The address is kept because a later modify writes the threshold through it.
        ch.cdv_cell = plan.cell;
        cch_word_set(p.entry, 3, ch.word3, plan.rcpt3, 0);
        if (t.zmux)
            cch_word_set(p.entry, 4, ch.word4, plan.rcpt4, 0);
        // The measured value starts from 0. The threshold is written in either case, as 0 when the
        // mode does not use one, so no value from an earlier channel remains.
        zvl_be_store16(plan.cell, 0);
        cch_cdv_threshold(plan.cell, cch_ces_fill_mode(plan.mode) ? cfg.threshold : 0u);
        if (cch_ces_fill_mode(plan.mode))
            cch_word_set(p.entry, 2, ch.word2, kRcptFill, 0);
        // The two line flags exclude each other. Mode 2 sets its own and drops the other; any
        // other mode drops the mode 2 flag and may add the unframed one, while an unframed flag
        // already there stays.
        if (!t.zmux) {
            ZV_U32 &flags = p.module->ces_line_flags[t.line];
            flags = plan.line_mode2 ? (flags | ZVI_CES_LINE_MODE_2) & ~ZVI_CES_LINE_UNFRAMED_MODE_1
                                    : flags & ~ZVI_CES_LINE_MODE_2;
            if (!plan.line_mode2 && plan.line_unframed_mode1)
                flags |= ZVI_CES_LINE_UNFRAMED_MODE_1;
        }
    }
    // Word 0, the ring's address, goes last, when the other words of the entry and the transparent
    // side are in place.
    zvl_be_store32(p.entry, address);
    return ZV_OK;
}

/* The TDM-port back end of a create: the line, structure, ring and mode checks of a channel on a TDM
   port, its CDV cell and line flags (ATM to TDM), then the ring and the entries. */
ZV_status ZVI_TdiCesChannelCreate(const zvi::Site &site, cch_CesPair &p, const cch_RingPlan &rp,
                                  const ZV_ch_ces &cfg, cch_CreatePlan &plan)
{
    // Passing false leaves out the block-size comparison that the ZMUX back end makes.
    if (ZV_status s = cch_line_checks(site, p, rp, cfg, false); ZV_ERROR_P(s))
        return s;
    if (cch_ces_fill_mode(plan.mode) && cfg.threshold > rp.bds)
        return zvi::raise(site, ZV_ERR_CES_THRESHOLD);
    // The second timing mode needs exactly ZV_AAL1_UNSTRUCTURED on an unframed line;
    // ZV_AAL1_UNSTRUCTURED_1 does not qualify.
    if (plan.mode == ZV_CES_MODE_TIMING_2 && (p.aal1->opmode != ZV_AAL1_UNSTRUCTURED || !p.trans.unframed))
        return zvi::raise(site, ZV_ERR_CES_OPMODE);
    if (!p.tdm_to_atm) {
        const ZVI_aal1_module &m = *p.module;
        const ZV_U32 line = p.trans.line;
        // cch_ces_build indexes ces_line_flags by this line without a check of its own, so the
        // bound must be settled here.
        if (!m.ces_line_flags || line >= m.ces_lines)
            return zvi::raise(site, ZV_ERR_ZDRV);
        const ZVI_ces_area &area = m.ces_area[0];
        const ZV_U64 at = ZV_U64{line} * kCchCellBytes + ZV_U64{p.trans.first_slot} * 4u;
        if (!area.bus || at + 4u > area.bytes)
            return zvi::raise(site, ZV_ERR_ZDRV);
        plan.cell = area.host + static_cast<uintptr_t>(at);
        // The shift leaves room for four bits of the line number.
        plan.rcpt3 = line << 28;
        if (cch_ces_fill_mode(plan.mode))
            plan.trans_set |= kTdiCesMode;
        plan.line_mode2 = plan.mode == ZV_CES_MODE_TIMING_2;
        plan.line_unframed_mode1 = p.aal1->opmode == ZV_AAL1_UNSTRUCTURED_1 && p.trans.unframed;
    }
    return cch_ces_build(site, p, rp, cfg, plan);
}

// Runs the checks that need only the arguments first, then takes the registry and checks the
// channels, the features and the node. The back end chosen by the line's type does the rest.
ZV_status cch_ces_create(const zvi::Site &site, ZV_handle aal1, ZV_handle trans, ZV_handle qnode, ZV_ch_ces &cfg)
{
    bool tdm_to_atm = false;
    if (ZV_status s = cch_ces_direction(site, aal1, trans, tdm_to_atm); ZV_ERROR_P(s))
        return s;
    cch_CreatePlan plan;
    // The time-count flag is taken off before the mode is read; left in, it would push the value
    // out of range and turn it into the plain mode. The caller's structure is changed by this: its
    // opmode comes back without the flag.
    plan.time = (cfg.opmode & ZV_CES_OPMODE_TIME_COUNT) != 0;
    cfg.opmode = static_cast<ZV_U8>(cfg.opmode & ~ZV_CES_OPMODE_TIME_COUNT);
    plan.mode = cch_ces_mode(cfg.opmode);
    // Both refused modes work with a threshold in the CDV cell, and a TDM-to-ATM channel has no
    // such cell.
    if (tdm_to_atm && (cfg.opmode == ZV_CES_MODE_ADAPTIVE || cfg.opmode == ZV_CES_MODE_TIMING_2))
        return zvi::raise(site, ZV_ERR_CES_OPMODE);
    if (zvi::handle_class(qnode) != ZVI_HANDLE_QNODE || zvi::handle_subtype(qnode) != kCchQnodeCes)
        return zvi::raise(site, ZV_ERR_QNODE);
    // The registry is held from here until `call` leaves scope, which covers the lookups, the
    // build and the writes.
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(aal1), zvi::state_first);
    if (!call)
        return call.status();
    cch_CesPair p;
    if (ZV_status s = cch_ces_pair(site, aal1, trans, tdm_to_atm, p); ZV_ERROR_P(s))
        return s;
    // These checks follow the flag alone, so they apply whatever the mode and whether the line is
    // TDM or ZMUX.
    if (plan.time) {
        if (cfg.cdvt == 0)
            return zvi::raise(site, ZV_ERR_CES_TIME_CDVT_ZERO);
        if (p.trans.unframed)
            return zvi::raise(site, ZV_ERR_CES_UNFRAMED_CHANNEL);
    }
    if (!cch_feature(p.chip, kFeatureCes) || (plan.mode == ZV_CES_MODE_TIMING_2 && !cch_feature(p.chip, kFeatureMode2)))
        return zvi::raise(site, ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    cch_RingPlan rp;
    if (ZV_status s = cch_ring_plan(site, qnode, rp); ZV_ERROR_P(s))
        return s;
    ZVI_aal1_channel &ch = *p.aal1;
    // The AAL1 channel must have been made on a CES queue and must not carry a ring yet. Replacing
    // the pointer would lose the ring it has.
    if (!ch.ces_queue || ch.ces_ring)
        return zvi::raise(site, ZV_ERR_CES_CHANNEL);
    if (p.trans.zmux) {
        if (ZV_status s = cch_zmux_plan(site, p, rp, cfg, plan); ZV_ERROR_P(s))
            return s;
        return cch_ces_build(site, p, rp, cfg, plan);
    }
    return ZVI_TdiCesChannelCreate(site, p, rp, cfg, plan);
}

/* ---- modify ---- */

/* The ATM-to-TDM ring relinked in place at `length`, each BD's control
   the first one's interrupt bit and byte count, owner bit clear. */
void cch_relink_atm_to_tdm(ZVI_ces_ring &ring, ZV_U32 length)
{
    // Read before the loop, which overwrites BD 0. One value serves the whole ring because the
    // builder gave each BD the same control word. The mask drops the owner bit: 0xC0000030 becomes
    // 0x40000030.
    const ZV_U32 control = zvl_be_load32(ring.first + 4) & (kBdIntmode | kBdCount);
    for (ZV_U32 i = 0; i < length; i++) {
        const uintptr_t bd = ring.first + uintptr_t{i} * ZVI_CES_BD_BYTES;
        // The last BD links back to the first: at length 3 the links are first_bus + 16, first_bus
        // + 32 and first_bus. The buffers stay where they are.
        zvl_be_store32(bd, i + 1 < length ? ring.first_bus + (i + 1) * ZVI_CES_BD_BYTES : ring.first_bus);
        zvl_be_store32(bd + 4, control);
    }
    // The length was checked against the block, itself a 16-bit count, so the cast loses nothing.
    ring.length = static_cast<ZV_U16>(length);
}

/* The entries from the AAL1 record's copies after the ring changed. */
ZV_status cch_rewrite_entries(const zvi::Site &site, cch_CesPair &p)
{
    // Writes the whole 24-byte entry, with words 1 and 5 back to 0 and the configured words from
    // the copies. Bits missing from the copies would be lost here, which is why cch_word_set
    // updates both. The caller has made sure that the channels are disabled.
    ZVI_aal1_channel &ch = *p.aal1;
    const uintptr_t e = p.entry;
    zvl_be_store32(e, ch.ces_ring_bus);
    zvl_be_store32(e + 4, 0);
    zvl_be_store32(e + 8, ch.word2);
    zvl_be_store32(e + 12, ch.word3);
    if (p.tdm_to_atm) {
        zvl_be_store16(e + 16, ch.half16);
        zvl_be_store16(e + 18, 0);
    } else {
        zvl_be_store32(e + 16, ch.word4);
        // Just the measured halfword restarts; the threshold beside it has already been written
        // and must stay.
        if (ch.cdv_cell && (ch.word2 & kRcptFill))
            zvl_be_store16(ch.cdv_cell, 0);
    }
    zvl_be_store32(e + 20, 0);
    // The transparent side gets the ring again after the AAL1 entry is complete.
    ZVI_trans_ces_view v = p.trans;
    v.ring = ch.ces_ring_bus;
    return cch_trans_call(site, p.trans_handle, ZVI_TRANS_CES_RING, v);
}

// The first half checks what the mask names and the second half writes it. A new check belongs
// above the writes, so that a refused call leaves both channels as they were.
ZV_status cch_ces_modify(const zvi::Site &site, ZV_handle aal1, ZV_handle trans, ZV_U32 mask, ZV_ch_ces &cfg)
{
    bool tdm_to_atm = false;
    if (ZV_status s = cch_ces_direction(site, aal1, trans, tdm_to_atm); ZV_ERROR_P(s))
        return s;
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(aal1), zvi::state_first);
    if (!call)
        return call.status();
    cch_CesPair p;
    if (ZV_status s = cch_ces_pair(site, aal1, trans, tdm_to_atm, p); ZV_ERROR_P(s))
        return s;
    ZVI_aal1_channel &ch = *p.aal1;
    const ZVI_trans_ces_view &t = p.trans;
    // Without a ring there has been no create, and the code below dereferences it.
    if (!ch.ces_ring)
        return zvi::raise(site, ZV_ERR_CES_CHANNEL);
    ZVI_ces_ring &ring = *static_cast<ZVI_ces_ring *>(ch.ces_ring);
    // A new time count alone may be written to a running ZMUX channel. The comparison is exact:
    // with any further bit in the mask both channels must be disabled.
    const bool time_only = t.zmux && mask == ZV_CES_MOD_TIME_COUNTER;
    if (!time_only && (t.enabled || !ZVI_AtmChannelIsDisabled(aal1, ZVI_AtmChannelContext(aal1), nullptr, nullptr)))
        return zvi::raise(site, ZV_ERR_CH_NOT_DISABLED);

    /* The new mode, checked with everything it needs before anything is written. */
    bool time = false;
    // Both keep these defaults when the mask does not name the mode; the later uses test the mask
    // as well.
    ZV_U32 mode = 0;
    if (mask & ZV_CES_MOD_OPMODE) {
        if (t.zmux) {
            time = (cfg.opmode & ZV_CES_OPMODE_TIME_COUNT) != 0;
            cfg.opmode = static_cast<ZV_U8>(cfg.opmode & ~ZV_CES_OPMODE_TIME_COUNT);
        }
        /* a byte with bit 7 is neither mode 1 nor mode 2 on TDM ports */
        mode = cfg.opmode <= ZV_CES_MODE_TIMING_2 ? cfg.opmode : ZV_CES_MODE_PLAIN;
        // The same limits as on create: no second timing mode on ZMUX, and no threshold mode from
        // TDM to ATM.
        if (t.zmux && mode == ZV_CES_MODE_TIMING_2)
            return zvi::raise(site, ZV_ERR_CES_OPMODE);
        if (p.tdm_to_atm && cch_ces_fill_mode(mode))
            return zvi::raise(site, ZV_ERR_CES_OPMODE);
        /* A ZMUX line changes to adaptive timing only with its time count. */
        if (!p.tdm_to_atm && t.zmux && mode == ZV_CES_MODE_ADAPTIVE && !time)
            return zvi::raise(site, ZV_ERR_CES_OPMODE);
        // Such a mode writes cfg.threshold into the cell even if the mask does not name the
        // threshold, so the value is checked here too.
        if (!p.tdm_to_atm && cch_ces_fill_mode(mode))
            if (ZV_status s = cch_threshold_check(site, ring, cfg.threshold); ZV_ERROR_P(s))
                return s;
        // Turning the time count on needs its value in the same call, hence the demand for the
        // time-counter bit in the mask and a cdvt other than 0.
        if (!p.tdm_to_atm && t.zmux && time && mode == ZV_CES_MODE_ADAPTIVE) {
            if (t.unframed)
                return zvi::raise(site, ZV_ERR_CES_UNFRAMED_CHANNEL);
            if (!(mask & ZV_CES_MOD_TIME_COUNTER))
                return zvi::raise(site, ZV_ERR_CES_TIME_COUNTER_MUST_BE_CHANGED);
            if (cfg.cdvt == 0)
                return zvi::raise(site, ZV_ERR_CES_TIME_CDVT_ZERO);
        }
        if (!p.tdm_to_atm && !t.zmux && mode == ZV_CES_MODE_TIMING_2 &&
            (ch.opmode != ZV_AAL1_UNSTRUCTURED || !t.unframed))
            return zvi::raise(site, ZV_ERR_CES_OPMODE);
    }
    // The threshold lives in the CDV cell, so a channel without one cannot change it.
    if (mask & ZV_CES_MOD_THRESHOLD) {
        if (p.tdm_to_atm || !ch.cdv_cell)
            return zvi::raise(site, ZV_ERR_ZDRV);
        if (ZV_status s = cch_threshold_check(site, ring, cfg.threshold); ZV_ERROR_P(s))
            return s;
    }
    // A new threshold also restarts the ring, at its present length if the mask names no other.
    const bool rewrite = (mask & (ZV_CES_MOD_RING_LENGTH | ZV_CES_MOD_THRESHOLD)) != 0;
    const ZV_U32 length = (mask & ZV_CES_MOD_RING_LENGTH) ? cfg.ring_length : ring.length;
    // The ring may grow in place up to its block, since the BDs beyond its length hold buffers
    // too.
    if (mask & ZV_CES_MOD_RING_LENGTH)
        if (ZV_status s = cch_ring_length_check(site, p, length, ring.block); ZV_ERROR_P(s))
            return s;
    // Lets one call both turn the time count on and give its value. Otherwise the transparent
    // channel must already have the count bit set.
    const bool mode_sets_time = (mask & ZV_CES_MOD_OPMODE) && time && mode == ZV_CES_MODE_ADAPTIVE;
    // On a TDM port the time-counter bit of the mask has no effect.
    if (t.zmux && (mask & ZV_CES_MOD_TIME_COUNTER)) {
        if (p.tdm_to_atm || !((t.tx_control & kZmuxTimeCount) || mode_sets_time))
            return zvi::raise(site, ZV_ERR_CES_TIME_COUNT_MODE_IS_NOT_ENABLED);
        if (t.packet_frames == 0)
            return zvi::raise(site, ZV_ERR_ZDRV);
        if (cfg.cdvt == 0)
            return zvi::raise(site, ZV_ERR_CES_TIME_CDVT_ZERO);
    }

    /* Writes, in the mask's order. */
    ZVI_trans_ces_view v = t;
    // A TDM-to-ATM channel has nothing to write for a mode change.
    if ((mask & ZV_CES_MOD_OPMODE) && !p.tdm_to_atm) {
        const bool fill = cch_ces_fill_mode(mode);
        // The time value itself is not cleared here; it is replaced at the end, together with the
        // time-counter bit of the mask.
        v.control_clear = t.zmux ? kZmuxAdaptive | kZmuxTimeCount : kTdiCesMode;
        v.control_set = !fill ? 0u : t.zmux ? kZmuxAdaptive | (time ? kZmuxTimeCount : 0u) : kTdiCesMode;
        // The transparent call can fail, so it comes before the writes to the cell, the AAL1 entry
        // and the line flags.
        if (ZV_status s = cch_trans_call(site, trans, ZVI_TRANS_CES_CONTROL, v); ZV_ERROR_P(s))
            return s;
        if (fill)
            cch_cdv_threshold(ch.cdv_cell, cfg.threshold);
        // Must come before the ring is rewritten: cch_rewrite_entries takes word 2 from the copy
        // and decides by its fill bit whether to restart the measured value.
        cch_word_set(p.entry, 2, ch.word2, fill ? kRcptFill : 0u, fill ? 0u : kRcptFill);
        if (!t.zmux && p.module->ces_line_flags && t.line < p.module->ces_lines) {
            ZV_U32 &flags = p.module->ces_line_flags[t.line];
            const bool unframed_mode1 = ch.opmode == ZV_AAL1_UNSTRUCTURED_1 && t.unframed;
            // Leaving mode 2 works the unframed flag out afresh. Between two other modes the flag
            // is cleared when it no longer fits, but it is not newly set.
            if (mode == ZV_CES_MODE_TIMING_2)
                flags = (flags | ZVI_CES_LINE_MODE_2) & ~ZVI_CES_LINE_UNFRAMED_MODE_1;
            else if (flags & ZVI_CES_LINE_MODE_2)
                flags = (flags & ~ZVI_CES_LINE_MODE_2) | (unframed_mode1 ? ZVI_CES_LINE_UNFRAMED_MODE_1 : 0u);
            else if (!unframed_mode1)
                flags &= ~ZVI_CES_LINE_UNFRAMED_MODE_1;
        }
    }
    if (mask & ZV_CES_MOD_THRESHOLD)
        cch_cdv_threshold(ch.cdv_cell, cfg.threshold);
    if (rewrite) {
        if (p.tdm_to_atm) {
            // Just the interrupt bit is carried over; the byte count is passed separately and set
            // again for each BD.
            const ZV_U32 control = zvl_be_load32(ring.first + 4) & kBdIntmode;
            ZV_U32 address = 0;
            if (ZV_status s = ZVI_BdRingUpdateCesTdmToAtm(&ring, length, t.per_structure, t.cas_bytes,
                                                          t.bytes_per_bd, ch.udp_chip, control, &address);
                ZV_ERROR_P(s))
                return s;
        } else {
            cch_relink_atm_to_tdm(ring, length);
        }
        // The BDs now start again from the first, so both channel entries must be pointed back at
        // the ring.
        if (ZV_status s = cch_rewrite_entries(site, p); ZV_ERROR_P(s))
            return s;
    }
    // Follows the rewrite, which carries the old interrupt bit over, and so covers the BDs of the
    // new length. The other control bits are kept.
    if (mask & ZV_CES_MOD_INTMODE)
        for (ZV_U32 i = 0; i < ring.length; i++) {
            const uintptr_t bd = ring.first + uintptr_t{i} * ZVI_CES_BD_BYTES;
            const ZV_U32 w = zvl_be_load32(bd + 4) & ~kBdIntmode;
            zvl_be_store32(bd + 4, w | ZV_U32{cfg.intmode & 1u} << 30);
        }
    // Reuses `v` with both masks replaced, so the mode bits are not sent again. The count bit is
    // masked out and just the value changes: 0x380 becomes 0x300.
    if (t.zmux && (mask & ZV_CES_MOD_TIME_COUNTER)) {
        v.control_clear = kZmuxTimeField;
        v.control_set = cch_time_count_bits(cfg.cdvt, t.packet_frames) & kZmuxTimeField;
        if (ZV_status s = cch_trans_call(site, trans, ZVI_TRANS_CES_CONTROL, v); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

} // namespace

extern "C" {

// Frees the host records of the rings in both directions and clears the pointers, so a repeated
// call finds nothing left to free. The records must come from the malloc family, as std::free
// takes them back.
void ZVI_Aal1Release(ZV_U32 chip)
{
    ZVI_aal1_module *m = ZVI_Aal1Module(chip);
    if (!m)
        return;
    // The array test sits in the inner condition, so a direction without channels is skipped.
    for (ZV_U32 d = 0; d < 2; d++)
        for (ZV_U32 i = 0; m->channel[d] && i < m->count[d]; i++) {
            std::free(m->channel[d][i].ces_ring);
            m->channel[d][i].ces_ring = nullptr;
        }
}

// `config` must be writable, since the time-count flag is removed from its opmode even when the
// create is refused later.
ZV_status ZV_CesChannelCreate(ZV_handle aal1, ZV_handle trans, ZV_handle qnode, ZV_ch_ces *config)
{
    if (!config)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    return cch_ces_create(ZVI_SITE, aal1, trans, qnode, *config);
}

// `mask` names the fields of `config` to apply. On a ZMUX channel a mode change also removes the
// time-count flag from config->opmode.
ZV_status ZV_CesChannelModify(ZV_handle aal1, ZV_handle trans, ZV_U32 mask, ZV_ch_ces *config)
{
    if (!config)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    return cch_ces_modify(ZVI_SITE, aal1, trans, mask, *config);
}

} // extern "C"
