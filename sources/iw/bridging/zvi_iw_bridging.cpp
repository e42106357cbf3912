/*
 * Bridging systems (interworking system types 1 and 2): creation with its
 * forwarding and member-set hashes and learning ring, the release a delete
 * makes, the build callback, the empty checks and the learning table.
 *
 *   free index --ZVI_IwBridgeSystemCreate--> created (entry, MACLOOKUP entry,
 *                                            hashes, ring; head.state bit 0
 *                                            set by the common create)
 *   created --ZVI_IwBridgeSystemRelease--> freed (hashes empty first)
 *
 * Invariants:
 *  1. A refused create leaves the chip as it found it: the index is back at
 *     the head of its pool, every allocation is given back, and the
 *     MACLOOKUP and learning-table entries hold their old words. Only a VLAN
 *     table made for the index stays, kept for the index's next system.
 *  2. The release checks both hashes before it frees anything, so a refused
 *     delete leaves the system whole.
 *  3. The learning ring of n entries is a circle: entry i's link holds the
 *     chip address of entry i + 1 (the last one's, entry 0's), marked with
 *     the interrupt mode on every link into an entry whose index is a
 *     multiple of the interval.
 */
#define ZVI_SOURCE "../sources/iw/bridging/zvi_iw_bridging"
#include "core/zvi_status.h"

#include "iw/bridging/zvi_iw_bridging.h"

#include <stdlib.h>
#include <string.h>

#include <array>
#include <vector>

#include "core/features/zvi_dps.h"
#include "core/features/zvi_dps_global.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "iw/bridging/zvi_iw_member_set.h"
#include "iw/classifier/zvi_iw_emc.h"
#include "iw/classifier/zvi_iw_lpm.h"
#include "iw/classifier/zvi_iw_mfc_system.h"
#include "iw/core/zvi_iw_hash.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_chip_list.h"
#include "iw/core/zvi_iw_names.h"
#include "iw/core/zvi_registry_iw.h"

