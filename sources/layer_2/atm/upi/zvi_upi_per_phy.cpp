/*
 * Devices of per-PHY UPI ports: every PHY is a device of its own. Mode 11
 * carries ATM devices and the ATM devices of IMA links, switched through the
 * PHY's 16-byte entry in the port's per-PHY table; modes 13 and 14 carry an
 * ATM and a POS device side by side on one PHY, switched through the PHY
 * record's enabled bytes and the port's ATM-over-POS register bits.
 *
 *   ZV_DeviceAlloc / ZV_DeviceCreate --> ZVI_DeviceCreatePerPhyAtmIma (mode 11)
 *                                    --> ZVI_HwDeviceCreatePerPhyPosAtm (modes 13, 14)
 *   ZV_DeviceEnable / ZV_DeviceDisable --> the UPI port's dispatch by mode --> the functions below
 *   ZV_DeviceDelete                  --> ZVI_DeviceDeletePerPhyAtmIma / ZVI_DeviceDeletePerPhyPosAtm
 *
 * Records live with the chip's ATM host memory until release. A record is
 * hung on its slot only once it is filled: a refused pre-allocation or
 * create leaves the slot as it was. The POS half of a mode-13/14 PHY is the
 * packet channels' HDLC device: its PHY record here holds the kind and the
 * enabled bytes and names that device, which becomes the slot's record when
 * the POS device is created (so the packet calls find their own record).
 * Each PHY's first record is kept in the port record, where a slot holding
 * a POS device's record finds its way back.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_upi"
#include "core/zvi_status.h"

#include "core/scheduler/zvi_tpt.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "hardware/zelvane3/zvi_hw_cfu_reg.h"
#include "hardware/zelvane3/zvi_hw_upi_reg.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/core/zvi_atm_oam_fm.h"
#include "layer_2/atm/core/zvi_atm_lookup.h"
#include "layer_2/atm/core/zvi_atm_services.h"
#include "layer_2/atm/ima/zvi_ima.h"
#include "layer_2/atm/upi/zvi_upi_atm.h"
#include "zdrv_port.h"
#include "zvl_access.h"

#include <algorithm>

namespace {

using PerPhy = ZVI_upi_per_phy_device;

constexpr ZV_U32 kMaxPerPhy = ZVI_UPI_MAX_PHYS - 1; /* the last PHY is not a device's */
constexpr ZV_U32 kEntryBytes = 16, kRxWord = 0, kTxWord = 8;
constexpr ZV_U32 kKindShift = 28, kKindAtm = 1, kKindIma = 5;
constexpr ZV_U32 kLinkPortMask = 0x00FF0000u, kEnableByte = 0xFFu, kPortFlagBit = 0x100u;
constexpr ZV_U8 kPosKindAtm = 1, kPosKindAtmBonding = 3, kPosKindPos = 2, kPosKindAtmIma = 6;
constexpr ZV_U32 kOamRxBit = 0x20000u;
constexpr ZV_U8 kPpBondingMode = 2;

ZVI_upi_port_record *pp_port(ZV_U32 chip, ZV_U32 port)
{
    return port < ZVI_UPI_PORTS ? zvi::port_record<ZVI_upi_port_record>(chip, port) : nullptr;
}

ZV_U32 pp_slot(ZV_U32 port, ZV_U32 phy) { return ZVI_DEVICE_FIRST + ZVI_UPI_PHYS * port + phy; }

PerPhy *pp_record(ZVI_device_record *r)
{
    return r && r->family == &ZVI_UpiPerPhyDeviceFamily ? zvi::device_record<PerPhy>(r) : nullptr;
}

/* Modes 13, 14: each PHY's first record, kept in the port record (made on first use). */
PerPhy **pp_heads(ZV_U32 chip, ZVI_upi_port_record &r, bool make)
{
    if (!r.per_phy_records && make)
        r.per_phy_records = ZVI_AtmHostAlloc(chip, ZVI_UPI_MAX_PHYS, sizeof(PerPhy *));
    return static_cast<PerPhy **>(r.per_phy_records);
}

PerPhy *pp_first(const ZVI_device_record &device)
{
    const ZV_U32 chip = zvi::handle_chip(device.port);
    ZVI_upi_port_record *r = pp_port(chip, zvi::handle_index(device.port));
    PerPhy **heads = r ? pp_heads(chip, *r, false) : nullptr;
    return heads && device.phy < ZVI_UPI_MAX_PHYS ? heads[device.phy] : nullptr;
}

/* The per-PHY record of a device record: the record itself, or the POS
   record naming that HDLC device. */
