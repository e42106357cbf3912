/*
 * Status words, error spaces and debug callbacks.
 */
#ifndef ZDRV_STATUS_H
#define ZDRV_STATUS_H

#include <stdint.h>

#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_ERROR_SPACES 64

/* Name of a status: the registered name of its (space, code), or the text
   "ERROR I<space>:0x<code>" in a buffer of the calling thread. Never fails;
   takes no lock. */
const char *ZV_ErrorString(ZV_status status);

/* Registers an application table of `count` names as a new error space and
   stores its number (2..63) in *space_out.
   @return ZV_OK
   @return ZV_ERR_NULL_PTR when names or space_out is null
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit
   @return ZV_ERR_NAMESPACE_UNAVAILABLE when all 64 spaces are taken */
ZV_status ZV_ErrorRegister(const char *const *names, ZV_U32 count, ZV_U32 *space_out);

/* ---- callbacks --------------------------------------------------------- */

typedef ZV_U32 ZV_callback_id;
typedef void (*ZV_callback)(void); /* any callback, cast to its own type on use */

/* The debug callback types, one per slot (callback id 36 + slot). */
typedef ZV_U32 (*ZV_error_callback)(const char *file, const char *function, ZV_U32 line, ZV_U32 code);
typedef ZV_U32 (*ZV_call_trace_callback)(const char *file, const char *function, ZV_U32 line);
typedef ZV_U32 (*ZV_allocation_callback)(const char *file, ZV_U32 line, ZV_U32 bus, ZV_U32 size,
                                         ZV_U32 alignment, const char *purpose);
typedef ZV_U32 (*ZV_log_callback)(ZV_U32 level, const char *text, ...);
typedef ZV_U32 (*ZV_trace_init_callback)(ZV_U32 chip);
typedef ZV_U32 (*ZV_debug_area_callback)(ZV_U32 chip, ZV_U32 size, uintptr_t address);
typedef ZV_U32 (*ZV_ncm_error_callback)(ZV_U32 a, ZV_U32 b, ZV_U32 c, ZV_U32 d);

#define ZV_CALLBACK_EVENT_TYPES 36
#define ZV_CALLBACK_DEBUG_FIRST 36
#define ZV_CALLBACK_DEBUG_LAST 43
#define ZV_DEBUG_SLOTS 8

enum {
    ZV_EVENT_RX_INDICATE = 0,
    ZV_FORWARD_RULE_FIND_ALL = 33,
    ZV_DEBUG_CALLBACK_ERROR = 36,
    ZV_DEBUG_CALLBACK_CALL_TRACE = 37,
    ZV_DEBUG_CALLBACK_ALLOCATION = 38,
    ZV_DEBUG_CALLBACK_LOG = 39,
    ZV_DEBUG_CALLBACK_TRACE_INIT = 41,
    ZV_DEBUG_CALLBACK_DEBUG_AREA = 42,
    ZV_DEBUG_CALLBACK_NCM_ERROR = 43
};

/* Registers (or with NULL clears) one callback.
   Types 36-43 (debug slots) work in any state and take no lock.
   @return ZV_OK
   @return ZV_ERR_INCORRECT_REGISTRY_STATE for an event type before ZV_DriverInit
   @return ZV_ERR_INVALID_EVENT for types 18, 29, 32 and above 43 */
ZV_status ZV_ControlRegister(ZV_callback_id type, ZV_callback function);

#ifdef __cplusplus
}
#endif

#endif
