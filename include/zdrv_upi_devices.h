/*
 * Packet devices on UTOPIA/POS-PHY (UPI) ports: the configuration records
 * ZV_DeviceCreate and ZV_DeviceModify take for POS (HDLC, type 1), Frame
 * Relay (type 9) and high-speed POS (type 4) devices, their modify bits, the
 * Frame Relay device's statistics record and the rate-limit feature record
 * (ZV_FeatureInit type 25). One device per PHY: POS and Frame Relay devices
 * on a port of mode 1 (or 5), high-speed POS devices on a port of mode 2.
 * The records are read during the call and not kept.
 */
#ifndef ZDRV_UPI_DEVICES_H
#define ZDRV_UPI_DEVICES_H

#include "zdrv_line_stats.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A POS (HDLC) device, type 1. tx_param or tx_bit_rate non-zero: the PHY transmits. */
typedef struct ZV_device_upi_pos {
    ZV_U32 tx_param;
    ZV_U32 tx_bit_rate;       /* the rate of the device's rate limit */
    ZV_U8 tx_slave_address;   /* on a slave transmit side */
    ZV_U8 tx_statistics;      /* 1: keep transmit statistics */
    ZV_U16 tx_max_sdu;        /* registered with the packet scheduler in flow mode 1 */
    ZV_U32 rx_param;
    ZV_U8 rx_slave_address;   /* on a slave receive side */
    ZV_U8 rx_statistics;      /* 1: keep receive statistics */
    ZV_U8 flow_mode;          /* 0 single flow, 1 multi-flow */
    ZV_U16 rx_table_value_1;  /* the PHY's receive entry, halfword 28 (the other two only while it is not 0) */
    ZV_U16 rx_table_value_2;  /* halfword 30 */
    ZV_U16 rx_table_value_3;  /* halfword 32 */
    ZV_U8 tq_types[4];        /* transmit-queue types of a transmitting multi-flow device */
    ZV_U8 hdlc_option;
} ZV_device_upi_pos;

/* ZV_DeviceModify bits of a POS device. */
#define ZV_UPI_POS_MOD_TX_STATISTICS 0x0008u
#define ZV_UPI_POS_MOD_RX_STATISTICS 0x0080u /* with it 0x200, 0x400, 0x800: the receive table values */
#define ZV_UPI_POS_MOD_RX_VALUE_1 0x0200u
#define ZV_UPI_POS_MOD_RX_VALUE_2 0x0400u
#define ZV_UPI_POS_MOD_RX_VALUE_3 0x0800u
#define ZV_UPI_POS_MOD_TX_RATE 0x1000u
#define ZV_UPI_POS_MOD_REFUSED 0x0155u       /* 0x001, 0x004, 0x010, 0x040, 0x100: not offered */

/* A Frame Relay device, type 9 (always multi-flow). */
typedef struct ZV_device_upi_fr {
    ZV_U32 tx_param;
    ZV_U32 tx_bit_rate;
    ZV_U8 tx_slave_address;
    ZV_U8 tx_statistics;
    ZV_U16 tx_max_sdu;
    ZV_U32 rx_param;
    ZV_U8 rx_slave_address;
    ZV_U8 fr_option;
    ZV_U8 rx_statistics;
    ZV_U8 operation_mode;     /* 0 */
    ZV_U8 header_type;        /* 0 or 1 */
    ZV_U8 lookup_mode;        /* DLCI lookup: 0 direct table, 1 the port's DLCI hash, 2 none */
    ZV_U16 n_dlci;            /* direct table: its DLCIs (not 0) */
    ZV_U16 dlci_base;         /* direct table: its first DLCI */
    ZV_U16 rx_max_sdu;        /* at most 16,320 */
    ZV_handle rx_queue;       /* receive queue node (Frame Relay host or interworking node) */
    ZV_U8 tq_types[4];
    ZV_U8 crc_type;           /* 0 or 1; read at create on ports of modes 8, 15, 18 */
} ZV_device_upi_fr;

