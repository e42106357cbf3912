// Global TCPT, QAT and L2IWT tables of a packet port group, the device
// entries the creates write, and the flush of a device's global FTD.
#include "packet_channel/packet_fixture.h"

#include "core/scheduler/zvi_tpt.h"
#include "core/zvi_capability.h"

namespace {

using zdrv_test::ErrorCapture;
using namespace zvi::gtcpt;

constexpr ZV_U32 kJunk = 0xA5A5A5A5u;

class Gtcpt : public PacketTest {
protected:
    /* The queue word a PSU-queued device gets: its TPT index << 2; 0 ("no TPT
       queue") for an interface the table places no entry for (the packet
       table has none for keys 3229-3564 and 20-38, among others). */
    static ZV_U16 tpt_queue(ZV_U32 interface, const ZVI_device_record &d)
    {
        if (interface >= 3229 && interface < 3565)
            return 0;
        return static_cast<ZV_U16>(ZVI_TptIndexPkt(0, zvi::find<zvi::slot::Tpt>(0), interface, d.phy, d.zmux_phy) << 2);
    }
    static ZV_handle upi_port() { return zvi::handle_make(ZVI_HANDLE_PORT, ZVI_PORT_SUBTYPE_UPI, 0, 1); }
};

TEST_F(Gtcpt, TableAllocations)
{
    ZVI_port_group &g = group(9);
    {
        ErrorCapture errors;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_PKT_TCPT_ALLOCATION), ZVI_PktGlobalTcptAlloc(0, 0, &g, 0));
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_PKT_QAT_ALLOCATION), ZVI_PktQatAlloc(0, 0, &g));
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_PKT_L2IWT_ALLOCATION), ZVI_PktL2iwtAlloc(0, 0, &g));
        EXPECT_EQ(3u, errors.size());
    }
    EXPECT_EQ(0u, g.gtcpt_pkt);
    /* The ATM and packet halves are separate; entries start cleared. */
    ASSERT_EQ(ZV_OK, ZVI_PktGlobalTcptAlloc(0, 3, &g, 1));
    ASSERT_EQ(ZV_OK, ZVI_PktGlobalTcptAlloc(0, 5, &g, 0));
    EXPECT_EQ(3u, g.gtcpt_atm_entries);
    EXPECT_EQ(5u, g.gtcpt_pkt_entries);
    EXPECT_NE(g.gtcpt_atm_bus, g.gtcpt_pkt_bus);
    EXPECT_EQ(0u, g.gtcpt_pkt_bus % 64);
    for (ZV_U32 i = 0; i < 5; i++)
        EXPECT_EQ((std::array<ZV_U32, 16>{}), words(entry(9, i)));
    ASSERT_EQ(ZV_OK, ZVI_PktQatAlloc(0, 4, &g));
    ASSERT_EQ(ZV_OK, ZVI_PktL2iwtAlloc(0, 4, &g));
    EXPECT_EQ(0u, g.qat_bus % 32);
    EXPECT_EQ(0u, g.l2iwt_bus % 16);
    EXPECT_EQ(ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), 23) + g.qat_bus, g.qat);

    /* Chip memory runs out: the group keeps what it had. */
    ZVI_MemoryTestFailAfter(ZVI_MemoryVbankOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_GTCPT_VBUS), 0);
    const uintptr_t before = g.gtcpt_pkt;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_PKT_TCPT_ALLOCATION), ZVI_PktGlobalTcptAlloc(0, 2, &g, 0));
    ZVI_MemoryTestFailReset();
    EXPECT_EQ(before, g.gtcpt_pkt);
}

TEST_F(Gtcpt, InitWritesTheWholeEntryAfterwardsOnlyQueueControlAnd0x30)
{
    const ZVI_device_record &d = device(0, ZVI_DEV_HDLC, 2);
    ASSERT_EQ(ZV_OK, tables(9, 4));
    const uintptr_t e = entry(9, 2);
    fill(e, kJunk);
    ASSERT_EQ(ZV_OK, ZVI_PktGlobalTcptCreate(0, &group(9), 2, 0x20040, &d, 1));
    std::array<ZV_U32, 16> whole{};
    whole[1] = ZV_U32{tpt_queue(4, d)} << 16 | 0x0400;
    whole[4] = 0xFFFF0000u; /* no channel served */
    whole[8] = 0x20040;
    EXPECT_EQ(whole, words(e));

    /* Init 0: the queue word, the control word and the halfword at 0x30 only. */
    for (ZV_U32 i = 0; i < 4; i++)
        fill(entry(9, i), kJunk);
    ASSERT_EQ(ZV_OK, ZVI_PktGlobalTcptCreate(0, &group(9), 2, 0x40, &d, 0));
    std::array<ZV_U32, 16> partial{};
    partial.fill(kJunk);
    partial[1] = whole[1];
    partial[12] = 0x0000A5A5u;
    EXPECT_EQ(partial, words(e));
    EXPECT_EQ(kJunk, zvl_be_load32(entry(9, 1) + 60)); /* the neighbours untouched */
    EXPECT_EQ(kJunk, zvl_be_load32(entry(9, 3)));
}

TEST_F(Gtcpt, EntryInterfaceAndEnhancedQosByDeviceKind)
{
    ASSERT_EQ(ZV_OK, tables(9, 8, true));
    struct Case {
        const char *what;
        ZV_U16 type;
        bool per_phy;
        ZV_U32 guard;
        ZV_U8 eqos_mode;
        ZV_U32 index;     /* the caller's */
        ZV_U32 status;
        bool atm;
        ZV_U32 entry;     /* written */
        ZV_U32 interface; /* for the TPT index */
        ZV_U16 eqos;      /* control bit 12 */
    };
    const Case cases[] = {
        {"hdlc", ZVI_DEV_HDLC, false, 0, 0, 1, ZV_OK, false, 1, 4, 0},
        {"hdlc, guarded, mode off", ZVI_DEV_HDLC, false, 7, 0, 1, ZV_OK, false, 1, 4, 0x1000},
        {"hdlc, guarded, mode on", ZVI_DEV_HDLC, false, 7, 1, 1, ZV_OK, false, 1, 4, 0},
        {"atm, guarded", ZVI_DEV_ATM, false, 7, 0, 2, ZV_OK, true, 2, 4, 0x1000},
        {"atm upi", ZVI_DEV_ATM_UPI, false, 0, 0, 2, ZV_OK, true, 2, 4, 0},
        {"frame relay, guarded", ZVI_DEV_FR, false, 7, 0, 3, ZV_OK, false, 3, 4, 0},
        {"type 7", 7, false, 0, 0, 6, ZV_OK, false, 5, 6, 0},
        {"mfr bundle", 12, false, 0, 0, 6, ZV_OK, false, 5, 42, 0},
        {"per-phy hdlc", ZVI_DEV_HDLC, true, 7, 0, 1, ZV_OK, false, 1, 3565 + 3, 0},
        {"per-phy atm", ZVI_DEV_ATM, true, 0, 0, 1, ZV_OK, true, 1, 3229 + 3, 0},
        {"per-phy atm upi", ZVI_DEV_ATM_UPI, true, 0, 0, 1, ZV_ERR_ZDRV, false, 0, 0, 0},
        {"beyond the table", ZVI_DEV_HDLC, false, 0, 0, 8, ZV_ERR_ZDRV, false, 0, 0, 0},
    };
    for (const Case &k : cases) {
        ZVI_device_record &d = device(0, k.type, 5);
        d.eqos_guard = k.guard;
        d.eqos_mode = k.eqos_mode;
        if (k.per_phy) {
            d.multi_phy = ZVI_MULTI_PHY_ZMUX;
            d.zmux_phy = 3;
        }
        for (ZV_U32 i = 0; i < 8; i++) {
            fill(entry(9, i), kJunk);
            fill(entry(9, i, true), kJunk);
        }
        ErrorCapture errors;
        const ZV_status s = ZVI_PktGlobalTcptCreate(0, &group(9), k.index, 0, &d, 1);
        if (k.status != ZV_OK) {
            EXPECT_EQ(ZV_STATUS_OF(k.status), s) << k.what;
            for (ZV_U32 i = 0; i < 8; i++) {
                EXPECT_EQ(kJunk, zvl_be_load32(entry(9, i) + 4)) << k.what;
                EXPECT_EQ(kJunk, zvl_be_load32(entry(9, i, true) + 4)) << k.what;
            }
            continue;
        }
        ASSERT_EQ(ZV_OK, s) << k.what;
        for (ZV_U32 i = 0; i < 8; i++) {
            const bool written = i == k.entry;
            EXPECT_EQ(written && !k.atm ? 0xFFFF0000u : kJunk, zvl_be_load32(entry(9, i) + 0x10)) << k.what << i;
            EXPECT_EQ(written && k.atm ? 0xFFFF0000u : kJunk, zvl_be_load32(entry(9, i, true) + 0x10)) << k.what << i;
        }
        const uintptr_t e = entry(9, k.entry, k.atm);
        EXPECT_EQ(0x0400u | k.eqos, QueueControl::control.load(e)) << k.what;
        EXPECT_EQ(tpt_queue(k.interface, d), QueueControl::queue.load(e)) << k.what;
    }
}

TEST_F(Gtcpt, UpiDevicesQueueingInTheFmuGetNoTptQueue)
{
    ASSERT_EQ(ZV_OK, tables(5, 4));
    ZVI_device_record &d = device(0, ZVI_DEV_FR, 1);
    d.port = upi_port();
    d.queue_mode = ZVI_QUEUE_MODE_UPI_FIFO;
    d.eqos_guard = 7;
    fill(entry(5, 1), kJunk);
    ASSERT_EQ(ZV_OK, ZVI_PktGlobalTcptCreate(0, &group(5), 1, 0, &d, 0));
    EXPECT_EQ(0u, QueueControl::queue.load(entry(5, 1)));
    EXPECT_EQ(0x0400u, QueueControl::control.load(entry(5, 1)));
    EXPECT_EQ(0u, Word12::h30.load(entry(5, 1)));

    /* An HDLC device on a chip whose HDLC devices do not queue in the FMU: the same. */
    d.type = ZVI_DEV_HDLC;
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, 78, 0));
    ASSERT_EQ(ZV_OK, ZVI_PktGlobalTcptCreate(0, &group(5), 1, 0, &d, 0));
    EXPECT_EQ(0x0400u, QueueControl::control.load(entry(5, 1)));
    EXPECT_EQ(0u, QueueControl::queue.load(entry(5, 1)));

    /* Not queueing in the FMU: the TPT index, on any port. This watches the
       TCPT writer alone; in production the queue-mode byte is written by the
       device creates from the port's fast flag (ZVI_HwUpiAtmDeviceValidation,
       the POS and HS-POS creates), and 0 is what a slow port's device gets. */
    d.queue_mode = 0;
    ASSERT_EQ(ZV_OK, ZVI_PktGlobalTcptCreate(0, &group(5), 1, 0, &d, 0));
    EXPECT_EQ(tpt_queue(1, d), QueueControl::queue.load(entry(5, 1)));

    /* A PHY beyond the UPI ports' share of the table has no TPT entry: queue
       word 0, "no TPT queue", never one made of "no index" (0xFFFF << 2). */
    const ZVI_tpt &t = *zvi::find<zvi::slot::Tpt>(0);
    d.phy = static_cast<ZV_U16>(t.base[ZVI_TPT_SLOT_UPI_NEXT] - t.base[ZVI_TPT_SLOT_UPI]);
    fill(entry(5, 1), kJunk);
    ASSERT_EQ(ZV_OK, ZVI_PktGlobalTcptCreate(0, &group(5), 1, 0, &d, 0));
    EXPECT_EQ(0u, QueueControl::queue.load(entry(5, 1)));
    EXPECT_EQ(0x0400u, QueueControl::control.load(entry(5, 1)) & 0x0400u) << "made all the same";
}

class GftdFlush : public Gtcpt {
protected:
    /* Device 0 (HDLC, number 2) with an active entry in group 9 (bit 10
       clear) serving FTD `served` and channel `channel`, its ring words set. */
    uintptr_t active_entry(ZV_U32 served, ZV_U32 channel)
    {
        EXPECT_EQ(ZV_OK, tables(9, 4, false, 4, 8));
        const uintptr_t e = entry(9, 2);
        fill(e, 0);
        Ftd::store(e, served);
        QueueControl::store(e, QueueControl::pack(QueueControl::queue(0x30), QueueControl::active(1)));
        Channel::number.update(e, channel);
        Mode::store(e, 0x1234);
        Ring0::store(e, 0x11110000u);
        Ring1::store(e, 0x22220000u);
        return e;
    }
};

TEST_F(GftdFlush, InactiveEntriesAreLeft)
{
    ZVI_device_record &d = device(0, ZVI_DEV_HDLC, 2);
    const uintptr_t e = active_entry(0, 0xFFFF);
    for (ZV_U32 control : {0x0000u, 0x0400u | 0x0080u}) {
        QueueControl::control.update(e, control);
        const auto before = words(e);
        EXPECT_EQ(ZV_OK, ZVI_PktGftdFlush(0, 0, 9, &d));
        EXPECT_EQ(before, words(e)) << control;
    }
    /* A device type the flush does not serve. */
    d.type = ZVI_DEV_TRANS;
    QueueControl::control.update(e, 0x0080);
    const auto before = words(e);
    EXPECT_EQ(ZV_OK, ZVI_PktGftdFlush(0, 0, 9, &d));
    EXPECT_EQ(before, words(e));
}

