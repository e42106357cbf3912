/*
 * The firmware's side of a multichannel device's disable: the host clears
 * word 12 of a TSAT entry and sets bit 7 of its word 8 with a ZMM bit-set
 * command; the firmware, once its thread has let the entry go, clears bits
 * 7, 2, 1 and 0 of that word and frees the channel's transmit-area entries
 * (bit 31 of each entry's first word).
 *
 *   MchFirmware fw(chip);
 *   fw.tx_entries(bus, tsat + 8, area_bus, 4);   // what a release of that word frees
 *   fw.release().answer_after(3);                // or answer_now() (default), never()
 *   ... ZV_DeviceDisable ...
 *   fw.releases()                                // releases seen
 *
 * A step is one advance of virtual time (the driver's 1-microsecond polls).
 * Only bit 7 set on a word is a release; the model watches every word.
 */
#ifndef ZSIM_MCH_H
#define ZSIM_MCH_H

#include <cstdint>
#include <map>
#include <utility>

#include "zsim.h"

namespace zsim {

class MchFirmware {
public:
    explicit MchFirmware(Chip &chip);
    ~MchFirmware();
    MchFirmware(const MchFirmware &) = delete;
    MchFirmware &operator=(const MchFirmware &) = delete;

    /* The transmit-area entries (count 64-byte entries from `first`) a
       release of the TSAT word at `word` of memory bus `bus` frees. */
    void tx_entries(unsigned bus, std::uint32_t word, std::uint32_t first, unsigned count)
    {
        frees_[{bus, word}] = {first, count};
    }
    Responder &release() { return release_; }
    unsigned releases() const { return releases_; }

private:
    void released(unsigned bus, std::uint32_t word);

    Chip &chip_;
    Responder release_;
    unsigned releases_ = 0;
    unsigned bit_token_ = 0, tick_token_ = 0;
    std::map<std::pair<unsigned, std::uint32_t>, std::pair<std::uint32_t, unsigned>> frees_;
};

} // namespace zsim

#endif
