/*
 * The host-bus (Zelbus) reset of driver release: engines to their reset
 * mode, the bus monitors' error status cleared, the TRSs given time to go
 * idle, then the reset pulse with block 39 saved around it, and the
 * time-stamp prescaler register cleared.
 *
 * Invariants:
 *  1. Release never hangs here: a status bit that keeps reading 1 is written
 *     back at most 1,000 times, and the TRSs get at most 100 passes of
 *     100 us; neither is reported. Only the register window's failure is.
 *  2. The words of block 39 read the same before and after the pulse.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_device"
#include "core/zvi_status.h"

#include "core/features/zvi_limits.h"
#include "core/zvi_capability.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "hardware/zelvane3/zvi_hw_device.h"
#include "hardware/zelvane3/zvi_hw_device_reset.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace {

/* The monitors' error-status words lie at a different offset in each block:
   the word is declared once and reached at each status word's place. */
struct ErrorStatus : zvl::Reg<ErrorStatus, 0x0, zvl::W1C> {}; /* error status (W1C) */

/* A status word's place and the error bits it carries. */
struct StatusWord {
    ZV_U32 block;
    ZV_U32 offset;
    ZV_U32 bits;
};

constexpr ZV_U32 kBusMonitorBits = 0xB0000000u; /* bits 31, 29, 28 */
constexpr ZV_U32 kRifBits = 0xA0000000u;        /* bits 31, 29 */
constexpr ZV_U32 kStatusABits = 0x70000000u;    /* bits 30-28 */
constexpr ZV_U32 kStatusBBits = 0xF8000000u;    /* bits 31-27 */

/* Bus monitors 0, 1, 3: cleared only when their ZMM is present. */
constexpr StatusWord kBusStatus[4] = {{ZVI_HW_BLOCK_BUS_MONITOR_0, 0x88, kBusMonitorBits},
                                      {ZVI_HW_BLOCK_BUS_MONITOR_1, 0x88, kBusMonitorBits},
                                      {ZVI_HW_BLOCK_BUS_MONITOR_2, 0x2C, kRifBits},
                                      {ZVI_HW_BLOCK_BUS_MONITOR_3, 0x88, kBusMonitorBits}};
constexpr ZV_U32 kDeviceResetAlwaysPresentBus = 2;
constexpr StatusWord kRifStatus[2] = {{ZVI_HW_BLOCK_RIF_MONITOR, 0xF0, kRifBits},
                                      {ZVI_HW_BLOCK_RIF_MONITOR_2, 0xF0, kRifBits}};
/* The two status blocks of id 37 (at +0 and +0x400), only on revisions 2 and 3. */
constexpr StatusWord kStatusA[2] = {{ZVI_HW_BLOCK_STATUS_A, 0xF0, kStatusABits},
                                    {ZVI_HW_BLOCK_STATUS_A, 0x400 + 0xF0, kStatusABits}};
constexpr StatusWord kStatusB{ZVI_HW_BLOCK_STATUS_B, 0x124, kStatusBBits};

constexpr ZV_U32 kClearRounds = 1000;

/* Engines to their reset mode. */
constexpr ZV_U32 kResetMode = 7;

/* TRS idle wait. */
constexpr ZV_U32 kTrsPasses = 100;
constexpr ZV_U32 kTrsPassDelayUs = 100;

/* The reset pulse (block 22) and the words of block 39 kept across it. */
struct ResetControl : zvl::Reg<ResetControl, 0x0C, zvl::WO> { /* host-bus reset control (WO) */
    static constexpr Field pulse{2, 1};                         /* asserts the reset while set */
};
static_assert(ResetControl::pack(ResetControl::pulse(1)) == 4u);
struct SavedWord : zvl::Reg<SavedWord, 0x0, zvl::RW, 23> {}; /* [i] a word of block 39 */
constexpr ZV_U32 kSavedWords[] = {0, 1, 5, 6, 8, 9, 13, 14, 16, 17, 18, 19, 21, 22};
constexpr ZV_U32 kSavedCount = sizeof kSavedWords / sizeof kSavedWords[0];

constexpr ZV_U32 kRevisionWithStatusA[] = {2, 3};

/* Writes the set status bits back until they read 0 (bounded). */
void clear_status(uintptr_t window, const StatusWord &w)
{
    const uintptr_t reg = window + ZVI_HwBaseGet(w.block) + w.offset;
    for (ZV_U32 round = 0; round < kClearRounds; round++) {
        const ZV_U32 set = ErrorStatus::read(reg) & w.bits;
        if (set == 0)
            return;
        ErrorStatus::clear(reg, set);
    }
}

