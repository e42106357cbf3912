/*
 * Event queues: the records (system init), the rings and the ZMM's IQ
 * registers (system commit), and the overrun recovery of one queue. The
 * states and invariants are listed in zvi_hw_event_queue.h.
 *
 * Ring layout of a queue of n entries and rate r, m = min(n, r):
 *   max(n, 1) entries of 8 bytes, word 1 = 0, word 0 = 0; every m-th entry
 *   (1-based) carries the interrupt mark; a queue of n = 0 has one entry that
 *   reads valid and marked, so the chip never writes it.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_int"
#include "core/zvi_status.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/events/zvi_event_dispatch.h"
#include "core/memory/zvi_heap.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "hardware/zelvane3/zvi_hw_event_queue.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "hardware/zelvane3/zvi_hw_zmm_reg.h"
#include "zv_errors.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace {

using namespace zvi::event_queue;

constexpr ZV_U32 kBspQueueSelector = 0x80000000u; /* ZVL_GetBspBusAssignment: the event queue's bus */
constexpr ZV_U32 kBspNoAssignment = 2;
constexpr ZV_U32 kBspQueue = 3;                    /* the queue the board support keeps in SED mode */

ZVI_event_queue *records_of(ZV_U32 chip) { return zvi::find<zvi::slot::InterruptQueue>(chip); }

/* Virtual bus 4 of a chip. */
struct RingBus {
    ZV_U32 vbank = 0;
    ZV_U32 bus = 0;
    uintptr_t offset = 0; /* host address = bus address + offset */

    explicit RingBus(ZV_U32 chip)
    {
        const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
        vbank = ZVI_MemoryVbankOfVirtualBus(map, ZVI_EVENT_QUEUE_VBUS);
        bus = ZVI_MemoryBusOfVirtualBus(map, ZVI_EVENT_QUEUE_VBUS);
        offset = ZVI_MemoryOffsetOfVirtualBus(map, ZVI_EVENT_QUEUE_VBUS);
    }
    explicit operator bool() const { return vbank != 0; }
    uintptr_t host(ZV_U32 address) const { return address + offset; }
};

/* Writes the ring of a queue of n entries marked every m-th at host address. */
void lay_out(uintptr_t host, ZV_U32 n, ZV_U32 m)
{
    const ZV_U32 count = std::max<ZV_U32>(n, 1);
    const bool empty = n == 0; /* its one entry reads valid and marked */
    for (ZV_U32 i = 1; i <= count; i++) {
        const uintptr_t entry = host + (i - 1) * ZVI_EVENT_QUEUE_ENTRY_SIZE;
        const bool marked = m != 0 && i % m == 0;
        Word1::store(entry, 0);
        Word0::store(entry, Word0::pack(Word0::valid(empty), Word0::mark(empty || marked)));
    }
}

/* A queue that commit has built (mode 1 or 2) has a ring to look at. */
bool built(const ZVI_event_queue &q)
{
    return q.mode == ZVI_EVENT_QUEUE_MODE_INTERRUPT || q.mode == ZVI_EVENT_QUEUE_MODE_POLLED;
}

/* Takes and dispatches the entry when valid; false once a callback has
   released the driver the treatment began on (the registry's life moved on):
   its ring, its record and its interrupt lines are then no longer the
   treatment's to touch. */
bool take_and_dispatch(ZV_U32 chip, uintptr_t entry, ZV_U32 life)
{
    ZV_U32 w0 = 0, w1 = 0;
    if (take(entry, w0, w1))
        (void)ZVI_IntDispatchEvent(chip, w0, w1, ZVI_DISPATCH_INTERRUPT);
    return ZVI_RegistryLife() == life;
}

} // namespace

