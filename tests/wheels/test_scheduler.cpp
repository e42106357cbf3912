// The system scheduler: how ZV_SysSchedulerCreate groups a wheel list, the
// wheel timing of ZVI_CwConfig, the descriptor table and wheels of the
// commit, the enables, and what the resource allocation and the serial
// arbiter read of the groups.
#define ZVI_SOURCE "../tests/wheels/test_scheduler"
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/scheduler/zvi_sched.h"
#include "core/system/zvi_module_records.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_resource_allocate.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_brg.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "system/system_fixture.h"
#include "zdrv_host_cmd.h"
#include "zdrv_scheduler.h"

namespace {

// Drives the wheel scheduler through its stages and checks the records, TGU and BRG entries and
// chip words each stage leaves behind. ZV_SysSchedulerCreate turns a list closed by an end entry
// into linked groups, with multi-queue wheels on a second scheduler record. Timing tests then hand
// out TGU and BRG numbers with grant() and call ZVI_CwConfig directly, while the SchedulerCommit
// tests let commit() allocate and lay out the descriptor table. The fixture pins the system clock,
// because the expected divisors and rates depend on it. Refusals are checked both for the status
// returned and, in several tests, for the earlier state being kept.
constexpr ZV_status scheduler_status_of(ZV_U32 code) { return ZV_STATUS_OF(code); }
constexpr ZV_U32 kSchedulerClock = 400000000u;

using W = ZV_calendar_wheel;
// Closes a wheel list. Lists have no separate length argument, so each one that is meant to be
// accepted must finish with this entry.
constexpr W kEnd{ZV_CW_TYPE_END, 0, 0, 0};
// The four builders differ only in the wheel type. Their arguments are the identifier, the minimum
// rate and the maximum rate, in that order.
constexpr W atm(ZV_U8 id, ZV_U32 min, ZV_U32 max) { return W{ZV_CW_TYPE_ATM, id, min, max}; }
constexpr W pkt(ZV_U8 id, ZV_U32 min, ZV_U32 max) { return W{ZV_CW_TYPE_PACKET, id, min, max}; }
constexpr W ces(ZV_U8 id, ZV_U32 min, ZV_U32 max) { return W{ZV_CW_TYPE_PKT_CES, id, min, max}; }
constexpr W mqw(ZV_U8 id, ZV_U32 min, ZV_U32 max) { return W{ZV_CW_TYPE_MQ, id, min, max}; }
/* bridgedemo's one packet wheel */
constexpr W kBridgedemo = pkt(128, 10000000, 100000000);

/* A group as a line: kind, first index, wheel count, identifiers, CES flag. */
struct G {
    // first is the group's first system index. The per-wheel arrays of a group are indexed by
    // system index, not from the group's own start: a one-wheel group with first 2 has its slot
    // count in slots[2].
    ZV_U8 kind, first, count;
    std::vector<ZV_U8> ids;
    ZV_U32 ces;
    bool operator==(const G &) const = default;
};
// Lets a failed comparison print readable groups. The byte fields are cast to int because a ZV_U8
// would otherwise be streamed as a character.
std::ostream &operator<<(std::ostream &o, const G &g)
{
    o << "{kind " << int(g.kind) << " first " << int(g.first) << " n " << int(g.count) << " ids";
    for (ZV_U8 i : g.ids)
        o << " " << int(i);
    return o << " ces " << g.ces << "}";
}

// Flattens the linked list into values that can be compared with a table. The scan covers all
// system indices and skips empty wheel entries, so ids holds only the group's own wheels, in index
// order. A null scheduler is not accepted, but one without groups gives an empty vector.
std::vector<G> groups_of(const ZVI_scheduler *s)
{
    std::vector<G> out;
    for (const ZVI_cw_group *g = s->groups; g; g = g->next) {
        G x{g->kind, g->first, g->count, {}, g->ces};
        for (ZV_U32 i = 0; i < ZVI_CW_WHEELS; i++)
            if (g->wheel[i])
                x.ids.push_back(g->id[i]);
        out.push_back(x);
    }
    return out;
}

class Scheduler : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
        // The clock is saved before it is replaced, and the fixed 400 MHz makes the timing results
        // the same whatever clock the initialised system had.
        saved_clock_ = ZVI_RegistryGlobalLockGet()->system_clock;
        ZVI_RegistryGlobalLockGet()->system_clock = kSchedulerClock;
        // Tests count the errors they provoke, so anything recorded during initialisation is
        // dropped first.
        raised().clear();
    }
    void TearDown() override
    {
        // Googletest runs TearDown even after a fatal failure in SetUp, so the registry is looked
        // up again and checked. The clock has to go back before the base class tears the system
        // down.
        if (ZVI_RegistryGlobalLockGet())
            ZVI_RegistryGlobalLockGet()->system_clock = saved_clock_;
        SystemTest::TearDown();
    }
    static ZVI_scheduler *sched() { return zvi::find<zvi::slot::Scheduler>(0); }
    static ZVI_scheduler *mq() { return zvi::find<zvi::slot::MqScheduler>(0); }
    static ZVI_tgu_registry &tgu() { return *zvi::find<zvi::slot::Tgu>(0); }
    static ZVI_brg_entry *brg() { return zvi::find<zvi::slot::Brg>(0); }

    /* Gives the groups of a scheduler TGUs and BRGs as the allocation would. */
    static void grant(ZVI_scheduler *s, ZV_U32 tgu0 = 8, ZV_U32 brg0 = 2)
    {
        for (ZVI_cw_group *g = s->groups; g; g = g->next) {
            g->tgu = tgu0++;
            g->brg = brg0++;
        }
    }

    ZV_U32 saved_clock_ = 0;
};

