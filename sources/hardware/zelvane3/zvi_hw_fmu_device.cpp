/*
 * FMU records of devices: the fast device's create and commit, the
 * hierarchical device's record, the device queries, the TCPT marks and what
 * the channel FIFO code shares (zvi_hw_fmu_device.h says the invariants).
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_fmu"
#include "core/zvi_status.h"

#include <cstdlib>
#include <cstring>

#include "core/memory/zvi_heap.h"
#include "core/zvi_port.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "hardware/zelvane3/zvi_hw_sa_device.h"
#include "zv_errors.h"
#include "zvl_access.h"

using namespace zvi::fmu;

namespace {

// Value stored in a device's tod_kind when its time-of-day source is an L1 group; tod_index then
// holds that group's number.
constexpr ZV_U32 kTodL1Group = 6;
/* Hierarchical device kinds: bit k set for an accepted kind k (1, 2, 4-8, 10-21). */
constexpr ZV_U32 kMixedKinds = 0x3FFDF6u;
// Kinds 0, 3 and 9 must stay refused and no bit may lie above 21, since the create tests a kind by
// shifting 1 into this mask after checking kind < 22.
static_assert((kMixedKinds & (1u << 0 | 1u << 3 | 1u << 9)) == 0 && (kMixedKinds >> 22) == 0);

bool is_class_device(ZV_handle h)
{
    const ZV_U32 sub = zvi::handle_subtype(h);
    return zvi::handle_class(h) == ZVI_HANDLE_DEVICE_2 && (sub == kClassSubtype || sub == kIntswClassSubtype);
}

// Both halves must be all ones to mean no limit, so a stored rate of 0 still counts as limited.
bool unlimited(const ZVI_device_record &d) { return d.rate_limit_high == 0xFFFFFFFFu && d.rate_limit_low == 0xFFFFFFFFu; }

/* A fresh FMU record on the device: zeroed, no mask, no L1 group unless told. */
ZVI_fmu_device *record_hang(ZVI_device_record &d)
{
    // Replaces d.fmu without freeing what was there: a caller that may have to roll back saves the
    // old pointer first. The zeroed record names mask 0 and L1 group 0, so callers overwrite at
    // least the mask.
    auto *f = static_cast<ZVI_fmu_device *>(ZVI_dirty_malloc(sizeof(ZVI_fmu_device)));
    if (!f)
        return nullptr;
    std::memset(f, 0, sizeof *f);
    d.fmu = f;
    return f;
}

} // namespace

namespace zvi::fmu {

// The class test comes before the decode, and a NULL result covers a wrong class, a handle that
// does not decode and a missing record alike.
ZVI_device_record *device_record(ZV_handle device)
{
    const ZV_U32 cls = handle_class(device);
    if (cls != ZVI_HANDLE_DEVICE && cls != ZVI_HANDLE_DEVICE_2)
        return nullptr;
    const auto h = decode(device, class_set(ZVI_HANDLE_DEVICE) | class_set(ZVI_HANDLE_DEVICE_2));
    if (!h)
        return nullptr;
    return zvi::device::record(ChipContext::of(h->chip), *h);
}

ZVI_fmu_channel *channel_of(ZV_handle channel)
{
    if (handle_class(channel) != ZVI_HANDLE_TX_CHANNEL)
        return nullptr;
    const ChipContext c = ChipContext::of(handle_chip(channel));
    ZVI_channel_record *r = c ? c.find<slot::TxChannel>(handle_index(channel)) : nullptr;
    return r ? r->fmu : nullptr;
}

// Silently does nothing while the table is off, not yet made, or the FIFO is out of range, so
// callers need no check of their own. Entries are 4 bytes apart: FIFO 10 sits at offset 40.
void fifo_table_set(ZVI_fmu_state &s, ZV_U32 fifo, ZV_U32 value)
{
    if (s.fifo_table_enabled == 1 && s.fifo_table && fifo_in_range(s, fifo))
        zvl_be_store32(s.fifo_table + 4 * fifo, value);
}

ZV_U32 fifo_table_get(const ZVI_fmu_state &s, ZV_U32 fifo)
{
    if (s.fifo_table_enabled == 1 && s.fifo_table && fifo_in_range(s, fifo))
        return zvl_be_load32(s.fifo_table + 4 * fifo);
    // This 0 reads the same as the entry of a FIFO without an owner.
    return 0;
}

} // namespace zvi::fmu

