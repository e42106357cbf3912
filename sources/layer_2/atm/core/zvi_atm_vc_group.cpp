// VC groups (see zvi_atm_vc_group.h): the record array, create with its TPT
// entry and CTDs (given back when a later step fails), the enable and
// disable host commands, modify, status, flush, delete and the group key.
#define ZVI_SOURCE "../sources/layer_2/atm/core/zvi_atm_vc_group"
#include "core/zvi_status.h"

#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_tpt.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/core/zvi_atm_ctd.h"
#include "layer_2/atm/core/zvi_atm_device.h"
#include "layer_2/atm/core/zvi_atm_modify.h"
#include "layer_2/atm/core/zvi_atm_shaping.h"
#include "layer_2/atm/core/zvi_atm_vc_group.h"

namespace {

using zvi::atm_ctd::Queue;

// Runs VC groups from a per-chip array of records, each holding a TPT entry and one or two CTDs
// from shared pools while its group exists. Create takes record, TPT entry and CTDs in that order,
// fills the CTDs and gives everything back if a step fails; delete returns them once the group is
// disabled and no channel uses it. Enable and disable send host commands, and the CTDs' active
// bits tell whether the group runs. Public calls other than create, flush and index pass through
// vcg_public, which opens the registry call and resolves the handle.
constexpr ZV_U32 kVcgSubtype = 4;
constexpr ZV_U32 kVcgHandleBase = 0x8C400000u;
constexpr ZV_U32 kVcgDisabledMask = 0x8000FFFFu; /* bits 0-15 and 31 need a disabled group */
constexpr ZV_U32 kVcgAllowed = ZV_VC_GROUP_MOD_SHAPING | ZV_VC_GROUP_MOD_TX_QUEUE | ZV_VC_GROUP_MOD_SHAPING_ON_FLY;
// Clears flag bits 3, 4, 5, 7 and 10 (0x04B8). Bits 13-12 stay, so a CTD keeps its group variant
// over an enable.
constexpr ZV_U16 kVcgFlagsKeep = 0xFB47u;
constexpr ZV_U32 kVcgFlushMode = 0;
constexpr ZV_U32 kVcgVariant = 1;      /* CTD flags bits 13-12 of a group's CTDs */

ZV_U32 vcg_ctd_bus(ZV_U32 chip)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    return map ? ZVI_MemoryBusOfVirtualBus(map, ZVI_ATM_CTD_VBUS) : 0u;
}

// The host address of a node's CTD. Host commands and the TPT entry are given the bare offset
// instead.
uintptr_t vcg_ctd(const ZVI_atm_record &atm, const ZVI_atm_desc_node *n)
{
    return atm.ctd[ZVI_ATM_CTD_32].host_offset + n->offset;
}

/* The record of a handle to a created group. */
ZV_status vcg_of(ZV_handle h, ZVI_atm_record **atm, ZVI_vc_group **g)
{
    if (zvi::handle_class(h) != ZVI_HANDLE_MISC || zvi::handle_subtype(h) != kVcgSubtype)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 chip = zvi::handle_chip(h);
    *atm = chip < ZVI_RegistryGlobalLockNZelvanes() ? zvi::find<zvi::slot::Atm>(chip) : nullptr;
    if (!*atm)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_U32 index = zvi::handle_index(h);
    // The array has hier_groups + 1 records, so an index equal to hier_groups is still inside it.
    if (!(*atm)->vc_group_base || index > (*atm)->hier_groups)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *g = &(*atm)->vc_group_base[index];
    // A record keeps its handle from one group to the next, so this flag is what refuses the
    // handle of a deleted group until the record is used again.
    if (!(*g)->created)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    return ZV_OK;
}

ZVI_atm_device *vcg_device(ZV_U32 chip, ZV_handle device)
{
    ZVI_device_record *head = zvi::ChipContext::of(chip).find<zvi::slot::Device>(zvi::handle_index(device));
    return head && ZVI_AtmDeviceType(head->type) ? zvi::device_record<ZVI_atm_device>(head) : nullptr;
}

