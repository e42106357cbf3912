// The generic packet channel: the create dispatch by type, device and queue
// node; the transmit enable of fast, device-level and FTD channels; the
// flags-word accessors and the shaping-parameter copy.
#include "packet_channel/packet_fixture.h"

#include <cstdlib>

#include "core/zvi_iw_gap_size.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"

#include "core/zvi_family.h"
#include "layer_2/packet/core/zvi_ftd.h"
#include "layer_2/packet/core/zvi_pkt_channel.h"
#include "layer_2/packet/fr/zvi_fr_channel.h"
#include "layer_2/packet/hdlc/zvi_hdlc_channel.h"
#include "zdrv_channel.h"
#include "zdrv_device.h"
#include "zdrv_enet.h"
#include "zdrv_iw_binding.h"
#include "zdrv_pool.h"
#include "zdrv_port.h"
#include "zdrv_qnode.h"
#include "zsim_psu.h"
#include "zsim_tgu.h"

namespace {

using zdrv_test::ErrorCapture;
using namespace zvi::gtcpt;

constexpr ZV_U32 kJunkWord = 0x5A5A5A5Au;

class PktChannel : public PacketTest {
protected:
    void SetUp() override
    {
        PacketTest::SetUp();
    }
    /* A queue node handle of `kind` over node record 0. */
    static ZV_handle qnode(ZV_U32 kind) { return zvi::handle_make(ZVI_HANDLE_QNODE, kind, 0, 0); }
};

TEST_F(PktChannel, CreateDispatch)
{
    /* Every channel kind reaches its own create on the real module rows;
       without a configuration each refuses under its own name (Ethernet,
       Frame Relay and HDLC), and the kinds not built are answered here. */
    device(0, ZVI_DEV_HSPOS);
    device(1, ZVI_DEV_HDLC);
    const ZV_handle hspos = handle(0), hdlc = handle(1);
    const auto dev = [](ZV_U32 index) { return zvi::handle_make(ZVI_HANDLE_DEVICE, 9, 0, index); };
    struct Case {
        const char *what;
        ZV_handle device;
        ZV_handle qnode;
        ZV_U32 direction, type;
        ZV_U32 status;
        const char *raiser; /* the one error's raiser */
    };
    constexpr const char *kHdlc = "ZVI_HdlcChannelCreate";
    const Case cases[] = {
        {"enet", hdlc, qnode(1), 1, 22, ZV_ERR_CONFIG, "ZVI_EnetChannelCreate"},
        {"multi-class enet", zvi::handle_make(ZVI_HANDLE_DEVICE_2, 60, 0, 5), qnode(1), 1, 22, ZV_ERR_CONFIG,
         "ZVI_EnetChannelCreate"},
        {"internal switching", zvi::handle_make(ZVI_HANDLE_DEVICE_2, 61, 0, 5), qnode(1), 0, 22, ZV_ERR_CONFIG,
         "ZVI_EnetIntswChannelCreate"},
        {"frame relay", hdlc, qnode(2), 0, 27, ZV_ERR_CONFIG, "ZVI_FrChannelCreate"},
        {"hdlc host tx", hdlc, qnode(1), 1, 21, ZV_ERR_CONFIG, kHdlc},
        {"hdlc host rx", hdlc, qnode(1), 0, 21, ZV_ERR_CONFIG, kHdlc},
        {"hdlc iw tx", hdlc, qnode(2), 1, 21, ZV_ERR_CONFIG, kHdlc},
        {"hdlc iw rx", hdlc, qnode(2), 0, 21, ZV_ERR_QNODE, "ZVI_PktChannelCreate"},
        {"hdlc node kind 3", hdlc, qnode(3), 1, 21, ZV_ERR_QNODE, "ZVI_PktChannelCreate"},
        {"hs-pos rx iw", hspos, qnode(2), 0, 21, ZV_ERR_CONFIG, "ZVI_HsposRxChannelCreate"},
        {"hs-pos rx host", hspos, qnode(1), 0, 21, ZV_ERR_QNODE, "ZVI_PktChannelCreate"},
        {"hs-pos tx host", hspos, qnode(1), 1, 21, ZV_ERR_CONFIG, kHdlc},
        {"mlppp first", dev(1949), qnode(1), 1, 21, ZV_ERR_MLPPP_UNINITIALIZED, "ZVI_MpChannelCreate"},
        {"mlppp last", dev(2204), qnode(1), 1, 21, ZV_ERR_MLPPP_UNINITIALIZED, "ZVI_MpChannelCreate"},
        {"after mlppp", dev(2205), qnode(1), 1, 21, ZV_ERR_CONFIG, kHdlc},
        {"atm type", hdlc, qnode(1), 1, 5, ZV_ERR_PROTOCOL, "ZVI_PktChannelCreate"},
        {"transparent type", hdlc, qnode(1), 1, 23, ZV_ERR_PROTOCOL, "ZVI_PktChannelCreate"},
    };
    for (const Case &k : cases) {
        ErrorCapture errors;
        ZV_handle out = 0;
        const ZV_status s = ZVI_PktChannelCreate(&out, 7, k.device, k.qnode, k.direction, k.type, nullptr);
        EXPECT_EQ(ZV_STATUS_OF(k.status), s) << k.what;
        EXPECT_EQ(1u, errors.count(k.status)) << k.what;
        if (errors.size() > 0) {
            EXPECT_EQ(k.raiser, errors.last().function) << k.what;
        }
    }
}

TEST_F(PktChannel, CreateWithoutQueueNodes)
{
    device(1, ZVI_DEV_HDLC);
    ZV_handle out = 0;
    ZVI_object_block &nodes = zvi::ChipContext::of(0).block().qnodes;
    const ZVI_object_block saved = nodes;
    nodes.records = nullptr;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_QNODE), ZVI_PktChannelCreate(&out, 0, handle(1), qnode(1), 1, 21, nullptr));
    nodes = saved;
}

