// iTDM channels sharing a CPT through its MTSM block (a flow with multiple
// mapping), and moving a channel inside its flow's channel table, onto free
// locations or onto another channel's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <vector>

#include "itdm_channel_fixture.h"

namespace {

// Both flags sit above the low fields of a CPT word. A direct word holds the slot count in bits
// 0-6, the location from bit 7 and the first slot from bit 26. With kMtsm set, the low bits hold
// the used length of the block and bit 7 onward its number.
constexpr ZV_U32 kMtsm = 0x80000u, kWritten = 0x40000u;

// Tests call ready() themselves, after SetUp has put the multiple-mapping feature in place. From
// then on a second channel on the same frame joins the CPT of the first instead of needing its
// own.
class ItdmSharedCpt : public ItdmChannels {
protected:
    void SetUp() override
    {
        ItdmChannels::SetUp();
        feature_.multiple_mapping = 1;
        itdm_channels_ = 40;
    }
    /* A channel made, bound to the flow and enabled; its failure as it came. */
    ZV_handle live(bool tx, ZV_ch_trans_itdm c)
    {
        // The result is either a handle or a status, so callers test it with ZV_ERROR_P or compare
        // it with the expected error. A channel that cannot be enabled is deleted again, which
        // lets a test go on after a refusal without a spare handle.
        const ZV_handle h = channel(tx ? 1 : 0, c);
        if (ZV_ERROR_P(h))
            return h;
        if (ZV_status s = tx ? bind_tx(h, flow_) : bind_rx(h, agg_); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZV_ChannelEnable(h); ZV_ERROR_P(s)) {
            (void)ZV_ChannelDelete(h);
            return s;
        }
        return h;
    }
    ZV_status gone(ZV_handle h)
    {
        if (ZV_status s = ZV_ChannelDisable(h); ZV_ERROR_P(s))
            return s;
        return ZV_ChannelDelete(h);
    }
    static ZV_status move(ZV_handle h, ZV_U16 to)
    {
        // The record is zero apart from the location, and the location flag is the one change
        // asked for.
        ZV_ch_trans_itdm c{};
        c.location = to;
        return ZV_ChannelModify(h, ZV_ITDM_CH_MOD_LOCATION, &c);
    }
    /* Port 4 is the first TDM port and a port has 4 flows (one 8-CPT group):
       the flow's CPT of frame f is CPT 8f, its block (8f & 7) * 2 + f * 8 + tx. */
    static ZV_U32 cpt_of(ZV_U32 frame) { return 8 * frame; }
    // CPT 0 gives block 0 for receive and 1 for transmit; CPT 8 gives 0 * 2 + 1 * 8 = 8 for
    // receive and 9 for transmit. The two directions of a CPT therefore use separate blocks.
    ZV_U32 block_no(ZV_U32 v, bool tx) { return (v & 7) * 2 + (v >> 3) * 4 * 2 + (tx ? 1 : 0); }
    ZV_U32 mword(ZV_U32 v, bool tx, ZV_U32 i)
    {
        // A block is 64 bytes, that is 32 big-endian words of 16 bits. Word 2 of CPT 8's receive
        // block is at byte 64 * 8 + 2 * 2 = 516 of the table.
        return zvl_be_load16(record().table[ZVI_ITDM_MTSM].host + 64 * block_no(v, tx) + 2 * i);
    }
    ZV_U32 cpt_word(ZV_U32 frame, bool tx) { return word(cpt(cpt_of(frame), tx), 0); }
    /* The command words that carry the CPT word and the operation. */
    ZV_U32 carried(bool tx) { return word(cmd(flow_), tx ? 13 : 5); }
    // The directions keep the operation in fields of different width: the top three bits for
    // transmit, the top four for receive. An add reads as 0x40000000 >> 29 = 2 in one and
    // 0x50000000 >> 28 = 5 in the other.
    ZV_U32 operation(bool tx) { return tx ? word(cmd(flow_), 10) >> 29 : word(cmd(flow_), 2) >> 28; }
};

/* ---- a plain model of one flow's channels on port 4 ---- */

struct CptChannel {
    ZV_handle h;
    // entry is the channel's first word in the MTSM block and counts only while its CPT is shared.
    // It goes stale when the CPT turns direct, and add() resets it before the CPT is shared again.
    ZV_U32 location, first, n, frame, entry;
};

// Predicts the driver's tables from the list of live channels alone, so that tables, CPT words and
// blocks can be compared after a step. The bool tx serves as the first index: 0 is receive, 1 is
// transmit.
struct CptModel {
    std::vector<CptChannel> channels[2];     /* by direction (1 transmit) */
    // The order matters: m[0] is the channel a direct CPT describes, and whichever channel is left
    // after a removal moves to the front by itself.
    std::vector<ZV_handle> members[2][2]; /* of the CPT of (direction, frame), the direct one first */
    // True exactly while the CPT has two or more members; add() and remove() keep it so.
    bool mtsm[2][2] = {};
    ZV_U32 id[2] = {};                    /* receive CPT ids by frame */
    // A bit per receive CPT id in use. The first receive channel of a frame takes the lowest clear
    // bit and the last one to leave clears it; transmit CPTs have no id.
    ZV_U32 ids = 0;

