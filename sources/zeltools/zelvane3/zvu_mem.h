/*
 * Memory display, fill, modify and check: the commands "md", "mf", "mm" and
 * "mc" (zvu_commands.h) over the memory data interface ZVU_MEM
 * (include/zdrv_zeltools.h).
 */
#ifndef ZVU_MEM_H
#define ZVU_MEM_H

#include "zv_types.h"

#define ZVU_MD_BUFFER 10000u  /* bytes "md" reads at a time */
#define ZVU_MD_DEFAULT 0x100u /* bytes "md" shows without an end or a length */

#ifdef __cplusplus
namespace zvu {

/* An address word of the memory commands, for chip `chip`: a register name
   or "b<n>" (ZVUI_GetMemMapAddrByName), else a hexadecimal number of 32 bits
   with an optional 0x or 0X and nothing after it. */
bool resolve_address(ZV_U32 chip, const char *word, ZV_U32 *address);

} // namespace zvu
#endif

#endif
