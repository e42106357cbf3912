// ATM channels of a G.999 stream: a G.999 device carrying ATM on hierarchical
// Ethernet port 22 next to the fixture's TDM ATM device, with a stream of
// type 2 and an L1/L2 shaping group on it. Receive channels take a
// hash entry of the Ethernet ports' group keyed by the stream; transmit
// channels take a FIFO of the L2 group the create names.
#include <cstring>
#include <vector>

#include "atm/atm_channel_fixture.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "layer_2/atm/core/zvi_atm_services.h"
#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "core/hash/zvi_hash_table.h"
#include "layer_2/atm/core/zvi_atm_g999.h"
#include "layer_2/atm/core/zvi_atm_hash.h"
#include "layer_2/atm/core/zvi_atm_lookup.h"
#include "layer_2/packet/l2pi/zvi_l2pi_g999.h"
#include "support/error_capture.h"
#include "zdrv_enet.h"
#include "zdrv_enet_multi_class.h"
#include "zdrv_port.h"
#include "zdrv_shaping.h"

namespace {

constexpr ZV_U32 kG999Feature = 243;

class AtmG999Test : public AtmChannelTest {
protected:
    /* The fixture's chip committed with G.999 ATM marked (the ATM commit
       lays out the Ethernet ports' hash); then a G.999 device carrying ATM
       on hierarchical port 22, a stream of `stream_type` with the Ethernet
       group's G.999 stream tables, and an L1 group with a hardware L2 group
       on the stream. (The device is created as before the commit: the
       simulated serial arbiter has no transmit entry for a G.999 device's
       port in the fixture's context.) */
    ::testing::AssertionResult ready_g999(ZV_U32 stream_type = 2)
    {
        Setup s;
        s.before_commit = [] {
            (void)ZVI_L2piG999AtmMark(0, 1);
            return ZV_status{ZV_OK};
        };
        if (::testing::AssertionResult r = ready(s); !r)
            return r;
        feature(kG999Feature, true);
        ZVI_RegistryGlobalLockStateSet(kBeforeCommit);
        ZV_port_enet p{{8, 8, 0, 0, 255}, 3, 12, 0};
        const ZV_handle port = ZV_PortCreate(0, 22, &p);
        ZV_device_enet_g999 g{};
        g.flags = ZV_ENET_G999_ATM;
        g.rx_channels = 4;
        g.g999_param = 64;
        g.atm = &atm_part_;
        main_ = ZV_ERROR_P(port) ? port : ZV_DeviceCreate(port, 0, 16, &g);
        ZVI_RegistryGlobalLockStateSet(kAfterCommit);
        if (ZV_ERROR_P(main_))
            return ::testing::AssertionFailure() << "G.999 device " << std::hex << main_;
        ZVI_port_group &g10 = groups()[10];
        saved_tspt_ = g10.g999_tspt, saved_rspt_ = g10.g999_rspt, restore_tables_ = true;
        g10.g999_tspt = ZVI_pg_table{1, reinterpret_cast<uintptr_t>(tspt_.data()), 4};
        g10.g999_rspt = ZVI_pg_table{1, reinterpret_cast<uintptr_t>(rspt_.data()), 4};
        ZV_g999_stream st{};
        st.stream_id = 9;
        st.shaping[0] = 1000, st.shaping[1] = 2000;
        stream_ = ZV_G999StreamCreate(main_, stream_type, &st);
        if (ZV_ERROR_P(stream_))
            return ::testing::AssertionFailure() << "ZV_G999StreamCreate " << std::hex << stream_;
        ZV_shaping_group_type_packet l1{0, ZV_FMU_SHAPING_WFQ, &wfq_, 0, 0, 0, 0};
        l1_ = ZV_ShapingGroupCreate(stream_, 0, &l1);
        if (ZV_ERROR_P(l1_))
            return ::testing::AssertionFailure() << "L1 group " << std::hex << l1_;
        ZV_shaping_group_type_packet l2{1, ZV_FMU_SHAPING_WFQ, &wfq_, 8, 0, 0, ZV_MODE_HW};
        l2_ = ZV_ShapingGroupCreate(l1_, 0, &l2);
        if (ZV_ERROR_P(l2_))
            return ::testing::AssertionFailure() << "L2 group " << std::hex << l2_;
        return ::testing::AssertionSuccess();
    }
    void TearDown() override
    {
        if (restore_tables_)
            if (ZVI_port_group *g = groups()) {
                g[10].g999_tspt = saved_tspt_;
                g[10].g999_rspt = saved_rspt_;
            }
        AtmChannelTest::TearDown();
    }
    /* An AAL5 transmit channel of FMU shaping type `type` on the L2 group. */
    ZV_ch_aal5 &fmu_tx(ZV_U8 type, const void *shaping, ZV_U8 slot)
    {
        ZV_ch_aal5 &c = aal5(0, static_cast<ZV_U16>(100 + aal5_.size()));
        c.shaping_type = type;
        c.shaping = shaping;
        c.tq = slot;
        return c;
    }
    ZV_handle create_on(ZV_handle target, ZV_U16 direction, ZV_U16 type, void *config)
    {
        return ZV_ChannelCreate(0x55, target, qnode_, direction, type, config);
    }
    static ZV_U32 group_channels(ZV_handle group) { return ZVI_FmuL2GroupNumOfChannelsGet(group); }

