/*
 * Bridge ports (see zvi_iw_bport.h and zdrv_iw_port.h).
 *
 *   free index --ZVI_IwBridgingPortCreate--> state 1 (entry, bridge-port record,
 *                                            tag mapped)
 *   state 1 --ZV_IwBridgingPortModify--> state 1
 *   state 1 --ZV_IwBridgingPortDelete--> entry cleared, record and index at
 *                                        the tails of their free lists
 *
 * Invariants:
 *  1. A refused create leaves nothing: the index and the record go back to
 *     the tails of their free lists and the tag's earlier mapping returns.
 *  2. A modify stops at its first refused field; fields before it stay. A
 *     field's checks run before the field is stored.
 *  3. A port is reached only through its own system: modify and delete of a
 *     port of another system, of a deleted or never created port refuse.
 *  4. The MAC-limit bit of the port's counter entry is set exactly while the
 *     port holds as many forwarding entries as its limit.
 */
#define ZVI_SOURCE "../sources/iw/bridging/zvi_iw_bridging"
#include "core/zvi_status.h"

#include "iw/bridging/zvi_iw_bport.h"

#include <string.h>

#include "core/features/zvi_dps.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_capability.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_bkgnd.h"
#include "iw/core/zvi_iw_chip_list.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_names.h"
#include "iw/core/zvi_registry_iw.h"
#include "zvl_access.h"

namespace zvi::iw::port_ext {
/* A port's extension record (64 bytes, chip memory), written with the
   mirroring capability. */
struct Flags : zvl::Reg<Flags, 0> {
    // A Field is {shift, width} within the 32-bit word at the record offset given to Reg, so lpm
    // packs to 0x80000000 and complete to 0x10000000, which the static_assert below adds up to
    // 0x90000000.
    static constexpr Field lpm{31, 1};      /* the system has an LPM table */
    static constexpr Field ingress{30, 1};  /* received frames are mirrored */
    static constexpr Field egress{29, 1};   /* transmitted frames are mirrored */
    static constexpr Field complete{28, 1}; /* a mirror queue node and an ingress aggregation are set */
};
struct Word1 : zvl::Reg<Word1, 4> {
    // Both halves share one word, so each is changed with update and leaves the other alone:
    // ingress aggregation 0x12 with LPM table 3 reads 0x00120003.
    static constexpr Field ingress_agg{16, 16}; /* ingress mirror aggregation (index) */
    static constexpr Field lpm_index{0, 16};    /* u16 at 6: the system's LPM table */
};
struct Word2 : zvl::Reg<Word2, 8> {
    // Egress aggregation 0x20, FIFO 5 and bus 1 give 0x00200501. The two queue-node bytes come
    // from the node's registry record, the upper half from the aggregation handle.
    static constexpr Field egress_agg{16, 16}; /* egress mirror aggregation (index) */
    static constexpr Field qnode_fifo{8, 8};   /* byte 10: the mirror queue node's FIFO */
    static constexpr Field qnode_bus{0, 8};    /* byte 11: its buffer pool's bus */
};
struct Word3 : zvl::Reg<Word3, 12> {
    static constexpr Field qnode_buffer{16, 16}; /* u16 at 12: its pool's buffer size */
};
static_assert(Flags::pack(Flags::lpm(1), Flags::complete(1)) == 0x90000000u);
} // namespace zvi::iw::port_ext

namespace zvi::iw::port_counter {
struct MacLimit : zvl::Reg<MacLimit, 28> {
    // Bit 31 of the word at 28 is bit 15 of its first halfword in big-endian order. mac_limit
    // below recomputes it whenever the limit changes.
    static constexpr Field full{31, 1}; /* u16 at 28, bit 15 */
};
} // namespace zvi::iw::port_counter

namespace {

namespace px = zvi::iw::port_ext;
namespace in = zvi::iw::names;
using zvi::iw::chip_clear;

// Ends the free lists of ports and bridge-port records. It has the same value as kAll, which is a
// command mask, so the two must not be swapped if either changes.
constexpr ZV_U32 kNone = 0xFFFFFFFFu;
constexpr ZV_U32 kAll = 0xFFFFFFFFu;
constexpr ZV_U32 kPortClass = ZVI_HANDLE_IW_PORT;
constexpr ZV_U32 kSystemClass = ZVI_HANDLE_IW_SYSTEM;
constexpr ZV_U32 kAggClass = ZVI_HANDLE_IW_FLOW_AGG;
constexpr ZV_U32 kQnodeClass = ZVI_HANDLE_QNODE;
constexpr ZV_U32 kAggInterSystem = 18;
constexpr ZV_U32 kAggProtection = 29;
constexpr ZV_U32 kAggMulticast = 9;
constexpr ZV_U32 kAggMulticastB = 28;
constexpr ZV_U32 kFeatureDfcLog = 206;
constexpr ZV_U32 kForwardingByHash = 4;
// Two sets of eight 16-bit counts per port; create clears them and ZVI_IwBridgingPortEmpty
// requires all sixteen to be zero.
constexpr ZV_U32 kOamCountSets = 2;
constexpr ZV_U32 kOamCounts = 8;
// Bits 2 to 5 of the record's flags byte. Bit 0 of the same byte holds bport_flag, so each writer
// masks out only its own bits.
constexpr ZV_U32 kParsingBits = 0x3Cu;
// Action tables for the fixed ht_mode values: this one for mode 1, the next for mode 0. Another
// mode takes the caller's res_mc_action_table instead.
constexpr ZV_U32 kResMcTableOne[ZV_IW_PORT_RES_MC_ENTRIES] = {0, 0, 0, 0, 0, 2, 2, 2, 2, 0};
constexpr ZV_U32 kResMcTableZero[ZV_IW_PORT_RES_MC_ENTRIES] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2};

