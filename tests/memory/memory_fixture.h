// A simulated chip brought to "driver initialised, memory map filled": the
// state in which a module allocates chip memory by virtual bus. Tests of any
// module that takes chip memory can start from it:
//
//     class MyTest : public MemoryTest {};
//     TEST_F(MyTest, X) {
//         ASSERT_TRUE(bring_up());                // default table, chip 0
//         fail_vbus(4, 0);                        // the next allocation on vbus 4 fails
//         ...
//     }
//
// The simulated board has four virtual banks: 1 host memory (bus 3, veneer
// heap), 2 parameter (bus 0, private heap), 3 packet (bus 1, private heap),
// 4 internal (bus 2, 1 MiB, bump).
#ifndef MEMORY_FIXTURE_H
#define MEMORY_FIXTURE_H

#include <array>
#include <cstring>

#include "core/memory/zvi_memory.h"
#include "zvl_access.h"
#include "registry/driver_fixture.h"

class MemoryTest : public DriverTest {
protected:
    using Table = std::array<ZV_bus_bank, ZV_VIRTUAL_BUSES>;

    /* Virtual buses 0-3 on buses 0-3 (bank 0), 28 left unassigned (it follows
       virtual bus 2), every other on the packet bus. */
    static Table default_table();

    void SetUp() override;
    void TearDown() override;

    /* ZV_DriverInit, then the chip's map filled from the table. */
    ::testing::AssertionResult bring_up(const Table &table = default_table());

    ZVI_memory_map *map(ZV_U32 chip_index = 0) { return ZVI_MemoryMapGet(chip_index); }
    ZV_U32 vbank_of(ZV_U32 vbus) { return ZVI_MemoryVbankOfVirtualBus(map(), vbus); }
    ZV_U32 bus_of(ZV_U32 vbus) { return ZVI_MemoryBusOfVirtualBus(map(), vbus); }

    /* The next `successes` allocations on the virtual bus's bank are served,
       every later one fails. */
    void fail_vbus(ZV_U32 vbus, ZV_U32 successes) { ZVI_MemoryTestFailAfter(vbank_of(vbus), successes); }

    /* Bytes at a bus address of a virtual bus, as the chip holds them. */
    std::uint32_t chip_word(ZV_U32 vbus, ZV_U32 bus_address) { return chip.mem32(bus_of(vbus), bus_address); }
    std::uint8_t *chip_bytes(ZV_U32 vbus, ZV_U32 bus_address) { return chip.memory(bus_of(vbus), bus_address); }
};

#endif
