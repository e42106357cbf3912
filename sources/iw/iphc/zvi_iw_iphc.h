/*
 * IPHC: IP header compression, laid out as ROHC is (iw/rohc/zvi_iw_rohc.h)
 * without profiles and features of the system, a compression table or a
 * token word. The module record in resource entry 88 (zvi::slot::MmbIphc)
 * starts with the core's ZVI_mmb_iphc_ops head (its commit, the only slot
 * the core calls).
 *
 *   ZV_IphcSystemCreate (after driver init) --> areas laid out, record installed
 *   ZV_SysCommit: "ZVI_DriverMmbIphcCommit" --> TA base registers 280-289,
 *                 291-293 (281: the first context, P bytes into its area)
 *
 * Invariants:
 *  1. A chip has an IPHC system or a ROHC system, never both.
 *  2. A compressor or decompressor record is filled with 0xDD before its
 *     fields are written: what creation does not write reads 0xDD until the
 *     firmware writes it.
 */
#ifndef ZVI_IW_IPHC_H
#define ZVI_IW_IPHC_H

#include <stdint.h>

#include "core/system/zvi_module_records.h"
#include "iw/rohc/zvi_hc_objects.h"
#include "zdrv_hc.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_IPHC_SUB_SYSTEM 0u
#define ZVI_IPHC_SUB_COMPRESSOR 1u
#define ZVI_IPHC_SUB_DECOMPRESSOR 2u

#define ZVI_IPHC_SYSTEM_AREA_BYTES 4148u
#define ZVI_IPHC_COMPRESSOR_BYTES 256u
#define ZVI_IPHC_DECOMPRESSOR_BYTES 128u
#define ZVI_IPHC_STATISTICS_BYTES 60u
#define ZVI_IPHC_DECOMPRESSION_CONTEXT_BYTES 256u
#define ZVI_IPHC_MAX_CID 16383u

typedef struct ZVI_iphc_system_record {
    ZV_U32 compressors_count;             /* the four counts, each plus one */
    ZV_U32 decompressors_count;
    ZV_U32 compression_contexts_count;
    ZV_U32 decompression_contexts_count;
    ZVI_hc_area system;
    ZVI_hc_object_table compressors;
    ZVI_hc_object_table decompressors;
    ZVI_hc_contexts compression_contexts; /* area: the allocation start; the first context P bytes in */
    ZVI_hc_contexts decompression_contexts;
    ZVI_hc_area unused[2];
    ZVI_hc_area classifier_hash;
    ZVI_hc_area compressor_hash;
    ZVI_hc_area decompressor_hash;
    ZVI_hc_area debug;
} ZVI_iphc_system_record;

/* The record in resource entry 88. */
typedef struct ZVI_mmb_iphc_module {
    ZVI_mmb_iphc_ops head;                                    /* what the core calls */
    void (*display)(ZV_U32 chip);                             /* ZVI_IphcDisplayFunction: nothing */
    ZV_status (*debug)(ZV_U32 chip, ZV_U32 *buffer);          /* ZVI_IphcDebug: nothing calls it */
    ZV_status (*request)(ZVI_alloc_context *a);               /* ZVI_IphcRequest: nothing */
    ZV_status (*grant)(ZVI_alloc_context *a);                 /* ZVI_IphcGrant: nothing */
    ZV_status (*token)(ZV_U32 chip, ZV_U8 byte0, ZV_U8 byte1); /* ZVI_IphcToken: nothing */
    ZVI_iphc_system_record *system;
} ZVI_mmb_iphc_module;

/* ---- workers (callers hold the registry lock; each tests the life-cycle state) ---- */

ZV_handle ZVI_IphcCompressorCreate(ZV_handle system, const ZV_iphc_compressor *config);
ZV_handle ZVI_IphcDecompressorCreate(ZV_handle system, const ZV_iphc_decompressor *config);
ZV_status ZVI_IphcCompressorDelete(ZV_handle compressor);
ZV_status ZVI_IphcDecompressorDelete(ZV_handle decompressor);
/* Three u32 of the profile's slot, in order. */
ZV_status ZVI_IphcCompressorStatistics(ZV_handle compressor, ZV_U32 profile, ZV_U32 *counters);
ZV_status ZVI_IphcDecompressorStatistics(ZV_handle decompressor, ZV_U32 profile, ZV_U32 *counters);
/* Host command 0x7E000000 | kind << 20 | index, as the ROHC one. */
ZV_status ZVI_IwIphcHostCommand(ZV_handle handle, ZV_U32 kind);
/* @return ZV_ERR_IPHC_INVALID_PROFILE (not raised) */
ZV_status ZVI_IphcProfileLookup(ZV_U32 profile, ZV_U32 *index);

