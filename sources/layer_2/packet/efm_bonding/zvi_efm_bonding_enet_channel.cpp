/*
 * EFM bonding over Ethernet, the channels: a group's receive and transmit
 * channels (Ethernet channels on the group device, made through the group
 * device's channel create), the fast transmit binding of a group's transmit
 * channel, and a link's own channels: its class-0 transmit channel on the
 * link device and its receive side on the device's PHY, which hands the
 * link's fragments to the group's receive channel.
 *
 * The channels are Ethernet channels (type 22): the Ethernet channel family
 * makes them and serves their enable, disable and delete; this code adds
 * what the group and the links keep of them.
 */
#define ZVI_SOURCE "../sources/layer_2/packet/efm_bonding/zvi_efm_bonding"
#include "core/zvi_status.h"

#include "layer_2/packet/efm_bonding/zvi_efm_bonding.h"

#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_services.h"
#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_family.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_packet_tables.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_timing.h"
#include "hardware/zelvane3/zvi_hw_efm_bonding.h"
#include "hardware/zelvane3/zvi_hw_enet_common.h"
#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "layer_2/packet/core/zvi_pkt_channel.h"
#include "layer_2/packet/efm_bonding/zvi_efm_bonding_enet_parts.h"
#include "layer_2/packet/efm_bonding/zvi_efm_bonding_parts.h"
#include "layer_2/packet/efm_bonding/zvi_efm_bonding_records.h"
#include "layer_2/packet/l2pi/zvi_l2pi.h"
#include "zdrv_enet.h"

