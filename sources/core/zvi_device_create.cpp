/*
 * Device creation per port kind, ZV_DeviceAlloc, the multi-class commit, the
 * swap between the Ethernet and G.999 forms, the G.999 stream calls and the
 * device rate-limit feature. The public ZV_DeviceCreate (zvi_device.cpp)
 * dispatches here under its lock; nothing here releases it.
 *
 * Where each device lives in the chip's resource table:
 *   107-1258     UPI devices           107 + 288 x port + PHY (PHY 0-287)
 *   1259-1274    TDI ATM               1255 + port (4-19)
 *   1275-1290    TDI HDLC, Frame Relay 1271 + port
 *   1291-1306    TDI transparent       1287 + port
 *   1307-1434    Ethernet 20-35        1287 + port + 16 x PHY (PHY 0-7)
 *   1435, 1436   XGI 36, 37            1399 + port
 *   3229 + n     ZMUX ATM              n from the ZMUX module's ATM numbers
 *   3565 + n     ZMUX HDLC, FR         n from its packet numbers
 *
 * Invariants:
 *  1. A device index is always inside the device entries: a PHY or a ZMUX
 *     number that would leave them is refused before any entry is read.
 *  2. A create that fails after storing its record leaves the record and
 *     the entry's state word 1, so a later create or allocation reuses it;
 *     nothing else of a failed create stays behind.
 *  3. A UPI port's highest PHY rises only for a PHY that passed its checks.
 */
#define ZVI_SOURCE "../sources/core/zvi_device"
#include "core/zvi_status.h"

#include "core/features/zvi_dps.h"
#include "core/features/zvi_limits.h"
#include "core/scheduler/zvi_asu.h"
#include "core/system/zvi_module_records.h"
#include "core/zvi_device.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "hardware/zelvane3/zvi_hw_sa_device.h"
#include "zdrv_device.h"
#include "zdrv_tdm.h"
#include "zdrv_upi_atm.h"

