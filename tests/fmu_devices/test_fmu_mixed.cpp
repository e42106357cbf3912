// Hierarchical devices and channels on L2 shaping groups, the transmit
// bindings and lookups of the interworking core, and the UPI devices' FMU
// commit, with the packet module's own row for the channel words and descriptors it owns.
#include <gtest/gtest.h>

#include <string>
#include <cstdlib>
#include <deque>
#include <optional>
#include <vector>

#include "core/memory/zvi_memory.h"
#include "core/zvi_capability.h"
#include "core/zvi_packet_tables.h"
#include "core/zvi_port_group.h"
#include "fmu_devices_fixture.h"
#include "layer_2/packet/core/zvi_ftd.h"
#include "layer_2/packet/core/zvi_gtcpt.h"
#include "zv_errors.h"

namespace {

using namespace zvi::fmu;
using zvi::gtcpt::QueueControl;

// Every test begins with a brought-up FMU and the L2PI capability off, and the helpers build the
// chain a mixed-flow channel init works on: a device, an L1 group under it, an L2 group under
// that, and a channel config. A channel's FIFO is then its group's index times 8 plus the config's
// slot, which many expectations below recompute.
class FmuMixedTest : public FmuDevicesTest {
protected:
    void SetUp() override
    {
        // The base setup has to run first, because up() and the capability table are checked and
        // changed on the state it leaves.
        FmuDevicesTest::SetUp();
        ASSERT_TRUE(up()) << std::hex << status();
        /* A chip without the L2PI unless a test gives it one. */
        ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_L2PI_CAPABILITY, 0));
    }

    /* An L1 group on the device and an L2 group of `mode` under it (in `block` when given). */
    ZV_handle l2_group(ZV_handle device, ZV_U8 mode = ZV_MODE_HW, ZV_handle block = 0)
    {
        // EXPECT rather than ASSERT, since a fatal assertion needs a void function and this one
        // returns a handle. A failed create is reported here and the test goes on with the error
        // handle.
        const ZV_handle l1 = create(device, l1_config(ZV_FMU_SHAPING_WFQ, &kWfq));
        EXPECT_FALSE(ZV_ERROR_P(l1)) << std::hex << l1;
        const ZV_handle l2 = create(l1, l2_config(ZV_FMU_SHAPING_WFQ, &kWfq, mode, block));
        EXPECT_FALSE(ZV_ERROR_P(l2)) << std::hex << l2;
        return l2;
    }
    // The defaults are a WFQ channel in slot 0 with interface mode 3. The 9 comes back as the
    // packet record's wheel id and 0x50000001 as the block's PQ handle. Only the pointer to the
    // parameters is kept, so an array passed in must outlive the init call.
    static ZVI_fmu_channel_config config(ZV_U8 type = ZV_FMU_SHAPING_WFQ, const void *params = &kWfq, ZV_U8 slot = 0,
                                         ZV_U8 if_mode = 3)
    {
        return ZVI_fmu_channel_config{if_mode, 0x50000001u, type, params, 9, slot};
    }
    // Returns a reference into the live group table, so channel_count read through it shows the
    // effect of calls made later.
    ZVI_fmu_l2_group &l2rec(ZV_handle g) { return fmu().l2[group_index(g)]; }
    /* The chip's FTD pool as the commit lays it out, of `count` FTDs on the
       FTD bus (virtual bus 14); the first one's chip address. */
    static ZV_U32 ftd_pool(ZV_U32 count)
    {
        ZVI_ftd_pool *pool = ZVI_FtdPoolGet(0);
        EXPECT_NE(nullptr, pool);
        const ZV_U32 bytes = count * ZVI_FTD_BYTES;
        // A count of 0 allocates nothing and uses address 0. That leaves an empty pool, which
        // SoftwareGroupRefusals uses to make the descriptor allocation fail.
        const ZV_U32 a = count ? ZVI_memalloc(ZVI_MemoryVbankOfVirtualBus(ZVI_MemoryMapGet(0), 14), bytes, 64) : 0;
        pool->regular.head = 0;
        ZVI_FtdInitialize(&pool->regular, a, ftd_host(0), count, 1);
        pool->area = a, pool->area_bytes = bytes;
        return a;
    }
    // Turns an address on the FTD bus into one the test can read through, by adding it to the
    // virtual bus's base offset. ftd_pool passes the base itself, and tests pass a descriptor's
    // chip address to load its words.
    static uintptr_t ftd_host(ZV_U32 bus) { return ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), 14) + bus; }

    // Static storage gives the parameters a lasting address, which the default channel config and
    // the group configs point to.
    static constexpr ZV_fmu_shaping_wfq kWfq{10};
};

