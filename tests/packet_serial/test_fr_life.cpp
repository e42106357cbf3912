// Frame Relay channels after their create: enable and disable (the
// receive-disable command per device kind, the firmware's confirmation or
// silence), the DLCI lookup against an oracle through random life cycles,
// modify, delete with the descriptor walk, and statistics.
#include "packet_serial/serial_fixture.h"
#include "support/fifo_knobs.h"

#include <deque>
#include <map>
#include <random>

#include "core/zvi_channel_api.h"
#include "iw/core/zvi_iw_hash.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "zdrv_iw_binding.h"
#include "zdrv_iw_switching.h"
#include "zdrv_iw_system.h"
#include "zsim_psu.h"

namespace {

using zdrv_test::ErrorCapture;

class FrLife : public SerialTest {
protected:
    void TearDown() override
    {
        if (auto c = zvi::ChipContext::of(0))
            for (ZV_U32 e : entries_)
                c.entry(e).object = nullptr, c.entry(e).state = 0;
        SerialTest::TearDown();
    }

    ZV_handle create(ZV_U32 k, ZV_handle node, ZV_U16 dir, ZV_ch_fr cfg)
    {
        return ZV_ChannelCreate(7, handle(k), node, dir, ZVI_CH_FR, &cfg);
    }

    /* A Frame Relay device record of entry `entry` on `port` (direct lookup
       on a scratch table) and an enabled receive record `slot` on it. */
    ZV_handle enabled_rx(ZV_U32 entry, ZV_U32 port, ZV_U32 slot, ZV_U16 subtype = 9)
    {
        extra_.emplace_back();
        ZVI_serial_device &d = extra_.back();
        d.rx_channel = d.tx_channel = ZVI_SERIAL_NO_CHANNEL;
        d.head.type = ZVI_DEV_FR;
        d.head.phy = 3;
        d.head.port = zvi::handle_make(ZVI_HANDLE_PORT, port <= 3 ? 1 : 2, 0, port);
        d.head.handle = zvi::handle_make(ZVI_HANDLE_DEVICE, subtype, 0, entry);
        d.lookup_mode = ZVI_FR_LOOKUP_DIRECT;
        auto c = zvi::ChipContext::of(0);
        c.entry(entry).object = &d.head;
        c.entry(entry).state = ZVI_DEVICE_STATE_NEW;
        entries_.push_back(entry);
        ZVI_channel_record &r = rx_slots_.at(slot).record;
        r = ZVI_channel_record{};
        r.state = ZVI_CH_STATE_EXISTS | ZVI_CH_STATE_ENABLED | kGroup << 26;
        r.handle = zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, ZVI_CH_FR, 0, slot);
        r.device = d.head.handle;
        r.queue_index = static_cast<ZV_U16>(slot);
        ZVI_FrChannelContext(&r)->lookup = reinterpret_cast<uintptr_t>(&scratch_[slot]);
        zvl_be_store32(fr_entry(slot) + 8, 0);
        return r.handle;
    }
    /* The chains a transmit delete walks, over all = {a, b, b2, b3, c, c2}:
       main a -> b -> c, b heading a secondary chain b2 -> b3, c one of c2
       (below it). Each descriptor is busy and goes back to the IW FIFO, but
       `odd` to `odd_fifo`. */
    void lay_chains(const ZV_U32 (&all)[6], ZV_U32 odd = 0, ZV_U32 odd_fifo = 0)
    {
        using namespace zvi::fbp;
        const ZV_U32 a = all[0], b = all[1], b2 = all[2], b3 = all[3], c = all[4], c2 = all[5];
        const auto set = [&](ZV_U32 bd, ZV_U32 link, ZV_U32 flags, ZV_U32 pair) {
            Link::store(bd_host(bd), link);
            Info::store(bd_host(bd), Info::pack(Info::busy(1), Info::fifo(odd_fifo && bd == odd ? odd_fifo : iw_fifo_),
                                                Info::bus(3)) | flags);
            Pair::store(bd_host(bd), pair);
        };
        set(a, b, 0, 0);
        set(b, c, 0x20000000u, Pair::pack(Pair::distance((b2 - b) / 16)));
        set(b2, b3, 0, 0);
        set(b3, 0, 0, 0);
        set(c, 0, 0x20000000u, Pair::pack(Pair::distance((c - c2) / 16), Pair::below(1)));
        set(c2, 0, 0, 0);
    }
    /* The serial-arbiter profile of a serial the driver asks ZVI_HwSerialId for. */
    void serial_profile(ZV_U32 serial, ZV_U32 id)
    {
        ZVI_sa_registry *sa = zvi::find<zvi::slot::Sa>(0);
        ASSERT_NE(nullptr, sa);
        sa->serial_profile[serial] = id;
    }

    std::deque<ZVI_serial_device> extra_;
    std::vector<ZV_U32> entries_;
    ZV_U16 scratch_[kSlots]{};
};

