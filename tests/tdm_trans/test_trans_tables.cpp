// The tables of transparent devices: slot pools, the slot map against a
// reference mapper, the CAS table against a first-fit model, and the CAS
// frames of the public API.
#include <algorithm>
#include <array>
#include <random>

#include "trans_fixture.h"

#include "hardware/zelvane3/zvi_hw_ta.h"
#include "layer_2/trans/zvi_trans_pwe3.h"

namespace {

TEST(TransPools, NumberAcrossMultiframesAndRefuseForeignNumbers)
{
    ZVI_trans_tsat_pool pools[4] = {};
    ASSERT_EQ(ZV_OK, ZVI_TransTsatsInit(pools, 0, 4));
    // Numbering carries on across pools: pool 0 owns 0 to 3, so pool 1 owns 4 to 9. Draining both
    // in turn must give 0 to 9 with no gap or repeat.
    ASSERT_EQ(ZV_OK, ZVI_TransTsatsInit(pools, 1, 6));
    std::vector<ZV_U32> got;
    for (ZV_U32 m : {0u, 1u})
        for (ZV_U32 k = 0, n = 0; k < pools[m].count; k++) {
            ASSERT_EQ(ZV_OK, ZVI_TransTsatGet(&pools[m], &n));
            got.push_back(n);
        }
    EXPECT_EQ((std::vector<ZV_U32>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), got);
    ZV_U32 n = 0;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NO_FREE_CHANNEL), ZVI_TransTsatGet(&pools[0], &n));
    // Both numbers are foreign to pool 1: 3 belongs to pool 0, and 10 is one past pool 1's last
    // number, 9.
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_CHANNEL_FREE), ZVI_TransTsatFree(&pools[1], 3));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_CHANNEL_FREE), ZVI_TransTsatFree(&pools[1], 10));
    // Pool 1 is fully taken at this point, so 6 is its single free number and the next get has to
    // return it.
    ASSERT_EQ(ZV_OK, ZVI_TransTsatFree(&pools[1], 6));
    ASSERT_EQ(ZV_OK, ZVI_TransTsatGet(&pools[1], &n));
    EXPECT_EQ(6u, n) << "the lowest free entry";
    // Pools 2 and 3 were never initialised and are still zero, so the loop also covers releasing
    // an untouched pool.
    for (ZV_U32 m = 0; m < 4; m++)
        ZVI_TransTsatsFree(pools, m);
}

/* Nodes {first slot, slots, offset}, chained in slot order. */
struct Nodes {
    std::vector<ZVI_tmr_info> v;
    // The randomised test starts from an empty object, fills v itself and links the nodes by hand.
    Nodes() = default;
    explicit Nodes(std::initializer_list<std::array<ZV_U32, 3>> list)
    {
        ZV_U32 k = 0;
        // A node stores its slot count less one: {8, 4, 4} becomes position 8, count 3, offset 4
        // and covers slots 8 to 11.
        for (const auto &n : list)
            v.push_back(ZVI_tmr_info{k++, n[1] - 1, 0, n[2], n[0], nullptr});
        // Linking waits until v has its final size, because push_back may move the elements and
        // leave earlier pointers dangling. For the same reason v must not grow afterwards, and a
        // copied Nodes would still point into the original's vector.
        for (size_t i = 0; i + 1 < v.size(); i++)
            v[i].next = &v[i + 1];
    }
    ZVI_tmr_info *head() { return v.empty() ? nullptr : &v[0]; }
};

