/*
 * MPLS interworking (see zvi_iw_mpls.h): systems, the routing MPLS part,
 * label tables, MPLS flows, MPLS aggregations, the MPLS feature and the
 * receive binding.
 *
 * A descriptor's block offset is the block's bus address (the label-block
 * base is 0: a block's address is never 0, so 0 still means "no block").
 */
#define ZVI_SOURCE "../sources/iw/mpls/zvi_iw_mpls"
#include "core/zvi_status.h"

#include "iw/mpls/zvi_iw_mpls.h"

#include <cstdlib>
#include <cstring>

#include "core/memory/zvi_memory.h"
#include "core/zvi_display.h"
#include "core/zvi_handle.h"
#include "core/zvi_iw_gap_size.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_slots.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_registry_iw.h"
#include "iw/routing/zvi_iw_routing.h"
#include "zdrv_iw_flow.h"
#include "zdrv_iw_routing.h"
#include "zdrv_iw_system.h"
#include "zvl_access.h"

namespace zvi::mpls_table {
/* A label-table descriptor (8 bytes). */
struct Range : zvl::Reg<Range, 0> {           /* (RW) */
    static constexpr Field high{16, 16};      /* the largest label bits 0-9 present */
    static constexpr Field low{0, 16};        /* the smallest */
};
struct Block : zvl::Reg<Block, 4> {};         /* offset of the descriptor's label block; 0: none (RW) */
/* A label entry (4 bytes). */
struct Label : zvl::Reg<Label, 0> {           /* (RW) */
    static constexpr Field mode{16, 16};      /* mode value << 5, or 2 */
    static constexpr Field flow{0, 16};       /* the flow's aggregation index */
};
// The empty pattern packs to the word 1 (high 0 in bits 16-31, low 1 in bits 0-15). A zeroed
// descriptor would instead read as [0, 0], a range that holds label bits 0.
static_assert(Range::pack(Range::high(0), Range::low(1)) == 1u);
} // namespace zvi::mpls_table

