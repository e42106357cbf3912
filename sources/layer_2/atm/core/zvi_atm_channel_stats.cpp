// ATM channel statistics: the chip's 32-byte entries turned into the caller's
// 64-bit totals, their reset and their clear at creation.
#define ZVI_SOURCE "../sources/layer_2/atm/core/zvi_atm_channel"
#include "core/zvi_status.h"

#include <string.h>

#include "core/memory/zvi_memory.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/atm/core/zvi_atm_channel.h"
#include "layer_2/atm/core/zvi_atm_ftd.h"
#include "layer_2/atm/core/zvi_atm_policer.h"
#include "zvl_platform.h"

namespace {

// Extends the chip's 32-bit and 16-bit counters into 64-bit totals that live in the caller's
// record, so the same record has to be passed from one read to the next. A channel handle is first
// resolved to its statistics entry and parameter entry, then a per-protocol routine copies
// counters through offset tables. Reset zeroes the record and, for protocols that count in the
// statistics entry, clears that entry too, pausing the firmware's counting where needed. The clear
// at creation touches the chip entry and channel context but no record. The direction's statistics
// mode bit gates all three entry points.
constexpr ZV_U32 kStatsVbus = 11;
constexpr ZV_U32 kOamEntry = 0;
constexpr ZV_U32 kCountingPause = 100; /* us the firmware is given to stop counting */
constexpr ZV_U32 kIndications = 0x3FFFFFFFu;
constexpr ZV_U32 kRcptByteStats = 0x40u;      /* AAL5 RCPT control word */
constexpr ZV_U32 kTcptByteStats = 0x80000u;   /* AAL5 TCPT control word */
constexpr ZV_U32 kModeStatsField = 0x38u;     /* bits 5-3 of a mode half-word */
constexpr ZV_U32 kModeStatsOn = 0x8u;
// All ones stands for "no extended entry", which leaves index 0 usable as a real one.
constexpr ZV_U32 kNoRsxt = 0xFFFFFFFFu;

using Total = ZV_U32[2]; /* {high, low} */

ZV_U32 *at(void *record, ZV_U32 offset) { return reinterpret_cast<ZV_U32 *>(static_cast<ZV_U8 *>(record) + offset); }

/* The 64-bit counter extensions. */
void ext32(ZV_U32 *t, ZV_U32 v)
{
    // The low word doubles as the last raw value read, so a smaller new value means the counter
    // wrapped. With {0, 0xFFFFFFF0} stored and 5 read, the total becomes {1, 5}. One wrap between
    // two reads is all this can detect, so reads must come often enough.
    if (v < t[1])
        t[0]++;
    t[1] = v;
}
// Does the same for a counter narrower than 32 bits. The mask must be a run of ones from bit 0,
// because mask + 1 is used as the value of one wrap.
void ext_masked(ZV_U32 *t, ZV_U32 v, ZV_U32 mask)
{
    uint64_t total = uint64_t{t[0]} << 32 | t[1];
    // With mask 0xFFFF, total 0x1FFF0 and new value 5: 5 is below 0xFFF0, so the total first grows
    // to 0x2FFF0 and then takes the new low bits, giving 0x20005.
    if ((v & mask) < (total & mask))
        total += uint64_t{mask} + 1u;
    total = (total & ~uint64_t{mask}) | (v & mask);
    t[0] = static_cast<ZV_U32>(total >> 32);
    t[1] = static_cast<ZV_U32>(total);
}
void ext16(ZV_U32 *t, ZV_U32 v) { ext_masked(t, v, 0xFFFFu); }
void ext30(ZV_U32 *t, ZV_U32 v) { ext_masked(t, v, ZVI_ATM_RAS_COUNT_MASK); }
// Adds as 64-bit values so that a carry out of the low words reaches the high word. The result is
// recomputed from two totals on each read, so it must run after both have been extended.
void sum(ZV_U32 *t, const ZV_U32 *a, const ZV_U32 *b)
{
    const uint64_t x = (uint64_t{a[0]} << 32 | a[1]) + (uint64_t{b[0]} << 32 | b[1]);
    t[0] = static_cast<ZV_U32>(x >> 32);
    t[1] = static_cast<ZV_U32>(x);
}

ZV_U32 w32(uintptr_t e, ZV_U32 offset) { return zvl_be_load32(e + offset); }
ZV_U32 w16(uintptr_t e, ZV_U32 offset) { return zvl_be_load16(e + offset); }

/* One counter of a table: record offset, entry offset and its width. */
struct Field {
    // Byte offset of the total's high word; the low word follows four bytes later.
    ZV_U16 record;
    ZV_U8 entry;
    ZV_U8 width; /* 32 or 16 */
};
void apply(void *record, uintptr_t e, std::initializer_list<Field> fields)
{
    // A width other than 32 is handled as 16. The load and the extension must use the same width,
    // or wraps would be missed or invented.
    for (const Field &f : fields)
        (f.width == 32 ? ext32 : ext16)(at(record, f.record), f.width == 32 ? w32(e, f.entry) : w16(e, f.entry));
}

/* The caller's record size of a protocol; 0 for protocols without statistics. */
ZV_U32 record_bytes(bool tx, ZV_U32 protocol, const ZVI_atm_channel *ctx)
{
    if (!tx) {
        switch (protocol) {
        case ZVI_ATM_PROTO_AAL0:
        case ZVI_ATM_PROTO_OAM:
        case ZVI_ATM_PROTO_AAL0_GROUP:
            return sizeof(ZV_stats_aal0_rx);
        case ZVI_ATM_PROTO_AAL1:
            return sizeof(ZV_stats_aal1_rx);
        case ZVI_ATM_PROTO_AAL2:
            return sizeof(ZV_stats_aal2_rx);
        case ZVI_ATM_PROTO_AAL5:
            return sizeof(ZV_stats_aal5_rx);
        case ZVI_ATM_PROTO_AAL2_SSSAR:
            return sizeof(ZV_stats_aal2u_sssar_rx);
        case ZVI_ATM_PROTO_AAL2_SW:
            return sizeof(ZV_stats_aal2u_sw_rx);
        case ZVI_ATM_PROTO_CELL_SWITCH:
            return sizeof(ZV_stats_atmsw_rx);
        default:
            return 0;
        }
    }
    switch (protocol) {
    case ZVI_ATM_PROTO_AAL0:
        return sizeof(ZV_stats_aal0_tx);
    case ZVI_ATM_PROTO_AAL1:
    case ZVI_ATM_PROTO_AAL2:
    case ZVI_ATM_PROTO_AAL2_SW:
        return sizeof(ZV_stats_aal_tx);
    case ZVI_ATM_PROTO_AAL5:
        // The converted form has its own record type, so the context decides the size; without a
        // context the plain size is used.
        return ctx && ctx->converted ? sizeof(ZV_stats_aal5_tx_converted) : sizeof(ZV_stats_aal5_tx);
    case ZVI_ATM_PROTO_AAL2_SSSAR:
        return sizeof(ZV_stats_aal2u_sssar_tx);
    case ZVI_ATM_PROTO_CELL_SWITCH:
        return sizeof(ZV_stats_atmsw_tx);
    default:
        return 0;
    }
}

/* Where a channel's entries are. */
struct Place {
    ZV_U32 chip = 0, index = 0, protocol = 0;
    bool tx = false;
    ZVI_atm_record *atm = nullptr;
    uintptr_t stats = 0; /* its statistics entry */
    uintptr_t cpt = 0;   /* its RCPT or TCPT entry */
    ZV_U32 stats_bus = 0;
};

// Fills in the addresses but leaves stats or cpt at 0 when the table has no host address. Callers
// must test them before use.
ZV_status place_of(ZV_handle channel, Place &p)
{
    p.chip = zvi::handle_chip(channel);
    // The chip number comes straight from the handle, so it is checked before it selects a
    // registry record.
    if (p.chip >= ZVI_RegistryGlobalLockNZelvanes())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    p.atm = zvi::find<zvi::slot::Atm>(p.chip);
    if (!p.atm)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // Every handle class other than the receive channel is treated as transmit.
    p.tx = zvi::handle_class(channel) != ZVI_HANDLE_RX_CHANNEL;
    p.protocol = zvi::handle_subtype(channel);
    p.index = zvi::handle_index(channel);
    // Receive OAM channels share statistics entry 0, so their counts are common to them all. The
    // parameter entry below is still found by the channel's own index.
    const ZV_U32 entry = !p.tx && p.protocol == ZVI_ATM_PROTO_OAM ? kOamEntry : p.index;
    const ZVI_atm_table &t = p.tx ? p.atm->tx_stats : p.atm->rx_stats;
    const ZVI_atm_table &cpt = p.tx ? p.atm->tcpt : p.atm->rcpt;
    /* R receive entries, T + 1 transmit entries. */
    const ZV_U32 entries = p.tx ? p.atm->tx_channels + 1u : p.atm->rx_channels;
    // With 64 channels on each side, receive entries 0 to 63 and transmit entries 0 to 64 pass.
    if (entry >= entries)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (t.host)
        p.stats = t.host + uintptr_t{entry} * zvi::atm_cpt::kEntryBytes;
    if (cpt.host)
        p.cpt = cpt.host + uintptr_t{p.index} * zvi::atm_cpt::kEntryBytes;
    /* A packet-scheduled device's transmit channel counts under the entry
       inside its FTD, the one the modify changes; the port group's TCPT
       entry of its index is not its own. */
    if (const ZVI_atm_channel *ctx = p.tx ? ZVI_AtmChannelContext(channel) : nullptr; ctx && ctx->in_use && ctx->ftd)
        p.cpt = ZVI_AtmChannelTxEntry(p.chip, p.index, ctx);
    p.stats_bus = t.bus + entry * zvi::atm_cpt::kEntryBytes;
    return ZV_OK;
}

bool stats_on(const Place &p)
{
    return (p.atm->modes & (p.tx ? ZVI_ATM_MODE_TX_STATS : ZVI_ATM_MODE_RX_STATS)) != 0;
}

bool counts_bytes(const ZVI_atm_channel *ctx) { return ctx && (ctx->protocol_word & ZVI_ATM_PW_BYTE_STATS); }

// Fills the record for a receive channel. The caller has already checked that the statistics entry
// exists and, for AAL5 and AAL0, that the context is in use.
void rx_statistics(const Place &p, const ZVI_atm_channel *ctx, void *r)
{
    const uintptr_t e = p.stats;
    switch (p.protocol) {
    case ZVI_ATM_PROTO_AAL0:
    case ZVI_ATM_PROTO_OAM:
    case ZVI_ATM_PROTO_AAL0_GROUP: {
        auto *s = static_cast<ZV_stats_aal0_rx *>(r);
        apply(r, e, {{0, 0, 32}, {8, 8, 32}, {16, 12, 32}, {32, 20, 32}, {56, 16, 32}, {64, 28, 32}});
        sum(s->total_16_28, s->counter_16, s->counter_28);
        // With the PDU option, reassembly timeouts are taken from the masked count in the channel
        // context; otherwise the chip entry supplies them as a full 32-bit counter.
        if (ctx && (ctx->aal_option & ZVI_AAL0_OPTION_PDU))
            ext30(s->ras_timeouts, ctx->ras_timeout_word);
        else
            ext32(s->ras_timeouts, w32(e, 4));
        s->mode = static_cast<ZV_U16>(w16(e, 24));
        break;
    }
    case ZVI_ATM_PROTO_AAL1: {
        apply(r, e, {{0, 0, 32}, {88, 24, 32}, {96, 28, 32}});
        // Ten 16-bit counters sit side by side at entry offsets 4 to 22 and go to the 8-byte
        // totals at record offsets 8 to 80.
        for (ZV_U32 k = 0; k < 10; k++)
            ext16(at(r, 8 + 8 * k), w16(e, 4 + 2 * k));
        break;
    }
    case ZVI_ATM_PROTO_AAL2: {
        apply(r, e, {{0, 0, 32}, {8, 20, 16}, {16, 26, 16}, {88, 28, 16}, {104, 22, 16}});
        for (ZV_U32 k = 0; k < 8; k++)
            ext16(at(r, 24 + 8 * k), w16(e, 4 + 2 * k));
        // A plain copy of the current byte, not an accumulated total.
        static_cast<ZV_stats_aal2_rx *>(r)->byte_31 = zvl_be_load8(e + 31);
        break;
    }
    case ZVI_ATM_PROTO_AAL5: {
        auto *s = static_cast<ZV_stats_aal5_rx *>(r);
        apply(r, e, {{0, 0, 16}, {8, 2, 16}, {16, 4, 16}, {24, 6, 16}, {32, 8, 16}, {40, 10, 16}, {48, 12, 16},
                     {56, 10, 16}, {64, 14, 16}, {72, 16, 32}, {80, 28, 32}});
        ext30(s->err_ras_timeout, ctx ? ctx->ras_timeout_word : 0u);
        // The entry word at 24 holds bytes or CLP0 cells depending on the channel's
        // byte-statistics bit. The totals of the other form are left as they were in the record.
        if (counts_bytes(ctx)) {
            ext32(s->rx_bytes, w32(e, 24));
        } else {
            ext32(s->rx_clp0_cells, w32(e, 24));
            ext32(s->rx_clp1_cells, w32(e, 20));
        }
        break;
    }
    case ZVI_ATM_PROTO_AAL2_SSSAR:
        // The first total comes from the channel's parameter entry rather than its statistics
        // entry, and is skipped when there is no such entry.
        if (p.cpt)
            ext32(at(r, 0), w32(p.cpt, 12));
        apply(r, e, {{8, 0, 16}, {16, 2, 16}, {24, 4, 16}, {32, 6, 16}});
        break;
    case ZVI_ATM_PROTO_AAL2_SW:
        apply(r, e, {{0, 0, 32}, {8, 4, 32}, {16, 8, 32}, {24, 12, 16}, {32, 14, 16}, {40, 16, 16}, {48, 18, 16}});
        break;
    case ZVI_ATM_PROTO_CELL_SWITCH: {
        auto *s = static_cast<ZV_stats_atmsw_rx *>(r);
        apply(r, e, {{0, 0, 32}, {8, 4, 32}, {16, 12, 32}, {24, 16, 32}, {32, 20, 32}, {48, 8, 32}, {56, 24, 32}});
        sum(s->total_8_24, s->counter_8, s->counter_24);
        /* The sticky indications are taken and cleared in one chip operation. */
        ZV_U32 word = kIndications;
        const ZVI_memory_map *map = ZVI_MemoryMapGet(p.chip);
        if (map && !ZV_ERROR_P(ZVI_ZmmAtomicAndWithMask(p.chip, ZVI_MemoryBusOfVirtualBus(map, kStatsVbus), &word,
                                                          p.stats_bus))) {
            s->indication_31 = static_cast<ZV_U8>(word >> 31);
            s->indication_30 = static_cast<ZV_U8>((word >> 30) & 1u);
        }
        break;
    }
    default:
        break;
    }
}

void tx_statistics(const Place &p, const ZVI_atm_channel *ctx, void *r)
{
    const uintptr_t e = p.stats;
    switch (p.protocol) {
    case ZVI_ATM_PROTO_AAL0: {
        auto *s = static_cast<ZV_stats_aal0_tx *>(r);
        apply(r, e, {{8, 4, 32}, {16, 0, 32}, {24, 8, 32}, {32, 12, 32}, {40, 16, 32}, {48, 20, 16}, {56, 22, 16},
                     {64, 24, 16}});
        // Must follow the table copy above, which extends the two totals being added.
        sum(s->tx_cells, s->counter_4, s->counter_0);
        break;
    }
    case ZVI_ATM_PROTO_AAL1:
        apply(r, e, {{0, 28, 32}, {8, 20, 16}, {16, 22, 16}, {24, 24, 16}});
        break;
    case ZVI_ATM_PROTO_AAL2:
    case ZVI_ATM_PROTO_AAL2_SW:
        apply(r, e, {{0, 0, 32}, {8, 20, 16}, {16, 22, 16}, {24, 24, 16}});
        break;
    case ZVI_ATM_PROTO_AAL2_SSSAR:
        if (p.cpt)
            ext32(at(r, 0), w32(p.cpt, 20));
        break;
    case ZVI_ATM_PROTO_AAL5: {
        auto *s = static_cast<ZV_stats_aal5_tx *>(r);
        ext32(s->tx_frames, w32(e, 0));
        const bool bytes = counts_bytes(ctx);
        // In byte mode the word at 4 is a byte count, so it must not be extended into the cell
        // totals.
        if (!bytes) {
            ext32(s->tx_clp0_cells, w32(e, 4));
            ext32(s->tx_clp1_cells, w32(e, 8));
        }
        // The converted record places the three 16-bit counters 8 bytes further on: entry offset
        // 20 goes to record offset 48 instead of 40. The fields it does not supply are zeroed on
        // each read.
        if (ctx && ctx->converted) {
            memset(s->tx_bytes, 0, sizeof s->tx_bytes);
            memset(s->tx_clp1_frames, 0, sizeof s->tx_clp1_frames);
            memset(s->tx_counter_20, 0, sizeof s->tx_counter_20);
            apply(r, e, {{48, 20, 16}, {56, 22, 16}, {64, 24, 16}});
        } else {
            if (bytes)
                ext32(s->tx_bytes, w32(e, 4));
            apply(r, e, {{32, 12, 32}, {40, 20, 16}, {48, 22, 16}, {56, 24, 16}});
        }
        break;
    }
    case ZVI_ATM_PROTO_CELL_SWITCH:
        apply(r, e, {{0, 0, 32}, {8, 4, 32}, {16, 8, 32}, {24, 12, 32}, {32, 20, 16}, {40, 22, 16}, {48, 24, 16}});
        break;
    default:
        break;
    }
}

// Transmit SSSAR channels keep their count in the parameter entry, and transmit OAM and AAL0 group
// channels have no record, so these have nothing to clear. For receive OAM the clear hits the
// shared entry 0.
bool cleared_at_create(bool tx, ZV_U32 protocol)
{
    switch (protocol) {
    case ZVI_ATM_PROTO_AAL0:
    case ZVI_ATM_PROTO_AAL1:
    case ZVI_ATM_PROTO_AAL2:
    case ZVI_ATM_PROTO_AAL5:
    case ZVI_ATM_PROTO_AAL2_SW:
    case ZVI_ATM_PROTO_CELL_SWITCH:
        return true;
    case ZVI_ATM_PROTO_AAL2_SSSAR:
    case ZVI_ATM_PROTO_OAM:
    case ZVI_ATM_PROTO_AAL0_GROUP:
        return !tx;
    default:
        return false;
    }
}

/* Clears an entry while the firmware does not count into it: the bits that
   switch counting on in the channel's parameter entry go off for the pause
   and come back after the clear. */
ZV_status clear_paused(const Place &p, ZV_U32 control_bits, ZV_U32 mode_bits, ZV_U32 rsxt = kNoRsxt)
{
    using namespace zvi::atm_cpt;
    // Both words are saved before anything is switched off, because they are written back whole
    // afterwards. Nothing else may change the control word during the pause, or that change would
    // be overwritten.
    const ZV_U32 control = p.cpt ? Control::load(p.cpt) : 0u;
    const ZV_U32 mode = p.cpt ? Mode::half.load(p.cpt) : 0u;
    if (p.cpt) {
        Control::store(p.cpt, control & ~control_bits);
        Mode::half.update(p.cpt, mode & ~mode_bits);
    }
    // Gives the firmware time to finish updates already under way; without the wait, a late write
    // could put old counts back into the cleared entry.
    ZVL_Delay(kCountingPause);
    ZV_status s = ZVI_memclr(p.stats, zvi::atm_cpt::kEntryBytes);
    /* A channel's extended statistics entry counts with its entry. */
    if (!ZV_ERROR_P(s) && rsxt != kNoRsxt)
        s = ZVI_RsxtClear(p.chip, rsxt);
    // Runs even when a clear failed, so an error does not leave counting switched off.
    if (p.cpt) {
        Control::store(p.cpt, control);
        Mode::half.update(p.cpt, mode);
    }
    return s;
}

} // namespace

