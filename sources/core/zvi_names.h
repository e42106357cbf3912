/*
 * The ledger of names: which object keeps the name of which other object.
 *
 * An object's record often keeps another object's handle or index: a
 * binding's channel, a flow's port, an aggregation's target, a member's
 * target, a path's node, a policer reference, a master/slave link. Freeing an
 * object while such a name is kept leaves a record that leads into freed or
 * re-used storage. So every stored name of another object is recorded here,
 * in one place per chip, and every delete asks here before it changes
 * anything:
 *
 *     store a name   ->  zvi::names::take(ZVI_SITE, chip, named, holder)
 *     clear it       ->  zvi::names::drop(chip, named, holder)
 *     retarget it    ->  zvi::names::move(ZVI_SITE, chip, old, now, holder),
 *                        or a Retarget around work that may still refuse
 *     delete named   ->  if (zvi::names::held(chip, named)) refuse, else free
 *     delete holder  ->  zvi::names::drop_all(chip, holder) once it is gone
 *
 * A back-link is a name that the named object's own delete clears in the
 * holder's record (rather than being refused by it): it is recorded with
 * the holder marked (back_link(holder)), listed like any other, but held()
 * and the questions of a delete do not see it; the named object's delete
 * clears the field of every back-link holder (for_each_back_link), which
 * drops the back-link.
 *
 * Invariants:
 *  1. The ledger holds one count per (named, holder) pair: how many names of
 *     `named` the record of `holder` keeps right now. A pair is listed
 *     exactly while its count is above 0.
 *  2. take() and move() either record the change whole or change nothing: a
 *     host allocation the system refuses answers ZV_ERR_MEMORY_ALLOCATION,
 *     raised at the caller's site. drop(), drop_all() and the questions never
 *     allocate and never fail.
 *  3. Dropping a name the ledger does not hold is a fault of the driver's
 *     own bookkeeping: it is raised (ZV_ERR_ZDRV, at the caller's site when
 *     given) and changes nothing.
 *  4. A chip's ledger is made at its first take() and goes at the chip's
 *     ZV_SysInit and at the driver's release; every call runs under the
 *     registry lock (never in signal context).
 *  5. The ledger knows names, not liveness: whether the named object exists
 *     is the storing code's check, made before take().
 *  6. A back-link never holds: held(), held_by() and a_holder() pass over
 *     back-link holders; drop_all(holder) drops the holder's back-links too.
 */
#ifndef ZVI_NAMES_H
#define ZVI_NAMES_H

#ifndef __cplusplus
#error "core/zvi_names.h is C++ only"
#endif

#include <stdint.h>

#include <optional>

#include "core/zvi_handle.h"
#include "core/zvi_result.h"
#include "zv_types.h"

struct ZVI_name_ledger;
struct ZVI_registry_chip;

