// Transmit enable and disable of packet channels through the PSU mailbox:
// the command word and mailbox index of every kind of port and device, the
// mailbox words and the order of the handshake, and the simulated PSU's side
// (requests logged, FTDs started and stopped), on fixture channel and device
// records with their FTDs in chip memory.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

#include "core/features/zvi_limits.h"
#include "core/host_io/zvi_host_send.h"
#include "core/memory/zvi_memory.h"
#include "core/objects/zvi_objects_init.h"
#include "core/system/zvi_module_records.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "layer_2/packet/core/zvi_pkt_tx.h"
#include "packet_mfr/mfr_fixture.h"
#include "system/system_fixture.h"
#include "zsim_psu.h"
#include "zsim_tgu.h"

namespace {

constexpr ZV_status psu_tx_status_of(ZV_U32 code) { return ZV_STATUS_OF(code); }

/* The G.bond record's answer: a G.bond system needs the ATM ports it bonds
   over, which this chip has not. */
ZV_U32 gbond_interface = 0;
ZV_U32 gbond_port_interface(ZV_U32) { return gbond_interface; }

class PsuTx : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        ASSERT_TRUE(sys_init(context())) << std::hex << status();
        ASSERT_TRUE(before_commit());
        ASSERT_TRUE(commit()) << std::hex << status();
        const ZVI_host_cmd_record *hc = zvi::find<zvi::slot::HostCmd>(0);
        ASSERT_NE(nullptr, hc);
        mailbox_ = hc->param_host;
        mailbox_bus_ = hc->param_block;
        bus_ = bus_of(ZVI_PSU_TX_FTD_VBUS);
        /* Two FTDs of 64 bytes in the FTD area's memory, transmit bit clear. */
        const uintptr_t host = ZVI_host_malloc(0, ZVI_PSU_TX_FTD_VBUS, 128, 64);
        ASSERT_NE(0u, host);
        ftd_host_ = host;
        ftd_ = ZVI_get_zelbus_from_host(0, ZVI_PSU_TX_FTD_VBUS, host);
        for (ZV_U32 w = 0; w < 32; w++)
            zvl_be_store32(host + 4 * w, 0);
        /* The serials the cases name, as the serial allocation would give
           them for ports this fixture has none of: a profile for serials 1,
           3, 5 (UPI) and 21 (Ethernet port 26), a serial for profiles 1, 3
           and 5 (a UPI disable names the serial of profile 2p + 1). */
        sa_ = zvi::find<zvi::slot::Sa>(0);
        ASSERT_NE(nullptr, sa_);
        for (ZV_U32 serial : {1u, 3u, 5u, 21u})
            if (sa_->serial_profile[serial] == ZVI_SA_NONE)
                give(serial, free_profile());
        for (ZV_U32 hw : {1u, 3u, 5u})
            if (!sa_->profile[hw].in_use)
                give(120 + hw, hw);
        gbond_interface = 0;
        raised().clear();
    }
    /* The context of the system init, and what is made before the commit. */
    virtual ZV_context context() { return default_context(); }
    virtual ::testing::AssertionResult before_commit() { return ::testing::AssertionSuccess(); }

    ZV_U32 free_profile()
    {
        for (ZV_U32 hw = 80; hw < 95; hw++)
            if (!sa_->profile[hw].in_use)
                return hw;
        ADD_FAILURE() << "no free profile";
        return 94;
    }
    void give(ZV_U32 serial, ZV_U32 hw)
    {
        sa_->profile[hw].in_use = 1;
        sa_->profile[hw].serial = (ZV_U8)serial;
        sa_->serial_profile[serial] = hw;
    }
    void TearDown() override
    {
        zvi::ChipContext::of(0).install<zvi::slot::Gbond>(nullptr);
        for (auto &[entry, saved] : saved_)
            *entry = saved;
        SystemTest::TearDown();
    }

    zsim::Psu &psu() { return chip.block<zsim::Psu>(); }

    /* A transmit channel of the device of index d on port p. */
    ZVI_channel_record channel(ZV_U32 p, ZV_U32 d, ZV_U16 qat = 0x1234)
    {
        ZVI_channel_record r{};
        r.state = ZVI_CH_STATE_EXISTS | p << ZVI_CH_STATE_DEVICE_SHIFT;
        r.device = zvi::handle_make(ZVI_HANDLE_DEVICE, 0, 0, d);
        r.queue_index = qat;
        return r;
    }
    /* A device record in resource entry d. */
    ZVI_device_record &device(ZV_U32 d, ZV_U16 type, ZV_U32 phy)
    {
        ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(0, d);
        saved_.emplace_back(e, *e);
        devices_.push_back(std::make_unique<ZVI_device_record>());
        ZVI_device_record &r = *devices_.back();
        r.type = type;
        r.phy = phy;
        e->object = &r;
        e->state = ZVI_DEVICE_STATE_NEW;
        return r;
    }
    ZV_U32 id(ZV_U32 serial)
    {
        ZV_U32 v = 0;
        EXPECT_EQ(ZV_OK, ZVI_HwSerialId(0, serial, &v)) << serial;
        return v;
    }
    ZV_U32 index_of(ZV_U32 hw_id)
    {
        ZV_U32 v = 0;
        EXPECT_EQ(ZV_OK, ZVI_HwSerialIndex(0, hw_id, &v)) << hw_id;
        return v;
    }
    ZV_status enable(ZVI_channel_record r) { return ZVI_IssueFtdTxEnable(0, map(), &r, ftd_); }
    ZV_status disable(ZVI_channel_record r, ZV_U32 code, ZV_U8 redirect = 0, ZV_U32 second = 0)
    {
        return ZVI_IssueFtdTxDisable(0, map(), &r, code, ftd_, redirect, second);
    }
    std::array<ZV_U32, 4> mailbox() const
    {
        return {zvl_be_load32(mailbox_), zvl_be_load32(mailbox_ + 4), zvl_be_load32(mailbox_ + 8),
                zvl_be_load32(mailbox_ + 12)};
    }
    bool transmitting() const { return (zvl_be_load16(ftd_host_ + 6) & 0x80) != 0; }
    /* The last command word the chip's engine received, busy bit off. */
    ZV_U32 last_command() const { return tgu().host_commands().back().command & 0x7FFFFFFFu; }
    zsim::Tgu &tgu() const { return chip.block<zsim::Tgu>(); }

    ZVI_sa_registry *sa_ = nullptr;
    uintptr_t mailbox_ = 0, ftd_host_ = 0;
    ZV_U32 mailbox_bus_ = 0, ftd_ = 0, bus_ = 0;
    std::vector<std::pair<ZVI_registry_resource_entry *, ZVI_registry_resource_entry>> saved_;
    std::vector<std::unique_ptr<ZVI_device_record>> devices_;
};

