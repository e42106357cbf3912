// Linked lists of user pointers and the index LIFO.
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/zvi_list.h"
#include "core/zvi_status.h"
#include "support/error_capture.h"

/* The host allocator, wrapped at link time: fail_after = n lets n more
   allocations through and fails the next one; -1 never fails. */
static int fail_after = -1;
// With the linker's wrap option, calls to ZVI_dirty_malloc arrive at the __wrap_ function, and the
// __real_ name reaches the genuine allocator.
extern "C" void *__real_ZVI_dirty_malloc(size_t size);
extern "C" void *__wrap_ZVI_dirty_malloc(size_t size)
{
    // The counter stays at 0 once it gets there, so every later allocation fails too until a test
    // resets it. With fail_after = 2, two calls succeed and the third and all after it return
    // NULL.
    if (fail_after == 0)
        return nullptr;
    if (fail_after > 0)
        --fail_after;
    return __real_ZVI_dirty_malloc(size);
}

namespace {

// Only their addresses are used as list data; the values do not matter.
int x, y, z, w; /* distinct data pointers */

/* The list's data from head to tail, after checking every link invariant:
   the backward walk mirrors the forward one and both agree with count. */
std::vector<void *> contents(const ZVI_list *list)
{
    std::vector<void *> forward, backward;
    const ZVI_list_node *prev = nullptr;
    for (const ZVI_list_node *n = list->head; n; prev = n, n = n->next) {
        EXPECT_EQ(prev, n->prev);
        forward.push_back(n->data);
    }
    // prev is now the last node reached, or NULL for an empty list, and tail must agree in both
    // cases.
    EXPECT_EQ(prev, list->tail);
    // Inserting at the front turns the tail-to-head walk back into head-to-tail order, so the two
    // vectors compare directly.
    for (const ZVI_list_node *n = list->tail; n; n = n->prev)
        backward.insert(backward.begin(), n->data);
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(forward.size(), list->count);
    EXPECT_EQ(list->count == 0, list->head == nullptr);
    EXPECT_EQ(list->count == 0, list->tail == nullptr);
    return forward;
}

// A NULL position appends, so the list ends up in the order of the arguments. A NULL among the
// data is stored like any other pointer.
ZVI_list *make(std::initializer_list<void *> data)
{
    ZVI_list *list = ZVI_ListNew();
    for (void *d : data)
        EXPECT_NE(nullptr, ZVI_ListInsert(list, nullptr, d));
    return list;
}

// ZVI_ListFree keeps a list that still has nodes, so the nodes go first. Each delete moves head
// on, which ends the loop. The data is not freed: it is the address of a global.
void destroy(ZVI_list *list)
{
    if (!list)
        return;
    while (list->head)
        ZVI_ListNodeDelete(list, list->head);
    ZVI_ListFree(list);
}

using Data = std::vector<void *>;

// fail_after is global to the program, so it is reset on both sides of each test; a test that
// stops early at an ASSERT cannot starve the next one of memory.
class Lists : public ::testing::Test {
protected:
    void SetUp() override { fail_after = -1; }
    void TearDown() override { fail_after = -1; }
    /* The errors raised during the test, in order. */
    zdrv_test::ErrorCapture errors;
};

TEST_F(Lists, InsertLinksBeforeTheGivenNodeOrAtTheTail)
{
    ZVI_list *list = ZVI_ListNew();
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(Data{}, contents(list));
    // The returned node is the handle for later insertions: x goes before ny, and z before nw,
    // which gives x, y, z, w.
    ZVI_list_node *ny = ZVI_ListInsert(list, nullptr, &y);
    EXPECT_EQ(Data{&y}, contents(list));
    ZVI_ListInsert(list, ny, &x); /* before the head */
    ZVI_list_node *nw = ZVI_ListInsert(list, nullptr, &w);
    ZVI_ListInsert(list, nw, &z); /* in the middle */
    EXPECT_EQ((Data{&x, &y, &z, &w}), contents(list));
    // &w is already in the list; the same pointer may appear more than once.
    ZVI_ListPushAtHead(list, &w);
    EXPECT_EQ((Data{&w, &x, &y, &z, &w}), contents(list));

    ZVI_list *empty = ZVI_ListNew();
    ZVI_ListPushAtHead(empty, &x); /* on an empty list: append */
    EXPECT_EQ(Data{&x}, contents(empty));

    EXPECT_EQ(nullptr, ZVI_ListInsert(nullptr, nullptr, &x));
    EXPECT_EQ(nullptr, ZVI_ListPushAtHead(nullptr, &x));
    // Both calls below fail, as the counter stays at 0. The list must still count its five nodes
    // afterwards.
    fail_after = 0;
    EXPECT_EQ(nullptr, ZVI_ListInsert(list, nullptr, &x));
    EXPECT_EQ(nullptr, ZVI_ListNew());
    fail_after = -1;
    EXPECT_EQ(5u, list->count);
    destroy(list);
    destroy(empty);
}

TEST_F(Lists, NodeDeleteRelinksNeighboursAndReturnsTheData)
{
    // Positions count from 0. The cases cover the only node, both ends and the middle, since each
    // relinks a different mix of head, tail and neighbours.
    struct Case {
        const char *name;
        Data before;
        unsigned position;
        Data after;
    } cases[] = {
        {"only node", {&x}, 0, {}},
        {"head of three", {&x, &y, &z}, 0, {&y, &z}},
        {"middle of three", {&x, &y, &z}, 1, {&x, &z}},
        {"tail of three", {&x, &y, &z}, 2, {&x, &y}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZVI_list *list = ZVI_ListNew();
        for (void *d : c.before)
            ZVI_ListInsert(list, nullptr, d);
        ZVI_list_node *node = ZVI_ListGetNth(list, c.position);
        EXPECT_EQ(c.before[c.position], ZVI_ListNodeDelete(list, node));
        EXPECT_EQ(c.after, contents(list)); /* also: new head's prev is NULL */
        destroy(list);
    }
    ZVI_list *list = make({&x});
    // A NULL list or a NULL node returns NULL and removes nothing. NULL is also what a node with
    // NULL data would give, so the result alone does not prove a failure.
    EXPECT_EQ(nullptr, ZVI_ListNodeDelete(list, nullptr));
    EXPECT_EQ(nullptr, ZVI_ListNodeDelete(nullptr, list->head));
    EXPECT_EQ(Data{&x}, contents(list));
    destroy(list);
}

TEST_F(Lists, FreeKeepsAListThatStillHasNodes)
{
    ZVI_list *list = make({&x});
    // The call returns without freeing anything, so the caller still owns the list and has to
    // empty it first.
    ZVI_ListFree(list);
    EXPECT_EQ(Data{&x}, contents(list)); /* still there (ASan would object) */
    ZVI_ListNodeDelete(list, list->head);
    ZVI_ListFree(list);
    ZVI_ListFree(nullptr);
}

TEST_F(Lists, LookupsByDataNodeAndPosition)
{
    // &x is stored twice so that searching by data and searching by node give different answers.
    ZVI_list *list = make({&x, &y, &x});
    ZVI_list *other = make({&x});
    ZVI_list_node *n0 = list->head, *n1 = n0->next, *n2 = n1->next;

    EXPECT_EQ(n0, ZVI_ListFindElem(list, &x)); /* the first from the head */
    EXPECT_EQ(n1, ZVI_ListFindElem(list, &y));
    EXPECT_EQ(nullptr, ZVI_ListFindElem(list, &z));
    EXPECT_EQ(nullptr, ZVI_ListFindElem(nullptr, &x));

    EXPECT_EQ(1u, ZVI_ListIsInList(list, n2));
    // This node holds the same data, &x, but belongs to another list: membership goes by node, not
    // by content.
    EXPECT_EQ(0u, ZVI_ListIsInList(list, other->head));
    EXPECT_EQ(0u, ZVI_ListIsInList(nullptr, n2));

    EXPECT_EQ(n0, ZVI_ListGetNth(list, 0));
    EXPECT_EQ(n2, ZVI_ListGetNth(list, 2));
    EXPECT_EQ(nullptr, ZVI_ListGetNth(list, 3));
    EXPECT_EQ(nullptr, ZVI_ListGetNth(other, 1));
    EXPECT_EQ(nullptr, ZVI_ListGetNth(nullptr, 0));

    // Counted from 0, so the third node gives 2. A node from another list and a NULL list give 0
    // as well; ZVI_ListIsInList is what tells those from the first node.
    EXPECT_EQ(2u, ZVI_ListGetNumInList(list, n2));
    EXPECT_EQ(0u, ZVI_ListGetNumInList(list, other->head));
    EXPECT_EQ(0u, ZVI_ListGetNumInList(nullptr, n2));

    // Follows next from any node and needs no list; starting at the tail returns the tail.
    EXPECT_EQ(n2, ZVI_ListGenericTail(n0));
    EXPECT_EQ(n2, ZVI_ListGenericTail(n2));
    EXPECT_EQ(nullptr, ZVI_ListGenericTail(nullptr));

    // Replaces the data in place and leaves the links alone. The result is 0 for a NULL node too,
    // so it does not report whether anything was set.
    EXPECT_EQ(0u, ZVI_ListSetObject(n1, &z));
    EXPECT_EQ((Data{&x, &z, &x}), contents(list));
    EXPECT_EQ(0u, ZVI_ListSetObject(nullptr, &z));

    EXPECT_EQ(1u, ZVI_ListIsEqual(list, list));
    EXPECT_EQ(0u, ZVI_ListIsEqual(list, other));
    destroy(list);
    destroy(other);
}

TEST_F(Lists, CopyKeepsOrderAndLeavesNothingBehindWhenMemoryRunsOut)
{
    // The NULL in the middle checks that a copy runs to the end of the links and does not stop at
    // empty data.
    ZVI_list *list = make({&x, nullptr, &y});
    ZVI_list *copy = ZVI_ListCopy(list);
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(list->head, copy->head);
    EXPECT_EQ(contents(list), contents(copy));
    destroy(copy);

    // Copying NULL gives a new empty list, so here a NULL result is left to mean that memory ran
    // out.
    copy = ZVI_ListCopy(nullptr);
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(Data{}, contents(copy));
    ZVI_ListFree(copy);

    /* Header, then one node per element: fail each in turn. LeakSanitizer
       reports any partial copy left allocated. */
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        fail_after = n;
        EXPECT_EQ(nullptr, ZVI_ListCopy(list));
    }
    fail_after = -1;
    destroy(list);
}

TEST_F(Lists, AppendJoinsBehindTheTailOrCopiesIntoAnEmptyList)
{
    ZVI_list *a = make({&x});
    ZVI_list *b = make({&y, &z});
    ZVI_list *empty = ZVI_ListNew();

    // With one list NULL the other comes back as it is. Appending a list to itself or appending an
    // empty one returns a unchanged.
    EXPECT_EQ(b, ZVI_ListAppend(nullptr, b));
    EXPECT_EQ(a, ZVI_ListAppend(a, nullptr));
    EXPECT_EQ(a, ZVI_ListAppend(a, a));
    EXPECT_EQ(a, ZVI_ListAppend(a, empty));
    EXPECT_EQ(Data{&x}, contents(a));

    /* Empty a: a new list of count 2 whose tail is its own second node. */
    ZVI_list *joined = ZVI_ListAppend(empty, b);
    ASSERT_NE(nullptr, joined);
    EXPECT_NE(empty, joined);
    EXPECT_NE(b, joined);
    EXPECT_EQ(2u, joined->count);
    EXPECT_EQ(joined->head->next, joined->tail);
    EXPECT_NE(b->tail, joined->tail);
    EXPECT_EQ((Data{&y, &z}), contents(joined));
    // The joined list has nodes of its own, so destroying it leaves b whole for the next step.
    destroy(joined);

    /* Both with nodes: b's nodes now follow a's tail; b's header still names
       them, so it is dropped without touching its nodes. */
    ZVI_list_node *b_head = b->head, *b_tail = b->tail;
    EXPECT_EQ(a, ZVI_ListAppend(a, b));
    EXPECT_EQ((Data{&x, &y, &z}), contents(a));
    EXPECT_EQ(b_tail, a->tail);
    EXPECT_EQ(b_head, b->head);
    EXPECT_EQ(2u, b->count);
    // ZVI_ListFree would keep this header because it still names nodes, and destroy() would free
    // nodes that a now owns. Plain free() drops the header alone.
    free(b);
    destroy(a);
    ZVI_ListFree(empty);
}

TEST_F(Lists, SubKeepsTheDataWithoutAPartner)
{
    // The result is what is left of a, in order, followed by what is left of b, so it works both
    // ways and is not just a minus b. In "each partner used once", two x of a pair with two x of
    // b; y stays from a, then z and the third x from b.
    struct Case {
        const char *name;
        Data a, b, result;
    } cases[] = {
        {"disjoint tails", {&x, &y}, {&y, &z}, {&x, &z}},
        {"equal", {&x}, {&x}, {}},
        {"a empty: copy of b", {}, {&y, &z}, {&y, &z}},
        {"b empty: copy of a", {&x, &y}, {}, {&x, &y}},
        {"each partner used once", {&x, &x, &y}, {&x, &z, &x, &x}, {&y, &z, &x}},
        {"NULL data never pairs", {nullptr, &x}, {nullptr}, {nullptr, &x, nullptr}},
        {"nothing in common", {&x}, {&y}, {&x, &y}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZVI_list *a = ZVI_ListNew(), *b = ZVI_ListNew();
        for (void *d : c.a)
            ZVI_ListInsert(a, nullptr, d);
        for (void *d : c.b)
            ZVI_ListInsert(b, nullptr, d);
        ZVI_list *result = ZVI_ListSub(a, b);
        ASSERT_NE(nullptr, result);
        EXPECT_NE(a, result);
        EXPECT_NE(b, result);
        EXPECT_EQ(c.result, contents(result));
        EXPECT_EQ(c.a, contents(a)); /* inputs untouched */
        EXPECT_EQ(c.b, contents(b));
        destroy(result);
        destroy(a);
        destroy(b);
    }
    ZVI_list *a = make({&x});
    // The same list on both sides returns NULL, whereas two separate lists with equal data give an
    // empty list.
    EXPECT_EQ(nullptr, ZVI_ListSub(a, a));
    ZVI_list *copy = ZVI_ListSub(nullptr, nullptr);
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(0u, copy->count);
    ZVI_ListFree(copy);
    destroy(a);
}

TEST_F(Lists, SubLeavesNothingBehindWhenMemoryRunsOut)
{
    // The x in each list pair up, which leaves w from a and y from b.
    ZVI_list *a = make({&x, &w});
    ZVI_list *b = make({&y, &x});
    /* Copy header and two nodes, result header, one result node. */
    for (int n = 0; n < 5; ++n) {
        SCOPED_TRACE(n);
        fail_after = n;
        EXPECT_EQ(nullptr, ZVI_ListSub(a, b));
    }
    // Exactly the five allocations counted above are allowed. A sixth would fail, so success here
    // confirms the count the loop relies on.
    fail_after = 5;
    ZVI_list *result = ZVI_ListSub(a, b);
    fail_after = -1;
    ASSERT_NE(nullptr, result);
    EXPECT_EQ((Data{&w, &y}), contents(result));
    destroy(result);
    destroy(a);
    destroy(b);
}

/* ---- index LIFO ---------------------------------------------------------- */

struct Element {
    // While an element is free, this word holds the index of the next free one.
    ZV_U32 link;
    // Makes an element larger than its link, so the LIFO has to step by the given element size.
    ZV_U32 payload;
};

// Builds a LIFO over three elements that live in the fixture. The LIFO keeps its links inside that
// array, so it is deleted in TearDown while the array still exists.
class Lifo : public Lists {
protected:
    void SetUp() override
    {
        // Runs first so that fail_after is back at -1 before the LIFO allocates.
        Lists::SetUp();
        ASSERT_EQ(ZV_OK, ZVI_ListLifoCreate(&lifo, elements, 3, sizeof(Element)));
    }
    void TearDown() override
    {
        // NULL when creation failed in SetUp; there is then nothing to delete.
        if (lifo) {
            EXPECT_EQ(ZV_OK, ZVI_ListLifoDelete(lifo));
        }
        Lists::TearDown();
    }
    ZV_U32 get_index()
    {
        // Starts at a value far outside the three indexes, so an index that was not written shows
        // up in the comparison.
        ZV_U32 index = 0xDEAD;
        EXPECT_EQ(ZV_OK, ZVI_ListLifoGet(lifo, nullptr, &index));
        return index;
    }
    Element elements[3];
    ZVI_list_lifo *lifo = nullptr;
};

TEST_F(Lifo, HandsOutIndexOrderThenLastInFirstOut)
{
    EXPECT_EQ(1u, elements[0].link); /* creation linked i to i + 1 */
    EXPECT_EQ(2u, elements[1].link);
    // The last link equals the capacity, 3, an index no element has, and so ends the chain.
    EXPECT_EQ(3u, elements[2].link);
    EXPECT_EQ(3u, lifo->free);

    EXPECT_EQ(0u, get_index());
    EXPECT_EQ(1u, get_index());
    void *element = &x;
    ZV_U32 index = 7;
    EXPECT_EQ(ZV_OK, ZVI_ListLifoGet(lifo, &element, &index));
    EXPECT_EQ(&elements[2], element);
    EXPECT_EQ(2u, index);

    // Reset to a non-NULL pointer to show that a get from an empty LIFO writes NULL to the element
    // out.
    element = &x;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_LIST_LIFO_EMPTY), ZVI_ListLifoGet(lifo, &element, nullptr));
    EXPECT_EQ(nullptr, element);
    EXPECT_EQ("../sources/core/zvi_list", errors.last().file);
    EXPECT_EQ("ZVI_ListLifoGet", errors.last().function);

