/*
 * Routing ports and the routing receive binding (see zvi_iw_routing.h).
 *
 * A routing port's fields live in its interworking-port entry (core): mode
 * the forwarding mode, port_word the input flag, input_port the fixed
 * aggregation, type_specific[0] and [1] the ingress and egress mirror
 * aggregations, mirror_qnode; its record in the system's port table keeps
 * the two option bytes and the table-entry flag. With the mirroring
 * capability (92) the port also has a 64-byte entry in the chip's IW port
 * table.
 *
 * Invariants:
 *  1. A receive binding's checks all run before its image is written (but
 *     the cleared decompression half-word); the core merges the image only
 *     after the binding's answer is ZV_OK.
 *  2. A port field is written only after its own checks passed; a refused
 *     modify leaves the fields before the refused one applied.
 */
#define ZVI_SOURCE "../sources/iw/routing/zvi_iw_routing"
#include "core/zvi_status.h"

#include "iw/routing/zvi_iw_routing.h"

#include <cstring>

#include "core/system/zvi_modules.h"
#include "core/zvi_capability.h"
#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_iw_gap_size.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_slots.h"
#include "iw/core/zvi_iw_bkgnd.h"
#include "iw/core/zvi_iw_names.h"
#include "iw/core/zvi_registry_iw.h"
#include "iw/nat/zvi_iw_nat.h"
#include "zvl_access.h"

namespace zvi::iw::route_port {
/* A port's entry in the chip's IW port table (64 bytes), written with the
   mirroring capability. */
struct Flags : zvl::Reg<Flags, 0> {           /* (RW) */
    static constexpr Field valid{31, 1};      /* the port has a table entry */
    static constexpr Field ingress{30, 1};    /* received frames are mirrored */
    static constexpr Field egress{29, 1};     /* transmitted frames are mirrored */
    static constexpr Field complete{28, 1};   /* mirror queue node and ingress aggregation both set */
};
struct Word1 : zvl::Reg<Word1, 4> {           /* (RW) */
    static constexpr Field ingress_agg{16, 16}; /* ingress mirror aggregation (index) */
    static constexpr Field system{0, 16};     /* the owning system (low 16 bits of its handle) */
};
struct Word2 : zvl::Reg<Word2, 8> {           /* (RW) */
    static constexpr Field egress_agg{16, 16}; /* egress mirror aggregation (index) */
    static constexpr Field qnode_fifo{8, 8};   /* byte 10: a byte of the mirror queue node */
    static constexpr Field qnode_bus{0, 8};    /* byte 11: a byte of its pool */
};
struct Word3 : zvl::Reg<Word3, 12> {          /* (RW) */
    static constexpr Field qnode_buffer{16, 16}; /* half-word 12: a half-word of its pool */
};
// Field positions count from the least significant bit, so valid is 1 << 31 and complete is 1 <<
// 28, together 0x90000000; the assertion stops the build if either field moves.
static_assert(Flags::pack(Flags::valid(1), Flags::complete(1)) == 0x90000000u);
} // namespace zvi::iw::route_port