ZV_status ZVI_IphcCommit(ZV_U32 chip);
ZV_status ZVI_IphcRequest(ZVI_alloc_context *a);
ZV_status ZVI_IphcGrant(ZVI_alloc_context *a);
ZV_status ZVI_IphcToken(ZV_U32 chip, ZV_U8 byte0, ZV_U8 byte1);
ZV_status ZVI_IphcDebug(ZV_U32 chip, ZV_U32 *buffer);
void ZVI_IphcDisplayFunction(ZV_U32 chip);

void ZVI_IphcRelease(ZV_U32 chip);

#ifdef __cplusplus
}

#include "zvl_access.h"

namespace zvi::iphc {

/* Compressor, 256 bytes (TA 280), after the 0xDD fill. */
namespace compressor {
struct InUse : zvl::Reg<InUse, 0> {};         /* 1 in use (RW) */
struct Word1 : zvl::Reg<Word1, 4> {};         /* 0 */
struct Word2 : zvl::Reg<Word2, 8> {};         /* 0 */
struct Cids : zvl::Reg<Cids, 12> {            /* (RW) */
    static constexpr Field one{16, 16};            /* 1 */
    static constexpr Field max_cid{0, 16};
};
struct Profiles : zvl::Reg<Profiles, 16> {    /* (RW) */
    static constexpr Field profiles{16, 16};
    static constexpr Field hash_shift{8, 8};
    static constexpr Field zero{0, 8};
};
struct Word6 : zvl::Reg<Word6, 24> {          /* (RW) */
    static constexpr Field one{24, 8};             /* byte 24: 1 */
};
struct Link : zvl::Reg<Link, 52> {};           /* free-list link (RW) */
struct Word16 : zvl::Reg<Word16, 64> {        /* (RW) */
    static constexpr Field byte66{8, 8};           /* 0 */
};
struct Word61 : zvl::Reg<Word61, 244> {       /* (RW) */
    static constexpr Field icparam_12{24, 8};      /* with mode bit 0 */
    static constexpr Field icparam_13{16, 8};      /* with mode bit 0 */
    static constexpr Field modes{8, 8};            /* bit 7 mode bit 0, 6 bit 1, 5 bit 2, 4 bit 3 */
};
struct Word62 : zvl::Reg<Word62, 248> {};      /* 0 */
struct Timer : zvl::Reg<Timer, 252> {};        /* 200 ms in units of 2^18 time-stamp ticks */
/* Byte 246 of mode bits 0-3. */
constexpr ZV_U32 mode_byte(ZV_U32 mode_bits)
{
    return ((mode_bits & 1u) << 7) | ((mode_bits & 2u) << 5) | ((mode_bits & 4u) << 3) | ((mode_bits & 8u) << 1);
}
static_assert(mode_byte(5) == 0xA0 && mode_byte(0xF) == 0xF0 && mode_byte(8) == 0x10);
} // namespace compressor

/* Decompressor, 128 bytes (TA 282), after the 0xDD fill. */
namespace decompressor {
struct InUse : zvl::Reg<InUse, 0> {};         /* (RW) */
struct Word1 : zvl::Reg<Word1, 4> {};
struct Word2 : zvl::Reg<Word2, 8> {};
struct MaxCid : zvl::Reg<MaxCid, 12> {};       /* (RW) */
struct Shift : zvl::Reg<Shift, 16> {          /* (RW) */
    static constexpr Field hash_shift{8, 8};
};
struct Link : zvl::Reg<Link, 20> {};           /* free-list link (RW) */
struct Word6 : zvl::Reg<Word6, 24> {          /* (RW) */
    static constexpr Field one{24, 8};             /* byte 24: 1 */
};
struct Mode : zvl::Reg<Mode, 28> {            /* (RW) */
    static constexpr Field mode_bit_3{31, 1};
};
} // namespace decompressor

/* Statistics: five 12-byte slots by statistics index, three u32 each. */
constexpr ZV_U32 kStatisticsSlotBytes = 12;

} // namespace zvi::iphc
#endif

#endif
