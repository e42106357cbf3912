/*
 * ROHC: per chip, the tables the firmware's robust header compression runs
 * on (compressors, decompressors, their contexts, hashes and statistics, a
 * constant compression table, a debug area), and the module record in
 * resource entry 87 (zvi::slot::Rohc): the core's ZVI_rohc_ops head (commit,
 * resource request and grant), then the ROHC slots and the system record.
 *
 *   ZV_RohcSystemCreate (after driver init) --> areas laid out, record installed
 *   ZV_SysCommit: "ZVI_DriverRohcCommit" --> TA base registers 280-293 (not 285,
 *                 286), then the token word
 *   compressors / decompressors: zvi_hc_objects.h
 *
 * Invariants:
 *  1. A chip has a ROHC system or an IPHC system, never both: they share
 *     the TA registers 280-289 and 291-293.
 *  2. A failed system create gives back every area and host record it took.
 *  3. The compression table is firmware data, copied byte for byte.
 */
#ifndef ZVI_IW_ROHC_H
#define ZVI_IW_ROHC_H

#include <stdint.h>

#include "core/system/zvi_module_records.h"
#include "iw/rohc/zvi_hc_objects.h"
#include "zdrv_hc.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_ROHC_SUB_SYSTEM 0u
#define ZVI_ROHC_SUB_COMPRESSOR 1u
#define ZVI_ROHC_SUB_DECOMPRESSOR 2u

#define ZVI_ROHC_SYSTEM_AREA_BYTES 4124u
#define ZVI_ROHC_COMPRESSOR_BYTES 256u
#define ZVI_ROHC_DECOMPRESSOR_BYTES 128u
#define ZVI_ROHC_STATISTICS_BYTES 120u
#define ZVI_ROHC_COMPRESSION_TABLE_BYTES 1280u
#define ZVI_ROHC_PROFILE_GENERAL 10u /* firmware index of API profile 0 */

/* Thread-arbiter base registers (shared with IPHC but 290). */
#define ZVI_HC_TA_COMPRESSORS 280u
#define ZVI_HC_TA_COMPRESSION_CONTEXTS 281u
#define ZVI_HC_TA_DECOMPRESSORS 282u
#define ZVI_HC_TA_DECOMPRESSION_CONTEXTS 283u
#define ZVI_HC_TA_CLASSIFIER_HASH 284u
#define ZVI_HC_TA_COMPRESSOR_STATISTICS 287u
#define ZVI_HC_TA_DECOMPRESSOR_STATISTICS 288u
#define ZVI_HC_TA_DEBUG 289u
#define ZVI_HC_TA_COMPRESSION_TABLE 290u
#define ZVI_HC_TA_COMPRESSOR_HASH 291u
#define ZVI_HC_TA_DECOMPRESSOR_HASH 292u
#define ZVI_HC_TA_SYSTEM 293u

typedef struct ZVI_rohc_system_record {
    ZV_U32 profiles;
    ZV_U32 features;
    ZV_U32 compressors_count;             /* the four counts, each plus one */
    ZV_U32 decompressors_count;
    ZV_U32 compression_contexts_count;
    ZV_U32 decompression_contexts_count;
    ZV_U32 kept[2];
    ZVI_hc_area system;
    ZVI_hc_object_table compressors;      /* records and statistics */
    ZVI_hc_object_table decompressors;
    ZVI_hc_contexts compression_contexts;
    ZVI_hc_contexts decompression_contexts;
    ZVI_hc_area unused[2];
    ZVI_hc_area classifier_hash;
    ZVI_hc_area compressor_hash;          /* compression_contexts.hash_size entries */
    ZVI_hc_area decompressor_hash;        /* decompression_contexts.hash_size entries */
    ZVI_hc_area debug;
    ZVI_hc_area compression_table;
    ZV_U8 token[2];                       /* token-thread registry bytes 0 and 1 */
} ZVI_rohc_system_record;

/* The record in resource entry 87. */
typedef struct ZVI_rohc_module {
    ZVI_rohc_ops head;                                        /* what the core calls */
    void (*display)(ZV_U32 chip);                             /* ZVI_RohcDisplayFunction: nothing */
    ZV_status (*debug)(ZV_U32 chip, ZV_U32 *buffer);          /* ZVI_RohcDebug */
    ZV_status (*token)(ZV_U32 chip, ZV_U8 byte0, ZV_U8 byte1); /* ZVI_RohcToken */
    ZV_status (*pdcp)(ZV_U32 chip, ZV_U32 compressor, ZV_U32 aggregation); /* ZVI_RohcPdcp */
    ZVI_rohc_system_record *system;
} ZVI_rohc_module;

