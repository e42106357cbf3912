// The general-purpose software hash the hash benchmarks set beside their own
// passes (std::unordered_map, buckets reserved for every key up front), in
// the two forms they need: keys of eight bytes taken as one word, holding
// what a forwarding entry stores beside its key, and keys of a fixed number
// of bytes with a general hash of them, holding a data word. The driver's
// benchmarks and the peer program use the same two, so that their figures
// are set beside one reference.
#ifndef ZDRV_BENCH_REFERENCE_H
#define ZDRV_BENCH_REFERENCE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace benchref {

/* Keys of eight bytes, as one word. `Record` has result, tag and link
   fields (what an entry stores beside its key); `word_of` gives its key. */
template <class Record, std::uint64_t (*word_of)(const Record &)>
class WordReference {
public:
    explicit WordReference(std::size_t n) { map_.reserve(n); }

    /* Insert or update, as the driver's insert mode: true when every key was new. */
    bool insert_all(const std::vector<Record> &keys)
    {
        bool fresh = true;
        for (const auto &k : keys)
            fresh &= map_.insert_or_assign(word_of(k), Stored{k.result, k.tag, k.link}).second;
        return fresh;
    }
    std::size_t find_all(const std::vector<Record> &keys) const
    {
        std::size_t hits = 0;
        for (const auto &k : keys)
            hits += map_.find(word_of(k)) != map_.end();
        return hits;
    }
    bool remove_all(const std::vector<Record> &keys)
    {
        bool ok = true;
        for (const auto &k : keys)
            ok &= map_.erase(word_of(k)) == 1;
        return ok;
    }
    /* Empty again, its buckets kept. */
    void clear() { map_.clear(); }

private:
    struct Stored {
        std::uint16_t result;
        std::uint16_t tag;
        std::uint32_t flags;
    };
    std::unordered_map<std::uint64_t, Stored> map_;
};

/* Keys of `Bytes` bytes, packed one after another in a byte vector; each
   holds a data word made from its position. */
template <std::size_t Bytes>
class BytesReference {
public:
    using Key = std::array<std::uint8_t, Bytes>;
    struct Hash {
        std::size_t operator()(const Key &k) const
        {
            return std::hash<std::string_view>{}(
                std::string_view(reinterpret_cast<const char *>(k.data()), k.size()));
        }
    };

    explicit BytesReference(std::size_t n) { map_.reserve(n); }

    static Key key_at(const std::vector<std::uint8_t> &keys, std::size_t i)
    {
        Key k;
        std::memcpy(k.data(), &keys[i], Bytes);
        return k;
    }
    bool insert_all(const std::vector<std::uint8_t> &keys)
    {
        bool ok = true;
        for (std::size_t i = 0; i < keys.size(); i += Bytes) {
            const auto data = static_cast<std::uint32_t>(0x12340000u | (i / Bytes & 0xFFFF));
            ok &= map_.emplace(key_at(keys, i), data).second;
        }
        return ok;
    }
    std::size_t find_all(const std::vector<std::uint8_t> &keys) const
    {
        std::size_t hits = 0;
        for (std::size_t i = 0; i < keys.size(); i += Bytes)
            hits += map_.find(key_at(keys, i)) != map_.end();
        return hits;
    }
    bool remove_all(const std::vector<std::uint8_t> &keys)
    {
        bool ok = true;
        for (std::size_t i = 0; i < keys.size(); i += Bytes)
            ok &= map_.erase(key_at(keys, i)) == 1;
        return ok;
    }

private:
    std::unordered_map<Key, std::uint32_t, Hash> map_;
};

} // namespace benchref

#endif
