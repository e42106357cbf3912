/*
 * IMA groups: the group's 4-KB engine block, its ATM device, the group
 * operations and the commands they post, the group reset and the driver's
 * own link addition and slow recovery (LASR).
 */
#define ZVI_SOURCE "../sources/layer_2/atm/ima/zvi_ima_group"
#include "core/zvi_status.h"

#include <cstring>

#include "core/features/zvi_limits.h"
#include "core/scheduler/zvi_asu.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_device.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/core/zvi_atm_lookup.h"
#include "layer_2/atm/core/zvi_atm_oam_fm.h"
#include "layer_2/atm/core/zvi_atm_services.h"
#include "layer_2/atm/ima/zvi_ima_common_data.h"
#include "layer_2/atm/ima/zvi_ima_parts.h"
#include "zvl_platform.h"

namespace zvi::ima {
namespace {

// Indexed by frame_length: entry k equals 32 << k, the same M that adjustment() works out for
// itself, so the two must change together. Both create and reconfigure refuse a frame length above
// 3 before it can index this table.
constexpr ZV_U16 kFrameM[4] = {32, 64, 128, 256};
// Translates the configured symmetry into the two-bit code at bit 14 of the group's identity word:
// 0 becomes 3, 1 becomes 2 and 2 becomes 0. The untranslated value goes into the same word at bit
// 8.
constexpr ZV_U8 kSymmetry[3] = {3, 2, 0};
constexpr ZV_U32 kTxClockWord[2] = {0, 0x2000001Fu};
// Event bits that a group cannot mask. A set bit in the group's event word disables an event, so
// these bits are kept clear there.
constexpr ZV_U32 kAlwaysEnabled = 0x1410;

/* The ICP cell: header, then octets 1-48 four to a word. The driver fills
   the OAM label, the IMA ID, the group status octet and the clock bit. */
constexpr ZV_U32 kIcpCell[13] = {0x0000000Bu, 0x00800000u, 0x07000000u, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x6A000000u};

/* The filler cells of IMA 1.0 and 1.1, each followed by the word 0x100. */
constexpr ZV_U32 filler_word(ZV_U32 w, ZV_U32 label)
{
    // Word 0 is the cell header, word 1 starts with the OAM label, words 2 to 11 are plain 0x6A
    // fill, and word 12 leaves its last two octets zero. Word 13 is the trailing 0x100.
    return w == 0 ? 0x0000000Bu : w == 1 ? label << 24 | 0x6A6A : w < 12 ? 0x6A6A6A6Au : w == 12 ? 0x6A6A0000u : 0x100u;
}

/* round(2^20 x M / ((M - 1) x n)) */
constexpr ZV_U32 adjustment(ZV_U32 k, ZV_U32 n)
{
    // One cell in each M on a link is an ICP cell, so only M - 1 carry data. The factor M / (M -
    // 1) stretches the cell time to allow for that, and n spreads it over the links.
    const uint64_t M = 32u << k, d = (M - 1) * n;
    // Adding d before dividing by 2d rounds to nearest in integer arithmetic. For k = 3 and n =
    // 32, d is 8160 and the exact value is about 32896.502, so the result is 32897 where plain
    // truncation would give 32896.
    return static_cast<ZV_U32>(((uint64_t{1} << 21) * M + d) / (2 * d));
}
static_assert(adjustment(0, 1) == 1082401u && adjustment(3, 32) == 32897u);

// Converts the group's cell period with the system's scale factor. The product is formed in 64
// bits, because two 32-bit factors would overflow before the shift by 28.
ZV_U32 cell_time(const ZVI_ima_system *s, const ZVI_ima_group *g)
{
    return static_cast<ZV_U32>((uint64_t{s->cell_period_scale} * g->cell_period) >> 28);
}

/* Lookup flags of a lookup mode: first, second, third, extended header; false for a refused mode. */
bool lookup_flags(ZV_U32 mode, ZV_U8 &first, ZV_U8 &second, ZV_U8 &third, ZV_U8 &ext)
{
    // Each entry packs the four flags as bits 3 to 0 in the order first, second, third, extended
    // header; 0xFF marks a refused mode. Mode 10 holds 0xD, binary 1101: first and second lookup,
    // no third, extended header on.
    static constexpr ZV_U8 kTable[14] = {0x0, 0x8, 0xFF, 0x2, 0xA, 0x4, 0xC, 0x6, 0xE, 0xFF, 0xD, 0x9, 0xF, 0xB};
    if (mode > 13 || kTable[mode] == 0xFF)
        return false;
    first = (kTable[mode] >> 3) & 1, second = (kTable[mode] >> 2) & 1;
    third = (kTable[mode] >> 1) & 1, ext = kTable[mode] & 1;
    return true;
}

// Packs the group device's lookup flags, statistics choice and the system's kind code into the
// engine's lookup word. It reads the flags from the device record, so they must be stored there
// before this is called.
ZV_U32 lookup_word(const ZVI_ima_system *s, const ZVI_ima_group_device &d, bool not_tdi)
{
    /* Fault management in host mode (or none at all) leaves the engine's OAM mark off. */
    const bool host_mode = ZVI_OamFmHostMode(ZVI_OamFmRecord(chip_of(s))) != 0;
    return (not_tdi ? 0x80000000u : 0) | (ZV_U32{s->kind_code} & 0x3F) << 19 | (host_mode ? 0 : 1u << 17) |
           ZV_U32{d.extended_header} << 15 | ZV_U32{d.third_lookup} << 14 | ZV_U32{d.atm.ext_stats} << 3 |
           ZV_U32{d.second_lookup} << 2 | d.first_lookup;
}

// Marks a group active or inactive in both of the engine's activity bitmaps, which have to agree.
// Each update is a read-modify-write that leaves the other 31 groups of the word as they were.
void set_global_bit(ZVI_ima_system *s, ZV_U32 g, bool on)
{
    for (ZV_U32 off : {kGlobalActive1, kGlobalActive2}) {
        // Groups count from the top bit down. Group 33 lands in the second word, at offset 4, as
        // bit 0x40000000.
        const ZV_U32 at = off + 4 * (g / 32), bit = 0x80000000u >> (g % 32);
        wr(s->global, at, on ? rd(s->global, at) | bit : rd(s->global, at) & ~bit);
    }
}

/* The entries of a VC range list before its terminator. */
ZV_U32 range_count(const ZV_ima_vc_range *ranges)
{
    // A null list counts as empty. The terminator needs both fields, 0xFFFF and 0, so the caller
    // must supply such an entry or the scan runs on past the list.
    ZV_U32 n = 0;
    while (ranges && !(ranges[n].vpi_first == 0xFFFF && ranges[n].vpi_last == 0))
        n++;
    return n;
}

/* Whether a group's VC range list fits the system: the refusals of
   ranges_setup, found before anything of the group is written. */
ZV_status ranges_check(const Site &site, const ZVI_ima_system *s, ZV_U32 g, const ZV_ima_vc_range *ranges)
{
    const ZV_U32 n = range_count(ranges);
    if (n == 0)
        return ZV_OK;
    // Two refusals share this test: a list longer than one group's share of the copy area, and a
    // system that has no copy area at all.
    if (n > s->vc_entries || !s->vc_copies)
        return raise(site, n > s->vc_entries ? ZV_ERR_ATM_RANGE : ZV_ERR_ATM_VPLOOKUP_ALLOCATION);
    // A throwaway device record that carries just the list, so the table size can be calculated
    // without touching the real group device.
    ZVI_atm_device probe{};
    probe.ranges = ranges;
    probe.range_count = static_cast<ZV_U16>(n);
    ZV_U32 size = 0;
    if (ZV_status st = ZVI_VcrtBlockSizeCalc(chip_of(s), &probe, &size); ZV_ERROR_P(st))
        return st;
    // The table for these ranges must fit the space the system set aside per group; a longer or
    // more scattered list can exceed it even when its entry count is within bounds.
    if (size > s->vcrt_size)
        return raise(site, ZV_ERR_ATM_RANGE);
    // The group's table hangs off VPRT entry vcrt_base + g, so the interface needs a VPRT that is
    // allocated, is not in direct form and is long enough to hold that entry.
    const ZVI_atm_record *atm = find<slot::Atm>(chip_of(s));
    const ZV_U32 table = s->interface_index;
    if (!atm || table >= ZVI_ATM_VPVC_TABLES || !atm->vprt[table] || atm->vprt_direct[table] ||
        ZV_U32{s->vcrt_base} + g >= atm->vprt_entries[table])
        return raise(site, ZV_ERR_ATM_VPRT_ALLOCATION);
    return ZV_OK;
}

/* The group's VC ranges copied and its table initialised. */
ZV_status ranges_setup(const Site &site, ZVI_ima_system *s, ZV_U32 g, ZVI_ima_group_device &d,
                       const ZV_ima_vc_range *ranges)
{
    // Checked again here even when the caller has already done so, because the lines below use the
    // VPRT and the copy area without further tests.
    if (ZV_status st = ranges_check(site, s, g, ranges); ZV_ERROR_P(st))
        return st;
    const ZV_U32 n = range_count(ranges);
    // An empty list is accepted and leaves the device's present ranges and table alone.
    if (n == 0)
        return ZV_OK;
    // Each group owns a fixed run of vc_entries slots in the system's copy area. The device record
    // points at this copy and not at the caller's list. With 16 entries per group, group 3 would
    // start at slot 48.
    ZV_ima_vc_range *copy = s->vc_copies + size_t{g} * s->vc_entries;
    std::memcpy(copy, ranges, n * sizeof(ZV_ima_vc_range));
    d.atm.ranges = copy;
    d.atm.range_count = static_cast<ZV_U16>(n);
    const ZVI_atm_record *atm = find<slot::Atm>(chip_of(s));
    // VPRT entries are 8 bytes apart, so group g's entry lies (vcrt_base + g) * 8 bytes into the
    // table.
    return ZVI_VcrtInit(chip_of(s), atm->vprt[s->interface_index] + uintptr_t{s->vcrt_base + g} * 8u, &d.atm);
}

// The synchronisation words hold 8 minus each value in a small field, so anything above 8 would
// wrap below zero and spill into the neighbouring fields.
bool check_values(const ZV_ima_group &c) { return c.alpha <= 8 && c.beta <= 8 && c.gamma <= 8; }

} // namespace

// Packs minimum and current link counts into one word, a byte each from the top: minimum transmit,
// minimum receive, transmit, receive. Call it after the group record has been updated, since it
// takes the values from there.
void write_link_counts(ZVI_ima_system *s, ZVI_ima_group *g)
{
    wr(ZVI_ImaGroupBlock(s, g->index), blk::kLinks,
       ZV_U32{g->min_tx_links} << 24 | ZV_U32{g->min_rx_links} << 16 | ZV_U32{g->tx_count} << 8 | g->rx_count);
}

// Overwrites the words of the synchronisation table that depend on alpha, beta and gamma. It must
// run after the table has been copied into the block, or the copy would put the defaults back.
// ZV_ImaGroupReconfigure writes the same words separately, so a changed offset or format has to be
// changed there too.
void patch_sync(uintptr_t block, ZV_U32 alpha, ZV_U32 beta, ZV_U32 gamma)
{
    // With alpha 2, beta 2 and gamma 1 the counters are 6, 6 and 7: offset 1840 receives 0x74,
    // offset 2108 receives 0x6609 and offset 2428 receives 0x7D000002.
    const ZV_U32 A = 8 - alpha, B = 8 - beta, G = 8 - gamma;
    wr(block, 1840, G << 4 | 4);
    wr(block, 1968, G << 4 | 6);
    wr(block, 2032, G << 4 | 7);
    for (ZV_U32 off : {2108u, 2236u, 2416u, 2544u})
        wr(block, off, A << 8 | B << 12 | 9);
    wr(block, 2288, A << 8 | B << 12 | 0x6B);
    wr(block, 2428, 0x7E000002u - (gamma << 24));
    wr(block, 2440, B << 12 | 9);
    wr(block, 2568, A << 8 | B << 12 | 0x0B);
    wr(block, 2580, B << 12 | 0x6B);
    wr(block, 2592, 0x6B);
}

} // namespace zvi::ima

