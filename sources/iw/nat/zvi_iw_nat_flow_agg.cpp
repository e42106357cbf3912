/*
 * NAT flow aggregations (type 8) and the monitor queues of host-queue
 * aggregations (see zvi_iw_nat.h).
 *
 * FIWT fields of a NAT aggregation: word 8 flags (bit 4 TCP, 5 static
 * binding, 7 address-and-port binding, 8-10 from the record, 11 private to
 * public); half-word 16 the translated port (0 for an address binding);
 * word 20 | aux_byte << 16; word 52 from the record; word 56 the translated
 * address; word 60 the chip address of the session's status word.
 *
 * Monitor queue: count 32-byte entries on virtual bus 23; word 0 bit 0
 * valid (set by the firmware, cleared by the host), bits 1-31 the next
 * entry's chip address (0 in the last); words 1-5 the record.
 */
#define ZVI_SOURCE "../sources/iw/nat/zvi_iw_nat_flow_agg"
#include "core/zvi_status.h"

#include <algorithm>
#include <vector>

#include "core/memory/zvi_memory.h"
#include "core/zvi_handle.h"
#include "core/zvi_names.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "iw/core/zvi_iw_names.h"
#include "iw/core/zvi_registry_iw.h"
#include "iw/nat/zvi_iw_nat.h"
#include "zvl_access.h"

namespace {

constexpr ZV_U32 kFlags = 8 / 4, kPortWord = 16 / 4, kAuxWord = 20 / 4;
constexpr ZV_U32 kWord48 = 48 / 4, kWord52 = 52 / 4, kAddress = 56 / 4, kStatus = 60 / 4;
constexpr ZV_U32 kFlagTcp = 0x10, kFlagStatic = 0x20, kFlagPorts = 0x80, kFlagWord = 0x100, kFlagAlgB = 0x200,
                 kFlagAlgA = 0x400, kFlagOutbound = 0x800;
constexpr ZV_U8 kAggTcp = 6, kAggUdp = 17;
constexpr ZV_U32 kValid = 0x1;
constexpr ZV_U32 kMaxEntries = 0x1000000u;

/* A monitor queue: where it lies and where the reader is. */
struct MonitorQueue {
    ZVI_registry_chip *chip_block;
    ZV_U32 chip;
    ZV_handle aggregation;
    uintptr_t host;  /* first entry */
    ZV_U32 entries;
    ZV_U32 read;     /* index of the read position */
};

/* Queue references kept in the aggregations' entries are positions here
   plus one. */
std::vector<MonitorQueue> &queues()
{
    static std::vector<MonitorQueue> q;
    return q;
}

ZV_status nat_common(const void *config, ZVI_common_fiwt *c)
{
    const auto &r = *static_cast<const ZV_iw_agg_nat *>(config);
    ZVI_CommonFiwtAll(r, c);
    c->iw_port = r.iw_port;
    return ZV_OK;
}

ZV_status nat_create(ZV_U32 chip, ZV_handle *h, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *, ZVI_fiwt_image *,
                     void *config, ZVI_common_fiwt *, ZV_U32 /*binding_command*/, ZV_U32 /*command*/)
{
    const auto &r = *static_cast<const ZV_iw_agg_nat *>(config);
    if (ZV_status s = ZVI_IwNatFlowAggCreate(chip, *h, fiwt, &r); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_IwFiwtBindingCreate(*h, r.txfunc, ZV_IW_FLOW_AGG_NAT, chip);
        ZV_ERROR_P(s))
        return s;
    return ZVI_IwNatSessionSetAgg(&r, *h);
}

constexpr ZVI_flow_agg_type_ops kNat{nat_common, ZVI_FlowAggPoolIndex<ZV_iw_agg_nat>, nat_create, nullptr};

/* The session a NAT aggregation record names, active in its system. */
ZVI_nat_session *agg_session(const ZV_iw_agg_nat &r)
{
    return ZVI_IwNatSessionActive(ZVI_IwNatSystemCreated(r.nat_system), r.session);
}

} // namespace

