/*
 * MII management hardware: the management blocks of the chip's MDIO layout,
 * their clock divider and the read and write sequences.
 *
 * Invariants:
 *  1. Nothing is written to a block before the PHY address and the interface
 *     have been checked.
 *  2. A read writes the address before it starts the command; a write writes
 *     the address before the data (writing the data starts the write).
 *  3. Every wait is a platform delay (virtual time on the simulated chip).
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_mii"
#include "hardware/zelvane3/zvi_hw_mii.h"

#include "core/zvi_capability.h"
#include "core/zvi_status.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "zvl_platform.h"
#include "zvl_reg.h"

namespace zvi::mii {

/* One management block, by offset within it. */
struct Clock : zvl::Reg<Clock, 0x00> {};             /* clock divider (RW) */
struct Command : zvl::Reg<Command, 0x04, zvl::WO> {}; /* 1 then 0: a read (WO) */
struct Address : zvl::Reg<Address, 0x08, zvl::WO> {}; /* register | PHY argument << 8 (WO) */
struct WriteData : zvl::Reg<WriteData, 0x0C, zvl::WO> {}; /* writing it starts a write (WO) */
struct ReadData : zvl::Reg<ReadData, 0x10, zvl::RO> {};   /* the result of a read (RO) */
struct Mind : zvl::Reg<Mind, 0x14, zvl::RO> {};           /* non-zero while an operation runs (RO) */

/* In register block 15. */
struct HostSelect : zvl::Reg<HostSelect, 0x604, zvl::RO> {}; /* host Ethernet MDIO select (RO) */

inline constexpr ZV_U32 kHostBlock = 0x20;                 /* layouts 5, 6: in register block 15 */
inline constexpr ZV_U32 kMacBlocks[2] = {0x41C0, 0x61C0}; /* layouts 2, 3: in register block 13 */
inline constexpr ZV_U32 kAddressShift = 8;
inline constexpr ZV_U32 kHostClockShift = 2;
inline constexpr ZV_U32 kHostInterfaces = 3, kMacInterfaces = 2;

enum class Layout { none, host, mac };

inline Layout layout_of(ZV_U32 variant)
{
    switch (variant) {
    case 5: case 6: return Layout::host;
    case 2: case 3: return Layout::mac;
    default: return Layout::none;
    }
}

} // namespace zvi::mii

namespace {

using namespace zvi::mii;

ZV_status mii_layout(ZV_U32 chip, Layout *layout)
{
    ZV_U32 variant = 0;
    if (ZV_status s = ZVI_CapabilityRead(chip, ZVI_CAP_DEVICE_ID, &variant); ZV_ERROR_P(s))
        return s;
    *layout = layout_of(variant);
    return ZV_OK;
}

uintptr_t host_block(uintptr_t window) { return window + ZVI_HwBaseGet(ZVI_HW_BLOCK_MII) + kHostBlock; }
uintptr_t mac_block(uintptr_t window, ZV_U32 mdio)
{
    return window + ZVI_HwBaseGet(ZVI_HW_BLOCK_ZELWIRE) + kMacBlocks[mdio];
}

/* Steps 1 and 2 of a read or write: the PHY address, then the block of the
   interface the argument names (invariant 1). */
ZV_status mii_block(ZV_U32 chip, uintptr_t window, ZV_U32 phy, uintptr_t *block)
{
    if ((phy & 0x0FFFFFFFu) >= ZVI_MII_PHY_LIMIT)
        return ZVI_ERROR(ZV_ERR_ENET_BAD_PHY_NUMBER);
    const ZV_U32 mdio = phy >> 28;
    Layout layout = Layout::none;
    if (ZV_status s = mii_layout(chip, &layout); ZV_ERROR_P(s))
        return s;
    switch (layout) {
    case Layout::host:
        if (mdio >= kHostInterfaces)
            return ZVI_ERROR(ZV_ERR_MII_MGMT_WRONG_MDIO);
        if (ZV_status s = ZVI_HwHostEnetSelectMdio(window, mdio); ZV_ERROR_P(s))
            return s;
        *block = host_block(window);
        return ZV_OK;
    case Layout::mac:
        if (mdio >= kMacInterfaces)
            return ZVI_ERROR(ZV_ERR_MII_MGMT_WRONG_MDIO);
        *block = mac_block(window, mdio);
        return ZV_OK;
    case Layout::none:
        break;
    }
    return ZVI_ERROR(ZV_ERR_ZDRV);
}

ZV_U32 address_word(ZV_U32 phy, ZV_U32 reg) { return reg | phy << kAddressShift; }

} // namespace

