/*
 * FIWT binding and the next forwarding stage. Invariants: the header.
 *
 * The binding runs in two halves: plan() checks the target and computes
 * everything it will write into a Plan, touching nothing; commit() writes
 * the plan (target flags, host channel value, FIWT words, `binding`). The
 * only write before the end is the type-21 IP-fragmentation group update,
 * which disables the aggregation and always enables it again.
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_binding"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_generic_agg.h"
#include "iw/core/zvi_iw_binding.h"

#include "core/memory/zvi_memory.h"
#include "core/zvi_channel.h"
#include "core/zvi_channel_api.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_packet_tables.h"
#include "core/zvi_port.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_slots.h"
#include "core/system/zvi_module_records.h"
#include "core/system/zvi_modules.h"
#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_names.h"
#include "iw/core/zvi_iw_port.h"
#include "iw/core/zvi_iw_policer.h"
#include "iw/core/zvi_iw_pq.h"
#include "iw/core/zvi_iw_priority_map.h"
#include "iw/core/zvi_iw_system.h"
#include "iw/core/zvi_registry_iw.h"
#include "zvl_access.h"

#include <array>
#include <span>

namespace {

/* The FIWT words the binding reads and writes, in chip memory. */
namespace fw {
namespace f = zvi::fiwt;
// Stride of the FIWT and also of the enhanced-statistics table: both are indexed by the
// aggregation's index, so entry 3 lies 192 bytes past its table's base.
constexpr ZV_U32 kEntryBytes = 64;
/* Host address of FIWT entry `index` of the chip, 0 without the table or
   beyond the index range. */
uintptr_t entry(ZV_U32 chip, ZV_U32 index)
{
    const ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    if (!g || !g->iw_bases[ZVI_IW_BASE_FIWT + 1] || !ZVI_RegistryFiwt(chip, index))
        return 0;
    // The index is widened before the multiplication, so on a 64-bit host a large index cannot
    // wrap in 32 bits and point back into the front of the table.
    return g->iw_bases[ZVI_IW_BASE_FIWT + 1] + uintptr_t{index} * kEntryBytes;
}
/* The host entry of an aggregation handle in its own pool, NULL for
   another class or an index outside the pool. */
ZVI_iw_flow_agg_entry *host_entry(ZV_handle aggregation)
{
    // The class picks the pool by its distance from the first aggregation class. A result is
    // needed from both the chip-wide lookup and the pool; callers treat NULL as a bad handle.
    const ZV_U32 cls = zvi::handle_class(aggregation);
    if (cls != ZVI_HANDLE_IW_FLOW_AGG && cls != ZVI_HANDLE_IW_FLOW_AGG_2)
        return nullptr;
    const ZV_U32 chip = zvi::handle_chip(aggregation), index = zvi::handle_index(aggregation);
    ZVI_iw_flow_agg_entry *e = ZVI_RegistryFiwt(chip, index);
    const ZVI_flow_agg_pool *pools = zvi::find<zvi::slot::Fiwt>(chip);
    const ZVI_flow_agg_pool *pool = pools ? &pools[cls - ZVI_HANDLE_IW_FLOW_AGG] : nullptr;
    // The lookup by index alone does not say which pool the entry belongs to. Comparing addresses
    // rejects a handle whose class names one pool while its index resolves to an entry elsewhere.
    return e && pool && pool->entries && e == &pool->entries[index] ? e : nullptr;
}
ZV_U32 mode(uintptr_t e) { return f::Mode::load(e); }
// Mode and output are stored as whole words, so the caller has to bring a complete word. The
// binding does this by starting its M from the word already in the entry and changing bits in that
// copy.
void set_mode(uintptr_t e, ZV_U32 v) { f::Mode::store(e, v); }
void set_output(uintptr_t e, ZV_U32 v) { f::Output::store(e, v); }
ZV_U32 prefix_word(uintptr_t e) { return f::PrefixWord::load(e); }
// Works on a copy and changes only the protocol field; nothing reaches the entry until
// set_prefix_word stores the result, so the prefix length in the same word survives a binding.
ZV_U32 with_code(ZV_U32 prefix_word, ZV_U32 code) { return f::PrefixWord::l2_protocol.put(prefix_word, code); }
void set_prefix_word(uintptr_t e, ZV_U32 v) { f::PrefixWord::store(e, v); }
void set_system_flags(uintptr_t e, ZV_U16 v) { f::Word4::system_flags.update(e, v); }
void set_mtu(uintptr_t e, ZV_U16 v) { f::Word4::mtu.update(e, v); }
ZV_U32 type_mode(uintptr_t e) { return f::Word6::type_mode.load(e); }
ZV_U32 type_code(uintptr_t e) { return f::Word6::iwft.load(e); }
/* The aggregation's 64-byte enhanced-statistics entry, 0 without the table. */
uintptr_t enhanced_entry(ZV_U32 chip, ZV_U32 index)
{
    // Checks the table but not the index. ZVI_IwFlowAggCommonModify comes here only after entry()
    // has accepted the same index.
    const ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    if (!g || !g->iw_bases[ZVI_IW_BASE_FLOW_STAT + 1])
        return 0;
    return g->iw_bases[ZVI_IW_BASE_FLOW_STAT + 1] + uintptr_t{index} * kEntryBytes;
}
void set_fbp(uintptr_t e, ZV_U16 v) { f::Word6::fbp_drop_threshold.update(e, v); }
} // namespace fw

// Tells the common modify whether a new input port forces a rebind. An unbound entry holds -1,
// which is no handle, so the caller tests for kUnbound before trusting the class read here.
bool bound_to_bridging(const ZVI_iw_flow_agg_entry &e)
{
    const ZV_handle b = ZV_handle(e.binding);
    return zvi::handle_class(b) == ZVI_HANDLE_IW_SYSTEM &&
           (zvi::handle_subtype(b) == ZVI_IW_SYSTEM_BRIDGING_1 || zvi::handle_subtype(b) == ZVI_IW_SYSTEM_BRIDGING_2);
}

constexpr ZV_U32 kAll = 0xFFFFFFFFu;
constexpr ZV_S32 kUnbound = -1;

/* FIWT mode bits the binding owns. */
constexpr ZV_U32 kModeFifo = 1u << 27;
// Read as well as written: in the stored mode word this bit decides whether the target's WRED flag
// is planned on or off.
constexpr ZV_U32 kModeWred = 1u << 22;
constexpr ZV_U32 kModeBus = 0x00FF0000u;
constexpr ZV_U32 kModeChain = 1u << 15;
constexpr ZV_U32 kCodeMulticastGroup = 0x0C; /* next stage: a multicast group's replication */
// Equals bit 27 plus bit 22, that is kModeFifo | kModeWred, so a WRED queue carries the FIFO bit
// even where the target function did not set it.
constexpr ZV_U32 kWredQueueMarks = 0x08400000u;
/* Command mask bits of a modify. */
constexpr ZV_U32 kCmdTag = 1u << 0;
constexpr ZV_U32 kCmdPrefixMode = 1u << 2;
constexpr ZV_U32 kCmdTypeModeBits = 1u << 3;
constexpr ZV_U32 kCmdOvPool = 1u << 4;
constexpr ZV_U32 kCmdThreshold = 1u << 5;
constexpr ZV_U32 kCmdMtu = 1u << 6;
constexpr ZV_U32 kCmdPrefixLength = 1u << 7;
constexpr ZV_U32 kCmdEnhancedBit = 1u << 8;
constexpr ZV_U32 kCmdThreshold0 = 1u << 9; /* 9, 10, 11: the three congestion thresholds */
// Covers bits 12 to 16 and 18 to 20; bit 17 is not part of it. A modify with one of these bits set
// enters the policer step.
constexpr ZV_U32 kCmdPolicer = 0x1F000u | 1u << 18 | 1u << 19 | 1u << 20; /* parameters and enable */
constexpr ZV_U32 kCmdPolicerEnable = 1u << 20;
constexpr ZV_U32 kCommandTxfunc = 1u << 21;
constexpr ZV_U32 kCmdInputPort = 1u << 25;
// Bits 0, 1, 3, 4, 6 and 7. Bit 2 is left out because it has its own command bit, kCmdEnhancedBit,
// and can be changed without touching the others.
constexpr ZV_U32 kTypeModeBits = 0xDB;     /* type_mode bits a modify of the mode bits takes */
constexpr ZV_U32 kTypeModeEnhanced = 0x04;
// Lies outside both masks above, so a common modify never changes it; the binding only reads it to
// learn whether a fragmentation group has to be updated.
constexpr ZV_U32 kTypeModeFragGroup = 1u << 8;

/* Aggregation types. */
constexpr ZV_U32 kTypeHostQueue = 6;
constexpr ZV_U32 kTypeNat = 8;
constexpr ZV_U32 kTypeMc = 9;
constexpr ZV_U32 kTypeMc2 = 28;
constexpr ZV_U32 kTypeIpv4Frag = 21;
constexpr ZV_U32 kTypeGeneric = ZVI_FLOW_AGG_TYPE_GENERIC;
constexpr ZV_U32 kCodePdcp = 20;