namespace {

using namespace zvi::iw;
namespace ml = zvi::iw::maclookup;
namespace lq = zvi::iw::learning;

constexpr ZV_U32 kFeatureLpm = 44;
constexpr ZV_U32 kFeatureDfc = 60;
constexpr ZV_U8 kClassifierDfcRequest = 2;
constexpr ZV_U8 kClassificationRules = 2;
constexpr ZV_U32 kLpmTreatmentNeedsDefault = 0x81;
constexpr ZV_U32 kMarkBits = 0xEu;
constexpr ZV_U32 kBridgingPropagateOption = 0x1u; /* firmware globals: propagated-parameter area */
constexpr ZV_U32 kDfcInfoBytes = 16;      /* the four words of the DFC options kept in the entry */

ZVI_iw_system_tables *tables_of(ZV_U32 chip) { return zvi::find<zvi::slot::IwSystems>(chip); }

ZV_U32 bridging_count(ZV_U32 chip)
{
    const ZVI_iw_max *max = ZVI_RegistryIwGlobalIwMaxGet(chip);
    return max ? max->bridging_systems : 0;
}

ZVI_iw_bridging_system *system_entry(ZV_U32 chip, ZV_U32 index)
{
    ZVI_iw_system_tables *t = tables_of(chip);
    return t && t->bridging && index < bridging_count(chip) ? &t->bridging[index] : nullptr;
}

ZVI_iw_bridging_system *bridging_system_of(ZV_handle system)
{
    return system_entry(zvi::handle_chip(system), zvi::handle_index(system));
}

bool bridging_modes(ZV_U32 chip, ZV_U32 mask)
{
    const ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    return g && (g->iw_modes & mask) != 0;
}

/* Host view of a table of the base block (its host word), 0 when absent. */
uintptr_t base_host(ZV_U32 chip, ZV_U32 word)
{
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(chip);
    return bases ? bases[word + 1] : 0;
}
ZV_U32 base_chip(ZV_U32 chip, ZV_U32 word)
{
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(chip);
    return bases ? static_cast<ZV_U32>(bases[word]) : 0;
}

uintptr_t maclookup_of(ZV_U32 chip, ZV_U32 index)
{
    const uintptr_t table = base_host(chip, ZVI_IW_BASE_MAC_LOOKUP);
    return table ? table + index * ZVI_IW_MACLOOKUP_ENTRY : 0;
}

uintptr_t learning_entry_of(ZV_U32 chip, ZV_U32 index)
{
    const uintptr_t table = base_host(chip, ZVI_IW_BASE_LEARNING);
    return table ? table + index * ZVI_IW_LEARNING_TABLE_ENTRY : 0;
}

constexpr size_t kOamFirstBuffer = 8;
constexpr size_t kOamCountBuffer = 16;

/* The OAM buffers of a pool's records (none without the OAM module). */
void free_oam(ZVI_iw_bport_entry *ports, ZV_U32 capacity)
{
    for (ZV_U32 i = 0; ports && i < capacity; i++)
        for (void *&b : ports[i].oam) {
            free(b);
            b = nullptr;
        }
}

/* Chip memory of virtual bus `vbus` back to its bank. */
void free_chip(ZV_U32 chip, ZV_U32 vbus, ZV_U32 address)
{
    (void)chip_free_address(ZVI_MemoryMapGet(chip), vbus, address);
}

/* A forwarding or member-set table given back, with the host's copy of it. */
void free_table(ZV_U32 chip, ZV_U32 address, ZV_U32 size_code)
{
    const ZV_U32 bus = address & ZVI_HASH_LINK_ADDRESS;
    if (bus != 0 && size_code <= ZVI_HASH_MAX_SIZE_CODE)
        ZVI_HashRelease(ZVI_get_host_from_zelbus(chip, ZVI_HASH_VBUS, bus), ZVI_HashEntriesGet(size_code));
    free_chip(chip, ZVI_HASH_VBUS, bus);
}

/* A copy of a chip-memory area, put back on a refusal. */
template <size_t Bytes> struct Snapshot {
    uintptr_t host = 0;
    std::array<ZV_U32, Bytes / 4> words{};
    void take(uintptr_t h)
    {
        host = h;
        for (size_t i = 0; h && i < words.size(); i++)
            words[i] = zvl_be_load32(h + 4 * i);
    }
    void restore() const
    {
        for (size_t i = 0; host && i < words.size(); i++)
            zvl_be_store32(host + 4 * i, words[i]);
    }
};

/* A hash of 2^(code + 5) cleared buckets on virtual bus 21: address | code. */
ZV_status hash_alloc(ZV_U32 chip, ZV_U8 code, ZV_U32 *word)
{
    *word = 0;
    if (code == ZV_IW_BRIDGING_NO_HASH)
        return ZV_OK;
    if (code > ZVI_HASH_MAX_SIZE_CODE)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZV_U32 bus = 0;
    uintptr_t host = 0;
    if (ZV_status s = ZVI_HashAllocate(chip, ZVI_HashEntriesGet(code), &bus, &host, 1); ZV_ERROR_P(s))
        return s;
    *word = bus | code;
    return ZV_OK;
}

/* ZV_OK when no bucket of the hash at `word` holds an entry. A bucket is
   empty when its state half-word is 0: a bucket holding one entry directly
   counts as much as one leading to a level-2 block. */
ZV_status hash_empty(ZV_U32 chip, ZV_U32 word, ZV_U8 code)
{
    if (code == ZV_IW_BRIDGING_NO_HASH || word == 0)
        return ZV_OK;
    const uintptr_t host = ZVI_get_host_from_zelbus(chip, ZVI_HASH_VBUS, word & ZVI_HASH_LINK_ADDRESS);
    const ZV_U32 buckets = ZVI_HashEntriesGet(code);
    for (ZV_U32 b = 0; b < buckets; b++)
        if (ZVI_HashReadShort(host + b * ZVI_HASH_ENTRY_SIZE + ZVI_HASH_OFF_TAG) != ZVI_HASH_MAC_EMPTY)
            return ZVI_ERROR(ZV_ERR_IW_SYSTEM_NOT_EMPTY);
    return ZV_OK;
}

/* Gives back the first `made` entries of a learning ring, walking the links
   from `first` (bus address). The links lie in chip memory: one that names
   no entry of the learning bus, or leads back to the first, ends the walk
   (what it would name is not the ring's). */
void ring_free(const ZVI_memory_map *map, ZV_U32 chip, ZV_U32 first, ZV_U32 made)
{
    ZV_U32 address = first;
    for (ZV_U32 i = 0; i < made && address != 0 && (i == 0 || address != first); i++) {
        uintptr_t host = 0;
        if (ZV_ERROR_P(ZVI_HostOfChipWord(chip, ZVI_IW_LEARNING_VBUS, address, ZVI_IW_LEARNING_ENTRY, &host)))
            return;
        const ZV_U32 next = lq::Link::next.load(host) << 4;
        (void)chip_free_address(map, ZVI_IW_LEARNING_VBUS, address);
        address = next;
    }
}

/* The learning ring of `size` entries (a size of 0 gives one entry). The
   learning-table entry gets {entry 0, learning_mode}; *first is entry 0's
   host view. A size the learning bus cannot hold is refused before an entry
   is taken; on a refusal the entries made are freed. Nothing is kept on the
   host while the ring grows: each entry is linked from the one before. */
ZV_status ring_build(ZV_U32 chip, const ZV_iw_sys_bridging &cfg, uintptr_t table_entry, uintptr_t *first)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    const ZV_U32 n = cfg.learning_queue_size ? cfg.learning_queue_size : 1;
    const ZV_U32 rate = cfg.learning_int_rate;
    const ZV_U32 mark = (ZV_U32{cfg.learning_int_mode} << 1) & kMarkBits;
    if (uint64_t{n} * ZVI_IW_LEARNING_ENTRY >
        ZVI_MemoryVbankLeft(ZVI_MemoryVbankOfVirtualBus(map, ZVI_IW_LEARNING_VBUS)))
        return ZVI_ERROR(ZV_ERR_IW_LEARNING_QUEUE_ALLOCATION);
    ChipBlock head, last;
    for (ZV_U32 i = 0; i < n; i++) {
        const ChipBlock e = chip_alloc(map, ZVI_IW_LEARNING_VBUS, ZVI_IW_LEARNING_ENTRY, ZVI_IW_LEARNING_ENTRY);
        if (!e) {
            ring_free(map, chip, head.bus, i);
            return ZVI_ERROR(ZV_ERR_IW_LEARNING_QUEUE_ALLOCATION);
        }
        chip_clear(e.host, ZVI_IW_LEARNING_ENTRY);
        if (i > 0)
            lq::Link::store(last.host, e.bus | (i % rate == 0 ? mark : 0));
        else
            head = e;
        last = e;
    }
    lq::Link::store(last.host, head.bus | (cfg.learning_queue_size % rate == 0 ? mark : 0));
    if (table_entry) {
        lq::TableRing::store(table_entry, head.bus);
        lq::TableMode::store(table_entry, cfg.learning_mode);
    }
    *first = head.host;
    return ZV_OK;
}

