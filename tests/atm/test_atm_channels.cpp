// ATM channels through the public channel calls: creation with its protocol
// table and parameter entries, the receive lookup and the transmit CTDs, the
// give-back of a failed create, enable, disable, delete and statistics.
#include <array>
#include <cstring>

#include "atm/atm_channel_fixture.h"
#include "core/memory/zvi_memory.h"
#include "iw/core/zvi_iw_rx_binding.h"
#include "support/error_capture.h"

namespace {

using cpt = zvi::atm_cpt::Mode;

ZV_U16 mode_half(uintptr_t entry) { return static_cast<ZV_U16>(zvl_be_load16(entry + 24)); }

/* What a failed create must leave exactly as it found it. */
struct Snapshot {
    std::vector<ZV_U32> free_ctds;
    std::vector<ZV_U32> free_records; /* per direction and group: records on its free list */
    std::array<ZV_U32, 2 * 8 * 4> entries{}; /* RCPT and TCPT entries 0-3 */

    static Snapshot take()
    {
        Snapshot s;
        for (const ZVI_atm_desc_node *n = zvi::find<zvi::slot::Atm>(0)->ctd[ZVI_ATM_CTD_32].head; n; n = n->next)
            s.free_ctds.push_back(n->offset);
        const zvi::ChipContext c = zvi::ChipContext::of(0);
        const ZVI_channel_block *blocks[2] = {c.find<zvi::slot::RxChannels>(), c.find<zvi::slot::TxChannels>()};
        for (const ZVI_channel_block *b : blocks)
            for (const ZVI_channel_group &g : b->group) {
                ZV_U32 n = 0;
                for (ZV_U32 k = g.head; k != g.tail && n <= g.limit; k = b->slots[g.base + k].record.link)
                    n++;
                s.free_records.push_back(n);
            }
        const ZVI_atm_record *a = zvi::find<zvi::slot::Atm>(0);
        for (ZV_U32 k = 0; k < 32; k++)
            s.entries[k] = zvl_be_load32(a->rcpt.host + 4u * k);
        for (ZV_U32 k = 0; k < 32; k++)
            s.entries[32 + k] = zvl_be_load32(a->tcpt.host + 4u * k);
        return s;
    }
    bool operator==(const Snapshot &) const = default;
};

TEST_F(AtmChannelTest, CreateRefusesInTheProtocolTablesOrder)
{
    ASSERT_TRUE(ready());
    const ZV_handle iw_node = zvi::handle_make(ZVI_HANDLE_QNODE, ZVI_QNODE_KIND_IW, 0, 0);
    ZV_ch_aal5 &a5 = aal5(0, 40);
    ZV_ch_aal0 &a0 = aal0(0, 40);
    struct Case {
        const char *what;
        ZV_U16 direction, type;
        void *config;
        ZV_handle qnode;
        ZV_U32 code;
    } cases[] = {
        {"protocol 15 with its feature: no creator", 0, 15, &a5, 0, ZV_ERR_PROTOCOL},
        {"protocol 20: no such protocol", 0, 20, &a5, 0, ZV_ERR_PROTOCOL},
        {"no configuration", 0, ZV_CHANNEL_AAL5, nullptr, 0, ZV_ERR_CONFIG},
        {"an interworking queue node for a receive channel", 0, ZV_CHANNEL_AAL5, &a5, iw_node, ZV_ERR_QNODE},
        {"an AAL0 group channel that transmits", 1, ZVI_ATM_PROTO_AAL0_GROUP, &a0, 0, ZV_ERR_AAL0_GROUP_FOR_RX_ONLY},
        {"an interworking AAL0 transmit channel on a host queue node", 1, ZV_CHANNEL_AAL0, &aal0(0, 41), 0,
         ZV_ERR_QNODE},
    };
    aal0_.back().iw_mode = 1;
    const Snapshot before = Snapshot::take();
    for (const Case &c : cases) {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(c.code), ZV_ChannelCreate(1, device_handle(), c.qnode ? c.qnode : qnode_, c.direction, c.type,
                                                c.config))
            << c.what;
        EXPECT_TRUE(before == Snapshot::take()) << c.what << ": something of the failed create stays";
    }
    feature(ZVI_ATM_FEATURE_CELL_SWITCH, false);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_DPS_FEATURE_UNAVAILABLE), create(0, 15, &a5)) << "the feature is checked first";
}

TEST_F(AtmChannelTest, TheOamVcisAreForAal0Only)
{
    ASSERT_TRUE(ready());
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_PROTOCOL_INCOMPATIBLE_WITH_VCI), create(0, ZV_CHANNEL_AAL5, &aal5(0, 3)));
    EXPECT_FALSE(ZV_ERROR_P(create(0, ZV_CHANNEL_AAL0, &aal0(0, 3))));
    EXPECT_FALSE(ZV_ERROR_P(create(0, ZV_CHANNEL_AAL0, &aal0(0, 4))));
}