bool modes(ZV_U32 chip, ZV_U32 mask) { return ZVI_RegistryIwModesCheck(chip, mask) != 0; }

/* The bridging part of a created bridging system that `system` names. */
ZVI_iw_bridging *system_of(ZV_handle system)
{
    // The subtype separates the two bridging kinds from other interworking systems, which share
    // the handle class but have no bridging part.
    const ZV_U32 type = zvi::handle_subtype(system);
    if (zvi::handle_class(system) != kSystemClass ||
        (type != ZVI_IW_SYSTEM_BRIDGING_1 && type != ZVI_IW_SYSTEM_BRIDGING_2))
        return nullptr;
    const ZV_U32 chip = zvi::handle_chip(system), index = zvi::handle_index(system);
    const ZVI_iw_system_tables *t = zvi::find<zvi::slot::IwSystems>(chip);
    ZVI_iw_bridging *b = ZVI_RegistryIwBridging(chip, index);
    // The index alone would also match a later system in the same slot, so the handle recorded in
    // the pool must equal the caller's in full. This turns a stale handle into a null result.
    if (!t || !b || !t->bridging_pool.handles || !(b->head.state & ZVI_IW_SYSTEM_CREATED) ||
        t->bridging_pool.handles[index].handle != system)
        return nullptr;
    return b;
}

// Takes the record at the head of the system's free list, or returns null when the pool is not set
// up or is empty. The caller owns the record until bport_give returns it.
ZVI_iw_bport_entry *bport_take(ZVI_iw_bport_pool &p)
{
    if (!p.initialised || !p.ports || p.head < 0)
        return nullptr;
    ZVI_iw_bport_entry *rec = &p.ports[p.head];
    // The pool marks an empty list with -1 while records end with kNone, so the end mark is
    // translated here. With head 3 linking to 7 the head becomes 7; if 3 was the last record, head
    // and tail both become -1.
    p.head = rec->next_free == kNone ? -1 : static_cast<ZV_S32>(rec->next_free);
    if (p.head < 0)
        p.tail = -1;
    /* A fresh record: only the OAM buffers stay (their counts cleared at create). */
    void *oam[3] = {rec->oam[0], rec->oam[1], rec->oam[2]};
    *rec = ZVI_iw_bport_entry{};
    rec->next_free = kNone;
    memcpy(rec->oam, oam, sizeof oam);
    return rec;
}

// Appends the record to the free list, so it is reused only after those already waiting. rec must
// belong to this pool, because its index is found by pointer subtraction.
void bport_give(ZVI_iw_bport_pool &p, ZVI_iw_bport_entry *rec)
{
    const ZV_S32 i = static_cast<ZV_S32>(rec - p.ports);
    rec->next_free = kNone;
    // On an empty list the record becomes both head and tail. Otherwise the old tail links to it:
    // with tail 4 and record 2, ports[4].next_free becomes 2 and tail becomes 2.
    if (p.tail < 0)
        p.head = i;
    else
        p.ports[p.tail].next_free = static_cast<ZV_U32>(i);
    p.tail = i;
}

// Sets 0 and 1 live in oam[1] and oam[2]; oam[0] is not a count buffer. The result can be null, so
// callers test it before use.
ZV_U16 *oam_counts(const ZVI_iw_bport_entry &b, ZV_U32 set) { return static_cast<ZV_U16 *>(b.oam[1 + set]); }

// Appends a port index to the chip's free list. Callers clear the entry before this call; clearing
// it afterwards would overwrite the end mark set here.
void index_give(ZV_U32 chip, ZV_U32 index)
{
    ZVI_iw_port_list *l = zvi::find<zvi::slot::IwPorts>(chip);
    l->entries[index].next_free = kNone;
    if (l->tail == kNone)
        l->head = index;
    else
        l->entries[l->tail].next_free = index;
    l->tail = index;
}

/* ---- the fields ---------------------------------------------------------------------------- */

