/*
 * Ethernet channel create (see zvi_enet_channel.h).
 *
 * A create checks everything it can before it takes anything; from the
 * first thing taken on, an Undo record lists what was taken, and a failure
 * gives it all back in reverse order, the record included, so the generic
 * create never frees a record this code already freed.
 */
#define ZVI_SOURCE "../sources/layer_2/packet/enet/zvi_enet_channel"
#include "core/zvi_status.h"

#include <array>
#include <cstring>

#include "core/host_io/zvi_bd.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_services.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_handle.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_port.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_enet_common.h"
#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "hardware/zelvane3/zvi_hw_variant.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_1/enet/zvi_enet_channel.h"
#include "layer_1/enet/zvi_enet_packet_calls.h"

namespace pkt = zvi::enet::pkt; /* the packet channels' services (zvi_enet_packet_calls.h) */

namespace {

using CM = ZVI_channel_service_ops;

constexpr const char *kCreate = "ZVI_EnetChannelCreate";
// A macro and not a function, so that __LINE__ expands where a check fails and the raised site
// points at that check. It names the public create as the failing call.
#define CREATE_ERROR(code) zvi::raise(zvi::Site{ZVI_SOURCE, kCreate, static_cast<ZV_U32>(__LINE__)}, (code))

// The virtual buses whose host offset is added to a chip offset: bus 15 for buffer descriptors in
// first_bd_init(), bus 14 for the FTD that flow mode 1 takes.
constexpr ZV_U32 kFbpVbus = 15;
constexpr ZV_U32 kFtdVbus = 14;
constexpr ZV_U32 kL2Group = 1;            /* shaping-group handle subtype of an L2 group */
constexpr ZV_U32 kGroupSw = 1;            /* L2 group modes */
constexpr ZV_U32 kVirtual = 17, kBonding = 18; /* class-24 virtual devices */
constexpr ZV_U32 kG999 = 26;
constexpr ZV_U32 kIntswType = ZVI_CH_INTSW_ENET; /* records of transmit channels on hardware-mode L2 groups */
constexpr ZV_U8 kShapingNone = ZV_CH_ENET_SHAPING_NONE;
constexpr ZV_U8 kShapingStrict = 5;
// Subtracted from the port index in the CFU word of step 14, so port 20 is written as 0.
constexpr ZV_U32 kFirstEnetPort = 20;

// None means the target is a device. The numeric value is handed to the CES shaping check
// (Hardware as 1, Software as 2), so the order of the enumerators is part of that call.
enum class GroupMode { None, Hardware, Software };

/* The four values a channel takes from its queue node. */
struct NodeValues {
    ZV_U32 ring_bus = 0, pool_bus = 0, flag = 0, fifo = 0;
};

// Picks the buses, flag and FIFO by node kind, because the node's body holds a different layout
// for each kind. Interworking nodes use the bus behind virtual bus 15 as ring bus, as their BDs
// live there. A missing pool reads as bus 0 and is not an error.
NodeValues node_values(const ZVI_qnode_record &n, ZV_U32 fbp_bus)
{
    NodeValues v;
    switch (n.kind) {
    case ZVI_QNODE_KIND_HOST:
        v = {n.body.host.ring_bus, n.body.host.buffer_bus, n.body.host.flag, 0};
        break;
    case ZVI_QNODE_KIND_IW:
        v = {fbp_bus, n.pool ? n.pool->bus : 0u, n.body.iw.flag, n.fifo};
        break;
    case ZVI_QNODE_KIND_IW_WEIGHTED: {
        // The pool attached to the node wins. Without one, the second slot of the weighted body is
        // used, and bus 0 if that is empty too.
        const ZVI_npool *second = n.pool2 ? n.pool2 : n.body.weighted.slot[1];
        v = {fbp_bus, second ? second->bus : 0u, n.body.weighted.flag, n.fifo};
        break;
    }
    default: /* kind 14 */
        v = {0, 0, 0, ZVI_QNODE_FIFO_NONE};
        break;
    }
    return v;
}

// True for a handle that stands for one class of a multi-class device. Such a handle has no
// channel record path of its own: the create swaps it for the main device and keeps the class
// handle beside it.
bool class_device(ZV_handle h)
{
    const ZV_U32 sub = zvi::handle_subtype(h);
    return zvi::handle_class(h) == ZVI_HANDLE_DEVICE_2 && (sub == ZVI_DEV_CLASS || sub == ZVI_DEV_INTSW_CLASS);
}

// The devices a channel can be made on once a class device has been replaced by its main device:
// subtypes 10 to 13 and 26 of the first device class, and the virtual and bonding subtypes of the
// second.
bool accepted_device(ZV_handle h)
{
    const ZV_U32 sub = zvi::handle_subtype(h);
    if (zvi::handle_class(h) == ZVI_HANDLE_DEVICE)
        return (sub >= 10 && sub <= 13) || sub == kG999;
    return zvi::handle_class(h) == ZVI_HANDLE_DEVICE_2 && (sub == kVirtual || sub == kBonding);
}

/* The state word's device kind. */
ZV_U32 device_kind(ZV_handle h)
{
    const ZV_U32 sub = zvi::handle_subtype(h);
    if (zvi::handle_class(h) == ZVI_HANDLE_DEVICE && sub == kG999)
        return ZVI_ENET_CH_KIND_G999;
    if (zvi::handle_class(h) == ZVI_HANDLE_DEVICE_2 && sub == kVirtual)
        return ZVI_ENET_CH_KIND_VIRTUAL;
    // Six bits, because mark() shifts the kind to bit 26 of the 32-bit state word and 26 + 6 = 32.
    // A wider value would lose its top bits there.
    return sub & 0x3F;
}

/* A chip-memory entry's bytes, kept to put it back. */
template <ZV_U32 Bytes> struct Snapshot {
    // Zero means nothing was kept, which makes restore() do nothing. An untouched Snapshot in Undo
    // therefore needs no flag of its own.
    uintptr_t at = 0;
    std::array<ZV_U32, Bytes / 4> words{};
    void take(uintptr_t e)
    {
        // Must run before the entry is written, since the words read here are the ones restore()
        // writes back. Only whole 32-bit words are kept, so Bytes has to be a multiple of 4.
        at = e;
        if (e)
            for (ZV_U32 i = 0; i < Bytes / 4; i++)
                words[i] = zvl_be_load32(e + 4 * i);
    }
    void restore() const
    {
        if (at)
            for (ZV_U32 i = 0; i < Bytes / 4; i++)
                zvl_be_store32(at + 4 * i, words[i]);
    }
};

/* What a create took so far; give_back() returns it in reverse order. */
struct Undo {
    // Each member's zero, null or false value means nothing to give back. The create sets a member
    // only after the matching step has been done, so give_back() can run from any failure point.
    ZV_U32 chip = 0;
    ZVI_enet_device_record *count_of = nullptr; /* its free transmit count was decreased */
    ZV_handle *out = nullptr;
    ZV_handle out_was = 0;
    ZV_handle channel = 0;                 /* the record taken */
    ZVI_channel_record *record = nullptr;
    ZV_U32 *slot = nullptr;                /* a receive or single transmit slot set to the channel */
    ZV_handle *qnode_slot = nullptr;       /* a G.999 device's receive queue node */
    Snapshot<ZVI_L2PI_RCPT_BYTES> rcpt;
    Snapshot<ZVI_L2PI_HOST_QUEUE_BYTES> host_queue;
    ZV_U32 host_queue_bd = 0;              /* a BD the host-queue entry took */
    bool ftd = false, mixed_ftd = false;
    bool fifo = false;                     /* an FMU FIFO */
    ZV_handle group = 0;                   /* counted into this L2 group */
    ZV_U32 first_bd = 0;
    ZVI_ind_ring ring{};

