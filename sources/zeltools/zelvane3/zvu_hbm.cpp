/*
 * "hbm" and the bus data interface ZVU_BUSES: the bus monitors' latched
 * errors. The monitors' reports come with the bus-error monitors; until then
 * the chip answers as one whose monitors are not configured: "hbm" prints
 * nothing, no monitor reports a latched error.
 */
#define ZVI_SOURCE "../sources/zeltools/zelvane3/zvu_hbm"
#include <cstring>

#include "core/zvi_status.h"
#include "zeltools/zelvane3/zvu_commands.h"
#include "zeltools/zelvane3/zvu_shell.h"
#include "zv_errors.h"

namespace zvu {

const ZVU_cmd_record hbm_cmd = {"hbm", "hbm", "HBM = Hardware Bus Monitor\n\r\tDisplays the Zelcore bus monitor registers",
                                nullptr, 0, 0, "Displays the Zelcore bus monitor registers"};

} // namespace zvu

extern "C" {

ZV_status ZVU_BUSES(ZV_U32 chip, ZV_U32 ignored, ZV_U32 kind, ZV_U32 *record)
{
    (void)chip;
    (void)ignored;
    switch (kind) {
    case ZVU_BUSES_ERRORS:
        if (!record)
            return ZVI_ERROR(ZV_ERR_NULL_PTR);
        std::memset(record + ZVU_BUS_REPORT_FIRST, 0, ZVU_BUS_MONITORS * ZVU_BUS_REPORT_WORDS * sizeof(ZV_U32));
        return ZV_OK;
    case ZVU_BUSES_MAPPING:
    case ZVU_BUSES_FMU:
        return ZV_OK;
    default:
        return ZVI_ERROR(ZV_ERR_ZELTOOLS);
    }
}

ZV_status ZVU_BusMonitorDump(ZV_U32 argc, char **argv)
{
    (void)zvu::answered_help(zvu::hbm_cmd, argc, argv);
    return ZV_OK;
}

} // extern "C"
