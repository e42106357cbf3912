/*
 * The DFC of an interworking system: its ordered list of up to 32 class
 * filters on the host, the chip table that tells the firmware that list (the
 * DFCT, double-buffered), the system's DFC entry in its chip record, the
 * exact-match (EMC) hash of the DFC, and the free list of user-programmable
 * field sets (UPPT) with their chip entries.
 *
 * A bridging system has one DFC; its filter block lives in the system's
 * registry entry and its DFC entry at byte 16 of the system's MACLOOKUP
 * record. A routing system has two (IPv4, `which` 1, and IPv6, `which` 2) and
 * a NAT system one, their filter blocks in their modules' entries and their
 * DFC entries in the system's SYS_INFO entry (IPv4 and NAT at 16, IPv6 at
 * 48), with DFCT areas of their own.
 *
 * DFCT: 1024 bytes per DFC, two 512-byte halves. A half holds the entries of
 * filter slots 0..last back to back: a header byte (bit 7 generation, bits
 * 6-4 no-match code, bits 3-0 length - 1), then the filter's field ids, with
 * one parameter byte after ids 4, 35, 46, 50 and 91. The last enabled filter's
 * list ends with id 0; a disabled filter is {header, 1} ({header, 1, 0} for a
 * lone slot 0).
 *
 * Invariants:
 *  1. The firmware switches from one complete DFCT to another with one word
 *     write: a changed filter list is written whole into the other half
 *     before the DFC entry is pointed at it.
 *  2. A filter slot holds a UPPT entry (index != 0xFFFF) only while that
 *     entry is off the free list.
 *  3. Everything runs under the registry lock of the public call.
 */
#ifndef ZVI_IW_DFC_H
#define ZVI_IW_DFC_H

#include <stdint.h>

#include "iw/core/zvi_iw.h"
#include "core/hash/zvi_new_hash_table.h"
#include "zdrv_iw_class.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_DFC_MAX_FILTERS 32u
#define ZVI_DFC_FILTER_SLOTS 64u
#define ZVI_DFC_FIELD_LIST 15u
#define ZVI_DFC_AREA 1024u
#define ZVI_DFC_HALF 512u
#define ZVI_DFC_NO_UPPT 0xFFFFu
#define ZVI_DFC_ENTRY_OFFSET 16u /* the DFC entry inside a system's chip record */
#define ZVI_DFC_ENTRY_OFFSET_IPV6 48u /* a routing system's IPv6 DFC entry in its SYS_INFO entry */
#define ZVI_DFC_EMC_VBUS 21u
#define ZVI_DFC_TABLE_VBUS 24u

/* Filter type bits. */
#define ZVI_DFC_TYPE_EMC 0x1u
#define ZVI_DFC_TYPE_MFC 0x2u
#define ZVI_DFC_TYPE_EXTENDED 0x4u

/* One filter slot (124 bytes on a 32-bit host). */
typedef struct ZVI_dfc_filter {
    ZV_U8 index;
    ZV_U32 handle;
    ZV_U8 enabled;
    ZV_U8 generation;    /* 0 or 0x80 */
    ZV_U8 key_length;    /* bytes of the EMC key, filter byte included */
    ZV_U8 no_match;      /* DFCT code: 0x00, 0x10, 0x20, 0x30 or 0x60 */
    ZV_U32 rewrite;      /* 1: write this entry at the next DFCT update */
    ZV_U8 fields[ZVI_DFC_FIELD_LIST];
    ZV_U8 field_count;
    ZV_U8 entry_length;  /* header byte included */
    ZV_classification_filter config;
    ZV_U16 uppt;         /* ZVI_DFC_NO_UPPT: none */
    ZV_U32 rule_bits[3]; /* rule-string positions the filter's rules fill */
    ZV_U32 chunks;       /* 16-bit chunks of an MFC key */
} ZVI_dfc_filter;

/* A DFC's filter block (kept in its system's registry entry). */
typedef struct ZVI_dfc_filter_block {
    ZV_U32 valid;
    ZV_U16 max_filters;
    ZV_U16 last;           /* slot of the most recently added filter */
    ZV_U16 last_enabled;   /* slot whose list ends with the exit id */
    ZV_U32 present;        /* 1 once a filter was added */
    ZVI_hash_holder *emc;  /* NULL: no EMC hash */
    ZV_U32 mfc_filter;     /* handle of the MFC filter, 0 when none */
    ZVI_dfc_filter *filters;
    ZV_U32 kinds;          /* OR of the filters' types */
    ZV_U32 half;           /* 0 or 1: the current DFCT half */
    ZV_U32 dirty;          /* the filter list changed since the last DFCT write */
} ZVI_dfc_filter_block;

/* The EMC hash's parameter template (size code and free lists set per DFC). */
extern const ZVI_hash_params ZVI_DfcHashParamsHolder;

ZV_U32 ZVI_DfcGetMaxNumOfFilters(void);