/* ---- grouping ----------------------------------------------------------------------- */

TEST_F(Scheduler, GroupingTable)
{
    // Each case gives the groups in list order, the kind at each of the four system indices (0 for
    // unused) and the two presence flags. Wheels share a group when their maximum rates match,
    // even if the minimum rates differ, and three such wheels split into 2 + 1. The kind with more
    // wheels takes the lower indices.
    struct Case {
        const char *what;
        std::vector<W> list;
        std::vector<G> groups;
        std::vector<ZV_U8> kinds;
        ZV_U8 atm_flag, pkt_flag;
    } cases[] = {
        {"bridgedemo", {kBridgedemo}, {{2, 0, 1, {128}, 0}}, {2, 0, 0, 0}, 0, 1},
        {"two ATM, one packet: ATM first",
         {pkt(1, 10, 1000), atm(2, 10, 100), atm(3, 10, 200)},
         {{1, 0, 1, {2}, 0}, {1, 1, 1, {3}, 0}, {2, 2, 1, {1}, 0}},
         {1, 1, 2, 0},
         1,
         1},
        {"one ATM, two packet: packet first",
         {atm(1, 10, 100), pkt(2, 10, 1000), pkt(3, 10, 2000)},
         {{2, 0, 1, {2}, 0}, {2, 1, 1, {3}, 0}, {1, 2, 1, {1}, 0}},
         {2, 2, 1, 0},
         1,
         1},
        {"tie: ATM first", {pkt(1, 10, 1000), atm(2, 10, 100)}, {{1, 0, 1, {2}, 0}, {2, 1, 1, {1}, 0}}, {1, 2, 0, 0}, 1, 1},
        {"three packet wheels of one rate: 2 + 1",
         {pkt(4, 10, 1000), pkt(5, 20, 1000), pkt(6, 30, 1000)},
         {{2, 0, 2, {4, 5}, 0}, {2, 2, 1, {6}, 0}},
         {2, 2, 2, 0},
         0,
         1},
        {"three ATM wheels of one rate: 2 + 1",
         {atm(4, 10, 1000), atm(5, 20, 1000), atm(6, 30, 1000)},
         {{1, 0, 2, {4, 5}, 0}, {1, 2, 1, {6}, 0}},
         {1, 1, 1, 0},
         1,
         0},
        {"four of one rate: one group",
         {atm(1, 10, 9), atm(2, 10, 9), atm(3, 10, 9), atm(4, 10, 9)},
         {{1, 0, 4, {1, 2, 3, 4}, 0}},
         {1, 1, 1, 1},
         1,
         0},
        /* a CES wheel never lands in a plain packet group of the same rate */
        {"packet and CES of one rate",
         {pkt(1, 10, 1000), pkt(2, 10, 1000), pkt(3, 10, 1000), ces(9, 10, 1000)},
         {{2, 0, 2, {1, 2}, 0}, {2, 2, 1, {9}, 1}, {2, 3, 1, {3}, 0}},
         {2, 2, 2, 2},
         0,
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The case is const and its list has no end entry, so a copy is completed here. Every pass
        // creates over the groups of the previous one, which also shows that a new list replaces
        // the old groups.
        std::vector<W> list = c.list;
        list.push_back(kEnd);
        ASSERT_EQ(ZV_OK, ZV_SysSchedulerCreate(0, list.data()));
        EXPECT_EQ(c.groups, groups_of(sched()));
        EXPECT_EQ(c.kinds, std::vector<ZV_U8>(sched()->kind, sched()->kind + 4));
        EXPECT_EQ(c.atm_flag, sched()->atm_wheels);
        EXPECT_EQ(c.pkt_flag, sched()->pkt_wheels);
        // A CES block must be present exactly when the CES flag is set, so both a missing block
        // and a superfluous one fail.
        for (const ZVI_cw_group *g = sched()->groups; g; g = g->next)
            EXPECT_EQ(g->ces == 1, g->ces_block != nullptr);
    }
    EXPECT_TRUE(raised().empty());
}

TEST_F(Scheduler, MultiQueueWheelsGoToTheirOwnRecord)
{
    // The multi-queue wheels surround the packet wheel on purpose: their position in the list must
    // not affect the packet group. Wheels 1 and 2 share the maximum rate 50 and form one group.
    // Wheel 3 starts at index 2 of the multi-queue record's own numbering.
    const W list[] = {mqw(1, 5, 50), kBridgedemo, mqw(2, 6, 50), mqw(3, 7, 60), kEnd};
    ASSERT_EQ(ZV_OK, ZV_SysSchedulerCreate(0, list));
    EXPECT_EQ((std::vector<G>{{2, 0, 1, {128}, 0}}), groups_of(sched()));
    EXPECT_EQ((std::vector<G>{{3, 0, 2, {1, 2}, 0}, {3, 2, 1, {3}, 0}}), groups_of(mq()));
    EXPECT_EQ(1u, mq()->mq_wheels);
    EXPECT_EQ(0u, sched()->mq_wheels);
}

TEST_F(Scheduler, RefusedLists)
{
    // These lists are passed on as they stand, so each carries its own end entry where it is meant
    // to have one. Identifiers must be unique across both schedulers: an ATM wheel 7 and a
    // multi-queue wheel 7 collide.
    struct Case {
        const char *what;
        std::vector<W> list;
    } cases[] = {
        {"empty", {kEnd}},
        {"five non-MQ wheels", {atm(1, 1, 2), atm(2, 1, 3), atm(3, 1, 4), atm(4, 1, 5), pkt(5, 1, 6), kEnd}},
        {"only MQ wheels", {mqw(1, 1, 2), kEnd}},
        {"identifier 7 twice", {atm(7, 1, 2), mqw(7, 1, 2), kEnd}},
        {"five MQ wheels", {atm(1, 1, 2), mqw(2, 1, 2), mqw(3, 1, 2), mqw(4, 1, 2), mqw(5, 1, 2), mqw(6, 1, 2), kEnd}},
        {"minimum rate 0", {atm(1, 0, 2), kEnd}},
        {"maximum rate 0", {pkt(1, 1, 0), kEnd}},
        {"MQ rate 0", {atm(1, 1, 2), mqw(2, 0, 2), kEnd}},
        /* nine entries and no end marker within them: nothing read beyond */
        {"no end marker", std::vector<W>(9, atm(1, 1, 2))},
    };
    // A valid list comes first so that both records hold groups a refused call could damage.
    // Comparing the group pointers afterwards shows that neither record was rebuilt.
    const W good[] = {kBridgedemo, mqw(1, 1, 2), kEnd};
    ASSERT_EQ(ZV_OK, ZV_SysSchedulerCreate(0, good));
    const ZVI_cw_group *before = sched()->groups, *mq_before = mq()->groups;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        raised().clear();
        EXPECT_EQ(scheduler_status_of(ZV_ERR_CONFIG), ZV_SysSchedulerCreate(0, c.list.data()));
        // Exactly one error per refused list: the check that fails reports it and no caller adds a
        // second.
        ASSERT_EQ(1u, raised().size());
        /* the earlier groups stay */
        EXPECT_EQ(before, sched()->groups);
        EXPECT_EQ(mq_before, mq()->groups);
    }
    EXPECT_EQ(scheduler_status_of(ZV_ERR_CONFIG), ZV_SysSchedulerCreate(0, nullptr));
    EXPECT_EQ(scheduler_status_of(ZV_ERR_ZELVANE), ZV_SysSchedulerCreate(3, good));
}

