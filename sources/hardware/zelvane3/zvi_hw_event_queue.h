/*
 * Event queues and the interrupt controller.
 *
 * The firmware reports events through up to four rings per chip: rings of
 * 8-byte entries in chip memory on virtual bus 4, written by the chip at the
 * IQ current register of the ZMM of that bus and consumed by the host (the
 * event service, core/events). The interrupt controller says which queue has
 * entries to serve and which one overran.
 *
 *   no records --ZVI_SysEventQueueInit--> records (mode from the table)
 *              --ZVI_EventQueueCommit---> rings built, ZMM IQ registers and
 *                                         the interrupt mode register programmed
 *              --ZVI_EventQueueRelease--> no records (driver release)
 *
 * Files: zvi_hw_int.cpp (queues), zvi_hw_interrupt.cpp (interrupt
 * controller), zvi_hw_event_queue.cpp (the bus-error report).
 *
 * Invariants:
 *  1. A built queue's start, last and current are bus addresses of entries of
 *     its ring (start + 8 k, k below the ring's entry count); the consumers
 *     keep current so.
 *  2. A consumer takes an entry only while its valid bit is set, and frees it
 *     by rewriting word 0 with only the interrupt mark kept.
 *  3. The overrun recovery runs in signal context: it allocates nothing, takes
 *     no lock, and reads at most one lap of the ring, whatever the chip's
 *     write position says.
 *  4. The interrupt-controller readers answer 0 (no bits) when the chip has
 *     no register window; they report nothing, as they run in signal context.
 */
#ifndef ZVI_HW_EVENT_QUEUE_H
#define ZVI_HW_EVENT_QUEUE_H

#include <stdint.h>

#include "zdrv_event_queue.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_EVENT_QUEUES ZV_EVENT_QUEUES
#define ZVI_EVENT_QUEUE_VBUS 4u        /* the virtual bus of the rings */
#define ZVI_EVENT_QUEUE_ENTRY_SIZE 8u

/* Queue modes. */
#define ZVI_EVENT_QUEUE_MODE_INTERRUPT 1u /* interrupt marks every `rate` entries */
#define ZVI_EVENT_QUEUE_MODE_POLLED 2u    /* no marks */
#define ZVI_EVENT_QUEUE_MODE_RESERVED 3u  /* not built: the board support's (SED mode) */

/* Word 0 of an entry: zvi::event_queue::Word0::valid and ::mark. */
#define ZVI_EVENT_ENTRY_VALID 0x80000000u
#define ZVI_EVENT_ENTRY_MARK 0x40000000u

/* One ring entry as the chip writes it (chip memory, big-endian words; the
   fields are zvi::event_queue::Word0 and Word1). */
typedef struct ZVI_event_queue_entry {
    ZV_U32 word0;
    ZV_U32 word1;
} ZVI_event_queue_entry;

/* The host record of one queue; a chip has four, queue 0 first (resource
   entry 56, zvi::slot::InterruptQueue). Addresses are bus addresses of
   virtual bus 4. */
typedef struct ZVI_event_queue {
    ZV_U32 start;         /* entry 0 */
    ZV_U32 last;          /* the last entry */
    ZV_U32 current;       /* the next entry the host looks at */
    ZV_U32 mode;          /* ZVI_EVENT_QUEUE_MODE_* */
    ZV_U32 overrun_count; /* advanced by the overrun report */
    ZV_U32 resync;        /* 0; nothing sets it */
    ZV_U16 entries;       /* from the configuration row */
    ZV_U16 rate;
} ZVI_event_queue;

/* ---- queues (zvi_hw_int) --------------------------------------------------- */

/* Creates the chip's four queue records from the application's table (system
   init, only when the context names a table). Records created before for the
   chip are given back first.
   @return ZV_ERR_NULL_PTR for a null table
   @return ZV_ERR_RESOURCE_ALLOCATION when host memory runs out
   @return ZV_ERR_ZELVANE for a chip beyond the chip count */
ZV_status ZVI_SysEventQueueInit(ZV_U32 chip, const ZV_int_queue_table *table);

/* Builds the rings and programs the ZMM of virtual bus 4 (system commit).
   On chip 0 in SED mode queue 3 is left to the board support (mode 3).
   @return ZV_ERR_ZDRV for a chip without a registry
   @return ZV_ERR_INT_QUEUE_NOT_INITIALIZED without queue records
   @return ZV_ERR_INT_QUEUE_INVALID_VBANK when virtual bus 4 has no bank
   @return ZV_ERR_BAD_BUS_NUMBER when virtual bus 4 lies on a bus without a
           ZMM (nothing allocated or written)
   @return the register window's failure (ZV_ERR_RIF_BUS_UNINITIALIZED)
   @return ZV_ERR_CONFIG when the board support gives no bus for its queue
   @return ZV_ERR_INT_QUEUE_ALLOCATION when a ring cannot be allocated (the
           queues built before keep their rings) */
ZV_status ZVI_EventQueueCommit(ZV_U32 chip);

/* Validates the queue records and virtual bus 4; prints nothing.
   @return ZV_ERR_INT_QUEUE_NOT_INITIALIZED / ZV_ERR_INT_QUEUE_INVALID_VBANK */
ZV_status ZVI_EventQueueDump(ZV_U32 chip);

/* Gives back the chip's queue records (driver release). */
void ZVI_EventQueueRelease(ZV_U32 chip);

/* Recovers queue q after an overrun: with overrun delivery off, takes and
   dispatches (mode 1) every valid entry after the chip's write position, in
   ring order, then clears the overrun and turns delivery on again, takes the
   entry at the write position when valid, and sets record->current to the
   chip's write position. Returns the new current (0 and nothing done when
   virtual bus 4 has no bank). A write position outside the ring makes it walk
   the whole ring once from start and keep the current it had. A dispatch
   whose callback released the driver ends it at once: nothing more is
   dispatched, cleared, turned on or written, and it returns 0. */
ZV_U32 ZVI_HwInterruptQueueTreatOverrun(ZV_U32 chip, ZV_U32 q, ZVI_event_queue *record);

/* ---- interrupt controller (zvi_hw_interrupt) ------------------------------- */

/* The controller's words, and the masks of the fields the event service reads
   (declared in zvi_hw_interrupt). */
#define ZVI_INTC_WORDS 24u
#define ZVI_INTC_SERVICE_MASK 0xF00000u /* word 1: service requests, queue q at bit 20 + q */
#define ZVI_INTC_OVERRUN_MASK 0x3C000u  /* word 1: overruns, queue q at bit 14 + q */
#define ZVI_INTC_SYSTEM_MASK 0x3FFFFu   /* word 0: system events */

/* Pending service bits (no acknowledgement); 0 on failure. */
ZV_U32 ZVI_HwInterruptQueueEventGet(ZV_U32 chip);
/* Pending overrun bits (no acknowledgement); 0 on failure. */
ZV_U32 ZVI_HwInterruptQueueOverrunGet(ZV_U32 chip);
/* Reads word 1 and, when not 0, writes it back (acknowledges). */
void ZVI_HwInterruptQueueEventsGet(ZV_U32 chip, ZV_U32 *overrun, ZV_U32 *service);
/* events = word 0's system events, pending = events != 0; no acknowledgement. */
void ZVI_HwInterruptSystemEventsGet(ZV_U32 chip, ZV_U32 *pending, ZV_U32 *events);
ZV_U32 ZVI_HwInterruptQueueAllServiceMask(void);
ZV_U32 ZVI_HwInterruptQueueAllOverrunMask(void);
ZV_U32 ZVI_HwInterruptQueueHostGet(void);        /* 0x100000: queue 0's service bit */
ZV_U32 ZVI_HwInterruptQueueOverrunHostGet(void); /* 0x4000: queue 0's overrun bit */
ZV_U32 ZVI_HwInterruptBusErrorMask(void);        /* 31 */
ZV_U32 ZVI_HwInterruptQueueBusCheck(ZV_U32 bus_a, ZV_U32 bus_b); /* 1: every bus qualifies */
/* Sets queue q's field of the mode register to bus.
   @return ZV_ERR_ZDRV for q above 3
   @return the register window's failure */
