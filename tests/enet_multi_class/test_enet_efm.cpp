// FMU shaping of EFM-bonding links over Ethernet devices: the group device's
// shaping info, a link's own groups and their removal, the CRC bits of the
// link's MAC2 and the link's CFU transmit user data.
#define ZVI_SOURCE "tests/enet_efm"
#include <gtest/gtest.h>

#include <vector>

#include "core/zvi_device_enet.h"
#include "core/zvi_registry_call.h"
#include "hardware/zelvane3/zvi_hw_efm_bonding.h"
#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "hardware/zelvane3/zvi_hw_fmu_detail.h"
#include "mc_fixture.h"
#include "zsim.h"
#include "zsim_zelwire.h"

namespace {

class EnetEfmShaping : public MultiClassTest {
protected:
    zsim::Zelwire &mac() { return zsim::Chip::instance().block<zsim::Zelwire>(); }
    static ZVI_enet_device_record &record(ZV_handle dev) { return *zvi::enet_device(ZVI_DeviceRecordGet(dev)); }
};

TEST_F(EnetEfmShaping, GroupDeviceShapingInfo)
{
    const ZV_handle dev = enet_device(20);
    zvi::RegistryLock lock(zvi::quiet);
    ASSERT_EQ(ZV_OK, ZVI_HwEfmBondingOverEnetInitShapingInfo(dev));
    const ZVI_efm_shaping_info *info = ZVI_HwEfmShapingInfo(&record(dev).head);
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(16, info->kind);
    EXPECT_EQ(304u, info->l1);
    EXPECT_EQ(6u, record(dev).head.tod_kind);
    EXPECT_EQ(304u, record(dev).head.tod_index);
    ASSERT_EQ(ZV_OK, ZVI_HwEfmBondingOverEnetInitShapingInfo(dev));
    EXPECT_EQ(info, ZVI_HwEfmShapingInfo(&record(dev).head)) << "a second call keeps its record";
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_HwEfmBondingOverEnetInitShapingInfo(0x10A00000u | 1308));
}

/* A link's own groups make it fast; their removal leaves it hierarchical
   with empty shaping info. A set-up the fast commit refuses (a
   hierarchical device has no FMU mask) keeps no group and the flow mode. */
TEST_F(EnetEfmShaping, LinkGroupsComeAndGo)
{
    const ZV_handle hier = enet_device(22);
    const ZV_handle dev = enet_device(20, 12, 2);
    ASSERT_TRUE(commit()) << std::hex << status();
    zvi::RegistryLock lock(zvi::quiet);
    ZVI_fmu_state *fmu = zvi::fmu::state_of(0);
    ASSERT_NE(nullptr, fmu);
    std::vector<ZV_U8> l1_before;
    for (ZV_U32 k = 0; k < 8; k++)
        l1_before.push_back(ZVI_ResFmuL1GroupGet(fmu, k) ? ZVI_ResFmuL1GroupGet(fmu, k)->allocated : 0);
    EXPECT_TRUE(ZV_ERROR_P(ZVI_HwEfmBondingOverEnetCreateShapingGroupsOnLink(hier)));
    EXPECT_EQ(3, record(hier).head.flow_mode);
    for (ZV_U32 k = 0; k < 8; k++)
        EXPECT_EQ(l1_before[k], ZVI_ResFmuL1GroupGet(fmu, k) ? ZVI_ResFmuL1GroupGet(fmu, k)->allocated : 0) << k;
    ErrorCapture errors;
    ASSERT_EQ(ZV_OK, ZVI_HwEfmBondingOverEnetCreateShapingGroupsOnLink(dev))
        << (errors.all().empty() ? "" : errors.functions().front());
    const ZVI_efm_shaping_info *info = ZVI_HwEfmShapingInfo(&record(dev).head);
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(2, record(dev).head.flow_mode);
    EXPECT_EQ(1u, info->shaped);
    EXPECT_EQ(1u, info->shaped2);
    EXPECT_EQ(16, info->kind);
    EXPECT_EQ(0xA8000000u, info->l1 & 0xFFF00000u) << "an L1 shaping-group handle";
    /* The groups' removal goes through the FMU's disable and delete, which
       refuse groups the chip's FMU has not set up: the link keeps them and
       says so. A link without groups of its own is put back at once. */
    EXPECT_TRUE(ZV_ERROR_P(ZVI_HwEfmBondingOverEnetDeleteShapingGroupsOnLink(dev)));
    EXPECT_EQ(1u, info->shaped);
    ASSERT_EQ(ZV_OK, ZVI_HwEfmBondingOverEnetInitShapingInfo(hier));
    ASSERT_EQ(ZV_OK, ZVI_HwEfmBondingOverEnetDeleteShapingGroupsOnLink(hier));
    EXPECT_EQ(3, record(hier).head.flow_mode);
    EXPECT_EQ(0u, ZVI_HwEfmShapingInfo(&record(hier).head)->shaped);
    EXPECT_EQ(0u, ZVI_HwEfmShapingInfo(&record(hier).head)->l1);
}

/* Reset then restore leaves MAC2 as it was; a second reset keeps the first
   saved word; a restore with nothing saved writes nothing. */
TEST_F(EnetEfmShaping, CrcResetAndRestoreOfMac2)
{
    const ZV_handle dev = enet_device(20);
    zvi::RegistryLock lock(zvi::quiet);
    const ZV_U32 phy = record(dev).enet.phy_index;
    const unsigned word = zsim::Zelwire::MAC2 + phy;
    mac().set_reg(0, word, 0x1007u);
    ZVI_efm_link link{};
    link.device = dev;
    EXPECT_EQ(ZV_OK, ZVI_HwEfmBondingOverEnetCrcInMac2Restore(dev, &link));
    EXPECT_TRUE(mac().values(0, word).empty()) << "nothing saved: nothing written";
    ASSERT_EQ(ZV_OK, ZVI_HwEfmBondingOverEnetCrcInMac2Reset(dev, &link));
    EXPECT_EQ(0x1001u, mac().reg(0, word));
    ASSERT_EQ(ZV_OK, ZVI_HwEfmBondingOverEnetCrcInMac2Reset(dev, &link));
    EXPECT_EQ(0x1007u, link.mac2) << "the first saved word stays";
    ASSERT_EQ(ZV_OK, ZVI_HwEfmBondingOverEnetCrcInMac2Restore(dev, &link));
    EXPECT_EQ(0x1007u, mac().reg(0, word));
}

} // namespace
