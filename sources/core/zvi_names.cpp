/*
 * The ledger of names (core/zvi_names.h).
 *
 * Two ordered sets of the same pairs: by named object (the deletes ask
 * whether their object is named, and by whom) and by holder (a holder's
 * delete drops every name it kept). The counts live in the first; the
 * second only lists. Both are changed together, and a change that would
 * need a host allocation takes it before either set changes.
 */
#define ZVI_SOURCE "../sources/core/zvi_names"
#include "core/zvi_status.h"

#include <map>
#include <memory>
#include <set>
#include <utility>

#include "core/zvi_names.h"
#include "core/zvi_registry.h"

namespace {

using zvi::names::Object;

// Records per chip which object keeps a name of which other, with a count, so that deletes can ask
// first. An object is packed into 64 bits with its kind in the high half, so kind 64, index 5
// becomes 0x4000000005 and pairs sort by kind before index. The questions rely on that order: a
// lower_bound with index 0 lands on the lowest entry of a kind, and marked back-link holders come
// last. The count in by_named decides when a pair leaves both sets, while drop_all and kept start
// from by_holder.
constexpr uint64_t key(Object o) { return (static_cast<uint64_t>(o.kind) << 32) | o.index; }
constexpr Object object(uint64_t k) { return Object{static_cast<ZV_U32>(k >> 32), static_cast<ZV_U32>(k)}; }

using Pair = std::pair<uint64_t, uint64_t>; /* (named, holder) or (holder, named) */

} // namespace

// The registry's chip block owns it through its names pointer: ledger_made allocates it and
// release deletes it.
struct ZVI_name_ledger {
    std::map<Pair, ZV_U32> by_named; /* (named, holder) -> count, never 0 */
    std::set<Pair> by_holder;        /* (holder, named), the same pairs */
};