    // An element can be returned by index alone or with its pointer as well. 1 goes back first and
    // 0 second, so 0 comes out first.
    EXPECT_EQ(ZV_OK, ZVI_ListLifoPut(lifo, nullptr, 1));
    EXPECT_EQ(ZV_OK, ZVI_ListLifoPut(lifo, &elements[0], 0));
    EXPECT_EQ(2u, lifo->free);
    EXPECT_EQ(0u, get_index());
    EXPECT_EQ(1u, get_index());
    EXPECT_EQ(0u, lifo->free);
}

TEST_F(Lifo, ErrorsLeaveTheLifoUnchanged)
{
    // Takes one element out so that the LIFO has room; the puts below are then refused for their
    // arguments and not because it is full.
    ASSERT_EQ(0u, get_index());
    const ZVI_list_lifo before = *lifo;
    const Element e1 = elements[1], e2 = elements[2];
    ZV_U32 index = 0;
    // The calls run in order while the array is being initialised. That is why the error count can
    // be checked straight after it, before the loop looks at each status.
    struct Case {
        const char *name;
        ZV_status status;
    } cases[] = {
        {"get with no outs", ZVI_ListLifoGet(lifo, nullptr, nullptr)},
        {"get from NULL", ZVI_ListLifoGet(nullptr, nullptr, &index)},
        {"put into NULL", ZVI_ListLifoPut(nullptr, nullptr, 0)},
        {"put index at capacity", ZVI_ListLifoPut(lifo, nullptr, 3)},
        {"put pointer with index beyond", ZVI_ListLifoPut(lifo, &elements[0], 3)},
        {"put pointer of another element", ZVI_ListLifoPut(lifo, &elements[1], 0)},
        {"delete NULL", ZVI_ListLifoDelete(nullptr)},
    };
    EXPECT_EQ(std::size(cases), errors.size());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), c.status);
    }
    EXPECT_EQ(before.head, lifo->head);
    EXPECT_EQ(before.free, lifo->free);
    EXPECT_EQ(e1.link, elements[1].link);
    EXPECT_EQ(e2.link, elements[2].link);

    // Brings the free count back to the capacity. The next put uses index 2, which is in range, so
    // only the full LIFO can refuse it.
    ASSERT_EQ(ZV_OK, ZVI_ListLifoPut(lifo, nullptr, 0));
    const ZVI_list_lifo full = *lifo;
    errors.clear();
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_LIST_LIFO_FULL), ZVI_ListLifoPut(lifo, nullptr, 2));
    EXPECT_EQ(1u, errors.size());
    EXPECT_EQ(ZV_ERR_LIST_LIFO_FULL, errors.last().code);
    EXPECT_EQ("ZVI_ListLifoPut", errors.last().function);
    EXPECT_EQ(full.head, lifo->head);
    EXPECT_EQ(full.free, lifo->free);
    // The refused put did not write its link: element 2 still ends the chain.
    EXPECT_EQ(3u, elements[2].link);
}

