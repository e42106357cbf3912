// ATM channel operations: enable, disable, is-disabled, the forced disable,
// delete with its descriptor walks, the transmit-underrun test and the
// policer update of a receive channel's lookup entry.
#define ZVI_SOURCE "../sources/layer_2/atm/core/zvi_atm_channel"
#include "core/zvi_status.h"

#include <stdlib.h>
#include <string.h>

#include <set>
#include <vector>

#include "core/features/zvi_dps.h"
#include "core/features/zvi_dps_global.h"
#include "core/host_io/zvi_bd.h"
#include "core/host_io/zvi_shared_buffer.h"
#include "core/memory/zvi_memory.h"
#include "core/objects/zvi_objects_init.h"
#include "core/zvi_object_calls.h"
#include "core/utility/zvi_service.h"
#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_names.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_timing.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/atm/aal/zvi_aal2.h"
#include "layer_2/atm/aal/zvi_aal1.h"
#include "layer_2/atm/core/zvi_atm_aal0_group.h"
#include "layer_2/atm/core/zvi_atm_channel.h"
#include "layer_2/atm/core/zvi_atm_ftd.h"
#include "layer_2/atm/core/zvi_atm_g999.h"
#include "layer_2/atm/core/zvi_atm_lookup.h"
#include "layer_2/atm/core/zvi_atm_mq.h"
#include "layer_2/atm/core/zvi_atm_oam_fm.h"
#include "layer_2/atm/core/zvi_atm_ras.h"
#include "layer_2/atm/core/zvi_atm_switch.h"
#include "layer_2/atm/core/zvi_atm_turnaround.h"

namespace cpt = zvi::atm_cpt;

