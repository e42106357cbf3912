/*
 * LPM tables: longest-prefix-match classifiers on IPv4 addresses, filled with
 * prefix flows (flow types 8 and 9 of ZV_IwFlowAdd) that each send matching
 * frames to a flow aggregation. A class filter names a table as its LPM field.
 *
 * A table handle is 0x78200000 | chip << 18 | index (class 30, subtype 2).
 *
 * Process mode (of a table's default treatment and of a prefix flow):
 *   bit 0 pass (to the aggregation), bits 1, 2 and 7 further modes;
 *   0 is taken as 1 (and stored so in the caller's record);
 *   at least one of bits 0, 1, 2, 7; bit 1 excludes bits 0, 2 and 7;
 *   bit 2 (a data pointer kept in the trie) needs bit 0 or bit 7.
 *
 * ZV_IwLpmTableCreate answers the handle, or ZV_ERR_DPS_FEATURE_UNAVAILABLE
 * (firmware without LPM), ZV_ERR_INCORRECT_REGISTRY_STATE before driver
 * initialisation, ZV_ERR_IW_LPM_NOT_ALLOCATED (no LPM area),
 * ZV_ERR_CONFIG (no record), ZV_ERR_INVALID_PROCESS_MODE,
 * ZV_ERR_MUST_SPECIFY_DEFAULT_LPM_TREATMENT (pass without a flow-aggregation
 * handle), ZV_ERR_IW_PROTECTION_SWITCH_1_PLUS_1_CANT_BE_POINTED_DIRECTLY,
 * ZV_ERR_NO_FREE_IW_LPM_DFC (every table taken).
 *
 * ZV_IwLpmTableModify (mode 1 only, else ZV_ERR_IW_LPM_ERROR) changes the
 * default treatment over the whole trie; an unchanged treatment is refused
 * with ZV_ERR_IW_LPM_ERROR. ZV_IwLpmTableDelete refuses a table a class
 * filter uses (ZV_ERR_IW_LPM_DFC_IN_USE) or that still holds prefix flows
 * (ZV_ERR_IW_FLOWS_NOT_RELEASED). Both refuse a handle that is not a created
 * table with ZV_ERR_HANDLE.
 */
#ifndef ZDRV_IW_LPM_H
#define ZDRV_IW_LPM_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Process-mode bits. */
#define ZV_IW_LPM_MODE_PASS 0x01u
#define ZV_IW_LPM_MODE_B1 0x02u
#define ZV_IW_LPM_MODE_DATA 0x04u
#define ZV_IW_LPM_MODE_B7 0x80u

/* A table's configuration: its default treatment. */
typedef struct ZV_iw_ipv4_lpm_dfc {
    ZV_U8 process_mode;
    ZV_U32 default_aggregation; /* class 13, required with bit 0 or bit 7 */
    ZV_U32 data;                /* kept in the default entries with bit 2 */
} ZV_iw_ipv4_lpm_dfc;

/* The configuration of a prefix flow (flow types 8 and 9). */
typedef struct ZV_iw_lpm_flow {
    ZV_U32 aggregation; /* class 13 */
    ZV_U32 address;
    ZV_U32 mask;        /* contiguous; address bits outside it are ignored */
    ZV_U8 process_mode;
    ZV_U32 data;
} ZV_iw_lpm_flow;

/* The second argument is not used. */
ZV_handle ZV_IwLpmTableCreate(ZV_U32 chip, ZV_U32 unused, ZV_iw_ipv4_lpm_dfc *config);
ZV_status ZV_IwLpmTableModify(ZV_handle table, ZV_U32 mode, ZV_iw_ipv4_lpm_dfc *config);
ZV_status ZV_IwLpmTableDelete(ZV_handle table);

#ifdef __cplusplus
static_assert(sizeof(ZV_iw_ipv4_lpm_dfc) == 12, "ZV_iw_ipv4_lpm_dfc");
static_assert(sizeof(ZV_iw_lpm_flow) == 20, "ZV_iw_lpm_flow");
}
#endif

#endif