    // Callers use the result unchecked, so the handle must belong to a live channel of that
    // direction. The pointer lasts only until the list is next changed.
    CptChannel *find(bool tx, ZV_handle h)
    {
        for (CptChannel &c : channels[tx])
            if (c.h == h)
                return &c;
        return nullptr;
    }
    // A one-slot channel needs one block word. A wider one needs two whatever its width, since the
    // second word holds the slot count.
    static ZV_U32 span(ZV_U32 n) { return n >= 2 ? 2 : 1; }
    ZV_U32 occupied(bool tx, ZV_U32 frame)
    {
        // Bit i stands for word i of the block. A wide channel at entry 0 and a one-slot channel
        // at entry 2 give 3 | 4 = 7.
        ZV_U32 mask = 0;
        for (ZV_handle h : members[tx][frame]) {
            const CptChannel *c = find(tx, h);
            mask |= (span(c->n) == 2 ? 3u : 1u) << c->entry;
        }
        return mask;
    }
    static bool first_fit(ZV_U32 mask, ZV_U32 n, ZV_U32 *entry)
    {
        // Stepping by the span keeps wide channels on even words. With mask 7 a wide channel fails
        // at 0 and at 2, where word 2 is taken, and gets 4, while a one-slot channel gets 3.
        for (ZV_U32 i = 0; i < 32; i += span(n))
            if (!(mask & ((span(n) == 2 ? 3u : 1u) << i)))
                return *entry = i, true;
        return false;
    }
    /* The location a channel of the direction holds, or 0xFFFFFFFF. */
    ZV_handle at(bool tx, ZV_U32 location)
    {
        // Gives the handle of the channel whose range covers the location. The range is half open:
        // three slots at location 10 cover 10, 11 and 12, not 13.
        for (const CptChannel &c : channels[tx])
            if (location >= c.location && location < c.location + c.n)
                return c.h;
        return ZVI_ITDM_FREE_LOCATION;
    }
    bool fits(bool tx, const CptChannel &c)
    {
        std::vector<ZV_handle> &m = members[tx][c.frame];
        // An empty CPT takes the channel directly and needs no block word.
        if (m.empty())
            return true;
        ZV_U32 entry = 0;
        // A direct CPT's own channel will start at entry 0 once the block is used, so it is
        // counted there, as mask 1 or 3, and not at the entry it may remember from earlier.
        return first_fit(mtsm[tx][c.frame] ? occupied(tx, c.frame) : (span(find(tx, m[0])->n) == 2 ? 3u : 1u), c.n,
                         &entry);
    }
    // The caller asks fits() first, because a failed search is not reported here. Location and
    // handle must be free too.
    void add(bool tx, CptChannel c)
    {
        std::vector<ZV_handle> &m = members[tx][c.frame];
        if (m.empty()) {
            if (!tx) {
                ZV_U32 i = 0;
                while (ids >> i & 1)
                    i++;
                ids |= 1u << i, id[c.frame] = i;
            }
        } else {
            // The channel that was direct moves into the block first. Its entry has to be 0 before
            // occupied() runs, or the newcomer would be placed around a stale position.
            if (!mtsm[tx][c.frame])
                find(tx, m[0])->entry = 0;
            mtsm[tx][c.frame] = true;
            first_fit(occupied(tx, c.frame), c.n, &c.entry);
        }
        channels[tx].push_back(c);
        m.push_back(c.h);
    }
    void remove(bool tx, ZV_handle h)
    {
        // A copy, because the erase below destroys the original while the frame is still needed.
        const CptChannel c = *find(tx, h);
        std::vector<ZV_handle> &m = members[tx][c.frame];
        m.erase(std::find(m.begin(), m.end(), h));
        channels[tx].erase(std::find_if(channels[tx].begin(), channels[tx].end(),
                                        [&](const CptChannel &x) { return x.h == h; }));
        // With one channel left the CPT describes it directly again; with none left the receive id
        // goes back as well.
        if (m.size() <= 1)
            mtsm[tx][c.frame] = false;
        if (m.empty() && !tx)
            ids &= ~(1u << id[c.frame]);
    }
    ZV_U32 block_no(ZV_U32 frame, bool tx) const { return frame * 8 + (tx ? 1 : 0); }
    ZV_U32 cpt_word(bool tx, ZV_U32 frame)
    {
        const std::vector<ZV_handle> &m = members[tx][frame];
        const ZV_U32 cpt_id = tx ? 0 : id[frame] << 20;
        if (m.empty())
            return 0;
        if (!mtsm[tx][frame]) {
            const CptChannel *c = find(tx, m[0]);
            // For two slots from slot 3 at location 100 this is 2 | 0x3200 | 0x0C000000 | 0x40000
            // = 0x0C043202, plus the CPT id for receive.
            return c->n | c->location << 7 | c->first << 26 | kWritten | cpt_id;
        }
        // The length runs to the last word in use and counts gaps. Entries at 2 and 4-5 give mask
        // 0x34 and a length of 6, although three words are taken.
        ZV_U32 mask = occupied(tx, frame), used = 0;
        for (ZV_U32 i = 0; i < 32; i++)
            if (mask >> i & 1)
                used = i + 1;
        return used | kMtsm | kWritten | block_no(frame, tx) << 7 | cpt_id;
    }
    std::array<ZV_U32, 32> block(bool tx, ZV_U32 frame)
    {
        std::array<ZV_U32, 32> w{};
        for (ZV_handle h : members[tx][frame]) {
            const CptChannel *c = find(tx, h);
            // Three slots from slot 4 at location 10 give 0x4000 | 0x8000 | 0x800 | 10 = 0xC80A,
            // followed by a word holding 3. The in-use bit 0x4000 is expected because the model
            // describes entries the firmware has already taken.
            w[c->entry] = 0x4000u | (c->n >= 2 ? 0x8000u : 0u) | c->first << 9 | c->location;
            if (c->n >= 2)
                w[c->entry + 1] = c->n;
        }
        return w;
    }
    ZV_U32 end(bool tx)
    {
        // The end of the highest location held, not the number of locations: one slot at 47 gives
        // 48, and no channels give 0.
        ZV_U32 e = 0;
        for (const CptChannel &c : channels[tx])
            e = std::max(e, c.location + c.n);
        return e;
    }
};

TEST_F(ItdmSharedCpt, RandomEnableMoveDeleteMatchesThePlainModel)
{
    ASSERT_TRUE(ready());
    CptModel model;
    // The fixed seed, and plain remainders instead of a library distribution, repeat the same
    // sequence on each run, so a failing step number can be reproduced.
    std::mt19937 random(69);
    const auto pick = [&](ZV_U32 below) { return static_cast<ZV_U32>(random() % below); };
    size_t conversions = 0, displacements = 0, back_to_direct = 0;

    const auto compare = [&](const char *step, ZV_U32 k) {
        for (bool tx : {false, true}) {
            const ZV_handle *table = tx ? flow().tx_channels : flow().rx_channels;
            // New channels and moves start below 48 and are at most three wide, so 49 is the last
            // location in use. The rest of the 64 must read as free, which catches a write past a
            // channel's end.
            for (ZV_U32 l = 0; l < 64; l++)
                ASSERT_EQ(model.at(tx, l), table[l]) << step << " " << k << " tx " << tx << " location " << l;
            for (ZV_U32 f = 0; f < 2; f++) {
                ASSERT_EQ(model.cpt_word(tx, f), cpt_word(f, tx)) << step << " " << k << " tx " << tx << " frame " << f;
                const ZVI_itdm_mapping &m = flow().map[0][f];
                ASSERT_EQ(model.members[tx][f].size(), tx ? m.tx_channels : m.rx_channels) << step << " " << k;
                ASSERT_EQ(model.members[tx][f].empty(), (tx ? m.tx_cpt : m.rx_cpt) == ZVI_ITDM_NONE) << step << " " << k;
                // The block is compared only while the CPT is shared; the model makes no claim
                // about what a direct CPT leaves there.
                if (!model.mtsm[tx][f])
                    continue;
                const std::array<ZV_U32, 32> b = model.block(tx, f);
                for (ZV_U32 i = 0; i < 32; i++)
                    ASSERT_EQ(b[i], mword(cpt_of(f), tx, i)) << step << " " << k << " tx " << tx << " frame " << f
                                                             << " word " << i;
            }
        }
        ASSERT_EQ(model.end(false), flow().rx_high_water) << step << " " << k;
        ASSERT_EQ(model.ids, flow().rx_cpt_ids) << step << " " << k;
    };

    for (ZV_U32 k = 0; k < 160; k++) {
        const bool tx = pick(2) == 1;
        std::vector<CptChannel> &live_ones = model.channels[tx];
        /* enable while the direction has few channels, else move or delete */
        const ZV_U32 r = pick(8);
        // With fewer than 12 channels, r from 0 to 3 enables, 4 and 5 move, 6 and 7 delete. From
        // 12 on, 0 to 3 move as well, which keeps the list from growing. An empty list can only
        // enable.
        const ZV_U32 op = live_ones.empty() || (r < 4 && live_ones.size() < 12) ? 0 : r < 6 ? 2 : 1;
        if (op == 0) {
            /* a new channel somewhere in the first 48 locations */
            CptChannel c{0, pick(48), 0, 1 + pick(3), pick(2), 0};
            // Keeps the slots inside the frame's 32: a three-slot channel starts at 29 at the
            // latest and ends on slot 31.
            c.first = pick(33 - c.n);
            ZV_ch_trans_itdm cfg = config(static_cast<ZV_U8>(c.n), static_cast<ZV_U8>(c.first),
                                          static_cast<ZV_U8>(c.frame), static_cast<ZV_U16>(c.location));
            bool free = true;
            for (ZV_U32 l = c.location; l < c.location + c.n; l++)
                free = free && model.at(tx, l) == ZVI_ITDM_FREE_LOCATION;
            const bool fits = model.fits(tx, c);
            c.h = live(tx, cfg);
            if (!free) {
                ASSERT_EQ(ZV_STATUS_OF(ZV_ERR_ITDM_CHANNEL_LOCATION_OCCUPIED), c.h) << k;
            } else if (!fits) {
                ASSERT_EQ(ZV_STATUS_OF(ZV_ERR_ITDM_FREE_MTSM_ENTRY_WAS_NOT_FOUND), c.h) << k;
            } else {
                ASSERT_FALSE(ZV_ERROR_P(c.h)) << k << " " << std::hex << c.h;
                // Counted before the model changes: one member now means this add turns a direct
                // CPT into a shared one.
                conversions += model.members[tx][c.frame].size() == 1;
                model.add(tx, c);
                ASSERT_EQ(model.cpt_word(tx, c.frame), carried(tx)) << k;
                ASSERT_EQ(tx ? 2u : 5u, operation(tx)) << k;
            }
            compare("enable", k);
        } else if (op == 1) {
            // A copy, since remove() erases the list element while the frame is still needed for
            // the expected word.
            const CptChannel c = live_ones[pick(live_ones.size())];
            back_to_direct += model.members[tx][c.frame].size() == 2;
            ASSERT_EQ(ZV_OK, gone(c.h)) << k;
            model.remove(tx, c.h);
            ASSERT_EQ(model.cpt_word(tx, c.frame), carried(tx)) << k;
            ASSERT_EQ(tx ? 4u : 9u, operation(tx)) << k;
            compare("delete", k);
        } else {
            const CptChannel c = live_ones[pick(live_ones.size())];
            const ZV_handle h = c.h;
            const ZV_U32 to = pick(48), n = c.n, frame = c.frame;
            ZV_handle victim = ZVI_ITDM_FREE_LOCATION;
            bool mixed = false;
            for (ZV_U32 l = to; l < to + n; l++) {
                ZV_handle v = model.at(tx, l);
                // The channel's own locations count as free, so it may slide over itself. The
                // whole target must then be free or belong to one other channel. Two slots moved
                // to 19 with a channel starting at 20 meet free and taken, and are refused. A
                // victim wider than the target still goes as a whole.
                v = v == h ? ZVI_ITDM_FREE_LOCATION : v;
                mixed = mixed || (l > to && v != victim);
                victim = l == to ? v : victim;
            }
            const ZV_status s = move(h, static_cast<ZV_U16>(to));
            if (mixed) {
                ASSERT_EQ(ZV_STATUS_OF(ZV_ERR_ITDM_CHANNEL_LOCATION), s) << k;
                compare("refused move", k);
                continue;
            }
            ASSERT_EQ(ZV_OK, s) << k;
            // A move to the present location succeeds but changes nothing, so the command words
            // still belong to an earlier step and are not compared.
            if (to == model.find(tx, h)->location)
                continue;
            ZV_U32 expected = 0;
            if (victim != ZVI_ITDM_FREE_LOCATION) {
                displacements++;
                const ZV_U32 vframe = model.find(tx, victim)->frame;
                model.remove(tx, victim);
                // Taken before the mover's location changes. If both share a CPT that now turns
                // direct, the command carries the mover's old location.
                expected = model.cpt_word(tx, vframe);
            }
            model.find(tx, h)->location = to;
            // Without a victim the command carries the mover's own CPT word after the move. In a
            // shared CPT that word stays the same, as locations are kept in the block.
            if (victim == ZVI_ITDM_FREE_LOCATION)
                expected = model.cpt_word(tx, frame);
            ASSERT_EQ(expected, carried(tx)) << k;
            ASSERT_EQ(victim == ZVI_ITDM_FREE_LOCATION ? (tx ? 1u : 3u) : (tx ? 5u : 0xBu), operation(tx)) << k;
            compare("move", k);
        }
        // A failed assertion inside compare returns from the lambda only, so the test itself has
        // to stop here.
        if (HasFatalFailure())
            return;
    }
    /* the sequence went through every road */
    EXPECT_GT(conversions, 0u);
    EXPECT_GT(back_to_direct, 0u);
    EXPECT_GT(displacements, 0u);

    for (bool tx : {false, true})
        while (!model.channels[tx].empty()) {
            const ZV_handle h = model.channels[tx].back().h;
            ASSERT_EQ(ZV_OK, gone(h));
            model.remove(tx, h);
        }
    compare("emptied", 0);
    EXPECT_EQ(0u, flow().tx_cpt_count + flow().rx_cpt_count);
    EXPECT_EQ(0u, flow().tx_channel_count + flow().rx_channel_count);
    for (ZV_U32 f = 0; f < 2; f++)
        EXPECT_EQ(0u, dev(4)->res.tx_channels[f] + dev(4)->res.rx_channels[f]) << f;
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(agg_));
}