TEST_F(Scheduler, OnlyBetweenDriverInitAndCommit)
{
    const W list[] = {kBridgedemo, kEnd};
    sched()->max_sdu = 2048;
    ASSERT_TRUE(commit()) << std::hex << status();
    // The same kind of list is accepted before the commit in other tests, so the registry state is
    // the only reason for the refusal.
    EXPECT_EQ(scheduler_status_of(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_SysSchedulerCreate(0, list));
}

/* ---- lookups and small services -------------------------------------------------------- */

TEST_F(Scheduler, LookupsOfTheRateLayers)
{
    ZVI_cw_group *g = nullptr;
    ZV_U32 index = 9;
    // The scheduler record already exists after driver initialisation, but a lookup before any
    // list was created reports "not initialized", which is distinct from the "not found" for an
    // unknown identifier.
    EXPECT_EQ(scheduler_status_of(ZV_ERR_SCHED_NOT_INITIALIZED), ZVI_FindPSUSchedCW(0, 128, &g, &index));

    // Two packet wheels outnumber the single ATM wheel, so they take indices 0 and 1 as one group
    // and the ATM wheel moves to index 2. The lookups below rely on that order, not on the order
    // of the list.
    const W list[] = {atm(1, 10, 100), pkt(2, 20, 1000), pkt(3, 30, 1000), kEnd};
    ASSERT_EQ(ZV_OK, ZV_SysSchedulerCreate(0, list));
    ASSERT_EQ(ZV_OK, ZVI_FindPSUSchedCW(0, 3, &g, &index));
    EXPECT_EQ(1u, index);
    EXPECT_EQ(sched()->groups, g);
    EXPECT_EQ(scheduler_status_of(ZV_ERR_CW_NOT_FOUND), ZVI_FindPSUSchedCW(0, 4, &g, &index));

    ZV_U32 lo = 0, hi = 0;
    ASSERT_EQ(ZV_OK, ZVI_FindMinMaxRate(sched(), 2, ZVI_CW_KIND_ATM, &lo, &hi));
    EXPECT_EQ(10u, lo);
    EXPECT_EQ(100u, hi);
    // Index 2 exists but belongs to an ATM wheel. The kind has to match as well as the index.
    EXPECT_EQ(scheduler_status_of(ZV_ERR_CW_NOT_FOUND), ZVI_FindMinMaxRate(sched(), 2, ZVI_CW_KIND_PACKET, &lo, &hi));

    sched()->groups->slot_rate = 77;
    // All 32 bits are set so that a sign extension or leftover upper bits in the 64-bit result
    // would show.
    sched()->groups->fine_rate = 0xFFFFFFFFu;
    sched()->groups->slots[1] = 64;
    ZV_U32 rate = 0, slots = 0;
    ZV_U64 fine = 0;
    ASSERT_EQ(ZV_OK, ZVI_FindSchedRate(sched(), 1, ZVI_CW_KIND_PACKET, &rate, &fine, &slots));
    EXPECT_EQ(77u, rate);
    EXPECT_EQ(0xFFFFFFFFull, fine); /* high word 0 */
    EXPECT_EQ(64u, slots);
}

TEST_F(Scheduler, CdvtAndSlowProtocolStatistics)
{
    ZV_feature_asu_cdvt cdvt{1};
    EXPECT_EQ(ZV_OK, ZV_FeatureInit(0, 18, &cdvt));
    EXPECT_EQ(1u, sched()->cdvt_mode);
    cdvt.mode = 2;
    // A refused mode must leave the stored one alone, and the accepted mode has to be in both
    // scheduler records.
    EXPECT_EQ(scheduler_status_of(ZV_ERR_CONFIG), ZV_FeatureInit(0, 18, &cdvt));
    EXPECT_EQ(1u, sched()->cdvt_mode);
    EXPECT_EQ(1u, mq()->cdvt_mode);

    int stats = 0;
    EXPECT_EQ(ZV_OK, ZV_SysSlowProManageStatistics(0, &stats)); /* no module: nothing to ask */
    // Static, because the lambda below can become a plain function pointer only if it captures
    // nothing. It is reset separately since a static keeps its value when the test is repeated in
    // one process.
    static int *seen;
    seen = nullptr;
    ZVI_slow_protocol_ops slow{};
    slow.statistics = [](ZV_U32, void *s) -> ZV_status {
        seen = static_cast<int *>(s);
        return ZV_STATUS_OF(ZV_ERR_STATISTICS);
    };
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::SlowProManage>(ZVI_SITE, 0, &slow));
    // The module's own status comes back unchanged, and the caller's pointer reaches it as given.
    EXPECT_EQ(scheduler_status_of(ZV_ERR_STATISTICS), ZV_SysSlowProManageStatistics(0, &stats));
    EXPECT_EQ(&stats, seen);
    // The operations are a local of this test, so the slot is emptied before they go out of scope.
    zvi::install<zvi::slot::SlowProManage>(ZVI_SITE, 0, nullptr);
}

