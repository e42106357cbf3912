/*
 * UTOPIA/POS-PHY (UPI) ports: the port record.
 *
 * So far only the fields that the chip core reads and writes are declared:
 * the port's transmit-queue word, which every POS device created on the port
 * takes over, and the transmit-queue mode that the HDLC devices of the port
 * drive (ZVI_HwHdlcTqModeSet). The UPI port module completes the record.
 *
 * Transmit-queue mode: 0 before the first HDLC device, then one of 3, 8, 16,
 * 32, 64 and 128.
 */
#ifndef ZVI_UPI_H
#define ZVI_UPI_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_device_record;

typedef struct ZVI_upi_port_record {
    ZV_U32 tq_word;     /* transmit-queue word of the port's POS devices */
    ZV_U8 tq_mode;      /* transmit-queue mode of the port's HDLC devices */
    ZV_U8 tq_mode_flag; /* 1: PHYs up to 126 share 8 queues */
    /* what the serial arbiter reads (ZVI_UpiParamsGet and directly) */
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
    struct ZVI_device_record *port_device; /* one-stream ports: made by the serial arbiter */
} ZVI_upi_port_record;

#ifdef __cplusplus
}
#endif

#endif
