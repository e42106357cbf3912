/*
 * Buffer descriptors and descriptor rings: what every host send and receive
 * path shares with the firmware.
 *
 * Frames pass between the host and the firmware through rings in chip memory:
 *
 *   indirect ring   16-byte descriptors (ZVI_bd), each naming a separate buffer;
 *                   a transmit ring (ZVI_host_ring) starts without buffers, a
 *                   receive ring (ZVI_host_rx_ring) with one buffer per
 *                   descriptor, refilled as frames are taken out
 *   direct ring     entries of 16, 64 or 96 bytes that hold the data themselves
 *                   (ZVI_direct_ring; AAL2 CPS)
 *   FBP chain       free-buffer-pool descriptors (ZVI_fbp_bd) on virtual bus
 *                   15, taken from and given back to ZMM FIFOs, which the
 *                   firmware chains for interworking and matrix buffers
 *
 * Ring life cycle (the channel creators of the protocol modules drive it):
 *
 *     ZVI_IndRingCreate / ZVI_DirectRingCreate --> in use --> ZVI_IndRingDelete /
 *                                                            ZVI_DirectRingDelete
 *
 * Invariants:
 *  1. A ring's descriptor (entry) block is one block of its descriptor pool;
 *     descriptor i links to descriptor i + 1, the last to the first.
 *  2. Ownership passes through bit 31 of a control word alone: the host writes
 *     a descriptor's buffer word before the control word that hands it over,
 *     and tests bit 31 before it takes a descriptor back.
 *  3. Every rewrite of a control word by the host keeps bit 29 (the ring flag
 *     the creator chose).
 *  4. A transmit ring's outstanding descriptors are the size - free ones from
 *     the recovery index on; each holds, until recovered, a buffer whose pool
 *     and displacement its shadow keeps.
 *  5. Every descriptor of a receive ring holds a buffer of the ring's buffer
 *     pool; the buffer exchange takes every fresh buffer it needs before it
 *     hands out any, so a failed exchange changes nothing.
 *  6. A failed create gives back every block and buffer it took.
 *  7. Everything here runs under the registry lock its caller holds.
 *
 * Pointers handed to the application (segment data of received and recovered
 * frames) are application-view host addresses (pool host offset + bus
 * address), so ZV_PoolFree takes them and a sender converts them back as they
 * stand; descriptors are read and written through the pools' driver view.
 */
#ifndef ZVI_BD_H
#define ZVI_BD_H

#include <stdint.h>

#include "core/memory/zvi_memory.h"
#include "core/zvi_pool.h"
#include "zdrv_data_unit.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_BD_BYTES 16u          /* one indirect descriptor; also the descriptor stride */
#define ZVI_RING_RX 0u            /* kind of ZVI_IndRingCreate / ZVI_DirectRingCreate */
#define ZVI_RING_TX 1u            /* (any nonzero kind is a transmit ring) */
#define ZVI_BDD_CPS_HEADER 11u    /* AAL2 CPS: bytes of a direct entry before the data */
#define ZVI_BDD_CPS_MAX 64u       /* AAL2 CPS: the most payload bytes its 6-bit length field can say */

/* Control-word bits of an indirect descriptor and a direct entry. */
#define ZVI_BD_READY 0x80000000u      /* bit 31: owned by the chip (transmit) / filled by it (receive) */
#define ZVI_BD_INTERRUPT 0x40000000u  /* bit 30: interrupt request */
#define ZVI_BD_RING_FLAG 0x20000000u  /* bit 29: the creator's per-ring flag, kept by every rewrite */
#define ZVI_BD_LAST 0x10000000u       /* bit 28: last descriptor of a frame */
#define ZVI_BD_FIRST 0x08000000u      /* bit 27: first descriptor of a frame */
#define ZVI_BD_FRAME_FLAG 0x04000000u /* bit 26: frame flag (AAL0 OAM cells sent as frames) */
#define ZVI_BD_LENGTH 0x0000FFFFu     /* bits 15-0: bytes */

/* The control and protocol words of one descriptor, copied to the host. */
typedef struct ZVI_bd_pair {
    ZV_U32 control;
    ZV_U32 protocol;
} ZVI_bd_pair;