namespace zvi::efm {

namespace {

/* The state word of a group's channels: created, port 20, kind 16. */
constexpr ZV_U32 kGroupChannelState = 0x40001401u;
constexpr ZV_U32 kDefaultClassValue = 1000;
constexpr ZV_U32 kIwQnodeSubtype = 2;
constexpr ZV_U32 kRxActive = 0x40u;        /* RCPT word 60 bit 6: the link's receive side runs */
constexpr ZV_U32 kCfuRxLink = 1u << 20;    /* CFU receive user word: the device is a bonding link */
constexpr ZV_U32 kCfuRxCrc = 1u << 28;     /* and its frames carry their CRC */

bool is_enet_group(ZV_handle h)
{
    return zvi::handle_class(h) == ZVI_HANDLE_DEVICE_2 && zvi::handle_subtype(h) == kEnetGroupSubtype;
}

ZVI_channel_record *channel_record(ZV_handle h)
{
    const ZV_U32 chip = zvi::handle_chip(h), index = zvi::handle_index(h);
    switch (zvi::handle_class(h)) {
    case ZVI_HANDLE_RX_CHANNEL:
        return zvi::find<zvi::slot::RxChannel>(chip, index);
    case ZVI_HANDLE_TX_CHANNEL:
        return zvi::find<zvi::slot::TxChannel>(chip, index);
    default:
        return nullptr;
    }
}

ZV_U32 topt_ticks(ZV_U32 chip, ZV_U32 milliseconds)
{
    ZV_U32 clock = 0;
    (void)ZVI_TimingReadTsClock(ZVI_RegistryChipBlockGet(chip), &clock);
    return static_cast<ZV_U32>(ZV_U64{clock} * milliseconds / 1000u);
}

/* The group's TOPT entry: its time-out in time-stamp clock ticks. */
void ZVI_EfmBondingOverEnetToptCreate(ZVI_efm_enet_module *m, const ZVI_efm_enet_group &g)
{
    if (m->topt.host)
        topt::Word3::ticks.update(m->topt.host + g.number * ZVI_EFM_TOPT_BYTES, topt_ticks(m->chip, g.config.timeout));
}

/* The group's RBNT entry for its receive channel (and its TOPT entry with a
   time-out mode). */
void ZVI_EfmBondingOverEnetRbntCreate(ZVI_efm_enet_module *m, ZVI_efm_enet_group &g, const ZVI_channel_record &r, const ZVI_npool &pool)
{
    namespace b = zvi::efm::rbnt;
    const uintptr_t e = m->rbnt.host + g.number * ZVI_EFM_RBNT_BYTES;
    const ZV_U32 bus14 = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(m->chip), ZVI_EFM_VBUS_RX) & 3u;
    const ZV_U32 mode_bits = (r.mode_word >> 8) & 3u;
    b::Word12::store(e, b::Word12::pack(b::Word12::valid(1), b::Word12::timeout_mode(g.config.timeout_mode),
                                        b::Word12::pool_bits(mode_bits), b::Word12::bus(bus14)));
    b::SeqTable::store(e, m->seq.bus + g.number * m->ras_table_size * 4u);
    b::Word56::store(e, b::Word56::pack(b::Word56::iw_mode(g.rx_iwmode & 1), b::Word56::int_mode(0),
                                        b::Word56::group_flag(g.config.group_flag & 1),
                                        b::Word56::rx_field(g.config.rx_field & 3),
                                        b::Word56::qnode_bits(mode_bits), b::Word56::rx_size(g.rx_size / 64),
                                        b::Word56::rx_param(g.config.rx_param),
                                        b::Word56::seq_shift(16 - log2_of(m->ras_table_size))));
    b::Word60::pool_offset.update(e, pool.entry_size);
    rbnt_link_slots(e, g.links, ZVI_EFM_MAX_LINKS_PER_GROUP);
    if (g.config.timeout_mode)
        ZVI_EfmBondingOverEnetToptCreate(m, g);
}

/* The group's class table once it has a transmit channel: every class in
   use, on the channel's queue node, with the default class value. */
void ZVI_EfmBondingOverEnetSetLinkChannels(ZVI_efm_enet_group &g, ZV_handle qnode)
{
    for (ZVI_efm_enet_class &k : g.classes) {
        k.in_use = 1;
        k.qnode = qnode;
        k.value = kDefaultClassValue;
    }
}

/* The receive channel of a group: checked before the Ethernet channel
   create takes anything, so a refusal leaves the group as it was. */
ZV_status rx_create(ZVI_efm_enet_module *m, ZV_handle *out, ZV_U32 tag, ZV_handle device, ZV_handle qnode,
                    ZV_U32 type, ZV_ch_enet *cfg, const ZVI_channel_family &enet)
{
    ZVI_efm_enet_group *g = is_enet_group(device) ? enet_group_of(m, device) : nullptr;
    if (!g)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    const ZVI_qnode_record *node = zvi::handle_class(qnode) == ZVI_HANDLE_QNODE &&
                                           zvi::handle_subtype(qnode) == kIwQnodeSubtype
                                       ? ZVI_RegistryQnodeGet(qnode)
                                       : nullptr;
    if (!node || !node->pool)
        return ZVI_ERROR(ZV_ERR_QNODE);
    if (!cfg)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    /* A fragment is reassembled into one buffer. */
    if (cfg->rx_limit >= node->pool->entry_size)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_MATRIX_BD_NOT_SUPPORTED);
    if (!m->rbnt.host)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ZV_status s = enet.create(out, tag, device, qnode, 0, type, cfg); ZV_ERROR_P(s))
        return s;
    ZVI_channel_record *r = channel_record(*out);
    if (!r)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    g->rx_channel = *out;
    g->rx_qnode = qnode;
    g->rx_size = cfg->rx_limit;
    g->rx_iwmode = cfg->iwmode;
    g->rx_intmode = cfg->intmode;
    g->rx_word = cfg->rx_word;
    ZVI_EfmBondingOverEnetRbntCreate(m, *g, *r, *node->pool);
    r->state |= kGroupChannelState;
    return ZV_OK;
}

/* A transmit channel of a group, made on an L2 shaping group of the group
   device (or on the device itself): every class of the group takes the
   channel's queue node. */
ZV_status tx_create(ZVI_efm_enet_module *m, ZV_handle *out, ZV_U32 tag, ZV_handle device, ZV_handle qnode,
                    ZV_U32 type, ZV_ch_enet *cfg, const ZVI_channel_family &enet)
{
    ZV_handle owner = device;
    if (zvi::handle_class(device) == ZVI_HANDLE_SHAPING_GROUP) {
        owner = ZVI_FmuL2GroupDeviceHandleGet(device);
        if (ZV_ERROR_P(owner))
            return owner;
    }
    ZVI_efm_enet_group *g = is_enet_group(owner) ? enet_group_of(m, owner) : nullptr;
    if (!g)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    if (ZV_status s = enet.create(out, tag, device, qnode, 1, type, cfg); ZV_ERROR_P(s))
        return s;
    ZVI_channel_record *r = channel_record(*out);
    if (!r)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    r->state |= kGroupChannelState;
    /* The binding finds the channel's class by its transmit queue. */
    r->tx_queue = static_cast<ZV_U8>(cfg ? cfg->tx_tq % ZVI_EFM_CLASSES : 0);
    ZVI_EfmBondingOverEnetSetLinkChannels(*g, qnode);
    return ZV_OK;
}

