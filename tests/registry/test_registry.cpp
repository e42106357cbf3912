// The registry: the public-call guard by life-cycle state, handles, the
// accessors' refusals by class, chip and index, error spaces and event
// callbacks.
#define ZVI_SOURCE "../tests/registry/test_registry"
#include <cstdlib>
#include <cstring>
#include <functional>

#include "core/zvi_registry_call.h"
#include "driver_fixture.h"

namespace {

class Registry : public DriverTest {};

constexpr ZV_status status_of(ZV_U32 code) { return ZV_STATUS_OF(code); }

TEST_F(Registry, GuardFollowsTheStateAndAlwaysFreesTheLock)
{
    using zvi::Phase;
    /* Before any init: refused from the state word alone, no lock touched. */
    {
        zvi::RegistryCall call(ZVI_SITE, Phase::Initialised);
        EXPECT_FALSE(call);
        EXPECT_EQ(status_of(ZV_ERR_INCORRECT_REGISTRY_STATE), call.status());
    }
    EXPECT_EQ(0u, semaphores().polls(4));
    ASSERT_EQ(1u, raised().size());
    EXPECT_EQ("../tests/registry/test_registry", raised()[0].file);
    EXPECT_EQ("TestBody", raised()[0].function);

    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    struct Case {
        ZV_U32 state;
        bool initialised, after_init, before_commit, after_commit;
    };
    const Case cases[] = {
        {ZVI_STATE_DRIVER_INIT, true, true, true, false},
        {ZVI_STATE_SYS_COMMIT, true, true, false, true},
        {ZVI_STATE_COMMIT_FAILED, true, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        ZVI_RegistryGlobalLockStateSet(c.state);
        const std::pair<Phase, bool> phases[] = {{Phase::Initialised, c.initialised},
                                                 {Phase::AfterDriverInit, c.after_init},
                                                 {Phase::BeforeSysCommit, c.before_commit},
                                                 {Phase::AfterSysCommit, c.after_commit}};
        for (auto [phase, ok] : phases) {
            {
                zvi::RegistryCall call(ZVI_SITE, phase);
                EXPECT_EQ(ok, static_cast<bool>(call));
                EXPECT_EQ(ok, semaphores().held(4)); /* held exactly while it answers true */
                EXPECT_EQ(ok ? ZV_status{ZV_OK} : status_of(ZV_ERR_INCORRECT_REGISTRY_STATE), call.status());
            }
            EXPECT_TRUE(lock_free());
        }
    }
    ZVI_RegistryGlobalLockStateSet(ZVI_STATE_DRIVER_INIT);

    /* The worker form: the worker's status comes back after the release. */
    bool held_inside = false;
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), zvi::RegistryCall::run(ZVI_SITE, Phase::BeforeSysCommit, [&](ZVI_registry &r) {
                  held_inside = semaphores().held(4) && &r == &reg();
                  return ZVI_ERROR(ZV_ERR_ZDRV);
              }));
    EXPECT_TRUE(held_inside);
    EXPECT_TRUE(lock_free());
}

TEST_F(Registry, ChipAtOrAboveTheCountIsRefusedFirst)
{
    /* Before init there is no chip at all. */
    EXPECT_EQ(status_of(ZV_ERR_ZELVANE), zvi::chip_check(ZVI_SITE, 0));
    {
        zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, 0);
        EXPECT_EQ(status_of(ZV_ERR_ZELVANE), call.status());
    }
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    ZVI_RegistryGlobalLockStateSet(ZVI_STATE_SYS_COMMIT);
    {
        /* The chip is refused before the state is looked at. */
        zvi::RegistryCall call(ZVI_SITE, zvi::Phase::BeforeSysCommit, 1);
        EXPECT_EQ(status_of(ZV_ERR_ZELVANE), call.status());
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
    zvi::RegistryLock lock;
    EXPECT_FALSE(lock);
    EXPECT_EQ(status_of(ZV_ERR_LOCK), lock.status());
    EXPECT_FALSE(ZVI_RegistryLockHeldByCaller());
}

