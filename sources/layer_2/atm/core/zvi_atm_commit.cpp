// The ATM commit: the chip's ATM tables laid out once from the ATM record,
// the ATM channel group's counts and the port limits, the descriptor free
// lists built, and every table published in the thread-arbiter shadow.
// The IMA groups and G.bond groups are virtual PHYs of their ports: each
// lookup table of such a port is laid out for them too, since their VC
// resolution tables and lookup entries are written into it later.
#define ZVI_SOURCE "../sources/layer_2/atm/core/zvi_atm"
#include "core/zvi_status.h"

#include <algorithm>
#include <cstdlib>

#include "core/features/zvi_dps.h"
#include "core/features/zvi_limits.h"
#include "core/hash/zvi_hash_table.h"
#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_asu.h"
#include "core/scheduler/zvi_tpt.h"
#include "core/system/zvi_module_records.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_result.h"
#include "hardware/zelvane3/zvi_hw_enet_common.h"
#include "hardware/zelvane3/zvi_hw_fmu_bases.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_zelwire.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/core/zvi_atm_aal0_group.h"
#include "layer_2/atm/core/zvi_atm_device.h"
#include "layer_2/atm/core/zvi_atm_oam_fm.h"
#include "layer_2/atm/core/zvi_atm_module.h"
#include "layer_2/atm/core/zvi_atm_policer.h"
#include "layer_2/atm/core/zvi_atm_ras.h"
#include "layer_2/atm/core/zvi_atm_services.h"
#include "layer_2/atm/core/zvi_atm_turnaround.h"
#include "layer_2/atm/core/zvi_atm_vc_group.h"
#include "layer_2/atm/ima/zvi_ima.h"

namespace {

constexpr ZV_U32 kVbusVprt = 2, kVbusTimestamps = 5, kVbusStats = 11, kVbusTables = 12, kVbusChannel = 13,
                 kVbusQat = 23;
constexpr ZV_U32 kFeatureQtd = 143;
constexpr ZV_U32 kAal1Group = 23; /* the AAL1 channels, a sub-group of the ATM group */
constexpr ZV_U32 kHashEntries = 65536;
constexpr ZV_U16 kHashTag = 0xFFFFu;
constexpr ZV_U32 kDirectEntries = 65536;
constexpr ZV_U32 kVpBytesPerPhy = 16384;
constexpr ZV_U32 kExtStatsBytes = 64;
constexpr ZV_U32 kExtRangeExtra = 257;
constexpr ZV_U32 kLimitCtd48 = 6, kLimitZmuxPhys = 8, kLimitQtd = 10;
constexpr ZV_U32 kTdmTaGroup = 2;
constexpr ZV_U32 kEnetPortGroup = 10;
constexpr ZV_U32 kRcptDisabled = 0x0D00;

/* TA slots of a group's tables (32 g + k) and the global ones. */
enum : ZV_U32 {
    kSlotQat = 0, kSlotTcpt = 1, kSlotPolicer = 2, kSlotRcpt = 3, kSlotTxPm = 4, kSlotRxPm = 5, kSlotRxStats = 6,
    kSlotMemberStats = 7, kSlotTxStats = 8, kSlotHash = 10, kSlotVprt = 11, kSlotPhyStats = 12, kSlotPhyExt = 13,
    kSlotVp = 14, kSlotExtHeader = 16, kSlotTimestamps = 18, kSlotL2iwt = 19, kSlotEbm = 21, kSlotPolicerStats = 22,
    kSlotEnetTcpt = 415, kSlotTdmVprt = 75, kSlotTdmHash = 74, kSlotTdmMemberStats = 71, kSlotTdmVp = 78,
    kSlotEnetHash = 170
};

using zvi::atm::RcptMode;
using zvi::atm::VprtSpan;
using zvi::atm::VprtVcrt;

struct Commit {
    ZV_U32 chip;
    ZVI_atm_record &atm;
    ZVI_ta_record *ta;
    const ZVI_memory_map *map;