namespace {

namespace mt = zvi::mpls_table;

constexpr ZV_U32 kMplsAll = 0xFFFFFFFFu;
constexpr ZV_U32 kLabelVbus = 12; /* the label tables' and the label blocks' virtual bus */
// A label splits in two: the bits above bit 9 pick the descriptor, these ten pick the entry in its
// range. Label 5000 is descriptor 4 (5000 >> 10) with low bits 904 (5000 - 4096).
constexpr ZV_U32 kLabelBits = 0x3FFu;
// High below low marks a descriptor as empty. A range of one label has high equal to low, so 0 and
// 0 could not serve as the marker.
constexpr ZV_U32 kEmptyHigh = 0, kEmptyLow = 1;
constexpr ZV_U32 kModeNow = ZV_IW_FLOW_UPDATE_WRITE_THROUGH, kModeLater = ZV_IW_FLOW_UPDATE_DEFERRED;
// The commands that change a flow. A modify with none of these bits leaves the flow's table entry
// and use counts alone.
constexpr ZV_U32 kFlowBits = ZV_MPLS_CMD_AGGREGATION | ZV_MPLS_CMD_LABEL | ZV_MPLS_CMD_DISCARD | ZV_MPLS_CMD_MODE;
constexpr ZV_U32 kModeShift = 5;

ZVI_iw_system_tables *mpls_tables_of(ZV_U32 chip) { return zvi::find<zvi::slot::IwSystems>(chip); }

// Null for a handle of another class or subtype, for a chip without MPLS tables and for an index
// past the configured count. It does not test whether the system was created, so a caller that
// depends on that checks head.state, as ZVI_IwMplsRxBind does.
ZVI_iw_mpls_system *mpls_entry(ZV_handle system)
{
    if (zvi::handle_class(system) != ZVI_HANDLE_IW_SYSTEM || zvi::handle_subtype(system) != ZVI_IW_SYSTEM_MPLS)
        return nullptr;
    const ZV_U32 chip = zvi::handle_chip(system), index = zvi::handle_index(system);
    ZVI_iw_system_tables *t = mpls_tables_of(chip);
    const ZVI_iw_max *m = ZVI_RegistryIwGlobalIwMaxGet(chip);
    if (!t || !t->mpls || !m || index >= m->mpls_systems)
        return nullptr;
    return &static_cast<ZVI_iw_mpls_system *>(t->mpls)[index];
}

/* The system's slot in the chip's label tables. */
ZV_U32 slot_of(ZV_handle system)
{
    const ZV_U32 chip = zvi::handle_chip(system), index = zvi::handle_index(system);
    // Routing systems take the first slots. In the MPLS routing mode the MPLS systems follow them:
    // with 64 routing systems, MPLS index 3 gets slot 67. Without that mode it gets slot 3.
    if (zvi::handle_subtype(system) == ZVI_IW_SYSTEM_ROUTING)
        return index;
    const ZVI_iw_max *m = ZVI_RegistryIwGlobalIwMaxGet(chip);
    return index + (m && ZVI_RegistryIwModesCheck(chip, ZVI_IW_MODE_MPLS_ROUTING) ? m->routing_systems : 0u);
}

uintptr_t descriptor(uintptr_t table, ZV_U32 d) { return table + uintptr_t{d} * ZVI_MPLS_DESCRIPTOR_BYTES; }
bool empty(uintptr_t desc) { return mt::Range::high.load(desc) < mt::Range::low.load(desc); }

// Clears the descriptors without giving any block back. On a table that holds blocks,
// table_release has to free them first, since the offsets erased here are the record of which
// blocks the table owns.
void write_empty(uintptr_t table)
{
    for (ZV_U32 d = 0; d < ZVI_MPLS_DESCRIPTORS; d++) {
        mt::Range::store(descriptor(table, d), mt::Range::pack(mt::Range::high(kEmptyHigh), mt::Range::low(kEmptyLow)));
        mt::Block::store(descriptor(table, d), 0);
    }
}

/* An empty descriptor takes [low, high]; a non-empty one widens to include it. */
void widen(uintptr_t desc, ZV_U32 low, ZV_U32 high)
{
    // The empty pattern must not enter the min and max below: its low of 1 would turn a new range
    // [5, 9] into [1, 9].
    if (empty(desc)) {
        mt::Range::store(desc, mt::Range::pack(mt::Range::high(high), mt::Range::low(low)));
        return;
    }
    // A descriptor holds one interval, so the labels between two ranges are taken in as well: [5,
    // 9] widened by [20, 30] becomes [5, 30]. The gap counts towards the size of the label block.
    mt::Range::store(desc, mt::Range::pack(mt::Range::high(std::max(high, mt::Range::high.load(desc))),
                                           mt::Range::low(std::min(low, mt::Range::low.load(desc)))));
}

/* A descriptor's label-block offset, read back from the label table in
   chip memory, as the block's host address: only an offset that names a
   whole block of the label-block bank. */
ZV_status block_host(ZV_U32 chip, const ZVI_iw_mpls_llst &llst, ZV_U32 offset, uintptr_t *host)
{
    return ZVI_HostOfChipWord(chip, kLabelVbus, offset, llst.list_words * ZVI_MPLS_LABEL_ENTRY_BYTES, host);
}

/* Every block the table holds back to the pool, every descriptor empty; an
   offset that names no block is not followed. */
void table_release(ZV_U32 chip, uintptr_t table)
{
    ZVI_iw_mpls_llst *llst = ZVI_RegistryIwGlobalIwMplsLlstGet(chip);
    for (ZV_U32 d = 0; d < ZVI_MPLS_DESCRIPTORS; d++)
        if (const ZV_U32 offset = mt::Block::load(descriptor(table, d)); offset && llst)
            if (uintptr_t host = 0; ZVI_VbusHolds(chip, kLabelVbus, offset, llst->list_words * ZVI_MPLS_LABEL_ENTRY_BYTES) &&
                                    !ZV_ERROR_P(block_host(chip, *llst, offset, &host)))
                (void)ZVI_PoolFree(&llst->pool, reinterpret_cast<void *>(host));
    // Clearing the offsets after the blocks are freed makes a second release of the same table
    // find nothing to free.
    write_empty(table);
}

/* A block for a descriptor that has none. */
ZV_status give_block(ZVI_iw_mpls_llst *llst, uintptr_t desc)
{
    // A descriptor keeps the block it has. ZVI_CreateMplsFeatures relies on this, as it asks once
    // for a flow's label and again when it visits every non-empty descriptor.
    if (mt::Block::load(desc) != 0)
        return ZV_OK;
    // A chip without label-block lists and a pool with no block left end in the same error.
    void *block = llst ? ZVI_PoolAlloc(&llst->pool) : nullptr;
    if (!block)
        return ZVI_ERROR(ZV_ERR_IW_MPLS_LABEL_RANGES_EXCEEDS_LLST_TABLE);
    // Subtracting the pool's host offset turns the host pointer into the address the chip uses.
    // block_host goes the other way.
    mt::Block::store(desc, static_cast<ZV_U32>(reinterpret_cast<uintptr_t>(block) - llst->pool.host_offset));
    return ZV_OK;
}

/* The ranges' copy, its end entry included: every bound a label, the end
   within 1024 entries. */
ZV_status copy_ranges(const ZV_mpls_label_range *ranges, ZV_mpls_label_range **out)
{
    // The end entry is recognised by last_label alone. A range whose first label is above its last
    // passes this check; the table build later skips it.
    ZV_U32 n = 0;
    for (; n < ZVI_MPLS_RANGE_WALK_LIMIT && ranges[n].last_label != ZV_MPLS_LABEL_RANGE_END; n++)
        if (ranges[n].first_label > ZV_MPLS_LABEL_MAX || ranges[n].last_label > ZV_MPLS_LABEL_MAX)
            return ZVI_ERROR(ZV_ERR_CONFIG);
    if (n == ZVI_MPLS_RANGE_WALK_LIMIT)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // One entry more than the ranges counted, so the end entry is copied too. The walk in
    // ZVI_CreateMplsFeatures has no count and stops at that entry.
    auto *copy = static_cast<ZV_mpls_label_range *>(std::malloc((n + 1) * sizeof(ZV_mpls_label_range)));
    if (!copy)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    std::memcpy(copy, ranges, (n + 1) * sizeof(ZV_mpls_label_range));
    *out = copy;
    // The output pointer is set on success alone. After a failure part.ranges is still null, which
    // mpls_undo takes as the sign that the label table was not reached.
    return ZV_OK;
}

/* The part of a system: flow table, ranges copy, its label table empty. */
ZV_status part_create(ZV_handle system, ZVI_iw_mpls_part &part, ZV_U16 max_flows, const ZV_mpls_label_range *ranges)
{
    // The reset frees nothing. A part that still owns a flow table or a ranges copy has to go
    // through ZVI_IwMplsPartRelease before it gets here.
    part = ZVI_iw_mpls_part{};
    part.max_flows = max_flows;
    // The early returns leave what was built so far in the part. For an MPLS system,
    // ZVI_IwMplsSystemCreate cleans up through mpls_undo.
    if (ZV_status s = ZVI_IwMplsFlowInitialize(&part.flows, max_flows); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = copy_ranges(ranges, &part.ranges); ZV_ERROR_P(s))
        return s;
    const uintptr_t table = ZVI_IwMplsLabelTable(system);
    if (!table)
        return ZVI_ERROR(ZV_ERR_IW_MPLS_ALLOCATION);
    // The table may hold old contents in chip memory. Emptying it now keeps a later table_release
    // from following offsets this system did not store.
    write_empty(table);
    return ZV_OK;
}

// Puts the index at the front of the free list and clears its recorded handle. A negative tail
// means the list was empty, so the index becomes both its head and its tail.
void index_back(ZVI_iw_system_pool &pool, ZV_U32 index)
{
    pool.handles[index].handle = 0;
    pool.handles[index].link = pool.head;
    pool.head = static_cast<ZV_S32>(index);
    if (pool.tail < 0)
        pool.tail = pool.head;
}

/* ---- flows -------------------------------------------------------------------------------- */

void flow_uses(ZV_handle aggregation, ZV_S32 delta, bool committed)
{
    // An aggregation's uses are counted in two groups: flows that have it committed and flows that
    // have it pending. A flow moving between the two must drop one count and raise the other.
    if (committed)
        ZVI_IwRouteUseCommitted(aggregation, delta);
    else
        ZVI_IwRouteUsePending(aggregation, delta);
}

// The label is a separate argument because a flow can have two: the one asked for (label) and the
// one now in the table (inst_label).
ZVI_mpls_label_record label_record(ZV_handle agg, const ZVI_mpls_info &i, ZV_U32 label, ZV_U8 discard)
{
    return ZVI_mpls_label_record{agg, i.mode, label, discard};
}

// Erasing goes by inst_label, because a deferred change may already have put a new value in label
// while the table still has the flow under the old one. The discard of 1 makes ZVI_MplsLabelSet
// write the no-flow entry.
ZV_status mpls_erase(ZV_handle system, ZVI_iw_general_flow *f)
{
    const auto &i = *static_cast<const ZVI_mpls_info *>(f->specific);
    const ZVI_mpls_label_record r = label_record(0, i, i.inst_label, 1);
    return ZVI_MplsLabelSet(system, &r);
}

// Brings the table in line with the flow's stored settings. It uses the pending aggregation if
// there is one, but leaves committed, pending and the pending flag as they are.
ZV_status mpls_write(ZV_handle system, ZVI_iw_general_flow *f)
{
    auto &i = *static_cast<ZVI_mpls_info *>(f->specific);
    const ZV_handle agg = (f->state & ZVI_IW_FLOW_AGG_PENDING) ? f->pending : f->committed;
    const ZVI_mpls_label_record next = label_record(agg, i, i.label, i.discard);
    ZV_status s = ZV_OK;
    // A flow already in the table may have changed its label, so the old entry has to go too. A
    // move from label 100 to 200 sets 100 to no flow and then writes 200. A flow not yet written
    // has no old entry to clear.
    if (f->state & ZVI_IW_FLOW_WRITTEN) {
        const ZVI_mpls_label_record old = label_record(f->committed, i, i.inst_label, i.discard);
        s = ZVI_MplsLabelModify(system, &old, &next);
    } else {
        s = ZVI_MplsLabelSet(system, &next);
    }
    if (ZV_ERROR_P(s))
        return s;
    // Reached after a successful write, so a failed one keeps the changed flag and the old
    // inst_label, and a later write still knows which entry to clear.
    f->state = (f->state | ZVI_IW_FLOW_WRITTEN) & ~ZVI_IW_FLOW_CHANGED;
    i.inst_label = i.label;
    return ZV_OK;
}

ZV_handle mpls_modify(ZV_handle flow, ZV_handle system, ZV_U32 type, ZV_U32 mode, ZV_U32 command, void *config)
{
    // The operations table passes the flow before the system, while ZVI_IwMplsFlowModify takes the
    // system first. Both are ZV_handle, so the compiler would not notice them swapped.
    return ZVI_IwMplsFlowModify(system, flow, type, mode, command, config);
}

constexpr ZVI_iw_flow_type_ops kMplsFlows{mpls_modify, nullptr, nullptr, mpls_erase, mpls_write, sizeof(ZVI_mpls_info)};

/* ---- family operations ------------------------------------------------------------------------ */

ZVI_iw_system_entry *mpls_head(ZV_handle system)
{
    ZVI_iw_mpls_system *e = mpls_entry(system);
    return e ? &e->head : nullptr;
}

ZV_status mpls_create(ZV_handle *system, ZV_U32 chip, ZV_U32 type, void *config)
{
    return ZVI_IwMplsSystemCreate(system, chip, type, static_cast<const ZV_iw_sys_mpls *>(config));
}

// Takes back a create that failed part way: label blocks, part, entry and finally the index, which
// must not be free for reuse while the entry still owns memory.
void mpls_undo(ZV_handle system)
{
    ZVI_iw_mpls_system *e = mpls_entry(system);
    ZVI_iw_system_tables *t = mpls_tables_of(zvi::handle_chip(system));
    if (!e || !t)
        return;
    // Without a ranges copy, part_create stopped before it emptied the label table, so the offsets
    // there are not this system's to release.
    if (e->part.ranges)
        ZVI_IwMplsTableRelease(system);
    ZVI_IwMplsPartRelease(&e->part);
    *e = ZVI_iw_mpls_system{};
    index_back(t->mpls_pool, zvi::handle_index(system));
}

ZV_status mpls_block(ZV_handle system, void **out, ZV_U32)
{
    ZVI_iw_mpls_system *e = mpls_entry(system);
    if (!e)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *out = &e->part.flows;
    return ZV_OK;
}

ZV_status mpls_flow_block(ZV_handle system, ZV_U32 kind, ZVI_iw_general_flow_block **out)
{
    ZVI_iw_mpls_system *e = mpls_entry(system);
    if (!e || kind != ZVI_IW_FLOW_KIND_MPLS)
        return ZVI_ERROR(e ? ZV_ERR_FLOW_TYPE_INCOMPATIBLE : ZV_ERR_HANDLE);
    *out = &e->part.flows;
    return ZV_OK;
}

ZV_status mpls_modify_system(ZV_handle system, ZV_U32 command, const void *config, ZV_U32 apply, ZV_U8 *gap)
{
    ZVI_iw_mpls_system *e = mpls_entry(system);
    const auto *c = static_cast<const ZV_iw_sys_mpls *>(config);
    // The buffer gap is the one setting handed on for change. The flow count and the label ranges
    // in the config are not read here.
    return ZVI_IwSystemGapModify(e ? &e->buffer_gap : nullptr, command, c ? &c->buffer_gap : nullptr, apply, gap);
}

// All refusals come before the first release, so a system that cannot be removed keeps its table,
// flows and ranges intact.
ZV_status mpls_remove(ZV_handle system)
{
    ZVI_iw_mpls_system *e = mpls_entry(system);
    if (!e)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZVI_iw_general_flow_block &b = e->part.flows;
    // Flows scheduled for an update or waiting for removal still need the flow table, so they
    // block the removal just as flows in use do.
    if (b.scheduled_head >= 0 || b.removal_head)
        return ZVI_ERROR(ZV_ERR_IW_SYSTEM_NOT_EMPTY);
    for (ZV_U32 i = 0; b.entries && i < b.capacity; i++)
        if (b.entries[i].state & ZVI_IW_FLOW_IN_USE)
            return ZVI_ERROR(ZV_ERR_IW_SYSTEM_NOT_EMPTY);
    if (!zvi::find<zvi::slot::IwGlobal>(zvi::handle_chip(system)))
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    ZVI_IwMplsTableRelease(system);
    ZVI_IwMplsPartRelease(&e->part);
    // The entry is wiped, but its state bits must survive for the core to clear. The other head
    // fields, the build function among them, are set again by the next create. Unlike mpls_undo,
    // this does not put the index back on the free list.
    const ZVI_iw_system_entry head = e->head;
    *e = ZVI_iw_mpls_system{};
    e->head.state = head.state; /* the core clears the created bit */
    return ZV_OK;
}

// Frees the host memory of a whole array of entries. The label tables and their blocks are not
// touched here.
void mpls_release(void *entries, ZV_U32 count)
{
    auto *e = static_cast<ZVI_iw_mpls_system *>(entries);
    for (ZV_U32 i = 0; i < count; i++)
        ZVI_IwMplsPartRelease(&e[i].part);
}

/* ---- aggregations -------------------------------------------------------------------------------- */

namespace mf = zvi::fiwt;

// ZVI_IwMplsSpecificShadow sets these bits in the image. The exception is cpp, which
// ZVI_IwMplsCppWrite switches later in the chip's own entry.
struct MplsMode : zvl::Reg<MplsMode, 8> {     /* word 8 (RW) */
    static constexpr Field op_3{4, 1};
    static constexpr Field op_other{5, 1};
    static constexpr Field op_1{6, 1};
    static constexpr Field op_2{7, 1};
    static constexpr Field label{8, 1};
    static constexpr Field cpp{9, 1};         /* the 4-byte CPP header */
    static constexpr Field edge_2{18, 1};
    static constexpr Field edge_1{19, 1};
    static constexpr Field flag_20{20, 1};
    static constexpr Field flag_22{22, 1};
    static constexpr Field flag_23{23, 1};
};
struct MplsWord20 : zvl::Reg<MplsWord20, 20> { /* (RW) */
    static constexpr Field top{24, 8};        /* edge_byte with edge mode 1, else header_length */
    static constexpr Field pop{16, 8};        /* pop_value; the CPP header adds 4 */
};

ZV_status mpls_common(const void *config, ZVI_common_fiwt *c)
{
    const auto &r = *static_cast<const ZV_iw_agg_mpls *>(config);
    ZVI_CommonFiwtShared(r, c);
    c->iw_port = r.iw_port;
    c->err_pkt_mode = r.err_pkt_mode;
    return ZV_OK;
}

ZV_status mpls_agg_create(ZV_U32 chip, ZV_handle *h, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *, ZVI_fiwt_image *enhanced,
                          void *config, ZVI_common_fiwt *, ZV_U32, ZV_U32 command)
{
    // The handle is already made when this is called and is passed by value. The config is the
    // typed form of the untyped pointer.
    return ZVI_IwMplsFlowAggCreate(chip, *h, fiwt, enhanced, static_cast<const ZV_iw_agg_mpls *>(config), command);
}

constexpr ZVI_flow_agg_type_ops kMplsAgg{mpls_common, ZVI_FlowAggPoolIndex<ZV_iw_agg_mpls>, mpls_agg_create, nullptr};

/* ---- receive binding ----------------------------------------------------------------------------------- */

ZV_status mpls_gap(ZV_U32 chip, ZV_U8 gap)
{
    const ZVI_iw_gap_size *g = zvi::find<zvi::slot::IwGapSize>(chip);
    if (!g)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    // Both bounds are allowed: with second at 40 and max_data_offset at 192, gaps from 40 to 192
    // pass, 39 is too small and 193 too large.
    if (gap < g->second)
        return ZVI_ERROR(ZV_ERR_IW_BUFFER_INSUFFICIENT_GAP_SIZE);
    if (gap > g->max_data_offset)
        return ZVI_ERROR(ZV_ERR_IW_BUFFER_GAP_SIZE_EXCEEDED);
    return ZV_OK;
}

} // namespace

