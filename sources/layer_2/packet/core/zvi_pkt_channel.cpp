/*
 * The generic packet channel (see zvi_pkt_channel.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/core/zvi_packet"
#include "core/zvi_status.h"

#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_channel_api.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_family.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/packet/core/zvi_gtcpt.h"
#include "layer_2/packet/core/zvi_pkt_channel.h"
#include "layer_2/packet/core/zvi_pkt_record.h"
#include "layer_2/packet/core/zvi_serial.h"
#include "layer_2/packet/hdlc/zvi_hdlc_channel.h"
#include "layer_2/packet/hdlc/zvi_hspos_channel.h"
#include "layer_2/packet/mlppp/zvi_mlppp.h"

namespace {

/* The transmit maximum SDU a device keeps in its own record (Ethernet, or
   the serial kinds); 0 for any other, which the populate takes as the packet
   default maximum SDU. */
ZV_U32 device_max_sdu(ZVI_device_record *d)
{
    if (const ZVI_enet_device_record *e = zvi::enet_device(d))
        return e->enet.max_sdu;
    if (const ZVI_serial_device *s = zvi::serial::device_of(d))
        return s->tx_max_sdu;
    return 0;
}

using CM = ZVI_channel_service_ops;

constexpr ZV_U32 kClassSubtype = ZVI_DEV_CLASS;           /* class devices of multi-class ports */
constexpr ZV_U32 kIntswClassSubtype = ZVI_DEV_INTSW_CLASS; /* internal-switching class devices */
constexpr ZV_U32 kStateBound = ZVI_CH_STATE_PQ_COUNT;     /* state bit 4: a transmit binding holds the channel */
constexpr ZV_U32 kFlagFastEnabled = 0x10u;                /* flags: a fast Ethernet channel was enabled */
constexpr ZV_U32 kFlagQatEntry = 0x8u;                    /* flags: the channel's transmit binding gave it a QAT entry */
constexpr ZV_U16 kModeIw = 0x800;                         /* mode word bit 11: must be bound before enable */
constexpr ZV_U32 kQatLastHalfBit5 = 0x20u;                /* QAT halfword 0x1E bit 5 (word 0x1C bits 15-0) */
constexpr ZV_U32 kQatWord7 = 0x1C;

template <auto Slot, typename... Args> ZV_status position(const zvi::Site &site, const char *worker, Args... args)
{
    return zvi::module_call<Slot>(zvi::unconfigured(site, worker, ZV_ERR_UNIMPLEMENTED), args...);
}

bool class_device(ZV_handle device)
{
    const ZV_U32 sub = zvi::handle_subtype(device);
    return zvi::handle_class(device) == ZVI_HANDLE_DEVICE_2 && (sub == kClassSubtype || sub == kIntswClassSubtype);
}

/* The physical device of a class device; any other device as it is. */
ZV_handle main_device(const zvi::ChipContext &c, ZV_handle device)
{
    if (!class_device(device))
        return device;
    const ZVI_class_block *row = zvi::device::class_row(c, zvi::handle_index(device));
    return row && row->physical ? row->physical : 0;
}

ZVI_device_record *record_of(const zvi::ChipContext &c, ZV_handle device)
{
    const auto h = zvi::decode(device, zvi::class_set(ZVI_HANDLE_DEVICE) | zvi::class_set(ZVI_HANDLE_DEVICE_2));
    if (!h || h->chip != c.index())
        return nullptr;
    return zvi::device::record(c, *h);
}

/* The fast channel's FMU start: mixed flow on a hierarchical device. */
ZV_status fmu_enable(ZV_handle channel, const ZVI_device_record &device)
{
    return device.flow_mode == 3 ? ZVI_HwMixedFlowChannelEnable(channel) : ZVI_HwFastFlowChannelEnable(channel);
}

/* The channel's QAT entry (host address 0: none) and the first word it
   held before it was cleared, which a refused enable stores back. */