extern "C" {

const ZVI_flow_agg_type_ops *ZVI_IwNatFlowAggType(ZV_U32 type) { return type == ZV_IW_FLOW_AGG_NAT ? &kNat : nullptr; }

ZV_status ZVI_IwNatFlowAggCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *shadow, const ZV_iw_agg_nat *config)
{
    const ZV_iw_agg_nat &r = *config;
    if (zvi::handle_class(r.session) != ZVI_HANDLE_NAT_SESSION)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (r.alg_mode_a != 0 && r.alg_mode_b != 0)
        return ZVI_ERROR(ZV_ERR_IW_NAT_ILL_ALG_MODE);
    if (r.nat_agg_type != 0)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_ILL_TYPE);
    const ZVI_nat_session *s = agg_session(r);
    if (!s || !s->binding)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZVI_nat_binding &b = *s->binding;
    ZV_U32 &flags = shadow->w[kFlags];
    const bool outbound = r.direction == 0;
    if (outbound)
        flags |= kFlagOutbound;
    flags |= (r.flag_word & 1u) * kFlagWord | (r.alg_mode_b & 1u) * kFlagAlgB | (b.kind == 1 ? kFlagPorts : 0) |
             (s->binding_type & 1u) * kFlagStatic | (r.alg_mode_a & 1u) * kFlagAlgA;
    if (s->protocol == kAggTcp)
        flags |= kFlagTcp;
    else if (s->protocol != kAggUdp)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_NAT_ILL_PROTOCOL);
    const ZV_U16 port = b.kind == 1 ? (outbound ? b.port : s->inside_port) : 0;
    shadow->w[1] = 0;                                           /* half-words 4 and 6 */
    shadow->w[3] &= 0xFFFF0000u;                                /* half-word 14 */
    shadow->w[kPortWord] = (shadow->w[kPortWord] & 0xFFFFu) | ZV_U32{port} << 16;
    shadow->w[kAuxWord] |= ZV_U32{r.aux_byte} << 16;
    shadow->w[kWord48] = 0;
    shadow->w[kWord52] = r.fiwt_word_52;
    shadow->w[kAddress] = outbound ? b.public_ip : s->inside_ip;
    shadow->w[kStatus] = ZVI_get_zelbus_from_host(chip, ZVI_NAT_STATUS_VBUS, s->status_word);

    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    if (!e || !entry)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    /* Word 60 leads into the system's status-word area, at the session's
       word: neither the session nor its system goes while the aggregation
       lives (the next session of the index, or the next system's area,
       would be translated with). A refused create drops both with the
       aggregation's other names. */
    const zvi::names::Object me = zvi::names::of_handle(aggregation);
    if (ZV_status st = zvi::names::take(ZVI_SITE, chip, zvi::names::of_handle(r.nat_system), me); ZV_ERROR_P(st))
        return st;
    if (ZV_status st = zvi::names::take(ZVI_SITE, chip,
                                        zvi::iw::names::nat_status_word(r.nat_system, zvi::handle_index(r.session)), me);
        ZV_ERROR_P(st))
        return st;
    e->state = ZVI_FLOW_AGG_STATE_IN_USE;
    e->binding = -1;
    e->type = ZV_IW_FLOW_AGG_NAT;
    e->service.host_value = r.entry_param_1;
    e->service.host_value_2 = r.entry_param_2;
    e->tag = r.tag;
    e->modify_cb = ZVI_IwNatFlowAggModify;
    e->delete_cb = nullptr;
    ZVI_IwFlowAggregationWrite(entry, shadow, ZVI_FLOW_AGG_SPECIFIC_MAX);
    return ZV_OK;
}

ZV_status ZVI_IwNatFlowAggModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *,
                                 ZVI_fiwt_image *enhanced, void *, ZVI_common_fiwt *common, ZV_U32 binding_command,
                                 ZV_U32 command)
{
    /* the NAT fields follow the session, not the record: only the common
       fields change */
    return ZVI_IwFlowAggCommonModify(chip, aggregation, fiwt, enhanced, common, binding_command, command);
}

ZV_status ZVI_IwNatSessionSetAgg(const ZV_iw_agg_nat *config, ZV_handle aggregation)
{
    if (ZVI_nat_session *s = agg_session(*config)) {
        if (config->direction == 0)
            s->outbound_agg = aggregation;
        else
            s->inbound_agg = aggregation;
    }
    return ZV_OK;
}

/* ---- monitor queues ------------------------------------------------------------------ */