namespace {

using zvi::module_call;

constexpr ZV_U32 kEnetPhys = 8;           /* PHYs 0-7 of an Ethernet port */
constexpr ZV_U32 kEnetPhyStride = 16;     /* ZVI_HwEnetMaxNumGet */
constexpr ZV_U32 kUpiPhyLimit = 1024;     /* PHYs of a port that is not ZMUX */
constexpr ZV_U32 kZmuxPhyMask = 0x7FF;    /* bits 10-0: the ZMUX PHY */
constexpr ZV_U32 kZmuxDeviceShift = 11;   /* bits 13-11: the ZMUX device number */
constexpr ZV_U32 kZmuxDeviceMask = 0x7;
constexpr ZV_U32 kZmuxAtmLast = ZVI_DEVICE_ZMUX_PKT - 1;
constexpr ZV_U32 kLimitPhys = 2;          /* ZVI_Limits kind: PHYs of types 6, 9, 14 */
constexpr ZV_U32 kRateLimitFeature = 134;
constexpr ZV_U32 kTdiAtmFeature = 8;

constexpr ZV_U32 enet_index(ZV_U32 port, ZV_U32 phy)
{
    return port >= ZVI_PORT_XGI_FIRST ? ZVI_DEVICE_XGI + port : ZVI_DEVICE_ENET + port + kEnetPhyStride * phy;
}
static_assert(enet_index(20, 0) == 1307 && enet_index(35, 7) == 1434 && enet_index(36, 5) == 1435);
static_assert(ZVI_DEVICE_FIRST + ZVI_UPI_PHYS * 3 + 287 == 1258);

struct Zmux {
    ZV_U32 phy;
    ZV_U32 device;
};
constexpr Zmux zmux_split(ZV_U32 phy) { return {phy & kZmuxPhyMask, (phy >> kZmuxDeviceShift) & kZmuxDeviceMask}; }
static_assert(zmux_split(3 * 2048 + 5).phy == 5 && zmux_split(3 * 2048 + 5).device == 3);

bool is_type(ZV_U32 t, std::initializer_list<ZV_U32> types)
{
    for (ZV_U32 x : types)
        if (x == t)
            return true;
    return false;
}

ZVI_port_head *port_head(const ZVI_registry_resource_entry *e) { return static_cast<ZVI_port_head *>(e->object); }

ZV_U32 tdi_index(ZV_U32 type, ZV_U32 port)
{
    if (type == ZVI_DEV_ATM || type == ZVI_DEV_ATM_NO_TPT)
        return ZVI_DEVICE_TDI_ATM + port;
    if (type == ZVI_DEV_HDLC || type == ZVI_DEV_FR)
        return ZVI_DEVICE_TDI_HDLC + port;
    if (type == ZVI_DEV_TRANS)
        return ZVI_DEVICE_TDI_TRANS + port;
    return 0;
}

ZV_status tpt_tdi(ZV_U32 chip, ZV_U32 kind, ZV_U32 port)
{
    return module_call<&ZVI_service_ops::tpt_allocate_tdi>(ZV_status{ZV_OK}, chip, kind, port - ZVI_PORT_TDI_FIRST);
}

ZV_status tpt_upi(ZV_U32 chip, ZV_U32 port, ZV_U32 phy)
{
    return module_call<&ZVI_service_ops::tpt_allocate_upi>(ZV_status{ZV_OK}, chip, port, phy);
}

/* The family that creates (or allocates) `type` on a port of `kind`, or
   NULL with the create's not-configured answer raised under `worker`. */
zvi::Result<const ZVI_device_family *> creator(const zvi::Site &site, const char *worker, ZV_U32 kind, ZV_U32 type,
                                               bool alloc)
{
    const ZVI_device_family *f = zvi::family::device_for_create(kind, type);
    if (!f || !(alloc ? f->alloc : f->create))
        return zvi::Failure{ZVI_DebugCallback(site.file, worker, site.line, ZV_ERR_UNIMPLEMENTED)};
    return f;
}

/* The record of the entry for family f: the one an allocation of the same
   family reserved, or a new cleared one of the family's record size, and of
   `least` bytes whatever the family declares (NULL when host memory runs
   out); the record carries its family (zvi_family.h, invariant 2). */
ZVI_device_record *family_record(ZVI_registry_resource_entry &e, const ZVI_device_family *f, bool reuse,
                                 size_t least = sizeof(ZVI_device_record))
{
    const auto *kept = static_cast<const ZVI_device_record *>(e.object);
    const bool same = kept && (kept->family == f || kept->family == nullptr);
    ZVI_device_record *r = zvi::device::take_record(e, reuse && same, f->record_size > least ? f->record_size : least);
    if (r)
        r->family = f;
    return r;
}

/* An ATM device's record (at least the ATM head, which this layer writes):
   reused or new, its reassembly time-out list empty and scanned at the
   configuration's period. */
ZVI_device_record *atm_record(ZVI_registry_resource_entry &e, const ZVI_device_family *f, ZV_U16 rto_period)
{
    ZVI_device_record *r = family_record(e, f, true, sizeof(ZVI_atm_device_head));
    if (r) {
        ZVI_atm_device_head *atm = zvi::device_record<ZVI_atm_device_head>(r);
        atm->rto_period = rto_period;
        atm->rto_first = atm->rto_last = 0;
        atm->rto_last_scan = 0;
    }
    return r;
}

/* The UPI PHY checks shared by the create and the allocation: the multi-CLAV
   mapping, the 1024 bound of ports that are not ZMUX. */
ZV_status upi_phy(const zvi::Site &site, const ZVI_port_head &port, ZV_U32 &phy)
{
    if (port.mclav) {
        if (!port.ops || !port.ops->mclav_phy)
            return zvi::raise(site, ZV_ERR_PHY);
        return port.ops->mclav_phy(&phy);
    }
    if (!port.zmux_mode && phy >= kUpiPhyLimit)
        return zvi::raise(site, ZV_ERR_PHY);
    return ZV_OK;
}

/* UPI modes 11, 13 and 14: the port's module makes devices per PHY. */
constexpr bool per_phy_mode(const ZVI_port_head &p) { return p.upi_mode == 11 || p.upi_mode == 13 || p.upi_mode == 14; }

ZV_handle per_phy_device(const zvi::Site &site, const ZVI_port_head &p, ZV_handle port, ZV_U32 phy, ZV_U32 type,
                         void *config, ZV_U32 create)
{
    if (!p.ops || !p.ops->per_phy_device)
        return zvi::raise(site, ZV_ERR_UNIMPLEMENTED);
    return p.ops->per_phy_device(port, phy, type, config, create);
}

/* The bounds of a PHY on a UPI port that is not ZMUX, by type. */
ZV_status upi_phy_bound(const zvi::Site &site, ZV_U32 chip, ZV_U32 type, ZV_U32 phy)
{
    if (is_type(type, {ZVI_DEV_ATM_NO_TPT, ZVI_DEV_FR, ZVI_DEV_ATM_UPI})) {
        ZV_U16 limit = 0;
        if (ZV_status s = ZVI_Limits(chip, kLimitPhys, &limit); ZV_ERROR_P(s))
            return s;
        if (phy + 1 >= limit)
            return zvi::raise(site, ZV_ERR_PHY);
    } else if (phy >= ZVI_UPI_PHYS) {
        return zvi::raise(site, ZV_ERR_PHY);
    }
    return ZV_OK;
}

ZVI_registry_resource_entry *entry_at(ZV_U32 chip, ZV_U32 index) { return &zvi::ChipContext::of(chip).entry(index); }

} // namespace