TEST_F(Registry, StateTests)
{
    struct Case {
        ZV_U32 state;
        ZV_boolean before_commit, after_commit, after_init, before_init_or_error;
    };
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
    const Case cases[] = {
        {0x0C400026, ZVI_HANDLE_CLASS_BIT(ZVI_HANDLE_PORT), 39, 0, {3, 4, 0, 38}},
        {0x0C440026, ZVI_HANDLE_CLASS_BIT(ZVI_HANDLE_PORT), 39, ZV_ERR_ZELVANE, {}}, /* chip 1 of 1 */
        {0x0C400026, ZVI_HANDLE_CLASS_BIT(ZVI_HANDLE_PORT), 38, ZV_ERR_PORT, {}},    /* beyond the table */
        {0x0C400026, channels, 0, ZV_ERR_PORT, {}},                                   /* wrong class */
        {zvi::handle_make(2, 5, 0, 0x3FFFF), channels, 0, 0, {2, 5, 0, 0x3FFFF}},
        {0xFC000011, ZVI_HANDLE_ANY_CLASS, 0, ZV_ERR_PORT, {}}, /* an error status */
        {zvi::handle_make(50, 1, 0, 7), ZVI_HANDLE_ANY_CLASS, 0, 0, {50, 1, 0, 7}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.handle);
        ZVI_handle_fields f{99, 99, 99, 99};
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
        e->object = before ? before : record;
        void *out = nullptr;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_DEVICE), ZVI_RegistryDeviceGet(1, &out, 0, k)) << k;
        EXPECT_EQ(nullptr, out) << k;
        e->object = before;
    }
    /* A device entry right after the modules is one. */
    ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(0, ZVI_RES_GPE + 1);
    e->object = record;
    void *out = nullptr;
    EXPECT_EQ(ZV_OK, ZVI_RegistryDeviceGet(1, &out, 0, ZVI_RES_GPE + 1));
    EXPECT_EQ(static_cast<void *>(record), out);
    e->object = nullptr;
}

