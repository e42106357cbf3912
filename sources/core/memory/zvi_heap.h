/*
 * Host allocator and the page-and-chunk heap.
 *
 * ZVI_dirty_malloc hands out host memory filled with 0xEE (callers clear what
 * must be zero); it is given back with free().
 *
 * The heap manages a range of addresses it never reads or writes: every piece
 * of bookkeeping lives in host tables sized once at creation (one chunk-page
 * record and one free-run record per page, one directory word per page plus
 * 12), so the range may be chip memory seen through a bus window, or memory
 * that is not mapped at all.
 *
 * Invariants:
 * - Addresses are plain values of the range's own address space; 0 means "no
 *   memory", so a range never starts at 0.
 * - A page's directory index is (address >> 12) - origin; the first page has
 *   index 12. Entries 5-11 head the chunk lists of 32..2,048-byte chunks.
 *   A page entry is 1 (free), 2 (first page of a page allocation), 3 (later
 *   page of one) or the address of the page's chunk-page record (>= 4).
 * - The free-run list is doubly linked in ascending address order and adjacent
 *   runs are always merged: two runs never touch.
 * - Every block is aligned to its rounded size (chunk size up to 2,048 bytes,
 *   4,096 for page allocations).
 * - No heap takes a lock: callers hold the registry lock. `active` only turns
 *   away re-entry on the same heap (e.g. from a signal handler).
 * - A side index (host tables sized at creation too) answers the questions
 *   the lists would otherwise be walked for, so every allocation and release
 *   costs O(log pages) whatever the order of the calls: a max-tree over the
 *   pages by address holding the length of the free run that starts at each
 *   (first fit, and the runs beside a released block), and per chunk size a
 *   balanced tree (treap) in chunk-list order with the highest page address
 *   of each subtree (where a page that gets a chunk back goes, and the record
 *   before any record). The lists themselves are kept exactly as they were,
 *   so the index changes no address handed out.
 *
 * Host addresses are uintptr_t: the record's address fields, which a 32-bit
 * host keeps in u32 words, are uintptr_t wide so the veneer heap can manage
 * host virtual addresses on 64-bit hosts too.
 */
#ifndef ZVI_HEAP_H
#define ZVI_HEAP_H

#include <stddef.h>
#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Host allocator: malloc(size) with every byte set to 0xEE, or NULL. */
void *ZVI_dirty_malloc(size_t size);

/* Host memory for large tables of records reached in any order: `size`
   bytes, zeroed, every page already mapped (a later first write takes no
   page fault) and, where the host offers them and the table spans one,
   advised onto large pages, so that records scattered over the table do not
   each cost an address-translation miss. Given back with free(); NULL when
   there is none. */
void *ZVI_paged_calloc(size_t size);

#define ZVI_HEAP_PAGE_SHIFT 12u
#define ZVI_HEAP_PAGE_SIZE 4096u
#define ZVI_HEAP_DIR_BASE 12u     /* directory index of the first page */
#define ZVI_HEAP_MIN_SHIFT 5u     /* 32-byte chunks */
#define ZVI_HEAP_MAX_SHIFT 11u    /* 2,048-byte chunks */
#define ZVI_HEAP_SIZE_LIMIT 0xFFFFF000u /* requests at or above are refused */

/* Directory entries of pages. */
#define ZVI_HEAP_DIR_NONE 0u
#define ZVI_HEAP_DIR_FREE 1u
#define ZVI_HEAP_DIR_FIRST 2u
#define ZVI_HEAP_DIR_FOLLOW 3u

/* The veneer heap's static tables cover at most this many pages (32 MiB). */
#define ZVI_VENEER_PAGES 8192u

/* One page cut into chunks of one size. */
typedef struct ZVI_heap_page {
    struct ZVI_heap_page *next; /* next record of the same chunk list, or next spare */
    uintptr_t page;             /* address of the page */
    ZV_U16 size;                /* chunk size in bytes */
    ZV_U16 shift;               /* log2 of the chunk size, 5-11 */
    ZV_U16 free;                /* chunks free */
    ZV_U16 total;               /* chunks in the page: 4,096 >> shift */
    ZV_U32 bitmap[4];           /* bit i of word w is chunk 32*w + i; 1 = free */
} ZVI_heap_page;

/* One run of free pages. */
typedef struct ZVI_heap_run {
    struct ZVI_heap_run *next;
    struct ZVI_heap_run *previous;
    uintptr_t page; /* first address of the run */
    uintptr_t end;  /* address after the run */
    uintptr_t size; /* bytes, a multiple of 4,096 */
} ZVI_heap_run;

/* A chunk-page record's place in its chunk list's tree (record numbers + 1;
   0: none). */
typedef struct ZVI_heap_order {
    ZV_U32 left, right, parent;
    ZV_U32 priority;    /* heap order of the treap: lower is nearer the root */
    uintptr_t max_page; /* highest page address in the subtree */
} ZVI_heap_order;