TEST(TransSlotMap, WorkedCasesAndRefusals)
{
    Nodes d({{0, 4, 0}, {8, 4, 4}});
    ZVI_tmr_info *out[32] = {};
    ZV_U32 count = 0, map = 0;
    const ZV_U32 slots[] = {9, 1, 2};
    // Slot 9 is one into the second node, so its position is 9 - 8 + 4 = 5, which is bit
    // 0x04000000. Slots 1 and 2 give 0x40000000 and 0x20000000, and the sum is 0x64000000. The
    // nodes come back in chain order although slot 9 was asked for first.
    ASSERT_EQ(ZV_OK, ZVI_MapSlotsToReg(d.head(), 3, slots, out, &count, &map));
    EXPECT_EQ(0x64000000u, map);
    EXPECT_EQ(2u, count);
    EXPECT_EQ(&d.v[0], out[0]);
    EXPECT_EQ(&d.v[1], out[1]);
    EXPECT_EQ(9u, slots[0]) << "the caller's slots are not sorted in place";

    // Slots 3 and 35 fall in different groups of 32, slot 6 lies in the gap between the nodes (0
    // to 3 and 8 to 11), and 33 slots are more than a 32-bit map can hold.
    const ZV_U32 split[] = {3, 35}, missing[] = {6}, many[33] = {};
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_CH_SLOTS_NOT_IN_ONE_FRAME), ZVI_MapSlotsToReg(d.head(), 2, split, out, &count, &map));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_SLOTS_ALLOCATION), ZVI_MapSlotsToReg(d.head(), 1, missing, out, &count, &map));
    // The marker value 77 shows whether the oversized request touches its outputs before it is
    // refused.
    count = 77, map = 77;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_SLOTS_ALLOCATION), ZVI_MapSlotsToReg(d.head(), 33, many, out, &count, &map));
    EXPECT_EQ(77u, count) << "nothing written";
    EXPECT_EQ(77u, map);
    ASSERT_EQ(ZV_OK, ZVI_MapSlotsToReg(d.head(), 0, nullptr, out, &count, &map));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(0u, map);
}

/* The reference: each slot finds the node that holds it; the bit is its
   position among the device's slots (offset + distance into the node). */
TEST(TransSlotMap, AgreesWithAReferenceMapper)
{
    // A fixed seed makes a failing round repeatable; the round number is printed with each check.
    std::mt19937 rng(67);
    for (int round = 0; round < 300; round++) {
        /* a line of up to 8 entries of 1-8 slots, some of them the device's */
        std::vector<std::array<ZV_U32, 3>> nodes;
        ZV_U32 line = 0, offset = 0;
        const int entries = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < entries; e++) {
            const ZV_U32 size = 1 + rng() % 8;
            // About a third of the entries are left out of the chain. They advance line but not
            // offset, so owned entries of 3 and 4 slots around a foreign one of 2 become {0, 3, 0}
            // and {5, 4, 3}, and slot 6 maps to position 6 - 5 + 3 = 4.
            if (rng() % 3 != 0) {
                nodes.push_back({line, size, offset & 31});
                offset += size;
            }
            line += size;
        }
        if (nodes.empty())
            continue;
        Nodes d;
        for (const auto &n : nodes)
            d.v.push_back(ZVI_tmr_info{static_cast<ZV_U32>(d.v.size()), n[1] - 1, 0, n[2], n[0], nullptr});
        for (size_t i = 0; i + 1 < d.v.size(); i++)
            d.v[i].next = &d.v[i + 1];
        std::vector<ZV_U32> slots;
        // The line can reach 64 slots, but requests stay below 32 so that the one-frame rule never
        // decides the result.
        for (ZV_U32 s = 0; s < std::min<ZV_U32>(line, 32); s++)
            if (rng() % 2)
                slots.push_back(s);
        std::shuffle(slots.begin(), slots.end(), rng);

        bool ok = true;
        ZV_U32 want = 0;
        std::vector<const ZVI_tmr_info *> want_nodes;
        for (ZV_U32 s : slots) {
            const ZVI_tmr_info *holder = nullptr;
            // Entries do not overlap, so at most one node matches. A slot from a foreign entry
            // matches none, and that alone makes the whole request fail.
            for (const auto &n : d.v)
                if (s >= n.position && s <= n.position + n.count)
                    holder = &n;
            if (!holder) {
                ok = false;
                break;
            }
            want |= 0x80000000u >> ((s - holder->position + holder->offset) & 31);
            if (std::find(want_nodes.begin(), want_nodes.end(), holder) == want_nodes.end())
                want_nodes.push_back(holder);
        }
        // The pointers all point into one vector, so sorting them restores chain order after the
        // shuffle, the order the mapper must report.
        std::sort(want_nodes.begin(), want_nodes.end());
        ZVI_tmr_info *out[32] = {};
        ZV_U32 count = 0, map = 0;
        const ZV_status s = ZVI_MapSlotsToReg(d.head(), static_cast<ZV_U32>(slots.size()), slots.data(), out, &count, &map);
        if (!ok) {
            EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_SLOTS_ALLOCATION), s) << round;
            continue;
        }
        ASSERT_EQ(ZV_OK, s) << round;
        EXPECT_EQ(want, map) << round;
        std::vector<const ZVI_tmr_info *> got(out, out + count);
        EXPECT_EQ(want_nodes, got) << round;
    }
}

