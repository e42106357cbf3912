/*
 * ATM devices of TDM lines (types 0 and 6): one device slot per port
 * (resource entry port + 1255), the ATM code 3 of the port's time-slot map
 * and the ATM fields of its TPSC, TCR and SICR3. The family is listed in the
 * ATM row; it reaches the port record and the TDI registers through
 * hardware/zelvane3/zvi_hw_tdi.h.
 *
 * The slot's record (the generic layer's, of this family's size) is the
 * created device, or a placeholder while only ZV_DeviceAlloc has run; the
 * pre-allocated records hang behind it (ZVI_atm_device.next), and the ATM
 * record's TDM chain of the line points at it, so the ATM commit lays out
 * the TDM lookup tables for every record that takes part. The device's VCRT
 * is sized at the device commit and built at the first receive enable.
 *
 * Invariants:
 *  1. A create checks its configuration before it changes the port; a later
 *     failure puts the port record back as it was (protocol mode, slots, the
 *     ATM TPSC, TCR and program-counter fields), so a corrected create
 *     succeeds.
 *  2. A failed enable puts back the enable mirrors it set.
 *  3. A VP/VC modify copies the new list before it drops the old one; a
 *     failed copy keeps the old list. The copies and the pre-allocated
 *     records live with the chip's ATM host memory until release.
 */
#define ZVI_SOURCE "../sources/layer_2/atm/core/zvi_tdi_atm"
#include "core/zvi_status.h"

#include <cstdlib>
#include <cstring>
#include <tuple>

#include "core/features/zvi_dps.h"
#include "core/features/zvi_limits.h"
#include "core/scheduler/zvi_asu.h"
#include "core/zvi_capability.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/system/zvi_resource_allocate.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_tdi.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/core/zvi_atm_oam_fm.h"
#include "layer_2/atm/core/zvi_atm_device.h"
#include "layer_2/atm/core/zvi_atm_lookup.h"
#include "layer_2/atm/core/zvi_tdi_atm.h"
#include "zdrv_tdm.h"
#include "zvl_access.h"

