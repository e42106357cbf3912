// Hardware resource allocation of the system commit on a chip after system
// init: the requests it files itself (host commands, calendar wheels, IMA,
// multilink PPP) and how it programs what they were granted, the failures
// of the grant passed through, and the order of its phases as the module
// records' hooks and the phase observer see it.
#define ZVI_SOURCE "../tests/resource/test_resource_allocate"
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/objects/zvi_objects_init.h"
#include "core/scheduler/zvi_sched.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_resource_allocate.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_brg.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "layer_2/atm/ima/zvi_ima.h"
#include "layer_2/packet/mlppp/zvi_mlppp.h"
#include "system/system_fixture.h"

namespace {

constexpr ZV_status resource_status_of(ZV_U32 code) { return ZV_STATUS_OF(code); }

constexpr ZV_U32 kUnset = 0xDEFACED4u; /* a TGU field nobody has set */

/* What the hooks of module records and the phase observer saw, in order. */
std::vector<std::string> events;
ZV_status hook_result = ZV_OK; /* returned by the recording hooks */

std::string phase_name(ZV_U32 phase)
{
    switch (phase) {
    case ZVI_ALLOC_AT_GRANT: return "[grant]";
    case ZVI_ALLOC_AT_PROGRAM: return "[program]";
    case ZVI_ALLOC_AT_FIFOS: return "[fifos]";
    case ZVI_ALLOC_AT_SERIALS: return "[serials]";
    }
    return "[?]";
}

void observe(ZV_U32, ZV_U32 phase) { events.push_back(phase_name(phase)); }

/* The control word the allocation builds: enable, mode, flag, ZMM field,
   source and program-counter entry. */
constexpr ZV_U32 control(ZV_U32 enable, ZV_U32 mode, ZV_U32 source, ZV_U32 flag, ZV_U32 zmm, ZV_U32 entry)
{
    return enable << 31 | mode << 29 | flag << 28 | (zmm * 4 + 3) << 20 | source << 16 | entry << 8;
}

class ResourceAllocate : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        events.clear();
        hook_result = ZV_OK;
        /* Interworking with nothing configured: the positions under test
           take TGUs and FIFOs of their own only. */
        iw_config_ = ZV_iw_global{};
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
        host_cmd_record = zvi::find<zvi::slot::HostCmd>(0);
        host_cmd()->tgu = kUnset;
        ZVI_HwResourceAllocateObserverSet(observe);
        raised().clear();
    }
    void TearDown() override
    {
        ZVI_HwResourceAllocateObserverSet(nullptr);
        /* Records the test installed go; the ones system init made stay. */
        for (ZV_U32 k : {ZVI_RES_MLPPP, ZVI_RES_IMA, ZVI_RES_GBOND, ZVI_RES_ROHC, ZVI_RES_SLOW_PRO_MANAGE,
                         ZVI_RES_POLICER, ZVI_RES_EFM_BONDING})
            ZVI_RegistryResourceEntryGet(0, k)->object = nullptr;
        zvi::install<zvi::slot::HostCmd>(ZVI_SITE, 0, host_cmd_record);
        sched()->groups = nullptr;
        mq()->groups = nullptr;
        SystemTest::TearDown();
    }

    static ZVI_tgu_registry &tgu() { return *zvi::find<zvi::slot::Tgu>(0); }
    static ZVI_brg_entry *brg() { return zvi::find<zvi::slot::Brg>(0); }
    static ZVI_host_cmd_record *host_cmd() { return zvi::find<zvi::slot::HostCmd>(0); }
    static ZVI_scheduler *sched() { return zvi::find<zvi::slot::Scheduler>(0); }
    static ZVI_scheduler *mq() { return zvi::find<zvi::slot::MqScheduler>(0); }
    static const ZVI_tgu_request &request(ZV_U32 i) { return tgu().request[i]; }
    static const ZVI_sa_registry *sa()
    {
        return static_cast<ZVI_sa_registry *>(ZVI_RegistryResourceEntryGet(0, ZVI_RES_SA)->object);
    }

    /* n wheel groups of `kind` with the given wheel identifiers, linked in
       order; each one wheel at a single rate, which the queueing row's wheel
       timing sizes when the commit has granted the group its TGU and BRG. */
    void wheels(std::vector<ZVI_cw_group> &list, size_t n, std::vector<ZV_U8> codes = {},
                ZV_U8 kind = ZVI_CW_KIND_ATM)
    {
        list.assign(n, ZVI_cw_group{});
        for (size_t i = 0; i < n; i++) {
            list[i].next = i + 1 < n ? &list[i + 1] : nullptr;
            list[i].kind = kind;
            list[i].count = 1;
            list[i].wheel[0] = 1;
            list[i].max_rate[0] = list[i].min_rate[0] = 100000;
            for (size_t s = 0; s < codes.size() && s < 4; s++)
                list[i].id[s] = codes[s];
        }
    }

    /* TGU t's program-counter profile (control bits 15-8); it must be the
       profile of TGU t's serial, 76 + t. */
    ZV_U32 profile_of(ZV_U32 t)
    {
        const ZV_U32 p = (tgu().entry[t].control >> 8) & 0xFF;
        EXPECT_EQ(76u + t, ZVI_HwSaProfilesMapEntryGet(sa(), p)) << "TGU " << t;
        return p;
    }

    ZVI_host_cmd_record *host_cmd_record = nullptr;
};