TEST_F(ItdmSharedCpt, SecondChannelTurnsTheCptToMtsmAndBack)
{
    ASSERT_TRUE(ready());
    const ZV_U32 index = zvi::handle_index(flow_);
    /* a wide first channel keeps words 0-1: a one-slot second one takes word 2 */
    const ZV_handle a = live(true, config(3, 4, 0, 10));
    ASSERT_FALSE(ZV_ERROR_P(a));
    const ZV_handle b = live(true, config(1, 9, 0, 20));
    ASSERT_FALSE(ZV_ERROR_P(b));
    // The low 3 is the number of block words in use, not the number of channels: two for the wide
    // channel and one for the other. Block 1 is CPT 0's transmit block.
    EXPECT_EQ(3u | kMtsm | kWritten | 1u << 7, cpt_word(0, true));
    EXPECT_EQ(0xC000u | 4u << 9 | 10u, mword(0, true, 0));
    EXPECT_EQ(3u, mword(0, true, 1));
    EXPECT_EQ(0x4000u | 9u << 9 | 20u, mword(0, true, 2));
    /* the add names the entry, the CPT twice and the block's change */
    EXPECT_EQ(0x40000000u | 2u << 10, word(cmd(flow_), 10));
    EXPECT_EQ(index | 0x80000000u, word(cmd(flow_), 12));
    EXPECT_EQ(1u, flow().tx_cpt_count);
    /* a two-slot channel takes the next aligned pair */
    const ZV_handle c = live(true, config(2, 0, 0, 30));
    ASSERT_FALSE(ZV_ERROR_P(c));
    EXPECT_EQ(0xC000u | 30u, mword(0, true, 4));
    // Words 4 and 5 are taken and word 3 stays empty, so the used length is 6.
    EXPECT_EQ(6u, cpt_word(0, true) & 0x7Fu);

    /* the last entry leaves: the block shortens to the entry before it */
    ASSERT_EQ(ZV_OK, gone(c));
    // Operation 4 with entry 4 in the bits from 10 up; CPT 0 adds nothing to the word.
    EXPECT_EQ(0x80000000u | 4u << 10, word(cmd(flow_), 10));
    EXPECT_EQ(3u | kMtsm | kWritten | 1u << 7, cpt_word(0, true));
    EXPECT_EQ(0u, mword(0, true, 4));
    /* the first leaves: with one left the CPT is direct again, from its entry */
    ASSERT_EQ(ZV_OK, gone(a));
    const ZV_U32 direct = 1u | 20u << 7 | 9u << 26 | kWritten;
    EXPECT_EQ(direct, cpt_word(0, true));
    EXPECT_EQ(direct, word(cmd(flow_), 13));
    EXPECT_EQ(index | 0x80000000u, word(cmd(flow_), 12));
    ASSERT_EQ(ZV_OK, gone(b));
    EXPECT_EQ(0u, cpt_word(0, true));
    EXPECT_EQ(ZVI_ITDM_NONE, flow().map[0][0].tx_cpt);

    /* receive: the second channel shares the CPT's id and the flow stays on one CPT id */
    const ZV_handle r1 = live(false, config(1, 0, 1, 0));
    const ZV_handle r2 = live(false, config(4, 8, 1, 1));
    ASSERT_FALSE(ZV_ERROR_P(r1) || ZV_ERROR_P(r2));
    EXPECT_EQ(4u | kMtsm | kWritten | 8u << 7, cpt_word(1, false));
    EXPECT_EQ(0x4000u | 0u, mword(8, false, 0));
    EXPECT_EQ(0xC000u | 8u << 9 | 1u, mword(8, false, 2));
    // CPT 8 makes the fields visible that are zero for CPT 0: operation 5, the CPT in the low bits
    // and again from bit 16, and entry 2 from bit 10.
    EXPECT_EQ(0x50000000u | 8u | 2u << 10 | 8u << 16, word(cmd(flow_), 2));
    EXPECT_EQ(0x80000000u | 5u, word(cmd(flow_), 4)); /* MTSM mode, used part ends at 5 */
    EXPECT_EQ(1u, flow().rx_cpt_ids);
    ASSERT_EQ(ZV_OK, gone(r2));
    EXPECT_EQ(0x90000000u | 8u | 2u << 10, word(cmd(flow_), 2));
    EXPECT_EQ(1u | kWritten, cpt_word(1, false));
    EXPECT_EQ(1u, flow().rx_high_water);
    ASSERT_EQ(ZV_OK, gone(r1));
    EXPECT_EQ(0u, flow().rx_cpt_ids);
}