/* The mirroring part of the extension record. */
ZV_status mirroring(ZV_U32 chip, ZV_U32 mask, bool create, ZVI_iw_port_entry &e, ZV_U32 index,
                    const ZVI_iw_bridging &sys, const ZV_bridge_port &c)
{
    // With no extension record the mirror fields are skipped and the call still succeeds, so
    // nothing in the configuration is checked or kept.
    const uintptr_t ext = ZVI_IwPortExtEntry(chip, index);
    if (!ext)
        return ZV_OK;
    // The flag word is built in a local and written once at the end. A create on a system with an
    // LPM table starts from the lpm bit alone; otherwise the bits already in the record are the
    // start, so a modify of one direction keeps the other.
    ZV_U32 flags = 0;
    if (create && sys.lpm) {
        flags = px::Flags::pack(px::Flags::lpm(1));
        px::Word1::lpm_index.update(ext, zvi::handle_index(sys.lpm_table));
    } else {
        flags = px::Flags::load(ext);
    }
    // A handle of another class leaves the earlier queue node in place, so a modify can switch a
    // direction without naming the node again.
    if (zvi::handle_class(c.mirror_qnode) == kQnodeClass) {
        if (const ZVI_qnode_record *q = ZVI_RegistryQnodeGet(c.mirror_qnode)) {
            px::Word2::qnode_fifo.update(ext, q->fifo);
            px::Word2::qnode_bus.update(ext, q->pool ? q->pool->bus : 0);
            px::Word3::qnode_buffer.update(ext, q->pool ? q->pool->entry_size : 0);
        }
        e.mirror_qnode = c.mirror_qnode;
    }
    // Judged on the kept node, not on the one in this configuration. The test that follows reads
    // mirror_flags without the mask, so asking for either direction without a node is refused even
    // if the mask names only the other one.
    const bool qnode = zvi::handle_class(e.mirror_qnode) == kQnodeClass;
    if (!qnode && (c.mirror_flags & (ZV_IW_PORT_MIRROR_INGRESS | ZV_IW_PORT_MIRROR_EGRESS)))
        return ZVI_ERROR(ZV_ERR_IW_MIRROR_INVALID_QNODE_HANDLE);
    // One row per direction, so that ingress and egress run through the same steps. kept points
    // into the port entry, where the aggregation handle survives between calls.
    struct Direction {
        ZV_U32 cmd, flag, bit_mask;
        ZV_U32 agg;
        ZV_U32 *kept;
        ZV_U32 error;
        bool ingress;
    };
    const Direction dirs[] = {
        {ZV_BPORT_CMD_MIRROR_INGRESS, ZV_IW_PORT_MIRROR_INGRESS, px::Flags::pack(px::Flags::ingress(1)), c.mirror_ingress_agg,
         &e.type_specific[0], ZV_ERR_IW_MIRROR_INVALID_INGRESS_FLOW_AGGREGATION_HANDLE, true},
        {ZV_BPORT_CMD_MIRROR_EGRESS, ZV_IW_PORT_MIRROR_EGRESS, px::Flags::pack(px::Flags::egress(1)), c.mirror_egress_agg,
         &e.type_specific[1], ZV_ERR_IW_MIRROR_INVALID_EGRESS_FLOW_AGGREGATION_HANDLE, false}};
    for (const Direction &d : dirs) {
        if (!(mask & d.cmd))
            continue;
        // The mask says whether the direction is touched; mirror_flags says whether it ends on or
        // off. Only switching on needs the IWGP background.
        const bool on = (c.mirror_flags & d.flag) != 0;
        if (on && !ZVI_IwIsIwgpBkgndEnable(chip))
            return ZVI_ERROR(ZV_ERR_IW_MIRROR_REQUIRES_IWGP_BACKGROUND);
        // An aggregation can be given while the direction is off; it is then kept for a later
        // modify that switches it on. Multicast aggregations are refused before anything is
        // stored.
        if (zvi::handle_class(d.agg) == kAggClass) {
            const ZV_U32 type = zvi::handle_subtype(d.agg);
            if (type == kAggMulticast || type == kAggMulticastB)
                return ZVI_ERROR(ZV_ERR_IW_MIRROR_CANT_BE_FLOW_AGG_MULTICAST);
            if (ZV_status s = in::store(ZVI_SITE, chip, in::port(index), *d.kept, d.agg, kAggClass, d.error);
                ZV_ERROR_P(s))
                return s;
            if (d.ingress)
                px::Word1::ingress_agg.update(ext, zvi::handle_index(d.agg));
            else
                px::Word2::egress_agg.update(ext, zvi::handle_index(d.agg));
        }
        // Without a node or a kept aggregation the direction cannot be on: asking for it is an
        // error, otherwise its bit is cleared. For ingress the complete bit goes too, as it stands
        // for both parts being present.
        if (!qnode || zvi::handle_class(*d.kept) != kAggClass) {
            if (on)
                return ZVI_ERROR(d.error);
            flags &= ~d.bit_mask;
            if (d.ingress)
                flags &= ~px::Flags::pack(px::Flags::complete(1));
        } else {
            flags = on ? (flags | d.bit_mask) : (flags & ~d.bit_mask);
        }
    }
    // Depends on the node and the ingress aggregation only, not on whether a direction is on. With
    // an LPM table, ingress on and egress off the word is 0x80000000 + 0x40000000 + 0x10000000 =
    // 0xD0000000.
    if (qnode && zvi::handle_class(e.type_specific[0]) == kAggClass)
        flags |= px::Flags::pack(px::Flags::complete(1));
    // An error above returns before this store, so the record's flag word keeps its earlier value
    // even if an index in the other words has already changed.
    px::Flags::store(ext, flags);
    return ZV_OK;
}

