/*
 * Transparent devices of TDM ports (device type 2 on ports 4-19) and their
 * transparent channels (channel type 23): the configuration records of
 * ZV_DeviceCreate, ZV_DeviceAlloc, ZV_DeviceModify and ZV_ChannelCreate, the
 * statistics records, and the CAS frame and slot calls.
 *
 * A transparent device owns a set of its port's time slots, named by slot
 * ranges as the HDLC devices name theirs. Its mode selects its kind:
 *
 *   0-7, other values       circuit emulation (CES); 0 and 2 unstructured
 *   8, 9                    multichannel (carries multichannel HDLC devices)
 *   with bit 0x10           CES for pseudowires (the port needs the
 *                           interworking background task)
 *   with bit 0x20           iTDM (framed ports only)
 *   64-67, bits 0x20|0x40   TDM switch
 *
 * Its channels take entries of per-multiframe pools sized by the port's
 * transparent limits (ZV_port_tdm.trans_limits) and a set of its slots.
 *
 * Statistics counters are 64 bits wide, kept as two u32 halves, high half
 * first; keep the record between reads and zero it before the first.
 */
#ifndef ZDRV_TRANS_H
#define ZDRV_TRANS_H

#include <stdint.h>

#include "zdrv_tdm.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- devices (type 2 on a TDM port) ---- */

/* The pseudowire options of a CES device for pseudowires: bits 0-2. */
typedef struct ZV_device_tdm_trans_ces_pwe3 {
    ZV_U32 options;
} ZV_device_tdm_trans_ces_pwe3;

/* The CES extension (CES, pseudowire CES and TDM-switch modes). */
typedef struct ZV_device_tdm_trans_ces {
    ZV_U8 tx_bus, tx_bank;        /* transmit data memory */
    ZV_U8 tx_global_bus, tx_global_bank; /* the device's transmit global area */
    ZV_U8 tx_cas_mode;            /* 0 none; 1-2 CAS; 3-4 CAS of the 3-4 form */
    ZV_U8 tx_option;              /* 0-3 */
    ZV_U8 rx_bus, rx_bank;        /* receive data memory */
    ZV_U8 rx_second_bus;
    ZV_U8 rx_cas_mode;            /* 0 none; 1 CAS with CAS sync; 2 CAS; 3-4 CAS of the 3-4 form */
    ZV_U8 rx_option_byte;         /* the receive channels' CAS table mode */
    ZV_U8 rx_option;              /* 0-3 */
    ZV_device_tdm_trans_ces_pwe3 *pwe3; /* may be NULL */
} ZV_device_tdm_trans_ces;

/* The iTDM extension: operation modes and interrupt queues must be 0. */
typedef struct ZV_device_tdm_trans_itdm {
    ZV_U8 opmode_tx;
    ZV_U8 int_queue_tx;
    ZV_U8 opmode_rx;
    ZV_U8 int_queue_rx;
    ZV_U8 flows;                  /* 1 to the iTDM channels per TDM port */
} ZV_device_tdm_trans_itdm;

/* The multichannel extension (modes 8 and 9). */
typedef struct ZV_device_tdm_trans_mch {
    ZV_U8 bus, bank;              /* memory of the device's channel entries */
    ZV_U8 opmode;                 /* 0-2 */
    ZV_U8 protocol;               /* 0 HDLC; 1, 2 Frame Relay DLCIs */
    ZV_U8 tgpt_high;              /* the transmit entry's high byte */
    ZV_U8 n_flags;                /* not 0 */
    ZV_U16 max_sdu;
    ZV_U32 dlci_count;            /* DLCIs per receive channel (protocols 1, 2) */
    ZV_U8 dlci_lookup;            /* protocols 1, 2: 0 direct table, 1 hash */
} ZV_device_tdm_trans_mch;

/* Read by the modify commands 0x4000 (first) and 0x8000 (second): 0-4 each. */
typedef struct ZV_device_tdm_trans_ext {
    ZV_U8 first;
    ZV_U8 second;
} ZV_device_tdm_trans_ext;

typedef struct ZV_device_tdm_trans {
    ZV_U16 n_ranges;
    ZV_tdm_slot_range *ranges;
    ZV_U8 multiframes;            /* the highest multiframe used, 0-3 */
    ZV_U8 mode;
    ZV_U8 rx_cas_frames;          /* frames per receive CAS block, 5 bits */
    ZV_U8 sicr13;                 /* copied into the port's SICR fields at bits 13 and 12 */
    ZV_U8 sicr12;
    void *extension;              /* ZV_device_tdm_trans_ces / _itdm / _mch by kind; not NULL for them */
    ZV_device_tdm_trans_ext *port_ext;
} ZV_device_tdm_trans;

