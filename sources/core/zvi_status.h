/*
 * Raising failures and the error-space table.
 *
 * A failure is raised once, where it is found, with ZVI_ERROR(code): the error
 * callback (debug slot 0) hears the source path, the function and the line,
 * and the caller returns the status it gets back; callers above pass it on
 * unchanged.
 */
#ifndef ZVI_STATUS_H
#define ZVI_STATUS_H

#include "zdrv_status.h"

#ifdef __cplusplus
extern "C" {
#endif

ZV_status ZVI_DebugCallback(const char *file, const char *function, ZV_U32 line, ZV_U32 code);

/* One registered error space. */
typedef struct ZVI_error_space {
    ZV_U32 count;              /* number of names */
    const char *const *names;  /* the application's (or driver's) table */
} ZVI_error_space;

typedef struct ZVI_error_spaces {
    ZV_U32 registered;                       /* 2 after ZV_DriverInit */
    ZVI_error_space space[ZV_ERROR_SPACES];
} ZVI_error_spaces;

/* The table in force: no space before the first ZV_DriverInit, spaces 0 and 1
   after each init, more through ZV_ErrorRegister (under the registry lock). */
ZVI_error_spaces *ZVI_ErrorSpacesGet(void);
void ZVI_ErrorSpaceInit(void);

/* The eight debug-callback slots. */
typedef struct ZVI_debug_registry {
    ZV_callback slot[ZV_DEBUG_SLOTS];
} ZVI_debug_registry;

extern ZVI_debug_registry zvi_debug_registry;

void ZVI_RegisterDebugCallbacks(void);
/* The trace-initialisation default of debug slot 5: the utility library's
   default trace enable through the module table, else the platform's
   callback. */
ZV_U32 ZVI_TraceInitDefault(ZV_U32 chip);
ZV_U32 ZVI_ZdrvAttachCallback(const char *file, const char *function, ZV_U32 line);
ZV_U32 ZVI_ZdrvMemoryCallback(const char *file, ZV_U32 line, ZV_U32 bus, ZV_U32 size, ZV_U32 alignment,
                              const char *purpose);
ZV_U32 ZVI_ZdrvLogCallback(ZV_U32 level, const char *text);
ZV_U32 ZVI_ZeltoolsTraceCallback(ZV_U32 chip);
ZV_U32 ZVI_ZdrvNcmErrorCallback(ZV_U32 a, ZV_U32 b, ZV_U32 c, ZV_U32 d);

#ifdef __cplusplus
}
#endif

/* Raise `code` from here. `ZVI_SOURCE` is the file's source path, defined by
   each source file before it includes this header, e.g.
   #define ZVI_SOURCE "../sources/core/zvi_registry" */
#define ZVI_ERROR(code) ZVI_DebugCallback(ZVI_SOURCE, __func__, __LINE__, (code))

#endif
