// Typed registry access: every slot's absence (find silent, get raising the
// slot's own code at the caller's site), the chip context of a registry call,
// the checked handle decode and where the guard raises its refusals.
#define ZVI_SOURCE "../tests/registry/test_registry_slots"
#include <cstdlib>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/memory/zvi_memory.h"
#include "core/zvi_port.h"
#include "core/zvi_registry_call.h"
#include "driver_fixture.h"
#include "zdrv_memory.h"
#include "zdrv_pool.h"
#include "zdrv_time.h"

namespace {

/* Every raise with its line (the fixture's list has no line). */
struct Raise {
    // Kept as strings, so the comparison with a Site's file and function goes by text and not by
    // pointer.
    std::string file, function;
    ZV_U32 line, code;
};
// Shared by the fixture and its helpers. A step that counts raises must clear it first, because
// expect_absent leaves the raise of its last get behind.
std::vector<Raise> raises;

// Has the signature of the error report called through slot 0 of the debug registry; SetUp puts it
// there.
ZV_U32 record_raise(const char *file, const char *function, ZV_U32 line, ZV_U32 code)
{
    raises.push_back({file, function, line, code});
    return 0;
}

constexpr ZV_status slots_status_of(ZV_U32 code) { return ZV_STATUS_OF(code); }

class RegistrySlots : public DriverTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first: the recorder then replaces whatever that left in slot 0,
        // and raises from the set-up do not count.
        DriverTest::SetUp();
        raises.clear();
        zvi_debug_registry.slot[0] = reinterpret_cast<ZV_callback>(record_raise);
    }

    /* Exactly one raise, of `code`, at `site`. */
    static ::testing::AssertionResult raised_once_at(const zvi::Site &site, ZV_U32 code)
    {
        // Tested before raises[0] is read. A missing raise and a second one fail alike.
        if (raises.size() != 1)
            return ::testing::AssertionFailure() << raises.size() << " raises";
        const Raise &r = raises[0];
        // The line counts too, so a test has to pass the same Site to the call and to this check;
        // two ZVI_SITE expansions on different lines would not match.
        if (r.file != site.file || r.function != site.function || r.line != site.line || r.code != code)
            return ::testing::AssertionFailure() << "raised " << r.code << " at " << r.file << ":" << r.function
                                                 << ":" << r.line;
        return ::testing::AssertionSuccess();
    }

    /* The slot is empty on chip 0: find answers NULL for it and for a chip
       the driver does not have, raising nothing; get raises the slot's own
       code, or ZV_ERR_ZELVANE for the missing chip, once, at `site`. */
    template <typename S, typename... I> void expect_absent(const char *name, const zvi::Site &site, I... index)
    {
        SCOPED_TRACE(name);
        raises.clear();
        EXPECT_EQ(nullptr, zvi::find<S>(0, index...));
        // Chip 1 is the first index past the single chip that these tests run with.
        EXPECT_EQ(nullptr, zvi::find<S>(1, index...));
        EXPECT_TRUE(raises.empty());
        // A slot whose absent code is 0 has no error of its own to raise, so only find is checked
        // for it.
        if constexpr (S::absent != 0) {
            const auto r = zvi::get<S>(site, 0, index...);
            EXPECT_FALSE(r);
            // The expected code is computed from the index as well, since a slot may choose its
            // code by index.
            EXPECT_EQ(slots_status_of(S::absent_of(index...)), r.status());
            EXPECT_TRUE(raised_once_at(site, S::absent_of(index...)));
            raises.clear();
            // The missing chip wins over the empty slot: the code is ZV_ERR_ZELVANE even though
            // the slot has a code of its own.
            const auto other = zvi::get<S>(site, 1, index...);
            EXPECT_EQ(slots_status_of(ZV_ERR_ZELVANE), other.status());
            EXPECT_TRUE(raised_once_at(site, ZV_ERR_ZELVANE));
        }
    }

    /* An entry slot emptied for the check, then given a record (Size bytes of
       zeros, for slots whose install reads the record): find and get answer
       it, typed, without raising. */
    template <typename S, std::size_t Size = 64> void check_entry(const char *name, const zvi::Site &site)
    {
        // A reference into the live registry. The pointer and both state words are saved here
        // because the writes below change what the rest of the test and the tear-down see.
        ZVI_registry_resource_entry &e = reg().resources[0].entry[S::entry];
        void *const kept = e.object;
        const ZV_U32 kept_state = e.state;
        const ZV_U32 kept_chip_state = reg().resources[0].chip_state;
        reg().resources[0].chip_state |= 1u; /* the interrupt queues show only then */
        e.object = nullptr;
        expect_absent<S>(name, site);

        raises.clear();
        // Static, so the address stays valid as long as the registry may hold it, and zero-filled
        // by the language. Each instantiation of the template has its own block.
        alignas(16) static unsigned char storage[Size];
        auto *record = reinterpret_cast<typename S::record *>(storage);
        ASSERT_EQ(ZV_OK, zvi::install<S>(site, 0, record)) << name;
        EXPECT_EQ(static_cast<const void *>(record), e.object) << name;
        EXPECT_EQ(record, zvi::find<S>(0)) << name;
        if constexpr (S::absent != 0) {
            EXPECT_EQ(record, zvi::get<S>(site, 0).value()) << name;
        }
        EXPECT_TRUE(raises.empty()) << name;
        // The old record goes back by plain assignment, not through install, so the entry's state
        // has to be restored by hand too; the multi-class slot's install, for one, changes it.
        e.object = kept;
        e.state = kept_state;
        reg().resources[0].chip_state = kept_chip_state;
        /* The memory map's install also refreshed the registry's copy of its
           bus offsets: the kept map's offsets go back with it. */
        if constexpr (std::is_same_v<S, zvi::slot::Memory>)
            zvi::vbus_offsets_refresh(0, static_cast<const ZVI_memory_map *>(kept));
    }
};