/* ---- timing ---------------------------------------------------------------------------- */

/* The worked example: one packet wheel, 10-100 Mbit/s, SDU 2048, 400 MHz. */
TEST_F(Scheduler, PacketWheelTiming)
{
    const W list[] = {kBridgedemo, kEnd};
    ASSERT_EQ(ZV_OK, ZV_SysSchedulerCreate(0, list));
    grant(sched());
    // A packet group needs the largest SDU, which is still unset here. The refusal does not spoil
    // the group: the same call succeeds once max_sdu is filled in.
    EXPECT_EQ(scheduler_status_of(ZV_ERR_PSU_REQUIRES_SCHEDULED_PKT_DEVICE), ZVI_CwConfig(0, 1));
    sched()->max_sdu = 2048;
    ASSERT_EQ(ZV_OK, ZVI_CwConfig(0, 1));
    const ZVI_cw_group &g = *sched()->groups;
    EXPECT_EQ(32752u, brg()[g.brg].divisor);
    // The two rates round in opposite directions. 400000000 / 32752 is just under 12213; rounded
    // up, 12213 * 512 gives 6253056, and rounded down, 12212 * 16384 (the bits of a 2048-byte SDU)
    // gives 200081408.
    EXPECT_EQ(6253056u, g.slot_rate);
    EXPECT_EQ(200081408u, g.fine_rate);
    EXPECT_EQ(32u, g.slots[0]);
    // In the control word, bit 31 starts the TGU, bits 30-29 hold the mode, bit 28 is set for a
    // group of several wheels and bits 19-16 name the BRG.
    const ZVI_tgu_entry &e = tgu().entry[g.tgu];
    EXPECT_EQ(0u, e.serial_id); /* first index 0, one wheel */
    EXPECT_EQ(ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 14), e.word1);
    /* mode 2, the BRG as source, one wheel: no flag */
    EXPECT_EQ(2u, (e.control >> 29) & 3);
    EXPECT_EQ(g.brg, (e.control >> 16) & 0xF);
    EXPECT_EQ(0u, (e.control >> 28) & 1);
}

