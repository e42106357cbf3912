// The simulated chip: windows, register dispatch, storage, log and time.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "zsim.h"
#include "zsim_kernel.h"
#include "zsim_log.h"
#include "zsim_semaphores.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace zsim {

void make_blocks(Chip &chip); /* zsim_blocks.cpp: one line per block model */

Layout Layout::defaults()
{
    Layout l;
    /* bus: present, kernel id, physical start, size */
    l.bus[PARAMETER] = {true, 1, 0x10000000u, 0x01000000u};
    l.bus[PACKET] = {true, 2, 0x20000000u, 0x02000000u}; /* room for the MFC build pool */
    l.bus[INTERNAL] = {true, 3, 0x1D000000u, 0x00100000u};
    l.bus[HOST] = {true, 4, 0x08000000u, 0x02000000u};
    l.bus[UNMAPPED] = {true, 5, 0, 0};
    l.bus[REGISTERS] = {true, 6, 0x1E000000u, 0x00040000u};
    l.bus[BOARD] = {true, 7, 0x1E000000u, 0x02000000u};
    return l;
}

Layout Layout::reduced_board()
{
    Layout l = defaults();
    l.bus[PACKET] = {false, 2, 0, 0};
    l.bus[PARAMETER].size = 0x04000000u;
    return l;
}

Layout Layout::large_tables()
{
    Layout l = defaults();
    l.bus[PARAMETER].size = 0x10000000u; /* ends where the packet bus starts */
    return l;
}

/* ---- blocks ------------------------------------------------------------ */

Block::Block(Chip &chip, std::string name, unsigned bus, std::uint32_t base, std::uint32_t size)
    : chip_(chip), name_(std::move(name)), bus_(bus), base_(base), size_(size)
{
}

std::uint32_t Block::word(std::uint32_t off) const { return chip_.storage(bus_, base_ + off); }

void Block::set_word(std::uint32_t off, std::uint32_t value) { chip_.storage(bus_, base_ + off) = value; }

namespace {

/* Bytes of a 32-bit register as a big-endian host names them. */
std::uint32_t chip_lane_shift(std::uint32_t off, unsigned width) { return 8 * (4 - width - (off & 3)); }
std::uint32_t chip_lane_mask(unsigned width) { return width == 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1); }

} // namespace


std::uint32_t plain_read(Chip &chip, unsigned bus, std::uint32_t off, unsigned width)
{
    return (chip.storage(bus, off & ~3u) >> chip_lane_shift(off, width)) & chip_lane_mask(width);
}

void plain_write(Chip &chip, unsigned bus, std::uint32_t off, unsigned width, std::uint32_t value)
{
    const std::uint32_t sh = chip_lane_shift(off, width), m = chip_lane_mask(width) << sh;
    std::uint32_t &w = chip.storage(bus, off & ~3u);
    w = (w & ~m) | ((value << sh) & m);
}

std::uint32_t Block::read(std::uint32_t off, unsigned width) { return plain_read(chip_, bus_, base_ + off, width); }

void Block::write(std::uint32_t off, unsigned width, std::uint32_t value)
{
    plain_write(chip_, bus_, base_ + off, width, value);
}

void Responder::request(std::function<void()> answer)
{
    switch (mode_) {
    case Mode::Now:
        answer();
        break;
    case Mode::After:
        if (steps_ == 0) {
            answer();
            break;
        }
        pending_ = std::move(answer);
        left_ = steps_;
        break;
    case Mode::Never:
        pending_ = nullptr;
        break;
    }
}

void Responder::step()
{
    if (!pending_ || mode_ != Mode::After)
        return;
    if (left_ > 0)
        --left_;
    if (left_ == 0) {
        auto answer = std::move(pending_);
        pending_ = nullptr;
        answer();
    }
}

/* ---- the register bus installed into the platform ---------------------- */