/* ---- command words and mailbox indexes ------------------------------------------------------ */

TEST_F(PsuTx, EthernetEnableAndDisable)
{
    const ZVI_channel_record ch = channel(26, ZVI_DEVICE_ENET + 26);
    ASSERT_EQ(ZV_OK, enable(ch));
    const ZV_U32 serial = id(21);
    EXPECT_EQ(0x2A000000u | bus_ << 16 | serial << 8, last_command());
    EXPECT_EQ(mailbox_bus_, tgu().host_commands().back().data);
    ASSERT_EQ(1u, psu().requests().size());
    const zsim::Psu::Request &r = psu().requests().back();
    EXPECT_EQ(0x8000u, r.busy); /* as the firmware found it */
    EXPECT_EQ(0u, r.index);
    EXPECT_EQ(ftd_, r.ftd);
    EXPECT_FALSE(r.disable);
    EXPECT_EQ(0u, zvl_be_load16(mailbox_)); /* taken */
    EXPECT_TRUE(transmitting());

    /* a plain disable leaves the redirect words as they were */
    zvl_be_store32(mailbox_ + 8, 0x5EC0D5EC);
    zvl_be_store16(mailbox_ + 12, 0x0BAD);
    ASSERT_EQ(ZV_OK, disable(ch, ZVI_PSU_TX_DISABLE_ENET));
    EXPECT_EQ(0x2A000000u | 0x800000u | 0x40000u | bus_ << 16 | serial << 8 | 0x88u, last_command());
    EXPECT_TRUE(psu().requests().back().disable);
    EXPECT_EQ(0x5EC0D5ECu, zvl_be_load32(mailbox_ + 8));
    EXPECT_EQ(0x0BADu, zvl_be_load16(mailbox_ + 12));
    EXPECT_FALSE(transmitting());

    /* a redirecting one writes them and sets bit 0 */
    ASSERT_EQ(ZV_OK, enable(ch));
    ASSERT_EQ(ZV_OK, disable(ch, ZVI_PSU_TX_DISABLE_HIER, 1, 0xCAFE0040));
    EXPECT_EQ(0x2A040000u | 0x800000u | bus_ << 16 | serial << 8 | 24u << 3 | 1u, last_command());
    EXPECT_EQ(0xCAFE0040u, psu().requests().back().second);
    EXPECT_EQ(0x1234u, psu().requests().back().qat);
    EXPECT_FALSE(transmitting());
}

