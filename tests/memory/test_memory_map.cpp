// The per-chip virtual-bus map: filling it from the system context's table,
// and what it serves: bus/host address conversion on the simulated chip,
// allocation by virtual bus, the address check and the free-buffer-pool bus.
#include "core/zvi_registry.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "memory_fixture.h"
#include "zdrv.h"

namespace {

constexpr ZV_status map_status_of(ZV_U32 code) { return ZV_STATUS_OF(code); }

class MemoryMap : public MemoryTest {
protected:
    uintptr_t offset_of_vbank(ZV_U32 vbank) { return reg().vbanks[vbank].host_offset; }
};

TEST_F(MemoryMap, DefaultTableMapsEveryVirtualBus)
{
    ASSERT_TRUE(bring_up());
    /* Bus -> virtual bank of the simulated board. */
    const ZV_U32 vbank_of_bus[4] = {2, 3, 4, 1};
    for (ZV_U32 v = 0; v < ZV_VIRTUAL_BUSES; v++) {
        SCOPED_TRACE(v);
        const ZV_U32 bus = v < 4 ? v : (v == 28 ? 2 : 1); /* 28 follows virtual bus 2 */
        EXPECT_EQ(bus, bus_of(v));
        EXPECT_EQ(vbank_of_bus[bus], vbank_of(v));
        EXPECT_EQ(offset_of_vbank(vbank_of_bus[bus]), ZVI_MemoryOffsetOfVirtualBus(map(), v));
        EXPECT_EQ(chip.mapped_at(bus) - reg().vbanks[vbank_of_bus[bus]].base,
                  ZVI_MemoryOffsetOfVirtualBus(map(), v));
    }
    /* Beyond the map: nothing read, nothing written. */
    EXPECT_EQ(0u, vbank_of(55));
    EXPECT_EQ(0u, ZVI_MemoryOffsetOfVirtualBus(map(), 1000));
    ZVI_MemorySetBusOfVirtualBus(map(), 55, 3);
    EXPECT_EQ(0u, bus_of(55));
    EXPECT_EQ(0u, ZVI_MemoryOffsetOfVirtualBus(nullptr, 0));
}

/* One entry changed from the default table per row. */
TEST_F(MemoryMap, EntriesOfTheTable)
{
    struct Case {
        const char *what;
        ZV_U32 vbus;
        ZV_bus_bank entry;
        ZV_U32 bus, vbank; /* what the map holds for vbus */
    };
    const Case cases[] = {
        {"unassigned", 7, {5, 0}, 5, 0},
        {"on bus 4: bus 0's banks", 10, {4, 0}, 4, 2},
        {"28 assigned keeps its own", 28, {0, 0}, 0, 2},
        {"bank numbers are taken unchanged: bus 2 bank 1 is bus 3 bank 0", 20, {2, 1}, 2, 1},
    };
    ASSERT_TRUE(bring_up());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Table t = default_table();
        t[c.vbus] = c.entry;
        ASSERT_EQ(ZV_OK, ZVI_MemoryVirtualBusesSet(map(), t.data()));
        EXPECT_EQ(c.bus, bus_of(c.vbus));
        EXPECT_EQ(c.vbank, vbank_of(c.vbus));
        const uintptr_t offset = c.bus == 5 ? 0 : ZVI_MemoryOffsetOfVbank(c.vbank);
        EXPECT_EQ(offset, ZVI_MemoryOffsetOfVirtualBus(map(), c.vbus));
    }
    /* A bank number beyond the bus's slots is refused, and the map stays as
       it was. */
    {
        Table t = default_table();
        ASSERT_EQ(ZV_OK, ZVI_MemoryVirtualBusesSet(map(), t.data()));
        const ZV_U32 vbank = vbank_of(31);
        t[31] = ZV_bus_bank{3, 200};
        EXPECT_EQ(map_status_of(ZV_ERR_BAD_BUS_NUMBER), ZVI_MemoryVirtualBusesSet(map(), t.data()));
        EXPECT_EQ(1u, bus_of(31));
        EXPECT_EQ(vbank, vbank_of(31));
    }
    /* A slot of the bus that the board fits no bank into: the virtual bus
       takes virtual bank 0 and has no memory. */
    {
        Table t = default_table();
        t[30] = ZV_bus_bank{1, 2};
        ASSERT_EQ(ZV_OK, ZVI_MemoryVirtualBusesSet(map(), t.data()));
        EXPECT_EQ(1u, bus_of(30));
        EXPECT_EQ(0u, vbank_of(30));
        EXPECT_EQ(0u, ZVI_MemoryOffsetOfVirtualBus(map(), 30));
        EXPECT_EQ(0u, ZVI_host_malloc(0, 30, 16, 4));
    }
    /* An unassigned virtual bus has no bank to allocate from. */
    Table t = default_table();
    t[7] = ZV_bus_bank{5, 0};
    ASSERT_EQ(ZV_OK, ZVI_MemoryVirtualBusesSet(map(), t.data()));
    EXPECT_EQ(0u, ZVI_host_malloc(0, 7, 16, 4));
    EXPECT_EQ(map_status_of(ZV_ERR_INVALID_VBANK), ZVI_host_free(0, 7, 0x1000));
}

