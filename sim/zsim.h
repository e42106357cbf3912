/*
 * The simulated chip: what stands in for the chip's kernel driver, the chip's
 * register blocks and the firmware when no board is attached.
 *
 *   zsim::Chip &chip = zsim::Chip::instance();   // one chip per process
 *   chip.reset();                                // before each test
 *   chip.layout().bus[1].size = 0x180000;        // knobs, before the driver maps
 *   ... run driver code ...
 *   chip.writes();                               // what the driver wrote
 *   chip.mem32(0, addr);                         // chip memory, big-endian
 *
 * Design (see docs/simulated-chip.md):
 *  - The kernel side serves /dev/zv_bank1..24 through the OS seam; each bus is
 *    a memfd, so the platform's real mmap code maps it.
 *  - Every register access of the driver arrives here through the register
 *    bus (platform/zvl_access.h) with its host address and width. The chip
 *    finds the window (bus 5 registers, bus 6 board), then the block model that
 *    owns the offset through a table by 256-byte page (a page shared by two
 *    blocks, or owned in part, through a table by 32-bit word); unowned
 *    offsets are plain 32-bit storage. Both steps cost the same whatever the
 *    number of windows and blocks.
 *  - Partial accesses name bytes of a 32-bit register as a big-endian host
 *    does (byte 0 = bits 31-24) on every host.
 *  - Virtual time: a clock in chip cycles that advances on each read of the
 *    time-stamp counter's low word and on every sleep; blocks are stepped as it
 *    advances. Nothing ever sleeps for real.
 *
 * Invariants:
 *  1. Deterministic: the same driver calls give the same register log, memory
 *     and time.
 *  2. reset() returns chip, kernel, knobs and the platform's static state to
 *     the state at load (layout to its defaults).
 *  3. The write log is bounded (write_log_limit entries, the first ones kept)
 *     and can be switched off, so a long run measures the driver, not a log.
 */
#ifndef ZSIM_H
#define ZSIM_H

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "zvl_access.h"

namespace zsim {

class Chip;

/* ---- layout (what the kernel reports through ioctl 6) ------------------ */

struct BusLayout {
    bool present = true;
    std::uint32_t kernel_id = 0; /* reported bus number (normally bus + 1) */
    std::uint32_t start = 0;     /* physical start */
    std::uint32_t size = 0;      /* bytes */
};

struct Layout {
    std::uint32_t clock_hz = 450000000;
    BusLayout bus[7];
    static Layout defaults();
    /* The defaults with a 256 MiB parameter bus: room for the multi-field
       classifier's tables of large rule sets (virtual bus 22). The bus's
       memory is a sparse memfd, so only the pages the driver writes cost
       host memory; the driver's own page tables for the bus grow with it. */
    static Layout large_tables();
    /* The reduced variant's board: no packet bus (the kernel reports it
       absent), the packet side's tables on a parameter bus of 64 MiB. */
    static Layout reduced_board();
};

enum Bus : unsigned { PARAMETER = 0, PACKET = 1, INTERNAL = 2, HOST = 3, UNMAPPED = 4, REGISTERS = 5, BOARD = 6 };

/* ---- block models ------------------------------------------------------ */

/*
 * A hardware block: owns [base, base + size) of the register window (bus 5)
 * or of the board window (bus 6). Offsets given to read/write are relative to
 * base; width is 1, 2 or 4 and the offset is aligned to it.
 */
class Block {
public:
    Block(Chip &chip, std::string name, unsigned bus, std::uint32_t base, std::uint32_t size);
    virtual ~Block() = default;

    const std::string &name() const { return name_; }
    unsigned bus() const { return bus_; }
    std::uint32_t base() const { return base_; }
    std::uint32_t size() const { return size_; }

    /* Defaults: plain storage. */
    virtual std::uint32_t read(std::uint32_t off, unsigned width);
    virtual void write(std::uint32_t off, unsigned width, std::uint32_t value);
    /* Called after chip.reset(): model state back to its load values. Must
       not touch register storage (the memory behind it does not exist yet and
       the test may still change the layout). */
    virtual void reset() {}
    /* Called once the kernel has created the chip's memory after a reset:
       register values that the chip holds from power-on go here. */
    virtual void power_on() {}
    /* Called as virtual time advances (now in chip cycles). A block that
       keeps this one never hears of time again: the chip stops calling it. */
    virtual void tick(std::uint64_t now)
    {
        (void)now;
        deaf_to_time_ = true;
    }
    bool deaf_to_time() const { return deaf_to_time_; }

protected:
    /* Plain storage of the block's words (host order), without side effects. */
    std::uint32_t word(std::uint32_t off) const;
    void set_word(std::uint32_t off, std::uint32_t value);
    Chip &chip_;

private:
    std::string name_;
    unsigned bus_;
    std::uint32_t base_;
    std::uint32_t size_;
    bool deaf_to_time_ = false;
};

/*
 * How a simulated party (firmware, hardware engine) answers a request:
 * at once, after n steps (a step is whatever its block counts: a poll of a
 * status register, a tick of time), or never.
 */
class Responder {
public:
    enum class Mode { Now, After, Never };