    static constexpr ZV_U32 kBeforeCommit = 0x10000001u, kAfterCommit = 0x20000001u;
    ZV_device_enet_g999_atm atm_part_{8, 8, 1, 0};
    std::vector<ZV_U32> tspt_ = std::vector<ZV_U32>(4 * 8, 0xFFFFFFFFu);
    std::vector<ZV_U32> rspt_ = std::vector<ZV_U32>(4 * 2, 0xFFFFFFFFu);
    ZVI_pg_table saved_tspt_{}, saved_rspt_{};
    bool restore_tables_ = false;
    ZV_fmu_shaping_wfq wfq_{10000};
    ZV_handle main_ = 0, stream_ = 0, l1_ = 0, l2_ = 0;
};

/* The channel records each free list holds: a refused create gives its record back. */
std::vector<ZV_U32> g999_free_records()
{
    std::vector<ZV_U32> v;
    const zvi::ChipContext c = zvi::ChipContext::of(0);
    const ZVI_channel_block *blocks[2] = {c.find<zvi::slot::RxChannels>(), c.find<zvi::slot::TxChannels>()};
    for (const ZVI_channel_block *b : blocks)
        for (const ZVI_channel_group &g : b->group) {
            ZV_U32 n = 0;
            for (ZV_U32 k = g.head; k != g.tail && n <= g.limit; k = b->slots[g.base + k].record.link)
                n++;
            v.push_back(n);
        }
    return v;
}

/* The channel value of the stream's hash entry of a pair as a search finds
   it: -1 for none (a parked entry, channel value 0xFFFF, reads as none). */
long g999_entry(const ZVI_atm_device *d, ZV_U32 vpi, ZV_U32 vci)
{
    const ZVI_hash_place place{{ZVI_GetVpVcHashPtr(d->head.device.port, 0, zvi::find<zvi::slot::Atm>(0)), 0xFFFFu}, 0,
                               ZVI_HASH_KIND_CIRCUIT};
    ZVI_atm_hash_param p{};
    p.key_word = vpi << 16 | vci;
    p.key_half = static_cast<ZV_U16>(ZVI_AtmDeviceKey(d, 1));
    const ZVI_hash_entry key = ZVI_HashAtmKey(&p);
    uintptr_t at = 0;
    const ZV_status s = ZVI_HashPlaceInsert(&place, &key, ZVI_HASH_MODE_SEARCH, &at);
    return at ? static_cast<long>(s >> 16) : -1;
}

/* The Ethernet ports' lookup group (port group 10) publishes its tables in
   its own TA group, the Ethernet ports' thread-arbiter base 16 in groups of
   four (4): its RCPT slot is 32 x 4 + 3, and the channels of ports 20-35
   address base 16. */
TEST_F(AtmG999Test, TheEthernetGroupHasItsOwnTaGroup)
{
    ASSERT_TRUE(ready_g999());
    const ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(0);
    ASSERT_NE(nullptr, ta);
    EXPECT_EQ(atm()->rcpt.bus, ZVI_TaResBGet(ta, 32 * 4 + 3) & ~7u);
    ZV_U32 base = 0;
    ASSERT_EQ(ZV_OK, ZVI_AtmPortTaBaseGet(0, 20, &base));
    EXPECT_EQ(16u, base);
}

/* A receive AAL5 channel on the stream: a hash entry of the Ethernet ports'
   group keyed by the stream's class index (the TDM device's same pair is
   another key), the stream's RSPT entry an ATM one; enable and disable
   rewrite the entry, delete takes it out. */
TEST_F(AtmG999Test, ReceiveChannelLooksUpInTheStreamsHashEntry)
{
    ASSERT_TRUE(ready_g999());
    const ZV_handle rx = create_on(stream_, 0, ZV_CHANNEL_AAL5, &aal5(3, 40));
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    const ZVI_atm_device *d = ZVI_AtmG999Device(0, stream_, 0);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(ZV_U32{ZVI_ATM_LOOKUP_ENET}, d->lookup_group);
    EXPECT_EQ(zvi::handle_index(stream_), ZVI_AtmDeviceKey(d, 1));
    EXPECT_EQ(stream_, ctx(rx).device);
    EXPECT_EQ(-1, g999_entry(d, 3, 40)) << "parked until the enable";
    EXPECT_FALSE(ZV_ERROR_P(create(0, ZV_CHANNEL_AAL5, &aal5(3, 40)))) << "the TDM device's own key";

    const ZV_U32 phy = ZVI_DeviceRecordGet(stream_)->phy;
    ASSERT_LT(phy, 4u);
    const uintptr_t e = reinterpret_cast<uintptr_t>(&rspt_[2 * phy]);
    EXPECT_EQ(0x00A00001u, zvl_be_load32(e)) << "an ATM stream's RSPT word";
    EXPECT_EQ(2u, zvl_be_load8(e + 5)) << "its stream type";

    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(rx));
    EXPECT_EQ(0u, ZVI_AtmChannelIsDisabled(rx, nullptr, nullptr, nullptr));
    EXPECT_EQ(static_cast<long>(zvi::handle_index(rx)), g999_entry(d, 3, 40));
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(rx));
    EXPECT_EQ(-1, g999_entry(d, 3, 40)) << "parked again";
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(rx));
    EXPECT_EQ(static_cast<long>(zvi::handle_index(rx)), g999_entry(d, 3, 40));
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(rx));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx));
    /* A new channel of the pair finds the entry gone and takes its own. */
    const ZV_handle next = create_on(stream_, 0, ZV_CHANNEL_AAL5, &aal5(3, 40));
    ASSERT_FALSE(ZV_ERROR_P(next)) << std::hex << next;
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(next));
    EXPECT_EQ(static_cast<long>(zvi::handle_index(next)), g999_entry(d, 3, 40));
}

