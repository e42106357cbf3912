// The ZMM model: host commands, FIFO queues in chip memory, TRS images.
#include "zsim_zmm.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "zvl_access.h"

namespace zsim {

namespace {

/* Fields of the command word. */
constexpr std::uint32_t opcode(std::uint32_t cmd) { return (cmd >> 27) & 0xF; }
// Six bits give 0 to 63, matching kFifos and kTrsCount, so execute() can index with it unchecked.
constexpr unsigned number6(std::uint32_t cmd) { return (cmd >> 20) & 0x3F; } /* FIFO, TRS, bit */
// These are the upper four bits of the number6 field; group 3 stands for FIFOs 12 to 15.
constexpr unsigned group4(std::uint32_t cmd) { return (cmd >> 22) & 0xF; }
// Bit 21 also belongs to the number6 field, so it has this meaning only for the two counting
// commands.
constexpr bool wide(std::uint32_t cmd) { return (cmd >> 21) & 1; } /* increment/decrement: 32-bit */

// The opcode field has four bits; values 11 to 15 reach the default case of execute().
enum Opcode : std::uint32_t {
    kIncrement = 0,
    kDecrement = 1,
    kBitSet = 2,
    kBitClear = 3,
    kAnd = 4,
    kSwap = 5,
    kGroupGet = 6,
    kGet = 7,
    kPut = 8,
    kTrsWrite = 9,
    kTrsRead = 10,
};

std::uintptr_t at(std::uint8_t *p) { return reinterpret_cast<std::uintptr_t>(p); }

} // namespace

Zmm::Zmm(Chip &chip) : Block(chip, "zmm", REGISTERS, kBase, kZmms * kStride), trs_(kTrsCount * kTrsBytes) { reset(); }

// Replacing State also drops the forced flags and the poll and command counts. The constructor
// calls this too, so that previous starts out as never.
void Zmm::reset()
{
    for (State &s : zmm_) {
        s = State{};
        s.previous.never(); /* another host's command runs until a test says otherwise */
    }
    std::fill(trs_.begin(), trs_.end(), 0);
    bad_addresses_ = 0;
}

void Zmm::busy_before(unsigned n)
{
    // The bit must be set before the request: a responder that answers at once clears it inside
    // request(), and setting it afterwards would leave the register busy. set_reg() goes around
    // write(), so no command is counted or executed.
    set_reg(n, kCommand, reg(n, kCommand) | kBusy);
    zmm_.at(n).previous.request([this, n] { set_reg(n, kCommand, reg(n, kCommand) & ~kBusy); });
}

std::uint32_t Zmm::read(std::uint32_t off, unsigned width)
{
    // Fetched before the responders step, so the poll that completes a command still shows busy
    // and the next one shows the result.
    const std::uint32_t value = Block::read(off, width);
    const unsigned n = off / kStride;
    // The mask lets narrower reads inside the command word count as polls too.
    if (((off % kStride) & ~3u) == kCommand && (reg(n, kCommand) & kBusy)) {
        State &s = zmm_[n];
        ++s.busy_polls;
        s.previous.step();
        s.completion.step();
    }
    return value;
}

void Zmm::write(std::uint32_t off, unsigned width, std::uint32_t value)
{
    // The command may execute within this call and is read back from the register, so it has to be
    // stored first. For the same reason the data and address registers must be written before the
    // command.
    Block::write(off, width, value);
    const unsigned n = off / kStride;
    if (off % kStride == kCommand && width == 4 && (value & kBusy)) {
        chip_.count_host_command();
        zmm_[n].completion.request([this, n] { execute(n); });
    }
}

// Looks up only the first and last byte, so length must be at least 1. An address off the bus is
// counted and gives null.
std::uint8_t *Zmm::memory(unsigned n, std::uint32_t address, std::uint32_t length)
{
    try {
        std::uint8_t *first = chip_.memory(n, address);
        chip_.memory(n, address + length - 1);
        return first;
    } catch (const std::out_of_range &) {
        ++bad_addresses_;
        return nullptr;
    }
}

void Zmm::update_flags(unsigned n, unsigned f)
{
    const std::uint32_t count = fifo_reg(n, kCounter, f);
    // FIFO 37 is bit 5 of the second flag word (r = 4). With a maximum of 0, an empty FIFO shows
    // both empty and full.
    const std::uint32_t r = 4 * (f >> 5), bit = 1u << (f & 31);
    std::uint32_t fer = reg(n, kFer + r), ffr = reg(n, kFfr + r);
    fer = count == 0 ? fer | bit : fer & ~bit;
    ffr = count >= fifo_reg(n, kMax, f) ? ffr | bit : ffr & ~bit;
    set_reg(n, kFer + r, fer);
    set_reg(n, kFfr + r, ffr);
}

std::uint32_t Zmm::put(unsigned n, unsigned f, std::uint32_t element)
{
    const std::uint32_t count = fifo_reg(n, kCounter, f);
    if (zmm_[n].forced_full[f] || count >= fifo_reg(n, kMax, f))
        return kResultFullOrEmpty;
    // Checked before anything changes, so a bad element leaves the queue as it was.
    if (!memory(n, element, 4))
        return kResultBadAddress;
    // An empty queue has no tail to link from, so the element becomes the start.
    if (count == 0) {
        set_fifo_reg(n, kStart, f, element);
    } else {
        std::uint8_t *tail = memory(n, fifo_reg(n, kEnd, f), 4);
        if (!tail)
            return kResultBadAddress;
        zvl_be_store32(at(tail), element);
    }
    set_fifo_reg(n, kEnd, f, element);
    set_fifo_reg(n, kCounter, f, count + 1);
    update_flags(n, f);
    return 0;
}

// On a bad head address element is already overwritten, though the queue is unchanged.
std::uint32_t Zmm::get(unsigned n, unsigned f, std::uint32_t &element, std::uint32_t &count)
{
    count = fifo_reg(n, kCounter, f);
    if (zmm_[n].forced_empty[f] || count == 0)
        return kResultFullOrEmpty;
    element = fifo_reg(n, kStart, f);
    std::uint8_t *head = memory(n, element, 4);
    if (!head)
        return kResultBadAddress;
    const std::uint32_t left = count - 1;
    // The last element's word 0 is not followed, because put() never sets it and it may hold
    // anything.
    set_fifo_reg(n, kStart, f, left ? zvl_be_load32(at(head)) : 0);
    if (!left)
        set_fifo_reg(n, kEnd, f, 0);
    set_fifo_reg(n, kCounter, f, left);
    update_flags(n, f);
    return 0;
}

void Zmm::execute(unsigned n)
{
    const std::uint32_t cmd = reg(n, kCommand);
    // The cases work on these copies, which go back to the registers at the end; a case that
    // leaves one alone keeps its register value.
    std::uint32_t data = reg(n, kData), address = reg(n, kAddress), result = 0;
    ++zmm_[n].executed;

    switch (opcode(cmd)) {
    case kPut:
        result = put(n, number6(cmd), address);
        break;
    case kGet: {
        std::uint32_t element = 0, count = 0;
        result = get(n, number6(cmd), element, count);
        if (result == 0)
            address = element, data = count;
        break;
    }
    case kGroupGet: {
        result = kResultFullOrEmpty;
        // Starting from the empty result lets the loop run, and it goes on only past empty FIFOs;
        // a success or a bad address ends it.
        for (unsigned f = 4 * group4(cmd); f < 4 * group4(cmd) + 4 && result == kResultFullOrEmpty; f++) {
            std::uint32_t element = 0, count = 0;
            result = get(n, f, element, count);
            if (result == 0)
                address = element, data = count;
        }
        break;
    }
    case kTrsWrite:
    case kTrsRead: {
        std::uint8_t *p = memory(n, address, kTrsBytes);
        std::uint8_t *trs = &trs_[number6(cmd) * kTrsBytes];
        if (!p)
            result = kResultBadAddress;
        else if (opcode(cmd) == kTrsWrite)
            std::memcpy(trs, p, kTrsBytes);
        else
            std::memcpy(p, trs, kTrsBytes);
        break;
    }
    case kBitSet:
    case kBitClear: {
        const unsigned b = number6(cmd);
        // The double word is big-endian: bit 40 is bit 8 of the word at the address, bit 5 is bit
        // 5 of the word 4 bytes on.
        std::uint8_t *p = memory(n, (address & ~7u) + (b >= 32 ? 0 : 4), 4);
        if (!p) {
            result = kResultBadAddress;
            break;
        }
        const std::uint32_t mask = 1u << (b & 31), old = zvl_be_load32(at(p));
        zvl_be_store32(at(p), opcode(cmd) == kBitSet ? old | mask : old & ~mask);
        if (opcode(cmd) == kBitSet) {
            const std::uint32_t word = (address & ~7u) + (b >= 32 ? 0 : 4);
            // Only queued here; the observers are called once the registers hold the result.
            set_word_events_.push_back({word, b & 31});
        }
        break;
    }
    case kAnd:
    case kSwap: {
        std::uint8_t *p = memory(n, address & ~3u, 4);
        if (!p) {
            result = kResultBadAddress;
            break;
        }
        const std::uint32_t old = zvl_be_load32(at(p));
        zvl_be_store32(at(p), opcode(cmd) == kAnd ? old & data : data);
        data = old;
        break;
    }
    case kIncrement:
    case kDecrement: {
        // Adding 0xFFFFFFFF subtracts 1 modulo 2^32. In the 16-bit form the cast keeps the low
        // half, so 0 decrements to 0xFFFF.
        const std::uint32_t delta = opcode(cmd) == kIncrement ? 1u : 0xFFFFFFFFu;
        if (wide(cmd)) {
            std::uint8_t *p = memory(n, address & ~3u, 4);
            if (!p) {
                result = kResultBadAddress;
                break;
            }
            data = zvl_be_load32(at(p));
            zvl_be_store32(at(p), data + delta);
        } else {
            std::uint8_t *p = memory(n, address & ~1u, 2);
            if (!p) {
                result = kResultBadAddress;
                break;
            }
            data = zvl_be_load16(at(p));
            zvl_be_store16(at(p), static_cast<std::uint16_t>(data + delta));
        }
        break;
    }
    default:
        break; /* not a command this chip knows: completes without effect */
    }

    set_reg(n, kData, data);
    set_reg(n, kAddress, address);
    // Clears busy and the old result bits, keeping the rest of the command. This comes before the
    // observers, so they find the command finished.
    set_reg(n, kCommand, (cmd & ~(kBusy | 3u)) | result);
    if (opcode(cmd) == kPut && result == 0)
        for (std::size_t i = 0; i < observers_.size(); i++) /* an observer may drop itself */
            observers_[i].second(n, number6(cmd), address);
    // Moved to a local so that a bit-set command issued by an observer fills a fresh list instead
    // of the one being walked.
    const auto events = std::move(set_word_events_);
    set_word_events_.clear();
    for (const auto &[word, bit] : events)
        for (std::size_t i = 0; i < bit_observers_.size(); i++)
            bit_observers_[i].second(n, word, bit);
}

void Zmm::tick(std::uint64_t)
{
    // The size is read again on each pass, so an observer added by a callback is also called in
    // this tick.
    for (std::size_t i = 0; i < tick_observers_.size(); i++)
        tick_observers_[i].second();
}

std::vector<std::uint32_t> Zmm::elements(unsigned n, unsigned f)
{
    std::vector<std::uint32_t> r;
    std::uint32_t e = fifo_reg(n, kStart, f);
    /* A counter beyond what memory could hold is followed no further. */
    for (std::uint32_t k = std::min<std::uint32_t>(fifo_reg(n, kCounter, f), 1u << 20); k > 0; k--) {
        r.push_back(e);
        // A link off the bus ends the list after its address has been added, and raises
        // bad_addresses().
        std::uint8_t *p = memory(n, e, 4);
        if (!p)
            break;
        e = zvl_be_load32(at(p));
    }
    return r;
}

// i runs from 0 to 255; at() checks only the whole TRS memory, so 256 would land in the next TRS.
std::uint32_t Zmm::trs_word(unsigned t, unsigned i) const
{
    return zvl_be_load32(reinterpret_cast<std::uintptr_t>(&trs_.at(t * kTrsBytes + 4 * i)));
}

void Zmm::set_trs_word(unsigned t, unsigned i, std::uint32_t value)
{
    zvl_be_store32(reinterpret_cast<std::uintptr_t>(&trs_.at(t * kTrsBytes + 4 * i)), value);
}

} // namespace zsim
