/*
 * The classification field vocabulary: one numbering of packet fields (the
 * firmware field ids 0-91) shared by class filters, EMC keys, rule strings
 * and the MFC tables, with each field's size, rule-string position, largest
 * value, MFC chunk count and the readers that take its value from a rule
 * string; the map from the application's field ids; and the name maps of the
 * symbolic values a rule string may use.
 *
 * Invariants:
 *  1. All of it is constant data: nothing here is written after start.
 *  2. The field table's record n has id n.
 *  3. Every accessor bounds its index: an id, API id or position outside its
 *     table answers "no field" (0, an empty name, no reader, or 255 for the
 *     API map), never a read past the table.
 */
#ifndef ZVI_IW_DFC_FIELDS_H
#define ZVI_IW_DFC_FIELDS_H

#include <stdint.h>

#include "iw/classifier/zvi_iw_mfc_parser.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_DFC_FIELD_IDS 92u       /* firmware field ids 0..91 */
#define ZVI_DFC_API_FIELD_IDS 73u   /* application field ids 0..72; 73 ends a list */
#define ZVI_DFC_RULE_POSITIONS 65u  /* rule-string positions 0..64 */
#define ZVI_DFC_NO_FIELD 255u       /* an application id with no firmware field */
#define ZVI_DFC_NAME_LENGTH 50u
#define ZVI_DFC_NAME_NOT_FOUND 0xFFFFu

/* Firmware field ids the classifiers treat specially. */
enum {
    ZVI_DPS_FIELD_ID_EXIT_DFC = 0,
    ZVI_DPS_FIELD_ID_MFC = 3,
    ZVI_DPS_FIELD_ID_UPPT = 4,
    ZVI_DPS_FIELD_ID_SRC_MAC = 10,
    ZVI_DPS_FIELD_ID_EXTERNAL_VLAN_TAG = 13,
    ZVI_DPS_FIELD_ID_VLAN_ID = 14,
    ZVI_DPS_FIELD_ID_VLAN_PRIORITY = 15,
    ZVI_DPS_FIELD_ID_OUT_PORT = 25,
    ZVI_DPS_FIELD_ID_IN_PORT = 26,
    ZVI_DPS_FIELD_ID_IPV6_PROG_PREFIX_SA = 46,
    ZVI_DPS_FIELD_ID_IPV6_PROG_PREFIX_DA = 50,
    ZVI_DPS_FIELD_ID_LPM = 91
};

/* An EMC reader: (rule string, field id, parameter, &length, out). It writes
   the value's key bytes to out and their count to length. The parameter is
   the filter's UPPT entry (field 4), a port handle (25, 26) or a prefix
   length in bits (46, 50). */
typedef ZV_status (*ZVI_emc_reader)(const char *rule, ZV_U32 field, uintptr_t parameter, ZV_U32 *length,
                                    ZV_U8 *out);

/* One field of the vocabulary (76 bytes on a 32-bit host). */
typedef struct ZVI_dfc_field_mapping {
    ZV_U32 id;
    char name[ZVI_DFC_NAME_LENGTH];
    ZV_U16 bits;        /* the value's size in the key; 0: no value */
    ZV_U8 position;     /* rule-string position; a two-part field also uses the next */
    ZV_U32 high_value;  /* largest number accepted (largest byte for byte-wise fields) */
    ZV_U16 chunks;      /* 16-bit chunks in an MFC key */
    ZVI_emc_reader emc_parser; /* NULL: not usable in an EMC key */
    ZVI_mfc_reader mfc_parser; /* NULL: not usable by the MFC */
} ZVI_dfc_field_mapping;

/* One entry of a name map (52 bytes); "LAST" = 0xFFFF closes each map. */
typedef struct ZVI_dfc_name_entry {
    char name[ZVI_DFC_NAME_LENGTH];
    ZV_U16 value;
} ZVI_dfc_name_entry;

