/*
 * Interworking FIFOs and queue-node descriptor rings, given out by the
 * commit's resource allocation (ZMM of the memory bus of virtual bus 15,
 * rings in virtual bus 15's memory):
 *
 *   ZVI_FifoAllocL2Bkgnd     the UPI ports' layer-2 background lists
 *                            (virtual bus 17)
 *   ZVI_FifoAllocIwOverflow  the overflow node's ring on FIFO 15
 *   ZVI_FifoAllocIw          every IW queue node: 1 or 4 FIFOs, each
 *                            prefilled with a ring over buffers of its own
 *                            (a four-FIFO node has four rings of its buffer
 *                            count side by side in one descriptor area);
 *                            a weighted node one FIFO over all its pools
 *                            (ZVI_FifoAllocMdbQ); a hierarchical node its
 *                            free-buffer-pool groups, pool descriptors and
 *                            FIFO-linked rings (ZVI_HierqConnBdPools,
 *                            ZVI_FifoAllocHierQ)
 *   ZVI_FifoAllocIwHostTx    four aligned FIFOs for the host transmit channels
 *
 * A buffer descriptor is 16 bytes (24 with a node's wide flag, 32 for
 * multicast nodes); its first 12 bytes are the Bd words below. A
 * hierarchical pool's descriptors sit in its bus's area (bank 0 of the
 * pool's bus) and return to the pool's FBP L3 group; its FIFO-linked
 * descriptors form a ring in virtual bus 15's memory on a FIFO of their own.
 *
 * Invariants:
 *  1. The free FIFO count of the bus (the allocation's inventory) is checked
 *     against what the queue nodes need before anything is taken, and drops
 *     by one for every FIFO taken after it.
 *  2. A ring of n descriptors has descriptor i pointing at buffer i and at
 *     descriptor i + 1, the last one's next word 0; its FIFO holds all n.
 *     No descriptor and no buffer belongs to two rings: FIFO k of a node
 *     takes ring k of the node's area (k x n descriptors in).
 *  3. FIFOs and memory taken before a failure stay taken: the commit stops.
 *  4. The running addresses of the hierarchical pools' areas are local to
 *     one ZVI_FifoAllocIw call: every commit of every chip starts afresh.
 */
#ifndef ZVI_IW_FIFO_H
#define ZVI_IW_FIFO_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_alloc_context;
struct ZVI_qnode_record;

#define ZVI_IW_FIFO_VBUS 15u
#define ZVI_IW_FIFO_OWNER_QNODE 9u
#define ZVI_IW_FIFO_OWNER_OVERFLOW 10u
#define ZVI_IW_FIFO_OWNER_HOST_TX 15u
#define ZVI_IW_OVERFLOW_FIFO 15u
#define ZVI_IW_HOST_TX_FIFOS 4u
#define ZVI_IW_HOST_TX_FIFO_MAX 0xFFFFu
#define ZVI_IW_BD_SIZE 16u
#define ZVI_IW_BD_WIDE_SIZE 24u
#define ZVI_IW_BD_MULTICAST_SIZE 32u
#define ZVI_IW_BUFFER_ALIGN 256u
#define ZVI_IW_HSPI_FEATURE 142u /* FIFOs 11-14 are then dedicated to HSPI queues */

/* The overflow record (ZVI_iw_overflow_module, zvi::slot::IwOverflow) is
   laid out in iw/core/zvi_iw.h. */

/* Installs the chip's overflow record, disabled (interworking global init).
   @return ZV_ERR_MEMORY_ALLOCATION without host memory */
ZV_status ZVI_IwOverflowAllocate(ZV_U32 chip);

/* ZV_QNodeCreate of an overflow node: the record keeps the node and is
   enabled; nothing without the record. */
void ZVI_IwOverflowSet(ZV_U32 chip, struct ZVI_qnode_record *node, ZV_U32 pool_type);

/* The overflow ring: n = the node's buffers, n descriptors {next, buffer i,
   pool bus << 16 | 15 << 18} and n buffers, FIFO 15 prefilled (owner 10).
   Nothing when the record is absent or not enabled.
   @return ZV_ERR_RESOURCE_ALLOCATION when chip memory runs out
   @return the FIFO allocation's failure */
ZV_status ZVI_FifoAllocIwOverflow(struct ZVI_alloc_context *a);

/* Every created IW queue node in table order: IW and multicast nodes (2, 3)
   a ring per FIFO as below (the node's area holds one ring per FIFO, ring k
   for FIFO fifo + k, the area's start kept in the node), weighted nodes (15) one FIFO over all their
   pools (ZVI_FifoAllocMdbQ), hierarchical nodes (14) their FBP groups,
   pool descriptors and FIFO-linked rings (ZVI_FifoAllocHierQ). The FMU-queued
   nodes among 2, 3 and 15 get their descriptor areas behind FMU bases first
   (ZVI_HwNodeAlloc); the hierarchical pools' areas are taken once per call,
   so their running addresses start afresh at every commit of every chip.
   @return ZV_ERR_INSUFFICIENT_FIFOS when the bus has fewer free FIFOs than
           the nodes need (nothing taken), or no free block is found
   @return ZV_ERR_RESOURCE_ALLOCATION when chip or pool memory runs out, or a
           hierarchical pool lies on no bus 0-3
   @return the failure of the FIFO allocation and of the FMU base, area and
           group services */
