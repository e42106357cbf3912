/*
 * System-init hooks of the host-command record and the queue-node table.
 * (The port-group and port-limit arrays are core/zvi_port_group.h's, the
 * priority and multi queues core/zvi_pq.h's and core/zvi_mq.h's.)
 */
#ifndef ZVI_OBJECTS_INIT_H
#define ZVI_OBJECTS_INIT_H

#include "core/zvi_node.h"
#include "core/zvi_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The host-command record (61): the host-command area in chip memory. */
typedef struct ZVI_host_cmd_record {
    ZV_U32 tgu;              /* TGU of the host-command register pair; ZVI_HOST_CMD_TGU_UNSET until commit */
    ZV_U32 param_block;      /* bus address of the 48-byte parameter block (virtual bus 2), 0 until commit */
    uintptr_t param_host;    /* its host address */
    ZV_U32 dma_block;        /* bus address of the 16-byte DMA block (virtual bus 2), 0 until commit */
    uintptr_t dma_host;      /* its host address */
    ZV_U8 vbus;              /* virtual bus of both blocks */
    ZV_U32 enet_mailbox;     /* bus address of the 16-byte Ethernet host-command mailbox, 0 until commit */
    uintptr_t enet_mailbox_host; /* its host address */
} ZVI_host_cmd_record;

#define ZVI_HOST_CMD_TGU_UNSET 0xDEFACED4u /* no TGU assigned yet */
#define ZVI_HOST_CMD_VBUS 2u
#define ZVI_HOST_CMD_PARAM_BYTES 48u
#define ZVI_HOST_CMD_DMA_BYTES 16u
#define ZVI_ENET_MAILBOX_BYTES 16u

#define ZVI_QNODE_NONE 0xFFFFFFFFu /* free-list head/tail of an empty table */

/* Installs the host-command record in the chip's resource table, its TGU unset.
   @return ZV_OK
   @return ZV_ERR_RESOURCE_ALLOCATION when there is no host memory */
ZV_status ZVI_HostCmdInitialize(ZV_U32 chip);

/* Builds the block's table of `max` queue-node records (records of an earlier
   build are freed): all cleared and linked into the free list in index order
   (link = next index, -1 at the end; head 0, tail max - 1, both
   ZVI_QNODE_NONE for an empty table), and marks the block initialised.
   @return ZV_ERR_NODE_REG_ALLOC_FAILED when there is no host memory (the
           block is left empty and not initialised) */
ZV_status ZVI_NodeInitialize(ZVI_object_block *block);
/* Frees a table that ZVI_NodeInitialize built (the block's first word holds
   its tag; a table installed otherwise is its installer's) and leaves the
   block empty and not initialised. */
void ZVI_NodeBlockRelease(ZVI_object_block *block);

#ifdef __cplusplus
}
#endif

#endif
