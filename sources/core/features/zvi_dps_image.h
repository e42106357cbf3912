/*
 * Reading the framing of a firmware image (C++ only).
 *
 * An image is a byte array of big-endian 32-bit words:
 *     { load address, n, n data words } ... { any, 0 }
 * The driver never interprets the data words; it reads the headers, the
 * identity block of the section loaded at address 0 (version word, then eight
 * feature-bitmap words) and rewrites word 2.
 *
 * The image carries no length of its own, so every walk is bounded: a walk
 * never reads the data of a section that would bring the data words walked
 * so far above `bound` (the engines' code-memory size in words: an image that
 * does not fit cannot be loaded anyway). Such an image ends the walk as if
 * its end marker had been reached, without the marker being found.
 *
 * Invariants:
 *  1. Words are read and written only through zvl_be_load32/zvl_be_store32, so
 *     every host sees the image as the big-endian engines do.
 *  2. A walk reads at most bound data words and bound + 1 headers.
 */
#ifndef ZVI_DPS_IMAGE_H
#define ZVI_DPS_IMAGE_H

#include <stdint.h>

#include "zv_types.h"
#include "zvl_access.h"

namespace zvi::dps {

constexpr ZV_U32 kHeaderWords = 2;
constexpr ZV_U32 kFeatureWords = 8;

/* Word i of the image. */
inline ZV_U32 word(const ZV_U8 *image, ZV_U32 i)
{
    return zvl_be_load32(reinterpret_cast<uintptr_t>(image) + 4u * static_cast<uintptr_t>(i));
}

inline void set_word(ZV_U8 *image, ZV_U32 i, ZV_U32 value)
{
    zvl_be_store32(reinterpret_cast<uintptr_t>(image) + 4u * static_cast<uintptr_t>(i), value);
}

/* One section: its header sits at word `at`, its data words at at + 2 ... */
struct Section {
    ZV_U32 at;
    ZV_U32 address;
    ZV_U32 count;

    ZV_U32 data(ZV_U32 k) const { return at + kHeaderWords + k; } /* word index of data word k */
};

enum class WalkEnd {
    marker,  /* the end marker was reached; `at` is its word index */
    bound,   /* the next section would pass the bound */
    stopped, /* the visitor asked to stop */
};

struct WalkResult {
    WalkEnd end;
    ZV_U32 at; /* word index where the walk ended (marker or offending header) */
};

/*
 * Visits the sections of image in order: visit(const Section &) returns true
 * to go on, false to stop at that section.
 */
template <class Visit>
WalkResult walk(const ZV_U8 *image, ZV_U32 bound, Visit &&visit)
{
    ZV_U32 at = 0;
    ZV_U32 walked = 0;
    for (;;) {
        Section s{at, word(image, at), word(image, at + 1)};
        if (s.count == 0)
            return {WalkEnd::marker, at};
        if (s.count > bound - walked)
            return {WalkEnd::bound, at};
        if (!visit(s))
            return {WalkEnd::stopped, at};
        walked += s.count;
        at += kHeaderWords + s.count;
    }
}

} // namespace zvi::dps

#endif