/* What a transmit descriptor last carried, so recovery can rebuild the segment. */
typedef struct ZVI_bd_shadow {
    ZV_handle pool;       /* the segment's buffer pool */
    ZV_S32 displacement;  /* the segment's displacement: buffer start = buffer word - displacement */
    ZV_U32 buffer;        /* the buffer word the send wrote */
} ZVI_bd_shadow;

/* Host record of an indirect transmit ring. */
typedef struct ZVI_host_ring {
    uintptr_t descriptors;       /* driver-view host address of descriptor 0 */
    ZVI_npool *descriptor_pool;  /* the pool the descriptor block came from */
    ZV_U32 last_control;         /* the control word at which the last recovery stopped */
    ZV_U16 put;                  /* next descriptor to fill */
    ZV_U16 recovery;             /* oldest descriptor not yet handed back by recovery */
    ZV_U16 size;                 /* descriptors */
    ZV_U16 free;                 /* descriptors neither filled nor awaiting recovery */
    ZV_U8 protocol;              /* the creator's byte (AAL2: the CID) */
    ZVI_bd_shadow *shadows;      /* one per descriptor, in the same allocation, behind the record */
    ZV_handle pool_seen;         /* the segment pool a send or recovery on the ring last looked up (0: none) */
    ZVI_npool *pool_slot;        /* its live slot: a pool lives from its creation to the release */
} ZVI_host_ring;

/* Host record of an indirect receive ring. */
typedef struct ZVI_host_rx_ring {
    uintptr_t descriptors;       /* driver-view host address of descriptor 0 */
    ZV_U16 next;                 /* next descriptor the receive side examines */
    ZV_U16 size;                 /* descriptors */
    ZV_U16 marker;               /* 1 from creation on */
    ZVI_npool *descriptor_pool;  /* the pool the descriptor block came from */
    ZVI_npool *buffer_pool;      /* refills the descriptors */
    ZV_handle buffer_pool_handle; /* given to the segments of received frames */
    ZV_U16 buffer_size;          /* bytes every full buffer of a frame carries */
    ZV_U16 frame_start;          /* first descriptor of the frame being assembled */
    ZV_U8 state;                 /* state of the frame assembly (0 at creation) */
} ZVI_host_rx_ring;

/* The ring record of an indirect ring, by its kind. */
typedef union ZVI_ind_ring {
    ZVI_host_ring *tx;
    ZVI_host_rx_ring *rx;
} ZVI_ind_ring;

/* Host record of a direct ring. The transmit form uses put, recovery, free
   and protocol; the receive form next, word and second_pool. */
typedef struct ZVI_direct_ring {
    uintptr_t entries;           /* driver-view host address of entry 0 */
    ZV_U16 put;                  /* transmit: next entry to fill */
    ZV_U16 recovery;             /* transmit: oldest entry not yet recovered */
    ZV_U16 next;                 /* receive: next entry to examine */
    ZV_U16 size;                 /* entries */
    ZV_U16 free;                 /* transmit: entries neither filled nor awaiting recovery */
    ZV_U8 protocol;              /* transmit: the CID, written by the sender before each send */
    ZV_U32 word;                 /* receive: the creator's word */
    ZVI_npool *entry_pool;       /* the pool the entry block came from; its entry size is the stride */
    ZVI_npool *second_pool;      /* receive: the creator's second pool (copies out of the ring) */
} ZVI_direct_ring;

/* ---- per-protocol descriptor hooks ----------------------------------------------
   A hook changes only what it is handed. Each returns ZV_OK, or an error that
   ends the send or receive it serves. */

/* Frame-mode send: adjusts the first and last descriptor's words before the
   sender writes them (one pair, passed twice, for a one-descriptor frame). */
typedef ZV_status (*ZVI_tx_bd_adjust)(ZVI_bd_pair *first, ZVI_bd_pair *last, ZV_data_unit *du, ZVI_host_ring *ring);
/* Direct-ring send: writes the entry's header and copies the segment's data
   (segment data + displacement, size bytes) into the entry. */
typedef ZV_status (*ZVI_tx_bdd_adjust)(uintptr_t entry, ZV_data_unit *du, ZV_data_segment *segment,
                                       ZVI_direct_ring *ring);
/* Frame receive: the last descriptor's words as the chip wrote them; adds
   protocol bits to the unit's status, may fill unit and segment info words. */