namespace {

/* Whether register accesses are profiled (Chip::set_profiling): read by the
   bus's entry before anything else, so that its time stamps are its first and
   last work. */
bool profiled = false;

std::uint32_t sim_read(std::uintptr_t addr, unsigned width)
{
    if (!profiled) [[likely]]
        return Chip::instance().bus_read(addr, width);
    const std::uint64_t t0 = host_ticks();
    Chip &chip = Chip::instance();
    const std::uint32_t v = chip.bus_read(addr, width);
    chip.charge_access(t0);
    return v;
}

void sim_write(std::uintptr_t addr, unsigned width, std::uint32_t value)
{
    if (!profiled) [[likely]]
        return Chip::instance().bus_write(addr, width, value);
    const std::uint64_t t0 = host_ticks();
    Chip &chip = Chip::instance();
    chip.bus_write(addr, width, value);
    chip.charge_access(t0);
}

const ZVL_reg_bus sim_bus = {sim_read, sim_write};

} // namespace

/* ---- the chip ----------------------------------------------------------- */

Chip &Chip::instance()
{
    static Chip chip;
    return chip;
}

Chip::Chip() : layout_(Layout::defaults()), kernel_(std::make_unique<Kernel>(*this)) { make_blocks(*this); }

std::uint64_t host_ticks()
{
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_ia32_rdtsc();
#else
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
#endif
}

void Chip::add_block(std::unique_ptr<Block> block)
{
    blocks_.push_back(std::move(block));
    std::sort(blocks_.begin(), blocks_.end(), [](const auto &a, const auto &b) {
        return a->bus() != b->bus() ? a->bus() < b->bus() : a->base() < b->base();
    });
    index_blocks();
    tickers_.clear();
    for (const auto &b : blocks_)
        if (!b->deaf_to_time())
            tickers_.push_back(b.get());
    block_generation_.fetch_add(1, std::memory_order_acq_rel);
}

/* Rebuilds the page and word tables of buses 5 and 6 from the blocks. */
void Chip::index_blocks()
{
    if (blocks_.size() >= kWalk)
        throw std::logic_error("zsim: too many block models for the page table");
    constexpr std::uint32_t kPage = 1u << kPageShift;
    for (unsigned t = 0; t < 2; t++) {
        std::vector<std::uint16_t> &table = page_table_[t];
        std::vector<WordTable> &words = word_tables_[t];
        table.clear();
        words.clear();
        /* Blocks owning the span [lo, lo + n): 0 none, index + 1 one block
           owning all of it, kWalk any other case. */
        auto owner = [&](std::uint64_t lo, std::uint64_t n) -> unsigned {
            unsigned found = 0;
            for (std::size_t i = 0; i < blocks_.size(); i++) {
                const Block &b = *blocks_[i];
                const std::uint64_t base = b.base(), end = base + b.size();
                if (b.bus() != REGISTERS + t || end <= lo || base >= lo + n)
                    continue;
                if (found != 0 || base > lo || end < lo + n)
                    return kWalk;
                found = static_cast<unsigned>(i + 1);
            }
            return found;
        };
        std::size_t pages = 0;
        for (const auto &b : blocks_)
            if (b->bus() == REGISTERS + t && b->size() != 0)
                pages = std::max<std::size_t>(pages, ((std::uint64_t{b->base()} + b->size() - 1) >> kPageShift) + 1);
        table.assign(pages, 0);
        /* Pages a single block owns whole name it; every other page a block
           touches is resolved by word below. */
        constexpr std::uint16_t kPending = 0xFFFF;
        for (std::size_t i = 0; i < blocks_.size(); i++) {
            const Block &b = *blocks_[i];
            if (b.bus() != REGISTERS + t || b.size() == 0)
                continue;
            const std::uint64_t end = std::uint64_t{b.base()} + b.size();
            for (std::size_t n = b.base() >> kPageShift; n <= ((end - 1) >> kPageShift); n++) {
                const std::uint64_t lo = std::uint64_t{n} << kPageShift;
                const bool whole = b.base() <= lo && lo + kPage <= end;
                table[n] = table[n] == 0 && whole ? static_cast<std::uint16_t>(i + 1) : kPending;
            }
        }
        for (std::size_t n = 0; n < pages; n++) {
            if (table[n] != kPending)
                continue;
            const std::uint64_t lo = std::uint64_t{n} << kPageShift;
            WordTable w{};
            for (std::size_t k = 0; k < w.size(); k++)
                w[k] = static_cast<std::uint8_t>(owner(lo + 4 * k, 4));
            if (words.size() >= kSharedPage)
                throw std::logic_error("zsim: too many shared register pages");
            table[n] = static_cast<std::uint16_t>(kSharedPage | words.size());
            words.push_back(w);
        }
    }
}

