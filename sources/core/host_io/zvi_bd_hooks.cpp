/*
 * The four descriptor-hook tables of the host I/O paths, by data-unit type.
 *
 * The hooks belong to the protocol modules; each module's row hands its own
 * in its bd_hooks record, and a table's slot t is the first hook of type t in
 * row order. A type no row serves has no hook, and the send or receive that
 * reaches it calls nothing.
 */
#include "core/host_io/zvi_bd.h"
#include "core/system/zvi_modules.h"

template <typename Fn, Fn (ZVI_bd_hooks::*Table)[ZV_DATA_TYPES]>
Fn zvi::BdHookTable<Fn, Table>::operator[](ZV_U32 type) const
{
    if (type >= ZV_DATA_TYPES)
        return nullptr;
    for (ZV_U32 id = 0; id < ZVI_MODULES; id++) {
        const ZVI_module_ops *m = ZVI_Module(static_cast<ZVI_module_id>(id));
        if (m && m->objects.bd_hooks)
            if (const Fn hook = (m->objects.bd_hooks->*Table)[type])
                return hook;
    }
    return nullptr;
}

template struct zvi::BdHookTable<ZVI_tx_bd_adjust, &ZVI_bd_hooks::tx_bd_adjust>;
template struct zvi::BdHookTable<ZVI_tx_bdd_adjust, &ZVI_bd_hooks::tx_bdd_adjust>;
template struct zvi::BdHookTable<ZVI_rx_bd_report, &ZVI_bd_hooks::rx_bd_report>;
template struct zvi::BdHookTable<ZVI_rx_bdd_report, &ZVI_bd_hooks::rx_bdd_report>;

const zvi::BdHookTable<ZVI_tx_bd_adjust, &ZVI_bd_hooks::tx_bd_adjust> ZVI_TxBdAdjust{};
const zvi::BdHookTable<ZVI_tx_bdd_adjust, &ZVI_bd_hooks::tx_bdd_adjust> ZVI_TxBddAdjust{};
const zvi::BdHookTable<ZVI_rx_bd_report, &ZVI_bd_hooks::rx_bd_report> ZVI_RxBdReport{};
const zvi::BdHookTable<ZVI_rx_bdd_report, &ZVI_bd_hooks::rx_bdd_report> ZVI_RxBddReport{};
