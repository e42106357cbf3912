/*
 * The firmware's side of bridge learning and aging, as a test stand-in: no
 * register block, it writes chip memory as the data path does.
 *
 *   learning rings (one per bridging system, found through the system's
 *   8-byte learning-table entry {ring start, mode}):
 *     learn(system, address)  fills the entry at the system's write position
 *         (MAC, VLAN word, bridge port, aggregation index; bit 2 for a
 *         special entry), sets bit 0 last and moves on along the ring's
 *         links; answers false and writes nothing when that entry is still
 *         valid (the host has not drained it: the ring is full).
 *   forwarding hashes (found through the MACLOOKUP word: bucket 0 | size code):
 *     seen(system, mac, vlan_word)  sets bit 0 of the entry that holds the
 *         key (bucket, level-2 slot, chain, as the data path looks it up),
 *         as a frame from that address does; false when there is none.
 *
 * Deterministic: the only state is each ring's write position.
 */
#ifndef ZSIM_LEARNING_H
#define ZSIM_LEARNING_H

#include <cstdint>
#include <map>

#include "zsim.h"

namespace zsim {

class Learning {
public:
    struct Address {
        std::uint8_t mac[6] = {};
        std::uint16_t vlan_word = 0;
        std::uint16_t bport = 0;       /* index of the port the address arrived on */
        std::uint16_t aggregation = 0; /* FIWT index (VLAN-aware systems) */
        bool special = false;          /* bit 2: an entry the host reports with action 255 */
    };

    explicit Learning(Chip &chip) : chip_(chip) {}

    /* The ring of `system`: the learning table lies at `table` on `bus`
       (the bus of virtual bus 18); the ring starts where the system's entry
       says, and so does the write position. */
    void attach_ring(unsigned system, unsigned bus, std::uint32_t table);
    bool learn(unsigned system, const Address &a);
    /* Entries written so far on a system's ring. */
    std::uint32_t learned(unsigned system) const;

    /* The forwarding hash of `system`: `word` is its MACLOOKUP word 0, the
       table on `bus` (the bus of virtual bus 21). */
    void attach_hash(unsigned system, unsigned bus, std::uint32_t word);
    bool seen(unsigned system, const std::uint8_t mac[6], std::uint16_t vlan_word);

private:
    struct Ring {
        unsigned bus = 0;
        std::uint32_t write = 0;
        std::uint32_t learned = 0;
    };
    struct Hash {
        unsigned bus = 0;
        std::uint32_t base = 0;
        std::uint32_t buckets = 0;
    };

    std::uint16_t mem16(unsigned bus, std::uint32_t address);
    void set_mem16(unsigned bus, std::uint32_t address, std::uint16_t value);

    Chip &chip_;
    std::map<unsigned, Ring> rings_;
    std::map<unsigned, Hash> hashes_;
};

} // namespace zsim

#endif
