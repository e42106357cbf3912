/*
 * Receive bindings and the L2IWT (see zvi_iw_rx_binding.h).
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_rx_binding"
#include "core/zvi_status.h"
#include "core/zvi_family.h"

#include "iw/core/zvi_iw_rx_binding.h"

#include <array>

#include "core/features/zvi_dps.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_capability.h"
#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_pool.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_enet_common.h"
#include "iw/bridging/zvi_iw_bridging_rx.h"
#include "iw/core/zvi_iw_generic_agg.h"
#include "iw/core/zvi_iw_names.h"
#include "iw/core/zvi_iw_port.h"
#include "iw/core/zvi_iw_system.h"

namespace {

namespace lw = zvi::l2iwt;
using OO = ZVI_service_ops;
using CS = ZVI_channel_service_ops;

/* A create names every field of the entry. */
constexpr ZV_U32 kEveryWord = 0xFFFFFFFFu;
constexpr ZV_U32 kRxBound = ZVI_CH_STATE_PQ_COUNT;   /* state bit 4: prepared for a binding */
constexpr ZV_U16 kIwChannel = 0x0800;              /* mode_word bit 11: created for interworking */
constexpr ZV_U32 kCapabilityMirror = 92;
constexpr ZV_U32 kAtmPortGroup = 0;        /* the ATM channels' port group */
constexpr ZV_U32 kChannelSssar = 10;       /* AAL2 SSSAR channels: a maximum SDU as AAL5 ones */
constexpr ZV_U32 kAtmAuxBytes = 32;        /* an AAL5 channel's auxiliary entry: its receive parameters */
constexpr ZV_U32 kAtmAuxMaxSdu = 28;       /* u16: the reassembly limit while bound */
constexpr ZV_U32 kAtmAuxBufferSize = 30;   /* u16: the buffer size, in whole cells */
constexpr ZV_U32 kCellBytes = 48;
constexpr ZV_U32 kFeatureFrMru = 57;
constexpr ZV_U32 kFeatureMru149 = 149;
constexpr ZV_U32 kFeatureMru235 = 235;
constexpr ZV_U32 kEnetBondingGroup = 18;           /* class-24 device subtype: EFM bonding over Ethernet */
constexpr ZV_U32 kEnetBondingGroupPortGroup = 16;
constexpr ZV_U32 kCesop = 12, kItdm = 13;
constexpr ZV_U32 kCidCpsIw = 4;        /* AAL2 CID type 4: interworking CPS */
constexpr ZV_U32 kCidCpsIwSystem = 7;  /* the switching system type that takes it */
constexpr ZV_U32 kCesopModifyBits = ZV_IW_RX_BIND_MOD_BUFFER | ZV_IW_RX_BIND_MOD_INPUT_WORD;
/* The field bits of a modify: 0x1-0x8 and 0x40-0x1000 (0x400-0x1000 name the
   PPP switching flags). */
constexpr ZV_U32 kRxEveryField = 0x1FFFu & ~(ZV_IW_RX_BIND_MOD_LEAVE | ZV_IW_RX_BIND_MOD_JOIN);
constexpr ZV_U32 kListBits = ZV_IW_RX_BIND_MOD_LEAVE | ZV_IW_RX_BIND_MOD_JOIN;

constexpr uint64_t kRxClasses = zvi::class_set(ZVI_HANDLE_RX_CHANNEL) | zvi::class_set(ZVI_HANDLE_CID_GROUP) |
                                zvi::class_set(ZVI_HANDLE_RX_CID);

bool rx_bridging(ZV_U32 type) { return type == ZVI_IW_SYSTEM_BRIDGING_1 || type == ZVI_IW_SYSTEM_BRIDGING_2; }
bool rx_routing(ZV_U32 type) { return type == ZVI_IW_SYSTEM_ROUTING || type == ZVI_IW_SYSTEM_NAT; }
bool switching(ZV_U32 type) { return type == 4 || type == 5 || type == 7 || type == 17; }

/* Receive channel types without an L2IWT entry of their own. */
bool no_entry_type(ZV_U32 type) { return type == 0 || type == 10 || type == 18; }

ZVI_channel_record *rx_record(ZV_handle channel)
{
    return zvi::find<zvi::slot::RxChannel>(zvi::handle_chip(channel), zvi::handle_index(channel));
}

const ZVI_qnode_record *qnode_record(ZV_handle qnode)
{
    const ZVI_qnode_record *n = zvi::find<zvi::slot::QNode>(zvi::handle_chip(qnode), zvi::handle_index(qnode));
    return n && (n->in_use & ZVI_QNODE_IN_USE) ? n : nullptr;
}

/* The queue node's buffer pool: kind 15 its second pool, kind 14 none. */
const ZVI_npool *buffer_pool(const ZVI_qnode_record &n)
{
    switch (n.kind) {
    case ZVI_QNODE_KIND_IW_HIER:
        return nullptr;
    case ZVI_QNODE_KIND_IW_WEIGHTED:
        return n.pool2 ? n.pool2 : n.body.weighted.slot[1];
    default:
        return n.pool;
    }
}

