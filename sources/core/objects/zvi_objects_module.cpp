/*
 * The driver objects' row of the module table; see zvi_objects_module.h.
 */
#define ZVI_SOURCE "../sources/core/objects/zvi_objects_module"
#include "core/zvi_status.h"

#include <stdlib.h>

#include "core/objects/zvi_objects_module.h"
#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_mq.h"
#include "core/zvi_node.h"
#include "core/zvi_port.h"
#include "core/zvi_pq.h"
#include "core/zvi_registry_slots.h"

namespace {

// Supplies the object layer's hooks for commit, display, feature set-up and release. The small
// commit adapters turn a chip number into a ChipContext and pass its block or resource table on to
// the pool and block builders; a chip without a context is answered with ZV_ERR_ZELVANE. Release
// has two hooks: one frees the channel arrays held in the chip block, the other gives back pools
// and device records by chip number.
ZV_status pq_pools(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    return c ? ZVI_CreatePQPools(chip, &c.block().tx_channels) : ZVI_ERROR(ZV_ERR_ZELVANE);
}

ZV_status mq_pools(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    return c ? ZVI_CreateMQPools(chip, &c.resources(), &c.block().tx_channels) : ZVI_ERROR(ZV_ERR_ZELVANE);
}

ZV_status channel_blocks(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    return c ? ZVI_ChannelBlocksInit(&c.resources(), &c.block()) : ZVI_ERROR(ZV_ERR_ZELVANE);
}

/* The channel arrays of the chip block. */
void channel_storage(ZVI_registry_chip *block)
{
    for (ZVI_channel_block *b : {&block->rx_channels, &block->tx_channels}) {
        // free accepts null, so a block that was never filled passes through. Resetting the whole
        // block drops the dangling slots pointer together with the fields beside it, so a second
        // release finds nothing to free.
        free(b->slots);
        *b = ZVI_channel_block{};
    }
}

/* The pools, block tables and device records in the chip's resource table. */
void chip_records(ZV_U32 chip)
{
    ZVI_PriorityQueueRelease(chip);
    ZVI_MultiQueueRelease(chip);
    ZVI_DeviceRecordsRelease(chip);
}

} // namespace

extern "C" {

extern const ZVI_module_ops ZVI_ObjectsModule = zvi::module_record("objects", [](ZVI_module_ops &m) {
    m.commit.channels = ZVI_SysChannelsCommit;
    m.commit.pq_pools = pq_pools;
    m.commit.mq_pools = mq_pools;
    m.commit.channel_blocks = channel_blocks;
    m.commit.ports = ZVI_PortCommit;
    m.commit.devices = ZVI_DeviceCommit;
    m.display.ports = ZVI_PortsDisplay;
    m.display.devices = ZVI_DevicesDisplay;
    m.display.qnodes = ZVI_QnodesDisplay;
    m.display.iw_pqs = ZVI_IwPqsDisplay;
    m.display.iw_mqs = ZVI_IwMqsDisplay;
    m.features.device_rate_limit = ZVI_FeatureInitDeviceRateLimit;
    m.release.chip_storage = channel_storage;
    m.release.chip_records = chip_records;
});

} // extern "C"
