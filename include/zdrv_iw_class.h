/*
 * Class filters of an interworking system's DFC.
 *
 * A class filter names the packet fields from which the firmware builds a
 * lookup key, the kind of lookup (exact match, or the multi-field tables) and
 * what happens when no rule matches. Filters are added before the system is
 * built; the build writes the filter table to the chip. The handle of a
 * filter is 0x74000000 | which << 20 | chip << 18 | slot (class 29; which 1
 * IPv4 DFC, 2 IPv6 DFC); it does not name its system, so every call takes the
 * system handle beside it.
 *
 * ZV_IwClassFilterAdd answers the filter handle, or ZV_ERR_INCORRECT_REGISTRY_STATE
 * outside the initialised and committed states, ZV_ERR_HANDLE for a handle
 * that is not a created system, ZV_INVALID_IW_DFC_OPERATION for a system
 * without a DFC, ZV_INVALID_IW_CLASS_MAX_NUM_OF_FILTERS_EXCEED for a 33rd
 * filter, ZV_INVALID_IW_CLASS_MFC_FILTER_ALREADY_EXISTS after a multi-field
 * filter (it is always the last), and the refusals of the field, user-field,
 * no-match and type checks; a refused add leaves the DFC as it was.
 */
#ifndef ZDRV_IW_CLASS_H
#define ZDRV_IW_CLASS_H

#include "zdrv_iw.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The DFC information of a system's configuration (16 bytes). */
struct ZV_dfc_sys_info {
    ZV_S32 hash_size_code; /* -1: no exact-match hash; 0-15: 2^(code + 5) buckets */
    ZV_U32 options;        /* bits 0 and 1: per-port filtering options */
    ZV_U32 word2;          /* 1: DFCT option bit 2 */
    ZV_U32 word3;
};

typedef enum ZV_class_filter_type {
    ZV_CLASS_FILTER_EMC = 1,
    ZV_CLASS_FILTER_MFC = 2,
    ZV_CLASS_FILTER_EMC_EXTENDED = 5,
    ZV_CLASS_FILTER_MFC_EXTENDED = 6
} ZV_class_filter_type;

typedef enum ZV_class_filter_no_match_action {
    ZV_CLASS_NO_MATCH_0 = 0, /* DFCT codes 0x00, 0x10, 0x20, 0x30, 0x60 */
    ZV_CLASS_NO_MATCH_1 = 1,
    ZV_CLASS_NO_MATCH_2 = 2, /* not for multi-field filters */
    ZV_CLASS_NO_MATCH_4 = 4,
    ZV_CLASS_NO_MATCH_8 = 8
} ZV_class_filter_no_match_action;

typedef enum ZV_field_ref_point {
    ZV_FIELD_REF_POINT_1 = 1, /* user-field reference points, codes 0-3 */
    ZV_FIELD_REF_POINT_2 = 2,
    ZV_FIELD_REF_POINT_4 = 4,
    ZV_FIELD_REF_POINT_8 = 8
} ZV_field_ref_point;

#define ZV_CLASS_USER_FIELDS 8u
#define ZV_CLASS_FIELD_IDS 16u
#define ZV_FIELD_ID_LIST_END 73u      /* ends the field_ids list */
#define ZV_CLASS_FIELDS_ID_LIST 0x40000000u /* fields bit 30: the field_ids list is used */

typedef struct ZV_class_user_field {
    ZV_U8 offset; /* bytes from the reference point */
    ZV_U8 size;   /* 1-4 bytes */
} ZV_class_user_field;

typedef struct ZV_class_filter_user_fields_config {
    ZV_U8 count; /* at most 8 */
    ZV_U32 reference_point; /* ZV_field_ref_point */
    ZV_class_user_field fields[ZV_CLASS_USER_FIELDS];
} ZV_class_filter_user_fields_config;

/* A class filter (68 bytes). */
typedef struct ZV_classification_filter {
    ZV_U32 fields;     /* bit mask of the key's fields; bit 30: field_ids */
    ZV_U32 no_match_action; /* ZV_class_filter_no_match_action */
    ZV_U32 type;       /* ZV_class_filter_type */
    ZV_class_filter_user_fields_config user_fields;
    ZV_U8 field_ids[ZV_CLASS_FIELD_IDS]; /* application field ids, ended by 73 */
    ZV_U32 ip_version; /* 1: the IPv6 DFC of a routing system */
    ZV_U8 src_prefix_length; /* bits */
    ZV_U8 dst_prefix_length;
    ZV_U32 option_prefix;
    ZV_U32 lpm_table;  /* LPM table handle of the LPM field */
} ZV_classification_filter;

#define ZV_CLASS_FILTER_MODIFY_FIELDS 0x1u
#define ZV_CLASS_FILTER_MODIFY_NO_MATCH 0x4u
#define ZV_CLASS_FILTER_MODIFY_TYPE 0x8u

/* Adds a filter: its handle, or an error status. */
ZV_handle ZV_IwClassFilterAdd(ZV_handle system, const ZV_classification_filter *config);
/* mode 1 (register mode) changes what the next DFCT update writes; mode 0
   changes only the no-match action, in the live table at once. */
ZV_status ZV_IwClassFilterModify(ZV_handle system, ZV_handle filter, ZV_U32 mode, ZV_U32 what,
                                 const ZV_classification_filter *config);
ZV_status ZV_IwClassFilterEnable(ZV_handle system, ZV_handle filter);
ZV_status ZV_IwClassFilterDisable(ZV_handle system, ZV_handle filter);
/* The configuration given at add (field choice updated by register-mode
   modifies). */
ZV_status ZV_IwClassFilterGet(ZV_handle system, ZV_handle filter, ZV_classification_filter *out);

#ifdef __cplusplus
}
#endif

#endif
