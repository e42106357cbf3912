/*
 * High-speed POS devices of UPI ports in mode 2: create, modify and the
 * host receive of their receive channel (see zvi_upi_pkt.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/upi/zvi_upi_hspos"
#include "core/zvi_status.h"

#include <stdlib.h>
#include <string.h>

#include "core/host_io/zvi_sw_queue.h"
#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_psu.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_capability.h"
#include "core/zvi_handle.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_packet_tables.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "layer_2/packet/core/zvi_packet.h"
#include "layer_2/packet/hdlc/zvi_hdlc_channel.h"
#include "layer_2/packet/hspi/zvi_hspi.h"
#include "layer_2/packet/upi/zvi_upi_pkt.h"

namespace {

using namespace zvi::upi_pkt;

constexpr ZV_U8 kFlowModes[2] = {0, 3}; /* by the port's mixed shaping */
constexpr ZV_U8 kFlowFast = 2;
constexpr ZV_U32 kTxModifyBits = 3;      /* the transmit entry's statistics and option bits */
constexpr ZV_U32 kVbusBd = 15;
constexpr ZV_U32 kBusBits = 7;

ZVI_upi_pkt_device *hspos_of(ZVI_registry_resource_entry *e)
{
    ZVI_upi_pkt_device *d = e ? ZVI_UpiPktDevice(zvi::entry_record<zvi::slot::Device>(e)) : nullptr;
    return d && d->serial.head.type == ZVI_DEV_HSPOS ? d : nullptr;
}

ZVI_port_group *hspos_group(ZV_U32 chip, const ZVI_upi_pkt_device &d)
{
    ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    const ZV_U32 g = zvi::handle_index(d.serial.head.port) + ZVI_UPI_HSPOS_GROUP_FIRST;
    return groups && g < ZVI_PORT_GROUPS ? &groups[g] : nullptr;
}

/* The port's mixed-flow total (the weights of its mixed-flow devices). */
ZV_U32 *mixed_total(ZV_U32 chip, ZV_U32 port)
{
    ZVI_packet_global *p = zvi::find<zvi::slot::PacketGlobal>(chip);
    return p && port < ZVI_PKT_UPI_PORTS ? &p->hspos_mixed_weight[port] : nullptr;
}

} // namespace

