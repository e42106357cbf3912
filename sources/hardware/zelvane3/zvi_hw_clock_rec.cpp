/*
 * Clock-recovery DCO hardware: the DCO register sets, their checks,
 * setters, writers and readers, the TDI timestamp clock source, and the two
 * displays.
 *
 * Invariants:
 *  1. A DCO id of 16 or more is refused before any register is touched (id
 *     16 would reach past the last register set).
 *  2. Setters and writers mask every value to its field: no value spills
 *     into a neighbouring field (a nominal divisor of 0xFFFF does not set the
 *     framed bit).
 *  3. A DCO is started (bit 31) only by the last write of its init, after its
 *     dividers.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_clock_rec"
#include "hardware/zelvane3/zvi_hw_clock_rec.h"

#include "core/memory/zvi_memory.h"
#include "core/zvi_display.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_status.h"
#include "core/zvi_timing.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "zvl_reg.h"

namespace zvi::clock_rec {

using zvl::RO;
using zvl::RW;

// Builds, programs, reads back and prints the registers of the clock-recovery DCOs, and loads the
// TDI timestamp clock source. The checks validate settings, the setters assemble a control word in
// the caller's memory, and ZVI_HwClockRecDcoInit writes the finished word to the hardware.
// Functions that touch a DCO's registers first go through dco_block, which turns the chip into a
// block address; the register types then add the DCO's stride. Setters report no error, so an
// out-of-range value has to be caught by a check beforehand. Nothing is cached here between calls.
inline constexpr ZV_U32 kDcos = ZV_CLOCK_REC_DCOS;

/* [d] the register set of DCO d */
struct DcoControl : zvl::Reg<DcoControl, 0x00, RW, kDcos, ZVI_CLOCK_REC_DCO_STRIDE> {
    // Holds the nominal divisor plus one, as ZVI_HwClockRecDcoSetNominalInt stores it; the display
    // prints this raw field value.
    static constexpr Field integer_divisor{0, 16};
    static constexpr Field framed{16, 1};
    static constexpr Field clock_out{17, 1};
    static constexpr Field sync_active{18, 1};
    static constexpr Field sync_mode{19, 1};
    static constexpr Field mode{20, 1};
    static constexpr Field sync_delay{21, 2};
    static constexpr Field fifo_size{23, 1};
    static constexpr Field clock_select{24, 3};
    static constexpr Field enable{31, 1};
};
// Ties the header's cleared word to this layout: 5 << 24 is 0x5000000, with bit 31 clear. Moving
// the field without the constant stops the build instead of making ZVI_HwClockRecDcoClear write a
// wrong word.
static_assert(DcoControl::pack(DcoControl::clock_select(5)) == ZVI_CLOCK_REC_DCO_CLEARED);
// ZVI_HwClockRecDcoInit uses this mask for its first write, so it must cover bits 26-24 and
// nothing else.
static_assert(DcoControl::clock_select.mask() == 0x7000000u);
struct DcoFraction : zvl::Reg<DcoFraction, 0x04, RW, kDcos, ZVI_CLOCK_REC_DCO_STRIDE> {}; /* fractional divisor */
struct DcoClockDivider : zvl::Reg<DcoClockDivider, 0x08, RW, kDcos, ZVI_CLOCK_REC_DCO_STRIDE> {
    static constexpr Field divider{0, 16}; /* timestamp clock divider */
};
struct DcoEvents : zvl::Reg<DcoEvents, 0x14, RO, kDcos, ZVI_CLOCK_REC_DCO_STRIDE> {
    static constexpr Field events{0, 4};
    static constexpr Field tx_overrun{0, 1};
    static constexpr Field tx_underrun{1, 1};
    static constexpr Field rx_overrun{2, 1};
    static constexpr Field rx_underrun{3, 1};
};
// The event word is the last one of a register set: 15 x 24 + 0x14 + 4 = 384 = 16 x 24, so DCO 15
// ends exactly where the array does.
static_assert(DcoEvents::at(15) + 4 == 16 * ZVI_CLOCK_REC_DCO_STRIDE);

/* The TDI fields of the global time-stamp register (the engines' source
   selection in bits 23-20 of the same word is the timing's). */
struct GlobalTs : zvl::Reg<GlobalTs, 0x00> {
    static constexpr Field tdi_strobe{16, 1}; /* 1 loads the TDI source */
    static constexpr Field tdi_source{17, 3};
    // Overlaps the strobe and the source so that both can be cleared in one put before a new
    // source is loaded.
    static constexpr Field tdi{16, 4};        /* both */
};

inline constexpr ZV_U32 kVbusRegisters = 2; /* the virtual bus the firmware reaches the DCOs by */

} // namespace zvi::clock_rec

