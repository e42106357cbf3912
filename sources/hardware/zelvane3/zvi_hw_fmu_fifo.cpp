/*
 * Channel FIFOs: create and modify (host record only), write (enable),
 * disable, delete, and the small services that reach a channel's FIFO
 * (its number, the first FIFO of a device, the forwarding-stage words, the
 * drained test, the WRED status). The life cycle and its invariants are in
 * zvi_hw_fmu_device.h.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_fmu"
#include "core/zvi_status.h"

#include "core/system/zvi_modules.h"
#include "core/zvi_channel.h"
#include "core/zvi_object_calls.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "zv_errors.h"

using namespace zvi::fmu;

namespace {

using CM = ZVI_channel_service_ops;

constexpr ZV_U32 kEntryCounter = 2;   /* L3 field: entries in the FIFO */
constexpr ZV_U32 kTableIndex = 0x3FFFFu; /* a channel's table index: handle bits 17-0 */

/* The type a FIFO of `slot` takes: type 9 is strict for its first one or two
   slots and its inner type after them. */
void resolve(ZV_U8 &type, const void *&params, ZV_U32 slot)
{
    // Other types pass through untouched, and so does type 9 without parameters, since there is
    // nothing to read the strict count or the inner type from.
    if (type != ZV_FMU_SHAPING_STRICT_AND_SHAPED || !params)
        return;
    const auto *p = static_cast<const ZV_fmu_shaping_strict_and_shaped *>(params);
    // With ZV_FMU_SHAPING_TWO_FIXED_FIFOS set, slots 0 and 1 become strict and slot 2 is the first
    // to take the inner type; without it only slot 0 is strict.
    const ZV_U32 strict = (p->mode & ZV_FMU_SHAPING_TWO_FIXED_FIFOS) ? 2 : 1;
    if (slot < strict) {
        type = ZV_FMU_SHAPING_STRICT;
        params = nullptr;
    } else {
        type = static_cast<ZV_U8>(p->inner_type);
        params = p->inner_params;
    }
}

/* A FIFO's L2 group owns it (and gives it back with the group). */
bool group_owned(const ZVI_fmu_state &s, ZV_U32 fifo)
{
    // A group's FIFOs are numbered consecutively, so dividing by the FIFOs per group gives the
    // owner.
    const ZVI_fmu_l2_group &g = s.l2[fifo / ZVI_FMU_FIFOS_PER_L2];
    return g.mode == ZV_MODE_SW || g.fixed_fifos != 0;
}

/* The record of a FIFO nobody holds (as the FMU state starts them). */
void fifo_free(ZVI_fmu_state &s, ZV_U32 fifo)
{
    s.l3[fifo] = ZVI_fmu_l3_group{};
    s.l3[fifo].shaping_type = ZV_FMU_SHAPING_STRICT;
    s.l3[fifo].units = 1;
}

/* The channel's FIFO, checked: below the counts and allocated. */
ZV_status channel_fifo(const zvi::Site &site, ZV_handle channel, ZVI_fmu_state *&s, ZV_U32 &fifo)
{
    // Both outputs are written before the checks, so after an error they may hold a null state or
    // an unusable number and must not be used.
    s = state_of(zvi::handle_chip(channel));
    if (!s)
        return zvi::raise(site, ZV_ERR_ZDRV);
    fifo = ZVI_FmuL3GroupIndexGet(channel);
    if (!fifo_ok(*s, fifo))
        return zvi::raise(site, ZV_ERR_ZDRV);
    return ZV_OK;
}

// Folds any non-error status into plain ZV_OK, so callers of the entry points that use it see
// either an error or ZV_OK.
ZV_status ok_unless_error(ZV_status s) { return ZV_ERROR_P(s) ? s : ZV_status{ZV_OK}; }

} // namespace