ZV_status ZVI_IwNatMonitorQueueCreate(ZV_U32 chip, ZV_handle aggregation, ZV_U32 count, ZV_U32 *fiwt_words,
                                      ZV_U32 *queue)
{
    if (count == 0 || count > kMaxEntries)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    const uintptr_t host = ZVI_host_malloc(chip, ZVI_NAT_MONITOR_VBUS, count * ZVI_NAT_MONITOR_ENTRY, 4);
    if (!host)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    ZVI_memclr(host, count * ZVI_NAT_MONITOR_ENTRY);
    for (ZV_U32 i = 0; i + 1 < count; i++) {
        const uintptr_t next = host + uintptr_t{i + 1} * ZVI_NAT_MONITOR_ENTRY;
        zvl_be_store32(host + uintptr_t{i} * ZVI_NAT_MONITOR_ENTRY,
                       ZVI_get_zelbus_from_host(chip, ZVI_NAT_MONITOR_VBUS, next));
    }
    auto &q = queues();
    q.push_back(MonitorQueue{ZVI_RegistryChipBlockGet(chip), chip, aggregation, host, count, 0});
    fiwt_words[14] = ZVI_get_zelbus_from_host(chip, ZVI_NAT_MONITOR_VBUS, host);
    *queue = static_cast<ZV_U32>(q.size());
    return ZV_OK;
}

void ZVI_IwNatMonitorQueueDelete(ZV_handle aggregation, ZV_U32 queue)
{
    auto &q = queues();
    if (queue == 0 || queue > q.size() || q[queue - 1].aggregation != aggregation || q[queue - 1].host == 0)
        return;
    MonitorQueue &m = q[queue - 1];
    (void)ZVI_host_free(m.chip, ZVI_NAT_MONITOR_VBUS, m.host);
    m = MonitorQueue{};
    while (!q.empty() && q.back().host == 0)
        q.pop_back();
}

void ZVI_IwNatMonitorQueuesRelease(ZVI_registry_chip *block)
{
    for (MonitorQueue &m : queues())
        if (m.chip_block == block)
            m = MonitorQueue{};
    while (!queues().empty() && queues().back().host == 0)
        queues().pop_back();
}

ZV_status ZV_IwNatMonitorQueueService(ZV_handle aggregation, ZV_iw_nat_monitor_entry *entries, ZV_U32 *count)
{
    const ZV_U32 cls = zvi::handle_class(aggregation);
    if (cls != ZVI_HANDLE_IW_FLOW_AGG && cls != ZVI_HANDLE_IW_FLOW_AGG_2)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    if (!count)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    if (!e || !(e->state & ZVI_FLOW_AGG_STATE_IN_USE))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 ref = e->monitor_words[0];
    auto &q = queues();
    if (ref == 0 || ref > q.size() || q[ref - 1].aggregation != aggregation || q[ref - 1].host == 0)
        return ZVI_ERROR(ZV_ERR_IW_NAT_CONFIG);
    if (!entries)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    MonitorQueue &m = q[ref - 1];
    const ZV_U32 limit = *count == 0 ? m.entries : std::min(*count, m.entries);
    const ZVI_memory_map *map = zvi::find<zvi::slot::Memory>(m.chip);
    const ZV_U8 zmm = map ? ZVI_MemoryBusOfVirtualBus(map, ZVI_NAT_MONITOR_VBUS) : 0;
    const auto at = [&](ZV_U32 i) { return m.host + uintptr_t{i} * ZVI_NAT_MONITOR_ENTRY; };
    ZV_U32 i = m.read < m.entries ? m.read : 0;
    if (!(zvl_be_load32(at(i)) & kValid))
        i = 0;
    ZV_U32 copied = 0;
    /* at most one lap: the next entry is the following index (the chain
       words are the firmware's, never followed) */
    while (copied < limit && (zvl_be_load32(at(i)) & kValid)) {
        for (ZV_U32 w = 0; w < 5; w++)
            entries[copied].word[w] = zvl_be_load32(at(i) + 4u + 4u * w);
        /* the record is copied before the entry goes back to the firmware */
        const ZV_U32 address = ZVI_get_zelbus_from_host(m.chip, ZVI_NAT_MONITOR_VBUS, at(i));
        if (ZV_status s = ZVI_ZmmAtomicBitClear(m.chip, zmm, 0, address); ZV_ERROR_P(s)) {
            m.read = i;
            *count = copied;
            return s;
        }
        copied++;
        i = (i + 1) % m.entries;
    }
    m.read = i;
    *count = copied;
    return ZV_OK;
}

} // extern "C"
