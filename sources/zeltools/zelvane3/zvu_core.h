/*
 * The core dump: a snapshot of a live chip (register blocks, indirect
 * registers, TRS images, the trace-buffer image and, on request, the memory
 * buses) written as one ELF32 big-endian file per chip, split into pieces of
 * at most a given size and optionally compressed with gzip.
 *
 * File: the 52-byte ELF header, one 32-byte program header per piece (type
 * 1 register block, 9 indirect group, 7 TRS images, 8 trace image, 10 memory
 * bus; physical address, size, the offset of its bytes in the whole image),
 * one empty 40-byte section header, then every piece's bytes back to back,
 * each 32-bit word in the chip's (big-endian) order. Continuation files
 * ("<name>0", "<name>1", ...) go on where the previous one stopped; joined
 * in order they are the whole image.
 *
 * While a chip is dumped its ZMM blocking is off and its engine groups'
 * Zelbus blocks are stopped; every way out of the chip's dump puts both
 * back, frees the pieces' buffers and closes the file.
 */
#ifndef ZVU_CORE_H
#define ZVU_CORE_H

#include <stdint.h>
#include <stdio.h>

#include "zv_types.h"

#define ZVU_CORE_SECTIONS 150u
#define ZVU_CORE_MEMORIES 5u
#define ZVU_CORE_RIF_ROWS 77u
#define ZVU_CORE_INDIRECT_ROWS 69u
#define ZVU_CORE_NAME 100u /* the file-name buffers, terminator included */

/* ELF program-header types of the pieces. */
#define ZVU_CORE_PT_RIF 1u
#define ZVU_CORE_PT_TRS 7u
#define ZVU_CORE_PT_TB 8u
#define ZVU_CORE_PT_INDIRECT 9u
#define ZVU_CORE_PT_MEMORIES 10u

/* One dumped piece. */
typedef struct ZVU_core_section {
    uintptr_t memory_dump; /* host address of the bytes: the registers or memory bus themselves, or a buffer */
    ZV_U32 address;        /* chip physical address; 0 for the TRS and trace pieces */
    ZV_U32 size;           /* bytes; 0: nothing written (the program header stays) */
} ZVU_core_section;

/* What one chip's dump collects. */
typedef struct ZVU_core_memory {
    ZVU_core_section rif[ZVU_CORE_SECTIONS];
    ZV_U8 rif_count; /* 77 */
    ZVU_core_section indirect[ZVU_CORE_SECTIONS];
    ZV_U8 indirect_count; /* 69 */
    ZVU_core_section memories[ZVU_CORE_MEMORIES];
    ZV_U8 memories_count; /* 3 with "-memories", else 0 */
    ZVU_core_section trs;
    ZVU_core_section tb;
} ZVU_core_memory;

#ifdef __cplusplus
extern "C" {
#endif

ZV_status ZVUI_FillCoreMemoryStruct(ZV_U32 chip, ZVU_core_memory *record);
ZV_status ZVUI_FillCoreMemoryRifSection(ZV_U32 chip, ZVU_core_memory *record);
ZV_status ZVUI_FillCoreMemoryTrsDumpSection(ZV_U32 chip, ZVU_core_memory *record);
ZV_status ZVUI_FillCoreMemoryTraceDumpSection(ZV_U32 chip, ZVU_core_memory *record);
ZV_status ZVUI_FillCoreMemoryIndirectSection(ZV_U32 chip, ZVU_core_memory *record);
ZV_status ZVUI_FillCoreMemoryMemSection(ZV_U32 chip, ZVU_core_memory *record);
/* Frees the buffers a fill allocated (indirect, TRS and trace pieces). */
void ZVUI_FreeCoreMemoryStruct(ZVU_core_memory *record);

/* The table rows' physical addresses for the chip: its register bus's
   physical base plus each row's offset. */
void ZVUI_UpdateRegBaseIntoStructs(ZV_U32 chip);

/* Writes one chip's file (already opened for writing) and its continuation
   files; the file is closed and compressed as asked when this returns.
   @return ZV_ERR_ZELTOOLS_IO for a write that failed or a compression that
           did not succeed; ZV_ERR_ZELTOOLS_FILE_OPERATION for a
           continuation file that could not be opened */
ZV_status ZVU_UtilCoreDump(FILE *file, ZVU_core_memory *record);
ZV_status ZVUI_BuildElfGlobalHeader(FILE *file, const ZVU_core_memory *record);
ZV_status ZVUI_BuildElfProgramHeaders(FILE *file, const ZVU_core_memory *record);
ZV_status ZVUI_BuildElfSectionHeaders(FILE *file, const ZVU_core_memory *record);
ZV_status ZVUI_DumpMemoryToElf(FILE **file, const ZVU_core_memory *record);

/* ---- the register guards and the irregular indirect groups ---- */

/* The arbiter information the UPI guards read (ZVU_AA); on failure every
   UPI interface counts as not in use. */
void ZVUI_GetSerialMappingInfo(ZV_U32 chip);
/* 1 when the register group whose first register is at host address
   `address` may be read; 0 after its note when its block is off or held in
   reset. */
int ZVUI_IsAvailableMemorySection(ZV_U32 chip, uintptr_t address);
/* Reads special indirect row `row` into its piece's buffer. */
ZV_status ZVUI_DumpSpecialIndirect(ZV_U32 chip, ZVU_core_memory *record, ZV_U32 row);

/* The settings "-size", "-zip" and "-memories" leave for later dumps of the
   process, and the file-name buffers. */
extern char g_FileName[ZVU_CORE_NAME];
extern char orig_g_FileName[ZVU_CORE_NAME];
extern ZV_U32 g_MaxFileSize;
extern ZV_U32 g_IsZip;
extern ZV_U32 g_IsMemories;

#ifdef __cplusplus
}
#endif

#endif
