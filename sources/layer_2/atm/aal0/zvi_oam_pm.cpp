// OAM receive channels and performance-monitoring tables. The OAM receive
// channels of a chip share one receive path: RCPT entry 0 and one ring, set
// up by the first of them. PM tables: transmit tables (the flow that gets
// forward-monitoring cells, with its cell header) and receive tables, one
// chip entry each, taken from the free lists the ATM commit built, attached
// to channels through their parameter entries, read with counter extension.
#define ZVI_SOURCE "../sources/layer_2/atm/aal0/zvi_oam"
#include "core/zvi_status.h"

#include <cstdlib>

#include "core/features/zvi_dps.h"
#include "core/host_io/zvi_bd.h"
#include "core/utility/zvi_counter_fold.h"
#include "core/zvi_node.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/core/zvi_atm_channel.h"
#include "zdrv_atm_core.h"

namespace {

constexpr ZV_U32 kPmFeature = 22;
constexpr ZV_U32 kPmSubtypeRx = 6, kPmSubtypeTx = 7;
constexpr ZV_U32 kPmTxBytes = 16, kPmRxBytes = 32;
constexpr ZV_U32 kPmInUse = 0x1u;
// Ends the free list in a slot's word 2, and is also what pm_take returns when no slot is left.
constexpr ZV_U32 kPmLast = 0xFFFFFFFFu;
constexpr ZV_U16 kPmRxBlockLimit = 0x8000;
constexpr ZV_U32 kPmEntryWord = 24;       /* the PM word (halfword 24 and the index halfword 26) */
constexpr ZV_U16 kPmHalfBit = 0x20;
// The same bit as kPmHalfBit, seen through a 32-bit access: the halfword at 24 is the upper half
// of the big-endian word, and 0x20 << 16 is 0x200000.
constexpr ZV_U32 kPmWordBit = 0x200000u;
constexpr ZV_U32 kOamRcptDisabled = 0x0D00; /* RCPT entry 0's mode half-word as the commit leaves it */

ZVI_atm_pm_side &pm_side(ZVI_atm_record &atm, bool tx) { return tx ? atm.tx_pm : atm.rx_pm; }

/* The side, slot index and entry of a handle to a table in use; NULL side otherwise. */
struct PmTable {
    ZVI_atm_pm_side *side = nullptr;
    ZV_U32 index = 0;
    bool tx = false;
    uintptr_t entry = 0;
};

/* `in_use`: the slot must hold a table. A disable takes any slot of the
   right kind, so that a channel can always be detached. */
bool pm_table(ZV_handle h, PmTable &t, bool in_use = true)
{
    // The subtype of the handle tells the direction of the table. Callers go by the return value,
    // since a refused handle may already have filled part of t.
    const ZV_U32 sub = zvi::handle_subtype(h);
    if (zvi::handle_class(h) != ZVI_HANDLE_MISC || (sub != kPmSubtypeRx && sub != kPmSubtypeTx))
        return false;
    const ZV_U32 chip = zvi::handle_chip(h);
    // The handle comes from the caller, so its chip number is checked before it is used for the
    // registry lookup.
    if (chip >= ZVI_RegistryGlobalLockNZelvanes())
        return false;
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    t.tx = sub == kPmSubtypeTx;
    t.index = zvi::handle_index(h);
    if (!atm || t.index >= atm->pm_entries)
        return false;
    t.side = &pm_side(*atm, t.tx);
    if (!t.side->shadow || (in_use && !(t.side->shadow[t.index].word[1] & kPmInUse)))
        return false;
    // Transmit entries are 16 bytes and receive entries 32, so index 3 lies at offset 48 or 96.
    t.entry = t.side->table.host + uintptr_t{t.index} * (t.tx ? kPmTxBytes : kPmRxBytes);
    return true;
}

// Takes the slot at the head of the free list. Word 1 of a shadow record holds the in-use bit and
// word 2 the index of the next free slot: with head 3 and word 2 of slot 3 equal to 7, it returns
// 3 and the head becomes 7.
ZV_U32 pm_take(ZVI_atm_pm_side &side)
{
    if (side.head < 0 || !side.shadow)
        return kPmLast;
    const ZV_U32 k = static_cast<ZV_U32>(side.head);
    const ZV_U32 next = side.shadow[k].word[2];
    side.head = next == kPmLast ? -1 : static_cast<ZV_S32>(next);
    // When the last slot goes, the tail must be reset as well, because pm_give tests the tail to
    // see whether the list is empty.
    if (side.head < 0)
        side.tail = -1;
    side.shadow[k].word[2] = kPmLast;
    side.shadow[k].word[1] |= kPmInUse;
    return k;
}

// Appends the slot at the tail, so a freed slot is reused after those already waiting. The slot
// must be in use: giving the tail slot a second time would link it to itself and the list would
// never end.
void pm_give(ZVI_atm_pm_side &side, ZV_U32 k)
{
    side.shadow[k].word[1] &= ~kPmInUse;
    side.shadow[k].word[2] = kPmLast;
    if (side.tail < 0)
        side.head = static_cast<ZV_S32>(k);
    else
        side.shadow[side.tail].word[2] = k;
    side.tail = static_cast<ZV_S32>(k);
}

/* Whether a live channel of the table's direction has PM enabled on it. */
bool pm_attached(ZVI_atm_record &atm, const PmTable &t)
{
    // Walks the channel contexts, whose pm_enabled and pm_table fields pm_mode maintains. Transmit
    // and receive tables are numbered separately, so only contexts of the table's own direction
    // are compared.
    const auto *all = static_cast<const ZVI_atm_channels *>(atm.ch_params);
    const ZV_U32 dir = t.tx ? 1u : 0u;
    if (!all || !all->context[dir])
        return false;
    for (ZV_U32 i = 0; i < all->count[dir]; i++) {
        const ZVI_atm_channel &c = all->context[dir][i];
        // The index alone is not enough: 0 is a valid table, and it is also what pm_mode leaves in
        // a detached channel.
        if (c.in_use && c.pm_enabled && c.pm_table == t.index)
            return true;
    }
    return false;
}

ZV_U16 pm_half(uintptr_t e, ZV_U32 k) { return zvl_be_load16(e + 2u * k); }

// Edits the PM word of the channel's parameter entry in the layout its subtype calls for, then
// notes the result in the context. Every refusal comes before the first write, so a failed call
// changes neither.
ZV_status pm_mode(ZV_handle channel, ZV_handle table, bool enable)
{
    const ZV_U32 cls = zvi::handle_class(channel);
    if (cls != ZVI_HANDLE_RX_CHANNEL && cls != ZVI_HANDLE_TX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const bool tx = cls == ZVI_HANDLE_TX_CHANNEL;
    /* Enable attaches only a table that exists: the firmware would count
       into a free slot that the next create overwrites, and the table's
       delete could not see the channel. */
    PmTable t;
    // Table numbers have a meaning only within one chip and one direction, so both must match the
    // channel's.
    if (!pm_table(table, t, enable) || t.tx != tx || zvi::handle_chip(table) != zvi::handle_chip(channel))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 chip = zvi::handle_chip(channel), index = zvi::handle_index(channel);
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    ZVI_atm_channel *ctx = ZVI_AtmChannelContext(channel);
    const ZVI_atm_table &cpt = tx ? atm->tcpt : atm->rcpt;
    // The entry address below is plain arithmetic on the index, so the index must be bounded by
    // the entries of this direction first.
    const ZV_U32 entries = tx ? atm->tx_channels + 1u - atm->no_tcpt : atm->rx_channels;
    if (!ctx || !ctx->in_use || !cpt.host || index >= entries)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const uintptr_t e = cpt.host + uintptr_t{index} * 32u + kPmEntryWord;
    const ZV_U16 pm = static_cast<ZV_U16>(t.index);
    const ZV_U32 sub = zvi::handle_subtype(channel);
    const bool halves = tx ? (sub == 0 || sub == 2 || sub == 5 || sub == 11 || sub == 14)
                           : (sub == 0 || sub == 5 || sub == 11 || sub == 14 || sub == 16);
    if (halves) {
        if (!enable && !tx && sub == ZVI_ATM_PROTO_OAM)
            return ZVI_ERROR(ZV_ERR_PROTOCOL);
        ZV_U16 half = zvl_be_load16(e);
        half = enable ? static_cast<ZV_U16>(half | kPmHalfBit) : static_cast<ZV_U16>(half & ~kPmHalfBit);
        // On enable the index is stored before the bit, so a newly set bit does not appear beside
        // an old index. Only the disable of a receive channel of subtype 0 clears the index; the
        // other cases write the table's number.
        zvl_be_store16(e + 2, enable || tx || sub != 0 ? pm : 0);
        zvl_be_store16(e, half);
    } else if (!tx && sub == 2) {
        const ZV_U32 w = zvl_be_load32(e);
        zvl_be_store32(e, enable ? w | kPmWordBit | pm : (w | pm) & ~kPmWordBit);
    } else if (sub == 10) {
        // The index replaces the lower half, and the bit goes out in the same store: 0x00080003
        // with table 5 becomes 0x00280005 on enable and 0x00080005 on disable.
        const ZV_U32 w = (zvl_be_load32(e) & 0xFFFF0000u) | pm;
        zvl_be_store32(e, enable ? w | kPmWordBit : w & ~kPmWordBit);
    } else {
        return ZVI_ERROR(ZV_ERR_PROTOCOL);
    }
    // pm_attached relies on these two fields to hold back the deletion of a table, so they must
    // follow each change of the entry.
    ctx->pm_table = enable ? pm : 0;
    ctx->pm_enabled = enable ? 1 : 0;
    return ZV_OK;
}

// Runs fn while the registry call object is alive, and returns that object's status without
// running fn if entry is refused. The result may also be a handle, as ZV_PmTableCreate returns its
// handle through the same type.
ZV_status pm_public(const zvi::Site &site, ZV_U32 chip, zvi::Phase phase, auto fn)
{
    zvi::RegistryCall call(site, phase, chip, zvi::state_first);
    if (!call)
        return call.status();
    return fn();
}

/* The chip's OAM receive path. */
struct OamRx {
    // A null ring.rx means that the record exists but the receive path is not set up.
    ZVI_ind_ring ring;
    ZV_U32 ring_bus;
};

} // namespace

extern "C" {

/* The chip's OAM receive path, set up by its first OAM channel in RCPT entry
   0 (its host record, once made, stays with the chip's ATM memory). */
static ZV_status ZVI_OAMCreateRcpt(ZVI_atm_create *c, const ZV_ch_oam &cfg, OamRx *&path)
{
    const ZVI_qnode_record *n = c->qnode;
    const ZVI_atm_ch_params &p = *c->params;
    // The table base without an index, that is entry 0, whichever channel index was allocated.
    const uintptr_t e = c->atm->rcpt.host;
    if (!e)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // A record left from an earlier setup is used again; only the first setup on a chip allocates
    // one.
    auto *made = path ? path : static_cast<OamRx *>(ZVI_AtmHostAlloc(c->chip, 1, sizeof(OamRx)));
    if (!made)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    const ZV_U32 b = cfg.option;
    // Bit 0 of the option is a flag of its own and the bits above it are the period: 9 gives a
    // period of 4 with the flag set, 0 and 1 give 0. The mask limits the period to 127.
    const ZV_U32 period = (b >= 2 ? b >> 1 : 0u) & 0x7Fu;
    // The ring is made before the entry is touched, so a failure here leaves entry 0 as it was.
    if (ZV_status s = ZVI_IndRingCreate(&made->ring, ZVI_RING_RX, n->body.host.ring_slot, n->body.host.buffer_slot,
                                        n->body.host.buffer_pool, (b & 1u) << 29 | 0x8000000u, 0, period,
                                        &made->ring_bus);
        ZV_ERROR_P(s))
        return s;
    zvl_be_store32(e, made->ring_bus);
    zvl_be_store32(e + 4, 0);
    zvl_be_store32(e + 8, (p.descriptor_bus & 3u) | 0x800000u | (p.buffer_bus & 3u) << 2);
    for (ZV_U32 off = 12; off < 24; off += 4)
        zvl_be_store32(e + off, 0);
    // This value lacks the 0x0D00 of the disabled form, so the entry is live without a separate
    // enable. The ring address and the control word must therefore be in place before it.
    zvl_be_store16(e + 24, static_cast<ZV_U16>((cfg.statistics & 1u) << 3 | (p.qnode_option & 3u) | (b & 1u) << 6));
    zvl_be_store16(e + 26, 0);
    zvl_be_store32(e + 28, 0);
    c->atm->oam_rx = made;
    path = made;
    return ZV_OK;
}

// Each OAM channel gets its own index and context, but they all receive through one ring. The
// option and statistics bits in entry 0 are those of the channel that set the path up; later
// channels do not change them.
ZV_status ZVI_OamChannelCreate(ZVI_atm_create *c, const ZV_ch_oam *cfg)
{
    if (c->direction != 0)
        return ZVI_ERROR(ZV_ERR_OAM_VALID_ONLY_FOR_RX);
    if (cfg->statistics == 1 && !(c->atm->modes & ZVI_ATM_MODE_RX_STATS))
        return ZVI_ERROR(ZV_ERR_ATM_STAT_DISABLE);
    const ZVI_qnode_record *n = c->qnode;
    if (!n || c->qnode_kind != ZVI_QNODE_KIND_HOST)
        return ZVI_ERROR(ZV_ERR_QNODE);
    if (ZV_status s = ZVI_AtmChannelAllocate(c, 0, 0, 0); ZV_ERROR_P(s))
        return s;
    ZVI_atm_ch_params &p = *c->params;
    p.vpi = cfg->vpi;
    p.vci = cfg->vci;
    c->context->protocol_word = ZVI_ATM_PROTO_OAM << ZVI_ATM_PW_PROTOCOL_SHIFT |
                                (cfg->statistics == 1 ? ZVI_ATM_PW_STATS : 0u);
    auto *path = static_cast<OamRx *>(c->atm->oam_rx);
    // The second test covers a path that was taken down with the last OAM channel: its record is
    // still there, but without a ring.
    if (!path || !path->ring.rx) {
        if (ZV_status s = ZVI_OAMCreateRcpt(c, *cfg, path); ZV_ERROR_P(s))
            return s;
    }
    // The records of all OAM channels point at this one ring, so it must not be deleted along with
    // a single channel.
    c->record->host_io.ring = reinterpret_cast<uintptr_t>(path->ring.rx);
    return ZV_OK;
}

// Takes the path down when no OAM receive channel is left. The departing channel must already have
// in_use cleared, or the loop below finds it and the path stays up.
void ZVI_OamRxChannelGone(ZV_U32 chip)
{
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    auto *path = atm ? static_cast<OamRx *>(atm->oam_rx) : nullptr;
    const auto *all = atm ? static_cast<const ZVI_atm_channels *>(atm->ch_params) : nullptr;
    if (!path || !path->ring.rx || !all || !all->context[0])
        return;
    for (ZV_U32 i = 0; i < all->count[0]; i++) {
        const ZVI_atm_channel &c = all->context[0][i];
        if (c.in_use && zvi::handle_subtype(c.handle) == ZVI_ATM_PROTO_OAM)
            return;
    }
    /* The last OAM receive channel is gone: RCPT entry 0 goes back to the
       disabled form the commit gave it before the ring it names is given
       back, and the next OAM channel sets the path up again. */
    const uintptr_t e = atm->rcpt.host;
    if (e) {
        (void)ZVI_memclr(e, 32);
        zvi::atm::RcptMode::update(e, zvi::atm::RcptMode::mode(kOamRcptDisabled));
    }
    (void)ZVI_IndRingDelete(&path->ring, ZVI_RING_RX);
    // The record itself stays in oam_rx for the next ZVI_OamChannelCreate.
    path->ring_bus = 0;
}

void ZVI_OamRxRelease(ZV_U32 chip)
{
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    auto *path = atm ? static_cast<OamRx *>(atm->oam_rx) : nullptr;
    if (!path)
        return;
    /* The pools are gone by now: only the host record of the ring goes. */
    free(path->ring.rx);
    path->ring.rx = nullptr;
    // Only the pointer is dropped. The record came from ZVI_AtmHostAlloc and stays with the chip's
    // ATM memory.
    atm->oam_rx = nullptr;
}

// Direction 1 reads config as ZV_atm_pm, direction 0 as ZV_atm_pm_rx. The checks all come before
// pm_take, so a refused configuration costs no slot.
ZV_handle ZV_PmTableCreate(ZV_U32 chip, ZV_U16 direction, const void *config)
{
    return pm_public(ZVI_SITE, chip, zvi::Phase::AfterSysCommit, [&]() -> ZV_status {
        if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, kPmFeature))
            return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
        ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
        if (!atm)
            return ZVI_ERROR(ZV_ERR_NO_PMTABLE_AVAILABLE);
        if (direction > 1)
            return ZVI_ERROR(ZV_ERR_MODE);
        if (!config)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        if (direction == 1) {
            const auto &c = *static_cast<const ZV_atm_pm *>(config);
            // F4 flows run on reserved channel numbers, VCI 4 end to end and VCI 3 per segment. F5
            // flows stay on the user's own VCI and are told apart by the PTI instead.
            if ((c.flow_type == ZV_PM_FLOW_F4_END_TO_END && c.vci != 4) ||
                (c.flow_type == ZV_PM_FLOW_F4_SEGMENT && c.vci != 3))
                return ZVI_ERROR(ZV_ERR_OAM_INCOMPATIBLE_VCI);
            const ZV_U32 k = pm_take(atm->tx_pm);
            if (k == kPmLast)
                return ZVI_ERROR(ZV_ERR_NO_PMTABLE_AVAILABLE);
            // PTI 5 marks an F5 end-to-end cell and PTI 4 a segment cell; shifted over the CLP bit
            // they become 10 and 8.
            const ZV_U32 pti = c.flow_type == ZV_PM_FLOW_F5_END_TO_END ? 10u
                               : c.flow_type == ZV_PM_FLOW_F5_SEGMENT  ? 8u
                                                                       : 0u;
            const uintptr_t e = atm->tx_pm.table.host + uintptr_t{k} * kPmTxBytes;
            // Mode and flag fill the low four bits. The upper twelve start at zero and are what
            // ZV_PmTableStatistics reads as the sequence number.
            zvl_be_store16(e, static_cast<ZV_U16>((c.pm_mode & 7u) << 1 | (c.pm_flag & 1u)));
            zvl_be_store16(e + 2, c.block_size);
            // VPI 1 and VCI 100 with an F5 end-to-end flow give the header 0x0010064A.
            zvl_be_store32(e + 4, ZV_U32{c.vpi} << 20 | ZV_U32{c.vci} << 4 | pti);
            zvl_be_store32(e + 8, 0);
            zvl_be_store16(e + 12, c.block_size);
            zvl_be_store16(e + 14, 0);
            return zvi::handle_make(ZVI_HANDLE_MISC, kPmSubtypeTx, chip, k);
        }
        const auto &c = *static_cast<const ZV_atm_pm_rx *>(config);
        // The top bit of the stored halfword is set below as a flag, so the size must fit in the
        // other 15 bits: 1024 is stored as 0x8400.
        if (c.block_size >= kPmRxBlockLimit)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        const ZV_U32 k = pm_take(atm->rx_pm);
        if (k == kPmLast)
            return ZVI_ERROR(ZV_ERR_NO_PMTABLE_AVAILABLE);
        const uintptr_t e = atm->rx_pm.table.host + uintptr_t{k} * kPmRxBytes;
        (void)ZVI_memclr(e, kPmRxBytes);
        // Written after the clear, which removes the counters a former table left in this slot.
        zvl_be_store16(e + 12, static_cast<ZV_U16>(c.block_size | kPmRxBlockLimit));
        return zvi::handle_make(ZVI_HANDLE_MISC, kPmSubtypeRx, chip, k);
    });
}

