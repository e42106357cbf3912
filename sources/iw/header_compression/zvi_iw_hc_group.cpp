/*
 * Compression and decompression groups, contexts and their statistics (see
 * zvi_iw_hc.h).
 *
 * A group binds a CID range of a pool: a compression group takes a pool no
 * other compression group holds and makes it a compression pool; a
 * decompression group makes its pool a decompression pool, and the last one
 * created sets the pool's range. The group's chip record carries the pool's
 * blocks rebased to the group's first CID, so the firmware reaches CID c's
 * context at base + c x 144.
 *
 *   free --create (every check passed)--> in use --delete--> free (tail)
 *
 * A deleted group leaves its chip record, and its pool its range and kind.
 */
#define ZVI_SOURCE "../sources/iw/header_compression/zvi_iw_hc"
#include "core/zvi_status.h"

#include "iw/header_compression/zvi_iw_hc.h"

#include <cstring>

#include "core/features/zvi_dps.h"
#include "core/utility/zvi_utility.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_timing.h"
#include "iw/core/zvi_iw_flow.h"
#include "iw/core/zvi_iw_stat.h"
#include "iw/header_compression/zvi_iw_hc_tables.h"

namespace zvi::hc::groups {

// The one handle class a decompression context accepts for its flow aggregation, apart from a zero
// handle.
constexpr ZV_U32 kAggregationClass = ZVI_HANDLE_IW_FLOW_AGG;

bool has_feature(ZV_U32 chip) { return ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_HC_FEATURE) != 0; }
// Keeps the lowest bit of a caller's flag, so 1 and 3 count as set and 2 as clear. A record field
// built from it is never wider than one bit.
ZV_U32 bit(ZV_U8 flag) { return flag & 1u; }

/* The record of a call's chip, or ZV_ERR_IW_GLOBAL_UNDEFINED raised. */
ZVI_comp_record *record_or_raise(const zvi::Site &site, ZV_U32 chip, ZV_status *status)
{
    // On success *status is left alone, so callers start it at ZV_OK and test the returned
    // pointer.
    ZVI_comp_record *r = record_of(chip);
    if (!r)
        *status = zvi::raise(site, ZV_ERR_IW_GLOBAL_UNDEFINED);
    return r;
}

/* Chip byte 3 of a compression group: the refresh period in units of 2^24
   time-stamp ticks, never 0. */
ZV_status refresh_units(ZV_U32 chip, ZV_U32 period_us, ZV_U32 *units)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    ZV_U32 rate = 0;
    if (ZV_status s = ZVI_TimingReadTsClock(c ? &c.block() : nullptr, &rate); ZV_ERROR_P(s))
        return s;
    // The rate is scaled by a period in microseconds. At 500,000,000 ticks a second, 100,000
    // microseconds are 50,000,000 ticks, which the shift below rounds down to 2 units.
    const ZV_U32 ticks = zvi_32x32_32(rate, period_us, 1000000u);
    *units = (ticks >> 24) ? (ticks >> 24) : 1u;
    return ZV_OK;
}

/* A range of last + 1 - first CIDs (unsigned) fits a pool of `count`. */
bool range_fits(ZV_U16 first, ZV_U16 last, ZV_U32 count)
{
    // Widening to 32 bits lets the range 0 to 65,535 count as 65,536 instead of 0. A reversed
    // range wraps to a huge number and is refused: first 20 and last 10 give 4,294,967,287.
    return static_cast<ZV_U32>(ZV_U32{last} + 1u - first) <= count;
}

/* A handle of class 30 and subtype `sub`: its fields, or the refusal `bad`
   raised. The chip is checked after the driver's state, under the lock. */
zvi::Result<zvi::Handle> object(const zvi::Site &site, ZV_handle h, ZV_U32 sub, ZV_U32 bad)
{
    // The caller supplies the error, since the public calls report a bad group handle with
    // different codes.
    auto d = zvi::decode_class(site, h, zvi::class_set(ZVI_HANDLE_IW_OBJECT), bad);
    if (d && d.value().subtype != sub)
        return zvi::Failure{zvi::raise(site, bad)};
    return d;
}

