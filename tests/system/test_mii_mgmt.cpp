// MII management on the simulated MDIO blocks: the clock divider per chip
// layout, the read and write sequences with their waits, the refusals, the
// MII object's create, and the DCOs' base the firmware addresses.
#include <gtest/gtest.h>

#include <vector>

#include "core/zvi_capability.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_clock_rec.h"
#include "layer_1/enet/zvi_mii.h"
#include "support/error_capture.h"
#include "support/invariants.h"
#include "system_fixture.h"
#include "zdrv_enet_phy.h"
#include "zsim_mdio.h"
#include "zsim_zelwire.h"

namespace {

ZV_status mii_err(ZV_U32 code) { return ZV_STATUS_OF(code); }
using M = zsim::Mdio;
constexpr ZV_U32 kHasMii = 2; /* capability 91: MII management of a kind other than 1 */

// Brings chip 0 through system init but not commit, the state in which ZV_SysMiiMgmtCreate is
// accepted, then lets each test change the layout through the capabilities. Tests compare the
// write logs of the simulated MDIO blocks with what the driver calls should have written.
class MiiMgmt : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
        layout(2, kHasMii);
    }
    // Overrides two capabilities of the chip already initialised, so one simulated chip stands in
    // for several layouts without a new system init. An ASSERT failing in here returns from this
    // helper only; the calling test runs on.
    void layout(ZV_U32 variant, ZV_U32 kind)
    {
        ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_DEVICE_ID, variant));
        ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_NO_MII_MGMT, kind));
    }
    /* The block of a layout and interface, as the chip places it. */
    M &block(ZV_U32 variant, ZV_U32 mdio)
    {
        // Layouts 5 and 6 share a single host block, so `mdio` is ignored for them: (5, 0) and (6,
        // 2) give the same block and the same log.
        if (variant == 5 || variant == 6)
            return chip.block<zsim::HostMdio>().mdio();
        return chip.block<zsim::Zelwire>().mdio(mdio);
    }
    // The log as (register, value) pairs in the order written, so comparing it with a full list
    // also catches a wrong order or an extra write.
    std::vector<std::pair<ZV_U32, ZV_U32>> writes(M &m)
    {
        std::vector<std::pair<ZV_U32, ZV_U32>> out;
        for (const M::Write &w : m.writes())
            out.emplace_back(w.reg, w.value);
        return out;
    }
    // Looks at the two Zelwire blocks and the host block whatever layout is set; the 2 and 5 here
    // only pick the block. It holds only if nothing was written since the last reset.
    bool untouched()
    {
        return block(2, 0).writes().empty() && block(2, 1).writes().empty() && block(5, 0).writes().empty();
    }
};

TEST_F(MiiMgmt, ClockDividerByLayoutInterfaceAndDivider)
{
    struct Case {
        ZV_U32 variant, kind, mdio, divider;
        ZV_U32 code;  /* 0: accepted */
        ZV_U32 value; /* the clock register then */
    };
    // Divider 7 is the largest accepted and 8 the first refused. Layouts 5 and 6 hold the divider
    // two bits up, so 5 is written as 20 and 7 as 28. Interface 2 is refused on layout 2, and
    // interface 1 already on layout 6. Kind 1 is refused on both block types.
    const Case cases[] = {
        {2, kHasMii, 0, 7, 0, 7},  {3, kHasMii, 1, 3, 0, 3},       {2, kHasMii, 2, 0, ZV_ERR_CONFIG, 0},
        {2, kHasMii, 0, 8, ZV_ERR_CONFIG, 0}, {5, kHasMii, 0, 5, 0, 5 << 2}, {6, kHasMii, 0, 7, 0, 7 << 2},
        {6, kHasMii, 1, 0, ZV_ERR_CONFIG, 0}, {5, kHasMii, 0, 8, ZV_ERR_CONFIG, 0},
        {4, kHasMii, 0, 0, ZV_ERR_UNSUPPORTED, 0}, {7, kHasMii, 0, 0, ZV_ERR_UNSUPPORTED, 0},
        {2, 1, 0, 1, ZV_ERR_UNSUPPORTED, 0},  {5, 1, 0, 1, ZV_ERR_UNSUPPORTED, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "layout " << c.variant << " kind " << c.kind << " mdio " << c.mdio
                                        << " divider " << c.divider);
        // Without this, the write of an accepted case would still be logged and fail the
        // untouched() check of a refused case after it.
        block(2, 0).reset(), block(2, 1).reset(), block(5, 0).reset();
        layout(c.variant, c.kind);
        EXPECT_EQ(c.code ? mii_err(c.code) : ZV_status{ZV_OK}, ZV_SysMiiMgmtClockConfig(0, c.mdio, c.divider));
        if (c.code == 0) {
            EXPECT_EQ((std::vector<std::pair<ZV_U32, ZV_U32>>{{M::CLOCK, c.value}}), writes(block(c.variant, c.mdio)));
        } else {
            EXPECT_TRUE(untouched());
        }
    }
    EXPECT_TRUE(zdrv_test::registry_lock_free());
}