namespace {

constexpr ZV_U32 kNone = 0xFFFFFFFFu;
constexpr size_t kFbpWalkLimit = 0x10000; /* descriptors one reassembled frame may hold at most */
constexpr ZV_U32 kSettleUnits = 2000;
constexpr ZV_U32 kPortUpi = 1, kPortTdm = 2, kPortEnet = 3;
constexpr ZV_U32 kKindPerPhyFirst = 13, kKindPerPhyLast = 14;
constexpr ZV_U32 kForcedDisable = 1;
constexpr ZV_U32 kFbpDescriptorBytes = 16;

/* Word 8 of an RCPT entry: which reassembly time-out scan watches the channel. */
constexpr ZV_U32 kRcptAal0HostList = 1u << 15;
constexpr ZV_U32 kRcptAal0Timer = 1u << 16;
constexpr ZV_U32 kRcptAal5Timer = 1u << 17;
constexpr ZV_U32 kRcptAal5HostList = 1u << 20;
/* Word 8 of an AAL0 or AAL5 TCPT entry with queued descriptors. */
constexpr ZV_U32 kTcptAal0Second = 1u << 10; /* a second queue (word 20) is in use */
constexpr ZV_U32 kTcptWhole = 1u << 16;      /* clear: the first descriptor is being sent */
constexpr ZV_U32 kTcptAal5Second = 1u << 23; /* a second queue (word 20) is in use */

/* A channel as its operations see it. */
struct Channel {
    ZV_U32 chip = 0;
    ZV_U32 index = 0;
    ZV_U32 subtype = 0;
    bool tx = false;
    ZVI_channel_record *record = nullptr;
    ZVI_atm_channel *ctx = nullptr;
    ZVI_atm_record *atm = nullptr;
};

/* The record and context of a live ATM channel; ZV_ERR_HANDLE otherwise. */
ZV_status channel_of(ZV_handle handle, Channel &ch)
{
    const ZV_U32 cls = zvi::handle_class(handle);
    if (cls != ZVI_HANDLE_RX_CHANNEL && cls != ZVI_HANDLE_TX_CHANNEL)
        return ZVI_ERROR(ZV_ERR_MODE);
    ch.chip = zvi::handle_chip(handle);
    if (ch.chip >= ZVI_RegistryGlobalLockNZelvanes())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ch.index = zvi::handle_index(handle);
    ch.subtype = zvi::handle_subtype(handle);
    ch.tx = cls == ZVI_HANDLE_TX_CHANNEL;
    const zvi::ChipContext c = zvi::ChipContext::of(ch.chip);
    ch.record = ch.tx ? c.find<zvi::slot::TxChannel>(ch.index) : c.find<zvi::slot::RxChannel>(ch.index);
    ch.ctx = ZVI_AtmChannelContext(handle);
    ch.atm = zvi::find<zvi::slot::Atm>(ch.chip);
    if (!ch.record || !(ch.record->state & ZVI_CH_STATE_EXISTS) || !ch.ctx || !ch.ctx->in_use)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    return ZV_OK;
}

ZVI_atm_device *device_of(const Channel &ch) { return ZVI_AtmDeviceOfHandle(ch.chip, ch.ctx->device); }

/* Whether an ATM object names the channel: every holder of an ATM
   channel's name but the interworking objects is one (an ABR channel, a
   multicast switched transmit channel, a turnaround entry, an AAL2
   switching receive channel or switched CID). */
bool named_by_atm(ZV_U32 chip, ZV_handle channel)
{
    namespace names = zvi::names;
    const names::Object me = names::of_handle(channel);
    constexpr ZV_U32 kHolders[] = {ZVI_HANDLE_RX_CHANNEL, ZVI_HANDLE_TX_CHANNEL, ZVI_HANDLE_RX_CID, ZVI_HANDLE_TX_CID,
                                   ZVI_HANDLE_ABR_RX,     ZVI_HANDLE_ABR_TX,     names::kind_turnaround_entry};
    for (const ZV_U32 kind : kHolders)
        if (names::held_by(chip, me, kind))
            return true;
    return false;
}

/* A channel another object still names stays, whole. A CPS channel answers
   as its queues do; every other channel as a device with channels does. */
ZV_status refuse_while_named(ZV_U32 chip, ZV_U32 subtype, ZV_handle channel, bool any_holder)
{
    if (!(any_holder ? zvi::names::held(chip, zvi::names::of_handle(channel)) : named_by_atm(chip, channel)))
        return ZV_OK;
    if (subtype == ZVI_ATM_PROTO_AAL2)
        return ZVI_ERROR(ZV_ERR_AAL2_CIDGROUPS_STILL_ACTIVE);
    return ZVI_ERROR(ZV_ERR_CHANNEL_NOT_DELETED);
}

/* An interworking-mode channel is enabled only once it is bound (AAL2 binds
   itself): both bindings mark it in state bit 4 (the transmit binding, and
   the receive binding when it prepares the channel). */
ZV_status binding_check(const Channel &ch)
{
    const bool bound = (ch.record->state & ZVI_ATM_CH_BOUND) != 0;
    if (ch.subtype != ZVI_ATM_PROTO_AAL2 && (ch.ctx->mode_word & ZVI_ATM_MW_IW) && !bound)
        return ZVI_ERROR(ZV_ERR_IW_CHANNEL_NOT_BOUND);
    return ZV_OK;
}

/* A receive channel's port (UPI) or device (TDM) must be enabled. */
ZV_status port_check(const Channel &ch, const ZVI_atm_device &d, bool strict)
{
    if (d.kind >= kKindPerPhyFirst && d.kind <= kKindPerPhyLast)
        return ZV_OK;
    const ZV_handle port = d.head.device.port;
    const ZV_U32 sub = zvi::handle_subtype(port);
    ZVI_registry_resource_entry *e = nullptr;
    if (sub == kPortUpi)
        e = ZVI_RegistryResourceEntryGet(ch.chip, zvi::handle_index(port));
    else if (sub == kPortTdm)
        e = ZVI_RegistryResourceEntryGet(ch.chip, zvi::handle_index(ch.ctx->device));
    else if (strict && sub != kPortEnet)
        return ZVI_ERROR(ZV_ERR_PORT);
    if ((sub == kPortUpi || sub == kPortTdm) && (!e || !(e->state & ZVI_DEVICE_STATE_ENABLED)))
        return ZVI_ERROR(ZV_ERR_DEVICE_NOT_ENABLED);
    return ZV_OK;
}

/* The direct lookup table entry of a receive channel (modes 2 and 9); 0 none. */
uintptr_t direct_entry(const ZVI_atm_record *atm, const ZVI_atm_device &d, ZV_U32 key)
{
    if (d.lookup_group >= ZVI_ATM_VPVC_TABLES || !atm->vprt[d.lookup_group] || key > 0xFFFFu)
        return 0;
    return atm->vprt[d.lookup_group] + uintptr_t{key} * 2u;
}

uintptr_t ctd_host(const ZVI_atm_record *atm, const ZVI_atm_desc_node *n)
{
    return atm->ctd[ZVI_ATM_CTD_32].host_offset + n->offset;
}

/* The receive lookup: the channel's value (enable) or 0xFFFF (disable). */
ZV_status rx_lookup_set(const Channel &ch, ZVI_atm_device &d, bool enable)
{
    const ZVI_atm_channel &x = *ch.ctx;
    const ZV_U32 value = enable ? (ch.index & 0xFFFFu) : ZVI_ATM_NO_CHANNEL;
    switch (d.lookup_mode) {
    case ZVI_ATM_LOOKUP_DIRECT:
    case ZVI_ATM_LOOKUP_DIRECT_VALUE: {
        const uintptr_t e =
            direct_entry(ch.atm, d, d.lookup_mode == ZVI_ATM_LOOKUP_DIRECT ? ch.index : ZV_U32{x.lookup_value});
        if (!e)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        zvl_be_store16(e, static_cast<ZV_U16>(value));
        return ZV_OK;
    }
    default: {
        /* An OAM channel on VCI 0 owns no entry (its create and delete make
           none): its cells come through the OAM path. */
        if (ch.subtype == ZVI_ATM_PROTO_OAM && x.vci == 0)
            return ZV_OK;
        ZV_U32 vpi = x.vpi, vci = x.vci;
        if (vci == ZV_ATM_VCI_BYPASS)
            vci = 0;
        if (enable)
            return ZVI_AtmLookupInsertVpiVci(ch.chip, ch.atm, &d, x.policer, ch.subtype, value, 0, d.lookup_mode, vpi,
                                             vci, 0, 0);
        return ZVI_AtmLookupRemoveVpiVci(ch.chip, ch.atm, &d, x.policer, ch.subtype, 0, d.lookup_mode, vpi, vci, 0,
                                         0);
    }
    }
}

ZV_status ZVI_AtmRxChannelEnable(const Channel &ch)
{
    if (ZV_status s = binding_check(ch); ZV_ERROR_P(s))
        return s;
    ZVI_atm_device *d = device_of(ch);
    if (!d)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    if (ZV_status s = port_check(ch, *d, false); ZV_ERROR_P(s))
        return s;
    if (!ch.atm)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (ch.subtype == ZVI_ATM_PROTO_AAL0 || ch.subtype == ZVI_ATM_PROTO_AAL0_GROUP)
        (void)ZVI_Aal0ChannelEnable(ch.chip, ch.index);
    /* A group channel's members carry the lookup entries. */
    if (ch.subtype != ZVI_ATM_PROTO_AAL0_GROUP) {
        if (ZV_status s = rx_lookup_set(ch, *d, true); ZV_ERROR_P(s))
            return s;
    } else if (ZV_status s = ZVI_Aal0GroupEnable(ch.chip, ch.ctx, ch.index); ZV_ERROR_P(s)) {
        return s;
    }
    ch.record->state |= ZVI_ATM_CH_ENABLED;
    return ZV_OK;
}

ZV_status ZVI_AtmRxChannelDisable(const Channel &ch)
{
    if (!ch.atm) {
        ch.record->state &= ~ZVI_ATM_CH_ENABLED;
        return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    ZVI_atm_device *d = device_of(ch);
    if (!d)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    if (ZV_status s = port_check(ch, *d, true); ZV_ERROR_P(s))
        return s;
    if (ch.subtype == ZVI_ATM_PROTO_AAL0_GROUP) {
        if (ZV_status s = ZVI_Aal0GroupDisable(ch.chip, ch.ctx); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = ZVI_Aal0ChannelDisable(ch.chip, ch.record, ch.index); ZV_ERROR_P(s))
            return s;
    } else {
        if (ZV_status s = rx_lookup_set(ch, *d, false); ZV_ERROR_P(s))
            return s;
        if (ch.subtype == ZVI_ATM_PROTO_AAL0)
            if (ZV_status s = ZVI_Aal0ChannelDisable(ch.chip, ch.record, ch.index); ZV_ERROR_P(s))
                return s;
    }
    ZV_time now = 0;
    const ZV_status t = ZVI_TimeRead(&now);
    ch.ctx->disable_time = now;
    /* The firmware's time-out timer stops watching the channel; the host
       scan's list keeps it (its delete or modify takes it out). */
    if (ch.atm->modes & ZVI_ATM_MODE_TIMEOUT_TIMER)
        (void)ZVI_TguRasTimeoutChannelRemove(ch.chip, ch.index);
    ch.record->state &= ~ZVI_ATM_CH_ENABLED;
    return ZV_ERROR_P(t) ? t : ZV_status{ZV_OK};
}

/* The CTD offsets a transmit channel hands over: its list, or its
   multi-queue block's CTDs. */
ZV_U32 tx_ctds(const Channel &ch, ZV_U32 *offsets, ZV_U32 room)
{
    if (ch.ctx->mq)
        return ZVI_AtmMqCtds(ch.chip, ch.ctx, offsets);
    ZV_U32 n = 0;
    for (const ZVI_atm_desc_node *x = ch.ctx->ctd_list; x && n < room; x = x->next)
        offsets[n++] = x->offset;
    return n;
}
constexpr ZV_U32 kCtdRoom = 32; /* high-speed components and more */

ZV_status tx_enable(const Channel &ch)
{
    if (ZVI_AtmG999Channel(ch.ctx)) { /* its cells leave through its FMU FIFO */
        if (ZV_status s = ZVI_AtmG999TxEnable(ch.ctx->handle); ZV_ERROR_P(s))
            return s;
        ch.record->state |= ZVI_ATM_CH_ENABLED;
        return ZV_OK;
    }
    if (ZV_status s = binding_check(ch); ZV_ERROR_P(s))
        return s;
    /* The last step of every descriptor branch but G.999's: a channel whose
       OAM generation did not start is not enabled. */
    const auto oam_then_enabled = [&ch]() -> ZV_status {
        if (ch.ctx->oam_tx_entry != ZVI_ATM_NO_OAM_ENTRY)
            if (ZV_status s = ZVI_OamSendEnable(ch.chip, ch.index, ch.ctx); ZV_ERROR_P(s))
                return s;
        ch.record->state |= ZVI_ATM_CH_ENABLED;
        return ZV_OK;
    };
    /* A multi-queue is enabled once, by whichever of its channels comes first. */
    const bool mq = ch.ctx->mq && (ch.record->state & ZVI_ATM_CH_MQ);
    if (mq && ZVI_AtmMqEnabled(ch.chip, ch.ctx->mq))
        return ZV_OK;
    if (ZV_status s = ZVI_AutoactivateCheck(ch.chip, ch.ctx->handle, ch.ctx); ZV_ERROR_P(s))
        return s;
    if (!ch.atm)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (ch.ctx->ftd) { /* a packet-scheduled device's channel */
        if (ZV_status s = ZVI_AtmChannelFtdEnable(ch.chip, ch.record, ch.ctx); ZV_ERROR_P(s))
            return s;
        return oam_then_enabled();
    }
    ZV_U32 offsets[kCtdRoom];
    const ZV_U32 n = tx_ctds(ch, offsets, kCtdRoom);
    for (ZV_U32 k = 0; k < n; k++)
        if (ZV_status s = ZVI_CHDCheck(ch.atm->ctd[ZVI_ATM_CTD_32].host_offset + offsets[k]); ZV_ERROR_P(s))
            return s;
    for (ZV_U32 k = 0; k < n; k++) {
        if (ZV_status s = ZVI_IssueCtdTxEnable(ch.record, nullptr, ch.index, ch.chip, offsets[k]); ZV_ERROR_P(s)) {
            /* The descriptors already handed over are taken back: a channel
               that reads disabled never sends. */
            for (ZV_U32 m = 0; m < k; m++)
                (void)ZVI_CtdDisable(ch.chip, ch.record, ch.index, offsets[m]);
            return s;
        }
    }
    if (mq)
        ZVI_AtmMqEnabledSet(ch.chip, ch.ctx->mq, 1);
    return oam_then_enabled();
}

ZV_status tx_disable(const Channel &ch)
{
    /* The OAM generation stops first: a refusal leaves the channel as it was. */
    if (ch.ctx->oam_tx_entry != ZVI_ATM_NO_OAM_ENTRY)
        if (ZV_status s = ZVI_OamSendDisable(ch.chip, ch.ctx); ZV_ERROR_P(s))
            return s;
    if (ZVI_AtmG999Channel(ch.ctx)) {
        if (ZV_status s = ZVI_AtmG999TxDisable(ch.ctx->handle); ZV_ERROR_P(s))
            return s;
        ch.record->state &= ~ZVI_ATM_CH_ENABLED;
        return ZV_OK;
    }
    if (ZV_status s = ZVI_AutoactivateCheck(ch.chip, ch.ctx->handle, ch.ctx); ZV_ERROR_P(s))
        return s;
    if (!ch.atm)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (ch.ctx->ftd) {
        if (ZV_status s = ZVI_AtmChannelFtdDisable(ch.chip, ch.record, ch.ctx); ZV_ERROR_P(s))
            return s;
    }
    ZV_U32 offsets[kCtdRoom];
    const ZV_U32 n = tx_ctds(ch, offsets, kCtdRoom);
    for (ZV_U32 k = 0; k < n; k++)
        if (ZV_status s = ZVI_CtdDisable(ch.chip, ch.record, ch.index, offsets[k]); ZV_ERROR_P(s))
            return s;
    if (ch.ctx->mq && (ch.record->state & ZVI_ATM_CH_MQ))
        ZVI_AtmMqEnabledSet(ch.chip, ch.ctx->mq, 0);
    ch.record->state &= ~ZVI_ATM_CH_ENABLED;
    return ZV_OK;
}

/* A chain on the free-buffer bus is walked only once it is known to end:
   every descriptor inside the bus's window and no descriptor met twice (a
   read-only pass, two steps against one), so a corrupt or cyclic chain is
   refused before anything is given back. */
ZV_status chain_check(ZV_U32 chip, uintptr_t base, ZV_U32 first)
{
    /* A link is the firmware's word: it must name a whole descriptor of the
       free-buffer memory, or the walk would give back what is no descriptor. */
    const auto inside = [chip, base](ZV_U32 offset) {
        return ZVI_FbpAreaHolds(chip, offset, kFbpDescriptorBytes) && ZVI_IsMemoryAddressValid(base + offset) &&
               ZVI_IsMemoryAddressValid(base + offset + kFbpDescriptorBytes - 1);
    };
    const auto next = [base](ZV_U32 offset) { return zvi::fbp::Link::load(base + offset); };
    ZV_U32 slow = first, fast = first;
    while (fast != 0) {
        if (!inside(fast))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        fast = next(fast);
        if (fast == 0)
            break;
        if (!inside(fast))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        fast = next(fast);
        slow = next(slow);
        if (fast != 0 && fast == slow)
            return ZVI_ERROR(ZV_ERR_ZDRV);
    }
    return ZV_OK;
}

/* Virtual bus 15, where the firmware's frame descriptors live. */
struct FbpBus {
    ZV_U32 chip = 0;
    uintptr_t base = 0;
    ZV_U8 bus = 0;
};
bool fbp_bus(ZV_U32 chip, FbpBus &b)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (!map)
        return false;
    b.chip = chip;
    b.base = ZVI_MemoryOffsetOfVirtualBus(map, ZVI_VBUS_FBP);
    b.bus = ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP);
    return true;
}