// Runs every refusal before the first write, so a failed create leaves the pool, the classifier
// and the free list untouched. After that it fills the chip record, then the host entry, and
// finally ties the pool to the group. It returns the new handle or an error status.
ZV_handle comp_group_create(const zvi::Site &site, ZV_U32 chip, const ZV_iw_comp_group &g)
{
    namespace cg = zvi::hc::comp_group;
    ZV_status status = ZV_OK;
    ZVI_comp_record *r = record_or_raise(site, chip, &status);
    if (!r)
        return status;
    if (!r->pools.initialised)
        return zvi::raise(site, ZV_ERR_IW_COMP_CONTEXT_POOL_UNINITIALIZED);
    // The head is only looked at here. Taking the index now would oblige each later refusal to
    // give it back.
    if (r->comp_groups.head == ZVI_HC_LIST_END)
        return zvi::raise(site, ZV_ERR_IW_NO_FREE_COMP_GROUP);
    ZVI_comp_pool_entry *pool = pool_of(*r, g.context_pool, chip);
    if (!pool)
        return zvi::raise(site, ZV_ERR_IW_COMP_CONTEXT_POOL_UNINITIALIZED);
    // A pool serves one compression group at a time. A pool in automatic mode is exempt and may be
    // named again while bound.
    if ((pool->flags & ZVI_HC_POOL_BOUND) && !pool->auto_cid_mode)
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (!range_fits(g.first_cid, g.last_cid, pool->count))
        return zvi::raise(site, ZV_ERR_CONFIG);
    // Deleting a group does not reset the kind, so a pool that once served decompression is still
    // refused here after its groups are gone.
    if (pool->kind == ZVI_HC_KIND_DECOMP)
        return zvi::raise(site, ZV_ERR_IW_COMP_CANNOT_MIX_COMP_DECOMP_CONTEXTS);
    ZVI_comp_classifier_entry *classifier = nullptr;
    // Just the value 1 asks for a classifier; with any other value the handle in the config is
    // ignored.
    if (g.classifier_enable == 1) {
        if (!r->classifiers.initialised)
            return zvi::raise(site, ZV_ERR_CONFIG);
        classifier = entry_of(r->classifiers, r->classifier, g.classifier, ZVI_HC_SUB_CLASSIFIER, chip);
        if (!classifier)
            return zvi::raise(site, ZV_ERR_IW_COMP_CLASSIFIER_UNINITIALIZED);
    }
    ZV_U32 units = 0;
    // The clock read can fail, so it comes before the index is taken.
    if (ZV_status s = refresh_units(chip, g.refresh_period, &units); ZV_ERROR_P(s))
        return s;

    /* Every check passed: take the index, then write. */
    const ZV_U32 index = static_cast<ZV_U32>(list_take(r->comp_groups, r->comp_group));
    const ZV_handle handle = object_handle(ZVI_HC_SUB_COMP_GROUP, chip, index);
    // In automatic mode the pool keeps its own range, whose end ZV_IwCompPoolModify sets; the
    // config's range goes into the host entry alone.
    if (!pool->auto_cid_mode) {
        pool->first_cid = g.first_cid;
        pool->last_cid = g.last_cid;
    }
    pool->kind = ZVI_HC_KIND_COMP;

    const uintptr_t rec = r->comp_table_host + uintptr_t{index} * ZVI_HC_COMP_GROUP_SIZE;
    // The record gets the low eight bits of the classifier's index, or 0 without a classifier.
    const ZV_U32 classifier_index = classifier ? (zvi::handle_index(g.classifier) & 0xFFu) : 0u;
    // The mode is stored as one bit. The mode 0 option is forced to 0 in mode 1, and in mode 0 it
    // needs the exact value 1, unlike the plain flags, which go by their lowest bit.
    cg::Word0::store(rec, cg::Word0::pack(cg::Word0::mode(g.mode == 1), cg::Word0::flag_b1(bit(g.flag_b1)),
                                          cg::Word0::classifier_enable(classifier != nullptr),
                                          cg::Word0::flag_b3(bit(g.flag_b3)), cg::Word0::auto_cid(pool->auto_cid_mode != 0),
                                          cg::Word0::flag_b5(bit(g.flag_b5)), cg::Word0::flag_b6(bit(g.flag_b6)),
                                          cg::Word0::mode0_option(g.mode == 0 && g.mode0_option == 1),
                                          cg::Word0::classifier(classifier_index),
                                          cg::Word0::refresh_count(g.refresh_count), cg::Word0::refresh_units(units)));
    // The lookup field has two uses: the classifier's index when there is one, otherwise the
    // caller's lookup value. ext_b7 is cleared without a classifier, while ext_b6 is written in
    // both cases.
    cg::Word1::store(rec, cg::Word1::pack(cg::Word1::lookup(classifier ? classifier_index : g.lookup_value),
                                          cg::Word1::ext_b7(classifier ? bit(g.ext_b7) : 0u),
                                          cg::Word1::ext_b6(bit(g.ext_b6))));
    // This is the binding that bound_classifier tests for. It replaces an earlier group's handle,
    // and keys built from now on start with this group's index.
    if (classifier)
        classifier->group = handle;
    // Subtracting the first CID's offset lets the chip index by the CID itself. With first CID 100
    // the base lies 14,400 bytes before the block, and adding 100 x 144 lands on its first
    // context. The two bases below follow the same rule with their own sizes.
    cg::ContextBase::store(rec, pool->contexts - ZV_U32{g.first_cid} * ZVI_HC_CONTEXT_SIZE);
    cg::TimestampBase::store(rec, pool->timestamps - ZV_U32{g.first_cid} * ZVI_HC_TIMESTAMP_SIZE);
    cg::StatisticsBase::store(rec, pool->statistics - ZV_U32{g.first_cid} * ZVI_HC_STATS_SLOT);
    (void)ZVI_memclr(pool->statistics_host, pool->count * ZVI_HC_STATS_SLOT);

    // The host copy serves later calls: the refresh values are checked by comp_context_init and
    // the CID range by the statistics calls.
    ZVI_comp_group_entry &e = r->comp_group[index];
    e.mode = g.mode;
    e.classifier_enable = g.classifier_enable;
    e.refresh_count = g.refresh_count;
    e.first_cid = g.first_cid;
    e.last_cid = g.last_cid;
    e.refresh_period = g.refresh_period;
    // A handle is kept rather than a pointer, so each later use looks the pool up again and
    // notices if it is no longer valid.
    e.pool = g.context_pool;
    e.in_use = 1;
    // Gives comp_context_init a way from the pool to its group. It is meaningful only while the
    // bound flag below is set, because deleting the group leaves the handle here.
    pool->group = handle;
    pool->flags |= ZVI_HC_POOL_BOUND;
    return handle;
}

