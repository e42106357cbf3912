/*
 * The header-compression support system and the header-compression flow
 * aggregations (types 31-34).
 *
 * The support system (resource entry 80, zvi::slot::Hc) is a chip's pool of
 * pseudoflow blocks: 256-byte chip blocks on virtual bus 15, one per layer-3
 * aggregation, listing its 1-16 compressors or decompressors (16 bytes
 * each). Blocks 0 .. n - 1 of an area of n + 1 form a free list through
 * their first word; block n is never handed out.
 *
 *   block: free --ZVI_HcGetPseudoflowBlock--> taken (a layer-3 aggregation)
 *               <--ZVI_HcReturnPseudoflowBlock (at the head)--
 *
 * A layer-3 aggregation's life:
 *
 *   create: num_hc and txfunc checked --> block taken --> compressors created
 *           (ROHC or IPHC) --> FIWT written --> bound   (a failure undoes all)
 *   delete: host command 0x76 --> control bit 22 awaited --> compressors
 *           deleted --> each entry's word 0 awaited --> block returned
 *
 * Invariants:
 *  1. A layer-3 aggregation's FIWT names its block (byte 52) and num_hc - 1
 *     (byte 56); every call that reads them checks that the handle names a
 *     layer-3 aggregation in use of the expected direction (and protocol),
 *     that num_hc - 1 is at most 15 and the block lies in the area.
 *  2. Firmware handshakes are bounded: 200 reads 1 microsecond apart.
 */
#ifndef ZVI_IW_HC_SUPPORT_H
#define ZVI_IW_HC_SUPPORT_H

#include <stdint.h>

#include "iw/core/zvi_iw_flow_aggregation.h"
#include "zdrv_hc.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_HC_PSEUDOFLOW_BLOCK_BYTES 256u
#define ZVI_HC_PSEUDOFLOW_ENTRY_BYTES 16u
#define ZVI_HC_MAX_NUM_HC 16u
#define ZVI_HC_BUS_PSEUDOFLOW 15u

/* Aggregation types. */
#define ZVI_FLOW_AGG_TYPE_HC_CL2 31u
#define ZVI_FLOW_AGG_TYPE_HC_CL3 32u
#define ZVI_FLOW_AGG_TYPE_HC_DL2 33u
#define ZVI_FLOW_AGG_TYPE_HC_DL3 34u

typedef struct ZVI_hc_module {
    ZV_U32 n_pseudoflow_blocks; /* free blocks */
    ZV_U32 first_free;          /* index of the first free block */
    ZV_U32 area;                /* chip address of the block area */
    uintptr_t area_host;
    ZV_U32 blocks;              /* blocks handed out at most (the configuration's count) */
} ZVI_hc_support_record;

/* ---- the support system --------------------------------------------------------- */

ZV_handle ZVI_HcSystemCreate(ZV_U32 chip, const ZV_hc_system *config);
/* @return ZV_ERR_ZDRV without the support system
   @return ZV_ERR_HC_PSEUDOFLOW_BLOCK_ALLOCATE when none is free */
ZV_status ZVI_HcGetPseudoflowBlock(ZV_U32 chip, ZV_U32 *address, uintptr_t *host);
/* @return ZV_ERR_ZDRV without the support system or for an index outside it */
ZV_status ZVI_HcReturnPseudoflowBlock(ZV_U32 chip, ZV_U32 index);
/* Prints the free count and the free blocks in list order.
   @return ZV_ERR_ZDRV without the support system */
ZV_status ZVI_DisplayPseudoflowBlocks(ZV_U32 chip, const char *label);

/* ---- aggregations ------------------------------------------------------------------ */

/* The creator of types 31-34 (the interworking core took the handle and
   built the common part into `common`).
   @return ZV_ERR_HC_SYSTEM_NOT_CREATED, ZV_ERR_CONFIG (type, txfunc 0,
           num_hc), ZV_ERR_ZDRV without the token-thread registry,
           ZV_ERR_HC_PSEUDOFLOW_BLOCK_ALLOCATE, ZV_ERR_HC_COMPRESSOR_ALLOCATE,
           ZV_ERR_HC_DECOMPRESSOR_ALLOCATE, the binding's refusal */
ZV_status ZVI_IwHcFlowAggCreate(ZV_U32 chip, ZV_handle aggregation, const ZVI_fiwt_image *common, ZV_U32 type,
                                const void *config);
/* The delete callbacks of layer-3 aggregations.
   @return ZV_ERR_HANDLE for a handle of another kind (invariant 1)
   @return the host command's failure, ZV_ERR_HC_SUPPORT_DELETE_FAILED when
           the firmware does not answer, a compressor delete's refusal */
ZV_status ZVI_IwHcCl3FlowAggDelete(ZV_handle aggregation);
ZV_status ZVI_IwHcDl3FlowAggDelete(ZV_handle aggregation);
/* ZV_IwFlowStatistics type 15: the five words of the aggregation's 32-byte
   chip statistics entry added to the caller's totals; the reset clears both. */
