// ZV_PollEvents on a committed system: how many entries a call takes and
// where it leaves the queue, its refusals in their order, and what a polled
// callback may do while the call holds the registry lock.
#define ZVI_SOURCE "../tests/events/test_event_poll"
#include <gtest/gtest.h>

#include <vector>

#include "core/events/zvi_event_dispatch.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_event_queue.h"
#include "system/system_fixture.h"
#include "zdrv_channel.h"
#include "zdrv_events.h"
#include "zdrv_host_cmd.h"
#include "zsim_event_queues.h"

namespace {

constexpr ZV_status poll_status_of(ZV_U32 code) { return ZV_STATUS_OF(code); }

struct Polled {
    ZV_U32 who, event, data;
};
std::vector<Polled> polled;
void poll_hear(ZV_U32 who, ZV_U32 event, ZV_U32 data) { polled.push_back({who, event, data}); }

std::vector<ZV_U32> payloads()
{
    std::vector<ZV_U32> p;
    for (const Polled &e : polled)
        p.push_back(e.data);
    return p;
}

/* Queue 0 by interrupt, queues 1 (8 entries) and 2 (4 entries) polled. */
class Poll : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        polled.clear();
        queues_.queue[1] = {8, 0};
        queues_.queue[2] = {4, 0};
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
        ASSERT_TRUE(commit()) << std::hex << status();
        ASSERT_EQ(ZV_OK, ZV_ControlRegister(ZVI_EVENT_TYPE_CLASS0_POLL, reinterpret_cast<ZV_callback>(poll_hear)));
        raised().clear();
    }

    zsim::EventQueues &chip_queues() { return chip.block<zsim::EventQueues>(); }
    ZVI_event_queue &record(ZV_U32 q) { return zvi::find<zvi::slot::InterruptQueue>(0)[q]; }
    ZV_U32 entry(ZV_U32 q, ZV_U32 i)
    {
        const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
        return chip.mem32(ZVI_MemoryBusOfVirtualBus(map, ZVI_EVENT_QUEUE_VBUS), record(q).start + 8 * i);
    }
    void write(ZV_U32 q, ZV_U32 first, ZV_U32 count)
    {
        for (ZV_U32 i = first; i < first + count; i++)
            chip_queues().write_entry(q, 0x00000000u | i, i);
    }
};

TEST_F(Poll, TakesAtMostMaxEventsAndLeavesCurrentAtTheNext)
{
    write(1, 0, 5);
    EXPECT_EQ(poll_status_of(ZV_ERR_EVENT_QUEUE_EMPTY), ZV_PollEvents(0, 1, 0));
    EXPECT_TRUE(polled.empty());
    EXPECT_EQ(record(1).start, record(1).current);

    EXPECT_EQ(ZV_OK, ZV_PollEvents(0, 1, 3));
    EXPECT_EQ((std::vector<ZV_U32>{0, 1, 2}), payloads());
    EXPECT_EQ(record(1).start + 3 * 8, record(1).current);
    EXPECT_NE(0u, entry(1, 3) & ZVI_EVENT_ENTRY_VALID); /* the fourth is still the chip's */

    EXPECT_EQ(ZV_OK, ZV_PollEvents(0, 1, 100));
    EXPECT_EQ((std::vector<ZV_U32>{0, 1, 2, 3, 4}), payloads());
    EXPECT_EQ(poll_status_of(ZV_ERR_EVENT_QUEUE_EMPTY), ZV_PollEvents(0, 1, 100));
    EXPECT_EQ(record(1).start + 5 * 8, record(1).current);
    EXPECT_EQ("ZV_PollEvents", raised().last().function);
    EXPECT_TRUE(lock_free());
}

TEST_F(Poll, CallbacksSeeWordZeroAsReadAndEntriesAreGivenBack)
{
    write(2, 7, 1);
    ASSERT_EQ(ZV_OK, ZV_PollEvents(0, 2, 1));
    ASSERT_EQ(1u, polled.size());
    EXPECT_EQ(0u, polled[0].who);
    EXPECT_EQ(0x80000007u, polled[0].event); /* valid bit as read; no mark on a polled queue */
    EXPECT_EQ(0u, entry(2, 0));              /* the entry in memory is already free */
}

TEST_F(Poll, DrainWrapsPastTheLastEntry)
{
    write(2, 0, 3);
    ASSERT_EQ(ZV_OK, ZV_PollEvents(0, 2, 10));
    write(2, 3, 4); /* entries 3, 0, 1, 2 of the ring of 4 */
    ASSERT_EQ(ZV_OK, ZV_PollEvents(0, 2, 10));
    EXPECT_EQ((std::vector<ZV_U32>{0, 1, 2, 3, 4, 5, 6}), payloads());
    EXPECT_EQ(record(2).start + 3 * 8, record(2).current);
    for (ZV_U32 i = 0; i < 4; i++)
        EXPECT_EQ(0u, entry(2, i)) << i;
}