namespace {

namespace rp = zvi::iw::route_port;
namespace in = zvi::iw::names;

constexpr ZV_U32 kCapabilityMirror = 92;
constexpr ZV_U32 kAggClass = ZVI_HANDLE_IW_FLOW_AGG;
constexpr ZV_U32 kQnodeClass = ZVI_HANDLE_QNODE;
// Aggregations of this subtype are put to the modules before a port may take one as its fixed
// aggregation.
constexpr ZV_U32 kProtectionType = 29;
// Neither of these two aggregation subtypes is accepted as a mirror target.
constexpr ZV_U32 kMulticast = 9, kMulticastB = 28;
constexpr ZV_U32 kNativeDeviceType = 4;
constexpr ZV_U32 kDecompSubtype = 4;
// The one dfc_indicator value that permits DFC modes on a NAT system; the callers pass 0 when
// there is no DFC.
constexpr ZV_U32 kDfcIndicator = 4;
constexpr ZV_U32 kChannelNoValue = 5; /* a receive channel subtype whose binding value is not kept */

/* Image half-words. */
enum Half : ZV_U32 { Flags = 0, System = 1, Agg = 2, Buffer = 3, Value = 4, Decomp = 5, InPort = 6, Options = 7 };
// Routed is set in every image. Encap marks odd encapsulation modes or native protocols, Fixed
// marks port modes that forward to the port's own aggregation, and Input copies a port_word of 1.
constexpr ZV_U16 kFlagRouted = 0x100, kFlagEncap = 0x1000, kFlagFixed = 0x2000, kFlagInput = 0x8000;
// Shares its half-word with the system index, which is ORed in beneath it, so the index has to
// stay below 0x8000 to remain readable.
constexpr ZV_U16 kSystemDfc = 0x8000;

ZV_U16 low16(ZV_U32 v) { return static_cast<ZV_U16>(v & 0xFFFFu); }

// The callback returns true while the answer is 0, so a nonzero answer from one module decides.
// The answer starts at 0, so if no module is asked the aggregation does not count as 1+1.
bool one_plus_one(ZV_handle aggregation)
{
    ZV_U32 answer = 0;
    (void)zvi::for_each_module<&ZVI_service_ops::iw_protection_1plus1>([&](auto fn) {
        answer = fn(aggregation);
        return answer == 0;
    });
    return answer != 0;
}


/* The mirroring steps (capability 92). */
ZV_status mirroring(ZV_handle system, ZV_U32 mask, bool create, ZVI_iw_port_entry &port, const ZV_iw_route_port &c)
{
    const ZV_U32 chip = zvi::handle_chip(system), index = zvi::handle_index(port.handle);
    const uintptr_t ext = ZVI_IwPortExtEntry(chip, index);
    // A port without an extension entry ends here with ZV_OK: the mirror fields of the
    // configuration are neither checked nor kept in the port.
    if (!ext)
        return ZV_OK;
    // Changes are collected in this local copy and stored once at the end, so a refused step
    // leaves the flags word in the entry as it was, even if an aggregation or queue node field has
    // been updated already.
    ZV_U32 flags = rp::Flags::load(ext);
    const auto *shadow = static_cast<const ZVI_iw_route_port_shadow *>(port.shadow);
    // A create starts from zero flags, so no bit of an earlier use of the entry survives. The
    // valid bit and the owning system are set only if the port's shadow carries its table-entry
    // flag.
    if (create) {
        flags = 0;
        if (shadow && shadow->flag) {
            rp::Word1::system.update(ext, low16(system));
            flags = rp::Flags::pack(rp::Flags::valid(1));
        }
    }
    // A create goes through both directions whatever its mask. A modify that names neither
    // direction stops here, so a new mirror queue node takes effect only together with a direction
    // command.
    const bool both = create || (mask & (ZV_ROUTE_PORT_CMD_MIRROR_INGRESS | ZV_ROUTE_PORT_CMD_MIRROR_EGRESS));
    if (!both)
        return ZV_OK;
    // A handle of another class is passed over rather than refused, and the node already kept in
    // the port stays in force.
    if (zvi::handle_class(c.mirror_qnode) == kQnodeClass) {
        if (const ZVI_qnode_record *q = ZVI_RegistryQnodeGet(c.mirror_qnode)) {
            rp::Word2::qnode_fifo.update(ext, q->fifo);
            // A queue node without a pool writes zeros for the pool fields.
            rp::Word2::qnode_bus.update(ext, q->pool ? q->pool->bus : 0);
            rp::Word3::qnode_buffer.update(ext, q->pool ? q->pool->entry_size : 0);
        }
        port.mirror_qnode = c.mirror_qnode;
    }
    // The test looks at the node kept in the port, not at the configuration, so a modify can
    // switch mirroring on with a node given earlier.
    const bool qnode = zvi::handle_class(port.mirror_qnode) == kQnodeClass;
    // Both direction flags count here, whatever the mask names: a modify of ingress alone is still
    // refused if the egress flag is set and the port has no queue node.
    if (!qnode && (c.mirror_flags & (ZV_IW_PORT_MIRROR_INGRESS | ZV_IW_PORT_MIRROR_EGRESS)))
        return ZVI_ERROR(ZV_ERR_IW_MIRROR_INVALID_QNODE_HANDLE);
    // One row per direction lets both share the loop below. The kept pointer leads into the port
    // entry itself, so storing through it changes the port at once.
    struct Direction {
        ZV_U32 cmd, flag, bit;
        ZV_handle agg;
        ZV_U32 *kept;
        ZV_U32 error;
        bool ingress;
    };
    const Direction dirs[] = {
        {ZV_ROUTE_PORT_CMD_MIRROR_INGRESS, ZV_IW_PORT_MIRROR_INGRESS, rp::Flags::pack(rp::Flags::ingress(1)),
         c.ingress_mirror_agg, &port.type_specific[0], ZV_ERR_IW_MIRROR_INVALID_INGRESS_FLOW_AGGREGATION_HANDLE, true},
        {ZV_ROUTE_PORT_CMD_MIRROR_EGRESS, ZV_IW_PORT_MIRROR_EGRESS, rp::Flags::pack(rp::Flags::egress(1)),
         c.egress_mirror_agg, &port.type_specific[1], ZV_ERR_IW_MIRROR_INVALID_EGRESS_FLOW_AGGREGATION_HANDLE, false}};
    // Ingress is handled first. If egress is then refused, the new ingress aggregation stays in
    // the port and in the entry, but the flags are not stored.
    for (const Direction &d : dirs) {
        if (!create && !(mask & d.cmd))
            continue;
        const bool on = (c.mirror_flags & d.flag) != 0;
        // Only switching ingress mirroring on depends on the chip's background setting; switching
        // it off passes without asking, and egress never asks.
        if (d.ingress && on && !ZVI_IwIsIwgpBkgndEnable(chip))
            return ZVI_ERROR(ZV_ERR_IW_MIRROR_REQUIRES_IWGP_BACKGROUND);
        // A handle of another class leaves the kept aggregation alone, so mirroring can be
        // switched off and on again without naming the aggregation each time.
        if (zvi::handle_class(d.agg) == kAggClass) {
            const ZV_U32 type = zvi::handle_subtype(d.agg);
            if (type == kMulticast || type == kMulticastB)
                return ZVI_ERROR(ZV_ERR_IW_MIRROR_CANT_BE_FLOW_AGG_MULTICAST);
            if (ZV_status s = in::store(ZVI_SITE, chip, zvi::names::of_handle(port.handle), *d.kept, d.agg, kAggClass,
                                        d.error);
                ZV_ERROR_P(s))
                return s;
            if (d.ingress)
                rp::Word1::ingress_agg.update(ext, low16(d.agg));
            else
                rp::Word2::egress_agg.update(ext, low16(d.agg));
        }
        // The kept aggregation decides, whether it was stored just now or by an earlier call. For
        // example, flags 0x90000000 with ingress switched on become 0xD0000000, and switching it
        // off clears bit 30 again.
        if (qnode && zvi::handle_class(*d.kept) == kAggClass) {
            flags = on ? flags | d.bit : flags & ~d.bit;
        } else {
            // A missing queue node was already refused above when a flag is set, so an enabled
            // direction arrives here only for lack of an aggregation and returns that direction's
            // own error.
            if (on)
                return ZVI_ERROR(d.error);
            flags &= ~d.bit;
            if (d.ingress)
                flags &= ~rp::Flags::pack(rp::Flags::complete(1));
        }
    }
    // The bit follows what the port keeps, not what is switched on: with a queue node and an
    // ingress aggregation it stays set even while both directions are off.
    if (qnode && zvi::handle_class(port.type_specific[0]) == kAggClass)
        flags |= rp::Flags::pack(rp::Flags::complete(1));
    else
        flags &= ~rp::Flags::pack(rp::Flags::complete(1));
    rp::Flags::store(ext, flags);
    return ZV_OK;
}

/* The protocol code of the flags half-word for encapsulation modes 0, 2, 4. */
ZV_status translated(ZV_U32 l3, ZV_U32 encap, ZV_U16 *code)
{
    // Modes 0 and 2 share one set of codes; mode 4 changes only the first four protocols. Protocol
    // 0x4 gives 2 in modes 0 and 2 but 10 in mode 4, while 0x10 gives 4 in all three.
    const bool mode4 = encap == 4;
    // The whole word is compared, so exactly one protocol may be named; a combination such as 0x3
    // falls through to the error.
    switch (l3) {
    case 0x1: *code = mode4 ? 8 : 0; return ZV_OK;
    case 0x2: *code = mode4 ? 8 : 1; return ZV_OK;
    case 0x4: *code = mode4 ? 10 : 2; return ZV_OK;
    case 0x8: *code = mode4 ? 10 : 3; return ZV_OK;
    case 0x10: *code = 4; return ZV_OK;
    case 0x20: *code = 5; return ZV_OK;
    default: return ZVI_ERROR(ZV_ERR_BAD_L3_PROTOCOL);
    }
}

ZV_status gap_limits(ZV_U32 chip, ZV_U8 gap)
{
    // The limits belong to the chip, so no gap can be accepted before the chip's gap sizes exist.
    // Both bounds are inclusive: a gap equal to either one passes.
    const ZVI_iw_gap_size *g = zvi::find<zvi::slot::IwGapSize>(chip);
    if (!g)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    if (gap < g->second)
        return ZVI_ERROR(ZV_ERR_IW_BUFFER_INSUFFICIENT_GAP_SIZE);
    if (gap > g->max_data_offset)
        return ZVI_ERROR(ZV_ERR_IW_BUFFER_GAP_SIZE_EXCEEDED);
    return ZV_OK;
}

} // namespace