extern "C" {

ZV_handle ZVI_DeviceCreateOverTdi(ZV_handle port, ZV_U32 type, void *config, ZVI_registry_resource_entry *port_entry,
                                  ZVI_registry_resource_entry **entry)
{
    const zvi::Site site = ZVI_SITE;
    const ZV_U32 chip = zvi::handle_chip(port);
    const ZV_U32 id = zvi::handle_index(port);
    if ((type == ZVI_DEV_ATM || type == ZVI_DEV_ATM_NO_TPT) && !ZVI_DpsFeatureCheckStatus(chip, 1, port, kTdiAtmFeature))
        return zvi::raise(site, ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    const ZV_U32 index = tdi_index(type, id);
    if (index == 0)
        return zvi::raise(site, ZV_ERR_NODE);
    ZVI_registry_resource_entry *e = entry_at(chip, index);
    *entry = e;
    if (e->state & ZVI_DEVICE_STATE_CREATED)
        return zvi::raise(site, ZV_ERR_DUPLICATE);
    ZVI_port_head *p = port_head(port_entry);

    ZVI_device_create_args a{};
    a.chip = chip;
    a.port = port;
    a.port_id = id;
    a.type = type;
    a.config = config;
    a.port_record = p;
    a.entry = e;
    a.index = index;
    if (type == ZVI_DEV_ATM || type == ZVI_DEV_ATM_NO_TPT) {
        if (!zvi::find<zvi::slot::Atm>(chip))
            return zvi::raise(site, ZV_ERR_CONFIG);
        const auto f = creator(site, "ZVI_DeviceCreateTdiAtm", ZVI_PORT_KIND_TDI, type, false);
        if (!f)
            return f.status();
        a.record = atm_record(*e, f.value(), static_cast<const ZV_device_tdm_atm *>(config)->rto_period);
        if (!a.record)
            return zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION);
        const ZV_handle h = f.value()->create(&a);
        if (!ZV_ERROR_P(h) && type == ZVI_DEV_ATM)
            if (ZV_status s = tpt_tdi(chip, 0, id); ZV_ERROR_P(s))
                return s;
        return h;
    }
    if (type == ZVI_DEV_HDLC || type == ZVI_DEV_FR) {
        const auto f = creator(site, "ZVI_DeviceCreateTdiHdlc", ZVI_PORT_KIND_TDI, type, false);
        if (!f)
            return f.status();
        const ZV_handle h = f.value()->create(&a);
        auto *r = static_cast<ZVI_device_record *>(e->object);
        if (!ZV_ERROR_P(h) && r && r->flow_mode == 1) {
            if (ZV_status s = tpt_tdi(chip, 1, id); ZV_ERROR_P(s))
                return s;
            if (ZV_status s = module_call<&ZVI_service_ops::pkt_tq_type_copy>(ZV_status{ZV_OK}, r, config, type);
                ZV_ERROR_P(s))
                return s;
        }
        return h;
    }
    const auto f = creator(site, "ZVI_DeviceCreateTdiTrans", ZVI_PORT_KIND_TDI, type, false);
    if (!f)
        return f.status();
    return f.value()->create(&a);
}

ZV_handle ZVI_DeviceCreateOverEnet(ZV_handle port, ZV_U32 phy, ZV_U32 type, void *config,
                                   ZVI_registry_resource_entry *port_entry, ZVI_registry_resource_entry **entry)
{
    const zvi::Site site = ZVI_SITE;
    const ZV_U32 chip = zvi::handle_chip(port);
    const ZV_U32 id = zvi::handle_index(port);
    if (id <= ZVI_PORT_ENET_LAST && phy >= kEnetPhys)
        return zvi::raise(site, ZV_ERR_PHY); /* the entry would belong to another port */
    ZVI_registry_resource_entry *e = entry_at(chip, enet_index(id, phy));
    *entry = e;
    ZVI_port_head *p = port_head(port_entry);
    const ZV_U32 kind = id >= ZVI_PORT_XGI_FIRST ? ZVI_PORT_KIND_XGI : ZVI_PORT_KIND_ENET;
    ZVI_device_create_args a{};
    a.chip = chip;
    a.port = port;
    a.port_id = id;
    a.phy = phy;
    a.type = type;
    a.config = config;
    a.port_record = p;
    a.entry = e;
    a.index = enet_index(id, phy);
    if (e->state & ZVI_DEVICE_STATE_CREATED) {
        if (p->multi_class != 1 || type != ZVI_DEV_ENET)
            return zvi::raise(site, ZV_ERR_DUPLICATE);
        /* The create of an existing device of a multi-class port prepares its swap. */
        const auto f = creator(site, "ZVI_EnetSwapG999DeviceCreate", kind, type, false);
        if (!f)
            return f.status();
        a.existing = 1;
        a.record = static_cast<ZVI_device_record *>(e->object);
        return f.value()->create(&a);
    }
    if (type != ZVI_DEV_ENET && type != ZVI_DEV_G999)
        return zvi::raise(site, ZV_ERR_DEVICE);
    const auto f = creator(site, "ZVI_EnetDeviceCreate", kind, type, false);
    if (!f)
        return f.status();
    const bool had_record = e->state & ZVI_DEVICE_STATE_RECORD;
    a.record = family_record(*e, f.value(), true);
    if (!a.record)
        return zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION);
    const ZV_handle h = f.value()->create(&a);
    /* A refused create leaves the entry as it found it: a record left in
       state 1 would be numbered, counted and committed as a device. */
    if (ZV_ERROR_P(h) && !had_record)
        zvi::device::drop_record(*e);
    return h;
}

} // extern "C"

