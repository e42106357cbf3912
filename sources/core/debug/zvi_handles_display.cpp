/*
 * The handle display.
 */
#include "core/debug/zvi_handles_display.h"

#include "core/zvi_display.h"
#include "core/zvi_pool.h"

namespace {

/* The printers in the order they appear. */
constexpr void (*kPrinters[])(ZV_U32 level, ZV_U32 chip) = {
    ZVI_PortsDisplay,
    ZVI_DevicesDisplay,
    ZVI_PoolsDisplay,
    ZVI_QnodesDisplay,
    ZVI_ChannelsDisplay,
    ZVI_CidGroupsDisplay,
    ZVI_CidsDisplay,
    ZVI_UpctsDisplay,
    ZVI_PmtsDisplay,
    ZVI_MlpppsDisplay,
    ZVI_IwPqsDisplay,
    ZVI_IwMqsDisplay,
    ZVI_IwFlowsDisplay,
    ZVI_IwAggregationsDisplay,
    ZVI_IwSystemsDisplay,
    ZVI_IwWredsDisplay,
    ZVI_IwBridgePortsDisplay,
    ZVI_VpmtsDisplay,
    ZVI_ImasDisplay,
    ZVI_VirtualDevicesDisplay,
};

} // namespace

extern "C" {

void ZVI_HandlesDisplay(ZV_U32 level, ZV_U32 chip)
{
    ZVI_StringDisplay(level, "ZDRV handles", "");
    for (auto print : kPrinters)
        print(level + 1, chip);
}

void ZVI_RegistryDisplay(void) {}

} // extern "C"
