/*
 * The utilisation measurement (ZVU_UTIL, zvu_util.h).
 *
 * A utilisation monitor block holds a control word and two count/reference
 * pairs. A measurement writes the control word (two event codes with their
 * qualifiers), waits 100 microseconds and turns each pair into a percentage:
 * ((100 x count) / reference) >> 10, 0 for a reference of 0. The engines'
 * busy counters are read over a 100-microsecond window of the time counter.
 */
#define ZVI_SOURCE "../sources/zeltools/zelvane3/zvu_util_measure"
#include <cstring>

#include "core/zvi_status.h"
#include "zeltools/zelvane3/zvu_console.h"
#include "zeltools/zelvane3/zvu_mmap.h"
#include "zeltools/zelvane3/zvu_util.h"
#include "zv_errors.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace zvu::util_reg {

/* A utilisation monitor, at its block's base. */
struct MonitorControl : zvl::Reg<MonitorControl, 0x00, zvl::WO> { /* the control word */
    // Each field gives its lowest bit and its width. The seven widths, 10 + 4 + 4 + 3 + 4 + 4 + 3,
    // fill the 32-bit word exactly, so an event code has 4 bits and a qualifier 3.
    static constexpr Field fixed{0, 10};  /* always 1002 */
    static constexpr Field e2_again{10, 4};
    static constexpr Field e2{14, 4};
    static constexpr Field q2{18, 3};
    static constexpr Field e1_again{21, 4};
    static constexpr Field e1{25, 4};
    static constexpr Field q1{29, 3};
};
struct MonitorMode : zvl::Reg<MonitorMode, 0x04, zvl::RW> { /* cleared before a two-event measurement */
    static constexpr Field internal{31, 1};                   /* set before the internal blocks' measurements */
};
// The first pair belongs to event e1 and the second to e2, which is what the callers' output
// arguments rely on.
struct FirstCount : zvl::Reg<FirstCount, 0x08, zvl::RO> {};
struct FirstReference : zvl::Reg<FirstReference, 0x0C, zvl::RO> {};
struct SecondCount : zvl::Reg<SecondCount, 0x10, zvl::RO> {};
struct SecondReference : zvl::Reg<SecondReference, 0x14, zvl::RO> {};
inline constexpr uint32_t kFixed = 1002;

// Pins the field layout with a traced word: 3 << 29, 1 << 25, 1 << 21, 3 << 18, 13 << 14, 13 << 10
// and 1002 add up to 0x622F77EA. The same word is used as kPceWindow.
static_assert(MonitorControl::pack(MonitorControl::q1(3), MonitorControl::e1(1), MonitorControl::e1_again(1),
                                   MonitorControl::q2(3), MonitorControl::e2(13), MonitorControl::e2_again(13),
                                   MonitorControl::fixed(kFixed)) == 0x622F77EAu);

/* A controller's width block. */
struct WidthConfig : zvl::Reg<WidthConfig, 0x00, zvl::RO> {
    static constexpr Field lanes{1, 3}; /* 1: the wide bus */
};
struct WidthMode : zvl::Reg<WidthMode, 0x08, zvl::RO> {
    static constexpr Field wide{15, 1};
};

/* Monitor and width blocks in the register space. */
inline constexpr uint32_t kSiu4xMonitor = 0x10860;
inline constexpr uint32_t kZse1Monitor = 0x25040;
inline constexpr uint32_t kZse2Monitor = 0x25140;
inline constexpr uint32_t kInternalMonitor = 0x10660;
// Indexed by the controller number of the record, as kWidthBlock is, so the two tables must keep
// the same order. Each width block lies 0x100 below its monitor.
inline constexpr uint32_t kControllerMonitor[3] = {0x10300, 0x10500, 0x10B00}; /* siu1, siu2, siu4d */
inline constexpr uint32_t kWidthBlock[3] = {0x10200, 0x10400, 0x10A00};

