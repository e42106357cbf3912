// Zelwire MAC devices: PHY choice and rate check at create, what a device
// commit writes (the first commit's ifm pulse, the PHY-0 duplicate-state
// sequence), enable and disable, the transmit rate limiter, G.999 settings
// and time-stamp types.
#define ZVI_SOURCE "../tests/zelwire/test_zelwire_devices"
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/system/zvi_module_records.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "zdrv_device.h"
#include "zdrv_port.h"
#include "zelwire_fixture.h"

namespace {

using W = zsim::Zelwire;
// Ports 26 and 27 have their registers in this MAC block, while port 20 uses block 0.
constexpr unsigned kDevicesBlock3 = 3;

// The result points into the device's own record, so a field set through it is what the next
// commit or enable reads.
ZVI_enet_device *enet(ZVI_device_record *d) { return &zvi::device_record<ZVI_enet_device_record>(d)->enet; }

class ZelwireDevices : public ZelwireTest {};

TEST_F(ZelwireDevices, CreateChoosesThePhyAndChecksTheRate)
{
    ZVI_enet_port_record *even = port(20, 4), *odd = port(21, 4);
    ASSERT_TRUE(even && odd);

    EXPECT_EQ(nullptr, device(20, 4));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ENET_BAD_PHY_NUMBER), status());
    EXPECT_EQ("ZVI_PhyIndexGet", raised().last().function);
    EXPECT_EQ(nullptr, device(21, 8));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ENET_BAD_PHY_NUMBER), status());

    ZVI_device_record *d = device(21, 7);
    ASSERT_NE(nullptr, d);
    // An odd port's PHYs sit four places up in the block: 7 + 4 = 11. The same index selects the
    // bit in phys_in_use and the image words 20 + 11 and 44 + 11.
    EXPECT_EQ(11u, enet(d)->phy_index);
    EXPECT_EQ(100u, enet(d)->if_rate);
    EXPECT_EQ(1u << 11, odd->phys_in_use);
    EXPECT_EQ(0x18Cu, odd->image[20 + 11]);
    EXPECT_EQ(0x7025u, odd->image[44 + 11]);
    EXPECT_EQ(0u, d->l2pi_tx_status);
    // Device and port share one register image; the device holds no copy of its own.
    EXPECT_EQ(odd->image, enet(d)->image);

    /* 100 Mb/s: 100,000,001 b/s is too much, all-ones means no limit. */
    EXPECT_EQ(nullptr, device(20, 0, 0, 100000001u));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ENET_HIGH_TX_BIT_RATE), status());
    EXPECT_EQ(nullptr, device(20, 0, 1, 0));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ENET_HIGH_TX_BIT_RATE), status());
    EXPECT_NE(nullptr, device(20, 0, 0, 100000000u));
    EXPECT_NE(nullptr, device(20, 1));
    // Bits 0 and 1 stand for the two creates that succeeded. The refused attempts on PHY 0 did not
    // use it up.
    EXPECT_EQ(0x3u, even->phys_in_use);
}

TEST_F(ZelwireDevices, GigabitRateAndOptionPort)
{
    ZVI_enet_port_record *r = port(26, 0x8C); /* mode 12 with the option bit */
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(nullptr, device(26, 0, 0, 1500000000u));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ENET_HIGH_TX_BIT_RATE), status());
    EXPECT_EQ(nullptr, device(26, 1)) << "mode 12 offers PHY 0 only";
    ZVI_device_record *d = device(26, 0, 0, 1000000000u);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(1000u, enet(d)->if_rate);
    // The mode 4 device of the test above gets 0x7025 in this word; here bit 1 is set and bit 2
    // clear.
    EXPECT_EQ(0x7023u, r->image[44]);
}

