/*
 * The scheduler records and ZV_SysSchedulerCreate: the wheel list becomes
 * wheel groups (see zvi_sched.h for the states and invariants).
 *
 * Grouping, for the system scheduler:
 *  - wheels of one type and one maximum rate share a group record, in order
 *    of first appearance; a record of three wheels is split into two and one
 *    (a TGU serves 1, 2 or 4 wheels), the one appended after the others;
 *  - packet groups (types 1 and 3) come first when the list holds more
 *    packet than ATM wheels, else ATM groups (a tie puts ATM first);
 *  - wheel indices are handed out in group order; each group takes its
 *    wheels from the list, in list order, among the unused wheels of its own
 *    type with its maximum rate.
 * The multi-queue wheels are grouped the same way into the MQ record.
 *
 * A create builds the new groups aside and installs them only when every
 * check and allocation succeeded, so a failed create leaves the earlier
 * groups in place; a successful one frees them.
 */
#define ZVI_SOURCE "../sources/core/scheduler/zvi_scheduler"
#include "core/zvi_status.h"

#include <stdlib.h>
#include <string.h>

#include <array>

#include "core/features/zvi_dps.h"
#include "core/scheduler/zvi_sched.h"
#include "core/system/zvi_module_records.h"
#include "core/system/zvi_sys_init.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"

namespace {

constexpr ZV_U32 kMaxEntries = 8;   /* four system and four MQ wheels */
constexpr ZV_U32 kFeatureAtm = 9;
constexpr ZV_U32 kFeaturePacket = 10;
constexpr ZV_U32 kFeatureMq = 143;

void free_groups(ZVI_cw_group *g)
{
    while (g) {
        ZVI_cw_group *next = g->next;
        if (g->ces_block)
            free(g->ces_block->device.fmu); /* the FMU record of its shaping FIFO */
        free(g->ces_block);
        free(g);
        g = next;
    }
}

/* A zeroed host record, or NULL. */
template <typename T> T *zeroed() { return static_cast<T *>(calloc(1, sizeof(T))); }

/* A group record of the grouping pass. */
struct Pending {
    ZV_U8 type;
    ZV_U32 max_rate;
    ZV_U8 count;
};

/* The group records of the wheels of `list` (count entries), in order of
   first appearance, three-wheel records split into two and one. */
struct Grouping {
    std::array<Pending, kMaxEntries + kMaxEntries> rec{};
    ZV_U32 n = 0;