/* A channel of the link's device: disabled, deleted, freed, unassigned. */
ZV_status channel_remove(ZV_U32 chip, ZV_handle device, ZV_handle channel)
{
    const ZVI_channel_family *enet = zvi::family::channel(ZVI_CH_ENET);
    ZVI_channel_record *r = channel_record(channel);
    if (!enet || !r)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZVI_channel_ref ref{chip, channel, zvi::handle_class(channel) == ZVI_HANDLE_TX_CHANNEL ? 1u : 0u, r};
    ZV_status first = ZV_OK;
    const auto keep = [&first](ZV_status s) {
        if (ZV_ERROR_P(s) && !ZV_ERROR_P(first))
            first = s;
    };
    if ((r->state & ZVI_CH_STATE_ENABLED) && enet->disable)
        keep(enet->disable(&ref));
    if (enet->remove)
        keep(enet->remove(&ref));
    keep(ZVI_ChannelHandleFree(channel));
    keep(ZVI_DeviceUnassignChannel(device, channel));
    return first;
}

struct LinkPhy {
    ZVI_port_group *group = nullptr;
    ZV_U32 phy = 0;
};

LinkPhy link_phy(ZV_U32 chip, ZV_handle device, const ZVI_device_record &d)
{
    LinkPhy p;
    const ZV_U32 port = zvi::handle_index(d.port);
    ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    if (!groups || port >= ZVI_PORT_LIMIT_HOLDERS || ZVI_pg_pkt[port] >= ZVI_PORT_GROUPS)
        return p;
    if (ZV_ERROR_P(ZVI_HwEnetPhyIndexGet(device, &p.phy, nullptr)))
        return p;
    p.group = &groups[ZVI_pg_pkt[port]];
    return p;
}

/* The link's receive side on its PHY of the port group: the RCPT and
   host-queue entries it overwrites are kept for the delete, then the L2PI
   receive side goes to the group's node, tagged with the link's position. */
ZV_status rx_side_create(ZVI_efm_enet_module *m, const ZVI_efm_enet_group &g, ZVI_efm_enet_link &l,
                         ZVI_device_record *d, const LinkPhy &p, const ZVI_qnode_record *node)
{
    l.rcpt = zvi::table_entry(p.group->l2pi_rcpt, p.phy, ZVI_L2PI_RCPT_BYTES);
    l.host_queue = zvi::table_entry(p.group->l2pi_host_queue, p.phy, ZVI_L2PI_HOST_QUEUE_BYTES);
    for (ZV_U32 i = 0; i < 16; i++)
        l.rcpt_saved[i] = l.rcpt ? zvl_be_load32(l.rcpt + 4 * i) : 0;
    for (ZV_U32 i = 0; i < 8; i++)
        l.host_queue_saved[i] = l.host_queue ? zvl_be_load32(l.host_queue + 4 * i) : 0;
    const ZV_U32 tag = ZV_U32{l.position} << 16 | ZV_U32{g.number} << 24 | ZV_U32{l.header_length} << 8 |
                       ZV_U32{m->rx_bkgnd_mode ? 1u : 0u} << 7;
    l.rx_bd = 0;
    if (ZV_status s = ZVI_L2piRxChannelCreate(m->chip, l.device, d, node, p.group, p.phy, g.rx_iwmode, g.rx_intmode,
                                              static_cast<ZV_U16>(g.rx_word), l.rx_frag_size, &l.rx_bd, tag, 0);
        ZV_ERROR_P(s))
        return s;
    l.rx_made = 1;
    return ZV_OK;
}

/* The receive side of an Ethernet link: its device's frames go to the
   group's receive channel, tagged with the link's position. */