// Follows the same plan as comp_group_create, with all checks before the first write, but has no
// classifier or refresh period. A pool that is already bound is accepted, so several decompression
// groups can share one pool.
ZV_handle decomp_group_create(const zvi::Site &site, ZV_U32 chip, const ZV_iw_decomp_group &g)
{
    namespace dg = zvi::hc::decomp_group;
    ZV_status status = ZV_OK;
    ZVI_comp_record *r = record_or_raise(site, chip, &status);
    if (!r)
        return status;
    // A pool list that was never set up and a handle that names no pool end in the same error.
    ZVI_comp_pool_entry *pool = r->pools.initialised ? pool_of(*r, g.context_pool, chip) : nullptr;
    if (!pool)
        return zvi::raise(site, ZV_ERR_IW_COMP_CONTEXT_POOL_UNINITIALIZED);
    if (!range_fits(g.first_cid, g.last_cid, pool->count))
        return zvi::raise(site, ZV_ERR_CONFIG);
    if (r->decomp_groups.head == ZVI_HC_LIST_END)
        return zvi::raise(site, ZV_ERR_IW_NO_FREE_DECOMP_GROUP);
    // The kind outlives the group that set it, so a former compression pool stays closed to
    // decompression.
    if (pool->kind == ZVI_HC_KIND_COMP)
        return zvi::raise(site, ZV_ERR_IW_COMP_CANNOT_MIX_COMP_DECOMP_CONTEXTS);

    // The free list was found non-empty above, so the taken index is valid, and no refusal follows
    // that would have to return it.
    const ZV_U32 index = static_cast<ZV_U32>(list_take(r->decomp_groups, r->decomp_group));
    // Each new group overwrites the pool's range, and pool_slot works from the pool. Contexts set
    // up after this call are therefore placed by the newest range.
    pool->first_cid = g.first_cid;
    pool->last_cid = g.last_cid;
    pool->kind = ZVI_HC_KIND_DECOMP;

    const uintptr_t rec = r->decomp_table_host + uintptr_t{index} * ZVI_HC_DECOMP_GROUP_SIZE;
    // Here a nonzero mode0_option_d is enough in mode 0, where the compression record insists on
    // the value 1.
    dg::Word0::store(rec, dg::Word0::pack(dg::Word0::mode0_option(g.mode == 0 && g.mode0_option_d != 0),
                                          dg::Word0::flag_b14(bit(g.dflag_b14)), dg::Word0::flag_b13(bit(g.dflag_b13)),
                                          dg::Word0::flag_b11(bit(g.dflag_b11)), dg::Word0::mode(g.mode == 1),
                                          dg::Word0::flag_b8(bit(g.dflag_b8)), dg::Word0::flag_b7(bit(g.dflag_b7)),
                                          dg::Word0::flag_b6(bit(g.dflag_b6))));
    // The decompression record carries its CID range, which the compression record written above
    // does not.
    dg::Range::store(rec, dg::Range::pack(dg::Range::last_cid(g.last_cid), dg::Range::first_cid(g.first_cid)));
    // Rebased as for compression, so that a CID can be used directly as the index. This kind of
    // group has no time-stamp base.
    dg::ContextBase::store(rec, pool->contexts - ZV_U32{g.first_cid} * ZVI_HC_CONTEXT_SIZE);
    dg::StatisticsBase::store(rec, pool->statistics - ZV_U32{g.first_cid} * ZVI_HC_STATS_SLOT);
    (void)ZVI_memclr(pool->statistics_host, (pool->count + ZVI_HC_DECOMP_STATS_FIRST) * ZVI_HC_STATS_SLOT);

    // The group's own range is kept apart from the pool's, which a later group may replace; the
    // statistics and tag calls check CIDs against this one.
    ZVI_decomp_group_entry &e = r->decomp_group[index];
    e.first_cid = g.first_cid;
    e.last_cid = g.last_cid;
    e.pool = g.context_pool;
    e.in_use = 1;
    // Marks the pool as taken, which stops a compression group from claiming it outside automatic
    // mode. pool->group is not set here.
    pool->flags |= ZVI_HC_POOL_BOUND;
    return object_handle(ZVI_HC_SUB_DECOMP_GROUP, chip, index);
}