struct ClearedQat {
    uintptr_t entry = 0;
    ZV_U32 first = 0;
    void restore() const
    {
        if (entry)
            zvl_be_store32(entry, first);
    }
};

/* Clears the first word of the channel's QAT entry, when it has one: its
   interworking flags say so (the transmit binding that wrote the entry
   marks them), not the port group's having a queue address table, which
   every channel of the group would then seem to own. A marked channel whose
   entry cannot be found is refused (ZV_ERR_ZDRV). */
zvi::Result<ClearedQat> qat_reset(const zvi::Site &site, ZV_handle channel, const ZVI_channel_record &r)
{
    if (!(r.flags & kFlagQatEntry))
        return ClearedQat{};
    void *qat = ZVI_RegistryChannelGetQat(channel);
    if (!qat)
        return zvi::Failure{zvi::raise(site, ZV_ERR_ZDRV)};
    const uintptr_t e = reinterpret_cast<uintptr_t>(qat);
    const ClearedQat cleared{e, zvl_be_load32(e)};
    zvl_be_store32(e, 0);
    return cleared;
}

/* The start of a fast (FMU) Ethernet or HDLC channel. */
ZV_status enable_fast(const zvi::Site &site, const zvi::ChipContext &c, ZV_handle channel, ZVI_channel_record &r,
                      bool enet)
{
    const ZV_handle device = enet ? main_device(c, r.device) : r.device;
    ZVI_device_record *d = record_of(c, device);
    if (!d)
        return zvi::raise(site, ZV_ERR_DEVICE);
    const auto reset = qat_reset(site, channel, r);
    if (!reset)
        return reset.status();
    const ClearedQat qat = reset.value();
    const ZV_U32 enabled_before = r.state & ZVI_CH_STATE_ENABLED;
    ZV_status s = position<&CM::enet_channel_enable>(site, "ZVI_EnetChannelEnable", channel);
    if (ZV_ERROR_P(s)) {
        qat.restore();
        return s;
    }
    s = fmu_enable(channel, *d);
    if (ZV_ERROR_P(s)) {
        /* The protocol marked the channel enabled; the FMU never started it. */
        r.state = (r.state & ~ZVI_CH_STATE_ENABLED) | enabled_before;
        qat.restore();
        return s;
    }
    if (!enet)
        return s;
    r.flags |= kFlagFastEnabled;
    /* The disable's mark comes off: the firmware serves the queue again. */
    if (const uintptr_t e = qat.entry)
        zvl_be_store32(e + kQatWord7, zvl_be_load32(e + kQatWord7) & ~kQatLastHalfBit5);
    return s;
}

/* What a PSU-served channel's enable acts on. */
struct Descriptor {
    uintptr_t host = 0;       /* its host address */
    bool own = false;         /* the channel's own FTD (else the device's global TCPT entry) */
    ZV_U32 flow_mode = 0;     /* of the device (the main device for Ethernet) */
};

zvi::Result<Descriptor> descriptor_of(const zvi::Site &site, const zvi::ChipContext &c, ZV_U32 type,
                                      const ZVI_channel_record &r)
{
    Descriptor out;
    const ZV_U32 ftd = zvi::pkt::ftd_address(r, false);
    const bool protocol = type == ZVI_CH_HDLC || type == ZVI_CH_ENET;
    if (protocol) {
        const ZVI_device_record *main = record_of(c, type == ZVI_CH_ENET ? main_device(c, r.device) : r.device);
        if (!main)
            return zvi::Failure{zvi::raise(site, ZV_ERR_DEVICE)};
        out.flow_mode = main->flow_mode;
    }
    if (zvi::pkt::ftd_present(ftd)) {
        const ZVI_memory_map *map = c.find<zvi::slot::Memory>();
        if (!map)
            return zvi::Failure{zvi::raise(site, ZV_ERR_ZDRV)};
        out.host = ZVI_MemoryOffsetOfVirtualBus(map, zvi::pkt::kFtdVbus) + ftd;
        out.own = true;
        return out;
    }
    if (!protocol)
        return zvi::Failure{zvi::raise(site, ZV_ERR_ZDRV)};
    /* No FTD of its own: its device's entry (a class device's own record) in
       the channel's port group. */
    const ZVI_device_record *d = record_of(c, r.device);
    if (!d)
        return zvi::Failure{zvi::raise(site, ZV_ERR_DEVICE)};
    out.host = ZVI_PktGlobalTcptEntry(c.index(), r.state >> ZVI_CH_STATE_GROUP_SHIFT, d);
    if (out.host == 0)
        return zvi::Failure{zvi::raise(site, ZV_ERR_ZDRV)};
    return out;
}