TEST_F(Scheduler, TooManySlots)
{
    /* 16,385 slots: a packet group fails, an ATM group is widened so that
       its slowest wheel gets 16,384. */
    const W p[] = {pkt(1, 869, 227777756), kEnd};
    ASSERT_EQ(ZV_OK, ZV_SysSchedulerCreate(0, p));
    grant(sched());
    sched()->max_sdu = 64;
    EXPECT_EQ(scheduler_status_of(ZV_ERR_CW_RANGE_TOO_WIDE), ZVI_CwConfig(0, 1));
    // The rate is changed in the group itself, so its TGU and BRG stay valid and no new list is
    // needed. Raising the minimum by one is enough to get back under the limit.
    sched()->groups->min_rate[0] = 870; /* 16,366: rounded up to 16,384 */
    ASSERT_EQ(ZV_OK, ZVI_CwConfig(0, 1));
    EXPECT_EQ(16384u, sched()->groups->slots[0]);

    const W a[] = {atm(1, 39, 638055), atm(2, 20000, 638055), kEnd};
    ASSERT_EQ(ZV_OK, ZV_SysSchedulerCreate(0, a));
    grant(sched());
    ASSERT_EQ(ZV_OK, ZVI_CwConfig(0, 1));
    const ZVI_cw_group &g = *sched()->groups;
    ASSERT_EQ(2u, g.count);
    EXPECT_EQ(16384u, g.slots[0]);
    // 2 * 16384 * 39 is 1277952, which goes into 400000000 313 times. The slowest wheel thus
    // determines the divisor of the whole group.
    EXPECT_EQ(400000000u / (2 * 16384 * 39), brg()[g.brg].divisor);
    const ZV_U32 v = brg()[g.brg].divisor;
    // Slots per second, rounded up: 400000000 / 626 gives 638978.
    const ZV_U32 b = (kSchedulerClock + 2 * v - 1) / (2 * v);
    EXPECT_EQ(b, g.slot_rate);
    // The faster wheel needs 638978 / 20000 slots, rounded up to 32. That is already a power of
    // two, so it stays 32; any other count would go up to the next one.
    ZV_U32 need = (b + 19999) / 20000, pow2 = 1;
    while (pow2 < need)
        pow2 <<= 1;
    EXPECT_EQ(pow2, g.slots[1]);
    // The fine rate works in 32nds of a slot and rounds the clock division down first: 400000000 /
    // 313 is 1277955, times 32 plus 1, halved, is 20447280.
    EXPECT_EQ((1 + (kSchedulerClock / v) * 32) / 2, g.fine_rate);
    EXPECT_EQ(0x100u, tgu().entry[g.tgu].serial_id); /* two wheels from index 0 */
    EXPECT_EQ(1u, (tgu().entry[g.tgu].control >> 28) & 1);
    // ATM groups take their bus from virtual bus 10, whereas the packet group in PacketWheelTiming
    // uses 14.
    EXPECT_EQ(ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 10), tgu().entry[g.tgu].word1);
}