// Sweeps kinds 0 to 23, of which 0, 3, 9, 22 and 23 must be refused. It also pins the state of a
// fresh record before any commit has given the device its groups.
TEST_F(FmuMixedTest, DeviceRecordForAcceptedKindsOnly)
{
    zdrv_test::ErrorCapture errors;
    for (ZV_U32 kind = 0; kind < 24; kind++) {
        const bool accepted = kind == 1 || kind == 2 || (kind >= 4 && kind <= 8) || (kind >= 10 && kind <= 21);
        // Each kind gets its own device: kind 8 uses 1 and 21, kind 23 uses 2 and 23. A record
        // left by an earlier accepted kind therefore can't hide a missing or unwanted one.
        const ZV_handle d = plain_device(kind % 7, kUnlimited, 20 + kind / 7, 3);
        EXPECT_EQ(accepted ? ZV_status{ZV_OK} : err(ZV_ERR_ZDRV), ZVI_HwMixedFlowDeviceCreate(d, kind)) << kind;
        if (!accepted) {
            EXPECT_EQ(nullptr, rec(d).fmu) << "a refused kind leaves no record: " << kind;
            // The checks below read the FMU record, which a refused kind does not have.
            continue;
        }
        ASSERT_NE(nullptr, rec(d).fmu);
        EXPECT_EQ(ZVI_FMU_NO_MASK, fdev(d).mask);
        EXPECT_EQ(ZVI_FMU_NO_L1, fdev(d).l1_group);
        EXPECT_EQ(6u, rec(d).tod_kind);
        // The TOD kind is set at creation but its index still says no L1 group, so TOD counts as
        // unavailable. The UPI test at the end of the file sees the index become the L1 group at
        // commit.
        EXPECT_EQ(ZVI_FMU_NO_L1, rec(d).tod_index);
        EXPECT_EQ(0u, ZVI_DeviceTodIsAvailable(&rec(d)));
    }
}

TEST_F(FmuMixedTest, SoftwareGroupChannelIsStrictOnASoftwareDescriptor)
{
    const ZV_handle d = mixed_device(0);
    // A software group needs at least one software transmit queue on the device. With none, the
    // init returns ZV_ERR_CONFIG, as the next test shows.
    rec(d).sw_tq_count = 4;
    const ZV_handle g = l2_group(d, ZV_MODE_SW);
    // With a single FTD in the pool, the channel can only receive the one at this address, so the
    // record can be compared with it exactly.
    const ZV_U32 ftd = ftd_pool(1);
    ZVI_fmu_channel &ch = channel(1, d);
    /* The shaping the software descriptor runs: the packet FTD's WFQ kind. */
    const ZV_U32 wfq[2] = {1, 0};
    const ZVI_fmu_channel_config c = config(ZVI_PKT_SHAPING_WFQ, wfq, 5);
    ASSERT_EQ(ZV_OK, ZVI_HwMixedFlowChannelInit(g, &ch, ZVI_CH_ENET, &c, nullptr));
    EXPECT_EQ(group_index(g) * 8 + 5, ch.fifo);
    // The config asks for WFQ, yet the FIFO itself is strict, because the shaping is carried out
    // by the descriptor.
    EXPECT_EQ(ZV_FMU_SHAPING_STRICT, l3(ch.fifo).shaping_type);
    EXPECT_EQ(g, ch.shaping_group);
    EXPECT_EQ(1u, l2rec(g).channel_count);
    /* The packet row's part: a shaping-group channel (FMU mode 3, channel
       mode 0) on a mixed FTD of the pool, queued on FIFO 5 of the group. */
    const ZVI_channel_record &r = record_of(ch);
    // The mask also covers 0x10, so this requires that bit to be clear. A channel on a hardware
    // group has it set.
    EXPECT_EQ(ZVI_PKT_FLAGS_SHAPING_GROUP, r.packet_mode & (ZVI_PKT_FLAGS_SHAPING_GROUP | 0x10u));
    EXPECT_EQ(ftd, r.ftd_set[ZVI_CH_FTD_PKT].ftd);
    EXPECT_EQ(9u, r.wheel_id);
    // The upper half of the queue control word holds the FIFO number shifted left by 2. For group
    // 0 and slot 5 that is FIFO 5, stored as 20.
    EXPECT_EQ((group_index(g) * 8 + 5) << 2, QueueControl::load(ftd_host(ftd)) >> 16);

    // Drops the writes made by the init, so whatever the log holds afterwards would come from the
    // enable.
    model().clear_log();
    EXPECT_EQ(ZV_OK, ZVI_HwMixedFlowChannelEnable(ch.handle));
    EXPECT_TRUE(model().log().empty()) << "the FMU has nothing to do for it";
}