ZV_status enable_psu(const zvi::Site &site, const zvi::ChipContext &c, ZVI_channel_record &r, ZV_U32 type)
{
    using namespace zvi::gtcpt;
    if ((zvi::pkt::mode_word(r) & kModeIw) && !(r.state & kStateBound))
        return zvi::raise(site, ZV_ERR_IW_CHANNEL_NOT_BOUND);
    const auto found = descriptor_of(site, c, type, r);
    if (!found)
        return found.status();
    const Descriptor desc = found.value();
    const bool protocol = type == ZVI_CH_HDLC || type == ZVI_CH_ENET;
    if (protocol) {
        if (desc.flow_mode == 3)
            Word7::stop_hier.update(desc.host, 0);
        else
            Word12::stop.update(desc.host, 0);
    }
    if (QueueControl::active.load(desc.host)) {
        r.state |= ZVI_CH_STATE_ENABLED;
        return zvi::raise(site, ZV_ERR_CH_ALREADY_ENABLED);
    }
    if (protocol && !desc.own) {
        QueueControl::active.update(desc.host, 1);
        r.state |= ZVI_CH_STATE_ENABLED;
        return ZV_OK;
    }
    if (type == ZVI_CH_FR) {
        if (zvi::module_value<&ZVI_service_ops::mfr_channel>(0, &r)) {
            if (ZV_status s = position<&CM::mfr_tx_channel_clear_gchd>(site, "ZVI_MfrTxChannelClearGCHD", &r);
                ZV_ERROR_P(s))
                return s;
        } else {
            Word12::stop.update(desc.host, 0);
        }
    }
    const ZV_status s = zvi::pkt::tx_enable(c.index(), c.find<zvi::slot::Memory>(), &r, zvi::pkt::ftd_address(r, false));
    if (!ZV_ERROR_P(s))
        r.state |= ZVI_CH_STATE_ENABLED;
    return s;
}

ZVI_channel_record *record_of_context(const ZVI_fmu_channel *context)
{
    if (!context)
        return nullptr;
    const auto h = zvi::decode(context->handle, zvi::class_set(ZVI_HANDLE_TX_CHANNEL));
    return h ? zvi::find<zvi::slot::TxChannel>(h->chip, h->index) : nullptr;
}

/* Words of a shaping type's parameter record kept in the channel. */
constexpr ZV_U32 shaping_words(ZV_U32 type)
{
    switch (type) {
    case 0: case 1: case 6: case 7:
        return 2;
    case 2: case 9:
        return 3;
    case 3:
        return 7;
    case 8:
        return 8;
    default:
        return 0;
    }
}

} // namespace