extern "C" {

ZV_handle ZVI_DeviceCreateUpiHspi(ZV_handle port, ZV_U32 phy, const ZV_device_upi_hspos *c, ZVI_upi_pkt_device *d,
                                  ZVI_upi_port_record *r, ZV_U32 subtype_base, ZV_U32 type)
{
    const zvi::Site site = ZVI_SITE;
    if (type != ZVI_DEV_HSPOS)
        return zvi::raise(site, ZV_ERR_DEVICE);
    if (!c || !d || !r)
        return zvi::raise(site, ZV_ERR_CONFIG);
    const ZV_U32 chip = zvi::handle_chip(port), upi = zvi::handle_index(port);
    const bool mixed_port = r->tx.mixed_shaping != 0;
    bool mixed = true;
    for (ZV_U16 q : c->queue_params)
        mixed = mixed && q == 0;
    /* Every refusal before the record is written. */
    ZV_U32 weighs = 0;
    (void)ZVI_CapabilityRead(chip, ZVI_CAP_ENET_EXTENDED, &weighs);
    if (weighs == 1 && !mixed_port && c->mixed_weight != 0)
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (mixed != mixed_port)
        return zvi::raise(site, ZV_ERR_UPI_DEVICE_CHANNELS_WORK_ONLY_WITH_MIXED_SHAPING);

    /* 2. The configuration. */
    ZVI_serial_device &s = d->serial;
    ZVI_device_record &h = s.head;
    d->tx_param = c->tx_param;
    d->tx_bit_rate = c->tx_bit_rate;
    s.tx_stats = c->tx_statistics;
    d->tx_option = c->tx_option;
    d->tx_option_half = static_cast<ZV_U8>(c->tx_option / 2 + 1);
    d->tx_slave_address = c->tx_slave_address;
    memcpy(d->queue_params, c->queue_params, sizeof d->queue_params);
    d->rx_param = c->rx_param;
    s.rx_stats = c->rx_statistics;
    s.rx_option = c->rx_option;
    d->rx_value = c->rx_value;
    d->rx_slave_address = c->rx_slave_address;
    d->rx_table = c->rx_table;
    d->tx_table = c->tx_table;
    d->sw_rate = c->sw_rate_mode != 1 ? 1 : 0;
    s.hspos.rx_stats_option = c->rx_statistics;
    /* 3-4. The flow mode. */
    ZV_U32 hspi = 0;
    (void)ZVI_CapabilityRead(chip, ZVI_CAP_UPI_HSPI, &hspi);
    h.flow_mode = kFlowModes[mixed_port ? 1 : 0];
    if (hspi != 0 && h.flow_mode == 0)
        h.flow_mode = kFlowFast;
    /* A hierarchical (mixed-flow) device's channels over software-mode
       groups run on its software transmit queues, one per queue parameter
       of its configuration. */
    h.sw_tq_count = h.flow_mode == 3 ? static_cast<ZV_U16>(sizeof c->queue_params / sizeof c->queue_params[0]) : 0;
    /* 5. Mixed flow: the scheduler's SDU and the port's weight. */
    d->mixed_flow = mixed ? 1 : 0;
    ZV_U32 *total = nullptr;
    if (mixed) {
        d->mixed_max_sdu = c->mixed_max_sdu;
        if (ZV_status st = ZVI_PsuMaxSduRegister(chip, c->mixed_max_sdu); ZV_ERROR_P(st))
            return st;
        if (weighs == 1) {
            total = mixed_total(chip, upi);
            d->mixed_weight = c->mixed_weight;
            if (total)
                *total += c->mixed_weight;
        }
    }
    const auto take_weight_back = [&] {
        if (total)
            *total -= d->mixed_weight;
        d->mixed_weight = 0;
    };
    /* 6. */
    h.type = ZVI_DEV_HSPOS;
    h.port = port;
    h.phy = phy;
    s.rx_channel = s.tx_channel = ZVI_SERIAL_NO_CHANNEL;
    s.port_width = 32;
    d->port_byte = r->tq_fast;
    h.queue_mode = r->tq_fast;
    d->tq_mode_byte = r->head.tq_mode;
    h.rate_limit_high = d->tx_param;
    h.rate_limit_low = d->tx_bit_rate;
    /* 7. */
    if (ZV_status st = zvi::module_call<&ZVI_service_ops::upi_reg_config>(
            zvi::unconfigured(site, "ZVI_UpiRegConfig", ZV_ERR_PORT), chip, upi, phy, 0u, c->tx_bit_rate, c->rx_param,
            ZV_U32{c->tx_slave_address}, ZV_U32{c->rx_slave_address});
        ZV_ERROR_P(st)) {
        take_weight_back();
        return st;
    }
    if ((d->tx_param != 0 || d->tx_bit_rate != 0) && !r->tx.slave && r->tx.highest_phy < phy)
        r->tx.highest_phy = static_cast<ZV_U16>(phy);
    const ZV_handle handle =
        zvi::handle_make(ZVI_HANDLE_DEVICE, upi + subtype_base, chip, ZVI_DEVICE_FIRST + ZVI_UPI_PHYS * upi + phy);
    h.handle = handle;
    /* 8. */
    if (mixed) {
        const ZV_U32 kind = r->tx.multi_phy ? ZVI_UPI_HSPOS_MIXED_KIND_MULTI : ZVI_UPI_HSPOS_MIXED_KIND;
        ZVI_fmu_device *previous = h.fmu;
        if (ZV_status st = ZVI_HwMixedFlowDeviceCreate(handle, kind); ZV_ERROR_P(st)) {
            ZVI_HwFlowDeviceUndo(chip, &h, previous);
            take_weight_back();
            return st;
        }
    }
    return handle;
}

void ZVI_UpiHsposDevicesRelease(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return;
    /* Every packet device of a UPI port in transmit-queue fast mode holds
       one: the POS and Frame Relay devices' from the FIFO allocation of the
       commit, the high-speed POS devices' from their create. */
    for (ZV_U32 k = ZVI_DEVICE_FIRST; k < ZVI_DEVICE_FIRST + ZVI_UPI_PORTS * ZVI_UPI_PHYS; k++) {
        ZVI_registry_resource_entry &e = c.entry(k);
        ZVI_upi_pkt_device *d = ZVI_UpiPktDevice(zvi::entry_record<zvi::slot::Device>(&e));
        if (!d || !(e.state & ZVI_DEVICE_STATE_RECORD) || !d->serial.head.fmu)
            continue;
        free(d->serial.head.fmu);
        d->serial.head.fmu = nullptr;
    }
    /* The read positions of the ports' software receive queues (the packet groups share them). */
    ZVI_port_group *groups = c.find<zvi::slot::PortGroup>();
    for (ZV_U32 n = 0; groups && n < ZVI_UPI_PORTS; n++) {
        ZVI_port_group &hs = groups[n + ZVI_UPI_HSPOS_GROUP_FIRST], &pkt = groups[n + ZVI_UPI_PKT_GROUP_FIRST];
        if (hs.sw_anchors == 0)
            continue;
        if (pkt.sw_anchors == hs.sw_anchors)
            pkt.sw_anchors = 0;
        free(reinterpret_cast<void *>(hs.sw_anchors));
        hs.sw_anchors = 0;
    }
}

ZV_status ZVI_DeviceModifyUpiHsPOS(ZV_U32 chip, ZVI_registry_resource_entry *entry, ZV_U32 mask,
                                   const ZV_device_upi_hspos *c)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_upi_pkt_device *d = hspos_of(entry);
    if (!d)
        return zvi::raise(site, ZV_ERR_DEVICE);
    if (mask & ZV_UPI_HSPOS_MOD_REFUSED)
        return zvi::raise(site, ZV_ERR_UNIMPLEMENTED);
    if (mask != 0 && !c)
        return zvi::raise(site, ZV_ERR_CONFIG);
    /* The transmit bits are written into the PHY's transmit entry (the
       HSPI's, or the serial arbiter's transmit word under the L2PI), which
       the system commit makes: before it they are refused before any field
       is stored. */
    if ((mask & (ZV_UPI_HSPOS_MOD_TX_STATISTICS | ZV_UPI_HSPOS_MOD_TX_OPTION)) &&
        !ZVI_RegistryGlobalLockAfterSysCommit())
        return zvi::raise(site, ZV_ERR_INCORRECT_REGISTRY_STATE);
    ZVI_serial_device &s = d->serial;
    const ZVI_port_group *g = hspos_group(chip, *d);
    const ZV_U32 phy = phy_index(*d);
    if (mask & (ZV_UPI_HSPOS_MOD_TX_STATISTICS | ZV_UPI_HSPOS_MOD_TX_OPTION)) {
        if (mask & ZV_UPI_HSPOS_MOD_TX_STATISTICS)
            s.tx_stats = c->tx_statistics;
        if (mask & ZV_UPI_HSPOS_MOD_TX_OPTION) {
            d->tx_option = c->tx_option;
            d->tx_option_half = static_cast<ZV_U8>(c->tx_option / 2 + 1);
        }
        const uintptr_t e = g ? zvi::table_entry(g->hspi_tcpt, phy, ZVI_HSPI_TCPT_BYTES) : 0;
        if (e || ZVI_L2piUsed(chip))
            /* The statistics bit takes the configuration's, also with the option bit alone. */
            if (ZV_status st = ZVI_HspiDeviceTxModify(e, &s.head, kTxModifyBits, c->tx_statistics, d->tx_option, 0);
                ZV_ERROR_P(st))
                return st;
    }
    if (mask & (ZV_UPI_HSPOS_MOD_RX_STATISTICS | ZV_UPI_HSPOS_MOD_RX_OPTION)) {
        if (mask & ZV_UPI_HSPOS_MOD_RX_STATISTICS) {
            s.rx_stats = c->rx_statistics;
            s.hspos.rx_stats_option = c->rx_statistics;
        }
        if (mask & ZV_UPI_HSPOS_MOD_RX_OPTION)
            s.rx_option = c->rx_option;
        using zvi::hspi::RcptWord20;
        if (const uintptr_t e = g ? zvi::table_entry(g->hspi_rcpt, phy, ZVI_HSPI_RCPT_BYTES) : 0) {
            RcptWord20::stats.update(e, s.rx_stats & 1u);
            RcptWord20::option.update(e, s.rx_option & 1u);
        }
    }
    return ZV_OK;
}

