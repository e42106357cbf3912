/*
 * Driver displays: where their lines go.
 */
#ifndef ZDRV_DISPLAY_H
#define ZDRV_DISPLAY_H

#include "zdrv_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What to display: an object handle or a display code. */
typedef ZV_U32 ZV_display_command;
/* How to display it. */
typedef ZV_U32 ZV_display_flags;

/* The sinks of display lines; any combination may be on at once. */
typedef struct ZV_display_destination {
    ZV_U32 to_stdout;  /* non-zero: lines go to standard output */
    const char *file;  /* path of a file the lines are appended to, or NULL */
    char *buffer;      /* memory the lines are copied into, or NULL */
    ZV_U32 limit;      /* size of buffer in bytes */
} ZV_display_destination;

/* Selects the sinks of all later display lines (NULL: standard output only).
   The displays themselves need the dump module, which this driver does not
   carry: after selecting the sinks, one line " ZV_Display requires
   MODULE_DUMP: " is written to them. chip, command and flags are not used.
   @return ZV_ERR_ZDRV before ZV_DriverInit
   @return ZV_ERR_DISPLAY_REQUIRE_MODULES_DUMP_AND_DISPLAY otherwise */
ZV_status ZV_Display(ZV_U32 chip, ZV_display_command command, ZV_display_flags flags,
                     const ZV_display_destination *destination);

#ifdef __cplusplus
}
#endif

#endif