/* The DFC filter block of a system (which: 1 IPv4, 2 IPv6; bridging systems
   have one).
   @return ZV_ERR_UNIMPLEMENTED for routing and NAT systems,
   ZV_ERR_HANDLE for another system or one not created,
   ZV_INVALID_IW_DFC_OPERATION when the block has no filter array */
ZV_status ZVI_RegistryIwDfcFilterBlockGet(ZVI_dfc_filter_block **block, ZV_handle system, ZV_U32 which);
/* The same block when the DFC exists (it has its filter array), else NULL
   and nothing raised: for the callers that ask whether a family classifies. */
ZVI_dfc_filter_block *ZVI_DfcFilterBlockFind(ZV_handle system, ZV_U32 which);
/* The handle of filter (number & 0xFF) of a bridging system's DFC (0 for a
   slot no filter was added to).
   @return ZV_ERR_UNIMPLEMENTED for a handle of another system type,
   ZV_INVALID_IW_DFC_OPERATION when the DFC has no filter array or the number
   lies beyond it, and the refusals of ZVI_RegistryIwDfcFilterBlockGet */
ZV_status ZVI_RegistryIwDfcFilterHandleGet(ZV_handle classifier, ZV_U32 number, ZV_handle *filter);

/* Creates a system's DFC: filter array, EMC hash (hash size code 0-15) and the
   chip DFC entry. A failure after the filter array leaves it in place for
   ZVI_IwDfcDelete. */
ZV_status ZVI_DfcInit(ZV_handle system, const ZV_dfc_sys_info *info, ZV_U32 which);
/* The host address of the current DFCT half. */
ZV_status ZVI_IwClassGetDfct(ZV_handle system, uintptr_t *dfct, ZV_U32 which);
/* Points the DFC entry at the half at host address dfct (option bits kept). */
ZV_status ZVI_IwClassSetDfct(ZV_handle system, uintptr_t dfct, ZV_U32 which);
/* Writes the entries marked for rewrite and the UPPT chip entries. */
ZV_status ZVI_IwWriteDfct(ZV_U32 chip, uintptr_t dfct, ZVI_dfc_filter_block *block);
/* Brings the chip's DFCT up to date with the filter block. */
ZV_status ZVI_IwSystemUpdateDfcFilters(ZV_handle system, ZV_U32 which);
/* Removes a DFC: UPPT entries back, filter array and hash freed, DFC entry
   cleared. */
ZV_status ZVI_IwDfcDelete(ZV_handle system, ZV_U32 which);

/* The UPPT free list: take the head, give back at the tail. */
ZV_status ZVI_DfcUpptTake(ZV_U32 chip, ZV_U16 *index);
void ZVI_DfcUpptGive(ZV_U32 chip, ZV_U16 index);
/* What the block's filters hold outside it: their UPPT sets go back and
   their LPM tables lose them as users. The filters are kept. */
void ZVI_DfcFiltersRelease(ZV_U32 chip, ZVI_dfc_filter_block *block);
ZVI_iw_uppt_entry *ZVI_DfcUpptEntry(ZV_U32 chip, ZV_U16 index);

/* The EMC hash functions: level 1 the CRC of the key (28 or 32 bytes) masked
   to the table, level 2 its top three bits. */
ZV_U32 ZVI_HashFunctionEmcLevel1(const ZV_U8 *key, const ZVI_hash_params *params, ZV_U32 *context);
ZV_U32 ZVI_HashFunctionEmcLevel2(const ZV_U8 *key, const ZVI_hash_params *params, ZV_U32 *context);

/* Class-filter workers (registry lock held). */
ZV_status ZVI_IwClassFilterAdd(ZV_handle system, const ZV_classification_filter *config, ZV_handle *filter);
ZV_status ZVI_IwClassFilterModify(ZV_handle system, ZV_handle filter, ZV_U32 mode, ZV_U32 what,
                                  const ZV_classification_filter *config);
ZV_status ZVI_IwClassFilterEnable(ZV_handle system, ZV_handle filter, ZV_U32 on);
/* The configuration kept in the filter record. */
ZV_status ZVI_DfcClassFilterGet(ZV_handle system, ZV_handle filter, const ZV_classification_filter **config);
/* The filter record of a filter handle (class 29, the system's chip, a slot
   that was added). */
ZV_status ZVI_DfcFilterOf(ZV_handle system, ZV_handle filter, ZVI_dfc_filter_block **block, ZVI_dfc_filter **record);
/* Sets a filter record's rule-string bits from its field list: the
   positions its rules must give (two for a field read from its position and
   the next). @return ZV_ERR_NULL_PTR, ZV_INVALID_IW_CLASS_NO_FIELDS_DEFINED */
ZV_status ZVI_ClassFilterSetRuleStringFields(ZVI_dfc_filter *record);

#ifdef __cplusplus
}
#endif

#endif
