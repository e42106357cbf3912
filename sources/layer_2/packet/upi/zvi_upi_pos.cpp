/*
 * The POS creator of UPI ports (HDLC and Frame Relay devices), the HDLC
 * device's record, and the device families of the packet devices of UPI
 * ports with the services the UPI port code asks of them (see zvi_upi_pkt.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/upi/zvi_upi_pos"
#include "core/zvi_status.h"

#include <stdlib.h>
#include <string.h>

#include "core/scheduler/zvi_psu.h"
#include "core/scheduler/zvi_tpt.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_handle.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "hardware/zelvane3/zvi_hw_variant.h"
#include "layer_2/packet/core/zvi_gtcpt.h"
#include "layer_2/packet/core/zvi_populate.h"
#include "layer_2/packet/fr/zvi_fr.h"
#include "layer_2/packet/hdlc/zvi_hdlc.h"
#include "layer_2/packet/hspi/zvi_hspi.h"
#include "layer_2/packet/hspos/zvi_hspos.h"
#include "layer_2/packet/upi/zvi_upi_pkt.h"

namespace {

constexpr ZV_U32 kFlowSingle = 0, kFlowMulti = 1;
constexpr ZV_U8 kFlowHierarchical = 3; /* high-speed POS devices of a mixed-shaping port */

/* A record of this family kept in the slot (reserved after a delete or an
   allocation), or NULL. */
ZVI_upi_pkt_device *kept_record(ZVI_registry_resource_entry &e)
{
    auto *head = static_cast<ZVI_device_record *>(e.object);
    if (!head || e.state != ZVI_DEVICE_STATE_RECORD || head->family != &ZVI_UpiPosFamily)
        return nullptr;
    return zvi::device_record<ZVI_upi_pkt_device>(head);
}

} // namespace

namespace zvi::upi_pkt {

/* The record a POS create fills: the slot's own when it keeps one of this
   family, else a new one (the slot reserved with it). */
ZVI_upi_pkt_device *take(ZVI_registry_resource_entry &e, bool &reused)
{
    ZVI_upi_pkt_device *kept = kept_record(e);
    reused = kept != nullptr;
    ZVI_device_record *head = kept ? &kept->serial.head
                                   : zvi::device::take_record(e, false, sizeof(ZVI_upi_pkt_device));
    if (!head)
        return nullptr;
    memset(static_cast<void *>(head), 0, sizeof(ZVI_upi_pkt_device));
    head->family = &ZVI_UpiPosFamily;
    ZVI_upi_pkt_device *d = zvi::device_record<ZVI_upi_pkt_device>(head);
    d->serial.rx_channel = d->serial.tx_channel = ZVI_SERIAL_NO_CHANNEL;
    return d;
}

/* A create that fails after take(): a new record goes and the slot is
   empty again; a reused one stays in the slot, reserved. */
void give_back(ZVI_registry_resource_entry &e, ZVI_upi_pkt_device *d, bool reused)
{
    if (!d || reused)
        return;
    void *record = e.object;
    e.object = nullptr;
    e.word0 = 0;
    e.state = 0;
    free(record);
}

} // namespace zvi::upi_pkt

