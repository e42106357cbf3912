/*
 * Header compression on the data path: the ROHC and IPHC systems with their
 * compressors and decompressors, the header-compression support system (a
 * pool of pseudoflow blocks), and the four flow-aggregation types that bring
 * header compression into interworking, created with
 * ZV_IwFlowAggregationCreate:
 *
 *   type 31  layer-2 compression (ZV_iw_agg_hc_cl2)
 *   type 32  layer-3 compression (ZV_iw_agg_hc_cl3): 1-16 compressors
 *   type 33  layer-2 decompression (ZV_iw_agg_hc_dl2)
 *   type 34  layer-3 decompression (ZV_iw_agg_hc_dl3): 1-16 decompressors
 *
 * A layer-3 aggregation takes a pseudoflow block of the support system and
 * creates its compressors or decompressors in the ROHC or IPHC system its
 * record names; its delete gives them back. ZV_IwFlowStatistics type 15
 * reads an aggregation's counters into a ZV_iw_hc_stats.
 *
 * ROHC and IPHC share the firmware's table registers: a chip has one of the
 * two systems, never both.
 *
 * Handles: ROHC (class 45) system 0xB4000000, compressor 0xB4100000,
 * decompressor 0xB4200000; IPHC (class 49) 0xC4000000, 0xC4100000,
 * 0xC4200000; support system 0xC8000000; each | chip << 18 (| index).
 */
#ifndef ZDRV_HC_H
#define ZDRV_HC_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- ROHC ----------------------------------------------------------------------- */

/* API profile values: 0x20, 0x200; the first and second versions of one
   profile 0x40/0x80, 0x400/0x800, 0x1000/0x2000, 0x4000/0x8000; 0 reads a
   compressor's or decompressor's one general counter. */
typedef struct ZV_rohc_system {
    ZV_U32 profiles;                   /* profile bits the system offers */
    ZV_U32 features;                   /* feature bits the system offers */
    ZV_U32 num_compressors;
    ZV_U32 num_decompressors;
    ZV_U32 num_compression_contexts;
    ZV_U32 num_decompression_contexts;
    ZV_U32 reserved[2];                /* kept, not used */
} ZV_rohc_system;

typedef struct ZV_rohc_compressor {
    ZV_U32 profiles;     /* within the system's; not both versions of one profile */
    ZV_U32 features;     /* within the system's */
    ZV_U8 cid_format;    /* 0 small CIDs (max_cid up to 15), 1 large (up to 16,383) */
    ZV_U8 reserved1;
    ZV_U16 max_cid;
    ZV_S16 reserve_cid_0; /* 2: CID 0 reserved */
    ZV_U8 reserved2[6];
    ZV_U8 cparam_20;
    ZV_U8 cparam_21;
    ZV_U16 cparam_22;
    ZV_U16 cparam_24;
    ZV_U16 reserved3;
    ZV_U32 cparam_28;
} ZV_rohc_compressor;

typedef struct ZV_rohc_decompressor {
    ZV_U32 profiles;
    ZV_U32 features;
    ZV_U8 cid_format;
    ZV_U8 reserved1;
    ZV_U16 max_cid;
    ZV_U32 reserved2;
    ZV_U8 dparam_16;
    ZV_U8 dparam_17;
    ZV_U8 dparam_18;
    ZV_U8 dparam_19;
    ZV_handle feedback_compressor; /* 0 or a compressor in use */
    ZV_U8 dparam_24;
    ZV_U8 reserved3;
    ZV_U16 dparam_26;
} ZV_rohc_decompressor;

#define ZV_ROHC_STATISTICS_COUNTERS 5u
#define ZV_ROHC_DEBUG_AREA_BYTES 768u

/* @return the system handle
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit, ZV_ERR_NULL_PTR
   @return ZV_ERR_ROHC_SYSTEM_EXISTS
   @return ZV_ERR_RESOURCE_CONFLICT when the chip has an IPHC system
   @return ZV_ERR_MEMORY_ALLOCATION (nothing kept) */
