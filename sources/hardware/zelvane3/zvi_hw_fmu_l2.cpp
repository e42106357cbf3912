/*
 * FMU L2 groups and their FIFOs (L3 groups, FIFO = L2 x 8 + slot).
 *
 * A hardware-mode L2 group gets its FIFOs one by one as channels are made on
 * it and is written to the chip at enable; a software-mode group takes all
 * eight FIFOs with strict selection at create and sets them up as transmit
 * queues at enable. An L2 group under a device that has no L1 group makes
 * one (implicit, type 8 at the device's rate limit) and deletes it with its
 * last L2 child.
 *
 * Invariants:
 *  1. An L2 group's L1 parent lists it in its child map exactly while the L2
 *     group is enabled.
 *  2. All L2 children of an L1 group share one select mode (the first sets it).
 *  3. A create that fails gives back the group, the L1 parent's words, the
 *     block's mode, the FIFOs and the implicit L1 group it made.
 *  4. Runs of L2 groups never wrap around the table end.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_fmu"
#include "core/zvi_status.h"

#include <cstring>

#include "core/zvi_pq.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "hardware/zelvane3/zvi_hw_fmu_detail.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "zv_errors.h"

using namespace zvi::fmu;

namespace {

// The index must pass two bounds: the count of L2 groups the chip has and the size of the state's
// array. A chip that reports more groups than the array holds therefore cannot lead to an access
// past it.
bool l2_ok(const ZVI_fmu_state &s, ZV_U32 l2) { return l2 < s.l2_count && l2 < ZVI_FMU_L2_GROUPS; }
bool l1_ok(const ZVI_fmu_state &s, ZV_U32 l1) { return l1 < s.l1_count && l1 < ZVI_FMU_L1_GROUPS; }

/* The L2 index of an L2-handle lookup; a bad one is the driver's own fault. */
ZVI_fmu_l2_group *l2_of(ZV_handle group)
{
    // A chip without FMU state gives null quietly, while an index out of range also raises an
    // assertion, reported under the name ZVI_ResFmuL2GroupGet whichever caller came in. Allocation
    // is not checked here, so a caller that needs a live group tests `allocated` itself.
    ZVI_fmu_state *s = state_of(zvi::handle_chip(group));
    if (!s)
        return nullptr;
    const ZV_U32 i = group_index(group);
    if (!l2_ok(*s, i)) {
        (void)assert_failed(zvi::Site{ZVI_SOURCE, "ZVI_ResFmuL2GroupGet", static_cast<ZV_U32>(__LINE__)});
        return nullptr;
    }
    return &s->l2[i];
}

/* Disable and delete address an L2 group by chip and index: the chip's FMU
   state and the group, which must be allocated. */
ZV_status allocated_l2(ZV_U32 chip, ZV_U32 index, ZVI_fmu_state **s, ZVI_fmu_l2_group **g)
{
    *s = state_of(chip);
    if (!*s)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *g = l2_of(l2_group_handle(chip, index));
    // An index wider than 16 bits is refused even if the handle built from it finds a group, so it
    // cannot end up addressing a different group than the one named.
    if (!*g || index > 0xFFFF)
        return ZV_STATUS_OF(ZV_ERR_ZDRV);
    if (!(*g)->allocated)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    return ZV_OK;
}

/* What an L2 create may change before it fails. */
class L2Undo {
public:
    // The allocation cursor is saved at once, so a failed create leaves the next search starting
    // where this one did.
    L2Undo(ZVI_fmu_state &s) : s_(s), next_l2_(s.next_l2) {}
    // The implicit L1 group goes last: by then its record is back to the copy taken before this
    // create counted itself as a child, so disable and delete work on a group without that child.
    ~L2Undo()
    {
        if (kept_)
            return;
        // The FIFO copies are addressed through `taken_`, so they have meaning only once a group
        // index was recorded.
        if (fifos_)
            for (ZV_U32 i = 0; i < ZVI_FMU_FIFOS_PER_L2; i++)
                s_.l3[taken_ * ZVI_FMU_FIFOS_PER_L2 + i] = fifo_[i];
        if (taken_ < ZVI_FMU_L2_GROUPS) {
            // `in_block` belongs to the block that reserved this index, not to the group, and must
            // outlive the reset. Without it ZVI_FmuL2GroupAlloc would hand the index out as a
            // free-standing group.
            const ZV_U8 in_block = s_.l2[taken_].in_block;
            s_.l2[taken_] = ZVI_fmu_l2_group{};
            s_.l2[taken_].in_block = in_block;
        }
        if (block_ < ZVI_FMU_L2_GROUPS)
            s_.l2_blocks[block_] = block_rec_;
        if (l1_ < ZVI_FMU_L1_GROUPS)
            s_.l1[l1_] = l1_rec_;
        if (device_)
            *device_ = device_rec_;
        s_.next_l2 = next_l2_;
        if (implicit_ < ZVI_FMU_L1_GROUPS) {
            (void)ZVI_FmuL1GroupDisable(chip_, implicit_);
            (void)ZVI_FmuL1GroupDelete(chip_, implicit_);
        }
    }
    // Must run before the create touches the L1 record's select mode, block or child count; a
    // later call would save the changed values.
    void l1(ZV_U32 index)
    {
        l1_ = index;
        l1_rec_ = s_.l1[index];
    }
    void block(ZV_U32 index)
    {
        block_ = index;
        block_rec_ = s_.l2_blocks[index];
    }
    void device(ZVI_fmu_device *d)
    {
        device_ = d;
        device_rec_ = *d;
    }
    // No copy is kept for the implicit L1 group. Its chip and index are enough, since undoing it
    // means disabling and deleting it.
    void implicit(ZV_U32 chip, ZV_U32 index)
    {
        chip_ = chip;
        implicit_ = index;
    }
    // To be called only for an index this create has claimed. Recording an index that turned out
    // to be in use would make the destructor wipe another owner's group.
    void taken(ZV_U32 index) { taken_ = index; }
    // Needs taken() first, as the eight records to copy start at taken_ x 8; for group 19 these
    // are FIFOs 152 to 159.
    void fifos()
    {
        fifos_ = true;
        std::memcpy(fifo_, &s_.l3[taken_ * ZVI_FMU_FIFOS_PER_L2], sizeof fifo_);
    }
    void keep() { kept_ = true; }

private:
    ZVI_fmu_state &s_;
    ZV_U16 next_l2_;
    // An index equal to its table's size means nothing was recorded, and the destructor skips that
    // part.
    ZV_U32 taken_ = ZVI_FMU_L2_GROUPS, l1_ = ZVI_FMU_L1_GROUPS, block_ = ZVI_FMU_L2_GROUPS;
    ZV_U32 chip_ = 0, implicit_ = ZVI_FMU_L1_GROUPS;
    ZVI_fmu_l1_group l1_rec_{};
    ZVI_fmu_l2_block block_rec_{};
    ZVI_fmu_device *device_ = nullptr;
    ZVI_fmu_device device_rec_{};
    ZVI_fmu_l3_group fifo_[ZVI_FMU_FIFOS_PER_L2]{};
    bool fifos_ = false;
    bool kept_ = false;
};