void Chip::powered_on()
{
    /* A bus the kernel reports absent has no registers to hold values. */
    for (auto &b : blocks_)
        if (kernel_->view_size(b->bus()) != 0)
            b->power_on();
}

void Chip::reset()
{
    ZVLI_PlatformReset();
    kernel_->reset();
    os_clear_knobs();
    os_reset_counters();
    layout_ = Layout::defaults();
    writes_.clear();
    log_limit_ = kDefaultLogLimit;
    profiled = false;
    threaded_ = false;
    tally_on_ = false;
    tally_.clear();
    clear_profile();
    windows_.clear();
    reg_windows_.clear();
    update_tap();
    clear_bus_counts();
    {
        std::lock_guard<std::mutex> guard(clock_lock_);
        cycles_ = 0;
    }
    holder_stuck_ = false;
    cycles_per_read_ = kDefaultPerRead;
    for (auto &b : blocks_)
        b->reset();
}

void Chip::fail_open(int node, int err) { os_fail_open("/dev/zv_bank" + std::to_string(node), err); }

void Chip::fail_ioctl(unsigned long request) { kernel_->failing_ioctls.insert(request); }

void Chip::fail_map(int node) { kernel_->failing_maps.insert(node); }

std::vector<int> Chip::open_nodes() const
{
    std::vector<int> fds;
    for (const auto &[fd, node] : kernel_->fd_node)
        fds.push_back(fd);
    return fds;
}

unsigned Chip::ioctl_count(unsigned long request) const
{
    auto it = kernel_->ioctls.find(request);
    return it == kernel_->ioctls.end() ? 0 : it->second;
}

std::uint32_t Chip::last_ioctl_word(unsigned long request) const
{
    auto it = kernel_->last_word.find(request);
    return it == kernel_->last_word.end() ? 0xFFFFFFFFu : it->second;
}

std::vector<Access> Chip::writes_to(unsigned bus, std::uint32_t offset) const
{
    std::vector<Access> r;
    for (const Access &a : writes_)
        if (a.bus == bus && (a.offset & ~3u) == (offset & ~3u))
            r.push_back(a);
    return r;
}

std::uint32_t &Chip::storage(unsigned bus, std::uint32_t offset)
{
    kernel_->prepare();
    offset &= ~3u;
    if (bus > 6 || offset + 4 > kernel_->view_size(bus))
        throw std::out_of_range("zsim: register offset outside the window");
    return *reinterpret_cast<std::uint32_t *>(kernel_->view(bus) + offset);
}

std::uint32_t Chip::peek(unsigned bus, std::uint32_t offset) const
{
    return const_cast<Chip *>(this)->storage(bus, offset);
}

void Chip::poke(unsigned bus, std::uint32_t offset, std::uint32_t value) { storage(bus, offset) = value; }

Block *Chip::find_by_walk(unsigned bus, std::uint32_t offset)
{
    for (auto &b : blocks_)
        if (b->bus() == bus && offset >= b->base() && offset - b->base() < b->size())
            return b.get();
    return nullptr;
}

Block *Chip::find(unsigned bus, std::uint32_t offset)
{
    if (bus != REGISTERS && bus != BOARD)
        return find_by_walk(bus, offset);
    return find_register(bus, offset);
}

/* Bus 5 or 6 only. Inlined into the register bus's own path: an access
   costs two table reads and the block's call, nothing per block or window. */
