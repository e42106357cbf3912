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

typedef struct ZVI_upi_port_record {
    ZV_U32 tq_word;     /* transmit-queue word of the port's POS devices */
    ZV_U8 tq_mode;      /* transmit-queue mode of the port's HDLC devices */
    ZV_U8 tq_mode_flag; /* 1: PHYs up to 126 share 8 queues */
} ZVI_upi_port_record;

#ifdef __cplusplus
}
#endif

#endif