typedef ZV_status (*ZVI_rx_bd_report)(const ZVI_bd_pair *last, ZV_data_unit *du);
/* Direct-ring receive: fills the segment's size and info from the entry's
   header and copies the data out; the segment's size on the way in is the
   most it may copy (what both the entry's payload and the buffer hold). */
typedef ZV_status (*ZVI_rx_bdd_report)(uintptr_t entry, ZV_data_segment *segment);

/* A module's hooks, by data-unit type (its row's bd_hooks); NULL slots are
   types it does not serve. */
typedef struct ZVI_bd_hooks {
    ZVI_tx_bd_adjust tx_bd_adjust[ZV_DATA_TYPES];
    ZVI_tx_bdd_adjust tx_bdd_adjust[ZV_DATA_TYPES];
    ZVI_rx_bd_report rx_bd_report[ZV_DATA_TYPES];
    ZVI_rx_bdd_report rx_bdd_report[ZV_DATA_TYPES];
} ZVI_bd_hooks;

/* ---- indirect and direct rings -------------------------------------------------- */

/* Builds an indirect ring of the descriptor pool's entries-per-ring
   descriptors. kind ZVI_RING_RX: a receive ring, one buffer of buffer_pool per
   descriptor; any other kind: a transmit ring without buffers (buffer_pool and
   buffer_pool_handle unused). Every descriptor gets the control and protocol
   words given; a receive ring adds bit 30 on descriptor i when interval N is
   nonzero and i mod N is 0, and on the last descriptor when N >= the size.
   *ring_out gets the record (ring_out->tx or ->rx), *block_out the bus address
   of descriptor 0.
   @return ZV_ERR_CONFIG when the pool offers 0 descriptors per ring, or
           blocks too small for them
   @return ZV_ERR_NO_FREE_RING when the descriptor pool is empty
   @return ZV_ERR_NO_FREE_BUFFER when the buffer pool runs dry
   @return ZV_ERR_MEMORY_ALLOCATION when host memory runs out
   @return ZV_ERR_NULL_PTR for a missing out argument or pool
   On failure nothing is kept: the block and every buffer taken go back. */
ZV_status ZVI_IndRingCreate(ZVI_ind_ring *ring_out, ZV_U16 kind, ZVI_npool *descriptor_pool, ZVI_npool *buffer_pool,
                            ZV_handle buffer_pool_handle, ZV_U32 control, ZV_U32 protocol, ZV_U32 interval,
                            ZV_U32 *block_out);

/* Gives back the buffers a ring still holds (transmit: the outstanding ones
   from the recovery index, up to the first without a buffer, each to the pool
   its shadow names at buffer word - displacement; receive: every
   descriptor's), then the descriptor block and the record, and clears the
   reference. kind as at creation. ZV_OK; a NULL reference changes nothing. */
ZV_status ZVI_IndRingDelete(ZVI_ind_ring *ring_ref, ZV_U16 kind);

/* Builds a direct ring of the entry pool's entries-per-ring entries, one
   entry-size stride apart; every entry gets control | bit 30 (whatever the
   interval), the rest of each entry is left as it is. word and second_pool
   are kept by the receive form (kind ZVI_RING_RX) only.
   @return ZV_ERR_ZDRV when the pool offers 0 entries per ring or blocks too
           small for them
   @return ZV_ERR_POOL when the entry pool is empty
   @return ZV_ERR_MEMORY_ALLOCATION when host memory runs out (the entry block
           goes back)
   @return ZV_ERR_NULL_PTR for a missing out argument or pool */
ZV_status ZVI_DirectRingCreate(ZVI_direct_ring **ring_out, ZV_U16 kind, ZVI_npool *entry_pool, ZV_U32 word,
                               ZVI_npool *second_pool, ZV_U32 control, ZV_U32 interval, ZV_U32 *block_out);

/* Gives the entry block back to the ring's entry pool, frees the record and
   clears the reference. ZV_OK; a NULL reference changes nothing. */
ZV_status ZVI_DirectRingDelete(ZVI_direct_ring **ring_ref, ZV_U16 kind);