// The two refusals are provoked in the order the init meets them: first no software queues, then
// queues but no descriptor. The same channel and config serve both, so only the planted shortage
// differs.
TEST_F(FmuMixedTest, SoftwareGroupRefusals)
{
    const ZV_handle d = mixed_device(0);
    const ZV_handle g = l2_group(d, ZV_MODE_SW);
    ZVI_fmu_channel &ch = channel(1, d);
    const ZVI_fmu_channel_config c = config();
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZVI_HwMixedFlowChannelInit(g, &ch, ZVI_CH_ENET, &c, nullptr))
        << "no software transmit queues";
    rec(d).sw_tq_count = 1;
    /* No FTD left for the descriptor: refused, and the group counts no channel. */
    (void)ftd_pool(0);
    EXPECT_EQ(err(ZV_ERR_FTD), ZVI_HwMixedFlowChannelInit(g, &ch, ZVI_CH_ENET, &c, nullptr));
    // The failure arises in the packet module's descriptor setup, and the channel init hands its
    // status back unchanged.
    EXPECT_EQ("ZVI_PktChannelFtdInit", errors.back().function);
    EXPECT_EQ(0u, l2rec(g).channel_count);
}

TEST_F(FmuMixedTest, HardwareGroupChannelAndTypeNone)
{
    const ZV_handle d = mixed_device(0);
    const ZV_handle g = l2_group(d);
    ZVI_fmu_channel &ch = channel(2, d);
    // A stale descriptor number, planted so that the check below proves the init resets it on a
    // hardware group.
    ch.descriptor = 5;
    ZVI_fmu_channel_config c = config(255, &kWfq, 2); /* 255: strict, the parameters not read */
    ASSERT_EQ(ZV_OK, ZVI_HwMixedFlowChannelInit(g, &ch, ZVI_CH_ENET, &c, nullptr));
    EXPECT_EQ(group_index(g) * 8 + 2, ch.fifo);
    EXPECT_EQ(ZV_FMU_SHAPING_STRICT, l3(ch.fifo).shaping_type);
    EXPECT_EQ(ZVI_FMU_NO_DESCRIPTOR, ch.descriptor);
    /* FMU mode 3 and channel mode 1 in the packet record. */
    EXPECT_EQ(ZVI_PKT_FLAGS_SHAPING_GROUP | 0x10u, record_of(ch).packet_mode & (ZVI_PKT_FLAGS_SHAPING_GROUP | 0x10u));
    EXPECT_EQ(ZV_OK, ZVI_HwMixedFlowChannelEnable(ch.handle));
    // Here the enable does have FMU work, unlike on a software group: the FIFO must end up
    // accepting puts.
    EXPECT_EQ(0u, put_disabled(ch.fifo));

    zdrv_test::ErrorCapture errors;
    ZVI_fmu_channel &other = channel(3, d);
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZVI_HwMixedFlowChannelInit(g, &other, ZVI_CH_FR, &c, nullptr));
    // The parent given is the device handle, while a mixed-flow channel has to hang under an L2
    // group.
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZVI_HwMixedFlowChannelCreate(&other, d, 5, nullptr, 0)) << "a device is no L2 group";
    // Only the first channel is counted, so neither refusal left a trace in the group.
    EXPECT_EQ(1u, l2rec(g).channel_count);
}

TEST_F(FmuMixedTest, EthernetInterfaceModeWithoutL2pi)
{
    const ZV_handle d = mixed_device(3);
    const ZV_handle g = l2_group(d);
    ZVI_fmu_channel &ch = channel(1, d);
    const ZVI_fmu_channel_config c = config(ZV_FMU_SHAPING_WFQ, &kWfq, 0, 2);
    ASSERT_EQ(ZV_OK, ZVI_HwMixedFlowChannelInit(g, &ch, ZVI_CH_ENET, &c, nullptr));
    // Without the L2PI the interface mode is written to the PHY word picked by the device's
    // number, here 3. Mode 2 shifted left by 6 gives 128.
    EXPECT_EQ(2 << 6, groups()[10].phy_word[3]);
    EXPECT_EQ(2u, rec(d).if_mode);
}

