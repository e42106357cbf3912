/*
 * The 26 zeltools command handlers and the bus data interface.
 *
 * Every handler takes its words as the shell passes them (argc, argv; argv[0]
 * the command word) and returns a status; "-help" and "-sh" print its help
 * (zvu_shell.h). The shell (ZcuMain) dispatches to them by command word; the
 * driver's bus-error report runs "ver", "hbm", "trs", "taom" and "tb dump"
 * directly (zvu_module.cpp).
 *
 * Built: map (zvu_map.cpp), md, mf, mm, mc (zvu_mem.cpp), the thread-arbiter
 * commands tab, taot, taom, tast (zvu_ta.cpp), hbm (zvu_hbm.cpp), dmap and
 * bmap (zvu_dmap.cpp), trs (zvu_trs.cpp), tb (zvu_tb.cpp), ver (zvu_ver.cpp),
 * pce (zvu_pce.cpp), zcu and sysu (zvu_util.cpp), freq (zvu_freq.cpp).
 * The others stand as their help records alone and return
 * ZV_ERR_ZELTOOLS_CMD_OUT_OF_SCOPE.
 */
#ifndef ZVU_COMMANDS_H
#define ZVU_COMMANDS_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ZVU_BUSES kinds. */
#define ZVU_BUSES_MAPPING 0u    /* bus-mapping information */
#define ZVU_BUSES_ERRORS 1u     /* the bus monitors' error reports */
#define ZVU_BUSES_FMU 2u        /* FMU error information */

#define ZVU_BUS_MONITORS 9u     /* buses 0-8 */
#define ZVU_BUS_MAPPINGS 7u     /* the platform's bus records */

/* One bus of the mapping (a bus of size 0 gets present = 0 alone). */
typedef struct ZVU_bus_mapping_record {
    ZV_U32 physical; /* physical start */
    uintptr_t host;  /* host address of the physical start */
    ZV_U32 size;
    ZV_U32 present;  /* 1 when mapped */
    ZV_U8 bus;       /* index into the bus names */
} ZVU_bus_mapping_record;

/* One bus monitor's latched error. valid 0: nothing else is set; a source
   other than 0 (not an engine thread's access): only the first six. */
typedef struct ZVU_bus_error_report {
    ZV_U32 valid;
    ZV_U32 write;  /* 1 write, 0 read */
    ZV_U32 type;   /* 0-7 */
    ZV_U32 source; /* 0-7; 0 an engine thread */
    ZV_U32 address;
    ZV_U32 size;
    ZV_U32 trs;
    ZV_U32 pc;
    ZV_U32 original_address;
    ZV_U32 original_size;
    ZV_U32 data_register;
    ZV_U8 data_offset;
    ZV_U32 address_register;
} ZVU_bus_error_report;

/* The bus data record: mapping, monitors, FMU error (159 words on the
   target). */
typedef struct ZVU_buses_data {
    ZVU_bus_mapping_record mapping[ZVU_BUS_MAPPINGS];
    ZVU_bus_error_report monitors[ZVU_BUS_MONITORS];
    ZV_U32 fmu[7];
} ZVU_buses_data;

#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZVU_buses_data) == 159 * 4, "the bus data record is 159 words on the target");
#endif

/* Fills the record's part by kind: 0 the bus mapping, 1 the bus monitors'
   reports (buses 1, 6 and 7 never report on the reduced chip types), 2 the
   FMU error (its checks come later: nothing is written).
   @return ZV_OK for kinds 0-2
   @return ZV_ERR_NULL_PTR without a record
   @return ZV_ERR_ZELTOOLS for another kind */
ZV_status ZVU_BUSES(ZV_U32 chip, ZV_U32 ignored, ZV_U32 kind, ZVU_buses_data *record);

/* The report of one bus (0-8; another is never valid). */
void ZVUI_GetBusErrorReport(ZV_U32 chip, ZVU_bus_error_report *report, ZV_U32 bus);
/* The register-space offsets of a bus's address, status, third and fourth
   monitor registers; 0 for a bus above 8 (nothing to read). */
ZV_status ZVUI_GetAddressOfStatusRegs(ZV_U32 chip, ZV_U32 bus, ZV_U32 offsets[4]);
ZV_U32 ZVUI_GetBusErrorSource(ZV_U32 bus, ZV_U32 status);
ZV_U32 ZVUI_GetBusErrorType(ZV_U32 bus, ZV_U32 status);
/* The names into a caller's buffer of at least 50 characters ("Unknown" for
   a bus above 8, a source or type above 6). */
void ZVUI_GetErrorBusName(ZV_U32 bus, char *text);
void ZVUI_GetErrorSourceName(ZV_U32 source, char *text);
void ZVUI_GetErrorTypeName(ZV_U32 type, char *text);
/* Prints one report. */
void ZVUI_PrintBusError(const ZVU_bus_error_report *report);

/* TRS t's 256 registers (1,024 bytes) into the buffer, through the ZMM of
   bus 2 and the first 1,024 bytes of bus 2 (put back after).
   @return ZV_ERR_ZELTOOLS_INIT for a flag other than 0, TRS 64 or above, no
           buffer, or a bus 2 that cannot hold the copy
   @return ZV_ERR_ZELTOOLS_INTERNAL when the ZMM stays busy (nothing copied) */
ZV_status ZVU_TRS(ZV_U32 chip, ZV_U32 t, ZV_U32 flag, ZV_U32 *buffer);
ZV_status ZVUI_GetTRS(ZV_U32 chip, ZV_U32 *buffer, ZV_U32 t);
/* The TRS-read host command on the ZMM of bus 2 (writes TRS t at the
   physical address); ZV_ERR_ZELTOOLS_INTERNAL when the ZMM is busy before
   or stays busy after it (5,000 polls each). */
ZV_status ZVUI_IssueTrsDumpHostCommand(ZV_U32 chip, ZV_U32 t, ZV_U32 address);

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
