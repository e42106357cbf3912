// Ethernet channel create on bridgedemo's committed chip (the L2PI road):
// the fast device's receive and transmit channels with the words they leave
// in the RCPT, the host queue, the serial arbiter and the record; the
// hierarchical device's receive channel and its transmit channels over
// hardware-mode L2 groups; the create's refusals, each followed by a create
// that still works; what a create that fails after taking things gives
// back; the first interworking BD.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/zvi_capability.h"
#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_handle.h"
#include "core/zvi_iw_gap_size.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_1/enet/zvi_enet_family.h"
#include "layer_1/enet/zvi_enet_channel.h"
#include "layer_2/packet/core/zvi_pkt_channel.h"
#include "layer_2/packet/l2pi/zvi_l2pi.h"
#include "support/error_capture.h"
#include "system/system_fixture.h"
#include "zdrv_channel.h"
#include "zdrv_device.h"
#include "zdrv_enet.h"
#include "zdrv_iw_binding.h"
#include "zdrv_pool.h"
#include "zdrv_port.h"
#include "zdrv_qnode.h"
#include "zdrv_shaping.h"

namespace {

// Calls such as ZV_ChannelCreate answer a failure in the value they return, so a test can compare
// that value directly with err(code).
ZV_status err(ZV_U32 code) { return ZV_STATUS_OF(code); }

// The low byte of each handle is the port number: 0x1A is 26 and 0x1B is 27.
constexpr ZV_handle kFastPort = 0x0C30001Au, kHierPort = 0x0C30001Bu;
// Both go into config() and are read back from the receive side: the word from the host queue
// entry's u16 at 4, the limit from the RCPT entry's u16 at 18.
constexpr ZV_U32 kRxWord = 10, kRxLimit = 2048;

// The fixture's handles stay 0 until bridgedemo() fills them in, so a test has to run it, and see
// it succeed, before it uses a helper that takes a device, node or channel.
class EnetChannels : public SystemTest {
protected:
    void TearDown() override
    {
        /* The FMU records of the devices are not given back by the release. */
        for (ZV_handle h : {fast_, hier_})
            if (ZVI_device_record *d = h && !ZV_ERROR_P(h) ? ZVI_DeviceRecordGet(h) : nullptr) {
                std::free(d->fmu);
                // Cleared so that the record, which outlives this loop, does not keep pointing at
                // freed memory.
                d->fmu = nullptr;
            }
        // The slot was given the address of gap_, a member of this fixture, so it is emptied
        // before the fixture goes away. A gap size that was already installed by something else is
        // left alone, and without a driver state there is no slot to empty.
        if (gap_installed_ && state() != ZVI_STATE_NONE)
            zvi::install<zvi::slot::IwGapSize>(zvi::Site{"test_enet_channels", "fixture", 0}, 0, nullptr);
        SystemTest::TearDown();
    }

