/*
 * The packet commit of a UPI port: the global TCPT entries of its devices
 * and the commit of its Frame Relay devices (see zvi_upi_pkt.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/upi/zvi_upi_packet"
#include "core/zvi_status.h"

#include "core/system/zvi_module_records.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/packet/core/zvi_gtcpt.h"
#include "layer_2/packet/core/zvi_packet.h"
#include "layer_2/packet/upi/zvi_upi_pkt.h"

namespace {

constexpr ZV_U8 kBondingGroupPort = 2; /* the port's bonding-mode byte with an ATM bonding group */

/* The device of a slot when it holds a record; NULL otherwise. */
ZVI_device_record *slot_device(const zvi::ChipContext &c, ZV_U32 index)
{
    if (!zvi::device::in_range(index))
        return nullptr;
    const ZVI_registry_resource_entry &e = c.entry(index);
    return (e.state & ZVI_DEVICE_STATE_RECORD) ? static_cast<ZVI_device_record *>(e.object) : nullptr;
}

bool atm_type(ZV_U32 type) { return type == ZVI_DEV_ATM || type == ZVI_DEV_ATM_UPI; }

} // namespace

extern "C" {

ZV_status ZVI_DeviceCommitUpiPkt(ZV_U32 chip, ZVI_upi_port_record *r, ZV_U32 tx_highest, ZV_U32 rx_highest,
                                 ZV_U32 first_slot, ZV_U32 port)
{
    const zvi::Site site = ZVI_SITE;
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    ZVI_port_group *groups = c ? c.find<zvi::slot::PortGroup>() : nullptr;
    if (!r || !groups || port >= ZVI_UPI_PORTS)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZVI_port_group &g = groups[port + ZVI_UPI_PKT_GROUP_FIRST];
    const bool bonding = r->bonding_mode == kBondingGroupPort;
    /* The PHYs run to the highest inclusive: a UPI port's 288 device
       entries, or on a ZMUX port the ZMUX packet entries up to the port
       limit (the registry's last device entry bounds both). */
    const ZV_U32 slots = first_slot >= ZVI_DEVICE_ZMUX_PKT ? ZVI_DEVICE_LAST + 1 - first_slot : ZVI_UPI_PHYS;
    /* 1. A global TCPT entry per transmitting PHY's device. */
    for (ZV_U32 i = 0; i <= tx_highest && i < slots; i++) {
        ZVI_device_record *d = slot_device(c, first_slot + i);
        if (!d)
            continue;
        const bool atm = atm_type(d->type);
        const bool pkt = d->type == ZVI_DEV_HDLC || d->type == ZVI_DEV_FR;
        if (!(pkt || (atm && bonding)))
            continue;
        if ((atm ? g.gtcpt_atm_bus : g.gtcpt_pkt_bus) == 0)
            return zvi::raise(site, ZV_ERR_PKT_GLOBAL_TCPT_UNAVAILABLE);
        if (ZV_status s = ZVI_PktGlobalTcptCreate(chip, &g, i, 0, d, atm ? 1 : d->flow_mode); ZV_ERROR_P(s))
            return s;
    }
    /* 2. The bonding groups' entries, when G.bond bonds over this port. */
    if (bonding)
        if (const ZVI_gbond_ops *gbond = c.find<zvi::slot::Gbond>(); gbond && gbond->pkt_device_commit)
            if (ZV_status s = gbond->pkt_device_commit(chip, port); ZV_ERROR_P(s))
                return s;
    /* 3. The Frame Relay devices. */
    for (ZV_U32 j = 0; j <= rx_highest && j < slots; j++) {
        ZVI_upi_pkt_device *d = ZVI_UpiPktDevice(slot_device(c, first_slot + j));
        if (d && d->serial.head.type == ZVI_DEV_FR)
            if (ZV_status s = ZVI_DeviceCommitUpiFR(chip, d, &g, zvi::upi_pkt::phy_index(*d)); ZV_ERROR_P(s))
                return s;
    }
    return ZV_OK;
}

ZV_status ZVI_UpiPktCommitPort(ZV_U32 chip, ZV_U32 port, ZV_U32 tx_span, ZV_U32 rx_span, ZV_U32 first_slot)
{
    ZVI_upi_port_record *r = port < ZVI_UPI_PORTS ? zvi::port_record<ZVI_upi_port_record>(chip, port) : nullptr;
    if (!r)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    return ZVI_DeviceCommitUpiPkt(chip, r, tx_span, rx_span, first_slot, port);
}

} // extern "C"