extern "C" {

ZV_status ZVI_HwSysMiiMgmtCreate(ZV_U32 chip)
{
    (void)chip;
    return ZVI_ERROR(ZV_ERR_UNSUPPORTED);
}

ZV_status ZV_HwSysMiiMgmtClockConfig(ZV_U32 chip, uintptr_t window, ZV_U32 mdio, ZV_U32 divider)
{
    ZV_U32 kind = 0;
    if (ZV_status s = ZVI_CapabilityRead(chip, ZVI_CAP_NO_MII_MGMT, &kind); ZV_ERROR_P(s))
        return s;
    if (kind == 1)
        return ZVI_ERROR(ZV_ERR_UNSUPPORTED);
    Layout layout = Layout::none;
    if (ZV_status s = mii_layout(chip, &layout); ZV_ERROR_P(s))
        return s;
    switch (layout) {
    case Layout::host:
        if (mdio != 0 || divider > ZVI_MII_DIVIDER_MAX)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        Clock::write(host_block(window), divider << kHostClockShift);
        return ZV_OK;
    case Layout::mac:
        if (mdio >= kMacInterfaces || divider > ZVI_MII_DIVIDER_MAX)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        Clock::write(mac_block(window, mdio), divider);
        return ZV_OK;
    case Layout::none:
        break;
    }
    return ZVI_ERROR(ZV_ERR_UNSUPPORTED);
}

ZV_status ZVI_HwHostEnetSelectMdio(uintptr_t window, ZV_U32 mdio)
{
    (void)HostSelect::read(window + ZVI_HwBaseGet(ZVI_HW_BLOCK_MII));
    if (mdio >= kHostInterfaces)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    return ZV_OK;
}

ZV_status ZVI_HwSysMiiMgmtWaitOnMindReg(uintptr_t block)
{
    for (ZV_U32 n = 0; n < ZVI_MII_MIND_READS; n++) {
        if (Mind::read(block) == 0)
            return ZV_OK;
        ZVL_Delay(ZVI_MII_MIND_DELAY_US);
    }
    return ZVI_ERROR(ZV_ERR_MII_MGMT_WRONG_MIND_STATUS);
}

ZV_status ZV_HwSysMiiMgmtRead(ZV_U32 chip, uintptr_t window, ZV_U32 phy, ZV_U32 reg, ZV_U32 *value)
{
    uintptr_t block = 0;
    if (ZV_status s = mii_block(chip, window, phy, &block); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_HwSysMiiMgmtWaitOnMindReg(block); ZV_ERROR_P(s))
        return s;
    ZVL_Delay(ZVI_MII_STEP_DELAY_US);
    Address::write(block, address_word(phy, reg)); /* invariant 2 */
    Command::write(block, 1);
    ZVL_Delay(ZVI_MII_STEP_DELAY_US);
    Command::write(block, 0);
    if (ZV_status s = ZVI_HwSysMiiMgmtWaitOnMindReg(block); ZV_ERROR_P(s))
        return s;
    ZVL_Delay(ZVI_MII_STEP_DELAY_US);
    *value = ReadData::read(block);
    return ZV_OK;
}

ZV_status ZV_HwSysMiiMgmtWrite(ZV_U32 chip, uintptr_t window, ZV_U32 phy, ZV_U32 reg, ZV_U32 value)
{
    uintptr_t block = 0;
    if (ZV_status s = mii_block(chip, window, phy, &block); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_HwSysMiiMgmtWaitOnMindReg(block); ZV_ERROR_P(s))
        return s;
    (void)Mind::read(block);
    ZVL_Delay(ZVI_MII_STEP_DELAY_US);
    Address::write(block, address_word(phy, reg)); /* invariant 2 */
    WriteData::write(block, value);
    ZVL_Delay(ZVI_MII_STEP_DELAY_US);
    return ZV_OK;
}

ZV_status ZVI_HwMiiMgmtCommit(ZV_U32 chip, uintptr_t window)
{
    (void)chip;
    (void)window;
    return ZV_OK;
}

} // extern "C"