namespace {

/* A ZMUX device number a create took: kind 0 ATM, 1 packet. */
struct ZmuxTaken {
    bool taken = false;
    ZV_U32 kind = 0, number = 0;
};

ZV_handle create_over_upi(const zvi::Site &site, ZV_handle port, ZV_U32 phy, ZV_U32 type, void *config,
                          ZVI_registry_resource_entry *port_entry, ZV_U32 *per_phy, ZV_U32 *no_record,
                          ZVI_registry_resource_entry **entry, ZmuxTaken &taken)
{
    const ZV_U32 chip = zvi::handle_chip(port);
    const ZV_U32 id = zvi::handle_index(port);
    ZVI_port_head *p = port_head(port_entry);
    if (ZV_status s = upi_phy(site, *p, phy); ZV_ERROR_P(s))
        return s;

    /* Devices made per PHY by the port's module: no entry of this layer. */
    if (per_phy_mode(*p)) {
        *per_phy = 1;
        if (p->upi_mode != 13)
            p->devices++;
        const ZV_handle h = per_phy_device(site, *p, port, phy, type, config, 1);
        if (!ZV_ERROR_P(h) && phy > p->highest_phy)
            p->highest_phy = phy;
        return h;
    }
    p->devices++;
    if (!is_type(type, {ZVI_DEV_ATM, ZVI_DEV_HDLC, ZVI_DEV_TRANS, ZVI_DEV_HSPOS, ZVI_DEV_ATM_NO_TPT, ZVI_DEV_FR,
                        ZVI_DEV_ATM_UPI}))
        return zvi::raise(site, ZV_ERR_DEVICE);

    const bool atm = is_type(type, {ZVI_DEV_ATM, ZVI_DEV_ATM_NO_TPT, ZVI_DEV_ATM_UPI});
    const bool pos = type == ZVI_DEV_HDLC || type == ZVI_DEV_FR;
    const Zmux z = p->zmux_mode ? zmux_split(phy) : Zmux{};
    ZV_U32 n = 0; /* the ZMUX module's device number */
    ZV_U32 index = 0;
    ZV_U32 used_phy = phy;
    if (p->zmux_mode) {
        if (type == ZVI_DEV_HSPOS)
            return zvi::raise(site, ZV_ERR_DEVICE);
        if (type == ZVI_DEV_TRANS) {
            *no_record = 1;
        } else {
            if (!p->ops || !p->ops->zmux_number_take)
                return zvi::raise(site, ZV_ERR_DEVICE);
            if (ZV_status s = p->ops->zmux_number_take(chip, atm ? 0u : 1u, &n); ZV_ERROR_P(s))
                return s;
            taken = ZmuxTaken{true, atm ? 0u : 1u, n};
            index = (atm ? ZVI_DEVICE_ZMUX_ATM : ZVI_DEVICE_ZMUX_PKT) + n;
            if ((atm && index > kZmuxAtmLast) || index > ZVI_DEVICE_LAST)
                return zvi::raise(site, ZV_ERR_DEVICE);
            used_phy = 0;
        }
    } else {
        if (type == ZVI_DEV_TRANS)
            return zvi::raise(site, ZV_ERR_DEVICE);
        if (ZV_status s = upi_phy_bound(site, chip, type, phy); ZV_ERROR_P(s))
            return s;
        index = ZVI_DEVICE_FIRST + ZVI_UPI_PHYS * id + phy;
    }
    if (phy > p->highest_phy)
        p->highest_phy = phy;

    ZVI_registry_resource_entry *e = nullptr;
    if (!*no_record) {
        e = entry_at(chip, index);
        *entry = e;
        if (e->state & ZVI_DEVICE_STATE_CREATED)
            return zvi::raise(site, ZV_ERR_DUPLICATE);
    }
    ZVI_device_create_args a{};
    a.chip = chip;
    a.port = port;
    a.port_id = id;
    a.phy = used_phy;
    a.type = type;
    a.config = config;
    a.port_record = p;
    a.entry = e;
    a.index = index;
    a.zmux_phy = z.phy;
    a.zmux_device = z.device;
    a.zmux_number = n;

    if (atm) {
        if (p->no_atm_pos)
            return zvi::raise(site, ZV_ERR_UPI_PORT_CONFIG_AND_DEVICE_INCOMPATIBLE);
        if (!zvi::find<zvi::slot::Atm>(chip))
            return zvi::raise(site, ZV_ERR_CONFIG);
        const auto f = creator(site, "ZVI_DeviceCreateUpiAtm", ZVI_PORT_KIND_UPI, type, false);
        if (!f)
            return f.status();
        ZVI_device_record *r =
            atm_record(*e, f.value(), static_cast<const ZV_device_upi_atm *>(config)->rto_period);
        if (!r)
            return zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION);
        a.record = r;
        zvi::device_record<ZVI_atm_device_head>(r)->atm_word = 0;
        if (p->zmux_mode) {
            r->multi_phy = ZVI_MULTI_PHY_ZMUX | z.phy | z.device << 16;
            r->zmux_phy = static_cast<ZV_U16>(n);
            if (p->ops && p->ops->zmux_atm_param)
                if (ZV_status s = p->ops->zmux_atm_param(p, config, r); ZV_ERROR_P(s))
                    return s;
        }
        if (type != ZVI_DEV_ATM_NO_TPT)
            if (ZV_status s = tpt_upi(chip, id, used_phy); ZV_ERROR_P(s))
                return s;
        ZV_handle h = f.value()->create(&a);
        if (!ZV_ERROR_P(h) && p->zmux_mode && ZVI_RegistryGlobalLockAfterSysCommit() && p->ops &&
            p->ops->zmux_device_created)
            if (ZV_status s = p->ops->zmux_device_created(chip, r); ZV_ERROR_P(s))
                h = s;
        return h;
    }
    if (pos) {
        if (p->no_atm_pos)
            return zvi::raise(site, ZV_ERR_UPI_PORT_CONFIG_AND_DEVICE_INCOMPATIBLE);
        const auto f = creator(site, "ZVI_DeviceCreatePos", ZVI_PORT_KIND_UPI, type, false);
        if (!f)
            return f.status();
        const ZV_handle h = f.value()->create(&a);
        auto *r = static_cast<ZVI_device_record *>(e->object);
        /* after the commit a ZMUX line's entry exists: the device enters it now */
        if (!ZV_ERROR_P(h) && r && p->zmux_mode && ZVI_RegistryGlobalLockAfterSysCommit() && p->ops &&
            p->ops->zmux_device_created)
            if (ZV_status s = p->ops->zmux_device_created(chip, r); ZV_ERROR_P(s))
                return s;
        if (!ZV_ERROR_P(h) && r && r->flow_mode == 1 && (r->rate_limit_high | r->rate_limit_low) != 0) {
            if (!p->zmux_mode)
                if (ZV_status s = tpt_upi(chip, id, used_phy); ZV_ERROR_P(s))
                    return s;
            if (p->ops && p->ops->multi_flow_demand_mode_set)
                if (ZV_status s = p->ops->multi_flow_demand_mode_set(p, type); ZV_ERROR_P(s))
                    return s;
            if (ZV_status s = module_call<&ZVI_service_ops::pkt_tq_type_copy>(ZV_status{ZV_OK}, r, config, type);
                ZV_ERROR_P(s))
                return s;
        }
        return h;
    }
    if (type == ZVI_DEV_TRANS) {
        const auto f = creator(site, "ZVI_ZmuxTransDeviceCreate", ZVI_PORT_KIND_UPI, type, false);
        if (!f)
            return f.status();
        return f.value()->create(&a);
    }
    /* High-speed POS: UPI mode 2 only, a new record. */
    if (p->upi_mode != 2)
        return zvi::raise(site, ZV_ERR_UPI_PORT_CONFIG_AND_DEVICE_INCOMPATIBLE);
    const auto f = creator(site, "ZVI_DeviceCreateUpiHspi", ZVI_PORT_KIND_UPI, type, false);
    if (!f)
        return f.status();
    a.phy = phy;
    a.record = family_record(*e, f.value(), false);
    if (!a.record)
        return zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION);
    return f.value()->create(&a);
}

} // namespace