TEST_F(Lists, LifoCreateChecksElementSizeAndMemory)
{
    ZV_U32 words[4];
    // A recognisable non-NULL value that is only compared, so a failed create that touches the out
    // pointer is noticed.
    ZVI_list_lifo *lifo = reinterpret_cast<ZVI_list_lifo *>(&x);
    // Two bytes cannot hold a link word. Size 4 is enough, so the next create with it fails only
    // for lack of memory.
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_LIST_LIFO_ALLOCATION), ZVI_ListLifoCreate(&lifo, words, 4, 2));
    EXPECT_EQ("ZVI_ListLifoCreate", errors.last().function);
    fail_after = 0;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_LIST_LIFO_ALLOCATION), ZVI_ListLifoCreate(&lifo, words, 4, 4));
    fail_after = -1;
    EXPECT_EQ(reinterpret_cast<ZVI_list_lifo *>(&x), lifo); /* out untouched */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZVI_ListLifoCreate(nullptr, words, 4, 4));
    // A NULL array is refused when there are elements to link; with a capacity of 0, further down,
    // it is accepted.
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZVI_ListLifoCreate(&lifo, nullptr, 4, 4));

    /* No elements: every get finds it empty. */
    ASSERT_EQ(ZV_OK, ZVI_ListLifoCreate(&lifo, nullptr, 0, 4));
    ZV_U32 index;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_LIST_LIFO_EMPTY), ZVI_ListLifoGet(lifo, nullptr, &index));
    EXPECT_EQ(ZV_OK, ZVI_ListLifoDelete(lifo));
}

