/*
 * The generic port layer: the public port calls, the port step of the
 * system commit, the host port's limits and the port display.
 *
 * The layer keeps no port state beyond the resource-table entry: the port's
 * module creates the record (state bit 0, object = record beginning with
 * ZVI_port_head) and installs its operation record; every call here checks
 * the handle, identifier and life-cycle state, takes the registry lock and
 * hands the work to the family of the port's kind (core/zvi_family.h),
 * passing the family's status through unchanged.
 *
 * Invariants:
 *  1. No port table is read with an index above 38: a class-3 handle naming
 *     one is refused with ZV_ERR_PORT.
 *  2. A refusal found before the lock is taken never takes it; every path
 *     that took it releases it (zvi::RegistryCall).
 */
#define ZVI_SOURCE "../sources/core/zvi_port"
#include "core/zvi_status.h"

#include "core/system/zvi_module_records.h"
#include "core/zvi_capability.h"
#include "core/zvi_display.h"
#include "core/zvi_family.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_port.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "zdrv_port.h"

namespace {


constexpr ZV_U32 kChips = 4;
constexpr ZV_U32 kPortExists = 90;          /* capability: the chip has port identifier i */
constexpr ZV_U32 kAllocatedPorts = 38;      /* what the display reports as allocated */

constexpr ZV_U32 subtype_of(ZV_U32 id)
{
    return id <= ZVI_PORT_UPI_LAST   ? ZVI_PORT_SUBTYPE_UPI
           : id <= ZVI_PORT_TDI_LAST ? ZVI_PORT_SUBTYPE_TDM
           : id <= ZVI_PORT_XGI_LAST ? ZVI_PORT_SUBTYPE_ENET
           : id == ZVI_PORT_HOST     ? ZVI_PORT_SUBTYPE_HOST
                                     : 0u;
}

static_assert(zvi::handle_make(ZVI_HANDLE_PORT, subtype_of(38), 2, 38) == 0x0C480026u);
static_assert(zvi::handle_make(ZVI_HANDLE_PORT, subtype_of(20), 0, 20) == 0x0C300014u);

/* Steps 1-2 of the creates: the chip index and the identifier, no lock. */
ZV_status identify(const zvi::Site &site, ZV_U32 chip, ZV_U32 id)
{
    if (chip >= kChips)
        return zvi::raise(site, ZV_ERR_ZELVANE);
    if (id > ZVI_PORT_HOST)
        return zvi::raise(site, ZV_ERR_PORT);
    return ZV_OK;
}

/* A class-3 handle taken apart before the lock: ZV_ERR_HANDLE for another
   class, ZV_ERR_ZELVANE for a chip the driver lacks, ZV_ERR_PORT for an
   index that names no port (invariant 1). */
zvi::Result<zvi::Handle> port_handle(const zvi::Site &site, ZV_handle port)
{
    const auto h = zvi::decode(site, port, zvi::class_set(ZVI_HANDLE_PORT), 0, ZV_ERR_HANDLE);
    if (!h)
        return h;
    if (h->index > ZVI_PORT_HOST)
        return zvi::Failure{zvi::raise(site, ZV_ERR_PORT)};
    return h;
}

ZV_handle create(const zvi::ChipContext &c, const zvi::Site &site, ZV_U32 id, void *config)
{
    const ZV_U32 chip = c.index();
    ZV_U32 exists = 0;
    if (ZV_status s = ZVI_CapabilityReadIndexed(chip, kPortExists, id, &exists); s != ZV_OK)
        return s;
    if (exists == 0)
        return zvi::raise(site, ZV_ERR_UNSUPPORTED);
    if (!(c.resources().chip_state & 1u))
        return zvi::raise(site, ZV_ERR_ZELVANE_UNINITIALIZED);

    ZVI_registry_resource_entry *entry = &c.entry(id);
    const ZVI_port_family *f = zvi::family::port(zvi::family::port_kind(id));
    if (!f || !f->create)
        return zvi::raise(site, ZV_ERR_UNIMPLEMENTED);
    const ZV_handle result = f->create(chip, id, config, entry);
    /* A port created after the commit starts with clear interworking
       statistics: the block of its own chip. Only a port the family made: a
       refused second create must not wipe the counters of the port that
       already runs. The entry is found from the port's serial alone, so once
       the interworking tables exist the clear cannot fail for a port the
       family accepted; ports have no delete, so a failure here (still
       returned) could not take the port back. */
    if (ZV_ERROR_P(result))
        return result;
    if (ZVI_RegistryGlobalLockAfterSysCommit() && c.find<zvi::slot::IwGlobal>())
        if (ZV_status s = zvi::module_call<&ZVI_service_ops::iw_port_statistics_reset>(ZV_status{ZV_OK}, chip, id);
            ZV_ERROR_P(s))
            return s;
    return result;
}

/* Enable or disable through the port kind's family. */
template <bool Enable> ZV_status switch_port(const zvi::Site &site, ZV_handle port, ZV_U32 direction)
{
    const auto h = port_handle(site, port);
    if (!h)
        return h.status();
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, h->chip);
    if (!call)
        return call.status();
    switch (h->subtype) {
    case ZVI_PORT_SUBTYPE_UPI:
    case ZVI_PORT_SUBTYPE_ENET: {
        const ZVI_port_family *f = zvi::family::port(zvi::family::port_kind(h->index));
        const auto fn = f ? (Enable ? f->enable : f->disable) : nullptr;
        if (!fn)
            return zvi::raise(site, ZV_ERR_PORT);
        return fn(port, direction);
    }
    case ZVI_PORT_SUBTYPE_TDM:
    case ZVI_PORT_SUBTYPE_HOST:
        return ZV_OK; /* nothing to open on these lines */
    default:
        return zvi::raise(site, ZV_ERR_PORT);
    }
}