PerPhy *pp_of(ZVI_device_record *device)
{
    if (PerPhy *d = pp_record(device))
        return d;
    if (!device)
        return nullptr;
    const PerPhy *first = pp_first(*device);
    for (PerPhy *c = first ? first->pos : nullptr; c; c = c->next_pos)
        if (c->pos_record == device)
            return c;
    return nullptr;
}

/* The PHY's first record (modes 13, 14), else the record itself (mode 11). */
PerPhy *pp_head(ZVI_device_record *device)
{
    PerPhy *d = pp_of(device);
    if (!d)
        return nullptr;
    PerPhy *first = pp_first(d->dev.atm.head.device);
    return first ? first : d;
}

PerPhy *slot_record(const ZVI_registry_resource_entry &e) { return pp_of(static_cast<ZVI_device_record *>(e.object)); }

bool pp_atm_kind(ZV_U8 kind) { return kind == kPosKindAtm || kind == kPosKindAtmBonding || kind == kPosKindAtmIma; }

/* 1 when an enabled PHY carries ATM over POS: an ATM kind (1, 3) on a port
   whose transmit side is not of level 3. */
ZV_U32 pp_atm_over_pos(ZV_U32 chip, const ZVI_device_record &device, const ZVI_upi_per_phy_device &d)
{
    const ZVI_upi_port_record *r = pp_port(chip, zvi::handle_index(device.port));
    const bool level3 = r && r->tx.level3;
    return (d.kind == kPosKindAtm || d.kind == kPosKindAtmBonding) && !level3 ? 1u : 0u;
}

/* The runs have a bit for PHYs 0-255 only. */
bool pp_atm_over_pos_fits(const ZVI_device_record &device, ZV_U32 on)
{
    return !on || device.phy / 32 < ZVI_UPI_RUN_WORDS;
}

/* A new record of `type` for PHY `phy`, filled by the ATM device create; not yet on its slot. */
zvi::Result<PerPhy *> pp_new_record(const zvi::Site &site, ZV_handle port, ZV_U32 phy, ZV_U32 type, void *config,
                                 ZVI_registry_resource_entry &slot, bool on_pos)
{
    const ZV_U32 chip = zvi::handle_chip(port), id = zvi::handle_index(port);
    auto *d = static_cast<PerPhy *>(ZVI_AtmHostAlloc(chip, 1, sizeof(PerPhy)));
    if (!d)
        return zvi::Failure{zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION)};
    ZVI_device_create_args a{};
    a.chip = chip;
    a.port = port;
    a.port_id = id;
    a.phy = phy;
    a.type = type;
    a.config = config;
    a.port_record = &pp_port(chip, id)->head;
    a.entry = &slot;
    a.index = pp_slot(id, phy);
    a.record = &d->dev.atm.head.device;
    const ZV_handle h = on_pos ? ZVI_DeviceCreateUpiAtmOnPos(&a) : ZVI_DeviceCreateUpiAtm(&a);
    if (ZV_ERROR_P(h))
        return zvi::Failure{h};
    d->dev.zmux_value = static_cast<const ZV_device_upi_atm *>(config)->zmux_value;
    d->dev.atm.head.device.family = &ZVI_UpiPerPhyDeviceFamily;
    /* The port's device bound sizes the service-agent devices the system
       commit makes; a PHY only pre-allocated is committed like a created one,
       so it must be inside the bound too. */
    ZVI_port_head &head = pp_port(chip, id)->head;
    head.highest_phy = std::max<ZV_U32>(head.highest_phy, phy);
    if (type == ZVI_DEV_ATM)
        if (ZV_status s = zvi::module_call<&ZVI_service_ops::tpt_allocate_upi>(ZV_status{ZV_OK}, chip, id, phy);
            ZV_ERROR_P(s))
            return zvi::Failure{s};
    return d;
}

/* Behind the first record of its kind, or first of its kind. */
void pp_chain(PerPhy *&first, PerPhy *d)
{
    if (!first) {
        first = d;
        return;
    }
    ZVI_atm_device *last = &first->dev.atm;
    while (last->next)
        last = last->next;
    last->next = &d->dev.atm;
}

/* An ATM record of a mode-13 or mode-14 PHY is of the port's per-PHY kind
   and stands for the PHY's ATM device, its first ATM record: the ATM core
   gives that one what is asked of the record (enhanced QoS) and exempts the
   kind from its port-enabled check. */
void pp_link_atm(PerPhy *d, const ZVI_upi_port_record &r)
{
    if (r.mode != 13 && r.mode != 14)
        return;
    d->dev.atm.kind = r.mode;
    d->dev.atm.atm_device = d->first_atm ? &d->first_atm->dev.atm : nullptr;
}

