/*
 * Doubly linked lists of user pointers and the index-linked LIFO.
 * Invariants are listed in zvi_list.h.
 */
#define ZVI_SOURCE "../sources/core/zvi_list"
#include "core/zvi_status.h"

#include <stdlib.h>
#include <string.h>

#include "core/memory/zvi_heap.h"
#include "core/zvi_list.h"

namespace {

template <typename T> T *new_record() { return static_cast<T *>(ZVI_dirty_malloc(sizeof(T))); }

/* Frees every node and the header; the lists built here on the way to a
   result are dropped with it when memory runs out. */
void drop_list(ZVI_list *list)
{
    if (!list)
        return;
    for (ZVI_list_node *n = list->head; n;) {
        ZVI_list_node *next = n->next;
        free(n);
        n = next;
    }
    free(list);
}

/* Moves b's nodes behind a's tail; b is left empty. Both have nodes. */
void splice(ZVI_list *a, ZVI_list *b)
{
    a->tail->next = b->head;
    b->head->prev = a->tail;
    a->tail = b->tail;
    a->count += b->count;
    b->head = b->tail = nullptr;
    b->count = 0;
}

/* The element's link word lives in its first four bytes, which need not be
   4-aligned when the element size is not a multiple of 4. */
unsigned char *element_at(const ZVI_list_lifo *lifo, ZV_U32 index)
{
    return static_cast<unsigned char *>(lifo->elements) + static_cast<size_t>(index) * lifo->element_size;
}

ZV_U32 link_of(const void *element)
{
    ZV_U32 w;
    memcpy(&w, element, sizeof w);
    return w;
}

void set_link(void *element, ZV_U32 w) { memcpy(element, &w, sizeof w); }

} // namespace

