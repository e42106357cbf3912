/*
 * The zeltools commands of the bus-error report, as a chip whose monitors are
 * not configured answers them (see zvu_commands.h).
 */
#define ZVI_SOURCE "../sources/zeltools/zelvane3/zvu_commands"
#include "core/zvi_status.h"

#include <cstring>

#include "zeltools/zelvane3/zvu_commands.h"
#include "zv_errors.h"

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

ZV_status ZVU_BusMonitorDump(ZV_U32, char **) { return ZV_OK; }
ZV_status ZVU_OrdMonReg(ZV_U32, char **) { return ZV_OK; }
ZV_status ZVU_TraceBuffer(ZV_U32, char **) { return ZV_OK; }
ZV_status ZVU_TRSDump(ZV_U32, char **) { return ZV_OK; }
ZV_status ZVU_WVer(ZV_U32, char **) { return ZV_OK; }

} // extern "C"
