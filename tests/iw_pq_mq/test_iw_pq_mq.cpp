// PQ and MQ blocks on a committed chip whose port limits give UPI port 0 two
// ATM PQ runs of 10 queues and two MQ runs, and Ethernet port 20 two packet
// PQ runs of 4 queues: which run a create takes, what a delete gives back,
// the queue a channel takes and the refusals of each call.
#include <gtest/gtest.h>

#include "core/zvi_handle.h"
#include "iw/core/zvi_iw_mq.h"
#include "iw/core/zvi_iw_pq.h"
#include "objects/objects_fixture.h"
#include "support/error_capture.h"

namespace {

// Both ports get their limits in bring_up; other ports, such as 21 and 47, serve the tests as
// ports without queue blocks.
constexpr ZV_U32 kAtmPort = 0, kEnetPort = 20;
// Port 20 lies in group 10. The group is the subtype of its device handles and of its PQ block
// handles, and it selects the base to which a block's queue numbers are relative.
constexpr ZV_U32 kEnetGroup = 10;
constexpr ZV_U32 kPktDeviceEntry = 1307, kAtmDeviceEntry = 1308;
constexpr ZV_U32 kEnetType = ZVI_CH_ENET, kAal5 = ZVI_CH_AAL5;

constexpr ZV_handle port_handle(ZV_U32 port) { return zvi::handle_make(ZVI_HANDLE_PORT, 3, 0, port); }
const ZV_handle kEnetDevice = zvi::handle_make(ZVI_HANDLE_DEVICE, kEnetGroup, 0, kPktDeviceEntry);
const ZV_handle kAtmDevice = zvi::handle_make(ZVI_HANDLE_DEVICE, 0, 0, kAtmDeviceEntry);

// A test calls bring_up and then reads the driver's own tables through the accessors below, so it
// checks both what a call returns and what it leaves behind. The device records are fixture
// members because the registry entries hold plain pointers to them.
class QueueBlocks : public ObjectsTest {
protected:
    /* Driver and system init, the limits, the commit; two device records. */
    void bring_up()
    {
        // The limits go in between up() and commit(), since the run lists of the committed chip
        // are made from them. With these numbers port 0 gets ATM PQ runs at queues 0 and 10 and MQ
        // runs at 20 and 28, and port 20 gets packet PQ runs at 1 and 5.
        ASSERT_TRUE(up()) << std::hex << status();
        set(kAtmPort)[ZVI_LIMIT_ATM_TX] = 1;
        set(kAtmPort)[ZVI_LIMIT_ATM_PQ_SIZE] = 10;
        set(kAtmPort)[ZVI_LIMIT_ATM_PQ_BLOCKS] = 2;
        set(kAtmPort)[ZVI_LIMIT_MQ_BLOCKS] = 2;
        set(kEnetPort)[ZVI_LIMIT_PKT_TX] = 1;
        set(kEnetPort)[ZVI_LIMIT_PKT_PQ_SIZE] = 4;
        set(kEnetPort)[ZVI_LIMIT_PKT_PQ_BLOCKS] = 2;
        ASSERT_TRUE(commit()) << std::hex << status();
        enet_.type = ZVI_DEV_ENET;
        enet_.port = port_handle(kEnetPort);
        // The entry borrows the address of a fixture member, so TearDown has to empty it again.
        // The port stored in the record decides later whether a channel's device matches the
        // block.
        entry(kPktDeviceEntry).object = &enet_;
        atm_.type = ZVI_DEV_ATM;
        atm_.port = port_handle(kAtmPort);
        entry(kAtmDeviceEntry).object = &atm_;
    }
    void TearDown() override
    {
        // The entries are emptied while the registry still exists and before the base class takes
        // the system down, so that nothing there meets a pointer to a fixture member. In state
        // NONE there is no registry to touch.
        if (state() != ZVI_STATE_NONE) {
            entry(kPktDeviceEntry) = ZVI_registry_resource_entry{};
            entry(kAtmDeviceEntry) = ZVI_registry_resource_entry{};
        }
        ObjectsTest::TearDown();
    }

