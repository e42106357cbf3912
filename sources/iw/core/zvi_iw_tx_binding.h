/*
 * Transmit bindings, QAT entries and WRED statistics (public calls in
 * zdrv_iw_binding.h).
 *
 * The firmware finds the queue of a bound transmit channel through its QAT
 * entry: 32 bytes of chip memory, one per transmit channel of a port group,
 * at (channel index - the group's first index) x 32 in the group's QAT
 * block (port group 17 for interworking host channels). A fast channel is
 * bound through its FMU flow instead (types 0, 7, 8; type 9 does both).
 *
 *   ZV_IwTxBindingCreate --> ZVI_IwCreateTxBinding --by type-->
 *       plain (0, 6, 9): ZVI_IwTxBindingCreate     WRED (1, 5): ZVI_IwTxBindingWredCreate
 *       ECN-G (2): ZVI_IwTxBindingEcngCreate       MCP (7): ZVI_IwTxBindingMcpCreate
 *       fast (0, 8, 9, WRED on a hardware flow): ZVI_IwTxBindingFastCreate
 *
 * A CID group or transmit CID (classes 6, 8; plain bindings only) binds its
 * group's queue once: the QAT entry of the group channel's queue of the
 * group's priority (the channel's own for priority 0, its PQ block's queue
 * of that priority otherwise) carries the priority bit, the channel and the
 * CID queue's words; the AAL row answers what the binding reads of the group
 * and keeps its marks (services aal2_cid_tx, aal2_cid_tx_mark).
 *
 * Invariants:
 *  1. A channel is marked bound (state bit 4) and counted in its
 *     priority-queue block once: a modify, type 9's two steps and a binding
 *     that is refused after the mark never count it again; a refused first
 *     binding gives the count and the mark back.
 *  2. A channel holds a WRED statistics block exactly while flags bit 1 is
 *     set; the block stays with the channel until its delete gives it back
 *     at the head of the chip's free list.
 *  3. Every check of a QAT writer runs before its first QAT write.
 *  4. A bound CID group is never written again: a later binding of the
 *     group or of one of its CIDs ends with success at once.
 *
 * Everything runs under the registry lock of the public call.
 */
#ifndef ZVI_IW_TX_BINDING_H
#define ZVI_IW_TX_BINDING_H

#include <stdint.h>

#include "zdrv_iw_binding.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_WRED_BLOCK_BYTES 256u
#define ZVI_WRED_GROUPS 8u
#define ZVI_WRED_GROUP_COUNTERS 6u /* words 0-5 of a group's eight */

/* Drop modes of a channel record (ZVI_channel_record::drop_mode). */
#define ZVI_TX_DROP_PLAIN 0u
#define ZVI_TX_DROP_WRED 1u
#define ZVI_TX_DROP_ECNG 2u
#define ZVI_TX_DROP_MCP 7u
#define ZVI_TX_DROP_FMU_TAILDROP 8u

ZV_status ZVI_IwCreateTxBinding(ZV_handle channel, ZV_U32 type, void *config);
/* The QAT writers. Whether one creates is said by its caller: `make` 1 for
   the create (which writes every field), 0 for a modify of the fields of
   `mask`; a mask never decides it. */
ZV_status ZVI_IwTxBindingCreate(ZV_handle channel, ZV_U32 type, ZV_U32 make, ZV_U32 mask,
                                const ZV_tx_binding *config);
ZV_status ZVI_IwTxBindingWredCreate(ZV_handle channel, ZV_U32 type, ZV_U32 make, ZV_U32 mask,
                                    const ZV_tx_binding *config);
ZV_status ZVI_IwTxBindingEcngCreate(ZV_handle channel, ZV_U32 make, ZV_U32 mask, const ZV_tx_binding *config);
ZV_status ZVI_IwTxBindingMcpCreate(ZV_handle channel, ZV_U32 make, ZV_U32 mask, const ZV_tx_binding_fmu *config);
/* A fast channel through the FMU (also the EFM-bonding code's), `make` as
   for the QAT writers. */
ZV_status ZVI_IwTxBindingFastCreate(ZV_handle channel, ZV_U32 make, ZV_U32 mask, ZV_U32 drop_mode,
                                    ZV_U32 threshold);
