/*
 * Builder of stand-in firmware images and program-counter tables.
 *
 * The real data-path software is opaque to the driver; what the driver reads
 * of it is only its framing, and that is what this builder writes:
 *
 *   image   = section* end-marker
 *   section = { u32 load address, u32 n, n data words }   (n >= 1)
 *   end     = { u32 0, u32 0 }                            (a header with n = 0)
 *
 * Every word is stored big-endian in the byte array, on every host, exactly as
 * the engines' code memory holds it. The section loaded at address 0 carries
 * the identity block: data word 0 is the version word, data words 1-8 the
 * 256-bit feature bitmap (feature f = bit f % 32 of bitmap word f / 32, bit 0
 * least significant).
 *
 * The program-counter table is an array of host-order u16 entry points indexed
 * by entry-point id and ended by 0xFFFF; entry 0 means "no such entry point".
 *
 * Nothing here interprets instructions: code words are whatever the caller
 * puts in a section (the stand-in uses the pad word throughout).
 *
 * Usage (tests):
 *     auto b = zvdps::ImageBuilder().version(0x1234).feature(66).entry(34, 0x40);
 *     std::vector<ZV_U8> image = b.image();
 *     std::vector<ZV_U16> pcs = b.pc_table();
 *
 * Invariants:
 *  1. image() always ends with the end marker, and no section it writes has a
 *     zero word count (a zero count would end the image early).
 *  2. The identity section, when present, sits at the position chosen with
 *     identity_position() among the other sections (default: first).
 *  3. pc_table() has exactly (highest id set + 1) entries before 0xFFFF; ids
 *     not set are 0.
 */
#ifndef DPS_IMAGE_BUILDER_H
#define DPS_IMAGE_BUILDER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "zv_types.h"

namespace zvdps {

constexpr ZV_U32 kFeatureWords = 8;            /* 256 feature bits */
constexpr ZV_U32 kIdentityWords = 1 + kFeatureWords;
constexpr ZV_U16 kPcEnd = 0xFFFF;              /* program-counter table terminator */
constexpr ZV_U32 kPadWord = 0x60400000;        /* the filler word of code memory */

struct Section {
    ZV_U32 address;
    std::vector<ZV_U32> words;
};

/* Big-endian byte form of a list of words. */
inline std::vector<ZV_U8> to_bytes(const std::vector<ZV_U32> &words)
{
    std::vector<ZV_U8> out;
    out.reserve(words.size() * 4);
    for (ZV_U32 w : words) {
        out.push_back(static_cast<ZV_U8>(w >> 24));
        out.push_back(static_cast<ZV_U8>(w >> 16));
        out.push_back(static_cast<ZV_U8>(w >> 8));
        out.push_back(static_cast<ZV_U8>(w));
    }
    return out;
}

class ImageBuilder {
public:
    /* The version word (data word 0 of the identity section). */
    ImageBuilder &version(ZV_U32 v)
    {
        version_ = v;
        return *this;
    }

    /* Offer (or withdraw) feature f, 0-255. */
    ImageBuilder &feature(unsigned f, bool on = true)
    {
        if (f >= 32 * kFeatureWords)
            throw std::out_of_range("feature number above 255");
        ZV_U32 bit = 1u << (f % 32);
        bitmap_[f / 32] = on ? (bitmap_[f / 32] | bit) : (bitmap_[f / 32] & ~bit);
        return *this;
    }

    ImageBuilder &all_features()
    {
        bitmap_.fill(0xFFFFFFFFu);
        return *this;
    }

    ImageBuilder &bitmap_word(unsigned i, ZV_U32 v)
    {
        bitmap_.at(i) = v;
        return *this;
    }

    /* Code words that follow the identity block in the identity section. */
    ImageBuilder &identity_code(std::vector<ZV_U32> words)
    {
        identity_code_ = std::move(words);
        return *this;
    }

    /* Leave the identity section out: an image without a section at address 0. */
    ImageBuilder &without_identity()
    {
        identity_ = false;
        return *this;
    }

