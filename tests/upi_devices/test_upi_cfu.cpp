// The CFU entries the commit makes for the devices of UPI ports: one device
// of each kind, each kind on a port of its own, side by side on one chip,
// all made through the public calls and the real module table.
#include <gtest/gtest.h>

#include "core/zvi_capability.h"
#include "core/zvi_iw_gap_size.h"
#include "hardware/zelvane3/zvi_hw_cfu.h"
#include "hardware/zelvane3/zvi_hw_sa_device.h"
#include "upi_atm/upi_atm_fixture.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"
#include "zdrv_upi_devices.h"

namespace {

class UpiCfu : public UpiAtmTest {
protected:
    void TearDown() override
    {
        if (gap_installed_)
            if (auto c = zvi::ChipContext::of(0))
                c.entry(ZVI_RES_IW_GAP_SIZE).object = nullptr;
        UpiAtmTest::TearDown();
    }

    /* ZV_SysInit with an ATM module, then port 0 in mode 1 (POS), port 1 in
       mode 5 (Frame Relay), port 2 in mode 2 (high-speed POS over the HSPI,
       its transmit queues in fast mode) and port 3 in mode 0 (ATM), with the
       receive queue nodes their devices name. */
    bool ports()
    {
        if (!atm_up())
            return false;
        if (ZVI_CapabilitySet(0, ZVI_CAP_L2PI, 0) != ZV_OK) /* the HSPI road */
            return false;
        auto c = zvi::ChipContext::of(0);
        if (!c.find<zvi::slot::IwGapSize>()) {
            c.entry(ZVI_RES_IW_GAP_SIZE).object = &gap_;
            gap_installed_ = true;
        }
        ZV_pool_buffer_data iw{64, 64, 1024, 0, 3, 0};
        const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &iw);
        ZV_qnode_fr_hostq fq{2, 8, pool};
        ZV_qnode_iwq hq{2, 100, pool};
        const ZV_handle fr_host = ZV_QNodeCreate(0, ZV_QNODE_FR_HOST, &fq);
        const ZV_handle hspi = ZV_QNodeCreate(0, ZV_QNODE_IW | ZV_QNODE_OPTION_HSPI_FBP, &hq);
        if (ZV_ERROR_P(pool) || ZV_ERROR_P(fr_host) || ZV_ERROR_P(hspi))
            return false;
        fr_.rx_queue = fr_host;
        atm_limits_.limit[0] = atm_limits_.limit[1] = 8;
        ZV_port_upi pos = config(1, kMulti, kMulti), fr = config(5, kMulti, kMulti),
                    hs = config(2, kMulti | ZV_UPI_FAST, kMulti), atm = config(0, kMulti, kMulti);
        return ZV_PortCreate(0, 0, &pos) == handle(0) && ZV_PortCreate(0, 1, &fr) == handle(1) &&
               ZV_PortCreate(0, 2, &hs) == handle(2) && ZV_PortCreate(0, 3, &atm) == handle(3);
    }

    /* A device of UPI port p, PHY k, whose handle has subtype p + base. */
    static ZV_handle device_of(ZV_U32 p, ZV_U32 k, ZV_U32 base)
    {
        return zvi::handle_make(ZVI_HANDLE_DEVICE, p + base, 0, ZVI_DEVICE_FIRST + ZVI_UPI_PHYS * p + k);
    }

    ZVI_iw_gap_size gap_{64, 32, 256};
    bool gap_installed_ = false;
    ZV_device_upi_pos pos_{1000, 1000000, 0, 1, 1600, 1, 0, 1, 1, 7, 8, 9, {0, 0, 1, 1}, 0};
    ZV_device_upi_fr fr_{1000, 1000000, 0, 1, 1600, 1, 0, 0, 1, 0, 0, 0, 32, 16, 1024, 0, {0, 0, 0, 0}, 0};
    ZV_device_upi_hspos hs_{1000, 1000000, 1, 2, 0, {1, 0, 0, 0, 0, 0, 0, 0}, 1, 0, 1, 0, 0,
                            nullptr, nullptr, 1, 1600, 0};
};

