/* Displays of the schedulers and their calendar wheels. */
#define ZVI_SOURCE "../sources/core/scheduler/zvi_scheduler"
#include "core/zvi_status.h"

#include <stdio.h>

#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_asu.h"
#include "core/scheduler/zvi_sched.h"
#include "core/zvi_display.h"

extern "C" {

void ZVI_CalendarWheelDisplay(ZV_U32 level, uintptr_t descriptor)
{
    ZV_U32 words[ZVI_CW_DESC_SIZE / 4] = {};
    ZVI_MEM_ARRAY_GET(words, descriptor, ZVI_CW_DESC_SIZE / 4);
    ZVI_UintDisplay(level, "CW Base address   ", words[2]);
    ZVI_UintDisplay(level, "CW size    ", words[3]);
    ZVI_UintDisplay(level, "Slot counter   ", words[1]);
}

void ZVI_SchedulersDisplay(ZV_U32 level, ZV_U32 chip)
{
    char line[48];
    snprintf(line, sizeof line, "Schedulers for Zelvane %u", (unsigned)chip);
    ZVI_DumpString(line);
    ZVI_AsuDisplay(level + 1, chip);
}

void ZVI_SchedDisplay(void) {}

} // extern "C"
