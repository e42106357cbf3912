/*
 * FMU L1 groups: one device (or one class of a multi-class device) each,
 * selecting among their L2 groups. A device's first group outside a block
 * stands alone (the device's transmit time-of-day source is the group); a
 * second group, or a first one in a block, puts the device's groups under a
 * mask that selects among them.
 *
 * Invariants:
 *  1. Only groups with `allocated` and `in_block` both 0 are handed out by
 *     the round robin; a block's groups are taken by index only.
 *  2. One select mode per mask: every group connected to it maps to it.
 *  3. A create that fails gives back everything it took: the group, the
 *     mask it connected the device to, the counts and the device's words.
 *  4. A delete zeroes the record but keeps `in_block`: the group stays
 *     reserved for its block.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_fmu"
#include "core/zvi_status.h"

#include <cstring>

#include "core/zvi_device_enet.h"
#include "hardware/zelvane3/zvi_hw_efm_bonding.h"
#include "hardware/zelvane3/zvi_hw_fmu_detail.h"
#include "hardware/zelvane3/zvi_hw_sa_device.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "zv_errors.h"

using namespace zvi::fmu;

namespace {

// The two kinds of time-of-day source a create records in tod_kind. With the first, tod_index is a
// mask number; with the second, an L1 group number.
constexpr ZV_U32 kTodMask = 5, kFmuL1TodL1Group = 6;

/* What an L1 create may change before it fails, put back unless kept. */
class L1Undo {
public:
    // Takes the snapshot, so it must be built before the first change. The FMU part and the
    // Ethernet mask rate limit are saved separately because the device record only leads to them:
    // copying the record would copy the pointer, not the values behind it. `d.fmu` must not be
    // null.
    L1Undo(ZVI_fmu_state &s, ZVI_device_record &d) : s_(s), d_(d), fmu_(*d.fmu), device_(d)
    {
        if (const ZVI_enet_device_record *e = zvi::enet_device(&d))
            mask_rate_limit_ = e->mask_rate_limit;
        // All masks are saved because it is not known yet which one the device will be connected
        // to.
        std::memcpy(masks_, s.masks, sizeof masks_);
        next_l1_ = s.next_l1;
        // The device's current first group is saved as well, since moving it under a mask can
        // change its record.
        if (fmu_.l1_group < ZVI_FMU_L1_GROUPS)
            first_ = s.l1[fmu_.l1_group];
    }
    ~L1Undo()
    {
        if (kept_)
            return;
        // Only host records are put back here; the destructor writes no registers.
        std::memcpy(s_.masks, masks_, sizeof masks_);
        s_.next_l1 = next_l1_;
        if (fmu_.l1_group < ZVI_FMU_L1_GROUPS)
            s_.l1[fmu_.l1_group] = first_;
        // The initial value ZVI_FMU_L1_GROUPS means nothing was taken. This runs after the first
        // group is restored, so if both are the same index the group still ends up free.
        if (taken_ < ZVI_FMU_L1_GROUPS) {
            const ZV_U8 in_block = s_.l1[taken_].in_block;
            s_.l1[taken_] = ZVI_fmu_l1_group{};
            s_.l1[taken_].in_block = in_block;
        }
        *d_.fmu = fmu_;
        // The device fields the create may touch are restored one by one. A new field changed by
        // ZVI_FmuL1GroupCreate needs its own line here, or it will survive a failed create.
        d_.tx_pending = device_.tx_pending;
        if (ZVI_enet_device_record *e = zvi::enet_device(&d_))
            e->mask_rate_limit = mask_rate_limit_;
        d_.rate_limit_high = device_.rate_limit_high;
        d_.rate_limit_low = device_.rate_limit_low;
        d_.tod_kind = device_.tod_kind;
        d_.tod_index = device_.tod_index;
    }
    // To be called as soon as a group is marked allocated; a return in between would leave the
    // group allocated with no owner.
    void taken(ZV_U32 index) { taken_ = index; }
    void keep() { kept_ = true; }

private:
    ZVI_fmu_state &s_;
    ZVI_device_record &d_;
    ZVI_fmu_device fmu_;
    ZVI_device_record device_;
    ZV_U32 mask_rate_limit_ = 0; /* an Ethernet device's */
    ZVI_fmu_mask masks_[ZVI_FMU_MASKS];
    ZVI_fmu_l1_group first_{};
    ZV_U16 next_l1_;
    ZV_U32 taken_ = ZVI_FMU_L1_GROUPS;
    bool kept_ = false;
};