ZV_status ZVI_EfmBondingOverEnetRxLinkAdd(ZVI_efm_enet_module *m, ZVI_efm_enet_group &g, ZVI_efm_enet_link &l)
{
    const ZVI_qnode_record *node = ZVI_RegistryQnodeGet(g.rx_qnode);
    if (!node)
        return ZVI_ERROR(ZV_ERR_QNODE);
    const ZVI_channel_record *rx = channel_record(enet_group_rx_channel(m, g));
    if (!rx || !(rx->state & ZVI_CH_STATE_EXISTS))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_device_record *d = ZVI_DeviceRecordGet(l.device);
    ZVI_enet_device_record *ed = zvi::enet_device(d);
    const LinkPhy p = d ? link_phy(m->chip, l.device, *d) : LinkPhy{};
    if (!ed || !p.group)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    if (ZV_status s = ZVI_SaDeviceRxUDGet(m->chip, zvi::handle_index(l.device), &l.saved_rx_word); ZV_ERROR_P(s))
        return s;
    /* The entries as they were, to be put back at delete. */
    if (ZV_status s = rx_side_create(m, g, l, d, p, node); ZV_ERROR_P(s))
        return s;
    ed->enet.rx_channel = g.rx_channel;
    ZV_U32 word = 0;
    if (ZV_status s = ZVI_SaDeviceRxUDGet(m->chip, zvi::handle_index(l.device), &word); ZV_ERROR_P(s))
        return s;
    word |= kCfuRxLink;
    if (!l.crc_flag)
        word &= ~kCfuRxCrc;
    return ZVI_SaDeviceRxUDSet(m->chip, d, &word, nullptr);
}

constexpr ZV_U32 kStreamMark = 0x100000u; /* stream-table word: the stream's receive side is a bonding link */

bool g999_link(const ZVI_efm_enet_link &l) { return zvi::handle_subtype(l.device) == ZVI_DEV_CLASS; }

/* The receive side of a G.999 link: the stream's frames (on its PHY of the
   Ethernet port group) go to the group's receive channel, tagged with the
   link's position. */
ZV_status ZVI_EfmBondingOverG999RxLinkAdd(ZVI_efm_enet_module *m, ZVI_efm_enet_group &g, ZVI_efm_enet_link &l, ZV_U32 stream_id)
{
    const ZVI_qnode_record *node = ZVI_RegistryQnodeGet(g.classes[0].qnode);
    if (!node)
        return ZVI_ERROR(ZV_ERR_QNODE);
    const ZVI_channel_record *rx = channel_record(enet_group_rx_channel(m, g));
    if (!rx || !(rx->state & ZVI_CH_STATE_EXISTS))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_device_record *d = ZVI_DeviceRecordGet(l.device);
    const LinkPhy p = d ? link_phy(m->chip, l.device, *d) : LinkPhy{};
    const uintptr_t stream = p.group ? zvi::table_entry(p.group->g999_rspt, p.phy, ZVI_L2PI_RSPT_BYTES) : 0;
    if (!p.group || !stream)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    if (ZV_status s = rx_side_create(m, g, l, d, p, node); ZV_ERROR_P(s))
        return s;
    l.stream_entry = stream;
    l.stream_saved = zvi::l2pi::RsptWord::load(stream);
    zvi::l2pi::RsptWord::store(stream, stream_id | kStreamMark);
    return ZV_OK;
}

} // namespace

ZV_status enet_g999_link_channels(ZVI_efm_enet_module *m, ZVI_efm_enet_group &g, ZVI_efm_enet_link &l,
                                  ZV_U32 stream_id)
{
    const zvi::Site site{ZVI_SOURCE, "ZVI_HwEfmBondingOverG999CreateShapingGroupsOverStream",
                         static_cast<ZV_U32>(__LINE__)};
    ZV_handle ch = 0;
    ZV_status s = zvi::module_call<&ZVI_service_ops::enet_efm_g999_link_create>(
        zvi::unconfigured(site, "ZVI_EnetEfmG999LinkCreate", ZV_ERR_UNIMPLEMENTED), l.device, g.classes[0].qnode,
        l.qnode, &ch);
    if (ch != 0 && !ZV_ERROR_P(ch))
        l.class_channels[0] = ch;
    if (!ZV_ERROR_P(s))
        s = ZVI_EfmBondingOverG999RxLinkAdd(m, g, l, stream_id);
    if (ZV_ERROR_P(s)) {
        (void)enet_link_channels_remove(m, g, l);
        (void)ZVI_HwEfmBondingOverEnetDeleteShapingGroupsOnLink(l.device);
    }
    return s;
}