TEST_F(Registry, AccessorsRefuseByClassChipAndIndex)
{
    /* Before init no chip exists: pointer accessors answer NULL. */
    EXPECT_EQ(nullptr, ZVI_RegistryTa(0));
    EXPECT_EQ(nullptr, ZVI_RegistryResourceEntryGet(0, 0));
    EXPECT_EQ(nullptr, ZVI_RegistryChipBlockGet(0));

    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    void *out = reinterpret_cast<void *>(0x1);
    ZV_U32 word = 0;

    struct StatusCase {
        const char *what;
        std::function<ZV_status()> call;
        ZV_U32 code;
    };
    const StatusCase cases[] = {
        {"empty port", [&] { return ZVI_RegistryPortGet(1, &out, 0, 20); }, 0},
        {"empty device", [&] { return ZVI_RegistryDeviceGet(1, &out, 0, 1307); }, ZV_ERR_DEVICE},
        {"port of chip 1", [&] { return ZVI_RegistryPortGet(1, &out, 1, 20); }, ZV_ERR_ZELVANE},
        {"entry beyond the table", [&] { return ZVI_RegistryStateGet(0, ZVI_RESOURCE_ENTRIES, &word); }, ZV_ERR_ZDRV},
        {"channel by port handle", [&] { return ZVI_RegistryChannelGet(1, &out, 0x0C400026); }, ZV_ERR_ZDRV},
        {"channel of chip 1", [&] { return ZVI_RegistryChannelGet(1, &out, zvi::handle_make(2, 0, 1, 0)); },
         ZV_ERR_ZELVANE},
        {"receive channel without a table", [&] { return ZVI_RegistryChannelGet(1, &out, zvi::handle_make(1, 0, 0, 0)); },
         ZV_ERR_ZDRV},
        {"transmit channel beyond the table",
         [&] { return ZVI_RegistryChannelGet(1, &out, zvi::handle_make(2, 0, 0, 3)); }, ZV_ERR_ZDRV},
        {"channel tag of kind 3", [&] { return ZVI_RegistryChannelTagGet(0, 0, 3, &word); }, ZV_ERR_ZDRV},
        {"group beyond the block", [&] { return ZVI_RegistryChannelBlockGroupOffsetGet(0, 27, 2, &word); }, ZV_ERR_ZDRV},
        {"pool by queue-node handle", [&] { return ZVI_RegistryPoolGet(1, &out, zvi::handle_make(5, 0, 0, 0)); },
         ZV_ERR_ZDRV},
        {"free-list type 0", [&] { ZVI_mem_free_list *l; return ZVI_RegistryIwMemFreeListTypesGet(1, &l, 0, 0); },
         ZV_ERR_ZDRV},
        {"free-list type 16", [&] { ZVI_mem_free_list *l; return ZVI_RegistryIwMemFreeListTypesGet(1, &l, 0, 16); },
         ZV_ERR_ZDRV},
        {"free-list type 15", [&] { ZVI_mem_free_list *l; return ZVI_RegistryIwMemFreeListTypesGet(1, &l, 0, 15); }, 0},
        {"PTP without a module", [&] { return ZVI_RegistryPtpFunctionsGet(1, &out, 0); },
         ZV_ERR_PTP_MODULE_UNINITIALIZED},
        {"EFM bonding without a module", [&] { return ZVI_RegistryEfmBondingFunctionsGet(1, &out, 0); },
         ZV_ERR_ZDRV_MODULE_UNINITIALIZED},
        {"interworking global without a record", [&] { return ZVI_RegistryIwGlobalGet(1, &out, 0); },
         ZV_ERR_IW_GLOBAL_UNDEFINED},
        {"serial arbiter not yet installed", [&] { return ZVI_RegistrySaGet(1, &out, 0); }, 0},
        {"install on chip 1", [&] { return ZVI_RegistryTaInstall(1, &word); }, ZV_ERR_ZELVANE},
        {"register base of chip 1", [&] { ZVI_register_base *rb; return ZVI_RegistryRegisterBaseGet(1, &rb, 1); },
         ZV_ERR_ZELVANE},
        {"virtual bank 45", [&] { ZVI_vbank *v; return ZVI_RegistryMemoryVBankGet(1, &v, 45); }, ZV_ERR_INVALID_VBANK},
        {"bundle outside its range", [&] { return ZVI_RegistryMlpppBundleInstall(0, 1948, &word); }, ZV_ERR_ZDRV},
    };
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(c.what);
        raised().clear();
        const ZV_status s = c.call();
        if (c.code == 0) {
            EXPECT_EQ(ZV_OK, s);
            EXPECT_TRUE(raised().empty());
        } else {
            EXPECT_EQ(status_of(c.code), s);
            ASSERT_EQ(1u, raised().size()); /* raised once, by the accessor */
            EXPECT_EQ("../sources/core/zvi_registry_class", raised()[0].file);
        }
    }
    EXPECT_EQ(nullptr, out); /* the empty port and the SA answered NULL */

    /* Plain getters answer NULL for a chip the driver does not have. */
    EXPECT_EQ(nullptr, ZVI_RegistryTa(1));
    EXPECT_EQ(nullptr, ZVI_RegistryCapability(1));
    EXPECT_EQ(0u, ZVI_RegistryGlobalLockResourcesState(1));
    EXPECT_EQ(nullptr, ZVI_RegistryQnodeGet(zvi::handle_make(5, 0, 1, 0)));
    EXPECT_EQ(nullptr, ZVI_RegistryQnodeGet(zvi::handle_make(9, 0, 0, 0)));
}

