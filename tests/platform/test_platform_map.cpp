// Mapping the chip's buses and the platform's driver init, release and
// operating-system services, against the simulated kernel driver.
#include <dirent.h>
#include <pthread.h>

#include <cstring>

#include <net/if.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zsim_fixture.h"
#include "zsim_kernel.h"
#include "zsim_os.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace {

using zsim::Chip;

// Counts the entries of /proc/self/fd. The total also includes ".", ".." and the descriptor
// opendir itself holds, so only the difference between two calls means anything. If the directory
// cannot be opened, the answer is 0.
int open_descriptors()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (d && readdir(d))
        n++;
    if (d)
        closedir(d);
    return n;
}

class PlatformMap : public SimTest {
protected:
    // Zeroed afresh for each test, because the test framework builds a new fixture object every
    // time. A field that reads non-zero was therefore written by the call under test.
    ZVL_bus_mapping table[ZVL_BUSES]{};
};

TEST_F(PlatformMap, MapsEveryBusAlignedToItsRoundedLengthAndFillsTheTable)
{
    ASSERT_EQ(0u, ZVL_BusesMapGet(table));
    struct Expect {
        unsigned bus;
        unsigned characteristics;
        uint32_t length;
    };
    // One row for each bus that gets a window. Bus 4 is left out because it is described in the
    // table but not mapped; it is checked after the loop. The length doubles as the alignment the
    // host address must have.
    const Expect expect[] = {{0, 2, 0x1000000}, {1, 3, 0x1000000}, {2, 4, 0x100000},
                             {3, 0x81, 0x2000000}, {5, 7, 0x100000}, {6, 8, 0x2000000}};
    for (const Expect &e : expect) {
        SCOPED_TRACE(e.bus);
        const ZVL_bus_mapping &m = table[e.bus];
        EXPECT_EQ(e.bus, m.bus);
        EXPECT_EQ(e.characteristics, m.characteristics);
        EXPECT_EQ(chip.layout().bus[e.bus].start, m.start);
        EXPECT_EQ(m.start, m.actual_start);
        EXPECT_EQ(m.cached_offset, m.uncached_offset);
        const uintptr_t host = chip.mapped_at(e.bus);
        ASSERT_NE(0u, host);
        EXPECT_EQ(0u, host % e.length);
        // The offset is the distance from a chip address to its host address, so adding it to the
        // bus start must land exactly on the window.
        EXPECT_EQ(host, m.start + m.cached_offset);
    }
    // Bus 4 still gets its number and characteristics, but its start stays 0 and it has no window.
    EXPECT_EQ(4, table[4].bus);
    EXPECT_EQ(6, table[4].characteristics);
    EXPECT_EQ(0u, table[4].start);
    EXPECT_EQ(0u, chip.mapped_at(4));
    EXPECT_EQ(450000000u, ZVL_GetProcessorSpeed());
    EXPECT_EQ(table[5].start + table[5].uncached_offset, ZVL_RegBaseGet(0));
}

TEST_F(PlatformMap, SecondCallAnswersFromTheTableWithoutTheKernel)
{
    ASSERT_EQ(0u, ZVL_BusesMapGet(table));
    // Both counts are taken after the first mapping, so any open or ioctl by the second call shows
    // as a difference.
    const unsigned opens = zsim::os_open_count(), ioctls = zsim::os_ioctl_count();
    ZVL_bus_mapping again[ZVL_BUSES];
    ASSERT_EQ(0u, ZVL_BusesMapGet(again));
    EXPECT_EQ(opens, zsim::os_open_count());
    EXPECT_EQ(ioctls, zsim::os_ioctl_count());
    EXPECT_EQ(0, memcmp(table, again, sizeof table));
}

TEST_F(PlatformMap, OddSizedBusIsMappedWithAWholeMiBLengthAtAMultipleOfIt)
{
    // 0x180000 is 1.5 MiB. Rounded up to a whole MiB it becomes 0x200000, which is the alignment
    // checked below, while the table keeps the unrounded size.
    chip.layout().bus[1].size = 0x180000;
    ASSERT_EQ(0u, ZVL_BusesMapGet(table));
    EXPECT_EQ(0x180000u, table[1].size);
    EXPECT_EQ(0u, chip.mapped_at(1) % 0x200000);
}

