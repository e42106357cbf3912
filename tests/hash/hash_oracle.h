// A lookup oracle for the interworking hash tables: it reads a table the way
// the firmware does, through the chip's bus addresses (bucket -> level-2
// block -> list), with a CRC of its own, and checks the structure's
// invariants. It shares no code with the driver's hash.
#ifndef HASH_ORACLE_H
#define HASH_ORACLE_H

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace oracle {

/* CRC-32, polynomial 0x04C11DB7, MSB first, initial 0, no final inversion,
   one bit at a time. */
inline std::uint32_t crc32(const std::uint8_t *bytes, int n)
{
    std::uint32_t crc = 0;
    for (int i = 0; i < n; i++) {
        crc ^= std::uint32_t{bytes[i]} << 24;
        for (int b = 0; b < 8; b++)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

/* A key as the firmware compares it: key0, key1, key2. */
struct Key {
    std::uint32_t key0 = 0;
    std::uint16_t key1 = 0;
    std::uint16_t key2 = 0;
    bool operator<(const Key &o) const { return std::tie(key0, key1, key2) < std::tie(o.key0, o.key1, o.key2); }
    bool operator==(const Key &o) const { return key0 == o.key0 && key1 == o.key1 && key2 == o.key2; }
};

inline Key mac_key(const std::uint8_t mac[6], std::uint16_t vlan_field)
{
    return Key{(std::uint32_t{mac[0]} << 24) | (std::uint32_t{mac[1]} << 16) | (std::uint32_t{mac[2]} << 8) | mac[3],
               static_cast<std::uint16_t>((mac[4] << 8) | mac[5]), vlan_field};
}

/* One stored entry as found. */
struct Found {
    std::uint32_t bus = 0; /* its bus address */
    Key key;
    std::uint16_t result = 0;
    std::uint16_t tag = 0;
    std::uint32_t flags = 0;
};

/* The reader of one table. kind 1: circuit tables (empty 0xFFFF, pointer
   0xFFFE, bare links, slot = key0 & 7, the hash skips key1); kinds 0 and 4:
   MAC tables (empty 0, pointer 1, flags in link bits 3-0, slot = key1 & 7). */
class Table {
public:
    using Bytes = std::function<const std::uint8_t *(std::uint32_t bus)>;

    Table(Bytes bytes, std::uint32_t table_bus, std::uint32_t buckets, unsigned kind)
        : bytes_(std::move(bytes)), table_(table_bus), buckets_(buckets), kind_(kind)
    {
    }

    std::uint32_t bucket_of(const Key &k) const
    {
        std::uint8_t b[8];
        const std::uint16_t half1 = kind_ == 1 ? 0 : k.key1;
        b[0] = k.key0 >> 24;
        b[1] = k.key0 >> 16;
        b[2] = k.key0 >> 8;
        b[3] = k.key0;
        b[4] = half1 >> 8;
        b[5] = half1;
        b[6] = k.key2 >> 8;
        b[7] = k.key2;
        return crc32(b, 8) & (buckets_ - 1);
    }
    unsigned slot_of(const Key &k) const { return (kind_ == 1 ? k.key0 : k.key1) & 7u; }

    std::uint32_t u32(std::uint32_t bus) const
    {
        const std::uint8_t *p = bytes_(bus);
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    }
    std::uint16_t u16(std::uint32_t bus) const
    {
        const std::uint8_t *p = bytes_(bus);
        return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
    }
    std::uint32_t link(std::uint32_t e) const { return u32(e); }
    std::uint32_t next(std::uint32_t e) const { return kind_ == 1 ? link(e) : link(e) & 0xFFFFFFF0u; }
    Key key(std::uint32_t e) const { return Key{u32(e + 4), u16(e + 8), u16(e + 10)}; }
    std::uint16_t tag(std::uint32_t e) const { return u16(e + 14); }
    bool empty(std::uint32_t e) const { return tag(e) == empty_tag(); }
    bool pointer(std::uint32_t e) const { return tag(e) == pointer_tag(); }
    std::uint16_t empty_tag() const { return kind_ == 1 ? 0xFFFF : 0; }
    std::uint16_t pointer_tag() const { return kind_ == 1 ? 0xFFFE : 1; }
    std::uint32_t bucket_bus(std::uint32_t b) const { return table_ + b * 16; }

    Found found(std::uint32_t e) const
    {
        return Found{e, key(e), u16(e + 12), tag(e), kind_ == 1 ? 0u : link(e) & 0xFu};
    }

    /* The firmware's look-up: bucket, then the key's slot, then its list. */
    bool lookup(const Key &k, Found *out = nullptr) const
    {
        const std::uint32_t b = bucket_bus(bucket_of(k));
        if (empty(b))
            return false;
        std::uint32_t at = b;
        if (pointer(b)) {
            at = next(b) + slot_of(k) * 16;
            if (empty(at))
                return false;
            if (pointer(at)) {
                for (std::uint32_t n = next(at); n != 0; n = next(n))
                    if (key(n) == k) {
                        if (out)
                            *out = found(n);
                        return true;
                    }
                return false;
            }
        }
        if (!(key(at) == k))
            return false;
        if (out)
            *out = found(at);
        return true;
    }

    /* Every stored entry, after checking the structure; problems are listed
       in *errors (empty when the table is sound). Parked circuit entries
       (value 0xFFFF below level 1) are skipped. */
    std::vector<Found> walk(std::vector<std::string> *errors) const
    {
        std::vector<Found> all;
        std::set<Key> seen;
        auto fail = [&](const std::string &what, std::uint32_t where) {
            std::ostringstream s;
            s << what << " at 0x" << std::hex << where;
            errors->push_back(s.str());
        };
        auto stored = [&](std::uint32_t e, std::uint32_t bucket, int slot) {
            const Found f = found(e);
            if (bucket_of(f.key) != bucket)
                fail("entry in the wrong bucket", e);
            if (slot >= 0 && static_cast<int>(slot_of(f.key)) != slot)
                fail("entry in the wrong slot", e);
            if (!seen.insert(f.key).second)
                fail("key stored twice", e);
            all.push_back(f);
        };
        for (std::uint32_t i = 0; i < buckets_; i++) {
            const std::uint32_t b = bucket_bus(i);
            if (empty(b))
                continue;
            if (!pointer(b)) {
                if (kind_ != 1 && (link(b) & 0xFFFFFFF0u) != 0)
                    fail("stored bucket with a link", b);
                stored(b, i, -1);
                continue;
            }
            if ((link(b) & 0xFu) != 0)
                fail("pointer bucket with flags", b);
            const std::uint32_t block = next(b);
            unsigned below = 0, occupied = 0;
            for (unsigned s = 0; s < 8; s++) {
                const std::uint32_t e = block + s * 16;
                if (empty(e)) {
                    /* A parked circuit entry still counts. */
                    if (kind_ == 1 && u32(e + 4) != 0) {
                        occupied |= 1u << s;
                        below++;
                    }
                    continue;
                }
                occupied |= 1u << s;
                if (!pointer(e)) {
                    below++;
                    stored(e, i, s);
                    continue;
                }
                unsigned nodes = 0;
                for (std::uint32_t n = next(e); n != 0 && nodes <= 1024; n = next(n)) {
                    nodes++;
                    if (!empty(n))
                        stored(n, i, s);
                }
                if (nodes < 2)
                    fail("list of fewer than two nodes", e);
                if (u16(e + 8) != nodes)
                    fail("list count differs from its nodes", e);
                below += nodes;
            }
            if ((u32(b + 4) & 0xFFu) != occupied)
                fail("occupancy mask differs from the slots", b);
            if (u16(b + 8) != below)
                fail("bucket count differs from the keys below it", b);
            if (below < 2)
                fail("pointer bucket with fewer than two keys", b);
        }
        return all;
    }

private:
    Bytes bytes_;
    std::uint32_t table_;
    std::uint32_t buckets_;
    unsigned kind_;
};

} // namespace oracle

#endif