TEST_F(Registry, ChannelSlotsAndTagsByHandle)
{
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    TxTable table;
    table.install(reg().chips[0]);
    void *out = nullptr;
    ASSERT_EQ(ZV_OK, ZVI_RegistryChannelGet(1, &out, zvi::handle_make(2, 0, 0, 1)));
    EXPECT_EQ(&table.slots[1].record, out); /* the record after the tag and the word */
    EXPECT_EQ(out, ZVI_RegistryChannelGetNoLock(zvi::handle_make(2, 0, 0, 1)));
    EXPECT_EQ(nullptr, ZVI_RegistryChannelGetNoLock(zvi::handle_make(3, 0, 0, 1)));
    EXPECT_EQ(ZV_OK, ZVI_RegistryChannelRelease(0, &out));
    EXPECT_EQ(nullptr, out);
    ZV_U32 tag = 0;
    ASSERT_EQ(ZV_OK, ZVI_RegistryChannelTagSet(0, 2, ZVI_CHANNEL_KIND_TX, 0xCAFE));
    ASSERT_EQ(ZV_OK, ZVI_RegistryChannelTagGet(0, 2, ZVI_CHANNEL_KIND_TX, &tag));
    EXPECT_EQ(0xCAFEu, tag);
    ASSERT_EQ(ZV_OK, ZVI_RegistryChannelBlockGroupOffsetGet(0, 0, ZVI_CHANNEL_KIND_TX, &tag));
    EXPECT_EQ(2u, tag);
    reg().chips[0].tx_channels = {};
}

TEST_F(Registry, ResourceEntriesAndModuleRecords)
{
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    int record = 0;
    ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(0, 2000);
    ASSERT_NE(nullptr, e);

    /* Multilink PPP bundles: entries 1949-2204 only. */
    ASSERT_EQ(ZV_OK, ZVI_RegistryMlpppBundleInstall(0, 2000, &record));
    EXPECT_EQ(1u, e->state);
    EXPECT_EQ(&record, ZVI_RegistryMlpppBundle(0, 2000));
    EXPECT_EQ(nullptr, ZVI_RegistryMlpppBundle(0, 1948));
    EXPECT_EQ(nullptr, ZVI_RegistryMlpppBundle(0, 2205));
    ASSERT_EQ(ZV_OK, ZVI_RegistryMlpppBundleInstall(0, 2000, nullptr));
    EXPECT_EQ(0u, e->state);

    /* A record from ZVI_ResourceAllocate goes back with ZVI_ResourceRelease. */
    ZVI_registry_resource_entry *dev = ZVI_RegistryResourceEntryGet(0, 1307);
    dev->state = 1;
    ASSERT_NE(nullptr, ZVI_ResourceAllocate(dev, 64));
    void *out = nullptr;
    ASSERT_EQ(ZV_OK, ZVI_RegistryDeviceGet(1, &out, 0, 1307));
    EXPECT_EQ(dev->object, out);
    EXPECT_TRUE(ZVI_RegistryResourceEntryValidCheck(0, 1307));
    ZVI_ResourceRelease(dev);
    EXPECT_EQ(nullptr, dev->object);
    EXPECT_EQ(0u, dev->state);
    EXPECT_EQ(nullptr, ZVI_ResourceAllocate(dev, 0));

    /* Installs that do a little more than store. */
    ZV_U32 fifo[2] = {0xEEEEEEEE, 0xEEEEEEEE};
    ASSERT_EQ(ZV_OK, ZVI_RegistryFifoInstall(0, fifo));
    EXPECT_EQ(0u, fifo[0]);
    ASSERT_EQ(ZV_OK, ZVI_RegistryEnetMultiClassInstall(0, &record));
    EXPECT_EQ(1u, ZVI_RegistryResourceEntryGet(0, ZVI_RES_ENET_MULTI_CLASS)->state);
    ZV_U32 timestamps = 0;
    ASSERT_EQ(ZV_OK, ZVI_RegistryZcTsInstall(0, &timestamps));
    EXPECT_EQ(static_cast<void *>(&timestamps), static_cast<void *>(reg().chips[0].zc_ts));
    EXPECT_EQ(&timestamps, ZVI_RegistryResourceEntryGet(0, ZVI_RES_ZC_TS)->object);

    /* The interrupt queues are visible only once the chip is initialised. */
    ASSERT_EQ(ZV_OK, ZVI_RegistryInterruptQueueInstall(0, &record));
    EXPECT_EQ(nullptr, ZVI_RegistryInterruptQueue(0));
    reg().resources[0].chip_state |= 1;
    EXPECT_EQ(&record, ZVI_RegistryInterruptQueue(0));

    /* ZVI_RegistryStructClear keeps the first word. */
    ZV_U32 words[3] = {7, 8, 9};
    ZVI_RegistryStructClear(words, sizeof words);
    EXPECT_EQ(7u, words[0]);
    EXPECT_EQ(0u, words[1] + words[2]);

    /* The records above live on this stack: take them out again. */
    for (ZV_U32 k : {ZVI_RES_FIFO, ZVI_RES_ENET_MULTI_CLASS, ZVI_RES_ZC_TS, ZVI_RES_INTERRUPT_QUEUE})
        ZVI_RegistryResourceEntryGet(0, k)->object = nullptr;
    reg().chips[0].zc_ts = nullptr;
}