    void answer_now() { mode_ = Mode::Now; }
    void answer_after(unsigned steps) { mode_ = Mode::After, steps_ = steps; }
    void never() { mode_ = Mode::Never; }
    Mode mode() const { return mode_; }

    /* A request arrives: run `answer` now (mode Now) or keep it pending. */
    void request(std::function<void()> answer);
    /* One step: a pending answer whose count runs out is run. */
    void step();
    bool pending() const { return static_cast<bool>(pending_); }
    void reset() { *this = Responder(); }

private:
    Mode mode_ = Mode::Now;
    unsigned steps_ = 0;
    unsigned left_ = 0;
    std::function<void()> pending_;
};

/* ---- the chip ----------------------------------------------------------- */

/*
 * Bus traffic of the driver, counted by the chip since the last
 * clear_bus_counts() (or reset): register reads and writes of the register
 * window (bus 5) and the board window (bus 6), chip-memory reads and writes
 * through the big-endian accessors by bus (0-3; index 4 an address outside
 * every bus window), and the commands the driver started on a host-command
 * engine (TGU and ZMM command registers). What the models themselves read
 * and write, and what tests reach with mem32/set_mem32, is not counted.
 * Chip memory is counted while the chip is single-threaded (set_threaded
 * off).
 */
struct BusCounts {
    std::uint64_t reg_reads[2] = {};  /* [0] bus 5, [1] bus 6 */
    std::uint64_t reg_writes[2] = {};
    std::uint64_t mem_reads[5] = {};
    std::uint64_t mem_writes[5] = {};
    std::uint64_t host_commands = 0;

    std::uint64_t register_reads() const { return reg_reads[0] + reg_reads[1]; }
    std::uint64_t register_writes() const { return reg_writes[0] + reg_writes[1]; }
    std::uint64_t registers() const { return register_reads() + register_writes(); }
    std::uint64_t memory_reads() const;
    std::uint64_t memory_writes() const;
    /* The counts of this minus an earlier snapshot. */
    BusCounts since(const BusCounts &earlier) const;
};

/* While one lives, chip-memory accesses are the model's own and not counted
   (nests; the chip uses it around every register access and sleep, models
   that write chip memory outside a register access use it too). */
class Unmetered {
public:
    Unmetered();
    ~Unmetered();
    Unmetered(const Unmetered &) = delete;
    Unmetered &operator=(const Unmetered &) = delete;

private:
    void *saved_;
};

struct Access {
    unsigned bus;
    std::uint32_t offset; /* in the window */
    unsigned width;
    std::uint32_t value;
};

class Chip {
public:
    static Chip &instance();

    /* Back to the state at load: layout defaults, memory and registers zero,
       time 0, knobs off, logs empty, platform state reset. */
    void reset();

    /* The layout the kernel reports; change before the driver maps. */
    Layout &layout() { return layout_; }

    /* Kernel knobs. */
    void fail_open(int node, int err);        /* open of /dev/zv_bank<node> fails */
    void fail_ioctl(unsigned long request);   /* that ioctl returns -1 */
    void fail_map(int node);                  /* /dev/zv_bank<node> opens but cannot be mapped */
    /* The descriptors of /dev/zv_bank1..24 open now. */
    std::vector<int> open_nodes() const;
    unsigned ioctl_count(unsigned long request) const;
    std::uint32_t last_ioctl_word(unsigned long request) const;

    /* Register log (writes of bus 5 and 6 in order, at most write_log_limit()
       of them: later writes are not logged). */
    const std::vector<Access> &writes() const { return writes_; }
    std::vector<Access> writes_to(unsigned bus, std::uint32_t offset) const;
    void clear_writes() { writes_.clear(); }
    /* Knob: how many writes the log keeps (0: none); back to the default at reset. */
    void set_write_log_limit(std::size_t n) { log_limit_ = n; }
    std::size_t write_log_limit() const { return log_limit_; }
    static constexpr std::size_t kDefaultLogLimit = 1u << 20;

