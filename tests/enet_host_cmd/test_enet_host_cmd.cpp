// Ethernet host commands: transmit pause and half-duplex flow control on the
// MAC blocks, the receive restart this chip lacks, and the mailbox commands
// (FIFO put, flush, software put) against the simulated firmware's mailbox.
#define ZVI_SOURCE "../tests/enet_host_cmd/test_enet_host_cmd"
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/memory/zvi_memory.h"
#include "core/objects/zvi_objects_init.h"
#include "core/zvi_channel.h"
#include "core/zvi_port_group.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_enet_host_cmd.h"
#include "hardware/zelvane3/zvi_hw_enet_mac.h"
#include "layer_1/enet/zvi_enet_host_cmd.h"
#include "zdrv_host_cmd.h"
#include "zelwire/zelwire_fixture.h"
#include "zsim_enet_mailbox.h"
#include "zsim_tgu.h"

namespace {

using W = zsim::Zelwire;
// Checks what the Ethernet host commands make the simulated chip see: MAC register words for pause
// and half-duplex flow control, mailbox words for FIFO put, flush and software put, and the host
// command log of the Tgu block for firmware commands. EnetPause compares the chip's register with
// the software image kept in the port record, because the commands build the register from that
// image. EnetMailbox first runs system init and commit, which creates the mailbox, and then points
// the simulated firmware at it. The commands run under the registry lock; the few calls made
// without it expect ZV_ERR_ZDRV.
constexpr unsigned kHostCmdBlock3 = 3; /* ports 26 and 27 */
constexpr ZV_status host_cmd_err(ZV_U32 code) { return ZV_STATUS_OF(code); }

class EnetPause : public ZelwireTest {
protected:
    void SetUp() override
    {
        ZelwireTest::SetUp();
        ASSERT_NE(nullptr, port(26, 4, 2));
        ASSERT_NE(nullptr, port(27, 4, 3));
        d5_ = device(27, 1); /* the odd port's device 1 sits on PHY 5 */
        ASSERT_NE(nullptr, d5_);
        ASSERT_EQ(5u, enet_record(d5_)->enet.phy_index);
        // Drops the writes logged so far, so that a refusal test can demand an empty log
        // afterwards.
        mac().clear_writes();
    }
    // Entries count from port 20, so port 27 gives + 7, and + 16 steps from device 0 to device 1.
    // The handle therefore names the device that d5_ points to.
    ZV_handle d5() const { return zvi::handle_make(ZVI_HANDLE_DEVICE, 10, 0, ZVI_ENET_DEVICE_ENTRY_FIRST + 7 + 16); }
    ZV_U32 image_wpause(ZV_U32 id) { return zvi::enet::port_record(0, id)->image[W::WPAUSE]; }
    ZV_status locked(ZV_status (*fn)(void *), void *record)
    {
        zvi::RegistryLock lock(zvi::quiet);
        return fn(record);
    }
    // The command is a second argument, which the signature taken by locked() has no room for, so
    // the lock is taken here.
    ZV_status halfduplex(ZV_handle h, ZV_U32 command)
    {
        zvi::RegistryLock lock(zvi::quiet);
        return ZVI_EnetHostCmdHalfduplexFC(&h, command);
    }
    ZVI_device_record *d5_ = nullptr;
};

TEST_F(EnetPause, TransmitPauseOnPhyFiveRequestsBitTwentyFiveWithGroupOneQuanta)
{
    // Bits 20 and up are the pause requests, one for each PHY. 0xFFF00012 loses them and leaves
    // 0x12, then PHY 5 sets bit 20 + 5 = 25.
    zvi::enet::port_record(0, 27)->image[W::WPAUSE] = 0xFFF00012u; /* earlier requests and other bits */
    ZV_cmd_enet_pause pause{d5(), 0x1234};
    ASSERT_EQ(ZV_OK, locked(ZVI_EnetHostCmdTxPause, &pause));
    EXPECT_EQ(0x00000012u | 1u << 25, mac().reg(kHostCmdBlock3, W::WPAUSE)) << "old requests cleared, PHY 5's set";
    EXPECT_EQ(0x12u, image_wpause(27)) << "the request is a one-shot, not kept in the image";
    // The quanta go in the upper half of the word. PHY 5 belongs to the odd port and uses G1P, so
    // G0P must still read zero there.
    EXPECT_EQ(0x1234u, mac().reg(kHostCmdBlock3, W::G1P) >> 16);
    EXPECT_EQ(0u, mac().reg(kHostCmdBlock3, W::G0P) >> 16);

    /* a port handle names its first PHY: 0 for the even port */
    ZV_cmd_enet_pause even{port_handle(26), 7};
    ASSERT_EQ(ZV_OK, locked(ZVI_EnetHostCmdTxPause, &even));
    EXPECT_EQ(1u, mac().reg(kHostCmdBlock3, W::WPAUSE) >> 20 & 1u);
    EXPECT_EQ(7u, mac().reg(kHostCmdBlock3, W::G0P) >> 16);
}

TEST_F(EnetPause, HalfDuplexFlowControlWritesTheChipOnlyAndAPauseForgetsIt)
{
    zvi::enet::port_record(0, 27)->image[W::WPAUSE] = 0x3u;
    ASSERT_EQ(ZV_OK, halfduplex(d5(), ZV_CMD_ENET_HALFDUPLEX_FC_ON));
    EXPECT_EQ(0x3u | 1u << 9, mac().reg(kHostCmdBlock3, W::WPAUSE));
    EXPECT_EQ(0x3u, image_wpause(27));
    // Filling the register shows where the new value comes from: clearing bit 9 in the register
    // itself would leave 0xFFFFFDFF, while building from the image gives 0x3.
    mac().set_reg(kHostCmdBlock3, W::WPAUSE, 0xFFFFFFFFu);
    ASSERT_EQ(ZV_OK, halfduplex(d5(), ZV_CMD_ENET_HALFDUPLEX_FC_OFF));
    EXPECT_EQ(0x3u, mac().reg(kHostCmdBlock3, W::WPAUSE)) << "every other bit from the image";

    // Bit 9 is now set in the chip but not in the image, so the pause below turns 0x203 into
    // 0x02000003.
    ASSERT_EQ(ZV_OK, halfduplex(d5(), ZV_CMD_ENET_HALFDUPLEX_FC_ON));
    ZV_cmd_enet_pause pause{d5(), 1};
    ASSERT_EQ(ZV_OK, locked(ZVI_EnetHostCmdTxPause, &pause));
    EXPECT_EQ(0x3u | 1u << 25, mac().reg(kHostCmdBlock3, W::WPAUSE)) << "the pause rewrote wpause from the image";
}

TEST_F(EnetPause, RefusalsChangeNothing)
{
    ZV_handle channel = 0x08000001u, upi_port = 0x0C100000u;
    // Offset 5 stands for port 25, which SetUp does not create. Its type is acceptable but no
    // device is behind it, hence ZV_ERR_ZDRV below instead of the bad-parameter code a channel
    // gets.
    ZV_handle no_device = zvi::handle_make(ZVI_HANDLE_DEVICE, 10, 0, ZVI_ENET_DEVICE_ENTRY_FIRST + 5);
    ZV_cmd_enet_pause on_channel{channel, 1};
    EXPECT_EQ(host_cmd_err(ZV_ERR_CMD_BAD_PARAM), locked(ZVI_EnetHostCmdTxPause, &on_channel));
    EXPECT_EQ(host_cmd_err(ZV_ERR_CMD_BAD_PARAM), halfduplex(channel, ZV_CMD_ENET_HALFDUPLEX_FC_ON));
    EXPECT_EQ(host_cmd_err(ZV_ERR_CMD_BAD_PARAM), locked(ZVI_EnetHostCmdRxRestart, &channel));
    ZV_handle dev = d5();
    EXPECT_EQ(host_cmd_err(ZV_ERR_UNSUPPORTED), locked(ZVI_EnetHostCmdRxRestart, &dev));
    EXPECT_EQ(host_cmd_err(ZV_ERR_ZDRV), halfduplex(upi_port, ZV_CMD_ENET_HALFDUPLEX_FC_ON));
    EXPECT_EQ(host_cmd_err(ZV_ERR_ZDRV), halfduplex(no_device, ZV_CMD_ENET_HALFDUPLEX_FC_ON));
    EXPECT_EQ(host_cmd_err(ZV_ERR_UNSUPPORTED), halfduplex(0x0C300024u, ZV_CMD_ENET_HALFDUPLEX_FC_ON)) << "10-gigabit port";
    EXPECT_EQ(host_cmd_err(ZV_ERR_ZDRV), ZVI_HwZelwireHalfduplexFC(dev, ZV_CMD_ENET_HALFDUPLEX_FC_ON)) << "without the lock";
    EXPECT_TRUE(mac().writes().empty());
}

/* ---- the mailbox ------------------------------------------------------------------------ */

class EnetMailbox : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
        ASSERT_TRUE(commit()) << std::hex << status();
        ASSERT_NE(0u, record().enet_mailbox) << "the commit made the mailbox";
        // This has to follow the commit, as the mailbox address is not known before it.
        fw().set_mailbox(record().enet_mailbox);
        raised().clear();
    }
    zsim::EnetMailbox &fw() { return chip.block<zsim::EnetMailbox>(); }
    ZVI_host_cmd_record &record() { return *zvi::find<zvi::slot::HostCmd>(0); }
    ZV_U32 word0() { return chip.mem32(zsim::INTERNAL, record().enet_mailbox); }
    ZV_status run(const ZVI_enet_host_cmd &r, ZV_U32 kind)
    {
        zvi::RegistryLock lock(zvi::quiet);
        return ZVI_HwEnetHostCommands(&r, kind);
    }
    static constexpr ZV_handle kChannel = 0x08000003u;
};

