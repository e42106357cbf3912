// Serial allocation inside a whole system commit: an optional module's
// operation record is read both by the commit steps and by the serial
// arbiter, so both must see the same record.
#define ZVI_SOURCE "../tests/sa_alloc/test_sa_alloc_commit"
#include <gtest/gtest.h>

#include <vector>

#include "hardware/zelvane3/zvi_hw_cfu.h"
#include "hardware/zelvane3/zvi_hw_sa_device.h"
#include "core/system/zvi_module_records.h"
#include "system/system_fixture.h"
#include "core/zvi_registry_slots.h"

namespace {

class SaAllocCommit : public SystemTest {};

std::vector<ZV_U32> committed;
ZVI_device_record group_devices[2];

ZV_status lag_commit(ZV_U32 chip)
{
    committed.push_back(chip);
    return ZV_OK;
}
ZV_U32 two_groups(const ZVI_link_aggregation_ops *) { return 2; }
ZVI_device_record *group_device(ZV_U32, ZV_U32 group) { return &group_devices[group]; }

TEST_F(SaAllocCommit, LinkAggregationRecordServesTheCommitAndTheSerialArbiter)
{
    committed.clear();
    for (ZVI_device_record &d : group_devices)
        d = {};
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    ZVI_link_aggregation_ops lag{};
    lag.commit = lag_commit;
    lag.group_count = two_groups;
    lag.device_of_group = group_device;
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::LinkAggregation>(ZVI_SITE, 0, &lag));
    EXPECT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(std::vector<ZV_U32>{0}, committed) << "the commit operation runs once, in its own step";
    for (ZV_U32 g = 0; g < 2; g++) {
        SCOPED_TRACE(g);
        ASSERT_NE(nullptr, group_devices[g].sa_device);
        const ZVI_cfu_tx_entry *t = group_devices[g].sa_device->tx_entry;
        ASSERT_NE(nullptr, t);
        EXPECT_EQ(123u, t->serial_num);
        EXPECT_EQ(g, t->phy_num);
    }
    /* The record is the test's, not the driver's to free. */
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::LinkAggregation>(ZVI_SITE, 0, nullptr));
    ASSERT_EQ(ZV_OK, ZV_DriverRelease());
}

} // namespace
