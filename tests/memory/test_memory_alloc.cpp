// Chip memory by virtual bank: bump and heap allocation, giving back, the
// failure knob, ZV_MemoryAvailable and the pauses of ZVI_memclr.
#include <functional>

#include "core/zvi_registry.h"
#include "memory_fixture.h"
#include "system/system_fixture.h"
#include "zdrv.h"

namespace {

constexpr ZV_status memory_status_of(ZV_U32 code) { return ZV_STATUS_OF(code); }

constexpr ZV_U32 kHost = 1, kParam = 2, kPacket = 3, kInternal = 4; /* virtual banks of the board */
constexpr ZV_U32 kInternalBase = 0x1D000000, kInternalEnd = 0x1D100000;

/* A board with a fifth virtual bank that shares the bank memory of another. */
struct SharingBoard {
    ZVL_bus_mapping fifth{};
    static SharingBoard &instance()
    {
        static SharingBoard b;
        return b;
    }
    static ZV_U32 zelvanes() { return 1; }
    static ZV_U32 vbank(ZV_U8 index, ZVL_bus_mapping *out)
    {
        if (index == 4) {
            *out = instance().fifth;
            return 0;
        }
        return ZVL_GetVbank(index, out);
    }
    static void install(ZV_U8 bus, ZV_U8 bank, ZV_U8 memory_index, ZV_U32 base, ZV_U32 size)
    {
        ZVL_bus_mapping &d = instance().fifth;
        d = ZVL_bus_mapping{};
        d.bus = bus;
        d.bank = bank;
        d.characteristics = memory_index;
        d.start = base;
        d.size = size;
        d.uncached_offset = d.cached_offset = 0x100000; /* never reached through the host */
        static const ZVI_board_answers answers = {zelvanes, vbank};
        ZVI_DriverBoardAnswersSet(&answers);
    }
};

class ChipMemory : public MemoryTest {
protected:
    ZVI_vbank_memory &memory_of(ZV_U32 vbank) { return *reg().vbanks[vbank].memory; }
    ZV_U32 left(ZV_U32 bus, ZV_U32 bank = 0)
    {
        ZV_U32 bytes = 0xDEAD;
        EXPECT_EQ(ZV_OK, ZV_MemoryAvailable(0, bus, bank, &bytes));
        return bytes;
    }
    /* Chip 0 marked as ZV_SysInit leaves it: ZV_MemoryAvailable answers only
       for an initialised chip. */
    void mark_chip_initialised() { reg().resources[0].chip_state |= 1; }
};

TEST_F(ChipMemory, BumpBankAlignsAndNeverPassesItsEnd)
{
    ASSERT_TRUE(bring_up());
    ZV_U32 &current = memory_of(kInternal).current;
    ASSERT_EQ(kInternalBase, current);

    EXPECT_EQ(kInternalBase, ZVI_memalloc(kInternal, 4, 1)); /* current: 4 past a multiple of 64 */
    EXPECT_EQ(kInternalBase + 64, ZVI_memalloc(kInternal, 16, 64));
    EXPECT_EQ(kInternalBase + 64 + 16, current);
    EXPECT_EQ(kInternalBase + 80, ZVI_memalloc(kInternal, 1, 0)); /* alignment 0 is none */
    EXPECT_EQ(kInternalBase + 81, current);

    struct Refused {
        const char *what;
        ZV_U32 size, align;
    };
    const Refused refused[] = {
        {"one byte past the end", kInternalEnd - (kInternalBase + 81) + 1, 1},
        {"fits only unaligned", 0x1000, 0x100000},
        {"alignment beyond the bus space", 16, 0x80000000},
        {"size that would wrap", 0xFFFFFFF0, 1},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(0u, ZVI_memalloc(kInternal, r.size, r.align));
        EXPECT_EQ(kInternalBase + 81, current);
    }

    /* The last byte is given; after it nothing. */
    EXPECT_EQ(kInternalBase + 81, ZVI_memalloc(kInternal, kInternalEnd - (kInternalBase + 81), 1));
    EXPECT_EQ(kInternalEnd, current);
    EXPECT_EQ(0u, ZVI_memalloc(kInternal, 1, 1));
    EXPECT_EQ(kInternalEnd, current);
}

/* Every bank gives blocks at the alignment asked for, inside the bank, and
   the chip holds what the driver writes through the virtual bus's offset. */
TEST_F(ChipMemory, EveryBankHonoursAlignmentAndIsReachable)
{
    ASSERT_TRUE(bring_up());
    struct Ask {
        ZV_U32 size, align;
    };
    /* Twice 16 at 64: a heap's 32-byte chunks alone would give the second at +32. */
    const Ask asks[] = {{16, 64}, {16, 64}, {100, 1024}, {3000, 64}, {8, 4096}, {24, 8}};
    for (ZV_U32 vbus : {3u, 0u, 1u, 2u}) { /* host, parameter, packet, internal */
        const ZV_U32 vbank = vbank_of(vbus);
        const ZVI_vbank &v = reg().vbanks[vbank];
        for (const Ask &a : asks) {
            SCOPED_TRACE(::testing::Message() << "vbus " << vbus << " size " << a.size << " align " << a.align);
            const ZV_U32 address = ZVI_memalloc(vbank, a.size, a.align);
            ASSERT_NE(0u, address);
            EXPECT_EQ(0u, address % a.align);
            EXPECT_LE(v.base, address);
            EXPECT_LE(address + a.size, v.end);
            const uintptr_t host = ZVI_get_host_from_zelbus(0, vbus, address);
            zvl_be_store32(host, 0xC0DE0000 | a.size);
            EXPECT_EQ(0xC0DE0000 | a.size, chip_word(vbus, address));
        }
    }
}

TEST_F(ChipMemory, NothingForNoSizeOrNoBank)
{
    EXPECT_EQ(0u, ZVI_memalloc(kParam, 16, 4)); /* no driver: no banks */
    ASSERT_TRUE(bring_up());
    EXPECT_EQ(0u, ZVI_memalloc(kParam, 0, 4));
    EXPECT_EQ(0u, ZVI_memalloc(0, 16, 4));
    EXPECT_EQ(0u, ZVI_memalloc(5, 16, 4)); /* beyond the four banks */
    EXPECT_EQ(0u, ZVI_memalloc(1000, 16, 4));
    EXPECT_TRUE(raised().empty());
}

TEST_F(ChipMemory, FreeGivesHeapMemoryBackAndRefusesTheRest)
{
    ASSERT_TRUE(bring_up());
    mark_chip_initialised();
    struct Refused {
        ZV_U32 vbank;
        ZV_U32 code;
    };
    const Refused refused[] = {
        {0, ZV_ERR_INVALID_VBANK}, {5, ZV_ERR_INVALID_VBANK}, {45, ZV_ERR_INVALID_VBANK},
        {kInternal, ZV_ERR_NO_FREE_METHOD},
    };
    const ZV_U32 bump = ZVI_memalloc(kInternal, 64, 64);
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.vbank);
        raised().clear();
        EXPECT_EQ(memory_status_of(r.code), ZVI_free(r.vbank, bump));
        ASSERT_EQ(1u, raised().size());
        EXPECT_EQ("../sources/core/memory/zvi_memory", raised()[0].file);
        EXPECT_EQ("ZVI_free", raised()[0].function);
    }
    EXPECT_EQ(kInternalEnd - bump - 64, left(2)); /* the bump bank kept its block */

    /* Heap banks (private and veneer): a block given back is free again. */
    for (ZV_U32 bus : {0u, 1u, 3u}) {
        SCOPED_TRACE(bus);
        const ZV_U32 vbank = vbank_of(bus);
        const ZV_U32 before = left(bus);
        const ZV_U32 a = ZVI_memalloc(vbank, 5000, 1);
        const ZV_U32 b = ZVI_memalloc(vbank, 40, 32);
        ASSERT_NE(0u, a);
        ASSERT_NE(0u, b);
        EXPECT_EQ(before - 8192 - 64, left(bus)); /* two pages and a 64-byte chunk */
        EXPECT_EQ(ZV_OK, ZVI_free(vbank, b));
        EXPECT_EQ(ZV_OK, ZVI_free(vbank, a));
        EXPECT_EQ(before, left(bus));
        EXPECT_EQ(ZV_OK, ZVI_free(vbank, a)); /* again: the heap ignores it */
        EXPECT_EQ(before, left(bus));
    }
}

