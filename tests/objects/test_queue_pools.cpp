// Priority-queue and multi-queue pools: the runs reserved at the front of the
// transmit groups before their free lists, the block tables, the refusals of
// runs that do not fit, the CTD and QTD words and the displays.
#include <gtest/gtest.h>

#include <functional>

#include "core/zvi_display.h"
#include "core/zvi_mq.h"
#include "core/zvi_pq.h"
#include "objects_fixture.h"

namespace {

class QueuePools : public ObjectsTest {
protected:
    ZVI_pq_record &pq() { return *zvi::find<zvi::slot::PriorityQueue>(0); }
    ZVI_mq_record &mq() { return *zvi::find<zvi::slot::MultiQueue>(0); }
    ZV_U16 *set(ZV_U32 holder) { return limits()[holder].word; }

    static std::vector<ZV_U16> pool(const ZV_U16 *p)
    {
        return p ? std::vector<ZV_U16>(p, p + 2 + p[1]) : std::vector<ZV_U16>{};
    }

    std::string captured(const std::function<void()> &print)
    {
        char buffer[512] = {};
        const ZV_display_destination d = {0, nullptr, buffer, sizeof buffer};
        ZVI_DumpInitialize(&d);
        print();
        const ZV_display_destination nowhere = {0, nullptr, nullptr, 0};
        ZVI_DumpInitialize(&nowhere);
        return buffer;
    }

