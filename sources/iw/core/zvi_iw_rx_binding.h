/*
 * Receive bindings and the L2IWT (public calls in zdrv_iw_binding.h).
 *
 * For every frame a bound receive channel delivers, the firmware reads the
 * channel's L2IWT entry: 16 bytes of chip memory in the L2IWT block of the
 * channel's port group (or the HIIT for an interworking transmit channel),
 * eight 16-bit words:
 *
 *   bytes  0-1  control flags (their meaning is the system family's)
 *          2-3  system word
 *          4-5  input-port word
 *          6-7  buffer word: BD mode, pool bank, queue-node FIFO, IW gap
 *          8-9  maximum receive unit
 *        10-11  priority word
 *        12-13  input port index
 *        14-15  second flag word
 *
 *   ZV_IwRxBindingCreate --(make 1)--> ZVI_IwRxBindingCreate <--(make 0)-- ZV_IwRxBindingModify
 *       lookup (ZVI_GetL2iwtPtr) -> checks -> ZVI_PrepRxChannelForBind
 *       -> the family fills a new entry on the host -> merge into the chip
 *       entry (ZVI_IwRxBindL2iwtMemorySet) -> receive list -> MRU
 *
 * Invariants:
 *  1. The chip entry is written only after every check of the family's
 *     create: a refused binding leaves the entry as it was.
 *  2. A refused binding clears the bound mark (state bit 4 of a receive
 *     channel) it set itself; a mark set by an earlier binding stays.
 *  3. Channels without an L2IWT entry (types 0, 10, 18) are never written
 *     through: bridging and switching bindings end before the merge, every
 *     other family and the priority modify refuse them (ZV_ERR_PROTOCOL).
 *
 * Everything runs under the registry lock of the public call.
 */
#ifndef ZVI_IW_RX_BINDING_H
#define ZVI_IW_RX_BINDING_H

#include <stdint.h>

#include "zdrv_iw_binding.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_channel_record;

#define ZVI_L2IWT_ENTRY_BYTES 16u
#define ZVI_L2IWT_IMAGE_WORDS 4u

/* A new L2IWT entry as the family's create fills it on the host, and what
   the binding hands the family (the services of the families not built yet
   are positions of the module table). */
typedef struct ZVI_iw_rx_bind {
    ZV_handle channel;
    ZV_handle system;
    ZV_handle qnode;
    ZV_U32 mask;               /* command mask: the fields to write (a create names every one) */
    ZV_U8 create;              /* 1: the binding is made (the create call); 0: a modify of the binding made */
    void *config;              /* the family's record */
    ZV_U32 chip;
    ZV_U32 entry[ZVI_L2IWT_IMAGE_WORDS]; /* the new entry, host image of the chip words */
    uintptr_t chip_entry;      /* the chip entry; 0 for a channel without one */
    uintptr_t aux;             /* the channel's entry of its port group's auxiliary table; 0: none */
    ZV_U32 fifo;               /* the queue node's buffer FIFO */
    ZV_U32 bd_mode;            /* the channel's buffer-descriptor mode */
    ZV_U32 bank;               /* the buffer pool's bank */
    ZV_U32 buffer_size;        /* the buffer pool's buffer size; 0 for a hierarchical node */
    ZV_U32 channel_type;
    ZV_U32 max_sdu;
    ZV_U8 gap;                 /* the IW gap the family chose */
    ZV_U8 flag4;               /* routing: the system's option bytes allow the double lookup */
} ZVI_iw_rx_bind;

/* The family's half-word image of the new entry (8 half-words, first
   half-word high) into the request, with the gap it chose. */
static inline void ZVI_IwRxBindTakeImage(ZVI_iw_rx_bind *b, const ZV_U16 image[2 * ZVI_L2IWT_IMAGE_WORDS], ZV_U8 gap)
{
    for (ZV_U32 k = 0; k < ZVI_L2IWT_IMAGE_WORDS; k++)
        b->entry[k] = (ZV_U32)image[2 * k] << 16 | image[2 * k + 1];
    b->gap = gap;
}

/* The worker of create and modify: `make` 1 makes the binding (the create
   call), 0 modifies the fields `mask` names. The mask never says which. */