    /* bridgedemo's ports 26 (fast, one transmit channel) and 27
       (hierarchical, eight), one device each, an interworking queue node
       over a pool of 2048-byte buffers, committed. */
    bool bridgedemo()
    {
        if (!sys_init(default_context()))
            return false;
        // Installed only into an empty slot; the flag tells TearDown() that the entry is the
        // fixture's own to remove.
        if (!zvi::find<zvi::slot::IwGapSize>(0)) {
            zvi::install<zvi::slot::IwGapSize>(zvi::Site{"test_enet_channels", "fixture", 0}, 0, &gap_);
            gap_installed_ = true;
        }
        ZV_port_enet fast{{1, 1, 0, 0, 255}, 2, 12, 0}, hier{{8, 8, 0, 0, 255}, 3, 12, 0};
        // The returned handles must equal the constants, because the device creates below name
        // their ports by the constants and not by what came back here.
        if (ZV_PortCreate(0, 26, &fast) != kFastPort || ZV_PortCreate(0, 27, &hier) != kHierPort)
            return false;
        ZV_device_enet d1{1, 2048, 255, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}, 0, 1000000000, 0, nullptr};
        // The two devices differ only in their transmit channel count, so the maximum SDU of 2048
        // and the station address of 0xAA bytes hold for both in later expectations.
        ZV_device_enet d8 = d1;
        d8.tx_channels = 8;
        fast_ = ZV_DeviceCreate(kFastPort, 0, 3, &d1);
        hier_ = ZV_DeviceCreate(kHierPort, 0, 3, &d8);
        if (!created(fast_) || !created(hier_))
            return false;
        ZV_pool_buffer_data pd{64, 64, 2048, 0, 3, 0};
        pool_ = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &pd);
        if (!created(pool_))
            return false;
        // The 5 is the node's flag value. Channel words keep its low two bits, 5 & 3 = 1, and the
        // receive and transmit tests look for that.
        ZV_qnode_iwq q{5, 64, pool_};
        iwq_ = ZV_QNodeCreate(0, ZV_QNODE_IW, &q);
        if (!created(iwq_))
            return false;
        /* and a host queue node */
        ZV_pool_buffer_data hp{16, 0, 256, 0, 3, 0};
        ZV_pool_ring_data rp{4, 16, 3, 0};
        const ZV_handle buffers = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &hp);
        const ZV_handle rings = ZV_PoolCreate(0, ZV_POOL_RING_16, &rp);
        if (!created(buffers) || !created(rings))
            return false;
        // A host node needs a buffer pool and a ring pool, so both are made first. The refusal
        // cases use this node as the wrong kind for the fast device's channels.
        ZV_qnode_hostq hq{buffers, rings, 0};
        host_ = ZV_QNodeCreate(0, ZV_QNODE_HOST, &hq);
        // The commit comes last, once the ports, devices, pools and nodes are in place, and is
        // skipped if the host node failed.
        return created(host_) && commit();
    }
    // The failing handle is kept in last_, since bridgedemo() itself answers no more than false.
    bool created(ZV_handle h)
    {
        if (ZV_ERROR_P(h))
            last_ = h;
        return !ZV_ERROR_P(h);
    }

    /* bridgedemo's channel configuration. */
    ZV_ch_enet config(ZV_U8 tq = 0)
    {
        // Each call returns a fresh structure, which matters because a create may rewrite its
        // caller's shaping type and parameters. The weights are not copied: the structure points
        // at the fixture's wfq_, so a test wanting another weight replaces the pointer.
        return ZV_ch_enet{1, 1, 0, 0, 0, 6, wfq_, kRxLimit, 128, tq, kRxWord, 0};
    }

    /* An L2 group of the hierarchical device (L1 group made once). */
    ZV_handle l2_group(ZV_U8 mode)
    {
        // l1_ doubles as the "already made" mark, and the shaping block test checks the same
        // member, so a test has one L1 group however many L2 groups it asks for.
        if (!l1_) {
            ZV_shaping_group_type_packet l1{0, ZV_FMU_SHAPING_WFQ, wfq_, 0, 0, 0, 0};
            l1_ = ZV_ShapingGroupCreate(hier_, 0, &l1);
            EXPECT_FALSE(ZV_ERROR_P(l1_)) << std::hex << l1_;
        }
        // The fifth and sixth fields take a shaping block handle and an index within it, as the
        // shaping block test fills them; here both are 0. The last field chooses hardware or
        // software mode.
        ZV_shaping_group_type_packet l2{1, ZV_FMU_SHAPING_WFQ, wfq_, 8, 0, 0, mode};
        const ZV_handle g = ZV_ShapingGroupCreate(l1_, 0, &l2);
        // An EXPECT and not an ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. The caller therefore gets the error handle and has to cope with it.
        EXPECT_FALSE(ZV_ERROR_P(g)) << std::hex << g;
        return g;
    }

    static ZVI_device_record &device(ZV_handle h) { return *ZVI_DeviceRecordGet(h); }
    /* The Ethernet part of the device's record. */
    static ZVI_enet_device &enet(ZVI_device_record &d) { return zvi::device_record<ZVI_enet_device_record>(&d)->enet; }
    static ZVI_enet_device &enet(ZV_handle h) { return enet(device(h)); }
    // The handle's class picks the receive or transmit block and its index picks the slot. The
    // result refers to the live record, so later driver calls show through it; a test that wants a
    // snapshot must copy it.
    static ZVI_channel_record &record(ZV_handle ch)
    {
        const auto c = zvi::ChipContext::of(0);
        ZVI_channel_block &b = zvi::handle_class(ch) == ZVI_HANDLE_RX_CHANNEL ? c.block().rx_channels
                                                                              : c.block().tx_channels;
        return b.slots[zvi::handle_index(ch)].record;
    }
    // The tag is the first argument given to ZV_ChannelCreate, kept in the slot beside the record.
    static ZV_U32 tag_of(ZV_handle ch)
    {
        const auto c = zvi::ChipContext::of(0);
        ZVI_channel_block &b = zvi::handle_class(ch) == ZVI_HANDLE_RX_CHANNEL ? c.block().rx_channels
                                                                              : c.block().tx_channels;
        return b.slots[zvi::handle_index(ch)].tag;
    }
    /* The records on a transmit group's free list. */
    static ZV_U32 free_tx_records(ZV_U32 group)
    {
        const ZVI_channel_block &b = zvi::ChipContext::of(0).block().tx_channels;
        const ZVI_channel_group &g = b.group[group];
        ZV_U32 n = 0;
        // Links are relative to the group's base. The walk stops at the tail without counting it,
        // so a list whose head is its tail answers 0; that is enough for comparing a count before
        // and after. The bound on n ends the walk if a damaged list loops.
        for (ZV_U32 k = g.head; k != g.tail && n <= g.limit; k = b.slots[g.base + k].record.link)
            n++;
        return n;
    }
    // Ports 26 and 27 both belong to group 10, which is also the value the tests expect from bit
    // 26 up in a channel's state word.
    static ZVI_port_group &group10() { return zvi::find<zvi::slot::PortGroup>(0)[10]; }
    ZVI_qnode_record &node() { return *ZVI_RegistryQnodeGet(iwq_); }
    // BD offsets are relative to virtual bus 15, while FTD offsets, in the software group tests,
    // are relative to virtual bus 14.
    ZV_U32 fbp_bus() { return bus_of(15); }

    /* Takes every BD of the node's FIFO (to give back with refill()). */
    std::vector<ZV_U32> drain()
    {
        std::vector<ZV_U32> taken;
        ZV_U32 offset = 0;
        // The loop ends when a get fails or yields offset 0, which is no BD. The cap of 100000
        // keeps a FIFO that never runs dry from hanging the test.
        while (taken.size() < 100000 && ZVI_ZmmFifoGet(0, static_cast<ZV_U8>(fbp_bus()), node().fifo, &offset) == ZV_OK &&
               offset != 0)
            taken.push_back(offset);
        return taken;
    }
    // Puts the BDs back in the order they were taken. A test that drained the FIFO must call this
    // before any create that should succeed, since such a create takes a BD from it.
    void refill(const std::vector<ZV_U32> &taken)
    {
        for (ZV_U32 bd : taken)
            ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, static_cast<ZV_U8>(fbp_bus()), node().fifo, bd, 0, 0));
    }

    // This weight suits channels that use the FMU. Over a software-mode group it would be
    // multiplied by the maximum SDU: 10000 x 2048 is 20480000, far past 16 bits, hence the
    // separate weights below.
    ZV_U32 wfq_[2] = {10000, 0};
    /* A channel's WFQ weight over a software-mode group: weight 1 x the
       devices' maximum SDU of 2048 bytes fits its 16 bits. */
    ZV_U32 channel_wfq_[2] = {1, 0};
    ZVI_iw_gap_size gap_{256, 32, 128};
    bool gap_installed_ = false;
    ZV_handle fast_ = 0, hier_ = 0, pool_ = 0, iwq_ = 0, host_ = 0, l1_ = 0;
};