TEST_F(Scheduler, TguRegisterZeroWords)
{
    /* groups of 1, 2 and 4 wheels in one scheduler are impossible (4 wheels
       at most): two lists */
    const W a[] = {atm(1, 10, 100), atm(2, 10, 100), atm(3, 10, 900), kEnd};
    ASSERT_EQ(ZV_OK, ZV_SysSchedulerCreate(0, a));
    grant(sched());
    ASSERT_EQ(ZV_OK, ZVI_CwConfig(0, 1));
    const ZVI_cw_group *g = sched()->groups;
    // The word holds the wheel count less one in the second byte and the first index in the low
    // byte: two wheels from index 0 give 0x100, and one wheel at index 2 gives 2.
    EXPECT_EQ(0x100u, tgu().entry[g->tgu].serial_id);
    EXPECT_EQ(2u, tgu().entry[g->next->tgu].serial_id);

    const W b[] = {atm(1, 10, 100), atm(2, 10, 100), atm(3, 10, 100), atm(4, 10, 100), kEnd};
    ASSERT_EQ(ZV_OK, ZV_SysSchedulerCreate(0, b));
    // Different numbers from the first list, so the entry read below cannot still hold a word
    // written for that list.
    grant(sched(), 12, 6);
    ASSERT_EQ(ZV_OK, ZVI_CwConfig(0, 1));
    EXPECT_EQ(0x300u, tgu().entry[12].serial_id);
}