TEST_F(FrLife, EnableAndDisableTwice)
{
    ZVI_serial_device &d = fr_device(0, ZVI_FR_LOOKUP_DIRECT);
    const ZV_handle ch = create(0, fr_host_, 0, fr_rx(30));
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    const ZVI_channel_record &r = record_of(ch);
    const uintptr_t lookup = d.lookup_host + 2 * (30 - kFirstDlci);
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(ch));
    EXPECT_EQ(r.queue_index, zvl_be_load16(lookup));
    EXPECT_EQ(0u, ZVI_FrChannelIsDisabled(ch, &record_of(ch)));
    {
        ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CH_ALREADY_ENABLED), ZV_ChannelEnable(ch));
    }
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(ch));
    EXPECT_EQ(0u, zvl_be_load16(lookup));
    EXPECT_EQ(1u, ZVI_FrChannelIsDisabled(ch, &record_of(ch)));
    ASSERT_EQ(1u, serial_sim().rx_disables().size());
    ZV_U32 id = 0;
    ASSERT_EQ(ZV_OK, ZVI_HwSerialId(0, 2 * 4 + 36, &id)) << "TDM port 4's serial";
    EXPECT_EQ(0x2E000000u | id << 8 | 12u << 19, serial_sim().rx_disables()[0].command);
    EXPECT_EQ(ZV_U32{r.queue_index}, serial_sim().rx_disables()[0].data) << "m: the TDM port's line, 0";
    {
        ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CH_ALREADY_DISABLED), ZV_ChannelDisable(ch));
    }
    EXPECT_EQ(1u, serial_sim().rx_disables().size());

    /* Transmit: a disable asks the FTD to stop; a second, after the firmware
       stopped, writes nothing. */
    const ZV_handle tx = create(0, fr_host_, 1, fr_tx());
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    const uintptr_t f = ftd(record_of(tx).ftd_set[ZVI_CH_FTD_PKT].ftd);
    zvl_be_store16(f + 6, zvl_be_load16(f + 6) | 0x80); /* running */
    EXPECT_EQ(0u, ZVI_FrChannelIsDisabled(tx, &record_of(tx)));
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(tx));
    EXPECT_EQ(0x80u, zvl_be_load16(f + 0x30) & 0x80u);
    zvl_be_store16(f + 6, zvl_be_load16(f + 6) & ~0x80); /* the firmware stopped it */
    std::array<ZV_U32, 16> before{};
    for (ZV_U32 w = 0; w < 16; w++)
        before[w] = zvl_be_load32(f + 4 * w);
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(tx));
    for (ZV_U32 w = 0; w < 16; w++)
        EXPECT_EQ(before[w], zvl_be_load32(f + 4 * w)) << w;
    EXPECT_EQ(1u, ZVI_FrChannelIsDisabled(tx, &record_of(tx)));
}

TEST_F(FrLife, ReceiveDisableCommandByDeviceKind)
{
    /* data = (m << 16) | channel index; command = 0x2E000000 | serial id << 8
       | l << 19 (the TGU base field). */
    serial_profile(0, 0x51);
    serial_profile(2, 0x52);
    ZVI_tgu_registry *tgu = zvi::find<zvi::slot::Tgu>(0);
    ASSERT_NE(nullptr, tgu);
    const ZVI_tgu_entry saved2 = tgu->entry[2], saved9 = tgu->entry[9];
    tgu->entry[2].owner = 9;
    tgu->entry[9].owner = 9;
    serial_profile(ZVI_TGU_FIRST_SERIAL + 9, 0x53);
    ZV_U32 tdi_id = 0;
    ASSERT_EQ(ZV_OK, ZVI_HwSerialId(0, 2 * 7 + 36, &tdi_id));
    struct Case {
        const char *what;
        ZV_U32 entry, port;
        ZV_U16 subtype;
        bool alt;
        ZV_U32 id, l, m;
    };
    const Case cases[] = {
        {"port 0", 107 + 5, 0, 5, false, 0x51, 0, 5},
        {"port 0, alternate PHY", 107 + 5, 0, 5, true, 0x51, 20, 0x77},
        {"port 1", 395 + 9, 1, 6, false, 0x52, 4, 9},
        {"port 1, alternate PHY", 395 + 9, 1, 6, true, 0x52, 20, 0x77},
        {"TDM port 7", 1278, 7, 9, false, tdi_id, 12, 3},
        {"multichannel, the last TGU of owner 9", 2205 + 66, 4, 9, false, 0x53, 12, 3},
    };
    ZV_U32 slot = kPhys;
    for (const Case &k : cases) {
        const ZV_handle ch = enabled_rx(k.entry, k.port, slot, k.subtype);
        if (k.alt) {
            extra_.back().alt_phy_set = 1;
            extra_.back().alt_phy = 0x77;
        }
        ASSERT_EQ(ZV_OK, ZVI_FrChannelDisable(ch)) << k.what;
        const zsim::SerialChannels::RxDisable &c = serial_sim().rx_disables().back();
        EXPECT_EQ(0x2E000000u | k.id << 8 | k.l << 19, c.command) << k.what;
        EXPECT_EQ(k.m << 16 | slot, c.data) << k.what;
        EXPECT_EQ(0u, record_of(ch).state & ZVI_CH_STATE_ENABLED) << k.what;
        slot++;
    }
    /* A device the command cannot name: nothing sent. */
    ErrorCapture errors;
    const size_t sent = serial_sim().rx_disables().size();
    const ZV_handle ch = enabled_rx(1500, 25, slot);
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_FrChannelDisable(ch));
    EXPECT_EQ(sent, serial_sim().rx_disables().size());
    EXPECT_EQ("ZVI_IssueRxChannelDisable", errors.last().function);
    tgu->entry[2] = saved2, tgu->entry[9] = saved9;
}

