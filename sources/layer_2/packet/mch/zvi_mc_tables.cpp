/*
 * The multichannel lookup tables: what the firmware's transmit and receive
 * threads read, one word per (state, byte), instead of working bit by bit
 * (see zvi_mc.h). Tables of kinds 1 and 3 insert a zero after five 1 bits;
 * tables of kinds 0 and 2 find flags (01111110) and aborts (seven 1 bits)
 * and drop inserted zeros. Kinds 0 and 1 carry 7 data bits per time slot
 * (56 kbit/s), kinds 2 and 3 all 8.
 *
 * Transmit index: bits 13-11 the ones already sent in a row, 10-8 the bits
 * pending in the output byte, 7-0 the byte. Transmit word: bit 31 an output
 * byte is ready, 29-27 the new ones count, 26-24 the new pending count,
 * 23-8 the output bits, 7-0 the bits past two bytes.
 *
 * Receive table: words 0x0000-0x3FFF in frame (start flag 0), 0x4000-0x77FF
 * first hunting part, 0x7800-0x7FFF second hunting part, 0x8000-0xBFFF in
 * frame (start flag 1). In-frame index: bits 13-11 the ones received in a
 * row, 10-8 the data bits collected, 7-0 the byte. Receive word: bit 31 the
 * next start flag, bit 30 a flag found, 29-27 the new ones count, 26-24 the
 * new bit count, 23-8 data, 7-0 status (0x10 a byte complete, 0x50 an
 * aligned flag, 0x5A a flag not aligned); aborts are 0x78000072 | ones << 24
 * and, right after a flag, 0x7F000000 | status.
 *
 * Each table is built once, in one pass, in increasing word order (the
 * first hunting part carries a flag from one word to the next).
 */
#include "layer_2/packet/mch/zvi_mc.h"

#include "zvl_access.h"

