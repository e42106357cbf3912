/*
 * What one CID queue descriptor set-up works with, shared by the host-path
 * builders (zvi_aal2_cid.cpp) and the FIFO-fed ones (zvi_aal2_cid_fifo.cpp):
 * switching queues (type 2), interworking CPS queues (type 4) and SSSAR
 * queues of a channel whose CID-SSSAR byte is 1.
 *
 * Invariants:
 *  1. A builder checks everything before it takes a FIFO entry, a
 *     descriptor or a pool buffer, and gives back what it took when a later
 *     step of its own fails; the caller's clean-up then has nothing to undo.
 *  2. Every chain walk is bounded (a FIFO's entry count, or kFbpWalkMax).
 */
#ifndef ZVI_AAL2_CID_QUEUE_H
#define ZVI_AAL2_CID_QUEUE_H

#include "core/zvi_node.h"
#include "layer_2/atm/aal/zvi_aal2.h"

namespace aal2_cid {

struct Cqdt {
    ZV_U32 chip;
    ZVI_aal2_record &r;
    ZV_handle channel;
    ZVI_aal2_channel &part;
    bool tx;
    const ZVI_qnode_record &aal2_node;
    ZV_handle aal2_qnode;
    const ZVI_qnode_record &second;
    ZV_handle second_handle;
    ZV_U32 type;
    const void *config;
    ZVI_aal2_group &group;
    ZV_U32 cid;
};

/* The MPDT halfword of a transmit queue: 0 unless the channel uses the timer table. */
ZV_U16 mpdt(const Cqdt &q, ZV_U32 base);

/* The queue goes through FIFO entries or free-buffer-pool descriptors. */
inline bool fifo_fed(ZV_U32 type, ZV_U32 cid_sssar)
{
    return type == ZV_CID_SW || type == ZV_CID_CPS_IW || (type <= ZV_CID_SSSAR_1 && cid_sssar == 1);
}

/* The builders of the FIFO-fed queues; entry `e` is the group's descriptor.
   @return the refusals of their types, ZV_ERR_ZMM_FIFO_GET, ZV_ERR_AAL2SW_FBP */
ZV_status fifo_rx_builder(Cqdt &q, uintptr_t e);
ZV_status fifo_tx_builder(Cqdt &q, uintptr_t e);
/* What a FIFO-fed queue gives back once the firmware let it go.
   fifo_rx_release: @return ZV_ERR_ZDRV (a descriptor word out of the pool's
   memory), the put's status; the queue then keeps its words and buffer. */
ZV_status fifo_tx_release(ZV_U32 chip, ZVI_aal2_group &g);
ZV_status fifo_rx_release(ZV_U32 chip, const ZVI_aal2_record &r, ZVI_aal2_group &g);
/* The descriptors queued on an interworking SSSAR transmit queue (those
   the firmware still owns), in *depth.
   @return ZV_ERR_ZDRV, *depth 0, when a link of the chain is corrupted */
ZV_status fifo_depth(ZV_U32 chip, const ZVI_aal2_group &g, ZV_U32 *depth);
/* The bus of the free-buffer-pool memory (virtual bus 15). */
ZV_U32 group_fbp_bus(ZV_U32 chip);

} // namespace aal2_cid

#endif
