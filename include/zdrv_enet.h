/*
 * Ethernet ports and devices: the configuration records ZV_PortCreate takes
 * for identifiers 20-37 and ZV_DeviceCreate takes for device types 3
 * (Ethernet) and 16 (G.999) on those ports.
 *
 * Ports 20-35 are the sixteen MAC ports (two per MAC block: the even
 * identifier is group 0 with PHYs 0-3, the odd one group 1 with PHYs 4-11);
 * 36 and 37 are the 10-gigabit ports. An Ethernet port runs in flow mode 2
 * (fast) or 3 (hierarchical); its first packet limit is the budget of
 * transmit channels its devices share.
 */
#ifndef ZDRV_ENET_H
#define ZDRV_ENET_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The packet limits of a port, copied into the port's limit entry at create:
   transmit channels, receive channels, the size and the count of the
   priority blocks, and the number of PHYs. */
typedef struct ZV_port_pkt_limits {
    ZV_U16 max_tx_channels;
    ZV_U16 max_rx_channels;
    ZV_U16 pq_block_size;
    ZV_U16 num_pq_blocks;
    ZV_U16 max_phys;
} ZV_port_pkt_limits;

/* Flow byte: bits 0-4 and 6 the flow mode (2 fast, 3 hierarchical). */
#define ZV_ENET_FLOWMODE_FAST 2
#define ZV_ENET_FLOWMODE_HIERARCHICAL 3
#define ZV_ENET_FLOWMODE_MASK 0x5F
#define ZV_ENET_FLOW_CES_SHAPING 0x20 /* CES shaping (firmware feature 126) */
#define ZV_ENET_FLOW_DPS_172 0x80     /* the port's feature-172 flag (firmware feature 172) */

/* Interface byte: bits 0-6 the MAC interface mode, bit 7 the interface option. */
#define ZV_ENET_INTERFACE_MODE_MASK 0x7F
#define ZV_ENET_INTERFACE_OPTION 0x80

/* Port modify command bits. */
#define ZV_ENET_PORT_MODIFY_INTERFACE_MODE 0x2

typedef struct ZV_port_enet {
    ZV_port_pkt_limits pkt_limits;
    ZV_U8 flowmode;        /* flow byte, above */
    ZV_U8 interface_mode;  /* interface byte, above */
    ZV_U8 iw_bkgnd;        /* 1: the port needs the interworking background task */
} ZV_port_enet;

/* Operating speed byte of interface modes 1 and 7. */
#define ZV_ENET_SPEED_10 1
#define ZV_ENET_SPEED_100 2
#define ZV_ENET_SPEED_1000 3
#define ZV_ENET_SPEED_DEFAULT 255 /* 1000 Mb/s where the speed matters */

struct ZV_device_enet_ex;
struct ZV_device_enet_g999_ex;

typedef struct ZV_device_enet {
    ZV_U16 tx_channels;      /* transmit channels of the device */
    ZV_U16 max_sdu;          /* largest transmit frame in bytes */
    ZV_U8 operating_speed;   /* modes 1 and 7 only, above */
    ZV_U8 mac_addr[6];       /* station address, first byte first */
    ZV_U32 max_tx_rate_high; /* maximum transmit bit rate, b/s; both words all ones: no limit */
    ZV_U32 max_tx_rate_low;
    ZV_U8 mac_option;        /* bits 8 and up of the PHY's MAC configuration */
    struct ZV_device_enet_ex *extended; /* NULL at create; used by the modify */
} ZV_device_enet;

/* ATM part of a G.999 device that also carries ATM. */
typedef struct ZV_device_enet_g999_atm {
    ZV_U16 tx_channels;
    ZV_U16 rx_channels;
    ZV_U8 byte0;
    ZV_U8 byte1;
} ZV_device_enet_g999_atm;

#define ZV_ENET_G999_ATM 0x1 /* flags: the device also carries ATM */

typedef struct ZV_device_enet_g999 {
    ZV_U32 flags;            /* ZV_ENET_G999_ATM */
    ZV_U16 rx_channels;      /* at most the port's second packet limit */
    ZV_U16 g999_param;       /* 64-448 */
    ZV_U32 pce_interface;    /* read by the modify only */
    ZV_U8 mac_option;
    struct ZV_device_enet_g999_ex *extended; /* NULL at create */
    ZV_device_enet_g999_atm *atm;            /* needed with ZV_ENET_G999_ATM */
} ZV_device_enet_g999;

#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZV_port_pkt_limits) == 10, "ZV_port_pkt_limits on a 32-bit host");
static_assert(sizeof(ZV_port_enet) == 14, "ZV_port_enet on a 32-bit host");
static_assert(sizeof(ZV_device_enet) == 28, "ZV_device_enet on a 32-bit host");
static_assert(sizeof(ZV_device_enet_g999_atm) == 6, "ZV_device_enet_g999_atm on a 32-bit host");
static_assert(sizeof(ZV_device_enet_g999) == 24, "ZV_device_enet_g999 on a 32-bit host");
#endif

#ifdef __cplusplus
}
#endif

#endif