namespace {

constexpr ZV_U32 kRxHunt1 = 0x4000, kRxHunt1Words = 0x3800;
constexpr ZV_U32 kRxHunt2 = 0x7800, kRxHunt2Words = 0x800;
constexpr ZV_U32 kRxFrameStep = 0x8000, kFrameWords = 0x4000;
constexpr ZV_U32 kStatusByte = 0x10, kStatusFlag = 0x50, kStatusFlagUnaligned = 0x5A;
constexpr ZV_U32 kFlagBit = 0x40000000u;
constexpr ZV_U32 kAbort = 0x78000072u, kAbortAfterFlag = 0x7F000000u, kHuntAbort = 0x78000000u;

constexpr ZV_U32 width_of(ZV_U32 kind) { return kind == 0 || kind == 1 ? 7 : 8; }

void put(uintptr_t table, ZV_U32 word, ZV_U32 value) { zvl_be_store32(table + 4 * uintptr_t{word}, value); }

/* One transmit word: the byte's bits from bit 0 upwards, a zero after each fifth 1. */
ZV_U32 tx_word(ZV_U32 i, ZV_U32 w)
{
    ZV_U32 ones = (i >> 11) & 7, out = 0, n = 0;
    const ZV_U32 pending = (i >> 8) & 7, byte = i & 0xFF;
    for (ZV_U32 b = 0; b < 8; b++) {
        out <<= 1;
        n++;
        if (!((byte >> b) & 1)) {
            ones = 0;
        } else if (ones != 4) {
            out |= 1;
            ones++;
        } else {
            out = (out | 1) << 1;
            n++;
            ones = 0;
        }
    }
    const ZV_U32 total = n + pending;
    ZV_U32 word;
    if (w == 8) {
        const ZV_U32 x = (out << 8) >> (total - 8);
        word = ((x & 0xFF) << 16) + ((x >> 8) << 8);
        word |= ((total & 7) | ones << 3) << 24;
        if (total >= 16)
            word |= 0x80000000u;
        if (total >= 17)
            word |= (out & ((1u << (total & 15)) - 1)) << (8 - (total & 15));
        return word;
    }
    const ZV_U32 x7 = (out << 8) >> (total - 7), x8 = (out << 8) >> (total - 8);
    word = ((((x7 & 0xFE) | 1) << 8) + (((x8 >> 8) & 0xFE) | 1)) << 8;
    word |= ((total % 7) | ones << 3) << 24;
    if (total >= 14)
        word |= 0x80000000u;
    if (total >= 15)
        word |= (out & ((1u << (total % 14)) - 1)) << (8 - (total % 14));
    return word;
}

enum class Event { None, Flag, FrameStart, Abort, AbortAfterFlag };

/* One in-frame receive word. */
ZV_U32 rx_frame_word(ZV_U32 i, ZV_U32 w, ZV_U32 s)
{
    ZV_U32 ones = (i >> 11) & 7;
    const ZV_U32 have = (i >> 8) & 7, byte = i & 0xFF;
    const ZV_U32 fill = (w == 8 || ones != 0 || s == 1) ? 1 : 0;
    ZV_U32 start = s, status = 0, hunt = 0, data = 0, mask = 1, pos = 1, cnt = 0, since = 0;
    Event event = Event::None;
    for (ZV_U32 k = 0; k < w; k++) {
        const ZV_U32 bit = (byte >> (7 - k)) & 1;
        if (!bit && ones == 6) {
            status |= kStatusFlag;
            if (!(pos + have == 8 && start == 0)) {
                status = kStatusFlagUnaligned;
                start = 0;
            }
            ones = 0, cnt = pos, event = Event::Flag, hunt = 1, data = 0, mask = 1;
        } else if (!bit && ones == 5) {
            if (event == Event::Flag) {
                cnt = since - 1;
                event = Event::FrameStart;
            }
            ones = 0, start = 1;
        } else if (!bit) {
            mask <<= 1;
            if (event == Event::Flag && hunt == 0) {
                cnt = since;
                event = Event::FrameStart;
            } else {
                cnt = pos, hunt = 0;
            }
            ones = 0, start = 0;
        } else if (ones == 6) {
            event = event == Event::Flag ? Event::AbortAfterFlag : Event::Abort;
            ones = 7, cnt = pos, hunt = 0;
        } else {
            if (ones != 7) {
                ones++;
                data |= mask;
                mask <<= 1;
            }
            cnt = pos, hunt = 0;
        }
        if (k + 1 < w) {
            if (event == Event::Flag)
                since++;
            pos = cnt + 1;
        }
    }
    switch (event) {
    case Event::FrameStart:
        return ((ones << 3 | cnt) << 24) | status | data << 16 | start << 31;
    case Event::Flag:
        return status | kFlagBit | ((ones << 3 | since) << 24) | data << 16;
    case Event::AbortAfterFlag:
        return status | kAbortAfterFlag;
    case Event::Abort:
        return ones << 24 | kAbort;
    case Event::None:
        break;
    }
    const ZV_U32 total = cnt + have;
    if (total < 8) {
        if (w == 7 && have == 2)
            data = data * 4 + 3;
        else if (have == 1)
            data = data * 2 + fill;
    } else {
        status |= kStatusByte;
    }
    const ZV_U32 shifted = (status & kStatusByte) ? data << (have + 8) : data << 16;
    return start << 31 | ((total & 7) | ones << 3) << 24 | status | shifted;
}

/* The first hunting part: one word per index, the flag K carried along. */
void rx_hunt1(uintptr_t table, ZV_U32 w)
{
    bool carried = false;
    for (ZV_U32 i = 0; i < kRxHunt1Words; i++) {
        ZV_U32 ones = (i >> 11) & 7, have = (i >> 8) & 7;
        const ZV_U32 byte = i & 0xFF;
        const ZV_U32 seven = (w == 7 && ones != 0) ? 1 : 0;
        bool fresh = have == 0;
        if (have != 0)
            carried = true;
        ZV_U32 st = 1, n = 0, data = 0, mask = 1;
        for (ZV_U32 k = 0; k < w; k++) {
            const ZV_U32 bit = (byte >> (7 - k)) & 1;
            if (st == 2) {
                ones = bit ? (ones < 7 ? ones + 1 : 7) : 0;
            } else if (bit) {
                n++;
                fresh = false;
                if (ones == 6) {
                    ones = 7, st = 2;
                } else {
                    ones++;
                    data |= mask;
                    mask <<= 1;
                }
            } else if (ones == 6) {
                ones = 0, st = 1, n = 0, mask = 1, data = 0, fresh = true, have = 8, carried = false;
            } else if (ones == 5) {
                ones = 0, st = 0, fresh = false;
            } else {
                if (!fresh)
                    st = 0;
                n++;
                mask <<= 1;
                ones = 0, fresh = false;
            }
        }
        ZV_U32 word;
        if (st == 2) {
            word = kHuntAbort | ones << 24;
        } else {
            ZV_U32 o = n, r = 0;
            if (w == 8) {
                if (carried || n == 8) {
                    data <<= have + 8, o = (n + have) & 7, r = kStatusByte;
                } else {
                    data <<= 16;
                }
            } else if (st != 0 || have == 8) {
                data <<= 16;
            } else if (n + have >= 8) {
                data <<= have + 8, o = (n + have) & 7, r = kStatusByte;
            } else if (have == 1) {
                data = data << 17 | seven << 16, o = n + 1;
            } else {
                data <<= 16;
            }
            word = r | data | st << 30 | (o | ones << 3) << 24;
        }
        put(table, kRxHunt1 + i, word);
    }
}

/* The second hunting part: hunting for a flag from any ones count. */
void rx_hunt2(uintptr_t table, ZV_U32 w)
{
    for (ZV_U32 i = 0; i < kRxHunt2Words; i++) {
        ZV_U32 ones = (i >> 8) & 7;
        const ZV_U32 byte = i & 0xFF;
        ZV_U32 st = 2, count = 0, data = 0, mask = 1;
        bool just_flag = false;
        for (ZV_U32 k = 0; k < w; k++) {
            const ZV_U32 bit = (byte >> (7 - k)) & 1;
            if (st == 2) {
                if (bit) {
                    ones = ones < 7 ? ones + 1 : 7;
                } else {
                    if (ones == 6)
                        st = 1, just_flag = true;
                    ones = 0;
                }
            } else if (bit) {
                count++;
                just_flag = false;
                if (ones == 6) {
                    st = 2, ones = 7;
                } else {
                    data |= mask;
                    ones++;
                    mask <<= 1;
                }
            } else if (ones == 6) {
                data = 0, count = 0, ones = 0;
            } else if (ones == 5) {
                st = 0, just_flag = false, ones = 0;
            } else {
                if (!just_flag)
                    st = 0;
                count++;
                just_flag = false;
                ones = 0;
                mask <<= 1;
            }
        }
        const ZV_U32 word =
            st == 2 ? (kHuntAbort | ones << 24) : (data << 16 | st << 30 | (count | ones << 3) << 24);
        put(table, kRxHunt2 + i, word);
    }
}

} // namespace