extern "C" {

ZV_status ZVI_PktChannelCreate(ZV_handle *channel, ZV_U32 tag, ZV_handle device, ZV_handle qnode, ZV_U32 direction,
                               ZV_U32 type, void *config)
{
    const zvi::Site site = ZVI_SITE;
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(device));
    if (!c)
        return zvi::raise(site, ZV_ERR_ZDRV);
    switch (type) {
    case ZVI_CH_ENET:
    case ZVI_CH_FR: {
        /* the protocol's own family creates them */
        const ZVI_channel_family *f = zvi::family::channel(type);
        if (!f || !f->create || f->create == ZVI_PktChannelCreate)
            return zvi::raise(site, ZV_ERR_UNIMPLEMENTED);
        return f->create(channel, tag, device, qnode, direction, type, config);
    }
    case ZVI_CH_HDLC:
        break;
    default:
        /* Nothing would be created: the generic create must not take an unset handle. */
        return zvi::raise(site, ZV_ERR_PROTOCOL);
    }

    const ZVI_object_block &nodes = c.block().qnodes;
    if (!nodes.records || !nodes.initialised)
        return zvi::raise(site, ZV_ERR_QNODE);
    const ZV_U32 kind = zvi::handle_subtype(qnode);
    const ZVI_device_record *d = record_of(c, device); /* bundle devices have none of their own */
    if (direction == 0 && d && d->type == ZVI_DEV_HSPOS) {
        if (kind != ZVI_QNODE_KIND_IW)
            return zvi::raise(site, ZV_ERR_QNODE);
        return ZVI_HsposRxChannelCreate(channel, tag, device, kind, ZVI_RegistryQnodeGet(qnode),
                                        static_cast<ZV_U16>(direction), ZVI_CH_HDLC,
                                        static_cast<const ZV_ch_hdlc *>(config));
    }
    if ((kind != ZVI_QNODE_KIND_HOST && kind != ZVI_QNODE_KIND_IW) || (kind == ZVI_QNODE_KIND_IW && direction != 1))
        return zvi::raise(site, ZV_ERR_QNODE);
    const ZV_U32 index = zvi::handle_index(device);
    if (zvi::handle_class(device) == ZVI_HANDLE_DEVICE && index >= ZVI_RES_MLPPP_BUNDLE_FIRST &&
        index <= ZVI_RES_MLPPP_BUNDLE_LAST)
        return ZVI_MpChannelCreate(channel, tag, device, qnode, direction, type, config);
    return ZVI_HdlcChannelCreate(channel, tag, device, kind, ZVI_RegistryQnodeGet(qnode), static_cast<ZV_U16>(direction),
                                 ZVI_CH_HDLC, static_cast<const ZV_ch_hdlc *>(config), 0, 0, 0, 0);
}

ZV_status ZVI_PktChannelEnable(ZV_handle channel)
{
    const zvi::Site site = ZVI_SITE;
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(channel));
    if (!c)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const ZV_U32 type = zvi::handle_subtype(channel);
    if (zvi::handle_class(channel) != ZVI_HANDLE_TX_CHANNEL) {
        if (type == ZVI_CH_ENET)
            return position<&CM::enet_channel_enable>(site, "ZVI_EnetChannelEnable", channel);
        if (type == ZVI_CH_FR)
            return position<&CM::fr_channel_enable>(site, "ZVI_FrChannelEnable", channel);
        return zvi::raise(site, ZV_ERR_PKT_RX_IMPLICITLY_ENABLED);
    }
    if (!c.block().tx_channels.slots)
        return zvi::raise(site, ZV_ERR_HANDLE);
    ZVI_channel_record *r = c.find<zvi::slot::TxChannel>(zvi::handle_index(channel));
    if (!r)
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (!(r->state & ZVI_CH_STATE_EXISTS))
        return zvi::raise(site, ZV_ERR_CH_NOT_INITIALIZED);
    if (ZVI_ChannelIsFastByRes(r)) {
        if (type == ZVI_CH_ENET)
            return enable_fast(site, c, channel, *r, true);
        if (zvi::handle_subtype(r->handle) == ZVI_CH_HDLC)
            return enable_fast(site, c, channel, *r, false);
    }
    return enable_psu(site, c, *r, type);
}

void ZVI_PacketChannelSetFmuMode(ZVI_channel_record *record, ZV_U32 mode)
{
    if (record && mode == ZVI_PKT_FMU_MODE_SHAPING_GROUP)
        record->packet_mode |= ZVI_PKT_FLAGS_SHAPING_GROUP;
}

void ZVI_PacketChannelSetFmuChannelMode(ZVI_channel_record *record, ZV_U32 mode)
{
    if (record)
        record->packet_mode |= mode << 4;
}