namespace {

using Atm = ZVI_tdi_atm_device;

constexpr ZV_U32 kTdiAtmMaxParam = 1;
constexpr ZV_U32 kTdiAtmMaxAlphaDelta = 16;
constexpr ZV_U32 kTdiAtmRxEntry = 4, kTdiAtmRxEntryAlt = 89, kTdiAtmTxEntry = 5;
constexpr ZV_U32 kTdiImaRxEntry = 6, kTdiImaTxEntry = 7;
constexpr ZV_U32 kTdiAtmStatsBytes = 32, kTdiAtmExtBytes = 64, kTdiAtmExtClearBytes = 48;
constexpr ZV_U32 kTdiAtmExtClearFeature = 148;
constexpr ZV_U32 kTdiAtmClearCommand = 0x20000000u;
constexpr ZV_U32 kTdiImaIndexBase = 1437;
constexpr ZV_U32 kTdiImaSerial = 96;     /* an IMA group's first serial */
constexpr ZV_U32 kTguSerialFirst = 76;   /* TGU t runs on serial 76 + t */
constexpr ZV_U32 kTdiAtmCapMode1 = 47, kTdiAtmCapMode2 = 48, kTdiAtmCapDecouple = 49;

/* Lookup modes: status_atm_lookup, status_hash_lookup_atm_uni, status_atm_vp_lookup, alternative entry. */
struct LookupRow {
    bool valid;
    ZV_U8 lookup, hash_uni, vp, alt;
};
constexpr LookupRow kTdiAtmLookup[14] = {
    {true, 0, 0, 0, 0}, {true, 1, 0, 0, 0}, {false, 0, 0, 0, 0}, {true, 0, 0, 1, 0}, {true, 1, 0, 1, 0},
    {true, 0, 1, 0, 0}, {true, 1, 1, 0, 0}, {true, 0, 1, 1, 0}, {true, 1, 1, 1, 0}, {false, 0, 0, 0, 0},
    {true, 1, 1, 0, 1}, {true, 1, 0, 0, 1}, {true, 1, 1, 1, 1}, {true, 1, 0, 1, 1},
};

ZV_U32 tdia_serial(ZV_U32 port) { return 2 * port + 36; }

ZVI_tdi_port_record *tdia_port(ZV_U32 chip, ZV_handle port) { return ZVI_TdiPortRecord(chip, zvi::handle_index(port)); }

bool tdia_lookup_valid(ZV_U32 mode) { return mode < 14 && kTdiAtmLookup[mode].valid; }

/* The device's lookup flags by its mode (the table above). */
void tdia_lookup_flags(Atm &d, ZV_U32 mode)
{
    const LookupRow &r = kTdiAtmLookup[mode];
    d.atm_lookup = r.lookup, d.hash_uni = r.hash_uni, d.alt_entry = r.alt;
    d.atm.vp_lookup = r.vp;
    /* Without the lookup bit the device looks connections up through its VCRT. */
    d.atm.lookup_mode = r.lookup ? ZVI_ATM_LOOKUP_HASH : ZVI_ATM_LOOKUP_TABLE;
}

/* A copy of the configuration's VP/VC list, ended by {0xFFFF, 0}, kept with
   the chip's ATM host memory until release; NULL with count 0 for none.
   @return false when host memory is short */
bool tdia_copy_ranges(ZV_U32 chip, const ZV_vp_vc_block *list, ZV_vp_vc_block **out, ZV_U16 *count)
{
    *out = nullptr, *count = 0;
    if (!list)
        return true;
    ZV_U32 n = 0;
    while (n < 0xFFFF && !(list[n].vpi_first == 0xFFFF && list[n].vpi_last == 0))
        n++;
    if (n == 0)
        return true;
    auto *copy = static_cast<ZV_vp_vc_block *>(ZVI_AtmHostAlloc(chip, n, sizeof(ZV_vp_vc_block)));
    if (!copy)
        return false;
    std::memcpy(copy, list, n * sizeof(ZV_vp_vc_block));
    *out = copy, *count = static_cast<ZV_U16>(n);
    return true;
}

/* The record's fields every form fills (creation, pre-allocation). */
ZV_status tdia_fill(const zvi::Site &site, ZV_U32 chip, ZV_U32 type, const ZV_device_tdm_atm &c, ZV_U32 n, ZV_U32 port_id, Atm &d)
{
    d.atm.head.device.type = static_cast<ZV_U16>(type);
    d.atm.head.device.phy = n;
    d.atm.index = n;
    d.atm.port_index = n;
    d.atm.port_id = port_id;
    d.atm.lookup_group = ZVI_ATM_LOOKUP_TDM;
    d.atm.head.device.family = &ZVI_TdiAtmDeviceFamily;
    if (type == ZVI_DEV_ATM) {
        tdia_lookup_flags(d, c.lookup_mode);
        d.epse = c.epse & 1u;
        if (d.atm.lookup_mode == ZVI_ATM_LOOKUP_TABLE) {
            ZV_vp_vc_block *copy = nullptr;
            if (!tdia_copy_ranges(chip, c.vp_vc, &copy, &d.atm.range_count))
                return zvi::raise(site, ZV_ERR_RESOURCE_ALLOCATION);
            d.atm.ranges = copy;
            d.atm.vcrt_pending = 1;
        }
    }
    return ZV_OK;
}

ZV_status tdia_check(const zvi::Site &site, ZV_U32 type, const ZV_device_tdm_atm &c)
{
    if (c.sen > kTdiAtmMaxParam || c.ecos > kTdiAtmMaxParam || c.dis > kTdiAtmMaxParam)
        return zvi::raise(site, ZV_ERR_CONFIG);
    /* alpha and delta are kept minus one in 4-bit fields: 0 has no place. */
    if (c.alpha == 0 || c.alpha > kTdiAtmMaxAlphaDelta || c.delta == 0 || c.delta > kTdiAtmMaxAlphaDelta)
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (type == ZVI_DEV_ATM && !tdia_lookup_valid(c.lookup_mode))
        return zvi::raise(site, ZV_ERR_BAD_LOOKUP_MODE);
    return ZV_OK;
}

ZV_status tdia_pct(ZV_U32 chip, ZV_U32 port, ZV_U32 rx, ZV_U32 tx, ZVI_tdi_port_record &p)
{
    ZV_U32 rx_pc = 0, tx_pc = 0;
    if (ZV_status s = ZVI_SaPctInstall(chip, rx, tx, 2, static_cast<ZV_U8>(tdia_serial(port)), &rx_pc, &tx_pc, nullptr);
        ZV_ERROR_P(s))
        return s;
    p.atm_rx_pc = static_cast<ZV_U8>(rx_pc);
    p.atm_tx_pc = static_cast<ZV_U8>(tx_pc);
    return ZV_OK;
}

/* The line's chain in the ATM record, for the ATM commit's lookup tables. */
void tdia_register(ZVI_atm_record &atm, ZV_U32 n, Atm &head, bool head_takes_part)
{
    atm.tdm[n] = &head.atm;
    atm.tdm_ports = static_cast<ZV_U16>(atm.tdm_ports | (1u << n));
    if (head_takes_part)
        atm.tdm_chain_first = static_cast<ZV_U16>(atm.tdm_chain_first | (1u << n));
}

struct TdiAtmPortGuard {
    ZVI_tdi_port_record &port;
    ZVI_tdi_port_record saved;
    bool keep = false;
    explicit TdiAtmPortGuard(ZVI_tdi_port_record &p) : port(p), saved(p) {}
    ~TdiAtmPortGuard()
    {
        if (!keep)
            port = saved;
    }
};

ZV_handle ZVI_DeviceCreateTdiAtm(const ZVI_device_create_args *a)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_tdi_port_record *p = tdia_port(a->chip, a->port);
    if (!p || !a->record)
        return zvi::raise(site, ZV_ERR_PORT);
    const auto &c = *static_cast<const ZV_device_tdm_atm *>(a->config);
    if (p->protocol_mode != ZVI_TDI_MODE_NONE)
        return zvi::raise(site, ZV_ERR_CANNOT_CREATE_ATM_ON_RESTRICTED_TDM);
    if (ZV_status s = tdia_check(site, a->type, c); ZV_ERROR_P(s))
        return s;
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(a->chip);
    if (!atm)
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (a->type == ZVI_DEV_ATM)
        if (ZV_status s = ZVI_AtmHierModeCheck(a->chip, atm, c.hier_mode); ZV_ERROR_P(s))
            return s;
    const ZV_U32 n = a->port_id - ZVI_PORT_TDI_FIRST;
    Atm &d = *zvi::device_record<Atm>(a->record);
    ZVI_atm_device *chain = d.atm.next;
    std::memset(static_cast<void *>(&d.atm.index), 0, sizeof(Atm) - offsetof(Atm, atm.index));
    d.atm.next = chain;