TEST_F(FmuMixedTest, WithL2piTheFirstChannelFixesTheDevicesModes)
{
    // Undoes the default from SetUp, and has to come before the channel init, which picks its way
    // of handling modes by this capability.
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_L2PI_CAPABILITY, 1));
    const ZV_handle d = mixed_device(0);
    // Both modes start at 0xFF so that the first channel is the one to fix them, to 2 and 1 below.
    rec(d).if_mode = 0xFF;
    rec(d).if_mode2 = 0xFF;
    rec(d).l2pi_tx_status = 4;
    const ZV_handle g = l2_group(d);
    ZVI_fmu_channel &first = channel(1, d, 0);
    // The second mode travels in the channel mode's upper byte, so 1 << 8 makes the device's
    // if_mode2 equal to 1.
    first.mode = 1 << 8;
    const ZVI_fmu_channel_config c = config(ZV_FMU_SHAPING_WFQ, &kWfq, 0, 2);
    ASSERT_EQ(ZV_OK, ZVI_HwMixedFlowChannelInit(g, &first, ZVI_CH_ENET, &c, nullptr));
    EXPECT_EQ(2u, rec(d).if_mode);
    EXPECT_EQ(1u, rec(d).if_mode2);
    EXPECT_EQ(0u, groups()[10].phy_word[0]) << "the L2PI carries the mode instead";

    zdrv_test::ErrorCapture errors;
    struct Case {
        const char *name;
        ZV_U8 if_mode;
        ZV_U16 mode;
        ZV_status want;
    };
    // The device now holds modes 2 and 1. Interface mode 3 differs from the 2, and a second value
    // of 2 differs from the 1, so both are refused. A channel must match in both to join.
    const Case cases[] = {
        {"another interface mode", 3, 1 << 8, err(ZV_ERR_CHANNEL_INTMODE_INCONSISTENT_WITH_DEVICE)},
        {"another second value", 2, 2 << 8, err(ZV_ERR_CHANNEL_INTMODE_INCONSISTENT_WITH_DEVICE)},
        {"the same modes", 2, 1 << 8, ZV_OK},
    };
    ZV_U8 index = 2;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Each case has its own channel and slot, 2 to 4, so a refusal can't come from a slot
        // already in use.
        ZVI_fmu_channel &ch = channel(index, d, index);
        index++;
        ch.mode = k.mode;
        const ZVI_fmu_channel_config kc = config(ZV_FMU_SHAPING_WFQ, &kWfq, ch.slot, k.if_mode);
        EXPECT_EQ(k.want, ZVI_HwMixedFlowChannelInit(g, &ch, ZVI_CH_ENET, &kc, nullptr));
    }
    /* An enabled device has its L2PI transmit status programmed. */
    entry(zvi::handle_index(d)).state |= ZVI_DEVICE_STATE_ENABLED;
    ZVI_fmu_channel &ch = channel(6, d, 6);
    ch.mode = 1 << 8;
    const ZVI_fmu_channel_config kc = config(ZV_FMU_SHAPING_WFQ, &kWfq, 6, 2);
    // Forgets the mode refusals recorded in the loop, so that the last error must belong to the
    // next call.
    errors.clear();
    /* This device was planted without a serial entry: the status set is
       reached and refuses, and the refusal is the init's. */
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZVI_HwMixedFlowChannelInit(g, &ch, ZVI_CH_ENET, &kc, nullptr));
    EXPECT_EQ("ZVI_SaCfuTxEntryGet", errors.back().function);
}

// An HDLC channel must match the mode the device already has, whereas an Ethernet channel without
// the L2PI sets the device's mode. The refused channel is initialised again in the same slot, so a
// refusal must leave both reusable.
TEST_F(FmuMixedTest, HdlcChannelNeedsTheDevicesInterfaceMode)
{
    const ZV_handle d = mixed_device(0);
    rec(d).if_mode = 5;
    const ZV_handle g = l2_group(d);
    ZVI_fmu_channel &ch = channel(1, d, 0, ZVI_CH_HDLC);
    zdrv_test::ErrorCapture errors;
    const ZVI_fmu_channel_config wrong = config(ZV_FMU_SHAPING_WFQ, &kWfq, 0, 4);
    EXPECT_EQ(err(ZV_ERR_CHANNEL_INTMODE_INCONSISTENT_WITH_DEVICE),
              ZVI_HwMixedFlowChannelInit(g, &ch, ZVI_CH_HDLC, &wrong, nullptr));
    const ZVI_fmu_channel_config right = config(ZV_FMU_SHAPING_WFQ, &kWfq, 0, 5);
    EXPECT_EQ(ZV_OK, ZVI_HwMixedFlowChannelInit(g, &ch, ZVI_CH_HDLC, &right, nullptr));
}

TEST_F(FmuMixedTest, ForwardingStageOfAGroupNeedsNoChannelYet)
{
    const ZV_handle d = mixed_device(0);
    const ZV_handle g = l2_group(d);
    ZV_U32 word = 1, flags = 0;
    ASSERT_EQ(ZV_OK, ZVI_HwMixedFlowNextFwStageSet(g, &word, &flags));
    // The stage word is the first FIFO of the group with the top bit set: group 3 would give
    // 0x80000018.
    EXPECT_EQ(0x80000000u | group_index(g) * 8, word);
    EXPECT_EQ(0x08000000u, flags);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_HwMixedFlowNextFwStageSet(d, &word, &flags));
    // A refusal clears the word, so the stage from the earlier success does not linger in the
    // caller's variable.
    EXPECT_EQ(0u, word);
}

