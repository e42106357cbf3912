/*
 * The handle display.
 */
#include "core/debug/zvi_handles_display.h"

#include "core/system/zvi_modules.h"
#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_display.h"
#include "core/zvi_pool.h"

namespace {

/* A display position: every module's printer of that kind. */
template <auto Slot> void printers(ZV_U32 level, ZV_U32 chip) { zvi::module_each<Slot>(level, chip); }

/* The printers in the order they appear. Several of them (multilink PPP
   bundles, interworking flows, systems, WRED profiles, bridge ports, VP
   multiplexing tables, the core's channels and virtual devices) print
   nothing in this system, in their places. */
constexpr void (*kPrinters[])(ZV_U32 level, ZV_U32 chip) = {
    printers<&ZVI_display_ops::ports>,
    printers<&ZVI_display_ops::devices>,
    ZVI_PoolsDisplay,
    printers<&ZVI_display_ops::qnodes>,
    ZVI_ChannelsDisplay,
    printers<&ZVI_display_ops::cid_groups>,
    printers<&ZVI_display_ops::cids>,
    printers<&ZVI_display_ops::upcts>,
    printers<&ZVI_display_ops::pmts>,
    printers<&ZVI_display_ops::mlppps>,
    printers<&ZVI_display_ops::iw_pqs>,
    printers<&ZVI_display_ops::iw_mqs>,
    printers<&ZVI_display_ops::iw_flows>,
    printers<&ZVI_display_ops::iw_aggregations>,
    printers<&ZVI_display_ops::iw_systems>,
    printers<&ZVI_display_ops::iw_wreds>,
    printers<&ZVI_display_ops::iw_bridge_ports>,
    printers<&ZVI_display_ops::vpmts>,
    printers<&ZVI_display_ops::imas>,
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