TEST_F(PsuTx, CommandWordsByPortAndDevice)
{
    static ZVI_gbond_ops gbond{};
    gbond.port_interface = gbond_port_interface;
    zvi::ChipContext::of(0).install<zvi::slot::Gbond>(&gbond);

    constexpr ZV_U32 kUpi2 = ZVI_DEVICE_FIRST + 2 * ZVI_UPI_PHYS + 5;
    device(kUpi2, ZVI_DEV_HDLC, 5);
    device(2210, ZVI_DEV_MC_HDLC, 0x10033);
    /* Per-PHY devices keep their PHY number apart from their device number. */
    device(3566, ZVI_DEV_HDLC, 1).zmux_phy = 9;
    device(3567, ZVI_DEV_HDLC, 2).zmux_phy = 10;
    device(1960, 0, 0x80000000u);
    device(1961, 0, 0);
    gbond_interface = 1;
    ZV_U16 tdi_base = 0;
    ASSERT_EQ(ZV_OK, ZVI_VirtualTdiBase(0, &tdi_base));

    struct Case {
        const char *what;
        ZV_U32 port, device;
        bool disable;
        ZV_U32 word; /* without the bus */
        ZV_U32 index;
    } cases[] = {
        {"UPI port 2 enable", 2, kUpi2, false, 0x2A000000u | id(5) << 8, 5},
        {"UPI port 2 disable", 2, kUpi2, true, 0x2A040088u | 0x1400000u | index_of(5) << 8, 581},
        {"TDI port 4 enable", 4, ZVI_DEVICE_TDI_HDLC + 4, false, 0x2A000000u | id(45) << 8, 0},
        {"TDI port 19 disable", 19, ZVI_DEVICE_TDI_HDLC + 19, true, 0x2A040088u | 0x600000u | id(75) << 8, 15},
        {"multichannel device", 6, 2210, false, 0x2A000000u | id(49) << 8, 0x33},
        {"multichannel disable", 6, 2210, true, 0x2A040088u | 0x600000u | id(49) << 8, 0x33},
        {"per-PHY device on UPI port 1", 1, 3566, false, 0x2A000000u | id(3) << 8, 9},
        {"per-PHY device on UPI port 1 disable", 1, 3566, true, 0x2A040088u | 0xA00000u | index_of(3) << 8, 9},
        {"per-PHY device on a ZMUX port", 24, 3567, false, 0x2A000000u, 10},
        {"G.bond group, table T0", 1700, 1700, false, 0x2A000000u, 7},
        {"EFM-bonding group 3", 43, 11632, false, 0x52000000u | 3u << 8, 3},
        {"EFM-bonding group 3 disable", 43, 11632, true, 0x52040088u | 3u << 8, 3},
        {"MLPPP bundle", 39, 1960, false, 0x2A000000u | id(56) << 8, 1960u + tdi_base - 1949u},
        {"MLPPP bundle disable, short PHY word", 39, 1960, true, 0x2A440088u | id(56) << 8, 1960u + tdi_base - 1949u},
        {"MLPPP bundle disable", 39, 1961, true, 0x2A640088u | id(56) << 8, 1961u + tdi_base - 1949u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ZVI_channel_record ch = channel(c.port, c.device);
        ASSERT_EQ(ZV_OK, c.disable ? disable(ch, ZVI_PSU_TX_DISABLE_ENET) : enable(ch));
        EXPECT_EQ(c.word | bus_ << 16, last_command());
        EXPECT_EQ(c.index & 0xFFFFu, zvl_be_load16(mailbox_ + 2));
        EXPECT_EQ(c.index & 0xFFFFu, psu().requests().back().index);
    }

    /* G.bond table T1 */
    gbond_interface = 0;
    ASSERT_EQ(ZV_OK, enable(channel(1693, 1693)));
    EXPECT_EQ(0x2A200000u | bus_ << 16, last_command());
    EXPECT_EQ(0u, psu().requests().back().index);
}

/* A chip with a Multilink Frame Relay system over the TDI, and the pools and
   queue node of its bundles. */
class PsuTxMfr : public PsuTx {
protected:
    ZV_context context() override
    {
        /* The link and sequence tables need memory of their own buses. */
        ZV_context ctx = default_context();
        ctx.bus_bank[6] = ZV_bus_bank{1, 0};
        ctx.bus_bank[36] = ZV_bus_bank{1, 0};
        return ctx;
    }
    ::testing::AssertionResult before_commit() override
    {
        const ZV_mfr_system system = MfrTest::tdi();
        system_ = ZV_MfrSystemCreate(0, &system);
        if (ZV_ERROR_P(system_))
            return ::testing::AssertionFailure() << "system " << std::hex << system_;
        ZV_pool_buffer_data iw{64, 64, 1024, 0, 1, 0}, adjunct{32, 64, 1024, 0, 3, 0};
        const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &iw);
        config_.host_adjunct_pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &adjunct);
        config_.iw_adjunct_pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &adjunct);
        ZV_qnode_fr_hostq q{2, 32, pool};
        config_.tx_qnode = config_.rx_qnode = ZV_QNodeCreate(0, ZV_QNODE_FR_HOST, &q);
        config_.max_sdu = 1600;
        if (ZV_ERROR_P(pool) || ZV_ERROR_P(config_.host_adjunct_pool) || ZV_ERROR_P(config_.iw_adjunct_pool) ||
            ZV_ERROR_P(config_.tx_qnode))
            return ::testing::AssertionFailure() << "pools or queue node";
        return ::testing::AssertionSuccess();
    }
    ZV_mfr_bundle config_{};
    ZV_handle system_ = 0;
};