/* Each device's transmit entry waits by its own transmit rate: the wait
   nearest clock x unit / rate among 641 x {0, 1, 2, 4, 8, 16, 32, 64}, the
   unit 424 (one cell) on a port that moves cells and 512 otherwise; a
   device that sends nothing (rate 0) asks the largest wait, entry 7. On a
   packet port a device keeps the statistics its own configuration asks and
   a high-speed POS device's entries take data units of size code 7, the
   others 0; an ATM device (a port without the packet flag) takes size 0 and
   the plain statistics byte, which no ATM configuration sets. A device
   whose transmit entry takes a time-of-day input waits 0 instead: the
   high-speed POS device's fast port runs in transmit-queue demand mode, so
   the commit gives its entry the input of its FMU time-of-day source. */
TEST_F(UpiCfu, EveryKindOfDeviceTakesItsOwnRateAndStatistics)
{
    ASSERT_TRUE(ports()) << std::hex << status();
    const ZV_U64 clock = ZVI_RegistrySystemClock();
    ASSERT_NE(0u, clock);
    const auto rate = [&](ZV_U32 unit, ZV_U32 wait) { return static_cast<ZV_U32>(clock * unit / wait); };

    ZV_device_upi_pos hdlc = pos_;
    hdlc.tx_param = 0, hdlc.tx_bit_rate = rate(512, 2564);
    hdlc.tx_statistics = 1, hdlc.rx_statistics = 0;
    ZV_device_upi_pos quiet = pos_;
    quiet.tx_param = 0, quiet.tx_bit_rate = 0;
    quiet.tx_statistics = 0, quiet.rx_statistics = 1;
    ZV_device_upi_fr fr = fr_;
    fr.tx_param = 0, fr.tx_bit_rate = rate(512, 700);
    fr.tx_statistics = 1, fr.rx_statistics = 1;
    ZV_device_upi_hspos hs = hs_;
    hs.tx_param = 0, hs.tx_bit_rate = rate(512, 10256);
    hs.tx_statistics = 0, hs.rx_statistics = 1;
    ZV_device_upi_atm atm = atm_cfg_;
    /* 3500 is nearest 641 x 4 (entry 3); the same rate over 512 bits would ask 4226, nearest 641 x 8 (entry 4). */
    atm.tx_param = 0, atm.tx_bit_rate = rate(424, 3500);

    struct Row {
        const char *what;
        ZV_handle port;
        ZV_U32 phy, type;
        void *config;
        ZV_handle device;
        ZV_U8 wait_entry, tx_du, rx_du, tx_stats, rx_stats;
    } const rows[] = {
        {"HDLC", handle(0), 0, ZVI_DEV_HDLC, &hdlc, device_of(0, 0, 5), 3, 0, 0, 1, 0},
        {"receive-only HDLC", handle(0), 1, ZVI_DEV_HDLC, &quiet, device_of(0, 1, 5), 7, 0, 0, 0, 1},
        {"Frame Relay", handle(1), 0, ZVI_DEV_FR, &fr, device_of(1, 0, 5), 1, 0, 0, 1, 1},
        {"high-speed POS", handle(2), 0, ZVI_DEV_HSPOS, &hs, device_of(2, 0, 18), 0, 7, 7, 0, 1},
        {"ATM", handle(3), 0, ZVI_DEV_ATM, &atm, device_of(3, 0, 0), 3, 0, 0, 0, 0},
    };
    for (const Row &r : rows)
        ASSERT_EQ(r.device, ZV_DeviceCreate(r.port, r.phy, r.type, r.config)) << r.what;
    ASSERT_TRUE(commit()) << std::hex << status();

    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const ZVI_device_record *d = ZVI_DeviceRecordGet(r.device);
        ASSERT_NE(nullptr, d);
        const ZVI_sa_device *sa = d->sa_device;
        ASSERT_NE(nullptr, sa);
        ASSERT_NE(nullptr, sa->tx_entry);
        ASSERT_NE(nullptr, sa->rx_entry);
        EXPECT_EQ(r.wait_entry, sa->tx_entry->wait_entry);
        EXPECT_EQ(r.tx_du, sa->tx_entry->du_size);
        EXPECT_EQ(r.rx_du, sa->rx_entry->du_size);
        EXPECT_EQ(r.tx_stats, sa->tx_entry->tx_stats_en);
        EXPECT_EQ(r.rx_stats, sa->rx_entry->rx_stats_en);
        EXPECT_EQ(1u, sa->tx_entry->priority_profile_entry);
        EXPECT_EQ(r.type == ZVI_DEV_HSPOS, sa->tx_entry->tod_input_number != 511) << sa->tx_entry->tod_input_number;
    }
}

} // namespace
