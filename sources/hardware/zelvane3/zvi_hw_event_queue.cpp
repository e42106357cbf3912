/*
 * The bus-error report: what the chip utility library's monitors know about
 * the error, then the bus-error interrupt is turned off. A bus error is
 * reported, not repaired; the handler of its signal stays installed.
 */
#include "hardware/zelvane3/zvi_hw_event_queue.h"

#include <stdio.h>

#include "core/zvi_registry.h"
#include "zeltools/zelvane3/zvu_commands.h"
#include "zvl_platform.h"

extern "C" {

void ZVI_ReportEventBusError(ZV_U32 chip, ZV_U32 cause)
{
    if (ZVI_RegistryLockDefer(ZVI_ReportEventBusError, chip, cause))
        return;

    puts("\n\n ================= Bus Error =====================\n");
    (void)ZVU_WVer(0, nullptr);

    puts("\n\nCheck For Bus Error ....");
    (void)ZVU_BusMonitorDump(0, nullptr);
    ZV_U32 record[ZVU_BUSES_RECORD_WORDS] = {};
    (void)ZVU_BUSES(0, 0, ZVU_BUSES_ERRORS, record);
    /* The registers of every thread whose access a monitor caught. */
    for (ZV_U32 m = 0; m < ZVU_BUS_MONITORS; m++) {
        const ZV_U32 *report = record + ZVU_BUS_REPORT_FIRST + m * ZVU_BUS_REPORT_WORDS;
        if (report[ZVU_BUS_REPORT_LATCHED] == 0 || report[ZVU_BUS_REPORT_SOURCE] != 0)
            continue;
        char name[] = "trs";
        char number[12];
        char option[] = "trs_stuck";
        snprintf(number, sizeof number, "%d", static_cast<int>(report[ZVU_BUS_REPORT_TRS]));
        char *argv[] = {name, number, option};
        (void)ZVU_TRSDump(3, argv);
    }

    puts("\n\nCheck For Order/Coherency Errors ....");
    (void)ZVU_OrdMonReg(0, nullptr);

    puts("\n\nDisplay Trace Buffer ....");
    char tb[] = "tb";
    char dump[] = "dump";
    char *argv[] = {tb, dump};
    (void)ZVU_TraceBuffer(2, argv);

    (void)ZVL_IntDisable(0, ZVL_INT_BUS_ERROR);
}

} // extern "C"