    /* Put the identity section after the first k other sections. */
    ImageBuilder &identity_position(std::size_t k)
    {
        identity_pos_ = k;
        return *this;
    }

    /* Another section; sections keep the order in which they are added. */
    ImageBuilder &section(ZV_U32 address, std::vector<ZV_U32> words)
    {
        if (words.empty())
            throw std::invalid_argument("a section has at least one data word");
        sections_.push_back({address, std::move(words)});
        return *this;
    }

    /* Entry point of id (0 marks the id as absent). */
    ImageBuilder &entry(unsigned id, ZV_U16 pc)
    {
        if (pc == kPcEnd)
            throw std::invalid_argument("0xFFFF ends the table");
        if (id >= pcs_.size())
            pcs_.resize(id + 1, 0);
        pcs_[id] = pc;
        return *this;
    }

    ZV_U32 version_word() const { return version_; }
    const std::array<ZV_U32, kFeatureWords> &bitmap() const { return bitmap_; }

    /* The identity section: version, bitmap, then the identity code. */
    Section identity_section() const
    {
        Section s{0, {version_}};
        s.words.insert(s.words.end(), bitmap_.begin(), bitmap_.end());
        s.words.insert(s.words.end(), identity_code_.begin(), identity_code_.end());
        return s;
    }

    /* Sections in image order. */
    std::vector<Section> sections() const
    {
        std::vector<Section> all;
        for (std::size_t i = 0; i <= sections_.size(); ++i) {
            if (identity_ && i == identity_pos_)
                all.push_back(identity_section());
            if (i < sections_.size())
                all.push_back(sections_[i]);
        }
        if (identity_ && identity_pos_ > sections_.size())
            all.push_back(identity_section());
        return all;
    }

    /* The image as words: headers, data, end marker. */
    std::vector<ZV_U32> words() const
    {
        std::vector<ZV_U32> out;
        for (const Section &s : sections()) {
            out.push_back(s.address);
            out.push_back(static_cast<ZV_U32>(s.words.size()));
            out.insert(out.end(), s.words.begin(), s.words.end());
        }
        out.push_back(0);
        out.push_back(0);
        return out;
    }

    /* The image as the byte array handed to the driver. */
    std::vector<ZV_U8> image() const { return to_bytes(words()); }

    /* The program-counter table, terminator included. */
    std::vector<ZV_U16> pc_table() const
    {
        std::vector<ZV_U16> t = pcs_;
        t.push_back(kPcEnd);
        return t;
    }

private:
    ZV_U32 version_ = 0;
    std::array<ZV_U32, kFeatureWords> bitmap_{};
    std::vector<ZV_U32> identity_code_;
    bool identity_ = true;
    std::size_t identity_pos_ = 0;
    std::vector<Section> sections_;
    std::vector<ZV_U16> pcs_;
};

/*
 * The stand-in that the test programs link (dps_ProgramImage and
 * dps_PC_Table_Init): one section at address 0 holding
 *   word 0        version: firmware build 1 (the driver stamps the upper half)
 *   words 1-8     every feature offered
 *   words 9-15    0 (the rest of the identity block)
 *   words 16..    two pad words per entry point: entry id i starts at 16 + 2i
 * and a table of 123 entry points (ids 0-122), all present.
 */
constexpr ZV_U32 kStandinVersion = 0x00000001;
constexpr unsigned kStandinEntries = 123;
constexpr ZV_U16 kStandinFirstPc = 16;

inline ZV_U16 standin_pc(unsigned id) { return static_cast<ZV_U16>(kStandinFirstPc + 2 * id); }

inline ImageBuilder standin()
{
    ImageBuilder b;
    b.version(kStandinVersion).all_features();
    std::vector<ZV_U32> code(kStandinFirstPc - kIdentityWords, 0);
    code.insert(code.end(), 2 * kStandinEntries, kPadWord);
    b.identity_code(std::move(code));
    for (unsigned id = 0; id < kStandinEntries; ++id)
        b.entry(id, standin_pc(id));
    return b;
}

} // namespace zvdps

#endif