    /* A table of `count` entries of `bytes`; an oversized or negative count is
       refused with the table's error before anything is taken. */
    ZV_status table(ZVI_atm_table &t, ZV_U32 vbus, int64_t count, ZV_U32 bytes, ZV_U32 align, ZV_U32 error,
                    bool clear)
    {
        if (count < 0 || (uint64_t)count * bytes > 0xFFFFFFFFu)
            return ZVI_ERROR(error);
        t = ZVI_AtmMemAlloc(chip, vbus, (uint64_t)count * bytes, align);
        if (t.bus == 0)
            return ZVI_ERROR(error);
        if (clear)
            (void)ZVI_memclr(t.host, (ZV_U32)count * bytes);
        return ZV_OK;
    }
    static void fill32(uintptr_t host, uint64_t words, ZV_U32 v)
    {
        for (uint64_t i = 0; i < words; i++)
            zvl_be_store32(host + i * 4u, v);
    }
    void publish(ZV_U32 slot, ZV_U32 address)
    {
        if (ta)
            (void)ZVI_TaResBSet(ta, slot, address);
    }
    ZV_status hash(ZV_U32 group)
    {
        ZV_U32 bus = 0;
        uintptr_t host = 0;
        if (ZV_status s = ZVI_HashAllocate(chip, kHashEntries, &bus, &host, 0); ZV_ERROR_P(s))
            return s;
        ZVI_HashClear(host, kHashEntries, kHashTag);
        atm.hash_bus[group] = bus;
        atm.vpvc[group] = host;
        return ZV_OK;
    }
    ZV_status vp(ZV_U32 group, ZV_U32 keys)
    {
        ZVI_atm_table t{};
        if (ZV_status s = table(t, kVbusTables, keys, kVpBytesPerPhy, 4, ZV_ERR_ATM_VPLOOKUP_ALLOCATION, false);
            ZV_ERROR_P(s))
            return s;
        fill32(t.host, (uint64_t)keys * kVpBytesPerPhy / 4u, 0xFFFFFFFFu);
        atm.vp_bus[group] = t.bus, atm.vp[group] = t.host, atm.vp_keys[group] = keys;
        return ZV_OK;
    }
    ZV_status vprt(ZV_U32 group, ZV_U32 entries)
    {
        ZVI_atm_table t{};
        if (ZV_status s = table(t, kVbusVprt, entries, 8, 8, ZV_ERR_ATM_VPRT_ALLOCATION, false); ZV_ERROR_P(s))
            return s;
        for (ZV_U32 i = 0; i < entries; i++) {
            VprtSpan::store(t.host + i * 8u, 1);
            VprtVcrt::store(t.host + i * 8u, 0);
        }
        atm.vprt_bus[group] = t.bus, atm.vprt[group] = t.host, atm.vprt_entries[group] = entries;
        return ZV_OK;
    }
    ZV_status direct(ZV_U32 group)
    {
        ZVI_atm_table t{};
        if (ZV_status s = table(t, kVbusTables, kDirectEntries, 2, 2, ZV_ERR_ATM_VPRT_ALLOCATION, false);
            ZV_ERROR_P(s))
            return s;
        fill32(t.host, kDirectEntries / 2u, 0xFFFFFFFFu);
        atm.vprt_bus[group] = t.bus, atm.vprt[group] = t.host, atm.vprt_entries[group] = kDirectEntries;
        atm.vprt_direct[group] = 1;
        return ZV_OK;
    }
    /* A CTD or QTD pool with its host nodes and free list. */
    ZV_status pool(ZVI_atm_desc_list &list, ZV_U32 vbus, int64_t count, ZV_U32 bytes, ZV_U32 align, ZV_U32 error,
                   bool qtd)
    {
        ZVI_atm_table t{};
        if (ZV_status s = table(t, vbus, count, bytes, align, error, false); ZV_ERROR_P(s))
            return s;
        auto *nodes = static_cast<ZVI_atm_desc_node *>(ZVI_AtmHostAlloc(chip, (size_t)count, sizeof(ZVI_atm_desc_node)));
        if (!nodes)
            return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
        list.nodes = nodes;
        const uintptr_t offset = ZVI_MemoryOffsetOfVirtualBus(map, vbus);
        if (qtd)
            ZVI_QtdInitialize(&list, t.bus, nodes, offset, bytes / 8u, (ZV_U32)count);
        else
            ZVI_CtdInitialize(&list, t.bus, nodes, offset, bytes, (ZV_U32)count);
        list.pool = t.bus;
        list.size = (ZV_U32)count * bytes;
        return ZV_OK;
    }
    ZV_status pm(ZVI_atm_pm_side &side, ZV_U32 bytes, ZV_U32 error)
    {
        side.counter[0] = side.counter[1] = 0;
        side.head = side.tail = -1;
        side.shadow = nullptr;
        side.table = {};
        const ZV_U32 n = atm.pm_entries;
        if (n == 0)
            return ZV_OK;
        if (ZV_status s = table(side.table, kVbusChannel, n, bytes, bytes, error, false); ZV_ERROR_P(s))
            return s;
        side.shadow = static_cast<ZVI_atm_pm_shadow *>(ZVI_AtmHostAlloc(chip, n, sizeof(ZVI_atm_pm_shadow)));
        if (!side.shadow)
            return ZVI_ERROR(ZV_ERR_PMTABLE_REG_ALLOC_FAILED);
        for (ZV_U32 i = 0; i < n; i++)
            side.shadow[i].word[2] = i + 1 < n ? i + 1 : 0xFFFFFFFFu;
        side.head = 0;
        side.tail = (ZV_S32)(n - 1);
        return ZV_OK;
    }
};

/* Sum of limit `word` over the 47 holders. */
int64_t limit_sum(const ZVI_port_limit *limits, ZV_U32 word)
{
    int64_t sum = 0;
    for (ZV_U32 i = 0; i < ZVI_PORT_LIMIT_HOLDERS; i++)
        sum += limits[i].word[word];
    return sum;
}

ZV_U32 phys_of(ZV_U8 single, ZV_U16 highest) { return single ? 1u : highest + 1u; }

/* G.bond's groups are virtual PHYs of its UPI port from the virtual UPI base on:
   that port's lookup keys reach past the last group. No system: no port. */
struct GbondKeys {
    ZV_U32 port = ZVI_ATM_UPI_PORTS;
    ZV_U32 keys = 0;
};
zvi::Result<GbondKeys> gbond_keys(ZV_U32 chip)
{
    GbondKeys g;
    const ZVI_gbond_ops *ops = zvi::find<zvi::slot::Gbond>(chip);
    const ZV_U32 groups = ops && ops->max_groups ? ops->max_groups(chip) : 0;
    if (groups == 0)
        return g;
    ZV_U16 base = 0;
    if (ZV_status s = ZVI_VirtualUpiBase(chip, &base); ZV_ERROR_P(s))
        return zvi::Failure{s};
    g.port = ops->port_interface && ops->port_interface(chip) == 2 ? 1u : 0u;
    g.keys = ZV_U32{base} + groups;
    return g;
}

/* The IMA groups are virtual PHYs of the port kind that carries them (a UPI
   port, or the TDM ports as one), from the IMA base on: that lookup group's
   tables reach past the last group, and the lookups the groups use are made
   for it. No created system: no lookup group. */
struct ImaFacts {
    ZV_U32 group = ZVI_ATM_VPVC_TABLES; /* the lookup group of the IMA port kind */
    ZV_U32 keys = 0;                     /* IMA base + IMA PHYs (one a group) */
    bool table = false, hash = false, vp = false, ext = false;
};
zvi::Result<ImaFacts> ima_facts(ZV_U32 chip)
{
    ImaFacts f;
    ZVI_ima_system *ima = zvi::find<zvi::slot::Ima>(chip);
    if (!ima || !ima->created || ima->max_groups == 0)
        return f;
    ZV_U16 base = 0;
    if (ima->interface_index == ZVI_IMA_TDI_INDEX) {
        if (ZV_status s = ZVI_VirtualTdiBase(chip, &base); ZV_ERROR_P(s))
            return zvi::Failure{s};
        f.group = ZVI_ATM_LOOKUP_TDM;
    } else {
        base = static_cast<ZV_U16>(ZVI_ImaUpiPhyOffset(chip));
        f.group = ima->interface_index;
    }
    /* Group g's VPRT entry is IMA base + g: the IMA commit lays its VC
       resolution tables out there. */
    ima->vcrt_base = base;
    f.keys = ZV_U32{base} + ima->max_groups;
    f.table = ima->vc_entries != 0; /* VC range lists: the groups resolve through VC tables */
    f.hash = ima->lookup2 != 0;
    f.vp = ima->lookup1 != 0;
    f.ext = ima->ext_stats == 1;
    return f;
}

ZV_status commit(ZV_U32 chip, ZVI_atm_record &atm)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    ZVI_port_group *groups = c.find<zvi::slot::PortGroup>();
    const ZVI_port_limit *limits = c.find<zvi::slot::PortLimit>();
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (!groups || !limits || !map)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    Commit k{chip, atm, c.find<zvi::slot::Ta>(), map};
    /* With AAL1 receive channels the ATM group is laid out one record longer
       (the AAL1 sub-group's sentinel is carved from it), and as released
       records rotate through its free list that last index is handed out
       too: the receive tables cover every index the group can hand out. */
    const int64_t T = groups[0].tx_channels, F = groups[0].atm_extra;
    const int64_t R = int64_t{groups[0].rx_channels} + (groups[kAal1Group].rx_channels ? 1 : 0);
    atm.tx_channels = (ZV_U32)T, atm.rx_channels = (ZV_U32)R, atm.no_tcpt = (ZV_U32)F;
    const ZV_U32 modes = atm.modes;

