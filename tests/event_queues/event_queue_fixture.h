// A chip as system init leaves it for the event queues: driver initialised,
// memory map filled (virtual bus 4 on the packet bus, a heap bank), the
// capability record filled, the chip marked initialised. build() creates the
// queue records from a table and commits them; connect() wires signals 35
// and 36 to the event service as system commit does.
//
// Events that reach the application's callbacks are recorded in order, with
// what the test wants to know about the moment of the call.
#ifndef EVENT_QUEUE_FIXTURE_H
#define EVENT_QUEUE_FIXTURE_H

#include <signal.h>

#include <initializer_list>
#include <vector>

#include "core/events/zvi_event_dispatch.h"
#include "core/events/zvi_event_service.h"
#include "core/zvi_capability.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_event_queue.h"
#include "memory/memory_fixture.h"
#include "zsim_event_queues.h"
#include "zsim_zmm.h"
#include "zvl_platform.h"

constexpr ZV_status queue_status_of(ZV_U32 code) { return ZV_STATUS_OF(code); }

/* One call of an application callback. */
struct Heard {
    ZV_U32 type;
    ZV_U32 who, event, data;
};

inline std::vector<Heard> &heard()
{
    static std::vector<Heard> h;
    return h;
}

template <ZV_U32 Type> void hear(ZV_U32 who, ZV_U32 event, ZV_U32 data) { heard().push_back({Type, who, event, data}); }

class EventQueueTest : public MemoryTest {
protected:
    static constexpr ZV_U32 kVbus = ZVI_EVENT_QUEUE_VBUS;
    static constexpr const char *kIntSource = "../../sources/hardware/zelvane3/zvi_hw_int";

    void SetUp() override
    {
        MemoryTest::SetUp();
        heard().clear();
        ASSERT_TRUE(bring_up());
        ASSERT_TRUE(fill_capabilities());
        reg().resources[0].chip_state |= 1;
        raised().clear();
    }

    static ZV_int_queue_table table(std::initializer_list<ZV_int_queue_entry> rows)
    {
        ZV_int_queue_table t{};
        ZV_U32 q = 0;
        for (const ZV_int_queue_entry &r : rows)
            t.queue[q++] = r;
        return t;
    }

    /* The records of chip 0 from a table of rows. */
    static ZV_status init(std::initializer_list<ZV_int_queue_entry> rows)
    {
        const ZV_int_queue_table t = table(rows);
        return ZVI_SysEventQueueInit(0, &t);
    }

    /* Records from the table, then the commit. */
    ::testing::AssertionResult build(const ZV_int_queue_table &t)
    {
        if (ZV_status s = ZVI_SysEventQueueInit(0, &t); s != ZV_OK)
            return ::testing::AssertionFailure() << "init: " << std::hex << s;
        if (ZV_status s = ZVI_EventQueueCommit(0); s != ZV_OK)
            return ::testing::AssertionFailure() << "commit: " << std::hex << s;
        return ::testing::AssertionSuccess();
    }

    /* Signals 35 and 36 to the event service and the overrun report. */
    void connect()
    {
        ZVL_IntConnect(0, ZVL_INT_SERVICE, nullptr, ZVI_IntEventService);
        ZVL_IntConnect(0, ZVL_INT_OVERRUN, nullptr, ZVI_ReportEventOverrun);
        ASSERT_EQ(0u, ZVL_IntEnable(0, ZVL_INT_OVERRUN));
    }

    ZVI_event_queue *records() { return zvi::find<zvi::slot::InterruptQueue>(0); }
    zsim::EventQueues &queues() { return chip.block<zsim::EventQueues>(); }
    zsim::Zmm &zmm() { return chip.block<zsim::Zmm>(); }
    ZV_U32 ring_bus() { return bus_of(kVbus); }
    /* Word w of entry i of a queue's ring, as the chip holds it. */
    ZV_U32 entry(ZV_U32 q, ZV_U32 i, ZV_U32 w = 0) { return chip_word(kVbus, records()[q].start + 8 * i + 4 * w); }

    static bool overrun_handler_installed()
    {
        struct sigaction sa;
        sigaction(ZVL_SIGNAL_OVERRUN, nullptr, &sa);
        return (sa.sa_flags & SA_SIGINFO) && sa.sa_sigaction != nullptr;
    }

    void register_callback(ZV_U32 type, ZVI_event_callback callback)
    {
        ASSERT_EQ(ZV_OK, ZV_ControlRegister(type, reinterpret_cast<ZV_callback>(callback)));
    }
};

#endif