ZV_U32 ZVI_PacketChannelOverShapingGroup(const ZVI_channel_record *record)
{
    return record && (record->packet_mode & ZVI_PKT_FLAGS_SHAPING_GROUP) ? 1 : 0;
}

ZV_status ZVI_PacketChannelShapingParamsSave(ZVI_channel_record *record, const void *params)
{
    if (!record)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 n = shaping_words(record->packet_mode & ZVI_PKT_FLAGS_SHAPING);
    if (n == 0)
        return ZV_OK;
    if (!params)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    zvi::pkt::save_shaping(*record, static_cast<const ZV_U32 *>(params), n);
    return ZV_OK;
}

void ZVI_PktFmuModeSet(ZVI_fmu_channel *context, ZV_U32 mode)
{
    ZVI_PacketChannelSetFmuMode(record_of_context(context), mode);
}

void ZVI_PktFmuChannelModeSet(ZVI_fmu_channel *context, ZV_U32 mode)
{
    ZVI_PacketChannelSetFmuChannelMode(record_of_context(context), mode);
}

ZV_U32 ZVI_PktChannelHandleOverShapingGroup(ZV_handle channel)
{
    const auto h = zvi::decode(channel, zvi::class_set(ZVI_HANDLE_TX_CHANNEL));
    return h ? ZVI_PacketChannelOverShapingGroup(zvi::find<zvi::slot::TxChannel>(h->chip, h->index)) : 0;
}

} // extern "C"

extern "C" {

ZV_status ZVI_PktChannelFtdInit(ZV_handle group, ZV_U8 kind, ZV_U8 fifo, ZV_U32 chip, ZV_U32 port_group,
                                ZV_handle channel, ZVI_channel_record *record, ZV_U8 wheel_id, uintptr_t *ftd_host,
                                ZVI_device_record *device, const void *params)
{
    const zvi::Site site = ZVI_SITE;
    if (kind == 0 && fifo == 0)
        return zvi::raise(site, ZV_ERR_PRIORITY_0_UNSUPPORTED_WITH_WFQ);
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c || !record || !device || port_group >= ZVI_CHANNEL_GROUPS)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const ZV_U32 type = zvi::handle_subtype(channel);
    const ZV_U32 qat = zvi::handle_index(channel) - c.block().tx_channels.group[port_group].base;
    record->queue_index = static_cast<ZV_U16>(qat);

    const ZVI_memory_map *map = c.find<zvi::slot::Memory>();
    const ZV_U32 ftd = zvi::pkt::take_mixed_ftd(*record, type);
    if (ftd == 0)
        return zvi::raise(site, ZV_ERR_FTD);
    /* From here a failure gives the FTD back (invariant 3). */
    const auto undo = [&](ZV_status s) {
        zvi::pkt::free_mixed_ftd(*record, type);
        return s;
    };
    if (!map)
        return undo(zvi::raise(site, ZV_ERR_ZDRV));
    const uintptr_t host = ZVI_MemoryOffsetOfVirtualBus(map, zvi::pkt::kFtdVbus) + ftd;
    record->packet_mode |= kind & ZVI_PKT_FLAGS_SHAPING;
    zvi::pkt::set_wheel_id(*record, wheel_id);
    if (ftd_host)
        *ftd_host = host;

    ZV_U32 slot = 0, wheel = 0;
    if (kind == 2 || kind == 3)
        if (ZV_status s = zvi::pkt::map_to_wheel(chip, &slot, &wheel, wheel_id); ZV_ERROR_P(s))
            return undo(s);
    constexpr ZV_U32 kFifosPerGroup = 8;
    constexpr ZV_U16 kMixedControl = 0x4800;
    const ZV_U32 tq = kFifosPerGroup * zvi::handle_index(group) + fifo;
    /* A WFQ weight counts bytes: a line rate in bits per second would
       overflow its 16 bits for any weight, so the create scales it by the
       device's maximum SDU as the modifies of this FTD do, and an unchanged
       modify writes the same weight. */
    if (ZV_status s = zvi::pkt::populate_mixed(chip, host, static_cast<ZV_U16>(qat), record, device_max_sdu(device), tq,
                                               slot, wheel, kMixedControl, kind, params, device->type, group);
        ZV_ERROR_P(s))
        return undo(s);
    return ZV_OK;
}