/* The destination aggregation. */
ZV_status destination(ZV_U32 chip, const ZV_handle system, ZVI_iw_port_entry &e, ZV_U32 index, ZV_handle agg)
{
    if (zvi::handle_class(agg) != kAggClass)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 type = zvi::handle_subtype(agg);
    // An aggregation leading to another bridging system must lead to one of the same subtype as
    // the port's own. An unbound aggregation (binding -1) or one bound to something else passes
    // this test.
    if (type == kAggInterSystem) {
        const ZVI_iw_flow_agg_entry *a = ZVI_RegistryFiwt(chip, zvi::handle_index(agg));
        const ZV_handle target = a ? static_cast<ZV_handle>(a->binding) : 0;
        if (a && a->binding != -1 && zvi::handle_class(target) == kSystemClass) {
            const ZV_U32 to = zvi::handle_subtype(target);
            const bool aware = zvi::handle_subtype(system) == ZVI_IW_SYSTEM_BRIDGING_2;
            if ((to == ZVI_IW_SYSTEM_BRIDGING_2 && !aware) || (to == ZVI_IW_SYSTEM_BRIDGING_1 && aware))
                return ZVI_ERROR(ZV_ERR_FLOW_AGGREGATION_INCOMPATIBLE_WITH_IW_SYSTEM);
        }
    } else if (type == kAggProtection) {
        ZV_U32 one_plus_one = 0;
        // The modules are asked in turn until one answers nonzero; if no module offers the
        // service, the answer stays 0 and the aggregation is accepted.
        zvi::for_each_module<&ZVI_service_ops::iw_protection_1plus1>([&](auto fn) {
            one_plus_one = fn(agg);
            return one_plus_one == 0;
        });
        if (one_plus_one)
            return ZVI_ERROR(ZV_ERR_IW_PROTECTION_SWITCH_1_PLUS_1_CANT_BE_POINTED_DIRECTLY);
    }
    // Stored under the port's own name key, the same key whose names a failed create drops in
    // undo.
    return in::store(ZVI_SITE, chip, in::port(index), e.input_port, agg, kAggClass, ZV_ERR_HANDLE);
}

/* Reserved-multicast table and parsing mode. */
ZV_status multicast_and_parsing(ZV_U32 chip, ZV_U32 mask, ZVI_iw_port_entry &e, const ZVI_iw_bridging &sys,
                                ZVI_iw_bport_entry &b, const ZV_bridge_port &c)
{
    // The parsing-mode bit also enters here, so a modify of the parsing mode alone rewrites the
    // reserved-multicast table from ht_mode. The configuration must therefore carry a valid
    // ht_mode in that case too.
    if (mask & (ZV_BPORT_CMD_HT_MODE | ZV_BPORT_CMD_PARSING_MODE)) {
        const bool table = modes(chip, ZVI_IW_MODE_PORT_FLOW_EXT);
        // Mode 0 passes on a chip without the table and writes nothing; any other mode needs it.
        if (c.ht_mode != 0 && !table)
            return ZVI_ERROR(ZV_ERR_IW_MODES_MC_ADDRESS_TBL_ALLOC_DISABLE);
        if (table) {
            const ZV_U32 *actions = c.ht_mode == 1   ? kResMcTableOne
                                    : c.ht_mode == 0 ? kResMcTableZero
                                                     : c.res_mc_action_table;
            if (ZV_status s = ZVI_IwPortSetHtMcTable(&e, chip, actions); ZV_ERROR_P(s))
                return s;
        }
    }
    if (mask & ZV_BPORT_CMD_PARSING_MODE) {
        if (c.parsing_mode != 0 && sys.classifier_type != ZVI_IW_BRIDGING_CLASSIFIER_DFC)
            return ZVI_ERROR(ZV_ERR_BAD_PARSING_MODE);
        // Keeps bits 0, 1, 6 and 7 and drops mode bits outside 0x3C: flags 0x81 with parsing mode
        // 0x04 becomes 0x85.
        b.flags = static_cast<ZV_U8>((b.flags & ~kParsingBits) | (c.parsing_mode & kParsingBits));
    }
    return ZV_OK;
}

// Sets the limit on forwarding entries and keeps the full bit in step. With 10 entries held, limit
// 9 is refused, limit 10 sets the bit and limit 11 clears it. On a new port, holding none, limit 0
// sets it at once.
ZV_status mac_limit(ZV_U32 chip, ZV_U32 index, ZVI_iw_bport_entry &b, ZV_U16 limit)
{
    if (limit < b.mac_count)
        return ZVI_ERROR(ZV_ERR_BPORT_MAX_MAC);
    b.max_mac_addresses = limit;
    if (const uintptr_t counters = ZVI_IwPortCounterEntry(chip, index))
        zvi::iw::port_counter::MacLimit::full.update(counters, b.mac_count == limit ? 1 : 0);
    return ZV_OK;
}

