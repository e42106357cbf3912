/*
 * The four descriptor-hook tables of the host I/O paths, by data-unit type.
 *
 * The hooks belong to the protocol modules; each module's row hands its own
 * in its bd_hooks record, and a table's slot t is the first hook of type t in
 * row order. A type no row serves has no hook, and the send or receive that
 * reaches it calls nothing.
 *
 * Every frame reads a slot, so each table is resolved from the rows once and
 * kept until the module table changes (ZVI_ModuleGeneration); the rows change
 * only outside locked calls, and the host I/O paths read the tables under
 * the registry lock.
 */
#include "core/host_io/zvi_bd.h"
#include "core/system/zvi_modules.h"

namespace {

/* One table resolved from the rows, and the module-table generation it holds for. */
template <typename Fn> struct Resolved {
    ZV_U32 generation = 0; /* 0: never resolved */
    Fn slot[ZV_DATA_TYPES] = {};
};

template <typename Fn, Fn (ZVI_bd_hooks::*Table)[ZV_DATA_TYPES]> Resolved<Fn> resolved;

/* Out of line and cold: it runs once per module table, and kept apart it
   leaves the per-frame slot read without a frame of its own. */
template <typename Fn, Fn (ZVI_bd_hooks::*Table)[ZV_DATA_TYPES]>
[[gnu::noinline, gnu::cold]] void resolve(Resolved<Fn> &r, ZV_U32 generation)
{
    for (ZV_U32 t = 0; t < ZV_DATA_TYPES; t++) {
        r.slot[t] = nullptr;
        for (ZV_U32 id = 0; id < ZVI_MODULES && !r.slot[t]; id++) {
            const ZVI_module_ops *m = ZVI_Module(static_cast<ZVI_module_id>(id));
            if (m && m->services.bd_hooks)
                r.slot[t] = (m->services.bd_hooks->*Table)[t];
        }
    }
    r.generation = generation;
}

} // namespace

template <typename Fn, Fn (ZVI_bd_hooks::*Table)[ZV_DATA_TYPES]>
Fn zvi::BdHookTable<Fn, Table>::operator[](ZV_U32 type) const
{
    if (type >= ZV_DATA_TYPES)
        return nullptr;
    Resolved<Fn> &r = resolved<Fn, Table>;
    if (const ZV_U32 g = ZVI_ModuleGeneration(); r.generation != g) [[unlikely]]
        resolve<Fn, Table>(r, g);
    return r.slot[type];
}

template struct zvi::BdHookTable<ZVI_tx_bd_adjust, &ZVI_bd_hooks::tx_bd_adjust>;
template struct zvi::BdHookTable<ZVI_tx_bdd_adjust, &ZVI_bd_hooks::tx_bdd_adjust>;
template struct zvi::BdHookTable<ZVI_rx_bd_report, &ZVI_bd_hooks::rx_bd_report>;
template struct zvi::BdHookTable<ZVI_rx_bdd_report, &ZVI_bd_hooks::rx_bdd_report>;

const zvi::BdHookTable<ZVI_tx_bd_adjust, &ZVI_bd_hooks::tx_bd_adjust> ZVI_TxBdAdjust{};
const zvi::BdHookTable<ZVI_tx_bdd_adjust, &ZVI_bd_hooks::tx_bdd_adjust> ZVI_TxBddAdjust{};
const zvi::BdHookTable<ZVI_rx_bd_report, &ZVI_bd_hooks::rx_bd_report> ZVI_RxBdReport{};
const zvi::BdHookTable<ZVI_rx_bdd_report, &ZVI_bd_hooks::rx_bdd_report> ZVI_RxBddReport{};