namespace {

using namespace zvi::clock_rec;

// The sync delay limit matches its 2-bit field, but the clock source limit is tighter than its
// 3-bit field: 6 and 7 would fit and are still refused.
ZV_status dco_check_common(ZV_U32 sync_delay, ZV_U32 clock_source)
{
    if (sync_delay >= 4)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_DCO_SYNC_DELAY);
    if (clock_source >= 6)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_DCO_CLK_SOURCE);
    return ZV_OK;
}

// Shared by the full check and the direct check, so both refuse the same sync values with the same
// errors.
ZV_status dco_sync_check(ZV_U32 sync_mode, ZV_U32 sync_active)
{
    if (sync_mode >= 2)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_DCO_SYNC_MODE);
    if (sync_active >= 2)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_DCO_SYNC_ACTIVE_MODE);
    return ZV_OK;
}

/* Invariant 1: the DCOs' block, or the refusal. */
ZV_status dco_block(const zvi::Site &site, ZV_U32 chip, ZV_U32 dco, uintptr_t *block)
{
    // Tested before the window lookup, so a bad id is reported as such even when the chip has no
    // window.
    if (dco >= kDcos)
        return zvi::raise(site, ZV_ERR_CLOCK_REC_DCO_ID);
    const auto window = zvi::window(site, chip);
    if (!window)
        return window.status();
    *block = *window + ZVI_HwBaseGet(ZVI_HW_BLOCK_CLOCK_REC_DCO);
    return ZV_OK;
}

// Replaces one field and keeps the other bits of the image. The old word is read first, so the
// caller must have initialised it.
template <class F> void set_field(F field, ZV_U32 value, ZV_U32 *image) { *image = field.put(*image, value); }

} // namespace

extern "C" {

// The first failing test decides the error, so the order here is visible to callers. The setters
// would quietly mask what is refused here: a sync delay of 5 would become 1.
ZV_status ZVI_HwClockRecDcoCheck(ZV_U32 sync_delay, ZV_U32 clock_source, ZV_U32 sync_mode, ZV_U32 sync_active,
                                 ZV_U32 fifo_size)
{
    if (ZV_status s = dco_check_common(sync_delay, clock_source); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = dco_sync_check(sync_mode, sync_active); ZV_ERROR_P(s))
        return s;
    if (fifo_size >= 2)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_DCO_FIFO_SIZE);
    return ZV_OK;
}

ZV_status ZVI_HwClockRecDcoDirectCheck(ZV_U8 sync_mode, ZV_U8 sync_active, ZV_U32 dco, ZV_U8 mode, ZV_U8 framed)
{
    if (dco >= kDcos)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_DCO_ID);
    if (mode >= 2)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_DCO_MODE);
    if (framed >= 2)
        return ZVI_ERROR(ZV_ERR_CLOCK_REC_DCO_FRAMED);
    // The sync values come last; a call with both a bad mode and a bad sync mode reports the mode.
    return dco_sync_check(sync_mode, sync_active);
}

ZV_status ZVI_HwClockRecDcoGlobalDirectCheck(ZV_U32 sync_delay, ZV_U32 clock_source)
{
    return dco_check_common(sync_delay, clock_source);
}

ZV_status ZVI_HwTdiClockSourceCheck(ZV_U32 source)
{
    // A source of 8 would be masked to 0 by ZVI_HwTdiTsClockSet and select another clock without
    // an error.
    return source < 8 ? ZV_status{ZV_OK} : ZVI_ERROR(ZV_ERR_GLOBAL_TS_TDI_SOURCE);
}

ZV_status ZVI_HwClockRecParamsCheck(const void *params)
{
    (void)params;
    return ZV_OK;
}