/* Takes the received frame on descriptors first..last (wrapping at the ring
   size) out of a receive ring into the data unit's segments, one per
   descriptor, and refills the descriptors with fresh buffers (handed back to
   the chip with their control words reduced to bit 29). Full buffers carry
   the ring's buffer size; the last segment the rest of the frame length L
   (bits 15-0 of the last control word). The unit gets used = the
   descriptors, size = L, status = bits 31-16 of the last control word;
   then the type's receive hook runs and its answer is returned.
   @return ZV_ERR_ZDRV (nothing changed) for an index outside the ring or
           fewer fresh buffers in the pool than descriptors
   @return ZV_ERR_HST_DESCR_TOO_SMALL (nothing changed) when the unit's chain
           has fewer segments than the frame has descriptors
   @return the status value ZV_ERR_HST_DU_NO_END, without a report, when L
           cannot be the length of a frame of that many full buffers
           (L <= (n - 2) x size or L > n x size): the descriptors go back to
           the chip with their buffers, and the caller drops the frame
   @return the receive hook's answer */
ZV_status ZVI_BdSwapBuffers(ZVI_host_rx_ring *rx_ring, ZV_U32 first, ZV_U32 last, ZV_data_unit *du);

/* ---- free-buffer-pool descriptors (virtual bus 15) --------------------------------
   A descriptor's offset is its bus address on the bus of virtual bus 15; its
   host address is that offset + the virtual bus's host offset (`base`). The
   helpers pass the ZMM FIFO's status on unchanged and raise nothing of their own. */

/* address +/- 16 x bits 31-12 of the descriptor's word +12 (minus when bit 11 is set). */
uintptr_t ZVI_CalculateSecondBdAddress(uintptr_t bd, uintptr_t address);
/* The same from the word given. */
uintptr_t ZVI_CalculateSecondBdAddressFromDataInfo(ZV_U32 ignored, uintptr_t address, ZV_U32 data_info);
/* The paired descriptor's offset (its host address - base): stored and returned. */
ZV_U32 ZVI_MatrixChainingNextBd(uintptr_t bd, ZV_U32 *offset_out, uintptr_t base);
/* matrix 1: the paired descriptor's offset; else the descriptor's link word.
   Stored and returned. */
ZV_U32 ZVI_TakeNextBdAddress(uintptr_t bd, ZV_U32 matrix, ZV_U32 *offset_out, uintptr_t base);

/* Clears bits 31 (busy) and 18 of word +8 and puts the descriptor back on
   the ZMM FIFO that bits 21-18 named before. The FIFO's status. */
ZV_status ZVI_ReleaseFirstBd(ZV_U32 chip, uintptr_t bd, ZV_U32 bd_offset, const ZVI_memory_map *memory);

/* Gives back the buffer chain that hangs off a matrix first descriptor: from
   its paired descriptor on, each descriptor's busy bit cleared, then released
   through the multicast buffer release (bit 25) or put on its ZMM FIFO; the
   walk follows link words and ends after the descriptor with bit 28, or at
   offset 0. A chain that does not end so inside mapped chip memory (a cycle,
   a stray link, a link off the free-buffer memory) is refused with
   ZV_ERR_ZDRV before anything is given back. So is a multicast copy whose
   shared buffer the release would refuse, or a copy with no module to
   release it; a descriptor (or a last copy's shared element) naming a FIFO
   no put would take refuses the chain with that put's status
   (ZV_ERR_ZMM_FIFO_PUT for a FIFO never allocated), also before anything
   goes back (ZVI_BdMatrixCopiesSound). A put or release that still fails
   (a full FIFO) ends the walk with its status. */
ZV_status ZVI_BdFreeMatrixBufferChain(ZV_U32 chip, uintptr_t first_bd, ZV_U32 bd_offset, uintptr_t base);
/* The same chain, read only: ZV_ERR_ZDRV (raised) when it does not end, or
   when a multicast copy in it names a shared buffer (or, for the last copy,
   an element) outside its memory, or no module releases copies; the put's
   status (ZVI_ZmmFifoPutCheck) when a descriptor, or a last copy's element,
   names a FIFO no put would take. A walk that gives the chain back among
   other descriptors checks it before it gives any back. */
ZV_status ZVI_BdMatrixCopiesSound(ZV_U32 chip, uintptr_t first_bd, ZV_U32 bd_offset, uintptr_t base);