TEST_F(RegistrySlots, EveryEntrySlotIsFoundQuietlyAndGotWithItsOwnCode)
{
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
// The slot list expands this once per slot. Only the name is used, as check_entry takes the entry
// number, record type and code from the slot type itself.
#define CHECK_ENTRY(name, k, type, code) check_entry<zvi::slot::name>(#name, ZVI_SITE);
    ZVI_REGISTRY_ENTRY_SLOTS(CHECK_ENTRY)
#undef CHECK_ENTRY
    check_entry<zvi::slot::InterruptQueue>("InterruptQueue", ZVI_SITE);
    check_entry<zvi::slot::ZcTs>("ZcTs", ZVI_SITE);
    check_entry<zvi::slot::EnetMultiClass>("EnetMultiClass", ZVI_SITE);
    // This install reads the record, so the storage must be as large as the whole map; the default
    // 64 bytes serve slots where the address alone matters.
    check_entry<zvi::slot::Memory, sizeof(ZVI_memory_map)>("Memory", ZVI_SITE);
    // check_entry restores the resource entry but not this field of the chip block, so it is
    // cleared here and cannot keep the address of the check's storage.
    reg().chips[0].zc_ts = nullptr;
}

TEST_F(RegistrySlots, ChipFieldsAndIndexedSlotsAreFoundQuietlyAndGotWithTheirOwnCodes)
{
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    ZVI_registry_chip &c = reg().chips[0];

    ZVI_timing *timing = c.timing;
    c.timing = nullptr;
    expect_absent<zvi::slot::Timing>("timing", ZVI_SITE);
    c.timing = timing;

    // This slot is judged by its valid flag and not by a null pointer; the window value itself
    // stays in place and counts again once the flag is back at 1.
    c.register_base.valid = 0;
    expect_absent<zvi::slot::RegisterBase>("register window", ZVI_SITE);
    {
        // Drops the raise that the last get of expect_absent left, which would otherwise make two.
        raises.clear();
        const zvi::Site site = ZVI_SITE;
        // The window helper is a second way to the same record and must refuse with the same
        // strictness, at the caller's site.
        EXPECT_EQ(slots_status_of(ZV_ERR_RIF_BUS_UNINITIALIZED), zvi::window(site, 0).status());
        EXPECT_TRUE(raised_once_at(site, ZV_ERR_RIF_BUS_UNINITIALIZED));
    }
    c.register_base.valid = 1;

    // Saved and put back because the allocation still belongs to the driver; only the pointer to
    // it is hidden for the check.
    ZVI_trs_allocation *trs = c.trs_allocation;
    c.trs_allocation = nullptr;
    expect_absent<zvi::slot::TrsAllocation>("TRS allocation", ZVI_SITE);
    c.trs_allocation = trs;
    expect_absent<zvi::slot::Capability>("capability (none before system init)", ZVI_SITE);

    // Free lists are numbered from 1, so 0 lies below the range and 16 above it.
    expect_absent<zvi::slot::FreeList>("free list 0", ZVI_SITE, 0u);
    expect_absent<zvi::slot::FreeList>("free list 16", ZVI_SITE, 16u);
    // The highest valid number: list 15 is array element 15 - 1 = 14.
    EXPECT_EQ(&c.free_lists[14], zvi::find<zvi::slot::FreeList>(0, 15u));

    /* Tables not built before system init, and indices beyond them. */
    expect_absent<zvi::slot::QNode>("queue node", ZVI_SITE, 0u);
    expect_absent<zvi::slot::Pool>("pool", ZVI_SITE, 0u);
    expect_absent<zvi::slot::RxChannel>("receive channel", ZVI_SITE, 0u);
    expect_absent<zvi::slot::TxChannel>("transmit channel", ZVI_SITE, 0u);

    /* Devices: an empty entry, an entry that never holds a device (even when
       it holds a record), and an entry beyond the table. */
    expect_absent<zvi::slot::Device>("empty device entry", ZVI_SITE, 1307u);
    int other = 0;
    // The entry now holds a non-null pointer, so a refusal can only come from the entry number. It
    // must be emptied again below, before the local variable it points to goes away.
    reg().resources[0].entry[ZVI_RES_SA].object = &other;
    // The braces turn the constant into a ZV_U32, so the index pack is deduced with that type and
    // a narrowing value would not compile.
    expect_absent<zvi::slot::Device>("serial-arbiter entry", ZVI_SITE, ZV_U32{ZVI_RES_SA});
    reg().resources[0].entry[ZVI_RES_SA].object = nullptr;
    // ZVI_RESOURCE_ENTRIES is the table's size and therefore the first index outside it.
    expect_absent<zvi::slot::Device>("beyond the table", ZVI_SITE, ZVI_RESOURCE_ENTRIES);

    expect_absent<zvi::slot::Port>("empty port", ZVI_SITE, 20u);
    expect_absent<zvi::slot::Port>("port beyond the table", ZVI_SITE, ZVI_RESOURCE_ENTRIES);
    expect_absent<zvi::slot::Zelhive>("engine group 4", ZVI_SITE, 4u);
    // One number on either side of the accepted range, so that both bounds are tested.
    expect_absent<zvi::slot::MlpppBundle>("bundle below the range", ZVI_SITE, 1948u);
    expect_absent<zvi::slot::MlpppBundle>("bundle above the range", ZVI_SITE, 2205u);
}

