/*
 * The bit sets of the MFC build: sets of rule numbers held sparse (up to
 * eight numbers inline) or dense (32-bit words from the build pool). The
 * header gives the state encoding; every function here keeps it canonical,
 * so equal sets made the same way compare and hash equal.
 */
#define ZVI_SOURCE "../sources/iw/classifier/zvi_iw_bitset"
#include "core/zvi_status.h"

#include "iw/classifier/zvi_iw_mfc.h"

#include <array>
#include <bit>
#include <cstring>

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZVI_BitSet) == 32, "bit set header on a 32-bit host");
static_assert(sizeof(ZVI_EquivClass) == 24, "class record on a 32-bit host");
#endif

namespace {

// The number of inline entries, and 0 for an empty or a dense set: state -3 means that bits[0] to
// bits[2] are in use. Entries past that count carry no meaning.
ZV_U32 sparse_count(const ZVI_BitSet *s) { return s->state < 0 ? static_cast<ZV_U32>(-s->state) : 0u; }

bool dense_has(const ZVI_BitSet *s, ZV_U32 bit)
{
    // A number past the last word counts as not set, so sets with different word counts can be
    // tested without a check by the caller.
    return bit / 32 < s->words && ((s->data[bit / 32] >> (bit % 32)) & 1u) != 0;
}

bool sparse_has(const ZVI_BitSet *s, ZV_U32 bit)
{
    const ZV_U32 n = sparse_count(s);
    for (ZV_U32 i = 0; i < n; ++i)
        if (s->bits[i] == bit)
            return true;
    return false;
}

/* The set bits of a dense set in ascending order, as a sparse list. */
void to_sparse(ZVI_BitSet *out, const ZV_U32 *words, ZV_U32 count)
{
    ZV_U32 k = 0;
    for (ZV_U32 w = 0; w < count && k < ZVI_BITSET_SPARSE; ++w) {
        // `v &= v - 1` drops the lowest set bit, so the numbers come out ascending: words[1] = 0x5
        // yields 32, then 34. The walk stops after eight numbers, so the caller must know that no
        // more are set.
        for (ZV_U32 v = words[w]; v != 0 && k < ZVI_BITSET_SPARSE; v &= v - 1)
            out->bits[k++] = static_cast<ZV_U16>(w * 32 + static_cast<ZV_U32>(std::countr_zero(v)));
    }
    out->state = -static_cast<ZV_S32>(k);
}

} // namespace

