// A driver on the simulated chip with a packet bus of `bytes` (hash tables
// and IW systems far larger than the default layout holds), and every
// virtual bus from 4 up on it, for benchmarks that build tables directly.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    /* Tables spread over hundreds of MiB: without huge pages every key
       costs a page walk that no board pays for its chip memory. */
    chip.layout().huge_pages = true;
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

/* MiB of the simulated chip's shared memory that this process maps with huge
   pages now: 0 on a host that allows none for shared memory, where a table
   spread over a large bus pays a page walk per key. (The chip model's view
   and the driver's mapping of one bus count twice.) */
inline double huge_pages_mapped_mib()
{
    FILE *f = std::fopen("/proc/self/smaps_rollup", "r");
    if (!f)
        return 0;
    char line[128];
    double kib = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "ShmemPmdMapped:", 15) == 0)
            kib = std::strtod(line + 15, nullptr);
    std::fclose(f);
    return kib / 1024;
}