TEST_F(Poll, OnlyTheLowEightBitsOfTheQueueCount)
{
    write(1, 0, 1);
    const ZV_U32 queue = 0x101;
    EXPECT_EQ(ZV_OK, ZV_PollEvents(0, static_cast<ZV_U8>(queue), 1));
    EXPECT_EQ(1u, polled.size());
}

TEST_F(Poll, Refusals)
{
    write(1, 0, 1);
    struct Case {
        ZV_U32 chip;
        ZV_U8 queue;
        ZV_U32 code;
    };
    const Case cases[] = {
        {0, 4, ZV_ERR_BAD_QUEUE_ID},
        {0, 255, ZV_ERR_BAD_QUEUE_ID},
        {1, 1, ZV_ERR_ZELVANE},
        {0, 0, ZV_ERR_QUEUE_NOT_POLLED}, /* queue 0 is the interrupt's */
        {0, 3, ZV_ERR_QUEUE_NOT_POLLED},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(poll_status_of(c.code), ZV_PollEvents(c.chip, c.queue, 5)) << c.chip << " " << int(c.queue);
        EXPECT_TRUE(lock_free());
    }
    EXPECT_TRUE(polled.empty());
    EXPECT_EQ(record(1).start, record(1).current);

    /* The queue number is checked before the lock is taken: a thread that
       holds it hears the queue's refusal, not the lock's. */
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit);
    ASSERT_TRUE(call);
    EXPECT_EQ(poll_status_of(ZV_ERR_BAD_QUEUE_ID), ZV_PollEvents(0, 4, 1));
    EXPECT_EQ(poll_status_of(ZV_ERR_LOCK), ZV_PollEvents(0, 1, 1));
}

/* A polled callback that calls the driver: the calls that need the lock are
   refused at once instead of waiting for the lock their own thread holds. */
std::vector<ZV_status> from_callback;
void calling(ZV_U32 who, ZV_U32 event, ZV_U32 data)
{
    poll_hear(who, event, data);
    ZV_hostcmd cmd{0, 1, 2};
    from_callback.push_back(ZV_HostCommand(ZV_CMD_HOST_CMD, &cmd));
    from_callback.push_back(ZV_ControlRegister(ZVI_EVENT_TYPE_STATUS_POLL, nullptr));
    from_callback.push_back(ZV_PollEvents(0, 1, 1));
    ZV_U32 word = 0;
    from_callback.push_back(ZV_ChannelStatus(zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, 0, 0, 5), 0, &word));
    from_callback.push_back(ZV_ControlRegister(ZV_DEBUG_CALLBACK_LOG, nullptr)); /* no lock: works */
}

TEST_F(Poll, APolledCallbackCallingTheDriverGetsLockNotAHang)
{
    from_callback.clear();
    ASSERT_EQ(ZV_OK, ZV_ControlRegister(ZVI_EVENT_TYPE_CLASS0_POLL, reinterpret_cast<ZV_callback>(calling)));
    write(1, 0, 2);
    EXPECT_EQ(ZV_OK, ZV_PollEvents(0, 1, 2));
    const ZV_status lock = poll_status_of(ZV_ERR_LOCK);
    EXPECT_EQ((std::vector<ZV_status>{lock, lock, lock, lock, ZV_OK, lock, lock, lock, lock, ZV_OK}), from_callback);
    EXPECT_EQ(2u, polled.size()); /* both entries, none taken twice */
    EXPECT_EQ(record(1).start + 16, record(1).current);
    EXPECT_TRUE(lock_free());

    /* Outside the callback the same calls work. */
    ZV_hostcmd cmd{0, 1, 2};
    EXPECT_EQ(ZV_OK, ZV_HostCommand(ZV_CMD_HOST_CMD, &cmd));
}

class PollBeforeCommit : public SystemTest {};

TEST_F(PollBeforeCommit, NeedsTheCommit)
{
    EXPECT_EQ(poll_status_of(ZV_ERR_ZELVANE), ZV_PollEvents(0, 1, 1)); /* no driver: no chip */
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    EXPECT_EQ(poll_status_of(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_PollEvents(0, 1, 1));
    EXPECT_EQ(poll_status_of(ZV_ERR_BAD_QUEUE_ID), ZV_PollEvents(0, 9, 1));
    EXPECT_TRUE(lock_free());
}

} // namespace