TEST_F(AtmChannelTest, Aal5ReceiveEntry)
{
    ASSERT_TRUE(ready());
    atm()->modes |= ZVI_ATM_MODE_RX_TIMESTAMP;
    struct Case {
        const char *what;
        ZV_U16 vci;
        ZV_U8 stats, timestamp, interrupt;
        ZV_U32 control, half, option;
    } cases[] = {
        {"plain", 40, 0, 0, 0, 0x80000000u | 3u << 2 | 1u, 0x0590, 1507},
        {"reassembly time-stamps", 41, 0, 1, 0, 0x80100000u | 3u << 2 | 1u, 0x0590, 0x20000 + 1507},
        {"statistics mode 2", 42, 2, 0, 1, 0x80000000u | 3u << 2 | 1u, 0x0590 | 0x40 | 16, 1507},
        {"statistics mode 3 counts bytes", 43, 3, 0, 0, 0x80000040u | 3u << 2 | 1u, 0x0590 | 8, 1507},
    };
    for (const Case &c : cases) {
        ZV_ch_aal5 &cfg = aal5(0, c.vci);
        cfg.stats_mode = c.stats, cfg.ras_timestamp = c.timestamp, cfg.interrupt_mode = c.interrupt;
        const ZV_handle ch = create(0, ZV_CHANNEL_AAL5, &cfg);
        ASSERT_FALSE(ZV_ERROR_P(ch)) << c.what << std::hex << ch;
        const uintptr_t e = rcpt(ch);
        EXPECT_EQ(0xFFFFFFFFu, zvl_be_load32(e)) << c.what;
        EXPECT_EQ(c.control, zvl_be_load32(e + 8)) << c.what;
        EXPECT_NE(0u, zvl_be_load32(e + 16)) << c.what << ": the ring";
        EXPECT_EQ(c.half, mode_half(e)) << c.what;
        EXPECT_EQ(1507u, zvl_be_load16(e + 28)) << c.what;
        EXPECT_EQ(1968u, zvl_be_load16(e + 30)) << c.what << ": 2000-byte buffers in whole cells";
        EXPECT_EQ(1968u, zvl_be_load16(atm()->l2iwt.host + 16u * zvi::handle_index(ch) + 8))
            << c.what << ": the L2IWT entry's buffer size";
        EXPECT_EQ(c.option, ctx(ch).aal_option) << c.what;
        EXPECT_EQ(0x77u, zvi::ChipContext::of(0).find<zvi::slot::RxChannels>()->slots[zvi::handle_index(ch)].tag);
    }
}

TEST_F(AtmChannelTest, Aal5RefusedConfigurations)
{
    ASSERT_TRUE(ready());
    zdrv_test::ErrorCapture errors;
    ZV_ch_aal5 &def = aal5(ZV_ATM_VPI_DEFAULT, 0);
    EXPECT_EQ(err(ZV_ERR_CONFIG), create(0, ZV_CHANNEL_AAL5, &def)) << "the default channel of a plain device";
    EXPECT_EQ(0u, def.vpi) << "the bit is the caller's no more";
    ZV_ch_aal5 &big = aal5(0, 40);
    big.max_sdu = 65529;
    EXPECT_EQ(err(ZV_ERR_CONFIG), create(0, ZV_CHANNEL_AAL5, &big)) << "SDU + 7 would wrap";
    ZV_ch_aal5 &stats = aal5(0, 40);
    stats.stats_mode = 4;
    EXPECT_EQ(err(ZV_ERR_INVALID_STAT_MODE), create(0, ZV_CHANNEL_AAL5, &stats));
    ZV_ch_aal5 &irq = aal5(0, 40);
    irq.interrupt_mode = 2;
    EXPECT_EQ(err(ZV_ERR_INTPERIOD_NOT_ALLOWED), create(0, ZV_CHANNEL_AAL5, &irq));
    atm()->modes &= ~ZVI_ATM_MODE_RX_STATS;
    ZV_ch_aal5 &off = aal5(0, 40);
    off.stats_mode = 1;
    EXPECT_EQ(err(ZV_ERR_ATM_STAT_DISABLE), create(0, ZV_CHANNEL_AAL5, &off));
}

TEST_F(AtmChannelTest, BuffersSmallerThanACellAreRefused)
{
    Setup s;
    s.buffer_size = 40;
    ASSERT_TRUE(ready(s));
    const Snapshot before = Snapshot::take();
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_BUFFER_SIZE_LESS_THAN_48), create(0, ZV_CHANNEL_AAL5, &aal5(0, 40)));
    EXPECT_TRUE(before == Snapshot::take());
}

