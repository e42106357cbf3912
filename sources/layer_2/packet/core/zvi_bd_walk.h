/*
 * The descriptor walk of the HDLC and Frame Relay channel deletes: a chain
 * of free-buffer-pool descriptors (16 bytes on virtual bus 15, the fields of
 * zvi::fbp in core/host_io/zvi_bd.h) that the firmware linked behind a
 * channel, given back to the FIFOs the descriptors came from.
 *
 *   main chain:   d0 -> d1 -> ... -> 0        (word 0: the next offset)
 *   a descriptor with bit 29 of word 8 heads a secondary chain that starts
 *   at its own offset +/- 16 x (bits 31-12 of word 12) (minus when bit 11 is
 *   set) and runs by word 0 to 0; its descriptors go back before it.
 *
 * Every descriptor goes back with bit 31 of word 8 (owned) cleared: to its
 * ZMM FIFO (the FIFO in bits 21-18 of its word 8, or the channel's FIFO),
 * or, where the caller asks for it, a descriptor marked multicast (bit 25)
 * to the multicast buffer release of the interworking multicast module.
 *
 * Invariants:
 *  1. The links are the chip's: the walk trusts none of them. Every offset
 *     it follows (each descriptor, each secondary-chain start) must name a
 *     descriptor of virtual bus 15's memory, a chain may hold no more
 *     descriptors than fit there, a chain that comes back to itself is a
 *     cycle, and no descriptor may be named by two chains (the main chain
 *     and a secondary one, or two secondary ones). A chain that fails any
 *     of these is refused with ZV_ERR_ZDRV
 *     before a single descriptor goes back, so no descriptor reaches a FIFO
 *     twice.
 *  2. A descriptor's next offset is read before it goes back (the put clears
 *     its link and the descriptor may be taken again at once).
 *  3. Every put and release the walk will make is checked first as the put
 *     and the release check it (a FIFO number of a descriptor's word 8 is the
 *     chip's too; ZVI_BdGiveBackSound): one they would refuse refuses the
 *     walk with that status before a single descriptor goes back. A put that
 *     still fails (a full FIFO) ends the walk with its status; what went
 *     back before it stays back, and the walk says where it stopped: the
 *     main descriptor not given back (the refused one, or the one whose
 *     secondary chain holds it) and where its secondary chain goes on. The
 *     caller writes that descriptor where the walk starts and keeps the
 *     rest (the channel's ZVI_channel_walk), so that the retry gives back
 *     only what is left, each descriptor once.
 */
#ifndef ZVI_BD_WALK_H
#define ZVI_BD_WALK_H

#ifndef __cplusplus
#error "layer_2/packet/core/zvi_bd_walk.h is C++ only"
#endif

#include <stdint.h>

#include "core/zvi_channel.h"
#include "core/zvi_result.h"
#include "zv_types.h"

namespace zvi::serial {

/* Virtual bus 15 as the walk sees it. */
struct BdBus {
    ZV_U32 chip = 0;
    ZV_U8 zmm = 0;      /* the ZMM of its bus */
    uintptr_t host = 0; /* host address of bus address 0 */
    ZV_U32 base = 0;    /* its memory: bus addresses base .. end - 1 */
    ZV_U32 end = 0;

    bool holds(ZV_U32 offset) const
    {
        return offset >= base && offset < end && end - offset >= 16 && (offset & 7u) == 0;
    }
    ZV_U32 capacity() const { return (end - base) / 16; }
    uintptr_t at(ZV_U32 offset) const { return host + offset; }
};

/* Virtual bus 15 of the chip. @return ZV_ERR_ZDRV without its memory */
Result<BdBus> bd_bus(const Site &site, ZV_U32 chip);

/* Where the descriptors go. */
struct BdWalk {
    bool own_fifo = false;  /* true: every descriptor to `fifo`; false: to the FIFO its word 8 names */
    ZV_U32 fifo = 0;
    bool multicast = false; /* true: descriptors marked multicast go to the multicast release */
};

/* Checks the chain from `first` (0: an empty chain, ZV_OK), then gives it
   back as the head comment says; with `kept`, the chain's last descriptor
   (with its secondary chain) stays and *kept gets its offset. With
   `stopped`: on the way in, when it names `first` (a retry of a walk a
   full FIFO stopped), the first descriptor's secondary chain is taken from
   where that walk stopped in it; on the way out {0, 0}, or where a put a
   full FIFO refused stopped this walk (invariant 3).
   @return ZV_ERR_ZDRV for a chain refused by invariant 1 (nothing given back)
   @return the status of a put or release invariant 3 finds refused
           (ZV_ERR_ZMM_FIFO_PUT for a FIFO never allocated; nothing given back)
   @return the first failing put's or release's status */
ZV_status bd_walk(const Site &site, const BdBus &bus, ZV_U32 first, const BdWalk &how, ZV_U32 *kept = nullptr,
                  ZVI_channel_walk *stopped = nullptr);

} // namespace zvi::serial

#endif
