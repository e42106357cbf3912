/*
 * Statistics bundles of ATM ports: the port sizes a table of bundles before
 * the commit (the ATM commit gives its group 257 + N external entries), the
 * transmitting devices and receive channels are assigned to bundles after
 * it, and each bundle's eight firmware counters are widened into 64-bit
 * totals or cleared.
 *
 * A port handle names its ATM group: a TDM port group 4, a UPI port its
 * index; an IMA group handle its subtype. The group's bundle table is its
 * external-statistics range (ext_range, 0: none).
 *
 * Each failure is reported once, where it is found; the lock is released on
 * every path.
 */
#define ZVI_SOURCE "../sources/layer_1/upi/zvi_upi_atm"
#include "core/zvi_status.h"

#include "core/scheduler/zvi_tpt.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_port.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/core/zvi_atm_channel.h"
#include "layer_2/atm/core/zvi_atm_g999.h"
#include "layer_2/atm/core/zvi_atm_hash.h"
#include "layer_2/atm/core/zvi_atm_lookup.h"
#include "layer_2/atm/ima/zvi_ima.h"
#include "layer_2/atm/ima/zvi_ima_parts.h"
#include "layer_2/atm/upi/zvi_upi_atm.h"
#include "zvl_access.h"

namespace {

constexpr ZV_U32 kTdmGroup = ZVI_ATM_LOOKUP_TDM;
constexpr ZV_U32 kRxCounters = 5, kCounters = 8;

/* The ATM group of a port or IMA group handle; false for another kind. */
bool group_of(ZV_handle h, ZV_U32 &group)
{
    const ZV_U32 cls = zvi::handle_class(h);
    if (cls == ZVI_HANDLE_PORT)
        group = zvi::handle_subtype(h) == ZVI_PORT_SUBTYPE_TDM ? kTdmGroup : zvi::handle_index(h);
    else if (cls == ZVI_HANDLE_IMA_GROUP)
        group = zvi::handle_subtype(h);
    else
        return false;
    return group < ZVI_ATM_VPVC_TABLES;
}

/* The record's field of firmware counter w0-w7. */
ZV_U32 (*counter(ZV_stats_bundle_atm &s, ZV_U32 w))[2]
{
    switch (w) {
    case 0: return &s.rx_counter_0;
    case 1: return &s.rx_counter_1;
    case 2: return &s.rx_counter_2;
    case 3: return &s.rx_counter_3;
    case 4: return &s.rx_counter_4;
    case 5: return &s.tx_counter_0;
    case 6: return &s.tx_counter_1;
    default: return &s.tx_counter_2;
    }
}

void sum(ZV_U32 (&out)[2], const ZV_U32 (&a)[2], const ZV_U32 (&b)[2])
{
    const ZV_U64 t = ((ZV_U64{a[0]} << 32) | a[1]) + ((ZV_U64{b[0]} << 32) | b[1]);
    out[0] = static_cast<ZV_U32>(t >> 32), out[1] = static_cast<ZV_U32>(t);
}

/* The bundle's external entry for Get and Clear: the group's table must
   exist (`no_table` otherwise) and hold the bundle. */
zvi::Result<uintptr_t> bundle_entry(const zvi::Site &site, ZV_U32 chip, ZV_handle h, ZV_U32 bundle, ZV_U32 no_table)
{
    ZV_U32 group = 0;
    if (!group_of(h, group))
        return zvi::Failure{zvi::raise(site, ZV_ERR_HANDLE)};
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    const ZVI_atm_group *g = atm ? &atm->group[group] : nullptr;
    if (!g || g->ext_range == 0 || !g->phy_ext_stats.host)
        return zvi::Failure{zvi::raise(site, no_table)};
    if (bundle >= g->ext_range)
        return zvi::Failure{zvi::raise(site, ZV_ERR_BUNDLE_TABLE_NOT_ALLOCATED)};
    return g->phy_ext_stats.host + uintptr_t{ZVI_UPI_ATM_BUNDLE_FIRST + bundle} * ZVI_UPI_ATM_EXT_BYTES;
}

/* The protocols whose receive channels count cells into a bundle. */
bool rx_bundle_protocol(ZV_U32 subtype)
{
    switch (subtype) {
    case ZVI_ATM_PROTO_AAL0:
    case ZVI_ATM_PROTO_AAL1:
    case ZVI_ATM_PROTO_AAL2:
    case ZVI_ATM_PROTO_AAL5:
    case ZVI_ATM_PROTO_AAL2_SSSAR:
    case ZVI_ATM_PROTO_AAL2_SW:
    case ZVI_ATM_PROTO_CELL_SWITCH:
    case ZVI_ATM_PROTO_OAM:
    case ZVI_ATM_PROTO_AAL0_GROUP:
        return true;
    default:
        return false;
    }
}

/* A receive channel joins bundle v - 1 (v 0: none) through its lookup
   entry: the bundle half-word of a VP channel's VP entry, or the result
   half-word of its hash key. The channel keeps v only once the entry holds
   it, so a refused lookup step leaves channel and entry as they were. */
ZV_status rx_assign(const zvi::Site &site, ZV_U32 chip, ZV_handle h, ZV_U32 v)
{
    if (zvi::handle_class(h) != ZVI_HANDLE_RX_CHANNEL || !rx_bundle_protocol(zvi::handle_subtype(h)))
        return zvi::raise(site, ZV_ERR_HANDLE);
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    const ZV_U32 index = zvi::handle_index(h);
    const ZVI_channel_record *record = c.find<zvi::slot::RxChannel>(index);
    ZVI_atm_channel *ctx = ZVI_AtmChannelContext(h);
    if (!record || !(record->state & ZVI_CH_STATE_EXISTS) || !ctx || !ctx->in_use)
        return zvi::raise(site, ZV_ERR_HANDLE);
    const ZVI_atm_device *d = ZVI_AtmDeviceOfHandle(chip, ctx->device);
    if (!d)
        return zvi::raise(site, ZV_ERR_HANDLE);
    const ZVI_device_record *head = &d->head.device;
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    ZV_U32 group = 0;
    if (!atm || !group_of(head->port, group))
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (atm->group[group].ext_range == 0 || v > atm->group[group].ext_range)
        return zvi::raise(site, ZV_ERR_BUNDLE_TABLE_NOT_ALLOCATED);
    const ZV_U32 key = ZVI_AtmChannelIsDisabled(h, ctx, nullptr, nullptr) ? ZVI_ATM_NO_CHANNEL : (index & 0xFFFFu);
    if (zvi::handle_subtype(h) == ZVI_ATM_PROTO_CELL_SWITCH && ctx->vci == ZVI_ATM_VP_LEVEL) {
        const ZV_U32 table = d->lookup_group, phy = ZVI_AtmDeviceKey(d, 0);
        if (table >= ZVI_ATM_VPVC_TABLES || !atm->vp[table] || phy >= atm->vp_keys[table] ||
            ctx->vpi >= ZVI_ATM_VP_ENTRIES)
            return zvi::raise(site, ZV_ERR_CONFIG);
        zvl_be_store16(atm->vp[table] + (uintptr_t{phy} * ZVI_ATM_VP_ENTRIES + ctx->vpi) * 4u, static_cast<ZV_U16>(v));
    } else if (d->lookup_mode == ZVI_ATM_LOOKUP_HASH) {
        /* The key of the entry the channel's create and enable wrote. */
        ZVI_atm_hash_param p{};
        p.key_word = ZV_U32{ctx->vpi} << 16 | (ctx->vci & 0xFFFFu);
        p.key_half = static_cast<ZV_U16>(ZVI_AtmDeviceKey(d, 1));
        p.result = static_cast<ZV_U16>(v);
        p.value = static_cast<ZV_U16>(key);
        if (ZV_status s = ZVI_AtmHashEntryInsert(head->port, &p, 1); ZV_ERROR_P(s))
            return s;
    } else {
        return zvi::raise(site, ZV_ERR_MODE);
    }
    ctx->bundle = static_cast<ZV_U16>(v);
    return ZV_OK;
}

/* What a transmit assignment programs: the ATM record of a device or an
   IMA group, its PHY's TPT index and its port's ATM group. */
struct TxTarget {
    const ZVI_atm_device *device;
    ZV_U32 tpt;
    ZV_U32 group;
};

/* A created ATM device (class 4) of any port with an ATM group, or a created
   IMA group (class 20): its slot must exist (ZV_ERR_ZDRV) and be in use
   (ZV_ERR_DEVICE). */
zvi::Result<TxTarget> tx_target(const zvi::Site &site, const zvi::ChipContext &c, ZV_handle h)
{
    const ZV_U32 chip = c.index(), index = zvi::handle_index(h);
    TxTarget t{};
    if (zvi::handle_class(h) == ZVI_HANDLE_IMA_GROUP) {
        ZVI_ima_system *s = index >= ZVI_IMA_GROUP_DEVICE_FIRST ? zvi::ima::record(chip) : nullptr;
        const ZVI_ima_group_device *g = s ? zvi::ima::device_of(s, index - ZVI_IMA_GROUP_DEVICE_FIRST) : nullptr;
        if (!g)
            return zvi::Failure{zvi::raise(site, ZV_ERR_ZDRV)};
        if (!g->created)
            return zvi::Failure{zvi::raise(site, ZV_ERR_DEVICE)};
        t.device = &g->atm;
        t.group = zvi::handle_subtype(h);
        t.tpt = ZVI_TptIndexAtm(chip, ZVI_TptGet(chip), index, g->atm.head.device.phy, 0, 0);
        if (t.group >= ZVI_ATM_VPVC_TABLES)
            return zvi::Failure{zvi::raise(site, ZV_ERR_DEVICE)};
        return t;
    }
    const ZVI_registry_resource_entry *e = zvi::device::in_range(index) ? &c.entry(index) : nullptr;
    if (!e || !e->object)
        return zvi::Failure{zvi::raise(site, ZV_ERR_ZDRV)};
    if (!(e->state & ZVI_DEVICE_STATE_CREATED))
        return zvi::Failure{zvi::raise(site, ZV_ERR_DEVICE)};
    const auto *head = static_cast<const ZVI_device_record *>(e->object);
    if (!ZVI_AtmDeviceType(head->type) || !group_of(head->port, t.group))
        return zvi::Failure{zvi::raise(site, ZV_ERR_DEVICE)};
    t.device = zvi::device_record<ZVI_atm_device>(head);
    t.tpt = ZVI_TptIndexAtm(chip, ZVI_TptGet(chip), zvi::handle_index(head->port), head->phy, head->multi_phy,
                            head->zmux_phy);
    return t;
}

} // namespace

