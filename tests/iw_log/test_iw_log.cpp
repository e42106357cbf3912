// The interworking log module on the driver's own module table: the logging
// queue turns the chip's log mode on once, which every log option then
// needs (bridging systems, bridge ports, DFC indirect actions, the log
// channel).
#define ZVI_SOURCE "../tests/iw_log/test_iw_log"
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_registry_iw.h"
#include "iw_ports/port_fixture.h"
#include "support/error_capture.h"
#include "zdrv_channel.h"
#include "zdrv_host_rx.h"
#include "zdrv_iw_class.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"

namespace {

using namespace zvi::fbp;

constexpr ZV_handle kLogHostDevice = 0x11100000u; /* class 4, the interworking host device */
constexpr ZV_U32 kLogChannelType = 29;
constexpr ZV_U32 kLogMode = 0x20000;
constexpr ZV_U16 kLogBuffers = 2;

class IwLog : public PortTest {
protected:
    void SetUp() override
    {
        PortTest::SetUp();
        iw_config_.max_bridging_systems = 2;
        iw_config_.feature_flags |= ZV_IW_FEATURE_INDIRECT_ACTIONS;
        iw_config_.max_indirect_actions = 2;
    }

    /* A host buffer pool of four 256-byte buffers and the logging queue on it. */
    ZV_handle log_queue()
    {
        ZV_pool_buffer_data d{4, 0, 256, 0, 3, 0};
        log_pool_ = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &d);
        EXPECT_FALSE(ZV_ERROR_P(log_pool_)) << std::hex << log_pool_;
        ZV_qnode_iw_log cfg{kLogBuffers, log_pool_, 0x21, 1};
        return ZV_QNodeCreate(0, ZV_QNODE_IW_LOG, &cfg);
    }

    static ZV_iw_sys_bridging logging_system()
    {
        ZV_iw_sys_bridging c = bridgedemo_system();
        c.log = 1;
        return c;
    }

    ZV_handle log_pool_ = 0;
};

TEST_F(IwLog, TheLoggingQueueTurnsLoggingOnOncePerChip)
{
    ASSERT_TRUE(up());
    zdrv_test::ErrorCapture errors;
    ZV_iw_sys_bridging cfg = logging_system();
    EXPECT_EQ(code(ZV_ERR_IW_LOG_MODULE_IS_DISABLED), ZV_IwSystemCreate(0, 2, &cfg)) << "no logging queue yet";

    const ZV_handle qnode = log_queue();
    ASSERT_FALSE(ZV_ERROR_P(qnode)) << std::hex << qnode;
    EXPECT_EQ(1u, ZVI_RegistryIwModesCheck(0, kLogMode));
    ZV_qnode_iw_log again{2, log_pool_, 0x21, 1};
    EXPECT_EQ(code(ZV_ERR_QNODE_IW_LOG_ALREADY_CREATED), ZV_QNodeCreate(0, ZV_QNODE_IW_LOG, &again));

    /* Every log option is accepted from now on. */
    const ZV_handle sys = ZV_IwSystemCreate(0, 2, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(sys)) << std::hex << sys;
    EXPECT_EQ(1u, ZVI_RegistryIwBridging(0, zvi::handle_index(sys))->log);
    ZV_bridge_port p = bridgedemo_port(5);
    p.log = 1;
    const ZV_handle port = ZV_IwBridgingPortCreate(sys, &p);
    ASSERT_FALSE(ZV_ERROR_P(port)) << std::hex << port;
    EXPECT_EQ(1u, record(port).log);

    ASSERT_TRUE(commit()) << std::hex << status();
    const ZV_U8 types[] = {ZV_DFC_INDIRECT_LOG};
    ZV_dfc_indirect_param param{};
    param.halves[0] = 0x123;
    const ZV_dfc_indirect_action action{1, types, &param};
    const ZV_handle indirect = ZV_IwDfcIndirectActionCreate(0, &action);
    EXPECT_FALSE(ZV_ERROR_P(indirect)) << std::hex << indirect;

    const ZV_handle channel = ZV_ChannelCreate(0, kLogHostDevice, qnode, 0, kLogChannelType, nullptr);
    ASSERT_FALSE(ZV_ERROR_P(channel)) << std::hex << channel;
    EXPECT_EQ(ZVI_HANDLE_RX_CHANNEL, zvi::handle_class(channel));
    EXPECT_EQ(kLogChannelType, zvi::handle_subtype(channel));
    EXPECT_EQ(ZV_OK, ZV_ChannelEnable(channel));
}

} // namespace
