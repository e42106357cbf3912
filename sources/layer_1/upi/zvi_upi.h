/*
 * UTOPIA/POS-PHY (UPI) ports 0-3: the port record (resource entry p).
 *
 * The record starts with the port head (ZVI_port_head): the transmit-queue
 * word that every POS device created on the port takes over, the
 * transmit-queue mode that the port's HDLC devices drive (ZVI_HwHdlcTqModeSet),
 * and the port device the serial arbiter makes for a one-stream port. The
 * serial arbiter reads nothing past the head: it gets the port's
 * characteristics through the module's sa.port operation (ZVI_UpiPortParams).
 */
#ifndef ZVI_UPI_H
#define ZVI_UPI_H

#include <stddef.h>
#include <stdint.h>

#include "core/zvi_port.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_device_record;

typedef struct ZVI_upi_port_record {
    ZVI_port_head head;  /* with the UPI mode, ZMUX mode, multi-CLAV flag and highest PHY */
    ZV_U8 first;        /* first characteristic */
    ZV_U8 stream;       /* transmit-stream characteristic; non-zero: one transmit stream */
    ZV_U8 cell;         /* the port moves ATM cells */
    ZV_U8 extension;    /* extension flag */
    ZV_U8 mode1;        /* mode-1 flag */
    ZV_U8 eight;        /* eight-buffer flag */
    ZV_U32 rx_id;       /* receive and transmit entry-point ids */
    ZV_U32 tx_id;
    ZV_U8 level;        /* level byte */
    ZV_U16 device_bound; /* devices 0 to device_bound are the port's device entries */
    ZV_U16 phy_bound;   /* (phy_bound + 32) / 32 transmit agents */
    ZV_U8 flag;         /* 0: transmit agents from the top of their group */
    struct ZVI_device_record **devices; /* device_bound + 1 entries; NULL: absent */
    /* layer-2 background lists (zero at creation), given at the commit */
    ZV_U8 l2_bkgnd;            /* 1: the port asks for layer-2 background work */
    ZV_U16 l2_bkgnd_entries;   /* entries of its work list */
    uintptr_t l2_bkgnd_first;  /* host view of the first entry, once allocated */
} ZVI_upi_port_record;

#ifdef __cplusplus
static_assert(offsetof(ZVI_upi_port_record, head) == 0, "the port head comes first");
#endif

/* The sa.port operation of the UPI module: 1 and the port's parameters for a
   UPI port whose entry is in use and has a record; 0 otherwise. */
ZV_U32 ZVI_UpiPortParams(ZV_U32 chip, ZV_U32 port, ZVI_port_params *params);

#ifdef __cplusplus
}
#endif

#endif