    // Gives the limit words of one port, indexed by the ZVI_LIMIT_ constants.
    ZV_U16 *set(ZV_U32 holder) { return limits()[holder].word; }
    // Dereferences the record of chip 0 without a null check, so it may be used only once the
    // record exists, which here means after bring_up.
    ZVI_pq_record &pq() { return *zvi::find<zvi::slot::PriorityQueue>(0); }
    ZVI_mq_record &mq() { return *zvi::find<zvi::slot::MultiQueue>(0); }
    // Uses just the index bits of the handle, with no check of class or state. That lets a test
    // look at an entry through a handle that has already been deleted.
    ZVI_pq_block &pq_entry(ZV_handle h) { return pq().blocks[zvi::handle_index(h)]; }
    ZVI_mq_block &mq_entry(ZV_handle h) { return mq().blocks[zvi::handle_index(h)]; }
    ZVI_channel_record &tx_record(ZV_handle channel) { return tx().slots[zvi::handle_index(channel)].record; }
    // Word 0 of a run list is the number of runs still free; the first queue numbers of the runs
    // are kept apart from it.
    static ZV_U16 free_runs(const ZV_U16 *list) { return list[0]; }

    ZVI_device_record enet_{}, atm_{};
};

TEST_F(QueueBlocks, BeforeTheCommitEveryBlockCallIsRefused)
{
    // up() without commit() leaves the chip initialised but with no limits in force. The handles
    // below are the ones a first create would return after a commit, so the state is what refuses
    // them.
    ASSERT_TRUE(up()) << std::hex << status();
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_IwPQBlockCreate(port_handle(kEnetPort), kEnetType));
    EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_IwPQBlockDelete(0x28A00000u));
    EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_IwMQBlockCreate(port_handle(kAtmPort), 0, 0));
    EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_IwMQBlockDelete(0x2C000000u));
}

TEST_F(QueueBlocks, CreatesTakeTheLastRunAndDeletesGiveItBackFirstOut)
{
    bring_up();
    /* Port 20's packet list holds runs 1 and 5: the stack gives 5 first. */
    const ZV_handle a = ZV_IwPQBlockCreate(port_handle(kEnetPort), kEnetType);
    const ZV_handle b = ZV_IwPQBlockCreate(port_handle(kEnetPort), kEnetType);
    // The handle is class 10 in the top six bits, the port's group 10 in the next six (0xA00000)
    // and the table index in the low bits. The second create differs in the index alone.
    EXPECT_EQ(0x28A00000u, a);
    EXPECT_EQ(0x28A00001u, b);
    EXPECT_EQ(5u, pq_entry(a).first);
    EXPECT_EQ(1u, pq_entry(b).first);
    const ZVI_pq_block &e = pq_entry(a);
    // On a taken entry link names the run list the block came from: 20 * 2 + 1 = 41 for port 20's
    // packet list, while an ATM list has the even number.
    EXPECT_EQ(kEnetPort * 2 + 1, e.link) << "owner: port * 2 + packet";
    EXPECT_EQ(kEnetPort, e.holder);
    EXPECT_EQ(kEnetType, e.protocol);
    // A fresh block has no drop mode and no bound channels; the mode stays unset until a channel
    // is bound.
    EXPECT_EQ(ZVI_PQ_DROP_MODE_UNSET, e.kind);
    EXPECT_EQ(0u, e.bound);
    // The base is relative to the group, so the group's own base still has to be added to reach a
    // transmit slot.
    EXPECT_EQ(5u, ZVI_IwPQueueBase(a));
    EXPECT_EQ(kEnetPort, ZVI_IwPQueuePortIndex(a));
    {
        zdrv_test::ErrorCapture errors;
        // Two creates used up both runs of the port, so the third finds an empty list although the
        // port does have packet blocks.
        EXPECT_EQ(err(ZV_ERR_PQPOOL_EMPTY), ZV_IwPQBlockCreate(port_handle(kEnetPort), kEnetType));
    }

    /* Both back: the entry freed last is the next one taken, with the run given back last. */
    ASSERT_EQ(ZV_OK, ZV_IwPQBlockDelete(b));
    ASSERT_EQ(ZV_OK, ZV_IwPQBlockDelete(a));
    EXPECT_EQ(2u, free_runs(pq().pkt_pool[kEnetPort]));
    // A free entry is recognised by its protocol value, which is why a create must never store
    // that value as a channel type.
    EXPECT_EQ(ZVI_PQ_PROTOCOL_FREE, pq_entry(a).protocol);
    // Deleting b and then a leaves entry 0 and run 5 on top of their lists, so the new block has
    // the handle of a and starts at queue 5 again.
    const ZV_handle c = ZV_IwPQBlockCreate(port_handle(kEnetPort), kEnetType);
    EXPECT_EQ(a, c);
    EXPECT_EQ(5u, pq_entry(c).first);

    /* A second delete of one block, or a delete of a block never made, reaches no free list. */
    zdrv_test::ErrorCapture errors;
    ASSERT_EQ(ZV_OK, ZV_IwPQBlockDelete(c));
    // Element 0 of the table also carries the head of the free list for the whole table. A refused
    // delete that still linked its entry would change this head or the count of free runs.
    const ZV_U32 head = pq().blocks[0].head;
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_IwPQBlockDelete(c));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_IwPQBlockDelete(0x28A00003u));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_IwPQBlockDelete(0x28A0FFFFu));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_IwPQBlockDelete(0x2CA00000u));
    EXPECT_EQ(head, pq().blocks[0].head);
    EXPECT_EQ(2u, free_runs(pq().pkt_pool[kEnetPort]));
}