/* Bit 1 of the queue node's flag byte: a dedicated (HSPI) queue. */
bool dedicated_queue(const ZVI_qnode_record &n)
{
    switch (n.kind) {
    case ZVI_QNODE_KIND_IW:
        return (n.body.iw.flag & 0x2u) != 0;
    case ZVI_QNODE_KIND_IW_WEIGHTED:
        return (n.body.weighted.flag & 0x2u) != 0;
    default:
        return false;
    }
}

/* The handle checks of create and modify (modify checks them as create does). */
ZV_status check_handles(const zvi::Site &site, ZV_handle channel, ZV_handle system, ZV_handle qnode)
{
    if (const auto sys = zvi::decode(site, system, zvi::class_set(ZVI_HANDLE_IW_SYSTEM), 0, ZV_ERR_HANDLE); !sys)
        return sys.status();
    const auto ch = zvi::decode(site, channel, kRxClasses, 0, ZV_ERR_HANDLE);
    if (!ch)
        return ch.status();
    const auto q = zvi::decode(site, qnode, zvi::class_set(ZVI_HANDLE_QNODE), 0, ZV_ERR_QNODE);
    if (!q)
        return q.status();
    const ZVI_qnode_record *n = qnode_record(qnode);
    const ZV_U32 kind = n ? n->kind : 0xFFFF;
    const bool l2pi = ZVI_L2piUsed(zvi::handle_chip(system)) != 0;
    if (kind != ZVI_QNODE_KIND_IW && kind != ZVI_QNODE_KIND_IW_WEIGHTED && !(kind == ZVI_QNODE_KIND_IW_HIER && l2pi))
        return zvi::raise(site, ZV_ERR_QNODE);
    return ZV_OK;
}

/* An Ethernet receive channel on a chip without L2PI takes its frames from a
   dedicated queue. */
ZV_status ZVI_CheckDedicatedQueue(ZV_handle channel, ZV_handle qnode)
{
    if (zvi::handle_class(channel) != ZVI_HANDLE_RX_CHANNEL || zvi::handle_subtype(channel) != ZVI_CH_ENET ||
        ZVI_L2piUsed(zvi::handle_chip(channel)))
        return ZV_OK;
    const ZVI_qnode_record *n = qnode_record(qnode);
    if (n && dedicated_queue(*n))
        return ZV_OK;
    return ZVI_DebugCallback(ZVI_SOURCE, "ZVI_CheckDedicatedQueue", __LINE__,
                             ZV_ERR_MISSING_HSPI_QNODE_OPT_MODE);
}

/* The input IW port and PCE interface handles the configuration names (the
   bridging record's third and fourth words; routing and NAT records' fourth
   and sixth). */
struct Named {
    ZV_handle input_port = 0;
    ZV_handle pce = 0;
};
Named named(ZV_U32 type, const void *config)
{
    if (!config)
        return {};
    if (rx_bridging(type)) {
        const auto *c = static_cast<const ZV_rx_binding_bridging *>(config);
        return {c->input_bport, c->pce_interface};
    }
    if (rx_routing(type)) {
        const auto *w = static_cast<const ZV_U32 *>(config); /* the routing record's fourth and sixth words */
        return {w[3], w[5]};
    }
    return {};
}

/* The Ethernet channel is held by a classification-engine interface. */
bool pce_connected(ZV_handle channel, ZVI_channel_record *r)
{
    return r && zvi::handle_class(channel) == ZVI_HANDLE_RX_CHANNEL && zvi::handle_subtype(channel) == ZVI_CH_ENET &&
           zvi::module_value<&ZVI_service_ops::enet_channel_pce>(0, r) != 0;
}

ZV_U32 rx_feature(ZV_U32 chip, ZV_U32 f) { return ZVI_DpsFeatureCheckStatus(chip, 0, 0, f); }

/* The firmware keeps frames longer than the buffer (chained buffers). */
bool long_frames(ZV_U32 chip, ZV_U32 channel_type)
{
    return (rx_feature(chip, kFeatureFrMru) && channel_type == ZVI_CH_FR) || rx_feature(chip, kFeatureMru149) ||
           rx_feature(chip, kFeatureMru235);
}

/* The bridging family's words, in its 16-bit form, into the entry's image. */
void from_halves(ZVI_iw_rx_bind &b, const ZV_U16 (&w)[ZVI_L2IWT_WORDS])
{
    for (ZV_U32 k = 0; k < ZVI_L2IWT_IMAGE_WORDS; k++)
        b.entry[k] = ZV_U32{w[2 * k]} << 16 | w[2 * k + 1];
}

/* The bridging family's create of the new entry. */
ZV_status bridging_create(ZVI_iw_rx_bind &b)
{
    ZV_U16 w[ZVI_L2IWT_WORDS] = {};
    if (ZV_status s = ZVI_IwBridgeRxBindingCreate(b.channel, b.bank, zvi::handle_subtype(b.system),
                                                  zvi::handle_index(b.system), b.chip, b.fifo, b.bd_mode, &b.gap, w,
                                                  b.mask, b.create != 0,
                                                  static_cast<const ZV_rx_binding_bridging *>(b.config));
        ZV_ERROR_P(s))
        return s;
    from_halves(b, w);
    return ZV_OK;
}

