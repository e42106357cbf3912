/*
 * The FMU register block (register base + 0xA000) and its writers.
 *
 *   0x000, 0x040, 0x080  free-buffer-pool windows
 *   0x0C0  L1 window     0x100  L2 window     0x140  L3 window
 *   0x180  global registers
 *
 * A window holds address/data pairs: the driver writes a field address, then
 * reads or writes the data register; every data access moves the address on
 * by one, so consecutive fields or bitmap words follow one address write. A
 * read-modify-write of one word is: write the address, read the address
 * back, read the data, write the address read back, read the address, write
 * the data (Pair::modify). Bitmaps hold 16 bits per word.
 *
 * Invariants:
 *  1. Only the writers below name these registers; group code calls them.
 *  2. A writer refuses an index at or above its level's count (or a count
 *     above the level's limit) with ZV_ERR_ZDRV before it writes anything.
 *  3. A rate word carries the same private divider in both of its bytes.
 */
#ifndef ZVI_HW_FMU_REG_H
#define ZVI_HW_FMU_REG_H

#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_FMU_BLOCK 0xA000u
#define ZVI_FMU_L1_WINDOW 0x0C0u
#define ZVI_FMU_L2_WINDOW 0x100u
#define ZVI_FMU_L3_WINDOW 0x140u
#define ZVI_FMU_GLOBALS 0x180u

ZV_status ZVI_HwFmuGroupRateSet(ZVI_fmu_state *state, ZV_U32 group, ZV_U32 level, ZV_U32 slot, ZV_U32 timer,
                                ZV_U32 divider);
ZV_status ZVI_HwFmuGroupCreditSet(ZVI_fmu_state *state, ZV_U32 group, ZV_U32 level, ZV_U32 slot, ZV_U16 credit,
                                  ZV_U8 byte_shape, ZV_U8 default_index);
ZV_status ZVI_HwFmuGroupCreditLimitSet(ZVI_fmu_state *state, ZV_U32 group, ZV_U32 level, ZV_U32 slot,
                                       ZV_U32 amount, ZV_U8 byte_shape);
/* The limit in units that an amount of bits gives (1-511, 0 for 0). */
ZV_U32 ZVI_HwFmuCreditLimitUnits(ZV_U32 amount, ZV_U8 byte_shape);
ZV_status ZVI_HwFmuL1GRSet(ZVI_fmu_state *state, ZV_U32 l1, ZV_U8 private_shaping, ZV_U32 mode);
ZV_status ZVI_HwFmuL2GRSet(ZVI_fmu_state *state, ZV_U32 l2, ZV_U8 private_shaping, ZV_U8 l1_enable, ZV_U16 l1,
                           ZV_U32 mode, ZV_U8 mark_empty);
ZV_status ZVI_HwFmuL3GRSet(ZVI_fmu_state *state, ZV_U32 l3, ZV_U8 l1_enable, ZV_U16 l1);
/* Waits (at most 5,000 polls of 100 us) for the FIFO's get and put to be
   idle, then sets or clears its put-disable bit.
   @return ZV_ERR_ZDRV raised for a FIFO still busy (the bit written anyway) */