TEST_F(QueueBlocks, CreateRefusals)
{
    bring_up();
    struct Case {
        const char *what;
        ZV_handle handle;
        ZV_U32 type;
        ZV_U32 code;
    };
    // ZV_ERR_HANDLE means the handle does not lead to a port. ZV_ERR_PQ_CREATE means it does, but
    // that port has no list for the channel type or the type itself cannot be stored. The two IMA
    // rows show the difference: index 5 is no port, while index 40 is the IMA port and merely
    // lacks a list.
    const Case cases[] = {
        {"packet port without packet blocks", port_handle(21), kEnetType, ZV_ERR_PQ_CREATE},
        {"ATM channel type on a port with packet blocks only", port_handle(kEnetPort), kAal5, ZV_ERR_PQ_CREATE},
        {"a type that reads as a free entry", port_handle(kEnetPort), 255, ZV_ERR_PQ_CREATE},
        {"port index 47", port_handle(47), kEnetType, ZV_ERR_HANDLE},
        {"class 20 that is not the IMA port", zvi::handle_make(ZVI_HANDLE_IMA_GROUP, 0, 0, 5), kAal5, ZV_ERR_HANDLE},
        {"class 35 of another subtype", zvi::handle_make(ZVI_HANDLE_MISC, 4, 0, 1), kEnetType, ZV_ERR_HANDLE},
        {"G.bond group without a device record", zvi::handle_make(ZVI_HANDLE_BONDING_GROUP, 0, 0, 1700), kAal5,
         ZV_ERR_HANDLE},
        {"a queue node", zvi::handle_make(ZVI_HANDLE_QNODE, 0, 0, 1), kEnetType, ZV_ERR_HANDLE},
        {"the IMA port has no list", zvi::handle_make(ZVI_HANDLE_IMA_GROUP, 0, 0, 40), kAal5, ZV_ERR_PQ_CREATE},
    };
    zdrv_test::ErrorCapture errors;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(err(c.code), ZV_IwPQBlockCreate(c.handle, c.type));
    }
    // The refusals must leave both lists as they were. A run taken before a late check failed
    // would show up here as a count below 2.
    EXPECT_EQ(2u, free_runs(pq().pkt_pool[kEnetPort]));
    EXPECT_EQ(0u, pq().blocks[0].head) << "no entry taken";
}