/* Target classes without a class constant of their own. */
constexpr ZV_U32 kFmuL2Subtype = 3;
constexpr ZV_U32 kHostGroup = 17;
constexpr ZV_U32 kDeviceHost = ZVI_DEVSUB_HOST; /* 17 */

// Types for which the binding also plans the target's own WRED flag. For other types the plan
// stays at None, and the target functions go by the flag the target already has.
bool wred_flag_types(ZV_U32 type)
{
    switch (type) {
    case 1: case 2: case 4: case 5: case 20: case 21: case 24:
        return true;
    default:
        return false;
    }
}

ZV_U8 vbus(ZV_U32 chip, ZV_U32 v) { return ZVI_MemoryBusOfVirtualBus(zvi::find<zvi::slot::Memory>(chip), v); }

// Returns NULL for another class, for a chip without a context and for an unknown index, so one
// null test covers all three cases.
ZVI_channel_record *tx_channel(ZV_handle h)
{
    if (zvi::handle_class(h) != ZVI_HANDLE_TX_CHANNEL)
        return nullptr;
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(h));
    return c ? c.find<zvi::slot::TxChannel>(zvi::handle_index(h)) : nullptr;
}

/* The transmit group and queue-address-table of a channel: its index less
   its group's first index, and the group's table (chip address). */
struct QueuePlace {
    ZV_U32 group = 0;
    ZV_U32 index = 0;
    ZV_U32 qat_bus = 0;
};
ZV_status queue_place(ZV_handle channel, ZV_U32 group, QueuePlace *out)
{
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(channel));
    const ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(zvi::handle_chip(channel));
    if (!c || !groups || group >= ZVI_PORT_GROUPS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    out->group = group;
    // The group must be the channel's own, as the subtraction is unsigned. A channel with index 70
    // in a group whose first index is 64 gets place 6.
    out->index = zvi::handle_index(channel) - c.block().tx_channels.group[group].base;
    out->qat_bus = groups[group].qat_bus;
    return ZV_OK;
}

/* A PQ block as a binding target: its entry, the transmit group of its run
   and the queue-address-table entry of its base. */
struct PqPlace {
    const ZVI_pq_block *block = nullptr;
    ZV_U32 group = 0;
    ZV_U32 qat = 0; /* chip address of the base's QAT entry */
};
// Resolves a PQ handle for the binding and for the two queries at the end. The output is filled
// only once the entry and the group have passed their checks, so a failure leaves it as it was.
ZV_status pq_place(ZV_handle pq, PqPlace *out)
{
    const auto found = zvi::iw_pq::entry(ZVI_SITE, pq);
    if (!found)
        return found.status();
    const ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(zvi::handle_chip(pq));
    const ZV_U32 group = zvi::iw_pq::group(*found.value());
    if (!groups || group >= ZVI_PORT_GROUPS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    out->block = found.value();
    out->group = group;
    // Address of the table entry for the block's first queue, not for a single priority. With
    // first 8 it is the group's table address plus eight entries.
    out->qat = ZV_U32{found.value()->first} * ZVI_QAT_ENTRY_BYTES + groups[group].qat_bus;
    return ZV_OK;
}

/* The record of the block's queue of `priority`, NULL beyond the array. */
ZVI_channel_record *pq_record(ZV_handle pq, const PqPlace &q, ZV_U32 priority)
{
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(pq));
    const ZVI_channel_block &tx = c.block().tx_channels;
    // Summed in 64 bits so that the range test sees the true value. Group base 64, first 8 and
    // priority 2 give slot 74, which must still lie below the slot count.
    const uint64_t index = uint64_t{tx.group[q.group].base} + q.block->first + priority;
    return tx.slots && index < tx.count ? &tx.slots[index].record : nullptr;
}

ZV_status channel_group(ZV_handle channel, const ZVI_channel_record &r, ZV_U32 *group)
{
    // Host channels belong to a fixed group and must not reach the port lookup below, which serves
    // the other subtypes.
    if (zvi::handle_subtype(channel) == ZVI_CH_IW_HOST) {
        *group = kHostGroup;
        return ZV_OK;
    }
    (void)r;
    return ZVI_ChannelPortGroupIndexGet(group, channel);
}

/* A device's record for the binding's device classes (4, and 24 but the
   multi-class subtypes). */
ZVI_device_record *device(ZV_handle h) { return ZVI_DeviceRecordGet(h); }
ZV_U32 device_kind(const ZVI_device_record &d) { return d.type; }
ZV_U32 queueing_mode(ZV_handle h) { return ZVI_GetDeviceFlowmode(h); }

/* The device a channel was created on, or the main device of its
   multi-class device. */
ZV_handle channel_device(ZVI_channel_record &r) { return r.device; }

/* The host-termination value an aggregation leaves in the host channel. */
ZV_U32 host_termination(const ZVI_iw_flow_agg_entry &e, ZV_U32 type)
{
    // Only host-queue aggregations carry a mode; for other types 0 goes into the plan.
    if (type != kTypeHostQueue)
        return 0;
    /* Host-queue modes 2, 4 and 5 leave flag bits 18, 19 and 18 | 21. */
    if (e.hq_flags & (1u << 21))
        return ZVI_HOST_TERMINATION_MODE_5;
    if (e.hq_flags & (1u << 19))
        return ZVI_HOST_TERMINATION_MODE_4;
    if (e.hq_flags & (1u << 18))
        return ZVI_HOST_TERMINATION_MODE_2;
    return 0;
}

/* What a hardware-WRED enqueue call will change, checked beforehand. */
struct WredPlan {
    // The kind says which one of the targets below is valid. None is a normal outcome, meaning the
    // call succeeds and wred_apply changes nothing.
    enum Kind { None, Device, Group, Channel } kind = None;
    ZVI_device_record *device = nullptr;
    ZV_handle group = 0;
    ZVI_channel_record *channel = nullptr;
    ZV_U32 on = 0;
    ZV_U8 value = 0;
};

ZV_status wred_plan(ZV_handle h, ZV_U32 on, WredPlan *p)
{
    *p = WredPlan{};
    p->on = on;
    switch (zvi::handle_class(h)) {
    case ZVI_HANDLE_DEVICE: {
        const ZV_U32 sub = zvi::handle_subtype(h);
        if (sub < 10 || sub > 13)
            return ZV_OK;
        ZVI_device_record *d = device(h);
        if (!d)
            return ZV_OK;
        const ZV_U32 q = queueing_mode(h);
        p->kind = WredPlan::Device;
        p->device = d;
        // A device takes the flag only in queueing mode 2 or 3. In another mode the plan still has
        // kind Device with value 0, so applying it clears a flag set earlier.
        p->value = (on == 1 && (q == 2 || q == 3)) ? 1 : 0;
        return ZV_OK;
    }
    case ZVI_HANDLE_SHAPING_GROUP:
        // Unlike a device of an unsuitable subtype, which is passed over, a shaping group of
        // another subtype is an error.
        if (zvi::handle_subtype(h) != kFmuL2Subtype)
            return ZVI_ERROR(ZV_ERR_HANDLE);
        p->kind = WredPlan::Group;
        p->group = h;
        p->value = static_cast<ZV_U8>(on);
        return ZV_OK;
    case ZVI_HANDLE_TX_CHANNEL: {
        ZVI_channel_record *r = tx_channel(h);
        if (!r)
            return ZVI_ERROR(ZV_ERR_HANDLE);
        if (!ZVI_ChannelIsFastByHandle(h) || zvi::handle_subtype(h) != ZVI_CH_ENET)
            return ZV_OK;
        // Once a channel carries the set mark its choice is fixed: asking for the same value again
        // passes, asking for the opposite one is refused. This keeps two aggregations on one
        // channel from disagreeing about how frames are queued.
        if ((r->wred_enqueue & ZVI_CH_WRED_ENQUEUE_SET) && (r->wred_enqueue & ZVI_CH_WRED_ENQUEUE) != (on & 1))
            return ZVI_ERROR(ZV_ERR_INCOMPATIBLE_BINDING_MODE);
        p->kind = WredPlan::Channel;
        p->channel = r;
        // The set mark is stored together with the value, so that a deliberate 0 can be told from
        // a channel never asked before.
        p->value = static_cast<ZV_U8>(ZVI_CH_WRED_ENQUEUE_SET | (on & 1));
        return ZV_OK;
    }
    default:
        return ZV_OK;
    }
}

// Has no way to report a failure. It must therefore run only on a plan that wred_plan answered
// with ZV_OK, and in a binding only after the last check of the target.
void wred_apply(const WredPlan &p)
{
    switch (p.kind) {
    case WredPlan::Device:
        p.device->hw_wred = p.value;
        break;
    case WredPlan::Group:
        ZVI_FmuL2WredFlagSet(p.group, p.value);
        break;
    case WredPlan::Channel:
        p.channel->wred_enqueue = p.value;
        break;
    case WredPlan::None:
        break;
    }
}