ZV_status oam(ZV_U32 chip, ZV_U32 mask, bool create, ZV_U32 index, ZVI_iw_bport_entry &b, const ZV_bridge_port &c)
{
    // Without the OAM module there is nothing to update, and the counts are left uncleared;
    // ZVI_IwBridgingPortEmpty skips them under the same condition.
    const ZVI_iw_enet_oam_module *m = zvi::find<zvi::slot::IwEnetOam>(chip);
    if (!m)
        return ZV_OK;
    if (m->port_update)
        if (ZV_status s = m->port_update(chip, index); ZV_ERROR_P(s))
            return s;
    // The parameters are opaque here except for their first byte, which must be 1 for them to be
    // passed on. The flag is set only after the module has accepted them.
    if ((mask & ZV_BPORT_CMD_ENET_OAM) && c.enet_oam_params && *static_cast<const ZV_U8 *>(c.enet_oam_params) == 1) {
        if (m->port_params)
            if (ZV_status s = m->port_params(chip, index, c.enet_oam_params); ZV_ERROR_P(s))
                return s;
        b.oam_flags |= 1;
    }
    // The buffers stay with the record when it changes ports, so counts left by an earlier port
    // would otherwise block the delete of this one.
    if (create)
        for (ZV_U32 set = 0; set < kOamCountSets; set++)
            if (ZV_U16 *n = oam_counts(b, set))
                memset(n, 0, kOamCounts * sizeof(ZV_U16));
    return ZV_OK;
}

/* The checks modify and delete share: the port exists and is the system's.
   Errors are raised at the public call's site. */
zvi::Result<ZVI_iw_port_entry *> own_port(const zvi::Site &site, ZV_handle system, ZV_handle port)
{
    // Decoding checks the handle's form and class; the steps after it check that the port it names
    // is alive. The chip and index used below come from the decoded handle.
    const auto h = zvi::decode(site, port, zvi::class_set(kPortClass), 0, ZV_ERR_HANDLE);
    if (!h)
        return zvi::Failure{h.status()};
    if (!zvi::find<zvi::slot::IwGlobal>(h->chip))
        return zvi::Failure{zvi::raise(site, ZV_ERR_IW_GLOBAL_UNDEFINED)};
    ZVI_iw_port_entry *e = ZVI_IwPortEntry(h->chip, h->index);
    // A shadow is required as well as the state bits, because the callers go on to use it as the
    // port's bridge-port record.
    if (!e || (e->state & ZVI_IW_PORT_STATE_DELETED) || !(e->state & ZVI_IW_PORT_STATE_IN_USE) || !e->shadow)
        return zvi::Failure{zvi::raise(site, ZV_ERR_HANDLE)};
    // Compares whole handles, so a port with a valid handle is still refused when named together
    // with a different system. The field was stored by apply at create.
    if (e->system != system)
        return zvi::Failure{zvi::raise(site, ZV_ERR_UNKNOWN_BPORT_IN_THIS_SYS)};
    return e;
}

// A test on the handles alone, made by modify and delete before they open the registry call.
bool system_and_port_classes(ZV_handle system, ZV_handle port)
{
    return zvi::handle_class(system) == kSystemClass && zvi::handle_class(port) == kPortClass;
}

/* Every field of the port (the create's own steps: the LPM flags, the OAM
   counters and the group-filter scheme's first choice, only with `create`). */
