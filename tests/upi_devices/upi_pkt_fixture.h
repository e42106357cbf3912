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

#include "layer_2/packet/core/zvi_packet.h"
#include "layer_2/packet/upi/zvi_upi_pkt.h"
#include "upi_ports/upi_fixture.h"
#include "zdrv_device.h"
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

    ZV_device_upi_pos pos_{1000, 1000000, 0, 1, 1600, 1, 0, 1, 1, 7, 8, 9, {0, 0, 1, 1}, 0};
};

#endif
