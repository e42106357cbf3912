/*
 * Interworking host channels: create, delete and modify (see
 * zvi_iw_channel.h for the life cycle and invariants).
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_channel"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_channel.h"

#include <string.h>

#include <array>

#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/bridging/zvi_iw_bridging_rx.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_names.h"
#include "iw/core/zvi_iw_port.h"
#include "iw/core/zvi_iw_pq.h"
#include "iw/core/zvi_iw_system.h"
#include "iw/core/zvi_iw_tx_binding.h"
#include "iw/core/zvi_registry_iw.h"
#include "zvl_access.h"

namespace {

constexpr ZV_U32 kChannelHostGroup = 17;       /* the host device's channel group, both directions */
constexpr ZV_U32 kLagSubtype = 17;      /* class 24: a link-aggregation device */
constexpr ZV_U32 kIwDeviceSubtype = 26; /* class 4: an interworking device */
constexpr ZV_U32 kSystemTypeLimit = 13; /* types from 13 on have no host channel */
constexpr ZV_U32 kCmdPce = 0x01;        /* the one modify command */
constexpr ZV_U8 kNoFifo = ZVI_QNODE_FIFO_NONE;

/* HIIT entry flags (u16 0) the create sets itself. */
constexpr ZV_U16 kFlagPortWord = 0x8000;  /* the input port's flag word is 1 */
constexpr ZV_U16 kFlagRouting = 0x0100;
constexpr ZV_U16 kFlagRoutingOption = 0x0001;
constexpr ZV_U16 kFlagMpls = 0x0102;
constexpr ZV_U16 kFlagSwitching = 0x0400;

/* The 16-byte HIIT entry as eight 16-bit words, word k at bytes 2k, 2k + 1:
   the L2IWT layout with the channel number in u16 3. */
enum Word : ZV_U32 { Flags = 0, System = 1, InputPort = 2, Number = 3, Mru = 4, Priority = 5, PortIndex = 6, Flags2 = 7 };
using Image = std::array<ZV_U16, ZVI_L2IWT_WORDS>;

ZV_U16 low16(ZV_U32 v) { return static_cast<ZV_U16>(v & 0xFFFFu); }

/* The routing flag pattern of a port mode: {system-word bit, flag bits};
   mode 8 needs the system's third forwarding option. */
struct Pattern {
    bool known;
    ZV_U16 system, flags;
};
constexpr Pattern pattern_of(ZV_U32 mode)
{
    switch (mode) {
    case 1: case 9: case 8: return {true, 0, 0};
    case 2: case 6: case 10: case 14: return {true, 0x4000, 0x2000};
    case 3: case 11: return {true, 0x4000, 0};
    case 4: case 12: return {true, 0, 0x2000};
    default: return {false, 0, 0};
    }
}
static_assert(!pattern_of(5).known && pattern_of(6).flags == 0x2000);

/* Options of a routing system: [0] part-enable bits (bit 0 first part, bit 1
   second part, bit 2 the third forwarding option), [1] and [2] the option
   bytes of the two parts. A port mode's bit 0 and bit 1 each need a part
   that carries them. */
bool carries(const ZV_U8 o[3], ZV_U32 bit)
{
    return ((o[0] & 0x1) && (o[1] & bit)) || ((o[0] & 0x2) && (o[2] & bit));
}

ZV_status routing_image(ZV_U32 chip, ZV_handle system, const ZVI_iw_port_entry &port, Image &img)
{
    ZV_U8 o[3] = {};
    if (ZV_status s = zvi::module_call<&ZVI_service_ops::iw_routing_options>(
            zvi::raising(ZVI_SITE, ZV_ERR_HANDLE), chip, system, o);
        ZV_ERROR_P(s))
        return s;
    const Pattern p = pattern_of(port.mode);
    if (!p.known || (port.mode == 8 && !(o[0] & 0x4)))
        return ZVI_ERROR(ZV_ERR_IW_INVALID_FORWARDING_MODE);
    if (((port.mode & 0x1) && !carries(o, 0x1)) || ((port.mode & 0x2) && !carries(o, 0x2)))
        return ZVI_ERROR(ZV_ERR_IW_INVALID_FORWARDING_MODE);
    img[Flags] = static_cast<ZV_U16>(p.flags | kFlagRouting | (port.port_word == 1 ? kFlagPortWord : 0) |
                                     ((o[0] & 0x2) ? kFlagRoutingOption : 0));
    img[System] = static_cast<ZV_U16>(zvi::handle_index(system) | p.system);
    img[InputPort] = low16(port.input_port);
    return ZV_OK;
}

