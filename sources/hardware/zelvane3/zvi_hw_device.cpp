// The hardware device: decoding of the chip's identification registers.
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_device"
#include "hardware/zelvane3/zvi_hw_device.h"

#include <array>

#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_status.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "zvl_access.h"

namespace {

/* The identification words (block 42). */
struct Ident0 : zvl::Reg<Ident0, 0x0, zvl::RO> { /* identification word 0 */
    static constexpr Field family{19, 8};          /* F */
    static constexpr Field version{27, 4};         /* V */
    static constexpr Field revision_0{31, 1};      /* R bit 0 */
};
struct Ident1 : zvl::Reg<Ident1, 0x4, zvl::RO> { /* identification word 1 */
    static constexpr Field revision_3_1{0, 3};     /* R bits 3-1 */
};
constexpr zvl::Split kRevision{Ident0::revision_0, Ident1::revision_3_1}; /* R */
static_assert(kRevision.get(std::array<ZV_U32, 2>{0x80000000u, 0x1u}) == 3u);

} // namespace

namespace zvi::hw_device {

ZV_U32 revision_of(ZV_U32 word0, ZV_U32 word1)
{
    const ZV_U32 f = Ident0::family.get(word0), v = Ident0::version.get(word0);
    const ZV_U32 r = kRevision.get(std::array<ZV_U32, 2>{word0, word1});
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
    const ZV_U32 word0 = Ident0::read(block);
    const ZV_U32 word1 = Ident1::read(block);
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

#include "core/features/zvi_dps.h"
#include "core/features/zvi_limits.h"
#include "core/memory/zvi_heap.h"
#include "core/zvi_capability.h"
#include "core/zvi_display.h"
#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "hardware/zelvane3/zvi_hw_zelbus.h"
#include "zdrv_time.h"

namespace {

using zvi::hw_device::kZelhiveStride;
using zvi::hw_device::ZelhiveMode;

/* Where a word lies: block id and byte offset in the block. */
struct Place {
    ZV_U32 block;
    ZV_U32 offset;
};

/* The bus monitors' control words lie at a different offset in each
   monitor's block: the word is declared once and reached at its place. */
struct MonitorControl : zvl::Reg<MonitorControl, 0x0> { /* monitor control (RW) */
    static constexpr Field rif_init{0, 16};               /* register-interface monitor: all set at init */
    static constexpr Field enabled{16, 1};                /* switched on by the board */
    static constexpr Field mode{17, 1};                   /* cleared at init */
};
static_assert(MonitorControl::put(0x00030000u, MonitorControl::mode(0), MonitorControl::rif_init(0xFFFF)) == 0x1FFFFu);
constexpr Place kMonitorBus[4] = {{ZVI_HW_BLOCK_BUS_MONITOR_0, 0x90},
                                  {ZVI_HW_BLOCK_BUS_MONITOR_1, 0x90},
                                  {ZVI_HW_BLOCK_BUS_MONITOR_2, 0x24},
                                  {ZVI_HW_BLOCK_BUS_MONITOR_3, 0x90}};
constexpr Place kMonitorRif{ZVI_HW_BLOCK_RIF_MONITOR, 0xF8};
constexpr Place kMonitorRif2{ZVI_HW_BLOCK_RIF_MONITOR_2, 0xF8};

constexpr ZV_U32 kMonitorOff[4] = {ZV_ERR_BSP_PARAM_HBM_DISABLED, ZV_ERR_BSP_PACKET_HBM_DISABLED,
                                   ZV_ERR_BSP_INTERNAL_HBM_DISABLED, ZV_ERR_BSP_HOST_HBM_DISABLED};
constexpr ZV_U32 kAlwaysPresentBus = 2; /* the internal-memory monitor is always checked */

/* The internal-RAM partition, in the internal-memory monitor's block (25). */
struct RamPartition : zvl::Reg<RamPartition, 0x3C, zvl::RO> { /* internal-RAM partition */
    static constexpr Field field1{0, 3};
    static constexpr Field pce_first{4, 4};
    static constexpr Field pce_second{12, 1};
    static constexpr Field cfu_tx{16, 3};                        /* extra CFU transmit units */
    static constexpr Field policers{20, 2};
    static constexpr Field cfu_rx{24, 2};                        /* extra CFU receive units */
};
static_assert(RamPartition::cfu_tx.get(0x01010000u) == 1 && RamPartition::cfu_rx.get(0x01010000u) == 1);

/* Block 29: touched at commit when capability 6 is set. */
struct DeviceControl : zvl::Reg<DeviceControl, 0x50> { /* device control (RW) */
    static constexpr Field cam_order_debug{4, 1};
};
static_assert(DeviceControl::pack(DeviceControl::cam_order_debug(1)) == 0x10u);

constexpr ZV_U32 kZelcoresPerZelhive = 3;

/* SyncE: the two clock outputs (block 41) and the time-stamp clock source
   (block 6). */
struct ClockOut : zvl::Reg<ClockOut, 0x0, zvl::RW, 2> { /* [o] clock output o control (RW) */
    static constexpr Field serdes{0, 4};                  /* the serdes whose clock goes out */
    static constexpr Field divider{4, 16};
    static constexpr Field enable{31, 1};
};
static_assert(ClockOut::pack(ClockOut::enable(1), ClockOut::divider(10), ClockOut::serdes(3)) == 0x800000A3u);
struct ClockRecMux : zvl::Reg<ClockRecMux, 0x0> { /* clock recovery mux (RW) */
    static constexpr Field clock_master{0, 1};      /* time-stamp clock source */
};
static_assert(ClockRecMux::clock_master.get(0xFFFFFFFEu) == 0);
constexpr ZV_U32 kClockOutputs = ClockOut::count;
constexpr ZV_U32 kSerdesNoClockA = 6, kSerdesNoClockB = 7;
constexpr ZV_U32 kTimeStampSources = 2;

ZVI_hw_device *device_of(ZV_U32 chip) { return zvi::find<zvi::slot::HwDevice>(chip); }

uintptr_t place_of(uintptr_t window, Place p) { return window + ZVI_HwBaseGet(p.block) + p.offset; }
uintptr_t block_of(uintptr_t window, ZV_U32 block) { return window + ZVI_HwBaseGet(block); }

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
        if (present[bus] && !MonitorControl::enabled.read(place_of(*window, kMonitorBus[bus])))
            off = kMonitorOff[bus];
    if (!off && !MonitorControl::enabled.read(place_of(*window, kMonitorRif)))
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
            MonitorControl::mode.modify(place_of(*window, kMonitorBus[bus]), 0);
    MonitorControl::mode.modify(place_of(*window, kMonitorRif2), 0);
    MonitorControl::rif_init.modify(place_of(*window, kMonitorRif), 0xFFFF);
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
    const ZV_U32 word = RamPartition::read(block_of(*window, ZVI_HW_BLOCK_BUS_MONITOR_2));
    ram->field1 = RamPartition::field1.get(word);
    ram->pce_first = RamPartition::pce_first.get(word);
    ram->pce_second = RamPartition::pce_second.get(word);
    ram->cfu_tx = RamPartition::cfu_tx.get(word);
    ram->field5 = 0;
    ram->policers = RamPartition::policers.get(word);
    ram->cfu_rx = RamPartition::cfu_rx.get(word);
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
        DeviceControl::cam_order_debug.modify(block_of(*window, ZVI_HW_BLOCK_DEVICE_CONTROL), 1);
    }
    return ZV_OK;
}

ZV_status ZVI_HwZelcoreMode(ZV_U32 chip, ZV_U32 mode)
{
    ZV_U32 value = 0;
    switch (mode) {
    case 1:
        value = 3;
        break;
    case 2:
        value = 1;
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
    /* Every group's presence is known before the first write: a refusal
       (no capabilities before system init) leaves every group as it was. */
    bool present[ZVI_DPS_GROUPS] = {};
    for (ZV_U32 g = 0; g < groups && g < ZVI_DPS_GROUPS; g++) {
        ZV_U32 p = 0;
        if (ZV_status s = ZVI_CapabilityReadIndexed(chip, ZVI_CAP_ZELCORE_AVAILABLE, kZelcoresPerZelhive * g, &p);
            ZV_ERROR_P(s))
            return s;
        present[g] = p != 0;
    }
    return with_window(ZVI_SITE, chip, [&](uintptr_t window) -> ZV_status {
        const uintptr_t zelhives = block_of(window, ZVI_HW_BLOCK_ZELHIVES);
        for (ZV_U32 g = 0; g < groups && g < ZVI_DPS_GROUPS; g++)
            if (present[g])
                ZelhiveMode::zelcore_mode.modify(zelhives + kZelhiveStride * g, value);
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
        ClockRecMux::write(block_of(window, ZVI_HW_BLOCK_CLOCK_REC_MUX), ClockRecMux::clock_master(s8));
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
    const ZV_U32 value = ClockOut::pack(ClockOut::serdes(config->serdes), ClockOut::divider(config->divider),
                                        ClockOut::enable(config->enable));
    bool written = false;
    if (ZV_status s = with_window(ZVI_SITE, chip,
                                  [&](uintptr_t window) {
                                      if (config->output < kClockOutputs) {
                                          ClockOut::write(block_of(window, ZVI_HW_BLOCK_SYNCE_CLOCK_OUT),
                                                          config->output, value);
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
        const uintptr_t clock_out = block_of(window, ZVI_HW_BLOCK_SYNCE_CLOCK_OUT);
        for (ZV_U32 o = 0; o < kClockOutputs; o++)
            out[o] = ClockOut::read(clock_out, o);
        mux = ClockRecMux::read(block_of(window, ZVI_HW_BLOCK_CLOCK_REC_MUX));
        return ZV_OK;
    });
    ZVI_StringDisplay(level, "Hw registers of Sync enet", "");
    ZVI_UintDisplay(level + 1, "clock_out_ctrl_0 serdes", ClockOut::serdes.get(out[0]));
    ZVI_UintDisplay(level + 1, "clock_out_ctrl_0 divider", ClockOut::divider.get(out[0]));
    ZVI_UintDisplay(level + 1, "clock_out_ctrl_0 mode", ClockOut::enable.get(out[0]));
    ZVI_UintDisplay(level + 1, "clock_out_ctrl_1 serdes", ClockOut::serdes.get(out[1]));
    ZVI_UintDisplay(level + 1, "clock_out_ctrl_1 divider", ClockOut::divider.get(out[1]));
    ZVI_UintDisplay(level + 1, "clock_out_ctrl_1 mode", ClockOut::enable.get(out[1]));
    ZVI_UintDisplay(level + 1, "clock_rec_mux clock_master", ClockRecMux::clock_master.get(mux));
}

void ZVI_HwDeviceRelease(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    ZVI_hw_device *device = c ? c.hw_device() : nullptr;
    if (!device)
        return;
    free(device->internal_ram);
    free(device->sgmii_an);
    ZVI_FmuRelease(device->fmu);
    ZVI_ResourceRelease(&c.entry(ZVI_RES_HW_DEVICE));
}

} // extern "C"
