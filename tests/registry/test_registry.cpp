// The registry: the public-call guard by life-cycle state, handles, the
// accessors' refusals by class, chip and index, error spaces and event
// callbacks.
#define ZVI_SOURCE "../tests/registry/test_registry"
#include <cstdlib>
#include <cstring>
#include <functional>

#include "core/scheduler/zvi_sched.h"
#include "core/zvi_timing.h"
#include "core/zvi_registry_call.h"
#include "driver_fixture.h"

namespace {

// Unlike a fixture that starts the driver in SetUp, this one leaves ZV_DriverInit to each test,
// because several of them first check what is refused while no driver exists.
class Registry : public DriverTest {};

constexpr ZV_status registry_status_of(ZV_U32 code) { return ZV_STATUS_OF(code); }

TEST_F(Registry, GuardFollowsTheStateAndAlwaysFreesTheLock)
{
    using zvi::Phase;
    /* Before any init: refused from the state word alone, no lock touched. */
    {
        zvi::RegistryCall call(ZVI_SITE, Phase::Initialised);
        EXPECT_FALSE(call);
        EXPECT_EQ(registry_status_of(ZV_ERR_INCORRECT_REGISTRY_STATE), call.status());
    }
    // No poll of semaphore 4 shows that the refusal came before any attempt to take the lock, not
    // after a take and a release.
    EXPECT_EQ(0u, semaphores().polls(4));
    // ASSERT rather than EXPECT, because the next lines read raised()[0].
    ASSERT_EQ(1u, raised().size());
    EXPECT_EQ("../tests/registry/test_registry", raised()[0].file);
    // TestBody is the function the test framework generates for a TEST_F, so this and the file
    // check show that the error carries the place where the call was made.
    EXPECT_EQ("TestBody", raised()[0].function);

    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    struct Case {
        ZV_U32 state;
        bool initialised, after_init, before_commit, after_commit;
    };
    // Each row gives the answer expected for the four phases in one state. After a commit both
    // AfterDriverInit and AfterSysCommit hold, while after a failed commit only Initialised is
    // still accepted.
    const Case cases[] = {
        {ZVI_STATE_DRIVER_INIT, true, true, true, false},
        {ZVI_STATE_SYS_COMMIT, true, true, false, true},
        {ZVI_STATE_COMMIT_FAILED, true, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        // The state word is set directly, so the guard is tested in the committed and failed
        // states without running a commit.
        ZVI_RegistryGlobalLockStateSet(c.state);
        const std::pair<Phase, bool> phases[] = {{Phase::Initialised, c.initialised},
                                                 {Phase::AfterDriverInit, c.after_init},
                                                 {Phase::BeforeSysCommit, c.before_commit},
                                                 {Phase::AfterSysCommit, c.after_commit}};
        for (auto [phase, ok] : phases) {
            {
                // The inner scope ends the guard's life before lock_free() is asked. The same
                // check covers refused calls, which must not leave the lock taken either.
                zvi::RegistryCall call(ZVI_SITE, phase);
                EXPECT_EQ(ok, static_cast<bool>(call));
                EXPECT_EQ(ok, semaphores().held(4)); /* held exactly while it answers true */
                EXPECT_EQ(ok ? ZV_status{ZV_OK} : registry_status_of(ZV_ERR_INCORRECT_REGISTRY_STATE), call.status());
            }
            EXPECT_TRUE(lock_free());
        }
    }
    // The loop ends in ZVI_STATE_COMMIT_FAILED, where BeforeSysCommit is refused and the worker
    // below would not run.
    ZVI_RegistryGlobalLockStateSet(ZVI_STATE_DRIVER_INIT);

    /* The worker form: the worker's status comes back after the release. */
    bool held_inside = false;
    // The flag starts false and is set only inside the worker, so it proves that the worker ran,
    // held semaphore 4 and was given the one registry. Its error status must come back unchanged.
    EXPECT_EQ(registry_status_of(ZV_ERR_ZDRV), zvi::RegistryCall::run(ZVI_SITE, Phase::BeforeSysCommit, [&](ZVI_registry &r) {
                  held_inside = semaphores().held(4) && &r == &reg();
                  return ZVI_ERROR(ZV_ERR_ZDRV);
              }));
    EXPECT_TRUE(held_inside);
    EXPECT_TRUE(lock_free());
}

TEST_F(Registry, ChipAtOrAboveTheCountIsRefusedFirst)
{
    /* Before init there is no chip at all. */
    EXPECT_EQ(registry_status_of(ZV_ERR_ZELVANE), zvi::chip_check(ZVI_SITE, 0));
    {
        // Both the chip and the state are wrong here, and the chip error is the one reported.
        zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, 0);
        EXPECT_EQ(registry_status_of(ZV_ERR_ZELVANE), call.status());
    }
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    // After a commit, BeforeSysCommit would be refused for the state as well. With one chip, chip
    // 1 is out of range, so getting ZV_ERR_ZELVANE shows which test comes first.
    ZVI_RegistryGlobalLockStateSet(ZVI_STATE_SYS_COMMIT);
    {
        /* The chip is refused before the state is looked at. */
        zvi::RegistryCall call(ZVI_SITE, zvi::Phase::BeforeSysCommit, 1);
        EXPECT_EQ(registry_status_of(ZV_ERR_ZELVANE), call.status());
    }
    {
        zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, 0);
        EXPECT_TRUE(call);
    }
    EXPECT_TRUE(lock_free());
    ZVI_RegistryGlobalLockStateSet(ZVI_STATE_DRIVER_INIT);
}

