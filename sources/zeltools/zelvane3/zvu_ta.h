/*
 * The thread arbiter's data interface: ZVU_TA reads (and for the bases and
 * the order table writes) the arbiter's registers into a caller's record.
 *
 * Registers (32-bit words from the chip's register space):
 *   0x1000 + 4k  base k (k 0-511): bits 31-3 address, bits 2-0 SIU
 *   0x1800 + k   order-table entry k (k 0-383): low 6 bits of byte k, the
 *                bytes of a word in big-endian order
 *   0x1A00 + 4i  device map: entry 4i + j in bits 8j+4..8j (5 bits)
 *   0x1A80       TRS queue: bytes 0-7, 9-11 and 13-22 are its 21 entries
 *   0x1B00 + 4t  TRS t status: bit 31 AA serial (else CFU port), bit 30
 *                transmit, bits 29-21 port or serial, bits 6-4 flags,
 *                bits 3-0 the master it last requested
 *   0x1D00 + 4t  TRS t program counter (bits 15-0)
 *   0x1F24       order monitor: bit 11 error, bits 10-8 kind, bits 5-0 TRS
 */
#ifndef ZVU_TA_H
#define ZVU_TA_H

#include "zv_types.h"

#define ZVU_TA_TRS 64u
#define ZVU_TA_BASES 512u
#define ZVU_TA_ORDER_ENTRIES 384u
#define ZVU_TA_QUEUE_ENTRIES 21u

/* ZVU_TA kinds. */
#define ZVU_TA_READ_BASES 0u
#define ZVU_TA_WRITE_BASES 1u
#define ZVU_TA_READ_BASE 2u
#define ZVU_TA_WRITE_BASE 3u
#define ZVU_TA_READ_ORDER 4u
#define ZVU_TA_WRITE_ORDER 5u
#define ZVU_TA_READ_ORDER_ENTRY 6u
#define ZVU_TA_WRITE_ORDER_ENTRY 7u
#define ZVU_TA_READ_MONITOR 8u
#define ZVU_TA_READ_STATUS 9u
#define ZVU_TA_READ_QUEUE 10u
#define ZVU_TA_READ_DEVICE_MAP 11u
#define ZVU_TA_READ_PC 12u
#define ZVU_TA_READ_PC_AND_STATUS 13u

/* One TRS's status, decoded (six words). */
typedef struct ZVU_ta_trs_status {
    ZV_U32 cfu;      /* 1 when the requested device is a CFU port */
    ZV_U32 master;   /* bits 3-0: the master last requested */
    ZV_U32 flags;    /* 4 for bit 4, + 2 for bit 5, + 1 for bit 6 */
    ZV_U32 port;     /* the CFU port (bits 29-21), else 0 */
    ZV_U32 serial;   /* the AA serial (bits 29-21), else 0 */
    ZV_U32 transmit; /* bit 30 */
} ZVU_ta_trs_status;

/* The arbiter's registers as ZVU_TA copies them (1,944 words). The write
   kinds take their values from the order-table words on: word k of that area
   for base or entry k (base writes run on into the words that follow). */
typedef struct ZVU_ta_data {
    ZV_U32 device_map[ZVU_TA_TRS];
    struct {
        ZV_U32 address; /* the base register with bits 2-0 clear */
        ZV_U32 siu;     /* bits 2-0 */
    } bases[ZVU_TA_BASES];
    ZV_U32 order[ZVU_TA_ORDER_ENTRIES];
    ZV_U32 pc[ZVU_TA_TRS];
    ZV_U32 queue[ZVU_TA_QUEUE_ENTRIES];
    ZV_U32 monitor_error; /* 0 or 1 */
    ZV_U32 monitor_kind;  /* 0-3 */
    ZV_U32 monitor_trs;   /* bits 5-0 */
    ZVU_ta_trs_status status[ZVU_TA_TRS];
} ZVU_ta_data;

#ifdef __cplusplus
static_assert(sizeof(ZVU_ta_data) == 1944 * 4, "the arbiter record is 1,944 words");
extern "C" {
#endif

/* Reads or writes the arbiter's registers by kind.
   @return ZV_OK
   @return ZV_ERR_NULL_PTR without a record
   @return ZV_ERR_ZELTOOLS for a kind above 13
   @return ZV_ERR_ZELTOOLS_INVALID_PARAMETER for an index of 512 or more (one
           base) or 384 or more (one order entry), or a chip whose register
           space is not mapped; nothing is read or written */
ZV_status ZVU_TA(ZV_U32 chip, ZV_U32 index, ZV_U32 kind, ZVU_ta_data *record);

/* 1 when TRS t stays in the engines (master 10) at one program counter over
   ten samples back to back, else 0; or the error of a read. */
ZV_status ZVUI_checkForStuckTrs(ZV_U32 chip, ZV_U32 t);

/* The names of the arbiter's 16 masters ("FMU TX" ... "AA"), by the 4-bit
   master number; "Unknown" for a larger one. */
const char *ZVUI_TaMasterName(ZV_U32 master);

#ifdef __cplusplus
}
#endif

#endif
