/*
 * What both boards do alike on the board FPGA: the PLL's serial port, the
 * SFP control, reboot and revision, the external cards' chip-select windows,
 * the clock-recovery selections and the 10-gigabit PHYs on the FPGA's MDIO
 * master.
 *
 * Every function that touches an FPGA register opens the FPGA's host-bus
 * window first (the chip does not decode the FPGA until it is open), except
 * those that are handed the caller's pointer to the register block.
 *
 * Invariants:
 *  1. A refused id, selector or card writes nothing.
 *  2. A PLL register write is one serial frame: select, a direction clock,
 *     7 register bits, 8 value bits (most significant first), deselect.
 */
#define ZVI_SOURCE "../board/zeb_common/zvx_board_shared"
#include "core/zvi_status.h"

#include <array>
#include <span>

#include "zvl_access.h"
#include "zvl_platform.h"
#include "zvx_board_common.h"
#include "zvx_board_data.h"

extern "C" {

/* The chip-select windows of external cards: {physical address of the
   window's match word, match value, mask value}. Records 2, 3, 5, 6, 15 and
   16 are the cards' windows (by card and variant below); 13 and 14 hold
   nothing.
   BOARD DATA TO BE SUPPLIED: records 0, 1, 4, 7-12 and 17 are not known here
   and no function uses them; they stay 0 until supplied. */
const ZVX_match_mask match_mask[ZVX_MATCH_MASK_RECORDS] = {
    {0, 0, 0},                               /*  0 to be supplied */
    {0, 0, 0},                               /*  1 to be supplied */
    {0x1E010820, 0x1F201007, 0xFFF04F18},    /*  2 card 1, variant 0: window 2 */
    {0x1E010828, 0x1F401007, 0xFFF04F18},    /*  3 card 1, variant 1: window 3 */
    {0, 0, 0},                               /*  4 to be supplied */
    {0x1E010820, 0x1F201007, 0xFFF04F18},    /*  5 card 0, variant 0: window 2 */
    {0x1E010828, 0x1F401007, 0xFFF04F18},    /*  6 card 0, variant 1: window 3 */
    {0, 0, 0},                               /*  7 to be supplied */
    {0, 0, 0},                               /*  8 to be supplied */
    {0, 0, 0},                               /*  9 to be supplied */
    {0, 0, 0},                               /* 10 to be supplied */
    {0, 0, 0},                               /* 11 to be supplied */
    {0, 0, 0},                               /* 12 to be supplied */
    {0, 0, 0},                               /* 13 */
    {0, 0, 0},                               /* 14 */
    {0x1E010820, 0x1F202007, 0xFFF05F18},    /* 15 card 2, variant 0: window 2 */
    {0x1E010828, 0x1F202007, 0xFFF05F18},    /* 16 card 2, variant 1: window 3 */
    {0, 0, 0},                               /* 17 to be supplied */
};

} // extern "C"

