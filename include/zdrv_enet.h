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


/* Statistics of an Ethernet device (ZV_DeviceStatistics): 63 running 64-bit
   totals, each two halves, high first. The chip's counters are narrow and
   wrap; every read adds what they counted since the previous read of the
   same record, so pass the same record each time (cleared before the
   first) and read at least once per wrap of the narrowest counter (16 bits).
   ZV_DeviceStatisticsReset clears the record and the chip's counters.
   Counters named mac_XX come from the MAC's counter of that offset. */
typedef struct ZV_stats_enet {
    ZV_U32 mac_00[2], mac_04[2], mac_08[2], mac_0c[2], mac_10[2], mac_14[2], mac_18[2], mac_1c[2]; /* 0-7 */
    ZV_U32 rx_packets[2];         /* 8 */
    ZV_U32 rx_err_fcs[2];
    ZV_U32 rx_multicast[2];
    ZV_U32 rx_broadcast[2];
    ZV_U32 mac_30[2], mac_34[2];  /* 12, 13 */
    ZV_U32 rx_mac_unknown[2];     /* 14 */
    ZV_U32 rx_err_alignment[2];
    ZV_U32 rx_err_length[2];
    ZV_U32 rx_err_code[2];
    ZV_U32 rx_false_carrier[2];
    ZV_U32 rx_undersize[2];
    ZV_U32 rx_oversize[2];        /* 20 */
    ZV_U32 mac_54[2];
    ZV_U32 rx_jabber[2];
    ZV_U32 rx_dropped[2];
    ZV_U32 mac_60[2];             /* 24 */
    ZV_U32 tx_packets[2];
    ZV_U32 tx_multicast[2];
    ZV_U32 tx_broadcast[2];
    ZV_U32 mac_70[2], mac_74[2], mac_78[2], mac_7c[2], mac_80[2], mac_84[2], mac_88[2], mac_8c[2], mac_90[2]; /* 28-36 */
    ZV_U32 tx_dropped[2];         /* 37 */
    ZV_U32 tx_jabber[2];
    ZV_U32 tx_err_fcs[2];
    ZV_U32 mac_a0[2];             /* 40 */
    ZV_U32 tx_oversize[2];
    ZV_U32 tx_undersize[2];
    ZV_U32 reserved_43[2];        /* not written */
    ZV_U32 rx_host_frames[2];     /* 44: the packet interface's counters */
    ZV_U32 rx_iw_frames[2];
    ZV_U32 rx_err_host_full[2];
    ZV_U32 rx_err_fbp_underrun[2];
    ZV_U32 rx_err_nonvalid_mac[2];
    ZV_U32 rx_err_mru[2];
    ZV_U32 rx_err_sdu[2];         /* 50 */
    ZV_U32 tx_err_underrun[2];
    ZV_U32 rx_err_overrun[2];
    ZV_U32 rx_packet_if_10[2];    /* 53: the tenth */
    ZV_U32 g999[3][2];            /* 54-56: a G.999 main device's receive counters */
    ZV_U32 serial_stats[6][2];    /* 57-62: the serial arbiter's device counters */
} ZV_stats_enet;

#define ZV_STATS_ENET_COUNTERS 63u

#ifdef __cplusplus
static_assert(sizeof(ZV_stats_enet) == 8 * ZV_STATS_ENET_COUNTERS, "ZV_stats_enet: 63 counters");
#endif
/* ZV_ChannelCreate of an Ethernet channel (type 22) on an Ethernet device,
   a class device or an FMU L2 shaping group of a hierarchical device; also
   the record of ZV_ChannelModify. A shaping type with bit 7 set (other than
   255) asks for CES shaping: the create clears bit 7 in this record. */
typedef struct ZV_ch_enet {
    ZV_U8 intmode;           /* interrupt mode, 0 or 1 */
    ZV_U8 iwmode;            /* 1: interworking engine; 0: host mode */
    ZV_U8 mode_bit;          /* bit 0 of the channel's mode word (host transmit ring: BD bit 29) */
    ZV_handle pq_block;      /* priority-queue block (class 10) of a non-fast transmit channel; 0: none */
    ZV_U16 pq_index;         /* the channel's index in that block */
    ZV_U8 tx_shaping_type;   /* packet or FMU shaping type; 255: none */
    void *tx_shaping_params; /* the type's parameter record */
    ZV_U16 rx_limit;         /* receive limit written into the RCPT */
    ZV_U8 tx_cwid;           /* calendar-wheel id of a shaped FTD channel */
    ZV_U8 tx_tq;             /* traffic queue / FIFO slot; below the device's transmit channels */
    ZV_U32 rx_word;          /* the receive word of the receive tables */
    ZV_U8 rx_flag;           /* the HSPI RCPT flag bit */
} ZV_ch_enet;

#define ZV_CH_ENET_SHAPING_NONE 255u
#define ZV_CH_ENET_SHAPING_CES 0x80u /* with a type other than 255: CES shaping */

/* ZV_ChannelModify command bits of an Ethernet channel. */
#define ZV_CH_ENET_MOD_INTMODE 0x40000000u /* interrupt mode */
#define ZV_CH_ENET_MOD_SHAPING 0x08000000u /* transmit shaping (type, parameters, wheel) */
#define ZV_CH_ENET_MOD_TQ 0x00000001u      /* traffic queue of an FTD channel */
#define ZV_CH_ENET_MOD_FTD_ONLY 0x8000FFFFu /* bits only a transmit channel with an FTD takes */

#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZV_port_pkt_limits) == 10, "ZV_port_pkt_limits on a 32-bit host");
static_assert(sizeof(ZV_port_enet) == 14, "ZV_port_enet on a 32-bit host");
static_assert(sizeof(ZV_device_enet) == 28, "ZV_device_enet on a 32-bit host");
static_assert(sizeof(ZV_device_enet_g999_atm) == 6, "ZV_device_enet_g999_atm on a 32-bit host");
static_assert(sizeof(ZV_device_enet_g999) == 24, "ZV_device_enet_g999 on a 32-bit host");
static_assert(sizeof(ZV_ch_enet) == 28, "ZV_ch_enet on a 32-bit host");
#endif

#ifdef __cplusplus
}
#endif

#endif