/* The pool of a context call: bounded, in use, of the call's chip. */
ZV_status context_pool(const zvi::Site &site, ZV_U32 chip, ZV_handle pool, ZVI_comp_record **rec,
                       ZVI_comp_pool_entry **out)
{
    // Context calls pass the chip and the pool separately, so the chip inside the handle has to
    // agree with the one whose lock is held.
    if (zvi::handle_class(pool) != ZVI_HANDLE_IW_OBJECT || zvi::handle_subtype(pool) != ZVI_HC_SUB_POOL ||
        zvi::handle_chip(pool) != chip)
        return zvi::raise(site, ZV_ERR_HANDLE);
    ZV_status status = ZV_OK;
    ZVI_comp_record *r = record_or_raise(site, chip, &status);
    if (!r)
        return status;
    if (!r->pools.initialised)
        return zvi::raise(site, ZV_ERR_IW_COMP_CONTEXT_POOL_UNINITIALIZED);
    *out = pool_of(*r, pool, chip);
    // On this path *out is already null, and *rec is written on success alone, so callers must not
    // use either after an error.
    if (!*out)
        return zvi::raise(site, ZV_ERR_IW_COMP_CONTEXT_POOL_UNINITIALIZED);
    *rec = r;
    return ZV_OK;
}

/* The words of a context record the host owns, with its flag byte. */
void context_write(uintptr_t ctx, ZV_U32 word0)
{
    namespace cx = zvi::hc::context;
    // Brings a context back to its starting state for both directions: new flags, cleared words,
    // byte 17 set to 1 and both state fields at 0. The states are changed by field updates, the
    // same ones ZV_IwCompContextInvalidate uses.
    cx::Word0::store(ctx, word0);
    for (ZV_U32 i = 0; i < cx::Clear::count; i++)
        cx::Clear::store(ctx, i, 0);
    cx::Word4::store(ctx, cx::Word4::pack(cx::Word4::byte17(1)));
    cx::State24::state.update(ctx, 0);
    cx::State64::state.update(ctx, 0);
}

// Sets up one context of the pool, or all of them in automatic mode. Create the group first, since
// the refresh check and the large-CID flag both depend on what it stored.
ZV_status comp_context_init(const zvi::Site &site, ZV_U32 chip, ZV_handle pool_handle, const ZV_iw_comp_context &c)
{
    namespace cx = zvi::hc::context;
    ZVI_comp_record *r = nullptr;
    ZVI_comp_pool_entry *pool = nullptr;
    if (ZV_status s = context_pool(site, chip, pool_handle, &r, &pool); ZV_ERROR_P(s))
        return s;
    if (c.refresh == 1) {
        // The bound flag is tested before pool->group is used, because a deleted group's handle
        // stays in the pool and its index may since have been reused.
        const ZVI_comp_group_entry *g =
            (pool->flags & ZVI_HC_POOL_BOUND)
                ? entry_of(r->comp_groups, r->comp_group, pool->group, ZVI_HC_SUB_COMP_GROUP, chip)
                : nullptr;
        // Both values must be nonzero for a refreshing context. ZV_IwCompGroupModify can supply
        // them if the group was created without them.
        if (!g || g->refresh_count == 0 || g->refresh_period == 0)
            return zvi::raise(site, ZV_ERR_IW_COMP_GROUP_REFRESH_VAL_UNINITIALIZED);
    }
    // The large-CID flag is set once the pool's last CID no longer fits one byte: 255 leaves it
    // clear, 256 sets it. It is computed now, so a later change of the range does not reach
    // contexts already written.
    const ZV_U32 flags = cx::Word0::pack(cx::Word0::flag_b0(bit(c.ctx_flag_b0)), cx::Word0::flag_b1(bit(c.ctx_flag_b1)),
                                         cx::Word0::large_cid(pool->last_cid > 255),
                                         cx::Word0::refresh(c.refresh == 1));
    // One slot number addresses the user word, the context and the time stamp, which keeps the
    // three arrays in step.
    auto init = [&](ZV_U32 slot, ZV_U32 user) {
        pool->user_words[slot] = user;
        context_write(pool->contexts_host + uintptr_t{slot} * ZVI_HC_CONTEXT_SIZE, flags);
        zvl_be_store32(pool->timestamps_host + uintptr_t{slot} * ZVI_HC_TIMESTAMP_SIZE, 0);
    };
    // The CID in the config is not used here. Slots get consecutive user words, so with user_info
    // 1000 slot 3 holds 1003.
    if (pool->auto_cid_mode) {
        for (ZV_U32 k = 0; k < pool->count; k++)
            init(k, c.user_info + k);
        return ZV_OK;
    }
    // pool_slot answers a negative number for a CID outside the pool, so the sign is tested before
    // the value is used as an index.
    const ZV_S32 slot = pool_slot(*pool, c.cid);
    if (slot < 0)
        return zvi::raise(site, ZV_ERR_IW_COMP_CID_OUT_OF_RANGE);
    init(static_cast<ZV_U32>(slot), c.user_info);
    return ZV_OK;
}

