/*
 * Commands of the chip utility library (zeltools) that the driver itself runs:
 * the library's module (zvu_module.h) hands them to the bus-error report,
 * which runs them from the bus-error interrupt.
 *
 * The utility library's monitors are not part of this build yet, so these
 * commands answer as a chip whose monitors are not configured: they print
 * nothing, report no bus error, and succeed.
 *
 * Every command takes its arguments as a shell would pass them (argc, argv;
 * argv[0] the command's name) and returns a status.
 */
#ifndef ZVU_COMMANDS_H
#define ZVU_COMMANDS_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ZVU_BUSES kinds. */
#define ZVU_BUSES_MAPPING 0u    /* bus-mapping information */
#define ZVU_BUSES_ERRORS 1u     /* the bus monitors' error reports */
#define ZVU_BUSES_FMU 2u        /* FMU error information */

/* Kind 1: from word ZVU_BUS_REPORT_FIRST of the record on, one report of
   ZVU_BUS_REPORT_WORDS words per bus monitor. */
#define ZVU_BUS_MONITORS 9u
#define ZVU_BUS_REPORT_FIRST 35u
#define ZVU_BUS_REPORT_WORDS 13u
#define ZVU_BUS_REPORT_LATCHED 0u /* word: 1 when the monitor latched an error */
#define ZVU_BUS_REPORT_SOURCE 3u  /* word: the error's source, 0 an access by a thread */
#define ZVU_BUS_REPORT_TRS 6u     /* word: the TRS that made the access */
#define ZVU_BUSES_RECORD_WORDS (ZVU_BUS_REPORT_FIRST + ZVU_BUS_MONITORS * ZVU_BUS_REPORT_WORDS)

/* Fills the record by kind (kind 1: record of ZVU_BUSES_RECORD_WORDS words;
   with no monitor configured every report says "no error latched").
   @return ZV_OK for kinds 0-2
   @return ZV_ERR_NULL_PTR for kind 1 without a record
   @return ZV_ERR_ZELTOOLS for another kind */
ZV_status ZVU_BUSES(ZV_U32 chip, ZV_U32 ignored, ZV_U32 kind, ZV_U32 *record);

/* "hbm": prints the bus-monitor registers. */
ZV_status ZVU_BusMonitorDump(ZV_U32 argc, char **argv);
/* "taom": checks the thread arbiter's order monitor of every TRS. */
ZV_status ZVU_OrdMonReg(ZV_U32 argc, char **argv);
/* "tb": "tb dump" prints the trace buffer. */
ZV_status ZVU_TraceBuffer(ZV_U32 argc, char **argv);
/* "trs": "trs <number> trs_stuck" prints that TRS's registers. */
ZV_status ZVU_TRSDump(ZV_U32 argc, char **argv);
/* "ver": prints the driver and firmware versions of every chip. */
ZV_status ZVU_WVer(ZV_U32 argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif
