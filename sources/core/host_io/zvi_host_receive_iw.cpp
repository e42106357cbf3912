/*
 * Interworking host channel and log channel receive (see zvi_host_receive.h).
 *
 * An interworking host channel (Tx channel of type 26) receives frames as a
 * chain of free-buffer-pool descriptors behind its anchor (the channel's ring
 * word): either a descriptor not yet taken (busy bit set) or the last one
 * taken (busy clear), whose link leads to the next frame once the firmware
 * has written it. In front of each frame's data the firmware writes a
 * 16-byte receive header:
 *
 *     +0 u16 flow aggregation     +2 u16 second flow aggregation (frame flags bit 7)
 *     +4 u16 IW port              +6 u16 value       (both when flag bits 1-0 are not 0)
 *     +8 u16 channel offset       +10 u8 input interface   +11 u8 input PHY (255: none)
 *     +12 u8 flags                +13 u8 continuation c    +14 u16 extra
 *
 * A continuation count c >= 2 says the next c - 1 frames carry the same
 * information; the channel record keeps it (host_io.iw_saved) for them.
 *
 * The log channel takes one buffer per logged frame from the logging FIFO,
 * behind an 8-byte log header: +0 u8 kind, +4 u16 IW port, +6 u16 value.
 *
 * Invariants:
 *  1. The anchor moves only to a descriptor whose link was read before the
 *     old one went back to its FIFO.
 *  2. Every index read from a header is looked up through a bounded lookup
 *     of the interworking module (objects.iw_rx), never used to index a table here.
 */
#define ZVI_SOURCE "../sources/core/host_io/zvi_host_io"
#include "core/zvi_status.h"

#include "core/features/zvi_dps.h"
#include "core/host_io/zvi_host_receive.h"
#include "core/host_io/zvi_host_rows.h"
#include "core/host_io/zvi_sw_queue.h"
#include "core/system/zvi_module_records.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_iw_gap_size.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "zvl_access.h"

extern "C" const ZV_U8 ZVI_IwFlowAggHostTermType[36] = {1, 3, 3, 1, 1, 4, 5, 2, 2, 6, 7, 8, 9, 10, 11, 12,
                                                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                          0, 0, 0, 0};

namespace {

using namespace zvi::fbp;

constexpr ZV_U32 kSerialLimit = 76;   /* serial indexes from here on have no input channel */
constexpr ZV_U8 kNoPhy = 255;
constexpr ZV_U32 kUpiDeviceBase = 107, kUpiPhys = 288;
constexpr ZV_U32 kUpiGroupFirst = 5, kOtherPortGroup = 9;
constexpr ZV_U32 kHostPortIndex = 38;

/* ---- the interworking module's lookups, with their answers without it ---- */

const ZVI_iw_rx_ops *iw_rx()
{
    const ZVI_iw_rx_ops *ops = nullptr;
    (void)zvi::host_rows::each<&ZVI_service_ops::iw_rx>([&](const ZVI_iw_rx_ops *o) {
        ops = o;
        return false;
    });
    return ops;
}

ZV_status flow_of(ZV_U32 chip, ZV_U32 index, ZVI_iw_flow_view *out)
{
    const ZVI_iw_rx_ops *ops = iw_rx();
    if (!ops || !ops->flow)
        return ZVI_ERROR(ZV_ERR_NULL_PTR); /* no flow aggregation tables */
    return ops->flow(chip, index, out);
}

ZV_status port_of(ZV_U32 chip, ZV_U32 index, ZVI_iw_port_view *out)
{
    *out = {};
    const ZVI_iw_rx_ops *ops = iw_rx();
    return ops && ops->port ? ops->port(chip, index, out) : ZV_status{ZV_OK};
}

/* The queue node registered for FIFO f of a ZMM in the chip's FIFO table. */
ZVI_qnode_record *qnode_of_fifo(ZV_U32 chip, ZV_U8 zmm, ZV_U32 f)
{
    const ZVI_fifo_manager *m = zvi::find<zvi::slot::Fifo>(chip);
    if (!m || zmm >= ZVI_ZMMS || f >= ZVI_ZMM_FIFO_COUNT)
        return nullptr;
    const ZVI_fifo_entry &e = m->entries[zmm][f];
    if (e.state != ZVI_FIFO_STATE_ALLOCATED || e.owner != ZVI_FIFO_OWNER_QNODE)
        return nullptr;
    return reinterpret_cast<ZVI_qnode_record *>(e.parameter);
}

/* The host address of the receive header in front of the frame's data. */
uintptr_t header_of(ZV_U32 chip, uintptr_t data)
{
    if (ZVI_DpsFeatureCheckStatus(chip, 0, 0, ZVI_DPS_FEATURE_IW_HEADER_256) == 1)
        return data & ~(uintptr_t)255;
    const ZVI_iw_gap_size *gap = zvi::find<zvi::slot::IwGapSize>(chip);
    const uintptr_t g = gap && gap->alignment ? gap->alignment : 1;
    return data & ~(g - 1);
}

/* The user tag of Rx channel `index` if the chip has it. */
bool rx_tag(ZV_U32 chip, ZV_U32 index, ZV_U32 *tag)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return false;
    const ZVI_channel_slot *s = zvi::slot::RxChannel::slot(c, index);
    if (!s)
        return false;
    *tag = s->tag;
    return true;
}

/* First record of Rx channel group g. */
ZV_U32 rx_group_base(ZV_U32 chip, ZV_U32 g)
{
    const ZVI_channel_block *b = zvi::find<zvi::slot::RxChannels>(chip);
    return b && g < ZVI_CHANNEL_GROUPS ? b->group[g].base : 0;
}

/* The input channel's tag for the frame's API port, PHY and channel offset:
   1 when found (and *tag set), 0 none, -1 none and the field left alone. */
int input_channel(ZV_U32 chip, ZV_U32 api, ZV_U32 phy, ZV_U32 offset, ZV_U32 *tag)
{
    if (api <= 3) {
        ZV_U8 mode = 0;
        (void)zvi::host_rows::each<&ZVI_service_ops::upi_port_mode>([&](auto fn) {
            mode = fn(chip, api);
            return false;
        });
        if (mode != 0)
            return 0;
        const ZVI_device_record *d = zvi::find<zvi::slot::Device>(chip, kUpiPhys * api + phy + kUpiDeviceBase);
        if (!d)
            return 0;
        switch (d->type) {
        case ZVI_DEV_ATM:
        case ZVI_DEV_ATM_UPI:
            return rx_tag(chip, rx_group_base(chip, 0) + offset, tag) ? 1 : 0;
        case ZVI_DEV_HDLC:
            return rx_tag(chip, rx_group_base(chip, kUpiGroupFirst + api) + phy, tag) ? 1 : 0;
        case ZVI_DEV_FR:
            return rx_tag(chip, rx_group_base(chip, kUpiGroupFirst + api) + offset, tag) ? 1 : 0;
        case ZVI_DEV_HSPOS:
            *tag = d->tag_word;
            return 1;
        case 13:
            return -1;
        default:
            return 0;
        }
    }
    if (api >= 20 && api <= 35) {
        ZV_U32 channel_offset = 0;
        const ZV_status s = zvi::host_rows::call<&ZVI_service_ops::enet_rx_channel_offset>(
            ZV_status{ZV_STATUS_OF(ZV_ERR_ZDRV)}, phy, &channel_offset);
        const ZV_U16 g = ZVI_pg_pkt[api];
        if (s != ZV_OK || g == ZVI_PORT_GROUP_NONE)
            return 0;
        return rx_tag(chip, rx_group_base(chip, g) + channel_offset, tag) ? 1 : 0;
    }
    /* TDI ports and the host port have none; API ports 36, 37 and 39 on
       would name resource entry 0, which holds no device. */
    (void)kHostPortIndex;
    (void)kOtherPortGroup;
    return 0;
}

ZV_status ptp_adjust(ZV_U32 chip, ZV_iw_data_return *info, uintptr_t header, ZV_data_unit *du, ZV_U32 word,
                     ZV_U32 flags)
{
    const ZVI_ptp_ops *ptp = zvi::find<zvi::slot::Ptp>(chip);
    if (!ptp)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    if (!ptp->data_return_adjust)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    return ptp->data_return_adjust(chip, info, header, du, word, flags);
}

/* The waiting count of the IW host channel at Tx record `index` goes down by
   one. The counts are word 0 of the channels' entries in the IW host port
   group's queue address table, which the interworking commit lays out; a
   chip without it has nothing that counts the frames. */
ZV_status waiting_decrement(ZV_U32 chip, ZV_U32 index)
{
    const ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    const ZVI_channel_block *tx = zvi::find<zvi::slot::TxChannels>(chip);
    if (!groups || !tx || groups[ZVI_PORT_GROUP_IW_HOST].qat_bus == 0)
        return ZV_OK;
    const ZVI_port_group &g = groups[ZVI_PORT_GROUP_IW_HOST];
    const ZV_U32 first = tx->group[ZVI_PORT_GROUP_IW_HOST].base;
    if (index < first || index - first >= g.tx_channels)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    const ZV_U32 bus = g.qat_bus + ZVI_IW_WAITING_STRIDE * (index - first);
    return ZVI_ZmmAtomicDecrement(chip, ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_IW_WAITING), 0, bus, nullptr);
}

/* The free buffers a frame's refills may come from: the pool the frame
   starts with, or every pool of a weighted node. */
ZV_U64 fresh_available(const ZVI_qnode_record &q, const ZVI_npool *refill_from)
{
    if (q.kind != ZVI_QNODE_KIND_IW_WEIGHTED)
        return refill_from->free;
    ZV_U64 n = 0;
    for (ZV_U32 i = 0; i < q.body.weighted.count && i < ZVI_QNODE_POOLS; i++)
        if (q.body.weighted.slot[i])
            n += q.body.weighted.slot[i]->free;
    return n;
}

/* The descriptors of the frame at `s` that a unit of `segments` segments
   takes (the rest of a longer frame is dropped, not refilled). The frame's
   words were found sound before. */
ZV_U32 taken_of_frame(uintptr_t base, uintptr_t s, ZV_U32 info, ZV_U32 segments)
{
    if (!Info::matrix_first.get(info) || segments <= 1)
        return 1;
    ZV_U32 n = 1;
    uintptr_t bd = ZVI_CalculateSecondBdAddress(s, s);
    while (n < segments) {
        n++;
        if (Info::last.load(bd))
            break;
        const ZV_U32 link = Link::load(bd);
        if (link == 0)
            break;
        bd = base + link;
    }
    return n;
}

} // namespace