    /* Knob for benchmarks: count the register accesses and the host time spent
       in the model, in ticks of zsim::host_ticks(). The two time stamps are
       the first and the last work of the register bus's entry (the function
       the driver's accessors call through the installed bus), so everything
       the simulation does for an access lies between them: the entry, the
       window look-up, the block's model, the write log, the tap set aside.
       Some of the stamps' own cost lies between them too (a benchmark that
       sets the model's work apart takes one stamp's cost off each access:
       bench_host_frame.h). Off at reset; for one thread at a time. */
    void set_profiling(bool on);
    void clear_profile() { model_ticks_ = 0, model_accesses_ = 0; }
    std::uint64_t model_ticks() const { return model_ticks_; }
    std::uint64_t model_accesses() const { return model_accesses_; }
    /* For the register bus's entry: one profiled access that started at t0. */
    void charge_access(std::uint64_t t0);

    /* Bus traffic since the last clear (see BusCounts). Cleared at reset. */
    BusCounts bus_counts() const;
    void clear_bus_counts();
    /* For models: the driver started a command on a host-command engine. */
    void count_host_command() { ++host_commands_; }

    /* Knob for benchmarks that call the driver from several threads: each
       register access runs whole under one lock, as a chip answers one bus
       access at a time (a semaphore read takes it atomically). Off at reset:
       the model is otherwise single-threaded. */
    void set_threaded(bool on);
    bool threaded() const { return threaded_; }
    /* Knob for benchmarks that account a call's register reads: while on,
       each register read is tallied by window and offset (key: bus << 32 |
       offset); turning it on empties the tally. Off and empty at reset. */
    void set_read_tally(bool on)
    {
        tally_on_ = on;
        if (on)
            tally_.clear();
    }
    const std::unordered_map<std::uint64_t, std::uint64_t> &read_tally() const { return tally_; }
    /* The driver's sleep: advances virtual time; in threaded mode under the
       bus lock, and the sleeping thread yields its processor. In threaded
       mode a thread that sleeps while another thread of this process holds
       a hardware semaphore does not move the clock itself: it waits (in real
       time) until the holder lets go or the clock, moved by the others,
       reaches the end of its sleep (see docs/simulated-chip.md). */
    void slept_us(std::uint64_t us);
    /* How long (real time) such a sleeper waits for a holder that neither
       lets go nor moves the clock before it takes the holder for stuck and
       lets every later sleep move the clock again, until a semaphore is
       let go. */
    static constexpr std::chrono::milliseconds kStuckHolder{2000};

    /* Register storage without side effects (bus 5 or 6). */
    std::uint32_t peek(unsigned bus, std::uint32_t offset) const;
    void poke(unsigned bus, std::uint32_t offset, std::uint32_t value);
    /* A register access as the driver makes it, through the block models. */
    std::uint32_t reg_read(unsigned bus, std::uint32_t offset, unsigned width = 4);
    void reg_write(unsigned bus, std::uint32_t offset, std::uint32_t value, unsigned width = 4);

    /* Chip memory (buses 0-3), big-endian, by bus address. */
    std::uint8_t *memory(unsigned bus, std::uint32_t bus_address);
    std::uint32_t mem32(unsigned bus, std::uint32_t bus_address) const;
    void set_mem32(unsigned bus, std::uint32_t bus_address, std::uint32_t value);

    /* Where the driver mapped a bus (0 if not mapped). */
    std::uintptr_t mapped_at(unsigned bus) const;

    /* Virtual time. */
    std::uint64_t cycles() const
    {
        std::lock_guard<std::mutex> guard(clock_lock_);
        return cycles_;
    }
    std::uint64_t elapsed_us() const;
    void advance_cycles(std::uint64_t n);
    void advance_us(std::uint64_t us);
    /* Cycles that pass with each read of the counter's low word (default: one
       microsecond; 0 freezes the clock for exact time-stamp tests). */
    void set_cycles_per_read(std::uint32_t c) { cycles_per_read_ = c; }
    std::uint32_t cycles_per_read() const
    {
        return cycles_per_read_ != kDefaultPerRead ? cycles_per_read_ : layout_.clock_hz / 1000000u;
    }
    static constexpr std::uint32_t kDefaultPerRead = 0xFFFFFFFFu;

    /* Blocks: every model is created at load and survives resets. */
    template <typename T> T &block()
    {
        /* Models look each other up on every tick and register access: the
           walk's answer is kept per type until a block is added (per
           type, not per chip: there is one chip per process). Blocks
           are added by one thread before any access, so the pair is
           written only with the same values; the generation is published
           after the pointer. */
        static std::atomic<T *> found{nullptr};
        static std::atomic<unsigned> found_in{0};
        const unsigned now = block_generation_.load(std::memory_order_acquire);
        if (found_in.load(std::memory_order_acquire) == now)
            return *found.load(std::memory_order_relaxed);
        for (auto &b : blocks_)
            if (auto *t = dynamic_cast<T *>(b.get())) {
                found.store(t, std::memory_order_relaxed);
                found_in.store(now, std::memory_order_release);
                return *t;
            }
        throw std::logic_error("no such block");
    }
    void add_block(std::unique_ptr<Block> block);
    /* The kernel has created the chip's memory: blocks set their power-on values. */
    void powered_on();