extern "C" {

const ZVI_iw_system_type_ops ZVI_IwMplsSystemType = {
    .entry_size = sizeof(ZVI_iw_mpls_system),
    .create = mpls_create,
    .undo = mpls_undo,
    .head = mpls_head,
    .block = mpls_block,
    .flow_block = mpls_flow_block,
    .class_block = nullptr,
    .dfc_block = nullptr,
    .modify = mpls_modify_system,
    .remove = mpls_remove,
    .release = mpls_release,
    .flow_fiwt_index = nullptr,
};

ZV_U32 ZVI_IwMplsPropSize(void) { return sizeof(ZVI_iw_mpls_system); }

// The same part sits in an MPLS system or inside a routing system that has the MPLS mode bit. Flow
// and feature code go through this function and so serve both kinds. Any other handle gives null.
ZVI_iw_mpls_part *ZVI_IwMplsPart(ZV_handle system)
{
    if (ZVI_iw_mpls_system *e = mpls_entry(system))
        return &e->part;
    ZVI_iw_routing_system *r = ZVI_IwRoutingEntry(system);
    return r && (r->routing_modes & ZV_IW_ROUTING_MPLS) ? &r->mpls : nullptr;
}

// Zero means the chip has no MPLS table base, and callers must test for it. Tables lie one after
// another, so slot 2 starts two table sizes after the base.
uintptr_t ZVI_IwMplsLabelTable(ZV_handle system)
{
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(zvi::handle_chip(system));
    if (!bases || !bases[ZVI_IW_BASE_MPLS + 1])
        return 0;
    return bases[ZVI_IW_BASE_MPLS + 1] + uintptr_t{slot_of(system)} * ZVI_MPLS_TABLE_BYTES;
}

ZV_status ZVI_IwMplsSystemCreate(ZV_handle *system, ZV_U32 chip, ZV_U32 type, const ZV_iw_sys_mpls *config)
{
    /* 1. */
    if (!config->label_ranges)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    /* 2. */
    ZVI_iw_system_tables *t = mpls_tables_of(chip);
    ZV_U32 index = 0;
    // On failure the status goes into *system as well as the return value, so the caller's handle
    // variable holds an error and not an old value.
    const ZV_status taken =
        t && t->mpls ? ZVI_IwSystemIndexTake(&t->mpls_pool, &index) : ZVI_ERROR(ZV_ERR_NO_FREE_IW_SYS);
    if (ZV_ERROR_P(taken)) {
        *system = taken;
        return taken;
    }
    *system = zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, type, chip, index);
    t->mpls_pool.handles[index].handle = *system;
    /* 3. */
    ZVI_iw_mpls_system &e = static_cast<ZVI_iw_mpls_system *>(t->mpls)[index];
    // The entry must be cleared before the first possible refusal, because mpls_undo reads
    // part.ranges and would otherwise act on what an earlier system left there.
    e = ZVI_iw_mpls_system{};
    e.buffer_gap = config->buffer_gap;
    // Creation leaves the label table empty. Its ranges and blocks are filled in by this build
    // function, which can then also take in the labels of flows added in between.
    e.head.build = ZVI_CreateMplsFeatures;
    // From here on an index is taken, so every failure has to leave through this lambda. A plain
    // return would lose the index and the part's memory.
    const auto refuse = [&](ZV_status s) {
        mpls_undo(*system);
        return s;
    };
    /* 4. */
    if (config->label_mode != 0)
        return refuse(ZVI_ERROR(ZV_ERR_UNIMPLEMENTED));
    /* 3, 5, 6. */
    if (ZV_status s = part_create(*system, e.part, config->max_flows, config->label_ranges); ZV_ERROR_P(s))
        return refuse(s);
    return ZV_OK;
}

