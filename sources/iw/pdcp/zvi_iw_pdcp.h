/*
 * PDCP: the chip's PDCP module record (resource entry 97, zvi::slot::Pdcp),
 * the chip records the firmware's PDCP code reads, the PDCP and tester
 * aggregations (types 25, 26), the handover host commands and the
 * GTP/PDCP statistics groups. Public calls: zdrv_pdcp.h.
 *
 *   ZV_PdcpSystemCreate   record installed; state table (TA 315), index table
 *                         (TA 267), aggregation bitmap (TA 268); timer
 *                         clients 1 and 3
 *   ZV_SysCommit          (firmware feature 188) handover area and buffers on
 *                         virtual bus 15, the reserved aggregation heading the
 *                         release chain; a chip without a create gets a record
 *                         of 32 buffers
 *
 * The handover lists and the release chain are queues shared with the
 * firmware without a lock: the host moves only the heads (buffer head,
 * header word 0, release head), the firmware only the tails (header words
 * 1, 2, 3), and neither takes the last node.
 *
 *   buffer:  free --host command 3/4/9--> firmware's --firmware--> free (tail)
 *   entry:   free --host command 10/16--> firmware's --firmware--> free (tail)
 *   aggregation: in use --delete (command 11)--> firmware's --firmware links it
 *       behind the release tail--> released --next PDCP create (restore)--> free
 *
 * Names: a bearer names its transmit channel (its binding) and the ROHC
 * compressor its FIWT word 28 carries, in the ledger of names from its
 * create; the firmware's bearer still names them; a released one names
 * nothing (its binding cleared, its names dropped as soon as a delete asks,
 * ZVI_IwPdcpFlowAggsLetGo).
 *
 * Invariants:
 *  1. Every address read back from chip memory (list links, release links) is
 *     checked against the area it must lie in before it is followed; every
 *     walk is bounded by the size of its list.
 *  2. A buffer or entry taken for a command stays taken when the command
 *     fails (the firmware may have read it).
 *  3. A deleted PDCP aggregation's index comes back only through the release
 *     chain; the chain's last node stays allocated as its dummy.
 *  4. A statistics group's member count never wraps, and a group named by an
 *     aggregation cannot be deleted.
 */
#ifndef ZVI_IW_PDCP_H
#define ZVI_IW_PDCP_H

#include <stdint.h>

#include "iw/core/zvi_iw_flow_aggregation.h"
#include "zdrv_pdcp.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_PDCP_CHIPS 4u
#define ZVI_PDCP_MIN_BUFFERS 32u
#define ZVI_PDCP_ENTRIES 32u
#define ZVI_PDCP_ENTRY_BYTES 36u
#define ZVI_PDCP_HEADER_OFFSET 1152u       /* the list header after the 32 entries */
#define ZVI_PDCP_AREA_BYTES 1188u
#define ZVI_PDCP_BUFFER_BYTES 520u
#define ZVI_PDCP_PAYLOAD_OFFSET 8u
#define ZVI_PDCP_VBUS_HANDOVER 15u
#define ZVI_PDCP_VBUS_STATE 16u
#define ZVI_PDCP_VBUS_INDEX 0u
#define ZVI_PDCP_STATE_BYTES 8200u
#define ZVI_PDCP_INDEX_FIXED_WORDS 8194u   /* word 0, word 1, then 8,192 empty indexes */
#define ZVI_PDCP_EMPTY_INDEX 0x00FFFFFFu
#define ZVI_PDCP_TA_STATE 315u
#define ZVI_PDCP_TA_INDEX 267u
#define ZVI_PDCP_TA_BITMAP 268u
#define ZVI_PDCP_FEATURE 188u              /* handover lists at commit */
#define ZVI_PDCP_MIN_TS_CLOCK 2000u        /* index word 1 divides by clock / 2,000 */
#define ZVI_PDCP_COMMAND 0x76000000u       /* | type << 20 | aggregation index */
#define ZVI_PDCP_TESTER_COMMAND 0x7E000000u
#define ZVI_PDCP_RELEASED 0x100u          /* on a host entry's type: held by the release chain */