[[gnu::always_inline]] inline Block *Chip::find_register(unsigned bus, std::uint32_t offset)
{
    const unsigned t = bus - REGISTERS;
    const std::vector<std::uint16_t> &table = page_table_[t];
    const std::size_t n = offset >> kPageShift;
    if (n >= table.size() || table[n] == 0)
        return nullptr;
    if (!(table[n] & kSharedPage))
        return blocks_[table[n] - 1].get();
    const std::uint8_t w = word_tables_[t][table[n] & ~kSharedPage][(offset >> 2) & ((1u << kPageShift) / 4 - 1)];
    if (w == 0)
        return nullptr;
    if (w == kWalk)
        return find_by_walk(bus, offset);
    return blocks_[w - 1].get();
}

void Chip::log_write(unsigned bus, std::uint32_t offset, unsigned width, std::uint32_t value)
{
    log_append(writes_, log_limit_, [&](Access &a) { a.bus = bus, a.offset = offset, a.width = width, a.value = value; });
}

[[gnu::always_inline]] inline std::uint32_t Chip::window_read(unsigned bus, std::uint32_t offset, unsigned width)
{
    ++reg_reads_[bus == BOARD];
    if (tally_on_) [[unlikely]]
        ++tally_[std::uint64_t{bus} << 32 | offset];
    if (Block *b = find_register(bus, offset))
        return b->read(offset - b->base(), width);
    return plain_read(*this, bus, offset, width);
}

[[gnu::always_inline]] inline void Chip::window_write(unsigned bus, std::uint32_t offset, std::uint32_t value,
                                                      unsigned width)
{
    ++reg_writes_[bus == BOARD];
    log_write(bus, offset, width, value);
    if (Block *b = find_register(bus, offset)) {
        b->write(offset - b->base(), width, value);
        return;
    }
    plain_write(*this, bus, offset, width, value);
}

std::uint32_t Chip::reg_read(unsigned bus, std::uint32_t offset, unsigned width)
{
    if (Block *b = find(bus, offset))
        return b->read(offset - b->base(), width);
    return plain_read(*this, bus, offset, width);
}

void Chip::reg_write(unsigned bus, std::uint32_t offset, std::uint32_t value, unsigned width)
{
    log_write(bus, offset, width, value);
    if (Block *b = find(bus, offset)) {
        b->write(offset - b->base(), width, value);
        return;
    }
    plain_write(*this, bus, offset, width, value);
}

void Chip::window_mapped(unsigned bus, void *addr, std::size_t length)
{
    window_unmapped(addr);
    windows_.push_back({bus, reinterpret_cast<std::uintptr_t>(addr), length});
    update_tap();
    if (bus == REGISTERS || bus == BOARD) {
        reg_windows_.push_back(windows_.back());
        ZVL_RegBusInstall(&sim_bus);
    }
}

void Chip::window_unmapped(void *addr)
{
    auto a = reinterpret_cast<std::uintptr_t>(addr);
    auto gone = [a](const Window &w) { return w.addr == a; };
    windows_.erase(std::remove_if(windows_.begin(), windows_.end(), gone), windows_.end());
    reg_windows_.erase(std::remove_if(reg_windows_.begin(), reg_windows_.end(), gone), reg_windows_.end());
    update_tap();
}

/* The tap's bus windows follow the driver's mappings of buses 0-3 (the
   counts stay); installed while the chip is single-threaded. */
void Chip::update_tap()
{
    for (unsigned b = 0; b < ZVL_MEM_BUSES; b++)
        tap_.base[b] = 0, tap_.length[b] = 0;
    for (const Window &w : windows_)
        if (w.bus < ZVL_MEM_BUSES)
            tap_.base[w.bus] = w.addr, tap_.length[w.bus] = w.length;
    ZVL_MemTapInstall(threaded_ ? nullptr : &tap_);
}

void Chip::set_threaded(bool on)
{
    threaded_ = on;
    update_tap();
}

BusCounts Chip::bus_counts() const
{
    BusCounts c;
    for (unsigned i = 0; i < 2; i++)
        c.reg_reads[i] = reg_reads_[i], c.reg_writes[i] = reg_writes_[i];
    for (unsigned i = 0; i <= ZVL_MEM_BUSES; i++)
        c.mem_reads[i] = tap_.reads[i], c.mem_writes[i] = tap_.writes[i];
    c.host_commands = host_commands_;
    return c;
}