ZV_status ZVI_FifoAllocIw(struct ZVI_alloc_context *a);

/* A weighted node (15): its FIFO byte, or the first free FIFO 0-15 of the
   bus; one ring of 16-byte descriptors over every pool's buffers (count x
   buffer size on the pool's bank), pools in order, control = FIFO << 18 |
   pool bus << 16; the FIFO prefilled with all of them (owner 9).
   @return ZV_ERR_INSUFFICIENT_FIFOS; ZV_ERR_RESOURCE_ALLOCATION */
ZV_status ZVI_FifoAllocMdbQ(struct ZVI_alloc_context *a, struct ZVI_qnode_record *node);

#define ZVI_IW_HIER_BUSES 4u

/* The first and last descriptor of each pool of a hierarchical node, by
   group and pool position. */
typedef struct ZVI_iw_hier_bds {
    ZV_U32 first[2][4];
    ZV_U32 last[2][4];
} ZVI_iw_hier_bds;

/* Gives each pool of the node, in order, count descriptors at the running
   address of its bus: first = bases[bus], last = first + 16 x (count - 1),
   bases[bus] = last + 16. @return ZV_OK */
ZV_status ZVI_HierqConnBdPools(ZV_U32 chip, const struct ZVI_qnode_record *node, ZV_U32 bases[ZVI_IW_HIER_BUSES],
                               ZVI_iw_hier_bds *bds);

/* A hierarchical node (14): its FBP groups (L1 for two groups, an L2 per
   group, an L3 per pool, all strict; one pool alone a standalone L3), each
   pool's L3 group in the node's FIFO byte of the pool; each pool's count
   descriptors over buffers of its data pool, control = bit 26 | vbus-15 bits
   | (L3 & 15) << 18 | data pool bus << 16; its reserve (FIFO-linked)
   descriptors a ring of their own at *ring_base (advanced) on the first free
   FIFO 0-15 (owner 9); each pool attached to its L3 group. The node's FIFO
   byte becomes its FBP identifier: the L1 group (two groups, after its
   buffer total), the L2 group (one group) or the L3 group (one pool).
   @return ZV_ERR_INSUFFICIENT_FIFOS; ZV_ERR_RESOURCE_ALLOCATION when a data
           pool runs out of buffers; ZV_ERR_ZDRV without FBP state; the FBP
           group and attachment failures */
ZV_status ZVI_FifoAllocHierQ(struct ZVI_alloc_context *a, struct ZVI_qnode_record *node, const ZVI_iw_hier_bds *bds,
                             ZV_U32 *ring_base);

#define ZVI_IW_L2_BKGND_VBUS 17u
#define ZVI_IW_L2_BKGND_ENTRY 80u
#define ZVI_IW_L2_BKGND_ALIGN 8u
#define ZVI_IW_L2_BKGND_WORK 2u      /* the work list of port p is on FIFO p + 2 */
#define ZVI_IW_FIFO_OWNER_L2_BKGND 4u

/* The layer-2 background lists: for each UPI port whose record asks for
   them (flag 1) with n entries, FIFO p of the memory bus of virtual bus 17
   empty with capacity n and FIFO p + 2 prefilled with n chained 80-byte
   entries (virtual bus 17, align 8), owner 4; the record keeps the first
   entry's host view. Runs with or without an interworking configuration.
   Two ports whose FIFOs meet (port p's work list is port p + 2's empty
   FIFO) are refused by the FIFO allocation, not shared.
   @return ZV_ERR_INSUFFICIENT_BKGRND_FIFOS when the list finds no chip memory
   @return the FIFO allocation's failure (ZV_ERR_RESOURCE_CONFLICT for a
           FIFO taken already) */
ZV_status ZVI_FifoAllocL2Bkgnd(struct ZVI_alloc_context *a);

/* The IW host transmit FIFOs: the first group 4k..4k+3 all free, each
   allocated empty (capacity 0xFFFF, owner 15); the first number goes to the
   transmit-channel block and, shifted by 8, into word 1 of its TGU's record.
   Nothing without an interworking record with host transmit channels.
   @return ZV_ERR_INSUFFICIENT_FIFOS when no such group is free */
ZV_status ZVI_FifoAllocIwHostTx(struct ZVI_alloc_context *a);

#ifdef __cplusplus
}

#include "zvl_access.h"

namespace zvi::iw::bd {
/* An interworking buffer descriptor (chip memory). */
struct Next : zvl::Reg<Next, 0x0> {};   /* chip address of the next descriptor, 0 in the last */
struct Buffer : zvl::Reg<Buffer, 0x4> {}; /* chip address of the buffer */
struct Control : zvl::Reg<Control, 0x8> { /* control word */
    static constexpr Field pool_bus{16, 2};  /* bus of the buffer's pool */
    static constexpr Field fifo{18, 4};      /* the FIFO the descriptor returns to */
    static constexpr Field vbus15{22, 2};    /* (NOT bus of virtual bus 15) AND 3: queue-node rings */
    static constexpr Field hierarchical{26, 1};
};
static_assert(Control::pack(Control::vbus15(~2u & 3), Control::fifo(9), Control::pool_bus(1)) == 0x00650000u);
} // namespace zvi::iw::bd

#endif

#endif
