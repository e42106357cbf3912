/*
 * Typed access to the registry's records (C++ inside the driver).
 *
 * Every record the registry keeps for a chip lives in a slot: an entry of the
 * chip's resource table, or a field of its chip block. A slot is a small
 * trait struct that gives its record type, how to find the record, and the
 * code of its absence. There are two ways to read a slot, and only two:
 *
 *     ZVI_tgu_registry *tgu = zvi::find<zvi::slot::Tgu>(chip);   // NULL when absent
 *
 *     auto timing = zvi::get<zvi::slot::Timing>(ZVI_SITE, chip);  // absence is an error
 *     if (!timing)
 *         return timing.status();
 *     timing->prescaler ...
 *
 * and within a registry call, through its chip context (core/zvi_registry_call.h):
 *
 *     call.chip().find<zvi::slot::Ta>()
 *
 * Invariants:
 *  1. find never raises: a chip the driver does not have, an index outside
 *     the slot and an empty slot all answer NULL.
 *  2. get raises once, at the caller's site: ZV_ERR_ZELVANE for a chip the
 *     driver does not have, else the slot's own code of absence. A slot whose
 *     absence is no error (code 0: today's callers take an empty slot as
 *     "not configured") has no get; it is read with find.
 *  3. Entry slots store their record in the entry's object word; the casts
 *     from that word to the record type are in the slots' locate and in
 *     entry_record, the typed read of an entry the caller already holds (a
 *     device operation is handed its device's entry). Nothing else casts a
 *     registry record.
 *  4. Records whose module is not built yet are opaque structs, declared here
 *     and completed by their module; never void* at a use site.
 */
#ifndef ZVI_REGISTRY_SLOTS_H
#define ZVI_REGISTRY_SLOTS_H

#ifndef __cplusplus
#error "core/zvi_registry_slots.h is C++ only"
#endif

#include <stddef.h>

#include <atomic>
#include <type_traits>

#include "core/zvi_channel.h"
#include "core/zvi_port.h"
#include "core/zvi_registry.h"
#include "core/zvi_result.h"

/* ---- record types ---------------------------------------------------------- */

/* Records of built modules (completed in their modules' headers). */
struct ZVI_mp_system;
struct ZVI_mp_head;
struct ZVI_ima_system;
struct ZVI_ima_head;
struct ZVI_firmware_image_record;
struct ZVI_sa_registry;
struct ZVI_memory_map;
struct ZVI_tgu_registry;
struct ZVI_brg_entry;
struct ZVI_event_queue;
struct ZVI_ta_record;
struct ZVI_fifo_manager;
struct ZVI_zc_ts_record;
struct ZVI_host_cmd_record;
struct ZVI_dps_global;
struct ZVI_atm_record;
struct ZVI_hspi_global;
struct ZVI_port_group;
struct ZVI_port_limit;
struct ZVI_pq_record;
struct ZVI_mq_record;
struct ZVI_iw_gap_size;
struct ZVI_iw_global_record;
struct ZVI_packet_global;
struct ZVI_ftd_pool;
struct ZVI_mch_global;
struct ZVI_tpt;
struct ZVI_scheduler;
struct ZVI_pdcp_record;
struct ZVI_class_table;
struct ZVI_hw_device;
struct ZVI_device_record;
struct ZVI_enet_port_record;
struct ZVI_qnode_record;
struct ZVI_npool;
struct ZVI_policer_module;
struct ZVI_rohc_module;
struct ZVI_mmb_iphc_module;

/* Operation records of the optional modules (core/system/zvi_module_records.h):
   installed read-only by the module's init, called by the core. */
struct ZVI_link_aggregation_ops;
struct ZVI_efm_bonding_ops;
struct ZVI_ptp_ops;
struct ZVI_rohc_ops;
struct ZVI_mmb_iphc_ops;
struct ZVI_gbond_ops;
struct ZVI_slow_protocol_ops;
struct ZVI_policer_ops;
struct ZVI_commit_only_ops;