extern "C" {

// Adds to the totals already in the record, which must therefore start out zeroed, for instance by
// the reset.
ZV_status ZVI_AtmChannelStatistics(ZV_handle channel, void *record)
{
    if (!record)
        return ZVI_ERROR(ZV_ERR_STATISTICS);
    Place p;
    if (ZV_status s = place_of(channel, p); ZV_ERROR_P(s))
        return s;
    if (!stats_on(p))
        return ZVI_ERROR(ZV_ERR_ATM_STAT_DISABLE);
    const ZVI_atm_channel *ctx = ZVI_AtmChannelContext(channel);
    if (record_bytes(p.tx, p.protocol, ctx) == 0)
        return ZV_OK;
    // These protocols need the context to tell which form the entry has or to supply the
    // reassembly timeout count, so a channel not in use is refused.
    const bool needs_context = p.protocol == ZVI_ATM_PROTO_AAL5 ||
                               (!p.tx && (p.protocol == ZVI_ATM_PROTO_AAL0 || p.protocol == ZVI_ATM_PROTO_AAL0_GROUP));
    if (needs_context && (!ctx || !ctx->in_use))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!p.stats)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (p.tx)
        tx_statistics(p, ctx, record);
    else
        rx_statistics(p, ctx, record);
    return ZV_OK;
}