ZV_handle ZV_RohcSystemCreate(ZV_U32 chip, const ZV_rohc_system *config);

/* @return the compressor handle
   @return ZV_ERR_HANDLE for a handle not of a ROHC system
   @return ZV_ERR_ROHC_SYSTEM_NOT_CREATED, ZV_ERR_ROHC_NO_COMPRESSORS,
           ZV_ERR_ROHC_PROFILE_UNAVAILABLE, ZV_ERR_ROHC_V1_V2_SAME_PROFILE_UNAVAILABLE,
           ZV_ERR_ROHC_FEATURE_UNAVAILABLE, ZV_ERR_ROHC_MAX_CID_TOO_LARGE,
           ZV_ERR_ROHC_INSUFFICIENT_COMPRESSION_CONTEXTS
   A deleted compressor is handed out again once the firmware has let go of it. */
ZV_handle ZV_RohcCompressorCreate(ZV_handle system, const ZV_rohc_compressor *config);

/* @return the decompressor handle
   @return as ZV_RohcCompressorCreate with the decompressor errors; ZV_ERR_HANDLE
           for a feedback compressor not in use */
ZV_handle ZV_RohcDecompressorCreate(ZV_handle system, const ZV_rohc_decompressor *config);

/* Tells the firmware and gives the object and its contexts back.
   @return ZV_ERR_HANDLE for a handle of another kind, an index outside the
           table or an object not in use (a second delete)
   @return ZV_ERR_ROHC_SYSTEM_NOT_CREATED
   @return the host command's failure (the object stays) */
ZV_status ZV_RohcCompressorDelete(ZV_handle compressor);
ZV_status ZV_RohcDecompressorDelete(ZV_handle decompressor);

/* @return ZV_OK after ZV_DriverInit, else ZV_ERR_INCORRECT_REGISTRY_STATE */
ZV_status ZV_RohcCompressorRestart(ZV_handle compressor);

/* The five counters of a profile (one for profile 0) into counters[5].
   @return ZV_ERR_ROHC_INVALID_PROFILE, ZV_ERR_ROHC_SYSTEM_NOT_CREATED,
           ZV_ERR_HANDLE, ZV_ERR_NULL_PTR */
ZV_status ZV_RohcCompressorStatistics(ZV_handle compressor, ZV_U32 profile, ZV_U32 *counters);
ZV_status ZV_RohcDecompressorStatistics(ZV_handle decompressor, ZV_U32 profile, ZV_U32 *counters);

/* Copies the 768-byte debug area (nothing on a chip without a system).
   @return ZV_ERR_HANDLE for a handle not of a ROHC system, ZV_ERR_NULL_PTR */
ZV_status ZV_RohcDebug(ZV_handle system, ZV_U32 *buffer);

/* ---- IPHC ----------------------------------------------------------------------- */

/* API profile values: 0, 0x1000, 0x2000, 0x4000, 0x8000. */
typedef struct ZV_iphc_system {
    ZV_U32 num_compressors;
    ZV_U32 num_decompressors;
    ZV_U32 num_compression_contexts;
    ZV_U32 num_decompression_contexts;
} ZV_iphc_system;

typedef struct ZV_iphc_compressor {
    ZV_U32 profiles;
    ZV_U32 mode_bits;  /* bits 0-3; bit 0 takes icparam_12 and icparam_13 */
    ZV_U32 max_cid;    /* below 16,384 */
    ZV_U8 icparam_12;
    ZV_U8 icparam_13;
    ZV_U16 reserved;
} ZV_iphc_compressor;

typedef struct ZV_iphc_decompressor {
    ZV_U32 max_cid;   /* below 16,384 */
    ZV_U32 mode_bits; /* bit 3 */
} ZV_iphc_decompressor;

#define ZV_IPHC_STATISTICS_COUNTERS 3u