    /* Interrupts: queue a real-time signal to this process, as the kernel would. */
    int raise(int signo, std::uint32_t value);

    /* For blocks: the backing storage word of a window offset. */
    std::uint32_t &storage(unsigned bus, std::uint32_t offset);

    /* Entry points of the register bus (host address → window → block). */
    std::uint32_t bus_read(std::uintptr_t addr, unsigned width);
    void bus_write(std::uintptr_t addr, unsigned width, std::uint32_t value);

    /* For the kernel model. */
    struct Kernel;
    Kernel &kernel() { return *kernel_; }
    void window_mapped(unsigned bus, void *addr, std::size_t length);
    void window_unmapped(void *addr);

private:
    Chip();
    Block *find(unsigned bus, std::uint32_t offset);
    Block *find_register(unsigned bus, std::uint32_t offset);
    Block *find_by_walk(unsigned bus, std::uint32_t offset);
    void index_blocks();
    void log_write(unsigned bus, std::uint32_t offset, unsigned width, std::uint32_t value);
    std::uint32_t window_read(unsigned bus, std::uint32_t offset, unsigned width);
    void window_write(unsigned bus, std::uint32_t offset, std::uint32_t value, unsigned width);
    std::uint32_t dispatch_read(std::uintptr_t addr, unsigned width);
    void dispatch_write(std::uintptr_t addr, unsigned width, std::uint32_t value);

    Layout layout_;
    std::unique_ptr<Kernel> kernel_;
    std::vector<std::unique_ptr<Block>> blocks_;
    /* Bumped by add_block (never 0: a type not yet looked up holds 0). */
    std::atomic<unsigned> block_generation_{1};
    /* The blocks that still hear of time, in the order of blocks_. */
    std::vector<Block *> tickers_;
    unsigned ticking_ = 0; /* depth of advance_cycles calls */
    std::vector<Access> writes_;
    /* Read by any thread without the bus lock (moved under it in threaded
       mode): a word of its own lock, since a 32-bit host has no lock-free
       64-bit atomics. */
    std::uint64_t cycles_ = 0;
    mutable std::mutex clock_lock_;
    std::uint32_t cycles_per_read_ = kDefaultPerRead;
    std::size_t log_limit_ = kDefaultLogLimit;
    bool threaded_ = false;
    std::mutex bus_lock_;
    /* Threaded mode: signalled when the clock moves or a register is
       written (a semaphore let go); sleepers waiting on a holder wake on it. */
    std::condition_variable clock_moved_;
    bool holder_stuck_ = false; /* under bus_lock_ */
    std::uint64_t model_ticks_ = 0;
    std::uint64_t model_accesses_ = 0;
    std::uint64_t reg_reads_[2] = {};
    std::uint64_t reg_writes_[2] = {};
    bool tally_on_ = false;
    std::unordered_map<std::uint64_t, std::uint64_t> tally_;
    std::uint64_t host_commands_ = 0;
    ZVL_mem_tap tap_{};
    void update_tap();

    struct Window {
        unsigned bus;
        std::uintptr_t addr;
        std::size_t length;
    };
    std::vector<Window> windows_;     /* every mapped window */
    std::vector<Window> reg_windows_; /* the windows of buses 5 and 6: the only ones dispatched */

    /* Block table of bus 5 and bus 6, by 256-byte page: 0 no block; n < 0x8000
       the block blocks_[n - 1] owns the whole page; 0x8000 | k the page is
       shared or owned in part, and word table k says, per 32-bit word, 0 no
       block, n < kWalk block n - 1 owns the whole word, kWalk look the
       blocks through (a block ending inside a word). */
    static constexpr unsigned kPageShift = 8;
    static constexpr std::uint16_t kSharedPage = 0x8000;
    static constexpr std::uint8_t kWalk = 0xFF;
    using WordTable = std::array<std::uint8_t, (1u << kPageShift) / 4>;
    std::vector<std::uint16_t> page_table_[2];
    std::vector<WordTable> word_tables_[2];

    friend class TimeCounter;
};

/* A host time stamp for profiling: the time-stamp counter where the host has
   one, else nanoseconds of the steady clock. */
std::uint64_t host_ticks();

/* Plain 32-bit register storage with big-endian byte lanes (no side effects). */
std::uint32_t plain_read(Chip &chip, unsigned bus, std::uint32_t off, unsigned width);
void plain_write(Chip &chip, unsigned bus, std::uint32_t off, unsigned width, std::uint32_t value);

/* Test fixture helper: resets the chip, installs the simulated kernel and the
   register bus. Call at the start of every test. */
void install_and_reset();

} // namespace zsim

#endif
