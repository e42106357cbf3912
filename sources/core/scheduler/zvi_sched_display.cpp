/* Displays of the schedulers and their calendar wheels. */
#define ZVI_SOURCE "../sources/core/scheduler/zvi_scheduler"
#include "core/zvi_status.h"

#include <stdio.h>

#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_asu.h"
#include "core/scheduler/zvi_psu.h"
#include "core/scheduler/zvi_sched.h"
#include "core/zvi_display.h"
#include "core/zvi_registry_slots.h"

extern "C" {

// Prints calendar-wheel state as indented text, reading the chip's scheduler record and, for wheel
// details, descriptors fetched through the memory layer. ZVI_SchedulersDisplay writes a heading
// and hands over to the two unit displays one level deeper. ZVI_SchedUnitDisplay filters the
// record by kind and passes each matching wheel's descriptor address to ZVI_CalendarWheelDisplay.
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
    snprintf(line, sizeof line, "Schedulers for Zelvane %u\n", (unsigned)chip);
    ZVI_DumpString(line);
    ZVI_AsuDisplay(level + 1, chip);
    ZVI_PsuDisplay(level + 1, chip);
}

void ZVI_SchedUnitDisplay(ZV_U32 level, ZV_U32 chip, ZV_U32 kind, const char *unit)
{
    const ZVI_scheduler *s = zvi::find<zvi::slot::Scheduler>(chip);
    if (!s)
        return;
    char line[64];
    ZV_U32 wheels = 0, groups = 0;
    for (ZV_U32 i = 0; i < ZVI_CW_WHEELS; i++)
        wheels += s->kind[i] == kind;
    snprintf(line, sizeof line, "Number of %s calendar wheels", unit);
    ZVI_UintDisplay(level, line, wheels);
    // The index runs over the wheels of all kinds, so printed numbers need not start at 0: with
    // kinds ATM, ATM, packet, the packet display shows only Calendar Wheel[2], whose descriptor
    // lies two descriptor sizes into the table.
    for (ZV_U32 i = 0; i < ZVI_CW_WHEELS; i++) {
        if (s->kind[i] != kind)
            continue;
        snprintf(line, sizeof line, "Calendar Wheel[%u]", (unsigned)i);
        ZVI_StringDisplay(level, line, "");
        if (s->table_host)
            ZVI_CalendarWheelDisplay(level + 1, s->table_host + ZVI_CW_DESC_SIZE * i);
    }
    // A scheduler here is a group, so two wheels sharing one group count as one.
    for (const ZVI_cw_group *g = s->groups; g; g = g->next)
        groups += g->kind == kind;
    snprintf(line, sizeof line, "Number of %s schedulers", unit);
    ZVI_UintDisplay(level, line, groups);
}

void ZVI_SchedDisplay(void) {}

} // extern "C"
