// AAL0 groups: members, their lookup and statistics entries, and the public
// member calls.
#define ZVI_SOURCE "../sources/layer_2/atm/core/zvi_atm_aal0_group"
#include "core/zvi_status.h"

#include "layer_2/atm/core/zvi_atm_aal0_group.h"

#include <stdlib.h>

#include "core/memory/zvi_memory.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/atm/core/zvi_atm_lookup.h"
#include "layer_2/atm/core/zvi_atm_services.h"
#include "zvl_platform.h"

namespace {

// The one member kind these calls work with. An add, delete or statistics call refuses any other,
// and so do the group's enable, disable and policer update.
constexpr ZV_U32 kGrpKindVpiVci = 0;
// Stands in a lookup entry in place of the channel index while the group is disabled.
constexpr ZV_U32 kGrpNoChannel = ZVI_ATM_NO_CHANNEL;
constexpr ZV_U32 kGrpHashInsert = 0;  /* a new member: a key another entry holds is refused */
constexpr ZV_U32 kGrpHashReplace = 1; /* the group's enable: its members' own keys take the channel */
// Wait between turning a member's count flag off and clearing its counter, in
// ZV_Aal0GroupMemberStatisticsReset.
constexpr ZV_U32 kGrpCountPauseUs = 100;

/* A statistics entry's words. */
struct GrpStatCells : zvl::Reg<GrpStatCells, 0x0> {};
// `value` has two uses: the policer index for a VP member, the new VCI for a VC member that
// rewrites its address (0 without a rewrite). VPI 7, value 200 and count 1 pack to 0x00700C81.
struct GrpStatWord : zvl::Reg<GrpStatWord, 0x4> {
    static constexpr Field vpi{20, 12};
    static constexpr Field value{4, 16};
    static constexpr Field count{0, 4};
};
struct GrpStatChannel : zvl::Reg<GrpStatChannel, 0x8> {
    static constexpr Field channel{16, 16};
};
// While the entry is free this word holds the chip address of the next free entry, 0 in the last
// one; it is 0 while a member owns the entry.
struct GrpStatLink : zvl::Reg<GrpStatLink, 0xC> {};

// Indexes run from 1. Entry 0 is never on the free list, so the lookup calls can take index 0 to
// mean a member without statistics.
uintptr_t grp_stat_host(const ZVI_atm_record *atm, ZV_U32 index)
{
    return atm->member_stats.host + uintptr_t{index} * ZVI_AAL0_MEMBER_STAT_BYTES;
}
// Free-list links and the list's head and tail are chip addresses. Subtracting the table's chip
// base gives the byte offset that also applies on the host side.
uintptr_t grp_host_of(const ZVI_atm_record *atm, ZV_U32 offset)
{
    return atm->member_stats.host + (offset - atm->member_stats.bus);
}

/* Fills member statistics entry `index`: counters cleared, the new VPI, the
   value of bits 19-4, the count flag and the channel index. */
void ZVI_PopulateStatMember(const ZVI_atm_record *atm, ZV_U32 index, ZV_U32 new_vpi, ZV_U32 value, ZV_U32 count, ZV_U32 channel)
{
    const uintptr_t e = grp_stat_host(atm, index);
    // The counter is cleared before the word with the count flag is stored, so the flag is not set
    // over a previous owner's count.
    GrpStatCells::store(e, 0);
    GrpStatWord::store(e, GrpStatWord::pack(GrpStatWord::vpi(new_vpi & 0xFFFu), GrpStatWord::value(value & 0xFFFFu),
                                      GrpStatWord::count(count & 1u)));
    GrpStatChannel::store(e, GrpStatChannel::pack(GrpStatChannel::channel(channel & 0xFFFFu)));
    GrpStatLink::store(e, 0);
}

/* The policer index into bits 19-4 of member statistics entry `index`. */
void ZVI_PopulatePolicerStatMember(const ZVI_atm_record *atm, ZV_U32 index, ZV_U32 policer)
{
    // A field update: the VPI and the count flag in the same word keep their values, so a running
    // counter is not disturbed.
    GrpStatWord::value.update(grp_stat_host(atm, index), policer & 0xFFFFu);
}

// Turns a handle into its ATM device record. NULL when the handle is neither a device nor an IMA
// group, belongs to another chip, or names a slot without a record or with a device type that is
// not ATM. Callers must test the result before they use it.
ZVI_atm_device *grp_device_of(ZV_U32 chip, ZV_handle handle)
{
    const ZV_U32 cls = zvi::handle_class(handle);
    if ((cls != ZVI_HANDLE_DEVICE && cls != ZVI_HANDLE_IMA_GROUP) || zvi::handle_chip(handle) != chip)
        return nullptr;
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    const ZV_U32 k = zvi::handle_index(handle);
    ZVI_device_record *head = c.find<zvi::slot::Device>(k);
    if (!head || !(c.entry(k).state & ZVI_DEVICE_STATE_RECORD) || !ZVI_AtmDeviceType(head->type))
        return nullptr;
    return zvi::device_record<ZVI_atm_device>(head);
}

// Such a member covers a whole VPI. It goes through the VP lookup table whatever the device's
// lookup mode, so this test has to come before any switch on that mode.
bool grp_vp_member(const ZVI_aal0_member &m) { return m.vci == ZVI_ATM_VP_LEVEL; }

/* A group call's decoded arguments. */
struct GrpCall {
    ZV_U32 chip = 0;
    ZV_U32 index = 0;
    ZVI_channel_record *record = nullptr;
    ZVI_atm_channel *ctx = nullptr;
    ZVI_atm_record *atm = nullptr;
    // The channel's state as grp_call_of read it. ZVI_Aal0GroupEnable fills a GrpCall by hand,
    // leaving this false and `record` NULL, and passes the state to grp_program as an argument
    // instead; grp_program must therefore not read either field.
    bool enabled = false;
};

// Looks only at what the handles themselves encode, so the public calls run it before they enter
// the registry. Whether the channel and device exist is settled later by grp_call_of and
// grp_device_of.
ZV_status grp_handles(ZV_handle channel, ZV_handle device)
{
    const ZV_U32 dc = zvi::handle_class(device);
    if (zvi::handle_class(channel) != ZVI_HANDLE_RX_CHANNEL || zvi::handle_subtype(channel) != ZVI_ATM_PROTO_AAL0_GROUP ||
        (dc != ZVI_HANDLE_DEVICE && dc != ZVI_HANDLE_IMA_GROUP))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    return ZV_OK;
}

ZV_status grp_call_of(const zvi::ChipContext &c, ZV_handle channel, GrpCall &k)
{
    k.chip = c.index();
    k.index = zvi::handle_index(channel);
    k.record = c.find<zvi::slot::RxChannel>(k.index);
    k.ctx = ZVI_AtmChannelContext(channel);
    if (!k.record || !(k.record->state & ZVI_CH_STATE_EXISTS) || !k.ctx || !k.ctx->in_use)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // May be NULL without an error here; grp_member_add and grp_find test it before the tables are
    // used.
    k.atm = c.find<zvi::slot::Atm>();
    k.enabled = (k.record->state & ZVI_ATM_CH_ENABLED) != 0;
    return ZV_OK;
}

/* The member a delete or statistics call names (kind 0 checked first). */
ZV_status grp_find(const GrpCall &k, ZV_handle device, const ZV_aal0_group_member *m, ZVI_aal0_member **out,
               ZVI_aal0_member ***link)
{
    if (!m || !m->vpivci)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (!grp_device_of(k.chip, device))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (m->kind != kGrpKindVpiVci)
        return ZVI_ERROR(ZV_ERR_AAL0_GROUP_TYPE);
    ZVI_aal0_group *g = k.ctx->aal0_group;
    // A member is identified by VPI, VCI and device together. The walk keeps the address of the
    // pointer that leads to each node, so a delete can unlink the first member and a later one in
    // the same way.
    for (ZVI_aal0_member **p = g ? &g->head : nullptr; p && *p; p = &(*p)->next)
        if ((*p)->vpi == m->vpivci->vpi && (*p)->vci == m->vpivci->vci && (*p)->device == device) {
            *out = *p;
            if (link)
                *link = p;
            if (!k.atm)
                return ZVI_ERROR(ZV_ERR_ZDRV);
            return ZV_OK;
        }
    return ZVI_ERROR(ZV_ERR_AAL0_GROUP_MEMBER_MISSING);
}

/* A member's lookup entry while its group channel is enabled (or the
   disabled form: channel 0xFFFF, no policer). A member being added inserts
   its hash key; the group's enable rewrites the keys its members hold, so a
   second enable finds them as the first left them. */
ZV_status grp_program(const GrpCall &k, const ZVI_atm_device &d, const ZVI_aal0_member &m, bool enabled,
                      ZV_U32 hash_mode = kGrpHashInsert)
{
    const ZV_U32 channel = enabled ? (k.index & 0xFFFFu) : kGrpNoChannel;
    const ZV_U32 policer = enabled ? k.ctx->policer : 0u;
    // Members without a statistics entry carry -1, which the lookup calls receive as index 0.
    const ZV_U32 stat = m.stat < 0 ? 0u : static_cast<ZV_U32>(m.stat);
    if (grp_vp_member(m)) {
        /* A disabled group steers none of its VPs, counted or not: the
           statistics mark would hand the cells to the channel. */
        if (!enabled)
            return ZVI_AtmVpLookupInsert(k.atm, &d, m.vpi, kGrpNoChannel, 0);
        // A VP entry with statistics holds a mark and the statistics index where the channel and
        // policer would be. Those two are found in the statistics entry instead, where
        // ZVI_PopulateStatMember put them.
        if (m.stat >= 0)
            return ZVI_AtmVpLookupInsert(k.atm, &d, m.vpi, ZVI_ATM_VP_MEMBER, static_cast<ZV_U16>(stat));
        return ZVI_AtmVpLookupInsert(k.atm, &d, m.vpi, static_cast<ZV_U16>(channel), static_cast<ZV_U16>(policer));
    }
    switch (d.lookup_mode) {
    case ZVI_ATM_LOOKUP_TABLE:
        // A disabled group only has the address validated, so an unusable one is refused at the
        // add already. The entry itself is written when the group is enabled.
        if (!enabled)
            return ZVI_AtmLookupTableValidate(&d, m.vpi, m.vci);
        return ZVI_AtmLookupTableInsert(k.chip, k.atm, &d, m.vpi, m.vci, channel);
    case ZVI_ATM_LOOKUP_HASH:
        // The hash key is inserted for a disabled group too, with no channel, so the group's
        // enable and disable only have to replace what the key holds.
        return ZVI_AtmLookupHashInsertMemberStat(&d, m.vpi, m.vci, stat, channel, policer, hash_mode);
    default:
        return ZV_OK;
    }
}

/* Undoes a member's lookup entry: VP and table entries lose the channel, a
   hash entry goes whatever the channel's state, so no pair stays behind. */
ZV_status grp_unprogram(const GrpCall &k, const ZVI_atm_device &d, const ZVI_aal0_member &m)
{
    // With the group disabled, VP and table entries steer to no channel already, so there is
    // nothing to write.
    if (grp_vp_member(m))
        return k.enabled ? ZVI_AtmVpLookupInsert(k.atm, &d, m.vpi, kGrpNoChannel, 0) : ZV_status{ZV_OK};
    if (d.lookup_mode == ZVI_ATM_LOOKUP_TABLE)
        return k.enabled ? ZVI_AtmLookupTableInsert(k.chip, k.atm, &d, m.vpi, m.vci, kGrpNoChannel) : ZV_status{ZV_OK};
    if (d.lookup_mode == ZVI_ATM_LOOKUP_HASH)
        return ZVI_AtmLookupHashRemoveMemberStat(&d, m.vpi, m.vci, m.stat < 0 ? 0u : static_cast<ZV_U32>(m.stat),
                                                 k.enabled ? k.ctx->policer : 0u);
    return ZV_OK;
}

// Checks the request, then takes resources in order: group record, member node, statistics entry,
// lookup entry. The member joins the list only after all of them succeed. A group record made for
// a refused member stays as an empty group, which the other calls treat like no group.
ZV_status grp_member_add(const GrpCall &k, ZV_handle device, const ZV_aal0_group_member *member)
{
    if (!member || !member->vpivci)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZVI_aal0_group *g = k.ctx->aal0_group;
    // Only a group that has members fixes the kind; an empty one takes over the kind of the next
    // member added.
    if (g && g->head && member->kind != g->kind)
        return ZVI_ERROR(ZV_ERR_AAL0_GROUP_MEMBER_NOT_MATCH);
    if (member->kind != kGrpKindVpiVci)
        return ZVI_ERROR(ZV_ERR_AAL0_GROUP_TYPE);
    ZVI_atm_device *d = grp_device_of(k.chip, device);
    if (!d || !k.atm)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (d->lookup_mode == ZVI_ATM_LOOKUP_DIRECT || d->lookup_mode == ZVI_ATM_LOOKUP_DIRECT_VALUE)
        return ZVI_ERROR(ZV_ERR_AAL0_GROUP_ADDR_LOOKUP_NOT_MATCH);
    const ZV_aal0_group_member_vpivci &v = *member->vpivci;
    const bool vp = v.vci == ZVI_ATM_VP_LEVEL;
    if (vp && d->vp_lookup != 1)
        return ZVI_ERROR(ZV_ERR_VP_LOOKUP_MODE_DISABLED);
    // Counting needs a statistics entry, and a table-mode VC member gets none.
    if (!vp && d->lookup_mode == ZVI_ATM_LOOKUP_TABLE && v.count == 1)
        return ZVI_ERROR(ZV_ERR_STATISTICS_NOT_SUPPORTED_IN_LOOKUP_MODE);
    if (!g) {
        g = static_cast<ZVI_aal0_group *>(calloc(1, sizeof(ZVI_aal0_group)));
        if (!g)
            return ZVI_ERROR(ZV_ERR_AAL0_GROUP_CREATE);
        k.ctx->aal0_group = g;
    }
    auto *m = static_cast<ZVI_aal0_member *>(calloc(1, sizeof(ZVI_aal0_member)));
    if (!m)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    m->vpi = v.vpi;
    m->vci = v.vci;
    // The address after rewriting: 5/100 with a rewrite to 7/200 gives 7/200, without one it stays
    // 5/100.
    m->out_vpi = v.rewrite == 1 ? v.new_vpi : v.vpi;
    m->out_vci = v.rewrite == 1 ? v.new_vci : static_cast<ZV_U16>(v.vci);
    m->device = device;
    m->count = v.count;
    m->stat = -1;
    // A rewrite needs the entry even when nothing is counted, because the new VPI and VCI are
    // stored in it.
    const bool stats = v.count == 1 || v.rewrite == 1;
    ZV_status s = ZV_OK;
    /* Table-mode VC members keep no statistics entry: their lookup has no room for one. */
    if (stats && (vp || d->lookup_mode == ZVI_ATM_LOOKUP_HASH)) {
        ZV_U32 index = 0;
        s = ZVI_GetAal0MemberStat(k.atm, &index);
        if (!ZV_ERROR_P(s)) {
            m->stat = static_cast<ZV_S32>(index);
            // For a VC member rewritten to 7/200 and counted on channel 3, the entry gets
            // 0x00700C81 in the second word and 0x00030000 in the third. A VP member's policer
            // goes here because its lookup entry has no place left for it.
            const ZV_U32 value = vp ? k.ctx->policer : (v.rewrite == 1 ? v.new_vci : 0u);
            ZVI_PopulateStatMember(k.atm, index, v.rewrite == 1 ? v.new_vpi : 0u, value, v.count, k.index);
        }
    }
    // The lookup entry comes after the statistics entry is filled, so cells are never steered to
    // an entry with old contents.
    if (!ZV_ERROR_P(s))
        s = grp_program(k, *d, *m, k.enabled);
    if (ZV_ERROR_P(s)) {
        /* Nothing of a refused member stays: its entry back, its node gone. */
        if (m->stat >= 0)
            ZVI_FreeMemberStat(k.atm, static_cast<ZV_U32>(m->stat));
        free(m);
        return s;
    }
    g->kind = member->kind;
    m->next = g->head;
    g->head = m;
    return ZV_OK;
}

/* A member's statistics entry, found under the registry lock; `use` runs on
   its host address while the lock is held. */
template <typename Use>
ZV_status grp_member_stat(const zvi::Site &site, ZV_handle channel, ZV_handle device,
                          const ZV_aal0_group_member *member, Use use)
{
    // The call object lives until the function returns, so the member cannot be deleted between
    // the search and `use`.
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(channel));
    if (!call)
        return call.status();
    GrpCall k;
    if (ZV_status s = grp_call_of(call.chip(), channel, k); ZV_ERROR_P(s))
        return s;
    ZVI_aal0_member *m = nullptr;
    if (ZV_status s = grp_find(k, device, member, &m, nullptr); ZV_ERROR_P(s))
        return s;
    // The case of a member that neither counts nor rewrites. The error is raised with the public
    // caller's site rather than this helper's.
    if (m->stat < 0)
        return zvi::raise(site, ZV_ERR_ALL0_MEMBER_STAT_NOT_ALLOCATED);
    use(grp_stat_host(k.atm, static_cast<ZV_U32>(m->stat)));
    return ZV_OK;
}

} // namespace