/* A virtual bank that shares the bank memory of another keeps its own bus
   addresses; the allocator keeps the owner's. */
TEST_F(ChipMemory, SharedBankMemoryMovesAddressesToTheSharer)
{
    struct Case {
        const char *what;
        ZV_U8 bus, bank, memory_index;
        ZV_U32 owner, size;
    };
    const Case cases[] = {
        {"parameter heap", 0, 1, 2, kParam, 0x1000000},
        {"internal bump", 3, 1, 4, kInternal, 0x100000},
        {"host bank's veneer heap", 3, 2, 1, kHost, 0x2000000},
    };
    constexpr ZV_U32 kSharerBase = 0x40000000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zsim::install_and_reset();
        SharingBoard::install(c.bus, c.bank, c.memory_index, kSharerBase, c.size);
        ASSERT_TRUE(bring_up());
        mark_chip_initialised();
        ASSERT_EQ(5u, ZVI_MemoryVbankOfBusBank(map(), c.bus, c.bank));
        ASSERT_EQ(&memory_of(c.owner), &memory_of(5));
        const ZVI_vbank &owner = reg().vbanks[c.owner];

        const ZV_U32 mine = ZVI_memalloc(5, 64, 64);
        ASSERT_NE(0u, mine);
        EXPECT_EQ(0u, mine % 64);
        EXPECT_LE(kSharerBase, mine);
        EXPECT_LT(mine, kSharerBase + c.size);
        /* The owner's next block lies beyond the sharer's, in the same memory. */
        const ZV_U32 theirs = ZVI_memalloc(c.owner, 64, 64);
        ASSERT_NE(0u, theirs);
        EXPECT_NE(mine - kSharerBase, theirs - owner.base);

        if (c.owner == kInternal) {
            EXPECT_EQ(memory_status_of(ZV_ERR_NO_FREE_METHOD), ZVI_free(5, mine));
        } else {
            const ZV_U32 bus = owner.bus;
            const ZV_U32 before = left(bus);
            EXPECT_EQ(ZV_OK, ZVI_free(5, mine));
            EXPECT_EQ(before + 64, left(bus));
        }
        ASSERT_EQ(ZV_OK, ZV_DriverRelease());
        ZVI_DriverBoardAnswersSet(nullptr);
    }
}