// The routing system's counterpart of the MPLS create: it fills the part inside the routing entry.
// The index and the entry belong to the routing side, and a failed part_create is not undone here.
ZV_status ZVI_IwRouteMplsSystemCreate(ZV_handle system, const void *routing_config)
{
    const auto &c = *static_cast<const ZV_iw_sys_routing *>(routing_config);
    if (!c.mpls_sys_info)
        return ZVI_ERROR(ZV_ERR_IW_MPLS_SYS_INFO_UNINITIALIZED);
    ZVI_iw_routing_system *r = ZVI_IwRoutingEntry(system);
    if (!r)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (!c.mpls_sys_info->label_ranges)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    return part_create(system, r->mpls, c.mpls_sys_info->max_flows, c.mpls_sys_info->label_ranges);
}

ZV_status ZVI_IwMplsFlowInitialize(ZVI_iw_general_flow_block *table, ZV_U32 max_flows)
{
    return ZVI_IwGeneralFlowInitializeSized(table, max_flows, sizeof(ZVI_mpls_info),
                                            ZV_ERR_FREE_GENERAL_REG_ALLOC_FAILED, ZV_ERR_MPLS_REG_ALLOC_FAILED);
}

// Frees the host side alone; label blocks go back through ZVI_IwMplsTableRelease. The ranges
// pointer is set to null since other code reads a non-null one as a usable copy, and so that a
// second release does not free it twice.
void ZVI_IwMplsPartRelease(ZVI_iw_mpls_part *part)
{
    ZVI_IwGeneralFlowRelease(&part->flows);
    std::free(part->ranges);
    part->ranges = nullptr;
}