    TdiAtmPortGuard guard(*p);
    p->protocol_mode = ZVI_TDI_MODE_ATM;
    d.atm.head.device.port = a->port;
    d.iw_bkgnd = a->type == ZVI_DEV_ATM ? p->iw_bkgnd : 0;
    p->sen = c.sen, p->ecos = c.ecos, p->dis = c.dis;
    p->alpha = static_cast<ZV_U8>(c.alpha - 1), p->delta = static_cast<ZV_U8>(c.delta - 1);
    p->bip16 = 1;
    if (ZV_status s = tdia_fill(site, a->chip, a->type, c, n, a->port_id, d); ZV_ERROR_P(s))
        return s;
    ZV_U32 rx = kTdiImaRxEntry, tx = kTdiImaTxEntry;
    if (a->type == ZVI_DEV_ATM) {
        p->status_epse = d.epse;
        p->status_atm_lookup = d.atm_lookup;
        p->status_hash_lookup_atm_uni = d.hash_uni;
        p->status_atm_vp_lookup = d.atm.vp_lookup;
        rx = d.alt_entry ? kTdiAtmRxEntryAlt : kTdiAtmRxEntry;
        tx = kTdiAtmTxEntry;
    }
    if (ZV_status s = tdia_pct(a->chip, a->port_id, rx, tx, *p); ZV_ERROR_P(s))
        return s;
    if (c.n_ranges != 0 && !c.ranges && p->ttm != 1)
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (ZV_status s = ZVI_TdiSlotsTake(p, a->port, c.n_ranges, reinterpret_cast<const ZVI_tdi_range *>(c.ranges),
                                       ZVI_TDI_PROTO_ATM);
        ZV_ERROR_P(s))
        return s;
    if (a->type == ZVI_DEV_ATM) {
        d.hier_mode = c.hier_mode;
        d.hier_param = c.hier_param;
        /* mode 1: its queues are shaped through the ASU's groups (set up
           with its transmit side); mode 2: its channels queue in VC groups */
        if (c.hier_mode == ZVI_ATM_SHAPING_ASU_HIER || c.hier_mode == ZVI_ATM_SHAPING_VC_GROUP)
            d.atm.shaping_mode = c.hier_mode;
        d.atm.head.hier.key_capacity = ZVI_ASU_KEY_CAPACITY;
        if (c.hier_mode == 1)
            if (ZV_status s = ZVI_AsuHierShapingRegister(a->chip, &d.atm.head, c.hier_table); ZV_ERROR_P(s))
                return s;
    }
    /* The firmware handles the line's OAM cells unless fault management runs in host mode. */
    const ZVI_atm_record *atm_rec = zvi::find<zvi::slot::Atm>(a->chip);
    p->status_atm_oam_fm =
        ZVI_OamFmHostMode(atm_rec ? static_cast<const ZVI_oam_fm_record *>(atm_rec->oam_fm) : nullptr) ? 0 : 1;
    if (ZV_status s = ZVI_HwTdiWriteTmr(a->chip, n, p); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_HwTdiWriteTpsc(a->chip, n, p); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_HwTdiWriteTcr(a->chip, n, p); ZV_ERROR_P(s))
        return s;
    tdia_register(*atm, n, d, true);
    d.placeholder = 0;
    guard.keep = true;
    return zvi::handle_make(ZVI_HANDLE_DEVICE, ZVI_DEVSUB_TDI_ATM, a->chip, a->index);
}

