// The hardware device: decoding of the chip's identification registers.
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_device"
#include "hardware/zelvane3/zvi_hw_device.h"

#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_status.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "zvl_access.h"

namespace {

/* Fields of the identification words (block 42). */
constexpr zvl::Field kFamily{0x0, 19, 8};      /* word 0: family F */
constexpr zvl::Field kVersion{0x0, 27, 4};     /* word 0: version V */
constexpr zvl::Field kRevisionLow{0x0, 31, 1}; /* word 0: low bit of R */
constexpr zvl::Field kRevisionHigh{0x4, 0, 3}; /* word 1: upper bits of R */

} // namespace

namespace zvi::hw_device {

ZV_U32 revision_of(ZV_U32 word0, ZV_U32 word1)
{
    const ZV_U32 f = kFamily.get(word0), v = kVersion.get(word0);
    const ZV_U32 r = kRevisionHigh.get(word1) * 2 + kRevisionLow.get(word0);
    switch (f) {
    case 4:
        return (v == 1 && r == 1) ? 6 : 5;
    case 5:
        return 7;
    case 3:
        return (v == 1 && r == 2) ? 4 : 3;
    default:
        return 3;
    }
}

} // namespace zvi::hw_device

extern "C" ZV_status ZVI_HwDeviceInfoGet(ZV_U32 chip, ZV_U32 *revision)
{
    const auto window = zvi::window(ZVI_SITE, chip);
    if (!window)
        return window.status();
    const uintptr_t block = *window + ZVI_HwBaseGet(ZVI_HW_BLOCK_IDENTIFICATION);
    const ZV_U32 word0 = ZVL_RegRead32(block + kFamily.offset);
    const ZV_U32 word1 = ZVL_RegRead32(block + kRevisionHigh.offset);
    *revision = zvi::hw_device::revision_of(word0, word1);
    return ZV_OK;
}

/*
 * The hardware-device record: bus monitors, internal-RAM partition, engine
 * modes and the SyncE clock selectors.
 *
 * Invariants:
 *  1. The board switches the bus monitors on; the driver only checks them, at
 *     system init, in the order bus 0, 1, 2, 3, register interface, and stops
 *     at the first one found off: nothing after the check is started.
 *  2. The internal-RAM partition is decoded once, at system init; its getters
 *     fail (ZV_ERR_ZDRV) until then.
 *  3. System init finds the chip's context once and hands it to every step;
 *     the other entry points find it themselves.
 */
#include <stdlib.h>
#include <string.h>

#include "core/features/zvi_limits.h"
#include "core/memory/zvi_heap.h"
#include "core/zvi_capability.h"
#include "core/zvi_display.h"
#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "hardware/zelvane3/zvi_hw_zelbus.h"
#include "zdrv_time.h"