TEST_F(EnetChannels, FastDeviceReceiveChannelWritesTheL2piReceiveSide)
{
    ASSERT_TRUE(bridgedemo()) << std::hex << status();
    ZVI_device_record &d = device(fast_);
    ZV_ch_enet cfg = config();
    // The 34 comes back as the slot's tag and the 22 as the handle's subtype; the 0 before the 22
    // asks for a receive channel, where 1 asks for a transmit one.
    const ZV_handle rx = ZV_ChannelCreate(34, fast_, iwq_, 0, 22, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    EXPECT_EQ(ZVI_HANDLE_RX_CHANNEL, zvi::handle_class(rx));
    EXPECT_EQ(22u, zvi::handle_subtype(rx));
    EXPECT_EQ(rx, enet(d).rx_channel);
    EXPECT_EQ(34u, tag_of(rx));

    const ZVI_channel_record &r = record(rx);
    // The port number sits from bit 8 and the port group from bit 26, which makes 0x28001A01. The
    // enabled bit is masked out, so the check does not depend on whether the create leaves the
    // channel enabled.
    EXPECT_EQ(1u | 26u << 8 | 10u << 26, r.state & ~ZVI_CH_STATE_ENABLED) << std::hex << r.state;
    EXPECT_EQ(&ZVI_EnetChannelFamily, zvi::family::channel(zvi::handle_subtype(rx)));
    EXPECT_EQ(fast_, r.device);
    EXPECT_EQ(ZVI_PKT_FLAGS_FMU_CHANNEL, r.packet_mode & ZVI_PKT_FLAGS_FMU_CHANNEL) << "receive on a fast device";
    const ZV_U32 fbp = fbp_bus(), pool_bus = node().pool->bus;
    // The buses and the node's flag contribute two bits each: flag at 8, BD bus at 4, pool bus at
    // 6. With the flag's 5 & 3 = 1 the part that is fixed here is 0x800 + 0x100 + 0x2 = 0x902; the
    // rest depends on the bus numbers and the device.
    EXPECT_EQ(1u << 11 | 1u << 1 | (5u & 3) << 8 | (fbp & 3) << 4 | (pool_bus & 3) << 6 |
                  ZV_U32{enet(d).iw_bkgnd & 1u} << 10,
              r.mode_word);

    // The table has one 64-byte entry for each PHY, so the device's PHY number selects the entry.
    const uintptr_t rcpt = group10().l2pi_rcpt.host + 64 * d.phy;
    const ZV_U32 pool_id = zvi::handle_index(pool_);
    // The pool index is stored shifted up by two bits: pool 3 would read as 12.
    EXPECT_EQ(pool_id * 4, zvl_be_load16(rcpt + 8));
    EXPECT_EQ(d.phy, zvl_be_load16(rcpt + 16));
    EXPECT_EQ(kRxLimit, zvl_be_load16(rcpt + 18));
    EXPECT_EQ(0xAAAAAAAAu, zvl_be_load32(rcpt + 20)) << "the station address of a subtype-10 device";
    EXPECT_EQ(0xAAAAu, zvl_be_load16(rcpt + 24));
    EXPECT_EQ(2048u / 64, zvl_be_load8(rcpt + 26));
    EXPECT_EQ((0x80u | 0x40u | node().pool->data_offset | 1u << 2) & 0xFF, zvl_be_load8(rcpt + 27))
        << "filter modes 1 and 1, the node's adjunct, interrupt mode";
    EXPECT_EQ(0u, zvl_be_load32(rcpt + 28)) << "no receive hash table";
    EXPECT_EQ(0u, zvl_be_load32(rcpt + 60));

    const uintptr_t hq = group10().l2pi_host_queue.host + 32 * d.phy;
    // The BD address is not known beforehand, so it is taken from the channel's context and then
    // compared with what the host queue entry holds.
    const ZV_U32 bd = ZVI_EnetChannelContext(&record(rx))->chain;
    ASSERT_NE(0u, bd) << "the host queue's BD is the channel's chain";
    EXPECT_EQ(kRxWord, zvl_be_load16(hq + 4));
    // The BD bus is stored inverted in bits 0-1 and the pool bus as it is in bits 2-3. A BD bus
    // whose low bits are 01 would therefore read as 10.
    EXPECT_EQ((~fbp & 3) | (pool_bus & 3) << 2, zvl_be_load16(hq + 6));
    EXPECT_EQ(bd, zvl_be_load32(hq + 8));

    ZV_U32 word = 0;
    ASSERT_EQ(ZV_OK, ZVI_SaDeviceRxUDGet(0, zvi::handle_index(fast_), &word));
    EXPECT_EQ((d.phy | pool_id << 10) & 0xFFFF, word & 0xFFFF);
    // The buffer size is held in 64-byte units less one so that it fits five bits: (2048 - 1) / 64
    // is 31, whereas 2048 / 64 is 32 and would read back as 0.
    EXPECT_EQ((2048u - 1) / 64, (word >> 16) & 0x1F) << std::hex << word;
    EXPECT_EQ(1u, (word >> 24) & 1) << "interworking mode";
    EXPECT_EQ(3u, word >> 30) << "a subtype-10 device";
}

TEST_F(EnetChannels, FastDeviceTransmitChannelIsAnFmuFifoWithTheSerialArbiterWord)
{
    ASSERT_TRUE(bridgedemo()) << std::hex << status();
    ZVI_device_record &d = device(fast_);
    ZV_ch_enet cfg = config();
    // The port has a single transmit channel, so the create below takes the count from 1 to 0 and
    // the second create at the end has nothing left to take.
    ASSERT_EQ(1, enet(d).tx_channels2);
    const ZV_handle tx = ZV_ChannelCreate(17, fast_, iwq_, 1, 22, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    EXPECT_EQ(ZVI_HANDLE_TX_CHANNEL, zvi::handle_class(tx));
    EXPECT_EQ(0, enet(d).tx_channels2) << "the last free transmit channel";

    ZVI_channel_record &r = record(tx);
    // Unlike the receive test, nothing is masked here, so the comparison also requires the enabled
    // bit to be clear after a transmit create.
    EXPECT_EQ(1u | 26u << 8 | 10u << 26, r.state);
    EXPECT_EQ(1u, ZVI_ChannelIsFastByRes(&r));
    EXPECT_EQ(6u, r.packet_mode & ZVI_PKT_FLAGS_SHAPING);
    // All ones means no FTD: on the fast device the channel sends through an FMU FIFO instead, and
    // its FMU part lies inside the channel's own context.
    EXPECT_EQ(0xFFFFFFFFu, r.ftd_set[ZVI_CH_FTD_PKT].ftd);
    EXPECT_EQ(10000u, r.shaping_pkt[0]);
    ASSERT_EQ(&ZVI_EnetChannelContext(&r)->fmu, r.fmu);
    EXPECT_NE(ZVI_FMU_NO_L3, r.fmu->fifo) << "an FMU FIFO of the device's group";
    EXPECT_EQ(r.fmu->fifo, ZVI_HwChannelFifoNumGet(tx));

    ZV_U32 word = 0;
    ASSERT_EQ(ZV_OK, ZVI_SaDeviceTxUDGet(0, zvi::handle_index(fast_), &word));
    EXPECT_EQ(1u, (word >> 14) & 1) << "interrupt mode";
    EXPECT_EQ(5u & 3, (word >> 12) & 3) << "queue-node flag";

    zdrv_test::ErrorCapture errors;
    ZV_ch_enet more = config();
    // The refusal is decided with the count already at 0, and the next check makes sure the failed
    // create does not change it.
    EXPECT_EQ(err(ZV_ERR_ENET_DEV_TX_CHANNELS_OVERFLOW), ZV_ChannelCreate(18, fast_, iwq_, 1, 22, &more));
    EXPECT_EQ(0, enet(d).tx_channels2);
}

TEST_F(EnetChannels, HierarchicalDeviceChannels)
{
    ASSERT_TRUE(bridgedemo()) << std::hex << status();
    ZV_ch_enet cfg = config();
    // On the hierarchical device a receive channel is created on the device itself, but a transmit
    // channel on one of its L2 groups; the refusal test tries both the wrong way round.
    const ZV_handle rx = ZV_ChannelCreate(1, hier_, iwq_, 0, 22, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    EXPECT_EQ(rx, enet(hier_).rx_channel);

    // Two groups with four queues each use up the device's eight transmit channels, which is why
    // the count is expected to be 0 at the end.
    const ZV_handle groups[2] = {l2_group(ZV_MODE_HW), l2_group(ZV_MODE_HW)};
    for (ZV_handle g : groups) {
        for (ZV_U8 tq = 0; tq < 4; tq++) {
            SCOPED_TRACE(tq);
            ZV_ch_enet t = config(tq);
            const ZV_handle tx = ZV_ChannelCreate(2, g, iwq_, 1, 22, &t);
            ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
            const ZVI_channel_record &r = record(tx);
            EXPECT_EQ(hier_, r.device);
            EXPECT_EQ(g, r.shaping_group);
            EXPECT_EQ(0xFFFFFFFFu, r.ftd_set[ZVI_CH_FTD_PKT].ftd) << "no FTD under a hardware-mode group";
            EXPECT_EQ(1u | 27u << 8 | 10u << 26, r.state);
            ASSERT_NE(nullptr, r.fmu);
            // Each L2 group covers eight consecutive FIFOs, so the remainder by 8 gives the slot
            // within the group and must equal the requested queue.
            EXPECT_EQ(tq, r.fmu->fifo % 8) << "the FIFO of its slot";
        }
        EXPECT_EQ(4u, ZVI_FmuL2GroupNumOfChannelsGet(g));
    }
    EXPECT_EQ(0, enet(hier_).tx_channels2);
}

/* Channels over the two L2 groups of one L2 block, bound through the FMU:
   the block counts each bound channel once, however often its binding is
   created, and its binding type (10: not set) is free again once the last
   bound channel is deleted, not while a bound channel remains. */
TEST_F(EnetChannels, TheL2BlockCountsEachBoundChannelOnce)
{
    ASSERT_TRUE(bridgedemo()) << std::hex << status();
    const ZV_handle block = ZV_ShapingBlockCreate(0, 1, 2, 0);
    ASSERT_FALSE(ZV_ERROR_P(block)) << std::hex << block;
    // The low 16 bits of the handle are the block's index. The reference is to the live state, so
    // each check below sees the effect of the call just made.
    const ZVI_fmu_l2_block &b = zvi::fmu::state_of(0)->l2_blocks[block & 0xFFFFu];
    const auto group_in_block = [&](ZV_U16 index) {
        if (!l1_) {
            ZV_shaping_group_type_packet l1{0, ZV_FMU_SHAPING_WFQ, wfq_, 0, 0, 0, 0};
            l1_ = ZV_ShapingGroupCreate(hier_, 0, &l1);
            EXPECT_FALSE(ZV_ERROR_P(l1_)) << std::hex << l1_;
        }
        // Unlike l2_group(), this names the block and the group's place in it, so both groups
        // share one channel count and one binding type.
        ZV_shaping_group_type_packet l2{1, ZV_FMU_SHAPING_WFQ, wfq_, 8, block, index, ZV_MODE_HW};
        const ZV_handle g = ZV_ShapingGroupCreate(l1_, 0, &l2);
        EXPECT_FALSE(ZV_ERROR_P(g)) << std::hex << g;
        return g;
    };
    const ZV_handle groups[2] = {group_in_block(0), group_in_block(1)};
    const auto tx_on = [&](ZV_handle g, ZV_U8 tq) {
        ZV_ch_enet t = config(tq);
        const ZV_handle tx = ZV_ChannelCreate(2, g, iwq_, 1, 22, &t);
        EXPECT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
        return tx;
    };
    ZV_tx_binding plain{};
    plain.max_threshold = 100;

    /* Bound twice: counted once, and one delete frees the block's type. */
    const ZV_handle twice = tx_on(groups[0], 0);
    // The same binding is created twice on purpose. If the second counted again, the single delete
    // below would leave the count at 1 and the block tied to the plain type.
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(twice, ZV_IW_TX_BINDING_PLAIN, &plain));
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(twice, ZV_IW_TX_BINDING_PLAIN, &plain));
    EXPECT_EQ(1u, b.channel_count);
    EXPECT_EQ(0u, b.binding_type) << "plain";
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(twice));
    EXPECT_EQ(0u, b.channel_count);
    EXPECT_EQ(10u, b.binding_type) << "the block may take another binding type";

    /* An unbound channel's delete, on either group of the block, leaves the
       bound neighbour's count and the type it chose. */
    const ZV_handle bound = tx_on(groups[0], 1);
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(bound, ZV_IW_TX_BINDING_PLAIN, &plain));
    for (ZV_handle g : groups) {
        // Queue 2 is free on both groups, since the bound channel holds queue 1 of the first. The
        // channel is deleted without ever having been bound, so it must take nothing off the
        // block's count.
        const ZV_handle unbound = tx_on(g, 2);
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(unbound));
        EXPECT_EQ(1u, b.channel_count);
        EXPECT_EQ(0u, b.binding_type);
    }
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(bound));
    EXPECT_EQ(0u, b.channel_count);
    EXPECT_EQ(10u, b.binding_type);
}