/* Whether the descriptor at bd (bus offset `offset` of virtual bus 15) can
   be given back as a chain walk gives it: its put to `fifo` (the number its
   word +8 names, bits 21-18, or the walk's own) would pass the put's
   checks, and when `released` is 1 (it
   goes through the multicast release) a module releases copies, its shared
   buffer lies in memory (ZVI_BdSharedBuffer) and, for the last copy, the
   shared element's put to the FIFO its header names would pass too (the
   last as the counter stands: a walk that may give back other copies of
   the same buffer first asks zvi::fbp::give_back_sound). Read only: a walk
   asks it for every descriptor before it gives the first back.
   @return ZV_OK
   @return the put's status (ZVI_ZmmFifoPutCheck; ZV_ERR_ZMM_FIFO_PUT for a
           FIFO never allocated)
   @return ZV_ERR_ZDRV for a copy no module releases, or a shared buffer or
           element outside its memory */
ZV_status ZVI_BdGiveBackSound(ZV_U32 chip, uintptr_t bd, ZV_U32 offset, ZV_U32 fifo, ZV_U32 released);

/* Whether a bus offset read back from chip memory names `bytes` bytes of
   virtual bus 15's memory: non-zero, its low two bits clear, offset ..
   offset + bytes - 1 inside the bus's bank. False for a chip without that
   bank. A descriptor takes ZVI_BD_BYTES. */
#define ZVI_BD_BYTES 16u
bool ZVI_FbpAreaHolds(ZV_U32 chip, ZV_U32 offset, ZV_U32 bytes);

/* Puts the descriptor at bd_offset back on its ZMM FIFO; *link_out (may be
   NULL) gets its link word, 0 when the put fails. The FIFO's status;
   ZV_ERR_ZDRV (nothing touched) for an offset that names no descriptor there
   (ZVI_FbpAreaHolds). */
ZV_status ZVI_BdFreeToFbp(ZV_U32 chip, ZV_U32 bd_offset, ZV_U32 *link_out);

/* Takes one descriptor from ZMM FIFO `fifo` (group get when group is 1):
   *offset_out its offset, *bd_out its host address (both untouched on
   failure). With initialise: words +0 and +12 cleared, bits 7-0 of +4
   cleared, word +8 = bus << 16 | its old FIFO number (bits 21-18).
   The FIFO's status. */
ZV_status ZVI_BdAllocateFromFbp(ZV_U32 chip, ZV_U32 fifo, ZV_U32 bus, ZV_U32 group, ZV_U32 initialise,
                                ZV_U32 *offset_out, uintptr_t *bd_out);

/* Writes an interworking descriptor: +0 word0, +4 word1, +8 = (*word2_io with
   bits 21-16 cleared, or 0) | fifo << 18 | bus << 16, and on chips with
   capability 84 bits 23-22 = the inverse of value's low two bits; +12 =
   *word3_io (or 0). The final +8 and +12 go back through the non-null pointers. */
void ZVI_BdIwInit(ZV_U32 chip, uintptr_t bd, ZV_U32 word0, ZV_U32 word1, ZV_U32 *word2_io, ZV_U32 *word3_io,
                  ZV_U32 value, ZV_U32 bus, ZV_U32 fifo);

/* A layer-2 protocol number as a channel type; 0xFFFF for 6 and 12 up. */
ZV_U32 ZVI_ReverseL2ProtConvert(ZV_U32 protocol);

#ifdef __cplusplus
}

#include <atomic>
#include <unordered_map>
#include <unordered_set>

#include "zvl_reg.h"

/* ---- chip formats ------------------------------------------------------------------ */

