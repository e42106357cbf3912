/*
 * The one way to the chip: register accessors and big-endian chip memory.
 *
 * Registers are 32-bit words in the host's byte order at
 * register window + block offset + register offset (a host address). On the
 * board each access is one volatile load or store of its width; a 16- or 8-bit
 * access names the bytes of the word as the big-endian host sees them (byte 0
 * is bits 31-24). When a register bus is installed (the simulated chip does
 * this) every access goes to it instead, so models can act on reads and writes.
 *
 * Chip memory (parameter, packet, internal and host memory) is big-endian
 * whatever the host: it is reached only through zvl_be_load / zvl_be_store.
 *
 * Registers of a block and words of a chip-memory record are declared once,
 * with their access kind and fields, as zvl::Reg descriptors (zvl_reg.h,
 * included at the end); those are built on the accessors below.
 *
 * Invariants:
 *  1. No driver code dereferences a register address itself.
 *  2. No driver code reads or writes a multi-byte chip-memory field except
 *     through the big-endian accessors (or zvl::Field / zvl::Reg, built on
 *     them).
 */
#ifndef ZVL_ACCESS_H
#define ZVL_ACCESS_H

#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZVL_reg_bus {
    uint32_t (*read)(uintptr_t addr, unsigned width);           /* width 1, 2 or 4 bytes */
    void (*write)(uintptr_t addr, unsigned width, uint32_t value);
} ZVL_reg_bus;

/* The installed register bus, or NULL for direct access. */
extern const ZVL_reg_bus *zvl_reg_bus;
void ZVL_RegBusInstall(const ZVL_reg_bus *bus);

/*
 * Chip-memory counters: when a tap is installed (the simulated chip does
 * this; a board has none) every big-endian access is counted against the
 * bus whose host window holds it (index 4: outside every window). Counting
 * is for one thread at a time: the tap's owner removes it while several
 * threads call the driver. The pointer itself is read and replaced whole
 * (relaxed atomic loads and stores: a plain load on the target), so a thread
 * that installs or removes it while another thread reaches chip memory does
 * not race; the counts behind it belong to the one thread that installed it.
 */
#define ZVL_MEM_BUSES 4
typedef struct ZVL_mem_tap {
    uintptr_t base[ZVL_MEM_BUSES];   /* host address of each bus's window, 0 none */
    uintptr_t length[ZVL_MEM_BUSES]; /* its length in bytes */
    uint64_t reads[ZVL_MEM_BUSES + 1];
    uint64_t writes[ZVL_MEM_BUSES + 1];
} ZVL_mem_tap;

extern ZVL_mem_tap *zvl_mem_tap; /* through ZVL_MemTap / ZVL_MemTapInstall only */
void ZVL_MemTapInstall(ZVL_mem_tap *tap);

/* The installed tap, or NULL. */
static inline ZVL_mem_tap *ZVL_MemTap(void) { return __atomic_load_n(&zvl_mem_tap, __ATOMIC_RELAXED); }

#ifdef __cplusplus
}
#endif

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define ZVL_HOST_BIG_ENDIAN 1
#else
#define ZVL_HOST_BIG_ENDIAN 0
#endif

/* ---- registers ---------------------------------------------------------- */

static inline uint32_t ZVL_RegRead32(uintptr_t addr)
{
    if (zvl_reg_bus)
        return zvl_reg_bus->read(addr, 4);
    return *(volatile uint32_t *)addr;
}

static inline void ZVL_RegWrite32(uintptr_t addr, uint32_t value)
{
    if (zvl_reg_bus) {
        zvl_reg_bus->write(addr, 4, value);
        return;
    }
    *(volatile uint32_t *)addr = value;
}

static inline uint16_t ZVL_RegRead16(uintptr_t addr)
{
    if (zvl_reg_bus)
        return (uint16_t)zvl_reg_bus->read(addr, 2);
    return *(volatile uint16_t *)addr;
}

static inline void ZVL_RegWrite16(uintptr_t addr, uint16_t value)
{
    if (zvl_reg_bus) {
        zvl_reg_bus->write(addr, 2, value);
        return;
    }
    *(volatile uint16_t *)addr = value;
}

static inline uint8_t ZVL_RegRead8(uintptr_t addr)
{
    if (zvl_reg_bus)
        return (uint8_t)zvl_reg_bus->read(addr, 1);
    return *(volatile uint8_t *)addr;
}

static inline void ZVL_RegWrite8(uintptr_t addr, uint8_t value)
{
    if (zvl_reg_bus) {
        zvl_reg_bus->write(addr, 1, value);
        return;
    }
    *(volatile uint8_t *)addr = value;
}

/* Read-modify-write: bits of mask take the bits of value. */
static inline void ZVL_RegUpdate32(uintptr_t addr, uint32_t mask, uint32_t value)
{
    ZVL_RegWrite32(addr, (ZVL_RegRead32(addr) & ~mask) | (value & mask));
}

/* ---- big-endian chip memory -------------------------------------------- */

static inline uint16_t zvl_bswap16(uint16_t v) { return (uint16_t)((v >> 8) | (v << 8)); }
static inline uint32_t zvl_bswap32(uint32_t v) { return __builtin_bswap32(v); }
static inline uint64_t zvl_bswap64(uint64_t v) { return __builtin_bswap64(v); }

