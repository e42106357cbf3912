/*
 * The firmware's answer to a transparent channel's disable request (see
 * zsim_trans.h).
 */
#include "zsim_trans.h"

#include "zsim_zmm.h"

namespace zsim {

namespace {
/* transmit entries: bit 7 of word 2; PWE3 receive entries: bit 31 of word 0 */
constexpr unsigned kRequestBit = 7, kRxRequestBit = 31;
} // namespace

TransFirmware::TransFirmware(Chip &chip) : chip_(chip)
{
    Zmm &zmm = chip_.block<Zmm>();
    bit_token_ = zmm.on_bit_set([this](unsigned n, std::uint32_t word, unsigned bit) {
        if (bit != kRequestBit && bit != kRxRequestBit)
            return;
        release_.request([this, n, word, bit] {
            releases_++;
            chip_.set_mem32(n, word, chip_.mem32(n, word) & ~(1u << bit));
        });
    });
    tick_token_ = zmm.on_tick([this] { release_.step(); });
}

TransFirmware::~TransFirmware()
{
    Zmm &zmm = chip_.block<Zmm>();
    zmm.drop_observer(bit_token_);
    zmm.drop_observer(tick_token_);
}

} // namespace zsim