namespace {

using namespace zvx;

/* ---- PLL serial port --------------------------------------------------------- */

/* Serial port bits: bit 3 port enable, bit 2 deselect, bit 1 clock, bit 0 data. */
constexpr ZV_U8 kSerialSelect = 0x08;
constexpr ZV_U8 kSerialClock = 0x02;
constexpr ZV_U8 kSerialDeselect = 0x0C;
constexpr ZV_U32 kSerialStepUs = 500;

/* Free-run frequency offset: register 64 is set to 1 around the writes of
   its four bytes to 65-68, least significant first. */
constexpr ZV_U8 kPllFreeRunControl = 0x64;
constexpr ZV_U8 kPllFreeRunFirst = 0x65;
constexpr ZV_S32 kFreeRunMax = 0x07FFFFFF;
constexpr ZV_U32 kFreeRunMinWord = 0x08000000u; /* the most negative 28-bit offset */

void serial_bits(uintptr_t port, ZV_U32 bits, unsigned count)
{
    for (unsigned i = count; i-- > 0;) {
        const ZV_U8 bit = (bits >> i) & 1u;
        ZVL_RegWrite8(port, kSerialSelect | bit);
        ZVL_RegWrite8(port, kSerialSelect | kSerialClock | bit);
    }
}

/* ---- external cards -------------------------------------------------------- */

constexpr ZV_U32 kExtCards = 3;
constexpr ZV_U32 kExtVariants = 2;
/* The match_mask record that opens each card's window, by card and variant. */
constexpr ZV_U32 kExtCardRecord[kExtCards][kExtVariants] = {{5, 6}, {2, 3}, {15, 16}};
constexpr ZV_U32 kExtCardOnBoardWindow = 1; /* reached through the board window */

/* ---- 10-gigabit PHY -------------------------------------------------------- */

/* MDIO frame words (offsets from the FPGA base). */
namespace mdio {
constexpr zvl::Field kept{fpga::mdio_word0, 24, 8};    /* word 0: kept as read */
constexpr zvl::Field control{fpga::mdio_word0, 8, 8};  /* bit 5 address frame, bits 4-0 port */
constexpr zvl::Field device{fpga::mdio_word1, 24, 8};  /* MMD */
constexpr zvl::Field low{fpga::mdio_word1, 8, 8};      /* low byte of the 16-bit field */
constexpr zvl::Field high{fpga::mdio_word2, 24, 8};    /* high byte of the 16-bit field */
constexpr ZV_U8 address_frame = 0x20;
constexpr ZV_U8 low5 = 0x1F; /* a write frame keeps 5 bits of port and device */
constexpr ZV_U32 busy = 0x100; /* status bit 8 */
constexpr unsigned poll_rounds = 1000;
constexpr ZV_U32 poll_step_us = 10;
} // namespace mdio

constexpr ZV_U8 kPhyDevicePma = 1; /* every set-up write goes to PMA/PMD */
constexpr ZV_U32 kPhySettleUs = 1000;

struct PhyWrite {
    ZV_U16 reg;
    ZV_U16 value;
    bool settle; /* wait 1 ms after this write */
};

constexpr PhyWrite kPhyReset[] = {{0x0000, 0xA040, true}};
constexpr PhyWrite kPhyPreamble[] = {{0xC017, 0xFEB0, false}, {0xC013, 0xF341, false}, {0xC210, 0x8000, false},
                                     {0xC210, 0x8100, false}, {0xC210, 0x8000, false}, {0xC210, 0x0000, true}};
constexpr PhyWrite kPhyControl[] = {{0xC003, 0x0181, false}, {0xC010, 0x448A, false}, {0xC04A, 0x5200, true}};
constexpr PhyWrite kPhyStart[] = {{0xCA00, 0x0080, false}, {0xCA12, 0x0000, false}, {0xC323, 0x4619, false},
                                  {0xC323, 0x4659, false}};

/* The PHY's program, one word per register from 0xCC00 up. */
constexpr ZV_U16 kPhyProgramFirstReg = 0xCC00;
constexpr unsigned kPhyProgramWords = 280; /* 0xCC00-0xCD17 */

constexpr std::array<ZV_U16, kPhyProgramWords> phy_program()
{
    std::array<ZV_U16, kPhyProgramWords> p{};
    constexpr ZV_U16 head[] = {0x20C5, 0x3C05, 0x6536, 0x2FE4, 0x3CD4};
    constexpr ZV_U16 tail[] = {0xDFFD, 0x000A, 0x1002, 0x0000};
    for (unsigned i = 0; i < std::size(head); i++)
        p[i] = head[i];
    for (unsigned i = 0; i < std::size(tail); i++)
        p[kPhyProgramWords - std::size(tail) + i] = tail[i];
    /* BOARD DATA TO BE SUPPLIED: program words 5 to 275 are the PHY vendor's
       data and are not known here; they stay 0 until supplied, which keeps
       the set-up sequence (its order, count and register range) complete. */
    return p;
}

constexpr std::array<ZV_U16, kPhyProgramWords> kPhyProgram = phy_program();

ZV_status phy_write_all(ZV_U8 port, std::span<const PhyWrite> writes)
{
    for (const PhyWrite &w : writes) {
        const ZV_status s = ZVX_PhyAel2005Write(port, kPhyDevicePma, w.reg, w.value);
        if (ZV_ERROR_P(s))
            return s;
        if (w.settle)
            ZVL_Delay(kPhySettleUs);
    }
    return ZV_OK;
}

/* Sends the frame set up in the frame words: wait until idle, start, wait
   until idle, end. A failed wait leaves the start byte as it stands. */
ZV_status mdio_send(uintptr_t f)
{
    ZV_status s = ZVX_Ael2005PollWriteOkBit(0, 0, mdio::busy);
    if (ZV_ERROR_P(s))
        return s;
    ZVL_RegWrite8(f + fpga::mdio_start, 1);
    s = ZVX_Ael2005PollWriteOkBit(0, 0, mdio::busy);
    if (ZV_ERROR_P(s))
        return s;
    ZVL_RegWrite8(f + fpga::mdio_start, 0);
    return ZV_OK;
}

} // namespace

