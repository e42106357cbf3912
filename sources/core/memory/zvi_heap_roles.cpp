/*
 * The process-wide heaps and the application's host-memory calls.
 *
 * Roles built on the page-and-chunk heap (zvi_heap.cpp):
 *   - the veneer heap over the host's memory bank, on static tables of
 *     ZVI_VENEER_PAGES pages (theHeaps[1]); a larger range is refused;
 *   - the BSP heap, made by the platform when the board asks for one.
 * Both are reached through the registry's heap descriptor, NULL when absent:
 *
 *   (none) --ZVI_VeneerMallocInit / ZVI_BspHeapInit--> live
 *   live --ZVI_ReleaseDynamicStorage--> (none); the next driver init rebuilds
 *   the veneer heap from empty over the same tables.
 *
 * None of this takes a lock except ZV_ZdrvMalloc/ZV_ZdrvFree: callers hold the
 * registry lock.
 */
#define ZVI_SOURCE "../sources/core/memory/zvi_heap"
#include "core/zvi_status.h"

#include <cstdlib>
#include <cstring>

#include "core/memory/zvi_heap.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "zdrv_memory.h"
#include "zvl_board.h"
#include "zvl_platform.h"


namespace {

ZVI_heap theHeaps[2];  // [1] is the veneer heap; [0] serves nothing
ZVI_heap_page shared_pginfo[ZVI_VENEER_PAGES];
ZVI_heap_run shared_pgfree[ZVI_VENEER_PAGES];
uintptr_t shared_page_dir[ZVI_VENEER_PAGES + ZVI_HEAP_DIR_BASE];
/* The veneer heap's side index, static like its tables. */
ZV_U32 shared_run_tree[2 * ZVI_VENEER_PAGES];
ZVI_heap_run *shared_run_at[ZVI_VENEER_PAGES];
ZVI_heap_order shared_order[ZVI_VENEER_PAGES];
ZVI_heap_index shared_index;

/* The registry's heap descriptor (always there) and its two heaps. */
ZVI_malloc_descriptor &descriptor() { return *ZVI_RegistryMallocDescriptor(); }
ZVI_heap *veneer() { return descriptor().veneer_heap; }
ZVI_heap *bsp() { return static_cast<ZVI_heap *>(descriptor().bsp_heap); }

/* Reports the registry gone before the lock is let go; the caller carries on. */
void report_if_registry_gone(const char *function)
{
    if (ZVI_RegistryGlobalLockGet() == nullptr)
        (void)ZVI_DebugCallback(ZVI_SOURCE, function, __LINE__, ZV_ERR_ZDRV);
}

/* No driver, no lock: before the first driver init (and after release) the
   lock does not exist and is not taken. */
bool no_driver() { return ZVI_RegistryGlobalLockState() == ZVI_STATE_NONE; }

} // namespace