void pp_chain_pos(PerPhy *&first, PerPhy *d)
{
    PerPhy **link = &first;
    while (*link)
        link = &(*link)->next_pos;
    *link = d;
}

/* A new POS record of PHY `phy`: the packet channels' HDLC device made for
   it and named by it; not yet on its slot. */
zvi::Result<PerPhy *> pp_new_pos(const zvi::Site &site, ZV_handle port, ZV_U32 phy, void *config)
{
    const ZV_U32 chip = zvi::handle_chip(port), id = zvi::handle_index(port);
    ZVI_device_record *pos = nullptr;
    if (ZV_status s = zvi::module_call<&ZVI_service_ops::upi_per_phy_pos>(
            zvi::unconfigured(site, "ZVI_UpiPerPhyPos", ZV_ERR_UNIMPLEMENTED), port, phy,
            static_cast<const void *>(config), &pos, 0u);
        ZV_ERROR_P(s))
        return zvi::Failure{s};
    if (ZV_status s = ZVI_AtmHostAdopt(chip, pos); ZV_ERROR_P(s))
        return zvi::Failure{s};
    auto *d = static_cast<PerPhy *>(ZVI_AtmHostAlloc(chip, 1, sizeof(PerPhy)));
    if (!d)
        return zvi::Failure{zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION)};
    ZVI_device_record &h = d->dev.atm.head.device;
    h.family = &ZVI_UpiPerPhyDeviceFamily;
    h.type = ZVI_DEV_HDLC;
    h.port = port;
    h.phy = phy;
    d->dev.atm.port_index = id;
    d->pos_record = pos;
    ZVI_upi_port_record *r = pp_port(chip, id);
    const auto *c = static_cast<const ZV_device_upi_pos *>(config);
    if (c->tx_param != 0 || c->tx_bit_rate != 0)
        r->per_phy_pos_phy = static_cast<ZV_U16>(std::max<ZV_U32>(r->per_phy_pos_phy, phy));
    r->head.highest_phy = std::max<ZV_U32>(r->head.highest_phy, phy);
    return d;
}

ZV_handle pp_handle(ZV_U32 chip, ZV_U32 cls, ZV_U32 subtype, ZV_U32 index)
{
    return zvi::handle_make(cls, subtype, chip, index);
}

/* The PHY entry's words (mode 11). */
ZV_U32 pp_rx_word(const PerPhy &d) { return zvl_be_load32(d.phy_entry + kRxWord); }
ZV_U32 pp_tx_word(const PerPhy &d) { return zvl_be_load32(d.phy_entry + kTxWord); }

} // namespace