extern "C" {

/* ---- fast devices ------------------------------------------------------------------ */

ZV_status ZVI_HwFastFlowDeviceCreate(ZV_handle device, ZV_U16 ignored)
{
    (void)ignored;
    ZVI_device_record *d = device_record(device);
    if (!d)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    // Checked before the record is hung, so a chip without FMU state leaves the device unchanged.
    if (!state_of(zvi::handle_chip(device)))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_fmu_device *previous = d->fmu;
    ZVI_fmu_device *f = record_hang(*d);
    if (!f)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    f->mask = ZVI_FMU_NO_MASK;
    // The request is filed with the record's address, so the record has to stay alive until the
    // request is served or withdrawn.
    if (ZV_status s = ZVI_FmuGroupAllocRequest(zvi::handle_chip(device), f,
                                               ZVI_FMU_REQUEST_L1 | ZVI_FMU_REQUEST_SINGLE_L2);
        ZV_ERROR_P(s)) {
        d->fmu = previous; /* nothing was filed: the record goes */
        std::free(f);
        return s;
    }
    return ZV_OK;
}

// Runs after the FMU commit, because it reads the group numbers that commit assigned. The L1 group
// is written first, then the L2 group, and the link between them last.
ZV_status ZVI_HwFastFlowDeviceCommit(ZV_handle device)
{
    if (is_class_device(device))
        return ZVI_ERROR(ZV_ERR_ENET_MULTI_CLASS_NOT_SUPPORTED);
    const ZV_U32 chip = zvi::handle_chip(device);
    ZVI_device_record *d = device_record(device);
    if (!d)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    ZVI_fmu_state *s = state_of(chip);
    if (!s || !d->fmu)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_fmu_device &f = *d->fmu;
    // The queue is the first FIFO of the L2 group: with a group size of 8, group 5 gives queue 40.
    d->hw_queue = static_cast<ZV_U16>(f.l2_group * ZVI_FmuFifoGroupSizeGet());

    const ZV_U32 l1 = ZVI_FmuL1GroupIndexGet(device);
    if (!l1_in_range(*s, l1))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const bool limited = !unlimited(*d);
    if (limited) {
        // The high half is widened before the shift, as shifting a 32-bit value by 32 is
        // undefined. High 1 and low 0 give 4294967296.
        const ZV_U64 rate = ZV_U64{d->rate_limit_high} << 32 | d->rate_limit_low;
        ZV_U8 index = 0;
        // The increment index comes first because the divider search below needs the s->bsd entry
        // it selects.
        if (ZV_status st = ZVI_FmuIncrementIndexGet(s, rate, 1, &index); ZV_ERROR_P(st))
            return st;
        s->l1[l1].increment_index = index;
        ZV_U32 timer = 0, divider = 0;
        if (ZV_status st = ZVI_FmuDividersIndexGet(s, rate, s->bsd[index] * 8u, &timer, &divider); ZV_ERROR_P(st))
            return st;
        if (ZV_status st = ZVI_HwFmuGroupRateSet(s, l1, ZVI_FMU_L1, ZVI_FMU_SLOT_MIN, timer, divider); ZV_ERROR_P(st))
            return st;
    }
    if (ZV_status st = ZVI_FmuL1GroupSet(s, l1, limited ? 1 : 0, ZVI_FmuDeviceSelectMode(device)); ZV_ERROR_P(st))
        return st;
    // The credit limit is set whether or not the device is rate-limited; only the rate and its
    // dividers depend on the limit.
    if (ZV_status st = ZVI_HwFmuGroupCreditLimitSet(s, l1, ZVI_FMU_L1, ZVI_FMU_SLOT_MIN, ZVI_FMU_DEVICE_CREDIT, 1);
        ZV_ERROR_P(st))
        return st;

    // Recorded even when nothing is programmed below, so that the later serial allocation finds
    // the source here.
    d->tod_kind = kTodL1Group;
    d->tod_index = l1;
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    const ZVI_port_head *port =
        zvi::handle_class(d->port) == ZVI_HANDLE_PORT ? c.find<zvi::slot::Port>(zvi::handle_index(d->port)) : nullptr;
    /* Before the serial allocation made the device's entries, the record
       alone carries the source: the allocation programs it from there. */
    if (port && port->tod_mode && d->sa_device)
        if (ZV_status st = ZVI_HwDeviceTodSet(chip, d, kTodL1Group, l1); ZV_ERROR_P(st))
            return st;

    // Besides the range, the group must be marked allocated, since the steps below write its
    // record and registers.
    const ZV_U32 l2 = ZVI_FmuL2GroupIndexGet(device);
    if (!l2_in_range(*s, l2) || !s->l2[l2].allocated)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_fmu_l2_group &g = s->l2[l2];
    g.shaping_type = ZV_FMU_SHAPING_STRICT;
    // Must precede the group write below, which reads g.child_select_mode, so that a mode set by
    // this call reaches it.
    if (ZV_status st = ZVI_FmuL2SelectModeSet(ZV_FMU_SHAPING_STRICT, nullptr, device); ZV_ERROR_P(st))
        return st;
    if (ZV_status st = ZVI_HwFmuGroupCreditLimitSet(s, l2, ZVI_FMU_L2, ZVI_FMU_SLOT_MIN, ZVI_FMU_DEVICE_CREDIT, 1);
        ZV_ERROR_P(st))
        return st;
    if (ZV_status st = ZVI_FmuL2GroupSet(s, l2, 0, 1, static_cast<ZV_U16>(l1), g.child_select_mode, 1); ZV_ERROR_P(st))
        return st;
    g.parent_l1 = static_cast<ZV_U16>(l1);
    return ZVI_HwFmuL1GCRSet(s, l1, l2, 1);
}

// A result of 0 can be a real mode or a device without a record, so it cannot serve as an
// existence test.
ZV_U32 ZVI_FmuDeviceSelectMode(ZV_handle device)
{
    const ZVI_device_record *d = device_record(device);
    return d && d->fmu ? d->fmu->select_mode : 0;
}

ZV_U32 ZVI_DeviceTodIsAvailable(ZVI_device_record *device)
{
    if (!device || !device->fmu)
        return 0;
    // Either a mask or an L1 group is enough: mask 16 with L1 304 gives 0, while mask 16 with L1
    // 12 gives 1.
    return !(device->fmu->mask == ZVI_FMU_NO_MASK && device->fmu->l1_group == ZVI_FMU_NO_L1);
}

ZV_status ZVI_HwFmuFifoToChannelNumTableEnable(ZV_U32 chip)
{
    ZVI_fmu_state *s = state_of(chip);
    if (!s)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Only raises the flag. The table accessors also test the table pointer, so they stay idle
    // until the table exists.
    s->fifo_table_enabled = 1;
    return ZV_OK;
}

/* ---- TCPT marks ----------------------------------------------------------------------- */

void ZVI_HwFastFlowTcptHwFifoSet(ZV_handle device, ZV_U32 *word, ZV_U32 mask_form, ZV_U8 bit)
{
    // Fields are ORed in, so the caller supplies a word whose target bits are clear. With bit 1,
    // mask 3 in the mask form adds 0x324, and L1 group 18 in the other form adds 0x1220.
    const ZVI_device_record *d = device_record(device);
    if (!d || !d->fmu || !word)
        return;
    if (mask_form)
        *word |= 1u << 2 | ZV_U32{bit} << 5 | ZV_U32{d->fmu->mask} << 8;
    else
        *word |= ZV_U32{bit} << 5 | d->fmu->l1_group << 8;
}

void ZVI_HwPktGlobalTcptHwFifoSet(ZV_U32 ignored, const ZVI_device_record *device, ZV_U32 ignored2, ZV_U16 *control,
                                  ZV_U16 *flags, ZV_U16 *fifo)
{
    (void)ignored;
    (void)ignored2;
    if (!device || !control || !flags || !fifo)
        return;
    const ZV_U32 l2 = ZVI_FmuL2GroupIndexGet(device->handle);
    // Tested before any OR, so the three words are marked together or not at all. The FIFO number
    // goes in shifted left by 2: with 8 FIFOs per group, L2 group 3 adds 24 << 2 = 0x60.
    if (l2 >= ZVI_FMU_NO_L2)
        return;
    *control |= 0x0020;
    *flags |= 0x0800;
    *fifo |= static_cast<ZV_U16>(l2 * ZVI_FMU_FIFOS_PER_L2 << 2);
}

// Sets the same control bit as the global mark above but names no FIFO.
void ZVI_HwPktTcptFmuFifoSet(ZV_U32 ignored, ZV_U32 ignored2, ZV_U16 *control)
{
    (void)ignored;
    (void)ignored2;
    if (control)
        *control |= 0x0020;
}

/* ---- hierarchical devices ------------------------------------------------------------------ */

ZV_status ZVI_HwMixedFlowDeviceCreate(ZV_handle device, ZV_U32 kind)
{
    ZVI_device_record *d = device_record(device);
    if (!d)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    if (!state_of(zvi::handle_chip(device)))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* The kind is checked first: a zeroed record would claim mask 0 and L1
       group 0, which belong to another device. */
    if (kind >= 22 || !(kMixedKinds & (1u << kind)))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // No group request is filed here, unlike for a fast device, so no step after this one can fail
    // and need a rollback.
    ZVI_fmu_device *f = record_hang(*d);
    if (!f)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    f->mask = ZVI_FMU_NO_MASK;
    f->l1_group = ZVI_FMU_NO_L1;
    d->tod_kind = kTodL1Group;
    // Holds the no-group value because the device has no L1 group yet at this point.
    d->tod_index = ZVI_FMU_NO_L1;
    return ZV_OK;
}

void ZVI_HwFlowDeviceUndo(ZV_U32 chip, ZVI_device_record *device, ZVI_fmu_device *previous)
{
    // When the device still holds `previous`, the create hung nothing, and going on would free a
    // record that is in use.
    if (!device || device->fmu == previous)
        return;
    // Withdrawn before the free, so that no filed request is left pointing at released memory.
    ZVI_FmuGroupAllocRequestWithdraw(chip, device->fmu);
    std::free(device->fmu);
    device->fmu = previous;
}

ZV_status ZVI_UpiTqFmuFifoAlloc(ZV_U32 chip, ZVI_device_record *device, ZV_U32 ignored)
{
    (void)ignored;
    if (!device || !state_of(chip))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_fmu_device *previous = device->fmu;
    ZVI_fmu_device *f = record_hang(*device);
    if (!f)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    /* No mask: a zeroed record would claim mask 0, another device's. */
    f->mask = ZVI_FMU_NO_MASK;
    // Files the same two requests as the fast device create; on failure the old record hangs again
    // and the new one is freed.
    if (ZV_status s = ZVI_FmuGroupAllocRequest(chip, f, ZVI_FMU_REQUEST_L1 | ZVI_FMU_REQUEST_SINGLE_L2); ZV_ERROR_P(s)) {
        device->fmu = previous;
        std::free(f);
        return s;
    }
    return ZV_OK;
}

} // extern "C"
