// The firmware's side of bridge learning and aging (see the header).
#include "zsim_learning.h"

namespace zsim {

namespace {

// These three share the first word of an entry: flag bits in the low four bits and, above them,
// the address of the next entry, which therefore has to be a multiple of 16.
constexpr std::uint32_t kValid = 0x1u;
constexpr std::uint32_t kSpecial = 0x4u;
constexpr std::uint32_t kAddress = 0xFFFFFFF0u;
// Values of the halfword at offset 14 of a hash entry. Anything above kLeads means that the entry
// holds a key itself.
constexpr std::uint16_t kEmpty = 0;
constexpr std::uint16_t kLeads = 1;

/* CRC-32 of the data path: polynomial 0x04C11DB7, MSB first, initial 0, no
   final inversion, bit by bit. */
std::uint32_t crc32(const std::uint8_t *bytes, int n)
{
    std::uint32_t crc = 0;
    for (int i = 0; i < n; i++) {
        crc ^= std::uint32_t{bytes[i]} << 24;
        for (int b = 0; b < 8; b++)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

} // namespace

std::uint16_t Learning::mem16(unsigned bus, std::uint32_t address)
{
    const std::uint8_t *p = chip_.memory(bus, address);
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

void Learning::set_mem16(unsigned bus, std::uint32_t address, std::uint16_t value)
{
    std::uint8_t *p = chip_.memory(bus, address);
    p[0] = static_cast<std::uint8_t>(value >> 8);
    p[1] = static_cast<std::uint8_t>(value);
}

// Attaching a system again replaces its ring, so the write position and the learned count start
// over.
void Learning::attach_ring(unsigned system, unsigned bus, std::uint32_t table)
{
    Ring r;
    r.bus = bus;
    r.write = chip_.mem32(bus, table + 8 * system) & kAddress;
    rings_[system] = r;
}

bool Learning::learn(unsigned system, const Address &a)
{
    Unmetered model;
    auto it = rings_.find(system);
    if (it == rings_.end())
        return false;
    Ring &r = it->second;
    // This one word carries both the valid bit and the link to the next entry, so it is kept for
    // the final write and the move.
    const std::uint32_t link = chip_.mem32(r.bus, r.write);
    if (link & kValid)
        return false;
    chip_.set_mem32(r.bus, r.write + 4,
                    (std::uint32_t{a.mac[0]} << 24) | (std::uint32_t{a.mac[1]} << 16) |
                        (std::uint32_t{a.mac[2]} << 8) | a.mac[3]);
    set_mem16(r.bus, r.write + 8, static_cast<std::uint16_t>((a.mac[4] << 8) | a.mac[5]));
    set_mem16(r.bus, r.write + 10, a.vlan_word);
    set_mem16(r.bus, r.write + 12, a.bport);
    set_mem16(r.bus, r.write + 14, a.aggregation);
    // Or-ing into the old word keeps the link, so the ring stays intact for the next round.
    chip_.set_mem32(r.bus, r.write, link | kValid | (a.special ? kSpecial : 0));
    r.write = link & kAddress;
    r.learned++;
    return true;
}

std::uint32_t Learning::learned(unsigned system) const
{
    auto it = rings_.find(system);
    return it == rings_.end() ? 0 : it->second.learned;
}

// Size code 3 gives 1 << (3 + 5) = 256 buckets; code 0 gives the minimum of 32.
void Learning::attach_hash(unsigned system, unsigned bus, std::uint32_t word)
{
    Hash h;
    h.bus = bus;
    h.base = word & kAddress;
    h.buckets = 1u << ((word & 0xFu) + 5);
    hashes_[system] = h;
}

bool Learning::seen(unsigned system, const std::uint8_t mac[6], std::uint16_t vlan_word)
{
    Unmetered model;
    auto it = hashes_.find(system);
    if (it == hashes_.end())
        return false;
    const Hash &h = it->second;
    const std::uint8_t key[8] = {mac[0], mac[1], mac[2], mac[3], mac[4], mac[5],
                                 static_cast<std::uint8_t>(vlan_word >> 8), static_cast<std::uint8_t>(vlan_word)};
    const std::uint32_t key0 = (std::uint32_t{mac[0]} << 24) | (std::uint32_t{mac[1]} << 16) |
                               (std::uint32_t{mac[2]} << 8) | mac[3];
    const std::uint16_t key1 = static_cast<std::uint16_t>((mac[4] << 8) | mac[5]);
    auto holds = [&](std::uint32_t e) {
        return mem16(h.bus, e + 14) > kLeads && chip_.mem32(h.bus, e + 4) == key0 && mem16(h.bus, e + 8) == key1 &&
               mem16(h.bus, e + 10) == vlan_word;
    };
    auto mark = [&](std::uint32_t e) {
        chip_.set_mem32(h.bus, e, chip_.mem32(h.bus, e) | kValid);
        return true;
    };
    // The bucket count is a power of two, so the mask picks the bucket: with 256 buckets a CRC
    // ending in 0xCD selects bucket 0xCD, 0xCD0 bytes above the base.
    std::uint32_t e = h.base + (crc32(key, 8) & (h.buckets - 1)) * 16;
    if (mem16(h.bus, e + 14) == kEmpty)
        return false;
    if (mem16(h.bus, e + 14) != kLeads)
        return holds(e) && mark(e);
    // The bucket leads to a level-2 table of eight entries, indexed by the low three bits of the
    // last MAC byte: 0x2B selects slot 3, at offset 48. An empty slot needs no test of its own,
    // because holds() rejects kEmpty.
    e = (chip_.mem32(h.bus, e) & kAddress) + (mac[5] & 7u) * 16;
    if (mem16(h.bus, e + 14) != kLeads)
        return holds(e) && mark(e);
    // Here the slot leads to a chain of full entries, which ends at a link whose address bits are
    // zero.
    for (std::uint32_t link = chip_.mem32(h.bus, e); (link & kAddress) != 0;) {
        const std::uint32_t node = link & kAddress;
        if (holds(node))
            return mark(node);
        link = chip_.mem32(h.bus, node);
    }
    return false;
}

} // namespace zsim
