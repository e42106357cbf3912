/*
 * The PWE3 egress hash record of a chip.
 *
 * Made once per chip by the PWE3 hash feature and kept in the chip's
 * interworking global record; the table itself (size 16-byte entries on
 * virtual bus 21, a kind-1 hash cleared with 0xFFFF) is allocated at commit.
 *
 * Invariant: `host` and `chip_offset` are 0 until the table is allocated.
 */
#ifndef ZVI_IW_PWE3_H
#define ZVI_IW_PWE3_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZVI_iw_pwe3_hash {
    ZV_U32 chip_offset; /* chip address of the first entry (virtual bus 21) */
    uintptr_t host;     /* host address of the first entry */
    ZV_U32 size;        /* entries */
} ZVI_iw_pwe3_hash;

#ifdef __cplusplus
}
#endif

#endif
