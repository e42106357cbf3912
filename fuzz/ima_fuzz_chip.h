// The chip the IMA fuzz targets share: brought up once with two IMA groups
// over four TDM lines (two links each), both groups started.
#ifndef IMA_FUZZ_CHIP_H
#define IMA_FUZZ_CHIP_H

#include <vector>

#include "firmware/dps_image_builder.h"
#include "fuzz_driver_up.h"
#include "zdrv.h"
#include "zsim.h"

namespace ima_fuzz {

constexpr ZV_handle kSystem = 0x50000028u;

// Bring-up runs entirely in the constructor, and a step that is checked and fails returns early
// with ok still false, which is what a target tests before using the chip. The tables handed to
// the driver by pointer are members, so they live as long as the chip object does.
struct Chip : zdrv_fuzz::DriverUp {
    bool ok = false;
    ZV_atm_global atm{};
    ZV_tdm_slotgroup slots[2] = {{1, 24}, {0, 0}};
    ZV_tdm_slot_range ranges[1] = {{0, 7}};
    ZV_vp_vc_block vp_vc[2] = {{0, 1, 32, 63}, {0xFFFF, 0, 0, 0}};
    ZV_ima_atm_device modes[2] = {{0, 0, 0, 1, 0, 0}, {255, 255, 0, 0, 0, 0}};

    Chip()
    {
        if (!start())
            return;
        ZV_context ctx = context();
        for (unsigned v : {5u, 6u, 29u})
            ctx.bus_bank[v] = ZV_bus_bank{3, 0};
        ctx.bus_bank[27] = ZV_bus_bank{1, 0};
        ctx.atm_data = &atm;
        if (ZV_SysInit(0, &ctx) != ZV_OK)
            return;
        // Ports 4 to 7 each get one ATM device. The handle must match exactly, so port 5 has to
        // come back as 0x0C200005.
        for (ZV_U32 p = 4; p < 8; p++) {
            ZV_port_tdm c{};
            c.slotgroups = slots;
            c.atm_limits.limit[0] = c.atm_limits.limit[1] = 8;
            if (ZV_PortCreate(0, p, &c) != (0x0C200000u | p))
                return;
            ZV_device_tdm_atm d{};
            d.n_ranges = 1;
            d.ranges = ranges;
            d.alpha = 7, d.delta = 6, d.lookup_mode = 1;
            d.vp_vc = vp_vc;
            if (ZV_ERROR_P(ZV_DeviceCreate(0x0C200000u | p, 0, 0, &d)))
                return;
        }
        ZV_ima_system s{};
        s.port_interface = 4;
        s.max_groups = 2;
        s.max_links = 4;
        s.max_differential_delay = 25;
        s.cell_period = 220u << 16;
        s.alarm_set_time = 300;
        s.alarm_clear_time = 500;
        s.test_time = 2;
        s.lookup_modes = modes;
        s.tick_period = 100;
        // The commit runs only if the system got the expected handle, and the groups below are
        // created under that handle after the commit.
        if (ZV_ImaSystemCreate(0, &s) != kSystem || ZV_SysCommit() != ZV_OK)
            return;
        for (ZV_U32 g = 0; g < 2; g++) {
            ZV_ima_group c{};
            c.ima_id = static_cast<ZV_U8>(g);
            c.frame_length = 2;
            c.version = static_cast<ZV_U8>(g);
            c.min_tx_links = c.min_rx_links = 1;
            c.alpha = 2, c.beta = 2, c.gamma = 1;
            c.cell_period = 220u << 16;
            // 28160 is 128 times 220, the cell period before its shift by 16.
            c.frame_time = 28160;
            c.max_delay = 20;
            c.atm_device = &modes[0];
            c.restart_delay = 1;
            c.far_end_time = g;
            const ZV_handle h = ZV_ImaGroupCreate(kSystem, &c);
            // Group g takes links 2g and 2g + 1, so no link is shared: group 0 uses 1259 and 1260,
            // group 1 uses 1261 and 1262. The same handle is passed for both link arguments.
            for (ZV_U32 n = 2 * g; n < 2 * g + 2; n++) {
                ZV_ima_link l{2, ZV_IMA_LINK_ID_ANY, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}};
                if (ZV_ERROR_P(ZV_ImaLinkAdd(h, 0x10400000u | (1259 + n), 0x10400000u | (1259 + n), &l)))
                    return;
            }
            if (ZV_ImaGroupStartup(h) != ZV_OK)
                return;
        }
        ok = true;
    }
};

inline Chip &chip()
{
    // Built on the first call and kept for the process, so driver state carries over between
    // inputs and a failed bring-up is not retried.
    static Chip c;
    return c;
}

} // namespace ima_fuzz

#endif