ZV_handle ZVI_DeviceAllocTdiAtm(const ZVI_device_create_args *a)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_tdi_port_record *p = tdia_port(a->chip, a->port);
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(a->chip);
    if (!p || !a->record || !atm)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const auto &c = *static_cast<const ZV_device_tdm_atm *>(a->config);
    if (a->type == ZVI_DEV_ATM && !tdia_lookup_valid(c.lookup_mode))
        return zvi::raise(site, ZV_ERR_BAD_LOOKUP_MODE);
    const ZV_U32 n = a->port_id - ZVI_PORT_TDI_FIRST;
    /* The chain's records live with the chip's ATM host memory until release. */
    auto *d = static_cast<Atm *>(ZVI_AtmHostAlloc(a->chip, 1, sizeof(Atm)));
    if (!d)
        return zvi::raise(site, ZV_ERR_ZDRV);
    d->atm.head.device.port = a->port;
    if (ZV_status s = tdia_fill(site, a->chip, a->type, c, n, a->port_id, *d); ZV_ERROR_P(s))
        return s;
    /* The pre-allocation installs the plain entries whatever the alternative-entry flag. */
    const ZV_U32 rx = a->type == ZVI_DEV_ATM ? kTdiAtmRxEntry : kTdiImaRxEntry;
    const ZV_U32 tx = a->type == ZVI_DEV_ATM ? kTdiAtmTxEntry : kTdiImaTxEntry;
    ZV_U32 rx_pc = 0, tx_pc = 0;
    if (ZV_status s = ZVI_SaPctInstall(a->chip, rx, tx, 2, static_cast<ZV_U8>(tdia_serial(a->port_id)), &rx_pc, &tx_pc,
                                       nullptr);
        ZV_ERROR_P(s))
        return s;
    Atm &head = *zvi::device_record<Atm>(a->record);
    if (head.atm.head.device.family == nullptr || head.atm.head.device.port == 0) {
        /* The slot's first record stands for the device to come. */
        head.placeholder = 1;
        head.atm.head.device.port = a->port;
        head.atm.head.device.family = &ZVI_TdiAtmDeviceFamily;
        head.atm.index = head.atm.port_index = n;
    }
    if (a->type == ZVI_DEV_ATM_NO_TPT)
        head.atm.head.device.type = ZVI_DEV_ATM_NO_TPT;
    ZV_U32 k = 0;
    ZVI_atm_device **at = &head.atm.next;
    while (*at) {
        at = &(*at)->next;
        k++;
    }
    *at = &d->atm;
    tdia_register(*atm, n, head, head.placeholder == 0);
    return zvi::handle_make(ZVI_HANDLE_DEVICE_ALLOC, ZVI_DEVSUB_TDI_ATM, a->chip, k);
}

ZVI_tdi_port_record *tdia_port_of(const ZVI_device_ref *d) { return tdia_port(d->chip, d->record->port); }

/* ---- enable and disable ---- */

/* Switches an ATM device's line on (0 receive, 1 transmit, 2 both): the transmit
   set-up, the VCRT built at the first receive enable, then the line's registers. */
ZV_status ZVI_DeviceEnableTdi(const ZVI_device_ref *ref, ZV_U32 direction)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_tdi_port_record *p = tdia_port_of(ref);
    if (!p)
        return zvi::raise(site, ZV_ERR_ZDRV);
    Atm &d = *zvi::device_record<Atm>(ref->record);
    const ZV_U8 tx = p->entx_atm, rx = p->enrx_atm;
    const auto undo = [&](ZV_status s) {
        p->entx_atm = tx, p->enrx_atm = rx;
        return s;
    };
    if (direction == 1 || direction == 2) {
        p->entx_atm = 1;
        if (ZV_status s = ZVI_AtmDeviceTxSetup(ref->chip, d.atm.port_id, &d.atm, 0, 0); ZV_ERROR_P(s))
            return undo(s);
    }
    if (direction == 0 || direction == 2) {
        p->enrx_atm = 1;
        ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(ref->chip);
        if (!atm)
            return undo(zvi::raise(site, ZV_ERR_CONFIG));
        if (d.atm.lookup_mode == ZVI_ATM_LOOKUP_TABLE && d.atm.vcrt_pending == 1) {
            ZV_U32 need = 0;
            if (ZV_status s = ZVI_VcrtBlockSizeCalc(ref->chip, &d.atm, &need); ZV_ERROR_P(s))
                return undo(s);
            if (d.vcrt_size < need)
                return undo(zvi::raise(site, ZV_ERR_ATM_RANGE));
            const uintptr_t vprt = atm->vprt[ZVI_ATM_LOOKUP_TDM];
            if (!vprt || d.atm.index >= atm->vprt_entries[ZVI_ATM_LOOKUP_TDM])
                return undo(zvi::raise(site, ZV_ERR_CONFIG));
            if (ZV_status s = ZVI_VcrtInit(ref->chip, vprt + uintptr_t{d.atm.index} * 8u, &d.atm); ZV_ERROR_P(s))
                return undo(s);
            d.atm.vcrt_pending = 0;
        }
    }
    if (ZV_status s = ZVI_TdiEnableWrite(ref->chip, d.atm.port_index, p); ZV_ERROR_P(s))
        return undo(s);
    return ZV_OK;
}