extern "C" {

void ZVI_Mfc_Memset(void *address, ZV_U8 byte, ZV_U32 length)
{
    if (address != nullptr && length != 0)
        std::memset(address, byte, length);
}

// Makes an empty set in the dense layout, ready for ZVI_BsSetBit. The size is rounded up to whole
// words, so 33 bits take two. With `bits` 0 there is no data array and every later set is refused.
// `*set` is written only on success.
ZV_status ZVI_BsNew(ZVI_mfc_holder *h, ZVI_BitSet **set, ZV_U32 bits, ZV_U8 fill)
{
    if (set == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    auto *s = static_cast<ZVI_BitSet *>(ZVI_MfcMalloc(h, sizeof(ZVI_BitSet)));
    if (s == nullptr)
        return ZVI_ERROR(ZV_ERR_REGISTRY_ALLOCATION);
    std::memset(s, 0, sizeof *s);
    if (bits != 0) {
        const ZV_U32 words = (bits + 31) / 32;
        auto *data = static_cast<ZV_U32 *>(ZVI_MfcMalloc(h, words * 4));
        if (data == nullptr)
            return ZVI_ERROR(ZV_ERR_REGISTRY_ALLOCATION);
        ZVI_Mfc_Memset(data, fill, words * 4);
        s->capacity = bits;
        s->words = words;
        s->data = data;
    }
    *set = s;
    return ZV_OK;
}

// Copies a set into its canonical form: a dense set with one to eight bits becomes sparse. Only a
// set with a state above eight needs pool memory, so cloning a smaller one cannot fail for lack of
// it, and the copy may live on the stack.
ZV_status ZVI_BsClone(ZVI_mfc_holder *h, const ZVI_BitSet *set, ZVI_BitSet *copy)
{
    if (set == nullptr || copy == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    std::memset(copy, 0, sizeof *copy);
    copy->capacity = set->capacity;
    if (set->state <= 0) {
        copy->state = set->state;
        std::memcpy(copy->bits, set->bits, sizeof copy->bits);
        return ZV_OK;
    }
    if (set->state <= static_cast<ZV_S32>(ZVI_BITSET_SPARSE)) {
        to_sparse(copy, set->data, set->words);
        return ZV_OK;
    }
    auto *data = static_cast<ZV_U32 *>(ZVI_MfcMalloc(h, set->words * 4));
    if (data == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_MFC_EQ_CLASS_ALLOCATION);
    std::memcpy(data, set->data, set->words * 4);
    copy->words = set->words;
    copy->data = data;
    copy->state = set->state;
    return ZV_OK;
}

// Works on the dense layout only, and leaves a sparse set or a number past the last word alone.
// The result is the old value of the bit, and also 0 when nothing could be done. `state` moves
// only when the bit really changes, so setting a bit twice counts it once.
ZV_U32 ZVI_BsSetBit(ZVI_BitSet *set, ZV_U32 bit, ZV_U32 value)
{
    if (set == nullptr || set->state < 0 || set->data == nullptr || bit / 32 >= set->words)
        return 0;
    ZV_U32 &w = set->data[bit / 32];
    const ZV_U32 mask = 1u << (bit % 32);
    const ZV_U32 old = (w & mask) != 0;
    if (value && !old) {
        w |= mask;
        ++set->state;
    } else if (!value && old) {
        w &= ~mask;
        --set->state;
    }
    return old;
}

ZV_U32 ZVI_BsTestBit(const ZVI_BitSet *set, ZV_U32 bit)
{
    if (set == nullptr || set->state == 0)
        return 0;
    return set->state > 0 ? dense_has(set, bit) : sparse_has(set, bit);
}

// Intersects two sets of either form into `result`, which takes the form that the outcome calls
// for. When both inputs are dense, `result` must own a data array at least as long as the shorter
// input.
void ZVI_BsAnd(ZVI_BitSet *result, const ZVI_BitSet *a, const ZVI_BitSet *b)
{
    if (result == nullptr)
        return;
    result->capacity = a != nullptr ? a->capacity : 0;
    if (a == nullptr || b == nullptr || a->state == 0 || b->state == 0) {
        result->state = 0;
        return;
    }
    if (a->state > 0 && b->state > 0) {
        const ZV_U32 words = a->words < b->words ? a->words : b->words;
        /* bits are counted only when few words are nonzero: a result with
           more nonzero words is dense whatever its bit count */
        ZV_U32 nonzero = 0;
        std::array<ZV_U32, ZVI_BITSET_SPARSE> at{};
        for (ZV_U32 i = 0; i < words; ++i) {
            const ZV_U32 v = a->data[i] & b->data[i];
            result->data[i] = v;
            if (v != 0) {
                if (nonzero < ZVI_BITSET_SPARSE)
                    at[nonzero] = i;
                ++nonzero;
            }
        }
        result->words = words;
        // Nine nonzero words hold at least nine bits, so the bits need not be counted. `state` is
        // then the number of nonzero words; it depends on the result's words alone, so the same
        // intersection gets the same state whichever inputs gave it.
        if (nonzero > ZVI_BITSET_SPARSE) {
            result->state = static_cast<ZV_S32>(nonzero);
            return;
        }
        ZV_U32 bits = 0;
        for (ZV_U32 j = 0; j < nonzero; ++j)
            bits += static_cast<ZV_U32>(std::popcount(result->data[at[j]]));
        // Three nonzero words with four bits each make twelve, too many for the inline list, so
        // the words already written stay as the result.
        if (bits > ZVI_BITSET_SPARSE) {
            result->state = static_cast<ZV_S32>(bits);
            return;
        }
        /* at most eight bits, in the remembered words, ascending */
        ZV_U32 k = 0;
        for (ZV_U32 j = 0; j < nonzero; ++j)
            for (ZV_U32 v = result->data[at[j]]; v != 0; v &= v - 1)
                result->bits[k++] = static_cast<ZV_U16>(at[j] * 32 + static_cast<ZV_U32>(std::countr_zero(v)));
        result->state = -static_cast<ZV_S32>(k);
        return;
    }
    if (a->state > 0 || b->state > 0) { /* dense with sparse */
        const ZVI_BitSet *dense = a->state > 0 ? a : b;
        const ZVI_BitSet *sparse = a->state > 0 ? b : a;
        ZV_U16 out[ZVI_BITSET_SPARSE];
        ZV_U32 k = 0;
        // The sparse side drives the loop, so at most eight bits are tested. Its ascending order
        // carries over to `out`, which is copied only at the end so that `result` may be one of
        // the inputs.
        for (ZV_U32 i = 0; i < sparse_count(sparse); ++i)
            if (dense_has(dense, sparse->bits[i]))
                out[k++] = sparse->bits[i];
        std::memcpy(result->bits, out, sizeof out);
        result->state = -static_cast<ZV_S32>(k);
        return;
    }
    ZV_U16 out[ZVI_BITSET_SPARSE];
    ZV_U32 i = 0, j = 0, k = 0;
    const ZV_U32 na = sparse_count(a), nb = sparse_count(b);
    // A merge of two ascending lists, which would miss matches if either were unsorted: {2, 5, 9}
    // and {5, 9, 11} give {5, 9} and state -2. Without a match k stays 0, which is the empty
    // state.
    while (i < na && j < nb) {
        if (a->bits[i] < b->bits[j])
            ++i;
        else if (a->bits[i] > b->bits[j])
            ++j;
        else {
            out[k++] = a->bits[i];
            ++i;
            ++j;
        }
    }
    std::memcpy(result->bits, out, sizeof out);
    result->state = -static_cast<ZV_S32>(k);
}

// Finds the lowest number in both sets without building the intersection. The rule tables depend
// on it being the lowest, which holds because words are scanned upwards and inline lists are
// ascending.
ZV_U32 ZVI_BsAndTestBit(const ZVI_BitSet *a, const ZVI_BitSet *b, ZV_U32 *bit)
{
    if (a == nullptr || b == nullptr || a->state == 0 || b->state == 0)
        return 0;
    if (a->state > 0 && b->state > 0) {
        const ZV_U32 words = a->words < b->words ? a->words : b->words;
        for (ZV_U32 i = 0; i < words; ++i)
            if (const ZV_U32 v = a->data[i] & b->data[i]; v != 0) {
                if (bit != nullptr)
                    *bit = i * 32 + static_cast<ZV_U32>(std::countr_zero(v));
                return 1;
            }
        return 0;
    }
    // Both sets are nonempty and not both dense here, so if `a` is not sparse, `b` must be.
    const ZVI_BitSet *sparse = a->state < 0 ? a : b;
    const ZVI_BitSet *other = sparse == a ? b : a;
    for (ZV_U32 i = 0; i < sparse_count(sparse); ++i)
        if (ZVI_BsTestBit(other, sparse->bits[i])) {
            if (bit != nullptr)
                *bit = sparse->bits[i];
            return 1;
        }
    return 0;
}

ZV_U32 ZVI_BsIsEqual(const ZVI_BitSet *a, const ZVI_BitSet *b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    // The state covers form and count at once, so a dense and a sparse set are unequal even if
    // they hold the same numbers. Callers must bring both to the same form first, as ZVI_FindClass
    // does.
    if (a->state != b->state)
        return 0;
    // Only the entries in use are compared. Two empty sets compare zero bytes and are equal,
    // whatever their capacities.
    if (a->state <= 0)
        return std::memcmp(a->bits, b->bits, sparse_count(a) * sizeof(ZV_U16)) == 0;
    if (a->capacity != b->capacity)
        return 0;
    const ZV_U32 words = a->words < b->words ? a->words : b->words;
    return std::memcmp(a->data, b->data, words * 4) == 0;
}

} // extern "C"