/* Everything a binding writes, computed before the first write. */
struct Plan {
    // M is the mode word, P the prefix word as read, O the output word and code the next stage put
    // into P at the end. The target functions set and clear bits in M, so the order of their edits
    // matters.
    ZV_U32 M = 0, P = 0, O = 0, code = 0;
    bool wred_queue = false;   /* a WRED queue target */
    bool channel_bit17 = false;
    // Stays false for MPLS systems, which fill only O, M and code. Leaving a bridging system for
    // an MPLS one thus takes the same clean-up path as leaving it for a channel.
    bool system = false;       /* system_flags, mtu and threshold below are written */
    ZV_U16 system_flags = 0, mtu = 0, fbp = 0;
    bool mpls = false;
    ZVI_channel_record *host_channel = nullptr;
    ZV_U32 host_value = 0;
    WredPlan wred;
    bool rewrite_fast = false;  /* step 6: the FMU rewrites O and M */
    bool rewrite_mixed = false;
    ZV_handle rewrite_target = 0;
};

/* The host channel: its value checked (host-queue aggregations) and kept
   for the commit; code 7. */
ZV_status host_channel(ZVI_channel_record &r, const ZVI_iw_flow_agg_entry &e, ZV_U32 type, Plan &p)
{
    const ZV_U32 v = host_termination(e, type);
    // The value belongs to the channel, not to the aggregation. A channel still at 0 accepts any
    // mode, and one already at the same mode accepts it again; a different mode is refused because
    // the channel can hold only one.
    if (type == kTypeHostQueue && r.host_termination != 0 && r.host_termination != v)
        return ZVI_ERROR(ZV_ERR_IW_CHANNEL_RX_FLOWAGG_NOT_MATCH);
    p.host_channel = &r;
    p.host_value = v;
    p.code = ZVI_FIWT_L2PROTOCOL_HOST;
    return ZV_OK;
}

// Fills the plan for a single channel. Host channels get a fixed next stage, others get a bus and
// a converted protocol code; then both kinds pass through the same choice between a FIFO number
// and a queue table address.
ZV_status bind_channel(ZV_handle target, ZV_U32 chip, const ZVI_iw_flow_agg_entry &e, ZV_U32 type, Plan &p)
{
    ZVI_channel_record *r = tx_channel(target);
    if (r && r->fmu)
        if (ZV_status s = ZVI_FmuFiwtBindingCheck(target, type); ZV_ERROR_P(s))
            return s;
    if (!r)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 sub = zvi::handle_subtype(target);
    if (sub == ZVI_CH_AAL2_CPS)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC);
    if (!(r->state & ZVI_CH_STATE_EXISTS))
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    ZV_U32 group = 0;
    if (ZV_status s = channel_group(target, *r, &group); ZV_ERROR_P(s))
        return s;
    if (sub == ZVI_CH_IW_HOST) {
        if (ZV_status s = host_channel(*r, e, type, p); ZV_ERROR_P(s))
            return s;
    } else {
        const ZV_handle dev = channel_device(*r);
        // Without a device record the kind becomes 0xFFFF, which matches neither 0 nor 14, so the
        // bus then depends on the channel's subtype alone.
        const ZV_U32 kind = device(dev) ? device_kind(*device(dev)) : 0xFFFF;
        // Virtual bus 14 serves subtypes above 20, and devices of kind 0 or 14 in queueing mode 3;
        // the remaining channels use 10. A channel of subtype 5 on a kind 0 device in mode 2
        // therefore gets bus 10.
        const bool bus14 = sub > 20 || ((kind == 0 || kind == 14) && queueing_mode(dev) == 3);
        p.M |= ZV_U32{vbus(chip, bus14 ? 14 : 10)} << 16;
        const ZV_U32 code = ZVI_L2ProtConvert(r, sub, ZVI_GetSecL2Protocol(target));
        // Tested before the mask below, which would turn the failure value 0xFFFF into 0xFF and
        // make it look like a code.
        if (code == 0xFFFF)
            return ZVI_ERROR(ZV_ERR_PROTOCOL);
        p.code = code & 0xFF;
    }
    p.M &= ~kModeChain;
    const bool fast = ZVI_ChannelIsFastByHandle(target) != 0;
    /* The WRED-enqueue bit as the plan will leave it. */
    const ZV_U8 wred = p.wred.kind == WredPlan::Channel && p.wred.channel == r ? p.wred.value : r->wred_enqueue;
    /* A CES-shaped channel keeps its own queue: aggregations reach it
       there, never through its FMU flow. */
    const bool bit17 = (r->packet_mode & ZVI_PKT_FLAGS_CES_SHAPING) != 0;
    // O has two meanings. A fast channel without WRED enqueue or CES shaping is addressed by FIFO
    // number: channel queue 3 on a device starting at 40 gives 43. Otherwise O is the chip address
    // of the channel's queue table entry.
    if (fast && !(wred & ZVI_CH_WRED_ENQUEUE) && !bit17) {
        ZVI_device_record *d = device(channel_device(*r));
        p.M |= kModeFifo;
        p.O = ZV_U32{r->tx_queue} + (d ? d->hw_queue : 0);
    } else {
        QueuePlace q;
        if (ZV_status s = queue_place(target, group, &q); ZV_ERROR_P(s))
            return s;
        p.O = q.index * ZVI_QAT_ENTRY_BYTES + q.qat_bus;
        // Also reached by a CES-shaped channel without WRED. channel_bit17 records that case, and
        // the binding then leaves out both the WRED marks and the FMU's rewrite of O and M.
        if (fast && sub == ZVI_CH_ENET) {
            p.wred_queue = true;
            p.channel_bit17 = bit17;
        }
    }
    return ZV_OK;
}

ZV_status bind_device(ZV_handle target, const Plan &, Plan &p)
{
    const ZV_U32 cls = zvi::handle_class(target), sub = zvi::handle_subtype(target);
    // Multi-class subtypes stand for several devices, so there is no single FIFO to name; the
    // caller has to bind to one of the class devices.
    if (cls == ZVI_HANDLE_DEVICE_2 && (sub == ZVI_DEV_CLASS || sub == ZVI_DEV_INTSW_CLASS))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC);
    ZVI_device_record *d = device(target);
    if (!d)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 kind = device_kind(*d), q = queueing_mode(target);
    if (kind == ZVI_DEV_HSPOS) {
        p.O = d->hw_queue;
        p.M |= kModeFifo;
    } else {
        // Passing this test is not enough for an Ethernet device: ZVI_IwNextForwardingStage below
        // still refuses one that is neither a host device nor in queueing mode 2.
        if ((kind == ZVI_DEV_ENET && q == 3) || (kind != ZVI_DEV_ENET && q != 2))
            return ZVI_ERROR(ZV_ERR_DEVICE_NOT_DIRECT_QUEUED);
        p.M |= kModeFifo;
        /* The flag as the plan leaves it. */
        const ZV_U8 hw_wred = p.wred.kind == WredPlan::Device && p.wred.device == d ? p.wred.value : d->hw_wred;
        // With WRED in mode 2 the frames go through the queue table, so O becomes a table address.
        // The flag is the planned one, for the same reason as for channels.
        if (q == 2 && hw_wred) {
            const ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(zvi::handle_chip(target));
            // A device without a port gets 0x7FFF so that the range test below rejects it; the
            // modulo keeps the port's index inside the lookup table.
            const ZV_U32 pg = d->port ? ZVI_pg_pkt[zvi::handle_index(d->port) % ZVI_PORT_LIMIT_HOLDERS] : 0x7FFF;
            if (!groups || pg >= ZVI_PORT_GROUPS)
                return ZVI_ERROR(ZV_ERR_ZDRV);
            p.O = ZV_U32{d->queue_base} * ZVI_QAT_ENTRY_BYTES + groups[pg].qat_bus;
            p.wred_queue = true;
        } else if (sub == kDeviceHost) {
            ZV_U16 fifo = 0;
            if (ZV_status s = ZVI_HwFastFlowTxFifoStartGet(target, 0, &fifo); ZV_ERROR_P(s))
                return s;
            p.O = fifo;
        } else {
            p.O = d->hw_queue;
        }
    }
    ZV_U32 code = 0;
    // Runs before the chain bit is cleared and can still fail, which does no harm because so far
    // only the plan has changed.
    if (ZV_status s = ZVI_IwNextForwardingStage(target, &code); ZV_ERROR_P(s))
        return s;
    p.code = code;
    p.M &= ~kModeChain;
    return ZV_OK;
}

// The output is the bare index of the next aggregation instead of an address, and the chain bit in
// M tells the two apart.
ZV_status bind_chain(ZV_handle target, Plan &p)
{
    if (zvi::handle_class(target) == ZVI_HANDLE_IW_FLOW_AGG && zvi::handle_subtype(target) == kTypeGeneric)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNSUPPORTED);
    // The target must be in use when it is bound, because its type code is read from its FIWT
    // entry just below and becomes part of this aggregation's next stage.
    const ZVI_iw_flow_agg_entry *te = fw::host_entry(target);
    const uintptr_t t = fw::entry(zvi::handle_chip(target), zvi::handle_index(target));
    if (!t || !te || !(te->state & ZVI_FLOW_AGG_STATE_IN_USE))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    p.O = zvi::handle_index(target);
    p.M |= kModeChain;
    p.code = ZVI_FIWT_L2PROTOCOL_CHAIN | fw::type_code(t);
    return ZV_OK;
}