/* ZV_DeviceModify command bits of a transparent device. */
#define ZV_TRANS_MODIFY_SLOTS_FREE 0x1u   /* the device's slots given back */
#define ZV_TRANS_MODIFY_SLOTS 0x2u        /* the configuration's slots taken */
#define ZV_TRANS_MODIFY_SICR13 0x20u
#define ZV_TRANS_MODIFY_SICR12 0x40u
#define ZV_TRANS_MODIFY_MCH_FLAGS 0x80u   /* multichannel: number of flags */
#define ZV_TRANS_MODIFY_MCH_TGPT 0x100u   /* multichannel: the transmit entry's high byte */
#define ZV_TRANS_MODIFY_TX_CAS 0x200u
#define ZV_TRANS_MODIFY_RX_CAS 0x400u
#define ZV_TRANS_MODIFY_TX_OPTION 0x800u
#define ZV_TRANS_MODIFY_RX_OPTION 0x1000u
#define ZV_TRANS_MODIFY_PWE3 0x2000u      /* the third pseudowire option */
#define ZV_TRANS_MODIFY_PORT_EXT1 0x4000u
#define ZV_TRANS_MODIFY_PORT_EXT2 0x8000u

/* ZV_DeviceStatistics of CES, pseudowire CES and iTDM devices. */
typedef struct ZV_stats_tdi_trans {
    ZV_U32 counter[2][2];
} ZV_stats_tdi_trans;
/* of multichannel devices */
typedef struct ZV_stats_tdi_trans_mch {
    ZV_U32 counter[5][2];
} ZV_stats_tdi_trans_mch;

/* ---- channels (type 23) ---- */

typedef struct ZV_ch_trans {
    ZV_U8 control_a;              /* receive descriptors' control bit 30 */
    ZV_U8 control_b;              /* descriptors' control bit 29 */
    ZV_U8 multiframe;             /* 0-3 */
    ZV_U32 n_slots;
    ZV_U32 *slots;                /* at most 32, in one 32-slot frame (structured devices) */
    ZV_U8 tx_option;
    ZV_U8 idle_pattern[64];       /* one byte per slot */
    ZV_U8 tx_high_option;         /* 4 bits */
    ZV_U16 rx_buffer_size;        /* a multiple of the slots per frame */
} ZV_ch_trans;

/* ZV_ChannelModify command bits of a transparent channel. */
#define ZV_TRANS_CH_MODIFY_TX_HIGH 0x2000u
#define ZV_TRANS_CH_MODIFY_RX_BUFFER 0x4000u
#define ZV_TRANS_CH_MODIFY_TX_OPTION 0x10000u
#define ZV_TRANS_CH_MODIFY_IDLE 0x40000u

typedef struct ZV_stats_trans_tx {
    ZV_U32 counter[2][2];
} ZV_stats_trans_tx;
typedef struct ZV_stats_trans_rx {
    ZV_U32 counter[2][2];
} ZV_stats_trans_rx;

/* The slots of a transparent channel: slots per frame and the 32-bit slot map
   (bit 31 - k: the device's k-th slot).
   @return ZV_ERR_HANDLE, ZV_ERR_INCORRECT_REGISTRY_STATE (before the system
           commit), ZV_ERR_TRANS_CH_UNINITIALIZED */
ZV_status ZV_TransChannelGetSlots(ZV_handle channel, ZV_U32 *slots, ZV_U32 *slot_map);

/* ---- CAS frames ---- */

/* The 32-byte CAS frame of (line, multiframe) of a TDM port (host flag 0: the
   line's frame; 1: the host frame) or a UPI port (host frame: read only).
   @return ZV_ERR_CONFIG (NULL buffer, line or multiframe outside the area
           laid out), ZV_ERR_INCORRECT_REGISTRY_STATE (before the system
           commit), ZV_ERR_AAL1_CANT_WRITE_HOST_CASFRAME,
           ZV_ERR_CAS_FRAME_UNINITIALIZED (another port, or no area) */
ZV_status ZV_CasFrameWrite(ZV_handle port, ZV_U8 line, ZV_U8 multiframe, ZV_U8 host, const ZV_U8 *frame);
ZV_status ZV_CasFrameRead(ZV_handle port, ZV_U8 line, ZV_U8 multiframe, ZV_U8 host, ZV_U8 *frame);

#ifdef __cplusplus
}
#endif

#endif
