// The device swap of a MAC block: which zwc1 bit each interface mode and PHY
// swap, the toggled bit kept in the port images, the serving port and PHY a
// device answers, and the refusals, on ports and devices made by the
// Zelwire fixture with the registry in its committed state.
#include <gtest/gtest.h>

#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "hardware/zelvane3/zvi_hw_zelwire_reg.h"
#include "hardware/zelvane3/zvi_hw_zelwire_swap.h"
#include "support/error_capture.h"
#include "support/invariants.h"
#include "zdrv_enet_phy.h"
#include "zelwire_fixture.h"

namespace {

using W = zsim::Zelwire;
ZV_status swap_err(ZV_U32 code) { return ZV_STATUS_OF(code); }

class ZelwireSwap : public ZelwireTest {
protected:
    void TearDown() override
    {
        // Has to come before the base TearDown, which releases the records while the registry
        // would otherwise still be in the committed state that a test set.
        ZVI_RegistryGlobalLockStateSet(ZVI_STATE_DRIVER_INIT); /* the fixture's records go as made */
        ZelwireTest::TearDown();
    }
    /* The run-time state the swap calls need, without a commit of the
       hand-made ports. */
    static void committed() { ZVI_RegistryGlobalLockStateSet(ZVI_STATE_SYS_COMMIT); }
    /* The handle of device `number` of port `id` made by device(). */
    static ZV_handle handle(ZV_U32 id, ZV_U32 number)
    {
        // Has to match the entry number that device() stores under: one row of 16 ports for each
        // device number. Device 3 of port 20 is the first entry + 0 + 48, and device 0 of port 21
        // is the first entry + 1.
        return zvi::handle_make(ZVI_HANDLE_DEVICE, ZVI_DEVSUB_ENET, 0, ZVI_ENET_DEVICE_ENTRY_FIRST + (id - 20) + 16 * number);
    }
    // Returns the port and PHY that serve the device, widened from bytes so that a failed
    // comparison prints numbers and not characters. Both are 0 when the query fails, along with a
    // test failure.
    std::pair<ZV_U32, ZV_U32> state(ZV_handle device)
    {
        ZV_U8 port = 0, phy = 0;
        const ZV_status s = ZV_EnetDeviceSwapState(device, &port, &phy);
        EXPECT_EQ(ZV_OK, s) << std::hex << s;
        return {port, phy};
    }
};

TEST_F(ZelwireSwap, ModeAndPhyChooseTheBit)
{
    // In modes 4 and 5 neighbouring PHYs share a bit, so the bit number is 2 + phy / 2: PHYs 0 and
    // 1 use bit 2, and PHYs 10 and 11 use bit 7.
    const ZV_U32 paired[12] = {1u << 2, 1u << 2, 1u << 3, 1u << 3, 1u << 4, 1u << 4,
                               1u << 5, 1u << 5, 1u << 6, 1u << 6, 1u << 7, 1u << 7};
    for (ZV_U32 mode = 0; mode <= 16; mode++)
        for (ZV_U32 phy = 0; phy < 13; phy++) {
            ZV_U32 expected = 0;
            if (phy < 12 && (mode == 4 || mode == 5))
                expected = paired[phy];
            else if (phy == 0 || phy == 4)
                expected = 1u << 8;
            EXPECT_EQ(expected, ZVI_HwEnetSwapMask(mode, phy)) << "mode " << mode << " PHY " << phy;
        }
}

TEST_F(ZelwireSwap, PairedModeSwapsAPairAndTwiceRestores)
{
    ASSERT_NE(nullptr, port(20, 4)) << std::hex << status();
    ASSERT_NE(nullptr, port(21, 4)) << std::hex << status();
    ASSERT_NE(nullptr, device(20, 3));
    ASSERT_NE(nullptr, device(21, 0)); /* PHY 4 */
    // Gives zwc1 other bits to keep, so the comparison of the full word shows that a swap toggles
    // its own bit and no more.
    mac().set_reg(0, W::ZWC1, 0x41000003);
    committed();

    // PHY 3 pairs with PHY 2 on bit 3, so zwc1 becomes 0x4100000B and the device is served by PHY
    // 2.
    ASSERT_EQ(ZV_OK, ZV_EnetDeviceSwap(handle(20, 3)));
    EXPECT_EQ(0x41000003u | 1u << 3, mac().reg(0, W::ZWC1));
    EXPECT_EQ((std::pair<ZV_U32, ZV_U32>{20, 2}), state(handle(20, 3)));
    ASSERT_EQ(ZV_OK, ZV_EnetDeviceSwap(handle(20, 3)));
    EXPECT_EQ(0x41000003u, mac().reg(0, W::ZWC1)) << "the second swap restores zwc1";

    // Port 21's device is on PHY 4 and bit 4, so the swaps on port 20 have not moved it; its own
    // swap takes it to PHY 5 and back.
    EXPECT_EQ((std::pair<ZV_U32, ZV_U32>{21, 4}), state(handle(21, 0)));
    ASSERT_EQ(ZV_OK, ZV_EnetDeviceSwap(handle(21, 0)));
    EXPECT_EQ((std::pair<ZV_U32, ZV_U32>{21, 5}), state(handle(21, 0)));
    ASSERT_EQ(ZV_OK, ZV_EnetDeviceSwap(handle(21, 0)));
    EXPECT_EQ((std::pair<ZV_U32, ZV_U32>{21, 4}), state(handle(21, 0)));
    EXPECT_TRUE(zdrv_test::registry_lock_free());
}

TEST_F(ZelwireSwap, TheSwapSurvivesAWriteOfTheImages)
{
    ZVI_enet_port_record *even = port(20, 4), *odd = port(21, 4);
    ASSERT_NE(nullptr, even);
    ASSERT_NE(nullptr, odd);
    ASSERT_NE(nullptr, device(20, 0));
    ASSERT_NE(nullptr, device(21, 0));
    // Sets zwc1 from the images before the swap, so the swap starts from a committed value.
    ASSERT_EQ(ZV_OK, port_commit(20)) << std::hex << status();
    committed();
    ASSERT_EQ(ZV_OK, ZV_EnetDeviceSwap(handle(21, 0))); /* bit 4 */
    const ZV_U32 swapped = mac().reg(0, W::ZWC1);
    ASSERT_NE(0u, swapped & 1u << 4);
    ZVI_RegistryGlobalLockStateSet(ZVI_STATE_DRIVER_INIT);
    // The swap was made through the odd port. A port commit finally sets zwc1 to the merged
    // images, so a toggle made in the register alone would be lost here.
    ASSERT_EQ(ZV_OK, port_commit(21)) << "writes zwc1 from the merged images";
    EXPECT_EQ(swapped, mac().reg(0, W::ZWC1));
}

TEST_F(ZelwireSwap, OtherModesPairPhyZeroOfTheEvenPortWithPhyFourOfTheOdd)
{
    ASSERT_NE(nullptr, port(26, 12)) << std::hex << status();
    ASSERT_NE(nullptr, port(27, 12)) << std::hex << status();
    ASSERT_NE(nullptr, device(26, 0));
    ASSERT_NE(nullptr, device(27, 0));
    committed();
    EXPECT_EQ((std::pair<ZV_U32, ZV_U32>{26, 0}), state(handle(26, 0)));
    // Both devices hang on bit 8, so a swap asked for through port 27 also moves the device of
    // port 26. Each is then served by the other's port and PHY, and a swap through either device
    // undoes it.
    ASSERT_EQ(ZV_OK, ZV_EnetDeviceSwap(handle(27, 0)));
    EXPECT_EQ(1u << 8, mac().reg(3, W::ZWC1) & 1u << 8);
    EXPECT_EQ((std::pair<ZV_U32, ZV_U32>{27, 4}), state(handle(26, 0)));
    EXPECT_EQ((std::pair<ZV_U32, ZV_U32>{26, 0}), state(handle(27, 0)));
    ASSERT_EQ(ZV_OK, ZV_EnetDeviceSwap(handle(26, 0)));
    EXPECT_EQ((std::pair<ZV_U32, ZV_U32>{26, 0}), state(handle(26, 0)));
    EXPECT_EQ((std::pair<ZV_U32, ZV_U32>{27, 4}), state(handle(27, 0)));
}

TEST_F(ZelwireSwap, BlockOneAnswersItsPhyPlusTwelve)
{
    ASSERT_NE(nullptr, port(22, 4)) << std::hex << status();
    ASSERT_NE(nullptr, device(22, 2));
    committed();
    // The device is on PHY 2 and block 1 adds 12, which makes 14. The pair on port 26 above, in
    // block 3, is answered as 0 and 4 with nothing added.
    EXPECT_EQ((std::pair<ZV_U32, ZV_U32>{22, 14}), state(handle(22, 2)));
}

TEST_F(ZelwireSwap, Refusals)
{
    ASSERT_NE(nullptr, port(26, 4)) << std::hex << status();
    ASSERT_NE(nullptr, device(26, 1));
    ZV_U8 p = 0, q = 0;
    /* before the commit */
    EXPECT_EQ(swap_err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_EnetDeviceSwap(handle(26, 1)));
    EXPECT_EQ(swap_err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_EnetDeviceSwapState(handle(26, 1), &p, &q));
    committed();
    // Emptied here so that the check at the end covers each of the refused calls below.
    chip.clear_writes();
    raised().clear();
    EXPECT_EQ(swap_err(ZV_ERR_ENET_DEV_UNINITIALIZED), ZV_EnetDeviceSwap(handle(26, 2)));
    // The low byte 0x1A is 26, so this names the port itself and not one of its devices.
    EXPECT_EQ(swap_err(ZV_ERR_ENET_DEV_UNINITIALIZED), ZV_EnetDeviceSwapState(0x0C30001Au, &p, &q))
        << "a port handle";
    EXPECT_EQ(swap_err(ZV_ERR_NULL_PTR), ZV_EnetDeviceSwapState(handle(26, 1), nullptr, &q));
    ASSERT_FALSE(raised().empty());
    // The first error since the clear comes from the swap of device 2, which was not made; it must
    // be reported under the public function's name.
    EXPECT_EQ("ZV_EnetDeviceSwap", raised()[0].function);
    EXPECT_NE(std::string::npos, raised()[0].file.find("zvi_hw_zelwire"));

    /* A PHY beyond the block, and a device of a 10-gigabit port (no MAC). */
    ZVI_device_record *d = device(26, 0);
    ASSERT_NE(nullptr, d);
    // PHYs run from 0 to 11 within a block, so 12 is the first number out of range.
    enet_record(d)->enet.phy_index = 12;
    EXPECT_EQ(swap_err(ZV_ERR_ENET_BAD_PHY_NUMBER), ZV_EnetDeviceSwap(handle(26, 0)));
    EXPECT_EQ(swap_err(ZV_ERR_ENET_BAD_PHY_NUMBER), ZV_EnetDeviceSwapState(handle(26, 0), &p, &q));
    enet_record(d)->enet.phy_index = 0;
    // The low byte 0x24 is 36, one past port 35, the last port with a MAC block.
    d->port = 0x0C300024u; /* port 36 */
    EXPECT_EQ(swap_err(ZV_ERR_ENET_DEV_SWAP_BAD_INTERFACE), ZV_EnetDeviceSwap(handle(26, 0)));
    EXPECT_EQ(swap_err(ZV_ERR_ENET_DEV_SWAP_BAD_INTERFACE), ZV_EnetDeviceSwapState(handle(26, 0), &p, &q));
    // Put back so that the record names its real port again before the teardown.
    d->port = port_handle(26);
    EXPECT_TRUE(chip.writes_to(zsim::REGISTERS, W::kBase + 3 * W::kStride).empty()) << "zwc1 untouched";
    EXPECT_TRUE(zdrv_test::registry_lock_free());
}

TEST_F(ZelwireSwap, ModesWithoutPairsSwapOnlyPhyZeroAndFour)
{
    ASSERT_NE(nullptr, port(26, 12)) << std::hex << status();
    ZVI_device_record *d = device(26, 0);
    ASSERT_NE(nullptr, d);
    committed();
    // Set by hand, as the first device of an even port sits on PHY 0, which does have a swap bit.
    enet_record(d)->enet.phy_index = 1;
    ZV_U8 p = 0, q = 0;
    EXPECT_EQ(swap_err(ZV_ERR_ENET_DEV_SWAP_BAD_INTERFACE), ZV_EnetDeviceSwap(handle(26, 0)));
    EXPECT_EQ(swap_err(ZV_ERR_ENET_DEV_SWAP_BAD_INTERFACE), ZV_EnetDeviceSwapState(handle(26, 0), &p, &q));
    // 0x1FC covers bits 2 to 8, that is, the six pair bits and the one shared by PHYs 0 and 4.
    EXPECT_EQ(0u, mac().reg(3, W::ZWC1) & 0x1FCu);
    enet_record(d)->enet.phy_index = 0;
    // Succeeds although port 27 was not made: the partner port is not needed for the swap.
    EXPECT_EQ(ZV_OK, ZV_EnetDeviceSwap(handle(26, 0)));
    EXPECT_TRUE(zdrv_test::registry_lock_free());
}

} // namespace