ZV_status bridging_priority(ZV_handle channel, ZV_U32 chip, ZV_U32 *entry, ZV_U32 priority)
{
    ZV_U16 w[ZVI_L2IWT_WORDS] = {};
    if (ZV_status s = ZVI_IwBridgeRxBindingPriorityModify(channel, chip, w, priority); ZV_ERROR_P(s))
        return s;
    for (ZV_U32 k = 0; k < ZVI_L2IWT_IMAGE_WORDS; k++)
        entry[k] = ZV_U32{w[2 * k]} << 16 | w[2 * k + 1];
    return ZV_OK;
}

/* The family's create fills the new entry and the gap. `finished` is set
   when the channel type has no entry to merge. */
ZV_status family_create(const zvi::Site &site, ZVI_iw_rx_bind &b, ZV_U32 type, bool *finished)
{
    const bool rx = zvi::handle_class(b.channel) == ZVI_HANDLE_RX_CHANNEL;
    ZV_status s;
    if (rx_routing(type))
        s = zvi::module_call<&OO::iw_routing_rx_bind>(
            zvi::unconfigured(site, "ZVI_IwRoutingRxBindingCreate", ZV_ERR_UNIMPLEMENTED), &b);
    else if (rx_bridging(type))
        s = bridging_create(b);
    else if (type == ZVI_IW_SYSTEM_MPLS)
        s = zvi::module_call<&OO::iw_mpls_rx_bind>(
            zvi::unconfigured(site, "ZVI_IwMplsRxBindingCreate", ZV_ERR_UNIMPLEMENTED), &b);
    else if (switching(type))
        s = zvi::module_call<&OO::iw_switching_rx_bind>(
            zvi::unconfigured(site, "ZVI_IwSwitchingRxBindingCreate", ZV_ERR_UNIMPLEMENTED), &b);
    else
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (ZV_ERROR_P(s))
        return s;
    if ((rx_bridging(type) || switching(type)) && rx && no_entry_type(b.channel_type)) {
        if (switching(type) && b.channel_type == 10 && b.buffer_size < ZV_U32{b.gap} + b.max_sdu)
            return zvi::raise(site, ZV_ERR_MAXSDU_PLUS_GAP_MORE_THAN_BUFFER_SIZE);
        *finished = true;
        return ZV_OK;
    }
    /* Every other family writes through the entry: a channel without one is
       refused rather than written through a null address. An interworking
       CPS CID keeps its words in its queue descriptor instead. */
    if (!rx && zvi::handle_subtype(b.channel) == kCidCpsIw)
        return ZV_OK;
    if (b.chip_entry == 0)
        return zvi::raise(site, ZV_ERR_PROTOCOL);
    return ZV_OK;
}

/* The mirror queue of the input port takes the whole frame. */
ZV_status mirror_check(const zvi::Site &site, const ZVI_iw_rx_bind &b, ZV_handle input_port)
{
    ZV_U32 mirror = 0;
    if (ZV_ERROR_P(ZVI_CapabilityRead(b.chip, kCapabilityMirror, &mirror)) || mirror == 0 || input_port == 0)
        return ZV_OK;
    const ZVI_iw_port_list *ports = zvi::find<zvi::slot::IwPorts>(b.chip);
    const ZV_U32 index = zvi::handle_index(input_port);
    if (!ports || !ports->entries || index >= ports->count)
        return ZV_OK;
    const ZV_handle q = ports->entries[index].mirror_qnode;
    if (zvi::handle_class(q) != ZVI_HANDLE_QNODE)
        return ZV_OK;
    const ZVI_qnode_record *n = qnode_record(q);
    const ZVI_npool *p = n ? buffer_pool(*n) : nullptr;
    if (p && p->entry_size < lw::Word2::mru.get(b.entry))
        return zvi::raise(site, ZV_ERR_IW_MIRROR_QNODE_BUFFER_SIZE_IS_TOO_SMALL);
    return ZV_OK;
}

/* The buffer holds the gap and a frame of the MRU (a hierarchical queue
   node is not checked). */
ZV_status mru_check(const zvi::Site &site, const ZVI_iw_rx_bind &b, const ZVI_qnode_record &n)
{
    if (zvi::handle_class(b.channel) != ZVI_HANDLE_RX_CHANNEL || n.kind == ZVI_QNODE_KIND_IW_HIER)
        return ZV_OK;
    const ZV_U32 mru = lw::Word2::mru.get(b.entry);
    if (b.buffer_size < ZV_U32{b.gap} + mru && !long_frames(b.chip, b.channel_type))
        return zvi::raise(site, ZV_ERR_MRU_PLUS_GAP_MORE_THAN_BUFFER_SIZE);
    return ZV_OK;
}

/* A modify changes a binding the channel has: an interworking receive
   channel that no binding prepared has nothing to modify, and a modify must
   not bind it. (A channel that is missing or not made for interworking is
   the worker's to refuse.) */
