/*
 * The four ZMMs (memory managers) of the chip, ZMM n at 0x3000 + n * 0x800,
 * serving memory bus n. Each executes host commands against chip memory as
 * the chip does:
 *
 *   - FIFO f is a queue of elements (bus addresses of bus n) linked through
 *     word 0 of each element: start = first element, end = last, counter =
 *     number of elements, max = capacity. A put links the element behind the
 *     tail (word 0 of the tail = element; the element's own word 0 is left as
 *     it is), a get pops the head and follows its word 0. FER/FFR bits follow
 *     every put and get (empty: counter 0, full: counter >= max).
 *   - get answers address = element, data = the fill count before the take;
 *     group get (group g = FIFOs 4g..4g+3) takes from the lowest-numbered
 *     FIFO of the group that holds an element.
 *   - TRS write/read copy 1,024 bytes between chip memory and TRS t (0-63,
 *     shared by the four ZMMs).
 *   - atomics: bit set/clear on bit b of the 64-bit double word at the
 *     8-byte-aligned address (63-32: the word at the address, 31-0: the next);
 *     AND, 16/32-bit increment and decrement and swap answer data = the value
 *     in memory before the operation.
 *   - bits 1-0 of the command word after completion: 1 put on a full / get on
 *     an empty FIFO, 2 an address outside bus n (nothing changed), else 0.
 *
 * Busy bit (bit 31 of the command register at +0x458): writing a command with
 * bit 31 set hands its execution to completion(n) (a Responder, default: at
 * once); each read of the command register while busy is one step. A command
 * that never completes stays busy and is not executed. busy_before(n) makes
 * the register busy before the driver's command, as if another host had a
 * command running; previous(n) decides when that one ends (default never):
 *     zmm.previous(1).answer_after(3); zmm.busy_before(1);
 *
 * Everything else in the block (start, end, counter, max, IQ registers, FER,
 * FFR, protection registers) is plain register storage: what the driver writes
 * is what the model uses, and other models may read or write the IQ registers
 * with chip.peek/poke.
 *
 * Knobs: force_full / force_empty make puts / gets of one FIFO find it full /
 * empty whatever its counter says.
 *
 * Other models: on_put(fn) calls fn(n, f, element) after every put command
 * that succeeded (once the command registers hold its result), as a chip
 * block that watches a FIFO would notice it; take / give pop and push an
 * element the way the chip's own engines do (no command, no observer).
 * on_put answers a token that drop_put_observer(token) takes back; observers
 * are kept across reset(). on_bit_set(fn) likewise calls fn(n, word, bit)
 * after every bit-set command that succeeded, with the bus address of the
 * 32-bit word it changed and the bit in that word (0-31); on_tick(fn) calls
 * fn() each time virtual time advances, so that a party answering those
 * commands (zsim_mch.h) can count its steps.
 */
#ifndef ZSIM_ZMM_H
#define ZSIM_ZMM_H

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "zsim.h"

namespace zsim {

class Zmm : public Block {
public:
    static constexpr std::uint32_t kBase = 0x3000;
    static constexpr std::uint32_t kStride = 0x800;
    static constexpr unsigned kZmms = 4;
    static constexpr unsigned kFifos = 64;
    static constexpr unsigned kTrsCount = 64;
    static constexpr unsigned kTrsBytes = 1024;

    /* Register offsets in one ZMM's block. */
    static constexpr std::uint32_t kStart = 0x000;    /* [64] */
    static constexpr std::uint32_t kEnd = 0x100;      /* [64] */
    static constexpr std::uint32_t kCounter = 0x200;  /* [64] */
    static constexpr std::uint32_t kMax = 0x300;      /* [64] */
    static constexpr std::uint32_t kIqStart = 0x400;  /* [4] */
    static constexpr std::uint32_t kIqCurrent = 0x410;/* [4] */
    static constexpr std::uint32_t kIqEnd = 0x420;    /* [4] */
    static constexpr std::uint32_t kOverrunClear = 0x43C;
    static constexpr std::uint32_t kFer = 0x440;      /* [2] */
    static constexpr std::uint32_t kFfr = 0x448;      /* [2] */
    static constexpr std::uint32_t kData = 0x450;
    static constexpr std::uint32_t kAddress = 0x454;
    static constexpr std::uint32_t kCommand = 0x458;
    static constexpr std::uint32_t kProtectStart = 0x480; /* + 4f, f 8-15 */
    static constexpr std::uint32_t kProtectSize = 0x4C0;  /* + 4f, f 8-15 */
    static constexpr std::uint32_t kBusy = 0x80000000u;

    /* Result codes in bits 1-0. */
    static constexpr std::uint32_t kResultFullOrEmpty = 1;
    static constexpr std::uint32_t kResultBadAddress = 2;