ZV_status ZVI_HwInterruptQueueBusWrite(ZV_U32 chip, ZV_U32 q, ZV_U32 bus);
/* Prints the 24 registers. */
void ZVI_HwInterruptDisplay(ZV_U32 level, ZV_U32 chip);

/* ---- bus error (zvi_hw_event_queue) ---------------------------------------- */

/* The bus-error handler (interrupt kind 8), chip and cause as the platform
   passes them: prints the report of the chip utility library's monitors and
   turns the bus-error interrupt off. */
void ZVI_ReportEventBusError(ZV_U32 chip, ZV_U32 cause);

#ifdef __cplusplus
}

#include <atomic>

#include "zvl_access.h"

namespace zvi::event_queue {

/* ---- a ring entry, in chip memory ----------------------------------------------- */

struct Word0 : zvl::Reg<Word0, 0x0> { /* (RW: written by the chip, then by a consumer that takes it) */
    static constexpr Field data{0, 24};        /* class-specific data */
    static constexpr Field event_class{24, 6}; /* what the dispatcher acts on */
    static constexpr Field mark{30, 1};        /* interrupt mark: set at layout, kept by consumers */
    static constexpr Field valid{31, 1};       /* set by the chip when it writes the entry */
};
static_assert(Word0::pack(Word0::valid(1), Word0::mark(1)) == (ZVI_EVENT_ENTRY_VALID | ZVI_EVENT_ENTRY_MARK));

struct Word1 : zvl::Reg<Word1, 0x4> {}; /* class-specific data (RW: cleared at layout) */

/* The entry fields by the names the event dispatch reads them. */
inline constexpr const zvl::Bits<Word0> &kValid = Word0::valid;
inline constexpr const zvl::Bits<Word0> &kMark = Word0::mark;
inline constexpr const zvl::Bits<Word0> &kClass = Word0::event_class;

/* Word 0 of an entry that a consumer has taken: only the mark is kept. */
constexpr ZV_U32 taken(ZV_U32 word0) { return Word0::pack(Word0::mark(Word0::mark.get(word0))); }

static_assert(sizeof(ZVI_event_queue_entry) == ZVI_EVENT_QUEUE_ENTRY_SIZE && Word1::offset == 4);
static_assert(sizeof(ZV_int_queue_table) == 16 && alignof(ZV_int_queue_table) == 2);
static_assert(taken(0xC5001234u) == ZVI_EVENT_ENTRY_MARK && taken(0x85001234u) == 0);

/* Takes the entry at host address `entry` when its valid bit is set: reads
   both words, frees the entry (word 0 = its mark) and answers true; the words
   are those read, valid bit included. The chip writes entries concurrently,
   so word 0 is read afresh on every call. */
inline bool take(uintptr_t entry, ZV_U32 &word0, ZV_U32 &word1)
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const ZV_U32 w0 = Word0::load(entry);
    if (!Word0::valid.get(w0))
        return false;
    word1 = Word1::load(entry);
    word0 = w0;
    Word0::store(entry, taken(w0));
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return true;
}

/* The ring of a built queue, by bus address. */
struct Ring {
    ZV_U32 start;
    ZV_U32 last;

    explicit Ring(const ZVI_event_queue &q) : start(q.start), last(q.last) {}
    /* Entries in the ring (1 for a broken record, so walks stay bounded). */
    ZV_U32 size() const { return last >= start ? (last - start) / ZVI_EVENT_QUEUE_ENTRY_SIZE + 1 : 1; }
    /* True when address is one of the ring's entries. */
    bool holds(ZV_U32 address) const
    {
        return address >= start && address <= last && (address - start) % ZVI_EVENT_QUEUE_ENTRY_SIZE == 0;
    }
    /* The entry after address, wrapping from last to start. */
    ZV_U32 next(ZV_U32 address) const { return address >= last ? start : address + ZVI_EVENT_QUEUE_ENTRY_SIZE; }
};

} // namespace zvi::event_queue
#endif

#endif
