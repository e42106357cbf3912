/*
 * The 16 timing units (TGUs) at 0x6200 + 32 t: eight 32-bit words each.
 *
 * Everything the driver writes is plain storage, except the request counter
 * (word 3, +0x0C): the outstanding thread requests of the TGU. It drains by
 * one request every drain_period_us() of virtual time (default 10 us) while
 * the TGU's drain responder lets it: drain(t) answers at once by default;
 * drain(t).never() keeps the count where it is; drain(t).answer_after(n)
 * starts draining after n periods. A write of the counter sets it (the
 * commit writes 0).
 *
 *     tgu.set_requests(3, 50);          // 50 requests outstanding on TGU 3
 *     tgu.drain(3).never();             // and they never finish
 *
 * Inspection: control(t), thread(t), serial_id(t), word1(t), tcr3(t),
 * requests(t) read storage without side effects.
 *
 * The host-command pair: words 0 (data) and 1 (command) of the host-command
 * TGU (host_command_tgu(), default 4, the TGU the commit assigns). A write of
 * the command word with bit 31 set is a command: {data, command} is logged,
 * and the firmware finishes it when the host_command() responder answers
 * (at once by default, after n polls of the command word, or never): bit 31
 * clears and the handler registered for the command's code (bits 30-0) runs
 * with the data word. busy_before() holds an earlier command left running:
 * leave_busy() sets bit 31, and the responder clears it (after n polls, or
 * never). Every read of the command word while bit 31 is set is a poll.
 *
 *     tgu.host_command().never();                   // the firmware hangs
 *     tgu.on_host_command(0x123, [](uint32_t d) {}); // a command's effect
 *     tgu.busy_before().answer_after(3); tgu.leave_busy();
 *
 * DMA commands (code 0x0E000102 | bus << 2) are served by a handler of the
 * model: the transfer {bus, the three parameter words of the DMA block the
 * data word addresses} is logged and the block's control word loses bit 31
 * when the dma() responder answers (steps: microseconds of virtual time).
 *
 * Firmware units that serve a class of commands register with
 * serve_commands() (model wiring, not a knob): the PSU model takes its
 * transmit requests so (zsim_psu.h).
 *
 * FMU FIFO get and put (codes 0x3E000002 and 0x3E000102 with option bits
 * 22-13) are served by the model too, on the parameter block the data word
 * addresses: {command, word 0, word 1} as the host left them is logged; the
 * firmware clears bit 31 of word 0, ORs the error knob into its bits 30-29
 * and, for a get, writes the value knob into word 1.
 *
 *     tgu.set_fmu_fifo_value(0x1234); tgu.set_fmu_fifo_error(1);
 *
 * Other models: on_fifo_put(fn) calls fn(FIFO, data) after every FMU FIFO
 * put the model answered without error bits (FIFO = bits 15-0 of word 0,
 * data = word 1), as the FMU's queue behind the FIFO takes the element;
 * it answers a token that drop_fifo_put_observer(token) takes back;
 * observers are kept across reset().
 *
 * Command entries (code 0x3a000000, the TDM switch's and iTDM's): the data
 * word is the chip address of an entry's command words; the firmware takes
 * the command and sets the ready bit (bit 16 of the word after the address)
 * when the command_entry() responder answers (steps: microseconds of
 * virtual time). The entries taken are logged as their addresses.
 *
 *     tgu.command_entry().never();          // the ready bit never comes back
 *     tgu.command_entry().answer_after(5);  // five microseconds later
 *
 * iTDM adds to a CPT in MTSM mode: taking an add command (first word
 * 0x4....... egress, 0x5....... ingress; the CPT word at +12 in MTSM mode,
 * bit 19) also sets the in-use bit (14) of the block entry the command names
 * (bits 10-15 of the first word; the block number is the CPT word's bits
 * 7-15), in the MTSM table the port's GTPT entry names (thread-arbiter base
 * 245; the port offset is the top nibble of the word after the command).
 */
#ifndef ZSIM_TGU_H
#define ZSIM_TGU_H

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "zsim.h"

namespace zsim {

class Tgu : public Block {
public:
    static constexpr std::uint32_t kBase = 0x6200;
    static constexpr std::uint32_t kStride = 0x20;
    static constexpr unsigned kCount = 16;

    /* Word offsets in one TGU. */
    static constexpr std::uint32_t kSerialId = 0x00;
    static constexpr std::uint32_t kWord1 = 0x04;
    static constexpr std::uint32_t kControl = 0x08;
    static constexpr std::uint32_t kRequests = 0x0C;
    static constexpr std::uint32_t kThread = 0x10;
    static constexpr std::uint32_t kTcr3 = 0x14;

    static constexpr std::uint32_t kBusy = 0x80000000u;       /* command word: running */
    static constexpr std::uint32_t kDmaCode = 0x0E000102u;    /* | DMA bus << 2 */
    static constexpr unsigned kDefaultHostCommandTgu = 4;

    /* One command as the host wrote it. */
    struct HostCommand {
        std::uint32_t data;
        std::uint32_t command; /* bit 31 set */
    };
    /* One DMA transfer the firmware started. */
    struct DmaTransfer {
        unsigned bus;
        std::uint32_t p1, p2, p3;
    };

    explicit Tgu(Chip &chip);

    std::uint32_t read(std::uint32_t off, unsigned width) override;
    void write(std::uint32_t off, unsigned width, std::uint32_t value) override;
    void reset() override;
    void tick(std::uint64_t now) override;