ZV_handle enet_group_rx_channel(ZVI_efm_enet_module *m, ZVI_efm_enet_group &g)
{
    if (g.rx_channel == ZVI_EFM_NONE || g.device.enet.rx_channel == g.rx_channel)
        return g.rx_channel;
    /* The channel went through the generic delete, which empties the group
       device's receive slot: the group forgets it, and its RBNT entry stops
       naming a channel to reassemble into. */
    g.rx_channel = ZVI_EFM_NONE;
    g.rx_qnode = 0;
    if (m && m->rbnt.host)
        rbnt::Word12::valid.update(m->rbnt.host + g.number * ZVI_EFM_RBNT_BYTES, 0);
    return ZVI_EFM_NONE;
}

ZV_status ZVI_EfmBondingOverEnetLinkChannelCreate(ZVI_efm_enet_module *m, ZVI_efm_enet_group &g, ZVI_efm_enet_link &l)
{
    const zvi::Site site{ZVI_SOURCE, "ZVI_EfmBondingOverEnetLinkChannelCreate", static_cast<ZV_U32>(__LINE__)};
    ZV_handle ch = 0;
    ZV_status s = zvi::module_call<&ZVI_service_ops::enet_efm_link_channel_create>(
        zvi::unconfigured(site, "ZVI_EnetEfmLinkChannelCreate", ZV_ERR_UNIMPLEMENTED), l.device, g.classes[0].qnode,
        &ch);
    if (!ZV_ERROR_P(s)) {
        l.class_channels[0] = ch;
        s = zvi::module_call<&ZVI_service_ops::iw_tx_binding_fast_create>(
            zvi::unconfigured(site, "ZVI_IwTxBindingFastCreate", ZV_ERR_UNIMPLEMENTED), ch, ZV_U32{0},
            ZV_U32{l.qnode});
    }
    if (!ZV_ERROR_P(s))
        s = ZVI_PktChannelEnable(ch);
    if (!ZV_ERROR_P(s))
        s = ZVI_EfmBondingOverEnetRxLinkAdd(m, g, l);
    if (ZV_ERROR_P(s))
        (void)enet_link_channels_remove(m, g, l);
    return s;
}

ZV_status enet_link_channels_remove(ZVI_efm_enet_module *m, ZVI_efm_enet_group &, ZVI_efm_enet_link &l)
{
    ZV_status first = ZV_OK;
    const auto keep = [&first](ZV_status s) {
        if (ZV_ERROR_P(s) && !ZV_ERROR_P(first))
            first = s;
    };
    for (ZV_handle &c : l.class_channels)
        if (c != ZVI_EFM_NONE) {
            keep(channel_remove(m->chip, l.device, c));
            c = ZVI_EFM_NONE;
        }
    ZVI_device_record *d = ZVI_DeviceRecordGet(l.device);
    const bool g999 = g999_link(l);
    if (ZVI_enet_device_record *ed = g999 ? nullptr : zvi::enet_device(d))
        ed->enet.rx_channel = ZVI_ENET_NONE32;
    if (l.rx_made) {
        if (l.rx_bd)
            keep(ZVI_BdFreeToFbp(m->chip, l.rx_bd, nullptr));
        for (ZV_U32 i = 0; l.rcpt && i < 16; i++)
            zvl_be_store32(l.rcpt + 4 * i, l.rcpt_saved[i]);
        for (ZV_U32 i = 0; l.host_queue && i < 8; i++)
            zvl_be_store32(l.host_queue + 4 * i, l.host_queue_saved[i]);
        if (l.stream_entry)
            zvi::l2pi::RsptWord::store(l.stream_entry, l.stream_saved);
        if (d && !g999)
            keep(ZVI_SaDeviceRxUDSet(m->chip, d, &l.saved_rx_word, nullptr));
        l.rx_made = 0;
        l.rx_bd = 0;
        l.stream_entry = 0;
    }
    return first;
}