TEST_F(FrLife, FirmwareConfirmsOrStaysSilent)
{
    fr_device(0, ZVI_FR_LOOKUP_DIRECT);
    const ZV_handle ch = create(0, fr_host_, 0, fr_rx(31));
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(ch));
    /* Confirmed 35 us later. */
    serial_sim().rx_disable().answer_after(35);
    const std::uint64_t start = chip.elapsed_us();
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(ch));
    EXPECT_GE(chip.elapsed_us() - start, 35u);
    EXPECT_NE(0u, zvl_be_load32(fr_entry(record_of(ch).queue_index) + 8) & 0x8000u);
    /* Silent: after the bound the channel stays enabled, its lookup rewritten. */
    zvl_be_store32(fr_entry(record_of(ch).queue_index) + 8, 0);
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(ch));
    serial_sim().rx_disable().never();
    chip.set_cycles_per_read(450 * 100); /* each read of the clock: 100 us, so the bound passes in few reads */
    ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED_BY_DPS), ZV_ChannelDisable(ch));
    EXPECT_EQ("ZVI_FrRxChannelDisable", errors.last().function);
    EXPECT_NE(0u, record_of(ch).state & ZVI_CH_STATE_ENABLED);
    EXPECT_EQ(0u, zvl_be_load16(serial(0).lookup_host + 2 * (31 - kFirstDlci)));
    chip.set_cycles_per_read(450);
}

/* The DLCI lookup as the firmware reads it, against a plain map of the
   enabled channels, through random life cycles in each lookup mode. */
TEST_F(FrLife, LookupOracleThroughRandomLifeCycles)
{
    for (ZV_U8 mode : {ZVI_FR_LOOKUP_DIRECT, ZVI_FR_LOOKUP_HASH, ZVI_FR_LOOKUP_SINGLE}) {
        ZVI_serial_device &d = fr_device(0, mode, iw_);
        const ZV_U16 phy = static_cast<ZV_U16>(zvi::serial::phy_number(d));
        struct Live {
            ZV_handle ch;
            ZV_U32 dlci;
            bool enabled;
        };
        std::vector<Live> live;
        std::mt19937 rng(7 + mode);
        const ZV_U32 most = mode == ZVI_FR_LOOKUP_SINGLE ? 1 : 6;
        const auto free_dlci = [&] {
            for (;;) {
                const ZV_U32 dlci = kFirstDlci + rng() % kDirectSize;
                bool used = false;
                for (const Live &l : live)
                    used |= l.dlci == dlci;
                if (!used)
                    return dlci;
            }
        };
        for (int step = 0; step < 120; step++) {
            const ZV_U32 op = rng() % 5;
            if (op == 0 && live.size() < most) {
                const ZV_U32 dlci = free_dlci();
                ZV_ch_fr cfg = fr_rx(dlci, 1, 2);
                const ZV_handle ch = ZV_ChannelCreate(1, handle(0), iw_, 0, ZVI_CH_FR, &cfg);
                ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
                live.push_back({ch, dlci, false});
            } else if (!live.empty()) {
                Live &l = live[rng() % live.size()];
                if (op == 1 && !l.enabled) {
                    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(l.ch));
                    l.enabled = true;
                } else if (op == 2 && l.enabled) {
                    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(l.ch));
                    l.enabled = false;
                } else if (op == 3 && !l.enabled && mode != ZVI_FR_LOOKUP_SINGLE) {
                    ZV_ch_fr cfg = fr_rx(free_dlci());
                    ASSERT_EQ(ZV_OK, ZVI_FrChannelModify(l.ch, &record_of(l.ch), ZV_CH_FR_MOD_DLCI, &cfg));
                    l.dlci = cfg.dlci;
                } else if (op == 4 && !l.enabled) {
                    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(l.ch));
                    l = live.back();
                    live.pop_back();
                }
            }
            /* The firmware's view. */
            for (ZV_U32 dlci = kFirstDlci; dlci < kFirstDlci + kDirectSize; dlci++) {
                int expect = -1;
                for (const Live &l : live)
                    if (l.enabled && l.dlci == dlci)
                        expect = record_of(l.ch).queue_index;
                int found = -1;
                if (mode == ZVI_FR_LOOKUP_HASH) {
                    found = hash_lookup(dlci, phy);
                } else if (mode == ZVI_FR_LOOKUP_DIRECT) {
                    const ZV_U16 v = zvl_be_load16(d.lookup_host + 2 * (dlci - kFirstDlci));
                    for (const Live &l : live)
                        if (v == record_of(l.ch).queue_index)
                            found = v;
                } else {
                    /* One channel per device: its index in the RGPT entry while enabled. */
                    const ZV_U16 v = zvl_be_load16(d.rgpt + 6);
                    for (const Live &l : live)
                        if (v == record_of(l.ch).queue_index && l.dlci == dlci)
                            found = v;
                }
                ASSERT_EQ(expect, found) << "mode " << int{mode} << " step " << step << " DLCI " << dlci;
            }
        }
        for (Live &l : live) {
            if (l.enabled) {
                ASSERT_EQ(ZV_OK, ZV_ChannelDisable(l.ch));
            }
            ASSERT_EQ(ZV_OK, ZV_ChannelDelete(l.ch));
        }
    }
}