/* The preserve-input-port option is allowed only for some aggregation types. */
ZV_status system_options(const ZVI_iw_flow_agg_entry &e, ZV_U32 type, bool bridging, Plan &p)
{
    const bool first_types = bridging ? (type == 1 || type == 2 || type == 18 || type == 20 || type == 21)
                                      : (type == 1 || type == 2 || type == 20 || type == 21);
    // For types outside the list this option is ignored without an error, while the second option
    // below is refused. On a routing system type 20 with both options yields 0x3; on a bridging
    // system the same request fails at the second one.
    if (first_types && e.sys_bind_flags[0] == 1)
        p.system_flags |= 0x2;
    if (e.sys_bind_flags[1] == 1) {
        const bool allowed = bridging ? (type == 1 || type == 2 || type == 18) : (type == 20 || type == 21);
        if (!allowed)
            return ZVI_ERROR(ZV_ERR_PRESERVE_INPORT_PARAMS_TO_DIFF_SYSTEM_TYPES);
        p.system_flags |= 0x1;
    }
    return ZV_OK;
}

ZV_status bind_bridging(ZV_handle system, ZV_U32 chip, const ZVI_iw_flow_agg_entry &e, ZV_handle aggregation,
                        ZV_U32 type, Plan &p)
{
    // Most of what is written for a bridging system comes from the input port, so the aggregation
    // must already have one; it is taken from the host entry, not from the call.
    if (zvi::handle_class(e.iw_port) != ZVI_HANDLE_IW_PORT)
        return ZVI_ERROR(ZV_ERR_INPUT_BPORT_HANDLE);
    ZVI_iw_bridging *b = ZVI_RegistryIwBridging(chip, zvi::handle_index(system));
    ZVI_iw_port_entry *port = ZVI_RegistryIwPort(zvi::handle_chip(e.iw_port), zvi::handle_index(e.iw_port));
    if (!b || !(b->head.state & ZVI_IW_SYSTEM_CREATED))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!port || !(port->state & ZVI_IW_PORT_STATE_IN_USE) || !port->shadow)
        return ZVI_ERROR(ZV_ERR_INPUT_BPORT_HANDLE);
    // The shadow is untyped and read here as a bridge port's record. The null test above has to
    // come first, since the reference is used without a further check.
    const auto &bp = *static_cast<const ZVI_iw_bport_entry *>(port->shadow);
    const ZV_U32 sub = zvi::handle_subtype(system);

    // Collects the upper half of the output word. With learning 0, subtype 1, port mode 4 and the
    // other options inactive it is 0x1 | 0x2 | 0x2200 = 0x2203; for system index 5 the output word
    // becomes 0x22030005.
    ZV_U32 high = ZV_U32{bp.bport_option_d} << 5;
    if (bp.learning == 0)
        high |= 0x1;
    if (sub == 2)
        high |= 0x10;
    if (sub == 1 || (sub == 2 && bp.bport_option_a == 0))
        high |= 0x2;
    // Value 3 stands for both directions of this option: it matches this test and the next one, so
    // 0x8 and 0x4 are set together.
    if (bp.bport_option_b == 1 || bp.bport_option_b == 3)
        high |= 0x8;
    if (bp.bport_option_b == 2 || bp.bport_option_b == 3)
        high |= 0x4;
    high |= port->mode == 4 ? 0x2200 : 0x0200;
    if (port->port_word == 1)
        high |= 0x8000;
    if (b->vlan_aware_option == 1)
        high |= 0x80;
    ZV_U32 o = zvi::handle_index(system) | (high & 0xFFFF) << 16;
    // The classifier type is added from bit 13 upward, and only when the system classifies by mode
    // 2 and the port has bport_option_h at 0. Type 3 adds 0x6000.
    if (b->classification_mode == 2 && bp.bport_option_h == 0)
        o |= (ZV_U32{b->classifier_type} & 0xFF) << 13;
    if (e.option_byte == 1 && zvi::handle_class(aggregation) == ZVI_HANDLE_IW_FLOW_AGG && (type == 1 || type == 2))
        o |= 1u << 12;
    p.O = o;
    p.M |= kModeChain;

    ZV_U32 f = ZV_U32{bp.bport_option_f} << 12;
    // Not a plain flag: 0 and 1 each set their own bit, and another value sets neither.
    // bport_option_g below works inverted, setting its bit when it is 0.
    if (bp.bport_option_e == 0)
        f |= 0x2000;
    else if (bp.bport_option_e == 1)
        f |= 0x4000;
    if (bp.bport_option_g == 0)
        f |= 0x8000;
    if (bp.vlan_tunnel == 1 || bp.log == 1)
        f |= 0x800;
    if (bp.bport_option_c == 1)
        f |= 0x200;
    if (bp.bport_option_i == 1)
        f |= 0x100;
    if (bp.flags & 0x01)
        f |= 0x400;
    if (bp.flags & 0x04)
        f |= 0x20;
    if (bp.flags & 0x08)
        f |= 0x10;
    if (bp.flags & 0x10)
        f |= 0x8;
    if (bp.flags & 0x20)
        f |= 0x4;
    if (ZVI_RegistryIwModesCheck(chip, 0x100))
        f |= 0x40;
    if (zvi::find<zvi::slot::IwEnetOam>(chip) && (bp.oam_flags & 1))
        f |= 0x80;
    // Has to be assigned before system_options runs, which only ORs in 0x1 and 0x2; assigned
    // afterwards, it would wipe out the aggregation's own options.
    p.system_flags = static_cast<ZV_U16>(f);
    if (ZV_status s = system_options(e, type, true, p); ZV_ERROR_P(s))
        return s;
    p.system = true;
    // Two fields are reused for a system target: the MTU field carries the port's default VLAN,
    // and the drop-threshold field carries the input port. Code that reads these fields must know
    // what the aggregation is bound to.
    p.mtu = bp.default_vlan;
    p.fbp = static_cast<ZV_U16>(port->input_port);
    p.code = ZVI_FIWT_L2PROTOCOL_BRIDGING;
    return ZV_OK;
}

/* A routing system: its part-enable bits and its parts' option bytes
   (the routing module's) against the input port's forwarding mode. */
ZV_status bind_routing(ZV_handle system, ZV_U32 chip, const ZVI_iw_flow_agg_entry &e, ZV_U32 type, Plan &p)
{
    if (zvi::handle_class(e.iw_port) != ZVI_HANDLE_IW_PORT)
        return ZVI_ERROR(ZV_ERR_INPUT_IWPORT_HANDLE);
    const ZVI_iw_system_type_ops *ops = ZVI_IwSystemTypeOps(ZVI_IW_SYSTEM_ROUTING);
    // Fetched through the type's operations, so a chip build without routing operations ends in
    // the same handle error as an unknown or uncreated system.
    const ZVI_iw_system_entry *head = ops && ops->head ? ops->head(system) : nullptr;
    if (!head || !(head->state & ZVI_IW_SYSTEM_CREATED))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZVI_iw_port_entry *port = ZVI_RegistryIwPort(zvi::handle_chip(e.iw_port), zvi::handle_index(e.iw_port));
    if (!port || !(port->state & ZVI_IW_PORT_STATE_IN_USE))
        return ZVI_ERROR(ZV_ERR_INPUT_IWPORT_HANDLE);
    // The first byte enables the parts, the second holds the options of part 0x1 and the third
    // those of part 0x2. They start at zero, so a byte the module does not fill counts as
    // disabled.
    ZV_U8 o[3] = {};
    if (ZV_status s = zvi::module_call<&ZVI_service_ops::iw_routing_options>(zvi::raising(ZVI_SITE, ZV_ERR_HANDLE),
                                                                            chip, system, o);
        ZV_ERROR_P(s))
        return s;
    /* A mode bit needs an enabled part whose option byte carries it. */
    const auto carried = [&o](ZV_U32 bit) { return ((o[0] & 0x1) && (o[1] & bit)) || ((o[0] & 0x2) && (o[2] & bit)); };
    // Mode 3 with bytes {1, 1, 0} fails: bit 0x1 is carried by the first part, but no enabled part
    // carries 0x2. Options of a disabled part do not count.
    const ZV_U32 mode = port->mode;
    if (((mode & 0x1) && !carried(0x1)) || ((mode & 0x2) && !carried(0x2)))
        return ZVI_ERROR(ZV_ERR_IW_INVALID_FORWARDING_MODE);
    ZV_U32 low = 0, high = 0;
    // Modes 0, 5, 7, 13, 15 and those above 15 have no encoding and are refused. Mode 8 uses
    // neither low bit, so it skips the test above and needs part bit 0x4 instead.
    switch (mode) {
    case 2: case 6: case 10: case 14:
        low = 0x8000, high = 0x2100;
        break;
    case 3: case 11:
        low = 0x8000, high = 0x0100;
        break;
    case 4: case 12:
        high = 0x2100;
        break;
    case 8:
        if (!(o[0] & 0x4))
            return ZVI_ERROR(ZV_ERR_IW_INVALID_FORWARDING_MODE);
        high = 0x0100;
        break;
    case 1: case 9:
        high = 0x0100;
        break;
    default:
        return ZVI_ERROR(ZV_ERR_IW_INVALID_FORWARDING_MODE);
    }
    if (port->port_word == 1)
        high |= 0x8000;
    // Mode 2, system index 5 and port_word 1 give low 0x8000 and high 0xA100, hence 0xA1008005. If
    // only part 0x2 is enabled, the next lines add 0x10000 and the result is 0xA1018005.
    ZV_U32 out = low | zvi::handle_index(system) | high << 16;
    if ((o[0] & 0x3) == 0x3)
        out |= 0x10030000u;
    else if (!(o[0] & 0x1))
        out |= 0x10000u;
    p.O = out;
    p.M |= kModeChain;
    ZV_U32 f = 0;
    // A port without a shadow is valid here, unlike in the bridging case; its flags then stay 0
    // apart from what system_options adds.
    if (const auto *shadow = static_cast<const ZVI_iw_route_port_shadow *>(port->shadow)) {
        if (shadow->options[0] == 1)
            f |= 0x8000;
        if (shadow->options[1] & 0x1)
            f |= 0x4000;
        if (shadow->options[1] & 0x2)
            f |= 0x2000;
    }
    p.system_flags = static_cast<ZV_U16>(f);
    if (ZV_status s = system_options(e, type, false, p); ZV_ERROR_P(s))
        return s;
    p.system = true;
    // Written as 0 because the field may still hold the default VLAN of a bridging system. A
    // modify that also selects the MTU stores it after the binding.
    p.mtu = 0;
    p.fbp = static_cast<ZV_U16>(port->input_port);
    p.code = ZVI_FIWT_L2PROTOCOL_ROUTING;
    return ZV_OK;
}

