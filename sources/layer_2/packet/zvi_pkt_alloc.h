/*
 * Packet-channel and multilink services of the system commit's resource
 * allocation. The packet layer, multichannel HDLC, Frame Relay host queues,
 * multilink Frame Relay, multilink PPP and PPPmux are not built yet: none of
 * them has a record that asks for a TGU or FIFO, so each answers ZV_OK (and
 * ZVI_10GLongPktInitialized 0) without touching anything.
 */
#ifndef ZVI_PKT_ALLOC_H
#define ZVI_PKT_ALLOC_H

#include "core/memory/zvi_memory.h"
#include "core/zvi_registry.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Non-zero when the chip's 10-gigabit long packets are set up. */
ZV_U32 ZVI_10GLongPktInitialized(ZV_U32 chip);

/* A FIFO for each enabled 10-gigabit long-packet instance. */
ZV_status ZVI_FifoAlloc10GLongPkt(ZV_U32 chip, ZVI_memory_map *mem, ZVI_resource_table *res);

/* Their TGUs: phase 0 requests, phase 1 programs. */
ZV_status ZVI_TguAlloc10GLongPkt(ZV_U32 chip, ZVI_resource_table *res, ZVI_memory_map *mem, ZVI_tgu_registry *tgu,
                                 ZV_U32 *ctx, ZV_U32 phase);

/* The multichannel HDLC transmit and receive TGUs. */
ZV_status ZVI_TguAllocMch(ZV_U32 chip, ZVI_resource_table *res, ZVI_tgu_registry *tgu, ZV_U32 *ctx, ZV_U32 phase);

/* Multichannel HDLC FIFOs and entry table. */
ZV_status ZVI_FifoAllocMch(ZV_U32 chip, ZVI_memory_map *mem);

/* FIFOs and buffers of the Frame Relay host-queue nodes. */
ZV_status ZVI_FifoAllocFRHostQ(ZV_U32 chip, ZV_U32 *free_fifos);

/* The multilink Frame Relay FIFOs. */
ZV_status ZVI_FifoAllocMfr(ZV_U32 chip);

/* The multilink Frame Relay transmit and receive TGUs. */
ZV_status ZVI_TguAllocMfr(ZV_U32 chip, ZVI_resource_table *res, ZVI_tgu_registry *tgu, ZV_U32 *ctx, ZV_U32 phase);

/* The FIFO that feeds the multilink PPP receive TGU. */
ZV_status ZVI_FifoAllocMpRx(ZV_U32 chip, ZVI_resource_table *res, ZVI_memory_map *mem);

/* The PPPmux FIFOs. */
ZV_status ZVI_FifoAllocPPPMux(ZV_U32 chip, ZV_U32 *free_fifos);

#ifdef __cplusplus
}
#endif

#endif
