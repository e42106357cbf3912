/*
 * Clock recovery: an interface's statistics (and the socket framers' ppb
 * values) and the debug displays of the registry and its tables (see
 * zvi_clock_rec_dco.h).
 */
#define ZVI_SOURCE "../sources/iw/pwe3/zvi_clock_rec"
#include "core/zvi_status.h"

#include "iw/pwe3/clock_rec/zvi_clock_rec_dco.h"

#include <cstdio>

#include "core/memory/zvi_memory.h"
#include "core/zvi_capability.h"
#include "core/zvi_display.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_result.h"
#include "hardware/zelvane3/zvi_hw_clock_rec.h"
#include "iw/pwe3/clock_rec/zvi_clock_rec.h"
#include "iw/pwe3/zvi_iw_cesop.h"
#include "zvl_access.h"

/* Helpers and definitions sit in the file's own namespace: the folder is compiled as one unit. */
namespace zvi::clock_rec_stats {

// Port interface numbers, walked in this order by the displays. ZVI_TimingInterfaceDisplay depends
// on kTdm coming last, because it returns from inside that pass.
constexpr ZV_U32 kFramer = 1, kTdm = 2;
// Byte offsets of the 16-bit big-endian counters in a statistics entry, in the order of
// stats->counter[]. The spacing is uneven, so an offset cannot be computed from its index.
constexpr ZV_U32 kCounterOffsets[7] = {0, 2, 8, 10, 16, 18, 24};
// Marks a ppb field whose divisor or timestamp delta is missing, zero or out of range; a reader
// must compare against it before using the number.
constexpr ZV_S32 kNa = ZV_CLOCK_REC_PPB_NOT_AVAILABLE;
constexpr ZV_U64 kBillion = 1000000000u;

/* The registry and the interface's check, shared by both statistics calls. */
ZV_status checked(const zvi::Site &site, ZV_U32 chip, ZV_U32 interface_id, ZV_U32 port_interface,
                  ZVI_clock_rec_registry **out)
{
    // The registry comes first because the id check needs it. *out is written after both steps
    // succeed, so on an error the caller's pointer keeps its old value.
    ZVI_clock_rec_registry *r = ZVI_ClockRecRegistryGet(chip, port_interface);
    if (!r)
        return zvi::raise(site, ZV_ERR_CLOCK_REC_REGISTRY_UNDEFINED);
    if (ZV_status s = ZVI_ClockRecValidIfIDCheck(interface_id, r); ZV_ERROR_P(s))
        return s;
    *out = r;
    return ZV_OK;
}

/* (clock x 4,000 / 8,000) x 10^9 / delta - 10^9, the low 32 bits kept. */
ZV_S32 ratio_ppb(ZV_U32 clock, ZV_U32 delta)
{
    // The delta must not be 0, which ZVI_ClockRecSocketPpb tests before calling. The 64-bit
    // product cannot overflow: half the largest 32-bit clock times 10^9 is about 2.1 x 10^18. For
    // a clock of 19440000 and a delta of 9719990, the quotient is 1000001028 and the result is
    // 1028 ppb.
    const ZV_U64 scaled = ZV_U64{clock} * 4000u / 8000u * kBillion / delta;
    // A quotient below 10^9 wraps in the unsigned subtraction, and reading the low 32 bits as
    // signed makes it negative: a delta of 9720010 against the same clock gives 999998971, hence
    // -1029 ppb.
    return static_cast<ZV_S32>(static_cast<ZV_U32>(scaled - kBillion));
}

void line(ZV_U32 level, const char *label, ZV_U32 value) { ZVI_UintDisplay(level, label, value); }
void heading(ZV_U32 level, const char *text) { ZVI_StringDisplay(level, text, ""); }

const char *op_mode_name(ZV_U32 mode)
{
    switch (mode) {
    case ZV_CLOCK_REC_ADAPTIVE_TYPE_B:
        return "ADAPTIVE_TYPE_B";
    case ZV_CLOCK_REC_ADAPTIVE_TYPE_A:
        return "ADAPTIVE_TYPE_A";
    case ZV_CLOCK_REC_DIFFERENTIAL:
        return "DIFFERENTIAL";
    case ZV_CLOCK_REC_DOCSIS:
        return "DOCSIS";
    default:
        return "Undefined";
    }
}

// Extracts the bits high to low, both included, and needs high >= low. bits(w, 31, 26) shifts by
// 26 and masks with 0x3F. The full-word case is separate because shifting a 32-bit 1 by 32 is
// undefined.
ZV_U32 bits(ZV_U32 w, ZV_U32 high, ZV_U32 low) { return (w >> low) & ((high - low == 31) ? ~0u : ((1u << (high - low + 1)) - 1u)); }

// The registry's kind matters for the framer interface alone, where a kind other than
// ZVI_CLOCK_REC_SOCKET is printed as SBI.
void port_heading(ZV_U32 level, const ZVI_clock_rec_registry &r, ZV_U32 port_interface)
{
    if (port_interface == kFramer) {
        heading(level, "CESOP PORT INTERFACE = QBX");
        heading(level, r.kind == ZVI_CLOCK_REC_SOCKET ? "CESOP FRAMER INTERFACE = SOCKET"
                                                      : "CESOP FRAMER INTERFACE = SBI");
    } else {
        heading(level, "CESOP PORT INTERFACE = TDM");
    }
}

// Decodes one clock-recovery entry straight from host memory at e, which must not be 0. The fields
// mirror what ZVI_ClockRecTableInit packs, so a change of layout there has to be repeated here.
void table_entry_display(ZV_U32 level, const ZVI_clock_rec_registry &r, uintptr_t e, bool adaptive)
{
    heading(level, "CESOP CLOCK RECOVERY TABLE");
    // Whole words are printed one level in and the fields cut out of them two levels in.
    const ZV_U32 l = level + 1, s = level + 2;
    const ZV_U32 c1 = zvl_be_load32(e);
    line(l, "Control Bits 1", c1);
    line(s, "Output Ratio", bits(c1, 31, 26));
    line(s, "Holdover Period Expired", bits(c1, 25, 25));
    line(s, "Force Holdover", bits(c1, 24, 24));
    line(s, "Statistics Enable", bits(c1, 23, 23));
    line(s, "Interrupt mode", bits(c1, 22, 22));
    line(s, "Interrupt Queue", bits(c1, 1, 0));
    line(s, "Debug Enable", bits(c1, 21, 21));
    line(s, "ALPHA", bits(c1, 17, 12));
    line(s, "GAMA", bits(c1, 11, 6));
    line(s, "Average Divisor Low Factor", bits(c1, 5, 2));
    const ZV_U32 ho = zvl_be_load32(e + 4);
    line(l, "Holdover Interrupt Register", ho);
    line(s, "Holdover Interrupt Counter", bits(ho, 26, 0));
    // This is a base-2 logarithm, not the count itself: a configured limit of 1000 is shown as 9,
    // and a limit of 0 as 31.
    line(s, "Holdover Interrupt Limit", bits(ho, 31, 27));
    const ZV_U32 tx = zvl_be_load32(e + 8);
    line(l, "Tx Counter Register", tx);
    line(s, "State", bits(tx, 30, 25));
    line(s, "Tx Counter", bits(tx, 24, 5));
    // Also an exponent: a value of 10 stands for 1024.
    line(s, "Tx Counter Limit", bits(tx, 4, 0));
    // The words at 12 to 24 have two layouts. The caller derives the flag from bit 0 of the
    // operation mode, the same bit that selects the layout when the entry is filled; a wrong flag
    // would print one layout under the other's labels.
    if (adaptive) {
        const ZV_U32 pm = zvl_be_load32(e + 12), conv = zvl_be_load32(e + 16);
        line(l, "PM Threshold Register", pm);
        line(s, "PM Threshold", bits(pm, 31, 26));
        line(s, "PM Counter", bits(pm, 25, 20));
        line(s, "MAX PM Threshold", bits(pm, 19, 14));
        line(s, "MAX PM Counter", bits(pm, 13, 8));
        // This threshold sits in the low half of the word at 16, next to the convergence fields,
        // and not in the PM word at 12.
        line(s, "PM error threshold", bits(conv, 15, 0));
        line(l, "Convergence Time Register", conv);
        line(s, "Convergence Time", bits(conv, 27, 16));
        line(s, "Convergence Time Limit", bits(conv, 31, 28));
        line(l, "Last Phase Error", zvl_be_load32(e + 20));
        line(l, "Phase Constant", zvl_be_load32(e + 24));
    } else {
        line(l, "Dco Used Bit Factor", bits(zvl_be_load32(e + 12), 2, 0));
        line(l, "Current Input Time Stamp", zvl_be_load32(e + 16));
        line(l, "Current Output Time Stamp", zvl_be_load32(e + 20));
        line(l, "Last Divisor Low", zvl_be_load32(e + 24));
    }
    line(l, "Average Divisor Low", zvl_be_load32(e + 28));
    line(l, "Accumulated Phase Error High", zvl_be_load32(e + 32));
    line(l, "Accumulated Phase Error Middle", zvl_be_load32(e + 36));
    line(l, "Accumulated Phase Error Low", zvl_be_load32(e + 40));
    const ZV_U32 dummy = zvl_be_load32(e + 44);
    line(l, "Dummy Counter Register", dummy);
    line(s, "Dummy Counter", bits(dummy, 31, 16));
    line(s, "Dummy Event Limit", bits(dummy, 15, 0));
    line(l, "Cai High", zvl_be_load32(e + 48));
    line(l, "Cai Middle", zvl_be_load32(e + 52));
    line(l, "Cai Low", zvl_be_load32(e + 56));
    const ZV_U32 c2 = zvl_be_load32(e + 60);
    line(l, "Control Bits 2", c2);
    line(s, "In Convergence", bits(c2, 31, 31));
    line(s, "First Phase Error Flag", bits(c2, 30, 30));
    line(s, "Freq Sign", bits(c2, 29, 29));
    line(s, "Last Freq Sign", bits(c2, 28, 28));
    line(s, "Holdover Expired Interrupt Assert bit", bits(c2, 27, 27));
    // The method is read from the entry itself here. It agrees with the adaptive argument as long
    // as the entry was filled from the current parameters, so a mismatch in the output points to a
    // stale entry.
    if (bits(c2, 16, 16)) {
        ZVI_StringDisplay(s, "Clock Recovery Method", "Adaptive");
        line(s + 1, "Clock Recovery Adaptive Type", bits(c2, 15, 15));
    } else {
        ZVI_StringDisplay(s, "Clock Recovery Method", "Differential");
    }
    // Bit 26 is the one ZVI_ClockRecTableInit sets for external differential interfaces.
    ZVI_StringDisplay(s, "Clock Recovery loop mode", bits(c2, 26, 26) ? "With Feedback" : "No Feedback");
    line(s, "Setup Counter", bits(c2, 14, 10));
    line(s, "End Setup", bits(c2, 9, 9));
    line(s, "In Holdover", bits(c2, 6, 6));
    line(s, "Port Size Factor", bits(c2, 3, 2));
    line(s, "DCO Bus Type", bits(c2, 1, 0));
    // The words from 64 on are filled for socket framers alone, so other kinds stop before them.
    if (r.kind == ZVI_CLOCK_REC_SOCKET) {
        const ZV_U32 w68 = zvl_be_load32(e + 68), w92 = zvl_be_load32(e + 92);
        line(l, "Phase Gap", zvl_be_load32(e + 64));
        line(l, "QBX phy number", bits(w68, 31, 21));
        line(l, "HO update counter", bits(w68, 20, 8));
        line(l, "Last Div High", bits(w68, 7, 0));
        line(l, "Last Div Low", zvl_be_load32(e + 72));
        line(l, "Output TS High", zvl_be_load32(e + 76));
        line(l, "Output TS Low", zvl_be_load32(e + 80));
        line(l, "Updates Factor Numerator", zvl_be_load32(e + 84));
        line(l, "Updates Factor Denominator", zvl_be_load32(e + 88));
        line(l, "Service Per TS", bits(w92, 31, 16));
        line(l, "N Socket", bits(w92, 15, 0));
    }
}

// Decodes the extension entry at x, which must not be 0. Filling an adaptive entry leaves the
// words at 20 to 28 unwritten, which is why the adaptive branch prints the word at 16 and returns.
void ext_entry_display(ZV_U32 level, uintptr_t x, bool adaptive)
{
    heading(level, "CESOP CLOCK RECOVERY EXTENSION TABLE");
    const ZV_U32 l = level + 1;
    line(l, "Nominal Divisor Integer", zvl_be_load32(x) & 0xFFu);
    line(l, "Nominal Divisor Remainder", zvl_be_load32(x + 4));
    line(l, "Clock Recovery Base Address", zvl_be_load32(x + 8));
    line(l, "Divisor Reminder Limit", zvl_be_load32(x + 12));
    if (adaptive) {
        line(l, "Phase Error Threshold", zvl_be_load32(x + 16));
        return;
    }
    line(l, "Num samples factor", zvl_be_load32(x + 16));
    line(l, "Service clocks per packet", zvl_be_load32(x + 20));
    const ZV_U32 w24 = zvl_be_load32(x + 24);
    line(l, "Delta timestamp limits and Differential Reference Clock Ratio Register", w24);
    line(l + 1, "Delta timestamp min value", bits(w24, 31, 24));
    line(l + 1, "Delta timestamp max value", bits(w24, 23, 16));
    line(l + 1, "DRC ratio Valid Bit", bits(w24, 0, 0));
    line(l + 1, "DRC ratio int value", bits(w24, 15, 12));
    // The ratio's fraction is split: its first 32 bits are the word at 28, and the next 11 bits
    // are bits 11-1 of the word at 24.
    line(l + 1, "DRC ratio fractional high value", zvl_be_load32(x + 28));
    line(l + 1, "DRC ratio fractional low value", bits(w24, 11, 1));
}

void ratio_record_display(ZV_U32 level, const ZVI_clock_rec_registry &r)
{
    if (!r.host_ratio_ts_base) {
        ZVI_DumpString("RATIO TIMESTAMP TABLE is not in used or not initialized.\n");
        return;
    }
    // The deltas at 4 and 12 are the ones ZV_ClockRecStatistics feeds into the two socket ratios.
    const uintptr_t t = r.host_ratio_ts_base;
    heading(level, "RATIO TIMESTAMP TABLE");
    line(level + 1, "Differential-Socket Delta Timestamp      ", zvl_be_load32(t + 4));
    line(level + 1, "Differential-Socket Previous Timestamp   ", zvl_be_load32(t + 8));
    line(level + 1, "Oscilator-Socket Delta Timestamp         ", zvl_be_load32(t + 12));
    line(level + 1, "Oscilator-Socket Previous Timestamp      ", zvl_be_load32(t + 16));
    line(level + 1, "Invalid PHY number Counter", zvl_be_load32(t));
}

extern "C" {

// Folds a wrapping 16-bit reading into a 64-bit total kept by the caller, high word in counter[0]
// and low word in counter[1]. It must start from zero and be called at least once per 65536
// counts, or a wrap is missed.
void ZVI_ClockRecCounterExtend16(ZV_U32 *counter, ZV_U16 c)
{
    const ZV_U32 low = counter[1];
    ZV_U32 next = (low & 0xFFFF0000u) | c;
    // A reading below the previous low half means one wrap: 0x0001FFF0 followed by 0x0010 gives
    // 0x00020010. A cleared hardware counter looks the same, so a caller who resets the entry must
    // zero its totals too.
    if (c < (low & 0xFFFFu)) {
        next += 0x10000u;
        // After the addition, a zero upper half shows that the low word itself overflowed:
        // 0xFFFFFFF0 followed by 0x0010 leaves 0x00000010 and carries into the high word.
        if (next < 0x10000u)
            counter[0]++;
    }
    counter[1] = next;
}

// Fills the three ppb fields from values already read, without touching the registry. Both
// divisors are fixed point with 32 fraction bits. Null delta pointers mean there is no ratio
// table.
void ZVI_ClockRecSocketPpb(ZV_U64 last, ZV_U64 nominal, const ZV_U32 *diff_delta, const ZV_U32 *osc_delta,
                           ZV_U32 diff_ref_clock, ZV_U32 reg_dco_clock, ZV_clock_rec_stats *stats)
{
    // A zero last divisor would be divided by below. The two socket ratios are withheld as well,
    // even if their deltas are usable.
    if (last == 0) {
        stats->freq_offset_ppb = stats->diff_socket_ratio_ppb = stats->osc_socket_ratio_ppb = kNa;
        return;
    }
    const ZV_U64 gap = nominal > last ? nominal - last : last - nominal;
    if (gap > ~ZV_U64{0} / kBillion) {
        /* divisors this far apart (over 4 in the integer part) would wrap the 64-bit product */
        stats->freq_offset_ppb = kNa;
    } else {
        // The offset is (nominal - last) / last in ppb, computed on the magnitude and then given
        // its sign. With last 1000000 and nominal 1000100 it is 100000; with nominal 999900 it is
        // -100000. A divisor below nominal means a faster clock, hence the positive sign.
        const auto ppb = static_cast<ZV_U32>(gap * kBillion / last);
        stats->freq_offset_ppb = static_cast<ZV_S32>(nominal < last ? 0u - ppb : ppb);
    }
    // Without the ratio table the frequency offset set above remains valid; the two ratios alone
    // become unavailable.
    if (!diff_delta || !osc_delta) {
        ZVI_DumpString("RATIO TIMESTAMP TABLE is not in used or not initialized.\n");
        stats->diff_socket_ratio_ppb = stats->osc_socket_ratio_ppb = kNa;
        return;
    }
    // A zero differential delta makes both ratios unavailable, while a zero oscillator delta
    // further down affects its own ratio alone.
    if (*diff_delta == 0) {
        stats->diff_socket_ratio_ppb = stats->osc_socket_ratio_ppb = kNa;
        return;
    }
    stats->diff_socket_ratio_ppb = ratio_ppb(diff_ref_clock, *diff_delta);
    stats->osc_socket_ratio_ppb = *osc_delta == 0 ? kNa : ratio_ppb(reg_dco_clock, *osc_delta);
}

// Clears one interface's hardware counters. It does no id check or registry call of its own, so
// callers validate the id first; ZV_ClockRecStatisticsReset and ZVI_ClockRecTableResetFrom both
// do.
ZV_status ZVI_ClockRecStatisticsReset(ZVI_clock_rec_registry *registry, ZV_U32 interface_id)
{
    const uintptr_t e = ZVI_ClockRecStatsEntry(registry, interface_id);
    if (!e)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_REGISTRY_UNDEFINED);
    return ZVI_memclr(e, ZVI_CLOCK_REC_STATS_ENTRY);
}

// Adds the current hardware counters to the totals already in *stats, so the structure is input as
// well as output: zero it before the first call and pass the same one for the same interface
// afterwards.
ZV_status ZV_ClockRecStatistics(ZV_U32 chip, ZV_U32 interface_id, ZV_clock_rec_stats *stats, ZV_U32 port_interface)
{
    const zvi::Site site = ZVI_SITE;
    if (!stats)
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    zvi::RegistryCall call(site, zvi::Phase::Initialised, chip);
    if (!call)
        return call.status();
    ZVI_clock_rec_registry *r = nullptr;
    if (ZV_status s = checked(site, chip, interface_id, port_interface, &r); ZV_ERROR_P(s))
        return s;
    /* the id is valid, so it lies inside the tables once they exist */
    const uintptr_t e = ZVI_ClockRecStatsEntry(r, interface_id);
    if (!e)
        return zvi::raise(site, ZV_ERR_CLOCK_REC_REGISTRY_UNDEFINED);
    for (ZV_U32 k = 0; k < 7; k++)
        ZVI_ClockRecCounterExtend16(stats->counter[k], zvl_be_load16(e + kCounterOffsets[k]));
    // Other kinds have no ppb values, and their three ppb fields are left exactly as the caller
    // passed them.
    if (r->kind != ZVI_CLOCK_REC_SOCKET)
        return ZV_OK;
    const uintptr_t t = ZVI_ClockRecTableEntry(r, interface_id);
    // The last divisor has 8 integer bits in the low byte of the word at 68 and 32 fraction bits
    // at 72. The mask drops the PHY number and update counter that share the first word. A missing
    // table gives 0, which is reported as not available.
    const ZV_U64 last = t ? (ZV_U64{zvl_be_load32(t + 68) & 0xFFu} << 32 | zvl_be_load32(t + 72)) : 0;
    const ZVI_clock_rec_interface &i = r->interfaces[interface_id];
    // The nominal divisor is the one ZVI_ClockRecTableInit saved in the registry, put into the
    // same 8.32 form so that the two can be subtracted directly.
    const ZV_U64 nominal = ZV_U64{i.nominal_int} << 32 | i.nominal_frac;
    ZV_U32 diff = 0, osc = 0;
    // The table's presence is tested before its words are loaded, and is passed on as null or
    // non-null pointers so that a delta of 0 stays distinct from no table.
    const bool ratio = r->host_ratio_ts_base != 0;
    if (ratio) {
        diff = zvl_be_load32(r->host_ratio_ts_base + 4);
        osc = zvl_be_load32(r->host_ratio_ts_base + 12);
    }
    ZVI_ClockRecSocketPpb(last, nominal, ratio ? &diff : nullptr, ratio ? &osc : nullptr, r->diff_ref_clock,
                          r->reg_dco_clock, stats);
    return ZV_OK;
}

// Clears the hardware side alone. Totals held in a caller's ZV_clock_rec_stats are out of its
// reach and must be zeroed separately.
ZV_status ZV_ClockRecStatisticsReset(ZV_U32 chip, ZV_U32 interface_id, ZV_U32 port_interface)
{
    const zvi::Site site = ZVI_SITE;
    zvi::RegistryCall call(site, zvi::Phase::Initialised, chip);
    if (!call)
        return call.status();
    ZVI_clock_rec_registry *r = nullptr;
    if (ZV_status s = checked(site, chip, interface_id, port_interface, &r); ZV_ERROR_P(s))
        return s;
    return ZVI_ClockRecStatisticsReset(r, interface_id);
}

void ZVI_ClockRecRegistryDisplay(ZV_U32 level, const ZVI_clock_rec_registry *r)
{
    if (!r)
        return;
    heading(level, "CESOP CLOCK RECOVERY REGISTRY");
    const ZV_U32 l = level + 1;
    line(l, "logic_base", r->logic_base);
    line(l, "clock_rec_portsize", r->clock_rec_portsize);
    line(l, "clock_rec_bustype", r->clock_rec_bustype);
    line(l, "clock_rec_interfaces", r->clock_rec_interfaces);
    line(l, "max_clock_rec_ext_diff_interfaces", r->max_clock_rec_ext_diff_interfaces);
    line(l, "DPS clock_rec_base", r->clock_rec_base);
    // Host addresses are cut to their low 32 bits for display, so on a 64-bit host this is not the
    // full pointer.
    line(l, "DPS host_clock_rec_base", static_cast<ZV_U32>(r->host_clock_rec_base));
    line(l, "DPS ext_clock_rec_base", r->ext_clock_rec_base);
    line(l, "DPS host_ext_clock_rec_base", static_cast<ZV_U32>(r->host_ext_clock_rec_base));
    line(l, "DPS stats_base", r->stats_base);
    line(l, "DPS host_stats_base", static_cast<ZV_U32>(r->host_stats_base));
    line(l, "DPS cr_rtpt_base", r->cr_rtpt_base);
    line(l, "DPS host_cr_rtpt_base", static_cast<ZV_U32>(r->host_cr_rtpt_base));
    line(l, "DPS cr_ts_buffer_base", r->cr_ts_buffer_base);
    line(l, "DPS host_cr_ts_buffer_base", static_cast<ZV_U32>(r->host_cr_ts_buffer_base));
    line(l, "input_devices_num", r->input_devices_num);
    line(l, "sync_delay", r->sync_delay);
    line(l, "dco_clock_selection", r->dco_clock_selection);
    line(l, "sync_mode", r->sync_mode);
    line(l, "sync_active_mode", r->sync_active_mode);
    line(l, "diff_ref_clock", r->diff_ref_clock);
    line(l, "ext_dco_clock", r->ext_dco_clock);
    line(l, "reg_dco_clock", r->reg_dco_clock);
}

// Prints nothing if the CESOP record or its timing table is absent. The two timestamp bases depend
// on their own presence flags, while the word at 12 is read regardless.
void ZVI_TdiDiffGlobalTimingDisplay(ZV_U32 level, const ZVI_iw_cesop *cesop)
{
    if (!cesop || !cesop->diff_host)
        return;
    const uintptr_t t = cesop->diff_host;
    heading(level, "TDI GLOBAL TIMING TABLE");
    if (cesop->ts_gen_present)
        line(level + 1, "RX TS Base", zvl_be_load32(t));
    if (cesop->tx_ts_present)
        line(level + 1, "TX TS Base", zvl_be_load32(t + 4));
    const ZV_U32 w3 = zvl_be_load32(t + 12);
    line(level + 1, "Port Size", bits(w3, 3, 2));
    line(level + 1, "PBT", bits(w3, 1, 0));
}

// A debug helper that returns silently if the timestamp logic is missing or a read fails. The low
// two bits of which select what is shown: the interface display passes 1 and the timing display 2.
void ZVI_ClockRecTdiEventsDisplay(ZV_U32 level, ZV_U32 chip, ZV_U32 dco, ZV_U32 which)
{
    ZV_U32 cap = 0;
    if (ZV_ERROR_P(ZVI_CapabilityRead(chip, ZVI_CAP_TIMESTAMP_LOGIC, &cap)) || cap == 0)
        return;
    ZV_U32 events = 0;
    if (ZV_ERROR_P(ZVI_HwClockRecTdiEventsDispatch(chip, dco, &events)))
        return;
    ZVI_HwClockRecTdiEventsDisplay(level, &events, which & 3u);
}

void ZVI_ClockRecInterfaceDisplay(ZV_U32 level, ZV_U32 chip, ZV_U32 interface_id, ZV_U32 flags)
{
    (void)flags;
    for (ZV_U32 pi : {kFramer, kTdm}) {
        ZVI_iw_cesop *cesop = nullptr;
        // The mode check runs first, and the record is fetched only if it passes. An id that is
        // not valid on one port interface is skipped there and can still be shown for the other.
        if (!ZVI_RegistryIwModesCheckCesop(chip, pi) || ZV_ERROR_P(ZVI_RegistryIwCesopGet(&cesop, chip, pi)))
            continue;
        const ZVI_clock_rec_registry *r = ZVI_ClockRecRegistryOf(cesop);
        if (!r || ZV_ERROR_P(ZVI_ClockRecValidIfIDCheck(interface_id, r)))
            continue;
        port_heading(level, *r, pi);
        ZVI_ClockRecRegistryDisplay(level, r);
        const ZVI_clock_rec_interface &i = r->interfaces[interface_id];
        // Bit 4 of the operation mode marks differential recovery and bit 0, tested further down,
        // adaptive; ZVI_ClockRecTableInit tests the same bits.
        const bool differential = (i.params.op_mode & 0x10u) != 0;
        if (r->kind == ZVI_CLOCK_REC_SBI && interface_id < ZVI_CLOCK_REC_EXT_DIFF_FIRST && differential) {
            if (pi == kFramer && cesop->diff_host) {
                // The first 16 bytes are the global record that ZVI_ClockRecDisplay prints, so
                // interface 0 starts at 16 and interface 3 at 64.
                const uintptr_t t = cesop->diff_host + 16u * (interface_id + 1);
                heading(level, "TX TIMESTAMP TABLE");
                line(level + 1, "Time Stamp Counter", zvl_be_load32(t));
                const ZV_U32 c1 = zvl_be_load32(t + 4), c2 = zvl_be_load32(t + 8);
                line(level + 1, "Control Register 1", c1);
                line(level + 2, "Timestamp Counter Offset", bits(c1, 11, 0));
                line(level + 2, "Clock Recovery Mode", bits(c1, 12, 12));
                line(level + 1, "Control Register 2", c2);
                line(level + 2, "Phy Number", bits(c2, 11, 0));
                line(level + 2, "Timestamp Constant Difference", bits(c2, 31, 12));
            } else if (pi == kTdm) {
                ZVI_TdiDiffGlobalTimingDisplay(level, cesop);
            }
        }
        if (pi == kTdm) {
            // The interface id doubles as the DCO number on the TDM side.
            ZVI_ClockRecTdiEventsDisplay(level, chip, interface_id, 1);
            ZV_U32 cap = 0;
            ZV_clock_rec_tdi_dco_hw_reg regs{};
            // The order of the tests keeps the DCO registers from being read unless the capability
            // is present, and a failed read from being displayed.
            if (!ZV_ERROR_P(ZVI_CapabilityRead(chip, ZVI_CAP_TIMESTAMP_LOGIC, &cap)) && cap &&
                !ZV_ERROR_P(ZVI_HwClockRecTdiDcoRegDispatch(chip, interface_id, &regs)))
                ZVI_HwClockRecTdiDcoRegDisplay(level, &regs);
        }
        heading(level, "CESOP CLOCK RECOVERY INTERFACE REGISTRY");
        const ZV_U32 l = level + 1;
        line(l, "Clock Master Defined", i.master_defined);
        line(l, "Clock Recovery Master PW Handle", i.master_handle);
        line(l, "Number of Clock Slave PW's", i.slaves);
        ZVI_StringDisplay(l, "Operation Mode", op_mode_name(i.params.op_mode));
        line(l, "Clock Rec Master", i.params.master);
        line(l, "Remote Differential Reference Clock Frequency", i.params.remote_diff_ref_clock);
        line(l, "Phase Error Threshold", i.params.phase_error_threshold);
        line(l, "Frequency Error Period", i.params.freq_error_period);
        line(l, "Allowed Dummy Packets", i.params.allowed_dummy_packets);
        line(l, "Clock Rec Interface Id", i.params.interface_id);
        line(l, "Direct Factor", i.params.direct_factor);
        line(l, "Integration Factor", i.params.integration_factor);
        line(l, "Divisor Update Period", i.params.divisor_update_period);
        line(l, "Holover Counter Limit", i.params.holdover_counter_limit);
        line(l, "Average Divisor Factor", i.params.average_divisor_factor);
        line(l, "Timestamp Clock Divider", i.params.service_clocks_between_samples);
        const bool adaptive = (i.params.op_mode & 1u) != 0;
        // A zero address means the table does not exist, so its display is skipped; the extension
        // table below is tested separately.
        if (const uintptr_t e = ZVI_ClockRecTableEntry(r, interface_id))
            table_entry_display(level, *r, e, adaptive);
        if (const uintptr_t x = ZVI_ClockRecExtEntry(r, interface_id))
            ext_entry_display(level, x, adaptive);
    }
}

// Works in two passes: the registries and global tables first, then single interfaces if detailed
// display is switched on.
void ZVI_ClockRecDisplay(ZV_U32 level, ZV_U32 chip)
{
    for (ZV_U32 pi : {kFramer, kTdm}) {
        const ZVI_clock_rec_registry *r = ZVI_ClockRecRegistryGet(chip, pi);
        if (!r)
            continue;
        port_heading(level, *r, pi);
        ZVI_ClockRecRegistryDisplay(level, r);
        // The global transmit timestamp table and the ratio table are shown for the framer side
        // alone.
        if (pi != kFramer)
            continue;
        ZVI_iw_cesop *cesop = nullptr;
        if (!ZV_ERROR_P(ZVI_RegistryIwCesopGet(&cesop, chip, pi)) && cesop->diff_host) {
            const ZV_U32 w0 = zvl_be_load32(cesop->diff_host);
            heading(level, "TX TIMESTAMP GLOBAL TABLE");
            line(level + 1, "Control Register 1", w0);
            line(level + 2, "Time Stamp Ratio Mode", bits(w0, 17, 16));
            line(level + 2, "Port Size Factor", bits(w0, 3, 2));
            line(level + 2, "Parameter Bus Type", bits(w0, 1, 0));
            line(level + 1, "Time Stamp Counter Base", zvl_be_load32(cesop->diff_host + 4));
        }
        ratio_record_display(level, *r);
    }
    /* the detailed-display switch adds every valid interface */
    const ZVI_display_record *display = ZVI_RegistryGlobalLockDisplay();
    if (!display || !display->show_handles)
        return;
    for (ZV_U32 pi : {kFramer, kTdm}) {
        const ZVI_clock_rec_registry *r = ZVI_ClockRecRegistryGet(chip, pi);
        if (!r)
            continue;
        // External differential ids start at a fixed number above the ordinary ones, so the loop
        // bound has to reach past the gap. With 4 ordinary and 2 external interfaces, ids 0 to 3
        // are shown, then the first external id and the one after it.
        const ZV_U32 last = r->kind == ZVI_CLOCK_REC_SBI && r->max_clock_rec_ext_diff_interfaces
                                ? ZVI_CLOCK_REC_EXT_DIFF_FIRST + r->max_clock_rec_ext_diff_interfaces
                                : r->clock_rec_interfaces;
        for (ZV_U32 id = 0; id < last; id++) {
            const bool ext = r->kind == ZVI_CLOCK_REC_SBI && id >= ZVI_CLOCK_REC_EXT_DIFF_FIRST;
            if (!ext && id >= r->clock_rec_interfaces)
                continue; /* the ids between the ordinary and the external ones */
            ZVI_UintDisplay(level, "CLOCK RECOVERY INTERFACE DISPLAY", id);
            ZVI_ClockRecInterfaceDisplay(level + 1, chip, id, 0);
        }
    }
}

ZV_status ZVI_TimingInterfaceDisplay(ZV_U32 level, ZV_U32 chip, ZV_U32 timing_index)
{
    ZV_U32 socket = 0;
    // The call matters for its error, which ends the display early; the mode it returns is not
    // used.
    if (ZV_status s = ZVI_RegistryIwModesCheckCesopClockRecSocketModeEnabled(chip, &socket); ZV_ERROR_P(s))
        return s;
    (void)socket;
    for (ZV_U32 pi : {kFramer, kTdm}) {
        const ZVI_clock_rec_registry *r = ZVI_ClockRecRegistryGet(chip, pi);
        if (!r)
            continue;
        port_heading(level, *r, pi);
        /* Socket mode or not, the RTP tables are indexed by timing index - 64: a lower index (which socket
           mode would otherwise read before the tables) has no entry there. */
        if (timing_index >= 64) {
            // Timing index 64 is entry 0 and index 70 is entry 6. The parameter entry and the
            // timestamp buffer are looked up separately, so one can be shown without the other.
            if (const uintptr_t e = ZVI_ClockRecRtptEntry(r, timing_index - 64)) {
                heading(level, "RX TS Parameters Table");
                const ZV_U32 c1 = zvl_be_load32(e), d = zvl_be_load32(e + 8), inv = zvl_be_load32(e + 12);
                line(level + 1, "Control Bits 1", c1);
                line(level + 2, "Setup Counter   ", bits(c1, 31, 16));
                line(level + 2, "End Setup       ", bits(c1, 15, 15));
                line(level + 2, "Next Valid Entry", bits(c1, 2, 0));
                line(level + 1, "Last Timestamp", zvl_be_load32(e + 4));
                line(level + 1, "Delta TS register", d);
                line(level + 2, "Delta TS Offset", bits(d, 31, 28));
                line(level + 2, "Delta TS       ", bits(d, 15, 0));
                line(level + 1, "Invalid TS register", inv);
                line(level + 2, "Invalid RX TS Counter", bits(inv, 15, 0));
            }
            if (const uintptr_t b = ZVI_ClockRecTsBufferEntry(r, timing_index - 64)) {
                heading(level, "RX TS Buffer Table");
                // A buffer entry is eight consecutive 32-bit timestamps, 32 bytes in total.
                for (ZV_U32 k = 0; k < 8; k++)
                    line(level + 1, "Timestamp", zvl_be_load32(b + 4 * k));
            }
        }
        // These tables belong to the TDM side, and the timing index is passed on unshifted as the
        // DCO number, unlike the index less 64 used above.
        if (pi == kTdm) {
            ZVI_iw_cesop *cesop = nullptr;
            if (!ZV_ERROR_P(ZVI_RegistryIwCesopGet(&cesop, chip, pi)))
                ZVI_TdiDiffGlobalTimingDisplay(level, cesop);
            ZVI_ClockRecTdiEventsDisplay(level, chip, timing_index, 2);
            return ZV_OK;
        }
    }
    return ZV_OK;
}

} // extern "C"

} // namespace zvi::clock_rec_stats