    ZVI_device_record record_device_{};
};

TEST_F(QueuePools, AChipWithoutLimitsHasNoTables)
{
    ASSERT_TRUE(up()) << std::hex << status();
    EXPECT_EQ(nullptr, pq().blocks);
    EXPECT_EQ(nullptr, mq().blocks);
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(nullptr, pq().blocks);
    EXPECT_EQ(nullptr, pq().storage);
    EXPECT_EQ(nullptr, mq().blocks);
    EXPECT_EQ(" PQBlocks initialized: no\n MQBlocks initialized: no\n", captured([] {
                  ZVI_IwPqsDisplay(0, 0);
                  ZVI_IwMqsDisplay(0, 0);
              }));
}

TEST_F(QueuePools, RunsComeFirstAndTheFreeListAfterThem)
{
    ASSERT_TRUE(up()) << std::hex << status();
    /* Holder 0: 3 ATM blocks of 2 and MQ blocks 3 (1 shared) in group 0; holder
       20: 2 packet blocks of 4 in Ethernet group 10; holder 1: an MQ block
       that shares only (L6 = L7). */
    set(0)[ZVI_LIMIT_ATM_TX] = 1;
    set(0)[ZVI_LIMIT_ATM_PQ_SIZE] = 2;
    set(0)[ZVI_LIMIT_ATM_PQ_BLOCKS] = 3;
    set(0)[ZVI_LIMIT_MQ_BLOCKS] = 3;
    set(0)[ZVI_LIMIT_MQ_SHARED] = 1;
    set(1)[ZVI_LIMIT_MQ_BLOCKS] = 2;
    set(1)[ZVI_LIMIT_MQ_SHARED] = 2;
    set(20)[ZVI_LIMIT_PKT_TX] = 1;
    set(20)[ZVI_LIMIT_PKT_PQ_SIZE] = 4;
    set(20)[ZVI_LIMIT_PKT_PQ_BLOCKS] = 2;
    ASSERT_TRUE(commit()) << std::hex << status();

    /* Group 0: ATM runs 0, 2, 4, then MQ runs 6 and 14; the list from 22. */
    EXPECT_EQ((std::vector<ZV_U16>{3, 3, 0, 2, 4}), pool(pq().atm_pool[0]));
    EXPECT_EQ((std::vector<ZV_U16>{2, 2, 6, 14}), pool(mq().pool[0]));
    EXPECT_EQ((std::vector<ZV_U16>{0, 0}), pool(mq().pool[1])) << "shared blocks only: no runs";
    EXPECT_EQ(nullptr, pq().pkt_pool[0]);
    /* Group 10: record 0 reserved, runs 1 and 5, the list from 9. */
    EXPECT_EQ((std::vector<ZV_U16>{2, 2, 1, 5}), pool(pq().pkt_pool[20]));

    struct Case {
        ZV_handle device;
        ZV_U32 group, first_free;
    };
    record_device_ = {};
    record_device_.type = 3;
    record_device_.flow_mode = 3;
    entry(1307).object = &record_device_;
    entry(1307).state = ZVI_DEVICE_STATE_NEW;
    for (const Case &c : {Case{0x10000000u | 107, 0, 22}, Case{0x10A00000u | 1307, 10, 9}}) {
        const ZV_handle h = ZVI_ChannelAllocate(c.device, ZVI_CH_HIER_NONE, 1, ZVI_CH_AAL0 + (c.group ? 22 : 0), nullptr);
        EXPECT_EQ(tx().group[c.group].base + c.first_free, zvi::handle_index(h)) << "group " << c.group;
    }
    entry(1307) = ZVI_registry_resource_entry{};

    /* Block tables: 3 + 2 PQ blocks, 3 + 2 MQ blocks, all free. */
    ASSERT_EQ(5u, pq().block_count);
    ASSERT_EQ(5u, mq().block_count);
    for (ZV_U32 k = 0; k < 5; k++) {
        const ZV_U16 next = k < 4 ? static_cast<ZV_U16>(k + 1) : ZVI_QUEUE_LIST_END;
        EXPECT_EQ(next, pq().blocks[k].link);
        EXPECT_EQ(ZVI_PQ_PROTOCOL_FREE, pq().blocks[k].protocol);
        EXPECT_EQ(next, mq().blocks[k].link);
    }
    EXPECT_EQ(0u, pq().blocks[0].head);
    pq().blocks[3].protocol = 2;
    mq().blocks[1].flags = ZVI_MQ_ALLOCATED;
    mq().blocks[2].flags = ZVI_MQ_ALLOCATED;
    EXPECT_EQ(" PQBlocks allocated: 0x00000001\n MQBlocks allocated: 0x00000002\n", captured([] {
                  ZVI_IwPqsDisplay(0, 0);
                  ZVI_IwMqsDisplay(0, 0);
              }));
}

/* One block of size 0: its pool takes three entries (the two counts and the
   block's run) where blocks x (size + 2) gives two; the storage holds them
   (a write past it is what the address checker of the native build
   reports). */
TEST_F(QueuePools, ABlockOfSizeZeroHasRoomForItsPool)
{
    ASSERT_TRUE(up()) << std::hex << status();
    set(20)[ZVI_LIMIT_PKT_TX] = 1;
    set(20)[ZVI_LIMIT_PKT_PQ_SIZE] = 0;
    set(20)[ZVI_LIMIT_PKT_PQ_BLOCKS] = 1;
    ASSERT_TRUE(commit()) << std::hex << status();
    ASSERT_NE(nullptr, pq().pkt_pool[20]);
    /* Group 10: record 0 reserved, one run of no records at 1. */
    EXPECT_EQ((std::vector<ZV_U16>{1, 1, 1}), pool(pq().pkt_pool[20]));
    EXPECT_EQ(1u, pq().block_count);
}

TEST_F(QueuePools, RunsThatDoNotFitTheirGroupAreRefused)
{
    ASSERT_TRUE(up()) << std::hex << status();
    /* A transmit block whose group 10 holds 5 records, free from 1. */
    ZVI_channel_block small{};
    small.group[10] = {0, 1, 5, 0, 0};
    small.group[0] = {0, 0, 12, 0, 0};

    struct Case {
        const char *what;
        ZV_U32 holder, word, value, word2, value2;
        bool pq;
        ZV_status expect;
    };
    const Case cases[] = {
        {"2 blocks of 2 fit exactly", 20, ZVI_LIMIT_PKT_PQ_BLOCKS, 2, ZVI_LIMIT_PKT_PQ_SIZE, 2, true, ZV_OK},
        {"3 blocks of 2 do not", 20, ZVI_LIMIT_PKT_PQ_BLOCKS, 3, ZVI_LIMIT_PKT_PQ_SIZE, 2, true, err(ZV_ERR_PQPOOL_FULL)},
        {"blocks of 65,535 records, no wrap", 20, ZVI_LIMIT_PKT_PQ_BLOCKS, 1, ZVI_LIMIT_PKT_PQ_SIZE, 65535, true,
         err(ZV_ERR_PQPOOL_FULL)},
        {"MQ: one run of 8 fits 12 records", 0, ZVI_LIMIT_MQ_BLOCKS, 1, ZVI_LIMIT_MQ_SHARED, 0, false, ZV_OK},
        {"two do not", 0, ZVI_LIMIT_MQ_BLOCKS, 2, ZVI_LIMIT_MQ_SHARED, 0, false, err(ZV_ERR_MQPOOL_FULL)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (ZV_U32 h = 0; h < ZVI_PORT_LIMIT_HOLDERS; h++)
            limits()[h] = ZVI_port_limit{};
        set(c.holder)[c.word] = static_cast<ZV_U16>(c.value);
        set(c.holder)[c.word2] = static_cast<ZV_U16>(c.value2);
        ZVI_channel_block b = small;
        raised().clear();
        EXPECT_EQ(c.expect, c.pq ? ZVI_CreatePQPools(0, &b) : ZVI_CreateMQPools(0, &reg().resources[0], &b));
        if (c.expect == ZV_OK)
            continue;
        EXPECT_EQ(c.pq ? 1u : 0u, b.group[c.pq ? 10 : 0].first) << "a group that refuses keeps its free range";
        EXPECT_EQ(c.pq ? "ZVI_AssignPriorityBlocks" : "ZVI_AssignMQBlocks", raised()[0].function);
    }

    /* More blocks than 16-bit links can reach. */
    for (ZV_U32 h = 0; h < ZVI_PORT_LIMIT_HOLDERS; h++)
        limits()[h] = ZVI_port_limit{};
    set(20)[ZVI_LIMIT_PKT_PQ_BLOCKS] = 40000;
    set(21)[ZVI_LIMIT_PKT_PQ_BLOCKS] = 40000;
    ZVI_channel_block b = small;
    EXPECT_EQ(err(ZV_ERR_PQPOOL_FULL), ZVI_CreatePQPools(0, &b));
}

TEST_F(QueuePools, MqBlocksKeepTheirDescriptorWords)
{
    ASSERT_TRUE(up()) << std::hex << status();
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZVI_IwMQSetCTD(0x2C000000u, 1)) << "no MQ blocks yet";
    set(0)[ZVI_LIMIT_MQ_BLOCKS] = 2;
    set(0)[ZVI_LIMIT_MQ_SHARED] = 2;
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZV_handle block1 = 0x2C000001u;
    ASSERT_EQ(ZV_OK, ZVI_IwMQSetCTD(block1, 0x1000));
    ASSERT_EQ(ZV_OK, ZVI_IwMQSetQTD(block1, 0x2000));
    ZV_U32 ctd = 0, qtd = 0;
    ASSERT_EQ(ZV_OK, ZVI_IwMQGetCTD(block1, &ctd));
    ASSERT_EQ(ZV_OK, ZVI_IwMQGetQTD(block1, &qtd));
    EXPECT_EQ(0x1000u, ctd);
    EXPECT_EQ(0x2000u, qtd);
    EXPECT_EQ(0x1000u, mq().blocks[1].ctd);
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZVI_IwMQGetCTD(0x2C000002u, &ctd)) << "beyond the blocks";
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZVI_IwMQGetQTD(0x2C040000u, &qtd)) << "chip 1 has no blocks";
}

} // namespace