TEST_F(MemoryMap, RefusedTablesLeaveTheMapAlone)
{
    struct Case {
        const char *what;
        ZV_U32 vbus;
        ZV_bus_bank entry;
    };
    const Case cases[] = {
        {"virtual bus 1 on bus 0", 1, {0, 0}},
        {"virtual bus 0 on bus 3", 0, {3, 0}},
        {"virtual bus 3 unassigned", 3, {5, 0}},
        {"bus 6", 40, {6, 0}},
        {"bus 255", 54, {255, 0}},
        {"virtual bus 28 on bus 6", 28, {6, 0}},
    };
    ASSERT_TRUE(bring_up());
    const ZVI_memory_map before = *map();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        raised().clear();
        Table t = default_table();
        t[7] = ZV_bus_bank{5, 0}; /* a change that must not land either */
        t[c.vbus] = c.entry;
        EXPECT_EQ(map_status_of(ZV_ERR_BAD_BUS_NUMBER), ZVI_MemoryVirtualBusesSet(map(), t.data()));
        EXPECT_EQ(0, std::memcmp(&before, map(), sizeof before));
        ASSERT_EQ(1u, raised().size());
        EXPECT_EQ("../sources/core/memory/zvi_memory", raised()[0].file);
    }
    EXPECT_EQ(map_status_of(ZV_ERR_NULL_PTR), ZVI_MemoryVirtualBusesSet(map(), nullptr));
    EXPECT_EQ(map_status_of(ZV_ERR_NULL_PTR), ZVI_MemoryVirtualBusesSet(map(1), default_table().data()));
}

/* Write through the driver's host address, read the chip at the bus address;
   and back. */
TEST_F(MemoryMap, BusAndHostAddressesMeetInTheChip)
{
    ASSERT_TRUE(bring_up());
    for (ZV_U32 vbus : {0u, 1u, 2u, 3u, 28u, 40u}) {
        SCOPED_TRACE(vbus);
        const uintptr_t host = ZVI_host_malloc(0, vbus, 64, 16);
        ASSERT_NE(0u, host);
        EXPECT_EQ(1, ZVI_IsMemoryAddressValid(host));
        const ZV_U32 bus_address = ZVI_get_zelbus_from_host(0, vbus, host);
        EXPECT_EQ(host, ZVI_get_host_from_zelbus(0, vbus, bus_address));
        EXPECT_EQ(0u, bus_address % 16);

        zvl_be_store32(host, 0x11223344 + vbus);
        EXPECT_EQ(0x11223344 + vbus, chip_word(vbus, bus_address));
        chip.set_mem32(bus_of(vbus), bus_address + 4, 0xA0B0C0D0);
        EXPECT_EQ(0xA0B0C0D0u, zvl_be_load32(host + 4));
        EXPECT_EQ(0xA0, chip_bytes(vbus, bus_address + 4)[0]); /* big-endian in the chip */

        const ZV_status freed = ZVI_host_free(0, vbus, host);
        EXPECT_EQ(bus_of(vbus) == 2 ? map_status_of(ZV_ERR_NO_FREE_METHOD) : ZV_status{ZV_OK}, freed);
    }
}

/* A word read back from chip memory is followed only when it names memory of
   its own virtual bus: the bank's first and last bytes are in, the byte
   after it, a record that runs past its end, address 0 and an address off
   a word boundary are not. */