ZV_status bridging_image(ZV_U32 chip, ZV_U32 type, ZV_handle system, const ZVI_iw_port_entry &port, Image &img)
{
    const ZVI_iw_bridging *b = ZVI_RegistryIwBridging(chip, zvi::handle_index(system));
    if (!b || !(b->head.state & ZVI_IW_SYSTEM_CREATED))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const auto *bport = static_cast<const ZVI_iw_bport_entry *>(port.shadow);
    if (!bport)
        return ZVI_ERROR(ZV_ERR_IW_PORT);
    if (ZV_status s = ZVI_IwBridgingL2iwtCommonModify(chip, type, zvi::handle_index(system), b,
                                                      zvi::handle_index(port.handle), &port, img.data(), 0xFFFFFFFFu);
        ZV_ERROR_P(s))
        return s;
    img[Priority] = bport->default_vlan;
    return ZV_OK;
}

/* The system words of a transmit channel's entry, by system type; nothing
   kept. */
ZV_status entry_image(ZV_U32 chip, ZV_handle system, const ZVI_iw_port_entry *port, Image &img)
{
    const ZV_U32 type = zvi::handle_subtype(system);
    const ZV_U16 port_flag = port && port->port_word == 1 ? kFlagPortWord : 0;
    switch (type) {
    case ZVI_IW_SYSTEM_ROUTING:
        return routing_image(chip, system, *port, img);
    case ZVI_IW_SYSTEM_BRIDGING_1:
    case ZVI_IW_SYSTEM_BRIDGING_2:
        return bridging_image(chip, type, system, *port, img);
    case ZVI_IW_SYSTEM_MPLS: {
        ZV_U32 index = zvi::handle_index(system);
        /* With MPLS tables for the routing systems too, MPLS systems follow them. */
        const ZVI_iw_max *max = ZVI_RegistryIwGlobalIwMaxGet(chip);
        if (max && ZVI_RegistryIwModesCheck(chip, ZVI_IW_MODE_MPLS_ROUTING))
            index += max->routing_systems;
        img[Flags] = kFlagMpls | port_flag;
        img[System] = low16(index);
        img[InputPort] = 0;
        return ZV_OK;
    }
    case 4:
    case 7:
    case 12:
        img[Flags] = kFlagSwitching | port_flag;
        img[System] = 0;
        img[InputPort] = 0;
        return ZV_OK;
    default:
        return ZVI_ERROR(ZV_ERR_ZDRV);
    }
}

ZVI_channel_slot &slot_of(ZVI_channel_block &block, ZV_handle h) { return block.slots[zvi::handle_index(h)]; }

/* A record just taken: nothing of its previous life stays. */
ZVI_iw_host_channel &fresh(ZVI_channel_record &r, ZV_handle h, ZV_handle device, ZV_handle qnode)
{
    ZVI_iw_host_channel &ctx = *ZVI_IwHostChannelContext(&r);
    memset(&ctx, 0, sizeof ctx);
    r.handle = h;
    r.device = device;
    r.qnode = qnode;
    r.mode_word = ZVI_IW_CH_FLAG;
    r.host_termination = 0;
    r.fmu = nullptr;
    return ctx;
}

/* Invariant 1: what a failed create took goes back, the caller's word too. */
struct Taken {
    ZV_handle *out;
    ZV_handle was;
    ZV_handle channel = 0;
    ZV_status fail(ZV_status s) const
    {
        if (channel)
            (void)ZVI_ChannelHandleFree(channel);
        *out = was;
        return s;
    }
};