TEST_F(Scheduler, CesGroupWithoutTheCesModuleIsRefused)
{
    const W list[] = {ces(1, 10000, 1000000), kEnd};
    ASSERT_EQ(ZV_OK, ZV_SysSchedulerCreate(0, list));
    grant(sched());
    // A CES group counts as packet kind, so the SDU is set to keep a missing one from being the
    // cause of the refusal.
    sched()->max_sdu = 64;
    EXPECT_EQ(scheduler_status_of(ZV_ERR_CES_SHAPING_CLOCK_REC_REGISTRY_FOR_QBX_UNDEFINED), ZVI_CwConfig(0, 1));
    EXPECT_EQ("ZVI_CesShapingCWConfig", raised().last().function);
}

/* ---- the commit -------------------------------------------------------------------------- */

class SchedulerCommit : public Scheduler {
protected:
    ZV_U32 table() { return sched()->table; }
    // Reads a word of the descriptor table from chip memory. Descriptors are 16 bytes each; the
    // four system wheels come first and the multi-queue wheels follow from byte 64. It is
    // meaningful only after a commit that had groups.
    ZV_U32 desc(ZV_U32 byte) { return chip_word(2, table() + byte); }
};

TEST_F(SchedulerCommit, WheelsAndRequestsOfBothSchedulers)
{
    // Wheels 0x80 and 2 share a maximum rate and form one group at indices 0 and 1, while 0x83
    // sits alone at index 2. The multi-queue wheel has the first index of its own scheduler.
    const W list[] = {atm(0x80, 400, 100000), atm(2, 800, 100000), atm(0x83, 400, 900000), mqw(0x81, 4000, 50000),
                      kEnd};
    ASSERT_EQ(ZV_OK, ZV_SysSchedulerCreate(0, list));
    ASSERT_TRUE(commit()) << std::hex << status();

    /* one request per group, the owner bits from identifiers 0x80-0x87 */
    const ZVI_tgu_registry &t = tgu();
    std::vector<std::string> names;
    for (ZV_U32 r = 0; r < t.request_count; r++)
        names.push_back(t.request[r].name);
    EXPECT_EQ(2, std::count(names.begin(), names.end(), "ecw"));
    EXPECT_EQ(1, std::count(names.begin(), names.end(), "shaped ecw"));
    const ZVI_cw_group *g0 = sched()->groups, *g1 = g0->next, *m0 = mq()->groups;
    // Identifier 0x80 + n sets bit 8 + n: 0x80 gives 0x100, 0x81 gives 0x200 and 0x83 gives 0x800.
    // Wheel 2 shares the first group but lies outside that range and adds no bit.
    EXPECT_EQ(0x100u, t.entry[g0->tgu].owner);
    EXPECT_EQ(0x800u, t.entry[g1->tgu].owner);
    EXPECT_EQ(0x200u, t.entry[m0->tgu].owner);

    /* TA base 225, descriptors of system indices 0-2 and MQ index 0 */
    EXPECT_EQ(table(), ZVI_TaResBGet(zvi::find<zvi::slot::Ta>(0), 225) & ~0x1Fu); /* the commit adds the bus code */
    EXPECT_EQ(0u, table() % 32);
    struct {
        ZV_U32 byte, slots;
    } wheels[] = {{0, g0->slots[0]}, {16, g0->slots[1]}, {32, g1->slots[2]}, {64, m0->slots[0]}};
    for (const auto &w : wheels) {
        SCOPED_TRACE(w.byte);
        EXPECT_EQ(0u, desc(w.byte));
        EXPECT_EQ(0u, desc(w.byte + 4));
        EXPECT_NE(0u, desc(w.byte + 8));
        EXPECT_EQ(0u, desc(w.byte + 8) % 32);
        // The descriptor stores the last slot number, not the count, so a wheel of 32 slots reads
        // 31.
        EXPECT_EQ(w.slots - 1, desc(w.byte + 12));
        // Slots are 4 bytes wide. Reading the final one catches a wheel that was cleared only part
        // of the way.
        EXPECT_EQ(0u, chip_word(9, desc(w.byte + 8) + 4 * (w.slots - 1))); /* cleared */
    }
    EXPECT_EQ(0u, desc(48 + 8)); /* index 3 unused */
    // Wheels of one group share a TGU but must have separate slot memory.
    EXPECT_NE(desc(8), desc(24));
}