namespace zvi::names {

/* The kinds of objects a name can designate or that hold names. A kind below
   64 is a handle class (ZVI_HANDLE_*): the object is the record its handle
   reaches, and its index is the handle's index field (the subtype is not
   part of the name: one table, one index space; of_handle() below lists the
   few classes whose subtype does choose the table). The kinds from 64 on
   are objects without a handle of their own, or whose handle does not say
   which table they lie in, each with its own index space. */
enum Kind : ZV_U32 {
    kind_handle_classes = 64, /* below: ZVI_HANDLE_* */
    kind_lpm_table = 64,      /* an LPM table, by its table index (its handle: class 30, subtype 2) */
    kind_dscp_map,            /* a DSCP priority map, by its index */
    kind_nat_status_word,     /* a NAT session's status word: system index << 16 | session index */
    kind_turnaround_entry,    /* an ATM turnaround entry, by its index */
    kind_rohc_compressor,     /* a ROHC compressor context, by its index */
    kind_pdcp_bearer,         /* a PDCP bearer, by its index */
    kind_protection_node,     /* a protection-switching node, by its index */
    kind_cell_switch_ring,    /* a multicast cell-switching ring, by receive channel index */
    kind_clock_master,        /* a clock-recovery master, by interface */
    kind_bridging_flow,       /* a flow of a bridging system's flow table: system index << 16 | flow index */
    kind_first_free           /* new kinds go above this line */
};

/* An object: its kind and its index in its own table. */
struct Object {
    ZV_U32 kind;
    ZV_U32 index;
    constexpr bool operator==(const Object &) const = default;
};

/* The pool an interworking system's index is taken from, by system type:
   bridging types 1 and 2 share one, switching types 4, 5, 7 and 17 another,
   every other type has its own. */
constexpr ZV_U32 iw_system_pool(ZV_U32 type)
{
    switch (type) {
    case 2:
        return 1;
    case 5:
    case 7:
    case 17:
        return 4;
    default:
        return type;
    }
}

/* The object a handle names: its class and index (the chip is the ledger's,
   the subtype is not part of the name), but where the handle's class does
   not say which table the index is in:
   - the two flow-aggregation classes (13, 14) share one index space, named
     as class 13;
   - an interworking system (16) is named with its pool above the index
     (iw_system_pool), as two families' systems may have the same index;
   - an interworking object (30) with its subtype above the index (each
     subtype is a table of its own), an LPM table as kind_lpm_table;
   - a multicast member (28) by its wide index (subtype above the index);
   - a policer (36) in its kind's table above the index: the three V1
     subtypes (1-3) are one table, the ATM (0), V2 (4) and action-profile
     (5) subtypes a table each;
   - a priority map (40): the DSCP types (1, 3) share the DSCP map table
     (kind_dscp_map), the VLAN types (2, 4) the VLAN map table.
   A flow (12) is never named through its handle: its index is its system's
   table's; its table's kind names it (kind_bridging_flow). */
constexpr Object of_handle(ZV_handle h)
{
    const ZV_U32 cls = handle_class(h), index = handle_index(h), subtype = handle_subtype(h);
    switch (cls) {
    case ZVI_HANDLE_IW_FLOW_AGG_2:
        return Object{ZVI_HANDLE_IW_FLOW_AGG, index};
    case ZVI_HANDLE_IW_SYSTEM:
        return Object{cls, iw_system_pool(subtype) << ZVI_HANDLE_CHIP_SHIFT | index};
    case ZVI_HANDLE_IW_OBJECT:
        return subtype == 2 ? Object{kind_lpm_table, index} : Object{cls, subtype << ZVI_HANDLE_CHIP_SHIFT | index};
    case ZVI_HANDLE_MC_MEMBER: /* a wide index: the subtype is its high bits (zvi::wide_index) */
        return Object{cls, subtype << ZVI_HANDLE_CHIP_SHIFT | index};
    case ZVI_HANDLE_POLICER:
        return Object{cls, (subtype >= 1 && subtype <= 3 ? 1u : subtype) << ZVI_HANDLE_CHIP_SHIFT | index};
    case ZVI_HANDLE_PRIORITY_MAP:
        return subtype == 1 || subtype == 3 ? Object{kind_dscp_map, index} : Object{cls, index};
    default:
        return Object{cls, index};
    }
}
/* An object of one of the kinds above. */
constexpr Object of(Kind kind, ZV_U32 index) { return Object{kind, index}; }

/* The mark of a back-link holder (above every kind: such holders sort after
   every holding one). */
constexpr ZV_U32 kind_back_link = 0x80000000u;
/* `holder` keeping a back-link (a name the named object's delete clears). */
constexpr Object back_link(Object holder) { return Object{holder.kind | kind_back_link, holder.index}; }
constexpr bool is_back_link(Object holder) { return (holder.kind & kind_back_link) != 0; }

/* Records that the record of `holder` now keeps a name of `named` (one more,
   when it already keeps one). ZV_OK, or ZV_ERR_MEMORY_ALLOCATION raised at
   `site` with nothing changed. */
ZV_status take(const Site &site, ZV_U32 chip, Object named, Object holder);

/* Records that `holder` keeps one name of `named` less. A name the ledger
   does not hold is raised (ZV_ERR_ZDRV) and nothing changes. */
void drop(ZV_U32 chip, Object named, Object holder);
void drop(const Site &site, ZV_U32 chip, Object named, Object holder);

/* Moves one name `holder` keeps from `from` to `to` (a modify that
   retargets): ZV_OK with the move made, or the failure of take() with
   nothing changed. A move onto the same object changes nothing. */
ZV_status move(const Site &site, ZV_U32 chip, Object from, Object to, Object holder);

/* Drops every name `holder` keeps (its record is gone), back-links
   included; answers how many. */
ZV_U32 drop_all(ZV_U32 chip, Object holder);

/* Whether any record keeps a name of `named` (back-links do not hold). */
bool held(ZV_U32 chip, Object named);
/* Whether a record of kind `holder_kind` keeps a name of `named`. */
bool held_by(ZV_U32 chip, Object named, ZV_U32 holder_kind);
/* How many names of `named` the record of `holder` keeps (0 when none). */
ZV_U32 count(ZV_U32 chip, Object named, Object holder);
/* How many names of `named` are kept, by every holder together
   (back-links included). */
ZV_U32 total(ZV_U32 chip, Object named);
/* A holder of `named` (the one of lowest kind and index), for choosing a
   refusal's status; nothing when none is held. */
std::optional<Object> a_holder(ZV_U32 chip, Object named);
/* An object of kind `kind` that `holder` keeps a name of (the one of lowest
   index), for a record whose field the ledger alone remembers; nothing when
   it keeps none. */
std::optional<Object> kept(ZV_U32 chip, Object holder, ZV_U32 kind);

/* A retarget of one stored name in two steps around the work that stores
   it: take() records the new name before anything changes (the one step
   that can fail), keep() drops the old name once the work went through. A
   Retarget that goes out of scope without keep() gives the new name back,
   so a refused create or modify leaves the ledger as it found it; no step
   after take() allocates. Either end may be nothing (a field that was or
   becomes empty); the same object at both ends changes nothing.

       zvi::names::Retarget r(chip, holder, old_name, new_name);
       if (ZV_status s = r.take(ZVI_SITE); ZV_ERROR_P(s))
           return s;
       ...checks and writes that may still refuse...
       record.field = new_value;
       r.keep();                                                        */
class Retarget {
public:
    Retarget(ZV_U32 chip, Object holder, std::optional<Object> from, std::optional<Object> to)
        : Retarget(chip, holder, from, holder, to)
    {
    }
    /* The holder marked one way for the old name and another for the new
       (a name that is a back-link of one object and not of another). */
    Retarget(ZV_U32 chip, Object from_holder, std::optional<Object> from, Object to_holder, std::optional<Object> to)
        : chip_(chip), from_holder_(from_holder), to_holder_(to_holder), same_(from == to && from_holder == to_holder),
          from_(from), to_(same_ ? std::nullopt : to)
    {
    }
    Retarget(const Retarget &) = delete;
    Retarget &operator=(const Retarget &) = delete;
    ~Retarget()
    {
        if (taken_ && !kept_)
            drop(chip_, *to_, to_holder_);
    }
    ZV_status take(const Site &site)
    {
        if (!to_ || taken_)
            return ZV_OK;
        const ZV_status s = names::take(site, chip_, *to_, to_holder_);
        taken_ = !ZV_ERROR_P(s);
        return s;
    }
    void keep()
    {
        if (kept_)
            return;
        kept_ = true;
        if (from_ && !same_)
            drop(chip_, *from_, from_holder_);
    }

private:
    ZV_U32 chip_;
    Object from_holder_, to_holder_;
    bool same_;
    std::optional<Object> from_, to_;
    bool taken_ = false, kept_ = false;
};

/* Every pair the chip's ledger lists, in (named, holder) order, with its
   count: `each(named, holder, count)`. For checks that hold the ledger
   against the records. */
template <typename Each> void for_each(ZV_U32 chip, Each each);

/* The named object's delete clearing its back-links: `each(holder)` (the
   holder unmarked, lowest first) clears the holder's field, then the
   back-link is dropped; until none is left. */
template <typename Each> void for_each_back_link(ZV_U32 chip, Object named, Each each);

/* Drops the whole ledger of `chip` (its system init), or of a chip block
   (the driver's release, which walks the blocks). */
void clear(ZV_U32 chip);
void release(ZVI_registry_chip &chip);

namespace detail {
using Visit = void (*)(void *context, Object named, Object holder, ZV_U32 count);
void for_each(ZV_U32 chip, Visit visit, void *context);
/* The lowest back-link holder of `named` (marked), nothing when none. */
std::optional<Object> first_back_link(ZV_U32 chip, Object named);
/* Drops every name of `named` that `holder` keeps. */
void drop_pair(ZV_U32 chip, Object named, Object holder);
} // namespace detail

template <typename Each> void for_each(ZV_U32 chip, Each each)
{
    detail::for_each(
        chip,
        [](void *context, Object named, Object holder, ZV_U32 n) { (*static_cast<Each *>(context))(named, holder, n); },
        &each);
}

template <typename Each> void for_each_back_link(ZV_U32 chip, Object named, Each each)
{
    while (const std::optional<Object> h = detail::first_back_link(chip, named)) {
        each(Object{h->kind & ~kind_back_link, h->index});
        detail::drop_pair(chip, named, *h);
    }
}

} // namespace zvi::names

#endif
