// What the zeltools fuzz targets share: the simulated chip with small memory
// buses (a fill of a whole bus stays quick), the internal bus at chip address
// 0 as in the examples, the library's output discarded, no write log, and a
// register bus that checks every register access the library makes lands in
// a mapped register or board window before the chip's models see it, and
// sleeps that end a live screen.
//
// A fresh chip costs some milliseconds, a hundred times a line's run: the
// targets start one every kInputsPerChip inputs (and at the first), so what
// one input wrote may still be there for the next few.
#ifndef ZELTOOLS_FUZZ_CHIP_H
#define ZELTOOLS_FUZZ_CHIP_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "zdrv.h"
#include "zeltools/zelvane3/zvu_aa.h"
#include "zeltools/zelvane3/zvu_mmap.h"
#include "zeltools/zelvane3/zvu_util.h"
#include "zsim.h"
#include "zvl_access.h"
#include "zvl_os.h"

namespace zeltools_fuzz {

inline int discard(const char *) { return 0; }

inline const ZVL_reg_bus *sim_bus = nullptr;

inline void confined(uintptr_t address, unsigned width)
{
    if (!zvu::is_register_address(address) || !zvu::is_register_address(address + width - 1) ||
        address % width != 0)
        std::abort(); /* a register access outside the windows, or split */
}

inline std::uint32_t checked_read(uintptr_t address, unsigned width)
{
    confined(address, width);
    return sim_bus->read(address, width);
}

inline void checked_write(uintptr_t address, unsigned width, std::uint32_t value)
{
    confined(address, width);
    sim_bus->write(address, width, value);
}

inline constexpr unsigned kInputsPerChip = 64;

/* A live screen ("trsu", "sysu", "zcu") redraws until Ctrl-C: every sleep
   between its refreshes stops it as a Ctrl-C would. */
inline int stopping_sleep(unsigned int)
{
    stop_util = 1;
    zvu::util_screen::stop_sysu = 1;
    zvu::util_screen::stop_zcu = 1;
    return 0;
}

/* A fresh chip for the next input. The first one also moves the process
   into a directory of its own: a "core" line writes its files there. */
inline void fresh_chip()
{
    static char dir[] = "/tmp/zdrv-fuzz-XXXXXX";
    static const bool moved = [] {
        if (mkdtemp(dir) == nullptr || chdir(dir) != 0)
            return false;
        std::atexit([] { (void)rmdir(dir); }); /* gone with the run when nothing was written there */
        return true;
    }();
    (void)moved;
    static const ZVL_reg_bus checked = {checked_read, checked_write};
    zsim::install_and_reset();
    zsim::Chip::instance().set_write_log_limit(0);
    zsim::Chip &chip = zsim::Chip::instance();
    for (unsigned bus : {zsim::PARAMETER, zsim::PACKET, zsim::HOST})
        chip.layout().bus[bus].size = 0x100000;
    chip.layout().bus[zsim::INTERNAL].start = 0;
    sim_bus = zvl_reg_bus;
    ZVL_RegBusInstall(&checked);
    static ZVL_os_ops os = *zvl_os;
    os.usleep = stopping_sleep;
    ZVL_OsOpsInstall(&os);
    ChangeDumpFunction(discard);
    /* The PCE dialogue reads the console: the end of input ends it. */
    static const bool no_console = std::freopen("/dev/null", "r", stdin) != nullptr;
    (void)no_console;
}

/* The chip for the next input: a fresh one every kInputsPerChip inputs. */
inline void chip_for_input()
{
    static unsigned inputs = 0;
    if (inputs++ % kInputsPerChip == 0)
        fresh_chip();
}

} // namespace zeltools_fuzz

#endif