TEST_F(AtmChannelTest, Aal5TransmitEntryAndItsCtd)
{
    ASSERT_TRUE(ready());
    ZV_ch_aal5 &cfg = aal5(1, 45);
    cfg.tx_option = 2;
    const auto free_before = free_ctds();
    const ZV_handle ch = create(1, ZV_CHANNEL_AAL5, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    const uintptr_t e = tcpt(ch);
    EXPECT_EQ((1u << 16 | 45u) << 4, zvl_be_load32(e + 28)) << "the cell header";
    EXPECT_EQ(0x0500u, mode_half(e));
    EXPECT_EQ(2u << 20 | 3u << 2 | 1u, zvl_be_load32(e + 8)) << "option, buffer bus 3, ring bus 1";
    EXPECT_NE(0u, zvl_be_load32(e + 16)) << "the transmit ring";
    EXPECT_EQ(2u << 16, ctx(ch).aal_option);
    ASSERT_EQ(std::vector<ZV_U32>{free_before.front()}, ctds(ch)) << "the head of the free list";
    EXPECT_EQ(zvi::handle_index(ch), zvi::atm_ctd::Value::value.load(ctd_host(ctds(ch)[0])));
    EXPECT_EQ(0u, zvi::atm_ctd::Queue::active.load(ctd_host(ctds(ch)[0]))) << "not handed over before the enable";
    const ZV_U32 state = zvi::ChipContext::of(0).find<zvi::slot::TxChannel>(zvi::handle_index(ch))->state;
    EXPECT_EQ(kPort, (state >> 8) & 0xFFFFu) << "the port id the host commands find their base by";
}

TEST_F(AtmChannelTest, Aal0TransmitEntries)
{
    ASSERT_TRUE(ready());
    struct Case {
        const char *what;
        ZV_U32 vci;
        ZV_U8 interrupt, stats;
        ZV_U32 header;
        ZV_U16 half;
    } cases[] = {
        {"a VC", 45, 0, 0, (2u << 16 | 45u) << 4, 0},
        {"a VP: all its VCIs", ZV_ATM_VCI_VP_LEVEL, 1, 1, 2u << 20, 0x40 | 0x8},
    };
    for (const Case &c : cases) {
        ZV_ch_aal0 &cfg = aal0(2, c.vci);
        cfg.interrupt = c.interrupt, cfg.stats_mode = c.stats, cfg.tx_option = 1;
        const ZV_handle ch = create(1, ZV_CHANNEL_AAL0, &cfg);
        ASSERT_FALSE(ZV_ERROR_P(ch)) << c.what << std::hex << ch;
        const uintptr_t e = tcpt(ch);
        EXPECT_NE(0u, zvl_be_load32(e)) << c.what << ": the transmit ring";
        EXPECT_EQ(0x800000u | 3u << 2 | 1u, zvl_be_load32(e + 8)) << c.what;
        EXPECT_EQ(c.half, mode_half(e)) << c.what;
        EXPECT_EQ(c.header, zvl_be_load32(e + 28)) << c.what;
        EXPECT_EQ(1u, ctx(ch).aal_option) << c.what << ": the transmit option";
    }
}

TEST_F(AtmChannelTest, UbrPlusAndHighSpeedCtds)
{
    Setup s;
    s.extra_ctds = 8;
    ASSERT_TRUE(ready(s));
    shaped_wheels();
    ZV_atm_shaping_ubr_plus ubr{};
    ubr.mcr = 1000, ubr.pcr = 4000, ubr.cdvt = 100, ubr.pcr_calendar_selector = 0;
    ubr.mcr_polling_rate = ubr.pcr_polling_rate = 1000;
    ZV_ch_aal5 &u = aal5(0, 40);
    u.shaping_type = ZV_ATM_SHAPING_UBR_PLUS, u.shaping = &ubr;
    const auto free_before = free_ctds();
    const ZV_handle ch = create(1, ZV_CHANNEL_AAL5, &u);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    EXPECT_EQ((std::vector<ZV_U32>{free_before[1], free_before[0]}), ctds(ch)) << "the PCR component ahead";
    EXPECT_EQ(2u, ctx(ch).ctd_count);

    ZV_atm_shaping_hi_speed hs{};
    hs.total_rate = 20000, hs.polling_rate = 0, hs.components = 3;
    ZV_ch_aal5 &h = aal5(0, 41);
    h.shaping_type = ZV_ATM_SHAPING_HI_SPEED, h.shaping = &hs;
    const auto free_mid = free_ctds();
    const ZV_handle fast = create(1, ZV_CHANNEL_AAL5, &h);
    ASSERT_FALSE(ZV_ERROR_P(fast)) << std::hex << fast;
    EXPECT_EQ((std::vector<ZV_U32>{free_mid[0], free_mid[1], free_mid[2]}), ctds(fast)) << "in list order";

    /* Delete returns both of the UBR+ channel's; the next create takes the last returned. */
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
    const auto after = free_ctds();
    EXPECT_EQ(free_before[0], after[0]);
    EXPECT_EQ(free_before[1], after[1]);
    const ZV_handle next = create(1, ZV_CHANNEL_AAL5, &aal5(0, 42));
    ASSERT_FALSE(ZV_ERROR_P(next));
    EXPECT_EQ(std::vector<ZV_U32>{free_before[0]}, ctds(next));
}

TEST_F(AtmChannelTest, FailedTransmitCreatesGiveEverythingBack)
{
    ASSERT_TRUE(ready());
    shaped_wheels();
    zdrv_test::ErrorCapture errors;
    ZV_ch_aal5 &none = aal5(0, 40);
    none.shaping_type = ZV_ATM_SHAPING_CBR, none.shaping = nullptr;
    Snapshot before = Snapshot::take();
    EXPECT_EQ(err(ZV_ERR_BAD_SHAPING_PARAMS), create(1, ZV_CHANNEL_AAL5, &none));
    EXPECT_TRUE(before == Snapshot::take());
    ZV_ch_aal5 &fast = aal5(0, 40);
    fast.shaping_type = ZV_ATM_SHAPING_HI_SPEED, fast.shaping = nullptr;
    EXPECT_EQ(err(ZV_ERR_BAD_SHAPING_PARAMS), create(1, ZV_CHANNEL_AAL5, &fast)) << "high speed names its components";
    EXPECT_TRUE(before == Snapshot::take());

    /* A pool with one CTD left: a UBR+ channel fails at its second. */
    ZVI_atm_desc_list &pool = atm()->ctd[ZVI_ATM_CTD_32];
    std::vector<ZVI_atm_desc_node *> taken;
    while (pool.head && pool.head->next)
        taken.push_back(ZVI_AtmDescPop(&pool));
    ZV_atm_shaping_ubr_plus ubr{};
    ubr.mcr = 1000, ubr.pcr = 4000, ubr.cdvt = 100;
    ubr.mcr_polling_rate = ubr.pcr_polling_rate = 1000;
    ZV_ch_aal5 &u = aal5(0, 60);
    u.shaping_type = ZV_ATM_SHAPING_UBR_PLUS, u.shaping = &ubr;
    before = Snapshot::take();
    EXPECT_EQ(err(ZV_ERR_CTD), create(1, ZV_CHANNEL_AAL5, &u));
    EXPECT_TRUE(before == Snapshot::take()) << "the first CTD, the ring and the record go back";
    const ZV_handle plain = create(1, ZV_CHANNEL_AAL5, &aal5(0, 61));
    EXPECT_FALSE(ZV_ERROR_P(plain)) << "one CTD is enough for a plain channel";
    while (!taken.empty()) {
        ZVI_AtmDescPush(&pool, taken.back());
        taken.pop_back();
    }
}

TEST_F(AtmChannelTest, Aal0ReceiveEntriesAndTheirDisabledState)
{
    ASSERT_TRUE(ready());
    zdrv_test::ErrorCapture errors;
    ZV_ch_aal5 pdu = aal5(0, 40);
    pdu.iw_mode = 1, pdu.max_sdu = 1536;
    const ZV_handle p = create(0, ZVI_ATM_PROTO_AAL0_PDU, &pdu);
    ASSERT_FALSE(ZV_ERROR_P(p)) << std::hex << p;
    EXPECT_EQ(ZV_U32{ZV_CHANNEL_AAL0}, zvi::handle_subtype(p)) << "made as an AAL0 channel";
    EXPECT_EQ(32u, zvl_be_load8(rcpt(p) + 6)) << "1536 bytes in cells";
    EXPECT_EQ(ZVI_AAL0_OPTION_PDU, ctx(p).aal_option & ZVI_AAL0_OPTION_PDU);
    EXPECT_EQ(0xDu, cpt::code.load(rcpt(p))) << "a fresh RCPT reads disabled";
    pdu.max_sdu = 1500, pdu.vci = 41;
    EXPECT_EQ(err(ZV_ERR_PWE3_AAL5_PDU_MAX_SDU_NOT_ALIGNED_48), create(0, ZVI_ATM_PROTO_AAL0_PDU, &pdu));
    pdu.max_sdu = 1536, pdu.iw_mode = 0;
    EXPECT_EQ(err(ZV_ERR_NOT_IW_CHANNEL), create(0, ZVI_ATM_PROTO_AAL0_PDU, &pdu));

    struct Case {
        const char *what;
        ZV_U8 iw;
        ZV_U16 cells;
        ZV_U8 single, timeout;
        ZV_U32 code;
    } cases[] = {
        {"255 cells", 1, 255, 0, 0, ZV_OK},
        {"256 cells", 1, 256, 0, 0, ZV_ERR_NUM_OF_CELLS_TOO_MUCH},
        {"single cell with two cells", 1, 2, 1, 0, ZV_ERR_NUM_OF_CELLS_NEQ_ONE},
        {"single cell with a time-out", 1, 1, 1, 1, ZV_ERR_RAS_TIMEOUT},
        {"host single cell", 0, 1, 0, 0, ZV_OK},
    };
    ZV_U16 vci = 50;
    for (const Case &c : cases) {
        ZV_ch_aal0 &cfg = aal0(0, vci++);
        cfg.iw_mode = c.iw, cfg.cells_per_buffer = c.cells, cfg.single_cell = c.single, cfg.ras_timeout_enable = c.timeout;
        const Snapshot before = Snapshot::take();
        const ZV_handle h = create(0, ZV_CHANNEL_AAL0, &cfg);
        if (c.code == ZV_OK) {
            ASSERT_FALSE(ZV_ERROR_P(h)) << c.what << std::hex << h;
            EXPECT_EQ(c.cells & 0xFFu, zvl_be_load8(rcpt(h) + 6)) << c.what;
        } else {
            EXPECT_EQ(err(c.code), h) << c.what;
            EXPECT_TRUE(before == Snapshot::take()) << c.what;
        }
    }
}

TEST_F(AtmChannelTest, Aal0DeleteWaitsForTheFirmwaresDisable)
{
    ASSERT_TRUE(ready());
    const ZV_handle ch = create(0, ZV_CHANNEL_AAL0, &aal0(0, 40));
    ASSERT_FALSE(ZV_ERROR_P(ch));
    const ZV_handle fresh = create(0, ZV_CHANNEL_AAL0, &aal0(0, 41));
    ASSERT_FALSE(ZV_ERROR_P(fresh));
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(fresh)) << "never enabled";
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(ch));
    EXPECT_EQ(0u, cpt::code.load(rcpt(ch)));
    firmware().rx_disable().answer_after(100000); /* microseconds: longer than the delete's settling wait */
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(ch));
    const ZVI_host_cmd_record *hc = zvi::find<zvi::slot::HostCmd>(0);
    ASSERT_NE(nullptr, hc);
    ASSERT_FALSE(tgu().host_commands().empty());
    EXPECT_EQ(0x40000000u | zvi::handle_index(ch), tgu().host_commands().back().command & 0x4007FFFFu)
        << "the firmware is told to stop";
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED_BY_DPS), ZV_ChannelDelete(ch)) << "before the firmware marked it";
    }
    chip.advance_us(100000);
    EXPECT_EQ(0xDu, cpt::code.load(rcpt(ch))) << "the firmware's mark";
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(ch));
    EXPECT_EQ(nullptr, ctx(ch).ring.rx);
}