extern "C" {

ZV_handle ZVI_DeviceCreateOverUpi(ZV_handle port, ZV_U32 phy, ZV_U32 type, void *config,
                                  ZVI_registry_resource_entry *port_entry, ZV_U32 *per_phy, ZV_U32 *no_record,
                                  ZVI_registry_resource_entry **entry)
{
    ZmuxTaken taken;
    const ZV_handle h = create_over_upi(ZVI_SITE, port, phy, type, config, port_entry, per_phy, no_record, entry, taken);
    /* A refused create gives its ZMUX device number back to the pool it came
       from: refusals never empty the pool. */
    if (ZV_ERROR_P(h) && taken.taken) {
        const ZVI_port_head *p = port_head(port_entry);
        if (p && p->ops && p->ops->zmux_number_return)
            p->ops->zmux_number_return(zvi::handle_chip(port), taken.kind, taken.number);
    }
    return h;
}

ZV_handle ZV_DeviceAlloc(ZV_handle port, ZV_U32 phy, ZV_U32 type, void *configuration)
{
    const zvi::Site site = ZVI_SITE;
    type &= 0xFFFFu;
    if (type == ZVI_DEV_MC_HDLC || type == ZVI_DEV_MC_FR || zvi::handle_class(port) == ZVI_HANDLE_MFR)
        return zvi::raise(site, ZV_ERR_NOT_IMPLEMENTED);
    const auto h = zvi::decode(site, port, zvi::class_set(ZVI_HANDLE_PORT) | zvi::class_set(ZVI_HANDLE_PORT_ALLOC), 0,
                               ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    if (h->subtype == ZVI_PORT_SUBTYPE_HOST)
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (!configuration)
        return zvi::raise(site, ZV_ERR_CONFIG);
    /* No life-cycle check: the lock needs only the driver. */
    zvi::RegistryCall call(site, zvi::Phase::Initialised, h->chip);
    if (!call)
        return call.status();
    const zvi::ChipContext &c = call.chip();
    const ZV_U32 chip = h->chip;
    const ZV_U32 id = h->index;
    if (id > ZVI_PORT_XGI_LAST || ZVI_PortSubtype(id) != h->subtype || c.entry(id).state != 1)
        return zvi::raise(site, ZV_ERR_PORT);
    ZVI_port_head *p = port_head(&c.entry(id));
    if (!p)
        return zvi::raise(site, ZV_ERR_PORT);

    ZV_U32 index = 0;
    if (h->subtype == ZVI_PORT_SUBTYPE_TDM) {
        index = tdi_index(type, id);
        if (index == 0)
            return zvi::raise(site, ZV_ERR_DEVICE);
    } else if (h->subtype == ZVI_PORT_SUBTYPE_ENET) {
        return zvi::raise(site, ZV_ERR_UNIMPLEMENTED);
    } else if (h->subtype == ZVI_PORT_SUBTYPE_UPI) {
        if (!is_type(type, {ZVI_DEV_ATM, ZVI_DEV_HDLC, ZVI_DEV_TRANS, ZVI_DEV_HSPOS, ZVI_DEV_ATM_NO_TPT, ZVI_DEV_FR,
                            ZVI_DEV_ATM_UPI}))
            return zvi::raise(site, ZV_ERR_DEVICE);
        if (ZV_status s = upi_phy(site, *p, phy); ZV_ERROR_P(s))
            return s;
        if (type == ZVI_DEV_TRANS)
            return zvi::raise(site, ZV_ERR_DEVICE);
        if (ZV_status s = upi_phy_bound(site, chip, type, phy); ZV_ERROR_P(s))
            return s;
        index = ZVI_DEVICE_FIRST + ZVI_UPI_PHYS * id + phy;
        if (per_phy_mode(*p))
            return per_phy_device(site, *p, port, phy, type, configuration, 0);
    } else {
        return zvi::raise(site, ZV_ERR_PORT);
    }

    ZVI_registry_resource_entry &e = c.entry(index);
    /* A created device owns its record and counts: reserving over it would
       replace the live record with a blank one. */
    if (e.state & ZVI_DEVICE_STATE_CREATED)
        return zvi::raise(site, ZV_ERR_DUPLICATE);
    ZVI_device_create_args a{};
    a.chip = chip;
    a.port = port;
    a.port_id = id;
    a.phy = phy;
    a.type = type;
    a.config = configuration;
    a.port_record = p;
    a.entry = &e;
    a.index = index;
    ZV_handle result;
    if (h->subtype == ZVI_PORT_SUBTYPE_UPI) {
        if (type != ZVI_DEV_ATM)
            return zvi::raise(site, ZV_ERR_UNIMPLEMENTED);
        if (!c.find<zvi::slot::Atm>())
            return zvi::raise(site, ZV_ERR_CONFIG);
        const auto f = creator(site, "ZVI_DeviceAllocUpiAtm", ZVI_PORT_KIND_UPI, type, true);
        if (!f)
            return f.status();
        a.record = atm_record(e, f.value(), static_cast<const ZV_device_upi_atm *>(configuration)->rto_period);
        if (!a.record)
            return zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION);
        result = f.value()->alloc(&a);
        if (!ZV_ERROR_P(result))
            if (ZV_status s = tpt_upi(chip, id, phy); ZV_ERROR_P(s))
                return s;
    } else if (type == ZVI_DEV_ATM || type == ZVI_DEV_ATM_NO_TPT) {
        if (!c.find<zvi::slot::Atm>())
            return zvi::raise(site, ZV_ERR_CONFIG);
        const auto f = creator(site, "ZVI_DeviceAllocTdiAtm", ZVI_PORT_KIND_TDI, type, true);
        if (!f)
            return f.status();
        a.record = family_record(e, f.value(), true, sizeof(ZVI_atm_device_head));
        if (!a.record)
            return zvi::raise(site, ZV_ERR_ZDRV);
        result = f.value()->alloc(&a);
        if (!ZV_ERROR_P(result) && type == ZVI_DEV_ATM)
            if (ZV_status s = tpt_tdi(chip, 0, id); ZV_ERROR_P(s))
                return s;
    } else if (type == ZVI_DEV_HDLC || type == ZVI_DEV_FR) {
        const auto f = creator(site, "ZVI_DeviceAllocTdiHdlc", ZVI_PORT_KIND_TDI, type, true);
        if (!f)
            return f.status();
        result = f.value()->alloc(&a);
        if (!ZV_ERROR_P(result))
            if (ZV_status s = tpt_tdi(chip, 1, id); ZV_ERROR_P(s))
                return s;
    } else {
        const auto f = creator(site, "ZVI_DeviceAllocTdiTrans", ZVI_PORT_KIND_TDI, type, true);
        if (!f)
            return f.status();
        result = f.value()->alloc(&a);
    }
    /* A reserved entry: its record waits for the create. An entry without a
       record is never marked, so no create reuses nothing. */
    if (!ZV_ERROR_P(result) && !(e.state & ZVI_DEVICE_STATE_RECORD) && e.object)
        e.state = ZVI_DEVICE_STATE_RECORD;
    return result;
}

/* ---- G.999 streams ---------------------------------------------------------------- */

ZV_handle ZV_G999StreamCreate(ZV_handle device, ZV_U32 stream, void *configuration)
{
    const zvi::Site site = ZVI_SITE;
    zvi::RegistryCall call(site, zvi::Phase::Initialised, zvi::handle_chip(device));
    if (!call)
        return call.status();
    const ZVI_device_family *f = zvi::family::device_for_create(ZVI_PORT_KIND_DEVICE, ZVI_DEV_CLASS);
    if (!f || !f->create)
        return zvi::raise(site, ZV_ERR_ENET_MULTI_CLASS_NOT_ENABLED);
    ZVI_device_create_args a{};
    a.chip = zvi::handle_chip(device);
    a.port = device;
    a.port_id = zvi::handle_index(device);
    a.type = ZVI_DEV_CLASS;
    a.config = configuration;
    a.g999_stream = 1;
    a.stream = static_cast<ZV_U16>(stream);
    return f->create(&a);
}

} // extern "C"