extern "C" {

// Serves both create and modify. A create finds the L2 group from `owner` and picks a FIFO in it;
// a modify keeps the FIFO in `context` and rebuilds its record. The new record is assembled in a
// local and stored only when every check has passed, so a refused modify leaves the old settings
// in force.
ZV_status ZVI_FmuChannelCreate(ZVI_fmu_channel *context, ZV_handle owner, ZV_U8 type, const void *params,
                               ZV_U32 modify)
{
    const ZV_U32 chip = zvi::handle_chip(owner);
    ZVI_fmu_state *s = state_of(chip);
    if (!s || !context)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // On a create the owner has to lead to an L2 group, so a channel handle is refused; a modify
    // does pass the channel's own handle.
    if (!modify && zvi::handle_class(owner) == ZVI_HANDLE_TX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (context->slot >= ZVI_FMU_FIFOS_PER_L2)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The "no FIFO" marker is turned into the "no group" marker before the range check, because
    // dividing the marker could give a number that looks like a real group.
    const ZV_U32 l2 = modify ? (context->fifo == ZVI_FMU_NO_L3 ? ZVI_FMU_NO_L2 : context->fifo / ZVI_FMU_FIFOS_PER_L2)
                             : ZVI_FmuL2GroupIndexGet(owner);
    ZVI_FMU_REQUIRE(l2_in_range(*s, l2));
    const ZVI_fmu_l2_group &g = s->l2[l2];
    if (!g.allocated)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Must come before resolve: the select mode belongs to the whole L2 group and is judged on the
    // type the caller gave, not on the strict or inner type this one slot ends up with.
    if (ZV_status st = ZVI_FmuL3SelectModeSet(type, params, l2_group_handle(chip, l2)); ZV_ERROR_P(st))
        return st;

    resolve(type, params, context->slot);
    // Tested after resolve, so a type 9 whose inner type is WFQ or CIR/EIR with null inner
    // parameters is refused too, but only for slots past the strict ones.
    if ((type == ZV_FMU_SHAPING_WFQ || type == ZV_FMU_SHAPING_CIR_EIR) && !params)
        return ZVI_ERROR(ZV_ERR_BAD_SHAPING_PARAMS);

    ZV_U32 fifo = 0;
    bool took = false;
    if (modify) {
        fifo = context->fifo;
    } else if (g.mode == ZV_MODE_SW || g.fixed_fifos) {
        // In these groups the slot fixes the FIFO: slot 3 of group 2 is FIFO 2 *
        // ZVI_FMU_FIFOS_PER_L2 + 3. Nothing is allocated, so `took` stays false and a failure
        // gives nothing back.
        fifo = l2 * ZVI_FMU_FIFOS_PER_L2 + context->slot;
    } else {
        if (ZV_status st = ZVI_FmuL3GroupAlloc(s, l2, type, params, context->slot, &fifo); ZV_ERROR_P(st))
            return st;
        took = true;
    }
    fifo &= 0xFFFFu;
    /* A failed create gives back the FIFO it took; nothing else is changed
       before the end. */
    const auto give_back = [&](ZV_status st) {
        // The range is tested again because the first caller of give_back is the path where the
        // number is out of range and must not index the records.
        if (took && fifo_in_range(*s, fifo))
            fifo_free(*s, fifo);
        return st;
    };
    if (!fifo_in_range(*s, fifo))
        return give_back(ZVI_ERROR(ZV_ERR_ZDRV));

    const ZVI_fmu_l3_group &was = s->l3[fifo];
    // Starts from zero and carries over only the allocation mark and the drop settings; shaping
    // values of the previous use do not leak into the new type.
    ZVI_fmu_l3_group next{};
    next.allocated = was.allocated;
    next.wred_on = was.wred_on;
    next.max_threshold = was.max_threshold;
    next.alpha1 = was.alpha1;
    next.parent_l2 = l2;
    next.shaping_type = type;
    // On a modify `owner` is the channel itself, so the units are asked for the device kept in the
    // context.
    if (ZV_status st = ZVI_FmuShapingUnitsGet(modify ? context->device : owner, &next.units); ZV_ERROR_P(st))
        return give_back(st);
    // WRR is refused for a FIFO even when it arrives as the inner type of type 9, because `type`
    // is already resolved here.
    if (type == ZV_FMU_SHAPING_WRR || (type == ZV_FMU_SHAPING_CIR_EIR && next.units == 0))
        return give_back(ZVI_ERROR(ZV_ERR_UNSUPPORTED));
    if (ZV_status st = shaping_fill(ZVI_SITE, *s, next, type, params); ZV_ERROR_P(st))
        return give_back(st);
    if (type == ZV_FMU_SHAPING_STRICT)
        next.units = 1;

    // The commit point: no step after this can fail, so give_back is no longer needed.
    s->l3[fifo] = next;
    if (!modify) {
        context->fifo = fifo;
        // Ties the FIFO to its channel. A modify skips this because neither the FIFO nor the
        // channel changes.
        fifo_table_set(*s, fifo, context->handle & kTableIndex);
    }
    return ZV_OK;
}

ZV_status ZVI_HwFastFlowChannelCreate(ZVI_fmu_channel *context, ZV_handle device, ZV_U32 type, const void *params)
{
    return ZVI_FmuChannelCreate(context, device, static_cast<ZV_U8>(type), params, 0);
}

ZV_status ZVI_HwFastFlowChannelModify(ZVI_fmu_channel *context, ZV_U32 type, const void *params)
{
    // Has to precede the call below, whose arguments already read context->handle.
    if (!context)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ZV_status st = ZVI_FmuChannelCreate(context, context->handle, static_cast<ZV_U8>(type), params, 1);
        ZV_ERROR_P(st))
        return st;
    // Writes the new record with put-disable set, so a modified channel still needs
    // ZVI_HwFastFlowChannelEnable, which writes the same record with put-disable 0. If this write
    // fails, the host record keeps the new settings.
    return ZVI_FmuChannelSet(zvi::handle_chip(context->handle), context->fifo, 1);
}

// Copies a FIFO's host record to the hardware: group word, shaping, drop mode, then put-disable.
// Put-disable goes last so that, when it is being cleared, the shaping and drop settings are
// already written. The first failure ends the sequence and earlier writes are not undone.
ZV_status ZVI_FmuChannelSet(ZV_U32 chip, ZV_U32 fifo, ZV_U32 put_disable)
{
    ZVI_fmu_state *s = state_of(chip);
    fifo &= 0xFFFFu;
    if (!s || !fifo_ok(*s, fifo))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZVI_fmu_l3_group &f = s->l3[fifo];
    if (f.shaping_type < ZV_FMU_SHAPING_STRICT || f.shaping_type > ZV_FMU_SHAPING_CIR_EIR)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ZV_status st = ZVI_FmuL3GroupSet(s, fifo); ZV_ERROR_P(st))
        return st;
    if (ZV_status st = shaping_write(*s, f, fifo, ZVI_FMU_L3); ZV_ERROR_P(st))
        return st;
    if (ZV_status st = ZVI_HwFmuDropModeSet(s, static_cast<ZV_U16>(fifo), f.wred_on, f.max_threshold, f.alpha1);
        ZV_ERROR_P(st))
        return st;
    return ZVI_HwFmuL3GRPutDisableSet(s, fifo, put_disable);
}