ZV_status ZVI_HwFmuL3GRPutDisableSet(ZVI_fmu_state *state, ZV_U32 l3, ZV_U32 disable);
ZV_status ZVI_HwFmuDropModeSet(ZVI_fmu_state *state, ZV_U16 l3, ZV_U32 wred_on, ZV_U32 max_size, ZV_U32 alpha1);
ZV_status ZVI_HwFmuL1GCRSet(ZVI_fmu_state *state, ZV_U32 l1, ZV_U32 l2, ZV_U32 connect);
ZV_status ZVI_HwFmuFML1MXSet(ZVI_fmu_state *state, ZV_U8 mask);
ZV_status ZVI_HwFmuFML1MSet(ZVI_fmu_state *state, ZV_U8 mask, ZV_U32 mode);
void ZVI_HwFmuFMTEEnable(ZVI_fmu_state *state, ZV_U32 timer, ZV_U32 enable);
ZV_status ZVI_HwFmuFMBXAndFMOXSet(ZVI_fmu_state *state, ZV_U8 base, ZV_U32 address, ZV_U32 offset);
ZV_U32 ZVI_HwFmuFMBXBaseGet(ZVI_fmu_state *state, ZV_U8 base);
ZV_U32 ZVI_HwFmuFMOXBaseGet(ZVI_fmu_state *state, ZV_U8 base);
ZV_status ZVI_HwFmuBaseBusSet(ZV_U32 chip, ZV_U8 base, ZV_U32 bus);
ZV_status ZVI_HwFmuBaseFind(ZV_U32 *index, ZV_U32 chip, ZV_U32 bus);
void ZVI_HwFmuSetStopZelcoresOnWrongAddress(ZVI_fmu_state *state, ZV_U32 on);
void ZVI_HwFmuSetGlobalWredParameters(ZVI_fmu_state *state, ZV_U32 shift, ZV_U32 aux, ZV_U32 wred_mode);
void ZVI_HwFmuBasesInit(ZVI_fmu_state *state);
void ZVI_HwFmuLxBsdCsdInit(ZVI_fmu_state *state);
ZV_status ZVI_HwFmuL1RInit(ZVI_fmu_state *state);
void ZVI_HwFmuL2RInit(ZVI_fmu_state *state);
ZV_status ZVI_HwFmuL3RInit(ZVI_fmu_state *state);
ZV_status ZVI_HwFmuL1GEInit(ZVI_fmu_state *state);
void ZVI_HwFmuL2GEInit(ZVI_fmu_state *state);
ZV_status ZVI_HwFmuL3GEInit(ZVI_fmu_state *state);
ZV_status ZVI_HwFmuL1GCRInit(ZVI_fmu_state *state);
ZV_U32 ZVI_HwFmuL1GEGroupGet(ZVI_fmu_state *state, ZV_U32 l1);

#ifdef __cplusplus
}

#include "core/zvi_result.h"
#include "zvl_access.h"

namespace zvi::fmu {

/* ---- the windows' pairs (offsets within their window) ------------------------------- */

/* An address/data pair of a window. */
struct Pair {
    ZV_U32 addr;
    ZV_U32 data;

