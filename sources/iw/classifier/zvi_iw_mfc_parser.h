/*
 * The MFC rule parser: reads each field of a multi-field classifier rule into
 * ranges of 16-bit chunk values (rule points) for the MFC tables.
 *
 * The readers named here are the ones the field vocabulary points at; the
 * rule points, equivalence classes and the table build behind them are not
 * part of this driver yet, so every reader answers ZV_ERR_UNIMPLEMENTED and
 * records nothing.
 *
 * Invariants:
 *  1. A reader records points only for the chunks from the parser record's
 *     chunk index on, and advances that index past the chunks it used.
 *  2. One parse at a time: the readers run under the registry lock.
 */
#ifndef ZVI_IW_MFC_PARSER_H
#define ZVI_IW_MFC_PARSER_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the walk over a filter's fields hands to each MFC reader. */
typedef struct ZVI_parser_info {
    ZV_U32 system;     /* the interworking system's handle */
    ZV_U8 which;       /* 1: IPv4 (or the only) list, 2: the IPv6 list */
    ZV_U16 label;      /* the rule label the points are recorded under */
    ZV_U32 high_value; /* the largest value a range of this field may reach */
    ZV_U16 chunk;      /* the chunk the next point goes to */
    ZV_U16 field;      /* firmware field id */
    ZV_U8 bits;        /* the field's (or the current chunk's) width */
} ZVI_parser_info;

/* An MFC reader: (rule string, field id, parameter, parser info, default
   flag). The parameter is the filter's UPPT entry (field 4), a port handle
   (25, 26) or a prefix length in bits (46, 50). */
typedef ZV_status (*ZVI_mfc_reader)(const char *rule, ZV_U32 field, uintptr_t parameter, ZVI_parser_info *info,
                                    ZV_U32 default_flag);

ZV_status ZVI_MfcParseNumber(const char *rule, ZV_U32 field, uintptr_t parameter, ZVI_parser_info *info,
                             ZV_U32 default_flag);
ZV_status ZVI_MfcParseNumber32(const char *rule, ZV_U32 field, uintptr_t parameter, ZVI_parser_info *info,
                               ZV_U32 default_flag);
ZV_status ZVI_Number64(const char *rule, ZV_U32 field, uintptr_t parameter, ZVI_parser_info *info,
                       ZV_U32 default_flag);
ZV_status ZVI_Mac(const char *rule, ZV_U32 field, uintptr_t parameter, ZVI_parser_info *info, ZV_U32 default_flag);
ZV_status ZVI_Ipv4Mask(const char *rule, ZV_U32 field, uintptr_t parameter, ZVI_parser_info *info,
                       ZV_U32 default_flag);
ZV_status ZVI_MaskIPv6Address(const char *rule, ZV_U32 field, uintptr_t parameter, ZVI_parser_info *info,
                              ZV_U32 default_flag);
ZV_status ZVI_MfcParseUppt(const char *rule, ZV_U32 field, uintptr_t parameter, ZVI_parser_info *info,
                           ZV_U32 default_flag);
ZV_status ZVI_MfcParseIwPort(const char *rule, ZV_U32 field, uintptr_t parameter, ZVI_parser_info *info,
                             ZV_U32 default_flag);

#ifdef __cplusplus
}
#endif

#endif