TEST_F(EnetMailbox, PutAndFlushWordsAndCommands)
{
    // The last field is the FIFO: 0x10123 is cut to 0x0123 in word 0. The 9 is the slot and must
    // show up in none of the four words, while 60 arrives in word 3.
    ASSERT_EQ(ZV_OK, run({kChannel, 0x1D000040u, 9, 60, 0x10123}, ZVI_ENET_HOST_CMD_FIFO_PUT));
    ASSERT_EQ(ZV_OK, run({kChannel, 0, 0, 0, 0x22}, ZVI_ENET_HOST_CMD_FLUSH));
    ASSERT_EQ(2u, fw().requests().size());
    const auto &put = fw().requests()[0], &flush = fw().requests()[1];
    EXPECT_EQ(0x3E000102u, put.command);
    EXPECT_EQ(record().enet_mailbox, put.mailbox);
    EXPECT_EQ((std::array<ZV_U32, 4>{0x80010123u, 0x1D000040u, 0, 60}),
              (std::array<ZV_U32, 4>{put.word0, put.word1, put.word2, put.word3}))
        << "the FIFO's low 16 bits only; the slot is not the put's";
    // The operation number appears twice, in the command from bit 8 and in word 0 from bit 16:
    // 0x01 for a put, 0x0F for a flush.
    EXPECT_EQ(0x3E000F02u, flush.command);
    EXPECT_EQ(0x800F0022u, flush.word0);
    EXPECT_EQ(0u, word0() >> 31) << "the firmware took it";
}