static inline unsigned zvl_mem_bus_of(const ZVL_mem_tap *tap, uintptr_t addr)
{
    unsigned b = 0;
    while (b < ZVL_MEM_BUSES && addr - tap->base[b] >= tap->length[b])
        b++;
    return b;
}

static inline void zvl_mem_count_read(uintptr_t addr)
{
    ZVL_mem_tap *tap = ZVL_MemTap();
    if (tap)
        tap->reads[zvl_mem_bus_of(tap, addr)]++;
}

static inline void zvl_mem_count_write(uintptr_t addr)
{
    ZVL_mem_tap *tap = ZVL_MemTap();
    if (tap)
        tap->writes[zvl_mem_bus_of(tap, addr)]++;
}

static inline uint8_t zvl_be_load8(uintptr_t addr)
{
    zvl_mem_count_read(addr);
    return *(volatile uint8_t *)addr;
}

static inline void zvl_be_store8(uintptr_t addr, uint8_t v)
{
    zvl_mem_count_write(addr);
    *(volatile uint8_t *)addr = v;
}

static inline uint16_t zvl_be_load16(uintptr_t addr)
{
    zvl_mem_count_read(addr);
    uint16_t v;
    memcpy(&v, (const void *)addr, 2);
    return ZVL_HOST_BIG_ENDIAN ? v : zvl_bswap16(v);
}

static inline void zvl_be_store16(uintptr_t addr, uint16_t v)
{
    zvl_mem_count_write(addr);
    v = ZVL_HOST_BIG_ENDIAN ? v : zvl_bswap16(v);
    memcpy((void *)addr, &v, 2);
}

static inline uint32_t zvl_be_load32(uintptr_t addr)
{
    zvl_mem_count_read(addr);
    uint32_t v;
    memcpy(&v, (const void *)addr, 4);
    return ZVL_HOST_BIG_ENDIAN ? v : zvl_bswap32(v);
}

static inline void zvl_be_store32(uintptr_t addr, uint32_t v)
{
    zvl_mem_count_write(addr);
    v = ZVL_HOST_BIG_ENDIAN ? v : zvl_bswap32(v);
    memcpy((void *)addr, &v, 4);
}

static inline uint64_t zvl_be_load64(uintptr_t addr)
{
    zvl_mem_count_read(addr);
    uint64_t v;
    memcpy(&v, (const void *)addr, 8);
    return ZVL_HOST_BIG_ENDIAN ? v : zvl_bswap64(v);
}

static inline void zvl_be_store64(uintptr_t addr, uint64_t v)
{
    zvl_mem_count_write(addr);
    v = ZVL_HOST_BIG_ENDIAN ? v : zvl_bswap64(v);
    memcpy((void *)addr, &v, 8);
}

/* A run of n 64-bit words (host order) to consecutive chip-memory words from
   addr: the same stores as n zvl_be_store64 calls, counted at once (a run
   lies in one bus window). */
static inline void zvl_be_store64_run(uintptr_t addr, const uint64_t *v, unsigned n)
{
    ZVL_mem_tap *tap = zvl_mem_tap;
    if (tap)
        tap->writes[zvl_mem_bus_of(tap, addr)] += n;
    for (unsigned i = 0; i < n; i++) {
        const uint64_t w = ZVL_HOST_BIG_ENDIAN ? v[i] : zvl_bswap64(v[i]);
        memcpy((void *)(addr + 8u * i), &w, 8);
    }
}

#ifdef __cplusplus
namespace zvl {

/*
 * One field of a register or of a chip-memory record: the 32-bit word at byte
 * `offset`, bits shift .. shift+width-1, bound to no word in particular.
 * Blocks declare their registers and fields as zvl::Reg descriptors
 * (zvl_reg.h), which carry the access kind and bind each field to its word.
 */
struct Field {
    uint32_t offset; /* byte offset of the 32-bit word in the record / block */
    uint8_t shift;   /* lowest bit */
    uint8_t width;   /* number of bits, 1..32 */

    constexpr uint32_t mask() const { return width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u) << shift; }
    constexpr uint32_t get(uint32_t word) const { return (word & mask()) >> shift; }
    constexpr uint32_t put(uint32_t word, uint32_t value) const
    {
        return (word & ~mask()) | ((value << shift) & mask());
    }
    constexpr uint32_t of(uint32_t value) const { return (value << shift) & mask(); }
    constexpr bool fits(uint32_t value) const { return width >= 32 || value < (1u << width); }

    /* In a big-endian chip-memory record at host address rec. */
    uint32_t load(uintptr_t rec) const { return get(zvl_be_load32(rec + offset)); }
    void store(uintptr_t rec, uint32_t value) const
    {
        zvl_be_store32(rec + offset, put(zvl_be_load32(rec + offset), value));
    }

    /* In a register block at host address block. */
    uint32_t read(uintptr_t block) const { return get(ZVL_RegRead32(block + offset)); }
    void write(uintptr_t block, uint32_t value) const
    {
        ZVL_RegWrite32(block + offset, put(ZVL_RegRead32(block + offset), value));
    }
};

} // namespace zvl
#endif

/* The register and chip-record descriptors, built on the accessors above. */
#include "zvl_reg.h"

#endif