TEST_F(ItdmSharedCpt, FullBlockRefusesTheNextChannel)
{
    ASSERT_TRUE(ready());
    /* sixteen two-slot channels fill the 32 words */
    std::vector<ZV_handle> held;
    for (ZV_U16 k = 0; k < 16; k++) {
        // All sixteen name slots 0 and 1 of the same frame. Multiple mapping allows that as long
        // as their locations differ.
        held.push_back(live(true, config(2, 0, 0, static_cast<ZV_U16>(2 * k))));
        ASSERT_FALSE(ZV_ERROR_P(held.back())) << k;
    }
    EXPECT_EQ(32u, cpt_word(0, true) & 0x7Fu);
    const ZV_U32 before = tgu().host_commands().size();
    // The refusal comes before a command is sent, and location 40 stays free for the channel that
    // uses it below.
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ITDM_FREE_MTSM_ENTRY_WAS_NOT_FOUND), live(true, config(1, 0, 0, 40)));
    EXPECT_EQ(before, tgu().host_commands().size());
    EXPECT_EQ(16u, flow().map[0][0].tx_channels);
    /* a gap in the middle is found again */
    ASSERT_EQ(ZV_OK, gone(held[5]));
    // Channel 5 held words 10 and 11, the only free pair, so the new channel has to land there.
    const ZV_handle again = live(true, config(2, 0, 0, 40));
    ASSERT_FALSE(ZV_ERROR_P(again));
    EXPECT_EQ(0xC000u | 40u, mword(0, true, 10));
}

