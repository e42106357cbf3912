/*
 * The code memory of the four engine groups (0x6400-0x67FF of the register
 * window; group g at 0x6400 + 0x100 g). Each group has two registers:
 *
 *   +0  address register: the word address in code memory of the next write
 *   +4  data register: a 32-bit write stores the word at the current address
 *       and advances the address by one word
 *
 * A read of the address register answers the current address, a read of the
 * data register the word at it (reads never advance). Every other offset of a
 * group's block is plain register storage, and so are 8- and 16-bit accesses.
 *
 * Each group also has its trace buffer: a ring of kTraceEntries 64-bit
 * entries with three registers:
 *
 *   +0x14  write pointer: the entry the hardware writes next (read, or
 *          written to restart the ring there)
 *   +0x18  read pointer: the entry the data register returns next
 *   +0x24  trace data: two reads return the entry at the read pointer, upper
 *          word first, and the second advances the read pointer (it wraps
 *          after the last entry); a write stores the word as the entry at the
 *          write pointer (upper word 0) and advances the write pointer
 *
 * The engines' tracing is trace(g, upper, lower): one entry at the write
 * pointer, as the hardware writes it. freeze_read_pointer(g) stops the read
 * pointer one entry past where it was last set, so it never comes round to
 * that entry again (a reader that waits for it needs a bound of its own).
 *
 * Each group holds kWords (65,536) words, the largest code memory of the
 * family; the driver's own bound is capability 27. A data write at an address
 * of kWords or more stores nothing and is counted (`dropped`), so a test sees
 * when the driver wrote past the end instead of silently wrapping.
 *
 * Each group's three engines have busy counters (+0x30 engine 0, +0x34
 * engine 1, +0x44 engine 2): a read answers the cycles the engine was busy
 * since the counter was last read (rounded up, so a window of 100 cycles or
 * more reads back the percentage set) and starts counting anew. Knob:
 * set_busy(engine, percent) (engines 0-11, engine 3 g + k; default 0).
 *
 * Inspection: code(g) / word(g, a), address(g), data_writes(g) (words
 * written, dropped ones included) and address_writes(g) (the values written to
 * the address register, in order, at most the chip's write-log limit of them).
 * reset() clears everything.
 */
#ifndef ZSIM_CODE_MEMORY_H
#define ZSIM_CODE_MEMORY_H

#include <array>
#include <cstdint>
#include <vector>

#include "zsim.h"

namespace zsim {

class CodeMemory : public Block {
public:
    static constexpr std::uint32_t kBase = 0x6400;
    static constexpr std::uint32_t kStride = 0x100;
    static constexpr unsigned kGroups = 4;
    static constexpr std::uint32_t kWords = 0x10000;
    static constexpr std::uint32_t kAddress = 0x0; /* offsets in a group's block */
    static constexpr std::uint32_t kData = 0x4;
    static constexpr std::uint32_t kTraceWrite = 0x14;
    static constexpr std::uint32_t kTraceRead = 0x18;
    static constexpr std::uint32_t kTraceData = 0x24;
    static constexpr std::uint32_t kTraceEntries = 2048;
    static constexpr std::uint32_t kBusy[3] = {0x30, 0x34, 0x44}; /* engines 0-2 of a group */

    explicit CodeMemory(Chip &chip);

    std::uint32_t read(std::uint32_t off, unsigned width) override;
    void write(std::uint32_t off, unsigned width, std::uint32_t value) override;
    void reset() override;

    /* ---- inspection ---- */
    const std::vector<std::uint32_t> &code(unsigned g) const { return group_.at(g).code; }
    std::uint32_t word(unsigned g, std::uint32_t address) const { return group_.at(g).code.at(address); }
    std::uint32_t address(unsigned g) const { return group_.at(g).address; }
    unsigned data_writes(unsigned g) const { return group_.at(g).data_writes; }
    unsigned dropped(unsigned g) const { return group_.at(g).dropped; }
    const std::vector<std::uint32_t> &address_writes(unsigned g) const { return group_.at(g).address_writes; }

    /* Fills a group's code memory with a value (a test can tell written words
       from untouched ones). */
    void fill(unsigned g, std::uint32_t value);

    /* ---- engines' busy counters ---- */
    void set_busy(unsigned engine, std::uint32_t percent) { group_.at(engine / 3).busy_percent[engine % 3] = percent; }

    /* ---- trace buffer ---- */
    void trace(unsigned g, std::uint32_t upper, std::uint32_t lower);
    void freeze_read_pointer(unsigned g) { group_.at(g).read_frozen = true; }
    std::uint64_t trace_entry(unsigned g, unsigned i) const { return group_.at(g).ring.at(i); }
    std::uint32_t trace_write_pointer(unsigned g) const { return group_.at(g).write_ptr; }
    std::uint32_t trace_read_pointer(unsigned g) const { return group_.at(g).read_ptr; }
    unsigned trace_data_reads(unsigned g) const { return group_.at(g).data_reads; }

private:
    struct Group {
        std::vector<std::uint32_t> code = std::vector<std::uint32_t>(kWords, 0);
        std::uint32_t address = 0;
        unsigned data_writes = 0;
        unsigned dropped = 0;
        std::vector<std::uint32_t> address_writes;
        std::vector<std::uint64_t> ring = std::vector<std::uint64_t>(kTraceEntries, 0);
        std::uint32_t write_ptr = 0;
        std::uint32_t read_ptr = 0;
        bool lower_next = false; /* the next data read returns the lower word */
        bool read_frozen = false;
        bool moved = false; /* the read pointer advanced since it was set */
        unsigned data_reads = 0;
        std::array<std::uint32_t, 3> busy_percent{};
        std::array<std::uint64_t, 3> busy_since{}; /* cycles at the last read */
    };
    std::uint32_t busy_read(Group &g, unsigned k);
    std::array<Group, kGroups> group_{};
};

} // namespace zsim

#endif
