// The test-support library: the error capture hears what the driver raises
// and gives the slot back, and each invariant check catches the fault it is
// there for (a check that never fails would hide one).
#include <string>
#include <vector>

#include "core/zvi_registry_call.h"
#include "memory/memory_fixture.h"
#include "support/error_capture.h"
#include "support/invariants.h"

namespace {

using zdrv_test::ErrorCapture;

// The slot table starts at the first debug callback number, hence the subtraction. The result is
// whatever the slot holds at the moment of the call.
ZV_callback error_slot() { return zvi_debug_registry.slot[ZV_DEBUG_CALLBACK_ERROR - ZV_CALLBACK_DEBUG_FIRST]; }

// A global, because the callback is a plain function with no context argument; SetUp sets it back
// to 0 for each test.
ZV_U32 elsewhere_calls = 0;
ZV_U32 elsewhere(const char *, const char *, ZV_U32, ZV_U32)
{
    ++elsewhere_calls;
    return 0;
}

// Starts each test with a callback of its own in the error slot, so that a capture has something
// to displace and to give back.
class Capture : public ::testing::Test {
protected:
    void SetUp() override
    {
        zvi_debug_registry = {};
        elsewhere_calls = 0;
        // Naming the type first lets the compiler check elsewhere's signature, which the cast on
        // the next line would hide.
        const ZV_error_callback other = &elsewhere;
        ASSERT_EQ(ZV_OK, ZV_ControlRegister(ZV_DEBUG_CALLBACK_ERROR, reinterpret_cast<ZV_callback>(other)));
        // Kept as read from the slot, so later comparisons are with what registration really
        // stored.
        other_ = error_slot();
    }
    void TearDown() override { zvi_debug_registry = {}; }
    ZV_callback other_ = nullptr;
};

TEST_F(Capture, RecordsEachErrorInOrderAndGivesTheSlotBack)
{
    {
        // The inner scope ends the capture's life before the checks below it, which look at the
        // slot after its destructor has run.
        ErrorCapture errors;
        EXPECT_EQ(ErrorCapture::callback(), error_slot());
        EXPECT_TRUE(errors.empty());
        // Asking an empty capture for its last error must yield a blank record: code 0 and no
        // function name.
        EXPECT_EQ(0u, errors.last().code);
        EXPECT_EQ("", errors.last().function);

        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NULL_PTR), ZV_MemoryAvailable(0, 0, 0, nullptr));
        EXPECT_EQ(0xFC000418u, ZVI_DebugCallback("../sources/core/x", "f", 12, ZV_ERR_INCORRECT_REGISTRY_STATE));
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NULL_PTR), ZV_MemoryAvailable(0, 0, 0, nullptr));

        ASSERT_EQ(3u, errors.size());
        EXPECT_EQ((std::vector<ZV_U32>{ZV_ERR_NULL_PTR, ZV_ERR_INCORRECT_REGISTRY_STATE, ZV_ERR_NULL_PTR}),
                  errors.codes());
        EXPECT_EQ((std::vector<std::string>{"ZV_MemoryAvailable", "f", "ZV_MemoryAvailable"}), errors.functions());
        EXPECT_EQ("../sources/core/memory/zvi_memory", errors.files()[0]);
        EXPECT_EQ(12u, errors[1].line);
        EXPECT_NE(0u, errors[0].line);
        EXPECT_EQ(2u, errors.count(ZV_ERR_NULL_PTR));
        EXPECT_EQ(0u, errors.count(ZV_ERR_ZDRV));
        EXPECT_EQ("ZV_MemoryAvailable", errors.last().function);

        errors.clear();
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(0u, elsewhere_calls); /* the displaced callback heard nothing */
    }
    EXPECT_EQ(other_, error_slot());
    // The slot comparison shows the old callback is back; this call shows it is heard, taking the
    // count from 0 to 1.
    ZVI_DebugCallback("a", "b", 1, 5);
    EXPECT_EQ(1u, elsewhere_calls);
}

// Follows one error at a time through two nested captures: inner must end with "during" and
// "again", outer with "before" and "after", and neither with "unheard".
TEST_F(Capture, TheInnermostCaptureRecordsAndTheOuterResumes)
{
    ErrorCapture outer;
    ZVI_DebugCallback("a", "before", 1, 1);
    {
        ErrorCapture inner;
        ZVI_DebugCallback("a", "during", 2, 2);
        EXPECT_EQ((std::vector<std::string>{"during"}), inner.functions());
        /* A test that emptied the slot registers the recorder again. */
        ASSERT_EQ(ZV_OK, ZV_ControlRegister(ZV_DEBUG_CALLBACK_ERROR, nullptr));
        ZVI_DebugCallback("a", "unheard", 3, 3);
        // callback() is called on the class and names no capture, yet "again" must land in inner,
        // the innermost one alive.
        ASSERT_EQ(ZV_OK, ZV_ControlRegister(ZV_DEBUG_CALLBACK_ERROR, ErrorCapture::callback()));
        ZVI_DebugCallback("a", "again", 4, 4);
        EXPECT_EQ((std::vector<std::string>{"during", "again"}), inner.functions());
    }
    ZVI_DebugCallback("a", "after", 5, 5);
    EXPECT_EQ((std::vector<std::string>{"before", "after"}), outer.functions());
    EXPECT_EQ(0u, elsewhere_calls);
}

