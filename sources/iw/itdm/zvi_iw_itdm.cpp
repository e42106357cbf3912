/*
 * iTDM per chip: the feature record, the system, the chip tables laid out at
 * commit, the receive thread's FIFO and TGU, and the class-29 events (see
 * zvi_iw_itdm.h).
 */
#define ZVI_SOURCE "../sources/iw/itdm/zvi_iw_itdm"
#include "core/zvi_status.h"

#include "iw/itdm/zvi_iw_itdm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_services.h"
#include "core/zvi_channel.h"
#include "core/zvi_display.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_rx_binding.h"
#include "zdrv_iw_system.h"
#include "zvl_access.h"

namespace {

// ZVI_IwItdmSystemCreate accepts this gap and no other, so the buffer_gap kept in the record is 64
// once a system has been created.
constexpr ZV_U32 kBufferGap = 64;
// Stored big-endian, this puts the bytes FF FF FF 00 in each word of the LFCT; the other tables
// start as zeros.
constexpr ZV_U32 kLfctFill = 0xFFFFFF00u;
constexpr ZV_U32 kReadyBit = 0x10000u;
// Offsets within one command entry. Commit adds them to flow * ZVI_ITDM_CMD_ENTRY, so the two
// directions of a flow have separate ready words.
constexpr ZV_U32 kCmdIngressReady = 12, kCmdEgressReady = 44; /* byte offsets of words 3 and 11 */

/* The receive thread. */
constexpr ZV_U32 kFifoVbus = 15;
constexpr ZV_U8 kFifoZmm = 0;
constexpr ZV_U32 kFifoOwner = 28;
constexpr ZV_U32 kTguOwner = 19;
constexpr ZV_U32 kRxEntryPoint = 71;
constexpr ZV_U8 kKindBus0 = 6, kKindBus13 = 5;

/* Event word 0. */
constexpr ZV_U32 kEventRx = 1u << 15;
// Either bit is enough to make an event a transmit event: the dispatcher tests for a non-zero AND,
// not for both bits. kEventRx is tested first, so a word with bit 15 set goes to the receive side
// whatever these bits hold.
constexpr ZV_U32 kEventTx = (1u << 12) | (1u << 13);
// Handed to a callback in place of a context or tag when the event leads to no flow or
// aggregation.
constexpr ZV_U32 kNoTag = 0xFFFFFFFFu;

/* How each chip table is laid out. */
struct TableSpec {
    ZV_U32 vbus, align, ta; /* ta 0: not published */
    // What commit returns when this table's memory cannot be had, so the status tells which table
    // failed.
    ZV_U32 error;
};
// Rows are read by ZVI_ITDM_* index, the same index table_size switches on, so row order must
// follow those constants. A row out of place would give a table another one's bus, alignment and
// base register.
constexpr TableSpec kTables[ZVI_ITDM_TABLES] = {
    {15, 16, 248, ZV_ERR_IW_ITDM_TRBD_ALLOCATION}, {7, 16, 245, ZV_ERR_IW_ITDM_GTPT_ALLOCATION},
    {7, 128, 246, ZV_ERR_IW_ITDM_GCPT_ALLOCATION}, {23, 32, 250, ZV_ERR_IW_ITDM_QAT_ALLOCATION},
    {23, 4, 249, ZV_ERR_IW_ITDM_LFCT_ALLOCATION},  {7, 64, 0, ZV_ERR_IW_ITDM_MTSM_ALLOCATION},
    {7, 2, 247, ZV_ERR_IW_ITDM_MPSQ_ALLOCATION},   {23, 2, 0, ZV_ERR_IW_ITDM_MIFL_ALLOCATION},
    {11, 32, 251, ZV_ERR_IW_ITDM_STAT_ALLOCATION}, {6, 64, 0, ZV_ERR_IW_ITDM_CMD_ALLOCATION},
    {6, 8, 0, ZV_ERR_IW_ITDM_ACK_ALLOCATION},
};

/* The CPT factor: 8-CPT groups per TDM port and frame. */
ZV_U32 cpt_factor(ZV_U32 per_tdm) { return (per_tdm + 7) / 8; }

/* Bytes of each table for the feature (0: not made). */
ZV_U32 table_size(const ZV_feature_iw_itdm &f, ZV_U32 t)
{
    // multi_frame counts from zero, so 0 means one frame and 3 means four. k rounds up: 1 to 8
    // flows per port give 1, 9 give 2, 32 give 4.
    const ZV_U32 n = f.max_flows, frames = ZV_U32{f.multi_frame} + 1, k = cpt_factor(f.max_flows_per_tdm);
    switch (t) {
    case ZVI_ITDM_TRBD: return n * ZVI_ITDM_TRBD_ENTRY;
    // Entries are counted from port 4, so a higher first_tdm leaves unused entries in front. With
    // max_tdm 2, first_tdm 4 gives 2 entries (32 bytes) and first_tdm 6 gives 4 (64 bytes).
    // check_feature keeps first_tdm at 4 or more, so the subtraction cannot wrap.
    case ZVI_ITDM_GTPT: return (ZV_U32{f.max_tdm} + f.first_tdm - 4) * 16;
    // With max_tdm 2, multi_frame 1 and 9 flows per port: 2 * 128 * 2 * 2 = 1024 bytes.
    case ZVI_ITDM_GCPT: return ZV_U32{f.max_tdm} * 128 * frames * k;
    case ZVI_ITDM_QAT: return n * ZVI_ITDM_QAT_ENTRY;
    case ZVI_ITDM_LFCT: return n * ZVI_ITDM_LFCT_ENTRY;
    // The GCPT size times the flows per port, so the same figures as there give 9216 bytes.
    // Without multiple mapping the size is 0 and commit skips the table.
    case ZVI_ITDM_MTSM: return f.multiple_mapping ? ZV_U32{f.max_tdm} * f.max_flows_per_tdm * 128 * frames * k : 0;
    // Needed only when a label can carry more than one flow. Entries are 2 bytes, so an odd label
    // count gives a size that is no multiple of 4, which the fill in commit has to allow for.
    case ZVI_ITDM_MPSQ: return f.flows_per_mpls >= 2 ? ZV_U32{f.mpls_labels} * 2 : 0;
    /* ids run to min_flow_id + max_flows inclusive: one entry more than flows */
    case ZVI_ITDM_MIFL: return f.flows_per_mpls >= 2 ? (n + 1) * 2 : 0;
    case ZVI_ITDM_STAT: return n * ZVI_ITDM_STAT_ENTRY;
    case ZVI_ITDM_CMD: return n * ZVI_ITDM_CMD_ENTRY;
    case ZVI_ITDM_ACK: return n * ZVI_ITDM_ACK_ENTRY;
    default: return 0;
    }
}

// Bounds every field that table_size multiplies or subtracts, so the sizes at commit are computed
// from checked values. The first bad field decides the status, and nothing is changed here.
ZV_status check_feature(const ZV_feature_iw_itdm &f)
{
    // Value 1 is told apart from the other non-zero values: it reports "not implemented", they
    // report a bad configuration.
    if (f.port_interface == 1)
        return ZVI_ERROR(ZV_ERR_NOT_IMPLEMENTED);
    if (f.port_interface != 0)
        return ZVI_ERROR(ZV_ERR_ITDM_FEATURE_PORT_INTERFACE_CONFIG);
    if (f.max_flows == 0 || f.max_flows > ZVI_ITDM_MAX_FLOWS)
        return ZVI_ERROR(ZV_ERR_ITDM_FEATURE_MAX_FLOWS_CONFIG);
    if (f.first_tdm < 4 || f.first_tdm > 19)
        return ZVI_ERROR(ZV_ERR_ITDM_FEATURE_FIRST_TDM_CONFIG);
    if (f.max_tdm == 0 || f.max_tdm > ZVI_ITDM_PORTS)
        return ZVI_ERROR(ZV_ERR_ITDM_FEATURE_MAX_TDM_CONFIG);
    // Every port must be able to hold its full quota at once: 2 ports with 9 flows each need
    // max_flows of at least 18. The product is taken in 32 bits.
    if (f.max_flows_per_tdm == 0 || f.max_flows_per_tdm > 32 ||
        ZV_U32{f.max_flows} < ZV_U32{f.max_tdm} * f.max_flows_per_tdm)
        return ZVI_ERROR(ZV_ERR_ITDM_FEATURE_MAX_FLOW_PER_TDM_CONFIG);
    if (f.multiple_mapping > 1)
        return ZVI_ERROR(ZV_ERR_ITDM_FEATURE_MULTIPLE_MAPPPING_CONFIG);
    if (f.multi_frame > 3)
        return ZVI_ERROR(ZV_ERR_ITDM_FEATURE_MULTI_FRAME_CONFIG);
    if (f.channels_per_flow == 0 || f.channels_per_flow > 512)
        return ZVI_ERROR(ZV_ERR_ITDM_FEATURE_CHANNELS_PER_FLOW_CONFIG);
    // One label cannot carry more flows than the chip is configured for, so a small max_flows also
    // lowers this limit below 512.
    if (f.flows_per_mpls == 0 || f.flows_per_mpls > 512 || f.flows_per_mpls > f.max_flows)
        return ZVI_ERROR(ZV_ERR_ITDM_FEATURE_FLOWS_PER_MPLS_CONFIG);
    if (f.mpls_labels == 0 || f.mpls_labels > 512)
        return ZVI_ERROR(ZV_ERR_ITDM_FEATURE_MPLS_LABELS_CONFIG);
    if (f.itdm_mode > 2)
        return ZVI_ERROR(ZV_ERR_ITDM_FEATURE_ITDM_MODE_CONFIG);
    return ZV_OK;
}

/* ---- the system (type 13, one per chip, index 0) ---------------------------------------------------- */

ZV_status ZVI_IwItdmSystemCreate(ZV_handle *system, ZV_U32 chip, ZV_U32 type, void *config)
{
    if (config == nullptr)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (static_cast<const ZV_iw_sys_itdm_switching *>(config)->buffer_gap != kBufferGap)
        return ZVI_ERROR(ZV_ERR_ITDM_IW_SYSTEM_BUFFER_GAP_CONFIG);
    // The record comes from ZVI_IwItdmInit, so the feature has to be set before a system can be
    // created.
    ZVI_iw_itdm_record *r = ZVI_RegistryIwItdmGet(chip);
    if (r == nullptr)
        return ZVI_ERROR(ZV_ERR_ITDM_IW_UNDEFINED);
    r->buffer_gap = kBufferGap;
    r->system.state = 0;
    *system = zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, type, chip, 0);
    return ZV_OK;
}