TEST_F(EnetMailbox, RefusedBusyAndUnknown)
{
    // Different refusal values from the firmware end in the same driver status. refuse(0) makes it
    // accept again, so the next error comes from the unknown kind 2 alone, which sends nothing:
    // the count stays at two.
    fw().refuse(1);
    EXPECT_EQ(host_cmd_err(ZV_ERR_HOST_CMD_FAILED), run({kChannel, 0, 0, 0, 1}, ZVI_ENET_HOST_CMD_FLUSH));
    fw().refuse(2);
    EXPECT_EQ(host_cmd_err(ZV_ERR_HOST_CMD_FAILED), run({kChannel, 0, 0, 0, 1}, ZVI_ENET_HOST_CMD_FIFO_PUT));
    fw().refuse(0);
    EXPECT_EQ(host_cmd_err(ZV_ERR_UNSUPPORTED_COMMAND), run({kChannel, 0, 0, 0, 1}, 2));
    EXPECT_EQ(2u, fw().requests().size());

    // From here the firmware leaves the request in the mailbox. The first flush still succeeds
    // because a command does not wait for its own request to be taken; the next one finds the
    // mailbox busy and gives up after its wait.
    fw().mailbox().never();
    EXPECT_EQ(ZV_OK, run({kChannel, 0, 0, 0, 1}, ZVI_ENET_HOST_CMD_FLUSH)) << "issued; not taken yet";
    const auto before = chip.elapsed_us();
    EXPECT_EQ(host_cmd_err(ZV_ERR_PREVIOUS_HOST_CMD_FAILED), run({kChannel, 0, 0, 0, 2}, ZVI_ENET_HOST_CMD_FLUSH));
    EXPECT_GE(chip.elapsed_us() - before, 5000u) << "a bounded wait of 5,000 polls";
    EXPECT_EQ(3u, fw().requests().size()) << "nothing sent while the mailbox is busy";

    // The mailbox is still busy here, so getting ZV_ERR_ZDRV also shows that the lock is checked
    // before the wait.
    const ZVI_enet_host_cmd flush{kChannel, 0, 0, 0, 1};
    EXPECT_EQ(host_cmd_err(ZV_ERR_ZDRV), ZVI_HwEnetHostCmdFifoFlush(&flush)) << "without the registry lock";
}

