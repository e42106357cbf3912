/*
 * Scalar types, status words and handles of the ZDRV API.
 *
 * A status is 0 (ZV_OK) or an error: bits 31-26 all set, bits 25-20 the error
 * space, bits 17-0 the code. Always test with ZV_ERROR_P, never against 0.
 */
#ifndef ZV_TYPES_H
#define ZV_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t ZV_U8;
typedef uint16_t ZV_U16;
typedef uint32_t ZV_U32;
typedef uint64_t ZV_U64;
typedef int8_t ZV_S8;
typedef int16_t ZV_S16;
typedef int32_t ZV_S32;
typedef int64_t ZV_S64;
typedef uint8_t ZV_boolean;
typedef char ZV_CHAR;

typedef ZV_U32 ZV_status;
typedef ZV_U32 ZV_handle;

#define ZV_FALSE 0
#define ZV_TRUE 1

/* Status words */
#define ZV_STATUS_ERROR_BITS 0xFC000000u
#define ZV_STATUS_SPACE_SHIFT 20
#define ZV_STATUS_SPACE_MASK 0x3Fu
#define ZV_STATUS_CODE_MASK 0x3FFFFu
#define ZV_ERROR_P(s) ((((ZV_U32)(s)) >> 26) == 63u)
#define ZV_STATUS_SPACE(s) ((((ZV_U32)(s)) >> ZV_STATUS_SPACE_SHIFT) & ZV_STATUS_SPACE_MASK)
#define ZV_STATUS_CODE(s) (((ZV_U32)(s)) & ZV_STATUS_CODE_MASK)
/* The status the driver returns for a space-0 code. */
#define ZV_STATUS_OF(code) (ZV_STATUS_ERROR_BITS | ((ZV_U32)(code) & 0x3FFFFFFu))

#ifdef __cplusplus
}
#endif

#endif