extern "C" {

ZVI_upi_pkt_device *ZVI_UpiPktDevice(ZVI_device_record *head)
{
    if (!head || (head->family != &ZVI_UpiPosFamily && head->family != &ZVI_UpiHsposFamily))
        return nullptr;
    return zvi::device_record<ZVI_upi_pkt_device>(head);
}

ZV_status ZVI_DeviceCreateUpiHdlc(ZVI_registry_resource_entry *entry, const ZV_device_upi_pos *c,
                                  ZVI_upi_pkt_device **out)
{
    if (!entry || !c || !out)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* Checked before the slot is touched: a refused create leaves it as it was. */
    if (c->flow_mode > kFlowMulti)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    bool reused = false;
    ZVI_upi_pkt_device *d = zvi::upi_pkt::take(*entry, reused);
    if (!d)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_serial_device &s = d->serial;
    s.head.type = ZVI_DEV_HDLC;
    s.head.flow_mode = c->flow_mode;
    d->tx_param = c->tx_param;
    d->tx_bit_rate = c->tx_bit_rate;
    d->rx_word = 0;
    d->rx_param = c->rx_param;
    s.tx_stats = c->tx_statistics;
    s.rx_stats = c->rx_statistics;
    s.tx_max_sdu = c->tx_max_sdu;
    s.rx_value[0] = c->rx_table_value_1;
    s.rx_value[1] = c->rx_table_value_2;
    s.rx_value[2] = c->rx_table_value_3;
    d->hdlc_option = c->hdlc_option;
    d->tx_slave_address = c->tx_slave_address;
    d->rx_slave_address = c->rx_slave_address;
    d->part.rate = 0;
    s.hdlc.bonding_link = 0;
    *out = d;
    return ZV_OK;
}

ZV_handle ZVI_DeviceCreatePos(ZV_handle port, ZV_U32 phy, ZV_U32 phy_index, ZV_U32 type, const void *config,
                              ZVI_upi_port_record *r, ZV_U32 index, ZVI_registry_resource_entry *entry,
                              ZVI_upi_pkt_device **out)
{
    const zvi::Site site = ZVI_SITE;
    if (!config || !r || !entry)
        return zvi::raise(site, ZV_ERR_CONFIG);
    const ZV_U32 chip = zvi::handle_chip(port), upi = zvi::handle_index(port);
    const ZV_U32 group = upi + ZVI_UPI_PKT_GROUP_FIRST;
    /* Every refusal of the configuration before a record is taken. */
    ZV_U32 flow = kFlowMulti, tx_rate = 0, rx_param = 0, tx_slave = 0, rx_slave = 0;
    if (type == ZVI_DEV_HDLC) {
        const auto *c = static_cast<const ZV_device_upi_pos *>(config);
        if (c->flow_mode > kFlowMulti)
            return zvi::raise(site, ZV_ERR_CONFIG);
        flow = c->flow_mode;
        tx_rate = c->tx_bit_rate, rx_param = c->rx_param;
        tx_slave = c->tx_slave_address, rx_slave = c->rx_slave_address;
    } else if (type == ZVI_DEV_FR) {
        /* The port's mode says whether its group carries Frame Relay (mode 5,
           a ZMUX mode with the Frame Relay flag): on any other port the
           commit would lay out no Frame Relay tables for the device. */
        if (!ZVI_PacketConfiguration(chip, group, ZVI_PKT_Q_FR))
            return zvi::raise(site, ZV_ERR_UPI_PORT_CONFIG_AND_DEVICE_INCOMPATIBLE);
        const auto *c = static_cast<const ZV_device_upi_fr *>(config);
        tx_rate = c->tx_bit_rate, rx_param = c->rx_param;
        tx_slave = c->tx_slave_address, rx_slave = c->rx_slave_address;
    } else {
        return zvi::raise(site, ZV_ERR_DEVICE);
    }
    /* A transmitting multi-flow device turns the port's demand mode off once
       it stands (the generic UPI create, through the port's operations); a
       free-buffer-pool port left without it is refused by the commit's
       transmit-queue check, before any of its devices takes a FIFO. */
    if (flow == kFlowSingle && r->tq_demand == 1)
        return zvi::raise(site, ZV_ERR_SINGLE_FLOW_CANNOT_USE_TQ_DEMAND);

    /* 1. The protocol's record. */
    const bool reused = kept_record(*entry) != nullptr;
    ZVI_upi_pkt_device *d = nullptr;
    ZV_status s = type == ZVI_DEV_HDLC
                      ? ZVI_DeviceCreateUpiHdlc(entry, static_cast<const ZV_device_upi_pos *>(config), &d)
                      : ZVI_DeviceCreateUpiFR(chip, entry, group, static_cast<const ZV_device_upi_fr *>(config), &d,
                                              r->mode);
    if (ZV_ERROR_P(s))
        return s;
    const auto fail = [&](ZV_status status) {
        zvi::upi_pkt::give_back(*entry, d, reused);
        return status;
    };
    ZVI_serial_device &sd = d->serial;
    ZVI_device_record &h = sd.head;
    h.port = port;
    h.phy = phy;
    h.zmux_phy = static_cast<ZV_U16>(phy_index);
    d->zmux = r->head.zmux_mode ? 1 : 0;
    if (d->zmux)
        h.multi_phy |= ZVI_MULTI_PHY_ZMUX;
    sd.port_width = 32;
    h.rate_limit_high = d->tx_param;
    h.rate_limit_low = d->tx_bit_rate;
    /* 2. A device made after the commit starts from cleared chip counters. */
    if (!ZVI_RegistryGlobalLockAfterDriverInitBeforeSysCommit()) {
        s = type == ZVI_DEV_HDLC ? ZVI_HdlcDeviceClearStatistics(chip, phy_index, group, &h)
                                 : ZVI_FrDeviceClearStatistics(chip, phy_index, group, &h);
        if (ZV_ERROR_P(s))
            return fail(s);
    }
    /* 5. The scheduler's maximum SDU of a multi-flow device. */
    if (h.flow_mode == kFlowMulti)
        if (s = ZVI_PsuMaxSduRegister(chip, sd.tx_max_sdu); ZV_ERROR_P(s))
            return fail(s);
    /* 6. */
    if (s = ZVI_HwPosTqModeSet(&r->head, &h, phy, type); ZV_ERROR_P(s))
        return fail(s);
    d->port_byte = r->tq_fast;
    h.queue_mode = r->tq_fast;
    /* 7. */
    if (ZVI_RegistryGlobalLockAfterDriverInitBeforeSysCommit())
        if (s = zvi::module_call<&ZVI_service_ops::upi_reg_config>(
                zvi::unconfigured(site, "ZVI_UpiRegConfig", ZV_ERR_PORT), chip, upi, phy, 0u, tx_rate, rx_param,
                tx_slave, rx_slave);
            ZV_ERROR_P(s))
            return fail(s);
    /* 8. The port's highest transmitting PHY (its master transmit side's). */
    if ((d->tx_param != 0 || d->tx_bit_rate != 0) && !r->tx.slave && r->tx.highest_phy < phy)
        r->tx.highest_phy = static_cast<ZV_U16>(phy);
    *out = d;
    return zvi::handle_make(ZVI_HANDLE_DEVICE, upi + ZVI_UPI_PKT_GROUP_FIRST, chip, index);
}

/* ---- POS devices of per-PHY ports (modes 13, 14) ---- */

ZV_status ZVI_UpiPerPhyPos(ZV_handle port, ZV_U32 phy, const void *config, ZVI_device_record **record, ZV_U32 create)
{
    const zvi::Site site = ZVI_SITE;
    const ZV_U32 chip = zvi::handle_chip(port), upi = zvi::handle_index(port);
    ZVI_upi_port_record *r = upi < ZVI_UPI_PORTS ? zvi::port_record<ZVI_upi_port_record>(chip, upi) : nullptr;
    if (!r || !record || !config)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const auto *c = static_cast<const ZV_device_upi_pos *>(config);
    const bool transmits = c->tx_param != 0 || c->tx_bit_rate != 0;
    if (create) {
        /* The creation's packet part: the queue types of a transmitting
           multi-flow device, cleared counters for a device made after the commit. */
        ZVI_upi_pkt_device *d = ZVI_UpiPktDevice(*record);
        if (!d)
            return zvi::raise(site, ZV_ERR_DEVICE_NOT_CREATED);
        ZVI_device_record &h = d->serial.head;
        d->serial.rx_channel = d->serial.tx_channel = ZVI_SERIAL_NO_CHANNEL;
        if (h.flow_mode == kFlowMulti && transmits)
            if (ZV_status s = ZVI_PktTqTypeCopy(c->tq_types, &h); ZV_ERROR_P(s))
                return s;
        if (!ZVI_RegistryGlobalLockAfterDriverInitBeforeSysCommit())
            return ZVI_HdlcDeviceClearStatistics(chip, phy, upi + ZVI_UPI_PKT_GROUP_FIRST, &h);
        return ZV_OK;
    }
    /* A multi-flow device turns the port's demand mode off first (a single-flow
       device is refused on a demand-mode port), and takes the PHY's TPT entry
       once everything else is made. */
    if (c->flow_mode == kFlowMulti)
        r->tq_demand = 0;
    ZVI_registry_resource_entry scratch{};
    ZVI_upi_pkt_device *d = nullptr;
    const ZV_handle h = ZVI_DeviceCreatePos(port, phy, phy, ZVI_DEV_HDLC, config, r,
                                            ZVI_DEVICE_FIRST + ZVI_UPI_PHYS * upi + phy, &scratch, &d);
    if (ZV_ERROR_P(h))
        return h;
    if (c->flow_mode != kFlowMulti)
        d->serial.head.queue_mode = 0;
    else if (transmits)
        if (ZV_status s = zvi::module_call<&ZVI_service_ops::tpt_allocate_upi>(ZV_status{ZV_OK}, chip, upi, phy);
            ZV_ERROR_P(s)) {
            zvi::upi_pkt::give_back(scratch, d, false);
            return s;
        }
    *record = &d->serial.head;
    return ZV_OK;
}

/* ---- the services of the row ---- */

ZV_U32 ZVI_UpiPktDeviceCfu(const ZVI_device_record *device, ZVI_upi_device_cfu *values)
{
    const ZVI_upi_pkt_device *d = ZVI_UpiPktDevice(const_cast<ZVI_device_record *>(device));
    if (d == nullptr)
        return 0;
    values->tx_rate = d->tx_bit_rate;
    values->tx_stats = d->serial.tx_stats;
    values->rx_stats = d->serial.rx_stats;
    return 1;
}

ZVI_upi_device_part *ZVI_UpiPktDevicePart(ZVI_device_record *device)
{
    ZVI_upi_pkt_device *d = ZVI_UpiPktDevice(device);
    return d ? &d->part : nullptr;
}

ZV_U32 ZVI_UpiFrRangeLookup(const ZVI_device_record *device)
{
    const ZVI_upi_pkt_device *d = ZVI_UpiPktDevice(const_cast<ZVI_device_record *>(device));
    return d && d->serial.head.type == ZVI_DEV_FR && d->serial.lookup_mode == ZVI_FR_LOOKUP_DIRECT ? 1 : 0;
}

ZV_U32 ZVI_UpiFrLookupByte(const ZVI_device_record *device)
{
    const ZVI_upi_pkt_device *d = ZVI_UpiPktDevice(const_cast<ZVI_device_record *>(device));
    return d && d->serial.head.type == ZVI_DEV_FR ? ZV_U32{d->serial.lookup_mode} : 0u;
}

ZV_status ZVI_UpiPerPhyPosTxEnable(ZV_U32 chip, ZV_U32, ZVI_device_record *device)
{
    ZVI_upi_pkt_device *d = ZVI_UpiPktDevice(device);
    if (!d)
        return ZV_OK;
    const ZVI_serial_device &s = d->serial;
    if (s.head.flow_mode != 1) {
        /* a single-flow device sends on its one channel */
        if (s.tx_channel == ZVI_SERIAL_NO_CHANNEL && s.head.tx_channels == 0)
            return ZVI_ERROR(ZV_ERR_HDLC_TX_CHANNEL_UNINITIALIZED);
        return ZV_OK;
    }
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (s.head.eqos_mode == 1)
        return ZVI_DeviceEnableUpiHdlc(chip, c ? &c.entry(zvi::handle_index(s.head.handle)) : nullptr);
    /* a multi-flow device's entry starts clear of any earlier shaping, at its rate limit */
    ZVI_tpt *tpt = zvi::find<zvi::slot::Tpt>(chip);
    if (!tpt || tpt->table_host == 0)
        return ZV_OK;
    const ZV_U32 index = ZVI_TptIndexPkt(chip, tpt, zvi::handle_index(s.head.port), s.head.phy, s.head.zmux_phy);
    return ZVI_TptClear(tpt, chip, index, 0, 0, d->part.rate);
}

ZV_status ZVI_UpiPosTxEnable(ZV_U32 chip, ZV_U32, ZVI_device_record *device)
{
    ZVI_upi_pkt_device *d = ZVI_UpiPktDevice(device);
    if (!d)
        return ZV_OK;
    const ZVI_serial_device &s = d->serial;
    const bool eqos = s.head.eqos_mode == 1;
    /* A device that transmits needs a transmit channel by now, unless its
       enhanced-QoS enable makes the entry. */
    if ((d->tx_param != 0 || d->tx_bit_rate != 0) && s.tx_channel == ZVI_SERIAL_NO_CHANNEL &&
        s.head.tx_channels == 0 && !eqos)
        return ZVI_ERROR(ZV_ERR_HDLC_TX_CHANNEL_UNINITIALIZED);
    if (s.head.type != ZVI_DEV_HDLC)
        return ZV_OK;
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    ZVI_registry_resource_entry *e = c ? &c.entry(zvi::handle_index(s.head.handle)) : nullptr;
    if (eqos)
        return ZVI_DeviceEnableUpiHdlc(chip, e);
    /* A rate-limited device's entry starts clear of any earlier shaping. */
    if (d->part.rate != 0) {
        ZVI_tpt *tpt = zvi::find<zvi::slot::Tpt>(chip);
        if (tpt && tpt->table_host != 0) {
            const ZV_U32 index = ZVI_TptIndexPkt(chip, tpt, zvi::handle_index(s.head.port), s.head.phy,
                                                 s.head.zmux_phy);
            return ZVI_TptClear(tpt, chip, index, 0, 0, d->part.rate);
        }
    }
    return ZV_OK;
}

ZV_status ZVI_UpiPktTqTypeCopy(ZVI_device_record *device, void *config, ZV_U32 type)
{
    ZVI_upi_pkt_device *d = ZVI_UpiPktDevice(device);
    if (!d || !config)
        return ZV_OK; /* a device of another port kind keeps its queues as they are */
    if (type == ZVI_DEV_HDLC)
        return ZVI_PktTqTypeCopy(static_cast<const ZV_device_upi_pos *>(config)->tq_types, device);
    if (type == ZVI_DEV_FR)
        return ZVI_PktTqTypeCopy(static_cast<const ZV_device_upi_fr *>(config)->tq_types, device);
    return ZV_OK;
}

ZV_status ZVI_UpiPktZmuxDeviceSetup(ZV_U32 chip, ZVI_device_record *device, ZV_U32 number)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_upi_pkt_device *d = ZVI_UpiPktDevice(device);
    ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    const ZV_U32 group = d ? zvi::handle_index(device->port) + ZVI_UPI_PKT_GROUP_FIRST : ZVI_PORT_GROUPS;
    if (!d || !groups || group >= ZVI_PORT_GROUPS)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (device->type == ZVI_DEV_FR)
        if (ZV_status s = ZVI_UpiFrLookupSetup(chip, d); ZV_ERROR_P(s))
            return s;
    return ZVI_PktDeviceSetup(chip, &groups[group], number, 0, device);
}

} // extern "C"

