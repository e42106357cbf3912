// The platform's default debug callbacks, installed in empty slots at driver
// init. They only print to the standard output; none calls the driver.
#include <stdarg.h>
#include <stdio.h>

#include "zdrv_status.h"
#include "zvl_access.h"
#include "zvl_platform.h"

/* Each announcement is printed once per process, never again after a new init. */
static bool log_announced;
static bool allocation_announced;
static bool call_trace_announced;

extern "C" {

ZV_U32 ZVL_FileLineErrorCallback(const char *file, const char *function, ZV_U32 line, ZV_U32 code)
{
    switch (code) {
    case ZV_ERR_HST_COULD_NOT_ENQUEUE_DU:
    case ZV_ERR_HST_NO_DATA_TO_GET:
    case ZV_ERR_CH_ALREADY_DISABLED:
    case ZV_ERR_CH_NOT_DISABLED:
    case ZV_ERR_IW_MC_GROUP_ATTACHED_FLOW_AGG:
    case ZV_ERR_IMA_CMD_QUEUE_EMPTY_CHECK:
    case ZV_ERR_EVENT_QUEUE_EMPTY:
        return 0; /* empty queues and already-disabled states are routine */
    default:
        break;
    }
    printf("\nZVI_ERROR in...File = %s \nFunction = %s \nLine = %d \nError_Id = %d \n", file, function, (int)line,
           (int)code);
    /* Codes of application spaces lie beyond the driver's table. */
    printf("Error Name:  %s\n", code < ZV_TOTAL_ERRORS ? ZV_error_name[code] : ZV_ErrorString(ZV_STATUS_OF(code)));
    return 0;
}

ZV_U32 ZVL_CallTraceCallback(const char *file, const char *function, ZV_U32 line)
{
    if (!call_trace_announced) {
        call_trace_announced = true;
        puts("\nZDRV Call Log Enabled");
    }
    printf("\nZDRV call from....\nFile = %s \nFunction = %s \nLine = %d \n", file, function, (int)line);
    return 0;
}

ZV_U32 ZVL_AllocationCallback(const char *file, ZV_U32 line, ZV_U32 bus, ZV_U32 size, ZV_U32 alignment,
                              const char *purpose)
{
    if (!allocation_announced) {
        allocation_announced = true;
        puts("\nZDRV Allocation Messages Enabled");
    }
    printf("\nMemory allocation in....\nFile = %s \nLine = %d \nbus = %d \nsize = %d \nalignment = %d \npurpose = %s \n",
           file, (int)line, (int)bus, (int)size, (int)alignment, purpose ? purpose : "");
    return 0;
}

ZV_U32 ZVL_MessageLogCallback(ZV_U32 level, const char *text, ...)
{
    if (!log_announced) {
        log_announced = true;
        puts("\nZDRV Log Messages Enabled");
    }
    if (level == 2 && text)
        printf("%s", text);
    return 0;
}

ZV_U32 ZVL_TraceInitCallback(ZV_U32 chip)
{
    (void)chip;
    /* The chip utility library's trace buffer is not part of this build. */
    return 0;
}

ZV_U32 ZVL_DebugAreaCallback(ZV_U32 chip, ZV_U32 size, uintptr_t address)
{
    printf("\n Zelvane %d, start of debug block 0x%8.8x, size 0x%x bytes\n", (int)chip, (unsigned)address,
           (unsigned)size);
    for (ZV_U32 i = 0; i < size / 4; i++) {
        const uintptr_t word = address + 4 * i;
        if (i % 4 == 0)
            printf("\n%8.8x: ", (unsigned)word);
        printf("%8.8x ", (unsigned)zvl_be_load32(word));
    }
    printf("\n");
    return 0;
}

} // extern "C"
