/*
 * The FMU block at register base + 0xA000: the transmit queue hierarchy's
 * tables behind address/data windows, and its global registers.
 *
 *   0x000  FBP L1 window: +0x00-0x0C child maps (plain), +0x10/+0x14 group
 *          fields (l1 << 4 | field, 4 x 5), +0x18 group empty (plain)
 *   0x040  FBP L2 window: +0x00/+0x04 group fields (l2 << 3 | field, 16 x 7),
 *          +0x08 group empty (plain)
 *   0x080  FBP L3 window: +0x00/+0x04 group fields (l3 << 4 | field, 64 x 15),
 *          +0x08, +0x0C group empty (plain)
 *   0x0C0  L1 window: +0x00/+0x04 mask maps (mask << 4 | word),
 *          +0x08/+0x0C group fields (l1 << 4 | field, 304 x 9),
 *          +0x10/+0x14 bitmaps (base | l1 >> 4), +0x18 mask select modes
 *   0x100  L2 window: +0x00/+0x04 group fields (l2 << 3 | field, 2048 x 7),
 *          +0x08/+0x0C bitmaps, +0x10/+0x14 L1 child maps (l1 << 6 | word)
 *   0x140  L3 window: +0x00/+0x04 group fields (l3 << 4 | field, 16384 x 15),
 *          +0x08/+0x0C bitmaps (bases 0x000, 0x400, 0x800, 0xC00)
 *   0x180  globals (plain storage)
 *
 * A pair's address register reads back the current address; every access of
 * its data register (read or write, any width) moves the address on by one.
 * An 8- or 16-bit data write changes only its byte lanes of the word.
 *
 * Knobs and inspection:
 *     fmu.idle().answer_after(3); fmu.hold_busy(40);   // FIFO 40's get/put busy for 3 polls
 *     fmu.l1_field(7, 3); fmu.l3_bitmap(0x000, 2);     // table words as the driver left them
 *     fmu.log();                                       // every access of the block, reads too
 *                                                      // (up to the chip's write-log limit)
 *     fmu.set_fbp_l3_counter(5, 40);                   // FBP L3 group 5 holds 40 buffers
 *     fmu.set_l3_entry_counter(9, 3);                  // FIFO 9 holds 3 entries
 */
#ifndef ZSIM_FMU_H
#define ZSIM_FMU_H

#include <array>
#include <cstdint>
#include <vector>

#include "zsim.h"

namespace zsim {

class Fmu : public Block {
public:
    static constexpr std::uint32_t kBase = 0xA000;
    static constexpr std::uint32_t kSize = 0x300;
    static constexpr std::uint32_t kL1 = 0x0C0, kL2 = 0x100, kL3 = 0x140, kGlobals = 0x180;

    /* The window pairs (offsets from the block base). */
    enum Table : unsigned {
        MaskMap, L1Fields, L1Bitmaps, L2Fields, L2Bitmaps, ChildMap, L3Fields, L3Bitmaps,
        FbpL1Fields, FbpL2Fields, FbpL3Fields,
        Tables
    };
    static constexpr std::uint32_t kFbpL1 = 0x000, kFbpL2 = 0x040, kFbpL3 = 0x080;

    struct Entry {
        std::uint32_t off;   /* from the block base */
        unsigned width;
        bool write;
        std::uint32_t value;
        bool operator==(const Entry &) const = default;
    };

    explicit Fmu(Chip &chip);

    std::uint32_t read(std::uint32_t off, unsigned width) override;
    void write(std::uint32_t off, unsigned width, std::uint32_t value) override;
    void reset() override;