TEST_F(ItdmSharedCpt, MoveRefusalsLeaveEverythingInPlace)
{
    ASSERT_TRUE(ready());
    const ZV_handle a = live(true, config(2, 0, 0, 10));
    const ZV_handle b = live(true, config(2, 4, 0, 20));
    const ZV_handle c = live(true, config(1, 8, 1, 22));
    ASSERT_FALSE(ZV_ERROR_P(a) || ZV_ERROR_P(b) || ZV_ERROR_P(c));
    // Created but neither bound nor enabled, so it has no location in the flow's table to move
    // from.
    const ZV_handle idle = channel(1, config(1, 0, 0, 40));
    ASSERT_FALSE(ZV_ERROR_P(idle));
    const uintptr_t qat0 = qat(flow_);
    struct Case {
        const char *what;
        ZV_handle channel;
        ZV_U16 to;
        ZV_U32 error;
        std::function<void(bool)> around; /* true before the move, false after */
    } cases[] = {
        {"past the table", a, 511, ZV_ERR_ITDM_CHANNEL_LOCATION, nullptr},
        {"half on a channel, half free", a, 19, ZV_ERR_ITDM_CHANNEL_LOCATION, nullptr},
        {"across two channels", a, 21, ZV_ERR_ITDM_CHANNEL_LOCATION, nullptr},
        {"a channel that holds no place", idle, 50, ZV_ERR_ZDRV, nullptr},
        {"egress entry not ready", a, 20, ZV_ERR_ITDM_COMMAND_NOT_READY,
         [&](bool on) { zvl_be_store32(cmd(flow_) + 44, on ? 0u : kReady); }},
        {"previous reliable command pending", a, 20, ZV_ERR_ITDM_PREVIOUS_EGRESS_COMMAND_NOT_FINISHED,
         [&](bool on) {
             ZV_ch_trans_itdm m{};
             m.man_mode = on ? 1 : 0;
             // The pending bit is tried with the channel in this mode, and both are undone
             // afterwards so that the next move starts from the ordinary state.
             ASSERT_EQ(ZV_OK, ZV_ChannelModify(a, ZV_ITDM_CH_MOD_MAN_MODE, &m));
             zvl_be_store32(qat0, on ? zvl_be_load32(qat0) | 1u << 14 : zvl_be_load32(qat0) & ~(1u << 14));
         }},
    };
    for (const Case &k : cases) {
        const size_t commands = tgu().host_commands().size();
        if (k.around)
            k.around(true);
        EXPECT_EQ(ZV_STATUS_OF(k.error), move(k.channel, k.to)) << k.what;
        if (k.around)
            k.around(false);
        EXPECT_EQ(commands, tgu().host_commands().size()) << k.what;
        /* the channel that a refused move would have displaced is still there */
        EXPECT_EQ(b, flow().tx_channels[20]) << k.what;
        EXPECT_EQ(a, flow().tx_channels[10]) << k.what;
        EXPECT_EQ(2u, flow().map[0][0].tx_channels) << k.what;
    }
    /* a move by less than its width uses its own locations */
    ASSERT_EQ(ZV_OK, move(a, 11));
    EXPECT_EQ(ZVI_ITDM_FREE_LOCATION, flow().tx_channels[10]);
    EXPECT_EQ(a, flow().tx_channels[12]);
    // Operation 1, a plain move: overlapping its own location 11 does not count as displacing a
    // channel.
    EXPECT_EQ(0x20000000u, word(cmd(flow_), 10) & 0xE0000000u);
}