ZV_status create_tx(ZV_U32 chip, ZV_handle *out, ZV_U32 tag, ZV_handle device, ZV_handle qnode,
                    const ZV_ch_iw_tx &cfg)
{
    ZVI_iw_tx_channels *t = ZVI_RegistryIwTxChannelsGet(chip);
    if (!t)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    const bool automatic = cfg.number == ZV_IW_CH_NUMBER_AUTO;
    /* An automatic number may not wrap into the explicit ones. */
    if (automatic ? t->next_number == ZV_IW_CH_NUMBER_AUTO : cfg.number >= t->numbers)
        return ZVI_ERROR(ZV_ERR_IW_INVALID_TX_GROUP);
    const ZV_U16 number = automatic ? t->next_number : cfg.number;

    const auto sys = zvi::decode(cfg.iw_system, zvi::class_set(ZVI_HANDLE_IW_SYSTEM));
    if (!sys || sys->chip != chip)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 type = sys->subtype;
    const ZVI_iw_port_entry *port = nullptr;
    if (cfg.input_port != 0) {
        const auto p = zvi::decode(cfg.input_port, zvi::class_set(ZVI_HANDLE_IW_PORT));
        port = p && p->chip == chip ? ZVI_RegistryIwPort(chip, p->index) : nullptr;
        /* a live port of this very system */
        if (!port || !(port->state & ZVI_IW_PORT_STATE_IN_USE) || (port->state & ZVI_IW_PORT_STATE_DELETED) ||
            port->system != cfg.iw_system || port->handle != cfg.input_port)
            return ZVI_ERROR(ZV_ERR_IW_PORT);
    } else if (type < ZVI_IW_SYSTEM_MPLS) {
        return ZVI_ERROR(ZV_ERR_IW_PORT);
    }
    if (type >= kSystemTypeLimit)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    Image img{};
    if (ZV_status s = entry_image(chip, cfg.iw_system, port, img); ZV_ERROR_P(s))
        return s;
    /* The entry names the system: one that exists (the families whose words
       read no record of the system are asked here). */
    if (!zvi::iw::names::live(cfg.iw_system))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    img[Number] = number;
    img[Mru] = 0;
    img[PortIndex] = low16(cfg.input_port);

    Taken taken{out, *out};
    ZVI_channel_block *block = nullptr;
    const ZV_handle h = ZVI_ChannelAllocate(device, ZVI_CH_HIER_NONE, 0, ZVI_CH_IW_HOST, &block);
    if (ZV_ERROR_P(h))
        return h;
    *out = taken.channel = h;
    const ZV_U32 position = zvi::handle_index(h) - block->group[kChannelHostGroup].base;
    if (position > t->count || t->hiit_host == 0)
        return taken.fail(ZVI_ERROR(ZV_ERR_ZDRV)); /* a host-group record the HIIT does not cover */

    ZVI_channel_slot &slot = slot_of(*block, h);
    slot.tag = tag;
    ZVI_channel_record &r = slot.record;
    ZVI_iw_host_channel &ctx = fresh(r, h, device, qnode);
    ctx.head.iw_port = cfg.input_port;
    ctx.head.tag = static_cast<ZV_U16>(position); /* the firmware finds the entry by it */
    ctx.number = number;
    ctx.position = static_cast<ZV_U16>(position);
    ctx.system_type = static_cast<ZV_U8>(type);
    ctx.system = cfg.iw_system;

    /* The entry names the system and the port the frames enter at: neither
       goes while the channel lives (its delete drops both). */
    const zvi::names::Object me = zvi::names::of_handle(h);
    if (ZV_status s = zvi::names::take(ZVI_SITE, chip, zvi::names::of_handle(cfg.iw_system), me); ZV_ERROR_P(s))
        return taken.fail(s);
    if (port)
        if (ZV_status s = zvi::names::take(ZVI_SITE, chip, zvi::names::of_handle(cfg.input_port), me); ZV_ERROR_P(s))
            return taken.fail(s);

    const uintptr_t e = t->hiit_host + uintptr_t{position} * ZVI_IW_HIIT_ENTRY;
    for (ZV_U32 k = 0; k < img.size(); k++)
        zvl_be_store16(e + 2 * k, img[k]);
    if (automatic)
        t->next_number++;
    r.state |= ZVI_CH_STATE_EXISTS;
    /* A classification-engine interface would be connected here; no module
       offers the connection, so the handle is kept by nobody. */
    return ZV_OK;
}