ZV_status ZVI_HsposInfoByChannelGet(ZV_handle channel, ZV_data_unit *du, ZV_handle qnode, ZVI_channel_record *record)
{
    const zvi::Site site = ZVI_SITE;
    if (!record)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZVI_upi_pkt_device *d = ZVI_UpiPktDevice(ZVI_DeviceRecordGet(record->device));
    if (!d || d->serial.head.type != ZVI_DEV_HSPOS)
        return zvi::raise(site, ZV_ERR_DEVICE);
    const ZV_U32 chip = zvi::handle_chip(channel);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    const ZVI_port_group *g = hspos_group(chip, *d);
    if (!map || !g)
        return zvi::raise(site, ZV_ERR_ZDRV);
    /* The PHY's entry of the group's receive queue and its read position:
       with the L2PI the channel's own, else the group's word of the PHY. */
    const ZV_U32 phy = phy_index(*d);
    ZV_U32 base = 0, *position = nullptr;
    if (ZVI_L2piUsed(chip)) {
        if (g->l2pi_host_queue.bus != 0 && phy < g->l2pi_host_queue.entries)
            base = g->l2pi_host_queue.bus;
        position = &ZVI_HdlcChannelContext(record)->descriptor;
    } else if (g->sw_queue != 0 && g->sw_anchors != 0 && phy < g->hspi_rcpt.entries) {
        base = g->sw_queue;
        position = reinterpret_cast<ZV_U32 *>(g->sw_anchors) + phy;
    }
    if (base == 0)
        return zvi::raise(site, ZV_ERR_PHY);
    return ZVI_SwQueueHostReceive(chip, map, kVbusBd, (base & ~kBusBits) + phy * ZVI_SW_QUEUE_ENTRY_BYTES,
                                  static_cast<ZV_U8>(base & kBusBits), position, du, qnode);
}

} // extern "C"
