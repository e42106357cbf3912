// Checking an image file before it is loaded: 32-bit big-endian MIPS ELF, all in bounds.
#include "lumo_elf.h"

#include <cstring>

namespace lumo {
namespace {

// ELF header fields (32-bit, big-endian file).
constexpr std::size_t ehdr_size = 52;
// These offsets index the raw header bytes, so no struct layout or host byte order affects the
// parse.
constexpr std::size_t ei_class = 4;       // 1: 32-bit
constexpr std::size_t ei_data = 5;        // 2: big-endian
constexpr std::size_t e_machine = 18;     // 16-bit
constexpr std::size_t e_phoff = 28;       // 32-bit
constexpr std::size_t e_phentsize = 42;   // 16-bit
constexpr std::size_t e_phnum = 44;       // 16-bit
constexpr unsigned char elf_magic[4] = {0x7F, 'E', 'L', 'F'};
constexpr unsigned char class_32 = 1;
constexpr unsigned char data_msb = 2;
constexpr std::uint16_t machine_mips = 8;

// Program header fields.
constexpr std::size_t phdr_size = 32;
constexpr std::size_t p_type = 0;         // 32-bit
constexpr std::size_t p_offset = 4;       // 32-bit
constexpr std::size_t p_vaddr = 8;        // 32-bit
constexpr std::size_t p_filesz = 16;      // 32-bit
constexpr std::size_t p_memsz = 20;       // 32-bit
constexpr std::uint32_t pt_load = 1;

// The fault text names the window.
static_assert(image_window_base == 0x30000000 && image_window_base + (image_window_size - 1) == 0x3003ffff);

// Widening each byte before its shift keeps a first byte of 0x80 or more from overflowing a signed
// int. Bytes 30 00 01 00 give 0x30000100 on any host, at any alignment.
std::uint32_t be32(const unsigned char *p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint16_t be16(const unsigned char *p) { return std::uint16_t(p[0] << 8 | p[1]); }

}  // namespace

const char *elf_fault_text(ElfFault f)
{
    switch (f) {
    case ElfFault::none: return "valid";
    case ElfFault::short_header: return "file too short for an ELF header";
    case ElfFault::not_elf: return "not an ELF file";
    case ElfFault::not_32bit: return "not a 32-bit ELF file";
    case ElfFault::not_big_endian: return "not a big-endian ELF file";
    case ElfFault::not_mips: return "not an ELF file for MIPS";
    case ElfFault::ph_entry_size: return "program-header entries too small";
    case ElfFault::ph_outside: return "program headers reach past the end of the file";
    case ElfFault::segment_outside: return "a segment reaches past the end of the file";
    case ElfFault::file_beyond_memory: return "a segment holds more file bytes than its memory size";
    case ElfFault::load_outside: return "a segment loads outside the monitor's memory (0x30000000-0x3003ffff)";
    case ElfFault::unreadable: return "read error";
    }
    // Reached only for a value that is not one of the enumerators.
    return "unknown fault";
}

// Returns the first fault found, so a file with several reports just one. Each size test comes
// before the read that depends on it.
ElfFault elf_check(std::uint64_t size, const ElfReader &read)
{
    unsigned char eh[ehdr_size];
    if (size < ehdr_size)
        return ElfFault::short_header;
    if (!read(0, eh, sizeof eh))
        return ElfFault::unreadable;
    if (std::memcmp(eh, elf_magic, sizeof elf_magic) != 0)
        return ElfFault::not_elf;
    // Class and byte order are single bytes, readable before either is known. They must be settled
    // before the multi-byte fields, whose offsets and order depend on them.
    if (eh[ei_class] != class_32)
        return ElfFault::not_32bit;
    if (eh[ei_data] != data_msb)
        return ElfFault::not_big_endian;
    if (be16(eh + e_machine) != machine_mips)
        return ElfFault::not_mips;

    // Held in 64 bits so the sums and products below cannot wrap.
    const std::uint64_t phoff = be32(eh + e_phoff);
    const std::uint64_t phentsize = be16(eh + e_phentsize);
    const std::uint64_t phnum = be16(eh + e_phnum);
    // Without entries the table offset and entry size are not examined.
    if (phnum == 0)
        return ElfFault::none;
    // Larger entries are accepted: the loop steps by phentsize but reads only the first 32 bytes
    // of each.
    if (phentsize < phdr_size)
        return ElfFault::ph_entry_size;
    // At most 2^32 + 2^32: no overflow in 64 bits.
    if (phoff > size || phentsize * phnum > size - phoff)
        return ElfFault::ph_outside;

    // The checks above keep every entry inside the file. With size 116, phoff 52 and two 32-byte
    // entries, the second is read at 84 and ends exactly at 116.
    for (std::uint64_t i = 0; i < phnum; ++i) {
        unsigned char ph[phdr_size];
        if (!read(phoff + i * phentsize, ph, sizeof ph))
            return ElfFault::unreadable;
        const std::uint64_t off = be32(ph + p_offset);
        const std::uint64_t filesz = be32(ph + p_filesz);
        // Applies to segments of every type. One without file bytes may carry any offset, and
        // testing off first keeps the subtraction from going below zero.
        if (filesz != 0 && (off > size || filesz > size - off))
            return ElfFault::segment_outside;
        // In 64 bits: a segment at the top of the address space cannot wrap.
        const std::uint64_t vaddr = be32(ph + p_vaddr);
        const std::uint64_t memsz = be32(ph + p_memsz);
        // The window bounds the memory; the file bytes copied into it are
        // bounded by the memory size.
        if (be32(ph + p_type) == pt_load && filesz > memsz)
            return ElfFault::file_beyond_memory;
        // The end is exclusive: vaddr 0x3003ff00 with memsz 0x100 ends at 0x30040000 and passes,
        // while 0x101 fails. A segment of zero memory size occupies nothing, so its address is
        // ignored.
        if (be32(ph + p_type) == pt_load && memsz != 0 &&
            (vaddr < image_window_base || vaddr + memsz > std::uint64_t(image_window_base) + image_window_size))
            return ElfFault::load_outside;
    }
    return ElfFault::none;
}

ElfFault elf_check(std::span<const unsigned char> image)
{
    // The capture copies the span, not the bytes, which must stay valid until the check returns.
    return elf_check(image.size(), [image](std::uint64_t offset, void *buf, std::size_t len) {
        if (offset > image.size() || len > image.size() - offset)
            return false;
        std::memcpy(buf, image.data() + offset, len);
        return true;
    });
}

}  // namespace lumo