#define ZVI_GTP_PDCP_GROUP_NONE 0xFFFFu
#define ZVI_GTP_PDCP_GROUP_BYTES 32u
#define ZVI_GTP_PDCP_GROUP_VBUS 26u
#define ZVI_GTP_PDCP_GROUP_TA 294u
#define ZVI_GTP_PDCP_SUBTYPE 0u

typedef struct ZVI_pdcp_record {
    uintptr_t list_header;      /* host address of the handover-list header */
    uintptr_t buffer_head;      /* host address of the first free handover buffer */
    ZV_U32 release_head;        /* flow-aggregation index at the head of the release chain */
    uintptr_t vbus15_host_base; /* host address of offset 0 of virtual bus 15 */
    ZV_U32 buffer_count;        /* handover buffers */
    ZV_handle qnode;            /* the queue node backing PDCP host traffic (configuration word 2) */
    ZV_handle qnode2;           /* the second queue node (configuration word 1) */
    ZV_U32 state_table;         /* chip address of the PDCP state table */
    uintptr_t state_table_host;
    ZV_U32 index_table;         /* chip address of the PDCP index table */
    uintptr_t index_table_host;
    ZV_U32 bitmap;              /* chip address of the aggregation bitmap */
    uintptr_t bitmap_host;
    /* where the commit laid the lists out (the checks of invariant 1) */
    ZV_U32 area;                /* chip address of the handover area, 0 before the commit */
    ZV_U32 buffers;             /* chip address of the first handover buffer */
} ZVI_pdcp_record;

/* One statistics group. */
typedef struct ZVI_gtp_pdcp_group {
    ZV_U32 flags;               /* bit 0 in use */
    ZV_U32 next;                /* next free group, ZVI_GTP_PDCP_GROUP_NONE at the end */
    ZV_U32 snapshot[5];         /* chip words at the previous read */
    ZV_U32 spare[3];
    ZV_U8 first_read;           /* 1 from create until the first read */
    ZV_U16 members;             /* aggregations naming the group */
    ZV_U32 last_read[2];        /* time stamp of the previous read {high, low} */
} ZVI_gtp_pdcp_group;

/* The statistics-group block (chip 0's interworking global record); its
   groups follow it in the same allocation. */
typedef struct ZVI_iw_gtp_pdcp_group_stats {
    ZV_U32 reserved;
    ZV_U32 created;
    ZV_U32 free_head;
    ZV_U32 free_tail;
    ZV_U32 count;
    ZVI_gtp_pdcp_group *groups;
    ZV_U32 table;               /* chip address of the chip table (after commit) */
    uintptr_t table_host;
} ZVI_iw_gtp_pdcp_group_stats;

/* ---- system ------------------------------------------------------------------------ */

/* The commit's resource step (feature 188).
   @return ZV_ERR_MEMORY_ALLOCATION, the reserved aggregation's refusal */
ZV_status ZVI_AllocPdcpFbps(ZV_U32 chip);
/* The FBP number of a kind-2 or kind-15 queue node and of its buffer pool.
   @return ZV_ERR_CONFIG for another handle or kind, or a node without a pool */
ZV_status ZVI_PdcpGetFbpDbt(ZV_handle qnode, ZV_U32 *fbp, ZV_U32 *pool_fbp);
/* Diagnostics: out[0..5] firmware global words 6, 9, 7, 8, 10, 11; out[6] the
   fill count of the FIFO of the PDCP queue node's FBP. */
ZV_status ZVI_PdcpSystemData(ZV_U32 chip, ZV_U32 *out);
/* Diagnostics: the nodes of the release chain, the free buffers and the
   free entries (head to tail, both counted).
   @return ZV_ERR_ZDRV without the record or for a link outside its list's area */
ZV_status ZVI_PdcpSystemStatusQuery(ZV_U32 chip, ZV_U32 *aggregations, ZV_U32 *buffers, ZV_U32 *entries);
/* Frees the chip's record (driver release). */
void ZVI_PdcpRelease(ZV_U32 chip);

/* ---- aggregations (type 25) -------------------------------------------------------------- */

/* The type part of the FIWT and extended images. `create` is said by the
   create alone: a modify naming every field runs only the steps of its bits. */
ZV_status ZVI_IwPdcpSpecificShadow(ZV_U32 chip, ZV_U32 command, const ZV_iw_agg_pdcp *config, ZVI_fiwt_image *fiwt,
                                   ZVI_fiwt_image *ext, ZV_U32 index, bool create);