ZV_status ZVI_PktFmuChannelFtdInit(ZV_handle group, ZV_U8 type, ZV_U8 slot, ZV_U32 chip, ZV_U32 device_value,
                                   ZV_handle channel, ZVI_fmu_channel *context, ZV_U8 descriptor_byte,
                                   void *ftd_argument, ZVI_device_record *device, const void *params)
{
    ZVI_channel_record *record = record_of_context(context);
    if (!record)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    return ZVI_PktChannelFtdInit(group, type, slot, chip, device_value, channel, record, descriptor_byte,
                                 static_cast<uintptr_t *>(ftd_argument), device, params);
}

ZV_status ZVI_PktShapingModify(ZV_U32 chip, void *context, ZVI_channel_record *record, ZV_U8 old_type,
                               const void *params, ZV_U8 new_type, ZV_U8 wheel_id)
{
    const zvi::Site site = ZVI_SITE;
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return zvi::raise(site, ZV_ERR_ZDRV);
    if (old_type != 0)
        return zvi::raise(site, ZV_ERR_NOT_IMPLEMENTED);
    if (!record)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZVI_device_record *d = record_of(c, record->device);
    if (!d)
        return zvi::raise(site, ZV_ERR_DEVICE);
    ZV_U32 slot = 0, wheel = 0;
    if (new_type != 0)
        if (ZV_status s = zvi::pkt::map_to_wheel(chip, &slot, &wheel, wheel_id); ZV_ERROR_P(s))
            return s;
    ZV_U16 control = 0;
    ZV_U32 queue = 0;
    if (ZV_status s = zvi::module_call<&ZVI_service_ops::atm_tq_index_find>(
            zvi::unconfigured(site, "ZVI_TqIndexFind", ZV_ERR_UNIMPLEMENTED), chip, d, ZV_U32{record->tx_queue},
            ZV_U32{0xFFFF}, ZV_U32{0}, &control, &queue);
        ZV_ERROR_P(s))
        return s;
    const ZV_U32 ftd = zvi::pkt::ftd_address(*record, true);
    const ZVI_memory_map *map = c.find<zvi::slot::Memory>();
    if (!zvi::pkt::ftd_present(ftd) || !map)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const uintptr_t offset = ZVI_MemoryOffsetOfVirtualBus(map, zvi::pkt::kFtdVbus);
    const ZV_U8 nibble = zvi::pkt::eqos_guard(*d) != 0 ? 1 : 0;
    (void)context; /* the conversion context is the channel's device record */
    return zvi::pkt::populate(chip, d, offset + ftd, record->queue_index, record, 0, queue / 4, slot, wheel,
                              control, new_type, params, zvi::handle_index(d->handle), 0, nibble);
}

bool ZVI_PktTxDescriptorTake(ZV_U32 chip, ZV_U32 fifo, ZV_U32 data_bus, ZV_U32 *bd)
{
    namespace fbp = zvi::fbp;
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    ZV_U32 taken = 0;
    if (!map || !bd || ZV_ERROR_P(ZVI_ZmmFifoGet(chip, ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP), fifo, &taken)) ||
        taken == 0)
        return false;
    const uintptr_t host = ZVI_MemoryOffsetOfVirtualBus(map, ZVI_VBUS_FBP) + taken;
    fbp::Link::store(host, 0);
    fbp::Buffer::low.update(host, 0);
    fbp::Info::store(host, fbp::Info::pack(fbp::Info::fifo(fifo), fbp::Info::bus(data_bus)));
    *bd = taken;
    return true;
}

} // extern "C"