TEST_F(FrLife, ReceiveModify)
{
    ZVI_serial_device &d = fr_device(0, ZVI_FR_LOOKUP_DIRECT);
    const ZV_handle ch = create(0, fr_host_, 0, fr_rx(20));
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    ZVI_channel_record &r = record_of(ch);
    ZV_ch_fr cfg = fr_rx(47);
    ASSERT_EQ(ZV_OK, ZVI_FrChannelModify(ch, &r, ZV_CH_FR_MOD_DLCI, &cfg));
    EXPECT_EQ(47u, ZVI_FrChannelContext(&r)->dlci);
    EXPECT_EQ(d.lookup_host + 2 * (47 - kFirstDlci), ZVI_FrChannelContext(&r)->lookup);
    {
        /* Beyond the table: refused, nothing changed (the enable would write
           outside the table). */
        ErrorCapture errors;
        cfg.dlci = kFirstDlci + kDirectSize;
        EXPECT_EQ(err(ZV_ERR_FRCH_DLCI_OUT_OF_RANGE), ZVI_FrChannelModify(ch, &r, ZV_CH_FR_MOD_DLCI, &cfg));
        EXPECT_EQ(47u, ZVI_FrChannelContext(&r)->dlci);
    }
    /* Enabled: the DLCI bit is ignored; interrupt and statistics bits set the mode byte. */
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(ch));
    cfg = fr_rx(18);
    cfg.intmode = 0;
    cfg.stats_mode = 0;
    ASSERT_EQ(ZV_OK, ZVI_FrChannelModify(ch, &r, ZV_CH_FR_MOD_DLCI | ZV_CH_FR_MOD_INTMODE | ZV_CH_FR_MOD_STATS, &cfg));
    EXPECT_EQ(47u, ZVI_FrChannelContext(&r)->dlci);
    EXPECT_EQ(0u, zvl_be_load8(fr_entry(r.queue_index) + 0x1C) & 0x68u);
    EXPECT_EQ(1u, zvl_be_load16(fr_entry(r.queue_index) + 0x1E)) << "the halfword beside it untouched";
}

/* A device's lookup steers a DLCI to one receive channel (direct table on
   device 0, its group's hash on device 1): a second receive channel with
   the DLCI another one holds, enabled or not, is refused with
   ZV_ERR_DUPLICATE at its create and at a DLCI modify, raised once and
   changing nothing; once the holder is gone the DLCI is free again. */
TEST_F(FrLife, ADlciAnotherReceiveChannelHoldsIsRefused)
{
    for (const ZV_U8 mode : {ZVI_FR_LOOKUP_DIRECT, ZVI_FR_LOOKUP_HASH}) {
        const ZV_U32 k = mode == ZVI_FR_LOOKUP_DIRECT ? 0 : 1;
        SCOPED_TRACE(k);
        ZVI_serial_device &d = fr_device(k, mode);
        auto steering = [&](ZV_U32 dlci) {
            return mode == ZVI_FR_LOOKUP_HASH ? hash_lookup(dlci, static_cast<ZV_U16>(d.head.phy))
                                              : int{zvl_be_load16(d.lookup_host + 2 * (dlci - kFirstDlci))};
        };
        const ZV_handle first = create(k, fr_host_, 0, fr_rx(20));
        ASSERT_FALSE(ZV_ERROR_P(first)) << std::hex << first;
        ASSERT_EQ(ZV_OK, ZV_ChannelEnable(first));
        const int steered = record_of(first).queue_index;
        ASSERT_EQ(steered, steering(20));
        const ZV_U32 fifo = qnode(fr_host_).fifo, count = fifo_count(fifo);
        {
            ErrorCapture errors;
            EXPECT_EQ(err(ZV_ERR_DUPLICATE), create(k, fr_host_, 0, fr_rx(20)));
            EXPECT_EQ(1u, errors.size());
        }
        EXPECT_EQ(count, fifo_count(fifo)) << "no descriptor taken";
        EXPECT_EQ(steered, steering(20));
        const ZV_handle second = create(k, fr_host_, 0, fr_rx(21));
        ASSERT_FALSE(ZV_ERROR_P(second)) << std::hex << second;
        ZV_ch_fr onto = fr_rx(20);
        for (const bool enabled : {true, false}) {
            SCOPED_TRACE(enabled ? "holder enabled" : "holder disabled");
            if (!enabled) {
                ASSERT_EQ(ZV_OK, ZV_ChannelDisable(first));
            }
            ErrorCapture errors;
            EXPECT_EQ(err(ZV_ERR_DUPLICATE), ZV_ChannelModify(second, ZV_CH_FR_MOD_DLCI, &onto));
            EXPECT_EQ(1u, errors.size());
            EXPECT_EQ(21u, ZVI_FrChannelContext(&record_of(second))->dlci);
            EXPECT_EQ(enabled ? steered : mode == ZVI_FR_LOOKUP_HASH ? -1 : 0, steering(20));
        }
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(first));
        ASSERT_EQ(ZV_OK, ZV_ChannelModify(second, ZV_CH_FR_MOD_DLCI, &onto));
        ASSERT_EQ(ZV_OK, ZV_ChannelEnable(second));
        EXPECT_EQ(int{record_of(second).queue_index}, steering(20));
        ASSERT_EQ(ZV_OK, ZV_ChannelDisable(second));
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(second));
    }
}

/* A modify with a command that needs the channel disabled, of an enabled
   receive or transmit channel: refused with ZV_ERR_CH_NOT_DISABLED, raised
   once, nothing changed; after the disable the same modify goes through. */