TEST_F(ZelwireDevices, InterfaceRateByModeAndSpeed)
{
    // Speeds 1, 2 and 3 give 10, 100 and 1000 Mb/s only where the mode leaves a choice: mode 6
    // stays at 100 with speed 3, and mode 15 at 1000 with speed 2. Speed 255 in mode 7 gives 1000.
    // Mode 1 with speed 3 gets a rate at create, although a commit refuses that pair.
    struct Case {
        ZV_U32 id;
        ZV_U8 mode, speed;
        ZV_U32 rate;
    } cases[] = {{20, 1, 2, 100}, {21, 1, 3, 1000}, {24, 7, 255, 1000}, {26, 7, 1, 10}, {28, 6, 3, 100},
                 {30, 15, 2, 1000}};
    for (const Case &c : cases) {
        ASSERT_NE(nullptr, port(c.id, c.mode)) << c.id;
        ZVI_device_record *d = device(c.id, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, c.speed);
        ASSERT_NE(nullptr, d) << c.id;
        EXPECT_EQ(c.rate, enet(d)->if_rate) << c.id;
    }
}

/* bridgedemo's device commit on both ports of block 3. */
TEST_F(ZelwireDevices, FirstCommitPulsesIfmAndWritesThePhyRegisters)
{
    ASSERT_NE(nullptr, port(26, 12, 2));
    ASSERT_NE(nullptr, port(27, 12, 3));
    ZVI_device_record *d26 = device(26, 0, 0, 1000000000u);
    ZVI_device_record *d27 = device(27, 0, 0, 1000000000u);
    ASSERT_TRUE(d26 && d27);
    // Forgets what the creates may have written, so the lists below hold the commits' writes
    // alone.
    mac().clear_writes();
    ASSERT_EQ(ZV_OK, device_commit(d26));
    ASSERT_EQ(ZV_OK, device_commit(d27));

    struct Phy {
        unsigned p, g;
    };
    // Port 26's PHY 0 is at register offset 0 in group 0, and port 27's PHY 0 at offset 4 in group
    // 1.
    for (const Phy &x : {Phy{0, 0}, Phy{4, 1}}) {
        // Both writes count: bit 8 (0x100) goes up with the first and down with the second. The
        // register's final value, 0x08C, would not show the pulse.
        EXPECT_EQ((std::vector<std::uint32_t>{0x18C, 0x08C}), mac().values(kDevicesBlock3, W::IFM + x.p)) << x.p;
        EXPECT_EQ((std::vector<std::uint32_t>{0x30}), mac().values(kDevicesBlock3, W::MAC1 + x.p));
        EXPECT_EQ((std::vector<std::uint32_t>{0x7025}), mac().values(kDevicesBlock3, W::MAC2 + x.p));
        EXPECT_EQ((std::vector<std::uint32_t>{0x10000}), mac().values(kDevicesBlock3, W::IFC + x.p));
        // The six address bytes, each 0xAA, fill SA0 and the upper half of SA1.
        EXPECT_EQ((std::vector<std::uint32_t>{0xAAAAAAAA}), mac().values(kDevicesBlock3, W::SA0 + x.p));
        EXPECT_EQ((std::vector<std::uint32_t>{0xAAAA0000}), mac().values(kDevicesBlock3, W::SA1 + x.p));
        EXPECT_EQ(0x06002000u, mac().reg(kDevicesBlock3, W::G0FS + x.g));
        EXPECT_EQ(0x320020u, mac().reg(kDevicesBlock3, W::G0P + x.g));
    }
    /* The order of one device's writes. */
    std::vector<unsigned> order;
    // Device 26 was committed first, so the first nine writes are its own and device 27's come
    // after them.
    for (const W::Write &w : mac().writes(kDevicesBlock3))
        if (order.size() < 9)
            order.push_back(w.word);
    EXPECT_EQ((std::vector<unsigned>{W::IFM, W::IFM, W::MAC1, W::MAC2, W::IFC, W::SA0, W::SA1, W::G0FS, W::G0P}),
              order);

    /* A modify commit writes only what differs from the chip. */
    mac().clear_writes();
    // The option goes above the low byte of mac1, which keeps its 0x30: 0x12 << 8 | 0x30 = 0x1230.
    enet(d26)->mac_option = 0x12;
    ASSERT_EQ(ZV_OK, device_commit(d26, 1));
    ASSERT_EQ(1u, mac().writes(kDevicesBlock3).size());
    EXPECT_EQ(W::MAC1, mac().writes(kDevicesBlock3)[0].word);
    EXPECT_EQ(0x1230u, mac().writes(kDevicesBlock3)[0].value);
}