void Chip::clear_bus_counts()
{
    for (unsigned i = 0; i < 2; i++)
        reg_reads_[i] = 0, reg_writes_[i] = 0;
    for (unsigned i = 0; i <= ZVL_MEM_BUSES; i++)
        tap_.reads[i] = 0, tap_.writes[i] = 0;
    host_commands_ = 0;
}

std::uint64_t BusCounts::memory_reads() const
{
    std::uint64_t n = 0;
    for (std::uint64_t r : mem_reads)
        n += r;
    return n;
}

std::uint64_t BusCounts::memory_writes() const
{
    std::uint64_t n = 0;
    for (std::uint64_t w : mem_writes)
        n += w;
    return n;
}

BusCounts BusCounts::since(const BusCounts &earlier) const
{
    BusCounts d;
    for (unsigned i = 0; i < 2; i++)
        d.reg_reads[i] = reg_reads[i] - earlier.reg_reads[i], d.reg_writes[i] = reg_writes[i] - earlier.reg_writes[i];
    for (unsigned i = 0; i < 5; i++)
        d.mem_reads[i] = mem_reads[i] - earlier.mem_reads[i], d.mem_writes[i] = mem_writes[i] - earlier.mem_writes[i];
    d.host_commands = host_commands - earlier.host_commands;
    return d;
}

/* Replaces the tap only when one is installed: with the chip threaded there
   is none, and several threads may then pass here at once (reading it whole
   while another thread re-installs none). */
Unmetered::Unmetered() : saved_(ZVL_MemTap())
{
    if (saved_)
        ZVL_MemTapInstall(nullptr);
}

Unmetered::~Unmetered()
{
    if (saved_)
        ZVL_MemTapInstall(static_cast<ZVL_mem_tap *>(saved_));
}

std::uintptr_t Chip::mapped_at(unsigned bus) const
{
    for (const Window &w : windows_)
        if (w.bus == bus)
            return w.addr;
    return 0;
}

/* Only the register and board windows have models; any other address (chip
   memory included) is plain memory in the host's order. */
std::uint32_t Chip::dispatch_read(std::uintptr_t addr, unsigned width)
{
    for (const Window &w : reg_windows_)
        if (addr - w.addr < w.length)
            return window_read(w.bus, static_cast<std::uint32_t>(addr - w.addr), width);
    switch (width) {
    case 1:
        return *reinterpret_cast<volatile std::uint8_t *>(addr);
    case 2:
        return *reinterpret_cast<volatile std::uint16_t *>(addr);
    default:
        return *reinterpret_cast<volatile std::uint32_t *>(addr);
    }
}

void Chip::dispatch_write(std::uintptr_t addr, unsigned width, std::uint32_t value)
{
    for (const Window &w : reg_windows_)
        if (addr - w.addr < w.length) {
            window_write(w.bus, static_cast<std::uint32_t>(addr - w.addr), value, width);
            return;
        }
    switch (width) {
    case 1:
        *reinterpret_cast<volatile std::uint8_t *>(addr) = static_cast<std::uint8_t>(value);
        break;
    case 2:
        *reinterpret_cast<volatile std::uint16_t *>(addr) = static_cast<std::uint16_t>(value);
        break;
    default:
        *reinterpret_cast<volatile std::uint32_t *>(addr) = value;
        break;
    }
}

/* With the chip threaded no tap is installed (update_tap), so only the
   single-threaded access has one to set aside. */
std::uint32_t Chip::bus_read(std::uintptr_t addr, unsigned width)
{
    if (!threaded_) [[likely]] {
        Unmetered model;
        return dispatch_read(addr, width);
    }
    std::lock_guard<std::mutex> serial(bus_lock_);
    return dispatch_read(addr, width);
}

void Chip::bus_write(std::uintptr_t addr, unsigned width, std::uint32_t value)
{
    if (!threaded_) [[likely]] {
        Unmetered model;
        return dispatch_write(addr, width, value);
    }
    {
        std::lock_guard<std::mutex> serial(bus_lock_);
        dispatch_write(addr, width, value);
    }
    clock_moved_.notify_all(); /* a semaphore may have been let go */
}