TEST_F(FrLife, AnEnabledChannelsModifyIsRefusedAsNotDisabled)
{
    fr_device(0, ZVI_FR_LOOKUP_DIRECT);
    const ZV_handle rx = create(0, fr_host_, 0, fr_rx(20));
    const ZV_handle tx = create(0, fr_host_, 1, fr_tx());
    ASSERT_FALSE(ZV_ERROR_P(rx) || ZV_ERROR_P(tx)) << std::hex << rx << " " << tx;
    const uintptr_t f = ftd(record_of(tx).ftd_set[ZVI_CH_FTD_PKT].ftd);
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(rx));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(tx));
    zvl_be_store16(f + 6, zvl_be_load16(f + 6) | 0x80); /* the firmware runs the FTD */
    ZV_ch_fr moved = fr_rx(22), queue = fr_tx();
    const struct {
        const char *what;
        ZV_handle ch;
        ZV_U32 command;
        ZV_ch_fr *config;
    } cases[] = {{"receive, DLCI", rx, ZV_CH_FR_MOD_DLCI, &moved}, {"transmit, queue", tx, ZV_CH_FR_MOD_TQ, &queue}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ZV_ChannelModify(c.ch, c.command, c.config));
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ("ZV_ChannelModify", errors.last().function);
    }
    EXPECT_EQ(20u, ZVI_FrChannelContext(&record_of(rx))->dlci);
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(rx));
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(tx));
    zvl_be_store16(f + 6, zvl_be_load16(f + 6) & ~0x80); /* the firmware stopped it */
    EXPECT_EQ(ZV_OK, ZV_ChannelModify(rx, ZV_CH_FR_MOD_DLCI, &moved));
    EXPECT_EQ(22u, ZVI_FrChannelContext(&record_of(rx))->dlci);
    EXPECT_EQ(ZV_OK, ZV_ChannelModify(tx, ZV_CH_FR_MOD_TQ, &queue));
}

TEST_F(FrLife, TransmitModify)
{
    fr_device(0, ZVI_FR_LOOKUP_DIRECT, iw_);
    const ZV_handle ch = create(0, iw_, 1, fr_tx(1));
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    ZVI_channel_record &r = record_of(ch);
    const uintptr_t f = ftd(r.ftd_set[ZVI_CH_FTD_PKT].ftd);
    std::array<ZV_U32, 16> before{};
    for (ZV_U32 w = 0; w < 16; w++)
        before[w] = zvl_be_load32(f + 4 * w);
    ZV_ch_fr cfg = fr_tx(1);
    {
        ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_NOT_SUPPORTED_ANYMORE), ZVI_FrChannelModify(ch, &r, ZV_CH_FR_MOD_REFUSED_12, &cfg));
        EXPECT_EQ(err(ZV_ERR_NOT_SUPPORTED_ANYMORE), ZVI_FrChannelModify(ch, &r, ZV_CH_FR_MOD_REFUSED_14, &cfg));
        EXPECT_EQ("ZVI_FrChannelModifyTcpt", errors.last().function);
    }
    for (ZV_U32 w = 0; w < 16; w++)
        EXPECT_EQ(before[w], zvl_be_load32(f + 4 * w)) << w;

    /* Bit 13: the firmware chained two more descriptors behind the first;
       all but the last go back, the last stays the channel's descriptor. */
    const ZV_U32 first = ZVI_FrChannelContext(&r)->tx_bd;
    ZV_U32 second = 0, third = 0;
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, zmm_, iw_fifo_, &second));
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, zmm_, iw_fifo_, &third));
    zvl_be_store32(bd_host(first), second);
    zvl_be_store32(bd_host(second), third);
    zvl_be_store32(bd_host(third), 0);
    const ZV_U32 on_fifo = fifo_count(iw_fifo_);
    zvl_be_store16(f + 0x30, 0xFF);
    cfg.header_type = 1;
    ASSERT_EQ(ZV_OK, ZVI_FrChannelModify(ch, &r, ZV_CH_FR_MOD_HEADER, &cfg));
    EXPECT_EQ(on_fifo + 2, fifo_count(iw_fifo_));
    EXPECT_EQ(third, zvl_be_load32(f + 0x28));
    EXPECT_EQ(third, ZVI_FrChannelContext(&r)->tx_bd);
    EXPECT_EQ((before[8] & 0x0042F05Fu) | 1u << 9, zvl_be_load32(f + 0x20));
    EXPECT_EQ(0x5Bu, zvl_be_load16(f + 0x30));
    EXPECT_EQ(1u, zvl_be_load32(reinterpret_cast<uintptr_t>(ZVI_RegistryChannelGetQat(ch))));
    /* Bits 30 and 29: the mode halfword; bit 0 the queue. */
    cfg.intmode = 1, cfg.stats_mode = 1;
    ASSERT_EQ(ZV_OK, ZVI_FrChannelModify(ch, &r, ZV_CH_FR_MOD_INTMODE | ZV_CH_FR_MOD_STATS, &cfg));
    EXPECT_EQ(0x5Bu | 0x40u | 0x08u, zvl_be_load16(f + 0x30));
}