/* Where the matrix chain of queued descriptor `at` goes on: at its pair, or,
   for the descriptor an interrupted drain stopped at, where that drain
   stopped in it; `done`: the chain went back whole before (the descriptor
   still counts as one that carried a matrix chain). */
struct MatrixResume {
    ZVI_channel_walk resume; /* {0, 0}: a drain from the queue's start */
    bool done(ZV_U32 at) const { return at == resume.from && resume.sub == ZVI_CHANNEL_WALK_SUB_DONE; }
    ZV_U32 from(ZV_U32 at) const { return at == resume.from && !done(at) ? resume.sub : 0; }
};

/* One queue of descriptors (already checked by chain_check) handed back:
   a matrix chain's buffers first, then the descriptor itself, off the
   chip's ownership, to its FIFO; an AAL5 multicast copy (bit 25 without a
   matrix chain) to the multicast release, which knows its shared buffer.
   `frames` counts end-of-frame descriptors; `stop_at_frame` ends the walk
   after the first. A put or release a full FIFO still refuses ends the
   walk with the descriptor as it was (its link restored) and *stopped
   where the walk stopped: the queued descriptor not given back and where
   its matrix chain goes on. */
ZV_status walk_queue(const FbpBus &b, ZV_U32 first, bool aal5, bool stop_at_frame, ZV_U32 &frames,
                     const MatrixResume &mr, ZVI_channel_walk &stopped)
{
    using namespace zvi::fbp;
    for (ZV_U32 offset = first; offset != 0;) {
        const uintptr_t bd = b.base + offset;
        const ZV_U32 next = Link::load(bd);
        const bool matrix = Info::matrix_first.load(bd) != 0;
        if (matrix) {
            ZV_U32 at = 0;
            if (ZV_status s = free_matrix_chain(b.chip, bd, offset, b.base, mr.from(offset), &at); ZV_ERROR_P(s)) {
                if (at != 0)
                    stopped = ZVI_channel_walk{offset, at == mr.from(offset) || at == (ZV_U32)(ZVI_CalculateSecondBdAddress(bd, bd) - b.base)
                                                            ? mr.from(offset)
                                                            : at};
                return s;
            }
            Info::matrix_first.update(bd, 0);
        }
        const bool carried = matrix || mr.done(offset);
        Info::busy.update(bd, 0);
        const ZV_U32 info = Info::load(bd);
        ZV_status s;
        if (aal5 && !carried && Info::multicast.get(info))
            s = zvi::module_call<&ZVI_service_ops::iw_mc_buffers_free>(
                zvi::unconfigured(ZVI_SITE, "ZVI_IwMcBuffersFree", ZV_ERR_ZDRV), b.chip, bd, Info::fifo.get(info),
                Info::bus.get(info));
        else
            s = ZVI_ZmmFifoPut(b.chip, b.bus, Info::fifo.get(info), offset, bd, 1);
        if (ZV_ERROR_P(s)) {
            Link::store(bd, next);
            stopped = ZVI_channel_walk{offset, carried ? ZVI_CHANNEL_WALK_SUB_DONE : 0u};
            return s;
        }
        if (Info::last.get(info)) {
            frames++;
            if (stop_at_frame)
                break;
        }
        offset = next;
    }
    return ZV_OK;
}

