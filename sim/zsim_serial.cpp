// The firmware's side of the HDLC and Frame Relay channels: receive-disable
// commands and the stop of flow-mode-0 device entries.
#include "zsim_serial.h"

#include "zsim_ta.h"
#include "zsim_tgu.h"
#include "zsim_zmm.h"

namespace zsim {

namespace {

constexpr std::uint32_t kSerialTopMask = 0x7F000000u;      /* bits 30-24 (bit 31 is the engine's busy bit) */
constexpr std::uint32_t kSerialFlagsWord = 0x08;           /* FR entry: the word whose bit 15 confirms */
constexpr std::uint32_t kSerialControlWord = 0x04;         /* TCPT entry: the u16 at 6 is this word's low half */
constexpr std::uint32_t kSerialModeWord = 0x30;            /* TCPT entry: the u16 at 0x30 is this word's high half */
constexpr std::uint32_t kSerialRunning = 0x80u;            /* bit 7 of the u16 at 6 */
constexpr std::uint32_t kSerialStopRequest = 0x00800000u;  /* bit 7 of the u16 at 0x30 */

/* Multilink Frame Relay: the link DLCI drop, its RLPT tables and the
   receive word's confirmation; the channel flush request on the receive
   thread's FIFO and the RBNT's confirmation. */
constexpr std::uint32_t kMfrDropTop = 0x36000000u, kMfrTimerMask = 0x00F80000u, kMfrTdiTimer = 12u << 19;
constexpr unsigned kMfrRlptTdi = 103, kMfrRlptZmux = 167, kMfrRbnt = 104;
constexpr std::uint32_t kMfrEntry = 64, kMfrRxWord = 8, kMfrDropDone = 0x4u;
constexpr unsigned kMfrFlushZmm = 1, kMfrFlushFifo = 2;
constexpr std::uint32_t kMfrFlushMark = 0x00200000u, kMfrFlushIndex = 4, kMfrFlushWord = 16;
constexpr std::uint32_t kMfrRbntWord9 = 36, kMfrFlushDone = 1u << 13;

/* A responder that answers when its virtual time comes. */
bool live(const Responder &r) { return r.pending() && r.mode() != Responder::Mode::Never; }

} // namespace

/* No register window of its own: a block of size 0 that owns no offset. */
SerialChannels::SerialChannels(Chip &chip) : Block(chip, "serial channels", REGISTERS, 0, 0)
{
    chip.block<Tgu>().serve_commands([this](std::uint32_t command, std::uint32_t data) { serve(command, data); });
    chip.block<Zmm>().on_put([this](unsigned n, unsigned f, std::uint32_t element) {
        if (n == kMfrFlushZmm && f == kMfrFlushFifo)
            mfr_flush(n, element);
    });
}

void SerialChannels::reset()
{
    rx_disable_.reset();
    tcpt_stop_.reset();
    fr_rcpt_ = 0;
    tcpts_.clear();
    log_.clear();
    stop_pending_ = false;
    last_us_ = 0;
    mfr_ack_.reset();
    mfr_drops_.clear();
    mfr_flushes_.clear();
}

int SerialChannels::bus_of(std::uint32_t address) const
{
    const Layout &l = chip_.layout();
    for (unsigned bus = PARAMETER; bus <= HOST; bus++) {
        const BusLayout &b = l.bus[bus];
        if (b.present && address >= b.start && address - b.start < b.size)
            return static_cast<int>(bus);
    }
    return -1;
}

void SerialChannels::set_bits(std::uint32_t word, std::uint32_t bits)
{
    const int bus = bus_of(word);
    if (bus < 0)
        return;
    const auto b = static_cast<unsigned>(bus);
    chip_.set_mem32(b, word, chip_.mem32(b, word) | bits);
}

void SerialChannels::mfr_drop(std::uint32_t command, std::uint32_t data)
{
    mfr_drops_.push_back({command & 0x7FFFFFFFu, data});
    last_us_ = chip_.elapsed_us();
    const unsigned base = (command & kMfrTimerMask) == kMfrTdiTimer ? kMfrRlptTdi : kMfrRlptZmux;
    const std::uint32_t rlpt = chip_.block<ThreadArbiter>().base_reg(base) & ~7u;
    if (rlpt == 0)
        return;
    const std::uint32_t word = rlpt + (data >> 16) * kMfrEntry + kMfrRxWord;
    mfr_ack_.request([this, word] { set_bits(word, kMfrDropDone); });
}

void SerialChannels::mfr_flush(unsigned bus, std::uint32_t element)
{
    if (chip_.mem32(bus, element + kMfrFlushWord) != kMfrFlushMark)
        return;
    const std::uint32_t index = chip_.mem32(bus, element + kMfrFlushIndex);
    mfr_flushes_.push_back(index);
    last_us_ = chip_.elapsed_us();
    const std::uint32_t rbnt = chip_.block<ThreadArbiter>().base_reg(kMfrRbnt) & ~7u;
    if (rbnt == 0)
        return;
    const std::uint32_t word = rbnt + index * kMfrEntry + kMfrRbntWord9;
    mfr_ack_.request([this, word] {
        /* the receive thread has taken the request off its FIFO */
        std::uint32_t taken = 0;
        (void)chip_.block<Zmm>().take(kMfrFlushZmm, kMfrFlushFifo, taken);
        set_bits(word, kMfrFlushDone);
    });
}

void SerialChannels::serve(std::uint32_t command, std::uint32_t data)
{
    if ((command & kSerialTopMask) == kMfrDropTop)
        return mfr_drop(command, data);
    if ((command & kSerialTopMask) != kRxDisableTop)
        return;
    log_.push_back({command & 0x7FFFFFFFu, data});
    last_us_ = chip_.elapsed_us();
    const std::uint32_t index = data & 0xFFFFu;
    rx_disable_.request([this, index] { confirm(index); });
}

void SerialChannels::confirm(std::uint32_t index)
{
    const std::uint32_t word = fr_rcpt_ + index * kEntryBytes + kSerialFlagsWord;
    const int bus = fr_rcpt_ ? bus_of(word) : -1;
    if (bus < 0)
        return;
    const auto b = static_cast<unsigned>(bus);
    chip_.set_mem32(b, word, chip_.mem32(b, word) | kRxDisabled);
}

void SerialChannels::watch()
{
    if (stop_pending_)
        return;
    for (const Watched &w : tcpts_) {
        for (unsigned i = 0; i < w.entries; i++) {
            const std::uint32_t entry = w.address + i * kTcptBytes;
            const int bus = bus_of(entry);
            if (bus < 0)
                continue;
            const auto b = static_cast<unsigned>(bus);
            if (!(chip_.mem32(b, entry + kSerialModeWord) & kSerialStopRequest) ||
                !(chip_.mem32(b, entry + kSerialControlWord) & kSerialRunning))
                continue;
            stop_pending_ = true;
            last_us_ = chip_.elapsed_us();
            tcpt_stop_.request([this, b, entry] {
                chip_.set_mem32(b, entry + kSerialControlWord, chip_.mem32(b, entry + kSerialControlWord) & ~kSerialRunning);
                stop_pending_ = false;
            });
            return;
        }
    }
}

void SerialChannels::tick(std::uint64_t)
{
    /* Memory changes only when the driver runs: one look per tick does. */
    watch();
    if (!live(rx_disable_) && !live(tcpt_stop_) && !live(mfr_ack_))
        return;
    const std::uint64_t us = chip_.elapsed_us();
    for (; last_us_ < us; last_us_++) {
        bool stepped = false;
        for (Responder *r : {&rx_disable_, &tcpt_stop_, &mfr_ack_})
            if (live(*r)) {
                r->step();
                stepped = true;
            }
        if (!stepped)
            break;
    }
    last_us_ = us;
}

} // namespace zsim