extern "C" {

ZV_status ZVI_HostReceiveIw(ZV_handle channel, ZV_U32 info_flag, ZV_data_unit *du)
{
    const auto h = zvi::decode(channel, zvi::class_set(ZVI_HANDLE_TX_CHANNEL));
    ZVI_channel_record *record = h ? zvi::find<zvi::slot::TxChannel>(h->chip, h->index) : nullptr;
    if (!record)
        return ZVI_ERROR(ZV_ERR_INUSE);
    const ZV_U32 chip = h->chip;
    ZVI_channel_host_io &io = record->host_io;
    if (io.ring == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    const ZV_U8 zmm = ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP);
    const uintptr_t base = ZVI_MemoryOffsetOfVirtualBus(map, ZVI_VBUS_FBP);

    du->used = 0;
    uintptr_t s = io.ring;
    if (!Info::busy.load(s)) {
        /* The last frame taken: its link leads to the next one. */
        const ZV_U32 link = Link::load(s);
        /* Nothing waiting is an answer, not a fault: returned unreported,
           like the other receive forms, so a poll prints nothing. */
        if (link == 0)
            return ZV_STATUS_OF(ZV_ERR_HST_NO_DATA_TO_GET);
        /* The link is the chip's word: one that names no descriptor of the
           buffer memory, or the anchor itself, is refused with the anchor
           kept. */
        if (!ZVI_FbpAreaHolds(chip, link, ZVI_BD_BYTES) || base + link == s)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        /* The next frame's own words are checked before the old anchor goes
           back, so a refused frame leaves the anchor and its FIFO as they were. */
        const uintptr_t next = base + link;
        if (Info::matrix_first.load(next) &&
            !frame_rest_sound(chip, base, (ZV_U32)(ZVI_CalculateSecondBdAddress(next, next) - base), link))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        if (ZV_status st = give_back(chip, zmm, base, (ZV_U32)(s - base)); st != ZV_OK)
            return st;
        s = base + link;
        io.ring = s;
    }
    const ZV_U32 info = Info::load(s);
    /* A matrix frame goes on at its paired descriptor, then by links: all
       the chip's words, checked before anything of the frame is taken, so a
       corrupted one leaves the frame where it is. */
    if (Info::matrix_first.get(info) &&
        !frame_rest_sound(chip, base, (ZV_U32)(ZVI_CalculateSecondBdAddress(s, s) - base), (ZV_U32)(s - base)))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 fifo = Info::fifo.get(info);
    const ZVI_qnode_record *q = qnode_of_fifo(chip, zmm, fifo);
    if (!q || !(q->in_use & ZVI_QNODE_IN_USE))
        return ZVI_ERROR(ZV_ERR_QNODE);
    ZVI_npool *owner = nullptr;
    ZV_handle owner_handle = 0;
    if (ZV_status st = ZVI_GetChainPoolFromBd(info, q, &owner, &owner_handle); st != ZV_OK)
        return st;
    ZVI_npool *refill_from = owner;
    if (q->kind == ZVI_QNODE_KIND_IW_WEIGHTED) {
        refill_from = nullptr;
        for (ZV_U32 i = 0; i < q->body.weighted.count && i < ZVI_QNODE_POOLS && !refill_from; i++)
            if (q->body.weighted.slot[i] && q->body.weighted.slot[i]->free)
                refill_from = q->body.weighted.slot[i];
    }
    /* Every descriptor of the frame the unit takes needs a fresh buffer: a
       frame the pools cannot refill whole is left where it is, as a frame
       whose first descriptor finds none, rather than cut short. */
    if (!refill_from || fresh_available(*q, refill_from) < taken_of_frame(base, s, info, du->segments))
        return ZVI_ERROR(ZV_ERR_HST_ADJUNCT_POOL_EMPTY);
    const ZV_U32 fresh = ZVI_NpoolAlloc(refill_from);
    if (fresh == 0)
        return ZVI_ERROR(ZV_ERR_HST_ADJUNCT_POOL_EMPTY);

    ZV_data_segment *first = du->segment;
    const ZV_U32 old_buffer = Buffer::load(s);
    first->data = reinterpret_cast<void *>(owner->host_offset + old_buffer);
    first->pool = owner_handle;
    first->size = (ZV_U16)Info::length.get(info);
    du->used = 1;
    ZV_U32 frame_flags = Pair::load(s);
    ZV_status continuation = ZV_OK;
    if (Info::matrix_first.get(info)) {
        first->size = (ZV_U16)Pair::first_length.get(frame_flags);
        const uintptr_t paired = ZVI_CalculateSecondBdAddress(s, s);
        frame_flags = Pair::load(paired);
        du->size = first->size;
        continuation = ZVI_SwQueueMatrixIwHostReceive(chip, map, base, fifo, du, q, (ZV_U32)(paired - base),
                                                      refill_from);
    }
    du->size = first->size;
    if (du->used > 1) {
        ZV_U32 sum = 0;
        const ZV_data_segment *seg = first;
        for (ZV_U32 k = 0; k < du->used && seg; k++, seg = seg->next)
            sum += seg->size;
        du->size = (ZV_U16)sum;
    }

    /* The first descriptor is refilled and the anchor moves on even when the
       rest of the frame failed: its old buffer is the application's now. */
    refill(s, fresh, *refill_from);
    reset(s);
    const ZV_U32 refilled = Info::load(s);
    const ZV_U32 link = Link::load(s);
    /* A link that cannot be followed leaves the anchor here: the next call
       refuses it without giving anything back. */
    if (link != 0 && ZVI_FbpAreaHolds(chip, link, ZVI_BD_BYTES) && base + link != s) {
        io.ring = base + link;
        if (ZV_status st = give_back(chip, zmm, base, (ZV_U32)(s - base)); st != ZV_OK)
            return st;
    } else {
        io.ring = s;
    }
    if (ZV_status st = waiting_decrement(chip, h->index); st != ZV_OK)
        return st;
    if (continuation != ZV_OK)
        return continuation;

    auto *ret = reinterpret_cast<ZV_iw_data_return *>(du->info);
    if (Info::timestamp.get(info)) {
        if (!info_flag)
            return ZV_OK;
        if (!ret)
            return ZVI_ERROR(ZV_ERR_NULL_PTR);
        if (ZV_status st = ptp_adjust(chip, ret, 0, du, refilled, frame_flags); st != ZV_OK)
            return st;
        ret->valid |= ZV_IW_RETURN_TIMESTAMP;
        return ZV_OK;
    }

    /* The frame's information: carried over from an earlier frame, or from its header. */
    ZV_iw_data_return r{};
    ZV_U32 flow_index = 0, flow_type = 0;
    ZV_U8 header_flags = 0;
    ZV_U8 control_iface = 0; /* the input interface the control word reports */
    ZV_status result = ZV_OK;
    if (io.iw_continuation != 0) {
        io.iw_continuation--;
        r = io.iw_saved;
        r.second_flow_agg_tag = 0;
        flow_index = io.iw_saved_flow;
        control_iface = r.input_interface;
        ZVI_iw_flow_view flow{};
        if (ZV_status st = flow_of(chip, flow_index, &flow); st != ZV_OK)
            return st;
        if (!flow.valid)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_UNINITIALIZED);
        flow_type = flow.type;
        if (info_flag) {
            if (!ret)
                return ZVI_ERROR(ZV_ERR_DATA_UNIT_INCOMPATIBLE);
            *ret = io.iw_saved;
        }
    } else {
        const uintptr_t header = header_of(chip, reinterpret_cast<uintptr_t>(first->data));
        flow_index = zvl_be_load16(header + 0);
        const ZV_U32 second_index = zvl_be_load16(header + 2);
        const ZV_U32 port_index = zvl_be_load16(header + 4);
        const ZV_U16 value = zvl_be_load16(header + 6);
        const ZV_U32 channel_offset = zvl_be_load16(header + 8);
        const ZV_U8 iface = zvl_be_load8(header + 10);
        const ZV_U8 phy = zvl_be_load8(header + 11);
        header_flags = zvl_be_load8(header + 12);
        const ZV_U8 c = zvl_be_load8(header + 13);
        if (c != 0)
            io.iw_continuation = (ZV_U8)(c - 1);
        r.valid = ZV_IW_RETURN_FLOW_AGG | ZV_IW_RETURN_FRAME_FLAGS;
        if (header_flags & 3u) {
            r.valid |= ZV_IW_RETURN_VALUE;
            r.value = value;
        }
        if (frame_flags & (1u << 7)) {
            ZVI_iw_flow_view second{};
            if (ZV_status st = flow_of(chip, second_index, &second); st != ZV_OK)
                return st;
            if (!second.valid)
                return ZVI_ERROR(ZV_ERR_IW_FLOW_UNINITIALIZED);
            r.second_flow_agg_tag = second.tag;
            r.valid |= ZV_IW_RETURN_SECOND_FLOW;
        }
        ZVI_iw_flow_view flow{};
        if (ZV_status st = flow_of(chip, flow_index, &flow); st != ZV_OK)
            return st;
        r.flow_agg_tag = flow.tag;
        flow_type = flow.type;
        if (header_flags & 3u) {
            ZVI_iw_port_view port{};
            if (ZV_status st = port_of(chip, port_index, &port); st != ZV_OK)
                return st;
            r.iw_port_tag = port.tag;
            r.valid |= ZV_IW_RETURN_IW_PORT;
        }
        r.input_interface = iface;
        control_iface = iface;
        r.frame_flags = frame_flags | (ZV_U32)(header_flags & 1u) << 30 | (ZV_U32)(header_flags & 2u) << 28 |
                        (ZV_U32)(header_flags & 4u) << 29;
        if (info_flag) {
            if (!ret)
                return ZVI_ERROR(ZV_ERR_DATA_UNIT_INCOMPATIBLE);
            r.extra = zvl_be_load16(header + 14);
            if (frame_flags & (1u << 9))
                r.valid |= ZV_IW_RETURN_FLAGS_BIT9;
            ZV_U32 serial = 0;
            if (ZV_status st = ZVI_HwSerialIndex(chip, iface, &serial); ZV_ERROR_P(st))
                return st;
            const ZV_U32 reported_tag = ret->input_channel_tag;
            r.input_channel_tag = 0;
            if (serial >= kSerialLimit || phy == kNoPhy) {
                r.input_interface = 255;
            } else {
                r.valid |= ZV_IW_RETURN_INPUT_IFACE;
                r.input_interface = (ZV_U8)serial;
                ZV_U32 api = 0;
                if (ZV_status st = ZVI_ApiPortIndex(chip, iface, &api); ZV_ERROR_P(st))
                    return st;
                ZV_U32 tag = 0;
                const int found = input_channel(chip, api, phy, channel_offset, &tag);
                if (found > 0) {
                    r.input_channel_tag = tag;
                    r.valid |= ZV_IW_RETURN_INPUT_CHANNEL;
                } else if (found < 0) {
                    r.input_channel_tag = reported_tag;
                }
            }
            r.reserved = ret->reserved;
            r.ptp = ret->ptp;
            if (frame_flags & (1u << 10)) {
                r.valid |= ZV_IW_RETURN_TIMESTAMP;
                if (zvi::find<zvi::slot::Ptp>(chip)) {
                    *ret = r;
                    result = ptp_adjust(chip, ret, header, nullptr, refilled, r.frame_flags);
                    r = *ret;
                }
            }
            *ret = r;
        }
        if (c >= 2) {
            io.iw_saved = r;
            io.iw_saved_flow = flow_index;
        }
    }

    /* The unit's status and control words, by what the flow aggregation terminates. */
    du->status = r.value;
    const ZV_U32 kind = flow_type < sizeof ZVI_IwFlowAggHostTermType ? ZVI_IwFlowAggHostTermType[flow_type] : 0;
    switch (kind) {
    case 1:
    case 2:
    case 3:
        du->control = r.iw_port_tag;
        break;
    case 5: {
        /* The channel's mode word is the value its last host-queue binding
           left (1 the flow tag, 9 the second flow tag, 4 the interface). */
        const ZV_U32 mode = record->host_termination;
        const bool flow_tag = (mode & 1u) || (r.frame_flags & 0xE000u);
        if (flow_tag)
            du->control = (mode & 8u) ? r.second_flow_agg_tag : r.flow_agg_tag;
        else if (mode & 4u)
            du->control = (ZV_U32)control_iface << 8;
        else
            du->control = r.iw_port_tag;
        if ((header_flags & 1u) && flow_index == 2)
            du->status = r.frame_flags;
        break;
    }
    default:
        du->control = 0;
        break;
    }
    return result;
}

