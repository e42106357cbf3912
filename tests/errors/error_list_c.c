/* The error list as a C program sees it: zv_errors.h and zv_error_list.h
 * compile as strict C, and the lists give C the same codes and names. */
#include "zv_errors.h"

#define C_NAME(name, value) #name,
#define C_VALUE(name, value) name,

const char *const zv_c_error_names[] = {ZV_ERROR_LIST(C_NAME)};
const int zv_c_error_values[] = {ZV_ERROR_LIST(C_VALUE)};
const unsigned zv_c_error_count = sizeof zv_c_error_names / sizeof zv_c_error_names[0];

const char *const zv_c_lock_names[] = {ZVI_REGISTRY_PRECEDENCE_LOCK_LIST(C_NAME)};
const int zv_c_lock_values[] = {ZVI_REGISTRY_PRECEDENCE_LOCK_LIST(C_VALUE)};
const unsigned zv_c_lock_count = sizeof zv_c_lock_names / sizeof zv_c_lock_names[0];

/* The tables the driver prints from, reached through the C declarations. */
const char *zv_c_printed_name(enum ZV_error_code code) { return ZV_error_name[code]; }
const char *zv_c_printed_level(enum ZVI_registry_precedence_lock_order level)
{
    return zvi_registry_precedence_lock_names[level];
}