/* An added channel's MTSM entry is written without its in-use bit; the firmware sets it when it takes the
   add, and only then can the next add come (the entry's ready bit), so the next entry never lands on it. */
TEST_F(ItdmSharedCpt, AnAddedEntryIsInUseOnceTheFirmwareTakesIt)
{
    ASSERT_TRUE(ready());
    const ZV_handle a = live(true, config(1, 4, 0, 10));
    ASSERT_FALSE(ZV_ERROR_P(a));
    // The model firmware now answers only after a delay, which the 10 microsecond advances below
    // outlast. Until then the entry can be seen as the driver wrote it.
    tgu().command_entry().answer_after(5);
    const ZV_handle b = live(true, config(1, 9, 0, 20));
    ASSERT_FALSE(ZV_ERROR_P(b)) << std::hex << b;
    EXPECT_EQ(0x4000u | 4u << 9 | 10u, mword(0, true, 0)) << "the CPT's own channel is already carried";
    EXPECT_EQ(9u << 9 | 20u, mword(0, true, 1));
    // Built by hand because live() would delete the channel when the enable fails, and the same
    // channel is enabled again below.
    const ZV_handle c = channel(1, config(1, 12, 0, 30));
    ASSERT_FALSE(ZV_ERROR_P(c));
    ASSERT_EQ(ZV_OK, bind_tx(c, flow_));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ITDM_COMMAND_NOT_READY), ZV_ChannelEnable(c));
    chip.advance_us(10);
    EXPECT_EQ(0x4000u | 9u << 9 | 20u, mword(0, true, 1));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(c));
    EXPECT_EQ(12u << 9 | 30u, mword(0, true, 2));
    chip.advance_us(10);
    EXPECT_EQ(0x4000u | 12u << 9 | 30u, mword(0, true, 2));
    EXPECT_EQ(0u, mword(0, true, 3));
}