/* The channel's checks, its two queue words, its mark and count (once),
   its drop mode.
   @return ZV_ERR_HANDLE, ZV_ERR_INUSE, ZV_ERR_NOT_IW_CHANNEL,
           ZV_ERR_DCI_MODE_INCOMPATIBLE_WITH_SINGLE_FLOWMODE_CH (a single-flow
           binding of a packet channel whose device has no DCI mode) */
ZV_status ZVI_PrepTxChannelForBind(ZV_handle channel, ZV_U32 single_flow, ZV_U32 *second_word, ZV_U32 *first_word,
                                   ZV_U32 drop_mode);
/* The channel's queue counter: QAT bytes 24-27 with flag 0x2000, else bytes
   0-3. The caller holds the lock.
   @return ZV_ERR_ZDRV without the entry; the port-group lookup's error */
ZV_status ZVI_IwQatCounterGet(ZV_U32 chip, ZV_handle channel, ZV_U32 *count);
/* The host address of a transmit channel's QAT entry, 0 without one (a
   channel outside the port groups included); raises nothing. */
uintptr_t ZVI_IwQatEntry(ZV_handle channel);
/* A deleted channel's WRED statistics block back at the head of the free list. */
ZV_status ZVI_IwWredEntryFree(ZV_U32 chip, ZV_U32 offset);

#ifdef __cplusplus
}

#include "zvl_access.h"

namespace zvi::qat {

struct Queue : zvl::Reg<Queue, 0x00> {};        /* bytes 0-3: the firmware's queue counter, 1 after a create (RW) */
struct First : zvl::Reg<First, 0x04> {};        /* bytes 4-7: the first queue word (RW) */
struct Second : zvl::Reg<Second, 0x08> {        /* bytes 8-11: the second queue word (RW) */
    static constexpr Field qat_index{0, 16};    /* a hardware fast flow: the channel's QAT index */
};
struct Threshold : zvl::Reg<Threshold, 0x0C> {  /* bytes 12-15: maximum threshold (RW) */
    static constexpr Field wred{16, 16};        /* WRED: the threshold code x 2048, or the shaping word */
    static constexpr Field low{0, 16};
};
struct Word4 : zvl::Reg<Word4, 0x10> {          /* bytes 16-19 (RW): ECN-G first FR threshold, WRED block */
    static constexpr Field cid_priority{0, 16}; /* CID group: 1 << (15 - priority) */
};
struct Word5 : zvl::Reg<Word5, 0x14> {};        /* bytes 20-23: ECN-G second FR threshold (RW) */
struct Word6 : zvl::Reg<Word6, 0x18> {          /* bytes 24-27 (RW); the ECN counter with flag 0x2000 */
    static constexpr Field cid{16, 16};         /* CID binding: the channel handle's low half */
    static constexpr Field shaping{0, 16};      /* the channel's shaping word */
};
struct Word7 : zvl::Reg<Word7, 0x1C> {          /* bytes 28-31 (RW) */
    static constexpr Field high{16, 16};        /* 0 at create */
    static constexpr Field flags{0, 16};        /* the flags, whole: */
    static constexpr Field wred{15, 1};         /*   WRED binding */
    static constexpr Field single_flow{14, 1};  /*   single-flow queue */
    static constexpr Field ecn{13, 1};          /*   ECN-G counter in bytes 24-27 */
    static constexpr Field counting{12, 1};     /*   WRED statistics counting */
    static constexpr Field own_rate{11, 1};     /*   the channel shapes at its own rate */
    static constexpr Field cid_group{9, 1};     /*   a CID-group binding (with own_rate) */
    static constexpr Field code{8, 1};          /*   WRED threshold code given */
    static constexpr Field device_shaped{7, 1}; /*   shaped through its device */
    static constexpr Field shaping_group{6, 1}; /*   over a shaping group with a group link */
    static constexpr Field hw_flow{5, 1};       /*   WRED over a hardware fast flow */
    static constexpr Field profile{0, 5};       /*   WRED congestion profile */
};
static_assert(Word7::pack(Word7::wred(1), Word7::single_flow(1), Word7::counting(1), Word7::profile(7)) ==
              0x0000D007u);
static_assert(Word7::flags.of(0x4000) == 0x4000u);

} // namespace zvi::qat
#endif

#endif