// All ones in both halves means no limit; one half alone being all ones is still a real rate.
bool has_rate_limit(const ZVI_device_record &d)
{
    return !(d.rate_limit_high == 0xFFFFFFFFu && d.rate_limit_low == 0xFFFFFFFFu);
}
ZV_U64 rate_limit(const ZVI_device_record &d) { return ZV_U64{d.rate_limit_high} << 32 | d.rate_limit_low; }

// Tests the chip's own group count and the array size, so a wrong count can't lead past the array.
bool index_ok(const ZVI_fmu_state &s, ZV_U32 index) { return index < s.l1_count && index < ZVI_FMU_L1_GROUPS; }

/* The parent of an L1 group must have a multi-class port's swap pending to
   take a group: its classes own the port's shaping. */
bool multi_class_refused(const ZVI_device_record &d)
{
    // Only an Ethernet port can be multi-class, so a device on another port is never refused here.
    if (zvi::handle_class(d.port) != ZVI_HANDLE_PORT || zvi::handle_subtype(d.port) != ZVI_PORT_SUBTYPE_ENET)
        return false;
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(d.port));
    const ZVI_port_head *port = c ? c.find<zvi::slot::Port>(zvi::handle_index(d.port)) : nullptr;
    const ZVI_enet_device_record *e = zvi::enet_device(&d);
    // A device without an Ethernet record counts as having no swap pending and is refused on a
    // multi-class port.
    return port && port->multi_class && (!e || e->swap_pending == 0);
}

/* Points the device's transmit entry at its time-of-day source. Before the
   commit the device has no serial-arbiter entry yet; the commit takes the
   source from the record. */
ZV_status tod_point(ZV_U32 chip, ZV_handle parent, ZVI_device_record &d, const Parent &p)
{
    // A plain device must sit on a UPI or Ethernet port, and if that port has no time-of-day mode
    // there is nothing to point, which counts as success. LAG and EFM parents skip these port
    // checks.
    if (!p.lag_or_efm) {
        const ZV_U32 sub = zvi::handle_subtype(d.port);
        if (zvi::handle_class(d.port) != ZVI_HANDLE_PORT || (sub != ZVI_PORT_SUBTYPE_UPI && sub != ZVI_PORT_SUBTYPE_ENET))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(d.port));
        const ZVI_port_head *port = c ? c.find<zvi::slot::Port>(zvi::handle_index(d.port)) : nullptr;
        if (!port || !port->tod_mode)
            return ZV_OK;
    }
    if (!d.sa_device)
        return ZV_OK;
    if (!p.lag_or_efm || p.lag)
        return ZVI_HwDeviceTodSet(chip, &d, d.tod_kind, d.tod_index);
    /* An EFM-bonding group's transmit entry carries the index in its user
       word too; a refused source puts the word back (invariant 3). */
    ZV_U32 word = 0;
    // The old word has to be read before the next call overwrites it, since it is what the failure
    // path writes back.
    if (ZV_status s = ZVI_SaDeviceTxUDGet(chip, zvi::handle_index(parent), &word); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_HwEfmBondingOverEnetCfuTxEntryUDSet(parent, &d, d.tod_index); ZV_ERROR_P(s))
        return s;
    const ZV_status s = ZVI_HwDeviceTodSet(chip, &d, d.tod_kind, d.tod_index);
    if (ZV_ERROR_P(s))
        (void)ZVI_SaDeviceTxUDSet(chip, &d, &word);
    return s;
}

} // namespace