ZV_status ZVI_HwFastFlowChannelEnable(ZV_handle channel)
{
    return ok_unless_error(ZVI_FmuChannelSet(zvi::handle_chip(channel), ZVI_FmuL3GroupIndexGet(channel), 0));
}

ZV_status ZVI_FmuChannelDisable(ZV_handle channel)
{
    ZVI_fmu_state *s = nullptr;
    ZV_U32 fifo = 0;
    if (ZV_status st = channel_fifo(ZVI_SITE, channel, s, fifo); ZV_ERROR_P(st))
        return st;
    return fifo_disable(ZVI_SITE, *s, fifo);
}

ZV_status ZVI_HwFastFlowChannelDisable(ZV_handle channel) { return ok_unless_error(ZVI_FmuChannelDisable(channel)); }
ZV_status ZVI_HwMixedFlowChannelDisable(ZV_handle channel) { return ok_unless_error(ZVI_FmuChannelDisable(channel)); }

ZV_status ZVI_HwFastFlowChannelDelete(ZV_handle channel)
{
    ZVI_fmu_state *s = nullptr;
    ZV_U32 fifo = 0;
    if (ZV_status st = channel_fifo(ZVI_SITE, channel, s, fifo); ZV_ERROR_P(st))
        return st;
    /* A FIFO of a software-mode group or of fixed FIFOs stays with its group:
       the next channel on its slot uses it without an allocation. Any other
       goes back clean, so the next channel inherits no drop settings. */
    if (!group_owned(*s, fifo))
        fifo_free(*s, fifo);
    // Cleared in both cases; otherwise a FIFO that stays with its group would go on naming the
    // deleted channel.
    fifo_table_set(*s, fifo, 0);
    return ZV_OK;
}

