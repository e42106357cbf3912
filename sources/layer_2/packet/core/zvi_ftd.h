/*
 * FTD pools: the flow transmit descriptors of PSU-served packet channels.
 *
 * An FTD is a 64-byte, 64-byte aligned record in one area of chip memory on
 * virtual bus 14, laid out once per chip at the packet commit
 * (ZVI_PktFtdAreaCommit) and handed out from three free lists threaded
 * through it:
 *
 *   regular   64-byte FTDs (also the mixed FTDs of channels over shaping groups)
 *   CIR/EIR   128-byte pairs: the FTD and its extension directly behind it
 *   enhanced  512-byte blocks of eight FTDs (enhanced QoS), their own area
 *
 * plus the FTDE list, a host-side queue of FTD extension entries.
 *
 *   ZVI_SysPacketInit --> pool, every list empty
 *   ZV_SysCommit: ZVI_PktFtdAreaCommit --> lists over the area
 *   channel create: ZVI_GetFTD        (head of a list; 0 when empty)
 *   channel delete: ZVI_FreeFTD / ZVI_FreeMixedFTD (back to the head)
 *
 * Invariants:
 *  1. A free entry's word 0 holds the chip address of the next free entry
 *     of its list, 0 at the end; a list head of 0 is an empty list.
 *  2. Take and give back work at the head: a freed FTD is the next one its
 *     list hands out.
 *  3. Chip address 0 and 0xFFFFFFFF never name an FTD: freeing a channel
 *     whose FTD is either, or any address that is no entry of the list's
 *     region, leaves every list as it was (no list is written through a
 *     foreign address).
 *  4. The FTDE list is a queue: taken at the head, appended at the tail;
 *     head and tail are -1 together.
 *  5. Each list has the region it was built over and its entry size (the
 *     regular FTDs, then the pairs, in the FTD area; the blocks in their
 *     own): a list takes and follows only entries of its own region, and
 *     every FTD of an entry handed out is marked out, so no FTD is handed
 *     to two channels through a link into another list's entry.
 *
 * No lock of its own: everything runs under the registry lock.
 */
#ifndef ZVI_FTD_H
#define ZVI_FTD_H

#include <stdint.h>

#include "core/zvi_packet_tables.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_channel_record;

#define ZVI_FTD_BYTES 64u
#define ZVI_FTD_PAIR_BYTES 128u     /* CIR/EIR: FTD + extension */
#define ZVI_FTD_BLOCK_FTDS 8u       /* enhanced-QoS block */
#define ZVI_FTD_BLOCK_BYTES 512u
#define ZVI_FTD_NONE 0xFFFFFFFFu    /* an FTD or extension field that names none */
#define ZVI_FTDE_NONE (-1)
#define ZVI_FTDE_BYTES 16u          /* an FTD extension entry */
#define ZVI_FTD_AREA_LIMIT 0x400000u /* the largest FTD area the FMU takes, bytes */

/* An element of the FTDE list (host memory). */
typedef struct ZVI_ftde_element {
    ZV_U32 index;   /* its own index */
    ZV_S32 next;    /* the next element's index; -1 at the end */
    ZV_U32 address; /* chip address of its 16-byte FTD extension entry */
} ZVI_ftde_element;

/* One free list over chip memory. */
typedef struct ZVI_ftd_list {
    ZV_U32 head;           /* chip address of the first free entry; 0: empty */
    uintptr_t host_offset; /* host address = chip address + this */
    ZV_U32 start;          /* its region, as it was built: chip address of its first entry (0: none), */
    ZV_U32 bytes;          /* the region's size */
    ZV_U32 entry;          /* and the size of one entry (64 x FTDs per entry) */
} ZVI_ftd_list;

/* The chip's FTD pool (chip block, zvi::slot::FtdPool), in this order. */
typedef struct ZVI_ftd_pool {
    ZVI_ftd_list regular;
    ZVI_ftd_list cir_eir;
    ZVI_ftd_list eqos;
    ZV_S32 ftde_head;            /* index of the first FTDE element; -1: empty */
    ZV_S32 ftde_tail;            /* index of the last; -1: empty */
    ZVI_ftde_element *ftde;      /* the FTDE array; NULL when the chip has none */
    ZV_U32 ftde_count;           /* elements of the array */
    ZV_U32 area;                 /* chip address of the FTD area (regular + CIR/EIR); 0: none */
    ZV_U32 area_bytes;
    ZV_U32 eqos_area;            /* chip address of the enhanced-QoS area; 0: none */
    ZV_U32 eqos_bytes;
    ZV_U8 *handed_out;           /* one bit per FTD of both areas, set while a list's entry is out;
                                    NULL without one (no list is then checked against it) */
    ZV_U32 handed_out_ftds;      /* FTDs the map covers (an FTD beyond them is not checked) */
} ZVI_ftd_pool;

/* ---- taking and giving back --------------------------------------------------- */

/* An FTD for the channel (its packet set for types 21 and up, its ATM set
   below): shaping type 3 takes a CIR/EIR pair (extension = FTD + 64), 4 an
   enhanced-QoS block, any other a regular FTD. The FTDE field is cleared,
   the extension is 0xFFFFFFFF for every kind but 3. Answers the chip address,
   0 when the list is empty (the channel's fields are then left as they were).
   Without the chip's pool ZV_ERR_ZDRV is reported and 0 answered. A free
   entry whose link names no entry of its own list's region (an FTD of
   another list's region, one inside a pair or block, or itself), or an
   entry any FTD of which is out, is handed out and ends its list
   (ZV_ERR_ZDRV reported): a bad link is never followed. */