extern "C" {

/* ---- mode 11: ATM and IMA-link devices ---- */

ZV_handle ZVI_DeviceCreatePerPhyAtmIma(ZV_handle port, ZV_U32 phy, ZV_U32 type, void *config, ZV_U32 create)
{
    const zvi::Site site = ZVI_SITE;
    const ZV_U32 chip = zvi::handle_chip(port), id = zvi::handle_index(port);
    if (type != ZVI_DEV_ATM && type != ZVI_DEV_ATM_NO_TPT)
        return zvi::raise(site, ZV_ERR_DEVICE);
    if (phy >= kMaxPerPhy)
        return zvi::raise(site, ZV_ERR_PHY);
    ZVI_upi_port_record *r = pp_port(chip, id);
    if (!r)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZVI_registry_resource_entry &slot = zvi::ChipContext::of(chip).entry(pp_slot(id, phy));
    const bool committed = ZVI_RegistryGlobalLockAfterSysCommit();
    if (create && (slot.state & ZVI_DEVICE_STATE_CREATED))
        return zvi::raise(site, ZV_ERR_DEVICE_ALREADY_CREATED);
    if (!create && committed)
        return zvi::raise(site, ZV_ERR_ALLOC_AFTER_SYSCOMMIT);
    if (!zvi::find<zvi::slot::Atm>(chip))
        return zvi::raise(site, ZV_ERR_CONFIG);
    const bool ima = type == ZVI_DEV_ATM_NO_TPT;
    if (!committed) {
        const auto made = pp_new_record(site, port, phy, type, config, slot, false);
        if (!made)
            return made.status();
        PerPhy *d = made.value();
        d->phy_entry = r->per_phy_table ? reinterpret_cast<uintptr_t>(r->per_phy_table) + kEntryBytes * phy : 0;
        PerPhy *head = slot_record(slot);
        if (!head) {
            slot.object = &d->dev.atm.head.device;
            head = d;
        }
        pp_chain(ima ? head->first_ima : head->first_atm, d);
        d->first_atm = head->first_atm;
        d->first_ima = head->first_ima;
    }
    if (!create) {
        slot.state |= ZVI_DEVICE_STATE_RECORD;
        return pp_handle(chip, ZVI_HANDLE_DEVICE_ALLOC, id, pp_slot(id, phy));
    }
    PerPhy *head = slot_record(slot);
    PerPhy *d = head ? (ima ? head->first_ima : head->first_atm) : nullptr;
    if (!d)
        return zvi::raise(site, ZV_ERR_DEVICE_NOT_CREATED);
    d->first_atm = head->first_atm;
    d->first_ima = head->first_ima;
    slot.object = &d->dev.atm.head.device;
    if (ZV_status s = ZVI_UpiAtmClearStatistics(chip, id, phy); ZV_ERROR_P(s))
        return s;
    if (d->phy_entry) {
        /* The firmware reads the port's feature-201 flag in every PHY's words. */
        const ZV_U32 w = (ima ? kKindIma : kKindAtm) << kKindShift | (r->feature201 == 1 ? kPortFlagBit : 0u);
        zvl_be_store32(d->phy_entry + kRxWord, w);
        zvl_be_store32(d->phy_entry + kTxWord, w);
    }
    slot.state = ZVI_DEVICE_STATE_NEW;
    const ZV_handle h = pp_handle(chip, ZVI_HANDLE_DEVICE, id, pp_slot(id, phy));
    d->dev.atm.head.device.handle = h;
    return h;
}

ZV_status ZVI_DeviceEnablePerPhyAtmIma(ZV_U32 chip, ZVI_registry_resource_entry *slot, ZV_U32 direction)
{
    const zvi::Site site = ZVI_SITE;
    PerPhy *d = slot ? slot_record(*slot) : nullptr;
    if (!d || !(slot->state & ZVI_DEVICE_STATE_CREATED) || !d->phy_entry ||
        (pp_rx_word(*d) >> kKindShift) == 0 || (pp_tx_word(*d) >> kKindShift) == 0)
        return zvi::raise(site, ZV_ERR_DEVICE_NOT_CREATED);
    if (direction > ZV_DIRECTION_BOTH)
        return zvi::raise(site, ZV_ERR_DIRECTION);
    const ZV_U32 rx = pp_rx_word(*d), tx = pp_tx_word(*d);
    const bool rx_on = rx & kEnableByte, tx_on = tx & kEnableByte;
    if ((direction == ZV_DIRECTION_RX && rx_on) || (direction == ZV_DIRECTION_TX && tx_on) ||
        (direction == ZV_DIRECTION_BOTH && (rx_on || tx_on)))
        return zvi::raise(site, ZV_ERR_DEVICE_ALREADY_ENABLED);
    const ZV_U32 port = d->dev.atm.port_index;
    if (direction != ZV_DIRECTION_TX && (rx >> kKindShift) == kKindAtm)
        if (ZV_status s = ZVI_VcrtCheck(chip, &d->dev.atm, port); ZV_ERROR_P(s))
            return s;
    if (direction != ZV_DIRECTION_RX && (tx >> kKindShift) == kKindAtm)
        if (ZV_status s = ZVI_AtmDeviceTxSetup(chip, port, &d->dev.atm, 0, 0); ZV_ERROR_P(s))
            return s;
    /* The device of an IMA link carries its link number (0 without an IMA system). */
    ZV_U32 link_port = 0;
    if (((rx >> kKindShift) == kKindIma || (tx >> kKindShift) == kKindIma) && ZVI_ImaSystemOf(chip))
        (void)ZVI_ImaLinkPort(d->dev.atm.head.device.handle, &link_port, nullptr, nullptr);
    ZV_U32 nrx = (rx & ~kLinkPortMask) | link_port << 16, ntx = (tx & ~kLinkPortMask) | link_port << 16;
    if (direction != ZV_DIRECTION_TX)
        nrx |= 1;
    if (direction != ZV_DIRECTION_RX)
        ntx |= 1;
    zvl_be_store32(d->phy_entry + kRxWord, nrx);
    zvl_be_store32(d->phy_entry + kTxWord, ntx);
    return ZV_OK;
}

ZV_status ZVI_DeviceDisablePerPhyAtmIma(ZV_U32, ZVI_registry_resource_entry *slot, ZV_U32 direction)
{
    const zvi::Site site = ZVI_SITE;
    PerPhy *d = slot ? slot_record(*slot) : nullptr;
    if (!d || !(slot->state & ZVI_DEVICE_STATE_CREATED) || !d->phy_entry ||
        (pp_rx_word(*d) >> kKindShift) == 0 || (pp_tx_word(*d) >> kKindShift) == 0)
        return zvi::raise(site, ZV_ERR_DEVICE_NOT_CREATED);
    if (direction > ZV_DIRECTION_BOTH)
        return zvi::raise(site, ZV_ERR_DIRECTION);
    if (direction != ZV_DIRECTION_TX)
        zvl_be_store32(d->phy_entry + kRxWord, pp_rx_word(*d) & ~kEnableByte);
    if (direction != ZV_DIRECTION_RX)
        zvl_be_store32(d->phy_entry + kTxWord, pp_tx_word(*d) & ~kEnableByte);
    return ZV_OK;
}

ZV_status ZVI_DeviceDeletePerPhyAtmIma(ZV_handle device)
{
    const zvi::Site site = ZVI_SITE;
    const ZV_U32 chip = zvi::handle_chip(device), index = zvi::handle_index(device);
    if (index < ZVI_DEVICE_FIRST || index > ZVI_DEVICE_LAST)
        return zvi::raise(site, ZV_ERR_HANDLE);
    ZVI_registry_resource_entry &slot = zvi::ChipContext::of(chip).entry(index);
    PerPhy *d = slot_record(slot);
    if (!d || !(slot.state & ZVI_DEVICE_STATE_CREATED) || !d->phy_entry || (pp_rx_word(*d) >> kKindShift) == 0 ||
        (pp_tx_word(*d) >> kKindShift) == 0)
        return zvi::raise(site, ZV_ERR_DEVICE_NOT_CREATED);
    zvl_be_store32(d->phy_entry + kRxWord, 0);
    zvl_be_store32(d->phy_entry + kTxWord, 0);
    return ZV_OK;
}

/* ---- modes 13 and 14: an ATM and a POS device on one PHY ---- */

ZV_status ZVI_AtmOverPosRegisterSet(ZV_U32 chip, ZVI_device_record *device, ZV_U32 on)
{
    const zvi::Site site = ZVI_SITE;
    const auto w = zvi::window(site, chip);
    if (!w)
        return w.status();
    const ZV_U32 port = zvi::handle_index(device->port), phy = device->phy;
    const ZV_U32 word = phy / 32, bit = 1u << (phy % 32);
    /* Each run holds a bit for PHYs 0-255 only: a higher PHY cannot carry
       ATM over POS, and has no bit to clear. */
    if (word >= ZVI_UPI_RUN_WORDS)
        return on ? zvi::raise(site, ZV_ERR_PHY) : ZV_status{ZV_OK};
    const uintptr_t b = *w + ZVI_HwBaseGet(ZVI_HW_BLOCK_UPI) + ZVI_UPI_BLOCK_STRIDE * port;
    namespace R = zvi::upi;
    const ZV_U32 a = R::RunA::read(b, word), c = R::RunB::read(b, word);
    R::RunA::write(b, word, on ? a | bit : a & ~bit);
    R::RunB::write(b, word, on ? c | bit : c & ~bit);
    return ZV_OK;
}

ZV_handle ZVI_HwDeviceCreatePerPhyPosAtm(ZV_handle port, ZV_U32 phy, ZV_U32 type, void *config, ZV_U32 create)
{
    const zvi::Site site = ZVI_SITE;
    const ZV_U32 chip = zvi::handle_chip(port), id = zvi::handle_index(port);
    if (type > ZVI_DEV_HDLC)
        return zvi::raise(site, ZV_ERR_DEVICE);
    if (phy >= kMaxPerPhy)
        return zvi::raise(site, ZV_ERR_PHY);
    ZVI_upi_port_record *r = pp_port(chip, id);
    if (!r || !config)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZVI_registry_resource_entry &slot = zvi::ChipContext::of(chip).entry(pp_slot(id, phy));
    const bool committed = ZVI_RegistryGlobalLockAfterSysCommit();
    if (!create && committed)
        return zvi::raise(site, ZV_ERR_ALLOC_AFTER_SYSCOMMIT);
    if (create && (slot.state & ZVI_DEVICE_STATE_CREATED))
        return zvi::raise(site, ZV_ERR_DEVICE_ALREADY_CREATED);
    const bool atm = type == ZVI_DEV_ATM;
    const ZVI_atm_record *atm_record = zvi::find<zvi::slot::Atm>(chip);
    if (atm && !atm_record)
        return zvi::raise(site, ZV_ERR_CONFIG);
    const bool bonding = r->bonding_mode == kPpBondingMode;
    const ZV_U32 subtype = !atm || bonding ? ZV_U32{ZVI_pg_pkt[id]} : id;
    const ZV_handle alloc = pp_handle(chip, ZVI_HANDLE_DEVICE_ALLOC, subtype, pp_slot(id, phy));
    if (!committed) {
        PerPhy **heads = pp_heads(chip, *r, true);
        if (!heads)
            return zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION);
        const auto made = atm ? pp_new_record(site, port, phy, type, config, slot, true)
                              : pp_new_pos(site, port, phy, config);
        if (!made)
            return made.status();
        PerPhy *d = made.value();
        PerPhy *&head = heads[phy];
        if (!head) {
            head = d;
            slot.object = atm ? &d->dev.atm.head.device : d->pos_record;
        }
        if (atm)
            pp_chain(head->first_atm, d);
        else
            pp_chain_pos(head->pos, d);
        d->first_atm = head->first_atm;
        d->pos = head->pos;
        if (atm)
            pp_link_atm(d, *r);
        d->dev.atm.head.device.handle = alloc;
        if (d->pos_record)
            d->pos_record->handle = alloc;
    }
    if (!create) {
        slot.state |= ZVI_DEVICE_STATE_RECORD;
        return alloc;
    }
    PerPhy **heads = pp_heads(chip, *r, false);
    PerPhy *head = heads ? heads[phy] : nullptr;
    PerPhy *d = head ? (atm ? head->first_atm : head->pos) : nullptr;
    if (!d)
        return zvi::raise(site, ZV_ERR_DEVICE_NOT_CREATED);
    d->first_atm = head->first_atm;
    d->pos = head->pos;
    if (atm)
        pp_link_atm(d, *r);
    /* The commit gave the slot's record of the time its service-agent device:
       the PHY's, whichever of its records is created. */
    if (const auto *held = static_cast<const ZVI_device_record *>(slot.object); held && held->sa_device) {
        if (!d->dev.atm.head.device.sa_device)
            d->dev.atm.head.device.sa_device = held->sa_device;
        if (d->pos_record && !d->pos_record->sa_device)
            d->pos_record->sa_device = held->sa_device;
    }
    if (atm) {
        /* Without host-run OAM fault management the firmware watches the PHY's cells. */
        if (!ZVI_OamFmHostMode(static_cast<const ZVI_oam_fm_record *>(atm_record->oam_fm)))
            r->per_phy_rx_word |= kOamRxBit;
        if (ZV_status s = ZVI_UpiAtmClearStatistics(chip, id, phy); ZV_ERROR_P(s))
            return s;
        d->kind = bonding ? kPosKindAtmBonding : kPosKindAtm;
        slot.object = &d->dev.atm.head.device;
    } else {
        if (ZV_status s = zvi::module_call<&ZVI_service_ops::upi_per_phy_pos>(
                zvi::unconfigured(site, "ZVI_UpiPerPhyPos", ZV_ERR_UNIMPLEMENTED), port, phy,
                static_cast<const void *>(config), &d->pos_record, 1u);
            ZV_ERROR_P(s))
            return s;
        d->kind = kPosKindPos;
        slot.object = d->pos_record;
    }
    d->rx_enabled = d->tx_enabled = 0;
    slot.state = ZVI_DEVICE_STATE_NEW;
    const ZV_handle h = pp_handle(chip, ZVI_HANDLE_DEVICE, subtype, pp_slot(id, phy));
    d->dev.atm.head.device.handle = h;
    if (d->pos_record)
        d->pos_record->handle = h;
    return h;
}