TEST_F(QueueBlocks, AChannelTakesThePriorityQueueOfItsBlock)
{
    bring_up();
    const ZV_handle block = ZV_IwPQBlockCreate(port_handle(kEnetPort), kEnetType);
    ASSERT_FALSE(ZV_ERROR_P(block));
    // The absolute transmit slot of priority 0 is the group's base plus the block's first queue,
    // here base + 5. Priority p is the slot p places further on.
    const ZV_U32 first = tx().group[kEnetGroup].base + pq_entry(block).first;

    ZVI_channel_block *out = nullptr;
    const ZV_handle ch = ZVI_IwPQChAllocate(block, 0, 0, kEnetType, kEnetDevice, &out);
    EXPECT_EQ(0x08000000u | kEnetType << 20 | first, ch);
    EXPECT_EQ(&tx(), out);
    // The channel record keeps the group in its top six bits beside the state flag, and despite
    // its name pq_counter holds the handle of the block.
    EXPECT_EQ(kEnetGroup << 26 | ZVI_IW_PQ_CH_STATE, tx_record(ch).state);
    EXPECT_EQ(block, tx_record(ch).pq_counter);
    /* The internal-switching type takes an Ethernet channel handle. */
    EXPECT_EQ(0x08000000u | kEnetType << 20 | (first + 3),
              ZVI_IwPQChAllocate(block, 3, 0, ZVI_CH_INTSW_ENET, kEnetDevice, nullptr));
    /* The Ethernet row reaches the same service through its module position. */
    const ZVI_module_ops *iw = ZVI_Module(ZVI_MODULE_IW);
    ASSERT_TRUE(iw && iw->services.iw_pq_ch_allocate);
    EXPECT_EQ(0x08000000u | kEnetType << 20 | (first + 1),
              iw->services.iw_pq_ch_allocate(block, 1, 0, kEnetType, kEnetDevice, nullptr));

    // The test sets the in-use bit by hand, so that the first case below asks for a queue whose
    // channel exists.
    tx_record(ch).state |= ZVI_CH_STATE_EXISTS;
    // This device sits in group 10 like the block, so it passes the group comparison, but its port
    // 21 has no packet blocks and the request fails on the size instead.
    ZVI_device_record other = enet_;
    other.port = port_handle(21);
    entry(kPktDeviceEntry + 2).object = &other;
    struct Case {
        const char *what;
        ZV_handle block;
        ZV_U32 priority, type;
        ZV_handle device;
        ZV_U32 code;
    };
    // Each row spoils one argument, so the code returned tells which check refused. Most rows ask
    // for priority 2, which no earlier call has taken, so that its slot can be checked for traces
    // afterwards.
    const Case cases[] = {
        {"a queue already in use", block, 0, kEnetType, kEnetDevice, ZV_ERR_CHANNEL},
        {"priority 4 of a block of 4", block, 4, kEnetType, kEnetDevice, ZV_ERR_PQBLOCK_PQLEVEL_EXCEEDS_SIZE},
        {"ATM channel type", block, 2, kAal5, kEnetDevice, ZV_ERR_PQBLOCK_AND_DEVICE_MISMATCH},
        {"device of another group", block, 2, kEnetType, zvi::handle_make(ZVI_HANDLE_DEVICE, 11, 0, kPktDeviceEntry),
         ZV_ERR_PQBLOCK_AND_DEVICE_MISMATCH},
        {"subtype 18 counts as group 5", block, 2, kEnetType, zvi::handle_make(ZVI_HANDLE_DEVICE, 18, 0, kPktDeviceEntry),
         ZV_ERR_PQBLOCK_AND_DEVICE_MISMATCH},
        {"the device's port has no packet blocks", block, 2, kEnetType,
         zvi::handle_make(ZVI_HANDLE_DEVICE, kEnetGroup, 0, kPktDeviceEntry + 2), ZV_ERR_PQBLOCK_PQLEVEL_EXCEEDS_SIZE},
        {"no device record", block, 2, kEnetType, zvi::handle_make(ZVI_HANDLE_DEVICE, kEnetGroup, 0, 1400),
         ZV_ERR_DEVICE},
        {"a free block", 0x28A00001u, 0, kEnetType, kEnetDevice, ZV_ERR_HANDLE},
        {"a block index beyond the table", 0x28A00009u, 0, kEnetType, kEnetDevice, ZV_ERR_HANDLE},
        {"an MQ block handle", 0x2C000000u, 0, kEnetType, kEnetDevice, ZV_ERR_HANDLE},
    };
    zdrv_test::ErrorCapture errors;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(err(c.code), ZVI_IwPQChAllocate(c.block, c.priority, 0, c.type, c.device, nullptr));
    }
    EXPECT_EQ(0u, tx_record(zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, kEnetType, 0, first + 2)).state)
        << "no refusal marks a queue";
    // The record is a local variable and TearDown does not know this entry, so it has to be
    // emptied before the test returns.
    entry(kPktDeviceEntry + 2) = ZVI_registry_resource_entry{};

    /* The block stays while a channel holds one of its queues. */
    EXPECT_EQ(err(ZV_ERR_INUSE), ZV_IwPQBlockDelete(block));
    // Priorities 0, 1 and 3 were allocated above. The delete looks at the state of the block's
    // queues, so clearing those states is what releases the block.
    for (ZV_U32 p = 0; p < 4; p++)
        tx().slots[first + p].record.state = 0;
    EXPECT_EQ(ZV_OK, ZV_IwPQBlockDelete(block));
}

