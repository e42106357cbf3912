// A chip after system init with hierarchical Ethernet ports made through
// ZV_PortCreate and one Ethernet device each, for the multi-class and modify
// tests:
//
//     class T : public MultiClassTest {};
//     TEST_F(T, X) {
//         ZV_handle dev = enet_device(20);                   // port 20, device 0
//         ASSERT_EQ(ZV_OK, make_multi_class(dev, 8));        // modify bit 0x1000000
//         ZV_handle c = strict(dev, 3);                      // a strict class of priority 3
//     }
#ifndef MC_FIXTURE_H
#define MC_FIXTURE_H

#include <cstring>

#include "core/zvi_capability.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "layer_1/enet/zvi_enet_multi_class.h"
#include "support/error_capture.h"
#include "system/system_fixture.h"
#include "zdrv_device.h"
#include "zdrv_enet.h"
#include "zdrv_enet_multi_class.h"
#include "zdrv_port.h"

// Gives Ethernet tests an initialised chip and helpers that build on each other: a port with its
// device 0, a modify that turns the device into a multi-class one, and then classes created
// beneath it. System init is done but the commit is left to the test, because what a modify may
// change depends on that phase. The accessors at the end reach into the driver's records, and
// state() may be used only once the port has its class record.
class MultiClassTest : public SystemTest {
protected:
    static constexpr ZV_status err(ZV_U32 code) { return ZV_STATUS_OF(code); }

    void SetUp() override
    {
        SystemTest::SetUp();
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    }

    /* Port `id` (hierarchical, interface mode `mode`), then its device 0. */
    ZV_handle enet_device(ZV_U32 id, ZV_U8 mode = 12, ZV_U8 flow = 3)
    {
        ZV_port_enet p{{8, 8, 0, 0, 255}, flow, mode, 0};
        const ZV_handle port = ZV_PortCreate(0, id, &p);
        // EXPECT is used because ASSERT macros cannot appear in a function that returns a value. A
        // failed create therefore goes on and passes its error handle to the next call.
        EXPECT_FALSE(ZV_ERROR_P(port)) << std::hex << port;
        ZV_device_enet d = device_config();
        const ZV_handle dev = ZV_DeviceCreate(port, 0, 3, &d);
        EXPECT_FALSE(ZV_ERROR_P(dev)) << std::hex << dev;
        return dev;
    }
    static ZV_device_enet device_config()
    {
        ZV_device_enet d{};
        d.tx_channels = 4;
        d.max_sdu = 2048;
        d.operating_speed = 255;
        std::memset(d.mac_addr, 0xAA, sizeof d.mac_addr);
        d.max_tx_rate_high = 0xFFFFFFFFu;
        d.max_tx_rate_low = 0xFFFFFFFFu;
        return d;
    }

    /* ZV_DeviceModify with one extended record. */
    ZV_status modify(ZV_handle dev, ZV_U32 mask, ZV_device_enet_ex ex)
    {
        // The records are copied into members, so the pointers inside them stay valid after this
        // call returns.
        ex_ = ex;
        cfg_ = device_config();
        cfg_.extended = &ex_;
        return ZV_DeviceModify(dev, mask, &cfg_);
    }
    ZV_status make_multi_class(ZV_handle dev, ZV_U16 classes, ZV_U32 mode = 1)
    {
        mc_ = ZV_enet_multi_class_config{mode, classes, 0};
        ZV_device_enet_ex ex{};
        ex.multi_class = &mc_;
        return modify(dev, ZV_ENET_MOD_MULTI_CLASS, ex);
    }

    ZV_handle create(ZV_handle dev, ZV_U32 type, ZV_U32 priority, ZV_U32 subtype = 60)
    {
        ZV_enet_multi_class_shaping_strict_parameters strict{priority};
        ZV_enet_multi_class_shaping_strict_cir_eir_parameters cir{static_cast<ZV_U8>(priority), 1, 2};
        ZV_enet_multi_class_shaping_rr_cir_eir_parameters rr{1, 2};
        // The shaping parameters are locals of this function, so the pointer set below is good
        // only until the create call returns. Type 1 takes none and passes null.
        ZV_device_enet_multi_class c{type, nullptr, {100, 200}};
        c.shaping_params = type == 0 ? static_cast<void *>(&strict)
                           : type == 2 ? static_cast<void *>(&cir)
                           : type == 3 ? static_cast<void *>(&rr)
                                       : nullptr;
        return ZV_DeviceCreate(dev, 0, subtype, &c);
    }
    ZV_handle strict(ZV_handle dev, ZV_U32 priority) { return create(dev, 0, priority); }
    ZV_handle round_robin(ZV_handle dev) { return create(dev, 1, 0); }

    static ZVI_enet_class_port &state(ZV_U32 port) { return *zvi::enet::port_record(0, port)->classes; }
    static ZVI_class_block &block(ZV_U32 port)
    {
        return zvi::find<zvi::slot::EnetMultiClass>(0)->block[port - ZVI_CLASS_PORT_FIRST];
    }
    static ZV_handle class_handle(ZV_U32 port, ZV_U32 slot, ZV_U32 subtype = 60)
    {
        // Each port has 256 slots, counted from port 20: port 21, slot 3 gives index 0x103 and,
        // with subtype 60, handle 0x63C00103. A port below 20 would wrap around and spoil the
        // upper bits.
        return 0x60000000u | subtype << 20 | ((port - 20) * 256 + slot);
    }

    ZV_device_enet_ex ex_{};
    ZV_device_enet cfg_{};
    ZV_enet_multi_class_config mc_{};
};

#endif