TEST_F(Registry, LockRefusedByThePlatformIsReportedAndNotHeld)
{
    /* Nothing mapped: the platform has no register base for the semaphore. */
    zvi::RegistryLock lock(ZVI_SITE);
    EXPECT_FALSE(lock);
    EXPECT_EQ(registry_status_of(ZV_ERR_LOCK), lock.status());
    // A failed attempt must not leave the caller marked as the holder, or later code would act as
    // if it had the lock.
    EXPECT_FALSE(ZVI_RegistryLockHeldByCaller());
}

TEST_F(Registry, StateTests)
{
    struct Case {
        ZV_U32 state;
        ZV_boolean before_commit, after_commit, after_init, before_init_or_error;
    };
    // These four tests treat a failed commit just like no driver at all. The guard's
    // Phase::Initialised differs, as it still accepts ZVI_STATE_COMMIT_FAILED.
    const Case cases[] = {
        {ZVI_STATE_NONE, 0, 0, 0, 1},
        {ZVI_STATE_DRIVER_INIT, 1, 0, 1, 0},
        {ZVI_STATE_SYS_COMMIT, 0, 1, 1, 0},
        {ZVI_STATE_COMMIT_FAILED, 0, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        ZVI_RegistryGlobalLockStateSet(c.state);
        EXPECT_EQ(c.before_commit, ZVI_RegistryGlobalLockAfterDriverInitBeforeSysCommit());
        EXPECT_EQ(c.after_commit, ZVI_RegistryGlobalLockAfterSysCommit());
        EXPECT_EQ(c.after_init, ZVI_RegistryGlobalLockAfterDriverInit());
        EXPECT_EQ(c.before_init_or_error, ZVI_RegistryGlobalLockBeforeDriverInitOrError());
    }
    // The loop leaves the failed-commit state set with no driver behind it, so the word is put
    // back to none.
    ZVI_RegistryGlobalLockStateSet(ZVI_STATE_NONE);
}

TEST_F(Registry, HandleDecodeChecksClassChipAndIndex)
{
    ASSERT_EQ(ZV_OK, ZV_DriverInit()); /* one chip */
    const uint64_t channels =
        ZVI_HANDLE_CLASS_BIT(ZVI_HANDLE_RX_CHANNEL) | ZVI_HANDLE_CLASS_BIT(ZVI_HANDLE_TX_CHANNEL);
    struct Case {
        ZV_handle handle;
        uint64_t classes;
        ZV_U32 limit;
        ZV_U32 code;
        ZVI_handle_fields fields;
    };
    // The index of 0x0C400026 is 0x26 = 38: it passes with limit 39 and is refused with limit 38.
    // Limit 0 means no bound, which lets 0x3FFFF through. Adding 0x40000 to the handle makes the
    // chip 1. An error status is refused even when any class is allowed.
    const Case cases[] = {
        {0x0C400026, ZVI_HANDLE_CLASS_BIT(ZVI_HANDLE_PORT), 39, 0, {ZVI_HANDLE_PORT, ZVI_PORT_SUBTYPE_HOST, 0, 38}},
        {0x0C440026, ZVI_HANDLE_CLASS_BIT(ZVI_HANDLE_PORT), 39, ZV_ERR_ZELVANE, {}}, /* chip 1 of 1 */
        {0x0C400026, ZVI_HANDLE_CLASS_BIT(ZVI_HANDLE_PORT), 38, ZV_ERR_PORT, {}},    /* beyond the table */
        {0x0C400026, channels, 0, ZV_ERR_PORT, {}},                                   /* wrong class */
        {zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, 5, 0, 0x3FFFF), channels, 0, 0,
         {ZVI_HANDLE_TX_CHANNEL, 5, 0, 0x3FFFF}},
        {0xFC000011, ZVI_HANDLE_ANY_CLASS, 0, ZV_ERR_PORT, {}}, /* an error status */
        {zvi::handle_make(ZVI_HANDLE_HC_SYSTEM, 1, 0, 7), ZVI_HANDLE_ANY_CLASS, 0, 0, {ZVI_HANDLE_HC_SYSTEM, 1, 0, 7}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.handle);
        // 99 marks fields not yet written, so a refused decode that still stores something is
        // noticed.
        ZVI_handle_fields f{99, 99, 99, 99};
        // The result is a bare code and not a status. A wrong chip gives ZV_ERR_ZELVANE, while a
        // wrong class or index gives the code passed in, here ZV_ERR_PORT.
        EXPECT_EQ(c.code, ZVI_HandleDecode(c.handle, c.classes, c.limit, ZV_ERR_PORT, &f));
        if (c.code == 0) {
            EXPECT_EQ(c.fields.cls, f.cls);
            EXPECT_EQ(c.fields.subtype, f.subtype);
            EXPECT_EQ(c.fields.chip, f.chip);
            EXPECT_EQ(c.fields.index, f.index);
        } else {
            EXPECT_EQ(99u, f.cls); /* nothing written on a refusal */
        }
    }
}