TEST_F(PktChannel, EnableRefusals)
{
    device(0, ZVI_DEV_HDLC, 2);
    ASSERT_EQ(ZV_OK, tables(9, 4));
    /* Receive channels: Ethernet and Frame Relay to their protocol, others refused. */
    const auto rx = [](ZV_U32 type) { return zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, type, 0, 1); };
    {
        /* The Ethernet row's enable: no receive record made on this chip. */
        ErrorCapture errors;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CH_NOT_INITIALIZED), ZVI_PktChannelEnable(rx(22)));
        EXPECT_EQ("ZVI_EnetChannelEnable", errors.last().function);
    }
    {
        /* The packet row's Frame Relay enable: no record on this chip. */
        ErrorCapture errors;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE), ZVI_PktChannelEnable(rx(27)));
        EXPECT_EQ("ZVI_FrChannelEnable", errors.last().function);
    }
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_PKT_RX_IMPLICITLY_ENABLED), ZVI_PktChannelEnable(rx(21)));

    /* A record never created. */
    const ZV_handle ch = tx_channel(3, ZVI_CH_HDLC, handle(0));
    record(3).state &= ~ZVI_CH_STATE_EXISTS;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CH_NOT_INITIALIZED), ZVI_PktChannelEnable(ch));
    record(3).state |= ZVI_CH_STATE_EXISTS;

    /* Interworking mode: refused until a transmit binding holds the
       channel, and nothing is touched; the binding (through group 9's
       queue address table) lets it start. */
    record(3).mode_word = 0x800;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_CHANNEL_NOT_BOUND), ZVI_PktChannelEnable(ch));
    EXPECT_EQ(0u, QueueControl::active.load(entry(9, 2)));
    ASSERT_EQ(ZV_OK, ZVI_PktQatAlloc(0, kChannels, &group(9)));
    group(9).tx_channels = kChannels;
    ZV_tx_binding plain{};
    plain.max_threshold = 8;
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(ch, ZV_IW_TX_BINDING_PLAIN, &plain));
    EXPECT_EQ(ZV_OK, ZVI_PktChannelEnable(ch));
    EXPECT_EQ(1u, QueueControl::active.load(entry(9, 2)));

    /* A Frame Relay channel has no device-level descriptor. */
    const ZV_handle fr = tx_channel(4, ZVI_CH_FR, handle(0));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZVI_PktChannelEnable(fr));
    EXPECT_EQ(0u, record(4).state & ZVI_CH_STATE_ENABLED);
}

