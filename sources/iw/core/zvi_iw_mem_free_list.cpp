// Chip-memory free lists with delayed reuse (see the header for the rule).
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_mem_free_list"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_mem_free_list.h"

#include <cstdio>
#include <cstdlib>

#include "core/memory/zvi_heap.h"
#include "core/zvi_registry_slots.h"

namespace {

/* The list a call works on: the given one for type 0, else the registry's. */
ZV_status list_of(ZVI_mem_free_list *given, ZV_U32 chip, ZV_U32 type, ZVI_mem_free_list **out)
{
    // Type 0 never reaches the registry, and for other types the given list is ignored, even when
    // it is not null.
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

} // namespace

extern "C" {

// Appends at the tail while ZVI_IwMemFreeListGet takes from the head, so values come back in the
// order they were put in. A failed node allocation leaves the list unchanged.
ZV_status ZVI_InsertPtrToList(ZV_U32 value, ZVI_mem_free_list *given, ZV_U32 chip, ZV_U32 type)
{
    ZVI_mem_free_list *list = nullptr;
    if (ZV_status s = list_of(given, chip, type, &list); ZV_ERROR_P(s))
        return s;
    auto *node = static_cast<ZVI_mem_free_list_node *>(ZVI_dirty_malloc(sizeof(ZVI_mem_free_list_node)));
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
    // Holding too few values is not an error: the caller gets ZV_OK with 0 and must read that as
    // nothing to reuse. With threshold 2, after putting A a get yields 0; after B it yields A, and
    // the next get yields 0 again.
    if (list->count < list->threshold) {
        *out = 0;
        return ZV_OK;
    }
    auto *node = static_cast<ZVI_mem_free_list_node *>(list->head);
    // Reached with an empty list when the threshold is 0, since a count of 0 is then not below it.
    if (!node)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    list->head = node->next;
    // Head and tail must become null together, or the next insert would link onto the freed node.
    if (!list->head)
        list->tail = nullptr;
    list->count--;
    *out = node->value;
    free(node);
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

// Frees the nodes but not the list structure, and keeps the threshold. The values themselves are
// dropped, not handed back.
void ZVI_IwMemFreeListRelease(ZVI_mem_free_list *list)
{
    if (!list)
        return;
    auto *n = static_cast<ZVI_mem_free_list_node *>(list->head);
    while (n) {
        auto *next = n->next;
        free(n);
        n = next;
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
    // Changing the threshold also empties the list, so values waiting for reuse are forgotten.
    ZVI_IwMemFreeListRelease(list.value());
    list->threshold = threshold;
    return ZV_OK;
}

} // extern "C"