/* A transmit channel table of three slots of 16 bytes. */
struct TxTable {
    ZVI_channel_slot slots[3] = {};
    // Resets the block before filling it, so fields not set here are zero. The chip keeps only a
    // pointer to the slots, so the block must be cleared before this table goes out of scope.
    void install(ZVI_registry_chip &c)
    {
        c.tx_channels = ZVI_channel_block{};
        c.tx_channels.count = 3;
        c.tx_channels.group[0].base = 2;
        c.tx_channels.slots = slots;
    }
};

TEST_F(Registry, DeviceHandlesNeverReachRecordsThatAreNotDevices)
{
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    /* Entries of ports, modules, bundles and the hardware device, each
       holding a record: a device handle naming one gets no pointer. */
    ZV_U32 record[16] = {};
    for (ZV_U32 k : {ZV_U32{ZVI_RES_ENET_PORT_FIRST}, ZV_U32{ZVI_RES_SA}, ZV_U32{ZVI_RES_GPE},
                     ZV_U32{ZVI_RES_MLPPP_BUNDLE_FIRST}, ZV_U32{ZVI_RES_MLPPP_BUNDLE_LAST}, ZV_U32{ZVI_RES_HW_DEVICE}}) {
        ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(0, k);
        ASSERT_NE(nullptr, e);
        void *before = e->object;
        // An empty entry would give ZV_ERR_DEVICE too. Making sure that a record is there means
        // the refusal can come only from the kind of entry. A record already present is used as it
        // is and put back afterwards.
        e->object = before ? before : record;
        const auto device = zvi::get<zvi::slot::Device>(ZVI_SITE, 0, k);
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_DEVICE), device.status()) << k;
        EXPECT_EQ(nullptr, device.value()) << k;
        e->object = before;
    }
    /* A device entry right after the modules is one. */
    ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(0, ZVI_RES_GPE + 1);
    // The same record is now handed out, one entry past ZVI_RES_GPE, which pins the boundary from
    // the other side.
    e->object = record;
    const auto device = zvi::get<zvi::slot::Device>(ZVI_SITE, 0, ZV_U32{ZVI_RES_GPE + 1});
    EXPECT_EQ(ZV_OK, device.status());
    EXPECT_EQ(static_cast<void *>(record), static_cast<void *>(device.value()));
    // The record lives on this stack, so the entry must not keep pointing to it.
    e->object = nullptr;
}