TEST_F(EnetChannels, SoftwareGroupChannelTakesAMixedFtdWithItsFirstBd)
{
    ASSERT_TRUE(bridgedemo()) << std::hex << status();
    const ZV_handle sw = l2_group(ZV_MODE_SW);
    ZV_ch_enet cfg = config(1);
    // Type 0 with a weight of 1 replaces the fixture's type 6, as this channel is weighted through
    // its FTD.
    cfg.tx_shaping_type = 0;
    cfg.tx_shaping_params = channel_wfq_;
    const ZV_handle tx = ZV_ChannelCreate(3, sw, iwq_, 1, 22, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    ZVI_channel_record &r = record(tx);
    const ZV_U32 ftd = r.ftd_set[ZVI_CH_FTD_PKT].ftd;
    ASSERT_NE(0xFFFFFFFFu, ftd);
    const ZV_U32 bd = ZVI_EnetChannelContext(&r)->first_bd;
    ASSERT_NE(0u, bd);
    // The record holds the FTD as an offset on virtual bus 14; adding that bus's host base gives
    // an address the test can read.
    const uintptr_t host = ZVI_MemoryOffsetOfVirtualBus(map(), 14) + ftd;
    EXPECT_EQ(bd, zvl_be_load32(host + 24));
    // The FIFO number starts at bit 10 of a 16-bit word, leaving six bits for it, so the node's
    // FIFO must be below 64 for the two sides to match.
    EXPECT_EQ(ZV_U32{node().fifo} << 10, zvl_be_load16(host + 28));
    EXPECT_EQ(0u, zvl_be_load16(host + 30));
    EXPECT_EQ(1u, ZVI_FmuL2GroupNumOfChannelsGet(sw));

    /* Moved to another software-mode group: the mixed FTD's FIFO becomes
       the new group's FIFO of the same slot, the wheel-slot bits kept. */
    const ZV_handle other = l2_group(ZV_MODE_SW);
    // Read before the move, because the move rewrites the same u16: the FIFO lies from bit 2 up
    // and the wheel slot in bits 0-1.
    const ZV_U32 slot_bits = zvl_be_load16(host + 4) & 3u;
    ASSERT_EQ(ZV_OK, ZV_ChannelMove(other, tx));
    EXPECT_EQ(other, r.shaping_group);
    // The channel was created on queue 1, hence the + 1. For a group of index 3 the FIFO is 8 x 3
    // + 1 = 25, stored as 100 plus the slot bits.
    EXPECT_EQ((8u * zvi::handle_index(other) + 1) << 2 | slot_bits, zvl_be_load16(host + 4));
    EXPECT_EQ(0u, ZVI_FmuL2GroupNumOfChannelsGet(sw));
    EXPECT_EQ(1u, ZVI_FmuL2GroupNumOfChannelsGet(other));
}

/* A WFQ channel over a software-mode group weighs weight x the device's
   maximum SDU in bytes: the create writes it, a shaping modify that keeps the
   weight writes it again unchanged, and a product past 16 bits is refused. */
TEST_F(EnetChannels, SoftwareGroupWfqWeightIsTheWeightTimesTheDevicesMaxSdu)
{
    ASSERT_TRUE(bridgedemo()) << std::hex << status();
    const ZV_handle sw = l2_group(ZV_MODE_SW);
    ZV_U32 wfq[2] = {3, 0};
    ZV_ch_enet cfg = config(1);
    cfg.tx_shaping_type = 0;
    cfg.tx_shaping_params = wfq;
    const ZV_handle tx = ZV_ChannelCreate(3, sw, iwq_, 1, 22, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    const uintptr_t host = ZVI_MemoryOffsetOfVirtualBus(map(), 14) + record(tx).ftd_set[ZVI_CH_FTD_PKT].ftd;
    // 3 x 2048 is 6144, and it is expected in two places of the FTD, the u16 at 0x08 and the u32
    // at 0x0C.
    constexpr ZV_U32 kWeight = 3 * 2048; /* bridgedemo's devices: maximum SDU 2048 */
    EXPECT_EQ(kWeight, zvl_be_load16(host + 0x08));
    EXPECT_EQ(kWeight, zvl_be_load32(host + 0x0C));

    // The configuration still carries the plain weight 3, so the modify must scale it once from
    // there. Scaling the value already in the FTD would give a different result.
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(tx, ZV_CH_ENET_MOD_SHAPING, &cfg));
    EXPECT_EQ(kWeight, zvl_be_load16(host + 0x08)) << "an unchanged weight stays";
    EXPECT_EQ(kWeight, zvl_be_load32(host + 0x0C));

    /* 32 x 2048 is 0x10000. */
    ZV_U32 heavy[2] = {32, 0};
    ZV_ch_enet big = config(2);
    big.tx_shaping_type = 0;
    big.tx_shaping_params = heavy;
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_CHANNEL_WEIGHT_TOO_LARGE), ZV_ChannelCreate(4, sw, iwq_, 1, 22, &big));
    // The one channel is the first, accepted create; the refused one must not be counted in the
    // group.
    EXPECT_EQ(1u, ZVI_FmuL2GroupNumOfChannelsGet(sw));
}

