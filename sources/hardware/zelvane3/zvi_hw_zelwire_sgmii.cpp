/*
 * SGMII auto-negotiation work-around: the chip's recorded mode and the
 * handler of interrupt line 9.
 *
 * Invariants:
 *  1. The mode is recorded once per chip (hardware-device record); a later
 *     mode-14 port of the chip must find the same capability answer.
 *  2. The handler runs in signal context: it begins with the registry's
 *     deferral, then takes no lock, allocates nothing, raises and prints
 *     nothing. It reads the register window without the lock.
 *  3. Event flags are kept per chip: one chip's second phase acts only on the
 *     events its own first phase found.
 *  4. The handler writes the MAC registers directly: the port images do not
 *     learn of the receiver and zwc2 changes it makes.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_zelwire"
#include "hardware/zelvane3/zvi_hw_zelwire_sgmii.h"

#include <atomic>
#include <cstdlib>

#include "core/memory/zvi_heap.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_status.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "hardware/zelvane3/zvi_hw_device.h"
#include "hardware/zelvane3/zvi_hw_zelwire_reg.h"

namespace {

using namespace zvi::zelwire;

constexpr ZV_U32 kSgmiiBlocks = 8, kSgmiiGroups = 2;
constexpr ZV_U32 kSpeed1000 = 2;

/* Invariant 3: (chip, block, group) → an event waits for the second phase. */
std::atomic<bool> g_sgmii_events[ZVI_CHIPS_MAX][kSgmiiBlocks][kSgmiiGroups];
static_assert(std::atomic<bool>::is_always_lock_free);

/* The group's first PHY: PHY 0 of group 0, PHY 4 of group 1. */
constexpr ZV_U32 first_phy(ZV_U32 group) { return group == 0 ? 0u : 4u; }

/* Phase 2 for one group whose event was flagged. */
void sgmii_group_serve(uintptr_t block, ZV_U32 g)
{
    const ZV_U32 phy = first_phy(g);
    const ZV_U32 mac1 = Mac1::read(block, phy);
    const bool rx_on = Mac1::rx_enable.get(mac1) != 0;
    const bool link_up = Tbi::link_up.get(Tbi::read(block, tbi(g, kTstat))) != 0;
    if (rx_on && !link_up) {
        Mac1::write(block, phy, Mac1::rx_enable.put(mac1, 0));
        return;
    }
    if (rx_on || !link_up)
        return;
    const ZV_U32 zwc2 = Zwc2::read(block);
    const ZV_U32 tanl = Tbi::read(block, tbi(g, kTanl));
    const bool half = Zwc2::sgmii_half[g].get(zwc2) != 0;
    if (!half && Tbi::partner_full_duplex.get(tanl) == 0)
        Zwc2::write(block, Zwc2::sgmii_half[g].put(zwc2, 1));
    else if (half && Tbi::partner_speed.get(tanl) == kSpeed1000)
        Zwc2::write(block, Zwc2::sgmii_half[g].put(zwc2, 0));
    Mac1::write(block, phy, Mac1::rx_enable.put(mac1, 1));
}

} // namespace

extern "C" {

ZV_U32 ZVI_HwEnetSgmiiAnWaModeOfCapability(ZV_U32 capability)
{
    switch (capability) {
    case 1: return ZVI_SGMII_AN_INTERRUPT;
    case 2: return ZVI_SGMII_AN_TIMER;
    default: return ZVI_SGMII_AN_NONE;
    }
}

ZV_status ZVI_HwEnetSgmiiAnWaRegistryUpdate(ZV_U32 chip, ZV_U32 mode)
{
    ZVI_hw_device *device = zvi::find<zvi::slot::HwDevice>(chip);
    if (!device)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ZVI_sgmii_an_wa *wa = device->sgmii_an) /* invariant 1 */
        return wa->mode == mode ? ZV_status{ZV_OK} : ZVI_ERROR(ZV_ERR_ZDRV);
    auto *wa = static_cast<ZVI_sgmii_an_wa *>(ZVI_dirty_malloc(sizeof(ZVI_sgmii_an_wa)));
    if (!wa)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    wa->set = 1;
    wa->mode = mode;
    device->sgmii_an = wa;
    return ZV_OK;
}

ZV_status ZVI_HwEnetSgmiiAnWaModeGet(ZV_U32 chip, ZV_U8 *mode)
{
    const ZVI_hw_device *device = zvi::find<zvi::slot::HwDevice>(chip);
    *mode = device && device->sgmii_an ? static_cast<ZV_U8>(device->sgmii_an->mode) : ZV_U8{ZVI_SGMII_AN_NONE};
    return ZV_OK;
}

void ZVI_HwZelwireSgmiiAnProceed(ZV_U32 chip, ZV_U32 cause)
{
    if (ZVI_RegistryLockDefer(ZVI_HwZelwireSgmiiAnProceed, chip, cause)) /* invariant 2 */
        return;
    if (chip >= ZVI_CHIPS_MAX)
        return;
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    const uintptr_t window = c ? c.window() : 0;
    if (window == 0)
        return;
    const uintptr_t first = window + ZVI_HwBaseGet(ZVI_HW_BLOCK_ZELWIRE);
    auto &events = g_sgmii_events[chip];
    for (ZV_U32 k = 0; k < kSgmiiBlocks; k++) {
        const uintptr_t block = first + k * ZVI_ZELWIRE_BLOCK_STRIDE;
        for (ZV_U32 g = 0; g < kSgmiiGroups; g++) {
            if (Tbi::an_event.get(Tbi::read(block, tbi(g, kTanEvent))) == 0)
                continue;
            Tbi::write(block, tbi(g, kTanEvent), kTanAcknowledge);
            if (Tbi::partner_page.get(Tbi::read(block, tbi(g, kTanl))) != 0)
                events[k][g].store(true);
        }
    }
    for (ZV_U32 k = 0; k < kSgmiiBlocks; k++)
        for (ZV_U32 g = 0; g < kSgmiiGroups; g++)
            if (events[k][g].exchange(false))
                sgmii_group_serve(first + k * ZVI_ZELWIRE_BLOCK_STRIDE, g);
}

} // extern "C"
