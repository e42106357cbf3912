/*
 * The utility library's operations (see zvu_module.h): each section of the
 * bus-error report is one or more of the library's commands, called as the
 * shell would call them.
 */
#include "zeltools/zelvane3/zvu_module.h"

#include <cstdio>

#include "zeltools/zelvane3/zvu_commands.h"
#include "zeltools/zelvane3/zvu_tb.h"

namespace {

/* The registers of every thread whose access a bus monitor caught. */
void caught_threads(ZV_U32 chip)
{
    static ZVU_buses_data record;
    (void)ZVU_BUSES(chip, 0, ZVU_BUSES_ERRORS, &record);
    for (const ZVU_bus_error_report &report : record.monitors) {
        if (report.valid == 0 || report.source != 0)
            continue;
        char name[] = "trs";
        char number[12];
        char option[] = "trs_stuck";
        std::snprintf(number, sizeof number, "%d", static_cast<int>(report.trs));
        char *argv[] = {name, number, option};
        (void)ZVU_TRSDump(3, argv);
    }
}

void bus_error(ZV_U32 chip, ZVI_bus_error_section section)
{
    switch (section) {
    case ZVI_BUS_ERROR_VERSIONS:
        (void)ZVU_ZVer(0, nullptr);
        break;
    case ZVI_BUS_ERROR_MONITORS:
        (void)ZVU_BusMonitorDump(0, nullptr);
        caught_threads(chip);
        break;
    case ZVI_BUS_ERROR_ORDER:
        (void)ZVU_OrdMonReg(0, nullptr);
        break;
    case ZVI_BUS_ERROR_TRACE: {
        char tb[] = "tb";
        char dump[] = "dump";
        char *argv[] = {tb, dump};
        (void)ZVU_TraceBuffer(2, argv);
        break;
    }
    }
}

} // namespace

extern const ZVI_module_ops ZVI_ZeltoolsModule = zvi::module_record("zeltools", [](ZVI_module_ops &m) {
    m.display.bus_error = bus_error;
    m.display.trace_init = [](ZV_U32) { return ZVUI_TraceEnableDefault(); };
});