    void add(const ZV_calendar_wheel &w)
    {
        for (ZV_U32 i = 0; i < n; i++)
            if (rec[i].type == w.type && rec[i].max_rate == w.max_rate) {
                rec[i].count++;
                return;
            }
        rec[n++] = Pending{w.type, w.max_rate, 1};
    }
    void split_threes()
    {
        const ZV_U32 before = n;
        for (ZV_U32 i = 0; i < before; i++)
            if (rec[i].count == 3) {
                rec[i].count = 2;
                rec[n++] = Pending{rec[i].type, rec[i].max_rate, 1};
            }
    }
};

ZV_U8 kind_of_type(ZV_U8 type)
{
    switch (type) {
    case ZV_CW_TYPE_ATM: return ZVI_CW_KIND_ATM;
    case ZV_CW_TYPE_PACKET:
    case ZV_CW_TYPE_PKT_CES: return ZVI_CW_KIND_PACKET;
    case ZV_CW_TYPE_MQ: return ZVI_CW_KIND_MQ;
    }
    return ZVI_CW_KIND_NONE;
}

/* Builds the groups of `kind` from the group records into the chain ending
   at *tail; wheel indices continue at *placed; `used` marks taken entries.
   @return ZV_ERR_SCHED_REG_ALLOC_FAILED (what was built stays on the chain) */
ZV_status build(const Grouping &g, ZV_U8 kind, const ZV_calendar_wheel *list, ZV_U32 entries, bool *used,
                ZV_U32 *placed, ZV_U8 *kinds, ZVI_cw_group ***tail)
{
    for (ZV_U32 r = 0; r < g.n; r++) {
        const Pending &p = g.rec[r];
        if (kind_of_type(p.type) != kind)
            continue;
        auto *group = zeroed<ZVI_cw_group>();
        if (!group)
            return ZVI_ERROR(ZV_ERR_SCHED_REG_ALLOC_FAILED);
        **tail = group;
        *tail = &group->next;
        group->count = p.count;
        group->kind = kind;
        group->first = (ZV_U8)*placed;
        for (ZV_U32 i = *placed; i < *placed + p.count; i++) {
            kinds[i] = kind;
            group->wheel[i] = 1;
            group->max_rate[i] = p.max_rate;
        }
        /* Its wheels: the unused entries of its own type and maximum rate. */
        ZV_U32 i = *placed;
        for (ZV_U32 e = 0; e < entries && i < *placed + p.count; e++) {
            if (used[e] || list[e].type != p.type || list[e].max_rate != p.max_rate)
                continue;
            used[e] = true;
            group->min_rate[i] = list[e].min_rate;
            group->id[i] = list[e].identifier;
            i++;
        }
        *placed += p.count;
        if (p.type == ZV_CW_TYPE_PKT_CES) {
            group->ces = 1;
            group->ces_block = zeroed<ZVI_ces_block>();
            if (!group->ces_block)
                return ZVI_ERROR(ZV_ERR_SCHED_REG_ALLOC_FAILED);
        }
    }
    return ZV_OK;
}

/* Entries before the end marker, at most kMaxEntries + 1 looked at. */
ZV_U32 entries_of(const ZV_calendar_wheel *list)
{
    ZV_U32 n = 0;
    while (n <= kMaxEntries && list[n].type != ZV_CW_TYPE_END)
        n++;
    return n;
}

bool ids_unique(const ZV_calendar_wheel *list, ZV_U32 n)
{
    bool seen[256] = {};
    for (ZV_U32 i = 0; i < n; i++) {
        if (seen[list[i].identifier])
            return false;
        seen[list[i].identifier] = true;
    }
    return true;
}

bool rates_set(const ZV_calendar_wheel *list, ZV_U32 n)
{
    for (ZV_U32 i = 0; i < n; i++)
        if (list[i].min_rate == 0 || list[i].max_rate == 0)
            return false;
    return true;
}

/* Installs the record at system init; the groups of an earlier record go. */
ZV_status initialize(ZV_U32 chip, ZV_U32 entry)
{
    ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(chip, entry);
    if (const ZVI_scheduler *old = zvi::entry_record<zvi::slot::Scheduler>(e))
        free_groups(old->groups);
    auto *s = static_cast<ZVI_scheduler *>(ZVI_SysRecordInstall(chip, entry, sizeof(ZVI_scheduler)));
    if (!s)
        return ZVI_ERROR(ZV_ERR_SCHED_REG_ALLOC_FAILED);
    s->asu_shared[0] = s->asu_shared[1] = 0xFFFF;
    if (entry == ZVI_RES_MQ_SCHEDULER)
        s->cdvt_mode = 1;
    return ZV_OK;
}

/* The wheel-present flags a list gives, and the firmware features they need. */
ZV_status check_features(ZV_U32 chip, bool atm, bool pkt)
{
    if (atm && !ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeatureAtm))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    if (pkt && !ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeaturePacket))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    return ZV_OK;
}

/* The MQ groups of `list` (only MQ wheels, ended by the end marker) into `s`.
   Nothing changes on failure. */
ZV_status mq_create(ZV_U32 chip, ZVI_scheduler *s, const ZV_calendar_wheel *list)
{
    const ZV_U32 n = entries_of(list);
    if (n == 0) {
        free_groups(s->groups);
        s->groups = nullptr;
        s->mq_wheels = 0;
        memset(s->kind, 0, sizeof s->kind);
        return ZV_OK;
    }
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeatureMq))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    if (n > ZVI_CW_WHEELS || !ids_unique(list, n) || !rates_set(list, n))
        return ZVI_ERROR(ZV_ERR_CONFIG);
    for (ZV_U32 i = 0; i < n; i++)
        if (list[i].type != ZV_CW_TYPE_MQ)
            return ZVI_ERROR(ZV_ERR_CONFIG);
    Grouping g;
    for (ZV_U32 i = 0; i < n; i++)
        g.add(list[i]);
    g.split_threes();
    bool used[kMaxEntries] = {};
    ZV_U32 placed = 0;
    ZV_U8 kinds[ZVI_CW_WHEELS] = {};
    ZVI_cw_group *groups = nullptr, **tail = &groups;
    if (ZV_status st = build(g, ZVI_CW_KIND_MQ, list, n, used, &placed, kinds, &tail); ZV_ERROR_P(st)) {
        free_groups(groups);
        return st;
    }
    free_groups(s->groups);
    s->groups = groups;
    s->mq_wheels = 1;
    memcpy(s->kind, kinds, sizeof kinds);
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZVI_SchedulerInitialize(ZV_U32 chip) { return initialize(chip, ZVI_RES_SCHEDULER); }
ZV_status ZVI_MqSchedulerInitialize(ZV_U32 chip) { return initialize(chip, ZVI_RES_MQ_SCHEDULER); }