TEST_F(FrLife, DeleteWalksTheChains)
{
    /* A transmit chain of three descriptors, the second heading a secondary
       chain of two behind it and the third one of one before it: every
       descriptor back in the FIFO its word 8 names, the FTD back. */
    fr_device(0, ZVI_FR_LOOKUP_DIRECT, iw_);
    const std::array<ZV_U32, 3> heads = ftd_heads();
    const ZV_handle ch = create(0, iw_, 1, fr_tx(1));
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    ZVI_channel_record &r = record_of(ch);
    const uintptr_t f = ftd(r.ftd_set[ZVI_CH_FTD_PKT].ftd);
    std::vector<ZV_U32> bds(iw_bds_.begin(), iw_bds_.end());
    std::vector<ZV_U32> taken;
    for (ZV_U32 bd = 0; ZVI_ZmmFifoGet(0, zmm_, iw_fifo_, &bd) == ZV_OK;)
        taken.push_back(bd);
    /* Lay out: main a -> b -> c; b's secondary at b + 2 (b2, b3); c's at c - 1. */
    std::sort(taken.begin(), taken.end());
    const ZV_U32 a = taken[0], b = taken[4], b2 = taken[6], b3 = taken[7], c = taken[10], c2 = taken[9];
    using namespace zvi::fbp;
    lay_chains({a, b, b2, b3, c, c2});
    zvl_be_store32(f + 0x28, a);
    zvl_be_store32(f + 0x20, zvl_be_load32(f + 0x20) | 0x10000u);
    for (ZV_U32 bd : taken)
        if (bd != a && bd != b && bd != b2 && bd != b3 && bd != c && bd != c2) {
            ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, zmm_, iw_fifo_, bd, bd_host(bd), 1));
        }
    const ZV_U32 before = fifo_count(iw_fifo_);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
    EXPECT_EQ(before + 6, fifo_count(iw_fifo_));
    for (ZV_U32 bd : {a, b, b2, b3, c, c2})
        EXPECT_EQ(0u, Info::busy.load(bd_host(bd))) << bd;
    EXPECT_EQ(heads, ftd_heads()) << "the FTD back at its list's head";
    (void)bds;
}

/* A put a full FIFO refuses partway through the transmit delete's walk
   (main chain a -> b -> c, b heading a secondary chain b2 -> b3, c one of
   c2): the delete answers the put's status, the FTD's descriptor word then
   names the main descriptor not given back, and the retry gives back only
   what is left, that descriptor as it stands (the rule for the firmware's
   current descriptor, which drops a secondary mark, is not applied to it):
   every descriptor reaches a FIFO once, the FTD goes back with the retry. */
TEST_F(FrLife, AFullFifoInterruptsTheDeleteAndTheRetryGivesBackTheRestOnce)
{
    using namespace zvi::fbp;
    const ZV_U32 other = zdrv_test::spare_fifo(0, zmm_);
    ASSERT_NE(0u, other);
    fr_device(0, ZVI_FR_LOOKUP_DIRECT, iw_);
    struct Case {
        const char *what;
        int refused;   /* index into {a, b, b2, b3, c, c2} */
        int named;     /* the descriptor the FTD's word names after the refusal */
    };
    const Case cases[] = {
        {"the first descriptor", 0, 0},
        {"a secondary chain's first", 2, 1},
        {"inside a secondary chain", 3, 1},
        {"a descriptor whose secondary chain went back", 1, 1},
        {"the last descriptor's secondary", 5, 4},
        {"the last descriptor", 4, 4},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const std::array<ZV_U32, 3> heads = ftd_heads();
        const ZV_handle ch = create(0, iw_, 1, fr_tx(1));
        ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
        ZVI_channel_record &r = record_of(ch);
        const uintptr_t f = ftd(r.ftd_set[ZVI_CH_FTD_PKT].ftd);
        std::vector<ZV_U32> taken;
        for (ZV_U32 bd = 0; ZVI_ZmmFifoGet(0, zmm_, iw_fifo_, &bd) == ZV_OK;)
            taken.push_back(bd);
        std::sort(taken.begin(), taken.end());
        /* a -> b -> c; b's secondary at b + 2 (b2, b3); c's at c - 1 (c2) */
        const ZV_U32 a = taken[0], b = taken[4], b2 = taken[6], b3 = taken[7], c = taken[10], c2 = taken[9];
        const ZV_U32 all[6] = {a, b, b2, b3, c, c2};
        lay_chains(all, all[k.refused], other);
        zvl_be_store32(f + 0x28, a);
        for (ZV_U32 bd : taken)
            if (std::find(std::begin(all), std::end(all), bd) == std::end(all)) {
                ASSERT_EQ(ZV_OK, ZVI_ZmmFifoPut(0, zmm_, iw_fifo_, bd, bd_host(bd), 1));
            }
        const auto times = [&](ZV_U32 bd) { return times_back(bd, other); };
        {
            zdrv_test::FullFifo full(zmm_, other);
            ErrorCapture errors;
            EXPECT_EQ(err(ZV_ERR_ZMM_FIFO_PUT), ZV_ChannelDelete(ch));
        }
        EXPECT_EQ(all[k.named], zvl_be_load32(f + 0x28)) << "the word names what is left";
        EXPECT_EQ(0u, times(all[k.refused])) << "the refused one is not back";
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
        for (ZV_U32 bd : all) {
            EXPECT_EQ(1u, times(bd)) << "once: " << bd;
        }
        EXPECT_EQ(heads, ftd_heads()) << "the FTD back at its list's head";
        /* the descriptors back to the node's FIFO for the next case */
        back_to_node(other);
    }
}