/* What a create has taken so far, given back in reverse order on a refusal. */
struct Taken {
    ZV_U32 chip = 0;
    ZV_U32 index = 0;
    ZV_handle handle = 0; /* stays in the pool's slot until undo is done: the DFC and ring are found by it */
    ZVI_iw_bridging_system *entry = nullptr;
    ZV_U32 fdb = 0, member_set = 0;
    bool flows = false, classes = false, ring = false, dfc = false;
    ZV_handle lpm_table = 0;
    Snapshot<ZVI_IW_MACLOOKUP_ENTRY> maclookup;
    Snapshot<ZVI_IW_LEARNING_TABLE_ENTRY> learning;

    void undo()
    {
        ZVI_iw_bridging &b = entry->bridging;
        if (dfc)
            (void)ZVI_IwDfcDelete(handle, 1);
        if (lpm_table)
            ZVI_IwLpmTableGive(lpm_table);
        (void)zvi::names::drop_all(chip, zvi::names::of_handle(handle)); /* its own table */
        if (ring)
            (void)ZVI_FreeLearningQueue(chip, handle);
        free(b.port_tx_table);
        b.port_tx_table = nullptr;
        free_table(chip, member_set, member_set & ~ZVI_HASH_LINK_ADDRESS);
        free_table(chip, fdb, fdb & ~ZVI_HASH_LINK_ADDRESS);
        if (classes)
            ZVI_IwClassRelease(&entry->classes);
        if (flows)
            ZVI_IwBridgeFlowRelease(&entry->flows);
        learning.restore();
        maclookup.restore();
        void *vlan = b.vlan_table;
        b = ZVI_iw_bridging{};
        b.vlan_table = vlan; /* stays with the index */
        b.learning_ring = 0;
        ZVI_iw_system_tables *t = tables_of(chip);
        ZVI_iw_system_pool &pool = t->bridging_pool;
        /* Back at the head: the next create takes the same index. */
        pool.handles[index].link = pool.head;
        pool.head = static_cast<ZV_S32>(index);
        if (pool.tail < 0)
            pool.tail = pool.head;
    }
};