void ZVI_SchedulerRelease(ZV_U32 chip)
{
    for (ZVI_scheduler *s : {zvi::find<zvi::slot::Scheduler>(chip), zvi::find<zvi::slot::MqScheduler>(chip)})
        if (s) {
            free_groups(s->groups);
            s->groups = nullptr;
        }
}

void ZVI_SchedulerSetup(ZVI_scheduler *s)
{
    if (!s)
        return;
    s->atm_wheels = s->pkt_wheels = 0;
    s->max_sdu = 0;
    memset(s->kind, 0, sizeof s->kind);
    s->groups = nullptr;
}

ZV_status ZV_SysSchedulerCreate(ZV_U32 chip, const ZV_calendar_wheel *wheels)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::BeforeSysCommit, chip);
    if (!call)
        return call.status();
    ZVI_scheduler *s = call.chip().find<zvi::slot::Scheduler>();
    ZVI_scheduler *mq = call.chip().find<zvi::slot::MqScheduler>();
    if (!s || !mq)
        return ZVI_ERROR(ZV_ERR_SCHED_NOT_INITIALIZED);
    if (!wheels)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_U32 n = entries_of(wheels);
    if (n == 0 || n > kMaxEntries)
        return ZVI_ERROR(ZV_ERR_CONFIG);

    ZV_calendar_wheel mq_list[kMaxEntries + 1];
    ZV_U32 mq_count = 0, others = 0, atm = 0, pkt = 0;
    for (ZV_U32 i = 0; i < n; i++) {
        const ZV_calendar_wheel &w = wheels[i];
        if (w.type == ZV_CW_TYPE_MQ) {
            mq_list[mq_count++] = w;
            continue;
        }
        others++;
        atm += w.type == ZV_CW_TYPE_ATM;
        pkt += w.type == ZV_CW_TYPE_PACKET || w.type == ZV_CW_TYPE_PKT_CES;
    }
    mq_list[mq_count] = ZV_calendar_wheel{ZV_CW_TYPE_END, 0, 0, 0};
    if (others < 1 || others > ZVI_CW_WHEELS || mq_count > ZVI_CW_WHEELS || !ids_unique(wheels, n) ||
        !rates_set(wheels, n))
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (ZV_status st = check_features(chip, atm > 0, pkt > 0); ZV_ERROR_P(st))
        return st;

    Grouping g;
    for (ZV_U32 i = 0; i < n; i++)
        if (wheels[i].type != ZV_CW_TYPE_MQ)
            g.add(wheels[i]);
    g.split_threes();

    const ZV_U8 order[2] = {pkt > atm ? (ZV_U8)ZVI_CW_KIND_PACKET : (ZV_U8)ZVI_CW_KIND_ATM,
                            pkt > atm ? (ZV_U8)ZVI_CW_KIND_ATM : (ZV_U8)ZVI_CW_KIND_PACKET};
    bool used[kMaxEntries] = {};
    ZV_U32 placed = 0;
    ZV_U8 kinds[ZVI_CW_WHEELS] = {};
    ZVI_cw_group *groups = nullptr, **tail = &groups;
    for (ZV_U8 kind : order)
        if (ZV_status st = build(g, kind, wheels, n, used, &placed, kinds, &tail); ZV_ERROR_P(st)) {
            free_groups(groups);
            return st;
        }

    /* The MQ part last: its failure leaves both records as they were. */
    if (ZV_status st = mq_create(chip, mq, mq_list); ZV_ERROR_P(st)) {
        free_groups(groups);
        return st;
    }
    free_groups(s->groups);
    s->groups = groups;
    s->atm_wheels = atm > 0;
    s->pkt_wheels = pkt > 0;
    memcpy(s->kind, kinds, sizeof kinds);
    return ZV_OK;
}

