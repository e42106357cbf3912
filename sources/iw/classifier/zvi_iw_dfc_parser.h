/*
 * Rule strings: the text through which a classification rule gives the
 * values of its filter's fields, its check against the filter, and the EMC
 * value readers that turn each field's text into key bytes.
 *
 * A rule string is fields separated by ";" (a final ";" allowed): positions
 * 0..64 in a fixed order (the field vocabulary gives each field's position),
 * "n" for a field not given; then, when the filter has user-programmable
 * fields, "#;" and exactly one value per user field.
 *
 * Invariants:
 *  1. The check fills one module-wide table of pointers to the first
 *     character of each position (and of each user value); every reader reads
 *     from it, so one rule string is read at a time, under the registry lock.
 *  2. Rule strings are application text: every copy is bounded, and a text
 *     that does not fit its buffer is refused, never cut or overrun.
 *  3. Numbers are read without wrapping: one that does not fit 32 bits is
 *     refused.
 */
#ifndef ZVI_IW_DFC_PARSER_H
#define ZVI_IW_DFC_PARSER_H

#include <stdint.h>

#include "iw/classifier/zvi_iw_dfc_fields.h"
#include "iw/core/zvi_iw.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_DFC_USER_FIELDS 8u
#define ZVI_DFC_RULE_POINTERS (ZVI_DFC_RULE_POSITIONS + ZVI_DFC_USER_FIELDS) /* 73 */
#define ZVI_DFC_EMC_KEY_BYTES 32u
#define ZVI_DFC_VALUE_TEXT 128u /* the longest value text a reader takes, NUL included */

/* Entries 0..64: the first character of each position given; 65..72: the
   user values 1..8. NULL where the last check found none. */
extern const char *zvi_dfc_rule_first_char_ptr[ZVI_DFC_RULE_POINTERS];

/* Reads a list of numbers separated by `separator`, ended by ";", the
   terminator or the end of the text, into out[0..max-1]. Base 16 for a text
   of three characters or more that starts with "0x"/"0X", else 10; a "-" at
   the start negates every number; spaces are skipped. Returns the count of
   numbers read (an empty text is one number, 0); max + 1 once max numbers
   have each been closed by a separator (nothing more stored); 0 for any
   other character or a number that does not fit 32 bits. */
ZV_U32 ZVI_IwDfcStringParse(const char *text, char separator, char terminator, ZV_U32 max, ZV_U32 out[]);

/* Checks a rule string against a filter's three rule-string bit words
   (positions 0-31, 32-63, bit 0: 64) and its UPPT entry (NULL: none), and
   fills zvi_dfc_rule_first_char_ptr.
   @return ZV_ERR_IW_DFC_EXPECTED_FIELD_IN_FLOW_MISSING,
   ZV_ERR_IW_DFC_UNEXPECTED_FIELD_IN_FLOW, ZV_INVALID_IW_CLASS_NUM_OF_FIELDS_IN_FLOW,
   ZV_INVALID_IW_CLASS_FIELD_FORMAT (NULL rule) */
ZV_status ZVI_DfcCheckRuleStringValidity(const char *rule, const ZV_U32 bits[3], const ZVI_iw_uppt_entry *uppt);

/* The EMC value readers (shape of ZVI_emc_reader). */
ZV_status ZVI_DfcParseNumber(const char *rule, ZV_U32 field, uintptr_t parameter, ZV_U32 *length, ZV_U8 *out);
ZV_status ZVI_DfcParseNumber64(const char *rule, ZV_U32 field, uintptr_t parameter, ZV_U32 *length, ZV_U8 *out);
ZV_status ZVI_DfcParseMac(const char *rule, ZV_U32 field, uintptr_t parameter, ZV_U32 *length, ZV_U8 *out);
ZV_status ZVI_DfcParseIPv4(const char *rule, ZV_U32 field, uintptr_t parameter, ZV_U32 *length, ZV_U8 *out);
ZV_status ZVI_DfcParseIPv6Address(const char *rule, ZV_U32 field, uintptr_t parameter, ZV_U32 *length,
                                  ZV_U8 *out);
