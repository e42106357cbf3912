/*
 * TDM ports (identifiers 4-19, TDM interface n = port - 4) and their ATM,
 * HDLC and Frame Relay devices: the configuration records of ZV_PortCreate,
 * ZV_PortAlloc, ZV_PortModify, ZV_DeviceCreate, ZV_DeviceAlloc and
 * ZV_DeviceModify, their modify command bits, and the line statistics
 * records of ZV_DeviceStatistics.
 *
 * A port divides its line into time slots by slot groups: a group stands
 * for `repeat` runs of `size` consecutive slots, the slots numbered from 0 in
 * the order of the groups; the list ends with a group whose repeat count is
 * 0 (a leading such group is skipped). Each run is cut into map entries of
 * at most 8 slots; a port has at most 64 entries. A device names its slots
 * by ranges {first, last}; each range must start and end on entry borders.
 *
 * A port carries at most one device of each kind: an ATM device (type 0, or
 * 6 as an IMA link), one HDLC (1) or Frame Relay (9) device, and a
 * transparent device (2). An ATM device and an HDLC or Frame Relay device
 * exclude each other on one port.
 *
 * Statistics counters are 64 bits wide, kept as two u32 halves, high half
 * first; a read adds what the line counted since the previous read into the
 * record, so keep the record between reads and zero it before the first.
 */
#ifndef ZDRV_TDM_H
#define ZDRV_TDM_H

#include <stdint.h>

#include "zdrv_atm.h"
#include "zdrv_enet.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZV_tdm_slotgroup {
    ZV_U16 repeat; /* 0 ends the list */
    ZV_U16 size;   /* slots per run */
} ZV_tdm_slotgroup;

typedef struct ZV_tdm_slot_range {
    ZV_U16 first;
    ZV_U16 last;
} ZV_tdm_slot_range;

/* Transparent limits of a port: four transmit and four receive maxima. */
typedef struct ZV_port_trans_limits {
    ZV_U16 tx[4];
    ZV_U16 rx[4];
} ZV_port_trans_limits;

typedef struct ZV_port_tdm {
    ZV_port_atm_limits atm_limits;
    ZV_port_pkt_limits pkt_limits;
    ZV_port_trans_limits trans_limits;
    ZV_tdm_slotgroup *slotgroups;
    ZV_U8 diagm;    /* diagnostic mode, 0-3 */
    ZV_U8 ttm;      /* 1: the whole line is one unchannelised stream */
    ZV_U8 pincnf;   /* pin configuration, 0 or 1 */
    ZV_U8 fse;      /* 0 or 1 */
    ZV_U8 fsd;      /* 0-3 */
    ZV_U8 intm;     /* any value: its bit 0 is used */
    ZV_U8 iw_bkgnd; /* 1: the port needs the interworking background task */
} ZV_port_tdm;

/* ZV_PortModify command bits of a TDM port. */
#define ZV_TDM_PORT_MODIFY_DIAGM 0x01u
#define ZV_TDM_PORT_MODIFY_TTM 0x02u
#define ZV_TDM_PORT_MODIFY_PINCNF 0x04u
#define ZV_TDM_PORT_MODIFY_FSE 0x08u
#define ZV_TDM_PORT_MODIFY_FSD 0x10u
#define ZV_TDM_PORT_MODIFY_INTM 0x20u
#define ZV_TDM_PORT_MODIFY_IW_BKGND 0x40u /* refused: ZV_ERR_UNIMPLEMENTED */
#define ZV_TDM_PORT_MODIFY_SLOTS 0x80u    /* lays the slots out anew: every device's slots are freed */

/* ---- HDLC devices (type 1) ---- */

typedef struct ZV_device_tdm_hdlc {
    ZV_U16 n_ranges;
    ZV_tdm_slot_range *ranges;
    ZV_U8 tx_bit;         /* bit 3 of the transmit parameter word */
    ZV_U16 max_sdu;       /* largest frame */
    ZV_U8 rx_bit_a;       /* bit 3 of the receive entry's halfword 36 */
    ZV_U8 rx_bit_b;       /* 0 or 1: bit 20 of the receive entry's word 8 */
    ZV_U8 n_flags;        /* flags between frames: the port's minimum (1 or 2) to 8 */
    ZV_U8 ifm;            /* 0 or 1 */
    ZV_U8 tx_mode;        /* 0: one transmit channel; 1: per-channel transmit parameters */
    ZV_U16 rx_value[3];   /* the receive entry's halfwords 28, 30, 32 */
    ZV_U8 tq_types[4];    /* transmit-queue types taken when a modify switches to transmit mode 1 */
} ZV_device_tdm_hdlc;