    /* ---- inspection ---- */
    std::uint32_t word(Table t, std::uint32_t address) const;
    void set(Table t, std::uint32_t address, std::uint32_t value)
    {
        touched_[t] = true;
        tables_[t][address & (tables_[t].size() - 1)] = value;
    }
    std::uint32_t l1_field(std::uint32_t l1, std::uint32_t f) const { return word(L1Fields, l1 << 4 | f); }
    std::uint32_t l2_field(std::uint32_t l2, std::uint32_t f) const { return word(L2Fields, l2 << 3 | f); }
    std::uint32_t l3_field(std::uint32_t l3, std::uint32_t f) const { return word(L3Fields, l3 << 4 | f); }
    std::uint32_t l1_bitmap(std::uint32_t base, std::uint32_t w) const { return word(L1Bitmaps, base | w); }
    std::uint32_t l2_bitmap(std::uint32_t base, std::uint32_t w) const { return word(L2Bitmaps, base | w); }
    std::uint32_t l3_bitmap(std::uint32_t base, std::uint32_t w) const { return word(L3Bitmaps, base | w); }
    std::uint32_t mask_map(std::uint32_t mask, std::uint32_t w) const { return word(MaskMap, mask << 4 | w); }
    std::uint32_t child_map(std::uint32_t l1, std::uint32_t w) const { return word(ChildMap, l1 << 6 | w); }
    std::uint32_t mask_select() const { return Block::word(kL1 + 0x18); }
    std::uint32_t global(std::uint32_t off) const { return Block::word(kGlobals + off); }
    /* The free-buffer-pool windows: group fields, child maps and group-empty words. */
    std::uint32_t fbp_l1_field(std::uint32_t g, std::uint32_t f) const { return word(FbpL1Fields, g << 4 | f); }
    std::uint32_t fbp_l2_field(std::uint32_t g, std::uint32_t f) const { return word(FbpL2Fields, g << 3 | f); }
    std::uint32_t fbp_l3_field(std::uint32_t g, std::uint32_t f) const { return word(FbpL3Fields, g << 4 | f); }
    std::uint32_t fbp_child_map(std::uint32_t l1) const { return Block::word(kFbpL1 + 4 * (l1 & 3)); }
    std::uint32_t fbp_l1_empty() const { return Block::word(kFbpL1 + 0x18); }
    std::uint32_t fbp_l2_empty() const { return Block::word(kFbpL2 + 0x08); }
    std::uint32_t fbp_l3_empty(std::uint32_t w) const { return Block::word(kFbpL3 + 0x08 + 4 * (w & 1)); }
    /* The counters the chip keeps: an FBP L3 group's buffers (field 2, bits
       18-0) and a FIFO's entries (L3 field 2). */
    void set_fbp_l3_counter(std::uint32_t l3, std::uint32_t n) { set(FbpL3Fields, l3 << 4 | 2, n & 0x7FFFF); }
    void set_l3_entry_counter(std::uint32_t l3, std::uint32_t n) { set(L3Fields, l3 << 4 | 2, n); }
    /* Data writes made to a table so far (each counted once per word written). */
    std::size_t data_writes(Table t) const { return data_writes_[t]; }

    const std::vector<Entry> &log() const { return log_; }
    void clear_log() { log_.clear(); }

    /* ---- knobs ---- */
    /* FIFO l3's get and put are busy (bits 6 and 7 of field 6) until `idle`
       answers: at once, after n polls (reads of the field), or never. */
    void hold_busy(std::uint32_t l3);
    Responder &idle() { return idle_; }

private:
    /* The pair an offset belongs to: its table, and whether it is the data register. */
    bool pair_of(std::uint32_t off, Table &t, bool &data) const;
    void note(std::uint32_t off, unsigned width, bool write, std::uint32_t value);

    std::array<std::vector<std::uint32_t>, Tables> tables_; /* each a power of two, addressed modulo its size */
    /* Tables written since the last reset: only they are cleared again
       (the L3 fields alone are a megabyte, and every test resets). */
    std::array<bool, Tables> touched_{};
    std::array<std::uint32_t, Tables> address_{};
    std::array<std::size_t, Tables> data_writes_{};
    std::vector<Entry> log_;
    Responder idle_;
    std::uint32_t busy_fifo_ = 0xFFFFFFFFu;
};

} // namespace zsim

#endif