extern "C" {

ZV_status ZV_BundleStatisticsCreate(ZV_handle port, ZV_U32 bundles)
{
    const zvi::Site site = ZVI_SITE;
    zvi::RegistryCall call(site, zvi::Phase::AfterDriverInit, zvi::handle_chip(port));
    if (!call)
        return call.status();
    if (ZVI_RegistryGlobalLockAfterSysCommit())
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZV_U32 group = 0;
    if (zvi::handle_class(port) != ZVI_HANDLE_PORT || !group_of(port, group))
        return zvi::raise(site, ZV_ERR_HANDLE);
    ZVI_atm_record *atm = call.chip().find<zvi::slot::Atm>();
    if (!atm)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (bundles > ZV_BUNDLES_MAX)
        return zvi::raise(site, ZV_ERR_BUNDLE_TABLE_SIZE);
    ZVI_atm_group &g = atm->group[group];
    g.ext_range = bundles;
    if (bundles > 0) {
        g.ext_stats = 1;
        if (group < ZVI_ATM_UPI_PORTS)
            atm->upi[group].ext_stats = 1; /* the commit takes a UPI group's flag from its port */
    }
    return ZV_OK;
}

ZV_status ZV_BundleStatisticsAssign(const ZV_bundle_assign *assign, ZV_U8 direction, ZV_U16 bundle)
{
    const zvi::Site site = ZVI_SITE;
    if (!assign)
        return zvi::raise(site, ZV_ERR_HANDLE);
    const ZV_handle h = assign->object;
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(h));
    if (!call)
        return call.status();
    if (direction != ZV_BUNDLE_TX && direction != ZV_BUNDLE_RX)
        return ZV_OK;
    const ZV_U32 chip = call.chip().index();
    const ZV_U32 v = bundle == ZV_BUNDLE_NONE ? 0u : ZV_U32{bundle} + 1u;
    const ZV_U32 cls = zvi::handle_class(h);
    if (direction == ZV_BUNDLE_RX)
        return rx_assign(site, chip, h, v);
    if (cls != ZVI_HANDLE_DEVICE && cls != ZVI_HANDLE_IMA_GROUP)
        return zvi::raise(site, ZV_ERR_HANDLE);
    const auto target = tx_target(site, call.chip(), h);
    if (!target)
        return target.status();
    const ZVI_atm_device &d = *target.value().device;
    const ZVI_atm_record *atm = call.chip().find<zvi::slot::Atm>();
    const ZV_U32 group = target.value().group;
    if (!atm || atm->group[group].ext_range == 0)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (v > atm->group[group].ext_range)
        return zvi::raise(site, ZV_ERR_BUNDLE_TABLE_NOT_ALLOCATED);
    const ZVI_asu_hier &hier = d.head.hier;
    const bool hierarchical = d.shaping_mode == ZVI_ATM_SHAPING_ASU_HIER;
    /* A PHY outside the transmit PHY table has no entry to count for it. */
    if (!hierarchical && target.value().tpt == ZVI_TPT_NO_INDEX)
        return zvi::raise(site, ZV_ERR_TPT_UNAVAILABLE);
    return ZVI_TptBundleAssign(chip, v, target.value().tpt, hierarchical ? 1u : 0u, hier.group_count,
                               hier.group_keys, hier.group_tpt, assign->key);
}