    // Returns the status it was given, so a failing step can end with one return statement.
    // Failures of the cleanup calls are dropped on purpose: the caller gets the first error, not
    // one from the cleanup.
    ZV_status give_back(ZV_status s)
    {
        if (ring.tx)
            (void)ZVI_IndRingDelete(&ring, ZVI_RING_TX);
        if (first_bd)
            (void)ZVI_BdFreeToFbp(chip, first_bd, nullptr);
        // These calls find the channel by its handle, and the FTD frees below read its record, so
        // all of them come before the context is wiped and the handle is freed.
        if (fifo)
            (void)ZVI_HwFastFlowChannelDelete(channel);
        if (group)
            (void)ZVI_HwShapingGroupReleaseChannel(group, channel);
        if (record && ftd)
            pkt::ftd_free(record, ZVI_CH_ENET);
        if (record && mixed_ftd)
            pkt::mixed_ftd_free(record, ZVI_CH_ENET);
        if (host_queue_bd)
            (void)ZVI_BdFreeToFbp(chip, host_queue_bd, nullptr);
        // Puts the saved table words back; for a transmit channel, or one on a bonding device,
        // both snapshots are empty and nothing is written.
        host_queue.restore();
        rcpt.restore();
        if (qnode_slot)
            *qnode_slot = 0;
        // Reopens the device's slot. A handle left here would make the next create fail with
        // ZV_ERR_ENET_CH_ALREADY_INITIALIZED.
        if (slot)
            *slot = ZVI_ENET_NONE32;
        // record->fmu points into the context, so both are cleared together and no pointer to
        // wiped data remains. The FTD entry returns to the "none" values that the create starts
        // from.
        if (record) {
            ZVI_enet_channel *ctx = ZVI_EnetChannelContext(record);
            std::memset(ctx, 0, sizeof *ctx);
            record->fmu = nullptr;
            record->ftd_set[ZVI_CH_FTD_PKT] = ZVI_channel_ftd{ZVI_ENET_CH_NONE, ZVI_ENET_CH_NONE, nullptr};
        }
        if (channel)
            (void)ZVI_ChannelHandleFree(channel);
        // The caller's variable gets back the value it held before the create, not zero.
        if (out)
            *out = out_was;
        if (count_of)
            count_of->enet.tx_channels2++;
        return s;
    }
};

/* The first interworking BD: word 0 cleared, the low byte of word 1
   cleared, word 2 = FIFO << 18 | the node's pool bus << 16. */
ZV_status first_bd_init(ZV_U32 chip, const ZVI_qnode_record *node, ZV_U32 fifo, ZV_U32 *bd, ZVI_channel_record *r)
{
    // The site is built once, so both errors raised below report this same place; an error from
    // the FIFO lookup is passed on as it came.
    const zvi::Site site{ZVI_SOURCE, "ZVI_EnetChannelFirstBDInit", static_cast<ZV_U32>(__LINE__)};
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (!map || !r)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZV_U32 offset = 0;
    if (ZV_status s = ZVI_ZmmFifoGet(chip, ZVI_MemoryBusOfVirtualBus(map, kFbpVbus), fifo, &offset); ZV_ERROR_P(s))
        return s;
    // Offset 0 stands for no BD, also when the lookup itself reported success. Undo relies on the
    // same rule: a first_bd of 0 is not freed.
    if (offset == 0)
        return zvi::raise(site, ZV_ERR_ZMM_FIFO_GET);
    ZVI_enet_channel *ctx = ZVI_EnetChannelContext(r);
    // The context keeps the chip offset, not the host address computed below. The chain is reset
    // with it, as a new first BD has nothing linked to it.
    ctx->first_bd = offset;
    ctx->chain = 0;
    const uintptr_t host = ZVI_MemoryOffsetOfVirtualBus(map, kFbpVbus) + offset;
    using namespace zvi::fbp;
    Link::store(host, 0);
    Buffer::low.update(host, 0);
    // A node without a pool gives bus 0. With FIFO 5 and pool bus 1, word 2 becomes 5 << 18 | 1 <<
    // 16 = 0x00150000.
    const ZV_U32 pool_bus = node && node->pool ? node->pool->bus : 0u;
    Info::store(host, Info::pack(Info::fifo(fifo), Info::bus(pool_bus)));
    if (bd)
        *bd = offset;
    return ZV_OK;
}

/* The transmit descriptor words of an FTD channel (flow modes 0 and 1). */
void write_descriptor(uintptr_t e, ZV_U32 iw_mode, const NodeValues &v, ZV_U32 ring_or_bd, ZV_U32 mode_byte,
                      ZV_U32 int_mode)
{
    // The store widths follow the fields: the entry is big-endian, and halfwords at 36, 38 and 48
    // are written alone. Words outside offsets 24 to 49 are left as they are; in flow mode 1 they
    // belong to ftd_populate().
    zvl_be_store32(e + 24, 0);
    zvl_be_store32(e + 28, 0);
    // Each value is masked to its field so that it can't spill into a neighbour. Interworking mode
    // 1, ring bus 1, pool bus 2 and FIFO 5 give 0x00400000 | 0x08000000 | 1 | 8 | 0x5000 =
    // 0x08405009.
    zvl_be_store32(e + 32, (iw_mode & 1) << 22 | 0x08000000u | (v.ring_bus & 3) | (v.pool_bus & 3) << 2 |
                               (v.fifo & 0xFF) << 12);
    zvl_be_store16(e + 36, 0);
    zvl_be_store16(e + 38, 0);
    zvl_be_store32(e + 40, ring_or_bd);
    zvl_be_store32(e + 44, 0);
    // Flag in bits 2-0, mode byte in bits 5-3, interrupt mode in bit 6: flag 2, mode 3 and
    // interrupt 1 give 2 | 24 | 64 = 0x5A. Bit 7, the stop request, starts clear.
    zvl_be_store16(e + 48, static_cast<ZV_U16>((v.flag & 7) | (mode_byte & 7) << 3 | (int_mode & 1) << 6));
}

} // namespace

