// The CESoP chip of tests/iw_cesop with the clock-recovery firmware features
// (126 framer, 131 TDM interface) and a TDM line whose DCO clock recovery
// programs:
//
//     ASSERT_TRUE(tdm_line(fifo_option, device_mode, recovers_clock));
//     ZV_DeviceEnable(device_, 2);         // DCO 1 (TDM port 5) programmed
//     writes(1);                           // {register, value} in write order
//
// The TDM interface's registry comes from ZV_FeatureInit with 32
// clock-recovery interfaces, an Ethernet device of port 26 as its input device, sync
// delay 2, clock selection 3, sync mode 1, sync active mode 0.
#ifndef CLOCK_REC_DCO_FIXTURE_H
#define CLOCK_REC_DCO_FIXTURE_H

#include <cstdlib>
#include <utility>
#include <vector>

#include "core/zvi_device.h" /* before the CESoP fixture, which names the device types */
#include "core/zvi_capability.h"
#include "core/zvi_registry.h"
#include "hardware/zelvane3/zvi_hw_clock_rec.h"
#include "hardware/zelvane3/zvi_hw_tdi.h"
#include "iw/pwe3/clock_rec/zvi_clock_rec.h"
#include "iw/pwe3/clock_rec/zvi_clock_rec_dco.h"
#include "iw_cesop/cesop_fixture.h"
#include "zdrv_clock_rec_dco.h"
#include "zdrv_enet.h"
#include "zsim_clock_rec.h"

class ClockRecDco : public CesopTest {
protected:
    static constexpr ZV_handle kEnetPort = 0x0C30001Au; /* port 26 */

    void TearDown() override
    {
        /* The FMU record of the input device is not given back by the release. */
        if (ZVI_device_record *d = input_ && !ZV_ERROR_P(input_) ? ZVI_DeviceRecordGet(input_) : nullptr) {
            std::free(d->fmu);
            d->fmu = nullptr;
        }
        CesopTest::TearDown();
    }

    zsim::ClockRecDcos &dcos() { return chip.block<zsim::ClockRecDcos>(); }

    /* The writes of DCO `dco` in order. */
    std::vector<std::pair<ZV_U32, ZV_U32>> writes(ZV_U32 dco)
    {
        std::vector<std::pair<ZV_U32, ZV_U32>> out;
        for (const zsim::ClockRecDcos::Write &w : dcos().writes())
            if (w.dco == dco)
                out.emplace_back(w.off, w.value);
        return out;
    }

    /* System init with the CESoP and clock-recovery features. */
    ::testing::AssertionResult clock_chip_up()
    {
        zvdps::ImageBuilder b = zvdps::standin();
        b.feature(188, false);
        b.feature(ZVI_CESOP_FEATURE_FRAMER, true);
        b.feature(ZVI_CESOP_FEATURE_TDM, true);
        b.feature(ZVI_CLOCK_REC_FEATURE_FRAMER, true);
        b.feature(ZVI_CLOCK_REC_FEATURE_TDM, true);
        image_ = b.image();
        pc_table_ = b.pc_table();
        iw_config_ = bridgedemo_iw();
        iw_config_.max_aggs = 16;
        iw_config_.max_ext_aggs = 0;
        iw_config_.ext_fiwt_enable = 1;
        ZV_context ctx = default_context();
        ctx.bus_bank[ZVI_CESOP_VBUS_OOBC] = ZV_bus_bank{2, 0};
        ctx.bus_bank[6] = ctx.bus_bank[37] = ZV_bus_bank{2, 0};
        if (!sys_init(ctx))
            return ::testing::AssertionFailure() << "ZV_SysInit " << std::hex << status();
        return ::testing::AssertionSuccess();
    }

