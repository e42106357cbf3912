// ATM devices of UPI ports and the ZMUX interface on the simulated chip:
// ZV_SysInit with an ATM module, an ATM port (mode 0) or a ZMUX port
// (mode 8), and the device records made through ZV_DeviceCreate and the
// real module table.
//
//     class MyTest : public UpiAtmTest {};
//     TEST_F(MyTest, X) {
//         ASSERT_TRUE(atm_port());
//         ZV_handle d = ZV_DeviceCreate(handle(0), 3, ZVI_DEV_ATM, &atm_cfg_);
//         ZVI_upi_atm_device &r = dev(d);
//     }
#ifndef UPI_ATM_FIXTURE_H
#define UPI_ATM_FIXTURE_H

#include "core/scheduler/zvi_tpt.h"
#include "firmware/dps_image_builder.h"
#include "layer_1/upi/zvi_upi_zmux.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/upi/zvi_upi_atm.h"
#include "upi_ports/upi_fixture.h"
#include "zdrv_device.h"
#include "zdrv_upi_atm.h"
#include "zvl_access.h"

class UpiAtmTest : public UpiTest {
protected:
    static constexpr ZV_U32 kMulti = ZV_UPI_MULTI_PHY;

    static constexpr ZV_status err(ZV_U32 code) { return ZV_STATUS_OF(code); }

    /* ZV_SysInit with an ATM module (firmware without `missing`). */
    bool atm_up(const std::vector<unsigned> &missing = {})
    {
        zvdps::ImageBuilder b = zvdps::standin();
        for (unsigned f : missing)
            b.feature(f, false);
        image_ = b.image();
        ZV_context ctx = default_context();
        ctx.bus_bank[38] = ZV_bus_bank{0, 0};
        for (unsigned v : {5u, 6u, 29u})
            ctx.bus_bank[v] = ZV_bus_bank{3, 0};
        ctx.atm_data = &atm_global_;
        return sys_init(ctx);
    }

    /* Port `port` in mode 0 (ATM, multi-PHY both sides) with lookup mode `lookup`. */
    bool atm_port(ZV_U32 port = 0, ZV_U8 lookup = 0, ZV_U32 tx_bits = 0, const std::vector<unsigned> &missing = {})
    {
        if (!atm_up(missing))
            return false;
        atm_limits_.limit[0] = atm_limits_.limit[1] = 8;
        atm_.lookup_mode = lookup;
        ZV_port_upi c = config(0, kMulti | tx_bits, kMulti);
        return ZV_PortCreate(0, port, &c) == handle(port);
    }

    /* The device handle of PHY k of UPI port p. */
    static ZV_handle device_handle(ZV_U32 p, ZV_U32 k)
    {
        return zvi::handle_make(ZVI_HANDLE_DEVICE, p, 0, ZVI_DEVICE_FIRST + ZVI_UPI_PHYS * p + k);
    }
    static ZV_handle zmux_handle(ZV_U32 p, ZV_U32 n) { return zvi::handle_make(ZVI_HANDLE_DEVICE, p, 0, ZVI_DEVICE_ZMUX_ATM + n); }
    ZVI_upi_atm_device &dev(ZV_handle h)
    {
        return *ZVI_UpiAtmDevice(static_cast<ZVI_device_record *>(entry(zvi::handle_index(h)).object));
    }
    static ZVI_atm_record *atm() { return zvi::find<zvi::slot::Atm>(0); }
    /* The host address of word w of a device's TPT entry (0 before the commit). */
    static uintptr_t tpt_word(const ZVI_upi_atm_device &d, ZV_U32 w)
    {
        const ZVI_device_record &h = d.atm.head.device;
        const uintptr_t e = ZVI_TptEntryHost(0, ZVI_TptIndexAtm(0, ZVI_TptGet(0), d.atm.port_index, h.phy,
                                                                h.multi_phy, h.zmux_phy));
        return e ? e + 4 * w : 0;
    }

    ZV_atm_global atm_global_{};
    ZV_vp_vc_block ranges_[3] = {{0, 1, 32, 63}, {0xFFFF, 0, 0, 0}, {0xFFFF, 0, 0, 0}};
    ZV_device_upi_atm atm_cfg_{1000, 1000000, 0, 0, 0, nullptr, 1, ranges_, 0, 0, 0, 255, 0, 0};
};

#endif