extern "C" {

// Chooses how the record is found: receive by device and class device, ordinary transmit by device
// or by the caller's PQ block, fast transmit with the queue as a hint. The result is a handle or
// an error status in the same value, so callers test it with ZV_ERROR_P before using it or *block.
ZV_handle ZVI_EnetChannelAllocate(const ZV_ch_enet *config, ZV_handle device, ZV_handle class_device,
                                  ZV_U32 direction, ZV_U32 type, ZV_U32 fast, ZVI_channel_block **block)
{
    const ZV_U16 t = static_cast<ZV_U16>(type);
    if (direction == 0)
        return ZVI_ChannelAllocate(device, class_device, 0, t, block);
    if (!fast) {
        if (config && config->pq_block)
            return zvi::module_call<&ZVI_service_ops::iw_pq_ch_allocate>(
                zvi::unconfigured(ZVI_SITE, "ZVI_IwPQChAllocate", ZV_ERR_UNIMPLEMENTED), config->pq_block,
                ZV_U32{config->pq_index}, zvi::handle_chip(device), type, device, block);
        return ZVI_ChannelAllocate(device, 0, 1, t, block);
    }
    /* A fast channel's record follows the allocation hint: the transmit
       queue byte of the chip's first transmit record, for this call only. */
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(device));
    ZVI_channel_slot *slots = c ? c.block().tx_channels.slots : nullptr;
    const ZV_U8 was = slots ? slots[0].record.tx_queue : 0;
    if (slots && config)
        slots[0].record.tx_queue = config->tx_tq;
    const ZV_handle h = ZVI_ChannelAllocate(device, 0, 1, t, block);
    // Put back whether or not the allocation succeeded, because slot 0 may belong to another
    // channel. If the search chose slot 0 itself, its queue byte is the old one again; the create
    // writes the real queue in flow mode 2.
    if (slots)
        slots[0].record.tx_queue = was;
    return h;
}

// The same steps for callers outside the create. There is no Undo here: after success the BD's
// offset is in *bd and in the record's context, and giving it back is up to the caller.
ZV_status ZVI_EnetChannelFirstBDInit(ZV_U32 chip, const ZVI_qnode_record *qnode, ZV_U32 fifo, ZV_U32 *bd,
                                     ZVI_channel_record *record)
{
    return first_bd_init(chip, qnode, fifo, bd, record);
}