/* Where a receive channel's element comes from: the queue node's pool and
   FIFO on virtual bus 15's bus. */
struct Source {
    ZV_U8 fifo = kNoFifo;
    ZV_U8 bank = 0;
};
zvi::Result<Source> source_of(const ZVI_qnode_record &node)
{
    const ZVI_npool *pool = nullptr;
    switch (node.kind) {
    case ZVI_QNODE_KIND_IW:
        pool = node.pool;
        break;
    case ZVI_QNODE_KIND_IW_WEIGHTED:
        pool = node.pool2 ? node.pool2 : node.body.weighted.slot[1];
        break;
    case ZVI_QNODE_KIND_IW_HIER: {
        /* The FBP groups hand their buffers to the firmware only; the host's
           elements come from the ring of the first pool that has one. A
           node without FIFO-linked descriptors has nothing to give. */
        ZVI_qnode_ring_pool ring{};
        if (!ZVI_QnodeHierRingPool(&node, ZVI_QNODE_FIFO_NONE, &ring))
            return zvi::Failure{ZVI_ERROR(ZV_ERR_QNODE)};
        return Source{ring.fifo, ring.data->bus};
    }
    default:
        return zvi::Failure{ZVI_ERROR(ZV_ERR_QNODE)};
    }
    if (!pool || node.fifo == kNoFifo)
        return zvi::Failure{ZVI_ERROR(ZV_ERR_QNODE)}; /* never given its FIFO at the commit */
    return Source{node.fifo, pool->bus};
}

/* The state word's device-kind bits of a receive channel. */
ZV_U32 channel_device_kind(ZV_handle device)
{
    const ZV_U32 cls = zvi::handle_class(device), sub = zvi::handle_subtype(device);
    if (cls == ZVI_HANDLE_DEVICE_2 && sub == kLagSubtype)
        return ZVI_IW_CH_KIND_LAG;
    if (cls == ZVI_HANDLE_DEVICE && sub == kIwDeviceSubtype)
        return ZVI_IW_CH_KIND_IW_DEVICE;
    return sub << ZVI_CH_STATE_GROUP_SHIFT;
}

struct ElementBus {
    ZV_U32 chip;
    ZV_U8 zmm;
    uintptr_t host; /* host address of bus address 0 */
    ZV_U32 base, end;
    bool holds(ZV_U32 offset) const
    {
        return offset >= base && offset < end && end - offset >= ZVI_IW_HIIT_ENTRY && (offset & 7u) == 0;
    }
};
zvi::Result<ElementBus> element_bus(ZV_U32 chip)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    const ZV_U8 vbank = map ? ZVI_MemoryVbankOfVirtualBus(map, ZVI_VBUS_FBP) : 0;
    const ZVI_vbank *bank = vbank ? ZVI_RegistryVBank(vbank) : nullptr;
    if (!map || !bank || bank->end <= bank->base)
        return zvi::Failure{ZVI_ERROR(ZV_ERR_ZDRV)};
    return ElementBus{chip, ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP),
                      ZVI_MemoryOffsetOfVirtualBus(map, ZVI_VBUS_FBP), bank->base, bank->end};
}

/* Takes one element and lays its words: no successor, buffer low byte
   cleared, its FIFO and bank. */
ZV_status take_element(const ElementBus &bus, Source src, ZVI_iw_host_channel &ctx)
{
    ZV_U32 offset = 0;
    if (ZV_status s = ZVI_ZmmFifoGet(bus.chip, bus.zmm, src.fifo, &offset); ZV_ERROR_P(s))
        return s;
    if (offset == 0)
        return ZVI_ERROR(ZV_ERR_ZMM_FIFO_GET);
    using namespace zvi::fbp;
    const uintptr_t host = bus.host + offset;
    Link::store(host, 0);
    Buffer::low.update(host, 0);
    Info::store(host, Info::pack(Info::fifo(src.fifo), Info::bus(src.bank)));
    ctx.element = offset;
    ctx.element_host = host;
    return ZV_OK;
}