ZV_status ZV_PmTableDelete(ZV_handle table)
{
    return pm_public(ZVI_SITE, zvi::handle_chip(table), zvi::Phase::AfterSysCommit, [&] {
        PmTable t;
        // The slot must be in use, so a second delete of a freed table is refused instead of
        // linking the slot into the free list twice.
        if (!pm_table(table, t))
            return ZVI_ERROR(ZV_ERR_HANDLE);
        /* A freed slot is handed to the next create and rewritten under a
           channel whose entry still points at it. */
        if (pm_attached(*zvi::find<zvi::slot::Atm>(zvi::handle_chip(table)), t))
            return ZVI_ERROR(ZV_ERR_CONFIG);
        // Only the shadow record changes; the chip entry keeps its contents until a create writes
        // it again.
        pm_give(*t.side, t.index);
        return ZV_status{ZV_OK};
    });
}

ZV_status ZV_PmEnable(ZV_handle channel, ZV_handle table)
{
    // The chip is taken from the channel's handle; pm_mode then checks that the table belongs to
    // the same chip.
    return pm_public(ZVI_SITE, zvi::handle_chip(channel), zvi::Phase::AfterSysCommit,
                     [&] { return pm_mode(channel, table, true); });
}

ZV_status ZV_PmDisable(ZV_handle channel, ZV_handle table)
{
    return pm_public(ZVI_SITE, zvi::handle_chip(channel), zvi::Phase::AfterSysCommit,
                     [&] { return pm_mode(channel, table, false); });
}