#define ZVI_DFC_PARSE_RULE_PROTOCOLS 15u
#define ZVI_DFC_PARSE_RULE_GRE_PROTOCOLS 3u
#define ZVI_DFC_PARSE_RULE_DFC_DST_MAC_TYPE 5u
#define ZVI_DFC_PARSE_RULE_VALUES 1u

extern const ZVI_dfc_field_mapping global_dfc_field_mapping_using_dps_enum[ZVI_DFC_FIELD_IDS];
extern const ZV_U8 api_to_dps_enum[ZVI_DFC_API_FIELD_IDS];
extern const ZV_U8 string_index_to_dps_enum[ZVI_DFC_RULE_POSITIONS];
extern const ZVI_dfc_name_entry global_zvi_dfc_protocol_map[ZVI_DFC_PARSE_RULE_PROTOCOLS + 1];
extern const ZVI_dfc_name_entry global_zvi_dfc_gre_protocol_map[ZVI_DFC_PARSE_RULE_GRE_PROTOCOLS + 1];
extern const ZVI_dfc_name_entry global_zvi_dfc_dst_mac_type_map[ZVI_DFC_PARSE_RULE_DFC_DST_MAC_TYPE + 1];
extern const ZVI_dfc_name_entry global_zvi_dfc_value_map[ZVI_DFC_PARSE_RULE_VALUES + 1];

const ZVI_dfc_field_mapping *ZVI_DfcGetGlobalFieldsMapping(void);

ZV_U16 ZVI_DfcGetFieldSizeByIndex(ZV_U32 id);
ZV_U16 ZVI_DfcGetNumOfMfcFieldsByIndex(ZV_U32 id);
ZV_U8 ZVI_DfcGetFieldStringIndexByIndex(ZV_U32 id);
const char *ZVI_DfcGetFieldNameByIndex(ZV_U32 id);
ZV_U32 ZVI_MfcGetFieldHighValue(ZV_U32 id);
ZV_U32 ZVI_DfcGetFieldHighValueByIndex(ZV_U32 id);
ZVI_emc_reader ZVI_DfcEmcGetFieldFromRuleFpByIndex(ZV_U32 id);
ZVI_mfc_reader ZVI_DfcMfcGetFieldFromRuleFpByIndex(ZV_U32 id);
/* The MFC chunks of an IPv6 programmable prefix of `bits` bits: one 16-bit
   chunk per whole 16 bits and an 8-bit chunk for a last byte, as its chunk
   codes and its reader place it. */
ZV_U32 ZVI_DfcPrefixChunks(ZV_U32 bits);

/* The firmware field of an application field id; which 2 (IPv6 DFC) moves
   the 8- and 16-bit address prefixes (37, 40) to the IPv6 programmable
   prefixes (46, 50). */
ZV_U8 ZVI_IwDfcGlobalDpsFieldIdMappingUsingApiEnum(ZV_U32 api_id, ZV_U32 which);

/* The firmware field at a rule-string position, for the IPv4 (which 1) or
   IPv6 reading of the address positions. */
ZV_U8 ZVI_IwDfcGlobalDpsFieldIdMappingUsingStringIndex(ZV_U32 which, ZV_U32 position);
const char *ZVI_DfcGetFieldNameByStringIndex(ZV_U32 which, ZV_U32 position);
ZV_U16 ZVI_DfcGetNumOfMfcFieldsByStringIndex(ZV_U32 which, ZV_U32 position);

/* Exact, case-sensitive lookups; a name not in the map gives 0xFFFF. */
ZV_U16 ZVI_GetProtocolValueByName(const char *name);
ZV_U16 ZVI_GetGreProtocolValueByName(const char *name);
ZV_U16 ZVI_GetDstMacTypeValueByName(const char *name);
ZV_U16 ZVI_GetValueByName(const char *name);

#ifdef __cplusplus
}
#endif

#endif
