/*
 * TDM ports: allocation, creation, modification, commit and the map layout
 * (see zvi_tdi.h).
 */
#define ZVI_SOURCE "../sources/layer_1/tdi/zvi_tdi"
#include "core/zvi_status.h"

#include <cstdlib>
#include <cstring>

#include "core/system/zvi_modules.h"
#include "core/zvi_capability.h"
#include "core/zvi_handle.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "layer_1/tdi/zvi_tdi.h"

namespace {

// A group is cut into entries of at most this many slots: a group of 20 slots becomes pieces of 8,
// 8 and 4, stored as counts 7, 7 and 3.
constexpr ZV_U32 kTdiPiece = 8;     /* slots per map entry of a TDI */
// 256 is the largest piece whose count minus one, 255, still fits the 8-bit count of a map entry.
constexpr ZV_U32 kRtdiPiece = 256;  /* of a restricted TDI */
// One place more than the 64 groups named by the error code, which leaves room for the terminating
// group with repeat 0.
constexpr ZV_U32 kTdiGroupsRead = 65;   /* groups read */
constexpr ZV_U32 kRtdiGroupsRead = 5;
constexpr ZV_U32 kTdiAtmLimits = 12;
constexpr ZV_U32 kTdiPktLimits = 5;
constexpr ZV_U32 kTdiTransLimits = 8;

ZV_U32 tdi_line(ZV_U32 port) { return port - ZVI_PORT_TDI_FIRST; }

// Takes the entry's object on trust, without looking at its kind; tdi_own_record adds that check
// where a record is about to be freed.
ZVI_tdi_port_record *tdi_record_of(ZVI_registry_resource_entry *e)
{
    return e ? static_cast<ZVI_tdi_port_record *>(e->object) : nullptr;
}

/* A record this module made (and frees at release). */
ZVI_tdi_port_record *tdi_own_record(ZVI_registry_resource_entry *e)
{
    // word0 holds the low 32 bits of the record's own address, stamped by ZVI_PortAllocTdi. An
    // object placed in the entry by other code fails this comparison or the kind test and is left
    // alone.
    ZVI_tdi_port_record *r = tdi_record_of(e);
    return r && e->word0 == static_cast<ZV_U32>(reinterpret_cast<uintptr_t>(r)) && r->kind == ZVI_TDI_PORT_KIND
               ? r
               : nullptr;
}

/* Element-wise maximum of the configured limits into the port's limit entry. */
void tdi_raise_limits(ZV_U16 *entry, const ZV_port_tdm &c)
{
    // Limits only grow: with 4 in the entry, a configured 2 changes nothing and a configured 6
    // raises it to 6. Allocating a port twice therefore keeps the larger value of each limit.
    const auto up = [](ZV_U16 &to, ZV_U16 v) {
        if (v > to)
            to = v;
    };
    for (ZV_U32 i = 0; i < kTdiAtmLimits; i++)
        up(entry[ZVI_LIMIT_ATM_TX + i], c.atm_limits.limit[i]);
    // The order here must match the limit words that follow ZVI_LIMIT_PKT_TX, because the loop
    // below pairs them by index.
    const ZV_U16 pkt[kTdiPktLimits] = {c.pkt_limits.max_tx_channels, c.pkt_limits.max_rx_channels,
                                    c.pkt_limits.pq_block_size, c.pkt_limits.num_pq_blocks, c.pkt_limits.max_phys};
    for (ZV_U32 i = 0; i < kTdiPktLimits; i++)
        up(entry[ZVI_LIMIT_PKT_TX + i], pkt[i]);
    // The first four words take the transmit limits and the next four the receive limits, so i = 5
    // reads rx[1].
    for (ZV_U32 i = 0; i < kTdiTransLimits; i++)
        up(entry[ZVI_LIMIT_TRANS_TX + i], i < 4 ? c.trans_limits.tx[i] : c.trans_limits.rx[i - 4]);
}

// These bounds repeat the limits in the step table of ZVI_PortModifyTdi and have to change
// together with them. intm is not tested, since its users mask it to one bit.
bool tdi_modes_valid(const ZV_port_tdm &c)
{
    return c.diagm < 4 && c.ttm < 2 && c.pincnf < 2 && c.fse < 2 && c.fsd < 4;
}

/* The line's abilities: a TDI needs one of capabilities 53, 54, 56; a
   restricted TDI one of 53, 56. */
ZV_status tdi_line_available(const zvi::Site &site, ZV_U32 chip, ZV_U32 n, bool restricted)
{
    // The answers are ORed together, so one nonzero capability is enough; a failed read ends the
    // check at once with its own error.
    ZV_U32 any = 0;
    for (ZV_U32 id : {ZVI_CAP_TDI_6_PIN, ZVI_CAP_TDI_8_PIN, ZVI_CAP_TDI_CT_ONLY}) {
        if (restricted && id == ZVI_CAP_TDI_8_PIN)
            continue;
        ZV_U32 v = 0;
        if (ZV_status s = ZVI_CapabilityReadIndexed(chip, id, n, &v); s != ZV_OK)
            return s;
        any |= v;
    }
    return any ? ZV_status{ZV_OK} : zvi::raise(site, ZV_ERR_CONFIG);
}

ZV_status tdi_bkgnd(ZV_U32 chip)
{
    return zvi::module_call<&ZVI_service_ops::iw_bkgnd_task_enable>(ZV_status{ZV_OK}, chip);
}

/* The layouts' common walk over the groups. */
ZV_status tdi_layout(const zvi::Site &site, ZVI_tdi_port_record &p, const ZV_tdm_slotgroup *groups, ZV_U32 piece_max,
                 ZV_U32 entries_max, ZV_U32 groups_max, bool clear_flags, ZV_U32 too_many)
{
    // i is the next free map entry and total the slots laid so far; both run on across groups.
    // With pieces of 8, a group of size 10 repeated twice gives counts 7, 1, 7, 1 and a total of
    // 20.
    ZV_U32 i = 0, total = 0;
    for (ZV_U32 g = 0; g < groups_max; g++) {
        const ZV_tdm_slotgroup &group = groups[g];
        // A repeat of 0 marks the end of the array. The caller must supply such a group, or
        // groups_max readable elements, because no length is passed.
        if (group.repeat == 0) {
            if (i == 0)
                continue; /* a leading end group is skipped */
            // The end mark goes on the last entry written; i is at least 1 here, so the index
            // cannot wrap.
            p.tmr[i - 1].flags |= ZVI_TMR_LAST;
            // The totals are stored only on this successful way out. A refused layout leaves them
            // as they were, though entries already written stay changed.
            p.total_slots = total;
            p.priority_set = 0;
            return ZV_OK;
        }
        for (ZV_U32 r = 0; r < group.repeat; r++) {
            // Pieces are not merged across repeats, and a group of size 0 with a nonzero repeat
            // adds no entry.
            for (ZV_U32 left = group.size; left > 0;) {
                const ZV_U32 piece = left < piece_max ? left : piece_max;
                // Tested before the write, so a map that is too long stops with the caller's error
                // code and never runs past entries_max.
                if (i >= entries_max)
                    return zvi::raise(site, too_many);
                ZVI_tmr_entry &e = p.tmr[i];
                e.protocol = ZVI_TDI_PROTO_FREE;
                e.count = static_cast<ZV_U8>(piece - 1);
                if (clear_flags)
                    e.flags = 0;
                total += piece;
                i++;
                left -= piece;
            }
        }
    }
    /* No terminating group among those read: the map would have no end. */
    return zvi::raise(site, ZV_ERR_CONFIG);
}

ZVI_tdi_port_record *tdi_new_record()
{
    // The zeroing matters because allocation fills only a few fields and the rest must start at 0.
    // ZVI_TdiPortsRelease gives the memory back with std::free.
    auto *r = static_cast<ZVI_tdi_port_record *>(ZVI_dirty_malloc(sizeof(ZVI_tdi_port_record)));
    if (r)
        std::memset(static_cast<void *>(r), 0, sizeof *r);
    return r;
}

// Common path of both creates: make sure a record exists, copy the configuration into it, lay out
// the slot map, install the operations, and only then mark the port created. The steps stop at the
// first error.
ZV_handle tdi_create(const zvi::Site &site, ZV_U32 chip, ZV_U32 port, const ZV_port_tdm *config,
                 ZVI_registry_resource_entry *entry, bool restricted)
{
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    // A port allocated earlier keeps its record and its raised limits, so only the mode fields
    // need checking. Otherwise ZVI_PortAllocTdi does that check along with the capability tests.
    if (entry->state != 1 || !tdi_record_of(entry)) {
        const ZV_handle h = ZVI_PortAllocTdi(chip, port, config, entry);
        if (ZV_ERROR_P(h))
            return h;
    } else if (!tdi_modes_valid(*config)) {
        return zvi::raise(site, ZV_ERR_CONFIG);
    }
    ZVI_tdi_port_record &p = *tdi_record_of(entry);
    const ZV_U32 n = tdi_line(port);
    p.master_key = ZVI_HwTdiMasterKeySet(n);
    p.iw_bkgnd = config->iw_bkgnd;
    p.ttm_copy = config->ttm;
    p.status_intm = config->intm & 1u;
    p.diagm = config->diagm;
    p.ttm = config->ttm;
    p.pincnf = config->pincnf;
    p.fse = config->fse;
    p.fsd = config->fsd;
    p.status_base = ZVI_TDI_STATUS_BASE;
    p.status_bz = 0;
    if (restricted) {
        p.decouple = p.atm_mode1 = p.atm_mode2 = p.trans_only = 0;
        std::memset(p.trans_field, 0, sizeof p.trans_field);
    }
    if (!config->slotgroups)
        return zvi::raise(site, ZV_ERR_CONFIG);
    const ZV_status s = restricted ? ZVI_PortModifyRtdiSlots(&p, config->slotgroups)
                                   : ZVI_PortModifyTdiSlots(&p, config->slotgroups);
    if (ZV_ERROR_P(s))
        return s;
    // On a port allocated just above, the same service has already been called once, so a single
    // create can reach it twice.
    if (ZVI_RegistryGlobalLockAfterDriverInitBeforeSysCommit() && p.iw_bkgnd == 1)
        if (ZV_status b = tdi_bkgnd(chip); ZV_ERROR_P(b))
            return b;
    if (ZV_status f = ZVI_TdiFunctionTableSet(&p); ZV_ERROR_P(f))
        return f;
    p.created = 1;
    return zvi::handle_make(ZVI_HANDLE_PORT, ZVI_PORT_SUBTYPE_TDM, chip, port);
}

} // namespace

