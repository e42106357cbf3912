/*
 * The device swap's work on a MAC block: the zwc1 swap bits, read from the
 * chip, toggled and kept in the port images, and the serving PHY they say.
 *
 * Invariants:
 *  1. A toggled swap bit is written to the chip and to the images of the
 *     block's ports alike (the device's port holds it, its partner's image
 *     has it clear), so the merged image a commit or a duplicate-state
 *     modify writes carries the swap as the chip has it.
 *  2. The serving PHY follows the chip's bit in every mode: the pair bits in
 *     modes 4 and 5, bit 8 in the others.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_zelwire"
#include "hardware/zelvane3/zvi_hw_zelwire_swap.h"

#include "core/zvi_registry_slots.h"
#include "core/zvi_status.h"
#include "hardware/zelvane3/zvi_hw_zelwire_detail.h"
#include "hardware/zelvane3/zvi_hw_zelwire_reg.h"

namespace {

constexpr bool swap_paired_mode(ZV_U32 mode) { return mode == 4 || mode == 5; }
constexpr ZV_U32 kSwapBlock1First = 22, kSwapBlock1Last = 23, kSwapBlock1PhyShift = 12;

} // namespace

extern "C" {

ZV_U32 ZVI_HwEnetSwapMask(ZV_U32 mode, ZV_U32 phy)
{
    using zvi::zelwire::Zwc1;
    if (phy >= ZVI_ZELWIRE_PHYS)
        return 0;
    if (swap_paired_mode(mode))
        return Zwc1::swap_pair[phy / 2].mask();
    return phy == 0 || phy == 4 ? Zwc1::swap_single.mask() : 0;
}

ZV_status ZVI_HwEnetDeviceSwapToggle(ZV_U32 chip, ZV_U32 port, ZV_U32 mask)
{
    using namespace zvi::zelwire;
    const auto block = block_of(ZVI_SITE, chip, port);
    if (!block)
        return block.status();
    const ZV_U32 value = Zwc1::read(*block) ^ mask;
    Zwc1::write(*block, value);
    /* invariant 1 */
    const ZV_U32 partner = ((port - ZVI_PORT_ENET_FIRST) & 1) ? port - 1 : port + 1;
    if (ZVI_enet_port_record *r = port_entry_record(chip, port); r && r->image)
        in<Zwc1>(image_of(r)) = (in<Zwc1>(image_of(r)) & ~mask) | (value & mask);
    if (ZVI_enet_port_record *r = port_entry_record(chip, partner); r && r->image)
        in<Zwc1>(image_of(r)) &= ~mask;
    return ZV_OK;
}

ZV_status ZVI_HwEnetDeviceSwapServing(ZV_U32 chip, ZV_U32 port, const ZVI_enet_port_record *record, ZV_U32 phy,
                                      ZV_U8 *serving_port, ZV_U8 *serving_phy)
{
    using namespace zvi::zelwire;
    const auto block = block_of(ZVI_SITE, chip, port);
    if (!block)
        return block.status();
    const ZV_U32 zwc1 = Zwc1::read(*block);
    ZV_U32 p = port, q = phy;
    if (swap_paired_mode(record->interface_mode)) {
        if (phy < ZVI_ZELWIRE_PHYS && Zwc1::swap_pair[phy / 2].get(zwc1))
            q = phy ^ 1u;
    } else if (Zwc1::swap_single.get(zwc1)) { /* invariant 2 */
        if (phy == 0 && (record->group & 1) == 0)
            p = port + 1, q = 4;
        else if (phy == 4 && (record->group & 1) == 1)
            p = port - 1, q = 0;
    }
    if (port >= kSwapBlock1First && port <= kSwapBlock1Last)
        q += kSwapBlock1PhyShift;
    *serving_port = static_cast<ZV_U8>(p);
    *serving_phy = static_cast<ZV_U8>(q);
    return ZV_OK;
}

} // extern "C"
