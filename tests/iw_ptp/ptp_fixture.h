// A committed chip with the PTP module started on it and the objects a PTP
// port names, planted by hand: an Ethernet device on port 22 (timestamping
// on both ways), its transmit and receive channels, two interworking host
// channels (received frames, loopback frames) on an interworking queue node,
// the receive channel's RCPT entry and the host channels' queue address
// table.
//
//     TEST_F(PtpTest, X) {
//         ZV_handle d = ZV_PtpClockDomainCreate(0, &domain_);  // unit 1, 125 MHz
//         ZV_handle p = ZV_PtpPortCreate(0, &(port_ = port(d)));
//     }
//
// restart(false, ext) starts the module again for an external logic.
#ifndef PTP_FIXTURE_H
#define PTP_FIXTURE_H

#include <array>

#include "core/memory/zvi_memory.h"
#include "core/zvi_capability.h"
#include "core/zvi_node.h"
#include "core/zvi_packet_tables.h"
#include "core/zvi_port_group.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "host_send/host_send_fixture.h"
#include "iw/ptp/zvi_ptp.h"
#include "zdrv_ptp.h"

class PtpTest : public HostSendTest {
protected:
    static constexpr ZV_U32 kEnetEntry = 1301;
    static constexpr ZV_U32 kEnetPort = 22;
    static constexpr ZV_U32 kEnetGroup = 10, kHostGroup = 17;
    static constexpr ZV_U32 kTx = 1, kRx = 1, kHost = 2, kLoop = 3;
    static constexpr ZV_U32 kRcptEntries = 4;