ZV_status ZVI_HwDeviceEnablePerPhyPosAtm(ZV_U32 chip, ZVI_device_record *device, ZVI_upi_per_phy_device *d,
                                         ZV_U32 direction)
{
    const ZV_U32 atm_over_pos = pp_atm_over_pos(chip, *device, *d);
    if (!pp_atm_over_pos_fits(*device, atm_over_pos))
        return ZVI_AtmOverPosRegisterSet(chip, device, atm_over_pos); /* refused before anything changes */
    /* The status-2 bits of the device's CFU ports carry the PHY's kind. */
    if (direction == ZV_DIRECTION_TX || direction == ZV_DIRECTION_BOTH) {
        if (ZV_status s = ZVI_Status2TxPerPhyBitSet(chip, device, d->kind); ZV_ERROR_P(s))
            return s;
        d->tx_enabled = 1;
    }
    if (direction == ZV_DIRECTION_RX || direction == ZV_DIRECTION_BOTH) {
        if (ZV_status s = ZVI_Status2RxPerPhyBitSet(chip, device, d->kind); ZV_ERROR_P(s))
            return s;
        d->rx_enabled = 1;
    }
    return ZVI_AtmOverPosRegisterSet(chip, device, atm_over_pos);
}

ZV_status ZVI_HwDeviceDisablePerPhyPosAtm(ZV_U32 chip, ZVI_device_record *device, ZVI_upi_per_phy_device *d,
                                          ZV_U32 direction)
{
    if (direction > ZV_DIRECTION_BOTH)
        return ZVI_ERROR(ZV_ERR_DIRECTION);
    if (direction != ZV_DIRECTION_RX) {
        if (ZV_status s = ZVI_Status2TxPerPhyBitSet(chip, device, 0); ZV_ERROR_P(s))
            return s;
        d->tx_enabled = 0;
    }
    if (direction != ZV_DIRECTION_TX) {
        if (ZV_status s = ZVI_Status2RxPerPhyBitSet(chip, device, 0); ZV_ERROR_P(s))
            return s;
        d->rx_enabled = 0;
    }
    return ZV_OK;
}

