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

/* A link's device is hierarchical: its own groups take the place of the
   device's in its FMU record and make it fast; their removal gives the
   groups back and leaves it hierarchical with its own groups and empty
   shaping info. A device without groups of its own is put back at once. */
TEST_F(EnetEfmShaping, LinkGroupsComeAndGo)
{
    const ZV_handle hier = enet_device(22);
    const ZV_handle plain = enet_device(23);
    ASSERT_TRUE(commit()) << std::hex << status();
    zvi::RegistryLock lock(zvi::quiet);
    ZVI_fmu_state *fmu = zvi::fmu::state_of(0);
    ASSERT_NE(nullptr, fmu);
    const auto allocated = [fmu] {
        std::vector<ZV_U8> a;
        for (ZV_U32 k = 0; k < 32; k++)
            a.push_back(ZVI_ResFmuL1GroupGet(fmu, k) ? ZVI_ResFmuL1GroupGet(fmu, k)->allocated : 0);
        return a;
    };
    const std::vector<ZV_U8> l1_before = allocated();
    const ZV_U32 own_l1 = record(hier).head.fmu->l1_group, own_l2 = record(hier).head.fmu->l2_group;
    ErrorCapture errors;
    ASSERT_EQ(ZV_OK, ZVI_HwEfmBondingOverEnetCreateShapingGroupsOnLink(hier))
        << (errors.all().empty() ? "" : errors.functions().front());
    const ZVI_efm_shaping_info *info = ZVI_HwEfmShapingInfo(&record(hier).head);
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(2, record(hier).head.flow_mode);
    EXPECT_EQ(1u, info->shaped);
    EXPECT_EQ(1u, info->shaped2);
    EXPECT_EQ(16, info->kind);
    EXPECT_EQ(0xA8000000u, info->l1 & 0xFFF00000u) << "an L1 shaping-group handle";
    EXPECT_EQ(info->l1 & 0xFFFFu, record(hier).head.fmu->l1_group) << "the fast commit programs the link's group";
    EXPECT_NE(l1_before, allocated());

    ASSERT_EQ(ZV_OK, ZVI_HwEfmBondingOverEnetDeleteShapingGroupsOnLink(hier))
        << (errors.all().empty() ? "" : errors.functions().back());
    EXPECT_EQ(3, record(hier).head.flow_mode);
    EXPECT_EQ(0u, info->shaped);
    EXPECT_EQ(0u, info->l1);
    EXPECT_EQ(own_l1, record(hier).head.fmu->l1_group);
    EXPECT_EQ(own_l2, record(hier).head.fmu->l2_group);
    EXPECT_EQ(l1_before, allocated()) << "the link's groups are given back";

    ASSERT_EQ(ZV_OK, ZVI_HwEfmBondingOverEnetInitShapingInfo(plain));
    ASSERT_EQ(ZV_OK, ZVI_HwEfmBondingOverEnetDeleteShapingGroupsOnLink(plain));
    EXPECT_EQ(3, record(plain).head.flow_mode);
    EXPECT_EQ(0u, ZVI_HwEfmShapingInfo(&record(plain).head)->shaped);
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