TEST_F(EnetMailbox, SoftwarePutNamesTheChannelsQueueInItsPortGroup)
{
    /* a transmit block whose group 10 starts at record 4: the channel is the group's third */
    ZVI_channel_block &tx = *zvi::find<zvi::slot::TxChannels>(0);
    // The block is about to point into a local vector, so it must be put back before the vector
    // dies. Keep ASSERT macros out of the stretch up to the restore: they return early and would
    // leave a dangling pointer for teardown.
    const ZVI_channel_block saved = tx;
    std::vector<ZVI_channel_slot> slots(8);
    tx.slots = slots.data();
    tx.count = 8;
    tx.group[10].base = 4;
    tx.group[10].limit = 4;
    // The group number in the channel's state leads the put to group 10, whose base 4 makes
    // channel 6 number 6 - 4 = 2 within it.
    slots[6].record.state = 10u << ZVI_CH_STATE_GROUP_SHIFT | 1u;
    zvi::find<zvi::slot::PortGroup>(0)[10].sw_queue = 0x1D000101u;
    // Marks word 3 (byte offset 12) so that a put which wrote it would be noticed.
    chip.set_mem32(zsim::INTERNAL, record().enet_mailbox + 12, 0x5A5A5A5Au);
    const ZV_handle channel = zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, 22, 0, 6);

    {
        zvi::RegistryLock lock(zvi::quiet);
        EXPECT_EQ(ZV_OK, ZVI_HwCmdSwPut(0x1D000200u, channel, 5));
        fw().refuse(3);
        EXPECT_EQ(ZV_OK, ZVI_HwCmdSwPut(0, channel, 5)) << "the software put's answer is the host command's";
        // Index 9 is past the count of 8 set above. Nothing is sent for it, which leaves two
        // requests in the log.
        EXPECT_EQ(host_cmd_err(ZV_ERR_ZDRV), ZVI_HwCmdSwPut(0, zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, 22, 0, 9), 5))
            << "a channel beyond the block";
    }
    tx = saved;
    ASSERT_EQ(2u, fw().requests().size());
    const auto &r = fw().requests()[0];
    EXPECT_EQ(0x30030002u, r.command);
    const ZV_U32 bus = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 14);
    EXPECT_EQ(0x80008000u | 5u << 11 | bus, r.word0);
    EXPECT_EQ(0x1D000200u, r.word1);
    // Each channel takes 32 in the queue number, so the third channel gives 0x1D000101 + 0x40 =
    // 0x1D000141.
    EXPECT_EQ(2u * 32 + 0x1D000101u, r.word2);
    EXPECT_EQ(0x5A5A5A5Au, r.word3) << "word 3 is not the software put's";
}