/* ZV_DeviceModify bits of a Frame Relay device (bits above 0xFFFF need it disabled). */
#define ZV_UPI_FR_MOD_TQ_TYPES 0x00000001u
#define ZV_UPI_FR_MOD_TX_STATISTICS 0x00000002u
#define ZV_UPI_FR_MOD_TX_MAX_SDU 0x00000004u
#define ZV_UPI_FR_MOD_FR_OPTION 0x00010000u
#define ZV_UPI_FR_MOD_RX_STATISTICS 0x00020000u
#define ZV_UPI_FR_MOD_OPERATION_MODE 0x00040000u
#define ZV_UPI_FR_MOD_HEADER_TYPE 0x00080000u
#define ZV_UPI_FR_MOD_LOOKUP_MODE 0x00100000u
#define ZV_UPI_FR_MOD_N_DLCI 0x00200000u
#define ZV_UPI_FR_MOD_DLCI_BASE 0x00400000u
#define ZV_UPI_FR_MOD_RX_MAX_SDU 0x00800000u
#define ZV_UPI_FR_MOD_RX_QUEUE 0x01000000u
#define ZV_UPI_FR_MOD_CRC_TYPE 0x02000000u

#define ZV_UPI_FR_MAX_SDU 16320u

/* A high-speed POS device, type 4, on a port of mode 2. */
typedef struct ZV_device_upi_hspos {
    ZV_U32 tx_param;
    ZV_U32 tx_bit_rate;
    ZV_U8 tx_statistics;
    ZV_U8 tx_option;          /* its low bit: the transmit entry's option bit */
    ZV_U8 tx_slave_address;
    ZV_U16 queue_params[8];   /* all zero: a mixed-flow device (the port in mixed shaping) */
    ZV_U32 rx_param;
    ZV_U8 rx_statistics;
    ZV_U8 rx_option;
    ZV_U16 rx_value;
    ZV_U8 rx_slave_address;
    void *rx_table;
    void *tx_table;
    ZV_U8 sw_rate_mode;
    ZV_U16 mixed_max_sdu;     /* mixed flow: registered with the packet scheduler */
    ZV_U16 mixed_weight;      /* mixed flow on chips that weigh the port's devices */
} ZV_device_upi_hspos;

/* ZV_DeviceModify bits of a high-speed POS device. */
#define ZV_UPI_HSPOS_MOD_TX_STATISTICS 0x0002u
#define ZV_UPI_HSPOS_MOD_TX_OPTION 0x0004u
#define ZV_UPI_HSPOS_MOD_RX_STATISTICS 0x0040u
#define ZV_UPI_HSPOS_MOD_RX_OPTION 0x0080u
#define ZV_UPI_HSPOS_MOD_REFUSED 0x0339u     /* 0x001, 0x008, 0x010, 0x020, 0x100, 0x200: not offered */

/* The statistics of a Frame Relay device on a UPI port (64-bit, high half first). */
typedef struct ZV_stats_pos_fr {
    ZV_U32 rx_count[17][2];   /* the firmware's receive counters 1-17 */
    ZV_U32 rx_status_word;    /* copied, not added */
    ZV_U32 tx_count[8][2];    /* the firmware's transmit counters 1-8 */
    ZV_U32 serial_stats[ZV_STATS_SERIAL_COUNTERS][2];
} ZV_stats_pos_fr;

/* ZV_FeatureInit type 25 on a UPI HDLC (or ATM) device: the device's
   software rate limit. */
typedef struct ZV_feature_sw_phy_rate_limit {
    ZV_U8 enable;             /* 1: limit to the device's tx_bit_rate; 0: no limit */
    ZV_U8 class_value;        /* enhanced QoS: the priority byte; with second_rate the second shaping */
    ZV_U32 second_rate;
} ZV_feature_sw_phy_rate_limit;

#ifdef __cplusplus
}
static_assert(sizeof(ZV_stats_pos_fr) == 25 * 8 + 4 + 6 * 8, "ZV_stats_pos_fr");
#endif

#endif