/* A host-mode transmit channel under a software-mode group takes a BD ring
   from its node's ring pool: an interworking node has none. */
TEST_F(EnetChannels, HostModeChannelOverASoftwareGroupNeedsAHostNode)
{
    ASSERT_TRUE(bridgedemo()) << std::hex << status();
    const ZV_handle sw = l2_group(ZV_MODE_SW);
    const ZV_U16 before = enet(hier_).tx_channels2;
    // Taken after the group exists and before the create, so any difference afterwards comes from
    // the failed create alone.
    const ZV_U32 free_before = free_tx_records(10);
    ZV_ch_enet cfg = config(1);
    cfg.tx_shaping_type = 0;
    // Mode 0 makes this a host-mode channel, while the node passed below is the interworking one,
    // so the refusal is about the node and not the shaping.
    cfg.iwmode = 0;
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_QNODE), ZV_ChannelCreate(3, sw, iwq_, 1, 22, &cfg));
    EXPECT_EQ(before, enet(hier_).tx_channels2);
    EXPECT_EQ(free_before, free_tx_records(10));
    EXPECT_EQ(0u, ZVI_FmuL2GroupNumOfChannelsGet(sw));
}

TEST_F(EnetChannels, RefusalsLeaveTheDeviceAbleToCreate)
{
    ASSERT_TRUE(bridgedemo()) << std::hex << status();
    // Both groups are made before the table because its cases use their handles as targets.
    const ZV_handle hw = l2_group(ZV_MODE_HW), sw = l2_group(ZV_MODE_SW);
    const ZV_handle host = host_;

    struct Case {
        const char *what;
        ZV_handle target;
        ZV_U16 direction;
        ZV_handle qnode;
        ZV_U8 tq, shaping;
        bool null_config;
        ZV_U32 code;
    };
    // A qnode of 0 stands for the interworking node. The second case asks for queue 1 on a device
    // with one transmit channel, where only queue 0 exists.
    const Case cases[] = {
        {"no configuration", fast_, 1, 0, 0, 6, true, ZV_ERR_CONFIG},
        {"tq at the channel count", fast_, 1, 0, 1, 6, false, ZV_ERR_ENET_CH_TX_TQ_OVERFLOW},
        {"host node on a receive channel", fast_, 0, host, 0, 6, false, ZV_ERR_QNODE},
        {"host node on an L2PI chip", fast_, 1, host, 0, 6, false, ZV_ERR_QNODE},
        {"hierarchical transmit on the device", hier_, 1, 0, 0, 6, false, ZV_ERR_HANDLE},
        {"hierarchical receive on a group", hw, 0, 0, 0, 6, false, ZV_ERR_HANDLE},
        {"software group without shaping", sw, 1, 0, 0, 255, false, ZV_ERR_BAD_SHAPING_TYPE},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        zdrv_test::ErrorCapture errors;
        // Built anew for each case, so that nothing a create wrote into the previous configuration
        // carries over.
        ZV_ch_enet cfg = config(k.tq);
        cfg.tx_shaping_type = k.shaping;
        EXPECT_EQ(err(k.code), ZV_ChannelCreate(3, k.target, k.qnode ? k.qnode : iwq_, k.direction, 22,
                                                k.null_config ? nullptr : &cfg));
    }
    EXPECT_EQ(1, enet(fast_).tx_channels2) << "no refusal keeps a transmit channel";

    /* CES shaping: bit 7 leaves the record; the channel passes the checks, and its set-up looks for its wheel,
       which a chip without packet wheels refuses (after the first BD was taken). */
    {
        zdrv_test::ErrorCapture errors;
        ZV_ch_enet cfg = config();
        // 0x86 is bit 7 on top of type 6. The create clears the bit in the caller's structure and
        // leaves it cleared even though it then fails, so the structure reads 6 afterwards.
        cfg.tx_shaping_type = 0x86;
        EXPECT_EQ(err(ZV_ERR_SCHED_NOT_INITIALIZED), ZV_ChannelCreate(3, fast_, iwq_, 1, 22, &cfg));
        EXPECT_EQ(6, cfg.tx_shaping_type);
    }
    /* A hardware-mode group with L3 shaping takes "no shaping" as strict. */
    {
        ZV_ch_enet cfg = config();
        cfg.tx_shaping_type = 255;
        const ZV_handle tx = ZV_ChannelCreate(3, hw, iwq_, 1, 22, &cfg);
        EXPECT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
        EXPECT_EQ(5, cfg.tx_shaping_type);
        EXPECT_EQ(nullptr, cfg.tx_shaping_params);
    }

    ZV_ch_enet cfg = config();
    const ZV_handle rx = ZV_ChannelCreate(4, fast_, iwq_, 0, 22, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    // The fast device has just one transmit channel, so this succeeds only if none of the failures
    // above, including the late one with CES shaping, kept it.
    const ZV_handle tx = ZV_ChannelCreate(5, fast_, iwq_, 1, 22, &cfg);
    EXPECT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_ENET_CH_ALREADY_INITIALIZED), ZV_ChannelCreate(6, fast_, iwq_, 0, 22, &cfg));
    EXPECT_EQ(rx, enet(fast_).rx_channel) << "the first receive channel stays";
}