TEST_F(GftdFlush, StopsTheServedFtdAndHandsItsRingWordsToTheChannel)
{
    ZVI_device_record &d = device(0, ZVI_DEV_HDLC, 2);
    const ZV_U32 served = ftd_block(), own = ftd_block();
    QueueControl::store(ftd_host(served), 0x00000080u);
    /* Channel 3 of the group is record 4 + 3. */
    tx_channel(7, ZVI_CH_HDLC, handle(0));
    record(7).ftd_set[ZVI_CH_FTD_PKT].ftd = own;
    const uintptr_t e = active_entry(served, 3);

    ASSERT_EQ(ZV_OK, ZVI_PktGftdFlush(0, 0, 9, &d));
    EXPECT_EQ(0u, QueueControl::active.load(ftd_host(served)));
    EXPECT_EQ(0x11110000u, zvl_be_load32(ftd_host(own) + 0x28));
    EXPECT_EQ(0x22220000u, zvl_be_load32(ftd_host(own) + 0x2C));
    /* The entry made again whole: mode 0 for an HDLC device, nothing served. */
    std::array<ZV_U32, 16> whole{};
    whole[1] = ZV_U32{tpt_queue(4, d)} << 16 | 0x0400;
    whole[4] = 0xFFFF0000u;
    EXPECT_EQ(whole, words(e));
}

/* The served FTD is the firmware's word 0: one that names no FTD of the
   chip's pool is refused before anything is written. */
TEST_F(GftdFlush, AServedFtdOutsideThePoolChangesNothing)
{
    ZVI_device_record &d = device(0, ZVI_DEV_HDLC, 2);
    const ZV_U32 pooled = ftd_block();
    for (ZV_U32 served : {0x7FFFFFC0u, pooled + 8}) {
        const uintptr_t e = active_entry(served, 0xFFFF);
        const auto before = words(e);
        const auto ftd = words(ftd_host(pooled));
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZVI_PktGftdFlush(0, 0, 9, &d)) << std::hex << served;
        EXPECT_EQ(before, words(e));
        EXPECT_EQ(ftd, words(ftd_host(pooled)));
    }
}

TEST_F(GftdFlush, ChannelNumbersThatNameNoChannelAndModeWordsByType)
{
    struct Case {
        const char *what;
        ZV_U16 type;
        ZV_U32 channel;
        ZV_U32 mode;
        bool recreated;
    };
    const Case cases[] = {
        {"none", ZVI_DEV_HDLC, 0xFFFF, 0, true},
        {"beyond the group", ZVI_DEV_HDLC, 8, 0, true},
        {"the entry's own index", ZVI_DEV_HDLC, 2, 0, false},
        {"multichannel hdlc", ZVI_DEV_MC_HDLC, 0xFFFF, 0x40, true},
        {"multichannel frame relay", ZVI_DEV_MC_FR, 0xFFFF, 0x20040, true},
        {"frame relay", ZVI_DEV_FR, 0xFFFF, 0, true},
    };
    for (const Case &k : cases) {
        ZVI_device_record &d = device(0, k.type, 2);
        const ZV_U32 served = ftd_block();
        QueueControl::store(ftd_host(served), 0x00000080u);
        const uintptr_t e = active_entry(served, k.channel);
        ASSERT_EQ(ZV_OK, ZVI_PktGftdFlush(0, 0, 9, &d)) << k.what;
        EXPECT_EQ(0u, QueueControl::active.load(ftd_host(served))) << k.what; /* stopped in every case */
        if (k.recreated) {
            EXPECT_EQ(k.mode, Mode::load(e)) << k.what;
            EXPECT_EQ(ZVI_GTCPT_NO_CHANNEL, Channel::number.load(e)) << k.what;
        } else {
            EXPECT_EQ(0x1234u, Mode::load(e)) << k.what;
        }
    }
}

TEST_F(Gtcpt, DeviceSetupWritesWholeByFlowMode)
{
    ZVI_device_record &d = device(0, ZVI_DEV_HDLC, 1);
    ASSERT_EQ(ZV_OK, tables(9, 4));
    fill(entry(9, 1), kJunk);
    ASSERT_EQ(ZV_OK, ZVI_PktDeviceSetup(0, &group(9), 1, 0x40, &d)); /* flow mode 0: partial */
    EXPECT_EQ(kJunk, Mode::load(entry(9, 1)));
    d.flow_mode = 1;
    ASSERT_EQ(ZV_OK, ZVI_PktDeviceSetup(0, &group(9), 1, 0x40, &d));
    EXPECT_EQ(0x40u, Mode::load(entry(9, 1)));

    /* Frame Relay devices also need their receive table entry: the Frame
       Relay module's refusal (no receive queue node here) is the setup's. */
    d.type = ZVI_DEV_FR;
    ErrorCapture errors;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZVI_PktDeviceSetup(0, &group(9), 1, 0, &d));
    EXPECT_EQ("ZVI_FrameRelayCreateRgpt", errors.last().function);
}

} // namespace
