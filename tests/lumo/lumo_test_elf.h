// Building small 32-bit big-endian ELF images for the lumold tests.
#ifndef LUMO_TEST_ELF_H
#define LUMO_TEST_ELF_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumo_test {

inline void put_be32(std::vector<unsigned char> &f, std::size_t off, std::uint32_t v)
{
    f[off] = static_cast<unsigned char>(v >> 24);
    f[off + 1] = static_cast<unsigned char>(v >> 16);
    f[off + 2] = static_cast<unsigned char>(v >> 8);
    f[off + 3] = static_cast<unsigned char>(v);
}

inline void put_be16(std::vector<unsigned char> &f, std::size_t off, std::uint16_t v)
{
    f[off] = static_cast<unsigned char>(v >> 8);
    f[off + 1] = static_cast<unsigned char>(v);
}

// Header field offsets used by the tests.
constexpr std::size_t e_machine = 18, e_entry = 24, e_phoff = 28, e_phentsize = 42, e_phnum = 44;
constexpr std::size_t ph0 = 52;  // first program header
constexpr std::size_t p_type = 0, p_offset = 4, p_vaddr = 8, p_filesz = 16, p_memsz = 20;

struct Segment {
    std::uint32_t vaddr;
    std::vector<unsigned char> bytes;
    std::uint32_t memsz = 0;  // 0: as many as bytes
};

/* An executable image: header, program headers, then each segment's bytes. */
inline std::vector<unsigned char> make_elf(std::uint32_t entry, const std::vector<Segment> &segs)
{
    const std::size_t phnum = segs.size();
    std::vector<unsigned char> f(52 + 32 * phnum, 0);
    const unsigned char ident[] = {0x7F, 'E', 'L', 'F', 1, 2, 1};
    for (std::size_t i = 0; i < sizeof ident; ++i)
        f[i] = ident[i];
    put_be16(f, 16, 2);   // executable
    put_be16(f, 18, 8);   // MIPS
    put_be32(f, 20, 1);   // version
    put_be32(f, e_entry, entry);
    put_be32(f, e_phoff, phnum ? 52 : 0);
    put_be16(f, 40, 52);  // header size
    put_be16(f, e_phentsize, 32);
    put_be16(f, e_phnum, static_cast<std::uint16_t>(phnum));
    for (std::size_t i = 0; i < phnum; ++i) {
        const std::size_t ph = ph0 + 32 * i;
        const Segment &s = segs[i];
        put_be32(f, ph + p_type, 1);  // loadable
        put_be32(f, ph + p_offset, static_cast<std::uint32_t>(f.size()));
        put_be32(f, ph + p_vaddr, s.vaddr);
        put_be32(f, ph + 12, s.vaddr);
        put_be32(f, ph + p_filesz, static_cast<std::uint32_t>(s.bytes.size()));
        put_be32(f, ph + p_memsz, s.memsz ? s.memsz : static_cast<std::uint32_t>(s.bytes.size()));
        put_be32(f, ph + 24, 5);  // read, execute
        put_be32(f, ph + 28, 4);
        f.insert(f.end(), s.bytes.begin(), s.bytes.end());
    }
    return f;
}

/* `n` bytes of a recognisable pattern. */
inline std::vector<unsigned char> pattern(std::size_t n, unsigned seed = 0)
{
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>((i * 7 + seed) ^ (i >> 8));
    return v;
}

}  // namespace lumo_test

#endif