ZV_status apply(ZV_handle system, ZV_U32 mask, ZVI_iw_port_entry *entry, ZV_U32 index, const ZV_bridge_port *config,
                bool create)
{
    const ZV_U32 chip = zvi::handle_chip(system);
    if (!zvi::find<zvi::slot::IwGlobal>(chip))
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    // Looked up again although create has already done so, because a modify arrives here with only
    // the port checked.
    ZVI_iw_bridging *sys = system_of(system);
    auto *b = static_cast<ZVI_iw_bport_entry *>(entry->shadow);
    if (!sys || !b)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_bridge_port &c = *config;
    const bool aware = zvi::handle_subtype(system) == ZVI_IW_SYSTEM_BRIDGING_2;

    // Without the capability, mirror bits in the mask are ignored rather than refused.
    ZV_U32 mirror_cap = 0;
    if (ZV_status s = ZVI_CapabilityRead(chip, ZVI_CAP_IW_PORT_MODIFY, &mirror_cap); ZV_ERROR_P(s))
        return s;
    if (mirror_cap && (mask & (ZV_BPORT_CMD_MIRROR_INGRESS | ZV_BPORT_CMD_MIRROR_EGRESS)))
        if (ZV_status s = mirroring(chip, mask, create, *entry, index, *sys, c); ZV_ERROR_P(s))
            return s;
    // Any nonzero mode is stored as 4. A system without a hash table accepts exactly mode 1, so
    // both 0 and 2 are refused there.
    if (mask & ZV_BPORT_CMD_FORWARDING_MODE) {
        if (sys->fdb_size_code == ZVI_IW_NO_HASH && c.forwarding_mode != 1)
            return ZVI_ERROR(ZV_ERR_IW_SYS_NO_FORWARDING_TABLE);
        entry->mode = c.forwarding_mode ? kForwardingByHash : 0;
    }
    if (mask & ZV_BPORT_CMD_FLOW_AGG)
        if (ZV_status s = destination(chip, system, *entry, index, c.flow_agg); ZV_ERROR_P(s))
            return s;
    // Learning needs both the chip's mode and the system's own setting, each with its own error.
    // Switching it off needs neither.
    if (mask & ZV_BPORT_CMD_LEARNING) {
        if (c.learning == 1 && !modes(chip, ZVI_IW_MODE_LEARNING))
            return ZVI_ERROR(ZV_ERR_IW_MODES_LEARNING_DISABLED);
        if (c.learning == 1 && sys->learning != 1)
            return ZVI_ERROR(ZV_ERR_IW_SYS_LEARNING_DISABLED);
        b->learning = c.learning;
    }
    if (mask & ZV_BPORT_CMD_OPTION_A)
        b->bport_option_a = c.bport_option_a;
    // These fields apply to the second bridging subtype only. For the first they are skipped
    // without an error, so an all-ones mask works for both.
    if (aware) {
        if (mask & ZV_BPORT_CMD_OPTION_B)
            b->bport_option_b = c.bport_option_b;
        if (mask & ZV_BPORT_CMD_DEFAULT_VLAN)
            b->default_vlan = c.default_vlan;
        // A tunnel is refused while the DFC log feature reports active; clearing the tunnel is not
        // checked.
        if (mask & ZV_BPORT_CMD_VLAN_TUNNEL) {
            if (c.vlan_tunnel == 1 && ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeatureDfcLog))
                return ZVI_ERROR(ZV_ERR_IW_DFC_LOG_AND_VLAN_TUNNEL_CANNOT_COEXIST);
            b->vlan_tunnel = c.vlan_tunnel;
        }
        if (mask & ZV_BPORT_CMD_OPTION_C)
            b->bport_option_c = c.bport_option_c;
    }
    if (mask & ZV_BPORT_CMD_STAG_ETYPE)
        if (ZV_status s = ZVI_IwPortStagVlanEtypeSet(c.stag_vlan_etype, index, entry, chip); ZV_ERROR_P(s))
            return s;
    if (mask & ZV_BPORT_CMD_LOG) {
        if (c.log == 1 && !modes(chip, ZVI_IW_MODE_LOGGING))
            return ZVI_ERROR(ZV_ERR_IW_LOG_MODULE_IS_DISABLED);
        b->log = c.log;
    }
    if (ZV_status s = ZVI_IwPortGroupFilterParamsSet(entry, config, ZVI_IwPortCounterEntry(chip, index),
                                                     create ? kAll : mask, create ? 1u : 0u);
        ZV_ERROR_P(s))
        return s;
    if (mask & ZV_BPORT_CMD_OPTION_D)
        b->bport_option_d = c.bport_option_d;
    if (mask & ZV_BPORT_CMD_OPTION_E)
        b->bport_option_e = c.bport_option_e;
    if (mask & ZV_BPORT_CMD_OPTION_G)
        b->bport_option_g = c.bport_option_g;
    if (mask & ZV_BPORT_CMD_OPTION_F)
        b->bport_option_f = c.bport_option_f;
    // Either mask bit rewrites bit 0 from bport_flag, so a modify of the parsing mode must supply
    // bport_flag as well. The parsing bits themselves are written by the next call.
    if (mask & (ZV_BPORT_CMD_FLAG | ZV_BPORT_CMD_PARSING_MODE))
        b->flags = static_cast<ZV_U8>((b->flags & ~1u) | (c.bport_flag & 1u));
    if (ZV_status s = multicast_and_parsing(chip, mask, *entry, *sys, *b, c); ZV_ERROR_P(s))
        return s;
    if (mask & ZV_BPORT_CMD_OPTION_H)
        b->bport_option_h = c.bport_option_h;
    if (mask & ZV_BPORT_CMD_OPTION_I)
        b->bport_option_i = c.bport_option_i;
    if (mask & ZV_BPORT_CMD_MAX_MAC)
        if (ZV_status s = mac_limit(chip, index, *b, c.max_mac_addresses); ZV_ERROR_P(s))
            return s;
    // Both filter masks need the chip mode and the port's own table entry; if either is absent,
    // they are skipped and the call goes on.
    if (modes(chip, ZVI_IW_MODE_PORT_FLOW) && ZVI_IwPortPfmtEntry(entry, chip)) {
        if (mask & ZV_BPORT_CMD_FILTER_MASK_1)
            if (ZV_status s = ZVI_IwPortSetFilterMask(entry, chip, c.filter_mask_1, 1); ZV_ERROR_P(s))
                return s;
        if (mask & ZV_BPORT_CMD_FILTER_MASK_2)
            if (ZV_status s = ZVI_IwPortSetFilterMask(entry, chip, c.filter_mask_2, 2); ZV_ERROR_P(s))
                return s;
    }
    // For a create this is where the port first records its system, the value own_port later
    // compares against.
    if (ZV_status s = in::store(ZVI_SITE, chip, in::port(index), entry->system, system, kSystemClass, ZV_ERR_HANDLE);
        ZV_ERROR_P(s))
        return s;
    if (mask & ZV_BPORT_CMD_PORT_WORD)
        entry->port_word = c.port_word;
    b->oam_flags = 0;
    return oam(chip, mask, create, index, *b, c);
}

} // namespace

