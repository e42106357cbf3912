#ifndef ZV_ERRORS_H
#define ZV_ERRORS_H

/*
 * Error codes of the driver and lock-order levels of the registry.
 *
 * What must stay true:
 *  1. A code's value is its position in ZV_error_name; codes are never
 *     renumbered, because applications and tools print and compare them
 *     by number.
 *  2. ZV_error_name[code] is the enumerator's own name, spelled exactly as
 *     the enumerator (odd spellings included): it is the text printed by
 *     the error callback and by ZV_ErrorString.
 *  3. ZV_TOTAL_ERRORS counts the codes and is not itself a code; error
 *     space 0 is registered with ZV_TOTAL_ERRORS names, so the sentinel's
 *     name is never returned.
 *  4. Every code fits the 18-bit code field of a status word.
 *  5. zvi_registry_precedence_lock_names[level] names lock-order level
 *     `level`; the table is registered as error space 1.
 *
 * Both enumerations and both name tables are built from the one list of
 * each in zv_error_list.h: a code is added or read there.
 *
 * Includable from C and C++.
 */

#include "zv_error_list.h"

#define ZVI_ERROR_LIST_ENUMERATOR(name, value) name = value,

enum ZV_error_code {
    ZV_ERROR_LIST(ZVI_ERROR_LIST_ENUMERATOR)
};

/* Order in which a caller holding several registry object families would
 * take them; ZVI_REGISTRY_PRECEDENCE_LOCK_LAST ends the list. */
enum ZVI_registry_precedence_lock_order {
    ZVI_REGISTRY_PRECEDENCE_LOCK_LIST(ZVI_ERROR_LIST_ENUMERATOR)
};

#undef ZVI_ERROR_LIST_ENUMERATOR

#ifdef __cplusplus
extern "C" {
#endif

/* Name of every error code, indexed by code; ZV_TOTAL_ERRORS + 1 entries. */
extern const char *const ZV_error_name[ZV_TOTAL_ERRORS + 1];

/* Name of every lock-order level, indexed by level;
 * ZVI_REGISTRY_PRECEDENCE_LOCK_LAST + 1 entries. */
extern const char *const zvi_registry_precedence_lock_names[ZVI_REGISTRY_PRECEDENCE_LOCK_LAST + 1];

#ifdef __cplusplus
}
#endif

#endif /* ZV_ERRORS_H */
