/*
 * "ver": the driver and firmware build numbers of every engine group. The
 * display comes with the trace-buffer data interface; until then the command,
 * which the bus-error report runs, prints nothing.
 */
#include "zeltools/zelvane3/zvu_commands.h"
#include "zeltools/zelvane3/zvu_shell.h"

namespace zvu {

const ZVU_cmd_record zver_cmd = {"ver", "ver", "VER = code VERsion\n\r\tPrints the ZDRV and DPS version number", nullptr, 0,
                                 0, "Prints the ZDRV and DPS version number"};

} // namespace zvu

extern "C" ZV_status ZVU_ZVer(ZV_U32 argc, char **argv)
{
    (void)zvu::answered_help(zvu::zver_cmd, argc, argv);
    return ZV_OK;
}