TEST_F(MiiMgmt, ReadWritesTheAddressStartsTheCommandAndAnswersTheData)
{
    struct Case {
        ZV_U32 variant, mdio;
    };
    for (const Case &c : {Case{2, 0}, Case{3, 1}, Case{5, 0}, Case{6, 2}}) {
        SCOPED_TRACE(testing::Message() << "layout " << c.variant << " mdio " << c.mdio);
        layout(c.variant, kHasMii);
        M &m = block(c.variant, c.mdio);
        m.reset();
        m.set_read_data(0xBEEF);
        m.busy_for(3);
        // 31 is the highest PHY number; 32 is among the refusals tested below.
        const ZV_U32 phy = ZV_MII_PHY(c.mdio, 31);
        const std::uint64_t t0 = chip.elapsed_us();
        ZV_U32 value = 0;
        ASSERT_EQ(ZV_OK, ZV_SysMiiMgmtRead(0, phy, 0x11, &value));
        EXPECT_EQ(0xBEEFu, value);
        EXPECT_GE(chip.elapsed_us() - t0, 300000u) << "three waits of 100 ms";
        // The register number sits in the low bits and the PHY value starts at bit 8.
        const ZV_U32 address = 0x11 | phy << 8;
        EXPECT_EQ((std::vector<std::pair<ZV_U32, ZV_U32>>{{M::ADDRESS, address}, {M::COMMAND, 1}, {M::COMMAND, 0}}),
                  writes(m));
        // One read before the command, then three busy answers and the clear one: 1 + 4 = 5.
        EXPECT_EQ(2u + 3u, m.mind_reads()) << "once before, and until the read is done";

        // Drops the read's log, so the list below holds the write's registers alone. A write has
        // no COMMAND step.
        m.reset();
        ASSERT_EQ(ZV_OK, ZV_SysMiiMgmtWrite(0, phy, 0x12, 0x1234));
        EXPECT_EQ((std::vector<std::pair<ZV_U32, ZV_U32>>{{M::ADDRESS, 0x12 | phy << 8}, {M::WRITE_DATA, 0x1234}}),
                  writes(m))
            << "the address before the data";
    }
    // Two of the four cases, layouts 5 and 6, use the host block, with one read and one write
    // each: 2 * 2 = 4. The Zelwire cases add none.
    EXPECT_EQ(4u, chip.block<zsim::HostMdio>().select_reads()) << "the select register read before each use";
    EXPECT_TRUE(zdrv_test::registry_lock_free());
}

TEST_F(MiiMgmt, ReadAndWriteRefusals)
{
    struct Case {
        ZV_U32 variant, phy;
        ZV_U32 code;
    };
    // Layouts 4 and 7 answer ZV_ERR_ZDRV here, while the clock configuration answers
    // ZV_ERR_UNSUPPORTED for them. Interface 3 is refused on layout 5, though the read test uses
    // interface 2 on layout 6.
    const Case cases[] = {
        {2, ZV_MII_PHY(0, 32), ZV_ERR_ENET_BAD_PHY_NUMBER}, {5, ZV_MII_PHY(0, 0x0FFFFFFF), ZV_ERR_ENET_BAD_PHY_NUMBER},
        {2, ZV_MII_PHY(2, 1), ZV_ERR_MII_MGMT_WRONG_MDIO},  {3, ZV_MII_PHY(15, 1), ZV_ERR_MII_MGMT_WRONG_MDIO},
        {5, ZV_MII_PHY(3, 1), ZV_ERR_MII_MGMT_WRONG_MDIO},  {4, ZV_MII_PHY(0, 1), ZV_ERR_ZDRV},
        {7, ZV_MII_PHY(0, 1), ZV_ERR_ZDRV},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "layout " << c.variant << " phy " << std::hex << c.phy);
        layout(c.variant, kHasMii);
        ZV_U32 value = 0;
        EXPECT_EQ(mii_err(c.code), ZV_SysMiiMgmtRead(0, c.phy, 1, &value));
        EXPECT_EQ(mii_err(c.code), ZV_SysMiiMgmtWrite(0, c.phy, 1, 2));
        // No reset between cases: a write by any earlier case would show here too.
        EXPECT_TRUE(untouched());
    }
    layout(2, kHasMii);
    EXPECT_EQ(mii_err(ZV_ERR_NULL_PTR), ZV_SysMiiMgmtRead(0, 1, 1, nullptr));
    ZV_U32 value = 0;
    EXPECT_EQ(mii_err(ZV_ERR_ZELVANE), ZV_SysMiiMgmtRead(1, 1, 1, &value)) << "a chip the driver does not have";
    EXPECT_EQ(mii_err(ZV_ERR_ZELVANE), ZV_SysMiiMgmtWrite(3, 1, 1, 1));
    EXPECT_EQ(mii_err(ZV_ERR_ZELVANE), ZV_SysMiiMgmtClockConfig(4, 0, 0));
    EXPECT_TRUE(untouched());
    EXPECT_TRUE(zdrv_test::registry_lock_free());
}

