/*
 * Models a register block whose tables are reached through pointer/data register pairs. read() and
 * write() round the offset down to its word and look it up in kPairs; a data hit works on the
 * entry the pointer register selects and then moves that register on, so a caller selects once and
 * streams. Offsets outside the pairs fall through to Block's storage. The port disable and the
 * transmit drain finish through Responders: an access posts the answer, and later reads step it
 * until it runs.
 */
#include "zsim_cfu.h"

#include <algorithm>


namespace zsim {

namespace {

// A byte at offset 1 is shifted by 8 * (4 - 1 - 1) = 16, which is bits 23-16.
std::uint32_t lane_shift(std::uint32_t off, unsigned width) { return 8 * (4 - width - (off & 3)); }
// Width 4 is a case of its own because shifting a 32-bit value by 32 is undefined.
std::uint32_t lane_mask(unsigned width) { return width == 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1); }

constexpr std::uint32_t kDataUnits = 0xFFFu;                        /* dynamic word 0 */
constexpr std::uint32_t kDrainFlags = (1u << 12) | (1u << 14);      /* dynamic word 1 */

} // namespace

/* Pointer offsets and table sizes (entries; powers of two). */
const std::array<Cfu::Pair, Cfu::kTables> Cfu::kPairs = {{
    {0x008, 128},   /* kTxSerMap */
    {0x010, 512},   /* kTxPortMap */
    {0x018, 2048},  /* kTxPortStatic: port * 4 + word */
    {0x020, 1024},  /* kTxPortDynamic: port * 2 + word */
    {0x038, 512},   /* kTxTodConfig */
    {0x048, 8},     /* kTxWaitConfig */
    {0x054, 256},   /* kTxPriorityProf */
    {0x05C, 16},    /* kTxAgentPortsEnable */
    {0x064, 1024},  /* kTxPortStatistics: port, port + 0x200 */
    {0x088, 32},    /* kTxIntswPortTable */
    {0x090, 16},    /* kTxIntswPortMask */
    {0x108, 128},   /* kRxSerMap */
    {0x110, 512},   /* kRxPortMap */
    {0x128, 16384}, /* kRxBufLink */
    {0x148, 256},   /* kRxAgentPri: agent * 8 + position */
    {0x168, 1024},  /* kRxDropPriTh: agent * 32 + selector */
    {0x170, 1024},  /* kRxPortDuAssembly: port * 2 + word */
    {0x178, 4096},  /* kRxPort: port * 8 + word */
    {0x180, 32},    /* kRxAgentConfig */
    {0x18C, 32},    /* kRxAgentPauseInt */
    {0x194, 32},    /* kRxAgentPauseExt */
    {0x19C, 32},    /* kRxSerPauseConfig: serial / 4 */
    {0x1A4, 1024},  /* kRxPortDropStatistics */
    {0x1AC, 1024},  /* kRxPortAcceptStatistics */
    {0x1B4, 16},    /* kRxPortDropDisable: port / 32 */
    {0x1E0, 64},    /* kRxIntswAgent: 2 * agent + word */
    {0x1F0, 512},   /* kRxIntswStatisticsA */
    {0x1F8, 1024},  /* kRxIntswStatisticsB */
}};

Cfu::Cfu(Chip &chip) : Block(chip, "cfu", REGISTERS, kBase, kSize)
{
    for (unsigned t = 0; t < kTables; t++)
        tables_[t].assign(kPairs[t].size, 0);
}

void Cfu::reset()
{
    // Zeroes the entries but keeps the sizes, which the constructor set and the index masks rely
    // on. The pointers are register words and are not touched here.
    for (auto &t : tables_)
        std::fill(t.begin(), t.end(), 0);
    accesses_ = {};
    rx_disable_.reset();
    rx_disable_polls_ = 0;
    rx_disabled_.clear();
    tx_drain_.reset();
    tx_dynamic_reads_ = 0;
    drains_asked_.clear();
}

bool Cfu::find(std::uint32_t word_off, Table &t, bool &data) const
{
    for (unsigned i = 0; i < kTables; i++) {
        if (word_off == kPairs[i].ptr || word_off == kPairs[i].ptr + 4) {
            t = static_cast<Table>(i);
            data = word_off != kPairs[i].ptr;
            return true;
        }
    }
    return false;
}

