/*
 * Pin multiplexing that both boards share: the block's address, the pads'
 * electrical controls, the Ethernet management pins and the pull-downs.
 *
 * Block layout (32-bit words from ZVX_PinmuxBaseGet):
 *   0x00-0x6C  pin function selectors, eight 4-bit fields per word
 *              (0x30 and 0x34 also hold the Ethernet management pins)
 *   0x80-0x238 pad controls (some words also pull-down enables)
 *
 * Invariant: nothing is written for a refused argument.
 */
#define ZVI_SOURCE "../board/zeb_common/zvx_pinmux_shared"
#include "core/zvi_status.h"

#include <span>

#include "hardware/zelvane3/zvi_hw_bases.h"
#include "zvl_access.h"
#include "zvx_board_common.h"

namespace {

constexpr ZV_U32 kPadFirst = 0x80;
constexpr ZV_U32 kPadLast = 0x238;
constexpr ZV_U32 kPadControl = 0x00920092;

/* Ethernet management pins. */
constexpr zvl::Field kMgmtPort2{0x30, 0, 8};
constexpr zvl::Field kMgmtPort3{0x34, 16, 8};
constexpr ZV_U32 kMgmtFunction = 0x11;

/* Pull-down enables of each set: {word, bits ORed in}, in this order. */
struct PullDown {
    ZV_U32 word;
    ZV_U32 bits;
};
constexpr PullDown kPullDownSet0[] = {{0xA0, 0x800000}, {0xB8, 0x800000}, {0xB8, 0x80}};
constexpr PullDown kPullDownSet1[] = {{0x200, 0x1F009F}, {0x1E8, 0x1F009F}, {0x1E8, 0x800000}};
constexpr PullDown kPullDownSet2[] = {{0x1F4, 0x800000}, {0x134, 0x800000}, {0x130, 0x80}};

} // namespace

extern "C" {

uintptr_t ZVX_PinmuxBaseGet(ZV_U32 chip) { return zvx::register_block(chip, ZVI_HW_BLOCK_PINMUX); }

ZV_status ZVX_PinMuxPadControlSet(ZV_U32 chip)
{
    const uintptr_t base = ZVX_PinmuxBaseGet(chip);
    if (base == ZVX_NO_ADDRESS)
        return ZVI_ERROR(zvx::unreachable_code(chip));
    for (ZV_U32 off = kPadFirst; off <= kPadLast; off += 4)
        ZVL_RegWrite32(base + off, kPadControl);
    return ZV_OK;
}

ZV_status ZVX_PinMuxSetMgmtZelwire(ZV_U32 chip, ZV_U32 port)
{
    const zvl::Field *pins;
    if (port == 2)
        pins = &kMgmtPort2;
    else if (port == 3)
        pins = &kMgmtPort3;
    else
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const uintptr_t base = ZVX_PinmuxBaseGet(chip);
    if (base == ZVX_NO_ADDRESS)
        return ZVI_ERROR(zvx::unreachable_code(chip));
    pins->write(base, kMgmtFunction);
    return ZV_OK;
}

ZV_status ZVX_PinMuxPullDownSet(ZV_U32 chip, ZV_U32 set)
{
    std::span<const PullDown> bits;
    switch (set) {
    case 0:
        bits = kPullDownSet0;
        break;
    case 1:
        bits = kPullDownSet1;
        break;
    case 2:
        bits = kPullDownSet2;
        break;
    default:
        return ZVI_ERROR(ZV_ERR_CONFIG);
    }
    const uintptr_t base = ZVX_PinmuxBaseGet(chip);
    if (base == ZVX_NO_ADDRESS)
        return ZVI_ERROR(zvx::unreachable_code(chip));
    for (const PullDown &p : bits)
        ZVL_RegWrite32(base + p.word, ZVL_RegRead32(base + p.word) | p.bits);
    return ZV_OK;
}

} // extern "C"
