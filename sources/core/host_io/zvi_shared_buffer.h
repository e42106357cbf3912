/*
 * The shared buffer of a frame the firmware replicated over a multicast
 * group. Each copy's descriptor names the buffer in its word 16 (bits 31-8,
 * a bus address on the bus the descriptor's information word gives); the
 * buffer starts with a 12-byte header the firmware wrote: word 0 bits 20-23
 * the free-buffer FIFO of the buffer, word 1 the element (a bus address on
 * virtual bus 15) that goes back to that FIFO with the last copy, word 2
 * the copies (high half) and the copies released (low half). The multicast
 * release and every walk that hands copies to it read the words here.
 */
#ifndef ZVI_SHARED_BUFFER_H
#define ZVI_SHARED_BUFFER_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The header named by the copy at host address `bd` (on bus `bus`) in
   *header, and, when the next release is the last copy, the element it
   names in *element (else 0): both bounded by the checked conversion before
   anything is counted or given back, nothing written.
   @return ZV_ERR_ZDRV (raised) when either lies outside its memory */
ZV_status ZVI_BdSharedBuffer(ZV_U32 chip, uintptr_t bd, ZV_U32 bus, uintptr_t *header, uintptr_t *element);

#ifdef __cplusplus
}
#endif

#endif
