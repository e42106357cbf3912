/*
 * The interrupt controller: 24 words at block 20 of the register window.
 *
 * Word 1 carries the event queues' service requests (queue q at bit 20 + q)
 * and overruns (queue q at bit 14 + q); writing back a value read acknowledges
 * its bits. Word 23, the mode register, names in three bits per queue the
 * memory bus whose ZMM holds the queue. The rest is only displayed.
 *
 * The readers run in signal context: they report nothing and answer 0 when the
 * chip has no register window (invariant 4 of zvi_hw_event_queue.h).
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_interrupt"
#include "core/zvi_status.h"

#include "core/zvi_display.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "hardware/zelvane3/zvi_hw_event_queue.h"
#include "zv_errors.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace {

/* Fields of the controller's words, by byte offset in the block. */
namespace intc {
constexpr zvl::Field kSystemEvents{0x00, 0, 18}; /* word 0 */
constexpr uintptr_t kHigh = 0x04;                /* word 1 */
constexpr zvl::Field kService{kHigh, 20, 4};
constexpr zvl::Field kOverrun{kHigh, 14, 4};
constexpr uintptr_t kMode = 0x5C;                /* word 23 */
constexpr zvl::Field queue_bus(ZV_U32 q) { return {kMode, static_cast<uint8_t>(3 * q), 3}; }

static_assert(kService.mask() == ZVI_INTC_SERVICE_MASK);
static_assert(kOverrun.mask() == ZVI_INTC_OVERRUN_MASK);
static_assert(kSystemEvents.mask() == ZVI_INTC_SYSTEM_MASK);
static_assert(queue_bus(3).mask() == 0xE00u);
} // namespace intc

constexpr ZV_U32 kQueues = ZVI_EVENT_QUEUES;

/* Names of the 24 words, by word index. */
constexpr const char *kWordName[ZVI_INTC_WORDS] = {
    "Interrupt register low",     "Interrupt register high",   "Interrupt MIPS0 mask low",
    "Interrupt MIPS0 mask high",  "Interrupt MIPS0 int low",   "Interrupt MIPS0 int high",
    "Interrupt MIPS0 first",      "Interrupt MIPS1 mask low",  "Interrupt MIPS1 mask high",
    "Interrupt MIPS1 int low",    "Interrupt MIPS1 int high",  "Interrupt MIPS1 first",
    "Interrupt EXT mask low",     "Interrupt EXT mask high",   "Interrupt EXT int low",
    "Interrupt EXT int high",     "Interrupt EXT first",       "Interrupt PIN mask low",
    "Interrupt PIN mask high",    "Interrupt PIN int low",     "Interrupt PIN int high",
    "Interrupt PIN first",        "SW Interrupt register",     "Interrupt mode register",
};

/* The order in which the display prints the words. */
constexpr ZV_U32 kDisplayOrder[ZVI_INTC_WORDS] = {23, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                                  17, 18, 19, 20, 21, 12, 13, 14, 15, 16, 22};

/* The controller's block, or 0 when the chip has no register window. Reports
   nothing (signal context). */
uintptr_t block_quietly(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    const uintptr_t window = c ? c.window() : 0;
    return window != 0 ? window + ZVI_HwBaseGet(ZVI_HW_BLOCK_INTERRUPT) : 0;
}

/* Chip 0 shares its event queues with the board support in SED mode. */
bool shared_with_bsp(ZV_U32 chip) { return chip == 0 && ZVI_RegistryGlobalLockOsEnetUsage() == 1; }

} // namespace

extern "C" {

ZV_U32 ZVI_HwInterruptQueueHostGet(void) { return intc::kService.of(1); }
ZV_U32 ZVI_HwInterruptQueueOverrunHostGet(void) { return intc::kOverrun.of(1); }
ZV_U32 ZVI_HwInterruptBusErrorMask(void) { return 31; }
ZV_U32 ZVI_HwInterruptQueueBusCheck(ZV_U32 bus_a, ZV_U32 bus_b)
{
    (void)bus_a;
    (void)bus_b;
    return 1;
}

ZV_U32 ZVI_HwInterruptQueueAllServiceMask(void) { return ZVI_INTC_SERVICE_MASK & ~ZVL_BspServiceMask(); }
ZV_U32 ZVI_HwInterruptQueueAllOverrunMask(void) { return ZVI_INTC_OVERRUN_MASK & ~ZVL_BspOverrunMask(); }

ZV_U32 ZVI_HwInterruptQueueEventGet(ZV_U32 chip)
{
    const uintptr_t block = block_quietly(chip);
    if (!block)
        return 0;
    ZV_U32 bits = ZVL_RegRead32(block + intc::kHigh) & ZVI_INTC_SERVICE_MASK;
    if (shared_with_bsp(chip))
        bits &= ~ZVL_BspServiceMask();
    return bits;
}

ZV_U32 ZVI_HwInterruptQueueOverrunGet(ZV_U32 chip)
{
    const uintptr_t block = block_quietly(chip);
    if (!block)
        return 0;
    ZV_U32 bits = ZVL_RegRead32(block + intc::kHigh) & ZVI_INTC_OVERRUN_MASK;
    if (shared_with_bsp(chip))
        bits &= ~ZVL_BspOverrunMask();
    return bits;
}

void ZVI_HwInterruptQueueEventsGet(ZV_U32 chip, ZV_U32 *overrun, ZV_U32 *service)
{
    ZV_U32 value = 0;
    if (const uintptr_t block = block_quietly(chip)) {
        value = ZVL_RegRead32(block + intc::kHigh);
        if (value != 0)
            ZVL_RegWrite32(block + intc::kHigh, value);
    }
    if (overrun)
        *overrun = value & ZVI_INTC_OVERRUN_MASK;
    if (service)
        *service = value & ZVI_INTC_SERVICE_MASK;
}

void ZVI_HwInterruptSystemEventsGet(ZV_U32 chip, ZV_U32 *pending, ZV_U32 *events)
{
    ZV_U32 value = 0;
    if (const uintptr_t block = block_quietly(chip)) {
        value = intc::kSystemEvents.read(block);
        (void)ZVL_RegRead32(block + intc::kHigh);
    }
    if (events)
        *events = value;
    if (pending)
        *pending = value != 0 ? 1 : 0;
}

ZV_status ZVI_HwInterruptQueueBusWrite(ZV_U32 chip, ZV_U32 q, ZV_U32 bus)
{
    if (q >= kQueues)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const auto window = zvi::window(ZVI_SITE, chip);
    if (!window)
        return window.status();
    intc::queue_bus(q).write(*window + ZVI_HwBaseGet(ZVI_HW_BLOCK_INTERRUPT), bus);
    return ZV_OK;
}

void ZVI_HwInterruptDisplay(ZV_U32 level, ZV_U32 chip)
{
    const auto window = zvi::window(ZVI_SITE, chip);
    if (!window)
        return;
    const uintptr_t block = *window + ZVI_HwBaseGet(ZVI_HW_BLOCK_INTERRUPT);
    ZV_U32 word[ZVI_INTC_WORDS];
    for (ZV_U32 i = 0; i < ZVI_INTC_WORDS; i++)
        word[i] = ZVL_RegRead32(block + 4 * i);
    ZVI_StringDisplay(level, "Zelvane Interrupt Controller Registers", "");
    for (ZV_U32 i : kDisplayOrder)
        ZVI_UintDisplay(level + 1, kWordName[i], word[i]);
}

} // extern "C"