namespace zvx {

void pll_write_all(ZV_U32 chip, std::span<const PllWrite> writes)
{
    for (const PllWrite &w : writes)
        ZVX_BoardWriteZarlinkPllReg(chip, w.reg, w.value);
}

ZV_status phy_setup(ZV_U8 port)
{
    ZV_status s = phy_write_all(port, kPhyReset);
    if (!ZV_ERROR_P(s))
        s = phy_write_all(port, kPhyPreamble);
    if (!ZV_ERROR_P(s))
        s = phy_write_all(port, kPhyControl);
    for (unsigned i = 0; i < kPhyProgramWords && !ZV_ERROR_P(s); i++)
        s = ZVX_PhyAel2005Write(port, kPhyDevicePma, static_cast<ZV_U16>(kPhyProgramFirstReg + i), kPhyProgram[i]);
    if (!ZV_ERROR_P(s))
        s = phy_write_all(port, kPhyStart);
    return s;
}

} // namespace zvx

extern "C" {

/* ---- PLL -------------------------------------------------------------------- */

void ZVX_BoardWriteZarlinkPllReg(ZV_U32 chip, ZV_U8 reg, ZV_U8 value)
{
    ZV_U32 code;
    const uintptr_t f = fpga_open(chip, &code);
    if (!f)
        return;
    const uintptr_t port = f + fpga::pll_serial;
    ZVL_RegWrite8(port, kSerialSelect);
    ZVL_Delay(kSerialStepUs);
    ZVL_RegWrite8(port, kSerialSelect | kSerialClock); /* direction: write */
    ZVL_Delay(kSerialStepUs);
    serial_bits(port, reg, 7);
    ZVL_Delay(kSerialStepUs);
    serial_bits(port, value, 8);
    ZVL_Delay(kSerialStepUs);
    ZVL_RegWrite8(port, kSerialDeselect);
    ZVL_Delay(kSerialStepUs);
}

void ZVX_BoardWriteZarlinkPll1FreeRunFreqOffset(ZV_U32 chip, ZV_S32 offset)
{
    ZV_U32 word;
    if (offset > kFreeRunMax)
        word = static_cast<ZV_U32>(kFreeRunMax);
    else if (offset < -kFreeRunMax)
        word = kFreeRunMinWord;
    else
        word = static_cast<ZV_U32>(offset);
    ZVX_BoardWriteZarlinkPllReg(chip, kPllFreeRunControl, 0x01);
    for (unsigned i = 0; i < 4; i++)
        ZVX_BoardWriteZarlinkPllReg(chip, kPllFreeRunFirst + i, static_cast<ZV_U8>(word >> (8 * i)));
    ZVX_BoardWriteZarlinkPllReg(chip, kPllFreeRunControl, 0x00);
}

/* ---- FPGA --------------------------------------------------------------------- */

ZV_status ZVX_SfpTxEnable(ZV_U32 chip, ZV_U8 mode, ZV_U32 sfp)
{
    ZV_U32 code;
    const uintptr_t f = fpga_open(chip, &code);
    if (!f)
        return ZVI_ERROR(code);
    const bool on = mode == 1;
    const bool revision_1 = fpga::revision_field(ZVL_RegRead8(f + fpga::revision)) == 1;
    ZV_U8 v = ZVL_RegRead8(f + fpga::sfp_tx);
    auto change = [&v](ZV_U8 bit, bool set) { v = set ? (v | bit) : (v & ~bit); };
    if (sfp & 0x1)
        change(0x01, !on);
    if (sfp & 0x2)
        change(0x04, on == revision_1);
    if (sfp & 0x4)
        change(0x08, on);
    if (sfp & 0x8)
        change(0x02, !on);
    ZVL_RegWrite8(f + fpga::sfp_tx, v);
    ZVL_Delay(100);
    return ZV_OK;
}

void ZVX_Reboot(void)
{
    ZV_U32 code;
    if (const uintptr_t f = fpga_open(0, &code))
        ZVL_RegWrite8(f + fpga::reboot, 1);
}

ZV_status ZVX_BoardRevisionGet(ZV_U32 chip, const ZV_U8 *fpga_block, ZV_U32 *revision)
{
    (void)chip;
    if (!fpga_block || !revision)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZV_U8 r = ZVL_RegRead8(reinterpret_cast<uintptr_t>(fpga_block) + fpga::revision);
    *revision = (r & fpga::revision_b) ? 1 : 0;
    return ZV_OK;
}

ZV_status ZVX_BoardExtCardInit(ZV_U32 card, ZV_U32 variant, ZV_U32 *out)
{
    if (!out)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    *out = 0xFFFFFFFFu;
    if (card == kExtCardOnBoardWindow) {
        const ZV_status s = ZVX_PinMuxPullDownSet(0, variant);
        if (ZV_ERROR_P(s))
            return s;
    }
    if (card >= kExtCards || variant >= kExtVariants)
        return ZV_OK;
    const ZVX_match_mask &rec = match_mask[kExtCardRecord[card][variant]];
    auto host = [card](ZV_U32 phys, ZV_U32 *code) {
        return card == kExtCardOnBoardWindow ? board_host(0, phys, code) : register_host(0, phys, code);
    };
    ZV_U32 code = 0;
    const uintptr_t window0 = host(kWindow0Phys, &code);
    const uintptr_t target = host(rec.address, &code);
    if (!window0 || !target)
        return ZVI_ERROR(code);
    if (variant == 1) {
        ZVL_RegWrite32(window0, 0);
        ZVL_RegWrite32(window0 + 4, 0);
    }
    ZVL_RegWrite32(target + 4, rec.mask);
    ZVL_RegWrite32(target, rec.match);
    return ZV_OK;
}

/* ---- clock-recovery selections ------------------------------------------------- */

ZV_status ZVX_CrBoardConfiguration(ZV_U32 chip, ZV_U32 id, const ZV_U8 *value)
{
    ZV_U32 reg;
    switch (id) {
    case ZVX_CR_BRG_MUX:
        reg = fpga::brg_mux;
        break;
    case ZVX_CR_PPS_FCLK_SELECT:
        reg = fpga::pps_fclk;
        break;
    case ZVX_CR_SMA_DIRECTION:
        reg = fpga::sma_direction;
        break;
    case ZVX_CR_MUX3:
        reg = fpga::mux3;
        break;
    case ZVX_CR_PLL_SOURCE:
        reg = fpga::pll_source;
        break;
    default:
        return ZVI_ERROR(ZV_ERR_BOARD_CONFIGURATION);
    }
    if (!value)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    ZV_U32 code;
    const uintptr_t f = fpga_open(chip, &code);
    if (!f)
        return ZVI_ERROR(code);
    ZVL_RegWrite8(f + reg, *value);
    return ZV_OK;
}

ZV_status ZVX_CrBoardPinConfig(ZV_U32 chip, ZV_U32 p1, ZV_U32 p2, ZV_U32 p3, ZV_U32 p4, ZV_U32 p5)
{
    auto b = [](ZV_U32 word, unsigned n) -> ZV_U8 { return static_cast<ZV_U8>(word >> (8 * n)); };

    /* Conflicting selections. */
    const unsigned exclusive = (b(p2, 1) == 14) + (b(p3, 3) == 15) + (b(p3, 1) == 18) + (b(p3, 0) == 19);
    if ((b(p1, 2) == 9 && b(p2, 3) == 10) || (b(p2, 3) == 11 && b(p2, 2) == 12) ||
        (b(p1, 0) == 7 && (b(p2, 3) == 11 || b(p2, 2) == 12)) || (b(p2, 1) == 13 && b(p2, 0) == 16) ||
        exclusive > 1 || (exclusive == 1 && b(p3, 2) == 17))
        return ZVI_ERROR(ZV_ERR_BOARD_CONFIGURATION);

    /* Encoding, selector by selector; a value not listed is refused. */
    ZV_U8 brg = 0, pps = 0, sma = 0, pll = 0;
    bool ok = true;
    switch (b(p1, 1)) {
    case 1: brg = 0x00; break;
    case 2: brg = 0x08; break;
    case 3: brg = 0x10; break;
    case 4: brg = 0x18; break;
    default: ok = false;
    }
    if (ok)
        switch (b(p1, 0)) {
        case 5: break;
        case 6: brg |= 0x01; break;
        case 7: brg |= 0x02; break;
        case 8: brg |= 0x03; break;
        default: ok = false;
        }
    if (ok)
        ok = b(p1, 2) == 9 || b(p1, 2) == 0;
    if (ok) {
        switch (b(p1, 3)) {
        case 20: pps = 0x00; break;
        case 21: pps = 0x10; break;
        case 22: pps = 0x20; break;
        case 23: pps = 0x30; break;
        case 0: break;
        default: ok = false;
        }
        sma = 1;
    }
    if (ok)
        switch (b(p2, 3)) {
        case 10: sma = 0x11; break;
        case 11: sma = 0x09; break;
        case 0: break;
        default: ok = false;
        }
    if (ok)
        switch (b(p2, 2)) {
        case 12: pps |= 0x01; sma |= 0x08; break;
        case 0: break;
        default: ok = false;
        }
    if (ok)
        switch (b(p2, 1)) {
        case 13: sma |= 0x04; break;
        case 14: sma |= 0x02; break;
        case 0: break;
        default: ok = false;
        }
    if (ok)
        ok = b(p2, 0) == 16 || b(p2, 0) == 0;
    if (ok)
        switch (b(p3, 3)) {
        case 15: pps |= 0x04; sma |= 0x02; break;
        case 0: break;
        default: ok = false;
        }
    if (ok)
        ok = b(p3, 2) == 17 || b(p3, 2) == 0;
    if (ok)
        switch (b(p3, 1)) {
        case 18: pps |= 0x08; sma |= 0x02; break;
        case 0: break;
        default: ok = false;
        }
    if (ok)
        switch (b(p3, 0)) {
        case 19: pps |= 0x0C; sma |= 0x02; break;
        case 0: break;
        default: ok = false;
        }
    if (ok)
        switch (b(p4, 0)) {
        case 28: pll = 0x00; break;
        case 29: pll = 0x10; break;
        default: ok = false;
        }
    if (ok)
        switch (b(p5, 3)) {
        case 30: break;
        case 31: pll |= 0x04; break;
        case 32: pll |= 0x08; break;
        default: ok = false;
        }
    if (ok)
        switch (b(p5, 2)) {
        case 33: break;
        case 34: pll |= 0x01; break;
        case 35: pll |= 0x02; break;
        default: ok = false;
        }
    if (!ok)
        return ZVI_ERROR(ZV_ERR_BOARD_CONFIGURATION);

    ZV_U8 mux3;
    if (b(p4, 3) == 25)
        mux3 = 4;
    else
        mux3 = static_cast<ZV_U8>((b(p4, 2) == 26 ? 2 : 0) | (b(p4, 1) == 26 ? 1 : 0));

    const struct {
        ZV_U32 id;
        ZV_U8 value;
    } writes[] = {{ZVX_CR_BRG_MUX, brg},
                  {ZVX_CR_PPS_FCLK_SELECT, pps},
                  {ZVX_CR_SMA_DIRECTION, sma},
                  {ZVX_CR_PLL_SOURCE, pll},
                  {ZVX_CR_MUX3, mux3}};
    for (const auto &w : writes) {
        const ZV_status s = ZVX_CrBoardConfiguration(chip, w.id, &w.value);
        if (ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

static ZV_status fpga_store(ZV_U8 *fpga_block, ZV_U32 reg, const ZV_U8 *value, const char *function, ZV_U32 line)
{
    if (!fpga_block || !value)
        return ZVI_DebugCallback(ZVI_SOURCE, function, line, ZV_ERR_NULL_PTR);
    ZVL_RegWrite8(reinterpret_cast<uintptr_t>(fpga_block) + reg, *value);
    return ZV_OK;
}

ZV_status ZVX_ConfigBrgMux(ZV_U8 *fpga_block, const ZV_U8 *value)
{
    return fpga_store(fpga_block, fpga::brg_mux, value, __func__, __LINE__);
}

ZV_status ZVX_ConfigPpsAndFclkSelect(ZV_U8 *fpga_block, const ZV_U8 *value)
{
    return fpga_store(fpga_block, fpga::pps_fclk, value, __func__, __LINE__);
}

ZV_status ZVX_ConfigSmaDirection(ZV_U8 *fpga_block, const ZV_U8 *value)
{
    return fpga_store(fpga_block, fpga::sma_direction, value, __func__, __LINE__);
}

ZV_status ZVX_ConfigPllSource(ZV_U8 *fpga_block, const ZV_U8 *value)
{
    return fpga_store(fpga_block, fpga::pll_source, value, __func__, __LINE__);
}

ZV_status ZVX_ConfigMux3Reg(ZV_U8 *fpga_block, const ZV_U8 *value)
{
    return fpga_store(fpga_block, fpga::mux3, value, __func__, __LINE__);
}

/* ---- 10-gigabit PHY -------------------------------------------------------------- */

ZV_status ZVX_PhyAel2005Write(ZV_U8 port, ZV_U8 device, ZV_U16 reg, ZV_U16 value)
{
    ZV_U32 code;
    const uintptr_t f = fpga_open(0, &code);
    if (!f)
        return ZVI_ERROR(code);

    /* Address frame: selects register `reg` of the device. */
    ZV_U32 w0 = ZVL_RegRead32(f + fpga::mdio_word0);
    ZVL_RegWrite32(f + fpga::mdio_word0,
                   mdio::kept.of(mdio::kept.get(w0)) | mdio::control.of(port | mdio::address_frame));
    ZVL_RegWrite32(f + fpga::mdio_word1, mdio::device.of(device) | mdio::low.of(reg & 0xFF));
    ZVL_RegWrite32(f + fpga::mdio_word2, mdio::high.of(reg >> 8));
    ZV_status s = mdio_send(f);
    if (ZV_ERROR_P(s))
        return s;

    /* Write frame: carries the value. */
    w0 = ZVL_RegRead32(f + fpga::mdio_word0);
    ZVL_RegWrite32(f + fpga::mdio_word0, mdio::kept.of(mdio::kept.get(w0)) | mdio::control.of(port & mdio::low5));
    ZVL_RegWrite32(f + fpga::mdio_word1, mdio::device.of(device & mdio::low5) | mdio::low.of(value & 0xFF));
    ZVL_RegWrite32(f + fpga::mdio_word2, mdio::high.of(value >> 8));
    return mdio_send(f);
}

ZV_status ZVX_Ael2005PollWriteOkBit(ZV_U32 chip, ZV_U32 expected, ZV_U32 mask)
{
    ZV_U32 code;
    const uintptr_t f = fpga_open(chip, &code);
    if (!f)
        return ZVI_ERROR(code);
    for (unsigned round = 0; round < mdio::poll_rounds; round++) {
        ZVL_Delay(mdio::poll_step_us);
        if (((ZVL_RegRead32(f + fpga::mdio_status) ^ expected) & mask) == 0)
            return ZV_OK;
    }
    return ZVI_ERROR(ZV_ERR_ZDRV);
}

} // extern "C"