TEST_F(PlatformMap, LayoutChangedAfterResetIsTheLayoutThatIsMapped)
{
    /* No model may create the chip's memory while resetting: a bus enlarged
       after the reset must be backed to its last byte. */
    chip.layout().bus[1].size = 0x4000000;
    ASSERT_EQ(0u, ZVL_BusesMapGet(table));
    // The last 32-bit word of the bus, at 0x3FFFFFC from its start. It is written through the host
    // window and read back by chip address, so both views must reach the same memory.
    const uint32_t last = table[1].start + table[1].size - 4;
    zvl_be_store32(last + table[1].cached_offset, 0xA5A55A5Au);
    EXPECT_EQ(0xA5A55A5Au, chip.mem32(1, last));
}

TEST_F(PlatformMap, BusEndingAtTheTopOfTheAddressSpaceLosesSixteenBytes)
{
    // Start plus size is 0xFFFFFFFF, the last 32-bit address. The size reported is 0xFFFFF - 0x10
    // = 0xFFFEF.
    chip.layout().bus[0] = {true, 1, 0xFFF00000u, 0xFFFFF};
    (void)ZVL_BusesMapGet(table); /* the high mapping may or may not be possible here */
    ZVL_bus_mapping e{};
    // Vbank 1 stands for bus 0, so this reads the adjusted entry even when the mapping call itself
    // failed.
    ASSERT_EQ(0u, ZVL_GetVbank(1, &e));
    EXPECT_EQ(0xFFF00000u, e.start);
    EXPECT_EQ(0xFFFEFu, e.size);
}

/* A kernel that will not place a window at the hint it is given (a range it
   holds for itself, as a sanitizer's shadow does): the walk goes on upward a
   bus size at a time. Below 2 GiB every host finds the first aligned window
   above the held range. From 2 GiB on a 32-bit host reads the hint as a
   negative number, the kernel's half, and stops at once; a 64-bit host walks
   on while the window still ends within the first 4 GiB. */
TEST_F(PlatformMap, AHintTheKernelHoldsMovesTheWindowUpward)
{
    constexpr uint32_t kSize = 0x1000000;
    chip.layout().bus[0].start = 0x40000000u;
    // The end of the range is exclusive: hints 0x40000000, 0x41000000 and 0x42000000 are turned
    // down and 0x43000000 is the first one allowed, hence three refusals.
    zsim::os_refuse_hints(0x40000000u, 0x43000000u);
    ASSERT_EQ(0u, ZVL_BusesMapGet(table));
    EXPECT_EQ(3u, zsim::os_refused_count()) << "0x40, 0x41 and 0x42 (x 2^24) held";
    const uintptr_t at = chip.mapped_at(0);
    // Only a lower bound, because something else in the host process may already occupy 0x43000000
    // and push the window further up.
    EXPECT_GE(at, 0x43000000u);
    EXPECT_EQ(0u, at % kSize);
    EXPECT_EQ(at, table[0].start + table[0].cached_offset);

    // A fresh chip is needed here, since a mapping that succeeded would be answered from the table
    // and no hint would be tried.
    zsim::install_and_reset();
    chip.layout().bus[0].start = 0x80000000u;
    zsim::os_refuse_hints(0x80000000u, UINTPTR_MAX);
    EXPECT_EQ(ZVL_ERR_NO_ALIGNED_ADDRESS, ZVL_BusesMapGet(table));
#if UINTPTR_MAX == 0xFFFFFFFFu
    EXPECT_EQ(1u, zsim::os_refused_count()) << "no walk into the kernel's half";
#else
    // 0x80000000 / 0x1000000 is 128 steps, and the one added makes 129 refusals expected.
    EXPECT_EQ((0x100000000ull - 0x80000000u) / kSize + 1, zsim::os_refused_count()) << "every step up to 4 GiB";
#endif
    EXPECT_EQ(0u, chip.mapped_at(0));
}

#if UINTPTR_MAX > 0xFFFFFFFFu
/* A 64-bit host's kernel may put a bus far above 4 GiB (its hint held,
   some aligned address found up there): the next bus that must walk for
   its window walks up from its own physical start, as it would had the
   previous bus landed below it, and finds the low room that is left. */