TEST_F(FmuMixedTest, TailDropCountsAChannelInItsBlockOnce)
{
    const ZV_handle d = mixed_device(0);
    const ZV_handle block = ZV_ShapingBlockCreate(0, 1, 2, 0);
    ASSERT_FALSE(ZV_ERROR_P(block)) << std::hex << block;
    const ZV_handle g = l2_group(d, ZV_MODE_HW, block);
    ZVI_fmu_channel &ch = channel(1, d);
    const ZVI_fmu_channel_config c = config();
    ASSERT_EQ(ZV_OK, ZVI_HwMixedFlowChannelInit(g, &ch, ZVI_CH_ENET, &c, nullptr));
    // A reference to the live block, so the counts checked below follow each binding and release.
    const ZVI_fmu_l2_block &b = fmu().l2_blocks[group_index(block)];
    EXPECT_EQ(0x50000001u, b.pq) << "the channel's PQ handle goes to its block";
    EXPECT_EQ(0x50000001u, ZVI_HwPqHandleGet(block));

    // The 1 marks a create, which passes all ones as its command. The modifies below pass 0 and a
    // command bit. For binding type 3 the last argument becomes the FIFO's maximum threshold.
    ASSERT_EQ(ZV_OK, ZVI_HwMixedFlowTxBinding(ch.handle, 1, 0xFFFFFFFFu, 3, 1000));
    EXPECT_EQ(1u, b.channel_count);
    EXPECT_EQ(3u, b.binding_type);
    ASSERT_EQ(ZV_OK, ZVI_HwMixedFlowTxBinding(ch.handle, 1, 0xFFFFFFFFu, 3, 1000));
    EXPECT_EQ(1u, b.channel_count) << "a second create does not count the channel again";
    for (ZV_U32 command : {0x4u, 0x2000u, 0x4000u})
        ASSERT_EQ(ZV_OK, ZVI_HwMixedFlowTxBinding(ch.handle, 0, command, 3, 2000)) << command;
    EXPECT_EQ(1u, b.channel_count) << "modifies do not count the channel again";
    EXPECT_EQ(2000u, l3(ch.fifo).max_threshold);
    EXPECT_EQ(0u, l3(ch.fifo).wred_on);
    EXPECT_EQ(3u, ch.binding_type);

    zdrv_test::ErrorCapture errors;
    // The set of valid commands depends on the flow kind: 0x8 is refused for mixed flow, and
    // 0x2000, which mixed flow accepted above, is refused for fast flow.
    EXPECT_EQ(err(ZV_ERR_FAST_FLOW_TX_BINDING_MOD_INVALID_COMMAND), ZVI_HwMixedFlowTxBinding(ch.handle, 0, 0x8, 3, 1));
    EXPECT_EQ(err(ZV_ERR_FAST_FLOW_TX_BINDING_MOD_INVALID_COMMAND), ZVI_HwFastFlowTxBinding(ch.handle, 0, 0x2000, 3, 1));
    // A modify can't change the type: the channel was bound with 3, so 4 is refused.
    EXPECT_EQ(err(ZV_ERR_INCONSISTENT_TX_BINDING_TYPE), ZVI_HwMixedFlowTxBinding(ch.handle, 0, 0x4, 4, 1));

    // Releasing the channel lowers the group's count and the block's. As it was the block's last
    // one, the block's binding type goes back to unset.
    ASSERT_EQ(ZV_OK, ZVI_HwShapingGroupReleaseChannel(g, ch.handle));
    EXPECT_EQ(0u, l2rec(g).channel_count);
    EXPECT_EQ(0u, b.channel_count);
    EXPECT_EQ(ZVI_FMU_BINDING_UNSET, b.binding_type) << "the block may take another binding type";
    ASSERT_EQ(ZV_OK, ZVI_HwShapingGroupReleaseChannel(g, ch.handle));
    EXPECT_EQ(0u, l2rec(g).channel_count) << "never below 0";
    EXPECT_EQ(0u, b.channel_count);
}

/* A binding refused for its FIFO counts nothing and chooses nothing: the
   group's block keeps no channel and no binding type, so the channels that
   come later may still choose theirs, and the block's count reaches 0 when
   they go. */
