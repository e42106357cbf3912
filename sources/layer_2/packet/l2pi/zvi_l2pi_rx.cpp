/*
 * The L2PI receive side of a device's PHY: the CFU receive user-data word,
 * the RCPT and host-queue entries a receive channel writes, and the G.999
 * RSPT entry (see zvi_l2pi.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/l2pi/zvi_l2pi"
#include "core/zvi_status.h"

#include <algorithm>

#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "layer_2/packet/l2pi/zvi_l2pi.h"

namespace {

using namespace zvi::l2pi;

constexpr ZV_U32 kFbpVbus = 15;
constexpr ZV_U32 kRxEnetGroup = 10;
constexpr ZV_U32 kBondingGroupDevice = 18; /* class 24: an EFM-bonding group device */
constexpr ZV_U32 kG999Subtype = 26;
constexpr ZV_U32 kSmallestStart = 0x3FC0;  /* the smallest-buffer search of a multi-pool node starts here */
constexpr ZV_U32 kBufferUnit = 64;

bool class_handle(ZV_handle h)
{
    const ZV_U32 sub = zvi::handle_subtype(h);
    return zvi::handle_class(h) == ZVI_HANDLE_DEVICE_2 && (sub == ZVI_DEV_CLASS || sub == ZVI_DEV_INTSW_CLASS);
}

ZV_U8 pool_id(ZV_handle pool) { return static_cast<ZV_U8>(zvi::handle_index(pool)); }

/* What a receive channel reads of its queue node. */
struct NodeView {
    ZV_U32 pool_id = 0;       /* kinds 2, 15: of the (first) pool; kind 14: its pool field */
    ZV_U32 buffer = 0;        /* the buffer size of the receive word */
    ZV_U32 smallest = 0;      /* the smallest pool buffer size (RCPT byte 26 x 64) */
    ZV_U32 adjunct = 0;       /* the data offset of the buffers */
    ZV_U32 pool_bus = 0;      /* kind 2: the pool's bus byte */
    bool ok = false;
};

NodeView view_of(const ZVI_qnode_record &n)
{
    NodeView v;
    switch (n.kind) {
    case ZVI_QNODE_KIND_IW:
        if (!n.pool)
            return v;
        v.pool_id = pool_id(n.body.iw.pool);
        v.buffer = v.smallest = n.pool->entry_size;
        v.adjunct = n.pool->data_offset;
        v.pool_bus = n.pool->bus;
        v.ok = true;
        return v;
    case ZVI_QNODE_KIND_IW_WEIGHTED: {
        const ZVI_qnode_weighted &w = n.body.weighted;
        v.pool_id = pool_id(w.pool[0]);
        v.smallest = kSmallestStart;
        for (ZV_U32 k = 0; k < w.count && k < ZVI_QNODE_POOLS; k++)
            if (w.slot[k])
                v.smallest = std::min<ZV_U32>(v.smallest, w.slot[k]->entry_size);
        v.buffer = v.smallest;
        v.adjunct = w.min_offset;
        v.ok = true;
        return v;
    }
    case ZVI_QNODE_KIND_IW_HIER: {
        const ZVI_qnode_hier &h = n.body.hier;
        v.pool_id = pool_id(h.group[0].bd_pool[0]);
        v.smallest = kSmallestStart;
        for (const auto &g : h.group)
            for (ZV_U32 k = 0; k < g.count && k < ZVI_QNODE_POOLS; k++)
                if (g.data_slot[k])
                    v.smallest = std::min<ZV_U32>(v.smallest, g.data_slot[k]->entry_size);
        v.buffer = v.smallest;
        v.adjunct = h.min_offset;
        v.ok = true;
        return v;
    }
    default:
        return v;
    }
}

/* Bits 23-20 of the receive word by the mode of a kind-14 node. */
ZV_U32 hier_mode_bits(ZV_U32 mode)
{
    switch (mode) {
    case 0: return 0x600000u;
    case 1: return 0x800000u;
    case 2: return 0xC00000u;
    default: return 0;
    }
}

} // namespace