TEST_F(PlatformMap, ABusPlacedAboveFourGiBDoesNotEndTheNextBussWalk)
{
    // The braces make the value pointer-sized before the shift; a plain int shifted by 32 would be
    // undefined. The result is a multiple of the bus size, so adding an aligned start keeps the
    // alignment.
    constexpr uintptr_t kHigh = uintptr_t{0x5000} << 32;
    const uint32_t start0 = chip.layout().bus[0].start, start1 = chip.layout().bus[1].start;
    // The range holds just one address, the first hint for bus 0, so no other hint is moved.
    zsim::os_move_hints(start0, start0 + 1, kHigh);
    // Refusing only the first hint of bus 1 forces it to walk. A walk that carried on from where
    // bus 0 landed would begin above 4 GiB and miss the low room.
    zsim::os_refuse_hints(start1, start1 + 1);
    ASSERT_EQ(0u, ZVL_BusesMapGet(table));
    ASSERT_EQ(kHigh + start0, chip.mapped_at(0)) << "the window the moved hint names was free";
    const uintptr_t at = chip.mapped_at(1);
    EXPECT_GT(at, uintptr_t{start1});
    EXPECT_LT(at, uintptr_t{0x100000000});
    EXPECT_EQ(0u, at % 0x1000000);
    EXPECT_EQ(at, table[1].start + table[1].cached_offset);
}
#endif

TEST_F(PlatformMap, AbsentOrEmptyBusNamesTheRegisterBusAndIsNotMapped)
{
    for (bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "size 0" : "absent");
        // Without a reset, the second round would be answered from the table the first one filled.
        zsim::install_and_reset();
        if (empty)
            chip.layout().bus[2].size = 0;
        else
            chip.layout().bus[2].present = false;
        ASSERT_EQ(0u, ZVL_BusesMapGet(table));
        EXPECT_EQ(5, table[2].bus);
        EXPECT_EQ(0u, chip.mapped_at(2));
        ZVL_bus_mapping e{};
        // Vbank 3 is bus 2, so the getter hands out the same substituted bus number that the table
        // shows.
        ASSERT_EQ(0u, ZVL_GetVbank(3, &e));
        EXPECT_EQ(5, e.bus);
    }
}

TEST_F(PlatformMap, UnknownBusIdFromTheKernelIsIgnored)
{
    // Kernel ids run one above the driver's bus numbers, so id 9 is reported as 8 in the message.
    // The call still succeeds and only this bus goes without a window.
    chip.layout().bus[6].kernel_id = 9;
    testing::internal::CaptureStdout();
    EXPECT_EQ(0u, ZVL_BusesMapGet(table));
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStdout().find("ZVL_BusesMapGet: got unknown bus id from kernel 8"));
    EXPECT_EQ(0u, chip.mapped_at(6));
}

TEST_F(PlatformMap, VbanksAndAddressGetters)
{
    ASSERT_EQ(0u, ZVL_BusesMapGet(table));
    ZVL_bus_mapping e{};
    ASSERT_EQ(0u, ZVL_GetVbank(0, &e));
    EXPECT_EQ(3, e.bus);
    EXPECT_EQ(0x2000000u, e.size);
    // Indexed by vbank: 0 is bus 3, and 1 to 3 are buses 0 to 2.
    const unsigned bus_of[] = {3, 0, 1, 2};
    for (unsigned v = 1; v < 4; v++) {
        ASSERT_EQ(0u, ZVL_GetVbank((ZV_U8)v, &e));
        EXPECT_EQ(0, memcmp(&e, &table[bus_of[v]], sizeof e));
    }
    ZVL_bus_mapping untouched;
    // The pattern shows that a refused vbank number leaves the caller's entry alone.
    memset(&untouched, 0xA5, sizeof untouched);
    EXPECT_EQ(2u, ZVL_GetVbank(4, &untouched));
    EXPECT_EQ(0xA5, untouched.bus);

    EXPECT_EQ(ZVL_NO_ADDRESS, ZVL_RegBaseGet(1));
    EXPECT_EQ(ZVL_NO_ADDRESS, ZVL_RegOffsetGet(1));
    EXPECT_EQ(ZVL_NO_ADDRESS, ZVLI_PhysOffsetGet(3));
    EXPECT_EQ(table[5].uncached_offset, ZVL_RegOffsetGet(0x100)); /* only the low byte counts */
    EXPECT_EQ(table[6].uncached_offset, ZVLI_PhysOffsetGet(0));
}

