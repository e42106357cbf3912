/*
 * The thread arbiter (TA) at 0x1000, up to the time-stamp registers: base
 * registers, order entries, device map, queue status, master mode word, TRS
 * status, CAM, program counters and the order monitor. The time-stamp
 * prescaler and timer (0x1F80-0x1F88) are the TimeCounter's; the CRC unit
 * words above them (0x1FA0-0x1FB4) are plain register storage.
 *
 * What the driver writes is kept as plain storage, with two registers that
 * act:
 *   - TRS status t (+0xB00 + 4t): the low nibble reads the TRS's activity,
 *     idle_code() (0xA by default) while the TRS is idle and kBusyCode while
 *     it is busy; the bits above it are what was written. Every TRS starts
 *     idle. hold_busy(t) makes TRS t busy; idle(t) decides when it goes idle
 *     again, counted in reads of its status (default: never):
 *         ta.idle(5).answer_after(3); ta.hold_busy(5);
 *   - order monitor (+0xF24): writing a TRS number selects it; a read answers
 *     that TRS's four monitor bits in bits 11-8 (set_order_monitor) and the
 *     number in bits 5-0.
 *
 * The inspection helpers decode the packed tables the way the chip reads
 * them: order entry k is 6 bits of the word at 0x800 + (k & ~3), entry 0 in
 * the top byte; device-map entry i is 4 bits of the word at 0xA00 + (i & ~3),
 * entry 0 in the low byte.
 */
#ifndef ZSIM_TA_H
#define ZSIM_TA_H

#include <array>
#include <cstdint>

#include "zsim.h"

namespace zsim {

class ThreadArbiter : public Block {
public:
    static constexpr std::uint32_t kBase = 0x1000;
    static constexpr std::uint32_t kSize = 0xF80; /* the time-stamp counter follows */
    static constexpr unsigned kTrsCount = 64;

    /* Register offsets in the block. */
    static constexpr std::uint32_t kBaseRegs = 0x000;     /* [512] */
    static constexpr std::uint32_t kOrder = 0x800;        /* [96] words */
    static constexpr std::uint32_t kDevMap = 0xA00;       /* [16] words */
    static constexpr std::uint32_t kQueueStat = 0xA80;
    static constexpr std::uint32_t kMasterMode = 0xA9C;
    static constexpr std::uint32_t kTrsStat = 0xB00;      /* [64] */
    static constexpr std::uint32_t kCam = 0xC00;
    static constexpr std::uint32_t kPc = 0xD00;
    static constexpr std::uint32_t kOrderMonitor = 0xF24;
    /* In the register window, beside the block. */
    static constexpr std::uint32_t kCrcValue = 0x1FA0;    /* + 8u */
    static constexpr std::uint32_t kCrcSetting = 0x1FA4;  /* + 8u */

    static constexpr std::uint32_t kIdleA = 0xA;
    static constexpr std::uint32_t kIdleF = 0xF;
    static constexpr std::uint32_t kBusyCode = 0x3;

    explicit ThreadArbiter(Chip &chip);

    std::uint32_t read(std::uint32_t off, unsigned width) override;
    void write(std::uint32_t off, unsigned width, std::uint32_t value) override;
    void reset() override;

    /* ---- knobs ---- */
    void hold_busy(unsigned t);
    /* When a busy TRS goes idle, in reads of its status (default: never). */
    Responder &idle(unsigned t) { return idle_.at(t); }
    void set_idle(unsigned t) { busy_.at(t) = false; }
    bool busy(unsigned t) const { return busy_.at(t); }
    /* The nibble an idle TRS shows: kIdleA or kIdleF. */
    void set_idle_code(std::uint32_t code) { idle_code_ = code & 0xF; }
    std::uint32_t idle_code() const { return idle_code_; }
    /* TRS t's four order-monitor bits (bit 3 is register bit 11). */
    void set_order_monitor(unsigned t, std::uint32_t bits) { monitor_.at(t) = bits & 0xF; }

    /* ---- inspection (no side effects) ---- */
    std::uint32_t base_reg(unsigned k) const { return word(kBaseRegs + 4 * k); }
    std::uint32_t order_entry(unsigned k) const;
    std::uint32_t dev_map_entry(unsigned i) const;
    std::uint32_t master_mode() const { return word(kMasterMode); }
    /* TRS status as stored (the activity nibble not applied). */
    std::uint32_t trs_status_word(unsigned t) const { return word(kTrsStat + 4 * t); }
    unsigned status_reads(unsigned t) const { return status_reads_.at(t); }

private:
    std::array<bool, kTrsCount> busy_{};
    std::array<Responder, kTrsCount> idle_{};
    std::array<unsigned, kTrsCount> status_reads_{};
    std::array<std::uint32_t, kTrsCount> monitor_{};
    std::uint32_t idle_code_ = kIdleA;
    std::uint32_t monitor_selected_ = 0;
};

} // namespace zsim

#endif
