/*
 * Multichannel HDLC (device type 10) and Frame Relay (device type 11)
 * devices: logical channel groups on some of the time slots of a TDM line
 * that a transparent multichannel device owns. A device is created with
 * ZV_DeviceCreate(parent transparent device, 10 or 11, configuration) and
 * answered as a class-24 handle of subtype 10 or 11; its channels are HDLC
 * (type 21) and Frame Relay (type 27) channels.
 *
 * ZV_FeatureInit type 19 (ZV_feature_mchdlc_tx_fifo) sets the entries each
 * multichannel transmit channel keeps in the transmit area, before the
 * system commit.
 */
#ifndef ZDRV_MCH_H
#define ZDRV_MCH_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_FEATURE_MC_TX_FIFO 19u

/* ZV_FeatureInit type 19. */
typedef struct ZV_feature_mchdlc_tx_fifo {
    ZV_U8 depth; /* transmit-area entries per channel: 2, 3 or 4 (4 without the feature) */
} ZV_feature_mchdlc_tx_fifo;

/* Device type 10. */
typedef struct ZV_device_mc_hdlc {
    ZV_U32 n_slots;
    const ZV_U32 *slots;  /* slot numbers, each below 32 */
    ZV_U8 frame_bit;      /* 0 or 1 */
    ZV_U8 opmode;         /* 0 or 1 */
    ZV_U8 rx_bit_b;       /* as the TDM HDLC device's */
    ZV_U8 tsat_bit;       /* bit 29 of the transmit TSAT word, its inverse bit 5 */
    ZV_U8 tx_bit;
    ZV_U8 rx_bit_a;
    ZV_U8 tx_mode;        /* 0 or 1 */
    ZV_U16 rx_value[3];
    ZV_U8 tq_types[4];    /* transmit-queue types (transmit mode 1) */
} ZV_device_mc_hdlc;

/* Device type 11. */
typedef struct ZV_device_mc_fr {
    ZV_U32 n_slots;
    const ZV_U32 *slots;
    ZV_U8 frame_bit;
    ZV_U8 opmode;
    ZV_U8 tsat_bit;
    ZV_U8 tx_bit;
    ZV_U8 device_byte;
    ZV_U8 rx_bit;
    ZV_U8 ch_opmode;      /* 0 */
    ZV_U8 header_type;    /* 0 or 1 */
    ZV_U8 lookup_mode;    /* DLCI lookup: 0 table, 1 hash, 2 none */
    ZV_U16 n_dlci;        /* table: 1 to the parent's per-channel table size */
    ZV_U16 first_dlci;
    ZV_U16 rx_max_sdu;    /* up to 16320 */
    ZV_handle rx_queue;   /* queue node of kind 2 or 11 */
    ZV_U8 tq_types[4];
    ZV_U8 crc_type;
} ZV_device_mc_fr;

/* ZV_DeviceModify command bits of both kinds (the device disabled). */
#define ZV_MCH_MODIFY_SLOTS 0x04000000u
#define ZV_MCH_MODIFY_OPMODE 0x08000000u
#define ZV_MCH_MODIFY_TSAT_BIT 0x10000000u
/* of an HDLC device */
#define ZV_MCH_HDLC_MODIFY_TX_BIT 0x00000002u
#define ZV_MCH_HDLC_MODIFY_RX_BIT_A 0x00000004u
#define ZV_MCH_HDLC_MODIFY_RX_VALUE1 0x00000008u
#define ZV_MCH_HDLC_MODIFY_RX_VALUE2 0x00000010u
#define ZV_MCH_HDLC_MODIFY_RX_VALUE3 0x00000020u
#define ZV_MCH_HDLC_MODIFY_RX_BIT_B 0x00010000u
#define ZV_MCH_HDLC_MODIFY_TX_MODE 0x00020000u
/* of a Frame Relay device */
#define ZV_MCH_FR_MODIFY_TQ_TYPES 0x00000001u
#define ZV_MCH_FR_MODIFY_TX_BIT 0x00000002u
#define ZV_MCH_FR_MODIFY_LOOKUP_MODE 0x00100000u
#define ZV_MCH_FR_MODIFY_N_DLCI 0x00200000u
#define ZV_MCH_FR_MODIFY_FIRST_DLCI 0x00400000u
#define ZV_MCH_FR_MODIFY_RX_MAX_SDU 0x00800000u
#define ZV_MCH_FR_MODIFY_RX_QUEUE 0x01000000u
#define ZV_MCH_FR_MODIFY_CRC_TYPE 0x02000000u

#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZV_device_mc_hdlc) == 28, "ZV_device_mc_hdlc on a 32-bit host");
static_assert(sizeof(ZV_device_mc_fr) == 36, "ZV_device_mc_fr on a 32-bit host");
#endif

#ifdef __cplusplus
}
#endif

#endif