TEST_F(QueueBlocks, TheLastBoundChannelUnsetsTheDropMode)
{
    bring_up();
    const ZV_handle block = ZV_IwPQBlockCreate(port_handle(kEnetPort), kEnetType);
    // The reference is to the table entry and not to the block, so it stays valid across the
    // delete and create further down.
    ZVI_pq_block &e = pq_entry(block);
    ASSERT_EQ(ZV_OK, ZVI_IwPQChCounterIncrement(block));
    ASSERT_EQ(ZV_OK, ZVI_IwPQChCounterIncrement(block));
    // Written by hand because the increment counts the binding and leaves the mode alone.
    e.kind = 3; /* the first binding's drop mode */
    /* A bound channel's delete reaches the count through the interworking row. */
    const ZVI_module_ops *iw = ZVI_Module(ZVI_MODULE_IW);
    ASSERT_TRUE(iw && iw->channel_services.iw_pq_counter_decrement);
    ASSERT_EQ(ZV_OK, iw->channel_services.iw_pq_counter_decrement(block));
    // The count goes from 2 to 1 and the mode stays; the next decrement brings it to 0 and unsets
    // the mode. One more decrement still returns ZV_OK and leaves 0, so the count cannot wrap
    // round.
    EXPECT_EQ(1u, e.bound);
    EXPECT_EQ(3u, e.kind) << "a bound channel is left";
    ASSERT_EQ(ZV_OK, ZVI_IwPQChCounterDecrement(block));
    EXPECT_EQ(0u, e.bound);
    EXPECT_EQ(ZVI_PQ_DROP_MODE_UNSET, e.kind);
    ASSERT_EQ(ZV_OK, ZVI_IwPQChCounterDecrement(block));
    EXPECT_EQ(0u, e.bound) << "never below zero";
    /* A new block starts at zero whatever the entry held before. */
    ASSERT_EQ(ZV_OK, ZVI_IwPQChCounterIncrement(block));
    // The delete succeeds with a count of 1, because it depends on the queues' channel states and
    // not on this count. The next create takes the same entry, so a leftover count would be
    // visible.
    ASSERT_EQ(ZV_OK, ZV_IwPQBlockDelete(block));
    EXPECT_EQ(0u, pq_entry(ZV_IwPQBlockCreate(port_handle(kEnetPort), kEnetType)).bound);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZVI_IwPQChCounterIncrement(0x28A00001u));
}

