/*
 * The FMU's free-buffer-pool groups: their state, register writers, creates,
 * pool attachment and descriptor areas (zvi_hw_fmu_fbp.h says what must hold).
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_fmu_fbp"
#include "core/zvi_status.h"

#include <cstring>

#include "core/memory/zvi_heap.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_node.h"
#include "core/zvi_registry.h"
#include "hardware/zelvane3/zvi_hw_fmu_bases.h"
#include "hardware/zelvane3/zvi_hw_fmu_detail.h"
#include "hardware/zelvane3/zvi_hw_fmu_fbp.h"
#include "zv_errors.h"

using zvi::fmu::Pair;
using zvi::fmu::state_of;
using namespace zvi::fmu::fbp;

namespace {

// Alignments of the per-bus descriptor areas and of the second area. Both are multiples of 8, so
// the base registers' 8-byte units (address >> 3) lose no address bits.
constexpr ZV_U32 kAreaAlign = 32, kSecondAlign = 16;

// Null both for a chip without FMU state and for a state that has no FBP part yet, so callers need
// a single test.
ZVI_fmu_fbp_state *fbp_of(ZVI_fmu_state *s) { return s ? s->fbp : nullptr; }

// Levels count from 1 and the array from 0. Level 0 would wrap to a huge index, so a level that
// comes from a caller must have passed level_of first.
uintptr_t window(const ZVI_fmu_state &s, ZV_U32 level) { return s.fbp_window[level - 1]; }

/* A level's field pair, address shift and group count. */
struct Level {
    Pair pair;
    // Bits the field number takes below the group number in an indirect address. The seven L2
    // fields fit in 3 bits, while L1 and L3 use 4: field 2 of group 5 is 5 << 3 | 2 = 42 at L2 and
    // 5 << 4 | 2 = 82 at L3.
    ZV_U32 shift;
    ZV_U32 groups;
    // Field numbers indexed by side(): entry 0 for the min slot, entry 1 for the max slot.
    ZV_U32 credit[2], limit[2];
};

// Fills l for levels 1 to 3. For any other level it returns false and leaves l as it was, so l
// must not be read then.
bool level_of(ZV_U32 level, Level &l)
{
    switch (level) {
    case ZVI_FMU_L1:
        // An L1 group has one credit and one limit field. Both entries name the same field, so
        // either slot lands on it.
        l = {kL1Fields, 4, ZVI_FBP_L1_GROUPS, {kL1Credit, kL1Credit}, {kL1Limit, kL1Limit}};
        return true;
    case ZVI_FMU_L2:
        l = {kL2Fields, 3, ZVI_FBP_L2_GROUPS, {kL2MinCredit, kL2MaxCredit}, {kL2MinLimit, kL2MaxLimit}};
        return true;
    case ZVI_FMU_L3:
        l = {kL3Fields, 4, ZVI_FBP_L3_GROUPS, {kL3MinCredit, kL3MaxCredit}, {kL3MinLimit, kL3MaxLimit}};
        return true;
    default:
        return false;
    }
}

// Any slot value other than the min one counts as max; no slot is refused.
constexpr ZV_U32 side(ZV_U32 slot) { return slot == ZVI_FMU_SLOT_MIN ? 0 : 1; }

/* Field `field` of a group: the bits of `mask` take `value` (read-modify-write). */
void field_modify(const ZVI_fmu_state &s, ZV_U32 level, const Level &l, ZV_U32 group, ZV_U32 field, ZV_U32 mask,
                  ZV_U32 value)
{
    l.pair.modify(window(s, level), group << l.shift | field, mask, value);
}

void field_write(const ZVI_fmu_state &s, ZV_U32 level, const Level &l, ZV_U32 group, ZV_U32 field, ZV_U32 value)
{
    // The seek selects the field that the put then writes, so nothing else may use the same pair
    // between the two. Unlike field_modify this replaces the whole field, and bits not in `value`
    // become 0.
    l.pair.seek(window(s, level), group << l.shift | field);
    l.pair.put(window(s, level), value);
}

/* A select mode a create accepts. */
bool mode_ok(ZV_U8 mode) { return mode == ZVI_FBP_STRICT || mode == ZVI_FBP_WRR; }

/* The lowest free group of [first, first + n). */
template <typename G> bool lowest_free(G *groups, ZV_U32 first, ZV_U32 n, ZV_U32 *index)
{
    // The range is trusted to lie inside the array, so callers check the selector or parent first.
    // When all n groups are taken, *index keeps its old value.
    for (ZV_U32 i = first; i < first + n; i++)
        if (!groups[i].allocated) {
            *index = i;
            return true;
        }
    return false;
}

} // namespace