/* ZV_DeviceModify command bits of an HDLC device. */
#define ZV_TDM_HDLC_MODIFY_SLOTS_FREE 0x0001u
#define ZV_TDM_HDLC_MODIFY_SLOTS 0x0002u
#define ZV_TDM_HDLC_MODIFY_TX_BIT 0x0008u
#define ZV_TDM_HDLC_MODIFY_MAX_SDU 0x0010u
#define ZV_TDM_HDLC_MODIFY_RX_BIT_A 0x0020u
#define ZV_TDM_HDLC_MODIFY_RX_BIT_B 0x0040u
#define ZV_TDM_HDLC_MODIFY_N_FLAGS 0x0080u
#define ZV_TDM_HDLC_MODIFY_IFM 0x0100u
#define ZV_TDM_HDLC_MODIFY_TX_MODE 0x0200u
#define ZV_TDM_HDLC_MODIFY_RX_VALUE1 0x0400u
#define ZV_TDM_HDLC_MODIFY_RX_VALUE2 0x0800u
#define ZV_TDM_HDLC_MODIFY_RX_VALUE3 0x1000u

#define ZV_STATS_TDI_HDLC_COUNTERS 17u
typedef struct ZV_stats_tdi_hdlc {
    ZV_U32 counter[ZV_STATS_TDI_HDLC_COUNTERS][2];
} ZV_stats_tdi_hdlc;

/* ---- Frame Relay devices (type 9) ---- */

typedef struct ZV_device_tdm_fr {
    ZV_U16 n_ranges;
    ZV_tdm_slot_range *ranges;
    ZV_U8 tx_bit;          /* bit 4 of each transmit channel's halfword 48 */
    ZV_U16 max_sdu;        /* largest transmitted frame */
    ZV_U8 n_flags;         /* the port's minimum flags to 8 */
    ZV_U8 ifm;             /* 0 or 1 */
    ZV_U8 device_byte;     /* kept for the Frame Relay channels */
    ZV_U8 rx_bit;          /* kept for the Frame Relay channels */
    ZV_U8 ch_opmode;       /* 0 */
    ZV_U8 header_type;     /* 0 or 1 */
    ZV_U8 lookup_mode;     /* DLCI lookup: 0 table, 1 hash, 2 none */
    ZV_U16 n_dlci;         /* table size (modes 0 and 1: not 0) */
    ZV_U16 first_dlci;     /* the table's first DLCI */
    ZV_U16 rx_max_sdu;     /* up to 16320 */
    ZV_handle rx_queue;    /* queue node of kind 2 or 11 */
    ZV_U8 opmode;          /* 0 or 1 (1: a two-entry ring FIFO on TDIs 0-4) */
    ZV_U8 tq_types[4];     /* transmit-queue types */
    ZV_U8 crc_type;        /* 0 or 1 */
} ZV_device_tdm_fr;

/* ZV_DeviceModify command bits of a Frame Relay device; the bits from
   0x00010000 up need the device disabled. */
#define ZV_TDM_FR_MODIFY_TQ_TYPES 0x00000001u
#define ZV_TDM_FR_MODIFY_TX_BIT 0x00000002u
#define ZV_TDM_FR_MODIFY_MAX_SDU 0x00000004u
#define ZV_TDM_FR_MODIFY_DEVICE_BYTE 0x00010000u
#define ZV_TDM_FR_MODIFY_RX_BIT 0x00020000u
#define ZV_TDM_FR_MODIFY_CH_OPMODE 0x00040000u
#define ZV_TDM_FR_MODIFY_HEADER_TYPE 0x00080000u
#define ZV_TDM_FR_MODIFY_LOOKUP_MODE 0x00100000u
#define ZV_TDM_FR_MODIFY_N_DLCI 0x00200000u
#define ZV_TDM_FR_MODIFY_FIRST_DLCI 0x00400000u
#define ZV_TDM_FR_MODIFY_RX_MAX_SDU 0x00800000u
#define ZV_TDM_FR_MODIFY_RX_QUEUE 0x01000000u
#define ZV_TDM_FR_MODIFY_CRC_TYPE 0x02000000u
#define ZV_TDM_FR_MODIFY_SLOTS_FREE 0x04000000u
#define ZV_TDM_FR_MODIFY_SLOTS 0x08000000u
#define ZV_TDM_FR_MODIFY_N_FLAGS 0x10000000u
#define ZV_TDM_FR_MODIFY_IFM 0x20000000u

