/*
 * The MFC build's host algorithms: the build pool, rule points (kept from
 * build to build, merged incrementally), the equivalence classes of each
 * chunk (phase 0), and the group, combination and rule tables that combine
 * them. Invariants: zvi_iw_mfc.h.
 */
#define ZVI_SOURCE "../sources/iw/classifier/zvi_iw_mfc"
#include "core/zvi_status.h"

#include "iw/classifier/zvi_iw_mfc.h"

#include "core/memory/zvi_heap.h"
#include "core/utility/zvi_utility.h"
#include "core/zvi_pool.h"
#include "zvl_access.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZVI_mfc_rule_point_arrays) == 516, "rule point arrays on a 32-bit host");
#endif
static_assert(sizeof(ZVI_mfc_rule_point) == 4);

extern "C" {
ZVI_mfc_holder mfc_holder;
// ZVI_InsertNewPoint takes no holder and works on this one, so it must be set before a rule
// source's parse adds points.
ZVI_mfc_holder *g_mfc_holder = nullptr;
ZV_U16 label_array[ZVI_MFC_LABELS];
// The caller fills these arrays by rule number before the parse. ZVI_BuildListOfPointsForEachField
// copies cntr_array and fiwt_array to words 0 and 1 of a rule's action entry, and the two ext
// arrays to words 2 and 3 when the entries are extended.
ZV_U16 fiwt_array[ZVI_MFC_LABELS];
ZV_U16 cntr_array[ZVI_MFC_LABELS];
ZV_U16 first_ext_result_array[ZVI_MFC_LABELS];
ZV_U16 second_ext_result_array[ZVI_MFC_LABELS];
}

