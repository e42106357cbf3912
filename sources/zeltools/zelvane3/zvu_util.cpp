/*
 * "zcu" and "sysu": the live utilisation screens. They come with the
 * utilisation measurement; until then they answer their help alone.
 */
#define ZVI_SOURCE "../sources/zeltools/zelvane3/zvu_util"
#include "core/zvi_status.h"
#include "zeltools/zelvane3/zvu_commands.h"
#include "zeltools/zelvane3/zvu_shell.h"
#include "zv_errors.h"

namespace zvu {

namespace {
constexpr const char *kZvNoHelp = "optional - Zelvane number who's zelcore's utilization is showed (starts from 0).  "
                                  "\n\t if not entered, the zelcores that are showing are of Zelvane 0.";
const ZVU_option_help util_options[] = {
    {"-zv_no <zv_no>", kZvNoHelp},
};
const ZVU_option_help bus_util_options[] = {
    {"-short", "optional - displays a short version of utilization display"},
    {"-zv_no <zv_no>", kZvNoHelp},
};
} // namespace

const ZVU_cmd_record util_cmd = {"zcu", "zcu [-zv_no <zv_no>]", "ZCU = ZelCore Utilization\n\r\tShows the Zelcore utilization",
                                 util_options, 1, 0, "Shows the Zelcore utilization"};

const ZVU_cmd_record bus_util_cmd = {"sysu", "sysu [-short]",
                                     "SYSU = SYStem Utilization\n\r\tShows the buses, zelcore, zse engines and pce utilization",
                                     bus_util_options, 2, 0, "Shows the buses, zelcore, zse engines and pce utilization"};

} // namespace zvu

extern "C" {

ZV_status ZVU_Util(ZV_U32 argc, char **argv)
{
    if (zvu::answered_help(zvu::util_cmd, argc, argv))
        return ZV_OK;
    return ZVI_ERROR(ZV_ERR_ZELTOOLS_CMD_OUT_OF_SCOPE);
}

ZV_status ZVU_BusesUtil(ZV_U32 argc, char **argv)
{
    if (zvu::answered_help(zvu::bus_util_cmd, argc, argv))
        return ZV_OK;
    return ZVI_ERROR(ZV_ERR_ZELTOOLS_CMD_OUT_OF_SCOPE);
}

} // extern "C"
