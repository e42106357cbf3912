/*
 * The host-command area of the system commit; see zvi_objects_commit.h.
 */
#define ZVI_SOURCE "../sources/core/objects/zvi_objects_commit"
#include "core/zvi_status.h"

#include "core/objects/zvi_objects_commit.h"
#include "core/objects/zvi_objects_init.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_registry_slots.h"

extern "C" {

namespace {

/* One cleared block on the host-command virtual bus; false when the bank is full. */
bool host_cmd_block(ZV_U32 chip, ZV_U32 size, ZV_U32 *bus_address, uintptr_t *host)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (!map)
        return false;
    const ZV_U32 address = ZVI_memalloc(ZVI_MemoryVbankOfVirtualBus(map, ZVI_HOST_CMD_VBUS), size, 8);
    if (address == 0)
        return false;
    *bus_address = address;
    *host = address + ZVI_MemoryOffsetOfVirtualBus(map, ZVI_HOST_CMD_VBUS);
    ZVI_memclr(*host, size);
    return true;
}

ZV_status ZVI_DmaHostCmdCommit(ZV_U32 chip, ZVI_host_cmd_record *record)
{
    if (!host_cmd_block(chip, ZVI_HOST_CMD_DMA_BYTES, &record->dma_block, &record->dma_host))
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    record->vbus = ZVI_HOST_CMD_VBUS;
    return ZV_OK;
}

} // namespace

ZV_status ZVI_HostCmdCommit(ZV_U32 chip)
{
    ZVI_host_cmd_record *record = zvi::find<zvi::slot::HostCmd>(chip);
    if (!record || !host_cmd_block(chip, ZVI_HOST_CMD_PARAM_BYTES, &record->param_block, &record->param_host))
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    if (ZV_status s = ZVI_DmaHostCmdCommit(chip, record); ZV_ERROR_P(s))
        return s;
    /* The Ethernet mailbox lives with the other host-command blocks: a
       resource entry of its own would share its number with a device entry. */
    if (!host_cmd_block(chip, ZVI_ENET_MAILBOX_BYTES, &record->enet_mailbox, &record->enet_mailbox_host))
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    return ZV_OK;
}

} // extern "C"
