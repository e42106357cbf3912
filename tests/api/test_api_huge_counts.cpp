// Every public call whose record carries a count or a size, given the largest
// values its fields hold: the call answers its own status (never an
// exception, never a crash under the sanitizers) and takes nothing, so the
// same call with a sound record succeeds right after.
#define ZVI_SOURCE "tests/api/test_api_huge_counts"

#include <gtest/gtest.h>

#include <functional>

#include "core/zvi_status.h"
#include "system/system_fixture.h"
#include "zdrv_iw_system.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"

namespace {

struct HugeCase {
    const char *name;
    ZV_U32 code;                               /* the status of the huge record; 0: the record is taken */
    std::function<ZV_status(bool huge)> call;  /* the call, with the huge or the sound record */
    std::function<void(ZV_handle)> undo;       /* gives back what a taken huge record made */
};

void system_delete(ZV_handle h) { EXPECT_EQ(ZV_OK, ZV_IwSystemDelete(h)); }

/* The bridging system the cases grow: learning on, so the ring is built. */
ZV_iw_sys_bridging learning_bridging()
{
    ZV_iw_sys_bridging c{};
    c.max_flows = 16;
    c.fdb_hash_size = 10;
    c.member_set_hash_size = 10;
    c.gap_size = 64;
    c.max_bridge_ports = 4;
    c.learning = 1;
    c.learning_mode = 1;
    c.learning_int_mode = 1;
    c.learning_int_rate = 1;
    c.learning_queue_size = 100;
    return c;
}

ZV_status bridging(bool huge, void (*grow)(ZV_iw_sys_bridging &))
{
    ZV_iw_sys_bridging c = learning_bridging();
    if (huge)
        grow(c);
    return ZV_IwSystemCreate(0, ZV_IW_SYSTEM_BRIDGING_VLAN, &c);
}

const HugeCase kCases[] = {
    {"IwSystemLearningQueue", ZV_ERR_IW_LEARNING_QUEUE_ALLOCATION,
     [](bool huge) { return bridging(huge, [](ZV_iw_sys_bridging &c) { c.learning_queue_size = 0xFFFFFFFFu; }); },
     nullptr},
    {"IwSystemLearningQueueBeyondTheBus", ZV_ERR_IW_LEARNING_QUEUE_ALLOCATION,
     [](bool huge) { return bridging(huge, [](ZV_iw_sys_bridging &c) { c.learning_queue_size = 0x0FFFFFFFu; }); },
     nullptr},
    /* 16-bit counts: the largest are tables the host can hold. */
    {"IwSystemFlows", 0,
     [](bool huge) { return bridging(huge, [](ZV_iw_sys_bridging &c) { c.max_flows = 0xFFFF; }); }, system_delete},
    {"IwSystemBridgePorts", 0,
     [](bool huge) { return bridging(huge, [](ZV_iw_sys_bridging &c) { c.max_bridge_ports = 0xFFFF; }); },
     system_delete},
    {"IwSystemClassRules", 0,
     [](bool huge) {
         return bridging(huge, [](ZV_iw_sys_bridging &c) {
             c.classification_mode = 2;
             c.max_class_rules = 0xFFFF;
         });
     },
     system_delete},
    {"HostBufferPool", ZV_ERR_POOL,
     [](bool huge) {
         ZV_pool_buffer_data pd{8, 0, 2048, 0, 3, 0};
         if (huge)
             pd = {0xFFFFFFFFu, 0xFFFF, 0xFFFF, 0xFFFF, 3, 0};
         return ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &pd);
     },
     nullptr},
    {"IwBufferPool", ZV_ERR_POOL,
     [](bool huge) {
         ZV_pool_buffer_data pd{8, 64, 2048, 0, 3, 0};
         if (huge)
             pd.num_buffers = 0xFFFFFFFFu;
         return ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &pd);
     },
     nullptr},
    {"RingPool", ZV_ERR_POOL,
     [](bool huge) {
         ZV_pool_ring_data rp{4, 16, 3, 0};
         if (huge)
             rp = {0xFFFF, 0xFFFF, 3, 0};
         return ZV_PoolCreate(0, ZV_POOL_RING_16, &rp);
     },
     nullptr},
    {"IwQueueNode", ZV_ERR_QNODE_CONFIG_MISMATCH,
     [](bool huge) {
         ZV_pool_buffer_data pd{8, 64, 2048, 0, 3, 0};
         const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &pd);
         if (ZV_ERROR_P(pool))
             return pool;
         ZV_qnode_iwq q{0, huge ? 0xFFFFFFFFu : 8u, pool};
         return ZV_QNodeCreate(0, ZV_QNODE_IW, &q);
     },
     nullptr},
};

class ApiHugeCounts : public SystemTest, public ::testing::WithParamInterface<HugeCase> {};

TEST_P(ApiHugeCounts, RefusedWithItsOwnStatusAndNothingKept)
{
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    const HugeCase &c = GetParam();
    ZV_status s = ZV_OK;
    EXPECT_NO_THROW(s = c.call(true));
    if (c.code != 0) {
        EXPECT_EQ(ZV_STATUS_OF(c.code), s) << std::hex << s;
    } else {
        ASSERT_FALSE(ZV_ERROR_P(s)) << std::hex << s;
        c.undo(s);
    }
    const ZV_status sound = c.call(false);
    EXPECT_FALSE(ZV_ERROR_P(sound)) << "the sound record after the huge one: " << std::hex << sound;
}

INSTANTIATE_TEST_SUITE_P(PublicCalls, ApiHugeCounts, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HugeCase> &i) { return std::string(i.param.name); });

} // namespace
