/*
 * The hardware policer block at 0x2800 (register-block id 30) and its
 * internal RAM of token-bucket entries.
 *
 *   0x2808  rate word
 *   0x280C  control word: a write commits {rate word, control word} into
 *           the internal entry named by the index register
 *   0x283C  index of the internal entry the next commit goes to
 *
 * Everything is plain storage too, so peek shows the last words written;
 * the internal RAM keeps one entry per index that was ever committed, and a
 * log of the commits in order. The chip's bucket state and counting are not
 * modelled: the statistics table lives in chip memory, where a test writes
 * counter words to stand for the chip's counting.
 *
 *     const zsim::Policers::Entry e = policers.entry(7);   // rate, control of policer 7
 *     policers.commits();                                  // {index, rate, control} in order
 */
#ifndef ZSIM_POLICER_H
#define ZSIM_POLICER_H

#include <cstdint>
#include <map>
#include <vector>

#include "zsim.h"

namespace zsim {

class Policers : public Block {
public:
    static constexpr std::uint32_t kBase = 0x2800;
    static constexpr std::uint32_t kSize = 0x40;
    static constexpr std::uint32_t kRate = 0x2808;
    static constexpr std::uint32_t kControl = 0x280C;
    static constexpr std::uint32_t kIndex = 0x283C;

    struct Entry {
        std::uint32_t rate = 0;
        std::uint32_t control = 0;
        bool operator==(const Entry &) const = default;
    };
    struct Commit {
        std::uint32_t index;
        Entry entry;
        bool operator==(const Commit &) const = default;
    };

    explicit Policers(Chip &chip);

    void write(std::uint32_t off, unsigned width, std::uint32_t value) override;
    void reset() override;

    /* ---- inspection ---- */
    /* The internal entry at an index ({0, 0} when never committed). */
    Entry entry(std::uint32_t index) const;
    const std::vector<Commit> &commits() const { return commits_; }
    std::size_t entries() const { return ram_.size(); }

private:
    std::map<std::uint32_t, Entry> ram_;
    std::vector<Commit> commits_;
};

} // namespace zsim

#endif