/* ---- invariant checks ---------------------------------------------------------- */

class Invariants : public MemoryTest {};

// Breaks one thing at a time and puts it right before the next, so each failure can be laid to the
// check under test.
TEST_F(Invariants, RegistryChecksHoldThroughTheLifeCycleAndCatchEachFault)
{
    EXPECT_TRUE(zdrv_test::registry_consistent()) << "before driver init";
    ASSERT_TRUE(bring_up());
    EXPECT_TRUE(zdrv_test::registry_consistent()) << "after driver init";

    {
        zvi::RegistryLock held(zvi::quiet);
        ASSERT_TRUE(held);
        EXPECT_FALSE(zdrv_test::registry_lock_free());
        // The combined check must fail too, here through its first member.
        EXPECT_FALSE(zdrv_test::registry_consistent());
    }
    EXPECT_TRUE(zdrv_test::registry_lock_free());

    for (ZV_U32 bad : {0x10000000u, 0x30000001u, 1u}) {
        ZVI_RegistryGlobalLockStateSet(bad);
        EXPECT_FALSE(zdrv_test::state_word_valid()) << std::hex << bad;
    }
    // Only the state word changes; the chip count from the bring-up stays, which makes the two
    // disagree.
    ZVI_RegistryGlobalLockStateSet(ZVI_STATE_NONE); /* no driver, yet a chip */
    EXPECT_FALSE(zdrv_test::state_word_valid());
    // Driver init comes last so that the rest of the test runs in that state.
    for (ZV_U32 good : {ZVI_STATE_SYS_COMMIT, ZVI_STATE_COMMIT_FAILED, ZVI_STATE_DRIVER_INIT}) {
        ZVI_RegistryGlobalLockStateSet(good);
        EXPECT_TRUE(zdrv_test::state_word_valid()) << std::hex << good;
    }

    // The last entry of the table is used, so a walk that stopped one short would be caught.
    ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(0, ZVI_RESOURCE_ENTRIES - 1);
    ASSERT_NE(nullptr, e);
    const ZVI_registry_resource_entry saved = *e;
    e->state |= 1;
    e->object = nullptr;
    EXPECT_FALSE(zdrv_test::resources_in_use_have_objects());
    int record = 0;
    // Any non-null address will do, as the check never looks inside the record. The entry is
    // restored below, before this local goes out of scope.
    e->object = &record;
    EXPECT_TRUE(zdrv_test::resources_in_use_have_objects());
    *e = saved;
    EXPECT_TRUE(zdrv_test::registry_consistent());
}

TEST_F(Invariants, HeapsBalanceOnlyWhenEveryBlockIsBack)
{
    ASSERT_TRUE(bring_up());
    const zdrv_test::HeapUsage before = zdrv_test::heap_usage();
    EXPECT_EQ(1u, before.count("veneer heap"));
    EXPECT_LE(2u, before.size()); /* the veneer heap and the private heaps of the banks */
    EXPECT_TRUE(zdrv_test::heaps_balanced(before));

    const ZV_U32 vbank = vbank_of(0); /* the parameter bank's private heap */
    const ZV_U32 block = ZVI_memalloc(vbank, 100, 4);
    ASSERT_NE(0u, block);
    // Kept in a variable because the message is tested as well: it has to name the heap that is
    // short, not merely fail.
    const ::testing::AssertionResult unbalanced = zdrv_test::heaps_balanced(before);
    EXPECT_FALSE(unbalanced);
    EXPECT_NE(std::string::npos, std::string(unbalanced.message()).find("bank memory"));
    ASSERT_EQ(ZV_OK, ZVI_free(vbank, block));
    EXPECT_TRUE(zdrv_test::heaps_balanced(before));

    /* A directory entry turned to garbage is seen. */
    ZVI_heap *heap = reg().vbanks[vbank].memory->heap;
    ASSERT_TRUE(zdrv_test::heap_consistent(heap));
    uintptr_t &entry = heap->directory[ZVI_HEAP_DIR_BASE];
    const uintptr_t saved = entry;
    entry = ZVI_HEAP_DIR_FOLLOW;
    EXPECT_FALSE(zdrv_test::heap_consistent(heap));
    // No block is missing now; the balance fails through the table check it makes before comparing
    // bytes.
    EXPECT_FALSE(zdrv_test::heaps_balanced(before));
    // Put back before anything else uses the heap, the fixture's teardown included.
    entry = saved;
    EXPECT_TRUE(zdrv_test::heap_consistent(heap));
}

} // namespace