TEST_F(PktChannel, DeviceLevelDescriptorEnablesOnce)
{
    ZVI_device_record &d = device(0, ZVI_DEV_HDLC, 2);
    ASSERT_EQ(ZV_OK, tables(9, 4));
    const uintptr_t e = entry(9, 2);
    fill(e, 0);
    Word12::stop.update(e, 1);
    Word7::stop_hier.update(e, 1);
    const ZV_handle ch = tx_channel(3, ZVI_CH_HDLC, handle(0));

    ASSERT_EQ(ZV_OK, ZVI_PktChannelEnable(ch));
    EXPECT_EQ(1u, QueueControl::active.load(e));
    EXPECT_EQ(0u, Word12::stop.load(e));   /* flow mode 0: the stop bit at 0x30 */
    EXPECT_EQ(1u, Word7::stop_hier.load(e));
    EXPECT_TRUE(record(3).state & ZVI_CH_STATE_ENABLED);
    EXPECT_TRUE(chip.block<zsim::Psu>().requests().empty()); /* no PSU command for a device-level descriptor */

    /* Enabled again: refused, and it stays enabled. */
    record(3).state &= ~ZVI_CH_STATE_ENABLED;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CH_ALREADY_ENABLED), ZVI_PktChannelEnable(ch));
    EXPECT_TRUE(record(3).state & ZVI_CH_STATE_ENABLED);

    /* A hierarchical device's stop request is the one at 0x1E. */
    d.flow_mode = 3;
    QueueControl::active.update(e, 0);
    Word12::stop.update(e, 1);
    ASSERT_EQ(ZV_OK, ZVI_PktChannelEnable(ch));
    EXPECT_EQ(1u, Word12::stop.load(e));
    EXPECT_EQ(0u, Word7::stop_hier.load(e));
}

TEST_F(PktChannel, EnetWithoutFtdUsesItsOwnDevicesEntry)
{
    device(0, ZVI_DEV_ENET, 3);
    ASSERT_EQ(ZV_OK, tables(10, 8));
    for (ZV_U32 i = 0; i < 8; i++)
        fill(entry(10, i), 0);
    const ZV_handle ch = tx_channel(5, ZVI_CH_ENET, handle(0), 10);
    ASSERT_EQ(ZV_OK, ZVI_PktChannelEnable(ch));
    EXPECT_EQ(1u, QueueControl::active.load(entry(10, 3)));
    EXPECT_EQ(0u, QueueControl::active.load(entry(10, 0))); /* not the group's first entry */

    /* A channel whose device is gone. */
    const ZV_handle orphan = tx_channel(6, ZVI_CH_ENET, handle(2), 10);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_DEVICE), ZVI_PktChannelEnable(orphan));
}

/* After the commit: the host command mailbox the PSU reads is laid out. */
class PktChannelPsu : public PktChannel {
protected:
    bool commits() const override { return true; }
    zsim::Psu &psu() { return chip.block<zsim::Psu>(); }
};

TEST_F(PktChannelPsu, OwnFtdGoesThroughThePsu)
{
    device(0, ZVI_DEV_FR, 2);
    const ZV_U32 ftd = ftd_block();
    const ZV_handle ch = tx_channel(7, ZVI_CH_FR, handle(0));
    record(7).state |= 4u << ZVI_CH_STATE_DEVICE_SHIFT; /* a device of TDI port 4 */
    record(7).ftd_set[ZVI_CH_FTD_PKT].ftd = ftd;
    Word12::stop.update(ftd_host(ftd), 1);

    {
        ErrorCapture errors;
        ASSERT_EQ(ZV_OK, ZVI_PktChannelEnable(ch)) << errors.last().function;
    }
    ASSERT_EQ(1u, psu().requests().size());
    EXPECT_EQ(ftd, psu().requests().back().ftd);
    EXPECT_FALSE(psu().requests().back().disable);
    EXPECT_EQ(1u, QueueControl::active.load(ftd_host(ftd))); /* the PSU started it */
    EXPECT_EQ(0u, Word12::stop.load(ftd_host(ftd))); /* a Frame Relay channel's stop is cleared */
    EXPECT_TRUE(record(7).state & ZVI_CH_STATE_ENABLED);

    /* The firmware runs it already: no request. */
    record(7).state &= ~ZVI_CH_STATE_ENABLED;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CH_ALREADY_ENABLED), ZVI_PktChannelEnable(ch));
    EXPECT_EQ(1u, psu().requests().size());
    EXPECT_TRUE(record(7).state & ZVI_CH_STATE_ENABLED);

    /* The host command is never finished: not enabled. */
    record(7).state &= ~ZVI_CH_STATE_ENABLED;
    QueueControl::active.update(ftd_host(ftd), 0);
    chip.block<zsim::Tgu>().host_command().never();
    {
        ErrorCapture errors;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HOST_CMD_FAILED), ZVI_PktChannelEnable(ch));
    }
    EXPECT_EQ(0u, record(7).state & ZVI_CH_STATE_ENABLED);
    EXPECT_EQ(0u, QueueControl::active.load(ftd_host(ftd)));
}