TEST_F(ZelwireDevices, CommitRefusals)
{
    ZVI_enet_port_record *fast = port(20, 1), *giga = port(22, 2);
    ASSERT_TRUE(fast && giga);
    // Create accepts speed 3 in mode 1; the refusal comes with the commit.
    ZVI_device_record *slow = device(20, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 3);
    ZVI_device_record *half = device(22, 0);
    ASSERT_TRUE(slow && half);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ENET_OPERATING_SPEED), device_commit(slow)) << "mode 1 takes speeds 1 and 2";
    // The commit checks the record as it stands, so correcting a field is enough to get the same
    // device accepted without a new create.
    enet(slow)->speed = 1;
    EXPECT_EQ(ZV_OK, device_commit(slow));
    EXPECT_EQ(0u, mac().reg(0, W::IFC)) << "10 Mb/s: bit 16 clear";
    enet(half)->duplex = 0;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_UNSUPPORTED), device_commit(half));
    enet(slow)->duplex = 0;
    EXPECT_EQ(ZV_OK, device_commit(slow)) << "mode 1 takes half duplex";
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), device_commit(nullptr));
    // Full duplex is restored so that the duplex check passes and the next refusal is due to the
    // time-stamp type. Type 12 needs the PTP module, which this test does not install.
    enet(half)->duplex = 1;
    enet(half)->rx_ts_type = 12;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_PTP_MODULE_UNINITIALIZED), device_commit(half));
}

TEST_F(ZelwireDevices, DuplicateStateOfPhyZeroChangesUnderTheWordThirtySixHold)
{
    ASSERT_NE(nullptr, port(20, 2));
    ZVI_device_record *d = device(20, 0);
    ASSERT_NE(nullptr, d);
    // The two start values let the sequence below show that the commit keeps the bits it finds:
    // 0x100 stays in zwc1, and the mac1 word ends at 0x5 again.
    mac().set_reg(0, W::ZWC1, 0x00000100u);
    mac().set_reg(0, W::MAC1 + 4, 0x5u);
    enet(d)->duplicate_state = 1;
    {
        // The update call needs the registry lock, which this inner block gives up again before
        // the commit.
        zvi::RegistryLock lock(zvi::quiet);
        ASSERT_EQ(ZV_OK, ZVI_HwEnetUpdateDuplicateState(0, ZVI_RegistryResourceTableGet(0), ZVI_ENET_DEVICE_ENTRY_FIRST));
    }
    mac().clear_writes();
    ASSERT_EQ(ZV_OK, device_commit(d));
    std::vector<std::pair<unsigned, std::uint32_t>> seq;
    // Filters on two registers at once because their relative order matters, and values() lists a
    // single register.
    for (const W::Write &w : mac().writes(0))
        if (w.word == W::ZWC1 || w.word == W::MAC1 + 4)
            seq.push_back({w.word, w.value});
    // The new state is bit 1, so zwc1 ends as 0x40000102. Bit 16 of the mac1 word is raised first,
    // zwc1 then gets the state together with 0x2000, the mac1 bit is dropped, and 0x2000 is
    // cleared last.
    const std::uint32_t zwc1 = 0x40000000u | 0x100u | 0x2u;
    EXPECT_EQ((std::vector<std::pair<unsigned, std::uint32_t>>{
                  {W::MAC1 + 4, 0x10005u}, {W::ZWC1, zwc1 | 0x2000u}, {W::MAC1 + 4, 0x5u}, {W::ZWC1, zwc1}}),
              seq);

    /* Once the chip holds the state, a later commit leaves zwc1 alone. */
    mac().clear_writes();
    ASSERT_EQ(ZV_OK, device_commit(d, 1));
    EXPECT_TRUE(mac().values(0, W::ZWC1).empty());
}