/* Parser and classifier. */
struct PceStatControl : zvl::Reg<PceStatControl, 0x58E8, zvl::RW> {
    static constexpr Field counting{10, 2}; /* both counters on */
};
struct ParserCount : zvl::Reg<ParserCount, 0x58CC, zvl::RO> {};
struct ClassifierCount : zvl::Reg<ClassifierCount, 0x58D0, zvl::RO> {};
struct PceMonitorControl : zvl::Reg<PceMonitorControl, 0x5900, zvl::RW> {};
struct PcePeriod : zvl::Reg<PcePeriod, 0x590C, zvl::RO> {};
inline constexpr uint32_t kPceWindow = 0x622F77EA;

/* Engines: the busy counters of engine group g (engines 0, 1, 2). */
inline constexpr uint32_t kBusyCounter[3] = {0x6430, 0x6434, 0x6444};
// Distance between the counters of neighbouring groups: engine 1 of group 2 is at 0x6434 + 0x200 =
// 0x6634.
inline constexpr uint32_t kGroupStride = 0x100;
struct Prescaler : zvl::Reg<Prescaler, 0x1F80, zvl::RO> {};
struct TimeLow : zvl::Reg<TimeLow, 0x1F88, zvl::RO> {};

} // namespace zvu::util_reg

namespace zvu::util_measure {

using namespace zvu::util_reg;

constexpr ZV_U32 kWindowUs = 100;
// May differ from kWindowUs without changing the scale of the result, because measure_pce divides
// by the period register and not by this time.
constexpr ZV_U32 kPceWindowUs = 10;

ZV_U32 percentage(ZV_U32 count, ZV_U32 reference)
{
    if (reference == 0)
        return 0;
    // A count of 512000 against a reference of 1000 gives 51200, and the shift by 10 makes that
    // 50. The 64-bit constant matters: in 32 bits, 100 times the count would overflow from about
    // 43 million on.
    return static_cast<ZV_U32>((100ull * count / reference) >> 10);
}

// For divisors built in 64 bits; a quotient beyond 32 bits keeps only its low half.
ZV_U32 ratio(ZV_U64 numerator, ZV_U64 divisor) { return divisor == 0 ? 0 : static_cast<ZV_U32>(numerator / divisor); }

ZV_U32 control_word(ZV_U32 e1, ZV_U32 e1_again, ZV_U32 q1, ZV_U32 e2, ZV_U32 e2_again, ZV_U32 q2)
{
    using C = MonitorControl;
    return C::pack(C::q1(q1), C::e1(e1), C::e1_again(e1_again), C::q2(q2), C::e2(e2), C::e2_again(e2_again),
                   C::fixed(kFixed));
}

void read_pairs(uintptr_t monitor, ZV_U32 *second, ZV_U32 *first)
{
    // Both pairs are read before either result is stored, and also when the caller wants just one
    // of them; a null pointer only skips the storing.
    const ZV_U32 f = percentage(FirstCount::read(monitor), FirstReference::read(monitor));
    const ZV_U32 s = percentage(SecondCount::read(monitor), SecondReference::read(monitor));
    if (first)
        *first = f;
    if (second)
        *second = s;
}

bool reduced_type(ZV_U32 type) { return type == 8 || type == 16; }

// Fits a figure into the record's 8-bit arrays by wrapping and not by capping: 300 becomes 44.
ZV_U8 low8(ZV_U32 v) { return static_cast<ZV_U8>(v & 0xFF); }

/* One memory controller's bus and controller figures. */
void measure_controller(uintptr_t base, ZV_U32 c, ZVU_util_record *r)
{
    const uintptr_t m = base + kControllerMonitor[c];
    ZV_U32 bus_write = 0, bus_read = 0, half = 0, full = 0, write = 0, read = 0;
    // The monitor holds one control word, so the four measurements of a controller run one after
    // another, each with its own 100-microsecond window. The results come back second pair first:
    // event 3 fills bus_read and event 2 bus_write.
    ZVUI_Check2Events(2, 2, 0, 3, 3, 0, &bus_read, &bus_write, m);
    ZVUI_Check2Events(8, 8, 0, 10, 10, 0, &full, &half, m);
    const ZV_U32 empty = ZVUI_Check1Event(9, 9, m);
    ZVUI_Check2Events(1, 1, 3, 13, 13, 3, &read, &write, m);
    // Applies to the bus figures only: a measured 20 becomes 40 on a factor of 2 and 80 on a
    // factor of 4. The controller figures are stored as measured.
    const ZV_U32 factor = ZVUI_CheckLb(base + kWidthBlock[c]);
    ZV_U8 *bus = r->bus + 3 * c;
    bus[ZVU_UTIL_READ] = low8(bus_read * factor);
    bus[ZVU_UTIL_WRITE] = low8(bus_write * factor);
    // Adds the stored 8-bit values, so the total agrees with the read and write figures shown
    // under it.
    bus[ZVU_UTIL_TOTAL] = low8(bus[ZVU_UTIL_READ] + bus[ZVU_UTIL_WRITE]);
    ZV_U8 *ctl = r->controller + 6 * c;
    ctl[ZVU_UTIL_READ] = low8(read);
    ctl[ZVU_UTIL_WRITE] = low8(write);
    ctl[ZVU_UTIL_FULL] = low8(full);
    ctl[ZVU_UTIL_HALF] = low8(half);
    ctl[ZVU_UTIL_EMPTY] = low8(empty);
    ctl[ZVU_UTIL_TOTAL] = low8(ctl[ZVU_UTIL_READ] + ctl[ZVU_UTIL_WRITE]);
}

void measure_pce(uintptr_t base, ZVU_util_record *r)
{
    // Changes only the two counting bits and leaves the rest of the register alone. The counters
    // have to be on before the reads that open the window.
    PceStatControl::modify(base, PceStatControl::counting(3));
    (void)ParserCount::read(base); /* opens the window */
    (void)ClassifierCount::read(base);
    PceMonitorControl::write(base, kPceWindow);
    (void)ZVL_Wait(kPceWindowUs);
    const ZV_U32 parser = ParserCount::read(base);
    const ZV_U32 classifier = ClassifierCount::read(base);
    const ZV_U64 period = PcePeriod::read(base);
    // The period counts in units of 1024, the same scale as the shift in percentage: 5120 events
    // over a period of 10 give 512000 / 10240 = 50. A period of 0 gives 0.
    r->parser = ratio(100ull * parser, period * 1024);
    r->classifier = ratio(100ull * classifier, period * 1024);
}

} // namespace zvu::util_measure

