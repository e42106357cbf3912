// The SGMII auto-negotiation work-around: the mode a chip's first mode-14
// port records, the commit connecting line 9, and the handler acting on the
// simulated TBI events of the MAC blocks (in signal context, deferred while
// its thread holds the registry lock).
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/zvi_capability.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_device.h"
#include "hardware/zelvane3/zvi_hw_zelwire_sgmii.h"
#include "support/error_capture.h"
#include "support/invariants.h"
#include "zelwire_fixture.h"
#include "zvl_platform.h"

namespace {

using W = zsim::Zelwire;
// Bits of the partner's word that an_event() feeds in. Without the page bit the handler
// acknowledges the event and leaves the receiver and zwc2 as they were.
constexpr ZV_U32 kPage = 0x8000, kFullDuplex = 0x1000, kSpeed1000 = 0x800, kSpeed100 = 0x400;
constexpr ZV_U32 kRx = 0x4;                 /* mac1 bit 2 */
constexpr ZV_U32 kHalf[2] = {1u << 27, 1u << 28}; /* zwc2 bit of group 0 / 1 */

class ZelwireSgmii : public ZelwireTest {
protected:
    // Asks the driver for the recorded mode. It uses EXPECT because ASSERT cannot return from a
    // function with a value; a failed query therefore gives 0, along with the test failure.
    ZV_U8 mode()
    {
        ZV_U8 m = 0;
        EXPECT_EQ(ZV_OK, ZVI_HwEnetSgmiiAnWaModeGet(0, &m));
        return m;
    }
    static void set_workaround(ZV_U32 value) { ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_SGMII_AN_WORKAROUND, value)); }
    /* Group g of block k before an event: its first PHY's mac1 and zwc2. */
    void group_state(unsigned k, unsigned g, bool rx_on, bool half)
    {
        // Group 1 starts at PHY 4, so its mac1 lies four words on. The 0x31 bits have nothing to
        // do with the receiver and show later whether the handler kept the rest of the word.
        mac().set_reg(k, W::MAC1 + (g ? 4 : 0), 0x31 | (rx_on ? kRx : 0));
        const ZV_U32 zwc2 = mac().reg(k, W::ZWC2);
        // Changes just this group's bit, since zwc2 is shared by both groups of the block.
        mac().set_reg(k, W::ZWC2, half ? (zwc2 | kHalf[g]) : (zwc2 & ~kHalf[g]));
    }
    bool rx_on(unsigned k, unsigned g) { return (mac().reg(k, W::MAC1 + (g ? 4 : 0)) & kRx) != 0; }
    bool half(unsigned k, unsigned g) { return (mac().reg(k, W::ZWC2) & kHalf[g]) != 0; }
    ZV_U32 event_word(unsigned k, unsigned g) { return mac().reg(k, W::tbi(g, W::kTanEvent)); }
};

TEST_F(ZelwireSgmii, FirstModeFourteenPortRecordsTheChipsWorkaround)
{
    EXPECT_EQ(ZVI_SGMII_AN_NONE, mode());
    set_workaround(1);
    // The capability is already 1 at this point, so a mode that is still unset shows that a
    // mode-12 port does not ask for it.
    ASSERT_NE(nullptr, port(26, 12)) << std::hex << status();
    EXPECT_EQ(ZVI_SGMII_AN_NONE, mode()) << "only interface mode 14 records it";
    ASSERT_NE(nullptr, port(20, 14)) << std::hex << status();
    EXPECT_EQ(ZVI_SGMII_AN_INTERRUPT, mode());
    ASSERT_NE(nullptr, port(21, 14)) << "the same answer again";

    raised().clear();
    // The recorded mode belongs to the chip and not to the port. Changing the capability
    // afterwards makes the next mode-14 create disagree with the record; the create fails and the
    // first answer stays.
    set_workaround(2);
    EXPECT_EQ(nullptr, port(22, 14));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), status()) << "a second port with another answer";
    EXPECT_EQ(ZVI_SGMII_AN_INTERRUPT, mode());
}

