/*
 * UTOPIA/POS-PHY port parameters that the serial arbiter reads at system
 * commit (port p is resource entry p, record ZVI_upi_port_record).
 */
#ifndef ZVI_UPI_SA_H
#define ZVI_UPI_SA_H

#include "layer_1/upi/zvi_upi.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 and each requested output (NULL outputs skipped) when the port's entry
   is in use and has a record; 0 and nothing written otherwise. */
ZV_U32 ZVI_UpiParamsGet(ZV_U32 chip, ZV_U32 port, ZV_U32 *first, ZV_U32 *stream, ZV_U32 *cell, ZV_U32 *extension,
                        ZV_U32 *mode1, ZV_U32 *eight, ZV_U32 *rx_id, ZV_U32 *tx_id);

/* The record of an existing UPI port (0-3), else NULL. */
ZVI_upi_port_record *ZVI_UpiPortRecord(ZV_U32 chip, ZV_U32 port);

#ifdef __cplusplus
}
#endif

#endif