/* The device that owns a transmit channel or is the handle itself. */
Parent fmu_l2_device_of(ZV_handle handle)
{
    // A channel leads to its device through the channel record. An unknown channel, like a handle
    // of another class, gives a Parent with no record, which the caller has to test.
    if (zvi::handle_class(handle) == ZVI_HANDLE_TX_CHANNEL) {
        const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(handle));
        const ZVI_channel_record *ch = c ? c.find<zvi::slot::TxChannel>(zvi::handle_index(handle)) : nullptr;
        return ch ? parent_of(ch->device) : Parent{};
    }
    if (zvi::handle_class(handle) == ZVI_HANDLE_DEVICE)
        return parent_of(handle);
    return Parent{};
}

} // namespace

extern "C" {

// Finds n free neighbouring L2 groups, marks them allocated and returns the first index. An entry
// counts as free when it is neither allocated nor reserved by a block. The search starts at the
// cursor `next_l2`, so successive calls move through the table instead of reusing the lowest free
// index.
ZV_status ZVI_FmuL2GroupAlloc(ZVI_fmu_state *state, ZV_U16 n, ZV_U16 n_again, ZV_U32 *index)
{
    (void)n_again;
    const ZV_U32 count = state->l2_count;
    if (count == 0 || count > ZVI_FMU_L2_GROUPS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The cursor may equal the count after the last entry was given out; the modulo brings it back
    // to 0.
    const ZV_U32 start = state->next_l2 % count;
    // A request for zero groups answers the cursor position and advances it, but marks nothing as
    // allocated.
    if (n == 0) {
        *index = start;
        state->next_l2 = static_cast<ZV_U16>(start + 1);
        return ZV_OK;
    }
    /* Candidates go round the table from the cursor, but a run never wraps:
       one that meets the table end ends the search (invariant 4). */
    for (ZV_U32 k = 0; k < count;) {
        // With 8 groups, the cursor at 6 and n = 3, entries 6 and 7 may be free, yet offset 2
        // reaches 8 and the call fails with the block-size error, even if 0 to 2 are free. For n =
        // 1 this cannot happen, as the candidate itself is below the count.
        const ZV_U32 c = (start + k) % count;
        ZV_U32 j = 0;
        for (; j < n; j++) {
            if (c + j >= count)
                return ZVI_ERROR(ZV_ERR_FMU_BLOCK_SIZE_TOO_BIG);
            if (state->l2[c + j].allocated || state->l2[c + j].in_block)
                break;
        }
        if (j == n) {
            for (ZV_U32 g = c; g < c + n; g++)
                state->l2[g].allocated = 1;
            *index = c;
            state->next_l2 = static_cast<ZV_U16>(c + 1);
            return ZV_OK;
        }
        // Entry c + j is in use, so any run starting at or before it would contain it; the next
        // candidate is the one after. If the run from 2 breaks at 4 (j = 2), the search goes on at
        // 5.
        k += j + 1;
    }
    return ZVI_ERROR(ZV_ERR_FMU_L2_GROUP_ALLOCATION);
}

// Writes the group's control register, then its min and max credits. The record's `off` flags are
// inverted on the way: min_off = 1 writes credit 0 and min_off = 0 writes credit 1. Units,
// increment and both flags come from the record, so it must be filled before this call.
ZV_status ZVI_FmuL2GroupSet(ZVI_fmu_state *state, ZV_U32 index, ZV_U8 private_shaping, ZV_U8 l1_enable, ZV_U16 l1,
                            ZV_U32 mode, ZV_U8 mark_empty)
{
    ZVI_FMU_REQUIRE(l2_ok(*state, index));
    if (ZV_status st = ZVI_HwFmuL2GRSet(state, index, private_shaping, l1_enable, l1, mode, mark_empty);
        ZV_ERROR_P(st))
        return st;
    const ZVI_fmu_l2_group &g = state->l2[index];
    if (ZV_status st = ZVI_HwFmuGroupCreditSet(state, index, ZVI_FMU_L2, ZVI_FMU_SLOT_MIN, 1 - g.min_off, g.units,
                                               g.increment_index);
        ZV_ERROR_P(st))
        return st;
    return ZVI_HwFmuGroupCreditSet(state, index, ZVI_FMU_L2, ZVI_FMU_SLOT_MAX, 1 - g.max_off, g.units,
                                   g.increment_index);
}

// Returns the new group's handle, or an error status in the same type, so callers test the result
// with ZV_ERROR_P. Arguments are checked first, while nothing has changed; from the L2Undo object
// on, each failure is rolled back. The parent is either an L1 group or a device, and a device is
// resolved to an L1 group before the L2 group is chosen. The group comes out disabled and needs
// ZVI_FmuL2GroupEnable.
ZV_handle ZVI_FmuL2GroupCreate(ZV_handle parent, ZV_U8 type, const void *params, ZV_U16 fifos, ZV_handle block,
                               ZV_U16 index_in_block, ZV_U8 protocol, ZV_U8 mode)
{
    const ZV_U32 chip = zvi::handle_chip(parent);
    ZVI_fmu_state *s = state_of(chip);
    if (!s)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (fifos != ZVI_FmuFifoGroupSizeGet())
        return ZVI_ERROR(ZV_ERR_FMU_NUM_FIFOS);

    ZV_handle device = parent;
    ZV_U32 class_index = ZVI_FMU_NO_CLASS;
    ZV_U32 l1 = ZVI_FMU_NO_L1;
    const ZV_U32 cls = zvi::handle_class(parent), sub = zvi::handle_subtype(parent);
    const bool under_l1 = is_shaping(parent, ZVI_SHAPING_L1_GROUP);
    if (under_l1) {
        l1 = group_index(parent);
        if (!l1_ok(*s, l1))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        if (!s->l1[l1].allocated)
            return ZVI_ERROR(ZV_ERR_HANDLE);
        // From here on `device` names the real device in both cases: the L1 group's own parent, or
        // the handle passed in.
        device = s->l1[l1].parent;
    } else if (!(cls == ZVI_HANDLE_DEVICE ||
                 (cls == ZVI_HANDLE_DEVICE_2 && (sub == kClassSubtype || sub == kIntswClassSubtype)))) {
        return ZVI_ERROR(ZV_ERR_HANDLE);
    }
    const Parent p = parent_of(device);
    if (!p.record)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // A class index exists only for a direct device parent. Under an explicit L1 group it stays
    // ZVI_FMU_NO_CLASS.
    if (!under_l1)
        class_index = p.class_index;
    if (type != ZV_FMU_SHAPING_STRICT && !params)
        return ZVI_ERROR(ZV_ERR_BAD_SHAPING_PARAMS);

    // A block handle of any other kind, zero included, selects the path that takes a free-standing
    // group from the table.
    const bool in_block = is_shaping(block, ZVI_SHAPING_L2_BLOCK);
    ZV_U32 b = 0;
    if (in_block) {
        // A block is recorded under the index of its first L2 group, so this number serves both as
        // the block's record and as the base for index_in_block.
        b = group_index(block);
        if (!l2_ok(*s, b))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        if (!s->l2_blocks[b].allocated)
            return ZVI_ERROR(ZV_ERR_HANDLE);
        if (index_in_block >= s->l2_blocks[b].size)
            return ZVI_ERROR(ZV_ERR_FMU_L2_GROUP_ALLOCATION);
    }

    L2Undo undo(*s);
    ZVI_fmu_device &d = *p.record->fmu;
    // Saved before the implicit L1 group is made and before `l2_group` is set below, so a failure
    // puts the device's FMU fields back as a whole.
    undo.device(&d);
    ZV_handle implicit_l1 = 0;
    if (!under_l1) {
        if (d.l1_group_count == 0) {
            // The device keeps its rate limit in two 32-bit words. High word 2 and low word
            // 0x540BE400 join to 10000000000.
            const ZV_fmu_shaping_cir_eir cir{ZV_U64{p.record->rate_limit_high} << 32 | p.record->rate_limit_low,
                                             0xFFFFFFFFu, 0, 0, 0, 0};
            const ZV_handle h = ZVI_FmuL1GroupCreate(device, ZV_FMU_SHAPING_CIR_EIR, &cir, 0xFFFFFFFFu, 0, protocol);
            if (ZV_ERROR_P(h))
                return h;
            l1 = group_index(h);
            // Registered before the enable, so an enable that fails still gets the new L1 group
            // disabled and deleted.
            undo.implicit(chip, l1);
            if (ZV_status st = ZVI_FmuL1GroupEnable(h); ZV_ERROR_P(st))
                return st;
            if (!l1_ok(*s, l1))
                return ZVI_ERROR(ZV_ERR_ZDRV);
            // The mark lets later creates under the same device recognise this L1 group and store
            // its handle too. Whichever child is deleted last can then remove it, not just the one
            // that caused it.
            s->l1[l1].implicit = 1;
            implicit_l1 = h;
        } else if (d.l1_group_count == 1) {
            if (d.mask != ZVI_FMU_NO_MASK)
                return ZVI_ERROR(ZV_ERR_CANT_CREATE_L2_OVER_DEVICE_WITH_MASK);
            l1 = d.l1_group;
            if (!l1_ok(*s, l1))
                return ZVI_ERROR(ZV_ERR_ZDRV);
            if (s->l1[l1].implicit == 1)
                implicit_l1 = l1_group_handle(chip, l1);
        } else {
            // With several L1 groups the device alone does not say which one is meant; the caller
            // has to pass the L1 group as parent.
            return ZVI_ERROR(ZV_ERR_CANT_CREATE_L2_OVER_MULTIPLE_L1);
        }
    }

    ZV_U32 value = 0;
    if (ZV_status st = ZVI_FmuSelectModeValueGet(ZVI_FMU_L2, type, params, &value); ZV_ERROR_P(st))
        return st;
    ZVI_fmu_l1_group &parent_l1 = s->l1[l1];
    // Saved before the select mode, the block and the child count change. For an implicit group
    // this copy is taken after it was marked, so a restore keeps the mark until the group is
    // deleted.
    undo.l1(l1);
    // The first child decides the select mode and has it written to the chip at once. Later
    // children must come out with the same value, whatever their shaping type is called.
    if (parent_l1.child_count == 0) {
        parent_l1.child_select_mode = value;
        if (ZV_status st = ZVI_HwFmuL1GRSet(s, l1, static_cast<ZV_U8>(parent_l1.rate_limited), value);
            ZV_ERROR_P(st))
            return st;
    } else if (parent_l1.child_select_mode != value) {
        return ZVI_ERROR(ZV_ERR_SHAPING_GROUP_TYPE_INCONSISTENCY);
    }

    ZV_U32 index = 0;
    if (in_block) {
        // An L1 group draws its children either from one block or from the free table, not both. A
        // block child is accepted if the parent already uses this block, or if it has neither a
        // block nor children yet.
        if (!(parent_l1.l2_block == block || (parent_l1.l2_block == 0 && parent_l1.child_count == 0)))
            return ZVI_ERROR(ZV_ERR_SHAPING_GROUP_USAGE);
        // A block starting at 16 with index_in_block 3 gives L2 group 19, whose FIFOs are 152 to
        // 159.
        index = b + index_in_block;
        if (!l2_ok(*s, index))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        // This refusal comes before undo.taken(), so the group that already holds the index keeps
        // its record.
        if (s->l2[index].allocated)
            return ZVI_ERROR(ZV_ERR_FMU_L2_GROUP_ALLOCATION);
        ZVI_fmu_l2_block &rec = s->l2_blocks[b];
        undo.block(b);
        // The first group made in a block fixes hardware or software mode for the block; the rest
        // must match it.
        if (rec.group_mode == ZVI_FMU_MODE_UNSET)
            rec.group_mode = mode;
        else if (rec.group_mode != mode)
            return ZVI_ERROR(ZV_ERR_FMU_INCONSISTENT_L2_GROUP_MODE_IN_BLOCK);
        s->l2[index].allocated = 1;
        undo.taken(index);
        s->l2[index].l2_block = block;
        parent_l1.l2_block = block;
    } else {
        if (parent_l1.l2_block != 0)
            return ZVI_ERROR(ZV_ERR_SHAPING_GROUP_USAGE);
        // Strict selection needs a fixed position among its siblings, which index_in_block
        // provides and a group from the free table lacks.
        if (strict_like(type, params))
            return ZVI_ERROR(ZV_ERR_STRICT_SHAPING_NOT_IN_BLOCK);
        if (ZV_status st = ZVI_FmuL2GroupAlloc(s, 1, 1, &index); ZV_ERROR_P(st))
            return st;
        undo.taken(index);
    }
    parent_l1.child_count++;

    ZVI_fmu_l2_group &g = s->l2[index];
    g.parent_l1 = static_cast<ZV_U16>(l1);
    g.protocol = protocol;
    g.disabled = 1;
    g.shaping_type = type;
    // Zero when the L1 parent was made explicitly; ZVI_FmuL2GroupDelete uses this field to decide
    // whether the L1 group may go with its last child.
    g.implicit_l1 = implicit_l1;
    g.allocated = 1;
    // Units are taken from the parent handle and must be set before shaping_fill, which works on
    // this record.
    if (ZV_status st = ZVI_FmuShapingUnitsGet(parent, &g.units); ZV_ERROR_P(st))
        return st;
    if (ZV_status st = shaping_fill(ZVI_SITE, *s, g, type, params); ZV_ERROR_P(st))
        return st;
    g.mode = mode;
    g.device = device;
    g.class_index = class_index;
    // ZVI_FmuL2GroupIndexGet answers this index for a device handle, so a second create under the
    // same device replaces it.
    d.l2_group = index;

    if (mode == ZV_MODE_SW) {
        g.child_select_mode = 0;
        // The copies are taken before the first slot is claimed. If slot 5 failed, slots 0 to 4
        // would otherwise stay allocated with no group to release them.
        undo.fifos();
        if (ZV_status st = ZVI_FmuL2GroupSet(s, index, 0, 1, static_cast<ZV_U16>(l1), value, 1); ZV_ERROR_P(st))
            return st;
        // Strict allocation takes exactly the FIFO at index x 8 + slot, so the loop either claims
        // all eight of the group's FIFOs or fails on the first one already in use.
        for (ZV_U32 slot = 0; slot < ZVI_FMU_FIFOS_PER_L2; slot++) {
            ZV_U32 fifo = 0;
            if (ZV_status st = ZVI_FmuL3GroupAlloc(s, index, ZV_FMU_SHAPING_STRICT, nullptr, slot, &fifo);
                ZV_ERROR_P(st))
                return st;
        }
    }
    // Nothing after this point may fail, as the guard no longer restores anything.
    undo.keep();
    return l2_group_handle(chip, index);
}

ZV_status ZVI_FmuL2GroupEnable(ZV_handle group)
{
    ZVI_fmu_state *s = state_of(zvi::handle_chip(group));
    if (!s)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_fmu_l2_group *g = l2_of(group);
    if (!g)
        return ZV_STATUS_OF(ZV_ERR_ZDRV);
    const ZV_U32 index = group_index(group);
    if (!g->allocated)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // The control word and the shaping parameters are written before the L1 parent lists the
    // group, so the group is complete in the chip by the time its parent may select it.
    if (ZV_status st = ZVI_FmuL2GroupSet(s, index, 0, 1, g->parent_l1, g->child_select_mode, 0); ZV_ERROR_P(st))
        return st;
    if (ZV_status st = shaping_write(*s, *g, index, ZVI_FMU_L2); ZV_ERROR_P(st))
        return st;
    if (ZV_status st = ZVI_HwFmuL1GCRSet(s, g->parent_l1, index, 1); ZV_ERROR_P(st))
        return st;
    // A hardware-mode group is set up without its FIFOs here, because those arrive with its
    // channels.
    if (g->mode == ZV_MODE_SW)
        if (ZV_status st = ZVI_FmuL2GroupSetTxQueues(group, ZVI_FMU_FIFOS_PER_L2); ZV_ERROR_P(st))
            return st;
    // Cleared only after all chip writes have succeeded. After a failure the record still says
    // disabled, so a delete is accepted and an enable can be tried again.
    g->disabled = 0;
    return ZV_OK;
}

// Prepares the group's first n FIFOs as transmit queues. n must not exceed eight: slot 8 of group
// 19 would be FIFO 160, the first one of group 20. A failure leaves the FIFOs before it already
// set up.
ZV_status ZVI_FmuL2GroupSetTxQueues(ZV_handle group, ZV_U32 n)
{
    ZVI_fmu_state *s = state_of(zvi::handle_chip(group));
    if (!s)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 l2 = ZVI_FmuL2GroupIndexGet(group);
    if (!l2_ok(*s, l2))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    for (ZV_U32 slot = 0; slot < n; slot++) {
        const ZV_U32 fifo = l2 * ZVI_FMU_FIFOS_PER_L2 + slot;
        if (fifo >= s->l3_count || fifo >= ZVI_FMU_L3_GROUPS)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        // The limit write below passes units 1 as a constant, and the record is given the same
        // value so that the two agree.
        s->l3[fifo].units = 1;
        s->l3[fifo].max_threshold = ZVI_FMU_MAX_THRESHOLD;
        if (ZV_status st = ZVI_HwFmuGroupCreditLimitSet(s, fifo, ZVI_FMU_L3, ZVI_FMU_SLOT_MAX, ZVI_FMU_FIXED_LIMIT, 1);
            ZV_ERROR_P(st))
            return st;
        /* The whole FIFO to the hardware, put enabled: a FIFO put-disabled
           earlier opens again with its group. */
        if (ZV_status st = ZVI_FmuChannelSet(zvi::handle_chip(group), fifo, 0); ZV_ERROR_P(st))
            return st;
    }
    return ZV_OK;
}

// Replaces the shaping parameters but not the shaping type, which is fixed at create. Strict
// groups have no parameters, so null succeeds without any effect and anything else is an error.
ZV_status ZVI_FmuL2GroupModify(ZV_handle group, const void *params)
{
    ZVI_fmu_state *s = state_of(zvi::handle_chip(group));
    if (!s)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_fmu_l2_group *g = l2_of(group);
    if (!g)
        return ZV_STATUS_OF(ZV_ERR_ZDRV);
    const ZV_U32 index = group_index(group);
    if (!g->allocated)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZV_U8 units = 0;
    if (ZV_status st = ZVI_FmuShapingUnitsGet(group, &units); ZV_ERROR_P(st))
        return st;
    if (g->shaping_type == ZV_FMU_SHAPING_STRICT)
        return params ? ZVI_ERROR(ZV_ERR_FMU_SHAPING_PARAMS_NOT_NULL) : ZV_status{ZV_OK};
    if (g->shaping_type < ZV_FMU_SHAPING_WFQ || g->shaping_type > ZV_FMU_SHAPING_CIR_EIR)
        return ZVI_ERROR(ZV_ERR_BAD_SHAPING_TYPE);
    if (!params)
        return ZVI_ERROR(ZV_ERR_BAD_SHAPING_PARAMS);
    // The new values are worked out on a copy, so parameters that shaping_fill rejects leave the
    // live record as it was.
    ZVI_fmu_l2_group next = *g;
    next.units = units;
    if (ZV_status st = shaping_fill(ZVI_SITE, *s, next, g->shaping_type, params); ZV_ERROR_P(st))
        return st;
    *g = next;
    /* A disabled group stays stopped in the chip (its credits 0, no rate):
       its enable writes the parameters the record now holds. */
    if (g->disabled)
        return ZV_OK;
    // Weighted types use a single slot, and its timer and divider are kept in the record's min
    // fields.
    if (g->shaping_type != ZV_FMU_SHAPING_CIR_EIR) {
        if (ZV_status st = ZVI_HwFmuGroupCreditSet(s, index, ZVI_FMU_L2, ZVI_FMU_SLOT_WEIGHT, 1, g->units,
                                                   g->increment_index);
            ZV_ERROR_P(st))
            return st;
        return ZVI_HwFmuGroupRateSet(s, index, ZVI_FMU_L2, ZVI_FMU_SLOT_WEIGHT, g->min_timer, g->min_divider);
    }
    // Each of the two slots gets its new limit and then credit 0, and the rates follow last, so
    // credit gathered under the old parameters is not carried over. The first error skips the
    // remaining writes and is returned.
    ZV_status st = ZVI_HwFmuGroupCreditLimitSet(s, index, ZVI_FMU_L2, ZVI_FMU_SLOT_MIN, g->min_limit, g->units);
    if (!ZV_ERROR_P(st))
        st = ZVI_HwFmuGroupCreditSet(s, index, ZVI_FMU_L2, ZVI_FMU_SLOT_MIN, 0, g->units, g->increment_index);
    if (!ZV_ERROR_P(st))
        st = ZVI_HwFmuGroupCreditLimitSet(s, index, ZVI_FMU_L2, ZVI_FMU_SLOT_MAX, g->max_limit, g->units);
    if (!ZV_ERROR_P(st))
        st = ZVI_HwFmuGroupCreditSet(s, index, ZVI_FMU_L2, ZVI_FMU_SLOT_MAX, 0, g->units, g->increment_index);
    if (!ZV_ERROR_P(st))
        st = ZVI_HwFmuGroupRateSet(s, index, ZVI_FMU_L2, ZVI_FMU_SLOT_MIN, g->min_timer, g->min_divider);
    if (!ZV_ERROR_P(st))
        st = ZVI_HwFmuGroupRateSet(s, index, ZVI_FMU_L2, ZVI_FMU_SLOT_MAX, g->max_timer, g->max_divider);
    return st;
}

// Stops the group in the chip according to its shaping type, then takes it out of the L1 parent's
// child map. The record keeps its shaping parameters, so a later enable can write them again.
ZV_status ZVI_FmuL2GroupDisable(ZV_U32 chip, ZV_U32 index)
{
    ZVI_fmu_state *s = nullptr;
    ZVI_fmu_l2_group *g = nullptr;
    if (ZV_status st = allocated_l2(chip, index, &s, &g); st != ZV_OK)
        return st;
    switch (g->shaping_type) {
    case ZV_FMU_SHAPING_STRICT:
        // A strict group has no rate to stop; taking away its min credit is enough. Unlike in the
        // other cases, a failed write here ends the disable.
        if (ZV_status st = ZVI_HwFmuGroupCreditSet(s, index, ZVI_FMU_L2, ZVI_FMU_SLOT_MIN, 0, g->units,
                                                   g->increment_index);
            ZV_ERROR_P(st))
            return st;
        break;
    // The rate is switched off before the credit is cleared; in the opposite order the timer could
    // refill the credit in between. Results are ignored so that the removal from the child map is
    // still reached.
    case ZV_FMU_SHAPING_WFQ:
    case ZV_FMU_SHAPING_WRR:
        (void)ZVI_HwFmuGroupRateSet(s, index, ZVI_FMU_L2, ZVI_FMU_SLOT_WEIGHT, ZVI_FMU_NO_TIMER, ZVI_FMU_NO_DIVIDER);
        (void)ZVI_HwFmuGroupCreditSet(s, index, ZVI_FMU_L2, ZVI_FMU_SLOT_WEIGHT, 0, g->units, g->increment_index);
        break;
    case ZV_FMU_SHAPING_CIR_EIR:
        (void)ZVI_HwFmuGroupRateSet(s, index, ZVI_FMU_L2, ZVI_FMU_SLOT_MIN, ZVI_FMU_NO_TIMER, ZVI_FMU_NO_DIVIDER);
        (void)ZVI_HwFmuGroupRateSet(s, index, ZVI_FMU_L2, ZVI_FMU_SLOT_MAX, ZVI_FMU_NO_TIMER, ZVI_FMU_NO_DIVIDER);
        (void)ZVI_HwFmuGroupCreditSet(s, index, ZVI_FMU_L2, ZVI_FMU_SLOT_MIN, 0, g->units, g->increment_index);
        (void)ZVI_HwFmuGroupCreditSet(s, index, ZVI_FMU_L2, ZVI_FMU_SLOT_MAX, 0, g->units, g->increment_index);
        break;
    default:
        break;
    }
    // If this write fails, `disabled` keeps its old value and ZVI_FmuL2GroupDelete goes on
    // refusing a group that was enabled, since its parent may still list it.
    if (ZV_status st = ZVI_HwFmuL1GCRSet(s, g->parent_l1, index, 0); ZV_ERROR_P(st))
        return st;
    g->disabled = 1;
    return ZV_OK;
}

// Accepts a group only when it has no channels and is disabled. Both are checked before anything
// is released, so a refused delete changes nothing.
ZV_status ZVI_FmuL2GroupDelete(ZV_U32 chip, ZV_U32 index)
{
    ZVI_fmu_state *s = nullptr;
    ZVI_fmu_l2_group *g = nullptr;
    if (ZV_status st = allocated_l2(chip, index, &s, &g); st != ZV_OK)
        return st;
    if (!l1_ok(*s, g->parent_l1))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (g->channel_count != 0)
        return ZVI_ERROR(ZV_ERR_CHANNEL_NOT_DELETED);
    if (g->disabled != 1)
        return ZVI_ERROR(ZV_ERR_SHAPING_GROUP_NOT_DISABLED);
    // Only software mode claimed all eight FIFOs at create, so only there are they released as a
    // set.
    if (g->mode == ZV_MODE_SW)
        for (ZV_U32 slot = 0; slot < ZVI_FMU_FIFOS_PER_L2; slot++) {
            const ZV_U32 fifo = index * ZVI_FMU_FIFOS_PER_L2 + slot;
            if (fifo >= s->l3_count || fifo >= ZVI_FMU_L3_GROUPS)
                return ZVI_ERROR(ZV_ERR_ZDRV);
            s->l3[fifo].allocated = 0;
        }
    g->allocated = 0;
    // The map bit is cleared once more below, because an enable that fails after setting it leaves
    // `disabled` at 1 and so lets the group come here without a disable.
    ZVI_fmu_l1_group &parent = s->l1[g->parent_l1];
    if (parent.child_count > 0)
        parent.child_count--;
    (void)ZVI_HwFmuL1GCRSet(s, g->parent_l1, index, 0);
    // The child count was lowered just above. With two children, the first delete leaves 1 and
    // keeps the implicit L1 group; the second leaves 0 and removes it.
    if (g->implicit_l1 && parent.child_count == 0) {
        const ZV_U32 l1 = group_index(g->implicit_l1);
        if (ZV_status st = ZVI_FmuL1GroupDisable(chip, l1); ZV_ERROR_P(st))
            return st;
        if (ZV_status st = ZVI_FmuL1GroupDelete(chip, l1); ZV_ERROR_P(st))
            return st;
        g->implicit_l1 = 0;
    }
    // The index stays reserved by its block after the group is gone, so ZVI_FmuL2GroupAlloc must
    // keep skipping it.
    const ZV_U8 in_block = g->in_block;
    *g = ZVI_fmu_l2_group{};
    g->in_block = in_block;
    return ZV_OK;
}

// Sets or checks the select mode of a device's L1 group, given the device or one of its transmit
// channels. While the device has no transmit channels the mode may change freely; afterwards the
// call only succeeds for the mode already chosen.
ZV_status ZVI_FmuL2SelectModeSet(ZV_U8 type, const void *params, ZV_handle handle)
{
    const Parent p = fmu_l2_device_of(handle);
    ZVI_fmu_state *s = state_of(zvi::handle_chip(handle));
    if (!p.record || !s)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_U32 value = 0;
    if (ZV_status st = ZVI_FmuSelectModeValueGet(ZVI_FMU_L2, type, params, &value); ZV_ERROR_P(st))
        return st;
    ZVI_fmu_device &d = *p.record->fmu;
    if (p.record->tx_channels == 0) {
        d.select_mode = value;
        // Only all ones in both words means no limit. A high word of 0xFFFFFFFF with a low word of
        // 0 still counts as limited.
        const bool limited =
            !(p.record->rate_limit_high == 0xFFFFFFFFu && p.record->rate_limit_low == 0xFFFFFFFFu);
        return ZVI_FmuL1GroupSet(s, ZVI_FmuL1GroupIndexGet(p.record->handle), limited ? 1 : 0, value);
    }
    if (d.select_mode != value)
        return ZVI_ERROR(ZV_ERR_FAST_FLOW_ENET_INCOSISTENT_CHANNEL_SHAPING);
    return ZV_OK;
}

// Checks the range but not `allocated`, so the record returned may belong to a free group.
ZVI_fmu_l2_group *ZVI_ResFmuL2GroupGet(ZVI_fmu_state *state, ZV_U32 index)
{
    if (!l2_ok(*state, index)) {
        (void)assert_failed(ZVI_SITE);
        return nullptr;
    }
    return &state->l2[index];
}

/* ---- FIFOs ---------------------------------------------------------------------------- */

ZV_status ZVI_FmuL3GroupStrictAlloc(ZVI_fmu_state *state, ZV_U32 l2, ZV_U32 limit, ZV_U32 slot, ZV_U32 *fifo)
{
    // `limit` is the number of slots the caller's shaping type may choose from, which can be less
    // than the eight a group has.
    if (slot >= limit)
        return ZVI_ERROR(ZV_ERR_BAD_SHAPING_PARAMS);
    const ZV_U32 f = static_cast<ZV_U16>(l2 * ZVI_FMU_FIFOS_PER_L2 + slot);
    if (f >= state->l3_count || f >= ZVI_FMU_L3_GROUPS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The caller asked for this very FIFO, so finding it in use is reported as a bad parameter and
    // not as a lack of free FIFOs.
    if (state->l3[f].allocated)
        return ZVI_ERROR(ZV_ERR_BAD_SHAPING_PARAMS);
    state->l3[f].allocated = 1;
    *fifo = f;
    return ZV_OK;
}

// Takes the lowest free FIFO among the first `count` of the group. Reaching the end of the table
// is a driver error, while finding them all in use is an allocation error.
ZV_status ZVI_FmuL3GroupFirstFreeAlloc(ZVI_fmu_state *state, ZV_U32 l2, ZV_U32 count, ZV_U32 *fifo)
{
    if (count == 0)
        return ZVI_ERROR(ZV_ERR_FMU_L3_GROUP_ALLOCATION);
    for (ZV_U32 i = 0; i < count; i++) {
        const ZV_U32 f = l2 * ZVI_FMU_FIFOS_PER_L2 + i;
        if (f >= state->l3_count || f >= ZVI_FMU_L3_GROUPS)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        if (!state->l3[f].allocated) {
            state->l3[f].allocated = 1;
            *fifo = f;
            return ZV_OK;
        }
    }
    return ZVI_ERROR(ZV_ERR_FMU_L3_GROUP_ALLOCATION);
}

// Picks the way to claim a FIFO from the shaping type: strict types name their slot, the others
// take the first free one. The params must have the type that `type` announces, as they are cast
// without further checks.
ZV_status ZVI_FmuL3GroupAlloc(ZVI_fmu_state *state, ZV_U32 l2, ZV_U8 type, const void *params, ZV_U32 slot,
                              ZV_U32 *fifo)
{
    if (type < ZV_FMU_SHAPING_STRICT || type > ZV_FMU_SHAPING_STRICT_AND_SHAPED)
        return ZVI_ERROR(ZV_ERR_BAD_SHAPING_TYPE);
    if (strict_like(type, params))
        return ZVI_FmuL3GroupStrictAlloc(state, l2, ZVI_FMU_FIFOS_PER_L2, slot, fifo);
    if (type == ZV_FMU_SHAPING_STRICT_AND_SHAPED) {
        if (!params)
            return ZVI_ERROR(ZV_ERR_BAD_SHAPING_PARAMS);
        const auto *p = static_cast<const ZV_fmu_shaping_strict_and_shaped *>(params);
        // In this branch a strict inner type may use slot 0, or slots 0 and 1 when the two-FIFO
        // flag is set; higher slots are refused by the limit.
        if (p->inner_type == ZV_FMU_SHAPING_STRICT)
            return ZVI_FmuL3GroupStrictAlloc(state, l2, (p->mode & ZV_FMU_SHAPING_TWO_FIXED_FIFOS) ? 2 : 1, slot,
                                             fifo);
        // The inner type and its parameters are handled as if passed directly. The range check
        // admits only the plain shaped types, which keeps the recursion from nesting further.
        if (p->inner_type >= ZV_FMU_SHAPING_WFQ && p->inner_type <= ZV_FMU_SHAPING_CIR_EIR)
            return ZVI_FmuL3GroupAlloc(state, l2, static_cast<ZV_U8>(p->inner_type), p->inner_params, slot, fifo);
        return ZVI_ERROR(ZV_ERR_BAD_SHAPING_TYPE);
    }
    // `slot` plays no part here; the caller learns its FIFO from the output.
    return ZVI_FmuL3GroupFirstFreeAlloc(state, l2, ZVI_FMU_FIFOS_PER_L2, fifo);
}

ZV_status ZVI_FmuL3GroupSet(ZVI_fmu_state *state, ZV_U32 fifo)
{
    // The owner follows from the number alone: FIFO 155 belongs to L2 group 155 / 8 = 19. The L1
    // parent written below is read from that group's record, so the group must have been created
    // first.
    const ZV_U32 l2 = fifo / ZVI_FMU_FIFOS_PER_L2;
    ZVI_FMU_REQUIRE(l2_ok(*state, l2));
    if (fifo >= state->l3_count || fifo >= ZVI_FMU_L3_GROUPS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ZV_status st = ZVI_HwFmuL3GRSet(state, fifo, 1, state->l2[l2].parent_l1); ZV_ERROR_P(st))
        return st;
    const ZVI_fmu_l3_group &f = state->l3[fifo];
    if (ZV_status st = ZVI_HwFmuGroupCreditSet(state, fifo, ZVI_FMU_L3, ZVI_FMU_SLOT_MIN, 1 - f.min_off, f.units,
                                               f.increment_index);
        ZV_ERROR_P(st))
        return st;
    return ZVI_HwFmuGroupCreditSet(state, fifo, ZVI_FMU_L3, ZVI_FMU_SLOT_MAX, 1 - f.max_off, f.units,
                                   f.increment_index);
}

// The FIFO-level counterpart of ZVI_FmuL2SelectModeSet. The mode is stored in the L2 group as the
// one its children share.
ZV_status ZVI_FmuL3SelectModeSet(ZV_U8 type, const void *params, ZV_handle handle)
{
    ZVI_fmu_state *s = state_of(zvi::handle_chip(handle));
    if (!s)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 l2 = zvi::handle_class(handle) == ZVI_HANDLE_SHAPING_GROUP ? group_index(handle)
                                                                             : ZVI_FmuL2GroupIndexGet(handle);
    ZVI_FMU_REQUIRE(l2_ok(*s, l2));
    ZV_U32 value = 0;
    if (ZV_status st = ZVI_FmuSelectModeValueGet(ZVI_FMU_L3, type, params, &value); ZV_ERROR_P(st))
        return st;
    ZVI_fmu_l2_group &g = s->l2[l2];
    // While a hardware-mode group has no channels, the choice is stored and written to the chip at
    // once, and the enable writes the stored value again. A software-mode group keeps the 0 set at
    // create, so a different value is refused even when it has no channels.
    if (g.channel_count == 0 && g.mode == ZV_MODE_HW) {
        g.child_select_mode = value;
        return ZVI_FmuL2GroupSet(s, l2, 0, 1, g.parent_l1, value, 0);
    }
    if (g.child_select_mode != value)
        return ZVI_ERROR(ZV_ERR_FAST_FLOW_ENET_INCOSISTENT_CHANNEL_SHAPING);
    return ZV_OK;
}

ZVI_fmu_l3_group *ZVI_ResFmuL3GroupGet(ZVI_fmu_state *state, ZV_U32 fifo)
{
    // Out of range answers null without an assertion, unlike the L2 lookup.
    return fifo < state->l3_count && fifo < ZVI_FMU_L3_GROUPS ? &state->l3[fifo] : nullptr;
}

/* ---- lookups --------------------------------------------------------------------------- */

ZV_U32 ZVI_FmuL2GroupIndexGet(ZV_handle handle)
{
    // Resolves a group, channel or device handle to an L2 index. The result is not checked against
    // the table, and a failed lookup gives ZVI_FMU_NO_L2 or all ones depending on the kind of
    // handle, so the callers here pass it through l2_ok before indexing.
    const ZV_U32 cls = zvi::handle_class(handle), sub = zvi::handle_subtype(handle);
    if (cls == ZVI_HANDLE_SHAPING_GROUP)
        return zvi::handle_index(handle);
    if (cls == ZVI_HANDLE_TX_CHANNEL) {
        const ZV_U32 fifo = ZVI_FmuL3GroupIndexGet(handle);
        // The missing-FIFO value is translated first; dividing it by eight would turn it into an
        // ordinary-looking number.
        return fifo == ZVI_FMU_NO_L3 ? ZVI_FMU_NO_L2 : fifo / ZVI_FMU_FIFOS_PER_L2;
    }
    const bool device = cls == ZVI_HANDLE_DEVICE || (cls == ZVI_HANDLE_DEVICE_2 && (sub == kLagSubtype || sub == kEfmSubtype));
    const bool multi = cls == ZVI_HANDLE_DEVICE_2 && (sub == kClassSubtype || sub == kIntswClassSubtype);
    if (!device && !multi)
        return 0xFFFFFFFFu;
    const Parent p = parent_of(handle);
    if (!p.record)
        return device ? ZVI_FMU_NO_L2 : 0xFFFFFFFFu;
    return p.record->fmu->l2_group;
}

/* A channel's FIFO number lives in the FMU part of its protocol's context
   (zvi_hw_fmu_device.h); a channel without one answers no FIFO. */
ZV_U32 ZVI_FmuL3GroupIndexGet(ZV_handle handle)
{
    const ZVI_fmu_channel *ch = channel_of(handle);
    return ch ? ch->fifo : ZVI_FMU_NO_L3;
}

// Binds the channel's priority-queue entry and its L2 block to one binding type. An unset place
// accepts any type and a set one only the same type, so repeating the call is harmless. The
// channel must already have its FIFO, since its L2 group is found through it.
ZV_status ZVI_FmuDropModeCheck(ZVI_fmu_state *state, ZV_handle channel, ZV_U8 type)
{
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(channel));
    const ZVI_channel_record *ch = c ? c.find<zvi::slot::TxChannel>(zvi::handle_index(channel)) : nullptr;
    ZVI_pq_record *pq = c ? c.find<zvi::slot::PriorityQueue>() : nullptr;
    /* Both places are checked before either takes the type, so a refusal
       leaves the priority-queue entry's choice as it was. */
    ZV_U8 *entry_kind = nullptr;
    // The low byte of `pq_counter` picks the entry: 0x0103 means entry 3. A counter of 0, absent
    // blocks or an entry past the count skip this half of the check.
    if (ch && ch->pq_counter != 0 && pq && pq->blocks && (ch->pq_counter & 0xFF) < pq->block_count) {
        ZVI_pq_block &entry = pq->blocks[ch->pq_counter & 0xFF];
        if (entry.kind != ZVI_FMU_BINDING_UNSET && entry.kind != type)
            return ZVI_ERROR(ZV_ERR_INCONSISTENT_TX_BINDING_TYPE);
        entry_kind = &entry.kind;
    }
    const ZV_U32 l2 = ZVI_FmuL2GroupIndexGet(channel);
    ZVI_FMU_REQUIRE(l2_ok(*state, l2));
    ZVI_fmu_l2_block *rec = nullptr;
    // A group outside any block has no shared binding type to respect, so this half is skipped.
    if (const ZV_handle block = state->l2[l2].l2_block) {
        const ZV_U32 b = group_index(block);
        if (!l2_ok(*state, b))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        rec = &state->l2_blocks[b];
        if (rec->binding_type != ZVI_FMU_BINDING_UNSET && rec->binding_type != type)
            return ZVI_ERROR(ZV_ERR_INCONSISTENT_TX_BINDING_TYPE);
    }
    if (entry_kind)
        *entry_kind = type;
    if (rec)
        rec->binding_type = type;
    return ZV_OK;
}

namespace {
ZV_status block_channels(ZV_handle handle, int delta, const char *function)
{
    ZVI_fmu_state *s = state_of(zvi::handle_chip(handle));
    if (!s)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // A channel handle is resolved through its FIFO number, so a decrement has to come while the
    // channel still has it.
    const ZV_U32 l2 = ZVI_FmuL2GroupIndexGet(handle);
    ZVI_FMU_REQUIRE(l2_ok(*s, l2));
    const ZVI_fmu_l2_group &g = s->l2[l2];
    // Reported under the public function's name, so the two callers can be told apart.
    if (!g.allocated)
        return assert_failed(zvi::Site{ZVI_SOURCE, function, static_cast<ZV_U32>(__LINE__)});
    // Channels are counted here for groups in a block; for a free-standing group the call succeeds
    // and changes nothing.
    if (!g.l2_block)
        return ZV_OK;
    const ZV_U32 b = group_index(g.l2_block);
    if (!l2_ok(*s, b))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_fmu_l2_block &rec = s->l2_blocks[b];
    // Only the sign of delta matters. Going from 2 to 1 keeps the binding type and from 1 to 0
    // resets it, while a decrement at 0 leaves the count alone instead of wrapping round.
    if (delta > 0) {
        rec.channel_count++;
    } else if (rec.channel_count > 0 && --rec.channel_count == 0) {
        rec.binding_type = ZVI_FMU_BINDING_UNSET; /* the next binding may choose again */
    }
    return ZV_OK;
}
} // namespace

ZV_status ZVI_HwL2BlockChCounterIncrement(ZV_handle handle)
{
    return block_channels(handle, 1, "ZVI_HwL2BlockChCounterIncrement");
}

ZV_status ZVI_HwL2BlockChCounterDecrement(ZV_handle handle)
{
    return block_channels(handle, -1, "ZVI_HwL2BlockChCounterDecrement");
}

// Suited to probing a handle: a bad chip or index answers 0 without raising the assertion that
// l2_of would.
ZV_U8 ZVI_FmuL2GroupIsValid(ZV_handle group)
{
    ZVI_fmu_state *s = state_of(zvi::handle_chip(group));
    const ZV_U32 i = group_index(group);
    return s && l2_ok(*s, i) ? s->l2[i].allocated : 0;
}

ZV_U8 ZVI_FmuL2GroupModeGet(ZV_handle group)
{
    const ZVI_fmu_l2_group *g = l2_of(group);
    // A handle that finds no group answers hardware mode, so this result does not prove that the
    // group exists.
    return g ? g->mode : ZV_MODE_HW;
}

ZV_U32 ZVI_FmuL2GroupNumOfChannelsGet(ZV_handle group)
{
    const ZVI_fmu_l2_group *g = l2_of(group);
    // Zero stands for a bad handle as well as for a group without channels.
    return g ? g->channel_count : 0;
}

ZV_handle ZVI_FmuL2GroupDeviceHandleGet(ZV_handle group)
{
    // Tested apart from the lookup, because l2_of gives null both for a chip without state and for
    // a bad index. Either way the error comes back in the handle type and must be tested before
    // use.
    if (!state_of(zvi::handle_chip(group)))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZVI_fmu_l2_group *g = l2_of(group);
    return g ? g->device : ZV_STATUS_OF(ZV_ERR_ZDRV);
}

ZV_U8 ZVI_FmuL2WredFlagGet(ZV_handle group)
{
    const ZVI_fmu_l2_group *g = l2_of(group);
    return g ? static_cast<ZV_U8>(g->wred) : 0;
}

void ZVI_FmuL2WredFlagSet(ZV_handle group, ZV_U8 flag)
{
    // A bad handle drops the flag with no error to the caller. The flag lives in the group record
    // and is cleared with it on delete.
    if (ZVI_fmu_l2_group *g = l2_of(group))
        g->wred = flag;
}

} // extern "C"
