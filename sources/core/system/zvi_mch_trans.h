/*
 * What the multichannel devices of the packet module and the transparent
 * multichannel devices of the transparent TDM module hand each other through
 * the module table (core/system/zvi_services.h): a multichannel device runs
 * inside the time slots of a transparent multichannel device (its parent),
 * takes a TSAT index of the parent's pools, writes the parent's TSAT words
 * and counts its uses of the parent's TMR information nodes; the
 * transparent commit runs the multichannel commit with the addresses it
 * owns.
 *
 * The parent view is filled by the transparent module and read by the
 * multichannel device code; the TMR information nodes stay the transparent
 * module's records, of which the multichannel devices change only the use
 * counts.
 */
#ifndef ZVI_MCH_TRANS_H
#define ZVI_MCH_TRANS_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_memory_map;

/* A TMR information node of a transparent device: one TMR entry of its line
   that the device's slots use. */
typedef struct ZVI_tmr_info {
    ZV_U32 tmr;          /* the TMR entry's index */
    ZV_U32 count;        /* slots of the entry - 1 */
    ZV_U32 uses;         /* multichannel devices enabled on the entry */
    ZV_U32 offset;       /* transparent offset AND 0x1F */
    ZV_U32 position;     /* the entry's first slot on the line */
    struct ZVI_tmr_info *next;
} ZVI_tmr_info;

#define ZVI_MCH_PARENT_24_SLOTS 8u /* parent modes: 24-slot line */
#define ZVI_MCH_PARENT_32_SLOTS 9u /* 32-slot line */
#define ZVI_MCH_TSAT_BYTES 16u     /* a TSAT entry; the transmit word at 4, the receive word at 8 */

/* A transparent multichannel device as its multichannel devices read it. */
typedef struct ZVI_mch_parent {
    ZV_handle handle;        /* the parent's class-4 handle */
    ZV_handle port;          /* its TDM port */
    ZV_U32 line;             /* the port's TDI line (port - 4) */
    ZV_U8 iw_bkgnd;          /* the interworking background flag */
    ZV_U8 mode;              /* ZVI_MCH_PARENT_24_SLOTS or ZVI_MCH_PARENT_32_SLOTS */
    ZV_U8 cas;               /* 1: the parent carries CAS */
    ZV_U8 table_forbidden;   /* 1: its devices may not look DLCIs up in a table */
    ZV_U32 tx_channels;      /* transmit and receive channels the parent reserved */
    ZV_U32 rx_channels;
    ZV_U16 max_sdu;
    ZV_U32 tx_tsat;          /* chip addresses of the transmit and receive TSAT entry arrays */
    ZV_U32 rx_tsat;
    ZV_U8 mem_bus;           /* the memory bus of the parent's tables, for atomic operations */
    uintptr_t host_offset;   /* host address = host_offset + chip address on that bus */
    ZV_U32 dlci_bus;         /* per-channel DLCI table areas (u16 per DLCI); 0: none */
    uintptr_t dlci_host;
    ZV_U32 dlci_entries;     /* DLCIs of each channel's area */
    ZV_U32 hash_bus;         /* the DLCI hash table and its size; 0: none */
    uintptr_t hash_host;
    ZV_U32 hash_size;
    ZVI_tmr_info *tmr;       /* the head of the parent's TMR information list */
} ZVI_mch_parent;

/* What the transparent commit hands the multichannel commit. */
typedef struct ZVI_mch_commit_record {
    ZV_U32 group[2];         /* two addresses copied into port group 9 (mch_trans) */
    ZV_U32 ta103, ta104;     /* thread-arbiter base registers 103, 104 and 108 */
    ZV_U32 ta108;
} ZVI_mch_commit_record;

#ifdef __cplusplus
}
#endif

#endif