// Readies a committed device on port 26 and switches its directions one call at a time. SetUp()
// must succeed before enable() and disable() can use `d`, which points at the registry's own
// record; a fatal failure there keeps the test body from running. Both helpers hold the registry
// lock around the call, since the enable is refused without it.
class ZelwireEnable : public ZelwireTest {
protected:
    void SetUp() override
    {
        ZelwireTest::SetUp();
        /* Made by the port and device creates and committed: the device's
           enable writes its L2PI transmit status, which needs the FMU record
           and serial entry the commit gives the device. */
        ZV_port_enet fast{{1, 1, 0, 0, 255}, 2, 12, 0};
        ASSERT_EQ(port_handle(26), ZV_PortCreate(0, 26, &fast));
        ZV_device_enet config{1, 2048, 255, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}, 0, 500000000u, 0, nullptr};
        const ZV_handle h = ZV_DeviceCreate(port_handle(26), 0, 3, &config);
        ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
        // The handle carries the registry index, and the entry at that index holds the device
        // record.
        d = static_cast<ZVI_device_record *>(ZVI_RegistryResourceEntryGet(0, zvi::handle_index(h))->object);
        ASSERT_NE(nullptr, d);
        ASSERT_TRUE(commit()) << std::hex << status();
    }
    // Direction 0 is receive, 1 is transmit, and other values mean both.
    ZV_status enable(ZV_U32 direction)
    {
        zvi::RegistryLock lock(zvi::quiet);
        return ZVI_HwEnetDeviceEnable(0, entry_of(d), direction);
    }
    ZV_status disable(ZV_U32 direction)
    {
        zvi::RegistryLock lock(zvi::quiet);
        return ZVI_HwEnetDeviceDisable(0, entry_of(d), direction);
    }
    ZVI_device_record *d = nullptr;
};

TEST_F(ZelwireEnable, DirectionNeedsThePortSideEnabled)
{
    set_port_flags(26, 0x40); /* receive only */
    mac().clear_writes();
    // A request for both directions fails as a whole: the receive side is enabled on the port, yet
    // its bit is not set in mac1 either.
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_PORT_NOT_ENABLED), enable(2));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_PORT_NOT_ENABLED), enable(1));
    EXPECT_TRUE(mac().values(kDevicesBlock3, W::MAC1).empty()) << "mac1 unchanged";
    EXPECT_EQ(0x30u, mac().reg(kDevicesBlock3, W::MAC1));

    ASSERT_EQ(ZV_OK, enable(0));
    // Receive is bit 2 and transmit bit 0, so mac1 goes from 0x30 to 0x34 and then 0x35. The
    // disables take the bits away one by one, through 0x31 back to 0x30.
    EXPECT_EQ(0x34u, mac().reg(kDevicesBlock3, W::MAC1));
    set_port_flags(26, 0xC0);
    ASSERT_EQ(ZV_OK, enable(7)) << "any other value is both";
    EXPECT_EQ(0x35u, mac().reg(kDevicesBlock3, W::MAC1));

    ASSERT_EQ(ZV_OK, disable(0));
    EXPECT_EQ(0x31u, mac().reg(kDevicesBlock3, W::MAC1));
    set_port_flags(26, 0); /* disable checks no flags */
    ASSERT_EQ(ZV_OK, disable(5));
    EXPECT_EQ(0x30u, mac().reg(kDevicesBlock3, W::MAC1));
}

TEST_F(ZelwireEnable, PhyWithoutDeviceIsRefused)
{
    set_port_flags(26, 0xC0);
    {
        zvi::RegistryLock lock(zvi::quiet);
        // The port no longer lists the PHY while the device record still exists, which is the
        // state the enable has to detect.
        static_cast<ZVI_enet_port_record *>(ZVI_RegistryResourceEntryGet(0, 26)->object)->phys_in_use = 0;
    }
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_DEVICE_NOT_CREATED), enable(1));
    // phys_in_use is still 0 here, so the different status shows that the lock is checked before
    // the device.
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZVI_HwEnetDeviceEnable(0, entry_of(d), 1)) << "without the lock";
}