// Checks the CID and the aggregation handle before writing, then stores the user word and the
// context and clears that context's statistics slot. No group is required to exist at this point.
ZV_status decomp_context_init(const zvi::Site &site, ZV_U32 chip, ZV_handle pool_handle,
                              const ZV_iw_decomp_context &c)
{
    namespace cx = zvi::hc::context;
    ZVI_comp_record *r = nullptr;
    ZVI_comp_pool_entry *pool = nullptr;
    if (ZV_status s = context_pool(site, chip, pool_handle, &r, &pool); ZV_ERROR_P(s))
        return s;
    const ZV_S32 slot = pool_slot(*pool, c.cid);
    if (slot < 0)
        return zvi::raise(site, ZV_ERR_IW_COMP_CID_OUT_OF_RANGE);
    // A zero handle means no aggregation and is accepted; any other must be of the aggregation
    // class. The class is all that is checked here, not whether such a flow exists.
    if (c.flow_aggregation != 0 && zvi::handle_class(c.flow_aggregation) != kAggregationClass)
        return zvi::raise(site, ZV_ERR_CONFIG);
    const ZV_U32 k = static_cast<ZV_U32>(slot);
    // ZVI_IwCompContextTag hands this word back when it is asked for the context.
    pool->user_words[k] = c.user_info;
    // The aggregation index is the low 16 bits of the handle. With a zero handle both the flag and
    // the index are 0.
    context_write(pool->contexts_host + uintptr_t{k} * ZVI_HC_CONTEXT_SIZE,
                  cx::Word0::pack(cx::Word0::aggregation(c.flow_aggregation != 0),
                                  cx::Word0::dflag_b5(bit(c.dctx_flag_b5)),
                                  cx::Word0::aggregation_index(c.flow_aggregation & 0xFFFFu)));
    (void)ZVI_memclr(pool->statistics_host + uintptr_t{ZVI_HC_DECOMP_STATS_FIRST + k} * ZVI_HC_STATS_SLOT,
                     ZVI_HC_STATS_SLOT);
    return ZV_OK;
}

/* The statistics slot of `cid` of a group (in use, CID in its range): its host address. */
template <typename Group>
ZV_status group_slot(const zvi::Site &site, ZVI_comp_record &r, const Group &g, ZV_U32 cid, ZV_U32 first_slot,
                     uintptr_t *slot)
{
    // A group in use should name a valid pool, so a failed lookup is reported as a driver error
    // and not as a bad argument.
    const ZVI_comp_pool_entry *pool = pool_of(r, g.pool, zvi::handle_chip(g.pool));
    if (!pool)
        return zvi::raise(site, ZV_ERR_ZDRV);
    // The lower bound is tested first so that the subtraction cannot wrap. With first CID 100, CID
    // 103 is the fourth slot after first_slot, and the test against the pool's count keeps the
    // address inside the block.
    if (cid < g.first_cid || cid > g.last_cid || cid - g.first_cid >= pool->count)
        return zvi::raise(site, ZV_ERR_IW_COMP_CID_OUT_OF_RANGE);
    *slot = pool->statistics_host + uintptr_t{first_slot + cid - g.first_cid} * ZVI_HC_STATS_SLOT;
    return ZV_OK;
}

/* ZV_IwCompGroupDelete and ZV_IwDecompGroupDelete: the group's index back to
   its kind's free list and its pool unbound. */
template <typename Entry>
ZV_status group_delete(const zvi::Site &site, ZV_handle group, ZV_U32 sub, ZV_U32 handle_error, ZV_U32 unused_error,
                       ZVI_comp_list ZVI_comp_record::*list, Entry *ZVI_comp_record::*entries)
{
    // The two public deletes differ in subtype, error codes, free list and entry table, all passed
    // in; the member pointers select the list and table once the chip's record is known.
    const auto h = object(site, group, sub, handle_error);
    if (!h)
        return h.status();
    const ZV_U32 chip = h.value().chip;
    zvi::RegistryCall call(site, zvi::Phase::AfterDriverInit, chip, zvi::state_first);
    if (!call)
        return call.status();
    ZV_status status = ZV_OK;
    ZVI_comp_record *r = record_or_raise(site, chip, &status);
    if (!r)
        return status;
    // The in-use check stops a second delete of the same handle, which would otherwise put its
    // index on the free list twice.
    Entry *e = zvi::hc::entry_of(r->*list, r->*entries, group, sub, chip);
    if (!e)
        return zvi::raise(site, unused_error);
    zvi::hc::list_append(r->*list, r->*entries, h.value().index);
    // A pool that can no longer be found does not fail the delete; the group's index is released
    // either way. Just the bound flag is cleared, so the pool stays reserved for its kind.
    if (ZVI_comp_pool_entry *pool = zvi::hc::pool_of(*r, e->pool, chip))
        pool->flags &= ~ZVI_HC_POOL_BOUND;
    e->in_use = 0;
    return ZV_OK;
}

} // namespace zvi::hc::groups

namespace hcg = zvi::hc::groups;

