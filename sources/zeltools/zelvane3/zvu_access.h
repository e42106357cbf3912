/*
 * The utility library's access to the chip: one load or store of exactly its
 * width at a host address inside one of the process's bus mappings (the
 * address checks of zvu_mmap.h come first; these check nothing). A register
 * or board window is reached through the register accessors, a memory bus
 * through the big-endian ones, so a word reads the same whichever window it
 * is in and on every host. No access is split, merged, repeated or cached.
 *
 * The read forms return 0 and store the value zero-extended; the get forms
 * return it.
 */
#ifndef ZVU_ACCESS_H
#define ZVU_ACCESS_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

ZV_status ZVUI_WriteWord(uintptr_t address, ZV_U32 value);
ZV_status ZVUI_WriteShort(uintptr_t address, ZV_U32 value); /* the low 16 bits */
ZV_status ZVUI_WriteByte(uintptr_t address, ZV_U32 value);  /* the low 8 bits */
ZV_status ZVUI_ReadWord(uintptr_t address, ZV_U32 *value);
ZV_status ZVUI_ReadShort(uintptr_t address, ZV_U32 *value);
ZV_status ZVUI_ReadByte(uintptr_t address, ZV_U32 *value);
ZV_U32 ZVUI_GetWord(uintptr_t address);
ZV_U16 ZVUI_GetShort(uintptr_t address);
ZV_U8 ZVUI_GetByte(uintptr_t address);
/* A word that is itself a chip bus address. */
ZV_U32 ZVUI_GetPointerWord(uintptr_t address);

#ifdef __cplusplus
}
#endif

#endif