TEST_F(FmuMixedTest, UnallocatedFifoOfABinding)
{
    const ZV_handle d = mixed_device(0);
    const ZV_handle block = ZV_ShapingBlockCreate(0, 1, 2, 0);
    ASSERT_FALSE(ZV_ERROR_P(block)) << std::hex << block;
    const ZV_handle g = l2_group(d, ZV_MODE_HW, block);
    ZVI_fmu_channel &ch = channel(1, d);
    const ZVI_fmu_channel_config c = config();
    ASSERT_EQ(ZV_OK, ZVI_HwMixedFlowChannelInit(g, &ch, ZVI_CH_ENET, &c, nullptr));
    const ZV_U32 taken = ch.fifo;
    // The channel itself sits in slot 0, so slot 7 is free. For group 0 the field would now say
    // FIFO 7 instead of FIFO 0.
    ch.fifo = 8 * group_index(g) + 7; /* a FIFO of the group that nobody took */
    ASSERT_EQ(0u, l3(ch.fifo).allocated);
    const ZVI_fmu_l2_block &b = fmu().l2_blocks[group_index(block)];
    zdrv_test::ErrorCapture errors;
    // The same fault gives different codes: mixed flow answers with a handle error, fast flow and
    // MCP with the general driver error.
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZVI_HwMixedFlowTxBinding(ch.handle, 1, 0xFFFFFFFFu, 3, 1));
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_HwFastFlowTxBinding(ch.handle, 1, 0xFFFFFFFFu, 3, 1));
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_HwMcpTxBinding(ch.handle, 1, 0xFFFFFFFFu, 7, 1));
    EXPECT_EQ(0u, b.channel_count);
    EXPECT_EQ(10u, b.binding_type) << "10: not set";
    EXPECT_EQ(0u, l3(ch.fifo).max_threshold);

    /* With its own FIFO the channel binds with a type of its choosing. */
    ch.fifo = taken;
    // Type 7 is accepted although types 3 and 7 were tried before, which shows that the refused
    // calls did not fix the block's type.
    ASSERT_EQ(ZV_OK, ZVI_HwMcpTxBinding(ch.handle, 1, 0xFFFFFFFFu, 7, 1));
    EXPECT_EQ(1u, b.channel_count);
    EXPECT_EQ(7u, b.binding_type);
    ASSERT_EQ(ZV_OK, ZVI_HwMcpTxBinding(ch.handle, 1, 0xFFFFFFFFu, 7, 1));
    EXPECT_EQ(1u, b.channel_count) << "bound again, counted once";
}

TEST_F(FmuMixedTest, WredModifyReprogramsOnlyAnEnabledChannel)
{
    const ZV_handle d = mixed_device(0);
    const ZV_handle g = l2_group(d);
    ZVI_fmu_channel &ch = channel(1, d);
    const ZVI_fmu_channel_config c = config();
    ASSERT_EQ(ZV_OK, ZVI_HwMixedFlowChannelInit(g, &ch, ZVI_CH_ENET, &c, nullptr));
    // Reads one FIFO's WRED bit from the register model, 16 FIFOs to a bitmap word: FIFO 21 is bit
    // 5 of word 1. It reads again at each call, so it can be compared before and after a modify.
    const auto wred_bit = [&] { return model().l3_bitmap(kL3Wred, ch.fifo >> 4) >> (ch.fifo & 15) & 1u; };

    // With binding type 5 the value goes to alpha1 and switches WRED on, and the maximum threshold
    // stays 0.
    ASSERT_EQ(ZV_OK, ZVI_HwMcpTxBinding(ch.handle, 1, 0xFFFFFFFFu, 5, 3));
    EXPECT_EQ(1u, l3(ch.fifo).wred_on);
    EXPECT_EQ(3u, l3(ch.fifo).alpha1);
    EXPECT_EQ(0u, l3(ch.fifo).max_threshold);
    EXPECT_EQ(0u, wred_bit()) << "a binding alone writes no register";

    ASSERT_EQ(ZV_OK, ZVI_HwMcpTxBinding(ch.handle, 0, 1, 5, 4));
    EXPECT_EQ(4u, l3(ch.fifo).alpha1);
    EXPECT_EQ(0u, wred_bit()) << "disabled: the next enable takes it";

    // Only the state flag is changed, with no enable call, so a register write seen next must come
    // from the modify itself.
    record_of(ch).state |= ZVI_CH_STATE_ENABLED;
    ASSERT_EQ(ZV_OK, ZVI_HwMcpTxBinding(ch.handle, 0, 1, 5, 6));
    EXPECT_EQ(1u, wred_bit());
    EXPECT_EQ(6u, L3Alpha::alpha1.get(model().l3_field(ch.fifo, kL3AlphaField)));
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_FAST_FLOW_TX_BINDING_MOD_INVALID_COMMAND), ZVI_HwMcpTxBinding(ch.handle, 0, 2, 5, 6));
}

TEST_F(FmuMixedTest, FiwtBindingModes)
{
    const ZV_handle d = mixed_device(0);
    const ZV_handle block = ZV_ShapingBlockCreate(0, 1, 2, 0);
    ZVI_fmu_channel &ch = channel(1, d);
    struct Case {
        ZV_U8 type;
        ZV_U32 mode;
        ZV_status want;
    };
    // Types 7 and 8 pass with mode 27 and fail with the other modes tried. Types 6 and 10 pass
    // with modes that would fail for 7 or 8, and 10 is the value of a block whose type is not set.
    const Case cases[] = {{7, 27, ZV_OK}, {7, 26, err(ZV_ERR_INCOMPATIBLE_BINDING_MODE)}, {8, 27, ZV_OK},
                          {8, 0, err(ZV_ERR_INCOMPATIBLE_BINDING_MODE)}, {6, 3, ZV_OK}, {10, 99, ZV_OK}};
    zdrv_test::ErrorCapture errors;
    for (const Case &c : cases) {
        // The type is planted in the channel and in the block, because the check takes either
        // handle and must give the same answer for both.
        ch.binding_type = c.type;
        fmu().l2_blocks[group_index(block)].binding_type = c.type;
        EXPECT_EQ(c.want, ZVI_FmuFiwtBindingCheck(ch.handle, c.mode)) << int(c.type) << " " << c.mode;
        EXPECT_EQ(c.want, ZVI_FmuFiwtBindingCheck(block, c.mode)) << int(c.type) << " " << c.mode;
    }
    // Mode 27 suits both restricted types, so it is the device handle that is refused here.
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_FmuFiwtBindingCheck(d, 27));
}