/* Clears the ATM enables of the directions and writes the TCR. */
ZV_status ZVI_DeviceDisableTdi(const ZVI_device_ref *ref, ZV_U32 direction)
{
    ZVI_tdi_port_record *p = tdia_port_of(ref);
    if (!p)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (direction == 1 || direction == 2)
        p->entx_atm = 0;
    if (direction == 0 || direction == 2)
        p->enrx_atm = 0;
    return ZVI_HwTdiWriteTcr(ref->chip, zvi::device_record<Atm>(ref->record)->atm.port_index, p);
}

/* ---- modify and delete ---- */

ZV_status ZVI_DeviceModifyTdiAtm(const ZVI_device_ref *ref, ZV_U32 mask, void *config)
{
    const zvi::Site site = ZVI_SITE;
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    const auto &c = *static_cast<const ZV_device_tdm_atm *>(config);
    ZVI_tdi_port_record *p = tdia_port_of(ref);
    if (!p)
        return zvi::raise(site, ZV_ERR_ZDRV);
    Atm &d = *zvi::device_record<Atm>(ref->record);
    const ZV_U32 chip = ref->chip, n = d.atm.port_index;
    const struct {
        ZV_U32 bit;
        ZV_U8 value, limit;
        ZV_U8 *field;
    } params[] = {
        {ZV_TDM_ATM_MODIFY_SEN, c.sen, 1, &p->sen},
        {ZV_TDM_ATM_MODIFY_ECOS, c.ecos, 1, &p->ecos},
        {ZV_TDM_ATM_MODIFY_DIS, c.dis, 1, &p->dis},
    };
    for (const auto &k : params) {
        if (!(mask & k.bit))
            continue;
        if (k.value > k.limit)
            return zvi::raise(site, ZV_ERR_CONFIG);
        *k.field = k.value;
    }
    for (auto [bit, value, field] : {std::tuple{ZV_TDM_ATM_MODIFY_ALPHA, c.alpha, &p->alpha},
                                     std::tuple{ZV_TDM_ATM_MODIFY_DELTA, c.delta, &p->delta}}) {
        if (!(mask & bit))
            continue;
        if (value == 0 || value > kTdiAtmMaxAlphaDelta)
            return zvi::raise(site, ZV_ERR_CONFIG);
        *field = static_cast<ZV_U8>(value - 1);
    }
    const auto ext_bit = [&](ZV_U32 cap, ZV_U8 value, ZV_U8 &field) -> ZV_status {
        ZV_U32 v = 0;
        if (ZV_status s = ZVI_CapabilityRead(chip, cap, &v); s != ZV_OK)
            return s;
        if (v == 0)
            return zvi::raise(site, ZV_ERR_UNSUPPORTED_COMMAND);
        if (!c.ext || value > 1)
            return zvi::raise(site, ZV_ERR_CONFIG);
        field = value;
        return ZV_OK;
    };
    if (mask & ZV_TDM_ATM_MODIFY_MODE1)
        if (ZV_status s = ext_bit(kTdiAtmCapMode1, c.ext ? c.ext->atm_mode1 : 0, p->atm_mode1); ZV_ERROR_P(s))
            return s;
    if (mask & ZV_TDM_ATM_MODIFY_MODE2)
        if (ZV_status s = ext_bit(kTdiAtmCapMode2, c.ext ? c.ext->atm_mode2 : 0, p->atm_mode2); ZV_ERROR_P(s))
            return s;
    if (mask & 0x607Cu)
        if (ZV_status s = ZVI_HwTdiWriteTpsc(chip, n, p); ZV_ERROR_P(s))
            return s;
    if (mask & ZV_TDM_ATM_MODIFY_DECOUPLE) {
        if (ZV_status s = ext_bit(kTdiAtmCapDecouple, c.ext ? c.ext->decouple : 0, p->decouple); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_HwTdiWriteSicr(chip, n, p); ZV_ERROR_P(s))
            return s;
    }
    const bool plain = d.atm.head.device.type == ZVI_DEV_ATM;
    if ((mask & ZV_TDM_ATM_MODIFY_LOOKUP_MODE) && plain) {
        /* A modify takes the modes without the alternative entry point only. */
        if (c.lookup_mode > 8 || !tdia_lookup_valid(c.lookup_mode))
            return zvi::raise(site, ZV_ERR_BAD_LOOKUP_MODE);
        if (c.lookup_mode == 0 && !(mask & ZV_TDM_ATM_MODIFY_VP_VC))
            return zvi::raise(site, ZV_ERR_CONFIG);
        tdia_lookup_flags(d, c.lookup_mode);
        p->status_atm_lookup = d.atm_lookup;
        p->status_hash_lookup_atm_uni = d.hash_uni;
        p->status_atm_vp_lookup = d.atm.vp_lookup;
        if (ZV_status s = ZVI_HwTdiWriteTcr(chip, n, p); ZV_ERROR_P(s))
            return s;
    }
    if ((mask & ZV_TDM_ATM_MODIFY_VP_VC) && plain && d.atm.lookup_mode == ZVI_ATM_LOOKUP_TABLE) {
        ZV_vp_vc_block *copy = nullptr;
        ZV_U16 count = 0;
        if (!tdia_copy_ranges(chip, c.vp_vc, &copy, &count))
            return zvi::raise(site, ZV_ERR_RESOURCE_ALLOCATION);
        /* the old copy is named by nothing else once the new one is in place */
        ZVI_AtmHostFree(chip, const_cast<ZV_vp_vc_block *>(d.atm.ranges));
        d.atm.ranges = copy, d.atm.range_count = count;
        d.atm.vcrt_pending = 1;
    }
    if (mask & ZV_TDM_ATM_MODIFY_REFUSED)
        return zvi::raise(site, ZV_ERR_UNIMPLEMENTED);
    if ((mask & ZV_TDM_ATM_MODIFY_HIER_TABLE) && plain) {
        if (d.hier_mode != 1)
            return zvi::raise(site, ZV_ERR_HIERARCHICAL_SHAPING_DISABLED);
        if (ZV_status s = ZVI_AsuHierShapingTableModify(chip, &d.atm.head, c.hier_table); ZV_ERROR_P(s))
            return s;
    }
    if (mask & (ZV_TDM_ATM_MODIFY_SLOTS_FREE | ZV_TDM_ATM_MODIFY_SLOTS)) {
        ZVI_TdiSlotsFree(p, d.atm.head.device.port, ZVI_TDI_PROTO_ATM);
        if (mask & ZV_TDM_ATM_MODIFY_SLOTS) {
            if (c.n_ranges != 0 && !c.ranges && p->ttm != 1)
                return zvi::raise(site, ZV_ERR_CONFIG);
            if (ZV_status s = ZVI_TdiSlotsTake(p, d.atm.head.device.port, c.n_ranges,
                                               reinterpret_cast<const ZVI_tdi_range *>(c.ranges), ZVI_TDI_PROTO_ATM);
                ZV_ERROR_P(s))
                return s;
        }
        return ZVI_HwTdiWriteTmr(chip, n, p);
    }
    return ZV_OK;
}

