// Chip-memory free lists with delayed reuse (see the header for the rule).
#define ZVI_SOURCE "../sources/core/memory/zvi_mem_free_list"
#include "core/zvi_status.h"

#include "core/memory/zvi_mem_free_list.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/memory/zvi_heap.h"
#include "core/zvi_registry_slots.h"

namespace {

/* The list a call works on: the given one for type 0, else the registry's. */
ZV_status list_of(ZVI_mem_free_list *given, ZV_U32 chip, ZV_U32 type, ZVI_mem_free_list **out)
{
    if (type == 0) {
        if (!given)
            return ZVI_ERROR(ZV_ERR_NULL_PTR);
        *out = given;
        return ZV_OK;
    }
    const auto list = zvi::get<zvi::slot::FreeList>(ZVI_SITE, chip, type);
    if (!list)
        return list.status();
    *out = list.value();
    return ZV_OK;
}

/* The node store: spare nodes chained through `next`, refilled a slab at a
   time. Slabs are never given back; they stay reachable through the chain of
   slabs. */
class NodeStore {
public:
    ZVI_mem_free_list_node *take()
    {
        Guard g(busy_);
        if (!spare_ && !refill())
            return nullptr;
        ZVI_mem_free_list_node *n = spare_;
        spare_ = n->next;
        return n;
    }
    /* A chain of nodes from first to last back in the store. */
    void give(ZVI_mem_free_list_node *first, ZVI_mem_free_list_node *last)
    {
        Guard g(busy_);
        last->next = spare_;
        spare_ = first;
    }

private:
    static constexpr size_t kSlabNodes = 1024;
    struct Slab {
        Slab *next;
        ZVI_mem_free_list_node nodes[kSlabNodes];
    };
    struct Guard {
        std::atomic_flag &f;
        explicit Guard(std::atomic_flag &flag) : f(flag)
        {
            while (f.test_and_set(std::memory_order_acquire)) {
            }
        }
        ~Guard() { f.clear(std::memory_order_release); }
    };

    bool refill()
    {
        auto *slab = static_cast<Slab *>(ZVI_dirty_malloc(sizeof(Slab)));
        if (!slab)
            return false;
        slab->next = slabs_;
        slabs_ = slab;
        for (size_t i = 0; i < kSlabNodes; i++)
            slab->nodes[i].next = i + 1 < kSlabNodes ? &slab->nodes[i + 1] : nullptr;
        spare_ = &slab->nodes[0];
        return true;
    }

    std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
    ZVI_mem_free_list_node *spare_ = nullptr;
    Slab *slabs_ = nullptr;
};

NodeStore store;

/* A few spare nodes of this thread's own in front of the store: a put or a
   get under its caller's lock then takes no store lock (a locked exchange
   that also waits for every earlier store) while the thread has some. They
   go back to the store when the thread ends. */
class LocalNodes {
public:
    ZVI_mem_free_list_node *take()
    {
        ZVI_mem_free_list_node *n = spare_;
        if (!n)
            return store.take();
        spare_ = n->next;
        count_--;
        return n;
    }
    void give(ZVI_mem_free_list_node *n)
    {
        if (count_ == kMax) {
            store.give(n, n);
            return;
        }
        n->next = spare_;
        spare_ = n;
        count_++;
    }
    ~LocalNodes()
    {
        if (!spare_)
            return;
        ZVI_mem_free_list_node *last = spare_;
        while (last->next)
            last = last->next;
        store.give(spare_, last);
    }

private:
    static constexpr unsigned kMax = 32;
    ZVI_mem_free_list_node *spare_ = nullptr;
    unsigned count_ = 0;
};

thread_local LocalNodes local;

} // namespace

extern "C" {

ZV_status ZVI_InsertPtrToList(ZV_U32 value, ZVI_mem_free_list *given, ZV_U32 chip, ZV_U32 type)
{
    ZVI_mem_free_list *list = nullptr;
    if (ZV_status s = list_of(given, chip, type, &list); ZV_ERROR_P(s))
        return s;
    ZVI_mem_free_list_node *node = local.take();
    if (!node)
        return ZVI_ERROR(ZV_ERR_IW_MEM_FREE_LIST_ALLOCATION);
    node->value = value;
    node->next = nullptr;
    if (list->tail)
        static_cast<ZVI_mem_free_list_node *>(list->tail)->next = node;
    else
        list->head = node;
    list->tail = node;
    list->count++;
    return ZV_OK;
}

ZV_status ZVI_IwMemFreeListPut(ZV_U32 value, ZVI_mem_free_list *list, ZV_U32 chip, ZV_U32 type)
{
    return ZVI_InsertPtrToList(value, list, chip, type);
}

ZV_status ZVI_IwMemFreeListGet(ZV_U32 *out, ZVI_mem_free_list *given, ZV_U32 chip, ZV_U32 type)
{
    if (!out)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    ZVI_mem_free_list *list = nullptr;
    if (ZV_status s = list_of(given, chip, type, &list); ZV_ERROR_P(s))
        return s;
    if (list->count < list->threshold) {
        *out = 0;
        return ZV_OK;
    }
    auto *node = static_cast<ZVI_mem_free_list_node *>(list->head);
    if (!node)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    list->head = node->next;
    if (!list->head)
        list->tail = nullptr;
    else if (auto *after = static_cast<ZVI_mem_free_list_node *>(list->head)->next)
        /* Nodes were queued long ago and are cold. Fetched two ahead: the
           new head came into the cache at the get before this one, so the
           caller can read the block it holds (ZVI_IwMemFreeListNext) and
           fetch that too before the next get hands it out. */
        __builtin_prefetch(after);
    list->count--;
    *out = node->value;
    local.give(node);
    return ZV_OK;
}

void ZVI_IwMemFreeListDump(ZV_U32 chip, ZV_U32 type)
{
    ZVI_mem_free_list *list = nullptr;
    if (ZV_ERROR_P(list_of(nullptr, chip, type, &list)))
        return;
    std::printf("List size = %d\n", static_cast<int>(list->count));
    int i = 0;
    for (auto *n = static_cast<ZVI_mem_free_list_node *>(list->head); n; n = n->next)
        std::printf("(%d) = 0x%08x\n", i++, static_cast<unsigned>(n->value));
}

void ZVI_IwMemFreeListRelease(ZVI_mem_free_list *list)
{
    if (!list)
        return;
    auto *first = static_cast<ZVI_mem_free_list_node *>(list->head);
    if (first) {
        auto *last = first;
        while (last->next)
            last = last->next;
        store.give(first, last);
    }
    list->head = nullptr;
    list->tail = nullptr;
    list->count = 0;
}

ZV_status ZVI_IwMemFreeListThreshold(ZV_U32 chip, ZV_U32 type, ZV_U32 threshold)
{
    const auto list = zvi::get<zvi::slot::FreeList>(ZVI_SITE, chip, type);
    if (!list)
        return list.status();
    ZVI_IwMemFreeListRelease(list.value());
    list->threshold = threshold;
    return ZV_OK;
}

} // extern "C"
