/*
 * The FMU's register writers: the only code that names the FMU registers
 * (zvi_hw_fmu_reg.h says how the windows work). Each writer touches
 * registers only, except the rate writer, which counts the timer's uses.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_fmu_reg"
#include "core/zvi_status.h"

#include <cstdio>

#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_device.h"
#include "hardware/zelvane3/zvi_hw_fmu_reg.h"
#include "zv_errors.h"
#include "zvl_platform.h"

using namespace zvi::fmu;

namespace zvi::fmu {

// The line is flushed before raise() runs, so the message is not left in stdout's buffer. The
// returned status is what ZVI_FMU_REQUIRE hands back; the getters that return a value drop it and
// answer 0.
ZV_status assert_failed(const Site &site)
{
    std::printf("Assert Failed: in  %s, %s:%d\n", site.function, site.file, static_cast<int>(site.line));
    std::fflush(stdout);
    return raise(site, ZV_ERR_ZDRV);
}

} // namespace zvi::fmu

namespace {

// With the delay below this bounds the put-disable wait: 5000 polls of 100 us, about half a second
// before the writer goes on regardless.
constexpr ZV_U32 kBusyPolls = 5000;
constexpr ZV_U32 kBusyDelayUs = 100;

/* Where a level keeps its min/max fields and divider-enable bitmaps. */
struct Level {
    uintptr_t window;
    Pair fields;
    Pair bitmaps;
    ZV_U32 shift;             /* group << shift | field */
    // Index 0 is the min field and 1 the max field, as side() answers.
    ZV_U32 rate[2], credit[2], limit[2];
    ZV_U32 enable[2];         /* min, max divider-enable bitmap bases */
};

// A level other than L1 or L2 is taken as L3, here and in group_in_range(), so both must fall
// through the same way. L2 packs its fields 8 addresses apart (shift 3), the other two 16 apart
// (shift 4).
Level level_of(const ZVI_fmu_state &s, ZV_U32 level)
{
    if (level == ZVI_FMU_L1)
        return {s.l1_window, kL1Fields, kL1Bitmaps, 4, {kL1MinRate, kL1MaxRate}, {kL1MinCredit, kL1MaxCredit},
                {kL1MinLimit, kL1MaxLimit}, {kL1MinEnable, kL1MaxEnable}};
    if (level == ZVI_FMU_L2)
        return {s.l2_window, kL2Fields, kL2Bitmaps, 3, {kL2MinRate, kL2MaxRate}, {kL2MinCredit, kL2MaxCredit},
                {kL2MinLimit, kL2MaxLimit}, {kL2MinEnable, kL2MaxEnable}};
    return {s.l3_window, kL3Fields, kL3Bitmaps, 4, {kL3MinRate, kL3MaxRate}, {kL3MinCredit, kL3MaxCredit},
            {kL3MinLimit, kL3MaxLimit}, {kL3MinEnable, kL3MaxEnable}};
}

/* The group count of a level and its limit. */
bool group_in_range(const ZVI_fmu_state &s, ZV_U32 level, ZV_U32 group)
{
    // A count above the level's limit refuses each group, not just the high ones, so a corrupt
    // count cannot steer a register address. A count of 0 refuses all groups too.
    if (level == ZVI_FMU_L1)
        return s.l1_count <= ZVI_FMU_L1_GROUPS && group < s.l1_count;
    if (level == ZVI_FMU_L2)
        return s.l2_count <= ZVI_FMU_L2_GROUPS && group < s.l2_count;
    return s.l3_count <= ZVI_FMU_L3_GROUPS && group < s.l3_count;
}

constexpr ZV_U32 side(ZV_U32 slot) { return slot >= ZVI_FMU_SLOT_MAX ? 1 : 0; }

// Null when the chip has no context, no hardware device or no FMU state; callers test for it
// before touching registers.
ZVI_fmu_state *state_of(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    ZVI_hw_device *hw = c ? c.hw_device() : nullptr;
    return hw ? hw->fmu : nullptr;
}

} // namespace

