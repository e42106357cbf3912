/*
 * The flow-aggregation API: create by type, modify, delete, enable,
 * disable and the pool statistics.
 *
 * Invariants:
 *  1. A create takes its index only after the common part passed, and gives
 *     it back (pool indices) or clears the entry (reserved and fixed
 *     indices, which never reach a free list) when the creator fails.
 *  2. Every call naming an existing aggregation refuses an index outside
 *     its pool or not in use with ZV_ERR_IW_FLOW_AGG_UNINITIALIZED, so a
 *     deleted index is never freed a second time.
 *  3. Disable clears the FIWT type code and marks the entry (state bit 9);
 *     internal enables leave a marked entry alone, so only
 *     ZV_IwFlowAggregationEnable brings the code back.
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_flow_aggregation"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_flow_aggregation.h"

#include "core/system/zvi_modules.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "iw/core/zvi_iw_names.h"
#include "iw/core/zvi_iw_policer.h"
#include "iw/core/zvi_registry_iw.h"
#include "zdrv_iw_flow_agg.h"
#include "zvl_access.h"

namespace {

using namespace zvi::fiwt;

constexpr uint64_t kAggClasses =
    zvi::class_set(ZVI_HANDLE_IW_FLOW_AGG) | zvi::class_set(ZVI_HANDLE_IW_FLOW_AGG_2);
constexpr ZV_U32 kAggApiAllOnes = 0xFFFFFFFFu;

bool is_aggregation(ZV_handle h)
{
    const ZV_U32 cls = zvi::handle_class(h);
    return cls == ZVI_HANDLE_IW_FLOW_AGG || cls == ZVI_HANDLE_IW_FLOW_AGG_2;
}

/* The type code the enable writes for the entry's type; 0 when none is known. */
ZV_U8 enable_code(ZV_handle aggregation, const ZVI_iw_flow_agg_entry &e)
{
    ZV_U8 code = ZVI_FLOW_AGG_NO_CODE;
    (void)ZVI_IwFlowAggSubtypeToFiwtIwft(&code, aggregation);
    /* Types without a code get back the one their creator wrote. */
    return code == ZVI_FLOW_AGG_NO_CODE ? e.saved_iwft : code;
}

/* Gives a private policer back (its counters cleared, its index at the tail
   of the policer free list). */
void policer_release(ZV_U32 policer)
{
    if (policer != 0)
        (void)ZVI_IwFlowAggPolicerDelete(policer);
}

/* Takes the index the type asks for; *from_pool says how to give it back. */
ZV_handle take_index(ZV_U32 chip, ZV_U32 type, const ZVI_flow_agg_type_ops &ops, void *config, ZV_U32 *selector,
                     bool *from_pool)
{
    ZV_U32 reserved = ZVI_FLOW_AGG_NOT_RESERVED;
    if (ZV_status s = ops.index(chip, type, config, selector, &reserved); ZV_ERROR_P(s))
        return s;
    *from_pool = reserved == ZVI_FLOW_AGG_NOT_RESERVED;
    if (*from_pool)
        return ZVI_GetFlowAggHandle(*selector, chip, type);
    /* A reserved or fixed index: below 32, not the deny aggregation, free. */
    const ZV_U32 busy = type == ZVI_FLOW_AGG_TYPE_HOST_QUEUE ? ZV_ERR_IW_FLOW_AGG_CONFIG : ZV_ERR_DUPLICATE;
    if (reserved >= ZVI_FLOW_AGG_RESERVED)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_CONFIG);
    const ZV_handle h = zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, type, chip, reserved);
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(h);
    if (!e)
        return ZVI_ERROR(ZV_ERR_INCORRECT_REGISTRY_STATE);
    if (reserved == ZVI_FLOW_AGG_DENY_INDEX || (e->state & ZVI_FLOW_AGG_STATE_IN_USE))
        return ZVI_ERROR(busy);
    *e = ZVI_iw_flow_agg_entry{};
    return h;
}

