/*
 * The firmware's release of multichannel TSAT entries (see zsim_mch.h).
 */
#include "zsim_mch.h"

#include "zsim_zmm.h"

namespace zsim {

namespace {
// Answers ZMM bit-set requests on TSAT words. The bit-set observer queues an answer in release_,
// the tick observer steps it, and released() then clears the word's bits and marks the entries
// that tx_entries() recorded for that bus and word.
constexpr unsigned kReleaseBit = 7;
constexpr std::uint32_t kReleasedBits = 0x87u, kFree = 0x80000000u, kEntryBytes = 64;
} // namespace

MchFirmware::MchFirmware(Chip &chip) : chip_(chip)
{
    Zmm &zmm = chip_.block<Zmm>();
    bit_token_ = zmm.on_bit_set([this](unsigned n, std::uint32_t word, unsigned bit) {
        if (bit != kReleaseBit)
            return;
        release_.request([this, n, word] { released(n, word); });
    });
    tick_token_ = zmm.on_tick([this] { release_.step(); });
}

MchFirmware::~MchFirmware()
{
    // Both observers capture this, so they are dropped before the object goes.
    Zmm &zmm = chip_.block<Zmm>();
    zmm.drop_observer(bit_token_);
    zmm.drop_observer(tick_token_);
}

void MchFirmware::released(unsigned bus, std::uint32_t word)
{
    releases_++;
    // A word of 0x187 becomes 0x100.
    chip_.set_mem32(bus, word, chip_.mem32(bus, word) & ~kReleasedBits);
    const auto f = frees_.find({bus, word});
    if (f == frees_.end())
        return;
    for (unsigned k = 0; k < f->second.second; k++) {
        const std::uint32_t e = f->second.first + k * kEntryBytes;
        chip_.set_mem32(bus, e, chip_.mem32(bus, e) | kFree);
    }
}

} // namespace zsim
