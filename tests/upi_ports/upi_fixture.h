// UPI ports on the simulated chip after ZV_SysInit: configurations built on
// the fixture's extension records, the created port's record and the four
// UPI blocks of the chip (zsim::Upi).
//
//     class MyTest : public UpiTest {};
//     TEST_F(MyTest, X) {
//         ASSERT_TRUE(up());
//         ZV_port_upi c = config(1, tx_bits, rx_bits);   // mode 1
//         ASSERT_EQ(handle(0), ZV_PortCreate(0, 0, &c));
//         record(0).tx.slave ...
//     }
#ifndef UPI_FIXTURE_H
#define UPI_FIXTURE_H

#include <cstdint>
#include <deque>
#include <vector>

#include "core/zvi_capability.h"
#include "core/zvi_device.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_upi.h"
#include "hardware/zelvane3/zvi_hw_upi_reg.h"
#include "layer_1/upi/zvi_upi.h"
#include "layer_1/upi/zvi_upi_devices.h"
#include "support/error_capture.h"
#include "system/system_fixture.h"
#include "zdrv_port.h"
#include "zdrv_upi.h"
#include "zsim.h"
#include "zsim_upi.h"

class UpiTest : public SystemTest {
protected:
    void TearDown() override
    {
        for (ZV_U32 k : placed_)
            if (ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(0, k)) {
                e->object = nullptr;
                e->state = 0;
            }
        SystemTest::TearDown();
    }

    /* ZV_SysInit of chip 0 with bridgedemo's context (virtual bus 38 on bus 0,
       for the security-engine modes). */
    bool up()
    {
        ZV_context ctx = default_context();
        ctx.bus_bank[38] = ZV_bus_bank{0, 0};
        return sys_init(ctx);
    }

    static ZV_handle handle(ZV_U32 port) { return 0x0C100000u | port; }

    /* Mode, characteristics and loopback over the fixture's extensions. */
    ZV_port_upi config(ZV_U8 mode, ZV_U32 tx = 0, ZV_U32 rx = 0, ZV_U8 loopback = 0)
    {
        ZV_port_upi c{};
        c.upi_mode = mode;
        c.loopback = loopback;
        c.tx_characteristics = tx;
        c.rx_characteristics = rx;
        c.atm_ext = &atm_;
        c.packet_ext = &packet_;
        c.iw_ext = &iw_;
        c.zmux_ext = nullptr;
        return c;
    }

    ZVI_upi_port_record *find(ZV_U32 port) { return ZVI_UpiPortRecord(0, port); }
    ZVI_upi_port_record &record(ZV_U32 port) { return *ZVI_UpiPortRecord(0, port); }
    ZVI_registry_resource_entry &entry(ZV_U32 k) { return *ZVI_RegistryResourceEntryGet(0, k); }
    ZVI_port_limit &limit(ZV_U32 port) { return zvi::find<zvi::slot::PortLimit>(0)[port]; }
    zsim::Upi &upi() { return chip.block<zsim::Upi>(); }
    std::uint32_t reg(ZV_U32 port, std::uint32_t off) { return upi().reg(port, off); }

    /* A device record of the test in device slot `phy` of the port (cleared at tear-down). */
    ZVI_device_record &device(ZV_U32 port, ZV_U32 phy, ZV_U16 type)
    {
        devices_.emplace_back();
        ZVI_device_record &d = devices_.back();
        d.type = type;
        d.phy = phy;
        d.port = handle(port);
        const ZV_U32 k = ZVI_DEVICE_FIRST + ZVI_UPI_PHYS * port + phy;
        entry(k).object = &d;
        entry(k).state = ZVI_DEVICE_STATE_NEW;
        placed_.push_back(k);
        return d;
    }

    ZV_port_atm_limits atm_limits_{};
    ZV_port_pkt_limits pkt_limits_{4, 4, 0, 0, 0}; /* an HDLC port commits a QAT of its transmit channels: at least one */
    ZV_port_upi_atm_ext atm_{0, ZVI_UPI_DEFAULT_CLOCK, &atm_limits_, 0, 0, 1, 0};
    ZV_port_upi_packet_ext packet_{0, 0, &pkt_limits_};
    ZV_port_upi_iw_ext iw_{0, ZV_UPI_CES_CHIP_NONE, {0, 0, 0}};
    std::deque<ZVI_device_record> devices_;
    std::vector<ZV_U32> placed_;
};

#endif
