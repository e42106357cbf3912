/*
 * The MFC rule parser: reads each field of a multi-field classifier rule into
 * ranges of 16-bit chunk values (rule points) for the MFC tables.
 *
 * A field's text is a wildcard "*", a range "[low-high]", a relation
 * ("eq N", "gt N", "lt N", "neq N"), values or names joined by " or " / "|",
 * a masked value "a.b/c.d" (a one bit of the mask: any value), or the exact
 * numbers of MAC, 64-bit, 24- and 32-bit fields.
 *
 * Invariants:
 *  1. A reader records points only for the chunks from the parser record's
 *     chunk index on, and advances that index past the chunks it used.
 *  2. Every recorded range lies inside its chunk (0..255 on an 8-bit chunk,
 *     0..0xFFFF on a 16-bit one) and is not empty: a text that would give
 *     anything else is refused, never clamped or silently dropped.
 *  3. One parse at a time: the readers run under the registry lock.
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

/* ---- point recording (into the build record of g_mfc_holder) ---- */

/* A start point at low and an end point at high in info's chunk.
   @return ZV_ERR_IW_MFC_RANGE_PARSE_ERROR for an empty or too wide range,
   ZV_INVALID_IW_CLASS_NUM_OF_FIELDS_IN_MFC_FLOW past chunk 15,
   ZV_ERR_IW_MFC_INSUFFICIENT_RULE_POINTS */
ZV_status ZVI_InsertRangeRulePoint(ZV_U32 low, ZV_U32 high, ZVI_parser_info *info);
/* The ranges of a masked value (a one bit of the mask: any value), free
   bits counted only up to info's high value. */
ZV_status ZVI_InsertMaskRulePoint(ZV_U32 mask, ZV_U32 value, ZVI_parser_info *info);
/* A masked value at info's chunk width (bits 16 or 8, the mask and value
   taken from their high byte).
   @return ZV_ERR_IW_MFC_MASK_PARSE_ERROR for another width */
ZV_status ZVI_Mask(ZV_U32 mask, ZV_U32 value, ZVI_parser_info *info);
/* Every chunk from `used` up to 8 (used < 9) or 16 gets [0, 0xFFFF]. */
ZV_status ZVI_MfcFillRemainingChunks(ZVI_parser_info *info, ZV_U32 used);

/* ---- text ---- */

/* "0x" hex, "-" decimal (negative) or decimal; no number: 0, *end = text. */
ZV_S32 ZVI_ScanNumber(const char *text, const char **end);
ZV_S32 ZVI_ScanDecimalNumber(const char *text, const char **end);
ZV_S32 ZVI_ScanHexNumber(const char *text, const char **end);
/* "[low-high]" within 0..high. @return ZV_ERR_IW_MFC_RANGE_PARSE_ERROR */
ZV_status ZVI_ScanRange(const char *text, ZV_U32 high, ZV_U32 *low_out, ZV_U32 *high_out);
/* "*", "a.b/c.d" or "a/c". @return ZV_ERR_IW_MFC_MASK_PARSE_ERROR */
ZV_status ZVI_ScanMask(const char *text, ZV_U32 *value, ZV_U32 *mask);
/* Up to four groups, "/", four mask groups. @return ZV_ERR_IW_MFC_MASK_PARSE_ERROR */
ZV_status ZVI_ScanMaskV6(const char *text, ZV_U32 values[4], ZV_U32 masks[4]);

/* A numeric sentence with info's high value.
   @return ZV_ERR_IW_MFC_RELATION_PARSE_ERROR (syntax, unknown name, "lt 0",
   "gt H"), ZV_ERR_IW_MFC_RANGE_PARSE_ERROR, ZV_ERR_IW_MFC_RULE_PARSE_ERROR
   (a value outside the chunk or negative) */
ZV_status ZVI_SpecificSentence(const char *text, ZVI_parser_info *info);
ZV_status ZVI_Range(const char *text, ZVI_parser_info *info);
ZV_status ZVI_Protocol(const char *text, ZVI_parser_info *info);
ZV_status ZVI_Permit(const char *text, ZVI_parser_info *info);
/* User value `position` (65 + j) of `size` bytes. */
ZV_status ZVI_MfcGetUppFieldFromRule(const char *rule, ZV_U32 position, ZVI_parser_info *info, ZV_U32 size);

ZV_U32 ZVI_FindFirstZero(ZV_U32 v);
ZV_U32 ZVI_CountSet(ZV_U32 v);
ZV_U32 ZVI_FormVal(ZV_U32 value, ZV_U32 mask, ZV_U32 j, ZV_U32 i);
ZV_U32 ZVI_GetCurrentHighValueOfRange(ZV_U32 chunk);
ZV_U32 ZVI_GetCurrentLowValueOfRange(ZV_U32 chunk);
void ZVI_SetCurrentHighValueOfRange(ZV_U32 chunk, ZV_U32 value);
void ZVI_SetCurrentLowValueOfRange(ZV_U32 chunk, ZV_U32 value);

/* Parses one rule string of an MFC filter (part: filter, input-port and
   output-port handles) into points under info->label, with the build record
   `holder`. */
struct ZVI_mfc_holder;
ZV_status ZVI_MfcStringRuleParse(struct ZVI_mfc_holder *holder, ZV_handle system, const ZV_U32 part[3],
                                 ZV_U32 default_flag, const char *rule, ZVI_parser_info *info, const ZV_U8 *codes,
                                 ZV_U32 which);

#ifdef __cplusplus
}
#endif

#endif