extern "C" {

// Checks the feature, the pointer and the mode before taking the lock. The result is a handle on
// success and a status otherwise.
ZV_handle ZV_IwCompGroupCreate(ZV_U32 chip, const ZV_iw_comp_group *config)
{
    if (!hcg::has_feature(chip))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    if (!config)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    // The record keeps the mode as a single bit, so a larger value could not be told from mode 0.
    if (config->mode > 1)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, chip);
    if (!call)
        return call.status();
    return hcg::comp_group_create(ZVI_SITE, chip, *config);
}

// Command bits may be combined, unlike in ZV_IwCompPoolModify. Bits not handled below are ignored,
// and a command with none of the handled ones succeeds without changing anything.
ZV_status ZV_IwCompGroupModify(ZV_handle group, ZV_U32 command, const ZV_iw_comp_group *config)
{
    namespace cg = zvi::hc::comp_group;
    const auto h = hcg::object(ZVI_SITE, group, ZVI_HC_SUB_COMP_GROUP, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    if (!config)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZV_U32 chip = h.value().chip;
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, chip, zvi::state_first);
    if (!call)
        return call.status();
    ZV_status status = ZV_OK;
    ZVI_comp_record *r = hcg::record_or_raise(ZVI_SITE, chip, &status);
    if (!r)
        return status;
    ZVI_comp_group_entry *e = zvi::hc::entry_of(r->comp_groups, r->comp_group, group, ZVI_HC_SUB_COMP_GROUP, chip);
    if (!e)
        return ZVI_ERROR(ZV_ERR_IW_COMP_GROUP_UNINITIALIZED);
    ZV_U32 units = 0;
    // The period is converted before anything is written, because reading the clock can fail and
    // would otherwise leave the refresh count changed but not the period.
    if (command & ZV_IW_COMP_GROUP_MODIFY_REFRESH_PERIOD)
        if (ZV_status s = hcg::refresh_units(chip, config->refresh_period, &units); ZV_ERROR_P(s))
            return s;
    const uintptr_t rec = r->comp_table_host + uintptr_t{h.value().index} * ZVI_HC_COMP_GROUP_SIZE;
    if (command & ZV_IW_COMP_GROUP_MODIFY_REFRESH_COUNT) {
        // The host entry and the chip record are changed together; comp_context_init decides from
        // the host copy whether refresh is possible.
        e->refresh_count = config->refresh_count;
        cg::Word0::refresh_count.update(rec, config->refresh_count);
    }
    if (command & ZV_IW_COMP_GROUP_MODIFY_REFRESH_PERIOD) {
        e->refresh_period = config->refresh_period;
        cg::Word0::refresh_units.update(rec, units);
    }
    // This flag lives in the chip record alone; the host entry has no copy to keep in step.
    if (command & ZV_IW_COMP_GROUP_MODIFY_EXT_B7)
        cg::Word1::ext_b7.update(rec, hcg::bit(config->ext_b7));
    return ZV_OK;
}

ZV_status ZV_IwCompGroupDelete(ZV_handle group)
{
    return hcg::group_delete(ZVI_SITE, group, ZVI_HC_SUB_COMP_GROUP, ZV_ERR_HANDLE, ZV_ERR_IW_COMP_GROUP_UNINITIALIZED,
                             &ZVI_comp_record::comp_groups, &ZVI_comp_record::comp_group);
}

// Writes one word per CID, buffer[k] belonging to the pool's first CID plus k. The count is not
// returned, so the buffer must have room for the whole range: CIDs 10 to 19 need ten words.
ZV_status ZV_IwCompGroupTimestamps(ZV_handle group, ZV_U32 *buffer)
{
    const auto h = hcg::object(ZVI_SITE, group, ZVI_HC_SUB_COMP_GROUP, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    if (!buffer)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZV_U32 chip = h.value().chip;
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, chip, zvi::state_first);
    if (!call)
        return call.status();
    ZV_status status = ZV_OK;
    ZVI_comp_record *r = hcg::record_or_raise(ZVI_SITE, chip, &status);
    if (!r)
        return status;
    const ZVI_comp_group_entry *e =
        zvi::hc::entry_of(r->comp_groups, r->comp_group, group, ZVI_HC_SUB_COMP_GROUP, chip);
    if (!e)
        return ZVI_ERROR(ZV_ERR_IW_COMP_GROUP_UNINITIALIZED);
    // The time stamps belong to the pool, so the group serves just to find it, and the pool's
    // range decides how many are copied.
    const ZVI_comp_pool_entry *pool = zvi::hc::pool_of(*r, e->pool, chip);
    if (!pool)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* The pool's range, as its group gave it; never beyond its block. */
    ZV_U32 n = static_cast<ZV_U32>(ZV_U32{pool->last_cid} + 1u - pool->first_cid);
    if (n > pool->count)
        n = pool->count;
    for (ZV_U32 k = 0; k < n; k++)
        buffer[k] = zvl_be_load32(pool->timestamps_host + uintptr_t{k} * ZVI_HC_TIMESTAMP_SIZE);
    return ZV_OK;
}

