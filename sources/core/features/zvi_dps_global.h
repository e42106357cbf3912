/*
 * Firmware global parameters: a 160-byte block in chip memory that the
 * firmware reads, the host record that points to it, the firmware's
 * event-enable bits, and the optional TRS parameter-propagation table.
 *
 * Life cycle per chip:
 *
 *   ZV_SysInit     ZVI_DpsGlobalInit: host record (resource entry 63), cleared
 *   before commit  ZVI_DpsConfigureEvents changes the record's event word;
 *                  ZVI_TrsPropParamsInit (ZV_FeatureInit type 32) sets option 0
 *   ZV_SysCommit   ZVI_DpsGlobalCommit: block built, TA base register 237
 *                  ZVI_TrsPropParamsCommit: table on virtual bus 44, TA 265
 *                  ZVI_DpsGlobalParamTableUpdate (packet commit): words 4, 5
 *   after commit   ZVI_DpsConfigureEvents writes record and block word 0
 *   release        ZVI_DpsGlobalRelease frees the host record
 *
 * Firmware global block (big-endian words, byte offsets):
 *
 *     0        event-enable word: bit 31 class-16 events, bit 30 class-21 events
 *     8        ATM turnaround table, or 1 when the chip has none enabled
 *     16, 20   parameter table start, start + length
 *     24       FIFO byte of the PDCP system's first queue node (firmware feature 235)
 *     48       u16: FIFO byte of the PDCP system's second queue node
 *     50       u16: block size of that queue node's buffer pool
 *     64-127   byte i: OR of the values that hierarchical queue nodes give index i
 *     128-140  base address of memory bus 0-3
 *     144-156  end address (base + size) of memory bus 0-3
 *     others   0
 *
 * Invariants:
 *  1. The block is built whole before it is allocated: a commit that fails
 *     leaves no block, no TA base register and no record change behind.
 *  2. Nothing is written outside the 160 bytes: a hierarchical queue node
 *     whose member names an index of 64 or more, or a value above 255, is
 *     refused.
 *  3. Block word 0 and the record's event word agree once the block exists.
 *
 * All of it runs under the registry lock of the public call that leads here.
 */
#ifndef ZVI_DPS_GLOBAL_H
#define ZVI_DPS_GLOBAL_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_DPS_GLOBAL_BYTES 160u
#define ZVI_DPS_GLOBAL_ALIGN 8u
#define ZVI_DPS_GLOBAL_VBUS 2u
#define ZVI_DPS_GLOBAL_TA_BASE 237u
#define ZVI_DPS_BYTE_TABLE 64u        /* offset of the byte table */
#define ZVI_DPS_BYTE_TABLE_ENTRIES 64u
#define ZVI_TRS_PROP_VBUS 44u
#define ZVI_TRS_PROP_PEER_VBUS 28u    /* must share bus and bank with virtual bus 44 */
#define ZVI_TRS_PROP_TA_BASE 265u
#define ZVI_DPS_OPTION_TRS_PROP 0x1u  /* options bit 0 */
#define ZVI_DPS_EVENT_CLASS16 0x80000000u
#define ZVI_DPS_EVENT_CLASS21 0x40000000u
#define ZVI_DPS_FEATURE_PDCP 235u
#define ZVI_DPS_FEATURE_TRS_PROP 224u

#define ZVI_DPS_MBC_OFFSET 52u /* the multi-buffer-chaining bytes, written when the feature was initialised */
#define ZVI_DPS_MBC_BYTES 5u

/* The chip's firmware global record (resource entry 63). */
typedef struct ZVI_dps_global {
    uintptr_t block;   /* host address of the firmware global block; 0 until commit */
    ZV_U32 event_word; /* the firmware's event-enable word as last set */
    ZV_U32 options;    /* bit 0: TRS parameter propagation requested */
    ZV_U8 mbc[ZVI_DPS_MBC_BYTES]; /* bytes 52-56 of the block: the multi-buffer-chaining feature's nodes */
} ZVI_dps_global;

/* Creates the chip's cleared host record (ZV_SysInit); one left by an earlier
   system init of the chip is replaced.
   @return ZV_ERR_MEMORY_ALLOCATION when it cannot be allocated (nothing changes)
   @return the install's failure (a chip beyond the count) */
ZV_status ZVI_DpsGlobalInit(ZV_U32 chip);

/* Builds the block and gives its bus address to the firmware (TA base
   register 237).
   @return ZV_ERR_ZDRV without a host record, TA record or memory map
   @return ZV_ERR_CONFIG when the PDCP system's second queue node is not of
           kind 2 or 15 or has no buffer pool, or a hierarchical queue node
           names an index of 64 or more, a value above 255, or more groups or
           members than it can hold
   @return ZV_ERR_DPS_GLOBAL_TBL_ALLOCATION when the block cannot be allocated
   Nothing is allocated or changed on a failure. */
ZV_status ZVI_DpsGlobalCommit(ZV_U32 chip);

/* Block words 4 and 5 = start and start + length.
   @return ZV_ERR_ZDRV without a host record or before the block exists */
ZV_status ZVI_DpsGlobalParamTableUpdate(ZV_U32 chip, ZV_U32 start, ZV_U32 length);

/* Sets (action 1) or clears (action 0) the event bits of an event class:
   class 0 bits 31 and 30, class 16 bit 31, class 21 bit 30, any other class
   none. The word is kept in the record and, once it exists, in the block.
   @return ZV_ERR_INVALID_EVENT_ACTION for another action (nothing changes)
   @return ZV_ERR_ZDRV without a host record */
ZV_status ZVI_DpsConfigureEvents(ZV_U32 chip, ZV_U32 event_class, ZV_U32 action);

/* ZV_FeatureInit type 32: the chip is bits 19-18 of the first argument;
   record is a ZV_feature_parameters_propagation.
   @return ZV_ERR_NULL_PTR without a record
   @return ZV_ERR_TRS_PROPAGATED_PARAMS_BUS_DIFF_FROM_GLOBAL_TCPT_BUS when
           virtual buses 44 and 28 differ in bus or bank
   @return ZV_ERR_UNSUPPORTED_COMMAND for a mode above 1
   @return ZV_ERR_TRS_PROPAGATED_PARAMS_SED_IS_ENABLED in SED mode
   @return ZV_ERR_DPS_FEATURE_UNAVAILABLE for mode 1 without firmware feature 224
   @return ZV_ERR_ZDRV without a host record or memory map
   @return the failure of the SED query */
ZV_status ZVI_TrsPropParamsInit(ZV_U32 chip_word, void *record);

/* When propagation was asked for: a cleared table of one word per TRS on
   virtual bus 44, its bus address in TA base register 265.
   @return ZV_ERR_ZDRV without a host record (or, when asked for, a TA record)
   @return ZV_ERR_DPS_GLOBAL_TBL_ALLOCATION when it cannot be allocated */
ZV_status ZVI_TrsPropParamsCommit(ZV_U32 chip);

/* Frees the chip's host record and empties its entry (driver release). */
void ZVI_DpsGlobalRelease(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