// Unlike the read, this succeeds without doing anything when statistics are off, leaving the
// record untouched.
ZV_status ZVI_AtmChannelStatsReset(ZV_handle channel, void *record)
{
    Place p;
    if (ZV_status s = place_of(channel, p); ZV_ERROR_P(s))
        return s;
    if (!record)
        return ZVI_ERROR(ZV_ERR_STATISTICS);
    if (!stats_on(p))
        return ZV_OK;
    ZVI_atm_channel *ctx = ZVI_AtmChannelContext(channel);
    const ZV_U32 bytes = record_bytes(p.tx, p.protocol, ctx);
    if (bytes == 0)
        return ZV_OK;
    // Record and chip entry have to restart together. If a total kept low word 500 while the
    // cleared counter read 3, the next read would take it for a wrap and add 2^32.
    memset(record, 0, bytes);
    /* An AAL2 SSSAR transmit channel counts in its TCPT, which runs on. */
    if (p.tx && p.protocol == ZVI_ATM_PROTO_AAL2_SSSAR)
        return ZV_OK;
    if (!p.stats)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZV_status s = ZV_OK;
    if (p.protocol == ZVI_ATM_PROTO_AAL5 && counts_bytes(ctx)) {
        s = p.tx ? clear_paused(p, kTcptByteStats, kModeStatsField) : clear_paused(p, kRcptByteStats, kModeStatsField);
    } else if (!p.tx && p.protocol == ZVI_ATM_PROTO_CELL_SWITCH) {
        // Cleared only while the mode has its counting bit set. That bit alone is paused, hence
        // the control mask of 0, and the channel's extended entry is cleared in the same pause
        // when it has one.
        if (p.cpt && (zvi::atm_cpt::Mode::half.load(p.cpt) & kModeStatsOn))
            s = clear_paused(p, 0, kModeStatsOn, ctx && ctx->stat_ext == 1 ? ZV_U32{ctx->rsxt} : kNoRsxt);
    } else {
        s = ZVI_memclr(p.stats, zvi::atm_cpt::kEntryBytes);
    }
    // This count lives in the context, so clearing the chip entry does not reach it. Only the
    // count bits go to zero; the rest of the word is kept.
    if (!p.tx && p.protocol == ZVI_ATM_PROTO_AAL5 && ctx)
        ctx->ras_timeout_word &= ~ZVI_ATM_RAS_COUNT_MASK;
    return s;
}

ZV_status ZVI_ClearAtmChannelStats(ZV_handle channel)
{
    Place p;
    if (ZV_status s = place_of(channel, p); ZV_ERROR_P(s))
        return s;
    if (!stats_on(p) || !cleared_at_create(p.tx, p.protocol))
        return ZV_OK;
    if (!p.tx && p.protocol == ZVI_ATM_PROTO_AAL5) {
        ZVI_atm_channel *ctx = ZVI_AtmChannelContext(channel);
        if (!ctx)
            return ZVI_ERROR(ZV_ERR_HANDLE);
        // The whole word is zeroed here, whereas the reset keeps the bits outside the count.
        ctx->ras_timeout_word = 0;
    }
    // A missing table counts as nothing to clear, while read and reset report it as a
    // configuration error.
    if (!p.stats)
        return ZV_OK;
    return ZVI_memclr(p.stats, zvi::atm_cpt::kEntryBytes);
}

} // extern "C"