ZV_status ZVI_HwDeviceDeletePerPhyPosAtm(ZVI_upi_per_phy_device *d, ZV_U32 chip, ZVI_device_record *device)
{
    d->rx_enabled = d->tx_enabled = 0;
    d->kind = 0;
    if (ZV_status s = ZVI_Status2RxPerPhyBitSet(chip, device, 0); ZV_ERROR_P(s))
        return s;
    return ZVI_Status2TxPerPhyBitSet(chip, device, 0);
}

ZV_status ZVI_DeviceEnablePerPhyPosAtm(ZV_U32 chip, ZVI_registry_resource_entry *slot, ZV_U32 direction)
{
    const zvi::Site site = ZVI_SITE;
    PerPhy *d = slot ? slot_record(*slot) : nullptr;
    if (!d || !(slot->state & ZVI_DEVICE_STATE_CREATED) || d->kind == 0)
        return zvi::raise(site, ZV_ERR_DEVICE_NOT_CREATED);
    if (direction > ZV_DIRECTION_BOTH)
        return zvi::raise(site, ZV_ERR_DIRECTION);
    if ((direction == ZV_DIRECTION_RX && d->rx_enabled) || (direction == ZV_DIRECTION_TX && d->tx_enabled) ||
        (direction == ZV_DIRECTION_BOTH && (d->rx_enabled || d->tx_enabled)))
        return zvi::raise(site, ZV_ERR_DEVICE_ALREADY_ENABLED);
    auto *device = static_cast<ZVI_device_record *>(slot->object);
    if (const ZV_U32 on = pp_atm_over_pos(chip, *device, *d); !pp_atm_over_pos_fits(*device, on))
        return ZVI_AtmOverPosRegisterSet(chip, device, on); /* refused before anything changes */
    const ZV_U32 port = d->dev.atm.port_index;
    if (d->kind == kPosKindPos && direction != ZV_DIRECTION_RX)
        if (ZV_status s = zvi::module_call<&ZVI_service_ops::upi_per_phy_pos_tx_enable>(ZV_status{ZV_OK}, chip, port,
                                                                                d->pos_record);
            ZV_ERROR_P(s))
            return s;
    if (pp_atm_kind(d->kind)) {
        if (direction != ZV_DIRECTION_TX)
            if (ZV_status s = ZVI_VcrtCheck(chip, &d->dev.atm, port); ZV_ERROR_P(s))
                return s;
        if (direction != ZV_DIRECTION_RX) {
            const ZV_status s = d->dev.atm.multi_priority_ftd == 1 ? ZVI_DeviceEnableUpiAtm(chip, &d->dev)
                                                                    : ZVI_AtmDeviceTxSetup(chip, port, &d->dev.atm, 0, 0);
            if (ZV_ERROR_P(s))
                return s;
        }
    }
    return ZVI_HwDeviceEnablePerPhyPosAtm(chip, device, d, direction);
}

