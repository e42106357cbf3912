/*
 * Checking an image file before lumold hands it to the monitor driver.
 *
 * The monitor runs on the board's big-endian MIPS processor and loads into
 * its own memory, so an image must be a 32-bit big-endian ELF file for MIPS
 * whose header, program-header table and segments all lie inside the file,
 * and whose loadable segments all lie inside the monitor's memory, each with
 * no more file bytes than its memory size (the bytes the load copies must
 * fit the memory the segment is given). The check
 * reads only through the caller's reader and never asks it for a byte at or
 * past the file size.
 */
#ifndef LUMO_ELF_H
#define LUMO_ELF_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace lumo {

enum class ElfFault {
    none,
    short_header,    // smaller than an ELF header
    not_elf,         // no ELF magic
    not_32bit,       // class is not 32-bit
    not_big_endian,  // byte order is not big-endian
    not_mips,        // machine is not MIPS
    ph_entry_size,   // program-header entries smaller than a 32-bit program header
    ph_outside,      // program-header table reaches past the end of the file
    segment_outside, // a segment's file bytes reach past the end of the file
    file_beyond_memory, // a loadable segment has more file bytes than memory to load them into
    load_outside,    // a loadable segment lies outside the monitor's memory
    unreadable,      // the reader failed
};

/* The monitor's memory, where every loadable segment must lie: the 256 KiB
   that the second device node maps. */
inline constexpr std::uint32_t image_window_base = 0x30000000;
inline constexpr std::uint32_t image_window_size = 256 * 1024;

/* What a fault means, for messages. */
const char *elf_fault_text(ElfFault f);

/* Reads `len` bytes at `offset`; false when they cannot be read. */
using ElfReader = std::function<bool(std::uint64_t offset, void *buf, std::size_t len)>;

/* Checks a file of `size` bytes read through `read`. */
ElfFault elf_check(std::uint64_t size, const ElfReader &read);

/* Checks an image held in memory. */
ElfFault elf_check(std::span<const unsigned char> image);

}  // namespace lumo

#endif
