/*
 * UTOPIA/POS-PHY FIFO services of the system commit's resource allocation.
 * The UPI port and HSPI modules are not built yet: no port or HSPI record
 * asks for a FIFO, so each answers ZV_OK without touching anything.
 */
#ifndef ZVI_UPI_ALLOC_H
#define ZVI_UPI_ALLOC_H

#include "core/memory/zvi_memory.h"
#include "core/zvi_registry.h"
#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Transmit-queue FIFOs of the UPI ports that qualify by flow mode. */
ZV_status ZVI_FifoAllocUpiTq(ZV_U32 chip, ZVI_resource_table *res, ZVI_memory_map *mem);

/* HSPI transmit-queue check of the UPI ports. */
ZV_status ZVI_FifoAllocHspiTq(ZV_U32 chip, ZV_U32 *free_fifos);

/* Up to four HSPI receive FIFOs from the HSPI global record. */
ZV_status ZVI_FifoAllocHspiRxQueue(ZV_U32 chip, ZVI_resource_table *res);

#ifdef __cplusplus
}
#endif

#endif
