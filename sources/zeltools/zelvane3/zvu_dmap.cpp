/*
 * "dmap" and "bmap": the device mapping table and the mapping of buses to
 * memory areas. Their displays come with the thread-arbiter and bus-monitor
 * data; until then they answer their help alone.
 */
#define ZVI_SOURCE "../sources/zeltools/zelvane3/zvu_dmap"
#include "core/zvi_status.h"
#include "zeltools/zelvane3/zvu_commands.h"
#include "zeltools/zelvane3/zvu_shell.h"
#include "zv_errors.h"

namespace zvu {

const ZVU_cmd_record dmap_cmd = {
    "dmap", "dmap",
    "DMAP - Device MAPping table:\n\r\tPrints the device mapping table:\n\r\tthe mapping between masters and buses",
    nullptr, 0, 0, "Prints the device mapping table"};

const ZVU_cmd_record bus_map_cmd = {"bmap", "bmap", "BMAP = Buses MAPpingDisplays the mapping of buses to memory areas",
                                    nullptr, 0, 0, "Displays the mapping of buses to memory areas"};

} // namespace zvu

extern "C" {

ZV_status ZVU_Dmap(ZV_U32 argc, char **argv)
{
    if (zvu::answered_help(zvu::dmap_cmd, argc, argv))
        return ZV_OK;
    return ZVI_ERROR(ZV_ERR_ZELTOOLS_CMD_OUT_OF_SCOPE);
}

ZV_status ZVU_BusMap(ZV_U32 argc, char **argv)
{
    if (zvu::answered_help(zvu::bus_map_cmd, argc, argv))
        return ZV_OK;
    return ZVI_ERROR(ZV_ERR_ZELTOOLS_CMD_OUT_OF_SCOPE);
}

} // extern "C"