TEST_F(MemoryMap, AWordFromTheChipIsFollowedOnlyInsideItsBus)
{
    ASSERT_TRUE(bring_up());
    const ZV_U32 vbus = 1;
    const ZVI_vbank &v = reg().vbanks[ZVI_MemoryVbankOfVirtualBus(map(), vbus)];
    const uintptr_t offset = ZVI_MemoryOffsetOfVirtualBus(map(), vbus);
    struct Case {
        const char *what;
        ZV_U32 address, bytes;
        bool holds;
    };
    const Case cases[] = {
        {"the bank's first word", v.base == 0 ? 4u : v.base, 4, true},
        {"a descriptor ending at the bank's end", v.end - 16, 16, true},
        {"a descriptor running past the end", v.end - 12, 16, false},
        {"the word after the bank", v.end, 4, false},
        {"the word before the bank", v.base - 4, 4, false},
        {"address 0", 0, 4, false},
        {"off a word boundary", v.end - 18, 4, false},
        {"a wild word", 0xFFFFFFF0u, 16, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        raised().clear();
        EXPECT_EQ(c.holds, ZVI_VbusHolds(0, vbus, c.address, c.bytes));
        uintptr_t host = 1;
        if (c.holds) {
            EXPECT_EQ(ZV_status{ZV_OK}, ZVI_HostOfChipWord(0, vbus, c.address, c.bytes, &host));
            EXPECT_EQ(c.address + offset, host);
            EXPECT_EQ(host, ZVI_get_host_from_zelbus(0, vbus, c.address));
            EXPECT_TRUE(raised().empty());
        } else {
            EXPECT_EQ(map_status_of(ZV_ERR_ZDRV), ZVI_HostOfChipWord(0, vbus, c.address, c.bytes, &host));
            EXPECT_EQ(0u, host);
            EXPECT_EQ(1u, raised().size());
        }
    }
    EXPECT_EQ(0u, ZVI_get_host_from_zelbus(0, vbus, v.end)) << "no host address outside the bus";
    for (ZV_U32 other = 0; other < ZVI_VIRTUAL_BUSES; other++) {
        if (ZVI_MemoryVbankOfVirtualBus(map(), other) == 0) {
            EXPECT_FALSE(ZVI_VbusHolds(0, other, v.base + 16, 4)) << "virtual bus " << other << " has no bank";
        }
    }
    EXPECT_FALSE(ZVI_VbusHolds(1, vbus, v.base + 16, 4)) << "a chip without a map holds nothing";
}

TEST_F(MemoryMap, AddressCheckCoversEveryBankWindowAndNothingElse)
{
    EXPECT_EQ(0, ZVI_IsMemoryAddressValid(chip.mapped_at(0))); /* no driver: no banks */
    ASSERT_TRUE(bring_up());
    /* The byte just past a window is valid only where another bank's window
       starts there (the host may map two banks back to back). */
    auto in_some_window = [&](uintptr_t a) {
        for (ZV_U32 j = 1; j <= 4; j++) {
            const ZVI_vbank &w = reg().vbanks[j];
            if (a >= w.base + w.host_offset && a < w.end + w.host_offset)
                return 1;
        }
        return 0;
    };
    for (ZV_U32 k = 1; k <= 4; k++) {
        SCOPED_TRACE(k);
        const ZVI_vbank &v = reg().vbanks[k];
        const uintptr_t first = v.base + v.host_offset, end = v.end + v.host_offset;
        EXPECT_EQ(1, ZVI_IsMemoryAddressValid(first));
        EXPECT_EQ(1, ZVI_IsMemoryAddressValid(end - 1));
        EXPECT_EQ(in_some_window(end), ZVI_IsMemoryAddressValid(end));
        EXPECT_EQ(in_some_window(first - 1), ZVI_IsMemoryAddressValid(first - 1));
    }
    EXPECT_EQ(0, ZVI_IsMemoryAddressValid(0));
    EXPECT_EQ(0, ZVI_IsMemoryAddressValid(reinterpret_cast<uintptr_t>(&chip)));
    EXPECT_EQ(0, ZVI_IsMemoryAddressValid(chip.mapped_at(zsim::REGISTERS)));
}

TEST_F(MemoryMap, FreeBufferPoolBusAndTheBaseRegisterAdaptor)
{
    ASSERT_TRUE(bring_up());
    EXPECT_EQ(ZV_OK, ZVI_FbpBusCheck(0));
    EXPECT_EQ(map_status_of(ZV_ERR_ZELVANE), ZVI_FbpBusCheck(1));

    /* Base register k of the thread arbiter is the word at byte 4k of its block. */
    EXPECT_EQ(ZV_OK, ZVI_reg_set_adaptor(0, 254 * 4, 0x1D000040));
    EXPECT_EQ(ZV_OK, ZVI_reg_set_adaptor(0, 319 * 4 + 3, 0x1E000000)); /* the word holding the byte */
    EXPECT_EQ(0x1D000040u, chip.peek(zsim::REGISTERS, ZVI_HW_TA_OFFSET + 254 * 4));
    EXPECT_EQ(0x1E000000u, chip.peek(zsim::REGISTERS, ZVI_HW_TA_OFFSET + 319 * 4));
    EXPECT_EQ(map_status_of(ZV_ERR_ZELVANE), ZVI_reg_set_adaptor(1, 0, 1));
}

} // namespace