TEST_F(PktChannel, FastChannelClearsItsQatEntryBeforeTheProtocolEnable)
{
    device(0, ZVI_DEV_ENET, 1).flow_mode = 2;
    ZVI_channel_group &tx = zvi::ChipContext::of(0).block().tx_channels.group[10];
    tx.base = 8, tx.limit = 8;
    const ZV_handle ch = tx_channel(9, ZVI_CH_ENET, handle(0), 10);
    record(9).packet_mode = ZVI_PKT_FLAGS_FMU_CHANNEL;

    /* The channel has no FMU FIFO on this chip: the FMU start after the
       Ethernet enable refuses, the refusal ends the enable, and the channel
       the Ethernet enable marked is not left enabled. */
    const ZV_status refused = ZV_STATUS_OF(ZV_ERR_ZDRV);
    /* No queue address table in the group: no entry to clear. */
    {
        ErrorCapture errors;
        EXPECT_EQ(refused, ZVI_PktChannelEnable(ch));
        EXPECT_EQ(1u, errors.count(ZV_ERR_ZDRV));
    }
    EXPECT_EQ(0u, record(9).state & ZVI_CH_STATE_ENABLED);
    /* With the group's table the channel has an entry: its first word is
       cleared before the protocol runs, and the refusal stores it back;
       nothing more. */
    ASSERT_EQ(ZV_OK, ZVI_PktQatAlloc(0, 8, &group(10)));
    group(10).tx_channels = 8;
    const uintptr_t qat = group(10).qat + 32 * 1;
    fill(qat, kJunkWord, 32);
    {
        ErrorCapture errors;
        EXPECT_EQ(refused, ZVI_PktChannelEnable(ch));
    }
    EXPECT_EQ(kJunkWord, zvl_be_load32(qat)) << "the refused enable's QAT word as it was";
    EXPECT_EQ(kJunkWord, zvl_be_load32(qat + 0x1C));
    EXPECT_EQ(0u, record(9).flags & 0x10);
    EXPECT_EQ(0u, record(9).state & ZVI_CH_STATE_ENABLED);

    /* A device that is gone: refused before the protocol. */
    record(9).device = handle(3);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_DEVICE), ZVI_PktChannelEnable(ch));
    EXPECT_EQ(0u, record(9).state & ZVI_CH_STATE_ENABLED) << "the Ethernet enable was not reached";
    EXPECT_EQ(kJunkWord, zvl_be_load32(qat));
}

TEST_F(PktChannel, ShapingGroupFtdIsAMixedFtdGivenBackOnFailure)
{
    ZVI_device_record &d = device(0, ZVI_DEV_HDLC, 1);
    serial(0).tx_max_sdu = 1500; /* as an HDLC device create keeps it */
    ZV_feature_psu psu{0, 0, 1000, 0}; /* the packet default maximum SDU: 1000 bytes */
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(0, ZV_FEATURE_PSU, &psu));
    ZVI_ftd_pool *pool = ZVI_FtdPoolGet(0);
    ASSERT_NE(nullptr, pool);
    const ZV_U32 a = ZVI_memalloc(ZVI_MemoryVbankOfVirtualBus(ZVI_MemoryMapGet(0), 14), 128, 64), b = a + 64;
    ASSERT_NE(0u, a);
    ZVI_FtdInitialize(&pool->regular, a, ftd_host(0), 2, 1);
    pool->area = a, pool->area_bytes = 128;
    zvi::ChipContext::of(0).block().tx_channels.group[10].base = 8;
    const ZV_handle group = zvi::handle_make(ZVI_HANDLE_SHAPING_GROUP, 1, 0, 2);
    const ZV_handle ch = tx_channel(9, ZVI_CH_HDLC, handle(0), 10);
    const ZV_U32 wfq[2] = {1, 0};
    uintptr_t host = 0;

    /* WFQ on FIFO 0 is refused before anything is taken. */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_PRIORITY_0_UNSUPPORTED_WITH_WFQ),
              ZVI_PktChannelFtdInit(group, 0, 0, 0, 10, ch, &record(9), 5, &host, &d, wfq));
    EXPECT_EQ(a, pool->regular.head);
    /* A failure after the take (no packet wheel serves id 5) gives the FTD back. */
    EXPECT_TRUE(ZV_ERROR_P(ZVI_PktChannelFtdInit(group, 2, 3, 0, 10, ch, &record(9), 5, &host, &d, wfq)));
    EXPECT_EQ(a, pool->regular.head);
    EXPECT_EQ(ZVI_FTD_NONE, record(9).ftd_set[ZVI_CH_FTD_PKT].ftd);

    /* WFQ on FIFO 3 of group 2: TQ 8 x 2 + 3, the mixed control word. */
    ASSERT_EQ(ZV_OK, ZVI_PktChannelFtdInit(group, 0, 3, 0, 10, ch, &record(9), 5, &host, &d, wfq));
    EXPECT_EQ(a, record(9).ftd_set[ZVI_CH_FTD_PKT].ftd);
    EXPECT_EQ(ftd_host(a), host);
    EXPECT_EQ(b, pool->regular.head);
    EXPECT_EQ(1u, record(9).queue_index); /* channel 9 - the group's first, 8 */
    EXPECT_EQ(5u, record(9).wheel_id);
    EXPECT_EQ(((8u * 2 + 3) << 2) << 16 | 0x4800u | 0x300u, QueueControl::load(host));
    EXPECT_EQ(1500u, zvl_be_load32(host + 8) >> 16) << "weight 1 x the device's maximum SDU, not the default";

    /* The last FTD taken: none left. */
    ASSERT_EQ(ZV_OK, ZVI_PktChannelFtdInit(group, 0, 3, 0, 10, ch, &record(10), 5, &host, &d, wfq));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_FTD), ZVI_PktChannelFtdInit(group, 0, 3, 0, 10, ch, &record(11), 5, &host, &d, wfq));
}