    /* And an Ethernet device (the input device). */
    ::testing::AssertionResult up_clock()
    {
        if (auto up = clock_chip_up(); !up)
            return up;
        ZV_port_enet fast{{1, 1, 0, 0, 255}, 2, 12, 0};
        if (ZV_PortCreate(0, 26, &fast) != kEnetPort)
            return ::testing::AssertionFailure() << "Ethernet port";
        ZV_device_enet d{1, 2048, 255, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}, 0, 1000000000, 0, nullptr};
        input_ = ZV_DeviceCreate(kEnetPort, 0, 3, &d);
        if (ZV_ERROR_P(input_))
            return ::testing::AssertionFailure() << "Ethernet device " << std::hex << input_;
        return ::testing::AssertionSuccess();
    }

    /* The TDM interface's clock-recovery fields (no registry when `interfaces` is 0). */
    ZV_feature_iw_cesop tdm_clock(ZV_U8 fifo, ZV_U16 interfaces = 32) const
    {
        ZV_feature_iw_cesop f = tdm();
        f.dco_fifo_size = fifo;
        f.clock_rec_interfaces = interfaces;
        f.input_devices_num = 1;
        f.input_devices[0] = input_;
        f.sync_delay = 2;
        f.dco_clock_selection = 3;
        f.sync_mode = 1;
        f.sync_active_mode = 0;
        return f;
    }

    /* TDM port 5 of 32 slots and a pseudowire CES device of `mode` on it (24 slots for the T1 modes 16 and
       17, 32 otherwise) whose third pseudowire option asks for clock recovery; the system committed. */
    ::testing::AssertionResult tdm_line(ZV_U8 fifo, ZV_U8 mode, bool recovers, ZV_U16 interfaces = 32)
    {
        if (auto up = up_clock(); !up)
            return up;
        if (ZV_status s = feature(tdm_clock(fifo, interfaces)); ZV_ERROR_P(s))
            return ::testing::AssertionFailure() << "feature " << std::hex << s << " at " << raised().last().file
                                                 << ":" << std::dec << raised().last().line;
        groups_ = {{4, 8}, {0, 0}};
        ZV_port_tdm p{};
        p.slotgroups = groups_.data();
        p.trans_limits.tx[0] = p.trans_limits.rx[0] = 4;
        p.iw_bkgnd = 1;
        if (ZV_PortCreate(0, 5, &p) != (0x0C200000u | 5))
            return ::testing::AssertionFailure() << "port";
        const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
        const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(map, 37);
        ranges_ = {{0, static_cast<ZV_U8>(mode == 16 || mode == 17 ? 23 : 31)}};
        pwe3_ = ZV_device_tdm_trans_ces_pwe3{recovers ? 0x4u : 0u};
        ces_ = ZV_device_tdm_trans_ces{};
        ces_.tx_bus = 1, ces_.tx_global_bus = bus, ces_.rx_bus = 1, ces_.rx_second_bus = bus, ces_.rx_option_byte = 1;
        ces_.pwe3 = &pwe3_;
        ZV_device_tdm_trans d{};
        d.n_ranges = 1;
        d.ranges = ranges_.data();
        d.mode = mode;
        d.rx_cas_frames = 16;
        d.extension = &ces_;
        device_ = ZV_DeviceCreate(0x0C200000u | 5, 0, ZVI_DEV_TRANS, &d);
        if (device_ != (0x11600000u | (5 + 1287)))
            return ::testing::AssertionFailure() << "device " << std::hex << device_;
        if (!commit())
            return ::testing::AssertionFailure() << "commit " << std::hex << status();
        return ::testing::AssertionSuccess();
    }

    static ZVI_tdi_port_record &port_record(ZV_U32 port) { return *ZVI_TdiPortRecord(0, port); }

    ZV_handle input_ = 0;

private:
    std::vector<ZV_tdm_slotgroup> groups_;
    std::vector<ZV_tdm_slot_range> ranges_;
    ZV_device_tdm_trans_ces_pwe3 pwe3_{};
    ZV_device_tdm_trans_ces ces_{};
};

#endif