namespace zvi::bd {

/* Indirect descriptor (ZVI_bd), 16 bytes; a direct entry begins with the same two words. */
struct Link : zvl::Reg<Link, 0x0> {};         /* bus address of the next descriptor (the last: the first) */
struct Control : zvl::Reg<Control, 0x4> {     /* control word (host and chip) */
    static constexpr Field ready{31, 1};      /* transmit: handed to the chip; receive: filled by it */
    static constexpr Field interrupt{30, 1};  /* interrupt request */
    static constexpr Field ring_flag{29, 1};  /* the creator's per-ring flag, kept by every rewrite */
    static constexpr Field last{28, 1};       /* last descriptor of a frame */
    static constexpr Field first{27, 1};      /* receive: first descriptor of a frame */
    static constexpr Field frame_flag{26, 1}; /* transmit: AAL0 OAM cell sent as a frame */
    static constexpr Field flags{16, 10};     /* transmit: from the unit's control; receive: reported in its status */
    static constexpr Field length{0, 16};     /* transmit: bytes of this buffer; receive, last: the frame's length */
};
static_assert(Control::pack(Control::ready(1), Control::ring_flag(1), Control::last(1), Control::length(6)) ==
              (ZVI_BD_READY | ZVI_BD_RING_FLAG | ZVI_BD_LAST | 6u));
struct Protocol : zvl::Reg<Protocol, 0x8> {}; /* the creator's word, then the protocol hooks' */
struct Buffer : zvl::Reg<Buffer, 0xC> {};     /* bus address of the data; 0: no buffer */

/* Between the words of a descriptor and the control word that hands it over
   (invariant 2): neither the compiler nor the processor may let the chip see
   the control word first. */
inline void handover_fence() { std::atomic_thread_fence(std::memory_order_release); }

} // namespace zvi::bd