ZV_U32 ZVI_HwChannelFifoNumGet(ZV_handle channel) { return ZVI_FmuL3GroupIndexGet(channel); }

// For a channel gives its own FIFO, for other handles the first FIFO of the L2 group they resolve
// to. `fifo` is written only on success.
ZV_status ZVI_HwFastFlowTxFifoStartGet(ZV_handle handle, ZV_U32 ignored, ZV_U16 *fifo)
{
    (void)ignored;
    ZVI_fmu_state *s = state_of(zvi::handle_chip(handle));
    if (!s || !fifo)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Starting from the marker lets a handle without an L2 group fall through to the fifo_ok check
    // and fail there.
    ZV_U32 f = ZVI_FMU_NO_L3;
    if (zvi::handle_class(handle) == ZVI_HANDLE_TX_CHANNEL) {
        f = ZVI_FmuL3GroupIndexGet(handle);
    } else {
        const ZV_U32 l2 = ZVI_FmuL2GroupIndexGet(handle);
        if (l2 < ZVI_FMU_L2_GROUPS)
            f = l2 * ZVI_FMU_FIFOS_PER_L2;
    }
    if (!fifo_ok(*s, f))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *fifo = static_cast<ZV_U16>(f);
    return ZV_OK;
}

// Builds the forwarding word for a channel's FIFO or a device's first FIFO. `word` is zeroed ahead
// of the handle checks, so it reads 0 after those fail, while `flags` only gains a bit on success
// and keeps what the caller had in it.
ZV_status ZVI_HwFastFlowNextFwStageSet(ZV_handle handle, ZV_U32 *word, ZV_U32 *flags)
{
    if (!word || !flags)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *word = 0;
    ZVI_fmu_state *s = state_of(zvi::handle_chip(handle));
    if (!s)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 cls = zvi::handle_class(handle), sub = zvi::handle_subtype(handle);
    ZV_U32 f = ZVI_FMU_NO_L3;
    if (cls == ZVI_HANDLE_TX_CHANNEL) {
        f = ZVI_FmuL3GroupIndexGet(handle);
    } else if (cls == ZVI_HANDLE_DEVICE || (cls == ZVI_HANDLE_DEVICE_2 && (sub == kLagSubtype || sub == kEfmSubtype))) {
        const ZV_U32 l2 = ZVI_FmuL2GroupIndexGet(handle);
        if (l2 < ZVI_FMU_L2_GROUPS)
            f = l2 * ZVI_FMU_FIFOS_PER_L2;
    } else {
        // Stricter than ZVI_HwFastFlowTxFifoStartGet: only channels, devices, and the LAG and EFM
        // kinds of the second device class are accepted.
        return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    if (!fifo_ok(*s, f))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *word = ZVI_FMU_FWD_VALID | (f & ZVI_FMU_FWD_FIFO);
    *flags |= ZVI_FMU_FWD_FLAG;
    return ZV_OK;
}

// Returns 1 only when the hardware entry counter reads 0. A bad chip, context, device or FIFO
// number also returns 0, so a caller that polls cannot tell "still holds entries" from "could not
// be read".
ZV_U32 ZVI_FastFlowIsDisabled(const ZVI_fmu_channel *context, ZV_U32 chip)
{
    ZVI_fmu_state *s = state_of(chip);
    if (!s || !context)
        return 0;
    ZV_U32 fifo = ZVI_FMU_NO_L3;
    if (zvi::module_value<&CM::over_shaping_group>(0, context->handle)) {
        fifo = context->fifo;
    } else {
        const ZVI_device_record *d = device_record(context->device);
        if (!d || !d->fmu)
            return 0;
        // Otherwise the FIFO is worked out from the device's L2 group and the channel's slot, the
        // same formula the create uses for fixed positions.
        fifo = d->fmu->l2_group * ZVI_FMU_FIFOS_PER_L2 + context->slot;
    }
    if (!fifo_in_range(*s, fifo))
        return 0;
    const uintptr_t w = s->l3_window;
    // Bitmap rows cover sixteen FIFOs, so FIFO 35 is in row 2. The value read is dropped; the
    // counter below alone decides the result.
    kL3Bitmaps.seek(w, fifo >> 4);
    (void)ZVL_RegRead32(w + kL3Bitmaps.addr);
    (void)kL3Bitmaps.next(w);
    // The low four bits select the field and the rest the FIFO: for FIFO 5 the counter is at 5 <<
    // 4 | 2 = 0x52.
    kL3Fields.seek(w, fifo << 4 | kEntryCounter);
    (void)ZVL_RegRead32(w + kL3Fields.addr);
    return kL3Fields.next(w) == 0 ? 1 : 0;
}

// Fills three words, so `out` must have room for them: the two alpha values of the channel's FIFO,
// then the WRED shift.
ZV_status ZVI_FmuHwGetInfo(ZV_U32 chip, ZV_handle channel, ZV_U32 *out)
{
    /* Only a fast transmit channel has an FMU FIFO; a receive channel of a
       fast device is fast by its mode but has none. */
    if (zvi::handle_class(channel) != ZVI_HANDLE_TX_CHANNEL || !ZVI_ChannelIsFastByHandle(channel))
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    ZVI_fmu_state *s = state_of(chip);
    if (!s || !out)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 fifo = ZVI_FmuL3GroupIndexGet(channel);
    if (!fifo_in_range(*s, fifo))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const uintptr_t w = s->l3_window;
    kL3Fields.seek(w, fifo << 4 | kL3AlphaField);
    (void)ZVL_RegRead32(w + kL3Fields.addr);
    const ZV_U32 alpha = kL3Fields.next(w);
    out[0] = L3Alpha::alpha1.get(alpha);
    out[1] = L3Alpha::alpha2.get(alpha);
    // The shift comes from a global register, so it is the same for the FIFOs sharing that
    // register block, unlike the alphas read from the FIFO's own field.
    out[2] = GeneralMode::wred_shift.get(GeneralMode::read(s->globals));
    return ZV_OK;
}

} // extern "C"