ZV_status ZVI_MqSchedulerCreate(ZV_U32 chip, const ZV_calendar_wheel *list)
{
    if (!ZVI_RegistryGlobalLockAfterDriverInitBeforeSysCommit())
        return ZVI_ERROR(ZV_ERR_INCORRECT_REGISTRY_STATE);
    if (ZV_ERROR_P(zvi::chip_check(ZVI_SITE, chip)))
        return ZV_STATUS_OF(ZV_ERR_ZELVANE);
    ZVI_scheduler *mq = zvi::find<zvi::slot::MqScheduler>(chip);
    if (!mq || !list)
        return ZVI_ERROR(!mq ? ZV_ERR_SCHED_NOT_INITIALIZED : ZV_ERR_CONFIG);
    return mq_create(chip, mq, list);
}

ZV_status ZVI_FindPSUSchedCW(ZV_U32 chip, ZV_U8 identifier, ZVI_cw_group **group, ZV_U32 *index)
{
    const ZVI_scheduler *s = zvi::find<zvi::slot::Scheduler>(chip);
    if (!s || !s->pkt_wheels)
        return ZVI_ERROR(ZV_ERR_SCHED_NOT_INITIALIZED);
    for (ZVI_cw_group *g = s->groups; g; g = g->next)
        for (ZV_U32 i = 0; i < ZVI_CW_WHEELS; i++)
            if (g->wheel[i] == 1 && g->id[i] == identifier) {
                *group = g;
                *index = i;
                return ZV_OK;
            }
    return ZVI_ERROR(ZV_ERR_CW_NOT_FOUND);
}

} // extern "C"

namespace {

const ZVI_cw_group *group_of(const ZVI_scheduler *s, ZV_U32 index, ZV_U32 kind)
{
    if (!s || index >= ZVI_CW_WHEELS)
        return nullptr;
    for (const ZVI_cw_group *g = s->groups; g; g = g->next)
        if (g->kind == kind && g->wheel[index] == 1)
            return g;
    return nullptr;
}

} // namespace

extern "C" {

ZV_status ZVI_FindMinMaxRate(const ZVI_scheduler *s, ZV_U32 index, ZV_U32 kind, ZV_U32 *minimum, ZV_U32 *maximum)
{
    const ZVI_cw_group *g = group_of(s, index, kind);
    if (!g)
        return ZVI_ERROR(ZV_ERR_CW_NOT_FOUND);
    *minimum = g->min_rate[index];
    *maximum = g->max_rate[index];
    return ZV_OK;
}

ZV_status ZVI_FindSchedRate(const ZVI_scheduler *s, ZV_U32 index, ZV_U32 kind, ZV_U32 *slot_rate, ZV_U64 *fine_rate,
                            ZV_U32 *slots)
{
    const ZVI_cw_group *g = group_of(s, index, kind);
    if (!g)
        return ZVI_ERROR(ZV_ERR_CW_NOT_FOUND);
    *slot_rate = g->slot_rate;
    *fine_rate = g->fine_rate;
    *slots = g->slots[index];
    return ZV_OK;
}

ZV_status ZVI_SchedRoundingSet(void *record)
{
    const auto *r = static_cast<const ZV_cmd_sched_rounding *>(record);
    ZVI_registry *registry = ZVI_RegistryGlobalLockGet();
    if (!r || r->mode >= 2 || !registry)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    registry->rate_rounding = (ZV_U8)r->mode;
    return ZV_OK;
}

ZV_status ZVI_FeatureInitAsuCdvtMode(ZV_U32 zvid, ZV_U32, void *record)
{
    const auto *r = static_cast<const ZV_feature_asu_cdvt *>(record);
    const ZV_U32 chip = zvi::handle_chip(zvid);
    if (chip >= ZVI_RegistryGlobalLockNZelvanes())
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    if (!r || r->mode >= 2)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZVI_scheduler *s = zvi::find<zvi::slot::Scheduler>(chip);
    if (!s)
        return ZVI_ERROR(ZV_ERR_SCHED_NOT_INITIALIZED);
    s->cdvt_mode = r->mode;
    return ZV_OK;
}

ZV_status ZV_SysSlowProManageStatistics(ZV_U32 chip, void *statistics)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, chip);
    if (!call)
        return call.status();
    const ZVI_slow_protocol_ops *ops = call.chip().find<zvi::slot::SlowProManage>();
    if (ops && ops->statistics)
        return ops->statistics(chip, statistics);
    return ZV_OK;
}

} // extern "C"