/* Every put and release walk_queue would make, checked before anything of
   the queue goes back: each descriptor's FIFO as the put checks it, and the
   multicast copies it would hand to the multicast release (an AAL5 copy of
   its own, and any copy in a matrix chain it gives back), each copy's
   shared buffer as the release checks it. A put or a copy that would be
   refused refuses the walk whole. `first_plain` and `first_matrix` say whether the first
   descriptor's multicast mark and matrix chain are still there when the
   walk comes to it (the caller clears them before the walk). `met` counts
   the descriptors and copies the walk gives back before each one, over all
   the queues of one walk: a descriptor that two of its chains name refuses
   the walk. A descriptor an interrupted drain stopped at is taken where
   that drain stopped (`mr`). */
ZV_status copies_check(const FbpBus &b, ZV_U32 first, bool aal5, bool stop_at_frame, bool first_plain,
                       bool first_matrix, const MatrixResume &mr, zvi::fbp::WalkMet &met)
{
    using namespace zvi::fbp;
    for (ZV_U32 offset = first; offset != 0;) {
        const uintptr_t bd = b.base + offset;
        const ZV_U32 info = Info::load(bd);
        const bool head = offset == first;
        const bool matrix = Info::matrix_first.get(info) && (!head || first_matrix);
        if (matrix)
            if (ZV_status s = zvi::fbp::matrix_copies_sound(b.chip, bd, offset, b.base, met, mr.from(offset));
                ZV_ERROR_P(s))
                return s;
        /* The descriptor's own put (or the multicast release of a copy):
           its FIFO number is the firmware's word too. */
        const bool released =
            aal5 && !matrix && !mr.done(offset) && !(head && first_plain) && Info::multicast.get(info);
        if (ZV_status s =
                zvi::fbp::give_back_sound(b.chip, bd, offset, Info::fifo.get(info), released ? 1 : 0, met);
            ZV_ERROR_P(s))
            return s;
        if (Info::last.get(info) && stop_at_frame)
            break;
        offset = Link::load(bd);
    }
    return ZV_OK;
}

/* The frame an AAL5 receive channel was reassembling, back to the FIFOs.
   Its words are the firmware's: the first descriptor (`first`) and, for a
   frame of several descriptors, its pair and every link up to the last
   (`last`, RCPT word 20) must lie in the free-buffer memory, reach `last`
   and name no descriptor twice before anything goes back. The first goes
   back through the first-descriptor release, the rest, from the second to
   the last, off the chip's ownership to their FIFOs; a single descriptor
   alone goes back the same way. Nothing else of the link words is
   followed: a descriptor past the frame is not the channel's. */
