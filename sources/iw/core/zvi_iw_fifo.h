/*
 * Interworking FIFOs and queue-node descriptor rings, given out by the
 * commit's resource allocation (ZMM of the memory bus of virtual bus 15,
 * rings in virtual bus 15's memory):
 *
 *   ZVI_FifoAllocIwOverflow  the overflow node's ring on FIFO 15
 *   ZVI_FifoAllocIw          every IW queue node: 1 or 4 FIFOs, each
 *                            prefilled with a ring over the node's buffers
 *   ZVI_FifoAllocIwHostTx    four aligned FIFOs for the host transmit channels
 *
 * A buffer descriptor is 16 bytes (24 with a node's wide flag, 32 for
 * multicast nodes); its first 12 bytes are the Bd words below.
 *
 * Invariants:
 *  1. The free FIFO count of the bus (the allocation's inventory) is checked
 *     against what the queue nodes need before anything is taken, and drops
 *     by one for every FIFO taken after it.
 *  2. A ring of n descriptors has descriptor i pointing at buffer i and at
 *     descriptor i + 1, the last one's next word 0; its FIFO holds all n.
 *  3. FIFOs and memory taken before a failure stay taken: the commit stops.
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

/* Every created IW queue node (kinds 2 and 3) in table order; hierarchical
   (14) and weighted (15) nodes are left as they are (FIFO 255).
   @return ZV_ERR_INSUFFICIENT_FIFOS when the bus has fewer free FIFOs than
           the nodes need (nothing taken), or no free block is found
   @return ZV_ERR_RESOURCE_ALLOCATION when chip memory runs out
   @return the FIFO allocation's failure */
ZV_status ZVI_FifoAllocIw(struct ZVI_alloc_context *a);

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