// Same early checks as the compression call; the pool and the CID range are judged later, under
// the lock.
ZV_handle ZV_IwDecompGroupCreate(ZV_U32 chip, const ZV_iw_decomp_group *config)
{
    if (!hcg::has_feature(chip))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    if (!config)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    if (config->mode > 1)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, chip);
    if (!call)
        return call.status();
    return hcg::decomp_group_create(ZVI_SITE, chip, *config);
}

// Uses the shared delete with this kind's own error codes: a malformed handle and a group not in
// use are reported differently.
ZV_status ZV_IwDecompGroupDelete(ZV_handle group)
{
    return hcg::group_delete(ZVI_SITE, group, ZVI_HC_SUB_DECOMP_GROUP, ZV_ERR_IW_INVALID_DECOMP_HANDLE,
                             ZV_ERR_IW_DECOMP_GROUP_UNINITIALIZED, &ZVI_comp_record::decomp_groups,
                             &ZVI_comp_record::decomp_group);
}

// Reads counters kept for the pool as a whole rather than for one CID. The address does not depend
// on the group's range, so groups sharing a pool read the same words.
ZV_status ZV_IwDecompGroupStatistics(ZV_handle group, ZV_iw_comp_decomp_group_stats *stats)
{
    const auto h = hcg::object(ZVI_SITE, group, ZVI_HC_SUB_DECOMP_GROUP, ZV_ERR_IW_INVALID_DECOMP_HANDLE);
    if (!h)
        return h.status();
    if (!stats)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZV_U32 chip = h.value().chip;
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, chip, zvi::state_first);
    if (!call)
        return call.status();
    ZV_status status = ZV_OK;
    ZVI_comp_record *r = hcg::record_or_raise(ZVI_SITE, chip, &status);
    if (!r)
        return status;
    const ZVI_decomp_group_entry *e =
        zvi::hc::entry_of(r->decomp_groups, r->decomp_group, group, ZVI_HC_SUB_DECOMP_GROUP, chip);
    if (!e)
        return ZVI_ERROR(ZV_ERR_IW_DECOMP_GROUP_UNINITIALIZED);
    const ZVI_comp_pool_entry *pool = zvi::hc::pool_of(*r, e->pool, chip);
    if (!pool)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Eight 16-bit counters fill the first 16 bytes of the block, at offsets 0 to 14. The
    // contexts' own slots start further on, at ZVI_HC_DECOMP_STATS_FIRST.
    for (ZV_U32 k = 0; k < 8; k++)
        ZVI_IwStat16Merge(stats->counter[k], zvl_be_load16(pool->statistics_host + 2 * k));
    return ZV_OK;
}

// The pool handle is checked under the lock by context_pool, which also refuses a pool of another
// chip.
ZV_status ZV_IwCompContextInit(ZV_U32 chip, ZV_handle pool, const ZV_iw_comp_context *config)
{
    if (!hcg::has_feature(chip))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    if (!config)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, chip);
    if (!call)
        return call.status();
    return hcg::comp_context_init(ZVI_SITE, chip, pool, *config);
}

// Takes the same path as the compression call up to the lock; the CID and the aggregation handle
// are checked after it.
ZV_status ZV_IwDecompContextInit(ZV_U32 chip, ZV_handle pool, const ZV_iw_decomp_context *config)
{
    if (!hcg::has_feature(chip))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    if (!config)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, chip);
    if (!call)
        return call.status();
    return hcg::decomp_context_init(ZVI_SITE, chip, pool, *config);
}

// Zeroes the two state fields and leaves the flags, the user word and the statistics in place. The
// pool's kind is not tested, so the call serves compression and decompression contexts alike. To
// use new settings, run the context init call instead.
ZV_status ZV_IwCompContextInvalidate(ZV_handle pool, ZV_U32 cid)
{
    namespace cx = zvi::hc::context;
    const auto h = hcg::object(ZVI_SITE, pool, ZVI_HC_SUB_POOL, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    const ZV_U32 chip = h.value().chip;
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, chip, zvi::state_first);
    if (!call)
        return call.status();
    ZVI_comp_record *r = nullptr;
    ZVI_comp_pool_entry *p = nullptr;
    if (ZV_status s = hcg::context_pool(ZVI_SITE, chip, pool, &r, &p); ZV_ERROR_P(s))
        return s;
    // The CID is judged by the pool's current range, not by that of a particular group.
    const ZV_S32 slot = zvi::hc::pool_slot(*p, cid);
    if (slot < 0)
        return ZVI_ERROR(ZV_ERR_IW_COMP_CID_OUT_OF_RANGE);
    const uintptr_t ctx = p->contexts_host + uintptr_t(slot) * ZVI_HC_CONTEXT_SIZE;
    cx::State24::state.update(ctx, 0);
    cx::State64::state.update(ctx, 0);
    return ZV_OK;
}