/* ---- the families ---- */

namespace {

ZVI_upi_pkt_device *record_of(const ZVI_device_ref *d) { return d ? ZVI_UpiPktDevice(d->record) : nullptr; }

ZV_handle pos_create(const ZVI_device_create_args *a)
{
    auto *r = zvi::port_record<ZVI_upi_port_record>(a->chip, a->port_id);
    if (!r)
        return ZVI_ERROR(ZV_ERR_PORT);
    /* a ZMUX device's PHY in its group's tables is its ZMUX device number */
    const ZV_U32 phy_index = r->head.zmux_mode ? a->zmux_number : a->phy;
    ZVI_upi_pkt_device *d = nullptr;
    const ZV_handle h = ZVI_DeviceCreatePos(a->port, a->phy, phy_index, a->type, a->config, r, a->index, a->entry, &d);
    /* a ZMUX device names its line (framer device, PHY) for the port lookup table */
    if (!ZV_ERROR_P(h) && d && r->head.zmux_mode)
        d->serial.head.multi_phy |= a->zmux_phy | a->zmux_device << 16;
    return h;
}

ZV_handle hspos_create(const ZVI_device_create_args *a)
{
    auto *r = zvi::port_record<ZVI_upi_port_record>(a->chip, a->port_id);
    if (!r)
        return ZVI_ERROR(ZV_ERR_PORT);
    return ZVI_DeviceCreateUpiHspi(a->port, a->phy, static_cast<const ZV_device_upi_hspos *>(a->config),
                                   ZVI_UpiPktDevice(a->record), r, ZVI_UPI_HSPOS_SUBTYPE_BASE, a->type);
}

/* The serial arbiter's sides of the device first, then its enable by the
   port's mode (the port's module). The enable opens the transmit side, then
   the receive side, whatever the direction: a high-speed POS device without
   an FMU time-of-day source yet keeps its transmit side closed (a
   hierarchical one has it opened by its L1 group's enable, tx_pending). The
   disable closes the sides of the direction. A ZMUX device has no
   serial-arbiter device of its own: its lookup entry switches it. */
ZV_status device_enable(const ZVI_device_ref *d, ZV_U32 direction)
{
    if (ZVI_device_record *r = d->record; r && !(r->multi_phy & ZVI_MULTI_PHY_ZMUX)) {
        if (r->type == ZVI_DEV_HSPOS && zvi::module_value<&ZVI_service_ops::device_tod_available>(0, r) == 0) {
            if (r->flow_mode == kFlowHierarchical)
                r->tx_pending = 1;
        } else if (ZV_status s = ZVI_SaDeviceStateSet(d->chip, r, ZVI_SA_STATE_TX, 1); ZV_ERROR_P(s)) {
            return s;
        }
        if (ZV_status s = ZVI_SaDeviceStateSet(d->chip, r, ZVI_SA_STATE_RX, 1); ZV_ERROR_P(s))
            return s;
    }
    return zvi::module_call<&ZVI_service_ops::upi_device_switch>(ZV_status{ZV_OK}, d->chip, d->entry, direction, 1u);
}

ZV_status device_disable(const ZVI_device_ref *d, ZV_U32 direction)
{
    if (d->record && !(d->record->multi_phy & ZVI_MULTI_PHY_ZMUX))
        if (ZV_status s = ZVI_SaDeviceStateSet(d->chip, d->record, direction, 0); ZV_ERROR_P(s))
            return s;
    return zvi::module_call<&ZVI_service_ops::upi_device_switch>(ZV_status{ZV_OK}, d->chip, d->entry, direction, 0u);
}

/* A POS device of a per-PHY port (modes 13, 14) is deleted as its PHY's
   device; other POS devices have no delete. */
ZV_status pos_remove(const ZVI_device_ref *d)
{
    const ZVI_device_record *h = d ? d->record : nullptr;
    const ZV_U32 upi = h ? zvi::handle_index(h->port) : ZVI_UPI_PORTS;
    const ZVI_upi_port_record *r =
        upi < ZVI_UPI_PORTS ? zvi::port_record<ZVI_upi_port_record>(d->chip, upi) : nullptr;
    const zvi::Site site = ZVI_SITE;
    if (!r || (r->mode != 13 && r->mode != 14))
        return zvi::raise(site, ZV_ERR_UNIMPLEMENTED);
    return zvi::module_call<&ZVI_service_ops::upi_per_phy_remove>(
        [&site] { return zvi::raise(site, ZV_ERR_UNIMPLEMENTED); }, d->handle);
}

ZV_status pos_modify(const ZVI_device_ref *d, ZV_U32 flags, void *config)
{
    const ZVI_upi_pkt_device *r = record_of(d);
    if (!r)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    if (r->serial.head.type == ZVI_DEV_FR)
        return ZVI_DeviceModifyUpiFR(d->chip, d->entry, flags, static_cast<const ZV_device_upi_fr *>(config));
    return ZVI_DeviceModifyUpiHdlc(d->chip, d->entry, flags, static_cast<const ZV_device_upi_pos *>(config));
}

ZV_status pos_statistics(const ZVI_device_ref *d, void *record)
{
    const ZVI_upi_pkt_device *r = record_of(d);
    if (!r)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    if (r->serial.head.type == ZVI_DEV_FR)
        return ZVI_UpiFrStatistics(d->handle, static_cast<ZV_stats_pos_fr *>(record));
    return ZVI_UpiHdlcStatistics(d->handle, static_cast<ZV_stats_upi_hdlc *>(record));
}

ZV_status pos_statistics_reset(const ZVI_device_ref *d, void *record)
{
    const ZVI_upi_pkt_device *r = record_of(d);
    if (!r)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    if (r->serial.head.type == ZVI_DEV_FR)
        return ZVI_UpiFrStatisticsReset(d->handle, static_cast<ZV_stats_pos_fr *>(record));
    return ZVI_UpiHdlcStatisticsReset(d->handle, static_cast<ZV_stats_upi_hdlc *>(record));
}

/* The rate limit is an HDLC device's; a Frame Relay device has none. */
ZV_status pos_rate_limit(const ZVI_device_ref *d, void *config)
{
    ZVI_upi_pkt_device *r = record_of(d);
    if (!r)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    if (r->serial.head.type != ZVI_DEV_HDLC)
        return ZVI_ERROR(ZV_ERR_NOT_IMPLEMENTED);
    return ZVI_FeatureInitUpiHdlcRateLimit(d->chip, d->entry, r,
                                           static_cast<const ZV_feature_sw_phy_rate_limit *>(config));
}

ZV_status hspos_modify(const ZVI_device_ref *d, ZV_U32 flags, void *config)
{
    return ZVI_DeviceModifyUpiHsPOS(d->chip, d->entry, flags, static_cast<const ZV_device_upi_hspos *>(config));
}

/* The HSPI FIFOs the device's allocation took (ZVI_FifoAllocHspiHostQ):
   every buffer waiting there goes back to its pool. A device that took none
   (one made after the allocation, or on a port without the HSPI's free
   buffers) has nothing queued there to flush. */
ZV_status hspos_flush(const ZVI_device_ref *d)
{
    const ZVI_upi_pkt_device *r = record_of(d);
    if (!r)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    if (r->part.hspi_fifos == 0)
        return ZV_OK;
    return ZVI_HspiBufferFlush(d->chip, r->part.hspi_fifo, r->part.hspi_fifos);
}

ZV_status hspos_statistics(const ZVI_device_ref *d, void *record)
{
    return ZVI_UpiHsposStatistics(d->handle, static_cast<ZV_stats_upi_hspos *>(record));
}

ZV_status hspos_statistics_reset(const ZVI_device_ref *d, void *record)
{
    return ZVI_ResetUpiHsposStatistics(d->handle, static_cast<ZV_stats_upi_hspos *>(record));
}

} // namespace