/* The CTD parameters of one of the group's CTDs. */
ZVI_atm_ch_params vcg_params(ZV_U32 type, const void *shaping, ZV_U32 tq)
{
    ZVI_atm_ch_params p{};
    p.shaping_type = static_cast<ZV_U8>(type);
    p.shaping = shaping;
    p.tq = static_cast<ZV_U8>(tq);
    p.hier_group = ZVI_ATM_NO_HIER_GROUP;
    return p;
}

// An unshaped group uses no calendar wheel and gets 0. The second wheel the mapping yields is not
// used.
ZV_status vcg_wheel(ZV_U32 chip, ZV_U32 type, ZV_U32 selector, ZV_U32 *wheel)
{
    ZV_U32 w2 = 0;
    *wheel = 0;
    return type == ZV_ATM_SHAPING_UNSHAPED ? ZV_status{ZV_OK} : ZVI_MapAtmChToCw(chip, wheel, &w2, selector);
}

/* Fills one CTD of the group; `second` for a UBR+ group's PCR CTD. */
ZV_status vcg_populate(ZV_U32 chip, ZVI_atm_record &atm, ZVI_vc_group &g, ZVI_atm_device &d, ZVI_atm_desc_node *n,
                       const void *shaping, ZV_U32 second)
{
    // The wheels and queues come from the record, so create stores them before it calls this.
    const ZV_U32 selector = second ? g.second_wheel : g.calendar_wheel;
    ZV_U32 wheel = 0;
    if (ZV_status s = vcg_wheel(chip, g.shaping_type, selector, &wheel); ZV_ERROR_P(s))
        return s;
    const ZVI_atm_ch_params p = vcg_params(g.shaping_type, shaping, second ? g.second_queue : g.tx_queue);
    /* The scheduler serves a group's CTD through the group's own TPT entry:
       the value word names it, and the group variant marks the CTD as a
       group's rather than a channel's. */
    return ZVI_PopulateCtd(chip, nullptr, vcg_ctd(atm, n), g.tpt, &p, wheel, wheel, &d, &g.burst, &g.mode_word,
                           second, ZVI_ATM_NO_HIER_GROUP, kVcgVariant);
}

/* Everything a create took, given back. */
void vcg_give_back(ZV_U32 chip, ZVI_atm_record &atm, ZVI_vc_group *g, ZV_U32 tpt)
{
    // Walking from the head restores the free list. If create popped A and then B, its list is B,
    // A; pushing B and then A leaves A in front again.
    while (ZVI_atm_desc_node *n = g->ctds) {
        g->ctds = n->next;
        ZVI_AtmDescPush(&atm.ctd[ZVI_ATM_CTD_32], n);
    }
    g->ctd_count = 0;
    if (tpt != ZVI_TPT_NO_INDEX)
        ZVI_TptFreeHier(zvi::find<zvi::slot::Tpt>(chip), tpt);
    g->created = 0, g->device = 0, g->shaping = nullptr;
    /* back where the create took it: the free list is as before */
    g->next = atm.vc_group_head;
    atm.vc_group_head = g;
}