TEST_F(SchedulerCommit, EnablesStartOnlyAfterTheCommit)
{
    const W list[] = {atm(1, 400, 100000), kBridgedemo, mqw(2, 4000, 50000), kEnd};
    ASSERT_EQ(ZV_OK, ZV_SysSchedulerCreate(0, list));
    /* After driver init, before the commit: accepted, and nothing starts. */
    EXPECT_EQ(ZV_OK, ZV_SysAsuEnable(0));
    EXPECT_EQ(ZV_OK, ZV_SysPsuEnable(0));
    EXPECT_EQ(ZV_OK, ZV_SysIwMQShapingEnable(0));
    sched()->max_sdu = 2048; /* a scheduled packet device's SDU */
    ASSERT_TRUE(commit()) << std::hex << status();
    // Finds a group by kind so that the test does not depend on which kind was placed first. It
    // returns null when there is none, hence the assertions before use.
    const auto of_kind = [](ZV_U8 kind) {
        const ZVI_cw_group *x = sched()->groups;
        while (x && x->kind != kind)
            x = x->next;
        return x;
    };
    ASSERT_NE(nullptr, of_kind(ZVI_CW_KIND_ATM));
    const ZVI_cw_group &g = *of_kind(ZVI_CW_KIND_ATM), &m = *mq()->groups;
    // The BRG registers are consecutive 4-byte words from 0xC200, so BRG 2 is at 0xC208.
    const ZV_U32 brg_reg = 0xC200 + 4 * g.brg, mq_reg = 0xC200 + 4 * m.brg;
    // The commit does not replay the early enable calls; each one has to be made again afterwards.
    EXPECT_EQ(0u, tgu().entry[g.tgu].control >> 31);

    ASSERT_EQ(ZV_OK, ZV_SysAsuEnable(0));
    EXPECT_EQ(1u, tgu().entry[g.tgu].control >> 31);
    // Enabling writes the stored divisor together with the start bit, bit 31, in a single register
    // word.
    EXPECT_EQ(0x80000000u | brg()[g.brg].divisor, chip.peek(zsim::REGISTERS, brg_reg));
    EXPECT_EQ(0u, chip.peek(zsim::REGISTERS, mq_reg) >> 31); /* the MQ group waits for its own enable */
    EXPECT_EQ(0u, tgu().entry[m.tgu].control >> 31);

    ASSERT_EQ(ZV_OK, ZV_SysIwMQShapingEnable(0));
    EXPECT_EQ(1u, chip.peek(zsim::REGISTERS, mq_reg) >> 31);
    EXPECT_EQ(1u, tgu().entry[m.tgu].control >> 31);

    /* The packet group waits for the PSU enable alone. */
    const ZVI_cw_group *p = of_kind(ZVI_CW_KIND_PACKET);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0u, tgu().entry[p->tgu].control >> 31);
    ASSERT_EQ(ZV_OK, ZV_SysPsuEnable(0));
    EXPECT_EQ(1u, tgu().entry[p->tgu].control >> 31);
    EXPECT_EQ(1u, chip.peek(zsim::REGISTERS, 0xC200 + 4 * p->brg) >> 31);
}

TEST_F(SchedulerCommit, RoundingModeByHostCommand)
{
    ASSERT_TRUE(commit()) << std::hex << status();
    ZV_cmd_sched_rounding r{1};
    EXPECT_EQ(ZV_OK, ZV_HostCommand(ZV_CMD_SCHED_ROUNDING, &r));
    EXPECT_EQ(1u, ZVI_RegistryGlobalLockGet()->rate_rounding);
    r.mode = 2;
    EXPECT_EQ(scheduler_status_of(ZV_ERR_CONFIG), ZV_HostCommand(ZV_CMD_SCHED_ROUNDING, &r));
    // The refused value 2 must not overwrite the mode accepted before it.
    EXPECT_EQ(1u, ZVI_RegistryGlobalLockGet()->rate_rounding);
}

TEST_F(SchedulerCommit, WithoutGroupsNothingIsLaidOut)
{
    // Creating a list is optional: a commit without one succeeds and must leave both the table
    // address and TA base 225 unset.
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(0u, sched()->table);
    EXPECT_EQ(ZVI_TA_BASE_UNSET(225), ZVI_TaResBGet(zvi::find<zvi::slot::Ta>(0), 225));
}

} // namespace
