/*
 * What the UPI port code asks of the rest of the UPI module: the devices on
 * its ports (ATM devices, POS, Frame Relay and high-speed POS devices, the
 * per-PHY devices) and the ZMUX port. That code fills ZVI_UpiDeviceOps, the
 * one record the port code reads; each empty slot gives the answer its
 * comment states.
 */
#ifndef ZVI_UPI_DEVICES_H
#define ZVI_UPI_DEVICES_H

#include "hardware/zelvane3/zvi_hw_upi.h"
#include "zdrv_upi.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_device_record;
struct ZVI_registry_resource_entry;

typedef struct ZVI_upi_device_ops {
    /* the UPI hardware part of a device's record; empty: NULL (no transmit-queue FIFOs of its own,
       serial words 0) */
    ZVI_upi_device_part *(*part)(struct ZVI_device_record *device);
    /* ZVI_PortCreateUpi, ZMUX modes: the chip's ZMUX port over the extension copy, and its removal when
       the create fails later; empty: ZV_OK / nothing (no ZMUX record is kept) */
    ZV_status (*zmux_port_create)(ZV_U32 chip, ZV_U32 port, ZV_port_upi_zmux_ext *copy);
    void (*zmux_port_remove)(ZV_U32 chip, ZV_U32 port);
    /* ZVI_PortCommitUpi: the per-PHY port commit of modes 11, 13, 14; empty: ZV_OK */
    ZV_status (*per_phy_port_commit)(ZV_U32 chip, ZV_U32 port, ZVI_upi_port_record *record);
    /* ZVI_DeviceCommitUpi: the ATM hardware of an ATM port's devices (its four polling rates), the ATM firmware tables of a port with
       ATM devices (Rx span, first device slot), the packet devices (Tx span, Rx span, first slot); empty: ZV_OK */
    ZV_status (*atm_hw_commit)(ZV_U32 chip, ZV_U32 port, ZVI_upi_port_record *record, const ZV_U32 *rates);
    ZV_status (*atm_fw_commit)(ZV_U32 chip, ZV_U32 port, ZV_U32 rx_span, ZV_U32 first_slot);
    ZV_status (*pkt_commit)(ZV_U32 chip, ZV_U32 port, ZV_U32 tx_span, ZV_U32 rx_span, ZV_U32 first_slot);
    /* 1 for a Frame Relay device with range lookup; empty: 0 */
    ZV_U32 (*fr_range_lookup)(const struct ZVI_device_record *device);
    /* ZVI_PortEnableUpi, per device in the span: receive, modes 0 and 6: its VC routing-table check;
       transmit, modes 0, 6, 10: its enable or transmit set-up; modes 1 and 5: the transmit-channel check
       and the enable of an HDLC device (ZV_ERR_HDLC_TX_CHANNEL_UNINITIALIZED); empty: ZV_OK */
    ZV_status (*atm_route_check)(ZV_U32 chip, ZV_U32 port, struct ZVI_device_record *device);
    ZV_status (*atm_tx_enable)(ZV_U32 chip, ZV_U32 port, struct ZVI_device_record *device);
    ZV_status (*pos_tx_enable)(ZV_U32 chip, ZV_U32 port, struct ZVI_device_record *device);
    /* ZVI_DeviceEnableUpi / ZVI_DeviceDisableUpi: a ZMUX device, the per-PHY devices of mode 11 (ATM/IMA)
       and of modes 13, 14 (POS/ATM) (enable 1, disable 0); empty: ZV_OK */
    ZV_status (*zmux_device_switch)(ZV_U32 chip, struct ZVI_device_record *device, ZV_U32 enable);
    ZV_status (*per_phy_atm_ima_switch)(ZV_U32 chip, struct ZVI_registry_resource_entry *slot, ZV_U32 direction,
                                        ZV_U32 enable);
    ZV_status (*per_phy_pos_atm_switch)(ZV_U32 chip, struct ZVI_registry_resource_entry *slot, ZV_U32 direction,
                                        ZV_U32 enable);
    /* ZVI_AtmDevice and ZVI_PktDevice on ports of modes 11, 13 and 14: the ATM and the packet part of a
       per-PHY device; empty: NULL (no per-PHY device exists) */
    struct ZVI_device_record *(*per_phy_atm)(struct ZVI_device_record *device);
    struct ZVI_device_record *(*per_phy_pkt)(struct ZVI_device_record *device);
} ZVI_upi_device_ops;

/* The record the UPI device code fills. */
extern const ZVI_upi_device_ops ZVI_UpiDeviceOps;

#ifdef __cplusplus
}
#endif

#endif
