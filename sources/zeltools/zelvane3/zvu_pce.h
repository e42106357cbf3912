/*
 * The classification engine's (PCE) hardware monitor: eight event detectors,
 * three monitor pairs combining two events each with a logic function, and
 * the freeze counters of each pair. The data interface ZVU_PCE_MON moves one
 * host record (ZVU_pce_mon) to and from the chip; the "pce" dialogue
 * (zvu_pce.cpp) composes it through the menu engine.
 *
 * Registers (register space):
 *   0x5900 + 0x20 p   pair p's command word (p 0-2); the word after it is
 *                     written 0 with every command word
 *   0x5960 + 8 n      event n's high word (n 0-7); + 4 its low word
 *   0x59C0 + 0x10 p   pair p's freeze counters: event 1, cycles 1, event 2,
 *                     cycles 2
 *   0x59FC            global word: bit 0 the monitor on
 *
 * Every field is masked to its width when a word is built; names of values
 * read back from the chip are looked up bounded ("?" outside the list).
 */
#ifndef ZVU_PCE_H
#define ZVU_PCE_H

#include <stdint.h>

#include "zv_types.h"

#define ZVU_PCE_EVENTS 8u
#define ZVU_PCE_PAIRS 3u

/* ZVU_PCE_MON operations. */
#define ZVU_PCE_GET_EVENTS 0u   /* events 0-7 and the enable flag */
#define ZVU_PCE_SET_EVENTS 1u
#define ZVU_PCE_GET_EVENT 2u    /* the event named */
#define ZVU_PCE_SET_EVENT 3u
#define ZVU_PCE_SET_MONITORS 4u
#define ZVU_PCE_GET_MONITORS 5u
#define ZVU_PCE_GET_COUNTERS 6u

/* One event detector. */
typedef struct ZVU_pce_event {
    ZV_U32 kind;         /* 0 parser, 1 classifier */
    ZV_U32 access_item;  /* index into the parser's or the classifier's access items */
    ZV_U32 address_mode; /* 0 don't care, 2 is, 3 is not */
    ZV_U16 address;
    ZV_U32 outcome;      /* 0 don't care, 1 time out, 2 IP error, 3 priority drop, 4 deny, 5 no match, 6 match,
                            7 header access error */
    ZV_U32 order_mode;   /* 0 don't care, 2 is previous, 3 is not previous */
    ZV_U32 single;       /* 0 packet, 1 single */
    ZV_U32 cfu_mode;     /* 0 don't care, 2 is, 3 is not */
    ZV_U16 cfu_number;
} ZVU_pce_event;

/* One monitor of a pair. */
typedef struct ZVU_pce_monitor {
    ZV_U8 event1;    /* event numbers 0-7 */
    ZV_U8 event2;
    ZV_U32 function; /* 0-7: A or B ... not A and Not B */
    ZV_U32 events;   /* freeze counters */
    ZV_U32 cycles;
} ZVU_pce_monitor;

/* Monitors 2p + 1 and 2p + 2 form pair p. */
typedef struct ZVU_pce_pair {
    ZV_U32 enabled;
    ZVU_pce_monitor first;
    ZVU_pce_monitor second;
} ZVU_pce_pair;

typedef struct ZVU_pce_mon {
    ZV_U32 enable; /* the global word's bit 0 */
    ZVU_pce_event events[ZVU_PCE_EVENTS];
    ZVU_pce_pair pairs[ZVU_PCE_PAIRS];
} ZVU_pce_mon;

#ifdef __cplusplus
static_assert(sizeof(ZVU_pce_event) == 36 && sizeof(ZVU_pce_pair) == 36, "the monitor records keep their layout");
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the operation on the chip.
   @return ZV_OK
   @return ZV_ERR_ZELTOOLS_INIT for an operation above 6 (nothing done)
   @return ZV_ERR_ZELTOOLS_INVALID_PARAMETER for an event above 7, or a chip
           whose registers are not mapped
   @return ZV_ERR_NULL_PTR without a record */
ZV_status ZVU_PCE_MON(ZV_U32 chip, ZV_U32 event, ZV_U32 operation, ZVU_pce_mon *record);
/* The enable flag and events first..last (0-7) from the chip; the set form
   writes the global word (1 when the record or the chip has the monitor on)
   and then the events' two words.
   @return ZV_ERR_ZELTOOLS_INVALID_PARAMETER for a range outside 0-7 or an
           unmapped chip (nothing done) */
ZV_status ZVU_PceEventsGet(ZV_U32 chip, ZVU_pce_mon *record, ZV_U32 first, ZV_U32 last);
ZV_status ZVU_PceEventsSet(ZV_U32 chip, ZVU_pce_mon *record, ZV_U32 first, ZV_U32 last);
/* A pair from or to its command word at host address `command` (the set
   form writes 0 to the word after it). */
void ZVU_GetMonitor(ZVU_pce_pair *pair, uintptr_t command);
void ZVU_SetMonitor(const ZVU_pce_pair *pair, uintptr_t command);
ZV_status ZVU_PceMonitorsGet(ZV_U32 chip, ZVU_pce_mon *record);
ZV_status ZVU_PceMonitorsSet(ZV_U32 chip, ZVU_pce_mon *record);
/* A pair's four freeze counters from host address `counters`. */
void ZVU_GetCounter(ZVU_pce_pair *pair, uintptr_t counters);
ZV_status ZVU_PceCountersGet(ZV_U32 chip, ZVU_pce_mon *record);

/* The dialogue's displays and loads (menu items: each ends by showing the
   current menu). */
int ZVUI_PCE_Load(char *line);
int ZVUI_EnablePCEMonitor(char *line);
int ZVUI_DisplayEvents(char *line);
int ZVUI_DisplayConfiguredEvents(char *line);
int ZVUI_DisplayCurrentEvent(char *line);
int ZVUI_DisplayMonitors(char *line);
int ZVUI_DisplayConfiguredMonitors(char *line);
int ZVUI_DisplayCurrMonitorConf(char *line);
int ZVUI_DisplayCounters(char *line);

/* The process-wide record of the dialogue. */
ZVU_pce_mon *ZVUI_PceMonRecord(void);

/* Tests (builds with the tests only): the number of chips the dialogue
   offers (0: the library's). */
void ZVUI_PceTestChips(ZV_U32 chips);

#ifdef __cplusplus
}
#endif

#endif