TEST_F(Registry, AccessorsRefuseByClassChipAndIndex)
{
    /* Before init no chip exists: records and entries are not found. */
    EXPECT_EQ(nullptr, zvi::find<zvi::slot::Ta>(0));
    EXPECT_EQ(nullptr, ZVI_RegistryResourceEntryGet(0, 0));
    EXPECT_EQ(nullptr, ZVI_RegistryChipBlockGet(0));

    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    // Starts as a non-null value, so the check for nullptr at the end can pass only if a case has
    // written it.
    const void *out = reinterpret_cast<const void *>(0x1);
    ZV_U32 word = 0;
    const uint64_t channels = zvi::class_set(ZVI_HANDLE_RX_CHANNEL) | zvi::class_set(ZVI_HANDLE_TX_CHANNEL);
    /* A slot read with get: its status, the record kept in `out`. */
    auto got = [&](const auto &r) {
        out = r ? static_cast<const void *>(r.value()) : nullptr;
        return r.status();
    };

    struct StatusCase {
        const char *what;
        std::function<ZV_status()> call;
        ZV_U32 code;
    };
    // A find answers NULL and raises nothing, so its cases expect code 0. A get raises the error
    // that belongs to its slot, such as ZV_ERR_DEVICE or ZV_ERR_PTP_MODULE_UNINITIALIZED. For the
    // free lists, type 15 is accepted while 0 and 16 are refused.
    const StatusCase cases[] = {
        {"empty port",
         [&] {
             out = zvi::find<zvi::slot::Port>(0, 20u);
             return ZV_status{ZV_OK};
         },
         0},
        {"empty device", [&] { return got(zvi::get<zvi::slot::Device>(ZVI_SITE, 0, 1307u)); }, ZV_ERR_DEVICE},
        {"port of chip 1", [&] { return zvi::chip_context(ZVI_SITE, 1).status(); }, ZV_ERR_ZELVANE},
        {"channel by port handle", [&] { return zvi::decode(ZVI_SITE, 0x0C400026, channels, 0, ZV_ERR_ZDRV).status(); },
         ZV_ERR_ZDRV},
        {"channel of chip 1",
         [&] {
             // The class is allowed and only the chip is wrong, so the answer is the chip error
             // and not the ZV_ERR_ZDRV passed in for a bad class or index.
             return zvi::decode(ZVI_SITE, zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, 0, 1, 0), channels, 0, ZV_ERR_ZDRV)
                 .status();
         },
         ZV_ERR_ZELVANE},
        {"receive channel without a table", [&] { return got(zvi::get<zvi::slot::RxChannel>(ZVI_SITE, 0, 0u)); },
         ZV_ERR_ZDRV},
        {"transmit channel beyond the table", [&] { return got(zvi::get<zvi::slot::TxChannel>(ZVI_SITE, 0, 3u)); },
         ZV_ERR_ZDRV},
        {"pool by queue-node handle",
         [&] {
             // The reverse case: the chip exists but the class is not in the set, so the caller's
             // own code comes back.
             return zvi::decode(ZVI_SITE, zvi::handle_make(ZVI_HANDLE_QNODE, 0, 0, 0), zvi::class_set(ZVI_HANDLE_POOL),
                                0, ZV_ERR_ZDRV)
                 .status();
         },
         ZV_ERR_ZDRV},
        {"free-list type 0", [&] { return got(zvi::get<zvi::slot::FreeList>(ZVI_SITE, 0, 0u)); }, ZV_ERR_ZDRV},
        {"free-list type 16", [&] { return got(zvi::get<zvi::slot::FreeList>(ZVI_SITE, 0, 16u)); }, ZV_ERR_ZDRV},
        {"free-list type 15", [&] { return got(zvi::get<zvi::slot::FreeList>(ZVI_SITE, 0, 15u)); }, 0},
        {"PTP without a module", [&] { return got(zvi::get<zvi::slot::Ptp>(ZVI_SITE, 0)); },
         ZV_ERR_PTP_MODULE_UNINITIALIZED},
        {"EFM bonding without a module", [&] { return got(zvi::get<zvi::slot::EfmBonding>(ZVI_SITE, 0)); },
         ZV_ERR_ZDRV_MODULE_UNINITIALIZED},
        {"interworking global without a record", [&] { return got(zvi::get<zvi::slot::IwGlobal>(ZVI_SITE, 0)); },
         ZV_ERR_IW_GLOBAL_UNDEFINED},
        {"serial arbiter not yet installed",
         [&] {
             out = zvi::find<zvi::slot::Sa>(0);
             return ZV_status{ZV_OK};
         },
         0},
        {"install on chip 1",
         [&] { return zvi::install<zvi::slot::Ta>(ZVI_SITE, 1, reinterpret_cast<ZVI_ta_record *>(&word)); },
         ZV_ERR_ZELVANE},
        {"register base of chip 1", [&] { return got(zvi::get<zvi::slot::RegisterBase>(ZVI_SITE, 1)); },
         ZV_ERR_ZELVANE},
    };
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so that the count of one below belongs to this call alone.
        raised().clear();
        const ZV_status s = c.call();
        if (c.code == 0) {
            EXPECT_EQ(ZV_OK, s);
            EXPECT_TRUE(raised().empty());
        } else {
            EXPECT_EQ(registry_status_of(c.code), s);
            ASSERT_EQ(1u, raised().size()); /* raised once, at the caller's site */
            EXPECT_EQ("../tests/registry/test_registry", raised()[0].file);
        }
    }
    EXPECT_EQ(nullptr, out); /* the empty port and the SA answered NULL */

    /* The entry accessor of the registry raises from its own name. */
    raised().clear();
    // ZVI_RESOURCE_ENTRIES is the first index past the table. This accessor is given no call site,
    // so the file recorded is the registry's own and not this test's.
    EXPECT_EQ(registry_status_of(ZV_ERR_ZDRV), ZVI_RegistryStateGet(0, ZVI_RESOURCE_ENTRIES, &word));
    ASSERT_EQ(1u, raised().size());
    EXPECT_EQ("../sources/core/zvi_registry_class", raised()[0].file);

    /* Records of a chip the driver does not have are not found. */
    EXPECT_EQ(nullptr, zvi::find<zvi::slot::Ta>(1));
    EXPECT_EQ(nullptr, zvi::find<zvi::slot::Capability>(1));
    EXPECT_EQ(0u, ZVI_RegistryGlobalLockResourcesState(1));
    // The form of decode without a site gives just an empty result. The first handle has the right
    // class on a missing chip, the second the wrong class on a chip that exists.
    EXPECT_FALSE(zvi::decode(zvi::handle_make(ZVI_HANDLE_QNODE, 0, 1, 0), zvi::class_set(ZVI_HANDLE_QNODE)));
    EXPECT_FALSE(zvi::decode(zvi::handle_make(ZVI_HANDLE_POOL, 0, 0, 0), zvi::class_set(ZVI_HANDLE_QNODE)));
    EXPECT_EQ(nullptr, ZVI_RegistryVBank(45));
}

