// The FMU block: address/data windows in front of the hierarchy's tables.
#include "zsim_fmu.h"

#include <algorithm>

#include "zsim_log.h"

namespace zsim {

namespace {

struct PairAt {
    std::uint32_t addr;
    Fmu::Table table;
};
constexpr PairAt kPairs[] = {
    {Fmu::kL1 + 0x00, Fmu::MaskMap},   {Fmu::kL1 + 0x08, Fmu::L1Fields}, {Fmu::kL1 + 0x10, Fmu::L1Bitmaps},
    {Fmu::kL2 + 0x00, Fmu::L2Fields},  {Fmu::kL2 + 0x08, Fmu::L2Bitmaps}, {Fmu::kL2 + 0x10, Fmu::ChildMap},
    {Fmu::kL3 + 0x00, Fmu::L3Fields},  {Fmu::kL3 + 0x08, Fmu::L3Bitmaps},
    {Fmu::kFbpL1 + 0x10, Fmu::FbpL1Fields}, {Fmu::kFbpL2 + 0x00, Fmu::FbpL2Fields},
    {Fmu::kFbpL3 + 0x00, Fmu::FbpL3Fields},
};

/* The pair of every word of the block, looked up on each access: 0 none,
   else 1 + (table << 1 | data register). */
constexpr std::array<std::uint8_t, Fmu::kSize / 4> kPairOfWord = [] {
    std::array<std::uint8_t, Fmu::kSize / 4> t{};
    for (const PairAt &p : kPairs) {
        t[p.addr / 4] = static_cast<std::uint8_t>(1 + (p.table << 1));
        t[p.addr / 4 + 1] = static_cast<std::uint8_t>(1 + (p.table << 1 | 1));
    }
    return t;
}();

constexpr std::uint32_t kFmuBusy = 0xC0;   /* busy get, busy put */
constexpr std::uint32_t kControl = 6;   /* L3 field of the busy bits */

std::uint32_t fmu_lane_shift(std::uint32_t off, unsigned width) { return 8 * (4 - width - (off & 3)); }
std::uint32_t fmu_lane_mask(unsigned width) { return width == 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1); }

} // namespace

/* Address space of each table: mask maps 16 x 16, L1 fields 304 x 16, L1
   bitmaps, L2 fields 2048 x 8, L2 bitmaps, child maps 304 x 64, L3 fields
   16384 x 16, L3 bitmaps 4 x 1024; FBP L1 fields 4 x 16, FBP L2 fields 16 x 8,
   FBP L3 fields 64 x 16. */
constexpr std::uint32_t kTableWords[Fmu::Tables] = {256, 8192, 128, 16384, 256, 32768, 262144, 4096, 64, 128, 1024};

Fmu::Fmu(Chip &chip) : Block(chip, "fmu", REGISTERS, kBase, kSize)
{
    for (unsigned t = 0; t < Tables; t++)
        tables_[t].assign(kTableWords[t], 0);
}

void Fmu::reset()
{
    for (unsigned t = 0; t < Tables; t++)
        if (touched_[t])
            std::fill(tables_[t].begin(), tables_[t].end(), 0u);
    touched_.fill(false);
    address_.fill(0);
    data_writes_.fill(0);
    log_.clear();
    idle_.reset();
    busy_fifo_ = 0xFFFFFFFFu;
}

/* The block's log keeps the chip's write-log limit: a driver brought up and
   released many times in one process would otherwise grow it without end. */
void Fmu::note(std::uint32_t off, unsigned width, bool write, std::uint32_t value)
{
    log_append(log_, chip_.write_log_limit(),
               [&](Entry &e) { e.off = off, e.width = width, e.write = write, e.value = value; });
}

bool Fmu::pair_of(std::uint32_t off, Table &t, bool &data) const
{
    const std::uint32_t w = off / 4;
    if (w >= kPairOfWord.size() || kPairOfWord[w] == 0)
        return false;
    t = static_cast<Table>((kPairOfWord[w] - 1) >> 1);
    data = ((kPairOfWord[w] - 1) & 1) != 0;
    return true;
}

std::uint32_t Fmu::word(Table t, std::uint32_t address) const
{
    return tables_[t][address & (tables_[t].size() - 1)];
}

std::uint32_t Fmu::read(std::uint32_t off, unsigned width)
{
    Table t;
    bool data = false;
    std::uint32_t value;
    if (!pair_of(off, t, data)) {
        value = Block::read(off, width);
    } else if (!data) {
        value = (address_[t] >> fmu_lane_shift(off, width)) & fmu_lane_mask(width);
    } else {
        const std::uint32_t a = address_[t]++;
        if (t == L3Fields && (a & 15) == kControl && (a >> 4) == busy_fifo_)
            idle_.step();
        value = (word(t, a) >> fmu_lane_shift(off, width)) & fmu_lane_mask(width);
    }
    note(off, width, false, value);
    return value;
}

void Fmu::write(std::uint32_t off, unsigned width, std::uint32_t value)
{
    note(off, width, true, value);
    Table t;
    bool data = false;
    if (!pair_of(off, t, data)) {
        Block::write(off, width, value);
        return;
    }
    const std::uint32_t sh = fmu_lane_shift(off, width), m = fmu_lane_mask(width) << sh;
    if (!data) {
        address_[t] = (address_[t] & ~m) | ((value << sh) & m);
        return;
    }
    const std::uint32_t a = address_[t]++;
    touched_[t] = true;
    std::uint32_t &w = tables_[t][a & (tables_[t].size() - 1)];
    w = (w & ~m) | ((value << sh) & m);
    data_writes_[t]++;
}

void Fmu::hold_busy(std::uint32_t l3)
{
    const std::uint32_t a = l3 << 4 | kControl;
    touched_[L3Fields] = true;
    tables_[L3Fields][a & (tables_[L3Fields].size() - 1)] |= kFmuBusy;
    busy_fifo_ = l3;
    idle_.request([this, a] {
        tables_[L3Fields][a & (tables_[L3Fields].size() - 1)] &= ~kFmuBusy;
        busy_fifo_ = 0xFFFFFFFFu;
    });
}

} // namespace zsim