namespace {

/* 1 when the device is an input device of CESoP clock recovery (the
   clock-recovery feature marks it), else 0. */
ZV_U32 ZVI_RegistryDeviceEnetClockRecUsed(const ZVI_device_record *device)
{
    const ZVI_enet_device_record *e = device ? zvi::enet_device(device) : nullptr;
    return e && e->clock_rec_used ? 1u : 0u;
}

/* The receive user-data word (the checks of ZVI_L2piRxStatusSet), not yet installed. */
ZV_status rx_word(ZV_U32 chip, ZV_handle handle, ZVI_device_record *d, const ZVI_qnode_record *node, ZV_U32 flag,
                  ZV_U32 subtype10, ZV_U32 second, ZV_U32 *out)
{
    if (d == nullptr || node == nullptr)
        return ZVI_DebugCallback(ZVI_SOURCE, "ZVI_L2piRxStatusSet", __LINE__, ZV_ERR_ZDRV);
    if (node->kind != ZVI_QNODE_KIND_IW && node->kind != ZVI_QNODE_KIND_IW_HIER &&
        node->kind != ZVI_QNODE_KIND_IW_WEIGHTED)
        return ZVI_DebugCallback(ZVI_SOURCE, "ZVI_L2piRxStatusSet", __LINE__, ZV_ERR_ZDRV);
    const NodeView v = view_of(*node);
    if (!v.ok)
        return ZVI_DebugCallback(ZVI_SOURCE, "ZVI_L2piRxStatusSet", __LINE__, ZV_ERR_ZDRV);
    ZV_U32 buffer = 0;
    if (ZV_status s = ZVI_L2piRxBufferCheck(chip, v.buffer, &buffer); ZV_ERROR_P(s))
        return s;
    const bool is_class = class_handle(handle);
    /* A class device's main device gives the options of the port side. */
    const ZVI_device_record *main = d;
    if (is_class)
        if (const ZVI_class_block *row = zvi::device::class_row(zvi::ChipContext::of(chip), zvi::handle_index(handle)))
            if (const ZVI_device_record *m = ZVI_DeviceRecordGet(row->physical))
                main = m;

    /* Devices and class devices of the Ethernet layer: Ethernet records both. */
    const ZVI_enet_device_record *own = zvi::device_record<ZVI_enet_device_record>(d);
    const ZVI_enet_device &port_side = zvi::device_record<ZVI_enet_device_record>(main)->enet;

    ZV_U8 pcea = 0;
    if (ZV_status s = ZVI_SaDeviceRxGetPceaWorkaround(chip, handle, &pcea); ZV_ERROR_P(s))
        return s;
    ZV_U32 w = (d->phy & 0xFFFF) | v.pool_id << 10 | buffer;
    if (node->kind == ZVI_QNODE_KIND_IW_HIER)
        w |= hier_mode_bits(node->body.hier.mode);
    w |= ZV_U32{pcea ? 1u : 0u} << 18;
    w |= (ZV_U32{port_side.rx_option4} & 0xF) << 20;
    w |= (flag & 1) << 24 | (ZV_U32{own->enet.rx_stats_option} & 1) << 25 | (ZV_U32{own->enet.iw_bkgnd} & 1) << 26 |
         (second & 1) << 27;
    /* Class devices carry no G.999 option byte until multi-class streams
       exist: only their kind bits below. */
    if (!is_class)
        w |= (ZV_U32{own->enet.hw_created} & 0xF) << 28;
    const bool g999 = own->g999 != 0 || zvi::handle_subtype(handle) == kG999Subtype;
    if (is_class || subtype10)
        w |= 0xC0000000u;
    const bool timestamps = (is_class || g999 || subtype10) && port_side.rx_ts_type == 1;
    if (timestamps || ZVI_RegistryDeviceEnetClockRecUsed(d))
        w |= 1u << 29;
    if (g999) {
        w &= 0x2FEFFFFFu;
        if (own->enet.g999_length)
            w |= 1u << 28;
        if (own->enet.g999_encap)
            w |= 1u << 20;
    }
    *out = w;
    return ZV_OK;
}

/* A class device keeps the word; any other device's goes to the serial arbiter. */
ZV_status install_rx_word(ZV_U32 chip, ZV_handle handle, ZVI_device_record *d, ZV_U32 w)
{
    if (class_handle(handle)) {
        zvi::device_record<ZVI_enet_device_record>(d)->enet.rx_ud_word = w;
        return ZV_OK;
    }
    return ZVI_SaDeviceRxUDSet(chip, d, &w, nullptr);
}

} // namespace