namespace {

/* A class device is a stream when its main device runs as G.999. */
bool is_stream(const zvi::ChipContext &c, ZV_handle stream)
{
    const auto h = zvi::decode(stream, zvi::class_set(ZVI_HANDLE_DEVICE_2));
    return h && (h->subtype == ZVI_DEV_CLASS || h->subtype == ZVI_DEV_INTSW_CLASS) && zvi::device::g999_word(c, *h);
}

bool class_device(ZV_handle h)
{
    return zvi::handle_class(h) == ZVI_HANDLE_DEVICE_2 &&
           (zvi::handle_subtype(h) == ZVI_DEV_CLASS || zvi::handle_subtype(h) == ZVI_DEV_INTSW_CLASS);
}

/* The stream's verb: a class device without the G.999 word is no stream
   (ZV_ERR_HANDLE; statistics take nothing but a stream); a stream without
   record or verb has no module to serve it (ZV_ERR_DEVICE). */
template <typename Work>
ZV_status stream_call(const zvi::Site &site, zvi::Phase phase, ZV_handle stream, bool only_streams, Work work)
{
    zvi::RegistryCall call(site, phase, zvi::handle_chip(stream));
    if (!call)
        return call.status();
    const zvi::ChipContext &c = call.chip();
    if ((only_streams || class_device(stream)) && !is_stream(c, stream))
        return zvi::raise(site, ZV_ERR_HANDLE);
    const auto h = zvi::decode(stream, zvi::class_set(ZVI_HANDLE_DEVICE_2));
    ZVI_device_record *r = h ? zvi::device::record(c, *h) : nullptr;
    const ZVI_device_ref ref{c.index(), stream, nullptr, r};
    return work(r ? r->family : nullptr, ref);
}

} // namespace