TEST_F(PlatformMap, KernelFailuresAreReportedAndTheNextCallStartsAgain)
{
    chip.fail_open(7, ENOENT);
    testing::internal::CaptureStdout();
    EXPECT_EQ(0xFC000028u, ZVL_BusesMapGet(table));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("Couldn't open zv_bank07"));
    // Error 0 lifts the failure without resetting the chip, so the success that follows shows that
    // the failed pass did not count as a finished mapping.
    zsim::os_fail_open("/dev/zv_bank7", 0);
    EXPECT_EQ(0u, ZVL_BusesMapGet(table));

    zsim::install_and_reset();
    chip.fail_ioctl(zsim::kIoctlBusInfo);
    EXPECT_EQ(0xFC000028u, ZVL_BusesMapGet(table));
}

TEST_F(PlatformMap, DriverInitAnnouncesItselfAndFailsPrecisely)
{
    ASSERT_EQ(0u, ZVL_DriverInit());
    EXPECT_EQ(1u, chip.last_ioctl_word(zsim::kIoctlDriverStart));
    EXPECT_NE(0u, chip.mapped_at(5));

    struct Case {
        const char *what;
        std::function<void()> knob;
        ZV_status expect;
    };
    // Opening a bank node and mapping the buses fail with the same status; only the start ioctl
    // has its own.
    const Case cases[] = {
        {"bank 3 cannot be opened", [&] { chip.fail_open(3, EACCES); }, 0xFC000024u},
        {"ioctl 5 fails", [&] { chip.fail_ioctl(zsim::kIoctlDriverStart); }, 0xFC000025u},
        {"the buses cannot be mapped", [&] { chip.fail_ioctl(zsim::kIoctlBusInfo); }, 0xFC000024u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The reset comes before the knob, as it clears the started state and would also undo a
        // failure already set.
        zsim::install_and_reset();
        c.knob();
        EXPECT_EQ(c.expect, ZVL_DriverInit());
        ZV_U32 r;
        EXPECT_EQ(0xFC000026u, ZVL_OsService(ZVL_OS_SERVICE_START, &r)); /* still not started */
    }
}

TEST_F(PlatformMap, OperatingSystemServices)
{
    ZV_U32 r = 7;
    EXPECT_EQ(0xFC000026u, ZVL_OsService(ZVL_OS_SERVICE_START, &r));
    // A value the enumeration can hold that names no service.
    EXPECT_EQ(0xFC000023u, ZVL_OsService((ZVL_OsServiceType)4, &r));
    /* The operating system uses the chip's Ethernet while one of its
       interfaces named ZV-SED is up. */
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, unsigned>> interfaces;
        ZV_U32 used;
    };
    // The interface is recognised by how its name begins, as ZV-SED0 shows. In the last row the
    // first entry is down and the second up, so a search that stops at the first match would
    // wrongly answer 0.
    const Case cases[] = {
        {"no interface", {}, 0},
        {"others only", {{"lo", IFF_UP}, {"eth0", IFF_UP}}, 0},
        {"ZV-SED down", {{"lo", IFF_UP}, {"ZV-SED0", 0}}, 0},
        {"ZV-SED up", {{"lo", IFF_UP}, {"ZV-SED0", IFF_UP | IFF_RUNNING}}, 1},
        {"ZV-SED up, listed twice", {{"ZV-SED0", 0}, {"ZV-SED0", IFF_UP}}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zsim::os_set_interfaces(c.interfaces);
        // 7 is neither possible answer, so a call that forgets to write its result is caught.
        r = 7;
        EXPECT_EQ(0u, ZVL_OsService(ZVL_OS_SERVICE_ENET_USAGE, &r));
        EXPECT_EQ(c.used, r);
    }
    zsim::os_set_interfaces({});

    // Start and stop need an initialised driver, whereas the Ethernet question above was answered
    // without one.
    ASSERT_EQ(0u, ZVL_DriverInit());
    EXPECT_EQ(0u, ZVL_OsService(ZVL_OS_SERVICE_START, &r));
    EXPECT_EQ(0u, chip.last_ioctl_word(zsim::kIoctlOsService));
    EXPECT_EQ(0u, ZVL_OsService(ZVL_OS_SERVICE_STOP, &r));
    EXPECT_EQ(1u, chip.last_ioctl_word(zsim::kIoctlOsService));
    chip.fail_ioctl(zsim::kIoctlOsService);
    EXPECT_EQ(0xFC000025u, ZVL_OsService(ZVL_OS_SERVICE_STOP, &r));
}

TEST_F(PlatformMap, ReleaseAndRemapCyclesLeakNoDescriptorAndCloseNoneTwice)
{
    ASSERT_EQ(0u, ZVL_DriverInit());
    ZVL_DriverRelease();
    ASSERT_EQ(0u, ZVL_BusesMapGet(table)); /* unmaps, closes all 24, maps afresh */
    // The baseline is taken after one full cycle, so descriptors that stay open between cycles are
    // not mistaken for a leak. A leak of one per cycle would show as three.
    const int after_first = open_descriptors();
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(0u, ZVL_DriverInit());
        ZVL_DriverRelease();
        ASSERT_EQ(0u, ZVL_BusesMapGet(table));
    }
    EXPECT_EQ(after_first, open_descriptors());
    EXPECT_NE(0u, chip.mapped_at(5));
}

