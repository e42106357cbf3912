/*
 * The bus-error report: what the chip utility library's monitors know about
 * the error, then the bus-error interrupt is turned off. A bus error is
 * reported, not repaired; the handler of its signal stays installed.
 *
 * The report prints each section's title; what the monitors know comes from
 * the utility library, whose module hands over the dump of each section
 * (display.bus_error). Without it the report prints its titles only.
 */
#include "hardware/zelvane3/zvi_hw_event_queue.h"

#include <stdio.h>

#include "core/system/zvi_modules.h"
#include "core/zvi_registry.h"
#include "zvl_platform.h"

namespace {

void dump(ZV_U32 chip, ZVI_bus_error_section section)
{
    zvi::module_each<&ZVI_display_ops::bus_error>(chip, section);
}

} // namespace

extern "C" {

void ZVI_ReportEventBusError(ZV_U32 chip, ZV_U32 cause)
{
    if (ZVI_RegistryLockDefer(ZVI_ReportEventBusError, chip, cause))
        return;

    puts("\n\n ================= Bus Error =====================\n");
    dump(chip, ZVI_BUS_ERROR_VERSIONS);
    puts("\n\nCheck For Bus Error ....");
    dump(chip, ZVI_BUS_ERROR_MONITORS);
    puts("\n\nCheck For Order/Coherency Errors ....");
    dump(chip, ZVI_BUS_ERROR_ORDER);
    puts("\n\nDisplay Trace Buffer ....");
    dump(chip, ZVI_BUS_ERROR_TRACE);

    (void)ZVL_IntDisable(0, ZVL_INT_BUS_ERROR);
}

} // extern "C"