/* Each port family's commit of `Verb`, kind by kind (UPI, TDI, Ethernet and
   10-gigabit), a family serving several kinds once. */
template <auto Verb> ZV_status kinds_commit(ZV_U32 chip)
{
    const ZVI_port_family *done = nullptr;
    for (ZV_U32 k = ZVI_PORT_KIND_UPI; k <= ZVI_PORT_KIND_XGI; k++) {
        const ZVI_port_family *f = zvi::family::port(k);
        if (!f || f == done || !(f->*Verb))
            continue;
        done = f;
        if (ZV_status s = (f->*Verb)(chip); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

/* An optional module's commit, when the chip has the module's record. */
template <typename Ops> ZV_status optional(const Ops *ops, ZV_status (*Ops::*slot)(ZV_U32), ZV_U32 chip)
{
    return ops && ops->*slot ? (ops->*slot)(chip) : ZV_status{ZV_OK};
}

} // namespace

extern "C" {

ZV_U32 ZVI_PortSubtype(ZV_U32 identifier) { return subtype_of(identifier); }

ZV_handle ZV_PortCreate(ZV_U32 chip, ZV_U32 identifier, void *configuration)
{
    const zvi::Site site = ZVI_SITE;
    const ZV_U32 id = identifier & 0xFFFFu;
    if (ZV_status s = identify(site, chip, id); ZV_ERROR_P(s))
        return s;
    if (id == ZVI_PORT_HOST)
        return zvi::host_port_handle(chip); /* a handle, no record: nothing to lock */
    if (!configuration)
        return zvi::raise(site, ZV_ERR_CONFIG);
    /* The state first: before driver init no chip exists to refuse. */
    zvi::RegistryCall call(site, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    const auto c = zvi::chip_context(site, chip);
    if (!c)
        return c.status();
    return create(*c, site, id, configuration);
}

ZV_handle ZV_PortAlloc(ZV_U32 chip, ZV_U32 identifier, void *configuration)
{
    const zvi::Site site = ZVI_SITE;
    const ZV_U32 id = identifier & 0xFFFFu;
    if (ZV_status s = identify(site, chip, id); ZV_ERROR_P(s))
        return s;
    if (!configuration)
        return zvi::raise(site, ZV_ERR_CONFIG);
    zvi::RegistryCall call(site, zvi::Phase::BeforeSysCommit);
    if (!call)
        return call.status();
    const auto c = zvi::chip_context(site, chip);
    if (!c)
        return c.status();
    if (id <= ZVI_PORT_UPI_LAST)
        return zvi::raise(site, ZV_ERR_UNIMPLEMENTED);
    if (id > ZVI_PORT_TDI_LAST)
        return zvi::raise(site, ZV_ERR_PORT);
    const ZVI_port_family *f = zvi::family::port(ZVI_PORT_KIND_TDI);
    if (!f || !f->alloc)
        return zvi::raise(site, ZV_ERR_UNIMPLEMENTED);
    const ZV_handle h = f->alloc(chip, id, configuration, &c->entry(id));
    static_assert(zvi::handle_make(ZVI_HANDLE_PORT_ALLOC, ZVI_PORT_SUBTYPE_TDM, 0, 4) == 0x64200004u);
    return h;
}

ZV_status ZV_PortModify(ZV_handle port, ZV_U32 flags, void *configuration)
{
    const zvi::Site site = ZVI_SITE;
    const auto h = port_handle(site, port);
    if (!h)
        return h.status();
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, h->chip);
    if (!call)
        return call.status();
    const ZV_U32 index = port & 0xFFFFu;
    ZVI_port_head *record = call.chip().find<zvi::slot::Port>(index);
    if (!record || !record->ops || !record->ops->modify)
        return zvi::raise(site, ZV_ERR_PORT);
    return record->ops->modify(h->chip, index, &call.chip().entry(index), flags, configuration);
}

ZV_status ZV_PortEnable(ZV_handle port, ZV_U32 direction) { return switch_port<true>(ZVI_SITE, port, direction); }

ZV_status ZV_PortDisable(ZV_handle port, ZV_U32 direction) { return switch_port<false>(ZVI_SITE, port, direction); }

ZV_status ZV_PortSmartDrop(ZV_handle port, ZV_U32 value)
{
    const zvi::Site site = ZVI_SITE;
    const auto h = zvi::decode(site, port, zvi::class_set(ZVI_HANDLE_PORT), 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    if ((h->index >= ZVI_PORT_TDI_FIRST && h->index <= ZVI_PORT_TDI_LAST) || h->index > ZVI_PORT_XGI_LAST)
        return zvi::raise(site, ZV_ERR_UNSUPPORTED);
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, h->chip);
    if (!call)
        return call.status();
    return ZVI_SaSmartDropEnable(port, value);
}

ZV_status ZVI_PortCommit(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (ZV_status s = kinds_commit<&ZVI_port_family::commit>(chip); ZV_ERROR_P(s))
        return s;
    if (c && c.find<zvi::slot::Mlppp>())
        if (ZV_status s = zvi::module_step<&ZVI_service_ops::mp_system_commit>(chip); ZV_ERROR_P(s))
            return s;
    if (c && c.find<zvi::slot::Ima>())
        if (ZV_status s = zvi::module_step<&ZVI_service_ops::ima_system_commit>(chip); ZV_ERROR_P(s))
            return s;
    if (ZV_status s = optional(zvi::find<zvi::slot::Gbond>(chip), &ZVI_gbond_ops::system_commit, chip); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = kinds_commit<&ZVI_port_family::commit_after_systems>(chip); ZV_ERROR_P(s))
        return s;
    if (ZVI_RegistryResourceEntryValidCheck(chip, ZVI_RES_EFM_BONDING))
        if (ZV_status s = optional(zvi::find<zvi::slot::EfmBonding>(chip), &ZVI_efm_bonding_ops::commit, chip); ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

ZV_status ZVI_PortLimitSet(ZV_U32 chip, ZV_U16 field11, ZV_U16 field12, ZV_U16 field13, ZV_U16 field14)
{
    ZVI_port_limit *limits = zvi::find<zvi::slot::PortLimit>(chip);
    if (!limits)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_U16 *w = limits[ZVI_PORT_HOST].word;
    w[ZVI_LIMIT_PKT_TX] = field11;
    w[ZVI_LIMIT_PKT_RX] = field14;
    w[ZVI_LIMIT_PKT_PQ_SIZE] = field12;
    w[ZVI_LIMIT_PKT_PQ_BLOCKS] = field13;
    return ZV_OK;
}

ZV_U32 ZVI_PortDiscardShortFrameModeEnabled(ZV_handle port)
{
    const auto h = zvi::decode(port, zvi::class_set(ZVI_HANDLE_PORT));
    if (!h || h->index < ZVI_PORT_ENET_FIRST || h->index > ZVI_PORT_XGI_LAST)
        return 0;
    const ZVI_port_family *f = zvi::family::port(zvi::family::port_kind(h->index));
    ZVI_port_head *record = zvi::find<zvi::slot::Port>(h->chip, h->index);
    return f && f->discard_short_frame ? f->discard_short_frame(h->chip, h->index, record) : 0;
}

void ZVI_PortsDisplay(ZV_U32 level, ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    const ZVI_display_record *d = ZVI_RegistryGlobalLockDisplay();
    if (!c || !d)
        return;
    if (d->show_counts)
        ZVI_UintDisplay(level, "Number of allocated ports", kAllocatedPorts);
    ZV_U32 created = 0;
    for (ZV_U32 id = 0; id <= ZVI_PORT_XGI_LAST; id++)
        created += c.entry(id).state & 1u;
    ZVI_UintDisplay(level, "Number of initialized ports", created);
    if (!d->show_handles)
        return;
    for (ZV_U32 id = 0; id <= ZVI_PORT_XGI_LAST; id++)
        if (c.entry(id).state & 1u)
            ZVI_UintDisplay(level, "Port handle", zvi::handle_make(ZVI_HANDLE_PORT, subtype_of(id), chip, id));
}

void ZVI_PortDisplay(ZV_U32, ZV_handle) {}
void ZVI_PortAllocDisplay(ZV_U32, ZV_handle) {}

} // extern "C"