ZV_status ZVI_IwHcFlowStatistics(ZV_handle aggregation, uintptr_t entry, ZV_iw_hc_stats *stats);
ZV_status ZVI_IwHcFlowStatisticsReset(ZV_handle aggregation, ZV_iw_hc_stats *stats);
/* The workers of ZV_HcCL3RohcStatistics and its three twins, under the
   caller's registry lock: the counters of the aggregation's compressors or
   decompressors for `profile`, summed in 32 bits and added to the caller's
   totals.
   @return ZV_ERR_HANDLE when the handle is not a layer-3 aggregation of this
           direction and protocol in use; a compressor's statistics error */
ZV_status ZVI_HcCL3RohcStatistics(ZV_handle aggregation, ZV_U32 profile, ZV_hc_cl3_rohc_statistics *stats);
ZV_status ZVI_HcDL3RohcStatistics(ZV_handle aggregation, ZV_U32 profile, ZV_hc_dl3_rohc_statistics *stats);
ZV_status ZVI_HcCL3IphcStatistics(ZV_handle aggregation, ZV_U32 profile, ZV_hc_cl3_iphc_statistics *stats);
ZV_status ZVI_HcDL3IphcStatistics(ZV_handle aggregation, ZV_U32 profile, ZV_hc_dl3_iphc_statistics *stats);

/* The operations of types 31-34 (module position iw_flow_agg_type); NULL for others. */
const ZVI_flow_agg_type_ops *ZVI_IwHcFlowAggType(ZV_U32 type);
/* The workers of statistics type 15 (module position iw_flow_statistics); NULL for others. */
ZV_status (*ZVI_IwHcFlowStatisticsType(ZV_U32 type, ZV_U32 reset))(ZV_handle, void *);

/* Frees the chip's support record (driver release). */
void ZVI_HcSupportRelease(ZV_U32 chip);

#ifdef __cplusplus
}

#include "zvl_access.h"

namespace zvi::hc {

/* One entry of a pseudoflow block, 16 bytes at 16 x k. */
namespace pseudoflow {
struct Busy : zvl::Reg<Busy, 0> {};          /* 0 written; the firmware's until it clears it at deletion (RW) */
struct Word1 : zvl::Reg<Word1, 4> {};        /* 0 (RW) */
struct Index : zvl::Reg<Index, 8> {};        /* the compressor's or decompressor's index (RW) */
struct Handle : zvl::Reg<Handle, 12> {};     /* its handle (RW) */
struct Next : zvl::Reg<Next, 0> {};          /* while the block is free: the next free block (RW) */
} // namespace pseudoflow

/* The FIWT entry of a header-compression aggregation (64 bytes), as the
   creators write it: the words the header-compression types give a meaning. */
namespace hc_fiwt {
struct Word1 : zvl::Reg<Word1, 4> {};        /* layer 2 with hc_mode bit 2: the common part's word 1 (RW) */
struct Control : zvl::Reg<Control, 8> {      /* the common part's word 8, changed (RW) */
    static constexpr Field direction{30, 2};      /* 0 CL2, 2 DL2, 1 CL3, 3 DL3 */
    static constexpr Field protocol{28, 2};       /* layer 3: 3 ROHC, 2 IPHC, 1 mode bit 4, 0 mode bit 3 */
    static constexpr Field compressed{29, 1};     /* layer 2: hc_mode bit 2 */
    static constexpr Field deleted{22, 1};        /* CL2 with hc_mode bit 9; layer 3: the firmware's delete answer */
    static constexpr Field channel{10, 1};        /* txfunc is a transmit channel or an interworking system */
};
static_assert(Control::pack(Control::direction(3), Control::protocol(3)) == 0xF0000000u);
struct Port : zvl::Reg<Port, 12> {           /* (RW) */
    static constexpr Field iw_port{16, 16};       /* decompression: the input port's index */
    static constexpr Field token0{8, 8};          /* layer 3: token-thread registry byte 0 */
    static constexpr Field token1{0, 8};          /* layer 3: byte 1 */
};
struct TypeMode : zvl::Reg<TypeMode, 24> {   /* (RW) */
    static constexpr Field type_mode{16, 16};     /* the common part's */
    static constexpr Field statmode{19, 1};       /* its bit 3 */
    static constexpr Field counting{16, 1};       /* its bit 0 */
};
struct Block : zvl::Reg<Block, 52> {};       /* layer 3: chip address of the pseudoflow block (RW) */
struct Counts : zvl::Reg<Counts, 56> {       /* layer 3 (RW) */
    static constexpr Field last{16, 16};          /* num_hc - 1 */
    static constexpr Field param_58{0, 16};
};
struct Params : zvl::Reg<Params, 60> {       /* CL3 (RW) */
    static constexpr Field param_60{16, 16};
    static constexpr Field param_62{0, 16};
};
constexpr ZV_U32 kDirectionCl2 = 0, kDirectionDl2 = 2, kDirectionCl3 = 1, kDirectionDl3 = 3;
constexpr ZV_U32 kProtocolRohc = 3, kProtocolIphc = 2;
} // namespace hc_fiwt

} // namespace zvi::hc
#endif

#endif