/* The firmware's compression table: 160 big-endian 64-bit words. */
extern const ZV_U8 compression_tables[ZVI_ROHC_COMPRESSION_TABLE_BYTES];

/* ---- workers (callers hold the registry lock) --------------------------------------- */

/* @return the compressor handle, or the refusals of ZV_RohcCompressorCreate
   (the life-cycle state tested too) */
ZV_handle ZVI_RohcCompressorCreate(ZV_handle system, const ZV_rohc_compressor *config);
/* @return the decompressor handle, or the refusals of ZV_RohcDecompressorCreate */
ZV_handle ZVI_RohcDecompressorCreate(ZV_handle system, const ZV_rohc_decompressor *config);
ZV_status ZVI_RohcCompressorDelete(ZV_handle compressor);
ZV_status ZVI_RohcDecompressorDelete(ZV_handle decompressor);
/* The counters of a profile: five u32 in the order 2, 3, 0, 1, 4; one for profile 0. */
ZV_status ZVI_RohcCompressorStatistics(ZV_handle compressor, ZV_U32 profile, ZV_U32 *counters);
ZV_status ZVI_RohcDecompressorStatistics(ZV_handle decompressor, ZV_U32 profile, ZV_U32 *counters);
/* Host command 0x7A000000 | kind << 20 | index: kind 1 compressor, 2 decompressor.
   @return ZV_ERR_HANDLE for another class or a kind the handle's subtype does not match
   @return the host command's failure */
ZV_status ZVI_IwRohcHostCommand(ZV_handle handle, ZV_U32 kind);
/* The firmware index of an API profile.
   @return ZV_ERR_ROHC_INVALID_PROFILE (not raised: callers raise it) */
ZV_status ZVI_RohcProfileLookup(ZV_U32 profile, ZV_U32 *index);

/* The slots. */
ZV_status ZVI_RohcCommit(ZV_U32 chip);
ZV_status ZVI_RohcRequest(ZVI_alloc_context *a);
ZV_status ZVI_RohcGrant(ZVI_alloc_context *a);
ZV_status ZVI_RohcToken(ZV_U32 chip, ZV_U8 byte0, ZV_U8 byte1);
/* Records the PDCP aggregation using a compressor (byte 48 of its record).
   @return ZV_OK, also on a chip without a ROHC system
   @return ZV_ERR_HANDLE for an index outside the table */
ZV_status ZVI_RohcPdcp(ZV_U32 chip, ZV_U32 compressor, ZV_U32 aggregation);
ZV_status ZVI_RohcDebug(ZV_U32 chip, ZV_U32 *buffer);
void ZVI_RohcDisplayFunction(ZV_U32 chip);

/* Diagnostics: a compressor's reuse chain through its contexts, and the
   classifier hash's non-empty slots ("ROHC missing" without a system). */
void ZVI_RohcDisplayCompressorReuse(ZV_handle compressor, const char *label);
void ZVI_RohcDisplayHashTable(ZV_handle handle);

/* Frees the chip's host records (driver release). */
void ZVI_RohcRelease(ZV_U32 chip);

#ifdef __cplusplus
}

#include "zvl_access.h"