// The group supplies the CID range and the pool the memory. Four 32-bit words at offsets 0 to 12
// of the slot go into the caller's counters.
ZV_status ZV_IwCompContextStatistics(ZV_handle group, ZV_U32 cid, ZV_iw_comp_comp_context_stats *stats)
{
    const auto h = hcg::object(ZVI_SITE, group, ZVI_HC_SUB_COMP_GROUP, ZV_ERR_IW_INVALID_COMP_HANDLE);
    if (!h)
        return h.status();
    if (!stats)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZV_U32 chip = h.value().chip;
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, chip, zvi::state_first);
    if (!call)
        return call.status();
    ZV_status status = ZV_OK;
    ZVI_comp_record *r = hcg::record_or_raise(ZVI_SITE, chip, &status);
    if (!r)
        return status;
    const ZVI_comp_group_entry *e =
        zvi::hc::entry_of(r->comp_groups, r->comp_group, group, ZVI_HC_SUB_COMP_GROUP, chip);
    if (!e)
        return ZVI_ERROR(ZV_ERR_IW_COMP_GROUP_UNINITIALIZED);
    uintptr_t slot = 0;
    // Compression slots start at the beginning of the block, hence a first slot of 0.
    if (ZV_status s = hcg::group_slot(ZVI_SITE, *r, *e, cid, 0, &slot); ZV_ERROR_P(s))
        return s;
    for (ZV_U32 k = 0; k < 4; k++)
        ZVI_IwStat32Extend(stats->counter[k], zvl_be_load32(slot + 4 * k));
    return ZV_OK;
}

// Like the compression call, but the slot mixes widths: six 16-bit counters and one 32-bit
// counter.
ZV_status ZV_IwDecompContextStatistics(ZV_handle group, ZV_U32 cid, ZV_iw_comp_decomp_context_stats *stats)
{
    const auto h = hcg::object(ZVI_SITE, group, ZVI_HC_SUB_DECOMP_GROUP, ZV_ERR_IW_INVALID_DECOMP_HANDLE);
    if (!h)
        return h.status();
    if (!stats)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZV_U32 chip = h.value().chip;
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, chip, zvi::state_first);
    if (!call)
        return call.status();
    ZV_status status = ZV_OK;
    ZVI_comp_record *r = hcg::record_or_raise(ZVI_SITE, chip, &status);
    if (!r)
        return status;
    const ZVI_decomp_group_entry *e =
        zvi::hc::entry_of(r->decomp_groups, r->decomp_group, group, ZVI_HC_SUB_DECOMP_GROUP, chip);
    if (!e)
        return ZVI_ERROR(ZV_ERR_IW_DECOMP_GROUP_UNINITIALIZED);
    uintptr_t slot = 0;
    // The offset steps over the pool-wide counters at the start of a decompression pool's block;
    // without it CID slots would overlap them.
    if (ZV_status s = hcg::group_slot(ZVI_SITE, *r, *e, cid, ZVI_HC_DECOMP_STATS_FIRST, &slot); ZV_ERROR_P(s))
        return s;
    for (ZV_U32 k = 0; k < 6; k++)
        ZVI_IwStat16Merge(stats->counter[k], zvl_be_load16(slot + 2 * k));
    // The six short counters end at byte 12, where this word begins.
    ZVI_IwStat32Extend(stats->counter[6], zvl_be_load32(slot + 12));
    return ZV_OK;
}

// Turns a group index and CID into the user word given at context init. The group is a plain
// index, not a handle, so the bounds that entry_of would check are tested here by hand. No lock is
// taken, and *tag is written on success alone.
ZV_status ZVI_IwCompContextTag(ZV_U32 chip, ZV_U32 group, ZV_U32 cid, ZV_U32 *tag)
{
    /* Signal context: read what the tables hold now, raise nothing. */
    const ZVI_comp_record *r = zvi::hc::record_of(chip);
    // ZV_STATUS_OF yields the status without going through the raising path that the other calls
    // use.
    if (!r || !r->decomp_groups.initialised || group >= r->decomp_groups.count)
        return ZV_STATUS_OF(ZV_ERR_HANDLE);
    const ZVI_decomp_group_entry &g = r->decomp_group[group];
    if (!g.in_use || cid < g.first_cid || cid > g.last_cid)
        return ZV_STATUS_OF(ZV_ERR_HANDLE);
    // The pool's index is taken straight from the stored handle, so it is bounded before the table
    // is read.
    const ZV_U32 p = zvi::handle_index(g.pool);
    if (!r->pools.initialised || p >= r->pools.count)
        return ZV_STATUS_OF(ZV_ERR_HANDLE);
    const ZVI_comp_pool_entry &pool = r->pool[p];
    // With first CID 100, CID 105 reads user word 5. The range test above guarantees that this
    // does not wrap.
    const ZV_U32 k = cid - g.first_cid;
    // The pool's own state is checked as well, since the group's entry does not prove that the
    // pool is still in use or has its user words.
    if (!(pool.flags & ZVI_HC_POOL_IN_USE) || k >= pool.count || !pool.user_words)
        return ZV_STATUS_OF(ZV_ERR_HANDLE);
    *tag = pool.user_words[k];
    return ZV_OK;
}

} // extern "C"
