// The driver's own reports, on standard error in every benchmark program:
// standard output carries the benchmark library's output alone, so that
// --benchmark_format=json gives a document that parses. Registered before
// main (a debug callback slot keeps what was registered through driver init
// and release); a benchmark that registers its own report replaces this one.
#include <cstdarg>
#include <cstdio>

#include "zdrv.h"
#include "zdrv_status.h"

namespace {

ZV_U32 error_to_stderr(const char *file, const char *function, ZV_U32 line, ZV_U32 code)
{
    switch (code) {
    /* empty queues and already-disabled states are routine: the platform's
       default report leaves them out too, and benchmarks poll for them */
    case ZV_ERR_HST_COULD_NOT_ENQUEUE_DU:
    case ZV_ERR_HST_NO_DATA_TO_GET:
    case ZV_ERR_CH_ALREADY_DISABLED:
    case ZV_ERR_CH_NOT_DISABLED:
    case ZV_ERR_IW_MC_GROUP_ATTACHED_FLOW_AGG:
    case ZV_ERR_IMA_CMD_QUEUE_EMPTY_CHECK:
    case ZV_ERR_EVENT_QUEUE_EMPTY:
        return 0;
    default:
        break;
    }
    std::fprintf(stderr, "driver error %s in %s (%s, line %u)\n",
                 code < ZV_TOTAL_ERRORS ? ZV_error_name[code] : ZV_ErrorString(ZV_STATUS_OF(code)), function, file,
                 static_cast<unsigned>(line));
    return 0;
}

ZV_U32 call_trace_to_stderr(const char *file, const char *function, ZV_U32 line)
{
    std::fprintf(stderr, "driver call %s (%s, line %u)\n", function, file, static_cast<unsigned>(line));
    return 0;
}

ZV_U32 allocation_to_stderr(const char *file, ZV_U32 line, ZV_U32 bus, ZV_U32 size, ZV_U32 alignment,
                            const char *purpose)
{
    std::fprintf(stderr, "driver allocation of %u bytes on bus %u, alignment %u, %s (%s, line %u)\n",
                 static_cast<unsigned>(size), static_cast<unsigned>(bus), static_cast<unsigned>(alignment),
                 purpose ? purpose : "", file, static_cast<unsigned>(line));
    return 0;
}

ZV_U32 log_to_stderr(ZV_U32 level, const char *text, ...)
{
    if (level == 2 && text)
        std::fputs(text, stderr);
    return 0;
}

ZV_U32 debug_area_to_stderr(ZV_U32 chip, ZV_U32 size, uintptr_t address)
{
    std::fprintf(stderr, "driver debug area of chip %u: %u bytes at %#lx\n", static_cast<unsigned>(chip),
                 static_cast<unsigned>(size), static_cast<unsigned long>(address));
    return 0;
}

template <typename F> void report(ZV_callback_id slot, F *f)
{
    (void)ZV_ControlRegister(slot, reinterpret_cast<ZV_callback>(f));
}

[[maybe_unused]] const bool registered = [] {
    report(ZV_DEBUG_CALLBACK_ERROR, error_to_stderr);
    report(ZV_DEBUG_CALLBACK_CALL_TRACE, call_trace_to_stderr);
    report(ZV_DEBUG_CALLBACK_ALLOCATION, allocation_to_stderr);
    report(ZV_DEBUG_CALLBACK_LOG, log_to_stderr);
    report(ZV_DEBUG_CALLBACK_DEBUG_AREA, debug_area_to_stderr);
    return true;
}();

} // namespace