TEST_F(ItdmSharedCpt, MoveOntoAnotherChannelTakesItsPlaceAndHandle)
{
    ASSERT_TRUE(ready());
    const ZV_U32 index = zvi::handle_index(flow_);
    /* direct CPT: the channel's location moves in its word */
    const ZV_handle a = live(true, config(2, 3, 0, 10));
    ASSERT_FALSE(ZV_ERROR_P(a));
    ASSERT_EQ(ZV_OK, move(a, 100));
    EXPECT_EQ(0x20000000u, word(cmd(flow_), 10));
    EXPECT_EQ(index | 100u << 16, word(cmd(flow_), 12));
    EXPECT_EQ(2u | 100u << 7 | 3u << 26 | kWritten, cpt_word(0, true));
    EXPECT_EQ(2u | 100u << 7 | 3u << 26 | kWritten, word(cmd(flow_), 13));
    EXPECT_EQ(cmd_bus(10), tgu().host_commands().back().data);

    /* receive, reliable: onto a channel of the other frame, which goes */
    const ZV_handle r1 = live(false, config(2, 0, 0, 0, 1));
    ASSERT_FALSE(ZV_ERROR_P(r1));
    const uintptr_t fiwt3 = flow().ingress_fiwt + 12;
    // The driver's announcement leaves bit 26 set. The test plays the far end and clears it so
    // that the next reliable add can go out.
    zvl_be_store32(fiwt3, zvl_be_load32(fiwt3) & ~(1u << 26)); /* the far end took the add */
    const ZV_handle r2 = live(false, config(2, 5, 1, 8, 1));
    ASSERT_FALSE(ZV_ERROR_P(r2)) << std::hex << r2;
    /* a later CPT's add goes by the reliable channel alone: the firmware takes it */
    zvl_be_store32(fiwt3, zvl_be_load32(fiwt3) & ~(1u << 26));
    zvl_be_store32(cmd(flow_) + 12, word(cmd(flow_), 3) | kReady);
    EXPECT_EQ(10u, flow().rx_high_water);
    EXPECT_EQ(3u, flow().rx_cpt_ids);
    ASSERT_EQ(ZV_OK, move(r1, 8));
    const uintptr_t c = cmd(flow_);
    EXPECT_EQ(0x55u | 0x3000000u, word(c, 0));
    // The old location 0 is in the upper half and the new location 8 in the lower.
    EXPECT_EQ(0u << 16 | 8u, word(c, 1));
    EXPECT_EQ(0xB0000000u | 0u, word(c, 2));
    /* the used part now ends at 10 still, so word 6 and 7 carry no end */
    EXPECT_EQ(10u | 8u << 16 | 1u << 27, word(c, 4));
    EXPECT_EQ(0u, word(c, 5)); /* the displaced channel's CPT went free */
    EXPECT_EQ(0x55u << 8 | 1u << 3, word(c, 6));
    EXPECT_EQ(8u << 23 | 0u << 5 | 1u, word(c, 7));
    EXPECT_NE(0u, word(flow().ingress_fiwt, 3) & 1u << 26);
    EXPECT_EQ(r1, flow().rx_channels[8]);
    EXPECT_EQ(ZVI_ITDM_FREE_LOCATION, flow().rx_channels[0]);
    // Only id 0 remains: the displaced channel was the last on its CPT, so id 1 went back with it.
    EXPECT_EQ(1u, flow().rx_cpt_ids);
    EXPECT_EQ(ZVI_ITDM_NONE, flow().map[0][1].rx_cpt);
    EXPECT_EQ(1u, flow().rx_channel_count);
    EXPECT_EQ(0u, dev(4)->res.rx_channels[1]);
    /* the displaced channel's handle was given back */
    EXPECT_TRUE(ZV_ERROR_P(ZV_ChannelDelete(r2)));

    /* transmit in a shared CPT: onto its neighbour, leaving the CPT direct */
    const ZV_handle b = live(true, config(2, 7, 0, 40));
    ASSERT_FALSE(ZV_ERROR_P(b));
    ASSERT_EQ(ZV_OK, move(a, 40));
    EXPECT_EQ(0xA0000000u, word(cmd(flow_), 10) & 0xE0000000u);
    // Removing b makes the CPT direct while a is still at 100, and that is the word the command
    // carries. The table itself ends with location 40.
    const ZV_U32 direct = 2u | 100u << 7 | 3u << 26 | kWritten;
    EXPECT_EQ(direct, word(cmd(flow_), 13)); /* the word b left */
    EXPECT_EQ(2u | 40u << 7 | 3u << 26 | kWritten, cpt_word(0, true));
    EXPECT_EQ(1u, flow().map[0][0].tx_channels);
    EXPECT_EQ(1u, flow().tx_channel_count);
}

} // namespace