TEST_F(AtmChannelTest, ReceiveEnableAndDisable)
{
    ASSERT_TRUE(ready());
    zdrv_test::ErrorCapture errors;
    ZV_ch_aal0 &iw = aal0(0, 40);
    iw.iw_mode = 1;
    const ZV_handle unbound = create(0, ZV_CHANNEL_AAL0, &iw);
    ASSERT_FALSE(ZV_ERROR_P(unbound));
    EXPECT_EQ(err(ZV_ERR_IW_CHANNEL_NOT_BOUND), ZV_ChannelEnable(unbound));

    const ZV_handle rx = create(0, ZV_CHANNEL_AAL5, &aal5(0, 41));
    ASSERT_FALSE(ZV_ERROR_P(rx));
    EXPECT_EQ(1u, ZVI_AtmChannelIsDisabled(rx, nullptr, nullptr, nullptr));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(rx));
    EXPECT_EQ(0u, ZVI_AtmChannelIsDisabled(rx, nullptr, nullptr, nullptr));
    EXPECT_EQ(err(ZV_ERR_CH_ALREADY_CREATED), create(0, ZV_CHANNEL_AAL5, &aal5(0, 41)))
        << "the lookup entry carries the channel";
    const auto commands = tgu().host_commands().size();
    EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ZVI_AtmIssueBruteForceChannelDisable(rx, nullptr))
        << "an enabled receive channel is not forced off";
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(rx));
    EXPECT_EQ(ZV_OK, ZVI_AtmIssueBruteForceChannelDisable(rx, nullptr)) << "already off";
    EXPECT_EQ(commands, tgu().host_commands().size()) << "no command for either";
    EXPECT_NE(0u, ctx(rx).disable_time);

    /* A disabled device takes no receive enable. */
    ASSERT_EQ(ZV_OK, ZV_DeviceDisable(device_handle(), 2));
    EXPECT_EQ(err(ZV_ERR_DEVICE_NOT_ENABLED), ZV_ChannelEnable(rx));
    EXPECT_EQ(1u, ZVI_AtmChannelIsDisabled(rx, nullptr, nullptr, nullptr)) << "left disabled";
}