ZV_status vcg_create(ZV_handle device, const ZV_atm_vc_group &c)
{
    const ZV_U32 chip = zvi::handle_chip(device);
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZVI_atm_device *d = vcg_device(chip, device);
    // The lookup goes by the slot's index and device type, so the full handle is compared here:
    // the slot may belong to a device other than the one named.
    if (!d || d->head.device.handle != device)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    if (d->shaping_mode != ZVI_ATM_SHAPING_VC_GROUP)
        return ZVI_ERROR(ZV_ERR_INCOMPATIBLE_HIER_SHAPING_MODE);
    // From here on a failure has to go through vcg_give_back, or the record would be lost to the
    // free list.
    ZVI_vc_group *g = ZVI_VcGroupAllocate(atm);
    if (!g)
        return ZVI_ERROR(ZV_ERR_VC_GROUP_UNAVAILABLE);
    ZVI_tpt *tpt_table = zvi::find<zvi::slot::Tpt>(chip);
    const ZV_U16 tpt = tpt_table ? ZVI_TptAllocateHier(tpt_table) : static_cast<ZV_U16>(ZVI_TPT_NO_INDEX);
    if (tpt == ZVI_TPT_NO_INDEX) {
        vcg_give_back(chip, *atm, g, ZVI_TPT_NO_INDEX);
        return ZVI_ERROR(ZV_ERR_TPT_UNAVAILABLE);
    }
    auto fail = [&](ZV_status s) {
        vcg_give_back(chip, *atm, g, tpt);
        return s;
    };
    ZVI_atm_desc_list &list = atm->ctd[ZVI_ATM_CTD_32];
    ZVI_atm_desc_node *first = ZVI_AtmDescPop(&list);
    if (!first)
        return fail(ZVI_ERROR(ZV_ERR_CTD));
    // The group's loops run until a null link, so the node is cut from whatever it was chained to
    // in the pool.
    first->next = nullptr;
    g->ctds = first, g->ctd_count = 1;
    g->tx_queue = c.tx_queue, g->calendar_wheel = c.calendar_wheel, g->tpt = tpt;
    // The shaping pointer is the caller's memory and is cleared on success and on failure alike.
    // Populating reads the type, wheel, queue and TPT index set here.
    g->shaping_type = c.shaping_type, g->created = 1, g->flag = 0, g->shaping = c.shaping_params;
    g->burst = 0, g->mode_word = 0;
    if (ZV_status s = vcg_populate(chip, *atm, *g, *d, first, c.shaping_params, 0); ZV_ERROR_P(s))
        return fail(s);
    if (c.shaping_type == ZV_ATM_SHAPING_UBR_PLUS) {
        const auto *u = static_cast<const ZV_atm_shaping_ubr_plus *>(c.shaping_params);
        ZVI_atm_desc_node *second = ZVI_AtmDescPop(&list);
        if (!second)
            return fail(ZVI_ERROR(ZV_ERR_CTD));
        // The PCR CTD goes in front. That position is how modify tells the two CTDs apart.
        second->next = g->ctds;
        g->ctds = second, g->ctd_count = 2;
        g->second_wheel = u->pcr_calendar_selector, g->second_queue = u->pcr_tq_index;
        if (ZV_status s = vcg_populate(chip, *atm, *g, *d, second, c.shaping_params, 1); ZV_ERROR_P(s))
            return fail(s);
    }
    // Comes after the CTD list is complete, because the entry is given the offset of its head: the
    // PCR CTD in a UBR+ group, the sole CTD otherwise.
    if (ZV_status s = ZVI_TptClear(tpt_table, chip, tpt, d->head.tpt_kind, g->ctds->offset, 0); ZV_ERROR_P(s))
        return fail(s);
    g->device = device;
    g->shaping = nullptr;
    return static_cast<ZV_status>(g->handle);
}

// Checks the handle's class and subtype before it takes a chip number from it, then keeps the
// registry call open until fn returns. fn gets both records resolved and the group known to be
// created.
template <typename Fn> ZV_status vcg_public(const zvi::Site &site, ZV_handle h, Fn fn)
{
    if (zvi::handle_class(h) != ZVI_HANDLE_MISC || zvi::handle_subtype(h) != kVcgSubtype)
        return zvi::raise(site, ZV_ERR_HANDLE);
    zvi::RegistryCall call(site, zvi::Phase::AfterSysCommit, zvi::handle_chip(h), zvi::state_first);
    if (!call)
        return call.status();
    ZVI_atm_record *atm = nullptr;
    ZVI_vc_group *g = nullptr;
    if (ZV_status s = vcg_of(h, &atm, &g); ZV_ERROR_P(s))
        return s;
    return fn(*atm, *g);
}