TEST_F(ChipMemory, KnobFailsAllocationsOfOneBankUntilReset)
{
    ASSERT_TRUE(bring_up());
    mark_chip_initialised();
    fail_vbus(2, 1); /* internal bump bank: one more, then none */
    EXPECT_EQ(kInternalBase, ZVI_memalloc(kInternal, 16, 16));
    const ZV_U32 current = memory_of(kInternal).current;
    EXPECT_EQ(0u, ZVI_memalloc(kInternal, 16, 16));
    EXPECT_EQ(0u, ZVI_host_malloc(0, 28, 16, 16)); /* the same bank by another virtual bus */
    EXPECT_EQ(current, memory_of(kInternal).current);
    EXPECT_NE(0u, ZVI_memalloc(kParam, 16, 16)); /* other banks serve on */

    fail_vbus(3, 0); /* host bank: the very next fails */
    const ZV_U32 veneer = left(3);
    EXPECT_EQ(0u, ZVI_host_malloc(0, 3, 16, 16));
    EXPECT_EQ(veneer, left(3));

    ZVI_MemoryTestFailReset();
    EXPECT_NE(0u, ZVI_memalloc(kInternal, 16, 16));
    EXPECT_NE(0u, ZVI_host_malloc(0, 3, 16, 16));
}