void ZVI_IwMplsTableRelease(ZV_handle system)
{
    if (const uintptr_t table = ZVI_IwMplsLabelTable(system))
        table_release(zvi::handle_chip(system), table);
}

// Works in a fixed order: widen the descriptors by the configured ranges, widen them by the labels
// of existing flows, give each non-empty one a block of no-flow entries, then build the flow list.
// An entry's position depends on its descriptor's low bound, so the bounds must be final before
// entries are written.
ZV_status ZVI_CreateMplsFeatures(ZV_handle system)
{
    ZVI_iw_mpls_part *part = ZVI_IwMplsPart(system);
    const uintptr_t table = ZVI_IwMplsLabelTable(system);
    if (!part || !part->ranges || !table)
        return ZVI_ERROR(ZV_ERR_IW_MPLS_ALLOCATION);
    const ZV_U32 chip = zvi::handle_chip(system);
    // The table is laid out once. Later calls go straight to the flow list, as another pass would
    // overwrite live entries with no flow.
    if (!(part->flows.flags & ZVI_MPLS_TABLE_BUILT)) {
        ZVI_iw_mpls_llst *llst = ZVI_RegistryIwGlobalIwMplsLlstGet(chip);
        // Gives back the blocks handed out so far and empties the table, so that a new attempt
        // starts from the beginning.
        const auto fail = [&](ZV_status s) {
            table_release(chip, table);
            return s;
        };
        /* 2. the ranges */
        for (const ZV_mpls_label_range *r = part->ranges; r->last_label != ZV_MPLS_LABEL_RANGE_END; r++) {
            // A range may span several descriptors. Labels 1000 to 3000 give d1 = 0, l1 = 1000 and
            // d2 = 2, l2 = 952: descriptor 0 takes [1000, 1023], descriptor 1 takes [0, 1023] and
            // descriptor 2 takes [0, 952].
            const ZV_U32 d1 = r->first_label >> 10, l1 = r->first_label & kLabelBits;
            const ZV_U32 d2 = r->last_label >> 10, l2 = r->last_label & kLabelBits;
            if (d1 == d2) {
                // A reversed range is ignored. Stored in an empty descriptor it would look empty,
                // and merged into a used one it could stretch the bounds.
                if (l1 <= l2)
                    widen(descriptor(table, d1), l1, l2);
                continue;
            }
            if (d1 > d2)
                continue;
            widen(descriptor(table, d1), l1, kLabelBits);
            // Descriptors strictly between the two ends are covered in full. For neighbours such
            // as 0 and 1 the loop does not run.
            for (ZV_U32 d = d1 + 1; d < d2; d++)
                widen(descriptor(table, d), 0, kLabelBits);
            widen(descriptor(table, d2), 0, l2);
        }
        /* 3. the flows' own labels */
        for (ZV_U32 i = 0; part->flows.entries && i < part->flows.capacity; i++) {
            const ZVI_iw_general_flow &f = part->flows.entries[i];
            if (!(f.state & ZVI_IW_FLOW_IN_USE))
                continue;
            // A flow's label may lie outside the configured ranges. Widening gives it an entry all
            // the same: a descriptor with [0, 15] and a flow whose low bits are 40 becomes [0,
            // 40], which takes 41 entries.
            const ZV_U32 label = static_cast<const ZVI_mpls_info *>(f.specific)->label;
            const uintptr_t desc = descriptor(table, label >> 10);
            if (ZV_status s = give_block(llst, desc); ZV_ERROR_P(s))
                return fail(s);
            widen(desc, label & kLabelBits, label & kLabelBits);
        }
        /* 4. the blocks */
        const ZV_U32 per_block = llst ? llst->list_words : 0;
        for (ZV_U32 d = 0; d < ZVI_MPLS_DESCRIPTORS; d++) {
            const uintptr_t desc = descriptor(table, d);
            if (empty(desc))
                continue;
            const ZV_U32 low = mt::Range::low.load(desc), high = mt::Range::high.load(desc);
            // A descriptor has one block, so its whole span must fit in it. With 256 entries per
            // block, [100, 355] just fits and [100, 356] is refused.
            if (high - low + 1 > per_block)
                return fail(ZVI_ERROR(ZV_ERR_IW_MPLS_LABEL_RANGES_EXCEEDS_LLST_TABLE));
            if (ZV_status s = give_block(llst, desc); ZV_ERROR_P(s))
                return fail(s);
            uintptr_t block = 0;
            if (ZV_status s = block_host(zvi::handle_chip(system), *llst, mt::Block::load(desc), &block); ZV_ERROR_P(s))
                return fail(s);
            // Entry k stands for low + k. Each starts as no flow, so a label without a flow does
            // not show what the block held before.
            for (ZV_U32 k = 0; k <= high - low; k++)
                mt::Label::store(block + uintptr_t{k} * ZVI_MPLS_LABEL_ENTRY_BYTES,
                                 mt::Label::pack(mt::Label::mode(ZVI_MPLS_MODE_NO_FLOW), mt::Label::flow(0)));
        }
    }
    /* 5. */
    if (ZV_status s = ZVI_FlowsListBuild(system, ZVI_IW_FLOW_KIND_MPLS); ZV_ERROR_P(s))
        return s;
    // Set after the flow list is built. If that step fails, the next call repeats the layout;
    // widen and give_block then keep the bounds and blocks that are already there.
    part->flows.flags |= ZVI_MPLS_TABLE_BUILT;
    return ZV_OK;
}