TEST_F(ZelwireEnable, RateLimitFactorGoesIntoIfm)
{
    set_port_flags(26, 0xC0);
    // The factor is f - 100, where f is 1000 x 100 over the limit in Mb/s, rounded down: 500 gives
    // 200 - 100 = 100, and 300 gives 333 - 100 = 233, which achieves 100000 / 333 = 300.3 Mb/s.
    // The error is in whole percent of the limit: 3837902 / 20000000 is 19. No factor is set and
    // no line printed when the FMU word is 0, the limit is all-ones or it lies below 1,000,000
    // b/s.
    struct Case {
        ZV_U32 word;     /* the FMU's rate-limit word */
        ZV_U32 low;      /* maximum transmit bit rate */
        ZV_U32 factor;
        const char *line;
    } cases[] = {
        {1, 500000000u, 100,
         "Zelwire Debug: rate: 500000000 | IF rate: 1000M | rate limit factor: 100 | achieved rate: 500000000 | "
         "error: 0\n"},
        {1, 999999u, 0, ""},
        {0, 500000000u, 0, ""},
        {1, 300000000u, 233,
         "Zelwire Debug: rate: 300000000 | IF rate: 1000M | rate limit factor: 233 | achieved rate: 300300300 | "
         "error: 0\n"},
        {1, 0xFFFFFFFFu, 0, ""},
        /* f = 4195 and 4196: the last factor the 12 bits hold, and the first
           beyond them, which gets the MAC's slowest rate, 1000 x 100 / 4195
           Mb/s, as do 20 Mb/s (f = 5000) and 1 Mb/s (f = 100,000); the line
           tells how far that is from the limit asked for. */
        {1, 23837902u, 0xFFF,
         "Zelwire Debug: rate: 23837902 | IF rate: 1000M | rate limit factor: 4095 | achieved rate: 23837902 | "
         "error: 0\n"},
        {1, 23832221u, 0xFFF,
         "Zelwire Debug: rate: 23832221 | IF rate: 1000M | rate limit factor: 4095 | achieved rate: 23837902 | "
         "error: 0\n"},
        {1, 20000000u, 0xFFF,
         "Zelwire Debug: rate: 20000000 | IF rate: 1000M | rate limit factor: 4095 | achieved rate: 23837902 | "
         "error: 19\n"},
        {1, 1000000u, 0xFFF,
         "Zelwire Debug: rate: 1000000 | IF rate: 1000M | rate limit factor: 4095 | achieved rate: 23837902 | "
         "error: 2283\n"},
    };
    for (const Case &c : cases) {
        // All cases use the same device without a disable in between, so a case with factor 0
        // after one with a factor also shows that the old bits are cleared.
        enet_record(d)->mask_rate_limit = c.word;
        d->rate_limit_low = c.low;
        ::testing::internal::CaptureStdout();
        ASSERT_EQ(ZV_OK, enable(1));
        EXPECT_EQ(c.line, ::testing::internal::GetCapturedStdout()) << c.low;
        /* The whole register: the factor in bits 16-27, nothing above them. */
        EXPECT_EQ(c.factor << 16 | 0x08Cu, mac().reg(kDevicesBlock3, W::IFM)) << c.low;
    }
}