    /* ---- knobs ---- */
    void set_requests(unsigned t, std::uint32_t n);
    Responder &drain(unsigned t) { return drain_.at(t); }
    void set_drain_period_us(std::uint32_t us) { period_us_ = us ? us : 1; }
    std::uint32_t drain_period_us() const { return period_us_; }

    /* The host-command pair. */
    void set_host_command_tgu(unsigned t) { hc_tgu_ = t % kCount; }
    unsigned host_command_tgu() const { return hc_tgu_; }
    Responder &host_command() { return hc_; }
    Responder &busy_before() { return busy_before_; }
    Responder &dma() { return dma_; }
    void leave_busy();
    /* The handler of command code `code` (bits 30-0), run when it finishes. */
    void on_host_command(std::uint32_t code, std::function<void(std::uint32_t data)> handler)
    {
        handlers_[code & ~kBusy] = std::move(handler);
    }
    /* Model wiring, kept across resets: a firmware unit that sees every
       finished command (its code, bits 30-0, and data word) after the
       command's own handler and decides itself whether it serves it
       (the PSU model, zsim_psu.h). */
    void serve_commands(std::function<void(std::uint32_t code, std::uint32_t data)> unit)
    {
        units_.push_back(std::move(unit));
    }
    const std::vector<HostCommand> &host_commands() const { return hc_log_; }
    const std::vector<DmaTransfer> &dma_transfers() const { return dma_log_; }
    /* Reads of the command word that found bit 31 set. */
    std::uint64_t host_command_polls() const { return hc_polls_; }

    /* FMU FIFO get and put. */
    static constexpr std::uint32_t kFifoGetCode = 0x3E000002u;
    static constexpr std::uint32_t kFifoPutCode = 0x3E000102u;
    static constexpr std::uint32_t kFifoOptions = 0x007FE000u; /* bits 22-13 */
    struct FifoCommand {
        std::uint32_t command, word0, word1;
    };
    void set_fmu_fifo_value(std::uint32_t v) { fifo_value_ = v; }
    void set_fmu_fifo_error(std::uint32_t bits) { fifo_error_ = bits & 3u; }
    const std::vector<FifoCommand> &fmu_fifo_commands() const { return fifo_log_; }
    /* Model wiring, kept across resets: fn(FIFO, data) after every FMU FIFO
       put answered without error bits. */
    unsigned on_fifo_put(std::function<void(std::uint32_t fifo, std::uint32_t data)> fn)
    {
        put_observers_.emplace_back(++put_token_, std::move(fn));
        return put_token_;
    }
    void drop_fifo_put_observer(unsigned token)
    {
        std::erase_if(put_observers_, [token](const auto &o) { return o.first == token; });
    }

    /* Command entries. */
    static constexpr std::uint32_t kEntryCode = 0x3a000000u;
    Responder &command_entry() { return entry_; }
    const std::vector<std::uint32_t> &command_entries() const { return entry_log_; }

    /* ---- inspection ---- */
    static constexpr std::uint32_t reg(unsigned t, std::uint32_t word_offset)
    {
        return kBase + kStride * t + word_offset;
    }
    std::uint32_t serial_id(unsigned t) const { return word(kStride * t + kSerialId); }
    std::uint32_t word1(unsigned t) const { return word(kStride * t + kWord1); }
    std::uint32_t control(unsigned t) const { return word(kStride * t + kControl); }
    std::uint32_t requests(unsigned t) const { return word(kStride * t + kRequests); }
    std::uint32_t thread(unsigned t) const { return word(kStride * t + kThread); }
    std::uint32_t tcr3(unsigned t) const { return word(kStride * t + kTcr3); }

private:
    void arm(unsigned t);
    std::uint32_t command_offset() const { return kStride * hc_tgu_ + kWord1; }
    void finish(std::uint32_t command, std::uint32_t data);
    void start_dma(std::uint32_t command, std::uint32_t block);
    void fmu_fifo(std::uint32_t command, std::uint32_t block);
    void take_entry(std::uint32_t address);
    void take_mtsm_add(unsigned bus, std::uint32_t address);
    /* The chip-memory bus that holds bus address `address`; -1 for none. */
    int bus_of(std::uint32_t address) const;

    unsigned hc_tgu_ = kDefaultHostCommandTgu;
    Responder hc_{};
    Responder busy_before_{};
    Responder dma_{};
    std::map<std::uint32_t, std::function<void(std::uint32_t)>> handlers_;
    std::vector<std::function<void(std::uint32_t, std::uint32_t)>> units_;
    std::vector<HostCommand> hc_log_;
    std::vector<DmaTransfer> dma_log_;
    std::uint64_t hc_polls_ = 0;
    std::uint64_t dma_last_us_ = 0;
    std::uint32_t fifo_value_ = 0;
    std::uint32_t fifo_error_ = 0;
    std::vector<FifoCommand> fifo_log_;
    std::vector<std::pair<unsigned, std::function<void(std::uint32_t, std::uint32_t)>>> put_observers_;
    unsigned put_token_ = 0;
    Responder entry_{};
    std::uint64_t entry_last_us_ = 0;
    std::vector<std::uint32_t> entry_log_;

    std::array<Responder, kCount> drain_{};
    std::array<bool, kCount> draining_{};
    std::uint64_t last_ = 0;
    std::uint64_t spare_ = 0;
    std::uint32_t period_us_ = 10;
};

} // namespace zsim

#endif