/* Records of modules not built yet: opaque until their module lays them out. */
struct ZVI_mlppp_bundle;
struct ZVI_mfr_module;
struct ZVI_fields_collectors_module;
struct ZVI_mii_mgmt_module;
struct ZVI_iw_bfd_module;
struct ZVI_iw_background_module;
struct ZVI_iw_overflow_module;
struct ZVI_iw_enet_oam_module;
struct ZVI_mfc_module;
struct ZVI_dfc_module;
struct ZVI_iphc_module;
struct ZVI_hc_module;
struct ZVI_trans_ces_module;
struct ZVI_tdm_switch_module;
struct ZVI_pppmux_module;
struct ZVI_ip_frag_module;
struct ZVI_message_queue_module;
struct ZVI_millisecond_timer;
struct ZVI_phs_module;
struct ZVI_token_thread_registry;
struct ZVI_sw_timestamp;
struct ZVI_psu;
struct ZVI_channel_record;

namespace zvi {

namespace detail {
/* The registry record (core/zvi_registry_class.cpp); reached here only to find
   a chip's context, the state word, or whether the CRC table is built,
   without a call. */
extern ZVI_registry registry;

/* The life-cycle state word, read and written atomically: every public call
   reads it in place, without the lock. */
inline std::atomic_ref<ZV_U32> state_ref() { return std::atomic_ref<ZV_U32>(registry.state); }
} // namespace detail

/* Whether the registry's CRC-32 byte table is built (cleared at each system
   init); read in place, as the forwarding lookups ask at every search. */
inline bool crc32_table_ready() { return detail::registry.crc32_ready != 0; }

/* The host offset of a chip's virtual bus (0 for a chip without a memory map
   or a bus without memory), read in place from the registry's copy of the
   installed map: one load where the map itself is three away. The chip is a
   handle's chip field, below ZVI_CHIPS_MAX. */
inline uintptr_t vbus_offset(ZV_U32 chip, ZV_U32 vbus)
{
    return chip < ZVI_CHIPS_MAX && vbus < ZVI_REGISTRY_VBUSES ? detail::registry.vbus_offsets[vbus][chip] : 0;
}

/* Copies a chip's installed map (NULL: none) into the registry's copy of its
   offsets (core/memory/zvi_memory.cpp). */
void vbus_offsets_refresh(ZV_U32 chip, const ZVI_memory_map *map);

/* ---- the chip's records ------------------------------------------------------ */

/* One chip's block and resource table, found once. An empty context (false)
   stands for a chip the driver does not have. */
class ChipContext {
public:
    ChipContext() = default;
    ChipContext(ZV_U32 index, ZVI_registry_chip *block, ZVI_resource_table *table)
        : index_(index), block_(block), table_(table)
    {
    }

    /* The context of `chip`, or an empty one; raises nothing. */
    static ChipContext of(ZV_U32 chip);

    explicit operator bool() const { return block_ != nullptr; }

    ZV_U32 index() const { return index_; }
    ZVI_registry_chip &block() const { return *block_; }
    ZVI_resource_table &resources() const { return *table_; }
    ZVI_registry_resource_entry &entry(ZV_U32 k) const { return table_->entry[k]; }

    /* The register window's host address, 0 while none is installed. */
    uintptr_t window() const { return block_->register_base.valid == 1 ? block_->register_base.window : 0; }
    /* The window, or ZV_ERR_RIF_BUS_UNINITIALIZED raised at `site`. */
    Result<uintptr_t> window(const Site &site) const;
    ZVI_capability_record *capability() const { return block_->capability; }
    ZVI_hw_device *hw_device() const;