ZV_status rx_check_bound(const zvi::Site &site, ZV_handle channel)
{
    if (zvi::handle_class(channel) != ZVI_HANDLE_RX_CHANNEL)
        return ZV_OK;
    const ZVI_channel_record *r = rx_record(channel);
    if (r && (r->state & ZVI_CH_STATE_EXISTS) && (r->mode_word & kIwChannel) && !(r->state & kRxBound))
        return zvi::raise(site, ZV_ERR_IW_CHANNEL_NOT_BOUND);
    return ZV_OK;
}

/* Undoes what a refused binding kept: the bound mark it set, and what
   its family's create kept with the channel (its input port among them). */
struct BoundMark {
    ZVI_channel_record *record = nullptr;
    bool set_here = false;
    ZVI_iw_rx_bridging kept{};
    ZV_status fail(ZV_status s)
    {
        if (record && set_here)
            record->state &= ~kRxBound;
        if (record)
            record->iw_bridging = kept;
        return s;
    }
};

} // namespace

extern "C" {

/* ---- public calls ---------------------------------------------------------------------- */

ZV_status ZV_IwRxBindingCreate(ZV_handle rx_channel, ZV_handle iw_system, ZV_handle qnode, void *config)
{
    const zvi::Site site = ZVI_SITE;
    if (ZV_status s = check_handles(site, rx_channel, iw_system, qnode); ZV_ERROR_P(s))
        return s;
    zvi::RegistryCall call(site, zvi::Phase::AfterDriverInit, zvi::handle_chip(iw_system));
    if (!call)
        return call.status();
    if (ZV_status s = ZVI_CheckDedicatedQueue(rx_channel, qnode); ZV_ERROR_P(s))
        return s;
    return ZVI_IwRxBindingCreate(rx_channel, iw_system, qnode, 1, kEveryWord, config);
}

ZV_status ZV_IwRxBindingModify(ZV_handle rx_channel, ZV_handle iw_system, ZV_handle qnode, ZV_U32 command_mask,
                               void *config)
{
    const zvi::Site site = ZVI_SITE;
    if (ZV_status s = check_handles(site, rx_channel, iw_system, qnode); ZV_ERROR_P(s))
        return s;
    zvi::RegistryCall call(site, zvi::Phase::AfterDriverInit, zvi::handle_chip(iw_system));
    if (!call)
        return call.status();
    if (ZV_status s = ZVI_CheckDedicatedQueue(rx_channel, qnode); ZV_ERROR_P(s))
        return s;
    /* CESoP and iTDM keep their own bindings and refuse a modify without one. */
    const ZV_U32 system_type = zvi::handle_subtype(iw_system);
    if (system_type != kCesop && system_type != kItdm)
        if (ZV_status s = rx_check_bound(site, rx_channel); ZV_ERROR_P(s))
            return s;
    /* An all-ones modify names every field a modify may change (leaving and
       joining the receive list, and the interface update, are actions, not
       fields). */
    if (command_mask == ZV_IW_RX_BIND_CREATE)
        command_mask = system_type == kCesop || system_type == kItdm ? kCesopModifyBits : kRxEveryField;
    if (command_mask & ZV_IW_RX_BIND_MOD_INPUT_PORT)
        if (ZV_status s = ZVI_IwRxBindingModifyDefaultFlowAggregationCheck(rx_channel, iw_system, config);
            ZV_ERROR_P(s))
            return s;
    return ZVI_IwRxBindingCreate(rx_channel, iw_system, qnode, 0, command_mask, config);
}

ZV_status ZV_IwRxBindingPriorityModify(ZV_handle rx_channel, ZV_handle iw_system, ZV_U32 priority)
{
    const zvi::Site site = ZVI_SITE;
    if (const auto sys = zvi::decode_class(site, iw_system, zvi::class_set(ZVI_HANDLE_IW_SYSTEM), ZV_ERR_HANDLE); !sys)
        return sys.status();
    if (const auto ch = zvi::decode_class(site, rx_channel, kRxClasses, ZV_ERR_HANDLE); !ch)
        return ch.status();
    const ZV_U32 p = priority & 0xFF;
    if (p > 7 && p != ZV_IW_RX_PRIORITY_NONE)
        return zvi::raise(site, ZV_ERR_OUT_OF_RANGE);
    zvi::RegistryCall call(site, zvi::Phase::AfterDriverInit, zvi::handle_chip(iw_system), zvi::state_first);
    if (!call)
        return call.status();
    if (const auto ch = zvi::decode(site, rx_channel, kRxClasses, 0, ZV_ERR_HANDLE); !ch)
        return ch.status();
    return ZVI_IwRxBindingPriorityModify(rx_channel, iw_system, priority);
}

/* ---- workers --------------------------------------------------------------------------- */

ZV_status ZVI_IwRxBindingCreate(ZV_handle channel, ZV_handle system, ZV_handle qnode, ZV_U32 make, ZV_U32 mask,
                                void *config)
{
    const zvi::Site site = ZVI_SITE;
    const ZV_U32 type = zvi::handle_subtype(system);
    const ZV_U32 chip = zvi::handle_chip(channel);
    const bool rx = zvi::handle_class(channel) == ZVI_HANDLE_RX_CHANNEL;
    const bool create = make != 0;
    ZVI_channel_record *record = rx ? rx_record(channel) : nullptr;
    const Named names = named(type, config);

    /* 1. A channel of an EFM-bonding group over Ethernet needs that module. */
    if (record && zvi::handle_class(record->device) == ZVI_HANDLE_DEVICE_2 &&
        zvi::handle_subtype(record->device) == kEnetBondingGroup)
        if (const auto efm = zvi::get<zvi::slot::EfmBondingEnet>(site, chip); !efm)
            return efm.status();

    /* 2. CESoP and iTDM make the whole binding; a modify only of the buffer
       and input-port words. */
    if (type == kCesop || type == kItdm) {
        if (!create && (mask & ~kCesopModifyBits))
            return zvi::raise(site, ZV_ERR_UNSUPPORTED_COMMAND);
        ZVI_iw_rx_bind b{};
        b.channel = channel, b.system = system, b.qnode = qnode, b.mask = mask, b.config = config, b.chip = chip;
        b.create = create ? 1 : 0;
        if (type == kCesop)
            return zvi::module_call<&OO::iw_cesop_rx_bind>(
                zvi::unconfigured(site, "ZVI_IwCesopRxBindingCreate", ZV_ERR_UNIMPLEMENTED), &b);
        return zvi::module_call<&OO::iw_itdm_rx_bind>(
            zvi::unconfigured(site, "ZVI_IwItdmRxBindingCreate", ZV_ERR_UNIMPLEMENTED), &b);
    }

    /* 3. A channel held by a classification-engine interface changes its
       input port only together with the interface. */
    if ((mask & ZV_IW_RX_BIND_MOD_INPUT_PORT) && !(mask & ZV_IW_RX_BIND_MOD_PCE_UPDATE) &&
        pce_connected(channel, record))
        return zvi::raise(site, ZV_ERR_PCE_IF_REQUIRES_UPDATING);

    /* 4. The entry; an interworking CPS CID has none and is switched only. */
    ZVI_iw_rx_bind b{};
    b.channel = channel, b.system = system, b.qnode = qnode, b.mask = mask, b.config = config, b.chip = chip;
    b.create = create ? 1 : 0;
    const bool cid = zvi::handle_class(channel) == ZVI_HANDLE_CID_GROUP || zvi::handle_class(channel) == ZVI_HANDLE_RX_CID;
    const bool cps_cid = cid && zvi::handle_subtype(channel) == kCidCpsIw;
    uintptr_t aux = 0;
    if (cps_cid) {
        if (type != kCidCpsIwSystem)
            return zvi::raise(site, ZV_ERR_UNIMPLEMENTED);
    } else if (ZV_status s = ZVI_GetL2iwtPtr(channel, chip, &b.chip_entry, &aux); ZV_ERROR_P(s)) {
        return s;
    }
    b.aux = aux;

    /* 5. The buffer pool. */
    const ZVI_qnode_record *node = qnode_record(qnode);
    if (!node)
        return zvi::raise(site, ZV_ERR_QNODE);
    if (const ZVI_npool *pool = buffer_pool(*node)) {
        b.buffer_size = pool->entry_size;
        b.bank = pool->vbank;
    }

    /* 6. The channel. */
    BoundMark mark;
    mark.record = record;
    if (record)
        mark.kept = record->iw_bridging;
    const bool was_bound = record && (record->state & kRxBound);
    uintptr_t cid_entry = 0;
    if (ZV_status s = ZVI_PrepRxChannelForBind(channel, qnode, &cid_entry, &b.fifo, &b.bd_mode, &b.channel_type,
                                               &b.max_sdu);
        ZV_ERROR_P(s))
        return s;
    mark.set_here = record && !was_bound;
    /* An AAL5 channel's limit is its reassembly limit, not an entry MRU; an
       HDLC channel's receive limit is its receive entry's, which the join
       writes. */
    const bool aal5 = rx && b.channel_type == ZVI_CH_AAL5;
    const bool hdlc = rx && b.channel_type == ZVI_CH_HDLC;
    if (aal5 && aux == 0)
        return mark.fail(zvi::raise(site, ZV_ERR_ZDRV));
    if ((aal5 || hdlc) && !create && (mask & ZV_IW_RX_BIND_MOD_MRU))
        return mark.fail(zvi::raise(site, ZV_ERR_UNSUPPORTED_COMMAND));

    /* 7. The family. */
    bool finished = false;
    if (ZV_status s = family_create(site, b, type, &finished); ZV_ERROR_P(s))
        return mark.fail(s);
    /* The channel names the input port its family kept, from now on: a
       live port, recorded before anything is written. */
    namespace in = zvi::iw::names;
    const ZV_handle port_now = record ? record->iw_bridging.bport : 0;
    if (in::name_of(port_now, ZVI_HANDLE_IW_PORT) && !in::live(port_now))
        return mark.fail(zvi::raise(site, ZV_ERR_INPUT_IWPORT_HANDLE));
    /* The port the record kept is named until now: a binding made again
       after the channel left its system (a create) moves the name as a
       modify does. */
    zvi::names::Retarget port_name(chip, zvi::names::of_handle(channel),
                                   in::name_of(mark.kept.bport, ZVI_HANDLE_IW_PORT),
                                   in::name_of(port_now, ZVI_HANDLE_IW_PORT));
    if (ZV_status s = port_name.take(site); ZV_ERROR_P(s))
        return mark.fail(s);
    if (finished) {
        port_name.keep();
        return ZV_OK;
    }
    /* An interworking CPS CID's words live in its queue descriptor: the
       switching create wrote them. */
    if (cps_cid && !create)
        return ZV_OK;
    if (cps_cid)
        return zvi::module_call<&OO::aal2_cid_bind_enable>(
            zvi::unconfigured(site, "ZVI_Aal2CidEnable", ZV_ERR_UNIMPLEMENTED), channel);

    /* 8. The input port's mirror queue. */
    if (mask & ZV_IW_RX_BIND_MOD_INPUT_PORT)
        if (ZV_status s = mirror_check(site, b, names.input_port); ZV_ERROR_P(s))
            return mark.fail(s);

    /* 9. The classification-engine interface (its module offers no channel
       connect yet: nothing to call). */
    if ((mask & (ZV_IW_RX_BIND_MOD_INPUT_PORT | ZV_IW_RX_BIND_MOD_PCE_UPDATE)) && names.pce != 0 &&
        b.channel_type == ZVI_CH_AAL5 && !rx_bridging(type))
        return mark.fail(zvi::raise(site, ZV_ERR_UNSUPPORTED));

    /* The buffer checks run before anything is written: a binding refused
       for its buffer leaves the entry and the receive list as they were. */
    const ZV_U32 list = mask & kListBits;
    const bool join = create || list == ZV_IW_RX_BIND_MOD_JOIN;
    const bool leave = !create && list == ZV_IW_RX_BIND_MOD_LEAVE;
    if (join || (mask & ZV_IW_RX_BIND_MOD_MRU))
        if (ZV_status s = mru_check(site, b, *node); ZV_ERROR_P(s))
            return mark.fail(s);
    /* An SSSAR CID's buffer holds the gap and its channel's largest SDU. */
    if (cid && (join || (mask & ZV_IW_RX_BIND_MOD_MRU)) && b.buffer_size < ZV_U32{b.gap} + b.max_sdu)
        return zvi::raise(site, ZV_ERR_MAXSDU_PLUS_GAP_MORE_THAN_BUFFER_SIZE);

    /* 10. A Frame Relay channel takes the gap and the pool's buffer size. */
    if (rx && b.channel_type == ZVI_CH_FR)
        if (ZV_status s = zvi::module_call<&CS::fr_rx_iw_update>(
                zvi::unconfigured(site, "ZVI_FrRxChannelIwGapUpdate", ZV_ERR_UNIMPLEMENTED), channel, b.gap,
                static_cast<ZV_U16>(b.buffer_size));
            ZV_ERROR_P(s))
            return mark.fail(s);

    /* 12-13. The receive list (its refusals come before the merge too). */
    if (join) {
        if (ZV_status s = ZVI_IwSystemRxFuncAdd(system, channel); ZV_ERROR_P(s))
            return mark.fail(s);
    } else if (leave) {
        if (ZV_status s = ZVI_IwSystemRxFuncRemove(system, channel); ZV_ERROR_P(s))
            return mark.fail(s);
    }

    /* 11. The merge, then the MRU. */
    port_name.keep();
    (void)ZVI_IwRxBindL2iwtMemorySet(system, create, mask, b.chip_entry, b.entry);
    if (aal5) {
        /* Bytes 8-9 of its entry keep the buffer size its create wrote. */
        if (join) {
            zvl_be_store16(aux + kAtmAuxMaxSdu, static_cast<ZV_U16>(b.max_sdu));
            if (create)
                zvl_be_store16(aux + kAtmAuxBufferSize, static_cast<ZV_U16>(b.buffer_size / kCellBytes * kCellBytes));
        } else if (leave) {
            zvl_be_store16(aux + kAtmAuxMaxSdu, 0);
        }
    } else if (join || leave || (mask & ZV_IW_RX_BIND_MOD_MRU)) {
        lw::Word2::mru.update(b.chip_entry, lw::Word2::mru.get(b.entry));
    }
    /* An HDLC channel's receive entry takes the binding's buffer, limit and
       FIFO while it is on the list. */
    if (hdlc && (join || leave))
        if (ZV_status s = zvi::module_call<&CS::hdlc_rx_iw_bind>(
                zvi::unconfigured(site, "ZVI_HdlcRxChannelIwBind", ZV_ERR_UNIMPLEMENTED), channel, join ? 1u : 0u,
                static_cast<ZV_U16>(b.buffer_size), b.fifo);
            ZV_ERROR_P(s))
            return s;
    /* A bound SSSAR CID starts receiving. */
    if (cid && join)
        return zvi::module_call<&OO::aal2_cid_bind_enable>(
            zvi::unconfigured(site, "ZVI_Aal2CidEnable", ZV_ERR_UNIMPLEMENTED), channel);
    return ZV_OK;
}

ZV_status ZVI_IwRxBindingPriorityModify(ZV_handle channel, ZV_handle system, ZV_U32 priority)
{
    const zvi::Site site = ZVI_SITE;
    const ZV_U32 chip = zvi::handle_chip(channel);
    const ZV_U32 cls = zvi::handle_class(channel);
    if ((cls == ZVI_HANDLE_CID_GROUP || cls == ZVI_HANDLE_RX_CID) && zvi::handle_subtype(channel) == 4)
        return zvi::raise(site, zvi::handle_subtype(system) == 7 ? ZV_ERR_HANDLE : ZV_ERR_UNIMPLEMENTED);
    uintptr_t entry = 0, aux = 0;
    if (ZV_status s = ZVI_GetL2iwtPtr(channel, chip, &entry, &aux); ZV_ERROR_P(s))
        return s;
    if (zvi::handle_subtype(system) != ZVI_IW_SYSTEM_BRIDGING_2)
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (entry == 0)
        return zvi::raise(site, ZV_ERR_PROTOCOL);
    std::array<ZV_U32, ZVI_L2IWT_IMAGE_WORDS> image{};
    if (ZV_status s = bridging_priority(channel, chip, image.data(), priority); ZV_ERROR_P(s))
        return s;
    lw::Word2::priority.update(entry, lw::Word2::priority.get(image));
    return ZV_OK;
}

ZV_status ZVI_GetL2iwtPtr(ZV_handle channel, ZV_U32 chip, uintptr_t *entry, uintptr_t *aux)
{
    const zvi::Site site = ZVI_SITE;
    *entry = 0;
    if (aux)
        *aux = 0;
    const auto h = zvi::decode(site, channel, kRxClasses, 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    if (h->cls != ZVI_HANDLE_RX_CHANNEL) {
        if (h->subtype > 1)
            return zvi::raise(site, ZV_ERR_PROTOCOL);
        /* An interworking SSSAR CID's entry is its group's. */
        return zvi::module_call<&OO::aal2_cid_iw>(zvi::unconfigured(site, "ZVI_Aal2CidIw", ZV_ERR_UNIMPLEMENTED),
                                                  channel, entry, nullptr, nullptr, nullptr);
    }
    ZVI_channel_record *r = zvi::find<zvi::slot::RxChannel>(chip, h->index);
    if (!r)
        return zvi::raise(site, ZV_ERR_CHANNEL);
    const ZV_U32 type = h->subtype;
    if (type == 1 || type == 14 || type == 15)
        return zvi::raise(site, ZV_ERR_PROTOCOL);
    if (no_entry_type(type)) {
        /* No entry; their words go to their receive entries of the port
           group's auxiliary table. */
        if (aux)
            if (const ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip))
                *aux = zvi::table_entry(groups[kAtmPortGroup].atm_rcpt, h->index, kAtmAuxBytes);
        return ZV_OK;
    }
    if (type != ZVI_CH_ENET) {
        /* The owning protocol knows where its channels' entries lie. */
        const ZVI_channel_family *f = zvi::family::channel(type);
        if (!f || !f->l2iwt)
            return zvi::raise(site, ZV_ERR_PROTOCOL);
        const ZVI_channel_ref ref{chip, channel, 0, r};
        if (ZV_status s = f->l2iwt(&ref, entry); ZV_ERROR_P(s))
            return s;
        /* An AAL5 channel's auxiliary entry: its receive parameters. */
        if (type == ZVI_CH_AAL5 && aux)
            if (const ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip))
                *aux = zvi::table_entry(groups[kAtmPortGroup].atm_rcpt, h->index, kAtmAuxBytes);
        return ZV_OK;
    }
    ZV_U32 group = 0;
    if (ZV_status s = ZVI_ChannelPortGroupIndexGet(&group, channel); ZV_ERROR_P(s))
        return s;
    const ZV_handle device = r->device;
    if (zvi::handle_class(device) == ZVI_HANDLE_DEVICE_2 && zvi::handle_subtype(device) == kEnetBondingGroup)
        group = kEnetBondingGroupPortGroup;
    const ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    if (!groups || group >= ZVI_PORT_GROUPS)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const ZVI_pg_table &table = ZVI_L2piUsed(chip) ? groups[group].l2pi_l2iwt : groups[group].hspi_l2iwt;
    ZV_U32 phy = 0;
    if (ZVI_ChannelIsFastByRes(r))
        if (ZV_status s = ZVI_HwEnetPhyIndexGet(device, &phy, nullptr); ZV_ERROR_P(s))
            return s;
    *entry = zvi::table_entry(table, phy, ZVI_L2IWT_ENTRY_BYTES);
    if (*entry == 0)
        return zvi::raise(site, ZV_ERR_ZDRV); /* no table, or a PHY beyond it */
    return ZV_OK;
}