void ZVI_HwClockRecDcoSetMode(ZV_U32 value, ZV_U32 *image) { set_field(DcoControl::mode, value, image); }
void ZVI_HwClockRecDcoSetFramed(ZV_U32 value, ZV_U32 *image) { set_field(DcoControl::framed, value, image); }
void ZVI_HwClockRecDcoSetSyncMode(ZV_U32 value, ZV_U32 *image) { set_field(DcoControl::sync_mode, value, image); }
void ZVI_HwClockRecDcoSetSyncActive(ZV_U32 value, ZV_U32 *image)
{
    set_field(DcoControl::sync_active, value, image);
}
void ZVI_HwClockRecDcoSetFifoSize(ZV_U32 value, ZV_U32 *image) { set_field(DcoControl::fifo_size, value, image); }
void ZVI_HwClockRecDcoSetSyncDelay(ZV_U32 value, ZV_U32 *image)
{
    set_field(DcoControl::sync_delay, value, image);
}
void ZVI_HwClockRecDcoSetClockSelect(ZV_U32 value, ZV_U32 *image)
{
    set_field(DcoControl::clock_select, value, image);
}
void ZVI_HwClockRecDcoSetClkOutEn(ZV_U32 *image) { set_field(DcoControl::clock_out, 1, image); }
// Changes only the image in memory. ZVI_HwClockRecDcoInit sets this bit itself in its last write,
// so an image meant for it can leave the bit clear.
void ZVI_HwClockRecDcoSetEnableOn(ZV_U32 *image) { set_field(DcoControl::enable, 1, image); }
void ZVI_HwClockRecDcoSetEnableOff(ZV_U32 *image) { set_field(DcoControl::enable, 0, image); }
void ZVI_HwClockRecDcoSetNominalInt(ZV_U32 value, ZV_U32 *image)
{
    // The field takes the value plus one: 9 is stored as 10. With 0xFFFF the sum is 0x10000, whose
    // low 16 bits leave 0 in the field.
    set_field(DcoControl::integer_divisor, value + 1, image);
}
void ZVI_HwClockRecTsSetClockDivider(ZV_U32 value, ZV_U32 *image)
{
    set_field(DcoClockDivider::divider, value, image);
}
// Unlike ZVI_HwTdiTsClockSet, this puts source and strobe into the image together and touches no
// register. Source 5 gives 0xB0000 in bits 19-16.
void ZVI_TdiTsSourceSet(ZV_U32 *image, ZV_U32 source)
{
    *image = GlobalTs::put(*image, GlobalTs::tdi_source(source & 7u), GlobalTs::tdi_strobe(1));
}

// Takes a finished control image and writes it in three stages around the dividers. The image is
// written as given in the second stage, so its bit 31 has to be clear for the DCO to start last.
ZV_status ZVI_HwClockRecDcoInit(ZV_U32 chip, ZV_U32 dco, ZV_U32 control, ZV_U32 fraction, ZV_U32 clock_divider)
{
    uintptr_t block = 0;
    if (ZV_status s = dco_block(ZVI_SITE, chip, dco, &block); ZV_ERROR_P(s))
        return s;
    // Selects the clock with every other field at zero, enable included. For a control of
    // 0x05010010 the control writes are 0x05000000, 0x05010010 and finally 0x85010010.
    DcoControl::write(block, dco, control & DcoControl::clock_select.mask());
    DcoControl::write(block, dco, control);
    DcoFraction::write(block, dco, fraction);
    DcoClockDivider::write(block, dco, clock_divider);
    DcoControl::write(block, dco, DcoControl::put(control, DcoControl::enable(1))); /* invariant 3 */
    return ZV_OK;
}

ZV_status ZVI_HwClockRecDcoClear(ZV_U32 chip, ZV_U32 dco)
{
    uintptr_t block = 0;
    if (ZV_status s = dco_block(ZVI_SITE, chip, dco, &block); ZV_ERROR_P(s))
        return s;
    // Bit 31 is clear in this word, so the DCO is disabled before its fraction is zeroed. The
    // clock divider keeps its value; ZVI_HwClockRecTsClkDivClear resets that one.
    DcoControl::write(block, dco, ZVI_CLOCK_REC_DCO_CLEARED);
    DcoFraction::write(block, dco, 0);
    return ZV_OK;
}

ZV_status ZVI_HwClockRecTsClkDivClear(ZV_U32 chip, ZV_U32 dco)
{
    uintptr_t block = 0;
    if (ZV_status s = dco_block(ZVI_SITE, chip, dco, &block); ZV_ERROR_P(s))
        return s;
    DcoClockDivider::write(block, dco, 0);
    return ZV_OK;
}

// Has no status to return, so a refused id, a missing window and a missing memory map all yield
// the same sentinel, which callers must test before using the address.
ZV_U32 ZVI_HwClockRecDcoGetBase(ZV_U32 chip, ZV_U32 dco)
{
    uintptr_t block = 0;
    if (ZV_ERROR_P(dco_block(ZVI_SITE, chip, dco, &block)))
        return ZVI_CLOCK_REC_NO_BASE;
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (!map)
        return ZVI_CLOCK_REC_NO_BASE;
    // The host address of the set, since the control register sits at offset 0; DCO 3 lies 72
    // bytes into the block. Subtracting the bus offset turns it into a bus address.
    const uintptr_t reg = block + DcoControl::at(dco);
    return static_cast<ZV_U32>(reg - ZVI_MemoryOffsetOfVirtualBus(map, kVbusRegisters));
}