TEST_F(ChipMemory, MemoryAvailableByBusAndBank)
{
    ZV_U32 bytes = 0xDEAD;
    EXPECT_EQ(memory_status_of(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_MemoryAvailable(0, 0, 0, &bytes));
    ASSERT_TRUE(bring_up());
    ZVI_MemoryTestFailReset();

    /* The driver knows chip 0 and its map is filled, but ZV_SysInit has not
       initialised it: no bank answers, whatever is asked. */
    for (ZV_U32 bus : {0u, 2u, 3u, 5u, 6u}) {
        SCOPED_TRACE(bus);
        raised().clear();
        bytes = 0xDEAD;
        EXPECT_EQ(memory_status_of(ZV_ERR_ZELVANE_UNINITIALIZED), ZV_MemoryAvailable(0, bus, 0, &bytes));
        EXPECT_EQ(0xDEADu, bytes);
        EXPECT_TRUE(lock_free());
        ASSERT_EQ(1u, raised().size());
        EXPECT_EQ("ZV_MemoryAvailable", raised()[0].function);
    }
    mark_chip_initialised();

    struct Case {
        const char *what;
        ZV_U32 chip, bus, bank;
        ZV_U32 code;
        ZV_U32 bytes;
    };
    const ZV_U32 veneer = ZVI_VeneerMallocLeft();
    const ZV_U32 param = ZVI_PrivateMemoryLeft(memory_of(kParam).heap);
    const Case cases[] = {
        {"internal bump bank", 0, 2, 0, 0, 0x100000},
        {"parameter heap", 0, 0, 0, 0, param},
        {"bus 4 shares bus 0's banks", 0, 4, 0, 0, param},
        {"host bank", 0, 3, 0, 0, veneer},
        {"no board-support heap", 0, 6, 0, 0, 0},
        {"bus 5", 0, 5, 0, ZV_ERR_BAD_BUS_NUMBER, 0},
        {"bus 7", 0, 7, 0, ZV_ERR_BAD_BUS_NUMBER, 0},
        {"no bank there", 0, 0, 3, ZV_ERR_BAD_BUS_NUMBER, 0},
        {"bank beyond the slots", 0, 3, 200, ZV_ERR_BAD_BUS_NUMBER, 0},
        {"chip the driver does not have", 1, 0, 0, ZV_ERR_ZELVANE_UNINITIALIZED, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        raised().clear();
        bytes = 0xDEAD;
        const ZV_status s = ZV_MemoryAvailable(c.chip, c.bus, c.bank, &bytes);
        EXPECT_TRUE(lock_free());
        if (c.code == 0) {
            EXPECT_EQ(ZV_OK, s);
            EXPECT_EQ(c.bytes, bytes);
            EXPECT_TRUE(raised().empty());
        } else {
            EXPECT_EQ(memory_status_of(c.code), s);
            EXPECT_EQ(0xDEADu, bytes); /* written only on success */
            ASSERT_EQ(1u, raised().size());
            EXPECT_EQ("../sources/core/memory/zvi_memory", raised()[0].file);
            EXPECT_EQ("ZV_MemoryAvailable", raised()[0].function);
        }
    }
    EXPECT_EQ(memory_status_of(ZV_ERR_NULL_PTR), ZV_MemoryAvailable(0, 0, 0, nullptr));

    ZVI_memalloc(kInternal, 100, 1);
    EXPECT_EQ(0x100000u - 100, left(2));

    ZVI_RegistryGlobalLockStateSet(ZVI_STATE_SYS_COMMIT);
    EXPECT_EQ(ZV_OK, ZV_MemoryAvailable(0, 2, 0, &bytes));
    ZVI_RegistryGlobalLockStateSet(ZVI_STATE_COMMIT_FAILED);
    EXPECT_EQ(memory_status_of(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_MemoryAvailable(0, 2, 0, &bytes));
    EXPECT_TRUE(lock_free());
}

/* Through the life cycle: the chip answers once ZV_SysInit has initialised
   it, not while only the driver knows it, nor after a system init that
   failed once the chip's map was filled. */
class MemoryAvailableLifeCycle : public SystemTest {
protected:
    ::testing::AssertionResult refused_as_uninitialised()
    {
        raised().clear();
        ZV_U32 bytes = 0xDEAD;
        const ZV_status s = ZV_MemoryAvailable(0, 3, 0, &bytes);
        if (s != memory_status_of(ZV_ERR_ZELVANE_UNINITIALIZED))
            return ::testing::AssertionFailure() << "status 0x" << std::hex << s << ", " << std::dec << bytes
                                                 << " bytes";
        if (bytes != 0xDEAD)
            return ::testing::AssertionFailure() << "bytes written on failure";
        if (raised().size() != 1 || raised()[0].function != "ZV_MemoryAvailable")
            return ::testing::AssertionFailure() << raised().size() << " errors raised";
        if (!lock_free())
            return ::testing::AssertionFailure() << "registry lock left held";
        return ::testing::AssertionSuccess();
    }
};

TEST_F(MemoryAvailableLifeCycle, AnswersOnlyForAChipThatSystemInitInitialised)
{
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    EXPECT_TRUE(refused_as_uninitialised()) << "after driver init";

    ZV_context bad_node_table = default_context();
    bad_node_table.max_qnodes = 0xFFFFFFFFu;
    ASSERT_FALSE(sys_init(bad_node_table));
    ASSERT_NE(nullptr, map());
    EXPECT_NE(0u, vbank_of(3)); /* the map was filled before the failure */
    EXPECT_TRUE(refused_as_uninitialised()) << "after a failed system init";

    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    ZV_U32 bytes = 0xDEAD;
    EXPECT_EQ(ZV_OK, ZV_MemoryAvailable(0, 3, 0, &bytes));
    EXPECT_EQ(ZVI_VeneerMallocLeft(), bytes);
}

/* ZVI_memclr clears exactly length bytes and pauses 10 us after every
   1,000th word (index 1,000, 2,000, ...), never before the last is due. */
TEST_F(ChipMemory, MemclrPausesAfterEveryThousandthWord)
{
    ASSERT_TRUE(bring_up());
    constexpr ZV_U32 kArea = 12000;
    const uintptr_t host = ZVI_host_malloc(0, 1, kArea, 4);
    ASSERT_NE(0u, host);
    const ZV_U32 bus_address = ZVI_get_zelbus_from_host(0, 1, host);

    struct Case {
        ZV_U32 length, pauses;
    };
    const Case cases[] = {
        {0, 0},    {3, 0},    {4000, 0}, {4003, 0}, /* words 0-999 (and 3 bytes): no pause */
        {4004, 1}, {4008, 1}, {8003, 1}, /* word 1,000 is written: one pause */
        {8004, 2}, {11999, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        std::memset(chip_bytes(1, bus_address), 0xA5, kArea);
        const std::uint64_t before = chip.elapsed_us();
        ZVI_memclr(host, c.length);
        const std::uint64_t took = chip.elapsed_us() - before;
        EXPECT_LE(10u * c.pauses, took);
        EXPECT_GT(10u * c.pauses + 5u, took);
        const std::uint8_t *bytes = chip_bytes(1, bus_address);
        ZV_U32 cleared = 0;
        while (cleared < kArea && bytes[cleared] == 0)
            cleared++;
        EXPECT_EQ(c.length, cleared);
        EXPECT_EQ(0xA5, bytes[c.length]);
    }
    const std::uint64_t before = chip.elapsed_us();
    ZVI_memclr(0, 8004); /* no pointer: nothing, not even the pauses */
    EXPECT_EQ(before, chip.elapsed_us());
}

} // namespace