ZV_status ZVI_IwRxBindingCreate(ZV_handle channel, ZV_handle system, ZV_handle qnode, ZV_U32 make, ZV_U32 mask,
                                void *config);
ZV_status ZVI_IwRxBindingPriorityModify(ZV_handle channel, ZV_handle system, ZV_U32 priority);

/* The L2IWT entry of a receive channel, CID group or CID (host address;
   0 for a channel type without one) and, for some types, the port group's
   auxiliary table.
   @return ZV_ERR_HANDLE for another class, ZV_ERR_PROTOCOL for a type
           without a lookup, ZV_ERR_CHANNEL without the channel record,
           ZV_ERR_ZDRV when the port group has no L2IWT block,
           ZV_ERR_UNIMPLEMENTED for CID groups and CIDs */
ZV_status ZVI_GetL2iwtPtr(ZV_handle channel, ZV_U32 chip, uintptr_t *entry, uintptr_t *aux);

/* Checks the channel for a binding and reads the queue node: *fifo, the
   channel's *bd_mode, *channel_type and *max_sdu; marks a receive channel
   bound (state bit 4). *cid_entry is unused until CIDs exist.
   @return ZV_ERR_CHANNEL (not created), ZV_ERR_NOT_IW_CHANNEL,
           ZV_ERR_UNSUPPORTED, ZV_ERR_QNODE, ZV_ERR_HANDLE */
ZV_status ZVI_PrepRxChannelForBind(ZV_handle channel, ZV_handle qnode, uintptr_t *cid_entry, ZV_U32 *fifo,
                                   ZV_U32 *bd_mode, ZV_U32 *channel_type, ZV_U32 *max_sdu);

/* Merges a new entry into the chip entry: a create (`create` 1) writes every
   flag, a modify those its command mask names; ZV_OK. */
ZV_status ZVI_IwRxBindL2iwtMemorySet(ZV_handle system, ZV_U32 create, ZV_U32 mask, uintptr_t chip_entry,
                                     const ZV_U32 new_entry[ZVI_L2IWT_IMAGE_WORDS]);

/* The record of a created interworking transmit channel (class 1, type 26).
   @return ZV_ERR_HANDLE, ZV_ERR_HST_INVALID_CHANNEL */
ZV_status ZVI_IwTxChPointer(ZV_handle channel, struct ZVI_channel_record **record);

#ifdef __cplusplus
}

#include "zvl_access.h"

namespace zvi::l2iwt {

struct Word0 : zvl::Reg<Word0, 0x0> { /* bytes 0-3 (RW) */
    static constexpr Field flags{16, 16};  /* control flags */
    static constexpr Field system{0, 16};  /* system word */
};
static_assert(Word0::pack(Word0::flags(0x0210), Word0::system(5)) == 0x02100005u);

struct Word1 : zvl::Reg<Word1, 0x4> {      /* bytes 4-7 (RW) */
    static constexpr Field input{16, 16};  /* input-port word */
    static constexpr Field buffer{0, 16};  /* buffer word, whole: */
    static constexpr Field gap{8, 8};      /*   the IW gap */
    static constexpr Field fifo{4, 4};     /*   the queue node's buffer FIFO */
    static constexpr Field bank{2, 2};     /*   the buffer pool's bank */
    static constexpr Field bd_mode{0, 2};  /*   the channel's buffer-descriptor mode */
};
static_assert(Word1::pack(Word1::input(0x20), Word1::gap(64), Word1::fifo(3), Word1::bank(1), Word1::bd_mode(2)) ==
              0x00204036u);

struct Word2 : zvl::Reg<Word2, 0x8> {      /* bytes 8-11 (RW) */
    static constexpr Field mru{16, 16};    /* maximum receive unit */
    static constexpr Field priority{0, 16}; /* priority word */
};
static_assert(Word2::pack(Word2::mru(1536), Word2::priority(0xE005)) == 0x0600E005u);

struct Word3 : zvl::Reg<Word3, 0xC> {      /* bytes 12-15 (RW) */
    static constexpr Field port_index{16, 16}; /* input port index */
    static constexpr Field flags2{0, 16};  /* second flag word */
};
static_assert(Word3::pack(Word3::port_index(3), Word3::flags2(0x8000)) == 0x00038000u);

} // namespace zvi::l2iwt
#endif

#endif
