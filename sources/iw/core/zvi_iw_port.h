/*
 * Interworking ports: the chip's table of interworking-port entries.
 *
 * An interworking port is the point through which frames enter or leave an
 * interworking system (a bridge port, or a routing port). Each chip keeps one
 * array of port entries with a free list; a port's index is its handle's
 * bits 17-0 and addresses every per-port chip table.
 *
 * Invariants:
 *  1. Index 0 never becomes a port; indices below `count` have an entry.
 *  2. A port's `shadow` points at its record in its system's port table
 *     (for a bridge port, the ZVI_iw_bport_entry with its learned-MAC count
 *     and limit), NULL while the port has none.
 *  3. The chip block's `iw_ports` word holds the chip's ZVI_iw_port_list.
 */
#ifndef ZVI_IW_PORT_H
#define ZVI_IW_PORT_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_IW_PORT_STATE_IN_USE 1u
#define ZVI_IW_PORT_STATE_DELETED 2u

/* One interworking-port entry (68 bytes on a 32-bit host). */
typedef struct ZVI_iw_port_entry {
    ZV_U32 word0;
    ZV_U32 state;        /* 1 while the port exists, 2 after a delete */
    ZV_U32 next_free;    /* next index on the chip's free list, 0xFFFFFFFF ends it */
    ZV_U32 tag;          /* the application's port tag */
    ZV_U32 system;       /* handle of the owning interworking system */
    ZV_U32 port_word;
    ZV_U8 mode;          /* forwarding mode */
    ZV_U8 byte_unused;
    ZV_U16 pce_refs;     /* classification-engine results naming this port */
    ZV_U32 input_port;
    ZV_U32 handle;       /* the port's own handle */
    void *shadow;        /* the port's record in its system's port table */
    ZV_U32 filter_mask_1;
    ZV_U32 filter_mask_2;
    ZV_U32 words_unused[2];
    ZV_U32 mirror_qnode;
    ZV_U32 type_specific[2];
} ZVI_iw_port_entry;

/* The chip's list of interworking ports. */
typedef struct ZVI_iw_port_list {
    ZV_U32 initialised;
    ZV_U32 head;  /* 0xFFFFFFFF when empty */
    ZV_U32 tail;
    ZV_U16 count; /* entries in `entries` */
    ZVI_iw_port_entry *entries;
} ZVI_iw_port_list;

#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(ZVI_iw_port_entry) == 68, "interworking-port entry");
#endif
#endif

#ifdef __cplusplus
}
#endif

#endif