TEST(PktChannelFlags, FmuModesAndShapingGroup)
{
    ZVI_channel_record r{};
    for (ZV_U32 mode : {0u, 1u, 2u, 4u})
        ZVI_PacketChannelSetFmuMode(&r, mode);
    EXPECT_EQ(0u, r.packet_mode);
    EXPECT_EQ(0u, ZVI_PacketChannelOverShapingGroup(&r));
    ZVI_PacketChannelSetFmuMode(&r, 3);
    EXPECT_EQ(1u, ZVI_PacketChannelOverShapingGroup(&r));
    ZVI_PacketChannelSetFmuChannelMode(&r, 1);
    EXPECT_EQ(0x30u, r.packet_mode);
    EXPECT_EQ(1u, ZVI_ChannelIsFastByRes(&r) || zvi::handle_subtype(r.handle) != ZVI_CH_HDLC);
    EXPECT_EQ(0u, ZVI_PacketChannelOverShapingGroup(nullptr));
    ZVI_PacketChannelSetFmuMode(nullptr, 3); /* nothing to mark */
}

TEST(PktChannelFlags, ShapingParametersByType)
{
    const ZV_U32 words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const ZV_U32 kept[16] = {2, 2, 3, 7, 0, 0, 2, 2, 8, 3, 0, 0, 0, 0, 0, 0};
    for (ZV_U32 type = 0; type < 16; type++) {
        ZVI_channel_record r{};
        r.packet_mode = type;
        ASSERT_EQ(ZV_OK, ZVI_PacketChannelShapingParamsSave(&r, words)) << type;
        for (ZV_U32 i = 0; i < 8; i++)
            EXPECT_EQ(i < kept[type] ? words[i] : 0u, r.shaping_pkt[i]) << type << " " << i;
        ErrorCapture errors;
        EXPECT_EQ(kept[type] ? ZV_STATUS_OF(ZV_ERR_ZDRV) : ZV_status(ZV_OK), ZVI_PacketChannelShapingParamsSave(&r, nullptr))
            << type;
    }
}

} // namespace

namespace {

/* bridgedemo's fast Ethernet port 26 with its device and an interworking
   queue node, committed: a fast transmit channel made by ZV_ChannelCreate
   goes through the FMU start for real. */
class PktChannelFastEnet : public SystemTest {
protected:
    static constexpr ZV_handle kFastPort = 0x0C30001Au;

