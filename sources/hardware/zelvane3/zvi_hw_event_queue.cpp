/*
 * The bus-error report.
 *
 * Its report prints the chip utility library's trace buffer, which is not
 * built yet; until it is, a bus error is dropped.
 */
#include "hardware/zelvane3/zvi_hw_event_queue.h"

extern "C" {

void ZVI_ReportEventBusError(ZV_U32 chip, ZV_U32 cause)
{
    (void)chip;
    (void)cause;
}

} // extern "C"
