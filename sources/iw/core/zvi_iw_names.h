/*
 * The names the interworking core's records keep of other objects, as the
 * ledger of names records them (core/zvi_names.h; docs/architecture.md,
 * "Names one object keeps of another").
 *
 *   holder (its record)          field                            names
 *   IW port (class 18)           system                           its system
 *                                input_port (bridge: destination, an aggregation
 *                                  routing: fixed aggregation)
 *                                type_specific[0], [1] (mirrors)  aggregations
 *   flow aggregation (13)        iw_port                          an IW port (a bridge port as
 *                                                                   a back-link: input_port_holder)
 *                                binding (its target)             channel, system, aggregation, ...
 *   bridging flow                side record's bridge port        an IW port
 *   receive channel (1)          a system's receive list          the system (while bound)
 *                                iw_bridging.bport                its input port
 *   host transmit channel (1)    system, input port (HIIT entry)  system, IW port
 *   bridging system (16)         its own LPM table                the table
 *                                forwarding entries (one name     aggregations
 *                                  per entry, counted per pair)
 *   routing system (16)          IPv4 and IPv6 defaults           aggregations
 *   LPM table                    default aggregation              an aggregation
 *
 * and those the service systems' records keep:
 *
 *   NAT aggregation (13)         nat_system, FIWT word 60         its NAT system, its session's
 *                                                                   status word (nat_status_word)
 *   protection node (13)         ps_policer[2]                    V2 policers
 *                                (ps_path[2]: the paths' ref_count, the pair's record)
 *   generic aggregation (13)     generic.policer                  a V2 policer
 *   bridging aggregation (13)    applied record's policer         a V1 policer (policer mode
 *                                                                   external)
 *   MPLS layer-2 aggregation     policer                          a V1 policer
 *   IPv6 routing aggregation     FIWT byte 15                     its DSCP map
 *   multicast member (28)        its target (txfunc)              channel, device, PQ block,
 *                                                                   aggregation, shaping group
 *   Frame Relay switching agg.   service.partner (half-word 54)   the aggregation it is connected
 *                                                                   to (a back-link where that one
 *                                                                   is connected to it as well: its
 *                                                                   delete clears the other end)
 *
 * Where the named object's own record counts a pair already (an
 * aggregation's committed and pending uses by flows, a bridge port's
 * forwarding entries, an LPM table's prefix flows and class filters), that
 * count is the record of the pair and its delete asks it first, as before;
 * the ledger records every other pair.
 *
 * The convention, for every field that keeps another object's handle:
 *   - a create or modify checks the object it is about to name is live
 *     (live() below) and refuses with that object's handle status;
 *   - it stores through store() (or a zvi::names::Retarget around work that
 *     may still refuse), never by plain assignment;
 *   - the record's delete, and a refused create, drop every name the record
 *     kept (zvi::names::drop_all with the holder).
 */
#ifndef ZVI_IW_NAMES_H
#define ZVI_IW_NAMES_H

#ifndef __cplusplus
#error "iw/core/zvi_iw_names.h is C++ only"
#endif

#include <optional>

#include "core/zvi_handle.h"
#include "core/zvi_names.h"
#include "core/zvi_result.h"
#include "zv_types.h"

namespace zvi::iw::names {

using zvi::names::Object;

/* A field that may hold a handle of any class (an aggregation's target). */
constexpr ZV_U32 kAnyClass = 64;
/* A field that may hold an aggregation of either table (class 13 or 14). */
constexpr ZV_U32 kAnyAggregation = 65;

/* The name a stored handle word gives: of class `cls` (kAnyClass: any;
   kAnyAggregation: 13 or 14), else nothing (0, all ones, an error status, another class: a value the
   field's readers take for none). */
constexpr std::optional<Object> name_of(ZV_U32 word, ZV_U32 cls)
{
    const ZV_U32 c = handle_class(word);
    const bool aggregation = c == ZVI_HANDLE_IW_FLOW_AGG || c == ZVI_HANDLE_IW_FLOW_AGG_2;
    const bool wanted = c == cls || cls == kAnyClass || (cls == kAnyAggregation && aggregation);
    if (word == 0 || word == 0xFFFFFFFFu || c == ZVI_HANDLE_ERROR_CLASS || !wanted)
        return std::nullopt;
    return zvi::names::of_handle(word);
}

/* The IW port of index `index` (the chip's one table of ports). */
constexpr Object port(ZV_U32 index) { return Object{ZVI_HANDLE_IW_PORT, index}; }

/* The holder of an aggregation's name of its input port `port`: a routing
   or NAT port is held (its delete refused while aggregations enter at it);
   a bridge port is a back-link, which the bridge port's delete clears
   (bridgedemo deletes its host bridge port before the host aggregation
   that names it, while the port names that aggregation as its
   destination). */
constexpr Object input_port_holder(Object aggregation, ZV_U32 port)
{
    const ZV_U32 type = handle_subtype(port);
    return type == 1 || type == 2 ? zvi::names::back_link(aggregation) : aggregation;
}

/* A NAT session's status word (what an aggregation of the session names),
   by its system and its session index. */
constexpr Object nat_status_word(ZV_handle system, ZV_U32 session)
{
    return zvi::names::of(zvi::names::kind_nat_status_word, (handle_index(system) << 16) | (session & 0xFFFFu));
}

/* A flow of a bridging system's flow table. */
constexpr Object bridging_flow(ZV_handle system, ZV_U32 index)
{
    return zvi::names::of(zvi::names::kind_bridging_flow, (handle_index(system) << 16) | (index & 0xFFFFu));
}

/* Whether the object a handle names exists now, for the classes the
   interworking core names: aggregations (13, 14), systems (16), IW ports
   (18), channels (1, 2), policers (36: V1, V2 and action profiles), priority
   maps (40). Another class answers true: its owner checks it. */
bool live(ZV_handle handle);

/* Stores `now` in `field` of the record of `holder` and the retarget in the
   ledger, in that order of checks: a value of class `cls` that names no
   live object is refused with `dead` (raised at `site`), a ledger that
   cannot grow with ZV_ERR_MEMORY_ALLOCATION; either refusal stores nothing.
   A value of another class is stored and names nothing. */
ZV_status store(const zvi::Site &site, ZV_U32 chip, Object holder, ZV_U32 &field, ZV_U32 now, ZV_U32 cls,
                ZV_U32 dead);

/* A delete's one question: ZV_OK when nothing names `named`, else `code`
   raised at `site`. */
ZV_status unnamed(const zvi::Site &site, ZV_U32 chip, Object named, ZV_U32 code);

} // namespace zvi::iw::names

#endif