ZV_status ZVI_PrepRxChannelForBind(ZV_handle channel, ZV_handle qnode, uintptr_t *cid_entry, ZV_U32 *fifo,
                                   ZV_U32 *bd_mode, ZV_U32 *channel_type, ZV_U32 *max_sdu)
{
    const zvi::Site site = ZVI_SITE;
    *cid_entry = 0;
    const ZVI_qnode_record *n = qnode_record(qnode);
    if (!n)
        return zvi::raise(site, ZV_ERR_QNODE);
    /* A hierarchical node's buffer FIFO is its serving pool's ring. */
    ZVI_qnode_ring_pool ring{};
    *fifo = n->kind != ZVI_QNODE_KIND_IW_HIER                        ? n->fifo
            : ZVI_QnodeHierRingPool(n, ZVI_QNODE_FIFO_NONE, &ring) ? ring.fifo
                                                                     : ZV_U32{ZVI_QNODE_FIFO_NONE};
    const ZV_U32 cls = zvi::handle_class(channel);
    if (cls == ZVI_HANDLE_CID_GROUP || cls == ZVI_HANDLE_RX_CID) {
        *channel_type = zvi::handle_subtype(channel);
        return zvi::module_call<&OO::aal2_cid_iw>(zvi::unconfigured(site, "ZVI_Aal2CidIw", ZV_ERR_UNIMPLEMENTED),
                                                  channel, nullptr, nullptr, bd_mode, max_sdu);
    }
    if (cls != ZVI_HANDLE_RX_CHANNEL)
        return zvi::raise(site, ZV_ERR_HANDLE);
    ZVI_channel_record *r = rx_record(channel);
    if (!r || !(r->state & ZVI_CH_STATE_EXISTS))
        return zvi::raise(site, ZV_ERR_CHANNEL);
    if (!(r->mode_word & kIwChannel))
        return zvi::raise(site, ZV_ERR_NOT_IW_CHANNEL);
    const ZV_U32 type = zvi::handle_subtype(channel);
    if (type == ZVI_CH_FR && (n->kind == ZVI_QNODE_KIND_IW_HIER || n->kind == ZVI_QNODE_KIND_IW_WEIGHTED))
        return zvi::raise(site, ZV_ERR_UNSUPPORTED);
    r->state |= kRxBound;
    *bd_mode = (r->mode_word >> 6) & 0x3u;
    *channel_type = type;
    *max_sdu = type == ZVI_CH_AAL5 || type == kChannelSssar ? r->rx_max_sdu : 0u;
    return ZV_OK;
}