// Writes one label's entry. It does not widen a descriptor: a label outside the bounds laid down
// by ZVI_CreateMplsFeatures is refused, as is any label before the table has its blocks.
ZV_status ZVI_MplsLabelSet(ZV_handle system, const ZVI_mpls_label_record *record)
{
    const uintptr_t table = ZVI_IwMplsLabelTable(system);
    if (!table)
        return ZVI_ERROR(ZV_ERR_IW_MPLS_ALLOCATION);
    // Must come before the descriptor address is formed, since the label's upper bits index the
    // table directly.
    if (record->label > ZV_MPLS_LABEL_MAX)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_INVALID_MPLS_LABEL);
    const uintptr_t desc = descriptor(table, record->label >> 10);
    const ZV_U32 bits = record->label & kLabelBits;
    const ZV_U32 low = mt::Range::low.load(desc), high = mt::Range::high.load(desc);
    const ZV_U32 offset = mt::Block::load(desc);
    const ZVI_iw_mpls_llst *llst = ZVI_RegistryIwGlobalIwMplsLlstGet(zvi::handle_chip(system));
    // An empty descriptor is caught here without a test of its own: with low 1 and high 0, bits 0
    // fall below low and all others lie above high.
    if (bits < low || bits > high || offset == 0 || !llst)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_INVALID_MPLS_LABEL);
    // The test above has shown low <= bits <= high, so this unsigned difference cannot wrap. It
    // keeps the entry address below within one block.
    if (high - low >= llst->list_words)
        return ZVI_ERROR(ZV_ERR_ZDRV); /* a descriptor wider than its block */
    uintptr_t block = 0;
    if (ZV_status s = block_host(zvi::handle_chip(system), *llst, offset, &block); ZV_ERROR_P(s))
        return s;
    // Entries count from the descriptor's low bound and not from 0. With low 16, label 4116 has
    // descriptor 4 and low bits 20, which makes it entry 4, 16 bytes into the block.
    const uintptr_t entry = block + uintptr_t{bits - low} * ZVI_MPLS_LABEL_ENTRY_BYTES;
    // A discard record ignores its aggregation and mode and writes the same no-flow entry as the
    // table build. Otherwise the low 16 bits of the aggregation handle are stored as the flow.
    if (record->discard)
        mt::Label::store(entry, mt::Label::pack(mt::Label::mode(ZVI_MPLS_MODE_NO_FLOW), mt::Label::flow(0)));
    else
        mt::Label::store(entry, mt::Label::pack(mt::Label::mode(ZV_U32{record->mode} << kModeShift),
                                                mt::Label::flow(record->aggregation & 0xFFFFu)));
    return ZV_OK;
}

ZV_status ZVI_MplsLabelModify(ZV_handle system, const ZVI_mpls_label_record *old_record,
                              const ZVI_mpls_label_record *new_record)
{
    // With the same label, one write replaces the entry and it does not pass through no flow in
    // between. With a different label, the old entry is cleared first so that it stops pointing at
    // the aggregation.
    if ((old_record->label & ZV_MPLS_LABEL_MAX) != (new_record->label & ZV_MPLS_LABEL_MAX)) {
        ZVI_mpls_label_record gone = *old_record;
        gone.discard = 1;
        if (ZV_status s = ZVI_MplsLabelSet(system, &gone); ZV_ERROR_P(s))
            return s;
    }
    return ZVI_MplsLabelSet(system, new_record);
}

// Adds a flow or changes one, and returns its handle or an error status in the same value. An add,
// like a deferred change, is just recorded in the flow entry, for mpls_write to put in the table.
// An immediate change writes the table here.
ZV_handle ZVI_IwMplsFlowModify(ZV_handle system, ZV_handle flow, ZV_U32 type, ZV_U32 mode, ZV_U32 command,
                               void *rule)
{
    (void)type;
    /* 1. */
    const ZV_U32 subtype = zvi::handle_subtype(system);
    if (subtype != ZVI_IW_SYSTEM_MPLS && subtype != ZVI_IW_SYSTEM_ROUTING)
        return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
    ZVI_iw_mpls_part *part = ZVI_IwMplsPart(system);
    // Flows are refused until the part's flow block has been enabled, also for a routing system
    // that has the MPLS mode.
    if (!part || !(part->flows.flags & ZVI_IW_FLOW_BLOCK_ENABLED))
        return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
    ZVI_iw_general_flow_block &b = part->flows;
    const auto &r = *static_cast<const ZV_flow_mpls *>(rule);
    /* Only the add creates; a modify whose mask names every field is a modify. */
    const bool create = flow == 0 && mode == ZVI_IW_FLOW_UPDATE_CREATE;
    /* 2. and the label: every check before an entry is taken */
    if (command & ZV_MPLS_CMD_AGGREGATION) {
        if (zvi::handle_class(r.flow_agg) != ZVI_HANDLE_IW_FLOW_AGG)
            return ZVI_ERROR(ZV_ERR_HANDLE);
        if (zvi::handle_subtype(r.flow_agg) == ZVI_FLOW_AGG_TYPE_GENERIC)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNSUPPORTED);
    }
    // ZVI_CreateMplsFeatures turns a stored label into a descriptor index without a check of its
    // own, so a label out of range must not get past this point.
    if ((command & ZV_MPLS_CMD_LABEL) && r.label > ZV_MPLS_LABEL_MAX)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_INVALID_MPLS_LABEL);
    /* 3. */
    ZV_U32 index = zvi::handle_index(flow);
    if (create) {
        // A negative head means the free list is empty and every entry is taken.
        if (!b.entries || b.head < 0)
            return ZVI_ERROR(ZV_ERR_NO_FREE_FLOW);
        index = static_cast<ZV_U32>(b.head);
        b.head = b.entries[index].next_free;
        // Taking the last free entry has to reset the tail as well, because a list counts as empty
        // with both ends negative.
        if (b.head < 0)
            b.tail = -1;
        b.entries[index].next_free = -1;
        // Assigned and not or-ed, so flags of the entry's former flow are gone. A leftover written
        // flag would make mpls_write clear an old label this flow does not have.
        b.entries[index].state = ZVI_IW_FLOW_IN_USE;
        b.entries[index].committed = b.entries[index].pending = 0;
        *static_cast<ZVI_mpls_info *>(b.entries[index].specific) = ZVI_mpls_info{};
    } else if (!b.entries || index >= b.capacity || !(b.entries[index].state & ZVI_IW_FLOW_IN_USE)) {
        return ZVI_ERROR(ZV_ERR_HANDLE);
    }
    ZVI_iw_general_flow &f = b.entries[index];
    auto &i = *static_cast<ZVI_mpls_info *>(f.specific);
    // Without the aggregation command the flow stays with its committed aggregation, which is 0
    // for a flow just added.
    const ZV_handle target = (command & ZV_MPLS_CMD_AGGREGATION) ? r.flow_agg : f.committed;
    /* 4. */
    if (command & ZV_MPLS_CMD_LABEL)
        i.label = r.label;
    if (command & ZV_MPLS_CMD_DISCARD)
        i.discard = r.discard;
    if (command & ZV_MPLS_CMD_MODE)
        i.mode = static_cast<ZV_U8>(r.mode_value);
    const ZV_handle handle = zvi::handle_make(ZVI_HANDLE_IW_FLOW, ZV_FLOW_MPLS_LABEL, zvi::handle_chip(system), index);
    /* 5. */
    if (create) {
        // A new flow is in no table yet. Starting with both labels equal means there is no older
        // label to clear.
        i.inst_label = i.label;
    } else if (!(command & kFlowBits)) {
        return handle;
    } else if (mode == kModeNow) {
        // Just the label of the old record counts: ZVI_MplsLabelModify forces its discard to 1, so
        // it does not matter that the mode and discard here are already the new ones.
        const ZVI_mpls_label_record old = label_record(f.committed, i, i.inst_label, i.discard);
        const ZVI_mpls_label_record next = label_record(target, i, i.label, i.discard);
        if (ZV_status s = ZVI_MplsLabelModify(system, &old, &next); ZV_ERROR_P(s))
            return s;
        // The table is written before any count moves, so a failed write leaves the committed and
        // pending uses as they were. On success the target takes over as committed, and a waiting
        // pending aggregation is dropped with its use.
        flow_uses(f.committed, -1, true);
        f.committed = target;
        flow_uses(target, +1, true);
        flow_uses(f.pending, -1, false);
        f.pending = 0;
        f.state &= ~ZVI_IW_FLOW_AGG_PENDING;
        i.inst_label = i.label;
        return handle;
    } else if (mode != kModeLater) {
        // For any other update mode the new values stay in the flow entry, without a table write
        // or a change of use counts.
        return handle;
    }
    // Shared by the add and the deferred change. The use of an earlier pending aggregation is
    // dropped before the new one is counted, so repeated deferred changes leave one pending use.
    // The committed use stays, since the table still points there.
    flow_uses(f.pending, -1, false);
    f.pending = target;
    flow_uses(target, +1, false);
    f.state |= ZVI_IW_FLOW_AGG_PENDING;
    return handle;
}

