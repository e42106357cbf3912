/*
 * System-init hooks of the driver-object module (ports, channels, queue
 * nodes, priority and multi queues, host commands).
 *
 * The object module itself is not built yet: each hook installs its record,
 * cleared, so that the records exist where the module will look for them.
 * Layouts hold only what is known so far; the module completes them.
 * The queue-node table is complete: ZVI_NodeInitialize builds it.
 */
#ifndef ZVI_OBJECTS_INIT_H
#define ZVI_OBJECTS_INIT_H

#include "core/zvi_node.h"
#include "core/zvi_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_PORT_ROWS 39u /* ports 0-37 and the host port 38 */

/* A port group (resource entry 66, one row per port). */
typedef struct ZVI_port_group {
    ZV_U32 word[4];
} ZVI_port_group;

/* A port's interworking limits (resource entry 67, one row per port). */
typedef struct ZVI_port_limit {
    ZV_U16 iw_limits[4];
    ZV_U32 rx_channels;
    ZV_U32 tx_channels;
} ZVI_port_limit;

/* The priority-queue block (68) and the multi-queue block (69). */
typedef struct ZVI_queue_block {
    ZV_U32 count;
    void *pools;
} ZVI_queue_block;

/* The host-command record (61): the host-command area in chip memory. */
typedef struct ZVI_host_cmd_record {
    ZV_U32 tgu;              /* TGU of the host-command register pair; ZVI_HOST_CMD_TGU_UNSET until commit */
    ZV_U32 param_block;      /* bus address of the 48-byte parameter block (virtual bus 2), 0 until commit */
    uintptr_t param_host;    /* its host address */
    ZV_U32 dma_block;        /* bus address of the 16-byte DMA block (virtual bus 2), 0 until commit */
    uintptr_t dma_host;      /* its host address */
    ZV_U8 vbus;              /* virtual bus of both blocks */
} ZVI_host_cmd_record;

#define ZVI_HOST_CMD_TGU_UNSET 0xDEFACED4u /* no TGU assigned yet */
#define ZVI_HOST_CMD_VBUS 2u
#define ZVI_HOST_CMD_PARAM_BYTES 48u
#define ZVI_HOST_CMD_DMA_BYTES 16u

#define ZVI_QNODE_NONE 0xFFFFFFFFu /* free-list head/tail of an empty table */

/* Each installs its cleared record in the chip's resource table.
   @return ZV_OK
   @return ZV_ERR_RESOURCE_ALLOCATION when there is no host memory */
ZV_status ZVI_SysPortGroupInit(ZV_U32 chip);
ZV_status ZVI_SysPortLimitInit(ZV_U32 chip);
ZV_status ZVI_PriorityQueueInit(ZV_U32 chip);
ZV_status ZVI_MultiQueueInit(ZV_U32 chip);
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