ZV_status ZVI_DeviceDeleteTdiAtm(const ZVI_device_ref *ref)
{
    const zvi::Site site = ZVI_SITE;
    if (!ref->entry || !ref->record)
        return zvi::raise(site, ZV_ERR_HANDLE);
    ZVI_tdi_port_record *p = tdia_port_of(ref);
    if (!p)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (p->entx_atm || p->enrx_atm)
        return zvi::raise(site, ZV_ERR_DEVICE_NOT_DISABLED);
    ZVI_TdiSlotsFree(p, ref->record->port, ZVI_TDI_PROTO_ATM);
    p->status_hash_lookup_atm_uni = 1;
    p->protocol_mode = ZVI_TDI_MODE_NONE;
    p->status_atm_oam_fm = p->status_atm_lookup = p->status_atm_vp_lookup = p->status_epse = 0;
    p->sen = p->ecos = p->dis = p->bip16 = p->alpha = p->delta = 0;
    p->atm_rx_pc = p->atm_tx_pc = 0;
    return ZV_OK;
}

/* ---- commit: the VCRT sizes ---- */

ZV_status ZVI_DeviceCommitTdiAtm(ZV_U32 chip)
{
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm)
        return ZV_OK;
    for (ZV_U32 n = 0; n < ZVI_TDI_LINES; n++) {
        ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(chip, ZVI_DEVICE_TDI_ATM + ZVI_PORT_TDI_FIRST + n);
        if (!e || !(e->state & ZVI_DEVICE_STATE_RECORD) || !e->object)
            continue;
        Atm &head = *static_cast<Atm *>(e->object);
        if (head.atm.head.device.family != &ZVI_TdiAtmDeviceFamily)
            continue;
        ZV_U32 need = 0;
        for (ZVI_atm_device *d = head.placeholder ? head.atm.next : &head.atm; d; d = d->next) {
            if (d->lookup_mode != ZVI_ATM_LOOKUP_TABLE || d->range_count == 0)
                continue;
            ZV_U32 size = 0;
            if (ZV_status s = ZVI_VcrtBlockSizeCalc(chip, d, &size); ZV_ERROR_P(s))
                return s;
            if (size > need)
                need = size;
        }
        if (need == 0 || !atm->vprt[ZVI_ATM_LOOKUP_TDM])
            continue;
        if (n >= atm->vprt_entries[ZVI_ATM_LOOKUP_TDM])
            return ZVI_ERROR(ZV_ERR_CONFIG);
        if (ZV_status s = ZVI_VcrtAlloc(chip, atm->vprt[ZVI_ATM_LOOKUP_TDM] + uintptr_t{n} * 8u, 0, need);
            ZV_ERROR_P(s))
            return s;
        head.vcrt_size = need;
    }
    return ZV_OK;
}