ZV_handle create_worker(ZV_U32 chip, ZV_U32 type, void *config)
{
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZVI_fiwt_image fiwt{}, ext{}, enhanced{};
    ZVI_common_fiwt common{};
    ZV_U32 iw_port = 0;
    ZV_U8 policer_state = 0;
    ZV_U32 policer = 0;
    if (ZV_status s = ZVI_IwFlowAggCommonShadow(chip, type, config, &common, &fiwt, &enhanced, &iw_port,
                                                &policer_state, &policer, nullptr, kAggApiAllOnes);
        ZV_ERROR_P(s))
        return s;
    if (type == 15 || type == 16)
        return kAggApiAllOnes; /* accepted, nothing to create */
    const ZVI_flow_agg_type_ops *ops = ZVI_IwFlowAggTypeOps(type);
    if (!ops || !ops->create || !ops->index) {
        if (policer_state == ZV_IW_FLOW_AGG_POLICER_PRIVATE)
            policer_release(policer);
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
    }
    ZV_U32 selector = 0;
    bool from_pool = true;
    ZV_handle h = take_index(chip, type, *ops, config, &selector, &from_pool);
    if (ZV_ERROR_P(h)) {
        if (policer_state == ZV_IW_FLOW_AGG_POLICER_PRIVATE)
            policer_release(policer);
        return h;
    }
    (void)ZVI_IwFlowAggStatClear(chip, h);
    /* The aggregation names its input port (and, through the creator's
       binding, its target) from here; a refused create drops both. */
    const zvi::names::Object me = zvi::names::of_handle(h);
    const auto undo = [&] {
        (void)zvi::names::drop_all(chip, me);
        if (from_pool)
            (void)ZVI_FreeFlowAggHandle(selector, h);
        else if (ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(h))
            *e = ZVI_iw_flow_agg_entry{};
        if (policer_state == ZV_IW_FLOW_AGG_POLICER_PRIVATE)
            policer_release(policer);
    };
    if (const auto port = zvi::iw::names::name_of(iw_port, ZVI_HANDLE_IW_PORT))
        if (ZV_status s = zvi::names::take(ZVI_SITE, chip, *port, zvi::iw::names::input_port_holder(me, iw_port));
            ZV_ERROR_P(s)) {
            undo();
            return s;
        }
    /* A creator that binds to an interworking system reads the aggregation's
       input port from its entry: it is there before the creator runs. */
    if (ZVI_iw_flow_agg_entry *fresh = ZVI_IwFlowAggEntry(h))
        fresh->iw_port = iw_port;
    if (ZV_status s = ops->create(chip, &h, &fiwt, &ext, &enhanced, config, &common, kAggApiAllOnes, kAggApiAllOnes);
        ZV_ERROR_P(s)) {
        undo();
        return s;
    }
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(h);
    e->taken = from_pool ? 1 : 0;
    e->pce_refs = 0;
    e->policer_state = policer_state;
    if (type != ZVI_FLOW_AGG_TYPE_MPLS_LAYER2) /* that creator records the policer of its record */
        e->policer = policer;
    e->handle = h;
    e->iw_port = iw_port;
    e->mtu = common.mtu;
    /* Types without a code of their own: remember what the creator wrote. */
    if (const uintptr_t entry = ZVI_RegistryGetDpsFiwt(h))
        if (!e->saved_iwft)
            e->saved_iwft = static_cast<ZV_U8>(Word6::iwft.load(entry));
    return h;
}