extern "C" {

/* ---- Veneer heap ------------------------------------------------------- */

ZV_status ZVI_VeneerRangeCheck(uintptr_t start, uintptr_t end)
{
    ZVI_heap sized{};
    ZVI_HeapSizing(&sized, start, end);
    if (sized.pages > ZVI_VENEER_PAGES)
        return ZVI_ERROR(ZV_ERR_BSP_BANKS_INVALID);
    return ZV_OK;
}

uintptr_t ZVI_VeneerMallocInit(uintptr_t start, uintptr_t end, ZVI_heap **heap)
{
    *heap = nullptr;
    if (ZV_ERROR_P(ZVI_VeneerRangeCheck(start, end)))
        return 0;
    ZVI_heap *h = &theHeaps[1];
    std::memset(h, 0, sizeof *h);
    h->page_records = shared_pginfo;
    h->run_records = shared_pgfree;
    h->directory = shared_page_dir;
    shared_index = ZVI_heap_index{ZVI_VENEER_PAGES, shared_run_tree, shared_run_at, shared_order, {}};
    h->index = &shared_index;
    ZVI_HeapSizing(h, start, end);
    uintptr_t first = ZVI_HeapInit(h);
    /* A range without a page gives no heap: handing out a record that was
       never started would stop every heap at its first allocation. */
    if (first != 0)
        *heap = h;
    return first;
}

void ZVI_VeneerMallocDone(ZVI_heap **heap) { *heap = nullptr; }

uintptr_t ZVI_VeneerMalloc(ZV_U32 size)
{
    ZVI_heap *h = veneer();
    return h != nullptr ? ZVI_HeapMalloc(h, size) : 0;
}

uintptr_t ZVI_VeneerMallocAligned(ZV_U32 size, ZV_U32 align, uintptr_t offset)
{
    ZVI_heap *h = veneer();
    return h != nullptr ? ZVI_HeapMallocAligned(h, size, align, offset) : 0;
}

void ZVI_VeneerFree(uintptr_t address)
{
    if (ZVI_heap *h = veneer())
        ZVI_HeapFree(h, address);
}

ZV_U32 ZVI_VeneerMallocLeft(void)
{
    ZVI_heap *h = veneer();
    return h != nullptr ? ZVI_HeapMallocLeft(h) : 0;
}

void ZVI_VeneerMallocDump(void)
{
    if (ZVI_heap *h = veneer())
        ZVI_HeapDump(h);
}

/* ---- BSP heap ------------------------------------------------------------ */

ZV_status ZVI_BspHeapInit(ZVI_vbank *vbank0)
{
    const ZV_U32 *word = &config_block;
    const ZV_U32 parameter = word != nullptr ? *word : 0;
    if (parameter == 0) {
        vbank0->host_offset = ZVI_VBANK_NO_WINDOW;  /* bank 0 unusable */
        vbank0->uncached_offset = ZVI_VBANK_NO_WINDOW;
        return ZV_OK;
    }
    ZVL_BspMallocInit(parameter, &descriptor().bsp_heap);
    ZVI_heap *heap = bsp();
    if (heap == nullptr)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    vbank0->base = static_cast<ZV_U32>(heap->first_page);
    vbank0->end = static_cast<ZV_U32>(heap->last_page - 1);
    vbank0->host_offset = 0;
    vbank0->uncached_offset = ZVI_VBANK_NO_WINDOW;
    return ZV_OK;
}

uintptr_t ZVI_BspMalloc(ZV_U32 size)
{
    ZVI_heap *h = bsp();
    return h != nullptr ? ZVI_HeapMalloc(h, size) : 0;
}

void ZVI_BspFree(uintptr_t address)
{
    if (ZVI_heap *h = bsp())
        ZVI_HeapFree(h, address);
}

ZV_U32 ZVI_BspMallocLeft(void)
{
    ZVI_heap *h = bsp();
    return h != nullptr ? ZVI_HeapMallocLeft(h) : 0;
}

void ZVI_BspMallocDump(void)
{
    if (ZVI_heap *h = bsp())
        ZVI_HeapDump(h);
}

void ZVI_ReleaseDynamicStorage(void)
{
    ZVI_malloc_descriptor &desc = descriptor();
    ZVL_BspMallocDone(&desc.bsp_heap);
    desc.veneer_heap = nullptr;
}

/* ---- Application host memory ------------------------------------------- */

void *ZV_ZdrvMalloc(ZV_U32 size)
{
    if (no_driver())
        return ZVI_dirty_malloc(size);
    zvi::RegistryLock lock(ZVI_SITE);
    if (!lock)
        return nullptr;
    void *p = ZVI_dirty_malloc(size);
    report_if_registry_gone("ZV_ZdrvMalloc");
    return p;
}

void ZV_ZdrvFree(void *pointer)
{
    if (no_driver()) {
        std::free(pointer);
        return;
    }
    /* Giving memory back touches no driver state and cannot fail: without the
       lock it is still freed rather than lost, and nothing is raised. */
    zvi::RegistryLock lock(zvi::quiet);
    std::free(pointer);
    if (lock)
        report_if_registry_gone("ZV_ZdrvFree");
}

} // extern "C"
