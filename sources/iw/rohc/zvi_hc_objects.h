/*
 * What the ROHC and IPHC systems share: chip areas taken per system, tables
 * of compressors or decompressors with their free lists in chip memory, and
 * the context counts and hash sizes.
 *
 * An object table has count + 1 records (index 0 is never used); records 1
 * to count start chained in ascending order through a link word of each
 * record (0 ends the list), with the head, tail and free count kept on the
 * host. The host also marks which indices are in use and how many contexts
 * each took.
 *
 *   free --take (head, word 0 found 0)--> in use (word 0 = 1)
 *        --give back (host command sent)--> free at the tail; word 0 stays 1
 *          until the firmware lets go, and the index is handed out again only
 *          after that
 *
 * Invariants:
 *  1. An index a handle carries is used only when it lies in 1 .. count and
 *     is marked in use on the host; a free index is never given back twice.
 *  2. A take changes nothing unless the head's word 0 is 0.
 *  3. Areas are taken in a fixed order and, when one cannot be had, every
 *     area taken before it is given back.
 */
#ifndef ZVI_HC_OBJECTS_H
#define ZVI_HC_OBJECTS_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_HC_AREA_ALIGN 32u
#define ZVI_HC_CONTEXT_BYTES 512u
#define ZVI_HC_DEBUG_AREA_BYTES 768u
#define ZVI_HC_DEBUG_PATTERN 0xDDDDDDDDu
#define ZVI_HC_RECORD_PATTERN 0xDDu

/* One chip area of a system. */
typedef struct ZVI_hc_area {
    ZV_U32 address;  /* chip address, 0 while not taken */
    uintptr_t host;  /* host view */
    ZV_U32 size;
    ZV_U8 vbus;
} ZVI_hc_area;

/* Compressors or decompressors. */
typedef struct ZVI_hc_object_table {
    ZVI_hc_area records;
    ZVI_hc_area statistics;
    ZV_U32 count;        /* objects: records 1 .. count */
    ZV_U32 record_size;
    ZV_U32 link_offset;  /* the link word's byte in a record */
    ZV_U32 stats_size;   /* bytes of one object's statistics */
    ZV_U32 free;         /* free count */
    ZV_U32 head;         /* 0: empty */
    ZV_U32 tail;
    ZV_U8 *in_use;       /* count + 1 marks */
    ZV_U32 *contexts;    /* count + 1: the contexts each object took */
} ZVI_hc_object_table;

/* Compression or decompression contexts. */
typedef struct ZVI_hc_contexts {
    ZVI_hc_area area;    /* the allocation; the contexts start `first` bytes into it */
    ZV_U32 first;        /* P: bytes before the first context */
    ZV_U32 count;
    ZV_U32 free;         /* contexts not taken by an object */
    ZV_U32 hash_size;    /* count + 1 rounded up to a power of two */
    ZV_U32 hash_shift;   /* 32 - log2(hash_size) */
} ZVI_hc_contexts;

#ifdef __cplusplus
}

#include "core/zvi_result.h"

namespace zvi::hc {

/* Sizes of count objects or contexts of `bytes` each (count + 1 entries),
   in 64 bits: a count the chip cannot hold shows as more than 32 bits. */
constexpr uint64_t entries_bytes(ZV_U32 count, ZV_U32 bytes) { return (uint64_t{count} + 1) * bytes; }

/* Hash size and shift of `count` contexts: (count + 1) rounded up to a
   power of two, 32 - log2 of it. */
void contexts_hash(ZVI_hc_contexts &c);
static_assert(entries_bytes(2, 256) == 768);

/* The areas of one system, taken in order; give_back() returns all taken. */
class Areas {
public:
    explicit Areas(ZV_U32 chip) : chip_(chip) {}
    /* Takes `size` bytes (aligned to 32) on `vbus` into *area; false when it
       cannot be had (a size above 32 bits included). */
    bool take(ZVI_hc_area &area, ZV_U8 vbus, uint64_t size);
    /* Every area taken, given back (a failed create). */
    void give_back();

private:
    ZV_U32 chip_;
    ZVI_hc_area *taken_[16] = {};
    ZV_U32 n_ = 0;
};

/* Gives one area back (release of a whole system is the chip's memory's). */
void area_free(ZV_U32 chip, ZVI_hc_area &area);

/* The object table over its taken areas: records cleared, 1 .. count chained,
   host marks allocated (false when host memory is short). */
bool objects_build(ZVI_hc_object_table &t);
void objects_free(ZVI_hc_object_table &t);

/* The record of index i (host view); i must be checked first. */
inline uintptr_t object_record(const ZVI_hc_object_table &t, ZV_U32 i)
{
    return t.records.host + uintptr_t{i} * t.record_size;
}
inline ZV_U32 object_address(const ZVI_hc_object_table &t, ZV_U32 i) { return t.records.address + i * t.record_size; }
inline uintptr_t object_statistics(const ZVI_hc_object_table &t, ZV_U32 i)
{
    return t.statistics.host + uintptr_t{i} * t.stats_size;
}

/* The head index when the table has a free object whose word 0 is 0; 0
   otherwise (nothing changed). */
ZV_U32 objects_head_ready(const ZVI_hc_object_table &t);
/* Takes the head (objects_head_ready answered it): off the list, marked in use
   with `contexts` taken. */
void objects_take(ZVI_hc_object_table &t, ZV_U32 index, ZV_U32 contexts);
/* 1 when index lies in the table and is in use. */
bool objects_in_use(const ZVI_hc_object_table &t, ZV_U32 index);
/* Gives an object back at the tail (it must be in use): the contexts it took. */
ZV_U32 objects_give_back(ZVI_hc_object_table &t, ZV_U32 index);

/* Contexts: `count` records of `size` bytes after P bytes (P = ceil(8 x
   (count + 1) / 512) x 512 when `prefixed`), chained 1 .. count through word
   0 (0 ends); `self` non-zero writes at word self_word the chip address of
   byte self_target of the same context, and clears word self_word + 1 when
   `clear_next`. The list's head (1) and tail (count) go into words
   `system_word` and +1 of the system area. */
struct ContextLayout {
    ZV_U32 size;
    bool prefixed;
    ZV_U32 self_word;    /* 0: none */
    ZV_U32 self_target;
    bool clear_next;
    ZV_U32 system_word;
};
constexpr ZV_U32 context_prefix(ZV_U32 count) { return static_cast<ZV_U32>((8 * (uint64_t{count} + 1) + 511) / 512 * 512); }
static_assert(context_prefix(100) == 1024 && context_prefix(63) == 512);
/* The area's size for `count` contexts of the layout. */
uint64_t contexts_bytes(ZV_U32 count, const ContextLayout &l);
void contexts_build(ZVI_hc_contexts &c, const ContextLayout &l, uintptr_t system_area);

/* The 200-millisecond word of a compressor: (rate / 1000 x 200) >> 18. */
ZV_status ms200_units(ZV_U32 chip, ZV_U32 *units);

} // namespace zvi::hc
#endif

#endif
