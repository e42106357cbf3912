/*
 * UTOPIA/POS-PHY (UPI) ports: the configuration records ZV_PortCreate takes
 * for identifiers 0-3, and the command bits of ZV_PortModify on them.
 *
 * A UPI port runs one of 19 modes (upi_mode 0-18): ATM cells (0, 6, 9, 10),
 * POS (HDLC) packets (1), high-speed POS (2), packets (5), a ZMUX framer
 * bus (7, 8, 15, 18), per-PHY arrangements (11, 13, 14; on this chip mode 13
 * runs as an ordinary port and 11 and 14 are refused), ATM and packets (12)
 * and the security-engine packet modes (16, 17); modes 3 and 4 are refused.
 * Ports 2 and 3 take modes 0-7, 16 and 17 only.
 *
 * The transmit and receive characteristics words share one layout
 * (ZV_UPI_*); the transmit word drives the transmit registers, the receive
 * word the receive registers. A NULL extension takes its default: ATM {flags
 * 0, clock 50,000,000 Hz, twelve zero limits, header sizes 0, lookup mode
 * 1}, packet {0, rate 0, five zero limits}, interworking {0, chip index
 * 255}. The records are read during the call and not kept (the ZMUX
 * extension's four values are copied).
 */
#ifndef ZDRV_UPI_H
#define ZDRV_UPI_H

#include "zdrv_atm.h"
#include "zdrv_enet.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Characteristics bits (transmit and receive words). */
#define ZV_UPI_PRIORITY_CLASS 0x00000001u /* Tx: the port's priority class (compared between ports at commit) */
#define ZV_UPI_MULTI_PHY 0x00000002u      /* a multi-PHY bus */
#define ZV_UPI_SLAVE 0x00000004u          /* the chip is slave on this side */
#define ZV_UPI_PRT 0x00000008u            /* written inverted into TPRT / RPRT */
#define ZV_UPI_PR 0x00000010u             /* TPR / RPR; 0 with multi-CLAV */
#define ZV_UPI_FAST 0x00000020u           /* Tx: transmit-queue fast (demand) mode; Rx: parity check */
#define ZV_UPI_PARITY ZV_UPI_FAST
#define ZV_UPI_BUS_SHIFT 6                /* bits 7-6: bus width code; code 2 needs the chip's wide bus */
#define ZV_UPI_BUS_MASK 0x000000C0u
#define ZV_UPI_MCLAV 0x00000800u          /* multi-CLAV mode: the same on both sides, with a multi-PHY bus */
#define ZV_UPI_BIT12 0x00001000u          /* Tx: kept inverted in the port's record */
#define ZV_UPI_LEVEL3 0x00004000u         /* a level-3 interface (level 2 when clear) */
#define ZV_UPI_DU_1 0x00008000u           /* data-unit size code 1 */
#define ZV_UPI_DU_2 0x00010000u           /* data-unit size code 2 (bit 15 then ignored) */
#define ZV_UPI_BIT17 0x00020000u          /* bit 5 of the side's mode register */
#define ZV_UPI_MIXED_SHAPING 0x00040000u  /* Tx: mixed shaping (with fast mode and the HSPI) */

/* ZV_port_upi_atm_ext flags. */
#define ZV_UPI_ATM_CELL_FLAG 0x1u  /* copied into the lookup registers and every ATM device */
#define ZV_UPI_ATM_RICD 0x2u
#define ZV_UPI_ATM_FEATURE_201 0x4u
#define ZV_UPI_ATM_BONDING 0x80u   /* the port carries an ATM bonding group (modes 0, 6, 10, 13, 14) */

/* ZV_port_upi_packet_ext flags. */
#define ZV_UPI_PKT_CRC32 0x1u

/* ZV_port_upi_iw_ext flags. */
#define ZV_UPI_IW_BKGND 0x1u       /* the interworking background task serves the port */
#define ZV_UPI_CES_CHIP_NONE 255u

/* ZV_port_upi_zmux_ext flags. */
#define ZV_UPI_ZMUX_FR_HASH 0x2u   /* Frame Relay devices use the DLCI hash */

/* A port's ATM limits (ZV_port_atm_limits, zdrv_atm.h) are copied into the
   port's limit entry at create. */