TEST_F(RegistrySlots, InterruptQueuesShowOnlyOnceTheChipIsInitialised)
{
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    alignas(8) static unsigned char storage[64];
    auto *records = reinterpret_cast<ZVI_event_queue *>(storage);
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::InterruptQueue>(ZVI_SITE, 0, records));
    // Taken before the chip counts as initialised and used again afterwards: the later find
    // succeeds through this same context, so it must read the chip state at the time of the call.
    const zvi::ChipContext c = zvi::ChipContext::of(0);
    EXPECT_EQ(nullptr, c.find<zvi::slot::InterruptQueue>());
    // installed answers with the record whatever the state bit says, unlike find. It is the way to
    // reach queues that are set up but not yet shown.
    EXPECT_EQ(records, zvi::slot::InterruptQueue::installed(c));
    reg().resources[0].chip_state |= 1u;
    EXPECT_EQ(records, c.find<zvi::slot::InterruptQueue>());
    // The record is removed before the bit is cleared by hand, so the tear-down meets neither the
    // test's storage nor a chip marked as initialised.
    reg().resources[0].entry[ZVI_RES_INTERRUPT_QUEUE].object = nullptr;
    reg().resources[0].chip_state &= ~1u;
}

TEST_F(RegistrySlots, MultiClassTableEntryIsInUseOnlyWhileATableIsInstalled)
{
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    static ZVI_class_table table{};
    // A reference, so the state checks below read the live entry after each install and not a
    // copy.
    const ZVI_registry_resource_entry &e = reg().resources[0].entry[ZVI_RES_ENET_MULTI_CLASS];
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::EnetMultiClass>(ZVI_SITE, 0, &table));
    EXPECT_EQ(1u, e.state);
    EXPECT_EQ(&table, zvi::find<zvi::slot::EnetMultiClass>(0));
    // Installing a null pointer is the way to empty the slot: it succeeds, and it takes the state
    // from 1 back to 0.
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::EnetMultiClass>(ZVI_SITE, 0, nullptr));
    EXPECT_EQ(0u, e.state);
    EXPECT_EQ(nullptr, zvi::find<zvi::slot::EnetMultiClass>(0));
}