ZV_status delete_worker(ZV_handle aggregation)
{
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntryInUse(aggregation);
    if (!e)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    /* Flows and rules count their uses on the entry; every other name of the
       aggregation (a bridge or routing port's destination or mirror, a
       forwarding entry, a table's or a routing system's default, another
       aggregation's target) is in the ledger. Deleted under any of them, the
       index would be the next create's and the traffic with it. */
    if (e->committed_uses || e->pending_uses || e->use_mark)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_NOT_EMPTY);
    /* Protection nodes count on the entry the paths they switch between. */
    if (e->service.ref_count)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_NOT_EMPTY);
    const ZV_U32 chip = zvi::handle_chip(aggregation);
    const zvi::names::Object me = zvi::names::of_handle(aggregation);
    /* The refusal is the first holder's: a multicast member copying to it
       has a status of its own. */
    if (const auto holder = zvi::names::a_holder(chip, me))
        return ZVI_ERROR(holder->kind == ZVI_HANDLE_MC_MEMBER ? ZV_ERR_IW_FLOW_AGG_MC_MEMBER_ATTACHED
                                                              : ZV_ERR_IW_FLOW_AGG_NOT_EMPTY);
    if (e->pce_refs)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_USED_BY_PCE_RESULTS);
    /* A PHSI that still holds a rule stops the delete before anything changed. */
    if (e->phs_context) {
        if (ZV_status s = zvi::module_call<&ZVI_service_ops::iw_phs_trans_delete>(ZV_status{ZV_OK}, aggregation,
                                                                                  e->phs_context);
            ZV_ERROR_P(s))
            return s;
        e->phs_context = nullptr;
    }
    if (e->delete_cb)
        if (ZV_status s = e->delete_cb(aggregation); ZV_ERROR_P(s))
            return s;
    const ZV_U32 type = zvi::handle_subtype(aggregation);
    if (type == ZVI_FLOW_AGG_TYPE_GTP || type == ZVI_FLOW_AGG_TYPE_PDCP)
        for (ZV_U32 &group : e->group_stats)
            if (group) {
                (void)zvi::module_call<&ZVI_service_ops::iw_group_stats_remove>(ZV_status{ZV_OK}, group, aggregation);
                group = 0;
            }
    if (const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation)) {
        Word6::fbp_drop_threshold.update(entry, 0xFFFF);
        Mode::ov_pool_mode.update(entry, 0);
    }
    if (e->policer_state == ZV_IW_FLOW_AGG_POLICER_PRIVATE)
        policer_release(e->policer);
    if (type == ZVI_FLOW_AGG_TYPE_PDCP)
        return zvi::module_call<&ZVI_service_ops::iw_pdcp_flow_agg_delete>(
            zvi::raising(ZVI_SITE, ZV_ERR_UNIMPLEMENTED), aggregation);
    const ZV_U32 index = zvi::handle_index(aggregation);
    const bool second = zvi::handle_class(aggregation) == ZVI_HANDLE_IW_FLOW_AGG_2;
    e->state &= ~ZVI_FLOW_AGG_STATE_IN_USE;
    if (second || index >= ZVI_FLOW_AGG_RESERVED)
        return ZVI_FreeFlowAggHandle(second ? 1 : 0, aggregation);
    (void)zvi::names::drop_all(chip, me); /* a reserved index: its entry leaves use here */
    return ZV_OK;
}

/* Walks a free list, bounded by its array. */
ZV_U32 free_count(const ZVI_flow_agg_pool &pool, ZV_U32 end)
{
    ZV_U32 n = 0;
    for (ZV_S32 i = pool.head; i >= 0 && static_cast<ZV_U32>(i) < end && n < end; i = pool.entries[i].binding)
        n++;
    return n;
}

} // namespace

extern "C" {

const ZVI_flow_agg_type_ops *ZVI_IwFlowAggTypeOps(ZV_U32 type)
{
    const ZVI_flow_agg_type_ops *found = nullptr;
    (void)zvi::for_each_module<&ZVI_service_ops::iw_flow_agg_type>([&](auto fn) {
        found = fn(type);
        return found == nullptr;
    });
    return found;
}

ZV_handle ZV_IwFlowAggregationCreate(ZV_U32 chip, ZV_U32 type, void *config)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, chip);
    if (!call)
        return call.status();
    return create_worker(chip, type, config);
}

