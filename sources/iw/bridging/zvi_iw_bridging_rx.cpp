/*
 * The bridging receive binding and VLAN priority maps (see
 * zvi_iw_bridging_rx.h).
 */
#define ZVI_SOURCE "../sources/iw/bridging/zvi_iw_bridging"
#include "core/zvi_status.h"

#include "iw/bridging/zvi_iw_bridging_rx.h"

#include <span>

#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_iw_gap_size.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_priority_map.h"
#include "iw/core/zvi_iw_rx_binding.h"
#include "iw/core/zvi_registry_iw.h"
#include "zvl_access.h"

/* The bridging words of an L2IWT entry (16-bit words, in a host image:
   word k is bytes 2k and 2k + 1). */
namespace zvi::l2iwt_bridging {
enum Word : ZV_U32 { kFlags = 0, kSystem = 1, kInputPort = 2, kBuffer = 3, kMru = 4, kVlan = 5, kBport = 6, kOptions = 7 };

struct Bit {
    ZV_U32 shift, width;
    constexpr ZV_U16 of(ZV_U32 v) const { return static_cast<ZV_U16>((v & ((1u << width) - 1)) << shift); }
};
/* u16 0, control flags */
inline constexpr Bit port_word{15, 1};      /* the IW port's port_word is 1 */
inline constexpr Bit forwarding{13, 1};     /* the IW port's mode byte is 4 */
inline constexpr Bit encapsulation{12, 1};
inline constexpr Bit always{9, 1};
inline constexpr Bit priority{6, 3};
inline constexpr Bit vlan_aware_option{7, 1};
inline constexpr Bit option_d{5, 11};       /* bport_option_d << 5 */
inline constexpr Bit vlan_aware{4, 1};      /* system type 2 */
inline constexpr Bit option_b_3{3, 1};
inline constexpr Bit option_b_2{2, 1};
inline constexpr Bit unaware_or_a{1, 1};
inline constexpr Bit no_learning{0, 1};
/* u16 2, system word */
inline constexpr Bit classifier{13, 3};
inline constexpr Bit s_tag{12, 1};
inline constexpr Bit system_index{0, 12};
/* u16 6, buffer word */
inline constexpr Bit gap{8, 8};
/* u16 10, VLAN word */
inline constexpr Bit vlan_priority{13, 3};
inline constexpr Bit vlan_id{0, 12};
/* u16 14, port options */
inline constexpr Bit option_g_zero{15, 1};
inline constexpr Bit option_e_one{14, 1};
inline constexpr Bit option_e_zero{13, 1};
inline constexpr Bit option_f{12, 4};
inline constexpr Bit tunnel_or_log{11, 1};
inline constexpr Bit flag_0{10, 1};
inline constexpr Bit option_c{9, 1};
inline constexpr Bit option_i{8, 1};
inline constexpr Bit oam{7, 1};
inline constexpr Bit iw_mode_0x100{6, 1};
inline constexpr Bit parsing{2, 4};         /* flag-byte bits 2, 3, 4, 5 at bits 5, 4, 3, 2 */

static_assert(always.of(1) == 0x0200 && vlan_aware.of(1) == 0x0010 && priority.of(5) == 0x0140);
static_assert(vlan_priority.of(7) == 0xE000 && option_e_zero.of(1) == 0x2000);
} // namespace zvi::l2iwt_bridging

/* A PFMT entry (16 bytes per port): the port's S-tag Ethernet type. */
namespace zvi::pfmt {
struct Etype : zvl::Reg<Etype, 8> {
    static constexpr Field stag_etype{16, 16};
};
} // namespace zvi::pfmt