extern "C" {

// Sizes the statistics table from the sum of all port limits and chains its entries into the free
// list. With a sum of 3, four entries are laid out: entry 1 links to 2, 2 to 3, and 3 holds 0;
// head is entry 1 and tail entry 3.
ZV_status ZVI_Aal0GroupMemberCommit(ZV_U32 chip, ZVI_atm_record *atm)
{
    if (!atm)
        return ZV_OK;
    // Cleared before the limits are read, so with a sum of 0 the list is empty and
    // ZVI_GetAal0MemberStat reports ZV_ERR_ALLOCATION.
    atm->member_head = atm->member_tail = 0;
    const ZVI_port_limit *limits = zvi::find<zvi::slot::PortLimit>(chip);
    ZV_U32 n = 0;
    for (ZV_U32 p = 0; limits && p < ZVI_PORT_LIMIT_HOLDERS; p++)
        n += limits[p].word[ZVI_AAL0_MEMBER_LIMIT];
    if (n == 0)
        return ZV_OK;
    if (!atm->member_stats.host) {
        atm->member_stats =
            ZVI_AtmMemAlloc(chip, ZVI_AAL0_MEMBER_STAT_VBUS, uint64_t{n + 1} * ZVI_AAL0_MEMBER_STAT_BYTES, 16);
        if (!atm->member_stats.host)
            return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    }
    (void)ZVI_memclr(atm->member_stats.host, (n + 1) * ZVI_AAL0_MEMBER_STAT_BYTES);
    // Skipping entry 0 also keeps the end mark unambiguous: even if the table began at chip
    // address 0, no linked entry would have address 0.
    for (ZV_U32 i = 1; i <= n; i++)
        GrpStatLink::store(grp_stat_host(atm, i), i < n ? atm->member_stats.bus + (i + 1) * ZVI_AAL0_MEMBER_STAT_BYTES : 0u);
    atm->member_head = atm->member_stats.bus + ZVI_AAL0_MEMBER_STAT_BYTES;
    atm->member_tail = atm->member_stats.bus + n * ZVI_AAL0_MEMBER_STAT_BYTES;
    return ZV_OK;
}

// Takes the entry at the head of the free list. The contents are left as they were apart from the
// link, so the caller has to fill the entry with ZVI_PopulateStatMember.
ZV_status ZVI_GetAal0MemberStat(ZVI_atm_record *atm, ZV_U32 *index)
{
    if (!atm)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (atm->member_head == 0)
        return ZVI_ERROR(ZV_ERR_ALLOCATION);
    const ZV_U32 head = atm->member_head;
    *index = (head - atm->member_stats.bus) / ZVI_AAL0_MEMBER_STAT_BYTES;
    atm->member_head = GrpStatLink::load(grp_host_of(atm, head));
    // Head and tail become 0 together. ZVI_FreeMemberStat tests the tail to learn whether the list
    // is empty, so a stale tail would make it append to an entry in use.
    if (atm->member_head == 0)
        atm->member_tail = 0;
    GrpStatLink::store(grp_host_of(atm, head), 0);
    return ZV_OK;
}

// Appends at the tail, so a returned entry is the last to be handed out again. Each index may be
// given back only once per allocation: appending an entry that is already listed would break the
// chain.
void ZVI_FreeMemberStat(ZVI_atm_record *atm, ZV_U32 index)
{
    if (!atm || !atm->member_stats.host || index == 0)
        return;
    const ZV_U32 offset = atm->member_stats.bus + index * ZVI_AAL0_MEMBER_STAT_BYTES;
    // The entry becomes a valid end of list before the old tail is pointed at it.
    GrpStatLink::store(grp_host_of(atm, offset), 0);
    if (atm->member_tail)
        GrpStatLink::store(grp_host_of(atm, atm->member_tail), offset);
    else
        atm->member_head = offset;
    atm->member_tail = offset;
}

// Writes the channel into the lookup entry of each member. An empty group succeeds without doing
// anything. An error ends the walk at that member, and the ones before it keep the channel.
ZV_status ZVI_Aal0GroupEnable(ZV_U32 chip, ZVI_atm_channel *context, ZV_U32 index)
{
    const ZVI_aal0_group *g = context ? context->aal0_group : nullptr;
    if (!g || !g->head)
        return ZV_OK;
    if (g->kind != kGrpKindVpiVci)
        return ZVI_ERROR(ZV_ERR_AAL0_GROUP_TYPE);
    GrpCall k;
    k.chip = chip, k.index = index, k.ctx = context, k.atm = zvi::find<zvi::slot::Atm>(chip);
    if (!k.atm)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    for (const ZVI_aal0_member *m = g->head; m; m = m->next) {
        const ZVI_atm_device *d = grp_device_of(chip, m->device);
        if (!d)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        // Replace mode is needed because the members' hash keys are already present from the add;
        // insert mode would refuse them.
        if (ZV_status s = grp_program(k, *d, *m, true, kGrpHashReplace); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

// Takes the channel out of the members' lookup entries but keeps members, hash keys and statistics
// entries, so a later ZVI_Aal0GroupEnable can restore the steering. The ATM record is required
// even when the group is empty.
ZV_status ZVI_Aal0GroupDisable(ZV_U32 chip, ZVI_atm_channel *context)
{
    const ZVI_aal0_group *g = context ? context->aal0_group : nullptr;
    GrpCall k;
    k.chip = chip, k.ctx = context, k.atm = zvi::find<zvi::slot::Atm>(chip);
    if (!k.atm)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (!g || !g->head)
        return ZV_OK;
    if (g->kind != kGrpKindVpiVci)
        return ZVI_ERROR(ZV_ERR_AAL0_GROUP_TYPE);
    for (const ZVI_aal0_member *m = g->head; m; m = m->next) {
        const ZVI_atm_device *d = grp_device_of(chip, m->device);
        if (!d)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        ZV_status s = ZV_OK;
        // This also overwrites the statistics mark of a counted VP. The enable puts it back from
        // the index kept in `m->stat`.
        if (grp_vp_member(*m))
            s = ZVI_AtmVpLookupInsert(k.atm, d, m->vpi, kGrpNoChannel, 0);
        else if (d->lookup_mode == ZVI_ATM_LOOKUP_TABLE)
            s = ZVI_AtmLookupTableInsert(chip, k.atm, d, m->vpi, m->vci, kGrpNoChannel);
        else if (d->lookup_mode == ZVI_ATM_LOOKUP_HASH)
            s = ZVI_AtmLookupHashInsertMemberStat(d, m->vpi, m->vci, m->stat < 0 ? 0u : static_cast<ZV_U32>(m->stat),
                                                  kGrpNoChannel, context->policer, 1);
        if (ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

// Removes hash keys, returns statistics entries and frees the group. VP and table entries are not
// touched here; ZVI_Aal0GroupDisable is what takes the channel out of them.
ZV_status ZVI_Aal0GroupDelete(ZV_U32 chip, ZVI_atm_channel *context)
{
    ZVI_aal0_group *g = context ? context->aal0_group : nullptr;
    if (!g)
        return ZV_OK;
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    while (ZVI_aal0_member *m = g->head) {
        const ZVI_atm_device *d = grp_device_of(chip, m->device);
        if (!d || !atm)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        // The key goes before the statistics entry is returned, so no key names an entry that
        // another member may receive. On an error this member is still at the head of the list,
        // and a repeated call resumes with it.
        if (!grp_vp_member(*m) && d->lookup_mode == ZVI_ATM_LOOKUP_HASH)
            if (ZV_status s = ZVI_AtmLookupHashRemoveMemberStat(
                    d, m->vpi, m->vci, m->stat < 0 ? 0u : static_cast<ZV_U32>(m->stat), context->policer);
                ZV_ERROR_P(s))
                return s;
        if (m->stat >= 0)
            ZVI_FreeMemberStat(atm, static_cast<ZV_U32>(m->stat));
        g->head = m->next;
        free(m);
    }
    free(g);
    context->aal0_group = nullptr;
    return ZV_OK;
}

// Stores the channel's policer and carries it to wherever each member keeps it: the VP entry, the
// statistics entry of a VP member that has one, or the hash entry of a VC member.
ZV_status ZVI_Aal0GroupPolicerUpdate(ZV_handle channel, ZV_U32 policer)
{
    const ZV_U32 chip = zvi::handle_chip(channel);
    ZVI_atm_channel *ctx = ZVI_AtmChannelContext(channel);
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    ZVI_channel_record *record = c ? c.find<zvi::slot::RxChannel>(zvi::handle_index(channel)) : nullptr;
    if (!ctx || !record)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZVI_aal0_group *g = ctx->aal0_group;
    if (g && g->head && g->kind != kGrpKindVpiVci)
        return ZVI_ERROR(ZV_ERR_AAL0_GROUP_TYPE);
    /* Every member is checked before anything is stored: a refused update
       leaves the channel, its members' entries and the table's use as they
       were. A VC member's policer lives in its hash entry. */
    for (const ZVI_aal0_member *m = g ? g->head : nullptr; m; m = m->next) {
        const ZVI_atm_device *d = grp_device_of(chip, m->device);
        if (!d)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        if (!grp_vp_member(*m) && d->lookup_mode != ZVI_ATM_LOOKUP_HASH)
            return ZVI_ERROR(ZV_ERR_ATM_LOOKUP_INCOMPATIBLE);
    }
    // Kept even when the group has no members, since later adds and the enable read the policer
    // from the context.
    ctx->policer = policer;
    if (!g || !g->head)
        return ZV_OK;
    const bool enabled = (record->state & ZVI_ATM_CH_ENABLED) != 0;
    // The VP and hash writes below replace channel and policer together, so the channel must be
    // passed again; a disabled group has to stay without one.
    const ZV_U32 value = enabled ? (zvi::handle_index(channel) & 0xFFFFu) : kGrpNoChannel;
    for (const ZVI_aal0_member *m = g->head; m; m = m->next) {
        // Not tested again: the first loop has already resolved each of these devices.
        const ZVI_atm_device *d = grp_device_of(chip, m->device);
        ZV_status s = ZV_OK;
        if (grp_vp_member(*m) && m->stat < 0)
            s = ZVI_AtmVpLookupInsert(atm, d, m->vpi, static_cast<ZV_U16>(value), static_cast<ZV_U16>(policer));
        else if (grp_vp_member(*m))
            ZVI_PopulatePolicerStatMember(atm, static_cast<ZV_U32>(m->stat), policer);
        else
            s = ZVI_AtmLookupHashInsertMemberStat(d, m->vpi, m->vci, m->stat < 0 ? 0u : static_cast<ZV_U32>(m->stat),
                                                  value, policer, 1);
        if (ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

// Frees host memory only. Unlike ZVI_Aal0GroupDelete it leaves lookup and statistics entries alone
// and needs neither the ATM record nor the devices.
void ZVI_Aal0GroupFree(ZVI_atm_channel *context)
{
    ZVI_aal0_group *g = context ? context->aal0_group : nullptr;
    if (!g)
        return;
    while (ZVI_aal0_member *m = g->head) {
        g->head = m->next;
        free(m);
    }
    free(g);
    context->aal0_group = nullptr;
}

/* ---- public calls ---- */

ZV_status ZV_Aal0GroupMemberAdd(ZV_handle channel, ZV_handle device, const ZV_aal0_group_member *member)
{
    if (ZV_status s = grp_handles(channel, device); ZV_ERROR_P(s))
        return s;
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(channel));
    if (!call)
        return call.status();
    GrpCall k;
    if (ZV_status s = grp_call_of(call.chip(), channel, k); ZV_ERROR_P(s))
        return s;
    return grp_member_add(k, device, member);
}

ZV_status ZV_Aal0GroupMemberDelete(ZV_handle channel, ZV_handle device, const ZV_aal0_group_member *member)
{
    if (ZV_status s = grp_handles(channel, device); ZV_ERROR_P(s))
        return s;
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(channel));
    if (!call)
        return call.status();
    GrpCall k;
    if (ZV_status s = grp_call_of(call.chip(), channel, k); ZV_ERROR_P(s))
        return s;
    ZVI_aal0_member *m = nullptr, **link = nullptr;
    if (ZV_status s = grp_find(k, device, member, &m, &link); ZV_ERROR_P(s))
        return s;
    // The lookup entry is undone first. If that fails, the member stays listed with its statistics
    // entry, and the delete can be tried again. The device needs no test, as grp_find has resolved
    // it.
    if (ZV_status s = grp_unprogram(k, *grp_device_of(k.chip, device), *m); ZV_ERROR_P(s))
        return s;
    *link = m->next;
    if (m->stat >= 0)
        ZVI_FreeMemberStat(k.atm, static_cast<ZV_U32>(m->stat));
    free(m);
    return ZV_OK;
}

// Extends the 32-bit chip counter to 64 bits in the caller's structure: cells[0] is the high word,
// cells[1] the last reading. The same structure must be passed each time, and read often enough
// that the counter wraps at most once between calls.
ZV_status ZV_Aal0GroupMemberStatistics(ZV_handle channel, ZV_handle device, const ZV_aal0_group_member *member,
                                       ZV_stats_aal0_rx_member *statistics)
{
    if (ZV_status s = grp_handles(channel, device); ZV_ERROR_P(s))
        return s;
    if (!statistics)
        return ZVI_ERROR(ZV_ERR_STATISTICS);
    return grp_member_stat(ZVI_SITE, channel, device, member, [&](uintptr_t e) {
        const ZV_U32 v = GrpStatCells::load(e);
        // A reading below the previous one means the counter wrapped: after 0xFFFFFFF0, a reading
        // of 0x10 adds 1 to cells[0] and stores 0x10 in cells[1].
        if (v < statistics->cells[1])
            statistics->cells[0]++;
        statistics->cells[1] = v;
    });
}

ZV_status ZV_Aal0GroupMemberStatisticsReset(ZV_handle channel, ZV_handle device, const ZV_aal0_group_member *member,
                                            ZV_stats_aal0_rx_member *statistics)
{
    if (ZV_status s = grp_handles(channel, device); ZV_ERROR_P(s))
        return s;
    if (!statistics)
        return ZVI_ERROR(ZV_ERR_STATISTICS);
    // The caller's totals are cleared before the member is looked up, so they are 0 even when the
    // call then fails. Left alone, the old cells[1] would make the next reading look like a wrap.
    statistics->cells[0] = statistics->cells[1] = 0;
    return grp_member_stat(ZVI_SITE, channel, device, member, [](uintptr_t e) {
        /* The firmware may count meanwhile: counting stops while the counter clears. */
        if (GrpStatWord::count.load(e) & 1u) {
            // Flag off, wait, clear, flag on: the order keeps a count still in progress from
            // writing the old total back over the 0. Cells received during the pause are not
            // counted.
            GrpStatWord::count.update(e, 0);
            ZVL_Delay(kGrpCountPauseUs);
            GrpStatCells::store(e, 0);
            GrpStatWord::count.update(e, 1);
        } else {
            // An entry held only for a rewrite has its flag off, and it must stay off, so the
            // counter is cleared directly.
            GrpStatCells::store(e, 0);
        }
    });
}

} // extern "C"
