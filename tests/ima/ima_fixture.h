// An IMA system on the simulated chip: ZV_SysInit with an ATM module, TDM
// ports 4-7 each carrying one ATM device (device index 1259 + port - 4: IMA
// link numbers 0-3), an IMA system over the TDM interfaces, and the commit.
// Virtual bus 27 (the delay buffers) is moved to the packet bus.
// The engine's words are scripted through the group and link blocks.
//
//     class MyTest : public ImaTest {};
//     TEST_F(MyTest, X) {
//         ASSERT_TRUE(up());                  // system created and committed
//         ZV_handle g = ZV_ImaGroupCreate(system(), &group_);
//         ZV_handle l = ZV_ImaLinkAdd(g, device(0), device(0), &link_);
//         word(block(0), 84) ...
//     }
#ifndef IMA_FIXTURE_H
#define IMA_FIXTURE_H

#include <functional>
#include <vector>

#include "atm/atm_fixture.h"
#include "layer_2/atm/ima/zvi_ima.h"
#include "layer_2/atm/ima/zvi_ima_parts.h"
#include "zdrv_device.h"
#include "zdrv_ima.h"
#include "zdrv_port.h"
#include "zdrv_tdm.h"
#include "zsim_ima.h"

class ImaTest : public AtmTest {
protected:
    static constexpr ZV_U32 kPeriod220 = 220u << 16;

    /* The IMA system's default record: TDM interfaces, 4 groups, 8 links, 220-us cells, 100-ms tick. */
    static ZV_ima_system system_config()
    {
        ZV_ima_system c{};
        c.port_interface = 4;
        c.max_groups = 4;
        c.max_links = 8;
        c.max_differential_delay = 25;
        c.cell_period = kPeriod220;
        c.alarm_set_time = 300;
        c.alarm_clear_time = 1000;
        c.test_time = 5;
        c.lookup_modes = kModes;
        c.tick_period = 100;
        c.event_queue = 1;
        return c;
    }

    /* ZV_SysInit with the ATM module, the TDM ports and their ATM devices. */
    ::testing::AssertionResult init()
    {
        ZV_atm_global g = atm_global_;
        if (!up(&g, missing_))
            return ::testing::AssertionFailure() << "system init " << std::hex << status();
        for (ZV_U32 p = 4; p < 8; p++) {
            ZV_port_tdm c{};
            c.slotgroups = slots_;
            c.atm_limits.limit[0] = c.atm_limits.limit[1] = 8;
            if (ZV_handle h = ZV_PortCreate(0, p, &c); h != (0x0C200000u | p))
                return ::testing::AssertionFailure() << "port " << p << " " << std::hex << h;
            ZV_device_tdm_atm d{};
            d.n_ranges = 1;
            d.ranges = ranges_;
            d.alpha = 7, d.delta = 6, d.lookup_mode = tdm_lookup_;
            d.vp_vc = vp_vc_;
            if (ZV_handle h = ZV_DeviceCreate(0x0C200000u | p, 0, ZVI_DEV_ATM, &d); h != device(p - 4))
                return ::testing::AssertionFailure() << "device " << p << " " << std::hex << h;
        }
        return ::testing::AssertionSuccess();
    }

    /* init(), the IMA system of `c` (changed by `tweak`), and the commit. */
    ::testing::AssertionResult up(std::function<void(ZV_ima_system &)> tweak = {})
    {
        if (auto r = init(); !r)
            return r;
        ZV_ima_system c = system_config();
        if (tweak)
            tweak(c);
        if (ZV_handle h = ZV_ImaSystemCreate(0, &c); h != system())
            return ::testing::AssertionFailure() << "IMA system " << std::hex << h;
        if (!commit())
            return ::testing::AssertionFailure() << "commit " << std::hex << status();
        return ::testing::AssertionSuccess();
    }
    using AtmTest::up;

    static ZV_handle system() { return 0x50000028u; }
    static ZV_handle device(ZV_U32 link) { return 0x10400000u | (1259 + link); }
    static ZV_handle link_handle(ZV_U32 n) { return 0x54400000u | n; }
    static ZV_handle group_handle(ZV_U32 g) { return 0x50400000u | (1437 + g); }
    static ZVI_ima_system &ima() { return *zvi::find<zvi::slot::Ima>(0); }
    static uintptr_t block(ZV_U32 g) { return ZVI_ImaGroupBlock(&ima(), g); }
    static uintptr_t link_block(ZV_U32 n) { return ZVI_ImaLinkBlock(&ima(), n); }
    static std::uint32_t word(uintptr_t base, std::uint32_t off) { return zvl_be_load32(base + off); }
    static void set_word(uintptr_t base, std::uint32_t off, std::uint32_t v) { zvl_be_store32(base + off, v); }
    static std::uint32_t slot_word(ZV_U32 g, ZV_U32 i) { return word(block(g), 924 + 12 * i); }
    zsim::ImaEngine &engine() { return chip.block<zsim::ImaEngine>(); }

    /* A symmetric IMA 1.1 group of M = 128 over 220-us cells. */
    ZV_ima_group group_config()
    {
        ZV_ima_group c{};
        c.ima_id = 7;
        c.frame_length = 2;
        c.symmetry = 0;
        c.version = 1;
        c.tx_clock = 1;
        c.min_tx_links = c.min_rx_links = 1;
        c.alpha = 2, c.beta = 2, c.gamma = 1;
        c.cell_period = kPeriod220;
        c.frame_time = 28160;
        c.max_delay = 20;
        c.atm_device = &atm_device_;
        c.restart_delay = 2;
        c.far_end_time = 1;
        return c;
    }

    ZV_ima_link link_config(ZV_U8 direction = 2, ZV_U8 id = ZV_IMA_LINK_ID_ANY)
    {
        ZV_ima_link l{};
        l.direction = direction;
        l.link_id = id;
        l.alarm = {ZV_IMA_NONE, ZV_IMA_NONE, ZV_IMA_NONE, ZV_IMA_NONE, ZV_IMA_NONE, ZV_IMA_NONE};
        return l;
    }

    /* The sequence of the tick. */
    static ZV_status tick()
    {
        const ZV_ima_event e{ZV_IMA_EVENT_TICK};
        return ZV_ImaEvent(system(), &e);
    }

    ZV_context default_context() override
    {
        ZV_context ctx = AtmTest::default_context();
        ctx.bus_bank[27] = ZV_bus_bank{1, 0}; /* the delay buffers, on no bus in bridgedemo's table */
        return ctx;
    }

    ZV_U8 tdm_lookup_ = 1; /* the TDM ports' ATM devices' lookup mode: 1 hash, 0 table */
    std::vector<unsigned> missing_; /* firmware features withdrawn at init() */
    ZV_atm_global atm_global_{};    /* the ATM configuration of init() */
    static constexpr ZV_ima_atm_device kModes[2] = {{0, 0, 0, 1, 0, 0}, {255, 255, 0, 0, 0, 0}};
    ZV_ima_atm_device atm_device_{0, 0, 0, 1, 0, 0};
    ZV_tdm_slotgroup slots_[2] = {{1, 24}, {0, 0}};
    ZV_tdm_slot_range ranges_[1] = {{0, 7}};
    ZV_vp_vc_block vp_vc_[2] = {{0, 1, 32, 63}, {0xFFFF, 0, 0, 0}};
};

#endif