/* First-fit model of a 32-position occupancy map. */
struct CasModel {
    std::array<bool, 32> used{};
    // Takes the lowest run of r free positions and returns its start, or -1 with nothing changed.
    // Runs do not wrap past 31. With only 3 and 4 used, r = 3 gives 0 and r = 4 gives 5.
    int set(int r)
    {
        for (int start = 0; start + r <= 32; start++)
            if (std::none_of(used.begin() + start, used.begin() + start + r, [](bool b) { return b; })) {
                std::fill(used.begin() + start, used.begin() + start + r, true);
                return start;
            }
        return -1;
    }
};

class TransCasTable : public ::testing::Test {
protected:
    // Block 0 is backed by ordinary memory in the fixture, so the bytes the table writes can be
    // read straight back. The other block addresses stay zero.
    void SetUp() override { table.block[0] = reinterpret_cast<uintptr_t>(block.data()); }
    std::vector<ZV_U8> bytes(ZV_U32 from, ZV_U32 n) const
    {
        std::vector<ZV_U8> v;
        for (ZV_U32 k = 0; k < n; k++)
            v.push_back(zvl_be_load8(table.block[0] + from + k));
        return v;
    }
    alignas(8) std::array<ZV_U8, 64> block{};
    ZVI_cas_table table{};
};

TEST_F(TransCasTable, WorkedBytesAndClear)
{
    ZV_U32 at = 99;
    ASSERT_EQ(ZV_OK, ZVI_CasTableEntrySet(&table, 0, 1, 0xE0000000u, &at));
    EXPECT_EQ(0u, at);
    // The low bits carry slots 0, 1 and 2, all three bytes have 0x80 set, and the last one adds
    // 0x40: 0x80 + 0x40 + 2 = 0xC2.
    EXPECT_EQ((std::vector<ZV_U8>{0x80, 0x81, 0xC2}), bytes(0, 3));
    ASSERT_EQ(ZV_OK, ZVI_CasTableEntrySet(&table, 0, 2, 0x0C000000u, &at)); /* slots 4, 5 */
    EXPECT_EQ(3u, at);
    EXPECT_EQ((std::vector<ZV_U8>{0x02, 0xC2}), bytes(3, 2));
    // Naming the start position releases the whole three-slot run, while the neighbour at 3 and 4
    // stays occupied.
    ASSERT_EQ(ZV_OK, ZVI_CasTableEntryClear(&table, 0, 0));
    EXPECT_EQ((std::array<ZV_U8, 5>{0, 0, 0, 1, 1}), (std::array<ZV_U8, 5>{table.used[0][0], table.used[0][1],
                                                                            table.used[0][2], table.used[0][3],
                                                                            table.used[0][4]}));
    ASSERT_EQ(ZV_OK, ZVI_CasTableEntrySet(&table, 0, 0, 0x00000007u, &at));
    EXPECT_EQ(0u, at) << "a three-slot channel reuses the freed run";
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZVI_CasTableEntrySet(&table, 1, 0, 1, &at)) << "no block laid out";
}