// Runs in numbered stages. Until the Undo record is declared, a failed check returns at once;
// after that, every failure must return through undo.give_back(). The config is not read-only:
// shaping type and parameters may be rewritten along the way, and later stages read the rewritten
// values.
ZV_status ZVI_EnetChannelCreate(ZV_handle *out, ZV_U32 tag, ZV_handle target, ZV_handle qnode, ZV_U32 direction,
                                ZV_U32 type, void *config)
{
    (void)type; /* always 22 here; transmit records on hardware-mode groups are taken as type 31 */
    ZV_ch_enet *cfg = static_cast<ZV_ch_enet *>(config);
    if (!cfg)
        return CREATE_ERROR(ZV_ERR_CONFIG);
    if (!out)
        return CREATE_ERROR(ZV_ERR_NULL_PTR);
    const ZV_U32 chip = zvi::handle_chip(target);
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return CREATE_ERROR(ZV_ERR_DEVICE);
    const bool tx = direction != 0;

    /* 2. The target: a device, or an L2 shaping group of a hierarchical device. */
    ZV_handle device = target;
    ZV_handle group = 0;
    GroupMode gmode = GroupMode::None;
    // Judged from the target handle, before any replacement by a main device. On a bonding device
    // the receive path stores the queue node and writes no tables, and mark() leaves the state
    // word alone.
    const bool bonding = zvi::handle_class(target) == ZVI_HANDLE_DEVICE_2 && zvi::handle_subtype(target) == kBonding;
    if (zvi::handle_class(target) == ZVI_HANDLE_SHAPING_GROUP) {
        if (zvi::handle_subtype(target) != kL2Group || !ZVI_ShapingGroupIsValid(target))
            return CREATE_ERROR(ZV_ERR_HANDLE);
        // Mode 0 is a hardware group, mode 1 a software group, and other values are refused. A
        // software group needs a shaping type; a hardware group without L3 shaping must have none.
        const ZV_U32 mode = ZVI_FmuL2GroupModeGet(target);
        if (mode != 0) {
            if (mode != kGroupSw)
                return CREATE_ERROR(ZV_ERR_ZDRV);
            if (cfg->tx_shaping_type == kShapingNone)
                return CREATE_ERROR(ZV_ERR_BAD_SHAPING_TYPE);
            gmode = GroupMode::Software;
        } else {
            const bool l3 = ZVI_FmuL3ShapingIsEnabled() != 0;
            // Without L3 shaping a hardware group carries a single channel, so a group that
            // already counts one is refused.
            if (!l3 && ZVI_FmuL2GroupNumOfChannelsGet(target) != 0)
                return CREATE_ERROR(ZV_ERR_MORE_THAN_ONE_CHANNEL_OVER_HW_SHAPING_GROUP);
            if (l3 && cfg->tx_shaping_type == kShapingNone) {
                /* L3 shaping gives every channel of the group a strict FIFO. */
                cfg->tx_shaping_type = kShapingStrict;
                // Written into the caller's config together with the type, so the strict type is
                // never paired with parameters meant for another one.
                cfg->tx_shaping_params = nullptr;
            }
            if (!l3 && cfg->tx_shaping_type != kShapingNone)
                return CREATE_ERROR(ZV_ERR_BAD_SHAPING_TYPE);
            gmode = GroupMode::Hardware;
        }
        device = ZVI_FmuL2GroupDeviceHandleGet(target);
        // The lookup returns a device handle or an error status in one value, so a failure is
        // passed on unchanged.
        if (ZV_ERROR_P(device))
            return device;
        group = target;
    }

    /* 3. A class device's channel is made on its main device. */
    ZV_handle class_handle = 0;
    ZVI_device_record *class_rec = nullptr;
    if (class_device(device)) {
        class_handle = device;
        class_rec = ZVI_DeviceRecordGet(device);
        const ZVI_class_block *row = zvi::device::class_row(c, zvi::handle_index(device));
        // The class row must name a main device, because flow mode, port, counts and the transmit
        // descriptor are all taken from the main device's record.
        if (!class_rec || !row || !row->physical)
            return CREATE_ERROR(ZV_ERR_DEVICE);
        device = row->physical;
    }
    // A class row or a group may lead to another handle than the target, so the chip is compared
    // again: the chip context and the tables used below are those of the target's chip.
    if (!accepted_device(device) || zvi::handle_chip(device) != chip)
        return CREATE_ERROR(ZV_ERR_DEVICE);
    /* 4. */
    ZVI_device_record *d = ZVI_DeviceRecordGet(device);
    // The registry state bit is checked for the first device class only; virtual and bonding
    // devices need just a record.
    if (!d || (zvi::handle_class(device) == ZVI_HANDLE_DEVICE &&
               !(c.entry(zvi::handle_index(device)).state & ZVI_DEVICE_STATE_RECORD)))
        return CREATE_ERROR(ZV_ERR_DEVICE);
    /* The device and a class device are records of the Ethernet layer. */
    ZVI_enet_device_record *ed = zvi::device_record<ZVI_enet_device_record>(d);
    // Meaningful only when class_rec is set. Its one use, choosing the receive slot, is guarded by
    // g999_class, which requires class_rec.
    ZVI_enet_device_record *class_ed = zvi::device_record<ZVI_enet_device_record>(class_rec);
    const bool g999 = ed->g999 != 0;
    const bool g999_class = class_rec && g999;
    const ZV_U32 flow = d->flow_mode;
    /* 5. */
    if (flow == 3 && ((tx && !group) || (!tx && group)))
        return CREATE_ERROR(ZV_ERR_HANDLE);
    /* A class of a device that is not G.999 has no receive side of its
       own: its receive PHY would be PHY 0, whose RCPT and host-queue entries
       are another device's, and the record would take the main device's
       receive slot. */
    if (!tx && class_handle && !g999)
        return CREATE_ERROR(ZV_ERR_ENET_MULTI_CLASS_NOT_SUPPORTED);

    /* 6. Port group, PHYs, the packet interface. */
    const ZV_U32 port = zvi::handle_index(d->port);
    ZVI_port_group *groups = c.find<zvi::slot::PortGroup>();
    // The port is checked before it indexes ZVI_pg_pkt, and the group number found there before it
    // indexes the groups. The order of the tests matters.
    if (port >= ZVI_PORT_LIMIT_HOLDERS || ZVI_pg_pkt[port] >= ZVI_PORT_GROUPS || !groups)
        return CREATE_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 pg = ZVI_pg_pkt[port];
    ZVI_port_group &pgr = groups[pg];
    const ZV_handle phy_of = class_handle ? class_handle : device;
    ZV_U32 tx_phy = 0, rx_phy = 0;
    if (ZV_status s = ZVI_HwEnetPhyIndexGet(phy_of, &tx_phy, nullptr); ZV_ERROR_P(s))
        return s;
    // A class handle has a receive PHY only on a G.999 device. In the other case rx_phy stays 0
    // and must not be used; the check above has already refused such receive channels.
    if (!class_handle || g999)
        rx_phy = tx_phy;
    const bool l2pi = zvi::module_value<&CM::l2pi_used>(0, chip) != 0;

    /* 7. CES shaping: checked before anything is taken. */
    bool ces = false;
    // The CES flag is removed from the type and remembered in ces, so that the later stages see
    // the plain shaping type. NONE is tested separately and keeps its bits unmasked.
    if (cfg->tx_shaping_type >= ZV_CH_ENET_SHAPING_CES && cfg->tx_shaping_type != kShapingNone) {
        cfg->tx_shaping_type &= static_cast<ZV_U8>(~ZV_CH_ENET_SHAPING_CES);
        if (ZV_status s = zvi::module_call<&ZVI_service_ops::ces_shaping_check>(
                zvi::unconfigured(ZVI_SITE, "ZVI_CesShapingCheck", ZV_ERR_CES_SHAPING_NOT_ENABLED),
                static_cast<const void *>(cfg), direction, ZV_U32{l2pi}, qnode, cfg->tx_cwid, flow,
                static_cast<ZV_U32>(gmode), ZV_U32{cfg->iwmode});
            ZV_ERROR_P(s))
            return s;
        ces = true;
    }

    /* 8. Direction checks; the queue node (9) is checked before the count is taken. */
    if (tx && cfg->tx_tq >= ed->enet.tx_channels)
        return CREATE_ERROR(ZV_ERR_ENET_CH_TX_TQ_OVERFLOW);
    // tx_channels2 counts the transmit channels still free. Refusing at 0 here is what keeps the
    // later decrement from wrapping.
    if (tx && ed->enet.tx_channels2 == 0)
        return CREATE_ERROR(ZV_ERR_ENET_DEV_TX_CHANNELS_OVERFLOW);
    if (tx && ed->enet.channel_bar != 0)
        return CREATE_ERROR(ZV_ERR_CHANNEL_NOT_ALLOWED);
    // A receive channel on a G.999 class depends on the main device: the PCE interface must be set
    // and the main device's own receive channel must already exist. It also has to be in
    // interworking mode, while the main device's channel must be in host mode.
    if (!tx && g999_class) {
        if (ed->enet.pce_interface == 0)
            return CREATE_ERROR(ZV_ERR_ENET_G999_MISSING_PCE_INTERFACE);
        if (ed->enet.rx_channel == ZVI_ENET_NONE32)
            return CREATE_ERROR(ZV_ERR_ENET_G999_MISSING_RX_CHANNEL_ON_PHYSICAL_DEVICE);
        if (cfg->iwmode != 1)
            return CREATE_ERROR(ZV_ERR_ENET_G999_STREAM_RX_CHANNEL_IN_HOST_MODE_NOT_SUPPORTED);
    }

    /* 9. The queue node. */
    const ZV_U32 kind = zvi::handle_subtype(qnode);
    const bool kind_ok = kind == ZVI_QNODE_KIND_IW || kind == ZVI_QNODE_KIND_IW_HIER ||
                         kind == ZVI_QNODE_KIND_IW_WEIGHTED || (kind == ZVI_QNODE_KIND_HOST && tx);
    // The registry is asked only for an accepted kind, so a wrong kind and an unused node end in
    // the same error. A host node is accepted for transmit only.
    ZVI_qnode_record *node = kind_ok ? ZVI_RegistryQnodeGet(qnode) : nullptr;
    if (!node || !(node->in_use & ZVI_QNODE_IN_USE))
        return CREATE_ERROR(ZV_ERR_QNODE);
    if (flow == 2 || flow == 3)
        if (ZV_status s = ZVI_HwHspiQnodeOptionalCheck(node, direction); ZV_ERROR_P(s))
            return s;
    // Three pairings are refused: a plain interworking node for host-mode transmit in flow modes 0
    // and 1, a host node in interworking mode or on L2PI, and a hierarchical node outside
    // interworking mode.
    if ((kind == ZVI_QNODE_KIND_IW && cfg->iwmode != 1 && tx && flow <= 1) ||
        (kind == ZVI_QNODE_KIND_HOST && (l2pi || cfg->iwmode == 1)) ||
        (kind == ZVI_QNODE_KIND_IW_HIER && cfg->iwmode != 1))
        return CREATE_ERROR(ZV_ERR_QNODE);
    /* A host-mode transmit channel that gets a BD ring (flow modes 0 and
       1, hierarchical under a software-mode group) takes it from the ring
       pool of a host node: no other kind of node has one. */
    if (tx && cfg->iwmode != 1 && (flow <= 1 || (flow == 3 && gmode == GroupMode::Software)) &&
        kind != ZVI_QNODE_KIND_HOST)
        return CREATE_ERROR(ZV_ERR_QNODE);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (!map)
        return CREATE_ERROR(ZV_ERR_ZDRV);
    const NodeValues v = node_values(*node, ZVI_MemoryBusOfVirtualBus(map, kFbpVbus));
    if (tx && flow != 0 && flow != 1 && flow != 2 && flow != 3)
        return CREATE_ERROR(ZV_ERR_ENET_BAD_FLOWMODE);

    /* A device's receive channel (and a flow-mode-0 device's single transmit
       channel) sits in a fixed record: a second one is refused before the
       record search would refuse it for being taken. */
    ZV_U32 *rx_slot = g999_class ? &class_ed->enet.rx_channel : &ed->enet.rx_channel;
    if ((!tx && *rx_slot != ZVI_ENET_NONE32) || (tx && flow == 0 && ed->enet.channel2 != ZVI_ENET_NONE32))
        return CREATE_ERROR(ZV_ERR_ENET_CH_ALREADY_INITIALIZED);

    Undo undo;
    undo.chip = chip;
    if (tx) {
        // The first thing taken. It is noted in undo at once, so even a failed record allocation
        // gives the count back.
        ed->enet.tx_channels2--;
        undo.count_of = ed;
    }

    /* 10. The record. */
    const bool fast = flow == 2;
    // Only transmit channels on hardware-mode groups get the other record type; receive channels
    // and software-mode groups in flow mode 3 use the ordinary one.
    const ZV_U32 alloc_type = (flow == 3 && tx && gmode == GroupMode::Hardware) ? kIntswType : ZVI_CH_ENET;
    ZVI_channel_block *block = nullptr;
    const ZV_handle h = ZVI_EnetChannelAllocate(cfg, device, class_handle, direction, alloc_type, fast ? 1 : 0, &block);
    if (ZV_ERROR_P(h))
        return undo.give_back(h);
    const auto hd = zvi::decode(h, zvi::class_set(tx ? ZVI_HANDLE_TX_CHANNEL : ZVI_HANDLE_RX_CHANNEL));
    // The handle's class, chip and index are checked against the block before the index reaches
    // the slot array.
    if (!hd || hd->chip != chip || !block || !block->slots || hd->index >= block->count)
        return undo.give_back(CREATE_ERROR(ZV_ERR_ZDRV));
    ZVI_channel_slot &slot = block->slots[hd->index];
    ZVI_channel_record &r = slot.record;
    // From here give_back() also clears the context, frees the handle and restores *out, so the
    // old value of *out is read before it is overwritten.
    undo.channel = h;
    undo.record = &r;
    undo.out = out;
    undo.out_was = *out;
    *out = h;

    const ZV_handle channel_device = class_handle ? class_handle : device;
    ZVI_enet_channel *ctx = ZVI_EnetChannelContext(&r);
    std::memset(ctx, 0, sizeof *ctx);
    ctx->fmu.handle = h;
    ctx->fmu.device = channel_device;
    ctx->fmu.fifo = ZVI_FMU_NO_L3;
    ctx->fmu.descriptor = ZVI_FMU_NO_DESCRIPTOR;
    // Two flag bits at bits 9-8, the same position they have in mode_word below.
    ctx->fmu.mode = static_cast<ZV_U16>((v.flag & 3) << 8); /* the FMU compares Q's low bits per device */
    r.packet_mode = 0;
    r.handle = h;
    r.device = channel_device;
    r.fmu = nullptr;
    r.queue_index = 0;
    r.shaping_group = group;
    r.ftd_set[ZVI_CH_FTD_PKT] = ZVI_channel_ftd{ZVI_ENET_CH_NONE, ZVI_ENET_CH_NONE, nullptr};
    // Bit 11 is interworking mode, bits 9-8 the flag, 7-6 the pool bus, 5-4 the ring bus, bit 1
    // interrupt mode, bit 0 the mode bit. Interworking 1, flag 2, ring bus 1 and pool bus 2 give
    // 0x800 | 0x200 | 0x10 | 0x80 = 0x0A90. Bit 10 is left for the receive path.
    r.mode_word = static_cast<ZV_U16>((cfg->iwmode & 1) << 11 | (cfg->intmode & 1) << 1 | (cfg->mode_bit & 1) |
                                      (v.flag & 3) << 8 | (v.ring_bus & 3) << 4 | (v.pool_bus & 3) << 6);

    // Flow mode 2 marks the record early, the other transmit modes in step 15; this flag keeps it
    // from being done twice.
    bool marked = false;
    const auto mark = [&] {
        slot.tag = tag;
        if (!bonding) {
            r.state |= ZVI_CH_STATE_EXISTS | zvi::handle_index(port) << 8 | device_kind(device) << 26;
        }
        marked = true;
    };

    if (!tx) {
        /* 11.1 The receive slot. */
        *rx_slot = h;
        undo.slot = rx_slot;
        if (!g999_class && g999) {
            ed->enet.rx_qnode = qnode;
            undo.qnode_slot = &ed->enet.rx_qnode;
            // Refused only after slot and queue node are set, so the failure has to go through
            // give_back() to clear both.
            if (cfg->iwmode != 0)
                return undo.give_back(CREATE_ERROR(ZV_ERR_ENET_G999_DEVICE_RX_CHANNEL_IN_IW_MODE_NOT_SUPPORTED));
        }
        /* 11.2 */
        r.mode_word = static_cast<ZV_U16>(r.mode_word | (ed->enet.iw_bkgnd & 1) << 10);
        if (flow == 2 || flow == 3)
            pkt::fmu_channel_mode_set(&r, 1);
        /* 11.3-11.4 The receive tables, kept to be put back. */
        if (bonding) {
            r.qnode = qnode;
        } else if (l2pi) {
            // Both entries are saved before the call that sets up the receive channel, as a
            // failure in it or in the G.999 step after it must leave the tables as they were.
            undo.rcpt.take(zvi::table_entry(pgr.l2pi_rcpt, rx_phy, ZVI_L2PI_RCPT_BYTES));
            undo.host_queue.take(zvi::table_entry(pgr.l2pi_host_queue, rx_phy, ZVI_L2PI_HOST_QUEUE_BYTES));
            ZVI_device_record *rx_rec = class_rec ? class_rec : d;
            if (ZV_status s = pkt::l2pi_rx_channel_create(chip, target, rx_rec, node, &pgr, rx_phy, cfg->iwmode,
                                                          cfg->intmode, static_cast<ZV_U16>(cfg->rx_word),
                                                          cfg->rx_limit, &ctx->chain, 0, 0);
                ZV_ERROR_P(s))
                return undo.give_back(s);
            // The call returns the host-queue entry's BD through ctx->chain. It gets its own Undo
            // member because the context is wiped during the undo.
            undo.host_queue_bd = ctx->chain;
            if (g999_class)
                if (ZV_status s = pkt::g999_rspt_set(chip, rx_phy, class_rec); ZV_ERROR_P(s))
                    return undo.give_back(s);
        } else {
            undo.rcpt.take(zvi::table_entry(pgr.hspi_rcpt, rx_phy, ZVI_HSPI_RCPT_BYTES));
            if (ZV_status s = pkt::hspi_rx_channel_create(d->type, d, node, &pgr, rx_phy, cfg->iwmode, cfg->intmode,
                                                          static_cast<ZV_U16>(cfg->rx_word), cfg->rx_limit,
                                                          cfg->rx_flag);
                ZV_ERROR_P(s))
                return undo.give_back(s);
        }
        // Tag and state come after the last receive step that can fail.
        mark();
        return ZV_OK;
    }

    /* 12. Transmit, by flow mode. */
    uintptr_t descriptor = 0;
    if (flow != 0) {
        r.packet_mode |= cfg->tx_shaping_type & ZVI_PKT_FLAGS_SHAPING;
        if (ZV_status s = pkt::shaping_params_save(&r, cfg->tx_shaping_params); ZV_ERROR_P(s))
            return undo.give_back(s);
    }
    switch (flow) {
    case 0: {
        // Flow mode 0 has no FTD: the device's entry in the port group's TCPT serves as the
        // descriptor. That is why such a device has a single transmit channel, held in channel2.
        descriptor = pkt::global_tcpt_entry(chip, pg, d);
        if (descriptor == 0)
            return undo.give_back(CREATE_ERROR(ZV_ERR_ZDRV));
        ed->enet.channel2 = h;
        undo.slot = &ed->enet.channel2;
        zvl_be_store16(descriptor + 16, 0);
        // Sets bit 7 of the halfword at 6, the active bit of Queue in zvi_enet_channel_desc.h.
        zvl_be_store16(descriptor + 6, 0x0080);
        break;
    }
    case 1: {
        // The index counts from the start of this port group's records, not the chip's: record 70
        // in a group that starts at 64 gets 6.
        r.queue_index = static_cast<ZV_U16>(hd->index - c.block().tx_channels.group[pg].base);
        const ZV_U32 ftd = pkt::ftd_get(&r, ZVI_CH_ENET, cfg->tx_shaping_type);
        if (ftd == 0)
            return undo.give_back(CREATE_ERROR(ZV_ERR_FTD));
        undo.ftd = true;
        r.wheel_id = cfg->tx_cwid;
        r.tx_queue = cfg->tx_tq;
        ZV_U32 wslot = 0, wheel = 0;
        // Only shaping types 1 to 3 are mapped from the channel's tx_cwid; for the others slot and
        // wheel go to ftd_populate() as 0.
        if (cfg->tx_shaping_type >= 1 && cfg->tx_shaping_type <= 3)
            if (ZV_status s = pkt::cw_map(chip, &wslot, &wheel, cfg->tx_cwid); ZV_ERROR_P(s))
                return undo.give_back(s);
        if (ZV_status s = pkt::tq_check(cfg->tx_shaping_type, cfg->tx_tq, d); ZV_ERROR_P(s))
            return undo.give_back(s);
        // A copy, because tq_convert() works on it through a pointer. r.tx_queue keeps the number
        // the caller gave.
        ZV_U32 queue = cfg->tx_tq;
        ZV_U16 control = 0;
        if (ZV_status s = pkt::tq_convert(chip, nullptr, &queue, &control, d, port); ZV_ERROR_P(s))
            return undo.give_back(s);
        // ftd_get() gives an offset on the FTD bus; with the bus's host offset added it becomes an
        // address the host can store to.
        descriptor = ZVI_MemoryOffsetOfVirtualBus(map, kFtdVbus) + ftd;
        if (ZV_status s = pkt::ftd_populate(chip, d, descriptor, r.queue_index, &r, ed->enet.max_sdu, queue, wslot,
                                            wheel, control, cfg->tx_shaping_type,
                                            static_cast<const ZV_U32 *>(cfg->tx_shaping_params), port, d->type, 0);
            ZV_ERROR_P(s))
            return undo.give_back(s);
        break;
    }
    case 2: {
        mark();
        r.tx_queue = cfg->tx_tq;
        pkt::fmu_channel_mode_set(&r, 1);
        ctx->fmu.slot = cfg->tx_tq;
        // Points into the channel's own context, so it is valid only as long as the context is not
        // wiped.
        r.fmu = &ctx->fmu;
        if (ZV_status s =
                ZVI_HwFastFlowChannelCreate(&ctx->fmu, channel_device, cfg->tx_shaping_type, cfg->tx_shaping_params);
            ZV_ERROR_P(s))
            return undo.give_back(s);
        undo.fifo = true;
        const bool virtual17 =
            zvi::handle_class(target) == ZVI_HANDLE_DEVICE_2 && zvi::handle_subtype(target) == kVirtual;
        // A virtual device as target skips the TCPT change; for other targets the entry of the
        // transmit PHY is updated.
        if (!virtual17)
            if (ZV_status s = pkt::hspi_tx_modify(zvi::table_entry(pgr.hspi_tcpt, tx_phy, ZVI_HSPI_TCPT_BYTES), d,
                                                  0x2 | 0x8, 0, cfg->intmode, v.flag);
                ZV_ERROR_P(s))
                return undo.give_back(s);
        break;
    }
    case 3: {
        ctx->fmu.slot = cfg->tx_tq;
        r.fmu = &ctx->fmu;
        const ZVI_fmu_channel_config fc{cfg->intmode, cfg->pq_block, cfg->tx_shaping_type, cfg->tx_shaping_params,
                                        cfg->tx_cwid, cfg->tx_tq};
        uintptr_t mixed = 0;
        if (ZV_status s = ZVI_HwMixedFlowChannelInit(group, &ctx->fmu, ZVI_CH_ENET, &fc, &mixed); ZV_ERROR_P(s))
            return undo.give_back(s);
        // The init call both takes the FIFO and counts the channel into the group, so the two
        // members are set together. A mixed FTD is noted only for a software-mode group; on a
        // hardware-mode group descriptor stays 0 and step 13 is skipped.
        undo.fifo = true;
        undo.group = group;
        if (gmode == GroupMode::Software) {
            undo.mixed_ftd = true;
            descriptor = mixed;
        }
        break;
    }
    default:
        // Other flow modes were refused before anything was taken; this arm keeps the switch
        // complete.
        return undo.give_back(CREATE_ERROR(ZV_ERR_ENET_BAD_FLOWMODE));
    }

    /* 13. Transmit buffer descriptors: a first interworking BD or a ring. */
    if (flow == 0 || flow == 1 || (flow == 3 && gmode == GroupMode::Software)) {
        ZV_U32 ring_or_bd = 0;
        if (cfg->iwmode == 1) {
            if (ZV_status s = first_bd_init(chip, node, v.fifo, &ring_or_bd, &r); ZV_ERROR_P(s))
                return undo.give_back(s);
            undo.first_bd = ring_or_bd;
        } else {
            ZV_U32 ring_block = 0;
            // body.host may be read here because the queue node checks let only a host node reach
            // this branch. A mode bit of 1 is passed as 0x20000000.
            if (ZV_status s = ZVI_IndRingCreate(&undo.ring, ZVI_RING_TX, node->body.host.ring_slot, nullptr, 0,
                                                ZV_U32{cfg->mode_bit & 1u} << 29, 0, 0, &ring_block);
                ZV_ERROR_P(s))
                return undo.give_back(s);
            // The context takes over the ring for the channel's life, while undo.ring still names
            // it in case a later step fails.
            ctx->host.tx.ring = undo.ring.tx;
            ctx->ring_block = ring_block;
            ring_or_bd = ring_block;
        }
        // Catches a mixed FTD address that came back as 0. The BD or ring is already in undo, so
        // it is given back.
        if (descriptor == 0)
            return undo.give_back(CREATE_ERROR(ZV_ERR_NULL_PTR));
        if (flow == 3) {
            zvl_be_store32(descriptor + 24, ring_or_bd);
            // Only the second half-word fields differ from a plain FTD: FIFO 5 is stored as 5 <<
            // 10 = 0x1400. The halfword at 30, which holds the stop bit, starts at 0.
            zvl_be_store16(descriptor + 28, static_cast<ZV_U16>((v.fifo & 0x3F) << 10));
            zvl_be_store16(descriptor + 30, 0);
        } else {
            write_descriptor(descriptor, cfg->iwmode, v, ring_or_bd, ed->enet.ch_byte[ZVI_ENET_CH_BYTE_DESCRIPTOR_MODE],
                             cfg->intmode);
        }
    }

    /* 14. A device whose CFU receive entry follows its transmit channels. */
    if (l2pi && ed->enet.ch_byte[ZVI_ENET_CH_BYTE_CFU_RX] == 1) {
        if (class_handle)
            return undo.give_back(CREATE_ERROR(ZV_ERR_ZDRV));
        ed->enet.ch_byte[ZVI_ENET_CH_BYTE_CFU_PHY] = static_cast<ZV_U8>(tx_phy);
        // Port 22 with selector 3 gives 2 | 3 << 16 = 0x00030002.
        const ZV_U32 word = (port - kFirstEnetPort) | ZV_U32{ed->enet.ch_byte[ZVI_ENET_CH_BYTE_CFU_SELECTOR]} << 16;
        if (ZV_status s = ZVI_SaDeviceRxUDSet(chip, d, &word, ed->rx2_entry); ZV_ERROR_P(s))
            return undo.give_back(s);
    }

    /* 15. */
    if (!marked)
        mark();

    /* 16. */
    if (ces) {
        r.packet_mode |= ZVI_ENET_CH_CES;
        ZV_U32 bd = 0;
        // Taken whatever cfg->iwmode is: a CES-shaped channel is paced from an interworking BD,
        // which is handed to the init call below.
        if (ZV_status s = first_bd_init(chip, node, v.fifo, &bd, &r); ZV_ERROR_P(s))
            return undo.give_back(s);
        undo.first_bd = bd;
        if (ZV_status s = zvi::module_call<&ZVI_service_ops::ces_shaping_channel_init>(
                zvi::unconfigured(ZVI_SITE, "ZVI_CesShapingChannelInit", ZV_ERR_CES_SHAPING_NOT_ENABLED), chip,
                static_cast<const void *>(cfg), d, &r, bd, ZV_U32{cfg->tx_tq}, group, qnode);
            ZV_ERROR_P(s))
            return undo.give_back(s);
    }
    // Undo has no destructor, so leaving it unused here keeps everything the channel took.
    return ZV_OK;
}

} // extern "C"
