// The image check of lumold: accepted shapes, and random damage that must never read past the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "lumo_elf.h"
#include "lumo_test_elf.h"

namespace {

using Bytes = std::vector<unsigned char>;
using lumo::ElfFault;

// The caller must make sure that four bytes exist at `off`, since the indexing is unchecked.
// in_bounds does so by testing sizes first.
std::uint32_t get_be32(const Bytes &f, std::size_t off)
{
    // Each high byte is widened before its shift; as a plain int, a first byte of 0x80 or more
    // would not fit when shifted by 24.
    return std::uint32_t(f[off]) << 24 | std::uint32_t(f[off + 1]) << 16 | std::uint32_t(f[off + 2]) << 8 | f[off + 3];
}

std::uint16_t get_be16(const Bytes &f, std::size_t off) { return std::uint16_t(f[off] << 8 | f[off + 1]); }

/* Checks through a reader that fails the test on any request past the file. */
ElfFault check(const Bytes &f)
{
    return lumo::elf_check(f.size(), [&](std::uint64_t offset, void *buf, std::size_t len) {
        // EXPECT_LE only records the failure and lets the run go on, so the reader still has to
        // refuse the request itself below.
        EXPECT_LE(offset + len, f.size()) << "read past the file";
        // Subtracting after the first test avoids a sum that could wrap for a huge offset. With
        // 184 bytes, offset 180 and length 8 give 8 > 4 and the request is refused.
        if (offset > f.size() || len > f.size() - offset)
            return false;
        std::memcpy(buf, f.data() + offset, len);
        return true;
    });
}

/* What an accepted file must satisfy, worked out independently: for MIPS, its tables inside the file, its
   loadable segments inside the monitor's 256 KiB from 0x30000000, none with more file bytes than memory. */
bool in_bounds(const Bytes &f)
{
    // The size test comes first because the machine field is read without a bounds check.
    if (f.size() < 52 || get_be16(f, 18) != 8)
        return false;
    // The fields are held in 64 bits so that no sum or product below can wrap, even with
    // 0xFFFFFFFF as offset and 65535 entries of 65535 bytes.
    const std::uint64_t phoff = get_be32(f, 28), phentsize = get_be16(f, 42), phnum = get_be16(f, 44);
    // Without entries, neither the table offset nor the entry size matters, so both go unchecked.
    if (phnum == 0)
        return true;
    // Together these two tests put at least 32 bytes of every entry inside the file, which the
    // unchecked reads in the loop rely on.
    if (phentsize < 32 || phoff + phentsize * phnum > f.size())
        return false;
    for (std::uint64_t i = 0; i < phnum; ++i) {
        const std::size_t ph = static_cast<std::size_t>(phoff + i * phentsize);
        const std::uint64_t off = get_be32(f, ph + 4), filesz = get_be32(f, ph + 16);
        // A segment without file bytes may carry any offset; the empty_segment_far image depends
        // on this.
        if (filesz != 0 && off + filesz > f.size())
            return false;
        const std::uint64_t vaddr = get_be32(f, ph + 8), memsz = get_be32(f, ph + 20);
        if (get_be32(f, ph) == 1 && filesz > memsz)
            return false;
        // The end is computed in 64 bits: 0xFFFFFFF0 + 0x30000020 gives 0x130000010 and is
        // refused, while a 32-bit sum would give 0x30000010, which lies inside the window.
        if (get_be32(f, ph) == 1 && memsz != 0 && (vaddr < 0x30000000 || vaddr + memsz > 0x30040000))
            return false;
    }
    return true;
}

TEST(LumoElf, AcceptedShapes)
{
    Bytes one = lumo_test::make_elf(0x30000100, {{0x30000100, lumo_test::pattern(100)}});
    // The second segment has no file bytes but takes 64 bytes of memory, which is the zero-filled
    // kind.
    Bytes two = lumo_test::make_elf(0x30000100, {{0x30000100, lumo_test::pattern(10)}, {0x30001000, {}, 64}});
    Bytes none = lumo_test::make_elf(0x30000100, {});
    Bytes wide = one;  // larger program-header entries than the 32-bit minimum
    // One 40-byte entry spans 52 to 92 of the 184 bytes; its last 8 bytes are really segment data,
    // which the check has to leave alone.
    lumo_test::put_be16(wide, lumo_test::e_phentsize, 40);
    lumo_test::put_be16(wide, lumo_test::e_phnum, 1);
    Bytes empty_segment_far = one;  // no file bytes, so its offset does not matter
    lumo_test::put_be32(empty_segment_far, lumo_test::ph0 + lumo_test::p_filesz, 0);
    lumo_test::put_be32(empty_segment_far, lumo_test::ph0 + lumo_test::p_offset, 0xFFFFFFFF);
    Bytes exact = one;  // segment ends exactly at the end of the file
    // Header 52 and one entry 32 put the data at 84, and 84 + 100 = 184 is the file size, so one
    // byte more would be too many.
    ASSERT_EQ(get_be32(exact, lumo_test::ph0 + lumo_test::p_offset) + 100, exact.size());

    for (const Bytes *f : {&one, &two, &none, &wide, &empty_segment_far, &exact})
        EXPECT_EQ(check(*f), ElfFault::none);
    EXPECT_EQ(lumo::elf_check(std::span<const unsigned char>(one)), ElfFault::none);
}

/* The machine and where the segments load: the monitor is a MIPS core that loads into its own memory. */
TEST(LumoElf, MachineAndLoadWindow)
{
    const Bytes one = lumo_test::make_elf(0x30000100, {{0x30000100, lumo_test::pattern(16)}});
    // Each change is applied to a fresh copy, so cases cannot affect one another.
    auto with = [&](auto change) {
        Bytes f = one;
        change(f);
        return f;
    };
    // The file size stays at 16 bytes, so `memsz` decides whether a segment has enough memory: 16
    // just fits and 15 does not.
    auto segment = [&](std::uint32_t type, std::uint32_t vaddr, std::uint32_t memsz) {
        return with([&](Bytes &f) {
            lumo_test::put_be32(f, lumo_test::ph0 + lumo_test::p_type, type);
            lumo_test::put_be32(f, lumo_test::ph0 + lumo_test::p_vaddr, vaddr);
            lumo_test::put_be32(f, lumo_test::ph0 + lumo_test::p_memsz, memsz);
        });
    };
    struct Case {
        const char *name;
        Bytes file;
        ElfFault fault;
    };
    // The window ends before 0x30040000, so 16 bytes at 0x3003FFF0 fit and at 0x3003FFF1 do not.
    // The case with 16 file bytes and no memory also lies outside the window, yet the fault
    // expected is file_beyond_memory.
    const std::vector<Case> cases = {
        {"SPARC", with([](Bytes &f) { lumo_test::put_be16(f, lumo_test::e_machine, 2); }), ElfFault::not_mips},
        {"no machine", with([](Bytes &f) { lumo_test::put_be16(f, lumo_test::e_machine, 0); }), ElfFault::not_mips},
        {"first byte of the memory", segment(1, 0x30000000, 16), ElfFault::none},
        {"ends at the last byte", segment(1, 0x3003FFF0, 16), ElfFault::none},
        {"one byte past the end", segment(1, 0x3003FFF1, 16), ElfFault::load_outside},
        {"one byte below", segment(1, 0x2FFFFFFF, 16), ElfFault::load_outside},
        {"the whole memory", segment(1, 0x30000000, 0x40000), ElfFault::none},
        {"more than the memory", segment(1, 0x30000000, 0x40001), ElfFault::load_outside},
        {"wraps the address space", segment(1, 0xFFFFFFF0, 0x30000020), ElfFault::load_outside},
        {"16 file bytes and no memory", segment(1, 0x10000000, 0), ElfFault::file_beyond_memory},
        {"16 file bytes in 15 of memory", segment(1, 0x30000000, 15), ElfFault::file_beyond_memory},
        {"nothing in memory", with([](Bytes &f) {
             // The address is outside the window on purpose: with both sizes zero nothing is
             // loaded, so it must not count.
             lumo_test::put_be32(f, lumo_test::ph0 + lumo_test::p_vaddr, 0x10000000);
             lumo_test::put_be32(f, lumo_test::ph0 + lumo_test::p_filesz, 0);
             lumo_test::put_be32(f, lumo_test::ph0 + lumo_test::p_memsz, 0);
         }),
         ElfFault::none},
        {"not a loadable segment", segment(4, 0x10000000, 16), ElfFault::none},
        {"more file than memory, not loadable", segment(4, 0x10000000, 8), ElfFault::none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check(c.file), c.fault);
        // The expected fault is also held against in_bounds, which keeps this table and the
        // independent rule used by the random test in agreement.
        EXPECT_EQ(c.fault == ElfFault::none, in_bounds(c.file));
    }
}

TEST(LumoElf, ReaderFailureIsReported)
{
    Bytes one = lumo_test::make_elf(0x30000100, {{0x30000100, lumo_test::pattern(100)}});
    // The size given is that of a good image, so only the reader's refusal can cause the fault.
    EXPECT_EQ(lumo::elf_check(one.size(), [](std::uint64_t, void *, std::size_t) { return false; }),
              ElfFault::unreadable);
}

/* Bounded random damage: a fixed seed and count, so every run checks the same files. */
TEST(LumoElf, RandomDamageNeverReadsPastTheFile)
{
    // The generator's numbers are fixed by the standard, but the distribution's mapping is left to
    // the library, so the same files come back only with the same standard library.
    std::mt19937 rng(20240611);
    // Gives 0 to n - 1. `n` must be at least 1, because n - 1 would wrap for zero.
    auto pick = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng); };
    // Values around the entry size 32, the header size 52 and the end of the first entry at 84,
    // then ones that provoke overflow. In 16-bit fields they are cut down, so 0xFFFFFFE0 becomes
    // 0xFFE0.
    const std::uint32_t edges[] = {0, 1, 31, 32, 33, 52, 84, 0x7FFFFFFF, 0xFFFFFFE0, 0xFFFFFFFF};
    const std::vector<Bytes> seeds = {
        lumo_test::make_elf(0x30000100, {{0x30000100, lumo_test::pattern(100)}}),
        lumo_test::make_elf(0x30000100, {{0x30000100, lumo_test::pattern(300)}, {0x30002000, lumo_test::pattern(7)}}),
        lumo_test::make_elf(0x30000100, {}),
    };

    unsigned accepted = 0, refused = 0;
    for (int iter = 0; iter < 20000; ++iter) {
        Bytes f = seeds[pick(static_cast<std::uint32_t>(seeds.size()))];
        const unsigned changes = 1 + pick(6);
        // Damage piles up on one file. An emptied file ends the loop, since there is no byte left
        // to pick.
        for (unsigned k = 0; k < changes && !f.empty(); ++k) {
            switch (pick(6)) {
            case 0:  // a random byte
                f[pick(static_cast<std::uint32_t>(f.size()))] = static_cast<unsigned char>(pick(256));
                break;
            case 1:  // cut the file
                // The new length runs from 0 to the present size inclusive, so the cut may also
                // remove everything or nothing.
                f.resize(pick(static_cast<std::uint32_t>(f.size()) + 1));
                break;
            case 2:  // a header field of the program-header table
                if (f.size() >= 52) {
                    // Half the values are edges; the rest stay below 512, near the seeds' sizes of
                    // 52 to 423 bytes, so they fall on both sides of the file's end.
                    const std::uint32_t v = pick(2) ? edges[pick(10)] : pick(512);
                    switch (pick(3)) {
                    case 0: lumo_test::put_be32(f, lumo_test::e_phoff, v); break;
                    case 1: lumo_test::put_be16(f, lumo_test::e_phentsize, static_cast<std::uint16_t>(v)); break;
                    default: lumo_test::put_be16(f, lumo_test::e_phnum, static_cast<std::uint16_t>(v)); break;
                    }
                }
                break;
            case 3:  // a segment's offset or size
                if (f.size() >= lumo_test::ph0 + 32) {
                    const std::size_t field = pick(2) ? lumo_test::p_offset : lumo_test::p_filesz;
                    lumo_test::put_be32(f, lumo_test::ph0 + field, pick(2) ? edges[pick(10)] : pick(1024));
                }
                break;
            case 4:  // class or byte order
                if (f.size() > 5)
                    f[4 + pick(2)] = static_cast<unsigned char>(pick(4));
                break;
            default:  // grow with junk
                for (std::uint32_t n = pick(64); n > 0; --n)
                    f.push_back(static_cast<unsigned char>(pick(256)));
                break;
            }
        }
        const ElfFault fault = check(f);
        if (fault == ElfFault::none) {
            ++accepted;
            // The test goes one way only: in_bounds ignores the magic, class and byte order, so a
            // refused file may still satisfy it.
            ASSERT_TRUE(in_bounds(f)) << "accepted a file whose tables reach past its end (iteration " << iter << ")";
            // The literal is split because the hex escape would otherwise take the E as another
            // digit. in_bounds has already shown that at least 52 bytes exist.
            ASSERT_EQ(std::memcmp(f.data(), "\x7f" "ELF\x01\x02", 6), 0);
        } else {
            ++refused;
        }
    }
    // Both outcomes are exercised, so the damage is neither too mild nor too harsh.
    EXPECT_GT(accepted, 1000u);
    EXPECT_GT(refused, 1000u);
}

}  // namespace