    /* channel tables of the ATM channel group */
    if (R > 0) {
        if (ZV_status s = k.table(atm.rcpt, kVbusChannel, R, 32, 32, ZV_ERR_ATM_RCPT_ALLOCATION, true); ZV_ERROR_P(s))
            return s;
        RcptMode::update(atm.rcpt.host, RcptMode::mode(kRcptDisabled));
        groups[0].atm_rcpt = ZVI_pg_table{atm.rcpt.bus, atm.rcpt.host, static_cast<ZV_U32>(R)};
        if (ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_DPS_FEATURE_ATM_TURNAROUND))
            if (ZV_status s = ZVI_AtmTurnaroundCommit(chip, (ZV_U32)R); ZV_ERROR_P(s))
                return s;
    }
    if (const int64_t n = T + 1 - F; n > 0) {
        if (ZV_status s = k.table(atm.tcpt, kVbusChannel, n, 32, 32, ZV_ERR_ATM_TCPT_ALLOCATION, true); ZV_ERROR_P(s))
            return s;
    } else if (n < 0) {
        return ZVI_ERROR(ZV_ERR_ATM_TCPT_ALLOCATION);
    }
    if ((modes & ZVI_ATM_MODE_RX_STATS) && R > 0)
        if (ZV_status s = k.table(atm.rx_stats, kVbusStats, R, 32, 32, ZV_ERR_ATM_STATS_ALLOCATION, true);
            ZV_ERROR_P(s))
            return s;
    if (modes & ZVI_ATM_MODE_TX_STATS)
        if (ZV_status s = k.table(atm.tx_stats, kVbusStats, T + 1, 32, 32, ZV_ERR_ATM_STATS_ALLOCATION, true);
            ZV_ERROR_P(s))
            return s;

    /* the policer's UPC and statistics tables */
    auto *policer = static_cast<ZVI_atm_policer *>(atm.policer);
    if (policer) {
        /* the counts of the ATM configuration, unless the policer module gave its own */
        if (!policer->limits_set)
            policer->switching_tables = atm.policer_limit[0];
        policer->rsxt_entries = atm.policer_limit[1];
        if (ZV_status s = ZVI_AtmPolicerCommit(chip, policer); ZV_ERROR_P(s))
            return s;
    }

    /* CTD pools: 32-byte ones for the channels, 48-byte ones for the
       multi-queues (each MQ block of limit 6 takes eight channels' CTDs off
       the 32-byte pool), 128-byte blocks for UBR+ and high-speed MQs */
    const int64_t S = limit_sum(limits, kLimitCtd48);
    const int64_t n32 = (T + 1 - F) + atm.extra_ctds + (atm.hier_mode == 1 ? 2 * (int64_t)atm.hier_groups : 0) - 8 * S;
    if (n32 < 0)
        return ZVI_ERROR(ZV_ERR_ATM_CTD_ALLOCATION);
    if (n32 > 0)
        if (ZV_status s = k.pool(atm.ctd[ZVI_ATM_CTD_32], ZVI_ATM_CTD_VBUS, n32, 32, 32, ZV_ERR_ATM_CTD_ALLOCATION,
                                 false);
            ZV_ERROR_P(s))
            return s;
    if (S > 0)
        if (ZV_status s = k.pool(atm.ctd[ZVI_ATM_CTD_48], ZVI_ATM_CTD_VBUS, S + atm.extra_ctds, 48, 48,
                                 ZV_ERR_ATM_CTD_ALLOCATION, false);
            ZV_ERROR_P(s))
            return s;
    if (atm.mq_ubr_plus > 0)
        if (ZV_status s = k.pool(atm.ctd[ZVI_ATM_CTD_128], ZVI_ATM_CTD_VBUS, atm.mq_ubr_plus, 128, 128,
                                 ZV_ERR_ATM_CTD_ALLOCATION, false);
            ZV_ERROR_P(s))
            return s;
    ZV_U32 first = 0, total = 0;
    for (const ZVI_atm_desc_list &l : atm.ctd) {
        if (!l.pool)
            continue;
        if (!first)
            first = l.pool;
        total += l.size;
    }
    if (first) {
        if (ZV_status s = ZVI_HwAtmCtdCommit(chip, first, total); ZV_ERROR_P(s))
            return s;
        ZVI_AsuCtdAreaSet(chip, first, first + ZVI_MemoryOffsetOfVirtualBus(map, ZVI_ATM_CTD_VBUS), total);
    }

    /* QTD pool */
    if (const int64_t q = limit_sum(limits, kLimitQtd); q > 0) {
        if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeatureQtd))
            return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
        if (ZV_status s = k.pool(atm.qtd, ZVI_ATM_QTD_VBUS, q, ZVI_ATM_QTD_BYTES, ZVI_ATM_QTD_PART_BYTES,
                                 ZV_ERR_ATM_QTD_ALLOCATION, true);
            ZV_ERROR_P(s))
            return s;
    }
    if (atm.hier_mode == 1)
        if (ZV_status s = ZVI_VcGroupInitialize(chip, &atm); ZV_ERROR_P(s))
            return s;

    if (R > 0 && (modes & ZVI_ATM_MODE_RX_TIMESTAMP))
        if (ZV_status s = k.table(atm.timestamps, kVbusTimestamps, R, 4, 4, ZV_ERR_ATM_TIMESTAMP_ALLOCATION, false);
            ZV_ERROR_P(s))
            return s;
    if (R > 0 && (modes & ZVI_ATM_MODE_TIMEOUT_CALENDAR))
        if (ZV_status s = ZVI_AtmTimeoutCalendarCommit(chip, (ZV_U32)R); ZV_ERROR_P(s))
            return s;
    if (modes & ZVI_ATM_MODE_EXT_HEADER)
        if (ZV_status s = k.table(atm.ext_header, kVbusChannel, T + 1, 16, 16, ZV_ERR_ATM_EXTHEADER_ALLOCATION, false);
            ZV_ERROR_P(s))
            return s;
    if (ZV_status s = k.pm(atm.tx_pm, 16, ZV_ERR_ATM_TX_PM_ALLOCATION); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = k.pm(atm.rx_pm, 32, ZV_ERR_ATM_RX_PM_ALLOCATION); ZV_ERROR_P(s))
        return s;
    if (R > 0)
        if (ZV_status s = k.table(atm.l2iwt, kVbusChannel, R, 16, 16, ZV_ERR_ATM_L2IWT_ALLOCATION, true);
            ZV_ERROR_P(s))
            return s;
    if (ZV_status s = k.table(atm.qat, kVbusQat, T + 1, 32, 32, ZV_ERR_ATM_QAT_ALLOCATION, false); ZV_ERROR_P(s))
        return s;
    /* The ATM QAT is the channel group's queue address table: transmit
       bindings find an ATM channel's entry through its port group. */
    groups[0].qat = atm.qat.host;
    groups[0].qat_bus = atm.qat.bus;

    /* what the IMA and G.bond systems add to the lookups of their ports */
    const zvi::Result<GbondKeys> gbond = gbond_keys(chip);
    if (!gbond)
        return gbond.status();
    const zvi::Result<ImaFacts> ima = ima_facts(chip);
    if (!ima)
        return ima.status();
    /* the member statistics table, before the lookups that name it */
    if (ZV_status s = ZVI_Aal0GroupMemberCommit(chip, &atm); ZV_ERROR_P(s))
        return s;

    /* lookup tables of the UPI ports */
    const bool host_oam = ZVI_OamFmHostMode(ZVI_OamFmRecord(chip)) != 0;
    for (ZV_U32 l = 0; l < ZVI_ATM_UPI_PORTS; l++) {
        ZVI_atm_upi_port &p = atm.upi[l];
        if (!p.atm)
            continue;
        ZV_U32 n = p.zmux ? limits[l].word[kLimitZmuxPhys] : phys_of(p.single_phy, p.highest_phy);
        if (n == 0)
            continue;
        if (!host_oam)
            p.oam = 1;
        const bool on_ima = ima->group == l;
        if (on_ima)
            n = std::max(n, ima->keys);
        const ZV_U32 g = p.ta_group;
        if (p.vp_lookup == 1 || (on_ima && ima->vp)) {
            if (ZV_status s = k.vp(l, l == gbond->port ? std::max(n, gbond->keys) : n); ZV_ERROR_P(s))
                return s;
            k.publish(32 * g + kSlotVp, atm.vp_bus[l]);
        }
        if (p.lookup_mode == 1 || (on_ima && ima->hash)) {
            if (ZV_status s = k.hash(l); ZV_ERROR_P(s))
                return s;
            k.publish(32 * g + kSlotHash, atm.hash_bus[l]);
            if (limits[l].word[ZVI_AAL0_MEMBER_LIMIT] != 0 && atm.member_stats.bus)
                k.publish(32 * g + kSlotMemberStats, atm.member_stats.bus);
        }
        switch (p.lookup_mode) {
        case 0:
            if (ZV_status s = k.vprt(l, n); ZV_ERROR_P(s))
                return s;
            k.publish(32 * g + kSlotVprt, atm.vprt_bus[l]);
            break;
        case 2:
        case 9:
            if (ZV_status s = k.direct(l); ZV_ERROR_P(s))
                return s;
            k.publish(32 * g + kSlotVprt, atm.vprt_bus[l]);
            break;
        default:
            break;
        }
    }

    /* lookup tables of the TDM ports: what their ATM devices (and the IMA
       groups, when they run on the TDM ports) ask for */
    ZV_U32 p4 = 0;
    bool tdm_vprt = false, tdm_hash = false, tdm_vp = false, tdm_ext = false;
    for (ZV_U32 t = 0; t < ZVI_ATM_TDM_PORTS; t++) {
        if (!(atm.tdm_ports & (1u << t)))
            continue;
        p4 = t + 1;
        const ZVI_atm_device *d = atm.tdm[t];
        if (d && !(atm.tdm_chain_first & (1u << t)))
            d = d->next;
        for (; d; d = d->next) {
            tdm_vprt |= d->lookup_mode == 0;
            tdm_hash |= d->lookup_mode == 1;
            tdm_vp |= d->vp_lookup == 1;
            tdm_ext |= d->ext_stats == 1;
        }
    }
    const bool ima_tdm = ima->group == ZVI_ATM_LOOKUP_TDM;
    if (ima_tdm) {
        tdm_vprt |= ima->table, tdm_hash |= ima->hash, tdm_vp |= ima->vp, tdm_ext |= ima->ext;
        p4 = std::max(p4, ima->keys);
    }
    if (tdm_vprt) {
        if (ZV_status s = k.vprt(ZVI_ATM_LOOKUP_TDM, p4); ZV_ERROR_P(s))
            return s;
        for (ZV_U32 t = 0; t < std::min<ZV_U32>(p4, ZVI_ATM_TDM_PORTS); t++)
            VprtSpan::store(atm.vprt[ZVI_ATM_LOOKUP_TDM] + t * 8u, (atm.tdm_ports & (1u << t)) ? 1u : 0u);
        k.publish(kSlotTdmVprt, atm.vprt_bus[ZVI_ATM_LOOKUP_TDM]);
    }
    if (tdm_hash) {
        if (ZV_status s = k.hash(ZVI_ATM_LOOKUP_TDM); ZV_ERROR_P(s))
            return s;
        k.publish(kSlotTdmHash, atm.hash_bus[ZVI_ATM_LOOKUP_TDM]);
        if (atm.member_stats.bus)
            k.publish(kSlotTdmMemberStats, atm.member_stats.bus);
    }
    if (tdm_vp) {
        if (ZV_status s = k.vp(ZVI_ATM_LOOKUP_TDM, p4); ZV_ERROR_P(s))
            return s;
        k.publish(kSlotTdmVp, atm.vp_bus[ZVI_ATM_LOOKUP_TDM]);
    }

    /* ATM over Ethernet */
    ZVI_atm_group &enet = atm.group[ZVI_ATM_LOOKUP_ENET];
    if (modes & ZVI_ATM_MODE_G999) {
        if (ZV_status s = k.hash(ZVI_ATM_LOOKUP_ENET); ZV_ERROR_P(s))
            return s;
        k.publish(kSlotEnetHash, atm.hash_bus[ZVI_ATM_LOOKUP_ENET]);
        enet.in_use = 1;
        /* Port group 10's TA group: the Ethernet ports' thread-arbiter base
           in groups of four registers (its tables at 32 x the group). */
        enet.ta_group = static_cast<ZV_U8>(ZVI_HwEnetTaBaseGet(0) / 4u);
        if (ZV_status s = ZVI_HwEnetPortPgPhyAlloc(chip, 0); ZV_ERROR_P(s))
            return s;
        atm.phy_entry_size[ZVI_ATM_LOOKUP_ENET] = ZVI_ATM_PHY_ENTRY_BYTES;
        atm.phy_count[ZVI_ATM_LOOKUP_ENET] = groups[kEnetPortGroup].phy_counter & 0xFFFFu;
    }

    /* PHY counts of the UPI groups and the TDM group */
    for (ZV_U32 l = 0; l < ZVI_ATM_UPI_PORTS; l++) {
        ZVI_atm_group &g = atm.group[l];
        const ZVI_atm_upi_port &p = atm.upi[l];
        g.in_use = 0;
        if (!p.atm)
            continue;
        g.ext_stats = 0;
        const ZV_U32 c1 = phys_of(p.single_phy, p.highest_phy);
        const ZV_U32 c2 = phys_of(p.second_single_phy, p.second_highest_phy);
        ZV_U32 count = p.zmux ? limits[l].word[kLimitZmuxPhys] : (c1 > c2 ? c1 : c2);
        if (count == 0)
            continue;
        if (ima->group == l)
            count = std::max(count, ima->keys);
        if (l == gbond->port)
            count = std::max(count, gbond->keys);
        g.ext_stats = p.ext_stats;
        g.ta_group = p.ta_group;
        g.in_use = 1;
        atm.phy_count[l] = count;
        atm.phy_entry_size[l] = ZVI_ATM_PHY_ENTRY_BYTES;
    }
    ZVI_atm_group &tdm = atm.group[ZVI_ATM_LOOKUP_TDM];
    tdm.ext_stats = 0;
    tdm.ta_group = kTdmTaGroup;
    if (p4 > 0) {
        tdm.in_use = 1;
        tdm.ext_stats = tdm_ext ? 1 : 0;
        atm.phy_count[ZVI_ATM_LOOKUP_TDM] = p4;
        atm.phy_entry_size[ZVI_ATM_LOOKUP_TDM] = ZVI_ATM_PHY_ENTRY_BYTES;
    }

    if (ZV_status s = ZVI_OamFmCommit(chip, atm.tx_channels + 1u, atm.rx_channels, ZVI_OamFmRecord(chip));
        ZV_ERROR_P(s))
        return s;

    /* The port-group records of the lookup groups keep their in-use marks. */
    for (ZV_U32 l = 0; l <= ZVI_ATM_LOOKUP_TDM; l++)
        groups[l].atm_in_use = atm.group[l].in_use;

    /* PHY statistics, and every table in each active group's TA slots */
    for (ZV_U32 l = 0; l < ZVI_ATM_VPVC_TABLES; l++) {
        ZVI_atm_group &g = atm.group[l];
        if (!g.in_use || (l == ZVI_ATM_LOOKUP_ENET && !(modes & ZVI_ATM_MODE_G999)))
            continue;
        const ZV_U32 count = atm.phy_count[l];
        if (count > 0)
            if (ZV_status s = k.table(g.phy_stats, kVbusStats, count, atm.phy_entry_size[l], atm.phy_entry_size[l],
                                      ZV_ERR_PHY_STATS_ALLOCATION, true);
                ZV_ERROR_P(s))
                return s;
        if (g.ext_stats == 1) {
            const ZV_U32 m = g.ext_range ? g.ext_range + kExtRangeExtra : count;
            if (ZV_status s = k.table(g.phy_ext_stats, kVbusStats, m, kExtStatsBytes, kExtStatsBytes,
                                      ZV_ERR_PHY_STATS_ALLOCATION, true);
                ZV_ERROR_P(s))
                return s;
            g.phy_ext_entries = m;
        }
        const ZV_U32 base = 32 * g.ta_group;
        k.publish(l == ZVI_ATM_LOOKUP_ENET ? (ZV_U32)kSlotEnetTcpt : base + kSlotTcpt, atm.tcpt.bus);
        k.publish(base + kSlotPolicer, policer ? policer->upct.bus : 0u);
        k.publish(base + kSlotPolicerStats, policer ? policer->stats.bus : 0u);
        k.publish(base + kSlotRcpt, atm.rcpt.bus);
        k.publish(base + kSlotTxPm, atm.tx_pm.table.bus);
        k.publish(base + kSlotRxPm, atm.rx_pm.table.bus);
        k.publish(base + kSlotRxStats, atm.rx_stats.bus);
        k.publish(base + kSlotTxStats, atm.tx_stats.bus);
        k.publish(base + kSlotPhyStats, g.phy_stats.bus);
        k.publish(base + kSlotPhyExt, g.phy_ext_stats.bus);
        k.publish(base + kSlotExtHeader, atm.ext_header.bus);
        k.publish(base + kSlotTimestamps, atm.timestamps.bus);
        k.publish(base + kSlotEbm, atm.ebm.bus);
        k.publish(base + kSlotQat, atm.qat.bus);
        k.publish(base + kSlotL2iwt, atm.l2iwt.bus);
    }
    atm.committed = 1;
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZVI_AtmCommit(ZV_U32 chip)
{
    if (!ZVI_RegistryGlobalLockGet())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm)
        return ZV_OK;
    return commit(chip, *atm);
}

ZV_U32 ZVI_AtmHierTptEntries(ZV_U32 chip)
{
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    return atm ? atm->hier_groups : 0u;
}

} // extern "C"