namespace {

namespace lw = zvi::l2iwt_bridging;

constexpr ZV_U32 kRxAll = 0xFFFFFFFFu;
constexpr ZV_U32 kCmdSystem = 0x1, kCmdExtra = 0x2, kCmdMru = 0x4, kCmdEncapsulation = 0x40, kCmdPort = 0x80,
                 kCmdPriority = 0x100, kCmdVlan = 0x200;
constexpr ZV_U32 kMruBitsShift = 4;         /* command bits 5-4: how u16 8 follows a modify */
constexpr ZV_U32 kPriorityDefault = 255;
constexpr ZV_U32 kSubtypeAal5 = 5, kSubtypeHdlc = 21, kSubtypeAtmLast = 20;
constexpr ZV_U32 kEncapsulationHdlc = 64, kEncapsulationMax = 5;
constexpr ZV_U32 kForwarding = 4;           /* IW port mode byte of a forwarding bridge port */
constexpr ZV_U32 kIwModeOption = 0x100;
constexpr ZV_U32 kPfmtEntry = 16;
constexpr ZV_U32 kVlanMap = 2;              /* the map subtype of VLAN priority maps */
constexpr ZV_U32 kRxNone = 0xFFFFFFFFu;       /* end of a free list */
constexpr ZV_U32 kSubtype0InputPort = 28, kSubtype0Buffer = 30; /* bytes of a subtype-0 channel's receive entry */

void put(ZV_U16 *w, lw::Word k, lw::Bit b, ZV_U32 v) { w[k] = static_cast<ZV_U16>((w[k] & ~b.of(0xFFFFu)) | b.of(v)); }

/* The binding's keeping place: the channel's or device's record. */
ZVI_iw_rx_bridging *kept(ZV_handle h)
{
    const ZV_U32 chip = zvi::handle_chip(h);
    if (zvi::handle_class(h) == ZVI_HANDLE_RX_CHANNEL) {
        ZVI_channel_record *r = zvi::find<zvi::slot::RxChannel>(chip, zvi::handle_index(h));
        return r ? &r->iw_bridging : nullptr;
    }
    ZVI_device_record *d = ZVI_DeviceRecordGet(h);
    return d ? &d->iw_bridging : nullptr;
}

bool channel_or_device(ZV_handle h)
{
    const ZV_U32 cls = zvi::handle_class(h);
    return cls == ZVI_HANDLE_RX_CHANNEL || cls == ZVI_HANDLE_DEVICE;
}

const ZVI_iw_bport_entry *bport_of(const ZVI_iw_port_entry *port)
{
    return port ? static_cast<const ZVI_iw_bport_entry *>(port->shadow) : nullptr;
}

/* The port entry of `bport` when it is a live bridge port of the binding's
   system (its interworking port in use, owned by that bridging system, with
   its bridge-port record); NULL otherwise: a free port, another system's or
   a routing port (whose record is not a bridge port's) is never read as one. */
const ZVI_iw_port_entry *live_bport(ZV_U32 chip, ZV_handle bport, ZV_U32 system_type, ZV_U32 system_index)
{
    if (zvi::handle_class(bport) != ZVI_HANDLE_IW_PORT || zvi::handle_chip(bport) != chip)
        return nullptr;
    const ZVI_iw_port_entry *p = ZVI_RegistryIwPort(chip, zvi::handle_index(bport));
    if (!p || p->state != ZVI_IW_PORT_STATE_IN_USE || !p->shadow)
        return nullptr;
    const ZV_handle owner = p->system;
    const bool ours = zvi::handle_class(owner) == ZVI_HANDLE_IW_SYSTEM && zvi::handle_chip(owner) == chip &&
                      zvi::handle_subtype(owner) == system_type && zvi::handle_index(owner) == system_index;
    return ours ? p : nullptr;
}

/* A receive channel of subtype 0 keeps the bridging words of its binding in
   its entry of its port group's receive table (it has no L2IWT entry): the
   input-port word at byte 28, the buffer word at byte 30. */
void subtype0_words(ZV_handle channel, ZV_U32 chip, const ZV_U16 *w)
{
    uintptr_t entry = 0, aux = 0;
    if (ZV_ERROR_P(ZVI_GetL2iwtPtr(channel, chip, &entry, &aux)) || aux == 0)
        return;
    zvl_be_store16(aux + kSubtype0InputPort, w[lw::kInputPort]);
    zvl_be_store16(aux + kSubtype0Buffer, w[lw::kBuffer]);
}

/* Writes a port's S-tag Ethernet type into its PFMT entry, found through
   the tag map; nothing when the chip keeps no such table. */
void stag_table_write(ZV_U32 chip, const ZVI_iw_port_entry &port, ZV_U16 etype)
{
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(chip);
    const ZV_U16 *tags = ZVI_RegistryIwGlobalIwPortTag2HGet(chip);
    if (!bases || !tags || port.tag >= ZVI_IW_PORT_TAGS || tags[port.tag] == ZVI_IW_PORT_TAG_NONE)
        return;
    if (const uintptr_t pfmt = bases[ZVI_IW_BASE_PFMT + 1])
        zvi::pfmt::Etype::stag_etype.update(pfmt + uintptr_t{tags[port.tag]} * kPfmtEntry, etype);
}

ZV_status gap_check(ZV_U32 chip, ZV_U32 gap)
{
    const ZVI_iw_gap_size *g = zvi::find<zvi::slot::IwGapSize>(chip);
    if (g == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    if (gap < g->second)
        return ZVI_ERROR(ZV_ERR_IW_BUFFER_INSUFFICIENT_GAP_SIZE);
    if (gap > g->max_data_offset)
        return ZVI_ERROR(ZV_ERR_IW_BUFFER_GAP_SIZE_EXCEEDED);
    return ZV_OK;
}

ZV_U16 vlan_word(const ZVI_iw_bport_entry *bport, const ZVI_iw_rx_bridging &k)
{
    const ZV_U32 dv = bport ? bport->default_vlan : 0;
    if (!k.priority_set || k.priority == kPriorityDefault)
        return static_cast<ZV_U16>(dv);
    return static_cast<ZV_U16>(lw::vlan_priority.of(k.priority) | lw::vlan_id.of(dv));
}

/* The closing steps of the bridge-port words. */
void closing(const ZVI_iw_bridging &b, const ZVI_iw_bport_entry *bport, ZV_U32 system_index, ZV_U16 *w)
{
    if (b.classification_mode == 2 && (!bport || bport->bport_option_h == 0))
        put(w, lw::kSystem, lw::classifier, b.classifier_type & 0xFF);
    if (b.vlan_aware_option == 1)
        put(w, lw::kFlags, lw::vlan_aware_option, 1);
    w[lw::kSystem] |= lw::system_index.of(system_index);
}

/* VLAN maps: the VPMT list of the chip's interworking record. */
struct Vpmt {
    ZVI_iw_free_list &list;
    ZV_U32 count;
    uintptr_t base;

    uintptr_t map(ZV_U32 index) const { return base + uintptr_t{index} * ZVI_VPMT_MAP_BYTES; }
    bool in_use(ZV_U32 index) const
    {
        return list.entries && index != 0 && index < count && list.entries[index].word0 == ZVI_IW_MAP_IN_USE;
    }
};

Vpmt vpmt(ZVI_iw_global_record &g)
{
    return {g.vpmt_block, g.iw_max.vlan_priority_maps, g.iw_bases[ZVI_IW_BASE_VLAN_MAPPING + 1]};
}

/* Modify and delete: the created map `map` names, under the registry lock. */
template <typename Work> ZV_status with_vlan_map(const zvi::Site &site, ZV_handle map, Work &&work)
{
    const auto h = zvi::decode(site, map, zvi::class_set(ZVI_HANDLE_PRIORITY_MAP), 0, ZV_ERR_HANDLE);
    if (!h)
        return h.status();
    if (h->subtype != kVlanMap)
        return zvi::raise(site, ZV_ERR_HANDLE);
    zvi::RegistryCall call(site, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    const auto g = zvi::get<zvi::slot::IwGlobal>(site, h->chip);
    if (!g)
        return g.status();
    const Vpmt t = vpmt(*g);
    if (!t.in_use(h->index))
        return zvi::raise(site, ZV_ERR_HANDLE);
    return work(t, h->index);
}

} // namespace

extern "C" {

ZV_status ZVI_IwBridgingL2iwtCommonModify(ZV_U32 chip, ZV_U32 system_type, ZV_U32 system_index,
                                          const ZVI_iw_bridging *bridging, ZV_U32 bport_index,
                                          const ZVI_iw_port_entry *port, ZV_U16 *l2iwt, ZV_U32 command)
{
    if (!bridging || !l2iwt)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZVI_iw_bridging &b = *bridging;
    ZV_U16 *w = l2iwt;
    put(w, lw::kFlags, lw::always, 1);
    if (system_type == 2)
        put(w, lw::kFlags, lw::vlan_aware, 1);
    w[lw::kSystem] = 0;
    const ZVI_iw_bport_entry *bport = bport_of(port);
    if (!(command & kCmdPort)) {
        if (!(command & kCmdSystem)) {
            w[lw::kSystem] = lw::system_index.of(system_index);
            return ZV_OK;
        }
        closing(b, bport, system_index, w);
        return ZV_OK;
    }
    if (!port || !bport)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    /* 1. */
    if (b.s_tag && bport->stag_etype != 0) {
        put(w, lw::kSystem, lw::s_tag, 1);
        stag_table_write(chip, *port, bport->stag_etype);
    }
    /* 2. */
    if (system_type == 2 && bport->bport_option_a != 0 && b.member_set_hash == 0)
        return ZVI_ERROR(ZV_ERR_IW_SYS_NO_MEMBER_SET);
    if (bport->learning == 1 && b.member_set_hash == 0)
        return ZVI_ERROR(ZV_ERR_IW_SYS_LEARNING_DISABLED);
    if (port->mode != kForwarding && b.fdb_hash == 0)
        return ZVI_ERROR(ZV_ERR_IW_SYS_NO_FORWARDING_TABLE);
    /* 3. */
    ZV_U16 f = w[lw::kFlags];
    f |= lw::port_word.of(port->port_word == 1);
    f |= lw::forwarding.of(port->mode == kForwarding);
    f |= lw::option_d.of(bport->bport_option_d);
    f |= lw::option_b_3.of(bport->bport_option_b == 1 || bport->bport_option_b == 3);
    f |= lw::option_b_2.of(bport->bport_option_b == 2 || bport->bport_option_b == 3);
    f |= lw::unaware_or_a.of(system_type == 1 || bport->bport_option_a == 0);
    f |= lw::no_learning.of(bport->learning == 0);
    w[lw::kFlags] = f;
    w[lw::kInputPort] = static_cast<ZV_U16>(port->input_port & 0xFFFF);
    w[lw::kBport] = static_cast<ZV_U16>(bport_index);
    ZV_U16 o = 0;
    o |= lw::option_g_zero.of(bport->bport_option_g == 0);
    o |= lw::option_e_one.of(bport->bport_option_e == 1);
    o |= lw::option_e_zero.of(bport->bport_option_e == 0);
    o |= static_cast<ZV_U16>(bport->bport_option_f << 12);
    o |= lw::tunnel_or_log.of(bport->vlan_tunnel == 1 || bport->log == 1);
    o |= lw::flag_0.of(bport->flags & 1);
    o |= lw::option_c.of(bport->bport_option_c == 1);
    o |= lw::option_i.of(bport->bport_option_i == 1);
    o |= lw::oam.of(zvi::find<zvi::slot::IwEnetOam>(chip) != nullptr && (bport->oam_flags & 1));
    o |= lw::iw_mode_0x100.of(ZVI_RegistryIwModesCheck(chip, kIwModeOption) != 0);
    /* flag-byte bits 2, 3, 4, 5 give option bits 5, 4, 3, 2 */
    for (ZV_U32 k = 0; k < 4; k++)
        if (bport->flags & (1u << (2 + k)))
            o |= static_cast<ZV_U16>(1u << (5 - k));
    w[lw::kOptions] = o;
    /* 4. */
    closing(b, bport, system_index, w);
    return ZV_OK;
}

ZV_status ZVI_IwBridgeRxBindingCreate(ZV_handle channel, ZV_U32 queue_value, ZV_U32 system_type,
                                      ZV_U32 system_index, ZV_U32 chip, ZV_U32 extra_value, ZV_U32 base_value,
                                      ZV_U8 *gap_out, ZV_U16 *l2iwt, ZV_U32 command, bool create,
                                      const ZV_rx_binding_bridging *config)
{
    if (!l2iwt || !config)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    ZV_U16 *w = l2iwt;
    const ZV_rx_binding_bridging &r = *config;
    const ZV_U32 cls = zvi::handle_class(channel);
    const ZV_U32 subtype = zvi::handle_subtype(channel);
    /* 1. */
    if (!channel_or_device(channel))
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
    w[lw::kFlags] = 0;
    bool flag = false;
    ZV_U32 priority = 0;
    if (cls == ZVI_HANDLE_RX_CHANNEL) {
        if (subtype > kSubtypeAtmLast) {
            if (subtype == kSubtypeHdlc) {
                priority = r.priority;
                flag = r.encapsulation_mode == kEncapsulationHdlc;
            }
        } else {
            if ((command & kCmdEncapsulation) && r.encapsulation_mode > kEncapsulationMax)
                return ZVI_ERROR(ZV_ERR_BAD_ENCAP_MODE);
            flag = r.encapsulation_mode & 1;
            priority = subtype == kSubtypeAal5 ? r.priority : 0;
        }
    }
    /* 2. */
    const ZVI_iw_bridging *b = ZVI_RegistryIwBridging(chip, system_index);
    if (!b)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (ZV_status s = gap_check(chip, b->gap_size); ZV_ERROR_P(s))
        return s;
    if (gap_out)
        *gap_out = b->gap_size;
    /* 3. */
    if (command & kCmdEncapsulation)
        put(w, lw::kFlags, lw::encapsulation, flag);
    if (command & kCmdPriority)
        put(w, lw::kFlags, lw::priority, priority);
    /* 4. The input bridge port: a live bridge port of this system. Only the
       commands that read the port's words look for it: a channel whose port
       was deleted can still leave its system and change its other words. */
    ZVI_iw_rx_bridging *k = kept(channel);
    ZV_handle bport = 0;
    const ZVI_iw_port_entry *port = nullptr;
    if (command & (kCmdVlan | kCmdPort | kCmdSystem)) {
        if (command & (kCmdVlan | kCmdPort)) {
            bport = r.input_bport;
        } else {
            if (!k)
                return ZVI_ERROR(ZV_ERR_NULL_PTR);
            bport = k->bport;
        }
        port = live_bport(chip, bport, system_type, system_index);
        if (!port)
            return ZVI_ERROR(ZV_ERR_INPUT_BPORT_HANDLE);
    }
    /* 5. */
    if (ZV_status s = ZVI_IwBridgingL2iwtCommonModify(chip, system_type, system_index, b, zvi::handle_index(bport),
                                                      port, w, command);
        ZV_ERROR_P(s))
        return s;
    /* 6. A new binding starts from the port's own priority. */
    if (command & kCmdPort) {
        if (!k)
            return ZVI_ERROR(ZV_ERR_NULL_PTR);
        k->bport = bport;
        k->system = port->system;
        if (create)
            k->priority_set = 0;
    }
    /* 7. */
    w[lw::kBuffer] = static_cast<ZV_U16>(base_value | queue_value << 2 | lw::gap.of(b->gap_size));
    if (command & kCmdExtra)
        w[lw::kBuffer] |= static_cast<ZV_U16>(extra_value << 4);
    /* 8. */
    const bool aal5 = cls == ZVI_HANDLE_RX_CHANNEL && subtype == kSubtypeAal5;
    if (command & kCmdMru) {
        if (aal5) {
            w[lw::kMru] = 0;
        } else {
            if (!k)
                return ZVI_ERROR(ZV_ERR_NULL_PTR);
            w[lw::kMru] = r.mru;
            k->value = r.mru;
        }
    }
    switch ((command >> kMruBitsShift) & 3) {
    case 1:
        if (!aal5)
            w[lw::kMru] = 0;
        break;
    case 2:
        if (!aal5) {
            if (!k)
                return ZVI_ERROR(ZV_ERR_NULL_PTR);
            w[lw::kMru] = k->value;
        }
        break;
    default:
        break;
    }
    /* 9. */
    if (command & (kCmdVlan | kCmdPort)) {
        if (!k)
            return ZVI_ERROR(ZV_ERR_NULL_PTR);
        w[lw::kVlan] = vlan_word(bport_of(port), *k);
    }
    /* 10. */
    if (cls == ZVI_HANDLE_RX_CHANNEL && subtype == 0)
        subtype0_words(channel, chip, w);
    return ZV_OK;
}

ZV_status ZVI_IwBridgeRxBindingPriorityModify(ZV_handle channel, ZV_U32 chip, ZV_U16 *l2iwt, ZV_U32 priority)
{
    (void)chip;
    if (!channel_or_device(channel))
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
    ZVI_iw_rx_bridging *k = kept(channel);
    if (!k || !l2iwt)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    /* The port is found before anything is kept: its index may have gone
       to another system's port since the binding took it. */
    const ZV_U32 owner_chip = zvi::handle_chip(channel);
    const ZVI_iw_port_entry *port = k->bport ? live_bport(owner_chip, k->bport, zvi::handle_subtype(k->system),
                                                          zvi::handle_index(k->system))
                                             : nullptr;
    if (!port)
        return ZVI_ERROR(ZV_ERR_INPUT_BPORT_HANDLE);
    k->priority = static_cast<ZV_U8>(priority);
    k->priority_set = 1;
    l2iwt[lw::kVlan] = vlan_word(bport_of(port), *k);
    return ZV_OK;
}

ZV_handle ZV_IwVlanPriorityMapCreate(ZV_U32 unused, ZV_U32 chip, const ZV_priority_vpmt_entry *records)
{
    (void)unused;
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, chip);
    if (!call)
        return call.status();
    const auto g = zvi::get<zvi::slot::IwGlobal>(ZVI_SITE, chip);
    if (!g)
        return g.status();
    if (!records)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const Vpmt t = vpmt(*g);
    ZVI_iw_free_list &l = t.list;
    if (!l.entries || l.head == kRxNone || l.head >= t.count)
        return ZVI_ERROR(ZV_ERR_NO_FREE_VPMT);
    const ZV_U32 index = l.head;
    l.head = l.entries[index].next;
    if (l.head == kRxNone)
        l.tail = kRxNone;
    l.entries[index].next = kRxNone;
    l.entries[index].word0 = ZVI_IW_MAP_IN_USE;
    (void)ZVI_IwVlanPriorityMapModify(t.map(index), kRxAll, records, records);
    return zvi::handle_make(ZVI_HANDLE_PRIORITY_MAP, kVlanMap, chip, index);
}

ZV_status ZV_IwVlanPriorityMapModify(ZV_handle map, ZV_U32 mode, const ZV_priority_vpmt_entry *records)
{
    const zvi::Site site = ZVI_SITE;
    return with_vlan_map(site, map, [&](const Vpmt &t, ZV_U32 index) {
        if (!records)
            return zvi::raise(site, ZV_ERR_CONFIG);
        return ZVI_IwVlanPriorityMapModify(t.map(index), mode, records, records);
    });
}

ZV_status ZV_IwVlanPriorityMapDelete(ZV_handle map)
{
    return with_vlan_map(ZVI_SITE, map, [map](const Vpmt &t, ZV_U32 index) {
        for (ZV_U32 k = 0; k < 2 * ZV_IW_VPMT_RECORDS; k++)
            zvl_be_store32(t.map(index) + 4 * k, ZVI_VPMT_FREE_ENTRY);
        /* At the tail: reused after every map that was free before. */
        ZVI_iw_free_list &l = t.list;
        l.entries[index].word0 = 0;
        l.entries[index].next = kRxNone;
        if (l.tail == kRxNone)
            l.head = index;
        else
            l.entries[l.tail].next = index;
        l.tail = index;
        return ZV_status{map};
    });
}

} // extern "C"