extern "C" {

// Both outputs are written only on success; after an error the caller's table and flag are
// unchanged and must not be used.
ZV_status ZVI_IwRoutingPortTable(ZV_handle system, ZVI_iw_port_table **table, ZV_U8 *flag)
{
    if (zvi::handle_subtype(system) == ZVI_IW_SYSTEM_NAT) {
        ZVI_iw_nat_system *n = ZVI_IwNatEntry(system);
        if (!n)
            return ZVI_ERROR(ZV_ERR_HANDLE);
        *table = &n->ports;
        *flag = 0; /* a NAT port's record copies no LPM flag */
        return ZV_OK;
    }
    // Every subtype other than NAT is looked up as a routing system, so a foreign handle is
    // refused only if this lookup finds nothing.
    ZVI_iw_routing_system *e = ZVI_IwRoutingEntry(system);
    if (!e)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *table = &e->ports;
    *flag = e->lpm_present;
    return ZV_OK;
}

// Serves create and modify alike. The steps run in a fixed order, and an error ends the call with
// the earlier steps in effect, so a caller must not take a failure as meaning nothing changed.
ZV_status ZVI_IwRoutingPortModify(ZV_handle system, ZV_U32 mask, ZVI_iw_port_entry *port, const void *config,
                                  ZV_U32 create_call)
{
    if (zvi::handle_subtype(system) != ZVI_IW_SYSTEM_ROUTING && zvi::handle_subtype(system) != ZVI_IW_SYSTEM_NAT)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 chip = zvi::handle_chip(system);
    const auto &c = *static_cast<const ZV_iw_route_port *>(config);
    /* The create says so itself: a modify naming every field moves the tag and
       keeps the create-only options and the mirror state it does not name. */
    const bool create = create_call != 0;

    /* 1. */
    if (mask & ZV_ROUTE_PORT_CMD_TAG) {
        // On a modify the tag has to be moved first; the entry takes the new tag only once the
        // move has succeeded. A create just records it.
        if (!create)
            if (ZV_status s = ZVI_IwPortTagMove(chip, zvi::handle_index(port->handle), c.tag); ZV_ERROR_P(s))
                return s;
        port->tag = c.tag;
    }
    // For a port without this entry, filter masks named in the mask are passed over without an
    // error.
    if (ZVI_IwPortPfmtEntry(port, chip)) {
        if (mask & ZV_ROUTE_PORT_CMD_FILTER_MASK_1)
            if (ZV_status s = ZVI_IwPortSetFilterMask(port, chip, c.filter_mask_1, 1); ZV_ERROR_P(s))
                return s;
        if (mask & ZV_ROUTE_PORT_CMD_FILTER_MASK_2)
            if (ZV_status s = ZVI_IwPortSetFilterMask(port, chip, c.filter_mask_2, 2); ZV_ERROR_P(s))
                return s;
    }
    /* 2. */
    const zvi::names::Object me = zvi::names::of_handle(port->handle);
    // The owning system is stored on every call, with no mask bit to ask for it.
    if (ZV_status s = in::store(ZVI_SITE, chip, me, port->system, system, ZVI_HANDLE_IW_SYSTEM, ZV_ERR_HANDLE);
        ZV_ERROR_P(s))
        return s;
    if (mask & ZV_ROUTE_PORT_CMD_INPUT_FLAG)
        port->port_word = c.input_flag;
    // The mode is written before the aggregation step because that step reads port->mode: a call
    // that changes both is judged by the new mode.
    if (mask & ZV_ROUTE_PORT_CMD_FORWARDING_MODE)
        port->mode = c.forwarding_mode;
    /* 3. */
    if (mask & ZV_ROUTE_PORT_CMD_FLOW_AGG) {
        // The modules are asked last, only for an aggregation whose class and subtype already
        // match.
        if (zvi::handle_class(c.flow_agg) == kAggClass && zvi::handle_subtype(c.flow_agg) == kProtectionType &&
            one_plus_one(c.flow_agg))
            return ZVI_ERROR(ZV_ERR_IW_PROTECTION_SWITCH_1_PLUS_1_CANT_BE_POINTED_DIRECTLY);
        /* The fixed aggregation is kept whatever its table: a later mode
           change makes the receive bindings forward to it, so one of the
           second table (class 14) is named as well as one of the first. */
        if (ZV_status s = in::store(ZVI_SITE, chip, me, port->input_port, c.flow_agg, in::kAnyAggregation,
                                    ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE);
            ZV_ERROR_P(s))
            return s;
        if ((port->mode == 2 || (port->mode & 0x4)) && zvi::handle_class(c.flow_agg) != kAggClass)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE);
    }
    /* 4. */
    if (create) {
        // A port without a shadow keeps no options, and its later bindings then set no option
        // bits. Only the low byte of the option flags is kept; receive bindings read bits 0 and 1
        // of it.
        if (auto *shadow = static_cast<ZVI_iw_route_port_shadow *>(port->shadow)) {
            shadow->options[0] = c.port_option;
            shadow->options[1] = static_cast<ZV_U8>(c.port_option_flags);
        }
    }
    /* 5-9. */
    ZV_U32 mirror = 0;
    // A failed capability read counts the same as a missing capability: the call succeeds and the
    // mirror settings are ignored.
    if (ZV_ERROR_P(ZVI_CapabilityRead(chip, kCapabilityMirror, &mirror)) || mirror == 0)
        return ZV_OK;
    return mirroring(system, mask, create, *port, c);
}