TEST_F(MiiMgmt, AMindThatNeverClearsEndsTheWaitAfterAThousandReads)
{
    M &m = block(2, 1);
    m.never_ready();
    ZV_U32 value = 0;
    const std::uint64_t t0 = chip.elapsed_us();
    EXPECT_EQ(mii_err(ZV_ERR_MII_MGMT_WRONG_MIND_STATUS), ZV_SysMiiMgmtRead(0, ZV_MII_PHY(1, 4), 1, &value));
    EXPECT_EQ(1000u, m.mind_reads());
    // 1,000 reads have 999 gaps between them, so the bound asks for 1 ms per gap on average.
    EXPECT_GE(chip.elapsed_us() - t0, 999000u);
    EXPECT_TRUE(m.writes().empty()) << "nothing written before the block is ready";
    EXPECT_EQ(mii_err(ZV_ERR_MII_MGMT_WRONG_MIND_STATUS), ZV_SysMiiMgmtWrite(0, ZV_MII_PHY(1, 4), 1, 1));
    EXPECT_TRUE(m.writes().empty());
    EXPECT_TRUE(zdrv_test::registry_lock_free());
}

TEST_F(MiiMgmt, CreateInstallsTheObjectOnceAndReadsNeedNone)
{
    const ZV_mii_mgmt config{};
    ZV_U32 value = 0;
    EXPECT_EQ(ZV_OK, ZV_SysMiiMgmtRead(0, 1, 1, &value)) << "no object needed";
    layout(2, 0);
    EXPECT_EQ(mii_err(ZV_ERR_UNSUPPORTED), ZV_SysMiiMgmtCreate(0, &config));
    EXPECT_EQ(nullptr, zvi::find<zvi::slot::MiiMgmt>(0));
    layout(2, kHasMii);
    // The refused create must leave the slot empty, or the next one would answer ZV_ERR_DUPLICATE.
    EXPECT_EQ(mii_err(ZV_ERR_CONFIG), ZV_SysMiiMgmtCreate(0, nullptr));
    EXPECT_EQ(nullptr, zvi::find<zvi::slot::MiiMgmt>(0));
    // Emptied so that the last entry checked below comes from the next create. That create returns
    // the same code as the refusal for kind 0; the filled slot and the raising function tell the
    // two apart.
    raised().clear();
    EXPECT_EQ(mii_err(ZV_ERR_UNSUPPORTED), ZV_SysMiiMgmtCreate(0, &config));
    EXPECT_NE(nullptr, zvi::find<zvi::slot::MiiMgmt>(0)) << "installed all the same";
    ASSERT_FALSE(raised().empty());
    EXPECT_EQ("ZVI_HwSysMiiMgmtCreate", raised().back().function);
    EXPECT_EQ(mii_err(ZV_ERR_DUPLICATE), ZV_SysMiiMgmtCreate(0, &config));
    EXPECT_EQ(mii_err(ZV_ERR_ZELVANE), ZV_SysMiiMgmtCreate(4, &config));

    ASSERT_TRUE(commit()) << std::hex << status();
    // After the commit the registry state decides the answer, not the duplicate seen above.
    EXPECT_EQ(mii_err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_SysMiiMgmtCreate(0, &config));
    EXPECT_EQ(ZV_OK, ZV_SysMiiMgmtWrite(0, 1, 1, 1)) << "after the commit too";
    EXPECT_TRUE(zdrv_test::registry_lock_free());
}

// Starts from the plain fixture because MiiMgmt's SetUp already runs ZV_SysInit.
class MiiMgmtBeforeSysInit : public SystemTest {};

TEST_F(MiiMgmtBeforeSysInit, ChipNotInitialised)
{
    // Called directly, since sys_init() would go on to initialise the chip. Chip 0 then gives a
    // different error from a chip the driver does not have.
    ASSERT_EQ(ZV_OK, ZV_DriverInit());
    ZV_U32 value = 0;
    EXPECT_EQ(mii_err(ZV_ERR_ZELVANE_UNINITIALIZED), ZV_SysMiiMgmtRead(0, 1, 1, &value));
    const ZV_mii_mgmt config{};
    EXPECT_EQ(mii_err(ZV_ERR_ZELVANE_UNINITIALIZED), ZV_SysMiiMgmtCreate(0, &config));
    EXPECT_TRUE(zdrv_test::registry_lock_free());
}

TEST_F(MiiMgmt, DcoBaseIsTheRegisterSetAsVirtualBusTwoAddressesIt)
{
    const ZV_U32 first = ZVI_HwClockRecDcoGetBase(0, 0);
    // Guards the sum below, which would mean nothing if built on the no-base marker.
    ASSERT_NE(ZVI_CLOCK_REC_NO_BASE, first);
    // Bases lie 24 apart, so DCO 15 is 360 above DCO 0. It is the last one; index 16 gets the
    // marker.
    EXPECT_EQ(first + 15 * 24, ZVI_HwClockRecDcoGetBase(0, 15));
    EXPECT_EQ(ZVI_CLOCK_REC_NO_BASE, ZVI_HwClockRecDcoGetBase(0, 16));
}

} // namespace
