/*
 * Two small containers for the driver's modules: a doubly linked list of user
 * pointers and an index-linked LIFO over a user-owned array of fixed-size
 * elements.
 *
 * List invariants:
 *  1. count is the number of nodes reachable from head by next, and from tail
 *     by prev; head and tail are both NULL exactly when count is 0.
 *  2. head->prev and tail->next are NULL.
 *  3. The list owns its header and its nodes, never the data they point to.
 *
 * LIFO invariants:
 *  1. free elements are linked from head through the first 32-bit word of each
 *     element (host order); the link of the bottom element is never followed
 *     because free reaches 0 first.
 *  2. 0 <= free <= capacity, and every index handed out or taken back is below
 *     capacity.
 *  3. The LIFO owns its record, never the element array.
 *
 * Callers hold the registry lock; nothing here locks.
 */
#ifndef ZVI_LIST_H
#define ZVI_LIST_H

#include "zdrv_status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZVI_list_node {
    void *data;                 /* the user's pointer, never dereferenced */
    struct ZVI_list_node *prev; /* NULL at the head */
    struct ZVI_list_node *next; /* NULL at the tail */
} ZVI_list_node;

typedef struct ZVI_list {
    ZV_U32 count;        /* number of nodes */
    ZVI_list_node *head; /* NULL when empty */
    ZVI_list_node *tail; /* NULL when empty */
} ZVI_list;

typedef struct ZVI_list_lifo {
    void *elements;      /* the user's array (not owned) */
    ZV_U32 head;         /* index of the top element */
    ZV_U32 capacity;     /* number of elements */
    ZV_U32 free;         /* number of elements currently in the LIFO */
    ZV_U32 element_size; /* bytes per element, at least 4 */
} ZVI_list_lifo;

/* ---- lists: report nothing, answer NULL or 0 on bad arguments ---------- */

/* A new empty list, or NULL when memory is short. */
ZVI_list *ZVI_ListNew(void);
/* Frees the header of an empty list; a list with nodes, or NULL, is kept. */
void ZVI_ListFree(ZVI_list *list);
/* Links a new node holding data before `before` (at the tail when NULL).
   The new node, or NULL for a NULL list or no memory. */
ZVI_list_node *ZVI_ListInsert(ZVI_list *list, ZVI_list_node *before, void *data);
ZVI_list_node *ZVI_ListPushAtHead(ZVI_list *list, void *data);
/* Unlinks and frees node; returns its data (NULL node or list: NULL). */
void *ZVI_ListNodeDelete(ZVI_list *list, ZVI_list_node *node);
ZVI_list_node *ZVI_ListFindElem(ZVI_list *list, void *data);
ZV_U32 ZVI_ListIsInList(ZVI_list *list, ZVI_list_node *node);
ZVI_list_node *ZVI_ListGetNth(ZVI_list *list, ZV_U32 n);
/* Position of node from 0 at the head; 0 also when absent. */
ZV_U32 ZVI_ListGetNumInList(ZVI_list *list, ZVI_list_node *node);
ZVI_list_node *ZVI_ListGenericTail(ZVI_list_node *node);
ZV_U32 ZVI_ListSetObject(ZVI_list_node *node, void *data);
ZV_U32 ZVI_ListIsEqual(ZVI_list *a, ZVI_list *b);
/* A new list of the same data in the same order (empty for NULL); NULL when
   memory runs out, with nothing of the partial copy left behind. */
ZVI_list *ZVI_ListCopy(ZVI_list *list);
/* Joins b after a. When both have nodes, b's nodes move behind a's tail and
   b's header still names them: the caller must then drop b without walking
   or freeing its nodes. An empty a gives a new copy of b. */
ZVI_list *ZVI_ListAppend(ZVI_list *a, ZVI_list *b);
/* A new list: the data of a without a partner in b, then the data of b
   without a partner in a. NULL for the same header twice or no memory. */
ZVI_list *ZVI_ListSub(ZVI_list *a, ZVI_list *b);

/* ---- index LIFO -------------------------------------------------------- */

/* @return ZV_ERR_LIST_LIFO_ALLOCATION for an element size below 4 or no memory
   @return ZV_ERR_ZDRV for a NULL out, or a NULL array with count > 0 */
ZV_status ZVI_ListLifoCreate(ZVI_list_lifo **lifo, void *elements, ZV_U32 count, ZV_U32 element_size);
/* Takes the top element; either out may be NULL, not both.
   @return ZV_ERR_ZDRV for no outs or a NULL lifo
   @return ZV_ERR_LIST_LIFO_EMPTY when nothing is left */
ZV_status ZVI_ListLifoGet(ZVI_list_lifo *lifo, void **element, ZV_U32 *index);
/* Gives element `index` back; a non-NULL element must be that same element.
   @return ZV_ERR_ZDRV for a NULL lifo, an index at or above capacity, or an
           element pointer that is not element `index`
   @return ZV_ERR_LIST_LIFO_FULL when every element is already in */
ZV_status ZVI_ListLifoPut(ZVI_list_lifo *lifo, void *element, ZV_U32 index);
/* Frees the record, not the elements. @return ZV_ERR_ZDRV for NULL */
ZV_status ZVI_ListLifoDelete(ZVI_list_lifo *lifo);

#ifdef __cplusplus
}
#endif

#endif