TEST_F(FrLife, DeleteRefusesABadChain)
{
    /* A chain that comes back to itself, or leaves virtual bus 15: refused
       before anything goes back; the channel keeps its FTD. */
    fr_device(0, ZVI_FR_LOOKUP_DIRECT, iw_);
    const ZV_handle ch = create(0, iw_, 1, fr_tx(1));
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    ZVI_channel_record &r = record_of(ch);
    const uintptr_t f = ftd(r.ftd_set[ZVI_CH_FTD_PKT].ftd);
    ZV_U32 a = ZVI_FrChannelContext(&r)->tx_bd, b = 0;
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, zmm_, iw_fifo_, &b));
    zvl_be_store32(f + 0x20, zvl_be_load32(f + 0x20) | 0x10000u);
    zvl_be_store32(bd_host(a), b);
    zvl_be_store32(bd_host(b), a);
    const ZV_U32 before = fifo_count(iw_fifo_);
    ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZV_ChannelDelete(ch));
    EXPECT_EQ(before, fifo_count(iw_fifo_));
    EXPECT_NE(kNone, r.ftd_set[ZVI_CH_FTD_PKT].ftd);
    zvl_be_store32(bd_host(b), 0x10);
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZV_ChannelDelete(ch)) << "a link outside the bus";
    EXPECT_EQ(before, fifo_count(iw_fifo_));
    zvl_be_store32(bd_host(b), 0);
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(ch));
    EXPECT_EQ(before + 2, fifo_count(iw_fifo_));
}

/* The interworking's DLCI calls find a Frame Relay device's table through
   its record: the DLCI hash of its port group in hash mode, none in the
   other modes. A MAC forwarding call on such a device answers a status. */
TEST_F(FrLife, DlciHashCallsReachTheDevicesGroupHash)
{
    fr_device(0, ZVI_FR_LOOKUP_HASH);
    fr_device(1, ZVI_FR_LOOKUP_DIRECT);
    const ZVI_fr_hash_param dlci{70, 0, 7, 0x21};
    ASSERT_EQ(ZV_OK, ZVI_FrHashEntryInsert(handle(0), &dlci));
    EXPECT_EQ(0x21, hash_lookup(70, 0));
    ZVI_hash_table_ref ref{};
    ASSERT_EQ(ZV_OK, ZVI_GetDlciHashPtr(handle(0), &serial(0).head, &ref));
    EXPECT_EQ(tables().dlci_hash.host, ref.table);
    EXPECT_EQ(tables().dlci_mask, ref.mask);
    ASSERT_EQ(ZV_OK, ZVI_FrHashEntryRemove(handle(0), &dlci));
    EXPECT_EQ(-1, hash_lookup(70, 0));

    ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_FrHashEntryInsert(handle(1), &dlci)) << "a direct table is no hash";
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_GetDlciHashPtr(handle(1), &serial(1).head, &ref));
    ZV_l2_forward r{};
    r.mac[5] = 1;
    r.forward_type = ZV_L2_FORWARD_DIRECT;
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZV_IwMacAddressInsert(handle(1), &r));
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZV_IwMacAddressModify(handle(1), &r));
}

TEST_F(FrLife, DeleteOfAnEnabledReceiveChannelIsRefused)
{
    fr_device(0, ZVI_FR_LOOKUP_HASH);
    const ZV_handle ch = create(0, fr_host_, 0, fr_rx(70));
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(ch));
    ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ZV_ChannelDelete(ch));
    EXPECT_EQ(int{record_of(ch).queue_index}, hash_lookup(70, 0));
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(ch));
    EXPECT_EQ(-1, hash_lookup(70, 0)) << "disabled: the entry holds no channel";
    const ZV_U32 fifo = qnode(fr_host_).fifo, count = fifo_count(fifo);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
    EXPECT_EQ(count + 1, fifo_count(fifo)) << "the receive descriptor back in the node's FIFO";
}

/* A disabled receive channel leaves in its lookup entry 0 (direct table) or
   its device's PHY number (single channel): the delete looks for exactly
   that, even when the channel's own index is the same value (the
   single-channel device stands on PHY 4, the index of the group's first
   channel record). */
TEST_F(FrLife, DeleteOfADisabledReceiveChannelWhoseIndexMatchesTheEntry)
{
    for (ZV_U8 mode : {ZVI_FR_LOOKUP_SINGLE, ZVI_FR_LOOKUP_DIRECT}) {
        ZVI_serial_device &d = fr_device(0, mode);
        if (mode == ZVI_FR_LOOKUP_SINGLE)
            d.head.phy = kPhys;
        const ZV_handle ch = create(0, fr_host_, 0, fr_rx(kFirstDlci + 2));
        ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
        if (mode == ZVI_FR_LOOKUP_SINGLE) {
            ASSERT_EQ(zvi::serial::phy_number(d), record_of(ch).queue_index);
        }
        ASSERT_EQ(ZV_OK, ZV_ChannelEnable(ch)) << int{mode};
        ASSERT_EQ(ZV_OK, ZV_ChannelDisable(ch)) << int{mode};
        const ZV_U32 fifo = qnode(fr_host_).fifo, count = fifo_count(fifo);
        EXPECT_EQ(ZV_OK, ZV_ChannelDelete(ch)) << int{mode};
        EXPECT_EQ(count + 1, fifo_count(fifo)) << int{mode};
        EXPECT_EQ(ZVI_SERIAL_NO_CHANNEL, d.rx_channel) << int{mode};
    }
    /* A direct entry that names another channel: not out of the lookup. */
    ZVI_serial_device &d = fr_device(0, ZVI_FR_LOOKUP_DIRECT);
    const ZV_handle ch = create(0, fr_host_, 0, fr_rx(kFirstDlci + 2));
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    zvl_be_store16(d.lookup_host + 2 * 2, 5);
    ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ZV_ChannelDelete(ch));
    zvl_be_store16(d.lookup_host + 2 * 2, 0);
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(ch));
}