TEST_F(ZelwireSgmii, CapabilityAnswersGiveTheModes)
{
    struct Case {
        ZV_U32 capability;
        ZV_U8 mode;
    };
    // Capability 1 gives mode 0, which is the interrupt mode, and 2 gives mode 1. The values 0 and
    // 3 both end at 255.
    for (const Case &c : {Case{1, 0}, Case{2, 1}, Case{0, 255}, Case{3, 255}}) {
        ZVI_hw_device *device = zvi::find<zvi::slot::HwDevice>(0);
        // The record is heap memory owned by the device. It is freed and nulled, so that this
        // round's create makes a new one instead of being compared with the last round's answer.
        std::free(device->sgmii_an); /* a chip that has not recorded one yet */
        device->sgmii_an = nullptr;
        set_workaround(c.capability);
        // Odd capabilities use port 26 and even ones port 24; whichever was made is released at
        // the end of the round, so the id can be used again.
        EXPECT_NE(nullptr, port(24 + 2 * (c.capability & 1), 14)) << std::hex << status();
        EXPECT_EQ(c.mode, mode()) << c.capability;
        zvi::RegistryLock lock(zvi::quiet);
        // Flipping the lowest bit gives a mode that surely differs, for example 254 for 255. A
        // different mode is refused and the same one is accepted.
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZVI_HwEnetSgmiiAnWaRegistryUpdate(0, c.mode ^ 1u));
        EXPECT_EQ(ZV_OK, ZVI_HwEnetSgmiiAnWaRegistryUpdate(0, c.mode));
        for (ZV_U32 id : {24u, 26u})
            if (ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(0, id); e->object) {
                // The image goes before the record that refers to it, in the same order as in the
                // fixture's TearDown.
                ZVI_HwZelwireImageFree(static_cast<ZVI_enet_port_record *>(e->object));
                ZVI_ResourceRelease(e);
            }
    }
}

TEST_F(ZelwireSgmii, HandlerActsOnEachGroupsEvent)
{
    struct Case {
        const char *name;
        bool rx_before, link, half_before;
        ZV_U32 tanl;
        bool rx_after, half_after;
    };
    // The receiver follows the link: on and link down turns it off, off and link up turns it on.
    // On the way up the half bit is cleared for a full-duplex 1000 Mb/s partner and set for
    // anything else, which includes 100 Mb/s full duplex. Where receiver and link already agree,
    // the half bit stays as it was.
    const Case cases[] = {
        {"link lost: receiver off", true, false, false, kPage | kFullDuplex | kSpeed1000, false, false},
        {"link up, half-duplex partner", false, true, false, kPage | kSpeed1000, true, true},
        {"link up, 1000 Mb/s partner", false, true, true, kPage | kFullDuplex | kSpeed1000, true, false},
        {"link up, 100 Mb/s full duplex", false, true, true, kPage | kFullDuplex | kSpeed100, true, true},
        {"link up, nothing to adapt", false, true, false, kPage | kFullDuplex | kSpeed1000, true, false},
        {"receiving, link up", true, true, true, kPage | kFullDuplex | kSpeed1000, true, true},
        {"off, link down", false, false, false, kPage, false, false},
        {"no valid page: acknowledged only", true, false, true, kFullDuplex, true, true},
    };
    for (const Case &c : cases) {
        for (unsigned k : {0u, 5u})
            for (unsigned g : {0u, 1u}) {
                SCOPED_TRACE(testing::Message() << c.name << " block " << k << " group " << g);
                // Both event words start at 0, so a result left by an earlier round cannot pass
                // for this one's.
                mac().set_reg(k, W::tbi(0, W::kTanEvent), 0);
                mac().set_reg(k, W::tbi(1, W::kTanEvent), 0);
                group_state(k, g, c.rx_before, c.half_before);
                // The idle group gets the receiver on and the half bit clear; the handler must
                // leave both so, as the checks at the end of the round show.
                group_state(k, g ^ 1u, true, false); /* the other group: no event */
                // Taken after both groups are set up and without the bit under test, to prove that
                // the handler rewrites zwc2 without losing its other bits.
                const ZV_U32 zwc2_others = mac().reg(k, W::ZWC2) & ~kHalf[g];
                mac().an_event(k, g, c.tanl, c.link);
                ZVI_HwZelwireSgmiiAnProceed(0, 0);
                // The acknowledged form of the event word; it appears in each case, even where the
                // handler changes nothing else.
                EXPECT_EQ(0x8003u, event_word(k, g));
                EXPECT_EQ(c.rx_after, rx_on(k, g));
                EXPECT_EQ(c.half_after, half(k, g));
                EXPECT_EQ(0x31u | (c.rx_after ? kRx : 0), mac().reg(k, W::MAC1 + (g ? 4 : 0)));
                EXPECT_EQ(zwc2_others, mac().reg(k, W::ZWC2) & ~kHalf[g]);
                EXPECT_TRUE(rx_on(k, g ^ 1u));
                EXPECT_EQ(0u, event_word(k, g ^ 1u));
            }
    }
}