TEST_F(RegistrySlots, CallForAChipCarriesTheChipsContext)
{
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    // Before system init a chip has no capability record, so one is made here for the context to
    // show; ZVI_CapabilityRelease at the end gives it back.
    ASSERT_TRUE(fill_capabilities());
    {
        // Naming chip 0 binds the call to that chip's context. The lock is held until the end of
        // this block, which the lock_free check after it relies on.
        zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, 0);
        ASSERT_TRUE(call);
        const zvi::ChipContext &c = call.chip();
        EXPECT_EQ(0u, c.index());
        EXPECT_EQ(&reg().chips[0], &c.block());
        EXPECT_EQ(&reg().resources[0], &c.resources());
        EXPECT_EQ(reg().chips[0].register_base.window, c.window());
        // Without this the comparison above would also pass if both sides were 0.
        EXPECT_NE(0u, c.window());
        EXPECT_EQ(reg().chips[0].capability, c.capability());
        EXPECT_NE(nullptr, c.capability());
        /* The context reads its records when asked: one installed during the
           call is seen. */
        EXPECT_EQ(nullptr, c.hw_device());
        alignas(8) static unsigned char storage[64];
        auto *device = reinterpret_cast<ZVI_hw_device *>(storage);
        c.install<zvi::slot::HwDevice>(device);
        EXPECT_EQ(device, c.hw_device());
        // Taken out again within the call, so no pointer to the test's storage outlives it in the
        // registry.
        c.install<zvi::slot::HwDevice>(nullptr);
        reg().chips[0].register_base.valid = 0;
        // The window is 0 while the flag is clear, although the stored value has not changed; the
        // flag is read on every request.
        EXPECT_EQ(0u, c.window());
        reg().chips[0].register_base.valid = 1;
    }
    EXPECT_TRUE(lock_free());
    EXPECT_TRUE(raises.empty());
    // A context can be asked for a chip that does not exist; it then tests false and must not be
    // used.
    EXPECT_FALSE(zvi::ChipContext::of(1));
    ASSERT_EQ(ZV_OK, ZVI_CapabilityRelease(0));
}

