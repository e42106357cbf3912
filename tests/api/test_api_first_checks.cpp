// The order of a public call's first checks: argument and handle-class checks
// the calls make before their lock answer the same before driver init, after
// it and after the commit; the life-cycle state answers before a chip is
// looked at; the chip is checked after the state. One row per call, one
// answer per stage (kAny: a handle, not an error).
#define ZVI_SOURCE "tests/api/test_api_first_checks"

#include <gtest/gtest.h>

#include <functional>

#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_status.h"
#include "system/system_fixture.h"
#include "zdrv_channel.h"
#include "zdrv_device.h"
#include "zdrv_enet.h"
#include "zdrv_host_rx.h"
#include "zdrv_iw_binding.h"
#include "zdrv_iw_flow.h"
#include "zdrv_iw_system.h"

namespace {

constexpr ZV_U32 kAny = 0xFFFFFFFFu;
constexpr ZV_U32 kState = ZV_ERR_INCORRECT_REGISTRY_STATE;

struct FirstCheck {
    const char *name;
    std::function<ZV_status()> call;
    ZV_U32 before_init, after_init, after_commit; /* codes, or kAny */
};

ZV_handle make(ZV_U32 cls, ZV_U32 subtype, ZV_U32 chip, ZV_U32 index)
{
    return zvi::handle_make(cls, subtype, chip, index);
}

ZV_status iw_system_create(ZV_U32 chip)
{
    ZV_iw_sys_bridging c{};
    c.max_flows = 16;
    c.fdb_hash_size = 10;
    c.member_set_hash_size = 10;
    c.gap_size = 64;
    c.max_bridge_ports = 4;
    return ZV_IwSystemCreate(chip, ZV_IW_SYSTEM_BRIDGING_VLAN, &c);
}

const ZV_handle kSystem = make(ZVI_HANDLE_IW_SYSTEM, ZV_IW_SYSTEM_BRIDGING_VLAN, 0, 0);
const ZV_handle kFlow = make(ZVI_HANDLE_IW_FLOW, 0, 0, 0);
const ZV_handle kRxChannel = make(ZVI_HANDLE_RX_CHANNEL, ZVI_CH_ENET, 0, 1);
const ZV_handle kTxChannel = make(ZVI_HANDLE_TX_CHANNEL, ZVI_CH_ENET, 0, 1);
const ZV_handle kDevice = make(ZVI_HANDLE_DEVICE, 10, 0, 1313);

const FirstCheck kRows[] = {
    /* The state first, then the chip. */
    {"IwSystemCreateOnAChipNotThere", [] { return iw_system_create(3); }, kState, ZV_ERR_ZELVANE, ZV_ERR_ZELVANE},
    {"IwFlowEnableOnAChipNotThere", [] { return ZV_IwFlowEnable(make(ZVI_HANDLE_IW_SYSTEM, 2, 3, 0), kFlow); },
     kState, ZV_ERR_ZELVANE, ZV_ERR_ZELVANE},
    {"IwFlowDisableOnAChipNotThere", [] { return ZV_IwFlowDisable(make(ZVI_HANDLE_IW_SYSTEM, 2, 3, 0), kFlow); },
     kState, ZV_ERR_ZELVANE, ZV_ERR_ZELVANE},
    {"HostReceiveWithoutAUnit", [] { return ZV_HostReceive(kRxChannel, nullptr); }, kState, kState,
     ZV_ERR_HST_INVALID_INPUT},
    /* Checks before the lock answer at every stage. */
    {"DeviceStatisticsResetWithoutARecord", [] { return ZV_DeviceStatisticsReset(kDevice, nullptr); },
     ZV_ERR_STATISTICS, ZV_ERR_STATISTICS, ZV_ERR_STATISTICS},
    {"DeviceStatisticsWithoutARecord", [] { return ZV_DeviceStatistics(kDevice, nullptr); }, ZV_ERR_STATISTICS,
     ZV_ERR_STATISTICS, ZV_ERR_STATISTICS},
    {"ChannelCreateOnAQueueNodeOfAnotherClass",
     [] { return ZV_ChannelCreate(0, kDevice, make(ZVI_HANDLE_DEVICE, 0, 0, 1), 0, ZVI_CH_ENET, nullptr); },
     ZV_ERR_QNODE, ZV_ERR_QNODE, ZV_ERR_QNODE},
    {"ChannelQDepthOfAReceiveChannel",
     [] {
         ZV_U32 depth = 0;
         return ZV_ChannelQDepth(kRxChannel, &depth);
     },
     ZV_ERR_HANDLE, ZV_ERR_HANDLE, ZV_ERR_HANDLE},
    {"RxBindingPriorityBeyondSeven", [] { return ZV_IwRxBindingPriorityModify(kRxChannel, kSystem, 8); },
     ZV_ERR_OUT_OF_RANGE, ZV_ERR_OUT_OF_RANGE, ZV_ERR_OUT_OF_RANGE},
    {"RxBindingPriorityOfATransmitChannel", [] { return ZV_IwRxBindingPriorityModify(kTxChannel, kSystem, 1); },
     ZV_ERR_HANDLE, ZV_ERR_HANDLE, ZV_ERR_HANDLE},
    /* The host device: the state, then the host port's answer at once. */
    {"HostDeviceOnChipOne",
     [] {
         ZV_device_enet d{};
         return ZV_DeviceCreate(zvi::host_port_handle(1), 0, 3, &d);
     },
     kState, kAny, kAny},
};

class ApiFirstChecks : public SystemTest {
protected:
    void expect_stage(const char *stage, ZV_U32 FirstCheck::*answer)
    {
        for (const FirstCheck &row : kRows) {
            const ZV_status s = row.call();
            const ZV_U32 want = row.*answer;
            if (want == kAny)
                EXPECT_FALSE(ZV_ERROR_P(s)) << row.name << " " << stage << ": " << std::hex << s;
            else
                EXPECT_EQ(ZV_STATUS_OF(want), s) << row.name << " " << stage << ": " << std::hex << s;
        }
    }
};

TEST_F(ApiFirstChecks, EachCallAnswersInItsOwnOrderAtEveryStage)
{
    expect_stage("before driver init", &FirstCheck::before_init);
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    expect_stage("after driver init", &FirstCheck::after_init);
    ASSERT_TRUE(commit()) << std::hex << status();
    expect_stage("after the commit", &FirstCheck::after_commit);
}

TEST_F(ApiFirstChecks, TheHostDeviceHandleCarriesItsChip)
{
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    ZV_device_enet d{};
    EXPECT_EQ(0x11140000u, ZV_DeviceCreate(zvi::host_port_handle(1), 0, 3, &d));
    EXPECT_EQ(0x11100000u, ZV_DeviceCreate(zvi::host_port_handle(0), 0, 3, &d));
}

} // namespace