extern "C" {

// Makes or reuses the port's record and reserves its limits without laying out slots. The handle
// returned is of the PORT_ALLOC class; a create returns one of the PORT class.
ZV_handle ZVI_PortAllocTdi(ZV_U32 chip, ZV_U32 port, const ZV_port_tdm *config, ZVI_registry_resource_entry *entry)
{
    const zvi::Site site = ZVI_SITE;
    if (!ZVI_RegistryGlobalLockGet())
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (!config || !tdi_modes_valid(*config))
        return zvi::raise(site, ZV_ERR_CONFIG);
    const ZV_U32 n = tdi_line(port);
    // Asked before anything is allocated, so a line without the needed capability leaves the entry
    // untouched.
    if (ZV_status s = tdi_line_available(site, chip, n, ZVI_IsRtdi(n) != 0); ZV_ERROR_P(s))
        return s;
    // A second allocation of the same port updates the existing record in place.
    ZVI_tdi_port_record *p = entry->state == 1 ? tdi_record_of(entry) : nullptr;
    if (!p) {
        p = tdi_new_record();
        if (!p)
            return zvi::raise(site, ZV_ERR_ZDRV);
        p->kind = ZVI_TDI_PORT_KIND;
        entry->object = p;
        // This stamp is what tdi_own_record compares at release; without it the record would never
        // be freed.
        entry->word0 = static_cast<ZV_U32>(reinterpret_cast<uintptr_t>(p));
    }
    // A chip without a limit table skips this step and is not refused.
    if (ZVI_port_limit *limits = zvi::find<zvi::slot::PortLimit>(chip))
        tdi_raise_limits(limits[port].word, *config);
    p->iw_bkgnd = config->iw_bkgnd;
    ZV_U32 cap45 = 0;
    if (ZV_status s = ZVI_CapabilityRead(chip, ZVI_CAP_HDLC_FLAG_SHARED, &cap45); s != ZV_OK)
        return s;
    p->cap45 = cap45;
    // With the capability present one flag is enough; when it reads 0 the minimum is 2.
    p->min_flags = cap45 != 0 ? 1 : 2;
    if (p->iw_bkgnd == 1)
        if (ZV_status s = tdi_bkgnd(chip); ZV_ERROR_P(s))
            return s;
    entry->state = 1;
    return zvi::handle_make(ZVI_HANDLE_PORT_ALLOC, ZVI_PORT_SUBTYPE_TDM, chip, port);
}

ZV_handle ZVI_PortCreateTdi(ZV_U32 chip, ZV_U32 port, const ZV_port_tdm *config, ZVI_registry_resource_entry *entry)
{
    return tdi_create(ZVI_SITE, chip, port, config, entry, false);
}

ZV_handle ZVI_PortCreateRtdi(ZV_U32 chip, ZV_U32 port, const ZV_port_tdm *config, ZVI_registry_resource_entry *entry)
{
    return tdi_create(ZVI_SITE, chip, port, config, entry, true);
}

ZV_status ZVI_PortModifyTdi(ZV_U32 chip, ZV_U32 port, ZVI_registry_resource_entry *entry, ZV_U32 mask, void *config)
{
    const zvi::Site site = ZVI_SITE;
    ZVI_tdi_port_record *p = tdi_record_of(entry);
    if (!p || entry->state != 1)
        return zvi::raise(site, ZV_ERR_PORT);
    const auto *c = static_cast<const ZV_port_tdm *>(config);
    if (!c)
        return zvi::raise(site, ZV_ERR_CONFIG);
    /* Each bit is applied after its own check; what came before a failing
       check stays in the record, and the register is not written. */
    const struct {
        ZV_U32 bit;
        ZV_U8 value;
        ZV_U8 limit; /* 0: no check */
        ZV_U8 *field;
    } steps[] = {
        {ZV_TDM_PORT_MODIFY_DIAGM, c->diagm, 4, &p->diagm},
        {ZV_TDM_PORT_MODIFY_TTM, c->ttm, 2, &p->ttm},
        {ZV_TDM_PORT_MODIFY_PINCNF, c->pincnf, 2, &p->pincnf},
        {ZV_TDM_PORT_MODIFY_FSE, c->fse, 2, &p->fse},
        {ZV_TDM_PORT_MODIFY_FSD, c->fsd, 4, &p->fsd},
        {ZV_TDM_PORT_MODIFY_INTM, static_cast<ZV_U8>(c->intm & 1u), 0, &p->status_intm},
    };
    // The steps run in table order. With DIAGM and TTM both in the mask and ttm equal to 2, diagm
    // is stored first and then the call fails.
    for (const auto &s : steps) {
        if (!(mask & s.bit))
            continue;
        if (s.limit != 0 && s.value >= s.limit)
            return zvi::raise(site, ZV_ERR_CONFIG);
        *s.field = s.value;
    }
    if (mask & ZV_TDM_PORT_MODIFY_IW_BKGND)
        return zvi::raise(site, ZV_ERR_UNIMPLEMENTED);
    const ZV_U32 n = tdi_line(port);
    // Written even when the mask asks only for new slots, and from the whole record, so fields not
    // in the mask go out with their stored values.
    if (ZV_status s = ZVI_HwTdiWriteTcr(chip, n, p); ZV_ERROR_P(s))
        return s;
    if (mask & ZV_TDM_PORT_MODIFY_SLOTS) {
        if (!c->slotgroups)
            return zvi::raise(site, ZV_ERR_CONFIG);
        return ZVI_IsRtdi(n) ? ZVI_PortModifyRtdiSlots(p, c->slotgroups) : ZVI_PortModifyTdiSlots(p, c->slotgroups);
    }
    return ZV_OK;
}

// Writes one register per allocated port from its record. The first failure ends the walk, leaving
// the higher ports unwritten.
ZV_status ZVI_PortCommitTdi(ZV_U32 chip)
{
    for (ZV_U32 port = ZVI_PORT_TDI_FIRST; port <= ZVI_PORT_TDI_LAST; port++) {
        ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(chip, port);
        ZVI_tdi_port_record *p = e && (e->state & 1u) ? tdi_record_of(e) : nullptr;
        if (p)
            if (ZV_status s = ZVI_HwTdiWriteSicr(chip, tdi_line(port), p); ZV_ERROR_P(s))
                return s;
    }
    return ZV_OK;
}

ZV_status ZVI_PortModifyTdiSlots(ZVI_tdi_port_record *port, const ZV_tdm_slotgroup *groups)
{
    return tdi_layout(ZVI_SITE, *port, groups, kTdiPiece, ZVI_TMR_ENTRIES, kTdiGroupsRead, true, ZV_ERR_MORE_THAN_64_GROUPS);
}

ZV_status ZVI_PortModifyRtdiSlots(ZVI_tdi_port_record *port, const ZV_tdm_slotgroup *groups)
{
    return tdi_layout(ZVI_SITE, *port, groups, kRtdiPiece, ZVI_RTDI_TMR_ENTRIES, kRtdiGroupsRead, false,
                  ZV_ERR_MORE_THAN_4_GROUPS);
}

ZV_status ZVI_TdiFunctionTableSet(ZVI_tdi_port_record *port)
{
    // Clearing the table first leaves every operation but modify null. head.ops points into the
    // record itself, so a record must not be moved or copied once this has run.
    port->port_ops = ZVI_port_ops{};
    port->port_ops.modify = ZVI_PortModifyTdi;
    port->head.ops = &port->port_ops;
    return ZV_OK;
}

// Answers 1 when the port has a record and 0 otherwise, in which case p is not written.
ZV_U32 ZVI_TdiPortParams(ZV_U32 chip, ZV_U32 port, ZVI_port_params *p)
{
    ZVI_tdi_port_record *r = ZVI_TdiPortRecord(chip, port);
    if (r == nullptr)
        return 0;
    p->head = &r->head;
    p->large_rx_limit = r->flag == 1;
    return 1;
}

void ZVI_TdiPortsRelease(ZV_U32 chip)
{
    for (ZV_U32 port = ZVI_PORT_TDI_FIRST; port <= ZVI_PORT_TDI_LAST; port++) {
        ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(chip, port);
        ZVI_tdi_port_record *r = tdi_own_record(e);
        if (!r)
            continue;
        std::free(r);
        // With object, stamp and state cleared, a later allocation of this port starts from a
        // fresh record.
        e->object = nullptr;
        e->word0 = 0;
        e->state = 0;
    }
}

} // extern "C"