ZV_status ZVI_IwFlowAggregationModify(ZV_handle aggregation, ZV_U32 binding_command, ZV_U32 command, void *config)
{
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntryInUse(aggregation);
    if (!e)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    const ZV_U32 chip = zvi::handle_chip(aggregation);
    const ZV_U32 type = zvi::handle_subtype(aggregation);
    if (!e->modify_cb)
        return ZVI_ERROR(ZV_ERR_INVALID_IW_TYPE);
    ZVI_fiwt_image fiwt{}, ext{}, enhanced{};
    ZVI_common_fiwt common{};
    /* The common part works on copies: a modify refused on the way leaves
       the entry's input port and policer as they were. */
    const ZV_U32 old_port = e->iw_port, old_policer = e->policer;
    const ZV_U8 old_state = e->policer_state;
    ZV_U32 iw_port = old_port, policer = old_policer;
    ZV_U8 policer_state = old_state;
    const auto give_back_new_policer = [&] {
        if (policer != old_policer && policer_state == ZV_IW_FLOW_AGG_POLICER_PRIVATE)
            policer_release(policer);
    };
    if (ZV_status s = ZVI_IwFlowAggCommonShadow(chip, type, config, &common, &fiwt, &enhanced, &iw_port,
                                                &policer_state, &policer, &binding_command, command);
        ZV_ERROR_P(s)) {
        give_back_new_policer();
        return s;
    }
    /* The input port the modify names, recorded before anything changes. */
    namespace in = zvi::iw::names;
    const zvi::names::Object me = zvi::names::of_handle(aggregation);
    zvi::names::Retarget port(chip, in::input_port_holder(me, old_port), in::name_of(old_port, ZVI_HANDLE_IW_PORT),
                              in::input_port_holder(me, iw_port), in::name_of(iw_port, ZVI_HANDLE_IW_PORT));
    if (ZV_status s = port.take(ZVI_SITE); ZV_ERROR_P(s)) {
        give_back_new_policer();
        return s;
    }
    /* The type's modify and the binding read them from the entry. */
    e->iw_port = iw_port;
    e->policer_state = policer_state;
    e->policer = policer;
    const ZV_status s = e->modify_cb(chip, aggregation, &fiwt, &ext, &enhanced, config, &common, binding_command,
                                     command);
    if (ZV_ERROR_P(s)) {
        give_back_new_policer();
        e->iw_port = old_port;
        e->policer_state = old_state;
        e->policer = old_policer;
        return s;
    }
    port.keep();
    /* A type's modify that keeps the port in a form of its own (none written
       as 0) names what the common part named. */
    if (in::name_of(e->iw_port, ZVI_HANDLE_IW_PORT) != in::name_of(iw_port, ZVI_HANDLE_IW_PORT)) {
        zvi::names::Retarget again(chip, in::input_port_holder(me, iw_port), in::name_of(iw_port, ZVI_HANDLE_IW_PORT),
                                   in::input_port_holder(me, e->iw_port), in::name_of(e->iw_port, ZVI_HANDLE_IW_PORT));
        if (ZV_status t = again.take(ZVI_SITE); ZV_ERROR_P(t))
            return t;
        again.keep();
    }
    return s;
}

ZV_status ZV_IwFlowAggregationModifyCmd(ZV_handle aggregation, ZV_U32 binding_command, ZV_U32 command, void *config)
{
    if (!is_aggregation(aggregation))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const auto h = zvi::decode(ZVI_SITE, aggregation, kAggClasses, 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, h.value().chip);
    if (!call)
        return call.status();
    return ZVI_IwFlowAggregationModify(aggregation, binding_command, command, config);
}

ZV_status ZV_IwFlowAggregationModify(ZV_handle aggregation, ZV_U32 ignored, ZV_U32 binding_command, ZV_U32 command,
                                     void *config)
{
    (void)ignored;
    return ZV_IwFlowAggregationModifyCmd(aggregation, binding_command, command, config);
}

ZV_status ZVI_IwFlowAggregationDelete(ZV_handle aggregation)
{
    if (!is_aggregation(aggregation))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    return delete_worker(aggregation);
}

