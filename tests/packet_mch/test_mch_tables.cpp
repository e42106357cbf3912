// The multichannel lookup tables, held against a plain bit-level model of
// HDLC framing: a zero inserted after five 1 bits on transmit; on receive a
// flag (01111110), an abort (a seventh 1) and the removal of inserted zeros.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "layer_2/packet/mch/zvi_mc.h"
#include "zvl_access.h"

namespace {

class MchTables : public ::testing::Test {
protected:
    /* Table k built once for the whole suite (host memory, big-endian words). */
    static const std::vector<ZV_U32> &table(ZV_U32 kind)
    {
        static std::vector<ZV_U32> built[4];
        std::vector<ZV_U32> &t = built[kind];
        if (t.empty()) {
            t.assign(ZVI_MchLookupWords(kind), 0xDEADBEEFu);
            ZVI_MchLookupCreate(reinterpret_cast<uintptr_t>(t.data()), kind);
        }
        return t;
    }
    static ZV_U32 word(ZV_U32 kind, ZV_U32 i) { return zvl_be_load32(reinterpret_cast<uintptr_t>(&table(kind)[i])); }
    /* Where a failure was, for its message (built only on failure). */
    static std::string where(ZV_U32 kind, ZV_U32 i, ZV_U32 got)
    {
        char text[64];
        std::snprintf(text, sizeof text, " (kind %u, word 0x%X: 0x%08X)", kind, i, got);
        return text;
    }
};

TEST_F(MchTables, WorkedWords)
{
    struct Case {
        ZV_U32 kind, index, word;
    } const cases[] = {
        {3, 0x001F, 0x0100F800u}, /* five 1s, a zero inserted, nine bits */
        {3, 0x20FF, 0x12C0BE00u}, /* stuffing state 4: zeros after the first and the sixth bit */
        {2, 0x007E, 0x40000050u}, /* a flag on the byte's last bit, aligned */
        {2, 0x307E, 0x4700005Au}, /* six 1s before: a flag on the first bit, not aligned */
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.word, word(c.kind, c.index)) << std::hex << "kind " << c.kind << " index " << c.index;
}

TEST_F(MchTables, SizesAndOtherKinds)
{
    EXPECT_EQ(0x4000u, ZVI_MchLookupWords(1));
    EXPECT_EQ(0x4000u, ZVI_MchLookupWords(3));
    EXPECT_EQ(0xC000u, ZVI_MchLookupWords(0));
    EXPECT_EQ(0xC000u, ZVI_MchLookupWords(2));
    EXPECT_EQ(0u, ZVI_MchLookupWords(4));
    ZV_U32 untouched = 0x12345678u;
    ZVI_MchLookupCreate(reinterpret_cast<uintptr_t>(&untouched), 4);
    EXPECT_EQ(0x12345678u, untouched);
    for (ZV_U32 kind = 0; kind < 4; kind++)
        for (ZV_U32 w : table(kind))
            ASSERT_NE(0xDEADBEEFu, w) << "kind " << kind << ": a word not written";
}

/* Transmit: the byte's bits leave from bit 0 upwards after `pending` bits of
   the current output byte; after each fifth 1 in a row a 0 is inserted. The
   word holds the new bits in the stream positions after the pending ones:
   8-bit tables two octets (bits 15-8, 23-16) and the rest from bit 7 down;
   7-bit tables 7 data bits per octet in bits 7-1 with bit 0 set. */
TEST_F(MchTables, TransmitMatchesBitStuffing)
{
    for (ZV_U32 kind : {1u, 3u}) {
        const ZV_U32 w = kind == 3 ? 8 : 7;
        for (ZV_U32 i = 0; i < 0x4000; i++) {
            ZV_U32 ones = (i >> 11) & 7;
            const ZV_U32 pending = (i >> 8) & 7, byte = i & 0xFF;
            std::vector<int> bits;
            for (ZV_U32 b = 0; b < 8; b++) {
                const int bit = (byte >> b) & 1;
                bits.push_back(bit);
                if (!bit) {
                    ones = 0;
                } else if (ones == 4) {
                    bits.push_back(0);
                    ones = 0;
                } else {
                    ones++;
                }
            }
            const ZV_U32 total = pending + static_cast<ZV_U32>(bits.size());
            /* stream position p (0 first) of each new bit */
            ZV_U32 first = 0, second = 0, rest = 0;
            for (ZV_U32 j = 0; j < bits.size(); j++) {
                if (!bits[j])
                    continue;
                const ZV_U32 p = pending + j;
                if (p < w)
                    first |= 1u << (7 - p);
                else if (p < 2 * w)
                    second |= 1u << (7 - (p - w));
                else
                    rest |= 1u << (7 - (p - 2 * w));
            }
            if (w == 7)
                first |= 1, second |= 1;
            const ZV_U32 got = word(kind, i);
            ASSERT_EQ(first, (got >> 8) & 0xFF) << where(kind, i, got);
            ASSERT_EQ(second, (got >> 16) & 0xFF) << where(kind, i, got);
            ASSERT_EQ(rest, got & 0xFF) << where(kind, i, got);
            ASSERT_EQ(total % w, (got >> 24) & 7) << "bits left pending" << where(kind, i, got);
            ASSERT_EQ(ones & 7, (got >> 27) & 7) << "stuffing state" << where(kind, i, got);
            ASSERT_EQ(total >= 2 * w, (got >> 31) != 0) << "two octets ready" << where(kind, i, got);
        }
    }
}

/* Receive, in frame: the byte's bits arrive from bit 7 down (7 of them for
   kind 0) after `ones` 1s in a row. */
struct RxModel {
    enum Class { Data, Flag, AbortAfterFlag, Abort } cls = Data;
    ZV_U32 ones = 0;
    ZV_U32 data = 0, at = 0; /* data bits after the last flag (or all), first at bit 0 */
    ZV_U32 count = 0;        /* bits counted after the last flag (or all): data bits, and 1s after an abort */
};
RxModel rx_model(ZV_U32 i, ZV_U32 w)
{
    RxModel m;
    m.ones = (i >> 11) & 7;
    const ZV_U32 byte = i & 0xFF;
    bool flag = false, aborted = false;
    for (ZV_U32 k = 0; k < w; k++) {
        const int bit = (byte >> (7 - k)) & 1;
        if (bit) {
            if (m.ones == 6) {
                aborted = true;
                m.cls = flag ? RxModel::AbortAfterFlag : RxModel::Abort;
                m.ones = 7;
            } else if (m.ones != 7) {
                m.ones++;
                m.data |= 1u << m.at++;
                m.count++;
            } else {
                m.count++; /* a 1 after an abort holds a place but is no data */
            }
        } else if (m.ones == 6) {
            flag = true;
            m.data = 0, m.at = 0, m.count = 0, m.ones = 0;
        } else if (m.ones == 5) {
            m.ones = 0; /* an inserted zero */
        } else {
            m.ones = 0;
            m.at++;
            m.count++;
        }
    }
    if (!aborted && flag)
        m.cls = RxModel::Flag;
    return m;
}

TEST_F(MchTables, ReceiveInFrameMatchesFlagAbortAndZeroRemoval)
{
    for (ZV_U32 kind : {0u, 2u}) {
        const ZV_U32 w = kind == 2 ? 8 : 7;
        for (ZV_U32 start = 0; start < 2; start++) {
            for (ZV_U32 i = 0; i < 0x4000; i++) {
                const ZV_U32 have = (i >> 8) & 7;
                const RxModel m = rx_model(i, w);
                const ZV_U32 got = word(kind, start * 0x8000 + i);
                const auto at_ = [&] { return where(kind, start * 0x8000 + i, got); };
                switch (m.cls) {
                case RxModel::Abort:
                    ASSERT_EQ(0x78000072u | m.ones << 24, got) << at_();
                    break;
                case RxModel::AbortAfterFlag:
                    ASSERT_EQ(0x7F000000u, got & 0xFFFFFF00u) << at_();
                    ASSERT_TRUE((got & 0xFF) == 0x50 || (got & 0xFF) == 0x5A) << at_();
                    break;
                case RxModel::Flag:
                    ASSERT_TRUE((got & 0xFF) == 0x50 || (got & 0xFF) == 0x5A) << at_();
                    ASSERT_EQ(m.ones, (got >> 27) & 7) << at_();
                    ASSERT_EQ(m.data, (got >> 16) & ((1u << m.at) - 1)) << "the bits after the flag" << at_();
                    break;
                case RxModel::Data: {
                    const bool complete = have + m.count >= 8;
                    ASSERT_EQ(complete ? 0x10u : 0u, got & 0xFF) << at_();
                    ASSERT_EQ(m.ones, (got >> 27) & 7) << at_();
                    ASSERT_EQ((have + m.count) & 7, (got >> 24) & 7) << at_();
                    if (complete || (have != 1 && have != 2)) {
                        const ZV_U32 at = complete ? have + 8 : 16;
                        ASSERT_EQ(m.data, (got >> at) & ((1u << m.at) - 1)) << "the data bits" << at_();
                    }
                    break;
                }
                }
            }
        }
    }
}

/* The hunting parts: an abort while hunting is 0x78000000 | ones << 24; a
   flag found ends the hunt (state 1, not 2). */
TEST_F(MchTables, HuntingParts)
{
    for (ZV_U32 kind : {0u, 2u}) {
        /* second part, ones 0, byte 0x7E: a whole flag ends the hunt (8 bits); 7 bits stop at six 1s */
        EXPECT_EQ(kind == 2 ? 0x40000000u : 0x7E000000u, word(kind, 0x7800 + 0x7E)) << kind;
        /* second part, six 1s before and a 1: still hunting, ones 7 */
        EXPECT_EQ(0x7F000000u, word(kind, 0x7800 + (6u << 8) + 0xFF)) << kind;
        /* first part, six 1s before and a 1 then 1s: an abort */
        EXPECT_EQ(0x7F000000u, word(kind, 0x4000 + (6u << 11) + 0xFF)) << kind;
    }
}

} // namespace