ZV_status ZVI_DeviceDisablePerPhyPosAtm(ZV_U32 chip, ZVI_registry_resource_entry *slot, ZV_U32 direction)
{
    const zvi::Site site = ZVI_SITE;
    PerPhy *d = slot ? slot_record(*slot) : nullptr;
    if (!d || !(slot->state & ZVI_DEVICE_STATE_CREATED) || d->kind == 0)
        return zvi::raise(site, ZV_ERR_DEVICE_NOT_CREATED);
    return ZVI_HwDeviceDisablePerPhyPosAtm(chip, static_cast<ZVI_device_record *>(slot->object), d, direction);
}

ZV_status ZVI_DeviceDeletePerPhyPosAtm(ZV_handle device)
{
    const zvi::Site site = ZVI_SITE;
    const ZV_U32 chip = zvi::handle_chip(device), index = zvi::handle_index(device);
    if (index < ZVI_DEVICE_FIRST || index > ZVI_DEVICE_LAST)
        return zvi::raise(site, ZV_ERR_HANDLE);
    ZVI_registry_resource_entry &slot = zvi::ChipContext::of(chip).entry(index);
    PerPhy *d = slot_record(slot);
    if (!d || !(slot.state & ZVI_DEVICE_STATE_CREATED) || d->kind == 0)
        return zvi::raise(site, ZV_ERR_DEVICE_NOT_CREATED);
    return ZVI_HwDeviceDeletePerPhyPosAtm(d, chip, static_cast<ZVI_device_record *>(slot.object));
}

} // extern "C"