TEST_F(Registry, ChannelSlotsByIndex)
{
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    TxTable table;
    table.install(reg().chips[0]);
    /* The record follows the slot's tag and word. */
    EXPECT_EQ(&table.slots[1].record, zvi::find<zvi::slot::TxChannel>(0, 1u));
    // slot() gives the whole slot, tag and word included, while find() gives the record inside it.
    // Index 3 equals the count and is already out of range.
    EXPECT_EQ(&table.slots[2], zvi::slot::TxChannel::slot(zvi::ChipContext::of(0), 2));
    EXPECT_EQ(nullptr, zvi::find<zvi::slot::TxChannel>(0, 3u));
    EXPECT_EQ(nullptr, zvi::find<zvi::slot::RxChannel>(0, 1u));
    // The slots are in a local table, so the chip's block is emptied before that table is gone.
    reg().chips[0].tx_channels = {};
}

TEST_F(Registry, ResourceEntriesAndModuleRecords)
{
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    int record = 0;
    ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(0, 2000);
    ASSERT_NE(nullptr, e);

    /* Multilink PPP bundles: entries 1949-2204 only. */
    e->object = &record;
    // The bundle is looked up by its entry number in the resource table, not by a number counted
    // from the first bundle. Entries 1948 and 2205 are the neighbours just outside the range.
    EXPECT_EQ(static_cast<void *>(&record), static_cast<void *>(zvi::find<zvi::slot::MlpppBundle>(0, 2000u)));
    EXPECT_EQ(nullptr, zvi::find<zvi::slot::MlpppBundle>(0, 1948u));
    EXPECT_EQ(nullptr, zvi::find<zvi::slot::MlpppBundle>(0, 2205u));
    e->object = nullptr;

    /* A record from ZVI_ResourceAllocate goes back with ZVI_ResourceRelease. */
    ZVI_registry_resource_entry *dev = ZVI_RegistryResourceEntryGet(0, 1307);
    // The state is set by hand so that the release can be seen to clear it along with the object
    // pointer.
    dev->state = 1;
    ASSERT_NE(nullptr, ZVI_ResourceAllocate(dev, 64));
    EXPECT_EQ(dev->object, static_cast<void *>(zvi::get<zvi::slot::Device>(ZVI_SITE, 0, 1307u).value()));
    EXPECT_TRUE(ZVI_RegistryResourceEntryValidCheck(0, 1307));
    ZVI_ResourceRelease(dev);
    EXPECT_EQ(nullptr, dev->object);
    EXPECT_EQ(0u, dev->state);
    EXPECT_EQ(nullptr, ZVI_ResourceAllocate(dev, 0));

    /* Installs that do a little more than store. */
    auto *table = reinterpret_cast<ZVI_class_table *>(&record);
    // The table is only an address to compare, as the memory behind it is an int. Besides storing
    // the pointer, this install sets the entry's state to 1.
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::EnetMultiClass>(ZVI_SITE, 0, table));
    EXPECT_EQ(1u, ZVI_RegistryResourceEntryGet(0, ZVI_RES_ENET_MULTI_CLASS)->state);
    ZVI_zc_ts_record timestamps{};
    // This record is stored in two places, the chip block and the resource entry. Whoever removes
    // it must clear both, as the end of the test does.
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::ZcTs>(ZVI_SITE, 0, &timestamps));
    EXPECT_EQ(&timestamps, reg().chips[0].zc_ts);
    EXPECT_EQ(&timestamps, ZVI_RegistryResourceEntryGet(0, ZVI_RES_ZC_TS)->object);

    /* The interrupt queues are visible only once the chip is initialised. */
    auto *queues = reinterpret_cast<ZVI_event_queue *>(&record);
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::InterruptQueue>(ZVI_SITE, 0, queues));
    EXPECT_EQ(nullptr, zvi::find<zvi::slot::InterruptQueue>(0));
    // Bit 0 of chip_state decides whether the queues are shown. Before it is set, find answers
    // NULL although the record is already installed.
    reg().resources[0].chip_state |= 1;
    EXPECT_EQ(queues, zvi::find<zvi::slot::InterruptQueue>(0));

    /* ZVI_RegistryStructClear keeps the first word. */
    ZV_U32 words[3] = {7, 8, 9};
    // The size covers the kept word too: with 12 bytes given, 7, 8, 9 becomes 7, 0, 0.
    ZVI_RegistryStructClear(words, sizeof words);
    EXPECT_EQ(7u, words[0]);
    EXPECT_EQ(0u, words[1] + words[2]);

    /* The records above live on this stack: take them out again. */
    for (ZV_U32 k : {ZVI_RES_ENET_MULTI_CLASS, ZVI_RES_ZC_TS, ZVI_RES_INTERRUPT_QUEUE})
        ZVI_RegistryResourceEntryGet(0, k)->object = nullptr;
    reg().chips[0].zc_ts = nullptr;
}