TEST_F(ZelwireDevices, G999ModesAndTimestampTypes)
{
    ZVI_enet_port_record *r = port(21, 2);
    ASSERT_NE(nullptr, r);
    ZVI_device_record *d = device(21, 0);
    ASSERT_NE(nullptr, d);
    ZVI_enet_device *e = enet(d);
    e->g999_encap = 1;
    e->stream_mode = 1;
    e->stream_param[0] = 7;
    e->stream_param[1] = 11;
    // The parameters 7 and 11 are refused and 7 and 12 accepted, with the rest of the settings
    // unchanged up to this point.
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ENET_G999_STREAM_CONFIGURATION), ZVI_HwEnetSetZelwireG999Modes(d));
    e->stream_param[1] = 12;
    e->encap_default = 0;
    ASSERT_EQ(ZV_OK, ZVI_HwEnetSetZelwireG999Modes(d));
    // 0x7000 and 0x4 are already part of 0x7025, so bit 1 is what the call adds, giving 0x7027.
    // Index 44 + 4 is PHY 0 of an odd port.
    EXPECT_EQ(0x7025u | 0x7000u | 0x4u | 0x2u, r->image[44 + 4]);
    EXPECT_EQ(0u, (r->image[1] >> 11) & 1u);
    EXPECT_EQ(0x60u, r->image[105] & 0x7Fu);

    ZV_U8 rx = 0, tx = 6;
    // The types are translated in place: the variables passed in hold the results afterwards.
    EXPECT_EQ(ZV_OK, ZVI_HwTimestampSourceZelwireReMap(&rx, &tx));
    EXPECT_EQ(2u, rx);
    EXPECT_EQ(13u, tx);
    rx = 7;
    tx = 1;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TS_INVALID_TYPE), ZVI_HwTimestampSourceZelwireReMap(&rx, &tx));
    // A refused pair stays as it was, including the transmit type, so the caller never sees a
    // half-translated pair.
    EXPECT_EQ(7u, rx);
    EXPECT_EQ(1u, tx);

    ZVI_zelwire_image image{};
    ZVI_HwZelwireRxTimestampZWC2Set(&image, 2);
    EXPECT_EQ(0x5000u, image.word[1]);
    // Going from 2 to 1 must clear bit 12 before setting the new value; merely adding bits would
    // leave 0x5000.
    ZVI_HwZelwireRxTimestampZWC2Set(&image, 1);
    EXPECT_EQ(0x4000u, image.word[1]);
}

} // namespace

namespace {

/* Receive time stamps of types 12 and 13 go to the PTP FIFO through the
   port's PTP entry; a timestamping device also sets zwc2's time-stamp bits. */
TEST_F(ZelwireDevices, TimestampsFillThePortPtpEntry)
{
    // Static, so that the address handed to the registry remains valid after the test body has
    // returned.
    static ZVI_ptp_ops ops{};
    ops.release = [](ZV_U32) -> ZV_status { return ZV_OK; };
    ZVI_enet_port_record *r = port(26, 12);
    ASSERT_NE(nullptr, r);
    ZVI_device_record *d = device(26, 0);
    ASSERT_NE(nullptr, d);
    {
        zvi::RegistryLock lock(zvi::quiet);
        // With an entry in this slot, receive type 12 passes the check that fails in
        // CommitRefusals.
        ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Ptp>(ZVI_SITE, 0, &ops));
    }
    r->ptp_word = 0x4000ABCDu;
    enet(d)->rx_ts_type = 12;
    enet(d)->tx_ts_type = 2;
    enet(d)->ptp_fifo = 5;
    enet(d)->ts_enable = 1;
    ASSERT_EQ(ZV_OK, device_commit(d));
    // Bit 31 is set and FIFO number 5 goes in from bit 16 up, while bit 30 and the low half,
    // 0xABCD, keep their start values.
    EXPECT_EQ(0xC005ABCDu, r->ptp_word);
    EXPECT_EQ(0x1A338u, r->ptp_ts_reg) << "block 3's group-0 time-stamp register";
    EXPECT_EQ(0x1A028u, r->ptp_fs_reg) << "and its frame settings";
    // Without time stamps the first-commit test finds 0x06002000, 0x320020 and 0x08C in these
    // three registers, so the time stamping accounts for 0x5000, 0x2 and 0x400.
    EXPECT_EQ(0x06007000u, mac().reg(3, W::G0FS));
    EXPECT_EQ(0x320022u, mac().reg(3, W::G0P));
    EXPECT_EQ(0x48Cu, mac().reg(3, W::IFM));
    // The same bits that ZVI_HwZelwireRxTimestampZWC2Set() puts into an empty image for the value
    // 2.
    EXPECT_EQ(0x5000u, mac().reg(3, W::ZWC2));
}

} // namespace