extern "C" {

ZV_status ZV_G999StreamDelete(ZV_handle stream)
{
    const zvi::Site site = ZVI_SITE;
    return stream_call(site, zvi::Phase::Initialised, stream, false, [&](const ZVI_device_family *f, const ZVI_device_ref &d) {
        return f && f->remove ? f->remove(&d) : zvi::raise(site, ZV_ERR_DEVICE);
    });
}

ZV_status ZV_G999StreamTxEnable(ZV_handle stream)
{
    const zvi::Site site = ZVI_SITE;
    return stream_call(site, zvi::Phase::AfterSysCommit, stream, false, [&](const ZVI_device_family *f, const ZVI_device_ref &d) {
        return f && f->enable ? f->enable(&d, ZV_DIRECTION_TX) : zvi::raise(site, ZV_ERR_DEVICE);
    });
}

ZV_status ZV_G999StreamTxDisable(ZV_handle stream)
{
    const zvi::Site site = ZVI_SITE;
    return stream_call(site, zvi::Phase::AfterSysCommit, stream, false, [&](const ZVI_device_family *f, const ZVI_device_ref &d) {
        return f && f->disable ? f->disable(&d, ZV_DIRECTION_TX) : zvi::raise(site, ZV_ERR_DEVICE);
    });
}

ZV_status ZV_G999StreamStatistics(ZV_handle stream, void *record)
{
    const zvi::Site site = ZVI_SITE;
    return stream_call(site, zvi::Phase::Initialised, stream, true, [&](const ZVI_device_family *f, const ZVI_device_ref &d) {
        return f && f->statistics ? f->statistics(&d, record) : zvi::raise(site, ZV_ERR_DEVICE);
    });
}

ZV_status ZV_G999StreamstatisticsReset(ZV_handle stream, void *record)
{
    const zvi::Site site = ZVI_SITE;
    return stream_call(site, zvi::Phase::Initialised, stream, true, [&](const ZVI_device_family *f, const ZVI_device_ref &d) {
        return f && f->statistics_reset ? f->statistics_reset(&d, record) : zvi::raise(site, ZV_ERR_DEVICE);
    });
}

/* ---- the device rate-limit feature -------------------------------------------------------- */

ZV_status ZVI_FeatureInitDeviceRateLimit(ZV_U32 device, ZV_U32, void *config)
{
    const zvi::Site site = ZVI_SITE;
    const ZV_U32 chip = zvi::handle_chip(device);
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, kRateLimitFeature))
        return zvi::raise(site, ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    const auto h = zvi::decode(site, device,
                               zvi::class_set(ZVI_HANDLE_DEVICE) | zvi::class_set(ZVI_HANDLE_BONDING_GROUP), 0,
                               ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    if (h->cls == ZVI_HANDLE_BONDING_GROUP) {
        const ZVI_gbond_ops *gbond = zvi::find<zvi::slot::Gbond>(chip);
        if (!gbond)
            return zvi::raise(site, ZV_ERR_INCORRECT_REGISTRY_STATE);
        if (!config)
            return zvi::raise(site, ZV_ERR_CONFIG);
        if (!gbond->rate_limit)
            return zvi::raise(site, ZV_ERR_ZDRV);
        return gbond->rate_limit(device, *static_cast<const ZV_U8 *>(config));
    }
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!zvi::device::in_range(h->index) || !(c.entry(h->index).state & ZVI_DEVICE_STATE_RECORD) ||
        !c.entry(h->index).object)
        return zvi::raise(site, ZV_ERR_DEVICE);
    ZVI_registry_resource_entry *e = &c.entry(h->index);
    auto *r = static_cast<ZVI_device_record *>(e->object);
    if (!r->family || !r->family->rate_limit)
        return zvi::raise(site, ZV_ERR_NOT_IMPLEMENTED);
    const ZVI_device_ref ref{chip, device, e, r};
    return r->family->rate_limit(&ref, config);
}

} // extern "C"