TEST_F(EnetChannels, AFailedReceiveCreateGivesBackItsRecordAndEntries)
{
    ASSERT_TRUE(bridgedemo()) << std::hex << status();
    ZVI_device_record &d = device(fast_);
    const uintptr_t rcpt = group10().l2pi_rcpt.host + 64 * d.phy;
    // Each word gets a different value, so the check after the failure would notice a word that
    // was left changed or put back in the wrong place.
    for (ZV_U32 off = 0; off < 64; off += 4)
        zvl_be_store32(rcpt + off, 0x5A5A0000u + off);
    // With the node's FIFO empty the create cannot get the host queue's BD and has to undo what it
    // did before that point.
    const std::vector<ZV_U32> taken = drain();
    ASSERT_FALSE(taken.empty());
    {
        zdrv_test::ErrorCapture errors;
        ZV_ch_enet cfg = config();
        const ZV_handle rx = ZV_ChannelCreate(34, fast_, iwq_, 0, 22, &cfg);
        EXPECT_TRUE(ZV_ERROR_P(rx)) << "no BD for the host queue";
    }
    EXPECT_EQ(ZVI_ENET_NONE32, enet(d).rx_channel);
    for (ZV_U32 off = 0; off < 64; off += 4)
        EXPECT_EQ(0x5A5A0000u + off, zvl_be_load32(rcpt + off)) << off;
    // The second create needs a BD as well, so the FIFO is filled again first.
    refill(taken);

    ZV_ch_enet cfg = config();
    const ZV_handle rx = ZV_ChannelCreate(34, fast_, iwq_, 0, 22, &cfg);
    EXPECT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx << ": the device's receive record is free again";
}