/* With nothing created the only request is the host command's: kind 3 for
   TGU 4, whose entry then starts entry point 18 on serial 80. */
TEST_F(ResourceAllocate, OnlyTheHostCommandWhenNothingIsCreated)
{
    ASSERT_EQ(ZV_OK, ZVI_HwResourceAllocate(0));

    ASSERT_EQ(1u, tgu().request_count);
    EXPECT_STREQ("host_cmd", request(0).name);
    EXPECT_EQ(3u, request(0).kind);
    EXPECT_EQ(4u, request(0).tgu);
    EXPECT_EQ(1u, request(0).granted);

    EXPECT_EQ(4u, host_cmd()->tgu);
    const ZVI_tgu_entry &e = tgu().entry[4];
    EXPECT_EQ(ZVI_TGU_OWNER_HOST_CMD, e.owner);
    EXPECT_EQ(0u, e.serial_id);
    EXPECT_EQ(0u, e.word1);
    const ZV_U32 p = profile_of(4);
    ZV_U32 installed = 0xFFFF;
    ASSERT_EQ(ZV_OK, ZVI_SaProfileIdGet(0, 18, 0, 1, nullptr, &installed));
    EXPECT_EQ(installed, p);
    /* Enable, bits 23-20, mode, flag and source 0; the serial allocation
       after it fills the low field. */
    EXPECT_EQ(0x80F00000u | p << 8, e.control & ~0xFFu);
    for (ZV_U32 t = 0; t < ZVI_TGU_COUNT; t++) {
        if (t != 4) {
            EXPECT_EQ(0u, tgu().entry[t].owner) << "TGU " << t;
        }
    }
    for (ZV_U32 b = 0; b < ZVI_BRG_COUNT; b++) {
        EXPECT_NE(ZVI_BRG_STATE_TIMING, brg()[b].state) << "BRG " << b;
    }
    EXPECT_EQ((std::vector<std::string>{"[grant]", "[program]", "[fifos]", "[serials]"}), events);
}

/* Through the whole commit the host-command TGU reaches the chip. */
TEST_F(ResourceAllocate, TheCommitWritesTheHostCommandTgu)
{
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(4u, host_cmd()->tgu);
    EXPECT_EQ(tgu().entry[4].control, chip.peek(zsim::REGISTERS, 0x6200 + 32 * 4 + 8));
}

/* Two scheduler wheel groups and one multi-queue group: "ecw", "ecw", "shaped ecw",
   each one TGU and one BRG, their owner codes from the wheel identifiers 0x80-0x87. */