TEST_F(RegistrySlots, HandleDecodeChecksClassChipIndexAndRaisesAtTheCallersSite)
{
    ASSERT_EQ(ZV_OK, ZV_DriverInit()); /* one chip */
    // The decode takes its accepted classes as a bit set, so a caller can allow several; here only
    // pools pass.
    const uint64_t pools = zvi::class_set(ZVI_HANDLE_POOL);
    struct Case {
        const char *what;
        ZV_handle handle;
        uint64_t classes;
        ZV_U32 limit;
        ZV_U32 code; /* 0: accepted */
    };
    // handle_make takes class, subtype, chip and index. The limit is exclusive: with limit 4,
    // index 3 is accepted and index 4 refused. The error status is refused even though any class
    // is allowed, so a status returned in place of a handle does not decode.
    const Case cases[] = {
        {"wrong class", zvi::host_port_handle(0), pools, 0, ZV_ERR_INVALID_POOL},
        {"chip at the chip count", zvi::handle_make(ZVI_HANDLE_POOL, 0, 1, 0), pools, 0, ZV_ERR_ZELVANE},
        {"index at the table limit", zvi::handle_make(ZVI_HANDLE_POOL, 0, 0, 4), pools, 4, ZV_ERR_INVALID_POOL},
        {"an error status", slots_status_of(ZV_ERR_ZDRV), ZVI_HANDLE_ANY_CLASS, 0, ZV_ERR_INVALID_POOL},
        {"last index below the limit", zvi::handle_make(ZVI_HANDLE_POOL, 6, 0, 3), pools, 4, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        raises.clear();
        // The form without a site answers with an empty optional and raises nothing.
        const auto quiet = zvi::decode(c.handle, c.classes, c.limit);
        EXPECT_EQ(c.code == 0, quiet.has_value());
        EXPECT_TRUE(raises.empty());

        const zvi::Site site = ZVI_SITE;
        // The last argument is the code for a wrong class or index. A bad chip raises
        // ZV_ERR_ZELVANE instead, whatever the caller passed.
        const auto h = zvi::decode(site, c.handle, c.classes, c.limit, ZV_ERR_INVALID_POOL);
        if (c.code == 0) {
            ASSERT_TRUE(h);
            EXPECT_EQ(ZV_U32{ZVI_HANDLE_POOL}, h->cls);
            EXPECT_EQ(6u, h->subtype);
            EXPECT_EQ(0u, h->chip);
            EXPECT_EQ(3u, h->index);
            EXPECT_TRUE(raises.empty());
        } else {
            EXPECT_EQ(slots_status_of(c.code), h.status());
            EXPECT_TRUE(raised_once_at(site, c.code));
        }
    }
    // A literal value fixes the packed layout: if packing and decoding changed together, the cases
    // above would still agree with each other, but this line would fail.
    EXPECT_EQ(0x0C400026u, ZVI_HandleMake(ZVI_HANDLE_PORT, ZVI_PORT_SUBTYPE_HOST, 0, ZVI_HOST_PORT_ENTRY));
    EXPECT_EQ(0xFFFFFFFFu, ZVI_HandleMake(0xFF, 0xFF, 0xFF, 0xFFFFFFFF)); /* each field cut to its width */
}

TEST_F(RegistrySlots, GuardAnswersStateRefusalsAsItsCallerAsks)
{
    using zvi::Phase;
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    // Moves the state word by hand past the phase that the calls below require, without running a
    // commit.
    ZVI_RegistryGlobalLockStateSet(ZVI_STATE_SYS_COMMIT);
    struct Case {
        const char *what;
        zvi::OnState on_state;
        ZV_status status;
    };
    // The code inside OnState decides the answer: a non-zero code is raised and returned as a
    // status, while 0 means no raise and ZV_OK.
    const Case cases[] = {
        {"raised as a wrong state", zvi::state_raises, slots_status_of(ZV_ERR_INCORRECT_REGISTRY_STATE)},
        {"raised with the caller's code", zvi::OnState{ZV_ERR_ZDRV}, slots_status_of(ZV_ERR_ZDRV)},
        {"quiet: nothing to do, nothing raised", zvi::state_quiet, ZV_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        raises.clear();
        // Counts the accesses to semaphore 4, the registry lock. An unchanged count after the call
        // shows that the lock was not even tried.
        const unsigned polls = semaphores().polls(4);
        const zvi::Site site = ZVI_SITE;
        zvi::RegistryCall call(site, Phase::BeforeSysCommit, c.on_state);
        // False in the quiet case too, where the status is ZV_OK. A caller must therefore test the
        // call itself before touching the registry, and not its status.
        EXPECT_FALSE(call);
        EXPECT_EQ(c.status, call.status());
        EXPECT_EQ(polls, semaphores().polls(4)); /* refused before the lock */
        if (c.on_state.code != 0)
            EXPECT_TRUE(raised_once_at(site, c.on_state.code));
        else
            EXPECT_TRUE(raises.empty());
    }
    // Back to the state that ZV_DriverInit left, which the fixture's tear-down has to find.
    ZVI_RegistryGlobalLockStateSet(ZVI_STATE_DRIVER_INIT);
    EXPECT_TRUE(lock_free());
}

TEST_F(RegistrySlots, RefusedLockIsRaisedAtTheCallersSite)
{
    /* No chip is mapped, so the platform refuses the semaphore; the state
       word and the chip count say a committed driver exists, so every call
       below gets as far as the lock. (The platform says so on stdout.) */
    ::testing::internal::CaptureStdout();
    ZVI_RegistryNZelvanesSet(1);
    ZVI_RegistryGlobalLockStateSet(ZVI_STATE_SYS_COMMIT);
    {
        const zvi::Site site = ZVI_SITE;
        // The state word set above satisfies this phase, so the refusal comes from the lock and
        // not from the state check.
        zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit);
        EXPECT_FALSE(call);
        EXPECT_EQ(slots_status_of(ZV_ERR_LOCK), call.status());
        EXPECT_TRUE(raised_once_at(site, ZV_ERR_LOCK));
    }
    {
        raises.clear();
        const zvi::Site site = ZVI_SITE;
        // The bare lock checks no phase; it reports the same code at the same site as the full
        // call.
        zvi::RegistryLock lock(site);
        EXPECT_FALSE(lock);
        EXPECT_TRUE(raised_once_at(site, ZV_ERR_LOCK));
    }
    {
        raises.clear();
        // The quiet form still keeps the failure in its status, so the caller can pass it on.
        zvi::RegistryLock lock(zvi::quiet);
        EXPECT_FALSE(lock);
        EXPECT_EQ(slots_status_of(ZV_ERR_LOCK), lock.status());
        EXPECT_TRUE(raises.empty());
    }

    /* The public calls that take the lock themselves raise from their own name. */
    const ZV_handle pool = zvi::handle_make(ZVI_HANDLE_POOL, 0, 0, 0);
    int item = 0;
    struct Case {
        const char *function;
        const char *file;
        std::function<void()> call;
    };
    // What a refused lock looks like depends on the return type: null for pointers, 0 for times, a
    // status otherwise. For the first two the raise is the only place where the code appears.
    const Case cases[] = {
        {"ZV_PoolAlloc", "../sources/core/zvi_pool", [&] { EXPECT_EQ(nullptr, ZV_PoolAlloc(pool)); }},
        {"ZV_PoolFree", "../sources/core/zvi_pool",
         [&] { EXPECT_EQ(slots_status_of(ZV_ERR_LOCK), ZV_PoolFree(pool, &item)); }},
        {"ZV_TimeRead", "../sources/core/utility/zvi_service", [] { EXPECT_EQ(0u, ZV_TimeRead()); }},
        {"ZV_TimeDelta", "../sources/core/utility/zvi_service", [] { EXPECT_EQ(0u, ZV_TimeDelta(10, 0)); }},
        {"ZV_Display", "../sources/core/zvi_display",
         [] { EXPECT_EQ(slots_status_of(ZV_ERR_LOCK), ZV_Display(0, 5, 0, nullptr)); }},
        {"ZV_ZdrvMalloc", "../sources/core/memory/zvi_heap", [] { EXPECT_EQ(nullptr, ZV_ZdrvMalloc(8)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.function);
        raises.clear();
        c.call();
        // An assertion that stops the test, because the lines below read raises[0].
        ASSERT_EQ(1u, raises.size());
        EXPECT_EQ(c.file, raises[0].file);
        EXPECT_EQ(c.function, raises[0].function);
        EXPECT_EQ(unsigned(ZV_ERR_LOCK), raises[0].code);
        // A refused lock must not leave the thread recorded as holder, or the next call would take
        // the lock for its own.
        EXPECT_FALSE(ZVI_RegistryLockHeldByCaller());
    }

    /* Memory given back is freed without the lock, and nothing is raised
       (the sanitizer would report the block if it were kept). */
    raises.clear();
    ZV_ZdrvFree(std::malloc(8));
    EXPECT_TRUE(raises.empty());

    // Undoes the pretended driver, so the tear-down finds neither a committed state nor a chip
    // that was never mapped.
    ZVI_RegistryGlobalLockStateSet(ZVI_STATE_NONE);
    ZVI_RegistryNZelvanesSet(0);
    (void)::testing::internal::GetCapturedStdout();
}

} // namespace