/* Buffers the queue node's FIFOs hold: the bound of an element chain. */
ZV_U32 node_buffers(const ZVI_qnode_record *node)
{
    if (!node)
        return 0;
    switch (node->kind) {
    case ZVI_QNODE_KIND_IW:
        return node->body.iw.num_buffers * (node->body.iw.jumbo ? 4u : 1u);
    case ZVI_QNODE_KIND_IW_WEIGHTED: {
        ZV_U32 n = 0;
        for (ZV_U32 k = 0; k < node->body.weighted.count && k < ZVI_QNODE_POOLS; k++)
            if (const ZVI_npool *p = node->body.weighted.slot[k])
                n += p->count;
        return n;
    }
    case ZVI_QNODE_KIND_IW_HIER: {
        /* every descriptor of every pool, its FBP ones and its ring */
        ZV_U32 n = 0;
        const ZVI_qnode_hier &h = node->body.hier;
        for (ZV_U32 g = 0; g < h.groups && g < ZVI_QNODE_GROUPS; g++)
            for (ZV_U32 k = 0; k < h.group[g].count && k < ZVI_QNODE_POOLS; k++)
                if (const ZVI_npool *bd = h.group[g].bd_slot[k])
                    n += bd->count + bd->reserve;
        return n;
    }
    default:
        return 0;
    }
}

/* With matrix chaining word 0 links the frames' first descriptors only: a
   frame that waits (its first descriptor still marked) goes on at its
   paired descriptor and from there by links to the one marked last. */
bool waits_with_rest(const ElementBus &bus, ZV_U32 at) { return zvi::fbp::Info::matrix_first.load(bus.host + at) != 0; }
ZV_U32 rest_of(const ElementBus &bus, ZV_U32 at)
{
    const ZV_U32 pair = zvi::fbp::Pair::load(bus.host + at);
    const ZV_U32 distance = zvi::fbp::Pair::distance.get(pair) * ZVI_BD_BYTES;
    return zvi::fbp::Pair::below.get(pair) ? at - distance : at + distance;
}
/* The next descriptor of the frame chain, or of a frame's rest (which also
   ends at the descriptor marked last); 0 at the end. */
ZV_U32 next_of(const ElementBus &bus, ZV_U32 at, bool rest)
{
    if (rest && zvi::fbp::Info::last.load(bus.host + at))
        return 0;
    return zvi::fbp::Link::load(bus.host + at);
}

/* Invariant 3: every element of the chain, and of each waiting frame's
   rest, on the bus, at most `budget` of them in all (no loop). */
bool chain_sound(const ElementBus &bus, ZV_U32 first, ZV_U32 &budget, bool rest = false)
{
    for (ZV_U32 at = first; at != 0; at = next_of(bus, at, rest)) {
        if (!bus.holds(at) || budget == 0)
            return false;
        budget--;
        if (!rest && waits_with_rest(bus, at) && !chain_sound(bus, rest_of(bus, at), budget, true))
            return false;
    }
    return true;
}

ZV_status give_back_element(const ElementBus &bus, ZV_U32 at)
{
    using zvi::fbp::Info;
    const uintptr_t host = bus.host + at;
    const ZV_U32 info = Info::put(Info::load(host), Info::busy(0));
    Info::store(host, info);
    return ZVI_ZmmFifoPut(bus.chip, bus.zmm, Info::fifo.get(info), at, host, 1);
}

/* Every element of a sound chain, each waiting frame's rest before its
   first descriptor, handed to `each` until it refuses one. */
template <typename Each> ZV_status each_element(const ElementBus &bus, ZV_U32 first, Each &&each)
{
    for (ZV_U32 at = first; at != 0;) {
        const ZV_U32 next = next_of(bus, at, false);
        if (waits_with_rest(bus, at))
            for (ZV_U32 r = rest_of(bus, at); r != 0;) {
                const ZV_U32 after = next_of(bus, r, true);
                if (ZV_status s = each(r); ZV_ERROR_P(s))
                    return s;
                r = after;
            }
        if (ZV_status s = each(at); ZV_ERROR_P(s))
            return s;
        at = next;
    }
    return ZV_OK;
}