extern "C" {

ZV_status ZVI_L2piRxStatusSet(ZV_U32 chip, ZV_handle handle, ZVI_device_record *d, const ZVI_qnode_record *node,
                              ZV_U32 flag, ZV_U32 subtype10, ZV_U32 second)
{
    ZV_U32 w = 0;
    if (ZV_status s = rx_word(chip, handle, d, node, flag, subtype10, second, &w); ZV_ERROR_P(s))
        return s;
    return install_rx_word(chip, handle, d, w);
}

ZV_status ZVI_L2piRxChannelCreate(ZV_U32 chip, ZV_handle handle, ZVI_device_record *d, const ZVI_qnode_record *node,
                                  ZVI_port_group *group, ZV_U32 phy, ZV_U32 flag, ZV_U32 caller_flag,
                                  ZV_U16 host_queue_id, ZV_U16 rx_limit, ZV_U32 *bd, ZV_U32 rx_value32,
                                  ZV_U32 second)
{
    if (bd)
        *bd = 0;
    if (d == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (node == nullptr)
        return ZVI_ERROR(ZV_ERR_QNODE);
    const bool bonding =
        zvi::handle_class(handle) == ZVI_HANDLE_DEVICE_2 && zvi::handle_subtype(handle) == kBondingGroupDevice;
    const bool subtype10 = zvi::handle_class(handle) == ZVI_HANDLE_DEVICE &&
                           zvi::handle_subtype(handle) == ZVI_DEVSUB_ENET && d->type == ZVI_DEV_ENET;
    /* The receive word's checks come first; the word is installed once the
       entries and the host queue's BD are sure. */
    ZV_U32 word = 0;
    if (!bonding)
        if (ZV_status s = rx_word(chip, handle, d, node, flag, subtype10 ? 1 : 0, second, &word); ZV_ERROR_P(s))
            return s;
    const NodeView v = view_of(*node);
    if (!v.ok)
        return ZVI_ERROR(ZV_ERR_QNODE);
    ZV_U32 mac_high = 0, mac_low = 0, modes = 0, table = 0;
    if (subtype10)
        if (ZV_status s = ZVI_EnetRcptParamsGet(d, &mac_high, &mac_low, &modes, &table); ZV_ERROR_P(s))
            return s;
    const uintptr_t rcpt = group ? zvi::table_entry(group->l2pi_rcpt, phy, ZVI_L2PI_RCPT_BYTES) : 0;
    const bool host_queue = node->kind == ZVI_QNODE_KIND_IW || node->kind == ZVI_QNODE_KIND_IW_WEIGHTED;
    const uintptr_t hq = group ? zvi::table_entry(group->l2pi_host_queue, phy, ZVI_L2PI_HOST_QUEUE_BYTES) : 0;
    /* Both entries must exist before either is written. */
    if (rcpt == 0 || (host_queue && hq == 0))
        return ZVI_ERROR(ZV_ERR_PHY);

    /* The BD first: an empty FIFO leaves the RCPT as it was. */
    ZV_U32 offset = 0;
    uintptr_t host = 0;
    ZV_U32 bus_bits = 0;
    if (host_queue) {
        const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
        if (map == nullptr)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        const ZV_U32 fbp_bus = ZVI_MemoryBusOfVirtualBus(map, kFbpVbus);
        /* A kind-2 BD is set up for the pool's bus; a weighted node's BD
           already names the bus of the pool it came from. */
        const bool iw = node->kind == ZVI_QNODE_KIND_IW;
        if (ZV_status s = ZVI_BdAllocateFromFbp(chip, node->fifo, iw ? v.pool_bus : 0, 0, iw ? 1 : 0, &offset, &host);
            ZV_ERROR_P(s))
            return s;
        if (offset == 0)
            return ZVI_ERROR(ZV_ERR_ZMM_FIFO_GET);
        const ZV_U32 buffer_bus = iw ? v.pool_bus & 3 : zvi::fbp::Info::bus.load(host);
        bus_bits = (~fbp_bus & 3) | buffer_bus << 2;
    }
    if (!bonding)
        if (ZV_status s = install_rx_word(chip, handle, d, word); ZV_ERROR_P(s)) {
            if (offset)
                (void)ZVI_BdFreeToFbp(chip, offset, nullptr);
            return s;
        }

    for (ZV_U32 off = 0; off < ZVI_L2PI_RCPT_BYTES; off += 4)
        zvl_be_store32(rcpt + off, 0);
    RcptPool::store(rcpt, RcptPool::pack(RcptPool::pool(v.pool_id * 4)));
    RcptPhy::store(rcpt, RcptPhy::pack(RcptPhy::phy(phy), RcptPhy::limit(rx_limit)));
    RcptMacHigh::store(rcpt, mac_high);
    const ZV_U32 byte27 = (modes | v.adjunct | (caller_flag & 1) << 2) & 0xFF;
    RcptWord24::store(rcpt, mac_low << 16 | ((v.smallest / kBufferUnit) & 0xFF) << 8 | byte27);
    RcptFilterTable::store(rcpt, table);
    RcptValue::store(rcpt, rx_value32);

    if (host_queue) {
        if (ZV_status s = ZVI_L2piHostQueueSet(hq, host_queue_id, offset, static_cast<ZV_U16>(bus_bits));
            ZV_ERROR_P(s))
            return s;
        if (bd)
            *bd = offset;
        /* The device's host receive starts reading at this descriptor. */
        zvi::device_record<ZVI_enet_device_record>(d)->enet.rx_position = offset;
    }
    return ZV_OK;
}

ZV_status ZVI_L2piG999SetRspt(ZV_U32 chip, ZV_U32 phy, const ZVI_device_record *c)
{
    if (c == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    const uintptr_t e = groups ? zvi::table_entry(groups[kRxEnetGroup].g999_rspt, phy, ZVI_L2PI_RSPT_BYTES) : 0;
    if (e == 0)
        return ZVI_ERROR(ZV_ERR_PHY);
    const ZVI_enet_device &stream = zvi::device_record<ZVI_enet_device_record>(c)->enet;
    const ZV_U32 type = stream.stream_mode;
    if (type == 1)
        RsptWord::store(e, stream.rx_ud_word);
    else if (type == 2)
        RsptWord::store(e, 0x00A00001u);
    if (type == 2)
        RsptType::update(e, RsptType::atm1(stream.atm_byte[0] == 1 ? 1 : 0),
                         RsptType::atm2(stream.atm_byte[1] == 1 ? 1 : 0), RsptType::type(type));
    else
        RsptType::update(e, RsptType::type(type));
    return ZV_OK;
}

} // extern "C"