extern "C" {

/* ---- system init ----------------------------------------------------------------------- */

ZV_status ZVI_FmuFbpResourceInit(ZV_U32 chip, ZVI_fmu_state *state)
{
    const auto w = zvi::window(ZVI_SITE, chip);
    if (!w)
        return w.status();
    // The allocator does not clear the block, hence the memset below. The creates rely on those
    // zeros: every group free, next_l1 at 0, and child_count 0, which marks a parent whose child
    // mode is still open.
    auto *fbp = static_cast<ZVI_fmu_fbp_state *>(ZVI_dirty_malloc(sizeof(ZVI_fmu_fbp_state)));
    if (!fbp)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    std::memset(fbp, 0, sizeof *fbp);
    state->fbp = fbp;
    // The three level windows lie 0x40 apart, at +0x00, +0x40 and +0x80. They must be stored
    // before the register inits below, which find their registers through window().
    const uintptr_t block = *w + ZVI_FMU_BLOCK;
    for (ZV_U32 i = 0; i < 3; i++)
        state->fbp_window[i] = block + 0x40 * i;
    ZVI_FmuFbpL1GCRInit(state);
    ZVI_FmuFbpL1RInit(state);
    ZVI_FmuFbpL2RInit(state);
    ZVI_FmuFbpL3RInit(state);
    ZVI_FmuFbpGroupEmptyInit(state);
    return ZV_OK;
}

void ZVI_FmuFbpL1GCRInit(ZVI_fmu_state *state)
{
    // An empty map means the L1 group has no L2 children; ZVI_HwFmuFbpL1GCRSet adds them bit by
    // bit.
    for (ZV_U32 g = 0; g < ZVI_FBP_L1_GROUPS; g++)
        L1ChildMap::write(window(*state, ZVI_FMU_L1), g, 0);
}

void ZVI_FmuFbpL1RInit(ZVI_fmu_state *state)
{
    const uintptr_t w = window(*state, ZVI_FMU_L1);
    for (ZV_U32 g = 0; g < ZVI_FBP_L1_GROUPS; g++) {
        // One seek per group is enough because the field index moves on by one with each put. The
        // loop must therefore write the fields in order and without gaps.
        kL1Fields.seek(w, g << 4);
        for (ZV_U32 f = 0; f < kL1Fields_n; f++)
            kL1Fields.put(w, 0);
    }
}

void ZVI_FmuFbpL2RInit(ZVI_fmu_state *state)
{
    const uintptr_t w = window(*state, ZVI_FMU_L2);
    for (ZV_U32 g = 0; g < ZVI_FBP_L2_GROUPS; g++) {
        kL2Fields.seek(w, g << 3);
        // Field 0 is the one L2 field that does not start at 0: its low four bits get 15. The
        // remaining fields follow from 1 on through the same advancing index.
        kL2Fields.put(w, L2Group::pack(L2Group::reset(15)));
        for (ZV_U32 f = 1; f < kL2Fields_n; f++)
            kL2Fields.put(w, 0);
    }
}

void ZVI_FmuFbpL3RInit(ZVI_fmu_state *state)
{
    const uintptr_t w = window(*state, ZVI_FMU_L3);
    for (ZV_U32 g = 0; g < ZVI_FBP_L3_GROUPS; g++) {
        // An L3 group has 15 fields in an index space of 16, so each group needs its own seek;
        // running on from the last put would land on the unused index 15.
        kL3Fields.seek(w, g << 4);
        for (ZV_U32 f = 0; f < kL3Fields_n; f++)
            kL3Fields.put(w, 0);
    }
}

void ZVI_FmuFbpGroupEmptyInit(ZVI_fmu_state *state)
{
    // All groups start out marked empty: 0xF for the 4 L1 groups and 0xFFFF for the 16 L2 groups.
    // The 64 L3 groups need two full words, written below without a shift because 1u << 32 is
    // undefined.
    L1Empty::write(window(*state, ZVI_FMU_L1), (1u << ZVI_FBP_L1_GROUPS) - 1);
    L2Empty::write(window(*state, ZVI_FMU_L2), (1u << ZVI_FBP_L2_GROUPS) - 1);
    L3Empty::write(window(*state, ZVI_FMU_L3), 0, 0xFFFFFFFFu);
    L3Empty::write(window(*state, ZVI_FMU_L3), 1, 0xFFFFFFFFu);
}

/* ---- register writers -------------------------------------------------------------------- */

ZV_status ZVI_HwFmuFbpGroupCreditSet(ZVI_fmu_state *state, ZV_U32 group, ZV_U32 level, ZV_U32 slot, ZV_U16 credit)
{
    Level l;
    // The order of the test matters: l.groups has a value only after level_of has succeeded.
    ZVI_FMU_REQUIRE(level_of(level, l) && group < l.groups);
    const ZV_U32 mask = Credit::credit.mask(), value = Credit::pack(Credit::credit(credit));
    // Setting the min credit of an L2 or L3 group also overwrites its max credit through the step
    // below. A caller that wants the two to differ must set the min credit first and the max
    // credit after it.
    field_modify(*state, level, l, group, l.credit[side(slot)], mask, value);
    /* The max credit always follows: a group's two credits start equal. */
    if (level != ZVI_FMU_L1)
        field_modify(*state, level, l, group, l.credit[1], mask, value);
    return ZV_OK;
}

ZV_status ZVI_HwFmuFbpGroupCreditLimitSet(ZVI_fmu_state *state, ZV_U32 group, ZV_U32 level, ZV_U32 slot,
                                          ZV_U32 limit, ZV_U8 byte_shape, ZV_U8 index)
{
    Level l;
    ZVI_FMU_REQUIRE(level_of(level, l) && group < l.groups);
    // Both L1 limit entries name one field, so without this exit a call for the max slot would
    // overwrite the limit set for the min slot.
    if (level == ZVI_FMU_L1 && slot != ZVI_FMU_SLOT_MIN)
        return ZV_OK; /* an L1 group has one limit */
    // With byte shaping the limit is written in units of 256, so 0x2000 becomes 0x20. Otherwise it
    // goes in unchanged.
    const ZV_U32 units = byte_shape == 1 ? limit >> 8 : limit;
    const ZV_U32 mask = Limit::byte_shape.mask() | Limit::index.mask() | Limit::limit.mask();
    field_modify(*state, level, l, group, l.limit[side(slot)], mask,
                 Limit::pack(Limit::byte_shape(byte_shape == 1), Limit::index(index), Limit::limit(units)));
    return ZV_OK;
}

ZV_status ZVI_HwFmuFbpGroupRateSet(ZVI_fmu_state *state, ZV_U32 group, ZV_U32 level, ZV_U32 slot, ZV_U16 timer,
                                   ZV_U16 divider)
{
    Level l;
    ZVI_FMU_REQUIRE(level_of(level, l) && group < l.groups);
    // The divider carries the WRR weight in the min slot. It is shifted into 8-bit fields without
    // masking, so it has to fit in 8 bits to stay out of its neighbours.
    const bool min = slot == ZVI_FMU_SLOT_MIN;
    const ZV_U32 t = timer, d = divider;
    switch (level) {
    // The min slot puts the weight in both low bytes, so weight 5 gives 0x0505. The other slot
    // clears bits 23-0 and keeps the top byte, which is why it needs a modify and not a write.
    case ZVI_FMU_L1:
        if (min)
            field_write(*state, level, l, group, kL1Rate, d << 8 | d);
        else
            field_modify(*state, level, l, group, kL1Rate, Rate::l1_rate.mask(), 0);
        break;
    case ZVI_FMU_L2:
        // The min rate leaves the lowest byte 0 and the max rate repeats the divider there: timer
        // 10 with divider 5 gives 0x0A0500 for min and 0x0A0505 for max.
        if (min)
            field_write(*state, level, l, group, kL2MinRate, t << 16 | d << 8);
        else
            field_write(*state, level, l, group, kL2MaxRate, t << 16 | d << 8 | d);
        break;
    // This can only be L3, since level_of refused every other value. The L3 min rate holds the
    // divider alone, and the timer passed with it is dropped.
    default:
        if (min)
            field_write(*state, level, l, group, kL3MinRate, d);
        else
            field_write(*state, level, l, group, kL3MaxRate, t << 16 | d << 8 | d);
        break;
    }
    /* Slot 1 carries the WRR weight, and an L1 group's other slot only
       clears its rate: neither is paced by a timer. */
    if (min || level == ZVI_FMU_L1)
        return ZV_OK;
    // The rate is already in the register when the timer use is counted, so a failure returned
    // from here does not undo the write.
    return ZVI_FmuTimerUpdate(state, timer, 1);
}

ZV_status ZVI_HwFmuFbpL1SelectModeSet(ZVI_fmu_state *state, ZV_U32 l1, ZV_U32 mode)
{
    ZVI_FMU_REQUIRE(l1 < ZVI_FBP_L1_GROUPS);
    // The mode set here governs the choice among the L2 children. It is the children's shared
    // mode, not the L1 group's own select_mode, and the L2 create passes it when the first child
    // arrives.
    kL1Fields.modify(window(*state, ZVI_FMU_L1), l1 << 4 | kL1Group, L1Group::select.mask(),
                     L1Group::pack(L1Group::select(mode)));
    return ZV_OK;
}

ZV_status ZVI_HwFmuFbpL2SelectModeSet(ZVI_fmu_state *state, ZV_U32 l2, ZV_U32 mode)
{
    ZVI_FMU_REQUIRE(l2 < ZVI_FBP_L2_GROUPS);
    // As at L1, this is the mode shared by the L3 children, set when the first of them is created.
    kL2Fields.modify(window(*state, ZVI_FMU_L2), l2 << 3 | kL2Group, L2Group::select.mask(),
                     L2Group::pack(L2Group::select(mode)));
    return ZV_OK;
}

ZV_status ZVI_HwFmuFbpL1GRSet(ZVI_fmu_state *state, ZV_U32 l1, ZV_U32 link)
{
    ZVI_FMU_REQUIRE(l1 < ZVI_FBP_L1_GROUPS);
    // The select bits stay out of the mask, so a select mode already programmed for the children
    // survives this write.
    kL1Fields.modify(window(*state, ZVI_FMU_L1), l1 << 4 | kL1Group,
                     L1Group::arbitration.mask() | L1Group::link.mask(),
                     L1Group::pack(L1Group::arbitration(0xFF), L1Group::link(link & 0xFF)));
    return ZV_OK;
}

ZV_status ZVI_HwFmuFbpL2GRSet(ZVI_fmu_state *state, ZV_U32 l2, ZV_U32 link, ZV_U32 parent_given, ZV_U32 parent)
{
    ZVI_FMU_REQUIRE(l2 < ZVI_FBP_L2_GROUPS);
    // The mask leaves out the select mode and the low reset bits, which keep their values. For
    // parent 3 with link 0, the bits written are 3 << 16 | 1 << 18 = 0x70000.
    const ZV_U32 mask = L2Group::link.mask() | L2Group::parent_enable.mask() | L2Group::parent.mask();
    kL2Fields.modify(window(*state, ZVI_FMU_L2), l2 << 3 | kL2Group, mask,
                     L2Group::pack(L2Group::link(link & 0xFF), L2Group::parent_enable(parent_given ? 1 : 0),
                                   L2Group::parent(parent)));
    return ZV_OK;
}

ZV_status ZVI_HwFmuFbpL3GRSet(ZVI_fmu_state *state, ZV_U32 l3)
{
    ZVI_FMU_REQUIRE(l3 < ZVI_FBP_L3_GROUPS);
    // Clears both base selects. ZVI_HwFmuFbpAttachFifoToLayer3g sets the real ones later, so a
    // create has to come before the attach of its group.
    kL3Fields.modify(window(*state, ZVI_FMU_L3), l3 << 4 | kL3Bases, L3Bases::start.mask() | L3Bases::end.mask(), 0);
    return ZV_OK;
}

ZV_status ZVI_HwFmuFbpL1GCRSet(ZVI_fmu_state *state, ZV_U32 l1, ZV_U32 l2, ZV_U32 set)
{
    ZVI_FMU_REQUIRE(l1 < ZVI_FBP_L1_GROUPS && l2 < ZVI_FBP_L2_GROUPS);
    const uintptr_t w = window(*state, ZVI_FMU_L1);
    // The map holds the bits of all children of the L1 group, so one bit is changed in the value
    // read back. L2 group 5 is bit 0x20.
    const ZV_U32 old = L1ChildMap::read(w, l1), bit = 1u << l2;
    L1ChildMap::write(w, l1, set ? (old | bit) : (old & ~bit));
    return ZV_OK;
}

/* ---- records --------------------------------------------------------------------------- */

ZVI_fmu_fbp_l1_group *ZVI_ResFmuFbpL1GroupGet(ZVI_fmu_state *state, ZV_U32 index)
{
    ZVI_fmu_fbp_state *f = fbp_of(state);
    return f && index < ZVI_FBP_L1_GROUPS ? &f->l1[index] : nullptr;
}

ZVI_fmu_fbp_l2_group *ZVI_ResFmuFbpL2GroupGet(ZVI_fmu_state *state, ZV_U32 index)
{
    ZVI_fmu_fbp_state *f = fbp_of(state);
    return f && index < ZVI_FBP_L2_GROUPS ? &f->l2[index] : nullptr;
}

ZVI_fmu_fbp_l3_group *ZVI_ResFmuFbpL3GroupGet(ZVI_fmu_state *state, ZV_U32 index)
{
    ZVI_fmu_fbp_state *f = fbp_of(state);
    return f && index < ZVI_FBP_L3_GROUPS ? &f->l3[index] : nullptr;
}

/* ---- allocation -------------------------------------------------------------------------- */

ZV_status ZVI_FmuFbpL1GroupAlloc(ZVI_fmu_state *state, ZV_U32 *l1)
{
    ZVI_fmu_fbp_state *f = fbp_of(state);
    if (!f)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // next_l1 only moves up, so it is both the next index and the number taken. At 4 the level is
    // full for good.
    if (f->next_l1 >= ZVI_FBP_L1_GROUPS)
        return ZVI_ERROR(ZV_ERR_FMU_L1_GROUP_ALLOCATION);
    ZVI_fmu_fbp_l1_group &g = f->l1[f->next_l1];
    // A group at the cursor that is already marked taken means the record and the cursor disagree,
    // which is reported as an internal error and not as a full level.
    if (g.allocated)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    g.allocated = 1;
    *l1 = f->next_l1++;
    return ZV_OK;
}

ZV_status ZVI_FmuFbpL2GroupAlloc(ZVI_fmu_state *state, ZV_U8 selector, ZV_U32 *l2)
{
    ZVI_fmu_fbp_state *f = fbp_of(state);
    if (!f)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_U32 index = 0;
    // The selector test must come first, because 3u - selector would wrap for a selector above 3.
    // Selector 1 searches groups 8 to 11, and selector 3 groups 0 to 3.
    if (selector >= ZVI_FBP_L1_GROUPS ||
        !lowest_free(f->l2, (3u - selector) * ZVI_FBP_CHILDREN, ZVI_FBP_CHILDREN, &index))
        return ZVI_ERROR(ZV_ERR_FMU_L2_GROUP_ALLOCATION);
    f->l2[index].allocated = 1;
    f->l2_count++;
    *l2 = index;
    return ZV_OK;
}

ZV_status ZVI_FmuFbpL3GroupAlloc(ZVI_fmu_state *state, ZV_U8 selector, ZV_U16 parent, ZV_U8 select_mode,
                                 const ZV_U32 *weight, ZV_U32 *l3)
{
    (void)weight;
    ZVI_fmu_fbp_state *f = fbp_of(state);
    if (!f)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_U32 index = 0;
    // With a parent the selector is ignored and the search covers the parent's four groups, 20 to
    // 23 for parent 5. Without one it covers sixteen, 32 to 47 for selector 1. The two kinds of
    // range overlap, so a standalone group uses up a place that an L2 group could have given to a
    // child.
    if (parent != ZVI_FBP_NO_PARENT) {
        if (select_mode >= 2)
            return ZVI_ERROR(ZV_ERR_BAD_SELECTION_METHOD);
        // Parent 16 would start at group 64, just past the array.
        if (ZV_U32{parent} * ZVI_FBP_CHILDREN >= ZVI_FBP_L3_GROUPS)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        if (!lowest_free(f->l3, ZV_U32{parent} * ZVI_FBP_CHILDREN, ZVI_FBP_CHILDREN, &index))
            return ZVI_ERROR(ZV_ERR_FMU_L3_GROUP_ALLOCATION);
    } else if (selector >= 4 || !lowest_free(f->l3, (3u - selector) * 16u, 16u, &index)) {
        return ZVI_ERROR(ZV_ERR_FMU_L3_GROUP_ALLOCATION);
    }
    f->l3[index].allocated = 1;
    *l3 = index;
    return ZV_OK;
}

/* ---- group writes ---------------------------------------------------------------------- */

ZV_status ZVI_FmuFbpL1GroupSet(ZV_U32 chip, ZV_U32 l1)
{
    ZVI_fmu_state *s = state_of(chip);
    ZVI_fmu_fbp_l1_group *g = ZVI_ResFmuFbpL1GroupGet(s, l1);
    // The lookup gives null for a chip without state as well as for a bad index, so this one test
    // covers both before s is used.
    if (!g || !g->allocated)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The mode is checked before anything is written. The statuses of the writes below can be
    // dropped because the lookup has proved the index to be in range and the level is a constant.
    if (g->select_mode != ZVI_FBP_STRICT && g->select_mode != ZVI_FBP_WRR)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    (void)ZVI_HwFmuFbpGroupCreditSet(s, l1, ZVI_FMU_L1, ZVI_FMU_SLOT_MIN, 1);
    (void)ZVI_HwFmuFbpGroupCreditLimitSet(s, l1, ZVI_FMU_L1, ZVI_FMU_SLOT_MIN, ZVI_FBP_LIMIT, 0,
                                          g->increment_index);
    // A strict L1 group is finished once credit and limit are in; only a weighted one has a rate
    // to write.
    if (g->select_mode == ZVI_FBP_WRR)
        return ZVI_HwFmuFbpGroupRateSet(s, l1, ZVI_FMU_L1, ZVI_FMU_SLOT_MIN, g->timer, g->weight);
    return ZV_OK;
}

ZV_status ZVI_FmuFbpL2GroupSet(ZV_U32 chip, ZV_U32 l2)
{
    ZVI_fmu_state *s = state_of(chip);
    ZVI_fmu_fbp_l2_group *g = ZVI_ResFmuFbpL2GroupGet(s, l2);
    if (!g || !g->allocated)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // A strict L2 group gets a credit of 1 and neither limit nor rate, so those fields keep their
    // zeros from the init.
    if (g->select_mode == ZVI_FBP_STRICT)
        return ZVI_HwFmuFbpGroupCreditSet(s, l2, ZVI_FMU_L2, ZVI_FMU_SLOT_MIN, 1);
    // A weighted L2 group starts from credit 0, whereas strict L2 groups, and L1 and L3 groups in
    // both modes, start from 1. Keep this difference when the three functions are compared or
    // merged.
    if (g->select_mode != ZVI_FBP_WRR)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    (void)ZVI_HwFmuFbpGroupCreditSet(s, l2, ZVI_FMU_L2, ZVI_FMU_SLOT_MIN, 0);
    (void)ZVI_HwFmuFbpGroupCreditLimitSet(s, l2, ZVI_FMU_L2, ZVI_FMU_SLOT_MIN, ZVI_FBP_LIMIT, 0,
                                          g->increment_index);
    // The timer value 255 ends up in bits 23-16 of the rate field, but the min slot keeps it out
    // of the timer use count. Weight 5 gives 0xFF0500.
    return ZVI_HwFmuFbpGroupRateSet(s, l2, ZVI_FMU_L2, ZVI_FMU_SLOT_MIN, g->timer, g->weight);
}

ZV_status ZVI_FmuFbpL3GroupSet(ZV_U32 chip, ZV_U32 l3)
{
    ZVI_fmu_state *s = state_of(chip);
    ZVI_fmu_fbp_l3_group *g = ZVI_ResFmuFbpL3GroupGet(s, l3);
    if (!g || !g->allocated)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (g->select_mode == ZVI_FBP_STRICT)
        return ZVI_HwFmuFbpGroupCreditSet(s, l3, ZVI_FMU_L3, ZVI_FMU_SLOT_MIN, 1);
    if (g->select_mode != ZVI_FBP_WRR)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    (void)ZVI_HwFmuFbpGroupCreditSet(s, l3, ZVI_FMU_L3, ZVI_FMU_SLOT_MIN, 1);
    (void)ZVI_HwFmuFbpGroupCreditLimitSet(s, l3, ZVI_FMU_L3, ZVI_FMU_SLOT_MIN, ZVI_FBP_LIMIT, 0,
                                          g->increment_index);
    // The L3 min rate field takes only the weight, so the record's timer of 0 does not reach the
    // register.
    return ZVI_HwFmuFbpGroupRateSet(s, l3, ZVI_FMU_L3, ZVI_FMU_SLOT_MIN, g->timer, g->weight);
}

/* ---- creates --------------------------------------------------------------------------- */

ZV_status ZVI_FmuFbpL1GroupCreate(ZV_U32 chip, ZV_U8 select_mode, const ZV_U32 *weight, ZV_U32 *l1)
{
    ZVI_fmu_state *s = state_of(chip);
    if (!fbp_of(s))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (!mode_ok(select_mode))
        return ZVI_ERROR(ZV_ERR_BAD_SELECTION_METHOD);
    // The weight pointer is read for WRR only, so a strict group may pass null.
    if (select_mode == ZVI_FBP_WRR && !weight)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_U32 index = ZVI_FBP_L1_GROUPS;
    // The group counts as taken from here on, and nothing below gives it back. If a later register
    // write fails, the caller gets the error although *l1 has been set.
    if (ZV_status st = ZVI_FmuFbpL1GroupAlloc(s, &index); ZV_ERROR_P(st))
        return st;
    *l1 = index;
    ZVI_fmu_fbp_l1_group &g = s->fbp->l1[index];
    g.select_mode = select_mode;
    g.link_word = 0;
    // A strict group leaves these members at the zeros from the init.
    if (select_mode == ZVI_FBP_WRR) {
        g.increment_index = 0;
        g.timer = ZVI_FBP_WRR_TIMER;
        g.weight = static_cast<ZV_U16>(*weight);
    }
    // ZVI_FmuFbpL1GroupSet takes its values from the record, so the record has to be complete
    // before this call.
    if (ZV_status st = ZVI_FmuFbpL1GroupSet(chip, index); ZV_ERROR_P(st))
        return st;
    return ZVI_HwFmuFbpL1GRSet(s, index, g.link_word);
}

ZV_status ZVI_FmuFbpL2GroupCreate(ZV_U32 chip, ZV_U8 selector, ZV_U8 select_mode, const ZV_U32 *weight,
                                  ZV_U16 parent, ZV_U32 *l2)
{
    ZVI_fmu_state *s = state_of(chip);
    ZVI_fmu_fbp_state *f = fbp_of(s);
    if (!f)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (!mode_ok(select_mode))
        return ZVI_ERROR(ZV_ERR_BAD_SELECTION_METHOD);
    if (select_mode == ZVI_FBP_WRR && !weight)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const bool standalone = parent == ZVI_FBP_NO_PARENT;
    // Checked before the parent is used as an index into f->l1. The no-parent value 255 is also
    // out of range and must be sorted out first.
    if (!standalone && parent >= ZVI_FBP_L1_GROUPS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 wrr = select_mode != ZVI_FBP_STRICT ? 1 : 0;
    if (!standalone) {
        const ZVI_fmu_fbp_l1_group &p = f->l1[parent];
        // The test for a weighted child under a strict L1 group is needed for the first child
        // alone: it forces that child to be strict, and the sibling test then refuses weighted
        // ones. A weighted L1 group may take strict children.
        if (p.child_count == 0 && wrr && p.select_mode == ZVI_FBP_STRICT)
            return ZVI_ERROR(ZV_ERR_CANT_CREATE_L1_STRICT_L2_SHAPED);
        if (p.child_count != 0 && p.child_select_mode != wrr)
            return ZVI_ERROR(ZV_ERR_SHAPING_GROUP_TYPE_INCONSISTENCY);
    }
    ZV_U32 index = ZVI_FBP_L2_GROUPS;
    // The place of the group depends on the selector alone. The parent plays no part in it, so a
    // caller that wants the group in its parent's index range has to choose the selector to match.
    if (ZV_status st = ZVI_FmuFbpL2GroupAlloc(s, selector, &index); ZV_ERROR_P(st))
        return st;
    *l2 = index;
    ZVI_fmu_fbp_l2_group &g = f->l2[index];
    g.select_mode = select_mode;
    g.link_word = 0;
    // 0 is also the index of a real L1 group, so this member does not show that a group is
    // standalone. The hardware learns it from the parent-enable bit passed to ZVI_HwFmuFbpL2GRSet
    // at the end.
    g.parent = standalone ? 0 : parent;
    if (!standalone) {
        ZVI_fmu_fbp_l1_group &p = f->l1[parent];
        // The count must still be without the new child here: 0 marks the first one, whose mode is
        // recorded for later siblings and programmed into the parent.
        if (p.child_count == 0) {
            p.child_select_mode = wrr;
            if (ZV_status st = ZVI_HwFmuFbpL1SelectModeSet(s, parent, wrr); ZV_ERROR_P(st))
                return st;
        }
        p.child_count++;
        // Puts the new group in the parent's child map. The group register written last holds the
        // link in the other direction.
        if (ZV_status st = ZVI_HwFmuFbpL1GCRSet(s, parent, index, 1); ZV_ERROR_P(st))
            return st;
    }
    if (wrr) {
        g.increment_index = 0;
        g.timer = ZVI_FBP_WRR_TIMER;
        g.weight = static_cast<ZV_U16>(*weight);
    }
    if (ZV_status st = ZVI_FmuFbpL2GroupSet(chip, index); ZV_ERROR_P(st))
        return st;
    return ZVI_HwFmuFbpL2GRSet(s, index, g.link_word, standalone ? 0 : 1, g.parent);
}

ZV_status ZVI_FmuFbpL3GroupCreate(ZV_U32 chip, ZV_U8 selector, ZV_U8 select_mode, const ZV_U32 *weight,
                                  ZV_U16 parent, ZV_U32 *l3)
{
    ZVI_fmu_state *s = state_of(chip);
    ZVI_fmu_fbp_state *f = fbp_of(s);
    if (!f)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (!mode_ok(select_mode))
        return ZVI_ERROR(ZV_ERR_BAD_SELECTION_METHOD);
    if (select_mode == ZVI_FBP_WRR && !weight)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const bool standalone = parent == ZVI_FBP_NO_PARENT;
    if (!standalone && parent >= ZVI_FBP_L2_GROUPS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 wrr = select_mode != ZVI_FBP_STRICT ? 1 : 0;
    // This sibling test is the only mode rule between L2 and L3: a strict L2 group may take
    // weighted children, unlike a strict L1 group.
    if (!standalone && f->l2[parent].child_count != 0 && f->l2[parent].child_select_mode != wrr)
        return ZVI_ERROR(ZV_ERR_SHAPING_GROUP_TYPE_INCONSISTENCY);
    ZV_U32 index = ZVI_FBP_L3_GROUPS;
    if (ZV_status st = ZVI_FmuFbpL3GroupAlloc(s, selector, parent, select_mode, weight, &index); ZV_ERROR_P(st))
        return st;
    *l3 = index;
    ZVI_fmu_fbp_l3_group &g = f->l3[index];
    g.select_mode = select_mode;
    // A standalone group stores parent 16, one past the last L2 index, so it cannot be mistaken
    // for a child. No L2 record or register is touched for it.
    if (standalone) {
        g.standalone = 1;
        g.parent = ZVI_FBP_STANDALONE_L3;
    } else {
        ZVI_fmu_fbp_l2_group &p = f->l2[parent];
        // As in the L2 create, the first child fixes the mode for its siblings, so the test has to
        // come before the count goes up.
        if (p.child_count == 0) {
            p.child_select_mode = wrr;
            if (ZV_status st = ZVI_HwFmuFbpL2SelectModeSet(s, parent, wrr); ZV_ERROR_P(st))
                return st;
        }
        p.child_count++;
        g.standalone = 0;
        g.parent = parent;
    }
    if (wrr) {
        g.increment_index = 0;
        g.timer = 0;
        g.weight = static_cast<ZV_U16>(*weight);
    }
    if (ZV_status st = ZVI_FmuFbpL3GroupSet(chip, index); ZV_ERROR_P(st))
        return st;
    // This comes after the parent and the group's own shaping are set. The group stays marked
    // empty until a pool is attached.
    return ZVI_HwFmuFbpL3GRSet(s, index);
}

/* ---- pools ------------------------------------------------------------------------------ */

ZV_status ZVI_HwFmuFbpAttachFifoToLayer3g(ZV_U32 chip, ZV_U32 bus, ZV_U32 l3, ZV_U32 start, ZV_U32 end,
                                          ZV_U32 count)
{
    ZVI_fmu_state *s = state_of(chip);
    if (!fbp_of(s) || l3 >= ZVI_FBP_L3_GROUPS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_U32 base = ZVI_FMU_NO_BASE;
    if (ZV_status st = ZVI_HwFmuBaseFind(&base, chip, bus); ZV_ERROR_P(st))
        return st;
    // A lookup that succeeds can still find no base for the bus, which shows as an index beyond
    // the last base.
    if (base >= ZVI_FMU_BASES)
        return ZVI_ERROR(ZV_ERR_NO_FMU_BASE_SET);
    // The base registers hold start and size in 8-byte units. The 64-bit products keep b + extent
    // from wrapping near the top of the address space.
    const ZV_U64 b = ZV_U64{ZVI_HwFmuFMBXBaseGet(s, static_cast<ZV_U8>(base))} * 8;
    const ZV_U64 extent = ZV_U64{ZVI_HwFmuFMOXBaseGet(s, static_cast<ZV_U8>(base))} * 8;
    /* The firmware reaches the pool only through the base: it must lie inside. */
    if (start < b || end < start || end >= b + extent)
        return ZVI_ERROR(ZV_ERR_NO_FMU_BASE_SET);
    const uintptr_t w = window(*s, ZVI_FMU_L3);
    const ZV_U32 mask = L3Pointer::value.mask();
    // The pool is stored relative to the base: with b at 0x10000, start 0x10100 becomes 0x100 >> 3
    // = 0x20. The 19-bit field in 8-byte units reaches 4 MB.
    kL3Fields.modify(w, l3 << 4 | kL3Start, mask, L3Pointer::pack(L3Pointer::value((start - b) >> 3)));
    kL3Fields.modify(w, l3 << 4 | kL3End, mask, L3Pointer::pack(L3Pointer::value((end - b) >> 3)));
    kL3Fields.modify(w, l3 << 4 | kL3Counter, mask, L3Pointer::pack(L3Pointer::value(count)));
    kL3Fields.modify(w, l3 << 4 | kL3Bases, L3Bases::start.mask() | L3Bases::end.mask(),
                     L3Bases::pack(L3Bases::start(base), L3Bases::end(base)));
    // The empty mark is cleared last, when pointers, counter and base selects are all in place.
    // Group 37 is bit 5 of word 1, and the other groups' marks in the word are kept.
    L3Empty::write(w, l3 >> 5, L3Empty::read(w, l3 >> 5) & ~(1u << (l3 & 31)));
    return ZV_OK;
}

ZV_status ZVI_HwFmuFbpL1eL1cSet(ZV_U32 chip, ZV_U32 l1, ZV_U32 total)
{
    ZVI_fmu_state *s = state_of(chip);
    if (!fbp_of(s) || l1 >= ZVI_FBP_L1_GROUPS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const uintptr_t w = window(*s, ZVI_FMU_L1);
    // The word is shared by the four L1 groups, so it is read back and only this group's bit is
    // cleared.
    L1Empty::write(w, L1Empty::read(w) & ~(1u << l1));
    kL1Fields.seek(w, l1 << 4 | kL1Total);
    kL1Fields.put(w, total);
    return ZV_OK;
}

ZV_status ZVI_HwFmuFbpConnectBasesToBuses(ZV_U32 chip, const ZV_U32 addresses[4], ZV_U32 sizes[4])
{
    ZVI_fmu_state *s = state_of(chip);
    if (!s)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    for (ZV_U32 bus = 0; bus < ZVI_FBP_BUSES; bus++) {
        // A bus of size 0 is not used: it gets no base, and its address is not read.
        if (sizes[bus] == 0)
            continue;
        ZV_U32 base = ZVI_FMU_NO_BASE;
        if (ZV_status st = ZVI_HwFmuBaseFind(&base, chip, bus); ZV_ERROR_P(st))
            return st;
        // The end is computed in 64 bits because address plus size can pass 4 GB.
        ZV_U64 from = addresses[bus], to = ZV_U64{addresses[bus]} + sizes[bus];
        // A bus without a base takes a free one, and from and to then cover just the new area. The
        // base is bound to the bus before its mapping is set.
        if (base >= ZVI_FMU_BASES) {
            base = ZVI_FmuFreeBaseGet(s);
            if (base >= ZVI_FMU_BASES)
                return ZVI_ERROR(ZV_ERR_NO_FREE_FMU_BASES);
            if (ZV_status st = ZVI_HwFmuBaseBusSet(chip, static_cast<ZV_U8>(base), bus); ZV_ERROR_P(st))
                return st;
        } else {
            /* The base maps an area already: it must go on covering it, and
               the new one, whether they lie apart, touch or overlap. */
            const ZV_U64 b = ZV_U64{ZVI_HwFmuFMBXBaseGet(s, static_cast<ZV_U8>(base))} * 8;
            const ZV_U64 e = ZV_U64{ZVI_HwFmuFMOXBaseGet(s, static_cast<ZV_U8>(base))} * 8;
            // The result runs from the lower start to the higher end and takes in any gap. An old
            // mapping of 0x10000-0x12000 and a new area of 0x14000-0x15000 give 0x10000-0x15000, a
            // size of 0x5000.
            from = b < from ? b : from;
            to = b + e > to ? b + e : to;
        }
        // Tested on the widened extent, so an area that is small in itself can still fail when it
        // lies far from the old one. Buses handled earlier in the loop keep their new mappings.
        if (to - from > ZVI_FMU_BASE_SPAN)
            return ZVI_ERROR(ZV_ERR_FMU_BASE_TOO_BIG);
        // This replaces the caller's size: after a widening, sizes[bus] is no longer the size of
        // the new area alone.
        sizes[bus] = static_cast<ZV_U32>(to - from);
        if (ZV_status st = ZVI_HwFmuFMBXAndFMOXSet(s, static_cast<ZV_U8>(base), static_cast<ZV_U32>(from >> 3),
                                                   sizes[bus] >> 3);
            ZV_ERROR_P(st))
            return st;
    }
    return ZV_OK;
}

ZV_status ZVI_HwFmuFbpHierqBdBaseMalloc(ZV_U32 chip, const ZV_U32 counts[4], ZV_U32 addresses[4], ZV_U32 *second,
                                        ZV_U32 second_count)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    ZVI_fmu_state *s = state_of(chip);
    if (!c || !s)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZVI_memory_map *map = c.find<zvi::slot::Memory>();
    ZV_U32 sizes[ZVI_FBP_BUSES] = {};
    for (ZV_U32 bus = 0; bus < ZVI_FBP_BUSES; bus++) {
        // addresses[bus] keeps whatever the caller had in it, and the size of 0 makes the mapping
        // step skip the bus.
        if (counts[bus] == 0)
            continue;
        const ZV_U64 bytes = ZV_U64{counts[bus]} * ZVI_FBP_BD_SIZE;
        // Checked in 64 bits before the narrowing below, so a large count cannot wrap to a small
        // size.
        if (bytes > ZVI_FMU_BASE_SPAN)
            return ZVI_ERROR(ZV_ERR_FMU_BASE_TOO_BIG);
        const ZV_U32 size = static_cast<ZV_U32>(bytes);
        const ZV_U32 vbank = map ? ZVI_MemoryVbankOfBusBank(map, bus, 0) : 0;
        // The extra 16 bytes hold the descriptor that ends the chain. Without them the zero
        // written after the loop would fall outside the block.
        const ZV_U32 address = ZVI_memalloc(vbank, size + ZVI_FBP_BD_SIZE, kAreaAlign);
        if (!address)
            return ZVI_ERROR(ZV_ERR_POOL);
        addresses[bus] = address;
        /* Word 0 of each descriptor links the next; one more ends the chain. */
        const uintptr_t host = ZVI_MemoryOffsetOfVbank(vbank) + address;
        // Stores go through the host address, but the links hold chip addresses. Two descriptors
        // at 0x1000 get the links 0x1010 and 0x1020, and the 0 stored at 0x1020 ends the chain.
        for (ZV_U32 j = 0; j < counts[bus]; j++)
            zvl_be_store32(host + j * ZVI_FBP_BD_SIZE, address + (j + 1) * ZVI_FBP_BD_SIZE);
        zvl_be_store32(host + size, 0);
        // The mapped size counts the buffers' descriptors and leaves out the ending one.
        sizes[bus] = size;
    }
    // The bus areas take their bases first, so the free base looked up below for the second area
    // is not one of theirs.
    if (ZV_status st = ZVI_HwFmuFbpConnectBasesToBuses(chip, addresses, sizes); ZV_ERROR_P(st))
        return st;
    if (second_count == 0)
        return ZV_OK;
    const ZV_U64 bytes = ZV_U64{second_count} * ZVI_FBP_BD_SIZE;
    if (bytes > ZVI_FMU_BASE_SPAN)
        return ZVI_ERROR(ZV_ERR_FMU_BASE_TOO_BIG);
    const ZV_U32 size = static_cast<ZV_U32>(bytes);
    // The second area gets a fresh base even when bus 0 has one already. It is not merged into
    // that mapping as a further bus area would be.
    const ZV_U32 base = ZVI_FmuFreeBaseGet(s);
    if (base >= ZVI_FMU_BASES)
        return ZVI_ERROR(ZV_ERR_NO_FREE_FMU_BASES);
    if (ZV_status st = ZVI_HwFmuBaseBusSet(chip, static_cast<ZV_U8>(base), 0); ZV_ERROR_P(st))
        return st;
    const uintptr_t host = ZVI_host_malloc(chip, ZVI_VBUS_FBP, size, kSecondAlign);
    if (!host)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    // The base register needs the address as the chip sees it, while the clearing below works on
    // the host address.
    const ZV_U32 address = ZVI_get_zelbus_from_host(chip, ZVI_VBUS_FBP, host);
    *second = address;
    // The area is cleared before the base maps it, so the FMU does not reach old contents through
    // the new mapping.
    if (ZV_status st = ZVI_memclr(host, size); ZV_ERROR_P(st))
        return st;
    return ZVI_HwFmuFMBXAndFMOXSet(s, static_cast<ZV_U8>(base), address >> 3, size >> 3);
}

// Counter and error status share the return value. A counter has at most 19 bits, up to 0x7FFFF,
// and callers must test the result with ZV_ERROR_P before using it as a count.
ZV_U32 ZVI_HwFmuFbpL3counterGet(ZV_U32 chip, ZV_U32 l3)
{
    ZVI_fmu_state *s = state_of(chip);
    if (!fbp_of(s) || l3 >= ZVI_FBP_L3_GROUPS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const uintptr_t w = window(*s, ZVI_FMU_L3);
    kL3Fields.seek(w, l3 << 4 | kL3Counter);
    return L3Pointer::value.get(kL3Fields.next(w));
}

ZV_status ZVI_FmuFbpPoolCounterGet(ZV_U32 chip, ZV_handle pool, ZV_U32 *counter, ZV_U32 *l3)
{
    *counter = 0;
    *l3 = ZVI_QNODE_FIFO_NONE;
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    const ZVI_object_block *table = c ? c.find<zvi::slot::QNodes>() : nullptr;
    // A missing table and a pool handle of 0 count as "not found", not as errors: the caller gets
    // ZV_OK with the two defaults set above.
    if (!table || pool == 0)
        return ZV_OK;
    for (ZV_U32 i = 0; i < table->max; i++) {
        // The hierarchical body is read further down only for a node in use and of the
        // hierarchical kind, since these tests come first.
        const ZVI_qnode_record *n = c.find<zvi::slot::QNode>(i);
        if (!n || !(n->in_use & ZVI_QNODE_IN_USE) || n->kind != ZVI_QNODE_KIND_IW_HIER)
            continue;
        const ZVI_qnode_hier &h = n->body.hier;
        // The node's own counts are capped at two groups and ZVI_QNODE_POOLS pools, so a larger
        // value in the record does not lead the loops further.
        for (ZV_U32 g = 0; g < h.groups && g < 2; g++)
            for (ZV_U32 k = 0; k < h.group[g].count && k < ZVI_QNODE_POOLS; k++) {
                // An entry that lists the pool without a group does not end the search; a later
                // entry or node may still have one.
                if (h.group[g].bd_pool[k] != pool || h.group[g].fifo[k] == ZVI_QNODE_FIFO_NONE)
                    continue;
                // The counter goes through a local first, so a failed read leaves the outputs at 0
                // and no group and comes back as the status.
                const ZV_U32 v = ZVI_HwFmuFbpL3counterGet(chip, h.group[g].fifo[k]);
                if (ZV_ERROR_P(v))
                    return v;
                *counter = v;
                *l3 = h.group[g].fifo[k];
                // The first entry with a group decides, and later nodes that list the same pool
                // are not looked at.
                return ZV_OK;
            }
    }
    return ZV_OK;
}

} // extern "C"