TEST_F(Lists, LifoLinksWorkInElementsOfOddSize)
{
    /* 6-byte elements put most link words off 4-byte boundaries. */
    alignas(4) unsigned char bytes[6 * 5 + 1];
    // Element i starts at byte 1 + 6i, which is 1, 7, 13, 19 and 25, so the LIFO may not assume an
    // aligned link. The last element ends at byte 30, the last of the array.
    unsigned char *base = bytes + 1;
    ZVI_list_lifo *lifo = nullptr;
    ASSERT_EQ(ZV_OK, ZVI_ListLifoCreate(&lifo, base, 5, 6));
    std::vector<ZV_U32> order;
    void *element;
    ZV_U32 index;
    // Ends on the first status other than ZV_OK, which comes when the LIFO is empty.
    while (ZVI_ListLifoGet(lifo, &element, &index) == ZV_OK) {
        // Index 2, for example, must lie 12 bytes past base: the step is the 6 bytes given at
        // creation, with no rounding up.
        EXPECT_EQ(base + 6 * index, element);
        order.push_back(index);
    }
    EXPECT_EQ((std::vector<ZV_U32>{0, 1, 2, 3, 4}), order);
    for (ZV_U32 i : {3u, 0u, 4u})
        ASSERT_EQ(ZV_OK, ZVI_ListLifoPut(lifo, base + 6 * i, i));
    order.clear();
    while (ZVI_ListLifoGet(lifo, nullptr, &index) == ZV_OK)
        order.push_back(index);
    // The reverse of the order 3, 0, 4 in which they were put back, and only those three.
    EXPECT_EQ((std::vector<ZV_U32>{4, 0, 3}), order);
    EXPECT_EQ(ZV_OK, ZVI_ListLifoDelete(lifo));
}

} // namespace