TEST_F(FrLife, StatisticsWiden)
{
    fr_device(0, ZVI_FR_LOOKUP_DIRECT);
    const ZV_handle rx = create(0, fr_host_, 0, fr_rx(21));
    const ZV_handle tx = create(0, fr_host_, 1, fr_tx());
    ASSERT_FALSE(ZV_ERROR_P(rx) || ZV_ERROR_P(tx));
    const uintptr_t re = tables().fr_rx_stats.host + 64 * record_of(rx).queue_index;
    const uintptr_t te = tables().fr_tx_stats.host + 32 * record_of(tx).queue_index;
    ZV_stats_fr_rx rs{};
    ZV_stats_fr_tx ts{};
    /* A 32-bit counter from 0xFFFFFFF0 to 0x10 carries one; a 16-bit one
       from 0xFFF0 to 5 (total 0x0001FFF0) gives 0x00020005. */
    zvl_be_store32(re, 0xFFFFFFF0u);
    zvl_be_store16(re + 0x18, 0xFFF0);
    rs.counter[6][1] = 0x0001FFF0u;
    ASSERT_EQ(ZV_OK, ZV_ChannelStatistics(rx, &rs));
    zvl_be_store32(re, 0x10);
    zvl_be_store16(re + 0x18, 5);
    ASSERT_EQ(ZV_OK, ZV_ChannelStatistics(rx, &rs));
    EXPECT_EQ(1u, rs.counter[0][0]);
    EXPECT_EQ(0x10u, rs.counter[0][1]);
    EXPECT_EQ(0u, rs.counter[6][0]);
    EXPECT_EQ(0x00020005u, rs.counter[6][1]);
    /* A 16-bit carry into the high word; two reads without traffic change nothing. */
    ZV_stats_fr_rx high{};
    high.counter[11][0] = 2;
    high.counter[11][1] = 0xFFFFFFF0u;
    zvl_be_store16(re + 0x2C, 3);
    ASSERT_EQ(ZV_OK, ZV_ChannelStatistics(rx, &high));
    EXPECT_EQ(3u, high.counter[11][0]);
    EXPECT_EQ(0x00000003u, high.counter[11][1]);
    const ZV_stats_fr_rx again = high;
    ASSERT_EQ(ZV_OK, ZV_ChannelStatistics(rx, &high));
    EXPECT_EQ(0, std::memcmp(&again, &high, sizeof high));

    zvl_be_store32(te + 0x14, 7);
    zvl_be_store16(te + 0x1C, 9);
    ASSERT_EQ(ZV_OK, ZV_ChannelStatistics(tx, &ts));
    EXPECT_EQ(7u, ts.counter[5][1]);
    EXPECT_EQ(9u, ts.counter[6][1]);

    /* Deleted: refused, the record unchanged. */
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx));
    ErrorCapture errors;
    const ZV_stats_fr_rx kept = rs;
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_ChannelStatistics(rx, &rs));
    EXPECT_EQ(0, std::memcmp(&kept, &rs, sizeof rs));
    EXPECT_EQ(err(ZV_ERR_STATISTICS), ZV_ChannelStatistics(tx, nullptr));
}

} // namespace

namespace {

/* The chip with room for a Frame Relay switching system. */
class FrBinding : public SerialTest {
protected:
    ZV_context default_context() override
    {
        iw_config_.max_switching_systems = 1;
        return SerialTest::default_context();
    }
};

/* An interworking receive binding of a Frame Relay channel (here to a Frame
   Relay switching system) gives the channel the system's gap, in byte 0x1D
   of its receive entry, and its device the receive pool's buffer size, in
   the RGPT entry's halfword 0x18. */
TEST_F(FrBinding, ReceiveBindingWritesTheGapAndTheBufferSize)
{
    ZVI_serial_device &d = fr_device(0, ZVI_FR_LOOKUP_DIRECT, iw_);
    ZV_ch_fr cfg = fr_rx(20, 1, 3);
    const ZV_handle rx = ZV_ChannelCreate(7, handle(0), iw_, 0, ZVI_CH_FR, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    const uintptr_t entry = fr_entry(record_of(rx).queue_index);
    ASSERT_EQ(0u, zvl_be_load8(entry + 0x1D)) << "no gap before the binding";
    zvl_be_store16(d.rgpt + 0x18, 0);

    ZV_iw_sys_fr_switching sys{4, 64};
    const ZV_handle system = ZV_IwSystemCreate(0, ZV_IW_SYSTEM_FR_SWITCHING, &sys);
    ASSERT_FALSE(ZV_ERROR_P(system)) << std::hex << system;
    ZV_rx_binding_fr_switching bind{0, 0x100, 0, 0};
    ASSERT_EQ(ZV_OK, ZV_IwRxBindingCreate(rx, system, iw_, &bind));
    EXPECT_EQ(64u, zvl_be_load8(entry + 0x1D));
    EXPECT_EQ(kBuffer, zvl_be_load16(d.rgpt + 0x18));
}

} // namespace