/* Steps 2-5: the options checked before anything is allocated. */
ZV_status check_options(ZV_U32 chip, const ZV_iw_sys_bridging &cfg)
{
    if (cfg.log == 1 && !bridging_modes(chip, ZVI_IW_MODE_LOGGING))
        return ZVI_ERROR(ZV_ERR_IW_LOG_MODULE_IS_DISABLED);
    if (cfg.lpm == 1 && cfg.lpm_info == nullptr)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (cfg.propagate_params == 1) {
        const ZVI_dps_global *g = zvi::find<zvi::slot::DpsGlobal>(chip);
        if (g == nullptr || !(g->options & kBridgingPropagateOption))
            return ZVI_ERROR(ZV_ERR_IW_PROPAGATED_PARAMS_NOT_ALLOCATED);
    }
    if (cfg.lpm == 1) {
        if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeatureLpm))
            return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
        if (base_chip(chip, ZVI_IW_BASE_LPM_IPV4) == 0 && base_host(chip, ZVI_IW_BASE_LPM_IPV4) == 0)
            return ZVI_ERROR(ZV_ERR_IW_LPM_NOT_ALLOCATED);
        const ZV_U32 flags = cfg.lpm_info->treatment_flags ? cfg.lpm_info->treatment_flags : 1;
        if (zvi::handle_class(cfg.lpm_info->default_aggregation) != ZVI_HANDLE_IW_FLOW_AGG &&
            (flags & kLpmTreatmentNeedsDefault))
            return ZVI_ERROR(ZV_ERR_MUST_SPECIFY_DEFAULT_LPM_TREATMENT);
    }
    /* An interval of 0 would mark no link: refused before anything is taken. */
    if (cfg.learning == 1 && cfg.learning_int_rate == 0)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    return ZV_OK;
}