// The caller must pass the structure that fits the table's direction and keep it between calls,
// because the 16-bit counters are folded into the totals it already holds.
ZV_status ZV_PmTableStatistics(ZV_handle table, void *statistics)
{
    if (!statistics)
        return ZVI_ERROR(ZV_ERR_STATISTICS);
    return pm_public(ZVI_SITE, zvi::handle_chip(table), zvi::Phase::AfterSysCommit, [&] {
        PmTable t;
        if (!pm_table(table, t))
            return ZVI_ERROR(ZV_ERR_HANDLE);
        const uintptr_t e = t.entry;
        if (t.tx) {
            auto &s = *static_cast<ZV_stats_pm_tx *>(statistics);
            zvi::counter_fold16(s.cells_0, pm_half(e, 4));
            zvi::counter_fold16(s.cells_1, pm_half(e, 5));
            s.last = pm_half(e, 7);
            const ZV_U16 v = static_cast<ZV_U16>(pm_half(e, 0) >> 4);
            // Extends the 12-bit number to 16 bits. The upper four bits come from the last
            // reading; a value below the last one means a wrap and adds 4096. From 0x1FFE, a new
            // value of 0x003 gives first 0x1003 and then 0x2003. Two wraps between readings count
            // as one.
            ZV_U16 seq = static_cast<ZV_U16>((s.sequence & 0xF000u) + v);
            if (v < (s.sequence & 0x0FFFu))
                seq = static_cast<ZV_U16>(seq + 4096u);
            s.sequence = seq;
            return ZV_status{ZV_OK};
        }
        auto &s = *static_cast<ZV_stats_pm_rx *>(statistics);
        zvi::counter_fold16(s.count_0, pm_half(e, 0));
        zvi::counter_fold16(s.count_1, pm_half(e, 1));
        // One halfword carries two byte values: 0xABCD gives 0xCD as the low and 0xAB as the high
        // one.
        s.byte_low = static_cast<ZV_U8>(pm_half(e, 2));
        s.byte_high = static_cast<ZV_U8>(pm_half(e, 2) >> 8);
        // The copy fields are overwritten with the current halfword, not accumulated, so they show
        // just the latest reading.
        s.copy_3 = pm_half(e, 3);
        s.copy_4 = pm_half(e, 4);
        s.copy_5 = pm_half(e, 5);
        zvi::counter_fold16(s.count_7, pm_half(e, 7));
        zvi::counter_fold16(s.count_8, pm_half(e, 8));
        zvi::counter_fold16(s.count_9, pm_half(e, 9));
        zvi::counter_fold16(s.count_12, pm_half(e, 12));
        zvi::counter_fold16(s.count_13, pm_half(e, 13));
        s.copy_14 = pm_half(e, 14);
        s.copy_15 = pm_half(e, 15);
        zvi::counter_fold16(s.count_10, pm_half(e, 10));
        zvi::counter_fold16(s.count_11, pm_half(e, 11));
        return ZV_status{ZV_OK};
    });
}

} // extern "C"