namespace {

/* Per rule, how many of its ranges hold the sweep's current value: a rule's
   ranges may overlap or touch ("5 or [1-10]"), and its bit may only clear
   when the last of them ends. */
ZV_U16 depth[ZVI_MFC_LABELS];

/* The sort buffers of phase 0. */
ZVI_mfc_rule_point sorted_points[ZVI_MFC_MAX_POINTS];
// Holds the points between the two passes of ZVI_SortRulePoint16. Both buffers are shared by every
// chunk and build, so two sorts must not run at once.
ZVI_mfc_rule_point sorted_points_second[ZVI_MFC_MAX_POINTS];

constexpr ZV_U32 kEnd = 0x10000u; /* past every chunk value */
/* Build timers of the steps this file times on its own ("l0_find_class",
   "l0_copy_class"). Each start and stop reads the chip's time stamp, a
   register read: the per-rule parse ("get_field") and the per-point insert
   ("insert_point") are not timed one by one, which at 10 k five-tuple rules
   took 340,034 register reads (0.17 s of bus time on a board) for no
   figure anything prints; the parse as a whole is ("parse_rules"). */
constexpr ZV_U32 kTimerFindClass = 12, kTimerCopyClass = 13;

uintptr_t align8(uintptr_t p) { return (p + 7u) & ~uintptr_t{7}; }

// Looks up the class of a set, creating it if needed, and gives back its number. h->hash_table
// must already name the table that belongs to `list`.
ZV_status find(ZVI_mfc_holder *h, const ZVI_BitSet *set, ZV_U32 list, ZV_U16 *number)
{
    ZVI_EquivClass *c = nullptr;
    if (ZV_status s = ZVI_FindClass(h, set, list, &c); ZV_ERROR_P(s))
        return s;
    *number = c->number;
    return ZV_OK;
}

/* The classes of a list in number order. */
template <typename F> ZV_status each_class(ZVI_mfc_holder *h, ZV_U32 list, F f)
{
    // New classes are appended at the tail with rising numbers, so following `next` is number
    // order. The walk ends at the first error and passes it on.
    for (ZVI_EquivClass *c = h->lists[list]; c != nullptr; c = c->next)
        if (ZV_status s = f(c); ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

/* A dense scratch set of the build's n rules. */
ZV_status scratch(ZVI_mfc_holder *h, ZVI_BitSet **set) { return ZVI_BsNew(h, set, h->rules, 0); }

} // namespace

extern "C" {

/* ---- build memory ---------------------------------------------------------------- */

void ZVI_IwMfcInitMemoryParams(ZVI_mfc_holder *h, void *area, ZVI_linked_pool *pool)
{
    ZVI_mfc_memory &m = h->memory;
    // This forgets the block pointers without returning the blocks, so blocks of an earlier build
    // must go back through ZVI_MfcFree first.
    std::memset(&m, 0, sizeof m);
    m.limit = ZVI_MFC_MAX_BLOCKS;
    m.area = area;
    m.pool = pool;
    if (area != nullptr) {
        m.current = static_cast<ZV_U8 *>(area);
        m.remaining = ZVI_MFC_AREA;
    }
}

void ZVI_IwMfcInit(ZVI_mfc_holder *h, void *area, ZVI_linked_pool *pool)
{
    if (h == nullptr)
        return;
    ZVI_mfc_rule_point_arrays *points = h->points;
    ZV_U16 *labels = h->labels;
    // Clears everything from the last build, including every hash table, which the table builders
    // rely on. The point arrays and the label table outlive a build, so their pointers are saved
    // around it.
    std::memset(h, 0, sizeof *h);
    h->points = points;
    h->labels = labels;
    ZVI_IwMfcInitMemoryParams(h, area, pool);
    for (ZV_U32 &c : h->classes)
        c = 1;
    h->rules = 1024;
}

// Hands out memory by moving a pointer forward, either through one fixed area or through blocks
// drawn from the pool as needed. Single requests are never freed, only whole blocks. The memory is
// not cleared, so callers set what they read.
void *ZVI_MfcMalloc(ZVI_mfc_holder *h, ZV_U32 size)
{
    if (h == nullptr)
        return nullptr;
    ZVI_mfc_memory &m = h->memory;
    // The rounding to eight bytes is done in 64 bits, since a size near the 32-bit limit would
    // otherwise wrap to a small one. A request of 13 bytes takes 16.
    const uint64_t want = (uint64_t{size} + 7u) & ~uint64_t{7};
    if (m.area == nullptr && want > m.remaining) {
        /* a request of a block or more can never be served: refuse it
           rather than carve past the block */
        if (want + 8 > ZVI_MFC_BLOCK || m.pool == nullptr || m.taken >= m.limit)
            return nullptr;
        void *block = ZVI_PoolAlloc(m.pool);
        if (block == nullptr)
            return nullptr;
        m.blocks[m.taken++] = block;
        ++m.phase_taken;
        // Aligning the start can lose up to seven bytes, which the `want + 8` test above allows
        // for. What was left of the previous block is given up.
        const uintptr_t start = align8(reinterpret_cast<uintptr_t>(block));
        m.current = reinterpret_cast<ZV_U8 *>(start);
        m.remaining = ZVI_MFC_BLOCK - static_cast<ZV_U32>(start - reinterpret_cast<uintptr_t>(block));
    }
    if (want > m.remaining)
        return nullptr;
    void *p = m.current;
    m.current += want;
    m.remaining -= static_cast<ZV_U32>(want);
    m.used += static_cast<ZV_U32>(want);
    m.peak = std::max(m.peak, m.used);
    return p;
}

// Takes back all build memory at once, so every set, class and action list made from it becomes
// invalid. Blocks that ZVI_MfcFreeInternal already returned are null and are skipped. `peak` is
// left as it was.
void ZVI_MfcFree(ZVI_mfc_holder *h)
{
    if (h == nullptr)
        return;
    ZVI_mfc_memory &m = h->memory;
    if (m.area == nullptr) {
        for (ZV_U32 i = 0; i < m.taken; ++i)
            if (m.blocks[i] != nullptr && m.pool != nullptr)
                (void)ZVI_PoolFree(m.pool, m.blocks[i]);
        std::memset(m.blocks, 0, sizeof m.blocks);
        m.taken = 0;
        m.current = nullptr;
        m.remaining = 0;
    } else {
        m.current = static_cast<ZV_U8 *>(m.area);
        m.remaining = ZVI_MFC_AREA;
    }
    m.used = 0;
}

// Closes the block count of the stretch before, then notes how many blocks exist. The blocks a
// phase takes are those numbered from phase_start up to, but not including, phase_end.
void ZVI_MfcPhaseStart(ZVI_mfc_holder *h, ZV_U32 phase)
{
    if (h == nullptr || phase >= ZVI_MFC_PHASES)
        return;
    ZVI_SetMaxNumOfMemUnits(h);
    h->memory.phase_start[phase] = h->memory.taken;
}

void ZVI_MfcPhaseEnd(ZVI_mfc_holder *h, ZV_U32 phase)
{
    if (h == nullptr || phase >= ZVI_MFC_PHASES)
        return;
    h->memory.phase_end[phase] = h->memory.taken;
    h->phase_blocks[phase] = h->memory.taken - h->memory.phase_start[phase];
}

// Returns the blocks of one finished phase while the build goes on, so nothing that lives in them
// may be used afterwards. With a fixed area there are no blocks and nothing happens.
void ZVI_MfcFreeInternal(ZVI_mfc_holder *h, ZV_U32 phase, ZV_U32 keep_last)
{
    if (h == nullptr || phase >= ZVI_MFC_PHASES)
        return;
    ZVI_mfc_memory &m = h->memory;
    if (m.area != nullptr || m.pool == nullptr)
        return;
    /* the block the phase ended in was also filled by the phase after it
       (allocation went on in it), and the current block is still in use */
    ZV_U32 end = m.phase_end[phase];
    // For a phase with blocks 2, 3 and 4, keep_last 0 returns 2 and 3. A nonzero value takes in
    // block 4 as well, unless it is the newest block.
    if (end > m.phase_start[phase] && keep_last == 0)
        --end;
    for (ZV_U32 i = m.phase_start[phase]; i < end && i < m.taken; ++i) {
        // The newest block is the one ZVI_MfcMalloc still carves from. Returned entries are set to
        // null so that neither this loop nor ZVI_MfcFree returns a block twice.
        if (m.blocks[i] == nullptr || i + 1 == m.taken)
            continue;
        (void)ZVI_PoolFree(m.pool, m.blocks[i]);
        m.blocks[i] = nullptr;
    }
}

void ZVI_MfcMemClr(void *address, ZV_U32 length) { ZVI_Mfc_Memset(address, 0, length); }

ZV_U32 ZVI_GetMaxNumOfMemUnits(const ZVI_mfc_holder *h)
{
    // The largest block demand of a single phase, in bytes. Blocks taken since the last
    // ZVI_SetMaxNumOfMemUnits are not in it yet.
    return h != nullptr ? h->memory.max_phase * ZVI_MFC_BLOCK : 0;
}

void ZVI_SetMaxNumOfMemUnits(ZVI_mfc_holder *h)
{
    if (h == nullptr)
        return;
    h->memory.max_phase = std::max(h->memory.max_phase, h->memory.phase_taken);
    h->memory.phase_taken = 0;
}

ZV_U32 ZVI_GetCurrentMaxNumOfRules(const ZVI_mfc_holder *h) { return h != nullptr ? h->rules : 0; }
void ZVI_SetCurrentMaxNumOfRules(ZVI_mfc_holder *h, ZV_U32 rules)
{
    // One more than the given count, for the default rule: after setting 10 the getter returns 11.
    // This number also sizes the scratch sets.
    if (h != nullptr)
        h->rules = rules + 1;
}

ZV_U32 ZVI_GetNumberOfClassesOfField(ZVI_EquivClass *const lists[], ZV_U32 chunk)
{
    if (lists == nullptr || chunk >= ZVI_MFC_CLASS_LISTS)
        return 0;
    ZV_U32 n = 0;
    for (const ZVI_EquivClass *c = lists[chunk]; c != nullptr; c = c->next)
        ++n;
    return n;
}

/* ---- hashing and classes ---------------------------------------------------------- */

ZV_U32 ZVI_UpdateCrc10ByBytes(ZV_U32 seed, const ZV_U32 *words, ZV_U32 bytes)
{
    ZV_U32 h = seed;
    // Only whole words are mixed in; a remainder of one to three bytes is ignored. The final mask
    // keeps ten bits, so the result is between 0 and 1023.
    for (ZV_U32 i = 0; i < bytes / 4; ++i) {
        const ZV_U32 w = words[i];
        h += w >> 16;
        const ZV_U32 t = ((w & 0xFFFFu) << 11) ^ h;
        h = (h << 16) ^ t;
        h += h >> 11;
    }
    h ^= h << 3;
    h += h >> 5;
    h ^= h << 4;
    h += h >> 17;
    h ^= h << 25;
    h += h >> 6;
    return (h + (h >> 10) + (h >> 12) + (h >> 22)) & 0x3FFu;
}

// Gives the key of a set in its canonical form. A sparse and a dense set with the same numbers
// hash differently, so the caller must convert small dense sets first.
ZV_U32 ZVI_MfcHashGetKey1(const ZVI_BitSet *set)
{
    if (set == nullptr || set->state == 0)
        return 0;
    if (set->state > 0)
        return ZVI_UpdateCrc10ByBytes(1576, set->data, set->words * 4);
    /* the inline numbers two to a word, first number high: the hash is the
       same on every host */
    std::array<ZV_U32, ZVI_BITSET_SPARSE / 2> words{};
    const ZV_U32 count = static_cast<ZV_U32>(-set->state);
    // Numbers enter in pairs, so with an odd count the last one is left out: {3, 7, 9} gets the
    // same key as {3, 7}. They then share a bucket, where the full compare tells them apart.
    for (ZV_U32 i = 0; i + 1 < count; i += 2)
        words[i / 2] = (ZV_U32{set->bits[i]} << 16) | set->bits[i + 1];
    return ZVI_UpdateCrc10ByBytes(1576, words.data(), count * 2);
}

ZV_U32 ZVI_MfcHashFunc1(void) { return 0; }

// Creates a class and links it into two chains: its hash bucket and the list of its table. Nothing
// is linked or counted until all allocations have succeeded, so a failure leaves both chains as
// they were.
ZV_status ZVI_NewEqClassForHash(ZVI_mfc_holder *h, const ZVI_BitSet *set, ZV_U32 bucket, ZV_U32 list,
                                ZVI_EquivClass **out)
{
    if (h == nullptr || set == nullptr || out == nullptr || list >= ZVI_MFC_CLASS_LISTS ||
        h->hash_table >= ZVI_MFC_HASH_TABLES || bucket >= ZVI_MFC_HASH_BUCKETS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (h->classes[list] > 0xFFFFu) /* class numbers are 16-bit table entries */
        return ZVI_ERROR(ZV_ERR_IW_MFC_OUT_OF_RANGE);
    auto *c = static_cast<ZVI_EquivClass *>(ZVI_MfcMalloc(h, sizeof(ZVI_EquivClass)));
    auto *copy = static_cast<ZVI_BitSet *>(ZVI_MfcMalloc(h, sizeof(ZVI_BitSet)));
    if (c == nullptr || copy == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_MFC_EQ_CLASS_ALLOCATION);
    // The class needs its own copy, because callers pass scratch sets that they overwrite for the
    // next lookup.
    if (ZV_status s = ZVI_BsClone(h, set, copy); ZV_ERROR_P(s))
        return s;
    std::memset(c, 0, sizeof *c);
    c->set = copy;
    // Numbers follow the order of creation from the value in h->classes, which the table builders
    // reset to 0. The same field therefore doubles as the number of classes so far.
    c->number = static_cast<ZV_U16>(h->classes[list]++);
    h->next_class = h->classes[list];
    // The first class of each chain keeps the pointer to its last one in htail or tail, so
    // appending needs no walk. Those fields are kept up to date only in the first class.
    ZVI_EquivClass *&head = h->hash[h->hash_table][bucket];
    if (head == nullptr)
        head = c;
    else
        head->htail->hnext = c;
    head->htail = c;
    ZVI_EquivClass *&first = h->lists[list];
    if (first == nullptr)
        first = c;
    else
        first->tail->next = c;
    first->tail = c;
    *out = c;
    return ZV_OK;
}

// Returns 0 for a class that was found, 1 for one it created, or an error status. ZVI_FindClass
// turns the first two into ZV_OK. `bucket` must come from the set's own hash, or an equal class
// would be missed and made twice.
ZV_status ZVI_MfcHashFindIfExistsElseInsert(ZVI_mfc_holder *h, ZV_U32 key, const ZVI_BitSet *set, ZV_U32 bucket,
                                            ZV_U32 list, ZVI_EquivClass **out)
{
    (void)key;
    if (h == nullptr || out == nullptr || h->hash_table >= ZVI_MFC_HASH_TABLES || bucket >= ZVI_MFC_HASH_BUCKETS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    for (ZVI_EquivClass *c = h->hash[h->hash_table][bucket]; c != nullptr; c = c->hnext)
        if (ZVI_BsIsEqual(c->set, set)) {
            *out = c;
            return 0;
        }
    if (ZV_status s = ZVI_NewEqClassForHash(h, set, bucket, list, out); ZV_ERROR_P(s))
        return s;
    return 1;
}

ZV_status ZVI_FindClass(ZVI_mfc_holder *h, const ZVI_BitSet *set, ZV_U32 list, ZVI_EquivClass **out)
{
    if (out == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *out = nullptr;
    if (set == nullptr)
        return ZV_OK;
    ZVI_BitSet sparse;
    const ZVI_BitSet *key_set = set;
    // The cast makes a negative state huge, so only states 0 to 8 pass: empty sets and dense ones
    // small enough for the inline form. They are converted on the stack, so {4, 40} finds the same
    // class whether it arrives dense or sparse.
    if (static_cast<ZV_U32>(set->state) <= ZVI_BITSET_SPARSE) {
        if (ZV_status s = ZVI_BsClone(h, set, &sparse); ZV_ERROR_P(s))
            return s;
        key_set = &sparse;
    }
    const ZV_U32 key = ZVI_MfcHashGetKey1(key_set);
    const ZV_status s = ZVI_MfcHashFindIfExistsElseInsert(h, key, key_set, key, list, out);
    return ZV_ERROR_P(s) ? s : ZV_status{ZV_OK};
}

/* ---- rule points ------------------------------------------------------------------ */

void ZVI_IwMfcRulePointArraysFree(ZVI_mfc_rule_point_arrays *arrays)
{
    if (arrays == nullptr)
        return;
    // Works on a partly filled structure too: the allocator starts from zeroed memory, and free
    // accepts null.
    for (ZV_U32 k = 0; k < ZVI_MFC_CHUNKS; ++k)
        for (ZVI_mfc_point_part *p : {&arrays->fresh[k], &arrays->kept[k]}) {
            std::free(p->start);
            std::free(p->end);
        }
    std::free(arrays);
}

ZVI_mfc_rule_point_arrays *ZVI_IwMfcRulePointArraysAllocate(ZV_U32 rule_capacity)
{
    auto *a = static_cast<ZVI_mfc_rule_point_arrays *>(std::calloc(1, sizeof(ZVI_mfc_rule_point_arrays)));
    if (a == nullptr)
        return nullptr;
    // Room for three points per rule plus three for each array, computed in 64 bits and capped at
    // the size of the static sort buffers: 100 rules give 303.
    a->capacity = static_cast<ZV_U32>(std::min<uint64_t>(3ull * rule_capacity + 3, ZVI_MFC_MAX_POINTS));
    const std::size_t bytes = std::size_t{a->capacity} * sizeof(ZVI_mfc_rule_point);
    for (ZV_U32 k = 0; k < ZVI_MFC_CHUNKS; ++k)
        for (ZVI_mfc_point_part *p : {&a->fresh[k], &a->kept[k]}) {
            p->start = static_cast<ZVI_mfc_rule_point *>(std::malloc(bytes));
            p->end = static_cast<ZVI_mfc_rule_point *>(std::malloc(bytes));
            if (p->start == nullptr || p->end == nullptr) {
                ZVI_IwMfcRulePointArraysFree(a);
                return nullptr;
            }
        }
    return a;
}

// Adds one end of a range to the new points of a chunk, in any order, since phase 0 sorts them.
// `label` is a temporary label, not yet a rule number. Starts and ends go to separate arrays, and
// both include the value itself.
ZV_status ZVI_InsertNewPoint(ZV_U32 kind, ZV_U32 value, ZV_U32 label, ZV_U32 chunk)
{
    ZVI_mfc_holder *h = g_mfc_holder;
    if (h == nullptr || h->points == nullptr || chunk >= ZVI_MFC_CHUNKS || value > 0xFFFFu)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_mfc_point_part &p = h->points->fresh[chunk];
    ZV_U32 &count = kind == ZVI_MFC_START_POINT ? p.start_count : p.end_count;
    if (count >= h->points->capacity)
        return ZVI_ERROR(ZV_ERR_IW_MFC_INSUFFICIENT_RULE_POINTS);
    ZVI_mfc_rule_point *array = kind == ZVI_MFC_START_POINT ? p.start : p.end;
    array[count++] = {static_cast<ZV_U16>(label), static_cast<ZV_U16>(value)};
    h->high[chunk] = std::max<ZV_U16>(h->high[chunk], static_cast<ZV_U16>(value));
    return ZV_OK;
}

void ZVI_SortRulePoint(const ZVI_mfc_rule_point *points, ZVI_mfc_rule_point *out, ZV_U32 count)
{
    /* counts are 32-bit: one value may occur more than 65,535 times */
    std::array<ZV_U32, 257> at{};
    for (ZV_U32 i = 0; i < count; ++i)
        ++at[(points[i].value & 0xFFu) + 1];
    // After the sum at[v] is the first output place of byte v. For values 5, 3, 5 the 3 goes to
    // place 0 and the two 5s to places 1 and 2, in their input order.
    for (ZV_U32 v = 1; v < at.size(); ++v)
        at[v] += at[v - 1];
    for (ZV_U32 i = 0; i < count; ++i)
        out[at[points[i].value & 0xFFu]++] = points[i];
}

void ZVI_SortRulePoint16(const ZVI_mfc_rule_point *points, ZVI_mfc_rule_point *out, ZV_U32 count)
{
    // Sorts by the low byte first and then by the high byte. This works because each pass keeps
    // the order of equal keys: 0x0102 and 0x0101 swap in the first pass and stay swapped in the
    // second.
    ZVI_SortRulePoint(points, sorted_points_second, count);
    std::array<ZV_U32, 257> at{};
    for (ZV_U32 i = 0; i < count; ++i)
        ++at[(sorted_points_second[i].value >> 8) + 1];
    for (ZV_U32 v = 1; v < at.size(); ++v)
        at[v] += at[v - 1];
    for (ZV_U32 i = 0; i < count; ++i)
        out[at[sorted_points_second[i].value >> 8]++] = sorted_points_second[i];
}

ZV_U32 ZVI_DeleteMergeRulePoint(const ZV_U16 *labels, const ZVI_mfc_rule_point *fresh, ZV_U32 fresh_count,
                                const ZVI_mfc_rule_point *kept, ZV_U32 kept_count, ZVI_mfc_rule_point *out)
{
    ZV_U32 i = 0, j = 0, n = 0;
    auto put = [&](const ZVI_mfc_rule_point &p) {
        // Turns a label into the rule's number in this build and drops the points of deleted
        // rules. Labels of kept points are rule numbers of the last build; labels of new points
        // are temporary. Both go through the same table.
        const ZV_U16 label = labels[p.label];
        if (label != ZVI_MFC_NO_LABEL)
            out[n++] = {label, p.value};
    };
    while (i < kept_count || j < fresh_count) {
        // Both inputs must be sorted by value. On equal values the kept point goes first, and the
        // output stays sorted because dropping points does not reorder the rest.
        if (j >= fresh_count || (i < kept_count && kept[i].value <= fresh[j].value))
            put(kept[i++]);
        else
            put(fresh[j++]);
    }
    return n;
}

void ZVI_MfcCommitPoints(ZVI_mfc_rule_point_arrays *a)
{
    if (a == nullptr)
        return;
    // The arrays merged by phase 0 become the kept ones for the next build, and the old kept
    // arrays are reused for new points. The kept labels are now the rule numbers of the build just
    // finished. Commit only after phase 0 has run for the chunks, as before that `fresh` holds new
    // points alone.
    for (ZV_U32 k = 0; k < ZVI_MFC_CHUNKS; ++k)
        std::swap(a->fresh[k], a->kept[k]);
    ZVI_MfcDropNewPoints(a);
}

void ZVI_MfcDropNewPoints(ZVI_mfc_rule_point_arrays *a)
{
    if (a == nullptr)
        return;
    // Also the way to give up a build: phase 0 writes its merged points to the fresh arrays only,
    // so the kept points still describe the last committed build.
    for (ZVI_mfc_point_part &p : a->fresh)
        p.start_count = p.end_count = 0;
}

/* ---- phase 0: the classes of one chunk ------------------------------------------ */

ZV_status ZVI_BuildEquivClass_Phase0(ZVI_mfc_holder *h, ZV_U32 chunk, ZV_U16 *staging, uintptr_t entry,
                                     ZV_U32 maximum, ZV_U32 *classes)
{
    if (h == nullptr || h->points == nullptr || h->labels == nullptr || staging == nullptr || entry == 0 ||
        chunk >= ZVI_MFC_CHUNKS)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    ZVI_mfc_rule_point_arrays &a = *h->points;
    ZVI_mfc_point_part &fresh = a.fresh[chunk];
    const ZVI_mfc_point_part &kept = a.kept[chunk];
    const ZV_U32 n = h->rules;
    // The default rule has the highest number. It is treated apart below because its wide range
    // would otherwise stretch the table over the whole chunk.
    const ZV_U16 def = static_cast<ZV_U16>(n - 1);

    ZVI_BitSet *b = nullptr;
    if (ZV_status s = ZVI_BsNew(h, &b, n, 0); ZV_ERROR_P(s))
        return s;
    h->next_class = 0;
    // The list and the count start again here, but the hash table does not. It must be empty from
    // ZVI_IwMfcInit, or lookups would find classes of an earlier build.
    h->hash_table = chunk;
    h->lists[chunk] = nullptr;
    h->classes[chunk] = 0;

    /* sort the new points, merge them with the kept ones into the new
       arrays; the kept arrays stay as they were until the build is in
       service */
    auto merge = [&](ZVI_mfc_rule_point *array, ZV_U32 &count, const ZVI_mfc_rule_point *kept_points,
                     ZV_U32 kept_count) -> ZV_status {
        // Checked before sorting, against the sum of both counts, since the merged points are
        // written back into the fresh array.
        if (uint64_t{kept_count} + count >= a.capacity)
            return ZVI_ERROR(ZV_ERR_IW_MFC_INSUFFICIENT_RULE_POINTS);
        // One pass over the low byte is enough only if every new value fits in it, so the points
        // are checked as well as `maximum`.
        bool narrow = maximum < 256;
        for (ZV_U32 i = 0; narrow && i < count; ++i)
            narrow = array[i].value < 256;
        ZVI_MfcStartTime(9);
        if (narrow)
            ZVI_SortRulePoint(array, sorted_points, count);
        else
            ZVI_SortRulePoint16(array, sorted_points, count);
        ZVI_MfcStopTime(9);
        ZVI_MfcStartTime(10);
        // Reads the sorted copy, so the fresh array is free to take the output. `count` changes
        // here from the new points to all points.
        count = ZVI_DeleteMergeRulePoint(h->labels, sorted_points, count, kept_points, kept_count, array);
        ZVI_MfcStopTime(10);
        return ZV_OK;
    };
    if (ZV_status s = merge(fresh.start, fresh.start_count, kept.start, kept.start_count); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = merge(fresh.end, fresh.end_count, kept.end, kept.end_count); ZV_ERROR_P(s))
        return s;
    const ZVI_mfc_rule_point *st = fresh.start, *en = fresh.end;
    const ZV_U32 sc = fresh.start_count, ec = fresh.end_count;
    if (sc == 0 || ec == 0) /* not even the default rule */
        return ZVI_ERROR(ZV_ERR_ZDRV);

    // The table covers only the values from the first start to the last end of the other rules. If
    // the default rule's point comes first, the next one is the smallest start of another rule;
    // the high end mirrors this.
    ZV_U32 low = st[0].value;
    if (sc > 1 && st[0].label == def)
        low = st[1].value;
    ZV_U32 high = en[ec - 1].value;
    if (ec > 1 && en[ec - 1].label == def)
        high = en[ec - 2].value;
    // All rules have the same range in this chunk, so they cannot be told apart by it. The table
    // shrinks to one entry, which stays 0.
    const bool wildcard = st[0].value == st[sc - 1].value && en[0].value == en[ec - 1].value;
    if (wildcard)
        low = high = en[0].value;
    if (low > high) /* only the default rule's own points disagree */
        low = high;
    const ZV_U32 entries = high - low + 1;
    std::fill_n(staging, entries, ZV_U16{0});

    // Looked up first so that the set of the default rule alone becomes class 0 when values above
    // `high` exist. If `low` is above 0, the sweep's first lookup, at the default rule's own
    // start, does the same.
    if (low == 0 && high < maximum) {
        ZVI_BitSet only_default{};
        only_default.capacity = n;
        only_default.state = -1;
        only_default.bits[0] = def;
        ZV_U16 c = 0;
        if (ZV_status s = find(h, &only_default, chunk, &c); ZV_ERROR_P(s))
            return s;
    }

    auto fill = [&](ZV_U32 from, ZV_U32 to, ZV_U16 c) {
        // Clips the span to the table, whose entry 0 stands for `low`: with low 5, value 7 is
        // entry 2.
        from = std::max(from, low);
        to = std::min(to, high);
        for (ZV_U32 v = from; v <= to && v >= from; ++v)
            staging[v - low] = c;
    };
    auto timed_fill = [&](ZV_U32 from, ZV_U32 to, ZV_U16 c) {
        ZVI_MfcStartTime(kTimerCopyClass);
        fill(from, to, c);
        ZVI_MfcStopTime(kTimerCopyClass);
    };
    auto timed_find = [&](ZVI_mfc_holder *holder, const ZVI_BitSet *set, ZV_U32 list, ZV_U16 *number) {
        ZVI_MfcStartTime(kTimerFindClass);
        const ZV_status s = find(holder, set, list, number);
        ZVI_MfcStopTime(kTimerFindClass);
        return s;
    };
    /* the sweep over the points; its class lookups and the copies of a class
       into the staging table are timed on their own as well */
    ZVI_MfcStartTime(11);
    std::fill_n(depth, n, ZV_U16{0});
    ZV_U32 si = 0, ei = 0;
    // `k` is the next start and `l` the next end. Take rule 0 as 5-10, rule 1 as 8-20 and default
    // rule 2 as 0-65535. The table runs from 5 to 20: values 5-7 get the class of {0, 2}, 8-10
    // that of {0, 1, 2}, and 11-20 that of {1, 2}. These are classes 1, 2 and 3, as {2} alone came
    // first as class 0.
    ZV_U32 k = st[0].value, l = en[0].value;
    while (l < kEnd) {
        // On a tie the starts go first, because an end value still belongs to its range. A rule
        // for a single value would otherwise close before it opened.
        if (k <= l) {
            for (; si < sc && st[si].value == k; ++si)
                if (depth[st[si].label]++ == 0)
                    (void)ZVI_BsSetBit(b, st[si].label, 1);
            const ZV_U32 w = si < sc ? st[si].value : kEnd;
            ZV_U16 c = 0;
            if (ZV_status s = timed_find(h, b, chunk, &c); ZV_ERROR_P(s))
                return s;
            // The lookup above runs even below `low`, since it hands out class numbers, but
            // nothing is stored there. The set holds until the next end or until just before the
            // next start.
            if (k >= low && !wildcard)
                timed_fill(k, std::min(l, w - 1), c);
            k = w;
        } else {
            for (; ei < ec && en[ei].value == l; ++ei)
                if (depth[en[ei].label] > 0 && --depth[en[ei].label] == 0)
                    (void)ZVI_BsSetBit(b, en[ei].label, 0);
            const ZV_U32 e = ei < ec ? en[ei].value : kEnd;
            const ZV_U32 last = std::min(e, k - 1);
            // Ends have just been removed, so the new set holds from l + 1. The step is skipped if
            // another start or end follows at once, or if the span runs past `high`, where only
            // the default rule is left.
            if (l < last && last <= high && !wildcard) {
                ZV_U16 c = 0;
                if (ZV_status s = timed_find(h, b, chunk, &c); ZV_ERROR_P(s))
                    return s;
                timed_fill(l + 1, last, c);
            }
            l = e;
        }
    }
    ZVI_MfcStopTime(11);

    // Each chunk has a big-endian low and high pair of four bytes, the first eight from byte 8 of
    // the entry and the rest from byte 72: chunk 9 is written at byte 76.
    const uintptr_t slot = chunk < 8 ? entry + 8 + 4 * chunk : entry + 72 + 4 * (chunk - 8);
    zvl_be_store16(slot, static_cast<ZV_U16>(low));
    zvl_be_store16(slot + 2, static_cast<ZV_U16>(high));
    h->low[chunk] = static_cast<ZV_U16>(low);
    h->high[chunk] = static_cast<ZV_U16>(high);
    if (classes != nullptr)
        *classes = h->classes[chunk];
    return ZV_OK;
}

/* ---- group, combination and rule tables ------------------------------------------ */

uint64_t ZVI_MfcGroupTableEntries(const ZV_U32 counts[4], ZV_U32 strides[3])
{
    // Strides are built from the last chunk outwards, each from the one inside it, so different
    // combinations of class numbers never share an entry. A product above 2^31 counts as a failure
    // and gives 0.
    const uint64_t s2 = ZVI_Align(counts[3]);
    const uint64_t p1 = s2 * counts[2];
    const uint64_t s1 = p1 > 0x80000000ull ? 0 : ZVI_Align(static_cast<ZV_U32>(p1));
    const uint64_t p0 = s1 * counts[1];
    const uint64_t s0 = p0 > 0x80000000ull ? 0 : ZVI_Align(static_cast<ZV_U32>(p0));
    if (s2 == 0 || s1 == 0 || s0 == 0)
        return 0;
    if (strides != nullptr) {
        strides[0] = static_cast<ZV_U32>(s0);
        strides[1] = static_cast<ZV_U32>(s1);
        strides[2] = static_cast<ZV_U32>(s2);
    }
    // The highest index plus one, so the last row is not padded. Counts 3, 2, 2, 3 with strides
    // 16, 8 and 4 need 32 + 8 + 4 + 3 = 47 entries.
    return (counts[0] - 1) * s0 + (counts[1] - 1) * s1 + (counts[2] - 1) * s2 + counts[3];
}

ZV_status ZVI_BuildEquivClassPhaseJ(ZVI_mfc_holder *h, ZV_U32 group, ZV_U32 *classes, uintptr_t table)
{
    if (h == nullptr || table == 0 || group >= ZVI_MFC_GROUPS)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZV_U32 list = ZVI_MFC_LIST_GROUP + group;
    std::array<ZV_U32, 4> counts{};
    std::array<ZV_U32, 4> stride{};
    // Phase 0 must have run for the four chunks of the group, since their class lists and counts
    // are the input.
    for (ZV_U32 i = 0; i < 4; ++i)
        counts[i] = h->classes[4 * group + i];
    std::array<ZV_U32, 3> s{};
    if (ZVI_MfcGroupTableEntries(counts.data(), s.data()) == 0)
        return ZVI_ERROR(ZV_ERR_IW_MFC_OUT_OF_RANGE);
    stride = {s[0], s[1], s[2], 1};
    std::array<ZV_U32, 4> order{0, 1, 2, 3};
    // The chunks with the fewest classes go to the outer loops, so the partial intersections are
    // reused most. Counts 5, 2, 9, 1 give order 3, 1, 0, 2: x is built 2 times and y 10 times,
    // against 10 and 90 in plain order.
    std::stable_sort(order.begin(), order.end(), [&](ZV_U32 x, ZV_U32 y) { return counts[x] < counts[y]; });

    h->hash_table = list;
    h->lists[list] = nullptr;
    h->classes[list] = 0;
    ZVI_BitSet *x = nullptr, *y = nullptr, *z = nullptr;
    for (ZVI_BitSet **set : {&x, &y, &z})
        if (ZV_status st = scratch(h, set); ZV_ERROR_P(st))
            return st;
    const ZV_U32 chunk0 = 4 * group;
    ZV_status st = each_class(h, chunk0 + order[0], [&](ZVI_EquivClass *p) {
        return each_class(h, chunk0 + order[1], [&](ZVI_EquivClass *q) {
            ZVI_BsAnd(x, p->set, q->set);
            // Uses the chunk's own stride, not that of its loop level, so the entry's place does
            // not depend on the loop order. The class numbers do, because they follow the order of
            // discovery.
            const ZV_U32 at_pq = p->number * stride[order[0]] + q->number * stride[order[1]];
            return each_class(h, chunk0 + order[2], [&](ZVI_EquivClass *r) {
                ZVI_BsAnd(y, x, r->set);
                const ZV_U32 at_pqr = at_pq + r->number * stride[order[2]];
                return each_class(h, chunk0 + order[3], [&](ZVI_EquivClass *t) {
                    ZVI_BsAnd(z, y, t->set);
                    ZV_U16 c = 0;
                    // Many combinations give the same intersection, and the lookup maps them all
                    // to one class. `z` can be reused at once because a new class keeps a copy.
                    if (ZV_status e = find(h, z, list, &c); ZV_ERROR_P(e))
                        return e;
                    zvl_be_store16(table + 2u * (at_pqr + t->number * stride[order[3]]), c);
                    return ZV_status{ZV_OK};
                });
            });
        });
    });
    if (ZV_ERROR_P(st))
        return st;
    if (classes != nullptr)
        *classes = h->classes[list];
    return ZV_OK;
}

} // extern "C"

namespace {

/* Rows of the left list's classes, columns of the right list's; `cell`
   gives each entry, `pad` the rest of every row but the last. */
template <typename Cell>
ZV_status cross(ZVI_mfc_holder *h, ZV_U32 left, ZV_U32 right, uintptr_t table, ZV_U16 pad, Cell cell)
{
    // An empty left list means that the step before has not run, so it is refused and no table is
    // written.
    if (h == nullptr || table == 0 || h->lists[left] == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZV_U32 m = h->classes[right];
    const ZV_U32 row = ZVI_Align(m);
    const ZV_U32 rows = h->classes[left];
    return each_class(h, left, [&](ZVI_EquivClass *a) {
        // The row's place comes from the class number, and `row` is the aligned column count. The
        // caller's table must hold all full rows but the last, plus m entries for that one.
        const uintptr_t base = table + 2ull * a->number * row;
        ZV_status s = each_class(h, right, [&](ZVI_EquivClass *b) {
            ZV_U16 v = 0;
            if (ZV_status e = cell(a, b, &v); ZV_ERROR_P(e))
                return e;
            zvl_be_store16(base + 2u * b->number, v);
            return ZV_status{ZV_OK};
        });
        if (ZV_ERROR_P(s))
            return s;
        if (a->number + 1u < rows)
            for (ZV_U32 c = m; c < row; ++c)
                zvl_be_store16(base + 2u * c, pad);
        return ZV_status{ZV_OK};
    });
}

ZV_status rule_base(ZVI_mfc_holder *h, ZV_U32 left, ZV_U32 right, uintptr_t table)
{
    // One past the default rule, which is h->rules - 1, so the padding names no rule of the build.
    // `h` is tested here because cross checks it only later.
    const ZV_U16 filler = static_cast<ZV_U16>(h != nullptr ? h->rules : 0);
    return cross(h, left, right, table, filler, [](ZVI_EquivClass *a, ZVI_EquivClass *b, ZV_U16 *v) {
        ZV_U32 rule = 0;
        // The entry is the lowest rule number both classes share, so the earlier rule wins where
        // several match: {2, 5, 9} with {5, 9} gives 5.
        if (!ZVI_BsAndTestBit(a->set, b->set, &rule)) /* every class holds the default rule */
            return ZVI_ERROR(ZV_ERR_ZDRV);
        *v = static_cast<ZV_U16>(rule);
        return ZV_status{ZV_OK};
    });
}

} // namespace

extern "C" {

ZV_status ZVI_BuildL2Base(ZVI_mfc_holder *h, uintptr_t table, ZV_U32 *classes, ZV_U32 index)
{
    if (h == nullptr || index > 1)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZV_U32 list = ZVI_MFC_LIST_COMBINATION + index;
    // Index 0 combines groups 0 and 1, index 1 groups 2 and 3. Both groups must have been built by
    // ZVI_BuildEquivClassPhaseJ.
    const ZV_U32 left = ZVI_MFC_LIST_GROUP + 2 * index;
    h->hash_table = list;
    h->lists[list] = nullptr;
    h->classes[list] = 0;
    ZVI_BitSet *z = nullptr;
    // With an empty left list `z` stays null, but cross then returns its error before the lambda
    // could use it.
    if (h->lists[left] != nullptr)
        if (ZV_status s = scratch(h, &z); ZV_ERROR_P(s))
            return s;
    ZV_status s = cross(h, left, left + 1, table, 0, [&](ZVI_EquivClass *a, ZVI_EquivClass *b, ZV_U16 *v) {
        ZVI_BsAnd(z, a->set, b->set);
        return find(h, z, list, v);
    });
    if (ZV_ERROR_P(s))
        return s;
    if (classes != nullptr)
        *classes = h->classes[list];
    return ZV_OK;
}

// The last step if only two groups are in use: it joins their classes directly and needs no
// combination tables.
ZV_status ZVI_BuildRuleBase8fields(ZVI_mfc_holder *h, uintptr_t table)
{
    return rule_base(h, ZVI_MFC_LIST_GROUP, ZVI_MFC_LIST_GROUP + 1, table);
}

// The last step with four groups: it reads the classes of both combination tables, so
// ZVI_BuildL2Base must have run for index 0 and 1.
ZV_status ZVI_BuildRuleBase16fields(ZVI_mfc_holder *h, uintptr_t table)
{
    return rule_base(h, ZVI_MFC_LIST_COMBINATION, ZVI_MFC_LIST_COMBINATION + 1, table);
}

/* ---- labels, the action list and the parse -------------------------------------- */

ZV_status ZVI_BuildListOfPointsForEachField(ZVI_mfc_holder *h, const ZVI_mfc_rule_source *source)
{
    if (h == nullptr || h->points == nullptr || h->labels == nullptr || source == nullptr ||
        source->parse == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    // One more than the source's rules, for the default rule that is added as number n - 1. Phase
    // 0 and the scratch sets take their size from h->rules, so this step comes first.
    const ZV_U32 n = source->count + 1;
    h->rules = n;
    const ZV_U32 width = h->extended ? 4u : 2u; /* u16 words per action entry */
    auto *actions = static_cast<ZV_U16 *>(ZVI_MfcMalloc(h, n * width * 2));
    if (actions == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_MFC_INTERNAL_ALLOCATION);
    std::memset(actions, 0, std::size_t{n} * width * 2);
    h->action_list = actions;

    /* the first free temporary label: past the previous default rule, the
       last rule of the last build and the one that starts at 0 */
    ZV_U16 *labels = h->labels;
    const ZVI_mfc_point_part &kept0 = h->points->kept[0];
    ZV_U32 first = 0;
    if (kept0.start_count != 0) {
        if (kept0.start[0].value != 0) {
            first = 1;
            labels[0] = ZVI_MFC_NO_LABEL;
        } else {
            // Rules that start at 0 share the front of the sorted list, and the default rule has
            // the highest number among them. With three rules in the last build it was number 3,
            // so temporary labels start at 4. Clearing labels[3] drops its old points, as it is
            // parsed anew with its new number.
            ZV_U32 highest = 0;
            for (ZV_U32 i = 0; i < kept0.start_count && kept0.start[i].value == 0; ++i)
                highest = std::max<ZV_U32>(highest, kept0.start[i].label);
            first = highest + 1;
            labels[highest] = ZVI_MFC_NO_LABEL;
        }
    }
    // Counted before any label is written. The default rule takes one more label, first + fresh,
    // which must itself stay below ZVI_MFC_NO_LABEL.
    ZV_U32 fresh = 0;
    for (ZV_U32 i = 0; i < source->count; ++i)
        fresh += source->fresh != nullptr && source->fresh[i] ? 1u : 0u;
    if (first + fresh >= ZVI_MFC_NO_LABEL) /* labels are 16-bit */
        return ZVI_ERROR(ZV_ERR_IW_MAX_MFC_RULES_NUMBER);

    ZVI_parser_info info{};
    ZV_U32 t = 0;
    for (ZV_U32 i = 0; i < n; ++i) {
        ZV_U16 *e = actions + i * width;
        const bool is_default = i == n - 1;
        // Every rule gets its action entry in every build, kept or new, because rule numbers may
        // have moved. The default rule has fixed words instead of array entries.
        e[0] = is_default ? ZV_U16{2} : cntr_array[i];
        e[1] = is_default ? ZV_U16{0xFFFF} : fiwt_array[i];
        if (width == 4 && !is_default) {
            e[2] = first_ext_result_array[i];
            e[3] = second_ext_result_array[i];
        }
        // A kept rule is not parsed again; its points come from the kept arrays through the label
        // table. Without a `fresh` array only the default rule is parsed.
        if (!is_default && !(source->fresh != nullptr && source->fresh[i]))
            continue;
        const ZV_U32 label = first + t++;
        // Set before the parse, so that phase 0 can turn the label stored in each new point back
        // into rule number i.
        labels[label] = static_cast<ZV_U16>(i);
        info.label = static_cast<ZV_U16>(label);
        const ZV_status parsed = source->parse(source->context, i, &info, is_default ? 1u : 0u);
        if (ZV_ERROR_P(parsed))
            return parsed;
    }
    return ZV_OK;
}

} // extern "C"