/* ---- statistics ---- */

void tdia_add16(ZV_U32 (&c)[2], ZV_U16 v)
{
    const ZV_U32 low16 = c[1] & 0xFFFFu;
    ZV_U64 value = (ZV_U64{c[0]} << 32) | c[1];
    value = (value & ~ZV_U64{0xFFFF}) | v;
    if (v < low16)
        value += 0x10000u;
    c[0] = static_cast<ZV_U32>(value >> 32), c[1] = static_cast<ZV_U32>(value);
}

/* The index of the chip's TGU of kind 3 (the IMA engine's first timer); false when there is none. */
bool tdia_ima_tgu(ZV_U32 chip, ZV_U32 &t)
{
    const ZVI_tgu_registry *tgu = zvi::find<zvi::slot::Tgu>(chip);
    for (ZV_U32 k = 0; tgu && k < ZVI_TGU_COUNT; k++)
        if (tgu->entry[k].owner == ZVI_TGU_OWNER_IMA_FIRST) {
            t = k;
            return true;
        }
    return false;
}

/* The line of a device or an IMA group (handle class 20); false when it has none. */
bool tdia_line(const ZVI_device_ref *ref, ZV_U32 &line)
{
    if (zvi::handle_class(ref->handle) == ZVI_HANDLE_IMA_GROUP) {
        ZV_U16 base = 0;
        if (ZV_ERROR_P(ZVI_VirtualTdiBase(ref->chip, &base)) || zvi::handle_index(ref->handle) < kTdiImaIndexBase)
            return false;
        line = base + zvi::handle_index(ref->handle) - kTdiImaIndexBase;
        return true;
    }
    if (!ref->record)
        return false;
    line = zvi::device_record<Atm>(ref->record)->atm.port_index;
    return true;
}

} // namespace