/* The side index of a heap (see above). */
typedef struct ZVI_heap_index {
    ZV_U32 leaves;           /* power of two >= pages */
    ZV_U32 *run_tree;        /* 2 x leaves: [leaves + i] pages of the run starting at page i; above: max */
    ZVI_heap_run **run_at;   /* leaves: the run record starting at page i */
    ZVI_heap_order *order;   /* one per chunk-page record */
    ZV_U32 roots[ZVI_HEAP_MAX_SHIFT - ZVI_HEAP_MIN_SHIFT + 1]; /* tree root per chunk size */
} ZVI_heap_index;

/* Leaves of an index over `pages` pages. */
ZV_U32 ZVI_HeapIndexLeaves(uintptr_t pages);

typedef struct ZVI_heap {
    ZV_U32 started;              /* raised at each init; 0 = never initialised */
    ZV_U32 active;               /* re-entry guard */
    ZVI_heap_page *page_records; /* one per page */
    ZVI_heap_run *run_records;   /* one per page */
    uintptr_t *directory;        /* pages + 12 words */
    ZVI_heap_run *spare_runs;    /* chain of unused run records */
    ZVI_heap_page *spare_pages;  /* chain of unused chunk-page records */
    uintptr_t range_start;       /* as given */
    uintptr_t range_end;         /* as given, exclusive */
    uintptr_t first_page;        /* range start rounded up to 4,096 */
    uintptr_t last_page;         /* range end rounded down to 4,096 */
    uintptr_t origin;            /* (first page >> 12) - 12, modulo the word size */
    uintptr_t last_index;        /* directory index of the last page */
    uintptr_t pages;             /* (last page - first page) / 4,096 */
    uintptr_t directory_size;    /* pages + 12 */
    ZVI_heap_run runs;           /* list head: only next is used */
    ZVI_heap_index *index;       /* side index, attached with the tables */
} ZVI_heap;

/* Core heap. */
uintptr_t ZVI_HeapSizing(ZVI_heap *heap, uintptr_t start, uintptr_t end);
uintptr_t ZVI_HeapInit(ZVI_heap *heap);
uintptr_t ZVI_HeapMalloc(ZVI_heap *heap, ZV_U32 size);
void ZVI_HeapFree(ZVI_heap *heap, uintptr_t address);
ZV_U32 ZVI_HeapMallocLeft(ZVI_heap *heap);
void ZVI_HeapDump(ZVI_heap *heap);
uintptr_t malloc_pages(ZVI_heap *heap, ZV_U32 size);
void ifree(ZVI_heap *heap, uintptr_t address);

/* A block of size bytes whose (address - offset) is a multiple of align (a
   power of two; 0 and 1 mean none). Up to 4,096 this is the heap's natural
   alignment of max(size, align); larger alignments carve an aligned page run.
   0 when nothing fits or align is not a power of two. */
uintptr_t ZVI_HeapMallocAligned(ZVI_heap *heap, ZV_U32 size, ZV_U32 align, uintptr_t offset);

/* Private heaps: one per large chip-memory bank, tables in host memory. */
ZVI_heap *ZVI_PrivateMemoryInit(uintptr_t start, uintptr_t end);
uintptr_t ZVI_PrivateMemoryAlloc(ZVI_heap *heap, ZV_U32 size, ZV_U32 align);
void ZVI_PrivateMemoryFree(ZVI_heap *heap, uintptr_t address);
ZV_U32 ZVI_PrivateMemoryLeft(ZVI_heap *heap);
void ZVI_PrivateMemoryDump(ZVI_heap *heap);
/* Gives back a private heap's record and tables (NULL: nothing). */
void ZVI_PrivateMemoryDone(ZVI_heap *heap);

/* Veneer heap: over the host bank, on static tables of ZVI_VENEER_PAGES pages. */
ZV_status ZVI_VeneerRangeCheck(uintptr_t start, uintptr_t end);
uintptr_t ZVI_VeneerMallocInit(uintptr_t start, uintptr_t end, ZVI_heap **heap);
void ZVI_VeneerMallocDone(ZVI_heap **heap);
uintptr_t ZVI_VeneerMalloc(ZV_U32 size);
/* As ZVI_VeneerMalloc with (address - offset) a multiple of align. */
uintptr_t ZVI_VeneerMallocAligned(ZV_U32 size, ZV_U32 align, uintptr_t offset);
void ZVI_VeneerFree(uintptr_t address);
ZV_U32 ZVI_VeneerMallocLeft(void);
void ZVI_VeneerMallocDump(void);

/* The registry's heap descriptor: the two process-wide heaps, NULL when absent. */
typedef struct ZVI_malloc_descriptor {
    void *bsp_heap;        /* a ZVI_heap made by the platform's ZVL_BspMallocInit */
    ZVI_heap *veneer_heap;
} ZVI_malloc_descriptor;

/* BSP heap. `vbank0` is the registry's virtual-bank record 0 (a ZVI_vbank). */
struct ZVI_vbank;
ZV_status ZVI_BspHeapInit(struct ZVI_vbank *vbank0);
uintptr_t ZVI_BspMalloc(ZV_U32 size);
void ZVI_BspFree(uintptr_t address);
ZV_U32 ZVI_BspMallocLeft(void);
void ZVI_BspMallocDump(void);

/* Drops the BSP and veneer heaps at driver release (private heaps stay). */
void ZVI_ReleaseDynamicStorage(void);

#ifdef __cplusplus
}
#endif

#endif