ZV_status reassembly_free(ZV_U32 chip, ZV_U32 first, bool several, ZV_U32 last)
{
    using namespace zvi::fbp;
    FbpBus b;
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (!map || !fbp_bus(chip, b) || !ZVI_FbpAreaHolds(chip, first, ZVI_BD_BYTES))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const auto put = [&](ZV_U32 offset) {
        const uintptr_t bd = b.base + offset;
        Info::busy.update(bd, 0);
        return ZVI_ZmmFifoPut(chip, b.bus, Info::fifo.load(bd), offset, bd, 1);
    };
    if (!several)
        return put(first);
    const uintptr_t first_bd = b.base + first;
    const ZV_U32 second = static_cast<ZV_U32>(ZVI_CalculateSecondBdAddress(first_bd, first_bd) - b.base);
    std::vector<ZV_U32> rest;
    std::set<ZV_U32> seen{first};
    for (ZV_U32 offset = second;;) {
        if (!ZVI_FbpAreaHolds(chip, offset, ZVI_BD_BYTES) || !seen.insert(offset).second ||
            rest.size() == kFbpWalkLimit)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        rest.push_back(offset);
        if (offset == last)
            break;
        offset = Link::load(b.base + offset);
    }
    /* Each descriptor's FIFO number is the firmware's word too: a put that
       would be refused refuses the frame before its first descriptor goes
       back, not after some of it did (a later delete would give those back
       again). */
    const auto sound = [&](ZV_U32 offset) {
        const uintptr_t bd = b.base + offset;
        return ZVI_BdGiveBackSound(chip, bd, offset, Info::fifo.load(bd), 0);
    };
    if (ZV_status s = sound(first); ZV_ERROR_P(s))
        return s;
    for (ZV_U32 offset : rest)
        if (ZV_status s = sound(offset); ZV_ERROR_P(s))
            return s;
    if (ZV_status s = ZVI_ReleaseFirstBd(chip, first_bd, first, map); ZV_ERROR_P(s))
        return s;
    for (ZV_U32 offset : rest)
        if (ZV_status s = put(offset); ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

/* What a transmit drain gave back. */
struct Drained {
    ZV_U32 frames = 0;       /* as the statistics bundle counts them */
    bool first_queue = false; /* the first queue held descriptors */
};

/* The descriptors queued in an AAL0 or AAL5 transmit entry (word 8 bit 22)
   handed back. Without bit 16 the first descriptor is the firmware's
   current one: its multicast mark goes (and its matrix chain, unless an
   AAL5 second queue continues it), and one frame of the count is that one.
   Both queues are checked before anything is touched. A put a full FIFO
   still refuses ends the drain: the queue's word (word 16 or 0 of the first
   queue, word 20 of the second; the first's 0 once it went back whole)
   names the descriptor not given back, the record's walk where it stopped
   and the context the frames given back so far. The retry takes that
   descriptor as it stands (no rule of the firmware's current one applies
   to it) and counts the frames of both attempts once. */
ZV_status tx_drain(const Channel &ch, uintptr_t e, Drained &out)
{
    using zvi::fbp::Info;
    FbpBus b;
    if (!fbp_bus(ch.chip, b))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_channel_walk &w = ch.record->walk;
    ZVI_atm_channel &x = *ch.ctx;
    const bool aal5 = ch.subtype == ZVI_ATM_PROTO_AAL5;
    const ZV_U32 control = cpt::Control::load(e);
    const bool whole = (control & kTcptWhole) != 0;
    const ZV_U32 first = aal5 ? cpt::Word16::load(e) : cpt::Word0::load(e);
    const ZV_U32 word20 = cpt::Word20::load(e);
    const bool again_first = w.from != 0 && first == w.from;
    const bool again_second = w.from != 0 && first == 0 && word20 == w.from;
    if (!again_first && !again_second) {
        w = ZVI_channel_walk{};
        x.drained_frames = 0;
        x.drained_first = first != 0;
    }
    const MatrixResume mr{w};
    const bool second = word20 != 0 && word20 != first &&
                        (aal5 ? (control & kTcptAal5Second) != 0 : whole && (control & kTcptAal0Second) != 0);
    if (first != 0)
        if (ZV_status s = chain_check(b.chip, b.base, first); ZV_ERROR_P(s))
            return s;
    if (second)
        if (ZV_status s = chain_check(b.chip, b.base, word20); ZV_ERROR_P(s))
            return s;
    const bool stop = aal5 && !whole && (control & kTcptAal5Second);
    /* the firmware's current descriptor, not one a drain left the word naming */
    const bool current_first = !whole && first != 0 && !again_first;
    const bool current_second = !again_second && (!aal5 || !whole);
    zvi::fbp::WalkMet met;
    if (ZV_status s = copies_check(b, first, aal5, stop, current_first,
                                   again_first || whole || (aal5 && word20 != 0), mr, met);
        ZV_ERROR_P(s))
        return s;
    if (second)
        if (ZV_status s = copies_check(b, word20, aal5, false, !again_second && !whole,
                                       again_second || (aal5 && whole), mr, met);
            ZV_ERROR_P(s))
            return s;
    if (current_first) {
        Info::multicast.update(b.base + first, 0);
        if (!aal5 || word20 == 0)
            Info::matrix_first.update(b.base + first, 0);
    }
    ZV_U32 count = 0;
    ZVI_channel_walk stopped{};
    if (ZV_status s = walk_queue(b, first, aal5, stop, count, mr, stopped); ZV_ERROR_P(s)) {
        if (stopped.from != 0) {
            w = stopped;
            x.drained_frames += count;
            if (aal5)
                cpt::Word16::store(e, stopped.from);
            else
                cpt::Word0::store(e, stopped.from);
        }
        return s;
    }
    if (second) {
        /* An AAL0 second queue's first descriptor never releases its chain;
           an AAL5 one keeps it (and its multicast mark) when bit 16 is set. */
        if (current_second) {
            Info::matrix_first.update(b.base + word20, 0);
            if (aal5)
                Info::multicast.update(b.base + word20, 0);
        }
        if (ZV_status s = walk_queue(b, word20, aal5, false, count, mr, stopped); ZV_ERROR_P(s)) {
            if (stopped.from != 0) {
                w = stopped;
                x.drained_frames += count;
                if (first != 0) {
                    if (aal5)
                        cpt::Word16::store(e, 0);
                    else
                        cpt::Word0::store(e, 0);
                }
                cpt::Word20::store(e, stopped.from);
            }
            return s;
        }
    }
    const ZV_U32 total = x.drained_frames + count;
    out.first_queue = x.drained_first != 0;
    out.frames = whole || total == 0 ? total : total - 1;
    w = ZVI_channel_walk{};
    x.drained_frames = 0;
    x.drained_first = 0;
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZVI_AtmChannelEnable(ZV_handle channel)
{
    Channel ch;
    if (ZV_status s = channel_of(channel, ch); ZV_ERROR_P(s))
        return s;
    return ch.tx ? tx_enable(ch) : ZVI_AtmRxChannelEnable(ch);
}

ZV_status ZVI_AtmChannelDisable(ZV_handle channel)
{
    Channel ch;
    if (ZV_status s = channel_of(channel, ch); ZV_ERROR_P(s))
        return s;
    return ch.tx ? tx_disable(ch) : ZVI_AtmRxChannelDisable(ch);
}

ZV_U32 ZVI_AtmChannelIsDisabled(ZV_handle channel, const ZVI_atm_channel *context, ZV_U32 *first, ZV_U32 *second)
{
    Channel ch;
    if (ZV_ERROR_P(channel_of(channel, ch)) || (context && context != ch.ctx))
        return 0;
    if (!ch.tx)
        return (ch.record->state & ZVI_ATM_CH_ENABLED) ? 0u : 1u;
    if (ZVI_AtmG999Channel(ch.ctx))
        return ZVI_AtmG999TxIsDisabled(channel, ch.ctx);
    if (ch.ctx->ftd)
        return ZVI_AtmChannelFtdEnabled(ch.chip, ch.ctx) ? 0u : 1u;
    if (!ch.atm)
        return 0;
    const ZV_U32 type = ch.ctx->protocol_word & ZVI_ATM_PW_SHAPING;
    if (ch.ctx->mq && (type == ZV_ATM_SHAPING_UBR_PLUS || type == ZV_ATM_SHAPING_HI_SPEED)) {
        ZV_U32 offsets[3];
        const ZV_U32 n = ZVI_AtmMqCtds(ch.chip, ch.ctx, offsets);
        for (ZV_U32 k = 0; k < n; k++)
            if (zvi::atm_ctd::Queue::active.load(ch.atm->ctd[ZVI_ATM_CTD_32].host_offset + offsets[k]))
                return 0;
        return 1;
    }
    /* A shaped multi-queue's CTD keeps serving while any of its queues has a bit left in the extension. */
    const bool shaped = ch.ctx->mq_kind == ZVI_MQ_KIND_SHAPED &&
                        (ch.subtype == ZVI_ATM_PROTO_AAL0 || ch.subtype == ZVI_ATM_PROTO_AAL5);
    ZV_U32 found = 0;
    for (const ZVI_atm_desc_node *n = ch.ctx->ctd_list; n; n = n->next) {
        const uintptr_t at = ctd_host(ch.atm, n);
        if (!zvi::atm_ctd::Queue::active.load(at)) {
            if (shaped && (zvi::atm_ctd::ExtMode::load(at) & 0x7Fu) != 0x7Fu)
                return 0;
            continue;
        }
        if (found == 0 && first)
            *first = n->offset;
        if (found == 1 && second)
            *second = n->offset;
        if (++found == 2)
            break;
    }
    return found ? 0u : 1u;
}

ZV_status ZVI_CtdDisable(ZV_U32 chip, const ZVI_channel_record *record, ZV_U32 index, ZV_U32 ctd_offset)
{
    const ZVI_dps_global *g = zvi::find<zvi::slot::DpsGlobal>(chip);
    if (g && g->block && (zvl_be_load32(g->block + 4u) & 0x80000000u))
        return ZVI_IssueCtdTxDisable(record, nullptr, index, chip, ctd_offset, kNone, 0);
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const uintptr_t ctd = atm->ctd[ZVI_ATM_CTD_32].host_offset + ctd_offset;
    if (zvi::atm_ctd::Queue::active.load(ctd))
        zvi::atm_ctd::Rate::disable_request.update(ctd, 1);
    return ZV_OK;
}

ZV_status ZVI_AutoactivateCheck(ZV_U32 chip, ZV_handle channel, const ZVI_atm_channel *context)
{
    /* A unicast cell-switching transmit channel changes state only while its
       receive channel is disabled and settled: the two share the queue's head. */
    if (zvi::handle_class(channel) != ZVI_HANDLE_TX_CHANNEL ||
        zvi::handle_subtype(channel) != ZVI_ATM_PROTO_CELL_SWITCH || !context || context->atmsw.unicast != 1)
        return ZV_OK;
    const ZV_handle rx = context->atmsw.rx;
    const ZVI_atm_channel *r = ZVI_AtmChannelContext(rx);
    const ZVI_channel_record *record =
        zvi::ChipContext::of(chip).find<zvi::slot::RxChannel>(zvi::handle_index(rx));
    if (!r || !r->in_use || r->handle != rx || !record || !(record->state & ZVI_CH_STATE_EXISTS))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (record->state & ZVI_ATM_CH_ENABLED)
        return ZVI_ERROR(ZV_ERR_CH_ATMSWRX_NOT_DISABLED);
    if (r->disable_time == 0)
        return ZV_OK;
    return ZVI_DelayTimestampCheck(chip, r->disable_time, kSettleUnits);
}

ZV_status ZVI_AtmIssueBruteForceChannelDisable(ZV_handle channel, ZVI_atm_channel *context)
{
    ZV_U32 first = kNone, second = kNone;
    if (ZVI_AtmChannelIsDisabled(channel, context, &first, &second))
        return ZV_OK;
    Channel ch;
    if (ZV_status s = channel_of(channel, ch); ZV_ERROR_P(s))
        return s;
    const ZV_U32 t = ch.subtype;
    const bool forcible = t == 0 || t == 2 || t == 5 || t == 10 || t == 11 || t == 14;
    if (!ch.tx || !forcible || (ch.record->state & ZVI_ATM_CH_MQ) || ch.ctx->ftd || ZVI_AtmG999Channel(ch.ctx))
        return ZVI_ERROR(ZV_ERR_CH_NOT_DISABLED);
    if (ZV_status s = ZVI_IssueCtdTxDisable(ch.record, nullptr, ch.index, ch.chip, first, second, kForcedDisable);
        ZV_ERROR_P(s))
        return s;
    const ZVI_host_cmd_record *hc = zvi::find<zvi::slot::HostCmd>(ch.chip);
    if (!hc || !hc->param_host)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ZV_status s = ZVI_AsuTxHostCmdCheck(hc->param_host, ZV_ERR_HOST_CMD_DID_NOT_FINISH); ZV_ERROR_P(s))
        return s;
    if (!ZVI_AtmChannelIsDisabled(channel, ch.ctx, nullptr, nullptr))
        return ZVI_ERROR(ZV_ERR_CH_NOT_DISABLED);
    return ZV_OK;
}

ZV_U32 ZVI_AtmChannelTxUnderrun(ZV_handle channel, const ZVI_atm_channel *context)
{
    const ZV_U32 chip = zvi::handle_chip(channel);
    const ZV_U32 index = zvi::handle_index(channel);
    if (!context)
        context = ZVI_AtmChannelContext(channel);
    switch (zvi::handle_subtype(channel)) {
    case ZVI_ATM_PROTO_AAL0:
        return ZVI_Aal0ChannelTxUnderrun(chip, index, context);
    case ZVI_ATM_PROTO_AAL5:
        return ZVI_Aal5ChannelTxUnderrun(chip, index, context);
    case ZVI_ATM_PROTO_CELL_SWITCH:
        return ZVI_AtmSwitchChannelTxUnderrun(chip, index, context);
    case ZVI_ATM_PROTO_AAL1:
        return ZVI_Aal1ChannelTxUnderrun(chip, index, context);
    default:
        return 0;
    }
}

ZV_status ZVI_AtmDescriptorChainFree(ZV_U32 chip, ZV_U32 first, ZV_U32 kind, ZV_U32 stop_at_frame, ZV_U32 *frames)
{
    FbpBus b;
    if (!fbp_bus(chip, b))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ZV_status s = chain_check(b.chip, b.base, first); ZV_ERROR_P(s))
        return s;
    zvi::fbp::WalkMet met;
    const MatrixResume whole_chain{};
    if (ZV_status s = copies_check(b, first, kind == 1, stop_at_frame != 0, false, true, whole_chain, met);
        ZV_ERROR_P(s))
        return s;
    ZV_U32 count = 0;
    ZVI_channel_walk stopped{};
    if (ZV_status s = walk_queue(b, first, kind == 1, stop_at_frame != 0, count, whole_chain, stopped); ZV_ERROR_P(s))
        return s;
    if (frames)
        *frames = count;
    return ZV_OK;
}

ZV_status ZVI_AtmChannelNamed(const ZVI_channel_ref *c)
{
    return refuse_while_named(c->chip, zvi::handle_subtype(c->handle), c->handle, false);
}

ZV_status ZVI_AtmChannelDelete(ZV_handle channel, ZVI_atm_channel *context, ZV_U32 direction)
{
    (void)direction;
    Channel ch;
    if (ZV_status s = channel_of(channel, ch); ZV_ERROR_P(s))
        return s;
    if (context && context != ch.ctx)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (ZV_status s = refuse_while_named(ch.chip, ch.subtype, channel, true); ZV_ERROR_P(s))
        return s;
    /* 3. */
    if (ch.ctx->disable_time != 0)
        if (ZV_status s = ZVI_DelayTimestampCheck(ch.chip, ch.ctx->disable_time, kSettleUnits); ZV_ERROR_P(s))
            return s;
    /* A switched transmit channel whose receive channel is gone has nothing
       to wait for: it can still be deleted and return the queue's head. */
    const bool orphan = ch.tx && ch.subtype == ZVI_ATM_PROTO_CELL_SWITCH && !ZVI_AtmSwitchRxLive(ch.ctx);
    if (ch.tx && !orphan)
        if (ZV_status s = ZVI_AutoactivateCheck(ch.chip, channel, ch.ctx); ZV_ERROR_P(s))
            return s;
    /* 4. / 5. */
    if (!ch.atm)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    /* A G.999 transmit channel holds only its FMU FIFO (its TCPT entry has no ring). */
    if (ch.tx && ZVI_AtmG999Channel(ch.ctx)) {
        if (!ZVI_AtmG999TxIsDisabled(channel, ch.ctx))
            return ZVI_ERROR(ZV_ERR_CH_NOT_DISABLED);
        if (ZV_status s = ZVI_AtmG999TxDelete(channel, ch.ctx, ch.record); ZV_ERROR_P(s))
            return s;
        memset(ch.ctx, 0, sizeof *ch.ctx);
        (void)zvi::names::drop_all(ch.chip, zvi::names::of_handle(channel));
        return ZV_OK;
    }
    ZVI_atm_device *d = device_of(ch);
    /* 6. */
    if (ZV_status s = ZVI_AtmIssueBruteForceChannelDisable(channel, ch.ctx); ZV_ERROR_P(s))
        return s;
    ZVI_atm_channel &x = *ch.ctx;
    if (ch.subtype == ZVI_ATM_PROTO_AAL1)
        if (ZV_status s = ZVI_Aal1ChannelDelete(ch.chip, channel, &x); ZV_ERROR_P(s))
            return s;
    if (ch.subtype == ZVI_ATM_PROTO_AAL2_SW)
        if (ZV_status s = ZVI_Aal2USwChannelDelete(ch.chip, channel, ch.index); ZV_ERROR_P(s))
            return s;
    if (ch.subtype == ZVI_ATM_PROTO_AAL2_SSSAR)
        if (ZV_status s = ZVI_Aal2USssarChannelDelete(ch.chip, channel, ch.index); ZV_ERROR_P(s))
            return s;
    if (!ch.tx) {
        /* 7.1 */
        if (ch.atm->modes & ZVI_ATM_MODE_TURNAROUND)
            (void)ZVI_AtmTurnaroundDelete(ch.chip, ch.index);
        /* 7.2 */
        const uintptr_t e = ch.atm->rcpt.host && ch.index < ch.atm->rx_channels
                                ? ch.atm->rcpt.host + uintptr_t{ch.index} * cpt::kEntryBytes
                                : 0;
        if (!e)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        /* The device's turnaround channel and an OAM channel on VCI 0 own no
           lookup entry: a key of their VPI/VCI would be another channel's. */
        bool keyless = false;
        switch (ch.subtype) {
        case ZVI_ATM_PROTO_AAL0:
        case ZVI_ATM_PROTO_AAL0_GROUP:
            if (ZV_status s = ZVI_Aal0ChannelDelete(&x, ch.record, ch.index, ch.chip); ZV_ERROR_P(s))
                return s;
            if (ch.subtype == ZVI_ATM_PROTO_AAL0_GROUP)
                if (ZV_status s = ZVI_Aal0GroupDelete(ch.chip, &x); ZV_ERROR_P(s))
                    return s;
            break;
        case ZVI_ATM_PROTO_AAL5:
            if (cpt::Control::reassembly.load(e) == 3) {
                /* The frame being reassembled: its first descriptor sits just
                   before the reassembly pointer. */
                const bool pointer16 = ZVI_DpsFeatureCheckStatus(ch.chip, 0, 0, ZVI_ATM_FEATURE_REASSEMBLY_POINTER);
                const ZV_U32 pointer = pointer16 ? cpt::Word16::load(e) : cpt::Word20::load(e);
                const ZVI_memory_map *map = ZVI_MemoryMapGet(ch.chip);
                const ZV_U32 vbus = (cpt::Control::load(e) >> 2) & 3u;
                const uintptr_t at = map && pointer >= 4 ? ZVI_MemoryOffsetOfVirtualBus(map, vbus) + pointer - 4u : 0;
                if (!at || !ZVI_IsMemoryAddressValid(at) || !ZVI_IsMemoryAddressValid(at + 3))
                    return ZVI_ERROR(ZV_ERR_ZDRV);
                const ZV_U32 head = ZV_U32{zvl_be_load8(at)} << 24 | ZV_U32{zvl_be_load8(at + 1)} << 16 |
                                    ZV_U32{zvl_be_load8(at + 2)} << 8 | zvl_be_load8(at + 3);
                if (head != 0) {
                    const bool several = pointer16 && cpt::Control::several.load(e);
                    if (ZV_status s = reassembly_free(ch.chip, head, several, cpt::Word20::load(e)); ZV_ERROR_P(s))
                        return s;
                }
            }
            if (x.ring.rx) {
                (void)ZVI_IndRingDelete(&x.ring, ZVI_RING_RX);
                ch.record->host_io.ring = 0;
            }
            break;
        case ZVI_ATM_PROTO_CELL_SWITCH:
            keyless = d && d->turnaround_channel == channel;
            if (ZV_status s = ZVI_AtmSwitchRxDelete(ch.chip, ch.index, &x); ZV_ERROR_P(s))
                return s;
            if (keyless)
                d->turnaround_channel = 0;
            break;
        case ZVI_ATM_PROTO_OAM:
            keyless = x.vci == 0;
            break;
        default:
            break;
        }
        /* 7.3 */
        const bool vp_level = x.vci == ZVI_ATM_VP_LEVEL &&
                              (ch.subtype == ZVI_ATM_PROTO_AAL0 || ch.subtype == ZVI_ATM_PROTO_CELL_SWITCH);
        if (d && d->lookup_mode == ZVI_ATM_LOOKUP_HASH && !vp_level && !keyless &&
            ch.subtype != ZVI_ATM_PROTO_AAL0_GROUP) {
            const ZV_U32 vci = x.vci == ZV_ATM_VCI_BYPASS ? 0u : x.vci;
            if (ZV_status s = ZVI_AtmLookupHashRemove(d, x.vpi, 0, vci & 0xFFFFu, 0); ZV_ERROR_P(s))
                return s;
        }
        /* 7.4 Last, once nothing can refuse the delete: the channel leaves
           the time-out scan that watches it (its RCPT entry says which). */
        const ZV_U32 control = cpt::Control::load(e);
        if (ch.subtype == ZVI_ATM_PROTO_AAL0 || ch.subtype == ZVI_ATM_PROTO_AAL0_GROUP) {
            if ((control & kRcptAal0Timer) && (ch.atm->modes & ZVI_ATM_MODE_TIMEOUT_TIMER))
                (void)ZVI_TguRasTimeoutChannelRemove(ch.chip, ch.index);
            else if (control & kRcptAal0HostList)
                (void)ZVI_RasTimeoutListRemove(channel);
        } else if (ch.subtype == ZVI_ATM_PROTO_AAL5) {
            if (control & kRcptAal5Timer)
                (void)ZVI_TguRasTimeoutChannelRemove(ch.chip, ch.index);
            else if (control & kRcptAal5HostList)
                (void)ZVI_RasTimeoutListRemove(channel);
        }
    } else {
        /* 8.1 The channel's OAM generation ends with it. */
        if (x.oam_tx_entry != ZVI_ATM_NO_OAM_ENTRY)
            (void)ZVI_OamOtctEntryDelete(ch.chip, ch.index, &x);
        /* 8.2 */
        if (ch.subtype == ZVI_ATM_PROTO_AAL0 || ch.subtype == ZVI_ATM_PROTO_AAL5) {
            const uintptr_t e = ZVI_AtmChannelTxEntry(ch.chip, ch.index, &x);
            if (e && cpt::Control::queued.load(e)) {
                Drained drained;
                if (ZV_status s = tx_drain(ch, e, drained); ZV_ERROR_P(s))
                    return s;
                x.iw_buffer = 0;
                /* The frames the channel still held leave its statistics bundle's count. */
                if (ch.subtype == ZVI_ATM_PROTO_AAL5 && drained.first_queue)
                    if (ZV_status s = zvi::module_value<&ZVI_channel_service_ops::iw_bundle_channel_delete>(
                            ZV_OK, channel, drained.frames);
                        ZV_ERROR_P(s))
                        return s;
            } else if (x.ring.tx) {
                (void)ZVI_IndRingDelete(&x.ring, ZVI_RING_TX);
                ch.record->host.tx.ring = nullptr;
            }
        }
        if (ch.subtype == ZVI_ATM_PROTO_CELL_SWITCH)
            if (ZV_status s = ZVI_AtmSwitchTxDelete(ch.chip, ch.index, &x); ZV_ERROR_P(s))
                return s;
        /* 8.3 */
        if (x.mq) {
            ZVI_AtmMqChannelRelease(ch.chip, channel, &x);
        } else {
            ZVI_atm_desc_list &ctds = ch.atm->ctd[ZVI_ATM_CTD_32];
            while (ZVI_atm_desc_node *n = x.ctd_list) {
                x.ctd_list = n->next;
                ZVI_AtmDescPush(&ctds, n);
            }
        }
        x.ctd_count = 0;
        ch.record->host.tx.ctd_list = nullptr;
        ZVI_AtmChannelFtdRelease(ch.chip, ch.record, &x);
        if (d && d->multi_priority_ftd) {
            d->priority_map = static_cast<ZV_U16>(d->priority_map & ~(1u << (x.tq & 15u)));
            ZVI_AtmSharedFtdRelease(ch.chip, d);
        }
    }
    if (ch.subtype == ZVI_ATM_PROTO_AAL2)
        if (ZV_status s = ZVI_Aal2ChannelGiveBack(ch.chip, ch.tx, ch.index); ZV_ERROR_P(s))
            return s;
    x.ring.tx = nullptr;
    x.in_use = 0;
    x.policer = 0; /* its lookup entry is gone: the channel polices through no table */
    if (!ch.tx && ch.subtype == ZVI_ATM_PROTO_OAM) {
        ch.record->host_io.ring = 0;
        ZVI_OamRxChannelGone(ch.chip);
    }
    /* What the channel named (a switched receive channel, a CPS channel and
       its queue) is free of it. */
    (void)zvi::names::drop_all(ch.chip, zvi::names::of_handle(channel));
    return ZV_OK;
}

ZV_status ZVI_AtmLookupEntryUpdate(ZV_handle channel, ZV_U32 policer)
{
    Channel ch;
    if (ZV_status s = channel_of(channel, ch); ZV_ERROR_P(s))
        return s;
    if (!ch.atm)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (ch.tx)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_atm_device *d = device_of(ch);
    if (!d)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    /* Kept only where a lookup entry can carry it: a refused attach would
       otherwise hold the table against its delete. */
    if (d->lookup_mode >= 14 || !(ZVI_ATM_HASH_MODES & (1u << d->lookup_mode)))
        return ZVI_ERROR(ZV_ERR_ATM_LOOKUP_INCOMPATIBLE);
    ch.ctx->policer = policer;
    const ZVI_atm_channel &x = *ch.ctx;
    const bool cells = ch.subtype == ZVI_ATM_PROTO_AAL0 || ch.subtype == ZVI_ATM_PROTO_CELL_SWITCH ||
                       ch.subtype == ZVI_ATM_PROTO_AAL0_GROUP;
    /* A VP entry's channel half is its enable's (or an AAL0 group member's
       mark): only the policer half changes. */
    if (cells && x.vci == ZVI_ATM_VP_LEVEL)
        return ZVI_AtmVpLookupPolicerSet(ch.atm, d, x.vpi, static_cast<ZV_U16>(policer));
    ZV_U32 value = ch.index & 0xFFFFu;
    if (ZVI_AtmChannelIsDisabled(channel, ch.ctx, nullptr, nullptr))
        value = ZVI_ATM_NO_CHANNEL;
    else if (ch.subtype == ZVI_ATM_PROTO_OAM)
        value = 0;
    const ZV_U32 vci = x.vci == ZV_ATM_VCI_BYPASS ? 0u : x.vci;
    return ZVI_AtmLookupHashInsert(d, x.vpi, vci & 0xFFFFu, 0, 0, value, policer, 0, 1);
}

ZV_U32 ZVI_AtmPolicerChannels(ZV_U32 chip, ZV_U32 policer)
{
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (policer == 0 || !atm || !atm->ch_params)
        return 0;
    const auto *all = static_cast<const ZVI_atm_channels *>(atm->ch_params);
    ZV_U32 n = 0;
    /* A switched channel names its table in its receive entry, not in a
       lookup entry. */
    for (ZV_U32 i = 0; all->context[0] && i < all->count[0]; i++) {
        const ZVI_atm_channel &x = all->context[0][i];
        const bool switched = x.atmsw.upc != 0 && (zvi::handle_index(x.atmsw.upc) & 0xFFFFu) == policer;
        n += x.in_use && (x.policer == policer || switched) ? 1u : 0u;
    }
    return n;
}

void ZVI_AtmChannelsRelease(ZV_U32 chip)
{
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm || !atm->ch_params)
        return;
    const auto *all = static_cast<const ZVI_atm_channels *>(atm->ch_params);
    for (ZV_U32 tx = 0; tx < 2; tx++)
        for (ZV_U32 i = 0; all->context[tx] && i < all->count[tx]; i++) {
            ZVI_atm_channel &x = all->context[tx][i];
            /* The pools are gone by now: only the host record of the ring goes. */
            if (x.in_use && x.ring.tx)
                free(x.ring.tx);
            ZVI_Aal0GroupFree(&x);
            x.ring.tx = nullptr;
            x.in_use = 0;
        }
}

} // extern "C"