ZV_status ZVI_IwPdcpFlowAggCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *ext,
                                  const ZV_iw_agg_pdcp *config, ZV_U32 command);
ZV_status ZVI_IwPdcpFlowAggModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *ext,
                                  ZVI_fiwt_image *enhanced, void *config, ZVI_common_fiwt *common,
                                  ZV_U32 binding_command, ZV_U32 command);
/* The delete callback: host command 11 (release), before the core's delete
   changes anything. */
ZV_status ZVI_IwPdcpFlowAggDelete(ZV_handle aggregation);
/* The released aggregations back to their pools, up to the firmware's tail.
   @return ZV_ERR_ZDRV without the record, or for a link that names no
           aggregation of the pools (the head stays at the last good node) */
ZV_status ZVI_IwPdcpFlowAggsRestore(ZV_U32 chip);
/* What ZV_IwFlowAggregationDelete leaves to the module: the aggregation
   marked the firmware's (the release command went at the delete callback). */
ZV_status ZVI_IwPdcpFlowAggRelease(ZV_handle aggregation);
/* The aggregations the firmware has let go of (the release chain's nodes,
   from the release head to the tail) name nothing any more: their binding
   is cleared and every name they keep in the ledger dropped. A link that
   names no released aggregation ends the walk (the restore raises it). */
void ZVI_IwPdcpFlowAggsLetGo(ZV_U32 chip);
/* The operations of types 25 and 26 (module position iw_flow_agg_type). */
const ZVI_flow_agg_type_ops *ZVI_IwPdcpFlowAggType(ZV_U32 type);

/* ---- host commands and counters ----------------------------------------------------------- */

ZV_status ZVI_IwPdcpHostCommand(const ZV_cmd_pdcp_ho *command);
ZV_status ZVI_IwPdcpFlowStatistics(ZV_handle aggregation, uintptr_t fiwst, uintptr_t gt_fiwst,
                                   ZV_iw_pdcp_stats *stats);
ZV_status ZVI_IwPdcpFlowStatisticsReset(ZV_handle aggregation, ZV_iw_pdcp_stats *stats);
/* The workers of statistics types 10 and 11 (module position iw_flow_statistics). */
ZV_status (*ZVI_IwPdcpFlowStatisticsType(ZV_U32 type, ZV_U32 reset))(ZV_handle, void *);

/* ---- tester (type 26) ---------------------------------------------------------------------- */

ZV_status ZVI_IwPdcpTesterFlowAggCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt,
                                        ZVI_fiwt_image *ext, const ZV_iw_agg_pdcp_tester *config, ZV_U32 command);
ZV_status ZVI_IwPdcpTesterHostCommand(const ZV_cmd_pdcp_tester *command);
ZV_status ZVI_IwPdcpTesterFlowStatistics(ZV_handle aggregation, uintptr_t fiwst, uintptr_t gt_fiwst,
                                         ZV_iw_pdcp_tester_stats *stats);
ZV_status ZVI_IwPdcpTesterFlowAggDisplay(ZV_U32 indent, uintptr_t fiwt, uintptr_t ext);

/* ---- statistics groups ----------------------------------------------------------------------- */

ZV_status ZVI_IwGtpPdcpGroupStatsSystemCommit(ZV_U32 chip);
/* Membership of an aggregation (under the caller's lock).
   @return ZV_ERR_GTP_PDCP_GROUP_STATS_IW_NOT_ENABLED without the block
   @return ZV_ERR_ZDRV for an index past the count, a group not in use, or a
           count that would wrap */
ZV_status ZVI_IwGtpPdcpGroupStatsAdd(ZV_handle group);
ZV_status ZVI_IwGtpPdcpGroupStatsRemove(ZV_handle group);

#ifdef __cplusplus
}

#include "zvl_access.h"