namespace {

/* A register: block id and byte offset in the block. */
struct Reg {
    ZV_U32 block;
    ZV_U32 offset;
};

/* Bus monitors: bit 16 enabled, bit 17 a mode bit cleared at init. */
constexpr Reg kMonitorBus[4] = {{ZVI_HW_BLOCK_BUS_MONITOR_0, 0x90},
                                {ZVI_HW_BLOCK_BUS_MONITOR_1, 0x90},
                                {ZVI_HW_BLOCK_BUS_MONITOR_2, 0x24},
                                {ZVI_HW_BLOCK_BUS_MONITOR_3, 0x90}};
constexpr Reg kMonitorRif{ZVI_HW_BLOCK_RIF_MONITOR, 0xF8};   /* bit 16 enabled, bits 15-0 set at init */
constexpr Reg kMonitorRif2{ZVI_HW_BLOCK_RIF_MONITOR_2, 0xF8}; /* bit 17 cleared at init */
constexpr zvl::Field kMonitorEnabled{0, 16, 1};
constexpr zvl::Field kMonitorMode{0, 17, 1};
constexpr zvl::Field kRifInit{0, 0, 16};

constexpr ZV_U32 kMonitorOff[4] = {ZV_ERR_BSP_PARAM_HBM_DISABLED, ZV_ERR_BSP_PACKET_HBM_DISABLED,
                                   ZV_ERR_BSP_INTERNAL_HBM_DISABLED, ZV_ERR_BSP_HOST_HBM_DISABLED};
constexpr ZV_U32 kAlwaysPresentBus = 2; /* the internal-memory monitor is always checked */

/* The internal-RAM partition register and its fields. */
constexpr Reg kPartition{ZVI_HW_BLOCK_BUS_MONITOR_2, 0x3C};
constexpr zvl::Field kRamField1{0, 0, 3};
constexpr zvl::Field kRamPceFirst{0, 4, 4};
constexpr zvl::Field kRamPceSecond{0, 12, 1};
constexpr zvl::Field kRamCfuTx{0, 16, 3};
constexpr zvl::Field kRamPolicers{0, 20, 2};
constexpr zvl::Field kRamCfuRx{0, 24, 2};

/* The device-control word touched at commit when capability 6 is set. */
constexpr Reg kDeviceControl{ZVI_HW_BLOCK_DEVICE_CONTROL, 0x50};
constexpr zvl::Field kDeviceControlBit{0, 4, 1};

/* Engine group g's mode word: block 36 + 0x100 g + 0x0C, bits 15-13. */
constexpr ZV_U32 kZelhiveStride = 0x100;
constexpr ZV_U32 kZelhiveModeWord = 0x0C;
constexpr zvl::Field kZelcoreMode{0, 13, 3};
constexpr ZV_U32 kZelcoresPerZelhive = 3;

/* SyncE: clock outputs 0 and 1 (block 41 words 0, 1) and the time-stamp
   clock source (block 6 word 0, bit 0). */
constexpr zvl::Field kClockOutSerdes{0, 0, 4};
constexpr zvl::Field kClockOutDivider{0, 4, 16};
constexpr zvl::Field kClockOutEnable{0, 31, 1};
constexpr zvl::Field kClockMaster{0, 0, 1};
constexpr ZV_U32 kClockOutputs = 2;
constexpr ZV_U32 kSerdesNoClockA = 6, kSerdesNoClockB = 7;
constexpr ZV_U32 kTimeStampSources = 2;

ZVI_hw_device *device_of(ZV_U32 chip) { return zvi::find<zvi::slot::HwDevice>(chip); }

uintptr_t reg_of(uintptr_t window, Reg r) { return window + ZVI_HwBaseGet(r.block) + r.offset; }

/* Runs f(window) on the chip's register window; a missing window is raised
   at `site`. */
template <typename F> ZV_status with_window(const zvi::Site &site, ZV_U32 chip, F f)
{
    const auto window = zvi::window(site, chip);
    if (!window)
        return window.status();
    return f(*window);
}

ZV_status zmm_present(ZV_U32 chip, ZV_U32 bus, bool &present)
{
    ZV_U32 v = 0;
    if (ZV_status s = ZVI_CapabilityReadIndexed(chip, ZVI_CAP_BUS_AVAILABLE, bus, &v); ZV_ERROR_P(s))
        return s;
    present = v != 0;
    return ZV_OK;
}

/* The monitors of the present ZMMs' buses, and always bus 2's. */
ZV_status monitored_buses(ZV_U32 chip, bool present[4])
{
    for (ZV_U32 bus = 0; bus < 4; bus++) {
        if (bus == kAlwaysPresentBus) {
            present[bus] = true;
            continue;
        }
        if (ZV_status s = zmm_present(chip, bus, present[bus]); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

ZV_status ZVI_HwHbmEnableCheck(const zvi::ChipContext &c)
{
    bool present[4];
    if (ZV_status s = monitored_buses(c.index(), present); ZV_ERROR_P(s))
        return s;
    const auto window = c.window(ZVI_SITE);
    if (!window)
        return window.status();
    ZV_U32 off = 0; /* the code of the first monitor found off */
    for (ZV_U32 bus = 0; bus < 4 && !off; bus++)
        if (present[bus] && !kMonitorEnabled.get(ZVL_RegRead32(reg_of(*window, kMonitorBus[bus]))))
            off = kMonitorOff[bus];
    if (!off && !kMonitorEnabled.get(ZVL_RegRead32(reg_of(*window, kMonitorRif))))
        off = ZV_ERR_BSP_RIF_HBM_DISABLED;
    if (off != 0)
        return ZVI_ERROR(off);
    return ZV_OK;
}

ZV_status monitors_init(const zvi::ChipContext &c)
{
    bool present[4];
    if (ZV_status s = monitored_buses(c.index(), present); ZV_ERROR_P(s))
        return s;
    const auto window = c.window(ZVI_SITE);
    if (!window)
        return window.status();
    for (ZV_U32 bus = 0; bus < 4; bus++)
        if (present[bus])
            kMonitorMode.write(reg_of(*window, kMonitorBus[bus]), 0);
    kMonitorMode.write(reg_of(*window, kMonitorRif2), 0);
    kRifInit.write(reg_of(*window, kMonitorRif), 0xFFFF);
    return ZV_OK;
}

ZV_status ZVI_InternalRamAlloc(const zvi::ChipContext &c, ZVI_hw_device &device)
{
    auto *ram = static_cast<ZVI_internal_ram *>(ZVI_dirty_malloc(sizeof(ZVI_internal_ram)));
    if (!ram)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    const auto window = c.window(ZVI_SITE);
    if (!window) {
        free(ram);
        return window.status();
    }
    const ZV_U32 word = ZVL_RegRead32(reg_of(*window, kPartition));
    ram->field1 = kRamField1.get(word);
    ram->pce_first = kRamPceFirst.get(word);
    ram->pce_second = kRamPceSecond.get(word);
    ram->cfu_tx = kRamCfuTx.get(word);
    ram->field5 = 0;
    ram->policers = kRamPolicers.get(word);
    ram->cfu_rx = kRamCfuRx.get(word);
    device.internal_ram = ram;
    return ZV_OK;
}

const ZVI_internal_ram *internal_ram_of(ZV_U32 chip)
{
    const ZVI_hw_device *device = device_of(chip);
    return device ? device->internal_ram : nullptr;
}

} // namespace

extern "C" {

ZV_status ZVI_HwDeviceInitialize(ZV_U32 chip)
{
    const auto c = zvi::chip_context(ZVI_SITE, chip);
    if (!c)
        return c.status();
    auto *device = static_cast<ZVI_hw_device *>(ZVI_dirty_malloc(sizeof(ZVI_hw_device)));
    if (!device)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    memset(device, 0, sizeof *device);
    /* A record of an earlier system init of this chip is replaced. */
    ZVI_HwDeviceRelease(chip);
    c->install<zvi::slot::HwDevice>(device);
    if (ZV_status s = ZVI_HwHbmEnableCheck(*c); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = monitors_init(*c); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_ZelbusInit(chip, &device->zelbus); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_FmuInit(chip, &device->fmu); ZV_ERROR_P(s))
        return s;
    return ZVI_InternalRamAlloc(*c, *device);
}

ZV_status ZVI_HwDeviceCommit(ZV_U32 chip)
{
    const auto c = zvi::chip_context(ZVI_SITE, chip);
    if (!c)
        return c.status();
    ZVI_hw_device *device = c->hw_device();
    if (!device)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ZV_status s = ZVI_FmuCommit(device->fmu, chip); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_ZelbusCommit(device->zelbus); ZV_ERROR_P(s))
        return s;
    ZV_U32 cam_order_debug = 0;
    if (ZV_status s = ZVI_CapabilityRead(chip, ZVI_CAP_CAM_ORDER_DEBUG, &cam_order_debug); ZV_ERROR_P(s))
        return s;
    if (cam_order_debug) {
        const auto window = c->window(ZVI_SITE);
        if (!window)
            return window.status();
        kDeviceControlBit.write(reg_of(*window, kDeviceControl), 1);
    }
    return ZV_OK;
}

ZV_status ZVI_HwZelcoreMode(ZV_U32 chip, ZV_U32 mode)
{
    ZV_U32 value = 0;
    switch (mode) {
    case 1:
        value = 3; /* 0x6000 */
        break;
    case 2:
        value = 1; /* 0x2000 */
        break;
    case 3:
        value = 0;
        break;
    default:
        return ZVI_ERROR(ZV_ERR_PARAMETER);
    }
    ZV_U16 groups = 0;
    if (ZV_status s = ZVI_Limits(chip, ZVI_LIMIT_ZELHIVES, &groups); ZV_ERROR_P(s))
        return s;
    return with_window(ZVI_SITE, chip, [&](uintptr_t window) -> ZV_status {
        const uintptr_t zelhives = window + ZVI_HwBaseGet(ZVI_HW_BLOCK_ZELHIVES);
        for (ZV_U32 g = 0; g < groups; g++) {
            ZV_U32 present = 0;
            if (ZV_status s =
                    ZVI_CapabilityReadIndexed(chip, ZVI_CAP_ZELCORE_AVAILABLE, kZelcoresPerZelhive * g, &present);
                ZV_ERROR_P(s))
                return s;
            if (present)
                kZelcoreMode.write(zelhives + kZelhiveStride * g + kZelhiveModeWord, value);
        }
        return ZV_OK;
    });
}

ZV_status ZVI_HwZelcoreUtilization(void) { return ZVI_ERROR(ZV_ERR_UNSUPPORTED); }

ZV_status ZVI_InternalRamPce(ZV_U32 chip, ZV_U32 *first, ZV_U32 *second)
{
    const ZVI_internal_ram *ram = internal_ram_of(chip);
    if (!ram)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *first = ram->pce_first;
    *second = ram->pce_second;
    return ZV_OK;
}

ZV_status ZVI_InternalRamPolicers(ZV_U32 chip, ZV_U32 *n)
{
    const ZVI_internal_ram *ram = internal_ram_of(chip);
    if (!ram)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *n = ram->policers;
    return ZV_OK;
}

ZV_status ZVI_InternalRamCfuTx(ZV_U32 chip, ZV_U32 *n)
{
    const ZVI_internal_ram *ram = internal_ram_of(chip);
    if (!ram)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *n = ram->cfu_tx;
    return ZV_OK;
}

ZV_status ZVI_InternalRamCfuRx(ZV_U32 chip, ZV_U32 *n)
{
    const ZVI_internal_ram *ram = internal_ram_of(chip);
    if (!ram)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *n = ram->cfu_rx;
    return ZV_OK;
}

ZV_status ZVI_HwSyncEthSourceForTimeStamp(ZV_U32 chip, ZV_U32 source)
{
    const ZV_U32 s8 = source & 0xFF;
    if (s8 >= kTimeStampSources)
        return ZVI_ERROR(ZV_ERR_OUT_OF_RANGE);
    return with_window(ZVI_SITE, chip, [&](uintptr_t window) {
        ZVL_RegWrite32(window + ZVI_HwBaseGet(ZVI_HW_BLOCK_CLOCK_REC_MUX), s8);
        return ZV_OK;
    });
}

ZV_status ZVI_HwSyncEthSerdesClockOutSelect(ZV_U32 chip, const ZV_sync_eth_config *config)
{
    if (!config)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    ZV_U32 serdes_max = 0;
    if (ZV_status s = ZVI_CapabilityRead(chip, ZVI_CAP_SYNCE_CLOCK_OUT_MAX, &serdes_max); ZV_ERROR_P(s))
        return s;
    if (config->serdes > serdes_max || config->serdes == kSerdesNoClockA || config->serdes == kSerdesNoClockB)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    ZV_U32 value = 0;
    value = kClockOutSerdes.put(value, config->serdes);
    value = kClockOutDivider.put(value, config->divider);
    value = kClockOutEnable.put(value, config->enable);
    bool written = false;
    if (ZV_status s = with_window(ZVI_SITE, chip,
                                  [&](uintptr_t window) {
                                      if (config->output < kClockOutputs) {
                                          ZVL_RegWrite32(window + ZVI_HwBaseGet(ZVI_HW_BLOCK_SYNCE_CLOCK_OUT) +
                                                             4 * config->output,
                                                         value);
                                          written = true;
                                      }
                                      return ZV_OK;
                                  });
        ZV_ERROR_P(s))
        return s;
    if (!written)
        return ZVI_ERROR(ZV_ERR_OUT_OF_RANGE);
    return ZV_OK;
}

void ZVI_HwSyncEnetDisplay(ZV_U32 level, ZV_U32 chip)
{
    ZV_U32 out[kClockOutputs] = {}, mux = 0;
    (void)with_window(ZVI_SITE, chip, [&](uintptr_t window) {
        const uintptr_t clock_out = window + ZVI_HwBaseGet(ZVI_HW_BLOCK_SYNCE_CLOCK_OUT);
        for (ZV_U32 o = 0; o < kClockOutputs; o++)
            out[o] = ZVL_RegRead32(clock_out + 4 * o);
        mux = ZVL_RegRead32(window + ZVI_HwBaseGet(ZVI_HW_BLOCK_CLOCK_REC_MUX));
        return ZV_OK;
    });
    ZVI_StringDisplay(level, "Hw registers of Sync enet", "");
    ZVI_UintDisplay(level + 1, "clock_out_ctrl_0 serdes", kClockOutSerdes.get(out[0]));
    ZVI_UintDisplay(level + 1, "clock_out_ctrl_0 divider", kClockOutDivider.get(out[0]));
    ZVI_UintDisplay(level + 1, "clock_out_ctrl_0 mode", kClockOutEnable.get(out[0]));
    ZVI_UintDisplay(level + 1, "clock_out_ctrl_1 serdes", kClockOutSerdes.get(out[1]));
    ZVI_UintDisplay(level + 1, "clock_out_ctrl_1 divider", kClockOutDivider.get(out[1]));
    ZVI_UintDisplay(level + 1, "clock_out_ctrl_1 mode", kClockOutEnable.get(out[1]));
    ZVI_UintDisplay(level + 1, "clock_rec_mux clock_master", kClockMaster.get(mux));
}

void ZVI_HwDeviceRelease(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    ZVI_hw_device *device = c ? c.hw_device() : nullptr;
    if (!device)
        return;
    free(device->internal_ram);
    ZVI_ResourceRelease(&c.entry(ZVI_RES_HW_DEVICE));
}

} // extern "C"