    void SetUp() override
    {
        HostSendTest::SetUp();
        offer_feature(ZVI_PTP_FEATURE, true);
        ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_L2PI_CAPABILITY, 1));
        plant();
        ASSERT_EQ(ZV_OK, restart(true));
        domain_ = internal_domain();
    }
    void TearDown() override
    {
        if (ZVI_PtpModuleGet(0))
            (void)ZVI_PtpRelease(0);
        if (auto c = zvi::ChipContext::of(0)) {
            c.entry(kEnetEntry) = saved_entry_;
            c.block().tx_channels.group[kHostGroup].base = saved_base_;
            ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(0);
            groups[kEnetGroup].l2pi_rcpt = saved_rcpt_;
            groups[kHostGroup].qat = saved_qat_;
        }
        HostSendTest::TearDown();
    }

    /* The module again, for the internal or an external logic. */
    ZV_status restart(bool internal, ZV_ptp_ext_logic ext = {}, ZV_U16 ports = 16)
    {
        if (ZVI_PtpModuleGet(0))
            (void)ZVI_PtpRelease(0);
        EXPECT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_PTP, internal ? 1 : 0));
        ZV_ptp_system s{ports, ext};
        if (ZV_status st = ZVI_PtpModuleInit(0, &s); st != ZV_OK)
            return st;
        return ZVI_PtpCommit(0);
    }
    static ZV_ptp_ext_logic ext_logic()
    {
        return ZV_ptp_ext_logic{0x10000000, 0x100, 0x40, 4, 1, ZV_PTP_NON_CONSEC_MULTIPLE_READS, 2};
    }
    ZVI_ptp_module &module() { return *ZVI_PtpModuleGet(0); }

    /* Unit 1: a 125 MHz input divided to 8 kHz, timestamps (mode 2, source 0) at 125 MHz. */
    static ZV_ptp_clock_domain internal_domain()
    {
        return ZV_ptp_clock_domain{ZV_PTP_CLOCK_DCO, 0, 125000000, 8000, 1, 0, 2, 0, 125000000};
    }
    ZV_ptp_port port(ZV_handle domain, ZV_U8 type = ZV_PTP_MASTER) const
    {
        return ZV_ptp_port{type, 1, domain, tx_, host_, loop_, rx_, 0, 0};
    }

    /* ---- the planted objects ---- */
    void plant()
    {
        auto c = zvi::ChipContext::of(0);
        saved_entry_ = c.entry(kEnetEntry);
        ASSERT_EQ(nullptr, saved_entry_.object);
        enet_ = ZVI_enet_device_record{};
        enet_.head.type = ZVI_DEV_ENET;
        enet_.head.port = zvi::handle_make(ZVI_HANDLE_PORT, 0, 0, kEnetPort);
        enet_.head.phy = 1;
        enet_.head.hw_queue = 100;
        enet_.enet.tx_ts_type = 1;
        enet_.enet.rx_ts_type = 1;
        c.entry(kEnetEntry).object = &enet_;
        c.entry(kEnetEntry).state |= 1u;
        device_ = zvi::handle_make(ZVI_HANDLE_DEVICE, 10, 0, kEnetEntry);

        fmu_ = ZVI_fmu_channel{};
        fmu_.slot = 3;
        tx_ = channel(tx_record(kTx), ZVI_HANDLE_TX_CHANNEL, ZVI_CH_ENET, kTx, kEnetGroup);
        tx_record(kTx).fmu = &fmu_;
        rx_ = channel(rx_record(kRx), ZVI_HANDLE_RX_CHANNEL, ZVI_CH_ENET, kRx, kEnetGroup);
        node_ = qnode(0, ZVI_QNODE_KIND_IW, 5);
        host_ = channel(tx_record(kHost), ZVI_HANDLE_TX_CHANNEL, ZVI_CH_IW_HOST, kHost, kHostGroup);
        loop_ = channel(tx_record(kLoop), ZVI_HANDLE_TX_CHANNEL, ZVI_CH_IW_HOST, kLoop, kHostGroup);
        tx_record(kHost).qnode = tx_record(kLoop).qnode = node_;

        ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(0);
        saved_rcpt_ = groups[kEnetGroup].l2pi_rcpt;
        rcpt_.fill(0);
        groups[kEnetGroup].l2pi_rcpt = {1, reinterpret_cast<uintptr_t>(rcpt_.data()), kRcptEntries};
        saved_qat_ = groups[kHostGroup].qat;
        qat_ = ZVI_host_malloc(0, ZVI_PTP_QAT_VBUS, 32 * kChannels, 32);
        ASSERT_NE(0u, qat_);
        groups[kHostGroup].qat = qat_;
        saved_base_ = c.block().tx_channels.group[kHostGroup].base;
        c.block().tx_channels.group[kHostGroup].base = 0;
    }
    ZV_handle channel(ZVI_channel_record &r, ZV_U32 cls, ZV_U32 subtype, ZV_U32 index, ZV_U32 group)
    {
        r.state = ZVI_CH_STATE_EXISTS | group << ZVI_CH_STATE_GROUP_SHIFT;
        r.handle = zvi::handle_make(cls, subtype, 0, index);
        r.device = device_;
        return r.handle;
    }
    /* The loopback channel's QAT address as the firmware reads it (virtual bus 23 relative). */
    ZV_U32 loop_qat() const
    {
        return static_cast<ZV_U32>(qat_ + 32 * kLoop -
                                   ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_PTP_QAT_VBUS));
    }
    uintptr_t service_entry(ZV_U32 p) const
    {
        return ZVI_PtpModuleGet(0)->ts_services + uintptr_t{p - 20} * ZVI_PTP_SERVICE_ENTRY_BYTES;
    }
    uintptr_t stats_entry(ZV_U32 p) const
    {
        return ZVI_PtpModuleGet(0)->ts_services - uintptr_t{p - 19} * ZVI_PTP_STATS_ENTRY_BYTES;
    }

    ZV_ptp_clock_domain domain_{};
    ZV_ptp_port port_{};
    ZVI_enet_device_record enet_{};
    ZVI_fmu_channel fmu_{};
    ZV_handle device_ = 0, tx_ = 0, rx_ = 0, host_ = 0, loop_ = 0, node_ = 0;
    std::array<ZV_U8, ZVI_L2PI_RCPT_BYTES * kRcptEntries> rcpt_{};
    uintptr_t qat_ = 0, saved_qat_ = 0;
    ZVI_pg_table saved_rcpt_{};
    ZV_U32 saved_base_ = 0;
    ZVI_registry_resource_entry saved_entry_{};
};

#endif