TEST_F(EnetMailbox, FirmwareCommandNamesPortSerialAndPhy)
{
    zsim::Tgu &tgu = chip.block<zsim::Tgu>();
    // Commands logged during setup stay in the log, so the checks below index from this count.
    const ZV_U32 before = tgu.host_commands().size();
    /* the serials of ports 26 and 27 (20 and 22), as a commit with these ports would give them */
    ZVI_sa_registry *sa = zvi::find<zvi::slot::Sa>(0);
    ASSERT_NE(nullptr, sa);
    // The serial number is twice the port less 32: port 26 gives 20 and port 27 gives 22.
    sa->serial_profile[20] = 9;
    sa->serial_profile[22] = 11;
    ZV_U32 serial = 0;
    {
        zvi::RegistryLock lock(zvi::quiet);
        ASSERT_EQ(ZV_OK, ZVI_HwSerialId(0, 2 * 27 - 32, &serial));
        ASSERT_EQ(11u, serial);
        // The low bits of the handle are the port, 0x1B = 27. Command 3 lands from bit 16 of the
        // command word, giving 0x22030000, and the 0x1 goes into the data word.
        EXPECT_EQ(ZV_OK, ZVI_EnetHostCmdInternal(0x0C30001Bu, 3, 0x1, 0));
        ZV_handle even = 0x0C30001Au;
        EXPECT_EQ(ZV_OK, ZVI_EnetHostCmd(&even, 4, 0));
        ZV_handle channel = 0x08000001u, upi_port = 0x0C100000u, no_device = 0x10A00521u;
        EXPECT_EQ(host_cmd_err(ZV_ERR_CMD_BAD_PARAM), ZVI_EnetHostCmd(&channel, 4, 0));
        EXPECT_EQ(host_cmd_err(ZV_ERR_CMD_BAD_PARAM), ZVI_EnetHostCmdInternal(upi_port, 4, 0, 0));
        EXPECT_EQ(host_cmd_err(ZV_ERR_CMD_BAD_PARAM), ZVI_EnetHostCmdInternal(no_device, 4, 0, 0));
    }
    EXPECT_EQ(host_cmd_err(ZV_ERR_ZDRV), ZVI_EnetHostCmdInternal(0x0C30001Bu, 3, 0, 0)) << "without the lock";
    const auto &log = tgu.host_commands();
    // Exactly two new entries: the three refused handles and the call without the lock reached no
    // register.
    ASSERT_EQ(before + 2, log.size());
    const ZV_U32 base = ZVI_HwTguControlBase(16, 1);
    EXPECT_EQ(0x80000000u | 0x22030000u | base, log[before].command);
    EXPECT_EQ(4u << 8 | 0x1u | ZVI_TguTcr2SerialId(serial), log[before].data) << "the odd port's first PHY is 4";
    EXPECT_EQ(0x80000000u | 0x22040000u | base, log[before + 1].command);
    EXPECT_EQ(0u, log[before + 1].data >> 8 & 0xFu) << "the even port's first PHY is 0";
}

} // namespace