extern "C" {

void ZVUI_Check2Events(ZV_U32 e1, ZV_U32 e1_again, ZV_U32 q1, ZV_U32 e2, ZV_U32 e2_again, ZV_U32 q2,
                       ZV_U32 *second, ZV_U32 *first, uintptr_t monitor)
{
    using namespace zvu::util_measure;
    // Takes away the internal bit that ZVU_InternalDetailedUtil leaves set, so the next all-bus
    // pass measures the internal monitor in its normal mode.
    MonitorMode::write(monitor, 0u);
    MonitorControl::write(monitor, control_word(e1, e1_again, q1, e2, e2_again, q2));
    (void)ZVL_Wait(kWindowUs);
    read_pairs(monitor, second, first);
}

ZV_U32 ZVUI_Check1Event(ZV_U32 e, ZV_U32 e_again, uintptr_t monitor)
{
    using namespace zvu::util_measure;
    ZV_U32 second = 0, first = 0;
    // The monitor always counts two events, so the one wanted fills both places and the first
    // result is dropped.
    ZVUI_Check2Events(e, e_again, 0, e, e_again, 0, &second, &first, monitor);
    return second;
}

void ZVUI_CheckInternal2Events(ZV_U32 e1, ZV_U32 e1_again, ZV_U32 e2, ZV_U32 e2_again, ZV_U32 *second,
                               ZV_U32 *first, uintptr_t monitor)
{
    using namespace zvu::util_measure;
    // The mode word is left alone on purpose: clearing it as ZVUI_Check2Events does would undo the
    // bit the caller has just set.
    MonitorControl::write(monitor, control_word(e1, e1_again, 0, e2, e2_again, 0));
    (void)ZVL_Wait(kWindowUs);
    read_pairs(monitor, second, first);
}

ZV_U32 ZVUI_CheckLb(uintptr_t width_block)
{
    using namespace zvu::util_measure;
    // A lanes value of 1 settles the factor by itself; the mode register is read only for other
    // values.
    if (WidthConfig::lanes.get(WidthConfig::read(width_block)) == 1)
        return 4;
    return WidthMode::wide.get(WidthMode::read(width_block)) ? 4 : 2;
}

void ZVU_AllBusUtil(ZV_U32 chip, ZVU_util_record *record)
{
    using namespace zvu::util_measure;
    const uintptr_t base = ZVUI_ZelvaneRegBaseGet(chip);
    if (!record || base == 0)
        return;
    // Clears the engine and internal-block figures too, so those operations have to follow this
    // one. Whatever is skipped below for the reduced types stays 0. A null record or an unmapped
    // chip returns before this and leaves the record as it was.
    std::memset(record, 0, sizeof *record);
    const bool lite = reduced_type(ZVUI_GetChipType());
    ZV_U32 second = 0, first = 0;
    ZVUI_Check2Events(13, 13, 0, 12, 12, 0, &second, &first, base + kSiu4xMonitor);
    // Both events count towards one figure, kept in 32 bits and not cut like the controllers'
    // totals.
    record->siu4x = first + second;
    record->zse1 = ZVUI_Check1Event(4, 4, base + kZse1Monitor);
    if (!lite)
        record->zse2 = ZVUI_Check1Event(4, 4, base + kZse2Monitor);
    record->internal = ZVUI_Check1Event(8, 8, base + kInternalMonitor);
    // With four windows per controller and four before this loop, a full pass takes 16 windows of
    // 100 microseconds, about 1.6 ms, plus the short parser and classifier window.
    for (ZV_U32 c = ZVU_UTIL_SIU1; c <= ZVU_UTIL_SIU4D; c++)
        if (!(lite && c == ZVU_UTIL_SIU2)) /* the reduced chip has no packet bus */
            measure_controller(base, c, record);
    measure_pce(base, record);
}

void ZVU_InternalDetailedUtil(ZV_U32 chip, ZVU_util_record *record)
{
    using namespace zvu::util_measure;
    const uintptr_t base = ZVUI_ZelvaneRegBaseGet(chip);
    if (!record || base == 0)
        return;
    const uintptr_t m = base + kInternalMonitor;
    // Set once for the three blocks and still set on return. The other bits of the mode word are
    // kept.
    MonitorMode::modify(m, MonitorMode::internal(1));
    // The write code comes first because the first pair's result goes to `write` in the call
    // below; swapping a row swaps the two figures.
    static constexpr ZV_U32 codes[3][2] = {{12, 10}, {15, 14}, {13, 9}}; /* ZMM3, ZMM5, FMU: write, read */
    for (ZV_U32 b = 0; b < 3; b++) {
        ZV_U32 read = 0, write = 0;
        ZVUI_CheckInternal2Events(codes[b][0], codes[b][0], codes[b][1], codes[b][1], &read, &write, m);
        ZV_U8 *f = record->internal_block + 3 * b;
        f[ZVU_UTIL_WRITE] = low8(write);
        f[ZVU_UTIL_READ] = low8(read);
        f[ZVU_UTIL_TOTAL] = low8(read + write);
    }
}

void ZVU_ZelCoreUtilGet(ZV_U32 chip, ZVU_util_record *record)
{
    using namespace zvu::util_measure;
    const uintptr_t base = ZVUI_ZelvaneRegBaseGet(chip);
    if (!record || base == 0)
        return;
    const ZV_U32 mask = ZVUI_ZelvaneGetZelcoresOption(chip);
    // Group 0 is read whatever the mask says, which is why the count below starts at 3.
    bool read_group[4] = {true, false, false, false};
    record->zelcore_count = 3;
    // Tests the three mask bits of a group at once: for group 2 the mask is 7 << 6, bits 6 to 8.
    // One engine present is enough to read the whole group.
    for (ZV_U32 g = 1; g < 4; g++)
        if (mask & (7u << (3 * g))) {
            read_group[g] = true;
            record->zelcore_count += 3;
        }
    // The added 1 turns a register value of 0 into a factor of 1, so the prescaler alone can never
    // make the window 0.
    const ZV_U64 prescaler = ZV_U64{Prescaler::read(base)} + 1;
    auto counter = [&](ZV_U32 g, ZV_U32 k) { return base + kBusyCounter[k] + kGroupStride * g; };
    for (ZV_U32 g = 0; g < 4; g++)
        if (read_group[g])
            for (ZV_U32 k = 0; k < 3; k++)
                (void)ZVL_RegRead32(counter(g, k)); /* opens the window */
    // Taken after the opening reads, as t1 is taken after the closing ones, so the time spent on
    // the reads shifts both ends of the window alike.
    const ZV_U32 t0 = TimeLow::read(base);
    (void)ZVL_Wait(kWindowUs);
    for (ZV_U32 g = 0; g < 4; g++)
        if (read_group[g])
            for (ZV_U32 k = 0; k < 3; k++)
                record->zelcore[3 * g + k] = ZVL_RegRead32(counter(g, k));
    const ZV_U32 t1 = TimeLow::read(base);
    if (t1 == t0)
        return; /* no time passed: the raw counts stand */
    // The difference is taken in 32 bits and so survives a wrap of the counter: from 0xFFFFFFF0 to
    // 0x10 is 32 ticks. With 100 ticks and a prescaler of 100 the window is 10000, and a busy
    // count of 2500 becomes 25 percent.
    const ZV_U64 window = ZV_U64{t1 - t0} * prescaler;
    for (ZV_U32 i = 0; i < ZVU_UTIL_ENGINES; i++)
        if (i == 0 || (mask & (1u << i)))
            record->zelcore[i] = ratio(ZV_U64{record->zelcore[i]} * 100, window);
}

ZV_status ZVU_UTIL(ZV_U32 chip, ZV_U32 reserved, ZV_U32 operation, ZVU_util_record *record)
{
    using namespace zvu::util_measure;
    (void)reserved;
    // Checked first, so an unknown operation is reported as such even when the record is null or
    // the chip is not mapped.
    if (operation != ZVU_UTIL_ZELCORES && operation != ZVU_UTIL_ALL_BUS && operation != ZVU_UTIL_INTERNAL)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
    if (!record)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    // The measuring functions return silently in this case; only the check here turns it into a
    // status.
    if (ZVUI_ZelvaneRegBaseGet(chip) == 0)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
    switch (operation) {
    case ZVU_UTIL_ZELCORES:
        ZVU_ZelCoreUtilGet(chip, record);
        break;
    case ZVU_UTIL_ALL_BUS:
        ZVU_AllBusUtil(chip, record);
        break;
    // Can only be ZVU_UTIL_INTERNAL, since other values were refused above. A new operation needs
    // its own case as well as a place in that first test.
    default:
        ZVU_InternalDetailedUtil(chip, record);
        break;
    }
    return ZV_OK;
}

} // extern "C"