ZV_status ZV_BundleStatisticsGet(ZV_handle port, ZV_U32 bundle, ZV_stats_bundle_atm *statistics)
{
    const zvi::Site site = ZVI_SITE;
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(port));
    if (!call)
        return call.status();
    const auto e = bundle_entry(site, call.chip().index(), port, bundle, ZV_ERR_BUNDLE_TABLE_NOT_ALLOCATED);
    if (!e)
        return e.status();
    if (!statistics)
        return zvi::raise(site, ZV_ERR_STATISTICS);
    for (ZV_U32 w = 0; w < kCounters; w++) {
        ZV_U32(&t)[2] = *counter(*statistics, w);
        const ZV_U32 v = zvl_be_load32(e.value() + 4u * w);
        if (v < t[1])
            t[0]++;
        t[1] = v;
    }
    sum(statistics->rx_total, statistics->rx_counter_0, statistics->rx_counter_1);
    sum(statistics->tx_total, statistics->tx_counter_0, statistics->tx_counter_1);
    return ZV_OK;
}

ZV_status ZV_BundleStatisticsClear(ZV_handle port, ZV_U32 direction, ZV_U32 bundle)
{
    const zvi::Site site = ZVI_SITE;
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(port));
    if (!call)
        return call.status();
    const auto e = bundle_entry(site, call.chip().index(), port, bundle, ZV_ERR_CONFIG);
    if (!e)
        return e.status();
    const bool rx = direction == ZV_BUNDLE_RX;
    for (ZV_U32 w = rx ? 0u : kRxCounters; w < (rx ? kRxCounters : kCounters); w++)
        zvl_be_store32(e.value() + 4u * w, 0);
    return ZV_OK;
}

} // extern "C"