ZV_status ZV_IwFlowAggregationDelete(ZV_handle aggregation)
{
    const auto h = zvi::decode(ZVI_SITE, aggregation, kAggClasses, 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, h.value().chip);
    if (!call)
        return call.status();
    return ZVI_IwFlowAggregationDelete(aggregation);
}

ZV_status ZVI_IwFlowAggEnable(ZV_handle aggregation, ZV_U32 state, uintptr_t fiwt_entry)
{
    if (state & ZVI_FLOW_AGG_STATE_DISABLED)
        return ZV_OK;
    if (!fiwt_entry)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    if (Word6::iwft.load(fiwt_entry) != 0)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_ENABLE_FAILED);
    const ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    const ZV_U8 code = e ? enable_code(aggregation, *e) : 0;
    if (code != 0)
        Word6::iwft.update(fiwt_entry, code);
    return ZV_OK;
}

ZV_status ZVI_IwFlowAggDisable(ZV_handle aggregation, ZV_U32 state, uintptr_t fiwt_entry)
{
    if (state & ZVI_FLOW_AGG_STATE_DISABLED)
        return ZV_OK;
    if (!fiwt_entry)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    const ZV_U32 current = Word6::iwft.load(fiwt_entry);
    if (current == 0)
        return ZV_OK;
    ZV_U8 code = ZVI_FLOW_AGG_NO_CODE;
    if (ZV_status s = ZVI_IwFlowAggSubtypeToFiwtIwft(&code, aggregation); ZV_ERROR_P(s))
        return s;
    if (code == ZVI_FLOW_AGG_NO_CODE) {
        /* No code of its own: remember the creator's for the enable. */
        if (ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation))
            e->saved_iwft = static_cast<ZV_U8>(current);
    } else if (current != code) {
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_DISABLE_FAILED);
    }
    Word6::iwft.update(fiwt_entry, 0);
    return ZV_OK;
}

} // extern "C"

namespace {

/* Enable and disable: the aggregation's entry under the registry lock, then
   the chip's type code and the entry's disabled mark. Errors are raised at
   the public call's site. */
ZV_status set_enabled(const zvi::Site &site, ZV_handle aggregation, bool enable)
{
    const auto h = zvi::decode(site, aggregation, kAggClasses, 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    zvi::RegistryCall call(site, zvi::Phase::Initialised, h.value().chip);
    if (!call)
        return call.status();
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntryInUse(aggregation);
    if (!e)
        return zvi::raise(site, ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    if (enable) {
        e->state &= ~ZVI_FLOW_AGG_STATE_DISABLED;
        return ZVI_IwFlowAggEnable(aggregation, e->state, ZVI_RegistryGetDpsFiwt(aggregation));
    }
    if (ZV_status s = ZVI_IwFlowAggDisable(aggregation, e->state, ZVI_RegistryGetDpsFiwt(aggregation)); ZV_ERROR_P(s))
        return s;
    e->state |= ZVI_FLOW_AGG_STATE_DISABLED;
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZV_IwFlowAggregationEnable(ZV_handle aggregation) { return set_enabled(ZVI_SITE, aggregation, true); }

ZV_status ZV_IwFlowAggregationDisable(ZV_handle aggregation) { return set_enabled(ZVI_SITE, aggregation, false); }

ZV_status ZV_IwFlowAggPoolStats(ZV_U32 chip, ZV_U32 *first_pool, ZV_U32 *second_pool)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, chip);
    if (!call)
        return call.status();
    const ZVI_iw_max *max = ZVI_RegistryIwGlobalIwMaxGet(chip);
    if (!max)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    const ZVI_flow_agg_pool *pools = zvi::find<zvi::slot::Fiwt>(chip);
    const ZV_U32 first_end = ZV_U32{max->max_aggs} + ZVI_FLOW_AGG_RESERVED;
    if (first_pool)
        *first_pool = pools && pools[0].entries ? free_count(pools[0], first_end) : 0;
    if (second_pool)
        *second_pool = pools && pools[1].entries ? free_count(pools[1], first_end + max->max_ext_aggs) : 0;
    return ZV_OK;
}

} // extern "C"