const ZVI_iw_flow_type_ops *ZVI_IwMplsFlowType(ZV_U32 type) { return type == ZV_FLOW_MPLS_LABEL ? &kMplsFlows : nullptr; }

// Checks the config and puts the MPLS fields into the image, not into the chip. Operation and edge
// bits are set and not cleared, and two fields are or-ed in, so the image must arrive with those
// bits zero.
ZV_status ZVI_IwMplsSpecificShadow(const ZV_iw_agg_mpls *config, ZVI_fiwt_image *fiwt)
{
    const ZV_iw_agg_mpls &r = *config;
    const std::span<ZV_U32> w(fiwt->w);
    if (r.label_flag && r.exclusive_flag)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // Edge mode 1 overrides the configured operation with 2, so operation 3 with edge mode 1 sets
    // op_2 and needs a pop value but no minimum header length.
    const ZV_U8 operation = r.edge_mode == 1 ? 2 : r.operation;
    if ((operation == 1 || operation == 3 || r.edge_mode == 2) && r.header_length < 4)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if ((operation == 2 || operation == 3 || r.edge_mode == 1) && r.pop_value == 0)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (r.edge_mode == 1)
        MplsMode::edge_1.set(w, 1);
    else if (r.edge_mode == 2)
        MplsMode::edge_2.set(w, 1);
    MplsMode::label.set(w, r.label_flag & 1);
    switch (operation) {
    case 1: MplsMode::op_1.set(w, 1); break;
    case 2: MplsMode::op_2.set(w, 1); break;
    case 3: MplsMode::op_3.set(w, 1); break;
    default: MplsMode::op_other.set(w, 1); break;
    }
    MplsMode::flag_20.set(w, r.flag_20 & 1);
    MplsMode::flag_23.set(w, r.flag_23 & 1);
    MplsMode::flag_22.set(w, r.flag_22 & 1);
    // Or-ed into the field: a pop value of 4 over a 2 already there gives 6. It lands unchanged
    // when the field starts at zero, and the same holds for top below.
    MplsWord20::pop.set(w, MplsWord20::pop.get(w) | r.pop_value);
    MplsWord20::top.set(w, MplsWord20::top.get(w) | (r.edge_mode == 1 ? r.edge_byte : r.header_length));
    for (ZV_U32 k = 0; k < sizeof r.header; k++) {
        // Header bytes are laid out with the first byte of a word in its highest bits. Image byte
        // 42 goes to word 10 with shift 24 - 8 * 2 = 8, that is bits 8-15.
        const ZV_U32 at = mf::kSpecificOffset + k, shift = 24 - 8 * (at % 4);
        w[at / 4] = (w[at / 4] & ~(0xFFu << shift)) | ZV_U32{r.header[k]} << shift;
    }
    return ZV_OK;
}

ZV_status ZVI_IwMplsFlowAggCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt,
                                  ZVI_fiwt_image *enhanced, const ZV_iw_agg_mpls *config, ZV_U32 /*command*/)
{
    (void)enhanced;
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    if (!e || !entry)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    // Runs before the aggregation entry is touched, so a refused config does not leave it marked
    // as in use.
    if (ZV_status s = ZVI_IwMplsSpecificShadow(config, fiwt); ZV_ERROR_P(s))
        return s;
    e->state |= ZVI_FLOW_AGG_STATE_IN_USE;
    e->type = ZV_IW_FLOW_AGG_MPLS;
    e->binding = -1;
    e->service.host_value = config->host_value;
    e->service.host_value_2 = 0;
    e->tag = config->tag;
    e->delete_cb = nullptr;
    e->modify_cb = ZVI_IwMplsFlowAggModify;
    // Host copies of two image words. They must be taken after ZVI_IwMplsSpecificShadow has filled
    // the image, or the mode word would lack the MPLS bits.
    e->fiwt_mode = fiwt->w[mf::Mode::offset / 4];
    e->fiwt_prefix_word = fiwt->w[mf::PrefixWord::offset / 4];
    ZVI_IwFlowAggregationWrite(entry, fiwt, ZVI_FLOW_AGG_SPECIFIC_MAX);
    if (ZV_status s = ZVI_IwFiwtBindingCreate(aggregation, config->txfunc, ZV_IW_FLOW_AGG_MPLS, chip);
        ZV_ERROR_P(s))
        return s;
    // These go straight to the chip's entry after the image was written there, so they replace
    // whatever the image had in these fields.
    mf::Word3::type_specific.update(entry, 0);
    mf::Word4::system_flags.update(entry, 0);
    mf::Word1::store(entry, 0);
    return ZV_OK;
}

ZV_status ZVI_IwMplsFlowAggModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *,
                                  ZVI_fiwt_image *enhanced, void *config, ZVI_common_fiwt *common,
                                  ZV_U32 binding_command, ZV_U32 command)
{
    // Tested before the common part is modified, so a missing config changes nothing. The type's
    // own fields come last and go into the image alone.
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (ZV_status s = ZVI_IwFlowAggCommonModify(chip, aggregation, fiwt, enhanced, common, binding_command, command);
        ZV_ERROR_P(s))
        return s;
    return ZVI_IwMplsSpecificShadow(static_cast<const ZV_iw_agg_mpls *>(config), fiwt);
}

const ZVI_flow_agg_type_ops *ZVI_IwMplsFlowAggType(ZV_U32 type) { return type == ZV_IW_FLOW_AGG_MPLS ? &kMplsAgg : nullptr; }

