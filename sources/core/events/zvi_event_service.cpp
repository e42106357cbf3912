/*
 * The service routine and the overrun report (see zvi_event_service.h).
 *
 * Hand-over between runs (invariant 2), per chip:
 *
 *   entry:  add the cause bits to the chip's pending words; try to become the
 *           runner (busy: false -> true); if another run is the runner, leave.
 *   runner: loop { take the pending words (exchange with 0); none: stop;
 *           recover the overruns, serve the queues }; busy = false; then look
 *           once more: bits added between the last take and busy = false are
 *           served by becoming the runner again.
 *
 * Everything is lock-free atomics on static words: safe in signal context and
 * across threads.
 *
 * The gate (invariant 5): every run counts itself in service before it looks
 * at the gate, and the release closes the gate before it counts the runs in
 * service, so either the run sees the gate closed and touches nothing, or the
 * release sees the run and waits for it.
 *
 *   closed (load) --ZVI_EventServiceResume (driver init)--> open
 *   open --ZVI_EventServiceQuiesce (driver release)--> closed, no run left
 *   closed --ZVI_EventServiceReopen (the release refused)--> open, as before
 *
 * A run that finds the gate closed by another thread has its records still
 * there (that thread waits for it); only its own callback can have released
 * the driver under it, which the registry's life tells.
 */
#define ZVI_SOURCE "../sources/core/events/zvi_event_service"
#include "core/zvi_status.h"

#include "core/events/zvi_event_service.h"

#include <sched.h>

#include <atomic>

#include "core/events/zvi_event_dispatch.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_event_queue.h"

namespace {

using namespace zvi::event_queue;

struct ChipRuns {
    std::atomic<bool> busy{false};
    std::atomic<ZV_U32> service{0}; /* pending service bits */
    std::atomic<ZV_U32> overrun{0}; /* pending overrun bits */
};

static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<ZV_U32>::is_always_lock_free);

constinit ChipRuns runs[ZVI_CHIPS_MAX]{};

/* Runs in service, and the gate: odd while runs may start. Each opening and
   closing moves it on, so a run that outlives a release (and a new driver
   init) still sees that its driver is gone. */
constinit std::atomic<unsigned> gate{0};
constinit std::atomic<unsigned> in_service{0};
/* The runs of the calling thread (a callback that releases the driver is
   inside one of them, so the release does not wait for it). */
constinit thread_local std::atomic<unsigned> t_in_service{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

/* One run counted in service; false when the gate is closed (nothing may be
   touched then). */
class InService {
public:
    InService()
    {
        t_in_service.fetch_add(1);
        in_service.fetch_add(1);
        epoch_ = gate.load();
        life_ = ZVI_RegistryLife();
    }
    ~InService()
    {
        in_service.fetch_sub(1);
        t_in_service.fetch_sub(1);
    }
    InService(const InService &) = delete;
    InService &operator=(const InService &) = delete;
    explicit operator bool() const { return (epoch_ & 1) != 0; }
    /* False once a release has closed the gate: the records may be gone. */
    bool still_open() const { return gate.load() == epoch_; }
    /* The registry's life the run began in. */
    ZV_U32 life() const { return life_; }

private:
    unsigned epoch_ = 0;
    ZV_U32 life_ = 0;
};

constexpr ZV_U32 service_bit(ZV_U32 q) { return ZVI_INTC_SERVICE_MASK & (0x100000u << q); }
constexpr ZV_U32 overrun_bit(ZV_U32 q) { return ZVI_INTC_OVERRUN_MASK & (0x4000u << q); }

bool built(const ZVI_event_queue &q)
{
    return q.mode == ZVI_EVENT_QUEUE_MODE_INTERRUPT || q.mode == ZVI_EVENT_QUEUE_MODE_POLLED;
}

ZVI_event_queue *records_of(ZV_U32 chip) { return zvi::find<zvi::slot::InterruptQueue>(chip); }

/* The host offset of virtual bus 4, or false when it has no bank. */
bool ring_offset(ZV_U32 chip, uintptr_t &offset)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (ZVI_MemoryVbankOfVirtualBus(map, ZVI_EVENT_QUEUE_VBUS) == 0)
        return false;
    offset = ZVI_MemoryOffsetOfVirtualBus(map, ZVI_EVENT_QUEUE_VBUS);
    return true;
}