// The pointer leads into the chip's own record, so the caller must not free it. A handle with an
// index other than 0 gives null, as does a chip without the feature.
ZVI_iw_system_entry *system_head(ZV_handle system)
{
    ZVI_iw_itdm_record *r = ZVI_RegistryIwItdmGet(zvi::handle_chip(system));
    return r && zvi::handle_index(system) == 0 ? &r->system : nullptr;
}

/* The system keeps nothing of its own to give back. */
ZV_status ZVI_IwItdmSystemDelete(ZV_handle) { return ZV_OK; }

// The structure is zeroed first, so an operation not assigned here stays null.
const ZVI_iw_system_type_ops kSystemType = [] {
    ZVI_iw_system_type_ops o{};
    o.create = ZVI_IwItdmSystemCreate;
    o.head = system_head;
    o.remove = ZVI_IwItdmSystemDelete;
    return o;
}();

/* ---- events ---------------------------------------------------------------------------------------------- */

void notify(ZVI_event_fn fn, ZV_U32 who, ZV_U32 word0, ZV_U32 word1)
{
    // A role without a callback drops the event quietly; the dispatchers still report it as
    // handled.
    if (fn)
        fn(who, word0, word1);
}

} // namespace

extern "C" {

void ZVI_IwItdmSystemDisplay(ZV_U32 level, ZV_handle system)
{
    if (const ZVI_iw_itdm_record *r = ZVI_RegistryIwItdmGet(zvi::handle_chip(system)))
        ZVI_UintDisplay(level, "Buffer gap", r->buffer_gap);
}

void ZVI_IwItdmTxBindingDisplay(ZV_U32, ZV_handle) {}

// Null means either that the chip has no interworking global record or that ZVI_IwItdmInit has not
// succeeded on it. The other functions use this as their test for whether iTDM is configured.
ZVI_iw_itdm_record *ZVI_RegistryIwItdmGet(ZV_U32 chip)
{
    const ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    return g ? g->itdm : nullptr;
}

ZV_U32 ZVI_ItdmInitialized(ZV_U32 chip) { return ZVI_RegistryIwItdmGet(chip) ? 1u : 0u; }

// All checks come before the first write, so a refused call leaves an earlier feature record as it
// was.
ZV_status ZVI_IwItdmInit(ZV_U32 chip_word, const ZV_feature_iw_itdm *feature)
{
    if (feature == nullptr)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (ZV_status s = check_feature(*feature); ZV_ERROR_P(s))
        return s;
    const ZV_U32 chip = zvi::handle_chip(chip_word);
    ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    if (g == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    /* The TDM switch publishes its tables through the same thread-arbiter
       bases: one chip runs one of the two. */
    if (zvi::find<zvi::slot::TdmSwitch>(chip))
        return ZVI_ERROR(ZV_ERR_RESOURCE_CONFLICT);
    // A repeated call keeps the existing record, with its flows, tables and FIFO choice, and
    // replaces only the feature. The first call starts from zeroed memory.
    if (g->itdm == nullptr) {
        auto *r = static_cast<ZVI_iw_itdm_record *>(std::calloc(1, sizeof(ZVI_iw_itdm_record)));
        if (r == nullptr)
            return ZVI_ERROR(ZV_ERR_ITDM_IW_ALLOCATION);
        g->itdm = r;
    }
    g->itdm->feature = *feature;
    return ZV_OK;
}

const ZVI_iw_system_type_ops *ZVI_IwItdmSystemType(ZV_U32 type)
{
    return type == ZV_IW_SYSTEM_ITDM ? &kSystemType : nullptr;
}

// Allocates, fills and publishes the chip tables from the stored feature. A chip without iTDM
// returns ZV_OK, but the memory map is tested first, so a missing map is an error even there.
ZV_status ZVI_IwItdmCommit(ZV_U32 chip)
{
    if (ZVI_MemoryMapGet(chip) == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_iw_itdm_record *r = ZVI_RegistryIwItdmGet(chip);
    if (r == nullptr)
        return ZV_OK;
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip);
    if (ta == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    for (ZV_U32 t = 0; t < ZVI_ITDM_TABLES; t++) {
        // Zero marks an optional table that this feature does not use; its slot in r->table is not
        // written.
        const ZV_U32 size = table_size(r->feature, t);
        if (size == 0)
            continue;
        const TableSpec &spec = kTables[t];
        const uintptr_t host = ZVI_host_malloc(chip, spec.vbus, size, spec.align);
        if (host == 0)
            return ZVI_ERROR(spec.error);
        const ZV_U32 fill = t == ZVI_ITDM_LFCT ? kLfctFill : 0;
        // Whole words first; the condition stops before a word that would pass the end. For 6
        // bytes this writes offset 0 only.
        for (ZV_U32 b = 0; b + 4 <= size; b += 4)
            zvl_be_store32(host + b, fill);
        // Clears the bytes left over by the 2-byte-entry tables: for a size of 6, 6 & ~3 is 4, so
        // bytes 4 and 5 are written.
        for (ZV_U32 b = size & ~3u; b < size; b++)
            zvl_be_store8(host + b, 0);
        // Both views are kept: the bus address goes into the base registers, the host address is
        // for access by the processor.
        r->table[t] = ZVI_itdm_table{ZVI_get_zelbus_from_host(chip, spec.vbus, host), host};
        if (t == ZVI_ITDM_CMD)
            for (ZV_U32 f = 0; f < r->feature.max_flows; f++) {
                // This has to follow the zero fill, which would otherwise wipe the ready bits.
                // Each configured flow starts with both directions marked ready.
                zvl_be_store32(host + f * ZVI_ITDM_CMD_ENTRY + kCmdIngressReady, kReadyBit);
                zvl_be_store32(host + f * ZVI_ITDM_CMD_ENTRY + kCmdEgressReady, kReadyBit);
            }
        // The MPSQ is the one optional table with a base register, so it is published here, where
        // it is known to exist. In the list after the loop, it would set a base for a table that
        // may not have been made.
        if (t == ZVI_ITDM_MPSQ)
            if (ZV_status s = ZVI_TaResBSet(ta, spec.ta, r->table[t].bus); ZV_ERROR_P(s))
                return s;
    }
    // These six have a non-zero size for any feature that passed the checks, so none needs a test.
    // Doing this after the loop means their bases are set only once every table is allocated and
    // filled. Tables with ta 0 must stay out of the list.
    for (ZV_U32 t : {ZVI_ITDM_TRBD, ZVI_ITDM_GTPT, ZVI_ITDM_GCPT, ZVI_ITDM_QAT, ZVI_ITDM_LFCT, ZVI_ITDM_STAT})
        if (ZV_status s = ZVI_TaResBSet(ta, kTables[t].ta, r->table[t].bus); ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

// Picks and allocates the receive FIFO, and leaves its number and bus in the record for
// ZVI_TguAllocItdm. It must run first: in a zeroed record fifo_bus reads as bus 0, which is a
// valid choice there and would not be noticed.
ZV_status ZVI_FifoAllocItdm(ZVI_alloc_context *a)
{
    ZVI_iw_itdm_record *r = a ? ZVI_RegistryIwItdmGet(a->chip) : nullptr;
    if (r == nullptr)
        return ZV_OK;
    const ZVI_memory_map *map = ZVI_MemoryMapGet(a->chip);
    if (map == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The FIFO follows the physical bus behind virtual bus 15, the one the TRBD is allocated on.
    // Bus 1 takes FIFO 3, buses 0 and 3 take FIFO 1, and any other bus is refused.
    const ZV_U32 bus = ZVI_MemoryBusOfVirtualBus(map, kFifoVbus);
    ZV_U32 fifo = 0;
    if (bus == 1)
        fifo = 3;
    else if (bus == 0 || bus == 3)
        fifo = 1;
    else
        return ZVI_ERROR(ZV_ERR_IW_ITDM_BG_FIFO_ALLOCATION_FAILED);
    if (ZV_status s = ZVI_RuvFifoAllocate(a->chip, kFifoZmm, fifo, 0, 0, 0, 0xFFFF, kFifoOwner, 0); ZV_ERROR_P(s))
        return s;
    // Recorded only after the allocation succeeded, so a failure does not replace the earlier
    // values.
    r->fifo = fifo;
    r->fifo_bus = bus;
    return ZV_OK;
}

// Runs twice. Phase 0 files a request for a TGU and remembers its slot in a->word.itdm; the later
// phase reads the grant from that slot and sets up the thread. The requests must be granted
// between the two calls, with the same context passed to both.
ZV_status ZVI_TguAllocItdm(ZVI_alloc_context *a, ZV_U32 phase)
{
    ZVI_iw_itdm_record *r = a ? ZVI_RegistryIwItdmGet(a->chip) : nullptr;
    if (r == nullptr)
        return ZV_OK;
    ZVI_tgu_registry *t = a->tgu;
    if (t == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (phase == 0) {
        const ZV_U32 slot = t->request_count;
        if (slot >= ZVI_TGU_REQUESTS || slot >= ZVI_TGU_COUNT)
            return ZVI_ERROR(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS);
        ZV_U8 kind = 0;
        if (r->fifo_bus == 0)
            kind = kKindBus0;
        else if (r->fifo_bus == 1 || r->fifo_bus == 3)
            kind = kKindBus13;
        else
            return ZVI_ERROR(ZV_ERR_ZDRV);
        ZVI_tgu_request &q = t->request[slot];
        // Clears leftovers in the slot, the granted flag among them, so an old grant cannot be
        // taken for a new one.
        std::memset(&q, 0, sizeof q);
        std::snprintf(q.name, sizeof q.name, "%s", "itdm_rx");
        q.kind = kind;
        // The count moves on only once the request is filled in, and it is the next requester's
        // slot number.
        t->request_count = static_cast<ZV_U8>(slot + 1);
        a->word.itdm = slot;
        return ZV_OK;
    }
    const ZV_U32 slot = a->word.itdm;
    // Rejects a slot that was never filed as well as a request that was not granted.
    if (slot >= ZVI_TGU_REQUESTS || slot >= t->request_count || !t->request[slot].granted)
        return ZVI_ERROR(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS);
    const ZV_U32 g = t->request[slot].tgu;
    if (g >= ZVI_TGU_COUNT)
        return ZVI_ERROR(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS);
    // The mux setting depends on the granted TGU as well as on the bus and FIFO, so it cannot be
    // worked out in phase 0.
    ZV_U32 rmux = 0;
    if (ZV_status s = ZVI_HwTguBusFifoRmux(g, r->fifo_bus, r->fifo, &rmux); ZV_ERROR_P(s))
        return s;
    ZVI_tgu_entry &e = t->entry[g];
    e.owner = kTguOwner;
    e.spare = r->fifo;
    const ZV_U32 serial = ZVI_TGU_FIRST_SERIAL + g;
    ZV_U32 pc = 0;
    ZV_U16 masks[4] = {};
    // Installed before the thread mode is set, because ZVI_HwTguThreadModeSet needs the pc that
    // this call returns.
    if (ZV_status s = ZVI_SaPctInstall(a->chip, kRxEntryPoint, 0, 1, static_cast<ZV_U8>(serial), &pc, nullptr, masks);
        ZV_ERROR_P(s))
        return s;
    ZV_U32 id = 0;
    if (ZV_status s = ZVI_HwSerialId(a->chip, serial, &id); ZV_ERROR_P(s))
        return s;
    e.word1 = ZVI_TguTcr2SerialId(id);
    if (ZV_status s = ZVI_HwTguThreadModeSet(t, g, 1, 2, rmux, 1, 0, pc, 0); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_HwTguThreadRuvSet(t, g, 0, r->fifo); ZV_ERROR_P(s))
        return s;
    // Set last, so the record names a TGU only after every setup step has succeeded.
    r->tgu = g;
    return ZV_OK;
}

/* A receive event names its flow (word 1 >> 16): the receive callback gets the flow's context word. */
static ZV_U32 ZVI_ItdmRxDispatchEvent(const ZVI_iw_itdm_record &r, ZV_U32 word0, ZV_U32 word1,
                                      const ZVI_event_roles &roles)
{
    // The upper half-word can be as large as 65535, so it is tested against the flow array before
    // use. Word 1 of 0x00050000 names flow 5; an index outside the array still reaches the
    // callback, with kNoTag.
    const ZV_U32 index = word1 >> 16;
    const ZV_U32 context = index < ZVI_ITDM_MAX_FLOWS ? r.flow[index].context : kNoTag;
    notify(roles.rx, context, word0, word1);
    return 1;
}

/* A transmit event names its TDM2SFP aggregation: the transmit callback gets the aggregation's tag; any
   other event goes to the status callback. */
static ZV_U32 ZVI_ItdmTxDispatchEvent(ZV_U32 chip, ZV_U32 word0, ZV_U32 word1, const ZVI_event_roles &roles)
{
    if (word0 & kEventTx) {
        // The handle is built only to look up the entry: word 1 of 0x00030000 asks for aggregation
        // 3 of this chip. A missing entry still produces a callback.
        const ZVI_iw_flow_agg_entry *e =
            ZVI_IwFlowAggEntry(zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, ZV_IW_FLOW_AGG_ITDM, chip, word1 >> 16));
        notify(roles.tx, e ? e->tag : kNoTag, word0, word1);
        return 1;
    }
    notify(roles.st, kNoTag, word0, word1);
    return 1;
}

// Returns 0 only when the chip has no iTDM record or no roles are given; otherwise 1, even if the
// chosen callback is null.
ZV_U32 ZVI_ItdmDispatchEvent(ZV_U32 chip, ZV_U32 word0, ZV_U32 word1, ZV_U32, const ZVI_event_roles *roles)
{
    const ZVI_iw_itdm_record *r = ZVI_RegistryIwItdmGet(chip);
    if (r == nullptr || roles == nullptr)
        return 0;
    return (word0 & kEventRx) ? ZVI_ItdmRxDispatchEvent(*r, word0, word1, *roles)
                              : ZVI_ItdmTxDispatchEvent(chip, word0, word1, *roles);
}

// The result is the iTDM record itself seen as its core type, not a copy, and null when the chip
// has no iTDM.
ZVI_itdm_core *ZVI_ItdmCore(ZV_U32 chip) { return ZVI_RegistryIwItdmGet(chip); }

namespace {

/* The channel's update is the transparent row's (services.itdm_channel_update). */
ZV_status channel_update(ZV_handle channel, ZV_handle qnode, ZV_handle agg, ZV_handle flow, bool create)
{
    // Both directions end here: a receive binding passes queue node, aggregation and circuit word,
    // a transmit binding passes only the flow and leaves the other two 0.
    return zvi::module_call<&ZVI_service_ops::itdm_channel_update>(
        zvi::unconfigured(ZVI_SITE, "ZVI_TransItdmRxChannelUpdate", ZV_ERR_UNIMPLEMENTED), channel, qnode, agg,
        flow, ZV_U32{create});
}

// Any class other than transmit is looked up among the receive channels, so callers must check the
// handle's class first.
bool channel_exists(ZV_handle channel)
{
    const ZV_U32 cls = zvi::handle_class(channel);
    const ZVI_channel_record *r =
        cls == ZVI_HANDLE_TX_CHANNEL ? zvi::find<zvi::slot::TxChannel>(zvi::handle_chip(channel), zvi::handle_index(channel))
                                     : zvi::find<zvi::slot::RxChannel>(zvi::handle_chip(channel), zvi::handle_index(channel));
    return r != nullptr;
}

} // namespace

// Checks run from the channel to the queue node to the aggregation, and the channel is updated
// only when all of them pass. b itself must not be null.
ZV_status ZVI_IwItdmRxBindingCreate(ZVI_iw_rx_bind *b)
{
    if (zvi::handle_class(b->channel) != ZVI_HANDLE_RX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    ZVI_iw_itdm_record *r = ZVI_RegistryIwItdmGet(b->chip);
    if (r == nullptr || !channel_exists(b->channel))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* A modify changes the aggregation only when its mask names the input word; without it the channel keeps
       the aggregation it is bound to. Whether a binding exists is the channel's to say: a modify never makes
       one. */
    const bool create = b->create != 0;
    // Zero for aggregation and flow, with create false, stands for "keep the present ones". This
    // path leaves before config is read, so config may be null here.
    if (!create && !(b->mask & ZV_IW_RX_BIND_MOD_INPUT_WORD))
        return channel_update(b->channel, b->qnode, 0, 0, false);
    /* The queue node is looked at before the aggregation: an iTDM flow takes frames from an interworking
       node (kind 2) only. */
    const ZVI_qnode_record *node = ZVI_RegistryQnodeGet(b->qnode);
    // The kind is part of the handle, but whether the node is live is known only from its record,
    // so both are tested.
    if (zvi::handle_subtype(b->qnode) != ZVI_QNODE_KIND_IW || node == nullptr || !(node->in_use & ZVI_QNODE_IN_USE))
        return ZVI_ERROR(ZV_ERR_QNODE);
    if (b->config == nullptr)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_handle agg = static_cast<const ZV_rx_binding_itdm *>(b->config)->flow_agg;
    if (zvi::handle_subtype(agg) != ZV_IW_FLOW_AGG_ITDM)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOW_AGG);
    const ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntryInUse(agg);
    if (e == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The aggregation's second circuit word is handed over as the flow, so the caller's
    // configuration names only the aggregation.
    return channel_update(b->channel, b->qnode, agg, e->circuit_words[1], create);
}

// An existing transmit binding cannot be modified; the arguments are ignored.
ZV_status ZVI_IwItdmTxBindingModify(ZV_handle, ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_NOT_IMPLEMENTED); }

ZV_status ZVI_IwItdmTxBindingCreate(ZV_handle channel, void *config)
{
    if (zvi::handle_class(channel) != ZVI_HANDLE_TX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    if (!channel_exists(channel))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (config == nullptr)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_handle flow = static_cast<const ZV_tx_binding_itdm *>(config)->flow;
    // Tests only what the handle encodes, its class and subtype; the flow's record is not looked
    // up here.
    if (zvi::handle_class(flow) != ZVI_HANDLE_ITDM_FLOW || zvi::handle_subtype(flow) != 14)
        return ZVI_ERROR(ZV_ERR_IW_ITDM_FLOW_HANDLE);
    // The create flag is fixed at true because this is the only transmit path that reaches the
    // update.
    return channel_update(channel, 0, 0, flow, true);
}

} // extern "C"