ZV_status bind_system(ZV_handle system, ZV_U32 chip, const ZVI_iw_flow_agg_entry &e, ZV_handle aggregation,
                      ZV_U32 type, Plan &p)
{
    switch (zvi::handle_subtype(system)) {
    case ZVI_IW_SYSTEM_ROUTING:
        return bind_routing(system, chip, e, type, p);
    case ZVI_IW_SYSTEM_BRIDGING_1:
    case ZVI_IW_SYSTEM_BRIDGING_2:
        return bind_bridging(system, chip, e, aggregation, type, p);
    case ZVI_IW_SYSTEM_MPLS: {
        const ZVI_iw_max *max = ZVI_RegistryIwGlobalIwMaxGet(chip);
        // With 8 routing systems ahead of it, MPLS system 2 uses index 10, and the output word
        // becomes 0x0102000A. The mask keeps the index in its 17 bits, clear of the fixed bits
        // above.
        ZV_U32 index = zvi::handle_index(system);
        /* With MPLS tables for the routing systems too, MPLS systems follow them. */
        if (max && ZVI_RegistryIwModesCheck(chip, ZVI_IW_MODE_MPLS_ROUTING))
            index += max->routing_systems;
        p.O = (index & 0x1FFFF) | 0x1020000u;
        p.M |= kModeChain;
        p.code = ZVI_FIWT_L2PROTOCOL_ROUTING;
        return ZV_OK;
    }
    default:
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC);
    }
}

/* A PQ block: its first initialised queue names the next stage; the frames
   go to the block's base queue. */
ZV_status bind_pq(ZV_handle target, ZV_U32 chip, const ZVI_iw_flow_agg_entry &e, ZV_U32 type, Plan &p)
{
    PqPlace q;
    if (ZV_status s = pq_place(target, &q); ZV_ERROR_P(s))
        return s;
    ZVI_channel_record *first = nullptr;
    // Queues of a block may be missing, so the search takes the lowest priority number that
    // exists. That record serves only for the subtype and the protocol code.
    for (ZV_U32 k = 0, n = zvi::iw_pq::size(chip, *q.block); k < n && !first; k++)
        if (ZVI_channel_record *r = pq_record(target, q, k); r && (r->state & ZVI_CH_STATE_EXISTS))
            first = r;
    if (!first)
        return ZVI_ERROR(ZV_ERR_PQ_CHANNEL_NOT_INITIALIZED);
    const ZV_U32 sub = zvi::handle_subtype(first->handle);
    if (sub == ZVI_CH_IW_HOST) {
        if (ZV_status s = host_channel(*first, e, type, p); ZV_ERROR_P(s))
            return s;
    } else {
        // The holder is tested first so that the UPI module is asked only about ports in the UPI
        // range; a block held by another port picks its bus by subtype alone.
        const bool upi_mode2 =
            q.block->holder <= ZVI_PORT_UPI_LAST &&
            zvi::module_value<&ZVI_service_ops::upi_port_mode>(0, chip, ZV_U32{q.block->holder}) == 2;
        p.M |= ZV_U32{vbus(chip, upi_mode2 || sub > 20 ? 14 : 10)} << 16;
        const ZV_U32 code = ZVI_L2ProtConvert(first, q.block->protocol, ZVI_GetSecL2Protocol(target));
        if (code == 0xFFFF)
            return ZVI_ERROR(ZV_ERR_PROTOCOL);
        p.code = code & 0xFF;
    }
    p.M &= ~kModeChain;
    // The address of the block's base, even if the first existing queue has a higher priority
    // number.
    p.O = q.qat;
    return ZV_OK;
}

ZV_status bind_fmu_group(ZV_handle target, ZV_U32 chip, ZV_U32 type, Plan &p)
{
    if (zvi::handle_subtype(target) != kFmuL2Subtype)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // Only groups in mode 0 can be the target of an aggregation; others are turned away before the
    // FMU check and before anything is planned.
    if (ZVI_FmuL2GroupModeGet(target) != 0)
        return ZVI_ERROR(ZV_ERR_TXFUNC_IS_SHAPING_BLOCK_WITH_SW_SHAPING_GROUP);
    if (ZV_status s = ZVI_FmuFiwtBindingCheck(target, type); ZV_ERROR_P(s))
        return s;
    const ZV_U8 flag = p.wred.kind == WredPlan::Group && p.wred.group == target ? p.wred.value
                                                                                 : ZVI_FmuL2WredFlagGet(target);
    if (flag) {
        // A group with WRED enqueue is reached through the PQ block behind it, so the output is
        // that block's table address. Without the flag O stays 0 here, and step 6 of the binding
        // lets the FMU fill it in.
        const ZV_handle pq = ZVI_HwPqHandleGet(target);
        if (zvi::handle_class(pq) != ZVI_HANDLE_PRIORITY_QUEUE)
            return ZVI_ERROR(ZV_ERR_HANDLE);
        PqPlace q;
        if (ZV_status s = pq_place(pq, &q); ZV_ERROR_P(s))
            return s;
        p.O = q.qat;
        p.wred_queue = true;
    }
    // Seeded from the plan because ZVI_IwNextForwardingStage sets a code for two block protocols
    // only and leaves the variable alone for others, while still answering ZV_OK.
    ZV_U32 code = p.code;
    if (ZV_status s = ZVI_IwNextForwardingStage(target, &code); ZV_ERROR_P(s))
        return s;
    p.code = code;
    p.M |= kModeFifo;
    p.M &= ~kModeChain;
    p.M |= ZV_U32{vbus(chip, 14)} << 16;
    return ZV_OK;
}

/* A PTP port: the PTP module writes the port's bytes and names the host
   channel the aggregation binds to; without the module's binding the handle
   binds as a channel. */
ZV_status bind_ptp(ZV_handle aggregation, ZV_handle txfunc, ZV_U32 chip, const ZVI_iw_flow_agg_entry &e, ZV_U32 type,
                   Plan &p)
{
    const ZVI_ptp_ops *ptp = zvi::find<zvi::slot::Ptp>(chip);
    if (!ptp || !ptp->fiwt_binding)
        return bind_channel(txfunc, chip, e, type, p);
    ZV_handle target = txfunc;
    ZV_U32 flags = 0;
    if (ZV_status s = ptp->fiwt_binding(&target, &flags, fw::entry(chip, zvi::handle_index(aggregation)), type);
        ZV_ERROR_P(s))
        return s;
    if (ZV_status s = bind_channel(target, chip, e, type, p); ZV_ERROR_P(s))
        return s;
    // Added after bind_channel, which clears the chain bit and sets the bus bits; flags ORed in
    // earlier could be lost there.
    p.M |= flags;
    return ZV_OK;
}