ZV_status ZVI_IwLoggingHostReceive(ZV_handle channel, ZV_data_unit *du)
{
    if (zvi::handle_class(channel) != ZVI_HANDLE_RX_CHANNEL || zvi::handle_subtype(channel) != ZVI_CH_IW_LOG)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!du || !du->segment || du->info == 0 || du->segments == 0)
        return ZVI_ERROR(ZV_ERR_HST_INVALID_INPUT);
    if (du->type != ZV_DATA_TYPE_NONE)
        return ZVI_ERROR(ZV_ERR_NOT_IMPLEMENTED);
    const ZV_U32 chip = zvi::handle_chip(channel);
    const ZVI_iw_rx_ops *ops = iw_rx();
    ZV_U32 fifo = 0;
    ZV_handle qnode = 0;
    if (!ops || !ops->logging)
        return ZVI_ERROR(ZV_ERR_ZDRV_MODULE_UNINITIALIZED);
    if (ZV_status st = ops->logging(chip, &fifo, &qnode); st != ZV_OK)
        return st;
    const ZVI_qnode_record *q = ZVI_RegistryQnodeGet(qnode);
    ZVI_npool *pool = q ? q->pool : nullptr;
    const ZV_U32 fresh = pool ? ZVI_NpoolAlloc(pool) : 0;
    if (fresh == 0)
        return ZVI_ERROR(ZV_ERR_HST_ADJUNCT_POOL_EMPTY);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    const ZV_U8 zmm = ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP);
    const uintptr_t base = ZVI_MemoryOffsetOfVirtualBus(map, ZVI_VBUS_FBP);
    ZV_U32 offset = 0;
    if (ZVI_ZmmFifoGet(chip, zmm, fifo, &offset) != ZV_OK || offset == 0) {
        (void)ZVI_NpoolFree(pool, fresh);
        return ZVI_ERROR(ZV_ERR_HST_NO_DATA_TO_GET);
    }
    /* The element and the descriptor's buffer word are the firmware's: an
       element that names no descriptor of the buffer memory, or a buffer
       word that names no taken buffer of the log pool with room for the log
       header, is refused before anything is read through it. The
       descriptor stays where it is (its buffer word would send the firmware
       writing outside the pool), the fresh buffer goes back. */
    if (!ZVI_FbpAreaHolds(chip, offset, ZVI_BD_BYTES)) {
        (void)ZVI_NpoolFree(pool, fresh);
        return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    const uintptr_t bd = base + offset;
    const ZV_U32 held = Buffer::load(bd);
    if (!ZVI_NpoolHolds(pool, held) || !ZVI_NpoolHolds(pool, held + ZVI_IW_LOG_HEADER_BYTES - 1)) {
        (void)ZVI_NpoolFree(pool, fresh);
        return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    const ZV_U32 info = Info::load(bd);
    const ZV_U32 length = Info::length.get(info);
    /* A logged frame shorter than its header carries no data. */
    const ZV_U16 size = (ZV_U16)(length > ZVI_IW_LOG_HEADER_BYTES ? length - ZVI_IW_LOG_HEADER_BYTES : 0);
    const uintptr_t buffer = pool->host_offset + held;
    ZV_data_segment *segment = du->segment;
    du->used = 1;
    du->size = size;
    segment->data = reinterpret_cast<void *>(buffer + ZVI_IW_LOG_HEADER_BYTES);
    segment->size = size;
    segment->pool = pool->handle;

    auto *ret = reinterpret_cast<ZV_iw_log_data_return *>(du->info);
    *ret = {};
    const ZV_U8 kind = zvl_be_load8(buffer + 0);
    const ZV_U32 port_index = zvl_be_load16(buffer + 4);
    const ZV_U16 value = zvl_be_load16(buffer + 6);
    ZV_status result = ZV_OK;
    if (kind == 0 || kind == 1) {
        ZVI_iw_port_view port{};
        result = port_of(chip, port_index, &port);
        ret->kind = kind;
        ret->iw_port = port.port;
        ret->iw_system = port.system;
        if (kind == 1) {
            ret->filter_handle = value & 0x7FFFu;
        } else if (result == ZV_OK) {
            const ZV_U32 classifier = (value >> 8) & 0x7Fu;
            const ZV_handle system = zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 0, chip, classifier);
            ZV_U8 mode = 0;
            if (ops->vlan_aware_mode)
                result = ops->vlan_aware_mode(system, &mode);
            if (result == ZV_OK) {
                /* the classifier is its bridging system: type 1 VLAN-unaware, 2 VLAN-aware */
                const ZV_handle dfc = zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, mode ? 2u : 1u, chip, classifier);
                ZV_handle filter = 0;
                result = ops->dfc_filter ? ops->dfc_filter(dfc, (ZV_U32)(value - 1) & 0xFFu, &filter)
                                         : ZVI_ERROR(ZV_INVALID_IW_DFC_OPERATION);
                ret->filter_handle = filter;
            }
        }
    }
    /* The descriptor goes back with a fresh buffer whatever the look-ups said. */
    Buffer::store(bd, fresh);
    Info::store(bd, (info & 0xFFFF0000u) | (pool->block_size & 0xFFFFu));
    const ZV_status put = ZVI_ZmmFifoPut(chip, zmm, Info::fifo.get(info), offset, bd, 0);
    return result != ZV_OK ? result : put;
}

} // extern "C"