namespace zvi::fmu {

// Stops a FIFO from the input side on: put-disable first, then the credits of both sides off, then
// the rates removed. The caller must have bounded `fifo`, as channel_fifo does. The function does
// not itself edit the record, from which ZVI_FmuChannelSet can write the settings again.
ZV_status fifo_disable(const Site &site, ZVI_fmu_state &s, ZV_U32 fifo)
{
    const ZVI_fmu_l3_group &f = s.l3[fifo];
    if (f.shaping_type < ZV_FMU_SHAPING_STRICT || f.shaping_type > ZV_FMU_SHAPING_CIR_EIR)
        return raise(site, ZV_ERR_ZDRV);
    if (ZV_status st = ZVI_HwFmuL3GRPutDisableSet(&s, fifo, 1); ZV_ERROR_P(st))
        return st;
    for (ZV_U32 side : {ZVI_FMU_SLOT_MIN, ZVI_FMU_SLOT_MAX})
        if (ZV_status st = ZVI_HwFmuGroupCreditSet(&s, fifo, ZVI_FMU_L3, side, 0, f.units, f.increment_index);
            ZV_ERROR_P(st))
            return st;
    // Weighted types keep their rate in the weight slot and CIR/EIR in the min and max slots;
    // strict has no rate to remove.
    switch (f.shaping_type) {
    case ZV_FMU_SHAPING_WFQ:
    case ZV_FMU_SHAPING_WRR:
        return ZVI_HwFmuGroupRateSet(&s, fifo, ZVI_FMU_L3, ZVI_FMU_SLOT_WEIGHT, ZVI_FMU_NO_TIMER, ZVI_FMU_NO_DIVIDER);
    case ZV_FMU_SHAPING_CIR_EIR:
        for (ZV_U32 side : {ZVI_FMU_SLOT_MIN, ZVI_FMU_SLOT_MAX})
            if (ZV_status st = ZVI_HwFmuGroupRateSet(&s, fifo, ZVI_FMU_L3, side, ZVI_FMU_NO_TIMER, ZVI_FMU_NO_DIVIDER);
                ZV_ERROR_P(st))
                return st;
        return ZV_OK;
    default:
        return ZV_OK;
    }
}

} // namespace zvi::fmu