TEST_F(PsuTxMfr, BundleChannelsTakeTheBundlesCommand)
{
    const ZV_handle bundle = ZV_MfrBundleCreate(system_, &config_);
    ASSERT_FALSE(ZV_ERROR_P(bundle)) << std::hex << bundle;
    const ZV_U32 b = zvi::handle_index(bundle);
    /* The bundle's channels name it where other channels name their port. */
    device(2211, 12, 0);
    const ZV_U32 serial = id(ZVI_TGU_FIRST_SERIAL + zvi::mfr::module(0)->tx_timer);
    ASSERT_EQ(ZV_OK, enable(channel(b, 2211)));
    EXPECT_EQ(0x2A000000u | bus_ << 16 | serial << 8, last_command());
    EXPECT_EQ(b, zvl_be_load16(mailbox_ + 2));
    EXPECT_EQ(b, psu().requests().back().index);
    /* A disable keeps its own code in the low byte. */
    ASSERT_EQ(ZV_OK, disable(channel(b, 2211), ZVI_PSU_TX_DISABLE_ENET));
    EXPECT_EQ(0x2A640088u | bus_ << 16 | serial << 8, last_command());
    EXPECT_EQ(b, psu().requests().back().index);

    /* A bundle index the system does not have has no command. */
    const size_t commands = tgu().host_commands().size();
    EXPECT_EQ(psu_tx_status_of(ZV_ERR_ZDRV), enable(channel(b + 4, 2211)));
    EXPECT_EQ(commands, tgu().host_commands().size());
}

