// Driver init and release on the simulated chip: life-cycle states, the
// board-dependent registry, the failures of init (each leaving nothing
// behind and the lock free) and the shutdown steps of release.
#define ZVI_SOURCE "../tests/registry/test_driver_init"
#include <fcntl.h>
#include <net/if.h>

#include <cerrno>
#include <functional>
#include <vector>

#include "core/memory/zvi_memory.h"
#include "core/system/zvi_module_records.h"
#include "core/utility/zvi_utility.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_timing.h"
#include "driver_fixture.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "zsim_kernel.h"
#include "zsim_os.h"
#include "zsim_time.h"

// C linkage makes the name match a definition compiled as C. The first test calls it after its
// release and expects 1.
extern "C" int zdrv_c_api_check(void);

namespace {

/* A board that answers like the platform except where a test says otherwise. */
struct Board {
    // Number of chips the board reports. The failure rows set 0, 2 and 5 to get past what the
    // simulated board really has.
    ZV_U32 zelvanes = 1;
    // Edits one bank description in place after the platform has filled it. When empty, the
    // platform's answer goes through unchanged.
    std::function<void(ZV_U8, ZVL_bus_mapping &)> patch;

    // The driver calls the answers through plain function pointers, which carry no context, so the
    // settings live in one static object. They outlast a test, which is why install() overwrites
    // both fields each time.
    static Board &instance()
    {
        static Board b;
        return b;
    }
    static ZV_U32 zelvanes_answer() { return instance().zelvanes; }
    // The platform answers first, and only a successful answer (0) is patched. A failure code goes
    // back as it came, so a patch never sees a record the platform did not fill.
    static ZV_U32 vbank_answer(ZV_U8 index, ZVL_bus_mapping *out)
    {
        const ZV_U32 r = ZVL_GetVbank(index, out);
        if (r == 0 && instance().patch)
            instance().patch(index, *out);
        return r;
    }
    // The answer table is static because its address is handed over and used after this call
    // returns. Calling without a patch also drops the patch of an earlier call.
    static void install(ZV_U32 zelvanes, std::function<void(ZV_U8, ZVL_bus_mapping &)> patch = {})
    {
        instance().zelvanes = zelvanes;
        instance().patch = std::move(patch);
        static const ZVI_board_answers answers = {zelvanes_answer, vbank_answer};
        ZVI_DriverBoardAnswersSet(&answers);
    }
};

class DriverInit : public DriverTest {};

// Init returns a status built from the code, while a captured error holds the bare code.
// Comparisons with a return value go through this; comparisons with raised() do not.
constexpr ZV_status init_status_of(ZV_U32 code) { return ZV_STATUS_OF(code); }

TEST_F(DriverInit, InitThenSecondInitRefusedThenReleaseToZero)
{
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    EXPECT_EQ(0x10000001u, ZVI_RegistryGlobalLockState());
    EXPECT_EQ(1u, ZVI_RegistryGlobalLockNZelvanes());
    EXPECT_TRUE(lock_free());
    // Kept to tell a refused init from one that rebuilt the registry: a rebuild could leave the
    // same state word but would replace this pointer.
    const ZVI_resource_table *tables = reg().resources;

    EXPECT_EQ(init_status_of(ZV_ERR_ZDRV_ALREADY_INITIALIZED), ZV_DriverInit());
    EXPECT_EQ(0x10000001u, ZVI_RegistryGlobalLockState());
    EXPECT_EQ(tables, reg().resources); /* nothing rebuilt */
    EXPECT_TRUE(lock_free());
    ASSERT_EQ(1u, raised().size());
    EXPECT_EQ("../sources/core/system/zvi_driver", raised()[0].file);
    EXPECT_EQ("ZV_DriverInit", raised()[0].function);

    EXPECT_EQ(ZV_OK, ZV_DriverRelease());
    EXPECT_EQ(0u, ZVI_RegistryGlobalLockState());
    EXPECT_EQ(0u, ZVI_RegistryGlobalLockNZelvanes());
    EXPECT_EQ(nullptr, reg().resources);
    EXPECT_TRUE(lock_free());
    EXPECT_EQ(1, zdrv_c_api_check());
}

TEST_F(DriverInit, ReleaseWithoutADriverTouchesNoLock)
{
    // The return value alone would not show that the lock was left alone, so the polls of
    // semaphore 4 are counted as well: none may have happened yet.
    EXPECT_EQ(ZV_OK, ZV_DriverRelease()); /* before any init: not ZV_ERR_LOCK */
    EXPECT_EQ(0u, semaphores().polls(4));
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    EXPECT_EQ(ZV_OK, ZV_DriverRelease());
    // Init and the first release may poll the semaphore themselves, so the baseline is read after
    // both. The second release must leave the count exactly here.
    const unsigned polls = semaphores().polls(4);
    EXPECT_EQ(ZV_OK, ZV_DriverRelease()); /* twice: nothing the second time */
    EXPECT_EQ(polls, semaphores().polls(4));
    EXPECT_TRUE(raised().empty());
}

/* Leaks show at exit under the sanitizer build; stale state shows here. */
TEST_F(DriverInit, CyclesStartAfreshEachTime)
{
    // Static storage keeps the name table valid for as long as the registration may refer to it.
    static const char *const names[] = {"APP_ONE"};
    for (int cycle = 0; cycle < 5; cycle++) {
        SCOPED_TRACE(cycle);
        ASSERT_EQ(ZV_OK, ZV_DriverInit());
        EXPECT_EQ(0x10000001u, ZVI_RegistryGlobalLockState());
        // The counter begins at 2, so the first space registered below gets number 2. A counter
        // carried over from the previous cycle would show up in both checks.
        EXPECT_EQ(2u, ZVI_RegistryGlobalLockErrorSpaceCtr()); /* spaces reset at each init */
        ZV_U32 space = 0;
        ASSERT_EQ(ZV_OK, ZV_ErrorRegister(names, 1, &space));
        EXPECT_EQ(2u, space);
        EXPECT_EQ(1u, reg().host_vbank);
        // The host bank uses bank memory 1 and the parameter bank bank memory 2, one user each,
        // hence 2 in total. Users left from an earlier cycle would raise the sum.
        EXPECT_EQ(2u, reg().bank_memories[1].users + reg().bank_memories[2].users);
        EXPECT_EQ(ZV_OK, ZV_DriverRelease());
        EXPECT_EQ(0u, ZVI_RegistryGlobalLockState());
        EXPECT_EQ(nullptr, reg().malloc_descriptor.veneer_heap);
        EXPECT_EQ(0u, reg().nvbanks);
        EXPECT_EQ(0, reg().bank_memories[1].users);
        EXPECT_EQ(nullptr, reg().chips[0].timing);
        EXPECT_EQ(nullptr, reg().chips[0].trs_allocation);
        EXPECT_TRUE(lock_free());
    }
    EXPECT_TRUE(raised().empty());
}

// Checks the registry against the default simulated board, bank by bank. Other tests here change
// one property of this board, so these sizes and indexes are their starting point.
TEST_F(DriverInit, RegistryDescribesTheSimulatedBoard)
{
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    ZVI_registry &r = reg();
    EXPECT_EQ(450000000u, r.system_clock);
    EXPECT_EQ(4u, r.nvbanks);
    EXPECT_EQ(1u, r.host_vbank);
    EXPECT_EQ(0u, r.os_enet_usage);

    struct Bank {
        ZV_U8 bus;
        ZV_U32 base, size;
        ZV_U8 memory_index, kind;
    };
    // Virtual banks are numbered from 1, so row k - 1 describes bank k. The board's own bank index
    // starts at 0: board index 2, patched in later tests, is bank 3, the packet bank.
    const Bank banks[] = {
        {3, 0x08000000, 0x2000000, 1, ZVI_VBANK_MEMORY_HEAP}, /* host memory: the veneer heap */
        {0, 0x10000000, 0x1000000, 2, ZVI_VBANK_MEMORY_HEAP}, /* parameter: a private heap */
        {1, 0x20000000, 0x2000000, 3, ZVI_VBANK_MEMORY_HEAP}, /* packet: a private heap */
        {2, 0x1D000000, 0x100000, 4, ZVI_VBANK_MEMORY_BUMP},  /* internal: bump */
    };
    ZVI_memory_map *map = zvi::find<zvi::slot::Memory>(0);
    ASSERT_NE(nullptr, map);
    for (ZV_U32 k = 1; k <= 4; k++) {
        SCOPED_TRACE(k);
        const Bank &b = banks[k - 1];
        const ZVI_vbank &v = r.vbanks[k];
        EXPECT_EQ(b.bus, v.bus);
        EXPECT_EQ(b.base, v.base);
        EXPECT_EQ(b.base + b.size, v.end);
        EXPECT_EQ(b.memory_index, v.memory_index);
        EXPECT_EQ(&r.bank_memories[b.memory_index], v.memory);
        EXPECT_EQ(b.kind, v.memory->kind);
        EXPECT_EQ(k, v.memory->owner);
        // The offset turns a bank address into a host address by addition: base + 0x100 plus the
        // offset gives the bus mapping's start + 0x100.
        EXPECT_EQ(chip.mapped_at(b.bus) - b.base, v.host_offset);
        // The reverse lookup must agree with the table: bank 0 of this bus leads back to virtual
        // bank k.
        EXPECT_EQ(k, ZVI_MemoryVbankOfBusBank(map, b.bus, 0));
    }
    EXPECT_EQ(r.malloc_descriptor.veneer_heap, r.vbanks[1].memory->heap);
    EXPECT_NE(r.vbanks[2].memory->heap, r.vbanks[3].memory->heap);
    // The bump allocator's next address still equals the bank's base, so init itself takes nothing
    // from internal memory. The end is 0x1D000000 + 0x100000.
    EXPECT_EQ(0x1D000000u, r.vbanks[4].memory->current);
    EXPECT_EQ(0x1D100000u, r.vbanks[4].memory->end);

    ZVI_register_base *rb = zvi::find<zvi::slot::RegisterBase>(0);
    ASSERT_NE(nullptr, rb);
    EXPECT_EQ(chip.mapped_at(zsim::REGISTERS), rb->window);
    const auto t = zvi::get<zvi::slot::Timing>(ZVI_SITE, 0);
    ASSERT_EQ(ZV_OK, t.status());
    EXPECT_EQ(1, t->prescaler);
    EXPECT_EQ(450000000u, t->tick_rate);
    // The expected period comes from the same division helper, so the comparison can be exact
    // whatever the helper's rounding.
    EXPECT_EQ(zvi_long_divide(1000000, 450000000), t->tick_period);
    EXPECT_NE(nullptr, zvi::find<zvi::slot::TrsAllocation>(0));
}

/* One failing board per row: the failure, then nothing left behind, then the
   same board mended initialises. Each row is played on a fresh process and
   again after an init and a release in the same process (the release leaves
   its window to the next mapping pass). A chip that cannot be reached is a
   registry lock that cannot be prepared. */
TEST_F(DriverInit, FailuresLeaveNothingBehind)
{
    // One row: fail breaks the simulated chip or the board's answers just before init, and code is
    // the bare error that init must report.
    struct Case {
        const char *what;
        std::function<void(zsim::Chip &)> fail;
        ZV_U32 code;
    };
    // Builds a row's fail step that gives the host bank (board index 0) another size. The size is
    // captured by value at both levels because the steps run long after this call. Example:
    // 0x2001000 is 0x2000000 + 0x1000, one 4 KiB page more than the 8,192 pages of 32 MiB.
    auto host_bank_of = [](ZV_U32 size) {
        return [size](zsim::Chip &) {
            Board::install(1, [size](ZV_U8 i, ZVL_bus_mapping &d) {
                if (i == 0)
                    d.size = size;
            });
        };
    };
    const Case cases[] = {
        {"platform cannot start", [](zsim::Chip &c) { c.fail_ioctl(5); }, ZV_ERR_INIT},
        {"bank-3 node missing", [](zsim::Chip &c) { c.fail_open(3, ENOENT); }, ZV_ERR_MEMORY_ALLOCATION},
        {"last bank node missing", [](zsim::Chip &c) { c.fail_open(24, ENOENT); }, ZV_ERR_MEMORY_ALLOCATION},
        {"bus record refused", [](zsim::Chip &c) { c.fail_ioctl(zsim::kIoctlBusInfo); }, ZV_ERR_MEMORY_ALLOCATION},
        {"parameter bus cannot be mapped", [](zsim::Chip &c) { c.fail_map(1); }, ZV_ERR_MEMORY_ALLOCATION},
        {"no register bus", [](zsim::Chip &c) { c.layout().bus[zsim::REGISTERS].present = false; }, ZV_ERR_MEMORY_ALLOCATION},
        {"host bus of exactly 1 MiB", [](zsim::Chip &c) { c.layout().bus[zsim::HOST].size = 0x100000; },
         ZV_ERR_BSP_BANKS_INVALID},
        {"more than four chips", [](zsim::Chip &) { Board::install(5); }, ZV_ERR_BSP_ZELVANES_INVALID},
        {"no chip", [](zsim::Chip &) { Board::install(0); }, ZV_ERR_BSP_ZELVANES_INVALID},
        {"host bank of exactly 1 MiB", host_bank_of(0x100000), ZV_ERR_BSP_BANKS_INVALID},
        {"host bank beyond the veneer heap's 8,192 pages", host_bank_of(0x2001000), ZV_ERR_BSP_BANKS_INVALID},
        {"bank-memory index 45",
         [](zsim::Chip &) {
             Board::install(1, [](ZV_U8 i, ZVL_bus_mapping &d) {
                 if (i == 2)
                     d.characteristics = 45;
             });
         },
         ZV_ERR_BSP_BANKS_INVALID},
        {"shared bank memory of another size",
         [](zsim::Chip &) {
             // The packet bank is pointed at the parameter bank's memory, which is 16 MiB, but
             // claims 8 MiB. Sharing is accepted only with equal sizes, as
             // BankSizesChooseTheAllocator shows, so both fields have to change here.
             Board::install(1, [](ZV_U8 i, ZVL_bus_mapping &d) {
                 if (i == 2)
                     d.characteristics = 2; /* the parameter bank's memory */
                 if (i == 2)
                     d.size = 0x800000;
             });
         },
         ZV_ERR_BSP_BANKS_INVALID},
        {"bank of a chip the board does not have",
         [](zsim::Chip &) {
             // The board reports one chip, so 0 is the only valid chip number and 1 is the first
             // one out of range.
             Board::install(1, [](ZV_U8 i, ZVL_bus_mapping &d) {
                 if (i == 1)
                     d.chip = 1;
             });
         },
         ZV_ERR_BSP_BANKS_INVALID},
        {"second chip without a register window", [](zsim::Chip &) { Board::install(2); },
         ZV_ERR_RIF_BUS_UNINITIALIZED},
        {"time-stamp timer stopped", [](zsim::Chip &c) { c.block<zsim::TimeCounter>().stop(true); },
         ZV_ERR_TS_TIMER_DISABLED},
    };
    for (const bool again : {false, true})
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(again ? "after an init and a release" : "first init");
        // The fixture sets up once per test, not once per row, so each row resets the simulation
        // itself.
        zsim::install_and_reset();
        if (again) {
            // This cycle has to run before fail() breaks the board, otherwise it would hit the
            // row's failure itself.
            ASSERT_EQ(ZV_OK, ZV_DriverInit());
            ASSERT_EQ(ZV_OK, ZV_DriverRelease());
        }
        // Errors of earlier rows are dropped so that the last captured error, checked below,
        // belongs to this init.
        raised().clear();
        c.fail(chip);
        EXPECT_EQ(init_status_of(c.code), ZV_DriverInit());
        EXPECT_EQ(0u, ZVI_RegistryGlobalLockState());
        EXPECT_EQ(0u, ZVI_RegistryGlobalLockNZelvanes());
        EXPECT_EQ(nullptr, reg().resources);
        EXPECT_EQ(nullptr, reg().malloc_descriptor.veneer_heap);
        EXPECT_EQ(nullptr, reg().chips[0].timing);
        EXPECT_TRUE(lock_free());
        EXPECT_EQ(std::vector<int>{}, chip.open_nodes()); /* no device node left open */
        for (unsigned bus = 0; bus < 7; bus++)
            EXPECT_EQ(0u, chip.mapped_at(bus)) << "bus " << bus;
        ASSERT_FALSE(raised().empty());
        // Only the last error is compared: a failing step may raise others before the one that
        // init returns.
        EXPECT_EQ(c.code, raised().back().code);
        // The failed init left state 0, so release has nothing to do and still succeeds.
        EXPECT_EQ(ZV_OK, ZV_DriverRelease());

        // The platform's answers come back before the retry. Without this, a row's patched board
        // would also spoil the mended init and the rows after it.
        ZVI_DriverBoardAnswersSet(nullptr);
        zsim::install_and_reset();
        ASSERT_EQ(ZV_OK, ZV_DriverInit());
        ASSERT_EQ(ZV_OK, ZV_DriverRelease());
    }
}

