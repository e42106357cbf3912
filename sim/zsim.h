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
 *    owns the offset; unowned offsets are plain 32-bit storage.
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
 */
#ifndef ZSIM_H
#define ZSIM_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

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
    /* Called as virtual time advances (now in chip cycles). */
    virtual void tick(std::uint64_t now) { (void)now; }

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

    /* Register log (writes of bus 5 and 6 in order). */
    const std::vector<Access> &writes() const { return writes_; }
    std::vector<Access> writes_to(unsigned bus, std::uint32_t offset) const;
    void clear_writes() { writes_.clear(); }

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
    std::uint64_t cycles() const { return cycles_; }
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
        for (auto &b : blocks_)
            if (auto *t = dynamic_cast<T *>(b.get()))
                return *t;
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
    void sync_backing();

    Layout layout_;
    std::unique_ptr<Kernel> kernel_;
    std::vector<std::unique_ptr<Block>> blocks_;
    std::vector<Access> writes_;
    std::uint64_t cycles_ = 0;
    std::uint32_t cycles_per_read_ = kDefaultPerRead;
    std::size_t log_limit_ = 4u << 20;

    struct Window {
        unsigned bus;
        std::uintptr_t addr;
        std::size_t length;
    };
    std::vector<Window> windows_;
    std::size_t last_window_ = 0;

    friend class TimeCounter;
};

/* Plain 32-bit register storage with big-endian byte lanes (no side effects). */
std::uint32_t plain_read(Chip &chip, unsigned bus, std::uint32_t off, unsigned width);
void plain_write(Chip &chip, unsigned bus, std::uint32_t off, unsigned width, std::uint32_t value);

/* Test fixture helper: resets the chip, installs the simulated kernel and the
   register bus. Call at the start of every test. */
void install_and_reset();

} // namespace zsim

#endif
