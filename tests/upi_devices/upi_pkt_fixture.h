// A UPI port of mode 1 (POS) or 2 (high-speed POS) on the simulated chip
// after ZV_SysInit, for the packet devices made on it through ZV_DeviceCreate
// and the real module table.
//
//     class MyTest : public UpiPktTest {};
//     TEST_F(MyTest, X) {
//         ASSERT_TRUE(pos_port());
//         ZV_handle d = ZV_DeviceCreate(handle(0), 2, ZVI_DEV_HDLC, &pos_);
//         ZVI_upi_pkt_device &r = device_of(d);
//     }
#ifndef UPI_PKT_FIXTURE_H
#define UPI_PKT_FIXTURE_H

#include "core/zvi_iw_gap_size.h"
#include "layer_2/packet/core/zvi_packet.h"
#include "layer_2/packet/upi/zvi_upi_pkt.h"
#include "upi_ports/upi_fixture.h"
#include "zdrv_device.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"
#include "zdrv_upi_devices.h"

class UpiPktTest : public UpiTest {
protected:
    static constexpr ZV_U32 kMulti = ZV_UPI_MULTI_PHY;

    static constexpr ZV_status err(ZV_U32 code) { return ZV_STATUS_OF(code); }

    /* Port 0 in mode 1 (multi-PHY on both sides) after system init. */
    bool pos_port(ZV_U32 tx = kMulti, ZV_U32 rx = kMulti)
    {
        if (!up())
            return false;
        ZV_port_upi c = config(1, tx, rx);
        return ZV_PortCreate(0, 0, &c) == handle(0);
    }

    /* Port 0 in mode 5 (Frame Relay devices) and the receive queue nodes
       their creates name (a Frame Relay host node and an interworking node). */
    bool fr_port(ZV_U32 tx = kMulti)
    {
        if (!up())
            return false;
        auto c = zvi::ChipContext::of(0);
        if (!c.find<zvi::slot::IwGapSize>()) {
            gap_ = ZVI_iw_gap_size{64, 32, 256};
            c.entry(ZVI_RES_IW_GAP_SIZE).object = &gap_;
            gap_installed_ = true;
        }
        ZV_pool_buffer_data iw{64, 64, 1024, 0, 3, 0};
        const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &iw);
        ZV_qnode_fr_hostq fq{2, 8, pool};
        ZV_qnode_iwq iq{1, 64, pool};
        fr_host_ = ZV_QNodeCreate(0, ZV_QNODE_FR_HOST, &fq);
        iw_node_ = ZV_QNodeCreate(0, ZV_QNODE_IW, &iq);
        fr_.rx_queue = fr_host_;
        ZV_port_upi p = config(5, tx, kMulti);
        return !ZV_ERROR_P(pool) && !ZV_ERROR_P(fr_host_) && !ZV_ERROR_P(iw_node_) && ZV_PortCreate(0, 0, &p) == handle(0);
    }
    void TearDown() override
    {
        if (gap_installed_)
            if (auto c = zvi::ChipContext::of(0))
                c.entry(ZVI_RES_IW_GAP_SIZE).object = nullptr;
        UpiTest::TearDown();
    }

    /* The device handle of PHY k of UPI port p: class 4, subtype p + `base`. */
    static ZV_handle device_handle(ZV_U32 p, ZV_U32 k, ZV_U32 base = 5)
    {
        return zvi::handle_make(ZVI_HANDLE_DEVICE, p + base, 0, ZVI_DEVICE_FIRST + ZVI_UPI_PHYS * p + k);
    }
    ZVI_registry_resource_entry &slot(ZV_U32 p, ZV_U32 k) { return entry(ZVI_DEVICE_FIRST + ZVI_UPI_PHYS * p + k); }
    ZVI_upi_pkt_device *find_device(ZV_U32 p, ZV_U32 k)
    {
        return ZVI_UpiPktDevice(static_cast<ZVI_device_record *>(slot(p, k).object));
    }
    ZVI_upi_pkt_device &device_of(ZV_handle h)
    {
        return *ZVI_UpiPktDevice(ZVI_DeviceRecordGet(h));
    }

    ZVI_iw_gap_size gap_{};
    bool gap_installed_ = false;
    ZV_handle fr_host_ = 0, iw_node_ = 0;
    /* direct lookup of 32 DLCIs from 16 */
    ZV_device_upi_fr fr_{1000, 1000000, 0, 1, 1600, 1, 0, 0, 1, 0, 0, 0, 32, 16, 1024, 0, {0, 0, 0, 0}, 0};
    ZV_device_upi_pos pos_{1000, 1000000, 0, 1, 1600, 1, 0, 1, 1, 7, 8, 9, {0, 0, 1, 1}, 0};
};

#endif