TEST_F(ZelwireSgmii, HandlerWaitsForTheRegistryLockOfItsThread)
{
    // The receiver starts on and the event reports the link down, so a handler that ran too early
    // would show as a receiver already off.
    group_state(2, 1, true, false);
    mac().an_event(2, 1, kPage, false);
    {
        zvi::RegistryLock lock(zvi::quiet);
        ASSERT_TRUE(lock);
        ZVI_HwZelwireSgmiiAnProceed(0, 7);
        EXPECT_EQ(W::kAnPending, event_word(2, 1)) << "nothing done under the lock";
        EXPECT_TRUE(rx_on(2, 1));
    }
    // The closing brace above released the lock, and that release ran the deferred handler; no
    // second call was made.
    EXPECT_EQ(0x8003u, event_word(2, 1)) << "served at the release";
    EXPECT_FALSE(rx_on(2, 1));
    EXPECT_TRUE(zdrv_test::registry_lock_free());
}

TEST_F(ZelwireSgmii, CommitConnectsTheLineInInterruptModeOnly)
{
    /* Timer mode: recorded, nothing connected. */
    {
        zvi::RegistryLock lock(zvi::quiet);
        ASSERT_EQ(ZV_OK, ZVI_HwEnetSgmiiAnWaRegistryUpdate(0, ZVI_SGMII_AN_TIMER));
    }
    // Emptied first, so that a pointer found after the commit could just come from the commit.
    zdrv_callback_ptrs[ZVL_INT_SGMII_AN] = nullptr;
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(nullptr, zdrv_callback_ptrs[ZVL_INT_SGMII_AN]);
}

TEST_F(ZelwireSgmii, CommitInInterruptModeServesTheRaisedLine)
{
    set_workaround(1);
    // Creating the port records the interrupt mode for the chip. The port can then be released,
    // because the record stays with the device and the commit reads it there.
    ASSERT_NE(nullptr, port(20, 14)) << std::hex << status();
    {
        /* The hand-made port takes no part in the commit. */
        zvi::RegistryLock lock(zvi::quiet);
        ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(0, 20);
        ZVI_HwZelwireImageFree(static_cast<ZVI_enet_port_record *>(e->object));
        ZVI_ResourceRelease(e);
    }
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(&ZVI_HwZelwireSgmiiAnProceed, zdrv_callback_ptrs[ZVL_INT_SGMII_AN]);

    // Receiver off and link up, with a partner word that has the page bit but no full-duplex bit,
    // so both the receiver and the half bit have to come on.
    group_state(7, 0, false, false);
    mac().an_event(7, 0, kPage, true);
    // Goes through the raised line, unlike the tests above that call the handler directly, so the
    // connection made by the commit is tested as well.
    ASSERT_EQ(0, chip.raise(45, 0));
    EXPECT_EQ(0x8003u, event_word(7, 0));
    EXPECT_TRUE(rx_on(7, 0));
    EXPECT_TRUE(half(7, 0));
}

} // namespace
