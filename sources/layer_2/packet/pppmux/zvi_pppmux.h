/*
 * PPPmux: transmit and receive multiplexing groups per multilink PPP bundle
 * slot (resource entry 91, zvi::slot::Pppmux; absent without a system).
 *
 *   absent --ZV_PPPMuxSystemCreate (before commit)--> created (counts)
 *   --resource allocation: ZVI_FifoAllocPPPMux (hardware queues of four
 *     FIFOs on the bus of virtual bus 15)--> --ZVI_PppMuxSysCommit (packet
 *     commit): group arrays and the group area (vbus 19, TA 232)--> committed
 *   group: not created --create--> created --enable--> enabled
 *
 * Each 128-byte group record of the area serves both directions of one
 * bundle slot: the receive half at 0-15 and 80-95, the transmit half at
 * 16-79 and 96-103. While transmit multiplexing is on for a bundle, its
 * frames go through the interworking host path only.
 */
#ifndef ZVI_PPPMUX_H
#define ZVI_PPPMUX_H

#include <stdint.h>

#include "zdrv_mlppp.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_channel_record;

#define ZVI_PPPMUX_GROUP_BYTES 128u
#define ZVI_PPPMUX_HWQ_FIFOS 4u

typedef struct ZVI_pppmux_hwq {
    ZV_S32 next;        /* free list: the next node, -1 at the end */
    ZV_U32 first_fifo;  /* the first of its four consecutive FIFOs */
} ZVI_pppmux_hwq;

typedef struct ZVI_pppmux_tx_entry {
    ZV_U32 flags;       /* bit 0 created, bit 1 enabled */
    ZV_handle bundle;
    ZV_U32 timeout;
    ZV_U8 use_hw_queue;
    ZV_S32 hwq;         /* node index; -1 none */
    uintptr_t control;  /* host address of byte 16 of the group record */
    uintptr_t counters; /* host address of byte 80 */
} ZVI_pppmux_tx_entry;

typedef struct ZVI_pppmux_rx_entry {
    ZV_U32 flags;
    ZV_handle bundle;
    uintptr_t record;
    uintptr_t counters;
} ZVI_pppmux_rx_entry;

typedef struct ZVI_pppmux_module {
    ZV_U32 created;
    ZVI_pppmux_tx_entry *tx;
    ZVI_pppmux_rx_entry *rx;
    ZVI_pppmux_hwq *hwq;      /* num_hw_queues nodes */
    ZV_S32 hwq_head, hwq_tail;
    ZV_U32 hwq_free;
    ZV_U8 num_tx_groups, num_rx_groups, num_hw_queues;
    ZV_U32 area_bus;
    uintptr_t area_host;
} ZVI_pppmux_module;

ZV_status ZVI_FifoAllocPPPMux(ZV_U32 chip, ZV_U32 *free_fifos);
ZV_status ZVI_PppMuxSysCommit(ZV_U32 chip);
/* @return ZV_ERR_PPPMUX_TX_REQUIRES_IW_HOST_SEND for a channel of a bundle
   whose transmit multiplexing is on; ZV_ERR_NULL_PTR without a record */
ZV_status ZVI_PppmuxCheckL2HostSend(ZV_handle channel, struct ZVI_channel_record *record);
/* A parameter command (codes 0-7) of a bundle. */
ZV_status ZVI_PppMuxHostCommand(ZV_handle bundle, ZV_U32 code);
void ZVI_PppMuxDisplay(void);
/* Driver release: the module's host records. */
void ZVI_PppMuxRelease(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