TEST_F(AtmChannelTest, PolicerValueOfAReceiveChannelsLookupEntry)
{
    ASSERT_TRUE(ready());
    const ZV_handle rx = create(0, ZV_CHANNEL_AAL5, &aal5(0, 40));
    const ZV_handle tx = create(1, ZV_CHANNEL_AAL5, &aal5(0, 40));
    ASSERT_FALSE(ZV_ERROR_P(rx) || ZV_ERROR_P(tx));
    EXPECT_EQ(ZV_OK, ZVI_AtmLookupEntryUpdate(rx, 0x12)) << "disabled: the entry keeps no channel";
    EXPECT_EQ(0x12u, ctx(rx).policer);
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(rx));
    EXPECT_EQ(ZV_OK, ZVI_AtmLookupEntryUpdate(rx, 0x13));
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_CH_ALREADY_CREATED), create(0, ZV_CHANNEL_AAL5, &aal5(0, 40)))
        << "the update kept the channel in its entry";
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZVI_AtmLookupEntryUpdate(tx, 0x12)) << "a transmit channel has no entry";
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(rx));
    EXPECT_EQ(0x13u, ctx(rx).policer) << "the disable keeps the policer in the entry";
}

TEST_F(AtmChannelTest, TransmitEnableHandsEveryCtdOver)
{
    Setup s;
    s.extra_ctds = 4;
    ASSERT_TRUE(ready(s));
    shaped_wheels();
    ZV_atm_shaping_ubr_plus ubr{};
    ubr.mcr = 1000, ubr.pcr = 4000, ubr.cdvt = 100;
    ubr.mcr_polling_rate = ubr.pcr_polling_rate = 1000;
    ZV_ch_aal5 &u = aal5(0, 40);
    u.shaping_type = ZV_ATM_SHAPING_UBR_PLUS, u.shaping = &ubr;
    const ZV_handle ch = create(1, ZV_CHANNEL_AAL5, &u);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    const auto list = ctds(ch);
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(ch));
    std::vector<ZV_U32> data;
    for (const auto &c : tgu().host_commands())
        if ((c.command >> 24 & 0x7F) == 0x28)
            data.push_back(c.data);
    EXPECT_EQ(list, data) << "one enable per CTD, in list order";
    ZV_U32 first = 0xFFFFFFFFu, second = 0xFFFFFFFFu;
    EXPECT_EQ(0u, ZVI_AtmChannelIsDisabled(ch, nullptr, &first, &second));
    EXPECT_EQ(list[0], first);
    EXPECT_EQ(list[1], second);

    for (ZV_U32 offset : list)
        EXPECT_EQ(1u, firmware().running().count(offset)) << "the scheduler runs it";

    /* Without the disable command the CTDs get their disable requests. */
    firmware().ctd_stop().answer_after(3);
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(ch));
    for (ZV_U32 offset : list)
        EXPECT_EQ(1u, zvi::atm_ctd::Rate::disable_request.load(ctd_host(offset)));
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED_BY_DPS), ZV_ChannelEnable(ch)) << "the firmware has not acted yet";
    }
    chip.advance_us(20); /* the firmware lets the CTDs go, one request after the other */
    for (ZV_U32 offset : list)
        EXPECT_EQ(0u, zvi::atm_ctd::Rate::disable_request.load(ctd_host(offset)));
    EXPECT_TRUE(firmware().running().empty());
    EXPECT_EQ(1u, ZVI_AtmChannelIsDisabled(ch, nullptr, nullptr, nullptr));
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(ch));
}