ZV_status ZVI_IwRxBindL2iwtMemorySet(ZV_handle system, ZV_U32 create, ZV_U32 mask, uintptr_t chip_entry,
                                     const ZV_U32 new_entry[ZVI_L2IWT_IMAGE_WORDS])
{
    const ZV_U32 type = zvi::handle_subtype(system);
    const std::span<const ZV_U32> n(new_entry, ZVI_L2IWT_IMAGE_WORDS);
    ZV_U32 set = 0xFFFF;
    if (!create) {
        if (rx_routing(type)) {
            set = 0x0F00;
            if (mask & 0x40)
                set |= 0x10FF;
            if (mask & 0x80)
                set |= 0x2000;
        } else {
            set = 0x0F10;
            if (mask & 0x40)
                set |= 0x1000;
            if (mask & 0x80)
                set |= 0x20AF;
            if (mask & 0x100)
                set |= 0x0040;
            if (type == 17) {
                if (mask & 0x100)
                    set |= 0x0008;
                if (mask & 0x200)
                    set |= 0x0004;
                if (mask & 0x400)
                    set |= 0x0002;
                if (mask & 0x800)
                    set |= 0x0001;
                if (mask & 0x1000)
                    set |= 0x0010;
            }
        }
    }
    /* The flag word first: the firmware reads the entry while it changes. */
    const ZV_U32 old = lw::Word0::flags.load(chip_entry);
    lw::Word0::flags.update(chip_entry, (lw::Word0::flags.get(n) & set) | (old & ~set & 0xFFFF));
    const bool priority = (type == ZVI_IW_SYSTEM_BRIDGING_2 && (mask & 0x280)) ||
                          (type == ZVI_IW_SYSTEM_ROUTING && (mask & 0x40));
    if (priority)
        lw::Word2::priority.update(chip_entry, lw::Word2::priority.get(n));
    if (mask & 0x80) {
        lw::Word3::port_index.update(chip_entry, lw::Word3::port_index.get(n));
        lw::Word3::flags2.update(chip_entry, lw::Word3::flags2.get(n));
    }
    if (mask & 0x81)
        lw::Word0::system.update(chip_entry, lw::Word0::system.get(n));
    if (mask & 0x02)
        lw::Word1::buffer.update(chip_entry, lw::Word1::buffer.get(n));
    if (mask & 0x88)
        lw::Word1::input.update(chip_entry, lw::Word1::input.get(n));
    return ZV_OK;
}

ZV_status ZVI_IwTxChPointer(ZV_handle channel, ZVI_channel_record **record)
{
    const zvi::Site site = ZVI_SITE;
    if (zvi::handle_class(channel) != ZVI_HANDLE_RX_CHANNEL || zvi::handle_subtype(channel) != ZVI_CH_IW_HOST)
        return zvi::raise(site, ZV_ERR_HANDLE);
    ZVI_channel_record *r = rx_record(channel);
    if (!r)
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (!(r->state & ZVI_CH_STATE_EXISTS))
        return zvi::raise(site, ZV_ERR_HST_INVALID_CHANNEL);
    *record = r;
    return ZV_OK;
}

} // extern "C"