extern "C" {

// Applies fields to a port the caller has already found; entry and index must name the same port.
// The tag is not handled on this path: ZV_IwBridgingPortModify moves it beforehand.
ZV_status ZVI_IwBridgingPortModify(ZV_handle system, ZV_U32 mask, ZVI_iw_port_entry *entry, ZV_U32 index,
                                   const ZV_bridge_port *config)
{
    /* A modify never creates: all ones names every field a modify may change. */
    return apply(system, mask == kAll ? ZVI_BPORT_CMD_EVERY_FIELD : mask, entry, index, config, false);
}

// Returns the new handle, or an error status in the same return value. config must not be null.
// Resources are taken in order (index, tag, record) and the fields applied last, so undo can give
// back exactly what was taken.
ZV_handle ZVI_IwBridgingPortCreate(ZV_handle system, const ZV_bridge_port *config)
{
    if (zvi::handle_class(system) != kSystemClass || zvi::handle_class(config->flow_agg) != kAggClass)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_iw_bridging *sys = system_of(system);
    if (!sys)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // The free list and the tag map are both checked before the first change, so these refusals
    // need no undo.
    const ZV_U32 chip = zvi::handle_chip(system);
    ZVI_iw_port_list *l = zvi::find<zvi::slot::IwPorts>(chip);
    ZV_U16 *map = ZVI_RegistryIwGlobalIwPortTag2HGet(chip);
    if (!l || !l->entries || l->head == kNone || !map)
        return ZVI_ERROR(ZV_ERR_NO_FREE_IW_PORT);

    /* The index, at the head of the chip's free list. */
    const ZV_U32 index = l->head;
    ZVI_iw_port_entry &e = l->entries[index];
    // The link must be read before the entry is reset below, since the reset wipes it. Taking the
    // last index empties both ends of the list.
    l->head = e.next_free;
    if (l->head == kNone)
        l->tail = kNone;
    e = ZVI_iw_port_entry{};
    e.next_free = kNone;
    e.state = ZVI_IW_PORT_STATE_IN_USE;
    const ZV_handle handle = zvi::handle_make(kPortClass, zvi::handle_subtype(system), chip, index);

    ZVI_iw_bport_entry *rec = nullptr;
    ZV_U16 old_map = ZVI_IW_PORT_TAG_NONE;
    bool mapped = false;
    // Gives back what has been taken so far; rec and mapped tell how far the create came. The
    // names are dropped and the entry cleared before the index returns to the list.
    const auto undo = [&](ZV_status s) {
        if (rec)
            bport_give(sys->bports, rec);
        // The earlier mapping returns only if the tag still points to this port, so a mapping made
        // by someone else in between is kept.
        if (mapped && map[config->tag] == index)
            map[config->tag] = old_map;
        /* the names the fields applied so far took */
        (void)zvi::names::drop_all(chip, in::port(index));
        e = ZVI_iw_port_entry{};
        index_give(chip, index);
        return s;
    };

    // Must come before the map is indexed with the tag. mapped is still false here, so undo does
    // not touch the map either.
    if (config->tag > ZV_IW_PORT_MAX_TAG)
        return undo(ZVI_ERROR(ZV_ERR_MAX_TAG_64K));
    e.tag = config->tag;
    // The tag may already belong to another port. The new port takes it over, and the old value is
    // kept so that a failed create can restore it.
    old_map = map[config->tag];
    map[config->tag] = static_cast<ZV_U16>(index);
    mapped = true;

    rec = bport_take(sys->bports);
    if (!rec)
        return undo(ZVI_ERROR(ZV_ERR_NO_FREE_BRIDGE_PORT));
    e.shadow = rec;
    // The index may have served an earlier port, whose statistics and counters would otherwise
    // show up in the new one.
    if (const uintptr_t st = ZVI_IwPortStatsEntry(chip, index))
        chip_clear(st, ZVI_IW_PORT_STATS_BYTES);
    if (const uintptr_t ct = ZVI_IwPortCounterEntry(chip, index))
        chip_clear(ct, ZVI_IW_PORT_COUNTER_BYTES);
    // Written here because apply reaches the extension record only with the mirroring capability.
    // Where the capability exists, mirroring starts from the same lpm bit.
    rec->lpm = sys->lpm;
    if (sys->lpm)
        if (const uintptr_t ext = ZVI_IwPortExtEntry(chip, index)) {
            px::Flags::store(ext, px::Flags::pack(px::Flags::lpm(1)));
            px::Word1::lpm_index.update(ext, zvi::handle_index(sys->lpm_table));
        }

    if (ZV_status s = apply(system, kAll, &e, index, config, true); ZV_ERROR_P(s))
        return undo(s);
    // The handle and the system's port count are set only once every field has been accepted, so
    // undo has no count to correct.
    e.handle = handle;
    sys->bports.count++;
    e.pce_refs = 0;
    return handle;
}

// Tells whether a port may be deleted, without changing anything. A port without a bridge-port
// record counts as empty.
ZV_status ZVI_IwBridgingPortEmpty(ZV_U32 chip, const ZVI_iw_port_entry *entry)
{
    if (!entry->shadow)
        return ZV_OK;
    const auto &b = *static_cast<const ZVI_iw_bport_entry *>(entry->shadow);
    /* A forwarding entry names the port by its index: deleted under it, the
       entry could no longer be removed, modified or aged. */
    if (b.mac_count != 0)
        return ZVI_ERROR(ZV_ERR_IW_PORT_NOT_EMPTY);
    if (!zvi::find<zvi::slot::IwEnetOam>(chip))
        return ZV_OK;
    // One nonzero count in either set is enough to refuse; a set without a buffer is passed over.
    for (ZV_U32 set = 0; set < kOamCountSets; set++)
        if (const ZV_U16 *n = oam_counts(b, set))
            for (ZV_U32 k = 0; k < kOamCounts; k++)
                if (n[k] != 0)
                    return ZVI_ERROR(ZV_ERR_IW_PORT_NOT_EMPTY);
    return ZV_OK;
}

// Checks the arguments, opens the registry call for the system's chip and leaves the rest to
// ZVI_IwBridgingPortCreate. The null test comes first because the class test reads config.
ZV_handle ZV_IwBridgingPortCreate(ZV_handle iw_system, ZV_bridge_port *config)
{
    const zvi::Site site = ZVI_SITE;
    if (!config)
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    if (zvi::handle_class(iw_system) != kSystemClass || zvi::handle_class(config->flow_agg) != kAggClass)
        return zvi::raise(site, ZV_ERR_HANDLE);
    const auto h = zvi::decode(site, iw_system, zvi::class_set(kSystemClass), 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    zvi::RegistryCall call(site, zvi::Phase::AfterDriverInit, h->chip);
    if (!call)
        return call.status();
    return ZVI_IwBridgingPortCreate(iw_system, config);
}

ZV_status ZV_IwBridgingPortModify(ZV_handle iw_system, ZV_handle port, ZV_U32 command_mask, ZV_bridge_port *config)
{
    const zvi::Site site = ZVI_SITE;
    if (!system_and_port_classes(iw_system, port))
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (!config)
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    zvi::RegistryCall call(site, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    const auto e = own_port(site, iw_system, port);
    if (!e)
        return e.status();
    const ZV_U32 chip = zvi::handle_chip(port), index = zvi::handle_index(port);
    // The tag moves before the other fields, so it stays moved if a later field is refused. An
    // all-ones mask includes this bit and therefore moves the tag too.
    if (command_mask & ZV_BPORT_CMD_TAG)
        if (ZV_status s = ZVI_IwPortTagMove(chip, index, config->tag); ZV_ERROR_P(s))
            return s;
    return ZVI_IwBridgingPortModify(iw_system, command_mask, e.value(), index, config);
}

// Makes every check that can refuse before it releases anything, so a refused delete leaves the
// port as it was.
ZV_status ZV_IwBridgingPortDelete(ZV_handle iw_system, ZV_handle port)
{
    const zvi::Site site = ZVI_SITE;
    if (!system_and_port_classes(iw_system, port))
        return zvi::raise(site, ZV_ERR_HANDLE);
    zvi::RegistryCall call(site, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    const auto found = own_port(site, iw_system, port);
    if (!found)
        return found.status();
    ZVI_iw_port_entry &e = *found;
    const ZV_U32 chip = zvi::handle_chip(port), index = zvi::handle_index(port);
    if (ZV_status s = ZVI_IwBridgingPortEmpty(chip, &e); ZV_ERROR_P(s))
        return s;
    // References from PCE results are counted in the entry, apart from the names checked next, so
    // both tests are needed.
    if (e.pce_refs != 0)
        return zvi::raise(site, ZV_ERR_IW_PORT_USED_BY_PCE_RESULTS);
    /* Member-set flows, receive bindings, host transmit channels and
       aggregations that enter at or leave through the port keep it. */
    if (ZV_status s = in::unnamed(site, chip, in::port(index), ZV_ERR_IW_PORT_NOT_EMPTY); ZV_ERROR_P(s))
        return s;
    // The system is needed for its record pool and port count, and it is looked up while a refusal
    // can still leave the port whole.
    ZVI_iw_bridging *sys = system_of(iw_system);
    if (!sys)
        return zvi::raise(site, ZV_ERR_HANDLE);
    ZV_U16 *map = ZVI_RegistryIwGlobalIwPortTag2HGet(chip);
    // Another port may have taken over this tag since the create; its mapping must survive, so the
    // slot is cleared only if it still holds this index.
    if (map && e.tag <= ZV_IW_PORT_MAX_TAG && map[e.tag] == index)
        map[e.tag] = ZVI_IW_PORT_TAG_NONE;
    // The record goes back first because its pointer is read from the entry, which is wiped two
    // steps later. The index follows last, once the entry is clear and can be handed to a new
    // port.
    bport_give(sys->bports, static_cast<ZVI_iw_bport_entry *>(e.shadow));
    ZVI_IwPortNamesRelease(chip, index);
    e = ZVI_iw_port_entry{};
    index_give(chip, index);
    // The guard keeps the count from wrapping below zero.
    if (sys->bports.count > 0)
        sys->bports.count--;
    return ZV_OK;
}

} // extern "C"