extern "C" {

// Round robin over the chip's groups, starting where the last search ended and wrapping. With 8
// groups and next_l1 at 6 the order is 6, 7, 0, 1 and so on. The group is marked allocated before
// its index is returned, and a full table gives an allocation error.
ZV_status ZVI_FmuL1GroupAlloc(ZVI_fmu_state *state, ZV_U32 *index)
{
    const ZV_U32 count = state->l1_count;
    // Also keeps the modulo below from dividing by zero.
    if (count == 0 || count > ZVI_FMU_L1_GROUPS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    for (ZV_U32 k = 0; k < count; k++) {
        const ZV_U32 i = (state->next_l1 + k) % count;
        ZVI_fmu_l1_group &g = state->l1[i];
        if (g.allocated || g.in_block)
            continue;
        g.allocated = 1;
        *index = i;
        // May become equal to the count: after taking group 7 of 8 it is 8, and the modulo brings
        // the next search back to 0.
        state->next_l1 = static_cast<ZV_U16>(i + 1);
        return ZV_OK;
    }
    return ZVI_ERROR(ZV_ERR_FMU_L1_GROUP_ALLOCATION);
}

// Takes exactly the group asked for, or refuses. The round-robin position is left alone, since the
// search skips allocated groups anyway.
ZV_status ZVI_FmuL1GroupSpecificAlloc(ZVI_fmu_state *state, ZV_U32 index)
{
    if (index >= ZVI_FMU_L1_GROUPS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_fmu_l1_group &g = state->l1[index];
    if (g.allocated || g.in_block)
        return ZV_STATUS_OF(ZV_ERR_FMU_L1_GROUP_ALLOCATION); /* a refusal the caller expects: not reported */
    g.allocated = 1;
    return ZV_OK;
}

// Turns a shaping type into a select mode and holds a mask to one mode. The first group on a mask
// sets the mode, in the record and in hardware; later ones must ask for the same. A device without
// a mask only has the value recorded.
ZV_status ZVI_FmuL1SelectModeSet(ZV_U8 type, const void *params, ZV_handle parent)
{
    const Parent p = parent_of(parent);
    ZVI_fmu_state *s = state_of(zvi::handle_chip(parent));
    if (!p.record || !s)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_U32 value = 0;
    if (ZV_status st = ZVI_FmuSelectModeValueGet(ZVI_FMU_L1, type, params, &value); ZV_ERROR_P(st))
        return st;
    ZVI_fmu_device &d = *p.record->fmu;
    if (d.mask != ZVI_FMU_NO_MASK) {
        if (d.mask >= s->mask_count || d.mask >= ZVI_FMU_MASKS)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        ZVI_fmu_mask &m = s->masks[d.mask];
        // No group is connected yet, so the mask is free to change mode. The record is set before
        // the hardware write; within a create, L1Undo puts it back if the write fails.
        if (m.l1_count == 0) {
            m.select_mode = value;
            if (ZV_status st = ZVI_HwFmuFML1MSet(s, d.mask, value); ZV_ERROR_P(st))
                return st;
        } else if (m.select_mode != value) {
            return ZVI_ERROR(ZV_ERR_SHAPING_GROUP_TYPE_INCONSISTENCY);
        }
    }
    d.select_mode = value;
    return ZV_OK;
}

// Returns a group handle or an error status in the same value, so callers must test it with
// ZV_ERROR_P. The checks come first, then the changes under L1Undo, then the shaping and the
// time-of-day source. The new group is left disabled; ZVI_FmuL1GroupEnable writes its credits and
// puts it under its mask's scheduling.
ZV_handle ZVI_FmuL1GroupCreate(ZV_handle parent, ZV_U8 type, const void *params, ZV_handle block,
                               ZV_U16 index_in_block, ZV_U8 protocol)
{
    const ZV_U32 chip = zvi::handle_chip(parent);
    ZVI_fmu_state *s = state_of(chip);
    if (!s)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_U32 value = 0;
    if (ZV_status st = ZVI_FmuSelectModeValueGet(ZVI_FMU_L1, type, params, &value); ZV_ERROR_P(st))
        return st;
    if (type != ZV_FMU_SHAPING_STRICT && !params)
        return ZVI_ERROR(ZV_ERR_BAD_SHAPING_PARAMS);
    if (!parent_kind(parent))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const Parent p = parent_of(parent);
    if (!p.record)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_device_record &dev = *p.record;
    ZVI_fmu_device &d = *dev.fmu;
    if (!p.multi_class && multi_class_refused(dev))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // A LAG or EFM parent holds a single L1 group, so a second create is refused before anything
    // is changed.
    if (p.lag_or_efm && d.l1_group_count == 1)
        return ZVI_ERROR(ZV_ERR_ONLY_ONE_L1_GROUP_OVER_LAG_SUPPORTED);

    // A handle that is not an L1 block is taken as "no block", and the group then comes from the
    // round robin. For a block, its own index is also the index of its first group.
    const bool in_block = is_shaping(block, ZVI_SHAPING_L1_BLOCK);
    ZV_U32 b = 0;
    if (in_block) {
        b = group_index(block);
        if (!index_ok(*s, b))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        if (!s->l1_blocks[b].allocated)
            return ZVI_ERROR(ZV_ERR_HANDLE);
        if (index_in_block >= s->l1_blocks[b].size)
            return ZVI_ERROR(ZV_ERR_FMU_L1_GROUP_ALLOCATION);
    }

    // From here to undo.keep() any return rolls the host records back, so new checks that change
    // nothing belong above this line and new changes below it.
    L1Undo undo(*s, dev);
    // Marks the transmit side as waiting; the group's first enable starts it and clears the mark.
    if (p.lag_or_efm)
        dev.tx_pending = 1;
    /* The device's first group, when this create moves it under a mask. */
    ZV_U32 moved = ZVI_FMU_NO_L1;
    // Connects in two cases: a first group in a block (0 groups, block) and a second group outside
    // one (1 group, no block). A first group outside a block needs no mask. A block group on a
    // device whose first group stands alone isn't connected, and is refused below for want of a
    // mask.
    if (d.mask == ZVI_FMU_NO_MASK && ((d.l1_group_count != 0) != in_block)) {
        // Noted before connecting, because the already running group needs its bit in the mask's
        // map at the end.
        if (d.l1_group_count != 0)
            moved = d.l1_group;
        if (ZV_status st = ZVI_FmuConnectDeviceToMask(s, &dev); ZV_ERROR_P(st))
            return st;
    }
    // Must follow the connection: only then does it compare the new type with the mode of the mask
    // the group will share.
    if (ZV_status st = ZVI_FmuL1SelectModeSet(type, params, parent); ZV_ERROR_P(st))
        return st;

    ZV_U32 index = 0;
    if (d.mask == ZVI_FMU_NO_MASK) {
        // With groups already present this is the mix of a standalone group and a block, a usage
        // error; without any, a mask should have been connected above, so the state itself is
        // wrong.
        if (in_block)
            return ZVI_ERROR(d.l1_group_count != 0 ? ZV_ERR_SHAPING_GROUP_USAGE : ZV_ERR_ZDRV);
        // Strict priority is accepted only inside a block, here and in the mask branch below.
        if (strict_like(type, params))
            return ZVI_ERROR(ZV_ERR_STRICT_SHAPING_NOT_IN_BLOCK);
        if (ZV_status st = ZVI_FmuL1GroupAlloc(s, &index); ZV_ERROR_P(st))
            return st;
        undo.taken(index);
        d.l1_group = index;
    } else {
        if (d.mask >= s->mask_count || d.mask >= ZVI_FMU_MASKS)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        ZVI_fmu_mask &m = s->masks[d.mask];
        if (in_block) {
            // A mask serves one block at most: the first block group records the block, and a
            // group of another block is then refused.
            if (m.l1_block != 0 && m.l1_block != block)
                return ZVI_ERROR(ZV_ERR_SHAPING_GROUP_USAGE);
            // With a block starting at group 16, index_in_block 3 gives group 19. The sum is
            // checked against the array before it is used.
            index = b + index_in_block;
            if (index >= ZVI_FMU_L1_GROUPS)
                return ZVI_ERROR(ZV_ERR_ZDRV);
            if (s->l1[index].allocated)
                return ZVI_ERROR(ZV_ERR_FMU_L1_GROUP_ALLOCATION);
            s->l1[index].allocated = 1;
            undo.taken(index);
            s->l1[index].l1_block = block;
            m.l1_block = block;
        } else {
            // The reverse of the block rule: once a mask belongs to a block, groups from the round
            // robin can't join it.
            if (m.l1_block != 0)
                return ZVI_ERROR(ZV_ERR_SHAPING_GROUP_USAGE);
            if (strict_like(type, params))
                return ZVI_ERROR(ZV_ERR_STRICT_SHAPING_NOT_IN_BLOCK);
            if (ZV_status st = ZVI_FmuL1GroupAlloc(s, &index); ZV_ERROR_P(st))
                return st;
            undo.taken(index);
        }
        // Delete counts this down and releases the mask at zero, so it has to rise once per group
        // taken.
        m.l1_count++;
    }
    d.l1_group_count++;
    if (!index_ok(*s, index))
        return ZVI_ERROR(ZV_ERR_ZDRV);

    ZVI_fmu_l1_group &g = s->l1[index];
    g.protocol = protocol;
    g.shaping_type = type;
    g.parent = parent;
    g.class_index = p.class_index;
    g.allocated = 1;
    g.mask = d.mask;
    g.disabled = 1;
    // Limited either by the device's own rate limit or, for CIR/EIR over LAG or EFM, by the sum of
    // rates stored as the device's limit a few lines below.
    g.rate_limited = has_rate_limit(dev) || (p.lag_or_efm && type == ZV_FMU_SHAPING_CIR_EIR);
    if (g.mask != ZVI_FMU_NO_MASK && g.rate_limited)
        if (ZV_status st = ZVI_FmuSetMaskRateLimit(&dev, &g); ZV_ERROR_P(st))
            return st;
    // The units are set ahead of the fill, the same order ZVI_FmuL1GroupModify keeps.
    if (ZV_status st = ZVI_FmuShapingUnitsGet(parent, &g.units); ZV_ERROR_P(st))
        return st;
    if (ZV_status st = shaping_fill(ZVI_SITE, *s, g, type, params); ZV_ERROR_P(st))
        return st;
    if (type == ZV_FMU_SHAPING_CIR_EIR && p.lag_or_efm) {
        // `params` can't be null here: a type other than strict without parameters was refused at
        // the start.
        const auto *r = static_cast<const ZV_fmu_shaping_cir_eir *>(params);
        const ZV_U64 sum = r->committed_rate + r->excess_rate;
        // The 64-bit sum is split into two words: 5,000,000,000 is stored as high 1 and low
        // 705,032,704, which rate_limit joins again.
        dev.rate_limit_high = static_cast<ZV_U32>(sum >> 32);
        dev.rate_limit_low = static_cast<ZV_U32>(sum);
    }
    // Programs the device's limit into the group's min slot. The order is fixed by the data: the
    // units choose the increment, and the increment and the rate together give the timer and
    // divider.
    if (g.rate_limited) {
        ZV_U8 units = 0, inc = 0;
        ZV_U32 timer = 0, divider = 0;
        if (ZV_status st = ZVI_FmuShapingUnitsGet(parent, &units); ZV_ERROR_P(st))
            return st;
        if (ZV_status st = ZVI_FmuIncrementIndexGet(s, rate_limit(dev), units, &inc); ZV_ERROR_P(st))
            return st;
        // The table and the factor depend on the units: with units 1 an entry of 100 gives 800,
        // otherwise an entry of 2 gives 848. Mixing them would put the dividers off the wanted
        // rate.
        const ZV_U32 increment = units == 1 ? s->bsd[inc] * 8u : s->csd[inc] * 424u;
        if (ZV_status st = ZVI_FmuDividersIndexGet(s, rate_limit(dev), increment, &timer, &divider); ZV_ERROR_P(st))
            return st;
        /* The credits the enable writes go with this increment. A CIR/EIR
           group keeps its own: its dividers were computed with it. */
        if (type != ZV_FMU_SHAPING_CIR_EIR) {
            g.units = units;
            g.increment_index = inc;
        }
        if (ZV_status st = ZVI_HwFmuGroupRateSet(s, index, ZVI_FMU_L1, ZVI_FMU_SLOT_MIN, timer, divider);
            ZV_ERROR_P(st))
            return st;
    }
    // A standalone group is itself the transmit source; under a mask the source is the mask, which
    // selects among its groups.
    if (d.mask == ZVI_FMU_NO_MASK) {
        dev.tod_kind = kFmuL1TodL1Group;
        dev.tod_index = d.l1_group;
    } else {
        dev.tod_kind = kTodMask;
        dev.tod_index = d.mask;
    }
    if (ZV_status st = tod_point(chip, parent, dev, p); ZV_ERROR_P(st))
        return st;
    /* A group under a mask is scheduled while its bit is set in the mask's
       map: the moved group, already enabled, gets it now, as its enable
       would have given it. */
    if (moved < ZVI_FMU_L1_GROUPS && index_ok(*s, moved) && !s->l1[moved].disabled) {
        if (ZV_status st = ZVI_FmuMaskL1GroupConnect(s, d.mask, moved, 1); ZV_ERROR_P(st))
            return st;
        if (ZV_status st = ZVI_HwFmuFML1MXSet(s, d.mask); ZV_ERROR_P(st)) {
            (void)ZVI_FmuMaskL1GroupConnect(s, d.mask, moved, 0);
            return st;
        }
    }
    // Comes after the last step that can fail; from here the destructor leaves the records as they
    // are.
    undo.keep();
    return l1_group_handle(chip, index);
}

// Writes the group's word and the credit switches of its min and max sides. The credit argument is
// 1 minus the "off" flag, so min_off 0 turns the min side on.
ZV_status ZVI_FmuL1GroupSet(ZVI_fmu_state *state, ZV_U32 index, ZV_U8 private_shaping, ZV_U32 mode)
{
    index = static_cast<ZV_U16>(index);
    if (!index_ok(*state, index))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_fmu_l1_group &g = state->l1[index];
    // Private shaping switches the max side off, and the max credit below is then written as 1 - 1
    // = 0. The flag stays set in the record; this function doesn't clear it again.
    if (private_shaping)
        g.max_off = 1;
    if (ZV_status st = ZVI_HwFmuL1GRSet(state, index, private_shaping, mode); ZV_ERROR_P(st))
        return st;
    if (ZV_status st = ZVI_HwFmuGroupCreditSet(state, index, ZVI_FMU_L1, ZVI_FMU_SLOT_MIN, 1 - g.min_off, g.units,
                                               g.increment_index);
        ZV_ERROR_P(st))
        return st;
    return ZVI_HwFmuGroupCreditSet(state, index, ZVI_FMU_L1, ZVI_FMU_SLOT_MAX, 1 - g.max_off, g.units,
                                   g.increment_index);
}

// Brings a created group into service: credits and shaping first, then its bit in the mask's map,
// then the device's transmit state if it was waiting. The scheduler is told of the group only
// after its shaping is written.
ZV_status ZVI_FmuL1GroupEnable(ZV_handle group)
{
    const ZV_U32 chip = zvi::handle_chip(group);
    ZVI_fmu_state *s = state_of(chip);
    const ZV_U32 index = group_index(group);
    if (!s || !index_ok(*s, index))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_fmu_l1_group &g = s->l1[index];
    if (!g.allocated)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (ZV_status st = ZVI_FmuL1GroupSet(s, index, static_cast<ZV_U8>(g.rate_limited), g.child_select_mode);
        ZV_ERROR_P(st))
        return st;
    if (ZV_status st = shaping_write(*s, g, index, ZVI_FMU_L1); ZV_ERROR_P(st))
        return st;
    // Two steps: the first sets the group in the host map, the second writes that map to the
    // hardware. A standalone group has no map.
    if (g.mask != ZVI_FMU_NO_MASK) {
        if (ZV_status st = ZVI_FmuMaskL1GroupConnect(s, g.mask, index, 1); ZV_ERROR_P(st))
            return st;
        if (ZV_status st = ZVI_HwFmuFML1MXSet(s, g.mask); ZV_ERROR_P(st))
            return st;
    }
    // Set before the transmit state is touched. If that call fails, the group already counts as
    // enabled, but tx_pending is still set, so another enable tries the start again.
    g.disabled = 0;
    const Parent p = parent_of(g.parent);
    if (p.record && p.record->tx_pending) {
        if (ZV_status st = ZVI_SaDeviceStateSet(chip, p.record, 1, 1); ZV_ERROR_P(st))
            return st;
        p.record->tx_pending = 0;
    }
    return ZV_OK;
}

// Changes the parameters of a group but not its type, which comes from the record. On a disabled
// group only the record changes and the registers wait for the enable.
ZV_status ZVI_FmuL1GroupModify(ZV_handle group, const void *params)
{
    ZVI_fmu_state *s = state_of(zvi::handle_chip(group));
    const ZV_U32 index = group_index(group);
    if (!s || !index_ok(*s, index))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_fmu_l1_group &g = s->l1[index];
    if (!g.allocated)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZV_U8 units = 0;
    if (ZV_status st = ZVI_FmuShapingUnitsGet(group, &units); ZV_ERROR_P(st))
        return st;
    switch (g.shaping_type) {
    case ZV_FMU_SHAPING_STRICT:
        // Strict has no parameters, so null succeeds with nothing to do and anything else is
        // refused.
        return params ? ZVI_ERROR(ZV_ERR_FMU_SHAPING_PARAMS_NOT_NULL) : ZV_status{ZV_OK};
    case ZV_FMU_SHAPING_WFQ:
    case ZV_FMU_SHAPING_WRR: {
        if (!params)
            return ZVI_ERROR(ZV_ERR_BAD_SHAPING_PARAMS);
        // For weighted types min_divider holds the weight and no timer is used, the same pair that
        // is written to the weight slot below.
        g.min_timer = ZVI_FMU_NO_TIMER;
        g.increment_index = 0;
        g.units = units;
        g.min_divider = static_cast<const ZV_fmu_shaping_wfq *>(params)->weight;
        if (g.disabled)
            return ZV_OK; /* its enable writes the weight */
        if (ZV_status st = ZVI_HwFmuGroupCreditSet(s, index, ZVI_FMU_L1, ZVI_FMU_SLOT_WEIGHT, 1, g.units,
                                                   g.increment_index);
            ZV_ERROR_P(st))
            return st;
        return ZVI_HwFmuGroupRateSet(s, index, ZVI_FMU_L1, ZVI_FMU_SLOT_WEIGHT, ZVI_FMU_NO_TIMER, g.min_divider);
    }
    case ZV_FMU_SHAPING_CIR_EIR: {
        if (!params)
            return ZVI_ERROR(ZV_ERR_BAD_SHAPING_PARAMS);
        // Filled in a copy, so parameters that shaping_fill refuses leave the group with its old,
        // still matching values.
        ZVI_fmu_l1_group next = g;
        next.units = units;
        if (ZV_status st = shaping_fill(ZVI_SITE, *s, next, g.shaping_type, params); ZV_ERROR_P(st))
            return st;
        g = next;
        if (g.disabled)
            return ZV_OK; /* its enable writes the limits and rates */
        /* Limits in the group's own units, as its enable writes them. */
        ZV_status st = ZVI_HwFmuGroupCreditLimitSet(s, index, ZVI_FMU_L1, ZVI_FMU_SLOT_MIN, g.min_limit, g.units);
        if (!ZV_ERROR_P(st))
            st = ZVI_HwFmuGroupCreditSet(s, index, ZVI_FMU_L1, ZVI_FMU_SLOT_MIN, 0, g.units, g.increment_index);
        if (!ZV_ERROR_P(st))
            st = ZVI_HwFmuGroupCreditLimitSet(s, index, ZVI_FMU_L1, ZVI_FMU_SLOT_MAX, g.max_limit, g.units);
        if (!ZV_ERROR_P(st))
            st = ZVI_HwFmuGroupCreditSet(s, index, ZVI_FMU_L1, ZVI_FMU_SLOT_MAX, 0, g.units, g.increment_index);
        if (!ZV_ERROR_P(st))
            st = ZVI_HwFmuGroupRateSet(s, index, ZVI_FMU_L1, ZVI_FMU_SLOT_MIN, g.min_timer, g.min_divider);
        if (!ZV_ERROR_P(st))
            st = ZVI_HwFmuGroupRateSet(s, index, ZVI_FMU_L1, ZVI_FMU_SLOT_MAX, g.max_timer, g.max_divider);
        return st;
    }
    default:
        return ZVI_ERROR(ZV_ERR_BAD_SHAPING_TYPE);
    }
}

// Turns off the group's credits and rates, then takes it out of its mask's map. The record keeps
// its shaping, so the group can be enabled again, and `disabled` is set only at the end, which is
// what ZVI_FmuL1GroupDelete asks for.
ZV_status ZVI_FmuL1GroupDisable(ZV_U32 chip, ZV_U32 index)
{
    ZVI_fmu_state *s = state_of(chip);
    if (!s || !index_ok(*s, index))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_fmu_l1_group &g = s->l1[index];
    if (!g.allocated)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // Failures of these register writes are ignored so that the group is still removed from its
    // mask; a failure there is returned, and the group then still counts as enabled.
    switch (g.shaping_type) {
    case ZV_FMU_SHAPING_STRICT:
        (void)ZVI_HwFmuGroupCreditSet(s, index, ZVI_FMU_L1, ZVI_FMU_SLOT_WEIGHT, 0, g.units, g.increment_index);
        break;
    case ZV_FMU_SHAPING_WFQ:
    case ZV_FMU_SHAPING_WRR:
        (void)ZVI_HwFmuGroupCreditSet(s, index, ZVI_FMU_L1, ZVI_FMU_SLOT_WEIGHT, 0, g.units, g.increment_index);
        (void)ZVI_HwFmuGroupRateSet(s, index, ZVI_FMU_L1, ZVI_FMU_SLOT_WEIGHT, ZVI_FMU_NO_TIMER, ZVI_FMU_NO_DIVIDER);
        break;
    case ZV_FMU_SHAPING_CIR_EIR:
        (void)ZVI_HwFmuGroupRateSet(s, index, ZVI_FMU_L1, ZVI_FMU_SLOT_MIN, ZVI_FMU_NO_TIMER, ZVI_FMU_NO_DIVIDER);
        (void)ZVI_HwFmuGroupRateSet(s, index, ZVI_FMU_L1, ZVI_FMU_SLOT_MAX, ZVI_FMU_NO_TIMER, ZVI_FMU_NO_DIVIDER);
        (void)ZVI_HwFmuGroupCreditSet(s, index, ZVI_FMU_L1, ZVI_FMU_SLOT_MIN, 0, g.units, g.increment_index);
        (void)ZVI_HwFmuGroupCreditSet(s, index, ZVI_FMU_L1, ZVI_FMU_SLOT_MAX, 0, g.units, g.increment_index);
        break;
    default:
        break;
    }
    if (g.mask != ZVI_FMU_NO_MASK) {
        if (ZV_status st = ZVI_FmuMaskL1GroupConnect(s, g.mask, index, 0); ZV_ERROR_P(st))
            return st;
        if (ZV_status st = ZVI_HwFmuFML1MXSet(s, g.mask); ZV_ERROR_P(st))
            return st;
    }
    const Parent p = parent_of(g.parent);
    // Only a LAG parent has its transmit state changed here, and the result does not affect the
    // disable.
    if (p.lag && p.record)
        (void)ZVI_SaDeviceStateSet(chip, p.record, 1, 0);
    g.disabled = 1;
    return ZV_OK;
}

// Gives a group back. It must have no child groups and must have been disabled first. The device's
// count and, with the last group, its mask are released too.
ZV_status ZVI_FmuL1GroupDelete(ZV_U32 chip, ZV_U32 index)
{
    ZVI_fmu_state *s = state_of(chip);
    if (!s || !index_ok(*s, index))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_fmu_l1_group &g = s->l1[index];
    if (!g.allocated)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const Parent p = parent_of(g.parent);
    if (!p.record)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (g.child_count != 0)
        return ZVI_ERROR(ZV_ERR_SHAPING_GROUP_NOT_DELETED);
    if (g.disabled != 1)
        return ZVI_ERROR(ZV_ERR_SHAPING_GROUP_NOT_DISABLED);
    ZVI_fmu_device &d = *p.record->fmu;
    if (g.mask != ZVI_FMU_NO_MASK) {
        // The disable has already cleared this bit; clearing it again also covers a group that was
        // created but never enabled.
        if (ZV_status st = ZVI_FmuMaskL1GroupConnect(s, g.mask, index, 0); ZV_ERROR_P(st))
            return st;
        if (ZV_status st = ZVI_HwFmuFML1MXSet(s, g.mask); ZV_ERROR_P(st))
            return st;
        g.mask = ZVI_FMU_NO_MASK;
        if (d.mask >= s->mask_count || d.mask >= ZVI_FMU_MASKS)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        ZVI_fmu_mask &m = s->masks[d.mask];
        // When the last group leaves, for example with l1_count going from 1 to 0, the mask is
        // freed with its mode and block and the device returns to "no mask", so its next group
        // outside a block stands alone again. The test for zero keeps the count from wrapping.
        if (m.l1_count > 0 && --m.l1_count == 0) {
            m.allocated = 0;
            m.select_mode = 0;
            m.l1_block = 0;
            d.mask = ZVI_FMU_NO_MASK;
        }
    }
    // Saved across the reset: without it a block's group would be open to the round robin while
    // its block still counts on it.
    const ZV_U8 in_block = g.in_block;
    g = ZVI_fmu_l1_group{};
    g.in_block = in_block;
    if (d.l1_group_count > 0)
        d.l1_group_count--;
    return ZV_OK;
}

// Returns 0 for an unknown chip or an index out of range as well as for a free group.
ZV_U8 ZVI_FmuL1GroupIsValid(ZV_handle group)
{
    ZVI_fmu_state *s = state_of(zvi::handle_chip(group));
    const ZV_U32 index = group_index(group);
    return s && index_ok(*s, index) ? s->l1[index].allocated : 0;
}

// Gives the L1 group recorded in a device. A channel is first replaced by its device, so the
// answer is that device's recorded group, not one particular to the channel. Handles of other
// kinds, and lookups that fail, give ZVI_FMU_NO_L1.
ZV_U32 ZVI_FmuL1GroupIndexGet(ZV_handle handle)
{
    const ZV_U32 cls = zvi::handle_class(handle), sub = zvi::handle_subtype(handle);
    if (cls == ZVI_HANDLE_TX_CHANNEL) {
        const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(handle));
        const ZVI_channel_record *ch = c ? c.find<zvi::slot::TxChannel>(zvi::handle_index(handle)) : nullptr;
        if (!ch)
            return ZVI_FMU_NO_L1;
        handle = ch->device;
    } else if (!(cls == ZVI_HANDLE_DEVICE || (cls == ZVI_HANDLE_DEVICE_2 && (sub == kLagSubtype || sub == kEfmSubtype)))) {
        return ZVI_FMU_NO_L1;
    }
    const Parent p = parent_of(handle);
    return p.record ? p.record->fmu->l1_group : ZVI_FMU_NO_L1;
}

// The pointer leads into the chip's state, so writes through it change the live record. It is
// returned for free groups too; a caller that needs a group in use must test `allocated`.
ZVI_fmu_l1_group *ZVI_ResFmuL1GroupGet(ZVI_fmu_state *state, ZV_U32 index)
{
    return index_ok(*state, index) ? &state->l1[index] : nullptr;
}

} // extern "C"