void enet_link_rx_active(ZVI_efm_enet_link &l, bool on)
{
    if (!l.rx_made || !l.rcpt)
        return;
    const ZV_U32 w = zvi::l2pi::RcptValue::load(l.rcpt);
    zvi::l2pi::RcptValue::store(l.rcpt, on ? (w | kRxActive) : (w & ~kRxActive));
}

} // namespace zvi::efm

using namespace zvi::efm;

extern "C" {

ZV_status ZVI_EfmBondingOverEnetChannelCreate(ZV_handle *out, ZV_U32 tag, ZV_handle device, ZV_handle qnode,
                                              ZV_U32 direction, ZV_U32 type, void *config)
{
    ZVI_efm_enet_module *m = ZVI_EfmEnetModule(zvi::handle_chip(device));
    if (!m)
        return ZVI_ERROR(ZV_ERR_ZDRV_MODULE_UNINITIALIZED);
    const ZVI_channel_family *enet = zvi::family::channel(ZVI_CH_ENET);
    if (!enet || !enet->create || !out)
        return ZVI_ERROR(ZV_ERR_PROTOCOL);
    ZV_ch_enet *cfg = static_cast<ZV_ch_enet *>(config);
    if (direction == 1)
        return tx_create(m, out, tag, device, qnode, type, cfg, *enet);
    return rx_create(m, out, tag, device, qnode, type, cfg, *enet);
}

ZV_status ZVI_EfmBondingOverEnetChannelEnable(ZV_handle channel) { return ZVI_PktChannelEnable(channel); }

ZV_status ZVI_EfmBIwTxBindingCreate(ZVI_channel_record *record, ZV_U32 kind, ZV_U32 value)
{
    ZVI_efm_enet_module *m = record ? ZVI_EfmEnetModule(zvi::handle_chip(record->device)) : nullptr;
    if (!m)
        return ZVI_ERROR(ZV_ERR_ZDRV_MODULE_UNINITIALIZED);
    if (kind != 0)
        return ZVI_ERROR(ZV_ERR_BAD_TX_BINDING_TYPE);
    ZVI_efm_enet_group *g = enet_group_of(m, record->device);
    if (!g)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    g->classes[record->tx_queue % ZVI_EFM_CLASSES].value = value;
    return ZV_OK;
}

/* A group's receive channel: record `group number` of its channel group,
   one per group (the module sized the group at init). */
static ZV_status group_channel_allocate(ZVI_device_record *record, ZV_U32, ZV_U32 direction, ZV_U32 base,
                                        ZVI_channel_slot *slots, ZVI_channel_group *group, ZV_U32 *index)
{
    if (!record || !slots || !group || !index || direction != 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZVI_efm_enet_group *g = zvi::device_record<ZVI_efm_enet_group>(record);
    if (g->number >= group->limit)
        return ZVI_ERROR(ZV_ERR_NO_FREE_CHANNEL);
    if (slots[base + g->number].record.state & ZVI_CH_STATE_EXISTS)
        return ZVI_ERROR(ZV_ERR_NO_FREE_CHANNEL);
    *index = base + g->number;
    return ZV_OK;
}

/* The group devices of bonding over Ethernet: made by the module's commit,
   they take channels only. */
const ZVI_device_family ZVI_EfmBondingOverEnetGroupFamily = {
    .name = "EFM bonding group over Ethernet",
    .port_kinds = 0,
    .types = 0,
    .handle_class = 0,
    .subtype_first = 0,
    .subtype_last = 0,
    .commit_stage = 0,
    .record_size = 0,
    .create = nullptr,
    .alloc = nullptr,
    .commit = nullptr,
    .enable = nullptr,
    .disable = nullptr,
    .modify = nullptr,
    .remove = nullptr,
    .statistics = nullptr,
    .statistics_reset = nullptr,
    .flush = nullptr,
    .count = nullptr,
    .display = nullptr,
    .channel_create = ZVI_EfmBondingOverEnetChannelCreate,
    .channel_allocate = group_channel_allocate,
    .rate_limit = nullptr,
    .phy = nullptr,
    .record_of = nullptr,
};

} // extern "C"