void serve(const InService &in, ZV_U32 chip, ZV_U32 pending)
{
    ZVI_event_queue *records = records_of(chip);
    uintptr_t offset = 0;
    if (!records || !ring_offset(chip, offset))
        return;
    for (ZV_U32 q = 0; q < ZVI_EVENT_QUEUES; q++) {
        ZVI_event_queue &record = records[q];
        if (!(pending & service_bit(q)) || !built(record))
            continue;
        const Ring ring(record);
        if (!ring.holds(record.current))
            continue;
        ZV_U32 address = record.current;
        ZV_U32 w0 = 0, w1 = 0;
        while (take(address + offset, w0, w1)) {
            (void)ZVI_IntDispatchEvent(chip, w0, w1, ZVI_DISPATCH_INTERRUPT);
            address = ring.next(address);
            if (!in.still_open()) {
                if (ZVI_RegistryLife() != in.life())
                    return; /* a callback released the driver: the record is gone */
                break; /* another thread's release waits: the queue stays whole */
            }
        }
        record.current = address;
        if (!in.still_open())
            return;
    }
}

void recover(const InService &in, ZV_U32 chip, ZV_U32 pending)
{
    const ZVI_event_callback report = ZVI_EventCallbackGet(ZVI_EVENT_TYPE_OVERRUN);
    ZVI_event_queue *records = records_of(chip);
    if (!records)
        return;
    for (ZV_U32 q = 0; q < ZVI_EVENT_QUEUES; q++) {
        if (!(pending & overrun_bit(q)))
            continue;
        if (!in.still_open())
            return;
        (void)ZVI_HwInterruptQueueTreatOverrun(chip, q, &records[q]);
        if (!in.still_open())
            return; /* a callback released the driver: its record and its callback are gone */
        if (report)
            report(chip, q, ++records[q].overrun_count);
    }
}

void run(const InService &in, ZV_U32 chip)
{
    ChipRuns &r = runs[chip];
    do {
        if (r.busy.exchange(true))
            return; /* the runner serves what was added */
        while (in.still_open()) {
            const ZV_U32 overrun = r.overrun.exchange(0);
            const ZV_U32 service = r.service.exchange(0);
            if (overrun == 0 && service == 0)
                break;
            if (overrun)
                recover(in, chip, overrun);
            if (service && in.still_open())
                serve(in, chip, service);
        }
        r.busy.store(false);
        if (!in.still_open())
            return; /* the driver is gone; a new one starts without these causes */
    } while (r.overrun.load() != 0 || r.service.load() != 0);
}

} // namespace

extern "C" {

void ZVI_IntEventService(ZV_U32 chip, ZV_U32 pending)
{
    if (ZVI_RegistryLockDefer(ZVI_IntEventService, chip, pending))
        return;
    if (chip >= ZVI_CHIPS_MAX || (pending & ZVI_INTC_SERVICE_MASK) == 0)
        return;
    const InService in;
    if (!in)
        return;
    runs[chip].service.fetch_or(pending & ZVI_INTC_SERVICE_MASK);
    run(in, chip);
}

void ZVI_ReportEventOverrun(ZV_U32 chip, ZV_U32 pending)
{
    if (ZVI_RegistryLockDefer(ZVI_ReportEventOverrun, chip, pending))
        return;
    if (chip >= ZVI_CHIPS_MAX || (pending & ZVI_INTC_OVERRUN_MASK) == 0)
        return;
    const InService in;
    if (!in)
        return;
    runs[chip].overrun.fetch_or(pending & ZVI_INTC_OVERRUN_MASK);
    run(in, chip);
}

void ZVI_EventServiceResume(void)
{
    for (ChipRuns &r : runs) {
        r.service.store(0);
        r.overrun.store(0);
    }
    if (const unsigned g = gate.load(); (g & 1) == 0)
        gate.store(g + 1);
}

ZV_U32 ZVI_EventServiceQuiesce(void)
{
    const unsigned g = gate.load();
    if ((g & 1) != 0)
        gate.store(g + 1);
    /* A run on another thread may be in an application callback that calls
       the driver, so this wait must not hold the registry lock. */
    while (in_service.load() > t_in_service.load())
        sched_yield();
    return g;
}

void ZVI_EventServiceReopen(ZV_U32 before) { gate.store(before); }

} // extern "C"