/* Driver init asks the platform whether the operating system uses chip 0's
   Ethernet: only while its ZV-SED interface is up. */
TEST_F(DriverInit, OperatingSystemEthernetUseFollowsTheInterfaceState)
{
    for (const auto &[flags, used] : {std::pair<unsigned, ZV_U32>{0, 0}, {IFF_UP, 1}}) {
        SCOPED_TRACE(flags);
        zsim::install_and_reset();
        // The loopback interface is up in both rows, so the result can change only with the flags
        // of ZV-SED1.
        zsim::os_set_interfaces({{"lo", IFF_UP}, {"ZV-SED1", flags}});
        ASSERT_EQ(ZV_OK, ZV_DriverInit());
        EXPECT_EQ(used, reg().os_enet_usage);
        ASSERT_EQ(ZV_OK, ZV_DriverRelease());
    }
    // Empties the simulated interface list so that it does not outlive this test.
    zsim::os_set_interfaces({});
}

/* A program the application starts never inherits the chip. */
TEST_F(DriverInit, DeviceNodesCloseOnExec)
{
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    // The nodes are listed while the driver is up, since release closes them.
    const std::vector<int> fds = chip.open_nodes();
    EXPECT_EQ(24u, fds.size());
    for (int fd : fds)
        EXPECT_EQ(FD_CLOEXEC, fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
}

/* The host bank is the host bus, up to 32 MiB: a smaller bus is a smaller
   bank, never memory beyond the mapping. */
TEST_F(DriverInit, HostBankFollowsTheHostBus)
{
    struct Case {
        ZV_U32 bus_size, bank_size;
    };
    // The bank gets the smaller of the bus size and 0x2000000: a 64 MiB bus is cut to 32 MiB, and
    // smaller buses pass through. 0x100001 is one byte above the 1 MiB size that init refuses.
    const Case cases[] = {{0x200000, 0x200000}, {0x100001, 0x100001}, {0x2000000, 0x2000000}, {0x4000000, 0x2000000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bus_size);
        zsim::install_and_reset();
        // The size is set between the reset and init, because init is what maps the bus and sizes
        // the bank from it.
        chip.layout().bus[zsim::HOST].size = c.bus_size;
        ASSERT_EQ(ZV_OK, ZV_DriverInit());
        EXPECT_EQ(c.bank_size, reg().vbanks[1].end - reg().vbanks[1].base);
        ASSERT_EQ(ZV_OK, ZV_DriverRelease());
    }
}

// Three boards in turn, each released and reset before the next, because bank memories are chosen
// once, during init.
TEST_F(DriverInit, BankSizesChooseTheAllocator)
{
    /* A host bank just above 1 MiB is accepted. */
    Board::install(1, [](ZV_U8 i, ZVL_bus_mapping &d) {
        if (i == 0)
            d.size = 0x100001;
    });
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    EXPECT_EQ(0x08000000u + 0x100001u, reg().vbanks[1].end);
    ASSERT_EQ(ZV_OK, ZV_DriverRelease());

    /* 16 MiB on the internal bus is bump-allocated; on the packet bus a heap. */
    zsim::install_and_reset();
    // 16 MiB is also the parameter bank's size, and that bank gets a heap, so size alone does not
    // select the bump allocator.
    chip.layout().bus[zsim::INTERNAL].size = 0x1000000;
    // Installing without a patch drops the one above, which would otherwise still cut the host
    // bank to 0x100001 bytes.
    Board::install(1);
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    EXPECT_EQ(ZVI_VBANK_MEMORY_BUMP, reg().vbanks[4].memory->kind);
    EXPECT_EQ(0x1000000u, reg().vbanks[4].end - reg().vbanks[4].base);
    EXPECT_EQ(ZVI_VBANK_MEMORY_HEAP, reg().vbanks[3].memory->kind);
    ASSERT_EQ(ZV_OK, ZV_DriverRelease());

    /* Two banks that share a bank memory and a size: the second uses the first's. */
    zsim::install_and_reset();
    // The packet bus shrinks from 32 MiB to the parameter bank's 16 MiB. With unequal sizes,
    // sharing a bank memory makes init fail.
    chip.layout().bus[zsim::PACKET].size = 0x1000000;
    Board::install(1, [](ZV_U8 i, ZVL_bus_mapping &d) {
        if (i == 2)
            d.characteristics = 2;
    });
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    EXPECT_EQ(reg().vbanks[2].memory, reg().vbanks[3].memory);
    // The shared memory counts both banks as users, but its owner stays bank 2, the one that set
    // it up.
    EXPECT_EQ(2, reg().vbanks[2].memory->users);
    EXPECT_EQ(2u, reg().vbanks[3].memory->owner);
}

// A missing packet bus is tolerated, unlike a missing register bus, which fails init. Bank 3 stays
// empty and the internal bank remains number 4, so bank numbers do not depend on which buses are
// present.
TEST_F(DriverInit, AbsentBusKeepsItsNumberButNoRecord)
{
    chip.layout().bus[zsim::PACKET].present = false;
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    EXPECT_EQ(4u, reg().nvbanks);
    EXPECT_EQ(nullptr, reg().vbanks[3].memory);
    EXPECT_EQ(ZVI_VBANK_MEMORY_BUMP, reg().vbanks[4].memory->kind);
}

TEST_F(DriverInit, ReleaseStopsTheArbitersAndParksTheTimingUnits)
{
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    // Word 95 of an array of 4-byte words: 0x1000 + 0x800 + 0x17C = 0x197C.
    constexpr ZV_U32 kOrderWord = 0x1000 + 0x800 + 4 * 95;
    constexpr ZV_U32 kGmr = 0x7000 + 0xD00;
    // Values other than the expected ones are planted first, so the checks after release prove
    // that release wrote these registers and did not merely find them so.
    chip.poke(zsim::REGISTERS, kOrderWord, 0x3F3F3F3F);
    chip.poke(zsim::REGISTERS, kGmr, 0xB3000000); /* the agent arbiter runs */
    chip.poke(zsim::REGISTERS, 0x6200 + 32 * 15 + 8, 0x80000000);
    // Confirms that the driver itself sees the arbiter running; otherwise release might have
    // nothing to stop.
    ASSERT_EQ(1, ZVI_IsSaEnabled(0));
    ASSERT_EQ(ZV_OK, ZV_DriverRelease());
    EXPECT_EQ(0u, chip.peek(zsim::REGISTERS, kOrderWord));
    EXPECT_EQ(0u, chip.peek(zsim::REGISTERS, kGmr));
    /* Idle polling address 63, disabled. */
    EXPECT_EQ(0x0030003Fu, chip.peek(zsim::REGISTERS, 0x6200 + 32 * 15 + 8));
    EXPECT_TRUE(lock_free());
}

// A module's release hook fails once and then succeeds. The failure must leave the state word as
// it was, so that the same release can be called again and finish.
TEST_F(DriverInit, FailingReleaseStepKeepsTheDriverAndFreesTheLock)
{
    // Both are static: a lambda converts to a plain function pointer only if it captures nothing,
    // and the table is installed by address and used later, during release.
    static ZV_U32 released_chip;
    static ZVI_ptp_ops ops{};
    ops.release = [](ZV_U32 c) -> ZV_status {
        released_chip = c;
        return ZV_STATUS_OF(ZV_ERR_PTP_MODULE_UNINITIALIZED);
    };
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    // 99 is no chip number, so reading 0 afterwards proves that the hook ran, and for chip 0.
    released_chip = 99;
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Ptp>(ZVI_SITE, 0, &ops));
    EXPECT_EQ(init_status_of(ZV_ERR_PTP_MODULE_UNINITIALIZED), ZV_DriverRelease());
    EXPECT_EQ(0u, released_chip);
    EXPECT_EQ(0x10000001u, ZVI_RegistryGlobalLockState());
    EXPECT_TRUE(lock_free());
    // Changes the hook inside the installed table, with no second install. This also lets the
    // driver be released before the test ends.
    ops.release = [](ZV_U32) -> ZV_status { return ZV_OK; };
    EXPECT_EQ(ZV_OK, ZV_DriverRelease());
    EXPECT_EQ(0u, ZVI_RegistryGlobalLockState());
}

TEST_F(DriverInit, AfterAFailedCommitInitStartsAfresh)
{
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    // The state is set by hand instead of making a commit fail, so the storage of the first init
    // is still attached when the next init runs.
    ZVI_RegistryGlobalLockStateSet(ZVI_STATE_COMMIT_FAILED);
    EXPECT_EQ(ZV_OK, ZV_DriverInit()); /* not refused; the old storage is given back */
    EXPECT_EQ(0x10000001u, ZVI_RegistryGlobalLockState());
    // The counterpart: a committed driver is refused just like an initialized one, so only the
    // failed state lets init start over.
    ZVI_RegistryGlobalLockStateSet(ZVI_STATE_SYS_COMMIT);
    EXPECT_EQ(init_status_of(ZV_ERR_ZDRV_ALREADY_INITIALIZED), ZV_DriverInit());
}

} // namespace