    void TearDown() override
    {
        /* The FMU record of the device is not given back by the release. */
        if (ZVI_device_record *d = fast_ && !ZV_ERROR_P(fast_) ? ZVI_DeviceRecordGet(fast_) : nullptr) {
            std::free(d->fmu);
            d->fmu = nullptr;
        }
        if (gap_installed_ && state() != ZVI_STATE_NONE)
            zvi::install<zvi::slot::IwGapSize>(zvi::Site{"test_pkt_channel", "fixture", 0}, 0, nullptr);
        SystemTest::TearDown();
    }
    bool up()
    {
        if (!sys_init(default_context()))
            return false;
        if (!zvi::find<zvi::slot::IwGapSize>(0)) {
            zvi::install<zvi::slot::IwGapSize>(zvi::Site{"test_pkt_channel", "fixture", 0}, 0, &gap_);
            gap_installed_ = true;
        }
        ZV_port_enet port{{1, 1, 0, 0, 255}, 2, 12, 0};
        if (ZV_PortCreate(0, 26, &port) != kFastPort)
            return false;
        ZV_device_enet d{1, 2048, 255, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}, 0, 1000000000, 0, nullptr};
        fast_ = ZV_DeviceCreate(kFastPort, 0, 3, &d);
        ZV_pool_buffer_data pd{64, 64, 2048, 0, 3, 0};
        const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &pd);
        ZV_qnode_iwq q{5, 64, pool};
        iwq_ = ZV_QNodeCreate(0, ZV_QNODE_IW, &q);
        return !ZV_ERROR_P(fast_) && !ZV_ERROR_P(pool) && !ZV_ERROR_P(iwq_) && commit();
    }
    static ZVI_port_group &group10() { return zvi::find<zvi::slot::PortGroup>(0)[10]; }
    static ZVI_channel_record &tx_record(ZV_handle ch)
    {
        return zvi::ChipContext::of(0).block().tx_channels.slots[zvi::handle_index(ch)].record;
    }

    ZV_U32 wfq_[2] = {10000, 0};
    ZVI_iw_gap_size gap_{256, 32, 128};
    bool gap_installed_ = false;
    ZV_handle fast_ = 0, iwq_ = 0;
};

/* On a chip whose Ethernet port group has a queue address table, a fast
   channel's entry is its own only when its interworking flags say so (bit
   3, which the transmit binding that writes the entry sets; here the test
   marks it): then the enable clears the entry's first word and takes the
   disable's mark (bit 5 of the last halfword) off, and its depth is read
   from the entry. Unmarked, the entry is left and the depth is the FIFO's. */
TEST_F(PktChannelFastEnet, EnableClearsTheQatEntryAndTheDisableMark)
{
    ASSERT_TRUE(up()) << std::hex << status();
    ZV_ch_enet cfg{1, 1, 0, 0, 0, 6, wfq_, 2048, 128, 0, 10, 0};
    const ZV_handle tx = ZV_ChannelCreate(17, fast_, iwq_, 1, 22, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    ZVI_port_group &g = group10();
    ASSERT_NE(0u, g.tx_channels);
    ASSERT_EQ(ZV_OK, ZVI_PktQatAlloc(0, g.tx_channels, &g));
    const ZV_U32 first = zvi::ChipContext::of(0).block().tx_channels.group[10].base;
    const uintptr_t qat = g.qat + 32 * (zvi::handle_index(tx) - first);
    for (ZV_U32 w = 0; w < 8; w++)
        zvl_be_store32(qat + 4 * w, kJunkWord);
    zvl_be_store16(qat + 0x1E, 0x20); /* marked by the channel's disable */

    /* Unmarked: the group's table is not the channel's. */
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(tx));
    EXPECT_EQ(kJunkWord, zvl_be_load32(qat));
    EXPECT_EQ(0x20u, zvl_be_load16(qat + 0x1E) & 0x20);
    ZV_U32 depth = 7;
    ASSERT_EQ(ZV_OK, ZV_ChannelQDepth(tx, &depth));
    EXPECT_EQ(0u, depth) << "the FMU FIFO's";
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(tx));

    tx_record(tx).flags |= 0x8u;
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(tx));
    EXPECT_EQ(0u, zvl_be_load32(qat)) << "the entry's first word";
    EXPECT_EQ(0u, zvl_be_load16(qat + 0x1E) & 0x20) << "the disable's mark";
    EXPECT_EQ(kJunkWord, zvl_be_load32(qat + 4)) << "nothing else of the entry";
    EXPECT_EQ(0x10u, tx_record(tx).flags & 0x10) << "a fast channel enabled";
    EXPECT_TRUE(tx_record(tx).state & ZVI_CH_STATE_ENABLED);

    zvl_be_store32(qat, 42);
    ASSERT_EQ(ZV_OK, ZV_ChannelQDepth(tx, &depth));
    EXPECT_EQ(42u, depth) << "the QAT's count, not the FMU FIFO's";
}

} // namespace