TEST_F(QueueBlocks, MultiQueueBlocksOnAPortAndInsideAPriorityBlock)
{
    bring_up();
    /* Port 0's MQ list holds runs 20 and 28 (behind the ATM PQ runs 0 and 10). */
    const ZV_handle own = ZV_IwMQBlockCreate(port_handle(kAtmPort), 0, 1);
    ASSERT_EQ(0x2C000000u, own);
    const ZVI_mq_block &o = mq_entry(own);
    // Runs are 8 queues long and the last one is taken first, so the first block starts at 20 + 8
    // = 28.
    EXPECT_EQ(28u, o.base);
    EXPECT_EQ(kAtmPort * 2, o.link);
    EXPECT_EQ(ZVI_MQ_ALLOCATED, o.flags);
    EXPECT_EQ(0u, o.in_pq);
    EXPECT_EQ(1u, o.mq_type);
    EXPECT_EQ(port_handle(kAtmPort), o.creator);

    // This block covers queues 10 to 19 of port 0, the later of its two ATM runs.
    const ZV_handle pqb = ZV_IwPQBlockCreate(port_handle(kAtmPort), kAal5);
    ASSERT_EQ(0x28000000u, pqb);
    EXPECT_EQ(10u, pq_entry(pqb).first);
    // Offset 2 is the largest that fits: 2 + 8 levels = 10, the size of the PQ block.
    const ZV_handle inner = ZV_IwMQBlockCreate(pqb, 2, 0);
    ASSERT_EQ(0x2C000001u, inner);
    EXPECT_EQ(1u, mq_entry(inner).in_pq);
    // A block inside a PQ block took no run from a port, so it has no owning list and its link is
    // the end mark.
    EXPECT_EQ(ZVI_QUEUE_LIST_END, mq_entry(inner).link);
    ZVI_mq_block *seen = nullptr;
    // The base is worked out from the surrounding block: first queue 10 plus offset 2 gives 12.
    // The second argument returns the table entry and may be null.
    EXPECT_EQ(12u, ZVI_IwMQueueBase(inner, &seen));
    EXPECT_EQ(&mq_entry(inner), seen);
    EXPECT_EQ(28u, ZVI_IwMQueueBase(own, nullptr));

    /* Level l of the inner block is priority 2 + l of the PQ block. */
    const ZV_U32 group0 = tx().group[0].base;
    const ZV_handle c1 = ZVI_IwMQChAllocate(inner, 1, 0, kAal5, kAtmDevice, nullptr);
    EXPECT_EQ(0x08000000u | kAal5 << 20 | (group0 + 10 + 3), c1);
    EXPECT_EQ(ZVI_IW_MQ_CH_STATE, tx_record(c1).state);
    const ZV_handle c7 = ZVI_IwMQChAllocate(own, 7, 0, kAal5, kAtmDevice, nullptr);
    EXPECT_EQ(0x08000000u | kAal5 << 20 | (group0 + 28 + 7), c7);
    EXPECT_EQ(ZVI_IW_MQ_CH_STATE, tx_record(c7).state);

    zdrv_test::ErrorCapture errors;
    tx_record(c7).state |= ZVI_CH_STATE_EXISTS;
    struct Case {
        const char *what;
        ZV_handle block;
        ZV_U32 level, code;
    };
    // Levels run from 0 to 7. For the inner block level 8 would be queue 10 + 2 + 8 = 20, which is
    // already outside the PQ block.
    const Case cases[] = {
        {"level 8 on a port", own, 8, ZV_ERR_INVALID_MQ_LEVEL},
        {"level 8 inside a PQ block", inner, 8, ZV_ERR_INVALID_MQ_LEVEL},
        {"a queue in use", own, 7, ZV_ERR_CHANNEL},
        {"a free block", 0x2C000002u, 0, ZV_ERR_HANDLE},
        {"a PQ block handle", pqb, 0, ZV_ERR_HANDLE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(err(c.code), ZVI_IwMQChAllocate(c.block, c.level, 0, kAal5, kAtmDevice, nullptr));
    }

    /* An offset whose 8 levels pass the PQ block's 10 queues, and a list run dry. */
    EXPECT_EQ(err(ZV_ERR_MQ_CREATE), ZV_IwMQBlockCreate(pqb, 3, 0));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_IwMQBlockCreate(0x28000001u, 0, 0)) << "a free PQ block";
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_IwMQBlockCreate(zvi::handle_make(ZVI_HANDLE_IMA_GROUP, 0, 0, 3), 0, 0));
    // Port 20 has no MQ limit, and here a port without blocks reports an empty pool, whereas a PQ
    // create on such a port reports ZV_ERR_PQ_CREATE.
    EXPECT_EQ(err(ZV_ERR_MQPOOL_EMPTY), ZV_IwMQBlockCreate(port_handle(kEnetPort), 0, 0));

    /* The PQ block stays while an MQ block or a channel lives inside it. */
    tx_record(c1).state = 0;
    // With the state of c1 cleared, the inner MQ block alone keeps the PQ block from being
    // deleted.
    EXPECT_EQ(err(ZV_ERR_INUSE), ZV_IwPQBlockDelete(pqb));

    /* An MQ block a channel uses stays; then both go, and the run is given back. */
    mq_entry(own).ctd = 0x1000;
    // A nonzero ctd marks the block as used. The refusal comes before anything is released, so the
    // flags still read as allocated.
    EXPECT_EQ(err(ZV_ERR_MQ_BLOCK_STILL_IN_USE), ZV_IwMQBlockDelete(own));
    EXPECT_EQ(ZVI_MQ_ALLOCATED, mq_entry(own).flags);
    mq_entry(own).ctd = 0;
    EXPECT_EQ(ZV_OK, ZV_IwMQBlockDelete(own));
    EXPECT_EQ(2u, free_runs(mq().pool[kAtmPort]));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_IwMQBlockDelete(own)) << "twice";
    EXPECT_EQ(ZV_OK, ZV_IwMQBlockDelete(inner));
    EXPECT_EQ(2u, free_runs(mq().pool[kAtmPort])) << "a block inside a PQ block took no run";
    // Entry 1 was freed last and is therefore the head, although it gave no run back.
    EXPECT_EQ(1u, mq().blocks[0].head) << "given back at the head";
    EXPECT_EQ(ZV_OK, ZV_IwPQBlockDelete(pqb));
}

class QueueBlocksFeatures : public QueueBlocks {};

// Types 4 and 5 depend on the firmware image, so the image without the feature has to be in place
// before bring_up starts the system.
TEST_F(QueueBlocksFeatures, MultiQueueTypes4And5NeedTheirFirmwareFeature)
{
    zvdps::ImageBuilder b = zvdps::standin();
    b.feature(ZVI_IW_MQ_FEATURE_TYPES_4_5, false);
    image_ = b.image();
    bring_up();
    zdrv_test::ErrorCapture errors;
    for (ZV_U32 type : {4u, 5u})
        EXPECT_EQ(err(ZV_ERR_DPS_FEATURE_UNAVAILABLE), ZV_IwMQBlockCreate(port_handle(kAtmPort), 0, type)) << type;
    // Type 3 does not need the feature. Port 0 has two runs, so if each of the two refusals had
    // kept one, this create would find the pool empty.
    const ZV_handle h = ZV_IwMQBlockCreate(port_handle(kAtmPort), 0, 3);
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    EXPECT_EQ(0u, mq_entry(h).type_4_or_5);
}

} // namespace