TEST_F(EnetChannels, AFailedTransmitCreateGivesBackTheCountAndTheRecord)
{
    ASSERT_TRUE(bridgedemo()) << std::hex << status();
    ZVI_device_record &d = device(hier_);
    const ZV_handle sw = l2_group(ZV_MODE_SW);
    const ZV_U16 before = enet(d).tx_channels2;
    const ZV_U32 free_before = free_tx_records(10);
    const std::vector<ZV_U32> taken = drain();
    {
        /* The node's FIFO has no BD left: the software-mode channel fails
           after its record, FIFO and mixed FTD were taken. */
        zdrv_test::ErrorCapture errors;
        ZV_ch_enet cfg = config(1);
        cfg.tx_shaping_type = 0;
        cfg.tx_shaping_params = channel_wfq_;
        // The exact status matters: it shows that the create got as far as asking for a BD and was
        // not turned away by an earlier check, which would leave nothing to give back.
        EXPECT_EQ(err(ZV_ERR_ZMM_FIFO_GET), ZV_ChannelCreate(3, sw, iwq_, 1, 22, &cfg));
    }
    refill(taken);
    EXPECT_EQ(before, enet(d).tx_channels2);
    EXPECT_EQ(0u, ZVI_FmuL2GroupNumOfChannelsGet(sw));
    EXPECT_EQ(free_before, free_tx_records(10)) << "the record was taken and given back";
}

TEST_F(EnetChannels, WithoutTheL2piTheReceiveSideIsTheHspiRcpt)
{
    ASSERT_TRUE(bridgedemo()) << std::hex << status();
    // The capability is withdrawn after the commit, so the L2PI tables are still laid out and a
    // stray write to them could be detected through the host queue's BD word.
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_L2PI_CAPABILITY, 0));
    const uintptr_t hq = group10().l2pi_host_queue.host + 32 * device(fast_).phy;
    const ZV_U32 before = zvl_be_load32(hq + 8);
    {
        /* This chip laid out no HSPI tables. */
        zdrv_test::ErrorCapture errors;
        ZV_ch_enet cfg = config();
        EXPECT_EQ(err(ZV_ERR_PHY), ZV_ChannelCreate(34, fast_, iwq_, 0, 22, &cfg));
        // The name of the reporting function shows that the create went the HSPI way; the status
        // alone would not tell which receive side refused.
        EXPECT_EQ("ZVI_HspiRxChannelCreate", errors.last().function);
    }
    EXPECT_EQ(ZVI_ENET_NONE32, enet(fast_).rx_channel);
    EXPECT_EQ(before, zvl_be_load32(hq + 8)) << "the L2PI host queue untouched";
}