    void seek(uintptr_t window, ZV_U32 address) const { ZVL_RegWrite32(window + addr, address); }
    ZV_U32 next(uintptr_t window) const { return ZVL_RegRead32(window + data); }
    void put(uintptr_t window, ZV_U32 value) const { ZVL_RegWrite32(window + data, value); }
    /* One word at `address`: bits of mask take those of value (the chip's
       read-modify-write sequence); answers the word written. */
    ZV_U32 modify(uintptr_t window, ZV_U32 address, ZV_U32 mask, ZV_U32 value) const
    {
        seek(window, address);
        const ZV_U32 back = ZVL_RegRead32(window + addr);
        const ZV_U32 old = next(window);
        ZVL_RegWrite32(window + addr, back);
        (void)ZVL_RegRead32(window + addr);
        const ZV_U32 word = (old & ~mask) | (value & mask);
        put(window, word);
        return word;
    }
    /* The same for one byte lane of the word (lane 0 = bits 31-24, 3 = bits 7-0). */
    ZV_U8 modify_byte(uintptr_t window, ZV_U32 address, ZV_U32 lane, ZV_U8 mask, ZV_U8 value) const
    {
        seek(window, address);
        const ZV_U32 back = ZVL_RegRead32(window + addr);
        const ZV_U32 old = next(window);
        ZVL_RegWrite32(window + addr, back);
        (void)ZVL_RegRead32(window + addr);
        const ZV_U8 byte = static_cast<ZV_U8>(((old >> (8 * (3 - lane))) & ~mask) | (value & mask));
        ZVL_RegWrite8(window + data + lane, byte);
        return byte;
    }
};

/* L1 window. */
inline constexpr Pair kMaskMap{0x00, 0x04};  /* address mask << 4 | word */
inline constexpr Pair kL1Fields{0x08, 0x0C}; /* address l1 << 4 | field */
inline constexpr Pair kL1Bitmaps{0x10, 0x14}; /* address base | (l1 >> 4); bit l1 & 15 */
struct MaskSelect : zvl::Reg<MaskSelect, 0x18> { /* mask select modes (RW) */
    static constexpr Fields mode{0, 2, 16, 2};  /* mask m at bit 2 m */
};
static_assert(MaskSelect::pack(MaskSelect::mode[3](2)) == 0x80u);
inline constexpr ZV_U32 kL1Empty = 0x00;     /* 1: the group is empty */
inline constexpr ZV_U32 kL1MinEnable = 0x20; /* min divider enable */
inline constexpr ZV_U32 kL1MaxEnable = 0x40; /* max divider enable */

/* L2 window. */
inline constexpr Pair kL2Fields{0x00, 0x04};  /* address l2 << 3 | field */
inline constexpr Pair kL2Bitmaps{0x08, 0x0C};
inline constexpr Pair kChildMap{0x10, 0x14};  /* address l1 << 6 | (l2 >> 5); bit l2 & 31 */
inline constexpr ZV_U32 kL2MinEnable = 0x00;
inline constexpr ZV_U32 kL2MaxEnable = 0x80;

/* L3 window. */
inline constexpr Pair kL3Fields{0x00, 0x04};  /* address l3 << 4 | field */
inline constexpr Pair kL3Bitmaps{0x08, 0x0C};
inline constexpr ZV_U32 kL3Empty = 0x000;
inline constexpr ZV_U32 kL3Wred = 0x400;
inline constexpr ZV_U32 kL3MaxEnable = 0x800;
inline constexpr ZV_U32 kL3MinEnable = 0xC00;

/* ---- group fields (word w of a group at offset 4 w) ---------------------------------- */

/* Words shared by every level. */
struct RateWord : zvl::Reg<RateWord, 0x0> {    /* min or max rate */
    static constexpr Field divider{0, 8};      /* private divider */
    static constexpr Field load{8, 8};         /* private divider load: the same divider */
    static constexpr Field timer{16, 8};       /* timer (global divider) */
    static constexpr Field weight{0, 17};      /* WRR groups' min field: the load weight */
};
static_assert(RateWord::pack(RateWord::timer(62), RateWord::load(1), RateWord::divider(1)) == 0x3E0101u);
struct LimitWord : zvl::Reg<LimitWord, 0x0> {  /* min or max limit */
    static constexpr Field limit{0, 9};        /* credit limit, units */
    static constexpr Field default_index{9, 3}; /* shaping-default index */
    static constexpr Field byte_shape{12, 1};  /* 1 bytes, 0 cells */
    static constexpr Field l1_link{16, 9};     /* L2 min/max limit: shaper L1 link */
    static constexpr Field l1_enable{25, 1};
};
static_assert(LimitWord::pack(LimitWord::byte_shape(1), LimitWord::default_index(7), LimitWord::limit(511)) == 0x1FFFu);
struct CreditWord : zvl::Reg<CreditWord, 0x0> {
    static constexpr Field credit{0, 18};
};

/* L1 group: fields 0-8. */
struct L1Mode : zvl::Reg<L1Mode, 0x00> {
    static constexpr Field last_min{0, 11};    /* "Last L2 selected in min" */
    static constexpr Field last_max{11, 11};   /* "Last L2 selected in max" */
    static constexpr Field select{22, 2};      /* L2 select mode */
    static constexpr Field private_shaping{24, 1};
};
static_assert(L1Mode::pack(L1Mode::private_shaping(1), L1Mode::select(3)) == 0x01C00000u);
inline constexpr ZV_U32 kL1Fields_n = 9;
inline constexpr ZV_U32 kL1MinCredit = 2, kL1MinRate = 3, kL1MinLimit = 4, kL1MaxCredit = 5, kL1MaxRate = 6,
                        kL1MaxLimit = 7;

/* L2 group: fields 0-6. */
struct L2Mode : zvl::Reg<L2Mode, 0x00> {
    static constexpr Field last_min{0, 3};     /* "Last fifo selected in min" */
    static constexpr Field last_max{3, 3};     /* "Last fifo selected in max" */
    static constexpr Field l1_link{16, 9};     /* parent L1 group */
    static constexpr Field l1_enable{25, 1};
    static constexpr Field private_shaping{26, 1};
    static constexpr Field select{27, 3};      /* L3 select mode */
};
static_assert(L2Mode::pack(L2Mode::select(7), L2Mode::private_shaping(1), L2Mode::l1_enable(1),
                           L2Mode::l1_link(303)) == 0x3F2F0000u);
inline constexpr ZV_U32 kL2Fields_n = 7;
inline constexpr ZV_U32 kL2MinRate = 1, kL2MinCredit = 2, kL2MinLimit = 3, kL2MaxRate = 4, kL2MaxCredit = 5,
                        kL2MaxLimit = 6;

/* L3 group (FIFO): fields 0-14. */
struct L3Control : zvl::Reg<L3Control, 0x18> { /* field 6 */
    static constexpr Field base_start{0, 3};
    static constexpr Field base_end{3, 3};
    static constexpr Field busy_get{6, 1};
    static constexpr Field busy_put{7, 1};
    static constexpr Field put_disable{8, 1};
};
struct L3Alpha : zvl::Reg<L3Alpha, 0x14> {     /* field 5 */
    static constexpr Field alpha1{0, 4};
    static constexpr Field alpha2{4, 10};
};
struct L3Link : zvl::Reg<L3Link, 0x28> {       /* fields 10 and 14 */
    static constexpr Field l1_link{0, 9};
    static constexpr Field l1_enable{9, 1};
};
inline constexpr ZV_U32 kL3Fields_n = 15;
inline constexpr ZV_U32 kL3ByteCount = 3, kL3MaxSize = 4, kL3AlphaField = 5, kL3ControlField = 6, kL3MinRate = 7,
                        kL3MinCredit = 8, kL3MinLimit = 9, kL3MinLink = 10, kL3MaxRate = 11, kL3MaxCredit = 12,
                        kL3MaxLimit = 13, kL3MaxLink = 14;

/* ---- global registers (offsets from the globals) -------------------------------------- */

struct L1ByteDefault : zvl::Reg<L1ByteDefault, 0x000, zvl::RW, 8> {
    static constexpr Field increment{0, 16};
    static constexpr Field decrement{16, 16};
};
struct L1CellDefault : zvl::Reg<L1CellDefault, 0x020, zvl::RW, 8> {};
struct L2ByteDefault : zvl::Reg<L2ByteDefault, 0x040, zvl::RW, 8> {};
struct L2CellDefault : zvl::Reg<L2CellDefault, 0x060, zvl::RW, 8> {};
struct L3ByteDefault : zvl::Reg<L3ByteDefault, 0x080, zvl::RW, 8> {};
struct L3CellDefault : zvl::Reg<L3CellDefault, 0x0A0, zvl::RW, 8> {};
struct BaseAddress : zvl::Reg<BaseAddress, 0x0C0, zvl::RW, 8> {}; /* 8-byte units, below 0x20000000 */
struct BaseOffset : zvl::Reg<BaseOffset, 0x0E0, zvl::RW, 8> {
    static constexpr Field offset{0, 19};
};
struct TimerEnable : zvl::Reg<TimerEnable, 0x100, zvl::RW, 5> {}; /* timer t: bit t & 31 of word t >> 5 */
struct GeneralMode : zvl::Reg<GeneralMode, 0x114> {
    static constexpr Fields base_bus{0, 3, 8, 3}; /* bus of FMU base b */
    static constexpr Field stop_on_wrong_address{24, 1};
    static constexpr Field wred_aux{25, 1};
    static constexpr Field wred_mode{26, 1};
    static constexpr Field wred_shift{27, 5}; /* K */
};
static_assert(GeneralMode::pack(GeneralMode::wred_shift(10), GeneralMode::wred_aux(1),
                                GeneralMode::stop_on_wrong_address(1)) == 0x53000000u);
static_assert(GeneralMode::base_bus.well_formed());
struct AddressErrorPointer : zvl::Reg<AddressErrorPointer, 0x118, zvl::RO> {};
struct AddressErrorInfo : zvl::Reg<AddressErrorInfo, 0x11C, zvl::RO> {
    static constexpr Field pc{0, 16};
    static constexpr Field fifo{16, 14};
    static constexpr Field trs_low{30, 2};
};
struct AddressErrorThread : zvl::Reg<AddressErrorThread, 0x120, zvl::RO> {
    static constexpr Field trs_high{0, 4};
    static constexpr Field put{4, 1};
    static constexpr Field lock{5, 1};
};

/* A violated precondition of the driver's own indices: prints "Assert
   Failed", raises ZV_ERR_ZDRV at `site` and answers its status (the
   operation goes no further). */
ZV_status assert_failed(const Site &site);

} // namespace zvi::fmu

#define ZVI_FMU_REQUIRE(cond)                                                                                       \
    do {                                                                                                            \
        if (!(cond))                                                                                                \
            return ::zvi::fmu::assert_failed(ZVI_SITE);                                                             \
    } while (0)
#endif

#endif