ZV_U32 ZVI_GetFTD(struct ZVI_channel_record *channel, ZV_U16 type, ZV_U8 shaping);
/* Gives the channel's FTD back: to the CIR/EIR list when it has an
   extension, else the regular list; its FTDE element to the FTDE tail. An
   FTD of 0 or 0xFFFFFFFF, or one that is no entry of that list's region,
   gives nothing back. The FTDE field is cleared, the FTD fields are left. */
void ZVI_FreeFTD(struct ZVI_channel_record *channel, ZV_U16 type);
/* Gives an enhanced-QoS block of eight FTDs (chip address) back to the head
   of its list; an address outside the pool's areas gives nothing back. */
void ZVI_FreeEqosBlock(ZV_U32 chip, ZV_U32 block);
/* Gives a mixed FTD back (regular list), clears the FTDE field. */
void ZVI_FreeMixedFTD(struct ZVI_channel_record *channel, ZV_U16 type);

/* ---- building ---------------------------------------------------------------------- */

/* Builds a free list over `count` entries of `per_entry` FTDs from `base`:
   head = base, entry i's word 0 = the next entry, the last 0; the list's
   region is those entries. Nothing for count 0. */
void ZVI_FtdInitialize(ZVI_ftd_list *list, ZV_U32 base, uintptr_t host_offset, ZV_U32 count, ZV_U8 per_entry);
/* Builds the FTDE list: `count` elements, chip addresses base + 16 x i, in
   order (head 0, tail count - 1). A previous array is freed first.
   @return ZV_ERR_RESOURCE_ALLOCATION without host memory (list left empty) */
ZV_status ZVI_FtdeInitialize(ZVI_ftd_pool *pool, ZV_U32 base, ZV_U32 count);

/* The FTD area of the packet commit (its first step): S transmit FTDs of port
   groups 5-13, B enhanced-QoS blocks and E CIR/EIR pairs from the packet
   record; N = S - 8B + E slots on virtual bus 14, the regular list over the
   first N - 2E, the CIR/EIR list over the rest, the FMU and the PSU told the
   area; then B blocks of 512 bytes; the FTDE list emptied.
   @return ZV_ERR_ZDRV without the packet record or the pool
   @return ZV_ERR_NO_FREE_CHANNEL when S < 8B
   @return ZV_ERR_NO_FREE_CHANNEL_FOR_CIR_EIR when S - 8B < E
   @return ZV_ERR_FMU_BASE_TOO_BIG when the area exceeds 0x400000 bytes
   @return ZV_ERR_PKT_FTD_ALLOCATION when chip memory runs out
   @return ZVI_HwPktFtdCommit's or ZVI_PsuFtdAreaSet's failure */
ZV_status ZVI_PktFtdAreaCommit(ZV_U32 chip);

/* The chip's pool; NULL before ZVI_SysPacketInit. */
ZVI_ftd_pool *ZVI_FtdPoolGet(ZV_U32 chip);
/* Whether a chip address (one read back from chip memory) is an FTD of the
   chip's pool: inside its FTD area or its enhanced-QoS area, on an FTD
   boundary. */
bool ZVI_FtdAreaHolds(ZV_U32 chip, ZV_U32 address);

#ifdef __cplusplus
}

#include "zvl_access.h"

/* The FTD as the firmware reads it (big-endian, at its host address). */
namespace zvi::pkt_ftd {

struct Link : zvl::Reg<Link, 0x00> {};           /* free: the next free entry; in use: 0 or the firmware's (RW) */
struct Queue : zvl::Reg<Queue, 0x04> {           /* queue and control halfwords (RW) */
    static constexpr Field queue{16, 16};        /* bits 15-2 the TQ, 1-0 the wheel slot */
    static constexpr Field slot{16, 2};
    static constexpr Field control{0, 16};       /* bits 15-12 flag nibble and class, 7 disable request */
    static constexpr Field tq_class{14, 2};      /* control bits 15-14: the TQ's class */
    static constexpr Field fifo{18, 14};         /* mixed FTD: queue bits 15-2, the FMU FIFO */
};
static_assert(Queue::pack(Queue::queue(0x25), Queue::control(0x4300)) == 0x00254300u);
struct Rate : zvl::Reg<Rate, 0x08> {             /* weight or fraction, and the burst (RW) */
    static constexpr Field weight{16, 16};       /* WFQ: the weight in bytes */
    static constexpr Field fraction{16, 8};      /* rate-shaped: byte 0x09 */
    static constexpr Field byte08{24, 8};        /* rate-shaped: byte 0x08, 0 */
    static constexpr Field burst{0, 16};         /* 0x0A: burst of types 1-3 (0xFFFF for type 1) */
};
static_assert(Rate::pack(Rate::fraction(0x4E), Rate::burst(0xFFFF)) == 0x004EFFFFu);
struct Word3 : zvl::Reg<Word3, 0x0C> {};         /* 0; WFQ over a shaping group: the weight again (RW) */
struct Value : zvl::Reg<Value, 0x10> {           /* (RW) */
    static constexpr Field value{16, 16};        /* the channel's index in its group's queue address table */
    static constexpr Field interval{0, 16};      /* 0x12: integer part of the rate interval */
};
struct Second : zvl::Reg<Second, 0x14> {         /* (RW) */
    static constexpr Field interval{16, 16};     /* second rate interval, or 0xFFFF: a burst follows */
    static constexpr Field burst{0, 16};         /* 0x16: burst over shaping groups and FMU-queued UPI devices */
};
struct SecondQueue : zvl::Reg<SecondQueue, 0x24> { /* mixed FTD: the second half's queue and control (RW) */
    static constexpr Field fifo{18, 14};
};
struct Protocol : zvl::Reg<Protocol, 0x30> {     /* (RW) */
    static constexpr Field half{16, 16};         /* the halfword at 0x30 (bit 7: disable request) */
};

} // namespace zvi::pkt_ftd
#endif

#endif
