// Devices and ports as the serial allocation leaves them, until the device
// subsystem exists: chip 0's serial arbiter (ZVI_SaInitialize, CFU defaults),
// Ethernet port 20 (resource entry 20) with its receive AA entry in serial
// slot 8, UPI port 0 with its receive AA entry in slot 0, and device records
// in resource entries whose ZVI_sa_device holds CFU entries made, configured
// and allocated through the CFU core. Records and entries of the fixture are
// taken out of the registry before the driver is released.
#ifndef SA_SERVICES_FIXTURE_H
#define SA_SERVICES_FIXTURE_H

#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

#include "cfu_runtime/cfu_runtime_fixture.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_sa_device.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "layer_1/enet/zvi_enet_multi_class.h"
#include "layer_1/enet/zvi_enet_sa.h"
#include "layer_1/upi/zvi_upi.h"
#include "support/planted_device.h"

class SaServicesTest : public CfuRuntimeTest {
protected:
    static constexpr ZV_U32 kEnetPort = 20, kUpiPort = 0;
    static constexpr ZV_U32 kEnetSerial = 8, kUpiSerial = 0; /* receive serials */

    void SetUp() override
    {
        CfuRuntimeTest::SetUp();
        enet_rx_ = rx_agent();
        upi_rx_ = rx_agent();
        tx_aa_ = tx_agent();
        sa()->serial_entry[kEnetSerial] = enet_rx_;
        sa()->serial_entry[kUpiSerial] = upi_rx_;
        place(kEnetPort, &enet_port_);
        place(kUpiPort, &upi_port_);
        raised().clear();
        chip.clear_writes();
    }

    void TearDown() override
    {
        for (ZV_U32 k : placed_) {
            ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(0, k);
            e->object = nullptr;
            e->state = 0;
        }
        if (multi_class_)
            zvi::install<zvi::slot::EnetMultiClass>(ZVI_SITE, 0, nullptr);
        CfuRuntimeTest::TearDown();
    }

    void place(ZV_U32 k, void *object)
    {
        ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(0, k);
        ASSERT_NE(nullptr, e);
        e->object = object;
        e->state = 1;
        placed_.push_back(k);
    }

    static ZV_handle port_handle(ZV_U32 subtype, ZV_U32 port)
    {
        return zvi::handle_make(ZVI_HANDLE_PORT, subtype, 0, port);
    }

    /* A device on `port` in resource entry `index`, of `type`, with CFU
       entries on serial/PHY (receive under the port's receive agent when
       rx_agent is given, transmit under the fixture's transmit agent). */
    ZVI_device_record *device(ZV_U32 index, ZV_U32 port, ZV_U16 type, ZV_U8 serial, ZV_U16 phy,
                              ZVI_aa_entry *rx_agent_entry, bool with_tx = true, ZV_U32 subtype = 3)
    {
        ZVI_device_record &d = devices_.emplace_back().head;
        d.type = type;
        d.phy = phy;
        d.port = port_handle(port <= 3 ? ZVI_PORT_SUBTYPE_UPI : ZVI_PORT_SUBTYPE_ENET, port);
        d.handle = zvi::handle_make(ZVI_HANDLE_DEVICE, subtype, 0, index);
        sa_devices_.push_back(ZVI_sa_device{});
        d.sa_device = &sa_devices_.back();
        if (rx_agent_entry)
            d.sa_device->rx_entry = rx_port(serial, phy, rx_agent_entry);
        if (with_tx)
            d.sa_device->tx_entry = tx_port(serial, phy, tx_aa_, 300);
        if (index)
            place(index, &d);
        return &d;
    }

    /* The multi-class table of chip 0 (one block per port 16-37). */
    ZVI_enet_multi_class &multi_class()
    {
        if (!multi_class_) {
            multi_class_ = std::make_unique<ZVI_enet_multi_class>();
            zvi::install<zvi::slot::EnetMultiClass>(ZVI_SITE, 0, multi_class_.get());
        }
        return *multi_class_;
    }

    ZVI_aa_entry *enet_rx_ = nullptr, *upi_rx_ = nullptr, *tx_aa_ = nullptr;
    ZVI_enet_port_record enet_port_{};
    ZVI_upi_port_record upi_port_{};
    std::deque<zdrv_test::PlantedDevice> devices_;
    std::deque<ZVI_sa_device> sa_devices_;
    std::vector<ZV_U32> placed_;
    std::unique_ptr<ZVI_enet_multi_class> multi_class_;
};

#endif