/* Every element of a sound chain back on its FIFO, each waiting frame's
   rest with it. The FIFO numbers are the chip's words too: one no put
   would take refuses the chain (the put's status) before the first
   element goes back. */
ZV_status release_chain(const ElementBus &bus, ZV_U32 first)
{
    const auto put_sound = [&](ZV_U32 at) {
        return ZVI_ZmmFifoPutCheck(bus.chip, bus.zmm, zvi::fbp::Info::fifo.load(bus.host + at), at);
    };
    if (ZV_status s = each_element(bus, first, put_sound); ZV_ERROR_P(s))
        return s;
    return each_element(bus, first, [&](ZV_U32 at) { return give_back_element(bus, at); });
}

ZV_status create_rx(ZV_U32 chip, ZV_handle *out, ZV_U32 tag, ZV_handle device, ZV_handle qnode,
                    const ZVI_qnode_record &node, const ZV_ch_iw_rx &cfg)
{
    if (!cfg.tx_binding)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const auto src = source_of(node);
    if (!src)
        return src.status();
    const auto bus = element_bus(chip);
    if (!bus)
        return bus.status();

    Taken taken{out, *out};
    ZVI_channel_block *block = nullptr;
    const ZV_handle h = cfg.pq_block ? ZVI_IwPQChAllocate(cfg.pq_block, cfg.priority, chip, ZVI_CH_IW_HOST, device,
                                                          &block)
                                     : ZVI_ChannelAllocate(device, ZVI_CH_HIER_NONE, 1, ZVI_CH_IW_HOST, &block);
    if (ZV_ERROR_P(h))
        return h;
    *out = taken.channel = h;
    ZVI_channel_slot &slot = slot_of(*block, h);
    slot.tag = tag;
    ZVI_channel_record &r = slot.record;
    ZVI_iw_host_channel &ctx = fresh(r, h, device, qnode);
    r.state = (r.state & ~(ZVI_HANDLE_SUBTYPE_MASK << ZVI_CH_STATE_GROUP_SHIFT)) | channel_device_kind(device);
    ctx.position = static_cast<ZV_U16>(zvi::handle_index(h) - block->group[kChannelHostGroup].base);

    if (ZV_status s = take_element(bus.value(), src.value(), ctx); ZV_ERROR_P(s))
        return taken.fail(s);
    /* The element is the anchor behind which the chip links the frames for
       the host; host receive moves it on frame by frame. */
    r.host_io.ring = ctx.element_host;
    /* The binding needs a created channel; a refused one takes the mark
       back with the element and the record. */
    r.state |= ZVI_CH_STATE_EXISTS;
    if (cfg.binding <= ZV_IW_TX_BINDING_ECNG)
        if (ZV_status s = ZVI_IwCreateTxBinding(h, cfg.binding, cfg.tx_binding); ZV_ERROR_P(s)) {
            r.state &= ~ZVI_CH_STATE_EXISTS;
            (void)release_chain(bus.value(), ctx.element);
            ctx.element = 0;
            r.host_io.ring = 0;
            return taken.fail(s);
        }
    return ZV_OK;
}

ZV_status iw_host_remove(const ZVI_channel_ref *c) { return ZVI_IwChannelDelete(c->handle, c->record, c->tx); }

ZV_status iw_host_modify(const ZVI_channel_ref *c, ZV_U32 command, void *config)
{
    return ZVI_IwChannelModify(c->handle, c->record, command, config);
}

} // namespace