TEST_F(ResourceAllocate, CalendarWheelsOfBothSchedulers)
{
    std::vector<ZVI_cw_group> system_wheels, mq_wheels;
    wheels(system_wheels, 2);
    system_wheels[0].id[0] = 0x80;
    system_wheels[0].id[1] = 0x83;
    system_wheels[0].id[2] = 0x88; /* outside 0x80-0x87: nothing */
    system_wheels[0].id[3] = 0x7F;
    system_wheels[1].id[2] = 0x87;
    wheels(mq_wheels, 1, {0x81, 0x81}, ZVI_CW_KIND_MQ);
    sched()->pkt_wheels = 1;
    sched()->groups = system_wheels.data();
    mq()->mq_wheels = 1;
    mq()->groups = mq_wheels.data();

    ASSERT_EQ(ZV_OK, ZVI_HwResourceAllocate(0));

    ASSERT_EQ(4u, tgu().request_count);
    const char *names[] = {"ecw", "ecw", "shaped ecw"};
    const ZVI_cw_group *wheel[] = {&system_wheels[0], &system_wheels[1], &mq_wheels[0]};
    const ZV_U32 owner[] = {0x900, 0x8000, 0x200};
    std::vector<ZV_U32> tgus;
    for (ZV_U32 i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const ZVI_tgu_request &q = request(i + 1);
        EXPECT_STREQ(names[i], q.name);
        EXPECT_EQ(1u, q.kind);
        ASSERT_EQ(1u, q.granted);
        EXPECT_EQ(q.tgu, wheel[i]->tgu);
        EXPECT_EQ(q.brg, wheel[i]->brg);
        EXPECT_EQ(owner[i], tgu().entry[q.tgu].owner);
        EXPECT_EQ(ZVI_BRG_STATE_TIMING, brg()[q.brg].state);
        /* The wheel timing ran on what was granted: the group is sized and
           its BRG paces it. */
        EXPECT_NE(0u, wheel[i]->slot_rate);
        EXPECT_NE(0u, brg()[q.brg].divisor);
        EXPECT_NE(4u, q.tgu);
        tgus.push_back(q.tgu);
    }
    EXPECT_NE(tgus[0], tgus[1]);
    EXPECT_NE(tgus[1], tgus[2]);
    EXPECT_NE(wheel[0]->brg, wheel[1]->brg);
}

/* Which wheels-present bytes make groups count. */
TEST_F(ResourceAllocate, OnlyActiveSchedulersFileWheels)
{
    struct Case {
        ZV_U32 asu, psu, enable, requests;
    } cases[] = {{0, 0, 0, 1}, {1, 0, 0, 3}, {0, 1, 0, 3}, {2, 2, 0, 1}, {0, 0, 1, 3}, {1, 0, 1, 5}, {0, 0, 2, 1}};
    std::vector<ZVI_cw_group> system_wheels, mq_wheels;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.asu << "/" << c.psu << "/" << c.enable);
        wheels(system_wheels, 2);
        wheels(mq_wheels, 2, {}, ZVI_CW_KIND_MQ);
        sched()->atm_wheels = (ZV_U8)c.asu;
        sched()->pkt_wheels = (ZV_U8)c.psu;
        sched()->groups = system_wheels.data();
        mq()->mq_wheels = (ZV_U8)c.enable;
        mq()->groups = mq_wheels.data();
        for (ZVI_tgu_entry &e : tgu().entry)
            e = ZVI_tgu_entry{};
        for (ZV_U32 b = 0; b < ZVI_BRG_COUNT; b++)
            if (brg()[b].state == ZVI_BRG_STATE_TIMING)
                brg()[b].state = 0;
        ASSERT_EQ(ZV_OK, ZVI_HwResourceAllocate(0));
        EXPECT_EQ(c.requests, tgu().request_count);
    }
}

/* IMA: two TGUs and one BRG; the BRG paces both with the system's divisor,
   the first TGU runs entry point 28, the second 27. */