TEST_F(PsuTx, UnnamedRequestsAreRefusedBeforeAnythingIsWritten)
{
    device(2212, ZVI_DEV_HDLC, 0);
    device(2213, 12, 0);
    struct Case {
        const char *what;
        ZV_U32 port, device;
    } cases[] = {
        {"port 40", 40, ZVI_DEVICE_FIRST},
        {"port 38", 38, ZVI_DEVICE_FIRST},
        {"another device type in the multichannel range", 6, 2212},
        {"no record in the multichannel range", 6, 2214},
        {"MFR bundle without command", 42, 2213},
        {"G.bond group without the G.bond module", 1700, 1700},
        {"EFM bonding on a device below the groups", 43, 1500},
        {"per-PHY device without record", 1, 3600},
    };
    const size_t commands = tgu().host_commands().size();
    zvl_be_store32(mailbox_ + 4, 0xF00DF00D);
    const auto before = mailbox();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(psu_tx_status_of(ZV_ERR_ZDRV), enable(channel(c.port, c.device)));
        EXPECT_EQ(psu_tx_status_of(ZV_ERR_ZDRV), disable(channel(c.port, c.device), ZVI_PSU_TX_DISABLE_HDLC, 1, 7));
    }
    EXPECT_EQ(before, mailbox());
    EXPECT_EQ(commands, tgu().host_commands().size());
    EXPECT_EQ(psu_tx_status_of(ZV_ERR_ZDRV), ZVI_IssueFtdTxEnable(0, nullptr, nullptr, ftd_));
}

/* ---- the handshake --------------------------------------------------------------------------- */

TEST_F(PsuTx, BusyMailboxIsLeftAlone)
{
    const ZVI_channel_record ch = channel(26, ZVI_DEVICE_ENET + 26);
    psu().mailbox().never();
    ASSERT_EQ(ZV_OK, enable(ch)); /* issued, never taken */
    EXPECT_FALSE(transmitting());
    const auto held = mailbox();
    EXPECT_EQ(0x8000u, held[0] >> 16);
    const size_t commands = tgu().host_commands().size();
    const auto before = chip.elapsed_us();
    EXPECT_EQ(psu_tx_status_of(ZV_ERR_PREVIOUS_HOST_CMD_FAILED), disable(ch, ZVI_PSU_TX_DISABLE_ENET, 1, 0x99));
    EXPECT_GE(chip.elapsed_us() - before, 5000u);
    EXPECT_EQ(held, mailbox());
    EXPECT_EQ(commands, tgu().host_commands().size());

    /* taken 3 us later: the next request waits for it, then goes */
    zvl_be_store16(mailbox_, 0);
    psu().mailbox().answer_after(3);
    ASSERT_EQ(ZV_OK, enable(ch));
    ASSERT_EQ(ZV_OK, disable(ch, ZVI_PSU_TX_DISABLE_ENET));
    EXPECT_EQ(2u, psu().requests().size() - 1);
    EXPECT_TRUE(psu().requests().back().disable);
}