// Builds the eight half-words for one receive endpoint. The System half-word, and the option bits,
// are ORed into what the caller passes, so the image must come in zeroed or hold values that are
// meant to stay.
ZV_status ZVI_IwRouteRxBindingCreate(ZV_U32 dfc_indicator, ZV_handle rx, ZV_U32 queue_value, ZV_handle system,
                                     ZV_U32 value_4_7, ZV_U32 value_0_1, ZV_U8 gap, ZV_U16 image[8], ZV_U32 mask,
                                     bool create, const ZV_rx_binding_routing *config)
{
    const ZV_U32 chip = zvi::handle_chip(system);
    const ZV_U32 cls = zvi::handle_class(rx), subtype = zvi::handle_subtype(rx);
    const bool channel = cls == ZVI_HANDLE_RX_CHANNEL;
    /* 1. */
    if (!channel && cls != ZVI_HANDLE_DEVICE)
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
    // Exactly one of the two pointers is set once the check below has passed. Later code relies on
    // this when it uses the device without a null test in the non-channel case.
    ZVI_channel_record *record = channel ? zvi::find<zvi::slot::RxChannel>(chip, zvi::handle_index(rx)) : nullptr;
    ZVI_device_record *device =
        channel ? nullptr : zvi::find<zvi::slot::Device>(zvi::handle_chip(rx), zvi::handle_index(rx));
    if (channel ? !record : !device)
        return ZVI_ERROR(channel ? ZV_ERR_CHANNEL : ZV_ERR_DEVICE);
    const ZV_rx_binding_routing &c = *config;
    /* 2. */
    image[Decomp] = 0;
    /* 3. */
    const bool native = (c.l3_protocol & ZV_IW_ROUTING_NATIVE) != 0;
    // A native binding may name no protocol or exactly one of 0x1, 0x2, 0x4 and 0x8 in the low six
    // bits; 0x10, 0x20 and combinations are refused.
    if (native) {
        const ZV_U32 protocol = c.l3_protocol & 0x3Fu;
        if (protocol != 0 && protocol != 1 && protocol != 2 && protocol != 4 && protocol != 8)
            return ZVI_ERROR(ZV_ERR_NOT_SUPPORTED_NATIVE_PROTOCOL);
        // Native frames are accepted only on channel subtypes 21 and 28, or on a device of the
        // native type.
        if (channel ? (subtype != 21 && subtype != 28) : device->type != kNativeDeviceType)
            return ZVI_ERROR(ZV_ERR_NOT_SUPPORTED_NATIVE_ENCAPSULATION);
    }
    /* 4. */
    ZV_U16 code = low16(c.l3_protocol);
    ZV_U16 encap = 0;
    ZV_U16 decomp = 0;
    if (mask & ZV_IW_RX_BIND_MOD_ENCAP) {
        // Only channel subtypes below 21 use encap_mode. For other channels and for devices it is
        // not looked at, and the protocol word goes into the flags unchanged.
        if (channel && subtype < 21) {
            if (c.encap_mode > 5)
                return ZVI_ERROR(ZV_ERR_BAD_ENCAP_MODE);
            // Odd modes keep the protocol word and add the encapsulation flag; even modes replace
            // the word with its code. With protocol 0x4, mode 1 gives a flags half-word of 0x1104,
            // mode 0 gives 0x0102 and mode 4 gives 0x010A, before any input or fixed flag.
            if (c.encap_mode % 2 == 1) {
                encap = kFlagEncap;
            } else if (ZV_status s = translated(c.l3_protocol, c.encap_mode, &code); ZV_ERROR_P(s)) {
                return s;
            }
        } else {
            // The group handle is checked only if the protocol word asks for decompression;
            // otherwise it is ignored and the half-word stays 0.
            if (channel && (c.l3_protocol & ZV_IW_ROUTING_DECOMP)) {
                if (zvi::handle_class(c.decomp_group) != ZVI_HANDLE_IW_OBJECT ||
                    zvi::handle_subtype(c.decomp_group) != kDecompSubtype)
                    return ZVI_ERROR(ZV_ERR_IW_INVALID_DECOMP_HANDLE);
                decomp = low16(c.decomp_group);
            }
            encap = native ? kFlagEncap : 0;
        }
    }
    /* 5. */
    if (ZV_status s = gap_limits(chip, gap); ZV_ERROR_P(s))
        return s;
    /* 9-10 checks, before anything is written. */
    const ZVI_iw_routing_system *e = ZVI_IwRoutingEntry(system);
    const bool routing = zvi::handle_subtype(system) == ZVI_IW_SYSTEM_ROUTING;
    // Stays null unless the mask names an input port; the early return in step 8 keeps the later
    // steps from using it in that case.
    const ZVI_iw_port_entry *port = nullptr;
    if (mask & ZV_IW_RX_BIND_MOD_INPUT_PORT) {
        /* The system's own port count, a NAT system's as well as a routing
           system's: a system of no ports takes no input port. */
        const ZVI_iw_nat_system *nat = routing ? nullptr : ZVI_IwNatSystemCreated(system);
        // A system whose entry is not found counts as having no ports, so it gives the same error
        // as one with a capacity of 0.
        const ZV_U32 ports = routing ? (e ? ZV_U32{e->ports.capacity} : 0u) : (nat ? ZV_U32{nat->ports.capacity} : 0u);
        if (ports == 0)
            return ZVI_ERROR(ZV_ERR_NO_FREE_IW_PORT);
        if (zvi::handle_class(c.input_port) != ZVI_HANDLE_IW_PORT)
            return ZVI_ERROR(ZV_ERR_INPUT_IWPORT_HANDLE);
        // The port is found by the chip and index in its own handle, and a slot that exists but is
        // not in use is refused like an unknown one.
        port = ZVI_RegistryIwPort(zvi::handle_chip(c.input_port), zvi::handle_index(c.input_port));
        if (!port || !(port->state & ZVI_IW_PORT_STATE_IN_USE))
            return ZVI_ERROR(ZV_ERR_INPUT_IWPORT_HANDLE);
        const ZV_U32 mode = port->mode;
        if (routing && e) {
            // LPM or DFC counts only for a protocol the system has enabled. Mode 3 needs both, but
            // they may come from different protocols, for example LPM from IPv4 and DFC from IPv6.
            const bool ipv4 = e->routing_modes & ZV_IW_ROUTING_IPV4, ipv6 = e->routing_modes & ZV_IW_ROUTING_IPV6;
            const bool lpm = (ipv4 && (e->ipv4.lpm_flags & ZV_IW_ROUTING_LPM)) ||
                             (ipv6 && (e->ipv6.lpm_flags & ZV_IW_ROUTING_LPM));
            const bool dfc = (ipv4 && (e->ipv4.lpm_flags & ZV_IW_ROUTING_DFC)) ||
                             (ipv6 && (e->ipv6.lpm_flags & ZV_IW_ROUTING_DFC));
            if (((mode & 0x1) && !lpm) || ((mode & 0x2) && !dfc))
                return ZVI_ERROR(ZV_ERR_IW_INVALID_FORWARDING_MODE);
        } else if ((mode & 0x2) && dfc_indicator != kDfcIndicator) {
            // A NAT system has no per-protocol flags to consult here, so the caller's indicator
            // decides on modes with bit 0x2.
            return ZVI_ERROR(ZV_ERR_IW_INVALID_FORWARDING_MODE);
        }
        // Below 16 this refuses 0, 5, 7, 13 and 15. Mode 8 on its own is accepted only for a
        // routing system with MPLS enabled.
        switch (mode) {
        case 1: case 9: case 2: case 6: case 10: case 14: case 3: case 11: case 4: case 12:
            break;
        case 8:
            if (!routing || !e || !(e->routing_modes & ZV_IW_ROUTING_MPLS))
                return ZVI_ERROR(ZV_ERR_IW_INVALID_FORWARDING_MODE);
            break;
        default:
            return ZVI_ERROR(ZV_ERR_IW_INVALID_FORWARDING_MODE);
        }
    }

    /* 6. */
    image[Flags] = static_cast<ZV_U16>(code | kFlagRouted | encap);
    // No error is returned from here on, so the channel or device record is changed only for a
    // binding that has been accepted.
    image[Decomp] = decomp;
    // Layout: value_0_1 in bits 0-1, queue value in bits 2-3, value_4_7 in bits 4-7, gap in the
    // high byte; excess bits are cut off. With 3, 1, 2 and a gap of 0x40 the result is 0x4027, or
    // 0x4007 when the mask does not name the buffer.
    image[Buffer] = static_cast<ZV_U16>((value_0_1 & 0x3u) | (queue_value & 0x3u) << 2 | ZV_U32{gap} << 8 |
                                        ((mask & ZV_IW_RX_BIND_MOD_BUFFER) ? (value_4_7 & 0xFu) << 4 : 0u));
    /* 7. The value is kept where a leave and a join find it: the channel
       record (not for channel subtype 5) or the device record. */
    ZVI_iw_rx_bridging *kept = channel ? (subtype != kChannelNoValue ? &record->iw_bridging : nullptr)
                                       : &device->iw_bridging;
    // This step assigns the input port and options half-words, so it has to run before steps 9 and
    // 10, which fill them in; run later, it would erase their result.
    if (mask & ZV_IW_RX_BIND_MOD_MRU) {
        image[Value] = c.binding_value;
        if (kept)
            kept->value = c.binding_value;
        image[InPort] = 0;
        // The priority code starts at bit 11, so a code of 3 gives 0x1800.
        image[Options] = static_cast<ZV_U16>(ZV_U32{c.priority_code} << 11);
    }
    // Leave and join act only on a modify and only when exactly one of them is named. A leave
    // zeroes the value in the image but not the kept one, which is what a later join puts back.
    const ZV_U32 list = mask & (ZV_IW_RX_BIND_MOD_LEAVE | ZV_IW_RX_BIND_MOD_JOIN);
    if (!create && list == ZV_IW_RX_BIND_MOD_LEAVE && kept)
        image[Value] = 0;
    if (!create && list == ZV_IW_RX_BIND_MOD_JOIN && kept)
        image[Value] = kept->value;
    /* 8. */
    const ZV_U16 index = low16(zvi::handle_index(system));
    if (!(mask & ZV_IW_RX_BIND_MOD_INPUT_PORT)) {
        image[System] = static_cast<ZV_U16>(image[System] | index);
        return ZV_OK;
    }
    /* 9. */
    if (record)
        record->iw_bridging.bport = c.input_port;
    // The port cannot be null here: this point is reached only with the input port bit set, and
    // the checks above returned on a missing port.
    if (port->port_word == 1)
        image[Flags] = static_cast<ZV_U16>(image[Flags] | kFlagInput);
    image[InPort] = low16(c.input_port);
    /* 10. */
    if (routing) {
        // The options were fixed when the port was created. Option 1 together with option flags
        // 0x3 adds 0xE000 to the half-word; a NAT system's binding takes none of these bits.
        if (const auto *shadow = static_cast<const ZVI_iw_route_port_shadow *>(port->shadow)) {
            if (shadow->options[1] & 0x1)
                image[Options] = static_cast<ZV_U16>(image[Options] | 0x4000);
            if (shadow->options[1] & 0x2)
                image[Options] = static_cast<ZV_U16>(image[Options] | 0x2000);
            if (shadow->options[0] == 1)
                image[Options] = static_cast<ZV_U16>(image[Options] | 0x8000);
        }
    }
    /* 11. */
    switch (port->mode) {
    // These modes combine the DFC mark with the port's fixed aggregation. For system index 5 the
    // System half-word ends as 0x8005 if it came in as 0.
    case 2: case 6: case 10: case 14:
        image[System] = static_cast<ZV_U16>(image[System] | kSystemDfc);
        image[Flags] = static_cast<ZV_U16>(image[Flags] | kFlagFixed);
        image[Agg] = low16(port->input_port);
        break;
    // DFC without a fixed aggregation: the aggregation half-word is left as the caller passed it.
    case 3: case 11:
        image[System] = static_cast<ZV_U16>(image[System] | kSystemDfc);
        break;
    // Fixed forwarding without DFC: clearing the half-word drops whatever the caller's image held
    // there, so it ends up with the index alone.
    case 4: case 12:
        image[Flags] = static_cast<ZV_U16>(image[Flags] | kFlagFixed);
        image[Agg] = low16(port->input_port);
        image[System] = 0;
        break;
    default:
        break;
    }
    // The index goes in after the switch because modes 4 and 12 clear the half-word; set any
    // earlier, it would be lost for them.
    image[System] = static_cast<ZV_U16>(image[System] | index);
    return ZV_OK;
}

