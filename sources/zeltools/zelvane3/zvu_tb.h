/*
 * The trace-buffer data interface: one record (ZVU_tb_data) of a chip's
 * engine groups' trace configuration and status, ring entries, code versions
 * and prescaler, read and written by ZVU_ZH operations. The operations touch
 * only the blocks of groups below num_zh.
 */
#ifndef ZVU_TB_H
#define ZVU_TB_H

#include "zeltools/zelvane3/zvu_zelhive.h"
#include "zv_types.h"

/* ZVU_ZH operations. */
#define ZVU_ZH_VERSION 0u       /* num_zh and every group's PRAM words 0-15 */
#define ZVU_ZH_DATA 1u          /* every active group's ring (tracing paused, then restored) */
#define ZVU_ZH_INIT 2u          /* programs and restarts every active group's trace from its block */
#define ZVU_ZH_SET_PRESCALER 3u
#define ZVU_ZH_GET_PRESCALER 4u /* a register value of 0 reads as 1 */
#define ZVU_ZH_GROUPS 5u        /* num_zh */
#define ZVU_ZH_STATUS 6u        /* num_zh and every active group's configuration from its DTCRs */

/* A group's trace configuration and status (24 words). */
typedef struct ZVU_tb_config {
    ZV_U32 trace_enable;   /* DTCR1 31 */
    ZV_U32 sync;           /* DTCR1 29 */
    ZV_U32 task_switch;    /* DTCR1 28 */
    ZV_U32 change_of_flow; /* DTCR1 27 */
    ZV_U32 register_trace; /* DTCR1 26 */
    ZV_U32 wrap;           /* DTCR1 25: continuous write */
    ZV_U32 trace_all;      /* DTCR1 24 */
    ZV_U32 end_trace;      /* DTCR1 23 */
    ZV_U32 et_counter;     /* DTCR4 13-8 */
    ZV_U32 et_mask;        /* DTCR4 7-0 */
    ZV_U32 stop_zelcore;   /* DTCR4 15 */
    ZV_U32 stop_trace;     /* DTCR4 14 */
    ZV_U32 counter;        /* DTCR1 19-16 */
    ZV_U32 address_trace;  /* DTCR1 22 */
    ZV_U32 start_addr;     /* DTCR2 31-16 */
    ZV_U32 sa_mask;        /* DTCR1 15-12 (not read back) */
    ZV_U32 end_addr;       /* DTCR2 15-0 */
    ZV_U32 ea_mask;        /* DTCR1 11-8 (not read back) */
    ZV_U32 serial_trace;   /* DTCR1 21 */
    ZV_U32 serial[3];      /* DTCR3 10-0, 21-11, 31-22; all ones: none */
    ZV_U32 trs_trace;      /* DTCR1 20 */
    ZV_U32 trs_num;        /* DTCR1 4-0 */
} ZVU_tb_config;

typedef struct ZVU_tb_group {
    ZVU_tb_config config;
    ZVU_trace_entry entries[ZVU_TRACE_ENTRIES]; /* oldest first */
} ZVU_tb_group;

typedef struct ZVU_tb_version {
    ZV_U32 version;      /* PRAM word 0 bits 31-16: the driver's build */
    ZV_U32 code_version; /* PRAM word 0 bits 15-0: the firmware's build */
    ZV_U32 pram[15];     /* PRAM words 1-15: the feature set */
} ZVU_tb_version;

typedef struct ZVU_tb_data {
    ZVU_tb_group zh[ZVU_TRACE_GROUPS];
    ZVU_tb_version version[ZVU_TRACE_GROUPS];
    ZV_U8 num_zh;
    ZV_U32 prescaler;
} ZVU_tb_data;

#ifdef __cplusplus
static_assert(sizeof(ZVU_tb_config) == 24 * 4, "a group's configuration is 24 words");
extern "C" {
#endif

/* One operation on the record.
   @return ZV_ERR_ZELTOOLS_INIT for an operation of 7 or more or a chip whose
           register space is not mapped (record untouched)
   @return ZV_ERR_NULL_PTR without a record
   @return the ring reader's error (operation 1) */
ZV_status ZVU_ZH(ZV_U32 chip, ZV_U32 ignored, ZV_U32 operation, ZVU_tb_data *record);

/* The "tb status" and "tb dump" prints of one chip. */
ZV_status ZVUI_PrintTraceStatus(ZV_U32 chip, ZVU_tb_data *record);
ZV_status ZVUI_PrintTraceData(ZV_U32 chip);

/* 1 when some active group of some chip has DTCR1 bit 31 set, else 0. */
int ZVU_CheckTraceEnable(void);
/* "tb init" with its defaults unless some group already traces. ZV_OK. */
ZV_status ZVUI_TraceEnableDefault(void);

#ifdef __cplusplus
}
#endif

#endif