/* A transmit AAL5 channel on the stream's L2 group: a FIFO of the group
   with the FMU shaping kept in the context, the TCPT without a ring; its
   FIFO follows enable and disable; a delete waits for the disable and gives
   the FIFO and the group's count back. */
TEST_F(AtmG999Test, TransmitChannelQueuesInItsL2GroupsFifo)
{
    ASSERT_TRUE(ready_g999());
    ZV_fmu_shaping_wfq weight{300};
    ZV_ch_aal5 &c = fmu_tx(ZV_FMU_SHAPING_WFQ, &weight, 2);
    c.iw_mode = 0;
    const ZV_handle tx = create_on(l2_, 1, ZV_CHANNEL_AAL5, &c);
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    const ZVI_atm_channel &x = ctx(tx);
    EXPECT_EQ(stream_, x.device);
    EXPECT_EQ(l2_, x.fmu_group);
    EXPECT_EQ(ZV_U32{ZV_FMU_SHAPING_WFQ}, x.protocol_word & ZVI_ATM_PW_SHAPING);
    EXPECT_EQ(ZVI_ATM_PW_OVER_GROUP | ZVI_ATM_PW_FMU_MODE, x.protocol_word & (ZVI_ATM_PW_OVER_GROUP | ZVI_ATM_PW_FMU_MODE))
        << "over a group, in hardware mode";
    ZV_U32 kept = 0;
    std::memcpy(&kept, x.fmu_shaping, sizeof kept);
    EXPECT_EQ(300u, kept);
    EXPECT_EQ(ZVI_ATM_NO_OAM_ENTRY, x.oam_tx_entry);
    EXPECT_EQ(nullptr, x.ctd_list) << "no CTD: the FMU shapes it";
    const ZV_U32 fifo = ZVI_HwChannelFifoNumGet(tx);
    ASSERT_NE(ZVI_FMU_NO_L3, fifo);
    EXPECT_EQ(1u, group_channels(l2_));
    EXPECT_EQ(0u, zvl_be_load32(tcpt(tx) + 16)) << "no ring";
    EXPECT_NE(0u, ZVI_ChannelIsFastByHandle(tx));

    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(tx));
    EXPECT_EQ(0u, ZVI_AtmChannelIsDisabled(tx, nullptr, nullptr, nullptr));
    EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ZV_ChannelDelete(tx));
    EXPECT_EQ(fifo, ZVI_HwChannelFifoNumGet(tx));
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(tx));
    EXPECT_EQ(1u, ZVI_AtmChannelIsDisabled(tx, nullptr, nullptr, nullptr));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(tx));
    EXPECT_EQ(0u, group_channels(l2_));
    /* The FIFO is free again: the next channel of the group takes it. */
    const ZV_handle again = create_on(l2_, 1, ZV_CHANNEL_AAL5, &fmu_tx(ZV_FMU_SHAPING_WFQ, &weight, 2));
    ASSERT_FALSE(ZV_ERROR_P(again)) << std::hex << again;
    EXPECT_EQ(fifo, ZVI_HwChannelFifoNumGet(again));
}