TEST_F(AtmChannelTest, DescriptorChainsGoBackAndACycleEndsTheWalk)
{
    ASSERT_TRUE(ready());
    const uintptr_t block = ZVI_host_malloc(0, ZVI_VBUS_FBP, 64, 16);
    ASSERT_NE(0u, block);
    const uintptr_t base = ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_VBUS_FBP);
    const ZV_U32 first = static_cast<ZV_U32>(block - base);
    using namespace zvi::fbp;
    for (ZV_U32 k = 0; k < 3; k++) {
        Link::store(block + 16 * k, k < 2 ? first + 16 * (k + 1) : 0);
        Info::store(block + 16 * k, Info::pack(Info::busy(1), Info::fifo(3), Info::last(k == 1 || k == 2)));
    }
    ZV_U32 frames = 0;
    ASSERT_EQ(ZV_OK, ZVI_AtmDescriptorChainFree(0, first, 1, 0, &frames));
    EXPECT_EQ(2u, frames);
    for (ZV_U32 k = 0; k < 3; k++)
        EXPECT_EQ(0u, Info::busy.load(block + 16 * k)) << k;

    /* A cycle: refused before a descriptor is touched. */
    Link::store(block + 32, first);
    for (ZV_U32 k = 0; k < 3; k++)
        Info::busy.update(block + 16 * k, 1);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_AtmDescriptorChainFree(0, first, 1, 0, &frames));
    for (ZV_U32 k = 0; k < 3; k++)
        EXPECT_EQ(1u, Info::busy.load(block + 16 * k)) << k;
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_AtmDescriptorChainFree(0, 0xFFFFFFF0u, 1, 0, &frames)) << "outside the bus";
}

