/*
 * The 26 zeltools command handlers and the bus data interface.
 *
 * Every handler takes its words as the shell passes them (argc, argv; argv[0]
 * the command word) and returns a status; "-help" and "-sh" print its help
 * (zvu_shell.h). The shell (ZcuMain) dispatches to them by command word; the
 * driver's bus-error report runs "ver", "hbm", "trs", "taom" and "tb dump"
 * directly (zvu_module.cpp).
 *
 * Built: map (zvu_map.cpp), md, mf, mm, mc (zvu_mem.cpp). The others stand as
 * their help records alone: the commands of the bus-error report print
 * nothing and succeed, as a chip whose monitors are not configured answers
 * them; every other returns ZV_ERR_ZELTOOLS_CMD_OUT_OF_SCOPE.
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

/* The handlers, in the command table's order. */
ZV_status ZVU_Dmap(ZV_U32 argc, char **argv);            /* "dmap" */
ZV_status ZVU_BusMap(ZV_U32 argc, char **argv);          /* "bmap" */
ZV_status ZVU_BusMonitorDump(ZV_U32 argc, char **argv);  /* "hbm": the bus-monitor registers */
ZV_status ZVU_CoreDump(ZV_U32 argc, char **argv);        /* "core" */
ZV_status ZVU_ZmmFifoCheck(ZV_U32 argc, char **argv);    /* "zfc" */
ZV_status ZVU_Map(ZV_U32 argc, char **argv);             /* "map" */
ZV_status ZVU_Mc(ZV_U32 argc, char **argv);              /* "mc" */
ZV_status ZVU_Md(ZV_U32 argc, char **argv);              /* "md" */
ZV_status ZVU_Mf(ZV_U32 argc, char **argv);              /* "mf" */
ZV_status ZVU_Mm(ZV_U32 argc, char **argv);              /* "mm" */
ZV_status ZVU_STADump(ZV_U32 argc, char **argv);         /* "trsu" */
ZV_status ZVU_HwSADump(ZV_U32 argc, char **argv);        /* "trsa" */
ZV_status ZVU_HwStl(ZV_U32 argc, char **argv);           /* "smap" */
ZV_status ZVU_TARegs(ZV_U32 argc, char **argv);          /* "tab" */
ZV_status ZVU_OrdMonReg(ZV_U32 argc, char **argv);       /* "taom": the order monitor of every TRS */
ZV_status ZVU_ZVer(ZV_U32 argc, char **argv);            /* "ver": driver and firmware versions */
ZV_status ZVU_TAOrder(ZV_U32 argc, char **argv);         /* "taot" */
ZV_status ZVU_TRSStat(ZV_U32 argc, char **argv);         /* "tast" */
ZV_status ZVU_TraceBuffer(ZV_U32 argc, char **argv);     /* "tb": "tb dump" prints the trace buffer */
ZV_status ZVU_TRSDump(ZV_U32 argc, char **argv);         /* "trs": "trs <number> trs_stuck" */
ZV_status ZVU_Util(ZV_U32 argc, char **argv);            /* "zcu" */
ZV_status ZVUI_FmuErrCheck(ZV_U32 argc, char **argv);    /* "fmum" */
ZV_status ZVU_BusesUtil(ZV_U32 argc, char **argv);       /* "sysu" */
ZV_status ZVU_Freq(ZV_U32 argc, char **argv);            /* "freq" */
ZV_status ZVU_EccDisplay(ZV_U32 argc, char **argv);      /* "ecc" */
ZV_status ZVU_PceShell(ZV_U32 argc, char **argv);        /* "pce" */

#ifdef __cplusplus
}
#endif

#endif