// Dispatches on the target's class and applies the type rules that hold for a whole class. A NAT
// aggregation gets through for another aggregation, a system or a PCE target; the other classes
// refuse it.
ZV_status plan_target(ZV_handle aggregation, ZV_handle txfunc, ZV_U32 type, ZV_U32 chip,
                      const ZVI_iw_flow_agg_entry &e, Plan &p)
{
    const ZV_U32 cls = zvi::handle_class(txfunc);
    const bool nat = type == kTypeNat;
    switch (cls) {
    case ZVI_HANDLE_TX_CHANNEL:
        if (nat)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC);
        return bind_channel(txfunc, chip, e, type, p);
    case ZVI_HANDLE_PTP_DOMAIN:
        if (nat)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC);
        return bind_ptp(aggregation, txfunc, chip, e, type, p);
    case ZVI_HANDLE_DEVICE:
    case ZVI_HANDLE_DEVICE_2:
        if (nat)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC);
        return bind_device(txfunc, p, p);
    case ZVI_HANDLE_TX_CID:
        if (nat)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC);
        /* The registry keeps no class-8 objects: every one is missing. */
        return ZVI_ERROR(ZV_ERR_INUSE);
    case ZVI_HANDLE_PRIORITY_QUEUE:
        if (nat)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC);
        return bind_pq(txfunc, chip, e, type, p);
    case ZVI_HANDLE_IW_FLOW_AGG:
    case ZVI_HANDLE_IW_FLOW_AGG_2:
        return bind_chain(txfunc, p);
    case ZVI_HANDLE_IW_SYSTEM:
        return bind_system(txfunc, chip, e, aggregation, type, p);
    case ZVI_HANDLE_MC_GROUP:
        if (type != kTypeMc && type != kTypeMc2)
            return ZVI_ERROR(ZV_ERR_FLOW_CONNECTS_WITH_BAD_HANDLE);
        /* The group's replication is the next stage: no output word, no chaining. */
        p.O = 0;
        p.M &= ~kModeChain;
        p.code = kCodeMulticastGroup;
        return zvi::module_call<&ZVI_service_ops::iw_mc_group_attach>(zvi::raising(ZVI_SITE, ZV_ERR_HANDLE),
                                                                      txfunc, aggregation);
    case ZVI_HANDLE_SHAPING_GROUP:
        if (nat)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC);
        return bind_fmu_group(txfunc, chip, type, p);
    case ZVI_HANDLE_PCE:
        // There is nothing further to address, so O is 0 and code keeps its initial 0; M changes
        // only by what the later steps add.
        p.O = 0;
        return ZV_OK;
    default:
        return ZVI_ERROR(ZV_ERR_FLOW_CONNECTS_WITH_BAD_HANDLE);
    }
}

/* The binding of a create (`create`, from the creators through
   ZVI_IwFiwtBinding) or of a modify (the common modify). A modify's masks
   never make it a create, all ones included. */