extern "C" {

/* POS devices: HDLC and Frame Relay, one per PHY of a packet UPI port. The
   UPI port code commits them port by port (its packet commit service). */
const ZVI_device_family ZVI_UpiPosFamily = {
    .name = "UPI POS",
    .port_kinds = ZVI_PORT_KIND_BIT(ZVI_PORT_KIND_UPI),
    .types = ZVI_TYPE_BIT(ZVI_DEV_HDLC) | ZVI_TYPE_BIT(ZVI_DEV_FR),
    .handle_class = 0,
    .subtype_first = 0,
    .subtype_last = 0,
    .commit_stage = ZVI_DEVICE_COMMIT_NONE,
    .record_size = sizeof(ZVI_upi_pkt_device),
    .create = pos_create,
    .alloc = nullptr,
    .commit = nullptr,
    .enable = device_enable,
    .disable = device_disable,
    .modify = pos_modify,
    .remove = pos_remove,
    .statistics = pos_statistics,
    .statistics_reset = pos_statistics_reset,
    .flush = ZVI_DeviceFlushPacket,
    .count = nullptr,
    .display = nullptr,
    .channel_create = nullptr,
    .channel_allocate = nullptr,
    .rate_limit = pos_rate_limit,
    .phy = nullptr,
    .record_of = nullptr,
};

/* High-speed POS devices of mode-2 ports. */
const ZVI_device_family ZVI_UpiHsposFamily = {
    .name = "UPI high-speed POS",
    .port_kinds = ZVI_PORT_KIND_BIT(ZVI_PORT_KIND_UPI),
    .types = ZVI_TYPE_BIT(ZVI_DEV_HSPOS),
    .handle_class = 0,
    .subtype_first = 0,
    .subtype_last = 0,
    .commit_stage = ZVI_DEVICE_COMMIT_NONE,
    .record_size = sizeof(ZVI_upi_pkt_device),
    .create = hspos_create,
    .alloc = nullptr,
    .commit = nullptr,
    .enable = device_enable,
    .disable = device_disable,
    .modify = hspos_modify,
    .remove = nullptr,
    .statistics = hspos_statistics,
    .statistics_reset = hspos_statistics_reset,
    .flush = hspos_flush,
    .count = nullptr,
    .display = nullptr,
    .channel_create = nullptr,
    .channel_allocate = nullptr,
    .rate_limit = nullptr,
    .phy = nullptr,
    .record_of = nullptr,
};

} // extern "C"