extern "C" {

// Writes the rate word, then the divider-enable bit, and counts the timer last, so a refused call
// leaves both the registers and the count alone. A missing divider or timer writes a zero word and
// clears the bit; a weight goes in unpacked, also with the bit clear.
ZV_status ZVI_HwFmuGroupRateSet(ZVI_fmu_state *state, ZV_U32 group, ZV_U32 level, ZV_U32 slot, ZV_U32 timer,
                                ZV_U32 divider)
{
    if (!group_in_range(*state, level, group))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const bool active = divider != ZVI_FMU_NO_DIVIDER && timer != ZVI_FMU_NO_TIMER && slot != ZVI_FMU_SLOT_WEIGHT;
    // The range check applies just to an active rate, because ZVI_FMU_NO_TIMER is a legal argument
    // that means no timer.
    if (active && timer >= ZVI_FMU_TIMERS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const Level l = level_of(*state, level);
    ZV_U32 value = 0;
    if (slot == ZVI_FMU_SLOT_WEIGHT)
        value = divider;
    else if (active)
        value = RateWord::pack(RateWord::timer(timer), RateWord::load(divider), RateWord::divider(divider));
    // L1 group 5, max rate: 5 << 4 | 6 = 0x56. The address register is shared by all users of the
    // pair, so no other access to it may come between the seek and the put.
    l.fields.seek(l.window, group << l.shift | l.rate[side(slot)]);
    l.fields.put(l.window, value);
    // Group 37 is bit 5 (37 & 15) of bitmap word 2 (37 >> 4); for the L1 max side the address is
    // 0x40 | 2 = 0x42. The word also holds 15 other groups, hence the masked modify.
    const ZV_U32 bit = 1u << (group & 15);
    l.bitmaps.modify(l.window, l.enable[side(slot)] | group >> 4, bit, active ? bit : 0);
    if (active)
        return ZVI_FmuTimerUpdate(state, timer, 1);
    return ZV_OK;
}

// The credit has a word to itself and is overwritten whole. The limit word is shared with the
// credit limit and, on L2, the L1 link, so just bits 9-12 are replaced there. A byte_shape other
// than 1 means cells.
ZV_status ZVI_HwFmuGroupCreditSet(ZVI_fmu_state *state, ZV_U32 group, ZV_U32 level, ZV_U32 slot, ZV_U16 credit,
                                  ZV_U8 byte_shape, ZV_U8 default_index)
{
    if (!group_in_range(*state, level, group))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const Level l = level_of(*state, level);
    const ZV_U32 s = side(slot);
    l.fields.seek(l.window, group << l.shift | l.credit[s]);
    l.fields.put(l.window, CreditWord::pack(CreditWord::credit(credit)));
    const ZV_U32 mask = LimitWord::byte_shape.mask() | LimitWord::default_index.mask();
    l.fields.modify(l.window, group << l.shift | l.limit[s], mask,
                    LimitWord::pack(LimitWord::byte_shape(byte_shape == 1), LimitWord::default_index(default_index)));
    return ZV_OK;
}

// Rounds up, so a nonzero amount never becomes 0 units. 5000 gives (5000 + 2047) / 2048 = 3 units
// by bytes and (5000 + 423) / 424 = 12 by cells.
ZV_U32 ZVI_HwFmuCreditLimitUnits(ZV_U32 amount, ZV_U8 byte_shape)
{
    const ZV_U64 unit = byte_shape == 1 ? 2048 : 424;
    // The sum is done in 64 bits, since an amount near the 32-bit maximum would wrap when the
    // rounding term is added.
    const ZV_U64 units = (static_cast<ZV_U64>(amount) + unit - 1) / unit;
    // 511 is the largest value the 9-bit limit field holds; by bytes that is reached at 510 * 2048
    // + 1 = 1044481.
    return units > 511 ? 511 : static_cast<ZV_U32>(units);
}

// Replaces bits 0-8 alone, keeping the shaping bits that ZVI_HwFmuGroupCreditSet wrote. byte_shape
// selects the unit here and is not stored, so it has to agree with the value given to that call.
ZV_status ZVI_HwFmuGroupCreditLimitSet(ZVI_fmu_state *state, ZV_U32 group, ZV_U32 level, ZV_U32 slot,
                                       ZV_U32 amount, ZV_U8 byte_shape)
{
    if (!group_in_range(*state, level, group))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const Level l = level_of(*state, level);
    l.fields.modify(l.window, group << l.shift | l.limit[side(slot)], LimitWord::limit.mask(),
                    LimitWord::pack(LimitWord::limit(ZVI_HwFmuCreditLimitUnits(amount, byte_shape))));
    return ZV_OK;
}

// Field 0 also holds the last L2 group selected for min and max; the mask leaves those bits as
// read.
ZV_status ZVI_HwFmuL1GRSet(ZVI_fmu_state *state, ZV_U32 l1, ZV_U8 private_shaping, ZV_U32 mode)
{
    if (!group_in_range(*state, ZVI_FMU_L1, l1))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 mask = L1Mode::private_shaping.mask() | L1Mode::select.mask();
    kL1Fields.modify(state->l1_window, l1 << 4, mask,
                     L1Mode::pack(L1Mode::private_shaping(private_shaping ? 1 : 0), L1Mode::select(mode)));
    return ZV_OK;
}

ZV_status ZVI_HwFmuL2GRSet(ZVI_fmu_state *state, ZV_U32 l2, ZV_U8 private_shaping, ZV_U8 l1_enable, ZV_U16 l1,
                           ZV_U32 mode, ZV_U8 mark_empty)
{
    // Checking the group's last FIFO covers all of them: group 5 owns FIFOs 40-47, so 47 must be
    // in range. It is required even when mark_empty is 0.
    if (!group_in_range(*state, ZVI_FMU_L2, l2) ||
        !group_in_range(*state, ZVI_FMU_L3, l2 * ZVI_FMU_FIFOS_PER_L2 + ZVI_FMU_FIFOS_PER_L2 - 1))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const uintptr_t w = state->l2_window;
    const ZV_U32 mode_mask = L2Mode::private_shaping.mask() | L2Mode::l1_enable.mask() | L2Mode::l1_link.mask() |
                             L2Mode::select.mask();
    kL2Fields.modify(w, l2 << 3, mode_mask,
                     L2Mode::pack(L2Mode::private_shaping(private_shaping ? 1 : 0),
                                  L2Mode::l1_enable(l1_enable ? 1 : 0), L2Mode::l1_link(l1), L2Mode::select(mode)));
    const ZV_U32 link_mask = LimitWord::l1_link.mask() | LimitWord::l1_enable.mask();
    const ZV_U32 link = LimitWord::pack(LimitWord::l1_link(l1), LimitWord::l1_enable(l1_enable ? 1 : 0));
    // The parent link lives in three words, the mode word and both limit words, and they have to
    // agree. The masks keep the credit limit and shaping bits of the limit words.
    kL2Fields.modify(w, l2 << 3 | kL2MinLimit, link_mask, link);
    kL2Fields.modify(w, l2 << 3 | kL2MaxLimit, link_mask, link);
    if (mark_empty) {
        /* The eight FIFOs are one byte of a 16-bit bitmap word: the low byte
           for an even group, the second for an odd one. */
        const ZV_U32 l3 = l2 * ZVI_FMU_FIFOS_PER_L2;
        // Group 5 starts at FIFO 40, which is word 2, bits 8-15, so lane 2 is written. The
        // byte-wide store leaves the neighbouring group's eight bits alone.
        kL3Bitmaps.modify_byte(state->l3_window, kL3Empty | l3 >> 4, (l2 & 1) ? 2 : 3, 0xFF, 0xFF);
    }
    return ZV_OK;
}

// Resets the FIFO's byte count and its base range, then links it to its L1 group. The link has its
// own min and max fields here, with a different bit layout from the L2 limit words. The
// put-disable bit is not in the mask and keeps its value.
ZV_status ZVI_HwFmuL3GRSet(ZVI_fmu_state *state, ZV_U32 l3, ZV_U8 l1_enable, ZV_U16 l1)
{
    if (!group_in_range(*state, ZVI_FMU_L3, l3))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const uintptr_t w = state->l3_window;
    kL3Fields.seek(w, l3 << 4 | kL3ByteCount);
    kL3Fields.put(w, 0);
    kL3Fields.modify(w, l3 << 4 | kL3ControlField, L3Control::base_start.mask() | L3Control::base_end.mask(), 0);
    const ZV_U32 mask = L3Link::l1_link.mask() | L3Link::l1_enable.mask();
    const ZV_U32 link = L3Link::pack(L3Link::l1_link(l1), L3Link::l1_enable(l1_enable ? 1 : 0));
    kL3Fields.modify(w, l3 << 4 | kL3MinLink, mask, link);
    kL3Fields.modify(w, l3 << 4 | kL3MaxLink, mask, link);
    return ZV_OK;
}

ZV_status ZVI_HwFmuL3GRPutDisableSet(ZVI_fmu_state *state, ZV_U32 l3, ZV_U32 disable)
{
    if (!group_in_range(*state, ZVI_FMU_L3, l3))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const uintptr_t w = state->l3_window;
    const ZV_U32 address = l3 << 4 | kL3ControlField;
    const ZV_U32 busy = L3Control::busy_get.mask() | L3Control::busy_put.mask();
    bool idle = false;
    for (ZV_U32 poll = 0; poll < kBusyPolls && !idle; poll++) {
        // The address is written again for each poll because reading the data register moves it on
        // to the next field.
        kL3Fields.seek(w, address);
        idle = (kL3Fields.next(w) & busy) == 0;
        if (!idle)
            ZVL_Delay(kBusyDelayUs);
    }
    /* Bits 15-8 of the control field, written as one byte, whether or not
       the FIFO went idle, and the end of the wait is not reported: a channel
       enable or disable has changed the FIFO by now and must not fail after
       its change is made. */
    kL3Fields.modify_byte(w, address, 2, 0x01, disable ? 0x01 : 0x00);
    return ZV_OK;
}

// The arguments and alpha2 are settled before the first register write, so a failure leaves the
// FIFO's drop mode as it was.
ZV_status ZVI_HwFmuDropModeSet(ZVI_fmu_state *state, ZV_U16 l3, ZV_U32 wred_on, ZV_U32 max_size, ZV_U32 alpha1)
{
    ZVI_FMU_REQUIRE(state->l3_count <= ZVI_FMU_L3_GROUPS && l3 < state->l3_count);
    ZVI_FMU_REQUIRE(!wred_on || alpha1 < 16);
    ZVI_FMU_REQUIRE(wred_on || max_size < 0x8000000u);
    const uintptr_t w = state->l3_window;
    ZV_U32 field = 0;
    if (wred_on) {
        const ZV_U32 alpha2 = ZVI_FmuWredAlpha2Calc(alpha1);
        if (alpha2 == 0)
            return ZV_STATUS_OF(ZV_ERR_ZDRV); /* raised by the calculation */
        field = L3Alpha::pack(L3Alpha::alpha2(alpha2), L3Alpha::alpha1(alpha1));
    }
    // FIFO 20 is bit 4 of word 0x401, and its field is 0x145 (alphas) or 0x144 (maximum size).
    // Just the field of the chosen mode is written; the other keeps its old contents.
    const ZV_U32 bit = 1u << (l3 & 15);
    kL3Bitmaps.modify(w, kL3Wred | l3 >> 4, bit, wred_on ? bit : 0);
    kL3Fields.seek(w, static_cast<ZV_U32>(l3) << 4 | (wred_on ? kL3AlphaField : kL3MaxSize));
    kL3Fields.put(w, wred_on ? field : max_size);
    return ZV_OK;
}

ZV_status ZVI_HwFmuL1GCRSet(ZVI_fmu_state *state, ZV_U32 l1, ZV_U32 l2, ZV_U32 connect)
{
    ZVI_FMU_REQUIRE(state->l1_count <= ZVI_FMU_L1_GROUPS && state->l2_count <= ZVI_FMU_L2_GROUPS);
    ZVI_FMU_REQUIRE(l1 < state->l1_count && l2 < state->l2_count);
    // This map holds 32 groups per word, not 16 as the other bitmaps do. L1 group 2 with L2 group
    // 70 is address 2 << 6 | 2 = 0x82, bit 6.
    const ZV_U32 bit = 1u << (l2 & 31);
    kChildMap.modify(state->l2_window, l1 << 6 | l2 >> 5, bit, connect ? bit : 0);
    return ZV_OK;
}

// Copies the mask's row from state->mask_map to the chip, so the row must be changed in memory
// first. One seek is enough, as each put moves the address on.
ZV_status ZVI_HwFmuFML1MXSet(ZVI_fmu_state *state, ZV_U8 mask)
{
    ZVI_FMU_REQUIRE(state->mask_count <= ZVI_FMU_MASKS && mask < state->mask_count);
    ZVI_FMU_REQUIRE(state->l1_count <= ZVI_FMU_L1_GROUPS);
    const uintptr_t w = state->l1_window;
    kMaskMap.seek(w, static_cast<ZV_U32>(mask) << 4);
    // Rounded up so that a partly used last word is sent too: 100 groups take (100 + 31) / 32 = 4
    // words.
    for (ZV_U32 word = 0; word < (state->l1_count + 31u) / 32u; word++)
        kMaskMap.put(w, state->mask_map[mask][word]);
    return ZV_OK;
}

ZV_status ZVI_HwFmuFML1MSet(ZVI_fmu_state *state, ZV_U8 mask, ZV_U32 mode)
{
    ZVI_FMU_REQUIRE(mask < ZVI_FMU_MASKS);
    MaskSelect::modify(state->l1_window, MaskSelect::mode[mask](mode));
    return ZV_OK;
}

// An out-of-range timer is ignored silently, as there is no status to return. Timer 62 is bit 30
// of word 1; the word is shared with other timers, so it is read and written back with one bit
// changed.
void ZVI_HwFmuFMTEEnable(ZVI_fmu_state *state, ZV_U32 timer, ZV_U32 enable)
{
    if (timer >= ZVI_FMU_TIMERS)
        return;
    const ZV_U32 word = timer >> 5, bit = 1u << (timer & 31);
    const ZV_U32 old = TimerEnable::read(state->globals, word);
    TimerEnable::write(state->globals, word, enable ? (old | bit) : (old & ~bit));
}

ZV_status ZVI_HwFmuFMBXAndFMOXSet(ZVI_fmu_state *state, ZV_U8 base, ZV_U32 address, ZV_U32 offset)
{
    // The address is in 8-byte units, so a value below 0x20000000 stands for a byte address below
    // 4 GiB.
    ZVI_FMU_REQUIRE(base < ZVI_FMU_BASES && address < 0x20000000u);
    BaseAddress::write(state->globals, base, address);
    BaseOffset::write(state->globals, base, offset);
    return ZV_OK;
}

// A bad index asserts and answers 0, which is also what a base holds after ZVI_HwFmuBasesInit.
ZV_U32 ZVI_HwFmuFMBXBaseGet(ZVI_fmu_state *state, ZV_U8 base)
{
    if (base >= ZVI_FMU_BASES) {
        (void)assert_failed(ZVI_SITE);
        return 0;
    }
    return BaseAddress::read(state->globals, base);
}

ZV_U32 ZVI_HwFmuFMOXBaseGet(ZVI_fmu_state *state, ZV_U8 base)
{
    if (base >= ZVI_FMU_BASES) {
        (void)assert_failed(ZVI_SITE);
        return 0;
    }
    return BaseOffset::read(state->globals, base);
}

ZV_status ZVI_HwFmuBaseBusSet(ZV_U32 chip, ZV_U8 base, ZV_U32 bus)
{
    ZVI_fmu_state *state = state_of(chip);
    if (!state || base >= ZVI_FMU_BASES || bus >= 5)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Each base has a 3-bit field: base 2 on bus 3 sets bits 6-8 to 3, which is 0xC0. The other
    // bases and the WRED settings in this register are kept.
    GeneralMode::modify(state->globals, GeneralMode::base_bus[base](bus));
    return ZV_OK;
}

// The lowest matching base wins. No match is still ZV_OK, with *index set to ZVI_FMU_BASES, so
// callers must test the index as well as the status. On an error *index is not written.
ZV_status ZVI_HwFmuBaseFind(ZV_U32 *index, ZV_U32 chip, ZV_U32 bus)
{
    ZVI_fmu_state *state = state_of(chip);
    if (!state || bus >= 4)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 mode = GeneralMode::read(state->globals);
    for (ZV_U32 b = 0; b < ZVI_FMU_BASES; b++) {
        if (GeneralMode::base_bus[b].get(mode) != bus)
            continue;
        /* Every base selects bus 0 until it is set: a bus-0 base counts only once it has an offset. */
        if (bus != 0 || BaseOffset::read(state->globals, b) != 0) {
            *index = b;
            return ZV_OK;
        }
    }
    *index = ZVI_FMU_BASES;
    return ZV_OK;
}

void ZVI_HwFmuSetStopZelcoresOnWrongAddress(ZVI_fmu_state *state, ZV_U32 on)
{
    GeneralMode::modify(state->globals, GeneralMode::stop_on_wrong_address(on ? 1 : 0));
}

void ZVI_HwFmuSetGlobalWredParameters(ZVI_fmu_state *state, ZV_U32 shift, ZV_U32 aux, ZV_U32 wred_mode)
{
    GeneralMode::modify(state->globals, GeneralMode::wred_shift(shift), GeneralMode::wred_aux(aux),
                        GeneralMode::wred_mode(wred_mode));
}

// Clearing the mode register also drops the stop-on-wrong-address bit and the WRED parameters, so
// this has to run before their setters. Zero offsets keep ZVI_HwFmuBaseFind from reporting unset
// bases as bus 0.
void ZVI_HwFmuBasesInit(ZVI_fmu_state *state)
{
    for (ZV_U32 b = 0; b < ZVI_FMU_BASES; b++) {
        BaseAddress::write(state->globals, b, 0);
        BaseOffset::write(state->globals, b, 0);
    }
    GeneralMode::write(state->globals, 0);
}

// Loads the same default tables into all three levels. A byte default is packed as an increment
// with a zero decrement, while a cell default is written as the whole word.
void ZVI_HwFmuLxBsdCsdInit(ZVI_fmu_state *state)
{
    for (ZV_U32 i = 0; i < ZVI_FMU_DEFAULTS; i++) {
        const ZV_U32 bsd = L1ByteDefault::pack(L1ByteDefault::increment(state->bsd[i]));
        L1ByteDefault::write(state->globals, i, bsd);
        L2ByteDefault::write(state->globals, i, bsd);
        L3ByteDefault::write(state->globals, i, bsd);
        L1CellDefault::write(state->globals, i, state->csd[i]);
        L2CellDefault::write(state->globals, i, state->csd[i]);
        L3CellDefault::write(state->globals, i, state->csd[i]);
    }
}

ZV_status ZVI_HwFmuL1RInit(ZVI_fmu_state *state)
{
    ZVI_FMU_REQUIRE(state->l1_count <= ZVI_FMU_L1_GROUPS);
    for (ZV_U32 g = 0; g < state->l1_count; g++) {
        // Each group needs its own seek: it spans 16 addresses but has 9 fields, so the automatic
        // step would run on into the gap instead of the next group.
        kL1Fields.seek(state->l1_window, g << 4);
        for (ZV_U32 f = 0; f < kL1Fields_n; f++)
            kL1Fields.put(state->l1_window, 0);
    }
    return ZV_OK;
}

void ZVI_HwFmuL2RInit(ZVI_fmu_state *state)
{
    for (ZV_U32 g = 0; g < state->l2_count; g++) {
        kL2Fields.seek(state->l2_window, g << 3);
        for (ZV_U32 f = 0; f < kL2Fields_n; f++)
            kL2Fields.put(state->l2_window, 0);
    }
}

ZV_status ZVI_HwFmuL3RInit(ZVI_fmu_state *state)
{
    ZVI_FMU_REQUIRE(state->l3_count <= ZVI_FMU_L3_GROUPS);
    for (ZV_U32 g = 0; g < state->l3_count; g++) {
        kL3Fields.seek(state->l3_window, g << 4);
        for (ZV_U32 f = 0; f < kL3Fields_n; f++)
            kL3Fields.put(state->l3_window, 0);
    }
    return ZV_OK;
}

namespace {
// Overwrites whole words without reading them, after a single seek. The width of a word is the
// caller's concern: words covers 16 groups each for the bitmaps and 32 for the child map.
void bitmap_fill(uintptr_t window, const Pair &p, ZV_U32 base, ZV_U32 words, ZV_U32 value)
{
    p.seek(window, base);
    for (ZV_U32 i = 0; i < words; i++)
        p.put(window, value);
}
} // namespace

// Groups start out empty with both dividers off; ZVI_HwFmuGroupRateSet later turns on the enable
// bits one by one.
ZV_status ZVI_HwFmuL1GEInit(ZVI_fmu_state *state)
{
    ZVI_FMU_REQUIRE(state->l1_count <= ZVI_FMU_L1_GROUPS);
    const ZV_U32 words = state->l1_count / 16u;
    bitmap_fill(state->l1_window, kL1Bitmaps, kL1Empty, words, 0xFFFFFFFFu);
    bitmap_fill(state->l1_window, kL1Bitmaps, kL1MinEnable, words, 0);
    bitmap_fill(state->l1_window, kL1Bitmaps, kL1MaxEnable, words, 0);
    return ZV_OK;
}

void ZVI_HwFmuL2GEInit(ZVI_fmu_state *state)
{
    const ZV_U32 words = state->l2_count / 16u;
    bitmap_fill(state->l2_window, kL2Bitmaps, kL2MinEnable, words, 0);
    bitmap_fill(state->l2_window, kL2Bitmaps, kL2MaxEnable, words, 0);
}

ZV_status ZVI_HwFmuL3GEInit(ZVI_fmu_state *state)
{
    // The lower bound of 16 guarantees at least one bitmap word to fill.
    ZVI_FMU_REQUIRE(state->l3_count <= ZVI_FMU_L3_GROUPS && state->l3_count >= 16);
    const ZV_U32 words = state->l3_count / 16u;
    bitmap_fill(state->l3_window, kL3Bitmaps, kL3Empty, words, 0xFFFFFFFFu);
    // A clear bit selects the maximum-size drop mode, as in ZVI_HwFmuDropModeSet.
    bitmap_fill(state->l3_window, kL3Bitmaps, kL3Wred, words, 0);
    bitmap_fill(state->l3_window, kL3Bitmaps, kL3MaxEnable, words, 0);
    bitmap_fill(state->l3_window, kL3Bitmaps, kL3MinEnable, words, 0);
    return ZV_OK;
}

ZV_status ZVI_HwFmuL1GCRInit(ZVI_fmu_state *state)
{
    ZVI_FMU_REQUIRE(state->l1_count <= ZVI_FMU_L1_GROUPS && state->l2_count <= ZVI_FMU_L2_GROUPS);
    // Each L1 group's row starts 64 words after the previous one, so the rows are filled
    // separately.
    for (ZV_U32 g = 0; g < state->l1_count; g++)
        bitmap_fill(state->l2_window, kChildMap, g << 6, state->l2_count / 32u, 0);
    return ZV_OK;
}

// Answers 1 for an empty group. A 0 means not empty, or an index that was refused with an assert.
ZV_U32 ZVI_HwFmuL1GEGroupGet(ZVI_fmu_state *state, ZV_U32 l1)
{
    if (state->l1_count > ZVI_FMU_L1_GROUPS || l1 >= state->l1_count) {
        (void)assert_failed(ZVI_SITE);
        return 0;
    }
    kL1Bitmaps.seek(state->l1_window, kL1Empty | l1 >> 4);
    return (kL1Bitmaps.next(state->l1_window) >> (l1 & 15)) & 1u;
}

} // extern "C"