/* @return as ZV_RohcSystemCreate, with ZV_ERR_IPHC_SYSTEM_EXISTS;
           ZV_ERR_RESOURCE_CONFLICT when the chip has a ROHC system */
ZV_handle ZV_IphcSystemCreate(ZV_U32 chip, const ZV_iphc_system *config);
/* @return as the ROHC creates, with the IPHC errors */
ZV_handle ZV_IphcCompressorCreate(ZV_handle system, const ZV_iphc_compressor *config);
ZV_handle ZV_IphcDecompressorCreate(ZV_handle system, const ZV_iphc_decompressor *config);
ZV_status ZV_IphcCompressorDelete(ZV_handle compressor);
ZV_status ZV_IphcDecompressorDelete(ZV_handle decompressor);
ZV_status ZV_IphcCompressorRestart(ZV_handle compressor);
/* The three counters of a profile into counters[3].
   @return ZV_ERR_IPHC_INVALID_PROFILE, ZV_ERR_IPHC_SYSTEM_NOT_CREATED,
           ZV_ERR_HANDLE, ZV_ERR_NULL_PTR */
ZV_status ZV_IphcCompressorStatistics(ZV_handle compressor, ZV_U32 profile, ZV_U32 *counters);
ZV_status ZV_IphcDecompressorStatistics(ZV_handle decompressor, ZV_U32 profile, ZV_U32 *counters);
/* Does nothing: ZV_OK. */
ZV_status ZV_IphcDebug(ZV_handle system, ZV_U32 *buffer);

/* ---- the support system and the aggregations ------------------------------------ */

typedef struct ZV_hc_system {
    ZV_U32 n_pseudoflow_blocks; /* layer-3 aggregations the chip can hold */
} ZV_hc_system;

/* hc_mode: layer 2 exactly one of bits 0-2 (bit 2: the compressed header
   word; CL2 bit 9 too), layer 3 exactly one of bits 3-6. */
#define ZV_HC_MODE_L2_WORD 0x4u
#define ZV_HC_MODE_CL2_BIT_22 0x200u
#define ZV_HC_MODE_L3_NONE 0x8u
#define ZV_HC_MODE_L3_BIT_28 0x10u
#define ZV_HC_MODE_ROHC 0x20u
#define ZV_HC_MODE_IPHC 0x40u

typedef struct ZV_iw_agg_hc_cl2 {
    ZV_U32 tag;
    ZV_U32 hc_mode;
    ZV_handle txfunc;
    ZV_U16 iw_param_a;
    ZV_U16 iw_param_b;
} ZV_iw_agg_hc_cl2;

typedef struct ZV_iw_agg_hc_dl2 {
    ZV_U32 tag;
    ZV_U32 hc_mode;
    ZV_U32 reserved;
    ZV_handle iw_port;
    ZV_handle txfunc;
} ZV_iw_agg_hc_dl2;

typedef struct ZV_iw_agg_hc_cl3 {
    ZV_U32 tag;
    ZV_U32 hc_mode;
    ZV_handle txfunc;
    ZV_U16 iw_param_a;
    ZV_U16 iw_param_b;
    ZV_handle hc_system;   /* the ROHC or IPHC system */
    const void *hc_config; /* a ZV_rohc_compressor or ZV_iphc_compressor */
    ZV_U32 num_hc;         /* 1, 2, 4, 8 or 16 compressors */
    ZV_U16 hc_param_60;
    ZV_U16 hc_param_62;
    ZV_U16 hc_param_58;
} ZV_iw_agg_hc_cl3;

typedef struct ZV_iw_agg_hc_dl3 {
    ZV_U32 tag;
    ZV_U32 hc_mode;
    ZV_handle iw_port;
    ZV_handle txfunc;
    ZV_handle hc_system;   /* the ROHC or IPHC system */
    const void *hc_config; /* a ZV_rohc_decompressor or ZV_iphc_decompressor */
    ZV_U32 num_hc;         /* 1, 2, 4, 8 or 16 decompressors */
    ZV_U16 hc_param_58;
} ZV_iw_agg_hc_dl3;

