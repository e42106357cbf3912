/*
 * Ethernet and XGI ports as the serial arbiter sees them at system commit:
 * the port record's head, the device numbering, the interface-mode classes
 * and the device summary that sizes the transmit agents.
 *
 * Ports 20-35 are Ethernet, 36-37 XGI; port p is resource entry p. Device
 * number d is resource entry d + 1307; Ethernet port p numbers its devices
 * p - 20, p - 20 + 16, ... below 128; XGI port p has the one device p + 92.
 *
 * Mode classes of a plain port by interface mode:
 *   class 0: 0, 1, 4, 5, 6   class 1: 2, 3, 7, 8, 9, 12, 14, 15, 16   class 2: 13
 *   class 3: any other mode, a multi-class port, or a port not created
 *
 * So far only what the chip core reads is declared; the Ethernet module
 * completes the record.
 */
#ifndef ZVI_ENET_SA_H
#define ZVI_ENET_SA_H

#include "core/zvi_device.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_ENET_PORT_FIRST 20u
#define ZVI_ENET_PORT_LAST 35u
#define ZVI_XGI_PORT_FIRST 36u
#define ZVI_XGI_PORT_LAST 37u
#define ZVI_ENET_DEVICE_ENTRY_FIRST 1307u
#define ZVI_ENET_MODE_CLASS_NONE 3u
#define ZVI_ENET_CLASSES_NOT_CREATED 0xFFFFu
#define ZVI_ENET_LISTED_MODES 0x1D3CDu /* modes 0, 2, 3, 6, 7, 8, 9, 12, 14, 15, 16 */

typedef struct ZVI_enet_port_record {
    ZV_U32 interface_mode;
    ZV_U8 mode_byte;     /* the byte that selects the receive TRS limit */
    ZV_U32 multi_class;  /* 1: the port carries multi-class devices */
} ZVI_enet_port_record;

/* The Ethernet device summary (cleared by the caller). */
typedef struct ZVI_enet_devs_summary {
    ZV_U32 class_ports[3];   /* plain Ethernet ports of mode class 0, 1, 2 */
    ZV_U32 xgi_multi_class;  /* multi-class XGI ports */
    ZV_U32 xgi_plain;        /* plain XGI ports */
    ZV_U32 devices[16];      /* plain Ethernet port 20 + i: devices in use */
    ZV_U32 mode_class[16];   /* Ethernet port 20 + i: 0-2, or ZVI_ENET_MODE_CLASS_NONE */
    ZV_U32 classes[18];      /* port 20 + i: classes; 0 plain, 0xFFFF Ethernet port not created */
    ZV_U32 intsw_classes;    /* internal-switch class devices of the chip */
} ZVI_enet_devs_summary;

/* 1 and the outputs (any may be NULL) when the port exists; 0 otherwise. */
ZV_U32 ZVI_EnetPortModeGet(ZV_U32 chip, ZV_U32 port, ZV_U32 *listed, ZV_U32 *mode13, ZV_U32 *mode, ZV_U32 *byte);
/* Mode class of an interface mode (0-2, or 3). */
ZV_U32 ZVI_EnetModeClass(ZV_U32 mode);
void ZVI_EnetDevsNum(ZV_U32 chip, ZVI_enet_devs_summary *summary);
/* Class devices present from the first to the last class of the port's
   multi-class block; 0 without a block. */
ZV_status ZVI_EnetMultiClassPortClassCounterGet(ZV_U32 chip, ZV_U32 port, ZV_U32 *count);

ZV_U32 ZVI_HwEnetDeviceFirst(ZV_U32 port);
ZV_U32 ZVI_HwEnetDeviceOffset(ZV_U32 port);
ZV_U32 ZVI_HwEnetMaxDeviceNumber(ZV_U32 port);
/* block = (port - 20) / 2; returns 0. */
ZV_U32 ZVI_HwZelwireNumGet(ZV_U32 chip, ZV_U32 port, ZV_U32 *block);
/* The device's port has interface mode 13 or 17, is not multi-class, and
   the device is not excluded from the PB path. */
ZV_boolean ZVI_HwL2piUsesPB(ZV_U32 chip, const ZVI_device_record *device);

/* The port record of an existing Ethernet/XGI port, else NULL. */
ZVI_enet_port_record *ZVI_EnetPortRecord(ZV_U32 chip, ZV_U32 port);

#ifdef __cplusplus
}
#endif

#endif