TEST_F(PsuTx, HostCommandFailureKeepsTheRequest)
{
    tgu().host_command().never();
    EXPECT_EQ(psu_tx_status_of(ZV_ERR_HOST_CMD_FAILED), enable(channel(26, ZVI_DEVICE_ENET + 26)));
    EXPECT_EQ(0x8000u, zvl_be_load16(mailbox_));
    EXPECT_EQ(ftd_, zvl_be_load32(mailbox_ + 4));
}

TEST_F(PsuTx, FirmwareThatKeepsTheChannelRunning)
{
    const ZVI_channel_record ch = channel(26, ZVI_DEVICE_ENET + 26);
    psu().keep_enabled(true);
    ASSERT_EQ(ZV_OK, enable(ch));
    ASSERT_EQ(ZV_OK, disable(ch, ZVI_PSU_TX_DISABLE_ENET));
    EXPECT_TRUE(transmitting());
    EXPECT_EQ(0u, zvl_be_load16(mailbox_));
}

/* The mailbox address a request carries, and the FTD address its mailbox
   names, are words the driver wrote: the PSU reads neither past the end of
   its bus. A mailbox that runs off the bus is not taken; a mailbox whose
   FTD does is taken with no FTD marked. */
TEST_F(PsuTx, RequestWordsAtTheEndOfABusAreNotFollowedPastIt)
{
    const zsim::BusLayout &b = chip.layout().bus[zsim::PARAMETER];
    const std::uint32_t last = b.start + b.size - 4;
    const size_t logged = psu().requests().size();
    EXPECT_EQ(ZV_OK, ZVI_HostCommand(0, 0x2A000000u, last));
    EXPECT_EQ(logged, psu().requests().size()) << "a mailbox running off its bus is not read";
    /* a mailbox in the FTD memory, busy, naming an FTD in the bus's last word */
    zvl_be_store32(ftd_host_ + 64, 0x80000001u);
    zvl_be_store32(ftd_host_ + 68, last);
    zvl_be_store32(ftd_host_ + 72, 0);
    zvl_be_store32(ftd_host_ + 76, 0);
    EXPECT_EQ(ZV_OK, ZVI_HostCommand(0, 0x2A000000u, ftd_ + 64));
    ASSERT_EQ(logged + 1, psu().requests().size());
    EXPECT_EQ(last, psu().requests().back().ftd);
    EXPECT_EQ(0u, zvl_be_load16(ftd_host_ + 64)) << "taken";
}

TEST_F(PsuTx, EthernetWaitOnBit31)
{
    const uintptr_t word = ftd_host_ + 64;
    zvl_be_store32(word, 0x80000000u);
    const auto before = chip.elapsed_us();
    EXPECT_EQ(psu_tx_status_of(ZV_ERR_PREVIOUS_HOST_CMD_FAILED), ZVI_EnetTxHostCmdCheck(word));
    EXPECT_GE(chip.elapsed_us() - before, 5000u);
    zvl_be_store32(word, 0x7FFFFFFFu);
    EXPECT_EQ(ZV_OK, ZVI_EnetTxHostCmdCheck(word));
}

/* The host send path's FTD re-issue reaches the transmit enable through the packet module's row. */
TEST_F(PsuTx, ReissueFromHostSend)
{
    ZVI_channel_record ch = channel(26, ZVI_DEVICE_ENET + 26);
    ch.ftd_set[ZVI_CH_FTD_PKT].ftd = ftd_; /* the FTD population of a channel create sets it */
    ASSERT_EQ(ZV_OK, ZVI_ReissueFtdEnable(&ch, zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, 0, 0, 1)));
    ASSERT_EQ(1u, psu().requests().size());
    EXPECT_EQ(ftd_, psu().requests().back().ftd);
    EXPECT_TRUE(transmitting());
}

} // namespace