// Switches the CPP header on or off for an existing aggregation. The pop length has to follow the
// flag, so both are changed here together.
ZV_status ZVI_IwMplsCppWrite(ZV_handle aggregation, const ZV_iw_mpls_cpp *record)
{
    /* 1. */
    if (!record)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (zvi::handle_subtype(aggregation) != ZV_IW_FLOW_AGG_MPLS)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    /* 2. */
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    if (!e || !entry || !(e->state & ZVI_FLOW_AGG_STATE_IN_USE))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    const ZV_U32 mode = MplsMode::load(entry);
    // The header is for aggregations made with edge mode 1. The bit is read from the chip's entry,
    // where ZVI_IwMplsFlowAggCreate wrote it.
    if (!MplsMode::edge_1.get(mode) || (e->type & 0x03F00000u))
        return ZVI_ERROR(ZV_ERR_FEATURE_IW_FLOW_AGG_MPLS_CPP_INVALID_AGG);
    /* 3. */
    const bool on = MplsMode::cpp.get(mode);
    const ZV_U32 pop = MplsWord20::pop.load(entry);
    ZV_U32 next = mode;
    // The current state is compared first so that a repeated request does not count the 4 bytes
    // twice. A pop of 14 becomes 18 on enable, stays 18 on a second enable and returns to 14 on
    // disable. Values of enable other than 0 and 1 change nothing.
    if (record->enable == 1 && !on) {
        next = MplsMode::cpp.put(mode, 1);
        MplsWord20::pop.update(entry, (pop + 4) & 0xFFu);
    } else if (record->enable == 0 && on) {
        next = MplsMode::cpp.put(mode, 0);
        MplsWord20::pop.update(entry, (pop - 4) & 0xFFu);
    }
    MplsMode::store(entry, next);
    // The host copy of the mode word has to match the chip, or later code working from the copy
    // would bring back the old CPP setting.
    e->fiwt_mode = next;
    return ZV_OK;
}

// Builds words 0 to 4 of the binding image and leaves 5 to 7 alone, so the caller has to pass a
// zeroed image. The gap is read but not changed.
ZV_status ZVI_IwMplsRxBindingCreate(ZV_handle rx, ZV_U32 queue_value, ZV_U32 system_index, ZV_U32 chip,
                                    ZV_U32 value_4_7, ZV_U32 value_0_1, ZV_U8 *gap, ZV_U16 image[8], ZV_U32 mask,
                                    const ZV_rx_binding_mpls *config)
{
    const ZV_rx_binding_mpls &c = *config;
    /* 1. */
    ZV_U16 code = static_cast<ZV_U16>(c.l3_protocol);
    bool encap = c.encap_mode == 8;
    // These channels accept encapsulation modes 0 to 5. For other handles the protocol is used as
    // the code unchanged, and mode 8 turns encapsulation on.
    if (zvi::handle_class(rx) == ZVI_HANDLE_RX_CHANNEL && zvi::handle_subtype(rx) < 21) {
        if (c.encap_mode > 5)
            return ZVI_ERROR(ZV_ERR_BAD_ENCAP_MODE);
        // Odd modes set the encapsulation flag and keep the protocol as the code. Even modes
        // translate it: protocol 4 gives 2 and protocol 8 gives 3 in modes 0 and 2, while both
        // give 10 in mode 4.
        if (c.encap_mode % 2 == 1) {
            encap = true;
        } else {
            const bool mode4 = c.encap_mode == 4;
            if (c.l3_protocol == 4)
                code = mode4 ? 10 : 2;
            else if (c.l3_protocol == 8)
                code = mode4 ? 10 : 3;
            else
                return ZVI_ERROR(ZV_ERR_BAD_L3_PROTOCOL);
        }
    }
    /* 2. */
    if (ZV_status s = mpls_gap(chip, *gap); ZV_ERROR_P(s))
        return s;
    /* 3. */
    image[0] = static_cast<ZV_U16>(code | 0x100u | (encap ? 0x1000u : 0u));
    // Bits 0-1 hold value_0_1, bits 2-3 the queue value, bits 4-7 value_4_7 and bits 8-15 the gap.
    // Values 1, 2, 5 and a gap of 64 give 0x4059.
    image[3] = static_cast<ZV_U16>((value_4_7 & 0xFu) << 4 | (value_0_1 & 0x3u) | (queue_value & 0x3u) << 2 |
                                   ZV_U32{*gap} << 8);
    image[2] = static_cast<ZV_U16>(system_index);
    const ZVI_iw_max *m = ZVI_RegistryIwGlobalIwMaxGet(chip);
    // The same sum as in slot_of, and the two must agree, because the label table is placed by
    // that slot. With 64 routing systems in the MPLS routing mode, system 3 has 3 in word 2 and 67
    // in word 1.
    const ZV_U32 slot = system_index + (m && ZVI_RegistryIwModesCheck(chip, ZVI_IW_MODE_MPLS_ROUTING) ? m->routing_systems : 0u);
    image[1] = static_cast<ZV_U16>(slot);
    image[4] = c.binding_value;
    (void)mask;
    return ZV_OK;
}

ZV_status ZVI_IwMplsRxBind(ZVI_iw_rx_bind *b)
{
    const ZV_U32 chip = zvi::handle_chip(b->system);
    ZVI_iw_mpls_system *e = mpls_entry(b->system);
    // mpls_entry also finds entries that were never created or were removed since, so the created
    // bit is tested here.
    if (!e || !(e->head.state & ZVI_IW_SYSTEM_CREATED))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZV_U8 gap = e->buffer_gap;
    ZV_U16 image[8] = {};
    // The plain numbers are easy to mix up: the bank lands in bits 2-3 of image word 3, the fifo
    // in bits 4-7 and the bd_mode in bits 0-1.
    if (ZV_status s = ZVI_IwMplsRxBindingCreate(b->channel, b->bank, zvi::handle_index(b->system), chip, b->fifo,
                                                b->bd_mode, &gap, image, b->mask,
                                                static_cast<const ZV_rx_binding_mpls *>(b->config));
        ZV_ERROR_P(s))
        return s;
    // The image is handed over once every check has passed, so a refused binding leaves the
    // request without a half-built one.
    ZVI_IwRxBindTakeImage(b, image, gap);
    return ZV_OK;
}

void ZVI_IwMplsSystemDisplay(ZV_U32 indent, ZV_handle system)
{
    // Prints nothing for a handle that is not an MPLS system, so the MPLS part of a routing system
    // does not show up here.
    if (const ZVI_iw_mpls_system *e = mpls_entry(system)) {
        ZVI_IntDisplay(indent, "Max flows", e->part.max_flows);
        ZVI_IntDisplay(indent, "Buffer gap", e->buffer_gap);
    }
}

} // extern "C"