TEST_F(ResourceAllocate, ImaSystem)
{
    ZVI_ima_system system{};
    ZVI_ima_head &ima = system.head;
    ima.port_interface = 2;
    ima.brg_divisor = 0x1234;
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Ima>(ZVI_SITE, 0, &system));

    ASSERT_EQ(ZV_OK, ZVI_HwResourceAllocate(0));

    ASSERT_EQ(2u, tgu().request_count);
    const ZVI_tgu_request &q = request(1);
    EXPECT_STREQ("ima", q.name);
    EXPECT_EQ(2u, q.kind);
    ASSERT_EQ(1u, q.granted);
    EXPECT_EQ(q.tgu, ima.tgu);
    EXPECT_EQ(q.tgu2, ima.tgu2);
    EXPECT_EQ(q.brg, ima.brg);
    EXPECT_EQ(0x80001234u, brg()[q.brg].divisor);
    EXPECT_EQ(ZVI_BRG_STATE_TIMING, brg()[q.brg].state);

    const struct {
        ZV_U32 t, owner;
    } expected[] = {{q.tgu, 3}, {q.tgu2, 2}};
    for (const auto &x : expected) {
        SCOPED_TRACE(x.t);
        const ZVI_tgu_entry &e = tgu().entry[x.t];
        EXPECT_EQ(x.owner, e.owner);
        EXPECT_EQ(8u << 19, e.word1); /* 4 x UPI port 2 */
        const ZV_U32 p = profile_of(x.t);
        EXPECT_EQ(ZVI_TguTcr2SerialId(p), e.serial_id);
        EXPECT_EQ(control(0, 2, q.brg, 1, 2, p), e.control & ~0xFFu);
    }
    EXPECT_NE(profile_of(q.tgu), profile_of(q.tgu2));
}

/* With sixteen requests filed (the host command and fifteen wheels) the IMA
   request finds the table full; the grant never runs. */
TEST_F(ResourceAllocate, FullRequestTableRefusesImaBeforeTheGrant)
{
    std::vector<ZVI_cw_group> list;
    wheels(list, 15);
    sched()->atm_wheels = 1;
    sched()->groups = list.data();
    ZVI_ima_system ima{};
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Ima>(ZVI_SITE, 0, &ima));

    EXPECT_EQ(resource_status_of(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS), ZVI_HwResourceAllocate(0));
    EXPECT_EQ(16u, tgu().request_count);
    EXPECT_TRUE(events.empty());
    for (ZV_U32 r = 0; r < 16; r++)
        EXPECT_EQ(0u, request(r).granted);
    EXPECT_EQ(kUnset, host_cmd()->tgu);

    /* Sixteen wheels: the last wheel finds it full. */
    wheels(list, 16);
    sched()->groups = list.data();
    zvi::install<zvi::slot::Ima>(ZVI_SITE, 0, nullptr);
    EXPECT_EQ(resource_status_of(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS), ZVI_HwResourceAllocate(0));
    EXPECT_TRUE(events.empty());
}

/* Multilink PPP: the request kind follows the bus of virtual bus 19. */
TEST_F(ResourceAllocate, MultilinkPppReceiveTgu)
{
    struct Case {
        ZV_U32 bus;
        ZV_status status;
        ZV_U32 kind;
    } cases[] = {{0, ZV_OK, 7}, {1, ZV_OK, 8}, {2, ZV_OK, 4}, {3, ZV_OK, 5},
                 {5, resource_status_of(ZV_ERR_BAD_BUS_NUMBER), 0}};
    ZVI_mp_system system{};
    ZVI_mp_head &mp = system.head;
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Mlppp>(ZVI_SITE, 0, &system));
    ZVI_memory_map *map = ZVI_MemoryMapGet(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bus);
        mp = ZVI_mp_head{kUnset, 0};
        for (ZVI_tgu_entry &e : tgu().entry)
            e = ZVI_tgu_entry{};
        ZVI_MemorySetBusOfVirtualBus(map, 19, c.bus);
        events.clear();
        ASSERT_EQ(c.status, ZVI_HwResourceAllocate(0));
        if (c.status != ZV_OK) {
            EXPECT_EQ(1u, tgu().request_count); /* nothing filed */
            EXPECT_TRUE(events.empty());
            EXPECT_EQ(kUnset, mp.tgu);
            continue;
        }
        ASSERT_EQ(2u, tgu().request_count);
        const ZVI_tgu_request &q = request(1);
        EXPECT_STREQ("mp_rx", q.name);
        EXPECT_EQ(c.kind, q.kind);
        ASSERT_EQ(1u, q.granted);
        EXPECT_EQ(q.tgu, mp.tgu);
        const ZVI_tgu_entry &e = tgu().entry[q.tgu];
        EXPECT_EQ(4u, e.owner);
        EXPECT_EQ(0x600000u, e.word1);
        const ZV_U32 p = profile_of(q.tgu);
        EXPECT_EQ(ZVI_TguTcr2SerialId(p), e.serial_id);
        /* The receive FIFO: the thread reads it through the multiplexer, enabled. */
        ZV_U32 mux = 0;
        ASSERT_EQ(ZV_OK, ZVI_HwTguBusFifoRmux(q.tgu, c.bus, mp.rx_fifo, &mux));
        EXPECT_EQ(control(1, 2, mux, 1, 2, p), e.control & ~0xFFu);
    }
}

