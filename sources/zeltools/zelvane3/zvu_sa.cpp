/*
 * "trsu", "trsa" and "smap": how the agent arbiter shares the TRSs. Their
 * bodies come with the serial and agent information; until then they answer
 * their help alone.
 */
#define ZVI_SOURCE "../sources/zeltools/zelvane3/zvu_sa"
#include "core/zvi_status.h"
#include "zeltools/zelvane3/zvu_commands.h"
#include "zeltools/zelvane3/zvu_shell.h"
#include "zv_errors.h"

namespace zvu {

namespace {
const ZVU_option_help sta_options[] = {
    {"-zv_no <zv_no>", "optional - Zelvane number who's TRS's utilization is showed (starts from 0).  \n\t if not "
                       "entered, the TRSs that are showing are of Zelvane 0."},
};
} // namespace

const ZVU_cmd_record sta_dump_cmd = {"trsu", "trsu [-zv_no <zv_no>]",
                                     "TRSU = TRS Utilization\n\r\tPrints number of threads allocated for each working serial",
                                     sta_options, 1, 0, "Prints number of threads allocated for each working serial"};

const ZVU_cmd_record sa_dump_cmd = {
    "trsa", "trsa", "TRSA = TRS Allocations\n\r\tPrints the number of TRSs currently allocated for each Agent", nullptr,
    0, 0, "Prints the number of TRSs currently allocated for each Agent"};

const ZVU_cmd_record stl_cmd = {"smap", "smap",
                                "SMAP = Serial MAPping\n\r\tPrints the serial arbiter TRS limits registers.\n\r\t"
                                "displays maximum number of threads and which threads are allowed for each serial",
                                nullptr, 0, 0, "Prints the serial arbiter TRS limits registers."};

} // namespace zvu

extern "C" {

ZV_status ZVU_STADump(ZV_U32 argc, char **argv)
{
    if (zvu::answered_help(zvu::sta_dump_cmd, argc, argv))
        return ZV_OK;
    return ZVI_ERROR(ZV_ERR_ZELTOOLS_CMD_OUT_OF_SCOPE);
}

ZV_status ZVU_HwSADump(ZV_U32 argc, char **argv)
{
    if (zvu::answered_help(zvu::sa_dump_cmd, argc, argv))
        return ZV_OK;
    return ZVI_ERROR(ZV_ERR_ZELTOOLS_CMD_OUT_OF_SCOPE);
}

ZV_status ZVU_HwStl(ZV_U32 argc, char **argv)
{
    if (zvu::answered_help(zvu::stl_cmd, argc, argv))
        return ZV_OK;
    return ZVI_ERROR(ZV_ERR_ZELTOOLS_CMD_OUT_OF_SCOPE);
}

} // extern "C"