/* The records as creation writes them (big-endian). */
namespace zvi::rohc {

/* System area: 1,031 words (TA 293). */
namespace system_area {
constexpr ZV_U32 kCompressionList = 0;   /* words 0-1: head, tail of the free compression contexts */
constexpr ZV_U32 kDecompressionList = 2; /* words 2-3 */
struct Token : zvl::Reg<Token, 24> {     /* word 6, written at commit (RW) */
    static constexpr Field byte0{24, 8};
    static constexpr Field byte1{16, 8};
};
} // namespace system_area

/* Compressor, 256 bytes (TA 280). */
namespace compressor {
struct InUse : zvl::Reg<InUse, 0> {};        /* 1 in use; the firmware clears it when it lets go (RW) */
struct Word1 : zvl::Reg<Word1, 4> {};        /* 0 */
struct Word2 : zvl::Reg<Word2, 8> {};        /* 0 */
struct Cids : zvl::Reg<Cids, 12> {           /* (RW) */
    static constexpr Field kind{16, 16};          /* 2 with CID 0 reserved (and max_cid > 0), else 1 */
    static constexpr Field max_cid{0, 16};
};
struct Profiles : zvl::Reg<Profiles, 16> {   /* (RW) */
    static constexpr Field profiles{16, 16};
    static constexpr Field hash_shift{8, 8};
    static constexpr Field cid_flags{0, 8};       /* cid_format, bit 1 with CID 0 reserved */
};
static_assert(Profiles::pack(Profiles::profiles(0x8000), Profiles::hash_shift(25), Profiles::cid_flags(3)) ==
              0x80001903u);
struct Word5 : zvl::Reg<Word5, 20> {};       /* 0 */
struct Word6 : zvl::Reg<Word6, 24> {};       /* 0 */
struct Params : zvl::Reg<Params, 28> {       /* byte 31 and cparam_20-24 (RW) */
    static constexpr Field one{0, 8};             /* byte 31: 1 */
};
struct Params2 : zvl::Reg<Params2, 32> {     /* (RW) */
    static constexpr Field cparam_20{24, 8};
    static constexpr Field cparam_21{16, 8};
    static constexpr Field cparam_22{8, 8};       /* its low byte */
    static constexpr Field cparam_24{0, 8};       /* its low byte */
};
struct Cparam28 : zvl::Reg<Cparam28, 36> {};  /* (RW) */
struct Word10 : zvl::Reg<Word10, 40> {};      /* 0 */
struct Word11 : zvl::Reg<Word11, 44> {};      /* 0 */
struct Pdcp : zvl::Reg<Pdcp, 48> {};          /* the PDCP aggregation using it (RW) */
struct Link : zvl::Reg<Link, 52> {};          /* free-list link, 0 in use (RW) */
struct Word16 : zvl::Reg<Word16, 64> {       /* (RW) */
    static constexpr Field cid_flags{8, 8};       /* byte 66, as byte 19 */
    static constexpr Field byte67{0, 8};          /* 0 */
};
struct Word17 : zvl::Reg<Word17, 68> {};      /* bytes 68-71: two u16 0 */
struct Self : zvl::Reg<Self, 72> {};          /* chip address of byte 76 of this record */
constexpr ZV_U32 kSelfTarget = 76;
struct Word62 : zvl::Reg<Word62, 248> {     /* 0 at creation; then the firmware's reuse chain (RW) */
    static constexpr Field head{8, 24};
    static constexpr Field tail_high{0, 8};
};
struct Timer : zvl::Reg<Timer, 252> {        /* 200 ms in units of 2^18 time-stamp ticks; then the chain (RW) */
    static constexpr Field tail_low{16, 16};
    static constexpr Field last{0, 16};
};
} // namespace compressor

/* Decompressor, 128 bytes (TA 282). */
namespace decompressor {
struct InUse : zvl::Reg<InUse, 0> {};        /* (RW) */
struct Word1 : zvl::Reg<Word1, 4> {};
struct Word2 : zvl::Reg<Word2, 8> {};
struct MaxCid : zvl::Reg<MaxCid, 12> {};      /* (RW) */
struct Profiles : zvl::Reg<Profiles, 16> {   /* (RW) */
    static constexpr Field profiles{16, 16};
    static constexpr Field hash_shift{8, 8};
    static constexpr Field cid_format{0, 8};
};
struct Feedback : zvl::Reg<Feedback, 20> {};  /* index of the feedback compressor, 0 without (RW) */
struct Params : zvl::Reg<Params, 24> {       /* (RW) */
    static constexpr Field dparam_16{24, 8};
    static constexpr Field dparam_17{16, 8};
    static constexpr Field dparam_18{8, 8};
    static constexpr Field dparam_19{0, 8};
};
struct Params2 : zvl::Reg<Params2, 28> {     /* (RW) */
    static constexpr Field dparam_26{16, 16};
    static constexpr Field dparam_24{8, 8};
    static constexpr Field one{0, 8};             /* byte 31: 1 */
};
struct Link : zvl::Reg<Link, 32> {};          /* free-list link (RW) */
struct Self : zvl::Reg<Self, 36> {};          /* chip address of byte 64 of this record */
constexpr ZV_U32 kSelfTarget = 64;
} // namespace decompressor

/* Contexts. */
constexpr ZV_U32 kCompressionSelfWord = 89;   /* chip address of byte 360 of the context */
constexpr ZV_U32 kCompressionSelfTarget = 360;
constexpr ZV_U32 kDecompressionSelfWord = 49; /* chip address of byte 204; word 50 cleared */
constexpr ZV_U32 kDecompressionSelfTarget = 204;

/* Statistics: six 20-byte slots by firmware profile index, five u32 each. */
constexpr ZV_U32 kStatisticsSlotBytes = 20;

} // namespace zvi::rohc
#endif

#endif