/* What the capability record says. A chip that was never system-initialised
   has no record: it has no engine groups or ZMMs known to the driver, and
   nothing is asked (asking would report a failure at every release). */
struct ChipFacts {
    ZV_U16 groups = 0;
    ZV_U32 revision = 0;
    bool zmm[4] = {};
};

ChipFacts facts_of(ZV_U32 chip)
{
    ChipFacts c;
    if (!zvi::find<zvi::slot::Capability>(chip))
        return c;
    if (ZV_ERROR_P(ZVI_Limits(chip, ZVI_LIMIT_ZELHIVES, &c.groups)))
        c.groups = 0;
    if (ZV_ERROR_P(ZVI_CapabilityRead(chip, ZVI_CAP_DEVICE_ID, &c.revision)))
        c.revision = 0;
    for (ZV_U32 bus = 0; bus < 4; bus++) {
        ZV_U32 v = 0;
        c.zmm[bus] = !ZV_ERROR_P(ZVI_CapabilityReadIndexed(chip, ZVI_CAP_BUS_AVAILABLE, bus, &v)) && v != 0;
    }
    return c;
}

void wait_trs_idle(uintptr_t window)
{
    const uintptr_t ta = ZVI_TaRegBaseGet(window);
    bool idle[ZVI_TA_TRS_COUNT] = {};
    ZV_U32 busy = ZVI_TA_TRS_COUNT;
    /* Each pass reads the TRSs not yet seen idle, then gives them 100 us; TRSs
       already idle cost no wait (nor a running time-stamp clock). */
    for (ZV_U32 pass = 0; pass < kTrsPasses; pass++) {
        for (ZV_U32 t = 0; t < ZVI_TA_TRS_COUNT; t++) {
            if (idle[t])
                continue;
            const ZV_U32 activity = zvi::ta::TrsStat::activity.get(ZVI_TaRegisterTrsStatGet(ta, t));
            if (activity == ZVI_TA_TRS_IDLE_A || activity == ZVI_TA_TRS_IDLE_F) {
                idle[t] = true;
                busy--;
            }
        }
        if (busy == 0)
            return;
        ZVL_Delay(kTrsPassDelayUs);
    }
}

void reset_pulse(uintptr_t window)
{
    const uintptr_t saved_block = window + ZVI_HwBaseGet(ZVI_HW_BLOCK_SAVED);
    ZV_U32 saved[kSavedCount];
    for (ZV_U32 i = 0; i < kSavedCount; i++)
        saved[i] = SavedWord::read(saved_block, kSavedWords[i]);
    const uintptr_t control = window + ZVI_HwBaseGet(ZVI_HW_BLOCK_HOST_BUS_RESET);
    ResetControl::write(control, ResetControl::pulse(1));
    ResetControl::write(control, 0);
    for (ZV_U32 i = 0; i < kSavedCount; i++)
        SavedWord::write(saved_block, kSavedWords[i], saved[i]);
}

} // namespace

extern "C" {

ZV_status ZVI_HwZelbusReset(ZV_U32 chip)
{
    const ChipFacts c = facts_of(chip);
    const auto found = zvi::window(ZVI_SITE, chip);
    if (!found)
        return found.status();
    const uintptr_t window = *found;

    const uintptr_t zelhives = window + ZVI_HwBaseGet(ZVI_HW_BLOCK_ZELHIVES);
    for (ZV_U32 g = 0; g < c.groups; g++)
        zvi::hw_device::ZelhiveMode::zelcore_mode.modify(zelhives + zvi::hw_device::kZelhiveStride * g, kResetMode);

    for (ZV_U32 bus = 0; bus < 4; bus++)
        if (bus == kDeviceResetAlwaysPresentBus || c.zmm[bus])
            clear_status(window, kBusStatus[bus]);
    for (const StatusWord &w : kRifStatus)
        clear_status(window, w);
    for (ZV_U32 r : kRevisionWithStatusA)
        if (c.revision == r)
            for (const StatusWord &w : kStatusA)
                clear_status(window, w);
    clear_status(window, kStatusB);

    wait_trs_idle(window);
    reset_pulse(window);
    zvi::ta::TsPrescaler::write(ZVI_TaRegBaseGet(window), 0);
    return ZV_OK;
}

} // extern "C"
