/*
 * The firmware's side of a transparent channel's disable: the host sets bit
 * 7 (the disable request) of word 2 of the channel's 16-byte entry (a PWE3
 * receive channel: bit 31 of word 0) with a ZMM bit-set command; the
 * firmware, once it has let the channel go, clears that bit alone (the
 * word's other bits are the channel's).
 *
 *   TransFirmware fw(chip);
 *   fw.release().answer_after(3);   // or answer_now() (default), never()
 *   ... ZV_ChannelDisable ...
 *   fw.releases()                   // requests answered
 *
 * A step is one advance of virtual time.
 */
#ifndef ZSIM_TRANS_H
#define ZSIM_TRANS_H

#include <cstdint>

#include "zsim.h"

namespace zsim {

class TransFirmware {
public:
    explicit TransFirmware(Chip &chip);
    ~TransFirmware();
    TransFirmware(const TransFirmware &) = delete;
    TransFirmware &operator=(const TransFirmware &) = delete;

    Responder &release() { return release_; }
    unsigned releases() const { return releases_; }

private:
    Chip &chip_;
    Responder release_;
    unsigned releases_ = 0;
    unsigned bit_token_ = 0, tick_token_ = 0;
};

} // namespace zsim

#endif