namespace zvi::fbp {

/* Free-buffer-pool descriptor (ZVI_fbp_bd), 16 bytes on virtual bus 15. */
struct Link : zvl::Reg<Link, 0x0> {};        /* offset of the next descriptor of a chain, 0: none */
struct Buffer : zvl::Reg<Buffer, 0x4> {      /* the buffer's address on the bus of Info::bus */
    static constexpr Field low{0, 8};        /* cleared when taken with initialisation */
};
struct Info : zvl::Reg<Info, 0x8> {
    static constexpr Field busy{31, 1};         /* in use; IW host channel: a frame waits for the host */
    static constexpr Field matrix_first{29, 1}; /* the frame continues at the paired descriptor */
    static constexpr Field last{28, 1};         /* last descriptor of a chain */
    static constexpr Field timestamp{27, 1};    /* time-stamp frame (IW host channel) */
    static constexpr Field multicast{25, 1};    /* freed through the multicast buffer release */
    static constexpr Field inverse{22, 2};      /* with capability 84: inverse of a caller value's low bits */
    static constexpr Field fifo{18, 4};         /* ZMM FIFO of the owning pool */
    static constexpr Field bus{16, 2};          /* bus of the buffer */
    static constexpr Field length{0, 16};       /* bytes of data in the buffer */
};
static_assert(Info::pack(Info::fifo(0xA), Info::bus(2)) == 0x002A0000u);
struct Pair : zvl::Reg<Pair, 0xC> {          /* matrix pairing; other IW host descriptors: the flags word */
    static constexpr Field distance{12, 20};    /* to the paired descriptor, in 16-byte units */
    static constexpr Field below{11, 1};        /* 1: the paired descriptor lies below */
    static constexpr Field first_length{0, 11}; /* matrix first descriptor: bytes of the first segment */
};
static_assert(Pair::pack(Pair::distance(3), Pair::below(1)) == 0x3800u);

/* Whether a chain walk meets a descriptor twice: the chain's offsets are
   words the chip wrote, and a corrupted link can name a descriptor of the
   same chain again. Taking such a chain would refill one descriptor twice
   (a fresh buffer handed out as received data) and give it back twice. The
   walk's own first descriptor and the anchor are looked for at every step;
   past the first, a walk that follows link words goes on the same way from
   a descriptor met again, so any other repeat is a cycle, found by Brent's
   method (a saved offset compared with each step, moved on at each power of
   two) within about twice the chain's length, though not always at the
   first repeat: a walk that gives descriptors back as it goes is checked by
   a read-only pass first. No memory, a few comparisons per step. */
class RepeatWatch {
public:
    /* `anchor`: the descriptor the host holds (0: none); `first`: the walk's first. */
    RepeatWatch(ZV_U32 anchor, ZV_U32 first) : anchor_(anchor), first_(first) {}
    /* The next offset of the walk (after its first); true when met before. */
    bool repeats(ZV_U32 offset)
    {
        if (offset == anchor_ || offset == first_ || offset == saved_)
            return true;
        if (++steps_ == span_) {
            saved_ = offset;
            span_ *= 2;
            steps_ = 0;
        }
        return false;
    }

private:
    ZV_U32 anchor_, first_;
    ZV_U32 saved_ = 0;
    ZV_U32 span_ = 1, steps_ = 0;
};

/* What a give-back walk has met so far in its read-only pass: the
   descriptors it will give back, and its multicast copies by shared buffer.
   A walk may give back several chains (its queues, their secondary or
   matrix chains), each checked to end without a cycle; a descriptor that
   two of them name would still go back twice, so the walk meets each only
   once. Each copy's release counts one more on its header's counter, and
   the release that makes the counter's halves equal gives the shared
   element back. When one walk gives back several copies of one shared
   buffer, the copy whose release will be the last is therefore not the one
   the counter names as it stands, but the one it names once the copies met
   before are counted: a walk keeps one tracker over everything it gives
   back and checks each descriptor with it. */
class WalkMet {
public:
    /* Counts the descriptor at `offset` that the walk will give back.
       @return ZV_ERR_ZDRV (raised) when the walk met it before
       @return ZV_ERR_MEMORY_ALLOCATION (raised) when the host cannot hold
               one more */
    ZV_status meet_bd(ZV_U32 offset);
    /* Counts the copy of the shared buffer at host address `header` that the
       walk meets now; *earlier gets the copies of it met before.
       @return ZV_ERR_MEMORY_ALLOCATION (raised) when the host cannot hold one
               more buffer */
    ZV_status meet(uintptr_t header, ZV_U32 *earlier);

private:
    std::unordered_set<ZV_U32> bds_;
    std::unordered_map<uintptr_t, ZV_U32> copies_; /* header -> copies met */
};

/* ZVI_BdGiveBackSound for a descriptor of a walk that gives other
   descriptors back before it: the descriptor is counted in `met` (one the
   walk met before refuses it, ZV_ERR_ZDRV), a copy (`released` 1) too, and
   its shared element's put is checked when, after the copies of its buffer
   met earlier in the walk, its release will be the last. The same
   statuses, and ZV_ERR_MEMORY_ALLOCATION from the tracker. */
ZV_status give_back_sound(ZV_U32 chip, uintptr_t bd, ZV_U32 offset, ZV_U32 fifo, ZV_U32 released, WalkMet &met);

/* ZVI_BdMatrixCopiesSound for a matrix chain that one walk gives back among
   other descriptors: its copies are counted in `met` with the walk's. With
   `from`, the chain's rest from that descriptor on (0: from the pair). */
ZV_status matrix_copies_sound(ZV_U32 chip, uintptr_t first_bd, ZV_U32 bd_offset, uintptr_t base, WalkMet &met,
                              ZV_U32 from = 0);

/* ZVI_BdFreeMatrixBufferChain from descriptor `from` of the chain on (0:
   from the pair: the whole chain), for a walk a full FIFO interrupted in
   the chain before: *stopped (when given) gets 0, or the chain's
   descriptor a put or release still refused (it and those after it were
   not given back; its link is as it was). */
ZV_status free_matrix_chain(ZV_U32 chip, uintptr_t first_bd, ZV_U32 bd_offset, uintptr_t base, ZV_U32 from,
                            ZV_U32 *stopped);

} // namespace zvi::fbp

/* ---- hook tables -------------------------------------------------------------------- */

namespace zvi {

/* One of the four hook tables, read like an array by data-unit type:
       if (auto hook = ZVI_RxBdReport[du->type]) status = hook(&pair, du);
   Slot t is the first hook of type t among the module rows' bd_hooks, in row
   order; NULL for a type no row serves or beyond the 13 types. */
template <typename Fn, Fn (ZVI_bd_hooks::*Table)[ZV_DATA_TYPES]> struct BdHookTable {
    Fn operator[](ZV_U32 type) const;
};

} // namespace zvi

extern const zvi::BdHookTable<ZVI_tx_bd_adjust, &ZVI_bd_hooks::tx_bd_adjust> ZVI_TxBdAdjust;
extern const zvi::BdHookTable<ZVI_tx_bdd_adjust, &ZVI_bd_hooks::tx_bdd_adjust> ZVI_TxBddAdjust;
extern const zvi::BdHookTable<ZVI_rx_bd_report, &ZVI_bd_hooks::rx_bd_report> ZVI_RxBdReport;
extern const zvi::BdHookTable<ZVI_rx_bdd_report, &ZVI_bd_hooks::rx_bdd_report> ZVI_RxBddReport;

#endif

#endif