extern "C" {

ZV_U32 ZVI_MchLookupWords(ZV_U32 kind)
{
    if (kind == 1 || kind == 3)
        return ZVI_MCH_TX_TABLE_WORDS;
    return kind == 0 || kind == 2 ? ZVI_MCH_RX_TABLE_WORDS : 0;
}

void ZVI_MchRxLookup64StateCreateInframe(ZV_U32 kind, ZV_U32 start, uintptr_t table)
{
    if ((kind != 0 && kind != 2) || start > 1 || table == 0)
        return;
    const ZV_U32 w = width_of(kind);
    for (ZV_U32 i = 0; i < kFrameWords; i++)
        put(table, start * kRxFrameStep + i, rx_frame_word(i, w, start));
}

void ZVI_MchRxLookupStateCreate(ZV_U32 kind, ZV_U32 part, uintptr_t table)
{
    if ((kind != 0 && kind != 2) || table == 0)
        return;
    const ZV_U32 w = width_of(kind);
    if (part == 1)
        rx_hunt1(table, w);
    else if (part == 2)
        rx_hunt2(table, w);
    else if (part == 3)
        ZVI_MchRxLookup64StateCreateInframe(kind, 1, table);
}

void ZVI_MchLookupCreate(uintptr_t table, ZV_U32 kind)
{
    if (table == 0)
        return;
    if (kind == 1 || kind == 3) {
        for (ZV_U32 i = 0; i < ZVI_MCH_TX_TABLE_WORDS; i++)
            put(table, i, tx_word(i, width_of(kind)));
        return;
    }
    if (kind != 0 && kind != 2)
        return;
    ZVI_MchRxLookup64StateCreateInframe(kind, 0, table);
    ZVI_MchRxLookupStateCreate(kind, 1, table);
    ZVI_MchRxLookupStateCreate(kind, 2, table);
    ZVI_MchRxLookupStateCreate(kind, 3, table);
}

} // extern "C"