    template <typename S, typename... I> typename S::record *find(I... index) const
    {
        return S::locate(*this, index...);
    }
    template <typename S, typename... I> Result<typename S::record *> get(const Site &site, I... index) const
    {
        static_assert(S::absent != 0, "an empty slot of this kind is no error: read it with find");
        if (typename S::record *r = S::locate(*this, index...))
            return r;
        return Failure{raise(site, S::absent_of(index...))};
    }
    /* Stores `record` in the slot (NULL empties it). */
    template <typename S> void install(typename S::record *record) const { S::install(*this, record); }

private:
    ZV_U32 index_ = 0;
    ZVI_registry_chip *block_ = nullptr;
    ZVI_resource_table *table_ = nullptr;
};

/* The context of `chip`, or ZV_ERR_ZELVANE raised at `site`. */
inline Result<ChipContext> chip_context(const Site &site, ZV_U32 chip)
{
    if (ChipContext c = ChipContext::of(chip))
        return c;
    return Failure{raise(site, ZV_ERR_ZELVANE)};
}

/* ---- slot kinds --------------------------------------------------------------- */

/* What every slot shares: the code of its absence, the same for any index. */
template <typename T, ZV_U32 Absent> struct SlotOf {
    using record = T;
    static constexpr ZV_U32 absent = Absent;
    static constexpr bool in_entry = false; /* the record is a resource entry's object */
    template <typename... I> static constexpr ZV_U32 absent_of(I...) { return Absent; }
};

/* A resource-table entry holding one record. A record its owner hands over
   read-only (an operation record) has a const type: the entry's word keeps it,
   nobody writes through it. */
template <ZV_U32 K, typename T, ZV_U32 Absent> struct EntrySlot : SlotOf<T, Absent> {
    static_assert(K < ZVI_RESOURCE_ENTRIES);
    static constexpr ZV_U32 entry = K;
    static constexpr bool in_entry = true;
    static T *locate(const ChipContext &c) { return static_cast<T *>(c.entry(K).object); }
    static void install(const ChipContext &c, T *record)
    {
        c.entry(K).object = const_cast<std::remove_const_t<T> *>(record);
    }
};

/* A chip-block field holding a pointer to its record. */
template <auto Field, typename T, ZV_U32 Absent> struct FieldSlot : SlotOf<T, Absent> {
    static T *locate(const ChipContext &c) { return c.block().*Field; }
    static void install(const ChipContext &c, T *record) { c.block().*Field = record; }
};

/* A chip-block field that is the record itself (always present). */
template <auto Field, typename T> struct BlockSlot : SlotOf<T, 0> {
    static T *locate(const ChipContext &c) { return &(c.block().*Field); }
};

/* Record `index` of an object block (queue nodes, pools), NULL beyond it. */
template <auto Field, typename T> struct BlockRecordSlot : SlotOf<T, ZV_ERR_ZDRV> {
    static T *locate(const ChipContext &c, ZV_U32 index)
    {
        const ZVI_object_block &b = c.block().*Field;
        if (!b.records || index >= b.max || b.record_size == 0)
            return nullptr;
        return reinterpret_cast<T *>(static_cast<ZV_U8 *>(b.records) + (size_t)index * b.record_size);
    }
};

/* Element `index` of a channel block's record array (and its record), NULL
   beyond the array. */
template <auto Field> struct ChannelSlot : SlotOf<ZVI_channel_record, ZV_ERR_ZDRV> {
    static ZVI_channel_slot *slot(const ChipContext &c, ZV_U32 index)
    {
        const ZVI_channel_block &b = c.block().*Field;
        if (!b.slots || index >= b.count)
            return nullptr;
        return &b.slots[index];
    }
    static ZVI_channel_record *locate(const ChipContext &c, ZV_U32 index)
    {
        ZVI_channel_slot *s = slot(c, index);
        return s ? &s->record : nullptr;
    }
};

/* ---- the slots ------------------------------------------------------------------- */

/* Resource-table entries of one module record each: name, entry, record
   type, and the code of an empty entry (0: no error, read with find). */
#define ZVI_REGISTRY_ENTRY_SLOTS(X)                                                                                 \
    X(Mlppp, ZVI_RES_MLPPP, ZVI_mp_system, 0)                                                                       \
    X(Ima, ZVI_RES_IMA, ZVI_ima_system, 0)                                                                          \
    X(Gbond, ZVI_RES_GBOND, const ZVI_gbond_ops, 0)                                                                 \
    X(Mfr, ZVI_RES_MFR, ZVI_mfr_module, 0)                                                                          \
    X(EfmBonding, ZVI_RES_EFM_BONDING, const ZVI_efm_bonding_ops, ZV_ERR_ZDRV_MODULE_UNINITIALIZED)                 \
    X(FieldsCollectors, ZVI_RES_FIELDS_COLLECTORS, ZVI_fields_collectors_module, ZV_ERR_ZDRV_MODULE_UNINITIALIZED)  \
    X(LinkAggregation, ZVI_RES_LINK_AGGREGATION, const ZVI_link_aggregation_ops, ZV_ERR_ZDRV_MODULE_UNINITIALIZED)  \
    X(EfmBondingEnet, ZVI_RES_EFM_BONDING_ENET, const ZVI_efm_bonding_ops, ZV_ERR_ZDRV_MODULE_UNINITIALIZED)        \
    X(Sa, ZVI_RES_SA, ZVI_sa_registry, 0)                                                                           \
    X(Tgu, ZVI_RES_TGU, ZVI_tgu_registry, 0)                                                                        \
    X(Brg, ZVI_RES_BRG, ZVI_brg_entry, 0)                                                                           \
    X(Ta, ZVI_RES_TA, ZVI_ta_record, 0)                                                                             \
    X(Fifo, ZVI_RES_FIFO, ZVI_fifo_manager, 0)                                                                      \
    X(HostCmd, ZVI_RES_HOST_CMD, ZVI_host_cmd_record, 0)                                                            \
    X(MiiMgmt, ZVI_RES_MII_MGMT, ZVI_mii_mgmt_module, 0)                                                            \
    X(DpsGlobal, ZVI_RES_DPS_GLOBAL, ZVI_dps_global, 0)                                                             \
    X(Atm, ZVI_RES_ATM, ZVI_atm_record, 0)                                                                          \
    X(HspiGlobal, ZVI_RES_HSPI_GLOBAL, ZVI_hspi_global, 0)                                                          \
    X(PortGroup, ZVI_RES_PORT_GROUP, ZVI_port_group, 0)                                                             \
    X(PortLimit, ZVI_RES_PORT_LIMIT, ZVI_port_limit, 0)                                                             \
    X(PriorityQueue, ZVI_RES_PRIORITY_QUEUE, ZVI_pq_record, 0)                                                      \
    X(MultiQueue, ZVI_RES_MULTI_QUEUE, ZVI_mq_record, 0)                                                            \
    X(IwGapSize, ZVI_RES_IW_GAP_SIZE, ZVI_iw_gap_size, 0)                                                           \
    X(IwGlobal, ZVI_RES_IW_GLOBAL, ZVI_iw_global_record, ZV_ERR_IW_GLOBAL_UNDEFINED)                                \
    X(IwBfd, ZVI_RES_IW_BFD, ZVI_iw_bfd_module, 0)                                                                  \
    X(IwBackground, ZVI_RES_IW_BACKGROUND, ZVI_iw_background_module, 0)                                             \
    X(IwOverflow, ZVI_RES_IW_OVERFLOW, ZVI_iw_overflow_module, 0)                                                   \
    X(IwEnetOam, ZVI_RES_IW_ENET_OAM, ZVI_iw_enet_oam_module, ZV_ERR_ZDRV_MODULE_UNINITIALIZED)                     \
    X(Mfc, ZVI_RES_MFC, ZVI_mfc_module, 0)                                                                          \
    X(Dfc, ZVI_RES_DFC, ZVI_dfc_module, 0)                                                                          \
    X(Iphc, ZVI_RES_IPHC, ZVI_iphc_module, 0)                                                                       \
    X(Hc, ZVI_RES_HC, ZVI_hc_module, 0)                                                                             \
    X(PacketGlobal, ZVI_RES_PACKET_GLOBAL, ZVI_packet_global, 0)                                                    \
    X(MchGlobal, ZVI_RES_MCH_GLOBAL, ZVI_mch_global, 0)                                                             \
    X(TransCes, ZVI_RES_TRANS_CES, ZVI_trans_ces_module, 0)                                                         \
    X(TdmSwitch, ZVI_RES_TDM_SWITCH, ZVI_tdm_switch_module, 0)                                                      \
    X(Tpt, ZVI_RES_TPT, ZVI_tpt, 0)                                                                                 \
    X(Ptp, ZVI_RES_PTP, const ZVI_ptp_ops, ZV_ERR_PTP_MODULE_UNINITIALIZED)                                         \
    X(Rohc, ZVI_RES_ROHC, ZVI_rohc_module, 0)                                                                       \
    X(MmbIphc, ZVI_RES_MMB_IPHC, ZVI_mmb_iphc_module, 0)                                                            \
    X(Scheduler, ZVI_RES_SCHEDULER, ZVI_scheduler, 0)                                                               \
    X(MqScheduler, ZVI_RES_MQ_SCHEDULER, ZVI_scheduler, 0)                                                          \
    X(Pppmux, ZVI_RES_PPPMUX, ZVI_pppmux_module, 0)                                                                 \
    X(IpFrag, ZVI_RES_IP_FRAG, ZVI_ip_frag_module, 0)                                                               \
    X(SlowProManage, ZVI_RES_SLOW_PRO_MANAGE, const ZVI_slow_protocol_ops, 0)                                       \
    X(MessageQueue, ZVI_RES_MESSAGE_QUEUE, ZVI_message_queue_module, ZV_ERR_ZDRV_MODULE_UNINITIALIZED)              \
    X(MillisecondTimer, ZVI_RES_MILLISECOND_TIMER, ZVI_millisecond_timer, 0)                                        \
    X(Phs, ZVI_RES_PHS, ZVI_phs_module, 0)                                                                          \
    X(Pdcp, ZVI_RES_PDCP, ZVI_pdcp_record, 0)                                                                       \
    X(TokenThread, ZVI_RES_TOKEN_THREAD, ZVI_token_thread_registry, 0)                                              \
    X(Policer, ZVI_RES_POLICER, ZVI_policer_module, 0)                                                               \
    X(Congestion, ZVI_RES_CONGESTION, const ZVI_commit_only_ops, 0)                                                 \
    X(Pce, ZVI_RES_PCE, const ZVI_commit_only_ops, 0)                                                               \
    X(Gpe, ZVI_RES_GPE, const ZVI_commit_only_ops, 0)                                                               \
    X(HwDevice, ZVI_RES_HW_DEVICE, ZVI_hw_device, 0)

/* Entry k's trait: entry index -> record type -> code of absence. */
template <ZV_U32 K> struct entry_slot;

namespace slot {

#define ZVI_DEFINE_ENTRY_SLOT(name, k, type, code)                                                                  \
    struct name : EntrySlot<k, type, code> {};
ZVI_REGISTRY_ENTRY_SLOTS(ZVI_DEFINE_ENTRY_SLOT)
#undef ZVI_DEFINE_ENTRY_SLOT

/* What the core reads of records that subsystems lay out: the head each
   owner embeds first in its record (the owner asserts its offset next to the
   record). The entry has one type, the owner's; these are views of it. */
struct ImaHead : EntrySlot<ZVI_RES_IMA, ZVI_ima_head, 0> {};
struct MlpppHead : EntrySlot<ZVI_RES_MLPPP, ZVI_mp_head, 0> {};
struct PolicerHead : EntrySlot<ZVI_RES_POLICER, const ZVI_policer_ops, 0> {};
struct RohcHead : EntrySlot<ZVI_RES_ROHC, const ZVI_rohc_ops, 0> {};
struct MmbIphcHead : EntrySlot<ZVI_RES_MMB_IPHC, const ZVI_mmb_iphc_ops, 0> {};

/* The event-queue records (entry 56): visible only once the chip is
   initialised, so a signal arriving during system init finds none. */
struct InterruptQueue : EntrySlot<ZVI_RES_INTERRUPT_QUEUE, ZVI_event_queue, 0> {
    static ZVI_event_queue *locate(const ChipContext &c)
    {
        if (!(c.resources().chip_state & 1u))
            return nullptr;
        return EntrySlot::locate(c);
    }
    /* The records installed, visible or not (for their owner to replace). */
    static ZVI_event_queue *installed(const ChipContext &c) { return EntrySlot::locate(c); }
};

/* The chip's memory map (entry 52); the registry keeps a copy of its bus
   offsets (vbus_offset), refreshed whenever a map is installed or taken off. */
struct Memory : EntrySlot<ZVI_RES_MEMORY, ZVI_memory_map, 0> {
    static void install(const ChipContext &c, ZVI_memory_map *record)
    {
        EntrySlot::install(c, record);
        vbus_offsets_refresh(c.index(), record);
    }
};

/* The engine time-stamp record (entry 59); the chip block keeps a copy. */
struct ZcTs : EntrySlot<ZVI_RES_ZC_TS, ZVI_zc_ts_record, 0> {
    static void install(const ChipContext &c, ZVI_zc_ts_record *record)
    {
        EntrySlot::install(c, record);
        c.block().zc_ts = record;
    }
};

/* The multi-class Ethernet table (entry 102): the entry is in use while a
   table is installed; taking the table off frees it. */
struct EnetMultiClass : EntrySlot<ZVI_RES_ENET_MULTI_CLASS, ZVI_class_table, 0> {
    static void install(const ChipContext &c, ZVI_class_table *record)
    {
        EntrySlot::install(c, record);
        c.entry(ZVI_RES_ENET_MULTI_CLASS).state = record ? 1u : 0u;
    }
};

/* A port record by entry (ports 0-37), read through its head; an entry not
   in use is an unused port. */
struct Port : SlotOf<ZVI_port_head, 0> {
    static constexpr bool in_entry = true;
    static ZVI_port_head *locate(const ChipContext &c, ZV_U32 k)
    {
        if (k > ZVI_PORT_XGI_LAST || !(c.entry(k).state & 1u))
            return nullptr;
        return static_cast<ZVI_port_head *>(c.entry(k).object);
    }
};

/* A port record of its owner's type by entry, while the entry is in use:
   the record starts with its ZVI_port_head (core/zvi_port.h, invariant 1). */
template <typename Record> struct PortRecord : SlotOf<Record, 0> {
    static constexpr bool in_entry = true;
    static Record *locate(const ChipContext &c, ZV_U32 k)
    {
        static_assert(std::is_standard_layout_v<Record>, "a port record starts with its head");
        if (k >= ZVI_RESOURCE_ENTRIES || !(c.entry(k).state & 1u))
            return nullptr;
        return static_cast<Record *>(c.entry(k).object);
    }
};

/* The Ethernet port record of identifier k (20-37) when its entry holds one,
   in use or not (the port module tags the records it made in word 0). */
struct EnetPort : SlotOf<ZVI_enet_port_record, 0> {
    static constexpr bool in_entry = true;
    static ZVI_enet_port_record *locate(const ChipContext &c, ZV_U32 k)
    {
        if (k < ZVI_PORT_ENET_FIRST || k > ZVI_PORT_XGI_LAST)
            return nullptr;
        return static_cast<ZVI_enet_port_record *>(c.entry(k).object);
    }
};

/* A device record by entry. Entries the index map gives to ports, modules,
   bundles and the hardware device never hold a device: a device handle naming
   one (public input) is refused like an empty entry. */
struct Device : SlotOf<ZVI_device_record, ZV_ERR_DEVICE> {
    static constexpr bool in_entry = true;
    static constexpr bool holds_devices(ZV_U32 k)
    {
        return k > ZVI_RES_GPE && !(k >= ZVI_RES_MLPPP_BUNDLE_FIRST && k <= ZVI_RES_MLPPP_BUNDLE_LAST) &&
               k != ZVI_RES_HW_DEVICE && k < ZVI_RESOURCE_ENTRIES;
    }
    static ZVI_device_record *locate(const ChipContext &c, ZV_U32 k)
    {
        return holds_devices(k) ? static_cast<ZVI_device_record *>(c.entry(k).object) : nullptr;
    }
    /* An entry beyond the table is no device entry at all. */
    static constexpr ZV_U32 absent_of(ZV_U32 k) { return k < ZVI_RESOURCE_ENTRIES ? ZV_ERR_DEVICE : ZV_ERR_ZDRV; }
};

/* The firmware image record of engine group 0-3 (entries 47-50). */
struct Zelhive : SlotOf<ZVI_firmware_image_record, 0> {
    static constexpr bool in_entry = true;
    static ZVI_firmware_image_record *locate(const ChipContext &c, ZV_U32 group)
    {
        return group < 4 ? static_cast<ZVI_firmware_image_record *>(c.entry(ZVI_RES_ZELHIVE_FIRST + group).object)
                         : nullptr;
    }
};

/* A multilink PPP bundle (entries 1949-2204). */
struct MlpppBundle : SlotOf<ZVI_mlppp_bundle, 0> {
    static constexpr bool in_entry = true;
    static constexpr bool in_range(ZV_U32 k)
    {
        return k >= ZVI_RES_MLPPP_BUNDLE_FIRST && k <= ZVI_RES_MLPPP_BUNDLE_LAST;
    }
    static ZVI_mlppp_bundle *locate(const ChipContext &c, ZV_U32 k)
    {
        return in_range(k) ? static_cast<ZVI_mlppp_bundle *>(c.entry(k).object) : nullptr;
    }
};

/* Chip-block fields. */
struct RegisterBase : SlotOf<ZVI_register_base, ZV_ERR_RIF_BUS_UNINITIALIZED> {
    static ZVI_register_base *locate(const ChipContext &c)
    {
        return c.block().register_base.valid == 1 ? &c.block().register_base : nullptr;
    }
};
struct Timing : FieldSlot<&ZVI_registry_chip::timing, ZVI_timing, ZV_ERR_TS_UNINITIALIZED> {};
struct SwTimestamp : FieldSlot<&ZVI_registry_chip::sw_timestamp, ZVI_sw_timestamp, 0> {};
struct Psu : FieldSlot<&ZVI_registry_chip::psu, ZVI_psu, 0> {};
struct Zmux : FieldSlot<&ZVI_registry_chip::zmux_devices, ZVI_zmux_device, 0> {}; /* the chip's ZMUX interface */
struct FtdPool : FieldSlot<&ZVI_registry_chip::ftd, ZVI_ftd_pool, 0> {};
/* The interworking tables the interworking modules hang on the chip. */
struct Fiwt : FieldSlot<&ZVI_registry_chip::fiwt, ZVI_flow_agg_pool, 0> {};
struct IwPorts : FieldSlot<&ZVI_registry_chip::iw_ports, ZVI_iw_port_list, 0> {};
struct IwSystems : FieldSlot<&ZVI_registry_chip::iw_systems, ZVI_iw_system_tables, 0> {};
struct IwMulticast : FieldSlot<&ZVI_registry_chip::iw_multicast, ZVI_iw_multicast_block, 0> {};
struct LpmTrees : FieldSlot<&ZVI_registry_chip::lpm_trees, ZVI_lpm_trees, ZV_ERR_IW_LPM_NOT_ALLOCATED> {};
struct TrsAllocation : FieldSlot<&ZVI_registry_chip::trs_allocation, ZVI_trs_allocation, 0> {};
struct Capability : FieldSlot<&ZVI_registry_chip::capability, ZVI_capability_record, 0> {};
struct QNodes : BlockSlot<&ZVI_registry_chip::qnodes, ZVI_object_block> {};
struct Pools : BlockSlot<&ZVI_registry_chip::pools, ZVI_object_block> {};
struct RxChannels : BlockSlot<&ZVI_registry_chip::rx_channels, ZVI_channel_block> {};
struct TxChannels : BlockSlot<&ZVI_registry_chip::tx_channels, ZVI_channel_block> {};
struct QNode : BlockRecordSlot<&ZVI_registry_chip::qnodes, ZVI_qnode_record> {};
struct Pool : BlockRecordSlot<&ZVI_registry_chip::pools, ZVI_npool> {};
struct RxChannel : ChannelSlot<&ZVI_registry_chip::rx_channels> {};
struct TxChannel : ChannelSlot<&ZVI_registry_chip::tx_channels> {};

/* The chip-memory free list of type 1-15. */
struct FreeList : SlotOf<ZVI_mem_free_list, ZV_ERR_ZDRV> {
    static ZVI_mem_free_list *locate(const ChipContext &c, ZV_U32 type)
    {
        if (type == 0 || type > ZVI_MEM_FREE_LIST_TYPES)
            return nullptr;
        return &c.block().free_lists[type - 1];
    }
};

} // namespace slot

#define ZVI_DEFINE_ENTRY_TRAIT(name, k, type, code)                                                                 \
    template <> struct entry_slot<k> : slot::name {};
ZVI_REGISTRY_ENTRY_SLOTS(ZVI_DEFINE_ENTRY_TRAIT)
#undef ZVI_DEFINE_ENTRY_TRAIT
template <> struct entry_slot<ZVI_RES_INTERRUPT_QUEUE> : slot::InterruptQueue {};
template <> struct entry_slot<ZVI_RES_ZC_TS> : slot::ZcTs {};
template <> struct entry_slot<ZVI_RES_MEMORY> : slot::Memory {};
template <> struct entry_slot<ZVI_RES_ENET_MULTI_CLASS> : slot::EnetMultiClass {};

/* ---- find, get, install by chip index ------------------------------------------ */

/* The record, or NULL (no such chip, index outside the slot, or empty). */
template <typename S, typename... I> typename S::record *find(ZV_U32 chip, I... index)
{
    const ChipContext c = ChipContext::of(chip);
    return c ? c.find<S>(index...) : nullptr;
}

/* The record, or the failure raised at `site`: ZV_ERR_ZELVANE for a chip the
   driver does not have, else the slot's code of absence. */
template <typename S, typename... I> Result<typename S::record *> get(const Site &site, ZV_U32 chip, I... index)
{
    const ChipContext c = ChipContext::of(chip);
    if (!c)
        return Failure{raise(site, ZV_ERR_ZELVANE)};
    return c.get<S>(site, index...);
}

/* The record of an entry the caller holds, read as slot S types it (S keeps
   its records in entries); NULL for no entry or an empty one. The caller
   knows the entry is of S's kind: a device operation's entry, a walk over
   the entries S's index map gives it. */
template <typename S> typename S::record *entry_record(const ZVI_registry_resource_entry *e)
{
    static_assert(S::in_entry, "this slot's records are not resource-entry objects");
    return e ? static_cast<typename S::record *>(e->object) : nullptr;
}
template <typename S> typename S::record *entry_record(const ZVI_registry_resource_entry &e)
{
    return entry_record<S>(&e);
}

/* The record of API port `port` when its entry is in use, NULL otherwise;
   Record starts with its ZVI_port_head. */
template <typename Record> Record *port_record(ZV_U32 chip, ZV_U32 port)
{
    return find<slot::PortRecord<Record>>(chip, port);
}

/* Stores a record in the slot: ZV_OK, or ZV_ERR_ZELVANE raised at `site`. */
template <typename S> ZV_status install(const Site &site, ZV_U32 chip, typename S::record *record)
{
    const ChipContext c = ChipContext::of(chip);
    if (!c)
        return raise(site, ZV_ERR_ZELVANE);
    c.install<S>(record);
    return ZV_OK;
}

/* The chip's register window: its host address, or the failure raised at
   `site` (ZV_ERR_ZELVANE, ZV_ERR_RIF_BUS_UNINITIALIZED). */
inline Result<uintptr_t> window(const Site &site, ZV_U32 chip)
{
    const ChipContext c = ChipContext::of(chip);
    if (!c)
        return Failure{raise(site, ZV_ERR_ZELVANE)};
    return c.window(site);
}

inline Result<uintptr_t> ChipContext::window(const Site &site) const
{
    if (const ZVI_register_base *rb = find<slot::RegisterBase>())
        return rb->window;
    return Failure{raise(site, slot::RegisterBase::absent)};
}

inline ZVI_hw_device *ChipContext::hw_device() const { return find<slot::HwDevice>(); }

/* nchips is read atomically: the state tests and the lock-free paths read it
   without the lock. */
inline ChipContext ChipContext::of(ZV_U32 chip)
{
    ZVI_registry &r = detail::registry;
    if (chip >= std::atomic_ref<ZV_U32>(r.nchips).load() || r.resources == nullptr)
        return {};
    return {chip, &r.chips[chip], &r.resources[chip]};
}

} // namespace zvi

#endif