// The mask is a modulo only because the sizes are powers of two: 130 written to a 128-entry table
// selects entry 2.
std::uint32_t Cfu::pointer(Table t) const { return word(kPairs[t].ptr) & (kPairs[t].size - 1); }

// Wraps at the end: in a 128-entry table, 127 is followed by 0.
void Cfu::advance(Table t) { set_word(kPairs[t].ptr, (pointer(t) + 1) & (kPairs[t].size - 1)); }

bool Cfu::port_busy(std::uint32_t w0, std::uint32_t w1) { return (w0 & kDataUnits) != 0 || (w1 & kDrainFlags) != 0; }

/* A read of a transmit port's dynamic word: one drain step, and the drain is
   asked for once while the port holds anything. */
void Cfu::drain_check(std::uint32_t index)
{
    ++tx_dynamic_reads_;
    tx_drain_.step();
    // Two words per port, so entries 6 and 7 both belong to port 3.
    const std::uint32_t port = index / 2;
    /* A responder with nothing pending (reset, or answered) is asked again. */
    if (!tx_drain_.pending())
        drains_asked_.clear();
    auto &dyn = tables_[kTxPortDynamic];
    if (!port_busy(dyn[2 * port], dyn[2 * port + 1]) || drains_asked_.count(port))
        return;
    // Marked before the request, since an immediate answer runs inside it and takes the mark off
    // again.
    drains_asked_.insert(port);
    tx_drain_.request([this, port] {
        auto &d = tables_[kTxPortDynamic];
        d[2 * port] &= ~kDataUnits;
        d[2 * port + 1] &= ~kDrainFlags;
        drains_asked_.erase(port);
    });
}

std::uint32_t Cfu::data_read(Table t, std::uint32_t off, unsigned width)
{
    const std::uint32_t index = pointer(t);
    ++accesses_[t];
    // Comes before the entry is read, so a read that completes the drain already returns the
    // cleared bits.
    if (t == kTxPortDynamic)
        drain_check(index);
    const std::uint32_t value = (tables_[t][index] >> lane_shift(off, width)) & lane_mask(width);
    advance(t);
    return value;
}

void Cfu::data_write(Table t, std::uint32_t off, unsigned width, std::uint32_t value)
{
    const std::uint32_t index = pointer(t);
    ++accesses_[t];
    const std::uint32_t sh = lane_shift(off, width), m = lane_mask(width) << sh;
    std::uint32_t &w = tables_[t][index];
    // Replaces only the bytes the access names; the rest of the entry stays.
    w = (w & ~m) | ((value << sh) & m);
    advance(t);
}

std::uint32_t Cfu::read(std::uint32_t off, unsigned width)
{
    Table t;
    bool data;
    if (find(off & ~3u, t, data)) {
        if (data)
            return data_read(t, off, width);
        return (pointer(t) >> lane_shift(off, width)) & lane_mask(width);
    }
    // Stepped before the word is read below, so the poll that completes the command already sees
    // bit 31 clear. Polls of an idle register are not counted.
    if ((off & ~3u) == kRxPortDisableCmd && (word(kRxPortDisableCmd) & kCommandGo)) {
        ++rx_disable_polls_;
        rx_disable_.step();
    }
    return Block::read(off, width);
}

void Cfu::write(std::uint32_t off, unsigned width, std::uint32_t value)
{
    Table t;
    bool data;
    if (find(off & ~3u, t, data)) {
        if (data) {
            data_write(t, off, width, value);
            return;
        }
        Block::write(off, width, value);
        // Reduces the stored pointer to the table size after the bytes are merged, so a narrow
        // write is handled too and peek shows the reduced value.
        set_word(kPairs[t].ptr, pointer(t));
        return;
    }
    Block::write(off, width, value);
    // Only a full-word write starts the command. The word is already stored, so an immediate
    // answer clears the bit just written.
    if (off == kRxPortDisableCmd && width == 4 && (value & kCommandGo)) {
        const std::uint32_t port = value & 0x1FFu;
        rx_disable_.request([this, port] {
            set_word(kRxPortDisableCmd, word(kRxPortDisableCmd) & ~kCommandGo);
            rx_disabled_.push_back(port);
        });
    }
}

} // namespace zsim