#define ZV_STATS_TDI_FR_COUNTERS 26u /* counter 12 (from 0) is a 32-bit value in the high half */
typedef struct ZV_stats_tdi_fr {
    ZV_U32 counter[ZV_STATS_TDI_FR_COUNTERS][2];
} ZV_stats_tdi_fr;

/* ---- ATM devices (types 0 and 6) ---- */

typedef struct ZV_device_tdm_atm_ext {
    ZV_U8 atm_mode1; /* 0 or 1 (capability 47) */
    ZV_U8 atm_mode2; /* 0 or 1 (capability 48) */
    ZV_U8 decouple;  /* 0 or 1 (capability 49) */
} ZV_device_tdm_atm_ext;

typedef struct ZV_device_tdm_atm {
    ZV_U16 n_ranges;
    ZV_tdm_slot_range *ranges;
    ZV_U8 sen;            /* 0 or 1 */
    ZV_U8 ecos;           /* 0 or 1 */
    ZV_U8 dis;            /* 0 or 1 */
    ZV_U8 alpha;          /* 1-16 */
    ZV_U8 delta;          /* 1-16 */
    ZV_U8 hier_mode;      /* hierarchical shaping: 1 registers hier_table */
    ZV_U16 hier_param;
    const ZV_U16 *hier_table;
    ZV_U8 lookup_mode;    /* 0-13 but 2 and 9 */
    const ZV_vp_vc_block *vp_vc; /* VCRT lookup: ended by {0xFFFF, 0, ...} */
    ZV_U8 epse;
    ZV_device_tdm_atm_ext *ext; /* read by modify only */
    ZV_U16 rto_period;    /* reassembly time-outs: least milliseconds between two host scans */
} ZV_device_tdm_atm;

/* ZV_DeviceModify command bits of an ATM device. */
#define ZV_TDM_ATM_MODIFY_SLOTS_FREE 0x0001u
#define ZV_TDM_ATM_MODIFY_SLOTS 0x0002u
#define ZV_TDM_ATM_MODIFY_SEN 0x0004u
#define ZV_TDM_ATM_MODIFY_ECOS 0x0008u
#define ZV_TDM_ATM_MODIFY_DIS 0x0010u
#define ZV_TDM_ATM_MODIFY_ALPHA 0x0020u
#define ZV_TDM_ATM_MODIFY_DELTA 0x0040u
#define ZV_TDM_ATM_MODIFY_LOOKUP_MODE 0x0080u
#define ZV_TDM_ATM_MODIFY_VP_VC 0x0100u
#define ZV_TDM_ATM_MODIFY_REFUSED 0x0800u
#define ZV_TDM_ATM_MODIFY_HIER_TABLE 0x1000u
#define ZV_TDM_ATM_MODIFY_MODE1 0x2000u
#define ZV_TDM_ATM_MODIFY_MODE2 0x4000u
#define ZV_TDM_ATM_MODIFY_DECOUPLE 0x8000u

typedef struct ZV_stats_tdi_atm {
    ZV_U32 counter[7][2]; /* counter 2 (from 0) is not written */
    ZV_U32 ext_phy[42];   /* external PHY statistics */
    ZV_U8 status;
} ZV_stats_tdi_atm;

#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZV_port_tdm) == 64, "ZV_port_tdm on a 32-bit host");
static_assert(sizeof(ZV_device_tdm_hdlc) == 28, "ZV_device_tdm_hdlc on a 32-bit host");
static_assert(sizeof(ZV_device_tdm_fr) == 40, "ZV_device_tdm_fr on a 32-bit host");
static_assert(sizeof(ZV_device_tdm_atm) == 40, "ZV_device_tdm_atm on a 32-bit host");
static_assert(sizeof(ZV_stats_tdi_atm) == 228, "ZV_stats_tdi_atm");
#endif

#ifdef __cplusplus
}
#endif

#endif