extern "C" {

ZV_status ZVI_SysEventQueueInit(ZV_U32 chip, const ZV_int_queue_table *table)
{
    if (!table)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const auto c = zvi::chip_context(ZVI_SITE, chip);
    if (!c)
        return c.status();
    auto *records = static_cast<ZVI_event_queue *>(ZVI_dirty_malloc(ZVI_EVENT_QUEUES * sizeof(ZVI_event_queue)));
    if (!records)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    std::memset(records, 0, ZVI_EVENT_QUEUES * sizeof(ZVI_event_queue));
    for (ZV_U32 q = 0; q < ZVI_EVENT_QUEUES; q++) {
        records[q].entries = table->queue[q].entries;
        records[q].rate = table->queue[q].rate;
    }
    ZVI_event_queue *old = zvi::slot::InterruptQueue::installed(*c);
    c->install<zvi::slot::InterruptQueue>(records);
    std::free(old);
    return ZV_OK;
}

ZV_status ZVI_EventQueueCommit(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_event_queue *records = c.find<zvi::slot::InterruptQueue>();
    if (!records)
        return ZVI_ERROR(ZV_ERR_INT_QUEUE_NOT_INITIALIZED);
    const RingBus ring_bus(chip);
    if (!ring_bus)
        return ZVI_ERROR(ZV_ERR_INT_QUEUE_INVALID_VBANK);
    /* The rings' ZMM is the one of their bus; a bus without one has no IQ
       registers to program. */
    if (ring_bus.bus >= ZVI_ZMMS)
        return ZVI_ERROR(ZV_ERR_BAD_BUS_NUMBER);
    const auto window = c.window(ZVI_SITE);
    if (!window)
        return window.status();
    const uintptr_t zmm = ZVI_HwZmmBase(*window, ring_bus.bus);

    ZV_U32 queues = ZVI_EVENT_QUEUES;
    if (chip == 0 && ZVI_RegistryGlobalLockOsEnetUsage() == 1) {
        ZV_U8 bsp_bus = 0;
        if (ZVL_GetBspBusAssignment(kBspQueueSelector, &bsp_bus, 0) == kBspNoAssignment)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        if (ZVI_HwInterruptQueueBusCheck(bsp_bus, ring_bus.bus)) {
            records[kBspQueue].mode = ZVI_EVENT_QUEUE_MODE_RESERVED;
            queues = kBspQueue;
        }
    }

    for (ZV_U32 q = 0; q < queues; q++) {
        ZVI_event_queue &r = records[q];
        const ZV_U32 n = r.entries;
        const ZV_U32 m = std::min<ZV_U32>(n, r.rate);
        const ZV_U32 count = std::max<ZV_U32>(n, 1);
        const ZV_U32 start =
            ZVI_memalloc(ring_bus.vbank, count * ZVI_EVENT_QUEUE_ENTRY_SIZE, ZVI_EVENT_QUEUE_ENTRY_SIZE);
        if (start == 0)
            return ZVI_ERROR(ZV_ERR_INT_QUEUE_ALLOCATION);
        r.mode = m != 0 ? ZVI_EVENT_QUEUE_MODE_INTERRUPT : ZVI_EVENT_QUEUE_MODE_POLLED;
        r.start = r.current = start;
        r.last = start + (count - 1) * ZVI_EVENT_QUEUE_ENTRY_SIZE;
        lay_out(ring_bus.host(start), n, m);
        ZVI_ZmmIqStartSet(zmm, q, r.start);
        ZVI_ZmmIqTempSet(zmm, q, r.start);
        ZVI_ZmmIqEndSet(zmm, q, r.last);
        if (ZV_status s = ZVI_HwInterruptQueueBusWrite(chip, q, ring_bus.bus); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

ZV_status ZVI_EventQueueDump(ZV_U32 chip)
{
    if (!records_of(chip))
        return ZVI_ERROR(ZV_ERR_INT_QUEUE_NOT_INITIALIZED);
    if (!RingBus(chip))
        return ZVI_ERROR(ZV_ERR_INT_QUEUE_INVALID_VBANK);
    return ZV_OK;
}

ZV_status ZV_EventQueueFlush(void) { return ZVI_ERROR(ZV_ERR_NOT_IMPLEMENTED); }

void ZVI_EventQueueRelease(ZV_U32 chip)
{
    ZVI_ResourceRelease(ZVI_RegistryResourceEntryGet(chip, ZVI_RES_INTERRUPT_QUEUE));
}

ZV_U32 ZVI_HwInterruptQueueTreatOverrun(ZV_U32 chip, ZV_U32 q, ZVI_event_queue *record)
{
    const RingBus ring_bus(chip);
    if (!ring_bus || !record)
        return 0;
    if (!built(*record) || q >= ZVI_EVENT_QUEUES)
        return record->current;
    const Ring ring(*record);
    /* Not an entry of the ring: it stays so when the ZMM cannot be read. */
    const ZV_U32 nowhere = ring.start + 1;
    const ZV_U32 life = ZVI_RegistryLife();

    ZVL_IntDisable(0, ZVL_INT_OVERRUN);
    ZV_U32 hw = nowhere;
    ZVI_HwZmmIrqCurrentGet(chip, static_cast<ZV_U8>(ring_bus.bus), q, &hw);
    /* Oldest first: the entries after the chip's write position, up to it.
       A position outside the ring says nothing about age: take the whole
       ring once, from start. */
    const bool on_ring = ring.holds(hw);
    ZV_U32 address = on_ring ? ring.next(hw) : ring.start;
    const ZV_U32 steps = on_ring ? ring.size() - 1 : ring.size();
    for (ZV_U32 i = 0; i < steps; i++, address = ring.next(address))
        if (!take_and_dispatch(chip, ring_bus.host(address), life))
            return 0;
    ZVI_HwZmmClearQueueOverrun(chip, static_cast<ZV_U8>(ring_bus.bus), q);
    ZVL_IntEnable(0, ZVL_INT_OVERRUN);
    if (on_ring && !take_and_dispatch(chip, ring_bus.host(hw), life))
        return 0;

    ZV_U32 now = nowhere;
    ZVI_HwZmmIrqCurrentGet(chip, static_cast<ZV_U8>(ring_bus.bus), q, &now);
    if (ring.holds(now))
        record->current = now;
    return record->current;
}

} // extern "C"