// Best effort: without a device or a CTD nothing is flushed, and the flush's own result is
// ignored, so this reports success in each case.
ZV_status vcg_flush(ZV_U32 chip, ZVI_vc_group &g)
{
    ZVI_atm_device *d = vcg_device(chip, g.device);
    if (d && g.ctds)
        (void)ZVI_AsuSwTqFlush(chip, &d->head, g.tpt, kVcgFlushMode, g.ctds->offset);
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZVI_VcGroupInitialize(ZV_U32 chip, ZVI_atm_record *atm)
{
    // The tail is never handed out, so one extra record is needed: 4 groups take 5 records.
    const ZV_U32 n = atm->hier_groups + 1u;
    auto *r = static_cast<ZVI_vc_group *>(ZVI_AtmHostAlloc(chip, n, sizeof(ZVI_vc_group)));
    if (!r)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    for (ZV_U32 i = 0; i < n; i++) {
        // The chip sits at bit 18 and the index below it: chip 1, record 2 gives 0x8C440002.
        r[i].handle = kVcgHandleBase | chip << 18 | i;
        r[i].next = i + 1 < n ? &r[i + 1] : nullptr;
    }
    atm->vc_group_base = atm->vc_group_head = r;
    atm->vc_group_tail = &r[n - 1];
    return ZV_OK;
}

ZVI_vc_group *ZVI_VcGroupAllocate(ZVI_atm_record *atm)
{
    ZVI_vc_group *g = atm->vc_group_head;
    // Holding the tail back keeps a record for ZVI_VcGroupFree to link behind, so head and tail
    // need no repair when the groups run out.
    if (!g || g == atm->vc_group_tail)
        return nullptr;
    atm->vc_group_head = g->next;
    g->next = nullptr;
    return g;
}

// The freed record becomes the tail and so the one held back, while the former tail becomes
// available. With records 0 to 4 and record 1 freed, record 4 can be handed out and 1 waits for
// the next free.
void ZVI_VcGroupFree(ZVI_atm_record *atm, ZVI_vc_group *g)
{
    g->next = nullptr;
    if (atm->vc_group_tail)
        atm->vc_group_tail->next = g;
    else
        atm->vc_group_head = g;
    atm->vc_group_tail = g;
}

// Reads the active bits from the CTDs at each call; one active CTD is enough for 0. Without an ATM
// record the loop does not run and the answer is 1.
ZV_U32 ZVI_VcGroupIsDisabled(ZV_U32 chip, const ZVI_vc_group *g)
{
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    for (const ZVI_atm_desc_node *n = g->ctds; atm && n; n = n->next)
        if (Queue::active.load(vcg_ctd(*atm, n)))
            return 0;
    return 1;
}

const ZVI_vc_group *ZVI_VcGroupOfKey(ZV_U32 chip, ZV_U32 key)
{
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    const ZV_U32 index = key & 0x7FFFu;
    if (!atm || !atm->vc_group_base || index > atm->hier_groups || !atm->vc_group_base[index].created)
        return nullptr;
    return &atm->vc_group_base[index];
}

ZV_status ZVI_VcGroupCommand(ZV_handle h, ZV_U32 command)
{
    ZVI_atm_record *atm = nullptr;
    ZVI_vc_group *g = nullptr;
    if (ZV_status s = vcg_of(h, &atm, &g); ZV_ERROR_P(s))
        return s;
    const ZV_U32 chip = zvi::handle_chip(h);
    // The command sits at bit 18, the CTD bus at bit 16 and the TPT index in the low 16 bits: on
    // bus 1 with entry 5, enable is 0x50010005 and disable 0x50050005.
    const ZV_U32 word = ZVI_VC_GROUP_CMD | command << 18 | vcg_ctd_bus(chip) << 16 | g->tpt;
    if (command == 1)
        return ZVI_HostCommand(chip, word, g->ctds->offset);
    for (const ZVI_atm_desc_node *n = g->ctds; n; n = n->next) {
        using namespace zvi::atm_ctd;
        const uintptr_t c = vcg_ctd(*atm, n);
        // An inactive CTD is cleared of its old work state and gets its burst back before the
        // command. An active one is left untouched, as clearing it would disturb a running flow.
        if (!Queue::active.load(c)) {
            Work::store(c, 0);
            Queue::flags.update(c, Queue::flags.load(c) & kVcgFlagsKeep);
            zvl_be_store16(c + 8, 0);
            Zero::store(c, 0);
            Burst::store(c, g->burst);
        }
        if (ZV_status s = ZVI_HostCommand(chip, word, n->offset); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

ZV_handle ZV_VcGroupCreate(ZV_handle device, const ZV_atm_vc_group *config)
{
    const ZV_U32 cls = zvi::handle_class(device);
    if (cls != ZVI_HANDLE_DEVICE && cls != ZVI_HANDLE_IMA_GROUP)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    if (!config || (config->shaping_type != ZV_ATM_SHAPING_UNSHAPED && config->shaping_type != ZV_ATM_SHAPING_CBR &&
                    config->shaping_type != ZV_ATM_SHAPING_UBR_PLUS) ||
        !config->shaping_params)
        return ZVI_ERROR(ZV_ERR_BAD_SHAPING_TYPE);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(device), zvi::state_first);
    if (!call)
        return call.status();
    return vcg_create(device, *config);
}

ZV_status ZV_VcGroupEnable(ZV_handle group)
{
    return vcg_public(ZVI_SITE, group, [&](ZVI_atm_record &, ZVI_vc_group &) { return ZVI_VcGroupCommand(group, 0); });
}

ZV_status ZV_VcGroupDisable(ZV_handle group)
{
    return vcg_public(ZVI_SITE, group, [&](ZVI_atm_record &, ZVI_vc_group &) { return ZVI_VcGroupCommand(group, 1); });
}

ZV_status ZV_VcGroupModify(ZV_handle group, ZV_U32 command, const ZV_atm_vc_group *config)
{
    return vcg_public(ZVI_SITE, group, [&](ZVI_atm_record &atm, ZVI_vc_group &g) -> ZV_status {
        const ZV_U32 chip = zvi::handle_chip(group);
        // Comes before the test for unknown bits, so on an enabled group an unknown bit from the
        // mask reports the group as not disabled.
        if ((command & kVcgDisabledMask) && !ZVI_VcGroupIsDisabled(chip, &g))
            return ZVI_ERROR(ZV_ERR_VC_GROUP_NOT_DISABLED);
        if (command & ~kVcgAllowed)
            return ZVI_ERROR(ZV_ERR_VC_GROUP_MOD_INVALID_COMMAND);
        if (!config)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        const bool ubr = g.shaping_type == ZV_ATM_SHAPING_UBR_PLUS;
        ZVI_atm_device *d = vcg_device(chip, g.device);
        if (command & (ZV_VC_GROUP_MOD_SHAPING | ZV_VC_GROUP_MOD_SHAPING_ON_FLY)) {
            // The shaping type is fixed at create because it decides the number of CTDs: two for
            // UBR+, one otherwise.
            if (config->shaping_type != g.shaping_type || !config->shaping_params)
                return ZVI_ERROR(ZV_ERR_CONFIG);
            /* Without bit 0 the CTDs keep their class bits (the group may be enabled). */
            const ZV_U32 on_the_fly = (command & ZV_VC_GROUP_MOD_SHAPING) ? 0u : 1u;
            const ZVI_scheduler *scheduler = zvi::find<zvi::slot::Scheduler>(chip);
            for (const ZVI_atm_desc_node *n = g.ctds; n; n = n->next) {
                const bool second = ubr && n == g.ctds;
                if (ZV_status s = ZVI_CtdModify(chip, d, scheduler, vcg_ctd(atm, n), g.shaping_type,
                                                config->shaping_params, second ? g.second_wheel : g.calendar_wheel,
                                                second ? 1u : 0u, on_the_fly, 1u, 0u, &g.mode_word, &g.burst);
                    ZV_ERROR_P(s))
                    return s;
            }
        }
        if (command & ZV_VC_GROUP_MOD_TX_QUEUE) {
            if (!d)
                return ZVI_ERROR(ZV_ERR_DEVICE);
            const auto *u = ubr ? static_cast<const ZV_atm_shaping_ubr_plus *>(config->shaping_params) : nullptr;
            // The shaping parameters were tested only if a shaping bit was set, and a UBR+ group
            // needs them here for the PCR queue.
            if (ubr && !u)
                return ZVI_ERROR(ZV_ERR_CONFIG);
            for (const ZVI_atm_desc_node *n = g.ctds; n; n = n->next) {
                const bool second = ubr && n == g.ctds;
                if (ZV_status s = ZVI_AtmTqReassign(d, ZVI_ATM_NO_HIER_GROUP, vcg_ctd(atm, n),
                                                    second ? u->pcr_tq_index : config->tx_queue, second ? 1u : 0u);
                    ZV_ERROR_P(s))
                    return s;
            }
            // The record takes the new queues only after each CTD has been reassigned; an error on
            // the way leaves the old numbers in it.
            g.tx_queue = config->tx_queue;
            if (ubr)
                g.second_queue = u->pcr_tq_index;
        }
        return ZV_OK;
    });
}

ZV_status ZV_VcGroupStatus(ZV_handle group, ZV_U32 query, ZV_U32 *value)
{
    return vcg_public(ZVI_SITE, group, [&](ZVI_atm_record &, ZVI_vc_group &g) -> ZV_status {
        if (!value)
            return ZVI_ERROR(ZV_ERR_NULL_PTR);
        switch (query) {
        case ZV_VC_GROUP_STATUS_DISABLED:
            *value = ZVI_VcGroupIsDisabled(zvi::handle_chip(group), &g);
            return ZV_OK;
        case ZV_VC_GROUP_STATUS_DEVICE:
            *value = g.device;
            return ZV_OK;
        default:
            return ZVI_ERROR(ZV_ERR_UNSUPPORTED_COMMAND);
        }
    });
}

ZV_status ZV_VcGroupFlush(ZV_handle group)
{
    // vcg_public is not used because flush runs under the Initialised phase and without
    // state_first, so the handle is checked here before its chip is used.
    if (zvi::handle_class(group) != ZVI_HANDLE_MISC || zvi::handle_subtype(group) != kVcgSubtype)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, zvi::handle_chip(group));
    if (!call)
        return call.status();
    ZVI_atm_record *atm = nullptr;
    ZVI_vc_group *g = nullptr;
    if (ZV_status s = vcg_of(group, &atm, &g); ZV_ERROR_P(s))
        return s;
    return vcg_flush(zvi::handle_chip(group), *g);
}

ZV_status ZV_VcGroupDelete(ZV_handle group)
{
    return vcg_public(ZVI_SITE, group, [&](ZVI_atm_record &atm, ZVI_vc_group &g) -> ZV_status {
        const ZV_U32 chip = zvi::handle_chip(group);
        // Goes first because CTDs that are still active must not return to the pool, where another
        // create could take them.
        if (!ZVI_VcGroupIsDisabled(chip, &g))
            return ZVI_ERROR(ZV_ERR_VC_GROUP_NOT_DISABLED);
        /* A channel shaped through the group queues in its TPT entry: the
           group stays while one lives, or the next group would take the
           entry over and shape the orphan. */
        if (const auto *all = static_cast<const ZVI_atm_channels *>(atm.ch_params); all && all->context[1])
            for (ZV_U32 i = 0; i < all->count[1]; i++) {
                const ZVI_atm_channel &x = all->context[1][i];
                if (x.in_use && x.device == g.device && ZVI_VcGroupOfKey(chip, x.hier_group) == &g)
                    return ZVI_ERROR(ZV_ERR_CHANNEL_NOT_DELETED);
            }
        (void)vcg_flush(chip, g);
        /* the CTDs back at the head of the free list, in list order */
        while (ZVI_atm_desc_node *n = g.ctds) {
            g.ctds = n->next;
            ZVI_AtmDescPush(&atm.ctd[ZVI_ATM_CTD_32], n);
        }
        g.ctd_count = 0;
        // The flush needed the TPT index, the device and the head CTD, so these are released only
        // after it.
        ZVI_TptFreeHier(zvi::find<zvi::slot::Tpt>(chip), g.tpt);
        g.created = 0, g.device = 0;
        // The record goes to the tail, unlike after a failed create, so its handle is not the next
        // one given out.
        ZVI_VcGroupFree(&atm, &g);
        return ZV_OK;
    });
}

ZV_U16 ZV_VcGroupIndex(ZV_handle group)
{
    if (zvi::handle_class(group) != ZVI_HANDLE_MISC || zvi::handle_subtype(group) != kVcgSubtype)
        return 0xFFFEu;
    // Gives the key, not the bare index: handle 0x8C440002 becomes 0x8002. Only class and subtype
    // are tested, so the group need not exist, and a handle of another kind gives 0xFFFE.
    return static_cast<ZV_U16>((group - ZVI_VC_GROUP_KEY_BASE) & 0xFFFFu);
}

} // extern "C"