    explicit Zmm(Chip &chip);

    std::uint32_t read(std::uint32_t off, unsigned width) override;
    void write(std::uint32_t off, unsigned width, std::uint32_t value) override;
    void reset() override;

    /* ---- knobs ---- */
    Responder &completion(unsigned n) { return zmm_.at(n).completion; }
    Responder &previous(unsigned n) { return zmm_.at(n).previous; }
    void busy_before(unsigned n);
    void force_full(unsigned n, unsigned f, bool on) { zmm_.at(n).forced_full.at(f) = on; }
    void force_empty(unsigned n, unsigned f, bool on) { zmm_.at(n).forced_empty.at(f) = on; }

    /* ---- other models ---- */
    using PutObserver = std::function<void(unsigned n, unsigned f, std::uint32_t element)>;
    unsigned on_put(PutObserver fn)
    {
        observers_.push_back({++observer_tokens_, std::move(fn)});
        return observer_tokens_;
    }
    void drop_put_observer(unsigned token)
    {
        std::erase_if(observers_, [token](const auto &o) { return o.first == token; });
    }
    using BitObserver = std::function<void(unsigned n, std::uint32_t word, unsigned bit)>;
    unsigned on_bit_set(BitObserver fn)
    {
        bit_observers_.push_back({++observer_tokens_, std::move(fn)});
        return observer_tokens_;
    }
    unsigned on_tick(std::function<void()> fn)
    {
        tick_observers_.push_back({++observer_tokens_, std::move(fn)});
        return observer_tokens_;
    }
    void drop_observer(unsigned token)
    {
        drop_put_observer(token);
        std::erase_if(bit_observers_, [token](const auto &o) { return o.first == token; });
        std::erase_if(tick_observers_, [token](const auto &o) { return o.first == token; });
    }
    void tick(std::uint64_t now) override;
    /* Pop the head of FIFO f of ZMM n (false when empty) / push an element
       at its tail (false when full or outside the bus). */
    bool take(unsigned n, unsigned f, std::uint32_t &element)
    {
        std::uint32_t count = 0;
        return get(n, f, element, count) == 0;
    }
    bool give(unsigned n, unsigned f, std::uint32_t element) { return put(n, f, element) == 0; }

    /* ---- inspection ---- */
    /* Register word of ZMM n at a block offset (no side effects). */
    std::uint32_t reg(unsigned n, std::uint32_t off) const { return word(n * kStride + off); }
    void set_reg(unsigned n, std::uint32_t off, std::uint32_t value) { set_word(n * kStride + off, value); }
    /* The elements of FIFO f in order, read the way the chip follows them. */
    std::vector<std::uint32_t> elements(unsigned n, unsigned f);
    /* Commands executed, polls of a busy command register. */
    unsigned executed(unsigned n) const { return zmm_.at(n).executed; }
    unsigned busy_polls(unsigned n) const { return zmm_.at(n).busy_polls; }
    unsigned bad_addresses() const { return bad_addresses_; }
    /* TRS t as the chip holds it; word i big-endian. */
    std::uint32_t trs_word(unsigned t, unsigned i) const;
    void set_trs_word(unsigned t, unsigned i, std::uint32_t value);

private:
    struct State {
        Responder completion;
        Responder previous;
        std::array<bool, kFifos> forced_full{};
        std::array<bool, kFifos> forced_empty{};
        unsigned executed = 0;
        unsigned busy_polls = 0;
    };

    void execute(unsigned n);
    std::uint32_t put(unsigned n, unsigned f, std::uint32_t element);
    std::uint32_t get(unsigned n, unsigned f, std::uint32_t &element, std::uint32_t &count);
    void update_flags(unsigned n, unsigned f);
    std::uint32_t fifo_reg(unsigned n, std::uint32_t array, unsigned f) const { return reg(n, array + 4 * f); }
    void set_fifo_reg(unsigned n, std::uint32_t array, unsigned f, std::uint32_t v) { set_reg(n, array + 4 * f, v); }
    /* Host pointer of bytes [address, address + length) of bus n, or null. */
    std::uint8_t *memory(unsigned n, std::uint32_t address, std::uint32_t length);

    std::array<State, kZmms> zmm_{};
    std::vector<std::uint8_t> trs_;
    unsigned bad_addresses_ = 0;
    std::vector<std::pair<unsigned, PutObserver>> observers_;
    std::vector<std::pair<unsigned, BitObserver>> bit_observers_;
    std::vector<std::pair<unsigned, std::function<void()>>> tick_observers_;
    std::vector<std::pair<std::uint32_t, unsigned>> set_word_events_; /* bit sets of the running command */
    unsigned observer_tokens_ = 0;
};

} // namespace zsim

#endif