ZV_status ZVI_HwTdiTsClockSet(ZV_U32 chip, ZV_U32 source)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const auto window = c.window(ZVI_SITE);
    if (!window)
        return window.status();
    const uintptr_t reg = ZVI_GlobalTsRegBaseGet(*window);
    // Clears the old source and the strobe, then inserts the new source; the other bits, among
    // them the engines' source selection, are kept from the read.
    const ZV_U32 value = GlobalTs::put(GlobalTs::read(reg), GlobalTs::tdi(0), GlobalTs::tdi_source(source & 7u));
    GlobalTs::write(reg, value);
    // The second write raises the strobe with the source already in place. For source 5, bits
    // 19-16 go from 0xA to 0xB.
    GlobalTs::write(reg, GlobalTs::put(value, GlobalTs::tdi_strobe(1)));
    return ZV_OK;
}

ZV_status ZVI_HwClockRecTdiDcoRegDispatch(ZV_U32 chip, ZV_U32 dco, ZV_clock_rec_tdi_dco_hw_reg *out)
{
    uintptr_t block = 0;
    if (ZV_status s = dco_block(ZVI_SITE, chip, dco, &block); ZV_ERROR_P(s))
        return s;
    // Tested after the id and the window, so those errors win over a null pointer.
    if (!out)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    out->control = DcoControl::read(block, dco);
    out->fraction = DcoFraction::read(block, dco);
    // Only the low 16 bits are returned here, and only the low 4 of the events, while control and
    // fraction are copied as whole words.
    out->clock_divider = DcoClockDivider::divider.read(block, dco);
    out->fifo_events = DcoEvents::events.read(block, dco);
    return ZV_OK;
}

ZV_status ZVI_HwClockRecTdiEventsDispatch(ZV_U32 chip, ZV_U32 dco, ZV_U32 *events)
{
    uintptr_t block = 0;
    if (ZV_status s = dco_block(ZVI_SITE, chip, dco, &block); ZV_ERROR_P(s))
        return s;
    if (!events)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    *events = DcoEvents::events.read(block, dco);
    return ZV_OK;
}

ZV_status ZVI_HwClockRecDcoClkSelectAdjust(ZV_U8 *out, ZV_U8 value)
{
    if (!out)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    *out = value;
    return ZV_OK;
}

ZV_status ZVI_HwClockRecSetClock(void) { return ZV_OK; }
ZV_status ZVI_HwClockRecDcoDirectMode(void) { return ZV_OK; }

void ZVI_HwClockRecTdiDcoRegDisplay(ZV_U32 level, const ZV_clock_rec_tdi_dco_hw_reg *regs)
{
    if (!regs)
        return;
    ZVI_StringDisplay(level, "TDI DCO HW REGISTERS", "");
    ZVI_UintDisplay(level + 1, "Control register", regs->control);
    // Decoded from the control word already captured, so the display reads no register; the extra
    // indent places these under it.
    ZVI_UintDisplay(level + 2, "Enable", DcoControl::enable.get(regs->control));
    ZVI_UintDisplay(level + 2, "DCO Clock Source", DcoControl::clock_select.get(regs->control));
    ZVI_UintDisplay(level + 2, "Integer Divisor", DcoControl::integer_divisor.get(regs->control));
    ZVI_UintDisplay(level + 1, "Fractional Divisor register", regs->fraction);
    ZVI_UintDisplay(level + 1, "Clock divider register", regs->clock_divider);
    ZVI_UintDisplay(level + 1, "FIFO evets register", regs->fifo_events);
}

void ZVI_HwClockRecTdiEventsDisplay(ZV_U32 level, const ZV_U32 *events, ZV_U32 directions)
{
    if (!events)
        return;
    // The two bits are independent: 3 prints RX then TX, 0 prints nothing. An event word of 0x8
    // shows only the RX underrun as 1.
    if (directions & 2u) {
        ZVI_StringDisplay(level, "RX TDI TIMESTAMP FIFO STATUS", "");
        ZVI_UintDisplay(level + 1, "RX TIMESTAMP Underrun event", DcoEvents::rx_underrun.get(*events));
        ZVI_UintDisplay(level + 1, "RX TIMESTAMP Overrun event", DcoEvents::rx_overrun.get(*events));
    }
    if (directions & 1u) {
        ZVI_StringDisplay(level, "TX TDI TIMESTAMP FIFO STATUS", "");
        ZVI_UintDisplay(level + 1, "TX TIMESTAMP Underrun event", DcoEvents::tx_underrun.get(*events));
        ZVI_UintDisplay(level + 1, "TX TIMESTAMP Overrun event", DcoEvents::tx_overrun.get(*events));
    }
}

} // extern "C"
