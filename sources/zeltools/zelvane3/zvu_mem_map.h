/*
 * The chip's register map: ZVU_MEM_MAP_ROWS named rows sorted by name in byte
 * order (the order strcmp gives), then an end row with a null name. Every name
 * is MAP_, a block name, an underscore and the register part; three names
 * bear more than one row (MAP_GPON_AITDR and MAP_GPON_PIDR twice, MAP_RES
 * three times), rows of one name being adjacent. A row's offset counts bytes
 * from the start of the register space; rows ending in _OFFSET and _SIZE hold
 * a block's base and size instead.
 *
 * The table is generated (tools/zeltools/gen_register_map.py) into
 * zvu_mem_map_tbl.cpp and never changes at run time.
 */
#ifndef ZVU_MEM_MAP_H
#define ZVU_MEM_MAP_H

#include "zv_types.h"

#define ZVU_MEM_MAP_ROWS 10098u

typedef struct ZVU_mem_map_row {
    ZV_U32 offset;      /* bytes from the start of the register space (or a base or size) */
    const char *name;   /* NULL in the end row */
    ZV_U32 reserved[3]; /* 0 */
} ZVU_mem_map_row;

#if UINTPTR_MAX == 0xFFFFFFFFu && defined(__cplusplus)
static_assert(sizeof(ZVU_mem_map_row) == 20, "a register map row is five words on the target");
#endif

#ifdef __cplusplus
extern "C" {
#endif

extern const ZVU_mem_map_row mem_map_tbl[ZVU_MEM_MAP_ROWS + 1];

#ifdef __cplusplus
}
#endif

#endif
