// The firmware's header-compression units: the deletes of ROHC and IPHC
// compressors and decompressors and of header-compression aggregations,
// served on the TGU model's host-command engine, and decompression events.
#include "zsim_hc.h"

#include "zsim_event_queues.h"
#include "zsim_ta.h"
#include "zsim_tgu.h"

namespace zsim {

namespace {

constexpr std::uint32_t kHcTopMask = 0x7F000000u; /* bits 30-24 (bit 31 is the engine's busy bit) */
constexpr std::uint32_t kHcKindShift = 20;
constexpr std::uint32_t kHcKindMask = 0xFu;
constexpr std::uint32_t kHcIndexMask = 0xFFFFFu;
constexpr std::uint32_t kHcCompressorBytes = 256, kHcDecompressorBytes = 128;
constexpr std::uint32_t kHcFiwtEntry = 64, kHcFiwtControl = 8, kHcFiwtBlock = 52, kHcFiwtCounts = 56;
constexpr std::uint32_t kHcPseudoflowEntry = 16;
constexpr std::uint32_t kHcFiwtTypeMode = 24, kHcPdcpCode = 20;
constexpr std::uint32_t kHcBusCodeMask = 7u;

} // namespace

/* No register window of its own: a block of size 0 that owns no offset. */
HeaderCompression::HeaderCompression(Chip &chip) : Block(chip, "header compression", REGISTERS, 0, 0)
{
    chip.block<Tgu>().serve_commands([this](std::uint32_t command, std::uint32_t data) { serve(command, data); });
}

void HeaderCompression::reset()
{
    release_.reset();
    delete_.reset();
    pending_.clear();
    log_.clear();
    last_us_ = 0;
}

int HeaderCompression::bus_of(std::uint32_t address) const
{
    const Layout &l = chip_.layout();
    for (unsigned bus = PARAMETER; bus <= HOST; bus++) {
        const BusLayout &b = l.bus[bus];
        // Comparing the offset with the size needs no end address, so a window reaching the top of
        // the address range cannot wrap.
        if (b.present && address >= b.start && address - b.start < b.size)
            return static_cast<int>(bus);
    }
    return -1;
}

std::uint32_t HeaderCompression::table(unsigned reg) const
{
    // A register holding no address gives 0, which let_go and take_delete treat as no table and
    // leave memory alone.
    return chip_.block<ThreadArbiter>().base_reg(reg) & ~kHcBusCodeMask;
}

void HeaderCompression::serve(std::uint32_t command, std::uint32_t data)
{
    const std::uint32_t top = command & kHcTopMask;
    if (top != kRohc && top != kIphc && top != kDelete)
        return;
    if (top == kDelete && (command & (kHcKindMask << kHcKindShift)))
        return; /* a PDCP command (zsim_pdcp) */
    log_.push_back({command & 0x7FFFFFFFu, data});
    // tick returns early while nothing is pending and leaves last_us_ behind; without this line
    // the idle time would be played as steps of the new answer.
    last_us_ = chip_.elapsed_us();
    if (top == kDelete) {
        const std::uint32_t index = command & 0xFFFFFFu;
        delete_.request([this, index] { take_delete(index); });
        return;
    }
    // 0x7A100005 gives kind 1 and index 5, a compressor. Kinds other than 1 and 2 stay in the log
    // but start no answer.
    const std::uint32_t kind = (command >> kHcKindShift) & kHcKindMask, index = command & kHcIndexMask;
    if (kind != 1 && kind != 2)
        return;
    // The table address is fixed when the command arrives, whereas take_delete looks its table up
    // only when the answer falls due.
    const std::uint32_t base = table(kind == 1 ? kCompressors : kDecompressors);
    const std::uint32_t size = kind == 1 ? kHcCompressorBytes : kHcDecompressorBytes;
    Responder r = release_; /* each command counts on its own */
    r.request([this, base, size, index] { let_go(base, size, index); });
    if (r.pending())
        pending_.push_back(std::move(r));
}

void HeaderCompression::let_go(std::uint32_t table, std::uint32_t size, std::uint32_t index)
{
    // With a table at 0x10000, compressor 3 has its record at 0x10000 + 3 * 256 = 0x10300.
    const std::uint32_t record = table + index * size;
    const int bus = bus_of(record);
    // Without the zero test an unset table would give index * size, which may well lie in a
    // present bus.
    if (table == 0 || bus < 0)
        return;
    chip_.set_mem32(static_cast<unsigned>(bus), record, 0);
}

void HeaderCompression::take_delete(std::uint32_t index)
{
    const std::uint32_t fiwt = table(kFiwtBase);
    const std::uint32_t entry = fiwt + index * kHcFiwtEntry;
    const int bus = bus_of(entry);
    if (fiwt == 0 || bus < 0)
        return;
    const unsigned fb = static_cast<unsigned>(bus);
    // The type code is the word's top five bits; it is tested before the first write, so a PDCP
    // entry stays untouched.
    if ((chip_.mem32(fb, entry + kHcFiwtTypeMode) >> 27) == kHcPdcpCode)
        return; /* a PDCP aggregation's command 0 (zsim_pdcp) */
    // Set even when the pseudoflow block below proves unusable; the other control bits are kept.
    chip_.set_mem32(fb, entry + kHcFiwtControl, chip_.mem32(fb, entry + kHcFiwtControl) | kDeleted);
    const std::uint32_t block = chip_.mem32(fb, entry + kHcFiwtBlock);
    // The upper half is the last entry's number, not a count: 0x00030000 gives 3 and clears
    // entries 0 to 3. Above 15 none is cleared.
    const std::uint32_t last = chip_.mem32(fb, entry + kHcFiwtCounts) >> 16;
    const int block_bus = bus_of(block);
    if (block_bus < 0 || last >= 16)
        return;
    for (std::uint32_t k = 0; k <= last; k++)
        chip_.set_mem32(static_cast<unsigned>(block_bus), block + k * kHcPseudoflowEntry, 0);
}

void HeaderCompression::decompression_event(unsigned q, std::uint32_t group, std::uint32_t cid)
{
    chip_.block<EventQueues>().post(q, kEventClass << 24, (cid & 0xFFFFu) << 16 | (group & 0xFFFFu));
}

void HeaderCompression::tick(std::uint64_t)
{
    if (pending_.empty() && !delete_.pending())
        return; /* nothing to answer: virtual time is not read */
    const std::uint64_t us = chip_.elapsed_us();
    // One step per elapsed microsecond: going from 100 to 103 steps a responder three times,
    // unless it is answered sooner.
    for (; last_us_ < us; last_us_++) {
        if (delete_.pending())
            delete_.step();
        for (Responder &r : pending_)
            r.step();
        std::erase_if(pending_, [](const Responder &r) { return !r.pending(); });
        if (pending_.empty() && !delete_.pending()) {
            // Nothing is left to step, so the remaining time is skipped; the break bypasses the
            // loop's increment and leaves last_us_ exactly at us.
            last_us_ = us;
            break;
        }
    }
}

} // namespace zsim