void Chip::set_profiling(bool on) { profiled = on; }

void Chip::charge_access(std::uint64_t t0)
{
    model_ticks_ += host_ticks() - t0;
    ++model_accesses_;
}

std::uint8_t *Chip::memory(unsigned bus, std::uint32_t bus_address)
{
    kernel_->prepare();
    const std::uint32_t start = layout_.bus[bus].start;
    if (bus > HOST || bus_address < start || bus_address - start >= kernel_->view_size(bus))
        throw std::out_of_range("zsim: bus address outside the bus");
    return kernel_->view(bus) + (bus_address - start);
}

std::uint32_t Chip::mem32(unsigned bus, std::uint32_t bus_address) const
{
    Unmetered test;
    return zvl_be_load32(reinterpret_cast<std::uintptr_t>(const_cast<Chip *>(this)->memory(bus, bus_address)));
}

void Chip::set_mem32(unsigned bus, std::uint32_t bus_address, std::uint32_t value)
{
    Unmetered test;
    zvl_be_store32(reinterpret_cast<std::uintptr_t>(memory(bus, bus_address)), value);
}

std::uint64_t Chip::elapsed_us() const { return cycles() / (layout_.clock_hz / 1000000u); }

void Chip::advance_cycles(std::uint64_t n)
{
    std::uint64_t now = 0;
    {
        std::lock_guard<std::mutex> guard(clock_lock_);
        now = cycles_ += n;
    }
    /* Every counter read moves time: only the blocks that follow it are
       called (a block leaves the list at its first tick if it keeps the
       default one). */
    bool deaf = false;
    ++ticking_;
    for (std::size_t i = 0; i < tickers_.size(); i++) {
        tickers_[i]->tick(now);
        deaf = deaf || tickers_[i]->deaf_to_time();
    }
    /* A block's tick may move time itself: the list shrinks only in the
       outermost call. */
    if (--ticking_ == 0 && deaf)
        std::erase_if(tickers_, [](const Block *b) { return b->deaf_to_time(); });
}

void Chip::advance_us(std::uint64_t us) { advance_cycles(us * (layout_.clock_hz / 1000000u)); }

void Chip::slept_us(std::uint64_t us)
{
    if (!threaded_) {
        Unmetered model;
        advance_us(us);
        return;
    }
    /* The clock and the blocks' steps are the model's state: advanced under
       the bus lock like any access. A thread that sleeps while another thread
       of this process holds a hardware semaphore is waiting for that holder:
       its sleep ends when the holder lets go or when the clock, moved by the
       others, has passed its length, so its bounded wait counts the holder's
       time, not its own polls. A holder that does neither for kStuckHolder
       of real time is taken for stuck: sleeps move the clock again (and the
       waits end at their bounds) until a semaphore is let go. The sleeper
       then gives its processor away. */
    {
        std::unique_lock<std::mutex> serial(bus_lock_);
        const HwSemaphores &sem = block<HwSemaphores>();
        const std::uint64_t until = cycles() + us * (layout_.clock_hz / 1000000u);
        const auto waited_out = [&] { return !sem.held_by_another_thread() || cycles() >= until; };
        if (holder_stuck_ || waited_out()) {
            if (!sem.held_by_another_thread())
                holder_stuck_ = false;
            advance_us(us);
        } else if (!clock_moved_.wait_for(serial, kStuckHolder, waited_out)) {
            holder_stuck_ = true;
            advance_us(us);
        }
    }
    clock_moved_.notify_all();
    std::this_thread::yield();
}

int Chip::raise(int signo, std::uint32_t value)
{
    union sigval v;
    v.sival_int = static_cast<int>(value);
    return sigqueue(getpid(), signo, v);
}

void install_and_reset()
{
    Chip &chip = Chip::instance();
    os_install();
    chip.reset();
    os_set_sleep_hook([](unsigned us) { Chip::instance().slept_us(us); });
    ZVL_RegBusInstall(&sim_bus);
}

} // namespace zsim