TEST_F(Registry, ErrorSpacesAreHandedOutUnderTheLock)
{
    static const char *const names[] = {"APP_A", "APP_B", "APP_C"};
    ZV_U32 space = 77;
    EXPECT_EQ(status_of(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_ErrorRegister(names, 3, &space));
    EXPECT_EQ(77u, space);
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    EXPECT_EQ(status_of(ZV_ERR_NULL_PTR), ZV_ErrorRegister(nullptr, 3, &space));
    EXPECT_EQ(status_of(ZV_ERR_NULL_PTR), ZV_ErrorRegister(names, 3, nullptr));
    for (ZV_U32 expected = 2; expected <= 63; expected++) {
        ASSERT_EQ(ZV_OK, ZV_ErrorRegister(names, 3, &space));
        ASSERT_EQ(expected, space);
    }
    space = 77;
    EXPECT_EQ(status_of(ZV_ERR_NAMESPACE_UNAVAILABLE), ZV_ErrorRegister(names, 3, &space));
    EXPECT_EQ(77u, space);
    EXPECT_EQ(64u, ZVI_RegistryGlobalLockErrorSpaceCtr());
    EXPECT_TRUE(lock_free());
    EXPECT_STREQ("APP_C", ZV_ErrorString(0xFC200002u));
    EXPECT_STREQ("APP_A", ZV_ErrorString(0xFFF00000u));
    EXPECT_STREQ("ERROR I63:0x00000003", ZV_ErrorString(0xFFF00003u));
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
    auto g = reinterpret_cast<ZV_callback>(+[] { std::abort(); });
    EXPECT_EQ(status_of(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_ControlRegister(0, f));
    EXPECT_EQ(0u, semaphores().polls(4));
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    EXPECT_EQ(ZV_OK, ZV_ControlRegister(0, f));
    EXPECT_EQ(ZV_OK, ZV_ControlRegister(31, g));
    EXPECT_EQ(ZV_OK, ZV_ControlRegister(33, g));
    EXPECT_EQ(f, ZVI_RegistryGlobalLockEventCallback(0));
    EXPECT_EQ(nullptr, ZVI_RegistryGlobalLockEventCallback(36));
    EXPECT_EQ(status_of(ZV_ERR_INVALID_EVENT), ZV_ControlRegister(32, f));
    EXPECT_TRUE(lock_free());

    ZVI_RegistryGlobalLockStateSet(ZVI_STATE_COMMIT_FAILED);
    EXPECT_EQ(status_of(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_ControlRegister(1, f));
    EXPECT_TRUE(lock_free());
    EXPECT_EQ(ZV_OK, ZV_ControlRegister(36, nullptr)); /* debug slots in any state */
    zvi_debug_registry.slot[0] = reinterpret_cast<ZV_callback>(RaisedErrors::callback);

    ASSERT_EQ(ZV_OK, ZV_DriverRelease());
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    EXPECT_EQ(nullptr, ZVI_RegistryGlobalLockEventCallback(0));
    EXPECT_EQ(nullptr, ZVI_RegistryGlobalLockEventCallback(31));
    EXPECT_EQ(g, ZVI_RegistryGlobalLockEventCallback(33));
    ZVI_IwBridgeCallBackInitialize(&reg());
    EXPECT_EQ(nullptr, ZVI_RegistryGlobalLockEventCallback(33));
}

} // namespace