typedef struct ZV_port_upi_atm_ext {
    ZV_U32 flags;                /* ZV_UPI_ATM_* */
    ZV_U32 clock;                /* interface clock, Hz */
    ZV_port_atm_limits *limits;  /* not NULL */
    ZV_U8 tx_ext_header;         /* extended header sizes, 0-12 bytes */
    ZV_U8 rx_ext_header;
    ZV_U8 lookup_mode;           /* VPI/VCI lookup mode, 0-13 */
    ZV_U8 reserved;
} ZV_port_upi_atm_ext;

typedef struct ZV_port_upi_packet_ext {
    ZV_U32 flags;                 /* ZV_UPI_PKT_* */
    ZV_U32 max_tx_bit_rate;
    ZV_port_pkt_limits *limits;   /* not NULL */
} ZV_port_upi_packet_ext;

typedef struct ZV_port_upi_iw_ext {
    ZV_U32 flags;     /* ZV_UPI_IW_* */
    ZV_U8 ces_chip;   /* chip index for circuit emulation; ZV_UPI_CES_CHIP_NONE */
    ZV_U8 reserved[3];
} ZV_port_upi_iw_ext;

typedef struct ZV_port_upi_zmux_ext {
    ZV_U16 max_sdu;       /* registered with the packet scheduling unit */
    ZV_U16 flags;         /* ZV_UPI_ZMUX_*; bits 3 and 4: transparent ZMUX devices */
    ZV_U16 trans_devices; /* transparent device count */
    ZV_U16 ds1_lines;     /* DS1 line count */
} ZV_port_upi_zmux_ext;

typedef struct ZV_port_upi {
    ZV_U8 upi_mode;       /* 0-18 */
    ZV_U8 loopback;       /* 1: internal loopback (one side master, the other slave) */
    ZV_U32 tx_characteristics;
    ZV_U32 rx_characteristics;
    ZV_port_upi_atm_ext *atm_ext;
    ZV_port_upi_packet_ext *packet_ext;
    ZV_port_upi_iw_ext *iw_ext;
    ZV_port_upi_zmux_ext *zmux_ext; /* read in the ZMUX modes only */
} ZV_port_upi;

/* ZV_PortModify command bits of a UPI port: what is taken from the new
   record. Bits 0x80-0x10000 but 0x400-0x1000 are for ATM ports only; the
   bits of ZV_UPI_MODIFY_REFUSED are refused (ZV_ERR_UNIMPLEMENTED); any
   other bit is ignored. */
#define ZV_UPI_MODIFY_LOOPBACK 0x1u
#define ZV_UPI_MODIFY_TX_SLAVE 0x8u
#define ZV_UPI_MODIFY_TX_PRT 0x10u
#define ZV_UPI_MODIFY_TX_PR 0x20u
#define ZV_UPI_MODIFY_TX_BUS 0x80u
#define ZV_UPI_MODIFY_TX_EXT_HEADER 0x100u
#define ZV_UPI_MODIFY_RX_SLAVE 0x400u
#define ZV_UPI_MODIFY_RX_PRT 0x800u
#define ZV_UPI_MODIFY_RX_PR 0x1000u
#define ZV_UPI_MODIFY_RX_PARITY 0x2000u
#define ZV_UPI_MODIFY_RX_BUS 0x4000u
#define ZV_UPI_MODIFY_RX_EXT_HEADER 0x8000u
#define ZV_UPI_MODIFY_RICD 0x10000u
#define ZV_UPI_MODIFY_REFUSED 0x1de0002u

#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZV_port_atm_limits) == 24, "ZV_port_atm_limits on a 32-bit host");
static_assert(sizeof(ZV_port_upi_atm_ext) == 16, "ZV_port_upi_atm_ext on a 32-bit host");
static_assert(sizeof(ZV_port_upi_packet_ext) == 12, "ZV_port_upi_packet_ext on a 32-bit host");
static_assert(sizeof(ZV_port_upi_iw_ext) == 8, "ZV_port_upi_iw_ext on a 32-bit host");
static_assert(sizeof(ZV_port_upi_zmux_ext) == 8, "ZV_port_upi_zmux_ext on a 32-bit host");
static_assert(sizeof(ZV_port_upi) == 28, "ZV_port_upi on a 32-bit host");
#endif

#ifdef __cplusplus
}
#endif

#endif