TEST_F(AtmChannelTest, StatisticsExtendTheChipCounters)
{
    ASSERT_TRUE(ready());
    ZV_ch_aal5 &cfg = aal5(0, 40);
    cfg.stats_mode = 1;
    const ZV_handle rx = create(0, ZV_CHANNEL_AAL5, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(rx));
    const uintptr_t e = atm()->rx_stats.host + zvi::handle_index(rx) * 32u;
    for (ZV_U32 k = 0; k < 8; k++)
        EXPECT_EQ(0u, zvl_be_load32(e + 4 * k)) << "cleared by the create";
    ZV_stats_aal5_rx s{};
    s.rx_frames[1] = 0x0001FFFEu;                  /* 16-bit: then 2 */
    s.clp_frames[1] = 0xFFFFFFF0u;                 /* 32-bit: wraps to 3 */
    s.err_ras_timeout[1] = 0x3FFFFFFFu;            /* 30-bit: 1 */
    zvl_be_store16(e + 0, 2);
    zvl_be_store32(e + 16, 3);
    zvl_be_store16(e + 10, 9);
    zvl_be_store32(e + 24, 5);
    ctx(rx).ras_timeout_word = 0x80000001u;
    ASSERT_EQ(ZV_OK, ZV_ChannelStatistics(rx, &s));
    EXPECT_EQ(0u, s.rx_frames[0]);
    EXPECT_EQ(0x00020002u, s.rx_frames[1]);
    EXPECT_EQ(1u, s.clp_frames[0]);
    EXPECT_EQ(3u, s.clp_frames[1]);
    EXPECT_EQ(0x40000001u, s.err_ras_timeout[1]);
    EXPECT_EQ(0u, s.err_ras_timeout[0]);
    EXPECT_EQ(9u, s.err_maxsdu[1]);
    EXPECT_EQ(0, std::memcmp(s.err_maxsdu, s.err_iw_maxmru, sizeof s.err_maxsdu)) << "one chip counter";
    EXPECT_EQ(5u, s.rx_clp0_cells[1]) << "a channel that counts cells";
    EXPECT_EQ(0u, s.rx_bytes[1]);

    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_STATISTICS), ZV_ChannelStatistics(rx, nullptr));
    EXPECT_EQ(err(ZV_ERR_STATISTICS), ZVI_AtmChannelStatsReset(rx, nullptr));
    EXPECT_EQ(2u, zvl_be_load16(e)) << "a refused reset clears nothing";
    ASSERT_EQ(ZV_OK, ZVI_AtmChannelStatsReset(rx, &s));
    EXPECT_EQ(0u, zvl_be_load16(e));
    EXPECT_EQ(0u, s.clp_frames[1]);
    EXPECT_EQ(0x80000000u, ctx(rx).ras_timeout_word) << "the count cleared, the top bits kept";

    /* OAM channels share entry 0; AAL1 records are zeroed whole. */
    zvl_be_store32(atm()->rx_stats.host, 7);
    ZV_stats_aal0_rx oam{};
    ASSERT_EQ(ZV_OK, ZVI_AtmChannelStatistics(zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, ZVI_ATM_PROTO_OAM, 0, 3), &oam));
    EXPECT_EQ(7u, oam.rx_cells[1]);
    ZV_stats_aal1_rx aal1;
    std::memset(&aal1, 0xA5, sizeof aal1);
    ASSERT_EQ(ZV_OK, ZVI_AtmChannelStatsReset(zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, 1, 0, 2), &aal1));
    const ZV_stats_aal1_rx zero{};
    EXPECT_EQ(0, std::memcmp(&zero, &aal1, sizeof aal1));

    /* Statistics off: a read is refused, a reset changes nothing. */
    atm()->modes &= ~ZVI_ATM_MODE_RX_STATS;
    zvl_be_store16(e, 4);
    EXPECT_EQ(err(ZV_ERR_ATM_STAT_DISABLE), ZV_ChannelStatistics(rx, &s));
    EXPECT_EQ(ZV_OK, ZVI_AtmChannelStatsReset(rx, &s));
    EXPECT_EQ(4u, zvl_be_load16(e));
}