/* ZV_IwFlowStatistics type 15: the aggregation's five counters. */
typedef struct ZV_iw_hc_stats {
    ZV_U32 counter[5][2];
} ZV_iw_hc_stats;

/* The sums over an aggregation's compressors or decompressors. */
typedef struct ZV_hc_cl3_rohc_statistics {
    ZV_U32 counter[5][2];
} ZV_hc_cl3_rohc_statistics;
typedef struct ZV_hc_dl3_rohc_statistics {
    ZV_U32 counter[5][2];
} ZV_hc_dl3_rohc_statistics;
typedef struct ZV_hc_cl3_iphc_statistics {
    ZV_U32 counter[3][2];
} ZV_hc_cl3_iphc_statistics;
typedef struct ZV_hc_dl3_iphc_statistics {
    ZV_U32 counter[3][2];
} ZV_hc_dl3_iphc_statistics;

/* The chip's support system: n_pseudoflow_blocks blocks of 256 bytes on
   virtual bus 15. A chip has one: a second create answers ZV_OK (0) and
   keeps the first.
   @return the system handle, or ZV_OK
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit, ZV_ERR_NULL_PTR
   @return ZV_ERR_MEMORY_ALLOCATION (nothing kept) */
ZV_handle ZV_HcSystemCreate(ZV_U32 chip, const ZV_hc_system *config);

/* The sums of a layer-3 aggregation's compressors' (CL) or decompressors'
   (DL) counters of a profile, added to the caller's totals.
   @return ZV_ERR_HANDLE for a handle not of a layer-3 aggregation of that
           direction and protocol
   @return the ROHC or IPHC statistics' refusal, ZV_ERR_NULL_PTR */
ZV_status ZV_HcCL3RohcStatistics(ZV_handle aggregation, ZV_U32 profile, ZV_hc_cl3_rohc_statistics *stats);
ZV_status ZV_HcDL3RohcStatistics(ZV_handle aggregation, ZV_U32 profile, ZV_hc_dl3_rohc_statistics *stats);
ZV_status ZV_HcCL3IphcStatistics(ZV_handle aggregation, ZV_U32 profile, ZV_hc_cl3_iphc_statistics *stats);
ZV_status ZV_HcDL3IphcStatistics(ZV_handle aggregation, ZV_U32 profile, ZV_hc_dl3_iphc_statistics *stats);

#ifdef __cplusplus
static_assert(sizeof(ZV_rohc_system) == 32, "ZV_rohc_system");
static_assert(sizeof(ZV_rohc_compressor) == 32, "ZV_rohc_compressor");
static_assert(sizeof(ZV_rohc_decompressor) == 28, "ZV_rohc_decompressor");
static_assert(sizeof(ZV_iphc_system) == 16, "ZV_iphc_system");
static_assert(sizeof(ZV_iphc_compressor) == 16, "ZV_iphc_compressor");
static_assert(sizeof(ZV_iphc_decompressor) == 8, "ZV_iphc_decompressor");
static_assert(sizeof(ZV_hc_system) == 4, "ZV_hc_system");
static_assert(sizeof(ZV_iw_agg_hc_cl2) == 16, "ZV_iw_agg_hc_cl2");
static_assert(sizeof(ZV_iw_agg_hc_dl2) == 20, "ZV_iw_agg_hc_dl2");
static_assert(sizeof(ZV_iw_hc_stats) == 40, "ZV_iw_hc_stats");
static_assert(sizeof(ZV_hc_cl3_iphc_statistics) == 24, "ZV_hc_cl3_iphc_statistics");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZV_iw_agg_hc_cl3) == 36, "ZV_iw_agg_hc_cl3 on a 32-bit host");
static_assert(sizeof(ZV_iw_agg_hc_dl3) == 32, "ZV_iw_agg_hc_dl3 on a 32-bit host");
#endif
}
#endif

#endif