using namespace zvi;
using namespace zvi::ima;

extern "C" {

// Blocks lie back to back from the system's base, one per group number. The arithmetic is done at
// pointer width, and the caller must pass a group number that belongs to the system.
uintptr_t ZVI_ImaGroupBlock(const ZVI_ima_system *s, ZV_U32 g) { return s->blocks + uintptr_t{g} * ZVI_IMA_BLOCK_BYTES; }

// Derives the link rate in bits per second from the 424 bits of a cell and the whole microseconds
// of the cell period. A period of 276 gives 424000 / 276 = 1536, hence 1536000; the early division
// drops anything below 1000 bit/s. A zero period yields 0 instead of dividing by zero.
ZV_U32 ZVI_ImaLinkRate(const ZVI_ima_group *g)
{
    const ZV_U32 period = g->cell_period >> 16;
    return period ? 424000u / period * 1000u : 0;
}

// Sets the group's loop limit from its transmit link count, so it has to be called again when that
// count changes. With no transmit links the limit is 0.
void ZVI_ImaSetAsuLoopLimit(ZVI_ima_system *s, ZVI_ima_group *g)
{
    ZV_U32 limit = 0;
    if (const ZV_U32 n = g->tx_count) {
        // The cell period has 16 fraction bits, so 0xA0000 stands for 10 whole units. Up to four
        // links the first term is the full period; beyond that it shrinks. Eight links at period
        // 276 give 4 * 276 / 8 - 10 = 128.
        int64_t v = int64_t{n < 4 ? n : 4} * g->cell_period / n - 0xA0000;
        // A short period with many links can make the difference negative, and the unsigned cast
        // below would turn that into an enormous limit.
        if (v < 0)
            v = 0;
        limit = static_cast<ZV_U32>(((static_cast<uint64_t>(v) * s->ts_clock) >> 32) >> 4);
    }
    wr(ZVI_ImaGroupBlock(s, g->index), blk::kAsuLimit, limit);
}

// Fills a group's engine block from its record: cell templates, identity, timing tables, delay
// settings and the synchronisation table, and then marks the group active. Both callers, create
// and reset, clear the block first, because several words are left at zero here. The record must
// be complete and its cell period must have a non-zero whole part.
void ZVI_ImaSetGroupData(ZVI_ima_system *s, ZVI_ima_group *g, uintptr_t block)
{
    const ZV_U32 k = g->frame_length, M = kFrameM[k], t = cell_time(s, g), gi = g->index;
    const ZV_U32 period = g->cell_period >> 16;
    zvi_words_to_zelbus(block + blk::kIcp, kIcpCell, sizeof kIcpCell);
    for (ZV_U32 w = 0; w < 14; w++)
        wr(block, blk::kFiller + 4 * w, filler_word(w, g->version ? 3 : 1));
    // The OAM label is 1 for version 0 and 3 for version 1, the same label as in the filler cell
    // above.
    wr(block, blk::kIcpWord1, kIcpCell[1] | (2u * g->version + 1) << 24);
    // The IMA ID takes the second-lowest octet; the lowest octet holds the symmetry at bit 2 and
    // the frame length code in bits 0 and 1. ID 5, symmetry 0 and frame length 2 give 0x07000502.
    wr(block, blk::kIcpWord2, kIcpCell[2] | ZV_U32{g->ima_id} << 8 | ZV_U32{g->symmetry} << 2 | k);
    wr(block, blk::kIcpWord3, kIcpCell[3] | ZV_U32{g->tx_clock} << 29);

    zvi_clear_zelbus(block + blk::kQueue, 388);
    wr(block, blk::kQueueLast, 0x40000000u);

    write_link_counts(s, g);
    // The IMA ID sits in bits 16 to 23 here, and ZVI_ImaGroupLasr reads it back from that place to
    // compare it with the far end's ID.
    wr(block, blk::kIdent, gi << 24 | ZV_U32{g->ima_id} << 16 | ZV_U32{kSymmetry[g->symmetry]} << 14 |
                               ZV_U32{g->version} << 10 | ZV_U32{g->symmetry} << 8);
    // frame_time / period is a count of cells, and shifting by k + 5 divides it by M to give whole
    // frames. A frame time of 100000 with period 276 is 362 cells, which at M = 128 makes 2
    // frames.
    wr(block, 72, (g->frame_time / period) >> (k + 5));
    wr(block, 76, 0);
    wr(block, 80, k << 24 | ZV_U32{s->shift} << 16 | s->mask);
    for (ZV_U32 off : {12u, 16u, 48u})
        wr(block, off, t);
    wr(block, 28, (s->phy_base + gi) | k << 16);
    wr(block, blk::kTxClock, kTxClockWord[g->tx_clock]);
    // Gives 0, 32, 48 and 56 for frame lengths 0 to 3. With frame length 2 and tx_clock 1 the word
    // below becomes 0x30307F; with tx_clock 0 its middle octet is fixed at 0x3B, giving 0x303B7F.
    const ZV_U32 sv = 64 - (64 >> k);
    wr(block, 24, (M - 1) | sv << 16 | (g->tx_clock == 1 ? sv << 8 : 0x3B00u));

    // Each group owns depth consecutive 64-byte entries in the delay memory. Just the last word of
    // each entry is reset, not its contents.
    for (ZV_U32 e = 0; e < s->depth; e++)
        wr(s->delay, (gi * s->depth + e) * 64u + 60, 0);
    ZVI_ImaSetAsuLoopLimit(s, g);

    for (ZV_U32 w = 0; w < 4; w++)
        wr(block, 1308 + 4 * w, t);
    // Tabulates the group cell time for every link count from 1 to 32 and all four frame lengths,
    // so a change in the number of links needs no new calculation. The 128 words run from offset
    // 1324 to 1832, directly below the first synchronisation word that patch_sync writes at 1840.
    for (ZV_U32 n = 1; n <= 32; n++)
        for (ZV_U32 kk = 0; kk < 4; kk++)
            wr(block, 1324 + 4 * ((n - 1) * 4 + kk),
               static_cast<ZV_U32>((uint64_t{t} * adjustment(kk, n)) >> 20));
    for (ZV_U32 off : {124u, 128u, 104u})
        wr(block, off, t);
    // Both halves fit 16 bits even for the longest frame: M = 256 gives 32767 and 16384.
    wr(block, 116, (128 * M - 1) << 16 | 64 * M);
    wr(block, blk::kDelay, ZV_U32{g->delay_cells} << 16 | s->mask);
    wr(block, blk::kDelayShift, ZV_U32{s->shift} << 16);
    wr(block, 144, (s->phy_base + gi) << 16);
    wr(block, 112, M - 1);
    // For any other minimum this word keeps the zero left by the callers' clear of the block.
    if (g->min_rx_links == 1)
        wr(block, blk::kFeStatus, 32);
    wr(block, blk::kIcpControl, g->icp_control);

    // The common table goes in first and the group's own alpha, beta and gamma are patched over
    // it.
    zvi_words_to_zelbus(block + blk::kSync, zvi_ima_iefsm_table, sizeof zvi_ima_iefsm_table);
    patch_sync(block, g->alpha, g->beta, g->gamma);
    wr(block, blk::kState, 0x02000000u);
    // Done last, so that the group is marked active only once its whole block has been written.
    set_global_bit(s, gi, true);
}

// Creates a group in stages: checks on the configuration alone, checks against the system's
// limits, allocation of a group number, the driver record and engine block, and finally the ATM
// device. Refusals up to the allocation have nothing to undo; later ones go through the fail
// lambda. Success returns the new group's handle, and the registry entry is filled in at the very
// end.
ZV_handle ZV_ImaGroupCreate(ZV_handle system, const ZV_ima_group *config)
{
    const zvi::Site site = ZVI_SITE;
    const auto h = zvi::decode_class(site, system, zvi::class_set(ZVI_HANDLE_IMA_GROUP), ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    if (!is_system(system))
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    const ZV_ima_group &c = *config;
    if (c.version > 1)
        return zvi::raise(site, ZV_ERR_IMA_ILLEGAL_VERSION);
    if (c.version == 1 && (c.flags & ZV_IMA_GROUP_FLAG_ALT_1_0))
        return zvi::raise(site, ZV_ERR_IMA_ILLEGAL_ALT_1_0_CONFIGURATION);
    if (c.tx_clock > 1)
        return zvi::raise(site, ZV_ERR_IMA_ILLEGAL_TX_MODE);
    if (c.symmetry > 2)
        return zvi::raise(site, ZV_ERR_IMA_ILLEGAL_SYMMETRY);
    if (c.min_rx_links < 1 || c.min_rx_links > 32 || c.min_tx_links < 1 || c.min_tx_links > 32)
        return zvi::raise(site, ZV_ERR_IMA_ILLEGAL_MIN_LINKS);
    // Symmetry 0 requires equal minimum link counts in both directions; reconfigure enforces the
    // same rule.
    if (c.symmetry == 0 && c.min_rx_links != c.min_tx_links)
        return zvi::raise(site, ZV_ERR_IMA_ILLEGAL_TX_RX_LINKS);
    /* The frame length indexes a table of four; the counters of alpha, beta
       and gamma are 8 minus the value. */
    if (c.frame_length > 3 || !check_values(c) || !c.atm_device)
        return zvi::raise(site, c.atm_device ? ZV_ERR_PARAMETER : ZV_ERR_CONFIG);
    zvi::RegistryCall call(site, zvi::Phase::AfterDriverInit, h->chip, zvi::state_first);
    if (!call)
        return call.status();
    const ZV_U32 chip = h->chip;
    ZVI_ima_system *s = ZVI_ImaSystemOf(chip);
    if (!s)
        return detach_error(call, ZV_ERR_IMA_SYSTEM_NOT_INITIALIZED);
    /* The group's block lives in engine memory that the commit lays out. */
    if (!s->committed)
        return detach_error(call, ZV_ERR_IMA_SYS_COMMIT_NOT_DONE);
    const ZV_U32 mode = c.atm_device->lookup_mode;
    // Interfaces below the TDI index need a mode with the first lookup. Those that also use the
    // third lookup (4, 8, 12, 13) depend on lookup1, and those without it (1, 6, 10, 11) depend on
    // lookup2. Modes 0, 3, 5 and 7 have no first lookup and are refused here.
    if (s->interface_index < ZVI_IMA_TDI_INDEX) {
        const bool needs1 = mode == 4 || mode == 8 || mode == 12 || mode == 13;
        const bool needs2 = mode == 1 || mode == 6 || mode == 10 || mode == 11;
        if (!((needs1 && s->lookup1) || (needs2 && s->lookup2)))
            return detach_error(call, ZV_ERR_BAD_LOOKUP_MODE);
    }
    ZV_U8 f1 = 0, f2 = 0, f3 = 0, fx = 0;
    if (!lookup_flags(mode, f1, f2, f3, fx))
        return detach_error(call, ZV_ERR_BAD_LOOKUP_MODE);
    const ZV_U32 period = c.cell_period >> 16;
    // The whole part of the period is a divisor here, in ZVI_ImaSetGroupData and in reconfigure,
    // so it must not be zero.
    if (period == 0)
        return detach_error(call, ZV_ERR_IMA_ILLEGAL_CELL_PERIOD);
    // Turns the delay from milliseconds into cells, rounding down: 25 ms at period 276 is 25000 /
    // 276 = 90 cells.
    const ZV_U32 delay = ZV_U32{c.max_delay} * 1000u / period;
    if (delay > s->max_delay_cells)
        return detach_error(call, ZV_ERR_IMA_ILLEGAL_MAX_DELAY);
    const ZV_U32 g = ZVI_ima_group_set_new_member(s->group_set);
    if (g >= ZVI_IMA_NO_GROUP || g >= s->max_groups)
        return detach_error(call, ZV_ERR_IMA_OUT_OF_GROUPS);
    const zvi::ChipContext &cc = call.chip();
    // Work shared by all groups, done when the set is still empty. The test has to come before the
    // new group is added to the set further down.
    if (ZVI_ima_group_set_null(s->group_set)) {
        if (s->interface_index < ZVI_IMA_TDI_INDEX &&
            module_value<&ZVI_service_ops::upi_port_mode>(0, chip, s->interface_index) == 9)
            s->upi_mode_word =
                module_value<&ZVI_service_ops::upi_port_extension>(0, chip, s->interface_index) ? 257 : 1;
        // Moves the event read position up to the write position, so entries queued before the
        // first group existed are skipped.
        wr(s->common, kEventRead, rd(s->common, kEventWrite));
        if (ZVI_tgu_registry *tgu = find<slot::Tgu>(chip)) {
            (void)ZVI_HwTguEnable(chip, tgu, s->head.tgu);
            (void)ZVI_HwTguEnable(chip, tgu, s->head.tgu2);
        }
    }
    ZVI_ima_group_device &d = s->group_devices[g];
    // The table size belongs to the slot and not to this particular group, so it is carried across
    // the clearing of the record.
    const ZV_U32 vcrt_size = d.vcrt_size;
    std::memset(&d, 0, sizeof d);
    d.vcrt_size = vcrt_size;
    // Group areas grow downwards from the common area: group 0 lies directly below it and group 1
    // below that. Only the upper half of the area is cleared.
    zvi_clear_zelbus(s->common - uintptr_t{g + 1} * ZVI_IMA_GROUP_AREA + ZVI_IMA_GROUP_AREA / 2,
                     ZVI_IMA_GROUP_AREA / 2);
    ZVI_ima_group_set_add_group(s->group_set, g);
    const ZV_handle gh = zvi::handle_make(ZVI_HANDLE_IMA_GROUP, s->interface_index, chip, ZVI_IMA_GROUP_DEVICE_FIRST + g);

    ZVI_ima_group &r = s->groups[g];
    std::memset(&r, 0, sizeof r);
    // 255 in both fields means that no test pattern is running, the same values that
    // ZV_ImaGroupTestEnd restores.
    r.test_link_id = r.test_pattern = 255;
    r.index = static_cast<ZV_U8>(g);
    r.always_enabled = kAlwaysEnabled;
    r.handle = gh;
    r.ima_id = c.ima_id, r.frame_length = c.frame_length, r.symmetry = c.symmetry, r.version = c.version;
    r.tx_clock = c.tx_clock, r.min_tx_links = c.min_tx_links, r.min_rx_links = c.min_rx_links;
    r.alpha = c.alpha, r.beta = c.beta, r.gamma = c.gamma;
    r.cell_period = c.cell_period, r.frame_time = c.frame_time;
    r.max_links = static_cast<ZV_U8>(s->total_links < 32 ? s->total_links : 32);
    // The configured times are in seconds and are kept as timer ticks.
    r.restart_delay = ZV_U32{c.restart_delay} * s->ticks_per_second;
    r.fe_time = ZV_U32{c.far_end_time} * s->ticks_per_second;
    r.delay_cells = static_cast<ZV_U16>(delay);
    r.flags = c.flags;
    // This word is kept in the record because ZVI_ImaSetGroupData writes it again on each reset.
    // Bits 16 to 23 hold the IMA ID, and bits 29 and 30 come straight from the flags.
    r.icp_control = ZV_U32{c.ima_id} << 16 | 0x100 | (c.flags & 0x60000000u);
    const uintptr_t block = ZVI_ImaGroupBlock(s, g);
    zvi_clear_zelbus(block, ZVI_IMA_BLOCK_BYTES);
    ZVI_ImaSetGroupData(s, &r, block);
    // Starts with every maskable event disabled: the low 30 bits are set except for the
    // always-enabled ones. The system's own event word is merged in.
    r.event_word = s->event_word | (~kAlwaysEnabled & 0x3FFFFFFFu);
    wr(block, blk::kEventMask, r.event_word);
    r.in_use = 1;

    bool registered = false;
    auto fail = [&](ZV_status st) {
        /* A failed create leaves no group behind, nor its shaping registration. */
        if (registered)
            (void)ZVI_AsuHierResourceFree(chip, g, &d.atm.head);
        ZVI_ima_group_set_remove_group(s->group_set, g);
        set_global_bit(s, g, false);
        r.in_use = 0;
        return detach(call, st);
    };
    if (!find<slot::Atm>(chip))
        return fail(zvi::raise(site, ZV_ERR_CONFIG));
    d.atm.lookup_mode = static_cast<ZV_U8>(mode);
    // Only mode 0 takes a range list at creation; vc_ranges is not looked at for the other modes.
    if (mode == 0)
        if (ZV_status st = ranges_setup(site, s, g, d, c.vc_ranges); ZV_ERROR_P(st))
            return fail(st);
    ZVI_device_record &dev = d.atm.head.device;
    dev.type = ZVI_DEV_IMA_GROUP;
    /* kind 13: the group stands on no port, so its channels' enable and
       disable ask for no port or device to be enabled */
    d.atm.kind = ZVI_DEV_IMA_GROUP;
    dev.phy = s->phy_base + g;
    dev.handle = gh;
    d.atm.index = g | g << 31;
    d.atm.port_index = s->interface_index;
    /* the lookup tables of the port kind that carries the groups */
    d.atm.lookup_group = s->interface_index;
    d.atm.port_id = ZVI_IMA_GROUP_DEVICE_FIRST + g;
    d.param2 = c.atm_device->param2;
    d.atm.ext_stats = c.atm_device->ext_stats;
    if (d.atm.ext_stats == 1) {
        /* The engine counts into the port group's external table: it must have one. */
        const ZVI_atm_group *pg = atm_group(s);
        if (!pg || pg->ext_stats != 1)
            return fail(zvi::raise(site, ZV_ERR_CONFIG));
        if (const uintptr_t e = ext_stats_entry(s, dev.phy))
            zvi_clear_zelbus(e, kExtStatsBytes);
    }
    if (ZV_status st = ZVI_AtmHierModeCheck(chip, find<slot::Atm>(chip), c.atm_device->shaping_mode); ZV_ERROR_P(st))
        return fail(st);
    d.atm.shaping_mode = c.atm_device->shaping_mode;
    d.shaping_param = c.atm_device->shaping_param;
    d.shaping_group = c.atm_device->shaping_group;
    d.first_lookup = f1, d.second_lookup = f2, d.third_lookup = f3, d.extended_header = fx;
    d.atm.head.hier.ima_group = g;
    d.atm.head.hier.key_capacity = ZVI_ASU_KEY_CAPACITY;
    if (d.atm.shaping_mode == ZVI_ATM_SHAPING_ASU_HIER) {
        const ZV_U16 keys[2] = {static_cast<ZV_U16>(d.shaping_group), 0xFFFF};
        if (ZV_status st = ZVI_AsuHierShapingRegister(chip, &d.atm.head, keys); ZV_ERROR_P(st))
            return fail(st);
        // From here on, a failure must also give the shaping registration back, which fail() does
        // when this flag is set.
        registered = true;
    }
    if (ZV_status st = ZVI_AtmDeviceTxSetup(chip, ZVI_IMA_GROUP_DEVICE_FIRST + g, &d.atm, 0, 0); ZV_ERROR_P(st))
        return fail(st);
    d.atm.iw_bkgnd = s->iw_background;
    d.group_handle = gh;
    d.created = 1;
    dev.family = &ZVI_ImaGroupDeviceFamily;
    // Publishing the device in the registry comes after the last step that can fail, so fail() has
    // no registry entry to withdraw.
    ZVI_registry_resource_entry &e = cc.entry(ZVI_IMA_GROUP_DEVICE_FIRST + g);
    e.object = &dev;
    e.state = ZVI_DEVICE_STATE_NEW;
    return detach(call, gh);
}


/* ---- delete ---- */

/* Takes the group's receive links down and forgets its links; without touching the group's own state. */
static ZV_status take_down(ZVI_ima_system *s, ZVI_ima_group *g)
{
    // With no links in any of the four masks there is nothing to delete, and the link delete is
    // not called.
    if (!(g->tx_links | g->rx_links | g->rx_inhibited | g->rx_pending_removal))
        return ZV_OK;
    if (ZV_status st = ZVI_ImaLinkDelete(chip_of(s), g->index); ZV_ERROR_P(st))
        return st;
    for (ZV_U32 id = 0; id < 32; id++)
        if ((g->tx_links | g->rx_links | g->rx_pending_removal) & id_bit(id)) {
            const ZV_U32 n = g->link_number[id];
            // The link number is checked against the table size before it is used as an index.
            if (n < s->total_links)
                s->links[n].state &= ~(ZVI_IMA_LINK_IN_TX | ZVI_IMA_LINK_IN_RX);
        }
    return ZV_OK;
}

/* Whether the group device's hierarchical shaping holds a rate table that
   cannot be given back, which refuses any delete of the group. */
static bool shaping_unfreeable(ZV_U32 chip, const ZVI_ima_group_device &d)
{
    return d.atm.shaping_mode == ZVI_ATM_SHAPING_ASU_HIER && ZVI_AsuHierRateTableUnfreeable(chip, &d.atm.head);
}

// Shared by the single and the collective delete. With whole set, it also clears the active bits,
// the in-use and created marks and the registry entry; ZVI_ImaGroupDeleteAll passes false and
// leaves those as they are. The refusals come first, then the links, then the group's resources.
static ZV_status group_remove(ZVI_ima_system *s, ZVI_ima_group *g, bool whole)
{
    const ZV_U32 gi = g->index;
    ZVI_ima_group_device &d = s->group_devices[gi];
    /* A shaping rate table that cannot be given back refuses the delete
       (and the system delete's) before anything is taken apart: the group
       stays whole and working. */
    if (shaping_unfreeable(chip_of(s), d))
        return ZVI_ERROR(ZV_ERR_CANNOT_FREE_INTERNAL_BUS_RESOURCE);
    /* A channel on the group reaches its device record for its lookup key,
       its disable and its delete: the group outlives its channels. */
    if (d.atm.head.device.channels != 0)
        return ZVI_ERROR(ZV_ERR_DEVICE_CHANNELS_EXIST);
    // The links go before the group is marked inactive, so a failed link delete returns with the
    // group still active and still in the set.
    if (ZV_status st = take_down(s, g); ZV_ERROR_P(st))
        return st;
    if (whole)
        set_global_bit(s, gi, false);
    ZVI_ima_group_set_remove_group(s->group_set, gi);
    if (d.atm.shaping_mode == ZVI_ATM_SHAPING_ASU_HIER)
        if (ZV_status st = ZVI_AsuHierResourceFree(chip_of(s), gi, &d.atm.head); ZV_ERROR_P(st))
            return st;
    if (whole) {
        g->in_use = 0;
        d.created = 0;
        ZVI_registry_resource_entry &e = zvi::ChipContext::of(chip_of(s)).entry(ZVI_IMA_GROUP_DEVICE_FIRST + gi);
        e.object = nullptr;
        e.state = 0;
    }
    return ZV_OK;
}

ZV_status ZV_ImaGroupDelete(ZV_handle system, ZV_handle group)
{
    const zvi::Site site = ZVI_SITE;
    if (zvi::handle_class(system) != ZVI_HANDLE_IMA_GROUP || !is_system(system))
        return zvi::raise(site, ZV_ERR_HANDLE);
    Op op(site, group, Op::Group, zvi::Phase::AfterSysCommit, true);
    if (!op)
        return op.status();
    return op.done(group_remove(op.s, op.g, true));
}

// Removes all groups in two passes: the first looks for a reason to refuse, including a command
// queue that is not ready, and the second takes the groups down. An error during the second pass
// stops it there, with the earlier groups already removed.
ZV_status ZVI_ImaGroupDeleteAll(ZV_U32 chip)
{
    ZVI_ima_system *s = ZVI_ImaSystemOf(chip);
    if (!s)
        return ZVI_ERROR(ZV_ERR_IMA_SYSTEM_NOT_INITIALIZED);
    ZV_U32 it[ZVI_IMA_SET_WORDS];
    /* Every group that would refuse is found before any is taken apart: a
       refused delete leaves the whole set as it was. */
    for (ZV_U32 gi = ZVI_ima_iterator_start(it, s->group_set); gi < ZVI_IMA_NO_GROUP; gi = ZVI_ima_iterator_next(it, gi)) {
        const ZVI_ima_group *g = group_of(s, gi);
        if (!g)
            continue;
        if (ZV_status st = ZVI_ImaCmdQueueCheck(g, ZVI_ImaGroupBlock(s, gi)); ZV_ERROR_P(st))
            return st;
        if (shaping_unfreeable(chip, s->group_devices[gi]))
            return ZVI_ERROR(ZV_ERR_CANNOT_FREE_INTERNAL_BUS_RESOURCE);
        if (s->group_devices[gi].atm.head.device.channels != 0)
            return ZVI_ERROR(ZV_ERR_DEVICE_CHANNELS_EXIST);
    }
    for (ZV_U32 gi = ZVI_ima_iterator_start(it, s->group_set); gi < ZVI_IMA_NO_GROUP; gi = ZVI_ima_iterator_next(it, gi)) {
        if (ZVI_ima_group *g = group_of(s, gi))
            if (ZV_status st = group_remove(s, g, false); ZV_ERROR_P(st))
                return st;
    }
    return ZV_OK;
}

/* ---- commands ---- */

ZV_status ZV_ImaGroupStartup(ZV_handle group)
{
    Op op(ZVI_SITE, group, Op::Group, zvi::Phase::AfterSysCommit, true);
    if (!op)
        return op.status();
    ZVI_ima_group *g = op.g;
    if (ZV_status st = post(op.s, g, 0, 16, 0, g->rx_links, g->tx_links); ZV_ERROR_P(st))
        return op.done(st);
    // The bookkeeping changes only after the command has been accepted. Links already under slow
    // recovery are merged with the current ones, and the awaiting masks are emptied because this
    // start covers them.
    const ZV_U32 U = g->tx_links | g->rx_links | g->lasr_links;
    g->rx_to_start |= U, g->tx_to_start |= U;
    g->lasr_links = U;
    g->lasr_state = 1;
    g->tx_awaiting = g->rx_awaiting = 0;
    return op.done(ZV_OK);
}

// Runs the full reset sequence and not just a command, so the block is rebuilt from the group
// record.
ZV_status ZV_ImaGroupRestart(ZV_handle group)
{
    Op op(ZVI_SITE, group, Op::Group, zvi::Phase::AfterSysCommit, true);
    if (!op)
        return op.status();
    return op.done(ZVI_ImaGroupReset(group, op.s, op.g, op.block));
}

// Posts command 6 to inhibit or 7 to lift it, and remembers the outcome in the record.
// ZVI_ImaGroupReset depends on that flag, since a reset wipes the block and the inhibit has to be
// posted again.
static ZV_status inhibit(ZV_handle system, ZV_handle group, bool on)
{
    const zvi::Site site = ZVI_SITE;
    if (zvi::handle_class(system) != ZVI_HANDLE_IMA_GROUP || (on && !is_system(system)))
        return zvi::raise(site, ZV_ERR_HANDLE);
    /* The system handle names the chip whose group this is. */
    if (zvi::handle_chip(system) != zvi::handle_chip(group))
        return zvi::raise(site, ZV_ERR_HANDLE);
    Op op(site, group, Op::Group, zvi::Phase::AfterSysCommit, true);
    if (!op)
        return op.status();
    if (ZV_status st = post(op.s, op.g, on ? 6 : 7, 0, 0, 0, 0); ZV_ERROR_P(st))
        return op.done(st);
    op.g->inhibited = on;
    return op.done(ZV_OK);
}

ZV_status ZV_ImaGroupInhibit(ZV_handle system, ZV_handle group) { return inhibit(system, group, true); }
ZV_status ZV_ImaGroupUninhibit(ZV_handle system, ZV_handle group) { return inhibit(system, group, false); }

ZV_status ZV_ImaGroupTest(ZV_handle group, ZV_handle link, ZV_U32 pattern)
{
    Op op(ZVI_SITE, group, Op::Group, zvi::Phase::AfterSysCommit, true);
    if (!op)
        return op.status();
    // The low byte of a link handle is the link's number in the system, and 255 names no link. It
    // is checked against the table size before the record is read.
    const ZV_U32 n = link & 0xFF;
    if (zvi::handle_class(link) != ZVI_HANDLE_IMA_LINK || n == 255)
        return op.fail(ZV_ERR_IMA_LINK_NOT_INITIALIZED);
    if (n >= op.s->total_links)
        return op.fail(ZV_ERR_IMA_LINK_NOT_INITIALIZED);
    // The link must be on the same chip, its record must name this group, and it must be in use in
    // at least one direction.
    const ZVI_ima_link_record &l = op.s->links[n];
    if (zvi::handle_chip(link) != op.chip() || l.group != op.g->index ||
        !(l.state & (ZVI_IMA_LINK_IN_TX | ZVI_IMA_LINK_IN_RX)))
        return op.fail(ZV_ERR_IMA_LINK_NOT_IN_GROUP);
    if (ZV_status st = post(op.s, op.g, 9, l.id, pattern & 0xFF, 0, 0); ZV_ERROR_P(st))
        return op.done(st);
    // Progress is reset only after the command was accepted, so a refused post leaves a running
    // test's record untouched. Only the low byte of the pattern is used, in the command and in the
    // record alike.
    op.g->test_active = 1, op.g->test_matched = 0, op.g->test_seconds = 0;
    op.g->test_link_id = l.id;
    op.g->test_pattern = static_cast<ZV_U8>(pattern);
    return op.done(ZV_OK);
}

ZV_status ZV_ImaGroupTestEnd(ZV_handle group)
{
    Op op(ZVI_SITE, group, Op::Group, zvi::Phase::AfterSysCommit, true);
    if (!op)
        return op.status();
    // The same command as for starting a test, with 255 for both the link and the pattern to
    // switch it off.
    if (ZV_status st = post(op.s, op.g, 9, 255, 255, 0, 0); ZV_ERROR_P(st))
        return op.done(st);
    op.g->test_link_id = op.g->test_pattern = 255;
    op.g->test_active = 0;
    return op.done(ZV_OK);
}

// Starts link addition and slow recovery. Mode 1 uses the caller's links for both directions;
// other modes use the links recorded as awaiting, with separate masks per direction. The chosen
// links are added to those already being started.
ZV_status ZV_ImaGroupLasr(ZV_handle system, ZV_handle group, ZV_U32 links, ZV_U32 mode)
{
    const zvi::Site site = ZVI_SITE;
    if (zvi::handle_class(system) != ZVI_HANDLE_IMA_GROUP || !is_system(system))
        return zvi::raise(site, ZV_ERR_HANDLE);
    Op op(site, group, Op::Group, zvi::Phase::AfterSysCommit, true);
    if (!op)
        return op.status();
    ZVI_ima_group *g = op.g;
    if (mode == 1) {
        if (ZV_status st = post(op.s, g, 0, 144, 0, links, links); ZV_ERROR_P(st))
            return op.done(st);
        g->lasr_links |= links, g->rx_to_start |= links, g->tx_to_start |= links;
    } else {
        if (ZV_status st = post(op.s, g, 0, 144, 0, g->rx_awaiting, g->tx_awaiting); ZV_ERROR_P(st))
            return op.done(st);
        g->lasr_links |= g->rx_awaiting | g->tx_awaiting;
        g->rx_to_start |= g->rx_awaiting, g->tx_to_start |= g->tx_awaiting;
        // Mode 0 consumes the awaiting masks, while the remaining modes leave them set so that the
        // same links can be picked up again by a later call.
        if (mode == 0)
            g->rx_awaiting = g->tx_awaiting = 0;
    }
    g->lasr_state = 1;
    return op.done(ZV_OK);
}

ZV_status ZV_ImaGroupModifyScci(ZV_handle group, ZV_U32 value)
{
    Op op(ZVI_SITE, group, Op::Group, zvi::Phase::AfterSysCommit, true);
    if (!op)
        return op.status();
    ZV_U32 modifier;
    // Everything above the low byte must match one of these four patterns exactly, so combined
    // modifier bits are refused. For example, 0x40000012 posts command 13 with value 0x12 and
    // modifier 2.
    switch (value & ~0xFFu) {
    case 0: modifier = 0; break;
    case 0x20000000u: modifier = 4; break;
    case 0x40000000u: modifier = 2; break;
    case 0x80000000u: modifier = 1; break;
    default: return op.fail(ZV_ERR_IMA_INVALID_SCCI_MODIFIER);
    }
    return op.done(post(op.s, op.g, 13, value & 0xFF, modifier, 0, 0));
}

ZV_status ZV_ImaGroupEventEnable(ZV_handle group, ZV_U32 mask)
{
    Op op(ZVI_SITE, group, Op::Group, zvi::Phase::AfterSysCommit, true);
    if (!op)
        return op.status();
    ZVI_ima_group *g = op.g;
    const ZV_U32 queue = op.s->event_word & 0xC0000000u;
    // A set bit disables an event. Mask 0 disables all but the always-enabled ones, giving
    // 0x3FFFEBEF in the low 30 bits when those are 0x1410. Any other mask clears its bits and so
    // adds to the events already enabled. The top two bits come from the system's event word.
    g->event_word = mask == 0 ? queue | (~g->always_enabled & 0x3FFFFFFFu)
                              : queue | (g->event_word & 0x3FFFFFFFu & ~(mask | g->always_enabled));
    wr(op.block, blk::kEventMask, g->event_word);
    return op.done(ZV_OK);
}

/* ---- reset and LASR ---- */

ZV_status ZVI_ImaGroupReset(ZV_handle group_handle, ZVI_ima_system *s, ZVI_ima_group *g, uintptr_t block)
{
    if (zvi::handle_class(group_handle) != ZVI_HANDLE_IMA_GROUP || is_system(group_handle))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // The transmit links are stopped before the block under them is cleared, and they are enabled
    // again only after the start command has been posted.
    for (ZV_U32 id = 0; id < 32; id++)
        if (g->tx_links & id_bit(id))
            if (ZV_status st = ZVI_ImaLinkDisable(s, &s->links[g->link_number[id]]); ZV_ERROR_P(st))
                return st;
    set_global_bit(s, g->index, false);
    ZVL_Delay(1000);
    // These two words are saved and put back because the clear below wipes the entire block.
    const ZV_U32 keep32 = rd(block, blk::kTxPort), keep152 = rd(block, blk::kLookup);
    zvi_clear_zelbus(block, ZVI_IMA_BLOCK_BYTES);
    wr(block, blk::kTxPort, keep32);
    wr(block, blk::kLookup, keep152);
    // The command queue lies in the block that was just cleared, so the driver's write position
    // has to return to its start as well.
    g->write_index = 0;
    ZVI_ImaSetGroupData(s, g, block);
    // Keeps the group's own choice of events across the reset, and takes the top two bits afresh
    // from the system.
    g->event_word = (s->event_word & 0xC0000000u) | (g->event_word & 0x3FFFFFFFu);
    wr(block, blk::kEventMask, g->event_word);
    ZVL_Delay(1000);
    for (ZV_U32 id = 0; id < 32; id++)
        if (g->tx_links & id_bit(id)) {
            const ZV_U32 n = g->link_number[id];
            if (ZV_status st = ZVI_ImaLinkReset(g->handle, n, n); ZV_ERROR_P(st))
                return st;
            s->remaining += g->link_rate[id];
        }
    if (ZV_status st = post(s, g, 0, 16, 0, g->tx_links, g->rx_links); ZV_ERROR_P(st))
        return st;
    for (ZV_U32 id = 0; id < 32; id++)
        if (g->tx_links & id_bit(id))
            if (ZV_status st = ZVI_ImaLinkEnable(s, &s->links[g->link_number[id]]); ZV_ERROR_P(st))
                return st;
    // Every link the group has, or was recovering, is to be started again, and state left from
    // before the reset is dropped.
    const ZV_U32 U = g->tx_links | g->lasr_links | g->rx_links;
    g->lasr_state = 3;
    g->restart = 1;
    g->rx_to_start |= U, g->tx_to_start |= U;
    g->rx_awaiting = g->tx_awaiting = 0;
    g->lasr_links = U;
    g->operational = 0;
    g->restart_active = 0;
    g->scci_pending = 0;
    // The cleared block no longer holds the inhibit, so it is posted again. If the queue is still
    // busy with the start command, one delay gives it time to drain; a post that still fails ends
    // the reset with its error.
    if (g->inhibited) {
        if (ZVI_ImaCmdQueueCheck(g, block) != ZV_OK)
            ZVL_Delay(1000);
        if (ZV_status st = post(s, g, 6, 0, 0, 0, 0); ZV_ERROR_P(st))
            return st;
    }
    defer_callback(ZV_EVENT_IMA_GROUP_RESET, g->index, 0);
    g->restart_mask = 0;
    return ZV_OK;
}

// Chooses which links to start or recover and posts the command for them. A group not in state 5,
// or not yet operational, has all its links started and the links argument is replaced. An
// operational group recovers only selected links, leaving out those whose far-end ID has
// repeatedly disagreed with the group's.
ZV_status ZVI_ImaGroupLasr(ZV_U32 chip, ZV_U32 gi, ZV_U32 links)
{
    ZVI_ima_system *s = ZVI_ImaSystemOf(chip);
    ZVI_ima_group *g = group_of(s, gi);
    if (!g)
        return ZVI_ERROR(ZV_ERR_IMA_GROUP_NOT_INITIALIZED);
    if (ZV_status st = drain(s, g); ZV_ERROR_P(st))
        return st;
    const uintptr_t block = ZVI_ImaGroupBlock(s, gi);
    const ZV_U32 state = state_of(block);
    // The block's state word overrides the driver's record here: outside state 5 the group no
    // longer counts as operational.
    if (state != 5) {
        const ZV_U32 X = g->tx_links | g->rx_links;
        g->lasr_links |= X, g->rx_to_start |= X, g->tx_to_start |= X;
        g->operational = 0;
        links = X;
    } else if (!g->operational) {
        links = g->tx_links | g->rx_links;
    } else {
        // In LASR state 2, the links still to be started and those waiting replace the caller's
        // selection. The waiting mask is emptied because it has been taken over in full.
        if (g->lasr_state == 2) {
            links = g->tx_to_start | g->rx_to_start | g->waiting;
            g->waiting = 0;
        }
        const ZV_U32 V = links & rd(block, blk::kValid);
        const ZV_U32 fe_id = (rd(block, blk::kFeStatus) >> 8) & 0xFF;
        // The comparison is skipped when every valid link in the selection has already failed.
        if (V & ~g->failed)
            for (ZV_U32 id = 0; id < 32; id++) {
                const ZV_U32 bit = id_bit(id);
                if (!(g->rx_links & bit) || !(V & bit))
                    continue;
                const ZV_U32 link_fe = (rd(ZVI_ImaLinkBlock(s, g->link_number[id]), lnk::kFeImaId) >> 8) & 0xFF;
                // A link gets two chances. The first differing far-end ID only sets its mismatch
                // bit, a second one in a later call marks it failed, and a matching ID in between
                // clears the mismatch bit so that the count starts again.
                if (link_fe == fe_id)
                    g->mismatch &= ~bit;
                else if (g->mismatch & bit)
                    g->failed |= bit;
                else
                    g->mismatch |= bit;
            }
        // When the far end's ID equals the group's own ID, from bits 16 to 23 of the identity
        // word, the failures are forgotten and all links are tried again.
        if (g->failed && fe_id == ((rd(block, blk::kIdent) >> 16) & 0xFF)) {
            g->failed = 0;
            links = g->tx_links | g->rx_links;
        }
        links &= ~g->failed;
        // With each candidate failed there is nothing to post, so the recovery ends in state 0
        // with its masks empty.
        if (!links) {
            g->rx_to_start = g->tx_to_start = g->lasr_links = 0;
            g->lasr_state = 0;
            return ZV_OK;
        }
    }
    // Links about to be started are no longer waiting, whichever branch selected them.
    g->waiting &= ~links;
    if (ZV_status st = post(s, g, 0, 144, 0, links, links); ZV_ERROR_P(st))
        return st;
    g->lasr_links |= links, g->rx_to_start |= links, g->tx_to_start |= links;
    g->lasr_state = 1;
    return ZV_OK;
}

/* ---- reconfigure ---- */

static ZV_U32 cells_to_ms(ZV_U32 cells, ZV_U32 period)
{
    // Rounds to the nearest millisecond to make up for the rounding down in the other direction.
    // 25 ms at period 276 became 90 cells; 90 * 276 = 24840 gives 24 with 840 left over, hence 25
    // again.
    const ZV_U32 product = cells * period;
    return product / 1000 + (product % 1000 > 499 ? 1 : 0);
}

// Applies each field that is not ZV_IMA_NONE, in a fixed order. Some changes are written straight
// into the running block; others only update the group record and set reset, so that one reset at
// the end rebuilds the block with all of them.
ZV_status ZV_ImaGroupReconfigure(ZV_handle group, const ZV_ima_group_reconfig *config)
{
    const zvi::Site site = ZVI_SITE;
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    Op op(site, group, Op::Group, zvi::Phase::AfterSysCommit, true);
    if (!op)
        return op.status();
    const ZV_ima_group_reconfig &c = *config;
    ZVI_ima_system *s = op.s;
    ZVI_ima_group *g = op.g;
    const uintptr_t block = op.block;
    bool reset = false;
    if (c.min_tx_links != ZV_IMA_NONE || c.min_rx_links != ZV_IMA_NONE) {
        // A count that is not being changed is taken from the record, so the range and symmetry
        // rules are tested on the pair that will be in force.
        const ZV_U32 tx = c.min_tx_links != ZV_IMA_NONE ? c.min_tx_links : g->min_tx_links;
        const ZV_U32 rx = c.min_rx_links != ZV_IMA_NONE ? c.min_rx_links : g->min_rx_links;
        if (ZV_status st = ZVI_ImaCmdQueueCheck(g, block); ZV_ERROR_P(st))
            return op.done(st);
        if (tx < 1 || tx > 32 || rx < 1 || rx > 32)
            return op.fail(ZV_ERR_IMA_ILLEGAL_MIN_LINKS);
        if (g->symmetry == 0 && tx != rx)
            return op.fail(ZV_ERR_IMA_ILLEGAL_TX_RX_LINKS);
        const ZV_U32 old_rx = g->min_rx_links;
        g->min_tx_links = static_cast<ZV_U8>(tx), g->min_rx_links = static_cast<ZV_U8>(rx);
        write_link_counts(s, g);
        // The new counts are already in the block when command 10 is written; the queue was
        // checked above, before anything was changed.
        ZVI_ImaCmdWrite(s, g, block, 10, 0, 0, 0, 0);
        if (g->rx_links == g->alarm4_links && rx == 1 && old_rx > 1)
            reset = true;
    }
    if (c.alpha != ZV_IMA_NONE || c.beta != ZV_IMA_NONE) {
        // The limits are narrower than at creation, where values from 0 to 8 are accepted: alpha
        // must be 1 or 2, and beta 1 to 5.
        if ((c.alpha != ZV_IMA_NONE && (c.alpha < 1 || c.alpha > 2)) ||
            (c.beta != ZV_IMA_NONE && (c.beta < 1 || c.beta > 5)))
            return op.fail(ZV_ERR_PARAMETER);
        if (c.alpha != ZV_IMA_NONE)
            g->alpha = static_cast<ZV_U8>(c.alpha);
        if (c.beta != ZV_IMA_NONE)
            g->beta = static_cast<ZV_U8>(c.beta);
        const ZV_U32 A = 8u - g->alpha, B = 8u - g->beta;
        // The same offsets and formats as in patch_sync, limited to the words that depend on alpha
        // or beta.
        for (ZV_U32 off : {2108u, 2236u, 2416u, 2544u})
            wr(block, off, A << 8 | B << 12 | 9);
        wr(block, 2288, A << 8 | B << 12 | 0x6B);
        wr(block, 2440, B << 12 | 9);
        wr(block, 2568, A << 8 | B << 12 | 0x0B);
        wr(block, 2580, B << 12 | 0x6B);
    }
    if (c.gamma != ZV_IMA_NONE) {
        /* The counter field is 8 - gamma: a larger gamma would turn it negative. */
        if (c.gamma > 8)
            return op.fail(ZV_ERR_PARAMETER);
        g->gamma = static_cast<ZV_U8>(c.gamma);
        const ZV_U32 G = 8u - g->gamma;
        wr(block, 1840, G << 4 | 4);
        wr(block, 1968, G << 4 | 6);
        wr(block, 2032, G << 4 | 7);
        wr(block, 2428, 0x7E000002u - (ZV_U32{g->gamma} << 24));
    }
    // Read before any new cell period is stored, because the stored delay in cells is expressed in
    // this old period.
    const ZV_U32 period = g->cell_period >> 16;
    if (c.max_delay != ZV_IMA_NONE) {
        const ZV_U32 cells = ZV_U32{c.max_delay} * 1000u / period;
        if (cells > s->max_delay_cells)
            return op.fail(ZV_ERR_PARAMETER);
        // A smaller delay needs a reset to take effect, whereas a larger one is simply written to
        // the block.
        if (cells < g->delay_cells)
            reset = true;
        g->delay_cells = static_cast<ZV_U16>(cells);
        wr(block, blk::kDelay, cells << 16 | s->mask);
        wr(block, blk::kDelayShift, ZV_U32{s->shift} << 16);
    }
    if (c.tx_clock != ZV_IMA_NONE) {
        if (c.tx_clock > 1)
            return op.fail(ZV_ERR_PARAMETER);
        if (ZV_status st = ZVI_ImaCmdQueueCheck(g, block); ZV_ERROR_P(st))
            return op.done(st);
        g->tx_clock = static_cast<ZV_U8>(c.tx_clock);
        wr(block, blk::kTxClock, kTxClockWord[c.tx_clock]);
        ZVI_ImaCmdWrite(s, g, block, 10, 0, 0, 0, 0);
    }
    if (c.flags != ZV_IMA_NONE) {
        // Bits 29 and 30 are copied into the ICP control word, which reaches the engine block when
        // the reset runs ZVI_ImaSetGroupData.
        if ((c.flags ^ g->flags) & 0x60000000u) {
            g->icp_control = (g->icp_control & ~0x60000000u) | 0x100 | (c.flags & 0x60000000u);
            reset = true;
        }
        if ((c.flags ^ g->flags) & ZV_IMA_GROUP_FLAG_ALT_1_0) {
            if ((c.flags & ZV_IMA_GROUP_FLAG_ALT_1_0) && g->version == 1)
                return op.fail(ZV_ERR_IMA_ILLEGAL_ALT_1_0_CONFIGURATION);
            reset = true;
        }
        g->flags = c.flags;
    }
    if (c.frame_length != ZV_IMA_NONE) {
        if (c.frame_length > 3)
            return op.fail(ZV_ERR_PARAMETER);
        g->frame_length = static_cast<ZV_U8>(c.frame_length), reset = true;
    }
    if (c.version != ZV_IMA_NONE) {
        if (c.version > 1)
            return op.fail(ZV_ERR_PARAMETER);
        g->version = static_cast<ZV_U8>(c.version), reset = true;
    }
    if (c.ima_id != ZV_IMA_NONE) {
        if (c.ima_id > 255)
            return op.fail(ZV_ERR_PARAMETER);
        g->ima_id = static_cast<ZV_U8>(c.ima_id), reset = true;
        // The ID is held in the ICP control word as well, so that copy is replaced along with the
        // record's field.
        g->icp_control = (g->icp_control & 0xFF00FFFFu) | ZV_U32{g->ima_id} << 16;
    }
    if (c.cell_period != ZV_IMA_NONE) {
        // Below 0x10000 the whole part of the period would be zero, and later calculations divide
        // by it.
        if (c.cell_period < 0x10000u)
            return op.fail(ZV_ERR_IMA_ILLEGAL_CELL_PERIOD);
        if (c.cell_period != g->cell_period) {
            // The delay is kept constant in time, not in cells. 90 cells at period 276 are 25 ms,
            // and at a new period of 207 that becomes 25000 / 207 = 120 cells.
            const ZV_U32 ms = c.max_delay != ZV_IMA_NONE ? c.max_delay : cells_to_ms(g->delay_cells, period);
            const ZV_U32 cells = ms * 1000u / (c.cell_period >> 16);
            if (cells > s->max_delay_cells)
                return op.fail(ZV_ERR_PARAMETER);
            g->cell_period = c.cell_period;
            g->delay_cells = static_cast<ZV_U16>(cells);
            wr(block, blk::kDelay, cells << 16 | s->mask);
            wr(block, blk::kDelayShift, ZV_U32{s->shift} << 16);
            // This reset also covers any change above that asked for one, so the function returns
            // here and does not reset twice.
            return op.done(ZVI_ImaGroupReset(group, s, g, block));
        }
    }
    return op.done(reset ? ZVI_ImaGroupReset(group, s, g, block) : ZV_status{ZV_OK});
}

/* ---- the group's ATM device ---- */

ZV_status ZVI_ImaGroupDeviceModify(ZV_handle group, ZV_U32 flags, const ZV_ima_group *record)
{
    if (!(ZVI_RegistryGlobalLockState() & ZVI_STATE_BIT_SYS_COMMIT))
        return ZVI_ERROR(ZV_ERR_INCORRECT_REGISTRY_STATE);
    if (zvi::handle_class(group) != ZVI_HANDLE_IMA_GROUP || is_system(group))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!record || !record->atm_device)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_U32 chip = zvi::handle_chip(group);
    ZVI_ima_system *s = ZVI_ImaSystemOf(chip);
    if (!s)
        return ZVI_ERROR(ZV_ERR_IMA_SYSTEM_NOT_INITIALIZED);
    // The group number comes from the handle, and the device, the group record and the registry
    // entry must all confirm that it exists before it is used.
    const ZV_U32 gi = group_index(group);
    ZVI_ima_group_device *d = device_of(s, gi);
    ZVI_ima_group *g = group_of(s, gi);
    const ZVI_registry_resource_entry &e = zvi::ChipContext::of(chip).entry(ZVI_IMA_GROUP_DEVICE_FIRST + gi);
    if (!d || !g || !d->created || !(e.state & ZVI_DEVICE_STATE_CREATED))
        return ZVI_ERROR(ZV_ERR_IMA_GROUP_NOT_INITIALIZED);
    if (!find<slot::Atm>(chip))
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const uintptr_t block = ZVI_ImaGroupBlock(s, gi);
    // Changes to the lookup or the ranges are refused while the group's block is in state 5.
    if ((flags & 0xC) && state_of(block) == 5)
        return ZVI_ERROR(ZV_ERR_IMA_GROUP_NOT_INHIBITED);
    if (flags & 1)
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
    const ZV_ima_atm_device &a = *record->atm_device;
    /* Every refusal of the arguments comes before anything is written. */
    if ((flags & 2) && d->atm.shaping_mode != ZVI_ATM_SHAPING_ASU_HIER)
        return ZVI_ERROR(ZV_ERR_HIERARCHICAL_SHAPING_DISABLED);
    const ZV_U32 mode = a.lookup_mode;
    ZV_U8 f1 = 0, f2 = 0, f3 = 0, fx = 0;
    if (flags & 4) {
        if (mode == 0 && !(flags & 8))
            return ZVI_ERROR(ZV_ERR_CONFIG);
        // Modes 10 to 13 are treated as 6, 1, 8 and 4, which have the same first, second and third
        // lookup flags but no extended header. Modes 2 and 9 stand for themselves and are refused
        // by lookup_flags.
        static constexpr ZV_U8 kAlias[14] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 6, 1, 8, 4};
        if (mode > 13 || !lookup_flags(kAlias[mode], f1, f2, f3, fx))
            return ZVI_ERROR(ZV_ERR_BAD_LOOKUP_MODE);
        // Ranges matter only when the first lookup is off. Testing them here keeps a bad list from
        // being discovered after shaping has already been changed.
        if (!f1)
            if (ZV_status st = ranges_check(ZVI_SITE, s, gi, record->vc_ranges); ZV_ERROR_P(st))
                return st;
    }
    if (flags & 2) {
        d->shaping_param = a.shaping_param;
        const ZV_U16 keys[2] = {static_cast<ZV_U16>(a.shaping_group), 0xFFFF};
        if (ZV_status st = ZVI_AsuHierShapingTableModify(chip, &d->atm.head, keys); ZV_ERROR_P(st))
            return st;
    }
    if (flags & 4) {
        d->first_lookup = f1, d->second_lookup = f2, d->third_lookup = f3;
        d->atm.lookup_mode = static_cast<ZV_U8>(mode);
        // Bit 31 is read back from the block and passed on, since the group device record does not
        // hold it.
        const bool keep31 = rd(block, blk::kLookup) & 0x80000000u;
        wr(block, blk::kLookup, lookup_word(s, *d, keep31));
        if (!d->first_lookup)
            if (ZV_status st = ranges_setup(ZVI_SITE, s, gi, *d, record->vc_ranges); ZV_ERROR_P(st))
                return st;
    }
    return ZV_OK;
}

// Gives callers outside this unit the same word that ZVI_ImaGroupDeviceModify writes, built from
// the group device's present flags.
ZV_U32 ZVI_ImaLookupWord(ZVI_ima_system *s, ZV_U32 gi, ZV_U32 not_tdi)
{
    return lookup_word(s, s->group_devices[gi], not_tdi != 0);
}

} // extern "C"