/* Refusals on a G.999 stream, each before anything stays taken: the
   contexts, the group's channel count and the stream's hash. */
TEST_F(AtmG999Test, RefusedChannelsTakeNothing)
{
    ASSERT_TRUE(ready_g999());
    ZV_g999_stream plain{};
    plain.stream_id = 10;
    const ZV_handle ethernet = ZV_G999StreamCreate(main_, 1, &plain);
    ASSERT_FALSE(ZV_ERROR_P(ethernet)) << std::hex << ethernet;
    ZV_fmu_shaping_wfq weight{300};
    ZV_ch_aal5 &timed = aal5(3, 41);
    timed.ras_timestamp = 1;
    ZV_ch_aal5 &no_record = fmu_tx(ZV_FMU_SHAPING_WFQ, nullptr, 1);
    ZV_ch_aal5 &default_rx = aal5(0, 0);
    default_rx.vpi = 0x8000; /* the default channel's mark: a transmit channel only */
    ZV_ch_aal0 &cells = aal0(3, 42);
    cells.iw_mode = 0;
    cells.shaping_type = ZV_FMU_SHAPING_WFQ;
    cells.shaping = &weight;
    struct Case {
        const char *what;
        ZV_handle target;
        ZV_U16 direction, type;
        void *config;
        ZV_U32 code;
    } cases[] = {
        {"a transmit channel without a shaping group", stream_, 1, ZV_CHANNEL_AAL5,
         &fmu_tx(ZV_FMU_SHAPING_WFQ, &weight, 1), ZV_ERR_HANDLE},
        {"a stream that carries no ATM", ethernet, 0, ZV_CHANNEL_AAL5, &aal5(3, 43), ZV_ERR_DEVICE},
        {"a receive channel timing its reassembly", stream_, 0, ZV_CHANNEL_AAL5, &timed,
         ZV_ERR_ATM_FMU_NOT_SUPPORTED},
        {"a receive default channel", stream_, 0, ZV_CHANNEL_AAL5, &default_rx, ZV_ERR_CONFIG},
        {"cells sent from a host queue", l2_, 1, ZV_CHANNEL_AAL0, &cells, ZV_ERR_CONFIG},
        {"a weighted FIFO without its weight", l2_, 1, ZV_CHANNEL_AAL5, &no_record, ZV_ERR_ZDRV},
    };
    const ZVI_atm_device *d = ZVI_AtmG999Device(0, stream_, 1);
    ASSERT_NE(nullptr, d);
    const std::vector<ZV_U32> before = g999_free_records();
    for (const Case &c : cases) {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(c.code), create_on(c.target, c.direction, c.type, c.config)) << c.what;
        EXPECT_EQ(0u, group_channels(l2_)) << c.what;
        EXPECT_EQ(-1, g999_entry(d, 3, 41)) << c.what;
        EXPECT_EQ(before, g999_free_records()) << c.what;
    }
}

/* A G.999 channel's transmit side is the FMU's: modify and move refuse it. */
TEST_F(AtmG999Test, ModifyAndMoveRefuseAG999Channel)
{
    ASSERT_TRUE(ready_g999());
    ZV_fmu_shaping_wfq weight{300};
    const ZV_handle tx = create_on(l2_, 1, ZV_CHANNEL_AAL5, &fmu_tx(ZV_FMU_SHAPING_WFQ, &weight, 3));
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    ZV_ch_aal5 change = aal5(0, 100);
    EXPECT_EQ(err(ZV_ERR_CHANNEL_NOT_ALLOWED), ZV_ChannelModify(tx, 0x40000000u, &change));
    EXPECT_EQ(err(ZV_ERR_CHANNEL_NOT_ALLOWED), ZV_ChannelMove(device_handle(), tx));
}

} // namespace
