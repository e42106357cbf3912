// FMU devices and channel FIFOs on the simulated chip at system init: fast
// and hierarchical Ethernet device records planted on Ethernet ports of the
// Ethernet module, their FMU records from the FMU's own creates, and transmit channels as the
// packet and ATM modules will hold them: a small transmit record array with
// the FMU part of each channel's context beside it.
//
//     class MyTest : public FmuDevicesTest {};
//     TEST_F(MyTest, X) {
//         ASSERT_TRUE(up());
//         ZV_handle dev = fast_device(0);        // Ethernet port 20 (flow mode 2), PHY 0
//         ASSERT_TRUE(fmu_commit());             // the FMU commit serves its requests
//         ZVI_fmu_channel &ch = channel(3, dev); // Tx record 3, an Ethernet channel of dev
//         ...
//     }
#ifndef FMU_DEVICES_FIXTURE_H
#define FMU_DEVICES_FIXTURE_H

#include <array>
#include <cstdlib>
#include <vector>

#include "fmu/fmu_fixture.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"

class FmuDevicesTest : public FmuTest {
protected:
    static constexpr ZV_U32 kChannels = 16;
    static constexpr ZV_U64 kUnlimited = ~0ull;

    void TearDown() override
    {
        if (state() != ZVI_STATE_NONE) {
            if (ZVI_channel_block *b = zvi::find<zvi::slot::TxChannels>(0); b && b->slots == slots_.data()) {
                b->slots = nullptr;
                b->count = 0;
            }
            for (ZV_handle d : made_)
                if (ZVI_device_record *r = ZVI_DeviceRecordGet(d); r && r->fmu) {
                    std::free(r->fmu);
                    r->fmu = nullptr;
                }
        }
        FmuTest::TearDown();
    }

    /* A fast Ethernet device on port `port_id` (flow mode 2), its FMU record made. */
    ZV_handle fast_device(ZV_U32 phy, ZV_U64 rate = kUnlimited, ZV_U32 port_id = 21)
    {
        const ZV_handle d = plain_device(phy, rate, port_id, 2);
        EXPECT_EQ(ZV_OK, ZVI_HwFastFlowDeviceCreate(d, 0));
        return d;
    }
    /* A hierarchical device, its FMU record from the FMU's create. */
    ZV_handle mixed_device(ZV_U32 phy, ZV_U64 rate = kUnlimited, ZV_U32 port_id = 22, ZV_U32 kind = 1)
    {
        const ZV_handle d = plain_device(phy, rate, port_id, 3);
        EXPECT_EQ(ZV_OK, ZVI_HwMixedFlowDeviceCreate(d, kind));
        return d;
    }
    /* An Ethernet device without an FMU record. */
    ZV_handle plain_device(ZV_U32 phy, ZV_U64 rate, ZV_U32 port_id, ZV_U8 flow)
    {
        const ZV_handle d = plant_enet_device(enet_port_handle(port_id, flow), phy, static_cast<ZV_U32>(rate >> 32),
                                              static_cast<ZV_U32>(rate));
        made_.push_back(d);
        return d;
    }

    /* The FMU commit: masks, then the filed group requests. */
    bool fmu_commit() { return ZVI_FmuCommit(&fmu(), 0) == ZV_OK; }

    /* Transmit record `index` as a channel of `type` on `device`, with its FMU part. */
    ZVI_fmu_channel &channel(ZV_U32 index, ZV_handle device, ZV_U8 slot = 0, ZV_U32 type = ZVI_CH_ENET)
    {
        ZVI_channel_block *b = zvi::find<zvi::slot::TxChannels>(0);
        b->slots = slots_.data();
        b->count = kChannels;
        ZVI_channel_record &r = slots_[index].record;
        r.handle = zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, type, 0, index);
        r.device = device;
        r.state = ZVI_CH_STATE_EXISTS;
        r.fmu = &contexts_[index];
        contexts_[index] = ZVI_fmu_channel{r.handle, device, slot, ZVI_FMU_NO_L3, 0, 0, ZVI_FMU_NO_DESCRIPTOR, 0, 0};
        return contexts_[index];
    }
    ZVI_channel_record &record_of(const ZVI_fmu_channel &c) { return slots_[zvi::handle_index(c.handle)].record; }

    ZVI_fmu_l3_group &l3(ZV_U32 fifo) { return fmu().l3[fifo]; }
    /* The FMU's FIFO fields and bitmap bits of one FIFO as the model holds them. */
    std::vector<ZV_U32> fifo_registers(ZV_U32 fifo)
    {
        std::vector<ZV_U32> v;
        for (ZV_U32 f = 0; f < zvi::fmu::kL3Fields_n; f++)
            v.push_back(model().l3_field(fifo, f));
        for (ZV_U32 base : {zvi::fmu::kL3Empty, zvi::fmu::kL3Wred, zvi::fmu::kL3MaxEnable, zvi::fmu::kL3MinEnable})
            v.push_back(model().l3_bitmap(base, fifo >> 4) >> (fifo & 15) & 1u);
        return v;
    }
    ZV_U32 put_disabled(ZV_U32 fifo) { return zvi::fmu::L3Control::put_disable.get(model().l3_field(fifo, 6)); }

    std::array<ZVI_channel_slot, kChannels> slots_{};
    std::array<ZVI_fmu_channel, kChannels> contexts_{};
    std::vector<ZV_handle> made_;
};

#endif