extern "C" {

/* The interworking host channel family: delete and modify only. The
   firmware serves the channel from its creation on, so it has no enable or
   disable: the generic calls answer ZV_ERR_PROTOCOL for it. The L2IWT
   lookup stays empty: the channel's entry is its HIIT entry, which no
   receive binding rewrites. */
const ZVI_channel_family ZVI_IwHostChannelFamily = {
    .name = "interworking host",
    .types = ZVI_TYPE_BIT(ZVI_CH_IW_HOST),
    .flags = ZVI_CHANNEL_FAMILY_ANY_DEVICE,
    .create = ZVI_IwChannelCreate,
    .enable = nullptr,
    .disable = nullptr,
    .modify = iw_host_modify,
    .remove = iw_host_remove,
    .statistics = nullptr,
    .statistics_reset = nullptr,
    .qdepth = nullptr,
    .move = nullptr,
    .is_disabled = nullptr,
    .l2iwt = nullptr,
    .sw_queue_force = nullptr,
    .host_send = nullptr,
    .host_receive = nullptr,
    .named = nullptr,
};

ZVI_iw_host_channel *ZVI_IwHostChannelContext(ZVI_channel_record *record)
{
    return reinterpret_cast<ZVI_iw_host_channel *>(record->protocol);
}

ZV_status ZVI_IwChannelCreate(ZV_handle *channel, ZV_U32 tag, ZV_handle device, ZV_handle qnode, ZV_U32 direction,
                              ZV_U32 type, void *config)
{
    (void)type;
    if (!channel || !config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const auto d = zvi::decode(device, zvi::class_set(ZVI_HANDLE_DEVICE) | zvi::class_set(ZVI_HANDLE_DEVICE_2));
    if (!d)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    const auto q = zvi::decode(qnode, zvi::class_set(ZVI_HANDLE_QNODE));
    const ZVI_qnode_record *node = q && q->chip == d->chip ? ZVI_RegistryQnodeGet(qnode) : nullptr;
    if (!node || !(node->in_use & ZVI_QNODE_IN_USE) ||
        (node->kind != ZVI_QNODE_KIND_IW && node->kind != ZVI_QNODE_KIND_IW_HIER &&
         node->kind != ZVI_QNODE_KIND_IW_WEIGHTED))
        return ZVI_ERROR(ZV_ERR_QNODE);
    const ZV_status s = direction != 0
                            ? create_tx(d->chip, channel, tag, device, qnode, *static_cast<const ZV_ch_iw_tx *>(config))
                            : create_rx(d->chip, channel, tag, device, qnode, *node,
                                        *static_cast<const ZV_ch_iw_rx *>(config));
    if (ZV_ERROR_P(s))
        return s;
    return ZV_OK;
}

ZV_status ZVI_IwChannelDelete(ZV_handle channel, ZVI_channel_record *record, ZV_U32 tx)
{
    (void)tx;
    if (!record)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_iw_host_channel &ctx = *ZVI_IwHostChannelContext(record);
    if (ctx.element == 0)
        return ZV_OK;
    const ZV_U32 chip = zvi::handle_chip(channel);
    const auto bus = element_bus(chip);
    if (!bus)
        return bus.status();
    /* From the current anchor: host receive has given back every element
       before it already. */
    const uintptr_t anchor = record->host_io.ring;
    const ZV_U32 first = anchor > bus.value().host ? static_cast<ZV_U32>(anchor - bus.value().host) : ctx.element;
    ZV_U32 budget = node_buffers(ZVI_RegistryQnodeGet(record->qnode));
    if (!chain_sound(bus.value(), first, budget))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ZV_status s = release_chain(bus.value(), first); ZV_ERROR_P(s))
        return s;
    ctx.element = 0;
    ctx.element_host = 0;
    record->host_io.ring = 0;
    return ZV_OK;
}

ZV_status ZVI_IwChannelModify(ZV_handle channel, ZVI_channel_record *record, ZV_U32 command, void *config)
{
    (void)record;
    (void)config;
    if (zvi::handle_class(channel) != ZVI_HANDLE_RX_CHANNEL || zvi::handle_subtype(channel) != ZVI_CH_IW_HOST)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!(command & kCmdPce))
        return ZVI_ERROR(ZV_ERR_CH_MOD_INVALID_COMMAND);
    /* The classification-engine interface is the only thing a modify
       changes; no module offers the connection yet. */
    return ZV_OK;
}

} // extern "C"
