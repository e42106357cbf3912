/*
 * The UPI module's operations (see zvi_upi_module.h and zvi_upi.h).
 */
#define ZVI_SOURCE "../sources/layer_1/upi/zvi_upi"
#include "core/zvi_status.h"

#include "layer_1/upi/zvi_upi_module.h"

#include "core/zvi_device.h"
#include "core/zvi_family.h"
#include "core/zvi_registry_slots.h"

#include "layer_1/upi/zvi_upi.h"
#include "layer_1/upi/zvi_upi_zmux.h"

namespace {

/* What the interworking's FIFO allocation asks of a port's layer-2
   background work list: a port that asks for background work with a list
   of no entries asks for none. */
ZV_U32 l2_bkgnd(ZV_U32 chip, ZV_U32 port, ZV_U32 *entries)
{
    const ZVI_upi_port_record *r = ZVI_UpiPortRecord(chip, port);
    if (r == nullptr || r->iw_bkgnd != 1 || r->l2_bkgnd_entries == 0)
        return 0;
    *entries = r->l2_bkgnd_entries;
    return 1;
}

void l2_bkgnd_first(ZV_U32 chip, ZV_U32 port, uintptr_t first)
{
    if (ZVI_upi_port_record *r = ZVI_UpiPortRecord(chip, port))
        r->l2_bkgnd_first = first;
}

ZV_U8 port_mode(ZV_U32 chip, ZV_U32 port)
{
    const ZVI_upi_port_record *r = ZVI_UpiPortRecord(chip, port);
    return r ? r->mode : 0;
}

ZV_U8 port_fbp(ZV_U32 chip, ZV_U32 port)
{
    const ZVI_upi_port_record *r = ZVI_UpiPortRecord(chip, port);
    return r ? r->fbp : 0;
}

ZV_U8 port_extension(ZV_U32 chip, ZV_U32 port)
{
    const ZVI_upi_port_record *r = ZVI_UpiPortRecord(chip, port);
    return r ? r->iw_bkgnd : 0;
}

/* A high-speed POS port with mixed shaping carries a second layer-2 protocol. */
ZV_U32 secondary_l2(ZV_U32 chip, ZV_U32 port)
{
    const ZVI_upi_port_record *r = ZVI_UpiPortRecord(chip, port);
    return r && r->mode == 2 && r->tx.mixed_shaping ? 1 : 0;
}

ZV_handle port_create(ZV_U32 chip, ZV_U32 port, void *config, ZVI_registry_resource_entry *entry)
{
    return ZVI_PortCreateUpi(chip, port, static_cast<const ZV_port_upi *>(config), entry);
}

ZV_status reg_config(ZV_U32 chip, ZV_U32 port, ZV_U32 phy, ZV_U32 flag, ZV_U32 tx, ZV_U32 rx, ZV_U32 tx_slave,
                     ZV_U32 rx_slave)
{
    ZVI_upi_port_record *r = ZVI_UpiPortRecord(chip, port);
    if (r == nullptr)
        return ZVI_ERROR(ZV_ERR_PORT);
    return ZVI_UpiRegConfig(phy, flag, r, tx, rx, tx_slave, rx_slave);
}

ZV_status device_switch_service(ZV_U32 chip, ZVI_registry_resource_entry *slot, ZV_U32 direction, ZV_U32 enable)
{
    return enable ? ZVI_DeviceEnableUpi(chip, slot, direction) : ZVI_DeviceDisableUpi(chip, slot, direction);
}

ZV_status upi_tq_fifo(ZVI_alloc_context *a) { return ZVI_FifoAllocUpiTq(a->chip, a->resources, a->memory); }
ZV_status hspi_tq_fifo(ZVI_alloc_context *a) { return ZVI_FifoAllocHspiTq(a->chip, a->free_fifos); }

const ZVI_port_family kPortFamily = {
    .name = "UPI",
    .port_kinds = ZVI_PORT_KIND_BIT(ZVI_PORT_KIND_UPI),
    .create = port_create,
    .alloc = nullptr,
    .commit = ZVI_PortCommitUpi,
    .commit_after_systems = ZVI_ZmuxCommit,
    .enable = ZVI_PortEnableUpi,
    .disable = ZVI_PortDisableUpi,
    .discard_short_frame = nullptr,
    .packet_phys = ZVI_UpiPacketPhys,
};

/* The devices of UPI ports commit port by port, with the port's state
   machines and registers after them (ZVI_DeviceCommitUpi), at the UPI stage
   of the device commit. The families that create the devices are the UPI
   ATM and packet device families. */
const ZVI_device_family kDeviceCommit = {
    .name = "UPI ports' devices",
    .port_kinds = 0,
    .types = 0,
    .handle_class = 0,
    .subtype_first = 0,
    .subtype_last = 0,
    .commit_stage = ZVI_DEVICE_COMMIT_UPI,
    .record_size = 0,
    .create = nullptr,
    .alloc = nullptr,
    .commit = ZVI_DeviceCommitUpi,
    .enable = nullptr,
    .disable = nullptr,
    .modify = nullptr,
    .remove = nullptr,
    .statistics = nullptr,
    .statistics_reset = nullptr,
    .flush = nullptr,
    .count = nullptr,
    .display = nullptr,
    .channel_create = nullptr,
    .channel_allocate = nullptr,
    .rate_limit = nullptr,
    .phy = nullptr,
    .record_of = nullptr,
};

const ZVI_port_family *const kPortFamilies[] = {&kPortFamily, nullptr};
const ZVI_device_family *const kDeviceFamilies[] = {&kDeviceCommit, nullptr};

} // namespace

extern "C" {

extern const ZVI_module_ops ZVI_UpiModule = zvi::module_record("upi", [](ZVI_module_ops &m) {
    m.families.ports = kPortFamilies;
    m.families.devices = kDeviceFamilies;
    m.sa.port = ZVI_UpiPortParams;
    m.alloc.upi_tq_fifo = upi_tq_fifo;
    m.alloc.hspi_tq_fifo = hspi_tq_fifo;
    m.services.upi_port_mode = port_mode;
    m.services.upi_port_fbp_flag = port_fbp;
    m.services.upi_port_extension = port_extension;
    m.services.upi_l2_bkgnd = l2_bkgnd;
    m.services.upi_l2_bkgnd_first = l2_bkgnd_first;
    m.channel_services.upi_secondary_l2 = secondary_l2;
    m.release.chip_records = ZVI_UpiPortsRelease;
    m.services.upi_reg_config = reg_config;
    m.services.upi_device_switch = device_switch_service;
    m.commit.zmux = ZVI_DeviceCommitZmux;
    m.features.zmux_peripheral = ZVI_ZmuxPeripheralInit;
    m.services.zmux_link_entry = ZVI_ZmuxMfrLinkEntry;
    m.services.zmux_trans_entry = ZVI_ZmuxTransEntry;
    m.services.upi_ces_peripheral = ZVI_UpiCesPeripheralInit;
    m.services.upi_ces_parameters = ZVI_UpiCesParameters;
});

} // extern "C"