/* Steps 6-16 for an entry whose index is taken. */
ZV_status fill(Taken &t, ZV_U32 type, const ZV_iw_sys_bridging &cfg)
{
    const ZV_U32 chip = t.chip;
    ZVI_iw_bridging_system &e = *t.entry;
    ZVI_iw_bridging &b = e.bridging;

    /* 6: the entry, keeping (and clearing) the index's VLAN table. */
    void *vlan = b.vlan_table;
    ZVI_iw_bport_pool bports = b.bports;
    b = ZVI_iw_bridging{};
    b.bports = bports;
    if (vlan != nullptr) {
        /* A kept table may still carry member lists of the index's last system. */
        for (ZV_U32 v = 0; v < ZVI_IW_BRIDGING_VLANS; v++)
            ZVI_LinkedListFree(&static_cast<ZVI_iw_vlan_record *>(vlan)[v].members);
    } else if (cfg.member_set_hash_size != ZV_IW_BRIDGING_NO_HASH) {
        vlan = malloc(ZVI_IW_BRIDGING_VLANS * ZVI_IW_BRIDGING_VLAN_RECORD);
        if (vlan == nullptr)
            return ZVI_ERROR(ZV_ERR_IW_SYS_REG_ALLOC_FAILED);
    }
    if (vlan)
        memset(vlan, 0, ZVI_IW_BRIDGING_VLANS * ZVI_IW_BRIDGING_VLAN_RECORD);
    b.vlan_table = vlan;
    b.head.build = ZVI_CreateBridgingFeatures;

    /* 7: flow and class blocks. */
    if (ZV_status s = ZVI_IwBridgeFlowInitialize(&e.flows, cfg.max_flows); ZV_ERROR_P(s))
        return s;
    t.flows = true;
    if (ZV_status s = ZVI_IwClassInitialize(
            &e.classes, cfg.classification_mode == kClassificationRules ? cfg.max_class_rules : 0);
        ZV_ERROR_P(s))
        return s;
    t.classes = true;

    /* 8: the configuration. */
    b.fdb_size_code = cfg.fdb_hash_size;
    b.member_set_size_code = cfg.member_set_hash_size;
    b.learning = cfg.learning;
    b.learning_mode = cfg.learning_mode;
    b.vlan_aware = type == ZVI_IW_SYSTEM_BRIDGING_2 ? 1 : 0;
    b.vlan_aware_option = type == ZVI_IW_SYSTEM_BRIDGING_2 ? cfg.vlan_aware_option : 0;
    b.classification_mode = cfg.classification_mode;
    b.learning_int_mode = cfg.learning_int_mode;
    b.gap_size = cfg.gap_size;
    b.option_short = static_cast<ZV_U8>(cfg.option_short);
    b.max_flows = cfg.max_flows;
    b.classifier_type = cfg.classifier_type;
    b.learning_int_rate = cfg.learning_int_rate;
    b.tag = cfg.tag;
    b.learning_queue_size = cfg.learning_queue_size;
    b.option_word = cfg.option_word;
    b.max_bridge_ports = cfg.max_bridge_ports;
    b.max_class_rules = cfg.max_class_rules;
    b.log = cfg.log;
    b.lpm = cfg.lpm;
    if (cfg.dfc_info)
        memcpy(b.dfc_area, cfg.dfc_info, kDfcInfoBytes);

    /* 9: DFC class filters. */
    if (cfg.classifier_type == kClassifierDfcRequest) {
        if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeatureDfc))
            return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
        b.classifier_type = ZVI_IW_BRIDGING_CLASSIFIER_DFC;
        t.dfc = true;
        if (ZV_status s = ZVI_DfcInit(zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, type, chip, t.index), cfg.dfc_info, 1);
            ZV_ERROR_P(s))
            return s;
    }

    /* 10, 11: the MACLOOKUP entry's port flow mapping and tag words. */
    const uintptr_t ml_entry = maclookup_of(chip, t.index);
    if (ml_entry && bridging_modes(chip, ZVI_IW_MODE_PORT_FLOW_EXT)) {
        ml::PfmtFlags::update(ml_entry, ml::PfmtFlags::pfmt_4(1));
        ml::Pfmt::store(ml_entry, base_chip(chip, ZVI_IW_BASE_PFMT));
    }
    const bool s_tag = (cfg.vlan_tag_type & ZVI_IW_S_TAG_REQUEST) != 0;
    if (s_tag && !bridging_modes(chip, ZVI_IW_MODE_S_TAG))
        return ZVI_ERROR(ZV_ERR_IW_PORT_STAG_ETYPE_DISABLED);
    b.s_tag = s_tag ? 1 : 0;
    const ZV_U16 etype = static_cast<ZV_U16>(cfg.vlan_tag_type) ? static_cast<ZV_U16>(cfg.vlan_tag_type)
                                                                 : ZVI_IW_DEFAULT_VLAN_ETYPE;
    b.vlan_etype = etype;
    if (ml_entry) {
        ZV_U32 dfc[4] = {};
        if (cfg.dfc_info)
            memcpy(dfc, cfg.dfc_info, kDfcInfoBytes);
        const ZV_U32 dfc_word3 = dfc[3];
        ml::EtypeFlags::store(ml_entry,
                              ml::EtypeFlags::pack(ml::EtypeFlags::etype(etype), ml::EtypeFlags::dfc(dfc_word3 >> 31),
                                                   ml::EtypeFlags::option(cfg.option_flags >> 31),
                                                   ml::EtypeFlags::s_tag(s_tag), ml::EtypeFlags::log(cfg.log == 1),
                                                   ml::EtypeFlags::propagate(cfg.propagate_params == 1)));
    }

    /* 12, 13: the hashes, or the port transmit table. */
    if (ZV_status s = hash_alloc(chip, cfg.fdb_hash_size, &t.fdb); ZV_ERROR_P(s))
        return s;
    b.fdb_hash = t.fdb;
    if (ml_entry)
        ml::FdbHash::store(ml_entry, t.fdb);
    if (type == ZVI_IW_SYSTEM_BRIDGING_2) {
        if (ZV_status s = hash_alloc(chip, cfg.member_set_hash_size, &t.member_set); ZV_ERROR_P(s))
            return s;
        b.member_set_hash = t.member_set & ZVI_HASH_LINK_ADDRESS;
        if (ml_entry)
            ml::MemberSetHash::store(ml_entry, t.member_set);
    } else if (cfg.learning == 1) {
        const ZVI_iw_max *max = ZVI_RegistryIwGlobalIwMaxGet(chip);
        const ZV_U32 ports = max && max->iw_ports ? max->iw_ports : 1;
        b.port_tx_table = static_cast<ZV_U32 *>(calloc(ports, sizeof(ZV_U32)));
        if (b.port_tx_table == nullptr)
            return ZVI_ERROR(ZV_ERR_BRIDGEPATH_REG_ALLOC_FAILED);
        b.port_tx_words = ports;
    }

    /* 14: learning. */
    if (cfg.learning == 1) {
        if (cfg.member_set_hash_size == ZV_IW_BRIDGING_NO_HASH)
            return ZVI_ERROR(ZV_ERR_IW_SYS_NO_MEMBER_SET);
        if (!bridging_modes(chip, ZVI_IW_MODE_LEARNING))
            return ZVI_ERROR(ZV_ERR_IW_MODES_LEARNING_DISABLED);
        uintptr_t first = 0;
        if (ZV_status s = ring_build(chip, cfg, learning_entry_of(chip, t.index), &first); ZV_ERROR_P(s))
            return s;
        t.ring = true;
        b.learning_ring = first;
        b.learning_read = first;
    }

    /* 15: the system's own LPM table (a refusal is kept as its handle). */
    if (cfg.lpm == 1) {
        const ZV_U8 flags = cfg.lpm_info->treatment_flags ? cfg.lpm_info->treatment_flags : 1;
        const ZV_iw_ipv4_lpm_dfc lpm{flags, cfg.lpm_info->default_aggregation, 0};
        b.lpm_table = ZVI_IwLpmTableTake(chip, 0, &lpm);
        if (ZV_ERROR_P(b.lpm_table))
            return b.lpm_table;
        t.lpm_table = b.lpm_table;
        /* The system names its table: no delete of the table but the system's. */
        if (ZV_status s = zvi::names::take(ZVI_SITE, chip, zvi::names::of_handle(b.lpm_table),
                                           zvi::names::of_handle(t.handle));
            ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_U32 ZVI_IwBridgePropSize(void) { return sizeof(ZVI_iw_bridging_system); }

ZV_status ZVI_IwBridgeSystemCreate(ZV_handle *handle, ZV_U32 chip, ZV_U32 type, const ZV_iw_sys_bridging *config)
{
    ZVI_iw_system_tables *tables = tables_of(chip);
    if (tables == nullptr || tables->bridging == nullptr)
        return ZVI_ERROR(ZV_ERR_NO_FREE_IW_SYS);
    if (config == nullptr)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZV_U32 index = 0;
    if (ZV_status s = ZVI_IwSystemIndexTake(&tables->bridging_pool, &index); ZV_ERROR_P(s))
        return s;
    Taken t;
    t.chip = chip;
    t.index = index;
    t.entry = system_entry(chip, index);
    *handle = zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, type, chip, index);
    t.handle = *handle;
    tables->bridging_pool.handles[index].handle = *handle;
    t.maclookup.take(maclookup_of(chip, index));
    t.learning.take(learning_entry_of(chip, index));
    ZV_status s = t.entry ? check_options(chip, *config) : ZVI_ERROR(ZV_ERR_NO_FREE_IW_SYS);
    if (!ZV_ERROR_P(s))
        s = fill(t, type, *config);
    if (ZV_ERROR_P(s)) {
        if (t.entry)
            t.undo();
        tables->bridging_pool.handles[index].handle = 0;
        return s;
    }
    return ZV_OK;
}

ZV_status ZVI_IwBridgeSystemRelease(ZV_U32 chip, ZV_handle system)
{
    ZVI_iw_bridging_system *e = bridging_system_of(system);
    if (e == nullptr)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_iw_bridging &b = e->bridging;
    /* A rule search is running the application's callbacks over this system. */
    if (b.walks != 0)
        return ZVI_ERROR(ZV_ERR_INUSE);
    const bool vlan_aware = zvi::handle_subtype(system) == ZVI_IW_SYSTEM_BRIDGING_2;
    if (vlan_aware)
        if (ZV_status s = ZVI_IwCheckMembersetHash(chip, system); ZV_ERROR_P(s))
            return s;
    if (ZV_status s = ZVI_IwCheckForwardingHash(chip, system); ZV_ERROR_P(s))
        return s;
    /* Its own LPM table goes with it: not while prefix flows or class
       filters use the table, or anything but the system names it. */
    const zvi::names::Object me = zvi::names::of_handle(system);
    if (b.lpm_table != 0 && !ZV_ERROR_P(b.lpm_table)) {
        const zvi::names::Object table = zvi::names::of_handle(b.lpm_table);
        if (ZVI_IwLpmTableUsers(b.lpm_table) != 0 ||
            zvi::names::total(chip, table) != zvi::names::count(chip, table, me))
            return ZVI_ERROR(ZV_ERR_IW_SYSTEM_NOT_EMPTY);
    }
    if (ZV_status s = ZVI_MfcFreeAll(system, 1); ZV_ERROR_P(s))
        return s;
    if (b.learning == 1)
        if (ZV_status s = ZVI_FreeLearningQueue(chip, system); ZV_ERROR_P(s))
            return s;
    if (vlan_aware)
        free_table(chip, b.member_set_hash, b.member_set_size_code);
    free(b.port_tx_table);
    b.port_tx_table = nullptr;
    free_table(chip, b.fdb_hash, b.fdb_size_code);
    b.fdb_hash = 0;
    b.member_set_hash = 0;
    b.learning_ring = b.learning_read = 0;
    ZVI_IwBridgeFlowRelease(&e->flows);
    ZVI_IwClassRelease(&e->classes);
    if (b.dfc.filters != nullptr)
        (void)ZVI_IwDfcDelete(system, 1);
    if (b.lpm_table != 0 && !ZV_ERROR_P(b.lpm_table))
        ZVI_IwLpmTableGive(b.lpm_table);
    b.lpm_table = 0;
    /* Its record goes: the names it kept (its own table; its forwarding
       entries', none by now) go with it. */
    (void)zvi::names::drop_all(chip, me);
    return ZV_OK;
}

ZV_status ZVI_IwBridgeFlowInitialize(ZVI_iw_general_flow_block *block, ZV_U32 capacity)
{
    return ZVI_IwGeneralFlowInitialize(block, capacity, ZV_ERR_BRIDGEPATH_REG_ALLOC_FAILED,
                                       ZV_ERR_BRIDGE_REG_ALLOC_FAILED);
}

void ZVI_IwBridgeFlowRelease(ZVI_iw_general_flow_block *block) { ZVI_IwGeneralFlowRelease(block); }

ZV_status ZVI_IwBPortInitialize(ZV_handle system, ZV_U32 capacity)
{
    ZVI_iw_bridging_system *e = bridging_system_of(system);
    if (e == nullptr)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_iw_bport_pool &p = e->bridging.bports;
    p = ZVI_iw_bport_pool{};
    p.head = p.tail = -1;
    p.capacity = static_cast<ZV_U16>(capacity);
    if (capacity == 0)
        return ZV_OK;
    auto *ports = static_cast<ZVI_iw_bport_entry *>(calloc(capacity, sizeof(ZVI_iw_bport_entry)));
    if (ports == nullptr)
        return ZVI_ERROR(ZV_ERR_BPORT_REG_ALLOC_FAILED);
    for (ZV_U32 i = 0; i < capacity; i++)
        ports[i].next_free = i + 1 < capacity ? i + 1 : 0xFFFFFFFFu;
    /* With the Ethernet OAM module each record gets its OAM buffers: 8 bytes
       and two sets of eight u16 use counts. */
    if (zvi::find<zvi::slot::IwEnetOam>(zvi::handle_chip(system))) {
        for (ZV_U32 i = 0; i < capacity; i++)
            for (ZV_U32 k = 0; k < 3; k++) {
                ports[i].oam[k] = calloc(1, k == 0 ? kOamFirstBuffer : kOamCountBuffer);
                if (ports[i].oam[k] == nullptr) {
                    free_oam(ports, capacity);
                    free(ports);
                    return ZVI_ERROR(ZV_ERR_BPORT_REG_ALLOC_FAILED);
                }
            }
    }
    p.ports = ports;
    p.head = 0;
    p.tail = static_cast<ZV_S32>(capacity - 1);
    p.initialised = 1;
    return ZV_OK;
}

void ZVI_IwBPortRelease(ZV_handle system)
{
    if (ZVI_iw_bridging_system *e = bridging_system_of(system)) {
        /* The member lists of the ports' member-set flows go with the ports. */
        for (ZV_U32 i = 0; e->bridging.bports.ports && i < e->bridging.bports.capacity; i++)
            ZVI_LinkedListFree(reinterpret_cast<ZV_iw_member_entry **>(&e->bridging.bports.ports[i].member_list));
        free_oam(e->bridging.bports.ports, e->bridging.bports.capacity);
        free(e->bridging.bports.ports);
        e->bridging.bports = ZVI_iw_bport_pool{};
        e->bridging.bports.head = e->bridging.bports.tail = -1;
    }
}

ZV_status ZVI_IwLearningQueueAlloc(ZV_U32 chip)
{
    uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(chip);
    if (bases == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    const ZV_U32 systems = bridging_count(chip);
    if (systems == 0)
        return ZV_OK;
    const ChipBlock table =
        chip_alloc(ZVI_MemoryMapGet(chip), ZVI_IW_LEARNING_VBUS, uint64_t{systems} * ZVI_IW_LEARNING_TABLE_ENTRY,
                   ZVI_IW_LEARNING_TABLE_ENTRY);
    if (!table)
        return ZVI_ERROR(ZV_ERR_IW_LEARNING_QUEUE_ALLOCATION);
    bases[ZVI_IW_BASE_LEARNING] = table.bus;
    bases[ZVI_IW_BASE_LEARNING + 1] = table.host;
    chip_clear(table.host, systems * ZVI_IW_LEARNING_TABLE_ENTRY);
    return ZV_OK;
}

ZV_status ZVI_CreateBridgingFeatures(ZV_handle system)
{
    ZVI_iw_bridging_system *e = bridging_system_of(system);
    if (e == nullptr)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (ZV_status s = ZVI_FlowsListBuild(system, ZVI_IW_FLOW_KIND_IPV4); ZV_ERROR_P(s))
        return s;
    if (e->bridging.classification_mode != kClassificationRules)
        return ZV_OK;
    if (e->bridging.classifier_type == ZVI_IW_BRIDGING_CLASSIFIER_DFC) {
        const ZVI_dfc_filter_block &dfc = e->bridging.dfc;
        if (dfc.kinds & ZVI_DFC_TYPE_MFC)
            if (ZV_status s = ZVI_IwSystemCreateMfc(system, 2, dfc.mfc_filter); ZV_ERROR_P(s))
                return s;
        if (dfc.kinds & ZVI_DFC_TYPE_EMC)
            if (ZV_status s = ZVI_IwSystemCreateEmc(system, 0); ZV_ERROR_P(s))
                return s;
        if (ZV_status s = ZVI_IwSystemUpdateDfcFilters(system, 1); ZV_ERROR_P(s))
            return s;
    }
    e->classes.flags |= ZVI_IW_CLASS_BUILT;
    return ZV_OK;
}

ZV_status ZVI_IwCheckForwardingHash(ZV_U32 chip, ZV_handle system)
{
    const ZVI_iw_bridging_system *e = bridging_system_of(system);
    if (e == nullptr)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    return hash_empty(chip, e->bridging.fdb_hash, e->bridging.fdb_size_code);
}

ZV_status ZVI_IwCheckMembersetHash(ZV_U32 chip, ZV_handle system)
{
    const ZVI_iw_bridging_system *e = bridging_system_of(system);
    if (e == nullptr)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    return hash_empty(chip, e->bridging.member_set_hash, e->bridging.member_set_size_code);
}

ZV_status ZVI_IwLearningRingCheck(ZV_U32 chip, const ZVI_iw_bridging *bridging)
{
    const ZVI_iw_bridging &b = *bridging;
    const ZV_U32 first = ZVI_get_zelbus_from_host(chip, ZVI_IW_LEARNING_VBUS, b.learning_ring);
    const ZV_U32 n = b.learning_queue_size ? b.learning_queue_size : 1;
    ZV_U32 address = first;
    bool read_met = b.learning_read == 0;
    for (ZV_U32 i = 0; i < n; i++) {
        uintptr_t host = 0;
        if (ZV_status s = ZVI_HostOfChipWord(chip, ZVI_IW_LEARNING_VBUS, address, ZVI_IW_LEARNING_ENTRY, &host);
            ZV_ERROR_P(s))
            return s;
        read_met = read_met || host == b.learning_read;
        address = lq::Link::next.load(host) << 4;
        /* Back on the first entry before the n-th link: a shorter loop. */
        if (address == first && i + 1 < n)
            return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    /* Not back on the first after n links: a loop that leaves it out. */
    if (address != first || !read_met)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    return ZV_OK;
}

ZV_status ZVI_FreeLearningQueue(ZV_U32 chip, ZV_handle system)
{
    const ZVI_iw_bridging_system *e = bridging_system_of(system);
    if (e == nullptr)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZVI_iw_bridging &b = e->bridging;
    if (b.learning_ring == 0)
        return ZV_OK;
    if (ZV_ERROR_P(ZVI_IwLearningRingCheck(chip, &b)))
        return ZV_OK; /* nothing given back from a broken ring, reported by the check */
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    ZV_U32 address = ZVI_get_zelbus_from_host(chip, ZVI_IW_LEARNING_VBUS, b.learning_ring);
    const ZV_U32 n = b.learning_queue_size ? b.learning_queue_size : 1;
    for (ZV_U32 i = 0; i < n; i++) {
        uintptr_t host = 0;
        if (ZV_status s = ZVI_HostOfChipWord(chip, ZVI_IW_LEARNING_VBUS, address, ZVI_IW_LEARNING_ENTRY, &host);
            ZV_ERROR_P(s))
            return s;
        const ZV_U32 next = lq::Link::next.load(host) << 4;
        if (ZV_status s = chip_free_address(map, ZVI_IW_LEARNING_VBUS, address); ZV_ERROR_P(s))
            return s;
        address = next;
    }
    return ZV_OK;
}

} // extern "C"