ZV_status fiwt_binding(ZV_handle aggregation, ZV_handle txfunc, ZV_U32 type, ZV_U32 chip, ZV_U32 binding_command,
                       ZV_U32 command, bool create)
{
    /* 1. The host entry and the FIWT entry. */
    ZVI_iw_flow_agg_entry *e = fw::host_entry(aggregation);
    const uintptr_t f = fw::entry(chip, zvi::handle_index(aggregation));
    if (!e || !f)
        return ZVI_ERROR(ZV_ERR_HANDLE);

    /* 2. The same target again. */
    if (e->binding != kUnbound && create) {
        if (ZV_handle(e->binding) == txfunc)
            return ZV_OK;
        return ZVI_ERROR(ZV_ERR_FLOW_INCOMPATIBLE_WITH_PREVIOUS);
    }

    /* 3. The words as they stand; the target's WRED-enqueue flag planned. */
    Plan p;
    // Bit 27 is dropped so that it comes back only if the new target asks for it. Bit 22 is kept,
    // since the next step reads it as the wanted WRED state.
    p.M = fw::mode(f) & ~kModeFifo;
    p.P = fw::prefix_word(f);
    if (wred_flag_types(type))
        if (ZV_status s = wred_plan(txfunc, (p.M & kModeWred) ? 1 : 0, &p.wred); ZV_ERROR_P(s))
            return s;

    /* 4. The target. */
    if (ZV_status s = plan_target(aggregation, txfunc, type, chip, *e, p); ZV_ERROR_P(s))
        return s;

    /* 5. */
    p.M |= vbus(chip, 15);

    /* 6. Targets the FMU addresses by FIFO group. */
    const ZV_U32 cls = zvi::handle_class(txfunc);
    // For these targets the FMU knows the real FIFO, so it replaces O and M. On a WRED queue O is
    // already a table address, which a rewrite would destroy.
    if (cls == ZVI_HANDLE_SHAPING_GROUP && !p.wred_queue) {
        if (ZV_status s = ZVI_HwMixedFlowNextFwStageSet(txfunc, &p.O, &p.M); ZV_ERROR_P(s))
            return s;
    } else if (!p.wred_queue && !p.channel_bit17) {
        bool fmu = false;
        ZV_handle main = txfunc;
        if (cls == ZVI_HANDLE_TX_CHANNEL && ZVI_ChannelIsFastByHandle(txfunc)) {
            fmu = true;
            // The record is known to exist: plan_target has resolved the same handle, and a
            // missing channel ended the binding there.
            main = tx_channel(txfunc)->device;
        } else if (cls == ZVI_HANDLE_DEVICE) {
            const ZVI_device_record *d = device(txfunc);
            const ZV_U32 q = queueing_mode(txfunc);
            fmu = d && (d->type == ZVI_DEV_ENET || d->type == ZVI_DEV_HSPOS) && (q == 2 || q == 3);
        } else if (cls == ZVI_HANDLE_DEVICE_2 && zvi::handle_subtype(txfunc) == kDeviceHost) {
            fmu = true;
        }
        if (fmu) {
            // The queueing mode belongs to the device, so a channel is judged by its device, while
            // the handle passed on is still the original target.
            const ZV_status s = queueing_mode(main) == 3 ? ZVI_HwMixedFlowNextFwStageSet(txfunc, &p.O, &p.M)
                                                         : ZVI_HwFastFlowNextFwStageSet(txfunc, &p.O, &p.M);
            if (ZV_ERROR_P(s))
                return s;
        }
    }

    /* 7. WRED queue marks; a type-21 aggregation on a WRED queue hands its
       queue index to its IP-fragmentation group. */
    if (p.wred_queue && !p.channel_bit17)
        p.M |= kWredQueueMarks;

    /* 8. A generic aggregation keeps its own mode word (its GPMT bit 15 and
       its flags in bits 23-16): the binding only changes its binding bits,
       bit 27 taken from the word computed above. */
    if (type == kTypeGeneric) {
        ZV_U32 mode = fw::mode(f);
        if (ZV_status s = ZVI_IwGenericFiwtBinding(txfunc, p.M, &mode, &p.O, binding_command, command);
            ZV_ERROR_P(s))
            return s;
        p.M = mode;
    }
    // Needed only when a modify really moves the target; a rebind caused by a new input port lacks
    // the target bit in its command. The queue index is fetched now because this can fail, and
    // nothing has been written so far.
    const bool frag = type == kTypeIpv4Frag && p.wred_queue && !p.channel_bit17 && !create &&
                      (command & kCommandTxfunc) && (fw::type_mode(f) & kTypeModeFragGroup);
    ZV_U32 frag_index = 0;
    if (frag)
        if (ZV_status s = ZVI_HwWredGetQatIndex(chip, txfunc, &frag_index); ZV_ERROR_P(s))
            return s;

    /* 9 (check). A PDCP aggregation's mode word cannot change by a modify. */
    const bool pdcp_modify = !create && fw::type_code(f) == kCodePdcp;
    // The comparison is with the word in chip memory. A new target that leads to the same mode
    // word is accepted, and the commit then writes output and code but skips the mode.
    if (pdcp_modify && p.M != fw::mode(f))
        return ZVI_ERROR(ZV_ERR_PDCP_TXFUNC_MODIFY_FORBIDDEN);

    /* 10 (check). The aggregation names its target from now on: one that
       exists, recorded before anything is written. */
    namespace in = zvi::iw::names;
    if (in::name_of(txfunc, in::kAnyClass) && !in::live(txfunc))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    zvi::names::Retarget target(chip, zvi::names::of_handle(aggregation),
                                in::name_of(static_cast<ZV_U32>(e->binding), in::kAnyClass),
                                in::name_of(txfunc, in::kAnyClass));
    if (ZV_status s = target.take(ZVI_SITE); ZV_ERROR_P(s))
        return s;

    /* Every check passed. The group update first, with the aggregation
       disabled; whatever it answers, the aggregation is enabled again. */
    if (frag) {
        // From here until the matching enable the aggregation is stopped, so the group's new queue
        // index and the aggregation's new words take effect together.
        if (ZV_status s = ZVI_IwFlowAggDisable(aggregation, e->state, f); ZV_ERROR_P(s))
            return s;
        const ZV_status s = zvi::module_call<&ZVI_service_ops::iw_ip_frag_wred_index>(
            zvi::raising(ZVI_SITE, ZV_ERR_ZDRV_MODULE_UNINITIALIZED), chip,
            zvi::fiwt::Word4::load(f) /* the group handle */, static_cast<ZV_U16>(frag_index));
        if (ZV_ERROR_P(s)) {
            (void)ZVI_IwFlowAggEnable(aggregation, e->state, f);
            return s;
        }
    }
    // From here on the plan is written out. The flags and the host channel's value go first, so
    // the target is prepared before the FIWT entry points to it.
    wred_apply(p.wred);
    if (p.host_channel)
        p.host_channel->host_termination = p.host_value;
    if (!pdcp_modify)
        fw::set_mode(f, p.M);
    fw::set_output(f, p.O);
    // P still holds the prefix length from the start of this call; only the code is replaced, so a
    // length stored by the common modify just before is kept.
    fw::set_prefix_word(f, fw::with_code(p.P, p.code & 0xFF));
    if (frag)
        if (ZV_status s = ZVI_IwFlowAggEnable(aggregation, e->state, f); ZV_ERROR_P(s))
            return s;

    // Must be worked out before the binding is overwritten below, as the old target is not kept
    // anywhere else in this function.
    const bool was_bridging = e->binding != kUnbound && zvi::handle_class(ZV_handle(e->binding)) == ZVI_HANDLE_IW_SYSTEM &&
                              (zvi::handle_subtype(ZV_handle(e->binding)) == 1 ||
                               zvi::handle_subtype(ZV_handle(e->binding)) == 2);
    if (p.system) {
        fw::set_system_flags(f, p.system_flags);
        fw::set_mtu(f, p.mtu);
        fw::set_fbp(f, p.fbp);
    } else if (was_bridging) {
        // Under a bridging system the threshold field held the input port. The host entry kept the
        // configured threshold, which is converted in place and written back; if the conversion
        // fails, 0 is used.
        ZV_U32 t = e->fbp_drop_threshold;
        if (ZV_ERROR_P(ZVI_IwFbpDropThreshConfig(&t)))
            t = 0;
        fw::set_system_flags(f, 0);
        fw::set_fbp(f, static_cast<ZV_U16>(t));
    }
    // Recorded after the FIWT words, so an early return leaves the host entry naming the old
    // target. keep() follows for the same reason and is not reached on an error path.
    e->binding = static_cast<ZV_S32>(txfunc);
    target.keep();
    (void)binding_command;
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZVI_IwFiwtBinding(ZV_handle aggregation, ZV_handle txfunc, ZV_U32 type, ZV_U32 chip,
                            ZV_U32 binding_command, ZV_U32 command)
{
    /* The aggregation exists: a binding under its masks, whatever they are.
       A creator says create through ZVI_IwFiwtBindingCreate. */
    return fiwt_binding(aggregation, txfunc, type, chip, binding_command, command, false);
}

ZV_status ZVI_IwFiwtBindingCreate(ZV_handle aggregation, ZV_handle txfunc, ZV_U32 type, ZV_U32 chip)
{
    // Because create is true, an aggregation that is already bound is checked for the same target,
    // and the fragmentation-group update and the PDCP check are not used.
    return fiwt_binding(aggregation, txfunc, type, chip, kAll, kAll, true);
}

// Sets the flag outside a binding with the same rules: the plan is checked in full and then
// applied. ZV_OK does not prove a change, since targets to which the flag does not apply are
// passed over.
ZV_status ZVI_IwSetHwWredEnque(ZV_handle handle, ZV_U32 chip, ZV_U32 on)
{
    (void)chip;
    WredPlan w;
    if (ZV_status s = wred_plan(handle, on, &w); ZV_ERROR_P(s))
        return s;
    wred_apply(w);
    return ZV_OK;
}

// Answers the code for a handle without planning a binding. Callers should initialise the result,
// because one path returns ZV_OK without setting it.
ZV_status ZVI_IwNextForwardingStage(ZV_handle handle, ZV_U32 *code)
{
    switch (zvi::handle_class(handle)) {
    case ZVI_HANDLE_TX_CHANNEL: {
        ZVI_channel_record *r = tx_channel(handle);
        if (!r)
            return ZVI_ERROR(ZV_ERR_HANDLE);
        *code = ZVI_L2ProtConvert(r, zvi::handle_subtype(handle), ZVI_GetSecL2Protocol(handle)) & 0xFF;
        return ZV_OK;
    }
    case ZVI_HANDLE_DEVICE:
    case ZVI_HANDLE_DEVICE_2: {
        const ZVI_device_record *d = device(handle);
        if (!d)
            return ZVI_ERROR(ZV_ERR_HANDLE);
        const ZV_U32 kind = device_kind(*d);
        // The host subtype is tested first, so a host device gets its own code whatever its
        // queueing mode. A device that fits no case yields 0 along with the error.
        if (kind == ZVI_DEV_ENET && zvi::handle_subtype(handle) == kDeviceHost)
            *code = ZVI_FIWT_L2PROTOCOL_HOST_DEV;
        else if (kind == ZVI_DEV_ENET && queueing_mode(handle) == 2)
            *code = ZVI_FIWT_L2PROTOCOL_DIRECT;
        else if (kind == ZVI_DEV_HSPOS)
            *code = ZVI_FIWT_L2PROTOCOL_KIND4;
        else {
            *code = 0;
            return ZVI_ERROR(ZV_ERR_DEVICE_NOT_DIRECT_QUEUED);
        }
        return ZV_OK;
    }
    case ZVI_HANDLE_IW_FLOW_AGG: {
        // Reports the stage the aggregation itself forwards to, read from its prefix word.
        // bind_chain does not use this: it builds its code from the target's type.
        const uintptr_t t = fw::host_entry(handle) ? fw::entry(zvi::handle_chip(handle), zvi::handle_index(handle)) : 0;
        if (!t)
            return ZVI_ERROR(ZV_ERR_HANDLE);
        *code = zvi::fiwt::PrefixWord::l2_protocol.get(fw::prefix_word(t));
        return ZV_OK;
    }
    case ZVI_HANDLE_SHAPING_GROUP: {
        if (zvi::handle_subtype(handle) != kFmuL2Subtype)
            return ZVI_ERROR(ZV_ERR_HANDLE);
        // Block protocols other than these two leave the result as the caller set it.
        // bind_fmu_group relies on this and passes in the plan's current code.
        const ZV_U8 protocol = ZVI_FmuL2BlockProtocolGet(handle);
        if (protocol == 21)
            *code = ZVI_FIWT_L2PROTOCOL_KIND4;
        else if (protocol == 22)
            *code = ZVI_FIWT_L2PROTOCOL_DIRECT;
        return ZV_OK;
    }
    case ZVI_HANDLE_PRIORITY_QUEUE: {
        PqPlace q;
        if (ZV_status s = pq_place(handle, &q); ZV_ERROR_P(s))
            return s;
        // Looks at the queue of priority 0 only and fails if that record has no handle, whereas
        // bind_pq searches for the first queue that exists.
        ZVI_channel_record *r = pq_record(handle, q, 0);
        if (!r || !r->handle)
            return ZVI_ERROR(ZV_ERR_HANDLE);
        *code = ZVI_L2ProtConvert(r, zvi::handle_subtype(r->handle), ZVI_GetSecL2Protocol(r->handle)) & 0xFF;
        return ZV_OK;
    }
    default:
        return ZVI_ERROR(ZV_ERR_HANDLE);
    }
}

// Gives the queue's index within its group's table, where the binding uses full addresses. If the
// target has no such queue the answer is ZV_OK with the index untouched, so callers preset it.
ZV_status ZVI_HwWredGetQatIndex(ZV_U32 chip, ZV_handle handle, ZV_U32 *index)
{
    (void)chip;
    switch (zvi::handle_class(handle)) {
    case ZVI_HANDLE_DEVICE: {
        const ZVI_device_record *d = device(handle);
        if (!d)
            return ZVI_ERROR(ZV_ERR_HANDLE);
        const ZV_U32 kind = device_kind(*d), q = queueing_mode(handle);
        // These devices are valid but do not use a WRED table queue, so they return without an
        // index. Another kind outside queueing mode 2 is an error.
        if (kind == ZVI_DEV_HSPOS || (kind == ZVI_DEV_ENET && q != 2))
            return ZV_OK;
        if (q != 2)
            return ZVI_ERROR(ZV_ERR_DEVICE_NOT_DIRECT_QUEUED);
        if (d->hw_wred) {
            const ZV_U32 pg = d->port ? ZVI_pg_pkt[zvi::handle_index(d->port) % ZVI_PORT_LIMIT_HOLDERS] : 0x7FFF;
            if (pg >= ZVI_PORT_GROUPS)
                return ZVI_ERROR(ZV_ERR_ZDRV);
            *index = d->queue_base;
        }
        return ZV_OK;
    }
    case ZVI_HANDLE_PRIORITY_QUEUE:
    case ZVI_HANDLE_SHAPING_GROUP: {
        ZV_handle pq = handle;
        if (zvi::handle_class(handle) == ZVI_HANDLE_SHAPING_GROUP) {
            // A group without the flag has no WRED queue to report. With it, the index is that of
            // the first queue of the block behind the group, as in bind_fmu_group.
            if (!ZVI_FmuL2WredFlagGet(handle))
                return ZV_OK;
            pq = ZVI_HwPqHandleGet(handle);
            if (zvi::handle_class(pq) != ZVI_HANDLE_PRIORITY_QUEUE)
                return ZVI_ERROR(ZV_ERR_HANDLE);
        }
        PqPlace q;
        if (ZV_status s = pq_place(pq, &q); ZV_ERROR_P(s))
            return s;
        *index = q.block->first;
        return ZV_OK;
    }
    case ZVI_HANDLE_TX_CHANNEL: {
        ZVI_channel_record *r = tx_channel(handle);
        if (!r)
            return ZVI_ERROR(ZV_ERR_HANDLE);
        ZV_U32 group = 0;
        if (ZV_status s = channel_group(handle, *r, &group); ZV_ERROR_P(s))
            return s;
        // The same relative place that bind_channel multiplies into an address, here cut to the 16
        // bits in which the fragmentation group receives it.
        QueuePlace q;
        if (ZV_status s = queue_place(handle, group, &q); ZV_ERROR_P(s))
            return s;
        *index = q.index & 0xFFFF;
        return ZV_OK;
    }
    default:
        return ZV_OK;
    }
}

// Applies the parts of a modify that the command mask selects, taking new values from the images
// and keeping the other bits. The binding comes late because it reads the mode and prefix words
// back from the entry. There is no rollback: a failing step leaves the earlier ones in place.
ZV_status ZVI_IwFlowAggCommonModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt,
                                    ZVI_fiwt_image *enhanced, ZVI_common_fiwt *common, ZV_U32 binding_command,
                                    ZV_U32 command)
{
    namespace f = zvi::fiwt;
    const ZV_U32 c = command;
    ZVI_iw_flow_agg_entry *e = fw::host_entry(aggregation);
    const uintptr_t at = fw::entry(chip, zvi::handle_index(aggregation));
    if (!e || !at || !fiwt || !common)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const std::span<const ZV_U32> img(fiwt->w);
    const ZV_U32 type = zvi::handle_subtype(aggregation);

    /* 1. */
    e->type = type;
    e->state |= ZVI_FLOW_AGG_STATE_IN_USE;
    if (c & kCmdTag)
        e->tag = common->tag;

    /* 2. Congestion thresholds into the enhanced-statistics entry. */
    if (common->cong_thresh_mode == 1) {
        // The image is required as soon as the mode is 1, even if the command selects none of the
        // thresholds.
        if (!enhanced)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        const uintptr_t stats = fw::enhanced_entry(chip, zvi::handle_index(aggregation));
        // Index k goes with command bit 9 + k, so the third threshold is written only if bit 11 is
        // set.
        for (ZV_U32 k = 0; k < 3; k++)
            if (stats && (c & (kCmdThreshold0 << k)))
                zvi::fiwt_enhanced::Threshold::store(stats, k, enhanced->w[zvi::fiwt_enhanced::Threshold::at(k) / 4]);
        // The list mark is reset only when thresholds are set for the first time; later modifies
        // must keep it, as the aggregation may be listed by then.
        if (e->cong_thresh_set != 1) {
            e->cong_thresh_set = 1;
            e->bp_in_list = 0;
        }
    }

    /* 3. The mode bits the command selects come from the image. */
    ZV_U32 select = 0;
    if (c & kCmdPrefixMode)
        select |= f::Mode::prefix_mode.mask();
    if (c & kCmdOvPool)
        select |= f::Mode::ov_pool_mode.mask();
    if (c & kCmdPolicerEnable)
        select |= f::Mode::policer.mask();
    const ZV_U32 old_mode = f::Mode::load(at);
    // Selected bits come from the image, the rest from the entry. With nothing selected the result
    // equals the old word, and both the store and the host copy are skipped.
    const ZV_U32 new_mode = (img[f::Mode::offset / 4] & select) | (old_mode & ~select);
    if (new_mode != old_mode) {
        f::Mode::store(at, new_mode);
        e->fiwt_mode = new_mode;
    }

    /* 4. */
    ZV_U32 prefix = f::PrefixWord::load(at);
    if (c & kCmdPrefixLength)
        prefix = f::PrefixWord::prefix_length.put(prefix, f::PrefixWord::prefix_length.get(img));
    f::PrefixWord::store(at, prefix);
    e->fiwt_prefix_word = prefix;

    /* 5. A new prefix is copied while the aggregation is disabled. */
    if (c & (kCmdPrefixMode | kCmdPrefixLength)) {
        if (ZV_status s = ZVI_IwFlowAggDisable(aggregation, e->state, at); ZV_ERROR_P(s))
            return s;
        // Tests the merged mode word, so the bytes are copied when the prefix mode is on, whether
        // this command switched it on or it was on before.
        if (f::Mode::prefix_mode.get(new_mode)) {
            ZV_U32 n = f::PrefixWord::prefix_length.get(prefix);
            // The length comes from the caller's image and may exceed the room in the entry; the
            // limit keeps the loop inside the prefix area and inside the image.
            if (n > ZVI_FLOW_AGG_SPECIFIC_MAX)
                n = ZVI_FLOW_AGG_SPECIFIC_MAX;
            for (ZV_U32 i = 0; i < n; i++) {
                // Image words hold their first byte at the top, so byte 0 is shifted down by 24
                // and byte 5, the second one of the next word, by 16. Bytes are written singly
                // because a length need not fill a word.
                const ZV_U32 word = img[(f::kSpecificOffset + i) / 4];
                zvl_be_store8(at + f::kSpecificOffset + i, static_cast<ZV_U8>(word >> (24 - 8 * (i % 4))));
            }
        }
        if (ZV_status s = ZVI_IwFlowAggEnable(aggregation, e->state, at); ZV_ERROR_P(s))
            return s;
    }

    /* 6. */
    ZV_U32 tm_select = 0;
    if (c & kCmdTypeModeBits)
        tm_select |= kTypeModeBits;
    if (c & kCmdEnhancedBit)
        tm_select |= kTypeModeEnhanced;
    if (tm_select) {
        const ZV_U32 old_tm = f::Word6::type_mode.load(at);
        // Merged like the mode word. With only kCmdEnhancedBit given, bit 2 changes and the others
        // stay as they are.
        const ZV_U32 new_tm = (f::Word6::type_mode.get(img) & tm_select) | (old_tm & ~tm_select);
        f::Word6::type_mode.update(at, new_tm);
    }

    /* 7. */
    if (c & kCmdThreshold) {
        // The host copy matters later: while a system is bound the FIWT field carries the input
        // port, and the threshold is restored from here when a bridging system is left.
        e->fbp_drop_threshold = common->fbp_drop_threshold;
        f::Word6::fbp_drop_threshold.update(at, f::Word6::fbp_drop_threshold.get(img));
    }

    /* 8. The input port: the FIWT's word carries the private policer's index
       while one is attached, so the port goes into the policer's owner value. */
    if ((c & kCmdInputPort) && e->policer_state == 1) {
        std::array<ZV_U32, ZVI_IW_POLICER_ENTRY / 4> staged{};
        // A handle that is not an interworking port gives owner value 0, so the policer does not
        // keep the previous port.
        const ZV_U32 port = zvi::handle_class(common->iw_port) == ZVI_HANDLE_IW_PORT ? zvi::handle_index(common->iw_port) : 0;
        zvi::iw_policer::Owner::owner.set(staged, port);
        if (ZV_status s = ZVI_IwPolicerMemoryWrite(chip, 0, ZVI_IW_POLICER_CMD_OWNER, zvi::handle_index(e->policer),
                                                   staged.data());
            ZV_ERROR_P(s))
            return s;
    } else if (c & kCmdInputPort) {
        f::Word3::iw_port_index.update(at, f::Word3::iw_port_index.get(img));
    }

    /* 9. */
    if (c & kCmdPolicer) {
        // State 1 has a policer attached, and its index is always taken from the image. State 0
        // takes it only if the command also enables one, state 2 leaves the word alone, and other
        // states are refused.
        switch (e->policer_state) {
        case 1:
            f::Word3::iw_port_index.update(at, f::Word3::iw_port_index.get(img));
            break;
        case 0:
            if (c & kCmdPolicerEnable)
                f::Word3::iw_port_index.update(at, f::Word3::iw_port_index.get(img));
            break;
        case 2:
            break;
        default:
            return ZVI_ERROR(ZV_ERR_ZDRV);
        }
    }

    /* 10. */
    if (c & kCommandTxfunc) {
        if (ZV_status s = fiwt_binding(aggregation, common->txfunc, type, chip, binding_command, c, false);
            ZV_ERROR_P(s))
            return s;
    } else if ((c & kCmdInputPort) && e->binding != kUnbound && bound_to_bridging(*e)) {
        if (ZV_status s = fiwt_binding(aggregation, ZV_handle(e->binding), type, chip, binding_command, c, false);
            ZV_ERROR_P(s))
            return s;
    }

    /* 11. */
    if (c & kCmdMtu) {
        f::Word4::mtu.update(at, f::Word4::mtu.get(img));
        e->mtu = static_cast<ZV_U16>(f::Word4::mtu.get(img));
    }
    return ZV_OK;
}

} // extern "C"