/* A failing grant is returned unchanged, and nothing is programmed. */
TEST_F(ResourceAllocate, GrantFailuresPassThrough)
{
    struct Case {
        const char *what;
        ZV_U32 wheels;
        void (*prepare)(ZVI_tgu_registry &, ZVI_brg_entry *);
        ZV_U32 code;
    } cases[] = {
        {"TGU 4 already owned", 0, [](ZVI_tgu_registry &t, ZVI_brg_entry *) { t.entry[4].owner = 1; },
         ZV_ERR_ALLOCATING_FIXED_TGU},
        {"more wheels than BRGs", 15, [](ZVI_tgu_registry &, ZVI_brg_entry *) {}, ZV_ERR_ALLOCATION_INSUFFICIENT_BRGS},
        {"every BRG in use", 1,
         [](ZVI_tgu_registry &, ZVI_brg_entry *b) {
             for (ZV_U32 i = 0; i < ZVI_BRG_COUNT; i++)
                 b[i].state = 1;
         },
         ZV_ERR_ALLOCATION_INSUFFICIENT_BRGS},
        {"every other TGU owned", 1,
         [](ZVI_tgu_registry &t, ZVI_brg_entry *) {
             for (ZV_U32 i = 0; i < ZVI_TGU_COUNT; i++)
                 if (i != 4)
                     t.entry[i].owner = 1;
         },
         ZV_ERR_TGU_UNAVAILABLE},
    };
    std::vector<ZVI_cw_group> list;
    sched()->atm_wheels = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (ZVI_tgu_entry &e : tgu().entry)
            e = ZVI_tgu_entry{};
        for (ZV_U32 b = 0; b < ZVI_BRG_COUNT; b++)
            brg()[b].state = 0;
        c.prepare(tgu(), brg());
        wheels(list, c.wheels);
        sched()->groups = c.wheels ? list.data() : nullptr;
        host_cmd()->tgu = kUnset;
        events.clear();
        raised().clear();

        EXPECT_EQ(resource_status_of(c.code), ZVI_HwResourceAllocate(0));
        EXPECT_EQ((std::vector<std::string>{"[grant]"}), events);
        EXPECT_EQ(kUnset, host_cmd()->tgu);
        ASSERT_EQ(1u, raised().size()); /* raised once, where it was found */
        EXPECT_EQ(c.code, raised()[0].code);
    }
}

/* ---- module operation records and the order of the phases ---------------------- */

/* Each hook records its name, and whether the host command had been granted
   and programmed when it ran. */
std::string state_tag()
{
    const auto &t = *zvi::find<zvi::slot::Tgu>(0);
    const auto *h = zvi::find<zvi::slot::HostCmd>(0);
    if (!t.request[0].granted)
        return "";
    return h->tgu == 4 ? "+" : "~";
}
template <int N> ZV_status chip_hook(ZVI_alloc_context *)
{
    events.push_back("c" + std::to_string(N) + state_tag());
    return ZV_OK;
}
template <int N> ZV_status tgu_hook(ZVI_alloc_context *a)
{
    events.push_back("t" + std::to_string(N) + (a->tgu ? "" : "!") + state_tag());
    return ZV_OK;
}
template <int N> ZV_status grant_hook(ZVI_alloc_context *a)
{
    events.push_back("g" + std::to_string(N) + (a->tgu && a->brg ? "" : "!") + state_tag());
    return hook_result;
}
ZV_status policer_hook(ZVI_alloc_context *a, ZV_U32 phase)
{
    if (phase == 0)
        a->word.policer = 0x5A;
    events.push_back("policer" + std::to_string(phase) + (a->word.policer == 0x5A ? "" : "!") + state_tag());
    return ZV_OK;
}
template <int N> ZV_status rohc_hook(ZVI_alloc_context *a)
{
    events.push_back("rohc" + std::to_string(N) + (a->memory ? "" : "!") + state_tag());
    return ZV_OK;
}