namespace zvi::names {
namespace {

// Null stands for an unknown chip as well as for one that has recorded no name yet; the questions
// answer both as "nothing kept".
ZVI_name_ledger *ledger(ZV_U32 chip)
{
    ZVI_registry_chip *c = ZVI_RegistryChipBlockGet(chip);
    return c ? c->names : nullptr;
}

/* The chip's ledger, made when it has none yet; NULL for a chip the driver
   does not have. Throws std::bad_alloc (taken by the callers' host_grow). */
ZVI_name_ledger *ledger_made(ZV_U32 chip)
{
    ZVI_registry_chip *c = ZVI_RegistryChipBlockGet(chip);
    if (!c)
        return nullptr;
    if (!c->names)
        c->names = new ZVI_name_ledger;
    return c->names;
}

// Takes one name off the pair and unlists it at 0. The by_holder entry goes first because its key
// is read through the iterator, which erasing from by_named invalidates.
void drop_pair(ZVI_name_ledger &l, std::map<Pair, ZV_U32>::iterator it)
{
    if (--it->second == 0) {
        l.by_holder.erase(Pair{it->first.second, it->first.first});
        l.by_named.erase(it);
    }
}

} // namespace

ZV_status take(const Site &site, ZV_U32 chip, Object named, Object holder)
{
    return host_grow(site, ZV_ERR_MEMORY_ALLOCATION, [&]() -> ZV_status {
        ZVI_name_ledger *l = ledger_made(chip);
        if (!l)
            return raise(site, ZV_ERR_ZELVANE);
        const Pair p{key(named), key(holder)};
        // A pair already listed needs no allocation, so a repeated take cannot run out of memory
        // here.
        if (auto it = l->by_named.find(p); it != l->by_named.end()) {
            it->second++;
            return ZV_OK;
        }
        /* Both nodes exist before either set holds the pair. */
        auto holder_node = l->by_holder.emplace(Pair{p.second, p.first}).first;
        try {
            l->by_named.emplace(p, 1u);
        } catch (...) {
            // Without this, by_holder would list a pair that has no count. Erasing by iterator
            // allocates nothing, so the undo itself cannot fail that way.
            l->by_holder.erase(holder_node);
            throw;
        }
        return ZV_OK;
    });
}

void drop(const Site &site, ZV_U32 chip, Object named, Object holder)
{
    ZVI_name_ledger *l = ledger(chip);
    // The default-made iterator only fills the other branch; the test below looks at l first and
    // so does not compare it.
    const auto it = l ? l->by_named.find(Pair{key(named), key(holder)}) : decltype(l->by_named.end()){};
    if (!l || it == l->by_named.end()) {
        (void)raise(site, ZV_ERR_ZDRV);
        return;
    }
    drop_pair(*l, it);
}

void drop(ZV_U32 chip, Object named, Object holder) { drop(ZVI_SITE, chip, named, holder); }

ZV_status move(const Site &site, ZV_U32 chip, Object from, Object to, Object holder)
{
    if (from == to)
        return ZV_OK;
    ZVI_name_ledger *l = ledger(chip);
    // The old name is checked before anything is taken, so a wrong "from" leaves the count of "to"
    // alone.
    if (!l || !l->by_named.count(Pair{key(from), key(holder)})) {
        (void)raise(site, ZV_ERR_ZDRV);
        return status_of(ZV_ERR_ZDRV);
    }
    // The new name is taken first because this is the step that can fail; dropping the old one
    // afterwards cannot. The ledger already exists, so take adds to the same one and l stays
    // valid.
    if (ZV_status s = take(site, chip, to, holder); ZV_ERROR_P(s))
        return s;
    drop_pair(*l, l->by_named.find(Pair{key(from), key(holder)}));
    return ZV_OK;
}

ZV_U32 drop_all(ZV_U32 chip, Object holder)
{
    ZVI_name_ledger *l = ledger(chip);
    if (!l)
        return 0;
    ZV_U32 dropped = 0;
    // The holder is looked up under both its keys, unmarked and marked as a back-link; clearing
    // the bit first lets the caller pass either form.
    for (const uint64_t h : {key(Object{holder.kind & ~kind_back_link, holder.index}), key(back_link(holder))}) {
        auto it = l->by_holder.lower_bound(Pair{h, 0});
        while (it != l->by_holder.end() && it->first == h) {
            auto n = l->by_named.find(Pair{it->second, h});
            if (n != l->by_named.end()) {
                // Names are counted, not pairs: a pair with count 3 adds 3.
                dropped += n->second;
                l->by_named.erase(n);
            }
            it = l->by_holder.erase(it);
        }
    }
    return dropped;
}

bool held(ZV_U32 chip, Object named) { return a_holder(chip, named).has_value(); }

bool held_by(ZV_U32 chip, Object named, ZV_U32 holder_kind)
{
    const ZVI_name_ledger *l = ledger(chip);
    if (!l)
        return false;
    const uint64_t n = key(named);
    const auto it = l->by_named.lower_bound(Pair{n, key(Object{holder_kind, 0})});
    // lower_bound may land on a holder of a higher kind or on another named object's pair, so both
    // halves have to be compared.
    return it != l->by_named.end() && it->first.first == n && object(it->first.second).kind == holder_kind;
}

ZV_U32 count(ZV_U32 chip, Object named, Object holder)
{
    const ZVI_name_ledger *l = ledger(chip);
    if (!l)
        return 0;
    const auto it = l->by_named.find(Pair{key(named), key(holder)});
    return it == l->by_named.end() ? 0 : it->second;
}

ZV_U32 total(ZV_U32 chip, Object named)
{
    const ZVI_name_ledger *l = ledger(chip);
    if (!l)
        return 0;
    const uint64_t n = key(named);
    ZV_U32 sum = 0;
    // Starting at holder key 0 covers every holder of the object, marked ones included, until the
    // named half changes.
    for (auto it = l->by_named.lower_bound(Pair{n, 0}); it != l->by_named.end() && it->first.first == n; ++it)
        sum += it->second;
    return sum;
}

std::optional<Object> a_holder(ZV_U32 chip, Object named)
{
    const ZVI_name_ledger *l = ledger(chip);
    if (!l)
        return std::nullopt;
    const uint64_t n = key(named);
    const auto it = l->by_named.lower_bound(Pair{n, 0});
    /* back-link holders sort after every holding one */
    if (it == l->by_named.end() || it->first.first != n || is_back_link(object(it->first.second)))
        return std::nullopt;
    return object(it->first.second);
}

std::optional<Object> kept(ZV_U32 chip, Object holder, ZV_U32 kind)
{
    const ZVI_name_ledger *l = ledger(chip);
    if (!l)
        return std::nullopt;
    const uint64_t h = key(holder);
    const auto it = l->by_holder.lower_bound(Pair{h, key(Object{kind, 0})});
    // As in held_by, the entry found may belong to the next holder or to a higher kind, and then
    // nothing of this kind is kept.
    if (it == l->by_holder.end() || it->first != h || object(it->second).kind != kind)
        return std::nullopt;
    return object(it->second);
}

void clear(ZV_U32 chip)
{
    if (ZVI_registry_chip *c = ZVI_RegistryChipBlockGet(chip))
        release(*c);
}

void release(ZVI_registry_chip &chip)
{
    // Deleting null does nothing, so a chip without a ledger may be released too; the null left
    // behind lets the next take make a new one.
    delete chip.names;
    chip.names = nullptr;
}

namespace detail {
std::optional<Object> first_back_link(ZV_U32 chip, Object named)
{
    const ZVI_name_ledger *l = ledger(chip);
    if (!l)
        return std::nullopt;
    const uint64_t n = key(named);
    // kind_back_link is the top bit, so any pair of this object from here on has a marked holder
    // and comparing the named half is enough.
    const auto it = l->by_named.lower_bound(Pair{n, key(Object{kind_back_link, 0})});
    if (it == l->by_named.end() || it->first.first != n)
        return std::nullopt;
    return object(it->first.second);
}

void drop_pair(ZV_U32 chip, Object named, Object holder)
{
    ZVI_name_ledger *l = ledger(chip);
    if (!l)
        return;
    const Pair p{key(named), key(holder)};
    // The pair goes whatever its count, which is what lets for_each_back_link come to an end. If
    // the visitor has already dropped it, nothing is erased.
    if (l->by_named.erase(p) != 0)
        l->by_holder.erase(Pair{p.second, p.first});
}

void for_each(ZV_U32 chip, Visit visit, void *context)
{
    const ZVI_name_ledger *l = ledger(chip);
    if (!l)
        return;
    // The visitor must not change the ledger: erasing the pair being visited would invalidate the
    // iterator of this loop.
    for (const auto &[p, n] : l->by_named)
        visit(context, object(p.first), object(p.second), n);
}
} // namespace detail

} // namespace zvi::names