TEST_F(PlatformMap, AGivenTableIsWhatTheNextCallsAnswer)
{
    ASSERT_EQ(0u, ZVL_BusesMapGet(table));
    ZVL_bus_mapping given[ZVL_BUSES];
    memcpy(given, table, sizeof given);
    // These two values differ from what the kernel would report, so the comparison below fails if
    // the next call reads the layout again.
    given[1].size = 0x800000;
    given[2].characteristics = 9;
    ASSERT_EQ(0u, ZVL_BusesMapSet(given));
    const unsigned opens = zsim::os_open_count(), ioctls = zsim::os_ioctl_count();
    ZVL_bus_mapping out[ZVL_BUSES];
    ASSERT_EQ(0u, ZVL_BusesMapGet(out));
    EXPECT_EQ(0, memcmp(given, out, sizeof out));
    EXPECT_EQ(opens, zsim::os_open_count());
    EXPECT_EQ(ioctls, zsim::os_ioctl_count());
    EXPECT_EQ(0xFC00002Bu, ZVL_BusesMapSet(nullptr));
    EXPECT_EQ(0xFC00002Bu, ZVL_BusesVadrsSet(nullptr));
}

TEST_F(PlatformMap, RemapAndGivenAddressesMapAgainWhereTheBusesAre)
{
    ASSERT_EQ(0u, ZVL_BusesMapGet(table));
    uintptr_t at[ZVL_BUSES];
    // Bus 4 has no window, so its entry is 0 and must still be 0 after the remap.
    for (unsigned b = 0; b < ZVL_BUSES; b++)
        at[b] = chip.mapped_at(b);

    struct Case {
        const char *what;
        ZV_status (*ask)(const uintptr_t *);
    };
    const Case cases[] = {
        {"need remap", [](const uintptr_t *) { return ZVL_BusesNeedRemap(); }},
        {"addresses set", [](const uintptr_t *a) { return ZVL_BusesVadrsSet(a); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const unsigned opens = zsim::os_open_count(), ioctls = zsim::os_ioctl_count();
        // Handing back the current addresses lets both requests be held to the same result: every
        // window stays where it was.
        ASSERT_EQ(0u, c.ask(at));
        ASSERT_EQ(0u, ZVL_BusesMapGet(table));
        EXPECT_EQ(ioctls + 1, zsim::os_ioctl_count()); /* a fresh pass reads the layout */
        EXPECT_EQ(opens, zsim::os_open_count());       /* without unmapping or closing */
        for (unsigned b = 0; b < ZVL_BUSES; b++)
            EXPECT_EQ(at[b], chip.mapped_at(b)) << b;
    }
}

TEST_F(PlatformMap, UnmapMakesTheNextCallUnmapCloseAndMapAfresh)
{
    ASSERT_EQ(0u, ZVL_BusesMapGet(table));
    const int descriptors = open_descriptors();
    const unsigned opens = zsim::os_open_count(), ioctls = zsim::os_ioctl_count();
    ASSERT_EQ(0u, ZVL_BusesUnmap());
    EXPECT_EQ(opens, zsim::os_open_count()); /* nothing happens until the next call */
    ASSERT_EQ(0u, ZVL_BusesMapGet(table));
    EXPECT_EQ(opens + ZVL_BANK_NODES, zsim::os_open_count());
    EXPECT_EQ(ioctls + 1, zsim::os_ioctl_count());
    // As many nodes were opened again as the bank has, so an unchanged count means the old
    // descriptors were closed.
    EXPECT_EQ(descriptors, open_descriptors());
    EXPECT_NE(0u, chip.mapped_at(5));
    EXPECT_EQ(table[5].start + table[5].uncached_offset, ZVL_RegBaseGet(0));
}

namespace threads {
std::atomic<ZV_THREAD_ID> seen{0};
std::atomic<bool> running{false};
std::atomic<bool> keep_going{true}; /* outlives the test: a cancelled thread may still read it */
// Publishes its own id, then spins until cancelled. The flag passed in is not cleared by the test,
// so cancellation is what ends the loop.
void *note_self(void *arg)
{
    ZV_THREAD_ID self = 0;
    ZVL_ThreadSelf(&self);
    seen = self;
    // Set after the id is stored, so whoever sees it true can read a valid id.
    running = true;
    while (*static_cast<std::atomic<bool> *>(arg))
        pthread_testcancel();
    return nullptr;
}
} // namespace threads

TEST_F(PlatformMap, AThreadIsStartedWithItsIdStoredAndCancelledByThatId)
{
    ZV_THREAD_ID id = 0;
    ASSERT_EQ(0u, ZVL_ThreadInit(&id, threads::note_self, &threads::keep_going));
    // The id may be compared only once the thread has stored it.
    while (!threads::running)
        std::this_thread::yield();
    EXPECT_EQ(id, threads::seen.load());
    EXPECT_EQ(0u, ZVL_ThreadDestroy(&id));
    EXPECT_EQ(1u, ZVL_ThreadDestroy(&id)); /* already gone */

    ZV_THREAD_ID self = 0;
    EXPECT_EQ(0u, ZVL_ThreadSelf(&self));
    EXPECT_EQ((ZV_THREAD_ID)(uintptr_t)pthread_self(), self);
    EXPECT_EQ(1u, ZVL_ThreadDestroy(&self)); /* not a thread the platform started */

    EXPECT_EQ(1u, ZVL_ThreadInit(nullptr, threads::note_self, &threads::keep_going));
    EXPECT_EQ(1u, ZVL_ThreadInit(&id, nullptr, nullptr));
    EXPECT_EQ(0xFC00002Bu, ZVL_ThreadSelf(nullptr));
    EXPECT_EQ(1u, ZVL_ThreadDestroy(nullptr));
}

TEST_F(PlatformMap, BoardSupportAnswers)
{
    ZV_U8 bus = 9;
    EXPECT_EQ(0u, ZVL_GetBspBusAssignment(0x40000000u, &bus, 0));
    EXPECT_EQ(0, bus);
    EXPECT_EQ(0u, ZVL_GetBspBusAssignment(0x80000000u, &bus, 0));
    EXPECT_EQ(2, bus);
    // An address outside the known ranges returns 2 and leaves the bus at the value from the
    // previous call.
    EXPECT_EQ(2u, ZVL_GetBspBusAssignment(0xC0000000u, &bus, 0));
    EXPECT_EQ(2, bus);
    ZV_U32 b8 = 0, b9 = 0;
    ZVL_BrgAvailability(0, &b8, &b9);
    EXPECT_EQ(1u, b8);
    EXPECT_EQ(1u, b9);
    EXPECT_EQ(1u, ZVL_GetZelvanes());
    // Starts as a non-null pointer, so the null found afterwards must have been written by the
    // call.
    void *heap = &bus;
    ZVL_BspMallocInit(0, &heap);
    EXPECT_EQ(nullptr, heap);
}

TEST_F(PlatformMap, CatastrophicErrorsEndTheProcess)
{
    // The statement runs in a child process, so the exit does not end the test run. The empty
    // pattern accepts whatever is printed to stderr.
    EXPECT_EXIT(ZVL_ReportCatastrophicErrors(0x12), testing::ExitedWithCode(1),
                "");
    EXPECT_EXIT(ZVL_Abort(), testing::ExitedWithCode(1), "");
}

} // namespace