extern "C" {

/* ---- lists --------------------------------------------------------------- */

ZVI_list *ZVI_ListNew(void)
{
    ZVI_list *list = new_record<ZVI_list>();
    if (list)
        *list = {0, nullptr, nullptr};
    return list;
}

void ZVI_ListFree(ZVI_list *list)
{
    if (!list || list->count != 0)
        return;
    *list = {0, nullptr, nullptr};
    free(list);
}

ZVI_list_node *ZVI_ListInsert(ZVI_list *list, ZVI_list_node *before, void *data)
{
    if (!list)
        return nullptr;
    ZVI_list_node *node = new_record<ZVI_list_node>();
    if (!node)
        return nullptr;
    node->data = data;
    if (before) {
        node->next = before;
        node->prev = before->prev;
        if (before->prev)
            before->prev->next = node;
        else
            list->head = node;
        before->prev = node;
    } else {
        node->next = nullptr;
        node->prev = list->tail;
        if (list->tail)
            list->tail->next = node;
        else
            list->head = node;
        list->tail = node;
    }
    list->count++;
    return node;
}

ZVI_list_node *ZVI_ListPushAtHead(ZVI_list *list, void *data)
{
    if (!list)
        return nullptr;
    return ZVI_ListInsert(list, list->head, data);
}

void *ZVI_ListNodeDelete(ZVI_list *list, ZVI_list_node *node)
{
    if (!list || !node)
        return nullptr;
    if (node->prev)
        node->prev->next = node->next;
    else
        list->head = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        list->tail = node->prev;
    list->count--;
    void *data = node->data;
    free(node);
    return data;
}

ZVI_list_node *ZVI_ListFindElem(ZVI_list *list, void *data)
{
    if (!list)
        return nullptr;
    for (ZVI_list_node *n = list->head; n; n = n->next)
        if (n->data == data)
            return n;
    return nullptr;
}

ZV_U32 ZVI_ListIsInList(ZVI_list *list, ZVI_list_node *node)
{
    if (!list)
        return 0;
    for (ZVI_list_node *n = list->head; n; n = n->next)
        if (n == node)
            return 1;
    return 0;
}

ZVI_list_node *ZVI_ListGetNth(ZVI_list *list, ZV_U32 n)
{
    if (!list)
        return nullptr;
    ZVI_list_node *node = list->head;
    for (; node && n > 0; --n)
        node = node->next;
    return node;
}

ZV_U32 ZVI_ListGetNumInList(ZVI_list *list, ZVI_list_node *node)
{
    if (!list)
        return 0;
    ZV_U32 position = 0;
    for (ZVI_list_node *n = list->head; n; n = n->next, ++position)
        if (n == node)
            return position;
    return 0;
}

ZVI_list_node *ZVI_ListGenericTail(ZVI_list_node *node)
{
    if (!node)
        return nullptr;
    while (node->next)
        node = node->next;
    return node;
}

ZV_U32 ZVI_ListSetObject(ZVI_list_node *node, void *data)
{
    if (node)
        node->data = data;
    return 0;
}

ZV_U32 ZVI_ListIsEqual(ZVI_list *a, ZVI_list *b) { return a == b ? 1 : 0; }

ZVI_list *ZVI_ListCopy(ZVI_list *list)
{
    ZVI_list *copy = ZVI_ListNew();
    if (!copy)
        return nullptr;
    if (list) {
        for (ZVI_list_node *n = list->head; n; n = n->next) {
            if (!ZVI_ListInsert(copy, nullptr, n->data)) {
                drop_list(copy);
                return nullptr;
            }
        }
    }
    return copy;
}

ZVI_list *ZVI_ListAppend(ZVI_list *a, ZVI_list *b)
{
    if (!a)
        return b;
    if (!b || b == a || b->count == 0)
        return a;
    if (a->count == 0)
        return ZVI_ListCopy(b);
    /* b's header keeps naming the moved nodes: its owner drops the header. */
    const ZVI_list keep = *b;
    splice(a, b);
    *b = keep;
    return a;
}

ZVI_list *ZVI_ListSub(ZVI_list *a, ZVI_list *b)
{
    if (!a || a->count == 0)
        return ZVI_ListCopy(b);
    if (!b || b->count == 0)
        return ZVI_ListCopy(a);
    if (a == b)
        return nullptr;

    ZVI_list *rest = ZVI_ListCopy(b); /* b's data still waiting for a partner */
    ZVI_list *result = ZVI_ListNew();
    if (!rest || !result) {
        drop_list(rest);
        drop_list(result);
        return nullptr;
    }
    for (ZVI_list_node *n = a->head; n; n = n->next) {
        ZVI_list_node *partner = n->data ? ZVI_ListFindElem(rest, n->data) : nullptr;
        if (partner) {
            ZVI_ListNodeDelete(rest, partner);
        } else if (!ZVI_ListInsert(result, nullptr, n->data)) {
            drop_list(rest);
            drop_list(result);
            return nullptr;
        }
    }
    /* Join the two working lists into one and free the other header, so
       nothing of the work stays allocated beside the answer. */
    if (result->count == 0) {
        ZVI_ListFree(result);
        return rest;
    }
    if (rest->count != 0)
        splice(result, rest);
    ZVI_ListFree(rest);
    return result;
}

/* ---- index LIFO ---------------------------------------------------------- */

ZV_status ZVI_ListLifoCreate(ZVI_list_lifo **lifo, void *elements, ZV_U32 count, ZV_U32 element_size)
{
    if (element_size < 4)
        return ZVI_ERROR(ZV_ERR_LIST_LIFO_ALLOCATION);
    if (!lifo || (!elements && count > 0))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_list_lifo *l = new_record<ZVI_list_lifo>();
    if (!l)
        return ZVI_ERROR(ZV_ERR_LIST_LIFO_ALLOCATION);
    *l = {elements, 0, count, count, element_size};
    for (ZV_U32 i = 0; i < count; ++i)
        set_link(element_at(l, i), i + 1);
    *lifo = l;
    return ZV_OK;
}

ZV_status ZVI_ListLifoGet(ZVI_list_lifo *lifo, void **element, ZV_U32 *index)
{
    if (!element && !index)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (element)
        *element = nullptr;
    if (!lifo)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (lifo->free == 0)
        return ZVI_ERROR(ZV_ERR_LIST_LIFO_EMPTY);
    const ZV_U32 top = lifo->head;
    unsigned char *e = element_at(lifo, top);
    lifo->head = link_of(e);
    lifo->free--;
    if (index)
        *index = top;
    if (element)
        *element = e;
    return ZV_OK;
}

ZV_status ZVI_ListLifoPut(ZVI_list_lifo *lifo, void *element, ZV_U32 index)
{
    if (!lifo)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* Later gets follow the index, so it must name an element of the array
       even when the caller also hands the pointer, and the two must agree. */
    if (index >= lifo->capacity)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (element && element != element_at(lifo, index))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (lifo->free == lifo->capacity)
        return ZVI_ERROR(ZV_ERR_LIST_LIFO_FULL);
    set_link(element_at(lifo, index), lifo->head);
    lifo->head = index;
    lifo->free++;
    return ZV_OK;
}

ZV_status ZVI_ListLifoDelete(ZVI_list_lifo *lifo)
{
    if (!lifo)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    free(lifo);
    return ZV_OK;
}

} // extern "C"
