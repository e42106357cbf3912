/*
 * The firmware's side of the interworking global statistics, as a test
 * stand-in: no register block, it writes chip memory as the data path does.
 *
 * The data path finds the SERST table (96 entries of 32 bytes) through
 * thread-arbiter base register 199 and keeps one entry per hardware serial
 * id: a frame it denies on a receive serial counts in the entry of that
 * serial's hardware id (the big-endian u16 at byte 26, wrapping at 16 bits).
 * Hardware ids from 96 on (the TDM serials' 96-126) have no entry: nothing
 * is counted for them.
 *
 *     zsim::IwGlobalStats fw(chip);
 *     fw.attach(bus_of_virtual_bus_11);   // after the commit wrote base 199
 *     fw.deny(hw_id, 3);                  // three frames denied on that serial
 */
#ifndef ZSIM_IW_STATS_H
#define ZSIM_IW_STATS_H

#include <cstdint>

#include "zsim.h"

namespace zsim {

class IwGlobalStats {
public:
    static constexpr unsigned kEntries = 96;
    static constexpr std::uint32_t kEntryBytes = 32;
    static constexpr std::uint32_t kDenied = 26; /* u16: denied frames */
    static constexpr unsigned kTaBase = 199;     /* thread-arbiter base register of the table */
    static constexpr std::uint32_t kBusCode = 7; /* its bits 2-0: the bus code */

    explicit IwGlobalStats(Chip &chip) : chip_(chip) {}

    /* The table lies on `bus` (the bus of virtual bus 11) at the address
       thread-arbiter base register 199 holds now. */
    void attach(unsigned bus);
    /* Counts `frames` denied frames on the serial of hardware id `hw_id`;
       false, counting nothing, when the id has no entry or nothing is
       attached. */
    bool deny(unsigned hw_id, unsigned frames = 1);

private:
    Chip &chip_;
    unsigned bus_ = 0;
    std::uint32_t table_ = 0;
};

} // namespace zsim

#endif