TEST_F(FmuMixedTest, FifoInfoWithAndWithoutL1)
{
    const ZV_handle d = fast_device(0);
    // The order matters: the FMU is committed, then the device, which gives it the groups the
    // channel's FIFO lies in, and only then is the channel created and bound.
    ASSERT_TRUE(fmu_commit());
    ASSERT_EQ(ZV_OK, ZVI_HwFastFlowDeviceCommit(d));
    ZVI_fmu_channel &ch = channel(1, d);
    ASSERT_EQ(ZV_OK, ZVI_HwFastFlowChannelCreate(&ch, d, ZV_FMU_SHAPING_STRICT, nullptr));
    ASSERT_EQ(ZV_OK, ZVI_HwFastFlowTxBinding(ch.handle, 1, 0xFFFFFFFFu, 3, 4321));
    ZV_U32 l1 = 0, fifo = 0, threshold = 0;
    // Asked about a device, the lookup reports its L1 group and the first FIFO of its L2 group.
    // Asked about a channel, it reports the channel's own FIFO.
    ASSERT_EQ(ZV_OK, ZVI_HwFastFlowReturnFifoInfo(d, &l1, &fifo, &threshold));
    EXPECT_EQ(fdev(d).l1_group, l1);
    EXPECT_EQ(fdev(d).l2_group * 8, fifo);
    EXPECT_EQ(4321u, threshold);
    // The L1 output may be null when the caller doesn't want it.
    ASSERT_EQ(ZV_OK, ZVI_HwFastFlowReturnFifoInfo(ch.handle, nullptr, &fifo, &threshold));
    EXPECT_EQ(ch.fifo, fifo);
    EXPECT_EQ(4321u, threshold);
}

TEST_F(FmuMixedTest, PqHandleOnlyOfABlockInRange)
{
    fmu().l2_blocks[3].pq = 0x50000003u;
    EXPECT_EQ(0x50000003u, ZVI_HwPqHandleGet(l2_block_handle(0, 3)));
    // The block count is itself the first index past the end, so this tests the boundary, and
    // 0xFFFF a handle far beyond it. Both give 0 rather than an error.
    EXPECT_EQ(0u, ZVI_HwPqHandleGet(l2_block_handle(0, fmu().l2_count)));
    EXPECT_EQ(0u, ZVI_HwPqHandleGet(l2_block_handle(0, 0xFFFF)));
}

/* ---- UPI devices -------------------------------------------------------------------------- */

class FmuUpiTest : public FmuDevicesTest {
protected:
    void SetUp() override
    {
        FmuDevicesTest::SetUp();
        ASSERT_TRUE(up()) << std::hex << status();
        upi_ = port(0);
    }
    void TearDown() override
    {
        // The records belong to the deque but their FMU parts are heap memory that it does not
        // release, so they are freed here. The entries are emptied before the base teardown, so it
        // finds no pointer into this fixture.
        for (ZV_U32 k : entries_) {
            auto *r = static_cast<ZVI_device_record *>(entry(k).object);
            std::free(r->fmu);
            entry(k).object = nullptr;
            entry(k).state = 0;
        }
        FmuDevicesTest::TearDown();
    }
    /* A UPI device of port 0 as the UPI module files it: its record in its entry. */
    ZV_handle upi_device(ZV_U32 phy, ZV_U32 type)
    {
        // A deque keeps references to earlier elements valid as it grows at the end. The entries
        // point straight at these records, so a vector that moved them would leave the pointers
        // dangling.
        ZVI_device_record &r = upi_records_.emplace_back();
        r.type = static_cast<ZV_U16>(type);
        r.phy = phy;
        r.port = upi_;
        r.rate_limit_high = r.rate_limit_low = 0xFFFFFFFFu;
        // The PHY number picks the entry, so each device in a test needs its own. A repeated one
        // would replace the first record's entry and put it on the cleanup list twice.
        const ZV_U32 k = ZVI_DEVICE_FIRST + phy;
        entry(k).object = &r;
        entry(k).state = ZVI_DEVICE_STATE_NEW;
        entries_.push_back(k);
        r.handle = zvi::handle_make(ZVI_HANDLE_DEVICE, 0, 0, k);
        return r.handle;
    }
    // Looks up the port head afresh at each call and dereferences it without a check, so the port
    // that SetUp makes must exist.
    ZVI_port_head &head() { return *zvi::find<zvi::slot::Port>(0, 0); }
    ZV_handle upi_ = 0;
    std::deque<ZVI_device_record> upi_records_;
    std::vector<ZV_U32> entries_;
};