// Works out the gap and DFC indicator by kind of system, builds the image locally and hands it on
// only after success, so a refused binding never reaches the shared bind structure.
ZV_status ZVI_IwRoutingRxBind(ZVI_iw_rx_bind *b)
{
    ZV_U32 dfc = 0;
    ZV_U8 gap = 0;
    if (zvi::handle_subtype(b->system) == ZVI_IW_SYSTEM_NAT) {
        /* A NAT system classifies by DFC; its configuration names no buffer
           gap, so its bindings take the chip's smallest interworking gap
           until a system modify gives one. */
        const ZVI_iw_nat_system *n = ZVI_IwNatSystemCreated(b->system);
        const ZVI_iw_gap_size *g = zvi::find<zvi::slot::IwGapSize>(zvi::handle_chip(b->system));
        if (!n)
            return ZVI_ERROR(ZV_ERR_HANDLE);
        if (!g)
            return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
        // A gap of 0 means none has been set. The substitute is the same value gap_limits uses as
        // its lower bound, whereas a configured gap still has to pass both bounds.
        gap = n->buffer_gap != 0 ? n->buffer_gap : static_cast<ZV_U8>(g->second);
        dfc = n->classification_mode == ZV_IW_NAT_CLASSIFICATION_DFC ? kDfcIndicator : 0;
    } else {
        const ZVI_iw_routing_system *e = ZVI_IwRoutingEntry(b->system);
        // An entry that exists but is not marked created is refused like an unknown handle.
        if (!e || !(e->head.state & ZVI_IW_SYSTEM_CREATED))
            return ZVI_ERROR(ZV_ERR_HANDLE);
        gap = e->buffer_gap;
        dfc = ((e->routing_modes & ZV_IW_ROUTING_IPV4) && (e->ipv4.lpm_flags & ZV_IW_ROUTING_DFC)) ||
                      ((e->routing_modes & ZV_IW_ROUTING_IPV6) && (e->ipv6.lpm_flags & ZV_IW_ROUTING_DFC))
                  ? kDfcIndicator
                  : 0;
    }
    // Must start zeroed, because the builder ORs into some half-words and leaves others unwritten
    // depending on the mask.
    ZV_U16 image[8] = {};
    // In the buffer half-word, bd_mode becomes bits 0-1, bank bits 2-3 and fifo bits 4-7; the
    // argument order differs from that bit order.
    if (ZV_status s = ZVI_IwRouteRxBindingCreate(dfc, b->channel, b->bank, b->system, b->fifo, b->bd_mode, gap, image,
                                                 b->mask, b->create != 0,
                                                 static_cast<const ZV_rx_binding_routing *>(b->config));
        ZV_ERROR_P(s))
        return s;
    ZVI_IwRxBindTakeImage(b, image, gap);
    return ZV_OK;
}

// Copies a single half-word of the policer's entry into bytes 12 and 13 of the record and leaves
// the rest alone, so the record must be at least 14 bytes long. Without a table or a record it
// returns silently.
void ZVI_GetPolicerConfig(ZV_handle policer, void *record)
{
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(zvi::handle_chip(policer));
    if (!bases || !bases[ZVI_IW_BASE_POLICER_ENTRIES + 1] || !record)
        return;
    // Entries are 64 bytes apart: policer index 3 starts 192 bytes into the table, and its
    // half-word is read at byte 204.
    const uintptr_t entry = bases[ZVI_IW_BASE_POLICER_ENTRIES + 1] + uintptr_t{zvi::handle_index(policer)} * 64u;
    const ZV_U16 value = zvl_be_load16(entry + 12);
    // The record is untyped, so the value is copied bytewise, which asks no alignment of the
    // caller's buffer.
    std::memcpy(static_cast<ZV_U8 *>(record) + 12, &value, sizeof value);
}

} // extern "C"
