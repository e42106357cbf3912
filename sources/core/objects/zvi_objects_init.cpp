/*
 * System-init hooks of the driver-object module; see zvi_objects_init.h.
 */
#define ZVI_SOURCE "../sources/core/objects/zvi_objects_init"
#include "core/zvi_status.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "core/memory/zvi_heap.h"
#include "core/objects/zvi_objects_init.h"
#include "core/zvi_pool.h"
#include "core/system/zvi_sys_init.h"

namespace {

/* Tag of a queue-node table built here (the block's first word): only such a
   table is freed by ZVI_NodeBlockRelease. */
ZV_U32 tag_of(const void *records) { return (ZV_U32)(uintptr_t)records ^ 0x51DE0000u; }

} // namespace

extern "C" {

ZV_status ZVI_HostCmdInitialize(ZV_U32 chip)
{
    auto *record = static_cast<ZVI_host_cmd_record *>(
        ZVI_SysRecordInstall(chip, ZVI_RES_HOST_CMD, sizeof(ZVI_host_cmd_record)));
    if (!record)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    record->tgu = ZVI_HOST_CMD_TGU_UNSET;
    return ZV_OK;
}

ZV_status ZVI_NodeInitialize(ZVI_object_block *block)
{
    if (!block)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZV_U32 max = block->max;
    ZVI_NodeBlockRelease(block);
    block->max = max;
    block->record_size = sizeof(ZVI_qnode_record);
    if (max > 0) {
        // The size check matters on a 32-bit host; in 64 bits it cannot fail.
        if ((uint64_t)max * sizeof(ZVI_qnode_record) > SIZE_MAX || max > (ZV_U32)INT32_MAX)
            return ZVI_ERROR(ZV_ERR_NODE_REG_ALLOC_FAILED);
        auto *nodes = static_cast<ZVI_qnode_record *>(ZVI_dirty_malloc((size_t)max * sizeof(ZVI_qnode_record)));
        if (!nodes)
            return ZVI_ERROR(ZV_ERR_NODE_REG_ALLOC_FAILED);
        memset(nodes, 0, (size_t)max * sizeof(ZVI_qnode_record));
        for (ZV_U32 i = 0; i < max; i++)
            nodes[i].link = i + 1 < max ? (ZV_S32)(i + 1) : -1;
        block->records = nodes;
        block->word = tag_of(nodes);
        block->free_head = 0;
        block->free_tail = max - 1;
    }
    block->initialised = 1;
    return ZV_OK;
}

void ZVI_NodeBlockRelease(ZVI_object_block *block)
{
    if (!block)
        return;
    if (block->records && block->word == tag_of(block->records)) {
        /* What the creates allocated for their nodes goes with the table. */
        auto *nodes = static_cast<ZVI_qnode_record *>(block->records);
        for (ZV_U32 i = 0; i < block->max; i++) {
            free(nodes[i].opt_mode);
            if (nodes[i].kind == ZVI_QNODE_KIND_ATM_SWITCHING && nodes[i].body.atmsw.mode == 0) {
                ZVI_PoolRelease(nodes[i].body.atmsw.host_pool);
                free(nodes[i].body.atmsw.host_pool);
            }
        }
        free(block->records);
    }
    block->records = nullptr;
    block->word = 0;
    block->initialised = 0;
    block->free_head = block->free_tail = ZVI_QNODE_NONE;
}

} // extern "C"