TEST_F(Registry, ErrorSpacesAreHandedOutUnderTheLock)
{
    static const char *const names[] = {"APP_A", "APP_B", "APP_C"};
    // 77 is never handed out, so finding it again after a refusal shows that the output was not
    // written.
    ZV_U32 space = 77;
    EXPECT_EQ(registry_status_of(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_ErrorRegister(names, 3, &space));
    EXPECT_EQ(77u, space);
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    EXPECT_EQ(registry_status_of(ZV_ERR_NULL_PTR), ZV_ErrorRegister(nullptr, 3, &space));
    EXPECT_EQ(registry_status_of(ZV_ERR_NULL_PTR), ZV_ErrorRegister(names, 3, nullptr));
    // Spaces 2 to 63 can be handed out, 62 in all. The next request fails, and the counter stays
    // at 64.
    for (ZV_U32 expected = 2; expected <= 63; expected++) {
        ASSERT_EQ(ZV_OK, ZV_ErrorRegister(names, 3, &space));
        ASSERT_EQ(expected, space);
    }
    space = 77;
    EXPECT_EQ(registry_status_of(ZV_ERR_NAMESPACE_UNAVAILABLE), ZV_ErrorRegister(names, 3, &space));
    EXPECT_EQ(77u, space);
    EXPECT_EQ(64u, ZVI_RegistryGlobalLockErrorSpaceCtr());
    EXPECT_TRUE(lock_free());
    // The space is in bits 20 to 25 and the low bits pick the name. 0xFC200002 is space 2, name 2,
    // so APP_C. 0xFFF00000 is space 63, name 0, so APP_A. Name 3 is past the three registered, so
    // the text is built from the numbers instead.
    EXPECT_STREQ("APP_C", ZV_ErrorString(0xFC200002u));
    EXPECT_STREQ("APP_A", ZV_ErrorString(0xFFF00000u));
    EXPECT_STREQ("ERROR I63:0x00000003", ZV_ErrorString(0xFFF00003u));
    // The registry keeps the caller's pointer and makes no copy, so the array must live as long as
    // the registration. That is why names is static.
    EXPECT_EQ(&names[0], ZVI_RegistryGlobalLockErrorTable(63)->names);
    EXPECT_EQ(nullptr, ZVI_RegistryGlobalLockErrorTable(64));

    /* A new driver starts again at space 2. */
    ASSERT_EQ(ZV_OK, ZV_DriverRelease());
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    ASSERT_EQ(ZV_OK, ZV_ErrorRegister(names, 3, &space));
    EXPECT_EQ(2u, space);
}

TEST_F(Registry, EventCallbacksNeedADriverAndTypes32To35OutliveIt)
{
    auto f = reinterpret_cast<ZV_callback>(+[] {});
    // Only the addresses of f and g matter here. g aborts, so an unexpected call of the callback
    // for type 31 or 33 would end the run.
    auto g = reinterpret_cast<ZV_callback>(+[] { std::abort(); });
    EXPECT_EQ(registry_status_of(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_ControlRegister(0, f));
    EXPECT_EQ(0u, semaphores().polls(4));
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    EXPECT_EQ(ZV_OK, ZV_ControlRegister(0, f));
    EXPECT_EQ(ZV_OK, ZV_ControlRegister(31, g));
    EXPECT_EQ(ZV_OK, ZV_ControlRegister(33, g));
    EXPECT_EQ(f, ZVI_RegistryGlobalLockEventCallback(0));
    EXPECT_EQ(nullptr, ZVI_RegistryGlobalLockEventCallback(36));
    // Type 32 is refused with a driver present, although 33 next to it was accepted just above.
    EXPECT_EQ(registry_status_of(ZV_ERR_INVALID_EVENT), ZV_ControlRegister(32, f));
    EXPECT_TRUE(lock_free());

    ZVI_RegistryGlobalLockStateSet(ZVI_STATE_COMMIT_FAILED);
    EXPECT_EQ(registry_status_of(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_ControlRegister(1, f));
    EXPECT_TRUE(lock_free());
    EXPECT_EQ(ZV_OK, ZV_ControlRegister(36, nullptr)); /* debug slots in any state */
    // Registering null for type 36 takes out the error capture, so it is put back by hand to keep
    // recording raised errors.
    zvi_debug_registry.slot[0] = zdrv_test::ErrorCapture::callback();

    ASSERT_EQ(ZV_OK, ZV_DriverRelease());
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    // The release and the new init empty types 0 and 31, while 33 still has g.
    EXPECT_EQ(nullptr, ZVI_RegistryGlobalLockEventCallback(0));
    EXPECT_EQ(nullptr, ZVI_RegistryGlobalLockEventCallback(31));
    EXPECT_EQ(g, ZVI_RegistryGlobalLockEventCallback(33));
    // The callback for 33 goes only when this initialisation is run, not with the driver's
    // release.
    ZVI_IwBridgeCallBackInitialize(&reg());
    EXPECT_EQ(nullptr, ZVI_RegistryGlobalLockEventCallback(33));
}

} // namespace