TEST_F(FmuUpiTest, CommitNeedsItsBase)
{
    struct Case {
        const char *name;
        ZV_U32 type;
        ZV_status want;
    };
    // Each queue-owning kind is committed while the base it depends on is absent, and the HSPOS
    // kind has an error code of its own. The last kind needs no base, so the same call succeeds
    // for it.
    const Case cases[] = {
        {"ATM without the CTD base", ZVI_DEV_ATM, err(ZV_ERR_NO_FREE_FMU_BASES)},
        {"HDLC without the FTD base", ZVI_DEV_HDLC, err(ZV_ERR_NO_FREE_FMU_BASES)},
        {"HSPOS without queue-node base 0", ZVI_DEV_HSPOS, err(ZV_ERR_MISSING_FMU_QNODE_OPT_MODE)},
        {"a kind without FMU queues", ZVI_DEV_TRANS, ZV_OK},
    };
    ZV_U32 phy = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ZV_handle d = upi_device(phy++, c.type);
        // The FIFO allocation succeeds even without a base, so the refusal expected below belongs
        // to the commit alone.
        ASSERT_EQ(ZV_OK, ZVI_UpiTqFmuFifoAlloc(0, &rec(d), 0));
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(c.want, ZVI_HwUpiDeviceFmuCommit(&head(), &rec(d), 0, 0));
    }
}

TEST_F(FmuUpiTest, AtmDeviceGetsEightFixedSoftwareFifos)
{
    const ZV_handle d = upi_device(1, ZVI_DEV_ATM);
    ASSERT_EQ(ZV_OK, ZVI_UpiTqFmuFifoAlloc(0, &rec(d), 0));
    EXPECT_EQ(ZVI_FMU_NO_MASK, fdev(d).mask) << "no mask of another device";
    ASSERT_TRUE(fmu_commit());
    // Base 0 is a usable base, not a sign of a missing one: the commit below succeeds with it.
    fmu().atm_ctd_base = 0;
    ASSERT_EQ(ZV_OK, ZVI_HwUpiDeviceFmuCommit(&head(), &rec(d), 0, 0));
    const ZV_U32 l1 = fdev(d).l1_group, l2 = fdev(d).l2_group;
    const ZVI_fmu_l2_group &g = fmu().l2[l2];
    EXPECT_EQ(1u, g.fixed_fifos);
    EXPECT_EQ(ZV_MODE_SW, g.mode);
    EXPECT_EQ(l1, g.parent_l1);
    for (ZV_U32 k = 0; k < 8; k++) {
        EXPECT_EQ(1u, l3(l2 * 8 + k).allocated) << k;
        EXPECT_EQ(ZVI_FMU_MAX_THRESHOLD, l3(l2 * 8 + k).max_threshold) << "set up as a transmit queue";
    }
    // The L1 group's child map has 32 L2 groups to a word, so L2 group 37 would be bit 5 of word
    // 1.
    EXPECT_EQ(1u, model().child_map(l1, l2 >> 5) >> (l2 & 31) & 1u);
    EXPECT_EQ(6u, rec(d).tod_kind);
    EXPECT_EQ(l1, rec(d).tod_index);

    // The queue number is both input and output. It goes in as 3, selects the fourth of the
    // group's eight FIFOs, and comes back as 1.
    ZV_U32 index = 0, queue = 3;
    ZVI_HwUpiTqIndexFind(&index, &queue, 2, &rec(d));
    EXPECT_EQ(l2 * 8 + 3, index);
    EXPECT_EQ(1u, queue);
}

TEST_F(FmuUpiTest, QueueIndexOfADeviceWithoutFmu)
{
    // Zeroing the record leaves its FMU pointer null, which sends the lookup down the path for
    // devices without FMU queues.
    ZVI_device_record r{};
    r.phy = 5;
    ZV_U32 index = 0, queue = 2;
    ZVI_HwUpiTqIndexFind(&index, &queue, 3, &r);
    // Without FMU groups the index is computed from the third argument, the PHY and the queue: (3
    // + 1) * 4 + 5 is 21, and 21 * 4 + 2 is 86. The queue number comes back as 0 here, not 1.
    EXPECT_EQ(((3u + 1) * 4 + 5) * 4 + 2, index);
    EXPECT_EQ(0u, queue);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_UNSUPPORTED), ZVI_HwFmuHdlcDeviceRateModify(&r));
}

} // namespace