extern "C" {

ZV_status ZVI_TdiAtmStatistics(const ZVI_device_ref *ref, void *out)
{
    const zvi::Site site = ZVI_SITE;
    if (!out)
        return zvi::raise(site, ZV_ERR_STATISTICS);
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(ref->chip);
    ZV_U32 line = 0;
    if (!atm || !tdia_line(ref, line) || !atm->group[ZVI_ATM_LOOKUP_TDM].phy_stats.host ||
        line >= atm->phy_count[ZVI_ATM_LOOKUP_TDM])
        return zvi::raise(site, ZV_ERR_HANDLE);
    const ZVI_atm_group &g = atm->group[ZVI_ATM_LOOKUP_TDM];
    const uintptr_t e = g.phy_stats.host + uintptr_t{line} * kTdiAtmStatsBytes;
    auto &r = *static_cast<ZV_stats_tdi_atm *>(out);
    tdia_add16(r.counter[0], zvl_be_load16(e + 2));
    const ZV_U32 v32 = zvl_be_load32(e + 12);
    if (v32 < r.counter[1][1])
        r.counter[1][0]++;
    r.counter[1][1] = v32;
    tdia_add16(r.counter[3], zvl_be_load16(e + 6));
    tdia_add16(r.counter[4], zvl_be_load16(e + 8));
    tdia_add16(r.counter[5], zvl_be_load16(e + 10));
    tdia_add16(r.counter[6], zvl_be_load16(e + 4));
    if (g.ext_stats == 1 && g.phy_ext_stats.host)
        ZVI_ExtPhyStatsGet(r.ext_phy, g.phy_ext_stats.host + uintptr_t{line} * kTdiAtmExtBytes, ref->chip);
    r.status = static_cast<ZV_U8>(zvl_be_load32(e) >> 24);
    return ZV_OK;
}

ZV_status ZVI_TdiAtmStatisticsReset(const ZVI_device_ref *ref, void *out)
{
    const zvi::Site site = ZVI_SITE;
    if (!out)
        return zvi::raise(site, ZV_ERR_STATISTICS);
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(ref->chip);
    ZV_U32 line = 0;
    if (!atm || !tdia_line(ref, line) || !atm->group[ZVI_ATM_LOOKUP_TDM].phy_stats.host ||
        line >= atm->phy_count[ZVI_ATM_LOOKUP_TDM])
        return zvi::raise(site, ZV_ERR_HANDLE);
    const ZVI_atm_group &g = atm->group[ZVI_ATM_LOOKUP_TDM];
    const bool ext = g.ext_stats == 1 && g.phy_ext_stats.host;
    const bool fw_clear = ext && ZVI_DpsFeatureCheckStatus(ref->chip, 0, 0, kTdiAtmExtClearFeature);
    /* Both serials are looked up before anything is cleared: a line whose
       serials cannot be named keeps its counters and the caller's record. */
    ZV_U32 id1 = 0, id2 = 0;
    if (fw_clear) {
        const ZV_U32 port = line + ZVI_PORT_TDI_FIRST;
        ZV_U32 first = tdia_serial(port), second = 2 * line + 45;
        if (zvi::handle_class(ref->handle) == ZVI_HANDLE_IMA_GROUP) {
            /* An IMA group is counted by the serial of the IMA engine's first timer. */
            ZV_U32 t = 0;
            if (!tdia_ima_tgu(ref->chip, t))
                return zvi::raise(site, ZV_ERR_ZDRV);
            first = kTdiImaSerial, second = kTguSerialFirst + t;
        }
        if (ZV_status s = ZVI_HwSerialId(ref->chip, first, &id1); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_HwSerialId(ref->chip, second, &id2); ZV_ERROR_P(s))
            return s;
    }
    std::memset(out, 0, sizeof(ZV_stats_tdi_atm));
    const uintptr_t e = g.phy_stats.host + uintptr_t{line} * kTdiAtmStatsBytes;
    for (ZV_U32 off : {2u, 4u, 6u, 8u, 10u})
        zvl_be_store16(e + off, 0);
    zvl_be_store32(e + 12, 0);
    if (!ext)
        return ZV_OK;
    const uintptr_t x = g.phy_ext_stats.host + uintptr_t{line} * kTdiAtmExtBytes;
    ZV_U32 bytes = kTdiAtmExtBytes;
    if (fw_clear) {
        if (ZV_status s = ZVI_HostCommand(ref->chip, kTdiAtmClearCommand | ZVI_HwTguControlBase(8, 0),
                                          (id1 << 24) | (id2 << 16) | line);
            ZV_ERROR_P(s))
            return s;
        bytes = kTdiAtmExtClearBytes;
    }
    for (ZV_U32 off = 0; off < bytes; off += 4)
        zvl_be_store32(x + off, 0);
    return ZV_OK;
}

const ZVI_device_family ZVI_TdiAtmDeviceFamily = {
    .name = "TDI ATM",
    .port_kinds = ZVI_PORT_KIND_BIT(ZVI_PORT_KIND_TDI),
    .types = ZVI_TYPE_BIT(ZVI_DEV_ATM) | ZVI_TYPE_BIT(ZVI_DEV_ATM_NO_TPT),
    .handle_class = 0,
    .subtype_first = 0,
    .subtype_last = 0,
    .commit_stage = ZVI_DEVICE_COMMIT_TDI_ATM,
    .record_size = sizeof(ZVI_tdi_atm_device),
    .create = ZVI_DeviceCreateTdiAtm,
    .alloc = ZVI_DeviceAllocTdiAtm,
    .commit = ZVI_DeviceCommitTdiAtm,
    .enable = ZVI_DeviceEnableTdi,
    .disable = ZVI_DeviceDisableTdi,
    .modify = ZVI_DeviceModifyTdiAtm,
    .remove = ZVI_DeviceDeleteTdiAtm,
    .statistics = ZVI_TdiAtmStatistics,
    .statistics_reset = ZVI_TdiAtmStatisticsReset,
    .flush = ZVI_DeviceFlushAtm,
    .count = nullptr,
    .display = nullptr,
    .channel_create = nullptr,
    .channel_allocate = nullptr,
    .rate_limit = nullptr,
    .phy = nullptr,
    .record_of = nullptr,
};

} // extern "C"
