/*
 * The FMU displays of a transmit channel and of a device: where each sits in
 * the hierarchy, shown through the group and mask displays.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_fmu"
#include "core/zvi_status.h"

#include <cstdio>

#include "core/zvi_channel.h"
#include "core/zvi_display.h"
#include "hardware/zelvane3/zvi_hw_fmu_detail.h"
#include "hardware/zelvane3/zvi_hw_fmu_display.h"

using namespace zvi::fmu;

namespace {

void header(const char *what, ZV_handle h)
{
    // Room for the longest text built here: the Tx channel line comes to 54 characters and its
    // terminator. snprintf would cut a longer one instead of running past the array.
    char text[80];
    std::snprintf(text, sizeof text, "\nDisplaying FMU info for %s handle 0x%08x:", what, h);
    ZVI_DumpString(text);
}

/* A class-24 device kind the FMU places. */
bool fmu_device(ZV_handle h)
{
    // The subtype counts only for the second device class; a handle of the first class is accepted
    // whatever its subtype.
    const ZV_U32 sub = zvi::handle_subtype(h);
    return zvi::handle_class(h) == ZVI_HANDLE_DEVICE ||
           (zvi::handle_class(h) == ZVI_HANDLE_DEVICE_2 &&
            (sub == kLagSubtype || sub == kClassSubtype || sub == kIntswClassSubtype));
}

} // namespace

extern "C" {

void ZVI_FmuHwDisplayDevice(ZV_U32 level, ZV_U32 chip, ZV_handle device)
{
    ZVI_fmu_state *s = state_of(chip);
    if (!s)
        return;
    if (!fmu_device(device)) {
        ZVI_DumpString("FMU display: bad handle");
        return;
    }
    header("device", device);
    const Parent p = parent_of(device);
    if (!p.record)
        return;
    const ZVI_fmu_device &f = *p.record->fmu;
    // A device sits either behind a mask or directly in an L1 group, and the no-mask value tells
    // which; l1_group is read only in that case.
    if (f.mask == ZVI_FMU_NO_MASK)
        ZVI_FmuHwDisplayL1Group(level, chip, f.l1_group);
    else
        ZVI_FmuHwDisplayMask(level, chip, f.mask);
}

void ZVI_FmuHwDisplayTxChannel(ZV_U32 level, ZV_U32 chip, ZV_handle channel)
{
    ZVI_fmu_state *s = state_of(chip);
    if (!s)
        return;
    header("Tx channel", channel);
    const ZV_U32 fifo = ZVI_FmuL3GroupIndexGet(channel);
    // Both tests must come before the division below, whose result indexes s->l2 without a further
    // check.
    if (fifo == ZVI_FMU_NO_L3 || fifo >= s->l3_count)
        return;
    const ZV_U32 l2 = fifo / ZVI_FMU_FIFOS_PER_L2;
    ZVI_FmuHwDisplayL3Group(level, chip, fifo);
    ZVI_FmuHwDisplayL2Group(level, chip, l2);
    ZVI_FmuHwDisplayL1Group(level, chip, s->l2[l2].parent_l1);
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    // The channel record is needed only to reach the device's mask. Without a registry or a
    // record, p stays the empty Parent and the display ends after the three groups already shown.
    const ZVI_channel_record *ch = c ? c.find<zvi::slot::TxChannel>(zvi::handle_index(channel)) : nullptr;
    const Parent p = ch ? parent_of(ch->device) : Parent{};
    if (p.record && p.record->fmu->mask != ZVI_FMU_NO_MASK)
        ZVI_FmuHwDisplayMask(level, chip, p.record->fmu->mask);
}

} // extern "C"
