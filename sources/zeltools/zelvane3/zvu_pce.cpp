/*
 * "pce": the classification engine's monitor dialogue. It comes with the menu
 * engine and the PCE monitor data interface; until then the command answers
 * its help alone.
 */
#define ZVI_SOURCE "../sources/zeltools/zelvane3/zvu_pce"
#include "core/zvi_status.h"
#include "zeltools/zelvane3/zvu_commands.h"
#include "zeltools/zelvane3/zvu_shell.h"
#include "zv_errors.h"

namespace zvu {

const ZVU_cmd_record pce_cmd = {"pce", "pce", "initializes, config and display the PCE monitor options", nullptr, 0, 0,
                                "initializes, config and display the PCE monitor options"};

} // namespace zvu

extern "C" ZV_status ZVU_PceShell(ZV_U32 argc, char **argv)
{
    if (zvu::answered_help(zvu::pce_cmd, argc, argv))
        return ZV_OK;
    return ZVI_ERROR(ZV_ERR_ZELTOOLS_CMD_OUT_OF_SCOPE);
}
