/*
 * The module rows the host I/O paths call, resolved once per module table.
 *
 * A send, a recovery or a receive reaches services of the protocol modules
 * (the PPP-mux check, the transmit kicks, the MFR and CID look-ups) on every
 * frame. Walking the table for each would cost a look-up of every row per
 * service and frame, so each service's rows are listed once, in row order,
 * and kept until the module table changes (ZVI_ModuleGeneration), the way
 * the descriptor-hook and family tables are.
 *
 *   zvi::host_rows::each<&ZVI_service_ops::mfr_channel>(fn)    for_each_module's walk
 *   zvi::host_rows::call<&ZVI_service_ops::ftd_tx_enable>(...) module_call's answer
 *   zvi::host_rows::channel_family(record, type)              the channel's family, kept on its record
 *
 * Invariants:
 *  1. Same rows, same order, same answers as for_each_module and module_call
 *     (core/system/zvi_modules.h): only where the rows are read from differs.
 *  2. Read and refreshed only under the registry lock (every host I/O path
 *     and the channel creates hold it); the rows change only outside locked
 *     calls.
 */
#ifndef ZVI_HOST_ROWS_H
#define ZVI_HOST_ROWS_H

#include <type_traits>

#include "core/system/zvi_modules.h"
#include "core/zvi_channel.h"
#include "core/zvi_family.h"

namespace zvi::host_rows {

namespace detail {

template <auto Slot> struct Rows {
    using Sub = typename modules_detail::slot_traits<decltype(Slot)>::sub;
    using Fn = std::remove_cvref_t<decltype(std::declval<const Sub &>().*Slot)>;
    ZV_U32 generation = 0; /* 0: never resolved */
    ZV_U32 count = 0;
    Fn fn[ZVI_MODULES] = {};
};

template <auto Slot> inline Rows<Slot> rows;

/* Lists the rows again: once per module table, so out of line and cold,
   and the per-frame test below stays a compare. */
template <auto Slot> [[gnu::noinline, gnu::cold]] void refresh(Rows<Slot> &r, ZV_U32 g)
{
    using Sub = typename Rows<Slot>::Sub;
    r.count = 0;
    for (ZV_U32 id = 0; id < ZVI_MODULES; id++) {
        const ZVI_module_ops *m = ZVI_Module(static_cast<ZVI_module_id>(id));
        if (m)
            if (const auto fn = (m->*modules_detail::sub_record<Sub>()).*Slot)
                r.fn[r.count++] = fn;
    }
    r.generation = g;
}

template <auto Slot> const Rows<Slot> &resolved()
{
    Rows<Slot> &r = rows<Slot>;
    if (const ZV_U32 g = ZVI_ModuleGeneration(); r.generation != g) [[unlikely]]
        refresh<Slot>(r, g);
    return r;
}

} // namespace detail

/* Calls `each` with every row's slot in row order until it answers false;
   answers how many were called. */
template <auto Slot, typename Each> ZV_U32 each(Each visit)
{
    const auto &r = detail::resolved<Slot>();
    ZV_U32 called = 0;
    while (called < r.count)
        if (!visit(r.fn[called++]))
            break;
    return called;
}

/* module_call's answer: every row until one answers other than ZV_OK; with
   no row, `none`: a function that gives the answer, called only then, ... */
template <auto Slot, typename None, typename... Args>
    requires std::is_invocable_v<None>
ZV_status call(None none, Args... args)
{
    const auto &r = detail::resolved<Slot>();
    if (r.count == 0)
        return none();
    ZV_status answer = ZV_OK;
    for (ZV_U32 i = 0; i < r.count && answer == ZV_OK; i++)
        answer = r.fn[i](args...);
    return answer;
}

/* ... or a constant answer that raises nothing (zvi::NoRowAnswer). */
template <auto Slot, typename... Args> ZV_status call(NoRowAnswer none, Args... args)
{
    return call<Slot>([none] { return none.value; }, args...);
}

/* The family of channels of `type`, kept on the channel's record
   (record->host_io): resolved when the channel is created and again only
   after the module table changes or for another type. NULL record: the
   family table's answer. */
inline const ZVI_channel_family *channel_family(ZVI_channel_record *record, ZV_U32 type)
{
    if (!record)
        return zvi::family::channel(type);
    ZVI_channel_host_io &io = record->host_io;
    if (const ZV_U32 g = ZVI_ModuleGeneration(); io.family_generation != g || io.family_type != type) {
        io.family = zvi::family::channel(type);
        io.family_generation = g;
        io.family_type = type;
    }
    return io.family;
}

} // namespace zvi::host_rows

#endif