TEST_F(EnetChannels, FirstInterworkingBd)
{
    ASSERT_TRUE(bridgedemo()) << std::hex << status();
    ZVI_channel_record r{};
    // A made-up chain value, there so that the check below can see the call clear it. The record
    // is a local one and not a slot of the driver.
    ZVI_EnetChannelContext(&r)->chain = 0x1234;
    ZV_U32 bd = 0;
    const ZV_U32 fifo = node().fifo;
    ASSERT_EQ(ZV_OK, ZVI_EnetChannelFirstBDInit(0, &node(), fifo, &bd, &r));
    ASSERT_NE(0u, bd);
    EXPECT_EQ(bd, ZVI_EnetChannelContext(&r)->first_bd);
    EXPECT_EQ(0u, ZVI_EnetChannelContext(&r)->chain);
    const uintptr_t host = ZVI_MemoryOffsetOfVirtualBus(map(), 15) + bd;
    EXPECT_EQ(0u, zvl_be_load32(host));
    EXPECT_EQ(0u, zvl_be_load32(host + 4) & 0xFF);
    // The word at 8 holds the FIFO number from bit 18 and the pool's bus from bit 16.
    EXPECT_EQ(fifo << 18 | ZV_U32{node().pool->bus} << 16, zvl_be_load32(host + 8));
    // No channel owns this BD, so no delete will return it; the test puts it back itself.
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, static_cast<ZV_U8>(fbp_bus()), fifo, bd, 0, 0));

    const std::vector<ZV_U32> taken = drain();
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_ZMM_FIFO_GET), ZVI_EnetChannelFirstBDInit(0, &node(), fifo, &bd, &r));
    refill(taken);
}

/* ---- the G.999 receive stream table ------------------------------------------------ */

class G999Rspt : public SystemTest {};

TEST_F(G999Rspt, EntryByStreamType)
{
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    ZVI_port_group &g = zvi::find<zvi::slot::PortGroup>(0)[10];
    // Lays out the tables of group 10 for two PHYs directly, without ports or devices, so PHYs 0
    // and 1 have entries and PHY 2 is the first one refused.
    ASSERT_EQ(ZV_OK, ZVI_L2piPortCommit(0, &g, 2, 11, 2, 2, 128, 0, 1));
    struct Case {
        ZV_U32 type;
        ZV_U8 atm[2];
        ZV_U32 word0, word1;
    };
    constexpr ZV_U32 kOld0 = 0x11223344u, kOld1 = 0x0A0B0000u, kRxWord = 0xC0081F05u;
    // The second byte of word 1 becomes the stream type in each case. For ATM the first byte
    // starts as 0x0A, bits 3 and 1: setting bit 2 and clearing bit 3 gives 0x06, while the
    // opposite choice gives 0x0A again.
    const Case cases[] = {
        {1, {1, 1}, kRxWord, 0x0A010000u},                  /* the class's receive word */
        {2, {1, 0}, 0x00A00001u, 0x06020000u},              /* ATM: byte 4 bit 2 set, bit 3 cleared */
        {2, {0, 1}, 0x00A00001u, 0x0A020000u},              /* bit 2 cleared, bit 3 set */
        {3, {1, 1}, kOld0, 0x0A030000u},                    /* word 0 and byte 4 kept */
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.type);
        // Entries are 8 bytes long, so this is the entry of PHY 1.
        const uintptr_t e = g.g999_rspt.host + 8;
        // Reloaded for every case, so that bits the call should keep can be told from bits it
        // writes.
        zvl_be_store32(e, kOld0);
        zvl_be_store32(e + 4, kOld1);
        ZVI_enet_device_record c{};
        c.enet.stream_mode = k.type;
        c.enet.atm_byte[0] = k.atm[0];
        c.enet.atm_byte[1] = k.atm[1];
        c.enet.rx_ud_word = kRxWord;
        ASSERT_EQ(ZV_OK, ZVI_L2piG999SetRspt(0, 1, &c.head));
        EXPECT_EQ(k.word0, zvl_be_load32(e));
        EXPECT_EQ(k.word1, zvl_be_load32(e + 4)) << std::hex << zvl_be_load32(e + 4);
    }
    zdrv_test::ErrorCapture errors;
    ZVI_enet_device_record c{};
    EXPECT_EQ(err(ZV_ERR_PHY), ZVI_L2piG999SetRspt(0, 2, &c.head)) << "beyond the two PHYs laid out";
}

/* A WRED binding's discipline lives in the channel's queue address table
   entry, and the fast device's port group has no such table (none of its
   ports shapes): the binding is refused as a configuration, leaving the
   channel as it was; a plain binding of it goes through its FMU flow. */
TEST_F(EnetChannels, AWredBindingOfTheFastChannelIsRefusedAsAConfiguration)
{
    std::vector<ZV_U8> profiles(2048 * 16, 0); /* version-1 congestion profiles: the WRED table */
    // Set before bridgedemo() starts the driver, so that the refusals below are not due to an
    // absent profile table.
    iw_config_.congestion_profiles = profiles.data();
    ASSERT_TRUE(bridgedemo()) << std::hex << status();
    ZV_ch_enet cfg = config();
    const ZV_handle tx = ZV_ChannelCreate(17, fast_, iwq_, 1, 22, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    // A copy and not a reference, so it keeps the state from before the refused bindings.
    const ZVI_channel_record before = record(tx);
    for (const ZV_U32 type : {ZV_IW_TX_BINDING_WRED, ZV_IW_TX_BINDING_WRED_STATS}) {
        ZV_tx_binding wred{};
        wred.statistics = 1;
        wred.single_flow = 1;
        wred.congestion_profile = 3;
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_IwTxBindingCreate(tx, type, &wred)) << "type " << type;
        // Comparing the whole record catches a change in fields that the test does not name.
        EXPECT_EQ(0, std::memcmp(&before, &record(tx), sizeof before)) << "type " << type;
    }
    ZV_tx_binding plain{};
    plain.max_threshold = 255;
    // The same channel then takes a plain binding and a delete, which shows that the two refusals
    // left it usable.
    EXPECT_EQ(ZV_OK, ZV_IwTxBindingCreate(tx, ZV_IW_TX_BINDING_PLAIN, &plain));
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(tx));
}

} // namespace
