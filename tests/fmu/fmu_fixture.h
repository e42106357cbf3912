// A chip at 400 MHz brought to system init, with hierarchical Ethernet
// devices to hang shaping groups on: Ethernet ports of the Ethernet module,
// device records planted on them by hand, each with the FMU record the
// hierarchical device create gives it (no mask, no L1 group).
//
//     class MyTest : public FmuTest {};
//     TEST_F(MyTest, X) {
//         ASSERT_TRUE(up());
//         ZV_handle dev = hier_device(0);           // Ethernet port 20, PHY 0, flow mode 3
//         ... fmu() is the chip's state, model() the FMU block ...
//     }
#ifndef FMU_FIXTURE_H
#define FMU_FIXTURE_H

#include <deque>

#include "hardware/zelvane3/zvi_hw_fmu_detail.h"
#include "objects/objects_fixture.h"
#include "support/error_capture.h"
#include "zdrv_shaping.h"
#include "zsim_fmu.h"

class FmuTest : public ObjectsTest {
protected:
    void SetUp() override
    {
        ObjectsTest::SetUp();
        chip.layout().clock_hz = 400000000;
    }

    ZVI_fmu_state &fmu(ZV_U32 c = 0) { return *zvi::fmu::state_of(c); }
    zsim::Fmu &model() { return chip.block<zsim::Fmu>(); }

    /* A hierarchical device on Ethernet port `port` (flow mode 3) at `phy`,
       unlimited unless a rate (bits per second) is given. */
    ZV_handle hier_device(ZV_U32 phy, ZV_U64 rate = ~0ull, ZV_U32 port_id = 20)
    {
        const ZV_handle d = plant_enet_device(enet_port_handle(port_id, 3), phy, static_cast<ZV_U32>(rate >> 32),
                                              static_cast<ZV_U32>(rate));
        attach(d);
        return d;
    }
    /* Ethernet port `port_id`, made once in flow mode `flow`. */
    ZV_handle enet_port_handle(ZV_U32 port_id, ZV_U8 flow)
    {
        if (!ports_[port_id - 20])
            ports_[port_id - 20] = port(port_id, objects_test::PortConfig{flow});
        return ports_[port_id - 20];
    }
    /* The FMU record a hierarchical device carries. */
    ZVI_fmu_device &attach(ZV_handle d)
    {
        ZVI_fmu_device &f = fmu_records_.emplace_back();
        f = ZVI_fmu_device{ZVI_FMU_NO_MASK, ZVI_FMU_NO_L1, 0, 0, 0, 0};
        ZVI_DeviceRecordGet(d)->fmu = &f;
        return f;
    }
    ZVI_device_record &rec(ZV_handle d) { return *ZVI_DeviceRecordGet(d); }
    ZVI_fmu_device &fdev(ZV_handle d) { return *rec(d).fmu; }

    /* Group configurations. */
    static ZV_shaping_group_type_packet l1_config(ZV_U8 type, const void *params, ZV_handle block = 0,
                                                  ZV_U16 index = 0)
    {
        return ZV_shaping_group_type_packet{0, type, params, 0, block, index, 0};
    }
    static ZV_shaping_group_type_packet l2_config(ZV_U8 type, const void *params, ZV_U8 mode = ZV_MODE_HW,
                                                  ZV_handle block = 0, ZV_U16 index = 0, ZV_U16 fifos = 8)
    {
        return ZV_shaping_group_type_packet{1, type, params, fifos, block, index, mode};
    }
    ZV_handle create(ZV_handle parent, const ZV_shaping_group_type_packet &c)
    {
        return ZV_ShapingGroupCreate(parent, 0, &c);
    }

    std::deque<ZVI_fmu_device> fmu_records_;
    ZV_handle ports_[18] = {};
};


#endif
