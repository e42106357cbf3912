// A driver on the simulated chip with a packet bus of `bytes` (hash tables
// and IW systems far larger than the default layout holds), and every
// virtual bus from 4 up on it, for benchmarks that build tables directly.
#pragma once

#include <array>
#include <stdexcept>

#include "core/memory/zvi_memory.h"
#include "zdrv.h"
#include "zsim.h"

/* @return false when the driver could not be brought up; *why is set only
   when the simulator ignored the enlarged layout. */
inline bool big_packet_bus_driver(ZV_U32 bytes, ZV_U8 packet_bus, const char **why)
{
    zsim::install_and_reset();
    zsim::Chip &chip = zsim::Chip::instance();
    chip.layout().bus[zsim::PACKET].size = bytes;
    /* The simulated kernel must not have made its memory yet, or the
       enlarged packet bus would be reported but not backed. */
    try {
        (void)chip.memory(zsim::PACKET, chip.layout().bus[zsim::PACKET].start + bytes - 16);
    } catch (const std::out_of_range &) {
        *why = "the simulated chip ignored the enlarged packet-bus layout";
        return false;
    }
    if (ZV_DriverInit() != ZV_OK)
        return false;
    std::array<ZV_bus_bank, ZV_VIRTUAL_BUSES> table{};
    for (ZV_U32 v = 0; v < ZV_VIRTUAL_BUSES; v++)
        table[v] = ZV_bus_bank{static_cast<ZV_U8>(v < 4 ? v : packet_bus), 0};
    table[28] = ZV_bus_bank{5, 0};
    return ZVI_MemoryVirtualBusesSet(ZVI_MemoryMapGet(0), table.data()) == ZV_OK;
}
