/*
 * The CFU (central FIFO unit) register block at 0x6000: transmit half at
 * 0x6000-0x60FF, receive half at 0x6100-0x61FF.
 *
 *   - Every pointer/data pair fronts a backing table. Writing _PTR selects an
 *     entry (kept modulo the table size, and read back as such); every access
 *     of _DATA reads or writes the selected entry and moves the pointer on by
 *     one. A 16- or 8-bit data access names bytes of the entry as the
 *     big-endian target does (byte 0 = bits 31-24), and moves the pointer too.
 *   - Statistics tables are free-running 32-bit counters: tests set them with
 *     set_entry() (nothing counts by itself).
 *   - Receive port disable (0x61C4): writing a command with bit 31 set hands it
 *     to rx_port_disable() (a Responder, default: done at once), whose answer
 *     clears bit 31 and records the port. Each read of the register while bit
 *     31 is set is one step (counted by rx_port_disable_polls()).
 *     never() keeps the command running.
 *   - Transmit drain: a read of a port's dynamic words while the port holds
 *     data units (word 0 bits 11-0) or dynamic flags 12/14 asks tx_drain()
 *     for the drain, whose answer clears those; every dynamic-word read is one
 *     step. Tests make a port busy with set_entry(kTxPortDynamic, ...).
 *     A drain left pending by never() is dropped by tx_drain().reset(); the
 *     next read asks the responder again.
 *   - Everything else is plain register storage.
 *
 * Table contents live in the model; pointers are the register words, so
 * chip.peek shows them. reset() empties the tables and the knobs.
 */
#ifndef ZSIM_CFU_H
#define ZSIM_CFU_H

#include <array>
#include <cstdint>
#include <set>
#include <vector>

#include "zsim.h"

namespace zsim {

class Cfu : public Block {
public:
    static constexpr std::uint32_t kBase = 0x6000;
    static constexpr std::uint32_t kSize = 0x200;
    static constexpr std::uint32_t kRxHalf = 0x100;

    /* The backing tables, by pointer/data pair. */
    enum Table : unsigned {
        kTxSerMap,
        kTxPortMap,
        kTxPortStatic,
        kTxPortDynamic,
        kTxTodConfig,
        kTxWaitConfig,
        kTxPriorityProf,
        kTxAgentPortsEnable,
        kTxPortStatistics,
        kTxIntswPortTable,
        kTxIntswPortMask,
        kRxSerMap,
        kRxPortMap,
        kRxBufLink,
        kRxAgentPri,
        kRxDropPriTh,
        kRxPortDuAssembly,
        kRxPort,
        kRxAgentConfig,
        kRxAgentPauseInt,
        kRxAgentPauseExt,
        kRxSerPauseConfig,
        kRxPortDropStatistics,
        kRxPortAcceptStatistics,
        kRxPortDropDisable,
        kRxIntswAgent,
        kRxIntswStatisticsA,
        kRxIntswStatisticsB,
        kTables
    };

    /* Block offsets of single registers. */
    static constexpr std::uint32_t kTxSerialSelMode = 0x000;
    static constexpr std::uint32_t kTxWaitScanTime = 0x050;
    static constexpr std::uint32_t kTxZmuxRequest = 0x084;
    static constexpr std::uint32_t kRxSerialSelMode = 0x100;
    static constexpr std::uint32_t kRxFbpStart = 0x130;
    static constexpr std::uint32_t kRxFbpEnd = 0x134;
    static constexpr std::uint32_t kRxFbpCount = 0x138;
    static constexpr std::uint32_t kRxFbpEmptyTh = 0x13C;
    static constexpr std::uint32_t kRxPceIfMode = 0x164;
    static constexpr std::uint32_t kRxPortDisableDpsStatus = 0x1C0;
    static constexpr std::uint32_t kRxPortDisableCmd = 0x1C4;
    static constexpr std::uint32_t kRxIntswEnable = 0x1E8;
    static constexpr std::uint32_t kRxIntswMode = 0x1EC;
    static constexpr std::uint32_t kCommandGo = 0x80000000u;

    explicit Cfu(Chip &chip);

    std::uint32_t read(std::uint32_t off, unsigned width) override;
    void write(std::uint32_t off, unsigned width, std::uint32_t value) override;
    void reset() override;

    /* ---- tables ---- */
    std::uint32_t entry(Table t, std::uint32_t index) const { return tables_.at(t).at(index); }
    void set_entry(Table t, std::uint32_t index, std::uint32_t value) { tables_.at(t).at(index) = value; }
    std::uint32_t table_size(Table t) const { return static_cast<std::uint32_t>(tables_.at(t).size()); }
    /* The pointer register of a table, as it reads. */
    std::uint32_t pointer(Table t) const;
    /* Data accesses (reads and writes, any width) of a table since reset. */
    unsigned data_accesses(Table t) const { return accesses_.at(t); }
    /* Single registers (block offsets), without side effects. */
    std::uint32_t reg(std::uint32_t off) const { return word(off); }
    void set_reg(std::uint32_t off, std::uint32_t value) { set_word(off, value); }

    /* ---- receive port disable ---- */
    Responder &rx_port_disable() { return rx_disable_; }
    unsigned rx_port_disable_polls() const { return rx_disable_polls_; }
    const std::vector<std::uint32_t> &rx_ports_disabled() const { return rx_disabled_; }

    /* ---- transmit drain ---- */
    Responder &tx_drain() { return tx_drain_; }
    unsigned tx_dynamic_reads() const { return tx_dynamic_reads_; }

private:
    struct Pair {
        std::uint32_t ptr; /* block offset of _PTR; _DATA follows at + 4 */
        std::uint32_t size;
    };
    static const std::array<Pair, kTables> kPairs;

    /* The table whose _PTR (data = false) or _DATA (data = true) is at off. */
    bool find(std::uint32_t word_off, Table &t, bool &data) const;
    std::uint32_t data_read(Table t, std::uint32_t off, unsigned width);
    void data_write(Table t, std::uint32_t off, unsigned width, std::uint32_t value);
    void advance(Table t);
    void drain_check(std::uint32_t index);
    static bool port_busy(std::uint32_t w0, std::uint32_t w1);

    std::array<std::vector<std::uint32_t>, kTables> tables_;
    std::array<unsigned, kTables> accesses_{};
    Responder rx_disable_;
    unsigned rx_disable_polls_ = 0;
    std::vector<std::uint32_t> rx_disabled_;
    Responder tx_drain_;
    unsigned tx_dynamic_reads_ = 0;
    std::set<std::uint32_t> drains_asked_;
};

} // namespace zsim

#endif