ZV_status ZVI_DfcParseExternalVlanTag(const char *rule, ZV_U32 field, uintptr_t parameter, ZV_U32 *length,
                                      ZV_U8 *out);
ZV_status ZVI_DfcParseIwPort(const char *rule, ZV_U32 field, uintptr_t parameter, ZV_U32 *length, ZV_U8 *out);
ZV_status ZVI_DfcParseProtocol(const char *rule, ZV_U32 field, uintptr_t parameter, ZV_U32 *length, ZV_U8 *out);
ZV_status ZVI_DfcParseGREProtocol(const char *rule, ZV_U32 field, uintptr_t parameter, ZV_U32 *length,
                                  ZV_U8 *out);
ZV_status ZVI_DfcParseDstMacType(const char *rule, ZV_U32 field, uintptr_t parameter, ZV_U32 *length,
                                 ZV_U8 *out);
/* parameter: the filter's UPPT entry (const ZVI_iw_uppt_entry *). */
ZV_status ZVI_DfcParseUppt(const char *rule, ZV_U32 field, uintptr_t parameter, ZV_U32 *length, ZV_U8 *out);

/* Reads user value `entry` - 65 of `size` bytes (1..4) into out, big-endian. */
ZV_status ZVI_DfcGetUppFieldFromRule(const char *rule, ZV_U32 entry, ZV_U32 size, ZV_U8 *out);

/* Copies the text of a position (up to ";") into out (`capacity` bytes,
   NUL-terminated). @return ZV_INVALID_IW_CLASS_FIELD_FORMAT when the
   position was not given or its text does not fit */
ZV_status ZVI_DfcGetStringField(const char *rule, ZV_U32 position, char *out, ZV_U32 capacity);

/* The tag of an interworking port: its handle's index.
   @return ZV_ERR_HANDLE for a handle not of class 18 */
ZV_status ZVI_IwPortGetTag(ZV_handle port, ZV_U32 *tag);

void ZVI_DfcSetParserInfo(ZVI_parser_info *info, ZV_U32 high_value, ZV_U16 chunk, ZV_U16 field, ZV_U8 which,
                          ZV_U8 bits);

/* Copies length bytes into the key at index; refuses (ZV_ERR_ZDRV) a copy
   that would pass the key's 32 bytes. */
ZV_status ZVI_EmcAddFieldToKey(const ZV_U8 *source, ZV_U8 *key, ZV_U32 length, ZV_U32 index);

/* The key of a rule. part: the rule's filter handle, input-port handle and
   output-port handle. For an exact-match filter *key gets a new 32-byte
   buffer (the caller frees it with free(), on failure too); a multi-field
   filter's rule feeds the multi-field readers and leaves *key NULL. */
ZV_status ZVI_DfcGenerateKey(ZV_handle system, const ZV_U32 part[3], const char *rule, ZVI_parser_info *info,
                             ZV_U32 argument, ZV_U8 **key, ZV_U32 which);

/* The 40-byte hash-entry image of an exact-match rule: cleared, then the
   first key_length (at most 32) bytes of its key at offset 8. */
ZV_status ZVI_DfcGenerateHashEntry(ZV_handle system, const ZV_U32 part[3], const char *rule, ZV_U8 image[40],
                                   ZV_U32 key_length);

#define ZVI_DFC_DEFAULT_RULE_TEXT 12800u

/* The wildcard rule of a filter into text (ZVI_DFC_DEFAULT_RULE_TEXT bytes,
   cleared first). */
ZV_status ZVI_DfcGenerateDefaultStringRule(ZV_handle system, ZV_handle filter, char *text);

#ifdef __cplusplus
}
#endif

#endif