namespace {

bool pp_mode11(ZV_U32 chip, const ZVI_device_record &d)
{
    const ZVI_upi_port_record *r = pp_port(chip, zvi::handle_index(d.port));
    return r && r->mode == 11;
}

ZV_handle per_phy_device_service(ZV_handle port, ZV_U32 phy, ZV_U32 type, void *config, ZV_U32 create)
{
    const ZVI_upi_port_record *r = pp_port(zvi::handle_chip(port), zvi::handle_index(port));
    if (!r)
        return ZVI_ERROR(ZV_ERR_PORT);
    return r->mode == 11 ? ZVI_DeviceCreatePerPhyAtmIma(port, phy, type, config, create)
                         : ZVI_HwDeviceCreatePerPhyPosAtm(port, phy, type, config, create);
}

ZV_status per_phy_switch_service(ZV_U32 chip, ZVI_registry_resource_entry *slot, ZV_U32 direction, ZV_U32 enable)
{
    PerPhy *d = slot ? slot_record(*slot) : nullptr;
    if (!d)
        return ZVI_ERROR(ZV_ERR_DEVICE_NOT_CREATED);
    if (pp_mode11(chip, d->dev.atm.head.device))
        return enable ? ZVI_DeviceEnablePerPhyAtmIma(chip, slot, direction)
                      : ZVI_DeviceDisablePerPhyAtmIma(chip, slot, direction);
    return enable ? ZVI_DeviceEnablePerPhyPosAtm(chip, slot, direction)
                  : ZVI_DeviceDisablePerPhyPosAtm(chip, slot, direction);
}

ZVI_device_record *per_phy_atm_service(ZVI_device_record *device)
{
    PerPhy *d = pp_head(device);
    return d && d->first_atm ? &d->first_atm->dev.atm.head.device : nullptr;
}

ZVI_device_record *per_phy_pkt_service(ZVI_device_record *device)
{
    PerPhy *d = pp_head(device);
    return d && d->pos ? d->pos->pos_record : nullptr;
}

ZV_status pp_remove(const ZVI_device_ref *d)
{
    return d->record && pp_mode11(d->chip, *d->record) ? ZVI_DeviceDeletePerPhyAtmIma(d->handle)
                                                    : ZVI_DeviceDeletePerPhyPosAtm(d->handle);
}

} // namespace

extern "C" const ZVI_device_family ZVI_UpiPerPhyDeviceFamily = {
    .name = "UPI per-PHY",
    .port_kinds = 0,
    .types = 0,
    .handle_class = 0,
    .subtype_first = 0,
    .subtype_last = 0,
    .commit_stage = ZVI_DEVICE_COMMIT_NONE,
    .record_size = sizeof(ZVI_upi_per_phy_device),
    .create = nullptr,
    .alloc = nullptr,
    .commit = nullptr,
    .enable = ZVI_UpiAtmDeviceEnable,
    .disable = ZVI_UpiAtmDeviceDisable,
    .modify = ZVI_DeviceModifyUpiAtm,
    .remove = pp_remove,
    .statistics = ZVI_UpiAtmStatistics,
    .statistics_reset = ZVI_UpiAtmStatisticsReset,
    .flush = ZVI_DeviceFlushAtm,
    .count = nullptr,
    .display = nullptr,
    .channel_create = nullptr,
    .channel_allocate = nullptr,
    .rate_limit = ZVI_FeatureInitUpiAtmRateLimit,
    .phy = nullptr,
    .record_of = nullptr,
};

namespace zvi::upi_atm {

void fill_per_phy(ZVI_module_ops &m)
{
    m.services.upi_per_phy_device = per_phy_device_service;
    m.services.upi_per_phy_switch = per_phy_switch_service;
    m.services.upi_per_phy_atm = per_phy_atm_service;
    m.services.upi_per_phy_pkt = per_phy_pkt_service;
    m.services.upi_per_phy_remove = ZVI_DeviceDeletePerPhyPosAtm;
}

} // namespace zvi::upi_atm
