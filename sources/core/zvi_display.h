/*
 * The display printing layer: typed printers that format one labelled line
 * each, and the line writer that sends every line to the sinks in force.
 *
 * Line layout: indent, label, ": ", value, newline; the indent is
 * 4 * (level mod 64) + 1 spaces. A printer whose max level is below its level
 * prints nothing.
 *
 * Invariants:
 *  1. There is always a dump state in force: the one ZV_SysInit keeps in the
 *     registry, or, before there is one, this module's own. A new state sends
 *     lines to standard output only, until ZVI_DumpInitialize chooses sinks.
 *  2. At most one dump file is open per state; choosing new sinks or
 *     terminating closes it.
 *  3. The memory sink never receives more than `limit` bytes, its
 *     terminating zero included.
 *  4. A line never exceeds the 640-byte line buffer: longer lines are cut.
 *
 * Everything here runs under the registry lock of the display that calls it.
 */
#ifndef ZVI_DISPLAY_H
#define ZVI_DISPLAY_H

#include <stdint.h>
#include <stdio.h>

#include "zdrv_display.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_DUMP_LINE_SIZE 640

typedef struct ZVI_dump_state {
    ZV_U32 to_stdout;                /* non-zero: lines go to standard output */
    FILE *file;                      /* the dump file, or NULL */
    char *buffer;                    /* next free byte of the memory sink, or NULL */
    ZV_U32 limit;                    /* the memory sink takes a line while count + len < limit */
    ZV_U32 count;                    /* bytes written so far, summed over all sinks */
    char line[ZVI_DUMP_LINE_SIZE];   /* the line being formatted */
} ZVI_dump_state;

/* The registry's display record: the two switches of the object displays. */
typedef struct ZVI_display_record {
    ZV_U32 show_counts;  /* print count lines ("Number of ...") */
    ZV_U32 show_handles; /* print one line per object handle */
} ZVI_display_record;

/* Records that ZV_SysInit keeps in the registry. A new dump state sends lines
   to standard output only; a new display record has both switches off.
   NULL when memory is short. */
ZVI_dump_state *ZVI_DumpStateNew(void);
ZVI_display_record *ZVI_DisplayRecordNew(void);
/* At driver release: closes the dump file of `state` and of this module's
   own state, frees `state` (NULL: only the latter), and returns this
   module's state to standard output only. */
void ZVI_DumpStateDelete(ZVI_dump_state *state);

/* ---- destination and line writer ---------------------------------------- */

/* Clears the state in force, then selects the sinks: NULL means standard
   output only; a file path is opened for appending (a failed open leaves the
   file sink off); a buffer is taken with its limit. */
void ZVI_DumpInitialize(const ZV_display_destination *destination);
void ZVI_DumpStdout(void);
void ZVI_DumpFile(const char *path);
/* Closes the dump file, if any; returns the byte count. */
ZV_U32 ZVI_DumpTerminate(void);
/* Writes line, as it stands, to every sink in force. */
void ZVI_DumpString(const char *line);

/* ---- typed printers (level, max level, label, pointer to the value) ------ */

void ZVI_Dump_string(ZV_U32 level, ZV_U32 max_level, const char *label, const char *text);
void ZVI_Dump_char(ZV_U32 level, ZV_U32 max_level, const char *label, const char *value);
void ZVI_Dump_unsigned_char(ZV_U32 level, ZV_U32 max_level, const char *label, const ZV_U8 *value);
void ZVI_Dump_signed_char(ZV_U32 level, ZV_U32 max_level, const char *label, const ZV_S8 *value);
void ZVI_Dump_short(ZV_U32 level, ZV_U32 max_level, const char *label, const ZV_S16 *value);
void ZVI_Dump_unsigned_short(ZV_U32 level, ZV_U32 max_level, const char *label, const ZV_U16 *value);
void ZVI_Dump_int(ZV_U32 level, ZV_U32 max_level, const char *label, const ZV_S32 *value);
void ZVI_Dump_unsigned_int(ZV_U32 level, ZV_U32 max_level, const char *label, const ZV_U32 *value);
void ZVI_Dump_signed_long_long(ZV_U32 level, ZV_U32 max_level, const char *label, const ZV_S64 *value);
void ZVI_Dump_unsigned_long_long(ZV_U32 level, ZV_U32 max_level, const char *label, const ZV_U64 *value);
/* Prints the value itself (an address), with no pointer check. */
void ZVI_Dump_pointer_value(ZV_U32 level, ZV_U32 max_level, const char *label, uintptr_t value);
void ZVI_Dump_void(ZV_U32 level, ZV_U32 max_level, const char *label, const void *value);
void ZVI_Display(void);

/* 1 when pointer is not NULL and a multiple of alignment; otherwise prints
   the "misaligned pointer value" line in place of the value and gives 0. */
ZV_U32 ZVI_DumpPtrIsOk(ZV_U32 level, const char *label, const void *pointer, ZV_U32 alignment);

/* 1 when the pointer lies in a virtual bank's host or uncached window;
   otherwise prints the "invalid pointer value" line and gives 0. */
ZV_U32 ZVI_DumpPtrIsValid(ZV_U32 level, const char *label, const void *pointer);

/* ---- shorthands: print at level with max level = level -------------------- */

void ZVI_StringDisplay(ZV_U32 level, const char *label, const char *text);
void ZVI_UintDisplay(ZV_U32 level, const char *label, ZV_U32 value);
void ZVI_NuintDisplay(ZV_U32 level, const char *label, ZV_U32 value); /* only a non-zero value */
void ZVI_IntDisplay(ZV_U32 level, const char *label, ZV_S32 value);
void ZVI_NintDisplay(ZV_U32 level, const char *label, ZV_S32 value);  /* only a non-zero value */

/* ---- chip memory as a table of words ------------------------------------------ */

/* Prints count bytes of chip memory at a host address (in a virtual bank's
   uncached window, 4-aligned) as rows of four big-endian words: a line with
   the label and the address, one line per full row labelled with the row's
   first address, and a last, shorter row labelled with the label. An address
   outside every bank, a table running past its bank's end, or a misaligned
   address prints one "ERROR" line instead. */
void ZVUI_DpsTableDisplay(ZV_U32 level, uintptr_t address, ZV_U32 count, const char *label);

#ifdef __cplusplus
}
#endif

#endif
