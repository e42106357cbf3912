/*
 * The generic processing engine module (registry resource entry 106;
 * public calls in zdrv_gpe.h).
 *
 *   ZV_ModuleInit(ZVI_GpeModuleInit): both counts checked, then the record
 *   installed and capability 43 set
 *   --ZV_GpePecsCreate (any time after)--> PECS code loaded at the next
 *   free code word
 *   --ZV_SysCommit (ZVI_GpeCommit)--> the chip array of global information
 *   (TA 413) --ZV_GpePecsGlobalInfoCreate / Modify--> records written
 *
 * Invariants:
 *  1. Free lists link indices in ascending order, 0 ends them; index 0 is
 *     never handed out. An entry handed out stays in use for good.
 *  2. The code words of loaded PECS never overlap: the next free code word
 *     only grows, and only by a section that was loaded.
 *  3. A refused create takes nothing: no index, no code word.
 *  4. A global-information record is rewritten under its update mark
 *     (0x8000 while the bytes change).
 */
#ifndef ZVI_IW_GPE_H
#define ZVI_IW_GPE_H

#include <stdint.h>

#include "core/system/zvi_module_records.h"
#include "zdrv_gpe.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_GPE_STATE_IN_USE 0x1u
#define ZVI_GPE_STATE_NOT_READY 0x100u
#define ZVI_GPE_GI_VBUS 48u
#define ZVI_GPE_GI_TA 413u
#define ZVI_GPE_GI_RECORD 64u
#define ZVI_GPE_GI_DATA 8u

typedef struct ZVI_gpe_pecs_entry {
    ZV_U32 state;                     /* ZVI_GPE_STATE_* */
    ZV_U32 link;                      /* next free index, 0 ends */
    char name[ZV_GPE_PECS_NAME + 1];
    ZV_U8 zero;
    ZV_U16 entry_point;               /* code word */
    ZV_U16 code_offset;
    ZV_U16 code_size;                 /* words */
    ZV_pecs_service service;
} ZVI_gpe_pecs_entry;

typedef struct ZVI_gpe_global_info_entry {
    ZV_U32 state;                     /* 0x101 while being created, 1 when ready */
    ZV_U32 link;
    ZV_handle pecs;
    ZV_U32 type;
} ZVI_gpe_global_info_entry;

typedef struct ZVI_gpe_pecs_block {
    ZV_U32 head, tail, free;          /* free list; head 0: empty */
    ZV_U16 count;                     /* P */
    ZV_U16 next_code_word;
    ZV_U16 last_code_word;
    ZVI_gpe_pecs_entry *entries;      /* P + 1 */
} ZVI_gpe_pecs_block;

typedef struct ZVI_gpe_global_info_block {
    ZV_U32 head, tail, free;
    ZV_U16 count;                     /* G */
    ZVI_gpe_global_info_entry *entries; /* G + 1 */
    ZV_U32 bus;                       /* the chip array, 0 before the commit */
    uintptr_t host;
} ZVI_gpe_global_info_block;

typedef struct ZVI_gpe_module {
    ZVI_commit_only_ops ops;          /* the commit the core calls */
    ZVI_gpe_pecs_block pecs;
    ZVI_gpe_global_info_block global_info;
} ZVI_gpe_module;

/* The module's commit: the chip array of global information.
   @return ZV_ERR_ZELVANE, ZV_ERR_GPE_PECS_GLOBAL_INFO_ALLOCATION */
ZV_status ZVI_GpeCommit(ZV_U32 chip);

/* ZV_OK when `handle` is a PECS (subtype 1) or global-information (2)
   handle of an entry in use on the chip; else ZV_ERR_HANDLE (not raised). */
ZV_status ZVI_GpeHandleCheck(ZV_U32 chip, ZV_handle handle);

/* The chip's module, NULL while none is installed. */
ZVI_gpe_module *ZVI_RegistryGpe(ZV_U32 chip);

/* The PECS entry of a handle's (or an index's) low 16 bits, NULL outside the block. */
ZVI_gpe_pecs_entry *ZVI_RegistryGpePecsEntry(ZV_U32 chip, ZV_U32 handle_or_index);

/* Driver release: the chip's module. */
void ZVI_GpeRelease(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
