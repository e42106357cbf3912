/*
 * Multi-queue (MQ) pools: runs of eight consecutive transmit channel records
 * for the interworking module's MQ blocks, the free list of MQ block records
 * and their CTD and QTD words.
 *
 *   ZV_SysInit:   ZVI_MultiQueueInit installs the chip's MQ record (cleared)
 *   ZV_SysCommit: ZVI_CreateMQPools, right after the PQ pools, reserves each
 *                 holder's L6 - L7 runs behind them and builds the block table
 *
 * The invariants of the PQ pools (core/zvi_pq.h) hold here too.
 */
#ifndef ZVI_MQ_H
#define ZVI_MQ_H

#include "core/zvi_pq.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_MQ_RUN 8u               /* channel records per MQ run */
#define ZVI_MQ_ALLOCATED 0x1u       /* flags: the block is allocated */

/* One MQ block record. */
typedef struct ZVI_mq_block {
    ZV_U32 head;      /* free-list head (record 0 only; 0 after the build) */
    ZV_U16 link;      /* next free record; ZVI_QUEUE_LIST_END ends the list; while allocated: the owner
                         (holder * 2 of the pool the base came from, ZVI_QUEUE_LIST_END inside a PQ block) */
    ZV_U16 base;      /* the run's first record, or the first level's offset inside its PQ block */
    ZV_U8 mq_type;    /* the type given at the create, copied into the ATM channels */
    ZV_U8 in_pq;      /* 1: the block lies inside a PQ block */
    ZV_U8 flags;      /* ZVI_MQ_ALLOCATED */
    ZV_U8 atm_group;  /* the ATM port group of the block's port */
    ZV_U32 ctd;       /* the block's channel transmit descriptor; non-zero while a channel uses it */
    ZV_U32 qtd;       /* its queue transmit descriptor */
    ZV_U8 type_4_or_5; /* 1 when mq_type is 4 or 5 */
    ZV_handle creator; /* the handle given at the create (the PQ block's for a block inside one) */
} ZVI_mq_block;

/* The chip's MQ record (resource entry 69). */
typedef struct ZVI_mq_record {
    ZV_U16 *storage;
    ZV_U16 *pool[ZVI_PORT_LIMIT_HOLDERS]; /* NULL: the holder has none */
    ZVI_mq_block *blocks;                 /* NULL until the commit builds it */
    ZV_U32 block_count;
} ZVI_mq_record;

/* Installs the chip's MQ record, cleared.
   @return ZV_ERR_RESOURCE_ALLOCATION when host memory runs out */
ZV_status ZVI_MultiQueueInit(ZV_U32 chip);

/* The MQ pools and block table of the chip from its port limits.
   @return ZV_ERR_POOL_MEM_ALLOC when host memory runs out
   @return ZV_ERR_MQPOOL_FULL when a holder's runs do not fit its transmit
           group, or the blocks exceed 65,535 */
ZV_status ZVI_CreateMQPools(ZV_U32 chip, ZVI_resource_table *table, ZVI_channel_block *tx);

/* The CTD and QTD words of the MQ block that the handle's index names on the
   handle's chip.
   @return ZV_ERR_HANDLE for a chip without MQ blocks or an index beyond them
   @return ZV_ERR_ZDRV (the QTD store) without a registry */
ZV_status ZVI_IwMQSetCTD(ZV_handle block, ZV_U32 ctd);
ZV_status ZVI_IwMQGetCTD(ZV_handle block, ZV_U32 *ctd);
ZV_status ZVI_IwMQSetQTD(ZV_handle block, ZV_U32 qtd);
ZV_status ZVI_IwMQGetQTD(ZV_handle block, ZV_U32 *qtd);

/* Frees the pools and the block table (driver release). */
void ZVI_MultiQueueRelease(ZV_U32 chip);

/* "MQBlocks allocated" (flags bit 0 set), or "MQBlocks initialized" "no". */
void ZVI_IwMqsDisplay(ZV_U32 level, ZV_U32 chip);
void ZVI_IwMqDisplay(ZV_U32 level, ZV_handle block);

#ifdef __cplusplus
}
#endif

#endif