TEST_F(ResourceAllocate, HooksOfModuleRecordsRunInTheirPhases)
{
    ZVI_gbond_ops gbond{};
    gbond.rx_fifos = chip_hook<1>;
    gbond.request = tgu_hook<2>;
    gbond.program = grant_hook<3>;
    ZVI_efm_bonding_ops efm{};
    efm.rx_fifos = chip_hook<12>;
    efm.request = tgu_hook<13>;
    efm.program = grant_hook<14>;
    ZVI_slow_protocol_ops slow{};
    slow.request = tgu_hook<22>;
    slow.program = grant_hook<21>;
    ZVI_policer_ops policer{nullptr, policer_hook};
    ZVI_rohc_ops rohc{nullptr, rohc_hook<3>, rohc_hook<4>};
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Gbond>(ZVI_SITE, 0, &gbond));
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::EfmBonding>(ZVI_SITE, 0, &efm));
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::SlowProManage>(ZVI_SITE, 0, &slow));
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::PolicerHead>(ZVI_SITE, 0, &policer));
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::RohcHead>(ZVI_SITE, 0, &rohc));

    ASSERT_EQ(ZV_OK, ZVI_HwResourceAllocate(0));
    /* Requests before the grant, programming after it (with the host command
       already programmed), then the FIFOs, the serials last. */
    const std::vector<std::string> expected = {"c1",      "t2",      "c12",   "t13",   "t22",
                                               "policer0", "rohc3",  "[grant]", "[program]", "policer1+",
                                               "g3+",     "g14+",    "g21+",  "rohc4+", "[fifos]",
                                               "[serials]"};
    EXPECT_EQ(expected, events);

    /* A programming hook's failure ends the allocation unchanged. */
    events.clear();
    for (ZVI_tgu_entry &e : tgu().entry) /* the TGUs of the first run are free again */
        e = ZVI_tgu_entry{};
    hook_result = resource_status_of(1234);
    EXPECT_EQ(resource_status_of(1234), ZVI_HwResourceAllocate(0));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ("g3+", events.back());
}

/* A module record without the slot it must have is refused where it is
   called: the policer's before any grant. */
TEST_F(ResourceAllocate, ModuleRecordWithoutItsHook)
{
    ZVI_policer_ops policer{};
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::PolicerHead>(ZVI_SITE, 0, &policer));
    EXPECT_EQ(resource_status_of(ZV_ERR_ZDRV), ZVI_HwResourceAllocate(0));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(0u, request(0).granted);

    /* A slow-protocol record's slots are optional. */
    zvi::install<zvi::slot::PolicerHead>(ZVI_SITE, 0, nullptr);
    ZVI_slow_protocol_ops slow{};
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::SlowProManage>(ZVI_SITE, 0, &slow));
    EXPECT_EQ(ZV_OK, ZVI_HwResourceAllocate(0));
}

/* Without the host-command record there is nowhere to put its TGU. */
TEST_F(ResourceAllocate, MissingRecords)
{
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::HostCmd>(ZVI_SITE, 0, nullptr));
    EXPECT_EQ(resource_status_of(ZV_ERR_ZDRV), ZVI_HwResourceAllocate(0));
    EXPECT_TRUE(events.empty());
    zvi::install<zvi::slot::HostCmd>(ZVI_SITE, 0, host_cmd_record);

    EXPECT_EQ(resource_status_of(ZV_ERR_ZDRV), ZVI_HwResourceAllocate(1)); /* no such chip */
}

} // namespace