TEST_F(AtmChannelTest, TransmitStatisticsOfAConvertedAndAPlainChannel)
{
    ASSERT_TRUE(ready());
    ZV_ch_aal5 &cfg = aal5(0, 40);
    cfg.stats_mode = 3;
    const ZV_handle tx = create(1, ZV_CHANNEL_AAL5, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(tx));
    const uintptr_t e = atm()->tx_stats.host + zvi::handle_index(tx) * 32u;
    zvl_be_store32(e + 0, 11);
    zvl_be_store32(e + 4, 1500);
    zvl_be_store16(e + 20, 1), zvl_be_store16(e + 22, 2), zvl_be_store16(e + 24, 3);
    ZV_stats_aal5_tx s{};
    ASSERT_EQ(ZV_OK, ZV_ChannelStatistics(tx, &s));
    EXPECT_EQ(11u, s.tx_frames[1]);
    EXPECT_EQ(1500u, s.tx_bytes[1]) << "a byte-counting channel";
    EXPECT_EQ(0u, s.tx_clp0_cells[1]);
    EXPECT_EQ(1u, s.tx_counter_20[1]);
    EXPECT_EQ(3u, s.tx_counter_24[1]);
    /* The reset stops the byte counting around the clear and restores it. */
    const ZV_U32 control = zvl_be_load32(tcpt(tx) + 8);
    ASSERT_EQ(ZV_OK, ZVI_AtmChannelStatsReset(tx, &s));
    EXPECT_EQ(0u, zvl_be_load32(e + 4));
    EXPECT_EQ(control, zvl_be_load32(tcpt(tx) + 8));

    ctx(tx).converted = 1;
    ZV_stats_aal5_tx_converted c{};
    ASSERT_EQ(ZV_OK, ZVI_AtmChannelStatistics(tx, &c));
    EXPECT_EQ(0u, c.aal5.tx_counter_20[1]);
    zvl_be_store16(e + 24, 6);
    ASSERT_EQ(ZV_OK, ZVI_AtmChannelStatistics(tx, &c));
    EXPECT_EQ(6u, c.tx_counter_24[1]) << "the converted layout's last counter";
}

} // namespace

namespace {

/* The interworking binding reaches an ATM receive channel's L2IWT entry through the family. */
TEST_F(AtmChannelTest, TheBindingFindsAReceiveChannelsL2iwtEntry)
{
    ASSERT_TRUE(ready());
    const ZV_handle a5 = create(0, ZV_CHANNEL_AAL5, &aal5(0, 40));
    const ZV_handle a0 = create(0, ZV_CHANNEL_AAL0, &aal0(0, 41));
    ASSERT_FALSE(ZV_ERROR_P(a5) || ZV_ERROR_P(a0));
    struct Case {
        ZV_handle channel;
        uintptr_t entry;
        uintptr_t aux;
    } cases[] = {
        {a5, atm()->l2iwt.host + 16u * zvi::handle_index(a5), rcpt(a5)}, /* aux: its receive parameters */
        {a0, 0, rcpt(a0)}, /* raw cells are bound without an entry: their words go to the receive parameters */
    };
    for (const Case &c : cases) {
        uintptr_t entry = 1, aux = 1;
        ASSERT_EQ(ZV_OK, ZVI_GetL2iwtPtr(c.channel, 0, &entry, &aux)) << std::hex << c.channel;
        EXPECT_EQ(c.entry, entry);
        EXPECT_EQ(c.aux, aux);
    }
}

} // namespace

namespace {

/* Channels on G.999 devices and FMU L2 shaping groups: the checks of the
   device come in their order, before anything is taken. */
TEST_F(AtmChannelTest, G999AndShapingGroupChecksInOrder)
{
    ASSERT_TRUE(ready());
    const ZV_handle l1_group = zvi::handle_make(ZVI_HANDLE_SHAPING_GROUP, 0, 0, 3);
    const ZV_handle l2_group = zvi::handle_make(ZVI_HANDLE_SHAPING_GROUP, 1, 0, 3);
    ZV_ch_aal5 &timed = aal5(0, 40);
    timed.ras_timestamp = 1;
    ZV_ch_aal5 &plain = aal5(0, 41);
    struct Case {
        const char *what;
        ZV_handle device;
        ZV_ch_aal5 *config;
        ZV_U32 code;
    } cases[] = {
        {"an L1 shaping group", l1_group, &plain, ZV_ERR_BAD_SHAPING_GROUP},
        {"a reassembly time-stamp over a shaping group", l2_group, &timed, ZV_ERR_CONFIG},
        {"a group the FMU does not know", l2_group, &plain, ZV_ERR_HANDLE},
        {"a class-24 device that carries no ATM", zvi::handle_make(ZVI_HANDLE_DEVICE_2, 18, 0, 1300), &plain,
         ZV_ERR_ZDRV},
        {"a G.999 device on a chip without class devices", zvi::handle_make(ZVI_HANDLE_DEVICE_2, 60, 0, 1300),
         &plain, ZV_ERR_DEVICE},
    };
    const Snapshot before = Snapshot::take();
    for (const Case &c : cases) {
        zdrv_test::ErrorCapture errors;
        ZV_handle out = 0;
        EXPECT_EQ(err(c.code), ZVI_AtmChannelCreate(&out, 1, c.device, qnode_, 1, ZV_CHANNEL_AAL5, c.config)) << c.what;
        EXPECT_EQ(0u, out) << c.what;
        EXPECT_TRUE(before == Snapshot::take()) << c.what;
    }
}

} // namespace