namespace zvi::pdcp {

/* Half-word at `byte` (even) of a host image of a 64-byte entry. */
inline ZV_U32 half(const ZVI_fiwt_image &img, ZV_U32 byte)
{
    const ZV_U32 w = img.w[byte / 4];
    return byte % 4 ? w & 0xFFFF : w >> 16;
}
inline void set_half(ZVI_fiwt_image &img, ZV_U32 byte, ZV_U32 value)
{
    ZV_U32 &w = img.w[byte / 4];
    w = byte % 4 ? (w & 0xFFFF0000u) | (value & 0xFFFF) : (w & 0xFFFFu) | (value << 16);
}

/* A PDCP aggregation in use (class 13 or 14, type 25); NULL otherwise. */
inline ZVI_iw_flow_agg_entry *pdcp_entry(ZV_handle h)
{
    return ((h >> 20) & 0x3F) == ZVI_FLOW_AGG_TYPE_PDCP ? ZVI_IwFlowAggEntryInUse(h) : nullptr;
}

constexpr ZV_U32 kCommandTypeShift = 20; /* host commands: type << 20 | aggregation index */

/* A handover entry (36 bytes, virtual bus 15). */
namespace entry {
struct Next : zvl::Reg<Next, 0> {};                   /* chip address of the next free entry (RW) */
struct Header : zvl::Reg<Header, 32> {};              /* chip address of the list header (RW) */
constexpr ZV_U32 kRecord10 = 6, kRecord10Bytes = 26;  /* command 10's record: bytes 6-31 */
constexpr ZV_U32 kRecord16 = 0, kRecord16Bytes = 16;  /* command 16's record: bytes 0-15 */
} // namespace entry

/* The list header (9 words after the entries). */
namespace header {
struct FirstEntry : zvl::Reg<FirstEntry, 0> {};       /* host moves it (RW) */
struct LastEntry : zvl::Reg<LastEntry, 4> {};         /* firmware moves it; set at commit (RW) */
struct LastBuffer : zvl::Reg<LastBuffer, 8> {};       /* firmware moves it; set at commit (RW) */
struct ReleaseTail : zvl::Reg<ReleaseTail, 12> {};    /* firmware moves it; set at commit (RW) */
} // namespace header

/* A handover buffer (520 bytes, virtual bus 15). */
namespace buffer {
struct Next : zvl::Reg<Next, 0> {};                   /* free: next buffer; taken: address of header word 2 (RW) */
struct Data : zvl::Reg<Data, 4> {                     /* (RW) */
    static constexpr Field parameter{16, 16};
    static constexpr Field length{0, 16};
};
} // namespace buffer

/* The FIWT entry of a PDCP aggregation: the words this module gives a
   meaning (the common ones are zvi::fiwt's). */
namespace fiwt {
struct Link : zvl::Reg<Link, 0> {};                   /* release chain: next index (firmware; RW at commit) */
struct Count : zvl::Reg<Count, 4> {};                 /* PDCP COUNT (RW) */
struct Mode : zvl::Reg<Mode, 8> {                     /* (RW) */
    static constexpr Field timer{31, 1};
    static constexpr Field source_state{18, 2};       /* tester */
    static constexpr Field target{20, 1};             /* tester */
    static constexpr Field l2_insert{21, 1};          /* tester display */
    static constexpr Field primary{14, 1};            /* tester */
    static constexpr Field uplink{12, 1};
    static constexpr Field signaling{11, 1};
    static constexpr Field sn12{10, 1};
    static constexpr Field preserve_held{9, 1};       /* tester */
    static constexpr Field window{7, 1};
    static constexpr Field drop_missing{7, 1};        /* tester */
    static constexpr Field phase{4, 2};               /* tester */
    static constexpr Field pool_fbp{2, 8};
};
constexpr ZV_U32 kTimer = 0x80000000u, kFlag40 = 0x40u, kFlag20 = 0x20u, kUplink = 0x1000u, kSignaling = 0x800u,
                 kSn12 = 0x400u, kWindow = 0x80u, kAlways = 0x4200u, kPrimary = 0x4000u;
struct Token : zvl::Reg<Token, 12> {                  /* (RW) */
    static constexpr Field token{0, 16};              /* token FBP << 10 | token FIFO << 4 */
    static constexpr Field fifo{4, 6};
    static constexpr Field fbp{10, 6};
};
struct Options : zvl::Reg<Options, 16> {             /* (RW) */
    static constexpr Field half{16, 16};              /* the whole half-word 16 */
    static constexpr Field queue_fbp{24, 8};
    static constexpr Field group_a{23, 1};
    static constexpr Field group_b{22, 1};
    static constexpr Field header{16, 3};             /* bits 0-2 of byte 17 */
};
struct Lengths : zvl::Reg<Lengths, 20> {             /* (RW) */
    static constexpr Field extract{24, 8};            /* byte 20 */
    static constexpr Field byte_21{16, 8};
    static constexpr Field insert{0, 8};              /* byte 23 */
};
struct TypeMode : zvl::Reg<TypeMode, 24> {           /* (RW) */
    static constexpr Field drop_threshold{0, 16};     /* half-word 26 */
    static constexpr Field statmode{19, 1};           /* half-word 24 bit 3 */
    static constexpr Field counting{16, 1};           /* half-word 24 bit 0 */
};
struct Compressor : zvl::Reg<Compressor, 28> {};     /* compressor index << 14 (RW) */
struct Word32 : zvl::Reg<Word32, 32> {               /* (RW) */
    static constexpr Field guard{16, 16};             /* half-word 32 */
};
struct Word36 : zvl::Reg<Word36, 36> {};             /* tester: "Target handle" (RW) */
struct Word40 : zvl::Reg<Word40, 40> {               /* (RW) */
    static constexpr Field current_sn{16, 16};        /* tester */
    static constexpr Field missing_bitmap{0, 16};     /* tester */
};
struct Word44 : zvl::Reg<Word44, 44> {               /* (RW) */
    static constexpr Field hold{16, 16};              /* half-word 44 */
    static constexpr Field last_sn{0, 16};            /* tester */
};
struct Word48 : zvl::Reg<Word48, 48> {};             /* (RW) */
struct Held : zvl::Reg<Held, 52> {                   /* tester (RW) */
    static constexpr Field max{16, 16};
    static constexpr Field count{0, 16};
};
struct Groups : zvl::Reg<Groups, 56> {               /* (RW); tester: held list head */
    static constexpr Field a{16, 16};
    static constexpr Field b{0, 16};
};
struct Word60 : zvl::Reg<Word60, 60> {};             /* (RW); tester: held list tail */
constexpr ZV_U32 kTesterTarget = 0x80050030u;
} // namespace fiwt

/* The extended FIWT entry of a PDCP aggregation. */
namespace ext {
struct Word0 : zvl::Reg<Word0, 0> {};                 /* (RW); tester: missing list head */
struct Word4 : zvl::Reg<Word4, 4> {};                 /* (RW); tester: missing list tail */
struct Word8 : zvl::Reg<Word8, 8> {                   /* (RW) */
    static constexpr Field value{16, 16};
    static constexpr Field zero{0, 16};
};
struct Word12 : zvl::Reg<Word12, 12> {                /* (RW) */
    static constexpr Field timer{16, 16};
    static constexpr Field half_14{0, 16};
};
struct Word16 : zvl::Reg<Word16, 16> {};              /* (RW) */
struct Word20 : zvl::Reg<Word20, 20> {};              /* configuration word 100 (RW) */
struct Word24 : zvl::Reg<Word24, 24> {};              /* (RW) */
struct Word28 : zvl::Reg<Word28, 28> {};              /* (RW) */
struct Expected : zvl::Reg<Expected, 32> {};          /* uplink: COUNT expected next (RW) */
struct Word36 : zvl::Reg<Word36, 36> {                /* (RW) */
    static constexpr Field x2_sn{16, 16};             /* most recent X2 sequence number */
    static constexpr Field window{0, 16};             /* half-word 38 */
};
struct Word40 : zvl::Reg<Word40, 40> {                /* (RW) */
    static constexpr Field next_sn{16, 16};           /* half-word 40 */
};
struct Source : zvl::Reg<Source, 52> {};              /* IP source (RW) */
struct Destination : zvl::Reg<Destination, 56> {};    /* IP destination (RW) */
struct Ports : zvl::Reg<Ports, 60> {                  /* (RW) */
    static constexpr Field source{16, 16};
    static constexpr Field destination{0, 16};
};
constexpr ZV_U32 kTemplate = 38;                      /* bytes 38-59: the IP/UDP template and addresses */
} // namespace ext

/* The chip table of the statistics groups: 32 bytes per group. */
namespace group {
struct Counter : zvl::Reg<Counter, 0, zvl::RW, 5> {};  /* firmware's counters; cleared at create (RW) */
} // namespace group

} // namespace zvi::pdcp

#endif

#endif