TEST_F(TransCasTable, AgreesWithFirstFit)
{
    std::mt19937 rng(1305);
    CasModel model;
    std::vector<std::pair<ZV_U32, int>> runs; /* start, length */
    for (int step = 0; step < 400; step++) {
        if (!runs.empty() && rng() % 3 == 0) {
            const size_t i = rng() % runs.size();
            // A run is released by its start alone; the table has to know its length, whereas the
            // model takes it from runs.
            ASSERT_EQ(ZV_OK, ZVI_CasTableEntryClear(&table, 0, runs[i].first));
            std::fill(model.used.begin() + runs[i].first, model.used.begin() + runs[i].first + runs[i].second, false);
            runs.erase(runs.begin() + static_cast<long>(i));
            continue;
        }
        const int r = 1 + static_cast<int>(rng() % 8);
        ZV_U32 map = 0;
        for (int k = 0; k < r; k++)
            map |= 0x80000000u >> k;
        ZV_U32 at = 0;
        // The model must take each step together with the table. When nothing fits it stays
        // unchanged, so skipping the rest of the step keeps both in line.
        const int want = model.set(r);
        const ZV_status s = ZVI_CasTableEntrySet(&table, 0, 1, map, &at);
        if (want < 0) {
            EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CAS_SLOTS_OVERFLOW), s) << step;
            continue;
        }
        ASSERT_EQ(ZV_OK, s) << step;
        EXPECT_EQ(static_cast<ZV_U32>(want), at) << step;
        runs.emplace_back(at, r);
        // Comparing the full occupancy after each successful set also exposes an earlier clear
        // that released too much or too little.
        for (ZV_U32 p = 0; p < 32; p++)
            ASSERT_EQ(model.used[p] ? 1 : 0, table.used[0][p]) << step << " position " << p;
    }
}

TEST_F(TransCasTable, ThirtyTwoSlotsFitOnce)
{
    ZV_U32 at = 0;
    ASSERT_EQ(ZV_OK, ZVI_CasTableEntrySet(&table, 0, 0, 0xFFFFFFFFu, &at));
    // With 0 as the third argument the last byte is 0x40 plus slot 31, without the 0x80 seen in
    // the worked case.
    EXPECT_EQ(0x40 | 31, bytes(31, 1)[0]);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CAS_SLOTS_OVERFLOW), ZVI_CasTableEntrySet(&table, 0, 0, 0x80000000u, &at));
}

class TransCasFrameTest : public TransTest {};

TEST_F(TransCasFrameTest, PseudowireFramesReadBackAndBoundsHold)
{
    ASSERT_TRUE(up());
    ASSERT_TRUE(port(5, 4, 4, 4, 4, 0, 1));
    ZV_device_tdm_trans c = ces(17, {{0, 7}});
    ASSERT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, ZVI_DEV_TRANS, &c));
    std::array<ZV_U8, 32> frame{}, back{};
    // The device exists but is not committed yet, and until then a read is refused.
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_CasFrameRead(handle(5), 0, 0, 0, back.data()));
    ASSERT_TRUE(commit());
    /* the pseudowire area: one 64-byte block per covered port, all ones */
    ASSERT_EQ(ZV_OK, ZV_CasFrameRead(handle(5), 1, 0, 0, back.data()));
    EXPECT_EQ(0xFF, back[0]);
    // The values run from 0 to 93, so none is truncated and each position differs; a shifted or
    // swapped byte would show.
    for (ZV_U32 k = 0; k < 32; k++)
        frame[k] = static_cast<ZV_U8>(k * 3);
    ASSERT_EQ(ZV_OK, ZV_CasFrameWrite(handle(5), 1, 0, 0, frame.data()));
    ASSERT_EQ(ZV_OK, ZV_CasFrameRead(handle(5), 1, 0, 0, back.data()));
    EXPECT_EQ(frame, back);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZV_CasFrameRead(handle(5), 2, 0, 0, back.data())) << "beyond the area";
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZV_CasFrameRead(handle(5), 0, 1, 0, back.data()));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZV_CasFrameWrite(handle(5), 0, 0, 0, nullptr));
    /* the firmware's view: base 115 names the area, and the device's CAS entry is its line's block there */
    const ZV_U32 base = ZVI_TaResBGet(zvi::find<zvi::slot::Ta>(0), 115) & ~7u;
    ASSERT_NE(0u, base);
    // Index 1 in the calls above is the second 64-byte block, hence base + 64.
    EXPECT_EQ(base + 64u, ZVI_TdiTransDpsCasEntryGet(0, 1287 + 5));
    // Reading through the host mapping bypasses the frame calls, so this proves the written bytes
    // landed at that address and not merely that write and read agree.
    for (ZV_U32 k = 0; k < 32; k++)
        ASSERT_EQ(frame[k], zvl_be_load8(ZVI_get_host_from_zelbus(0, 6, base) + 64 + k)) << k;
}

} // namespace
